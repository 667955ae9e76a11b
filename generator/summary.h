#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// What a run leaves in Output, in one line for the user.

// After a success: the file's path as given, its size and the two assemblies' sizes, as
// "/home/me/Output/Pramo.eds: 19,101 bytes; Pramo to PLC 42 bytes, PLC to Pramo 24 bytes".
std::string fileSummary(const std::filesystem::path& file, std::uintmax_t fileBytes, int inSize,
                        int outSize);

// After a run that left no file there: "No Output/Pramo.eds is there now."
std::string noFileSummary(const std::filesystem::path& file);
