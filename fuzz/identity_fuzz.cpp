// EtherNet/IP replies as the transport frames them: arbitrary bytes, split by messageLength and
// decoded as ListIdentity replies. An identity that decodes, encoded again in reply to the same
// header, must give the same bytes but for the socket address's sin_zero, which it writes as
// zeros.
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
      std::string expected(message);
      // header 24, item count 2, item type and length 4, version 2, family, port, address 8
      expected.replace(enip::headerLength + 6 + 2 + 8, 8, 8, '\0');
      if (enip::listIdentityReply(enip::decodeHeader(message), identity.value) != expected)
        std::abort();
    }
    bytes.remove_prefix(length);
  }
  return 0;
}
