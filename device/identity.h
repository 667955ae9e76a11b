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

// The identity of a device, asked and not yet answered: called once, it waits for the reply,
// closes the connection and hands back who the device says it is, or why there is no identity.
using IdentityAnswer = std::function<Result<enip::Identity>()>;

// An answer that is known already, as a question that could not be asked has.
IdentityAnswer answered(Result<enip::Identity> identity);

// Connects through `connector` to `address` and sends a ListIdentity request, whose reply the
// answer waits for; every event goes to `observer`, as Pramo's do. The failure says why there is
// no identity: no connection, no reply, or one that does not parse, the address named.
IdentityAnswer askIdentity(const Connector& connector, const std::string& address,
                           const TraceObserver& observer);

// How a run asks the identity of the device at `address`, a device address; the program
// chooses it, as it chooses its Connector. It asks when called and hands back the answer to wait
// for, so that a run reads the device meanwhile.
using IdentityReader =
    std::function<IdentityAnswer(const std::string& address, const TraceObserver& observer)>;

// Asks over TCP on `port`, connected within deadlines.connect, the reply within deadlines.reply.
IdentityReader tcpIdentityReader(int port, TcpDeadlines deadlines);
