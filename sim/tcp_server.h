#pragma once

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/failure.h"

// The address that a server of the simulated device listens on for `host`: an IP address as
// pramo-eds reads a numeric one, so that "::1%lo" means the same to both, or "localhost" in any
// letter case, which is 127.0.0.1 on every machine and taken without a lookup; none for any other
// host.
std::optional<asio::ip::address> listeningAddress(const std::string& host);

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

// A connection of the simulated device's servers, with the two deadlines they both keep: it
// closes once nothing has come or gone for the idle timeout, and once a request that has begun is
// not whole within the request timeout, so that a trickle of bytes cannot hold it. It lives as
// long as a handler of its own is pending; each reply goes out at once, also when requests come
// several at a time.
class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  using Clock = std::chrono::steady_clock;

  struct Timeouts {
    std::chrono::milliseconds idle;
    std::chrono::milliseconds request;  // for a request that has begun but is not whole
  };

  // Starts the idle deadline and serves. One timer does for the whole connection: a read or
  // write only notes its time (active()), and the timer, when it fires early, waits on for the
  // rest.
  void start() {
    watchIdle();
    serveNext();
  }

 protected:
  TcpConnection(asio::ip::tcp::socket socket, Timeouts timeouts);
  ~TcpConnection() = default;

  // This connection as the server's own kind, for the handlers that keep it alive.
  template <class Kind>
  std::shared_ptr<Kind> self() {
    return std::static_pointer_cast<Kind>(shared_from_this());
  }

  // Answers the whole requests received, then sends the answers; reads on for more.
  virtual void serveNext() = 0;
  // Notes that something came or went now.
  void active() { lastActivity_ = Clock::now(); }
  // Starts the request deadline for the request begun but not whole, unless it runs already.
  // Armed only for a request that comes in pieces, which a client that sends each one whole
  // never does.
  void requestBegun();
  // Ends the request deadline, the request being whole.
  void requestWhole();
  // Ends both deadlines, as the connection has ended.
  void endDeadlines();
  // Ends both deadlines and closes the socket.
  void close();

  asio::ip::tcp::socket socket_;

 private:
  void watchIdle();

  asio::steady_timer idle_;
  asio::steady_timer request_;
  const Timeouts timeouts_;
  Clock::time_point lastActivity_ = Clock::now();
  bool requestBegun_ = false;  // request_ watches a request not yet whole
};
