#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/enip.h"
#include "sim/adapter.h"
#include "sim/cip.h"

// The adapter's connections: the connection manager's services, which open and close them, and
// what runs while one is open: a class 1 connection's T->O production at the accepted interval,
// each one's watchdog, and the UDP socket of both directions of I/O. Used on the thread of its
// context alone.
class IoScheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using Log = std::function<void(const std::string& line)>;
  // Takes each new O->T data.
  using Consumed = std::function<void(const std::string& data)>;

  IoScheduler(asio::io_context& context, adapter::Manager manager, Log log, Consumed consumed);
  IoScheduler(const IoScheduler&) = delete;
  IoScheduler& operator=(const IoScheduler&) = delete;

  // Binds the I/O socket to address:port (0: an ephemeral one).
  asio::error_code bind(const asio::ip::address& address, unsigned short port);
  // The port bound.
  unsigned short port() const;
  // Takes O->T packets from now on.
  void receive();
  // Closes the socket and ends the timers; the connections produce and time out no more.
  void stop();

  // What is to run once a reply is sent.
  using AfterReply = std::vector<std::function<void()>>;

  // The connection manager's reply to a Forward Open, Large Forward Open or Forward Close from
  // `peer` in encapsulation session `session`, reached at `local`. `items` are those of the
  // request, where a socket address item may name the port of T->O; the CPF items to send after
  // the reply's go to `extra`, and the first T->O of a connection it opens to `afterReply`.
  std::string answer(const cip::Request& request, const std::vector<enip::Item>& items,
                     const asio::ip::address& peer, const asio::ip::address& local,
                     std::uint32_t session, std::vector<enip::Item>& extra, AfterReply& afterReply);
  // The class 3 connection of `session` that a connected message on `toTargetId` is for, its
  // watchdog fed; null for none.
  adapter::Connection* message(std::uint32_t toTargetId, std::uint32_t session);
  // Closes the class 3 connections of an encapsulation session whose TCP connection ended.
  void endSession(std::uint32_t session);
  adapter::Connection* find(std::uint32_t toTargetId) { return manager_.find(toTargetId); }
  // The Identity object's status word `base` with the bits of the connections now open.
  std::uint16_t identityStatus(std::uint16_t base) const { return manager_.identityStatus(base); }

  const adapter::Shape& shape() const { return manager_.shape(); }
  // The time since the adapter started, which the input data follows.
  std::chrono::microseconds elapsed() const;
  // The last O->T data; empty before the first packet.
  const std::string& output() const { return output_; }

 private:
  struct Timers {
    explicit Timers(asio::io_context& context) : production(context), watchdog(context) {}
    asio::steady_timer production, watchdog;
    asio::ip::udp::endpoint destination;
    Clock::time_point start;
    std::uint64_t produced = 0;
  };

  std::string forwardOpen(const cip::Request& request, const std::vector<enip::Item>& items,
                          const asio::ip::address& peer, const asio::ip::address& local,
                          std::uint32_t session, std::vector<enip::Item>& extra,
                          AfterReply& afterReply);
  std::string forwardClose(const cip::Request& request, const asio::ip::address& peer);
  // The reply that refuses `peer`'s Forward Open or Close of `triad` with extended status
  // `additional[0]`, logged with `reason`.
  std::string refuse(std::uint8_t service, const asio::ip::address& peer,
                     const std::vector<std::uint16_t>& additional, const cip::Triad& triad,
                     const std::string& reason);
  void start(std::uint32_t id);
  void produce(std::uint32_t id);
  void watch(std::uint32_t id);

  asio::io_context& context_;
  adapter::Manager manager_;
  Log log_;
  Consumed consumed_;
  asio::ip::udp::socket socket_;
  std::map<std::uint32_t, std::unique_ptr<Timers>> timers_;  // by O->T connection ID
  std::string output_;
  const Clock::time_point start_ = Clock::now();
  // The I/O datagrams taken; a class 1 packet of the largest Forward Open size fits.
  char datagram_[600];
  asio::ip::udp::endpoint peer_;
};
