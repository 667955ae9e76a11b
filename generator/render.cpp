#include "generator/render.h"

#include <charconv>
#include <iterator>

#include "checker/eds_reader.h"

namespace {

// A fixed text of the file and the LFs in it, both made at compile time.
template <std::size_t N>
struct Fixed {
  std::array<char, N> text{};
  int lineFeeds = 0;
};

// `parts` as one Fixed text: a run of fixed lines goes into the file in one append.
template <std::size_t... N>
constexpr Fixed<(0 + ... + (N - 1))> join(const char (&... parts)[N]) {
  Fixed<(0 + ... + (N - 1))> joined;
  std::size_t at = 0;
  for (const std::string_view part : {std::string_view(parts, N - 1)...}) {
    for (const char ch : part) {
      joined.text[at++] = ch;
      joined.lineFeeds += ch == '\n';
    }
  }
  return joined;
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

template <std::size_t N>
void put(RenderWriter& out, const Fixed<N>& text) {
  out.append(text.text.data(), N, text.lineFeeds);
}

void put(RenderWriter& out, std::string_view text) {
  out.append(text.data(), text.size(), lineFeeds(text));
}

// `number` in decimal.
void putNumber(RenderWriter& out, int number) {
  char digits[12];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, static_cast<std::size_t>(end.ptr - digits), 0);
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
void writeParam(RenderWriter& fout, int n, std::string_view type, char size, std::string_view name,
                std::string_view help, std::string_view limits) {
  put(fout, paramHead);
  putNumber(fout, n);
  put(fout, beforeType);
  put(fout, type);
  put(fout, beforeSize);
  put(fout, std::string_view(&size, 1));
  put(fout, beforeName);
  put(fout, name);
  put(fout, beforeHelp);
  put(fout, help);
  put(fout, beforeLimits);
  put(fout, limits);
  put(fout, paramTail);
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
constexpr auto withMembers = join(",,\r\n");
constexpr auto withoutMembers = join(",;\r\n");
constexpr auto memberHead = join(fillline);
constexpr auto bitsThenParam = join(",Param");
constexpr auto moreMembers = join(",\r\n");
constexpr auto lastMember = join(";\r\n");

void writeAssembly(RenderWriter& fout, int number, std::string_view name,
                   const std::int32_t* channels, std::int32_t count, Side side) {
  put(fout, assemHead);
  putNumber(fout, number);
  put(fout, beforeAssemName);
  put(fout, name);
  put(fout, afterAssemName);
  const std::optional<std::int32_t> last = find_begin_end(channels, count, side);
  if (last)
    put(fout, withMembers);
  else
    put(fout, withoutMembers);
  // "<bits>,Param<n>," each, the last ended by ';'.
  for (std::int32_t i = 0; i < count; ++i) {
    if (!isMember(channels[i], side)) continue;
    put(fout, memberHead);
    putNumber(fout, memberBytes(channels[i], side) * 8);
    put(fout, bitsThenParam);
    putNumber(fout, memberParam(channels[i], side));
    if (channels[i] == last)
      put(fout, lastMember);
    else
      put(fout, moreMembers);
  }
}

}  // namespace

Rendered render(const Selection& selection, const Pieces& pieces) {
  const std::int32_t* channels = selection.listed.channels;
  const std::int32_t count = selection.listed.count;
  Rendered rendered;
  rendered.inSize = cal_in_out_size(Side::input, channels, count);
  rendered.outSize = cal_in_out_size(Side::output, channels, count);
  // The generated text of a run is some 19 KB.
  rendered.bytes.reserve(pieces.first.size() + pieces.second.size() + pieces.third.size() +
                         (32 << 10));
  RenderWriter fout(rendered.bytes);
  const auto place = [&](const std::string& piece, Placement& placement) {
    placement.line = fout.lineFeeds() + 1;
    copyPiece(piece, fout);
    placement.lines =
        fout.lineFeeds() + 1 - placement.line + (piece.empty() || piece.back() == '\n' ? 0 : 1);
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

void write_params(RenderWriter& fout, int n, const Selection& selection) {
  const int row = n - 3;
  const int name = nameOf(n);
  writeParam(fout, n, dataTypes[row], dataLenght[row], signalNames[row],
             name < 0 ? "" : helpText(selection.names[name]), ",,0,");
}

void write_object_param(RenderWriter& fout) {
  for (const objects::ObjectEntry& entry : objects::objectEntries)
    writeParam(fout, entry.number, entry.type, entry.size, entry.name, entry.help, "0,,0,");
}

void write_size_params(RenderWriter& fout, int insize, int outsize) {
  const struct {
    int n;
    const char* name;
    int size;
  } entries[] = {{100, "Assembly Input Size", insize}, {101, "Assembly Output Size", outsize}};
  for (const auto& entry : entries) {
    // "0,<size>,<size>,"
    char limits[32] = "0,";
    char* at = limits + 2;
    for (int both = 0; both < 2; ++both) {
      at = std::to_chars(at, std::end(limits), entry.size).ptr;
      *at++ = ',';
    }
    writeParam(fout, entry.n, "0xC7", '2', entry.name, "",
               std::string_view(limits, static_cast<std::size_t>(at - limits)));
  }
}

constexpr auto assemblySection =
    join("\r\n[Assembly]\r\n", "        Object_Name = \"Assembly Object\";\r\n",
         "        Object_Class_Code = 0x04;\r\n");

void write_input_assembly(RenderWriter& fout, const std::int32_t* channels, std::int32_t count) {
  put(fout, assemblySection);
  writeAssembly(fout, 100, "Pramo to PLC", channels, count, Side::input);
}

void write_output_assembly(RenderWriter& fout, const std::int32_t* channels, std::int32_t count) {
  writeAssembly(fout, 101, "PLC to Pramo", channels, count, Side::output);
}

void copyPiece(std::string_view text, RenderWriter& fout) {
  std::size_t begin = 0;
  int feeds = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
    ++feeds;
    if (lf > 0 && text[lf - 1] == '\r') continue;
    // Up to the LF, then CR; the LF begins the next span.
    fout.append(text.data() + begin, lf - begin, 0);
    fout.append("\r", 1, 0);
    begin = lf;
  }
  fout.append(text.data() + begin, text.size() - begin, feeds);
}
