#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "checker/eds_layout.h"

// Files of a run, relative to the working directory.
namespace eds_paths {
inline const std::filesystem::path outputDir = "Output";
inline const std::filesystem::path resourcesDir = "Resources";
// Written under a temporary name of its own (OutputFile) and renamed into place once whole.
inline const std::filesystem::path edsFile = outputDir / "Pramo.eds";
inline const std::filesystem::path iconSource = resourcesDir / "PramoLogo_EnIP_64x64.ico";
inline const std::filesystem::path iconCopy = outputDir / "PramoLogo_EnIP_64x64.ico";
inline const std::filesystem::path firstPiece = resourcesDir / "eds_blank.eds";
inline const std::filesystem::path secondPiece = resourcesDir / "static_param.eds";
inline const std::filesystem::path thirdPiece = resourcesDir / "eds_blank_end.eds";

// A path in a message, in the platform's own form: Output\Pramo.eds on Windows.
inline std::string shown(const std::filesystem::path& path) {
  return path.string();
}

// A text from a device or the command line as a message shows it: its bytes below 0x20, 0x7F
// and 0x80 to 0x9F, which a terminal may take as control codes, as eds::printable() shows them
// (\n, \x1B, \x9B); every other byte as it is.
inline std::string shownText(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F))
      out += eds::printable({&ch, 1});
    else
      out += ch;
  }
  return out;
}
}  // namespace eds_paths
