#include "checker/eds_reader.h"

#include <map>
#include <optional>
#include <utility>

namespace eds {

namespace {

bool isBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v';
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

// A byte as a message shows it: itself when printable, else "<0xHH>".
std::string shown(char ch) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(ch);
  if (byte > 0x20 && byte < 0x7F) return std::string(1, ch);
  return std::string("<0x") + hex[byte >> 4] + hex[byte & 0xF] + '>';
}

struct Token {
  enum Kind { end, header, string, word, comma, semicolon, equals } kind = end;
  std::string text;  // header: the section name; string: its value; word: the word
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
  bool atLineEnd() const {
    return atEnd() || text_[pos_] == '\n' ||
           (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n');
  }
  void skipComment() {
    while (!atEnd() && text_[pos_] != '\n') ++pos_;
  }

  Token scan() {
    while (!atEnd()) {
      const char ch = text_[pos_];
      if (ch == '\n') {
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
      while (!atEnd() && !isBlank(text_[pos_]) &&
             std::string_view("\n,;=\"$").find(text_[pos_]) == std::string_view::npos)
        ++pos_;
      token.text = text_.substr(start, pos_ - start);
    }
    return token;
  }

  std::string scanHeader() {
    const std::size_t start = ++pos_;
    while (!atLineEnd() && text_[pos_] != ']') ++pos_;
    std::string_view name = text_.substr(start, pos_ - start);
    while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    if (atLineEnd()) {
      problems_.push_back(
          {line_, "the section name [" + std::string(name) + " is not closed by ']'"});
      return std::string(name);
    }
    ++pos_;
    if (name.empty()) problems_.push_back({line_, "a section without a name"});
    while (!atLineEnd() && isBlank(text_[pos_])) ++pos_;
    if (!atLineEnd() && text_[pos_] != '$')
      problems_.push_back(
          {line_, "text after the section name [" + std::string(name) + "] on its line"});
    skipComment();
    return std::string(name);
  }

  std::string scanString() {
    ++pos_;
    std::string value;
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
              {line_, "the escape \\" + shown(escape) +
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
};

// Collects the tokens of one field.
class FieldBuilder {
 public:
  void add(const Token& token, std::vector<Problem>& problems) {
    if (empty_) field_.line = token.line;
    const bool quoted = token.kind == Token::string;
    if (!empty_ && quoted != field_.quoted && !mixed_) {
      mixed_ = true;
      problems.push_back({token.line, "a field mixes a quoted string with unquoted text"});
    }
    if (empty_) field_.quoted = quoted;
    if (!empty_ && !quoted && !field_.quoted) field_.text += ' ';
    field_.text += token.text;
    empty_ = false;
  }
  // The field, ended by a delimiter on `line`.
  Field take(int line) {
    if (empty_) field_.line = line;
    Field field = std::move(field_);
    *this = FieldBuilder();
    return field;
  }

 private:
  Field field_;
  bool empty_ = true;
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
        return "'" + token.text + "'";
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
      problems_.push_back({header.line, "the section [" + header.text +
                                            "] repeats the one on line " +
                                            std::to_string(seen->second)});
    document_.sections.push_back({header.text, {}, header.line});
    entryLines_.clear();
  }

  // Reads the fields after "keyword ="; returns the token after the entry.
  Token readEntry(const Token& key) {
    Entry entry{key.text, {}, key.line};
    for (char ch : key.text) {
      if (isKeywordChar(ch)) continue;
      problems_.push_back({key.line, "'" + key.text +
                                         "' is no keyword: a keyword has only letters, digits "
                                         "and '_'"});
      break;
    }
    FieldBuilder field;
    int lastLine = key.line;
    while (true) {
      Token token = lexer_.next();
      if (token.kind == Token::semicolon) {
        entry.fields.push_back(field.take(token.line));
        store(std::move(entry));
        return lexer_.next();
      }
      const bool nextEntry = token.kind == Token::word && lexer_.peek().kind == Token::equals;
      if (nextEntry || token.kind == Token::header || token.kind == Token::end) {
        entry.fields.push_back(field.take(lastLine));
        std::string message = "the entry " + entry.keyword + " is not closed by ';'";
        if (lastLine != entry.line)
          message += " (it starts on line " + std::to_string(entry.line) + ")";
        problems_.push_back({lastLine, message});
        store(std::move(entry));
        return token;
      }
      lastLine = token.line;
      if (token.kind == Token::comma)
        entry.fields.push_back(field.take(token.line));
      else if (token.kind == Token::equals)
        problems_.push_back({token.line, "a '=' inside the entry " + entry.keyword});
      else
        field.add(token, problems_);
    }
  }

  void store(Entry entry) {
    if (document_.sections.empty()) {
      problems_.push_back(
          {entry.line, "the entry " + entry.keyword + " stands before any section"});
      return;
    }
    const auto [seen, fresh] = entryLines_.emplace(entry.keyword, entry.line);
    if (!fresh)
      problems_.push_back({entry.line, "the entry " + entry.keyword + " repeats the one on line " +
                                           std::to_string(seen->second)});
    document_.sections.back().entries.push_back(std::move(entry));
  }

  Lexer lexer_;
  std::vector<Problem>& problems_;
  Document document_;
  std::map<std::string, int> sectionLines_;
  std::map<std::string, int> entryLines_;  // of the current section
};

}  // namespace

Document read(std::string_view text, std::vector<Problem>& problems) {
  return Parser(text, problems).read();
}

}  // namespace eds
