#pragma once

#include <string>
#include <vector>

#include "generator/output_file.h"

// How a run's file gets into place: written under a temporary name, checked as --check checks,
// then renamed over Output/Pramo.eds, so that no half or faulty file is ever there.

// Makes the Output folder unless it is there; returns "" or why there is none: a file that is no
// folder has the name, or the folder cannot be made.
std::string makeOutputFolder();

// Creates `file` under its temporary name; returns "" or why it cannot.
std::string createDraft(OutputFile& file);

// Closes `file`, checks it and puts it in place; returns "" or why not, and then nothing is put in
// place. The warnings of the file in place are added to `warnings`, each as --check words it.
std::string publish(OutputFile& file, std::vector<std::string>& warnings);
