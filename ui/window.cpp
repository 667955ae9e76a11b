#include "ui/window.h"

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
  for (const std::string& warning : creator.warnings) text += "\n" + warning;
  return text;
}

Press press(const std::string& ip, StatusBox& status, const Connector& connector) {
  LastText box(status);
  EDSCreator creator(connector);
  const RunResult result = creator.create_eds(ip.c_str(), box);
  return {result, tooltip(result, box.last, creator)};
}

}  // namespace window
