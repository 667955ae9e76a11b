#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "device/identity.h"
#include "device/pramo.h"
#include "generator/paths.h"
#include "generator/status_box.h"

struct Pieces;

// Reads the three template pieces as a run does, each found as generator/resources.h says; fails
// at the first that cannot be taken.
Failure readTemplatePieces(Pieces& pieces);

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
  // (generator/summary.h) words it; else empty.
  std::string change;
};

// A run that ended in `outcome`, for `reason`.
RunResult endedIn(Outcome outcome, std::string reason);

// Status texts of a run.
inline constexpr const char* connectingText = "Connecting...";
inline constexpr const char* connectionFailedText = "Connection failed!";
inline constexpr const char* successText = "EDS file creation successful!";
inline constexpr const char* failurePrefix = "EDS file creation failed: ";

// One generation run: reads the device's channel selection and value names and writes the
// EtherNet/IP EDS file Output/Pramo.eds. A generator serves exactly one run, which reads the
// device (generator/selection.h), renders the file (generator/render.h) and publishes it
// (generator/publish.h).
class EDSCreator {
 public:
  // Reaches the device through `connector`, which the program chooses.
  explicit EDSCreator(Connector connector) : device(std::move(connector)) {}

  // The whole run. As it ends it moves the Output/Pramo.eds it found over
  // Output/Pramo.eds.previous (keepPrevious), on a success in the step that puts the new file in
  // place; until then the old file stays, also when a signal ends the program. Reports
  // "Connecting...", then "Connection failed!", "EDS file creation successful!" once its own
  // whole, checked file is in place, or "EDS file creation failed: <why>"; after a failure no
  // Output/Pramo.eds is left (the why says so when the old one could not be moved aside). In
  // Output it writes nothing but its own temporary files and, by that move,
  // Output/Pramo.eds.previous.
  RunResult create_eds(const char* ip, StatusBox& textBox2);

  Pramo device;
  // How the run asks the device who it is, once the template pieces are read; none: it asks
  // nothing. An identity that cannot be read is a warning, no failure.
  IdentityReader identityReader;
  // Sees the events of the identity's exchange; none: no one does.
  TraceObserver identityTrace;
};
