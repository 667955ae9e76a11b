#include "checker/eds_checker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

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

struct CipType {
  int code;
  const char* name;
  int size;  // in bytes; 0 for the strings and paths, whose size varies
};

constexpr CipType cipTypes[] = {
    {0xC1, "BOOL", 1},    {0xC2, "SINT", 1},         {0xC3, "INT", 2},
    {0xC4, "DINT", 4},    {0xC5, "LINT", 8},         {0xC6, "USINT", 1},
    {0xC7, "UINT", 2},    {0xC8, "UDINT", 4},        {0xC9, "ULINT", 8},
    {0xCA, "REAL", 4},    {0xCB, "LREAL", 8},        {0xCC, "STIME", 4},
    {0xCD, "DATE", 2},    {0xCE, "TIME_OF_DAY", 4},  {0xCF, "DATE_AND_TIME", 6},
    {0xD0, "STRING", 0},  {0xD1, "BYTE", 1},         {0xD2, "WORD", 2},
    {0xD3, "DWORD", 4},   {0xD4, "LWORD", 8},        {0xD5, "STRING2", 0},
    {0xD6, "FTIME", 4},   {0xD7, "LTIME", 8},        {0xD8, "ITIME", 2},
    {0xD9, "STRINGN", 0}, {0xDA, "SHORT_STRING", 0}, {0xDB, "TIME", 4},
    {0xDC, "EPATH", 0},   {0xDD, "ENGUNIT", 2},      {0xDE, "STRINGI", 0},
};

// Field positions, from 0.
constexpr std::size_t paramFieldCount = 21;
constexpr std::size_t paramType = 4, paramSize = 5, paramMin = 9, paramMax = 10, paramDefault = 11;
constexpr std::size_t paramFirstLink = 16, paramLinkCount = 4;
constexpr const char* linkNames[paramLinkCount] = {"multiplier", "divisor", "base", "offset"};
constexpr std::size_t assemSize = 2, assemFirstMember = 6;
// The (size, format) pairs of a connection: O->T, T->O, proxy and target configuration.
constexpr std::size_t connectionPairs[][2] = {{3, 4}, {6, 7}, {8, 9}, {10, 11}};

// All of `text` as an unsigned integer in `base`.
std::optional<std::uint64_t> integer(std::string_view text, int base) {
  const char* end = text.data() + text.size();
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), end, value, base);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// A decimal or 0x hex integer, or a decimal fraction, with an optional sign; long double
// holds every 64-bit integer exactly.
std::optional<long double> number(const Field& field) {
  std::string_view text = field.text;
  if (field.quoted || text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  long double value = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const auto hex = integer(text.substr(2), 16);
    if (!hex) return std::nullopt;
    value = static_cast<long double>(*hex);
  } else if (const auto decimal = integer(text, 10)) {
    value = static_cast<long double>(*decimal);  // as read as a fraction, but much cheaper
  } else {
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
      return std::nullopt;  // no "inf" or "nan"
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return std::nullopt;
  }
  return negative ? -value : value;
}

// A whole number of at most 32 bits, as every size and code of the format is; sums of them
// cannot overflow.
std::optional<long long> wholeNumber(const Field& field) {
  const auto value = number(field);
  if (!value || *value != std::floor(*value) || std::fabs(*value) > 0xFFFFFFFFL)
    return std::nullopt;
  return static_cast<long long>(*value);
}

// Whether `text` is "<prefix><digits>".
bool isNamed(std::string_view text, std::string_view prefix) {
  return text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix &&
         std::all_of(text.begin() + prefix.size(), text.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Whether a field refers to an entry "<prefix><digits>".
bool names(const Field& field, std::string_view prefix) {
  return !field.quoted && isNamed(field.text, prefix);
}

bool isReference(const Field& field) {
  return names(field, "Param") || names(field, "Assem");
}

std::string quote(const Field& field) {
  return "'" + excerpt(field.text) + "'";
}

using EntryMap = std::map<std::string_view, const Entry*>;  // keywords view the document

class Checker {
 public:
  Checker(const Document& document, std::vector<Problem>& problems)
      : document_(document), problems_(problems) {
    params_ = entries("Params", "Param");
    assemblies_ = entries("Assembly", "Assem");
  }

  void run() {
    checkRequiredSections();
    for (const auto& [keyword, param] : params_) checkParam(*param);
    for (const auto& [keyword, assembly] : assemblies_) checkAssembly(*assembly);
    for (const auto& [keyword, connection] : entries("Connection Manager", "Connection"))
      checkConnection(*connection);
  }

 private:
  void report(int line, std::string message) { problems_.push_back({line, std::move(message)}); }

  // The entries "<prefix><digits>" of every section of that name; the first of a keyword wins.
  EntryMap entries(std::string_view section, std::string_view prefix) const {
    EntryMap found;
    for (const Section& s : document_.sections) {
      if (s.name != section) continue;
      for (const Entry& entry : s.entries)
        if (isNamed(entry.keyword, prefix)) found.emplace(entry.keyword, &entry);
    }
    return found;
  }

  const Entry* referenced(const Field& field) const {
    const EntryMap& map = names(field, "Param") ? params_ : assemblies_;
    const auto found = map.find(field.text);
    return found == map.end() ? nullptr : found->second;
  }

  // Reports a reference field of `owner` that names no defined entry; `link` names the
  // parameter link the field is, if any.
  void checkReference(const Field& field, const Entry& owner, const char* link = nullptr) {
    if (!isReference(field) || referenced(field)) return;
    std::string where = excerpt(owner.keyword);
    if (link) where += std::string("'s ") + link + " link";
    report(field.line, where + " names " + excerpt(field.text) + ", which is not defined");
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
      report(param.line, excerpt(param.keyword) + " has " + std::to_string(fields.size()) +
                             " fields; a parameter needs at least 21");
      return;
    }
    checkDataType(param);
    const Field& min = fields[paramMin];
    const Field& max = fields[paramMax];
    const Field& fallback = fields[paramDefault];
    const auto below = [&](const Field& low, const Field& high, const char* lowName,
                           const char* highName) {
      const auto lowValue = number(low), highValue = number(high);
      if (lowValue && highValue && *lowValue > *highValue)
        report(low.line, excerpt(param.keyword) + ": the " + lowName + " " + excerpt(low.text) +
                             " is above the " + highName + " " + excerpt(high.text));
    };
    below(min, fallback, "minimum", "default");
    below(fallback, max, "default", "maximum");
    if (!number(fallback)) below(min, max, "minimum", "maximum");
    for (std::size_t i = 0; i < paramLinkCount; ++i)
      checkReference(fields[paramFirstLink + i], param, linkNames[i]);
  }

  void checkDataType(const Entry& param) {
    const Field& type = param.fields[paramType];
    const Field& size = param.fields[paramSize];
    const auto code = wholeNumber(type);
    const CipType* known = nullptr;
    for (const CipType& t : cipTypes)
      if (code && t.code == *code) known = &t;
    if (!known) {
      report(type.line, excerpt(param.keyword) + ": the data type " + quote(type) +
                            " is not a CIP data type code");
      return;
    }
    const auto bytes = wholeNumber(size);
    if (!bytes || *bytes <= 0)
      report(size.line, excerpt(param.keyword) + ": the data size " + quote(size) +
                            " is not a number of bytes");
    else if (known->size != 0 && *bytes != known->size)
      report(size.line, excerpt(param.keyword) + ": the data size " + excerpt(size.text) +
                            " does not match " + known->name + " (" + excerpt(type.text) +
                            "), which takes " + std::to_string(known->size) + " bytes");
  }

  // The member bits of an assembly, when every member's size is known; a member without a
  // size takes the data size of the parameter it names.
  std::optional<long long> memberBits(const Entry& assembly) const {
    const auto& fields = assembly.fields;
    if (fields.size() <= assemFirstMember) return std::nullopt;
    long long bits = 0;
    for (std::size_t i = assemFirstMember; i < fields.size(); i += 2) {
      const Field& size = fields[i];
      const bool hasReference =
          i + 1 < fields.size() && (fields[i + 1].quoted || !fields[i + 1].text.empty());
      std::optional<long long> memberSize;
      if (!size.text.empty()) {
        memberSize = wholeNumber(size);
      } else if (!hasReference) {
        memberSize = 0;  // an empty pair
      } else if (names(fields[i + 1], "Param")) {
        const Entry* param = referenced(fields[i + 1]);
        if (param && param->fields.size() > paramSize)
          if (const auto bytes = wholeNumber(param->fields[paramSize])) memberSize = *bytes * 8;
      }
      if (!memberSize || *memberSize < 0) return std::nullopt;
      bits += *memberSize;
    }
    return bits;
  }

  void checkAssembly(const Entry& assembly) {
    const auto& fields = assembly.fields;
    for (std::size_t i = assemFirstMember; i < fields.size(); i += 2) {
      const Field& size = fields[i];
      const auto bits = wholeNumber(size);
      if (!size.text.empty() && !(bits && *bits >= 0))
        report(size.line, excerpt(assembly.keyword) + ": the member size " + quote(size) +
                              " is not a number of bits");
      if (i + 1 < fields.size())
        checkReference(fields[i + 1], assembly);
      else
        report(size.line,
               excerpt(assembly.keyword) + ": the last member size has no member reference");
    }
    if (fields.size() <= assemSize || fields[assemSize].text.empty()) return;
    const Field& size = fields[assemSize];
    const auto bytes = wholeNumber(size);
    if (!bytes || *bytes < 0) {
      report(size.line,
             excerpt(assembly.keyword) + ": the size " + quote(size) + " is not a number of bytes");
      return;
    }
    checkBits(assembly, *bytes, size.line,
              excerpt(assembly.keyword) + "'s size of " + std::to_string(*bytes) + " bytes");
  }

  // Reports an assembly whose known member bits are not 8 x `bytes`; `source` names the size.
  void checkBits(const Entry& assembly, long long bytes, int line, const std::string& source) {
    const auto bits = memberBits(assembly);
    if (bits && *bits != bytes * 8)
      report(line, source + " does not match " + excerpt(assembly.keyword) +
                       ", whose members add up to " + std::to_string(*bits) + " bits, not " +
                       std::to_string(bytes * 8));
  }

  void checkConnection(const Entry& connection) {
    const auto& fields = connection.fields;
    for (const Field& field : fields) checkReference(field, connection);
    for (const auto& [sizeAt, formatAt] : connectionPairs) {
      if (formatAt >= fields.size() || !names(fields[formatAt], "Assem")) continue;
      const Entry* assembly = referenced(fields[formatAt]);
      const Field& size = fields[sizeAt];
      if (!assembly) continue;
      if (const auto bytes = wholeNumber(size)) {
        checkBits(*assembly, *bytes, size.line,
                  excerpt(connection.keyword) + "'s size of " + excerpt(size.text) + " bytes");
      } else if (const Entry* param = names(size, "Param") ? referenced(size) : nullptr) {
        if (param->fields.size() <= paramDefault) continue;
        if (const auto value = wholeNumber(param->fields[paramDefault]))
          checkBits(*assembly, *value, size.line,
                    excerpt(connection.keyword) + "'s size " + excerpt(size.text) + " (default " +
                        std::to_string(*value) + " bytes)");
      }
    }
  }

  const Document& document_;
  std::vector<Problem>& problems_;
  EntryMap params_;
  EntryMap assemblies_;
};

}  // namespace

std::vector<Problem> check(std::string_view text) {
  std::vector<Problem> problems;
  const Document document = read(text, problems);
  Checker(document, problems).run();
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  return problems;
}

std::vector<Problem> checkFile(const std::filesystem::path& path) {
  std::string text;
  if (std::string why = readFile(path, text); !why.empty()) return {{0, why}};
  return check(text);
}

}  // namespace eds
