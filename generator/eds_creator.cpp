#include "generator/eds_creator.h"

#include <initializer_list>
#include <string_view>
#include <system_error>

#include "checker/eds_checker.h"
#include "generator/output_file.h"
#include "generator/resources.h"
#include "generator/signal_tables.h"

namespace fs = std::filesystem;

namespace {

constexpr int selectionIndex = 0x4C00;
constexpr int selectionSubindex = 40;
constexpr int namesIndex = 0x44F1;
constexpr int nameLength = 49;

// Writes a generated line of these pieces, ended by CR LF on every platform; the line reaches
// the disk at once. Into the stream's buffer, as each << through the stream costs far more; the
// buffer keeps a failed write.
void line(std::ostream& out, std::initializer_list<std::string_view> pieces) {
  std::streambuf& buffer = *out.rdbuf();
  for (const std::string_view piece : pieces)
    buffer.sputn(piece.data(), static_cast<std::streamsize>(piece.size()));
  buffer.sputn("\r\n", 2);
  out.flush();
}

// In the platform's own form: Output\Pramo.eds on Windows.
std::string show(const fs::path& path) {
  return path.string();
}

// Subindex of object 0x44F1 that names the value of signal entry Param<n>; 0 when none does.
int nameSubindex(int n) {
  if (n >= 3 && n <= 11) return n - 1;
  if (n >= 12 && n <= 17) return n + 10;
  if (n >= 23 && n <= 28) return n - 12;
  return 0;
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

enum class Side { input, output };

bool isMember(int channel, Side side) {
  const int wanted = side == Side::input ? 1 : 3;
  return chanType[channel] == wanted || chanType[channel] == 2;
}

// "<bits>,Param<n>": the member line text of a channel.
std::string memberText(int channel, Side side) {
  const bool in = side == Side::input;
  if (channel == objectReadChannel) return in ? "64,Param96" : "32,Param97";
  if (channel == objectWriteChannel) return in ? "32,Param98" : "64,Param99";
  const int row = channel < objectReadChannel ? channel : channel - 2;
  const int bits = (static_cast<signed char>(dataLenght[row]) - '0') * 8;
  return std::to_string(bits) + ",Param" + std::to_string(row + 3);
}

void writeAssembly(std::ostream& fout, int number, std::string_view name,
                   const std::int32_t* channels, std::int32_t count, std::int32_t last, Side side) {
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

// What keeps a piece from being copied into the file as it is; "" when nothing does.
std::string textFault(std::string_view text) {
  if (text.substr(0, eds::byteOrderMark.size()) == eds::byteOrderMark)
    return eds::byteOrderMarkFault;
  if (const int line = eds::firstLoneCr(text)) return eds::loneCrFault(line);
  return "";
}

// Copies the device logo into Output unless a copy is there. In silence, as the file does not
// need it; the copy is whole or absent.
void copyIcon() {
  std::error_code ignored;
  std::string icon;
  if (fs::exists(eds_paths::iconCopy, ignored) ||
      !eds::readFile(findResource(eds_paths::iconSource.filename(), resourceFolders()), icon)
           .empty())
    return;
  OutputFile copy(eds_paths::iconCopy);
  if (copy.create()) return;
  copy.stream().write(icon.data(), static_cast<std::streamsize>(icon.size()));
  copy.commit();
}

}  // namespace

RunResult EDSCreator::create_eds(const char* ip, StatusBox& textBox2) {
  // The steps before the connect pass in silence; a failure text adds that the old file stays.
  std::error_code notRemoved;
  fs::remove(eds_paths::edsFile, notRemoved);
  std::error_code ignored;
  fs::create_directory(eds_paths::outputDir, ignored);
  copyIcon();

  textBox2.setText(connectingText);
  if (device.Connect(ip) != 0) {
    textBox2.setText(connectionFailedText);
    return RunResult::connectionFailed;
  }

  Pieces pieces;
  OutputFile file(eds_paths::edsFile);
  if (read_piece(eds_paths::firstPiece, pieces.first) &&
      read_piece(eds_paths::secondPiece, pieces.second) &&
      read_piece(eds_paths::thirdPiece, pieces.third)) {
    if (const auto error = file.create()) {
      failure = "cannot create a file in " + show(eds_paths::outputDir) + " (" + error.message() +
                "); make sure the Output folder can be written";
    } else {
      write_eds(file.stream(), pieces);
    }
  }
  device.Disconnect();

  if (failure.empty())
    if (const auto error = file.close())
      failure = "writing " + show(eds_paths::edsFile) + " failed (" + error.message() +
                "); check the free disk space";
  std::vector<eds::Problem> problems;
  if (failure.empty()) {
    // Faulty template pieces would make every file faulty; such a file is not put in place.
    problems = eds::checkFile(file.path());
    if (const eds::Problem* fault = eds::firstFault(problems))
      failure = (fault->line > 0 ? "line " + std::to_string(fault->line) + " of the new file: "
                                 : std::string("the new file ")) +
                fault->message + "; check the template pieces in Resources";
  }
  if (failure.empty())
    if (const auto error = file.commit())
      failure = "cannot put " + show(eds_paths::edsFile) + " in place: " + error.message();
  if (!failure.empty()) {
    if (notRemoved) failure += "; the old " + show(eds_paths::edsFile) + " is still there";
    textBox2.setText(failurePrefix + failure);
    return RunResult::creationFailed;
  }
  // The generated sections declare no connection: the template pieces hold every warning.
  for (const eds::Problem& warning : problems)
    warnings.push_back(eds::problemLine(show(eds_paths::edsFile), warning) +
                       "; the connections come from the template piece " +
                       show(findResource(eds_paths::thirdPiece.filename(), resourceFolders())));
  textBox2.setText(successText);
  return RunResult::success;
}

void EDSCreator::write_eds(std::ostream& fout, const Pieces& pieces) {
  copy_piece(pieces.first, fout);
  std::int32_t channels[channelCount] = {};
  std::int32_t count = 0;
  get_config_array(channels, count);
  if (!failure.empty()) return;
  cal_in_out_size(1, channels, count);
  cal_in_out_size(3, channels, count);
  for (int n = 3; n <= 44 && failure.empty(); ++n) write_params(fout, n);
  if (!failure.empty()) return;
  find_begin_end(channels, count, 1);
  find_begin_end(channels, count, 2);
  write_object_param(fout);
  write_size_params(fout, inSize, outSize);
  copy_piece(pieces.second, fout);
  write_input_assembly(fout, channels, count);
  write_output_assembly(fout, channels, count);
  copy_piece(pieces.third, fout);
}

bool EDSCreator::read_piece(const fs::path& piece, std::string& text) {
  const std::vector<fs::path> folders = resourceFolders();
  const fs::path found = findResource(piece.filename(), folders);
  if (found.empty()) {
#ifdef _WIN32  // unzipped, not installed: the Resources folder came beside the program
    const char* const remedy = "; keep the Resources folder beside the program";
#else
    const char* const remedy = "; install pramo-eds again or run it in a folder with Resources";
#endif
    failure = "cannot find the template piece " + show(piece.filename()) + " in " +
              listFolders(folders) + remedy;
    return false;
  }
  std::string fault = eds::readFile(found, text);
  if (fault.empty()) fault = textFault(text);
  if (fault.empty()) return true;
  failure = "the template piece " + show(found) + " " + fault;
  return false;
}

void EDSCreator::copy_piece(const std::string& text, std::ostream& fout) {
  // In runs up to each lone LF, as a character at a time through the stream costs far more.
  std::size_t begin = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
    if (lf > 0 && text[lf - 1] == '\r') continue;
    fout.write(text.data() + begin, static_cast<std::streamsize>(lf - begin)).write("\r", 1);
    begin = lf;
  }
  fout.write(text.data() + begin, static_cast<std::streamsize>(text.size() - begin));
}

void EDSCreator::get_config_array(std::int32_t* channels, std::int32_t& count) {
  // Cleared, so that a selection shorter than 44 characters leaves the rest unselected.
  char selection[channelCount + 1] = {};
  if (device.SDORead(selectionIndex, selectionSubindex, selection, channelCount) != 0) {
    failure = "reading the channel selection (object 0x4C00 sub 40) failed: " + device.lastError();
    return;
  }
  for (int i = 0; i < channelCount; ++i)
    if (static_cast<signed char>(selection[i]) - '0' == 1) channels[count++] = i;
}

void EDSCreator::cal_in_out_size(int mode, const std::int32_t* channels, std::int32_t count) {
  std::int32_t sum = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const int channel = channels[i];
    if (chanType[channel] != mode && chanType[channel] != 2) continue;
    if (channel == objectReadChannel)
      sum += mode == 1 ? 8 : 4;
    else if (channel == objectWriteChannel)
      sum += mode == 1 ? 4 : 8;
    else
      sum += dataLenghtforSize[channel];
  }
  if (mode == 1) inSize = sum;
  if (mode == 3) outSize = sum;
}

void EDSCreator::find_begin_end(const std::int32_t* channels, std::int32_t count, int mode) {
  if (mode != 1 && mode != 2) return;
  const Side side = mode == 1 ? Side::input : Side::output;
  std::int32_t& last = mode == 1 ? lastInChan : lastOutChan;
  for (std::int32_t i = 0; i < count; ++i)
    if (isMember(channels[i], side)) last = channels[i];
}

void EDSCreator::write_begin(std::ostream& fout, int count) {
  line(fout, {});
  line(fout, {"        Param", std::to_string(count), " ="});
  line(fout, {fillline, "0,"});
  line(fout, {fillline, ",,"});
  line(fout, {fillline, "0x0000,"});
}

void EDSCreator::write_params(std::ostream& fout, int count) {
  const int row = count - 3;
  std::string help;
  if (const int subindex = nameSubindex(count)) {
    char name[nameLength + 1] = {};
    const int result = device.SDORead(namesIndex, subindex, name, nameLength);
    if (result < 0)
      failure = std::string("reading the name of \"") + signalNames[row] +
                "\" (object 0x44F1 sub " + std::to_string(subindex) +
                ") failed: " + device.lastError();
    // An SDO abort leaves the help text empty. The device pads its names with two
    // characters, which the help text drops.
    std::string_view text = result == 0 ? name : "";
    if (text.size() >= 2) text.remove_suffix(2);
    help = eds::escape(text);
  }
  write_begin(fout, count);
  writeFields(fout, dataTypes[row], dataLenght[row], signalNames[row], help, ",,0,");
}

void EDSCreator::write_object_param(std::ostream& fout) {
  for (const ObjectEntry& entry : objectEntries) {
    write_begin(fout, entry.number);
    writeFields(fout, entry.type, entry.size, entry.name, entry.help, "0,,0,");
  }
}

void EDSCreator::write_size_params(std::ostream& fout, int insize, int outsize) {
  const auto limits = [](int size) {
    return "0," + std::to_string(size) + "," + std::to_string(size) + ",";
  };
  write_begin(fout, 100);
  writeFields(fout, "0xC7", '2', "Assembly Input Size", "", limits(insize));
  write_begin(fout, 101);
  writeFields(fout, "0xC7", '2', "Assembly Output Size", "", limits(outsize));
}

void EDSCreator::write_input_assembly(std::ostream& fout, const std::int32_t* channels,
                                      std::int32_t count) {
  line(fout, {});
  line(fout, {"[Assembly]"});
  line(fout, {"        Object_Name = \"Assembly Object\";"});
  line(fout, {"        Object_Class_Code = 0x04;"});
  writeAssembly(fout, 100, "Pramo to PLC", channels, count, lastInChan, Side::input);
}

void EDSCreator::write_output_assembly(std::ostream& fout, const std::int32_t* channels,
                                       std::int32_t count) {
  writeAssembly(fout, 101, "PLC to Pramo", channels, count, lastOutChan, Side::output);
}
