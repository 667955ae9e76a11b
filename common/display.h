#pragma once

#include <string>
#include <string_view>

// Text from a file, a device or the command line as a terminal or a window may show it.
namespace display {

// Appends `byte` as <0xHH>.
inline void appendByteCode(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += "<0x";
  out += hex[byte >> 4];
  out += hex[byte & 0xF];
  out += '>';
}

// `text` with every byte that a terminal takes as a control escaped as <0xHH>: below 0x20, 0x7F,
// and 0x80-0x9F outside a UTF-8 character, and the UTF-8 characters U+0080-U+009F (the C1
// controls, CSI among them). Other bytes pass, so UTF-8 text stays readable.
inline std::string escaped(std::string_view text) {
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

}  // namespace display
