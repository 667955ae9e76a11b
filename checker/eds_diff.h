#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "checker/eds_reader.h"

// What changed between two EDS files of one device, for the engineer who must move the PLC
// tags mapped by byte offset after the device was reconfigured.
namespace eds {

// One change of a group.
struct Change {
  // A member's reference ("Param5"), a direction ("O->T", "T->O", "configuration"), a key
  // ("MajRev"); empty for the group itself.
  std::string member;
  std::string name;  // the member's name, its new one where it has both
  // "added", "removed", "moved" (at another offset, its type changed or not), "retyped" (at the
  // same offset), "renamed", "resized" (an assembly), "data size", "Forward Open size",
  // "format", "instance", "changed" (a key's value).
  std::string what;
  // An offset or a size, in bits: a member's place, an assembly's or a direction's size.
  std::optional<long long> oldBits, newBits;
  // Any other value: a member's type, a name, a format, an instance, a key's value in the
  // file's notation with printable() texts.
  std::string oldText, newText;
};

// An assembly, a connection or a section, and how it changed.
struct Group {
  enum Kind { assembly, connection, section } kind;
  std::string key;                            // "Assem100", "Connection1", "[Device]"
  std::string name;                           // of an assembly or a connection
  bool before = true, after = true;           // whether the files have it
  std::optional<long long> oldBits, newBits;  // an assembly's size
  std::vector<Change> changes;
};

struct Diff {
  std::vector<Group> groups;
  // Whether nothing changed.
  bool same() const;
};

// The changes from `before` to `after`: per assembly, in the order of `before` and then the
// added ones, its size and its members, matched by their reference and how often it came
// before in the assembly (the second Param5 to the second Param5); then per connection its
// directions' data and Forward Open sizes, formats and instances; then the keys of [File] and
// [Device] whose values differ.
Diff compare(const Document& before, const Document& after);

// A summary line per group ("Assem100 "Pramo to PLC": 42 -> 48 bytes, 3 members moved,
// 1 added"), then, for each group that changed, its key and a line per change. Texts from the
// files show printable().
void printDiff(std::ostream& out, const Diff& diff);
// The changes as CSV (RFC 4180, CR LF line ends): a header row
// "assembly,member,name,change,old_byte,old_bit,new_byte,new_bit,old_type,new_type", then a row
// per change, the group's key in the assembly column, its bits in the byte and bit columns and
// its texts in the type columns: names decoded, a key's value in the file's notation.
void printDiffCsv(std::ostream& out, const Diff& diff);

}  // namespace eds
