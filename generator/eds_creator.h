#pragma once

#include <array>
#include <functional>
#include <string>

#include "common/failure.h"
#include "device/identity.h"
#include "device/pramo.h"
#include "generator/paths.h"
#include "generator/run_result.h"
#include "generator/status_box.h"

struct Pieces;
struct Rendered;

// Reads the three template pieces as a run does, each found as generator/resources.h says; fails
// at the first that cannot be taken.
Failure readTemplatePieces(Pieces& pieces);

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
  // What create_eds would write now, rendered into `rendered` in memory from the same pieces and
  // the same reads of the device, and nothing written: no folder, no icon, no file, no status
  // text. The result is create_eds's but for `change`; a failure is that of the pieces or of
  // the device.
  RunResult renderNow(const char* ip, Rendered& rendered);

  Pramo device;
  // The files the run writes: Output/Pramo.eds, the file of before beside it, the logo.
  eds_paths::RunFiles files;

  // How the run asks the device who it is, once the template pieces are read; none: it asks
  // nothing. An identity that cannot be read is a warning, no failure.
  IdentityReader identityReader;
  // Sees the events of the identity's exchange; none: no one does.
  TraceObserver identityTrace;

 private:
  // Reads the device, connected already, and renders its file from `pieces`, read from the files
  // `pieceNames`: the identity asked beside the reads and taken into the first piece, the sizes
  // and the warnings of both into `result`; fails when the device cannot be read. With
  // `prepare`, which fills `pieces` and `pieceNames`, that is done while the device answers the
  // first read, and its failure, said before any of the device, ends the run there.
  Failure readAndRender(const char* ip, Pieces& pieces,
                        const std::array<std::string, 3>& pieceNames, RunResult& result,
                        Rendered& rendered, const std::function<Failure()>& prepare = {});
};
