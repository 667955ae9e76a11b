#include "checker/plc_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "generator/render.h"
#include "plc_reading.h"

namespace {

namespace fs = std::filesystem;

const std::string ownSelection =
    fixtures::selection({2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43});

eds::Layout layoutOf(std::string_view text) {
  eds::Problems problems;
  return eds::layout(eds::read(text, problems), problems);
}

// The file a run writes from `selection` with the shipped template pieces.
std::string renderedFile(const std::string& selection) {
  fs::current_path(PRAMO_SOURCE_DIR);
  Pieces pieces;
  EXPECT_FALSE(readTemplatePieces(pieces));
  return render(fixtures::selectionOf(selection), pieces).bytes;
}

std::string printed(const eds::Layout& layout, plc::Tool tool) {
  std::ostringstream out;
  plc::print(out, plc::declare(layout, tool));
  return out.str();
}

// Bit members, values that start or end inside a byte, 8-byte values at odd bytes.
const char* const bitsFile =
    "[Params]\n"
    "  Param1 = 0,,,0x0000,0xC1,1,\"Ready\",\"\",\"\",,,0,,,,,,,,,0;\n"
    "  Param2 = 0,,,0x0000,0xC1,1,\"Fault (*)\",\"\",\"\",,,0,,,,,,,,,0;\n"
    "  Param3 = 0,,,0x0000,0xC6,1,\"Mode\",\"\",\"\",,,0,,,,,,,,,0;\n"
    "  Param4 = 0,,,0x0000,0xC3,2,\"Count\",\"\",\"\",,,0,,,,,,,,,0;\n"
    "  Param5 = 0,,,0x0000,0xC4,4,\"Sum\",\"\",\"\",,,0,,,,,,,,,0;\n"
    "  Param6 = 0,,,0x0000,0xCB,8,\"Level\",\"\",\"\",,,0,,,,,,,,,0;\n"
    "[Assembly]\n"
    "  Assem100 = \"Bits in\", \"\", 16, 0x0000, ,,\n"
    "    1,Param1, 1,Param2, 3,Param3, 3,, 16,Param4, 32,Param5, 64,Param6, 4,Param3, 4,;\n"
    "  Assem101 = \"Bits out\", \"\", 3, 0x0000, ,, 1,Param1, 7,, 16,Param4;\n"
    "[Connection Manager]\n"
    "  Connection1 = 0x04010002, 0x44640405, 10000, 3, Assem101, 10000, 16, Assem100, ,, ,,\n"
    "    \"Exclusive Owner\", \"\", \"20 04 24 66 2C 65 2C 64\";\n";

// A value of the file's layout, nested assemblies taken member by member.
struct Truth {
  long long offset, bits;
  std::string reference;
};

void flatten(const eds::Layout& layout, const eds::Assembly& assembly, long long base,
             std::vector<Truth>& out) {
  for (const eds::Member& member : assembly.members) {
    ASSERT_TRUE(member.offset && member.bits);
    if (const eds::Assembly* nested = eds::findAssembly(layout, member.reference)) {
      flatten(layout, *nested, base + *member.offset, out);
      continue;
    }
    if (!member.reference.empty())
      out.push_back({base + *member.offset, *member.bits, member.reference});
  }
}

// The values of the assembly of each direction of Connection1: T->O first.
std::vector<std::vector<Truth>> truths(const eds::Layout& layout) {
  std::vector<std::vector<Truth>> out;
  for (const eds::Connection& c : layout.connections) {
    if (c.key != "Connection1") continue;
    for (const std::string& key : {c.toOriginator.assembly, c.toTarget.assembly}) {
      const eds::Assembly* assembly = eds::findAssembly(layout, key);
      if (!assembly || assembly->bits.value_or(0) == 0) continue;
      out.emplace_back();
      flatten(layout, *assembly, 0, out.back());
    }
  }
  return out;
}

// The parameter a member's comment names ("byte 18: Param96 ..."), and the byte and bit it says.
struct Said {
  std::string reference;
  long long bit = -1;
};
Said said(const std::string& comment) {
  static const std::regex form(
      R"(byte (\d+)(?: bit (\d))?(?: of the data, .*)?: (Param\d+|reserved))");
  std::smatch match;
  Said out;
  if (!std::regex_search(comment, match, form)) return out;
  out.bit = std::stoll(match[1]) * 8 + (match[2].matched ? std::stoll(match[2]) : 0);
  if (match[3] != "reserved") out.reference = match[3];
  return out;
}

// The selections the declarations are tried on.
struct Case {
  const char* what;
  std::string file;
};
std::vector<Case> cases() {
  return {
      {"the simulator's own", renderedFile(ownSelection)},
      {"all 44 channels", renderedFile(std::string(44, '1'))},
      {"only outputs", renderedFile(fixtures::selection({38, 39, 40}))},
      {"bit members", bitsFile},
      {"a nested assembly",
       fixtures::readFile(fs::path(PRAMO_SOURCE_DIR) / "tests/data/full_example.eds")},
  };
}

// IEC: the packed types overlay the data byte for byte: each member, placed by the packed rule,
// sits at the layout's offset of the value its comment names, whole values with their size,
// and the type is as long as the data.
TEST(PlcTypes, IecMembersSitAtTheLayoutsOffsets) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const eds::Layout layout = layoutOf(c.file);
    const std::string text = printed(layout, plc::Tool::iec);
    std::vector<std::string> faults;
    const auto types = plc_reading::parse(text, faults);
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults) << text;
    const auto values = truths(layout);
    ASSERT_EQ(types.size(), values.size()) << text;
    for (std::size_t t = 0; t < types.size(); ++t) {
      const plc_reading::Type& type = types[t];
      EXPECT_TRUE(type.packedPragma);
      const bool input = t == 0 && std::string(c.what) != "only outputs";
      EXPECT_EQ(type.name, input ? "Pramo_Input" : "Pramo_Output");
      long long bytes = 0;
      for (const Truth& truth : values[t])
        bytes = std::max(bytes, (truth.offset + truth.bits + 7) / 8);
      EXPECT_GE(type.packedBits, bytes * 8);
      std::set<std::string> found;
      for (const plc_reading::Member& member : type.members) {
        SCOPED_TRACE(member.name);
        const Said at = said(member.comment);
        EXPECT_EQ(at.bit, member.packed) << member.comment;
        if (at.reference.empty()) continue;
        const Truth* truth = nullptr;
        for (const Truth& value : values[t])
          if (value.reference == at.reference && value.offset <= member.packed &&
              member.packed < value.offset + value.bits)
            truth = &value;
        ASSERT_NE(truth, nullptr) << member.comment;
        if (member.type != "BIT" || truth->bits == 1) {
          EXPECT_EQ(member.packed, truth->offset);
          EXPECT_EQ(member.bits(), truth->bits);
        }
        found.insert(at.reference + "@" + std::to_string(truth->offset));
      }
      EXPECT_EQ(found.size(), values[t].size()) << "a value without a member";
    }
  }
}

// The elements and attributes of an L5X file, found by a small reader that fails on anything
// not well-formed: unbalanced elements, an unquoted attribute, an unclosed CDATA or comment.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // its CDATA
  std::vector<Element> children;
};

bool readXml(const std::string& text, Element& root, std::string& why) {
  std::vector<Element*> open{&root};
  std::size_t at = text.rfind("?>", 100);
  if (text.rfind("<?xml ", 0) != 0 || at == std::string::npos)
    return why = "no XML declaration", false;
  at += 2;
  static const std::regex attribute(R"(\s+([A-Za-z_][\w.-]*)="([^"<&]*)\")");
  while ((at = text.find('<', at)) != std::string::npos) {
    if (text.compare(at, 9, "<![CDATA[") == 0) {
      const std::size_t end = text.find("]]>", at);
      if (end == std::string::npos) return why = "an unclosed CDATA", false;
      open.back()->text += text.substr(at + 9, end - at - 9);
      at = end + 3;
      continue;
    }
    const std::size_t end = text.find('>', at);
    if (end == std::string::npos) return why = "an unclosed tag", false;
    std::string tag = text.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag[0] == '/') {
      if (open.size() < 2 || open.back()->name != tag.substr(1))
        return why = "</" + tag.substr(1) + "> closes " + open.back()->name, false;
      open.pop_back();
      continue;
    }
    const bool empty = tag.back() == '/';
    if (empty) tag.pop_back();
    Element element;
    const std::size_t space = tag.find_first_of(" \n");
    element.name = tag.substr(0, space);
    std::string rest = space == std::string::npos ? "" : tag.substr(space);
    std::smatch match;
    while (std::regex_search(rest, match, attribute) && match.position(0) == 0) {
      if (!element.attributes.emplace(match[1], match[2]).second)
        return why = "a repeated attribute in " + element.name, false;
      rest = match.suffix();
    }
    if (rest.find_first_not_of(" \n") != std::string::npos)
      return why = "a malformed attribute in <" + tag + ">", false;
    open.back()->children.push_back(element);
    if (!empty) open.push_back(&open.back()->children.back());
  }
  if (open.size() != 1) return why = "<" + open.back()->name + "> is not closed", false;
  return true;
}

const Element* child(const Element& parent, const std::string& name) {
  for (const Element& element : parent.children)
    if (element.name == name) return &element;
  return nullptr;
}

// Where Logix puts each member of a user-defined type, in bits, as its manual states it: BOOLs
// (BIT members) in the hidden SINT they name, each value at a multiple of its size (8 bytes for
// LINT, ULINT and LREAL), an array at a multiple of 4 bytes or its element's; the type a
// multiple of 4 bytes, 8 with an 8-byte member. Hidden SINTs by name, the rest in order.
std::map<std::string, long long> logixPlaces(const Element& members, long long& size) {
  std::map<std::string, long long> places;
  long long at = 0, widest = 1;
  for (const Element& member : members.children) {
    const std::string& type = member.attributes.at("DataType");
    if (type == "BIT") {
      places[member.attributes.at("Name")] =
          places.at(member.attributes.at("Target")) + std::stoll(member.attributes.at("BitNumber"));
      continue;
    }
    const long long element = plc_reading::typeBits(type) / 8;
    const long long count = std::stoll(member.attributes.at("Dimension"));
    const long long align = count ? std::max(element, 4LL) : element;
    at = (at + align - 1) / align * align;
    places[member.attributes.at("Name")] = at * 8;
    at += element * std::max(count, 1LL);
    widest = std::max(widest, align);
  }
  size = (at + (widest >= 8 ? 7 : 3)) / (widest >= 8 ? 8 : 4) * (widest >= 8 ? 8 : 4);
  return places;
}

// Logix: the file is well-formed and holds the elements an import needs; each member's place
// as it says it is where Logix's rule puts it; every value of the layout is copied from its true
// byte offset with its length, the input data read at once and the output data written at once.
TEST(PlcTypes, LogixFileCopiesEveryValueFromItsOffset) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const eds::Layout layout = layoutOf(c.file);
    const std::string text = printed(layout, plc::Tool::logix);
    Element root;
    std::string why;
    ASSERT_TRUE(readXml(text, root, why)) << why << '\n' << text;
    ASSERT_EQ(root.children.size(), 1u);
    const Element& content = root.children[0];
    EXPECT_EQ(content.name, "RSLogix5000Content");
    EXPECT_EQ(content.attributes.at("TargetType"), "Program");
    EXPECT_EQ(content.attributes.at("TargetName"), "Pramo_Map");
    const Element* controller = child(content, "Controller");
    ASSERT_NE(controller, nullptr);
    const Element* dataTypes = child(*controller, "DataTypes");
    const Element* programs = child(*controller, "Programs");
    ASSERT_TRUE(dataTypes && programs);
    const Element* program = child(*programs, "Program");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->attributes.at("MainRoutineName"), "Pramo_Map");
    const Element* tags = child(*program, "Tags");
    const Element* routines = child(*program, "Routines");
    ASSERT_TRUE(tags && routines);
    const Element* routine = child(*routines, "Routine");
    ASSERT_TRUE(routine && routine->attributes.at("Type") == "ST");
    const Element* content2 = child(*routine, "STContent");
    ASSERT_NE(content2, nullptr);

    // Each type's members, their types and places.
    std::map<std::string, std::map<std::string, std::string>> typeOf;  // tag -> member -> type
    std::map<std::string, std::map<std::string, std::string>> referenceOf;
    const auto values = truths(layout);
    ASSERT_EQ(dataTypes->children.size(), values.size());
    for (const Element& type : dataTypes->children) {
      const std::string& name = type.attributes.at("Name");
      SCOPED_TRACE(name);
      EXPECT_EQ(type.attributes.at("Class"), "User");
      const Element* members = child(type, "Members");
      ASSERT_NE(members, nullptr);
      long long size = 0;
      const auto places = logixPlaces(*members, size);
      EXPECT_NE(child(type, "Description")->text.find(std::to_string(size) + " bytes as Logix"),
                std::string::npos);
      const std::string tag = name == "Pramo_Input" ? "Pramo_In" : "Pramo_Out";
      for (const Element& member : members->children) {
        const std::string& memberName = member.attributes.at("Name");
        EXPECT_LE(memberName.size(), 40u);
        EXPECT_TRUE(plc_reading::isIdentifier(memberName)) << memberName;
        if (member.attributes.at("Hidden") == "true") continue;
        const std::string description = child(member, "Description")->text;
        const std::string inType =
            " byte " + std::to_string(places.at(memberName) / 8) +
            (places.at(memberName) % 8 || member.attributes.at("DataType") == "BIT"
                 ? " bit " + std::to_string(places.at(memberName) % 8)
                 : "") +
            " of " + name + ":";
        EXPECT_NE(description.find(inType), std::string::npos) << description;
        typeOf[tag][memberName] = member.attributes.at("DataType");
        referenceOf[tag][memberName] = said(description).reference;
      }
    }

    // The routine: every copy, checked against the layout.
    std::map<std::string, std::set<std::string>> copied;  // tag -> "ParamN@bit"
    static const std::regex cop(
        R"(COP\((Pramo_In)_Bytes\[(\d+)\], Pramo_In\.(\w+)(\[0\])?, (\d+)\);.*|COP\((Pramo_Out)\.(\w+)(\[0\])?, Pramo_Out_Bytes\[(\d+)\], (\d+)\);.*)");
    static const std::regex bit(
        R"((Pramo_In)\.(\w+)(?:\.(\d+))? := Pramo_In_Bytes\[(\d+)\]\.(\d);.*|Pramo_Out_Bytes\[(\d+)\]\.(\d) := (Pramo_Out)\.(\w+)(?:\.(\d+))?;.*)");
    static const std::regex cps(
        R"(CPS\((Pramo:I\.Data\[0\]|Pramo_Out_Bytes\[0\]), (Pramo_In_Bytes\[0\]|Pramo:O\.Data\[0\]), (\d+)\);.*)");
    int blockCopies = 0;
    for (const Element& line : content2->children) {
      const std::string& code = line.text;
      std::smatch m;
      if (code.rfind("(*", 0) == 0) continue;
      const auto valueAt = [&](const std::string& tag, const std::string& member, long long at,
                               long long bits) {
        const std::string reference = referenceOf[tag][member];
        bool matches = false;
        for (const auto& side : values)
          for (const Truth& truth : side)
            if (truth.reference == reference && truth.offset == at && truth.bits == bits)
              matches = true;
        EXPECT_TRUE(matches) << code << " copies " << bits << " bits from bit " << at;
        copied[tag].insert(reference + "@" + std::to_string(at));
      };
      if (std::regex_match(code, m, cop)) {
        const bool input = m[1].matched;
        const std::string tag = input ? "Pramo_In" : "Pramo_Out";
        const std::string member = input ? m[3] : m[7];
        const long long at = std::stoll(input ? m[2] : m[9]) * 8;
        const long long length = std::stoll(input ? m[5] : m[10]);
        // COP's length counts the destination's elements.
        const long long bits =
            input ? length * plc_reading::typeBits(typeOf[tag][member]) : length * 8;
        valueAt(tag, member, at, bits);
      } else if (std::regex_match(code, m, bit)) {
        const bool input = m[1].matched;
        const std::string tag = input ? "Pramo_In" : "Pramo_Out";
        const std::string member = input ? m[2] : m[9];
        const long long at = std::stoll(input ? m[4] : m[6]) * 8 + std::stoll(input ? m[5] : m[7]);
        const std::string index = input ? m[3] : m[10];
        if (index.empty() || index == "0") {
          const bool single = typeOf[tag][member] == "BIT";
          long long bits = single ? 1 : 0;
          if (!single)  // a value copied bit by bit: its length is the count of its bit copies
            for (const Element& other : content2->children)
              if (other.text.find(tag + "." + member + ".") != std::string::npos) ++bits;
          valueAt(tag, member, at, bits);
        }
      } else if (std::regex_match(code, m, cps)) {
        ++blockCopies;
        const long long bytes = std::stoll(m[3]);
        EXPECT_GT(bytes, 0);
      } else {
        ADD_FAILURE() << "a line the routine should not hold: " << code;
      }
    }
    EXPECT_EQ(blockCopies, static_cast<int>(values.size()));
    std::size_t all = 0;
    for (const auto& side : values) all += side.size();
    std::size_t seen = 0;
    for (const auto& [tag, set] : copied) seen += set.size();
    EXPECT_EQ(seen, all) << "a value the routine does not copy";
    std::size_t bufferTags = 0;
    for (const Element& tag : tags->children)
      if (tag.attributes.at("Name").find("_Bytes") != std::string::npos) ++bufferTags;
    EXPECT_EQ(bufferTags, values.size());
  }
}

// The simulator's selection where the packed and the aligned rules part: the hand-worked table
// of both, byte offsets in the data and in a Logix type of the same members.
TEST(PlcTypes, SimulatorSelectionPartsFromTheAlignedRule) {
  const eds::Layout layout = layoutOf(renderedFile(ownSelection));
  std::vector<std::string> faults;
  const auto types = plc_reading::parse(printed(layout, plc::Tool::iec), faults);
  ASSERT_EQ(types.size(), 2u);
  const auto offsets = [](const plc_reading::Type& type, bool packed) {
    std::vector<long long> out;
    for (const auto& member : type.members)
      out.push_back((packed ? member.packed : member.aligned) / 8);
    return out;
  };
  EXPECT_EQ(offsets(types[0], true), (std::vector<long long>{0, 4, 8, 12, 16, 18, 26, 30, 34, 38}));
  EXPECT_EQ(offsets(types[0], false),
            (std::vector<long long>{0, 4, 8, 12, 16, 24, 32, 36, 40, 44}));
  EXPECT_EQ(offsets(types[1], true), (std::vector<long long>{0, 2, 6, 14, 18, 20}));
  EXPECT_EQ(offsets(types[1], false), (std::vector<long long>{0, 4, 8, 16, 20, 24}));
  const plc::Declarations logix = plc::declare(layout, plc::Tool::logix);
  ASSERT_EQ(logix.types.size(), 2u);
  EXPECT_EQ(logix.types[0].size, 48);
  EXPECT_EQ(logix.types[1].size, 32);
}

// Data with a known value in each member: read as the declarations say, every value comes back;
// read by a naive aligned structure of the same members, those from the first misaligned one on
// do not.
TEST(PlcTypes, DecoderReadsKnownValuesRightOnlyAsDeclared) {
  const eds::Layout layout = layoutOf(renderedFile(ownSelection));
  std::vector<std::string> faults;
  const auto types = plc_reading::parse(printed(layout, plc::Tool::iec), faults);
  ASSERT_FALSE(types.empty());
  const plc_reading::Type& input = types[0];
  std::string data(42, '\0');
  std::map<std::string, std::string> known;
  std::uint64_t value = 0x0102030405060708;
  for (const auto& member : input.members) {
    value = value * 31 + 17;
    const long long bytes = member.bits() / 8;
    const std::uint64_t kept = bytes < 8 ? value & ((std::uint64_t{1} << (8 * bytes)) - 1) : value;
    for (long long i = 0; i < bytes; ++i)
      data[static_cast<std::size_t>(member.packed / 8 + i)] = static_cast<char>(kept >> (8 * i));
    known[member.name] = plc_reading::shown(member, kept);
  }
  EXPECT_EQ(plc_reading::decode(input, data, true), known);
  const auto naive = plc_reading::decode(input, data, false);
  int wrong = 0;
  for (const auto& member : input.members) wrong += naive.at(member.name) != known.at(member.name);
  EXPECT_EQ(wrong, 5) << "from Object_Read_Answer at byte 18 on";
}

TEST(PlcTypes, GoldenFilesForTheSimulatorsSelection) {
  const eds::Layout layout = layoutOf(renderedFile(ownSelection));
  const fs::path golden = fs::path(PRAMO_SOURCE_DIR) / "tests" / "plc";
  if (std::getenv("PRAMO_WRITE_GOLDEN")) {
    fixtures::writeFile(golden / "Pramo.st", printed(layout, plc::Tool::iec));
    fixtures::writeFile(golden / "Pramo.L5X", printed(layout, plc::Tool::logix));
  }
  EXPECT_EQ(printed(layout, plc::Tool::iec), fixtures::readFile(golden / "Pramo.st"));
  EXPECT_EQ(printed(layout, plc::Tool::logix), fixtures::readFile(golden / "Pramo.L5X"));
}

// Names as both tools take them: valid, unique regardless of case, never a word of the
// languages; the file's texts in comments cannot end a comment or a CDATA early.
TEST(PlcTypes, NamesFollowTheToolsRules) {
  const struct {
    const char* text;
    const char* name;
  } names[] = {
      {"Gross Value", "Gross_Value"},
      {"Object_Read_Answer", "Object_Read_Answer"},
      {"  a -- b  ", "a_b"},
      {"1st value", "P_1st_value"},
      {"time", "P_time"},
      {"Wert (\xC2\xB0"
       "C)",
       "Wert_C"},
      {"___", ""},
      {"", ""},
      {"A name far longer than forty characters in all", "A_name_far_longer_than_forty_characters"},
      {"A name far longer than forty characters x", "A_name_far_longer_than_forty_characters"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.text);
    EXPECT_EQ(plc::identifier(n.text), n.name);
  }
  const std::string file =
      "[Params]\n" + fixtures::param(1, "0xC8", 4, "Value") +
      fixtures::param(2, "0xC8", 4, "value") +
      fixtures::param(3, "0xC8", 4, "*) ]]> (*", "end *) of ]]> it") +
      fixtures::param(4, "0xC8", 4, "\x01\xFF") +
      "[Assembly]\n  Assem100 = \"In *)\", \"\", 16, 0x0000, ,, 32,Param1, 32,Param2, 32,Param3, "
      "32,Param4;\n"
      "[Connection Manager]\n  Connection1 = 0x04010002, 0x44640405, 10000, 0, , 10000, 16, "
      "Assem100, ,, ,, \"c ]]>\", \"\", \"20 04 24 66 2C 65 2C 64\";\n";
  const eds::Layout layout = layoutOf(file);
  std::vector<std::string> faults;
  const std::string iec = printed(layout, plc::Tool::iec);
  const auto types = plc_reading::parse(iec, faults);
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults) << iec;
  ASSERT_EQ(types.size(), 1u);
  std::vector<std::string> memberNames;
  for (const auto& member : types[0].members) memberNames.push_back(member.name);
  EXPECT_EQ(memberNames, (std::vector<std::string>{"Value", "value_2", "Member_8", "Member_12"}));
  Element root;
  std::string why;
  const std::string l5x = printed(layout, plc::Tool::logix);
  EXPECT_TRUE(readXml(l5x, root, why)) << why << l5x;
  EXPECT_EQ(l5x.find('\x01'), std::string::npos);
  EXPECT_EQ(l5x.find('\xFF'), std::string::npos);
}

// Assemblies that nest each other many times over give at most eds::maxMembers members one by
// one, and say so; the rest of the data is declared as bytes, so that the type still spans it.
// Their many members of one name are named "_2", "_3", ... without a search for each.
TEST(PlcTypes, NestingPastTheBoundIsDeclaredAsBytes) {
  std::string file = "[Params]\n" + fixtures::param(1, "0xC1", 1, "Bit") + "[Assembly]\n";
  for (const auto& [key, member] : {std::pair{"Assem3", "1,Param1"}, std::pair{"Assem2", ",Assem3"},
                                    std::pair{"Assem100", ",Assem2"}}) {
    file += std::string("  ") + key + " = \"" + key + "\", \"\", , 0x0000, ,";
    for (int i = 0; i < 60; ++i) file += std::string(", ") + member;  // 60 x 60 x 60 bits
    file += ";\n";
  }
  file +=
      "[Connection Manager]\n  Connection1 = 0x04010002, 0x44640405, 10000, 0, , 10000, 27000, "
      "Assem100, ,, ,, \"c\", \"\", \"20 04 24 66 2C 65 2C 64\";\n";
  const eds::Layout layout = layoutOf(file);
  for (const plc::Tool tool : {plc::Tool::iec, plc::Tool::logix}) {
    SCOPED_TRACE(tool == plc::Tool::iec ? "IEC" : "Logix");
    const plc::Declarations declarations = plc::declare(layout, tool);
    ASSERT_EQ(declarations.types.size(), 1u) << declarations.why;
    const plc::Type& type = declarations.types[0];
    EXPECT_EQ(type.bytes, 27000);
    EXPECT_LE(type.fields.size(), 2 * eds::maxMembers);
    EXPECT_GT(type.fields.size(), eds::maxMembers / 2);
    const bool said = std::any_of(type.notes.begin(), type.notes.end(), [](const std::string& n) {
      return n.find("more than 50000 members together") != std::string::npos;
    });
    EXPECT_TRUE(said);
  }
}

// What cannot be declared is said, not guessed: no connection, unknown sizes, a member that no
// type overlays.
TEST(PlcTypes, SaysWhatItCannotDeclare) {
  EXPECT_NE(plc::declare(layoutOf("[Params]\n"), plc::Tool::iec).why.find("no connection"),
            std::string::npos);
  const plc::Declarations unknown = plc::declare(
      layoutOf("[Assembly]\n  Assem100 = \"In\", \"\", , 0x0000, ,, ,Param9;\n"
               "[Connection Manager]\n  Connection1 = 0x04010002, 0x44640405, 10000, 0, , "
               "10000, , Assem100, ,, ,, \"c\", \"\", \"20 04 24 66 2C 65 2C 64\";\n"),
      plc::Tool::iec);
  EXPECT_NE(unknown.why.find("size is not known"), std::string::npos) << unknown.why;
  const std::string iec = printed(layoutOf(bitsFile), plc::Tool::iec);
  EXPECT_NE(iec.find("(* Note: \"Mode\" (Param3) covers 3 bits from byte 0 bit 2, not whole "
                     "bytes: no type overlays it, even packed"),
            std::string::npos)
      << iec;
  // Wider than any value and not whole bytes: reserved, not declared a bit a line.
  const eds::Layout wide = layoutOf(
      "[Params]\n" + fixtures::param(1, "0xD1", 9, "Raw") +
      "[Assembly]\n  Assem100 = \"In\", \"\", 10, 0x0000, ,, 4,, 72,Param1, 4,;\n"
      "[Connection Manager]\n  Connection1 = 0x04010002, 0x44640405, 10000, 0, , 10000, 10, "
      "Assem100, ,, ,, \"c\", \"\", \"20 04 24 66 2C 65 2C 64\";\n");
  const plc::Declarations wideIec = plc::declare(wide, plc::Tool::iec);
  ASSERT_EQ(wideIec.types.size(), 1u);
  EXPECT_LT(wideIec.types[0].fields.size(), 20u);
  EXPECT_NE(printed(wide, plc::Tool::iec)
                .find("\"Raw\" (Param1) covers 72 bits from byte 0 bit 4, not whole bytes and "
                      "more than any value: it is declared as reserved"),
            std::string::npos)
      << printed(wide, plc::Tool::iec);
  EXPECT_NE(printed(wide, plc::Tool::logix).find("the routine leaves it out"), std::string::npos);
  const std::string logix = printed(layoutOf(bitsFile), plc::Tool::logix);
  EXPECT_NE(logix.find("\"Mode\" (Param3) covers 3 bits from byte 0 bit 2, not whole bytes: the "
                       "routine copies it bit by bit"),
            std::string::npos);
}

}  // namespace
