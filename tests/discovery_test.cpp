#include "device/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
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

// The host's own list, read and not sent to: loopback is among the interfaces that are up, as
// such, with no broadcast address; every broadcast address lies in its interface's subnet.
TEST(DiscoveryTest, ListsTheHostsInterfacesWithLoopbackAsSuch) {
  std::string error;
  const auto all = discovery::interfaces(error);
  EXPECT_EQ(error, "");
  const auto loopback = std::find_if(
      all.begin(), all.end(), [](const Interface& one) { return one.address == ip(127, 0, 0, 1); });
  ASSERT_NE(loopback, all.end());
  EXPECT_TRUE(loopback->loopback);
  EXPECT_EQ(loopback->broadcast, 0u);
  for (const Interface& one : all) {
    SCOPED_TRACE(one.name);
    EXPECT_FALSE(one.name.empty());
    if (one.broadcast == 0) continue;
    // The subnet's address with its host part all ones: the ones it ends in hold that part.
    const std::uint32_t ones = one.broadcast ^ (one.broadcast & (one.broadcast + 1));
    EXPECT_EQ(one.address & ~ones, one.broadcast & ~ones);
    EXPECT_NE(one.address, one.broadcast);
  }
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
    asio::post(io_, [this] {
      asio::error_code ignored;
      socket_.cancel(ignored);  // wine ends no pending receive of a socket closed alone
      socket_.close(ignored);
    });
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
// Why a search cannot be made here, or "": a search, even one aimed at loopback, is made only in
// a network namespace the test made, never in the host's own.
std::string searchNetwork() {
#ifdef __linux__
  return fixtures::ownNetwork();
#else
  return "a search is made only in a network namespace of the test's own, which Windows has not";
#endif
}

TEST(DiscoveryTest, TakesEachSourceOnceAndOnlyAnswersToItsRequest) {
  if (const std::string why = searchNetwork(); !why.empty()) GTEST_SKIP() << why;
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
  if (const std::string why = searchNetwork(); !why.empty()) GTEST_SKIP() << why;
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

// The program against the simulator on the loopback of a namespace of the test's own.
TEST(DiscoveryTest, ListsTheSimulatorOnLoopbackAndSaysWhenNothingAnswers) {
  if (const std::string why = searchNetwork(); !why.empty()) GTEST_SKIP() << why;
  fixtures::TempDir dir;
  const fs::path objects = dir.path() / "objects.ini";
  fixtures::writeFile(objects,
                      "[Identity]\nVendorID=65001\nDeviceType=0x2B\nProductCode=1\nRevision=1."
                      "1\nSerialNumber=0x00C0FFEE\n"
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
  if (const std::string why = searchNetwork(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* arguments;
    const char* error;
  } cases[] = {
      {"--discover 127.1", "--discover \"127.1\" is no IPv4 address such as 192.168.5.255"},
      {"--discover host.example",
       "--discover \"host.example\" is no IPv4 address such as 192.168.5.255"},
      {"--interface lo", "--interface requires --discover"},
      {"--discover --ip 127.0.0.1", "option '--ip' cannot be given with '--discover'"},
      {"--discover --plc iec", "option '--plc' cannot be given with '--discover'"},
      {"--discover --enip-port 0", "--discover needs an --enip-port above 0"},
      {"--discover --reply-delay 100", "--reply-delay: Value 100 not in range 500 to 10000"},
      // Refused before any search, and asking none even if they were not.
      {"--discover 127.0.0.1 127.0.0.2 --enip-port 0", "option '--discover' given more than once"},
      {"--discover bogus --enip-port 0",
       "--discover \"bogus\" is no IPv4 address such as 192.168.5.255"},
      {"--discover 127.0.0.1 --enip-port 0", "--discover needs an --enip-port above 0"},
      {"--discover --check a.eds --enip-port 0",
       "option '--check' cannot be given with '--discover'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto outcome = fixtures::runProgram(PRAMO_EDS_EXE, c.arguments, true);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.errors,
              std::string("pramo-eds: ") + c.error + "\nRun with --help for more information.\n");
    EXPECT_EQ(outcome.output, "");
  }
  const auto nowhere =
      fixtures::runProgram(PRAMO_EDS_EXE, "--discover --interface no-such-interface", true);
  EXPECT_EQ(nowhere.exitCode, 2);
  EXPECT_EQ(nowhere.errors,
            "pramo-eds: cannot search: no IPv4 interface named \"no-such-interface\" is up\n");
}

}  // namespace

#ifdef __linux__
namespace {

// Runs `command` through the shell, its output dropped; whether it exited 0.
bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A network of namespaces of the test's own: segments (each a bridge in the switch's namespace)
// and hosts (each a namespace with one veth per segment it joins), all removed when it goes,
// whatever the test did. Names carry the process ID, as other tests may make networks too.
class Network {
 public:
  Network() : prefix_("discover" + std::to_string(getpid())) {
    if (!shell("ip netns add " + name("sw"))) {
      why_ = "cannot make a network namespace (ip netns add); run the tests as root, with iproute2";
      return;
    }
    made_.push_back(name("sw"));
  }
  ~Network() {
    for (const pid_t pid : programs_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    for (auto at = made_.rbegin(); at != made_.rend(); ++at) shell("ip netns del " + *at);
  }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Why the network cannot be made; "" when it is.
  const std::string& why() const { return why_; }
  // The namespace of `host`.
  std::string name(const std::string& host) const { return prefix_ + "-" + host; }

  // Joins `host` (made with loopback up when new) to `segment` as interface `interface` with
  // `address` (CIDR), its broadcast address the subnet's.
  void join(const std::string& host, const std::string& segment, const std::string& interface,
            const std::string& address) {
    const std::string ns = name(host), sw = name("sw");
    if (std::find(made_.begin(), made_.end(), ns) == made_.end()) {
      ok(shell("ip netns add " + ns) && shell("ip -n " + ns + " link set lo up"));
      made_.push_back(ns);
    }
    if (std::find(segments_.begin(), segments_.end(), segment) == segments_.end()) {
      ok(shell("ip -n " + sw + " link add " + segment + " type bridge") &&
         shell("ip -n " + sw + " link set " + segment + " up"));
      segments_.push_back(segment);
    }
    const std::string port = "p" + std::to_string(++ports_);
    ok(shell("ip -n " + sw + " link add " + port + " type veth peer name " + interface + " netns " +
             ns) &&
       shell("ip -n " + sw + " link set " + port + " master " + segment + " up") &&
       shell("ip -n " + ns + " addr add " + address + " brd + dev " + interface) &&
       shell("ip -n " + ns + " link set " + interface + " up"));
  }
  // Runs `command` in the namespace of `host`.
  void run(const std::string& host, const std::string& command) {
    ok(shell("ip netns exec " + name(host) + " " + command));
  }
  // Starts `argv` in the namespace of `host`, stdout and stderr to `log`; stopped at the end.
  void start(const std::string& host, std::vector<std::string> argv, const fs::path& log) {
    argv.insert(argv.begin(), {"/bin/ip", "netns", "exec", name(host)});
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    programs_.push_back(child);
  }

 private:
  void ok(bool done) {
    if (!done && why_.empty()) why_ = "cannot set up the test's network with ip";
  }

  std::string prefix_;
  std::string why_;
  std::vector<std::string> made_, segments_;
  std::vector<pid_t> programs_;
  int ports_ = 0;
};

// Waits up to 5 s for `text` in the file at `path`; whether it came.
bool waitForText(const fs::path& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (fixtures::readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A peer that is no simulator, on UDP 44818 of every address of the namespace at `ns`: it
// answers each ListIdentity with what `answer` makes of the request, `delay` after it came
// (as the request's maximum delay gives it).
class OddPeer {
 public:
  using Answer = std::function<std::string(const enip::Header& request)>;
  using Delay = std::function<std::chrono::milliseconds(std::uint16_t maxDelay)>;

  OddPeer(const std::string& ns, Answer answer, Delay delay)
      : answer_(std::move(answer)), delay_(std::move(delay)) {
    std::promise<void> bound;
    auto ready = bound.get_future();
    thread_ = std::thread([this, ns, &bound] {
      // The thread alone moves into the namespace; its socket stays there.
      const int space = open(("/run/netns/" + ns).c_str(), O_RDONLY);
      const bool moved = space >= 0 && setns(space, CLONE_NEWNET) == 0;
      if (space >= 0) close(space);
      const int fd = moved ? socket(AF_INET, SOCK_DGRAM, 0) : -1;
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(enip::defaultPort);
      const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
      bound.set_value();
      if (ok) serve(fd);
      if (fd >= 0) close(fd);
    });
    ready.wait();
  }
  ~OddPeer() {
    stop_ = true;
    thread_.join();
  }
  // How long after its request each answer went.
  std::vector<std::chrono::milliseconds> waited() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waited_;
  }

 private:
  void serve(int fd) {
    char datagram[1024];
    while (!stop_) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 20) != 1) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < static_cast<ssize_t>(enip::headerLength)) continue;
      const auto came = std::chrono::steady_clock::now();
      const enip::Header request = enip::decodeHeader({datagram, static_cast<std::size_t>(n)});
      std::this_thread::sleep_for(delay_(enip::maxReplyDelay(request.context)));
      const std::string reply = answer_(request);
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      std::lock_guard<std::mutex> lock(mutex_);
      waited_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - came));
    }
  }

  Answer answer_;
  Delay delay_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waited_;
  std::thread thread_;
};

// Every CSV row of a listing but the header, by its first field.
std::map<std::string, std::vector<std::string>> rowsOf(const std::string& csv) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t n = 0; n < line.size(); ++n) {
      const char c = line[n];
      if (c == '"' && quoted && n + 1 < line.size() && line[n + 1] == '"') {
        field += '"';
        ++n;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    fields.push_back(field);
    rows[fields.front()] = fields;
  }
  return rows;
}

// The identity an object file gives a simulator.
std::string identitySection(int productCode, const std::string& serial, const std::string& name) {
  return "[Identity]\nVendorID=65001\nDeviceType=0x2B\nProductCode=" + std::to_string(productCode) +
         "\nRevision=2." + std::to_string(productCode) + "\nSerialNumber=" + serial +
         "\nProductName=\"" + name + "\"\n";
}

// One subnet, 10.77.1.0/24, on which the client searches: three simulators (one bound to the
// wildcard address), a peer that answers with an error status, one that waits until near the
// maximum delay, a simulator whose replies the network drops; a router to 10.77.2.0/24, where a
// fourth simulator is reached by a directed broadcast alone.
class DiscoveryNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network_.why().empty()) GTEST_SKIP() << network_.why();
    network_.join("client", "lan", "eth0", "10.77.1.10/24");
    for (const char* host : {"sim1", "sim2", "sim3", "error", "late", "drop"})
      network_.join(host, "lan", "eth0", "10.77.1." + std::to_string(last(host)) + "/24");
    network_.join("router", "lan", "eth0", "10.77.1.254/24");
    network_.join("router", "far", "eth1", "10.77.2.1/24");
    network_.join("far", "far", "eth0", "10.77.2.10/24");
    network_.run("client", "ip route add 10.77.2.0/24 via 10.77.1.254");
    network_.run("far", "ip route add default via 10.77.2.1");
    // A router passes a directed broadcast on only when told to, on both its ends.
    network_.run("router",
                 "sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.bc_forwarding=1 "
                 "net.ipv4.conf.eth0.bc_forwarding=1 net.ipv4.conf.eth1.bc_forwarding=1");
    // The reply to the client goes nowhere, though the request comes in.
    network_.run("drop", "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.eth0.rp_filter=0");
    network_.run("drop", "ip route add blackhole 10.77.1.10/32");
    if (!network_.why().empty()) GTEST_SKIP() << network_.why();

    simulator("sim1", "10.77.1.11", identitySection(1, "0x00000101", "Pramo One"));
    simulator("sim2", "10.77.1.12", identitySection(2, "0x00000102", "Pramo Two"));
    // A wildcard bind in sim3's own namespace holds that host's addresses alone.
    simulator("sim3", "0.0.0.0", identitySection(3, "0x00000103", "Pramo Three"));
    simulator("drop", "10.77.1.16", identitySection(6, "0x00000106", "Pramo Dropped"));
    simulator("far", "10.77.2.10", identitySection(9, "0x00000109", "Pramo Far"));
    error_ = std::make_unique<OddPeer>(
        network_.name("error"),
        [](enip::Header request) {
          request.status = enip::unsupportedProtocol;
          return enip::encodeHeader(request);
        },
        [](std::uint16_t) { return 0ms; });
    late_ = std::make_unique<OddPeer>(
        network_.name("late"),
        [](const enip::Header& request) {
          enip::Identity identity;
          identity.socketAddress = ip(10, 77, 1, 15);
          identity.vendorId = 1;
          identity.deviceType = 0x0C;
          identity.productName = "Late Adapter";
          return enip::listIdentityReply(request, identity);
        },
        [](std::uint16_t maxDelay) { return std::chrono::milliseconds(maxDelay - 40); });
  }

  static int last(const std::string& host) {
    const std::map<std::string, int> numbers = {{"sim1", 11},  {"sim2", 12}, {"sim3", 13},
                                                {"error", 14}, {"late", 15}, {"drop", 16}};
    return numbers.at(host);
  }

  // pramo-sim on `host`, on the CiA 309-3 port and on EtherNet/IP at `enip`, with `identity`.
  void simulator(const std::string& host, const std::string& enip, const std::string& identity) {
    const fs::path objects = dir_.path() / (host + ".ini"), log = dir_.path() / (host + ".log");
    fixtures::writeFile(objects, identity);
    // Bounded as fixtures::timeLimit says.
    network_.start(
        host,
        {"/usr/bin/timeout", "--foreground", "60", PRAMO_SIM_EXE, "--listen", enip + ":60000",
         "--enip", enip, "--io-port", "0", "--objects", objects.string()},
        log);
    ASSERT_TRUE(waitForText(log, "EtherNet/IP on")) << fixtures::readFile(log);
  }

  // pramo-eds with `arguments` on the client.
  fixtures::Outcome discover(const std::string& arguments) {
    return fixtures::runProgram(
        "cd '" PRAMO_SOURCE_DIR "' && ip",
        "netns exec " + network_.name("client") + " " PRAMO_EDS_EXE " " + arguments, true);
  }

  Network network_;
  fixtures::TempDir dir_;
  std::unique_ptr<OddPeer> error_, late_;
};

TEST_F(DiscoveryNetworkTest, ListsExactlyTheDevicesThatAnswerABroadcast) {
  const auto found = discover("--discover --reply-delay 500 --csv");
  EXPECT_EQ(found.exitCode, 0) << found.errors;
  const auto rows = rowsOf(found.output);
  std::vector<std::string> addresses;
  for (const auto& [address, row] : rows) addresses.push_back(address);
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"10.77.1.11:44818", "10.77.1.12:44818", "10.77.1.13:44818",
                                      "10.77.1.14:44818", "10.77.1.15:44818"}))
      << found.output;
  const struct {
    const char* address;
    std::vector<std::string> row;
  } expected[] = {
      {"10.77.1.11:44818",
       {"10.77.1.11:44818", "", "Pramo One", "65001", "0x2B", "1", "2.1", "0x00000101", "0x0030",
        "operational", "open", "yes", ""}},
      {"10.77.1.12:44818",
       {"10.77.1.12:44818", "", "Pramo Two", "65001", "0x2B", "2", "2.2", "0x00000102", "0x0030",
        "operational", "open", "yes", ""}},
      // Bound to the wildcard address, it names the address the request reached.
      {"10.77.1.13:44818",
       {"10.77.1.13:44818", "", "Pramo Three", "65001", "0x2B", "3", "2.3", "0x00000103", "0x0030",
        "operational", "open", "yes", ""}},
      {"10.77.1.14:44818",
       {"10.77.1.14:44818", "", "", "", "", "", "", "", "", "", "closed", "no",
        "status 0x00000069 (unsupported encapsulation protocol version)"}},
      {"10.77.1.15:44818",
       {"10.77.1.15:44818", "", "Late Adapter", "1", "0x0C", "0", "0.0", "0x00000000", "0x0000",
        "state not said", "closed", "no", ""}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.address);
    const auto row = rows.find(e.address);
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->second, e.row);
  }
  const auto waited = late_->waited();
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_GE(waited[0], 440ms);  // the late answer came near the end of the delay, and counted
  EXPECT_EQ(found.errors,
            "pramo-eds: 5 devices answered on eth0 (10.77.1.255) within 750 ms, 3 of them a "
            "Pramo (CiA 309-3 port 60000 open)\n");

  // The same for people, sorted by address.
  const auto text = discover("--discover --reply-delay 500");
  EXPECT_EQ(text.exitCode, 0) << text.errors;
  std::istringstream lines(text.output);
  std::vector<std::string> firsts;
  for (std::string line; std::getline(lines, line);) firsts.push_back(line.substr(0, 22));
  EXPECT_EQ(firsts, (std::vector<std::string>{"10.77.1.11:44818      ", "10.77.1.12:44818      ",
                                              "10.77.1.13:44818      ", "10.77.1.14:44818      ",
                                              "10.77.1.15:44818      "}))
      << text.output;
}

// Each simulator on the segment answers one broadcast once, as the request reached it; the
// directed broadcast of another subnet and one host's own address reach those alone.
TEST_F(DiscoveryNetworkTest, ReachesAnotherSubnetOrOneHostWhenAimed) {
  const struct {
    const char* arguments;
    std::vector<std::string> addresses;
    int exitCode;
  } cases[] = {
      {"--discover 10.77.2.255", {"10.77.2.10:44818"}, 0},
      {"--discover 10.77.1.12", {"10.77.1.12:44818"}, 0},
      {"--discover 10.77.2.255 --interface eth0", {"10.77.2.10:44818"}, 0},
      {"--discover --interface eth0",
       {"10.77.1.11:44818", "10.77.1.12:44818", "10.77.1.13:44818", "10.77.1.14:44818",
        "10.77.1.15:44818"},
       0},
      {"--discover --interface lo", {}, 1},
      {"--discover 10.77.1.16", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto found = discover(std::string(c.arguments) + " --reply-delay 500 --csv");
    EXPECT_EQ(found.exitCode, c.exitCode) << found.errors;
    std::vector<std::string> addresses;
    for (const auto& [address, row] : rowsOf(found.output)) addresses.push_back(address);
    EXPECT_EQ(addresses, c.addresses) << found.output;
  }
}

// A raw broadcast from the client: each simulator answers once, from the address it was reached
// on, and names that address in its identity.
TEST_F(DiscoveryNetworkTest, EachSimulatorAnswersOnceWithTheAddressItWasReachedOn) {
  std::map<std::string, int> answers;
  std::map<std::string, std::string> named;
  std::map<std::string, std::chrono::milliseconds> after;  // the request
  std::thread client([&] {
    const int space = open(("/run/netns/" + network_.name("client")).c_str(), O_RDONLY);
    ASSERT_EQ(setns(space, CLONE_NEWNET), 0);
    close(space);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    std::array<std::uint8_t, 8> context{};
    enip::setMaxReplyDelay(context, 500);
    const std::string request = enip::listIdentityRequest(context);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(enip::defaultPort);
    to.sin_addr.s_addr = htonl(ip(10, 77, 1, 255));
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const auto sent = std::chrono::steady_clock::now(), end = sent + 700ms;
    char datagram[1024];
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      pollfd ready{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      if (poll(&ready, 1, static_cast<int>(left.count()) + 1) != 1) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &length);
      const std::string source = discovery::addressText(ntohl(from.sin_addr.s_addr));
      ++answers[source];
      // When it came, not when the wait for it began.
      after[source] = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - sent);
      const auto identity =
          enip::decodeListIdentityReply({datagram, static_cast<std::size_t>(n < 0 ? 0 : n)});
      if (identity) named[source] = discovery::addressText(identity.value.socketAddress);
    }
    close(fd);
  });
  client.join();
  for (const char* sim : {"10.77.1.11", "10.77.1.12", "10.77.1.13"}) {
    SCOPED_TRACE(sim);
    EXPECT_EQ(answers[sim], 1);
    EXPECT_EQ(named[sim], sim);
  }
  // Each waited a random time up to the delay asked: that all three came within the first 20
  // ms of 500 happens once in 15,000 searches.
  const auto latest = std::max({after["10.77.1.11"], after["10.77.1.12"], after["10.77.1.13"]});
  EXPECT_GT(latest, 20ms);
  EXPECT_LT(latest, 560ms);
  EXPECT_EQ(answers.count("10.77.1.16"), 0u);
  EXPECT_EQ(answers.count("10.77.2.10"), 0u);
}

}  // namespace
#endif
