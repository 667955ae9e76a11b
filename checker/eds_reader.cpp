#include "checker/eds_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/display.h"
#include "common/text_file.h"

namespace eds {

namespace {

// What a byte means to the lexer, as bits.
enum : unsigned char {
  blank = 1,       // space, tab, FF, VT; CR is one before an LF
  endsWord = 2,    // a blank, a line end, or a character of its own meaning
  endsString = 4,  // '"', '\\' or a line end
  keyword = 8,     // a letter, a digit or '_'
};

constexpr std::array<unsigned char, 256> byteKinds() {
  std::array<unsigned char, 256> kinds{};
  for (const char ch : {' ', '\t', '\f', '\v', '\r'}) kinds[static_cast<unsigned char>(ch)] = blank;
  for (const char ch : {' ', '\t', '\f', '\v', '\r', '\n', ',', ';', '=', '"', '$'})
    kinds[static_cast<unsigned char>(ch)] |= endsWord;
  for (const char ch : {'"', '\\', '\n', '\r'}) kinds[static_cast<unsigned char>(ch)] |= endsString;
  for (int ch = 0; ch < 256; ++ch)
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
        ch == '_')
      kinds[static_cast<std::size_t>(ch)] |= keyword;
  return kinds;
}
constexpr std::array<unsigned char, 256> kinds = byteKinds();

// What a byte starts, to the parser: a blank, a line end, a comment, a token of its own, or a
// word.
enum class Class : unsigned char {
  other,
  space,
  blank,  // tab, FF, VT
  cr,
  lf,
  comment,
  quote,
  comma,
  semicolon,
  equals,
  bracket,
};

constexpr std::array<Class, 256> byteClasses() {
  std::array<Class, 256> classes{};
  classes[' '] = Class::space;
  for (const char ch : {'\t', '\f', '\v'}) classes[static_cast<unsigned char>(ch)] = Class::blank;
  classes['\r'] = Class::cr;
  classes['\n'] = Class::lf;
  classes['$'] = Class::comment;
  classes['"'] = Class::quote;
  classes[','] = Class::comma;
  classes[';'] = Class::semicolon;
  classes['='] = Class::equals;
  classes['['] = Class::bracket;
  return classes;
}
constexpr std::array<Class, 256> classes = byteClasses();

unsigned char kindOf(char ch) {
  return kinds[static_cast<unsigned char>(ch)];
}

bool isBlank(char ch) {
  return (kindOf(ch) & blank) != 0;
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// For the few functions that every token passes through: as calls, they would cost as much as
// the work they do.
#if defined(__GNUC__)
#define EDS_HOT inline __attribute__((always_inline))
#else
#define EDS_HOT inline
#endif

// The first byte from `at` on that is no space. Sixteen or eight bytes at a time, as the
// indents and the gaps before comments are most bytes of a file.
EDS_HOT const char* skipSpaces(const char* at, const char* end) {
  if (at == end || *at != ' ') return at;
#if defined(__SSE2__)
  const __m128i spaces = _mm_set1_epi8(' ');
  // Thirty-two bytes a turn, as most indents are 16 spaces.
  for (; end - at >= 32; at += 32) {
    const auto low = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), spaces)));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), spaces)));
    const unsigned others = ~(low | high << 16);
    if (others != 0) return at + __builtin_ctz(others);
  }
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto others =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, spaces))) ^ 0xFFFFu;
    if (others != 0) return at + __builtin_ctz(others);
  }
#endif
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; end - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    word ^= 0x2020202020202020u;
    if (word != 0) return at + __builtin_ctzll(word) / 8;
  }
#endif
  while (at < end && *at == ' ') ++at;
  return at;
}

struct Token {
  enum Kind : unsigned char { end, header, string, word, comma, semicolon, equals } kind = end;
  // header: the section name; string: its value; word: the word. It views the text, or the
  // document's copy of a string whose escapes it resolved.
  std::string_view text;
  int line = 0;
};

// The faults inside a token, and the tokens that are more than a run of bytes.
class Lexer {
 public:
  Lexer(const char* end, std::deque<std::string>& built, Problems& problems)
      : end_(end), built_(built), problems_(problems) {}

  // To the LF, or to a CR before it that is not the CR of a CR LF.
  const char* commentEnd(const char* at) const {
    const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end_ - at));
    const char* end = lf ? static_cast<const char*>(lf) : end_;
    const void* cr = std::memchr(at, '\r', static_cast<std::size_t>(end - at));
    return cr && static_cast<const char*>(cr) + 1 != end ? static_cast<const char*>(cr) : end;
  }

  // The section name of the header at `at`, on `line`; `at` moves to the end of the line.
  std::string_view header(const char*& at, int line) {
    const char* start = ++at;
    while (!atLineEnd(at) && *at != ']') ++at;
    std::string_view name(start, static_cast<std::size_t>(at - start));
    while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    if (atLineEnd(at)) {
      problems_.add(line, "the section name [" + display::excerpt(name) + " is not closed by ']'");
      return name;
    }
    ++at;
    if (name.empty()) problems_.add(line, "a section without a name");
    while (!atLineEnd(at) && isBlank(*at)) ++at;
    if (!atLineEnd(at) && *at != '$')
      problems_.add(line,
                    "text after the section name [" + display::excerpt(name) + "] on its line");
    while (!atLineEnd(at)) ++at;
    return name;
  }

  // The value of the string at `at`, on `line`; `at` moves past it.
  EDS_HOT std::string_view string(const char*& cursor, int line) {
    const char* const start = cursor + 1;
    const char* at = start;  // in a register, where `cursor` may not be
#if defined(__SSE2__)
    // Sixteen bytes at a time, as most strings are longer than a few.
    for (; end_ - at >= 16; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
      if (const int found = _mm_movemask_epi8(ends)) {
        at += __builtin_ctz(static_cast<unsigned>(found));
        break;
      }
    }
#endif
    while (at != end_ && !(kindOf(*at) & endsString)) ++at;
    if (at != end_ && *at == '"') {  // no escape: the value is a part of the text
      cursor = at + 1;
      return std::string_view(start, static_cast<std::size_t>(at - start));
    }
    cursor = at;
    return builtString(start, cursor, line);
  }

  // The line that the first lone CR ends; 0 when there is none.
  int firstLoneCr = 0;

 private:
  // At an LF, or at a CR: of a CR LF, or a lone one, which ends a line as well.
  bool atLineEnd(const char* at) const {
    return at == end_ || *at == '\n' || *at == '\r';
  }

  // A string with an escape or an open end, from `start`, up to `at`, which is at the first
  // escape or line end.
  std::string_view builtString(const char* start, const char*& at, int line) {
    std::string& value = built_.emplace_back(start, at);
    while (true) {
      if (atLineEnd(at)) {
        problems_.add(line, "a string is not closed by '\"' on its line");
        return value;
      }
      const char ch = *at++;
      if (ch == '"') return value;
      if (ch != '\\') {
        value += ch;
        continue;
      }
      if (atLineEnd(at)) continue;  // the string is not closed; said above
      const char escape = *at++;
      switch (escape) {
        case '\\':
        case '"':
          value += escape;
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'x': {
          const int high = at == end_ ? -1 : hexValue(at[0]);
          const int low = end_ - at < 2 ? -1 : hexValue(at[1]);
          if (high < 0 || low < 0) {
            problems_.add(line, "the escape \\x in a string needs two hex digits");
            break;
          }
          value += static_cast<char>(high * 16 + low);
          at += 2;
          break;
        }
        default:  // kept as the character it escapes
          problems_.add(line, "the escape \\" + display::excerpt(std::string_view(&escape, 1)) +
                                  " in a string is not one of \\\\ \\\" \\n \\r \\t \\xHH");
          value += escape;
      }
    }
  }

  const char* const end_;
  std::deque<std::string>& built_;
  Problems& problems_;
};

// Collects the fields of one entry, token by token, at the end of the document's fields.
class FieldsBuilder {
 public:
  FieldsBuilder(std::vector<Field>& fields, std::deque<std::string>& built)
      : fields_(fields), built_(built) {}

  // Adds the token to the field being read.
  EDS_HOT void add(const Token& token, Problems& problems) {
    if (open_) return join(token, problems);
    fields_.push_back({token.text, token.kind == Token::string, token.line});
    ++count;
    open_ = true;
    joined_ = nullptr;
  }
  // Ends the field being read by a delimiter on `line`.
  EDS_HOT void endField(int line) {
    if (!open_) {
      fields_.push_back({{}, false, line});  // an empty field
      ++count;
    }
    open_ = false;
    mixed_ = false;
  }
  // Ends the last field, as endField does, and gives the entry's fields, which the
  // document's fields end with.
  std::size_t take(int line) {
    endField(line);
    return fields_.size() - std::exchange(first_, fields_.size());
  }
  // Drops the fields of the entry just taken.
  void drop(std::size_t taken) {
    first_ -= taken;
    fields_.resize(first_);
  }

  // Of the fields read so far, and of the sections, which the parser counts here too: both
  // count towards maxFields.
  std::size_t count = 0;

 private:
  // Adds the token to the field that a token before it began.
  void join(const Token& token, Problems& problems) {
    const bool quoted = token.kind == Token::string;
    Field& field = fields_.back();
    if (quoted != field.quoted && !mixed_) {
      mixed_ = true;
      problems.add(token.line, "a field mixes a quoted string with unquoted text");
    }
    // Its own string, as the lexer may have built one for a token it peeked at meanwhile.
    if (!joined_) joined_ = &built_.emplace_back(field.text);
    if (!quoted && !field.quoted) *joined_ += ' ';
    *joined_ += token.text;
    field.text = *joined_;
  }

  std::vector<Field>& fields_;
  std::deque<std::string>& built_;
  std::size_t first_ = 0;          // of the entry being read
  bool open_ = false;              // whether the last field takes further tokens
  bool mixed_ = false;             // whether it was said that the field mixes
  std::string* joined_ = nullptr;  // the last field's text, once built of several tokens
};

// A hash of a name, of its size and of its first and last 8 bytes, which tell the names of a
// file apart as well as all their bytes would, at a fraction of the cost.
std::uint64_t hashOf(std::string_view name) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t hash = name.size();
  if (name.size() >= 8) {
    std::uint64_t first, last;
    std::memcpy(&first, name.data(), 8);
    std::memcpy(&last, name.data() + name.size() - 8, 8);
    hash = ((hash ^ first) * multiplier ^ last) * multiplier;
  } else {
    for (const char ch : name) hash = (hash << 8) | static_cast<unsigned char>(ch);
    hash *= multiplier;
  }
  return hash ^ (hash >> 29);
}

// Each name of `named` (sections or entries) that repeats an earlier one: "repeats the one on
// line N", in the order of the names.
template <typename Named>
void reportRepeats(Items<Named> named, const char* open, const char* close, Problems& problems,
                   std::vector<std::uint32_t>& table) {
  if (named.size() < 2) return;
  const auto nameOf = [](const Named& item) {
    if constexpr (std::is_same_v<Named, Section>)
      return item.name;
    else
      return item.keyword;
  };
  // Whether a name repeats first, as a text seldom repeats one: a pass over the names costs a
  // fraction of the sort that orders the repeats for their report. A few names are each
  // compared with those before them; more go into a table by hash.
  bool repeats = false;
  constexpr std::size_t few = 8;
  for (std::size_t i = 1; named.size() <= few && i < named.size() && !repeats; ++i)
    for (std::size_t j = 0; j < i && !repeats; ++j) repeats = nameOf(named[j]) == nameOf(named[i]);
  std::size_t size = 4;
  while (size < 2 * named.size()) size *= 2;
  if (named.size() > few) table.assign(size, 0);  // entries are positions + 1; 0 is a free slot
  for (std::uint32_t i = 0; named.size() > few && i < named.size() && !repeats; ++i) {
    const std::string_view name = nameOf(named[i]);
    for (std::size_t slot = hashOf(name) & (size - 1);; slot = (slot + 1) & (size - 1)) {
      if (table[slot] == 0) {
        table[slot] = i + 1;
        break;
      }
      if (nameOf(named[table[slot] - 1]) == name) {
        repeats = true;
        break;
      }
    }
  }
  if (!repeats) return;
  std::vector<std::string_view> names;
  names.reserve(named.size());
  for (const Named& item : named) names.push_back(nameOf(item));
  const std::vector<std::uint32_t> order = orderByName(names);
  for (std::size_t i = 1; i < order.size(); ++i) {
    const Named& first = named[order[i - 1]];
    while (i < order.size() && nameOf(named[order[i]]) == nameOf(first)) {
      const Named& repeat = named[order[i]];
      problems.add(repeat.line, std::string("the ") + open + display::excerpt(nameOf(repeat)) +
                                    close + " repeats the one on line " +
                                    std::to_string(first.line));
      ++i;
    }
  }
}

// Reads the tokens in one pass. A word is held until the token after it shows whether it is a
// keyword ("Param1 =") or a part of a field, so that no token is read twice; where the next
// byte on the word's line shows it, the word is not held at all.
class Parser {
 public:
  Parser(std::string_view text, Problems& problems)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        lexer_(end_, document_.built, problems),
        problems_(problems),
        fields_(document_.fields, document_.built) {
    // About a field a line and an entry in ten lines; the bound keeps the guesses for a large
    // text small.
    document_.fields.reserve(std::min(text.size() / 16, maxFields) + 1);
    document_.entries.reserve(std::min(text.size() / 128, maxFields) + 1);
    document_.sections.reserve(16);
  }

  Document read() {
    // One dispatch on the byte's class serves the blanks and the tokens alike; each token
    // goes to advance() with its kind known where it is called, which the compiler folds in.
    // The cursor and the line are locals, which stay in registers.
    const char* at = begin_;
    const char* const end = end_;
    int line = 1;
    bool lineStart = true;  // whether no token stands before `at` on its line
    bool reading = true;
    while (reading) {
      if (at == end) {
        advance(Token{Token::end, {}, line}, After::unknown);
        break;
      }
      switch (classes[static_cast<unsigned char>(*at)]) {
        case Class::space:
          at = skipSpaces(at + 1, end);
          continue;
        case Class::blank:
          ++at;
          continue;
        case Class::cr:
          if (at + 1 != end && at[1] == '\n')
            ++at;  // the CR of a CR LF is a blank
          else if (lexer_.firstLoneCr == 0)
            lexer_.firstLoneCr = line;
          [[fallthrough]];
        case Class::lf:
          ++line;
          lineStart = true;
          at = skipSpaces(at + 1, end);  // the indent, without a turn of the loop
          continue;
        case Class::comment:
          at = lexer_.commentEnd(at);
          continue;
        case Class::quote: {
          lineStart = false;
          const char* past = at;  // not `at` itself, which would then live in memory
          const std::string_view text = lexer_.string(past, line);
          at = past;
          reading = advance(Token{Token::string, text, line}, After::unknown);
          continue;
        }
        case Class::comma:
          lineStart = false;
          ++at;
          reading = advance(Token{Token::comma, {}, line}, After::unknown);
          continue;
        case Class::semicolon:
          lineStart = false;
          ++at;
          reading = advance(Token{Token::semicolon, {}, line}, After::unknown);
          continue;
        case Class::equals:
          lineStart = false;
          ++at;
          reading = advance(Token{Token::equals, {}, line}, After::unknown);
          continue;
        case Class::bracket:
          if (lineStart) {
            lineStart = false;
            const char* past = at;
            const std::string_view name = lexer_.header(past, line);
            at = past;
            reading = advance(Token{Token::header, name, line}, After::unknown);
            continue;
          }
          [[fallthrough]];
        case Class::other: {
          lineStart = false;
          After after = After::unknown;
          const std::string_view text = word(at, after);
          reading = advance(Token{Token::word, text, line}, after);
          continue;
        }
#if defined(__GNUC__)
        default:  // no byte has another class: no range check before the jump
          __builtin_unreachable();
#endif
      }
    }
    return finish();
  }

 private:
  // Whether the token after a word is known not to be '=', or to be it.
  enum class After { unknown, other, equals };

  // Takes the token, which a held word may take first; false where the reading ends. For a
  // word, `after` tells what the next byte on its line shows of the token after it: unknown,
  // the word is held until the next token shows whether it is a keyword.
  EDS_HOT bool advance(const Token& token, After after) {
    if (holding_) {
      holding_ = false;
      const Step step = resolve(held_, token.kind == Token::equals);
      if (step == Step::stop) return false;
      if (step == Step::taken) return true;
    }
    const Step step = take(token);
    if (step == Step::stop) return false;
    if (step != Step::hold) return true;
    if (after == After::unknown) {
      held_ = token;
      holding_ = true;
      return true;
    }
    return resolve(token, after == After::equals) != Step::stop;
  }

  // The word at `at`, which moves past it, and what the next byte on its line shows of the
  // token after it.
  EDS_HOT std::string_view word(const char*& at, After& after) {
    const char* const start = at;
    while (++at != end_ && !(kindOf(*at) & endsWord)) {
    }
    const std::string_view text(start, static_cast<std::size_t>(at - start));
    // A string after it may have faults to report before the word's; a line end or a comment
    // may hide a '=' on a later line.
    at = skipSpaces(at, end_);
    if (at != end_ && *at == '=') {
      after = After::equals;
      ++at;
    } else if (at != end_ && !(kindOf(*at) & (blank | endsString)) && *at != '$') {
      after = After::other;
    }
    return text;
  }

  // The document, once every token is read: its views set, its repeats and lone CRs reported.
  Document finish() {
    if (const int lone = lexer_.firstLoneCr)
      problems_.add(lone, "the file " + text_file::loneCrFault(lone));
    // The views into the entries and fields, now that neither moves any more.
    const Entry* entries = document_.entries.data();
    for (Section& section : document_.sections) {
      section.entries = Items<Entry>(entries, section.entries.size());
      entries += section.entries.size();
    }
    const Field* fields = document_.fields.data();
    for (Entry& entry : document_.entries) {
      entry.fields = Items<Field>(fields, entry.fields.size());
      fields += entry.fields.size();
    }
    std::vector<std::uint32_t> table;
    reportRepeats(Items<Section>(document_.sections.data(), document_.sections.size()), "section [",
                  "]", problems_, table);
    for (const Section& section : document_.sections)
      reportRepeats(section.entries, "entry ", "", problems_, table);
    return std::move(document_);
  }

  // Where the reading is: between entries, in an entry, or skipping the rest of a line of
  // text that is no entry.
  enum class Place { between, entry, skipping };
  // What a token does to the reading: it goes on; the token was a part of the one before it;
  // the token is a word to hold; the reading ends.
  enum class Step { go, taken, hold, stop };

  EDS_HOT Step take(const Token& token) {
    if (place_ == Place::skipping) {
      if (token.kind == Token::end) return Step::stop;
      if (token.line == skipped_) return Step::go;
      place_ = Place::between;
    }
    if (place_ == Place::entry) {
      switch (token.kind) {
        case Token::semicolon:
          store(fields_.take(token.line));
          place_ = Place::between;
          return Step::go;
        case Token::word:
          return Step::hold;
        case Token::header:
        case Token::end:
          closeUnclosed();
          break;  // the token is read as one between entries
        default:
          if (full(token.line)) return stopInEntry();
          addToEntry(token);
          return Step::go;
      }
    }
    if (token.kind == Token::end || full(token.line)) return Step::stop;
    if (token.kind == Token::header) {
      document_.sections.push_back({token.text, {}, token.line});
      ++fields_.count;
      return Step::go;
    }
    if (token.kind == Token::word) return Step::hold;
    outside(token);
    return Step::go;
  }

  // The held word `word`, now that the token after it shows whether it is a keyword.
  EDS_HOT Step resolve(const Token& word, bool keyword) {
    if (place_ == Place::between) {
      if (keyword) {
        openEntry(word);
        return Step::taken;
      }
      outside(word);
      return Step::go;
    }
    if (keyword) {
      closeUnclosed();
      if (full(word.line)) return Step::stop;
      openEntry(word);
      return Step::taken;
    }
    if (full(word.line)) return stopInEntry();
    addToEntry(word);
    return Step::go;
  }

  // Whether maxFields are read, which it then reports once, on `line`.
  EDS_HOT bool full(int line) {
    return fields_.count > maxFields && reportFull(line);
  }
  bool reportFull(int line) {
    if (!full_)
      problems_.add(line, "the file holds more than " + std::to_string(maxFields) +
                              " fields and sections, far more than an EDS file; it is read no "
                              "further");
    full_ = true;
    document_.cut = true;
    return true;
  }

  // Reports the token, which stands between entries, and skips the rest of its line.
  void outside(const Token& token) {
    std::string what;
    switch (token.kind) {
      case Token::string:
        what = "a string";
        break;
      case Token::word:
        what = "'" + display::excerpt(token.text) + "'";
        break;
      case Token::comma:
        what = "a ','";
        break;
      case Token::semicolon:
        what = "a ';'";
        break;
      default:
        what = "a '='";
    }
    problems_.add(token.line, what + " stands outside any entry");
    place_ = Place::skipping;
    skipped_ = token.line;
  }

  EDS_HOT void openEntry(const Token& key) {
    keyword_ = key.text;
    keywordLine_ = lastLine_ = key.line;
    place_ = Place::entry;
    unsigned char all = keyword;  // the kinds of its bytes together, without a branch a byte
    for (const char ch : keyword_) all &= kindOf(ch);
    if (!(all & keyword)) reportKeyword(key.line);
  }

  // Apart from openEntry(), which every entry passes, as it builds a message.
  void reportKeyword(int line) {
    problems_.add(line, "'" + display::excerpt(keyword_) +
                            "' is no keyword: a keyword has only letters, digits and '_'");
  }

  EDS_HOT void addToEntry(const Token& token) {
    lastLine_ = token.line;
    if (token.kind == Token::comma)
      fields_.endField(token.line);
    else if (token.kind == Token::equals)
      problems_.add(token.line, "a '=' inside the entry " + display::excerpt(keyword_));
    else
      fields_.add(token, problems_);
  }

  // Ends the entry being read, which no ';' closed.
  void closeUnclosed() {
    const std::size_t fields = fields_.take(lastLine_);
    std::string message = "the entry " + display::excerpt(keyword_) + " is not closed by ';'";
    if (lastLine_ != keywordLine_)
      message += " (it starts on line " + std::to_string(keywordLine_) + ")";
    problems_.add(lastLine_, message);
    store(fields);
    place_ = Place::between;
  }

  Step stopInEntry() {
    store(fields_.take(lastLine_));
    return Step::stop;
  }

  // Keeps the entry being read, whose `fields` the document's fields end with. Until read()
  // ends, a section's entries and an entry's fields are only counted: the blocks they view may
  // still move.
  EDS_HOT void store(std::size_t fields) {
    if (document_.sections.empty()) return dropBeforeSections(fields);
    document_.entries.push_back({keyword_, Items<Field>(nullptr, fields), keywordLine_});
    Items<Entry>& entries = document_.sections.back().entries;
    entries = Items<Entry>(nullptr, entries.size() + 1);
  }

  // Reports the entry being read, which stands before any section, and drops its `fields`.
  void dropBeforeSections(std::size_t fields) {
    problems_.add(keywordLine_,
                  "the entry " + display::excerpt(keyword_) + " stands before any section");
    fields_.drop(fields);
  }

  const char* const begin_;
  const char* const end_;
  Document document_;  // before the lexer and the fields, which keep their texts in it
  Lexer lexer_;
  Problems& problems_;
  FieldsBuilder fields_;  // of the current entry
  Place place_ = Place::between;
  int skipped_ = 0;  // the line being skipped
  // The entry being read.
  std::string_view keyword_;
  int keywordLine_ = 0;
  int lastLine_ = 0;   // of its last token
  bool full_ = false;  // whether maxFields were read
  Token held_;         // a word, while it waits for the token after it
  bool holding_ = false;
};

}  // namespace

void Problems::add(Problem problem) {
  ++(problem.warning ? warnings_ : errors_);
  if (!problem.warning && (!firstFault_ || problem.line < firstFault_->line)) firstFault_ = problem;
  if (kept_.size() >= 2 * shown) trim();
  kept_.push_back(std::move(problem));
}

void Problems::trim() const {
  if (sorted_ == kept_.size()) return;
  std::stable_sort(kept_.begin(), kept_.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  if (kept_.size() > shown) {
    more_ += kept_.size() - shown;
    kept_.resize(shown);
  }
  sorted_ = kept_.size();
}

const Problem* Problems::begin() const {
  trim();
  return kept_.data();
}

std::size_t Problems::size() const {
  return std::min(kept_.size(), shown);
}

Document read(std::string_view text, Problems& problems) {
  if (text.substr(0, text_file::byteOrderMark.size()) == text_file::byteOrderMark) {
    problems.add(1, std::string("the file ") + text_file::byteOrderMarkFault);
    text.remove_prefix(text_file::byteOrderMark.size());
  }
  return Parser(text, problems).read();
}

std::vector<std::uint32_t> orderByName(const std::vector<std::string_view>& names) {
  std::vector<std::uint32_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
  return order;
}

std::string escape(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"' || byte < 0x20 || byte == 0x7F)
      display::appendEscape(out, byte);
    else
      out += ch;
  }
  return out;
}

}  // namespace eds
