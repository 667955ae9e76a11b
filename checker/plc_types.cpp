#include "checker/plc_types.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/cip_types.h"
#include "common/display.h"

namespace plc {
namespace {

// Words that neither tool takes as a name: IEC 61131-3's keywords and elementary types, and the
// instructions a Logix routine could mistake a member for.
// clang-format off
constexpr std::string_view reservedWords[] = {
    "ABS", "AND", "ANY", "ARRAY", "AT", "BIT", "BOOL", "BY", "BYTE", "CASE", "CONFIGURATION",
    "CONSTANT", "COP", "CPS", "DATE", "DATE_AND_TIME", "DINT", "DO", "DT", "DWORD", "ELSE",
    "ELSIF", "END_CASE", "END_FOR", "END_FUNCTION", "END_IF", "END_PROGRAM", "END_REPEAT",
    "END_STRUCT", "END_TYPE", "END_VAR", "END_WHILE", "EXIT", "FALSE", "FOR", "FUNCTION",
    "FUNCTION_BLOCK", "GOTO", "IF", "INT", "LINT", "LREAL", "LTIME", "LWORD", "MOD", "NOT", "OF",
    "OR", "POINTER", "PROGRAM", "REAL", "REF", "REPEAT", "RETAIN", "RETURN", "SINT", "STRING",
    "STRUCT", "THEN", "TIME", "TIME_OF_DAY", "TO", "TOD", "TRUE", "TYPE", "UDINT", "UINT", "ULINT",
    "UNTIL", "USINT", "VAR", "VAR_INPUT", "VAR_OUTPUT", "WHILE", "WORD", "WSTRING", "XOR"};
// clang-format on

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

bool isWordCharacter(unsigned char ch) {
  return ch < 0x80 && std::isalnum(ch);
}

// A text from the file inside a comment of either tool, or a CDATA section: printable ASCII as
// it is, every other byte as <0xHH>, and no "*)", "(*" or "]]>" that would end the comment early.
std::string commentText(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (!display::isPrintableAscii(byte)) {
      display::appendByteCode(out, byte);
      continue;
    }
    if ((ch == ')' && !out.empty() && out.back() == '*') ||
        (ch == '*' && !out.empty() && out.back() == '(') ||
        (ch == '>' && out.size() >= 2 && out.compare(out.size() - 2, 2, "]]") == 0))
      out += ' ';
    out += ch;
  }
  return out;
}

// The names of one type, each unique as both tools compare them: regardless of case.
class Names {
 public:
  explicit Names(std::string fallback) : fallback_(std::move(fallback)) {}
  // identifier() of `text`, or of the fallback where it has none, made unique by "_2", "_3".
  std::string take(std::string_view text, long long byte) {
    std::string base = identifier(text);
    if (base.empty()) base = fallback_ + "_" + std::to_string(byte);
    // The suffixes below `next` were all taken when this base was last given a name, and are
    // still: taken names stay taken. So many members of one name cost no search from "_2" each.
    int& next = next_[base];
    if (next == 0) {
      next = 2;
      if (taken_.insert(upper(base)).second) return base;
    }
    for (;; ++next) {
      const std::string suffix = "_" + std::to_string(next);
      std::string name = base.substr(0, maxName - suffix.size());
      while (!name.empty() && name.back() == '_') name.pop_back();
      name += suffix;
      if (taken_.insert(upper(name)).second) {
        ++next;
        return name;
      }
    }
  }

 private:
  std::string fallback_;
  std::set<std::string> taken_;
  std::map<std::string, int> next_;  // of each base: the first suffix not known to be taken
};

// The widest member that is declared (IEC) or copied (Logix) bit by bit where it starts or ends
// inside a byte: the widest value; a wider one is left reserved, so that no file can make a
// declaration a bit a line.
constexpr long long maxBitwise = 64;

// A member of an assembly with the members of nested assemblies taken one by one.
struct Flat {
  std::optional<long long> offset, bits;
  std::string_view type;  // the CIP type name; empty for padding, a nested assembly or no type
  std::string name, original, reference, help;
  bool padding = false;
};

// The nesting that flatten() follows; deeper assemblies are taken as their bytes.
constexpr int maxNesting = 8;
// The most members flatten() takes one by one, of all nestings together; past them a nested
// assembly is taken as its bytes too, so that assemblies that nest each other many times over
// cannot make a type of millions of members. `cut` tells that it was.
constexpr std::size_t maxFlat = eds::maxMembers;

void flatten(const eds::Layout& layout, const eds::Assembly& assembly,
             std::optional<long long> base, const std::string& prefix, int depth,
             std::vector<Flat>& out, bool& cut) {
  for (const eds::Member& member : assembly.members) {
    const std::optional<long long> offset =
        base && member.offset ? std::optional(*base + *member.offset) : std::nullopt;
    const eds::Assembly* nested = eds::isNamed(member.reference, "Assem") && depth < maxNesting
                                      ? eds::findAssembly(layout, member.reference)
                                      : nullptr;
    if (nested && nested != &assembly && !nested->members.empty()) {
      if (out.size() + nested->members.size() <= maxFlat) {
        flatten(layout, *nested, offset, prefix + member.name + " ", depth + 1, out, cut);
        continue;
      }
      cut = true;
    }
    Flat flat;
    flat.offset = offset;
    flat.bits = member.bits;
    flat.type = member.type;
    flat.name = prefix + member.name;
    flat.original = member.name;
    flat.reference = member.reference;
    flat.help = member.help;
    flat.padding = member.reference.empty();
    out.push_back(std::move(flat));
  }
}

const cip::Type* typeNamed(std::string_view name) {
  for (const cip::Type& type : cip::types)
    if (name == type.name) return &type;
  return nullptr;
}

// The elementary types of a tool: those named as CIP names them, and the one it reads raw bytes
// of 1, 2, 4 and 8 bytes as (IEC's bit strings; Logix, which has none, its unsigned integers).
struct ToolTypes {
  std::vector<std::string_view> same;
  std::string_view raw[4];
};
const ToolTypes iecTypes{{"BOOL", "SINT", "INT", "DINT", "LINT", "USINT", "UINT", "UDINT", "ULINT",
                          "REAL", "LREAL", "BYTE", "WORD", "DWORD", "LWORD"},
                         {"BYTE", "WORD", "DWORD", "LWORD"}};
const ToolTypes logixTypes{
    {"SINT", "INT", "DINT", "LINT", "USINT", "UINT", "UDINT", "ULINT", "REAL", "LREAL"},
    {"USINT", "UINT", "UDINT", "ULINT"}};

// The type of a member of whole bytes: its CIP type where the tool has one of that name and size,
// else the tool's raw type of its size; null for a size that has none.
const char* typeOf(const ToolTypes& tool, std::string_view cipName, long long bits) {
  if (const cip::Type* type = typeNamed(cipName); type && type->size * 8 == bits)
    if (std::find(tool.same.begin(), tool.same.end(), cipName) != tool.same.end())
      return type->name;
  for (int i = 0; i < 4; ++i)
    if (bits == 8LL << i) return tool.raw[i].data();
  return nullptr;
}

// "byte 18", "byte 0 bit 3"; with `bit`, also bit 0 ("byte 0 bit 0"), as for a one-bit member.
std::string place(long long bits, bool bit = false) {
  return "byte " + std::to_string(bits / 8) +
         (bits % 8 || bit ? " bit " + std::to_string(bits % 8) : "");
}

std::string quotedName(const Flat& flat) {
  return "\"" + commentText(flat.name) + "\"" +
         (flat.reference.empty() ? "" : " (" + commentText(flat.reference) + ")");
}

// The opening of a note on a member of known place and size that is not whole bytes:
// "\"Value\" (Param5) covers 12 bits from byte 3 bit 2".
std::string covers(const Flat& flat) {
  return quotedName(flat) + " covers " + std::to_string(*flat.bits) + " bits from " +
         place(*flat.offset);
}

// Whether the layout of `flat` is known; adds the note where it is not, after which nothing more
// of the type can be placed.
bool known(const Flat& flat, Type& type) {
  if (flat.offset && flat.bits) return true;
  type.notes.push_back("the place or size of " + quotedName(flat) +
                       " is not known, so it and the members after it are left out; fix the "
                       "file (pramo-eds --check) and write the types again");
  return false;
}

void declareIec(const std::vector<Flat>& flats, Type& type) {
  Names names("Member");
  long long at = 0;
  const auto add = [&](Field field) {
    field.place = field.offset;
    type.fields.push_back(std::move(field));
  };
  const auto bit = [&](long long offset, const std::string& name, const Flat* of) {
    Field field;
    field.name = name;
    field.type = "BIT";
    field.offset = offset;
    field.bits = 1;
    field.reserved = of == nullptr;
    if (of) {
      field.original = of->name;
      field.reference = of->reference;
      field.help = of->help;
    }
    add(std::move(field));
  };
  const auto reserve = [&](long long from, long long bits) {
    for (; bits > 0 && from % 8; ++from, --bits)
      bit(from,
          names.take("Reserved_" + std::to_string(from / 8) + "_" + std::to_string(from % 8), 0),
          nullptr);
    if (bits >= 8) {
      Field field;
      field.name = names.take("Reserved_" + std::to_string(from / 8), 0);
      field.type = "BYTE";
      field.count = bits / 8 > 1 ? bits / 8 : 0;
      field.offset = from;
      field.bits = bits / 8 * 8;
      field.reserved = true;
      add(std::move(field));
      from += field.bits;
      bits %= 8;
    }
    for (; bits > 0; ++from, --bits)
      bit(from,
          names.take("Reserved_" + std::to_string(from / 8) + "_" + std::to_string(from % 8), 0),
          nullptr);
  };
  for (const Flat& flat : flats) {
    if (!known(flat, type)) return;
    const long long offset = *flat.offset, bits = *flat.bits;
    if (bits <= 0) continue;
    if (offset < at) {
      type.notes.push_back(quotedName(flat) + " overlaps the member before it and is left out");
      continue;
    }
    reserve(at, offset - at);
    at = offset + bits;
    if (flat.padding) {
      reserve(offset, bits);
      continue;
    }
    if (bits == 1) {
      bit(offset, names.take(flat.name, offset / 8), &flat);
      continue;
    }
    if ((offset % 8 || bits % 8) && bits > maxBitwise) {
      type.notes.push_back(covers(flat) +
                           ", not whole bytes and more than any value: it is declared as reserved");
      reserve(offset, bits);
      continue;
    }
    if (offset % 8 || bits % 8) {
      type.notes.push_back(covers(flat) +
                           ", not whole bytes: no type overlays it, even packed, so it is "
                           "declared as its bits, one BIT each, the lowest first");
      const std::string base = names.take(flat.name, offset / 8);
      for (long long i = 0; i < bits; ++i)
        bit(offset + i, names.take(base + "_" + std::to_string(i), 0), &flat);
      continue;
    }
    Field field;
    field.name = names.take(flat.name, offset / 8);
    const char* iec = typeOf(iecTypes, flat.type, bits);
    field.type = iec ? iec : "BYTE";
    field.count = iec ? 0 : bits / 8;
    field.offset = offset;
    field.bits = bits;
    field.original = flat.name;
    field.reference = flat.reference;
    field.help = flat.help;
    add(std::move(field));
  }
  if (at < type.bytes * 8) reserve(at, type.bytes * 8 - at);
}

void declareLogix(const std::vector<Flat>& flats, Type& type) {
  Names names("Member");
  for (const Flat& flat : flats) {
    if (!known(flat, type)) break;
    const long long offset = *flat.offset, bits = *flat.bits;
    if (flat.padding || bits <= 0) continue;
    Field field;
    field.name = names.take(flat.name, offset / 8);
    field.offset = offset;
    field.bits = bits;
    field.original = flat.name;
    field.reference = flat.reference;
    field.help = flat.help;
    const char* logix = typeOf(logixTypes, flat.type, bits);
    if ((offset % 8 || bits % 8) && bits > maxBitwise) {
      type.notes.push_back(covers(flat) +
                           ", not whole bytes and more than any value: the routine leaves it out");
      continue;
    }
    if (bits == 1) {
      field.type = "BOOL";
    } else if (offset % 8 == 0 && bits % 8 == 0) {
      field.type = logix ? logix : "SINT";
      field.count = logix ? 0 : bits / 8;
    } else {
      field.bitwise = true;
      // The member's own integer type where it has its size; else the smallest unsigned one
      // that holds its bits.
      const long long size = bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 32 ? 32 : 64;
      const bool own = logix && bits % 8 == 0 && std::string_view(logix) != "REAL" &&
                       std::string_view(logix) != "LREAL";
      field.type = own ? logix : typeOf(logixTypes, "", size);
      type.notes.push_back(covers(flat) + ", not whole bytes: the routine copies it bit by bit");
    }
    type.fields.push_back(std::move(field));
  }
  // Where Logix puts each member in its own type.
  long long at = 0, widest = 1;
  int hostBits = 8;  // of the hidden SINT that BOOLs share; 8: none open
  for (Field& field : type.fields) {
    if (field.type == "BOOL") {
      if (hostBits == 8) {
        hostBits = 0;
        ++at;
      }
      field.place = (at - 1) * 8 + hostBits++;
      continue;
    }
    hostBits = 8;
    // Every type but BOOL that a Logix field takes is a CIP elementary type of that name.
    const long long element = typeNamed(field.type)->size;
    const long long align = field.count ? std::max<long long>(element, 4) : element;
    at = (at + align - 1) / align * align;
    field.place = at * 8;
    at += element * std::max<long long>(field.count, 1);
    widest = std::max(widest, align);
  }
  const long long unit = widest >= 8 ? 8 : 4;
  type.size = (at + unit - 1) / unit * unit;
}

}  // namespace

std::string identifier(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    if (isWordCharacter(static_cast<unsigned char>(ch)))
      out += ch;
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out.empty()) return out;
  const std::string shout = upper(out);
  const bool reserved = std::find(std::begin(reservedWords), std::end(reservedWords), shout) !=
                        std::end(reservedWords);
  if (std::isdigit(static_cast<unsigned char>(out[0])) || reserved) out = "P_" + out;
  if (out.size() > maxName) out.resize(maxName);
  while (out.back() == '_') out.pop_back();
  return out;
}

Declarations declare(const eds::Layout& layout, Tool tool) {
  Declarations result;
  result.tool = tool;
  const eds::Connection* connection = nullptr;
  for (const eds::Connection& c : layout.connections)
    if (c.key == "Connection1") connection = &c;
  if (!connection && !layout.connections.empty()) connection = &layout.connections.front();
  if (!connection) {
    result.why = "the file declares no connection, so no I/O data to map";
    return result;
  }
  result.connection = connection->key;
  result.title = connection->name;
  result.format = eds::commFormat(*connection);
  for (const auto& [side, input] :
       {std::pair{&connection->toOriginator, true}, std::pair{&connection->toTarget, false}}) {
    const eds::Assembly* assembly = eds::findAssembly(layout, side->assembly);
    const std::optional<long long> bytes = side->bytes ? side->bytes
                                           : assembly  ? eds::bytesOf(assembly->bits)
                                                       : std::nullopt;
    if (!bytes) {
      result.why = connection->key + "'s " + (input ? "T->O" : "O->T") +
                   " size is not known; fix the file (pramo-eds --check) and write the types again";
      result.types.clear();
      return result;
    }
    if (*bytes == 0) continue;
    Type type;
    type.name = input ? "Pramo_Input" : "Pramo_Output";
    type.tag = input ? "Pramo_In" : "Pramo_Out";
    type.assembly = side->assembly;
    type.title = assembly ? assembly->name : "";
    type.input = input;
    type.bytes = *bytes;
    type.size = *bytes;
    std::vector<Flat> flats;
    bool cut = false;
    if (assembly) flatten(layout, *assembly, 0, "", 0, flats, cut);
    if (cut)
      type.notes.push_back("its nested assemblies hold more than " + std::to_string(maxFlat) +
                           " members together; those past them are declared as the bytes of "
                           "their assembly");
    if (!assembly)
      type.notes.push_back(
          "the file names no assembly for this data, so its members are not "
          "known; it is declared as reserved bytes");
    if (tool == Tool::iec)
      declareIec(flats, type);
    else
      declareLogix(flats, type);
    result.types.push_back(std::move(type));
  }
  return result;
}

namespace {

// "Pramo to PLC (Assem100, T->O, what the PLC reads): 42 bytes".
std::string heading(const Type& type) {
  return (type.title.empty() ? std::string() : commentText(type.title) + " ") + "(" +
         commentText(type.assembly.empty() ? "no assembly" : type.assembly) + ", " +
         (type.input ? "T->O, what the PLC reads" : "O->T, what the PLC writes") +
         "): " + eds::counted(type.bytes, "byte");
}

// Why `declarations` hold no type, as a comment says it.
std::string noTypes(const Declarations& declarations) {
  return commentText(declarations.why.empty() ? "the connection carries no data"
                                              : declarations.why);
}

// The file's words for a field: "Param5 \"Gross Value\": Gross weight".
std::string described(const Field& field) {
  if (field.reserved) return "reserved";
  std::string out = commentText(field.reference);
  if (!field.original.empty())
    out += (out.empty() ? "\"" : " \"") + commentText(field.original) + "\"";
  if (!field.help.empty()) out += ": " + commentText(field.help);
  return out;
}

std::string iecTypeText(const Field& field) {
  if (!field.count) return field.type;
  return "ARRAY[0.." + std::to_string(field.count - 1) + "] OF " + field.type;
}

}  // namespace

void printIec(std::ostream& out, const Declarations& declarations) {
  out << "(* IEC 61131-3 types of " << commentText(declarations.connection) << " \""
      << commentText(declarations.title)
      << "\", written by pramo-eds from the EDS file.\n"
         "   Each overlays its data byte for byte (pack_mode 1, as CODESYS and TwinCAT read it):\n"
         "   map it onto the generic module's I/O image at the data's first byte. The data is\n"
         "   little-endian, as CIP sends it and x86 and ARM controllers keep it. *)\n";
  if (declarations.types.empty()) out << "\n(* " << noTypes(declarations) << " *)\n";
  for (const Type& type : declarations.types) {
    out << "\n(* " << heading(type) << " *)\n";
    for (const std::string& note : type.notes) out << "(* Note: " << note << " *)\n";
    if (type.fields.empty()) continue;
    std::size_t width = 0;
    for (const Field& field : type.fields)
      width = std::max(width, field.name.size() + 3 + iecTypeText(field).size() + 1);
    out << "{attribute 'pack_mode' := '1'}\nTYPE " << type.name << " :\nSTRUCT\n";
    for (const Field& field : type.fields) {
      std::string line = field.name + " : " + iecTypeText(field) + ";";
      line.resize(width, ' ');
      out << "    " << line << " (* " << place(field.offset, field.bits == 1) << ": "
          << described(field) << " *)\n";
    }
    out << "END_STRUCT\nEND_TYPE\n";
  }
}

namespace {

std::string cdata(const std::string& text) {
  return "<![CDATA[" + text + "]]>";
}

const char* radix(const std::string& type) {
  return type == "REAL" || type == "LREAL" ? "Float" : "Decimal";
}

// The hidden SINT that holds the BOOLs from `field` on: Logix names it "ZZZZZZZZZZ" with the
// type's name and a number.
std::string hostName(const Type& type, int number) {
  const std::string digits = std::to_string(number);
  return "ZZZZZZZZZZ" + type.name.substr(0, maxName - 10 - digits.size()) + digits;
}

// An element of a field's value: "Pramo_In.Flag", "Pramo_In.Value.3", "Pramo_In.Raw[1].2".
std::string member(const Type& type, const Field& field, long long bit = -1) {
  std::string out = type.tag + "." + field.name;
  if (bit < 0) return field.count ? out + "[0]" : out;
  if (field.count) return out + "[" + std::to_string(bit / 8) + "]." + std::to_string(bit % 8);
  return out + "." + std::to_string(bit);
}

std::string bufferName(const Type& type) {
  return type.tag + "_Bytes";
}

// "Pramo_In_Bytes[18]", "Pramo_In_Bytes[3].2".
std::string bufferAt(const Type& type, long long bit, bool single) {
  std::string out = bufferName(type) + "[" + std::to_string(bit / 8) + "]";
  return single ? out + "." + std::to_string(bit % 8) : out;
}

// The routine's lines for one type.
std::vector<std::string> copies(const Type& type, const eds::CommFormat& format) {
  std::vector<std::string> lines;
  const std::string data = std::string(moduleName) + (type.input ? ":I" : ":O") + ".Data[0]";
  const std::string bytes = std::to_string(type.bytes);
  lines.push_back("(* " + heading(type) + " *)");
  for (const std::string& note : type.notes) lines.push_back("(* Note: " + note + " *)");
  if (type.input)
    lines.push_back("CPS(" + data + ", " + bufferAt(type, 0, false) + ", " + bytes +
                    "); (* all at once, as the I/O data may change between copies *)");
  for (const Field& field : type.fields) {
    const std::string at = "(* " + place(field.offset, field.bits == 1) + " *)";
    if (field.type == "BOOL" || field.bitwise) {
      for (long long i = 0; i < field.bits; ++i) {
        const std::string value =
            field.type == "BOOL" ? member(type, field) : member(type, field, i);
        const std::string raw = bufferAt(type, field.offset + i, true);
        lines.push_back((type.input ? value + " := " + raw : raw + " := " + value) + "; " +
                        (i == 0 ? at : ""));
        if (lines.back().back() == ' ') lines.back().pop_back();
      }
      continue;
    }
    const std::string raw = bufferAt(type, field.offset, false);
    const std::string value = member(type, field);
    const std::string length =
        std::to_string(type.input ? std::max<long long>(field.count, 1) : field.bits / 8);
    lines.push_back("COP(" + (type.input ? raw + ", " + value : value + ", " + raw) + ", " +
                    length + "); " + at);
  }
  if (!type.input)
    lines.push_back("CPS(" + bufferAt(type, 0, false) + ", " + data + ", " +
                    std::to_string(type.bytes / format.bytes) + "); (* " +
                    std::to_string(type.bytes / format.bytes) + " " + format.type + " *)");
  return lines;
}

}  // namespace

void printL5x(std::ostream& out, const Declarations& declarations) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<RSLogix5000Content SchemaRevision=\"1.0\" SoftwareRevision=\"32.00\" TargetName=\""
      << programName
      << "\" TargetType=\"Program\" ContainsContext=\"true\" ExportOptions=\"NoRawData "
         "Context Dependencies\">\n"
      << "<Controller Use=\"Context\" Name=\"" << moduleName << "\">\n"
      << "<DataTypes Use=\"Context\">\n";
  for (const Type& type : declarations.types) {
    if (type.fields.empty()) continue;
    out << "<DataType Name=\"" << type.name << "\" Family=\"NoFamily\" Class=\"User\">\n"
        << "<Description>\n"
        << cdata(heading(type) + "; " + std::to_string(type.size) + " bytes as Logix lays it out")
        << "\n</Description>\n<Members>\n";
    int hosts = 0;
    for (const Field& field : type.fields) {
      const std::string description = "\n<Description>\n" +
                                      cdata(place(field.offset, field.bits == 1) +
                                            " of the data, " + place(field.place, field.bits == 1) +
                                            " of " + type.name + ": " + described(field)) +
                                      "\n</Description>\n";
      if (field.type == "BOOL") {
        if (field.place % 8 == 0)  // the first BOOL of a new hidden SINT
          out << "<Member Name=\"" << hostName(type, hosts++)
              << "\" DataType=\"SINT\" Dimension=\"0\" Radix=\"Decimal\" Hidden=\"true\" "
                 "ExternalAccess=\"Read/Write\"/>\n";
        out << "<Member Name=\"" << field.name
            << "\" DataType=\"BIT\" Dimension=\"0\" Radix=\"Decimal\" Hidden=\"false\" Target=\""
            << hostName(type, hosts - 1) << "\" BitNumber=\"" << field.place % 8
            << "\" ExternalAccess=\"Read/Write\">" << description << "</Member>\n";
        continue;
      }
      out << "<Member Name=\"" << field.name << "\" DataType=\"" << field.type << "\" Dimension=\""
          << field.count << "\" Radix=\"" << radix(field.type)
          << "\" Hidden=\"false\" ExternalAccess=\"Read/Write\">" << description << "</Member>\n";
    }
    out << "</Members>\n</DataType>\n";
  }
  out << "</DataTypes>\n<Programs Use=\"Context\">\n"
      << "<Program Use=\"Target\" Name=\"" << programName
      << "\" TestEdits=\"false\" MainRoutineName=\"" << programName
      << "\" Disabled=\"false\" UseAsFolder=\"false\">\n<Description>\n"
      << cdata("the I/O data of " + commentText(declarations.connection) + " \"" +
               commentText(declarations.title) + "\" of the generic module " + moduleName +
               " (Comm Format Data - " + declarations.format.type +
               "), member by member; written by pramo-eds from the EDS file")
      << "\n</Description>\n<Tags>\n";
  for (const Type& type : declarations.types) {
    if (!type.fields.empty())
      out << "<Tag Name=\"" << type.tag << "\" TagType=\"Base\" DataType=\"" << type.name
          << "\" ExternalAccess=\"Read/Write\"/>\n";
    out << "<Tag Name=\"" << bufferName(type)
        << "\" TagType=\"Base\" DataType=\"SINT\" Dimensions=\"" << type.bytes
        << "\" Radix=\"Hex\" ExternalAccess=\"Read/Write\"/>\n";
  }
  out << "</Tags>\n<Routines>\n<Routine Name=\"" << programName << "\" Type=\"ST\">\n<STContent>\n";
  std::vector<std::string> lines;
  if (declarations.types.empty()) lines.push_back("(* " + noTypes(declarations) + " *)");
  for (const Type& type : declarations.types) {
    for (std::string& line : copies(type, declarations.format)) lines.push_back(std::move(line));
  }
  for (std::size_t i = 0; i < lines.size(); ++i)
    out << "<Line Number=\"" << i << "\">" << cdata(lines[i]) << "</Line>\n";
  out << "</STContent>\n</Routine>\n</Routines>\n</Program>\n</Programs>\n</Controller>\n"
         "</RSLogix5000Content>\n";
}

void print(std::ostream& out, const Declarations& declarations) {
  if (declarations.tool == Tool::iec)
    printIec(out, declarations);
  else
    printL5x(out, declarations);
}

}  // namespace plc
