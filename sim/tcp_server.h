#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "common/failure.h"
#include "device/transport.h"

// The address that a server of the simulated device listens on for `host`: an IP address as
// pramo-eds reads a numeric one, so that "::1%lo" means the same to both, or "localhost" in any
// letter case, which is 127.0.0.1 on every machine and taken without a lookup; none for any other
// host.
std::optional<asio::ip::address> listeningAddress(const std::string& host);

// One connection's side of a server's protocol: TcpConnection moves the bytes and hands it each
// whole request in turn, as the server's Framing cuts them.
class Responder {
 public:
  struct Timeouts {
    std::chrono::milliseconds idle;     // nothing came or went for this long: the connection ends
    std::chrono::milliseconds request;  // a request begun is not whole this long after
  };
  // How the replies go out: this long after the request, the first half of them and the rest
  // `split` later. Both 0: at once, and the replies to requests that came together together.
  struct Pacing {
    std::chrono::milliseconds delay{0}, split{0};
  };

  explicit Responder(Timeouts timeouts) : timeouts(timeouts) {}
  virtual ~Responder() = default;

  // The reply to one whole request, its framing included; empty for none.
  virtual std::string answer(std::string_view request) = 0;
  // Whether the connection ends once the replies so far are out; asked before each request.
  virtual bool closing() const { return false; }
  virtual Pacing pacing() const { return {}; }
  // The replies answered so far are all out, written to the socket.
  virtual void sent() {}
  // The client closed the connection, or it failed.
  virtual void ended() {}

  const Timeouts timeouts;
};

class TcpConnection;

// An acceptor of the simulated device's servers on a context that the caller runs: each accepted
// connection gets a Responder of its own and lives until it ends or stop().
class TcpServer {
 public:
  // Makes the responder of a connection just accepted on `socket`.
  using Responders = std::function<std::unique_ptr<Responder>(const asio::ip::tcp::socket& socket)>;

  // After a failed accept (out of file handles, say), the server tries again this much later.
  static constexpr std::chrono::milliseconds acceptRetry{100};

  TcpServer(asio::io_context& context, const Framing& framing, Responders responders);
  // Stops.
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens on host:port, host an IP address or "localhost", which is 127.0.0.1 (port 0: an
  // ephemeral one). Sets `bound` to the port it listens on, or 0 when it fails. Called once.
  Failure listen(const std::string& host, int port, int& bound);
  // Closes the acceptor and every connection, whose responders end here, so that nothing they
  // use is touched after. On the context's thread, or while no thread runs the context.
  void stop();

 private:
  friend class TcpConnection;
  void accept();

  const Framing framing_;
  Responders responders_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::set<std::shared_ptr<TcpConnection>> connections_;
};

// A context run on a thread of its own, for a server that a test or an embedding program starts
// beside its own work. What a handler throws there ends the process, as no one would see it
// otherwise; pramo-sim runs its context on its main thread, where it reaches the last resort.
class ServerThread {
 public:
  ServerThread() = default;
  // Stops.
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  asio::io_context& context() { return context_; }
  // Runs the context until stop(); once.
  void start();
  // Ends the thread; what ran on it is no longer touched.
  void stop();

 private:
  asio::io_context context_;
  std::thread thread_;
};
