#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/enip.h"
#include "device/transport.h"

// Who the device says it is: a ListIdentity over its EtherNet/IP side, on TCP to the host of its
// device address, no session needed.

// Encapsulation messages on a channel: at most enip::maxMessageLength bytes each, on port
// enip::defaultPort.
extern const Framing enipFraming;

// The EtherNet/IP address of the device at `address` (a device address as connectTcp takes it):
// its host with `port`; none when `address` does not parse.
std::optional<std::string> enipAddress(const std::string& address, int port);

// Asks the device on `transport`, a channel of enipFraming, who it is: one ListIdentity
// exchange. The failure says why there is no identity: no reply, or one that does not parse.
Result<enip::Identity> askIdentity(Transport& transport);

// Connects through `connector` to `address`, asks, and closes; every event goes to `observer`,
// as Pramo's do. The failure says why there is no identity, the address named.
Result<enip::Identity> readIdentity(const Connector& connector, const std::string& address,
                                    const TraceObserver& observer);

// How a run reads the identity of the device at `address`, a device address; the program
// chooses it, as it chooses its Connector. `described` is the identity the deployment's template
// says the device has, if it says one, which a simulated device takes as its own.
using IdentityReader = std::function<Result<enip::Identity>(
    const std::string& address, const std::optional<enip::Identity>& described,
    const TraceObserver& observer)>;

// Reads over TCP on `port`, connected within deadlines.connect, the reply within deadlines.reply.
IdentityReader tcpIdentityReader(int port, TcpDeadlines deadlines);
