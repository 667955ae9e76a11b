#include "checker/eds_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace eds {

namespace fs = std::filesystem;

namespace {

// What a byte means to the lexer, as bits.
enum : unsigned char {
  blank = 1,       // space, tab, FF, VT; CR is one before an LF
  endsWord = 2,    // a blank, a line end, or a character of its own meaning
  endsString = 4,  // '"', '\\' or a line end
};

constexpr std::array<unsigned char, 256> byteKinds() {
  std::array<unsigned char, 256> kinds{};
  for (const char ch : {' ', '\t', '\f', '\v', '\r'}) kinds[static_cast<unsigned char>(ch)] = blank;
  for (const char ch : {' ', '\t', '\f', '\v', '\r', '\n', ',', ';', '=', '"', '$'})
    kinds[static_cast<unsigned char>(ch)] |= endsWord;
  for (const char ch : {'"', '\\', '\n', '\r'}) kinds[static_cast<unsigned char>(ch)] |= endsString;
  return kinds;
}
constexpr std::array<unsigned char, 256> kinds = byteKinds();

unsigned char kindOf(char ch) {
  return kinds[static_cast<unsigned char>(ch)];
}

bool isBlank(char ch) {
  return (kindOf(ch) & blank) != 0;
}

bool isKeywordChar(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '_';
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

std::string notRegular(fs::file_type type) {
  const char* kind = nullptr;
  if (type == fs::file_type::directory) kind = "a folder";
  if (type == fs::file_type::fifo) kind = "a FIFO";
  if (type == fs::file_type::socket) kind = "a socket";
  if (type == fs::file_type::block || type == fs::file_type::character) kind = "a device";
  return kind ? std::string("is ") + kind + ", not a regular file" : "is not a regular file";
}

std::string cannotRead(int error) {
  return "cannot be read (" + std::generic_category().message(error) + ")";
}

std::string tooLarge() {
  return "is too large: more than " + std::to_string(maxFileSize >> 20) + " MiB";
}

// The position of the first byte from `pos` on that is no space. Eight bytes at a time, as the
// indents and the gaps before comments are most bytes of a file.
std::size_t skipSpaces(std::string_view text, std::size_t pos) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    word ^= 0x2020202020202020u;
    if (word != 0) return pos + static_cast<std::size_t>(__builtin_ctzll(word)) / 8;
  }
#endif
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos;
}

struct Token {
  enum Kind { end, header, string, word, comma, semicolon, equals } kind = end;
  // header: the section name; string: its value; word: the word. It views the text, or the
  // document's copy of a string whose escapes it resolved.
  std::string_view text;
  int line = 0;
};

// Splits the text into tokens and reports the faults inside a token.
class Lexer {
 public:
  Lexer(std::string_view text, std::deque<std::string>& built, Problems& problems)
      : text_(text), built_(built), problems_(problems) {}

  Token next() {
    if (peeked_) return std::exchange(peeked_, std::nullopt).value();
    return scan();
  }
  const Token& peek() {
    if (!peeked_) peeked_ = scan();
    return *peeked_;
  }
  // The line that the first lone CR ends; 0 when there is none.
  int firstLoneCr() const { return firstLoneCr_; }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  // At an LF, or at a CR: of a CR LF, or a lone one, which ends a line as well.
  bool atLineEnd() const { return atEnd() || text_[pos_] == '\n' || text_[pos_] == '\r'; }
  bool atLoneCr() const {
    return text_[pos_] == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] != '\n');
  }
  // To the LF, or to a CR before it that is not the CR of a CR LF.
  void skipComment() {
    const char* start = text_.data() + pos_;
    const void* lf = std::memchr(start, '\n', text_.size() - pos_);
    const std::size_t end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : text_.size() - pos_;
    const void* cr = std::memchr(start, '\r', end);
    pos_ += cr && static_cast<const char*>(cr) + 1 != start + end
                ? static_cast<std::size_t>(static_cast<const char*>(cr) - start)
                : end;
  }

  Token scan() {
    while (!atEnd()) {
      const char ch = text_[pos_];
      if (ch == ' ') {
        pos_ = skipSpaces(text_, pos_ + 1);
      } else if (ch == '\n' || (ch == '\r' && atLoneCr())) {
        if (ch == '\r' && firstLoneCr_ == 0) firstLoneCr_ = line_;
        ++line_;
        lineStart_ = true;
        ++pos_;
      } else if (isBlank(ch)) {
        ++pos_;
      } else if (ch == '$') {
        skipComment();
      } else {
        break;
      }
    }
    Token token{Token::end, {}, line_};
    if (atEnd()) return token;
    const bool lineStart = std::exchange(lineStart_, false);
    const char ch = text_[pos_];
    if (ch == '[' && lineStart) {
      token.kind = Token::header;
      token.text = scanHeader();
    } else if (ch == '"') {
      token.kind = Token::string;
      token.text = scanString();
    } else if (ch == ',' || ch == ';' || ch == '=') {
      token.kind = ch == ',' ? Token::comma : ch == ';' ? Token::semicolon : Token::equals;
      ++pos_;
    } else {
      token.kind = Token::word;
      const std::size_t start = pos_;
      while (!atEnd() && !(kindOf(text_[pos_]) & endsWord)) ++pos_;
      token.text = text_.substr(start, pos_ - start);
    }
    return token;
  }

  std::string_view scanHeader() {
    const std::size_t start = ++pos_;
    while (!atLineEnd() && text_[pos_] != ']') ++pos_;
    std::string_view name = text_.substr(start, pos_ - start);
    while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    if (atLineEnd()) {
      problems_.add(line_, "the section name [" + excerpt(name) + " is not closed by ']'");
      return name;
    }
    ++pos_;
    if (name.empty()) problems_.add(line_, "a section without a name");
    while (!atLineEnd() && isBlank(text_[pos_])) ++pos_;
    if (!atLineEnd() && text_[pos_] != '$')
      problems_.add(line_, "text after the section name [" + excerpt(name) + "] on its line");
    while (!atLineEnd()) ++pos_;
    return name;
  }

  std::string_view scanString() {
    const std::size_t start = ++pos_;
    while (!atEnd() && !(kindOf(text_[pos_]) & endsString)) ++pos_;
    if (!atEnd() && text_[pos_] == '"') {  // no escape: the value is a part of the text
      ++pos_;
      return text_.substr(start, pos_ - start - 1);
    }
    // An escape or an open end: the value is built.
    std::string& value = built_.emplace_back(text_.substr(start, pos_ - start));
    while (true) {
      if (atLineEnd()) {
        problems_.add(line_, "a string is not closed by '\"' on its line");
        return value;
      }
      const char ch = text_[pos_++];
      if (ch == '"') return value;
      if (ch != '\\') {
        value += ch;
        continue;
      }
      if (atLineEnd()) continue;  // the string is not closed; said above
      const char escape = text_[pos_++];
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
          const int high = atEnd() ? -1 : hexValue(text_[pos_]);
          const int low = pos_ + 1 >= text_.size() ? -1 : hexValue(text_[pos_ + 1]);
          if (high < 0 || low < 0) {
            problems_.add(line_, "the escape \\x in a string needs two hex digits");
            break;
          }
          value += static_cast<char>(high * 16 + low);
          pos_ += 2;
          break;
        }
        default:  // kept as the character it escapes
          problems_.add(line_, "the escape \\" + excerpt(std::string_view(&escape, 1)) +
                                   " in a string is not one of \\\\ \\\" \\n \\r \\t \\xHH");
          value += escape;
      }
    }
  }

  std::string_view text_;
  std::deque<std::string>& built_;
  Problems& problems_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int firstLoneCr_ = 0;
  bool lineStart_ = true;
  std::optional<Token> peeked_;
};

// Collects the fields of one entry, token by token.
class FieldsBuilder {
 public:
  explicit FieldsBuilder(std::deque<std::string>& built) : built_(built) {}

  // Adds the token to the field being read.
  void add(const Token& token, Problems& problems) {
    const bool quoted = token.kind == Token::string;
    if (!open_) {
      fields_.push_back({token.text, quoted, token.line});
      ++count;
      open_ = true;
      joined_ = nullptr;
      return;
    }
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
  // Ends the field being read by a delimiter on `line`.
  void endField(int line) {
    if (!open_) {
      fields_.push_back({{}, false, line});  // an empty field
      ++count;
    }
    open_ = false;
    mixed_ = false;
  }
  // Ends the last field, as endField does, and hands over the entry's fields.
  std::vector<Field> take(int line) {
    endField(line);
    std::vector<Field> fields(fields_.begin(), fields_.end());
    fields_.clear();
    return fields;
  }

  std::size_t count = 0;  // of the fields read so far

 private:
  std::deque<std::string>& built_;
  std::vector<Field> fields_;
  bool open_ = false;              // whether the last field takes further tokens
  bool mixed_ = false;             // whether it was said that the field mixes
  std::string* joined_ = nullptr;  // the last field's text, once built of several tokens
};

// Each name of `named` (a section or an entry) that repeats an earlier one: "repeats the one
// on line N".
template <typename Named>
void reportRepeats(const std::vector<Named>& named, const char* open, const char* close,
                   Problems& problems) {
  if (named.size() < 2) return;
  std::vector<std::pair<std::string_view, int>> byName;
  byName.reserve(named.size());
  for (const Named& item : named) {
    if constexpr (std::is_same_v<Named, Section>)
      byName.emplace_back(item.name, item.line);
    else
      byName.emplace_back(item.keyword, item.line);
  }
  std::sort(byName.begin(), byName.end());
  for (std::size_t i = 1; i < byName.size(); ++i) {
    std::size_t first = i - 1;
    while (i < byName.size() && byName[i].first == byName[first].first) {
      problems.add(byName[i].second, std::string("the ") + open + excerpt(byName[i].first) + close +
                                         " repeats the one on line " +
                                         std::to_string(byName[first].second));
      ++i;
    }
  }
}

class Parser {
 public:
  Parser(std::string_view text, Problems& problems)
      : lexer_(text, document_.built, problems), problems_(problems), fields_(document_.built) {}

  Document read() {
    Token token = lexer_.next();
    while (token.kind != Token::end && !full(token.line)) {
      if (token.kind == Token::header) {
        openSection(token);
        token = lexer_.next();
      } else if (token.kind == Token::word && lexer_.peek().kind == Token::equals) {
        lexer_.next();
        token = readEntry(token);
      } else {
        problems_.add(token.line, describe(token) + " stands outside any entry");
        const int line = token.line;
        do token = lexer_.next();
        while (token.kind != Token::end && token.line == line);
      }
    }
    if (const int line = lexer_.firstLoneCr()) problems_.add(line, "the file " + loneCrFault(line));
    reportRepeats(document_.sections, "section [", "]", problems_);
    for (const Section& section : document_.sections)
      reportRepeats(section.entries, "entry ", "", problems_);
    return std::move(document_);
  }

 private:
  // Whether maxFields are read, which it then reports once, on `line`.
  bool full(int line) {
    if (fields_.count + document_.sections.size() <= maxFields) return false;
    if (!full_)
      problems_.add(line, "the file holds more than " + std::to_string(maxFields) +
                              " fields and sections, far more than an EDS file; it is read no "
                              "further");
    full_ = true;
    return true;
  }

  static std::string describe(const Token& token) {
    switch (token.kind) {
      case Token::string:
        return "a string";
      case Token::word:
        return "'" + excerpt(token.text) + "'";
      case Token::comma:
        return "a ','";
      case Token::semicolon:
        return "a ';'";
      default:
        return "a '='";
    }
  }

  void openSection(const Token& header) {
    document_.sections.push_back({header.text, {}, header.line});
  }

  // Reads the fields after "keyword ="; returns the token after the entry.
  Token readEntry(const Token& key) {
    Entry entry{key.text, {}, key.line};
    for (char ch : key.text) {
      if (isKeywordChar(ch)) continue;
      problems_.add(key.line, "'" + excerpt(entry.keyword) +
                                  "' is no keyword: a keyword has only letters, digits and '_'");
      break;
    }
    int lastLine = key.line;
    while (true) {
      Token token = lexer_.next();
      if (token.kind == Token::semicolon) {
        entry.fields = fields_.take(token.line);
        store(std::move(entry));
        return lexer_.next();
      }
      const bool nextEntry = token.kind == Token::word && lexer_.peek().kind == Token::equals;
      if (nextEntry || token.kind == Token::header || token.kind == Token::end) {
        entry.fields = fields_.take(lastLine);
        std::string message = "the entry " + excerpt(entry.keyword) + " is not closed by ';'";
        if (lastLine != entry.line)
          message += " (it starts on line " + std::to_string(entry.line) + ")";
        problems_.add(lastLine, message);
        store(std::move(entry));
        return token;
      }
      if (full(token.line)) {
        entry.fields = fields_.take(lastLine);
        store(std::move(entry));
        return {};
      }
      lastLine = token.line;
      if (token.kind == Token::comma)
        fields_.endField(token.line);
      else if (token.kind == Token::equals)
        problems_.add(token.line, "a '=' inside the entry " + excerpt(entry.keyword));
      else
        fields_.add(token, problems_);
    }
  }

  void store(Entry entry) {
    if (document_.sections.empty()) {
      problems_.add(entry.line,
                    "the entry " + excerpt(entry.keyword) + " stands before any section");
      return;
    }
    document_.sections.back().entries.push_back(std::move(entry));
  }

  Document document_;  // first, as the lexer and the fields keep their built texts in it
  Lexer lexer_;
  Problems& problems_;
  FieldsBuilder fields_;  // of the current entry
  bool full_ = false;     // whether maxFields were read
};

}  // namespace

std::string readFile(const fs::path& path, std::string& text) {
  text.clear();
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return cannotRead(error.value());
  if (status.type() != fs::file_type::regular) return notRegular(status.type());
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return cannotRead(error.value());
  if (size > maxFileSize) return tooLarge();  // without reading a byte of it
  // Read in chunks up to one byte past the bound, as the file may grow meanwhile.
  text.reserve(static_cast<std::size_t>(size) + 1);
  char chunk[1 << 16];
#ifdef _WIN32
  // Sharing delete, so that the file may be renamed over or removed while it is read; not
  // inherited, so that no process started meanwhile, by any thread, keeps it open (a handle of
  // the C library's, as std::ifstream opens, would be).
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return cannotRead(EACCES);
  DWORD got = 0;
  BOOL read = TRUE;
  while (text.size() <= maxFileSize &&
         (read = ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) && got > 0)
    text.append(chunk, got);
  CloseHandle(handle);
  if (!read) {
    text.clear();
    return cannotRead(EIO);
  }
#else
  // Opened without waiting, should a FIFO or a device have taken the name after the test.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return cannotRead(errno);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return notRegular(fs::file_type::unknown);
  }
  ssize_t got = 0;
  while (text.size() <= maxFileSize && (got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got > 0)
      text.append(chunk, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  }
  const int readError = got < 0 ? errno : 0;
  ::close(fd);
  if (readError != 0) {
    text.clear();
    return cannotRead(readError);
  }
#endif
  if (text.size() > maxFileSize) {
    text.clear();
    return tooLarge();
  }
  return "";
}

int firstLoneCr(std::string_view text) {
  // From CR to CR by memchr: a byte at a time cost a generated file some 180,000 instructions.
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1))
    if (cr + 1 == text.size() || text[cr + 1] != '\n')
      return 1 + static_cast<int>(std::count(text.begin(), text.begin() + cr, '\n'));
  return 0;
}

std::string loneCrFault(int line) {
  return "has lone CR line ends (the first ends line " + std::to_string(line) +
         "); use CR LF or LF";
}

std::string excerpt(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  constexpr std::size_t longest = 48;
  std::string out;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool printable = byte >= 0x20 && byte < 0x7F;
    if (out.size() + (printable ? 1 : 6) > longest) return out + "...";
    if (printable) {
      out += ch;
    } else {
      out += "<0x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
      out += '>';
    }
  }
  return out;
}

void Problems::add(Problem problem) {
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
  if (text.substr(0, byteOrderMark.size()) == byteOrderMark) {
    problems.add(1, std::string("the file ") + byteOrderMarkFault);
    text.remove_prefix(byteOrderMark.size());
  }
  return Parser(text, problems).read();
}

std::string escape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace eds
