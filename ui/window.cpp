#include "ui/window.h"

#include <filesystem>
#include <system_error>

#include "generator/summary.h"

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

Press press(const std::string& ip, StatusBox& status, const Connector& connector) {
  LastText box(status);
  EDSCreator creator(connector);
  const RunResult result = creator.create_eds(ip.c_str(), box);
  const Cue cue = result != RunResult::success ? Cue::failure
                  : creator.warnings.empty()   ? Cue::normal
                                               : Cue::warning;
  return {result, cue, tooltip(result, box.last, creator)};
}

}  // namespace window
