#pragma once

#include <asio.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "device/enip.h"

// The UDP side of the encapsulation layer: the listings (ListIdentity, ListServices,
// ListInterfaces) on the server's port, as a real adapter answers them. A request that came as a
// broadcast is answered after a random time up to the delay it allows (enip::maxReplyDelay), so
// that the answers of many devices spread out; one sent to the adapter's own address at once.
// Each reply names the address the request reached, also for a server bound to the wildcard
// address.
class ListingSocket {
 public:
  // The reply to `request`, reached at local:port; none for a request the listings do not
  // answer.
  using Answer = std::function<std::optional<std::string>(
      const enip::Message& request, const asio::ip::address& local, int port)>;
  // Broadcasts waiting for their reply at once; more are dropped, as a device's buffers drop them.
  static constexpr std::size_t maxDelayedReplies = 64;

  ListingSocket(asio::io_context& context, Answer answer);
  ~ListingSocket();
  ListingSocket(const ListingSocket&) = delete;
  ListingSocket& operator=(const ListingSocket&) = delete;

  // Binds to address:port. On Linux a socket bound to one address is handed no broadcast, so for
  // an IPv4 address of an interface with a broadcast address a second socket, on the wildcard
  // address of the same port, takes the broadcasts that reach that interface.
  asio::error_code bind(const asio::ip::address& address, unsigned short port);
  // Serves from now on, on the context's thread.
  void receive();
  // Closes the sockets and drops the replies still waiting; on the context's thread, or once it
  // runs no more.
  void close();

 private:
  struct Socket;
  // Answers a datagram that reached `local` (as a broadcast when `broadcast`) from `peer`.
  void take(std::string_view datagram, const asio::ip::udp::endpoint& peer,
            const asio::ip::address& local, bool broadcast);
  void receive(Socket& socket);
  // The address a datagram from `peer` reached, where the system tells no more than the socket's
  // own address.
  asio::ip::address reachedAt(const asio::ip::udp::endpoint& peer) const;

  asio::io_context& context_;
  Answer answer_;
  std::unique_ptr<Socket> own_, broadcasts_;
  asio::ip::address address_;  // bound to
  unsigned interface_ = 0;     // the index of the interface of address_, for broadcasts_
  std::size_t delayed_ = 0;    // replies waiting
  std::minstd_rand random_;
  // Held by the handlers of waiting replies, which the context may run after close().
  std::shared_ptr<char> open_ = std::make_shared<char>();
};
