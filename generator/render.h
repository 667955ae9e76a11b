#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "generator/selection.h"

// The file's bytes as a pure function of what the device gave and the template pieces: no
// device, no file. Every line end written is CR LF and flushes the stream; the pieces are
// copied with their lone LFs turned into CR LF.

// The texts of the three template pieces, in their order in the file.
struct Pieces {
  std::string first, second, third;
};

// The assemblies a channel may join: Assem100 "Pramo to PLC" and Assem101 "PLC to Pramo".
enum class Side { input, output };

// Where the file holds a template piece: the file's line on which it begins, and how many lines
// it spans (a last line without its line end counted, which the generated text goes on).
struct Placement {
  int line = 0;
  int lines = 0;
};

// What rendering worked out besides the bytes: where the three pieces went, in their order, the
// two assemblies' byte sizes and the last member of each (none for an assembly without one).
struct Rendered {
  std::array<Placement, 3> pieces;
  std::int32_t inSize = 0, outSize = 0;
  std::optional<std::int32_t> lastIn, lastOut;
};

// The whole file: the first piece, Param3 to Param101, the second piece, the [Assembly] section
// and the third piece.
Rendered render(const Selection& selection, const Pieces& pieces, std::ostream& fout);

// Whether `channel` is a member of the `side` assembly.
bool isMember(int channel, Side side);
// The byte size of the `side` assembly of the listed channels.
std::int32_t assemblySize(Side side, const std::int32_t* channels, std::int32_t count);
// The last listed member of the `side` assembly; none when it has no member.
std::optional<std::int32_t> lastMember(Side side, const std::int32_t* channels, std::int32_t count);

// A value name as the help text of its entry: without its last two characters (the device's
// padding), escaped for an EDS string.
std::string helpText(std::string_view name);

// Writes signal entry Param<n>, 3 to 44, with this help text.
void writeSignalParam(std::ostream& fout, int n, std::string_view help);
// Writes the object channel entries Param96 to Param99.
void writeObjectParams(std::ostream& fout);
// Writes the assembly size entries Param100 and Param101.
void writeSizeParams(std::ostream& fout, int insize, int outsize);
// Writes the line end, the [Assembly] section head and Assem100; the member line of channel
// `last` ends the member list.
void writeInputAssembly(std::ostream& fout, const std::int32_t* channels, std::int32_t count,
                        std::optional<std::int32_t> last);
// Writes Assem101 likewise.
void writeOutputAssembly(std::ostream& fout, const std::int32_t* channels, std::int32_t count,
                         std::optional<std::int32_t> last);
// Copies a piece's text with its lone LFs turned into CR LF.
void copyPiece(const std::string& text, std::ostream& fout);
