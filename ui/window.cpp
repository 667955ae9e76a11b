#include "ui/window.h"

#include "generator/summary.h"

namespace window {

namespace {

// Forwards each status text and keeps the last one for the report.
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

std::string report(RunResult result, const std::string& statusText, const EDSCreator& creator) {
  const RunReport run = runReport(result, creator);
  std::string text = statusText;
  for (const std::string* line : {&run.reason, &run.file, &run.change})
    if (!line->empty()) text += "\n" + *line;
  for (const std::string& warning : run.warnings) text += "\n" + warning;
  return text;
}

Press press(const std::string& ip, StatusBox& status, const Connector& connector) {
  LastText box(status);
  EDSCreator creator(connector);
  const RunResult result = creator.create_eds(ip.c_str(), box);
  const Cue cue = result != RunResult::success ? Cue::failure
                  : creator.warnings.empty()   ? Cue::normal
                                               : Cue::warning;
  return {result, cue, report(result, box.last, creator)};
}

std::string statusTooltip(const std::string& report) {
  return report + "\n(Click here or press Ctrl+" + std::string(1, reportKey) +
         " for this report in a window, to select and copy.)";
}

}  // namespace window
