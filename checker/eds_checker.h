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
//   order, each with its required entries; a missing one is looked for under a name a letter
//   or two off ("[Device Klassification]");
// - a ParamN of [Params] needs 21 fields or more, a known CIP data type code whose size is
//   its data size, and minimum <= default <= maximum where these are numbers; its scaling
//   links name defined parameters;
// - an AssemN of [Assembly] names only defined ParamN and AssemN as members, and its member
//   bits add up to 8 times its size field where that is given;
// - a ConnectionN of [Connection Manager] names only defined ParamN and AssemN, and where a
//   size (a number, or a ParamN's default value, then reported at that default) stands with
//   an AssemN as its format, the assembly's member bits are 8 times that size;
// - the problems of layout(): assemblies that contain themselves or exceed maxAssemblyBytes,
//   and members past maxMembers.
// Warnings: a string with bytes above 0x7F, the warnings() of the text's layout, and with
// Placeholders::warn a [Device] VendCode of 0 or 65535 and a [Device] text that says it is a
// placeholder (the shipped template piece has both). Sections and keywords this list does not
// name are not looked at. `layout`, where given, receives the text's layout, and `document`
// what read() gives of the text, which views the text.
enum class Placeholders { pass, warn };
Problems check(std::string_view text, Layout* layout = nullptr,
               Placeholders placeholders = Placeholders::pass, Document* document = nullptr);

// check() of the file's bytes; a file that text_file::read() cannot read gives one problem on
// line 0, its message the reason it gives.
Problems checkFile(const std::filesystem::path& path, Layout* layout = nullptr,
                   Placeholders placeholders = Placeholders::pass);

// Where a problem of `file` lies, as a report names it: the file's name as display::escaped()
// gives it, then ":LINE" when `line` is above 0.
std::string problemPlace(std::string_view file, int line);

// A problem as a line of a report on `file`: "FILE:LINE: error: message", "FILE: error:
// message" for line 0, "warning: " in place of "error: " for a warning; the place as
// problemPlace() gives it.
std::string problemLine(std::string_view file, const Problem& problem);

// The line that ends a report of more problems than it shows: "FILE: N more problems not
// shown"; "" when it shows them all.
std::string moreLine(std::string_view file, const Problems& problems);

}  // namespace eds
