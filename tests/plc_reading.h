#pragma once

// How a PLC reads the I/O data through IEC 61131-3 structure declarations, written here from the
// language's public rules and not from the generator's code: a small syntax check of the text,
// the members' places packed (pack_mode 1) and naturally aligned, and a decoder that reads each
// member's value from the data at its place, little-endian.

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace plc_reading {

// Bits of each elementary type a declaration may use; 0 for none.
inline int typeBits(const std::string& type) {
  static const std::map<std::string, int> bits = {
      {"BIT", 1},   {"BOOL", 8},   {"SINT", 8},   {"USINT", 8},  {"BYTE", 8},   {"INT", 16},
      {"UINT", 16}, {"WORD", 16},  {"DINT", 32},  {"UDINT", 32}, {"DWORD", 32}, {"REAL", 32},
      {"LINT", 64}, {"ULINT", 64}, {"LWORD", 64}, {"LREAL", 64}};
  const auto found = bits.find(type);
  return found == bits.end() ? 0 : found->second;
}

struct Member {
  std::string name, type;
  long long count = 0;    // of an ARRAY[0..count-1]; 0 for one value
  std::string comment;    // the text of its (* ... *)
  long long packed = 0;   // bits, as pack_mode 1 places it
  long long aligned = 0;  // bits, as a structure that aligns each member to its size would
  long long bits() const { return typeBits(type) * (count ? count : 1); }
};

struct Type {
  std::string name;
  bool packedPragma = false;
  std::vector<Member> members;
  long long packedBits = 0;
};

// Whether `text` is an IEC identifier: a letter or '_' first, then letters, digits and single
// '_', not ending in '_'.
inline bool isIdentifier(const std::string& text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (!(std::isalnum(ch) || ch == '_') || ch >= 0x80) return false;
    if (ch == '_' && i > 0 && text[i - 1] == '_') return false;
  }
  return text.back() != '_';
}

// The types of the text; each syntax fault goes to `faults`: an unbalanced TYPE, STRUCT,
// END_STRUCT, END_TYPE or comment, a line that is no member, an identifier that is not one or
// repeats in its type (regardless of case), a type that is not elementary.
inline std::vector<Type> parse(const std::string& text, std::vector<std::string>& faults) {
  std::vector<Type> types;
  std::istringstream lines(text);
  std::string line;
  enum { outside, typeOpen, structOpen, structClosed } state = outside;
  bool pragma = false, inComment = false;
  std::set<std::string> names;
  int number = 0;
  const auto fault = [&](const std::string& what) {
    faults.push_back("line " + std::to_string(number) + ": " + what + ": " + line);
  };
  while (std::getline(lines, line)) {
    ++number;
    std::string code = line, comment;
    // Comments, which may span lines and hold no "*)" before their end.
    std::string kept;
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (!inComment && code.compare(i, 2, "(*") == 0) {
        inComment = true;
        ++i;
      } else if (inComment && code.compare(i, 2, "*)") == 0) {
        inComment = false;
        ++i;
      } else if (inComment) {
        comment += code[i];
      } else {
        kept += code[i];
      }
    }
    std::string trimmed = kept;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    if (trimmed.empty()) continue;
    if (trimmed == "{attribute 'pack_mode' := '1'}") {
      if (state != outside) fault("pragma inside a type");
      pragma = true;
      continue;
    }
    if (trimmed.rfind("TYPE ", 0) == 0) {
      if (state != outside) fault("TYPE inside a type");
      std::string name = trimmed.substr(5);
      if (name.size() < 2 || name.compare(name.size() - 2, 2, " :") != 0)
        fault("TYPE without ' :'");
      else
        name.resize(name.size() - 2);
      if (!isIdentifier(name)) fault("type name is no identifier");
      types.push_back({name, pragma, {}, 0});
      pragma = false;
      names.clear();
      state = typeOpen;
      continue;
    }
    if (trimmed == "STRUCT") {
      if (state != typeOpen) fault("STRUCT outside TYPE");
      state = structOpen;
      continue;
    }
    if (trimmed == "END_STRUCT") {
      if (state != structOpen) fault("END_STRUCT without STRUCT");
      state = structClosed;
      continue;
    }
    if (trimmed == "END_TYPE") {
      if (state != structClosed) fault("END_TYPE without END_STRUCT");
      state = outside;
      continue;
    }
    if (state != structOpen) {
      fault("a declaration outside STRUCT");
      continue;
    }
    const std::size_t colon = trimmed.find(" : ");
    if (colon == std::string::npos || trimmed.back() != ';') {
      fault("no member declaration");
      continue;
    }
    Member member;
    member.name = trimmed.substr(0, colon);
    member.type = trimmed.substr(colon + 3, trimmed.size() - colon - 4);
    member.comment = comment;
    if (member.type.rfind("ARRAY[0..", 0) == 0) {
      const std::size_t close = member.type.find("] OF ");
      if (close == std::string::npos) {
        fault("an array without ] OF");
        continue;
      }
      member.count = std::stoll(member.type.substr(9, close - 9)) + 1;
      member.type = member.type.substr(close + 5);
    }
    if (!isIdentifier(member.name)) fault("member name is no identifier");
    std::string upper = member.name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (!names.insert(upper).second) fault("member name repeats");
    if (typeBits(member.type) == 0) fault("no elementary type");
    types.back().members.push_back(member);
  }
  if (state != outside) faults.push_back("the text ends inside a type");
  if (inComment) faults.push_back("the text ends inside a comment");
  // Packed: a BIT takes the next bit; anything else starts at the next whole byte. Aligned: each
  // member at the next multiple of its element's size, a BIT within a byte as in C bit fields.
  for (Type& type : types) {
    long long packed = 0, aligned = 0;
    for (Member& member : type.members) {
      const long long element = typeBits(member.type);
      if (member.type != "BIT") {
        packed = (packed + 7) / 8 * 8;
        aligned = (aligned + element - 1) / element * element;
      }
      member.packed = packed;
      member.aligned = aligned;
      packed += member.bits();
      aligned += member.bits();
    }
    type.packedBits = (packed + 7) / 8 * 8;
  }
  return types;
}

// A member's value read from `data` at bit `at`: the bits as an unsigned number, little-endian;
// empty where the data ends before it.
inline std::optional<std::uint64_t> read(const std::string& data, long long at, long long bits) {
  if (bits > 64 || at + bits > static_cast<long long>(data.size()) * 8) return std::nullopt;
  std::uint64_t value = 0;
  for (long long i = 0; i < bits; ++i) {
    const long long bit = at + i;
    if (static_cast<unsigned char>(data[static_cast<std::size_t>(bit / 8)]) >> (bit % 8) & 1)
      value |= std::uint64_t{1} << i;
  }
  return value;
}

// A value as the PLC shows it: a REAL or LREAL as its number, an integer as its digits (signed
// for the signed types); "?" where the data ends before it.
inline std::string shown(const Member& member, std::optional<std::uint64_t> raw) {
  if (!raw) return "?";
  std::ostringstream out;
  if (member.type == "REAL") {
    float value;
    const auto word = static_cast<std::uint32_t>(*raw);
    std::memcpy(&value, &word, sizeof value);
    out << value;
  } else if (member.type == "LREAL") {
    double value;
    std::memcpy(&value, &*raw, sizeof value);
    out << value;
  } else if (member.type == "SINT" || member.type == "INT" || member.type == "DINT" ||
             member.type == "LINT") {
    const int bits = typeBits(member.type);
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    out << static_cast<long long>((*raw ^ sign) - sign);
  } else {
    out << *raw;
  }
  return out.str();
}

// Each member's value: read at its packed place (as the declarations say), or at its aligned
// place (as a naive structure of the same members would).
inline std::map<std::string, std::string> decode(const Type& type, const std::string& data,
                                                 bool packed) {
  std::map<std::string, std::string> values;
  for (const Member& member : type.members)
    if (!member.count)
      values[member.name] =
          shown(member, read(data, packed ? member.packed : member.aligned, member.bits()));
  return values;
}

}  // namespace plc_reading
