#include "program/command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <limits>
#include <memory>
#include <type_traits>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "common/number.h"

namespace command_line {

namespace {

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

// A usage error that CLI11 found, in the words of getopt's tools: "unrecognized option '--bogus'",
// "option '--ip' requires an argument", "option '--ip' given more than once".
std::string usageText(const CLI::App& app, const CLI::ParseError& error) {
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

// `option` added to `app`, as the table declares it.
void add(CLI::App& app, Option& option) {
  CLI::Option* added = std::visit(
      [&](auto* field) {
        using Value = std::remove_pointer_t<decltype(field)>;
        if constexpr (std::is_same_v<Value, bool>) {
          return app.add_flag(std::string(option.names), *field, option.description.text());
        } else {
          CLI::Option* valued =
              app.add_option(std::string(option.names), *field, option.description.text());
          if constexpr (std::is_arithmetic_v<Value>)
            if (option.range)
              valued->check(CLI::Range(static_cast<Value>(option.range->first),
                                       static_cast<Value>(option.range->second)));
          return valued;
        }
      },
      option.field);
  if (option.minValues == option.maxValues && option.maxValues != 1)
    added->expected(option.maxValues)->allow_extra_args(false);
  else if (option.minValues != 1 || option.maxValues != 1)
    added->expected(option.minValues, option.maxValues);
  if (*option.valueText) added->option_text(option.valueText);
  if (option.choices[0]) {
    std::vector<std::string> choices;
    for (const char* choice : option.choices)
      if (choice) choices.emplace_back(choice);
    added->check(CLI::IsMember(choices));
  }
  if (option.showsDefault) added->capture_default_str();
  for (const char* other : option.excludes)
    if (other) added->excludes(other);
  for (const char* other : option.needs)
    if (other) added->needs(other);
}

// The option table as CLI11's, with --help, --version and the help form above.
void describe(CLI::App& app, Program& program) {
  if (const std::string footer = program.footer.text(); !footer.empty()) app.footer(footer);
  for (Option& option : program.options) add(app, option);
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", app.get_name() + " " + PRAMO_VERSION,
                       "print the version and exit");
  app.formatter(std::make_shared<HelpFormatter>());
  app.allow_extras();  // reported below, in words of their own
}

// parse() by CLI11, which words every usage error and writes the help.
std::optional<int> parseByCli11(Program& program, const std::vector<std::string>& taken) {
  CLI::App app{program.description.text(), program.name};
  describe(app, program);
  // Alone, as help2man and scripts ask, answered as CLI11 answers it but without the exception it
  // throws for it, whose first throw in a static program costs more than a whole run.
  if (taken.size() == 1 && (taken[0] == "--help" || taken[0] == "-h")) {
    std::cout << app.help();
    return 0;
  }
  try {
    app.parse(std::vector<std::string>(taken.rbegin(), taken.rend()));  // last first
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help or --version
    return usageError(app.get_name(), usageText(app, e));
  }
  const std::vector<std::string> extras = app.remaining();
  if (extras.empty()) {
    for (Option& option : program.options)
      option.given = app.count(std::string(option.names.substr(0, option.names.find(',')))) > 0;
    return std::nullopt;
  }
  const std::string& first = extras.front();
  return usageError(app.get_name(), first.size() > 1 && first[0] == '-'
                                        ? "unrecognized option '" + first + "'"
                                        : "unexpected argument '" + first + "'");
}

// A value that CLI11 takes as it stands: not empty, not like an option, nothing it could unquote.
bool plain(std::string_view value) {
  return !value.empty() && value.front() != '-' &&
         value.find_first_of("\"'`") == std::string_view::npos;
}

// Sets `field` to `value` when the value is plain: for a number, decimal digits without a
// leading zero within the option's bounds and the field's; for a choice, one of them. False
// otherwise, with the field untouched.
template <typename Value>
bool set(const Option& option, Value* field, std::string_view value) {
  if (option.choices[0] &&
      std::none_of(option.choices.begin(), option.choices.end(),
                   [&](const char* choice) { return choice && choice == value; }))
    return false;
  if constexpr (std::is_arithmetic_v<Value>) {
    const long long number = canonicalDecimal(value);
    if (number < 0) return false;
    if (option.range && (number < option.range->first || number > option.range->second))
      return false;
    if (number > static_cast<long long>(std::numeric_limits<Value>::max())) return false;
    *field = static_cast<Value>(number);
  } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
    field->emplace_back(value);
  } else {
    *field = std::string(value);
  }
  return true;
}

// parse() without CLI11, for a command line that is plainly well formed: each argument an
// option of the table by one of its names, given once, with its values plain ("--name VALUE" or
// "--name=VALUE"; a flag without one), none excluded by another given, none missing one it needs.
// False, with every field untouched, when the command line is any other, for CLI11 to read it.
bool parsePlainly(Program& program, const std::vector<std::string>& taken) {
  // The most values of an option read here; an option that takes more is read by CLI11.
  constexpr int mostValues = 2;
  // Each option given and its values, the fields filled only once all are known good.
  struct Found {
    Option* option;
    std::string_view values[mostValues];
    int count;
  };
  std::vector<Found> found;
  for (std::size_t i = 0; i < taken.size();) {
    std::string_view argument = taken[i++];
    if (argument.size() < 2 || argument[0] != '-') return false;
    std::string_view inline_;
    const std::size_t equals = argument.find('=');
    const bool hasInline = argument.size() > 2 && argument[1] == '-' && equals != argument.npos;
    if (hasInline) {
      inline_ = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
    }
    Option* option = nullptr;
    for (Option& candidate : program.options)
      if (candidate.named(argument)) option = &candidate;
    if (!option || option->maxValues > mostValues) return false;
    for (const Found& before : found)
      if (before.option == option) return false;
    Found taking{option, {}, 0};
    if (std::holds_alternative<bool*>(option->field)) {
      if (hasInline) return false;
    } else if (hasInline) {
      if (option->minValues != 1 || option->maxValues != 1 || !plain(inline_)) return false;
      taking.values[taking.count++] = inline_;
    } else {
      while (taking.count < option->maxValues && i < taken.size() && plain(taken[i]))
        taking.values[taking.count++] = taken[i++];
      if (taking.count < option->minValues) return false;
    }
    found.push_back(taking);
  }
  const auto isGiven = [&](std::string_view name) {
    for (const Found& each : found)
      if (each.option->named(name)) return true;
    return false;
  };
  for (const Found& each : found) {
    for (const char* other : each.option->excludes)
      if (other && isGiven(other)) return false;
    for (const char* other : each.option->needs)
      if (other && !isGiven(other)) return false;
  }
  // Every value checked before any field is set, so that a refusal leaves them all as they were.
  for (const Found& each : found)
    for (int k = 0; k < each.count; ++k) {
      const bool good = std::visit(
          [&](auto* field) {
            using Value = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<Value, bool>) {
              return false;
            } else {
              auto copy = Value();
              return set(*each.option, &copy, each.values[k]);
            }
          },
          each.option->field);
      if (!good) return false;
    }
  for (const Found& each : found) {
    each.option->given = true;
    std::visit(
        [&](auto* field) {
          using Value = std::remove_pointer_t<decltype(field)>;
          if constexpr (std::is_same_v<Value, bool>)
            *field = true;
          else
            for (int k = 0; k < each.count; ++k) set(*each.option, field, each.values[k]);
        },
        each.option->field);
  }
  return true;
}

// Whether a printOut() failed.
bool outFailed = false;

// Writes `text` whole to the file descriptor; false when it cannot.
bool writeWhole(int descriptor, std::string_view text) {
  while (!text.empty()) {
#ifdef _WIN32
    const int wrote = _write(descriptor, text.data(), static_cast<unsigned>(text.size()));
#else
    const ssize_t wrote = write(descriptor, text.data(), text.size());
#endif
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace

void printOut(std::string_view text) {
  if (!outFailed && !writeWhole(1, text)) outFailed = true;
}

void printErr(std::string_view text) {
  writeWhole(2, text);
}

bool outWhole() {
  return !outFailed;
}

bool Option::named(std::string_view name) const {
  if (names.size() <= 3 || names[2] != ',') return names == name;
  return name.size() == 2 ? names.substr(0, 2) == name : names.substr(3) == name;
}

bool Program::given(std::string_view name) const {
  for (const Option& option : options)
    if (option.named(name)) return option.given;
  return false;
}

std::optional<int> parse(Program& program, const std::vector<std::string>& taken) {
  if (parsePlainly(program, taken)) return std::nullopt;
  if (taken.size() == 1 && taken[0] == "--version") {  // alone, as scripts ask, without CLI11
    printOut(program.name + ' ' + PRAMO_VERSION + '\n');
    return 0;
  }
  return parseByCli11(program, taken);
}

}  // namespace command_line
