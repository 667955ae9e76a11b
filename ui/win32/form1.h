#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "device/identity.h"
#include "device/transport.h"
#include "ui/window.h"

// The report window of ui/window.h in plain Win32: the report of the last run in a read-only
// edit control to select, the action buttons (window::actionButtons), and buttons that copy what
// it shows, as plain text, and close the window. Owned by `owner`, which ends it and which it
// never opens behind; made hidden.
class ReportWindow {
 public:
  explicit ReportWindow(HWND owner);
  ~ReportWindow();
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;

  HWND handle() const { return window_; }
  // Shows `report`, in the system's 8-bit code page with lines ended by LF, from now on.
  void setReport(const std::string& report);
  // Shows the window over its owner, laid out for `dpi`, active, its text focused.
  void show(int dpi);
  // Gives `message` to the window's keyboard handling (Tab, Enter, Esc) when it is meant for the
  // window; true when it took it.
  bool preTranslate(MSG& message);

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  // Shows `view` in the edit control that wraps its lines, or for a table in the one that does
  // not, in a fixed-pitch font.
  void showView(const window::View& view);
  void run(window::Action action);
  // Enables each action button as window::available() says now.
  void refresh();
  // Puts what the window shows on the clipboard as text.
  void copy() const;

  HWND owner_;
  HWND window_ = nullptr;
  HWND text_ = nullptr;   // the report's, wrapping its lines
  HWND table_ = nullptr;  // a table's, unwrapped
  HFONT font_ = nullptr, fixedFont_ = nullptr;
  int dpi_ = window::designDpi;
  std::string report_;
  std::wstring shown_;  // lines ended by CR LF, as the edit control and the clipboard take them
};

// The devices window of ui/window.h in plain Win32: the devices a search found in a list view, a
// line of what the search came to, and buttons that use the chosen device's address and close
// the window. Owned by `owner`, which ends it; made hidden.
class DevicesWindow {
 public:
  // `chosen` takes the address of a device chosen.
  DevicesWindow(HWND owner, std::function<void(const std::wstring& address)> chosen);
  ~DevicesWindow();
  DevicesWindow(const DevicesWindow&) = delete;
  DevicesWindow& operator=(const DevicesWindow&) = delete;

  HWND handle() const { return window_; }
  // Shows no rows and window::searchingText, as a search begins.
  void searching();
  // Shows what the search found.
  void found(const discovery::Result& result);
  // Shows the window over its owner, laid out for `dpi`, active.
  void show(int dpi);
  // As ReportWindow::preTranslate.
  bool preTranslate(MSG& message);

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  // Hands the chosen row's address on and hides the window; nothing without a row chosen.
  void use();

  HWND owner_;
  HWND window_ = nullptr;
  HWND list_ = nullptr;
  HFONT font_ = nullptr;
  std::function<void(const std::wstring&)> chosen_;
  std::vector<std::string> addresses_;  // of the rows
};

// The main window of ui/window.h in plain Win32: an address box, a button that runs one EDS
// generation for that address, and a status box that shows the run's status texts; a click on
// the status box, or Ctrl+window::reportKey, opens the report window with the last run's report.
// The layout and the fonts follow the DPI of the window's monitor.
class Form1 {
 public:
  // Creates the window, hidden, which runs each generation through `connector`, asking the
  // identity through `identityReader` (none: nothing asked): the program's choice of the
  // channels it offers. Throws std::runtime_error when Windows refuses.
  // Searches the network through `search` (none: button2 finds nothing), on a thread of its own.
  explicit Form1(Connector connector, IdentityReader identityReader = {},
                 window::Search search = {});
  ~Form1();
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  HWND handle() const { return form_; }
  // The child window of one of window::controls.
  HWND control(const window::Control& control) const;
  // The report window, hidden until a run's report is asked for.
  HWND report() const { return report_ ? report_->handle() : nullptr; }
  // The devices window, hidden until button2 is pressed.
  HWND devices() const { return devices_ ? devices_->handle() : nullptr; }
  // Gives `message` to the keyboard handling of the window and of its report window (Tab,
  // Enter, Esc, Ctrl+window::reportKey); true when one took it.
  bool preTranslate(MSG& message);
  // Rethrows what a handler failed with, which also closed the window.
  void rethrowFailure() const;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void InitializeComponent();
  // Destroys the window and the fonts and icons it used.
  void release();
  // Sizes the window and places the controls and their fonts for `dpi`.
  void layout(int dpi);
  // Runs one generation, synchronously, for the address box's text; the address box and the
  // button take no input meanwhile, and input given during the run is dropped.
  void button1_Click();
  // Opens the report window with the last run's report; none before a run.
  void showReport();
  // Opens the devices window and starts a search beside the window; starts nothing while one
  // runs.
  void button2_Click();

  HWND form_ = nullptr;
  HWND controls_[std::size(window::controls)] = {};
  HWND tooltip_ = nullptr;
  HFONT fonts_[std::size(window::controls)] = {};
  HICON icons_[2] = {};  // big, small
  HWND focus_ =
      nullptr;  // the control to focus when the window is activated; first the address box
  window::Cue statusCue_ = window::Cue::normal;  // how the status box draws its text
  Connector connector_;
  IdentityReader identityReader_;  // how a run asks the device's identity; none: it asks nothing
  std::exception_ptr failure_;
  bool reported_ = false;  // whether a run left a report
  std::unique_ptr<ReportWindow> report_;
  window::Search search_;
  std::thread searching_;  // the search, while it runs
  std::unique_ptr<DevicesWindow> devices_;
};
