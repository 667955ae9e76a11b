#include "device/discovery.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/discover.h"
#include "device/enip.h"
#include "fixtures.h"
#include "sim/enip_server.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using asio::ip::udp;
using discovery::Device;
using discovery::Interface;
using discovery::Target;

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

TEST(DiscoveryTest, TakesTheMaximumReplyDelayAsDevicesRead) {
  const struct {
    std::uint16_t asked, taken;
  } cases[] = {{0, 2000}, {1, 500}, {499, 500}, {500, 500}, {1000, 1000}, {65535, 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    std::array<std::uint8_t, 8> context{0, 0, 1, 2, 3, 4, 5, 6};
    enip::setMaxReplyDelay(context, c.asked);
    EXPECT_EQ(context[0] | context[1] << 8, c.asked);  // little-endian, the rest untouched
    EXPECT_EQ(context[2], 1);
    EXPECT_EQ(enip::maxReplyDelay(context), c.taken);
  }
}

TEST(DiscoveryTest, ParsesOnlyFourDecimalNumbers) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"192.168.5.255", ip(192, 168, 5, 255)},
      {"10.0.0.1", ip(10, 0, 0, 1)},
      {"0.0.0.0", 0u},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"010.1.1.1", std::nullopt},  // octal to some resolvers
      {"1.2.3.04", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(discovery::parseAddress(c.text), c.address);
  }
  EXPECT_EQ(discovery::addressText(ip(10, 9, 0, 1)), "10.9.0.1");
}

TEST(DiscoveryTest, AimsAtEachBroadcastAddressOrTheOneGiven) {
  const std::vector<Interface> all = {{"lo", ip(127, 0, 0, 1), 0, true},
                                      {"eth0", ip(10, 0, 0, 5), ip(10, 0, 0, 255), false},
                                      {"tun0", ip(10, 8, 0, 2), 0, false},
                                      {"eth1", ip(192, 168, 5, 7), ip(192, 168, 5, 255), false}};
  const struct {
    const char* name;
    std::optional<std::string> only;
    std::optional<std::uint32_t> address;
    std::vector<Target> targets;
    std::string error;
  } cases[] = {
      {"every broadcast address, loopback left out",
       std::nullopt,
       std::nullopt,
       {{"eth0 (10.0.0.255)", ip(10, 0, 0, 5), ip(10, 0, 0, 255)},
        {"eth1 (192.168.5.255)", ip(192, 168, 5, 7), ip(192, 168, 5, 255)}},
       ""},
      {"one interface",
       "eth1",
       std::nullopt,
       {{"eth1 (192.168.5.255)", ip(192, 168, 5, 7), ip(192, 168, 5, 255)}},
       ""},
      {"loopback when named",
       "lo",
       std::nullopt,
       {{"lo (127.0.0.1)", ip(127, 0, 0, 1), ip(127, 0, 0, 1)}},
       ""},
      {"an interface without broadcast",
       "tun0",
       std::nullopt,
       {},
       "interface \"tun0\" has no broadcast address; name a device's address"},
      {"no such interface", "eth9", std::nullopt, {}, "no IPv4 interface named \"eth9\" is up"},
      {"an address, from any",
       std::nullopt,
       ip(10, 8, 0, 1),
       {{"10.8.0.1", 0, ip(10, 8, 0, 1)}},
       ""},
      {"an address, from one interface",
       "eth0",
       ip(192, 168, 9, 255),
       {{"192.168.9.255 from eth0", ip(10, 0, 0, 5), ip(192, 168, 9, 255)}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto targets = discovery::targets(all, c.only, c.address, error);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(targets.size(), c.targets.size());
    for (std::size_t n = 0; n < targets.size(); ++n) {
      EXPECT_EQ(targets[n].via, c.targets[n].via);
      EXPECT_EQ(targets[n].from, c.targets[n].from);
      EXPECT_EQ(targets[n].to, c.targets[n].to);
    }
  }
  std::string error;
  EXPECT_TRUE(discovery::targets({all[0], all[2]}, std::nullopt, std::nullopt, error).empty());
  EXPECT_EQ(error, "no interface is up with an IPv4 broadcast address");
}

// Three answers as a search gives them: an identity that names another address than the
// datagram came from, with a name that would steer a terminal; an error status; a reply that
// does not decode.
discovery::Result threeAnswers() {
  discovery::Result result;
  Device pramo;
  pramo.address = ip(10, 9, 0, 11);
  pramo.port = 44818;
  enip::Identity identity;
  identity.socketAddress = ip(10, 9, 0, 99);
  identity.vendorId = 65001;
  identity.deviceType = 0x2B;
  identity.productCode = 7;
  identity.majorRevision = 2;
  identity.minorRevision = 3;
  identity.status = 0x0030;
  identity.serialNumber = 0x00C0FFEE;
  identity.productName = "Pramo, \"A\"\x1b[2J";
  identity.state = 3;
  pramo.identity = identity;
  pramo.deviceProtocol = true;
  Device refusing;
  refusing.address = ip(10, 9, 0, 12);
  refusing.port = 44818;
  refusing.status = enip::unsupportedProtocol;
  Device garbled;
  garbled.address = ip(10, 9, 0, 13);
  garbled.port = 2000;
  garbled.error = "the identity is 3 bytes long, cut short before its product name";
  result.devices = {pramo, refusing, garbled};
  return result;
}

TEST(DiscoveryTest, PrintsEachAnswerOnALineEscaped) {
  std::ostringstream text;
  printDevices(text, threeAnswers());
  EXPECT_EQ(text.str(),
            "10.9.0.11:44818       (identity: 10.9.0.99:44818) \"Pramo, \"A\"<0x1B>[2J\", vendor "
            "65001, type 0x2B Generic Device (keyable), product code 7, revision 2.3, serial "
            "0x00C0FFEE, status 0x0030, operational; CiA 309-3 port 60000 open (Pramo)\n"
            "10.9.0.12:44818       no identity: status 0x00000069 (unsupported encapsulation "
            "protocol version); CiA 309-3 port 60000 closed\n"
            "10.9.0.13:2000        no identity: the identity is 3 bytes long, cut short before "
            "its product name; CiA 309-3 port 60000 closed\n");
  std::ostringstream csv;
  printDevicesCsv(csv, threeAnswers());
  EXPECT_EQ(csv.str(),
            "address,identity_address,product_name,vendor,device_type,product_code,revision,"
            "serial_number,status,state,cia309_port,pramo,answer\r\n"
            "10.9.0.11:44818,10.9.0.99:44818,\"Pramo, \"\"A\"\"<0x1B>[2J\",65001,0x2B,7,2.3,"
            "0x00C0FFEE,0x0030,operational,open,yes,\r\n"
            "10.9.0.12:44818,,,,,,,,,,closed,no,status 0x00000069 (unsupported encapsulation "
            "protocol version)\r\n"
            "10.9.0.13:2000,,,,,,,,,,closed,no,\"the identity is 3 bytes long, cut short before "
            "its product name\"\r\n");
  EXPECT_EQ(stateText(0xFF), "state not said");
  EXPECT_EQ(stateText(7), "state 0x07");
}

// A peer on a UDP socket of its own on loopback that answers every request it gets with what
// `answer` makes of it: none, one or more datagrams.
class LoopbackPeer {
 public:
  using Answer = std::function<std::vector<std::string>(const enip::Header& request)>;

  explicit LoopbackPeer(Answer answer)
      : socket_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        answer_(std::move(answer)) {
    receive();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackPeer() {
    asio::post(io_, [this] { socket_.close(); });
    thread_.join();
  }
  int port() const { return socket_.local_endpoint().port(); }

 private:
  void receive() {
    socket_.async_receive_from(
        asio::buffer(datagram_), peer_, [this](const asio::error_code& error, std::size_t n) {
          if (error) return;
          if (n >= enip::headerLength)
            for (const std::string& reply : answer_(enip::decodeHeader({datagram_, n}))) {
              asio::error_code ignored;
              socket_.send_to(asio::buffer(reply), peer_, 0, ignored);
            }
          receive();
        });
  }

  asio::io_context io_;
  udp::socket socket_;
  Answer answer_;
  char datagram_[1024];
  udp::endpoint peer_;
  std::thread thread_;
};

const Target loopbackTarget{"127.0.0.1", 0, ip(127, 0, 0, 1)};
// The peers here answer at once, so the search need not wait what a device may take.
constexpr discovery::Deadlines shortDeadlines{50, 50ms, 200ms};

// A search takes an answer only to its own request, each source once, and a datagram over the
// bound as an answer that says so; it waits out the delay and margin and no more.
TEST(DiscoveryTest, TakesEachSourceOnceAndOnlyAnswersToItsRequest) {
  const struct {
    const char* name;
    LoopbackPeer::Answer answer;
    std::size_t devices;
    std::string error;
  } cases[] = {
      {"an identity",
       [](const enip::Header& request) {
         return std::vector<std::string>{enip::listIdentityReply(request, enip::Identity{})};
       },
       1, ""},
      {"the same answer twice",
       [](const enip::Header& request) {
         const std::string reply = enip::listIdentityReply(request, enip::Identity{});
         return std::vector<std::string>{reply, reply};
       },
       1, ""},
      {"another request's context",
       [](enip::Header request) {
         request.context[7] ^= 1;
         return std::vector<std::string>{enip::listIdentityReply(request, enip::Identity{})};
       },
       0, ""},
      {"an overlong datagram",
       [](const enip::Header& request) {
         return std::vector<std::string>{enip::encodeHeader(request) +
                                         std::string(enip::maxMessageLength, 'x')};
       },
       1, "the reply is longer than 4096 bytes"},
      {"an identity cut short",
       [](const enip::Header& request) {
         return std::vector<std::string>{
             enip::encodeMessage(request, enip::encodeItems({{enip::identityItemType, "abc"}}))};
       },
       1, "the identity is 3 bytes long, cut short before its product name"},
      {"silence", [](const enip::Header&) { return std::vector<std::string>{}; }, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer(c.answer);
    const auto start = std::chrono::steady_clock::now();
    const discovery::Result result =
        discovery::search({loopbackTarget}, peer.port(), shortDeadlines);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 100ms + shortDeadlines.connect + 300ms);
    ASSERT_EQ(result.devices.size(), c.devices);
    if (c.devices == 0) continue;
    EXPECT_EQ(result.devices[0].address, ip(127, 0, 0, 1));
    EXPECT_EQ(result.devices[0].port, peer.port());
    EXPECT_EQ(result.devices[0].error, c.error);
    EXPECT_EQ(result.devices[0].identity.has_value(), c.error.empty());
  }
}

// The request asks the delay it was given, in its sender context.
TEST(DiscoveryTest, AsksTheGivenMaximumReplyDelay) {
  std::atomic<int> asked{-1};
  LoopbackPeer peer([&](const enip::Header& request) {
    if (request.command == enip::listIdentity) asked = request.context[0] | request.context[1] << 8;
    return std::vector<std::string>{};
  });
  discovery::Deadlines deadlines = shortDeadlines;
  deadlines.maxReplyDelay = 0x123;
  discovery::search({loopbackTarget}, peer.port(), deadlines);
  EXPECT_EQ(asked, 0x123);
}

// The program against the simulator on loopback, as the Windows build is tried too.
TEST(DiscoveryTest, ListsTheSimulatorOnLoopbackAndSaysWhenNothingAnswers) {
  fixtures::TempDir dir;
  const fs::path objects = dir.path() / "objects.ini";
  fixtures::writeFile(objects,
                      "[Identity]\nVendorID=65001\nSerialNumber=0x00C0FFEE\n"
                      "ProductName=\"Pramo Bench\"\n");
  Simulator simulator;
  ASSERT_FALSE(simulator.loadObjects(objects.string()));
  EnipServer server(simulator);
  int port = 0;
  ASSERT_FALSE(server.listen("127.0.0.1", 0, port));
  const auto found = fixtures::runProgram(
      PRAMO_EDS_EXE,
      "--discover 127.0.0.1 --reply-delay 500 --csv --enip-port " + std::to_string(port), true);
  EXPECT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_NE(found.output.find("\n127.0.0.1:" + std::to_string(port) +
                              ",,Pramo Bench,65001,0x2B,1,1.1,0x00C0FFEE,"),
            std::string::npos)
      << found.output;
  EXPECT_EQ(found.errors,
            "pramo-eds: 1 device answered on 127.0.0.1 within 750 ms, 0 of them a "
            "Pramo (CiA 309-3 port 60000 open)\n");
  LoopbackPeer silent([](const enip::Header&) { return std::vector<std::string>{}; });
  const auto none = fixtures::runProgram(
      PRAMO_EDS_EXE,
      "--discover 127.0.0.1 --reply-delay 500 --enip-port " + std::to_string(silent.port()), true);
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.output, "");
  EXPECT_EQ(none.errors, "pramo-eds: no device answered ListIdentity on 127.0.0.1 within 750 ms\n");
}

TEST(DiscoveryTest, RefusesWhatIsNoSearch) {
  const struct {
    const char* arguments;
    const char* error;
  } cases[] = {
      {"--discover 127.1", "--discover \"127.1\" is no IPv4 address such as 192.168.5.255"},
      {"--discover host.example",
       "--discover \"host.example\" is no IPv4 address such as 192.168.5.255"},
      {"--interface lo", "--interface requires --discover"},
      {"--discover --ip 127.0.0.1", "option '--ip' cannot be given with '--discover'"},
      {"--discover --enip-port 0", "--discover needs an --enip-port above 0"},
      {"--discover --reply-delay 100", "--reply-delay: Value 100 not in range 500 to 10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto outcome = fixtures::runProgram(PRAMO_EDS_EXE, c.arguments, true);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.errors.rfind(std::string("pramo-eds: ") + c.error + "\n", 0), 0u)
        << outcome.errors;
  }
  const auto nowhere =
      fixtures::runProgram(PRAMO_EDS_EXE, "--discover --interface no-such-interface", true);
  EXPECT_EQ(nowhere.exitCode, 2);
  EXPECT_EQ(nowhere.errors,
            "pramo-eds: cannot search: no IPv4 interface named \"no-such-interface\" is up\n");
}

}  // namespace
