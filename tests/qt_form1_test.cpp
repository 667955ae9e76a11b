// The main window, built for real on Qt's offscreen platform; runs talk to a loopback simulator.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "found_devices.h"
#include "generator/eds_creator.h"
#include "generator/summary.h"
#include "press_cases.h"
#include "sim/embedded.h"
#include "ui/qt/form1.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;

// What `widget` draws inside its frame, as 0xRRGGBB.
std::vector<unsigned> pixelsOf(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  std::vector<unsigned> pixels;
  for (int y = 3; y < image.height() - 3; ++y)
    for (int x = 3; x < image.width() - 3; ++x) pixels.push_back(image.pixel(x, y) & 0xFFFFFF);
  return pixels;
}

// The text that Qt shows for `tooltip`: rendered where Qt takes it as markup, else as it is.
std::string shownText(const QString& tooltip) {
  if (!Qt::mightBeRichText(tooltip)) return tooltip.toStdString();
  QTextDocument document;
  document.setHtml(tooltip);
  return document.toPlainText().toStdString();
}

// Each text a line edit shows when it is painted, with the number of device sessions begun by
// then; a repeat of the entry before is left out.
class PaintLog : public QObject {
 public:
  using Entry = std::pair<std::string, std::size_t>;

  PaintLog(QLineEdit* box, const Simulator& sim) : box_(box), sim_(sim) {
    box->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      Entry entry{box_->text().toStdString(), sim_.sessions().size()};
      if (entries.empty() || entries.back() != entry) entries.push_back(std::move(entry));
    }
    return false;
  }

  std::vector<Entry> entries;

 private:
  QLineEdit* box_;
  const Simulator& sim_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    address = form.findChild<QLineEdit*>("textBox1");
    label = form.findChild<QLabel*>("label1");
    button = form.findChild<QPushButton*>("button1");
    find = form.findChild<QPushButton*>("button2");
    status = form.findChild<QLineEdit*>("textBox2");
    ASSERT_TRUE(address && label && button && find && status);
  }

  // The report window, opened by a click on the status box; null when none is shown.
  ReportWindow* clickStatus() {
    QTest::mouseClick(status, Qt::LeftButton);
    QCoreApplication::processEvents();
    auto* report = form.findChild<ReportWindow*>();
    return report && report->isVisible() ? report : nullptr;
  }
  static std::string textOf(ReportWindow* report) {
    return report->findChild<QPlainTextEdit*>("reportText")->toPlainText().toStdString();
  }

  // Presses the button and returns what the status box painted meanwhile.
  std::vector<PaintLog::Entry> press() {
    QCoreApplication::processEvents();
    PaintLog log(status, device.sim);
    QTest::mouseClick(button, Qt::LeftButton);
    return log.entries;
  }

  fixtures::WorkDir dir;  // first, so that the window finds its icon
  fixtures::LoopbackDevice device;
  Form1 form{fixtures::tcp()};
  QLineEdit* address = nullptr;
  QLabel* label = nullptr;
  QPushButton* button = nullptr;
  QPushButton* find = nullptr;
  QLineEdit* status = nullptr;
};

TEST_F(WindowTest, WindowAtStart) {
  EXPECT_EQ(form.objectName(), "Form1");
  EXPECT_EQ(form.windowTitle(), "Pramo .eds creator");
  EXPECT_EQ(form.size(), QSize(476, 195));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());

  const struct {
    QWidget* control;
    const char* name;
    QRect geometry;
    const char* text;
    bool enabled;
  } controls[] = {
      {address, "textBox1", {189, 38, 170, 20}, window::defaultAddress, true},
      {label, "label1", {QPoint(18, 38), label->sizeHint()}, "IP address", true},
      {button, "button1", {21, 100, 430, 36}, "Get EDS file", true},
      {find, "button2", {365, 36, 86, 22}, "Find devices", true},
      {status, "textBox2", {21, 152, 430, 20}, "", false},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.control->parentWidget(), &form);
    EXPECT_EQ(c.control->geometry(), c.geometry);
    EXPECT_EQ(c.control->property("text").toString(), c.text);
    EXPECT_EQ(c.control->isEnabled(), c.enabled);
  }
}

TEST_F(WindowTest, Fonts) {
  const struct {
    QWidget* control;
    QString family;
    double points;
    bool bold;
  } fonts[] = {
      {label, "Arial", 11.25, true},
      {button, "Microsoft Sans Serif", 8.25, true},
      {find, "Microsoft Sans Serif", 8.25, false},
      {address, form.font().family(), form.font().pointSizeF(), false},
      {status, form.font().family(), form.font().pointSizeF(), false},
  };
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.control->objectName().toStdString());
    EXPECT_EQ(f.control->font().family(), f.family);
    EXPECT_DOUBLE_EQ(f.control->font().pointSizeF(), f.points);
    EXPECT_EQ(f.control->font().bold(), f.bold);
  }
}

TEST_F(WindowTest, TabOrder) {
  std::vector<QWidget*> chain;
  QWidget* widget = address;
  do {
    if (widget->parentWidget() == &form) chain.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != address);
  EXPECT_EQ(chain, (std::vector<QWidget*>{address, label, button, find, status}));

  // The label takes no focus and the disabled status box none either.
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(QApplication::focusWidget(), address);
  QTest::keyClick(address, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), button);
  QTest::keyClick(button, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), find);
  QTest::keyClick(find, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), address);
}

TEST_F(WindowTest, PressShowsEachStatusTextAsTheRunGoes) {
  for (const auto& c : fixtures::pressCases(device)) {
    SCOPED_TRACE(c.label);
    fixtures::prepare(device, c);
    address->setText(QString::fromStdString(c.address));
    const std::size_t before = device.sim.sessions().size();
    const std::size_t after = before + (c.written ? 1 : 0);
    // "Connecting..." is on screen before the device sees the connect.
    EXPECT_EQ(press(), (std::vector<PaintLog::Entry>{{connectingText, before}, {c.last, after}}));
    EXPECT_EQ(status->text(), c.last);
    // A changed layout opens the report by itself.
    const auto* opened = form.findChild<ReportWindow*>();
    EXPECT_EQ(opened && opened->isVisible(), !c.headline.empty());
    ReportWindow* report = clickStatus();
    ASSERT_TRUE(report);
    EXPECT_TRUE(fixtures::reportIs(textOf(report), c));
    EXPECT_EQ(shownText(status->toolTip()), window::statusTooltip(textOf(report)));
    report->close();
    const unsigned normal = status->palette().color(QPalette::Active, QPalette::Text).rgb();
    EXPECT_TRUE(fixtures::drawnIn(pixelsOf(status), fixtures::cueColour(c, normal & 0xFFFFFF),
                                  normal & 0xFFFFFF));
    EXPECT_EQ(fs::is_regular_file(eds_paths::edsFile), c.written);
    EXPECT_EQ(device.sim.sessions().size(), after);
  }
}

// Calls `action` the first time the status box paints "Connecting...", which is during the run.
class OnConnecting : public QObject {
 public:
  OnConnecting(QLineEdit* status, std::function<void()> action)
      : status_(status), action_(std::move(action)) {
    status->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && status_->text() == connectingText && !called) {
      called = true;
      action_();
    }
    return false;
  }
  bool called = false;

 private:
  QLineEdit* status_;
  std::function<void()> action_;
};

TEST_F(WindowTest, InputDuringARunIsDropped) {
  device.sim.setDelay(std::chrono::milliseconds(20));
  address->setText(QString::fromStdString(device.address()));
  address->setFocus();
  // A click on the button and a key for the address box.
  OnConnecting input(status, [&] {
    const QPointF centre = QRectF(button->rect()).center();
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(
          button, new QMouseEvent(type, centre, button->mapToGlobal(centre), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier));
    QCoreApplication::postEvent(address,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
  });
  press();
  QCoreApplication::processEvents();
  EXPECT_TRUE(input.called);
  EXPECT_EQ(device.sim.sessions().size(), 1u);
  EXPECT_EQ(address->text().toStdString(), device.address());
  EXPECT_TRUE(address->isEnabled() && button->isEnabled());
}

TEST_F(WindowTest, EnterInTheAddressBoxPressesTheButton) {
  address->setText(QString::fromStdString(device.address()));
  QTest::keyClick(address, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(status->text(), successText);
  EXPECT_EQ(device.sim.sessions().size(), 1u);
}

TEST_F(WindowTest, StatusTextIsReadable) {
  address->setText(QString::fromStdString(device.address()));
  press();
  ASSERT_FALSE(status->isEnabled());
  EXPECT_GE(fixtures::textContrast(pixelsOf(status)), 4.5);
}

TEST_F(WindowTest, AddressAndButtonStayReadableDuringARun) {
  address->setText(QString::fromStdString(device.address()));
  std::vector<std::pair<QWidget*, double>> seen;
  OnConnecting measure(status, [&] {
    for (QWidget* control : {static_cast<QWidget*>(address), static_cast<QWidget*>(button)}) {
      EXPECT_FALSE(control->isEnabled());
      seen.emplace_back(control, fixtures::textContrast(pixelsOf(control)));
    }
  });
  press();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [control, ratio] : seen)
    EXPECT_GE(ratio, 4.5) << control->objectName().toStdString();
}

TEST_F(WindowTest, AddressIsSelectedAtStartAndOnTab) {
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ASSERT_EQ(QApplication::focusWidget(), address);
  EXPECT_EQ(address->selectedText().toStdString(), window::defaultAddress);
  QTest::keyClicks(address, "sim");
  EXPECT_EQ(address->text().toStdString(), "sim");
  for (auto key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    SCOPED_TRACE(key);
    address->setText(QString::fromStdString(device.address()));
    address->deselect();
    QTest::keyClick(address, Qt::Key_Tab);
    if (key == Qt::Key_Tab) QTest::keyClick(button, key);  // to Find devices, the last
    QTest::keyClick(QApplication::focusWidget(), key);
    ASSERT_EQ(QApplication::focusWidget(), address);
    EXPECT_EQ(address->selectedText().toStdString(), device.address());
  }
  EXPECT_EQ(address->toolTip(), window::addressTooltip);
  for (const char* form : {"HOST", "HOST:PORT", "[IPv6]:PORT", "simulator"})
    EXPECT_TRUE(address->toolTip().contains(form)) << form;
}

TEST_F(WindowTest, LongFailureTextShowsItsBeginning) {
  fs::remove(eds_paths::firstPiece);
  address->setText(QString::fromStdString(device.address()));
  press();
  EXPECT_EQ(status->text().toStdString().rfind(failurePrefix, 0), 0u);
  EXPECT_EQ(status->cursorPosition(), 0);  // scrolled to its start, not to its end
  EXPECT_EQ(shownText(status->toolTip()),
            window::statusTooltip(status->text().toStdString() + "\n" +
                                  noFileSummary(eds_paths::edsFile)));
}

// The whole report of the last run, in a window of its own that a click on the status box or
// Ctrl+R opens: read-only, selectable, and copied as plain text, by its button or by Ctrl+C.
TEST_F(WindowTest, TheReportWindowShowsTheWholeReportToSelectAndCopy) {
  EXPECT_FALSE(clickStatus());  // no run, no report
  fs::remove(eds_paths::firstPiece);
  address->setText(QString::fromStdString(device.address()));
  press();
  const std::string expected =
      status->text().toStdString() + "\n" + noFileSummary(eds_paths::edsFile);
  ReportWindow* report = clickStatus();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->windowTitle().toStdString(), window::reportTitle);
  EXPECT_EQ(report->size(), QSize(window::reportWidth, window::reportHeight));
  EXPECT_EQ(textOf(report), expected);
  auto* text = report->findChild<QPlainTextEdit*>("reportText");
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);

  // Copied whole by the button, and in part by the keys, as plain text alone.
  const auto copied = [] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    return data->text().toStdString();
  };
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(report->findChild<QPushButton*>("copyButton"), Qt::LeftButton);
  EXPECT_EQ(copied(), expected);
  QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(text, Qt::Key_Home, Qt::ShiftModifier);
  QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(copied(), noFileSummary(eds_paths::edsFile));

  QTest::mouseClick(report->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
  EXPECT_FALSE(report->isVisible());
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(address, Qt::Key(window::reportKey), Qt::ControlModifier);
  EXPECT_TRUE(report->isVisible());
  EXPECT_EQ(address->text().toStdString(), device.address());  // the key is not typed
  report->close();
}

// The report window's actions: the layout and the comparison with the previous file as tables,
// the PLC types saved beside the file, the report again, and after a failed run the previous file
// put back; each button enabled only when the files in Output let it act.
TEST_F(WindowTest, TheReportWindowShowsTheLayoutComparesAndPutsThePreviousFileBack) {
  address->setText(QString::fromStdString(device.address()));
  press();
  ReportWindow* report = clickStatus();
  ASSERT_TRUE(report);
  const auto button = [&](const char* name) { return report->findChild<QPushButton*>(name); };
  const auto enabled = [&] {
    std::string names;
    for (const window::ActionButton& action : window::actionButtons)
      if (button(action.name)->isEnabled()) names += std::string(action.name) + " ";
    return names;
  };
  auto* text = report->findChild<QPlainTextEdit*>("reportText");
  const std::string first = textOf(report);
  EXPECT_EQ(enabled(), "reportButton layoutButton folderButton vendorButton plcButton ");
  QTest::mouseClick(button("layoutButton"), Qt::LeftButton);
  EXPECT_NE(textOf(report).find("Generic module for Connection1 \"Exclusive Owner\":\n"
                                "  Input (T->O): Assembly Instance 100, 42 bytes"),
            std::string::npos)
      << textOf(report);
  EXPECT_TRUE(QFontInfo(text->font()).fixedPitch());  // its columns align
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::NoWrap);
  QTest::mouseClick(button("plcButton"), Qt::LeftButton);
  EXPECT_EQ(
      textOf(report).rfind(fs::absolute(eds_paths::iecFile).string() + "\n  IEC 61131-3 types", 0),
      0u)
      << textOf(report);
  EXPECT_NE(textOf(report).find("\nTYPE Pramo_Input :\nSTRUCT\n"), std::string::npos);
  EXPECT_TRUE(QFontInfo(text->font()).fixedPitch());
  EXPECT_EQ(fixtures::readFile(eds_paths::logixFile).rfind("<?xml ", 0), 0u);
  QTest::mouseClick(button("reportButton"), Qt::LeftButton);
  EXPECT_EQ(textOf(report), first);
  EXPECT_FALSE(QFontInfo(text->font()).fixedPitch());
  report->close();

  device.sim.setObject(0x4C00, 40, fixtures::selection({0, 1}));
  press();
  ASSERT_TRUE(report->isVisible());  // the layout changed
  EXPECT_EQ(enabled(),
            "reportButton layoutButton compareButton folderButton vendorButton plcButton ");
  QTest::mouseClick(button("compareButton"), Qt::LeftButton);
  EXPECT_EQ(textOf(report).rfind("Assem100 \"Pramo to PLC\": 42 -> 8 bytes", 0), 0u)
      << textOf(report);
  report->close();

  const std::string second = fixtures::readFile(eds_paths::edsFile);
  fs::remove(eds_paths::firstPiece);
  press();
  report = clickStatus();
  ASSERT_TRUE(report);
  EXPECT_EQ(enabled(), "reportButton folderButton putBackButton vendorButton ");
  QTest::mouseClick(button("putBackButton"), Qt::LeftButton);
  EXPECT_EQ(fixtures::readFile(eds_paths::edsFile), second);
  EXPECT_FALSE(fs::exists(eds_paths::previousFile));
  EXPECT_NE(textOf(report).find(" again"), std::string::npos) << textOf(report);
  EXPECT_EQ(enabled(), "reportButton layoutButton folderButton vendorButton plcButton ");
  report->close();
}

// Set vendor name and catalog... writes the piece with the two texts to the working folder's
// Resources, and the next run warns of neither placeholder.
TEST_F(WindowTest, TheReportWindowSetsTheVendorNameAndCatalog) {
  address->setText(QString::fromStdString(device.address()));
  press();
  ReportWindow* report = clickStatus();
  ASSERT_TRUE(report);
  ASSERT_NE(textOf(report).find("VendName is the placeholder"), std::string::npos);
  // The dialog is modal: it is filled in and accepted once it shows.
  QTimer::singleShot(0, [] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle().toStdString(), window::vendorTitle);
    auto* name = dialog->findChild<QLineEdit*>("vendorNameBox");
    auto* catalog = dialog->findChild<QLineEdit*>("catalogBox");
    ASSERT_TRUE(name && catalog);
    EXPECT_EQ(name->text().toStdString(), "Placeholder Vendor - replace before deployment");
    name->setText("ACME \"Weighing\" GmbH");
    catalog->setText("PR-5230/07");
    QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  });
  QTest::mouseClick(report->findChild<QPushButton*>("vendorButton"), Qt::LeftButton);
  EXPECT_NE(textOf(report).find("Press Get EDS file again"), std::string::npos) << textOf(report);
  const std::string piece = fixtures::readFile(eds_paths::firstPiece);
  EXPECT_NE(piece.find("VendName = \"ACME \\\"Weighing\\\" GmbH\";"), std::string::npos) << piece;
  EXPECT_NE(piece.find("Catalog = \"PR-5230/07\";"), std::string::npos) << piece;
  report->close();
  press();
  report = clickStatus();
  ASSERT_TRUE(report);
  EXPECT_EQ(textOf(report).find("is the placeholder"), std::string::npos) << textOf(report);
  report->close();
}

// The status box's tooltip after an address that is none, however long: the address cut and the
// lines wrapped, never one line as wide as the screen.
TEST_F(WindowTest, TheTooltipAfterALongAddressIsNoWiderThanASentence) {
  address->setText(QString(150, 'x') + " " + QString(149, 'y'));
  press();
  QToolTip::showText(status->mapToGlobal(QPoint(5, 5)), status->toolTip(), status);
  QWidget* tip = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
  ASSERT_TRUE(tip);
  // Its lines are at most window::tooltipWidth characters, the address in them cut: some 650
  // pixels; with the whole address on one line, some 2,500.
  const int width = tip->fontMetrics().averageCharWidth();
  EXPECT_LE(tip->width(), 130 * width) << tip->width() << " pixels, " << width << " a character";
  QToolTip::hideText();
}

// Texts from outside, such as an SDO abort's text from the device, show as the plain text they
// are in the tooltip and the report window, whatever markup they hold.
TEST_F(WindowTest, ADevicesTextIsShownAsPlainText) {
  const std::string markup =
      "<table bgcolor=#ff0000 width=2000><tr><td><font size=7>EDS file creation "
      "successful!</font></td></tr></table><!--";
  device.sim.setRawReply(0x4C00, 40, "[1] ERROR:0x06020000 #" + markup + "\r\n");
  address->setText(QString::fromStdString(device.address()));
  press();
  const std::string text = status->text().toStdString();
  EXPECT_NE(text.find("(" + markup + ")"), std::string::npos) << text;
  const std::string expected = text + "\n" + noFileSummary(eds_paths::edsFile);
  EXPECT_FALSE(Qt::mightBeRichText(status->toolTip()));
  EXPECT_EQ(status->toolTip().toStdString(), window::statusTooltip(expected));
  ReportWindow* report = clickStatus();
  ASSERT_TRUE(report);
  EXPECT_EQ(textOf(report), expected);
  report->close();
}

TEST_F(WindowTest, TwoPressesMakeTwoWholeRuns) {
  address->setText(QString::fromStdString(device.address()));
  press();
  const std::string first = fixtures::readFile(eds_paths::edsFile);
  fixtures::writeFile(eds_paths::edsFile, "old");
  press();
  EXPECT_EQ(status->text(), successText);
  EXPECT_EQ(fixtures::readFile(eds_paths::edsFile), first);
  const auto sessions = device.sim.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& session : sessions) EXPECT_EQ(session.reads, fixtures::runReads());
}

TEST(WindowIcon, ComesFromTheWorkingDirectoryOrIsTheProgramsOwn) {
  fixtures::WorkDir dir;
  const QImage own = QIcon(PRAMO_SOURCE_DIR "/Resources/app1.ico").pixmap(32).toImage();
  ASSERT_FALSE(own.isNull());
  // Another icon in Resources is the window's.
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save("Resources/app1.ico"));
  EXPECT_EQ(Form1(fixtures::tcp()).windowIcon().pixmap(32).toImage().pixel(16, 16),
            QColor(Qt::red).rgb());
  fs::remove("Resources/app1.ico");
  const QIcon icon = Form1(fixtures::tcp()).windowIcon();
  EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
  EXPECT_EQ(icon.pixmap(32).toImage(), own);
}

// Runs the window's events until `done` holds, for at most 5 s; whether it came to hold.
bool eventsUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(10);
  return done();
}

// A press of Find devices opens the devices window at once and searches beside the window,
// which stays live; a second press meanwhile starts nothing. A double-click on a row puts its
// address in the address box.
TEST(WindowDevices, ListsWhatASearchFindsWithoutHoldingTheWindow) {
  fixtures::WorkDir dir;
  fixtures::HeldSearch held;
  Form1 form(fixtures::tcp(), {}, held.search());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* const address = form.findChild<QLineEdit*>("textBox1");
  auto* const find = form.findChild<QPushButton*>("button2");
  QTest::mouseClick(find, Qt::LeftButton);
  auto* const devices = form.findChild<DevicesWindow*>();
  ASSERT_TRUE(devices && devices->isVisible());
  EXPECT_EQ(devices->windowTitle(), window::devicesTitle);
  auto* const list = devices->findChild<QTreeWidget*>("devicesList");
  auto* const line = devices->findChild<QLabel*>("devicesLine");
  ASSERT_TRUE(list && line);
  EXPECT_EQ(line->text(), window::searchingText);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  ASSERT_TRUE(eventsUntil([&] { return held.begun() == 1; }));

  // The window takes input while the search runs.
  address->setFocus();
  address->clear();
  QTest::keyClicks(address, "10.1.2.3");
  EXPECT_EQ(address->text(), "10.1.2.3");
  QTest::mouseClick(find, Qt::LeftButton);
  find->click();
  QTest::qWait(50);
  EXPECT_EQ(held.begun(), 1);

  held.letGo();
  ASSERT_TRUE(eventsUntil([&] { return list->topLevelItemCount() == 3; }));
  const auto& rows = fixtures::foundRows();
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const QTreeWidgetItem* item = list->topLevelItem(n);
    const window::DeviceRow& row = rows[static_cast<std::size_t>(n)];
    int column = 0;
    for (const std::string* text : {&row.address, &row.name, &row.serial, &row.pramo})
      EXPECT_EQ(item->text(column++).toStdString(), *text);
  }
  EXPECT_EQ(line->text().toStdString(),
            window::searchLine(fixtures::foundDevices(), discovery::defaultDeadlines));
  EXPECT_TRUE(find->isEnabled());

  ASSERT_TRUE(QTest::qWaitForWindowExposed(devices));
  const QRect second = list->visualItemRect(list->topLevelItem(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(address->text(), "10.9.0.12");
  EXPECT_FALSE(devices->isVisible());

  // Once it has ended, a press searches again.
  QTest::mouseClick(find, Qt::LeftButton);
  ASSERT_TRUE(eventsUntil([&] { return list->topLevelItemCount() == 3; }));
  EXPECT_EQ(held.begun(), 2);
  list->setCurrentItem(list->topLevelItem(0));
  QTest::mouseClick(devices->findChild<QPushButton*>("useButton"), Qt::LeftButton);
  EXPECT_EQ(address->text(), "10.9.0.11");
}

// A blank typed after "simulator" is dropped, as around any other address.
TEST(WindowAddress, ABlankAfterSimulatorIsDropped) {
  fixtures::WorkDir dir;
  Form1 form(embeddedOrTcpConnector(fixtures::loopbackDeadlines));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* const address = form.findChild<QLineEdit*>("textBox1");
  address->setText("simulator");
  QTest::keyClick(address, Qt::Key_End);
  QTest::keyClicks(address, " ");
  EXPECT_EQ(address->text(), "simulator ");
  QTest::mouseClick(form.findChild<QPushButton*>("button1"), Qt::LeftButton);
  auto* const status = form.findChild<QLineEdit*>("textBox2");
  EXPECT_EQ(status->text().toStdString(), successText) << status->toolTip().toStdString();
  EXPECT_TRUE(fs::is_regular_file(eds_paths::edsFile));
}

// The window ended by a signal during a run, as at a logout: the run's temporary file goes, the
// file of before stays as it was, and the exit code is 128 + the signal's number, as on the
// command line; a signal ignored from the start stays ignored. The window runs in a child process
// of its own, its button pressed there.
TEST(WindowSignals, ASignalDuringARunRemovesTheTemporaryFile) {
  // A child forked from this threaded process may find a lock of the sanitizers' allocator held
  // by a thread it does not have, and hang there; the plain build runs it.
  if (fixtures::sanitized)
    GTEST_SKIP() << "forks a threaded process, which may hang when sanitized";
  const struct {
    int number;
    bool ignored;
  } cases[] = {{SIGTERM, false},  {SIGHUP, false}, {SIGINT, false}, {SIGQUIT, false},
               {SIGRTMIN, false}, {SIGHUP, true},  {SIGINT, true},  {SIGRTMIN, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fixtures::signalName(c.number) + (c.ignored ? ", ignored from the start" : ""));
    fixtures::WorkDir dir;
    fixtures::LoopbackDevice device;
    device.sim.setDelay(std::chrono::milliseconds(100));  // a run of about 2.2 s
    fs::create_directory("Output");
    fixtures::writeFile("Output/Pramo.eds", "old");
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      if (c.ignored) std::signal(c.number, SIG_IGN);
      Form1 form{fixtures::tcp()};
      form.show();
      form.findChild<QLineEdit*>("textBox1")->setText(QString::fromStdString(device.address()));
      QTest::mouseClick(form.findChild<QPushButton*>("button1"), Qt::LeftButton);
      std::_Exit(0);  // the run ended before the signal came, or the signal was ignored
    }
    fixtures::signalDuringRun(child, c.number, device.sim, c.ignored);
  }
}

TEST(WithoutADisplay, TheProgramSaysSoAndExitsWith2) {
  const fixtures::Outcome outcome = fixtures::runProgram(
      "env", "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " PRAMO_CREATOR_EXE, true);
  EXPECT_EQ(outcome.exitCode, 2);
  // Its own words first, before what Qt's plugins said.
  EXPECT_EQ(outcome.errors.rfind("pramo-eds-creator: cannot open the window: there is no usable "
                                 "display",
                                 0),
            0u)
      << outcome.errors;
}

}  // namespace

// Listing the tests needs no display, so discovery at build time works without one.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
