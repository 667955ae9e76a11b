#include "generator/publish.h"

#include "checker/eds_checker.h"
#include "generator/paths.h"
#include "generator/resources.h"

using eds_paths::shown;
namespace fs = std::filesystem;

std::string makeOutputFolder() {
  std::error_code error;
  if (fs::create_directory(eds_paths::outputDir, error) || fs::is_directory(eds_paths::outputDir))
    return "";
  std::error_code ignored;
  if (fs::symlink_status(eds_paths::outputDir, ignored).type() != fs::file_type::not_found)
    return shown(eds_paths::outputDir) +
           " is not a folder; rename or remove the file of that name, so that the run can make "
           "the folder";
  return "cannot make the folder " + shown(eds_paths::outputDir) + " (" + error.message() +
         "); make sure the working folder can be written";
}

std::string createDraft(OutputFile& file) {
  if (const auto error = file.create())
    return "cannot create a file in " + shown(eds_paths::outputDir) + " (" + error.message() +
           "); make sure the Output folder can be written";
  return "";
}

std::string publish(OutputFile& file, std::vector<std::string>& warnings) {
  if (const auto error = file.close())
    return "writing " + shown(eds_paths::edsFile) + " failed (" + error.message() +
           "); check the free disk space";
  // Faulty template pieces would make every file faulty; such a file is not put in place.
  const eds::Problems problems = eds::checkFile(file.path());
  if (const eds::Problem* fault = problems.firstFault())
    return (fault->line > 0 ? "line " + std::to_string(fault->line) + " of the new file: "
                            : std::string("the new file ")) +
           fault->message + "; check the template pieces in Resources";
  if (const auto error = file.commit())
    return "cannot put " + shown(eds_paths::edsFile) + " in place: " + error.message();
  // The generated sections declare no connection: the template pieces hold every warning.
  for (const eds::Problem& warning : problems)
    warnings.push_back(eds::problemLine(shown(eds_paths::edsFile), warning) +
                       "; the connections come from the template piece " +
                       shown(findResource(eds_paths::thirdPiece.filename(), resourceFolders())));
  return "";
}
