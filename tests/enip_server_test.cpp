#include "sim/enip_server.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "device/enip.h"
#include "fixtures.h"
#include "scanner.h"
#include "sim/router.h"

namespace {

using asio::ip::tcp;
using scanner::context;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A raw client of the server on loopback, each wait bounded.
class Client {
 public:
  explicit Client(int port) {
    socket_.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  }

  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // The next `count` bytes, or fewer when the server closes first or 2 s pass.
  std::string receive(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    asio::async_read(socket_, asio::buffer(bytes),
                     [&](const asio::error_code&, std::size_t length) { got = length; });
    // An io_context that has run out of work stays stopped, and a run on it returns at once until
    // it is restarted. The socket is used for many reads, so each one restarts it.
    io_.restart();
    if (io_.run_for(2s) == 0) socket_.cancel();
    io_.restart();
    io_.run();
    bytes.resize(got);
    return bytes;
  }

  // Sends `request` and returns the one whole message that answers it; "" when none came.
  std::string exchange(const std::string& request) {
    send(request);
    std::string reply = receive(enip::headerLength);
    // messageLength is given a whole header only. It counts the header too, so just the rest is
    // still to be read, which is nothing for a reply without data.
    if (reply.size() < enip::headerLength) return "";
    const std::size_t length = enip::messageLength(reply);
    return reply + receive(length - enip::headerLength);
  }

  // Whether the server closes the connection within 2 s.
  bool closedByServer() {
    char byte;
    asio::error_code result;
    socket_.async_read_some(asio::buffer(&byte, 1),
                            [&](const asio::error_code& error, std::size_t) { result = error; });
    io_.restart();
    // run_for returns the number of handlers it ran, so 0 means that the 2 s passed. The cancel
    // then completes the read with an error, and the run below lets the handler finish while byte
    // and result still exist.
    if (io_.run_for(2s) == 0) socket_.cancel();
    io_.restart();
    io_.run();
    // A close with data left unread may show as a reset instead of an end of file, so both count.
    // A byte that arrives leaves no error, and a cancelled read gives another one, so both of
    // these return false.
    return result == asio::error::eof || result == asio::error::connection_reset;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
};

// A simulator and a server on it, ready for clients once constructed. Port 0 asks the system for a
// free port, which listen writes into port. A failure is reported by EXPECT, because ASSERT
// returns from its function and cannot be used in a constructor.
struct LoopbackEnip {
  LoopbackEnip() {
    const Failure failure = server.listen("127.0.0.1", 0, port);
    EXPECT_FALSE(failure) << failure.message;
  }
  // Declared before the server, which is built on it, and so destroyed after it.
  Simulator sim;
  EnipServer server{sim};
  int port = 0;
};

TEST(EnipServerTest, AnswersListIdentityWithTheSimulatorsIdentity) {
  LoopbackEnip device;
  enip::Identity identity = device.sim.identity();
  identity.vendorId = 65001;
  identity.productName = "Pramo 2";
  device.sim.setIdentity(identity);

  Client client(device.port);
  client.send(enip::listIdentityRequest(context("ask-once")));
  const std::string header = client.receive(enip::headerLength);
  ASSERT_EQ(header.size(), enip::headerLength);
  const std::string reply = header + client.receive(enip::messageLength(header) - header.size());
  const auto answered = enip::decodeListIdentityReply(reply);
  ASSERT_TRUE(answered) << answered.failure.message;
  EXPECT_EQ(enip::decodeHeader(reply).context, context("ask-once"));
  // The socket address is where the client reached the device.
  identity.socketAddress = 0x7F000001;
  identity.socketPort = static_cast<std::uint16_t>(device.port);
  EXPECT_EQ(answered.value, identity);
}

// Requests merged into one write or split into single bytes are answered each in turn; an
// unknown command gets the status "invalid or unsupported command", its context echoed.
TEST(EnipServerTest, FramesRequestsAndRefusesOtherCommands) {
  LoopbackEnip device;
  enip::Header other;
  other.command = 0x00C8;  // no command of the encapsulation
  other.context = context("register");
  // The refused request carries four bytes of data. The server has to pass over them to find the
  // next message, or the requests sent behind it would be misread.
  const std::string refused = enip::encodeMessage(other, "\x01\x00\x00\x00"s);
  const std::string asked = enip::listIdentityRequest(context("identity"));
  // The refusal repeats the request's header, context included, with only the status changed, and
  // drops the data.
  const std::string expectedRefusal = [&] {
    enip::Header header = other;
    header.status = enip::invalidCommand;
    return enip::encodeMessage(header, {});
  }();
  const std::string identity = enip::listIdentityReply(enip::decodeHeader(asked), [&] {
    enip::Identity id = device.sim.identity();
    id.socketAddress = 0x7F000001;
    id.socketPort = static_cast<std::uint16_t>(device.port);
    return id;
  }());

  Client merged(device.port);
  merged.send(refused + asked + refused);
  // The lengths are known beforehand, so one receive takes all three replies, and the comparison
  // checks their order as well.
  EXPECT_EQ(merged.receive(2 * expectedRefusal.size() + identity.size()),
            expectedRefusal + identity + expectedRefusal);

  Client split(device.port);
  for (char byte : asked + refused) split.send(std::string(1, byte));
  EXPECT_EQ(split.receive(identity.size() + expectedRefusal.size()), identity + expectedRefusal);
}

// A declared length over the bound, a message that is not whole in time and a connection that
// stays idle each end the connection.
TEST(EnipServerTest, ClosesConnectionsItCannotServe) {
  LoopbackEnip device;
  // Both timeouts are far below the 2 s that closedByServer waits, so a close by the server is
  // seen before the client gives up.
  device.server.setIdleTimeout(50ms);
  device.server.setMessageTimeout(50ms);
  // The timeouts are taken at the accept, so a fresh server takes them from here on.
  const Failure failure = device.server.listen("127.0.0.1", 0, device.port);
  ASSERT_FALSE(failure) << failure.message;
  // The overlong case is a full header of 24 bytes whose length field, FF FF, declares 65535 bytes
  // of data. The trickle case sends 10 bytes of a header and no more, and the idle case sends
  // nothing, so no message is ever begun.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"overlong", "\x63\x00\xFF\xFF"s + std::string(20, '\0')},
      {"trickle", enip::listIdentityRequest().substr(0, 10)},
      {"idle", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(device.port);
    if (!c.bytes.empty()) client.send(c.bytes);
    EXPECT_TRUE(client.closedByServer());
  }
}

std::string message(std::uint16_t command, std::uint32_t session, const std::string& data) {
  enip::Header header;
  header.command = command;
  header.session = session;
  return enip::encodeMessage(header, data);
}

// The status of a reply. One too short for a header gives 0xFFFFFFFF, so that a missing reply
// cannot pass for status 0, success.
std::uint32_t statusOf(const std::string& reply) {
  return reply.size() < enip::headerLength ? 0xFFFFFFFF : enip::decodeHeader(reply).status;
}

// Sessions as the encapsulation has them: one a connection, of version 1 and no options; every
// command that needs one refused without it; the listings answered without one.
TEST(EnipServerTest, KeepsSessionsAndAnswersTheListings) {
  LoopbackEnip device;
  Client client(device.port);
  const std::string rr(16, '\0');
  EXPECT_EQ(statusOf(client.exchange(message(enip::sendRRData, 0, rr))), 0x64u);
  EXPECT_EQ(statusOf(client.exchange(message(enip::registerSession, 0, "\x02\0\0\0"s))), 0x69u);
  EXPECT_EQ(statusOf(client.exchange(message(enip::registerSession, 0, "\x01\0\x01\0"s))), 0x03u);
  EXPECT_EQ(statusOf(client.exchange(message(enip::registerSession, 0, "\x01\0"s))), 0x65u);
  const std::string registered = client.exchange(message(enip::registerSession, 0, "\x01\0\0\0"s));
  ASSERT_EQ(statusOf(registered), 0u);
  const std::uint32_t session = enip::decodeHeader(registered).session;
  EXPECT_NE(session, 0u);
  EXPECT_EQ(registered.substr(enip::headerLength), "\x01\0\0\0"s);
  EXPECT_EQ(statusOf(client.exchange(message(enip::registerSession, 0, "\x01\0\0\0"s))), 0x03u);
  EXPECT_EQ(statusOf(client.exchange(message(enip::sendRRData, session + 1, rr))), 0x64u);
  EXPECT_EQ(statusOf(client.exchange(message(0x00C8, session, ""))), 0x01u);

  // A malformed SendUnitData is refused; a NOP, and a SendUnitData of a connection that is not
  // open, have no reply: the next reply is the ListServices one.
  const std::string unit =
      std::string(6, '\0') + enip::encodeItems({{0x00A1, "\x01\0\0\0"s}, {0x00B1, "\x01\0\x0E"s}});
  EXPECT_EQ(statusOf(client.exchange(message(enip::sendUnitData, session, unit.substr(0, 9)))),
            0x03u);
  client.send(message(enip::sendUnitData, session, unit));
  client.send(message(enip::nop, session, "abc"));
  const std::string services = client.exchange(message(enip::listServices, 0, ""));
  const auto items = enip::decodeItems(std::string_view(services).substr(enip::headerLength));
  ASSERT_TRUE(items) << items.failure.message;
  ASSERT_EQ(items.value.size(), 1u);
  EXPECT_EQ(items.value[0].type, 0x0100);
  // Version 1; CIP over TCP (bit 5) and class 0/1 over UDP (bit 8); the name in 16 bytes.
  EXPECT_EQ(items.value[0].data, "\x01\0\x20\x01"s + "Communications\0\0"s);
  EXPECT_EQ(client.exchange(message(enip::listInterfaces, 0, "")).substr(enip::headerLength),
            "\0\0"s);

  client.send(message(enip::unregisterSession, session, ""));
  EXPECT_TRUE(client.closedByServer());
}

// stop() ends the connections it serves, a registered session's too, before the sessions they
// count go; a server listening again counts from none.
TEST(EnipServerTest, StopEndsItsConnections) {
  LoopbackEnip device;
  device.server.setMaxSessions(1);
  ASSERT_FALSE(device.server.listen("127.0.0.1", 0, device.port));
  Client client(device.port);
  ASSERT_EQ(statusOf(client.exchange(message(enip::registerSession, 0, "\x01\0\0\0"s))), 0u);
  device.server.stop();
  EXPECT_TRUE(client.closedByServer());
  ASSERT_FALSE(device.server.listen("127.0.0.1", 0, device.port));
  Client next(device.port);
  EXPECT_EQ(statusOf(next.exchange(message(enip::registerSession, 0, "\x01\0\0\0"s))), 0u);
}

TEST(EnipServerTest, AnswersListIdentityOverUdp) {
  LoopbackEnip device;
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(),
                                   static_cast<unsigned short>(device.port));
  socket.send_to(asio::buffer(enip::listIdentityRequest(context("datagram"))), to);
  std::string reply(600, '\0');
  std::size_t got = 0;
  socket.async_receive(asio::buffer(reply),
                       [&](const asio::error_code&, std::size_t n) { got = n; });
  io.run_for(2s);
  reply.resize(got);
  const auto identity = enip::decodeListIdentityReply(reply);
  ASSERT_TRUE(identity) << identity.failure.message;
  EXPECT_EQ(identity.value.productName, device.sim.identity().productName);
}

#ifdef __linux__
// Port 0 gives a port free on TCP and UDP alike, though another program holds the UDP port of
// the number the TCP side drew. In a network namespace of its own with eight ephemeral ports,
// each taken on UDP in turn: the kernel draws among them as it will.
TEST(EnipServerTest, AnEphemeralPortIsFreeOnUdpToo) {
  if (const std::string why = fixtures::ownNetwork(); !why.empty()) GTEST_SKIP() << why;
  asio::io_context io;
  const unsigned short low = 40000;
  std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << low << " " << low + 7 << "\n";
  for (unsigned short taken = low; taken <= low + 7; ++taken) {
    asio::ip::udp::socket other(io,
                                asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), taken));
    for (int i = 0; i < 8; ++i) {
      Simulator sim;
      EnipServer enip(sim);
      int bound = 0;
      const Failure failure = enip.listen("127.0.0.1", 0, bound);
      EXPECT_FALSE(failure) << taken << ": " << failure.message;
      EXPECT_NE(bound, taken);
      EXPECT_GE(bound, low);
      EXPECT_LE(bound, low + 7);
    }
  }
}
#endif

// A message with options set is discarded, not answered, over TCP and UDP alike: the next reply
// is the one of the next message without them.
TEST(EnipServerTest, DiscardsMessagesWithOptions) {
  LoopbackEnip device;
  const auto withOptions = [](std::uint16_t command, const char* text, const std::string& data) {
    enip::Header header;
    header.command = command;
    header.context = context(text);
    header.options = 1;
    return enip::encodeMessage(header, data);
  };
  const std::string plain = enip::listIdentityRequest(context("plain"));
  Client client(device.port);
  client.send(withOptions(enip::listIdentity, "optioned", ""));
  client.send(withOptions(enip::registerSession, "register", "\x01\0\0\0"s));
  client.send(withOptions(0x00C8, "unknown", ""));
  const std::string reply = client.exchange(plain);
  ASSERT_GE(reply.size(), enip::headerLength);
  EXPECT_EQ(enip::decodeHeader(reply).context, context("plain"));

  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(),
                                   static_cast<unsigned short>(device.port));
  socket.send_to(asio::buffer(withOptions(enip::listIdentity, "optioned", "")), to);
  socket.send_to(asio::buffer(plain), to);
  std::string datagram(600, '\0');
  std::size_t got = 0;
  socket.async_receive(asio::buffer(datagram),
                       [&](const asio::error_code&, std::size_t n) { got = n; });
  io.run_for(2s);
  ASSERT_GE(got, enip::headerLength);
  EXPECT_EQ(enip::decodeHeader(datagram).context, context("plain"));
}

// SendRRData carries explicit messages to the router (tests/cip_test.cpp has its table), which
// answers with the simulator's identity and the adapter's assemblies.
TEST(EnipServerTest, AnswersExplicitMessages) {
  const adapter::Shape shape = fixtures::shippedShape(*Simulator().object(0x4C00, 40));
  Simulator sim;
  enip::Identity identity = sim.identity();
  identity.vendorId = 0x1234;
  identity.productName = "Pramo X";
  sim.setIdentity(identity);
  EnipServer server(sim);
  server.setAdapter(shape, 1, 0);
  int port = 0;
  const Failure failure = server.listen("127.0.0.1", 0, port);
  ASSERT_FALSE(failure) << failure.message;
  Client client(port);
  const std::uint32_t session =
      enip::decodeHeader(client.exchange(message(enip::registerSession, 0, "\x01\0\0\0"s))).session;

  const auto ask = [&](const std::string& request) {
    const std::string reply = client.exchange(
        message(enip::sendRRData, session,
                std::string(6, '\0') + enip::encodeItems({{0x0000, {}}, {0x00B2, request}})));
    const auto items = enip::decodeItems(std::string_view(reply).substr(enip::headerLength + 6));
    return items && items.value.size() == 2 ? items.value[1].data : std::string("no reply");
  };
  // What the router answers from the simulator's state, bar the input data, which moves on.
  cip::RouteContext state;
  state.identity = identity;
  state.shape = &shape;
  using scanner::bytes;
  for (const std::string& request : {bytes({0x01, 2, 0x20, 0x01, 0x24, 0x01}),
                                     bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x65, 0x30, 0x03}),
                                     bytes({0x0E, 3, 0x20, 0x64, 0x24, 0x01, 0x30, 0x01})})
    EXPECT_EQ(ask(request), cip::route(request, state));
  EXPECT_EQ(ask(bytes({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07})),
            bytes({0x8E, 0, 0, 0, 7}) + "Pramo X");
  const std::string input = ask(bytes({0x0E, 3, 0x20, 0x04, 0x24, 0x64, 0x30, 0x03}));
  EXPECT_EQ(input.substr(0, 4), bytes({0x8E, 0, 0, 0}));
  EXPECT_EQ(input.size(), 4u + 42);
}

}  // namespace
