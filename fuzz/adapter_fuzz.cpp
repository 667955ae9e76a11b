// The adapter's side of a scanner's bytes: the first byte picks what the rest is taken as, a
// Forward Open (normal or large), a Forward Close or an O->T packet, and which of two hosts and
// sessions sends it, all to one connection manager that lives across inputs. Whatever comes, it
// holds at most its one exclusive owner and its connections' bound, every open one answers to
// its own Forward Close triad, a close or O->T from a host closes or feeds only what that host
// opened, and consumed data is exactly the output assembly's size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/adapter.h"
#include "sim/cip.h"

namespace {

adapter::Shape shape() {
  adapter::Shape s;
  s.toTarget = {101, 24, 30, true, 4};
  s.toOriginator = {100, 42, 44, false, 6};
  s.configInstance = 102;
  s.rpiMin = 2000;
  s.rpiMax = 3'200'000;
  s.rpiDefault = 10'000;
  return s;
}

enip::Identity identity() {
  enip::Identity id;
  id.vendorId = 0xFFFF;
  id.deviceType = 0x2B;
  id.productCode = 1;
  id.majorRevision = id.minorRevision = 1;
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static adapter::Manager manager(shape(), identity(), 8);
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const adapter::Clock::time_point now = adapter::Clock::now();
  const std::string host = data[0] & 4 ? "192.0.2.1" : "192.0.2.2";
  const std::uint32_t session = data[0] & 8 ? 1 : 2;
  switch (data[0] % 4) {
    case 0:
    case 1:
      if (const auto open = cip::parseForwardOpen(bytes, data[0] % 4 == 1)) {
        const adapter::Outcome outcome = manager.open(*open, host, session, now);
        if (outcome.connection && !(outcome.connection->triad == open->triad)) std::abort();
        if (!outcome.connection && outcome.extended == 0) std::abort();
      }
      break;
    case 2:
      if (const auto close = cip::parseForwardClose(bytes)) {
        const adapter::Closing closing = manager.close(close->triad, host);
        if (closing.closed && closing.closed->originator != host) std::abort();
        if (!closing.closed && closing.extended == 0) std::abort();
      }
      break;
    default: {
      adapter::Connection* on = nullptr;
      const auto output = manager.consume(bytes, host, now, on);
      if (output && (!on || output->size() != manager.shape().toTarget.dataBytes)) std::abort();
      if (on && (on->originator != host || on->transportClass != 1)) std::abort();
      cip::parsePath(bytes);
    }
  }
  std::size_t owners = 0;
  for (const adapter::Connection& c : manager.connections()) owners += c.transportClass == 1;
  if (owners > 1 || manager.connections().size() > 8) std::abort();
  // Now and then all open ones time out, so that opens are tried again.
  if (data[0] == 0xFF) manager.expire(now + adapter::firstPacketGrace + std::chrono::seconds(1));
  return 0;
}
