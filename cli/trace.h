#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "device/transport.h"

// The --trace of a run: the conversation with the device, a line per event.

// How many bytes of a line a trace shows.
inline constexpr std::size_t traceBytes = 100;
// Bytes as a trace shows them: printable ASCII as it is, a backslash doubled, CR, LF and TAB as
// \r, \n and \t, every other byte as \xHH; past the first traceBytes bytes cut with
// "... (<n> bytes)".
std::string traceText(std::string_view bytes);

// An observer that writes each event to `out` as "<ms> ms <what happened>", the milliseconds (to
// a tenth) counted from the start of the last connect; "->" before a request, "<-" before each
// piece of a reply as it arrived.
TraceObserver traceTo(std::ostream& out);
