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

// One open connection: class 1 I/O, or class 3 explicit messages to the message router.
struct Connection {
  cip::Triad triad;
  std::uint8_t transportClass = 1;  // 1 or 3
  // Who opened it: the TCP peer's address (as asio prints it) and its encapsulation session.
  // Only the originator's datagrams feed it and only the originator closes it.
  std::string originator;
  std::uint32_t session = 0;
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
  // O->T consumption: the last 32-bit sequence number and 16-bit sequence count taken; of a
  // class 3 connection, the count of the last request and its reply.
  std::optional<std::uint32_t> consumedSequence;
  std::optional<std::uint16_t> consumedCount;
  std::string lastReply;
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

// The largest class 3 connection size a Forward Open may ask for, in either direction: an
// explicit message of the largest encapsulation data with its sequence count.
inline constexpr std::uint32_t maxMessageConnectionSize = 504;

// Whether sequence number `next` is newer than `last`, in serial-number arithmetic, so that the
// numbers wrap around.
bool newer(std::uint32_t next, std::uint32_t last);

// What a Forward Close did: the connection closed, or the extended status of the refusal and a
// line for the log.
struct Closing {
  std::optional<Connection> closed;
  std::uint16_t extended = 0;
  std::string reason;
};

// The connection manager: checks Forward Opens against the shape and the identity, keeps the
// open connections (at most maxConnections: the one I/O connection that owns the output assembly,
// the rest class 3), matches Forward Closes by their triad and their originator.
class Manager {
 public:
  Manager(Shape shape, enip::Identity identity, std::size_t maxConnections);

  const Shape& shape() const { return shape_; }
  // A Forward Open from `originator` (the TCP peer's address) in encapsulation session `session`.
  Outcome open(const cip::ForwardOpen& request, const std::string& originator,
               std::uint32_t session, Clock::time_point now);
  // Closes the connection of this triad when `originator` opened it.
  Closing close(const cip::Triad& triad, const std::string& originator);
  // Removes and returns the class 3 connections of an encapsulation session that ended, as they
  // end with the TCP connection that carried them.
  std::vector<Connection> endSession(std::uint32_t session);
  // Takes an O->T packet from `from`: the output data, when its connection ID names a class 1
  // connection that `from` opened, its layout fits, its sequence number is newer than the last
  // one taken, the count changed and its header (where it has one) says run; sets `connection`
  // to the connection that took it. A packet from another host, or late, feeds no watchdog.
  std::optional<std::string> consume(std::string_view packet, const std::string& from,
                                     Clock::time_point now, Connection*& connection);
  // The class 3 connection that a connected explicit message on `toTargetId` in `session` is
  // for, its watchdog fed; none when the session opened no such connection.
  Connection* message(std::uint32_t toTargetId, std::uint32_t session, Clock::time_point now);
  // The Identity object's status word: `base` with the owned bit and the extended device status
  // of the I/O connections now open.
  std::uint16_t identityStatus(std::uint16_t base) const;
  // Removes and returns the connections that heard nothing within their timeout.
  std::vector<Connection> expire(Clock::time_point now);
  // The T->O packet that `connection` sends next, of the input data `data`.
  std::string produce(Connection& connection, std::string_view data);

  const std::vector<Connection>& connections() const { return connections_; }
  Connection* find(std::uint32_t toTargetId);

 private:
  Outcome& accept(const cip::ForwardOpen& request, const std::string& originator,
                  std::uint32_t session, Clock::time_point now, Outcome& out);

  Shape shape_;
  enip::Identity identity_;
  std::size_t maxConnections_;
  std::vector<Connection> connections_;
  std::uint32_t nextId_;
};

// The multicast group of T->O that the public default formula gives for the adapter's address
// and its network mask: 239.192.1.0 and up, 32 groups for each of 1024 host numbers.
std::uint32_t multicastGroup(std::uint32_t address, std::uint32_t mask);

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
