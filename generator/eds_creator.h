#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "device/pramo.h"
#include "generator/status_box.h"

// How a run ended; the values are the command line's exit codes.
enum class RunResult { success = 0, connectionFailed = 1, creationFailed = 2 };

// Status texts of a run.
inline constexpr const char* connectingText = "Connecting...";
inline constexpr const char* connectionFailedText = "Connection failed!";
inline constexpr const char* successText = "EDS file creation successful!";
inline constexpr const char* failurePrefix = "EDS file creation failed: ";

// Files of a run, relative to the working directory.
namespace eds_paths {
inline const std::filesystem::path outputDir = "Output";
inline const std::filesystem::path resourcesDir = "Resources";
// Written under a temporary name of its own (OutputFile) and renamed into place once whole.
inline const std::filesystem::path edsFile = outputDir / "Pramo.eds";
inline const std::filesystem::path iconSource = resourcesDir / "PramoLogo_EnIP_64x64.ico";
inline const std::filesystem::path iconCopy = outputDir / "PramoLogo_EnIP_64x64.ico";
inline const std::filesystem::path firstPiece = resourcesDir / "eds_blank.eds";
inline const std::filesystem::path secondPiece = resourcesDir / "static_param.eds";
inline const std::filesystem::path thirdPiece = resourcesDir / "eds_blank_end.eds";
}  // namespace eds_paths

// One generation run: reads the device's channel selection and value names and writes the
// EtherNet/IP EDS file Output/Pramo.eds. A generator serves exactly one run.
//
// Every line end written is CR LF and flushes the stream; template pieces are read whole
// before the file is created and copied with their lone LFs turned into CR LF.
class EDSCreator {
 public:
  EDSCreator() = default;

  // The whole run. Reports "Connecting...", then "Connection failed!", "EDS file creation
  // successful!" once its own whole, checked file is in place, or "EDS file creation failed:
  // <why>", in which case no Output/Pramo.eds is left (the why says so when the old one could
  // not be removed). It writes nothing but its own temporary files in Output.
  RunResult create_eds(const char* ip, StatusBox& textBox2);

  // Reads the selection (object 0x4C00 sub 40) and lists the selected channels, ascending,
  // after the `count` entries already there.
  void get_config_array(std::int32_t* channels, std::int32_t& count);
  // Stores the byte size of the input (mode 1) or output (mode 3) assembly in inSize or outSize.
  void cal_in_out_size(int mode, const std::int32_t* channels, std::int32_t count);
  // Stores the highest listed member of the input (mode 1) or output (mode 2) assembly in
  // lastInChan or lastOutChan; leaves the field as it is when the assembly has no member.
  void find_begin_end(const std::int32_t* channels, std::int32_t count, int mode);

  // Writes the lead-in and the first four lines of entry Param<count>.
  void write_begin(std::ostream& fout, int count);
  // Writes signal entry Param<count>, 3 to 44; reads its help text from the device where
  // it has one (object 0x44F1).
  void write_params(std::ostream& fout, int count);
  // Writes the object channel entries Param96 to Param99.
  void write_object_param(std::ostream& fout);
  // Writes the assembly size entries Param100 and Param101.
  void write_size_params(std::ostream& fout, int insize, int outsize);
  // Writes the line end, the [Assembly] section head and Assem100.
  void write_input_assembly(std::ostream& fout, const std::int32_t* channels, std::int32_t count);
  // Writes Assem101.
  void write_output_assembly(std::ostream& fout, const std::int32_t* channels, std::int32_t count);

  Pramo device;
  std::int32_t lastInChan = 0;
  std::int32_t lastOutChan = 0;
  std::int32_t inSize = 0;
  std::int32_t outSize = 0;
  // Why this run cannot produce its file; empty while it can.
  std::string failure;
  // The warnings of the new file, once it is in place, each as --check words it: things some
  // scanners or adapters trip over, which leave the run a success.
  std::vector<std::string> warnings;

 private:
  // The texts of the three template pieces, in their order in the file.
  struct Pieces {
    std::string first, second, third;
  };

  // Everything between opening the file and its last byte; stops at the first failure.
  void write_eds(std::ostream& fout, const Pieces& pieces);
  // Reads a template piece, found as findResource says, whole into `text`; sets `failure` and
  // returns false when it cannot be found or read (not a regular file, too large) or is no plain
  // text that the file can take: it begins with a byte-order mark or has lone CR line ends.
  bool read_piece(const std::filesystem::path& piece, std::string& text);
  // Copies a piece's text with its lone LFs turned into CR LF.
  static void copy_piece(const std::string& text, std::ostream& fout);
};
