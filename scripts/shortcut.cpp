// Prints the program and the working folder of a Windows shortcut (.lnk), one a line, as the
// shell reads them; scripts/windows.sh starts the installed programs as the Start-menu entry
// would. Build: x86_64-w64-mingw32-g++-posix -municode -static scripts/shortcut.cpp -lole32
// -luuid; run under wine.
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: shortcut FILE.lnk\n", stderr);
    return 2;
  }
  CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  wchar_t program[MAX_PATH] = L"";
  wchar_t folder[MAX_PATH] = L"";
  const bool read =
      SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(argv[1], STGM_READ)) &&
      SUCCEEDED(link->GetPath(program, MAX_PATH, nullptr, 0)) &&
      SUCCEEDED(link->GetWorkingDirectory(folder, MAX_PATH));
  if (file) file->Release();
  if (link) link->Release();
  if (!read) {
    std::fwprintf(stderr, L"cannot read the shortcut %ls\n", argv[1]);
    return 1;
  }
  std::wprintf(L"%ls\n%ls\n", program, folder);
  return 0;
}
