#include "checker/eds_diff.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "checker/eds_layout.h"

namespace eds {

namespace {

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

// The items of two lists paired by their key, the first of a key in each list: the keys of
// `before` in their order, then those only `after` has; null for the list that lacks a key.
template <typename List, typename Key>
auto pairedByKey(const List& before, const List& after, Key key) {
  using Item = std::decay_t<decltype(*before.begin())>;
  std::vector<std::pair<const Item*, const Item*>> out;
  std::unordered_map<std::string_view, std::size_t> at;  // in out
  at.reserve(before.size() + after.size());
  for (const Item& item : before)
    if (at.emplace(key(item), out.size()).second) out.push_back({&item, nullptr});
  for (const Item& item : after) {
    const auto [found, added] = at.emplace(key(item), out.size());
    if (added)
      out.push_back({nullptr, &item});
    else if (!out[found->second].second)
      out[found->second].second = &item;
  }
  return out;
}

void compareMembers(const Assembly& before, const Assembly& after, Group& group) {
  const auto old = keyed(before);
  std::map<MemberKey, std::size_t> positions;  // in old
  for (std::size_t i = 0; i < old.size(); ++i) positions.emplace(old[i].first, i);
  std::vector<bool> matched(old.size());
  for (const auto& [key, member] : keyed(after)) {
    const auto found = positions.find(key);
    if (found == positions.end()) {
      group.changes.push_back({key.first, member->name, "added", std::nullopt, member->offset, "",
                               std::string(member->type)});
      continue;
    }
    const Member& was = *old[found->second].second;
    matched[found->second] = true;
    const bool moved = was.offset != member->offset;
    if (moved || was.type != member->type || was.bits != member->bits)
      group.changes.push_back({key.first, member->name, moved ? "moved" : "retyped", was.offset,
                               member->offset, std::string(was.type), std::string(member->type)});
    if (was.name != member->name)
      group.changes.push_back(
          {key.first, member->name, "renamed", std::nullopt, std::nullopt, was.name, member->name});
  }
  for (std::size_t i = 0; i < old.size(); ++i) {
    const Member& was = *old[i].second;
    if (!matched[i])
      group.changes.push_back({old[i].first.first, was.name, "removed", was.offset, std::nullopt,
                               std::string(was.type), ""});
  }
}

void compareDirections(const Connection& before, const Connection& after, Group& group) {
  const auto format = [](const Direction& side) {
    return side.format ? formatText(*side.format) : "?";
  };
  for (const auto& [label, was, is] :
       {std::tuple{toTargetFields.label, &before.toTarget, &after.toTarget},
        std::tuple{toOriginatorFields.label, &before.toOriginator, &after.toOriginator},
        std::tuple{configLabel, &before.configuration, &after.configuration}}) {
    const bool data = std::string_view(label) != configLabel;
    if (was->bytes != is->bytes)
      group.changes.push_back(
          {label, "", "data size", bytesAsBits(was->bytes), bytesAsBits(is->bytes), "", ""});
    if (data && was->forwardOpenBytes != is->forwardOpenBytes)
      group.changes.push_back({label, "", "Forward Open size", bytesAsBits(was->forwardOpenBytes),
                               bytesAsBits(is->forwardOpenBytes), "", ""});
    if (data && was->format != is->format)
      group.changes.push_back({label, "", "format", {}, {}, format(*was), format(*is)});
    if (was->instance != is->instance)
      group.changes.push_back(
          {label, "", "instance", {}, {}, known(was->instance), known(is->instance)});
  }
}

// An entry's fields in the file's notation, joined by ", ", with printable() texts.
std::string written(const Entry& entry) {
  std::string out;
  for (const Field& field : entry.fields) {
    if (&field != &entry.fields.front()) out += ", ";
    out += field.quoted ? '"' + printable(field.text) + '"' : printable(field.text);
  }
  return out;
}

const Section* section(const Document& document, const std::string& name) {
  for (const Section& s : document.sections)
    if (s.name == name) return &s;
  return nullptr;
}

Group compareSection(const Document& before, const Document& after, const std::string& name) {
  Group group{Group::section, "[" + name + "]", "", true, true, {}, {}, {}};
  const Items<Entry> none;
  const Section* was = section(before, name);
  const Section* is = section(after, name);
  const auto& old = was ? was->entries : none;
  const auto& now = is ? is->entries : none;
  const auto keyword = [](const Entry& entry) { return entry.keyword; };
  for (const auto& [a, b] : pairedByKey(old, now, keyword)) {
    const std::string oldValue = a ? written(*a) : "", newValue = b ? written(*b) : "";
    if (a && b && oldValue == newValue) continue;
    group.changes.push_back({std::string(keyword(a ? *a : *b)),
                             "",
                             !a   ? "added"
                             : !b ? "removed"
                                  : "changed",
                             {},
                             {},
                             oldValue,
                             newValue});
  }
  return group;
}

// "byte 18", or "byte 0 bit 3" for a member that starts inside a byte.
std::string placeText(const std::optional<long long>& bits) {
  if (!bits) return "byte ?";
  return "byte " + std::to_string(*bits / 8) +
         (*bits % 8 ? " bit " + std::to_string(*bits % 8) : "");
}

std::string bytesText(const std::optional<long long>& bits) {
  return known(bytesOf(bits));
}

// How many changes of each kind, the first with `noun`: "3 members moved, 1 added".
std::string counts(const Group& group, const char* noun, const char* plural) {
  std::string out;
  for (const char* what : {"moved", "added", "removed", "retyped", "renamed", "changed"}) {
    const auto n = std::count_if(group.changes.begin(), group.changes.end(),
                                 [&](const Change& change) { return change.what == what; });
    if (n == 0) continue;
    out += out.empty() ? std::to_string(n) + ' ' + (n == 1 ? noun : plural) + ' ' + what
                       : ", " + std::to_string(n) + ' ' + what;
  }
  return out.empty() ? "no change" : out;
}

std::string summary(const Group& group) {
  std::string out = group.key;
  if (group.kind != Group::section) out += " \"" + printable(group.name) + '"';
  out += ": ";
  if (!group.before || !group.after) {
    out += group.before ? "removed" : "added";
    return group.kind == Group::assembly
               ? out + ", " + bytesText(group.before ? group.oldBits : group.newBits) + " bytes"
               : out;
  }
  switch (group.kind) {
    case Group::assembly: {
      out += bytesText(group.oldBits);
      if (group.oldBits != group.newBits) out += " -> " + bytesText(group.newBits);
      out += " bytes";
      const std::string members = counts(group, "member", "members");
      const bool resizedOnly = members == "no change" && group.oldBits != group.newBits;
      return resizedOnly ? out : out + ", " + members;
    }
    case Group::connection: {
      const auto n = group.changes.size();
      return out + (n == 0 ? "no change" : std::to_string(n) + (n == 1 ? " change" : " changes"));
    }
    case Group::section:
      return out + counts(group, "key", "keys");
  }
  return out;
}

std::string changeLine(Group::Kind kind, const Change& change) {
  std::string out = "  " + (change.member.empty() ? "(padding)" : printable(change.member));
  if (!change.name.empty()) out += " \"" + printable(change.name) + '"';
  out += ": ";
  const std::string& what = change.what;
  if (kind == Group::section) {  // the values are printable() already
    if (what == "added") return out + "added, " + change.newText;
    if (what == "removed") return out + "removed, " + change.oldText;
    return out + change.oldText + " -> " + change.newText;
  }
  if (kind == Group::connection) {
    if (change.oldBits || change.newBits)
      return out + what + ' ' + bytesText(change.oldBits) + " -> " + bytesText(change.newBits) +
             " bytes";
    return out + what + ' ' + change.oldText + " -> " + change.newText;
  }
  const auto typed = [](const std::string& type) { return type.empty() ? "" : ", " + type; };
  const std::string types =
      change.oldText == change.newText ? "" : change.oldText + " -> " + change.newText;
  if (what == "added") return out + "added at " + placeText(change.newBits) + typed(change.newText);
  if (what == "removed")
    return out + "removed from " + placeText(change.oldBits) + typed(change.oldText);
  if (what == "moved")
    return out + "moved from " + placeText(change.oldBits) + " to " + placeText(change.newBits) +
           (types.empty() ? "" : ", " + types);
  if (what == "retyped")
    return out + "at " + placeText(change.newBits) + ": " + (types.empty() ? "resized" : types);
  return out + "renamed from \"" + printable(change.oldText) + '"';
}

std::string csvPlace(const std::optional<long long>& bits) {
  return bits ? std::to_string(*bits / 8) + ',' + std::to_string(*bits % 8) : ",";
}

}  // namespace

bool Diff::same() const {
  return std::all_of(groups.begin(), groups.end(),
                     [](const Group& group) { return group.changes.empty(); });
}

Diff compare(const Document& before, const Document& after) {
  Problems reported;  // as check() reports them
  const Layout old = layout(before, reported), now = layout(after, reported);
  Diff diff;
  const auto key = [](const auto& item) { return std::string_view(item.key); };
  for (const auto& [a, b] : pairedByKey(old.assemblies, now.assemblies, key)) {
    const Assembly& either = b ? *b : *a;
    Group group{Group::assembly,
                either.key,
                either.name,
                a != nullptr,
                b != nullptr,
                a ? a->bits : std::nullopt,
                b ? b->bits : std::nullopt,
                {}};
    if (!a || !b) {
      group.changes.push_back(
          {"", group.name, a ? "removed" : "added", group.oldBits, group.newBits, "", ""});
    } else {
      if (a->bits != b->bits)
        group.changes.push_back({"", group.name, "resized", a->bits, b->bits, "", ""});
      compareMembers(*a, *b, group);
    }
    diff.groups.push_back(std::move(group));
  }
  for (const auto& [a, b] : pairedByKey(old.connections, now.connections, key)) {
    const Connection& either = b ? *b : *a;
    Group group{Group::connection, either.key, either.name, a != nullptr, b != nullptr, {}, {}, {}};
    if (!a || !b)
      group.changes.push_back({"", group.name, a ? "removed" : "added", {}, {}, "", ""});
    else
      compareDirections(*a, *b, group);
    diff.groups.push_back(std::move(group));
  }
  for (const char* name : {"File", "Device"})
    diff.groups.push_back(compareSection(before, after, name));
  return diff;
}

void printDiff(std::ostream& out, const Diff& diff) {
  for (const Group& group : diff.groups) out << summary(group) << '\n';
  for (const Group& group : diff.groups) {
    if (group.changes.empty() || !group.before || !group.after) continue;
    out << '\n' << group.key;
    if (group.kind != Group::section) out << " \"" << printable(group.name) << '"';
    out << '\n';
    for (const Change& change : group.changes)
      if (change.what != "resized") out << changeLine(group.kind, change) << '\n';
  }
}

void printDiffCsv(std::ostream& out, const Diff& diff) {
  out << "assembly,member,name,change,old_byte,old_bit,new_byte,new_bit,old_type,new_type\r\n";
  for (const Group& group : diff.groups) {
    for (const Change& change : group.changes) {
      out << group.key << ',' << csvField(change.member) << ',' << csvField(change.name) << ','
          << change.what << ',' << csvPlace(change.oldBits) << ',' << csvPlace(change.newBits)
          << ',' << csvField(change.oldText) << ',' << csvField(change.newText) << "\r\n";
    }
  }
}

}  // namespace eds
