#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checker/eds_checker.h"
#include "checker/eds_diff.h"
#include "checker/plc_types.h"
#include "cli/discover.h"
#include "cli/trace.h"
#include "common/display.h"
#include "common/phases.h"
#include "common/text_file.h"
#include "device/discovery.h"
#include "device/enip.h"
#include "device/protocol.h"
#include "generator/eds_creator.h"
#include "generator/identity.h"
#include "generator/output_file.h"
#include "generator/paths.h"
#include "generator/publish.h"
#include "generator/render.h"
#include "generator/summary.h"
#include "program/command_line.h"
#include "sim/embedded.h"
#include "sim/shape.h"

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

// The program's name, as messages begin with it.
const std::string program = "pramo-eds";

// What the command line asks for, as the option table fills it.
struct Options {
  std::string ip;
  std::string checked;                // --check
  std::string laidOut;                // --layout
  std::vector<std::string> compared;  // --diff: OLD, then NEW
  bool csv = false;
  bool brief = false;
  int enipPort = enip::defaultPort;
  bool traced = false;
  std::vector<std::string> discover;  // --discover: the address, when one is given
  std::optional<std::string> only;    // --interface
  std::uint16_t maxReplyDelay = discovery::defaultDeadlines.maxReplyDelay;
  std::string plc;     // --plc: "iec", "logix" or none
  std::string output;  // -o: the run's file, Output/Pramo.eds when empty
};

// The tool --plc names.
plc::Tool plcTool(const Options& options) {
  return options.plc == "logix" ? plc::Tool::logix : plc::Tool::iec;
}

// Each status text of the run on a line of its own.
class TerminalStatus : public StatusBox {
 public:
  // Out at once while the run waits for the device; the last one goes with the run's report.
  void setText(const std::string& text) override {
    output += text + '\n';
    if (text != connectingText) return;
    command_line::printOut(output);
    output.clear();
  }

  // What is still to be printed on stdout.
  std::string output;
};

// Reads `file` into `text`; false, once it has said why on stderr, when it cannot.
bool readOrSay(const std::string& file, std::string& text) {
  Result<std::string> read = text_file::read(command_line::pathOf(file));
  if (!read)
    std::cerr << "pramo-eds: " << display::escaped(file) << ' ' << read.failure.message
              << std::endl;
  text = std::move(read.value);
  return bool(read);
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

// Prints every problem and warning of the --check file, then how many of each there are, or that
// it has none; returns the exit code.
int checkEds(const Options& options) {
  const std::string& file = options.checked;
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

// The assemblies and connections of `diff` alone, without the identity line: what a scanner's
// connection and the PLC's tags depend on.
eds::Diff layoutOf(eds::Diff diff) {
  diff.groups.erase(
      std::remove_if(diff.groups.begin(), diff.groups.end(),
                     [](const eds::Group& group) { return group.kind == eds::Group::section; }),
      diff.groups.end());
  diff.oldIdentity = diff.newIdentity = eds::Identity();
  return diff;
}

// Whether the --check file still fits the device at --ip: compares its [Device] with the
// device's identity, key by key, and says which keying a PLC could use; then compares its layout
// with that of the file a run would write now, in --diff's words; and ends with one verdict
// line. Returns 0 when the keying is exact and the layout the same, 1 when either is not, 2 when
// the file or the device cannot be read.
int checkFit(const Options& options) {
  std::string text;
  if (!readOrSay(options.checked, text)) return command_line::failureCode;
  std::string why;
  const std::optional<enip::Identity> declared = declaredIdentity(readDeviceSection(text), &why);
  const std::string shown = display::escaped(options.checked);
  if (!declared) {
    std::cerr << "pramo-eds: " << shown << " declares no identity: " << why << std::endl;
    return command_line::failureCode;
  }
  if (options.enipPort == 0) {
    std::cerr << "pramo-eds: --enip-port 0 asks the device nothing; nothing to compare"
              << std::endl;
    return command_line::failureCode;
  }
  const auto device =
      embeddedOrTcpIdentityReader(options.enipPort, command_line::identityDeadlines)(
          options.ip, options.traced ? traceTo(std::cerr, true) : nullptr)();
  if (!device) {
    std::cerr << "pramo-eds: cannot read the device's identity: "
              << display::escaped(device.failure.message) << std::endl;
    return command_line::failureCode;
  }
  // The selection and the value names, read and rendered as a run reads and renders them.
  EDSCreator creator(embeddedOrTcpConnector(command_line::deviceDeadlines));
  if (options.traced) creator.device.trace(traceTo(std::cerr));
  Rendered rendered;
  const RunResult now = creator.renderNow(options.ip.c_str(), rendered);
  if (now.outcome != Outcome::success) {
    std::cerr << "pramo-eds: cannot read the device's selection: " << display::escaped(now.reason)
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
            << '\n';

  eds::Document documents[2];  // view `text` and rendered.bytes
  eds::check(text, nullptr, eds::Placeholders::pass, &documents[0]);
  eds::check(rendered.bytes, nullptr, eds::Placeholders::pass, &documents[1]);
  const eds::Diff layout = layoutOf(eds::compare(documents[0], documents[1]));
  const bool sameLayout = layout.same();
  if (sameLayout) {
    std::cout << shown << ": its layout is that of the file a run would write now (Pramo to PLC "
              << now.inSize << " bytes, PLC to Pramo " << now.outSize << " bytes)\n";
  } else {
    std::cout << shown
              << ": its layout differs from that of the file a run would write now, so the "
                 "PLC's tags would read other values than they name:\n";
    eds::printDiff(std::cout, layout);
    std::cout << '\n';
  }
  const bool fits = fit == Keying::exact && sameLayout;
  std::cout << shown << (fits ? " fits " : " does not fit ") << display::escaped(options.ip)
            << ": identity "
            << (fit == Keying::exact        ? "exact"
                : fit == Keying::compatible ? "compatible, not exact"
                                            : "refused")
            << ", layout " << (sameLayout ? "the same" : "differs") << std::endl;
  return fits ? 0 : problemsFound;
}

// Makes stdout ready for CSV.
void csvOutput() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // CSV lines end in CR LF, not CR CR LF
#endif
}

// Prints the --layout file's layout, as a table or as CSV, and its problems on stderr; returns
// the exit code.
int layoutEds(const Options& options) {
  const std::string& file = options.laidOut;
  eds::Layout layout;
  const auto problems = checked(file, &layout);
  if (!problems) return command_line::failureCode;
  if (!options.plc.empty()) {
    const plc::Declarations declarations = plc::declare(layout, plcTool(options));
    if (!declarations.why.empty()) {
      printProblems(std::cerr, file, *problems);
      std::cerr << "pramo-eds: " << display::escaped(file) << ": " << declarations.why << std::endl;
      return command_line::failureCode;
    }
    plc::print(std::cout, declarations);
  } else if (options.csv) {
    csvOutput();
    eds::printCsv(std::cout, layout);
  } else {
    eds::printLayout(std::cout, layout);
  }
  std::cout.flush();
  printProblems(std::cerr, file, *problems);
  if (const std::string misaligned = eds::misalignedWarning(eds::misalignedMembers(layout));
      !misaligned.empty() && options.plc.empty())
    std::cerr << eds::problemLine(file, {0, misaligned, true}) << '\n';
  return problems->firstFault() ? problemsFound : 0;
}

// Prints what changed from the --diff file OLD to NEW, as text, one line per group (--brief) or
// CSV, and the problems of both on stderr; returns the exit code, as diff's: 0 the same in every
// entry, 1 differences, 2 a file that cannot be read or a layout cut at its bounds with no
// difference found before them.
int diffEds(const Options& options) {
  const std::string& before = options.compared[0];
  const std::string& after = options.compared[1];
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
  if (options.csv) {
    csvOutput();
    eds::printDiffCsv(std::cout, diff);
    if (const std::size_t more = diff.notKept())
      std::cerr << "pramo-eds: " << more << " more changes not shown\n";
  } else if (options.brief) {
    eds::printBrief(std::cout, diff);
  } else {
    eds::printDiff(std::cout, diff);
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

// Reads the device at --ip and writes its EDS file, saying on stdout and stderr how it went;
// returns the exit code.
int createEds(const Options& options) {
  // Said before the run starts, as for every other option; the window takes it as a failed
  // connection.
  if (!protocol::parseAddress(options.ip, defaultTcpPort))
    return command_line::usageError(program, "--ip " + notAnAddress(options.ip, addressForms));
#ifndef _WIN32
  OutputFile::endOnSignals();
#endif
  TerminalStatus status;
  EDSCreator creator(embeddedOrTcpConnector(command_line::deviceDeadlines));
  if (!options.output.empty()) creator.files.eds = command_line::pathOf(options.output);
  if (options.enipPort != 0)
    creator.identityReader =
        embeddedOrTcpIdentityReader(options.enipPort, command_line::identityDeadlines);
  if (options.traced) {
    creator.device.trace(traceTo(std::cerr));
    creator.identityTrace = traceTo(std::cerr, true);
  }
  const RunResult result = creator.create_eds(options.ip.c_str(), status);
  // The status text is fixed; the reason and the file go beside it, for the user to act on,
  // also when stdout leads elsewhere.
  // Each stream in one write, stdout's first, as its lines come first.
  const RunReport report = runReport(result, creator.files);
  std::string errors;
  if (!report.reason.empty()) errors += "pramo-eds: " + report.reason + '\n';
  if (result.outcome == Outcome::creationFailed)
    errors += "pramo-eds: " + display::escaped(result.reason) + '\n';
  std::string& output = status.output;
  if (!report.file.empty()) {
    if (result.outcome == Outcome::success)
      output += report.file + '\n';
    else
      errors += report.file + '\n';
  }
  if (!report.change.empty()) output += report.change + '\n';
  for (const std::string& warning : report.warnings) errors += warning + '\n';
  command_line::printOut(output);
  command_line::printErr(errors);
  phases::mark("report");
  phases::report();
  switch (result.outcome) {
    case Outcome::success:
      if (options.plc.empty()) return 0;
      if (const Failure failure = publishPlcTypes(plcTool(options), creator.files)) {
        command_line::printErr("pramo-eds: " + display::escaped(failure.message) + '\n');
        return command_line::failureCode;
      }
      command_line::printOut(plcFile(plcTool(options), creator.files).string() + '\n');
      return 0;
    case Outcome::connectionFailed:
      return connectionFailedCode;
    case Outcome::creationFailed:
      break;
  }
  return command_line::failureCode;
}

// Searches for devices as --discover, --interface and --enip-port ask, and lists them on stdout,
// what was searched and how many answered on stderr; returns 0 when a device answered, 1 when
// none did, 2 when no search could be made.
int discoverDevices(const Options& options) {
  // The option alone holds no value, or one empty one as CLI11 gives it.
  std::optional<std::uint32_t> address;
  if (!options.discover.empty() && !options.discover.front().empty()) {
    address = discovery::parseAddress(options.discover.front());
    if (!address)
      return command_line::usageError(program, "--discover \"" +
                                                   display::excerpt(options.discover.front()) +
                                                   "\" is no IPv4 address such as 192.168.5.255");
  }
  if (options.enipPort == 0)
    return command_line::usageError(program, "--discover needs an --enip-port above 0");
  discovery::Deadlines deadlines = discovery::defaultDeadlines;
  deadlines.maxReplyDelay = options.maxReplyDelay;
  const discovery::Result result =
      discovery::find(options.only, address, options.enipPort, deadlines);
  if (options.csv) {
    csvOutput();
    printDevicesCsv(std::cout, result);
  } else {
    printDevices(std::cout, result);
  }
  std::cout.flush();
  for (const std::string& failure : result.failures)
    std::cerr << "pramo-eds: cannot send to " << display::escaped(failure) << '\n';
  std::cerr << "pramo-eds: " << display::escaped(discovery::summary(result, deadlines))
            << std::endl;
  if (!result.error.empty()) return command_line::failureCode;
  return result.devices.empty() ? problemsFound : 0;
}

// A mode of the program: the options that pick it, when all of them are given, and the function
// that runs it.
struct Mode {
  std::vector<std::string> picks;
  int (*run)(const Options&);
};

// The modes, as git's table of commands: the first row whose options are all given runs. A new
// mode is a row here, its options in the table below, and its name in `modeRequired`.
const Mode modes[] = {
    {{"--check", "--ip"}, checkFit}, {{"--check"}, checkEds}, {{"--layout"}, layoutEds},
    {{"--diff"}, diffEds},           {{"--ip"}, createEds},   {{"--discover"}, discoverDevices},
};
const char* const modeRequired = "--ip, --check, --layout, --diff or --discover is required";

// The option table: each option, its help, and the field of `options` it fills.
command_line::Program commandLine(Options& options) {
  using command_line::Option;
  command_line::Program described{
      program,
      "Reads the channel selection and value names of a Pramo device and writes its\n"
      "EtherNet/IP EDS file Output/Pramo.eds in the working folder; or checks an EDS\n"
      "file, prints its I/O layout, or what changed between two of them; or lists the\n"
      "EtherNet/IP devices on the network. The template pieces come from the working\n"
      "folder's Resources, else from the deployment's own folder, else from the\n"
      "installed ones.",
      "Exit codes: 0 file written or no problem found, 1 connection failed or problems\n"
      "found, 2 any other failure, a file that cannot be read or a usage error (an\n"
      "address that cannot be parsed included); for --diff: 0 the same in every\n"
      "entry, 1 differences, 2 a file that cannot be read or a layout cut at its\n"
      "bounds with no difference before them; for --check with --ip: 0 an exact\n"
      "keying and the same layout, 1 either differs, 2 a file, or the device's\n"
      "identity or selection, that cannot be read; for --discover: 0 a device\n"
      "answered, 1 none, 2 no search could be made; 128 + the signal's number for a\n"
      "run that a signal ended.",
      {}};
  std::vector<Option>& table = described.options;
  table.reserve(16);  // room for all, so that none is moved
  table.push_back({"--ip", &options.ip,
                   +[] {
                     return "the device: HOST, HOST:PORT or [IPv6]:PORT (port " +
                            std::to_string(defaultTcpPort) +
                            "\nwhen none is given), or 'simulator' for the\n"
                            "simulated device built into the program";
                   },
                   "ADDRESS"});
  table.push_back({"--check", &options.checked,
                   "check this EDS file instead; prints each problem\n"
                   "as FILE:LINE: error: message (or warning:); with\n"
                   "--ip, whether it still fits the device: its [Device]\n"
                   "against the device's identity, its layout against\n"
                   "the file a run would write now",
                   "FILE"});
  table.push_back({"--layout", &options.laidOut,
                   "print this EDS file's assembly members at their byte\n"
                   "offsets and its connections as a scanner opens them;\n"
                   "problems go to stderr",
                   "FILE"});
  table.back().excludes = {"--ip", "--check"};
  table.push_back({"--diff", &options.compared,
                   "print what changed in the I/O layout and the\n"
                   "[File] and [Device] keys from OLD to NEW, and\n"
                   "every other entry that differs; nothing when\n"
                   "they are the same; problems go to stderr",
                   "OLD NEW", 2, 2});
  table.back().excludes = {"--ip", "--check", "--layout"};
  table.push_back({"-o,--output", &options.output,
                   "with --ip: write the EDS file here instead of\n"
                   "Output/Pramo.eds, the logo beside it and the file\n"
                   "of before as FILE.previous",
                   "FILE"});
  table.back().needs = {"--ip"};
  table.back().excludes = {"--check"};
  table.push_back({"--discover", &options.discover,
                   +[] {
                     return "list the EtherNet/IP devices that answer a ListIdentity\n"
                            "broadcast on every IPv4 interface with a broadcast\n"
                            "address, or sent to ADDRESS alone (a directed\n"
                            "broadcast such as 192.168.5.255, or one host); a\n"
                            "Pramo is one whose port " +
                            std::to_string(defaultTcpPort) + " takes a connection";
                   },
                   "[ADDRESS]", 0, 1});
  table.push_back({"--interface", &options.only,
                   "search on this interface alone (loopback only\n"
                   "when named)",
                   "NAME"});
  table.back().needs = {"--discover"};
  table.push_back({"--reply-delay", &options.maxReplyDelay,
                   +[] {
                     return "the milliseconds each device may wait before it\n"
                            "answers; the search waits that and " +
                            durationText(discovery::defaultDeadlines.margin);
                   },
                   "MS"});
  table.back().range = {{enip::minMaxReplyDelay, 10000}};
  table.back().showsDefault = true;
  table.back().needs = {"--discover"};
  table.push_back({"--csv", &options.csv, "the members, the changes or the devices as CSV"});
  table.push_back({"--plc", &options.plc,
                   "with --layout: print the PLC types of its connection\n"
                   "instead, IEC 61131-3 STRUCTs (iec) or a Logix L5X\n"
                   "import file (logix); with --ip: write them beside\n"
                   "the EDS file, Output/Pramo.st or Output/Pramo.L5X",
                   "iec|logix"});
  table.back().choices = {"iec", "logix"};
  table.push_back({"-q,--brief", &options.brief,
                   "with --diff: only a line for each assembly, connection\n"
                   "or section that differs"});
  table.back().excludes = {"--csv"};
  table.push_back({"--enip-port", &options.enipPort,
                   +[] {
                     return "the device's EtherNet/IP TCP port, asked for its\n"
                            "identity (" +
                            std::to_string(enip::defaultPort) +
                            " unless told); 0 asks nothing; with\n--discover the UDP port asked";
                   },
                   "PORT"});
  table.back().range = {{0, 65535}};
  table.push_back({"--trace", &options.traced,
                   "write the conversation with the device to stderr:\n"
                   "each request and reply, the connect and the close,\n"
                   "with the milliseconds since the connect"});
  table.back().needs = {"--ip"};
  return described;
}

// The mode the options given pick; null when they pick none.
const Mode* picked(const command_line::Program& line) {
  for (const Mode& mode : modes)
    if (std::all_of(mode.picks.begin(), mode.picks.end(),
                    [&](const std::string& option) { return line.given(option); }))
      return &mode;
  return nullptr;
}

// What keeps the options given from going together that the option table cannot say; "" when
// nothing does.
std::string misuse(const command_line::Program& line) {
  const auto given = [&](const char* option) { return line.given(option); };
  if (given("--csv") && !given("--layout") && !given("--diff") && !given("--discover"))
    return "--csv needs --layout, --diff or --discover";
  if (given("--discover"))
    for (const char* other : {"--ip", "--check", "--layout", "--diff", "--plc"})
      if (given(other))
        return std::string("option '") + other + "' cannot be given with '--discover'";
  if (given("--enip-port") && !given("--ip") && !given("--discover"))
    return "--enip-port needs --ip or --discover";
  if (given("--brief") && !given("--diff")) return "--brief needs --diff";
  if (given("--plc") && (given("--check") || given("--diff") || given("--csv")))
    return "--plc goes with --layout or --ip alone, not with --check, --diff or --csv";
  return "";
}

// `taken`, a command line as command_line::arguments() hands it over, with the flags written
// between --diff and its files (`--diff -q OLD NEW`, as `diff -q OLD NEW` is written) moved in
// front of --diff, whose files then follow it.
std::vector<std::string> diffFilesAfterFlags(std::vector<std::string> taken) {
  const auto isFlag = [](const std::string& argument) {
    return argument == "-q" || argument == "--brief" || argument == "--csv";
  };
  const auto diff = std::find(taken.begin(), taken.end(), "--diff");
  if (diff != taken.end())
    std::rotate(diff, diff + 1, std::find_if_not(diff + 1, taken.end(), isFlag));
  return taken;
}

// Everything but the last-resort handler; returns the exit code.
int run(int argc, char** argv) {
  Options options;
  command_line::Program line = commandLine(options);
  if (const auto code =
          command_line::parse(line, diffFilesAfterFlags(command_line::arguments(argc, argv))))
    return *code;
  const Mode* mode = picked(line);
  if (!mode) return command_line::usageError(program, modeRequired);
  if (const std::string fault = misuse(line); !fault.empty())
    return command_line::usageError(program, fault);
  // The embedded simulator answers with the identity of the first piece a run takes, so that
  // the file a run writes from it, and --check of that file, match it.
  if (protocol::withoutBlanks(options.ip) == simulatorAddress) setUpEmbeddedSimulator();
  phases::mark("command line");
  return mode->run(options);
}

}  // namespace

int main(int argc, char** argv) {
  phases::mark("start");
  // Once the output is out nothing is left to undo: the objects that outlive main hold no file
  // and no connection, and tearing them down would only cost time.
  std::_Exit(command_line::lastResort(program, [&] { return run(argc, argv); }));
}
