#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How to show a text that a device, a file or the command line gave: on a terminal, in a window,
// in a message.
//
// Where escaping happens: where a text is shown, once. A text from outside travels as it came
// (a reply, a selection, a value name, the bytes of a file, a path) until the code that puts it
// into a text for a person, a message, a status line, a tooltip, a report line or a trace line,
// quotes it with one of the functions below. What that code makes is shown as it stands and
// never escaped again; what is written to a file for a program keeps its bytes (an EDS string
// has its own escapes, eds::escape).
namespace display {

// Whether `byte` is printable ASCII (0x20-0x7E).
inline bool isPrintableAscii(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F;
}

// Whether every byte of `text` is printable ASCII, as every PLC tool reads an EDS string.
bool printableAscii(std::string_view text);

// Appends `byte` as <0xHH>.
void appendByteCode(std::string& out, unsigned char byte);

// Appends `byte` as a backslash escape, as C and EDS strings write one: \\ \" \n \r \t, every
// other byte \xHH.
void appendEscape(std::string& out, unsigned char byte);

// A whole text for a terminal or a window, a path or an error a device gave: every byte that a
// terminal takes as a control escaped as <0xHH>: below 0x20, 0x7F, and 0x80-0x9F outside a UTF-8
// character, and the UTF-8 characters U+0080-U+009F (the C1 controls, CSI among them). Other
// bytes pass, so UTF-8 text stays readable.
std::string escaped(std::string_view text);

// A piece of a text as a message quotes it: every byte outside printable ASCII as <0xHH>, and cut
// with "..." past 48 characters.
std::string excerpt(std::string_view text);

// Bytes as they went over a wire, for a trace: printable ASCII as it is, a backslash doubled, CR,
// LF and TAB as \r, \n and \t, every other byte as \xHH; past the first `shown` bytes cut with
// "... (<n> bytes)".
std::string wireBytes(std::string_view bytes, std::size_t shown);
// Bytes of a binary protocol as a trace shows them: hex pairs, "63 00 00 00", past the first
// `shown` bytes cut with " ... (<n> bytes)".
std::string wireHex(std::string_view bytes, std::size_t shown);

}  // namespace display
