#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "checker/eds_layout.h"
#include "checker/eds_reader.h"

// What changed between two EDS files of one device, for the engineer who must move the PLC
// tags mapped by byte offset after the device was reconfigured.
namespace eds {

// One change of a group.
struct Change {
  // A member's reference ("Param5"), a direction ("O->T", "T->O", "configuration"), a key
  // ("MajRev"); empty for padding and for the group itself.
  std::string member;
  std::string name;  // the member's name, its new one where it has both; the group's own
  // Of a member: added, removed, moved (at another offset, its type changed or not), retyped
  // (at the same offset), renamed, help (its help text). Of a direction: dataSize,
  // forwardOpenSize, format, instance, assembly, sizeField, connectionTypes, rpi. Of a key:
  // added, removed, changed. Of the group itself: added, removed, resized (an assembly),
  // renamed, transport and commFormat (a connection).
  enum class What {
    added,
    removed,
    moved,
    retyped,
    renamed,
    help,
    changed,
    resized,
    transport,
    commFormat,
    dataSize,
    forwardOpenSize,
    format,
    instance,
    assembly,
    sizeField,
    connectionTypes,
    rpi,
  };
  What what = What::changed;
  bool ofGroup = false;  // a change of the group itself
  // An offset or a size, in bits: a member's place, an assembly's or a direction's size.
  std::optional<long long> oldBits, newBits;
  // Any other value: a member's type, a name, a format, an instance, a key's value in the
  // file's notation with printable() texts, cut after maxValueText bytes.
  std::string oldText, newText;
};

// A change's `what` as the lines and the CSV of a diff name it: "moved", "data size", "Forward
// Open size", "RPI".
const char* whatWord(Change::What what);

// The most bytes of a key's value that a change keeps.
inline constexpr std::size_t maxValueText = 1'000;

// An assembly, a connection or a section, and how it changed.
struct Group {
  enum Kind { assembly, connection, section } kind = assembly;
  std::string key;                            // "Assem100", "Connection1", "[Device]"
  std::string name;                           // of an assembly or a connection
  bool before = true, after = true;           // whether the files have it
  std::optional<long long> oldBits, newBits;  // an assembly's size
  // The comm format of the assembly or connection in each file, for sizes and places in its
  // elements.
  CommFormat oldFormat{"SINT", 1}, newFormat{"SINT", 1};
  // Its changes, those of the group itself and the first of the others within the bound of the
  // diff (maxChanges).
  std::vector<Change> changes;
  std::size_t count = 0;                      // all changes, kept or not
  std::map<Change::What, std::size_t> tally;  // the changes of members or keys by their `what`
};

// The most changes of members, directions and keys that a diff keeps, of all its groups
// together; the rest are counted. Two files of millions of changes cost no more memory.
inline constexpr std::size_t maxChanges = 10'000;

struct Diff {
  std::vector<Group> groups;
  Identity oldIdentity, newIdentity;  // of each file's [Device]
  // Whether a file's document or layout was cut at its bounds (maxFields, maxMembers), so that
  // what lies past them was not compared.
  bool oldCut = false, newCut = false;
  // Whether no change was found.
  bool same() const;
  // Whether an assembly or a connection changed.
  bool layoutChanged() const;
  // How many changes were counted but not kept.
  std::size_t notKept() const;
};

// The changes from `before` to `after`: per assembly, in the order of `before` and then the
// added ones, its name, size and its members, matched by their reference and how often it came
// before in the assembly (the second Param5 to the second Param5), with their names, types and
// help texts; then per connection its name, transport and comm format, its directions' data
// and Forward Open sizes, formats, instances, assemblies, size fields, connection types and
// RPIs; then the keys of [File] and [Device] whose values differ; then, per other section, each
// entry that differs and that no group before names as changed.
Diff compare(const Document& before, const Document& after);

// Nothing when nothing changed. Otherwise a summary line per group ("Assem100 "Pramo to PLC":
// 42 -> 48 bytes (21 -> 24 INT), 3 members moved, 1 added"), then, for each group that changed,
// its key and a line per change kept ("N more changes not shown" for the rest), sizes and
// places also in elements of the comm format; then, where the layout changed but the [Device]
// identity did not, a line that says so. Texts from the files show printable().
void printDiff(std::ostream& out, const Diff& diff);
// The summary line of each group that changed, and nothing else.
void printBrief(std::ostream& out, const Diff& diff);
// The changes kept as CSV (RFC 4180, CR LF line ends): a header row
// "assembly,member,name,change,old_byte,old_bit,new_byte,new_bit,old_type,new_type", then a row
// per change, the group's key in the assembly column, its bits in the byte and bit columns and
// its texts in the type columns, every text of the files printable().
void printDiffCsv(std::ostream& out, const Diff& diff);

}  // namespace eds
