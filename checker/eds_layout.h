#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "checker/eds_reader.h"
#include "common/cip_types.h"

// What the I/O data of an EDS file looks like: each assembly's members at their offsets, and
// each connection as a scanner opens it with a Forward Open.
namespace eds {

// A decimal or 0x hex integer, or a decimal fraction, with an optional sign.
std::optional<long double> number(const Field& field);
// A number() that is whole and of at most 32 bits, as every size and code of the format is;
// sums of them cannot overflow.
std::optional<long long> wholeNumber(const Field& field);
// Whether `text` is "<prefix><digits>".
inline bool isNamed(std::string_view text, std::string_view prefix) {
  if (text.size() <= prefix.size() || std::memcmp(text.data(), prefix.data(), prefix.size()) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}
// Whether an unquoted field refers to an entry "<prefix><digits>".
inline bool names(const Field& field, std::string_view prefix) {
  return !field.quoted && isNamed(field.text, prefix);
}

// The CIP elementary data type of a data type code field; null when it names none.
const cip::Type* cipType(const Field& code);

// Field positions, from 0.
inline constexpr std::size_t paramType = 4, paramSize = 5, paramName = 6, paramHelp = 8,
                             paramMin = 9, paramMax = 10, paramDefault = 11;
inline constexpr std::size_t assemName = 0, assemSize = 2, assemFirstMember = 6;

// Where a connection keeps a direction: its RPI, size and format fields, and where its
// connection parameters keep its real-time format (3 bits) and connection types (4 bits).
// `label` names the direction in messages; `plc` is the word a PLC's connection dialog uses
// for it.
struct DirectionFields {
  const char* label;
  const char* plc;
  std::size_t rpi, size, format;
  int formatShift, typeShift;
};
inline constexpr DirectionFields toTargetFields{"O->T", "Output", 2, 3, 4, 8, 16};
inline constexpr DirectionFields toOriginatorFields{"T->O", "Input", 5, 6, 7, 12, 20};
// The size and format fields of the proxy's and the target's configuration data.
inline constexpr std::size_t proxyConfigSize = 8, proxyConfigFormat = 9;
inline constexpr std::size_t configSize = 10, configFormat = 11;
inline constexpr const char* configLabel = "configuration";

// The largest assembly: its data and each of its members below 65,536 bytes, far more than
// the some 500 bytes a scanner takes in one connection. Sizes past it are reported and taken
// as unknown, so no sum of sizes can overflow.
inline constexpr long long maxAssemblyBytes = 65'535;

// The most members a layout lists, of all its assemblies together, and the longest name or help
// text a member keeps: bounds on the memory of a layout that no EDS file comes near.
inline constexpr std::size_t maxMembers = 50'000;
inline constexpr std::size_t maxMemberText = 255;

// The entries "<prefix><digits>" of every section of that name, ordered by keyword; the first
// of a keyword wins.
class EntryIndex {
 public:
  EntryIndex(const Document& document, std::string_view section, std::string_view prefix);
  // The position of the entry of that keyword; size() when there is none.
  std::size_t position(std::string_view keyword) const;
  const Entry* find(std::string_view keyword) const {
    const std::size_t at = position(keyword);
    return at < entries_.size() ? entries_[at] : nullptr;
  }
  const Entry& operator[](std::size_t at) const { return *entries_[at]; }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::string_view prefix_;
  std::vector<const Entry*> entries_;
  // Of each entry, the first 8 digits of its keyword as a number that orders as they do, so
  // that a search compares numbers and reads a keyword only where they are equal.
  std::vector<std::uint64_t> keys_;
  // Where the keywords number their entries densely, as files do from 1 on: by the number of
  // each keyword that writes it in its one way (canonicalDecimal()), its position + 1; 0 for
  // none. Empty where the numbers are sparse.
  std::vector<std::uint32_t> byNumber_;
};

// The entries that the layout and the checks look up, found once for both.
struct Indexes {
  explicit Indexes(const Document& document);
  EntryIndex params;       // ParamN of [Params]
  EntryIndex assemblies;   // AssemN of [Assembly]
  EntryIndex connections;  // ConnectionN of [Connection Manager]
  const Section* device;   // the first [Device]; null when there is none
};

// One member of an assembly. Sizes and offsets are in bits and unknown where a size field is
// not a number or names nothing that has one; every offset after an unknown size is unknown.
struct Member {
  std::optional<long long> offset;  // from the start of the assembly's data
  std::optional<long long> bits;
  std::string_view type;  // the CIP type name of a member ParamN; empty otherwise
  std::string reference;  // "ParamN", "AssemN", or empty for padding
  std::string name;       // of the member ParamN or AssemN, cut at maxMemberText bytes
  std::string help;       // of the member ParamN, cut alike
  // Where either text was cut, a hash of both whole texts, which tells two members apart whose
  // texts differ only past the cut; 0 otherwise.
  std::size_t uncut = 0;
};

struct Assembly {
  std::string key;  // "Assem100"
  std::string name;
  int line = 0;
  std::vector<Member> members;
  std::optional<long long> bits;  // all members together; without members, the size field's
};

// The real-time formats of a direction's data, as the connection parameters code them.
enum RealTimeFormat { pureData = 0, zeroLength = 1, heartbeat = 3, runIdleHeader = 4 };

// One direction of a connection: O->T, T->O, or the configuration data.
struct Direction {
  std::optional<long long> instance;  // the assembly instance in the connection path
  std::string size;                   // the size field as written: "6", "Param101"
  std::optional<long long> bytes;     // the data size
  std::string assembly;               // the format field, an "AssemN" or empty
  std::string rpi;                    // the RPI field as written
  std::optional<long long> rpiMicroseconds;
  std::optional<long long> rpiMin, rpiMax;  // of the parameter the RPI field names
  std::optional<int> format;                // a RealTimeFormat or another code
  std::optional<int> types;  // connection type bits: 1 null, 2 multicast, 4 point-to-point
  std::optional<long long> forwardOpenBytes;  // what a scanner asks for in the Forward Open
};

struct Connection {
  std::string key;  // "Connection1"
  std::string name;
  int line = 0;
  int parametersLine = 0;                   // of the connection parameters field
  std::optional<std::uint32_t> transport;   // the trigger and transport field
  std::optional<std::uint32_t> parameters;  // the connection parameters field
  Direction toTarget;                       // O->T
  Direction toOriginator;                   // T->O
  Direction configuration;                  // the target configuration: instance, size, format
};

// The electronic keying values of [Device]: VendCode, ProdType, ProdCode, MajRev and MinRev.
struct Identity {
  std::optional<long long> vendor, productType, productCode, majorRevision, minorRevision;
  bool operator==(const Identity& other) const;
  // Whether [Device] gives any of them.
  bool known() const;
};

struct Layout {
  std::vector<Assembly> assemblies;     // in file order
  std::vector<Connection> connections;  // in file order
  Identity identity;
  bool cut = false;  // whether members past maxMembers were left out
};

// Derives what it can: a field that cannot be read leaves its value unknown, for check() to
// report. It reports to `problems` what only the layout shows: an assembly that contains itself
// ("Assem1 contains itself through Assem2"), one past maxAssemblyBytes, and members past
// maxMembers, which it leaves out. Nesting is walked
// without recursion, so no depth of it can exhaust the stack.
Layout layout(const Document& document, Problems& problems);
// layout() with the document's indexes at hand.
Layout layout(const Indexes& indexes, Problems& problems);

// The assembly of that key; null when there is none.
const Assembly* findAssembly(const Layout& layout, std::string_view key);

// A warning on each direction of a connection that carries 0 data bytes but declares the 32-bit
// run/idle header: adapters that take such a direction as a heartbeat refuse its Forward Open.
std::vector<Problem> warnings(const Layout& layout);

// How many members of the assemblies start at a byte offset that is no multiple of their 2, 4
// or 8 bytes, as --layout marks them with '*': a structure that aligns its members, as Logix's
// and Omron NJ's do, reads each of them, and often those after them, from the wrong bytes.
std::size_t misalignedMembers(const Layout& layout);
// The warning of --layout and of a run for `count` such members, in plain words; empty for 0.
std::string misalignedWarning(std::size_t count);

// The data type of a generic module's comm format ("Data - INT") and the bytes of its element.
struct CommFormat {
  const char* type;
  long long bytes;
};
// The comm format of a generic module for `connection`: the widest of DINT, INT and SINT of which
// its O->T and T->O data each hold a whole number; SINT where a size is not known.
CommFormat commFormat(const Connection& connection);
// The comm format of the first connection whose O->T or T->O data `assembly` is; for one that
// no connection names, the widest whose whole number the assembly's size is.
CommFormat commFormat(const Layout& layout, const Assembly& assembly);
// The element of a comm format's data at `bits`: "Data[9]", and "Data[9].3" for a member that
// starts inside an element or covers part of a byte; "?" where the place is not known.
std::string dataElement(const std::optional<long long>& bits, const CommFormat& format,
                        const std::optional<long long>& size = 8);
// `bytes` in elements of the comm format ("21 INT"), or "" where it holds no whole number.
std::string inElements(const std::optional<long long>& bytes, const CommFormat& format);

// The bytes that `bits` fill, the last one maybe in part; unknown where the bits are.
std::optional<long long> bytesOf(const std::optional<long long>& bits);
// "1 byte", "2 bytes": `count` and the noun, in the plural but for 1; "? bytes" when unknown.
std::string counted(const std::optional<long long>& count, std::string_view noun);
// A number, or "?" when it is not known.
std::string known(const std::optional<long long>& value);
// The words for a real-time format: "pure data", "32-bit run/idle header", "format 7".
std::string formatText(int format);
// Text of a file as a terminal shows it: escape(), then display::escaped() for the bytes some
// terminals take as control codes.
std::string printable(std::string_view text);
// A text field of a CSV record, quoted when it holds a comma, a quote or a line end. A text
// that a spreadsheet would take for a formula gets a leading "'", which makes it a text cell.
std::string csvField(std::string_view text);

// The connection fields that --layout shows of a direction, as it shows them.
std::string transportText(std::optional<std::uint32_t> transport);
std::string connectionTypesText(const std::optional<int>& types);
std::string rpiText(const Direction& side);

// Every assembly with its head line (its size in bytes, and in INT and DINT where it is a whole
// number of them) and a table of its members with their element of the comm format
// (dataElement()), marking with '*' those whose byte offset is not a multiple of their 2, 4 or 8
// bytes; then every connection: its transport, its O->T (Output) and T->O (Input) directions
// with the RPI range of the parameter their RPI names, and its configuration; then for each
// connection what a generic module's dialog asks for, in its tools' words: the instances, the
// sizes in bytes and in the comm format's unit, the real-time formats and connection types, the
// RPI in ms and the timeout multiplier, the fields of Logix's dialog (in elements) and of the
// tools that count in bytes, the Forward Open's wire sizes marked as such, the keying values of
// [Device]; then the byte order. What is not known shows as "?"; every text of the file shows
// printable(), so that no byte of it can break a row or steer a terminal.
void printLayout(std::ostream& out, const Layout& layout);
// The member tables as CSV (RFC 4180, CR LF line ends): a header row
// "assembly,instance,byte,bit,bits,type,member,name,help,comm_format,data", then a row per
// member, the instance being the number of the assembly's key and the data its dataElement();
// what is not known is empty, texts of the file show printable().
void printCsv(std::ostream& out, const Layout& layout);

}  // namespace eds
