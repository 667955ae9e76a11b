#include "checker/eds_reader.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace eds {

namespace fs = std::filesystem;

namespace {

bool isBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v';
}

// Whether `ch` ends a word: a blank, a line end, or a character of its own meaning.
bool endsWord(char ch) {
  return isBlank(ch) || ch == '\n' || ch == ',' || ch == ';' || ch == '=' || ch == '"' || ch == '$';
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

struct Token {
  enum Kind { end, header, string, word, comma, semicolon, equals } kind = end;
  // header: the section name; string: its value; word: the word. It views the text, or the
  // lexer's copy of a string whose escapes it resolved.
  std::string_view text;
  int line = 0;
};

// Splits the text into tokens and reports the faults inside a token.
class Lexer {
 public:
  Lexer(std::string_view text, std::vector<Problem>& problems) : text_(text), problems_(problems) {}

  Token next() {
    if (peeked_) return std::exchange(peeked_, std::nullopt).value();
    return scan();
  }
  const Token& peek() {
    if (!peeked_) peeked_ = scan();
    return *peeked_;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  // At an LF, or at a CR: of a CR LF, or a lone one, which ends a line as well.
  bool atLineEnd() const { return atEnd() || text_[pos_] == '\n' || text_[pos_] == '\r'; }
  bool atLoneCr() const {
    return text_[pos_] == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] != '\n');
  }
  void skipComment() {
    while (!atLineEnd()) ++pos_;
  }

  Token scan() {
    while (!atEnd()) {
      const char ch = text_[pos_];
      if (ch == ' ') {  // most bytes of a file, so tested first
        ++pos_;
      } else if (ch == '\n' || atLoneCr()) {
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
      while (!atEnd() && !endsWord(text_[pos_])) ++pos_;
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
      problems_.push_back({line_, "the section name [" + excerpt(name) + " is not closed by ']'"});
      return name;
    }
    ++pos_;
    if (name.empty()) problems_.push_back({line_, "a section without a name"});
    while (!atLineEnd() && isBlank(text_[pos_])) ++pos_;
    if (!atLineEnd() && text_[pos_] != '$')
      problems_.push_back(
          {line_, "text after the section name [" + excerpt(name) + "] on its line"});
    skipComment();
    return name;
  }

  std::string_view scanString() {
    const std::size_t start = ++pos_;
    while (!atLineEnd() && text_[pos_] != '"' && text_[pos_] != '\\') ++pos_;
    if (!atLineEnd() && text_[pos_] == '"') {  // no escape: the value is a part of the text
      ++pos_;
      return text_.substr(start, pos_ - start - 1);
    }
    // An escape or an open end: the value is built.
    std::string& value = unescaped_.emplace_back(text_.substr(start, pos_ - start));
    while (true) {
      if (atLineEnd()) {
        problems_.push_back({line_, "a string is not closed by '\"' on its line"});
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
            problems_.push_back({line_, "the escape \\x in a string needs two hex digits"});
            break;
          }
          value += static_cast<char>(high * 16 + low);
          pos_ += 2;
          break;
        }
        default:  // kept as the character it escapes
          problems_.push_back(
              {line_, "the escape \\" + excerpt(std::string_view(&escape, 1)) +
                          " in a string is not one of \\\\ \\\" \\n \\r \\t \\xHH"});
          value += escape;
      }
    }
  }

  std::string_view text_;
  std::vector<Problem>& problems_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool lineStart_ = true;
  std::optional<Token> peeked_;
  // String values with their escapes resolved, which tokens view; a deque keeps them in place.
  std::deque<std::string> unescaped_;
};

// Collects the fields of one entry, token by token.
class FieldsBuilder {
 public:
  // Adds the token to the field being read.
  void add(const Token& token, std::vector<Problem>& problems) {
    const bool quoted = token.kind == Token::string;
    if (!open_) {
      fields_.push_back({std::string(token.text), quoted, token.line});
      open_ = true;
      return;
    }
    Field& field = fields_.back();
    if (quoted != field.quoted && !mixed_) {
      mixed_ = true;
      problems.push_back({token.line, "a field mixes a quoted string with unquoted text"});
    }
    if (!quoted && !field.quoted) field.text += ' ';
    field.text += token.text;
  }
  // Ends the field being read by a delimiter on `line`.
  void endField(int line) {
    if (!open_) fields_.emplace_back().line = line;  // an empty field
    open_ = false;
    mixed_ = false;
  }
  // Ends the last field, as endField does, and hands over the entry's fields. The next entry's
  // list starts at their number, as neighbouring entries are much alike.
  std::vector<Field> take(int line) {
    endField(line);
    std::vector<Field> fields;
    fields.reserve(fields_.size());  // for the next entry, once swapped
    fields.swap(fields_);
    return fields;
  }

 private:
  std::vector<Field> fields_;
  bool open_ = false;  // whether the last field takes further tokens
  bool mixed_ = false;
};

class Parser {
 public:
  Parser(std::string_view text, std::vector<Problem>& problems)
      : lexer_(text, problems), problems_(problems) {}

  Document read() {
    Token token = lexer_.next();
    while (token.kind != Token::end) {
      if (token.kind == Token::header) {
        openSection(token);
        token = lexer_.next();
      } else if (token.kind == Token::word && lexer_.peek().kind == Token::equals) {
        lexer_.next();
        token = readEntry(token);
      } else {
        problems_.push_back({token.line, describe(token) + " stands outside any entry"});
        const int line = token.line;
        do token = lexer_.next();
        while (token.kind != Token::end && token.line == line);
      }
    }
    return std::move(document_);
  }

 private:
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
    const auto [seen, fresh] = sectionLines_.emplace(header.text, header.line);
    if (!fresh)
      problems_.push_back({header.line, "the section [" + excerpt(header.text) +
                                            "] repeats the one on line " +
                                            std::to_string(seen->second)});
    document_.sections.push_back({std::string(header.text), {}, header.line});
    entryLines_.clear();
  }

  // Reads the fields after "keyword ="; returns the token after the entry.
  Token readEntry(const Token& key) {
    Entry entry{std::string(key.text), {}, key.line};
    for (char ch : key.text) {
      if (isKeywordChar(ch)) continue;
      problems_.push_back({key.line, "'" + excerpt(entry.keyword) +
                                         "' is no keyword: a keyword has only letters, digits "
                                         "and '_'"});
      break;
    }
    int lastLine = key.line;
    while (true) {
      Token token = lexer_.next();
      if (token.kind == Token::semicolon) {
        entry.fields = fields_.take(token.line);
        store(std::move(entry), key.text);
        return lexer_.next();
      }
      const bool nextEntry = token.kind == Token::word && lexer_.peek().kind == Token::equals;
      if (nextEntry || token.kind == Token::header || token.kind == Token::end) {
        entry.fields = fields_.take(lastLine);
        std::string message = "the entry " + excerpt(entry.keyword) + " is not closed by ';'";
        if (lastLine != entry.line)
          message += " (it starts on line " + std::to_string(entry.line) + ")";
        problems_.push_back({lastLine, message});
        store(std::move(entry), key.text);
        return token;
      }
      lastLine = token.line;
      if (token.kind == Token::comma)
        fields_.endField(token.line);
      else if (token.kind == Token::equals)
        problems_.push_back({token.line, "a '=' inside the entry " + excerpt(entry.keyword)});
      else
        fields_.add(token, problems_);
    }
  }

  // Stores the entry; `keyword` is its keyword in the text.
  void store(Entry entry, std::string_view keyword) {
    if (document_.sections.empty()) {
      problems_.push_back(
          {entry.line, "the entry " + excerpt(entry.keyword) + " stands before any section"});
      return;
    }
    const auto [seen, fresh] = entryLines_.emplace(keyword, entry.line);
    if (!fresh)
      problems_.push_back({entry.line, "the entry " + excerpt(entry.keyword) +
                                           " repeats the one on line " +
                                           std::to_string(seen->second)});
    document_.sections.back().entries.push_back(std::move(entry));
  }

  Lexer lexer_;
  std::vector<Problem>& problems_;
  Document document_;
  FieldsBuilder fields_;  // of the current entry
  // Names and keywords view the text.
  std::map<std::string_view, int> sectionLines_;
  std::map<std::string_view, int> entryLines_;  // of the current section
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
  char chunk[1 << 16];
#ifdef _WIN32
  std::ifstream in(path, std::ios::binary);
  if (!in) return cannotRead(EACCES);
  while (text.size() <= maxFileSize && in.read(chunk, sizeof chunk).gcount() > 0)
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return cannotRead(EIO);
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

Document read(std::string_view text, std::vector<Problem>& problems) {
  if (text.substr(0, byteOrderMark.size()) == byteOrderMark) {
    problems.push_back({1, std::string("the file ") + byteOrderMarkFault});
    text.remove_prefix(byteOrderMark.size());
  }
  if (const int line = firstLoneCr(text))
    problems.push_back({line, "the file " + loneCrFault(line)});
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
