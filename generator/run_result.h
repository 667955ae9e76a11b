#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/enip.h"

// The result of a run (EDSCreator::create_eds), apart from the run, so that what words it for the
// user (generator/summary.h) needs none of the run.

// How a run ended.
enum class Outcome { success, connectionFailed, creationFailed };

// What a run hands back.
struct RunResult {
  Outcome outcome = Outcome::success;
  // After connectionFailed the device's sentence on why, as Pramo::lastError() has it; after
  // creationFailed the why of the status text "EDS file creation failed: <why>"; else empty.
  // Raw in both: the texts from outside it names are escaped where it is shown.
  std::string reason;
  // After a success: the byte sizes of Assem100 and Assem101, and the warnings of the new file,
  // each as --check words it: the device's identity that could not be read or that differs from
  // the template's, a selection that is no selection (selectionWarnings), then what some
  // scanners or adapters trip over, named at the template piece and its line where it lies in
  // one.
  std::int32_t inSize = 0, outSize = 0;
  std::vector<std::string> warnings;
  // After a success, the identity the device reported, when the run asked and got one.
  std::optional<enip::Identity> identity;
  // After a success, how the file's layout differs from the file of before, as layoutChange
  // (generator/summary.h) words it in its headline and its line; else empty.
  std::string headline, change;
};

// A run that ended in `outcome`, for `reason`.
inline RunResult endedIn(Outcome outcome, std::string reason) {
  RunResult result;
  result.outcome = outcome;
  result.reason = std::move(reason);
  return result;
}
