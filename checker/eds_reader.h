#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The text of an EtherNet/IP EDS file: sections "[name]", entries "keyword = field, field;",
// `$` comments to the end of the line, line ends CR LF or LF. Names and keywords are compared
// as they are written, case included.
namespace eds {

// The largest file readFile reads: 16 MiB, far more than any EDS file holds.
inline constexpr std::uintmax_t maxFileSize = std::uintmax_t{16} << 20;

// Reads the whole regular file at `path` into `text` and returns ""; or returns, in words that
// follow the file's name, why it cannot: "cannot be read (<reason>)", "is a FIFO, not a regular
// file" (or a socket, a device, a folder), "is too large: more than 16 MiB". Never waits on a
// FIFO or a device.
std::string readFile(const std::filesystem::path& path, std::string& text);

// A UTF-8 byte-order mark, which editors on Windows put in front of a text.
inline constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
// What is said of a text that begins with a byte-order mark, after the text's name.
inline constexpr const char* byteOrderMarkFault =
    "begins with a UTF-8 byte-order mark; save it as plain ASCII";
// The line that the first CR not followed by LF ends, counting both LF and such a lone CR as
// line ends; 0 when the text has none.
int firstLoneCr(std::string_view text);
// What is said of a text whose lone CR ends `line`, after the text's name.
std::string loneCrFault(int line);

// Text of a file as a message quotes it: every byte outside printable ASCII as <0xHH>, and cut
// with "..." past 48 characters.
std::string excerpt(std::string_view text);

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
// closed by ';', a repeated section or entry, text that is no entry; and, once each, a leading
// byte-order mark and lone CRs, which it then takes as absent and as line ends. Reading goes
// on past each fault, so one pass finds them all; an entry outside any section is left out.
Document read(std::string_view text, std::vector<Problem>& problems);

// `text` as the inside of a quoted field that reads back as `text`: escapes for quote,
// backslash and the control bytes; bytes from 0x80 up pass as they are.
std::string escape(std::string_view text);

}  // namespace eds
