#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "device/protocol.h"

// Peer inputs that Pramo must refuse, shared by the protocol and device tests.
namespace faults {

// A reply to request number 1 that ends the connection.
struct BadReply {
  const char* name;
  std::string bytes;
  // What is wrong with it: it does not parse, it parses with another sequence number, more
  // bytes follow it, or it grows past protocol::maxReplyLength before it ends.
  enum Fault { malformed, wrongSequence, trailing, overlong } fault;
};

// Names the case in test output instead of dumping its bytes.
inline void PrintTo(const BadReply& reply, std::ostream* out) {
  *out << reply.name;
}

inline const std::vector<BadReply> badReplies = {
    {"WrongSequence", "[2] \"text\"\r\n", BadReply::wrongSequence},
    {"ZeroSequence", "[0] \"text\"\r\n", BadReply::wrongSequence},
    {"NoSequence", "\"text\"\r\n", BadReply::malformed},
    {"SequenceNotNumber", "[x] \"text\"\r\n", BadReply::malformed},
    {"SequenceTooLarge", "[4294967297] \"text\"\r\n", BadReply::malformed},
    {"NoSpaceAfterSequence", "[1]\"text\"\r\n", BadReply::malformed},
    {"Empty", "[1] \r\n", BadReply::malformed},
    {"TextAfterQuotes", "[1] \"text\"x\r\n", BadReply::malformed},
    {"TwoWords", "[1] two words\r\n", BadReply::malformed},
    {"LoneLfOutsideQuotes", "[1] word\nmore\r\n", BadReply::malformed},
    {"AbortCodeZero", "[1] ERROR:0x00000000\r\n", BadReply::malformed},
    {"AbortCodeTooHigh", "[1] ERROR:0x80000000\r\n", BadReply::malformed},
    {"AbortCodeShort", "[1] ERROR:0x0602000\r\n", BadReply::malformed},
    {"AbortCodeLong", "[1] ERROR:0x060200000\r\n", BadReply::malformed},
    {"AbortCodeNotHex", "[1] ERROR:0x0602000G\r\n", BadReply::malformed},
    {"AbortDescriptionWithoutHash", "[1] ERROR:0x06020000 gone\r\n", BadReply::malformed},
    {"ErrorEmpty", "[1] ERROR:\r\n", BadReply::malformed},
    {"ErrorNotNumber", "[1] ERROR:abc\r\n", BadReply::malformed},
    {"ErrorTooLarge", "[1] ERROR:4294967296\r\n", BadReply::malformed},
    {"Garbage", std::string("\x01\x02\xFFgarbage\r\n", 12), BadReply::malformed},
    {"SecondReply", "[1] \"text\"\r\n[2] \"text\"\r\n", BadReply::trailing},
    {"TrailingByte", "[1] \"text\"\r\nx", BadReply::trailing},
    {"Overlong", "[1] \"" + std::string(protocol::maxReplyLength, 'x') + "\"\r\n",
     BadReply::overlong},
};

// Device addresses that do not parse; each is a plain C string, so that Pramo sees it whole.
// clang-format off
inline const std::vector<std::string> badAddresses = {
    "",
    " ",
    "host name",
    "1.2.3.4 5",
    "host;reboot",
    "ho_st",
    "-host",
    "host-",
    "a..b",
    ".",
    "host..",
    ".host",
    "256.1.1.1",
    "1.2.3",
    "010.0.0.1",
    "1.2.3.4.5",
    "127.0.0.1.",
    "1.2.3.",
    "0x7f.1.",
    "host.1.",
    "0x7f.0.0.010",
    "0x7f000008",
    "0X7F.0.0.1",
    "0177.0.0.1",
    "127.0.0.0x1",
    "2130706440",
    "0x7f.1",
    "0x",
    "1a.2.3.4",
    "host.1",
    "host.0x1f",
    "host:",
    ":60000",
    "host:0",
    "host:65536",
    "host:123456",
    "host:-1",
    "host:+80",
    "host:80x",
    "host:0x50",
    "host:80:90",
    "[::1",
    "[::1]x",
    "[::1]:",
    "[::1]:0",
    "[]:80",
    "[localhost]:80",
    "[127.0.0.1]:80",
    "::1:10000g",
    "::1%",
    "[::1%]:80",
    "[::1%lo;reboot]:80",
    "[::1%a b]",
    "[::1%abcdefghijklmnop]",
    "host\n",
    "h\xC3\xB6st",
};
// clang-format on

}  // namespace faults
