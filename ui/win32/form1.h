#pragma once

#include <windows.h>

#include <exception>
#include <iterator>

#include "device/identity.h"
#include "device/transport.h"
#include "ui/window.h"

// The main window of ui/window.h in plain Win32: an address box, a button that runs one EDS
// generation for that address, and a status box that shows the run's status texts. The layout
// and the fonts follow the DPI of the window's monitor.
class Form1 {
 public:
  // Creates the window, hidden, which runs each generation through `connector`, asking the
  // identity through `identityReader` (none: nothing asked): the program's choice of the
  // channels it offers. Throws std::runtime_error when Windows refuses.
  explicit Form1(Connector connector, IdentityReader identityReader = {});
  ~Form1();
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  HWND handle() const { return form_; }
  // The child window of one of window::controls.
  HWND control(const window::Control& control) const;
  // Gives `message` to the window's keyboard handling (Tab, Enter); true when it took it.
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
};
