#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text_file.h"
#include "device/objects.h"
#include "device/transport.h"
#include "generator/eds_creator.h"
#include "generator/identity.h"
#include "generator/selection.h"
#include "generator/status_box.h"
#include "sim/adapter.h"
#include "sim/enip_server.h"
#include "sim/shape.h"
#include "sim/simulator.h"
#include "work_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#ifdef __linux__
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace fixtures {

namespace fs = std::filesystem;

#ifdef __linux__
// Makes this test's process a network namespace of its own, loopback up, so that nothing it sends
// or listens on reaches the host's network (ctest runs each test in a process of its own); "" when
// done, else why not.
inline std::string ownNetwork() {
  if (unshare(CLONE_NEWNET) != 0)
    return std::string("no network namespace of its own (") + std::strerror(errno) +
           "); run the tests as root";
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) close(fd);
  return up ? "" : "cannot bring loopback up in the namespace";
}
#endif

// Whether the sanitizers watch this build (scripts/fuzz.sh): their shadow memory takes more
// address space than any limit a test sets, and their checks need file handles of their own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif
inline constexpr const char* sanitizedSkip =
    "the sanitizers need more address space and file handles than the test leaves";

// Bounds in time a program that a test starts and ends by a signal, in case it hangs. In the
// foreground, `timeout` hands the test's signal to the program alone; else it follows it with
// SIGCONT to the program and its group, which cancels the stop that the leak checker of the
// sanitized build sends the exiting program's threads, and the checker waits for them forever.
inline const std::string timeLimit = "timeout --foreground ";

// Deadlines that a device on loopback never comes near; a test of a deadline passes its own.
inline constexpr TcpDeadlines loopbackDeadlines{std::chrono::seconds(5), std::chrono::seconds(5)};

// The TCP connector with loopbackDeadlines.
inline Connector tcp() {
  return tcpConnector(loopbackDeadlines);
}

// Every status text a run shows, in order.
class StatusLog : public StatusBox {
 public:
  void setText(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// The identity a simulator set up as pramo-sim sets it up has: the one the shipped template
// declares, on the simulator's own serial number and status.
inline enip::Identity templateIdentity() {
  Pieces pieces;
  pieces.first = text_file::read(fs::u8path(PRAMO_SOURCE_DIR "/Resources/eds_blank.eds")).value;
  Simulator sim;
  takeDeclaredIdentity(pieces, sim);
  return sim.identity();
}

// A simulated device listening on an ephemeral loopback port, recording what it serves, with the
// shipped template's identity.
class LoopbackDevice {
 public:
  LoopbackDevice() {
    sim.setIdentity(templateIdentity());
    sim.setRecording(true);
    const Failure failure = sim.listen("127.0.0.1", 0, port_);
    EXPECT_FALSE(failure) << failure.message;
  }
  ~LoopbackDevice() { sim.stop(); }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  Simulator sim;

 private:
  int port_ = 0;
};

// A device whose two sides each listen on an ephemeral loopback port: the device protocol's and
// the EtherNet/IP side of the same simulator.
struct EnipDevice {
  EnipDevice() {
    const Failure failure = enip.listen("127.0.0.1", 0, enipPort);
    EXPECT_FALSE(failure) << failure.message;
  }
  LoopbackDevice cia;
  EnipServer enip{cia.sim};
  int enipPort = 0;
};

// Waits up to 2 s for the simulator's server thread to see the client close `session`.
inline bool closedByClient(const Simulator& sim, std::size_t session) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const auto sessions = sim.sessions();
    if (session < sessions.size() && sessions[session].closedByClient) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// How a program run to its end went: its exit code (-1 when it did not exit by itself), all it
// wrote to stdout and stderr, or stdout alone and stderr apart.
struct Outcome {
  int exitCode = -1;
  std::string output;
  std::string errors;  // when asked for apart
};

// Runs `program` with `arguments`, in UTF-8, through the shell (cmd.exe on Windows) in the
// working directory and waits for its end; `errorsApart` keeps stderr out of `output`.
inline Outcome runProgram(fs::path program, const std::string& arguments,
                          bool errorsApart = false) {
  Outcome outcome;
  const TempDir errorDir("stderr");
  const fs::path errorFile = errorDir.path() / "stderr.txt";
  const std::string command = program.make_preferred().string() + " " + arguments +
                              (errorsApart ? " 2>\"" + errorFile.string() + "\"" : " 2>&1");
#ifdef _WIN32
  // In UTF-16, as `command` is UTF-8: the ANSI code page has no place for most characters.
  // Read as bytes and CR LF made LF once the whole output is in: a text-mode read keeps a CR
  // that ends what the pipe holds at that moment, before its LF has come.
  FILE* pipe = _wpopen(fs::u8path(command).wstring().c_str(), L"rb");
#else
  FILE* pipe = popen(command.c_str(), "r");
#endif
  if (!pipe) return outcome;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) outcome.output.append(chunk, n);
  const int status = pclose(pipe);
#ifdef _WIN32
  std::string& output = outcome.output;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < output.size(); ++i)
    if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n'))
      output[kept++] = output[i];
  output.resize(kept);
  outcome.exitCode = status;  // cmd.exe passes the program's exit code on
#else
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  // In text mode, as stdout is read: CR LF becomes LF on Windows.
  std::ifstream errors(errorFile);
  if (errorsApart) outcome.errors.assign(std::istreambuf_iterator<char>(errors), {});
  return outcome;
}

// Why `localhost` names no loopback address here, as in a minimal root without /etc/hosts; ""
// when it names one. Read from the hosts file, since the name looked up anywhere else would leave
// the machine; Windows names localhost itself.
inline std::string noNameForLoopback() {
#ifdef _WIN32
  return "";
#else
  std::ifstream hosts("/etc/hosts");
  std::string line;
  for (int lines = 0; lines < 10000 && std::getline(hosts, line); ++lines) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address;
    fields >> address;
    if (address.rfind("127.", 0) != 0 && address != "::1") continue;
    for (std::string name; fields >> name;)
      if (name == "localhost") return "";
  }
  return "/etc/hosts gives localhost no loopback address, and a lookup elsewhere would leave "
         "the machine";
#endif
}

// The reads of a whole run, in order: the selection, then the 21 value names.
inline const std::vector<Simulator::ObjectKey>& runReads() {
  static const auto reads = [] {
    std::vector<Simulator::ObjectKey> keys = {
        {objects::selectionIndex, objects::selectionSubindex}};
    for (int s : objects::nameSubindices) keys.emplace_back(objects::namesIndex, s);
    return keys;
  }();
  return reads;
}

// The sections every EDS file needs, then the head of the parameter section: the front of every
// test's first template piece, so that the run's own check of its file passes. The golden files
// in tests/golden begin with it.
inline constexpr const char* requiredSections =
    "[File]\n  DescText = \"test\";\n  CreateDate = 12-20-2026;\n  CreateTime = 12:00:00;\n"
    "  ModDate = 12-20-2026;\n  ModTime = 12:00:00;\n  Revision = 1.0;\n"
    "[Device]\n  VendCode = 65535;\n  VendName = \"test\";\n  ProdType = 0x2B;\n"
    "  ProdTypeStr = \"test\";\n  ProdCode = 1;\n  MajRev = 1;\n  MinRev = 1;\n"
    "  ProdName = \"test\";\n"
    "[Device Classification]\n  Class1 = EtherNetIP;\n[Params]\n";

#ifndef _WIN32
// The signals a run ends on, as the table of a test of them: each one whose default ends the
// process, but for those of a fault of the process itself; of the real-time signals the first two
// and the last.
inline std::vector<int> endingSignals() {
  return {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,   SIGUSR1,  SIGUSR2,      SIGVTALRM, SIGPROF,
          SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
}

// The signal's name, or "real-time signal N" for one of those, which strsignal names by number.
inline std::string signalName(int number) {
  return number >= SIGRTMIN ? "real-time signal " + std::to_string(number - SIGRTMIN)
                            : std::string(strsignal(number));
}

// Starts `argv` with stdout led to /dev/null, stderr to the file `errors` where one is named, and
// signal `ignored` (none: 0) ignored from its start, as `nohup` and a shell's background jobs
// start a program.
inline pid_t spawnQuiet(const std::vector<std::string>& argv, int ignored = 0,
                        const std::string& errors = "") {
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {  // only async-signal-safe calls up to the exec
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    if (!errors.empty()) dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (ignored) signal(ignored, SIG_IGN);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  return child;
}

// A user other than root to run `program` as, as root reads and searches every folder whatever
// its mode: `prefix` becomes the command that runs a program as user nobody, who is given the
// folder `dir`. Returns "" then, or why that user cannot run `program` and write in `dir`; when
// this is no root, `prefix` stays empty, as the user is another already.
inline std::string asAnotherUser(const fs::path& dir, const fs::path& program,
                                 std::string& prefix) {
  prefix.clear();
  if (geteuid() != 0) return "";
  const std::string command = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  std::error_code ignored;
  const fs::path probe = dir / "probe";
  if (std::system(("chown -R nobody:nogroup '" + dir.string() + "' && " + command + "'" +
                   program.string() + "' --version >/dev/null && " + command + "touch '" +
                   probe.string() + "'")
                      .c_str()) != 0 ||
      !fs::exists(probe, ignored))
    return "user nobody (setpriv --reuid=nobody) cannot run " + program.string() +
           " and write in " + dir.string();
  fs::remove(probe, ignored);
  prefix = command;
  return "";
}

// Sends signal `number` to `child`, a run in the working folder against `device`, once the run
// is reading the device (waited for generously, as a sanitized window starts slowly), and checks
// that it ended with 128 + the number, left no file behind and Output/Pramo.eds as it was;
// or, when the run started with the signal `ignored`, that the run went on to put its file in
// place, `device` answering at once from then on.
inline void signalDuringRun(pid_t child, int number, Simulator& device, bool ignored = false) {
  const fs::path file = fs::path("Output") / "Pramo.eds";
  std::error_code unknown;
  const bool had = fs::exists(file, unknown);
  const std::string before = had ? readFile(file) : "";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!draftInOutput() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(draftInOutput());  // the run is reading the device
  kill(child, number);
  // An ignored signal is dropped as it is sent, or as the run lets it in.
  if (ignored) device.setDelay(std::chrono::milliseconds(0));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), ignored ? 0 : 128 + number);
  EXPECT_EQ(leftovers(), "");
  EXPECT_EQ(fs::exists(file, unknown), ignored || had);
  if (ignored || had) {
    EXPECT_EQ(readFile(file) == before, !ignored);
  }
}
#endif

// Gives the working folder's first template piece a deployment's own [Device] identity in place
// of the shipped placeholders, for a run that is to give no warning of them.
inline void ownIdentity() {
  const fs::path piece = fs::path("Resources") / "eds_blank.eds";
  std::string text = readFile(piece);
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, text.find('\n', at) - at, to);
  };
  replace("VendCode =", "VendCode = 1234;");
  replace("VendName =", "VendName = \"Test Vendor\";");
  replace("Catalog =", "Catalog = \"PR-1\";");
  writeFile(piece, text);
}

// Puts the shipped first template piece back into the working folder.
inline void shippedIdentity() {
  fs::copy_file(fs::path(PRAMO_SOURCE_DIR) / "Resources" / "eds_blank.eds",
                fs::path("Resources") / "eds_blank.eds", fs::copy_options::overwrite_existing);
}

#ifndef _WIN32
// The peak resident memory, in KiB, of `body` run in a child process under an address-space
// limit of `limit` bytes; 0 when the child ended otherwise than by `body` returning true.
template <typename Body>
long peakOf(unsigned long limit, Body body) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return 0;
  const pid_t child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    const bool done = body();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long peak = usage.ru_maxrss;
    (void)!write(pipeEnds[1], &peak, sizeof peak);
    _exit(done ? 0 : 3);
  }
  close(pipeEnds[1]);
  long peak = 0;
  const bool told = read(pipeEnds[0], &peak, sizeof peak) == sizeof peak;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return told && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : 0;
}
#endif

// The adapter's shape of `selection` with the shipped template pieces, read as pramo-sim reads
// them from the source folder, which becomes the working folder.
inline adapter::Shape shippedShape(const std::string& selection) {
  fs::current_path(PRAMO_SOURCE_DIR);
  Pieces pieces;
  EXPECT_FALSE(readTemplatePieces(pieces));
  adapter::Shape shape;
  EXPECT_FALSE(adapterShape(selection, pieces, shape));
  return shape;
}

// The identity an adapter keys to: the shipped template's placeholder one (vendor 65535, device
// type 0x2B, product code 1) at revision 1.3, so that a key may ask for an older or a newer minor.
inline enip::Identity keyedIdentity() {
  enip::Identity identity = templateIdentity();
  identity.minorRevision = 3;
  return identity;
}

// The channels given, as a list of them.
inline std::vector<std::int32_t> channels(std::initializer_list<int> listed) {
  return {listed.begin(), listed.end()};
}

// Every channel, in order.
inline std::vector<std::int32_t> allChannels() {
  std::vector<std::int32_t> all;
  for (int c = 0; c < objects::channelCount; ++c) all.push_back(c);
  return all;
}

// A 44-character selection string with the given channels set.
inline std::string selection(std::initializer_list<int> channels) {
  std::string text(44, '0');
  for (int channel : channels) text[channel] = '1';
  return text;
}

// A selection as read from a device that gave `text` and no value names.
inline Selection selectionOf(const std::string& text) {
  Selection given;
  given.text = text;
  given.listed = get_config_array(given.text);
  return given;
}

// The [File] and [Device] sections, complete, in six lines.
inline constexpr const char* fileAndDevice =
    "[File]\n"
    "  DescText = \"d\"; CreateDate = 01-01-2024; CreateTime = 00:00:00;\n"
    "  ModDate = 01-01-2024; ModTime = 00:00:00; Revision = 1.0;\n"
    "[Device]\n"
    "  VendCode = 1; ProdType = 0x2B; ProdCode = 1; MajRev = 1; MinRev = 1;\n"
    "  VendName = \"v\"; ProdTypeStr = \"t\"; ProdName = \"p\";\n";

// A parameter of 21 fields with the given type code, data size, name, help and default.
inline std::string param(int n, const std::string& type, int size, const std::string& name,
                         const std::string& help = "", const std::string& fallback = "0") {
  return "  Param" + std::to_string(n) + " = 0,,,0x0000," + type + "," + std::to_string(size) +
         ",\"" + name + "\",\"\",\"" + help + "\",,," + fallback + ",,,,,,,,,0;\n";
}

// A parameter of 21 fields named "P": UDINT, 4 bytes unless told, with the given minimum,
// maximum and default, and the four scaling links `links`.
inline std::string param(int n, const std::string& limits = ",,0",
                         const std::string& typeAndSize = "0xC8,4",
                         const std::string& links = ",,,") {
  return "  Param" + std::to_string(n) + " = 0,,,0x0000," + typeAndSize + ",\"P\",\"\",\"\"," +
         limits + ",,,,," + links + ",0;\n";
}

}  // namespace fixtures
