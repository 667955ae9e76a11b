#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/enip.h"

// The identity an EDS file declares in [Device], beside the one the device reports.

// One identity value of [Device]: the first entry of its keyword, as the EDS reader reads it.
struct DeviceValue {
  std::string value;       // its one field, a quoted one unquoted; empty when it has more
  bool readable = false;   // it has exactly one field
  std::string_view text;   // as written between "=" and ";", blanks around it dropped
  std::size_t offset = 0;  // of `text` in the whole text
  int line = 0;            // of its keyword; 0: the section has no such entry
};

// The electronic-keying values of [Device] and its display texts.
struct DeviceSection {
  DeviceValue vendCode, vendName, prodType, prodTypeStr, prodCode, majRev, minRev, prodName,
      catalog;
};

// The [Device] entries of an EDS text (a template piece or a whole file), read by the reader
// --check uses: in any legal layout, several entries on a line or one over several lines.
DeviceSection readDeviceSection(std::string_view text);

// The vendor code of the shipped template piece, which marks its identity as a placeholder.
inline constexpr std::uint16_t placeholderVendor = 65535;

// The identity the values declare: vendor, type, code and revision as numbers, the product name
// unquoted; none when one of the five keying values is missing or no number in range, and then
// `why` says which, named at its line.
std::optional<enip::Identity> declaredIdentity(const DeviceSection& device,
                                               std::string* why = nullptr);

// The keys of [Device] that the device reports, in the order the file writes them.
inline constexpr std::size_t identityKeyCount = 6;
inline constexpr const char* identityKeys[identityKeyCount] = {"VendCode", "ProdType", "ProdCode",
                                                               "MajRev",   "MinRev",   "ProdName"};
// The values of identityKeys for `identity` as a file writes them: numbers in decimal, ProdType
// in hex ("0x2B"), the product name quoted and escaped as EDS strings are.
std::array<std::string, identityKeyCount> identityTexts(const enip::Identity& identity);

// The first template piece as a run takes it once the device said who it is: a placeholder
// piece (VendCode 65535) takes VendCode, ProdType, ProdCode, MajRev, MinRev and ProdName from
// `device`, and ProdTypeStr from enip::deviceTypeName where it knows the type, every other byte
// kept, and a value that is the device's already kept as the piece spells it; any other piece is
// kept verbatim, and each keying value or product name that differs from the device's adds a
// warning, named at `pieceName` and its line; so do a value of the piece that cannot be read,
// which is kept, and a major revision no key can carry.
std::string takeIdentity(const std::string& piece, const std::string& pieceName,
                         const enip::Identity& device, std::vector<std::string>& warnings);

// The sentence for a device whose major revision is above 127, which the 7 bits an electronic
// key gives it cannot carry; empty for any other.
std::string majorRevisionBeyondKey(const enip::Identity& device);

// The texts of `piece`'s VendName and Catalog, unquoted; empty for a key it has not as one field.
std::pair<std::string, std::string> vendorTexts(std::string_view piece);

// `piece` with VendName and Catalog of [Device] set to `vendName` and `catalog`, quoted and
// escaped as EDS strings are, every other byte kept; none when it has not both keys as one field.
std::optional<std::string> withVendorTexts(const std::string& piece, std::string_view vendName,
                                           std::string_view catalog);

// How a PLC can key a module of the file's identity to the device.
enum class Keying { exact, compatible, none };
// Exact: vendor, type, code, major and minor revision equal; compatible: all but the minor
// revision equal, and the device's minor the same or higher.
Keying keying(const enip::Identity& file, const enip::Identity& device);

// "65001 rev 2.3 "OpENer PC" serial 0x00C0FFEE": the device's vendor, revision and product
// name, quoted as the file writes it (eds::escape) and escaped for a terminal, and its serial
// number, which tells two devices of one identity apart.
std::string identitySummary(const enip::Identity& identity);
