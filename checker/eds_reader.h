#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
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

// The problems of a text as a report shows them: the first `shown` of them by line (in the
// order they were found where lines are equal), and how many more there are, so that a text
// of a million faults costs no more memory than one of a hundred.
class Problems {
 public:
  static constexpr std::size_t shown = 100;

  void add(Problem problem);
  void add(int line, std::string message) { add({line, std::move(message), false}); }
  void warn(int line, std::string message) { add({line, std::move(message), true}); }

  // The kept problems, ordered by line.
  const Problem* begin() const;
  const Problem* end() const { return begin() + size(); }
  std::size_t size() const;
  bool empty() const { return kept_.empty(); }
  const Problem& operator[](std::size_t i) const { return begin()[i]; }
  // How many problems were found beyond those kept.
  std::size_t more() const { return kept_.size() > shown ? kept_.size() - shown + more_ : more_; }
  // The first problem by line that is no warning, kept or not; null when there is none.
  const Problem* firstFault() const { return firstFault_ ? &*firstFault_ : nullptr; }
  // How many errors and warnings were found, kept or not.
  std::size_t errors() const { return errors_; }
  std::size_t warnings() const { return warnings_; }

 private:
  // Orders kept_ by line and drops what lies past the first `shown`.
  void trim() const;

  mutable std::vector<Problem> kept_;
  mutable std::size_t sorted_ = 0;  // how many of kept_ are in order
  mutable std::size_t more_ = 0;
  std::size_t errors_ = 0, warnings_ = 0;
  std::optional<Problem> firstFault_;
};

// A field's text views the text read or the document's own copies.
struct Field {
  // A quoted field: its strings joined, with their escapes resolved. Otherwise its words,
  // single-spaced, without the blanks around them.
  std::string_view text;
  bool quoted = false;
  int line = 0;
};

// A run of the items a Document keeps side by side: a view, as cheap to pass as a pointer.
template <typename T>
class Items {
 public:
  Items() = default;
  Items(const T* data, std::size_t size) : data_(data), size_(size) {}

  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("eds::Items::at");
    return data_[i];
  }
  const T& front() const { return data_[0]; }

 private:
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

struct Entry {
  std::string_view keyword;
  Items<Field> fields;  // one more than the entry has commas
  int line = 0;         // of the keyword
};

struct Section {
  std::string_view name;  // without the brackets
  Items<Entry> entries;
  int line = 0;
};

// What read() found; it views the text it was read from, which must outlive it. A move keeps
// the views valid; there is no copy.
struct Document {
  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;

  std::vector<Section> sections;
  // What the sections view: all entries, then all fields, in the order of the text, in one
  // block each rather than a block per entry.
  std::vector<Entry> entries;
  std::vector<Field> fields;
  // The field texts that are not a part of the text: strings with escapes, joined words.
  std::deque<std::string> built;
  // Whether reading stopped at maxFields, so that the rest of the text is not here.
  bool cut = false;
};

// The most fields (sections counted as fields) that read() takes in: an EDS file holds a few
// thousand, and the bound keeps the memory of any text below 128 MiB.
inline constexpr std::size_t maxFields = 500'000;

// Reads every section, entry and field of `text` and adds each syntax fault to `problems`:
// a string not closed on its line, an escape other than \\ \" \n \r \t \xHH, an entry not
// closed by ';', a repeated section or entry, text that is no entry; and, once each, a leading
// byte-order mark and lone CRs, which it then takes as absent and as line ends. Reading goes
// on past each fault, so one pass finds them all; an entry outside any section is left out.
// Past maxFields fields it stops, with a problem that says so.
Document read(std::string_view text, Problems& problems);

// The positions of `names` in the order of the names (bytes compared as unsigned), and of the
// positions where names are equal.
std::vector<std::uint32_t> orderByName(const std::vector<std::string_view>& names);

// `text` as the inside of a quoted field that reads back as `text`: escapes for quote,
// backslash and the control bytes; bytes from 0x80 up pass as they are.
std::string escape(std::string_view text);

}  // namespace eds
