#include <QApplication>
#include <QFont>

#include "program/command_line.h"
#include "sim/embedded.h"
#include "sim/shape.h"
#include "ui/qt/form1.h"
#include "ui/window.h"

int main(int argc, char** argv) {
  return command_line::lastResort("pramo-eds-creator", [&] {
    command_line::Program options{"pramo-eds-creator", window::commandLineHelp, "", {}};
    // Answered before the toolkit starts, so that they need no display.
    if (const auto code = command_line::parse(options, argc, argv)) return *code;
    // Qt sees no options of its own, as every other one is a usage error; its environment
    // variables (QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...) still apply.
    int programOnly = 1;
    exitWhenNoDisplay();
    QApplication app(programOnly, argv);
    displayOpened();
    // Where the face is missing, as on Linux, a metric-compatible one stands in; fontconfig
    // already does so for Arial.
    QFont::insertSubstitution("Microsoft Sans Serif", "Liberation Sans");
    // As a run against the address "simulator" keeps its template piece's identity.
    setUpEmbeddedSimulator();
    Form1 form(embeddedOrTcpConnector(command_line::deviceDeadlines),
               embeddedOrTcpIdentityReader(enip::defaultPort, command_line::identityDeadlines),
               window::searchNetwork);
    form.show();
    return app.exec();
  });
}
