#pragma once

// The conventions every program follows: --version, help that fits 80 columns, usage errors in
// the form command-line tools use, the exit code of a failure and the last-resort handler of
// `main`. In a folder of its own at the bottom, so that every program (cli/, sim/,
// ui/) includes it and none of them depends on another for it.

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay callable
#endif
#include <windows.h>
// clang-format off
#include <shellapi.h>  // after windows.h
// clang-format on
#endif

#include "device/transport.h"

namespace command_line {

// How long a program waits for the device: for the connection and for each reply.
inline constexpr TcpDeadlines deviceDeadlines{std::chrono::seconds(3), std::chrono::seconds(2)};
// How long a program waits for the device's EtherNet/IP side to connect and to say who it is.
inline constexpr TcpDeadlines identityDeadlines{std::chrono::seconds(2), std::chrono::seconds(2)};

// The exit code of every failure that has no code of its own: a usage error, a file that cannot
// be read, a server that cannot serve, an unexpected failure.
constexpr int failureCode = 2;

// A text of the help: fixed, or made when the help is written, where it names a value of the
// program's, so that a command line that asks for no help costs nothing to describe.
class HelpText {
 public:
  // Implicit, so that a row of a table gives a literal, or `+[] { return ...; }` for a made text.
  HelpText(const char* fixed) : fixed_(fixed) {}
  HelpText(std::string (*make)()) : make_(make) {}

  std::string text() const { return make_ ? make_() : fixed_; }

 private:
  const char* fixed_ = "";
  std::string (*make_)() = nullptr;
};

// An option of a program's table: how the command line names it, what it takes, its help, and
// the field it fills. The table is the one place an option is declared; parse() reads the
// command line by it and writes help and usage errors from it.
struct Option {
  // The field the option fills: a flag sets a bool; the others take values.
  using Field = std::variant<bool*, std::string*, std::optional<std::string>*,
                             std::vector<std::string>*, int*, std::uint16_t*, std::size_t*>;
  // Its long name, or a short one ("-o") and a long one, as "-o,--output".
  std::string_view names;
  Field field;
  HelpText description;
  // How help names its value, as "FILE" or "OLD NEW"; "" for the type's own name.
  const char* valueText = "";
  // How many values it takes: 1, 2 (as --diff OLD NEW), or none or one (minValues 0).
  int minValues = 1;
  int maxValues = 1;
  // The inclusive bounds of a number, when it has them.
  std::optional<std::pair<long long, long long>> range{};
  // Up to four names or values, the rest null.
  using Names = std::array<const char*, 4>;
  // The values it takes, when it takes only these.
  Names choices{};
  // The long names of the options declared before it that may not go with it, and that it needs.
  Names excludes{};
  Names needs{};
  // Whether help shows the field's value before parsing as the default.
  bool showsDefault = false;
  // Whether the command line gave it, as parse() found.
  bool given = false;

  // Whether `name` is one of its names.
  bool named(std::string_view name) const;
};

// A program's command line: its name, the help around the options, and the option table.
struct Program {
  std::string name;
  HelpText description;
  HelpText footer;
  std::vector<Option> options;

  // Whether the command line gave the option of this name.
  bool given(std::string_view name) const;
};

// Prints "<program>: <what>" and where to find help on stderr; returns the exit code 2.
inline int usageError(const std::string& program, const std::string& what) {
  std::cerr << program << ": " << what << "\nRun with --help for more information.\n";
  return failureCode;
}

// The arguments after the program's name in UTF-8, in their order. On Windows they are read from
// the UTF-16 command line, as `argv` holds them in the ANSI code page, which has no place for
// most characters a file name can have.
inline std::vector<std::string> arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  std::vector<std::string> taken;
#ifdef _WIN32
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 1 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), size, nullptr, nullptr);
    taken.push_back(std::move(utf8));
  }
  LocalFree(wide);
#else
  taken.assign(argv + std::min(argc, 1), argv + argc);
#endif
  return taken;
}

// A file named on the command line, whose name parse() handed over in UTF-8.
inline std::filesystem::path pathOf(const std::string& argument) {
  return std::filesystem::u8path(argument);
}

// Reads `taken`, the command line as arguments() hands it over, by the program's option table:
// fills the fields of the options given and marks them given. Gives every program --help and
// --version ("<name> <version>"), help that fits 80 columns, with each option's notes (its
// default, the options it excludes or needs) on a line of their own beneath its description,
// and usage errors in getopt's words. A command line that is plainly well formed, as a script
// or the bench writes it, is read by the table alone, as CLI11 would read it; CLI11, whose set-up
// costs more than the rest of the command line many times over, is set up only for any other and
// for help. Returns the exit code when the program is to end here: 0 after --help or --version,
// 2 after a usage error.
std::optional<int> parse(Program& program, const std::vector<std::string>& taken);

// parse() of the command line, each value taken in UTF-8 (arguments()).
inline std::optional<int> parse(Program& program, int argc, char** argv) {
  return parse(program, arguments(argc, argv));
}

// Writes `text` whole to stdout, at once and past any buffer: what a program prints without a
// stream, each stream's text in one call. A stdout that cannot take it all is remembered for
// lastResort() to say so.
void printOut(std::string_view text);

// The same on stderr, whose failure nobody could be told of.
void printErr(std::string_view text);

// Whether everything printOut() was handed got out.
bool outWhole();

// The last resort of a program's `main`: runs `body` and returns its exit code; whatever escapes
// it (memory exhausted, say) is handed to `report` as "<program>: stopped by an unexpected
// failure[: <what>]" and gives failureCode, so that no program ends in std::terminate. SIGPIPE
// is ignored meanwhile: a write to a closed pipe fails as any other failed write, and does not
// end the program before it cleans up.
template <typename Body, typename Report>
int lastResort(const std::string& program, Body&& body, Report&& report) {
  const std::string stopped = program + ": stopped by an unexpected failure";
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
  try {
    return body();
  } catch (const std::exception& e) {
    report(stopped + ": " + e.what());
  } catch (...) {
    report(stopped);
  }
  return failureCode;
}

// The same, reporting on stderr; a stdout that could not take everything written to it (a pipe
// whose reader has gone, a full disk) is a failure too, said on stderr.
template <typename Body>
int lastResort(const std::string& program, Body&& body) {
  const auto report = [](const std::string& sentence) { std::cerr << sentence << std::endl; };
  const int code = lastResort(program, std::forward<Body>(body), report);
  if (std::cout.flush() && outWhole()) return code;
  report(program + ": cannot write to stdout; the output is not whole");
  return failureCode;
}

}  // namespace command_line
