#include "device/pramo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "common/display.h"
#include "fixtures.h"
#include "tests/faults.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a read gave, reduced to what the tests compare, so that read() and the buffer-based SDORead
// can be checked alike.
struct Read {
  int result;
  std::string text;
};

// Reads through Pramo::read and, on each call, also checks that the result's conversion to bool
// agrees with a result of 0. Tests that go through here therefore cover both ways of asking for
// success.
Read readObject(Pramo& pramo, int index, int subindex) {
  Pramo::Read read = pramo.read(index, subindex);
  EXPECT_EQ(static_cast<bool>(read), read.result == 0);
  return {read.result, std::move(read.value)};
}

// SDORead through a buffer of size + 1 bytes with a guard byte behind it.
Read readInto(Pramo& pramo, int index, int subindex, int size) {
  // For a size of 3 this makes 5 bytes: 0 to 3 may be written (three characters and the NUL), and
  // byte 4 is the guard. Filling with '#' means that a NUL found later was written by the call.
  std::vector<char> buffer(size + 2, '#');
  const int result = pramo.SDORead(index, subindex, buffer.data(), size);
  EXPECT_EQ(buffer[size + 1], '#') << "wrote past the buffer";
  // The search leaves out the guard byte. Without a NUL, end stops in front of the guard, so the
  // string built below stays inside the buffer even when the expectation fails.
  const auto end = std::find(buffer.begin(), buffer.begin() + size + 1, '\0');
  EXPECT_NE(end, buffer.begin() + size + 1) << "no terminating NUL";
  return {result, std::string(buffer.begin(), end)};
}

// How late a deadline may end: under wine on a loaded machine one came 0.6 s late.
constexpr auto deadlineSlack = 1s;

// The cast cuts to whole milliseconds, so 149.9 ms counts as 149 and a wait that ended early
// cannot pass a check for at least 150.
std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A Pramo connected to a simulator on an ephemeral loopback port.
class PramoTest : public testing::Test {
 protected:
  // Recording is turned on before listening, so that the first session is recorded from its start.
  // A fatal failure in here keeps the test body from running, so tests may rely on a connected
  // pramo.
  void SetUp() override {
    sim.setRecording(true);
    // Port 0 lets the system choose a free port, which comes back in port_; address() is of use
    // only after this.
    const Failure failure = sim.listen("127.0.0.1", 0, port_);
    ASSERT_FALSE(failure) << failure.message;
    ASSERT_EQ(pramo.Connect(address().c_str()), 0) << pramo.lastError();
    // Tests put their faults on subindex 1 and use subindex 2 as the intact object that shows
    // whether the connection still works.
    sim.setObject(0x2000, 1, "first");
    sim.setObject(0x2000, 2, "second");
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The connection has ended: a read fails without asking the device.
  void expectConnectionEnded(Pramo& ended) {
    // The object exists on the simulator, so an answer from the device would give 0 or another
    // error, not notConnected.
    EXPECT_EQ(readObject(ended, 0x2000, 2).result, Pramo::notConnected);
  }
  void expectConnectionEnded() { expectConnectionEnded(pramo); }

  // Members are destroyed in reverse order, so pramo goes first, while the simulator it is
  // connected to still exists.
  Simulator sim;
  Pramo pramo{fixtures::tcp()};

 private:
  int port_ = 0;
};

TEST_F(PramoTest, ReadsTextsAsStored) {
  // The last text needs its length of 3, as a plain literal would end at the embedded NUL.
  const std::string texts[] = {"ADC counts  ", "",         "say \"hi\"", "\"\"",
                               "two\nlines",   "cr\r\nlf", {"a\0b", 3}};
  std::vector<Simulator::ObjectKey> keys;
  for (const auto& text : texts) {
    // The subindex is the number of keys so far, so text 0 gets subindex 0, and texts[subindex]
    // finds the expected text below.
    keys.emplace_back(0x3000, static_cast<int>(keys.size()));
    sim.setObject(keys.back().first, keys.back().second, text);
  }
  for (const auto& [index, subindex] : keys) {
    const Read read = readObject(pramo, index, subindex);
    EXPECT_EQ(read.result, 0) << pramo.lastError();
    EXPECT_EQ(read.text, texts[subindex]);
  }
  // Equality with the whole list shows that the reads came over the first connection, in order,
  // with one request for each.
  EXPECT_EQ(sim.sessions().at(0).reads, keys);
}

// SDORead: the value cut to the size and NUL-terminated; nothing but the NUL on a failure.
TEST_F(PramoTest, SdoReadTruncatesToSize) {
  sim.setObject(0x2000, 1, "abcdef");
  sim.setAbort(0x2000, 3, 0x06010001);
  // The size counts characters without the NUL: size 3 gives "abc" and fills 4 bytes, size 0 gives
  // the NUL alone. A value that was cut still counts as a success.
  const struct {
    int subindex, size, result;
    std::string text;
  } cases[] = {{1, 0, 0, ""},
               {1, 3, 0, "abc"},
               {1, 6, 0, "abcdef"},
               {1, 7, 0, "abcdef"},
               {3, 8, 0x06010001, ""}};
  for (const auto& c : cases) {
    const Read read = readInto(pramo, 0x2000, c.subindex, c.size);
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.text, c.text) << c.size;
  }
}

TEST_F(PramoTest, AbortKeepsConnection) {
  sim.setAbort(0x2000, 1, 0x06010001);
  // Subindex 1 has an abort set without a text; subindex 9 was never set, so the simulator answers
  // by itself with a code and a text, which lastError() adds in brackets.
  const struct {
    int subindex;
    int code;
    std::string message;
  } cases[] = {
      {1, 0x06010001, "the device answered with SDO abort code 0x06010001"},
      {9, 0x06020000, "the device answered with SDO abort code 0x06020000 (object does not exist)"},
  };
  for (const auto& c : cases) {
    const Read read = readObject(pramo, 0x2000, c.subindex);
    EXPECT_EQ(read.result, c.code);
    EXPECT_EQ(read.text, "");
    EXPECT_EQ(pramo.lastError(), c.message);
    // Reading the other object without a new Connect shows that the abort did not cost the
    // connection.
    EXPECT_EQ(readObject(pramo, 0x2000, 2).text, "second");
  }
}

TEST_F(PramoTest, GatewayErrorKeepsConnection) {
  // The raw bytes carry their own sequence number. It has to be 1, as this is the first read on
  // the connection.
  sim.setRawReply(0x2000, 1, "[1] ERROR:101\r\n");
  const Read read = readObject(pramo, 0x2000, 1);
  EXPECT_EQ(read.result, Pramo::gatewayError);
  EXPECT_EQ(read.text, "");
  EXPECT_EQ(pramo.lastError(), "the gateway refused the request with error 101");
  EXPECT_EQ(readObject(pramo, 0x2000, 2).text, "second");
}

TEST_F(PramoTest, RefusesBadArgumentsAndKeepsConnection) {
  char buffer[8] = "#######";
  EXPECT_EQ(pramo.SDORead(0x2000, 1, nullptr, 4), Pramo::badArgument);
  EXPECT_EQ(pramo.SDORead(0x2000, 1, buffer, -1), Pramo::badArgument);
  // A negative size leaves no room even for the NUL, so the buffer must stay untouched.
  EXPECT_EQ(buffer[0], '#');
  // Each pair lies just outside one limit: indexes run from 0 to 0xFFFF and subindexes from 0 to
  // 255.
  const std::pair<int, int> objects[] = {{-1, 0}, {0x10000, 0}, {0x2000, -1}, {0x2000, 256}};
  for (const auto& [index, subindex] : objects)
    EXPECT_EQ(readObject(pramo, index, subindex).result, Pramo::badArgument) << index;
  EXPECT_EQ(readObject(pramo, 0x2000, 2).text, "second");
  // Six calls were refused and one read succeeded; the single recorded read shows that the refused
  // ones were never sent.
  EXPECT_EQ(sim.sessions().at(0).reads.size(), 1u);
}

TEST_F(PramoTest, TakesReplyOfMaxLengthOnly) {
  // "[1] "" CR LF around the text; each read opens a connection, so its sequence is 1.
  const std::size_t longest = protocol::maxReplyLength - 8;
  const std::pair<std::size_t, int> cases[] = {{longest, 0}, {longest + 1, Pramo::badReply}};
  for (const auto& [length, result] : cases) {
    sim.setObject(0x2000, 1, std::string(length, 'x'));
    // The new connection sets the sequence back to 1. With a two-digit number the frame would grow
    // by a byte and the lengths above would no longer sit on the limit.
    ASSERT_EQ(pramo.Connect(address().c_str()), 0);
    const Read read = readObject(pramo, 0x2000, 1);
    EXPECT_EQ(read.result, result) << length;
    EXPECT_EQ(read.text.size(), result == 0 ? length : 0);
  }
}

TEST_F(PramoTest, CountsSequenceFromOneOnEachConnection) {
  EXPECT_EQ(readObject(pramo, 0x2000, 1).result, 0);
  EXPECT_EQ(readObject(pramo, 0x2000, 1).result, 0);
  ASSERT_EQ(pramo.Connect(address().c_str()), 0);
  // Connect on a Pramo that is already connected drops the old connection, which is session 0 of
  // the simulator.
  EXPECT_TRUE(fixtures::closedByClient(sim, 0));
  // This is the third read of the object but the first on its connection. Had the count run on,
  // the request would be number 3 and a reply marked [1] would be refused.
  sim.setRawReply(0x2000, 1, "[1] \"again\"\r\n");
  const Read read = readObject(pramo, 0x2000, 1);
  EXPECT_EQ(read.result, 0) << pramo.lastError();
  EXPECT_EQ(read.text, "again");
}

// The work handed to meanwhile runs once, in the first read whose request goes out, between its
// sending and its reply; work that says no ends that read at once, not waiting for a reply that
// a muted device never sends (a wait would end in timedOut, after loopbackDeadlines.reply).
TEST_F(PramoTest, RunsTheWorkOfMeanwhileWhileTheFirstReplyIsAwaited) {
  const struct {
    const char* label;
    bool goOn;   // what the work says
    bool muted;  // a device that never answers
    int first;   // the first read's result
  } cases[] = {
      {"goes on", true, false, 0},
      {"says no", false, true, Pramo::cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(pramo.Connect(address().c_str()), 0) << pramo.lastError();
    sim.setMute(c.muted);
    const auto taken = [&] {  // the requests the device has taken on all connections
      std::size_t count = 0;
      for (const auto& session : sim.sessions()) count += session.reads.size();
      return count;
    };
    const std::size_t before = taken();
    std::vector<std::size_t> asked;  // those taken since, each time the work ran
    pramo.meanwhile([&] {
      asked.push_back(taken() - before);
      return c.goOn;
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(readObject(pramo, 0x2000, 1).result, c.first) << pramo.lastError();
    EXPECT_LT(since(start), fixtures::loopbackDeadlines.reply);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_LE(asked[0], 1u);  // the request was sent; the device may have taken it already
    sim.setMute(false);
    if (c.goOn) {
      EXPECT_EQ(readObject(pramo, 0x2000, 2).text, "second");  // once only
      EXPECT_EQ(asked.size(), 1u);
    } else {
      expectConnectionEnded();
    }
  }
}

// A read that sends nothing leaves the work to the first read that does.
TEST(PramoConnectTest, KeepsTheWorkOfMeanwhileForARequestThatGoesOut) {
  Simulator sim;
  int port = 0;
  ASSERT_FALSE(sim.listen("127.0.0.1", 0, port));
  sim.setObject(0x2000, 1, "first");
  Pramo pramo{fixtures::tcp()};
  int ran = 0;
  pramo.meanwhile([&] { return ++ran > 0; });
  EXPECT_EQ(readObject(pramo, 0x2000, 1).result, Pramo::notConnected);
  ASSERT_EQ(pramo.Connect(("127.0.0.1:" + std::to_string(port)).c_str()), 0);
  EXPECT_EQ(readObject(pramo, 0x2000, 0x100).result, Pramo::badArgument);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(readObject(pramo, 0x2000, 1).text, "first");
  EXPECT_EQ(ran, 1);
}

class PramoFaultTest : public PramoTest, public testing::WithParamInterface<faults::BadReply> {};

TEST_P(PramoFaultTest, BadReplyEndsConnection) {
  // These are compared as the start of lastError(), as the wrong-sequence message goes on with a
  // number that depends on the case. A kind of fault without an entry makes at() throw and so
  // fails the test.
  const std::map<faults::BadReply::Fault, std::string> messages = {
      {faults::BadReply::malformed, "the device sent a malformed reply"},
      {faults::BadReply::wrongSequence, "the device answered request 1 with the reply to request"},
      {faults::BadReply::trailing, "the device sent more than one reply"},
      {faults::BadReply::overlong, "the device sent a reply longer than 4096 bytes"},
  };
  sim.setRawReply(0x2000, 1, GetParam().bytes);
  const Read read = readObject(pramo, 0x2000, 1);
  EXPECT_EQ(read.result, Pramo::badReply);
  EXPECT_EQ(read.text, "");
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(pramo.lastError().rfind(messages.at(GetParam().fault), 0), 0u) << pramo.lastError();
  expectConnectionEnded();
  EXPECT_TRUE(fixtures::closedByClient(sim, 0));
}

INSTANTIATE_TEST_SUITE_P(Pramo, PramoFaultTest, testing::ValuesIn(faults::badReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// One way to keep the device from answering; the function is applied to the simulator once the
// client has connected.
struct SilenceCase {
  const char* name;
  std::function<void(Simulator&)> silence;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages in place of
// the raw bytes of the struct.
void PrintTo(const SilenceCase& silence, std::ostream* out) {
  *out << silence.name;
}

class PramoTimeoutTest : public PramoTest, public testing::WithParamInterface<SilenceCase> {};

TEST_P(PramoTimeoutTest, SilentDeviceEndsConnection) {
  constexpr auto reply = 150ms;
  // A client of its own, with a short reply deadline. The fixture's pramo stays connected as
  // session 0, which makes this one session 1 in the last check.
  Pramo quick(tcpConnector({fixtures::loopbackDeadlines.connect, reply}));
  ASSERT_EQ(quick.Connect(address().c_str()), 0) << quick.lastError();
  // Silenced only after Connect has succeeded, so that the reply deadline is what is measured and
  // not the connecting.
  GetParam().silence(sim);
  const auto start = Clock::now();
  EXPECT_EQ(readObject(quick, 0x2000, 1).result, Pramo::timedOut);
  EXPECT_GE(since(start), reply);
  // The wait has to end between 150 ms and 1150 ms: not before the deadline, and not later than
  // the slack allows.
  EXPECT_LT(since(start), reply + deadlineSlack);
  EXPECT_EQ(quick.lastError(), "the device did not answer within 150 ms");
  expectConnectionEnded(quick);
  EXPECT_TRUE(fixtures::closedByClient(sim, 1));
}

// The delayed answer comes after the deadline, and the device then sees the close.
INSTANTIATE_TEST_SUITE_P(
    Pramo, PramoTimeoutTest,
    testing::Values(SilenceCase{"Delay", [](Simulator& sim) { sim.setDelay(400ms); }},
                    SilenceCase{"Mute", [](Simulator& sim) { sim.setMute(true); }}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A read held up past its reply deadline, as by Ctrl+Z and then fg: a reply that came meanwhile
// and waits in the socket is taken; with none there, the failure says that the program was held
// up. The read runs in a child process, which the test stops once the device has the request and
// lets go on once the deadline has passed.
TEST_F(PramoTest, AReplyThatCameWhileTheProgramWasStoppedIsTaken) {
  constexpr auto reply = 150ms;
  const auto requestsTaken = [this] {
    std::size_t taken = 0;
    for (const auto& session : sim.sessions()) taken += session.reads.size();
    return taken;
  };
  const struct {
    const char* label;
    std::chrono::milliseconds delay;  // of the device's answer
    std::string front;  // of what the read gave: its result, then its value or the error
    std::string back;
  } cases[] = {
      {"the reply came", 50ms, "0 first", ""},
      {"no reply came", 10s,
       std::to_string(Pramo::timedOut) +
           " no reply within 150 ms while this program was held up (stopped, as by Ctrl+Z, or "
           "not run) until ",
       " past that; try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sim.setDelay(c.delay);
    const std::size_t reads = requestsTaken();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // A group of its own, as a shell's job, which its parent keeps from being orphaned: the
      // kernel hangs up on a stopped process in an orphaned group, as the suite's may be.
      setpgid(0, 0);
      close(fds[0]);
      Pramo held(tcpConnector({fixtures::loopbackDeadlines.connect, reply}));
      std::string outcome = std::to_string(held.Connect(address().c_str()));
      if (outcome == "0") {
        const Pramo::Read read = held.read(0x2000, 1);
        outcome = std::to_string(read.result) + " " + (read ? read.value : held.lastError());
      }
      const ssize_t written = write(fds[1], outcome.data(), outcome.size());
      _exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
    }
    close(fds[1]);
    // Until the device has the request, then for well past the deadline.
    const auto start = Clock::now();
    while (requestsTaken() == reads) {
      ASSERT_LT(since(start), 5s) << "the request did not come";
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    std::this_thread::sleep_for(4 * reply);
    ASSERT_EQ(kill(child, SIGCONT), 0);
    std::string outcome;
    char chunk[512];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) outcome.append(chunk, got);
    close(fds[0]);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(outcome.rfind(c.front, 0), 0u) << outcome;
    EXPECT_TRUE(outcome.size() >= c.front.size() + c.back.size() &&
                outcome.compare(outcome.size() - c.back.size(), c.back.size(), c.back) == 0)
        << outcome;
  }
}
#endif

// A reply that comes in pieces, with pauses between them, is taken whole, each piece seen as it
// came: the wait for the first piece and the waits after it are not the same wait.
TEST(PramoPiecesTest, TakesAReplyThatComesInPieces) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::vector<std::string> pieces = {"[1] \"fi", "rst\"", "\r\n"};
  std::thread peer([&] {
    asio::ip::tcp::socket socket(io);
    listener.accept(socket);
    asio::streambuf request;
    asio::read_until(socket, request, "\r\n");
    for (const std::string& piece : pieces) {
      std::this_thread::sleep_for(20ms);
      asio::write(socket, asio::buffer(piece));
    }
    char byte = 0;
    asio::error_code closed;
    socket.read_some(asio::buffer(&byte, 1), closed);
  });
  Pramo pramo{fixtures::tcp()};
  std::string received;
  std::size_t receipts = 0;
  pramo.trace([&](const TraceEvent& event) {
    if (event.kind != TraceEvent::received) return;
    received += event.bytes;
    ++receipts;
  });
  const std::string address = "127.0.0.1:" + std::to_string(listener.local_endpoint().port());
  ASSERT_EQ(pramo.Connect(address.c_str()), 0) << pramo.lastError();
  const Read read = readObject(pramo, 0x2000, 1);
  pramo.Disconnect();
  peer.join();
  EXPECT_EQ(read.result, 0) << pramo.lastError();
  EXPECT_EQ(read.text, "first");
  // Pieces that came close together are read as one.
  EXPECT_EQ(received, pieces[0] + pieces[1] + pieces[2]);
  EXPECT_LE(receipts, pieces.size());
}

TEST_F(PramoTest, DeviceClosingEndsConnection) {
  // The device answers one read and then closes, so the second read meets the close.
  sim.setCloseAfter(1);
  EXPECT_EQ(readObject(pramo, 0x2000, 1).result, 0);
  EXPECT_EQ(readObject(pramo, 0x2000, 2).result, Pramo::connectionClosed);
  EXPECT_EQ(pramo.lastError(), "the device closed the connection");
  expectConnectionEnded();

  // The closing after one reply is still in force, so the device sends this unfinished text and
  // hangs up. An incomplete reply that ends so counts as a closed connection, not as a bad reply.
  sim.setRawReply(0x2000, 1, "[1] \"cut sho");
  ASSERT_EQ(pramo.Connect(address().c_str()), 0);
  EXPECT_EQ(readObject(pramo, 0x2000, 1).result, Pramo::connectionClosed);
  expectConnectionEnded();

  // In both sessions the device closed first, so neither may be recorded as closed by the client.
  for (const auto& session : sim.sessions()) EXPECT_FALSE(session.closedByClient);
}

TEST(PramoConnectTest, ReportsRefusedPort) {
  Simulator sim;
  int port = 0;
  const Failure failure = sim.listen("127.0.0.1", 0, port);
  ASSERT_FALSE(failure) << failure.message;
  // Listening and then stopping yields a port that was free a moment ago and on which nobody
  // listens now.
  sim.stop();
  Pramo pramo{fixtures::tcp()};
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(pramo.Connect(address.c_str()), Pramo::connectFailed);
  EXPECT_EQ(pramo.lastError(), "connection refused by " + address);
  EXPECT_EQ(readObject(pramo, 0x2000, 1).result, Pramo::notConnected);
}

TEST(PramoConnectTest, GivesUpOnPendingConnection) {
  // A listener with a full backlog that never accepts leaves further connections pending.
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  listener.listen(0);
  asio::ip::tcp::socket filler(io);
  // Takes the place in the backlog; the listener never calls accept, so it is not freed.
  filler.connect(listener.local_endpoint());
  const std::string address = "127.0.0.1:" + std::to_string(listener.local_endpoint().port());

  constexpr auto connect = 300ms;
  Pramo pramo(tcpConnector({connect, fixtures::loopbackDeadlines.reply}));
  const auto start = Clock::now();
  EXPECT_EQ(pramo.Connect(address.c_str()), Pramo::connectFailed);
  const std::string timedOut = "no connection to " + address + " within 300 ms";
  // A system may refuse the connection instead of leaving it pending. The result is then
  // connectFailed too, but the text differs and the timing below would mean nothing.
  if (pramo.lastError() != timedOut)
    GTEST_SKIP() << "this system settles the connection: " << pramo.lastError();
  EXPECT_GE(since(start), connect);
  EXPECT_LT(since(start), connect + deadlineSlack);
}

TEST(PramoConnectTest, RefusesBadAddresses) {
  Pramo pramo{fixtures::tcp()};
  EXPECT_EQ(pramo.Connect(nullptr), Pramo::badAddress);
  for (const auto& address : faults::badAddresses) {
    EXPECT_EQ(pramo.Connect(address.c_str()), Pramo::badAddress) << '"' << address << '"';
    // The message quotes the address as display::excerpt shows it, so the search uses the same
    // form and not the raw address.
    EXPECT_NE(pramo.lastError().find(display::excerpt(address)), std::string::npos)
        << pramo.lastError();
  }
}

// The connector and the channel are the program's: Pramo passes the address on as it is given and
// turns each channel failure into its own result.
TEST(PramoConnectTest, UsesTheConnectorItIsGiven) {
  class Failing : public Transport {
   public:
    explicit Failing(TransportError error) : error_(std::move(error)) {}
    TransportError send(const std::string&) override { return error_; }
    TransportError receive(std::string&) override { return error_; }

   private:
    TransportError error_;
  };
  const struct {
    TransportError::Kind kind;
    int result;
  } cases[] = {{TransportError::timedOut, Pramo::timedOut},
               {TransportError::closed, Pramo::connectionClosed},
               {TransportError::badReply, Pramo::badReply}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    std::vector<std::string> addresses;
    Pramo pramo([&](const std::string& address, std::unique_ptr<Transport>& transport) {
      addresses.push_back(address);
      transport = std::make_unique<Failing>(TransportError{c.kind, "channel fault"});
      return TransportError{};
    });
    ASSERT_EQ(pramo.Connect("any words at all"), 0);
    EXPECT_EQ(readObject(pramo, 0x2000, 1).result, c.result);
    EXPECT_EQ(pramo.lastError(), "channel fault");
    EXPECT_EQ(readObject(pramo, 0x2000, 1).result, Pramo::notConnected);
    EXPECT_EQ(addresses, std::vector<std::string>{"any words at all"});
  }
  Pramo refused([](const std::string&, std::unique_ptr<Transport>&) {
    return TransportError{TransportError::connectFailed, "no way through"};
  });
  EXPECT_EQ(refused.Connect("x"), Pramo::connectFailed);
  EXPECT_EQ(refused.lastError(), "no way through");
}

// What a failed name lookup says, by the resolver's answer: "try again later" only where the
// name service did not answer, never for a name that no host has.
TEST(PramoConnectTest, SaysWhyANameWasNotFound) {
  const struct {
    const char* label;
    // The expected text of the last case is built from the library's own message, as its wording
    // differs between systems.
    std::error_code error;
    std::string text;
  } cases[] = {
      {"no such name", asio::error::host_not_found,
       "cannot find the device pramo: no host has that name; check the name, or give the "
       "device's IP address"},
      {"no answer", asio::error::host_not_found_try_again,
       "cannot find the device pramo: the name service did not answer; try again later, or give "
       "the device's IP address"},
      {"other", asio::error::no_recovery,
       "cannot find the device pramo (" + asio::error_code(asio::error::no_recovery).message() +
           ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lookupFailure("pramo", c.error), c.text);
  }
  // A long name is cut as an address that is none is.
  EXPECT_EQ(lookupFailure(std::string(300, 'n'), asio::error::host_not_found),
            "cannot find the device " + std::string(48, 'n') +
                "...: no host has that name; check the name, or give the device's IP address");
}

TEST(PramoConnectTest, NeedsConnection) {
  Pramo pramo{fixtures::tcp()};
  const Read read = readObject(pramo, 0x4C00, 40);
  EXPECT_EQ(read.result, Pramo::notConnected);
  EXPECT_EQ(read.text, "");
  // Disconnect succeeds without a connection and may be repeated.
  EXPECT_EQ(pramo.Disconnect(), 0);
  EXPECT_EQ(pramo.Disconnect(), 0);
}

// The loopback addresses by name and by IPv6 literal reach a device as well. What this machine
// does not give (a name for loopback, an IPv6 loopback) is skipped once tried.
TEST(PramoConnectTest, ReachesLoopbackByNameAndIpv6) {
  // Each pair holds the host to listen on and the address up to the port, which is known only
  // after listening.
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1", "localhost:"},
      {"::1", "[::1]:"},
#ifndef _WIN32  // Windows names a zone by its number only
      {"::1%lo", "[::1%lo]:"},
#endif
  };
  std::string skipped;
  for (const auto& [listenHost, addressPrefix] : cases) {
    SCOPED_TRACE(addressPrefix);
    Simulator sim;
    int port = 0;
    const Failure failure = sim.listen(listenHost, 0, port);
    if (failure && listenHost.rfind("::1", 0) == 0) {
      skipped += "no IPv6 loopback: " + failure.message + ". ";
      continue;
    }
    ASSERT_FALSE(failure) << failure.message;
    if (addressPrefix == "localhost:") {
      if (const std::string why = fixtures::noNameForLoopback(); !why.empty()) {
        skipped += why + ". ";
        continue;
      }
    }
    Pramo pramo{fixtures::tcp()};
    const std::string address = addressPrefix + std::to_string(port);
    ASSERT_EQ(pramo.Connect(address.c_str()), 0) << address << ": " << pramo.lastError();
    EXPECT_EQ(readObject(pramo, 0x4C00, 40).result, 0) << address;
  }
  // Reported only after the loop, so that a missing IPv6 loopback does not keep the other cases
  // from running. Each reason ends in ". ", and the cut removes the last space.
  if (!skipped.empty()) GTEST_SKIP() << skipped.substr(0, skipped.size() - 1);
}

}  // namespace
