#include "sim/listing_socket.h"

#include <cstring>

#include "device/discovery.h"
#include "sim/encapsulation.h"

#ifdef __linux__
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

using asio::ip::udp;

// A socket and the datagram it is receiving.
struct ListingSocket::Socket {
  explicit Socket(asio::io_context& context) : socket(context) {}
  udp::socket socket;
  udp::endpoint peer;
  char datagram[enip::maxMessageLength];
};

namespace {

#ifdef __linux__
// Where a datagram went, as IP_PKTINFO tells it.
struct Arrival {
  asio::ip::address_v4 local;  // the address of this host it reached, that of its interface
  bool broadcast = false;      // sent to a broadcast address rather than to `local`
  unsigned interface = 0;
};

// Reads one waiting datagram of `socket`, an IPv4 socket told IP_PKTINFO; its length, or -1 when
// none waits.
long readDatagram(udp::socket& socket, char* buffer, std::size_t size, udp::endpoint& peer,
                  Arrival& arrival) {
  sockaddr_in from{};
  iovec part{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
  if (n < 0) return -1;
  peer = udp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item))
    if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(item), sizeof info);
      arrival.local = asio::ip::address_v4(ntohl(info.ipi_spec_dst.s_addr));
      arrival.broadcast = info.ipi_addr.s_addr != info.ipi_spec_dst.s_addr;
      arrival.interface = static_cast<unsigned>(info.ipi_ifindex);
    }
  return static_cast<long>(n);
}
#endif

}  // namespace

ListingSocket::ListingSocket(asio::io_context& context, Answer answer)
    : context_(context),
      answer_(std::move(answer)),
      own_(std::make_unique<Socket>(context)),
      random_(std::random_device{}()) {}

ListingSocket::~ListingSocket() {
  close();
}

void ListingSocket::close() {
  open_.reset();
  asio::error_code ignored;
  for (Socket* socket : {own_.get(), broadcasts_.get()})
    if (socket) {
      socket->socket.cancel(ignored);
      socket->socket.close(ignored);
    }
}

asio::error_code ListingSocket::bind(const asio::ip::address& address, unsigned short port) {
  address_ = address;
  asio::error_code error;
  udp::socket& own = own_->socket;
  own.open(address.is_v4() ? udp::v4() : udp::v6(), error);
  if (error) return error;
#ifdef __linux__
  std::optional<discovery::Interface> lan;
  if (address.is_v4()) {
    const int on = 1;
    setsockopt(own.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    std::string ignored;
    for (const discovery::Interface& one : discovery::interfaces(ignored))
      if (one.address == address.to_v4().to_uint() && one.broadcast != 0 && !one.loopback)
        lan = one;
  }
  if (lan) {
    // Both sockets share the port; a datagram to the address goes to the one bound to it.
    own.set_option(udp::socket::reuse_address(true), error);
    interface_ = if_nametoindex(lan->name.c_str());
  }
  if (!error) own.bind(udp::endpoint(address, port), error);
  if (!lan || error) return error;
  broadcasts_ = std::make_unique<Socket>(context_);
  udp::socket& wide = broadcasts_->socket;
  wide.open(udp::v4(), error);
  if (!error) wide.set_option(udp::socket::reuse_address(true), error);
  if (!error) {
    const int on = 1;
    setsockopt(wide.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    wide.bind(udp::endpoint(asio::ip::address_v4::any(), own.local_endpoint(error).port()), error);
  }
  return error;
#else
  own.bind(udp::endpoint(address, port), error);
  return error;
#endif
}

void ListingSocket::receive() {
  receive(*own_);
  if (broadcasts_) receive(*broadcasts_);
}

void ListingSocket::receive(Socket& socket) {
#ifdef __linux__
  asio::error_code ignored;
  if (socket.socket.local_endpoint(ignored).address().is_v4()) {
    socket.socket.async_wait(
        udp::socket::wait_read, [this, &socket](const asio::error_code& error) {
          if (error == asio::error::operation_aborted) return;
          Arrival arrival;
          const long n = readDatagram(socket.socket, socket.datagram, sizeof socket.datagram,
                                      socket.peer, arrival);
          if (n >= 0) {
            if (&socket == own_.get())
              take({socket.datagram, static_cast<std::size_t>(n)}, socket.peer,
                   address_.is_unspecified() ? asio::ip::address(arrival.local) : address_,
                   arrival.broadcast);
            // The wildcard socket sees every datagram to the port that no socket bound to an
            // address takes: this adapter's are the broadcasts on its own interface.
            else if (arrival.broadcast && arrival.interface == interface_)
              take({socket.datagram, static_cast<std::size_t>(n)}, socket.peer, address_, true);
          }
          receive(socket);
        });
    return;
  }
#endif
  socket.socket.async_receive_from(
      asio::buffer(socket.datagram), socket.peer,
      [this, &socket](const asio::error_code& error, std::size_t n) {
        if (error == asio::error::operation_aborted || !socket.socket.is_open()) return;
        if (!error) take({socket.datagram, n}, socket.peer, reachedAt(socket.peer), false);
        receive(socket);
      });
}

asio::ip::address ListingSocket::reachedAt(const udp::endpoint& peer) const {
  if (!address_.is_unspecified()) return address_;
  // Where the system cannot tell a datagram's destination, the address it sends from to the
  // peer: that of the interface the request came in on, but for an asymmetric route.
  udp::socket probe(context_);
  asio::error_code error;
  probe.open(peer.protocol(), error);
  if (!error) probe.connect(peer, error);
  const udp::endpoint local = error ? udp::endpoint() : probe.local_endpoint(error);
  return error ? address_ : local.address();
}

void ListingSocket::take(std::string_view datagram, const udp::endpoint& peer,
                         const asio::ip::address& local, bool broadcast) {
  const auto request = enip::decodeMessage(datagram);
  if (!request || discarded(request.value.header)) return;
  asio::error_code ignored;
  const auto reply = answer_(request.value, local, own_->socket.local_endpoint(ignored).port());
  if (!reply) return;
  auto bytes = std::make_shared<std::string>(*reply);
  // From the socket bound to the address, so that the reply comes from the address it names.
  const auto send = [this, bytes, peer] {
    own_->socket.async_send_to(asio::buffer(*bytes), peer,
                               [bytes](const asio::error_code&, std::size_t) {});
  };
  if (!broadcast || request.value.header.command != enip::listIdentity) return send();
  if (delayed_ >= maxDelayedReplies) return;
  ++delayed_;
  const unsigned bound = enip::maxReplyDelay(request.value.header.context);
  auto timer = std::make_shared<asio::steady_timer>(
      context_,
      std::chrono::milliseconds(std::uniform_int_distribution<unsigned>(0, bound)(random_)));
  timer->async_wait(
      [this, timer, send, open = std::weak_ptr<char>(open_)](const asio::error_code& error) {
        if (open.expired()) return;
        --delayed_;
        if (!error) send();
      });
}
