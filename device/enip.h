#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"

// The EtherNet/IP encapsulation as far as this tool and its simulated device speak it. Every
// message is a 24-byte header, then `length` bytes of data; all numbers are little-endian but
// the socket address of an identity, which is big-endian as in a BSD sockaddr_in:
//   header  command u16, length u16, session handle u32, status u32, sender context 8 bytes,
//           options u32
//   data    of ListIdentity and of the explicit messages: a common packet format (CPF) item
//           list, item count u16, then per item type u16, length u16 and `length` bytes
// Each decoder hands back the value or a Failure that says in numbers what was wrong.
namespace enip {

// The TCP (and UDP) port of the encapsulation protocol.
constexpr int defaultPort = 44818;
// The UDP port of class 1 I/O, where T->O goes when the scanner names none.
constexpr unsigned short defaultIoPort = 2222;
constexpr std::size_t headerLength = 24;
// Longest message taken from a peer, header included; a longer one is a fault of the peer.
constexpr std::size_t maxMessageLength = 4096;

enum Command : std::uint16_t {
  nop = 0x0000,
  listServices = 0x0004,
  listIdentity = 0x0063,
  listInterfaces = 0x0064,
  registerSession = 0x0065,
  unregisterSession = 0x0066,
  sendRRData = 0x006F,
  sendUnitData = 0x0070,
};

// The encapsulation status of a reply.
enum Status : std::uint32_t {
  success = 0x0000,
  invalidCommand = 0x0001,
  insufficientMemory = 0x0002,
  incorrectData = 0x0003,
  invalidSessionHandle = 0x0064,
  invalidLength = 0x0065,
  unsupportedProtocol = 0x0069,
};

// Appends `value` in `bytes` bytes, least significant first.
inline void putLittle(std::string& out, std::uint32_t value, int bytes) {
  for (int n = 0; n < bytes; ++n) out += static_cast<char>((value >> (8 * n)) & 0xFF);
}

// Appends `value` in `bytes` bytes, most significant first, as a socket address is written.
inline void putBig(std::string& out, std::uint32_t value, int bytes) {
  for (int n = bytes - 1; n >= 0; --n) out += static_cast<char>((value >> (8 * n)) & 0xFF);
}

// Takes numbers off the front of a byte string; reading past its end leaves it failed, and a
// failed reader gives zeros, so a decoder checks once, at the end, or before a length it trusts.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint32_t little(int bytes) { return take(bytes, false); }
  std::uint32_t big(int bytes) { return take(bytes, true); }
  std::string_view bytes(std::size_t count) {
    if (!ok_ || count > bytes_.size()) {
      ok_ = false;
      return {};
    }
    const std::string_view taken = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return taken;
  }

  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size(); }
  std::string_view rest() const { return bytes_; }

 private:
  std::uint32_t take(int count, bool bigEndian) {
    const std::string_view taken = bytes(static_cast<std::size_t>(count));
    std::uint32_t value = 0;
    for (int n = 0; n < static_cast<int>(taken.size()); ++n) {
      const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(taken[n]));
      value |= byte << (8 * (bigEndian ? count - 1 - n : n));
    }
    return value;
  }

  std::string_view bytes_;
  bool ok_ = true;
};

// A socket address as the identity item and the socket address items carry it: a BSD
// sockaddr_in, sin_family, sin_port and sin_addr big-endian (here host order), then 8 zero bytes.
constexpr std::uint16_t afInet = 2;
struct SocketAddress {
  std::uint16_t family = afInet;
  std::uint16_t port = 0;
  std::uint32_t address = 0;  // 0x7F000001 is 127.0.0.1
};
constexpr std::size_t socketAddressLength = 16;
void putSocketAddress(std::string& out, const SocketAddress& address);
// The next socketAddressLength bytes of `in` as a socket address; sin_zero is not checked.
SocketAddress readSocketAddress(Reader& in);

// The words for an encapsulation status, "status 0x0000002A" for one this table does not know.
std::string statusText(std::uint32_t status);

struct Header {
  std::uint16_t command = nop;
  std::uint16_t length = 0;  // of the data after the header
  std::uint32_t session = 0;
  std::uint32_t status = success;
  std::array<std::uint8_t, 8> context{};  // the requester's; a reply echoes it
  std::uint32_t options = 0;
};

std::string encodeHeader(const Header& header);
// The header at the front of `bytes`, which hold at least headerLength bytes.
Header decodeHeader(std::string_view bytes);

// Frames a TCP stream, in which messages may come merged or split: the length of the first
// message at the front of `bytes`, its header included, as the header declares it; 0 while the
// header is not whole. The message is whole once `bytes` hold that many; a length over
// maxMessageLength is a fault of the peer that the caller ends the connection for.
std::size_t messageLength(std::string_view bytes);

// A whole message: `header`, its length set to the data's, then `data` (at most 65535 bytes).
std::string encodeMessage(Header header, std::string_view data);

struct Message {
  Header header;
  std::string data;
};

// Exactly one whole message, as messageLength framed it: the header's length must be that of the
// data that follows, and no more than maxMessageLength in all.
Result<Message> decodeMessage(std::string_view bytes);

// One item of a common packet format list.
struct Item {
  std::uint16_t type = 0;
  std::string data;
};

// The item list: count, then each item; each item's data at most 65535 bytes.
std::string encodeItems(const std::vector<Item>& items);
// The whole of `data` as an item list: each item's length within what is left, and nothing after
// the last item.
Result<std::vector<Item>> decodeItems(std::string_view data);

// The CPF item type of a ListIdentity reply's identity.
constexpr std::uint16_t identityItemType = 0x000C;
// The other CPF item types of the explicit and I/O messages.
constexpr std::uint16_t nullAddressItem = 0x0000, connectedAddressItem = 0x00A1,
                        connectedDataItem = 0x00B1, unconnectedDataItem = 0x00B2,
                        servicesItem = 0x0100, toTargetSocketItem = 0x8000,
                        toOriginatorSocketItem = 0x8001, sequencedAddressItem = 0x8002;
// The encapsulation protocol version this side speaks.
constexpr std::uint16_t protocolVersion = 1;
// Longest product name of an identity (a SHORT_STRING, bounded so by the Identity object).
constexpr std::size_t maxProductNameLength = 32;

// What a device says of itself in a ListIdentity reply's identity item.
struct Identity {
  std::uint16_t protocolVersion = enip::protocolVersion;
  // The socket address the device takes encapsulation messages on, as sin_family, sin_port and
  // sin_addr of a sockaddr_in (big-endian on the wire; here host order), sin_zero left out.
  std::uint16_t socketFamily = afInet;
  std::uint16_t socketPort = defaultPort;
  std::uint32_t socketAddress = 0;  // 0x7F000001 is 127.0.0.1
  std::uint16_t vendorId = 0;
  std::uint16_t deviceType = 0;
  std::uint16_t productCode = 0;
  std::uint8_t majorRevision = 0;
  std::uint8_t minorRevision = 0;
  std::uint16_t status = 0;
  std::uint32_t serialNumber = 0;
  std::string productName;    // 8-bit bytes as sent; at most maxProductNameLength from a peer
  std::uint8_t state = 0xFF;  // 0xFF: the device does not say

  bool operator==(const Identity& other) const;
};

// The identity item's data. A product name over 255 bytes, which no SHORT_STRING holds, is cut
// there; one over maxProductNameLength is written as it stands, for tests of a peer.
std::string encodeIdentity(const Identity& identity);
// The whole of `data` as an identity item's data, each length checked, nothing after the state.
Result<Identity> decodeIdentity(std::string_view data);

// A ListIdentity request, the header alone, with `context` as the sender context.
std::string listIdentityRequest(const std::array<std::uint8_t, 8>& context = {});

// A ListIdentity sent over UDP carries in the first two bytes of its sender context (little-
// endian) the longest time in milliseconds a device may wait before it answers; each device
// waits a random time up to it, so that the answers to a broadcast do not all come at once.
// 0 means defaultMaxReplyDelay, and less than minMaxReplyDelay means minMaxReplyDelay.
constexpr std::uint16_t defaultMaxReplyDelay = 2000, minMaxReplyDelay = 500;
// The delay bound a device takes from `context`.
std::uint16_t maxReplyDelay(const std::array<std::uint8_t, 8>& context);
// Puts `milliseconds` into `context` as that bound.
void setMaxReplyDelay(std::array<std::uint8_t, 8>& context, std::uint16_t milliseconds);
// The reply to `request` (a ListIdentity request's header): one identity item.
std::string listIdentityReply(const Header& request, const Identity& identity);
// The identity in a whole ListIdentity reply: a ListIdentity header of status success and an
// identity as its first item; the items after it are left unread.
Result<Identity> decodeListIdentityReply(std::string_view message);

// The public CIP name of a device type ("Generic Device (keyable)" for 0x2B), empty for one this
// table does not know.
std::string_view deviceTypeName(std::uint16_t deviceType);

}  // namespace enip
