#include "ui/qt/form1.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFont>
#include <QFontDatabase>
#include <QHeaderView>
#include <QIcon>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QShortcut>
#include <QTextDocumentFragment>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "generator/output_file.h"
#include "generator/resources.h"
#include "ui/window.h"

namespace {

// A text in the system's 8-bit encoding, as a run gives its texts.
QString fromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Shows each status text in the status box at once: the run holds the GUI thread, so the text
// is painted before the run goes on.
class LineEditStatus : public StatusBox {
 public:
  explicit LineEditStatus(QLineEdit* box) : box_(box) {}
  void setText(const std::string& text) override {
    box_->setText(fromLocal(text));
    box_->setCursorPosition(0);  // a text longer than the box shows its beginning
    box_->repaint();
  }

 private:
  QLineEdit* box_;
};

// Fusion's grey for disabled text is 1.6:1 on its background, too faint to read the address
// asked during a run; this one is 5.6:1 and still reads as disabled.
constexpr QRgb disabledText = 0x5F5F5F;

// The status box's text in the colour of `cue`.
void showCue(QLineEdit* box, window::Cue cue) {
  QPalette palette = box->palette();
  const QColor normal = palette.color(QPalette::Active, QPalette::Text);
  palette.setColor(QPalette::Disabled, QPalette::Text,
                   cue == window::Cue::failure   ? QColor(QRgb(window::failureColour))
                   : cue == window::Cue::warning ? QColor(QRgb(window::warningColour))
                                                 : normal);
  box->setPalette(palette);
}

// Positions and sizes are device-independent pixels, which Qt scales to the screen.
void build(QWidget* widget, const window::Control& control) {
  if (control.font.family) {
    QFont font(control.font.family);
    font.setPointSizeF(control.font.points);
    font.setBold(control.font.bold);
    widget->setFont(font);
  }
  const window::Rect& r = control.rect;
  widget->setGeometry(r.x, r.y, r.width, r.height);
  widget->setObjectName(control.name);
  widget->setProperty("text", QString(control.text));
  widget->setEnabled(control.enabled);
  if (control.autoSize) widget->adjustSize();
  QPalette palette = widget->palette();
  for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
    palette.setColor(QPalette::Disabled, role, QColor(disabledText));
  widget->setPalette(palette);
  if (!control.enabled) showCue(static_cast<QLineEdit*>(widget), window::Cue::normal);
}

// A read-only text whose selection is copied as plain text alone, as the Copy button copies.
class PlainTextView : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  QMimeData* createMimeDataFromSelection() const override {
    auto* data = new QMimeData;
    data->setText(textCursor().selection().toPlainText());
    return data;
  }
};

void place(QWidget* widget, const window::Rect& r) {
  widget->setGeometry(r.x, r.y, r.width, r.height);
}

// A button of `parent` with `caption` at `r`, named `name` for the tests.
QPushButton* button(QWidget* parent, const char* caption, const window::Rect& r, const char* name) {
  auto* made = new QPushButton(caption, parent);
  place(made, r);
  made->setObjectName(name);
  return made;
}

QtMessageHandler qtHandler = nullptr;
// What Qt's platform plugins said while the display was being opened: shown after the program's
// own message when none could be, else handed on as they came.
bool opening = false;
std::vector<std::string> held;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's words for finding no platform plugin that can start, which it says before it aborts.
  if (type == QtFatalMsg && message.contains("platform plugin")) {
    std::cerr << "pramo-eds-creator: cannot open the window: there is no usable display; start it "
                 "on a desktop, or name the display in DISPLAY (X11) or WAYLAND_DISPLAY"
              << std::endl;
    for (const std::string& line : held) std::cerr << "  (" << line << ")\n";
    std::_Exit(2);
  }
  if (opening && context.category && std::string_view(context.category).rfind("qt.qpa", 0) == 0) {
    held.push_back(std::string(context.category) + ": " + message.toStdString());
    return;
  }
  if (qtHandler) qtHandler(type, context, message);
}

// Shows `dialog` on top and active, whether it was shown already or not.
void bringUp(QDialog* dialog) {
  if (dialog->isVisible()) dialog->raise();  // shown anew, it comes up on top
  dialog->show();
  dialog->activateWindow();
}

}  // namespace

void exitWhenNoDisplay() {
  qtHandler = qInstallMessageHandler(onQtMessage);
  opening = true;
}

void displayOpened() {
  opening = false;
  for (const std::string& line : held) std::cerr << line << '\n';
  held.clear();
}

ReportWindow::ReportWindow(QWidget* parent) : QDialog(parent), text_(new PlainTextView(this)) {
  setWindowTitle(window::reportTitle);
  setFixedSize(window::reportWidth, window::reportHeight);
  place(text_, window::reportText);
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setObjectName("reportText");
  for (const window::ActionButton& action : window::actionButtons) {
    auto* made = button(this, action.caption, window::actionRect(action.slot), action.name);
    made->setAutoDefault(false);
    connect(made, &QPushButton::clicked, this, [this, which = action.action] { run(which); });
    actions_.emplace_back(action.action, made);
  }
  auto* copy = button(this, window::copyCaption, window::copyButton, "copyButton");
  copy->setDefault(true);
  connect(copy, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(text_->toPlainText()); });
  auto* close = button(this, window::closeCaption, window::closeButton, "closeButton");
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void ReportWindow::setReport(const std::string& report) {
  report_ = report;
  showView(window::View{report});
  refresh();
}

void ReportWindow::showEvent(QShowEvent* event) {
  refresh();
  QDialog::showEvent(event);
}

void ReportWindow::refresh() {
  for (const auto& [action, button] : actions_) button->setEnabled(window::available(action));
}

void ReportWindow::showView(const window::View& view) {
  text_->setFont(view.table ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : font());
  text_->setLineWrapMode(view.table ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
  text_->setPlainText(fromLocal(view.text));
}

void ReportWindow::run(window::Action action) {
  const window::Desktop desktop{
      [](const std::filesystem::path& folder) {
        return QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(folder.u8string())));
      },
      [this](std::pair<std::string, std::string>& texts) { return askVendorTexts(texts); }};
  if (const std::optional<window::View> view = window::act(action, report_, desktop))
    showView(*view);
  refresh();
}

bool ReportWindow::askVendorTexts(std::pair<std::string, std::string>& texts) {
  QDialog ask(this);
  ask.setWindowTitle(window::vendorTitle);
  ask.setFixedSize(window::vendorWidth, window::vendorHeight);
  QLineEdit* boxes[2] = {};
  const struct {
    const char* caption;
    window::Rect label, box;
    const std::string& text;
    const char* name;
  } fields[] = {
      {window::vendorNameCaption, window::vendorNameLabel, window::vendorNameBox, texts.first,
       "vendorNameBox"},
      {window::catalogCaption, window::catalogLabel, window::catalogBox, texts.second,
       "catalogBox"},
  };
  for (int i = 0; i < 2; ++i) {
    auto* label = new QLabel(fields[i].caption, &ask);
    place(label, fields[i].label);
    boxes[i] = new QLineEdit(fromLocal(fields[i].text), &ask);
    place(boxes[i], fields[i].box);
    boxes[i]->setObjectName(fields[i].name);
    boxes[i]->setMaxLength(static_cast<int>(window::maxVendorText));
    label->setBuddy(boxes[i]);
  }
  auto* ok = button(&ask, window::okCaption, window::okButton, "okButton");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, &ask, &QDialog::accept);
  auto* cancel = button(&ask, window::cancelCaption, window::cancelButton, "cancelButton");
  connect(cancel, &QPushButton::clicked, &ask, &QDialog::reject);
  boxes[0]->selectAll();
  if (ask.exec() != QDialog::Accepted) return false;
  texts = {boxes[0]->text().toLocal8Bit().toStdString(),
           boxes[1]->text().toLocal8Bit().toStdString()};
  return true;
}

DevicesWindow::DevicesWindow(QWidget* parent)
    : QDialog(parent), list_(new QTreeWidget(this)), line_(new QLabel(this)) {
  setWindowTitle(window::devicesTitle);
  setFixedSize(window::devicesWidth, window::devicesHeight);
  place(list_, window::devicesList);
  list_->setObjectName("devicesList");
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  QStringList titles;
  for (const window::Column& column : window::deviceColumns) titles << column.title;
  list_->setHeaderLabels(titles);
  for (int n = 0; n < static_cast<int>(std::size(window::deviceColumns)); ++n)
    list_->setColumnWidth(n, window::deviceColumns[n].width);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { use(); });
  place(line_, window::devicesLine);
  line_->setObjectName("devicesLine");
  line_->setTextFormat(Qt::PlainText);  // the line holds a device's words
  line_->setWordWrap(true);
  line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  use_ = button(this, window::useCaption, window::useButton, "useButton");
  use_->setDefault(true);
  connect(use_, &QPushButton::clicked, this, [this] { use(); });
  auto* close =
      button(this, window::closeCaption, window::devicesCloseButton, "devicesCloseButton");
  connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void DevicesWindow::searching() {
  list_->clear();
  line_->setText(window::searchingText);
  use_->setEnabled(false);
}

void DevicesWindow::found(const discovery::Result& result) {
  list_->clear();
  for (const window::DeviceRow& row : window::deviceRows(result)) {
    auto* item = new QTreeWidgetItem(list_);
    int column = 0;
    for (const std::string* text : {&row.address, &row.name, &row.serial, &row.pramo})
      item->setText(column++, QString::fromStdString(*text));
    item->setData(0, Qt::UserRole, QString::fromStdString(row.address));
  }
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  line_->setText(QString::fromStdString(window::searchLine(result, discovery::defaultDeadlines)));
  use_->setEnabled(list_->topLevelItemCount() > 0);
}

void DevicesWindow::use() {
  const QTreeWidgetItem* item = list_->currentItem();
  if (!item) return;
  emit chosen(item->data(0, Qt::UserRole).toString());
  close();
}

Form1::Form1(Connector connector, IdentityReader identityReader, window::Search search)
    : connector_(std::move(connector)),
      identityReader_(std::move(identityReader)),
      reportWindow_(new ReportWindow(this)),
      search_(std::move(search)),
      devicesWindow_(new DevicesWindow(this)) {
  InitializeComponent();
  connect(devicesWindow_, &DevicesWindow::chosen, this, [this](const QString& address) {
    textBox1->setText(address);
    textBox1->setFocus();
  });
#ifndef _WIN32
  OutputFile::endOnSignals();
#endif
}

Form1::~Form1() {
  if (searching_.joinable()) searching_.join();
}

void Form1::InitializeComponent() {
  // Created in tab order: a new child joins the end of the focus chain.
  textBox1 = new QLineEdit(this);
  label1 = new QLabel(this);
  button1 = new QPushButton(this);
  button2 = new QPushButton(this);
  textBox2 = new QLineEdit(this);

  build(textBox1, window::textBox1);
  textBox1->selectAll();  // typing replaces it, as the box has the focus at start
  textBox1->setToolTip(window::addressTooltip);
  connect(textBox1, &QLineEdit::returnPressed, button1, &QPushButton::click);
  build(label1, window::label1);
  build(button1, window::button1);
  connect(button1, &QPushButton::clicked, this, &Form1::button1_Click);
  build(button2, window::button2);
  connect(button2, &QPushButton::clicked, this, &Form1::button2_Click);
  build(textBox2, window::textBox2);
  textBox2->installEventFilter(this);  // a click on it opens the report, though it is disabled
  auto* reportKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(window::reportKey)), this);
  connect(reportKey, &QShortcut::activated, this, &Form1::showReport);

  setFixedSize(window::clientWidth, window::clientHeight);
  const QIcon icon(
      QString::fromStdString(findResource(window::iconFile, resourceFolders()).u8string()));
  // Else the copy built into the program.
  setWindowIcon(icon.availableSizes().isEmpty() ? QIcon(":/app1.ico") : icon);
  setObjectName(window::name);
  setWindowTitle(window::title);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == textBox2 && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && textBox2->rect().contains(mouse->position().toPoint()))
      showReport();
  }
  return QWidget::eventFilter(watched, event);
}

void Form1::showReport() {
  if (!reported_) return;
  bringUp(reportWindow_);
}

void Form1::button1_Click() {
  const QPointer<QWidget> focus = QApplication::focusWidget();
  textBox1->setEnabled(false);
  button1->setEnabled(false);
  showCue(textBox2, window::Cue::normal);
  LineEditStatus status(textBox2);
  // In the system's 8-bit encoding, as the status texts come back.
  const window::Press press = window::press(textBox1->text().toLocal8Bit().toStdString(), status,
                                            connector_, identityReader_);
  showCue(textBox2, press.cue);
  reported_ = true;
  reportWindow_->setReport(press.report);
  // Plain text, as its first line is the program's own: Qt takes only a text whose first line
  // holds a tag for markup, and wraps markup itself, inside paths too, where plain text keeps
  // the lines statusTooltip broke at blanks.
  textBox2->setToolTip(fromLocal(window::statusTooltip(press.report)));
  // Input given during the run reaches the disabled controls now, which ignore it.
  QCoreApplication::processEvents();
  textBox1->setEnabled(true);
  button1->setEnabled(true);
  if (focus) focus->setFocus();
  if (press.layoutChanged) showReport();
}

void Form1::button2_Click() {
  bringUp(devicesWindow_);
  if (searching_.joinable()) return;
  button2->setEnabled(false);
  devicesWindow_->searching();
  searching_ = std::thread([this] {
    const discovery::Result result = window::find(search_);
    // Delivered on the window's thread; dropped if the window has gone by then.
    QMetaObject::invokeMethod(
        this, [this, result] { searched(result); }, Qt::QueuedConnection);
  });
}

void Form1::searched(const discovery::Result& result) {
  searching_.join();
  devicesWindow_->found(result);
  button2->setEnabled(true);
}
