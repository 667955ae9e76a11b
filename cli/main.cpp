#include <iostream>
#include <string>
#include <vector>

#include "checker/eds_checker.h"
#include "checker/eds_diff.h"
#include "cli/trace.h"
#include "generator/eds_creator.h"
#include "generator/output_file.h"
#include "generator/summary.h"
#include "program/command_line.h"
#include "sim/embedded.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>

#include <csignal>
#endif

namespace {

// The exit code of a run whose connection failed; any other failure gives failureCode.
constexpr int connectionFailedCode = 1;

// Each status text of the run on a line of its own.
class TerminalStatus : public StatusBox {
 public:
  void setText(const std::string& text) override { std::cout << text << std::endl; }
};

// Prints every problem and warning of the file, or that it has no problem; returns the exit code.
int checkEds(const std::string& file) {
  const auto problems = eds::checkFile(file);
  for (const eds::Problem& problem : problems) std::cout << eds::problemLine(file, problem) << '\n';
  const bool clean = !eds::firstFault(problems);
  if (clean) std::cout << file << ": no problems found\n";
  return clean ? 0 : command_line::failureCode;
}

// Makes stdout ready for CSV.
void csvOutput() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // CSV lines end in CR LF, not CR CR LF
#endif
}

// Prints the file's layout, as a table or as CSV, and its problems on stderr; returns the exit
// code.
int layoutEds(const std::string& file, bool csv) {
  eds::Layout layout;
  const auto problems = eds::checkFile(file, &layout);
  if (csv) {
    csvOutput();
    eds::printCsv(std::cout, layout);
  } else {
    eds::printLayout(std::cout, layout);
  }
  std::cout.flush();
  for (const eds::Problem& problem : problems) std::cerr << eds::problemLine(file, problem) << '\n';
  return eds::firstFault(problems) ? command_line::failureCode : 0;
}

// Prints what changed from the file `before` to `after`, as text or as CSV, and the problems of
// both on stderr; returns the exit code, as diff's: 0 the same layout, 1 differences, 2 a file
// that cannot be read.
int diffEds(const std::string& before, const std::string& after, bool csv) {
  eds::Document documents[2];
  bool readable = true;
  for (int i = 0; i < 2; ++i) {
    const std::string& file = i == 0 ? before : after;
    std::string text;
    if (std::string why = eds::readFile(file, text); !why.empty()) {
      std::cerr << eds::problemLine(file, {0, why}) << '\n';
      readable = false;
      continue;
    }
    for (const eds::Problem& problem : eds::check(text))
      std::cerr << eds::problemLine(file, problem) << '\n';
    std::vector<eds::Problem> reported;  // by check() already
    documents[i] = eds::read(text, reported);
  }
  if (!readable) return command_line::failureCode;
  const eds::Diff diff = eds::compare(documents[0], documents[1]);
  if (csv) {
    csvOutput();
    eds::printDiffCsv(std::cout, diff);
  } else {
    eds::printDiff(std::cout, diff);
  }
  return diff.same() ? 0 : 1;
}

#ifndef _WIN32
void endOnSignal(int number) {
  OutputFile::removeAll();
  _exit(128 + number);
}

// Ends the process on SIGINT, SIGTERM or SIGHUP with exit code 128 + the signal's number, once
// the run's temporary file is removed. A handler, not a thread of its own: a second thread makes
// each of the run's some 750 system calls dearer. Only this thread creates OutputFiles, as
// removeAll asks; the threads a connect may start take no signal.
void endOnSignals() {
  struct sigaction action = {};
  action.sa_handler = endOnSignal;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, number);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}
#endif

// Everything but the last-resort handler; returns the exit code.
int run(int argc, char** argv) {
  CLI::App app{
      "Reads the channel selection and value names of a Pramo device and writes its\n"
      "EtherNet/IP EDS file Output/Pramo.eds in the working folder; or checks an EDS\n"
      "file, prints its I/O layout, or what changed between two of them. The template\n"
      "pieces come from the working folder's Resources, else from the installed ones.",
      "pramo-eds"};
  app.footer(
      "Exit codes: 0 file written or no problem found, 1 connection failed (an address\n"
      "that cannot be parsed included), 2 any other failure or a usage error; for\n"
      "--diff: 0 the same layout, 1 differences, 2 a file that cannot be read.");
  std::string ip;
  std::string checked;
  const auto* address = app.add_option("--ip", ip,
                                       "the device: HOST, HOST:PORT or [IPv6]:PORT (port " +
                                           std::to_string(defaultTcpPort) +
                                           "\nwhen none is given), or 'simulator' for the\n"
                                           "simulated device built into the program")
                            ->option_text("ADDRESS");
  const auto* check = app.add_option("--check", checked,
                                     "check this EDS file instead; prints each problem\n"
                                     "as FILE:LINE: message")
                          ->option_text("FILE")
                          ->excludes("--ip");
  std::string laidOut;
  bool csv = false;
  const auto* layout = app.add_option("--layout", laidOut,
                                      "print this EDS file's assembly members at their byte\n"
                                      "offsets and its connections as a scanner opens them;\n"
                                      "problems go to stderr")
                           ->option_text("FILE")
                           ->excludes("--ip")
                           ->excludes("--check");
  std::vector<std::string> compared;
  const auto* diff = app.add_option("--diff", compared,
                                    "print what changed in the I/O layout and the\n"
                                    "[File] and [Device] keys from OLD to NEW;\n"
                                    "problems go to stderr")
                         ->expected(2)
                         ->option_text("OLD NEW")
                         ->excludes("--ip")
                         ->excludes("--check")
                         ->excludes("--layout");
  const auto* asCsv = app.add_flag("--csv", csv, "the members or the changes as CSV");
  bool traced = false;
  app.add_flag("--trace", traced,
               "write the conversation with the device to stderr:\n"
               "each request and reply, the connect and the close,\n"
               "with the milliseconds since the connect")
      ->needs("--ip");
  if (const auto code = command_line::parse(app, argc, argv)) return *code;
  if (!*address && !*check && !*layout && !*diff)
    return command_line::usageError(app.get_name(),
                                    "--ip, --check, --layout or --diff is required");
  if (*asCsv && !*layout && !*diff)
    return command_line::usageError(app.get_name(), "--csv needs --layout or --diff");
  if (*check) return checkEds(checked);
  if (*layout) return layoutEds(laidOut, csv);
  if (*diff) return diffEds(compared[0], compared[1], csv);
#ifndef _WIN32
  endOnSignals();
#endif
  TerminalStatus status;
  EDSCreator creator(connectEmbeddedOrTcp);
  if (traced) creator.device.trace(traceTo(std::cerr));
  const RunResult result = creator.create_eds(ip.c_str(), status);
  // The status text is fixed; the reason and the file go beside it, for the user to act on.
  const RunReport report = runReport(result, creator);
  if (!report.reason.empty()) std::cerr << "pramo-eds: " << report.reason << std::endl;
  if (!report.file.empty())
    (result == RunResult::success ? std::cout : std::cerr) << report.file << std::endl;
  for (const std::string& warning : report.warnings) std::cerr << warning << std::endl;
  switch (result) {
    case RunResult::success:
      return 0;
    case RunResult::connectionFailed:
      return connectionFailedCode;
    case RunResult::creationFailed:
      break;
  }
  return command_line::failureCode;
}

}  // namespace

int main(int argc, char** argv) {
  return command_line::lastResort("pramo-eds", [&] { return run(argc, argv); });
}
