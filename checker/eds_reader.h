#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text of an EtherNet/IP EDS file: sections "[name]", entries "keyword = field, field;",
// `$` comments to the end of the line, line ends CR LF or LF. Names and keywords are compared
// as they are written, case included.
namespace eds {

// What is wrong on one line of an EDS text, in plain words. Line 0 stands for the file as a
// whole.
struct Problem {
  int line = 0;
  std::string message;
  // A warning names what some scanners or adapters trip over; the file is still sound.
  bool warning = false;
};

struct Field {
  // A quoted field: its strings joined, with their escapes resolved. Otherwise its words,
  // single-spaced, without the blanks around them.
  std::string text;
  bool quoted = false;
  int line = 0;
};

struct Entry {
  std::string keyword;
  std::vector<Field> fields;  // one more than the entry has commas
  int line = 0;               // of the keyword
};

struct Section {
  std::string name;  // without the brackets
  std::vector<Entry> entries;
  int line = 0;
};

struct Document {
  std::vector<Section> sections;
};

// Reads every section, entry and field of `text` and adds each syntax fault to `problems`:
// a string not closed on its line, an escape other than \\ \" \n \r \t \xHH, an entry not
// closed by ';', a repeated section or entry, text that is no entry. Reading goes on past each
// fault, so one pass finds them all; an entry outside any section is left out.
Document read(std::string_view text, std::vector<Problem>& problems);

// `text` as the inside of a quoted field that reads back as `text`: escapes for quote,
// backslash and the control bytes; bytes from 0x80 up pass as they are.
std::string escape(std::string_view text);

}  // namespace eds
