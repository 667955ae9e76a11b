#include "sim/adapter.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "scanner.h"
#include "sim/cip.h"

namespace {

using scanner::bytes;
using namespace std::chrono_literals;

const enip::Identity identity = fixtures::keyedIdentity();

TEST(CipPath, ReadsPaddedAndPackedLogicalSegments) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::uint32_t> classId, instance, attribute;
  };
  const Case cases[] = {
      {"8-bit", bytes({0x20, 0x01, 0x24, 0x01, 0x30, 0x07}), 1, 1, 7},
      {"padded 16-bit", bytes({0x21, 0x00, 0x04, 0x00, 0x25, 0x00, 0x64, 0x00, 0x30, 0x03}), 4, 100,
       3},
      {"packed 16-bit", bytes({0x21, 0x04, 0x00, 0x25, 0x64, 0x00, 0x30, 0x03}), 4, 100, 3},
      {"packed, a pad at its end", bytes({0x20, 0x04, 0x25, 0x65, 0x00, 0x00}), 4, 101, {}},
      {"padded 32-bit", bytes({0x20, 0x01, 0x26, 0x00, 0x01, 0x00, 0x00, 0x00}), 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = cip::parsePath(c.bytes);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->classId, c.classId);
    EXPECT_EQ(path->instance, c.instance);
    EXPECT_EQ(path->attribute, c.attribute);
  }
  for (const std::string& bad :
       {bytes({0x25, 0x00}), bytes({0x20}), bytes({0x60, 0x01}),
        bytes({0x34, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}), bytes({0x80, 0x02, 0x00})})
    EXPECT_FALSE(cip::parsePath(bad)) << testing::PrintToString(bad);
}

TEST(CipPath, ReadsAConnectionPathWithItsKey) {
  const std::string path = scanner::key(1, 0x2B, 7, 2, 5, true) +
                           bytes({0x20, 0x04, 0x24, 0x66, 0x2C, 0x65, 0x2C, 0x64});
  const auto read = cip::parsePath(path);
  ASSERT_TRUE(read && read->key);
  EXPECT_EQ(read->key->vendor, 1);
  EXPECT_EQ(read->key->deviceType, 0x2B);
  EXPECT_EQ(read->key->productCode, 7);
  EXPECT_EQ(read->key->major, 2);
  EXPECT_TRUE(read->key->compatibility);
  EXPECT_EQ(read->key->minor, 5);
  EXPECT_EQ(read->instance, 102u);
  EXPECT_EQ(read->connectionPoints, (std::vector<std::uint32_t>{101, 100}));
}

TEST(CipForwardOpen, ParsesBothLayoutsAndRefusesCutOnes) {
  for (const bool large : {false, true}) {
    scanner::Open open;
    open.large = large;
    open.toOriginatorSize = 300;  // past the 9 bits of a Forward Open only in the large one
    if (!large) open.toOriginatorSize = 44;
    const std::string data = scanner::forwardOpenData(open);
    const auto read = cip::parseForwardOpen(data, large);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toOriginatorId, open.toOriginatorId);
    EXPECT_EQ(read->triad.serial, open.serial);
    EXPECT_EQ(read->triad.originatorSerial, open.originatorSerial);
    EXPECT_EQ(read->toTargetRpi, 10'000u);
    EXPECT_EQ(read->toTarget.size, 30u);
    EXPECT_EQ(read->toOriginator.size, open.toOriginatorSize);
    EXPECT_EQ(read->toOriginator.type, cip::pointToPoint);
    EXPECT_EQ(read->transport, 1);
    EXPECT_FALSE(cip::parseForwardOpen(data.substr(0, data.size() - 1), large));
    EXPECT_FALSE(cip::parseForwardOpen(data + '\0', large));
    EXPECT_FALSE(cip::parseForwardOpen(data, !large));
  }
}

// The sizes come from the file a run writes: the assemblies as the generator sizes them, the
// sequence count on both directions and the run/idle header on O->T, as Connection1 declares.
TEST(AdapterShape, IsTheWrittenFilesConnection) {
  struct Case {
    const char* what;
    std::string selection;
    std::uint32_t inBytes, outBytes;
  };
  const Case cases[] = {
      {"the simulator's own", fixtures::selection({2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}),
       42, 24},
      {"all 44 channels", std::string(44, '1'), 0, 0},
      {"no output channels", fixtures::selection({0, 1, 42}), 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Selection selection = fixtures::selectionOf(c.selection);
    const std::int32_t in =
        cal_in_out_size(Side::input, selection.listed.channels, selection.listed.count);
    const std::int32_t out =
        cal_in_out_size(Side::output, selection.listed.channels, selection.listed.count);
    if (c.inBytes) {
      EXPECT_EQ(in, static_cast<std::int32_t>(c.inBytes));
      EXPECT_EQ(out, static_cast<std::int32_t>(c.outBytes));
    }
    const adapter::Shape shape = fixtures::shippedShape(c.selection);
    EXPECT_EQ(shape.toOriginator.instance, 100u);
    EXPECT_EQ(shape.toTarget.instance, 101u);
    EXPECT_EQ(shape.configInstance, 102u);
    EXPECT_EQ(shape.toOriginator.dataBytes, static_cast<std::uint32_t>(in));
    EXPECT_EQ(shape.toTarget.dataBytes, static_cast<std::uint32_t>(out));
    EXPECT_EQ(shape.toOriginator.size, static_cast<std::uint32_t>(in) + 2);
    EXPECT_EQ(shape.toTarget.size, static_cast<std::uint32_t>(out) + 6);
    EXPECT_TRUE(shape.toTarget.runIdleHeader);
    EXPECT_FALSE(shape.toOriginator.runIdleHeader);
    EXPECT_EQ(shape.toTarget.types, 4);      // point-to-point
    EXPECT_EQ(shape.toOriginator.types, 6);  // multicast or point-to-point
    EXPECT_EQ(shape.rpiMin, 2000u);
    EXPECT_EQ(shape.rpiMax, 3'200'000u);
    EXPECT_EQ(shape.rpiDefault, 10'000u);
  }
}

// A class 1 O->T packet with its 32-bit sequence number, 16-bit count and run/idle header.
std::string toTargetPacket(std::uint32_t id, std::uint32_t sequence, std::uint16_t count,
                           std::uint32_t header, const std::string& data) {
  std::string item;
  scanner::put(item, count, 2);
  scanner::put(item, header, 4);
  item += data;
  std::string packet = bytes({2, 0, 0x02, 0x80, 8, 0});
  scanner::put(packet, id, 4);
  scanner::put(packet, sequence, 4);
  packet += bytes({0xB1, 0x00});
  scanner::put(packet, item.size(), 2);
  return packet + item;
}

class AdapterManager : public testing::Test {
 protected:
  adapter::Outcome open(const scanner::Open& o) {
    // The request's path is a view into these bytes, which must outlive the open.
    const std::string data = scanner::forwardOpenData(o);
    const auto request = cip::parseForwardOpen(data, o.large);
    EXPECT_TRUE(request);
    return manager.open(*request, originator, 1, now);
  }

  adapter::Clock::time_point now = adapter::Clock::now();
  const std::string originator = "192.0.2.10";
  adapter::Manager manager{
      fixtures::shippedShape(fixtures::selection({2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43})),
      identity, 8};
};

TEST_F(AdapterManager, RefusesWhatTheFileDoesNotDeclare) {
  struct Case {
    const char* what;
    void (*change)(scanner::Open&);
    std::uint16_t status;
    std::vector<std::uint16_t> additional;
  };
  const Case cases[] = {
      {"O->T one byte short", [](scanner::Open& o) { o.toTargetSize = 29; }, 0x0127, {30}},
      {"O->T one byte long", [](scanner::Open& o) { o.toTargetSize = 31; }, 0x0127, {30}},
      {"T->O one byte short", [](scanner::Open& o) { o.toOriginatorSize = 43; }, 0x0128, {44}},
      {"T->O one byte long", [](scanner::Open& o) { o.toOriginatorSize = 45; }, 0x0128, {44}},
      {"RPI below the minimum",
       [](scanner::Open& o) { o.toTargetRpi = 1999; },
       0x0112,
       {0x0002, 2000, 0, 10'000, 0}},
      {"RPI above the maximum",
       [](scanner::Open& o) { o.toOriginatorRpi = 3'200'001; },
       0x0112,
       {0x0300, 10'000, 0, 0xD400, 0x30}},
      {"wrong vendor",
       [](scanner::Open& o) { o.key = scanner::key(1, 0x2B, 1, 1, 3); },
       0x0114,
       {}},
      {"wrong type",
       [](scanner::Open& o) { o.key = scanner::key(0xFFFF, 0x0C, 1, 1, 3); },
       0x0115,
       {}},
      {"wrong revision",
       [](scanner::Open& o) { o.key = scanner::key(0xFFFF, 0x2B, 1, 2, 0); },
       0x0116,
       {}},
      {"class 3", [](scanner::Open& o) { o.transport = 0x83; }, 0x0103, {}},
      {"O->T multicast", [](scanner::Open& o) { o.toTargetType = 1; }, 0x0108, {}},
      {"not the assembly class",
       [](scanner::Open& o) {
         o.points = bytes({0x20, 0x05, 0x24, 0x66, 0x2C, 0x65, 0x2C, 0x64});
       },
       0x0315,
       {}},
      {"class 1 to the message router",
       [](scanner::Open& o) {
         o.points = bytes({0x20, 0x02, 0x24, 0x01});
       },
       0x0315,
       {}},
      {"a bad segment",
       [](scanner::Open& o) {
         o.points = bytes({0x20, 0x04, 0x7F, 0x66});
       },
       0x0315,
       {}},
      {"other points",
       [](scanner::Open& o) {
         o.points = bytes({0x20, 0x04, 0x24, 0x66, 0x2C, 0x64, 0x2C, 0x65});
       },
       0x0117,
       {}},
      {"other configuration",
       [](scanner::Open& o) {
         o.points = bytes({0x20, 0x04, 0x24, 0x67, 0x2C, 0x65, 0x2C, 0x64});
       },
       0x0118,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scanner::Open o;
    c.change(o);
    const adapter::Outcome outcome = open(o);
    EXPECT_EQ(outcome.connection, nullptr);
    EXPECT_EQ(outcome.extended, c.status);
    EXPECT_EQ(outcome.additional, c.additional);
    EXPECT_FALSE(outcome.reason.empty());
  }
  EXPECT_TRUE(manager.connections().empty());
}

TEST_F(AdapterManager, OpensOneOwnerAndClosesByTheTriad) {
  scanner::Open first;
  first.key = scanner::key(0xFFFF, 0x2B, 1, 1, 3);
  const adapter::Outcome opened = open(first);
  ASSERT_NE(opened.connection, nullptr) << opened.reason;
  // It chooses the O->T ID, as the consumer of a point-to-point O->T; T->O keeps the scanner's.
  EXPECT_NE(opened.connection->toTargetId, 0u);
  EXPECT_EQ(opened.connection->toOriginatorId, first.toOriginatorId);
  EXPECT_EQ(opened.connection->toOriginatorApi, 10'000u);
  EXPECT_EQ(opened.connection->timeout, 40ms);

  EXPECT_EQ(open(first).extended, 0x0100);  // the same triad again
  scanner::Open second;
  second.serial = 0x0202;
  EXPECT_EQ(open(second).extended, 0x0106);  // another owner of assembly 101

  scanner::Open other = first;
  other.originatorSerial ^= 1;
  const cip::Triad otherTriad{other.serial, other.vendor, other.originatorSerial};
  EXPECT_EQ(manager.close(otherTriad, originator).extended, 0x0107);
  const cip::Triad triad{first.serial, first.vendor, first.originatorSerial};
  // Only its originator closes it.
  const adapter::Closing elsewhere = manager.close(triad, "192.0.2.11");
  EXPECT_FALSE(elsewhere.closed);
  EXPECT_EQ(elsewhere.extended, 0x0107);
  EXPECT_EQ(manager.connections().size(), 1u);
  EXPECT_TRUE(manager.close(triad, originator).closed);
  EXPECT_TRUE(manager.connections().empty());
  EXPECT_NE(open(second).connection, nullptr);
}

TEST_F(AdapterManager, RefusesPastItsConnections) {
  adapter::Manager none(manager.shape(), identity, 0);
  const std::string data = scanner::forwardOpenData({});
  const auto request = cip::parseForwardOpen(data, false);
  EXPECT_EQ(none.open(*request, originator, 1, now).extended, 0x0113);
}

TEST_F(AdapterManager, ConsumesNewDataAndTimesOut) {
  adapter::Connection* c = open({}).connection;
  ASSERT_NE(c, nullptr);
  const std::uint32_t id = c->toTargetId;
  // Each packet has the next sequence number, as a scanner sends them.
  std::uint32_t sequence = 0;
  const auto o2t = [&](std::uint16_t count, std::uint32_t header, char fill, std::size_t size) {
    return toTargetPacket(id, ++sequence, count, header, std::string(size, fill));
  };
  adapter::Connection* on = nullptr;
  EXPECT_EQ(manager.consume(o2t(1, 1, 'a', 24), originator, now, on), std::string(24, 'a'));
  EXPECT_EQ(on, c);
  EXPECT_TRUE(c->run);
  // The same count: no new data.
  EXPECT_FALSE(manager.consume(o2t(1, 0, 'b', 24), originator, now, on));
  EXPECT_FALSE(c->run);
  EXPECT_FALSE(manager.consume(o2t(2, 1, 'c', 23), originator, now, on));  // one byte short
  EXPECT_FALSE(manager.consume(o2t(2, 0, 'd', 24), originator, now, on));  // new, but idle
  EXPECT_EQ(manager.consume(o2t(3, 1, 'e', 24), originator, now, on), std::string(24, 'e'));
  EXPECT_EQ(c->consumed, 4u);

  EXPECT_TRUE(manager.expire(now + 40ms).empty());
  const auto expired = manager.expire(now + 41ms);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_TRUE(manager.connections().empty());
}

TEST_F(AdapterManager, WaitsTheGraceForTheFirstPacket) {
  ASSERT_NE(open({}).connection, nullptr);
  EXPECT_TRUE(manager.expire(now + adapter::firstPacketGrace).empty());
  EXPECT_EQ(manager.expire(now + adapter::firstPacketGrace + 1ms).size(), 1u);
}

TEST_F(AdapterManager, ProducesSequencedPackets) {
  adapter::Connection* c = open({}).connection;
  ASSERT_NE(c, nullptr);
  const std::string data(42, 'x');
  const std::string first = manager.produce(*c, data);
  const std::string second = manager.produce(*c, data);
  std::string expected = bytes({2, 0, 0x02, 0x80, 8, 0});
  scanner::put(expected, 0x1234'5678, 4);
  scanner::put(expected, 2, 4);                         // the 32-bit sequence number
  expected += bytes({0xB1, 0x00, 44, 0, 2, 0}) + data;  // the 16-bit sequence count
  EXPECT_EQ(second, expected);
  EXPECT_EQ(first.size(), second.size());
  EXPECT_EQ(c->produced, 2u);
}

// Only the originator's packets count, and only those newer than the last one taken, in
// serial-number arithmetic; the others feed no watchdog.
TEST_F(AdapterManager, TakesOnlyTheOriginatorsNewerPackets) {
  adapter::Connection* c = open({}).connection;
  ASSERT_NE(c, nullptr);
  const struct {
    const char* what;
    const char* from;
    std::uint32_t sequence;
    bool taken;
  } cases[] = {
      {"the first", "192.0.2.10", 0xFFFF'FFFE, true},
      {"from another host", "192.0.2.11", 0xFFFF'FFFF, false},
      {"the next", "192.0.2.10", 0xFFFF'FFFF, true},
      {"the same again", "192.0.2.10", 0xFFFF'FFFF, false},
      {"older", "192.0.2.10", 0xFFFF'FFFD, false},
      {"past the wrap", "192.0.2.10", 1, true},
      {"from before the wrap", "192.0.2.10", 0xFFFF'FFFF, false},
      {"half the range ahead", "192.0.2.10", 0x8000'0001, false},
      {"just under half the range ahead", "192.0.2.10", 0x8000'0000, true},
  };
  std::uint16_t count = 0;
  std::uint64_t taken = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    adapter::Connection* on = nullptr;
    const adapter::Clock::time_point at = now + std::chrono::milliseconds(++count);
    const auto data = manager.consume(
        toTargetPacket(c->toTargetId, k.sequence, count, 1, std::string(24, 'x')), k.from, at, on);
    EXPECT_EQ(data.has_value(), k.taken);
    EXPECT_EQ(on, k.taken ? c : nullptr);
    if (k.taken) {
      ++taken;
      EXPECT_EQ(c->lastHeard, at);
    }
    EXPECT_EQ(c->consumed, taken);
  }
}

TEST(AdapterSequence, ComparesInSerialNumberArithmetic) {
  const struct {
    std::uint32_t next, last;
    bool newer;
  } cases[] = {
      {1, 0, true},
      {0, 1, false},
      {5, 5, false},
      {0, 0xFFFF'FFFF, true},
      {0xFFFF'FFFF, 0, false},
      {0x7FFF'FFFF, 0, true},
      {0x8000'0000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.next) + " after " + std::to_string(c.last));
    EXPECT_EQ(adapter::newer(c.next, c.last), c.newer);
  }
}

// A class 3 connection to the message router, beside the I/O connection; its messages only from
// the session that opened it.
TEST_F(AdapterManager, OpensClassThreeToTheMessageRouter) {
  scanner::Open m;
  m.serial = 0x0303;
  m.transport = 0xA3;
  m.points = bytes({0x20, 0x02, 0x24, 0x01});
  m.toTargetSize = m.toOriginatorSize = 504;
  adapter::Connection* c = open(m).connection;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->transportClass, 3);
  EXPECT_EQ(manager.message(c->toTargetId, 2, now), nullptr);  // another session
  EXPECT_EQ(manager.message(c->toTargetId, 1, now + 1ms), c);
  EXPECT_EQ(c->lastHeard, now + 1ms);
  EXPECT_NE(open({}).connection, nullptr);  // the I/O connection beside it

  const struct {
    const char* what;
    void (*change)(scanner::Open&);
    std::uint16_t status;
  } cases[] = {
      {"too large", [](scanner::Open& o) { o.toOriginatorSize = 505; }, 0x0128},
      {"multicast", [](scanner::Open& o) { o.toOriginatorType = 1; }, 0x0108},
      {"to an assembly",
       [](scanner::Open& o) {
         o.points = bytes({0x20, 0x04, 0x24, 0x66, 0x2C, 0x65, 0x2C, 0x64});
       },
       0x0103},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    scanner::Open o = m;
    o.serial = 0x0909;
    k.change(o);
    EXPECT_EQ(open(o).extended, k.status);
  }
  const auto ended = manager.endSession(1);
  ASSERT_EQ(ended.size(), 1u);  // the class 3 one; I/O outlives its session
  EXPECT_EQ(ended[0].transportClass, 3);
  EXPECT_EQ(manager.connections().size(), 1u);
}

// The owned bit and the extended device status follow the I/O connection; the other bits stay.
TEST_F(AdapterManager, ShowsTheOwnerInTheIdentityStatus) {
  EXPECT_EQ(manager.identityStatus(0x0034), 0x0034);
  adapter::Connection* c = open({}).connection;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(manager.identityStatus(0x0034), 0x0075);
  c->run = true;
  EXPECT_EQ(manager.identityStatus(0x0034), 0x0065);
  EXPECT_EQ(manager.identityStatus(0xFF0F), 0xFF6F);
}

TEST(AdapterMulticast, TakesTheHostNumberThatTheMaskLeaves) {
  const struct {
    const char* what;
    std::uint32_t address, mask, group;
  } cases[] = {
      {"host 1 of a /24", 0xC0A8'0101, 0xFFFF'FF00, 0xEFC0'0100},
      {"host 50 of a /24", 0xC0A8'0132, 0xFFFF'FF00, 0xEFC0'0100 + 49 * 32},
      {"host 2 of a /8", 0x7F00'0002, 0xFF00'0000, 0xEFC0'0120},
      {"host 0x0402 of a /16: 10 bits", 0xAC10'0402, 0xFFFF'0000, 0xEFC0'0100 + 0x001 * 32},
      {"host 0 wraps to the last", 0x0A00'0000, 0xFFFF'FF00, 0xEFC0'0100 + 0x3FF * 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(adapter::multicastGroup(c.address, c.mask), c.group);
  }
}

TEST(AdapterTiming, ProducesFromTheStartWithoutDrift) {
  const adapter::Clock::time_point start{};
  EXPECT_EQ(adapter::productionTime(start, 10'000, 100), start + 1s);
  EXPECT_EQ(adapter::productionTime(start, 3'200'000, 1'000'000) - start,
            std::chrono::microseconds(3'200'000'000'000));
}

TEST(AdapterData, AnswersTheObjectQueriesAndMovesTheValues) {
  const adapter::Shape shape =
      fixtures::shippedShape(fixtures::selection({2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}));
  std::string output(24, '\0');
  output.replace(shape.objectQueries[0].offset, 4, "READ");
  output.replace(shape.objectQueries[1].offset, 8, "WRITE123");
  const std::string early = adapter::inputData(shape, 0us, output);
  const std::string later = adapter::inputData(shape, 2s, output);
  ASSERT_EQ(early.size(), 42u);
  for (const adapter::Value& value : shape.inputValues) {
    SCOPED_TRACE(value.reference);
    const std::string a = early.substr(value.offset, value.bytes);
    const std::string b = later.substr(value.offset, value.bytes);
    if (value.reference == "Param96") {
      EXPECT_EQ(a, std::string("READ") + std::string(4, '\0'));
    } else if (value.reference == "Param98") {
      EXPECT_EQ(a, "WRIT");
    } else {
      EXPECT_NE(a, b);
    }
  }
}

}  // namespace
