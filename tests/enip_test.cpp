#include "device/enip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/electronic_key.h"
#include "fixtures.h"
#include "scanner.h"

namespace {

using namespace std::string_literals;

// A ListIdentity reply put together by hand from the encapsulation's layout: the 24-byte header,
// then an item list of one identity item.
const std::string knownReply =
    // header: command 0x0063, length 49, session 0, status 0, context "pramo-id", options 0
    "\x63\x00"
    "\x31\x00"
    "\x00\x00\x00\x00"
    "\x00\x00\x00\x00"
    "pramo-id"
    "\x00\x00\x00\x00"
    // item count 1; item type 0x000C, length 43
    "\x01\x00"
    "\x0C\x00"
    "\x2B\x00"
    // protocol version 1; socket address (big-endian): AF_INET, port 44818, 192.0.2.100, zeros
    "\x01\x00"
    "\x00\x02"
    "\xAF\x12"
    "\xC0\x00\x02\x64"
    "\x00\x00\x00\x00\x00\x00\x00\x00"
    // vendor 65001, device type 0x2B, product code 7, revision 2.3, status 0x0030
    "\xE9\xFD"
    "\x2B\x00"
    "\x07\x00"
    "\x02\x03"
    "\x30\x00"
    // serial number 0x00C0FFEE, product name "OpENer PC" (9 bytes), state 3
    "\xEE\xFF\xC0\x00"
    "\x09"
    "OpENer PC"
    "\x03"s;

enip::Identity knownIdentity() {
  enip::Identity identity;
  identity.socketAddress = 0xC0000264;
  identity.vendorId = 65001;
  identity.deviceType = 0x2B;
  identity.productCode = 7;
  identity.majorRevision = 2;
  identity.minorRevision = 3;
  identity.status = 0x0030;
  identity.serialNumber = 0x00C0FFEE;
  identity.productName = "OpENer PC";
  identity.state = 3;
  return identity;
}

TEST(EnipTest, DecodesAKnownListIdentityReplyFieldByField) {
  ASSERT_EQ(knownReply.size(), 73u);
  const enip::Header header = enip::decodeHeader(knownReply);
  EXPECT_EQ(header.command, enip::listIdentity);
  EXPECT_EQ(header.length, 49);
  EXPECT_EQ(header.session, 0u);
  EXPECT_EQ(header.status, enip::success);
  EXPECT_EQ(std::string(header.context.begin(), header.context.end()), "pramo-id");
  EXPECT_EQ(header.options, 0u);
  EXPECT_EQ(enip::messageLength(knownReply), knownReply.size());

  const auto identity = enip::decodeListIdentityReply(knownReply);
  ASSERT_TRUE(identity) << identity.failure.message;
  const enip::Identity& id = identity.value;
  EXPECT_EQ(id.protocolVersion, 1);
  EXPECT_EQ(id.socketFamily, 2);
  EXPECT_EQ(id.socketPort, 44818);
  EXPECT_EQ(id.socketAddress, 0xC0000264u);
  EXPECT_EQ(id.vendorId, 65001);
  EXPECT_EQ(id.deviceType, 0x2B);
  EXPECT_EQ(id.productCode, 7);
  EXPECT_EQ(id.majorRevision, 2);
  EXPECT_EQ(id.minorRevision, 3);
  EXPECT_EQ(id.status, 0x0030);
  EXPECT_EQ(id.serialNumber, 0x00C0FFEEu);
  EXPECT_EQ(id.productName, "OpENer PC");
  EXPECT_EQ(id.state, 3);

  // And the other way: the same identity, answering the same request, gives the same bytes.
  const std::string request = enip::listIdentityRequest(scanner::context("pramo-id"));
  EXPECT_EQ(request, knownReply.substr(0, 2) + "\x00\x00"s + knownReply.substr(4, 20));
  EXPECT_EQ(enip::listIdentityReply(enip::decodeHeader(request), knownIdentity()), knownReply);
}

// Items after the identity, as newer adapters send (CIP Security's 0x0086), leave it as it is;
// an identity that is not the first item is none.
TEST(EnipTest, TakesTheIdentityBeforeFurtherItems) {
  const enip::Header header = enip::decodeHeader(knownReply);
  const std::string item = enip::encodeIdentity(knownIdentity());
  const std::string security = "\x01\x00\x03\x00"s;
  const struct {
    const char* what;
    std::vector<enip::Item> items;
    const char* error;
  } cases[] = {
      {"a CIP Security item after it", {{enip::identityItemType, item}, {0x0086, security}}, ""},
      {"two more items", {{enip::identityItemType, item}, {0x0086, security}, {0x0087, ""}}, ""},
      {"a second identity", {{enip::identityItemType, item}, {enip::identityItemType, item}}, ""},
      {"the identity second",
       {{0x0086, security}, {enip::identityItemType, item}},
       "first item is of type 0x0086, not an identity (0x000C)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto identity =
        enip::decodeListIdentityReply(enip::encodeMessage(header, enip::encodeItems(c.items)));
    if (*c.error == '\0') {
      ASSERT_TRUE(identity) << identity.failure.message;
      EXPECT_TRUE(identity.value == knownIdentity());
    } else {
      ASSERT_FALSE(identity);
      EXPECT_NE(identity.failure.message.find(c.error), std::string::npos)
          << identity.failure.message;
    }
  }
}

// A stream may bring messages merged or split anywhere; the framing goes by the header alone.
TEST(EnipTest, FramesMessagesMergedOrSplit) {
  const std::string two = knownReply + enip::listIdentityRequest();
  for (std::size_t cut = 0; cut < 24; ++cut)
    EXPECT_EQ(enip::messageLength(two.substr(0, cut)), 0u) << cut;
  for (std::size_t cut = 24; cut <= two.size(); ++cut)
    EXPECT_EQ(enip::messageLength(two.substr(0, cut)), 73u) << cut;
  EXPECT_EQ(enip::messageLength(two.substr(73)), 24u);
  // A header may declare up to 65535 bytes of data; the caller bounds it.
  EXPECT_EQ(enip::messageLength("\x63\x00\xFF\xFF"s + std::string(20, '\0')), 24u + 65535);
}

// Each way a reply can be malformed, and the reason given, in part.
TEST(EnipTest, RefusesRepliesThatDoNotParse) {
  const auto patched = [](std::size_t at, std::string bytes) {
    return knownReply.substr(0, at) + bytes + knownReply.substr(at + bytes.size());
  };
  const auto withData = [](const std::string& data) {
    return enip::encodeMessage(enip::decodeHeader(knownReply), data);
  };
  std::string longName = knownReply.substr(24 + 6, 32) + "\x21" + std::string(33, 'N') + "\x03";
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"header cut short", knownReply.substr(0, 20), "shorter than its 24-byte header"},
      {"data cut short", knownReply.substr(0, 60), "declares 49 bytes of data, and 36 came"},
      {"more data than declared", knownReply + "x", "declares 49 bytes of data, and 50 came"},
      {"over the bound", "\x63\x00\xFF\x0F"s + knownReply.substr(4) + std::string(4046, 0),
       "more than 4096"},
      {"another command", patched(0, "\x64"), "command 0x0064, not ListIdentity"},
      {"an error status", patched(8, "\x01"), "invalid or unsupported command"},
      {"an unknown status", patched(8, "\x2A"), "status 0x0000002A"},
      {"no items", withData(""), "no item count"},
      {"two items", patched(24, "\x02"), "item 2 of 2 is cut short"},
      {"no item at all", withData("\x00\x00"s), "holds 0 items"},
      {"item longer than the data", patched(28, "\x2C"), "declares 44 bytes, and 43 are left"},
      {"item shorter than the data", patched(28, "\x2A"), "1 bytes follow the last of 1 items"},
      {"wrong item type", patched(26, "\x0D"), "type 0x000D, not an identity (0x000C)"},
      {"identity cut before the name",
       withData("\x01\x00\x0C\x00\x1E\x00"s + knownReply.substr(30, 30)),
       "cut short before its product name"},
      {"name longer than it says",
       withData("\x01\x00\x0C\x00\x2B\x00"s + patched(62, "\x0A").substr(30)),
       "cut short in its product name or state"},
      {"bytes after the state", withData("\x01\x00\x0C\x00\x2C\x00"s + knownReply.substr(30) + "x"),
       "1 bytes follow the identity's state"},
      {"oversized name", withData("\x01\x00\x0C\x00\x43\x00"s + longName),
       "declares 33 bytes, more than 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto identity = enip::decodeListIdentityReply(c.bytes);
    ASSERT_FALSE(identity);
    EXPECT_NE(identity.failure.message.find(c.error), std::string::npos)
        << identity.failure.message;
  }
}

TEST(EnipTest, ItemListsRoundTrip) {
  const std::vector<enip::Item> items = {{0x0000, ""}, {0x00B2, "\x01\x02\x00"s}};
  const std::string bytes = enip::encodeItems(items);
  EXPECT_EQ(bytes,
            "\x02\x00"
            "\x00\x00\x00\x00"
            "\xB2\x00\x03\x00\x01\x02\x00"s);
  const auto decoded = enip::decodeItems(bytes);
  ASSERT_TRUE(decoded) << decoded.failure.message;
  ASSERT_EQ(decoded.value.size(), 2u);
  EXPECT_EQ(decoded.value[1].type, 0x00B2);
  EXPECT_EQ(decoded.value[1].data, "\x01\x02\x00"s);
}

TEST(EnipTest, NamesDeviceTypes) {
  EXPECT_EQ(enip::deviceTypeName(0x2B), "Generic Device (keyable)");
  EXPECT_EQ(enip::deviceTypeName(0x0C), "Communications Adapter");
  EXPECT_EQ(enip::deviceTypeName(0x7FFF), "");
}

TEST(ElectronicKey, MatchesAsCipDefines) {
  struct Case {
    const char* what;
    enip::ElectronicKey key;
    std::optional<enip::KeyMismatch> status;
  };
  const Case cases[] = {
      {"exact", {0xFFFF, 0x2B, 1, 1, 3, false}, {}},
      {"all zero: no key checked", {0, 0, 0, 0, 0, false}, {}},
      {"vendor", {0xFFFE, 0x2B, 1, 1, 3, false}, enip::vendorOrProductMismatch},
      {"product code", {0xFFFF, 0x2B, 2, 1, 3, false}, enip::vendorOrProductMismatch},
      {"device type", {0xFFFF, 0x0C, 1, 1, 3, false}, enip::deviceTypeMismatch},
      {"major", {0xFFFF, 0x2B, 1, 2, 3, false}, enip::revisionMismatch},
      {"older minor, exact", {0xFFFF, 0x2B, 1, 1, 2, false}, enip::revisionMismatch},
      {"older minor, compatible", {0xFFFF, 0x2B, 1, 1, 2, true}, {}},
      {"newer minor, compatible", {0xFFFF, 0x2B, 1, 1, 4, true}, enip::revisionMismatch},
      {"other major, compatible", {0xFFFF, 0x2B, 1, 2, 1, true}, enip::revisionMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(enip::keyMismatch(c.key, fixtures::keyedIdentity()), c.status);
  }
}

}  // namespace
