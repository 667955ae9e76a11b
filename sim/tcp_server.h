#pragma once

#include <asio.hpp>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/failure.h"

// An acceptor that serves on a thread of its own, for the simulated device's servers: each
// accepted socket goes to the server's handler on that thread, which owns it from then on.
class TcpServer {
 public:
  using Accepted = std::function<void(asio::ip::tcp::socket socket)>;

  explicit TcpServer(Accepted accepted);
  // Stops.
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens on host:port, host an IP address or "localhost", which is 127.0.0.1 (port 0: an
  // ephemeral one), and serves until stop() or the end of this object. Sets `bound` to the port
  // it listens on, or 0 when it fails. Called once.
  Failure listen(const std::string& host, int port, int& bound);
  // Ends the thread; the connections' handlers end with this object.
  void stop();
  // What ended the thread before stop(), an exception a handler threw; null while it serves.
  std::exception_ptr failure() const;

  asio::io_context& context() { return io_; }

 private:
  void accept();

  Accepted accepted_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  asio::steady_timer retry_{io_};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::exception_ptr failure_;
};
