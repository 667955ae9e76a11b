/*
 * Accepts TCP connections on one thread that runs an asio context, and closes those that stay idle
 * or send a request too slowly. listen() opens the socket and queues the first accept before it
 * starts the thread; after that, each completed accept hands its socket to the handler and queues
 * the next one. The connection timers hold a shared pointer to their connection, so they must be
 * cancelled before it can be freed.
 */
#include "sim/tcp_server.h"

#include "common/strings.h"
#include "device/protocol.h"
#include "sim/simulator.h"

using asio::ip::tcp;

TcpServer::TcpServer(Accepted accepted) : accepted_(std::move(accepted)) {}

TcpServer::~TcpServer() {
  stop();
}

std::optional<asio::ip::address> listeningAddress(const std::string& host) {
  if (strings::lowercase(host) == "localhost") return asio::ip::address_v4::loopback();
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (error) return std::nullopt;
  return address;
}

Failure TcpServer::listen(const std::string& host, int port, int& bound) {
  bound = 0;
  const std::optional<asio::ip::address> address = listeningAddress(host);
  if (!address)
    return {"cannot listen on " + protocol::formatAddress({host, port}) +
            ": the host is neither an IP address nor localhost"};
  asio::error_code failure;
  const tcp::endpoint endpoint(*address, static_cast<unsigned short>(port));
  acceptor_.open(endpoint.protocol(), failure);
#ifndef _WIN32
  // Lets a restarted simulator take its port back at once; on Windows this option would let
  // two servers share the port instead.
  if (!failure) acceptor_.set_option(tcp::acceptor::reuse_address(true), failure);
#endif
  if (!failure) acceptor_.bind(endpoint, failure);
  if (!failure) acceptor_.listen(asio::socket_base::max_listen_connections, failure);
  // For port 0 the system picks the port, so the number is read back from the bound socket.
  const int localPort = failure ? 0 : acceptor_.local_endpoint(failure).port();
  if (failure)
    return {"cannot listen on " + protocol::formatAddress({host, port}) + ": " + failure.message()};
  // Queued before the thread starts, because run() returns at once when the context has no work.
  accept();
  thread_ = std::thread([this] {
    try {
      io_.run();
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
  });
  bound = localPort;
  return {};
}

void TcpServer::stop() {
  // Not joinable when listen() failed or was not called, or after an earlier stop(), so the
  // destructor may call this again.
  if (!thread_.joinable()) return;
  io_.stop();
  thread_.join();
}

std::exception_ptr TcpServer::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void TcpServer::accept() {
  acceptor_.async_accept([this](const asio::error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
      // Out of file handles, say: they come back, so the server tries again shortly, and the
      // connection waits in the backlog meanwhile.
      retry_.expires_after(Simulator::acceptRetry);
      retry_.async_wait([this](const asio::error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    accepted_(std::move(socket));
    accept();
  });
}

TcpConnection::TcpConnection(tcp::socket socket, Timeouts timeouts)
    : socket_(std::move(socket)),
      idle_(socket_.get_executor()),
      request_(socket_.get_executor()),
      timeouts_(timeouts) {
  asio::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
}

void TcpConnection::watchIdle() {
  // With a 60 s timeout and the last byte at 45 s, the timer fires at 60 s, finds the deadline
  // moved to 105 s and waits until then.
  idle_.expires_at(lastActivity_ + timeouts_.idle);
  idle_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (error) return;  // the connection ended
    if (Clock::now() < self->lastActivity_ + self->timeouts_.idle) return self->watchIdle();
    self->close();
  });
}

void TcpConnection::requestBegun() {
  // Later pieces of the same request return here, so they do not extend its deadline.
  if (requestBegun_) return;
  requestBegun_ = true;
  request_.expires_after(timeouts_.request);
  request_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (!error) self->close();
  });
}

void TcpConnection::requestWhole() {
  if (!requestBegun_) return;
  requestBegun_ = false;
  // The cancelled wait completes with an error, on which its handler leaves the connection open.
  request_.cancel();
}

void TcpConnection::endDeadlines() {
  idle_.cancel();
  request_.cancel();
}

void TcpConnection::close() {
  // Cancelling also makes the waiting handlers drop their shared pointers now, not when the timers
  // would have run out.
  endDeadlines();
  asio::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}
