#include "checker/eds_checker.h"

#include <algorithm>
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

// Field positions, from 0.
constexpr std::size_t paramFieldCount = 21;
constexpr std::size_t paramFirstLink = 16, paramLinkCount = 4;
constexpr const char* linkNames[paramLinkCount] = {"multiplier", "divisor", "base", "offset"};
// The (size, format) pairs of a connection: O->T, T->O, proxy and target configuration.
constexpr std::size_t connectionPairs[][2] = {{3, 4}, {6, 7}, {8, 9}, {10, 11}};

bool isReference(const Field& field) {
  return names(field, "Param") || names(field, "Assem");
}

std::string quote(const Field& field) {
  return "'" + excerpt(field.text) + "'";
}

class Checker {
 public:
  Checker(const Document& document, const Layout& layout, std::vector<Problem>& problems)
      : document_(document),
        layout_(layout),
        problems_(problems),
        params_(entries(document, "Params", "Param")),
        assemblies_(entries(document, "Assembly", "Assem")) {}

  void run() {
    checkRequiredSections();
    for (const auto& [keyword, param] : params_) checkParam(*param);
    for (const auto& [keyword, assembly] : assemblies_) checkAssembly(*assembly);
    for (const auto& [keyword, connection] : entries(document_, "Connection Manager", "Connection"))
      checkConnection(*connection);
  }

 private:
  void report(int line, std::string message) { problems_.push_back({line, std::move(message)}); }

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
    const CipType* known = cipType(type);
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

  // The member bits of an assembly that has members, when every member's size is known.
  std::optional<long long> memberBits(const Entry& assembly) const {
    const Assembly* found = findAssembly(layout_, assembly.keyword);
    if (!found || found->members.empty()) return std::nullopt;
    return found->bits;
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
  const Layout& layout_;
  std::vector<Problem>& problems_;
  EntryMap params_;
  EntryMap assemblies_;
};

}  // namespace

std::vector<Problem> check(std::string_view text, Layout* layout) {
  std::vector<Problem> problems;
  const Document document = read(text, problems);
  Layout derived = eds::layout(document);
  Checker(document, derived, problems).run();
  for (Problem& warning : warnings(derived)) problems.push_back(std::move(warning));
  if (layout) *layout = std::move(derived);
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  return problems;
}

std::vector<Problem> checkFile(const std::filesystem::path& path, Layout* layout) {
  std::string text;
  if (std::string why = readFile(path, text); !why.empty()) return {{0, why}};
  return check(text, layout);
}

const Problem* firstFault(const std::vector<Problem>& problems) {
  for (const Problem& problem : problems)
    if (!problem.warning) return &problem;
  return nullptr;
}

std::string problemLine(const std::string& file, const Problem& problem) {
  std::string line = file;
  if (problem.line > 0) line += ':' + std::to_string(problem.line);
  return line + ": " + (problem.warning ? "warning: " : "") + problem.message;
}

}  // namespace eds
