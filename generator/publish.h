#pragma once

#include <array>
#include <string>
#include <vector>

#include "generator/output_file.h"
#include "generator/render.h"

// How a run's file gets into place: written under a temporary name, checked as --check checks,
// then renamed over Output/Pramo.eds, so that no half or faulty file is ever there.

// Makes the Output folder unless it is there; returns "" or why there is none: a file that is no
// folder has the name, or the folder cannot be made.
std::string makeOutputFolder();

// Moves Output/Pramo.eds, where there is one, over Output/Pramo.eds.previous; returns "" (also
// when there is none) or why it cannot, and then Output/Pramo.eds is still there.
std::string keepPrevious();

// Creates `file` under its temporary name; returns "" or why it cannot.
std::string createDraft(OutputFile& file);

// A template piece as the file's problems name it: the name of the file it was read from, and
// where render put it.
struct PlacedPiece {
  std::string name;
  Placement placement;
};

// Closes `file`, checks it and puts it in place; returns "" or why not, and then nothing is put in
// place. The warnings of the file in place are added to `warnings`, each as --check words it. A
// problem on a line of one of `pieces` is named by that piece and its own line, as it is to be
// fixed there; one on a generated line by the new file's line.
std::string publish(OutputFile& file, const std::array<PlacedPiece, 3>& pieces,
                    std::vector<std::string>& warnings);
