#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/failure.h"

// Where the programs find their template pieces and icons: the working folder's Resources
// first, then the deployment's own folder, which updates leave alone, then the installed data
// folder, which an update replaces.

// The installed data folder of a program in `programDir`: share/pramo-eds/Resources beside its
// bin folder, or on Windows the Resources folder beside the program.
std::filesystem::path installedResources(const std::filesystem::path& programDir);

// The deployment's own folder of a program in `programDir`: /etc/pramo-eds/Resources for a
// program in /usr/bin, etc/pramo-eds/Resources beside the bin folder of any other prefix; empty
// on Windows, where the working folder's Resources is the place that lasts.
std::filesystem::path deploymentResources(const std::filesystem::path& programDir);

// The folders looked in, in order: Resources in the working folder, the deployment's folder and
// the installed data folder of the running program (those two left out when the program's own
// path is unknown); made once a process, as none of them moves.
const std::vector<std::filesystem::path>& resourceFolders();

// The first of `folders` that holds the file `name`, or in which it cannot be looked for (a
// folder that cannot be searched); empty when it is in none.
std::filesystem::path findResource(const std::filesystem::path& name,
                                   const std::vector<std::filesystem::path>& folders);

// The file `name` whole, read from where findResource finds it in `folders`, which it names in
// `found`; a failure says why that file cannot be read, in text_file::read's words. Found in
// none: `found` and the text empty. A file that can be read is read without looking first.
Result<std::string> readResource(const std::filesystem::path& name,
                                 const std::vector<std::filesystem::path>& folders,
                                 std::filesystem::path& found);

// readResource in resourceFolders(); the folders beside the program are made, and the system
// asked where it is, only for a file that the working folder's Resources has not.
Result<std::string> readResource(const std::filesystem::path& name, std::filesystem::path& found);

// Every folder of `folders`, for a message: "Resources and /usr/share/pramo-eds/Resources".
std::string listFolders(const std::vector<std::filesystem::path>& folders);

// For a message that asks to edit the piece found at `piece`: where to edit it so that the edit
// lasts, as "; copy eds_blank.eds to /home/me/Resources and edit it there (for every user of this
// computer: /etc/pramo-eds/Resources), as an update replaces this one" when it lies in the
// installed data folder of the program in `programDir`, the working folder's Resources in full
// (on Windows without the administrator's folder, which it has not); "" for a piece of any other
// folder, which is edited where it is.
std::string lastingPlace(const std::filesystem::path& piece,
                         const std::filesystem::path& programDir);
std::string lastingPlace(const std::filesystem::path& piece);
