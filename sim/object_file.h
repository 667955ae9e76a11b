#pragma once

#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "device/enip.h"

// The object files a simulator loads: CiA 306 (EDS/DCF) style, one section "[4C00sub28]" per
// object and an [Identity] section for the EtherNet/IP side.

using ObjectKey = std::pair<int, int>;  // index, subindex

struct FileObjects {
  std::map<ObjectKey, std::string> parameterValues;
  std::map<ObjectKey, std::string> defaultValues;
  enip::Identity identity;            // the keys of [Identity] over the simulator's own
  std::vector<std::string> warnings;  // each with its line number
};

// The values of an object file's "[XXXXsubYY]" sections and its [Identity] over `identity`; or
// a failure "LINE: what is wrong" for the first line that is neither a section head, a
// "key=value" entry, a ';' comment nor blank, or that names an object or holds a value that
// cannot be served. A section or key that none of CiA 306, the objects or [Identity] knows is a
// warning.
Result<FileObjects> readObjectFile(std::istream& in, const enip::Identity& identity);
