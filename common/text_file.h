#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/failure.h"

// Text files as every program reads them: whole, bounded in size, and checked for what editors
// on Windows put into them.
namespace text_file {

// The largest file read() reads: 16 MiB, far more than any EDS or object file holds.
inline constexpr std::uintmax_t maxSize = std::uintmax_t{16} << 20;

// The whole regular file at `path`; or a failure that says, in words that follow the file's
// name, why it cannot be read: "cannot be read (<reason>)", "is a FIFO, not a regular file" (or
// a socket, a device, a folder), "is too large: more than 16 MiB". Never waits on a FIFO or a
// device.
Result<std::string> read(const std::filesystem::path& path);
// What is said of a text larger than maxSize, after its name: "is too large: more than 16 MiB".
std::string tooLargeFault();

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
// What keeps `text` from being copied as plain text, a byte-order mark or lone CRs, as said
// after its name; "" when nothing does.
std::string plainTextFault(std::string_view text);

}  // namespace text_file
