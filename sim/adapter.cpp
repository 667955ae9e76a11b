#include "sim/adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <tuple>

#include "common/number.h"
#include "device/objects.h"

namespace adapter {

namespace {

constexpr std::size_t sequenceCountBytes = 2;
constexpr std::uint8_t classOne = 0x01, classThree = 0x03;
// RPI types of the additional status of a refused RPI.
constexpr std::uint8_t rpiAcceptable = 0, rpiMinimum = 2, rpiMaximum = 3;

Failure directionShape(const eds::Direction& side, const char* label, DirectionShape& shape) {
  if (!side.instance || !side.bytes || !side.forwardOpenBytes || !side.format || !side.types)
    return {std::string("Connection1's ") + label + " has no known instance, size or format"};
  if (*side.format != eds::runIdleHeader && *side.format != eds::pureData)
    return {std::string("Connection1's ") + label + " has the " + eds::formatText(*side.format) +
            " format, which this adapter does not speak"};
  shape.instance = static_cast<std::uint32_t>(*side.instance);
  shape.dataBytes = static_cast<std::uint32_t>(*side.bytes);
  shape.size = static_cast<std::uint32_t>(*side.forwardOpenBytes);
  shape.runIdleHeader = *side.format == eds::runIdleHeader;
  shape.types = *side.types;
  return {};
}

// The member `reference` of `assembly`; of 0 bytes when it is none.
Value memberOf(const eds::Assembly* assembly, const std::string& reference) {
  if (assembly)
    for (const eds::Member& member : assembly->members)
      if (member.reference == reference && member.offset && member.bits)
        return {static_cast<std::uint32_t>(*member.offset / 8),
                static_cast<std::uint32_t>(*member.bits / 8), std::string(member.type), reference};
  return {};
}

// The additional status of a refused RPI: the RPI types of both directions, then the RPIs they
// name.
std::vector<std::uint16_t> rpiAdvice(const Shape& shape, std::uint32_t toTarget,
                                     std::uint32_t toOriginator) {
  const auto advise = [&](std::uint32_t rpi, std::uint8_t& type) {
    type = rpi < shape.rpiMin ? rpiMinimum : rpi > shape.rpiMax ? rpiMaximum : rpiAcceptable;
    return type == rpiMinimum ? shape.rpiMin : type == rpiMaximum ? shape.rpiMax : rpi;
  };
  std::uint8_t toTargetType = 0, toOriginatorType = 0;
  const std::uint32_t a = advise(toTarget, toTargetType);
  const std::uint32_t b = advise(toOriginator, toOriginatorType);
  return {static_cast<std::uint16_t>(toTargetType | toOriginatorType << 8),
          static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(a >> 16),
          static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(b >> 16)};
}

// A wave with a sine's period (2 pi), range and nearly its shape (within 0.06), made of two
// parabolas without the maths library, which pramo-eds, holding the embedded simulator, would
// otherwise load for std::sin alone. `x` is at least 0.
double wave(double x) {
  constexpr double pi = 3.14159265358979323846;
  x -= 2 * pi * static_cast<double>(static_cast<long long>(x / (2 * pi)));  // into [0, 2 pi)
  const double shifted = x - pi;  // into [-pi, pi), where sin(x) = -sin(shifted)
  return -4 / pi * shifted * (1 - std::abs(shifted) / pi);
}

}  // namespace

Failure shapeOf(const eds::Layout& layout, Shape& shape) {
  const auto connection =
      std::find_if(layout.connections.begin(), layout.connections.end(),
                   [](const eds::Connection& c) { return c.key == "Connection1"; });
  if (connection == layout.connections.end()) return {"the file declares no Connection1"};
  if (!connection->transport || (*connection->transport & 0xFFFF) != 1u << classOne)
    return {"Connection1 is no class 1 connection"};
  if (Failure failure = directionShape(connection->toTarget, "O->T", shape.toTarget))
    return failure;
  if (Failure failure = directionShape(connection->toOriginator, "T->O", shape.toOriginator))
    return failure;
  const eds::Direction& rpi = connection->toTarget;
  if (!connection->configuration.instance || !rpi.rpiMin || !rpi.rpiMax || !rpi.rpiMicroseconds)
    return {"Connection1 names no configuration instance or RPI range"};
  shape.configInstance = static_cast<std::uint32_t>(*connection->configuration.instance);
  shape.rpiMin = static_cast<std::uint32_t>(*rpi.rpiMin);
  shape.rpiMax = static_cast<std::uint32_t>(*rpi.rpiMax);
  shape.rpiDefault = static_cast<std::uint32_t>(*rpi.rpiMicroseconds);

  shape.inputValues.clear();
  if (const eds::Assembly* input = eds::findAssembly(layout, connection->toOriginator.assembly)) {
    for (const eds::Member& member : input->members) {
      if (!member.offset || !member.bits || member.reference.empty()) continue;
      shape.inputValues.push_back({static_cast<std::uint32_t>(*member.offset / 8),
                                   static_cast<std::uint32_t>(*member.bits / 8),
                                   std::string(member.type), member.reference});
    }
  }
  const eds::Assembly* output = eds::findAssembly(layout, connection->toTarget.assembly);
  shape.objectQueries[0] = memberOf(output, objects::entryReference(objects::readQuery));
  shape.objectQueries[1] = memberOf(output, objects::entryReference(objects::writeQuery));
  return {};
}

Manager::Manager(Shape shape, enip::Identity identity, std::size_t maxConnections)
    : shape_(std::move(shape)),
      identity_(identity),
      maxConnections_(maxConnections),
      nextId_(std::random_device{}() | 1) {}

Outcome Manager::open(const cip::ForwardOpen& request, const std::string& originator,
                      std::uint32_t session, Clock::time_point now) {
  Outcome out;
  const auto refuse = [&out](std::uint16_t status, std::string reason,
                             std::vector<std::uint16_t> more = {}) {
    out.extended = status;
    out.additional = std::move(more);
    out.reason = std::move(reason);
    return out;
  };
  const auto path = cip::parsePath(request.path);
  const std::uint8_t transportClass = request.transport & 0x0F;
  // Only a class 3 connection goes to the message router: a class 1 one there would pass for an
  // I/O connection beside the exclusive owner.
  const bool toRouter = transportClass == classThree && path &&
                        path->classId == cip::messageRouterClass && path->instance == 1u;
  if (transportClass == classThree ? !toRouter : request.transport != classOne)
    return refuse(cip::transportNotSupported,
                  "transport " + hex(request.transport, 2) +
                      (transportClass == classThree ? " to anything but the message router"
                                                    : " is not class 1, cyclic"));
  if (!path || (!toRouter && path->classId != cip::assemblyClass))
    return refuse(cip::invalidSegment, "the connection path names no assembly");
  if (path->key)
    if (const auto mismatch = enip::keyMismatch(*path->key, identity_))
      return refuse(*mismatch, "the electronic key does not fit");
  for (const Connection& c : connections_)
    if (c.triad == request.triad)
      return refuse(cip::duplicateForwardOpen, "a connection with this serial number is open");
  if (toRouter) {
    if (connections_.size() >= maxConnections_)
      return refuse(cip::outOfConnections, "no free connection");
    if (request.toTarget.type != cip::pointToPoint ||
        request.toOriginator.type != cip::pointToPoint)
      return refuse(cip::invalidNetworkParameter, "a class 3 connection is point-to-point");
    for (const auto& [size, status, label] :
         {std::tuple{request.toTarget.size, cip::invalidToTargetSize, "O->T"},
          std::tuple{request.toOriginator.size, cip::invalidToOriginatorSize, "T->O"}})
      if (size < sequenceCountBytes + 2 || size > maxMessageConnectionSize)
        return refuse(status,
                      std::string(label) + " size " + std::to_string(size) + ", at most " +
                          std::to_string(maxMessageConnectionSize),
                      {static_cast<std::uint16_t>(maxMessageConnectionSize)});
    return accept(request, originator, session, now, out);
  }
  if (path->instance != shape_.configInstance)
    return refuse(cip::invalidConfigurationPath,
                  "the configuration instance is not " + std::to_string(shape_.configInstance));
  const std::vector<std::uint32_t> points{shape_.toTarget.instance, shape_.toOriginator.instance};
  if (path->connectionPoints != points)
    return refuse(cip::invalidApplicationPath, "the connection points are not " +
                                                   std::to_string(points[0]) + " (O->T) and " +
                                                   std::to_string(points[1]) + " (T->O)");
  // Every I/O connection owns the output assembly exclusively.
  if (std::any_of(connections_.begin(), connections_.end(),
                  [](const Connection& c) { return c.transportClass == classOne; }))
    return refuse(cip::ownershipConflict,
                  "assembly " + std::to_string(points[0]) + " has an exclusive owner");
  if (connections_.size() >= maxConnections_)
    return refuse(cip::outOfConnections, "no free connection");
  if (!(cip::typeBit(request.toTarget.type) & shape_.toTarget.types) ||
      !(cip::typeBit(request.toOriginator.type) & shape_.toOriginator.types))
    return refuse(cip::invalidNetworkParameter, "a connection type the file does not declare");
  if (request.toTarget.size != shape_.toTarget.size)
    return refuse(cip::invalidToTargetSize,
                  "O->T size " + std::to_string(request.toTarget.size) + ", expected " +
                      std::to_string(shape_.toTarget.size),
                  {static_cast<std::uint16_t>(shape_.toTarget.size)});
  if (request.toOriginator.size != shape_.toOriginator.size)
    return refuse(cip::invalidToOriginatorSize,
                  "T->O size " + std::to_string(request.toOriginator.size) + ", expected " +
                      std::to_string(shape_.toOriginator.size),
                  {static_cast<std::uint16_t>(shape_.toOriginator.size)});
  const auto outside = [this](std::uint32_t rpi) {
    return rpi < shape_.rpiMin || rpi > shape_.rpiMax;
  };
  if (outside(request.toTargetRpi) || outside(request.toOriginatorRpi))
    return refuse(cip::rpiNotAcceptable,
                  "RPI " + std::to_string(request.toTargetRpi) + "/" +
                      std::to_string(request.toOriginatorRpi) + " us outside " +
                      std::to_string(shape_.rpiMin) + " to " + std::to_string(shape_.rpiMax),
                  rpiAdvice(shape_, request.toTargetRpi, request.toOriginatorRpi));
  return accept(request, originator, session, now, out);
}

Outcome& Manager::accept(const cip::ForwardOpen& request, const std::string& originator,
                         std::uint32_t session, Clock::time_point now, Outcome& out) {
  Connection c;
  c.triad = request.triad;
  c.transportClass = request.transport & 0x0F;
  c.originator = originator;
  c.session = session;
  c.multicast = request.toOriginator.type == cip::multicast;
  // The consumer of a point-to-point direction chooses its ID, the producer of a multicast one.
  c.toTargetId = nextId_++;
  c.toOriginatorId = c.multicast ? nextId_++ : request.toOriginatorId;
  c.toTargetApi = request.toTargetRpi;
  c.toOriginatorApi = request.toOriginatorRpi;
  const unsigned factor = 4u << std::min<unsigned>(request.timeoutMultiplier, 7);
  c.timeout = std::chrono::microseconds(std::uint64_t{request.toTargetRpi} * factor);
  c.opened = c.lastHeard = now;
  connections_.push_back(c);
  out.connection = &connections_.back();
  return out;
}

Closing Manager::close(const cip::Triad& triad, const std::string& originator) {
  Closing out;
  const auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [&](const Connection& c) { return c.triad == triad; });
  out.extended = cip::connectionNotFound;
  // Another host's close finds none of its own: the triad names a connection of one originator.
  if (found == connections_.end()) {
    out.reason = "Forward Close of no open connection";
  } else if (found->originator != originator) {
    out.reason = "Forward Close of " + found->originator + "'s connection";
  } else {
    out.extended = 0;
    out.closed = *found;
    connections_.erase(found);
  }
  return out;
}

std::vector<Connection> Manager::endSession(std::uint32_t session) {
  std::vector<Connection> ended;
  const auto of = [session](const Connection& c) {
    return c.transportClass == classThree && c.session == session;
  };
  std::copy_if(connections_.begin(), connections_.end(), std::back_inserter(ended), of);
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(), of),
                     connections_.end());
  return ended;
}

Connection* Manager::find(std::uint32_t toTargetId) {
  for (Connection& c : connections_)
    if (c.toTargetId == toTargetId) return &c;
  return nullptr;
}

bool newer(std::uint32_t next, std::uint32_t last) {
  return next != last && next - last < 0x8000'0000u;
}

std::optional<std::string> Manager::consume(std::string_view bytes, const std::string& from,
                                            Clock::time_point now, Connection*& connection) {
  connection = nullptr;
  const auto packet = parsePacket(bytes);
  if (!packet || packet->data.size() != shape_.toTarget.size) return std::nullopt;
  Connection* on = find(packet->connectionId);
  if (!on || on->transportClass != classOne || on->originator != from) return std::nullopt;
  if (on->consumedSequence && !newer(packet->sequence, *on->consumedSequence)) return std::nullopt;
  connection = on;
  connection->consumedSequence = packet->sequence;
  enip::Reader in(packet->data);
  const std::uint16_t count = in.little(2);
  if (shape_.toTarget.runIdleHeader) connection->run = (in.little(4) & 1) != 0;
  connection->lastHeard = now;
  connection->heard = true;
  ++connection->consumed;
  if (connection->consumedCount == count) return std::nullopt;
  connection->consumedCount = count;
  // A scanner in idle (program mode) sends data that no output takes.
  if (shape_.toTarget.runIdleHeader && !connection->run) return std::nullopt;
  return std::string(in.rest());
}

Connection* Manager::message(std::uint32_t toTargetId, std::uint32_t session,
                             Clock::time_point now) {
  Connection* on = find(toTargetId);
  if (!on || on->transportClass != classThree || on->session != session) return nullptr;
  on->lastHeard = now;
  on->heard = true;
  ++on->consumed;
  return on;
}

std::uint16_t Manager::identityStatus(std::uint16_t base) const {
  constexpr std::uint16_t owned = 0x0001, extended = 0x00F0;
  bool io = false, running = false;
  for (const Connection& c : connections_)
    if (c.transportClass == classOne) {
      io = true;
      running = running || c.run;
    }
  // Extended device status: 3 no I/O connection, 6 one in run mode, 7 all in idle mode.
  const std::uint16_t state = !io ? 3 : running ? 6 : 7;
  return static_cast<std::uint16_t>((base & ~(owned | extended)) | state << 4 | (io ? owned : 0));
}

std::vector<Connection> Manager::expire(Clock::time_point now) {
  std::vector<Connection> expired;
  const auto late = [&](const Connection& c) {
    const Clock::duration wait =
        c.heard ? c.timeout : std::max<Clock::duration>(c.timeout, firstPacketGrace);
    return now - c.lastHeard > wait;
  };
  for (const Connection& c : connections_)
    if (late(c)) expired.push_back(c);
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(), late),
                     connections_.end());
  return expired;
}

std::string Manager::produce(Connection& connection, std::string_view data) {
  std::string item;
  enip::putLittle(item, ++connection.producedCount, 2);
  if (shape_.toOriginator.runIdleHeader) enip::putLittle(item, 1, 4);  // run
  item += data;
  ++connection.produced;
  return packet(connection.toOriginatorId, ++connection.producedSequence, item);
}

std::uint32_t multicastGroup(std::uint32_t address, std::uint32_t mask) {
  constexpr std::uint32_t base = 0xEFC0'0100, hostNumbers = 0x3FF, groupsEach = 32;
  const std::uint32_t host = address & ~mask;
  return base + ((host - 1) & hostNumbers) * groupsEach;
}

Clock::time_point productionTime(Clock::time_point start, std::uint32_t api, std::uint64_t n) {
  return start + std::chrono::microseconds(api * n);
}

std::string inputData(const Shape& shape, std::chrono::microseconds elapsed,
                      std::string_view output) {
  std::string data(shape.toOriginator.dataBytes, '\0');
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto counter = static_cast<std::uint32_t>(elapsed.count() / 10'000);  // every 10 ms
  const auto query = [&](int channel) {
    const Value& asked = shape.objectQueries[channel];
    return asked.offset >= output.size() ? std::string_view()
                                         : output.substr(asked.offset, asked.bytes);
  };
  int n = 0;
  for (const Value& value : shape.inputValues) {
    if (value.offset + value.bytes > data.size()) continue;
    char* at = data.data() + value.offset;
    std::string bytes;
    static const std::string readAnswer = objects::entryReference(objects::readAnswer);
    static const std::string writeAnswer = objects::entryReference(objects::writeAnswer);
    if (value.reference == readAnswer || value.reference == writeAnswer) {
      // The answer echoes its query, as far as the two overlap.
      const std::string_view asked = query(value.reference == readAnswer ? 0 : 1);
      bytes = asked.substr(0, std::min<std::size_t>(asked.size(), value.bytes));
    } else if (value.type == "REAL") {
      // A measured value drifting slowly about a level of its own.
      const float level = 10.0f * static_cast<float>(++n);
      const float real = level + static_cast<float>(wave(seconds / 2.0 + n));
      std::uint32_t word;
      std::memcpy(&word, &real, sizeof word);
      enip::putLittle(bytes, word, 4);
    } else {
      enip::putLittle(bytes, counter, 4);
      enip::putLittle(bytes, 0, 4);
      bytes.resize(value.bytes);
    }
    std::copy(bytes.begin(), bytes.end(), at);
  }
  return data;
}

std::optional<Packet> parsePacket(std::string_view bytes) {
  auto items = enip::decodeItems(bytes);
  if (!items || items.value.size() != 2) return std::nullopt;
  const enip::Item& address = items.value[0];
  enip::Item& data = items.value[1];
  if (address.type != enip::sequencedAddressItem || address.data.size() != 8 ||
      data.type != enip::connectedDataItem || data.data.size() < sequenceCountBytes)
    return std::nullopt;
  enip::Reader in(address.data);
  Packet packet;
  packet.connectionId = in.little(4);
  packet.sequence = in.little(4);
  packet.data = std::move(data.data);
  return packet;
}

std::string packet(std::uint32_t connectionId, std::uint32_t sequence, std::string_view data) {
  std::string address;
  enip::putLittle(address, connectionId, 4);
  enip::putLittle(address, sequence, 4);
  return enip::encodeItems(
      {{enip::sequencedAddressItem, address}, {enip::connectedDataItem, std::string(data)}});
}

}  // namespace adapter
