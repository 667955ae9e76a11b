#include <QApplication>
#include <QFont>

#include "sim/embedded.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
  useEmbeddedSimulator();
  QApplication app(argc, argv);
  // Where the face is missing, as on Linux, a metric-compatible one stands in; fontconfig
  // already does so for Arial.
  QFont::insertSubstitution("Microsoft Sans Serif", "Liberation Sans");
  Form1 form;
  form.show();
  return app.exec();
}
