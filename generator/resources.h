#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Where the programs find their template pieces and icons: the working folder's Resources
// first, so that a deployment may keep its own, then the installed data folder.

// The installed data folder of a program in `programDir`: share/pramo-eds/Resources beside its
// bin folder, or on Windows the Resources folder beside the program.
std::filesystem::path installedResources(const std::filesystem::path& programDir);

// The folders looked in, in order: Resources in the working folder, then the installed data
// folder of the running program (left out when the program's own path is unknown).
std::vector<std::filesystem::path> resourceFolders();

// The first of `folders` that holds the file `name`, or in which it cannot be looked for (a
// folder that cannot be searched); empty when it is in none.
std::filesystem::path findResource(const std::filesystem::path& name,
                                   const std::vector<std::filesystem::path>& folders);

// Every folder of `folders`, for a message: "Resources and /usr/share/pramo-eds/Resources".
std::string listFolders(const std::vector<std::filesystem::path>& folders);
