#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "checker/eds_layout.h"
#include "checker/eds_reader.h"

namespace eds {

// Every problem of an EDS text, ordered by line. Besides the syntax faults of `read`:
// - [File], [Device] and [Device Classification] must be the first three sections, in this
//   order, each with its required entries;
// - a ParamN of [Params] needs 21 fields or more, a known CIP data type code whose size is
//   its data size, and minimum <= default <= maximum where these are numbers; its scaling
//   links name defined parameters;
// - an AssemN of [Assembly] names only defined ParamN and AssemN as members, and its member
//   bits add up to 8 times its size field where that is given;
// - a ConnectionN of [Connection Manager] names only defined ParamN and AssemN, and where a
//   size (a number, or a ParamN's default value) stands with an AssemN as its format, the
//   assembly's member bits are 8 times that size.
// Sections and keywords this list does not name are not looked at. The warnings() of the
// text's layout come with the problems; `layout`, where given, receives that layout.
std::vector<Problem> check(std::string_view text, Layout* layout = nullptr);

// check() of the file's bytes; a file that readFile cannot read gives one problem on line 0,
// its message the reason readFile gives.
std::vector<Problem> checkFile(const std::filesystem::path& path, Layout* layout = nullptr);

// The first of `problems` that is no warning; null when there is none.
const Problem* firstFault(const std::vector<Problem>& problems);

// A problem as a line of a report on `file`: "FILE:LINE: message", "FILE: message" for line 0,
// with "warning: " before the message of a warning.
std::string problemLine(const std::string& file, const Problem& problem);

}  // namespace eds
