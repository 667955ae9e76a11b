/*
 * Turns each event of a device conversation into one timed line: the observer reads the clock,
 * restarts its count when a connect begins, then has the event worded by its kind.
 */
#include "cli/trace.h"

#include <chrono>
#include <string>
#include <string_view>

#include "common/display.h"

namespace {

using Clock = std::chrono::steady_clock;

// How many bytes of a line a trace shows.
constexpr std::size_t traceBytes = 100;

std::string traceText(std::string_view bytes) {
  return display::wireBytes(bytes, traceBytes);
}

std::string happened(const TraceEvent& event, bool binary) {
  // Only sent and received bytes turn to hex when `binary`; addresses, waits and reasons stay
  // text.
  const auto shown = [binary](std::string_view bytes) {
    return binary ? display::wireHex(bytes, traceBytes) : traceText(bytes);
  };
  switch (event.kind) {
    case TraceEvent::connecting:
      return "connect to " + traceText(event.bytes);
    case TraceEvent::connected:
      return "connected";
    case TraceEvent::notConnected:
      return "not connected: " + traceText(event.bytes);
    case TraceEvent::sent:
      return "-> " + shown(event.bytes);
    case TraceEvent::received:
      return "<- " + shown(event.bytes);
    case TraceEvent::noReply:
      return "no reply within " + traceText(event.bytes);
    case TraceEvent::failed:
      return "failed: " + traceText(event.bytes);
    case TraceEvent::closed:
      break;
  }
  return "closed";
}

}  // namespace

TraceObserver traceTo(std::ostream& out, bool binary) {
  // `out` is held by reference, so the stream must outlive the observer; until a first connect,
  // times count from this call.
  return [&out, binary, start = Clock::now()](const TraceEvent& event) mutable {
    const auto now = Clock::now();
    if (event.kind == TraceEvent::connecting) start = now;
    // Cut, not rounded: 12345 µs gives 123 tenths, printed as "12.3".
    const auto tenths =
        std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() / 100;
    const std::string ms = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    // Pads to 8 characters so the columns line up; a longer time is printed whole.
    out << std::string(ms.size() < 8 ? 8 - ms.size() : 0, ' ') << ms << " ms "
        << happened(event, binary) << std::endl;
  };
}
