#include "sim/tcp_server.h"

#include "common/strings.h"
#include "device/protocol.h"

using asio::ip::tcp;

// One client connection of a TcpServer, with the two deadlines every one keeps: it closes once
// nothing has come or gone for the idle timeout, and once a request that has begun is not whole
// within the request timeout, so that a trickle of bytes cannot hold it. Requests are answered
// in the order they came, each once it is whole.
class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  using Clock = std::chrono::steady_clock;

  TcpConnection(TcpServer& server, tcp::socket socket)
      : server_(server),
        socket_(std::move(socket)),
        responder_(server.responders_(socket_)),
        idle_(socket_.get_executor()),
        request_(socket_.get_executor()),
        pace_(socket_.get_executor()) {
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
  }

  // One timer does for the idle deadline: a read or write only notes its time, and the timer,
  // when it fires early, waits on for the rest.
  void start() {
    watchIdle();
    serveNext();
  }

  // Closes the socket and lets the responder go, the connection having ended.
  void stop() {
    idle_.cancel();
    request_.cancel();
    pace_.cancel();
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    responder_.reset();
  }

 private:
  // Answers the whole requests received, then sends the replies; reads on for more. A request
  // over the framing's bound ends the connection once the replies before it are out.
  void serveNext() {
    const Framing& framing = server_.framing_;
    const Responder::Pacing pacing = responder_->pacing();
    while (!overlong_ && !responder_->closing()) {
      const std::size_t length = framing.replyLength(pending_);
      overlong_ = length > framing.maxReplyLength ||
                  (length == 0 && pending_.size() >= framing.maxReplyLength);
      if (length == 0 || overlong_) break;
      requestWhole();
      reply_ += responder_->answer(std::string_view(pending_).substr(0, length));
      pending_.erase(0, length);
      if (pacing.delay.count() != 0 && !reply_.empty()) {
        pace_.expires_after(pacing.delay);
        pace_.async_wait(
            [self = shared_from_this(), split = pacing.split](const asio::error_code& error) {
              if (!error && self->responder_) self->write(split);
            });
        return;
      }
    }
    if (!reply_.empty()) return write(pacing.split);
    if (overlong_ || responder_->closing()) return close();
    if (!pending_.empty()) requestBegun();
    read();
  }

  void read() {
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](const asio::error_code& error, std::size_t length) {
          if (error || !self->responder_) return self->end(error);
          self->active();
          self->pending_.append(self->chunk_, length);
          self->serveNext();
        });
  }

  // Sends the replies not yet sent: all of them, or with a `split` gap the first half now and
  // the rest that much later.
  void write(std::chrono::milliseconds split) {
    const std::size_t now = split.count() == 0 ? reply_.size() : reply_.size() / 2;
    asio::async_write(
        socket_, asio::buffer(reply_.data(), now),
        [self = shared_from_this(), now, split](const asio::error_code& error, std::size_t) {
          if (error || !self->responder_) return self->end(error);
          self->active();
          self->reply_.erase(0, now);
          if (self->reply_.empty()) {
            self->responder_->sent();
            return self->serveNext();
          }
          self->pace_.expires_after(split);
          self->pace_.async_wait([self](const asio::error_code& waited) {
            if (!waited && self->responder_) self->write({});
          });
        });
  }

  void watchIdle() {
    idle_.expires_at(lastActivity_ + responder_->timeouts.idle);
    idle_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || !self->responder_) return;  // the connection ended
      if (Clock::now() < self->lastActivity_ + self->responder_->timeouts.idle)
        return self->watchIdle();
      self->close();
    });
  }

  // Armed only for a request that comes in pieces, which a client that sends each one whole
  // never does.
  void requestBegun() {
    if (requestBegun_) return;
    requestBegun_ = true;
    request_.expires_after(responder_->timeouts.request);
    request_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (!error && self->responder_) self->close();
    });
  }

  void requestWhole() {
    if (!requestBegun_) return;
    requestBegun_ = false;
    request_.cancel();
  }

  void active() { lastActivity_ = Clock::now(); }

  // The server ends the connection; once stopped, it touches the server no more, which may be
  // gone.
  void close() {
    if (!responder_) return;
    stop();
    server_.connections_.erase(shared_from_this());
  }

  // A read or write failed: the client closed, unless the server did.
  void end(const asio::error_code& error) {
    if (!responder_) return;
    if (error != asio::error::operation_aborted) responder_->ended();
    close();
  }

  TcpServer& server_;
  tcp::socket socket_;
  std::unique_ptr<Responder> responder_;  // none once the connection has ended
  asio::steady_timer idle_, request_, pace_;
  Clock::time_point lastActivity_ = Clock::now();
  bool requestBegun_ = false;  // request_ watches a request not yet whole
  bool overlong_ = false;      // a request over the bound came: no more are answered
  char chunk_[512];
  std::string pending_;  // at most one request not yet whole, and what came with it
  std::string reply_;    // the replies not yet sent
};

std::optional<asio::ip::address> listeningAddress(const std::string& host) {
  if (strings::lowercase(host) == "localhost") return asio::ip::address_v4::loopback();
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (error) return std::nullopt;
  return address;
}

TcpServer::TcpServer(asio::io_context& context, const Framing& framing, Responders responders)
    : framing_(framing), responders_(std::move(responders)), acceptor_(context), retry_(context) {}

TcpServer::~TcpServer() {
  stop();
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
  const int localPort = failure ? 0 : acceptor_.local_endpoint(failure).port();
  if (failure)
    return {"cannot listen on " + protocol::formatAddress({host, port}) + ": " + failure.message()};
  accept();
  bound = localPort;
  return {};
}

void TcpServer::stop() {
  asio::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
  for (const auto& connection : connections_) connection->stop();
  connections_.clear();
}

void TcpServer::accept() {
  acceptor_.async_accept([this](const asio::error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (error) {
      // Out of file handles, say: they come back, so the server tries again shortly, and the
      // connection waits in the backlog meanwhile.
      retry_.expires_after(acceptRetry);
      retry_.async_wait([this](const asio::error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    const auto connection = std::make_shared<TcpConnection>(*this, std::move(socket));
    connections_.insert(connection);
    connection->start();
    accept();
  });
}

ServerThread::~ServerThread() {
  stop();
}

void ServerThread::start() {
  thread_ = std::thread([this] { context_.run(); });
}

void ServerThread::stop() {
  if (!thread_.joinable()) return;
  context_.stop();
  thread_.join();
}
