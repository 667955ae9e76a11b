#include "common/display.h"

namespace display {

namespace {

void appendHex(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += hex[byte >> 4];
  out += hex[byte & 0xF];
}

}  // namespace

bool printableAscii(std::string_view text) {
  for (const char c : text)
    if (!isPrintableAscii(static_cast<unsigned char>(c))) return false;
  return true;
}

void appendByteCode(std::string& out, unsigned char byte) {
  out += "<0x";
  appendHex(out, byte);
  out += '>';
}

void appendEscape(std::string& out, unsigned char byte) {
  out += '\\';
  switch (byte) {
    case '\\':
    case '"':
      out += static_cast<char>(byte);
      return;
    case '\n':
      out += 'n';
      return;
    case '\r':
      out += 'r';
      return;
    case '\t':
      out += 't';
      return;
    default:
      out += 'x';
      appendHex(out, byte);
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xC2 && byte <= 0xDF ? 2
                                                              : 1;
    bool whole = length > 1 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    const bool c1 = whole && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (whole && !c1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    for (std::size_t k = 0; k < (c1 ? 2 : 1); ++k, ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (c1 || b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F))
        appendByteCode(out, b);
      else
        out += text[i];
    }
  }
  return out;
}

std::string excerpt(std::string_view text) {
  constexpr std::size_t longest = 48;
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool printable = isPrintableAscii(byte);
    if (out.size() + (printable ? 1 : 6) > longest) return out + "...";
    if (printable)
      out += ch;
    else
      appendByteCode(out, byte);
  }
  return out;
}

std::string wireBytes(std::string_view bytes, std::size_t shown) {
  std::string out;
  for (const char ch : bytes.substr(0, shown)) {
    const auto byte = static_cast<unsigned char>(ch);
    if (isPrintableAscii(byte) && ch != '\\')
      out += ch;
    else
      appendEscape(out, byte);
  }
  if (bytes.size() > shown) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::string wireHex(std::string_view bytes, std::size_t shown) {
  std::string out;
  for (const char ch : bytes.substr(0, shown)) {
    if (!out.empty()) out += ' ';
    appendHex(out, static_cast<unsigned char>(ch));
  }
  if (bytes.size() > shown) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace display
