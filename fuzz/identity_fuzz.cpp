// EtherNet/IP replies as the transport frames them: arbitrary bytes, split by messageLength and
// decoded as ListIdentity replies. An identity that decodes, encoded again, must give the bytes of
// the reply's first item but for the socket address's sin_zero, which it writes as zeros.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/enip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (const std::size_t length = enip::messageLength(bytes)) {
    if (length > bytes.size() || length > enip::maxMessageLength) break;
    const std::string_view message = bytes.substr(0, length);
    const auto identity = enip::decodeListIdentityReply(message);
    if (identity) {
      if (identity.value.productName.size() > enip::maxProductNameLength) std::abort();
      const auto items = enip::decodeItems(message.substr(enip::headerLength));
      if (!items || items.value.empty()) std::abort();
      std::string expected = items.value[0].data;
      // version 2, family, port, address 8
      if (expected.size() >= 2 + 8 + 8) expected.replace(2 + 8, 8, 8, '\0');
      if (enip::encodeIdentity(identity.value) != expected) std::abort();
    }
    bytes.remove_prefix(length);
  }
  return 0;
}
