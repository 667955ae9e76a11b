#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/adapter.h"
#include "sim/simulator.h"

namespace asio {
class io_context;
}

// The simulated device's EtherNet/IP side, beside its CiA 309-3 server, all served on one
// context, a thread of its own or the caller's; its layers:
// - TCP: the encapsulation messages of each connection (sim/tcp_server.h frames them however they
//   come merged or split), each answered by the connection's session (sim/encapsulation.h), whose
//   explicit messages the router answers (sim/router.h).
// - UDP on the same port: ListIdentity, ListServices and ListInterfaces.
// - With an adapter set, UDP on the I/O port: the class 1 I/O connection that a Forward Open
//   opens (sim/io_scheduler.h), its T->O produced at the accepted interval and its O->T consumed;
//   the last O->T data is readable over CiA 309-3 at outputDataIndex sub outputDataSubindex.
//   Beside it, class 3 connections carry connected explicit messages in SendUnitData.
class EnipServer {
 public:
  // The encapsulation sessions open at once, and the connections (the I/O one and class 3),
  // unless told otherwise.
  static constexpr std::size_t defaultMaxSessions = 32;
  static constexpr std::size_t defaultMaxConnections = 8;
  // The last O->T data received, as hex digits, two a byte; empty before the first packet.
  static constexpr int outputDataIndex = 0x5101, outputDataSubindex = 3;

  explicit EnipServer(Simulator& simulator);
  ~EnipServer();
  EnipServer(const EnipServer&) = delete;
  EnipServer& operator=(const EnipServer&) = delete;

  // Replace Simulator::defaultIdleTimeout and Simulator::defaultRequestTimeout (for a message
  // that has begun but is not whole) for the connections accepted from now on.
  void setIdleTimeout(std::chrono::milliseconds timeout);
  void setMessageTimeout(std::chrono::milliseconds timeout);
  // Replaces defaultMaxSessions from the next listen() on.
  void setMaxSessions(std::size_t sessions);
  // Serves the I/O connection of `shape`, keyed to the simulator's identity, on UDP `ioPort`
  // (0: an ephemeral one) of the listening host. Before listen().
  void setAdapter(const adapter::Shape& shape, std::size_t maxConnections, int ioPort);
  // Each open, close, timeout and refusal as one line, from the server's thread.
  void setLog(std::function<void(const std::string&)> log);

  // Listens on host:port (TCP and UDP) as Simulator::listen does, on a thread of its own, and on
  // the I/O port with an adapter set, setting `bound` to the TCP port.
  Failure listen(const std::string& host, int port, int& bound);
  // The same, served on `context`, which the caller runs; stop() then on its thread.
  Failure listen(asio::io_context& context, const std::string& host, int port, int& bound);
  // The UDP port of the I/O, once listening with an adapter.
  int ioPort() const { return ioPort_; }
  // Ends every connection and stops listening.
  void stop();

 private:
  class Messages;
  struct Io;

  void log(const std::string& line);
  // One try of listen(); `taken` set where the TCP port's number was in use on UDP.
  Failure listenOnce(asio::io_context& context, const std::string& host, int port, int& bound,
                     bool& taken);

  Simulator& simulator_;
  mutable std::mutex mutex_;
  std::chrono::milliseconds idleTimeout_ = Simulator::defaultIdleTimeout;
  std::chrono::milliseconds messageTimeout_ = Simulator::defaultRequestTimeout;
  std::size_t maxSessions_ = defaultMaxSessions;
  std::optional<adapter::Shape> shape_;
  std::size_t maxConnections_ = defaultMaxConnections;
  int ioPort_ = enip::defaultIoPort;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<Io> io_;
};
