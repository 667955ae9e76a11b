#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/eds_layout.h"
#include "common/failure.h"
#include "sim/cip.h"

// The adapter side of the simulated device: its I/O connection as the EDS file written from its
// selection declares it, the connection manager's checks of a Forward Open, and the class 1 I/O
// packets. No sockets here; the server (sim/enip_server.h) carries the bytes.
namespace adapter {

// A direction of the I/O connection.
struct DirectionShape {
  std::uint32_t instance = 0;   // the assembly, also the connection point
  std::uint32_t dataBytes = 0;  // the assembly's size
  std::uint32_t size = 0;       // what a Forward Open asks for: the sequence count and header too
  bool runIdleHeader = false;   // the data follows a 32-bit run/idle header
  int types = 0;                // the connection types declared, cip::typeBit of each
};

// One member of the input assembly, which the adapter fills with a value of its kind.
struct Value {
  std::uint32_t offset = 0, bytes = 0;  // in the assembly's data
  std::string type;                     // the CIP type name: "REAL", "UDINT", ...
  std::string reference;                // "Param96"
};

// The connection that the file's Connection1 declares, and the layout of its input assembly.
struct Shape {
  DirectionShape toTarget, toOriginator;  // O->T (the output assembly), T->O (the input one)
  std::uint32_t configInstance = 0;
  std::uint32_t rpiMin = 0, rpiMax = 0, rpiDefault = 0;  // microseconds, of the RPI parameter
  std::vector<Value> inputValues;
  // The object channels' queries in the output assembly, Param97 and Param99; of 0 bytes where
  // the output assembly has none.
  Value objectQueries[2];
};

// The shape from an EDS file's layout; fails when the file declares no connection this adapter
// can serve (a size, instance or RPI range that is not known, a format it does not speak).
Failure shapeOf(const eds::Layout& layout, Shape& shape);

using Clock = std::chrono::steady_clock;

// One open I/O connection.
struct Connection {
  cip::Triad triad;
  std::uint32_t toTargetId = 0, toOriginatorId = 0;
  std::uint32_t toTargetApi = 0, toOriginatorApi = 0;  // microseconds
  bool multicast = false;                              // T->O goes to a multicast group
  Clock::duration timeout{};  // without an O->T packet for this long, it times out
  Clock::time_point opened;
  Clock::time_point lastHeard;  // of the last O->T packet, or the open
  bool heard = false;           // an O->T packet came since the open
  // T->O production.
  std::uint32_t producedSequence = 0;
  std::uint16_t producedCount = 0;
  std::uint64_t produced = 0;
  // O->T consumption.
  std::optional<std::uint16_t> consumedCount;
  std::uint64_t consumed = 0;
  bool run = false;
};

// Until the first O->T packet, a connection waits at least this long.
inline constexpr std::chrono::seconds firstPacketGrace{10};

// The outcome of a Forward Open: the connection, or the extended status of the refusal with its
// additional status words and a line for the log.
struct Outcome {
  Connection* connection = nullptr;
  std::uint16_t extended = 0;
  std::vector<std::uint16_t> additional;  // after the extended status
  std::string reason;
};

// The connection manager: checks Forward Opens against the shape and the identity, keeps the
// open connections (at most maxConnections), matches Forward Closes by their triad.
class Manager {
 public:
  Manager(Shape shape, enip::Identity identity, std::size_t maxConnections);

  const Shape& shape() const { return shape_; }
  Outcome open(const cip::ForwardOpen& request, Clock::time_point now);
  // The connection closed, by its triad; none when no connection has it.
  std::optional<Connection> close(const cip::Triad& triad);
  // Takes an O->T packet: the output data, when its connection ID names a connection, its layout
  // fits, the count changed and its header (where it has one) says run; sets `connection` to the
  // connection it came on.
  std::optional<std::string> consume(std::string_view packet, Clock::time_point now,
                                     Connection*& connection);
  // Removes and returns the connections that heard nothing within their timeout.
  std::vector<Connection> expire(Clock::time_point now);
  // The T->O packet that `connection` sends next, of the input data `data`.
  std::string produce(Connection& connection, std::string_view data);

  const std::vector<Connection>& connections() const { return connections_; }
  Connection* find(std::uint32_t toTargetId);

 private:
  Shape shape_;
  enip::Identity identity_;
  std::size_t maxConnections_;
  std::vector<Connection> connections_;
  std::uint32_t nextId_;
};

// The time of a connection's `n`th production after `start`, every `api` microseconds: from the
// start, so that late wake-ups do not add up.
Clock::time_point productionTime(Clock::time_point start, std::uint32_t api, std::uint64_t n);

// The input assembly's bytes at `elapsed` since the start: a counter in each integer value,
// slowly changing measured values in the REAL ones, and the object channels' answers echoing the
// queries of the output data `output`.
std::string inputData(const Shape& shape, std::chrono::microseconds elapsed,
                      std::string_view output);

// An I/O packet's parts: the sequenced address item and the connected data item.
struct Packet {
  std::uint32_t connectionId = 0, sequence = 0;
  std::string data;  // of the connected data item: the sequence count first
};
std::optional<Packet> parsePacket(std::string_view bytes);
std::string packet(std::uint32_t connectionId, std::uint32_t sequence, std::string_view data);

}  // namespace adapter
