#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The CiA 309-3 ASCII mapping as far as this tool and the devices it reads speak it:
//   request  "[<seq>] r 0x<INDEX> <SUBINDEX> vs" CR LF
//   reply    "[<seq>] "<text>"" CR LF   ("" inside the quotes is one quote; a raw LF may stand
//   there)
//            "[<seq>] <word>" CR LF
//            "[<seq>] ERROR:0x<8 hex digits>[ #description]" CR LF   (SDO abort)
//            "[<seq>] ERROR:<decimal>" CR LF                         (gateway error)
namespace protocol {

// Longest reply accepted, CR LF included; a longer one is a fault of the peer.
constexpr std::size_t maxReplyLength = 4096;

struct Endpoint {
  std::string host;  // name or address, without brackets
  int port = 0;
};

// `address` without the blanks (spaces and tabs) around it.
std::string_view withoutBlanks(std::string_view address);

// Splits "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT", blanks around it dropped; a bare IPv6
// address takes the default port. HOST is a host name (a fully qualified one may end in a dot,
// "device.example."), a dotted IPv4 address of four decimal numbers or (in brackets) an IPv6
// one, with a zone ("%eth0") when it needs one; a host whose last label is a number ("1.2.3",
// "0x7f.1", "127.0.0.1.") is none of them. The port is decimal, 1 to 65535, or
// also 0 (any free port) when `listening`. Returns nothing for anything else.
std::optional<Endpoint> parseAddress(std::string_view address, int defaultPort,
                                     bool listening = false);
// Whether `host` is a dotted IPv4 address: four decimal numbers up to 255, none with a leading
// zero.
bool isDottedIpv4(std::string_view host);
// "HOST:PORT", with an IPv6 host in brackets.
std::string formatAddress(const Endpoint& endpoint);

// Takes "[<seq>] " off the front of `line`; returns nothing, leaving `line` as it is, when the
// line does not start so.
std::optional<unsigned> takeSequence(std::string_view& line);

struct ReadRequest {
  unsigned sequence = 0;
  int index = 0;
  int subindex = 0;
};

// The request line, CR LF included.
std::string formatRead(const ReadRequest& request);
// The request line into `line`, in place of what it held; a caller that keeps `line` for each
// request allocates its room once.
void formatRead(const ReadRequest& request, std::string& line);
// Parses one request line without its CR LF.
std::optional<ReadRequest> parseRead(std::string_view line);

std::string formatValue(unsigned sequence, std::string_view text);
std::string formatAbort(unsigned sequence, std::uint32_t code, std::string_view description = {});
std::string formatGatewayError(unsigned sequence, unsigned code);

// Length of the first whole reply in `bytes`, through the CR LF that ends it outside quotes;
// 0 while it is incomplete.
std::size_t replyLength(std::string_view bytes);

struct Reply {
  enum Kind { value, abort, gatewayError } kind = value;
  unsigned sequence = 0;
  std::string text;        // value: the unquoted text; abort: the description after '#', if any
  std::uint32_t code = 0;  // abort: the SDO abort code; gatewayError: the error number
};

// Parses one whole reply as replyLength framed it, CR LF included. An abort code of 0 or above
// 0x7FFFFFFF makes the reply malformed.
std::optional<Reply> parseReply(std::string_view reply);

}  // namespace protocol
