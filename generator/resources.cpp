#include "generator/resources.h"

#include <system_error>
#include <utility>

#include "common/text_file.h"
#include "generator/paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// The running program's folder, absolute as the system gives it; empty when it does not tell.
fs::path askProgramDir() {
#ifdef _WIN32
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
         path.size())
    path.resize(path.size() * 2);
  if (length == 0) return {};
  path.resize(length);
  return fs::path(path).parent_path();
#else
  std::error_code unknown;
  const fs::path program = fs::read_symlink("/proc/self/exe", unknown);
  return unknown ? fs::path() : program.parent_path();
#endif
}

// askProgramDir, asked once: a run looks for each of its files in the folders beside it.
const fs::path& programDir() {
  static const fs::path dir = askProgramDir();
  return dir;
}

}  // namespace

fs::path installedResources(const fs::path& programDir) {
#ifdef _WIN32
  return programDir / "Resources";
#else
  return programDir.parent_path() / "share" / "pramo-eds" / "Resources";
#endif
}

fs::path deploymentResources(const fs::path& programDir) {
#ifdef _WIN32
  (void)programDir;
  return {};
#else
  const fs::path prefix = programDir.parent_path();
  return (prefix == "/usr" ? fs::path("/etc") : prefix / "etc") / "pramo-eds" / "Resources";
#endif
}

const std::vector<fs::path>& resourceFolders() {
  static const std::vector<fs::path> folders = [] {
    std::vector<fs::path> made = {eds_paths::resourcesDir};
    if (const fs::path& dir = programDir(); !dir.empty()) {
      if (fs::path own = deploymentResources(dir); !own.empty()) made.push_back(std::move(own));
      made.push_back(installedResources(dir));
    }
    return made;
  }();
  return folders;
}

namespace {

// Whether anything stands at `path`, even a broken link, or what cannot be looked at, as in a
// folder that cannot be searched: a faulty file of the working folder fails the run rather than
// giving way in silence. Only what is not there gives way.
bool standsThere(const fs::path& path) {
  std::error_code unreachable;
  return fs::symlink_status(path, unreachable).type() != fs::file_type::not_found;
}

}  // namespace

fs::path findResource(const fs::path& name, const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders)
    if (standsThere(folder / name)) return folder / name;
  return {};
}

namespace {

// readResource in the folders from `folder` up to `end`.
Result<std::string> readFirst(const fs::path& name, const fs::path* folder, const fs::path* end,
                              fs::path& found) {
  for (; folder != end; ++folder) {
    fs::path path = *folder / name;
    // Read first, and looked at only when that fails: a file that can be read stands there.
    Result<std::string> file = text_file::read(path);
    if (file || standsThere(path)) {
      found = std::move(path);
      return file;
    }
  }
  found.clear();
  return {};
}

}  // namespace

Result<std::string> readResource(const fs::path& name, const std::vector<fs::path>& folders,
                                 fs::path& found) {
  return readFirst(name, folders.data(), folders.data() + folders.size(), found);
}

Result<std::string> readResource(const fs::path& name, fs::path& found) {
  Result<std::string> file =
      readFirst(name, &eds_paths::resourcesDir, &eds_paths::resourcesDir + 1, found);
  if (!found.empty()) return file;
  // Past the working folder's, with which resourceFolders() begins.
  const std::vector<fs::path>& folders = resourceFolders();
  return readFirst(name, folders.data() + 1, folders.data() + folders.size(), found);
}

std::string listFolders(const std::vector<fs::path>& folders) {
  std::string text;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) text += i + 1 == folders.size() ? " and " : ", ";
    text += folders[i].string();
  }
  return text;
}

std::string lastingPlace(const fs::path& piece, const fs::path& programDir) {
  // A relative piece lies in no folder beside an absolute program, nor an absolute piece beside
  // a relative one: told so without making the folder's path, which costs more than the rest.
  if (programDir.empty() || piece.has_root_directory() != programDir.has_root_directory() ||
      piece.parent_path() != installedResources(programDir))
    return "";
  // The working folder's in full, as a user who started the window from a menu does not know it.
  std::error_code error;
  const fs::path working = fs::absolute("Resources", error);
  const fs::path own = deploymentResources(programDir);
  return "; copy " + piece.filename().string() + " to " +
         (error ? "Resources in the working folder" : working.string()) + " and edit it there" +
         (own.empty() ? "" : " (for every user of this computer: " + own.string() + ")") +
         ", as an update replaces this one";
}

std::string lastingPlace(const fs::path& piece) {
  // The program's own folder is absolute, and so is the installed one beside it: for a relative
  // piece the system need not be asked.
  if (!piece.has_root_directory()) return "";
  return lastingPlace(piece, programDir());
}
