#include <QApplication>
#include <QFont>
#include <exception>
#include <iostream>

#include "sim/command_line.h"
#include "sim/embedded.h"
#include "ui/qt/form1.h"
#include "ui/window.h"

int main(int argc, char** argv) try {
  useEmbeddedSimulator();
  CLI::App options{window::commandLineHelp, "pramo-eds-creator"};
  // Answered before the toolkit starts, so that they need no display.
  if (const auto code = command_line::parse(options, argc, argv)) return *code;
  // Qt sees no options of its own, as every other one is a usage error; its environment
  // variables (QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...) still apply.
  int programOnly = 1;
  exitWhenNoDisplay();
  QApplication app(programOnly, argv);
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
