#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "sim/simulator.h"

class TcpServer;

// The simulated device's EtherNet/IP side over TCP, beside its CiA 309-3 server: it frames the
// encapsulation messages of each connection, however they come merged or split, and answers
// each in turn: ListIdentity with the simulator's identity(), every other command with the
// status "invalid or unsupported command". Serves several clients at once on a thread of its own.
class EnipServer {
 public:
  explicit EnipServer(Simulator& simulator);
  ~EnipServer();
  EnipServer(const EnipServer&) = delete;
  EnipServer& operator=(const EnipServer&) = delete;

  // Replace Simulator::defaultIdleTimeout and Simulator::defaultRequestTimeout (for a message
  // that has begun but is not whole) for the connections accepted from now on.
  void setIdleTimeout(std::chrono::milliseconds timeout);
  void setMessageTimeout(std::chrono::milliseconds timeout);

  // Listens on host:port as Simulator::listen does, setting `bound` to the port.
  Failure listen(const std::string& host, int port, int& bound);
  void stop();
  // What ended the server thread before stop(), an exception it threw; null while it serves.
  std::exception_ptr failure() const;

 private:
  class Connection;

  Simulator& simulator_;
  mutable std::mutex mutex_;
  std::chrono::milliseconds idleTimeout_ = Simulator::defaultIdleTimeout;
  std::chrono::milliseconds messageTimeout_ = Simulator::defaultRequestTimeout;
  std::unique_ptr<TcpServer> tcp_;
};
