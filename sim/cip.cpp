#include "sim/cip.h"

namespace cip {

using enip::putLittle;
using enip::Reader;

namespace {

constexpr std::uint8_t segmentTypeMask = 0xE0, logicalSegment = 0x20;
constexpr std::uint8_t electronicKeySegment = 0x34, simpleDataSegment = 0x80;
constexpr std::uint8_t keyFormat = 4;
constexpr std::uint8_t compatibilityBit = 0x80;
// The logical types of a logical segment, bits 2 to 4.
enum LogicalType {
  classType = 0,
  instanceType = 1,
  memberType = 2,
  pointType = 3,
  attributeType = 4
};

std::optional<Path> parsePathAs(std::string_view bytes, bool padded) {
  Path path;
  Reader in(bytes);
  while (!in.rest().empty()) {
    const std::uint8_t segment = in.little(1);
    if (!padded && in.rest().empty() && segment == 0 && bytes.size() % 2 == 0) break;  // the pad
    if (segment == electronicKeySegment) {
      if (in.little(1) != keyFormat) return std::nullopt;
      enip::ElectronicKey key;
      key.vendor = in.little(2);
      key.deviceType = in.little(2);
      key.productCode = in.little(2);
      const std::uint8_t major = in.little(1);
      key.major = major & ~compatibilityBit;
      key.compatibility = (major & compatibilityBit) != 0;
      key.minor = in.little(1);
      path.key = key;
    } else if (segment == simpleDataSegment) {
      const std::size_t words = in.little(1);
      in.bytes(2 * words);
      if (!in.ok() || !in.rest().empty()) return std::nullopt;
      path.dataSegment = true;
    } else if ((segment & segmentTypeMask) == logicalSegment) {
      const int format = segment & 3;
      if (format == 3) return std::nullopt;
      if (padded && format != 0 && in.little(1) != 0) return std::nullopt;  // the pad byte
      const std::uint32_t value = format == 0   ? in.little(1)
                                  : format == 1 ? in.little(2)
                                                : in.little(4);
      switch ((segment >> 2) & 7) {
        case classType:
          path.classId = value;
          break;
        case instanceType:
          path.instance = value;
          break;
        case attributeType:
          path.attribute = value;
          break;
        case pointType:
          path.connectionPoints.push_back(value);
          break;
        case memberType:
          break;  // no object here has members
        default:
          return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
    if (!in.ok()) return std::nullopt;
  }
  return path;
}

}  // namespace

std::optional<Path> parsePath(std::string_view bytes) {
  if (auto padded = parsePathAs(bytes, true)) return padded;
  return parsePathAs(bytes, false);
}

std::optional<Request> parseRequest(std::string_view bytes) {
  Reader in(bytes);
  Request request;
  request.service = in.little(1);
  const std::size_t words = in.little(1);
  request.path = in.bytes(2 * words);
  request.data = in.rest();
  if (!in.ok() || (request.service & replyBit)) return std::nullopt;
  return request;
}

std::string reply(std::uint8_t service, std::uint8_t status,
                  const std::vector<std::uint16_t>& additional, std::string_view data) {
  std::string out;
  putLittle(out, service | replyBit, 1);
  putLittle(out, 0, 1);
  putLittle(out, status, 1);
  putLittle(out, additional.size(), 1);
  for (const std::uint16_t word : additional) putLittle(out, word, 2);
  out += data;
  return out;
}

std::optional<ForwardOpen> parseForwardOpen(std::string_view data, bool large) {
  Reader in(data);
  ForwardOpen open;
  open.large = large;
  open.priorityTick = in.little(1);
  open.timeoutTicks = in.little(1);
  open.toTargetId = in.little(4);
  open.toOriginatorId = in.little(4);
  open.triad.serial = in.little(2);
  open.triad.vendor = in.little(2);
  open.triad.originatorSerial = in.little(4);
  open.timeoutMultiplier = in.little(1);
  in.bytes(3);
  // A Forward Open packs a direction's parameters in 16 bits, a Large Forward Open in 32.
  const auto parameters = [&] {
    NetworkParameters p;
    if (large) {
      const std::uint32_t word = in.little(4);
      p.size = word & 0xFFFF;
      p.variable = (word >> 25 & 1) != 0;
      p.type = static_cast<ConnectionType>(word >> 29 & 3);
      p.redundantOwner = (word >> 31) != 0;
    } else {
      const std::uint16_t word = in.little(2);
      p.size = word & 0x1FF;
      p.variable = (word >> 9 & 1) != 0;
      p.type = static_cast<ConnectionType>(word >> 13 & 3);
      p.redundantOwner = (word >> 15) != 0;
    }
    return p;
  };
  open.toTargetRpi = in.little(4);
  open.toTarget = parameters();
  open.toOriginatorRpi = in.little(4);
  open.toOriginator = parameters();
  open.transport = in.little(1);
  const std::size_t words = in.little(1);
  open.path = in.bytes(2 * words);
  if (!in.ok() || !in.rest().empty()) return std::nullopt;
  return open;
}

std::optional<ForwardClose> parseForwardClose(std::string_view data) {
  Reader in(data);
  ForwardClose close;
  in.little(1);  // priority and tick
  in.little(1);  // timeout ticks
  close.triad.serial = in.little(2);
  close.triad.vendor = in.little(2);
  close.triad.originatorSerial = in.little(4);
  const std::size_t words = in.little(1);
  in.little(1);  // reserved
  close.path = in.bytes(2 * words);
  if (!in.ok() || !in.rest().empty()) return std::nullopt;
  return close;
}

namespace {

void putTriad(std::string& out, const Triad& triad) {
  putLittle(out, triad.serial, 2);
  putLittle(out, triad.vendor, 2);
  putLittle(out, triad.originatorSerial, 4);
}

}  // namespace

std::string forwardOpenReply(const ForwardOpen& request, std::uint32_t toTargetId,
                             std::uint32_t toOriginatorId, std::uint32_t toTargetApi,
                             std::uint32_t toOriginatorApi) {
  std::string out;
  putLittle(out, toTargetId, 4);
  putLittle(out, toOriginatorId, 4);
  putTriad(out, request.triad);
  putLittle(out, toTargetApi, 4);
  putLittle(out, toOriginatorApi, 4);
  putLittle(out, 0, 1);  // application reply size
  putLittle(out, 0, 1);  // reserved
  return out;
}

std::string refusalReply(const Triad& triad) {
  std::string out;
  putTriad(out, triad);
  putLittle(out, 0, 1);  // remaining path size
  putLittle(out, 0, 1);  // reserved
  return out;
}

std::string forwardCloseReply(const Triad& triad) {
  return refusalReply(triad);  // the application reply size, 0, where the remaining path stood
}

}  // namespace cip
