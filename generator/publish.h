#pragma once

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "checker/eds_reader.h"
#include "checker/plc_types.h"
#include "common/failure.h"
#include "generator/output_file.h"
#include "generator/paths.h"
#include "generator/render.h"

// How a run's file gets into place: checked as --check checks, written under a temporary name,
// then renamed over Output/Pramo.eds, so that no half or faulty file is ever there.

// Makes the folder of the run's files (Output) unless it is there; fails when a file that is no
// folder has the name, or the folder cannot be made.
Failure makeOutputFolder(const eds_paths::RunFiles& files = {});

// Moves the run's file (Output/Pramo.eds), where there is one, over its previous one
// (Output/Pramo.eds.previous); returns the error when it cannot (none when there is no file),
// and then the old file stays.
std::error_code keepPrevious(const eds_paths::RunFiles& files = {});

// Creates `file`, one of the run's files, under its temporary name.
Failure createDraft(OutputFile& file, const eds_paths::RunFiles& files = {});

// Checks `rendered`, then writes it into `file`, closes and puts it in place, the file it
// replaces moved over Output/Pramo.eds.previous in the same step (OutputFile::commit); nothing
// is written when the check finds a fault, and nothing put in place when this fails.
// `pieceNames` are the names of the files the three pieces were read from. The warnings of the
// file in place are added to `warnings`, each as --check words it, and the members a structure
// that aligns its members cannot overlay (eds::misalignedWarning). A problem on a line of a
// piece is named by that piece and its own line, as it is to be fixed there; one on a generated
// line by the new file's line. `checked` receives what the check read of the bytes, which views
// rendered.bytes.
// The file is files.eds, its previous one files.previous().
Failure publish(OutputFile& file, const Rendered& rendered,
                const std::array<std::string, 3>& pieceNames, std::vector<std::string>& warnings,
                eds::Document& checked, const eds_paths::RunFiles& files = {});

// The file of the PLC types for `tool` beside the run's file: eds_paths::iecFile or
// eds_paths::logixFile beside Output/Pramo.eds, else the run's file named .st or .L5X.
std::filesystem::path plcFile(plc::Tool tool, const eds_paths::RunFiles& files = {});

// Writes the PLC types of the run's file (Output/Pramo.eds) for `tool` into plcFile(tool) as a
// run writes its file: under a temporary name, flushed, then renamed into place, so that no half
// file is ever there; fails, leaving no file of its own, when the run's file cannot be read, has
// errors or declares no connection whose data is known, or the file cannot be written.
Failure publishPlcTypes(plc::Tool tool, const eds_paths::RunFiles& files = {});
