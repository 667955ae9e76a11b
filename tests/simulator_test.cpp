#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "device/pramo.h"
#include "device/protocol.h"
#include "fixtures.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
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
  std::string error;
  const int port = sim.listen("127.0.0.1", 0, error);
  EXPECT_NE(port, 0) << error;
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
[2004sub100]
DefaultValue=subindex too long
)";

TEST(SimulatorTest, LoadsObjectFile) {
  fixtures::TempDir dir;
  Simulator sim;
  std::string error;
  ASSERT_TRUE(sim.loadObjects(writeIn(dir, "objects.dcf", objectFile), error)) << error;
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
  std::string error;
  const std::string text = "\xEF\xBB\xBF[4C00sub28]\r\n ParameterValue = 0101 \r\n";
  ASSERT_TRUE(sim.loadObjects(writeIn(dir, "windows.dcf", text), error)) << error;
  EXPECT_EQ(served(sim, 0x4C00, 40), "0101");
}

TEST(SimulatorTest, RefusesBadObjectFiles) {
  fixtures::TempDir dir;
  const std::string missing = writeIn(dir, "unused", "") + ".missing";
  const std::pair<std::string, std::string> cases[] = {
      {missing, "cannot read the object file " + missing},
      {writeIn(dir, "a.dcf", "[4C00sub28]\nDefaultValue=1111\n[4C00sub29\n"), ":3: "},
      {writeIn(dir, "b.dcf", "[4C00sub28]\nno equals sign\nDefaultValue=1111\n"), ":2: "},
  };
  for (const auto& [path, message] : cases) {
    Simulator sim;
    const std::string before = served(sim, 0x4C00, 40);
    std::string error;
    EXPECT_FALSE(sim.loadObjects(path, error)) << path;
    EXPECT_NE(error.find(message), std::string::npos) << error;
    EXPECT_EQ(served(sim, 0x4C00, 40), before) << "a failed load changed objects";
  }
}

TEST(SimulatorTest, AnswersRequestLines) {
  Simulator sim;
  sim.setObject(0x2000, 1, "say \"hi\"");
  sim.setAbort(0x2000, 3, 0x08000020);
  sim.setRawReply(0x2000, 4, "junk");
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
  const int port = listenOnLoopback(sim);
  sim.setDelay(400ms);
  constexpr int clients = 4;
  int results[clients];
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int& result : results) {
    threads.emplace_back([&result, port] {
      Pramo pramo;
      char text[64];
      result = pramo.Connect(loopback(port).c_str());
      if (result == 0) result = pramo.SDORead(0x4C00, 40, text, 63);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int result : results) EXPECT_EQ(result, 0);
  EXPECT_LT(since(start), 2 * 400ms) << "served one client after another";
  const auto sessions = sim.sessions();
  ASSERT_EQ(sessions.size(), std::size_t{clients});
  for (const auto& session : sessions) EXPECT_EQ(session.reads.size(), 1u);
}

TEST(SimulatorTest, RecordsSessions) {
  Simulator sim;
  const int port = listenOnLoopback(sim);
  Pramo first;
  Pramo second;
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
    Pramo pramo;
    ASSERT_EQ(pramo.Connect(loopback(port).c_str()), 0);
    int result = 0;
    std::thread client([&] {
      char text[64];
      result = pramo.SDORead(0x4C00, 40, text, 63);
    });
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    sim.stop();
    EXPECT_LT(since(start), 200ms) << name;
    client.join();
    EXPECT_LT(since(start), 1s) << name << ": the client did not see the device go";
    EXPECT_EQ(result, Pramo::connectionClosed) << name;
  }
}

TEST(SimulatorTest, ListensAgainAfterStop) {
  Simulator sim;
  listenOnLoopback(sim);
  sim.stop();
  const int port = listenOnLoopback(sim);
  Pramo pramo;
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
  return "exec timeout 20 '" PRAMO_SIM_EXE "' " + arguments;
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

  Pramo pramo;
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

TEST(SimulatorProgramTest, RefusesBadArguments) {
  ASSERT_TRUE(fs::exists(PRAMO_SIM_EXE)) << "build pramo-sim first";
  const char* cases[] = {
      "--listen 127.0.0.1:70000",
      "--listen nonsense:port",
      "--listen localhost:0",
      "--objects /nonexistent.dcf",
      "--bogus",
      "--listen",
  };
  for (const char* arguments : cases) {
    const fixtures::Outcome outcome = fixtures::runProgram(PRAMO_SIM_EXE, arguments);
    EXPECT_NE(outcome.output, "") << arguments << ": no message";
    EXPECT_EQ(outcome.exitCode, 2) << arguments;
  }
}

}  // namespace
