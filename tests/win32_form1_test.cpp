// The real Win32 window, in process, on the display that wine draws on; runs talk to a loopback
// simulator. Keys and clicks go through the window's own message handling.
// clang-format off
#include <windows.h>  // before the other Windows headers
#include <commctrl.h>
// clang-format on
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "found_devices.h"
#include "generator/eds_creator.h"
#include "generator/summary.h"
#include "press_cases.h"
#include "ui/win32/form1.h"
#include "ui/window.h"

// Found by argument lookup, so beside RECT.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::ostream& operator<<(std::ostream& out, const RECT& r) {
  return out << '(' << r.left << ',' << r.top << ")-(" << r.right << ',' << r.bottom << ')';
}

namespace {

namespace fs = std::filesystem;

std::string textOf(HWND hwnd) {
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// `text` with its CR LF line ends as LF.
std::string lf(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

std::string classOf(HWND hwnd) {
  char name[64];
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

RECT rectIn(HWND child, HWND parent) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Handles every message waiting, as the program's message loop does.
void pump(Form1& form) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT || form.preTranslate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LOGFONTW fontOf(HWND hwnd) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font;
}

std::string narrow(const wchar_t* text) {
  std::string bytes(static_cast<std::size_t>(
                        WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr)),
                    '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                      nullptr);
  bytes.resize(bytes.empty() ? 0 : bytes.size() - 1);
  return bytes;
}

// The clipboard's text; `plain` tells whether it holds text alone, with the forms of it that
// Windows makes.
std::string clipboardText(bool& plain) {
  std::string text;
  plain = true;
  if (!OpenClipboard(nullptr)) return "(no clipboard)";
  for (UINT format = 0; (format = EnumClipboardFormats(format));)
    plain = plain && (format == CF_UNICODETEXT || format == CF_TEXT || format == CF_OEMTEXT ||
                      format == CF_LOCALE);
  if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    text = narrow(static_cast<const wchar_t*>(GlobalLock(data)));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

// The pixels (0xRRGGBB) of `area` in what `dc` draws on.
std::vector<unsigned> pixelsOf(HDC dc, const RECT& area) {
  const int width = area.right - area.left, height = area.bottom - area.top;
  HDC memory = CreateCompatibleDC(dc);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, dc, area.left, area.top, SRCCOPY);
  const auto* pixels = static_cast<const unsigned*>(bits);
  std::vector<unsigned> rgb;
  for (int i = 0; i < width * height; ++i) rgb.push_back(pixels[i] & 0xFFFFFF);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return rgb;
}

// What the window `hwnd` has drawn of its client area.
std::vector<unsigned> drawnBy(HWND hwnd) {
  RECT box;
  GetClientRect(hwnd, &box);
  HDC dc = GetDC(hwnd);
  std::vector<unsigned> pixels = pixelsOf(dc, box);
  ReleaseDC(hwnd, dc);
  return pixels;
}

// What the screen shows of the client area of `hwnd`: the display that wine draws on, which
// gets what the window drew only when wine passes it on.
std::vector<unsigned> onScreen(HWND hwnd) {
  RECT box;
  GetClientRect(hwnd, &box);
  MapWindowPoints(hwnd, HWND_DESKTOP, reinterpret_cast<POINT*>(&box), 2);
  HDC dc = GetDC(nullptr);
  std::vector<unsigned> pixels = pixelsOf(dc, box);
  ReleaseDC(nullptr, dc);
  return pixels;
}

unsigned rgbOf(COLORREF colour) {
  return GetRValue(colour) << 16 | GetGValue(colour) << 8 | GetBValue(colour);
}

// The text of the tooltip tool `id` of the window's tooltip: 0 for the status box's.
std::string tooltipOf(HWND form, UINT_PTR id = 0) {
  HWND tooltip = nullptr;
  while ((tooltip = FindWindowExW(nullptr, tooltip, TOOLTIPS_CLASSW, nullptr)))
    if (GetWindow(tooltip, GW_OWNER) == form) break;
  if (!tooltip) return "(no tooltip)";
  wchar_t text[4096] = L"";
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = form;
  tool.uId = id;
  tool.lpszText = text;
  SendMessageW(tooltip, TTM_GETTEXTW, std::size(text), reinterpret_cast<LPARAM>(&tool));
  return narrow(text);
}

// Each text the status box is given, with the number of device sessions begun by then; and
// what to do when it gets "Connecting...".
class StatusLog {
 public:
  using Entry = std::pair<std::string, std::size_t>;

  StatusLog(HWND box, const Simulator& sim) : box_(box), sim_(sim) {
    SetWindowSubclass(box, &StatusLog::proc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  ~StatusLog() { RemoveWindowSubclass(box_, &StatusLog::proc, 1); }

  std::vector<Entry> entries;
  std::function<void()> onConnecting = [] {};

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR data) {
    const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
    if (message == WM_SETTEXT) {
      auto* log = reinterpret_cast<StatusLog*>(data);
      log->entries.emplace_back(textOf(hwnd), log->sim_.sessions().size());
      if (log->entries.back().first == connectingText) log->onConnecting();
    }
    return result;
  }

  HWND box_;
  const Simulator& sim_;
};

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShowWindow(form.handle(), SW_SHOWNORMAL);
    UpdateWindow(form.handle());
    pump(form);
    dpi = static_cast<int>(GetDpiForWindow(form.handle()));
  }

  HWND address() const { return form.control(window::textBox1); }
  HWND button() const { return form.control(window::button1); }
  HWND status() const { return form.control(window::textBox2); }
  int scaled(int pixels) const { return window::scaled(pixels, dpi); }
  RECT scaled(const window::Rect& r) const {
    return {scaled(r.x), scaled(r.y), scaled(r.x + r.width), scaled(r.y + r.height)};
  }

  // Clicks the status box, as the window gets a click on it; returns the report window when it
  // shows.
  HWND clickStatus() {
    const window::Rect& r = window::textBox2.rect;
    const LPARAM at = MAKELPARAM(scaled(r.x + r.width / 2), scaled(r.y + r.height / 2));
    PostMessageW(form.handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(form.handle(), WM_LBUTTONUP, 0, at);
    pump(form);
    return IsWindowVisible(form.report()) ? form.report() : nullptr;
  }
  // The report window's text, with LF line ends.
  static std::string reportOf(HWND report) {
    return lf(textOf(FindWindowExW(report, nullptr, L"Edit", nullptr)));
  }
  // Posts `key` to the window that has the focus, with Ctrl held when `control`.
  void key(WPARAM key, bool control = false) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = control ? 0x80 : 0;
    SetKeyboardState(keys);
    PostMessageW(GetFocus(), WM_KEYDOWN, key, 0);
    PostMessageW(GetFocus(), WM_KEYUP, key, 0);
    pump(form);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
  }

  // Clicks the button and handles what follows; returns what the status box was given.
  std::vector<StatusLog::Entry> press(std::function<void()> onConnecting = [] {}) {
    StatusLog log(status(), device.sim);
    log.onConnecting = std::move(onConnecting);
    SendMessageW(button(), BM_CLICK, 0, 0);  // the button's own mouse down and up
    pump(form);
    return log.entries;
  }

  fixtures::WorkDir dir;  // first, so that the window finds its icon
  fixtures::LoopbackDevice device;
  Form1 form{fixtures::tcp()};
  int dpi = 0;
};

TEST_F(Win32WindowTest, WindowAtStart) {
  EXPECT_EQ(textOf(form.handle()), window::title);
  RECT client;
  GetClientRect(form.handle(), &client);
  EXPECT_EQ(client, (RECT{0, 0, scaled(window::clientWidth), scaled(window::clientHeight)}));
  EXPECT_FALSE(GetWindowLongW(form.handle(), GWL_STYLE) & WS_THICKFRAME);  // a fixed size

  const char* classes[] = {"Edit", "Static", "Button"};
  for (const window::Control* c : window::controls) {
    SCOPED_TRACE(c->name);
    const HWND hwnd = form.control(*c);
    EXPECT_EQ(GetParent(hwnd), form.handle());
    EXPECT_STRCASEEQ(classOf(hwnd).c_str(), classes[static_cast<int>(c->kind)]);
    EXPECT_EQ(textOf(hwnd), c->text);
    EXPECT_EQ(IsWindowEnabled(hwnd) != 0, c->enabled);
    RECT expected = scaled(c->rect);
    if (c->autoSize) {  // as wide and high as its text
      HDC dc = GetDC(hwnd);
      const HGDIOBJ old =
          SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
      SIZE size;
      GetTextExtentPoint32A(dc, c->text, static_cast<int>(strlen(c->text)), &size);
      SelectObject(dc, old);
      ReleaseDC(hwnd, dc);
      expected.right = expected.left + size.cx;
      expected.bottom = expected.top + size.cy;
    }
    EXPECT_EQ(rectIn(hwnd, form.handle()), expected);
  }
}

TEST_F(Win32WindowTest, Fonts) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
  for (const window::Control* c : window::controls) {
    SCOPED_TRACE(c->name);
    const LOGFONTW font = fontOf(form.control(*c));
    if (!c->font.family) {
      EXPECT_EQ(narrow(font.lfFaceName), narrow(metrics.lfMessageFont.lfFaceName));
      EXPECT_EQ(font.lfHeight, metrics.lfMessageFont.lfHeight);
      continue;
    }
    EXPECT_EQ(narrow(font.lfFaceName), c->font.family);
    EXPECT_EQ(font.lfHeight, -std::lround(c->font.points * dpi / 72));
    EXPECT_EQ(font.lfWeight, c->font.bold ? FW_BOLD : FW_NORMAL);
    EXPECT_EQ(font.lfCharSet, 0);
  }
}

TEST_F(Win32WindowTest, TabOrder) {
  std::vector<HWND> children;
  for (HWND h = GetWindow(form.handle(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
    children.push_back(h);
  std::vector<HWND> byTabIndex;
  for (const window::Control* c : window::controls) byTabIndex.push_back(form.control(*c));
  EXPECT_EQ(children, byTabIndex);

  // The address box has the focus at start; the label takes none and the disabled status box
  // none either.
  EXPECT_EQ(GetFocus(), address());
  for (HWND next : {button(), form.control(window::button2), address()}) {
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    PostMessageW(GetFocus(), WM_KEYUP, VK_TAB, 0);
    pump(form);
    EXPECT_EQ(GetFocus(), next);
  }
}

TEST_F(Win32WindowTest, PressShowsEachStatusTextAsTheRunGoes) {
  for (const auto& c : fixtures::pressCases(device)) {
    SCOPED_TRACE(c.label);
    fixtures::prepare(device, c);
    SetWindowTextA(address(), c.address.c_str());
    const std::size_t before = device.sim.sessions().size();
    const std::size_t after = before + (c.written ? 1 : 0);
    EXPECT_EQ(press(), (std::vector<StatusLog::Entry>{{connectingText, before}, {c.last, after}}));
    EXPECT_EQ(textOf(status()), c.last);
    // A changed layout opens the report by itself.
    EXPECT_EQ(IsWindowVisible(form.report()) != FALSE, !c.headline.empty());
    const HWND report = clickStatus();
    ASSERT_TRUE(report);
    EXPECT_TRUE(fixtures::reportIs(reportOf(report), c));
    // Whole: no longer than the most a tooltip holds.
    EXPECT_EQ(tooltipOf(form.handle()), window::statusTooltip(reportOf(report)));
    SendMessageW(report, WM_CLOSE, 0, 0);
    const unsigned normal = rgbOf(GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_TRUE(fixtures::drawnIn(drawnBy(status()), fixtures::cueColour(c, normal), normal));
    EXPECT_EQ(fs::is_regular_file(eds_paths::edsFile), c.written);
    EXPECT_EQ(device.sim.sessions().size(), after);
  }
}

TEST_F(Win32WindowTest, LongFailureTextIsWholeInTheTooltip) {
  fs::remove(eds_paths::firstPiece);
  SetWindowTextA(address(), device.address().c_str());
  press();
  const std::string text = textOf(status());
  EXPECT_EQ(text.rfind(failurePrefix, 0), 0u);
  EXPECT_EQ(tooltipOf(form.handle()),
            window::statusTooltip(text + "\n" + noFileSummary(eds_paths::edsFile)));
}

// The whole report of the last run, in a window of its own that a click on the status box or
// Ctrl+R opens: read-only, selectable, and copied as plain text, by its button or by Ctrl+C.
TEST_F(Win32WindowTest, TheReportWindowShowsTheWholeReportToSelectAndCopy) {
  EXPECT_FALSE(clickStatus());  // no run, no report
  fs::remove(eds_paths::firstPiece);
  SetWindowTextA(address(), device.address().c_str());
  press();
  const std::string expected = textOf(status()) + "\n" + noFileSummary(eds_paths::edsFile);

  // A click where the status box is on the screen, as a user's.
  RECT box;
  GetWindowRect(status(), &box);
  SetCursorPos((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  INPUT click[2] = {};
  click[0].type = click[1].type = INPUT_MOUSE;
  click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(SendInput(2, click, sizeof(INPUT)), 2u);
  const HWND report = form.report();
  for (int i = 0; i < 200 && !IsWindowVisible(report); ++i) {
    Sleep(10);  // until wine has passed the click on
    pump(form);
  }
  ASSERT_TRUE(IsWindowVisible(report));
  EXPECT_EQ(GetWindow(report, GW_OWNER), form.handle());
  EXPECT_EQ(textOf(report), window::reportTitle);
  RECT client;
  GetClientRect(report, &client);
  EXPECT_EQ(client, (RECT{0, 0, scaled(window::reportWidth), scaled(window::reportHeight)}));
  const HWND text = FindWindowExW(report, nullptr, L"Edit", nullptr);
  EXPECT_TRUE(GetWindowLongW(text, GWL_STYLE) & ES_READONLY);
  EXPECT_EQ(GetFocus(), text);
  EXPECT_EQ(reportOf(report), expected);

  // Copied whole by the button, and in part by the keys, as plain text alone.
  bool plain = false;
  SendMessageW(FindWindowExW(report, nullptr, L"Button", L"Copy"), BM_CLICK, 0, 0);
  pump(form);
  EXPECT_EQ(clipboardText(plain), textOf(text));
  EXPECT_TRUE(plain);
  const std::string last = noFileSummary(eds_paths::edsFile);
  SetFocus(text);  // as a click into it to select does
  SendMessageW(text, EM_SETSEL, textOf(text).size() - last.size(), -1);
  INPUT copyKeys[4] = {};  // Ctrl+C, as a user's keys
  for (int i = 0; i < 4; ++i) {
    copyKeys[i].type = INPUT_KEYBOARD;
    copyKeys[i].ki.wVk = i == 0 || i == 3 ? VK_CONTROL : 'C';
    copyKeys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  ASSERT_EQ(SendInput(4, copyKeys, sizeof(INPUT)), 4u);
  for (int i = 0; i < 200 && clipboardText(plain) != last; ++i) {
    Sleep(10);  // until wine has passed the keys on
    pump(form);
  }
  EXPECT_EQ(clipboardText(plain), last);
  EXPECT_TRUE(plain);

  key(VK_ESCAPE);
  EXPECT_FALSE(IsWindowVisible(report));
  SetFocus(address());
  key(static_cast<WPARAM>(window::reportKey), true);
  EXPECT_TRUE(IsWindowVisible(report));
  EXPECT_EQ(textOf(address()), device.address());  // the key is not typed
  SendMessageW(FindWindowExW(report, nullptr, L"Button", L"Close"), BM_CLICK, 0, 0);
  pump(form);
  EXPECT_FALSE(IsWindowVisible(report));
}

// The report window's actions: the layout and the comparison with the previous file as tables in
// a fixed-pitch font, the PLC types saved beside the file, the report again, and after a failed
// run the previous file put back; each button enabled only when the files in Output let it act.
TEST_F(Win32WindowTest, TheReportWindowShowsTheLayoutComparesAndPutsThePreviousFileBack) {
  SetWindowTextA(address(), device.address().c_str());
  press();
  HWND report = clickStatus();
  ASSERT_TRUE(report);
  const auto button = [&](const char* caption) {
    return FindWindowExA(report, nullptr, "Button", caption);
  };
  const auto enabled = [&] {
    std::string names;
    for (const window::ActionButton& action : window::actionButtons) {
      const HWND b = button(action.caption);
      EXPECT_EQ(rectIn(b, report), scaled(window::actionRect(action.slot))) << action.caption;
      if (IsWindowEnabled(b)) names += std::string(action.name) + " ";
    }
    return names;
  };
  // The text that shows: the report's edit control, or the table's.
  const auto shown = [&] {
    for (HWND edit = nullptr; (edit = FindWindowExW(report, edit, L"Edit", nullptr));)
      if (IsWindowVisible(edit)) return edit;
    return HWND{};
  };
  const auto click = [&](const char* caption) {
    SendMessageW(button(caption), BM_CLICK, 0, 0);
    pump(form);
  };
  const std::string first = reportOf(report);
  EXPECT_EQ(enabled(), "reportButton layoutButton folderButton vendorButton plcButton ");
  click("Show layout");
  EXPECT_NE(lf(textOf(shown()))
                .find("Generic module for Connection1 \"Exclusive Owner\":\n"
                      "  Input (T->O): Assembly Instance 100, 42 bytes"),
            std::string::npos)
      << textOf(shown());
  EXPECT_TRUE(fontOf(shown()).lfPitchAndFamily & FIXED_PITCH);
  EXPECT_TRUE(GetWindowLongW(shown(), GWL_STYLE) & ES_AUTOHSCROLL);  // its lines unwrapped
  bool plain = false;
  click("Copy");
  EXPECT_EQ(clipboardText(plain), textOf(shown()));  // what shows
  click("Save PLC types...");
  EXPECT_EQ(lf(textOf(shown()))
                .rfind(fs::absolute(eds_paths::iecFile).string() + "\n  IEC 61131-3 types", 0),
            0u)
      << textOf(shown());
  EXPECT_NE(lf(textOf(shown())).find("\nTYPE Pramo_Input :\nSTRUCT\n"), std::string::npos);
  EXPECT_TRUE(fontOf(shown()).lfPitchAndFamily & FIXED_PITCH);
  EXPECT_EQ(fixtures::readFile(eds_paths::logixFile).rfind("<?xml ", 0), 0u);
  click("Show report");
  EXPECT_EQ(lf(textOf(shown())), first);
  SendMessageW(report, WM_CLOSE, 0, 0);

  device.sim.setObject(0x4C00, 40, fixtures::selection({0, 1}));
  press();
  ASSERT_TRUE(IsWindowVisible(report));  // the layout changed
  EXPECT_EQ(enabled(),
            "reportButton layoutButton compareButton folderButton vendorButton plcButton ");
  click("Compare with the previous file");
  EXPECT_EQ(lf(textOf(shown())).rfind("Assem100 \"Pramo to PLC\": 42 -> 8 bytes", 0), 0u)
      << textOf(shown());
  SendMessageW(report, WM_CLOSE, 0, 0);

  const std::string second = fixtures::readFile(eds_paths::edsFile);
  fs::remove(eds_paths::firstPiece);
  press();
  report = clickStatus();
  ASSERT_TRUE(report);
  EXPECT_EQ(enabled(), "reportButton folderButton putBackButton vendorButton ");
  click("Put the previous file back");
  EXPECT_EQ(fixtures::readFile(eds_paths::edsFile), second);
  EXPECT_FALSE(fs::exists(eds_paths::previousFile));
  EXPECT_NE(textOf(shown()).find(" again"), std::string::npos) << textOf(shown());
  EXPECT_EQ(enabled(), "reportButton layoutButton folderButton vendorButton plcButton ");
  SendMessageW(report, WM_CLOSE, 0, 0);
}

// Fills in and accepts the dialog of window::vendorTitle once it shows, from inside its own
// message loop.
void CALLBACK fillVendorDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  const HWND dialog = FindWindowA(nullptr, window::vendorTitle);
  if (!dialog || !IsWindowVisible(dialog)) return;
  KillTimer(nullptr, timer);
  const HWND name = FindWindowExW(dialog, nullptr, L"Edit", nullptr);
  const HWND catalog = FindWindowExW(dialog, name, L"Edit", nullptr);
  EXPECT_EQ(textOf(name), "Placeholder Vendor - replace before deployment");
  EXPECT_EQ(GetFocus(), name);
  EXPECT_FALSE(IsWindowEnabled(GetWindow(dialog, GW_OWNER)));  // modal
  SetWindowTextA(name, "ACME \"Weighing\" GmbH");
  SetWindowTextA(catalog, "PR-5230/07");
  PostMessageW(FindWindowExA(dialog, nullptr, "Button", window::okCaption), BM_CLICK, 0, 0);
}

// Set vendor name and catalog... writes the piece with the two texts to the working folder's
// Resources, and the next run warns of neither placeholder.
TEST_F(Win32WindowTest, TheReportWindowSetsTheVendorNameAndCatalog) {
  SetWindowTextA(address(), device.address().c_str());
  press();
  HWND report = clickStatus();
  ASSERT_TRUE(report);
  ASSERT_NE(reportOf(report).find("VendName is the placeholder"), std::string::npos);
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, &fillVendorDialog);
  SendMessageW(FindWindowExA(report, nullptr, "Button", "Set vendor name and catalog..."), BM_CLICK,
               0, 0);
  KillTimer(nullptr, timer);
  pump(form);
  EXPECT_NE(reportOf(report).find("Press Get EDS file again"), std::string::npos)
      << reportOf(report);
  EXPECT_TRUE(IsWindowEnabled(report));
  const std::string piece = fixtures::readFile(eds_paths::firstPiece);
  EXPECT_NE(piece.find("VendName = \"ACME \\\"Weighing\\\" GmbH\";"), std::string::npos) << piece;
  EXPECT_NE(piece.find("Catalog = \"PR-5230/07\";"), std::string::npos) << piece;
  SendMessageW(report, WM_CLOSE, 0, 0);
  press();
  report = clickStatus();
  ASSERT_TRUE(report);
  EXPECT_EQ(reportOf(report).find("is the placeholder"), std::string::npos) << reportOf(report);
  SendMessageW(report, WM_CLOSE, 0, 0);
}

// Texts from outside, such as an SDO abort's text from the device, show as the plain text they
// are in the tooltip and the report window, whatever markup they hold.
TEST_F(Win32WindowTest, ADevicesTextIsShownAsPlainText) {
  const std::string markup =
      "<table bgcolor=#ff0000 width=2000><tr><td><font size=7>EDS file creation "
      "successful!</font></td></tr></table><!--";
  device.sim.setRawReply(0x4C00, 40, "[1] ERROR:0x06020000 #" + markup + "\r\n");
  SetWindowTextA(address(), device.address().c_str());
  press();
  const std::string text = textOf(status());
  EXPECT_NE(text.find("(" + markup + ")"), std::string::npos) << text;
  const std::string expected = text + "\n" + noFileSummary(eds_paths::edsFile);
  EXPECT_EQ(tooltipOf(form.handle()), window::statusTooltip(expected));
  const HWND report = clickStatus();
  ASSERT_TRUE(report);
  EXPECT_EQ(reportOf(report), expected);
}

TEST_F(Win32WindowTest, ConnectingIsOnScreenWhileASlowDeviceIsAsked) {
  // The screen with "Connecting..." in the box and with the box empty, the window idle: read
  // until wine has passed the change on to the X server and the picture holds still.
  const auto shown = [&](const char* text) {
    pump(form);
    const std::vector<unsigned> before = onScreen(status());
    SetWindowTextA(status(), text);
    std::vector<unsigned> now = before;
    std::vector<unsigned> last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((now == before || now != last) && std::chrono::steady_clock::now() < deadline) {
      pump(form);
      Sleep(20);
      last = now;
      now = onScreen(status());
    }
    return now;
  };
  const std::vector<unsigned> connecting = shown(connectingText);
  ASSERT_NE(shown(""), connecting);

  // Each reply comes late, so the run is inside its reads, holding the window, once the device
  // took the first request; the screen is read until it shows "Connecting...".
  device.sim.setDelay(std::chrono::milliseconds(400));
  SetWindowTextA(address(), device.address().c_str());
  std::atomic<bool> done{false};
  std::atomic<bool> seen{false};
  std::thread watcher([&] {
    const auto firstRead = [&] {
      const auto sessions = device.sim.sessions();
      return !sessions.empty() && !sessions[0].reads.empty();
    };
    while (!done && !firstRead()) Sleep(5);
    // The replies stay late until the screen showed it, so the run holds the window meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && !seen && std::chrono::steady_clock::now() < deadline) {
      seen = onScreen(status()) == connecting;
      Sleep(5);
    }
    device.sim.setDelay(std::chrono::milliseconds(0));  // the rest of the run at full speed
  });
  const auto entries = press();
  done = true;
  watcher.join();
  ASSERT_EQ(entries.back().first, successText);
  EXPECT_TRUE(seen) << "the screen did not show \"Connecting...\" during the run";
}

TEST_F(Win32WindowTest, AddressIsSelectedAtStartAndOnTab) {
  const auto selection = [&] {
    DWORD start = 0, end = 0;
    SendMessageW(address(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    return std::pair<DWORD, DWORD>{start, end};
  };
  const auto holdShift = [](bool down) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = down ? 0x80 : 0;
    SetKeyboardState(keys);
  };
  const auto key = [&](WPARAM key, bool shift) {
    if (shift) holdShift(true);
    PostMessageW(GetFocus(), WM_KEYDOWN, key, 0);
    PostMessageW(GetFocus(), WM_KEYUP, key, 0);
    pump(form);
    if (shift) holdShift(false);
  };
  ASSERT_EQ(GetFocus(), address());
  const DWORD length = static_cast<DWORD>(strlen(window::defaultAddress));
  EXPECT_EQ(selection(), (std::pair<DWORD, DWORD>{0, length}));
  for (char c : std::string("sim")) PostMessageW(address(), WM_CHAR, c, 0);
  pump(form);
  EXPECT_EQ(textOf(address()), "sim");
  for (const bool shift : {false, true}) {
    SCOPED_TRACE(shift ? "Shift+Tab" : "Tab");
    SetWindowTextA(address(), device.address().c_str());
    SendMessageW(address(), EM_SETSEL, 0, 0);
    key(VK_TAB, false);
    ASSERT_EQ(GetFocus(), button());
    if (!shift) key(VK_TAB, false);  // to Find devices, the last
    key(VK_TAB, shift);
    ASSERT_EQ(GetFocus(), address());
    EXPECT_EQ(selection(),
              (std::pair<DWORD, DWORD>{0, static_cast<DWORD>(device.address().size())}));
  }
  const std::string tip = tooltipOf(form.handle(), reinterpret_cast<UINT_PTR>(address()));
  EXPECT_EQ(tip, window::addressTooltip);
  for (const char* form : {"HOST", "HOST:PORT", "[IPv6]:PORT", "simulator"})
    EXPECT_NE(tip.find(form), std::string::npos) << form;
}

// The text of row `row`, column `column` of a list view.
std::string cellOf(HWND list, int row, int column) {
  char text[256] = {};
  LVITEMA item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

// A press of Find devices opens the devices window at once and searches beside the window,
// which stays live; a second press meanwhile starts nothing. A double-click on a row puts its
// address in the address box.
TEST(Win32WindowDevices, ListsWhatASearchFindsWithoutHoldingTheWindow) {
  fixtures::WorkDir dir;
  fixtures::HeldSearch held;
  Form1 form(fixtures::tcp(), {}, held.search());
  ShowWindow(form.handle(), SW_SHOWNORMAL);
  pump(form);
  const HWND address = form.control(window::textBox1);
  const HWND find = form.control(window::button2);
  SendMessageW(find, BM_CLICK, 0, 0);
  pump(form);
  const HWND devices = form.devices();
  ASSERT_TRUE(IsWindowVisible(devices));
  EXPECT_EQ(textOf(devices), window::devicesTitle);
  const HWND list = FindWindowExW(devices, nullptr, WC_LISTVIEWW, nullptr);
  const HWND line = FindWindowExW(devices, nullptr, L"Static", nullptr);
  ASSERT_TRUE(list && line);
  EXPECT_EQ(textOf(line), window::searchingText);
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
  for (int i = 0; i < 500 && held.begun() == 0; ++i) Sleep(10);
  ASSERT_EQ(held.begun(), 1);

  // The window takes input while the search runs; a second press starts nothing.
  SetWindowTextA(address, "");
  for (char c : std::string("10.1.2.3")) PostMessageW(address, WM_CHAR, c, 0);
  pump(form);
  EXPECT_EQ(textOf(address), "10.1.2.3");
  SendMessageW(find, BM_CLICK, 0, 0);
  pump(form);
  EXPECT_EQ(held.begun(), 1);

  held.letGo();
  for (int i = 0; i < 500 && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) < 3; ++i) {
    Sleep(10);
    pump(form);
  }
  ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
  const auto& rows = fixtures::foundRows();
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const window::DeviceRow& row = rows[static_cast<std::size_t>(n)];
    int column = 0;
    for (const std::string* text : {&row.address, &row.name, &row.serial, &row.pramo})
      EXPECT_EQ(cellOf(list, n, column++), *text);
  }
  EXPECT_EQ(textOf(line),
            window::searchLine(fixtures::foundDevices(), discovery::defaultDeadlines));
  EXPECT_TRUE(IsWindowEnabled(find));

  RECT second{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
  const LPARAM at = MAKELPARAM((second.left + second.right) / 2, (second.top + second.bottom) / 2);
  PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(list, WM_LBUTTONUP, 0, at);
  PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  PostMessageW(list, WM_LBUTTONUP, 0, at);
  pump(form);
  EXPECT_EQ(textOf(address), "10.9.0.12");
  EXPECT_FALSE(IsWindowVisible(devices));

  // Once it has ended, a press searches again; Use address takes the chosen row.
  SendMessageW(find, BM_CLICK, 0, 0);
  for (int i = 0; i < 500 && (held.begun() < 2 || SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) < 3);
       ++i) {
    Sleep(10);
    pump(form);
  }
  EXPECT_EQ(held.begun(), 2);
  SendMessageW(FindWindowExA(devices, nullptr, "Button", window::useCaption), BM_CLICK, 0, 0);
  pump(form);
  EXPECT_EQ(textOf(address), "10.9.0.11");
}

TEST_F(Win32WindowTest, InputDuringARunIsDropped) {
  device.sim.setDelay(std::chrono::milliseconds(20));
  SetWindowTextA(address(), device.address().c_str());
  SetFocus(address());
  bool posted = false;
  press([&] {
    if (posted) return;  // once, in the first run
    posted = true;
    EXPECT_FALSE(IsWindowEnabled(button()) || IsWindowEnabled(address()));
    const LPARAM centre = MAKELPARAM(scaled(window::button1.rect.width) / 2, 5);
    PostMessageW(button(), WM_LBUTTONDOWN, MK_LBUTTON, centre);
    PostMessageW(button(), WM_LBUTTONUP, 0, centre);
    PostMessageW(address(), WM_KEYDOWN, 'X', 0);
    PostMessageW(address(), WM_CHAR, 'x', 0);
    PostMessageW(address(), WM_KEYDOWN, VK_RETURN, 0);
  });
  EXPECT_TRUE(posted);
  EXPECT_EQ(device.sim.sessions().size(), 1u);
  EXPECT_EQ(textOf(address()), device.address());
  EXPECT_TRUE(IsWindowEnabled(button()) && IsWindowEnabled(address()));
  EXPECT_EQ(GetFocus(), button());  // where the click put it
}

TEST_F(Win32WindowTest, EnterInTheAddressBoxPressesTheButton) {
  SetWindowTextA(address(), device.address().c_str());
  SetFocus(address());
  PostMessageW(address(), WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(address(), WM_KEYUP, VK_RETURN, 0);
  pump(form);
  EXPECT_EQ(textOf(status()), successText);
  EXPECT_EQ(device.sim.sessions().size(), 1u);
}

TEST_F(Win32WindowTest, StatusTextIsReadable) {
  SetWindowTextA(address(), device.address().c_str());
  press();
  ASSERT_FALSE(IsWindowEnabled(status()));
  EXPECT_GE(fixtures::textContrast(drawnBy(status())), 4.5);
}

TEST_F(Win32WindowTest, LayoutFollowsTheMonitorsDpi) {
  for (const int newDpi : {144, 120, dpi}) {
    SCOPED_TRACE(newDpi);
    RECT suggested;
    GetWindowRect(form.handle(), &suggested);
    SendMessageW(form.handle(), WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi),
                 reinterpret_cast<LPARAM>(&suggested));
    const auto at = [newDpi](int pixels) { return window::scaled(pixels, newDpi); };
    RECT client;
    GetClientRect(form.handle(), &client);
    EXPECT_EQ(client, (RECT{0, 0, at(window::clientWidth), at(window::clientHeight)}));
    const window::Rect& r = window::button1.rect;
    EXPECT_EQ(rectIn(button(), form.handle()),
              (RECT{at(r.x), at(r.y), at(r.x + r.width), at(r.y + r.height)}));
    EXPECT_EQ(fontOf(button()).lfHeight, -std::lround(window::button1.font.points * newDpi / 72));
    EXPECT_EQ(fontOf(form.control(window::label1)).lfHeight,
              -std::lround(window::label1.font.points * newDpi / 72));
  }
}

TEST(Win32WindowIcon, ComesFromTheWorkingDirectoryOrIsTheProgramsOwn) {
  fixtures::WorkDir dir;
  EXPECT_NE(SendMessageW(Form1(fixtures::tcp()).handle(), WM_GETICON, ICON_BIG, 0), 0);
  fs::remove("Resources/app1.ico");
  for (WPARAM which : {ICON_BIG, ICON_SMALL})
    EXPECT_NE(SendMessageW(Form1(fixtures::tcp()).handle(), WM_GETICON, which, 0), 0) << which;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                      ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  return RUN_ALL_TESTS();
}
