#pragma once

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "checker/eds_reader.h"
#include "checker/plc_types.h"
#include "common/failure.h"
#include "generator/output_file.h"
#include "generator/render.h"

// How a run's file gets into place: checked as --check checks, written under a temporary name,
// then renamed over Output/Pramo.eds, so that no half or faulty file is ever there.

// Makes the Output folder unless it is there; fails when a file that is no folder has the name,
// or the folder cannot be made.
Failure makeOutputFolder();

// Moves Output/Pramo.eds, where there is one, over Output/Pramo.eds.previous; returns the error
// when it cannot (none when there is no Output/Pramo.eds), and then the old file stays.
std::error_code keepPrevious();

// Creates `file` under its temporary name.
Failure createDraft(OutputFile& file);

// Checks `rendered`, then writes it into `file`, closes and puts it in place, the file it
// replaces moved over Output/Pramo.eds.previous in the same step (OutputFile::commit); nothing
// is written when the check finds a fault, and nothing put in place when this fails.
// `pieceNames` are the names of the files the three pieces were read from. The warnings of the
// file in place are added to `warnings`, each as --check words it, and the members a structure
// that aligns its members cannot overlay (eds::misalignedWarning). A problem on a line of a
// piece is named by that piece and its own line, as it is to be fixed there; one on a generated
// line by the new file's line. `checked` receives what the check read of the bytes, which views
// rendered.bytes.
Failure publish(OutputFile& file, const Rendered& rendered,
                const std::array<std::string, 3>& pieceNames, std::vector<std::string>& warnings,
                eds::Document& checked);

// The file of the PLC types for `tool`: eds_paths::iecFile or eds_paths::logixFile.
const std::filesystem::path& plcFile(plc::Tool tool);

// Writes the PLC types of Output/Pramo.eds for `tool` into plcFile(tool) as a run writes its
// file: under a temporary name, flushed, then renamed into place, so that no half file is ever
// there; fails, leaving no file of its own, when Output/Pramo.eds cannot be read, has errors or
// declares no connection whose data is known, or the file cannot be written.
Failure publishPlcTypes(plc::Tool tool);
