#include <iostream>
#include <string>

#include "checker/eds_checker.h"
#include "generator/eds_creator.h"
#include "sim/command_line.h"

namespace {

// Each status text of the run on a line of its own.
class TerminalStatus : public StatusBox {
 public:
  void setText(const std::string& text) override { std::cout << text << std::endl; }
};

constexpr int problemsFound = 2;

// Prints every problem of the file, or that it has none; returns the exit code.
int checkEds(const std::string& file) {
  const auto problems = eds::checkFile(file);
  for (const eds::Problem& problem : problems) {
    std::cout << file;
    if (problem.line > 0) std::cout << ':' << problem.line;
    std::cout << ": " << problem.message << '\n';
  }
  if (problems.empty()) std::cout << file << ": no problems found\n";
  return problems.empty() ? 0 : problemsFound;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Reads the channel selection and value names of a Pramo device and writes its\n"
      "EtherNet/IP EDS file Output/Pramo.eds in the working folder; or checks an EDS\n"
      "file. The template pieces come from the working folder's Resources, else from\n"
      "the installed ones.",
      "pramo-eds"};
  app.footer(
      "Exit codes: 0 file written or no problem found, 1 connection failed (an address\n"
      "that cannot be parsed included), 2 any other failure or a usage error.");
  std::string ip;
  std::string checked;
  const auto* address = app.add_option("--ip", ip,
                                       "the device: HOST, HOST:PORT or [IPv6]:PORT (port " +
                                           std::to_string(Pramo::defaultPort) +
                                           "\nwhen none is given), or 'simulator' for the\n"
                                           "simulated device built into the program")
                            ->option_text("ADDRESS");
  const auto* check = app.add_option("--check", checked,
                                     "check this EDS file instead; prints each problem\n"
                                     "as FILE:LINE: message")
                          ->option_text("FILE")
                          ->excludes("--ip");
  if (const auto code = command_line::parse(app, argc, argv)) return *code;
  if (!*address && !*check)
    return command_line::usageError(app.get_name(), "--ip or --check is required");
  if (*check) return checkEds(checked);
  TerminalStatus status;
  EDSCreator creator;
  const RunResult result = creator.create_eds(ip.c_str(), status);
  // The status text is fixed; the reason goes beside it, for the user to act on.
  if (result == RunResult::connectionFailed)
    std::cerr << "pramo-eds: " << creator.device.lastError() << std::endl;
  return static_cast<int>(result);
}
