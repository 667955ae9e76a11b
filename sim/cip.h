#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/electronic_key.h"
#include "device/enip.h"

// The CIP messages an adapter answers: message router requests and replies, their EPATHs, and the
// connection manager's Forward Open, Large Forward Open and Forward Close. All integers are
// little-endian; every length is checked against the bytes at hand.
namespace cip {

// General statuses of a reply.
enum GeneralStatus : std::uint8_t {
  success = 0x00,
  connectionFailure = 0x01,  // the extended status says why
  pathSegmentError = 0x04,
  pathDestinationUnknown = 0x05,  // no such class or instance
  serviceNotSupported = 0x08,
  notEnoughData = 0x13,
  attributeNotSupported = 0x14,
  tooMuchData = 0x15,
};

// Extended statuses of a connection failure, as a scanner shows them; those of a key that does not
// fit are enip::KeyMismatch.
enum ExtendedStatus : std::uint16_t {
  duplicateForwardOpen = 0x0100,
  transportNotSupported = 0x0103,
  ownershipConflict = 0x0106,
  connectionNotFound = 0x0107,
  invalidNetworkParameter = 0x0108,
  rpiNotAcceptable = 0x0112,
  outOfConnections = 0x0113,
  invalidApplicationPath = 0x0117,
  invalidConfigurationPath = 0x0118,
  connectionTimedOut = 0x0203,
  invalidToTargetSize = 0x0127,
  invalidToOriginatorSize = 0x0128,
  invalidSegment = 0x0315,
};

// Services.
inline constexpr std::uint8_t getAttributesAll = 0x01, getAttributeSingle = 0x0E,
                              forwardClose = 0x4E, forwardOpen = 0x54, largeForwardOpen = 0x5B;
inline constexpr std::uint8_t replyBit = 0x80;
// Classes.
inline constexpr std::uint16_t identityClass = 0x01, messageRouterClass = 0x02,
                               assemblyClass = 0x04, connectionManagerClass = 0x06,
                               tcpIpInterfaceClass = 0xF5, ethernetLinkClass = 0xF6;

// What a padded or packed EPATH of logical segments names; a segment it does not hold stays
// unset. `connectionPoints` keeps their order: O->T (consumed) first, then T->O (produced).
struct Path {
  std::optional<std::uint32_t> classId, instance, attribute;
  std::vector<std::uint32_t> connectionPoints;
  std::optional<enip::ElectronicKey> key;
  bool dataSegment = false;  // a simple data segment (configuration data) ended the path
};

// Reads an EPATH: padded, as EtherNet/IP sends it, else packed (16- and 32-bit values right after
// the segment type), a last odd pad byte allowed. Nothing for a path that is neither.
std::optional<Path> parsePath(std::string_view bytes);

// A message router request.
struct Request {
  std::uint8_t service = 0;
  std::string_view path;  // the EPATH's bytes
  std::string_view data;
};
std::optional<Request> parseRequest(std::string_view bytes);

// A message router reply: the service with replyBit, the statuses, then `data`.
std::string reply(std::uint8_t service, std::uint8_t status,
                  const std::vector<std::uint16_t>& additional = {}, std::string_view data = {});

// The scanner's three numbers that name a connection, the connection triad.
struct Triad {
  std::uint16_t serial = 0, vendor = 0;
  std::uint32_t originatorSerial = 0;
  bool operator==(const Triad& other) const {
    return serial == other.serial && vendor == other.vendor &&
           originatorSerial == other.originatorSerial;
  }
};

// A direction's connection type, as a Forward Open's network connection parameters name it.
enum ConnectionType : std::uint8_t { nullType = 0, multicast = 1, pointToPoint = 2, reserved = 3 };
// The bit of `type` among the connection types an EDS file declares for a direction: 1 null,
// 2 multicast, 4 point-to-point; none for the reserved type.
constexpr int typeBit(ConnectionType type) {
  return type == reserved ? 0 : 1 << type;
}

// One direction's network connection parameters, of a Forward Open or a Large Forward Open.
struct NetworkParameters {
  std::uint32_t size = 0;  // bytes, the sequence count and any header included
  bool variable = false;
  ConnectionType type = nullType;
  bool redundantOwner = false;
};

struct ForwardOpen {
  bool large = false;
  std::uint8_t timeoutTicks = 0, priorityTick = 0;
  std::uint32_t toTargetId = 0, toOriginatorId = 0;
  Triad triad;
  std::uint8_t timeoutMultiplier = 0;                  // the timeout is the RPI times 4 << it
  std::uint32_t toTargetRpi = 0, toOriginatorRpi = 0;  // microseconds
  NetworkParameters toTarget, toOriginator;
  std::uint8_t transport = 0;  // direction, trigger and class
  std::string_view path;
};
// Parses the data of a Forward Open (or, `large`, a Large Forward Open) request.
std::optional<ForwardOpen> parseForwardOpen(std::string_view data, bool large);

struct ForwardClose {
  Triad triad;
  std::string_view path;
};
std::optional<ForwardClose> parseForwardClose(std::string_view data);

// The reply data of an accepted Forward Open, with the IDs that stand and the actual packet
// intervals, in microseconds.
std::string forwardOpenReply(const ForwardOpen& request, std::uint32_t toTargetId,
                             std::uint32_t toOriginatorId, std::uint32_t toTargetApi,
                             std::uint32_t toOriginatorApi);
// The reply data of a refused Forward Open or Forward Close.
std::string refusalReply(const Triad& triad);
// The reply data of a done Forward Close.
std::string forwardCloseReply(const Triad& triad);

}  // namespace cip
