#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The CiA 309-3 ASCII mapping as far as this tool and its simulator speak it:
//   request  "[<seq>] r 0x<INDEX> <SUBINDEX> vs" CR LF
//   reply    "[<seq>] "<text>"" CR LF   ("" inside the quotes is one quote; a raw LF may stand there)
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

// Splits "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT"; a bare IPv6 address takes the
// default port. Returns nothing for anything else.
std::optional<Endpoint> parseAddress(std::string_view address, int defaultPort);

struct ReadRequest {
  unsigned sequence = 0;
  int index = 0;
  int subindex = 0;
};

std::string formatRead(const ReadRequest& request);
// Parses one request line without its CR LF.
std::optional<ReadRequest> parseRead(std::string_view line);

std::string formatValue(unsigned sequence, std::string_view text);
std::string formatAbort(unsigned sequence, std::uint32_t code);
std::string formatGatewayError(unsigned sequence, unsigned code);

// Length of the first whole reply in `bytes`, through the CR LF that ends it outside quotes;
// 0 while it is incomplete.
std::size_t replyLength(std::string_view bytes);

struct Reply {
  enum Kind { value, abort, gatewayError } kind = value;
  unsigned sequence = 0;
  std::string text;        // value: the unquoted text
  std::uint32_t code = 0;  // abort: the SDO abort code; gatewayError: the error number
};

// Parses one whole reply as replyLength framed it, CR LF included.
std::optional<Reply> parseReply(std::string_view reply);

}  // namespace protocol
