#pragma once

// The conventions every program follows: --version, help that fits 80 columns, usage errors in
// the form command-line tools use, the exit code of a failure and the last-resort handler of
// `main`. Header only, in a folder of its own at the bottom, so that every program (cli/, sim/,
// ui/) includes it and none of them depends on another for it.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// Help in which an option's notes (its default, the options it excludes or needs) stand on a line
// of their own beneath its description. Descriptions break their own lines to fit 80 columns.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(24); }

  // The value's name alone, as "FILE"; the notes go beneath the description.
  std::string make_option_opts(const CLI::Option* option) const override {
    if (!option->get_option_text().empty()) return " " + option->get_option_text();
    return option->get_type_size() == 0 ? "" : " " + get_label(option->get_type_name());
  }

  // The usage line first, as command-line tools begin their help.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
           make_groups(app, mode) + "\n" + make_footer(app);
  }

  std::string make_option_desc(const CLI::Option* option) const override {
    std::string notes;
    if (!option->get_default_str().empty()) notes = "default: " + option->get_default_str();
    for (const CLI::Option* other : option->get_excludes())
      notes += (notes.empty() ? "not with " : "; not with ") + other->get_name();
    for (const CLI::Option* other : option->get_needs())
      notes += (notes.empty() ? "only with " : "; only with ") + other->get_name();
    return option->get_description() + (notes.empty() ? "" : "\n(" + notes + ")");
  }
};

// Prints "<program>: <what>" and where to find help on stderr; returns the exit code 2.
inline int usageError(const std::string& program, const std::string& what) {
  std::cerr << program << ": " << what << "\nRun with --help for more information.\n";
  return failureCode;
}

// The arguments after the program's name in UTF-8, last first as CLI11 takes them. On Windows
// they are read from the UTF-16 command line, as `argv` holds them in the ANSI code page, which
// has no place for most characters a file name can have.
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
  std::reverse(taken.begin(), taken.end());
  return taken;
}

// A file named on the command line, whose name parse() handed over in UTF-8.
inline std::filesystem::path pathOf(const std::string& argument) {
  return std::filesystem::u8path(argument);
}

// A usage error that CLI11 found, in the words of getopt's tools: "unrecognized option '--bogus'",
// "option '--ip' requires an argument", "option '--ip' given more than once".
inline std::string usageText(const CLI::App& app, const CLI::ParseError& error) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    const std::string name = what.substr(0, what.find(':'));
    if (what.find(": At Most ") != std::string::npos)
      return "option '" + name + "' given more than once";
    const CLI::Option* option = app.get_option_no_throw(name);
    const int needed = option ? option->get_items_expected_min() : 1;
    return "option '" + name + "' requires " +
           (needed == 1 ? "an argument" : std::to_string(needed) + " arguments");
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    const std::size_t excludes = what.find(" excludes ");
    return "option '" + what.substr(0, excludes) + "' cannot be given with '" +
           what.substr(excludes + 10) + "'";
  }
  return what;
}

// Gives `app` the options --help and --version ("<name> <version>") and the help form above,
// then parses `taken`, the command line as arguments() hands it over. Returns the exit code
// when the program is to end here: 0 after --help or --version, 2 after a usage error.
inline std::optional<int> parse(CLI::App& app, std::vector<std::string> taken) {
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", app.get_name() + " " + PRAMO_VERSION,
                       "print the version and exit");
  app.formatter(std::make_shared<HelpFormatter>());
  app.allow_extras();  // reported below, in words of their own
  // Alone, as help2man and scripts ask, answered as CLI11 answers them but without the exception
  // it throws for them, whose first throw in a static program costs more than a whole run.
  if (taken.size() == 1 && (taken[0] == "--help" || taken[0] == "-h")) {
    std::cout << app.help();
    return 0;
  }
  if (taken.size() == 1 && taken[0] == "--version") {
    std::cout << app.get_name() << ' ' << PRAMO_VERSION << std::endl;
    return 0;
  }
  try {
    app.parse(taken);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help or --version
    return usageError(app.get_name(), usageText(app, e));
  }
  const std::vector<std::string> extras = app.remaining();
  if (extras.empty()) return std::nullopt;
  const std::string& first = extras.front();
  return usageError(app.get_name(), first.size() > 1 && first[0] == '-'
                                        ? "unrecognized option '" + first + "'"
                                        : "unexpected argument '" + first + "'");
}

// parse() of the command line, each value taken in UTF-8 (arguments()).
inline std::optional<int> parse(CLI::App& app, int argc, char** argv) {
  return parse(app, arguments(argc, argv));
}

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
  if (std::cout.flush()) return code;
  report(program + ": cannot write to stdout; the output is not whole");
  return failureCode;
}

}  // namespace command_line
