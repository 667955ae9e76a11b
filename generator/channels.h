#pragma once

#include <string>

// docs/channels.md, made from the signal tables: each of the 44 channels with its entry, name,
// CIP data type, size and the assemblies it joins.
std::string channelsDocument();
