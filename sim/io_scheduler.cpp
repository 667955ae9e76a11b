#include "sim/io_scheduler.h"

#include <cstdio>
#include <optional>

#include "common/number.h"
#include "sim/network_interface.h"

using asio::ip::udp;

namespace {

std::optional<udp::endpoint> parseSocketAddress(std::string_view data) {
  enip::Reader in(data);
  const enip::SocketAddress given = enip::readSocketAddress(in);
  if (!in.ok() || in.left() != 0 || given.family != enip::afInet) return std::nullopt;
  return udp::endpoint(asio::ip::address_v4(given.address), given.port);
}

std::string socketAddress(const asio::ip::address_v4& address, unsigned short port) {
  std::string out;
  enip::putSocketAddress(out, {enip::afInet, port, address.to_uint()});
  return out;
}

// The multicast group of T->O for the adapter's address: by the network mask of its interface;
// where none is found, by the mask of the usual plant network, a /24.
asio::ip::address_v4 multicastGroup(const asio::ip::address_v4& local) {
  const auto found = interfaceOf(local.to_uint());
  return asio::ip::address_v4(
      adapter::multicastGroup(local.to_uint(), found ? found->mask : 0xFFFF'FF00));
}

// What a connection carried, for the log: "232 packets produced, 199 consumed in 2.31 s".
std::string counts(const adapter::Connection& c) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f",
                std::chrono::duration<double>(IoScheduler::Clock::now() - c.opened).count());
  return std::to_string(c.produced) + " packets produced, " + std::to_string(c.consumed) +
         " consumed in " + seconds + " s";
}

}  // namespace

IoScheduler::IoScheduler(asio::io_context& context, adapter::Manager manager, Log log,
                         Consumed consumed)
    : context_(context),
      manager_(std::move(manager)),
      log_(std::move(log)),
      consumed_(std::move(consumed)),
      socket_(context) {}

asio::error_code IoScheduler::bind(const asio::ip::address& address, unsigned short port) {
  asio::error_code error;
  socket_.open(address.is_v4() ? udp::v4() : udp::v6(), error);
  if (!error) socket_.bind(udp::endpoint(address, port), error);
  return error;
}

unsigned short IoScheduler::port() const {
  asio::error_code ignored;
  return socket_.local_endpoint(ignored).port();
}

std::chrono::microseconds IoScheduler::elapsed() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
}

std::string IoScheduler::answer(const cip::Request& request, const std::vector<enip::Item>& items,
                                const asio::ip::address& peer, const asio::ip::address& local,
                                std::uint32_t session, std::vector<enip::Item>& extra,
                                AfterReply& afterReply) {
  if (request.service == cip::forwardClose) return forwardClose(request, peer);
  return forwardOpen(request, items, peer, local, session, extra, afterReply);
}

adapter::Connection* IoScheduler::message(std::uint32_t toTargetId, std::uint32_t session) {
  adapter::Connection* c = manager_.message(toTargetId, session, Clock::now());
  // The first message ends the grace, as a first O->T packet does.
  if (c && c->consumed == 1) watch(toTargetId);
  return c;
}

void IoScheduler::endSession(std::uint32_t session) {
  for (const adapter::Connection& ended : manager_.endSession(session)) {
    timers_.erase(ended.toTargetId);
    log_("closed " + ended.originator + " with its session: " + counts(ended));
  }
}

std::string IoScheduler::forwardOpen(const cip::Request& request,
                                     const std::vector<enip::Item>& items,
                                     const asio::ip::address& peer, const asio::ip::address& local,
                                     std::uint32_t session, std::vector<enip::Item>& extra,
                                     AfterReply& afterReply) {
  const std::uint8_t service = request.service;
  const auto open = cip::parseForwardOpen(request.data, service == cip::largeForwardOpen);
  if (!open) return cip::reply(service, cip::notEnoughData);
  const Clock::time_point now = Clock::now();
  const adapter::Outcome outcome = manager_.open(*open, peer.to_string(), session, now);
  if (!outcome.connection) {
    std::vector<std::uint16_t> additional{outcome.extended};
    additional.insert(additional.end(), outcome.additional.begin(), outcome.additional.end());
    return refuse(service, peer, additional, open->triad, outcome.reason);
  }
  const adapter::Connection c = *outcome.connection;
  auto made = std::make_unique<Timers>(context_);
  const auto reply = [&] {
    return cip::reply(service, cip::success, {},
                      cip::forwardOpenReply(*open, c.toTargetId, c.toOriginatorId, c.toTargetApi,
                                            c.toOriginatorApi));
  };
  const auto timeout =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(c.timeout).count());
  if (c.transportClass != 1) {
    made->destination = udp::endpoint(peer, 0);
    log_("open " + peer.to_string() + ": class 3 to the message router, O->T " +
         hex(c.toTargetId, 8) + ", T->O " + hex(c.toOriginatorId, 8) + ", timeout " + timeout +
         " ms");
    timers_[c.toTargetId] = std::move(made);
    watch(c.toTargetId);
    return reply();
  }
  // T->O goes to the originator, at the port its socket address item names, else 2222: the
  // item's address is not taken, so that no host aims a stream at a third one. A multicast T->O
  // goes to the group named in the reply.
  udp::endpoint& destination = made->destination;
  destination = udp::endpoint(peer, enip::defaultIoPort);
  for (const enip::Item& item : items)
    if (item.type == enip::toOriginatorSocketItem)
      if (const auto given = parseSocketAddress(item.data)) destination.port(given->port());
  if (c.multicast && local.is_v4()) {
    destination = udp::endpoint(multicastGroup(local.to_v4()), enip::defaultIoPort);
    extra.push_back({enip::toOriginatorSocketItem,
                     socketAddress(destination.address().to_v4(), enip::defaultIoPort)});
  }
  // With another I/O port than 2222 the reply names it, so that a scanner sends O->T there.
  if (port() != enip::defaultIoPort && local.is_v4())
    extra.push_back({enip::toTargetSocketItem, socketAddress(local.to_v4(), port())});
  log_("open " + peer.to_string() + ": O->T " + hex(c.toTargetId, 8) + " " +
       std::to_string(open->toTarget.size) + " bytes, T->O " + hex(c.toOriginatorId, 8) + " " +
       std::to_string(open->toOriginator.size) + " bytes to " + destination.address().to_string() +
       ":" + std::to_string(destination.port()) + ", RPI " + std::to_string(c.toTargetApi) + "/" +
       std::to_string(c.toOriginatorApi) + " us, timeout " + timeout + " ms");
  timers_[c.toTargetId] = std::move(made);
  watch(c.toTargetId);
  // A scanner opens its I/O port once the reply names the connection: a T->O before it would
  // meet a closed port.
  afterReply.push_back([this, id = c.toTargetId] { start(id); });
  return reply();
}

std::string IoScheduler::refuse(std::uint8_t service, const asio::ip::address& peer,
                                const std::vector<std::uint16_t>& additional,
                                const cip::Triad& triad, const std::string& reason) {
  log_("refused " + peer.to_string() + ": status 0x01, extended " + hex(additional.front(), 4) +
       ": " + reason);
  return cip::reply(service, cip::connectionFailure, additional, cip::refusalReply(triad));
}

void IoScheduler::start(std::uint32_t id) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  found->second->start = Clock::now();
  produce(id);
}

std::string IoScheduler::forwardClose(const cip::Request& request, const asio::ip::address& peer) {
  const auto close = cip::parseForwardClose(request.data);
  if (!close) return cip::reply(request.service, cip::notEnoughData);
  const adapter::Closing closing = manager_.close(close->triad, peer.to_string());
  if (!closing.closed) {
    return refuse(request.service, peer, {closing.extended}, close->triad, closing.reason);
  }
  timers_.erase(closing.closed->toTargetId);
  log_("closed " + peer.to_string() + " by Forward Close: " + counts(*closing.closed));
  return cip::reply(request.service, cip::success, {}, cip::forwardCloseReply(close->triad));
}

void IoScheduler::produce(std::uint32_t id) {
  const auto found = timers_.find(id);
  adapter::Connection* c = manager_.find(id);
  if (found == timers_.end() || !c) return;
  Timers& t = *found->second;
  const Clock::time_point now = Clock::now();
  auto packet = std::make_shared<std::string>(
      manager_.produce(*c, adapter::inputData(manager_.shape(), elapsed(), output_)));
  socket_.async_send_to(asio::buffer(*packet), t.destination,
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

void IoScheduler::watch(std::uint32_t id) {
  const auto found = timers_.find(id);
  const adapter::Connection* c = manager_.find(id);
  if (found == timers_.end() || !c) return;
  const Clock::duration wait =
      c->heard ? c->timeout : std::max<Clock::duration>(c->timeout, adapter::firstPacketGrace);
  found->second->watchdog.expires_at(c->lastHeard + wait + std::chrono::microseconds(1));
  found->second->watchdog.async_wait([this, id](const asio::error_code& error) {
    if (error) return;
    for (const adapter::Connection& expired : manager_.expire(Clock::now())) {
      log_("timed out " + timers_[expired.toTargetId]->destination.address().to_string() +
           (expired.transportClass == 1 ? ": no O->T within " : ": no message within ") +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              expired.heard ? expired.timeout : adapter::firstPacketGrace)
                              .count()) +
           " ms; " + counts(expired));
      timers_.erase(expired.toTargetId);
    }
    watch(id);
  });
}

void IoScheduler::receive() {
  socket_.async_receive_from(
      asio::buffer(datagram_), peer_, [this](const asio::error_code& error, std::size_t n) {
        if (error == asio::error::operation_aborted || !socket_.is_open()) return;
        if (!error) {
          adapter::Connection* on = nullptr;
          if (auto data = manager_.consume(std::string_view(datagram_, n),
                                           peer_.address().to_string(), Clock::now(), on)) {
            output_ = std::move(*data);
            consumed_(output_);
          }
          // The first packet ends the grace: the watchdog waits the timeout alone from now on.
          if (on && on->consumed == 1) watch(on->toTargetId);
        }
        receive();
      });
}

void IoScheduler::stop() {
  asio::error_code ignored;
  socket_.close(ignored);
  timers_.clear();
}
