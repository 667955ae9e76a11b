#include "generator/render.h"

#include <cstring>
#include <initializer_list>

#include "checker/eds_reader.h"

namespace {

// Appends a generated line of these pieces, ended by CR LF on every platform.
void line(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) out += piece;
  out += "\r\n";
}

// The lead-in and the first four lines of entry Param<n>.
void writeBegin(std::string& fout, int n) {
  line(fout, {});
  line(fout, {"        Param", std::to_string(n), " ="});
  line(fout, {fillline, "0,"});
  line(fout, {fillline, ",,"});
  line(fout, {fillline, "0x0000,"});
}

// Lines 4 to 12 of a Param entry; `limits` is the minimum, maximum and default line.
void writeFields(std::string& fout, std::string_view type, char size, std::string_view name,
                 std::string_view help, std::string_view limits) {
  line(fout, {fillline, type, ","});
  line(fout, {fillline, {&size, 1}, ","});
  line(fout, {fillline, "\"", name, "\","});
  line(fout, {fillline, "\"\","});
  line(fout, {fillline, "\"", help, "\","});
  line(fout, {fillline, limits});
  line(fout, {fillline, ",,,,"});
  line(fout, {fillline, ",,,,"});
  line(fout, {fillline, "0;"});
}

// "<bits>,Param<n>": the member line text of a channel.
std::string memberText(int channel, Side side) {
  return std::to_string(memberBytes(channel, side) * 8) + ",Param" +
         std::to_string(memberParam(channel, side));
}

void writeAssembly(std::string& fout, int number, std::string_view name,
                   const std::int32_t* channels, std::int32_t count, Side side) {
  line(fout, {"        Assem", std::to_string(number), " ="});
  line(fout, {fillline, "\"", name, "\","});
  line(fout, {fillline, ","});
  line(fout, {fillline, ","});
  line(fout, {fillline, "0x0000,"});
  const std::optional<std::int32_t> last = find_begin_end(channels, count, side);
  // An assembly without members still closes its entry.
  line(fout, {fillline, last ? ",," : ",;"});
  for (std::int32_t i = 0; i < count; ++i)
    if (isMember(channels[i], side))
      line(fout, {fillline, memberText(channels[i], side), channels[i] == last ? ";" : ","});
}

// The LFs in `text`; memchr finds them many bytes at a time, where a loop over each byte would
// take a good part of a render.
int lineFeeds(std::string_view text) {
  int count = 0;
  for (const char *at = text.data(), *end = at + text.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))));
       ++at)
    ++count;
  return count;
}

}  // namespace

Rendered render(const Selection& selection, const Pieces& pieces) {
  const std::int32_t* channels = selection.listed.channels;
  const std::int32_t count = selection.listed.count;
  Rendered rendered;
  std::string& fout = rendered.bytes;
  // The generated text of a run is some 19 KB.
  fout.reserve(pieces.first.size() + pieces.second.size() + pieces.third.size() + (32 << 10));
  rendered.inSize = cal_in_out_size(Side::input, channels, count);
  rendered.outSize = cal_in_out_size(Side::output, channels, count);
  // Line ends counted in the bytes so far, up to `counted`.
  int lineEnds = 0;
  std::size_t counted = 0;
  const auto place = [&](const std::string& piece, Placement& placement) {
    lineEnds += lineFeeds(std::string_view(fout).substr(counted));
    placement.line = lineEnds + 1;
    counted = fout.size();
    copyPiece(piece, fout);
    placement.lines = lineFeeds(piece) + (piece.empty() || piece.back() == '\n' ? 0 : 1);
  };
  place(pieces.first, rendered.pieces[0]);
  for (int n = 3; n <= 44; ++n) write_params(fout, n, selection);
  write_object_param(fout);
  write_size_params(fout, rendered.inSize, rendered.outSize);
  place(pieces.second, rendered.pieces[1]);
  write_input_assembly(fout, channels, count);
  write_output_assembly(fout, channels, count);
  place(pieces.third, rendered.pieces[2]);
  return rendered;
}

std::int32_t cal_in_out_size(Side mode, const std::int32_t* channels, std::int32_t count) {
  std::int32_t sum = 0;
  for (std::int32_t i = 0; i < count; ++i)
    if (isMember(channels[i], mode)) sum += memberBytes(channels[i], mode);
  return sum;
}

std::optional<std::int32_t> find_begin_end(const std::int32_t* channels, std::int32_t count,
                                           Side mode) {
  std::optional<std::int32_t> last;
  for (std::int32_t i = 0; i < count; ++i)
    if (isMember(channels[i], mode)) last = channels[i];
  return last;
}

std::string helpText(std::string_view name) {
  if (name.size() >= 2) name.remove_suffix(2);
  return eds::escape(name);
}

void write_params(std::string& fout, int n, const Selection& selection) {
  const int row = n - 3;
  const int name = nameOf(n);
  writeBegin(fout, n);
  writeFields(fout, dataTypes[row], dataLenght[row], signalNames[row],
              name < 0 ? "" : helpText(selection.names[name]), ",,0,");
}

void write_object_param(std::string& fout) {
  for (const objects::ObjectEntry& entry : objects::objectEntries) {
    writeBegin(fout, entry.number);
    writeFields(fout, entry.type, entry.size, entry.name, entry.help, "0,,0,");
  }
}

void write_size_params(std::string& fout, int insize, int outsize) {
  const auto limits = [](int size) {
    return "0," + std::to_string(size) + "," + std::to_string(size) + ",";
  };
  writeBegin(fout, 100);
  writeFields(fout, "0xC7", '2', "Assembly Input Size", "", limits(insize));
  writeBegin(fout, 101);
  writeFields(fout, "0xC7", '2', "Assembly Output Size", "", limits(outsize));
}

void write_input_assembly(std::string& fout, const std::int32_t* channels, std::int32_t count) {
  line(fout, {});
  line(fout, {"[Assembly]"});
  line(fout, {"        Object_Name = \"Assembly Object\";"});
  line(fout, {"        Object_Class_Code = 0x04;"});
  writeAssembly(fout, 100, "Pramo to PLC", channels, count, Side::input);
}

void write_output_assembly(std::string& fout, const std::int32_t* channels, std::int32_t count) {
  writeAssembly(fout, 101, "PLC to Pramo", channels, count, Side::output);
}

void copyPiece(std::string_view text, std::string& fout) {
  std::size_t begin = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
    if (lf > 0 && text[lf - 1] == '\r') continue;
    fout.append(text, begin, lf - begin) += '\r';
    begin = lf;
  }
  fout.append(text, begin, std::string_view::npos);
}
