#pragma once

// The conventions every program follows: --version, help that fits 80 columns, usage errors in
// the form command-line tools use, the exit code of a failure and the last-resort handler of
// `main`. Header only, in a folder of its own at the bottom, so that every program (cli/, sim/,
// ui/) includes it and none of them depends on another for it.

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace command_line {

// The exit code of every failure that has no code of its own: a usage error, problems found in a
// file, a server that cannot serve, an unexpected failure.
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

// Gives `app` the options --help and --version ("<name> <version>") and the help form above,
// then parses the command line. Returns the exit code when the program is to end here: 0 after
// --help or --version, 2 after a usage error.
inline std::optional<int> parse(CLI::App& app, int argc, char** argv) {
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", app.get_name() + " " + PRAMO_VERSION,
                       "print the version and exit");
  app.formatter(std::make_shared<HelpFormatter>());
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help or --version
    return usageError(app.get_name(), e.what());
  }
  return std::nullopt;
}

// The last resort of a program's `main`: runs `body` and returns its exit code; whatever escapes
// it (memory exhausted, say) is handed to `report` as "<program>: stopped by an unexpected
// failure[: <what>]" and gives failureCode, so that no program ends in std::terminate.
template <typename Body, typename Report>
int lastResort(const std::string& program, Body&& body, Report&& report) {
  const std::string stopped = program + ": stopped by an unexpected failure";
  try {
    return body();
  } catch (const std::exception& e) {
    report(stopped + ": " + e.what());
  } catch (...) {
    report(stopped);
  }
  return failureCode;
}

// The same, reporting on stderr.
template <typename Body>
int lastResort(const std::string& program, Body&& body) {
  return lastResort(program, std::forward<Body>(body),
                    [](const std::string& sentence) { std::cerr << sentence << std::endl; });
}

}  // namespace command_line
