#pragma once

#include <cstdint>
#include <optional>

#include "device/enip.h"

// The electronic key of a connection path (key format 4), by which a scanner says which device a
// connection is for, and the rule by which a device holds it to its identity: the adapter when a
// Forward Open comes, the generator when it tells how a PLC can key a file's module.
namespace enip {

struct ElectronicKey {
  std::uint16_t vendor = 0, deviceType = 0, productCode = 0;
  std::uint8_t major = 0, minor = 0;  // major without the compatibility bit
  bool compatibility = false;
};

// The extended statuses of a Forward Open whose key does not fit.
enum KeyMismatch : std::uint16_t {
  vendorOrProductMismatch = 0x0114,
  deviceTypeMismatch = 0x0115,
  revisionMismatch = 0x0116,
};

// Why `key` does not fit `identity`: vendor or product code, device type, revision; none when it
// fits (a 0 field matches anything; with the compatibility bit a lower minor revision fits too).
std::optional<KeyMismatch> keyMismatch(const ElectronicKey& key, const Identity& identity);

// The key of a module declared with `identity`, as a PLC sends it keying exactly or, with
// `compatibility`, a compatible module.
ElectronicKey keyOf(const Identity& identity, bool compatibility);

}  // namespace enip
