#include "sim/enip_server.h"

#include <asio.hpp>
#include <random>

#include "common/number.h"
#include "device/enip.h"
#include "device/identity.h"
#include "device/protocol.h"
#include "sim/encapsulation.h"
#include "sim/io_scheduler.h"
#include "sim/listing_socket.h"
#include "sim/network_interface.h"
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

// What the server holds while it listens: its TCP connections, the sessions, the listing socket
// and the adapter's I/O, all used on the thread of its context alone.
struct EnipServer::Io {
  Io(EnipServer& server, asio::io_context& context);
  // Ends the thread before what it serves.
  ~Io() {
    if (thread) thread->stop();
  }

  // The identity as the Identity object reports it now.
  enip::Identity identity() const {
    enip::Identity identity = server.simulator_.identity();
    if (scheduler) identity.status = scheduler->identityStatus(identity.status);
    return identity;
  }

  // The reply to a listing request reached at local:port.
  std::optional<std::string> answerListing(const enip::Message& request,
                                           const asio::ip::address& local, int port) const {
    enip::Identity identity = this->identity();
    if (local.is_v4()) {
      identity.socketAddress = local.to_v4().to_uint();
      identity.socketPort = static_cast<std::uint16_t>(port);
    }
    return listingReply(request, identity);
  }

  // The reply to one CIP request from `peer` in `session`, reached at `local`.
  std::string route(std::string_view request, const std::vector<enip::Item>& items,
                    std::uint32_t session, const asio::ip::address& peer,
                    const asio::ip::address& local, std::vector<enip::Item>& extra,
                    IoScheduler::AfterReply& afterReply) {
    cip::RouteContext context;
    context.identity = identity();
    context.networkInterface = [&]() -> std::optional<NetworkInterface> {
      if (!local.is_v4()) return std::nullopt;
      return interfaceOf(local.to_v4().to_uint());
    };
    if (scheduler) {
      context.shape = &scheduler->shape();
      context.elapsed = scheduler->elapsed();
      context.output = scheduler->output();
      context.connectionManager = [&](const cip::Request& managed) {
        return scheduler->answer(managed, items, peer, local, session, extra, afterReply);
      };
    }
    return cip::route(request, context);
  }

  // The answer to a connected request on a class 3 connection of `session`; a repeated sequence
  // count is the originator sending again a request whose reply it missed: the same reply, the
  // request not done twice.
  std::optional<EncapsulationSession::ConnectedReply> connected(
      std::uint32_t id, std::uint16_t count, std::string_view request, std::uint32_t session,
      const asio::ip::address& peer, const asio::ip::address& local,
      IoScheduler::AfterReply& afterReply) {
    adapter::Connection* on = scheduler ? scheduler->message(id, session) : nullptr;
    if (!on) return std::nullopt;
    const std::uint32_t toOriginatorId = on->toOriginatorId;
    if (on->consumedCount == count)
      return EncapsulationSession::ConnectedReply{toOriginatorId, on->lastReply};
    std::vector<enip::Item> extra;
    std::string reply = route(request, {}, session, peer, local, extra, afterReply);
    // What the request did may have moved the connections.
    if ((on = scheduler->find(id))) {
      on->consumedCount = count;
      on->lastReply = reply;
    }
    return EncapsulationSession::ConnectedReply{toOriginatorId, std::move(reply)};
  }

  // The connections, then the sockets and timers they use.
  void stop() {
    if (thread) thread->stop();
    tcp.stop();
    listing.close();
    if (scheduler) scheduler->stop();
  }

  EnipServer& server;
  std::unique_ptr<ServerThread> thread;  // none on the caller's context
  SessionTable sessions;
  std::optional<IoScheduler> scheduler;
  ListingSocket listing;
  TcpServer tcp;
};

// One connection's encapsulation messages, as enipFraming frames them.
class EnipServer::Messages final : public Responder {
 public:
  Messages(EnipServer& server, const tcp::socket& socket)
      : Responder(timeoutsOf(server)),
        io_(*server.io_),
        session_(
            server.io_->sessions,
            [io = server.io_.get(), this](const enip::Message& request) {
              return io->answerListing(request, local_.address(), local_.port());
            },
            [io = server.io_.get(), this](std::string_view request,
                                          const std::vector<enip::Item>& items,
                                          std::uint32_t session, std::vector<enip::Item>& extra) {
              return io->route(request, items, session, peer_, local_.address(), extra,
                               afterReply_);
            },
            [io = server.io_.get(), this](std::uint32_t id, std::uint16_t count,
                                          std::string_view request, std::uint32_t session) {
              return io->connected(id, count, request, session, peer_, local_.address(),
                                   afterReply_);
            }) {
    asio::error_code ignored;
    local_ = socket.local_endpoint(ignored);
    peer_ = socket.remote_endpoint(ignored).address();
  }

  std::string answer(std::string_view bytes) override {
    const auto request = enip::decodeMessage(bytes);
    return request ? session_.answer(request.value) : std::string();
  }

  // The class 3 connections of the session end with it.
  ~Messages() override {
    if (io_.scheduler && session_.handle()) io_.scheduler->endSession(session_.handle());
  }

  bool closing() const override { return session_.ended(); }

  void sent() override {
    IoScheduler::AfterReply after;
    after.swap(afterReply_);
    for (const auto& run : after) run();
  }

 private:
  static Timeouts timeoutsOf(EnipServer& server) {
    std::lock_guard lock(server.mutex_);
    return {server.idleTimeout_, server.messageTimeout_};
  }

  Io& io_;
  tcp::endpoint local_;
  asio::ip::address peer_;
  EncapsulationSession session_;
  IoScheduler::AfterReply afterReply_;  // what is to run once the replies so far are out
};

EnipServer::Io::Io(EnipServer& server, asio::io_context& context)
    : server(server),
      listing(context, [this](const enip::Message& request, const asio::ip::address& local,
                              int port) { return answerListing(request, local, port); }),
      tcp(context, enipFraming, [&server](const tcp::socket& socket) {
        return std::make_unique<Messages>(server, socket);
      }) {}

EnipServer::EnipServer(Simulator& simulator) : simulator_(simulator) {}

EnipServer::~EnipServer() {
  stop();
  io_.reset();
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
  auto thread = std::make_unique<ServerThread>();
  if (Failure failure = listen(thread->context(), host, port, bound)) return failure;
  io_->thread = std::move(thread);
  io_->thread->start();
  return {};
}

Failure EnipServer::listen(asio::io_context& context, const std::string& host, int port,
                           int& bound) {
  // The ephemeral port the TCP side got may be another program's on UDP: then another one.
  constexpr int ephemeralTries = 20;
  for (int tries = 1;; ++tries) {
    bool taken = false;
    Failure failure = listenOnce(context, host, port, bound, taken);
    if (!failure || !taken || port != 0 || tries == ephemeralTries) return failure;
  }
}

Failure EnipServer::listenOnce(asio::io_context& context, const std::string& host, int port,
                               int& bound, bool& taken) {
  stop();
  io_.reset();
  auto io = std::make_unique<Io>(*this, context);
  {
    std::lock_guard lock(mutex_);
    io->sessions.max = maxSessions_;
  }
  io->sessions.next = std::random_device{}() | 1;
  if (shape_) {
    io->scheduler.emplace(
        context, adapter::Manager(*shape_, simulator_.identity(), maxConnections_),
        [this](const std::string& line) { log(line); },
        [this](const std::string& output) {
          simulator_.setObject(outputDataIndex, outputDataSubindex, hexBytes(output));
        });
  }
  // Ready before the first connection comes.
  io_ = std::move(io);
  Failure failure = io_->tcp.listen(host, port, bound);
  // The TCP side has listened on the same host, so there is an address.
  const asio::ip::address address = listeningAddress(host).value_or(asio::ip::address());
  const auto udpBound = [&](asio::error_code error, int udpPort) {
    if (error)
      failure = {"cannot listen on UDP " + protocol::formatAddress({host, udpPort}) + ": " +
                 error.message()};
    return !failure;
  };
  const auto listingBound = [&] {
    const asio::error_code error = io_->listing.bind(address, static_cast<unsigned short>(bound));
    taken = error == asio::error::address_in_use;
    return udpBound(error, bound);
  };
  if (failure || !listingBound() ||
      (shape_ &&
       !udpBound(io_->scheduler->bind(address, static_cast<unsigned short>(ioPort_)), ioPort_))) {
    bound = 0;
    io_.reset();
    return failure;
  }
  if (shape_) ioPort_ = io_->scheduler->port();
  io_->listing.receive();
  if (io_->scheduler) io_->scheduler->receive();
  return {};
}

void EnipServer::stop() {
  if (io_) io_->stop();
}
