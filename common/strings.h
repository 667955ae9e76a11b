#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text as people type it and files hold it.
namespace strings {

// `text` with the ASCII letters in lower case.
std::string lowercase(std::string_view text);

// `text` without the spaces, tabs and carriage returns at its ends, as a line of a file read on
// any system is taken.
std::string_view trimmed(std::string_view text);

// The edit distance of two names (insertions, deletions and substitutions of a byte), ASCII
// letter case aside; past `most`, most + 1, which it finds without working out the rest.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t most);

}  // namespace strings
