#pragma once

// The requests of a scanner, built byte by byte from the public CIP layout (not by the adapter's
// own code), for tests that need a Forward Open the st-ethernet-ip scanner cannot send.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scanner {

inline void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

inline std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// A request's 8-byte sender context: the first 8 bytes of `text`, zeros after a shorter one.
inline std::array<std::uint8_t, 8> context(const char* text) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < out.size() && text[i]; ++i)
    out[i] = static_cast<std::uint8_t>(text[i]);
  return out;
}

// What a Forward Open asks; the defaults open the file's Connection1 of the simulator's own
// selection.
struct Open {
  bool large = false;
  std::uint32_t toTargetId = 0, toOriginatorId = 0x1234'5678;
  std::uint16_t serial = 0x0101, vendor = 0x00AA;
  std::uint32_t originatorSerial = 0xCAFE'0001;
  std::uint8_t timeoutMultiplier = 0;  // 4 times the RPI
  std::uint32_t toTargetRpi = 10'000, toOriginatorRpi = 10'000;
  std::uint32_t toTargetSize = 30, toOriginatorSize = 44;
  int toTargetType = 2, toOriginatorType = 2;  // 1 multicast, 2 point-to-point
  std::uint8_t transport = 0x01;               // client, cyclic, class 1
  std::string key;                             // an electronic key segment, or none
  std::string points = bytes({0x20, 0x04, 0x24, 0x66, 0x2C, 0x65, 0x2C, 0x64});
};

// A key segment: format 4, vendor, device type, product code, major (bit 7: compatible), minor.
inline std::string key(std::uint16_t vendor, std::uint16_t type, std::uint16_t code,
                       std::uint8_t major, std::uint8_t minor, bool compatible = false) {
  std::string out = bytes({0x34, 0x04});
  put(out, vendor, 2);
  put(out, type, 2);
  put(out, code, 2);
  put(out, major | (compatible ? 0x80 : 0), 1);
  put(out, minor, 1);
  return out;
}

// The request data of the Forward Open (service 0x54) or Large Forward Open (0x5B).
inline std::string forwardOpenData(const Open& o) {
  std::string out;
  put(out, 0x0A, 1);  // priority and tick time
  put(out, 0x0E, 1);  // timeout ticks
  put(out, o.toTargetId, 4);
  put(out, o.toOriginatorId, 4);
  put(out, o.serial, 2);
  put(out, o.vendor, 2);
  put(out, o.originatorSerial, 4);
  put(out, o.timeoutMultiplier, 1);
  put(out, 0, 3);
  const auto parameters = [&](std::uint32_t size, int type) {
    if (o.large)
      put(out, size | std::uint32_t(type) << 29 | 2u << 26, 4);  // scheduled priority
    else
      put(out, size | std::uint32_t(type) << 13 | 2u << 10, 2);
  };
  put(out, o.toTargetRpi, 4);
  parameters(o.toTargetSize, o.toTargetType);
  put(out, o.toOriginatorRpi, 4);
  parameters(o.toOriginatorSize, o.toOriginatorType);
  put(out, o.transport, 1);
  const std::string path = o.key + o.points;
  put(out, path.size() / 2, 1);
  return out + path;
}

// A message router request to the connection manager (class 6, instance 1).
inline std::string connectionManagerRequest(std::uint8_t service, const std::string& data) {
  return bytes({service, 0x02, 0x20, 0x06, 0x24, 0x01}) + data;
}

// The Forward Close request data of a connection's triad.
inline std::string forwardCloseData(const Open& o) {
  std::string out;
  put(out, 0x0A, 1);
  put(out, 0x0E, 1);
  put(out, o.serial, 2);
  put(out, o.vendor, 2);
  put(out, o.originatorSerial, 4);
  put(out, o.points.size() / 2, 1);
  put(out, 0, 1);
  return out + o.points;
}

}  // namespace scanner
