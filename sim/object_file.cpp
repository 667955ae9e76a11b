#include "sim/object_file.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/number.h"
#include "common/strings.h"
#include "common/text_file.h"
#include "device/protocol.h"

namespace {

std::optional<int> hexNumber(std::string_view digits, std::size_t maxDigits) {
  unsigned value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, 16);
  if (digits.empty() || digits.size() > maxDigits || error != std::errc() || stop != end)
    return std::nullopt;
  return static_cast<int>(value);
}

// Whether a section names an object, as "4C00sub28" does: hex digits, "sub", then anything.
bool namesObject(std::string_view lowerSection) {
  const std::size_t sub = lowerSection.find("sub");
  return sub != 0 && sub != std::string_view::npos &&
         lowerSection.find_first_not_of("0123456789abcdef") == sub;
}

// The object that a section naming one stands for, when it is one that can be served.
std::optional<ObjectKey> objectOfSection(std::string_view lowerSection) {
  const std::size_t sub = lowerSection.find("sub");
  const auto index = hexNumber(lowerSection.substr(0, sub), 4);
  const auto subindex = hexNumber(lowerSection.substr(sub + 3), 2);
  if (!index || !subindex) return std::nullopt;
  return ObjectKey{*index, *subindex};
}

std::string withoutQuotes(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// The keys of a CiA 306 object section, which the simulator knows and skips but for the two
// values it serves.
constexpr std::string_view objectKeys[] = {
    "parametername", "objecttype", "datatype",     "accesstype",     "defaultvalue", "pdomapping",
    "lowlimit",      "highlimit",  "objflags",     "parametervalue", "denotation",   "subnumber",
    "compactsubobj", "uploadfile", "downloadfile", "srdomapping",    "invertedsrad", "paramrefd",
};

// The sections of a CiA 306 file that name no object; skipped.
constexpr std::string_view otherSections[] = {
    "fileinfo",        "deviceinfo",          "dummyusage",         "comments", "mandatoryobjects",
    "optionalobjects", "manufacturerobjects", "devicecomissioning", "tools",
};

// Sets the key `field` of an [Identity] section to `value`; fails when the value is wrong, and
// says in `unknown` that the key is none of the section's.
Failure setIdentityKey(enip::Identity& identity, const std::string& field, std::string_view value,
                       bool& unknown) {
  const struct {
    const char* key;
    std::uint16_t enip::Identity::*member;
  } words[] = {{"vendorid", &enip::Identity::vendorId},
               {"devicetype", &enip::Identity::deviceType},
               {"productcode", &enip::Identity::productCode}};
  unknown = false;
  for (const auto& word : words) {
    if (field != word.key) continue;
    const auto number = decimalOrHex(value, 0xFFFF);
    if (!number) return Failure{"the value is no number from 0 to 65535 (or 0xFFFF)"};
    identity.*word.member = static_cast<std::uint16_t>(*number);
    return {};
  }
  if (field == "serialnumber") {
    const auto number = decimalOrHex(value, 0xFFFFFFFF);
    if (!number)
      return Failure{"the serial number is no number from 0 to 4294967295 (or 0xFFFFFFFF)"};
    identity.serialNumber = *number;
  } else if (field == "revision") {
    const std::size_t dot = value.find('.');
    const auto major = decimalOrHex(value.substr(0, dot), 0xFF);
    const auto minor =
        dot == std::string_view::npos ? std::nullopt : decimalOrHex(value.substr(dot + 1), 0xFF);
    if (!major || !minor) return Failure{"the revision is not MAJOR.MINOR, each from 0 to 255"};
    identity.majorRevision = static_cast<std::uint8_t>(*major);
    identity.minorRevision = static_cast<std::uint8_t>(*minor);
  } else if (field == "productname") {
    std::string name = withoutQuotes(value);
    if (name.size() > enip::maxProductNameLength)
      return Failure{"the product name is " + std::to_string(name.size()) +
                     " bytes long, more than " + std::to_string(enip::maxProductNameLength)};
    identity.productName = std::move(name);
  } else {
    unknown = true;
  }
  return {};
}

}  // namespace

Result<FileObjects> readObjectFile(std::istream& in, const enip::Identity& identity) {
  Result<FileObjects> read;
  FileObjects& objects = read.value;
  objects.identity = identity;
  enum { object, identitySection, other, unknown } section = other;
  std::optional<ObjectKey> key;
  int number = 0;
  const auto fail = [&](std::string fault) {
    return failed<FileObjects>(std::to_string(number) + ": " + fault);
  };
  const auto warn = [&](const std::string& text) {
    objects.warnings.push_back(std::to_string(number) + ": " + text);
  };
  for (std::string line; std::getline(in, line);) {
    if (++number == 1 && line.rfind(text_file::byteOrderMark, 0) == 0)
      line.erase(0, text_file::byteOrderMark.size());
    const std::string_view text = strings::trimmed(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      if (text.back() != ']') return fail("not a line of an object file");
      const std::string name = strings::lowercase(text.substr(1, text.size() - 2));
      key.reset();
      const std::size_t digits = name.find_first_not_of("0123456789abcdef");
      const std::string_view rest = std::string_view(name).substr(std::min(digits, name.size()));
      if (namesObject(name)) {
        key = objectOfSection(name);
        if (!key)
          return fail(std::string(text) +
                      " names no object that can be served: the index has 1 to 4 hex digits, the "
                      "subindex 1 or 2");
        section = object;
      } else if (name == "identity") {
        section = identitySection;
      } else if ((digits != 0 && (rest.empty() || rest == "name" || rest == "value")) ||
                 std::find(std::begin(otherSections), std::end(otherSections), name) !=
                     std::end(otherSections)) {
        section = other;
      } else {
        section = unknown;
        warn("the section " + std::string(text) +
             " is neither an object ([4C00sub28]), [Identity] nor one of CiA 306; skipped");
      }
      continue;
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return fail("not a line of an object file");
    const std::string field = strings::lowercase(strings::trimmed(text.substr(0, equals)));
    const std::string_view raw = strings::trimmed(text.substr(equals + 1));
    if (section == identitySection) {
      bool unknownKey = false;
      if (Failure wrong = setIdentityKey(objects.identity, field, raw, unknownKey))
        return fail(std::move(wrong.message));
      if (unknownKey)
        warn("the key " + std::string(strings::trimmed(text.substr(0, equals))) +
             " is none of [Identity]'s (VendorID, DeviceType, ProductCode, Revision, "
             "SerialNumber, ProductName); skipped");
      continue;
    }
    if (section != object) continue;
    if (field != "parametervalue" && field != "defaultvalue") {
      if (std::find(std::begin(objectKeys), std::end(objectKeys), field) == std::end(objectKeys))
        warn("the key " + std::string(strings::trimmed(text.substr(0, equals))) +
             " is none of CiA 306; skipped (the value is ParameterValue= or DefaultValue=)");
      continue;
    }
    std::string value = withoutQuotes(raw);
    if (protocol::formatValue(std::numeric_limits<unsigned>::max(), value).size() >
        protocol::maxReplyLength)
      return fail("the value is too long for a reply of at most " +
                  std::to_string(protocol::maxReplyLength) + " bytes");
    auto& values = field == "parametervalue" ? objects.parameterValues : objects.defaultValues;
    values[*key] = std::move(value);
  }
  return read;
}
