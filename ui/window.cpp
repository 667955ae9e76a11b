#include "ui/window.h"

#include <filesystem>
#include <system_error>

#include "generator/summary.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace window {

namespace {

// Forwards each status text and keeps the last one for the tooltip.
class LastText : public StatusBox {
 public:
  explicit LastText(StatusBox& box) : box_(box) {}
  void setText(const std::string& text) override {
    last = text;
    box_.setText(text);
  }
  std::string last;

 private:
  StatusBox& box_;
};

}  // namespace

int scaled(int pixels, int dpi) {
  return (pixels * dpi + designDpi / 2) / designDpi;
}

#ifdef _WIN32
std::string to8Bit(std::u16string_view text) {
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}
#else
std::string to8Bit(std::u16string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;  // a lone surrogate
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | c >> 6);
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | c >> 12);
      bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | c >> 18);
      bytes += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return bytes;
}
#endif

std::string tooltip(RunResult result, const std::string& statusText, const EDSCreator& creator) {
  std::string text = statusText;
  if (result == RunResult::connectionFailed) text += "\n" + creator.device.lastError();
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(eds_paths::edsFile, error);
  if (result == RunResult::success && !error) {
    std::filesystem::path file = std::filesystem::absolute(eds_paths::edsFile, error);
    if (error) file = eds_paths::edsFile;
    text += "\n" + fileSummary(file, bytes, creator.inSize, creator.outSize);
  } else if (!std::filesystem::exists(eds_paths::edsFile, error)) {
    text += "\n" + noFileSummary(eds_paths::edsFile);
  }
  for (const std::string& warning : creator.warnings) text += "\n" + warning;
  return text;
}

Press press(std::u16string_view address, StatusBox& status) {
  const std::string ip = to8Bit(address);
  LastText box(status);
  EDSCreator creator;
  const RunResult result = creator.create_eds(ip.c_str(), box);
  const Cue cue = result != RunResult::success ? Cue::failure
                  : creator.warnings.empty()   ? Cue::normal
                                               : Cue::warning;
  return {result, cue, tooltip(result, box.last, creator)};
}

}  // namespace window
