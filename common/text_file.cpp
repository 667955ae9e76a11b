#include "common/text_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace text_file {

namespace fs = std::filesystem;

namespace {

std::string notRegular(fs::file_type type) {
  const char* kind = nullptr;
  if (type == fs::file_type::directory) kind = "a folder";
  if (type == fs::file_type::fifo) kind = "a FIFO";
  if (type == fs::file_type::socket) kind = "a socket";
  if (type == fs::file_type::block || type == fs::file_type::character) kind = "a device";
  return kind ? std::string("is ") + kind + ", not a regular file" : "is not a regular file";
}

std::string cannotRead(int error) {
  return "cannot be read (" + std::generic_category().message(error) + ")";
}

}  // namespace

std::string tooLargeFault() {
  return "is too large: more than " + std::to_string(maxSize >> 20) + " MiB";
}

Result<std::string> read(const fs::path& path) {
  Result<std::string> file;
  std::string& text = file.value;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return failed<std::string>(cannotRead(error.value()));
  if (status.type() != fs::file_type::regular)
    return failed<std::string>(notRegular(status.type()));
  char chunk[1 << 16];
#ifdef _WIN32
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return failed<std::string>(cannotRead(error.value()));
  if (size > maxSize) return failed<std::string>(tooLargeFault());  // without reading a byte of it
  // Read in chunks up to one byte past the bound, as the file may grow meanwhile.
  text.reserve(static_cast<std::size_t>(size) + 1);
  // Sharing delete, so that the file may be renamed over or removed while it is read; not
  // inherited, so that no process started meanwhile, by any thread, keeps it open (a handle of
  // the C library's, as std::ifstream opens, would be).
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed<std::string>(cannotRead(EACCES));
  DWORD got = 0;
  BOOL ok = TRUE;
  while (text.size() <= maxSize && (ok = ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) &&
         got > 0)
    text.append(chunk, got);
  CloseHandle(handle);
  if (!ok) return failed<std::string>(cannotRead(EIO));
#else
  // Opened without waiting, should a FIFO or a device have taken the name after the test.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed<std::string>(cannotRead(errno));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return failed<std::string>(notRegular(fs::file_type::unknown));
  }
  // The size of the file opened, without reading a byte of it.
  if (static_cast<std::uintmax_t>(opened.st_size) > maxSize) {
    ::close(fd);
    return failed<std::string>(tooLargeFault());
  }
  // Read in chunks up to one byte past the bound, as the file may grow meanwhile.
  text.reserve(static_cast<std::size_t>(opened.st_size) + 1);
  ssize_t got = 0;
  while (text.size() <= maxSize && (got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got > 0)
      text.append(chunk, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  }
  const int readError = got < 0 ? errno : 0;
  ::close(fd);
  if (readError != 0) return failed<std::string>(cannotRead(readError));
#endif
  if (text.size() > maxSize) return failed<std::string>(tooLargeFault());
  return file;
}

int firstLoneCr(std::string_view text) {
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1))
    if (cr + 1 == text.size() || text[cr + 1] != '\n')
      return 1 + static_cast<int>(std::count(text.begin(), text.begin() + cr, '\n'));
  return 0;
}

std::string loneCrFault(int line) {
  return "has lone CR line ends (the first ends line " + std::to_string(line) +
         "); use CR LF or LF";
}

std::string plainTextFault(std::string_view text) {
  if (text.substr(0, byteOrderMark.size()) == byteOrderMark) return byteOrderMarkFault;
  if (const int line = firstLoneCr(text)) return loneCrFault(line);
  return "";
}

}  // namespace text_file
