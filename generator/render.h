#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "generator/selection.h"
#include "generator/signal_tables.h"

// The file's bytes as a pure function of what the device gave and the template pieces: no
// device, no file. The writers append to `fout`; every line end they write is CR LF, and the
// pieces are copied with their lone LFs turned into CR LF.

// The texts of the three template pieces, in their order in the file.
struct Pieces {
  std::string first, second, third;
};

// Where the file holds a template piece: the file's line on which it begins, and how many lines
// it spans (a last line without its line end counted, which the generated text goes on).
struct Placement {
  int line = 0;
  int lines = 0;
};

// A rendered file: its bytes, where the three pieces went in them, in their order, and the two
// assemblies' byte sizes.
struct Rendered {
  std::string bytes;
  std::array<Placement, 3> pieces;
  std::int32_t inSize = 0, outSize = 0;
};

// Appends a render's texts to `bytes` and counts the LFs among them. It gathers them in a chunk
// of its own and hands that on whole, so that each of a render's thousand appends costs its copy
// alone, where std::string's own append checks and calls out for each; once the writer is gone,
// `bytes` holds what it held and all that was written.
class RenderWriter {
 public:
  explicit RenderWriter(std::string& bytes) : bytes_(bytes) {}
  ~RenderWriter() { flush(); }
  RenderWriter(const RenderWriter&) = delete;
  RenderWriter& operator=(const RenderWriter&) = delete;

  // Appends the `size` bytes at `text`, of which `lineFeeds` are LFs.
  void append(const char* text, std::size_t size, int lineFeeds) {
    lineFeeds_ += lineFeeds;
    if (sizeof chunk_ - used_ < size) {
      flush();
      if (size > sizeof chunk_) {
        bytes_.append(text, size);
        return;
      }
    }
    std::memcpy(chunk_ + used_, text, size);
    used_ += size;
  }
  // The LFs appended so far.
  int lineFeeds() const { return lineFeeds_; }

 private:
  void flush() {
    bytes_.append(chunk_, used_);
    used_ = 0;
  }

  std::string& bytes_;
  char chunk_[2048];
  std::size_t used_ = 0;
  int lineFeeds_ = 0;
};

// The whole file: the first piece, Param3 to Param44 (write_params), Param96 to Param99
// (write_object_param), Param100 and Param101 (write_size_params), the second piece, the
// [Assembly] section (write_input_assembly, write_output_assembly) and the third piece.
Rendered render(const Selection& selection, const Pieces& pieces);

// The byte size of the `mode` assembly of the listed channels.
std::int32_t cal_in_out_size(Side mode, const std::int32_t* channels, std::int32_t count);
// The last listed member of the `mode` assembly; none when it has no member.
std::optional<std::int32_t> find_begin_end(const std::int32_t* channels, std::int32_t count,
                                           Side mode);

// A value name as the help text of its entry: without its last two characters (the device's
// padding), escaped for an EDS string.
std::string helpText(std::string_view name);

// Signal entry Param<n>, 3 to 44; its help text is the value name `selection` holds for it, if
// the entry has one.
void write_params(RenderWriter& fout, int n, const Selection& selection);
// The object channel entries Param96 to Param99.
void write_object_param(RenderWriter& fout);
// The assembly size entries Param100 and Param101.
void write_size_params(RenderWriter& fout, int insize, int outsize);
// The line end, the [Assembly] section head and Assem100 with the listed channels' members.
void write_input_assembly(RenderWriter& fout, const std::int32_t* channels, std::int32_t count);
// Assem101 likewise.
void write_output_assembly(RenderWriter& fout, const std::int32_t* channels, std::int32_t count);
// A piece's text with its lone LFs turned into CR LF.
void copyPiece(std::string_view text, RenderWriter& fout);
