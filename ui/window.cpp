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

std::string tooltip(const RunResult& result, const std::string& statusText) {
  const RunReport report = runReport(result);
  std::string text = statusText;
  for (const std::string* line : {&report.reason, &report.file})
    if (!line->empty()) text += "\n" + *line;
  for (const std::string& warning : report.warnings) text += "\n" + warning;
  return text;
}

Press press(const std::string& ip, StatusBox& status, const Connector& connector,
            const IdentityReader& identityReader) {
  LastText box(status);
  EDSCreator creator(connector);
  creator.identityReader = identityReader;
  const RunResult result = creator.create_eds(ip.c_str(), box);
  const Cue cue = result.outcome != Outcome::success ? Cue::failure
                  : result.warnings.empty()          ? Cue::normal
                                                     : Cue::warning;
  return {result.outcome, cue, tooltip(result, box.last)};
}

}  // namespace window
