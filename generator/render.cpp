#include "generator/render.h"

#include <charconv>
#include <cstring>

#include "checker/eds_reader.h"

namespace {

// `parts` as one text, joined at compile time: a run of fixed lines goes into the file in one
// append, as a render appends some thousand pieces and each append costs more than its bytes.
template <std::size_t... N>
constexpr std::array<char, (0 + ... + (N - 1))> join(const char (&... parts)[N]) {
  std::array<char, (0 + ... + (N - 1))> joined{};
  std::size_t at = 0;
  for (const std::string_view part : {std::string_view(parts, N - 1)...})
    for (const char ch : part) joined[at++] = ch;
  return joined;
}

template <std::size_t N>
void append(std::string& out, const std::array<char, N>& text) {
  out.append(text.data(), N);
}

// `number` in decimal, without a temporary string.
void appendNumber(std::string& out, int number) {
  char digits[12];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, static_cast<std::size_t>(end.ptr - digits));
}

// A Param entry, its lines ended by CR LF, the fields between these fixed texts:
//   (empty line)
//           Param<n> =
//                   0,
//                   ,,
//                   0x0000,
//                   <type>,
//                   <size>,
//                   "<name>",
//                   "",
//                   "<help>",
//                   <limits>
//                   ,,,,
//                   ,,,,
//                   0;
constexpr auto paramHead = join("\r\n        Param");
constexpr auto beforeType =
    join(" =\r\n", fillline, "0,\r\n", fillline, ",,\r\n", fillline, "0x0000,\r\n", fillline);
constexpr auto beforeSize = join(",\r\n", fillline);
constexpr auto beforeName = join(",\r\n", fillline, "\"");
constexpr auto beforeHelp = join("\",\r\n", fillline, "\"\",\r\n", fillline, "\"");
constexpr auto beforeLimits = join("\",\r\n", fillline);
constexpr auto paramTail =
    join("\r\n", fillline, ",,,,\r\n", fillline, ",,,,\r\n", fillline, "0;\r\n");

// Entry Param<n>; `limits` is the minimum, maximum and default line.
void writeParam(std::string& fout, int n, std::string_view type, char size, std::string_view name,
                std::string_view help, std::string_view limits) {
  append(fout, paramHead);
  appendNumber(fout, n);
  append(fout, beforeType);
  fout.append(type);
  append(fout, beforeSize);
  fout += size;
  append(fout, beforeName);
  fout.append(name);
  append(fout, beforeHelp);
  fout.append(help);
  append(fout, beforeLimits);
  fout.append(limits);
  append(fout, paramTail);
}

// An Assem entry up to its members:
//           Assem<number> =
//                   "<name>",
//                   ,
//                   ,
//                   0x0000,
//                   ,,        (,; for an assembly without members, which still closes its entry)
constexpr auto assemHead = join("        Assem");
constexpr auto beforeAssemName = join(" =\r\n", fillline, "\"");
constexpr auto afterAssemName =
    join("\",\r\n", fillline, ",\r\n", fillline, ",\r\n", fillline, "0x0000,\r\n", fillline);
constexpr auto crlf = join("\r\n");
constexpr auto memberHead = join(fillline);
constexpr auto bitsThenParam = join(",Param");

void writeAssembly(std::string& fout, int number, std::string_view name,
                   const std::int32_t* channels, std::int32_t count, Side side) {
  append(fout, assemHead);
  appendNumber(fout, number);
  append(fout, beforeAssemName);
  fout.append(name);
  append(fout, afterAssemName);
  const std::optional<std::int32_t> last = find_begin_end(channels, count, side);
  fout.append(last ? ",," : ",;");
  append(fout, crlf);
  // "<bits>,Param<n>," each, the last ended by ';'.
  for (std::int32_t i = 0; i < count; ++i) {
    if (!isMember(channels[i], side)) continue;
    append(fout, memberHead);
    appendNumber(fout, memberBytes(channels[i], side) * 8);
    append(fout, bitsThenParam);
    appendNumber(fout, memberParam(channels[i], side));
    fout += channels[i] == last ? ';' : ',';
    append(fout, crlf);
  }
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
  writeParam(fout, n, dataTypes[row], dataLenght[row], signalNames[row],
             name < 0 ? "" : helpText(selection.names[name]), ",,0,");
}

void write_object_param(std::string& fout) {
  for (const objects::ObjectEntry& entry : objects::objectEntries)
    writeParam(fout, entry.number, entry.type, entry.size, entry.name, entry.help, "0,,0,");
}

void write_size_params(std::string& fout, int insize, int outsize) {
  const struct {
    int n;
    const char* name;
    int size;
  } entries[] = {{100, "Assembly Input Size", insize}, {101, "Assembly Output Size", outsize}};
  for (const auto& entry : entries) {
    // "0,<size>,<size>,"
    std::string limits = "0,";
    for (int both = 0; both < 2; ++both) {
      appendNumber(limits, entry.size);
      limits += ',';
    }
    writeParam(fout, entry.n, "0xC7", '2', entry.name, "", limits);
  }
}

constexpr auto assemblySection =
    join("\r\n[Assembly]\r\n", "        Object_Name = \"Assembly Object\";\r\n",
         "        Object_Class_Code = 0x04;\r\n");

void write_input_assembly(std::string& fout, const std::int32_t* channels, std::int32_t count) {
  append(fout, assemblySection);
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
