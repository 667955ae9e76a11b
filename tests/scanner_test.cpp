// pramo-sim --enip against real scanners, each test in a network namespace of its own, where the
// fixed ports of EtherNet/IP are free: the adapter at 127.0.0.2 (TCP and UDP 44818, UDP 2222),
// the scanner at 127.0.0.1 (UDP 2222). The npm package st-ethernet-ip opens the connection and
// exchanges I/O; the refusals, the Forward Close and the timeout are driven by a scripted
// scanner whose bytes are built from the public layout (tests/scanner.h).

#include "scanner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "checker/eds_layout.h"
#include "checker/eds_reader.h"
#include "checker/plc_types.h"
#include "device/enip.h"
#include "device/pramo.h"
#include "fixtures.h"
#include "plc_reading.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scanner::bytes;
using scanner::put;

constexpr const char* adapterHost = "127.0.0.2";
constexpr const char* scannerHost = "127.0.0.1";
// A third host on the adapter's network, which opened nothing.
constexpr const char* intruderHost = "127.0.0.3";
const std::string ownSelection =
    fixtures::selection({2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43});

// pramo-sim with an object file of this selection, or with the shipped sample object file where
// the selection is empty, its stdout (the log) in a file.
class Adapter {
 public:
  Adapter(const fs::path& dir, const std::string& selection, const std::string& options = "",
          const std::string& enipHost = adapterHost)
      : log_(dir / "sim.log") {
    const fs::path objects = selection.empty()
                                 ? fs::path(PRAMO_SOURCE_DIR) / "examples" / "my-device.ini"
                                 : dir / "objects.ini";
    if (!selection.empty())
      fixtures::writeFile(objects, "[4C00sub28]\nParameterValue=" + selection + "\n");
    const std::string command = "cd '" PRAMO_SOURCE_DIR "' && echo $$ && exec " +
                                fixtures::timeLimit + "60 '" PRAMO_SIM_EXE "' --listen " +
                                std::string(adapterHost) + ":60000 --enip " + enipHost +
                                " --objects '" + objects.string() + "' " + options + " >'" +
                                log_.string() + "' 2>&1";
    pipe_ = popen(command.c_str(), "r");
    char line[32] = {};
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
    ready_ = !waitFor("EtherNet/IP on").empty();
  }
  ~Adapter() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (pipe_) pclose(pipe_);
  }

  bool ready() const { return ready_; }
  std::string log() const { return fixtures::readFile(log_); }
  // The first line of the log from `from` on that holds `text`, waited for up to 3 s; "" if none.
  std::string waitFor(const std::string& text, std::size_t from = 0) const {
    for (int i = 0; i < 300; ++i) {
      const std::string all = log();
      const std::size_t at = all.find(text, from);
      if (at != std::string::npos && all.find('\n', at) != std::string::npos) {
        const std::size_t begin = all.rfind('\n', at) + 1;
        return all.substr(begin, all.find('\n', at) - begin);
      }
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

 private:
  fs::path log_;
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  bool ready_ = false;
};

// A socket with a 2 s receive deadline, bound to `host:port` when `port` is given.
int openSocket(int type, const char* host = nullptr, int port = 0) {
  const int fd = socket(AF_INET, type, 0);
  timeval deadline{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  if (host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

sockaddr_in addressOf(const char* host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host, &address.sin_addr);
  return address;
}

// What a CIP reply says.
struct CipReply {
  int status = -1;
  std::vector<std::uint16_t> additional;
  std::string data;
  std::vector<enip::Item> items;  // of the SendRRData reply, after the CIP reply's
};

// A scanner over TCP from `from` (any port): a session, unconnected messages in SendRRData and
// connected ones in SendUnitData.
class ScriptedScanner {
 public:
  explicit ScriptedScanner(const char* from = scannerHost, const char* to = adapterHost)
      : fd_(openSocket(SOCK_STREAM, from, 0)) {
    const sockaddr_in address = addressOf(to, enip::defaultPort);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~ScriptedScanner() { close(fd_); }

  // RegisterSession; the reply's status.
  std::uint32_t registerSession() {
    enip::Header header;
    header.command = enip::registerSession;
    const std::string reply = exchange(enip::encodeMessage(header, bytes({1, 0, 0, 0})));
    if (reply.size() < enip::headerLength) return 0xFFFFFFFF;
    const enip::Header answered = enip::decodeHeader(reply);
    if (answered.status == 0) session_ = answered.session;
    return answered.status;
  }

  // A message router request sent in SendRRData, the CPF items `after` after it.
  CipReply send(const std::string& request, const std::vector<enip::Item>& after = {}) {
    return replyOf(exchange(unconnected(request, after)));
  }

  // The SendRRData message of a message router request, the CPF items `after` after it.
  std::string unconnected(const std::string& request, const std::vector<enip::Item>& after = {}) {
    enip::Header header;
    header.command = enip::sendRRData;
    header.session = session_;
    std::string data(6, '\0');
    std::vector<enip::Item> items{{0x0000, {}}, {0x00B2, request}};
    items.insert(items.end(), after.begin(), after.end());
    return enip::encodeMessage(header, data + enip::encodeItems(items));
  }

  // What the SendRRData reply `reply` says.
  static CipReply replyOf(const std::string& reply) {
    CipReply cip;
    const auto message = enip::decodeMessage(reply);
    if (!message || message.value.header.status != 0 || message.value.data.size() < 6) return cip;
    const auto items = enip::decodeItems(std::string_view(message.value.data).substr(6));
    if (!items || items.value.size() < 2 || items.value[1].data.size() < 4) return cip;
    const std::string& r = items.value[1].data;
    cip.status = static_cast<unsigned char>(r[2]);
    const std::size_t words = static_cast<unsigned char>(r[3]);
    for (std::size_t i = 0; i < words && 5 + 2 * i < r.size(); ++i)
      cip.additional.push_back(
          static_cast<std::uint16_t>(static_cast<unsigned char>(r[4 + 2 * i]) |
                                     static_cast<unsigned char>(r[5 + 2 * i]) << 8));
    cip.data = r.substr(std::min(r.size(), 4 + 2 * words));
    cip.items.assign(items.value.begin() + 2, items.value.end());
    return cip;
  }

  CipReply open(const scanner::Open& o, const std::vector<enip::Item>& after = {}) {
    return send(
        scanner::connectionManagerRequest(o.large ? 0x5B : 0x54, scanner::forwardOpenData(o)),
        after);
  }

  // A connected message in SendUnitData on O->T connection `id` with sequence count `count`;
  // the reply's connected address and data items, none when no reply came within `wait`.
  std::optional<std::vector<enip::Item>> sendConnected(std::uint32_t id, std::uint16_t count,
                                                       const std::string& request,
                                                       timeval wait = {2, 0}) {
    enip::Header header;
    header.command = enip::sendUnitData;
    header.session = session_;
    std::string address, item;
    put(address, id, 4);
    put(item, count, 2);
    const std::string data =
        std::string(6, '\0') + enip::encodeItems({{0x00A1, address}, {0x00B1, item + request}});
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string reply = exchange(enip::encodeMessage(header, data));
    timeval back{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
    const auto message = enip::decodeMessage(reply);
    if (!message || message.value.header.command != enip::sendUnitData ||
        message.value.data.size() < 6)
      return std::nullopt;
    const auto items = enip::decodeItems(std::string_view(message.value.data).substr(6));
    if (!items) return std::nullopt;
    return items.value;
  }
  CipReply closeConnection(const scanner::Open& o) {
    return send(scanner::connectionManagerRequest(0x4E, scanner::forwardCloseData(o)));
  }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Sends `request` and returns one whole reply; "" when none came.
  std::string exchange(const std::string& request) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return "";
    std::string reply;
    char chunk[4096];
    while (reply.size() < enip::headerLength || reply.size() < enip::messageLength(reply)) {
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      reply.append(chunk, static_cast<std::size_t>(n));
    }
    return reply;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::uint32_t session_ = 0;
};

// The O->T packet of a connection: its sequence number (by default the count), sequence count,
// the run header and `data`.
std::string toTargetPacket(std::uint32_t id, std::uint16_t count, const std::string& data,
                           std::optional<std::uint32_t> sequence = std::nullopt) {
  std::string out = bytes({2, 0, 0x02, 0x80, 8, 0});
  put(out, id, 4);
  put(out, sequence.value_or(count), 4);
  out += bytes({0xB1, 0x00});
  put(out, 6 + data.size(), 2);
  put(out, count, 2);
  put(out, 1, 4);  // run
  return out + data;
}

std::uint32_t u32(const std::string& data, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

class ScannerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = fixtures::ownNetwork(); !why.empty()) GTEST_SKIP() << why;
  }
  fixtures::WorkDir dir{"scanner"};
};

// The connection as the file that pramo-eds wrote from the adapter declares it.
struct Declared {
  long long inBytes = -1, outBytes = -1, rpi = 0, in = 0, out = 0, config = 0;
};

Declared declaredIn(const std::string& file) {
  eds::Problems problems;
  const eds::Document document = eds::read(file, problems);
  const eds::Layout layout = eds::layout(document, problems);
  Declared d;
  for (const eds::Connection& c : layout.connections) {
    if (c.key != "Connection1") continue;
    d.inBytes = c.toOriginator.bytes.value_or(-1);
    d.outBytes = c.toTarget.bytes.value_or(-1);
    d.rpi = c.toTarget.rpiMicroseconds.value_or(0);
    d.in = c.toOriginator.instance.value_or(0);
    d.out = c.toTarget.instance.value_or(0);
    d.config = c.configuration.instance.value_or(0);
  }
  return d;
}

std::string hexOf(const std::string& data) {
  std::string out;
  char text[3];
  for (const char byte : data) {
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(byte));
    out += text;
  }
  return out;
}

// Runs st-ethernet-ip's scanner; its JSON line.
std::string runStScanner(const Declared& d, long long inBytes, long long outBytes, long long rpiMs,
                         double seconds, const std::string& outputHex) {
  const std::string command =
      "NODE_PATH='" PRAMO_SCANNER_DIR "/node_modules' exec timeout 20 node '" PRAMO_SOURCE_DIR
      "/tests/scanner.js' " +
      std::string(scannerHost) + " " + adapterHost + " " + std::to_string(rpiMs) + " " +
      std::to_string(inBytes) + " " + std::to_string(outBytes) + " " + std::to_string(d.config) +
      " " + std::to_string(d.in) + " " + std::to_string(d.out) + " " + std::to_string(seconds) +
      " " + (outputHex.empty() ? "00" : outputHex);
  return fixtures::runProgram("sh", "-c \"" + command + "\"").output;
}

bool haveStScanner() {
  return fs::exists(PRAMO_SCANNER_DIR "/node_modules/st-ethernet-ip/package.json");
}

// Why the scanner is not there: the reason scripts/scanner.sh left, where it left one.
std::string noStScanner() {
  std::string reason;
  std::ifstream file(PRAMO_SCANNER_DIR "/unavailable");
  std::getline(file, reason);
  return "st-ethernet-ip is not installed" + (reason.empty() ? "" : ": " + reason) +
         "; run scripts/scanner.sh";
}

// For each selection, and the sample object file the README's PLC-side commands hand to
// pramo-sim with its identity: pramo-eds writes the file from the adapter, st-ethernet-ip opens
// Connection1 with the file's sizes, instances and default RPI and exchanges I/O for a second;
// the T->O packets counted by the scanner, the O->T ones by the adapter's log when the scanner's
// silence times the connection out, and the output bytes read back over CiA 309-3.
TEST_F(ScannerTest, ExchangesIoForASecondForEachSelection) {
  if (!haveStScanner()) GTEST_SKIP() << noStScanner();
  const struct {
    const char* what;
    std::string selection;
  } cases[] = {
      {"the simulator's own", ownSelection},
      {"all 44 channels", std::string(44, '1')},
      {"no output channels", fixtures::selection({0, 1, 42, 43})},
      {"the shipped sample object file, with its identity", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir simDir("adapter");
    Adapter adapter(simDir.path(), c.selection);
    ASSERT_TRUE(adapter.ready()) << adapter.log();
    const fixtures::Outcome run =
        fixtures::runProgram(PRAMO_EDS_EXE, "--ip " + std::string(adapterHost) + ":60000");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Declared d = declaredIn(fixtures::readFile("Output/Pramo.eds"));
    ASSERT_GE(d.inBytes, 0);
    ASSERT_GE(d.outBytes, 0);
    EXPECT_EQ(d.rpi, 10'000);

    std::string output;
    for (long long i = 0; i < d.outBytes; ++i) output += static_cast<char>(0xA0 + i);
    const std::string seen = runStScanner(d, d.inBytes, d.outBytes, d.rpi / 1000, 1, hexOf(output));
    EXPECT_NE(seen.find("\"connected\":true"), std::string::npos) << seen << adapter.log();
    // One packet each 10 ms of the window the scanner measured, give or take 5 %: none missed,
    // none sent in a burst to catch up.
    const auto number = [&](const char* key) {
      const std::size_t at = seen.find(std::string("\"") + key + "\":");
      return at == std::string::npos ? 0 : std::atoi(seen.c_str() + at + std::strlen(key) + 3);
    };
    const int expected = number("milliseconds") * 1000 / static_cast<int>(d.rpi);
    EXPECT_GE(number("packets"), expected * 95 / 100) << seen;
    EXPECT_LE(number("packets"), expected * 105 / 100 + 1) << seen;
    EXPECT_GE(number("milliseconds"), 990) << seen;  // a second of it
    const std::string opened = adapter.waitFor("open 127.0.0.1");
    EXPECT_NE(opened.find(" " + std::to_string(d.outBytes + 6) + " bytes, T->O"), std::string::npos)
        << opened;
    EXPECT_NE(opened.find(" " + std::to_string(d.inBytes + 2) + " bytes to 127.0.0.1:2222"),
              std::string::npos)
        << opened;
    EXPECT_NE(opened.find("RPI 10000/10000 us"), std::string::npos) << opened;
    // The scanner stopped with its process; the connection times out and says what it carried.
    const std::string ended = adapter.waitFor("timed out 127.0.0.1");
    const std::size_t produced = ended.find("; "), consumed = ended.find("produced, ");
    ASSERT_NE(consumed, std::string::npos) << adapter.log();
    EXPECT_GE(std::atoi(ended.c_str() + produced + 2), 80) << ended;
    EXPECT_GE(std::atoi(ended.c_str() + consumed + 10), 80) << ended;

    Pramo device{fixtures::tcp()};
    ASSERT_EQ(device.Connect((std::string(adapterHost) + ":60000").c_str()), 0);
    char text[256] = {};
    ASSERT_EQ(device.SDORead(0x5101, 3, text, sizeof text - 1), 0);
    EXPECT_EQ(text, hexOf(output));
  }
}

// st-ethernet-ip asking for a size the file does not declare gets no data; the adapter logs why.
// (It takes no RPI below 8 ms, so the scripted scanner asks for one below Param1's minimum.)
TEST_F(ScannerTest, RefusesAnStScannerThatDisagreesWithTheFile) {
  if (!haveStScanner()) GTEST_SKIP() << noStScanner();
  Adapter adapter(dir.path(), ownSelection);
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  const Declared d{42, 24, 10'000, 100, 101, 102};
  const struct {
    long long in, out, rpiMs;
    const char* logged;
  } cases[] = {
      {43, 24, 10, "extended 0x0128: T->O size 45, expected 44"},
      {42, 23, 10, "extended 0x0127: O->T size 29, expected 30"},
  };
  std::size_t from = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    const std::string seen = runStScanner(d, c.in, c.out, c.rpiMs, 0, "");
    EXPECT_NE(seen.find("\"connected\":false"), std::string::npos) << seen;
    const std::string line = adapter.waitFor(c.logged, from);
    EXPECT_NE(line, "") << adapter.log();
    from = adapter.log().size();
  }
}

// The refusals a PLC shows, each to a scripted Forward Open that differs from the file in one
// point; then a second owner, a duplicate, and Forward Close by the triad.
TEST_F(ScannerTest, RefusesWhatTheFileAndTheDeviceDoNotDeclare) {
  Adapter adapter(dir.path(), ownSelection);
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  ScriptedScanner plc;
  ASSERT_TRUE(plc.connected());
  ASSERT_EQ(plc.registerSession(), 0u);
  const struct {
    const char* what;
    void (*change)(scanner::Open&);
    std::vector<std::uint16_t> additional;
  } cases[] = {
      {"wrong vendor", [](scanner::Open& o) { o.key = scanner::key(1, 0x2B, 1, 1, 1); }, {0x0114}},
      {"wrong product code",
       [](scanner::Open& o) { o.key = scanner::key(0xFFFF, 0x2B, 2, 1, 1); },
       {0x0114}},
      {"wrong device type",
       [](scanner::Open& o) { o.key = scanner::key(0xFFFF, 0x0C, 1, 1, 1); },
       {0x0115}},
      {"wrong revision",
       [](scanner::Open& o) { o.key = scanner::key(0xFFFF, 0x2B, 1, 2, 1); },
       {0x0116}},
      {"O->T one short", [](scanner::Open& o) { o.toTargetSize = 29; }, {0x0127, 30}},
      {"O->T one over", [](scanner::Open& o) { o.toTargetSize = 31; }, {0x0127, 30}},
      {"T->O one short", [](scanner::Open& o) { o.toOriginatorSize = 43; }, {0x0128, 44}},
      {"T->O one over", [](scanner::Open& o) { o.toOriginatorSize = 45; }, {0x0128, 44}},
      {"RPI below the minimum",
       [](scanner::Open& o) { o.toTargetRpi = o.toOriginatorRpi = 1999; },
       {0x0112, 0x0202, 2000, 0, 2000, 0}},
      {"a bad path",
       [](scanner::Open& o) {
         o.points = bytes({0x20, 0x04, 0x7F, 0x00});
       },
       {0x0315}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scanner::Open o;
    c.change(o);
    const CipReply reply = plc.open(o);
    EXPECT_EQ(reply.status, 0x01);
    EXPECT_EQ(reply.additional, c.additional);
    // The refusal names the triad.
    EXPECT_EQ(reply.data.substr(0, 8), scanner::forwardCloseData(o).substr(2, 8));
    char extended[8];
    std::snprintf(extended, sizeof extended, "0x%04X", c.additional[0]);
    EXPECT_NE(adapter.waitFor(std::string("extended ") + extended), "") << adapter.log();
  }

  scanner::Open owner;
  owner.key = scanner::key(0xFFFF, 0x2B, 1, 1, 1, true);
  const CipReply opened = plc.open(owner);
  ASSERT_EQ(opened.status, 0x00) << opened.additional.size();
  ASSERT_EQ(opened.data.size(), 26u);
  EXPECT_EQ(u32(opened.data, 4), owner.toOriginatorId);
  EXPECT_EQ(u32(opened.data, 16), 10'000u);  // the O->T API
  EXPECT_EQ(plc.open(owner).additional, std::vector<std::uint16_t>{0x0100});
  scanner::Open second;
  second.serial = 0x0202;
  second.originatorSerial = 0xBEEF'0002;
  ScriptedScanner other;
  ASSERT_EQ(other.registerSession(), 0u);
  EXPECT_EQ(other.open(second).additional, std::vector<std::uint16_t>{0x0106});

  EXPECT_EQ(other.closeConnection(second).additional, std::vector<std::uint16_t>{0x0107});
  const CipReply closed = plc.closeConnection(owner);
  EXPECT_EQ(closed.status, 0x00);
  EXPECT_NE(adapter.waitFor("closed 127.0.0.1 by Forward Close"), "") << adapter.log();
  EXPECT_EQ(other.open(second).status, 0x00);
  EXPECT_EQ(other.closeConnection(second).status, 0x00);
  // A Large Forward Open of the same connection, its parameters in 32 bits.
  scanner::Open large;
  large.large = true;
  EXPECT_EQ(other.open(large).status, 0x00);
  large.toOriginatorSize = 43;
  large.serial = 0x0505;
  EXPECT_EQ(plc.open(large).additional, (std::vector<std::uint16_t>{0x0106}));
}

// A scanner that stops sending: the connection times out at the RPI times its multiplier and
// then produces no more.
TEST_F(ScannerTest, TimesOutWhenTheScannerStopsSending) {
  Adapter adapter(dir.path(), ownSelection);
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  const int udp = openSocket(SOCK_DGRAM, scannerHost, 2222);
  ASSERT_GE(udp, 0);
  ScriptedScanner plc;
  ASSERT_EQ(plc.registerSession(), 0u);
  scanner::Open o;  // multiplier 0: 4 times the 10 ms RPI
  const CipReply opened = plc.open(o);
  ASSERT_EQ(opened.status, 0x00);
  const std::uint32_t toTargetId = u32(opened.data, 0);
  const sockaddr_in to = addressOf(adapterHost, 2222);
  char packet[600];
  int received = 0;
  for (std::uint16_t n = 1; n <= 10; ++n) {
    const std::string out = toTargetPacket(toTargetId, n, std::string(24, char(n)));
    sendto(udp, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (recv(udp, packet, sizeof packet, 0) == 62) ++received;  // 18 + 2 + 42 bytes
  }
  EXPECT_GE(received, 10);
  const std::string ended = adapter.waitFor("timed out 127.0.0.1");
  EXPECT_NE(ended.find("no O->T within 40 ms"), std::string::npos) << adapter.log();
  EXPECT_NE(ended.find("10 consumed"), std::string::npos) << ended;
  // Whatever was under way is drained; then nothing more comes.
  timeval shortly{0, 100'000};
  setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &shortly, sizeof shortly);
  while (recv(udp, packet, sizeof packet, 0) > 0) {
  }
  EXPECT_LT(recv(udp, packet, sizeof packet, 0), 0);
  close(udp);
}

// At most the sessions and connections set; a flood of ListIdentity datagrams and Forward Opens
// leaves it answering.
TEST_F(ScannerTest, BoundsSessionsAndConnectionsAndOutlastsAFlood) {
  Adapter adapter(dir.path(), ownSelection, "--max-connections 0");
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  std::vector<std::unique_ptr<ScriptedScanner>> plcs;
  for (int i = 0; i < 32; ++i) {
    plcs.push_back(std::make_unique<ScriptedScanner>());
    EXPECT_EQ(plcs.back()->registerSession(), 0u);
  }
  ScriptedScanner more;
  EXPECT_EQ(more.registerSession(), 0x0002u);  // insufficient memory
  // Once the adapter has seen one of them close, a session is free again.
  plcs.pop_back();
  std::unique_ptr<ScriptedScanner> free;
  for (int i = 0; i < 200; ++i) {
    free = std::make_unique<ScriptedScanner>();
    if (free->registerSession() == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  ScriptedScanner& again = *free;
  EXPECT_EQ(again.registerSession(), 0x0003u);  // registered already
  EXPECT_EQ(again.open({}).additional, std::vector<std::uint16_t>{0x0113});

  const int udp = openSocket(SOCK_DGRAM, scannerHost, 0);
  const sockaddr_in to = addressOf(adapterHost, enip::defaultPort);
  const std::string ask = enip::listIdentityRequest();
  for (int i = 0; i < 20'000; ++i)
    sendto(udp, ask.data(), ask.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  for (int i = 0; i < 2'000; ++i) {
    scanner::Open o;
    o.serial = static_cast<std::uint16_t>(i);
    EXPECT_EQ(again.open(o).additional, std::vector<std::uint16_t>{0x0113});
    if (HasFailure()) break;
  }
  // Still answering, over UDP and TCP.
  timeval shortly{0, 200'000};
  setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &shortly, sizeof shortly);
  char reply[600];
  while (recv(udp, reply, sizeof reply, 0) > 0) {
  }
  sendto(udp, ask.data(), ask.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  EXPECT_GT(recv(udp, reply, sizeof reply, 0), 24);
  close(udp);
  EXPECT_TRUE(enip::decodeListIdentityReply(again.exchange(ask)));
}

// With an I/O port other than 2222 the Forward Open reply names it in an O->T socket address
// item, and O->T taken there; a multicast T->O gets its group in a T->O socket address item and
// an ID that the adapter chose.
TEST_F(ScannerTest, NamesItsIoPortAndItsMulticastGroup) {
  Adapter adapter(dir.path(), ownSelection, "--io-port 2300");
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  const int udp = openSocket(SOCK_DGRAM, scannerHost, 2222);
  ASSERT_GE(udp, 0);
  ScriptedScanner plc;
  ASSERT_EQ(plc.registerSession(), 0u);
  scanner::Open o;
  const CipReply opened = plc.open(o);
  ASSERT_EQ(opened.status, 0x00);
  ASSERT_EQ(opened.items.size(), 1u);
  EXPECT_EQ(opened.items[0].type, 0x8000);
  // sin_family 2, sin_port 2300 and sin_addr 127.0.0.2, big-endian, then 8 zero bytes.
  EXPECT_EQ(opened.items[0].data, bytes({0, 2, 0x08, 0xFC, 127, 0, 0, 2}) + std::string(8, '\0'));
  const sockaddr_in to = addressOf(adapterHost, 2300);
  const std::string out = toTargetPacket(u32(opened.data, 0), 1, "OUTPUT-DATA-24-BYTES-ABC");
  sendto(udp, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  EXPECT_NE(adapter.waitFor("1 consumed"), "") << adapter.log();
  close(udp);

  scanner::Open group;
  group.serial = 0x0303;
  group.toOriginatorType = 1;
  const CipReply multicast = plc.open(group);
  ASSERT_EQ(multicast.status, 0x00);
  EXPECT_NE(u32(multicast.data, 4), group.toOriginatorId);
  ASSERT_EQ(multicast.items.size(), 2u);
  EXPECT_EQ(multicast.items[0].type, 0x8001);
  // The first of the 32 groups of host 2 of 127.0.0.0/8: 239.192.1.32.
  EXPECT_EQ(multicast.items[0].data,
            bytes({0, 2, 0x08, 0xAE, 239, 192, 1, 32}) + std::string(8, '\0'));
}

// Sends `bytes` from the socket `fd` to host:port.
void sendTo(int fd, const std::string& bytes, const char* host, int port) {
  const sockaddr_in to = addressOf(host, port);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Whether a datagram comes to `fd` within 100 ms.
bool datagramComes(int fd) {
  timeval shortly{0, 100'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortly, sizeof shortly);
  char packet[600];
  return recv(fd, packet, sizeof packet, 0) >= 0;
}

// The last O->T data the adapter took, read back over CiA 309-3 as hex digits; once it is
// `expected`, or after 2 s.
std::string outputOnceItIs(const std::string& expected) {
  std::string seen;
  for (int i = 0; i < 200 && seen != expected; ++i) {
    if (i) std::this_thread::sleep_for(10ms);
    Pramo device{fixtures::tcp()};
    if (device.Connect((std::string(adapterHost) + ":60000").c_str()) != 0) continue;
    char text[256] = {};
    if (device.SDORead(0x5101, 3, text, sizeof text - 1) == 0) seen = text;
  }
  return seen;
}

// A T->O socket address item naming `host:port`.
std::string socketAddressItem(const char* host, int port) {
  std::string out = bytes({0, 2});
  out += static_cast<char>(port >> 8);
  out += static_cast<char>(port & 0xFF);
  in_addr address{};
  inet_pton(AF_INET, host, &address);
  out.append(reinterpret_cast<const char*>(&address), 4);
  return out + std::string(8, '\0');
}

// The connection is the originator's alone: T->O goes to its address whatever host the socket
// address item names, and only its O->T is taken, only when newer than the last one, only its
// Forward Close closes; a third host on the network neither aims, feeds, rolls back nor closes.
TEST_F(ScannerTest, TrustsOnlyItsOriginator) {
  Adapter adapter(dir.path(), ownSelection);
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  const int owner = openSocket(SOCK_DGRAM, scannerHost, 2400);
  const int aimedAt = openSocket(SOCK_DGRAM, intruderHost, 2400);
  const int intruder = openSocket(SOCK_DGRAM, intruderHost, 2222);
  ASSERT_GE(owner, 0);
  ASSERT_GE(aimedAt, 0);
  ASSERT_GE(intruder, 0);
  ScriptedScanner plc;
  ASSERT_EQ(plc.registerSession(), 0u);
  scanner::Open o;
  o.timeoutMultiplier = 7;  // 5.12 s: the first packets cannot time it out
  const CipReply opened = plc.open(o, {{0x8001, socketAddressItem(intruderHost, 2400)}});
  ASSERT_EQ(opened.status, 0x00);
  const std::uint32_t id = u32(opened.data, 0);
  EXPECT_TRUE(datagramComes(owner));
  EXPECT_FALSE(datagramComes(aimedAt));
  EXPECT_NE(adapter.waitFor("bytes to 127.0.0.1:2400"), "") << adapter.log();

  ScriptedScanner other(intruderHost);
  ASSERT_EQ(other.registerSession(), 0u);
  const CipReply refused = other.closeConnection(o);
  EXPECT_EQ(refused.status, 0x01);
  EXPECT_EQ(refused.additional, std::vector<std::uint16_t>{0x0107});
  EXPECT_NE(adapter.waitFor("refused 127.0.0.3: status 0x01, extended 0x0107"), "")
      << adapter.log();

  const struct {
    const char* what;
    int from;
    std::uint16_t count;
    std::uint32_t sequence;
    char fill;
  } packets[] = {
      {"taken", owner, 10, 0xFFFF'FFF0, 'A'},
      {"late", owner, 9, 0xFFFF'FFEF, 'B'},
      {"replayed", owner, 10, 0xFFFF'FFF0, 'B'},
      {"taken", owner, 11, 0xFFFF'FFF1, 'C'},
      {"from a third host", intruder, 12, 0xFFFF'FFF2, 'D'},
      {"taken, after the sequence number wrapped around", owner, 12, 2, 'E'},
      {"late, from before the wrap", owner, 13, 0xFFFF'FFF8, 'G'},
  };
  for (const auto& p : packets)
    sendTo(p.from, toTargetPacket(id, p.count, std::string(24, p.fill), p.sequence), adapterHost,
           2222);
  // Datagrams to one socket are taken in the order they came, so F's being there means that all
  // before it were seen.
  sendTo(owner, toTargetPacket(id, 14, std::string(24, 'F'), 3), adapterHost, 2222);
  EXPECT_EQ(outputOnceItIs(hexOf(std::string(24, 'F'))), hexOf(std::string(24, 'F')));
  EXPECT_EQ(plc.closeConnection(o).status, 0x00);
  const std::string closed = adapter.waitFor("closed 127.0.0.1 by Forward Close");
  EXPECT_NE(closed.find(", 4 consumed"), std::string::npos) << adapter.log();

  // A third host's O->T does not keep a connection alive whose originator went silent.
  scanner::Open again;
  again.serial = 0x0202;
  const CipReply reopened = plc.open(again);
  ASSERT_EQ(reopened.status, 0x00);
  const std::uint32_t second = u32(reopened.data, 0);
  sendTo(owner, toTargetPacket(second, 1, std::string(24, 'H')), adapterHost, 2222);
  const std::size_t from = adapter.log().size();
  bool timedOut = false;
  for (std::uint16_t n = 2; n < 200 && !timedOut; ++n) {
    sendTo(intruder, toTargetPacket(second, n, std::string(24, 'I')), adapterHost, 2222);
    std::this_thread::sleep_for(5ms);
    timedOut = adapter.log().find("timed out", from) != std::string::npos;
  }
  EXPECT_TRUE(timedOut) << adapter.log();
  EXPECT_EQ(outputOnceItIs(hexOf(std::string(24, 'H'))), hexOf(std::string(24, 'H')));
  for (const int fd : {owner, aimedAt, intruder}) close(fd);
}

// One receive of `fd`, and when the kernel took it in (SO_TIMESTAMPNS).
std::pair<std::string, timespec> receiveStamped(int fd) {
  char data[4096], control[256];
  iovec part{data, sizeof data};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &message, 0);
  timespec at{};
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
  return {n > 0 ? std::string(data, static_cast<std::size_t>(n)) : "", at};
}

// Whether the kernel stamps TCP segments as they come in, asked up to `attempts` times a
// millisecond apart. It turns stamping on a moment after the first socket asks for it. A UDP
// datagram cannot tell: one that came unstamped is stamped as it is read, so only a TCP segment
// shows it.
bool kernelStampsTcp(int attempts) {
  const int listener = openSocket(SOCK_STREAM, scannerHost, 0);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener, 1);
  const int sender = openSocket(SOCK_STREAM);
  connect(sender, reinterpret_cast<sockaddr*>(&address), length);
  const int receiver = accept(listener, nullptr, nullptr);
  const int on = 1;
  setsockopt(receiver, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  bool stamped = false;
  for (int i = 0; i < attempts && !stamped && receiver >= 0; ++i) {
    if (i > 0) std::this_thread::sleep_for(1ms);
    if (::send(sender, "p", 1, MSG_NOSIGNAL) != 1) break;
    stamped = receiveStamped(receiver).second.tv_sec != 0;
  }
  for (const int fd : {receiver, sender, listener})
    if (fd >= 0) close(fd);
  return stamped;
}

// A scanner opens its I/O port once the Forward Open reply names the connection: the first T->O
// comes after the reply, not before it to a port still closed.
TEST_F(ScannerTest, ProducesOnlyAfterTheForwardOpenReply) {
  Adapter adapter(dir.path(), ownSelection);
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  const int udp = openSocket(SOCK_DGRAM, scannerHost, 2222);
  ASSERT_GE(udp, 0);
  ScriptedScanner plc;
  ASSERT_EQ(plc.registerSession(), 0u);
  const int on = 1;
  for (const int fd : {udp, plc.fd()})
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
  // Stamping, once on, stays on while these two sockets ask for it.
  ASSERT_TRUE(kernelStampsTcp(2000));
  const scanner::Open o;
  const std::string request =
      plc.unconnected(scanner::connectionManagerRequest(0x54, scanner::forwardOpenData(o)));
  ASSERT_EQ(::send(plc.fd(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const auto [reply, replied] = receiveStamped(plc.fd());
  ASSERT_EQ(ScriptedScanner::replyOf(reply).status, 0x00) << reply.size() << " bytes of reply";
  const auto [first, produced] = receiveStamped(udp);
  ASSERT_FALSE(first.empty()) << "no T->O within 2 s" << adapter.log();
  EXPECT_EQ(u32(first, 10), 1u);  // the first sequence number
  const auto nanoseconds = [](const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  // Both stamped by the kernel, or the order cannot be told.
  ASSERT_NE(nanoseconds(replied), 0);
  ASSERT_NE(nanoseconds(produced), 0);
  EXPECT_GE(nanoseconds(produced), nanoseconds(replied)) << adapter.log();
  close(udp);
}

// The Identity object's status says whether an I/O connection owns the device and in what
// state, over explicit messages and ListIdentity alike.
TEST_F(ScannerTest, ShowsItsOwnerInTheIdentityStatus) {
  Adapter adapter(dir.path(), ownSelection);
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  const int udp = openSocket(SOCK_DGRAM, scannerHost, 2222);
  ASSERT_GE(udp, 0);
  ScriptedScanner plc;
  ASSERT_EQ(plc.registerSession(), 0u);
  const auto status = [&] {
    const CipReply reply = plc.send(bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x05}));
    return reply.data.size() == 2 ? static_cast<int>(static_cast<unsigned char>(reply.data[0]) |
                                                     static_cast<unsigned char>(reply.data[1]) << 8)
                                  : -1;
  };
  const auto listed = [&] {
    const auto identity = enip::decodeListIdentityReply(plc.exchange(enip::listIdentityRequest()));
    return identity ? static_cast<int>(identity.value.status) : -1;
  };
  EXPECT_EQ(status(), 0x0030);  // extended status 3: no I/O connection
  scanner::Open o;
  const CipReply opened = plc.open(o);
  ASSERT_EQ(opened.status, 0x00);
  EXPECT_EQ(status(), 0x0071);  // owned; 7: an I/O connection, in idle mode
  EXPECT_EQ(listed(), 0x0071);
  sendTo(udp, toTargetPacket(u32(opened.data, 0), 1, std::string(24, 'R')), adapterHost, 2222);
  EXPECT_EQ(outputOnceItIs(hexOf(std::string(24, 'R'))), hexOf(std::string(24, 'R')));
  EXPECT_EQ(status(), 0x0061);  // owned; 6: one in run mode
  EXPECT_EQ(plc.closeConnection(o).status, 0x00);
  EXPECT_EQ(status(), 0x0030);
  EXPECT_EQ(listed(), 0x0030);
  close(udp);
}

// A PLC's connected message instruction: a class 3 connection to the message router, explicit
// messages in SendUnitData on it from its own session only, then closed by Forward Close. The
// connections beside the one I/O connection are bounded by --max-connections.
TEST_F(ScannerTest, ServesClassThreeConnectedMessages) {
  Adapter adapter(dir.path(), ownSelection, "--max-connections 2");
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  ScriptedScanner plc;
  ASSERT_EQ(plc.registerSession(), 0u);
  scanner::Open m;
  m.serial = 0x0C03;
  m.transport = 0xA3;  // server, application object trigger, class 3
  m.points = bytes({0x20, 0x02, 0x24, 0x01});
  m.toTargetSize = m.toOriginatorSize = 504;
  m.toTargetRpi = m.toOriginatorRpi = 2'000'000;
  m.toOriginatorId = 0x0C0C'0003;
  const CipReply opened = plc.open(m);
  ASSERT_EQ(opened.status, 0x00) << adapter.log();
  const std::uint32_t id = u32(opened.data, 0);
  const std::string name = bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07});
  const auto reply = plc.sendConnected(id, 7, name);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 2u);
  EXPECT_EQ((*reply)[0].type, 0x00A1);
  EXPECT_EQ(u32((*reply)[0].data, 0), m.toOriginatorId);
  EXPECT_EQ((*reply)[1].type, 0x00B1);
  EXPECT_EQ((*reply)[1].data, bytes({7, 0, 0x8E, 0, 0, 0, 25}) + "Pramo Measuring Amplifier");
  // The same count again is the request sent again: its reply again, whatever it now holds.
  const auto again = plc.sendConnected(id, 7, bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01}));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ(again->at(1).data, reply->at(1).data);
  const auto next = plc.sendConnected(id, 8, bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01}));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->at(1).data, bytes({8, 0, 0x8E, 0, 0, 0, 0xFF, 0xFF}));  // the vendor

  // Not on a connection that is not open, nor on one of another session.
  EXPECT_FALSE(plc.sendConnected(id ^ 0x10, 8, name, {0, 100'000}));
  ScriptedScanner other;
  ASSERT_EQ(other.registerSession(), 0u);
  EXPECT_FALSE(other.sendConnected(id, 8, name, {0, 100'000}));

  // The I/O connection beside it, then no third.
  EXPECT_EQ(other.open({}).status, 0x00);
  scanner::Open third = m;
  third.serial = 0x0303;
  EXPECT_EQ(plc.open(third).additional, std::vector<std::uint16_t>{0x0113});

  EXPECT_EQ(plc.closeConnection(m).status, 0x00);
  EXPECT_FALSE(plc.sendConnected(id, 9, name, {0, 100'000}));
  EXPECT_EQ(plc.open(third).status, 0x00);

  // A class 3 connection ends with the TCP connection that carried it, its place free again.
  EXPECT_EQ(plc.closeConnection(third).status, 0x00);
  {
    ScriptedScanner brief;
    ASSERT_EQ(brief.registerSession(), 0u);
    EXPECT_EQ(brief.open(m).status, 0x00);
  }
  EXPECT_NE(adapter.waitFor("closed 127.0.0.1 with its session"), "") << adapter.log();
  EXPECT_EQ(plc.open(third).status, 0x00);
}

// Gives `lo` the address host/prefix beside its own; whether it could.
bool addAddress(const char* label, const char* host, const char* mask) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, label);
  sockaddr_in address = addressOf(host, 0);
  std::memcpy(&request.ifr_addr, &address, sizeof address);
  bool done = ioctl(fd, SIOCSIFADDR, &request) == 0;
  address = addressOf(mask, 0);
  std::memcpy(&request.ifr_netmask, &address, sizeof address);
  done = done && ioctl(fd, SIOCSIFNETMASK, &request) == 0;
  close(fd);
  return done;
}

// On a /24 network, as a plant's usually is: the multicast group from the host number that the
// mask leaves, and the TCP/IP Interface and Ethernet Link objects that engineering tools read.
TEST_F(ScannerTest, AnswersForItsOwnNetwork) {
  constexpr const char* plantHost = "10.29.1.2";
  ASSERT_TRUE(addAddress("lo:29", plantHost, "255.255.255.0"));
  Adapter adapter(dir.path(), ownSelection, "", plantHost);
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  ScriptedScanner plc(scannerHost, plantHost);
  ASSERT_EQ(plc.registerSession(), 0u);
  scanner::Open group;
  group.toOriginatorType = 1;
  const CipReply multicast = plc.open(group);
  ASSERT_EQ(multicast.status, 0x00);
  ASSERT_GE(multicast.items.size(), 1u);
  EXPECT_EQ(multicast.items[0].type, 0x8001);
  // Host 2 of 10.29.1.0/24: the first group is the second 32, 239.192.1.32.
  EXPECT_EQ(multicast.items[0].data, socketAddressItem("239.192.1.32", 2222));

  const struct {
    const char* what;
    std::string request;
    std::string data;  // of a reply of status 0
  } cases[] = {
      {"TCP/IP status: a valid configuration", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x01}),
       bytes({1, 0, 0, 0})},
      {"TCP/IP physical link: Ethernet Link instance 1",
       bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x04}), bytes({2, 0, 0x20, 0xF6, 0x24, 1})},
      {"TCP/IP interface configuration", bytes({0x0E, 3, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x05}),
       bytes({2, 1, 29, 10, 0, 0xFF, 0xFF, 0xFF}) + std::string(14, '\0')},
      {"Ethernet Link physical address", bytes({0x0E, 3, 0x20, 0xF6, 0x24, 0x01, 0x30, 0x03}),
       std::string(6, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CipReply reply = plc.send(c.request);
    EXPECT_EQ(reply.status, 0x00);
    EXPECT_EQ(reply.data, c.data);
  }
  // Get_Attributes_All: each attribute in turn.
  const CipReply link = plc.send(bytes({0x01, 2, 0x20, 0xF6, 0x24, 0x01}));
  EXPECT_EQ(link.status, 0x00);
  EXPECT_EQ(link.data.size(), 4u + 4 + 6);
  const CipReply tcpip = plc.send(bytes({0x01, 2, 0x20, 0xF5, 0x24, 0x01}));
  EXPECT_EQ(tcpip.status, 0x00);
  EXPECT_NE(tcpip.data.find(bytes({2, 1, 29, 10, 0, 0xFF, 0xFF, 0xFF})), std::string::npos);
}

// A parent that reads none of the log: the adapter goes on answering, drops the lines the pipe
// cannot take, and once the log is read says how many it dropped.
TEST_F(ScannerTest, ServesOnWhenNobodyReadsItsLog) {
  const fs::path objects = dir.path() / "objects.ini";
  fixtures::writeFile(objects, "[4C00sub28]\nParameterValue=" + ownSelection + "\n");
  const std::string command = "cd '" PRAMO_SOURCE_DIR "' && echo $$ && exec " +
                              fixtures::timeLimit + "60 '" PRAMO_SIM_EXE "' --listen " +
                              std::string(adapterHost) + ":60000 --enip " + adapterHost +
                              " --objects '" + objects.string() + "' 2>&1";
  FILE* log = popen(command.c_str(), "r");
  ASSERT_NE(log, nullptr);
  char line[512] = {};
  const int pid = std::fgets(line, sizeof line, log) ? std::atoi(line) : 0;
  while (std::fgets(line, sizeof line, log) && !std::strstr(line, "EtherNet/IP on")) {
  }
  ASSERT_NE(std::strstr(line, "EtherNet/IP on"), nullptr) << line;

  // A refusal is a line of some 70 bytes: 4000 of them fill the pipe several times over.
  constexpr int refusals = 4000;
  ScriptedScanner plc;
  ASSERT_EQ(plc.registerSession(), 0u);
  scanner::Open o;
  o.toTargetSize = 29;
  for (int i = 0; i < refusals; ++i) {
    o.serial = static_cast<std::uint16_t>(i);
    const CipReply reply = plc.open(o);
    ASSERT_EQ(reply.additional, (std::vector<std::uint16_t>{0x0127, 30})) << "refusal " << i;
  }
  EXPECT_TRUE(enip::decodeListIdentityReply(plc.exchange(enip::listIdentityRequest())));
  Pramo device{fixtures::tcp()};
  EXPECT_EQ(device.Connect((std::string(adapterHost) + ":60000").c_str()), 0);

  // Read now, to its end: each refusal is there or counted.
  kill(pid, SIGTERM);
  int logged = 0;
  std::string dropped;
  while (std::fgets(line, sizeof line, log)) {
    if (std::strstr(line, "refused 127.0.0.1")) ++logged;
    if (std::strstr(line, "dropped")) dropped += line;
  }
  pclose(log);
  const std::size_t number = dropped.find_first_of("0123456789");
  ASSERT_NE(number, std::string::npos) << dropped;
  EXPECT_EQ(dropped.substr(0, number), "pramo-sim: ");
  EXPECT_NE(dropped.find(" log lines dropped: nobody read the log\n"), std::string::npos)
      << dropped;
  EXPECT_EQ(logged + std::atoi(dropped.c_str() + number), refusals) << dropped;
}

}  // namespace

namespace {

// The bytes of the hex text of `key` in the scanner's JSON line.
std::string jsonBytes(const std::string& seen, const std::string& key) {
  const std::size_t at = seen.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  std::string bytes;
  for (std::size_t i = at + key.size() + 4; i + 1 < seen.size() && seen[i] != '"'; i += 2)
    bytes += static_cast<char>(std::stoi(seen.substr(i, 2), nullptr, 16));
  return bytes;
}

// The T->O data that st-ethernet-ip receives from the adapter of the simulator's own selection,
// read by a decoder that places each member as the IEC declarations of --plc iec say (packed,
// little-endian): the object channels' answers echo the queries the scanner wrote, the integer
// values share the adapter's counter, the measured values lie about their levels. A naive
// structure of the same members, each aligned to its size, reads the members from the ULINT at
// byte 18 on from the wrong bytes, with no error.
TEST_F(ScannerTest, DecodesKnownValuesAsTheGeneratedTypesSay) {
  if (!haveStScanner()) GTEST_SKIP() << "st-ethernet-ip is not installed: run scripts/scanner.sh";
  fixtures::TempDir simDir("adapter");
  Adapter adapter(simDir.path(), ownSelection);
  ASSERT_TRUE(adapter.ready()) << adapter.log();
  const fixtures::Outcome run = fixtures::runProgram(
      PRAMO_EDS_EXE, "--ip " + std::string(adapterHost) + ":60000 --plc iec", true);
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  std::vector<std::string> faults;
  const auto types = plc_reading::parse(fixtures::readFile("Output/Pramo.st"), faults);
  ASSERT_TRUE(faults.empty()) << testing::PrintToString(faults);
  ASSERT_EQ(types.size(), 2u);
  const plc_reading::Type& input = types[0];
  const plc_reading::Type& output = types[1];

  // The O->T data: each member of the output type at its declared place, the queries known.
  const std::map<std::string, std::uint64_t> queries = {{"Object_Read", 0x11223344},
                                                        {"Object_Write", 0x8877665544332211}};
  std::string written(24, '\0');
  for (const auto& member : output.members)
    if (const auto query = queries.find(member.name); query != queries.end())
      for (long long i = 0; i < member.bits() / 8; ++i)
        written[static_cast<std::size_t>(member.packed / 8 + i)] =
            static_cast<char>(query->second >> (8 * i));
  const Declared d = declaredIn(fixtures::readFile("Output/Pramo.eds"));
  const std::string seen =
      runStScanner(d, d.inBytes, d.outBytes, d.rpi / 1000, 0.3, hexOf(written));
  ASSERT_NE(seen.find("\"connected\":true"), std::string::npos) << seen << adapter.log();
  const std::string data = jsonBytes(seen, "last");
  ASSERT_EQ(data.size(), 42u) << seen;

  const auto right = plc_reading::decode(input, data, true);
  const auto naive = plc_reading::decode(input, data, false);
  for (const auto& member : input.members)
    std::printf("%-20s at %2lld: %-12s naive at %2lld: %s\n", member.name.c_str(),
                member.packed / 8, right.at(member.name).c_str(), member.aligned / 8,
                naive.at(member.name).c_str());
  EXPECT_EQ(right.at("Object_Read_Answer"), std::to_string(0x11223344));
  EXPECT_EQ(right.at("Object_Write_Answer"), std::to_string(0x44332211));
  const std::string counter = right.at("IO_Status_LO");
  EXPECT_GT(std::stoll(counter), 0);
  for (const char* name : {"IO_Status_HI", "Control_Word", "System_Status", "Meas_Values_Status"})
    EXPECT_EQ(right.at(name), counter) << name;
  EXPECT_EQ(std::stoll(right.at("Parameter_Set")), std::stoll(counter) & 0xFFFF);
  EXPECT_NEAR(std::stod(right.at("Gross_Value")), 10.0, 1.0);
  EXPECT_NEAR(std::stod(right.at("Net_Value")), 20.0, 1.0);

  int wrong = 0;
  for (const auto& member : input.members) wrong += naive.at(member.name) != right.at(member.name);
  EXPECT_EQ(wrong, 5) << "the naive structure reads the first five members right, no more";
  EXPECT_NE(naive.at("Object_Read_Answer"), right.at("Object_Read_Answer"));
}

}  // namespace
