#include "device/protocol.h"

#include <gtest/gtest.h>

#include "tests/faults.h"

namespace {

using protocol::Reply;

struct AddressCase {
  std::string address;
  std::string host;
  int port;
};

TEST(ProtocolTest, ParsesAddressForms) {
  const AddressCase cases[] = {
      {"127.0.0.1", "127.0.0.1", 60000},
      {"127.0.0.1:1234", "127.0.0.1", 1234},
      {"localhost", "localhost", 60000},
      {"localhost:1", "localhost", 1},
      {"Pramo-7.plant.example:65535", "Pramo-7.plant.example", 65535},
      {"device:0080", "device", 80},
      {"[::1]:8080", "::1", 8080},
      {"[::1]", "::1", 60000},
      {"::1", "::1", 60000},
      {"fe80::2:1", "fe80::2:1", 60000},
      {"[::ffff:127.0.0.1]:5", "::ffff:127.0.0.1", 5},
      {"[fe80::1%2]", "fe80::1%2", 60000},
#ifndef _WIN32  // Windows names a zone by its number only
      {"[::1%lo]:80", "::1%lo", 80},
      {"fe80::1%eth0.5", "fe80::1%eth0.5", 60000},
#endif
      {"0x7f.example", "0x7f.example", 60000},
      // A fully qualified name, ended by the root's dot, goes to the resolver as it is.
      {"localhost.", "localhost.", 60000},
      {"Pramo-7.plant.example.:5000", "Pramo-7.plant.example.", 5000},
      {" 127.0.0.1 ", "127.0.0.1", 60000},
      {"\tlocalhost:1 ", "localhost", 1},
      {" [::1]:8080\t", "::1", 8080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE('"' + c.address + '"');
    const auto endpoint = protocol::parseAddress(c.address, 60000);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
  }
}

TEST(ProtocolTest, RefusesBadAddresses) {
  for (const auto& address : faults::badAddresses)
    EXPECT_FALSE(protocol::parseAddress(address, 60000)) << '"' << address << '"';
}

TEST(ProtocolTest, TakesPortZeroOnlyForListening) {
  EXPECT_FALSE(protocol::parseAddress("127.0.0.1:0", 60000));
  const auto endpoint = protocol::parseAddress("127.0.0.1:0", 60000, true);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->port, 0);
  EXPECT_FALSE(protocol::parseAddress("127.0.0.1:65536", 60000, true));
}

TEST(ProtocolTest, FormatsAddressesAsTyped) {
  EXPECT_EQ(protocol::formatAddress({"127.0.0.1", 1234}), "127.0.0.1:1234");
  EXPECT_EQ(protocol::formatAddress({"::1", 80}), "[::1]:80");
}

TEST(ProtocolTest, FormatsReadRequests) {
  const struct {
    protocol::ReadRequest request;
    const char* line;
  } cases[] = {
      {{1, 0x4C00, 40}, "[1] r 0x4C00 40 vs\r\n"},
      {{4294967295u, 0x44f1, 255}, "[4294967295] r 0x44F1 255 vs\r\n"},
      {{7, 0x1, 0}, "[7] r 0x0001 0 vs\r\n"},
      {{10, 0xABCD, 9}, "[10] r 0xABCD 9 vs\r\n"},
  };
  // One line kept for every request, as a connection keeps it: each takes the place of the one
  // before, longer or shorter.
  std::string line = "left over";
  for (const auto& c : cases) {
    EXPECT_EQ(protocol::formatRead(c.request), c.line);
    protocol::formatRead(c.request, line);
    EXPECT_EQ(line, c.line);
  }
}

TEST(ProtocolTest, ParsesReadRequests) {
  const protocol::ReadRequest requests[] = {{1, 0x4C00, 40}, {4294967295u, 0xFFFF, 255}, {9, 0, 0}};
  for (const auto& request : requests) {
    std::string line = protocol::formatRead(request);
    line.resize(line.size() - 2);
    const auto parsed = protocol::parseRead(line);
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->sequence, request.sequence);
    EXPECT_EQ(parsed->index, request.index);
    EXPECT_EQ(parsed->subindex, request.subindex);
  }
  EXPECT_EQ(protocol::parseRead("[3] r 0x4c0a 7 vs")->index, 0x4C0A);
}

TEST(ProtocolTest, RefusesBadRequests) {
  const char* lines[] = {
      "",
      "r 0x4C00 40 vs",
      "[] r 0x4C00 40 vs",
      "[4294967296] r 0x4C00 40 vs",
      "[1]  r 0x4C00 40 vs",
      "[1] w 0x4C00 40 vs",
      "[1] r 4C00 40 vs",
      "[1] r 0x 40 vs",
      "[1] r 0x10000 40 vs",
      "[1] r 0x4C0G 40 vs",
      "[1] r 0x4C00 256 vs",
      "[1] r 0x4C00 -1 vs",
      "[1] r 0x4C00 0x28 vs",
      "[1] r 0x4C00 40",
      "[1] r 0x4C00 40 u8",
      "[1] r 0x4C00 40 vs ",
      "[1] r 0x4C00  40 vs",
      "[1] r 0x4C00 40 vs\r",
  };
  for (const char* line : lines) EXPECT_FALSE(protocol::parseRead(line)) << '"' << line << '"';
}

struct FramingCase {
  std::string bytes;
  std::size_t length;
};

TEST(ProtocolTest, FramesReplyAtCrLfOutsideQuotes) {
  const FramingCase cases[] = {
      {"[1] \"a\"\r\n", 9},
      {"[1] \"a\"\r\n[2] \"b\"\r\n", 9},
      {"[1] \"a\r\nb\"\r\n", 12},
      {"[1] \"a\nb\"\r\n", 11},
      {"[1] \"\"\"\"\r\nrest", 10},
      {"[1] word\r\n", 10},
      {"[1] \"a\"\r", 0},
      {"[1] \"a\"\n", 0},
      {"[1] \"a\r\n", 0},
      {"[1] \"a\"\"\r\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::replyLength(c.bytes), c.length) << c.bytes;
}

struct ReplyCase {
  std::string bytes;
  Reply expected;
};

TEST(ProtocolTest, ParsesReplyForms) {
  const ReplyCase cases[] = {
      {"[1] \"ADC counts  \"\r\n", {Reply::value, 1, "ADC counts  ", 0}},
      {"[2] \"\"\r\n", {Reply::value, 2, "", 0}},
      {"[3] \"say \"\"hi\"\"\"\r\n", {Reply::value, 3, "say \"hi\"", 0}},
      {"[4] \"\"\"\"\r\n", {Reply::value, 4, "\"", 0}},
      {"[5] \"two\r\nlines\nhere\"\r\n", {Reply::value, 5, "two\r\nlines\nhere", 0}},
      {"[6] 0101\r\n", {Reply::value, 6, "0101", 0}},
      {"[4294967295] x\r\n", {Reply::value, 4294967295u, "x", 0}},
      {"[7] ERROR:0x06020000\r\n", {Reply::abort, 7, "", 0x06020000}},
      {"[8] ERROR:0x0602000a #object does not exist\r\n",
       {Reply::abort, 8, "object does not exist", 0x0602000A}},
      {"[9] ERROR:0x7FFFFFFF\r\n", {Reply::abort, 9, "", 0x7FFFFFFF}},
      {"[10] ERROR:101\r\n", {Reply::gatewayError, 10, "", 101}},
      {"[11] ERROR:0\r\n", {Reply::gatewayError, 11, "", 0}},
  };
  for (const auto& c : cases) {
    const auto reply = protocol::parseReply(c.bytes);
    ASSERT_TRUE(reply) << c.bytes;
    EXPECT_EQ(reply->kind, c.expected.kind) << c.bytes;
    EXPECT_EQ(reply->sequence, c.expected.sequence) << c.bytes;
    EXPECT_EQ(reply->text, c.expected.text) << c.bytes;
    EXPECT_EQ(reply->code, c.expected.code) << c.bytes;
  }
}

TEST(ProtocolTest, RefusesRepliesThatAreNotOneWholeReply) {
  const char* replies[] = {"", "[1] \"a\"", "[1] \"a\"\r\n[2] \"b\"\r\n", "[1] \"a\r\n"};
  for (const char* reply : replies) EXPECT_FALSE(protocol::parseReply(reply)) << reply;
}

class ProtocolFaultTest : public testing::TestWithParam<faults::BadReply> {};

TEST_P(ProtocolFaultTest, CatchesBadReply) {
  const auto& bad = GetParam();
  switch (bad.fault) {
    case faults::BadReply::malformed:
      EXPECT_EQ(protocol::replyLength(bad.bytes), bad.bytes.size());
      EXPECT_FALSE(protocol::parseReply(bad.bytes));
      break;
    case faults::BadReply::wrongSequence: {
      const auto reply = protocol::parseReply(bad.bytes);
      ASSERT_TRUE(reply);
      EXPECT_NE(reply->sequence, 1u);
      break;
    }
    case faults::BadReply::trailing: {
      const std::size_t length = protocol::replyLength(bad.bytes);
      EXPECT_LT(length, bad.bytes.size());
      EXPECT_TRUE(protocol::parseReply(bad.bytes.substr(0, length)));
      break;
    }
    case faults::BadReply::overlong:
      EXPECT_GT(bad.bytes.size(), protocol::maxReplyLength);
      EXPECT_EQ(protocol::replyLength(bad.bytes.substr(0, protocol::maxReplyLength)), 0u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Protocol, ProtocolFaultTest, testing::ValuesIn(faults::badReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolTest, RepliesRoundTrip) {
  const std::string texts[] = {"", "\"", "a\"\"b", "\r\n", "x\ny", "\"\r\n\"", "0101"};
  for (const auto& text : texts) {
    const std::string bytes = protocol::formatValue(12, text);
    EXPECT_EQ(protocol::replyLength(bytes + "[13] next\r\n"), bytes.size()) << bytes;
    const auto reply = protocol::parseReply(bytes);
    ASSERT_TRUE(reply) << bytes;
    EXPECT_EQ(reply->kind, Reply::value);
    EXPECT_EQ(reply->sequence, 12u);
    EXPECT_EQ(reply->text, text);
  }
  EXPECT_EQ(protocol::formatAbort(3, 0x06020000), "[3] ERROR:0x06020000\r\n");
  EXPECT_EQ(protocol::formatAbort(3, 0x0602000A, "gone"), "[3] ERROR:0x0602000A #gone\r\n");
  EXPECT_EQ(protocol::formatGatewayError(4, 101), "[4] ERROR:101\r\n");
}

}  // namespace
