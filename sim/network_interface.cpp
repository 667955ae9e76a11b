#include "sim/network_interface.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>

#include <vector>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t maxHostName = 64;

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name).substr(0, maxHostName);
}

#ifndef _WIN32
std::uint32_t numberOf(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

// The default route's gateway of interface `name`, from the kernel's routing table; 0 for none.
std::uint32_t gatewayOf(const std::string& name) {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the column names
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway;
    if (!(fields >> interface >> destination >> gateway)) continue;
    if (interface != name || destination != "00000000") continue;
    // The table prints the address as the number in the host's byte order.
    const auto raw = static_cast<std::uint32_t>(std::strtoul(gateway.c_str(), nullptr, 16));
    return ntohl(raw);
  }
  return 0;
}

// Speed and duplex as the driver reports them; loopback and virtual interfaces have none.
void linkOf(const std::string& name, NetworkInterface& found) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  ethtool_cmd command{};
  command.cmd = ETHTOOL_GSET;
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  request.ifr_data = reinterpret_cast<char*>(&command);
  if (ioctl(fd, SIOCETHTOOL, &request) == 0) {
    const std::uint32_t speed = ethtool_cmd_speed(&command);
    if (speed != static_cast<std::uint32_t>(SPEED_UNKNOWN)) found.speedMbps = speed;
    found.duplexKnown = command.duplex == DUPLEX_FULL || command.duplex == DUPLEX_HALF;
    found.fullDuplex = command.duplex == DUPLEX_FULL;
  }
  close(fd);
}
#endif

}  // namespace

#ifdef _WIN32
std::optional<NetworkInterface> interfaceOf(std::uint32_t wanted) {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return std::nullopt;
  std::optional<NetworkInterface> onNetwork;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
      if (in->sin_family != AF_INET) continue;
      NetworkInterface found;
      found.address = ntohl(in->sin_addr.s_addr);
      const unsigned prefix = unicast->OnLinkPrefixLength;
      found.mask = prefix == 0 ? 0 : prefix >= 32 ? 0xFFFF'FFFF : ~0u << (32 - prefix);
      if (found.address != wanted && (found.address & found.mask) != (wanted & found.mask))
        continue;
      for (ULONG i = 0; i < adapter->PhysicalAddressLength && i < found.mac.size(); ++i)
        found.mac[i] = adapter->PhysicalAddress[i];
      found.speedMbps = static_cast<std::uint32_t>(adapter->TransmitLinkSpeed / 1'000'000);
      found.up = adapter->OperStatus == IfOperStatusUp;
      for (auto* gateway = adapter->FirstGatewayAddress; gateway; gateway = gateway->Next) {
        const auto* at = reinterpret_cast<const sockaddr_in*>(gateway->Address.lpSockaddr);
        if (at->sin_family == AF_INET) {
          found.gateway = ntohl(at->sin_addr.s_addr);
          break;
        }
      }
      found.hostName = hostName();
      if (found.address == wanted) return found;
      if (!onNetwork) onNetwork = found;
    }
  }
  return onNetwork;
}
#else
std::optional<NetworkInterface> interfaceOf(std::uint32_t wanted) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<NetworkInterface> found;
  std::string name;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
    NetworkInterface candidate;
    candidate.address = numberOf(entry->ifa_addr);
    candidate.mask = numberOf(entry->ifa_netmask);
    candidate.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
    const bool holds = candidate.address == wanted;
    if (!holds && (found || (candidate.address & candidate.mask) != (wanted & candidate.mask)))
      continue;
    found = candidate;
    name = entry->ifa_name;
    if (holds) break;
  }
  if (found) {
    // An alias ("lo:29") shares its interface's link.
    const std::string link = name.substr(0, name.find(':'));
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
      if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET && link == entry->ifa_name) {
        const auto* packet = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        for (std::size_t i = 0; i < found->mac.size() && i < packet->sll_halen; ++i)
          found->mac[i] = packet->sll_addr[i];
      }
    found->gateway = gatewayOf(link);
    linkOf(link, *found);
    found->hostName = hostName();
  }
  freeifaddrs(list);
  return found;
}
#endif
