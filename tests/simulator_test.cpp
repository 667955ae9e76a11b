#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "device/enip.h"
#include "device/pramo.h"
#include "device/protocol.h"
#include "fixtures.h"
#include "sim/tcp_server.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Writes `text` to a file of `dir` and returns its path.
std::string writeIn(const fixtures::TempDir& dir, const std::string& name,
                    const std::string& text) {
  fixtures::writeFile(dir.path() / name, text);
  return (dir.path() / name).string();
}

// The text the simulator serves for an object, or "abort 0x........" when it refuses it.
std::string served(Simulator& sim, int index, int subindex) {
  std::string request = protocol::formatRead({1, index, subindex});
  request.resize(request.size() - 2);
  const auto reply = protocol::parseReply(sim.answer(sim.beginSession(), request));
  if (!reply) return "malformed";
  if (reply->kind != protocol::Reply::value) return "abort " + std::to_string(reply->code);
  return reply->text;
}

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

int listenOnLoopback(Simulator& sim) {
  int port = 0;
  const Failure failure = sim.listen("127.0.0.1", 0, port);
  EXPECT_FALSE(failure) << failure.message;
  return port;
}

std::string loopback(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

const char* const objectFile = R"([FileInfo]
FileName=device.dcf
; a comment
[4C00sub28]
ParameterName=Selection
ParameterValue=1100
DefaultValue=0000

[44f1SUB2]
DefaultValue=never
ParameterValue="Raw ADC  "

[2000sub0]
DefaultValue=only a default

[2001suba]
defaultvalue=a default
PARAMETERVALUE=""

[2002]
DefaultValue=no subindex
[2003sub1]
ObjectType=0x7
[2004Name]
DefaultValue=not an object section
)";

TEST(SimulatorTest, LoadsObjectFile) {
  fixtures::TempDir dir;
  Simulator sim;
  const Failure failure = sim.loadObjects(writeIn(dir, "objects.dcf", objectFile));
  ASSERT_FALSE(failure) << failure.message;
  const std::string doesNotExist = "abort " + std::to_string(0x06020000);
  const struct {
    int index;
    int subindex;
    std::string text;
  } cases[] = {
      {0x4C00, 40, "1100"},      {0x44F1, 2, "Raw ADC  "},     {0x2000, 0, "only a default"},
      {0x2001, 10, ""},          {0x2002, 0, doesNotExist},    {0x2003, 1, doesNotExist},
      {0x2004, 0, doesNotExist}, {0x44F1, 3, "Field value  "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(served(sim, c.index, c.subindex), c.text) << std::hex << c.index << " " << c.subindex;
}

TEST(SimulatorTest, ReadsObjectFilesWrittenOnWindows) {
  fixtures::TempDir dir;
  Simulator sim;
  const std::string text = "\xEF\xBB\xBF[4C00sub28]\r\n ParameterValue = 0101 \r\n";
  const Failure failure = sim.loadObjects(writeIn(dir, "windows.dcf", text));
  ASSERT_FALSE(failure) << failure.message;
  EXPECT_EQ(served(sim, 0x4C00, 40), "0101");
}

// [Identity] sets what the EtherNet/IP side reports, key by key over the built-in identity; a
// section or key that neither CiA 306 nor the simulator knows is a warning with its line.
TEST(SimulatorTest, LoadsTheIdentityAndWarnsOfWhatItDoesNotKnow) {
  fixtures::TempDir dir;
  Simulator sim;
  enip::Identity expected = sim.identity();
  expected.vendorId = 65001;
  expected.deviceType = 0x0C;
  expected.majorRevision = 2;
  expected.minorRevision = 3;
  expected.serialNumber = 0xC0FFEE;
  expected.productName = "OpENer PC";
  const std::string path = writeIn(dir, "identity.ini",
                                   "[FileInfo]\nFileName=x\n[Identity]\nvendorid = 65001\n"
                                   "DeviceType=0x0C\nRevision=2.3\nSerialNumber=0x00C0FFEE\n"
                                   "ProductName=\"OpENer PC\"\nVendor=1\n[4C00sub28]\n"
                                   "ParameterName=Selection\nValue=1\n[Identty]\nVendorID=1\n"
                                   "[1000]\nObjectType=7\n[2004Name]\n[4C00-sub28]\n");
  std::vector<std::string> warnings;
  const Failure failure = sim.loadObjects(path, &warnings);
  ASSERT_FALSE(failure) << failure.message;
  EXPECT_EQ(sim.identity(), expected);
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0].rfind(path + ":9: the key Vendor is none of [Identity]'s", 0), 0u)
      << warnings[0];
  EXPECT_EQ(warnings[1].rfind(path + ":12: the key Value is none of CiA 306", 0), 0u)
      << warnings[1];
  EXPECT_EQ(warnings[2].rfind(path + ":13: the section [Identty] is neither", 0), 0u)
      << warnings[2];
  EXPECT_EQ(warnings[3].rfind(path + ":18: the section [4C00-sub28] is neither", 0), 0u)
      << warnings[3];
}

// The sample the packages ship for trying the PLC side: it loads without a warning, also with
// the CR LF line ends of the Windows packages, and serves what its comments promise.
TEST(SimulatorTest, LoadsTheShippedSampleObjectFile) {
  fixtures::TempDir dir;
  const std::string sample = fixtures::readFile(PRAMO_SOURCE_DIR "/examples/my-device.ini");
  std::string crlf;
  for (char c : sample) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {sample, crlf}) {
    Simulator sim;
    std::vector<std::string> warnings;
    const Failure failure = sim.loadObjects(writeIn(dir, "my-device.ini", text), &warnings);
    ASSERT_FALSE(failure) << failure.message;
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(served(sim, 0x4C00, 40), "11000000000000000000000000000000000011100001");
    EXPECT_EQ(served(sim, 0x44F1, 2), "Raw ADC  ");
    EXPECT_EQ(sim.identity().vendorId, 65001);
    EXPECT_EQ(sim.identity().productName, "Pramo test amplifier");
  }
}

TEST(SimulatorTest, RefusesBadObjectFiles) {
  fixtures::TempDir dir;
  const std::string missing = (dir.path() / "missing.dcf").string();
  const std::string folder = (dir.path() / "folder").string();
  fs::create_directory(folder);
  const std::string large = writeIn(dir, "large.dcf", "");
  fs::resize_file(large, (16 << 20) + 1);
  // The longest value a reply of sequence number 4294967295 carries: 4096 bytes less
  // "[4294967295] """ and CR LF.
  const std::string longest(4096 - 17, 'x');
#ifndef _WIN32
  const std::string link = (dir.path() / "link.dcf").string();
  fs::create_symlink(writeIn(dir, "target.dcf", "[4C00sub28]\nDefaultValue=1\n"), link);
#endif
  const std::pair<std::string, std::string> cases[] = {
      {missing, "the object file " + missing + " cannot be read ("},
      {folder, "the object file " + folder + " is a folder, not a regular file"},
      {large, "the object file " + large + " is too large: more than 16 MiB"},
      {writeIn(dir, "a.dcf", "[4C00sub28]\nDefaultValue=1111\n[4C00sub29\n"),
       ":3: not a line of an object file"},
      {writeIn(dir, "b.dcf", "[4C00sub28]\nno equals sign\nDefaultValue=1111\n"), ":2: "},
      {writeIn(dir, "c.dcf", "[FileInfo]\n[4C00sub100]\nDefaultValue=1\n"),
       ":2: [4C00sub100] names no object that can be served"},
      {writeIn(dir, "d.dcf", "\n[14C00sub28]\n"), ":2: [14C00sub28] names no object"},
      {writeIn(dir, "e.dcf", "[4C00sub]\n"), ":1: [4C00sub] names no object"},
      {writeIn(dir, "f.dcf", "[4c00subXY]\n"), ":1: [4c00subXY] names no object"},
      {writeIn(dir, "g.dcf", "[4C00sub28]\nParameterValue=" + longest + "y\n"),
       ":2: the value is too long for a reply of at most 4096 bytes"},
      {writeIn(dir, "h.dcf", "[4C00sub28]\nDefaultValue=" + std::string(2100, '"') + "\n"),
       ":2: the value is too long"},
      {writeIn(dir, "i.dcf", "[4C00sub28]\nDefaultValue=" + longest + "\n"), ""},
      {writeIn(dir, "j.dcf", "[Identity]\nVendorID=65536\n"), ":2: the value is no number"},
      {writeIn(dir, "k.dcf", "[Identity]\nDeviceType=0x2G\n"), ":2: the value is no number"},
      {writeIn(dir, "l.dcf", "[Identity]\nRevision=2\n"), ":2: the revision is not MAJOR"},
      {writeIn(dir, "m.dcf", "[Identity]\nRevision=2.256\n"), ":2: the revision is not"},
      {writeIn(dir, "n.dcf", "[Identity]\nSerialNumber=-1\n"), ":2: the serial number is no"},
      {writeIn(dir, "o.dcf", "[Identity]\nProductName=\"" + std::string(33, 'n') + "\"\n"),
       ":2: the product name is 33 bytes long, more than 32"},
#ifndef _WIN32
      {"/dev/null", "the object file /dev/null is a device, not a regular file"},
      {link, ""},
#endif
  };
  for (const auto& [path, message] : cases) {
    Simulator sim;
    const std::string before = served(sim, 0x4C00, 40);
    const Failure failure = sim.loadObjects(path);
    EXPECT_EQ(!failure, message.empty()) << path;
    EXPECT_NE(failure.message.find(message), std::string::npos) << failure.message;
    if (!message.empty()) {
      EXPECT_EQ(served(sim, 0x4C00, 40), before) << "a failed load added objects";
    }
  }
}

TEST(SimulatorTest, AnswersRequestLines) {
  Simulator sim;
  sim.setObject(0x2000, 1, "say \"hi\"");
  sim.setAbort(0x2000, 3, 0x08000020);
  sim.setRawReply(0x2000, 4, "junk");
  sim.setRecording(true);
  const std::size_t session = sim.beginSession();
  const std::pair<const char*, const char*> cases[] = {
      {"[1] r 0x2000 1 vs", "[1] \"say \"\"hi\"\"\"\r\n"},
      {"[2] r 0x2000 9 vs", "[2] ERROR:0x06020000 #object does not exist\r\n"},
      {"[3] r 0x2000 3 vs", "[3] ERROR:0x08000020\r\n"},
      {"[4] r 0x2000 4 vs", "junk"},
      {"[5] r 0x2000 1", "[5] ERROR:101\r\n"},
      {"[6] w 0x2000 1 vs hello", "[6] ERROR:101\r\n"},
      {"nonsense", "[0] ERROR:101\r\n"},
  };
  for (const auto& [line, reply] : cases) EXPECT_EQ(sim.answer(session, line), reply) << line;
  const std::vector<Simulator::ObjectKey> reads = {
      {0x2000, 1}, {0x2000, 9}, {0x2000, 3}, {0x2000, 4}};
  EXPECT_EQ(sim.sessions().at(session).reads, reads);
}

TEST(SimulatorTest, ServesClientsAtOnce) {
  Simulator sim;
  sim.setRecording(true);
  const int port = listenOnLoopback(sim);
  // No answer comes before stop(): a server that served one client after another would take
  // no second request meanwhile.
  sim.setDelay(60s);
  constexpr int clients = 4;
  int results[clients];
  std::vector<std::thread> threads;
  for (int& result : results) {
    threads.emplace_back([&result, port] {
      Pramo pramo{fixtures::tcp()};
      result = pramo.Connect(loopback(port).c_str());
      if (result == 0) result = pramo.read(0x4C00, 40).result;
    });
  }
  const auto requestsTaken = [&] {
    const auto sessions = sim.sessions();
    std::size_t reads = 0;
    for (const auto& session : sessions) reads += session.reads.size();
    return reads;
  };
  const auto deadline = Clock::now() + 5s;
  while (requestsTaken() < clients && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(requestsTaken(), std::size_t{clients}) << "served one client after another";
  sim.stop();
  for (auto& thread : threads) thread.join();
  for (int result : results) EXPECT_EQ(result, Pramo::connectionClosed);
  const auto sessions = sim.sessions();
  ASSERT_EQ(sessions.size(), std::size_t{clients});
  for (const auto& session : sessions) EXPECT_EQ(session.reads.size(), 1u);
}

TEST(SimulatorTest, RecordsSessions) {
  Simulator sim;
  sim.setRecording(true);
  const int port = listenOnLoopback(sim);
  Pramo first{fixtures::tcp()};
  Pramo second{fixtures::tcp()};
  char text[64];
  ASSERT_EQ(first.Connect(loopback(port).c_str()), 0);
  EXPECT_EQ(first.SDORead(0x4C00, 40, text, 63), 0);
  ASSERT_EQ(second.Connect(loopback(port).c_str()), 0);
  EXPECT_EQ(second.SDORead(0x44F1, 3, text, 63), 0);
  EXPECT_EQ(first.SDORead(0x44F1, 2, text, 63), 0);
  first.Disconnect();

  EXPECT_TRUE(fixtures::closedByClient(sim, 0));
  const auto sessions = sim.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].reads, (std::vector<Simulator::ObjectKey>{{0x4C00, 40}, {0x44F1, 2}}));
  EXPECT_TRUE(sessions[0].closedByClient);
  EXPECT_EQ(sessions[1].reads, (std::vector<Simulator::ObjectKey>{{0x44F1, 3}}));
  EXPECT_FALSE(sessions[1].closedByClient);
}

TEST(SimulatorTest, StopsPromptlyWithAnswerPending) {
  const std::pair<const char*, std::function<void(Simulator&)>> holds[] = {
      {"delay", [](Simulator& sim) { sim.setDelay(10s); }},
      {"mute", [](Simulator& sim) { sim.setMute(true); }},
  };
  for (const auto& [name, hold] : holds) {
    Simulator sim;
    const int port = listenOnLoopback(sim);
    hold(sim);
    Pramo pramo{fixtures::tcp()};
    std::atomic<bool> sent{false};
    pramo.trace([&](const TraceEvent& event) {
      if (event.kind == TraceEvent::sent) sent = true;
    });
    ASSERT_EQ(pramo.Connect(loopback(port).c_str()), 0);
    int result = 0;
    std::thread client([&] { result = pramo.read(0x4C00, 40).result; });
    const auto deadline = Clock::now() + 5s;
    while (!sent && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(sent) << name;
    const auto start = Clock::now();
    sim.stop();
    EXPECT_LT(since(start), 5s) << name << ": stop() waited for the answer";
    client.join();
    // Not its reply deadline, which is later than the stop.
    EXPECT_EQ(result, Pramo::connectionClosed) << name << ": " << pramo.lastError();
  }
}

TEST(SimulatorTest, ClosesIdleConnections) {
  // A client that pauses for longer than the idle time finds the connection closed; one that
  // reads more often keeps it for longer than that.
  const struct {
    const char* name;
    std::chrono::milliseconds pause;
    int reads;
    int result;
  } cases[] = {
      {"silent", 300ms, 1, Pramo::connectionClosed},
      {"busy", 50ms, 8, 0},
  };
  for (const auto& c : cases) {
    Simulator sim;
    sim.setIdleTimeout(150ms);
    const int port = listenOnLoopback(sim);
    Pramo pramo{fixtures::tcp()};
    ASSERT_EQ(pramo.Connect(loopback(port).c_str()), 0);
    int result = 0;
    for (int n = 0; n < c.reads && result == 0; ++n) {
      std::this_thread::sleep_for(c.pause);
      char text[64];
      result = pramo.SDORead(0x4C00, 40, text, 63);
    }
    EXPECT_EQ(result, c.result) << c.name << ": " << pramo.lastError();
  }
}

// What a client receives until the server closes, after it sent `pieces` with `pause` before
// each and then ended its side.
std::string receivedAfter(int port, const std::vector<std::string>& pieces,
                          std::chrono::milliseconds pause) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  asio::error_code ignored;  // once the server closed, sending fails
  for (const std::string& piece : pieces) {
    std::this_thread::sleep_for(pause);
    asio::write(socket, asio::buffer(piece), ignored);
  }
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  std::string received;
  asio::read(socket, asio::dynamic_buffer(received), ignored);
  return received;
}

TEST(SimulatorTest, ClosesAConnectionWhoseRequestLineTrickles) {
  Simulator sim;
  sim.setRequestTimeout(200ms);
  sim.setIdleTimeout(5s);
  const int port = listenOnLoopback(sim);
  const std::string request = protocol::formatRead({1, 0x4C00, 40});
  const std::string reply = protocol::formatValue(1, served(sim, 0x4C00, 40));
  std::vector<std::string> bytes;
  for (char ch : request) bytes.emplace_back(1, ch);
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause;
    std::string received;
  } cases[] = {
      {"a byte every 25 ms", bytes, 25ms, ""},
      {"two pieces in time", {request.substr(0, 7), request.substr(7)}, 50ms, reply},
      {"whole lines far apart", {request, request, request}, 250ms, reply + reply + reply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(receivedAfter(port, c.pieces, c.pause), c.received);
  }
}

// Requests sent together, as a client that pipelines them sends them, are all answered; only a
// request line longer than 256 bytes ends the connection.
TEST(SimulatorTest, AnswersPipelinedRequestsAndBoundsALine) {
  Simulator sim;
  const int port = listenOnLoopback(sim);
  std::string requests;
  std::string replies;
  for (unsigned sequence = 1; sequence <= 100; ++sequence) {
    requests += protocol::formatRead({sequence, 0x4C00, 40});
    replies += protocol::formatValue(sequence, served(sim, 0x4C00, 40));
  }
  const std::string syntaxError = "[0] ERROR:101\r\n";
  const struct {
    const char* name;
    std::string sent;
    std::string received;
  } cases[] = {
      {"100 requests in one piece", requests, replies},
      {"a line of 256 bytes", std::string(254, 'x') + "\r\n", syntaxError},
      {"a line of 300 bytes", std::string(298, 'x') + "\r\n", ""},
      {"requests, then a line of 300 bytes", requests + std::string(298, 'x') + "\r\n", replies},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(receivedAfter(port, {c.sent}, 0ms), c.received);
  }
}

#ifndef _WIN32
TEST(SimulatorTest, AcceptsAgainWhenFileHandlesReturn) {
  if (fixtures::sanitized) GTEST_SKIP() << fixtures::sanitizedSkip;
  Simulator sim;
  const int port = listenOnLoopback(sim);
  asio::io_context io;
  asio::ip::tcp::socket early(io);
  early.open(asio::ip::tcp::v4());
  // Takes every file handle below a lowered limit and connects meanwhile, so that the server's
  // accept fails; then gives them back.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit lowered{std::min<rlim_t>(limit.rlim_cur, 256), limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> held;
  for (int fd; (fd = dup(early.native_handle())) >= 0;) held.push_back(fd);
  const int exhausted = errno;
  asio::error_code connected;
  early.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                connected);
  std::this_thread::sleep_for(3 * TcpServer::acceptRetry);
  for (int fd : held) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_EQ(exhausted, EMFILE);
  ASSERT_FALSE(connected) << connected.message();

  // The connection that waited is served, and so is a new one.
  const timeval wait{2, 0};
  setsockopt(early.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string request = protocol::formatRead({1, 0x4C00, 40});
  ASSERT_EQ(send(early.native_handle(), request.data(), request.size(), 0),
            static_cast<ssize_t>(request.size()));
  char reply[128];
  const ssize_t length = recv(early.native_handle(), reply, sizeof reply, 0);
  EXPECT_GT(length, 0) << "the connection made while no file handle was left was not served";
  Pramo pramo{fixtures::tcp()};
  ASSERT_EQ(pramo.Connect(loopback(port).c_str()), 0);
  char text[64];
  EXPECT_EQ(pramo.SDORead(0x4C00, 40, text, 63), 0) << pramo.lastError();
}
#endif

#ifdef __linux__
// The resident memory of this process, in bytes.
long long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  long long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Reads `requests` times on each of `connections` connections, ten requests at a time, from
// four clients at once.
void readOften(int port, int connections, int requests) {
  std::string batch;
  for (int n = 0; n < 10; ++n) batch += protocol::formatRead({1, 0x4C00, 40});
  const auto client = [&](int count) {
    asio::io_context io;
    for (int connection = 0; connection < count; ++connection) {
      asio::ip::tcp::socket socket(io);
      socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
      for (int sent = 0; sent < requests; sent += 10) {
        asio::write(socket, asio::buffer(batch));
        char chunk[1024];
        for (long replies = 0; replies < 10;) {
          const std::size_t length = socket.read_some(asio::buffer(chunk));
          replies += std::count(chunk, chunk + length, '\n');
        }
      }
    }
  };
  std::vector<std::thread> clients;
  for (int n = 0; n < 4; ++n) clients.emplace_back(client, connections / 4);
  for (auto& thread : clients) thread.join();
}

TEST(SimulatorTest, ServerMemoryStaysFlatOverAMillionRequests) {
  // Fewer requests with a record kept show that the measure sees one.
  const struct {
    bool recording;
    int connections;
    long long least;
    long long most;
  } cases[] = {{false, 1000, -(512 << 10), 512 << 10}, {true, 200, 1 << 20, 1LL << 40}};
  for (const auto& c : cases) {
    Simulator sim;
    sim.setRecording(c.recording);
    const int port = listenOnLoopback(sim);
    readOften(port, 100, 1000);
    const long long before = residentBytes();
    readOften(port, c.connections, 1000);
    const long long growth = residentBytes() - before;
    std::cout << "recording " << c.recording << ": resident memory grew by " << growth / 1024
              << " KiB over " << c.connections << " connections of 1000 requests\n";
    EXPECT_GE(growth, c.least) << c.recording;
    EXPECT_LE(growth, c.most) << c.recording;
  }
}
#endif

TEST(SimulatorTest, ListensAgainAfterStop) {
  Simulator sim;
  listenOnLoopback(sim);
  sim.stop();
  const int port = listenOnLoopback(sim);
  Pramo pramo{fixtures::tcp()};
  char text[64];
  ASSERT_EQ(pramo.Connect(loopback(port).c_str()), 0);
  EXPECT_EQ(pramo.SDORead(0x4C00, 40, text, 63), 0);
}

#ifndef _WIN32

// Runs `command` through the shell with stderr joined to stdout.
class Program {
 public:
  explicit Program(const std::string& command) : pipe_(popen((command + " 2>&1").c_str(), "r")) {}
  ~Program() {
    if (pipe_) pclose(pipe_);
  }

  std::string line() {
    char text[512];
    return pipe_ && std::fgets(text, sizeof text, pipe_) ? text : "";
  }
  // Waits for the end and returns the exit code, or -1 when the program did not exit.
  int exitCode() {
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  FILE* pipe_;
};

// The simulator program, bounded in time in case it hangs.
std::string simulatorCommand(const std::string& arguments) {
  return "exec " + fixtures::timeLimit + "20 '" PRAMO_SIM_EXE "' " + arguments;
}

#endif

TEST(SimulatorProgramTest, ServesUntilTerminated) {
#ifdef _WIN32
  GTEST_SKIP() << "pramo-sim stops on SIGTERM, which Windows cannot send to another process";
#else
  ASSERT_TRUE(fs::exists(PRAMO_SIM_EXE)) << "build pramo-sim first";
  fixtures::TempDir dir;
  const std::string objects = writeIn(dir, "objects.dcf", objectFile);
  Program program("echo $$; " +
                  simulatorCommand("--listen 127.0.0.1:0 --objects '" + objects + "'"));
  const int pid = std::stoi(program.line());
  const std::string listening = program.line();
  const std::string prefix = "listening on 127.0.0.1:";
  ASSERT_EQ(listening.rfind(prefix, 0), 0u) << listening;
  const std::string address =
      "127.0.0.1:" + std::to_string(std::stoi(listening.substr(prefix.size())));

  Pramo pramo{fixtures::tcp()};
  ASSERT_EQ(pramo.Connect(address.c_str()), 0) << pramo.lastError();
  char text[64];
  EXPECT_EQ(pramo.SDORead(0x4C00, 40, text, 63), 0);
  EXPECT_STREQ(text, "1100");
  EXPECT_EQ(pramo.SDORead(0x44F1, 3, text, 63), 0);
  EXPECT_STREQ(text, "Field value  ");

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(program.exitCode(), 0);
#endif
}

// --enip answers ListIdentity with the object file's identity; what the file holds that the
// simulator does not know is said on stderr before it starts.
TEST(SimulatorProgramTest, AnswersListIdentityWithTheObjectFilesIdentity) {
#ifdef _WIN32
  GTEST_SKIP() << "pramo-sim stops on SIGTERM, which Windows cannot send to another process";
#else
  fixtures::TempDir dir;
  const std::string objects = writeIn(dir, "objects.ini",
                                      "[Identity]\nVendorID=65001\nProductName=Pramo X\n"
                                      "[4C00sub28]\nValue=1\n");
  // Where the adapter finds the template pieces; its I/O on an ephemeral port.
  Program program("echo $$; cd '" PRAMO_SOURCE_DIR "' && " +
                  simulatorCommand("--listen 127.0.0.1:0 --enip 127.0.0.1:0 --io-port 0 "
                                   "--objects '" +
                                   objects + "' 2>&1"));
  const int pid = std::stoi(program.line());
  EXPECT_EQ(program.line(), "pramo-sim: warning: " + objects +
                                ":5: the key Value is none of CiA 306; skipped (the value is "
                                "ParameterValue= or DefaultValue=)\n");
  EXPECT_EQ(program.line().rfind("listening on 127.0.0.1:", 0), 0u);
  const std::string enipLine = program.line();
  const std::string prefix = "EtherNet/IP on 127.0.0.1:";
  ASSERT_EQ(enipLine.rfind(prefix, 0), 0u) << enipLine;
  const auto port = static_cast<unsigned short>(std::stoi(enipLine.substr(prefix.size())));
  // The sizes a user types into a scanner first, in bytes; the Forward Open's marked as such.
  EXPECT_NE(enipLine.find("; input 42 bytes (assembly 100), output 24 bytes (assembly 101), RPI "
                          "2000 to 3200000 us; on the wire, not to be typed: T->O 44 bytes, O->T "
                          "30 bytes\n"),
            std::string::npos)
      << enipLine;

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(enip::listIdentityRequest()));
  std::string reply(enip::headerLength, '\0');
  asio::read(socket, asio::buffer(reply));
  reply.resize(enip::messageLength(reply));
  asio::read(socket, asio::buffer(&reply[enip::headerLength], reply.size() - enip::headerLength));
  const auto identity = enip::decodeListIdentityReply(reply);
  ASSERT_TRUE(identity) << identity.failure.message;
  EXPECT_EQ(identity.value.vendorId, 65001);
  EXPECT_EQ(identity.value.productName, "Pramo X");
  EXPECT_EQ(identity.value.productCode, fixtures::templateIdentity().productCode);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(program.exitCode(), 0);
#endif
}

// An address given to --listen means what it means to pramo-eds: a client reaches the simulator
// under the address it prints.
TEST(SimulatorProgramTest, ListensOnTheAddressesAClientDials) {
#ifdef _WIN32
  GTEST_SKIP() << "pramo-sim stops on SIGTERM, which Windows cannot send to another process";
#else
  const struct {
    const char* listen;
    std::string printed;
    bool named;  // the client dials a name, which this machine may not give to loopback
  } cases[] = {
      {"localhost:0", "localhost:", true},
      {"LocalHost:0", "LocalHost:", true},
      {"' 127.0.0.1:0 '", "127.0.0.1:", false},
      {"[::1%lo]:0", "[::1%lo]:", false},
  };
  std::string skipped;  // what this machine does not give: a name for loopback, IPv6 loopback
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    if (const std::string why = c.named ? fixtures::noNameForLoopback() : ""; !why.empty()) {
      skipped += c.listen + std::string(": ") + why + ". ";
      continue;
    }
    Program program(std::string("echo $$; ") + simulatorCommand("--listen ") + c.listen);
    const int pid = std::stoi(program.line());
    const std::string listening = program.line();
    if (listening.find("[::1") != std::string::npos &&
        listening.find("cannot listen") != std::string::npos) {
      program.exitCode();
      skipped += "no IPv6 loopback: " + listening;
      continue;
    }
    const std::string prefix = "listening on ";
    ASSERT_EQ(listening.rfind(prefix + c.printed, 0), 0u) << listening;
    const std::string address =
        listening.substr(prefix.size(), listening.find('\n') - prefix.size());
    Pramo pramo{fixtures::tcp()};
    ASSERT_EQ(pramo.Connect(address.c_str()), 0) << address << ": " << pramo.lastError();
    char text[64];
    EXPECT_EQ(pramo.SDORead(0x4C00, 40, text, 63), 0) << address;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(program.exitCode(), 0);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
#endif
}

TEST(SimulatorProgramTest, RefusesObjectFilesItCannotServe) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a FIFO and a memory limit, which this test makes with POSIX calls";
#else
  fixtures::TempDir dir;
  const std::string fifo = (dir.path() / "fifo.dcf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Objects enough to take more memory than a limit of 40 MB leaves, in less than 16 MiB.
  std::string many;
  for (int index = 0x1000; many.size() < (15 << 20); ++index) {
    for (int subindex = 0; subindex < 256; ++subindex) {
      char section[40];
      std::snprintf(section, sizeof section, "[%04Xsub%X]\nDefaultValue=1\n", index, subindex);
      many += section;
    }
  }
  const struct {
    const char* name;
    std::string command;
    std::string message;
  } cases[] = {
      {"folder", simulatorCommand("--objects '" + dir.path().string() + "'"),
       "is a folder, not a regular file"},
      {"FIFO", simulatorCommand("--objects '" + fifo + "'"), "is a FIFO, not a regular file"},
      {"section", simulatorCommand("--objects '" + writeIn(dir, "a.dcf", "\n[4C00sub100]\n") + "'"),
       "a.dcf:2: [4C00sub100] names no object that can be served"},
      {"memory",
       "ulimit -v 40000; " + simulatorCommand("--objects '" + writeIn(dir, "many.dcf", many) + "'"),
       "pramo-sim: stopped by an unexpected failure: std::bad_alloc"},
  };
  for (const auto& c : cases) {
    if (fixtures::sanitized && c.name == std::string("memory")) continue;  // sanitizedSkip
    Program program(c.command + " --listen 127.0.0.1:0");
    const std::string message = program.line();
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(program.exitCode(), 2) << c.name;
  }
#endif
}

TEST(SimulatorProgramTest, RefusesBadArguments) {
  ASSERT_TRUE(fs::exists(PRAMO_SIM_EXE)) << "build pramo-sim first";
  const char* cases[] = {
      "--listen 127.0.0.1:70000",
      "--listen nonsense:port",
      "--listen nonsense:0",
      "--listen 0x7f.0.0.1:0",
      "--listen 2130706433:0",
      "--listen [::1%]:0",
      "--objects /nonexistent.dcf",
      // As `--objects "$FILE"` with FILE unset: no file, not the built-in objects alone.
      "--objects \"\" --listen 127.0.0.1:0",
      "--bogus",
      "--listen",
      // What the command line gave is echoed with its control bytes escaped.
      "--listen \"a\x1B]0;T\x07\"",
      "--objects \"a\x1B]0;T\x07.dcf\"",
  };
  for (const char* arguments : cases) {
    const fixtures::Outcome outcome = fixtures::runProgram(PRAMO_SIM_EXE, arguments);
    EXPECT_NE(outcome.output, "") << arguments << ": no message";
    EXPECT_EQ(outcome.output.find_first_of("\x1B\x07"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 2) << arguments;
  }
}

}  // namespace
