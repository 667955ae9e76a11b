#include "sim/enip_server.h"

#include <asio.hpp>
#include <random>

#include "common/number.h"
#include "device/enip.h"
#include "device/protocol.h"
#include "sim/encapsulation.h"
#include "sim/io_scheduler.h"
#include "sim/listing_socket.h"
#include "sim/router.h"
#include "sim/tcp_server.h"

using asio::ip::tcp;
using asio::ip::udp;

namespace {

std::string hexBytes(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) out += hex(static_cast<unsigned char>(byte), 2).substr(2);
  return out;
}

}  // namespace

// What the server holds while it listens: the sessions, the listing socket and the adapter's
// I/O. All of it is used on the server's thread alone.
struct EnipServer::Io {
  Io(EnipServer& server, asio::io_context& context)
      : server(server),
        listing(context, [this](const enip::Message& request, const asio::ip::address& local,
                                int port) { return answerListing(request, local, port); }) {}

  // The reply to a listing request reached at local:port.
  std::optional<std::string> answerListing(const enip::Message& request,
                                           const asio::ip::address& local, int port) const {
    enip::Identity identity = server.simulator_.identity();
    if (local.is_v4()) {
      identity.socketAddress = local.to_v4().to_uint();
      identity.socketPort = static_cast<std::uint16_t>(port);
    }
    return listingReply(request, identity);
  }

  // The reply to one unconnected CIP request from `peer`, reached at `local`.
  std::string route(std::string_view request, const std::vector<enip::Item>& items,
                    const asio::ip::address& peer, const asio::ip::address& local,
                    std::vector<enip::Item>& extra) {
    cip::RouteContext context;
    context.identity = server.simulator_.identity();
    if (scheduler) {
      context.shape = &scheduler->shape();
      context.elapsed = scheduler->elapsed();
      context.output = scheduler->output();
      context.connectionManager = [&](const cip::Request& cm) {
        return scheduler->answer(cm, items, peer, local, extra);
      };
    }
    return cip::route(request, context);
  }

  EnipServer& server;
  std::shared_ptr<SessionTable> sessions = std::make_shared<SessionTable>();
  std::optional<IoScheduler> scheduler;
  ListingSocket listing;
};

// One client connection and all that it holds between messages. Messages are answered in the
// order they came, each once it is whole.
class EnipServer::Connection final : public TcpConnection {
 public:
  Connection(EnipServer& server, tcp::socket socket)
      : TcpConnection(std::move(socket), timeoutsOf(server)),
        session_(
            server.io_->sessions,
            [io = server.io_.get(), this](const enip::Message& request) {
              return io->answerListing(request, local_, localPort_);
            },
            [io = server.io_.get(), this](std::string_view request,
                                          const std::vector<enip::Item>& items,
                                          std::vector<enip::Item>& extra) {
              return io->route(request, items, peer_, local_, extra);
            }) {
    asio::error_code ignored;
    const tcp::endpoint local = socket_.local_endpoint(ignored);
    local_ = local.address();
    localPort_ = local.port();
    peer_ = socket_.remote_endpoint(ignored).address();
  }

 private:
  static Timeouts timeoutsOf(EnipServer& server) {
    std::lock_guard lock(server.mutex_);
    return {server.idleTimeout_, server.messageTimeout_};
  }

  // The whole requests are messages, as enip::messageLength frames them.
  void serveNext() override {
    if (writing_) return;
    while (!session_.ended()) {
      const std::size_t length = enip::messageLength(pending_);
      if (length > enip::maxMessageLength) return close();
      if (length == 0 || pending_.size() < length) break;
      requestWhole();
      const auto request = enip::decodeMessage(std::string_view(pending_).substr(0, length));
      if (request) reply_ += session_.answer(request.value);
      pending_.erase(0, length);
    }
    if (!reply_.empty()) return write();
    if (session_.ended()) return close();
    if (!pending_.empty()) requestBegun();
    read();
  }
  void read() {
    if (reading_) return;
    reading_ = true;
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = self<Connection>()](const asio::error_code& error, std::size_t length) {
          self->reading_ = false;
          if (error) return self->endDeadlines();
          self->active();
          self->pending_.append(self->chunk_, length);
          self->serveNext();
        });
  }

  void write() {
    writing_ = true;
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = self<Connection>()](const asio::error_code& error, std::size_t) {
                        self->writing_ = false;
                        if (error) return self->endDeadlines();
                        self->active();
                        self->reply_.clear();
                        self->serveNext();
                      });
  }

  asio::ip::address local_, peer_;
  int localPort_ = 0;
  EncapsulationSession session_;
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

void EnipServer::setMaxSessions(std::size_t sessions) {
  std::lock_guard lock(mutex_);
  maxSessions_ = sessions;
}

void EnipServer::setAdapter(const adapter::Shape& shape, std::size_t maxConnections, int ioPort) {
  shape_ = shape;
  maxConnections_ = maxConnections;
  ioPort_ = ioPort;
}

void EnipServer::setLog(std::function<void(const std::string&)> log) {
  log_ = std::move(log);
}

void EnipServer::log(const std::string& line) {
  if (log_) log_(line);
}

Failure EnipServer::listen(const std::string& host, int port, int& bound) {
  stop();
  auto tcp = std::make_unique<TcpServer>([this](tcp::socket socket) {
    std::make_shared<Connection>(*this, std::move(socket))->start();
  });
  // Ready before the first connection comes; the thread serves the UDP sockets once they are
  // bound.
  io_ = std::make_unique<Io>(*this, tcp->context());
  {
    std::lock_guard lock(mutex_);
    io_->sessions->max = maxSessions_;
  }
  io_->sessions->next = std::random_device{}() | 1;
  if (shape_) {
    const enip::Identity identity = simulator_.identity();
    io_->scheduler.emplace(
        tcp->context(),
        adapter::Manager(
            *shape_,
            adapter::Identity{identity.vendorId, identity.deviceType, identity.productCode,
                              identity.majorRevision, identity.minorRevision},
            maxConnections_),
        [this](const std::string& line) { log(line); },
        [this](const std::string& output) {
          simulator_.setObject(outputDataIndex, outputDataSubindex, hexBytes(output));
        });
  }
  Failure failure = tcp->listen(host, port, bound);
  tcp_ = std::move(tcp);
  // The TCP side has listened on the same host, so there is an address.
  const asio::ip::address address = listeningAddress(host).value_or(asio::ip::address());
  const auto udpBound = [&](asio::error_code error, int udpPort) {
    if (error)
      failure = {"cannot listen on UDP " + protocol::formatAddress({host, udpPort}) + ": " +
                 error.message()};
    return !failure;
  };
  if (failure || !udpBound(io_->listing.bind(address, static_cast<unsigned short>(bound)), bound) ||
      (shape_ &&
       !udpBound(io_->scheduler->bind(address, static_cast<unsigned short>(ioPort_)), ioPort_))) {
    stop();
    return failure;
  }
  if (shape_) ioPort_ = io_->scheduler->port();
  asio::post(tcp_->context(), [io = io_.get()] {
    io->listing.receive();
    if (io->scheduler) io->scheduler->receive();
  });
  return {};
}

void EnipServer::stop() {
  // The thread ends first, then the sockets and timers that it served, then its context.
  if (tcp_) tcp_->stop();
  io_.reset();
  tcp_.reset();
}

std::exception_ptr EnipServer::failure() const {
  return tcp_ ? tcp_->failure() : nullptr;
}
