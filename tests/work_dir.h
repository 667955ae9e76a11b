#pragma once

// Files and temporary folders for the tests and the benchmarks; needs no test framework.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace fixtures {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// The number of the line of `text` that holds the first `marker`, counted from 1.
inline int lineOf(std::string_view text, std::string_view marker) {
  return static_cast<int>(std::count(text.begin(), text.begin() + text.find(marker), '\n')) + 1;
}

// The temporary files (*.part) left in Output, one name a line; "" when there are none.
inline std::string leftovers() {
  std::string names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("Output", ignored))
    if (entry.path().extension() == ".part") names += entry.path().filename().string() + "\n";
  return names;
}

// Whether the EDS file's temporary file is in Output, as while a run reads the device; the icon's
// is there only for a moment.
inline bool draftInOutput() {
  return leftovers().find("Pramo.eds.") != std::string::npos;
}

// A fresh temporary folder, removed with everything in it when the object ends.
class TempDir {
 public:
  // Made new, so that no two, of one test program or of programs in parallel, share one.
  explicit TempDir(const std::string& name = "test") {
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("pramo-" + name + "-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A temporary folder holding a copy of the project's Resources, made the working directory
// for the life of the object.
class WorkDir : public TempDir {
 public:
  explicit WorkDir(const std::string& name = "test")
      : TempDir(name), previous_(std::filesystem::current_path()) {
    std::filesystem::copy(std::filesystem::path(PRAMO_SOURCE_DIR) / "Resources",
                          path() / "Resources", std::filesystem::copy_options::recursive);
    std::filesystem::current_path(path());
  }
  ~WorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  std::filesystem::path previous_;
};

}  // namespace fixtures
