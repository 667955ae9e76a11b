#include "device/discovery.h"

#include <algorithm>
#include <asio.hpp>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "device/protocol.h"
#include "device/transport.h"

#ifdef _WIN32
#include <iphlpapi.h>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace discovery {

namespace {

using asio::ip::tcp;
using asio::ip::udp;

#ifndef _WIN32
std::uint32_t hostOrder(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}
#endif

// One socket of a search and the datagram it is receiving.
struct Listener {
  explicit Listener(asio::io_context& io) : socket(io) {}
  udp::socket socket;
  udp::endpoint peer;
  char datagram[enip::maxMessageLength + 1];  // one more, to tell a longer one
};

}  // namespace

std::vector<Interface> interfaces(std::string& error) {
  std::vector<Interface> found;
#ifdef _WIN32
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) {
    error = "the system lists no network interfaces (error " + std::to_string(result) + ")";
    return found;
  }
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    char name[256] = {};
    WideCharToMultiByte(CP_UTF8, 0, adapter->FriendlyName, -1, name, sizeof name - 1, nullptr,
                        nullptr);
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
      if (in->sin_family != AF_INET) continue;
      Interface one;
      one.name = name;
      one.address = ntohl(in->sin_addr.s_addr);
      one.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      const unsigned prefix = unicast->OnLinkPrefixLength;
      if (!one.loopback && prefix > 0 && prefix < 31)
        one.broadcast = one.address | (0xFFFFFFFFu >> prefix);
      found.push_back(one);
    }
  }
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    error = std::string("the system lists no network interfaces (") + std::strerror(errno) + ")";
    return found;
  }
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
      continue;
    Interface one;
    one.name = entry->ifa_name;
    one.address = hostOrder(entry->ifa_addr);
    one.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr)
      one.broadcast = hostOrder(entry->ifa_broadaddr);
    found.push_back(one);
  }
  freeifaddrs(list);
#endif
  return found;
}

std::vector<Target> targets(const std::vector<Interface>& all,
                            const std::optional<std::string>& only,
                            std::optional<std::uint32_t> address, std::string& error) {
  std::vector<Target> chosen;
  std::vector<Interface> named;
  for (const Interface& one : all)
    if (!only || one.name == *only) named.push_back(one);
  if (only && named.empty()) {
    error = "no IPv4 interface named \"" + *only + "\" is up";
    return chosen;
  }
  if (address) {
    chosen.push_back({addressText(*address), only ? named.front().address : 0, *address});
    if (only) chosen.back().via += " from " + *only;
    return chosen;
  }
  for (const Interface& one : named) {
    if (one.broadcast != 0 && !one.loopback)
      chosen.push_back(
          {one.name + " (" + addressText(one.broadcast) + ")", one.address, one.broadcast});
    else if (only && one.loopback)
      chosen.push_back(
          {one.name + " (" + addressText(one.address) + ")", one.address, one.address});
  }
  if (chosen.empty())
    error = only ? "interface \"" + *only + "\" has no broadcast address; name a device's address"
                 : "no interface is up with an IPv4 broadcast address";
  return chosen;
}

std::string addressText(std::uint32_t address) {
  return asio::ip::address_v4(address).to_string();
}

std::optional<std::uint32_t> parseAddress(const std::string& text) {
  if (!protocol::isDottedIpv4(text)) return std::nullopt;
  return asio::ip::make_address_v4(text).to_uint();  // which a dotted address never fails
}

Result search(const std::vector<Target>& targets, int port, Deadlines deadlines) {
  Result result;
  asio::io_context io;
  std::array<std::uint8_t, 8> context{};
  {
    std::random_device random;
    for (std::size_t n = 2; n < context.size(); ++n)
      context[n] = static_cast<std::uint8_t>(random());
  }
  enip::setMaxReplyDelay(context, deadlines.maxReplyDelay);
  const std::string request = enip::listIdentityRequest(context);

  std::vector<std::unique_ptr<Listener>> listeners;
  const auto take = [&](const udp::endpoint& from, std::string_view bytes) {
    const std::uint32_t address = from.address().to_v4().to_uint();
    for (const Device& known : result.devices)
      if (known.address == address && known.port == from.port()) return;
    Device device;
    device.address = address;
    device.port = from.port();
    if (bytes.size() > enip::maxMessageLength) {
      device.error =
          "the reply is longer than " + std::to_string(enip::maxMessageLength) + " bytes";
    } else {
      const auto message = enip::decodeMessage(bytes);
      // An answer to another request (an earlier search's, another program's) is not ours.
      if (message && message.value.header.context != context) return;
      if (message && message.value.header.command == enip::listIdentity)
        device.status = message.value.header.status;
      if (device.status == enip::success) {
        const auto identity = enip::decodeListIdentityReply(bytes);
        if (identity)
          device.identity = identity.value;
        else
          device.error = identity.failure.message;
      }
    }
    if (result.devices.size() >= maxDevices) {
      ++result.dropped;
      return;
    }
    result.devices.push_back(std::move(device));
  };
  std::function<void(Listener&)> receive = [&](Listener& listener) {
    listener.socket.async_receive_from(asio::buffer(listener.datagram), listener.peer,
                                       [&](const asio::error_code& error, std::size_t n) {
                                         if (error == asio::error::operation_aborted) return;
                                         // A refusal (ICMP port unreachable of a unicast) or a
                                         // failed datagram ends nothing.
                                         if (!error && listener.peer.address().is_v4())
                                           take(listener.peer,
                                                std::string_view(listener.datagram, n));
                                         receive(listener);
                                       });
  };
  for (const Target& target : targets) {
    auto listener = std::make_unique<Listener>(io);
    asio::error_code error;
    listener->socket.open(udp::v4(), error);
    if (!error) listener->socket.set_option(asio::socket_base::broadcast(true), error);
    if (!error) listener->socket.bind(udp::endpoint(asio::ip::address_v4(target.from), 0), error);
    if (!error)
      listener->socket.send_to(
          asio::buffer(request),
          udp::endpoint(asio::ip::address_v4(target.to), static_cast<unsigned short>(port)), 0,
          error);
    if (error) {
      result.failures.push_back(target.via + ": " + error.message());
      continue;
    }
    result.searched.push_back(target.via);
    receive(*listener);
    listeners.push_back(std::move(listener));
  }
  asio::steady_timer listening(
      io, std::chrono::milliseconds(deadlines.maxReplyDelay) + deadlines.margin);
  listening.async_wait([&](const asio::error_code&) {
    // Cancelled first: wine, for one, ends no pending receive of a socket closed alone.
    for (auto& listener : listeners) {
      asio::error_code ignored;
      listener->socket.cancel(ignored);
      listener->socket.close(ignored);
    }
  });
  io.run();
  io.restart();

  // Every device at once, each within the one deadline.
  std::vector<std::unique_ptr<tcp::socket>> probes;
  asio::steady_timer probing(io, deadlines.connect);
  std::size_t pending = result.devices.size();
  for (Device& device : result.devices) {
    probes.push_back(std::make_unique<tcp::socket>(io));
    probes.back()->async_connect(
        tcp::endpoint(asio::ip::address_v4(device.address), defaultTcpPort),
        [&](const asio::error_code& error) {
          device.deviceProtocol = !error;
          if (--pending == 0) probing.cancel();
        });
  }
  if (pending > 0) {
    probing.async_wait([&](const asio::error_code&) {
      // Past the deadline, or all answered: a probe still connecting has its answer no.
      for (auto& probe : probes) {
        asio::error_code ignored;
        probe->close(ignored);
      }
    });
    io.run();
  }

  std::sort(result.devices.begin(), result.devices.end(), [](const Device& a, const Device& b) {
    return a.address != b.address ? a.address < b.address : a.port < b.port;
  });
  return result;
}

Result find(const std::optional<std::string>& only, std::optional<std::uint32_t> address, int port,
            Deadlines deadlines) {
  Result result;
  const auto all = interfaces(result.error);
  const auto chosen =
      result.error.empty() ? targets(all, only, address, result.error) : std::vector<Target>{};
  if (!result.error.empty()) return result;
  result = search(chosen, port, deadlines);
  if (result.searched.empty()) result.error = "no request could be sent";
  return result;
}

std::string summary(const Result& result, Deadlines deadlines) {
  if (!result.error.empty()) return "cannot search: " + result.error;
  std::string searched;
  for (const std::string& via : result.searched) searched += (searched.empty() ? "" : ", ") + via;
  const std::string within =
      " within " +
      durationText(std::chrono::milliseconds(deadlines.maxReplyDelay) + deadlines.margin);
  const std::size_t count = result.devices.size();
  if (count == 0) return "no device answered ListIdentity on " + searched + within;
  const auto pramos = std::count_if(result.devices.begin(), result.devices.end(), isPramo);
  std::string text = std::to_string(count) + (count == 1 ? " device" : " devices") +
                     " answered on " + searched + within + ", " + std::to_string(pramos) +
                     " of them a Pramo (CiA 309-3 port " + std::to_string(defaultTcpPort) +
                     " open)";
  if (result.dropped)
    text += "; " + std::to_string(result.dropped) + " more answers past the first " +
            std::to_string(maxDevices) + " not taken";
  return text;
}

bool isPramo(const Device& device) {
  return device.identity && device.deviceProtocol;
}

}  // namespace discovery
