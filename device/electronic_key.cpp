#include "device/electronic_key.h"

namespace enip {

std::optional<KeyMismatch> keyMismatch(const ElectronicKey& key, const Identity& identity) {
  const auto differs = [](std::uint32_t asked, std::uint32_t own) {
    return asked != 0 && asked != own;
  };
  if (differs(key.vendor, identity.vendorId) || differs(key.productCode, identity.productCode))
    return vendorOrProductMismatch;
  if (differs(key.deviceType, identity.deviceType)) return deviceTypeMismatch;
  if (key.major == 0) return std::nullopt;
  if (key.major != identity.majorRevision) return revisionMismatch;
  // A compatible module may have a newer minor revision than the one asked for.
  const bool minorFits = key.minor == 0 || key.minor == identity.minorRevision ||
                         (key.compatibility && key.minor < identity.minorRevision);
  if (!minorFits) return revisionMismatch;
  return std::nullopt;
}

ElectronicKey keyOf(const Identity& identity, bool compatibility) {
  return {identity.vendorId,      identity.deviceType,    identity.productCode,
          identity.majorRevision, identity.minorRevision, compatibility};
}

}  // namespace enip
