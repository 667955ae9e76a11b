#include "ui/window.h"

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
  const RunReport report = runReport(result, creator);
  std::string text = statusText;
  for (const std::string* line : {&report.reason, &report.file, &report.change})
    if (!line->empty()) text += "\n" + *line;
  for (const std::string& warning : report.warnings) text += "\n" + warning;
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
