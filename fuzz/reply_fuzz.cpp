// The device's replies as the transport frames them: arbitrary bytes, split by replyLength and
// parsed one by one. A value reply formatted again must parse back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device/protocol.h"

namespace {

void expectRoundTrip(unsigned sequence, std::string_view text) {
  const std::string formatted = protocol::formatValue(sequence, text);
  const auto back = protocol::parseReply(formatted);
  if (protocol::replyLength(formatted) != formatted.size() || !back ||
      back->kind != protocol::Reply::value || back->sequence != sequence || back->text != text)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (const std::size_t length = protocol::replyLength(bytes)) {
    if (length > bytes.size()) std::abort();
    const auto reply = protocol::parseReply(bytes.substr(0, length));
    if (reply && reply->kind == protocol::Reply::value)
      expectRoundTrip(reply->sequence, reply->text);
    bytes.remove_prefix(length);
  }
  expectRoundTrip(1, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
