#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "device/pramo.h"
#include "generator/paths.h"
#include "generator/status_box.h"

// How a run ended.
enum class RunResult { success, connectionFailed, creationFailed };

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
  // Reaches the device through `connector`, which the program chooses; over TCP unless told.
  explicit EDSCreator(Connector connector = connectTcp) : device(std::move(connector)) {}

  // The whole run. As it starts it moves the Output/Pramo.eds it finds over
  // Output/Pramo.eds.previous (keepPrevious). Reports "Connecting...", then "Connection
  // failed!", "EDS file creation successful!" once its own whole, checked file is in place, or
  // "EDS file creation failed: <why>"; after a failure no Output/Pramo.eds is left (the why says
  // so when the old one could not be moved aside). In Output it writes nothing but its own
  // temporary files and, by that move, Output/Pramo.eds.previous.
  RunResult create_eds(const char* ip, StatusBox& textBox2);

  // The run's steps one by one, over the same parts; a failed read of the device leaves them
  // without a word, as only the run says why it failed.

  // Reads the selection (object 0x4C00 sub 40) and lists the selected channels, ascending,
  // after the `count` entries already there.
  void get_config_array(std::int32_t* channels, std::int32_t& count);
  // Stores the byte size of the input (mode 1) or output (mode 3) assembly in inSize or outSize.
  void cal_in_out_size(int mode, const std::int32_t* channels, std::int32_t count);
  // Stores the highest listed member of the input (mode 1) or output (mode 2) assembly in
  // lastInChan or lastOutChan; leaves the field as it is when the assembly has no member.
  void find_begin_end(const std::int32_t* channels, std::int32_t count, int mode);
  // Writes signal entry Param<count>, 3 to 44; reads its help text from the device where
  // it has one (object 0x44F1).
  void write_params(std::ostream& fout, int count);
  // Writes the object channel entries Param96 to Param99.
  void write_object_param(std::ostream& fout);
  // Writes the assembly size entries Param100 and Param101.
  void write_size_params(std::ostream& fout, int insize, int outsize);
  // Writes the line end, the [Assembly] section head and Assem100, ended at lastInChan.
  void write_input_assembly(std::ostream& fout, const std::int32_t* channels, std::int32_t count);
  // Writes Assem101, ended at lastOutChan.
  void write_output_assembly(std::ostream& fout, const std::int32_t* channels, std::int32_t count);

  Pramo device;
  // Filled by a run once its file is rendered, as by the steps above.
  std::int32_t lastInChan = 0;
  std::int32_t lastOutChan = 0;
  std::int32_t inSize = 0;
  std::int32_t outSize = 0;
  // The warnings of the new file, once it is in place, each as --check words it, which leave the
  // run a success: a selection that is no selection (selectionWarnings), then what some scanners
  // or adapters trip over, named at the template piece and its line where it lies in one.
  std::vector<std::string> warnings;
  // After a run that ended in "EDS file creation failed: <why>", the why; empty otherwise.
  std::string failureReason;
};
