#include <QApplication>
#include <QFont>
#include <exception>
#include <iostream>

#include "ui/form1.h"

int main(int argc, char** argv) try {
  QApplication app(argc, argv);
  // Where the face is missing, as on Linux, a metric-compatible one stands in; fontconfig
  // already does so for Arial.
  QFont::insertSubstitution("Microsoft Sans Serif", "Liberation Sans");
  Form1 form;
  form.show();
  return app.exec();
} catch (const std::exception& e) {  // the last resort: no program ends in an uncaught exception
  std::cerr << "pramo-eds-creator: stopped by an unexpected failure: " << e.what() << std::endl;
  return 2;
}
