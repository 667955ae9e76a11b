#include "generator/identity.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <functional>
#include <memory>
#include <thread>

#include "device/identity.h"
#include "device/objects.h"
#include "fixtures.h"
#include "generator/eds_creator.h"
#include "sim/embedded.h"
#include "sim/enip_server.h"

namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Short deadlines, so that a device that never answers costs a test a moment.
constexpr TcpDeadlines quickDeadlines{200ms, 200ms};

// An EtherNet/IP device that answers the first 24 bytes of each connection with `reply`, then
// closes the connection, or with `hold` keeps it open and says nothing more.
class FakeDevice {
 public:
  FakeDevice(std::string reply, bool hold) : reply_(std::move(reply)), hold_(hold) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeDevice() {
    io_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](const asio::error_code& error, tcp::socket accepted) {
      if (error) return;
      auto socket = std::make_shared<tcp::socket>(std::move(accepted));
      auto request = std::make_shared<std::string>(enip::headerLength, '\0');
      asio::async_read(*socket, asio::buffer(*request),
                       [this, socket, request](const asio::error_code& failed, std::size_t) {
                         if (failed) return;
                         asio::async_write(*socket, asio::buffer(reply_),
                                           [this, socket](const asio::error_code&, std::size_t) {
                                             if (hold_) held_.push_back(socket);
                                           });
                       });
      accept();
    });
  }

  const std::string reply_;
  const bool hold_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::vector<std::shared_ptr<tcp::socket>> held_;
  std::thread thread_;
};

// A run's result and the file it left.
struct Ran {
  RunResult result;
  std::string file;
};

// One run in the working folder against the device at `address`, its identity read through
// `reader` (none: nothing asked).
Ran runWith(const std::string& address, IdentityReader reader,
            Connector connector = fixtures::tcp()) {
  EDSCreator creator(std::move(connector));
  creator.identityReader = std::move(reader);
  fixtures::StatusLog status;
  Ran run;
  run.result = creator.create_eds(address.c_str(), status);
  run.file = fixtures::readFile(fs::path("Output") / "Pramo.eds");
  return run;
}

// The identity the shipped template piece declares, as the device might report it.
enip::Identity placeholderIdentity() {
  return fixtures::templateIdentity();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::size_t identityWarnings(const std::vector<std::string>& warnings) {
  return static_cast<std::size_t>(
      std::count_if(warnings.begin(), warnings.end(), [](const std::string& warning) {
        return warning.find("the device reports") != std::string::npos ||
               warning.find("identity could not be read") != std::string::npos;
      }));
}

// A placeholder piece takes the device's identity, every other byte of the file kept; a
// deployment's own piece stays as it is, and each value that differs from the device's is a
// warning naming both.
TEST(IdentityTest, TheFileTakesTheDevicesIdentity) {
  const auto set = [](auto change) {
    enip::Identity identity = placeholderIdentity();
    identity.vendorId = 1234;  // fixtures::ownIdentity()'s
    change(identity);
    return identity;
  };
  const struct {
    const char* what;
    bool own;  // the piece has fixtures::ownIdentity()'s values
    enip::Identity device;
    std::string warned;  // the one identity warning, in part; none when empty
  } cases[] = {
      {"placeholder piece", false, placeholderIdentity(), ""},
      {"own piece, matching", true, set([](enip::Identity&) {}), ""},
      {"own piece, vendor", true, set([](enip::Identity& id) { id.vendorId = 1235; }),
       "eds_blank.eds:13: [Device] VendCode 1234, the device reports 1235: an engineering tool "
       "will not match this file to the device, and a PLC that keys the module refuses the "
       "connection (extended status 0x0114)"},
      {"own piece, type", true, set([](enip::Identity& id) { id.deviceType = 0x0C; }),
       "[Device] ProdType 0x2B, the device reports 0x0C: an engineering tool will not match "
       "this file to the device, and a PLC that keys the module refuses the connection "
       "(extended status 0x0115)"},
      {"own piece, code", true, set([](enip::Identity& id) { id.productCode = 9; }),
       "[Device] ProdCode 1, the device reports 9: an engineering tool"},
      {"own piece, major", true, set([](enip::Identity& id) { id.majorRevision = 3; }),
       "[Device] MajRev 1, the device reports 3: an engineering tool will not match this file to "
       "the device, and a PLC that keys the module refuses the connection (extended status "
       "0x0116)"},
      {"own piece, minor", true, set([](enip::Identity& id) { id.minorRevision = 4; }),
       "[Device] MinRev 1, the device reports 4: a PLC that keys the module exactly refuses the "
       "connection (extended status 0x0116)"},
      {"own piece, name", true, set([](enip::Identity& id) { id.productName = "Pramo \x1B[31m"; }),
       "[Device] ProdName \"Pramo Measuring Amplifier\", the device reports \"Pramo "
       "\\x1B[31m\": the engineering tool shows the file's name; this is display-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::WorkDir dir;
    if (c.own) fixtures::ownIdentity();
    fixtures::EnipDevice device;
    device.cia.sim.setIdentity(c.device);
    const Ran plain = runWith(device.cia.address(), {});
    const Ran run = runWith(device.cia.address(),
                            tcpIdentityReader(device.enipPort, fixtures::loopbackDeadlines));
    ASSERT_EQ(run.result.outcome, Outcome::success);
    ASSERT_TRUE(run.result.identity);
    EXPECT_EQ(run.result.identity->vendorId, c.device.vendorId);
    EXPECT_EQ(run.result.identity->productName, c.device.productName);
    // The file is the same as without an identity: the piece is kept, or takes what it has.
    EXPECT_TRUE(run.file == plain.file);
    EXPECT_EQ(identityWarnings(run.result.warnings), c.warned.empty() ? 0u : 1u);
    if (!c.warned.empty()) {
      ASSERT_FALSE(run.result.warnings.empty());
      EXPECT_NE(run.result.warnings[0].find(c.warned), std::string::npos) << run.result.warnings[0];
    }
    EXPECT_EQ(run.result.warnings.size() - identityWarnings(run.result.warnings),
              plain.result.warnings.size());
  }
}

// [Device] is read as the EDS reader reads it, in any legal layout: several entries on a line,
// a value over lines, comments between; a key that cannot be read is a warning, kept as it is.
TEST(IdentityTest, ReadsDeviceKeysInAnyLayout) {
  // Each line whose value the device gave says so.
  const std::string fromDevice = "$ from the device's ListIdentity";
  const std::string head = "[File]\n        DescText = \"x\";\n[Device]\n";
  enip::Identity device = placeholderIdentity();
  device.vendorId = 1234;
  device.majorRevision = 3;
  device.minorRevision = 4;
  device.productName = "Pramo";
  const struct {
    const char* what;
    std::string device;  // the section's entries
    std::string taken;   // a placeholder piece as the run takes it; empty: no placeholder
    std::vector<std::string> warned;  // each warning, in part
    bool declares;                    // the five keying values can be read
  } cases[] = {
      {"two entries on a line, placeholder",
       "VendCode = 65535; ProdType = 0x2B; ProdCode = 1;\nMajRev = 1; MinRev = 1;\n"
       "ProdName = \"Pramo\";\n",
       "VendCode = 1234; ProdType = 0x2B; ProdCode = 1; " + fromDevice +
           "\nMajRev = 3; MinRev = 4; " + fromDevice + "\nProdName = \"Pramo\"; " + fromDevice +
           "\n",
       {},
       true},
      {"a value over two lines, placeholder",
       "VendCode = 65535; ProdType = 0x2B; ProdCode = 1;\nMajRev =\n  1; $ major\nMinRev\n= 1\n;"
       "\nProdName =\n \"Pra\" \"mo\";\n",
       "VendCode = 1234; ProdType = 0x2B; ProdCode = 1; " + fromDevice + "\nMajRev =\n  3; " +
           fromDevice + "\nMinRev\n= 4\n; " + fromDevice + "\nProdName =\n \"Pra\" \"mo\"; " +
           fromDevice + "\n",
       {},
       true},
      {"two entries on a line, own piece",
       "VendCode = 1234; ProdType = 0x2B; ProdCode = 1;\nMajRev = 1; MinRev = 1;\n"
       "ProdName = \"Pramo\";\n",
       "",
       {"piece:5: [Device] MajRev 1, the device reports 3",
        "piece:5: [Device] MinRev 1, the device reports 4"},
       true},
      {"a value over two lines, own piece",
       "VendCode = 1234; ProdType = 0x2B; ProdCode = 1;\nMajRev =\n  1;\nMinRev = 4;\n"
       "ProdName = \"Pramo\";\n",
       "",
       {"piece:5: [Device] MajRev 1, the device reports 3"},
       true},
      {"values that cannot be read",
       "VendCode = 1234; ProdType = 0x2B; ProdCode = 1, 2;\nMajRev = 256;\nMinRev = x;\n"
       "ProdName = \"a\", \"b\";\n",
       "",
       {"piece:4: [Device] ProdCode 1, 2 is no number from 0 to 65535, so the device's 1 is not "
        "compared with it nor taken; the file keeps it",
        "piece:5: [Device] MajRev 256 is no number from 0 to 255",
        "piece:6: [Device] MinRev x is no number from 0 to 255",
        "piece:7: [Device] ProdName \"a\", \"b\" is not one string"},
       false},
      {"a placeholder value that cannot be read is kept",
       "VendCode = 65535; ProdType = 0x2B; ProdCode = 1;\nMajRev = one;\nMinRev = 1;\n"
       "ProdName = \"Pramo\";\n",
       "VendCode = 1234; ProdType = 0x2B; ProdCode = 1; " + fromDevice +
           "\nMajRev = one;\nMinRev = 4; " + fromDevice + "\nProdName = \"Pramo\"; " + fromDevice +
           "\n",
       {"piece:5: [Device] MajRev one is no number from 0 to 255"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> warnings;
    const std::string piece = head + c.device;
    const std::string taken = takeIdentity(piece, "piece", device, warnings);
    EXPECT_EQ(taken, c.taken.empty() ? piece : head + c.taken);
    ASSERT_EQ(warnings.size(), c.warned.size()) << ::testing::PrintToString(warnings);
    for (std::size_t i = 0; i < warnings.size(); ++i)
      EXPECT_EQ(warnings[i].rfind(c.warned[i], 0), 0u) << warnings[i];
    // The same values declare the identity a check compares, or say which cannot be read.
    std::string why;
    const auto declared = declaredIdentity(readDeviceSection(piece), &why);
    EXPECT_EQ(bool(declared), c.declares) << why;
  }
}

// A major revision above 127, which an electronic key cannot carry, is a warning whichever piece
// the file takes its identity from, and only then.
TEST(IdentityTest, AMajorRevisionBeyondTheKeyIsAWarning) {
  const std::string beyond =
      ", more than the 127 an electronic key carries: a PLC that keys the module cannot name this "
      "revision, so only \"disable keying\" connects";
  for (const bool own : {false, true}) {
    for (const int major : {127, 128, 255}) {
      SCOPED_TRACE(std::to_string(major) + (own ? ", own piece" : ", placeholder piece"));
      fixtures::WorkDir dir;
      if (own) fixtures::ownIdentity();
      fixtures::EnipDevice device;
      enip::Identity identity = placeholderIdentity();
      if (own) identity.vendorId = 1234;
      identity.majorRevision = static_cast<std::uint8_t>(major);
      device.cia.sim.setIdentity(identity);
      const Ran run = runWith(device.cia.address(),
                              tcpIdentityReader(device.enipPort, fixtures::loopbackDeadlines));
      ASSERT_EQ(run.result.outcome, Outcome::success) << run.result.reason;
      const std::string warning =
          "the device reports major revision " + std::to_string(major) + beyond;
      EXPECT_EQ(std::count(run.result.warnings.begin(), run.result.warnings.end(), warning),
                major > 127 ? 1 : 0)
          << ::testing::PrintToString(run.result.warnings);
    }
  }
}

// A device with a real identity fills the placeholder piece: the keys and ProdTypeStr change,
// nothing else, and the placeholder warning of VendCode goes; an unknown type keeps the piece's
// ProdTypeStr.
TEST(IdentityTest, APlaceholderPieceTakesEachValue) {
  for (const std::uint16_t type : {std::uint16_t{0x0C}, std::uint16_t{0x7F00}}) {
    SCOPED_TRACE(type);
    fixtures::WorkDir dir;
    fixtures::EnipDevice device;
    enip::Identity identity = device.cia.sim.identity();
    identity.vendorId = 65001;
    identity.deviceType = type;
    identity.productCode = 7;
    identity.majorRevision = 2;
    identity.minorRevision = 3;
    identity.productName = "OpENer \"PC\"";
    device.cia.sim.setIdentity(identity);
    const Ran plain = runWith(device.cia.address(), {});
    const Ran run = runWith(device.cia.address(),
                            tcpIdentityReader(device.enipPort, fixtures::loopbackDeadlines));
    ASSERT_EQ(run.result.outcome, Outcome::success);
    std::string expected = plain.file;
    expected = replaced(expected, "VendCode = 65535;", "VendCode = 65001;");
    expected = replaced(expected, "ProdType = 0x2B;",
                        type == 0x0C ? "ProdType = 0x0C;" : "ProdType = 0x7F00;");
    if (type == 0x0C)
      expected = replaced(expected, "\"Generic Device (keyable)\"", "\"Communications Adapter\"");
    expected = replaced(expected, "ProdCode = 1;", "ProdCode = 7;");
    expected = replaced(expected, "MajRev = 1;", "MajRev = 2;");
    expected = replaced(expected, "MinRev = 1;", "MinRev = 3;");
    expected = replaced(expected, "\"Pramo Measuring Amplifier\"", "\"OpENer \\\"PC\\\"\"");
    // Each line that holds one of them says it is the device's, in place of a placeholder's
    // comment; VendName and Catalog keep theirs, and ProdTypeStr where the type has no name.
    const std::string fromDevice = "$ from the device's ListIdentity";
    expected = replaced(expected, "$ placeholder, not an assigned vendor ID", fromDevice);
    for (const std::string line :
         {type == 0x0C ? "ProdType = 0x0C;" : "ProdType = 0x7F00;", "ProdCode = 7;", "MajRev = 2;",
          "MinRev = 3;", "\"OpENer \\\"PC\\\"\";"})
      expected = replaced(expected, line + "\r\n", line + " " + fromDevice + "\r\n");
    if (type == 0x0C)
      expected = replaced(expected, "\"Communications Adapter\";\r\n",
                          "\"Communications Adapter\"; " + fromDevice + "\r\n");
    EXPECT_TRUE(run.file == expected);
    // VendName and Catalog are not on the wire: their placeholder warnings stay, VendCode's goes;
    // the members no aligned structure overlays are warned of after them.
    ASSERT_EQ(run.result.warnings.size(), 3u) << ::testing::PrintToString(run.result.warnings);
    EXPECT_NE(run.result.warnings[0].find("VendName"), std::string::npos);
    EXPECT_NE(run.result.warnings[1].find("Catalog"), std::string::npos);
    EXPECT_NE(run.result.warnings[2].find("8 members sit at byte offsets"), std::string::npos);
  }
}

// A device that refuses, never answers or answers nonsense leaves the run a success with the
// template's identity and one warning that says why.
TEST(IdentityTest, AnIdentityThatCannotBeReadIsOneWarning) {
  enip::Identity identity = placeholderIdentity();
  enip::Header header;
  header.command = enip::listIdentity;
  const std::string reply = enip::listIdentityReply(header, identity);
  const auto message = [&](const std::string& data) { return enip::encodeMessage(header, data); };
  const std::string item = enip::encodeIdentity(identity);
  enip::Identity longName = identity;
  longName.productName = std::string(33, 'n');
  enip::Header refused = header;
  refused.status = enip::invalidCommand;
  const struct {
    const char* what;
    std::string reply;
    bool hold;
    std::string why;
  } cases[] = {
      {"never answers", "", true, "the device did not answer within 200 ms"},
      {"reply begun, never whole", reply.substr(0, 30), true,
       "the device's reply was not whole within 200 ms (30 bytes came)"},
      {"another command, more bytes after it", std::string(40, '\0'), true,
       "to command 0x0000, not ListIdentity"},
      {"length longer than sent", replaced(reply, "\x63\x00\x41\x00"s, "\x63\x00\x80\x00"s), false,
       "the device closed the connection"},
      {"length shorter than sent", replaced(reply, "\x63\x00\x41\x00"s, "\x63\x00\x30\x00"s), true,
       "the device sent more than one reply"},
      {"length over the bound", replaced(reply, "\x63\x00\x41\x00"s, "\x63\x00\xFF\xFF"s), true,
       "the device sent a reply longer than 4096 bytes"},
      {"cut short", message(enip::encodeItems({{enip::identityItemType, item.substr(0, 30)}})),
       false, "cut short before its product name"},
      {"oversized name",
       message(enip::encodeItems({{enip::identityItemType, enip::encodeIdentity(longName)}})),
       false, "the product name declares 33 bytes, more than 32"},
      {"wrong item type", message(enip::encodeItems({{0x000D, item}})), false,
       "the reply's first item is of type 0x000D, not an identity (0x000C)"},
      {"identity second",
       message(enip::encodeItems({{0x0086, ""}, {enip::identityItemType, item}})), false,
       "the reply's first item is of type 0x0086, not an identity (0x000C)"},
      {"refused command", enip::encodeMessage(refused, {}), false,
       "the device answered invalid or unsupported command"},
      {"no encapsulation", "[1] \"hello\"\r\n" + std::string(20, ' '), false, ""},
  };
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  const Ran plain = runWith(device.address(), {});
  ASSERT_EQ(plain.result.outcome, Outcome::success);
  const auto check = [&](int port, const std::string& why) {
    const Ran run = runWith(device.address(), tcpIdentityReader(port, quickDeadlines));
    EXPECT_EQ(run.result.outcome, Outcome::success);
    EXPECT_FALSE(run.result.identity);
    EXPECT_TRUE(run.file == plain.file);
    ASSERT_EQ(run.result.warnings.size(), plain.result.warnings.size() + 1);
    // Named at the address asked, in the connect's reason or in front of the exchange's.
    const std::string prefix = "the device's identity could not be read (";
    EXPECT_EQ(run.result.warnings[0].rfind(prefix, 0), 0u) << run.result.warnings[0];
    EXPECT_NE(run.result.warnings[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_NE(run.result.warnings[0].find(why + "); the file keeps that of "), std::string::npos)
        << run.result.warnings[0];
  };
  {
    SCOPED_TRACE("refuses");
    EnipServer gone(device.sim);
    int port = 0;
    EXPECT_FALSE(gone.listen("127.0.0.1", 0, port));
    gone.stop();
    check(port, "connection refused by 127.0.0.1:" + std::to_string(port));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevice fake(c.reply, c.hold);
    check(fake.port(), c.why);
  }
}

// The identity is asked of the device address's host, on the EtherNet/IP port.
TEST(IdentityTest, AsksTheHostOfTheDeviceAddress) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"192.0.2.10", "192.0.2.10:44818"},
      {"192.0.2.10:5000", "192.0.2.10:44818"},
      {"[::1]:60000", "[::1]:44818"},
      {" device.local ", "device.local:44818"},
      {"a b", std::nullopt},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(enipAddress(address, enip::defaultPort), expected) << address;
}

// The question goes out while the device answers the first read and its reply is taken after
// the reads, on the run's own thread, so that the device answers both at once; with a trace, the
// whole exchange comes after the reads, so that each conversation reads in one piece.
TEST(IdentityTest, TheIdentityIsAskedBeforeTheReadsAndTakenAfterThem) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    fixtures::WorkDir dir;
    fixtures::EnipDevice device;
    device.cia.sim.setRecording(true);
    const auto reads = [&] {
      const auto sessions = device.cia.sim.sessions();
      return sessions.empty() ? std::size_t{0} : sessions.back().reads.size();
    };
    std::vector<std::string> steps;  // the identity's transport calls, and the reads before each
    const Connector recorded = [&](const std::string& address, std::unique_ptr<Transport>& to) {
      class Recorded : public Transport {
       public:
        Recorded(std::unique_ptr<Transport> inner, std::function<void(const char*)> step)
            : inner_(std::move(inner)), step_(std::move(step)) {}
        TransportError send(const std::string& request) override {
          step_("send");
          return inner_->send(request);
        }
        TransportError receive(std::string& reply) override {
          step_("receive");
          return inner_->receive(reply);
        }

       private:
        std::unique_ptr<Transport> inner_;
        std::function<void(const char*)> step_;
      };
      std::unique_ptr<Transport> inner;
      const TransportError error =
          connectTcp(address, inner, fixtures::loopbackDeadlines, enipFraming);
      if (!error)
        to = std::make_unique<Recorded>(std::move(inner), [&](const char* step) {
          steps.push_back(step + (" after " + std::to_string(reads()) + " reads"));
        });
      return error;
    };
    EDSCreator creator(fixtures::tcp());
    creator.identityReader = [&](const std::string& address, const TraceObserver& observer) {
      return askIdentity(recorded, *enipAddress(address, device.enipPort), observer);
    };
    if (traced) creator.identityTrace = [](const TraceEvent&) {};
    fixtures::StatusLog status;
    const RunResult result = creator.create_eds(device.cia.address().c_str(), status);
    ASSERT_EQ(result.outcome, Outcome::success);
    EXPECT_TRUE(result.identity);
    const std::string all = std::to_string(objects::nameCount + 1);
    // Untraced, the device may have taken the first read or not when the question goes out.
    const std::string sent = traced ? "send after " + all + " reads"
                             : steps.size() == 2 && steps[0] == "send after 1 reads"
                                 ? steps[0]
                                 : "send after 0 reads";
    EXPECT_EQ(steps, (std::vector<std::string>{sent, "receive after " + all + " reads"}));
  }
}

// The embedded simulator stands for the device the piece describes: a run against it writes the
// same bytes as one that asks nothing, a placeholder piece that spells its values otherwise
// included, and warns of no mismatch; blanks around its address are dropped, as the connector
// drops them.
TEST(IdentityTest, TheEmbeddedSimulatorAnswersWithThePiecesIdentity) {
  const auto spelled = [] {
    const fs::path piece = fs::path("Resources") / "eds_blank.eds";
    std::string text = fixtures::readFile(piece);
    text = replaced(text, "ProdType = 0x2B;", "ProdType = 0x002b;");
    text = replaced(text, "\"Generic Device (keyable)\"", "\"Generic Device, keyable\"");
    text =
        replaced(text, "\"Pramo Measuring Amplifier\"", "\"Pramo\\x20Measuring\" \" Amplifier\"");
    fixtures::writeFile(piece, text);
  };
  const struct {
    const char* what;
    bool own;
    bool spelled;
    const char* address;
  } cases[] = {
      {"shipped piece", false, false, simulatorAddress},
      {"own piece", true, false, simulatorAddress},
      {"placeholder piece spelled otherwise", false, true, simulatorAddress},
      {"blanks around the address", false, false, " simulator "},
  };
  for (const auto& [what, own, otherwise, address] : cases) {
    SCOPED_TRACE(what);
    fixtures::WorkDir dir;
    if (own) fixtures::ownIdentity();
    if (otherwise) spelled();
    setUpEmbeddedSimulator();
    const Ran plain = runWith(address, {}, embeddedOrTcpConnector(fixtures::loopbackDeadlines));
    const Ran run = runWith(
        address, embeddedOrTcpIdentityReader(enip::defaultPort, fixtures::loopbackDeadlines),
        embeddedOrTcpConnector(fixtures::loopbackDeadlines));
    ASSERT_EQ(run.result.outcome, Outcome::success);
    ASSERT_TRUE(run.result.identity);
    EXPECT_EQ(run.result.identity->vendorId, own ? 1234 : placeholderVendor);
    EXPECT_TRUE(run.file == plain.file);
    EXPECT_EQ(run.result.warnings, plain.result.warnings);
  }
}

// The summary quotes the product name as the file writes it, so that no name a device sends can
// end the quote and forge the rest of the line, nor reach the terminal as a control.
TEST(IdentityTest, TheSummaryQuotesTheNameAsTheFileDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"OpENer PC", "\"OpENer PC\""},
      {"a\" rev 9.9 \"b", "\"a\\\" rev 9.9 \\\"b\""},
      {"C:\\x", "\"C:\\\\x\""},
      {"\r\n\x1B[31m", "\"\\r\\n\\x1B[31m\""},
      {"\xC2\x9B\xC3\xA4", "\"<0xC2><0x9B>\xC3\xA4\""},
  };
  enip::Identity identity = placeholderIdentity();
  identity.serialNumber = 0x00C0FFEE;
  for (const auto& [name, quoted] : cases) {
    identity.productName = name;
    EXPECT_EQ(identitySummary(identity), "65535 rev 1.1 " + quoted + " serial 0x00C0FFEE")
        << ::testing::PrintToString(name);
  }
}

}  // namespace
