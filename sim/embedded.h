#pragma once

#include "device/identity.h"
#include "device/transport.h"
#include "sim/simulator.h"

// The simulated device built into a program, for the programs that offer the address "simulator".

// The address that reaches embeddedSimulator() instead of the network.
inline constexpr const char* simulatorAddress = "simulator";
// The forms of an address that such a program takes, as a message names them.
inline constexpr const char* addressForms = "HOST, HOST:PORT, [IPv6]:PORT or simulator";

// The simulated device behind simulatorAddress, shared by the whole process.
Simulator& embeddedSimulator();

// Whether the host of `address` looks like a slip for simulatorAddress without being it: the
// same but for letter case, one or two letters off, or its first three letters or more.
bool nearSimulator(const std::string& address);

// The connector of a program that offers simulatorAddress: that address, blanks around it dropped
// as around any address, opens a channel to embeddedSimulator(), one session per connection; an
// address nearSimulator() fails, unlooked up, with a question whether simulatorAddress was meant;
// every other goes to connectTcp with these deadlines.
Connector embeddedOrTcpConnector(TcpDeadlines deadlines);

// The identity reader of a program that offers simulatorAddress: that address, blanks around it
// dropped as the connector drops them, answers in process with embeddedSimulator()'s identity, as
// the program set it up; an address nearSimulator() fails as the connector fails it; every other
// address is read over TCP on `port`, as tcpIdentityReader reads it, with these deadlines.
IdentityReader embeddedOrTcpIdentityReader(int port, TcpDeadlines deadlines);
