#include "ui/qt/form1.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QShowEvent>
#include <string>

#include "generator/resources.h"
#include "ui/window.h"

namespace {

// Shows each status text in the status box at once: the run holds the GUI thread, so the text
// is painted before the run goes on.
class LineEditStatus : public StatusBox {
 public:
  explicit LineEditStatus(QLineEdit* box) : box_(box) {}
  void setText(const std::string& text) override {
    box_->setText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    box_->setCursorPosition(0);  // a text longer than the box shows its beginning
    box_->repaint();
  }

 private:
  QLineEdit* box_;
};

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
  if (!control.enabled) {
    // Disabled, yet its text in the normal colour, which is readable; grey is not.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text,
                     palette.color(QPalette::Active, QPalette::Text));
    widget->setPalette(palette);
  }
}

}  // namespace

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

Form1::Form1(Connector connector) : connector_(std::move(connector)) {
  InitializeComponent();
}

void Form1::InitializeComponent() {
  // Created in tab order: a new child joins the end of the focus chain.
  textBox1 = new QLineEdit(this);
  label1 = new ClickableLabel(this);
  button1 = new QPushButton(this);
  textBox2 = new QLineEdit(this);

  build(textBox1, window::textBox1);
  connect(textBox1, &QLineEdit::textChanged, this, &Form1::textBox1_TextChanged);
  connect(textBox1, &QLineEdit::returnPressed, button1, &QPushButton::click);
  build(label1, window::label1);
  connect(label1, &ClickableLabel::clicked, this, &Form1::label1_Click);
  build(button1, window::button1);
  connect(button1, &QPushButton::clicked, this, &Form1::button1_Click);
  build(textBox2, window::textBox2);

  setFixedSize(window::clientWidth, window::clientHeight);
  const QIcon icon(
      QString::fromStdString(findResource(window::iconFile, resourceFolders()).u8string()));
  if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);  // else the application's default
  setObjectName(window::name);
  setWindowTitle(window::title);
}

void Form1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (loaded_) return;
  loaded_ = true;
  Form1_Load();
}

void Form1::button1_Click() {
  const QPointer<QWidget> focus = QApplication::focusWidget();
  textBox1->setEnabled(false);
  button1->setEnabled(false);
  LineEditStatus status(textBox2);
  // In the system's 8-bit encoding, as the status texts come back.
  const window::Press press =
      window::press(textBox1->text().toLocal8Bit().toStdString(), status, connector_);
  textBox2->setToolTip(
      QString::fromLocal8Bit(press.tooltip.data(), static_cast<qsizetype>(press.tooltip.size())));
  // Input given during the run reaches the disabled controls now, which ignore it.
  QCoreApplication::processEvents();
  textBox1->setEnabled(true);
  button1->setEnabled(true);
  if (focus) focus->setFocus();
}
