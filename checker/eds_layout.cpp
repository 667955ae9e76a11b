#include "checker/eds_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>
#include <utility>

#include "common/display.h"
#include "common/number.h"

namespace eds {

namespace {

// Field positions of a connection, from 0.
constexpr std::size_t connectionTransport = 0, connectionParameters = 1;
constexpr std::size_t connectionName = 12, connectionPath = 14;

// Bit 1 of the transport word, the one transportText() prints as "class 1"; forwardOpen() adds the
// sequence count where it is set.
constexpr std::uint32_t classOne = 1u << 1;
constexpr long long runIdleHeaderBytes = 4, sequenceCountBytes = 2;

// All of `text` as an unsigned integer of 64 bits in `base`, 10 or 16, into `value`; false
// where it is none.
template <unsigned base>
bool integer(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  // Up to 19 decimal or 16 hex digits no value overflows; past them each digit is checked.
  constexpr std::size_t safe = base == 16 ? 16 : 19;
  value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    unsigned digit = ch - unsigned{'0'};
    if (base == 16 && digit > 9) {
      const unsigned letter = (ch | 0x20u) - unsigned{'a'};
      digit = letter < 6 ? letter + 10 : 16;
    }
    if (digit >= base) return false;
    if (i >= safe && value > (UINT64_MAX - digit) / base) return false;
    value = value * base + digit;
  }
  return true;
}

// The text of an unquoted, non-empty field without its sign, and whether that sign is '-'.
struct Signed {
  bool negative;
  std::string_view text;
};
std::optional<Signed> signedText(const Field& field) {
  std::string_view text = field.text;
  if (field.quoted || text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  // Takes off one sign only, so "--5" leaves "-5", whose '-' then fails as a digit.
  if (negative || text.front() == '+') text.remove_prefix(1);
  return Signed{negative, text};
}

// A field that number() reads as a whole number, as its sign and size; false for the rest,
// fractions and numbers past 64 bits among them. Every number of a file passes here first.
struct Integer {
  bool negative = false;
  std::uint64_t size = 0;
};
inline bool plainInteger(const Field& field, Integer& found) {
  const auto number = signedText(field);
  if (!number) return false;
  found.negative = number->negative;
  const std::string_view text = number->text;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return integer<16>(std::string_view(text.data() + 2, text.size() - 2), found.size);
  return integer<10>(text, found.size);
}

// Entries may have fewer fields than a position asks for; callers get nullptr then and treat the
// field as missing.
const Field* fieldAt(const Entry& entry, std::size_t index) {
  return index < entry.fields.size() ? &entry.fields[index] : nullptr;
}

// Gives the same empty text for a missing field and an empty one; use fieldAt() where the two must
// differ.
std::string_view textAt(const Entry& entry, std::size_t index) {
  const Field* field = fieldAt(entry, index);
  return field ? field->text : std::string_view();
}

// wholeNumber() accepts sizes up to 0xFFFFFFFF, so once negatives are refused the cast to 32 bits
// loses nothing.
std::optional<std::uint32_t> dword(const Field* field) {
  const auto value = field ? wholeNumber(*field) : std::nullopt;
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The logical segments of a connection path: the first instance is the configuration's, the
// connection points after it are O->T's and T->O's. Decoding stops at anything else.
struct PathInstances {
  std::optional<long long> configuration;
  std::vector<long long> points;
};

PathInstances pathInstances(const Field* path) {
  PathInstances found;
  if (!path) return found;
  std::vector<int> bytes;
  constexpr std::string_view blanks = " \t\n\v\f\r";
  std::string_view words = path->text;
  while (true) {
    const std::size_t start = words.find_first_not_of(blanks);
    if (start == std::string_view::npos) break;
    words.remove_prefix(start);
    const std::string_view word = words.substr(0, words.find_first_of(blanks));
    words.remove_prefix(word.size());
    std::uint64_t value = 0;
    if (word.size() != 2 || !integer<16>(word, value)) break;
    bytes.push_back(static_cast<int>(value));
  }
  for (std::size_t i = 0; i + 1 < bytes.size();) {
    const int segment = bytes[i];
    const bool wide = (segment & 3) == 1;  // a pad byte, then 16 bits, low byte first
    if ((segment & 3) > 1 || (wide && i + 3 >= bytes.size())) break;
    const long long value = wide ? bytes[i + 2] | bytes[i + 3] << 8 : bytes[i + 1];
    const int kind = segment & ~3;
    if (kind == 0x24 && !found.configuration)
      found.configuration = value;
    else if (kind == 0x24 || kind == 0x2C)
      found.points.push_back(value);
    else if (kind != 0x20 && kind != 0x30)  // class and attribute segments pass
      break;
    i += wide ? 4 : 2;
  }
  return found;
}

// What a scanner asks for in the Forward Open: the data, the run/idle header where the format
// has one, and the sequence count of a class 1 connection.
std::optional<long long> forwardOpen(const Direction& side, std::optional<std::uint32_t> transport,
                                     std::optional<int> format) {
  // One unknown part makes the whole size unknown, as a partial sum would look like a real one.
  if (!side.bytes || !transport || !format) return std::nullopt;
  // With 8 data bytes, the run/idle header and class 1 this is 8 + 4 + 2 = 14; a heartbeat of 0
  // bytes in class 1 gives 2.
  return *side.bytes + (*format == runIdleHeader ? runIdleHeaderBytes : 0) +
         (*transport & classOne ? sequenceCountBytes : 0);
}

// Where the members of an assembly add up past maxAssemblyBytes.
std::string tooLarge(std::string_view keyword) {
  return display::excerpt(keyword) + "'s members add up to more than " +
         std::to_string(maxAssemblyBytes) + " bytes, more than an assembly holds";
}

// Members may be a few bits wide, so their sums are kept and bounded in bits.
constexpr long long maxAssemblyBits = maxAssemblyBytes * 8;

class Builder {
 public:
  Builder(const Indexes& indexes, Problems& problems)
      : device_(indexes.device),
        problems_(problems),
        params_(indexes.params),
        assemblies_(indexes.assemblies),
        connections_(indexes.connections),
        state_(assemblies_.size(), State::unvisited),
        bits_(assemblies_.size()) {}

  Layout build() {
    Layout result;
    result.assemblies.reserve(assemblies_.size());
    // `at` runs in the index's order, which is by keyword and not by line. state_ and bits_ are
    // addressed by the same positions, and the results are put in the file's order only after
    // everything is worked out.
    for (std::size_t at = 0; at < assemblies_.size(); ++at)
      result.assemblies.push_back(assembly(at));
    for (const Entry* entry : connections_) result.connections.push_back(connection(*entry));
    result.identity = identity();
    // members_ goes past maxMembers only when assembly() had to leave a member out; exactly
    // maxMembers members are not a cut.
    result.cut = members_ > maxMembers;
    const auto byLine = [](const auto& a, const auto& b) { return a.line < b.line; };
    std::sort(result.assemblies.begin(), result.assemblies.end(), byLine);
    std::sort(result.connections.begin(), result.connections.end(), byLine);
    return result;
  }

 private:
  // An open assembly is on the stack in assemblyBits(), so meeting it again means a loop. A done
  // one has its final value in bits_, which may be nullopt.
  enum class State { unvisited, open, done };
  // An assembly whose bits are being added up.
  struct Frame {
    std::size_t at;     // the assembly's position
    std::size_t field;  // the size field of the member to add next
    // Bits added up so far; once nullopt it stays so, while the walk still goes on through the
    // remaining members.
    std::optional<long long> total;
  };

  // Returns nullptr both for a field that is no such reference and for one naming an entry that
  // isn't declared. Any prefix other than "Param" is looked up among the assemblies.
  const Entry* referenced(const Field& field, std::string_view prefix) const {
    if (!names(field, prefix)) return nullptr;
    return (prefix == "Param" ? params_ : assemblies_).find(field.text);
  }

  // The value of a size or RPI field: a number, or the default of the parameter it names.
  std::optional<long long> value(const Field* field) const {
    if (!field) return std::nullopt;
    std::optional<long long> found;
    // A name that no parameter declares falls to the other branch, where its text fails as a
    // number and the value is unknown.
    if (const Entry* param = referenced(*field, "Param")) {
      if (const Field* fallback = fieldAt(*param, paramDefault)) found = wholeNumber(*fallback);
    } else {
      found = wholeNumber(*field);
    }
    if (found && *found < 0) return std::nullopt;
    return found;
  }

  // The position of the assembly that a member's reference names, if its size is to be taken
  // from that assembly.
  std::optional<std::size_t> nestedAt(const Field& size, const Field* reference) const {
    // A size field that is filled in wins over the reference, so the named assembly is then not
    // walked for this member.
    if (!size.text.empty() || !reference || !names(*reference, "Assem")) return std::nullopt;
    const std::size_t at = assemblies_.position(reference->text);
    if (at == assemblies_.size()) return std::nullopt;
    return at;
  }

  // The bits of the data of the assembly at `start`, and of every assembly it nests; the
  // assembly's own size where it has no members. A stack of its own walks the nesting.
  std::optional<long long> assemblyBits(std::size_t start) {
    // The results last for the whole build, so an assembly nested in many others is walked once.
    // Between calls none is left open, so `start` is either unvisited or done.
    if (state_[start] == State::done) return bits_[start];
    // Nesting as deep as the file likes costs heap here and not call stack.
    std::vector<Frame> stack{{start, assemFirstMember, 0}};
    state_[start] = State::open;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const Entry& entry = assemblies_[frame.at];
      const auto& fields = entry.fields;
      if (frame.field < fields.size()) {
        const Field& size = fields[frame.field];
        const Field* reference = fieldAt(entry, frame.field + 1);
        if (const auto nested = nestedAt(size, reference)) {
          // The nested assembly is finished first. This frame's `field` is not advanced, so the
          // same member comes up again afterwards, now finds the nested one done and adds its
          // bits.
          if (state_[*nested] == State::unvisited) {
            state_[*nested] = State::open;
            stack.push_back({*nested, assemFirstMember, 0});  // `frame` is gone now
            continue;
          }
          // An open assembly can't be waited for. After the report memberBits() gives unknown for
          // it, so this total becomes unknown, and so do those of the assemblies that take their
          // size from it.
          if (state_[*nested] == State::open) reportLoop(stack, *nested, reference->line);
        }
        frame.total = add(frame.total, memberBits(size, reference), entry);
        // Members are pairs of fields, a size and a reference; a last size without its reference
        // still counts as a member.
        frame.field += 2;
        continue;
      }
      // Without any member fields the assembly's own size field decides. It is in bytes and may
      // name a parameter, whereas an empty or missing one means 0.
      if (fields.size() <= assemFirstMember) {
        const Field* size = fieldAt(entry, assemSize);
        frame.total = size && !size->text.empty() ? value(size) : 0;
        // A total above the bound can only have come from the size field, so `size` is not null
        // here. The test is in bytes and must come before the conversion to bits.
        if (frame.total && *frame.total > maxAssemblyBytes) {
          problems_.add(size->line, display::excerpt(entry.keyword) + "'s size of " +
                                        std::to_string(*frame.total) + " bytes is more than " +
                                        std::to_string(maxAssemblyBytes) +
                                        ", the most an assembly holds");
          frame.total = std::nullopt;
        }
        if (frame.total) *frame.total *= 8;
      }
      bits_[frame.at] = frame.total;
      state_[frame.at] = State::done;
      stack.pop_back();
    }
    return bits_[start];
  }

  // `total` + `bits` of a member of `entry`, unknown where either is, and past the bound.
  std::optional<long long> add(std::optional<long long> total, std::optional<long long> bits,
                               const Entry& entry) {
    // An unknown total is returned before the bound is tested, so one assembly reports its excess
    // at most once, however many members follow.
    if (!total || !bits) return std::nullopt;
    // The sum can't overflow: the total is within the bound, and a member's bits come from a
    // number of at most 32 bits, times 8 at most.
    if (*total + *bits <= maxAssemblyBits) return *total + *bits;
    problems_.add(entry.line, tooLarge(entry.keyword));
    return std::nullopt;
  }

  // Reports the loop that a member of the assembly on top of `stack`, on `line`, closes by
  // naming the assembly at `nested`, which the stack holds.
  void reportLoop(const std::vector<Frame>& stack, std::size_t nested, int line);

  // A member's size: its size field, else the data size of the parameter or the size of the
  // assembly it names, unknown while that assembly's own size is being found; an empty pair
  // is 0.
  std::optional<long long> memberBits(const Field& size, const Field* reference) const {
    std::optional<long long> bits;
    // A quoted empty reference counts as a reference, so it gives an unknown size and not 0.
    const bool hasReference = reference && (reference->quoted || !reference->text.empty());
    if (!size.text.empty()) {
      // The size field is in bits, while a parameter's data size, read below, is in bytes and is
      // multiplied by 8.
      bits = wholeNumber(size);
    } else if (!hasReference) {
      bits = 0;
    } else if (const Entry* param = referenced(*reference, "Param")) {
      const Field* dataSize = fieldAt(*param, paramSize);
      if (const auto bytes = dataSize ? wholeNumber(*dataSize) : std::nullopt) bits = *bytes * 8;
    } else if (const auto nested = nestedAt(size, reference)) {
      // Left unknown for an assembly still open, whose entry in bits_ is not filled in yet.
      if (state_[*nested] == State::done) bits = bits_[*nested];
    }
    if (bits && *bits < 0) return std::nullopt;
    return bits;
  }

  Assembly assembly(std::size_t at) {
    const Entry& entry = assemblies_[at];
    Assembly result{std::string(entry.keyword),
                    std::string(textAt(entry, assemName)),
                    entry.line,
                    {},
                    assemblyBits(at)};
    std::optional<long long> offset = 0;
    const auto& fields = entry.fields;
    result.members.reserve(
        std::min((fields.size() - std::min(fields.size(), assemFirstMember) + 1) / 2,
                 maxMembers - std::min(members_, maxMembers)));
    for (std::size_t i = assemFirstMember; i < fields.size(); i += 2) {
      if (members_++ == maxMembers) {
        problems_.add(fields[i].line, "the layout lists no more than " +
                                          std::to_string(maxMembers) + " members; those of " +
                                          display::excerpt(entry.keyword) +
                                          " from here on are left out");
      }
      if (members_ > maxMembers) break;
      const Field* reference = fieldAt(entry, i + 1);
      std::string_view type, name, help;
      if (const Entry* param = reference ? referenced(*reference, "Param") : nullptr) {
        const Field* code = fieldAt(*param, paramType);
        if (const cip::Type* known = code ? cipType(*code) : nullptr) type = known->name;
        name = textAt(*param, paramName);
        help = textAt(*param, paramHelp);
      } else if (const Entry* nested = reference ? referenced(*reference, "Assem") : nullptr) {
        name = textAt(*nested, assemName);
      }
      // Built in place: each string is made once from its view, not made and then moved.
      Member& member = result.members.emplace_back(Member{
          offset, memberBits(fields[i], reference), type,
          std::string(reference && !reference->quoted ? reference->text : std::string_view()),
          std::string(name.substr(0, maxMemberText)), std::string(help.substr(0, maxMemberText)),
          0});
      if (name.size() > maxMemberText || help.size() > maxMemberText)
        member.uncut = std::hash<std::string>()(std::string(name) + '\0' + std::string(help)) | 1;
      offset = offset && member.bits && *offset + *member.bits <= maxAssemblyBits
                   ? std::optional(*offset + *member.bits)
                   : std::nullopt;
    }
    return result;
  }

  Connection connection(const Entry& entry) const {
    Connection result;
    result.key = entry.keyword;
    result.name = textAt(entry, connectionName);
    result.line = entry.line;
    const Field* parameters = fieldAt(entry, connectionParameters);
    // warnings() reports at this line, so an entry without the parameters field falls back to its
    // own.
    result.parametersLine = parameters ? parameters->line : entry.line;
    result.transport = dword(fieldAt(entry, connectionTransport));
    result.parameters = dword(parameters);
    result.toTarget = direction(entry, toTargetFields, result);
    result.toOriginator = direction(entry, toOriginatorFields, result);
    const PathInstances path = pathInstances(fieldAt(entry, connectionPath));
    // With a single point it can't be told which direction it belongs to, so both instances stay
    // unknown. Points after the second are ignored.
    if (path.points.size() >= 2) {
      result.toTarget.instance = path.points[0];
      result.toOriginator.instance = path.points[1];
    }
    result.configuration.instance = path.configuration;
    result.configuration.size = textAt(entry, configSize);
    result.configuration.assembly = textAt(entry, configFormat);
    // An empty configuration size means 0 bytes, unlike an empty size of a direction, which
    // direction() leaves unknown.
    result.configuration.bytes =
        result.configuration.size.empty() ? 0 : value(fieldAt(entry, configSize));
    return result;
  }

  // One direction of `connection`, whose transport and parameters are known already.
  Direction direction(const Entry& entry, const DirectionFields& at,
                      const Connection& connection) const {
    Direction side;
    side.rpi = textAt(entry, at.rpi);
    side.rpiMicroseconds = value(fieldAt(entry, at.rpi));
    const Field* rpi = fieldAt(entry, at.rpi);
    // Only a parameter can give a range; an RPI written as a number leaves rpiMin and rpiMax
    // unknown.
    if (const Entry* param = rpi ? referenced(*rpi, "Param") : nullptr) {
      side.rpiMin = value(fieldAt(*param, paramMin));
      side.rpiMax = value(fieldAt(*param, paramMax));
    }
    side.size = textAt(entry, at.size);
    side.bytes = value(fieldAt(entry, at.size));
    side.assembly = textAt(entry, at.format);
    // The shift binds tighter than the mask: the format is three bits at formatShift and the types
    // are four at typeShift. Without parameters both stay unknown.
    if (const auto p = connection.parameters) {
      side.format = *p >> at.formatShift & 7;
      side.types = *p >> at.typeShift & 15;
    }
    // Comes last, as forwardOpen() reads the bytes and the format set above.
    side.forwardOpenBytes = forwardOpen(side, connection.transport, side.format);
    return side;
  }

  // The keying values of [Device], each the first of its keyword with one field.
  Identity identity() const {
    Identity found;
    if (!device_) return found;
    const std::pair<const char*, std::optional<long long> Identity::*> keys[] = {
        {"VendCode", &Identity::vendor},
        {"ProdType", &Identity::productType},
        {"ProdCode", &Identity::productCode},
        {"MajRev", &Identity::majorRevision},
        {"MinRev", &Identity::minorRevision}};
    for (const auto& [keyword, value] : keys)
      for (const Entry& entry : device_->entries)
        if (entry.keyword == keyword) {
          // The first entry of a keyword settles it: if it has more or fewer fields than one, the
          // value stays unknown and later entries of that keyword are not tried.
          if (entry.fields.size() == 1) found.*value = wholeNumber(entry.fields[0]);
          break;
        }
    return found;
  }

  const Section* device_;
  Problems& problems_;
  // Must stay declared before state_ and bits_: members are initialized in the order of their
  // declaration, and those two take their length from assemblies_.
  const EntryIndex &params_, &assemblies_, &connections_;
  std::size_t members_ = 0;  // listed so far, past maxMembers where some were left out
  // By the assemblies' positions.
  std::vector<State> state_;
  // Final only where state_ is done; nullopt there means the size can't be known.
  std::vector<std::optional<long long>> bits_;
};

// The names of the set bits of `bits`, joined by " or "; `names` holds one per bit from bit 0.
template <std::size_t N>
std::string bitNames(std::uint32_t bits, const char* const (&names)[N]) {
  // Bits from N upwards are passed over, so the result can be empty though `bits` isn't 0.
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (!(bits >> i & 1)) continue;
    if (!out.empty()) out += " or ";
    out += names[i];
  }
  return out;
}

void printDirection(std::ostream& out, const DirectionFields& at, const Direction& side) {
  out << "  " << at.label << " (" << at.plc << "): instance " << known(side.instance);
  if (!side.assembly.empty()) out << " (" << printable(side.assembly) << ')';
  out << ", " << counted(side.bytes, "byte");
  // isNamed() lets through nothing but the prefix and digits, so this text is printed without
  // printable().
  if (isNamed(side.size, "Param")) out << " (" << side.size << ')';
  out << ", " << (side.format ? formatText(*side.format) : "?");
  out << ", Forward Open size " << counted(side.forwardOpenBytes, "byte") << "; ";
  if (side.types && *side.types) out << connectionTypesText(side.types) << ", ";
  out << "RPI " << rpiText(side) << '\n';
}

// Microseconds in milliseconds: "10", "2.5"; "?" when not known.
std::string milliseconds(const std::optional<long long>& microseconds) {
  if (!microseconds) return "?";
  std::string out = std::to_string(*microseconds / 1000);
  if (const long long rest = *microseconds % 1000) {
    // Adding 1000 keeps the leading zeros: 10050 us leaves 50, "1050" becomes "050" and then "05",
    // for "10.05". As the rest isn't 0, a digit always remains after the trailing zeros go.
    std::string fraction = std::to_string(1000 + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.' + fraction;
  }
  return out;
}

// The RPI of a direction in ms, with its range where its parameter gives one.
std::string rpiInMilliseconds(const Direction& side) {
  std::string out = milliseconds(side.rpiMicroseconds) + " ms";
  if (side.rpiMin || side.rpiMax)
    out += " (" + milliseconds(side.rpiMin) + " to " + milliseconds(side.rpiMax) + " ms)";
  return out;
}

// A real-time format as the generic modules' dialogs name it.
std::string realTimeText(const std::optional<int>& format) {
  if (!format) return "?";
  return *format == pureData ? "modeless (pure data)" : formatText(*format);
}

// What a generic module's connection dialog asks for, in the words of the tools: the sizes that
// are typed first, in bytes and in the comm format's unit, then the Logix dialog's and the byte
// counting ones' fields, then the Forward Open's wire sizes, marked as no size to type.
void printGenericModule(std::ostream& out, const Connection& c, const Identity& identity) {
  const CommFormat format = commFormat(c);
  const auto size = [](const std::optional<long long>& bytes, long long unit) {
    return bytes && *bytes % unit == 0 ? std::to_string(*bytes / unit) : std::string("?");
  };
  const auto bits = [](long long unit) { return " (" + std::to_string(unit * 8) + "-bit)"; };
  out << "Generic module for " << c.key << " \"" << printable(c.name) << "\":\n";
  for (const auto& [label, side] :
       {std::pair{"Input (T->O)", &c.toOriginator}, std::pair{"Output (O->T)", &c.toTarget}}) {
    out << "  " << label << ": Assembly Instance " << known(side->instance) << ", "
        << counted(side->bytes, "byte");
    if (const std::string elements = inElements(side->bytes, format); !elements.empty())
      out << " = " << elements;
    out << ", " << realTimeText(side->format);
    if (side->types && *side->types) out << ", " << connectionTypesText(side->types);
    out << '\n';
  }
  out << "  Configuration: Assembly Instance " << known(c.configuration.instance) << ", "
      << counted(c.configuration.bytes, "byte") << '\n';
  out << "  RPI: ";
  if (c.toOriginator.rpiMicroseconds == c.toTarget.rpiMicroseconds)
    out << rpiInMilliseconds(c.toOriginator);
  else
    out << "Input " << rpiInMilliseconds(c.toOriginator) << ", Output "
        << rpiInMilliseconds(c.toTarget);
  // The file declares no timeout: the scanner sends its multiplier in the Forward Open.
  out << "; timeout multiplier: the scanner's choice";
  if (const auto& rpi = c.toOriginator.rpiMicroseconds)
    out << " (x4: the connection times out after " << milliseconds(*rpi * 4) << " ms)";
  out << '\n';
  out << "  Logix, in elements: Comm Format Data - " << format.type << "; Input Size "
      << size(c.toOriginator.bytes, format.bytes) << bits(format.bytes) << ", Output Size "
      << size(c.toTarget.bytes, format.bytes) << bits(format.bytes) << ", Configuration Size "
      << size(c.configuration.bytes, 1) << bits(1) << '\n';
  out << "  CODESYS, TwinCAT, Sysmac, in bytes: Input " << known(c.toOriginator.bytes)
      << ", Output " << known(c.toTarget.bytes) << ", Configuration "
      << known(c.configuration.bytes) << '\n';
  out << "  Wire sizes of the Forward Open, not to be typed: T->O "
      << counted(c.toOriginator.forwardOpenBytes, "byte") << ", O->T "
      << counted(c.toTarget.forwardOpenBytes, "byte") << '\n';
  out << "  Electronic Keying: Vendor " << known(identity.vendor) << ", Product Type "
      << known(identity.productType) << ", Product Code " << known(identity.productCode)
      << ", Revision " << known(identity.majorRevision) << '.' << known(identity.minorRevision)
      << '\n';
}

// The size of an assembly of `bytes` as a generic module's connection dialog asks for it.
std::string sizeText(std::optional<long long> bytes) {
  std::string out = counted(bytes, "byte");
  // Nothing to convert for an unknown size, and 0 needs no units.
  if (!bytes || *bytes == 0) return out;
  // For example, 7 stops here, 10 gives "5 INT, not a whole number of DINT" and 8 gives "4 INT, 2
  // DINT".
  if (*bytes % 2) return out + ": not a whole number of INT or DINT";
  out += ": " + std::to_string(*bytes / 2) + " INT, ";
  return out + (*bytes % 4 ? "not a whole number of DINT" : std::to_string(*bytes / 4) + " DINT");
}

// Whether a member of 2, 4 or 8 bytes starts at a byte offset that is no multiple of its size,
// so that a PLC structure listing the members would put it elsewhere.
bool misaligned(const Member& member) {
  if (member.type.empty() || !member.offset || !member.bits) return false;
  const long long bits = *member.bits;
  // Both values are in bits, so a 32-bit member at bit 16 is misaligned (16 % 32 is 16) and one at
  // bit 64 is not. Members of other sizes never count as misaligned.
  return (bits == 16 || bits == 32 || bits == 64) && *member.offset % bits != 0;
}

// A table with left-aligned text and right-aligned numbers, two spaces apart; no trailing blanks.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                std::size_t numberColumns) {
  // The first row, the heading, sets the number of columns: there must be one, and no row may be
  // longer.
  std::vector<std::size_t> widths(rows[0].size());
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string pad(widths[i] - row[i].size(), ' ');
      line += ' ' + (i < numberColumns ? pad + row[i] : row[i] + pad) + ' ';
    }
    // For a line of blanks only, find_last_not_of() gives npos, and npos + 1 is 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  }
}

// Byte, bit and bits of a member; empty where unknown.
std::vector<std::string> place(const Member& member) {
  const auto& offset = member.offset;
  // Bit 20 is byte 2, bit 4. Unknown cells stay empty because the callers differ: printLayout()
  // puts "?" there and printCsv() leaves them blank.
  return {offset ? std::to_string(*offset / 8) : "", offset ? std::to_string(*offset % 8) : "",
          member.bits ? std::to_string(*member.bits) : ""};
}

}  // namespace

std::string transportText(std::optional<std::uint32_t> transport) {
  if (!transport) return "?";
  static const char* const classes[] = {"class 0", "class 1", "class 2", "class 3",
                                        "class 4", "class 5", "class 6"};
  static const char* const triggers[] = {"cyclic", "change of state", "application triggered"};
  static const char* const types[] = {"listen only", "input only", "exclusive owner",
                                      "redundant owner"};
  std::string out;
  // Classes are read from bit 0, triggers from bit 16 and types from bit 24. 0x04010002 gives
  // "class 1, cyclic, exclusive owner"; a group with no named bit set is left out along with its
  // comma.
  for (const std::string& part :
       {bitNames(*transport, classes), bitNames(*transport >> 16, triggers),
        bitNames(*transport >> 24, types)}) {
    if (part.empty()) continue;
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// Several set bits are alternatives: 6 gives "multicast or point-to-point". A known 0 gives an
// empty text, and only an unknown value gives "?".
std::string connectionTypesText(const std::optional<int>& types) {
  static const char* const names[] = {"null", "multicast", "point-to-point"};
  return types ? bitNames(static_cast<std::uint32_t>(*types), names) : "?";
}

// For an RPI given by a parameter the result looks like "10000 us (Param1: 5000 to 100000 us)"; a
// plain number has no brackets.
std::string rpiText(const Direction& side) {
  std::string out = known(side.rpiMicroseconds) + " us";
  if (isNamed(side.rpi, "Param")) {
    out += " (" + side.rpi;
    if (side.rpiMin || side.rpiMax)
      out += ": " + known(side.rpiMin) + " to " + known(side.rpiMax) + " us";
    out += ')';
  }
  return out;
}

std::optional<long double> number(const Field& field) {
  if (Integer plain; plainInteger(field, plain)) {  // as read as a fraction, but much cheaper
    const auto size = static_cast<long double>(plain.size);
    return plain.negative ? -size : size;  // long double holds every 64-bit integer exactly
  }
  // A fraction; a hex text that is no integer fails at its 'x'.
  const auto number = signedText(field);
  if (!number) return std::nullopt;
  const std::optional<long double> value = decimalFraction(number->text);
  if (!value) return std::nullopt;
  return number->negative ? -*value : *value;
}

std::optional<long long> wholeNumber(const Field& field) {
  if (Integer plain; plainInteger(field, plain)) {  // as below, without the floating point
    if (plain.size > 0xFFFFFFFF) return std::nullopt;
    const auto size = static_cast<long long>(plain.size);
    return plain.negative ? -size : size;
  }
  const auto value = number(field);
  if (!value || *value != std::floor(*value) || std::fabs(*value) > 0xFFFFFFFFL)
    return std::nullopt;
  return static_cast<long long>(*value);
}

const cip::Type* cipType(const Field& code) {
  const auto value = wholeNumber(code);
  return value ? cip::typeOf(*value) : nullptr;
}

namespace {

// The first 8 bytes of `digits`, the first one highest, padded with zeros: as digits are no
// zero bytes, the numbers order as the texts do, and are equal only for texts that are equal
// or share their first 8 bytes.
std::uint64_t orderKey(std::string_view digits) {
  std::uint64_t key = 0;
  const std::size_t size = std::min<std::size_t>(digits.size(), 8);
  for (std::size_t i = 0; i < size; ++i)
    key |= std::uint64_t{static_cast<unsigned char>(digits[i])} << (56 - 8 * i);
  return key;
}

}  // namespace

EntryIndex::EntryIndex(const Document& document, std::string_view section, std::string_view prefix)
    : prefix_(prefix) {
  struct Found {
    std::uint64_t key;
    const Entry* entry;
    long long number;  // canonicalDecimal() of its digits, -1 for none
  };
  std::vector<Found> found;
  long long most = -1;
  bool canonical = true;  // whether every keyword writes its number the one way
  for (const Section& s : document.sections) {
    if (s.name != section) continue;
    found.reserve(found.size() + s.entries.size());
    for (const Entry& entry : s.entries) {
      if (!isNamed(entry.keyword, prefix)) continue;
      const std::string_view digits(entry.keyword.data() + prefix.size(),
                                    entry.keyword.size() - prefix.size());
      const long long number = canonicalDecimal(digits);
      most = std::max(most, number);
      canonical = canonical && number >= 0;
      found.push_back({orderKey(digits), &entry, number});
    }
  }
  const bool dense = most >= 0 && static_cast<std::size_t>(most) < 4 * found.size() + 64;
  entries_.reserve(found.size());
  keys_.reserve(found.size());
  if (dense) byNumber_.assign(static_cast<std::size_t>(most) + 1, 0);
  if (dense && canonical) {
    // The numbers give the order of the keywords' texts without a sort: 0, 1, 10, 100, ..., 11,
    // ..., 2, ... The table holds the first entry of each number in the file, then its place.
    for (std::size_t at = found.size(); at-- > 0;)
      byNumber_[static_cast<std::size_t>(found[at].number)] = static_cast<std::uint32_t>(at + 1);
    const auto take = [&](std::size_t number) {
      if (byNumber_[number] == 0) return;
      const Found& f = found[byNumber_[number] - 1];
      byNumber_[number] = static_cast<std::uint32_t>(entries_.size() + 1);
      entries_.push_back(f.entry);
      keys_.push_back(f.key);
    };
    take(0);
    const auto last = static_cast<std::size_t>(most);
    std::size_t number = 1;
    for (std::size_t taken = 0; taken < last; ++taken) {
      take(number);
      if (number * 10 <= last) {
        number *= 10;
        continue;
      }
      while (number % 10 == 9 || number + 1 > last) number /= 10;
      ++number;
    }
    return;
  }
  // By keyword, and where keywords are equal in the file's order (entries lie in it), so that
  // the first of a keyword comes first.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.entry->keyword != b.entry->keyword) return a.entry->keyword < b.entry->keyword;
    return a.entry < b.entry;
  });
  for (const Found& f : found) {
    if (!entries_.empty() && entries_.back()->keyword == f.entry->keyword) continue;
    if (dense && f.number >= 0)
      byNumber_[static_cast<std::size_t>(f.number)] =
          static_cast<std::uint32_t>(entries_.size() + 1);
    entries_.push_back(f.entry);
    keys_.push_back(f.key);
  }
}

std::size_t EntryIndex::position(std::string_view keyword) const {
  if (!byNumber_.empty() && keyword.size() > prefix_.size() &&
      std::memcmp(keyword.data(), prefix_.data(), prefix_.size()) == 0) {
    const long long number = canonicalDecimal(
        std::string_view(keyword.data() + prefix_.size(), keyword.size() - prefix_.size()));
    if (number >= 0) {
      const auto at = static_cast<std::size_t>(number);
      return at < byNumber_.size() && byNumber_[at] != 0 ? byNumber_[at] - 1 : entries_.size();
    }
  }
  if (!isNamed(keyword, prefix_)) return entries_.size();
  const std::uint64_t key = orderKey(keyword.substr(prefix_.size()));
  std::size_t low = 0, high = entries_.size();  // the first not below keyword lies in [low, high]
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const bool below =
        keys_[middle] != key ? keys_[middle] < key : entries_[middle]->keyword < keyword;
    if (below)
      low = middle + 1;
    else
      high = middle;
  }
  return low < entries_.size() && entries_[low]->keyword == keyword ? low : entries_.size();
}

void Builder::reportLoop(const std::vector<Frame>& stack, std::size_t nested, int line) {
  // The search has no end test, because the caller passes only an open assembly, and those are on
  // the stack.
  std::size_t from = 0;
  while (stack[from].at != nested) ++from;
  std::string message = display::excerpt(assemblies_[nested].keyword) + " contains itself";
  constexpr std::size_t named = 3;  // of the assemblies in between
  // If 3 names 1 on a stack of 1, 2, 3, two lie in between and both are named. An assembly that
  // names itself has none, and five in between give three names and "and 2 more".
  const std::size_t between = stack.size() - from - 1;
  for (std::size_t i = 0; i < std::min(between, named); ++i)
    message += (i == 0 ? " through " : ", ") +
               display::excerpt(assemblies_[stack[from + 1 + i].at].keyword);
  if (between > named) message += " and " + std::to_string(between - named) + " more";
  problems_.add(line, message);
}

Indexes::Indexes(const Document& document)
    : params(document, "Params", "Param"),
      assemblies(document, "Assembly", "Assem"),
      connections(document, "Connection Manager", "Connection"),
      device(nullptr) {
  // Only the first [Device] section is used, whereas the three indexes join sections of the same
  // name. `device` stays null without one, and identity() then leaves every value unknown.
  for (const Section& section : document.sections)
    if (section.name == "Device") {
      device = &section;
      break;
    }
}

// An unknown value equals only another unknown one, so it doesn't act as a wildcard.
bool Identity::operator==(const Identity& other) const {
  return vendor == other.vendor && productType == other.productType &&
         productCode == other.productCode && majorRevision == other.majorRevision &&
         minorRevision == other.minorRevision;
}

// True as soon as one value was read, even if that value is 0.
bool Identity::known() const {
  return vendor || productType || productCode || majorRevision || minorRevision;
}

Layout layout(const Document& document, Problems& problems) {
  // The temporary Indexes lives until the call returns, which is as long as the Builder refers to
  // it.
  return layout(Indexes(document), problems);
}

Layout layout(const Indexes& indexes, Problems& problems) {
  return Builder(indexes, problems).build();
}

// Returns a pointer into `layout`, valid only while that is unchanged, or nullptr when no assembly
// has the key.
const Assembly* findAssembly(const Layout& layout, std::string_view key) {
  for (const Assembly& assembly : layout.assemblies)
    if (assembly.key == key) return &assembly;
  return nullptr;
}

std::size_t misalignedMembers(const Layout& layout) {
  std::size_t count = 0;
  for (const Assembly& assembly : layout.assemblies)
    count += static_cast<std::size_t>(
        std::count_if(assembly.members.begin(), assembly.members.end(), misaligned));
  return count;
}

std::string misalignedWarning(std::size_t count) {
  if (count == 0) return "";
  return (count == 1 ? std::string("1 member sits at a byte offset")
                     : std::to_string(count) + " members sit at byte offsets") +
         " a Logix or NJ structure cannot overlay; use --plc (the window: Save PLC types...) "
         "for types that read every value right";
}

std::vector<Problem> warnings(const Layout& layout) {
  std::vector<Problem> found;
  for (const Connection& c : layout.connections) {
    for (const auto& [side, at] : {std::pair{&c.toTarget, &toTargetFields},
                                   std::pair{&c.toOriginator, &toOriginatorFields}}) {
      if (side->bytes != 0 || side->format != runIdleHeader) continue;
      const int shift = at->formatShift;
      const std::string label = at->label;
      const std::uint32_t instead =
          (*c.parameters & ~(7u << shift)) | static_cast<std::uint32_t>(heartbeat) << shift;
      std::string message = display::excerpt(c.key) + ": " + label +
                            " carries 0 data bytes but declares the 32-bit run/idle header, so "
                            "a scanner's Forward Open asks for " +
                            counted(side->forwardOpenBytes, "byte");
      if (const auto expected = forwardOpen(*side, c.transport, heartbeat))
        message += " where an adapter that takes a 0-byte " + label + " as a heartbeat expects " +
                   std::to_string(*expected) + " and refuses it";
      message +=
          "; declare the heartbeat format instead (connection parameters " + hex(instead, 8) + ")";
      found.push_back({c.parametersLine, message, true});
    }
  }
  return found;
}

namespace {

// The order matters: widestFitting() takes the first that fits, so the widest comes first, and it
// falls back on the last.
constexpr CommFormat commFormats[] = {{"DINT", 4}, {"INT", 2}, {"SINT", 1}};

// The widest comm format of which each of `sizes` is a whole number; SINT where one is unknown.
CommFormat widestFitting(std::initializer_list<std::optional<long long>> sizes) {
  // Sizes of 8 and 6 bytes fail DINT because of the 6 and give INT. A size of 0 fits every format,
  // and an unknown one fits none.
  for (const CommFormat& format : commFormats) {
    const bool fits = std::all_of(sizes.begin(), sizes.end(), [&](const auto& bytes) {
      return bytes && *bytes % format.bytes == 0;
    });
    if (fits) return format;
  }
  return commFormats[2];
}

}  // namespace

// Both directions share one format, so an odd size in one of them makes the other SINT as well.
CommFormat commFormat(const Connection& connection) {
  return widestFitting({connection.toTarget.bytes, connection.toOriginator.bytes});
}

CommFormat commFormat(const Layout& layout, const Assembly& assembly) {
  // The first connection that uses the assembly in either direction decides, so its data is
  // numbered as that connection's; the assembly's own size counts only if none does.
  for (const Connection& c : layout.connections)
    if (c.toTarget.assembly == assembly.key || c.toOriginator.assembly == assembly.key)
      return commFormat(c);
  const auto& bits = assembly.bits;
  // bytesOf() rounds up, so 12 bits would pass for 2 bytes and an INT without the test for whole
  // bytes.
  return widestFitting({bits && *bits % 8 == 0 ? bytesOf(bits) : std::nullopt});
}

std::string dataElement(const std::optional<long long>& bits, const CommFormat& format,
                        const std::optional<long long>& size) {
  if (!bits) return "?";
  const long long unit = format.bytes * 8;
  std::string out = "Data[" + std::to_string(*bits / unit) + ']';
  // With DINT, bit 40 is "Data[1].8" (40 / 32 is 1, the rest 8). A member that isn't a whole
  // number of bytes gets its bit even at the start of an element, as in "Data[1].0".
  if (*bits % unit || (size && *size % 8)) out += '.' + std::to_string(*bits % unit);
  return out;
}

std::string inElements(const std::optional<long long>& bytes, const CommFormat& format) {
  // Empty and not "?" for an unknown size as well as for one that is no whole number of elements.
  if (!bytes || *bytes % format.bytes) return "";
  return std::to_string(*bytes / format.bytes) + ' ' + format.type;
}

std::string counted(const std::optional<long long>& count, std::string_view noun) {
  // An unknown count isn't equal to 1, so it reads "? bytes".
  return known(count) + ' ' + std::string(noun) + (count == 1 ? "" : "s");
}

std::optional<long long> bytesOf(const std::optional<long long>& bits) {
  // Rounds up, so 12 bits take 2 bytes.
  return bits ? std::optional((*bits + 7) / 8) : std::nullopt;
}

std::string known(const std::optional<long long>& value) {
  return value ? std::to_string(*value) : "?";
}

std::string formatText(int format) {
  switch (format) {
    case pureData:
      return "pure data";
    case zeroLength:
      return "zero length";
    case heartbeat:
      return "heartbeat";
    case runIdleHeader:
      return "32-bit run/idle header";
    default:
      return "format " + std::to_string(format);
  }
}

std::string printable(std::string_view text) {
  return display::escaped(escape(text));
}

std::string csvField(std::string_view text) {
  std::string cell;
  // A spreadsheet takes a cell starting with one of these for a formula; the apostrophe makes it
  // text. It goes in before the quoting, so that it ends up inside the quotes.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    cell = "'";
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string out = "\"";
  // Quotes inside a quoted cell are doubled, so a,"b" becomes "a,""b""".
  for (char ch : cell) out += ch == '"' ? "\"\"" : std::string(1, ch);
  return out + '"';
}

void printLayout(std::ostream& out, const Layout& layout) {
  const char* gap = "";  // an empty line between blocks
  for (const Assembly& assembly : layout.assemblies) {
    // Yields the old gap and sets the new one, so the first block has no empty line before it and
    // the later ones do.
    out << std::exchange(gap, "\n");
    out << assembly.key << " \"" << printable(assembly.name)
        << "\": " << sizeText(bytesOf(assembly.bits)) << '\n';
    if (assembly.members.empty()) continue;
    const CommFormat format = commFormat(layout, assembly);
    const bool marks = std::any_of(assembly.members.begin(), assembly.members.end(), misaligned);
    // The first heading has a blank at its end because the byte cells get a '*' or a blank when
    // there are marks, which keeps the right-aligned digits in line.
    std::vector<std::vector<std::string>> rows = {
        {marks ? "byte " : "byte", "bit", "bits", format.type, "type", "member", "name", "help"}};
    for (const Member& member : assembly.members) {
      auto row = place(member);
      // Must come before the mark is added, since a cell holding a blank would no longer be empty.
      for (std::string& cell : row)
        if (cell.empty()) cell = "?";
      if (marks) row[0] += misaligned(member) ? '*' : ' ';
      for (const std::string& text :
           {dataElement(member.offset, format, member.bits), std::string(member.type),
            printable(member.reference), printable(member.name), printable(member.help)})
        row.push_back(text);
      rows.push_back(std::move(row));
    }
    printTable(out, rows, 3);
    if (marks)
      out << "  * byte offset not a multiple of the member's size: a PLC structure listing the "
             "members would not overlay it\n";
  }
  for (const Connection& c : layout.connections) {
    out << std::exchange(gap, "\n") << c.key << " \"" << printable(c.name)
        << "\": " << transportText(c.transport) << '\n';
    printDirection(out, toTargetFields, c.toTarget);
    printDirection(out, toOriginatorFields, c.toOriginator);
    out << "  configuration: instance " << known(c.configuration.instance) << ", "
        << counted(c.configuration.bytes, "byte");
    if (isNamed(c.configuration.size, "Param")) out << " (" << c.configuration.size << ')';
    out << '\n';
  }
  // No gap is needed here: if there is a connection, the loop above has already printed a block.
  for (const Connection& c : layout.connections) {
    out << '\n';
    printGenericModule(out, c, layout.identity);
  }
  // The gap is still empty if nothing was printed, and an empty layout gets no closing line.
  if (*gap) out << "\nByte order: little-endian (CIP), the low byte first\n";
}

void printCsv(std::ostream& out, const Layout& layout) {
  out << "assembly,instance,byte,bit,bits,type,member,name,help,comm_format,data\r\n";
  for (const Assembly& assembly : layout.assemblies) {
    // The digits of the key, "100" for "Assem100". The index takes only keywords that end in
    // digits, so the search finds one.
    const std::string instance = assembly.key.substr(assembly.key.find_first_of("0123456789"));
    const CommFormat format = commFormat(layout, assembly);
    for (const Member& member : assembly.members) {
      out << assembly.key << ',' << instance;
      for (const std::string& cell : place(member)) out << ',' << cell;
      out << ',' << member.type;
      for (const std::string_view text :
           {std::string_view(member.reference), std::string_view(member.name),
            std::string_view(member.help)})
        out << ',' << csvField(printable(text));
      out << ',' << format.type << ','
          << (member.offset ? dataElement(member.offset, format, member.bits) : "") << "\r\n";
    }
  }
}

}  // namespace eds
