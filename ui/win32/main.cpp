// clang-format off
#include <windows.h>  // before the other Windows headers
#include <commctrl.h>
// clang-format on

#include <string>

#include "program/command_line.h"
#include "sim/embedded.h"
#include "sim/shape.h"
#include "ui/win32/form1.h"

namespace {

// Says why the program stops, as nothing else would: it has no console.
void showFailure(const std::string& sentence) {
  const std::string text = sentence + "\n\nStart it again; if this happens again, report it.";
  MessageBoxA(nullptr, text.c_str(), window::title, MB_ICONERROR | MB_OK);
}

}  // namespace

// Visual styles come from the manifest's comctl32 version 6; ClearType needs no switch here.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  const auto body = [show] {
    // Printed where the standard streams lead, as no console is opened for the window.
    command_line::Program options{"pramo-eds-creator", window::commandLineHelp, "", {}};
    if (const auto code = command_line::parse(options, __argc, __argv)) return *code;
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // As a run against the address "simulator" keeps its template piece's identity.
    setUpEmbeddedSimulator();
    Form1 form(embeddedOrTcpConnector(command_line::deviceDeadlines),
               embeddedOrTcpIdentityReader(enip::defaultPort, command_line::identityDeadlines),
               window::searchNetwork);
    ShowWindow(form.handle(), show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (form.preTranslate(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    form.rethrowFailure();
    return 0;
  };
  return command_line::lastResort("pramo-eds-creator", body, showFailure);
}
