#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checker/eds_checker.h"
#include "checker/eds_diff.h"
#include "cli/discover.h"
#include "cli/trace.h"
#include "common/display.h"
#include "common/text_file.h"
#include "device/discovery.h"
#include "device/enip.h"
#include "device/protocol.h"
#include "generator/eds_creator.h"
#include "generator/identity.h"
#include "generator/output_file.h"
#include "generator/summary.h"
#include "program/command_line.h"
#include "sim/embedded.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Exit codes besides 0 and command_line::failureCode, which any other failure gives: a run
// whose connection failed, a file with problems (--check, --layout), two files that differ
// (--diff), as grep and diff give 1.
constexpr int connectionFailedCode = 1;
constexpr int problemsFound = 1;
constexpr int filesDiffer = 1;

// Each status text of the run on a line of its own.
class TerminalStatus : public StatusBox {
 public:
  void setText(const std::string& text) override { std::cout << text << std::endl; }
};

// Reads `file` into `text`; false, once it has said why on stderr, when it cannot.
bool readOrSay(const std::string& file, std::string& text) {
  const std::string why = text_file::read(command_line::pathOf(file), text);
  if (!why.empty()) std::cerr << "pramo-eds: " << display::escaped(file) << ' ' << why << std::endl;
  return why.empty();
}

// Reads and checks the file; returns null, once it has said why on stderr, when it cannot be
// read.
std::optional<eds::Problems> checked(const std::string& file, eds::Layout* layout = nullptr) {
  std::string text;
  if (!readOrSay(file, text)) return std::nullopt;
  return eds::check(text, layout, eds::Placeholders::warn);
}

// Prints the problems, then a line saying how many more there are.
void printProblems(std::ostream& out, const std::string& file, const eds::Problems& problems) {
  for (const eds::Problem& problem : problems) out << eds::problemLine(file, problem) << '\n';
  if (const std::string more = eds::moreLine(file, problems); !more.empty()) out << more << '\n';
}

// Prints every problem and warning of the file, then how many of each there are, or that it has
// none; returns the exit code.
int checkEds(const std::string& file) {
  const auto problems = checked(file);
  if (!problems) return command_line::failureCode;
  printProblems(std::cout, file, *problems);
  const auto count = [](std::size_t n, const char* noun) {
    return n == 0 ? std::string("no ") + noun + 's' : eds::counted(static_cast<long long>(n), noun);
  };
  std::cout << display::escaped(file) << ": "
            << (problems->errors() + problems->warnings() == 0
                    ? "no problems found"
                    : count(problems->errors(), "error") + ", " +
                          count(problems->warnings(), "warning"))
            << '\n';
  return problems->firstFault() ? problemsFound : 0;
}

// Compares the [Device] of `file` with the identity of the device at `ip`, key by key, and says
// which keying a PLC could use; returns 0 for an exact match, 1 for none, 2 when the file or the
// device cannot be read.
int checkIdentity(const std::string& file, const std::string& ip, int port,
                  const TraceObserver& observer) {
  std::string text;
  if (!readOrSay(file, text)) return command_line::failureCode;
  const std::optional<enip::Identity> declared = declaredIdentity(readDeviceSection(text));
  const std::string shown = display::escaped(file);
  if (!declared) {
    std::cerr << "pramo-eds: " << shown
              << " declares no identity: [Device] needs VendCode, ProdType, ProdCode, MajRev and "
                 "MinRev, each a number on one line"
              << std::endl;
    return command_line::failureCode;
  }
  if (port == 0) {
    std::cerr << "pramo-eds: --enip-port 0 asks the device nothing; nothing to compare"
              << std::endl;
    return command_line::failureCode;
  }
  const auto device = embeddedOrTcpIdentityReader(port, command_line::identityDeadlines)(
      ip, std::nullopt, observer);
  if (!device) {
    std::cerr << "pramo-eds: cannot read the device's identity: " << display::escaped(device.error)
              << std::endl;
    return command_line::failureCode;
  }
  const enip::Identity& live = device.value;
  const auto inFile = identityTexts(*declared);
  const auto reported = identityTexts(live);
  for (std::size_t k = 0; k < identityKeyCount; ++k)
    std::cout << shown << ": " << identityKeys[k] << ' ' << display::escaped(inFile[k])
              << (inFile[k] == reported[k]
                      ? " matches the device"
                      : ", the device reports " + display::escaped(reported[k]))
              << (k == identityKeyCount - 1 ? " (display only)" : "") << '\n';
  const Keying fit = keying(*declared, live);
  std::cout << shown << ": "
            << (fit == Keying::exact ? "a PLC can key this module exactly (exact match)"
                : fit == Keying::compatible
                    ? "a PLC can key this module as a compatible module, not exactly: the "
                      "device's minor revision is higher"
                    : "a PLC that keys this module refuses the device; only \"disable "
                      "keying\" connects")
            << std::endl;
  return fit == Keying::exact ? 0 : problemsFound;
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
  const auto problems = checked(file, &layout);
  if (!problems) return command_line::failureCode;
  if (csv) {
    csvOutput();
    eds::printCsv(std::cout, layout);
  } else {
    eds::printLayout(std::cout, layout);
  }
  std::cout.flush();
  printProblems(std::cerr, file, *problems);
  return problems->firstFault() ? problemsFound : 0;
}

// How --diff prints what changed.
enum class DiffForm { text, brief, csv };

// Prints what changed from the file `before` to `after`, as text, one line per group or CSV,
// and the problems of both on stderr; returns the exit code, as diff's: 0 the same layout, 1
// differences, 2 a file that cannot be read or a layout cut at its bounds with no difference
// found before them.
int diffEds(const std::string& before, const std::string& after, DiffForm form) {
  std::string texts[2];  // viewed by the documents
  eds::Document documents[2];
  bool readable = true;
  for (int i = 0; i < 2; ++i) {
    const std::string& file = i == 0 ? before : after;
    std::string& text = texts[i];
    if (!readOrSay(file, text)) {
      readable = false;
      continue;
    }
    printProblems(std::cerr, file,
                  eds::check(text, nullptr, eds::Placeholders::pass, &documents[i]));
  }
  if (!readable) return command_line::failureCode;
  const eds::Diff diff = eds::compare(documents[0], documents[1]);
  switch (form) {
    case DiffForm::text:
      eds::printDiff(std::cout, diff);
      break;
    case DiffForm::brief:
      eds::printBrief(std::cout, diff);
      break;
    case DiffForm::csv:
      csvOutput();
      eds::printDiffCsv(std::cout, diff);
      if (const std::size_t more = diff.notKept())
        std::cerr << "pramo-eds: " << more << " more changes not shown\n";
      break;
  }
  std::cout.flush();
  for (const auto& [file, cut] : {std::pair{&before, diff.oldCut}, std::pair{&after, diff.newCut}})
    if (cut)
      std::cerr << "pramo-eds: " << display::escaped(*file)
                << ": its layout was cut at its bounds, so what lies past them was not compared: "
                   "the files may differ there\n";
  if (!diff.same()) return filesDiffer;
  return diff.oldCut || diff.newCut ? command_line::failureCode : 0;
}

// What --discover asks.
struct Search {
  std::optional<std::string> address;    // a directed broadcast or one host
  std::optional<std::string> interface;  // the one interface to search on
  int port = enip::defaultPort;
  std::uint16_t maxReplyDelay = discovery::defaultDeadlines.maxReplyDelay;
  bool csv = false;
};

// Searches for devices and lists them on stdout, what was searched and how many answered on
// stderr; returns 0 when a device answered, 1 when none did, 2 when no search could be made.
int discoverDevices(const Search& search) {
  std::optional<std::uint32_t> address;
  if (search.address) {
    address = discovery::parseAddress(*search.address);
    if (!address)
      return command_line::usageError("pramo-eds",
                                      "--discover \"" + display::excerpt(*search.address) +
                                          "\" is no IPv4 address such as 192.168.5.255");
  }
  std::string error;
  const auto interfaces = discovery::interfaces(error);
  const auto targets = error.empty()
                           ? discovery::targets(interfaces, search.interface, address, error)
                           : std::vector<discovery::Target>{};
  if (targets.empty()) {
    std::cerr << "pramo-eds: cannot search: " << display::escaped(error) << std::endl;
    return command_line::failureCode;
  }
  discovery::Deadlines deadlines = discovery::defaultDeadlines;
  deadlines.maxReplyDelay = search.maxReplyDelay;
  const discovery::Result result = discovery::search(targets, search.port, deadlines);
  if (search.csv) {
    csvOutput();
    printDevicesCsv(std::cout, result);
  } else {
    printDevices(std::cout, result);
  }
  std::cout.flush();
  for (const std::string& failure : result.failures)
    std::cerr << "pramo-eds: cannot send to " << display::escaped(failure) << '\n';
  if (result.failures.size() == targets.size()) return command_line::failureCode;
  std::string searched;
  for (const auto& target : targets) searched += (searched.empty() ? "" : ", ") + target.via;
  const std::size_t pramos = static_cast<std::size_t>(
      std::count_if(result.devices.begin(), result.devices.end(), discovery::isPramo));
  const auto waited = std::chrono::milliseconds(deadlines.maxReplyDelay) + deadlines.margin;
  if (result.devices.empty()) {
    std::cerr << "pramo-eds: no device answered ListIdentity on " << display::escaped(searched)
              << " within " << durationText(waited) << std::endl;
    return problemsFound;
  }
  std::cerr << "pramo-eds: "
            << eds::counted(static_cast<long long>(result.devices.size()), "device")
            << " answered on " << display::escaped(searched) << " within " << durationText(waited)
            << ", " << pramos << " of them a Pramo (CiA 309-3 port " << defaultTcpPort << " open)";
  if (result.dropped)
    std::cerr << "; " << result.dropped << " more answers past the first " << discovery::maxDevices
              << " not taken";
  std::cerr << std::endl;
  return 0;
}

// Everything but the last-resort handler; returns the exit code.
int run(int argc, char** argv) {
  CLI::App app{
      "Reads the channel selection and value names of a Pramo device and writes its\n"
      "EtherNet/IP EDS file Output/Pramo.eds in the working folder; or checks an EDS\n"
      "file, prints its I/O layout, or what changed between two of them. The template\n"
      "pieces come from the working folder's Resources, else from the deployment's own\n"
      "folder, else from the installed ones.",
      "pramo-eds"};
  app.footer(
      "Exit codes: 0 file written or no problem found, 1 connection failed or problems\n"
      "found, 2 any other failure, a file that cannot be read or a usage error (an\n"
      "address that cannot be parsed included); for --diff: 0 the same layout,\n"
      "1 differences, 2 a file that cannot be read or a layout cut at its bounds\n"
      "with no difference before them; for --check with --ip: 0 an exact keying\n"
      "match, 1 none, 2 a file or a device identity that cannot be read; 128 + the\n"
      "signal's number for a run that a signal ended.");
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
                                     "as FILE:LINE: error: message (or warning:); with\n"
                                     "--ip, compare its [Device] with the device's identity")
                          ->option_text("FILE");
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
                                    "[File] and [Device] keys from OLD to NEW,\n"
                                    "nothing when they are the same; problems go\n"
                                    "to stderr")
                         ->expected(2)
                         ->allow_extra_args(false)
                         ->option_text("OLD NEW")
                         ->excludes("--ip")
                         ->excludes("--check")
                         ->excludes("--layout");
  auto* asCsv = app.add_flag("--csv", csv, "the members or the changes as CSV");
  bool brief = false;
  const auto* asBrief = app.add_flag("-q,--brief", brief,
                                     "with --diff: only a line for each assembly, connection\n"
                                     "or section that differs")
                            ->excludes(asCsv);
  Search search;
  std::vector<std::string> discovered;  // the address, when one is given
  const auto* discover = app.add_option("--discover", discovered,
                                        "list the EtherNet/IP devices that answer a ListIdentity\n"
                                        "broadcast on every IPv4 interface with a broadcast\n"
                                        "address, or sent to ADDRESS alone (a directed\n"
                                        "broadcast such as 192.168.5.255, or one host); a\n"
                                        "Pramo is one whose port " +
                                            std::to_string(defaultTcpPort) + " takes a connection")
                             ->expected(0, 1)
                             ->option_text("[ADDRESS]")
                             ->excludes("--ip")
                             ->excludes("--check")
                             ->excludes("--layout")
                             ->excludes("--diff");
  app.add_option("--interface", search.interface,
                 "with --discover: search on this interface alone\n"
                 "(loopback only when named)")
      ->option_text("NAME")
      ->needs("--discover");
  app.add_option("--reply-delay", search.maxReplyDelay,
                 "with --discover: the milliseconds each device may wait\n"
                 "before it answers; the search waits that and " +
                     durationText(discovery::defaultDeadlines.margin))
      ->option_text("MS")
      ->check(CLI::Range(enip::minMaxReplyDelay, std::uint16_t{10000}))
      ->capture_default_str()
      ->needs("--discover");
  int enipPort = enip::defaultPort;
  const auto* enipPortOption =
      app.add_option("--enip-port", enipPort,
                     "the device's EtherNet/IP TCP port, asked for its\n"
                     "identity (" +
                         std::to_string(enip::defaultPort) +
                         " unless told); 0 asks nothing; with\n--discover the UDP port asked")
          ->option_text("PORT")
          ->check(CLI::Range(0, 65535));
  bool traced = false;
  app.add_flag("--trace", traced,
               "write the conversation with the device to stderr:\n"
               "each request and reply, the connect and the close,\n"
               "with the milliseconds since the connect")
      ->needs("--ip");
  if (const auto code = command_line::parse(app, argc, argv)) return *code;
  if (!*address && !*check && !*layout && !*diff && !*discover)
    return command_line::usageError(app.get_name(),
                                    "--ip, --check, --layout, --diff or --discover is required");
  if (*enipPortOption && !*address && !*discover)
    return command_line::usageError(app.get_name(), "--enip-port needs --ip or --discover");
  if (*asCsv && !*layout && !*diff && !*discover)
    return command_line::usageError(app.get_name(), "--csv needs --layout, --diff or --discover");
  if (*discover) {
    if (enipPort == 0)
      return command_line::usageError(app.get_name(), "--discover needs an --enip-port above 0");
    // CLI11 gives the option alone as one empty value.
    if (!discovered.empty() && !discovered.front().empty()) search.address = discovered.front();
    search.port = enipPort;
    search.csv = csv;
    return discoverDevices(search);
  }
  if (*asBrief && !*diff) return command_line::usageError(app.get_name(), "--brief needs --diff");
  if (*check && *address)
    return checkIdentity(checked, ip, enipPort, traced ? traceTo(std::cerr, true) : nullptr);
  if (*check) return checkEds(checked);
  if (*layout) return layoutEds(laidOut, csv);
  if (*diff)
    return diffEds(compared[0], compared[1],
                   csv     ? DiffForm::csv
                   : brief ? DiffForm::brief
                           : DiffForm::text);
  // Said before the run starts, as for every other option; the window takes it as a failed
  // connection.
  if (!protocol::parseAddress(ip, defaultTcpPort))
    return command_line::usageError(app.get_name(), "--ip " + notAnAddress(ip, addressForms));
#ifndef _WIN32
  OutputFile::endOnSignals();
#endif
  TerminalStatus status;
  EDSCreator creator(embeddedOrTcpConnector(command_line::deviceDeadlines));
  if (enipPort != 0)
    creator.identityReader = embeddedOrTcpIdentityReader(enipPort, command_line::identityDeadlines);
  if (traced) {
    creator.device.trace(traceTo(std::cerr));
    creator.identityTrace = traceTo(std::cerr, true);
  }
  const RunResult result = creator.create_eds(ip.c_str(), status);
  // The status text is fixed; the reason and the file go beside it, for the user to act on,
  // also when stdout leads elsewhere.
  const RunReport report = runReport(result);
  if (!report.reason.empty()) std::cerr << "pramo-eds: " << report.reason << std::endl;
  if (result.outcome == Outcome::creationFailed)
    std::cerr << "pramo-eds: " << result.reason << std::endl;
  if (!report.file.empty())
    (result.outcome == Outcome::success ? std::cout : std::cerr) << report.file << std::endl;
  if (!report.change.empty()) std::cout << report.change << std::endl;
  for (const std::string& warning : report.warnings) std::cerr << warning << std::endl;
  switch (result.outcome) {
    case Outcome::success:
      return 0;
    case Outcome::connectionFailed:
      return connectionFailedCode;
    case Outcome::creationFailed:
      break;
  }
  return command_line::failureCode;
}

}  // namespace

int main(int argc, char** argv) {
  return command_line::lastResort("pramo-eds", [&] { return run(argc, argv); });
}
