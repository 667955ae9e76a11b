#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/enip.h"

// Finding the EtherNet/IP devices on a network: a ListIdentity over UDP, broadcast on the
// interfaces or aimed at one address, and every answer that comes within the reply delay the
// request allows plus a margin; then whether each device takes CiA 309-3 connections, which a
// Pramo does and other EtherNet/IP devices do not.
namespace discovery {

// An IPv4 interface that is up.
struct Interface {
  std::string name;
  std::uint32_t address = 0;    // host order: 0x0A090001 is 10.9.0.1
  std::uint32_t broadcast = 0;  // 0: none, as loopback and point-to-point links have
  bool loopback = false;
};

// The IPv4 interfaces that are up; the error says why the system gave none.
std::vector<Interface> interfaces(std::string& error);

// Where one request goes: `to`, from a socket bound to `from` (0: any address); `via` names the
// interface or the address for a message.
struct Target {
  std::string via;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

// The targets of a search on `all` as the command line asks it: with `address` (a numeric IPv4
// address, a directed broadcast or one host) that address alone; otherwise each interface's
// broadcast address, loopback's own address only when `only` names it. `only` keeps the
// interface of that name alone, and with `address` sends from it. The error says why there is
// none: no such interface, or none with a broadcast address.
std::vector<Target> targets(const std::vector<Interface>& all,
                            const std::optional<std::string>& only,
                            std::optional<std::uint32_t> address, std::string& error);

// "10.9.0.1"
std::string addressText(std::uint32_t address);
// The numeric IPv4 address in `text`, four decimal numbers without leading zeros; none for
// anything else.
std::optional<std::uint32_t> parseAddress(const std::string& text);

// How long a search waits. Tests hand in short ones.
struct Deadlines {
  std::uint16_t maxReplyDelay;        // milliseconds asked of the devices, as enip.h says
  std::chrono::milliseconds margin;   // after it, for an answer on its way
  std::chrono::milliseconds connect;  // for the CiA 309-3 port to take a connection
};
// What the programs wait: the devices may take a second, the whole search about two. The margin
// covers the way back on a slow link, as a VPN's, not the devices' own delay.
inline constexpr Deadlines defaultDeadlines{1000, std::chrono::milliseconds(250),
                                            std::chrono::milliseconds(500)};
// Answers taken from one search, in all; the rest are counted and dropped.
inline constexpr std::size_t maxDevices = 256;

// One answer.
struct Device {
  std::uint32_t address = 0;  // the datagram's source
  std::uint16_t port = 0;
  std::uint32_t status = enip::success;    // the reply's encapsulation status
  std::optional<enip::Identity> identity;  // of a reply of status success that decodes
  std::string error;                       // why a reply of status success has no identity
  bool deviceProtocol = false;             // its TCP port defaultTcpPort took a connection
};

struct Result {
  std::vector<Device> devices;        // sorted by address, then port; each source once
  std::vector<std::string> searched;  // the `via` of each target sent to
  std::vector<std::string> failures;  // a target that could not be sent to, and why
  std::size_t dropped = 0;            // answers past maxDevices
  std::string error;                  // why no search could be made at all
};

// Sends one ListIdentity to each target on UDP `port`, takes the answers whose sender context
// is the request's until deadlines.maxReplyDelay plus deadlines.margin have passed since the
// sending, then tries each device's TCP port defaultTcpPort for deadlines.connect.
Result search(const std::vector<Target>& targets, int port, Deadlines deadlines);

// A search of the targets() that `only` and `address` give on this host's interfaces; the
// result's error says why there are none.
Result find(const std::optional<std::string>& only, std::optional<std::uint32_t> address, int port,
            Deadlines deadlines);

// What a search came to, in one sentence: "5 devices answered on eth0 (10.0.0.255) within
// 1250 ms, 3 of them a Pramo (CiA 309-3 port 60000 open)", "no device answered ListIdentity on
// ... within 1250 ms", or "cannot search: " and why.
std::string summary(const Result& result, Deadlines deadlines);

// Whether `device` is a Pramo as far as a search can tell: it answered with an identity and
// takes CiA 309-3 connections.
bool isPramo(const Device& device);

}  // namespace discovery
