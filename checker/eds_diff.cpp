#include "checker/eds_diff.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

namespace eds {

namespace {

using What = Change::What;

// A member's reference and how often it came before in its assembly.
using MemberKey = std::pair<std::string, int>;

std::vector<std::pair<MemberKey, const Member*>> keyed(const Assembly& assembly) {
  std::map<std::string, int> seen;
  std::vector<std::pair<MemberKey, const Member*>> out;
  for (const Member& member : assembly.members)
    out.push_back({{member.reference, seen[member.reference]++}, &member});
  return out;
}

std::optional<long long> bytesAsBits(const std::optional<long long>& bytes) {
  return bytes ? std::optional(*bytes * 8) : std::nullopt;
}

// The positions of `list` ordered by their item's key, equal keys in the order of the list.
template <typename List, typename Key>
std::vector<std::uint32_t> orderedByKey(const List& list, Key key) {
  std::vector<std::uint32_t> order(list.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const std::string_view a = key(list[x]), b = key(list[y]);
    return a < b || (a == b && x < y);
  });
  return order;
}

// Calls `pair` with the items of two lists paired by their key, the first of a key in each
// list: the keys of `before` in their order, then those only `after` has; null for the list
// that lacks a key. Sorted positions pair them, which costs a few bytes an item where a hash
// map of the keys would cost tens.
template <typename List, typename Key, typename Pair>
void forEachPair(const List& before, const List& after, Key key, Pair pair) {
  constexpr std::uint32_t none = UINT32_MAX;
  std::vector<std::uint32_t> partner(before.size(), none);  // in after, by position in before
  // Whether an item is the first of its key in its list, and one of `after` has a partner.
  std::vector<bool> firstBefore(before.size()), firstAfter(after.size()), paired(after.size());
  {
    const auto old = orderedByKey(before, key), now = orderedByKey(after, key);
    // The position in `order` past the items of the key at `at`, the first of which it marks.
    const auto skip = [&](const List& list, const std::vector<std::uint32_t>& order, std::size_t at,
                          std::vector<bool>& first) {
      first[order[at]] = true;
      const std::string_view common = key(list[order[at]]);
      while (++at < order.size() && key(list[order[at]]) == common) continue;
      return at;
    };
    std::size_t i = 0, j = 0;
    while (i < old.size() || j < now.size()) {
      const int order = i == old.size()   ? 1
                        : j == now.size() ? -1
                                          : key(before[old[i]]).compare(key(after[now[j]]));
      if (order == 0) {
        partner[old[i]] = now[j];
        paired[now[j]] = true;
      }
      const std::size_t nextI = order <= 0 ? skip(before, old, i, firstBefore) : i;
      if (order >= 0) j = skip(after, now, j, firstAfter);
      i = nextI;
    }
  }
  for (std::size_t i = 0; i < before.size(); ++i)
    if (firstBefore[i]) pair(&before[i], partner[i] == none ? nullptr : &after[partner[i]]);
  for (std::size_t j = 0; j < after.size(); ++j)
    if (firstAfter[j] && !paired[j]) pair(nullptr, &after[j]);
}

// Adds changes to groups, keeping those of members, directions and keys while the diff's
// bound allows and counting them all.
class Recorder {
 public:
  void add(Group& group, Change change) {
    ++group.count;
    if (!change.ofGroup) ++group.tally[change.what];
    if (!change.ofGroup && kept_ == maxChanges) return;
    kept_ += !change.ofGroup;
    group.changes.push_back(std::move(change));
  }

 private:
  std::size_t kept_ = 0;
};

void compareMembers(const Assembly& before, const Assembly& after, Group& group, Recorder& record) {
  const auto old = keyed(before);
  std::map<MemberKey, std::size_t> positions;  // in old
  for (std::size_t i = 0; i < old.size(); ++i) positions.emplace(old[i].first, i);
  std::vector<bool> matched(old.size());
  for (const auto& [key, member] : keyed(after)) {
    const auto found = positions.find(key);
    if (found == positions.end()) {
      record.add(group, {key.first, member->name, What::added, false, std::nullopt, member->offset,
                         "", std::string(member->type)});
      continue;
    }
    const Member& was = *old[found->second].second;
    matched[found->second] = true;
    const bool moved = was.offset != member->offset;
    if (moved || was.type != member->type || was.bits != member->bits)
      record.add(group,
                 {key.first, member->name, moved ? What::moved : What::retyped, false, was.offset,
                  member->offset, std::string(was.type), std::string(member->type)});
    // Texts cut at maxMemberText that differ past it are told apart by their hash.
    const bool cutApart =
        was.uncut != member->uncut && was.name == member->name && was.help == member->help;
    const bool renamed =
        was.name != member->name || (cutApart && member->name.size() == maxMemberText);
    if (renamed)
      record.add(group,
                 {key.first, member->name, What::renamed, false, {}, {}, was.name, member->name});
    if (was.help != member->help || (cutApart && !renamed))
      record.add(group,
                 {key.first, member->name, What::help, false, {}, {}, was.help, member->help});
  }
  for (std::size_t i = 0; i < old.size(); ++i) {
    const Member& was = *old[i].second;
    if (!matched[i])
      record.add(group, {old[i].first.first, was.name, What::removed, false, was.offset,
                         std::nullopt, std::string(was.type), ""});
  }
}

void compareConnections(const Connection& before, const Connection& after, Group& group,
                        Recorder& record) {
  const auto ofGroup = [&](What what, std::string was, std::string is) {
    if (was != is) record.add(group, {"", group.name, what, true, {}, {}, was, is});
  };
  ofGroup(What::renamed, before.name, after.name);
  ofGroup(What::transport, transportText(before.transport), transportText(after.transport));
  ofGroup(What::commFormat, std::string("Data - ") + group.oldFormat.type,
          std::string("Data - ") + group.newFormat.type);
  const auto format = [](const Direction& side) {
    return side.format ? formatText(*side.format) : "?";
  };
  for (const auto& [label, was, is] :
       {std::tuple{toTargetFields.label, &before.toTarget, &after.toTarget},
        std::tuple{toOriginatorFields.label, &before.toOriginator, &after.toOriginator},
        std::tuple{configLabel, &before.configuration, &after.configuration}}) {
    const bool data = std::string_view(label) != configLabel;
    const auto text = [&, label = label](What what, std::string old, std::string now) {
      if (old != now) record.add(group, {label, "", what, false, {}, {}, old, now});
    };
    if (was->bytes != is->bytes)
      record.add(group, {label, "", What::dataSize, false, bytesAsBits(was->bytes),
                         bytesAsBits(is->bytes), "", ""});
    else
      text(What::sizeField, printable(was->size), printable(is->size));
    if (data && was->forwardOpenBytes != is->forwardOpenBytes)
      record.add(group,
                 {label, "", What::forwardOpenSize, false, bytesAsBits(was->forwardOpenBytes),
                  bytesAsBits(is->forwardOpenBytes), "", ""});
    if (data) text(What::format, format(*was), format(*is));
    text(What::instance, known(was->instance), known(is->instance));
    text(What::assembly, printable(was->assembly), printable(is->assembly));
    if (!data) continue;
    text(What::connectionTypes, connectionTypesText(was->types), connectionTypesText(is->types));
    text(What::rpi, rpiText(*was), rpiText(*is));
  }
}

bool sameFields(const Entry& a, const Entry& b) {
  return std::equal(
      a.fields.begin(), a.fields.end(), b.fields.begin(), b.fields.end(),
      [](const Field& x, const Field& y) { return x.quoted == y.quoted && x.text == y.text; });
}

// An entry's fields in the file's notation, joined by ", ", with printable() texts; cut after
// maxValueText bytes of the file's text.
std::string written(const Entry& entry) {
  std::string out;
  std::size_t left = maxValueText;
  for (const Field& field : entry.fields) {
    if (&field != &entry.fields.front()) out += ", ";
    const std::string text = printable(field.text.substr(0, left));
    out += field.quoted ? '"' + text + '"' : text;
    if (field.text.size() > left) return out + "...";
    left -= field.text.size();
  }
  return out;
}

const Section* section(const Document& document, const std::string& name) {
  for (const Section& s : document.sections)
    if (s.name == name) return &s;
  return nullptr;
}

// The keys of `name` whose fields differ, but those that `shown` holds, whose change a group of
// the layout says already.
Group compareSection(const Document& before, const Document& after, const std::string& name,
                     Recorder& record, const std::set<std::string, std::less<>>& shown = {}) {
  Group group;
  group.kind = Group::section;
  group.key = "[" + printable(name) + "]";  // a section's name is the file's text
  const Items<Entry> none;
  const Section* was = section(before, name);
  const Section* is = section(after, name);
  const auto& old = was ? was->entries : none;
  const auto& now = is ? is->entries : none;
  const auto keyword = [](const Entry& entry) { return entry.keyword; };
  forEachPair(old, now, keyword, [&](const Entry* a, const Entry* b) {
    if ((a && b && sameFields(*a, *b)) || shown.find(keyword(a ? *a : *b)) != shown.end()) return;
    record.add(group, {std::string(keyword(a ? *a : *b)),
                       "",
                       !a   ? What::added
                       : !b ? What::removed
                            : What::changed,
                       false,
                       {},
                       {},
                       a ? written(*a) : "",
                       b ? written(*b) : ""});
  });
  return group;
}

// "byte 18 (Data[9])", or "byte 0 bit 3 (Data[0].3)" for a member that starts inside a byte.
std::string placeText(const std::optional<long long>& bits, const CommFormat& format) {
  if (!bits) return "byte ?";
  return "byte " + std::to_string(*bits / 8) +
         (*bits % 8 ? " bit " + std::to_string(*bits % 8) : "") + " (" + dataElement(bits, format) +
         ')';
}

// Two sizes in bytes, and in elements of their comm formats where they are whole numbers of
// them: "42 -> 46 bytes (21 -> 23 INT)", "8 -> 10 bytes (2 DINT -> 5 INT)"; one size where they
// are equal: "24 bytes (12 INT)". `arrow` stands between them.
std::string sizes(const std::optional<long long>& oldBits, const std::optional<long long>& newBits,
                  const CommFormat& oldFormat, const CommFormat& newFormat,
                  const char* arrow = " -> ") {
  const auto oldBytes = bytesOf(oldBits), newBytes = bytesOf(newBits);
  const std::string oldElements = inElements(oldBytes, oldFormat),
                    newElements = inElements(newBytes, newFormat);
  const bool same = oldBytes == newBytes && std::string_view(oldFormat.type) == newFormat.type;
  std::string out = oldBytes == newBytes ? counted(newBytes, "byte")
                                         : known(oldBytes) + arrow + counted(newBytes, "byte");
  if (oldElements.empty() || newElements.empty()) return out;
  if (same) return out + " (" + newElements + ')';
  if (std::string_view(oldFormat.type) == newFormat.type)
    return out + " (" + known(*oldBytes / oldFormat.bytes) + arrow + newElements + ')';
  return out + " (" + oldElements + arrow + newElements + ')';
}

// How many changes of each kind, the first with `noun`: "3 members moved, 1 added".
std::string counts(const Group& group, const char* noun) {
  static const std::pair<What, const char*> phrases[] = {
      {What::moved, "moved"},     {What::added, "added"},     {What::removed, "removed"},
      {What::retyped, "retyped"}, {What::renamed, "renamed"}, {What::help, "with new help"},
      {What::changed, "changed"}};
  std::string out;
  for (const auto& [what, phrase] : phrases) {
    const auto found = group.tally.find(what);
    if (found == group.tally.end()) continue;
    const auto n = static_cast<long long>(found->second);
    out += out.empty() ? counted(n, noun) + ' ' + phrase : ", " + std::to_string(n) + ' ' + phrase;
  }
  return out;
}

std::string summary(const Group& group) {
  std::string out = group.key;
  if (group.kind != Group::section) out += " \"" + printable(group.name) + '"';
  out += ": ";
  if (!group.before || !group.after) {
    out += group.before ? "removed" : "added";
    return group.kind == Group::assembly
               ? out + ", " +
                     (group.before
                          ? sizes(group.oldBits, group.oldBits, group.oldFormat, group.oldFormat)
                          : sizes(group.newBits, group.newBits, group.newFormat, group.newFormat))
               : out;
  }
  std::vector<std::string> parts;
  switch (group.kind) {
    case Group::assembly:
      out += sizes(group.oldBits, group.newBits, group.oldFormat, group.newFormat);
      for (const Change& change : group.changes)
        if (change.ofGroup && change.what == What::renamed)
          parts.push_back("renamed from \"" + printable(change.oldText) + '"');
      parts.push_back(counts(group, "member"));
      break;
    case Group::connection:
      if (group.count) parts.push_back(counted(static_cast<long long>(group.count), "change"));
      break;
    case Group::section:
      parts.push_back(counts(group, "key"));
      break;
  }
  std::string listed;
  for (const std::string& part : parts)
    if (!part.empty()) listed += (listed.empty() ? "" : ", ") + part;
  if (group.kind == Group::assembly)
    return listed.empty() && group.count == 0 ? out + ", no change"
           : listed.empty()                   ? out
                                              : out + ", " + listed;
  return out + (listed.empty() ? "no change" : listed);
}

std::string changeLine(const Group& group, const Change& change) {
  const What what = change.what;
  if (change.ofGroup) {
    if (what == What::resized)
      return "  resized from " +
             sizes(change.oldBits, change.newBits, group.oldFormat, group.newFormat, " to ");
    if (what == What::renamed) return "  renamed from \"" + printable(change.oldText) + '"';
    return "  " + std::string(whatWord(what)) + ' ' + change.oldText + " -> " + change.newText;
  }
  std::string out = "  " + (change.member.empty() ? "(padding)" : printable(change.member));
  if (!change.name.empty()) out += " \"" + printable(change.name) + '"';
  out += ": ";
  if (group.kind == Group::section) {  // the values are printable() already
    if (what == What::added) return out + "added, " + change.newText;
    if (what == What::removed) return out + "removed, " + change.oldText;
    return out + change.oldText + " -> " + change.newText;
  }
  if (group.kind == Group::connection) {
    if (change.oldBits || change.newBits) {
      const bool data = change.member != configLabel && what == What::dataSize;
      return out + whatWord(what) + ' ' +
             (data ? sizes(change.oldBits, change.newBits, group.oldFormat, group.newFormat)
                   : known(bytesOf(change.oldBits)) + " -> " +
                         counted(bytesOf(change.newBits), "byte"));
    }
    return out + whatWord(what) + ' ' + change.oldText + " -> " + change.newText;
  }
  const auto typed = [](const std::string& type) { return type.empty() ? "" : ", " + type; };
  const std::string types =
      change.oldText == change.newText ? "" : change.oldText + " -> " + change.newText;
  const std::string was = placeText(change.oldBits, group.oldFormat),
                    is = placeText(change.newBits, group.newFormat);
  if (what == What::added) return out + "added at " + is + typed(change.newText);
  if (what == What::removed) return out + "removed from " + was + typed(change.oldText);
  if (what == What::moved)
    return out + "moved from " + was + " to " + is + (types.empty() ? "" : ", " + types);
  if (what == What::retyped) return out + "at " + is + ": " + (types.empty() ? "resized" : types);
  if (what == What::help)
    return out + "help \"" + printable(change.oldText) + "\" -> \"" + printable(change.newText) +
           '"';
  return out + "renamed from \"" + printable(change.oldText) + '"';
}

std::string csvPlace(const std::optional<long long>& bits) {
  return bits ? std::to_string(*bits / 8) + ',' + std::to_string(*bits % 8) : ",";
}

// Whether a group's texts are the file's own and not yet printable(): all but a key's value.
bool rawTexts(const Group& group, const Change& change) {
  return group.kind != Group::section &&
         (change.what == What::renamed || change.what == What::help);
}

}  // namespace

const char* whatWord(What what) {
  switch (what) {
    case What::added:
      return "added";
    case What::removed:
      return "removed";
    case What::moved:
      return "moved";
    case What::retyped:
      return "retyped";
    case What::renamed:
      return "renamed";
    case What::help:
      return "help";
    case What::changed:
      return "changed";
    case What::resized:
      return "resized";
    case What::transport:
      return "transport";
    case What::commFormat:
      return "comm format";
    case What::dataSize:
      return "data size";
    case What::forwardOpenSize:
      return "Forward Open size";
    case What::format:
      return "format";
    case What::instance:
      return "instance";
    case What::assembly:
      return "assembly";
    case What::sizeField:
      return "size field";
    case What::connectionTypes:
      return "connection types";
    case What::rpi:
      return "RPI";
  }
  return "";
}

bool Diff::same() const {
  return std::all_of(groups.begin(), groups.end(), [](const Group& group) { return !group.count; });
}

bool Diff::layoutChanged() const {
  return std::any_of(groups.begin(), groups.end(), [](const Group& group) {
    return group.kind != Group::section && group.count;
  });
}

std::size_t Diff::notKept() const {
  std::size_t n = 0;
  for (const Group& group : groups) n += group.count - group.changes.size();
  return n;
}

Diff compare(const Document& before, const Document& after) {
  Problems reported;  // as check() reports them
  const Layout old = layout(before, reported), now = layout(after, reported);
  Diff diff;
  diff.oldIdentity = old.identity;
  diff.newIdentity = now.identity;
  diff.oldCut = before.cut || old.cut;
  diff.newCut = after.cut || now.cut;
  Recorder record;
  std::set<std::string, std::less<>> shown;  // the entries whose change a group says
  const auto key = [](const auto& item) { return std::string_view(item.key); };
  forEachPair(old.assemblies, now.assemblies, key, [&](const Assembly* a, const Assembly* b) {
    const Assembly& either = b ? *b : *a;
    Group group{Group::assembly,
                either.key,
                either.name,
                a != nullptr,
                b != nullptr,
                a ? a->bits : std::nullopt,
                b ? b->bits : std::nullopt,
                a ? commFormat(old, *a) : commFormat(now, *b),
                b ? commFormat(now, *b) : commFormat(old, *a),
                {},
                0,
                {}};
    if (!a || !b) {
      record.add(group, {"", group.name, a ? What::removed : What::added, true, group.oldBits,
                         group.newBits, "", ""});
    } else {
      if (a->bits != b->bits)
        record.add(group, {"", group.name, What::resized, true, a->bits, b->bits, "", ""});
      if (a->name != b->name)
        record.add(group, {"", group.name, What::renamed, true, {}, {}, a->name, b->name});
      compareMembers(*a, *b, group, record);
    }
    diff.groups.push_back(std::move(group));
  });
  forEachPair(old.connections, now.connections, key, [&](const Connection* a, const Connection* b) {
    const Connection& either = b ? *b : *a;
    Group group{Group::connection,
                either.key,
                either.name,
                a != nullptr,
                b != nullptr,
                {},
                {},
                commFormat(a ? *a : *b),
                commFormat(b ? *b : *a),
                {},
                0,
                {}};
    if (!a || !b)
      record.add(group, {"", group.name, a ? What::removed : What::added, true, {}, {}, "", ""});
    else
      compareConnections(*a, *b, group, record);
    // A size or an RPI that changed is said with its connection, also where a Param gives it.
    if (group.count)
      for (const Connection* connection : {a, b}) {
        if (!connection) continue;
        for (const Direction* side :
             {&connection->toTarget, &connection->toOriginator, &connection->configuration})
          shown.insert({side->size, side->rpi});
      }
    diff.groups.push_back(std::move(group));
  });
  constexpr const char* keyed[] = {"File", "Device"};  // the sections compared key by key first
  for (const char* name : keyed) diff.groups.push_back(compareSection(before, after, name, record));
  // Every other entry counts too (a Param no assembly holds, a help text there, a section the
  // layout does not read), so that files said to be the same are the same in every entry; an
  // entry a group above names as changed is not said twice.
  for (const Group& group : diff.groups) {
    if (group.kind == Group::section) continue;
    if (group.count) shown.insert(group.key);
    for (const Change& change : group.changes) shown.insert(change.member);
  }
  std::set<std::string_view> sections(std::begin(keyed), std::end(keyed));
  for (const Document* document : {&before, &after})
    for (const Section& s : document->sections)
      if (sections.insert(s.name).second)
        if (Group group = compareSection(before, after, std::string(s.name), record, shown);
            group.count)
          diff.groups.push_back(std::move(group));
  return diff;
}

void printDiff(std::ostream& out, const Diff& diff) {
  if (diff.same()) return;
  for (const Group& group : diff.groups) out << summary(group) << '\n';
  for (const Group& group : diff.groups) {
    if (group.count == 0 || !group.before || !group.after) continue;
    out << '\n' << group.key;
    if (group.kind != Group::section) out << " \"" << printable(group.name) << '"';
    out << '\n';
    for (const Change& change : group.changes) out << changeLine(group, change) << '\n';
    if (const auto more = group.count - group.changes.size())
      out << "  " << more << " more changes not shown\n";
  }
  const Identity& identity = diff.newIdentity;
  if (diff.layoutChanged() && identity.known() && identity == diff.oldIdentity)
    out << "\nThe layout changed but the [Device] identity did not (VendCode "
        << known(identity.vendor) << ", ProdType " << known(identity.productType) << ", ProdCode "
        << known(identity.productCode) << ", MajRev " << known(identity.majorRevision)
        << ", MinRev " << known(identity.minorRevision)
        << "): an engineering tool registers both files under one identity.\n";
}

void printBrief(std::ostream& out, const Diff& diff) {
  for (const Group& group : diff.groups)
    if (group.count) out << summary(group) << '\n';
}

void printDiffCsv(std::ostream& out, const Diff& diff) {
  out << "assembly,member,name,change,old_byte,old_bit,new_byte,new_bit,old_type,new_type\r\n";
  for (const Group& group : diff.groups) {
    for (const Change& change : group.changes) {
      const bool raw = rawTexts(group, change);
      out << csvField(group.key) << ',' << csvField(printable(change.member)) << ','
          << csvField(printable(change.name)) << ',' << whatWord(change.what) << ','
          << csvPlace(change.oldBits) << ',' << csvPlace(change.newBits) << ','
          << csvField(raw ? printable(change.oldText) : change.oldText) << ','
          << csvField(raw ? printable(change.newText) : change.newText) << "\r\n";
    }
  }
}

}  // namespace eds
