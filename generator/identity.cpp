#include "generator/identity.h"

#include <algorithm>

#include "checker/eds_checker.h"
#include "checker/eds_reader.h"
#include "common/display.h"
#include "common/number.h"
#include "common/strings.h"
#include "device/electronic_key.h"

namespace {

// Where the entry whose "=" is at `equals` ends: its ';' outside quotes and comments; npos when
// it is not closed.
std::size_t entryEnd(std::string_view text, std::size_t equals) {
  bool quoted = false;
  for (std::size_t i = equals + 1; i < text.size(); ++i) {
    if (quoted && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == '\n') {
      quoted = false;  // a string ends at its line, as the reader ends it
    } else if (!quoted && text[i] == '$') {
      i = std::min(text.find('\n', i), text.size()) - 1;
    } else if (!quoted && text[i] == ';') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The largest value each keying key of [Device] takes, by its position in identityKeys.
constexpr std::uint32_t keyMaximum[] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF};

// What a PLC does when the file's value of `key` differs from the device's.
std::string consequence(std::string_view key) {
  const auto refused = [](enip::KeyMismatch status) {
    return "refuses the connection (extended status " + hex(status, 4) + ")";
  };
  const std::string unmatched =
      "an engineering tool will not match this file to the device, and a PLC that keys the "
      "module ";
  if (key == "VendCode" || key == "ProdCode")
    return unmatched + refused(enip::vendorOrProductMismatch);
  if (key == "ProdType") return unmatched + refused(enip::deviceTypeMismatch);
  if (key == "MajRev") return unmatched + refused(enip::revisionMismatch);
  if (key == "MinRev")
    return "a PLC that keys the module exactly " + refused(enip::revisionMismatch);
  return "the engineering tool shows the file's name; this is display-only";
}

// A change of a text: `length` bytes at `offset` become `text`.
struct Edit {
  std::size_t offset, length;
  std::string text;
};

// `text` with `edits`, none of which overlaps another, made.
std::string edited(std::string text, std::vector<Edit> edits) {
  // Back to front, so that each offset still holds when the text after it changes.
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.offset > b.offset; });
  for (const Edit& edit : edits) text.replace(edit.offset, edit.length, edit.text);
  return text;
}

// The comment of a value that came from the device.
constexpr std::string_view fromDevice = "$ from the device's ListIdentity";

// Adds to `edits` the comment fromDevice on the line where `value`'s entry in `piece` ends: in
// place of the comment there, or after the entry where none is; nothing where another entry
// follows on that line.
void markFromDevice(std::string_view piece, const DeviceValue& value, std::vector<Edit>& edits) {
  if (value.text.empty()) return;
  const std::size_t end = entryEnd(piece, value.offset + value.text.size() - 1);
  if (end == std::string_view::npos) return;
  const std::size_t lineEnd = std::min(piece.find_first_of("\r\n", end), piece.size());
  const std::string_view rest = strings::trimmed(piece.substr(end + 1, lineEnd - end - 1));
  if (rest.empty()) {
    edits.push_back({end + 1, lineEnd - end - 1, " " + std::string(fromDevice)});
  } else if (rest.front() == '$') {
    const std::size_t comment = static_cast<std::size_t>(rest.data() - piece.data());
    edits.push_back({comment, lineEnd - comment, std::string(fromDevice)});
  }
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
  eds::Problems problems;  // the file's own, which its check reports
  const eds::Document document = eds::read(text, problems);
  const auto in = [&](std::string_view view) {
    return std::less_equal<const char*>()(text.data(), view.data()) &&
           std::less_equal<const char*>()(view.data() + view.size(), text.data() + text.size());
  };
  for (const eds::Section& section : document.sections) {
    if (section.name != "Device") continue;
    for (const eds::Entry& entry : section.entries) {
      for (const auto& k : keys) {
        DeviceValue& value = device.*k.value;
        // The first entry of a key counts, as a reader takes it.
        if (entry.keyword != k.key || value.line != 0 || !in(entry.keyword)) continue;
        value.line = entry.line;
        value.readable = entry.fields.size() == 1;
        if (value.readable) value.value = std::string(entry.fields[0].text);
        const std::size_t keyword = static_cast<std::size_t>(entry.keyword.data() - text.data());
        const std::size_t equals = text.find('=', keyword);
        const std::size_t end = equals == std::string_view::npos ? equals : entryEnd(text, equals);
        if (end == std::string_view::npos) {
          value.readable = false;
          continue;
        }
        std::string_view written = text.substr(equals + 1, end - equals - 1);
        const std::size_t first = written.find_first_not_of(" \t\r\n");
        written = first == std::string_view::npos
                      ? written.substr(0, 0)
                      : written.substr(first, written.find_last_not_of(" \t\r\n") - first + 1);
        value.text = written;
        value.offset = static_cast<std::size_t>(value.text.data() - text.data());
      }
    }
    break;  // a repeated section is a fault of the file, and its first counts
  }
  return device;
}

std::optional<enip::Identity> declaredIdentity(const DeviceSection& device, std::string* why) {
  const DeviceValue* const values[] = {&device.vendCode, &device.prodType, &device.prodCode,
                                       &device.majRev, &device.minRev};
  std::uint32_t numbers[std::size(values)] = {};
  for (std::size_t k = 0; k < std::size(values); ++k) {
    const DeviceValue& value = *values[k];
    const auto number =
        value.readable ? decimalOrHex(value.value, keyMaximum[k]) : std::optional<std::uint32_t>();
    if (number) {
      numbers[k] = *number;
      continue;
    }
    if (why)
      *why = value.line == 0
                 ? std::string("[Device] has no ") + identityKeys[k]
                 : "line " + std::to_string(value.line) + ": [Device] " + identityKeys[k] + ' ' +
                       display::escaped(std::string(value.text)) +
                       " is no number from "
                       "0 to " +
                       std::to_string(keyMaximum[k]);
    return std::nullopt;
  }
  enip::Identity identity;
  identity.vendorId = static_cast<std::uint16_t>(numbers[0]);
  identity.deviceType = static_cast<std::uint16_t>(numbers[1]);
  identity.productCode = static_cast<std::uint16_t>(numbers[2]);
  identity.majorRevision = static_cast<std::uint8_t>(numbers[3]);
  identity.minorRevision = static_cast<std::uint8_t>(numbers[4]);
  if (device.prodName.readable) identity.productName = device.prodName.value;
  return identity;
}

std::array<std::string, identityKeyCount> identityTexts(const enip::Identity& identity) {
  return {std::to_string(identity.vendorId),      hex(identity.deviceType, 2),
          std::to_string(identity.productCode),   std::to_string(identity.majorRevision),
          std::to_string(identity.minorRevision), '"' + eds::escape(identity.productName) + '"'};
}

std::string majorRevisionBeyondKey(const enip::Identity& device) {
  if (device.majorRevision <= 127) return "";
  return "the device reports major revision " + std::to_string(device.majorRevision) +
         ", more than the 127 an electronic key carries: a PLC that keys the module cannot name "
         "this revision, so only \"disable keying\" connects";
}

std::string takeIdentity(const std::string& piece, const std::string& pieceName,
                         const enip::Identity& device, std::vector<std::string>& warnings) {
  if (std::string beyond = majorRevisionBeyondKey(device); !beyond.empty())
    warnings.push_back(std::move(beyond));
  const DeviceSection section = readDeviceSection(piece);
  const DeviceValue* const values[identityKeyCount] = {&section.vendCode, &section.prodType,
                                                       &section.prodCode, &section.majRev,
                                                       &section.minRev,   &section.prodName};
  const std::array<std::string, identityKeyCount> reported = identityTexts(device);
  constexpr std::size_t type = 1, name = identityKeyCount - 1;
  // Whether the piece's value of key `k` is the device's, however the piece spells it.
  const auto same = [&](std::size_t k) {
    return k == name ? values[k]->value == device.productName
                     : decimalOrHex(values[k]->value, 0xFFFF) == decimalOrHex(reported[k], 0xFFFF);
  };
  // A value that cannot be read is neither compared nor replaced, and said so.
  std::vector<bool> readable(identityKeyCount);
  for (std::size_t k = 0; k < identityKeyCount; ++k) {
    const DeviceValue& value = *values[k];
    readable[k] = value.readable && (k == name || decimalOrHex(value.value, keyMaximum[k]));
    if (value.line != 0 && !readable[k])
      warnings.push_back(eds::problemPlace(pieceName, value.line) + ": [Device] " +
                         identityKeys[k] + " " + display::escaped(std::string(value.text)) +
                         (k == name ? " is not one string"
                                    : " is no number from 0 to " + std::to_string(keyMaximum[k])) +
                         ", so the device's " + display::escaped(reported[k]) +
                         " is not compared with it nor taken; the file keeps it");
  }
  if (decimalOrHex(section.vendCode.value, 0xFFFF) != placeholderVendor) {
    for (std::size_t k = 0; k < identityKeyCount; ++k) {
      if (!readable[k] || same(k)) continue;
      warnings.push_back(eds::problemPlace(pieceName, values[k]->line) + ": [Device] " +
                         identityKeys[k] + " " + display::escaped(std::string(values[k]->text)) +
                         ", the device reports " + display::escaped(reported[k]) + ": " +
                         consequence(identityKeys[k]));
    }
    return piece;
  }
  // A value that is the device's already keeps its bytes, and so does the type's text of a type
  // that is.
  std::vector<Edit> edits;
  for (std::size_t k = 0; k < identityKeyCount; ++k)
    if (readable[k] && !same(k))
      edits.push_back({values[k]->offset, values[k]->text.size(), reported[k]});
  const std::string_view typeName = enip::deviceTypeName(device.deviceType);
  const bool typeNamed = section.prodTypeStr.readable && !typeName.empty() && readable[type];
  if (typeNamed && !same(type))
    edits.push_back({section.prodTypeStr.offset, section.prodTypeStr.text.size(),
                     '"' + std::string(typeName) + '"'});
  // A device of a vendor's own identity has given every value: each line that holds one says so,
  // where the piece called it a placeholder. The placeholder identity given back, as the built-in
  // device gives it, leaves the comments as they are, and so the file as without the question.
  if (device.vendorId != placeholderVendor) {
    for (std::size_t k = 0; k < identityKeyCount; ++k)
      if (readable[k]) markFromDevice(piece, *values[k], edits);
    if (typeNamed) markFromDevice(piece, section.prodTypeStr, edits);
  }
  return edited(piece, std::move(edits));
}

std::pair<std::string, std::string> vendorTexts(std::string_view piece) {
  const DeviceSection section = readDeviceSection(piece);
  return {section.vendName.value, section.catalog.value};
}

std::optional<std::string> withVendorTexts(const std::string& piece, std::string_view vendName,
                                           std::string_view catalog) {
  const DeviceSection section = readDeviceSection(piece);
  if (!section.vendName.readable || !section.catalog.readable) return std::nullopt;
  const auto quoted = [](const DeviceValue& value, std::string_view text) {
    return Edit{value.offset, value.text.size(), '"' + eds::escape(text) + '"'};
  };
  return edited(piece, {quoted(section.vendName, vendName), quoted(section.catalog, catalog)});
}

Keying keying(const enip::Identity& file, const enip::Identity& device) {
  if (!enip::keyMismatch(enip::keyOf(file, false), device)) return Keying::exact;
  if (!enip::keyMismatch(enip::keyOf(file, true), device)) return Keying::compatible;
  return Keying::none;
}

std::string identitySummary(const enip::Identity& identity) {
  return std::to_string(identity.vendorId) + " rev " + std::to_string(identity.majorRevision) +
         "." + std::to_string(identity.minorRevision) + " \"" +
         display::escaped(eds::escape(identity.productName)) + "\" serial " +
         hex(identity.serialNumber, 8);
}
