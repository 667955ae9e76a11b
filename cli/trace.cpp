#include "cli/trace.h"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

std::string happened(const TraceEvent& event) {
  switch (event.kind) {
    case TraceEvent::connecting:
      return "connect to " + traceText(event.bytes);
    case TraceEvent::connected:
      return "connected";
    case TraceEvent::notConnected:
      return "not connected: " + traceText(event.bytes);
    case TraceEvent::sent:
      return "-> " + traceText(event.bytes);
    case TraceEvent::received:
      return "<- " + traceText(event.bytes);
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

std::string traceText(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes.substr(0, traceBytes)) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else if (ch == '\r' || ch == '\n' || ch == '\t') {
      out += '\\';
      out += ch == '\r' ? 'r' : ch == '\n' ? 'n' : 't';
    } else {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      out += code;
    }
  }
  if (bytes.size() > traceBytes) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

TraceObserver traceTo(std::ostream& out) {
  return [&out, start = Clock::now()](const TraceEvent& event) mutable {
    const auto now = Clock::now();
    if (event.kind == TraceEvent::connecting) start = now;
    const auto tenths =
        std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() / 100;
    const std::string ms = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    out << std::string(ms.size() < 8 ? 8 - ms.size() : 0, ' ') << ms << " ms " << happened(event)
        << std::endl;
  };
}
