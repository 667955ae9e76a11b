#pragma once

#include <ostream>

#include "device/transport.h"

// The --trace of a run: the conversation with the device, a line per event.

// An observer that writes each event to `out` as "<ms> ms <what happened>", the milliseconds (to
// a tenth) counted from the start of the last connect; "->" before a request, "<-" before each
// piece of a reply as it arrived, as display::wireBytes() shows the first 100 bytes of it, or as
// display::wireHex() when `binary` (a binary protocol's).
TraceObserver traceTo(std::ostream& out, bool binary = false);
