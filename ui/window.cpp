#include "ui/window.h"

#include <sstream>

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

std::string report(const RunResult& result, const std::string& statusText) {
  const RunReport run = runReport(result);
  std::string text = statusText;
  for (const std::string* line : {&run.reason, &run.file, &run.change})
    if (!line->empty()) text += "\n" + *line;
  for (const std::string& warning : run.warnings) text += "\n" + warning;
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
  return {result.outcome, cue, report(result, box.last)};
}

std::string statusTooltip(const std::string& report) {
  std::string tip;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    while (line.size() > tooltipWidth) {
      std::size_t cut = line.rfind(' ', tooltipWidth);
      if (cut == std::string::npos || cut == 0) {
        cut = tooltipWidth;  // not inside a UTF-8 character
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      }
      tip.append(line, 0, cut) += '\n';
      line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
    }
    tip += line + '\n';
  }
  return tip + "(Click here or press Ctrl+" + std::string(1, reportKey) +
         " for this report in a window, to select and copy.)";
}

}  // namespace window
