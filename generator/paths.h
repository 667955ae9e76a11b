#pragma once

#include <filesystem>
#include <string>

// Files of a run, relative to the working directory.
namespace eds_paths {
inline const std::filesystem::path outputDir = "Output";
inline const std::filesystem::path resourcesDir = "Resources";
// Written under a temporary name of its own (OutputFile) and renamed into place once whole.
inline const std::filesystem::path edsFile = outputDir / "Pramo.eds";
// Where a run moves the file it finds as it starts, one rename away from being put back. Not
// *.eds, so that a tool that registers every EDS file of a folder leaves it out.
inline const std::filesystem::path previousFile = outputDir / "Pramo.eds.previous";
// The PLC types that --plc writes beside the file, IEC 61131-3 text and a Logix import file.
inline const std::filesystem::path iecFile = outputDir / "Pramo.st";
inline const std::filesystem::path logixFile = outputDir / "Pramo.L5X";
inline const std::filesystem::path iconSource = resourcesDir / "PramoLogo_EnIP_64x64.ico";
inline const std::filesystem::path iconCopy = outputDir / "PramoLogo_EnIP_64x64.ico";
inline const std::filesystem::path firstPiece = resourcesDir / "eds_blank.eds";
inline const std::filesystem::path secondPiece = resourcesDir / "static_param.eds";
inline const std::filesystem::path thirdPiece = resourcesDir / "eds_blank_end.eds";

// The files a run writes, side by side: its EDS file (Output/Pramo.eds unless told), the file of
// before kept as "<file>.previous" and the logo, in the EDS file's folder.
struct RunFiles {
  std::filesystem::path eds = edsFile;

  // The folder of the EDS file; "." for a bare name.
  std::filesystem::path folder() const {
    return eds.has_parent_path() ? eds.parent_path() : std::filesystem::path(".");
  }
  std::filesystem::path previous() const { return std::filesystem::path(eds) += ".previous"; }
  std::filesystem::path icon() const { return folder() / iconCopy.filename(); }
};

// A path in a message, in the platform's own form: Output\Pramo.eds on Windows.
inline std::string shown(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace eds_paths
