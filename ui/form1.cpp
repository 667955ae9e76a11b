#include "ui/form1.h"

#include <QFont>
#include <QIcon>
#include <QMouseEvent>
#include <QShowEvent>
#include <string>

#include "generator/eds_creator.h"
#include "generator/resources.h"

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

QFont boldFont(const char* family, double points) {
  QFont font(family);
  font.setPointSizeF(points);
  font.setBold(true);
  return font;
}

}  // namespace

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

Form1::Form1() {
  InitializeComponent();
}

// Positions and sizes are device-independent pixels, which Qt scales to the screen.
void Form1::InitializeComponent() {
  // Created in tab order: a new child joins the end of the focus chain.
  textBox1 = new QLineEdit(this);
  label1 = new ClickableLabel(this);
  button1 = new QPushButton(this);
  textBox2 = new QLineEdit(this);

  textBox1->setGeometry(189, 38, 262, 20);
  textBox1->setObjectName("textBox1");
  textBox1->setText(defaultAddress);
  connect(textBox1, &QLineEdit::textChanged, this, &Form1::textBox1_TextChanged);

  label1->setFont(boldFont("Arial", 11.25));
  label1->setGeometry(18, 38, 83, 18);
  label1->setObjectName("label1");
  label1->setText("IP address");
  label1->adjustSize();  // sized to its text
  connect(label1, &ClickableLabel::clicked, this, &Form1::label1_Click);

  button1->setFont(boldFont("Microsoft Sans Serif", 8.25));
  button1->setGeometry(21, 100, 430, 36);
  button1->setObjectName("button1");
  button1->setText("Get EDS file");
  connect(button1, &QPushButton::clicked, this, &Form1::button1_Click);

  textBox2->setEnabled(false);
  textBox2->setGeometry(21, 152, 430, 20);
  textBox2->setObjectName("textBox2");

  setFixedSize(476, 195);
  const QIcon icon(QString::fromStdString(findResource("app1.ico", resourceFolders()).u8string()));
  if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);  // else the application's default
  setObjectName("Form1");
  setWindowTitle("Pramo .eds creator");
}

void Form1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (loaded_) return;
  loaded_ = true;
  Form1_Load();
}

void Form1::button1_Click() {
  const QByteArray ip = textBox1->text().toLocal8Bit();
  LineEditStatus status(textBox2);
  EDSCreator creator;
  creator.create_eds(ip.constData(), status);
}
