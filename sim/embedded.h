#pragma once

#include "sim/simulator.h"

// The simulated device behind Pramo's "simulator" address, shared by the whole process.
Simulator& embeddedSimulator();

// Puts embeddedSimulator() behind Pramo's "simulator" address. A program that offers that
// address calls this once at start; without it, the address fails to connect.
void useEmbeddedSimulator();
