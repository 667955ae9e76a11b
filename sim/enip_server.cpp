#include "sim/enip_server.h"

#include <asio.hpp>
#include <cstdio>
#include <map>
#include <random>

#include "common/number.h"
#include "device/enip.h"
#include "device/protocol.h"
#include "sim/cip.h"
#include "sim/tcp_server.h"

using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

// ListServices: the communications service, which carries CIP over TCP and class 0/1 over UDP.
constexpr std::uint16_t cipOverTcp = 1 << 5, classZeroOneOverUdp = 1 << 8;
constexpr std::size_t registerSessionLength = 4;
// The I/O datagrams taken; a class 1 packet of the largest Forward Open size fits.
constexpr std::size_t maxIoPacket = 600;

std::string hexBytes(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) out += hex(static_cast<unsigned char>(byte), 2).substr(2);
  return out;
}

// A socket address item's data: sin_family, sin_port and sin_addr big-endian, 8 zero bytes.
std::string socketAddress(const asio::ip::address_v4& address, unsigned short port) {
  std::string out;
  enip::putBig(out, 2, 2);  // AF_INET
  enip::putBig(out, port, 2);
  enip::putBig(out, address.to_uint(), 4);
  return out + std::string(8, '\0');
}

std::optional<udp::endpoint> parseSocketAddress(std::string_view data) {
  enip::Reader in(data);
  const std::uint32_t family = in.big(2);
  const auto port = static_cast<unsigned short>(in.big(2));
  const asio::ip::address_v4 address(in.big(4));
  if (data.size() != 16 || family != 2) return std::nullopt;
  return udp::endpoint(address, port);
}

// The multicast group of T->O as CIP derives it from the device's address: 239.192.1.0 and up,
// 32 groups for each of 1024 host numbers.
asio::ip::address_v4 multicastGroup(const asio::ip::address_v4& local) {
  const std::uint32_t host = local.to_uint() & 0x00FFFFFF;
  return asio::ip::address_v4(0xEFC00100 + ((host - 1) & 0x3FF) * 32);
}

std::string identityAttribute(const enip::Identity& identity, std::uint32_t attribute) {
  std::string out;
  switch (attribute) {
    case 1:
      enip::putLittle(out, identity.vendorId, 2);
      break;
    case 2:
      enip::putLittle(out, identity.deviceType, 2);
      break;
    case 3:
      enip::putLittle(out, identity.productCode, 2);
      break;
    case 4:
      enip::putLittle(out, identity.majorRevision, 1);
      enip::putLittle(out, identity.minorRevision, 1);
      break;
    case 5:
      enip::putLittle(out, identity.status, 2);
      break;
    case 6:
      enip::putLittle(out, identity.serialNumber, 4);
      break;
    case 7: {
      const std::string name = identity.productName.substr(0, enip::maxProductNameLength);
      enip::putLittle(out, name.size(), 1);
      out += name;
      break;
    }
  }
  return out;
}

constexpr std::uint32_t identityAttributes = 7;

std::string refuse(enip::Header header, enip::Status status, std::string_view data = {}) {
  header.status = status;
  return enip::encodeMessage(header, data);
}

}  // namespace

// What the server holds while it listens: the session count, the UDP sockets and the adapter's
// connections with their timers. All of it is used on the server's thread alone.
struct EnipServer::Io {
  struct Timers {
    Timers(asio::io_context& context) : production(context), watchdog(context) {}
    asio::steady_timer production, watchdog;
    udp::endpoint destination;
    Clock::time_point start;
    std::uint64_t produced = 0;
  };

  Io(EnipServer& server, asio::io_context& context)
      : server(server), context(context), listing(context), io(context) {}

  // The reply to a request that needs no session, over TCP or UDP; none for another command.
  std::optional<std::string> answerListing(const enip::Message& request,
                                           const asio::ip::address& local, int port);
  // The reply to one unconnected CIP request, and the CPF items to send after it. `items` are
  // those of the request.
  std::string route(std::string_view request, const std::vector<enip::Item>& items,
                    const asio::ip::address& peer, const asio::ip::address& local,
                    std::vector<enip::Item>& extra);
  std::string forwardOpen(const cip::Request& request, const std::vector<enip::Item>& items,
                          const asio::ip::address& peer, const asio::ip::address& local,
                          std::vector<enip::Item>& extra);
  std::string forwardClose(const cip::Request& request, const asio::ip::address& peer);
  void produce(std::uint32_t id);
  void watch(std::uint32_t id);
  void receiveListing();
  void receiveIo();
  // What a connection carried, for the log: "232 packets produced, 199 consumed in 2.31 s".
  static std::string counts(const adapter::Connection& c) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(Clock::now() - c.opened).count());
    return std::to_string(c.produced) + " packets produced, " + std::to_string(c.consumed) +
           " consumed in " + seconds + " s";
  }

  EnipServer& server;
  asio::io_context& context;
  std::shared_ptr<std::size_t> sessions = std::make_shared<std::size_t>(0);
  std::uint32_t nextSession = std::random_device{}() | 1;
  std::optional<adapter::Manager> manager;
  udp::socket listing, io;
  std::map<std::uint32_t, std::unique_ptr<Timers>> timers;  // by O->T connection ID
  std::string output;                                       // the last O->T data
  const Clock::time_point start = Clock::now();
  char datagram[enip::maxMessageLength];
  udp::endpoint listingPeer;
  char ioDatagram[maxIoPacket];
  udp::endpoint ioPeer;
};

std::optional<std::string> EnipServer::Io::answerListing(const enip::Message& request,
                                                         const asio::ip::address& local, int port) {
  switch (request.header.command) {
    case enip::listIdentity: {
      enip::Identity identity = server.simulator_.identity();
      // The address the client reached this side at, as a device fills in its own.
      if (local.is_v4()) {
        identity.socketAddress = local.to_v4().to_uint();
        identity.socketPort = static_cast<std::uint16_t>(port);
      }
      return enip::listIdentityReply(request.header, identity);
    }
    case enip::listServices: {
      std::string service;
      enip::putLittle(service, enip::protocolVersion, 2);
      enip::putLittle(service, cipOverTcp | classZeroOneOverUdp, 2);
      service += std::string("Communications\0\0", 16);
      return enip::encodeMessage(request.header,
                                 enip::encodeItems({{enip::servicesItem, service}}));
    }
    case enip::listInterfaces:
      return enip::encodeMessage(request.header, enip::encodeItems({}));
    default:
      return std::nullopt;
  }
}

std::string EnipServer::Io::route(std::string_view bytes, const std::vector<enip::Item>& items,
                                  const asio::ip::address& peer, const asio::ip::address& local,
                                  std::vector<enip::Item>& extra) {
  const auto request = cip::parseRequest(bytes);
  if (!request) return cip::reply(bytes.empty() ? 0 : bytes[0] & 0x7F, cip::notEnoughData);
  const std::uint8_t service = request->service;
  const auto path = cip::parsePath(request->path);
  if (!path || !path->classId) return cip::reply(service, cip::pathSegmentError);
  const auto instance = path->instance.value_or(0);
  const auto attribute = path->attribute;
  switch (*path->classId) {
    case cip::identityClass: {
      if (instance != 1) return cip::reply(service, cip::pathDestinationUnknown);
      const enip::Identity identity = server.simulator_.identity();
      if (service == cip::getAttributesAll) {
        std::string all;
        for (std::uint32_t n = 1; n <= identityAttributes; ++n)
          all += identityAttribute(identity, n);
        return cip::reply(service, cip::success, {}, all);
      }
      if (service != cip::getAttributeSingle) return cip::reply(service, cip::serviceNotSupported);
      if (!attribute || *attribute < 1 || *attribute > identityAttributes)
        return cip::reply(service, cip::attributeNotSupported);
      return cip::reply(service, cip::success, {}, identityAttribute(identity, *attribute));
    }
    case cip::assemblyClass: {
      if (!manager) return cip::reply(service, cip::pathDestinationUnknown);
      const adapter::Shape& shape = manager->shape();
      std::string data;
      if (instance == shape.toOriginator.instance)
        data = adapter::inputData(
            shape, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start),
            output);
      else if (instance == shape.toTarget.instance)
        data = output.empty() ? std::string(shape.toTarget.dataBytes, '\0') : output;
      else if (instance != shape.configInstance)
        return cip::reply(service, cip::pathDestinationUnknown);
      if (service != cip::getAttributeSingle) return cip::reply(service, cip::serviceNotSupported);
      if (attribute != 3u) return cip::reply(service, cip::attributeNotSupported);
      return cip::reply(service, cip::success, {}, data);
    }
    case cip::connectionManagerClass:
      if (instance != 1 || !manager) return cip::reply(service, cip::pathDestinationUnknown);
      if (service == cip::forwardOpen || service == cip::largeForwardOpen)
        return forwardOpen(*request, items, peer, local, extra);
      if (service == cip::forwardClose) return forwardClose(*request, peer);
      return cip::reply(service, cip::serviceNotSupported);
    default:
      return cip::reply(service, cip::pathDestinationUnknown);
  }
}

std::string EnipServer::Io::forwardOpen(const cip::Request& request,
                                        const std::vector<enip::Item>& items,
                                        const asio::ip::address& peer,
                                        const asio::ip::address& local,
                                        std::vector<enip::Item>& extra) {
  const std::uint8_t service = request.service;
  const auto open = cip::parseForwardOpen(request.data, service == cip::largeForwardOpen);
  if (!open) return cip::reply(service, cip::notEnoughData);
  const Clock::time_point now = Clock::now();
  const adapter::Outcome outcome = manager->open(*open, now);
  if (!outcome.connection) {
    std::vector<std::uint16_t> additional{outcome.extended};
    additional.insert(additional.end(), outcome.additional.begin(), outcome.additional.end());
    server.log("refused " + peer.to_string() + ": status 0x01, extended " +
               hex(outcome.extended, 4) + ": " + outcome.reason);
    return cip::reply(service, cip::connectionFailure, additional, cip::refusalReply(open->triad));
  }
  const adapter::Connection c = *outcome.connection;
  auto made = std::make_unique<Timers>(context);
  // T->O goes where the scanner's socket address item says, else to its address at port 2222;
  // a multicast T->O to the group named in the reply.
  udp::endpoint& destination = made->destination;
  destination = udp::endpoint(peer, static_cast<unsigned short>(defaultIoPort));
  for (const enip::Item& item : items)
    if (item.type == enip::toOriginatorSocketItem)
      if (const auto given = parseSocketAddress(item.data)) {
        destination.port(given->port());
        if (!given->address().is_unspecified()) destination.address(given->address());
      }
  if (c.multicast && local.is_v4()) {
    destination = udp::endpoint(multicastGroup(local.to_v4()), defaultIoPort);
    extra.push_back({enip::toOriginatorSocketItem,
                     socketAddress(destination.address().to_v4(), defaultIoPort)});
  }
  // With another I/O port than 2222 the reply names it, so that a scanner sends O->T there.
  if (server.ioPort_ != defaultIoPort && local.is_v4())
    extra.push_back({enip::toTargetSocketItem,
                     socketAddress(local.to_v4(), static_cast<unsigned short>(server.ioPort_))});
  made->start = now;
  server.log(
      "open " + peer.to_string() + ": O->T " + hex(c.toTargetId, 8) + " " +
      std::to_string(open->toTarget.size) + " bytes, T->O " + hex(c.toOriginatorId, 8) + " " +
      std::to_string(open->toOriginator.size) + " bytes to " + destination.address().to_string() +
      ":" + std::to_string(destination.port()) + ", RPI " + std::to_string(c.toTargetApi) + "/" +
      std::to_string(c.toOriginatorApi) + " us, timeout " +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(c.timeout).count()) +
      " ms");
  timers[c.toTargetId] = std::move(made);
  produce(c.toTargetId);
  watch(c.toTargetId);
  return cip::reply(service, cip::success, {},
                    cip::forwardOpenReply(*open, c.toTargetId, c.toOriginatorId, c.toTargetApi,
                                          c.toOriginatorApi));
}

std::string EnipServer::Io::forwardClose(const cip::Request& request,
                                         const asio::ip::address& peer) {
  const auto close = cip::parseForwardClose(request.data);
  if (!close) return cip::reply(request.service, cip::notEnoughData);
  const auto closed = manager->close(close->triad);
  if (!closed) {
    server.log("refused " + peer.to_string() + ": status 0x01, extended " +
               hex(cip::connectionNotFound, 4) + ": Forward Close of no open connection");
    return cip::reply(request.service, cip::connectionFailure, {cip::connectionNotFound},
                      cip::refusalReply(close->triad));
  }
  timers.erase(closed->toTargetId);
  server.log("closed " + peer.to_string() + " by Forward Close: " + counts(*closed));
  return cip::reply(request.service, cip::success, {}, cip::forwardCloseReply(close->triad));
}

void EnipServer::Io::produce(std::uint32_t id) {
  const auto found = timers.find(id);
  adapter::Connection* c = manager->find(id);
  if (found == timers.end() || !c) return;
  Timers& t = *found->second;
  const Clock::time_point now = Clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start);
  auto packet = std::make_shared<std::string>(
      manager->produce(*c, adapter::inputData(manager->shape(), elapsed, output)));
  io.async_send_to(asio::buffer(*packet), t.destination,
                   [packet](const asio::error_code&, std::size_t) {});
  // The next one at its time from the start; after a wake-up later than a whole interval, the
  // missed ones are skipped rather than sent in a burst.
  Clock::time_point next = adapter::productionTime(t.start, c->toOriginatorApi, ++t.produced);
  if (next <= now) {
    t.produced = static_cast<std::uint64_t>((now - t.start) /
                                            std::chrono::microseconds(c->toOriginatorApi)) +
                 1;
    next = adapter::productionTime(t.start, c->toOriginatorApi, t.produced);
  }
  t.production.expires_at(next);
  t.production.async_wait([this, id](const asio::error_code& error) {
    if (!error) produce(id);
  });
}

void EnipServer::Io::watch(std::uint32_t id) {
  const auto found = timers.find(id);
  const adapter::Connection* c = manager->find(id);
  if (found == timers.end() || !c) return;
  const Clock::duration wait =
      c->heard ? c->timeout : std::max<Clock::duration>(c->timeout, adapter::firstPacketGrace);
  found->second->watchdog.expires_at(c->lastHeard + wait + std::chrono::microseconds(1));
  found->second->watchdog.async_wait([this, id](const asio::error_code& error) {
    if (error) return;
    for (const adapter::Connection& expired : manager->expire(Clock::now())) {
      server.log("timed out " + timers[expired.toTargetId]->destination.address().to_string() +
                 ": no O->T within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    expired.heard ? expired.timeout : adapter::firstPacketGrace)
                                    .count()) +
                 " ms; " + counts(expired));
      timers.erase(expired.toTargetId);
    }
    watch(id);
  });
}

void EnipServer::Io::receiveListing() {
  listing.async_receive_from(
      asio::buffer(datagram), listingPeer, [this](const asio::error_code& error, std::size_t n) {
        if (error == asio::error::operation_aborted) return;
        if (!error) {
          const auto request = enip::decodeMessage(std::string_view(datagram, n));
          asio::error_code ignored;
          const udp::endpoint local = listing.local_endpoint(ignored);
          if (request)
            if (const auto reply = answerListing(request.value, local.address(), local.port())) {
              auto bytes = std::make_shared<std::string>(*reply);
              listing.async_send_to(asio::buffer(*bytes), listingPeer,
                                    [bytes](const asio::error_code&, std::size_t) {});
            }
        }
        receiveListing();
      });
}

void EnipServer::Io::receiveIo() {
  io.async_receive_from(
      asio::buffer(ioDatagram), ioPeer, [this](const asio::error_code& error, std::size_t n) {
        if (error == asio::error::operation_aborted) return;
        if (!error) {
          adapter::Connection* on = nullptr;
          if (auto data = manager->consume(std::string_view(ioDatagram, n), Clock::now(), on)) {
            output = std::move(*data);
            server.simulator_.setObject(outputDataIndex, outputDataSubindex, hexBytes(output));
          }
          // The first packet ends the grace: the watchdog waits the timeout alone from now on.
          if (on && on->consumed == 1) watch(on->toTargetId);
        }
        receiveIo();
      });
}

// One client connection and all that it holds between messages. Messages are answered in the
// order they came, each once it is whole.
class EnipServer::Connection final : public TcpConnection {
 public:
  Connection(EnipServer& server, tcp::socket socket)
      : TcpConnection(std::move(socket), timeoutsOf(server)),
        server_(server),
        io_(*server.io_),
        sessions_(server.io_->sessions) {
    asio::error_code ignored;
    const tcp::endpoint local = socket_.local_endpoint(ignored);
    local_ = local.address();
    localPort_ = local.port();
    peer_ = socket_.remote_endpoint(ignored).address();
  }

  ~Connection() {
    if (session_) --*sessions_;
  }

 private:
  static Timeouts timeoutsOf(EnipServer& server) {
    std::lock_guard lock(server.mutex_);
    return {server.idleTimeout_, server.messageTimeout_};
  }

  // The reply to one whole request, by its command; empty for none.
  std::string answer(const enip::Message& request) {
    const enip::Header& header = request.header;
    if (const auto listed = io_.answerListing(request, local_, localPort_)) return *listed;
    switch (header.command) {
      case enip::nop:
        return {};
      case enip::registerSession:
        return registerSession(request);
      case enip::unregisterSession:
        if (!session_ || header.session != session_)
          return refuse(header, enip::invalidSessionHandle);
        closing_ = true;
        return {};
      case enip::sendRRData:
      case enip::sendUnitData:
        if (!session_ || header.session != session_)
          return refuse(header, enip::invalidSessionHandle);
        return header.command == enip::sendRRData ? sendRRData(request) : sendUnitData(request);
      default:
        return refuse(header, enip::invalidCommand);
    }
  }

  std::string registerSession(const enip::Message& request) {
    enip::Header header = request.header;
    if (request.data.size() != registerSessionLength) return refuse(header, enip::invalidLength);
    enip::Reader in(request.data);
    const std::uint16_t version = in.little(2);
    const std::uint16_t options = in.little(2);
    std::string supported;
    enip::putLittle(supported, enip::protocolVersion, 2);
    enip::putLittle(supported, 0, 2);
    if (version != enip::protocolVersion)
      return refuse(header, enip::unsupportedProtocol, supported);
    if (session_ || options != 0) return refuse(header, enip::incorrectData, supported);
    std::size_t maxSessions;
    {
      std::lock_guard lock(server_.mutex_);
      maxSessions = server_.maxSessions_;
    }
    if (*sessions_ >= maxSessions) return refuse(header, enip::insufficientMemory, supported);
    ++*sessions_;
    session_ = io_.nextSession++;
    if (io_.nextSession == 0) io_.nextSession = 1;
    header.session = session_;
    return enip::encodeMessage(header, supported);
  }

  // Connected explicit messages: this adapter opens no class 3 connection, so a well formed one
  // names none and, as SendUnitData has no reply, is dropped; a malformed one is refused.
  std::string sendUnitData(const enip::Message& request) {
    enip::Reader in(request.data);
    in.little(4);  // interface handle
    in.little(2);  // timeout
    const auto items = enip::decodeItems(in.rest());
    if (!in.ok() || !items || items.value.size() != 2 ||
        items.value[0].type != enip::connectedAddressItem || items.value[0].data.size() != 4 ||
        items.value[1].type != enip::connectedDataItem)
      return refuse(request.header, enip::incorrectData);
    return {};
  }

  std::string sendRRData(const enip::Message& request) {
    enip::Reader in(request.data);
    in.little(4);  // interface handle: CIP
    in.little(2);  // timeout
    if (!in.ok()) return refuse(request.header, enip::invalidLength);
    const auto items = enip::decodeItems(in.rest());
    if (!items || items.value.size() < 2 || items.value[0].type != enip::nullAddressItem ||
        !items.value[0].data.empty() || items.value[1].type != enip::unconnectedDataItem)
      return refuse(request.header, enip::incorrectData);
    std::vector<enip::Item> reply{{enip::nullAddressItem, {}}, {enip::unconnectedDataItem, {}}};
    reply[1].data = io_.route(items.value[1].data, items.value, peer_, local_, reply);
    std::string data(6, '\0');  // interface handle and timeout, 0
    return enip::encodeMessage(request.header, data + enip::encodeItems(reply));
  }

  // The whole requests are messages, as enip::messageLength frames them.
  void serveNext() override {
    if (writing_) return;
    while (!closing_) {
      const std::size_t length = enip::messageLength(pending_);
      if (length > enip::maxMessageLength) return close();
      if (length == 0 || pending_.size() < length) break;
      requestWhole();
      const auto request = enip::decodeMessage(std::string_view(pending_).substr(0, length));
      if (request) reply_ += answer(request.value);
      pending_.erase(0, length);
    }
    if (!reply_.empty()) return write();
    if (closing_) return close();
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

  EnipServer& server_;
  Io& io_;
  std::shared_ptr<std::size_t> sessions_;
  asio::ip::address local_, peer_;
  int localPort_ = 0;
  std::uint32_t session_ = 0;  // registered on this connection; 0 for none
  bool reading_ = false;
  bool writing_ = false;
  bool closing_ = false;  // the session ended: close once the replies are out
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
  if (shape_) {
    const enip::Identity identity = simulator_.identity();
    io_->manager.emplace(
        *shape_,
        adapter::Identity{identity.vendorId, identity.deviceType, identity.productCode,
                          identity.majorRevision, identity.minorRevision},
        maxConnections_);
  }
  Failure failure = tcp->listen(host, port, bound);
  tcp_ = std::move(tcp);
  const auto bind = [&](udp::socket& socket, int udpPort) {
    // The TCP side has listened on the same host, so there is an address.
    const asio::ip::address address = listeningAddress(host).value_or(asio::ip::address());
    asio::error_code error;
    socket.open(address.is_v4() ? udp::v4() : udp::v6(), error);
    if (!error) socket.bind(udp::endpoint(address, static_cast<unsigned short>(udpPort)), error);
    if (error)
      failure = {"cannot listen on UDP " + protocol::formatAddress({host, udpPort}) + ": " +
                 error.message()};
    return !failure;
  };
  if (failure || !bind(io_->listing, bound) || (shape_ && !bind(io_->io, ioPort_))) {
    stop();
    return failure;
  }
  asio::error_code ignored;
  if (shape_) ioPort_ = io_->io.local_endpoint(ignored).port();
  asio::post(tcp_->context(), [io = io_.get()] {
    io->receiveListing();
    if (io->manager) io->receiveIo();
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
