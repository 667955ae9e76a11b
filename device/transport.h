#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

// The byte channel below Pramo, and the connectors that open one. A program chooses its connector
// and hands it to Pramo, as only the program knows which channels it offers.

// What went wrong on a channel; every operation here reports so. A default one means nothing did.
struct TransportError {
  enum Kind {
    none,
    badAddress,     // the address names no device this connector reaches
    connectFailed,  // refused, unreachable, or not connected within the connect deadline
    timedOut,       // no whole reply within the reply deadline
    closed,         // the peer closed the connection, or it failed
    badReply,       // incomplete, overlong, or more than one reply
  } kind = none;
  std::string message;  // one sentence for the user

  explicit operator bool() const { return kind != none; }
};

// One thing that happened to a connection, as a trace of the conversation shows it. The observer
// takes the time itself; `bytes` are raw, as sent or received.
struct TraceEvent {
  enum Kind {
    connecting,  // bytes: the address as given
    connected,
    notConnected,  // bytes: why
    sent,          // bytes: the request
    received,      // bytes: a piece of a reply as it arrived, or the whole reply
    noReply,       // bytes: the reply deadline that passed without a whole reply, as "2 s"
    failed,        // bytes: why the exchange failed; the connection is closed next
    closed,
  } kind;
  std::string_view bytes;
};

// Sees every TraceEvent of a connection, on the thread that uses the connection.
using TraceObserver = std::function<void(const TraceEvent&)>;

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends `request`, for receive() to take its reply: what a program does in between overlaps
  // the peer's answering. Each request sent and each piece received goes to the observer.
  virtual TransportError send(const std::string& request) = 0;
  // Stores the first whole reply (through its closing CR LF) to the request sent in `reply`,
  // waiting for it from now on; also when a badReply error says that more bytes followed it.
  virtual TransportError receive(std::string& reply) = 0;

  // Hands the requests and replies of this channel to `observer` from now on; none: no one sees
  // them.
  void observe(TraceObserver observer) { observer_ = std::move(observer); }

 protected:
  void notify(TraceEvent::Kind kind, std::string_view bytes) const {
    if (observer_) observer_({kind, bytes});
  }

 private:
  TraceObserver observer_;
};

// Opens a channel to the device at `address` into `transport`.
using Connector = std::function<TransportError(const std::string& address,
                                               std::unique_ptr<Transport>& transport)>;

// The TCP port of an address that names none.
inline constexpr int defaultTcpPort = 60000;

// How long a TCP channel waits: for its connection, a name lookup included, and for each reply.
struct TcpDeadlines {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds reply;
};

// How a channel's replies end: replyLength gives the length of the first whole reply at the
// front of the bytes received, 0 while it is not whole (or, for a reply that declares its length,
// that length once it is over maxReplyLength); no reply is longer than maxReplyLength. A server
// frames the requests it takes the same way.
struct Framing {
  std::size_t (*replyLength)(std::string_view bytes);
  std::size_t maxReplyLength;
  int defaultPort;  // of an address that names none
};

// The device protocol's framing: protocol::replyLength, on defaultTcpPort.
extern const Framing deviceFraming;

// Opens a TCP channel: `address` is "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT", connected
// within deadlines.connect; the channel waits deadlines.reply for each reply, framed by
// `framing`.
TransportError connectTcp(const std::string& address, std::unique_ptr<Transport>& transport,
                          TcpDeadlines deadlines, const Framing& framing = deviceFraming);
// connectTcp with these deadlines and framing, as Pramo takes a connector.
Connector tcpConnector(TcpDeadlines deadlines, const Framing& framing = deviceFraming);

// A duration as a message gives it: "2 s", or "150 ms" when it is no whole number of seconds.
std::string durationText(std::chrono::milliseconds duration);

// The forms of an address that connectTcp takes, as a message names them.
inline constexpr const char* tcpAddressForms = "HOST, HOST:PORT or [IPv6]:PORT";
// The sentence for `address`, which is no device address: the address as display::excerpt()
// quotes it, so that a long or pasted one is cut, then `forms`, the forms an address takes.
std::string notAnAddress(const std::string& address, const char* forms);

// The sentence for a failed lookup of the name `host`, cut as notAnAddress cuts it: that no host
// has the name, that the name service did not answer for now, or else the system's words for
// `error`.
std::string lookupFailure(const std::string& host, const std::error_code& error);

// Takes `bytes` as the reply when they are one whole reply as `framing` frames it, no longer than
// its maxReplyLength; a badReply error otherwise, with the first whole reply in `reply` when
// more bytes followed it.
TransportError takeReply(std::string_view bytes, std::string& reply,
                         const Framing& framing = deviceFraming);
