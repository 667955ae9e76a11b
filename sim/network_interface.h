#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The host's network interface that an adapter address lies on, as the TCP/IP Interface and
// Ethernet Link objects report it and the multicast groups are derived from it.
struct NetworkInterface {
  std::uint32_t address = 0, mask = 0, gateway = 0;  // IPv4 addresses as numbers, 0 for none
  std::array<std::uint8_t, 6> mac{};                 // zeros where it has none (loopback)
  std::uint32_t speedMbps = 0;                       // 0 where the host does not know it
  bool up = false, fullDuplex = false, duplexKnown = false;
  std::string hostName;  // the host's, at most 64 characters
};

// The interface that holds the IPv4 address `address`, or else whose network holds it (127.0.0.2
// on loopback's 127.0.0.1/8); none when no interface does, or the host's list cannot be read.
std::optional<NetworkInterface> interfaceOf(std::uint32_t address);
