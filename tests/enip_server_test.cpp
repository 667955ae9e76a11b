#include "sim/enip_server.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <string>

#include "device/enip.h"

namespace {

using asio::ip::tcp;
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
    io_.restart();
    if (io_.run_for(2s) == 0) socket_.cancel();
    io_.restart();
    io_.run();
    bytes.resize(got);
    return bytes;
  }

  // Whether the server closes the connection within 2 s.
  bool closedByServer() {
    char byte;
    asio::error_code result;
    socket_.async_read_some(asio::buffer(&byte, 1),
                            [&](const asio::error_code& error, std::size_t) { result = error; });
    io_.restart();
    if (io_.run_for(2s) == 0) socket_.cancel();
    io_.restart();
    io_.run();
    return result == asio::error::eof || result == asio::error::connection_reset;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
};

struct LoopbackEnip {
  LoopbackEnip() {
    const Failure failure = server.listen("127.0.0.1", 0, port);
    EXPECT_FALSE(failure) << failure.message;
  }
  Simulator sim;
  EnipServer server{sim};
  int port = 0;
};

std::array<std::uint8_t, 8> context(const char* text) {
  std::array<std::uint8_t, 8> bytes{};
  std::copy_n(text, 8, bytes.begin());
  return bytes;
}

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
  ASSERT_TRUE(answered) << answered.error;
  EXPECT_EQ(enip::decodeHeader(reply).context, context("ask-once"));
  // The socket address is where the client reached the device.
  identity.socketAddress = 0x7F000001;
  identity.socketPort = static_cast<std::uint16_t>(device.port);
  EXPECT_EQ(answered.value, identity);
}

// Requests merged into one write or split into single bytes are answered each in turn; any
// command but ListIdentity gets the status "invalid or unsupported command", its context echoed.
TEST(EnipServerTest, FramesRequestsAndRefusesOtherCommands) {
  LoopbackEnip device;
  enip::Header other;
  other.command = enip::registerSession;
  other.context = context("register");
  const std::string refused = enip::encodeMessage(other, "\x01\x00\x00\x00"s);
  const std::string asked = enip::listIdentityRequest(context("identity"));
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
  device.server.setIdleTimeout(50ms);
  device.server.setMessageTimeout(50ms);
  // The timeouts are taken at the accept, so a fresh server takes them from here on.
  const Failure failure = device.server.listen("127.0.0.1", 0, device.port);
  ASSERT_FALSE(failure) << failure.message;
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

}  // namespace
