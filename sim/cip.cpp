#include "sim/cip.h"

namespace cip {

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
    const std::uint8_t segment = in.u8();
    if (!padded && in.rest().empty() && segment == 0 && bytes.size() % 2 == 0) break;  // the pad
    if (segment == electronicKeySegment) {
      if (in.u8() != keyFormat) return std::nullopt;
      Key key;
      key.vendor = in.u16();
      key.deviceType = in.u16();
      key.productCode = in.u16();
      const std::uint8_t major = in.u8();
      key.major = major & ~compatibilityBit;
      key.compatibility = (major & compatibilityBit) != 0;
      key.minor = in.u8();
      path.key = key;
    } else if (segment == simpleDataSegment) {
      const std::size_t words = in.u8();
      in.bytes(2 * words);
      if (!in.ok() || !in.rest().empty()) return std::nullopt;
      path.dataSegment = true;
    } else if ((segment & segmentTypeMask) == logicalSegment) {
      const int format = segment & 3;
      if (format == 3) return std::nullopt;
      if (padded && format != 0 && in.u8() != 0) return std::nullopt;  // the pad byte
      const std::uint32_t value = format == 0 ? in.u8() : format == 1 ? in.u16() : in.u32();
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

void putU8(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
}

void putU16(std::string& out, std::uint32_t value) {
  putU8(out, value);
  putU8(out, value >> 8);
}

void putU32(std::string& out, std::uint32_t value) {
  putU16(out, value);
  putU16(out, value >> 16);
}

std::string_view Reader::bytes(std::size_t count) {
  if (!ok_ || count > bytes_.size()) {
    ok_ = false;
    bytes_ = {};
    return {};
  }
  const std::string_view taken = bytes_.substr(0, count);
  bytes_.remove_prefix(count);
  return taken;
}

std::uint32_t Reader::take(std::size_t count) {
  const std::string_view taken = bytes(count);
  std::uint32_t value = 0;
  for (std::size_t i = taken.size(); i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(taken[i]);
  return value;
}

std::optional<Path> parsePath(std::string_view bytes) {
  if (auto padded = parsePathAs(bytes, true)) return padded;
  return parsePathAs(bytes, false);
}

std::optional<Request> parseRequest(std::string_view bytes) {
  Reader in(bytes);
  Request request;
  request.service = in.u8();
  const std::size_t words = in.u8();
  request.path = in.bytes(2 * words);
  request.data = in.rest();
  if (!in.ok() || (request.service & replyBit)) return std::nullopt;
  return request;
}

std::string reply(std::uint8_t service, std::uint8_t status,
                  const std::vector<std::uint16_t>& additional, std::string_view data) {
  std::string out;
  putU8(out, service | replyBit);
  putU8(out, 0);
  putU8(out, status);
  putU8(out, additional.size());
  for (const std::uint16_t word : additional) putU16(out, word);
  out += data;
  return out;
}

std::optional<ForwardOpen> parseForwardOpen(std::string_view data, bool large) {
  Reader in(data);
  ForwardOpen open;
  open.large = large;
  open.priorityTick = in.u8();
  open.timeoutTicks = in.u8();
  open.toTargetId = in.u32();
  open.toOriginatorId = in.u32();
  open.triad.serial = in.u16();
  open.triad.vendor = in.u16();
  open.triad.originatorSerial = in.u32();
  open.timeoutMultiplier = in.u8();
  in.bytes(3);
  // A Forward Open packs a direction's parameters in 16 bits, a Large Forward Open in 32.
  const auto parameters = [&] {
    NetworkParameters p;
    if (large) {
      const std::uint32_t word = in.u32();
      p.size = word & 0xFFFF;
      p.variable = (word >> 25 & 1) != 0;
      p.type = word >> 29 & 3;
      p.redundantOwner = (word >> 31) != 0;
    } else {
      const std::uint16_t word = in.u16();
      p.size = word & 0x1FF;
      p.variable = (word >> 9 & 1) != 0;
      p.type = word >> 13 & 3;
      p.redundantOwner = (word >> 15) != 0;
    }
    return p;
  };
  open.toTargetRpi = in.u32();
  open.toTarget = parameters();
  open.toOriginatorRpi = in.u32();
  open.toOriginator = parameters();
  open.transport = in.u8();
  const std::size_t words = in.u8();
  open.path = in.bytes(2 * words);
  if (!in.ok() || !in.rest().empty()) return std::nullopt;
  return open;
}

std::optional<ForwardClose> parseForwardClose(std::string_view data) {
  Reader in(data);
  ForwardClose close;
  in.u8();  // priority and tick
  in.u8();  // timeout ticks
  close.triad.serial = in.u16();
  close.triad.vendor = in.u16();
  close.triad.originatorSerial = in.u32();
  const std::size_t words = in.u8();
  in.u8();  // reserved
  close.path = in.bytes(2 * words);
  if (!in.ok() || !in.rest().empty()) return std::nullopt;
  return close;
}

namespace {

void putTriad(std::string& out, const Triad& triad) {
  putU16(out, triad.serial);
  putU16(out, triad.vendor);
  putU32(out, triad.originatorSerial);
}

}  // namespace

std::string forwardOpenReply(const ForwardOpen& request, std::uint32_t toTargetId,
                             std::uint32_t toOriginatorId, std::uint32_t toTargetApi,
                             std::uint32_t toOriginatorApi) {
  std::string out;
  putU32(out, toTargetId);
  putU32(out, toOriginatorId);
  putTriad(out, request.triad);
  putU32(out, toTargetApi);
  putU32(out, toOriginatorApi);
  putU8(out, 0);  // application reply size
  putU8(out, 0);  // reserved
  return out;
}

std::string refusalReply(const Triad& triad) {
  std::string out;
  putTriad(out, triad);
  putU8(out, 0);  // remaining path size
  putU8(out, 0);  // reserved
  return out;
}

std::string forwardCloseReply(const Triad& triad) {
  return refusalReply(triad);  // the application reply size, 0, where the remaining path stood
}

}  // namespace cip
