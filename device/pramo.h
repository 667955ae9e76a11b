#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/transport.h"

// A connection to a Pramo device, which answers the CiA 309-3 ASCII protocol over the channel its
// connector opens: TCP unless the program hands another in. One request is in flight at a time;
// every call blocks until it has its answer or gives up.
class Pramo {
 public:
  // Results below zero; a read gives the device's SDO abort code, a positive value, as it is.
  enum Error : int {
    notConnected = -1,      // no connection, or an earlier transport error ended it
    badAddress = -2,        // the address does not parse
    connectFailed = -3,     // refused, unreachable, or no connection within the connect deadline
    timedOut = -4,          // no whole reply within the reply deadline
    connectionClosed = -5,  // the peer closed the connection
    badReply = -6,          // malformed, overlong or out of sequence
    gatewayError = -7,      // the gateway answered ERROR:<n>; the connection stays usable
    badArgument = -8,       // no buffer, a negative size, or an index or subindex out of range
    cancelled = -9,         // the work given to meanwhile() ended the read before its reply
  };

  // Connects through `connector`, the program's choice: tcpConnector, say.
  explicit Pramo(Connector connector);
  ~Pramo();
  Pramo(const Pramo&) = delete;
  Pramo& operator=(const Pramo&) = delete;

  // Connects to `ip`, an address as the connector takes it; for TCP "HOST", "HOST:PORT", "[IPv6]"
  // or "[IPv6]:PORT". Returns 0 when connected, an Error otherwise. An open connection is closed
  // first.
  int Connect(const char* ip);

  // What a read gave: the value, or the SDO abort code or Error with lastError() saying why.
  struct Read {
    int result = 0;     // 0, the SDO abort code (above 0) or an Error (below 0)
    std::string value;  // the whole value, at most protocol::maxReplyLength bytes; empty unless 0

    explicit operator bool() const { return result == 0; }
  };

  // Reads object index:subindex as a visible string. After a transport error (timedOut,
  // connectionClosed, badReply) the connection is closed.
  Read read(int index, int subindex);

  // read() into `buffer`: at most `size` characters of the value and always a terminating NUL (so
  // `buffer` holds size + 1 bytes), empty on any failure. Returns Read::result.
  int SDORead(int index, int subindex, char* buffer, int size);

  // Runs `work` once, in the next read whose request is sent: after the sending, before the reply
  // is awaited, so that the work overlaps the device's answering. When `work` returns false the
  // read ends there, the connection closed, with cancelled and its reply not awaited. A read
  // that fails before its request is sent leaves `work` to the next.
  void meanwhile(std::function<bool()> work) { meanwhile_ = std::move(work); }

  // Closes the connection; harmless when none is open. Returns 0.
  int Disconnect();

  // Hands every TraceEvent of the connections from now on to `observer`: the connect and its
  // outcome, each request and reply, an exchange that failed and the close.
  void trace(TraceObserver observer) { observer_ = std::move(observer); }

  // One sentence on the last failure of Connect or read, for the user.
  const std::string& lastError() const { return lastError_; }

 private:
  int fail(int result, std::string message);
  // The Error of a transport's failure, its message kept as lastError().
  int fail(TransportError error);
  void notify(TraceEvent::Kind kind, std::string_view bytes = {}) const;
  // Closes the connection, if one is open.
  void close();

  Connector connector_;
  std::unique_ptr<Transport> transport_;
  unsigned sequence_ = 0;
  // The request and the reply of each read, kept so that their room is allocated once.
  std::string request_, reply_;
  std::string lastError_;
  TraceObserver observer_;
  std::function<bool()> meanwhile_;
};
