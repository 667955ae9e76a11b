#include "sim/enip_server.h"

#include "device/enip.h"
#include "sim/tcp_server.h"

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One client connection and all that it holds between messages; it lives as long as a handler
// of its own is pending. Messages are answered in the order they came, each once it is whole.
class EnipServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(EnipServer& server, tcp::socket socket)
      : server_(server),
        socket_(std::move(socket)),
        idle_(socket_.get_executor()),
        messageTimer_(socket_.get_executor()) {
    std::lock_guard lock(server.mutex_);
    idleTimeout_ = server.idleTimeout_;
    messageTimeout_ = server.messageTimeout_;
  }

  void start() {
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    watchIdle();
    serveNext();
  }

 private:
  // The reply to one whole request, by its command; empty for none.
  std::string answer(const enip::Message& request) {
    switch (request.header.command) {
      case enip::listIdentity: {
        enip::Identity identity = server_.simulator_.identity();
        // The address the client reached this side at, as a device fills in its own.
        asio::error_code error;
        const tcp::endpoint local = socket_.local_endpoint(error);
        if (!error && local.address().is_v4()) {
          identity.socketAddress = local.address().to_v4().to_uint();
          identity.socketPort = local.port();
        }
        return enip::listIdentityReply(request.header, identity);
      }
      default:
        return refuse(request.header, enip::invalidCommand);
    }
  }

  static std::string refuse(enip::Header header, enip::Status status) {
    header.status = status;
    return enip::encodeMessage(header, {});
  }

  // Answers the whole messages received, then sends the answers; reads on for more.
  void serveNext() {
    if (writing_) return;
    for (;;) {
      const std::size_t length = enip::messageLength(pending_);
      if (length > enip::maxMessageLength) return close();
      if (length == 0 || pending_.size() < length) break;
      if (messageBegun_) {
        messageBegun_ = false;
        messageTimer_.cancel();
      }
      const auto request = enip::decodeMessage(std::string_view(pending_).substr(0, length));
      if (request) reply_ += answer(request.value);
      pending_.erase(0, length);
    }
    if (!reply_.empty()) return write();
    if (!pending_.empty() && !messageBegun_) watchMessage();
    read();
  }

  void read() {
    if (reading_) return;
    reading_ = true;
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](const asio::error_code& error, std::size_t length) {
          self->reading_ = false;
          if (error) return self->end();
          self->lastActivity_ = Clock::now();
          self->pending_.append(self->chunk_, length);
          self->serveNext();
        });
  }

  void write() {
    writing_ = true;
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        self->writing_ = false;
                        if (error) return self->end();
                        self->lastActivity_ = Clock::now();
                        self->reply_.clear();
                        self->serveNext();
                      });
  }

  // Closes the connection once nothing has come or gone for idleTimeout_, as the CiA 309-3 side
  // does: one timer for the whole connection, which waits on when it fires early.
  void watchIdle() {
    idle_.expires_at(lastActivity_ + idleTimeout_);
    idle_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error) return;
      if (Clock::now() < self->lastActivity_ + self->idleTimeout_) return self->watchIdle();
      self->close();
    });
  }

  // Closes the connection unless the message begun in pending_ is whole within messageTimeout_,
  // so that a trickle of bytes cannot hold it.
  void watchMessage() {
    messageBegun_ = true;
    messageTimer_.expires_after(messageTimeout_);
    messageTimer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (!error) self->close();
    });
  }

  void end() {
    idle_.cancel();
    messageTimer_.cancel();
  }

  void close() {
    end();
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  EnipServer& server_;
  tcp::socket socket_;
  asio::steady_timer idle_;
  asio::steady_timer messageTimer_;
  std::chrono::milliseconds idleTimeout_;
  std::chrono::milliseconds messageTimeout_;
  Clock::time_point lastActivity_ = Clock::now();
  bool messageBegun_ = false;  // messageTimer_ watches the message begun in pending_
  bool reading_ = false;
  bool writing_ = false;
  char chunk_[512];
  std::string pending_;  // at most one message not yet whole, and what came with it
  std::string reply_;    // the replies not yet sent
};

EnipServer::EnipServer(Simulator& simulator) : simulator_(simulator) {}

EnipServer::~EnipServer() {
  stop();
}

void EnipServer::setIdleTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  idleTimeout_ = timeout;
}

void EnipServer::setMessageTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  messageTimeout_ = timeout;
}

Failure EnipServer::listen(const std::string& host, int port, int& bound) {
  stop();
  auto tcp = std::make_unique<TcpServer>([this](tcp::socket socket) {
    std::make_shared<Connection>(*this, std::move(socket))->start();
  });
  if (Failure failure = tcp->listen(host, port, bound)) return failure;
  tcp_ = std::move(tcp);
  return {};
}

void EnipServer::stop() {
  tcp_.reset();
}

std::exception_ptr EnipServer::failure() const {
  return tcp_ ? tcp_->failure() : nullptr;
}
