#include "ui/win32/form1.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/resources.h"

namespace {

constexpr DWORD formStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr wchar_t className[] = L"Form1";
constexpr DWORD reportStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr wchar_t reportClassName[] = L"Form1Report";
// The report window's children; apart from IDOK and IDCANCEL, which the keyboard handling sends.
// The action buttons follow from actionId on, in the order of window::actionButtons.
enum : int { reportTextId = 101, copyId, closeId, tableId, actionId = 200 };
constexpr wchar_t vendorClassName[] = L"Form1Vendor";
enum : int { vendorNameId = 301, catalogId };
constexpr wchar_t devicesClassName[] = L"Form1Devices";
// The devices window's children, likewise.
enum : int { devicesListId = 401, devicesLineId, useId, devicesCloseId };
// Posted to the main window when a search has ended; its LPARAM owns a discovery::Result.
constexpr UINT searchedMessage = WM_APP + 1;

std::wstring wide(std::string_view text, UINT codePage) {
  const int length = static_cast<int>(text.size());
  std::wstring result(MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), length, result.data(),
                      static_cast<int>(result.size()));
  return result;
}

// The system's 8-bit code page form of a text, as a run takes its address.
std::string narrow(std::wstring_view text) {
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::wstring textOf(HWND hwnd) {
  std::wstring text(GetWindowTextLengthW(hwnd) + 1, L'\0');
  text.resize(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size())));
  return text;
}

int indexOf(const window::Control& control) {
  for (std::size_t i = 0; i < std::size(window::controls); ++i)
    if (window::controls[i] == &control) return static_cast<int>(i);
  return -1;
}

// The child window's command identifier: its place in window::controls, from 1.
int idOf(const window::Control& control) {
  return indexOf(control) + 1;
}

// Shows each status text in the status box at once: the run holds the message loop, so the
// text is painted, and put on screen, before the run goes on.
class EditStatus : public StatusBox {
 public:
  explicit EditStatus(HWND box) : box_(box) {}
  void setText(const std::string& text) override {
    SetWindowTextW(box_, wide(text, CP_ACP).c_str());
    UpdateWindow(box_);
    // A look into the queue that takes nothing from it, and finds nothing, as the box is
    // painted. Wine passes what a window painted on to the display only when its thread asks
    // for messages and has none; and Windows takes a thread that has not asked for 5 s as hung
    // and shows a ghost of its window in place of it.
    MSG none;
    PeekMessageW(&none, box_, WM_PAINT, WM_PAINT, PM_NOREMOVE);
  }

 private:
  HWND box_;
};

COLORREF colourOf(window::Cue cue) {
  const auto rgb = [](unsigned c) { return RGB(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF); };
  switch (cue) {
    case window::Cue::failure:
      return rgb(window::failureColour);
    case window::Cue::warning:
      return rgb(window::warningColour);
    case window::Cue::normal:
      break;
  }
  return GetSysColor(COLOR_WINDOWTEXT);
}

// Paints the disabled status box: its text from the start, in the colour of the window::Cue that
// `cue` points to, which is readable where the edit control's own grey is not.
LRESULT CALLBACK statusProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                            DWORD_PTR cue) {
  if (message != WM_PAINT) return DefSubclassProc(hwnd, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  RECT area;
  GetClientRect(hwnd, &area);
  FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
  const HGDIOBJ oldFont =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
  SetTextColor(dc, colourOf(*reinterpret_cast<const window::Cue*>(cue)));
  SetBkMode(dc, TRANSPARENT);
  area.left += LOWORD(SendMessageW(hwnd, EM_GETMARGINS, 0, 0)) + 1;
  const std::wstring text = textOf(hwnd);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &paint);
  return 0;
}

HFONT makeFont(const window::Font& font, int dpi) {
  if (!font.family) {  // the system's message font, as dialogs use it
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }
  LOGFONTW log{};
  log.lfHeight = -static_cast<LONG>(std::lround(font.points * dpi / 72));
  log.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
  log.lfCharSet = ANSI_CHARSET;  // character set 0
  lstrcpynW(log.lfFaceName, wide(font.family, CP_UTF8).c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&log);
}

// The icon file in Resources, else the program's own icon.
HICON loadIcon(int size) {
  const std::wstring file = findResource(window::iconFile, resourceFolders()).wstring();
  if (const HANDLE icon =
          LoadImageW(nullptr, file.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE))
    return static_cast<HICON>(icon);
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, 0));
}

void registerClass(const wchar_t* className) {
  WNDCLASSEXW windowClass{};
  if (GetClassInfoExW(GetModuleHandleW(nullptr), className, &windowClass)) return;
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;  // until the window knows its object
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = className;
  RegisterClassExW(&windowClass);
}

// The fixed-pitch face of the system at the size of its message font, for tables.
HFONT makeFixedFont(int dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
  LOGFONTW log{};
  log.lfHeight = metrics.lfMessageFont.lfHeight;
  log.lfWeight = FW_NORMAL;
  log.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  lstrcpynW(log.lfFaceName, L"Consolas", LF_FACESIZE);  // else the font mapper's fixed one
  return CreateFontIndirectW(&log);
}

// Gives `hwnd` a client area of `width` by `height` pixels at designDpi scaled to `dpi`, puts it
// `offset` such pixels below and right of its owner's corner, and shows it active.
void showOver(HWND hwnd, HWND owner, int width, int height, int dpi, int offset = 24) {
  const auto scaled = [dpi](int pixels) { return window::scaled(pixels, dpi); };
  RECT frame{0, 0, scaled(width), scaled(height)};
  AdjustWindowRectExForDpi(&frame, reportStyle, FALSE, 0, dpi);
  RECT over;
  GetWindowRect(owner, &over);
  SetWindowPos(hwnd, HWND_TOP, over.left + scaled(offset), over.top + scaled(offset),
               frame.right - frame.left, frame.bottom - frame.top, 0);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
}

// How the dialog of window::vendorTitle ended.
struct VendorDialog {
  bool done = false, accepted = false;
};

LRESULT CALLBACK vendorProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* dialog = reinterpret_cast<VendorDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (dialog && message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    dialog->done = true;
    dialog->accepted = LOWORD(wParam) == IDOK;
    return 0;
  }
  if (dialog && message == WM_CLOSE) {
    dialog->done = true;
    return 0;
  }
  if (message == DM_GETDEFID) return MAKELRESULT(IDOK, DC_HASDEFID);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Asks for the vendor name and the catalog number in the dialog of window::vendorTitle, modal
// over `owner`, its boxes filled with `texts`; true and the texts given after OK.
bool askVendor(HWND owner, int dpi, HFONT font, std::pair<std::string, std::string>& texts) {
  registerClass(vendorClassName);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const auto scaled = [dpi](int pixels) { return window::scaled(pixels, dpi); };
  const HWND hwnd = CreateWindowExW(0, vendorClassName, wide(window::vendorTitle, CP_UTF8).c_str(),
                                    reportStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, owner, nullptr, instance, nullptr);
  if (!hwnd) return false;
  VendorDialog dialog;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dialog));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&vendorProc));
  const struct {
    const wchar_t* kind;
    std::wstring text;
    const window::Rect& rect;
    DWORD style;
    int id;
  } children[] = {
      {L"STATIC", wide(window::vendorNameCaption, CP_UTF8), window::vendorNameLabel, SS_LEFT, -1},
      {L"EDIT", wide(texts.first, CP_ACP), window::vendorNameBox, WS_TABSTOP | ES_AUTOHSCROLL,
       vendorNameId},
      {L"STATIC", wide(window::catalogCaption, CP_UTF8), window::catalogLabel, SS_LEFT, -1},
      {L"EDIT", wide(texts.second, CP_ACP), window::catalogBox, WS_TABSTOP | ES_AUTOHSCROLL,
       catalogId},
      {L"BUTTON", wide(window::okCaption, CP_UTF8), window::okButton, WS_TABSTOP | BS_DEFPUSHBUTTON,
       IDOK},
      {L"BUTTON", wide(window::cancelCaption, CP_UTF8), window::cancelButton,
       WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL},
  };
  for (const auto& child : children) {
    const HWND made = CreateWindowExW(
        child.kind[0] == L'E' ? WS_EX_CLIENTEDGE : 0, child.kind, child.text.c_str(),
        WS_CHILD | WS_VISIBLE | child.style, scaled(child.rect.x), scaled(child.rect.y),
        scaled(child.rect.width), scaled(child.rect.height), hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(child.id)), instance, nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (child.kind[0] == L'E') SendMessageW(made, EM_SETLIMITTEXT, window::maxVendorText, 0);
  }
  EnableWindow(owner, FALSE);
  showOver(hwnd, owner, window::vendorWidth, window::vendorHeight, dpi, 48);
  const HWND name = GetDlgItem(hwnd, vendorNameId);
  SetFocus(name);
  SendMessageW(name, EM_SETSEL, 0, -1);
  MSG message;
  while (!dialog.done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {  // the program ends: its loop is to see the quit too
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got < 0) break;
    if (IsDialogMessageW(hwnd, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (dialog.accepted)
    texts = {narrow(textOf(GetDlgItem(hwnd, vendorNameId))),
             narrow(textOf(GetDlgItem(hwnd, catalogId)))};
  EnableWindow(owner, TRUE);  // before the dialog goes, so that the owner takes the activation
  DestroyWindow(hwnd);
  return dialog.accepted;
}

// One child of an owned window, made at no size: its show() lays it out.
struct Child {
  const wchar_t* kind;
  const char* text;  // UTF-8
  DWORD style;       // besides WS_CHILD | WS_VISIBLE
  int id;
  DWORD exStyle = 0;
};

// A hidden window of `windowClass`, owned by `owner`, with `children`; throws, naming `what`,
// where Windows could not make it or a child.
HWND makeOwned(const wchar_t* windowClass, const char* title, HWND owner,
               const std::vector<Child>& children, const std::string& what) {
  registerClass(windowClass);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const HWND made = CreateWindowExW(0, windowClass, wide(title, CP_UTF8).c_str(), reportStyle,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    owner, nullptr, instance, nullptr);
  if (!made) throw std::runtime_error("Windows could not create " + what);
  for (const auto& child : children) {
    if (!CreateWindowExW(child.exStyle, child.kind, wide(child.text, CP_UTF8).c_str(),
                         WS_CHILD | WS_VISIBLE | child.style, 0, 0, 0, 0, made,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(child.id)), instance,
                         nullptr)) {
      DestroyWindow(made);
      throw std::runtime_error("Windows could not create " + what + "'s controls");
    }
  }
  return made;
}

// Gives each child of `hwnd` that `places` names by its id `font` and its rectangle, in pixels
// at designDpi scaled to `dpi`.
void placeChildren(HWND hwnd, const std::vector<std::pair<int, window::Rect>>& places, HFONT font,
                   int dpi) {
  for (const auto& [id, r] : places) {
    const HWND child = GetDlgItem(hwnd, id);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowPos(child, nullptr, window::scaled(r.x, dpi), window::scaled(r.y, dpi),
                 window::scaled(r.width, dpi), window::scaled(r.height, dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Gives `message` to the keyboard handling of the owned window `hwnd` when it is visible and the
// message is meant for it; true when it took it.
bool dialogMessage(HWND hwnd, MSG& message) {
  if (!IsWindowVisible(hwnd) || (message.hwnd != hwnd && !IsChild(hwnd, message.hwnd)))
    return false;
  return IsDialogMessageW(hwnd, &message);
}

}  // namespace

ReportWindow::ReportWindow(HWND owner) : owner_(owner) {
  std::vector<Child> children = {
      {L"EDIT", "", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
       reportTextId, WS_EX_CLIENTEDGE},
      {L"EDIT", "",
       WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
           ES_AUTOHSCROLL,
       tableId, WS_EX_CLIENTEDGE},
  };
  for (std::size_t i = 0; i < std::size(window::actionButtons); ++i)
    children.push_back({L"BUTTON", window::actionButtons[i].caption, WS_TABSTOP | BS_PUSHBUTTON,
                        actionId + static_cast<int>(i)});
  children.push_back({L"BUTTON", window::copyCaption, WS_TABSTOP | BS_DEFPUSHBUTTON, copyId});
  children.push_back({L"BUTTON", window::closeCaption, WS_TABSTOP | BS_PUSHBUTTON, closeId});
  window_ = makeOwned(reportClassName, window::reportTitle, owner, children, "the report window");
  text_ = GetDlgItem(window_, reportTextId);
  table_ = GetDlgItem(window_, tableId);
  ShowWindow(table_, SW_HIDE);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ReportWindow::proc));
}

ReportWindow::~ReportWindow() {
  if (IsWindow(window_)) DestroyWindow(window_);  // else its owner's end ended it
  DeleteObject(font_);
  DeleteObject(fixedFont_);
}

void ReportWindow::setReport(const std::string& report) {
  report_ = report;
  showView(window::View{report});
  refresh();
}

void ReportWindow::showView(const window::View& view) {
  shown_.clear();
  for (const wchar_t ch : wide(view.text, CP_ACP)) {
    if (ch == L'\n') shown_ += L'\r';
    shown_ += ch;
  }
  const HWND into = view.table ? table_ : text_;
  SetWindowTextW(text_, view.table ? L"" : shown_.c_str());
  SetWindowTextW(table_, view.table ? shown_.c_str() : L"");
  ShowWindow(view.table ? text_ : table_, SW_HIDE);
  ShowWindow(into, SW_SHOW);
}

void ReportWindow::refresh() {
  for (std::size_t i = 0; i < std::size(window::actionButtons); ++i)
    EnableWindow(GetDlgItem(window_, actionId + static_cast<int>(i)),
                 window::available(window::actionButtons[i].action));
}

void ReportWindow::run(window::Action action) {
  const window::Desktop desktop{
      [this](const std::filesystem::path& folder) {
        // Above 32 is success.
        return reinterpret_cast<INT_PTR>(ShellExecuteW(window_, L"open", folder.c_str(), nullptr,
                                                       nullptr, SW_SHOWNORMAL)) > 32;
      },
      [this](std::pair<std::string, std::string>& texts) {
        const bool given = askVendor(window_, dpi_, font_, texts);
        SetForegroundWindow(window_);
        return given;
      }};
  if (const std::optional<window::View> view = window::act(action, report_, desktop))
    showView(*view);
  refresh();
}

void ReportWindow::show(int dpi) {
  dpi_ = dpi;
  DeleteObject(font_);
  font_ = makeFont(window::defaultFont, dpi);
  DeleteObject(fixedFont_);
  fixedFont_ = makeFixedFont(dpi);
  std::vector<std::pair<int, window::Rect>> children = {
      {reportTextId, window::reportText},
      {copyId, window::copyButton},
      {closeId, window::closeButton},
  };
  for (std::size_t i = 0; i < std::size(window::actionButtons); ++i)
    children.emplace_back(actionId + static_cast<int>(i),
                          window::actionRect(window::actionButtons[i].slot));
  placeChildren(window_, children, font_, dpi);
  placeChildren(window_, {{tableId, window::reportText}}, fixedFont_, dpi);
  refresh();
  showOver(window_, owner_, window::reportWidth, window::reportHeight, dpi);
  SetFocus(IsWindowVisible(table_) ? table_ : text_);
}

bool ReportWindow::preTranslate(MSG& message) {
  return dialogMessage(window_, message);
}

void ReportWindow::copy() const {
  if (!OpenClipboard(window_)) return;
  EmptyClipboard();
  const std::size_t bytes = (shown_.size() + 1) * sizeof(wchar_t);
  if (const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    std::memcpy(GlobalLock(memory), shown_.c_str(), bytes);
    GlobalUnlock(memory);
    if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  }
  CloseClipboard();
}

LRESULT CALLBACK ReportWindow::proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return reinterpret_cast<ReportWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))
      ->handle(message, wParam, lParam);
}

LRESULT ReportWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:  // Enter where no button has the focus: the default one
        case copyId:
          copy();
          return 0;
        case closeId:
        case IDCANCEL:  // Esc
          ShowWindow(window_, SW_HIDE);
          return 0;
      }
      if (const int action = LOWORD(wParam) - actionId;
          action >= 0 && action < static_cast<int>(std::size(window::actionButtons)) &&
          HIWORD(wParam) == BN_CLICKED)
        run(window::actionButtons[action].action);
      return 0;
    case DM_GETDEFID:
      return MAKELRESULT(copyId, DC_HASDEFID);
    case WM_CLOSE:  // hidden, not ended: the next report shows in it again
      ShowWindow(window_, SW_HIDE);
      return 0;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

DevicesWindow::DevicesWindow(HWND owner, std::function<void(const std::wstring&)> chosen)
    : owner_(owner), chosen_(std::move(chosen)) {
  window_ =
      makeOwned(devicesClassName, window::devicesTitle, owner,
                {
                    {WC_LISTVIEWW, "", WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                     devicesListId, WS_EX_CLIENTEDGE},
                    {L"STATIC", "", SS_LEFT | SS_NOPREFIX, devicesLineId},
                    {L"BUTTON", window::useCaption, WS_TABSTOP | BS_DEFPUSHBUTTON, useId},
                    {L"BUTTON", window::closeCaption, WS_TABSTOP | BS_PUSHBUTTON, devicesCloseId},
                },
                "the devices window");
  list_ = GetDlgItem(window_, devicesListId);
  SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (int n = 0; n < static_cast<int>(std::size(window::deviceColumns)); ++n) {
    std::wstring title = wide(window::deviceColumns[n].title, CP_UTF8);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = title.data();
    column.cx = window::deviceColumns[n].width;
    SendMessageW(list_, LVM_INSERTCOLUMNW, n, reinterpret_cast<LPARAM>(&column));
  }
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DevicesWindow::proc));
}

DevicesWindow::~DevicesWindow() {
  if (IsWindow(window_)) DestroyWindow(window_);  // else its owner's end ended it
  DeleteObject(font_);
}

void DevicesWindow::searching() {
  SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
  addresses_.clear();
  SetDlgItemTextW(window_, devicesLineId, wide(window::searchingText, CP_UTF8).c_str());
  EnableWindow(GetDlgItem(window_, useId), FALSE);
}

void DevicesWindow::found(const discovery::Result& result) {
  SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
  addresses_.clear();
  for (const window::DeviceRow& row : window::deviceRows(result)) {
    const int at = static_cast<int>(addresses_.size());
    int column = 0;
    for (const std::string* text : {&row.address, &row.name, &row.serial, &row.pramo}) {
      std::wstring shown = wide(*text, CP_UTF8);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = at;
      item.iSubItem = column;
      item.pszText = shown.data();
      if (column++ == 0)
        SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      else
        SendMessageW(list_, LVM_SETITEMTEXTW, at, reinterpret_cast<LPARAM>(&item));
    }
    addresses_.push_back(row.address);
  }
  if (!addresses_.empty()) {
    LVITEMW first{};
    first.stateMask = first.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
  }
  SetDlgItemTextW(window_, devicesLineId,
                  wide(window::searchLine(result, discovery::defaultDeadlines), CP_UTF8).c_str());
  EnableWindow(GetDlgItem(window_, useId), !addresses_.empty());
}

void DevicesWindow::show(int dpi) {
  const auto scaled = [dpi](int pixels) { return window::scaled(pixels, dpi); };
  DeleteObject(font_);
  font_ = makeFont(window::defaultFont, dpi);
  placeChildren(window_,
                {
                    {devicesListId, window::devicesList},
                    {devicesLineId, window::devicesLine},
                    {useId, window::useButton},
                    {devicesCloseId, window::devicesCloseButton},
                },
                font_, dpi);
  for (int n = 0; n < static_cast<int>(std::size(window::deviceColumns)); ++n)
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, n, scaled(window::deviceColumns[n].width));
  showOver(window_, owner_, window::devicesWidth, window::devicesHeight, dpi);
  SetFocus(list_);
}

bool DevicesWindow::preTranslate(MSG& message) {
  return dialogMessage(window_, message);
}

void DevicesWindow::use() {
  const int row = static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
  if (row < 0 || row >= static_cast<int>(addresses_.size())) return;
  ShowWindow(window_, SW_HIDE);
  chosen_(wide(addresses_[static_cast<std::size_t>(row)], CP_UTF8));
}

LRESULT CALLBACK DevicesWindow::proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return reinterpret_cast<DevicesWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))
      ->handle(message, wParam, lParam);
}

LRESULT DevicesWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case useId:
          use();
          return 0;
        case devicesCloseId:
        case IDCANCEL:
          ShowWindow(window_, SW_HIDE);
          return 0;
      }
      break;
    case WM_NOTIFY: {
      const auto* notice = reinterpret_cast<const NMHDR*>(lParam);
      if (notice->idFrom == devicesListId && notice->code == NM_DBLCLK) use();
      return 0;
    }
    case DM_GETDEFID:
      return MAKELRESULT(useId, DC_HASDEFID);
    case WM_CLOSE:  // hidden, not ended: the next search shows in it again
      ShowWindow(window_, SW_HIDE);
      return 0;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

Form1::Form1(Connector connector, IdentityReader identityReader, window::Search search)
    : connector_(std::move(connector)),
      identityReader_(std::move(identityReader)),
      search_(std::move(search)) {
  registerClass(className);
  form_ = CreateWindowExW(0, className, wide(window::title, CP_UTF8).c_str(), formStyle,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!form_) throw std::runtime_error("Windows could not create the main window");
  SetWindowLongPtrW(form_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(form_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Form1::proc));
  try {
    InitializeComponent();
  } catch (...) {
    release();
    throw;
  }
}

Form1::~Form1() {
  release();
}

void Form1::release() {
  // The search ends first: it posts to the window.
  if (searching_.joinable()) searching_.join();
  MSG left;
  while (PeekMessageW(&left, form_, searchedMessage, searchedMessage, PM_REMOVE))
    delete reinterpret_cast<discovery::Result*>(left.lParam);
  DestroyWindow(form_);  // and its children, the tooltip with them
  for (HFONT font : fonts_) DeleteObject(font);
  for (HICON icon : icons_) DestroyIcon(icon);
}

void Form1::InitializeComponent() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Created in tab order, which is the order of the windows among themselves.
  for (std::size_t i = 0; i < std::size(window::controls); ++i) {
    const window::Control& c = *window::controls[i];
    const wchar_t* kind = L"EDIT";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    switch (c.kind) {
      case window::Kind::textBox:
        style |= ES_AUTOHSCROLL | (c.enabled ? WS_TABSTOP : WS_DISABLED);
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case window::Kind::label:
        kind = L"STATIC";
        style |= SS_LEFT;
        break;
      case window::Kind::button:
        kind = L"BUTTON";
        // Enter in the address box presses the generate button.
        style |= WS_TABSTOP | (&c == &window::button1 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        break;
    }
    controls_[i] =
        CreateWindowExW(exStyle, kind, wide(c.text, CP_UTF8).c_str(), style, 0, 0, 0, 0, form_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(i + 1)), instance, nullptr);
    if (!controls_[i]) throw std::runtime_error("Windows could not create the window's controls");
  }
  SetWindowSubclass(control(window::textBox2), statusProc, 0,
                    reinterpret_cast<DWORD_PTR>(&statusCue_));

  // The status box is disabled, so its tooltip belongs to the window, over the box's place.
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form_,
                             nullptr, instance, nullptr);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = form_;
  tool.lpszText = const_cast<wchar_t*>(L"");
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  std::wstring addressTip = wide(window::addressTooltip, CP_UTF8);
  tool.uFlags = TTF_SUBCLASS | TTF_IDISHWND;
  tool.uId = reinterpret_cast<UINT_PTR>(control(window::textBox1));
  tool.lpszText = addressTip.data();
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));

  report_ = std::make_unique<ReportWindow>(form_);
  devices_ = std::make_unique<DevicesWindow>(form_, [this](const std::wstring& address) {
    SetWindowTextW(control(window::textBox1), address.c_str());
    SetForegroundWindow(form_);
    SetFocus(control(window::textBox1));
  });

  layout(static_cast<int>(GetDpiForWindow(form_)));
  for (int i = 0; i < 2; ++i) {
    const int dpi = static_cast<int>(GetDpiForWindow(form_));
    icons_[i] = loadIcon(GetSystemMetricsForDpi(i == 0 ? SM_CXICON : SM_CXSMICON, dpi));
    if (icons_[i])
      SendMessageW(form_, WM_SETICON, i == 0 ? ICON_BIG : ICON_SMALL,
                   reinterpret_cast<LPARAM>(icons_[i]));
  }
}

HWND Form1::control(const window::Control& control) const {
  return controls_[indexOf(control)];
}

void Form1::layout(int dpi) {
  const auto scaled = [dpi](int pixels) { return window::scaled(pixels, dpi); };
  const SIZE client{scaled(window::clientWidth), scaled(window::clientHeight)};
  RECT frame{0, 0, client.cx, client.cy};
  AdjustWindowRectExForDpi(&frame, formStyle, FALSE, 0, dpi);
  SIZE size{frame.right - frame.left, frame.bottom - frame.top};
  // A second pass where the frame came out another size, as the caption's height may differ
  // from the system's estimate.
  for (int pass = 0; pass < 2; ++pass) {
    SetWindowPos(form_, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT got;
    GetClientRect(form_, &got);
    if (got.right == client.cx && got.bottom == client.cy) break;
    size.cx += client.cx - got.right;
    size.cy += client.cy - got.bottom;
  }

  for (std::size_t i = 0; i < std::size(window::controls); ++i) {
    const window::Control& c = *window::controls[i];
    const HFONT font = makeFont(c.font, dpi);
    SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    DeleteObject(fonts_[i]);
    fonts_[i] = font;
    SIZE size{scaled(c.rect.width), scaled(c.rect.height)};
    if (c.autoSize) {
      const std::wstring text = textOf(controls_[i]);
      HDC dc = GetDC(controls_[i]);
      const HGDIOBJ old = SelectObject(dc, font);
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
      SelectObject(dc, old);
      ReleaseDC(controls_[i], dc);
    }
    SetWindowPos(controls_[i], nullptr, scaled(c.rect.x), scaled(c.rect.y), size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = form_;
  const window::Rect& r = window::textBox2.rect;
  tool.rect = {scaled(r.x), scaled(r.y), scaled(r.x + r.width), scaled(r.y + r.height)};
  SendMessageW(tooltip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, scaled(2 * window::clientWidth));
  InvalidateRect(form_, nullptr, TRUE);
}

bool Form1::preTranslate(MSG& message) {
  if (report_->preTranslate(message) || devices_->preTranslate(message)) return true;
  const bool ours = message.hwnd == form_ || IsChild(form_, message.hwnd);
  if (ours && message.message == WM_KEYDOWN &&
      message.wParam == static_cast<WPARAM>(window::reportKey) && GetKeyState(VK_CONTROL) < 0) {
    showReport();
    return true;
  }
  return IsDialogMessageW(form_, &message);
}

void Form1::showReport() {
  if (reported_) report_->show(static_cast<int>(GetDpiForWindow(form_)));
}

void Form1::button2_Click() {
  devices_->show(static_cast<int>(GetDpiForWindow(form_)));
  if (searching_.joinable()) return;
  EnableWindow(control(window::button2), FALSE);
  devices_->searching();
  searching_ = std::thread([this] {
    auto result = std::make_unique<discovery::Result>(window::find(search_));
    if (PostMessageW(form_, searchedMessage, 0, reinterpret_cast<LPARAM>(result.get())))
      result.release();  // the window's now
  });
}

void Form1::rethrowFailure() const {
  if (failure_) std::rethrow_exception(failure_);
}

void Form1::button1_Click() {
  const HWND address = control(window::textBox1);
  const HWND button = control(window::button1);
  const HWND focus = GetFocus();
  EnableWindow(address, FALSE);
  EnableWindow(button, FALSE);
  const HWND statusBox = control(window::textBox2);
  statusCue_ = window::Cue::normal;
  EditStatus status(statusBox);
  const window::Press press =
      window::press(narrow(textOf(address)), status, connector_, identityReader_);
  statusCue_ = press.cue;
  InvalidateRect(statusBox, nullptr, TRUE);
  report_->setReport(press.report);
  reported_ = true;
  std::wstring tip = wide(window::statusTooltip(press.report), CP_ACP);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = form_;
  tool.lpszText = tip.data();
  SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  // Input given during the run waits in the queue; it is dropped before the controls take
  // input again.
  MSG dropped;
  for (const auto& [first, last] : {std::pair<UINT, UINT>{WM_KEYFIRST, WM_KEYLAST},
                                    {WM_MOUSEFIRST, WM_MOUSELAST},
                                    {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}})
    while (PeekMessageW(&dropped, nullptr, first, last, PM_REMOVE)) {
    }
  EnableWindow(address, TRUE);
  EnableWindow(button, TRUE);
  SetFocus(focus ? focus : address);
  if (press.layoutChanged) showReport();
}

LRESULT CALLBACK Form1::proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<Form1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // An exception must not unwind through the system's frames: it closes the window and leaves
  // the message loop, which rethrows it.
  try {
    return form->handle(message, wParam, lParam);
  } catch (...) {
    form->failure_ = std::current_exception();
    DestroyWindow(hwnd);
    return 0;
  }
}

LRESULT Form1::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (id == idOf(window::button1) && code == BN_CLICKED) button1_Click();
      if (id == idOf(window::button2) && code == BN_CLICKED) button2_Click();
      return 0;
    }
    case searchedMessage: {
      const std::unique_ptr<discovery::Result> result(reinterpret_cast<discovery::Result*>(lParam));
      searching_.join();
      devices_->found(*result);
      EnableWindow(control(window::button2), TRUE);
      return 0;
    }
    case DM_GETDEFID:
      return MAKELRESULT(idOf(window::button1), DC_HASDEFID);
    case WM_LBUTTONUP: {  // a click on the disabled status box comes to the window
      const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      RECT box;
      GetWindowRect(control(window::textBox2), &box);
      MapWindowPoints(HWND_DESKTOP, form_, reinterpret_cast<POINT*>(&box), 2);
      if (PtInRect(&box, at)) showReport();
      return 0;
    }
    case WM_ACTIVATE:  // the focus leaves with the window and comes back with it
      if (LOWORD(wParam) == WA_INACTIVE) {
        if (IsChild(form_, GetFocus())) focus_ = GetFocus();
      } else if (focus_) {
        SetFocus(focus_);
      } else {  // the first time: the address box, all its text selected, as Tab leaves it
        SetFocus(control(window::textBox1));
        SendMessageW(control(window::textBox1), EM_SETSEL, 0, -1);
      }
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(form_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      layout(HIWORD(wParam));
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(form_, message, wParam, lParam);
}
