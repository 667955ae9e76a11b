#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "checker/eds_checker.h"
#include "generator/eds_creator.h"
#include "sim/embedded.h"

namespace {

// Each status text of the run on a line of its own.
class TerminalStatus : public StatusBox {
 public:
  void setText(const std::string& text) override { std::cout << text << std::endl; }
};

constexpr int badArguments = 2;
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
  useEmbeddedSimulator();
  CLI::App app{
      "Reads the channel selection and value names of a Pramo device and writes its EtherNet/IP "
      "EDS file Output/Pramo.eds in the working directory, which must hold the Resources folder; "
      "or checks an EDS file.\n"
      "Exit codes: 0 written or no problem found, 1 connection failed, 2 any other failure.",
      "pramo-eds"};
  app.failure_message(CLI::FailureMessage::help);
  std::string ip;
  std::string checked;
  const auto* address = app.add_option(
      "--ip", ip, "device address: HOST, HOST:PORT, [IPv6]:PORT, or 'simulator'; or --check");
  const auto* check =
      app.add_option("--check", checked, "check this EDS file instead: prints FILE:LINE: problem")
          ->excludes("--ip");
  try {
    app.parse(argc, argv);
    if (!*address && !*check) throw CLI::RequiredError("--ip");
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : badArguments;
  }
  if (*check) return checkEds(checked);
  TerminalStatus status;
  EDSCreator creator;
  const RunResult result = creator.create_eds(ip.c_str(), status);
  // The status text is fixed; the reason goes beside it, for the user to act on.
  if (result == RunResult::connectionFailed)
    std::cerr << "pramo-eds: " << creator.device.lastError() << std::endl;
  return static_cast<int>(result);
}
