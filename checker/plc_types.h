#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "checker/eds_layout.h"

// The PLC side of a file's I/O data: typed structures of the assemblies of its first connection,
// which read every member from its true place, for PLC tools that map the data by hand.
namespace plc {

// Which PLC tool the declarations are for: IEC 61131-3 text (CODESYS, TwinCAT) or a Logix
// import file.
enum class Tool { iec, logix };

// The longest name either tool takes for a type or a member; both allow letters, digits and
// single underscores, no leading digit.
inline constexpr std::size_t maxName = 40;

// One member of a PLC type.
struct Field {
  std::string name;      // a valid, unique identifier of the tool
  std::string type;      // the tool's elementary type: "REAL", "BIT" (IEC), "BOOL" (Logix)
  long long count = 0;   // elements of an array; 0 for one value
  long long offset = 0;  // in the assembly's data, in bits
  long long bits = 0;    // of the assembly's data it covers
  // Where the tool puts it in its own type, in bits: for IEC the data's place (packed); for Logix
  // where its alignment rules put it.
  long long place = 0;
  bool reserved = false;  // padding, named but no value
  bool bitwise = false;   // copied bit by bit, as it starts or ends inside a byte (Logix)
  std::string original;   // the member's name in the file; empty for padding
  std::string reference;  // "Param5"; empty for padding
  std::string help;       // the member's help text in the file
};

// The type of one direction of the connection.
struct Type {
  std::string name;      // "Pramo_Input", "Pramo_Output"
  std::string tag;       // the Logix tag of that type: "Pramo_In", "Pramo_Out"
  std::string assembly;  // "Assem100"
  std::string title;     // the assembly's name in the file
  bool input = true;     // T->O, the data the PLC reads
  long long bytes = 0;   // of the assembly's data
  long long size = 0;    // of the tool's type, in bytes
  std::vector<Field> fields;
  // Members the type cannot overlay or read as they are, each in words for the user; for IEC also
  // where the layout stops being known.
  std::vector<std::string> notes;
};

// The types of the first connection: its T->O (input) assembly's, then its O->T (output) one's;
// a direction without data or assembly has none. `why` says why there is none at all (no
// connection, or one whose sizes are not known), else it is empty.
struct Declarations {
  Tool tool = Tool::iec;
  std::string connection;  // "Connection1"
  std::string title;       // its name in the file
  eds::CommFormat format{"SINT", 1};
  std::vector<Type> types;
  std::string why;
};

// The declarations of `layout` for `tool`. Members of a nested assembly are taken one by one,
// their names prefixed with the assembly's. IEC: one member per value at its byte offset, bit
// values as BIT, padding as Reserved_<byte> (and Reserved_<byte>_<bit>), so that the packed type
// overlays the data byte for byte. Logix: the values only, in order, bit values as BOOL; each
// placed as Logix aligns it: a BOOL in a hidden SINT with up to 7 more, a value of 2, 4 or 8
// bytes at a multiple of its size, an array at a multiple of 4 (8 for 8-byte elements), the type
// a multiple of 4 bytes (8 with an 8-byte member).
Declarations declare(const eds::Layout& layout, Tool tool);

// The IEC 61131-3 text of `declarations` (made for Tool::iec): per type
// `{attribute 'pack_mode' := '1'}` and TYPE ... STRUCT ... END_STRUCT END_TYPE, each member with
// its byte offset, its file's name and help in a comment, and a comment for each note.
void printIec(std::ostream& out, const Declarations& declarations);

// The Logix import file (L5X) of `declarations` (made for Tool::logix): a program "Pramo_Map" with
// a user-defined type per direction, its tags, byte buffers of the generic module's size and a
// Structured Text routine that copies the input data of the generic module "Pramo" into the input
// type and the output type into its output data, one copy per member from its true byte offset.
void printL5x(std::ostream& out, const Declarations& declarations);

// printIec or printL5x, as `declarations` were made for.
void print(std::ostream& out, const Declarations& declarations);

// The name of the generic module whose data the routine copies, and of the routine's program.
inline constexpr const char* moduleName = "Pramo";
inline constexpr const char* programName = "Pramo_Map";

// `text` as a valid identifier of both tools: a run of any bytes but ASCII letters and digits
// one '_', none at either end, "P_" before one that starts with a digit or is a word of the
// languages, cut at maxName; empty when `text` holds no letter or digit.
std::string identifier(std::string_view text);

}  // namespace plc
