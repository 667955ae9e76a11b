#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/enip.h"

// The encapsulation layer of the adapter: the sessions of its TCP connections, and the commands
// that need none, which UDP carries too. It frames no bytes and holds no socket.

// Whether a request is discarded unanswered: one with options set, as the encapsulation's public
// description says a receiver does.
bool discarded(const enip::Header& header);

// The reply to a request that needs no session (ListIdentity, ListServices, ListInterfaces); none
// for another command. `identity` holds the socket address the request reached, as a device
// fills in its own.
std::optional<std::string> listingReply(const enip::Message& request,
                                        const enip::Identity& identity);

// The sessions of one server, shared by its connections.
struct SessionTable {
  std::size_t open = 0;
  std::size_t max = 0;     // open at once; one more is refused
  std::uint32_t next = 0;  // the handle of the next, never 0
};

// The encapsulation session of one TCP connection: RegisterSession (one a connection, at most
// the table's max at once), UnregisterSession, NOP, the listings, SendRRData (an unconnected CIP
// request handed to the router) and SendUnitData (a connected one, on a class 3 connection of
// the session); each refused with its encapsulation status where it is wrong, each with options
// set discarded.
class EncapsulationSession {
 public:
  // The reply to the request the listings answer, as listingReply gives it.
  using Listing = std::function<std::optional<std::string>(const enip::Message& request)>;
  // The reply to one unconnected CIP request in session `session`; `items` are those of the
  // request, and the CPF items to send after the reply's go to `extra`.
  using Route =
      std::function<std::string(std::string_view request, const std::vector<enip::Item>& items,
                                std::uint32_t session, std::vector<enip::Item>& extra)>;
  // The answer to a connected CIP request on O->T connection `id` with its sequence count: the
  // T->O connection ID and the reply; none when the session has no such connection.
  struct ConnectedReply {
    std::uint32_t toOriginatorId = 0;
    std::string reply;
  };
  using Connected = std::function<std::optional<ConnectedReply>(
      std::uint32_t id, std::uint16_t count, std::string_view request, std::uint32_t session)>;

  EncapsulationSession(SessionTable& table, Listing listing, Route route, Connected connected);
  // Ends the session registered, if any.
  ~EncapsulationSession();
  EncapsulationSession(const EncapsulationSession&) = delete;
  EncapsulationSession& operator=(const EncapsulationSession&) = delete;

  // The reply to one whole request; empty for none.
  std::string answer(const enip::Message& request);
  // Whether the client unregistered: the connection closes once the replies are out.
  bool ended() const { return ended_; }
  // The session registered on this connection; 0 for none.
  std::uint32_t handle() const { return session_; }

 private:
  std::string registerSession(const enip::Message& request);
  std::string sendRRData(const enip::Message& request);
  std::string sendUnitData(const enip::Message& request);

  SessionTable& table_;
  Listing listing_;
  Route route_;
  Connected connected_;
  std::uint32_t session_ = 0;  // registered on this connection; 0 for none
  bool ended_ = false;
};
