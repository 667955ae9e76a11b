#include "checker/eds_checker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/display.h"
#include "common/strings.h"
#include "common/text_file.h"

namespace eds {

namespace {

struct RequiredSection {
  const char* name;
  std::vector<const char*> keywords;
};

const RequiredSection requiredSections[] = {
    {"File", {"DescText", "CreateDate", "CreateTime", "ModDate", "ModTime", "Revision"}},
    {"Device",
     {"VendCode", "ProdType", "ProdCode", "MajRev", "MinRev", "VendName", "ProdTypeStr",
      "ProdName"}},
    {"Device Classification", {"Class1"}},
};

// Field positions, from 0.
constexpr std::size_t paramFieldCount = 21;
constexpr std::size_t paramFirstLink = 16, paramLinkCount = 4;
constexpr const char* linkNames[paramLinkCount] = {"multiplier", "divisor", "base", "offset"};
// The size and format fields of a connection's directions.
constexpr struct {
  std::size_t size, format;
  const char* label;
} connectionPairs[] = {
    {toTargetFields.size, toTargetFields.format, toTargetFields.label},
    {toOriginatorFields.size, toOriginatorFields.format, toOriginatorFields.label},
    {proxyConfigSize, proxyConfigFormat, "proxy configuration"},
    {configSize, configFormat, configLabel}};

// Vendor codes that no vendor holds: 0, and 65535, which the shipped template piece has.
constexpr long long unassignedVendors[] = {0, 0xFFFF};

// A number of bits in bytes: "24 bytes", "24 bytes and 3 bits", or "3 bits" for less than a byte.
std::string inBytes(long long bits) {
  if (bits > 0 && bits < 8) return counted(bits, "bit");
  std::string text = counted(bits / 8, "byte");
  if (bits % 8) text += " and " + counted(bits % 8, "bit");
  return text;
}

// Sixteen or eight bytes at a time: their top bits together.
bool hasHighBytes(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
#if defined(__SSE2__)
  __m128i sixteen = _mm_setzero_si128();
  for (; end - at >= 64; at += 64)
    sixteen = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(sixteen, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16))),
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48))));
  if (_mm_movemask_epi8(sixteen) != 0) return true;
#endif
  std::uint64_t bits = 0;
  for (; end - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    bits |= word;
  }
  for (; at < end; ++at) bits |= static_cast<unsigned char>(*at);
  return (bits & 0x8080808080808080u) != 0;
}

// Whether `text` holds "placeholder", ASCII letter case aside.
bool mentionsPlaceholder(std::string_view text) {
  constexpr std::string_view word = "placeholder";  // of letters alone: |0x20 lowers them
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && (static_cast<unsigned char>(text[at + i]) | 0x20u) ==
                                  static_cast<unsigned char>(word[i]))
      ++i;
    if (i == word.size()) return true;
  }
  return false;
}

bool isReference(const Field& field) {
  return names(field, "Param") || names(field, "Assem");
}

std::string quote(const Field& field) {
  return "'" + display::excerpt(field.text) + "'";
}

class Checker {
 public:
  Checker(std::string_view text, const Document& document, const Indexes& indexes,
          const Layout& layout, Problems& problems, Placeholders placeholders)
      : placeholders_(placeholders),
        highBytes_(!document.built.empty() || hasHighBytes(text)),
        document_(document),
        problems_(problems),
        params_(indexes.params),
        assemblies_(indexes.assemblies),
        connections_(indexes.connections),
        assemblyAt_(assemblies_.size()) {
    for (const Assembly& assembly : layout.assemblies) {
      const std::size_t at = assemblies_.position(assembly.key);
      if (at < assemblyAt_.size() && !assemblyAt_[at]) assemblyAt_[at] = &assembly;
    }
  }

  void run() {
    checkRequiredSections();
    if (placeholders_ == Placeholders::warn) checkIdentity();
    if (highBytes_) checkStrings();
    for (const Entry* param : params_) checkParam(*param);
    for (const Entry* assembly : assemblies_) checkAssembly(*assembly);
    for (const Entry* connection : connections_) checkConnection(*connection);
  }

 private:
  void report(int line, std::string message) { problems_.add(line, std::move(message)); }

  const Entry* referenced(const Field& field) const {
    return (names(field, "Param") ? params_ : assemblies_).find(field.text);
  }

  // For a required section that is not there, the first section in file order whose name is
  // within two edits of `required`, letter case aside, and names no required section; null
  // when none is.
  const Section* misspelled(std::string_view required) const {
    constexpr std::size_t most = 2;
    for (const Section& section : document_.sections) {
      const std::size_t length = section.name.size();
      if (length + most < required.size() || length > required.size() + most) continue;
      const bool isRequired =
          std::any_of(std::begin(requiredSections), std::end(requiredSections),
                      [&](const RequiredSection& r) { return section.name == r.name; });
      if (!isRequired && strings::editDistance(section.name, required, most) <= most)
        return &section;
    }
    return nullptr;
  }

  // Warns of the identity values a deployment must set: a vendor code that no vendor holds and
  // the placeholder texts of the shipped template piece.
  void checkIdentity() {
    for (const Section& section : document_.sections) {
      if (section.name != "Device") continue;
      for (const Entry& entry : section.entries) {
        if (entry.fields.size() != 1) continue;
        const Field& field = entry.fields[0];
        const auto code = entry.keyword == "VendCode" ? wholeNumber(field) : std::nullopt;
        if (code && std::find(std::begin(unassignedVendors), std::end(unassignedVendors), *code) !=
                        std::end(unassignedVendors))
          problems_.warn(field.line, "[Device] VendCode " + display::excerpt(field.text) +
                                         " is no vendor's code; put the vendor ID that ODVA "
                                         "assigned in VendCode of [Device]");
        else if (field.quoted && mentionsPlaceholder(field.text))
          problems_.warn(field.line, "[Device] " + display::excerpt(entry.keyword) +
                                         " is the placeholder " + quote(field) +
                                         "; put the real text in " +
                                         display::excerpt(entry.keyword) +
                                         " of [Device] (display only: no PLC keys on it)");
      }
    }
  }

  // Warns of each string with bytes above 0x7F, which the file keeps as they are.
  void checkStrings() {
    for (const Section& section : document_.sections)
      for (const Entry& entry : section.entries)
        for (const Field& field : entry.fields)
          if (field.quoted && hasHighBytes(field.text))
            problems_.warn(field.line, "the string " + quote(field) + " of " +
                                           display::excerpt(entry.keyword) +
                                           " holds bytes above 0x7F, which some PLC tools "
                                           "refuse; keep strings to ASCII");
  }

  // Reports a reference field of `owner` that names no defined entry; `link` names the
  // parameter link the field is, if any.
  void checkReference(const Field& field, const Entry& owner, const char* link = nullptr) {
    if (isReference(field) && !referenced(field)) reportUndefined(field, owner, link);
  }

  void reportUndefined(const Field& field, const Entry& owner, const char* link) {
    std::string where = display::excerpt(owner.keyword);
    if (link) where += std::string("'s ") + link + " link";
    report(field.line, where + " names " + display::excerpt(field.text) + ", which is not defined");
  }

  void checkRequiredSections() {
    const auto& sections = document_.sections;
    std::size_t position = 0;  // where the next present required section belongs
    bool ordered = true;
    for (const RequiredSection& required : requiredSections) {
      const auto found = std::find_if(sections.begin(), sections.end(),
                                      [&](const Section& s) { return s.name == required.name; });
      const std::string name = std::string("[") + required.name + "]";
      if (found == sections.end()) {
        if (const Section* near = misspelled(required.name))
          report(near->line, "the required section " + name + " is missing; [" +
                                 display::excerpt(near->name) + "] here is likely meant to be it");
        else
          report(1, "the required section " + name + " is missing");
        continue;
      }
      if (ordered && sections[position].name != required.name) {
        ordered = false;
        report(sections[position].line,
               "expected " + name +
                   " here: an EDS file starts with [File], [Device] and [Device Classification], "
                   "in this order");
      }
      ++position;
      for (const char* keyword : required.keywords) {
        const bool present = std::any_of(found->entries.begin(), found->entries.end(),
                                         [&](const Entry& e) { return e.keyword == keyword; });
        if (!present) report(found->line, name + " lacks the required entry " + keyword);
      }
    }
  }

  void checkParam(const Entry& param) {
    const auto& fields = param.fields;
    if (fields.size() < paramFieldCount) {
      report(param.line, display::excerpt(param.keyword) + " has " + std::to_string(fields.size()) +
                             " fields; a parameter needs at least 21");
      return;
    }
    checkDataType(param);
    const Field& min = fields[paramMin];
    const Field& max = fields[paramMax];
    const Field& fallback = fields[paramDefault];
    // Most limits are empty, which costs no call.
    const auto valueOf = [](const Field& field) {
      return field.text.empty() ? std::optional<long double>() : number(field);
    };
    const auto minValue = valueOf(min), maxValue = valueOf(max), fallbackValue = valueOf(fallback);
    const auto below = [&](const Field& low, const std::optional<long double>& lowValue,
                           const Field& high, const std::optional<long double>& highValue,
                           const char* lowName, const char* highName) {
      if (lowValue && highValue && *lowValue > *highValue)
        report(low.line, display::excerpt(param.keyword) + ": the " + lowName + " " +
                             display::excerpt(low.text) + " is above the " + highName + " " +
                             display::excerpt(high.text));
    };
    below(min, minValue, fallback, fallbackValue, "minimum", "default");
    below(fallback, fallbackValue, max, maxValue, "default", "maximum");
    if (!fallbackValue) below(min, minValue, max, maxValue, "minimum", "maximum");
    for (std::size_t i = 0; i < paramLinkCount; ++i)
      checkReference(fields[paramFirstLink + i], param, linkNames[i]);
  }

  void checkDataType(const Entry& param) {
    const Field& type = param.fields[paramType];
    const Field& size = param.fields[paramSize];
    const cip::Type* known = cipType(type);
    if (!known) {
      report(type.line, display::excerpt(param.keyword) + ": the data type " + quote(type) +
                            " is not a CIP data type code");
      return;
    }
    const auto bytes = wholeNumber(size);
    if (!bytes || *bytes <= 0)
      report(size.line, display::excerpt(param.keyword) + ": the data size " + quote(size) +
                            " is not a number of bytes");
    else if (known->size != 0 && *bytes != known->size)
      report(size.line, display::excerpt(param.keyword) + ": the data size " +
                            display::excerpt(size.text) + " does not match " + known->name + " (" +
                            display::excerpt(type.text) + "), which takes " +
                            counted(known->size, "byte"));
  }

  // The member bits of an assembly that has members, when every member's size is known.
  std::optional<long long> memberBits(const Entry& assembly) const {
    const std::size_t at = assemblies_.position(assembly.keyword);
    const Assembly* found = at < assemblyAt_.size() ? assemblyAt_[at] : nullptr;
    if (!found || found->members.empty()) return std::nullopt;
    return found->bits;
  }

  void checkAssembly(const Entry& assembly) {
    const auto& fields = assembly.fields;
    for (std::size_t i = assemFirstMember; i < fields.size(); i += 2) {
      const Field& size = fields[i];
      const auto bits = wholeNumber(size);
      if (!size.text.empty() && !(bits && *bits >= 0))
        report(size.line, display::excerpt(assembly.keyword) + ": the member size " + quote(size) +
                              " is not a number of bits");
      if (i + 1 < fields.size())
        checkReference(fields[i + 1], assembly);
      else
        report(size.line, display::excerpt(assembly.keyword) +
                              ": the last member size has no member reference");
    }
    if (fields.size() <= assemSize || fields[assemSize].text.empty()) return;
    const Field& size = fields[assemSize];
    const auto bytes = wholeNumber(size);
    if (!bytes || *bytes < 0) {
      report(size.line, display::excerpt(assembly.keyword) + ": the size " + quote(size) +
                            " is not a number of bytes");
      return;
    }
    const auto bits = memberBits(assembly);
    if (bits && *bits != *bytes * 8)
      report(size.line, display::excerpt(assembly.keyword) + "'s size of " +
                            counted(*bytes, "byte") +
                            " does not match its members, which add up to " + inBytes(*bits));
  }

  void checkConnection(const Entry& connection) {
    const auto& fields = connection.fields;
    for (const Field& field : fields) checkReference(field, connection);
    for (const auto& pair : connectionPairs) {
      if (pair.format >= fields.size() || !names(fields[pair.format], "Assem")) continue;
      const Entry* assembly = referenced(fields[pair.format]);
      const Field& size = fields[pair.size];
      const auto bits = assembly ? memberBits(*assembly) : std::nullopt;
      if (!bits) continue;
      const std::string whose = display::excerpt(connection.keyword) + "'s " + pair.label + " size";
      const std::string members =
          " does not match " + display::excerpt(assembly->keyword) + ", whose members add up to ";
      if (const auto bytes = wholeNumber(size)) {
        if (*bits != *bytes * 8)
          report(size.line, whose + " of " + counted(*bytes, "byte") + members + inBytes(*bits));
      } else if (const Entry* param = names(size, "Param") ? referenced(size) : nullptr) {
        // Reported where it is to be fixed: the parameter's default.
        if (param->fields.size() <= paramDefault) continue;
        const Field& fallback = param->fields[paramDefault];
        if (const auto value = wholeNumber(fallback); value && *bits != *value * 8)
          report(fallback.line, display::excerpt(param->keyword) + "'s default of " +
                                    counted(*value, "byte") + ", " + whose + "," + members +
                                    inBytes(*bits));
      }
    }
  }

  const Placeholders placeholders_;
  // Whether a field may hold a byte above 0x7F: the text holds one, or a field's text is built,
  // which an escape may give one.
  const bool highBytes_;
  const Document& document_;
  Problems& problems_;
  const EntryIndex& params_;
  const EntryIndex& assemblies_;
  const EntryIndex& connections_;
  // The layout's assembly of each entry of assemblies_, by its position; null for none.
  std::vector<const Assembly*> assemblyAt_;
};

}  // namespace

Problems check(std::string_view text, Layout* layout, Placeholders placeholders,
               Document* document) {
  Problems problems;
  Document parsed = read(text, problems);
  const Indexes indexes(parsed);
  Layout derived = eds::layout(indexes, problems);
  Checker(text, parsed, indexes, derived, problems, placeholders).run();
  for (Problem& warning : warnings(derived)) problems.add(std::move(warning));
  if (layout) *layout = std::move(derived);
  if (document) *document = std::move(parsed);
  return problems;
}

Problems checkFile(const std::filesystem::path& path, Layout* layout, Placeholders placeholders) {
  const Result<std::string> file = text_file::read(path);
  if (!file) {
    Problems problems;
    problems.add(0, file.failure.message);
    return problems;
  }
  return check(file.value, layout, placeholders);
}

std::string problemPlace(std::string_view file, int line) {
  std::string place = display::escaped(file);
  if (line > 0) place += ':' + std::to_string(line);
  return place;
}

std::string problemLine(std::string_view file, const Problem& problem) {
  return problemPlace(file, problem.line) + (problem.warning ? ": warning: " : ": error: ") +
         problem.message;
}

std::string moreLine(std::string_view file, const Problems& problems) {
  if (problems.more() == 0) return "";
  return problemPlace(file, 0) + ": " + std::to_string(problems.more()) +
         " more problems not shown";
}

}  // namespace eds
