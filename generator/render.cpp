#include "generator/render.h"

#include <initializer_list>

#include "checker/eds_reader.h"
#include "generator/signal_tables.h"

namespace {

// The line ends this thread has written, for render to tell where the pieces went: counted here,
// as a counting buffer in front of the stream would cost every write a call more.
thread_local int lineEnds = 0;

// Writes a generated line of these pieces, ended by CR LF on every platform; the line reaches
// the disk at once. Into the stream's buffer, as each << through the stream costs far more; the
// buffer keeps a failed write.
void line(std::ostream& out, std::initializer_list<std::string_view> pieces) {
  std::streambuf& buffer = *out.rdbuf();
  for (const std::string_view piece : pieces)
    buffer.sputn(piece.data(), static_cast<std::streamsize>(piece.size()));
  buffer.sputn("\r\n", 2);
  ++lineEnds;
  out.flush();
}

// The lead-in and the first four lines of entry Param<n>.
void writeBegin(std::ostream& fout, int n) {
  line(fout, {});
  line(fout, {"        Param", std::to_string(n), " ="});
  line(fout, {fillline, "0,"});
  line(fout, {fillline, ",,"});
  line(fout, {fillline, "0x0000,"});
}

// Lines 4 to 12 of a Param entry; `limits` is the minimum, maximum and default line.
void writeFields(std::ostream& fout, std::string_view type, char size, std::string_view name,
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
  const bool in = side == Side::input;
  if (channel == objectReadChannel) return in ? "64,Param96" : "32,Param97";
  if (channel == objectWriteChannel) return in ? "32,Param98" : "64,Param99";
  const int row = paramRow(channel);
  const int bits = (static_cast<signed char>(dataLenght[row]) - '0') * 8;
  return std::to_string(bits) + ",Param" + std::to_string(row + 3);
}

void writeAssembly(std::ostream& fout, int number, std::string_view name,
                   const std::int32_t* channels, std::int32_t count,
                   std::optional<std::int32_t> last, Side side) {
  line(fout, {"        Assem", std::to_string(number), " ="});
  line(fout, {fillline, "\"", name, "\","});
  line(fout, {fillline, ","});
  line(fout, {fillline, ","});
  line(fout, {fillline, "0x0000,"});
  bool hasMembers = false;
  for (std::int32_t i = 0; i < count; ++i) hasMembers = hasMembers || isMember(channels[i], side);
  // An assembly without members still closes its entry.
  line(fout, {fillline, hasMembers ? ",," : ",;"});
  char separator = ',';
  for (std::int32_t i = 0; i < count; ++i) {
    const int channel = channels[i];
    if (channel == last) separator = ';';
    if (isMember(channel, side)) line(fout, {fillline, memberText(channel, side), {&separator, 1}});
  }
}

}  // namespace

Rendered render(const Selection& selection, const Pieces& pieces, std::ostream& fout) {
  const std::int32_t* channels = selection.listed.channels;
  const std::int32_t count = selection.listed.count;
  Rendered rendered;
  rendered.inSize = assemblySize(Side::input, channels, count);
  rendered.outSize = assemblySize(Side::output, channels, count);
  rendered.lastIn = lastMember(Side::input, channels, count);
  rendered.lastOut = lastMember(Side::output, channels, count);
  const int before = lineEnds;
  const auto place = [&](const std::string& piece, Placement& placement) {
    const int start = lineEnds;
    placement.line = start - before + 1;
    copyPiece(piece, fout);
    placement.lines = lineEnds - start + (piece.empty() || piece.back() == '\n' ? 0 : 1);
  };
  place(pieces.first, rendered.pieces[0]);
  for (int n = 3; n <= 44; ++n) {
    const int name = nameOf(n);
    writeSignalParam(fout, n, name < 0 ? "" : helpText(selection.names[name]));
  }
  writeObjectParams(fout);
  writeSizeParams(fout, rendered.inSize, rendered.outSize);
  place(pieces.second, rendered.pieces[1]);
  writeInputAssembly(fout, channels, count, rendered.lastIn);
  writeOutputAssembly(fout, channels, count, rendered.lastOut);
  place(pieces.third, rendered.pieces[2]);
  return rendered;
}

bool isMember(int channel, Side side) {
  const int wanted = side == Side::input ? 1 : 3;
  return chanType[channel] == wanted || chanType[channel] == 2;
}

std::int32_t assemblySize(Side side, const std::int32_t* channels, std::int32_t count) {
  const bool in = side == Side::input;
  std::int32_t sum = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const int channel = channels[i];
    if (!isMember(channel, side)) continue;
    // The object channels are sized by the direction of their entry.
    if (channel == objectReadChannel)
      sum += in ? 8 : 4;
    else if (channel == objectWriteChannel)
      sum += in ? 4 : 8;
    else
      sum += dataLenghtforSize[channel];
  }
  return sum;
}

std::optional<std::int32_t> lastMember(Side side, const std::int32_t* channels,
                                       std::int32_t count) {
  std::optional<std::int32_t> last;
  for (std::int32_t i = 0; i < count; ++i)
    if (isMember(channels[i], side)) last = channels[i];
  return last;
}

std::string helpText(std::string_view name) {
  if (name.size() >= 2) name.remove_suffix(2);
  return eds::escape(name);
}

void writeSignalParam(std::ostream& fout, int n, std::string_view help) {
  const int row = n - 3;
  writeBegin(fout, n);
  writeFields(fout, dataTypes[row], dataLenght[row], signalNames[row], help, ",,0,");
}

void writeObjectParams(std::ostream& fout) {
  for (const ObjectEntry& entry : objectEntries) {
    writeBegin(fout, entry.number);
    writeFields(fout, entry.type, entry.size, entry.name, entry.help, "0,,0,");
  }
}

void writeSizeParams(std::ostream& fout, int insize, int outsize) {
  const auto limits = [](int size) {
    return "0," + std::to_string(size) + "," + std::to_string(size) + ",";
  };
  writeBegin(fout, 100);
  writeFields(fout, "0xC7", '2', "Assembly Input Size", "", limits(insize));
  writeBegin(fout, 101);
  writeFields(fout, "0xC7", '2', "Assembly Output Size", "", limits(outsize));
}

void writeInputAssembly(std::ostream& fout, const std::int32_t* channels, std::int32_t count,
                        std::optional<std::int32_t> last) {
  line(fout, {});
  line(fout, {"[Assembly]"});
  line(fout, {"        Object_Name = \"Assembly Object\";"});
  line(fout, {"        Object_Class_Code = 0x04;"});
  writeAssembly(fout, 100, "Pramo to PLC", channels, count, last, Side::input);
}

void writeOutputAssembly(std::ostream& fout, const std::int32_t* channels, std::int32_t count,
                         std::optional<std::int32_t> last) {
  writeAssembly(fout, 101, "PLC to Pramo", channels, count, last, Side::output);
}

void copyPiece(const std::string& text, std::ostream& fout) {
  // In runs up to each lone LF, as a character at a time through the stream costs far more.
  std::size_t begin = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
    ++lineEnds;
    if (lf > 0 && text[lf - 1] == '\r') continue;
    fout.write(text.data() + begin, static_cast<std::streamsize>(lf - begin)).write("\r", 1);
    begin = lf;
  }
  fout.write(text.data() + begin, static_cast<std::streamsize>(text.size() - begin));
}
