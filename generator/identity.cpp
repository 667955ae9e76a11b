#include "generator/identity.h"

#include <algorithm>

#include "checker/eds_checker.h"
#include "checker/eds_reader.h"
#include "common/display.h"
#include "common/number.h"
#include "common/strings.h"

namespace {

// Where the value of "keyword = value;" ends on `line`: its ';' outside quotes; npos when the
// entry goes on past the line.
std::size_t valueEnd(std::string_view line, std::size_t from) {
  bool quoted = false;
  for (std::size_t i = from; i < line.size(); ++i) {
    if (quoted && line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && (line[i] == ';' || line[i] == '$')) {
      return line[i] == ';' ? i : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// The text of a quoted value, its escapes resolved as the EDS reader resolves them.
std::string unquoted(std::string_view value) {
  const std::string entry = "[S]\nK = " + std::string(value) + ";\n";
  eds::Problems problems;
  const eds::Document document = eds::read(entry, problems);
  if (document.sections.empty() || document.sections[0].entries.size() != 1 ||
      document.sections[0].entries[0].fields.size() != 1)
    return std::string(value);
  return std::string(document.sections[0].entries[0].fields[0].text);
}

// What a PLC does when the file's value of `key` differs from the device's.
const char* consequence(std::string_view key) {
  if (key == "VendCode" || key == "ProdCode")
    return "an engineering tool will not match this file to the device, and a PLC that keys the "
           "module refuses the connection (extended status 0x0114)";
  if (key == "ProdType")
    return "an engineering tool will not match this file to the device, and a PLC that keys the "
           "module refuses the connection (extended status 0x0115)";
  if (key == "MajRev")
    return "an engineering tool will not match this file to the device, and a PLC that keys the "
           "module refuses the connection (extended status 0x0116)";
  if (key == "MinRev")
    return "a PLC that keys the module exactly refuses the connection (extended status 0x0116)";
  return "the engineering tool shows the file's name; this is display-only";
}

}  // namespace

DeviceSection readDeviceSection(std::string_view text) {
  DeviceSection device;
  const struct {
    std::string_view key;
    DeviceValue DeviceSection::*value;
  } keys[] = {{"VendCode", &DeviceSection::vendCode}, {"VendName", &DeviceSection::vendName},
              {"ProdType", &DeviceSection::prodType}, {"ProdTypeStr", &DeviceSection::prodTypeStr},
              {"ProdCode", &DeviceSection::prodCode}, {"MajRev", &DeviceSection::majRev},
              {"MinRev", &DeviceSection::minRev},     {"ProdName", &DeviceSection::prodName},
              {"Catalog", &DeviceSection::catalog}};
  bool inDevice = false;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    ++number;
    const std::string_view content = strings::trimmed(line);
    if (!content.empty() && content.front() == '[') {
      inDevice = content.substr(0, 8) == "[Device]";
    } else if (const std::size_t equals = line.find('=');
               inDevice && equals != std::string_view::npos) {
      const std::string_view key = strings::trimmed(line.substr(0, equals));
      const std::size_t stop = valueEnd(line, equals + 1);
      for (const auto& k : keys) {
        if (key != k.key || stop == std::string_view::npos) continue;
        DeviceValue& value = device.*k.value;
        if (value.line != 0) continue;  // the first entry of a key counts, as a reader takes it
        value.text = strings::trimmed(line.substr(equals + 1, stop - equals - 1));
        value.offset = start + static_cast<std::size_t>(value.text.data() - line.data());
        value.line = number;
      }
    }
    start = end + 1;
  }
  return device;
}

std::optional<enip::Identity> declaredIdentity(const DeviceSection& device) {
  const auto vendor = decimalOrHex(device.vendCode.text, 0xFFFF);
  const auto type = decimalOrHex(device.prodType.text, 0xFFFF);
  const auto code = decimalOrHex(device.prodCode.text, 0xFFFF);
  const auto major = decimalOrHex(device.majRev.text, 0xFF);
  const auto minor = decimalOrHex(device.minRev.text, 0xFF);
  if (!vendor || !type || !code || !major || !minor) return std::nullopt;
  enip::Identity identity;
  identity.vendorId = static_cast<std::uint16_t>(*vendor);
  identity.deviceType = static_cast<std::uint16_t>(*type);
  identity.productCode = static_cast<std::uint16_t>(*code);
  identity.majorRevision = static_cast<std::uint8_t>(*major);
  identity.minorRevision = static_cast<std::uint8_t>(*minor);
  if (device.prodName.line != 0) identity.productName = unquoted(device.prodName.text);
  return identity;
}

std::array<std::string, identityKeyCount> identityTexts(const enip::Identity& identity) {
  return {std::to_string(identity.vendorId),      enip::hex(identity.deviceType, 2),
          std::to_string(identity.productCode),   std::to_string(identity.majorRevision),
          std::to_string(identity.minorRevision), '"' + eds::escape(identity.productName) + '"'};
}

std::string takeIdentity(const std::string& piece, const std::string& pieceName,
                         const enip::Identity& device, std::vector<std::string>& warnings) {
  const DeviceSection section = readDeviceSection(piece);
  const DeviceValue* const values[identityKeyCount] = {&section.vendCode, &section.prodType,
                                                       &section.prodCode, &section.majRev,
                                                       &section.minRev,   &section.prodName};
  const std::array<std::string, identityKeyCount> reported = identityTexts(device);
  constexpr std::size_t type = 1, name = identityKeyCount - 1;
  // Whether the piece's value of key `k` is the device's, however the piece spells it.
  const auto same = [&](std::size_t k) {
    return k == name ? unquoted(values[k]->text) == device.productName
                     : decimalOrHex(values[k]->text, 0xFFFF) == decimalOrHex(reported[k], 0xFFFF);
  };
  if (decimalOrHex(section.vendCode.text, 0xFFFF) != placeholderVendor) {
    for (std::size_t k = 0; k < identityKeyCount; ++k) {
      if (values[k]->line == 0 || same(k)) continue;
      warnings.push_back(eds::problemPlace(pieceName, values[k]->line) + ": [Device] " +
                         identityKeys[k] + " " + display::escaped(std::string(values[k]->text)) +
                         ", the device reports " + display::escaped(reported[k]) + ": " +
                         consequence(identityKeys[k]));
    }
    return piece;
  }
  // Back to front, so that each offset still holds when its value is replaced. A value that is
  // the device's already keeps its bytes, and so does the type's text of a type that is.
  std::vector<std::pair<const DeviceValue*, std::string>> replacements;
  for (std::size_t k = 0; k < identityKeyCount; ++k)
    if (values[k]->line != 0 && !same(k)) replacements.emplace_back(values[k], reported[k]);
  const std::string_view typeName = enip::deviceTypeName(device.deviceType);
  if (section.prodTypeStr.line != 0 && !typeName.empty() && !same(type))
    replacements.emplace_back(&section.prodTypeStr, '"' + std::string(typeName) + '"');
  std::sort(replacements.begin(), replacements.end(),
            [](const auto& a, const auto& b) { return a.first->offset > b.first->offset; });
  std::string taken = piece;
  for (const auto& [value, text] : replacements)
    taken.replace(value->offset, value->text.size(), text);
  return taken;
}

std::pair<std::string, std::string> vendorTexts(const std::string& piece) {
  const DeviceSection section = readDeviceSection(piece);
  const auto text = [](const DeviceValue& value) {
    return value.line == 0 ? std::string() : unquoted(value.text);
  };
  return {text(section.vendName), text(section.catalog)};
}

std::optional<std::string> withVendorTexts(const std::string& piece, std::string_view vendName,
                                           std::string_view catalog) {
  const DeviceSection section = readDeviceSection(piece);
  if (section.vendName.line == 0 || section.catalog.line == 0) return std::nullopt;
  std::pair<const DeviceValue*, std::string_view> values[] = {{&section.vendName, vendName},
                                                              {&section.catalog, catalog}};
  // Back to front, so that the first offset still holds when the second value is replaced.
  if (values[0].first->offset < values[1].first->offset) std::swap(values[0], values[1]);
  std::string taken = piece;
  for (const auto& [value, text] : values)
    taken.replace(value->offset, value->text.size(), '"' + eds::escape(text) + '"');
  return taken;
}

Keying keying(const enip::Identity& file, const enip::Identity& device) {
  if (file.vendorId != device.vendorId || file.deviceType != device.deviceType ||
      file.productCode != device.productCode || file.majorRevision != device.majorRevision)
    return Keying::none;
  if (file.minorRevision == device.minorRevision) return Keying::exact;
  return device.minorRevision > file.minorRevision ? Keying::compatible : Keying::none;
}

std::string identitySummary(const enip::Identity& identity) {
  return std::to_string(identity.vendorId) + " rev " + std::to_string(identity.majorRevision) +
         "." + std::to_string(identity.minorRevision) + " \"" +
         display::escaped(eds::escape(identity.productName)) + "\"";
}
