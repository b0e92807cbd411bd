/*
 * Builds TypeScript declarations as text and keeps the lock-free list of registered ones. The
 * renderers only join the names, types and values they are given, and none of them reads the list.
 * Registration pushes entries that the caller owns onto a shared head, and readers follow the
 * links from there. Both enumeration renderers share one body, to which the Meta variant adds a
 * constant table.
 */
#include "base/ts_export.hpp"

namespace app_lib::base {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = s.find_first_not_of(space);
  // Text of whitespace only has no first character to keep and gives an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(space);
  return s.substr(first, last - first + 1);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string enum_body(std::string_view name, std::span<const EnumMemberText> members) {
  std::string out = "export enum " + std::string(name) + " {";
  for (const auto& m : members) out += fmt::format("\n  {} = {},", m.name, m.value);
  out += "\n}";
  return out;
}

}  // namespace

constinit Registry REGISTRY;

void Registry::push(TsDefinition& entry) noexcept {
  // The exchange lets a single caller claim the entry. A second push would rewrite next on a
  // linked entry and could turn the list into a cycle.
  if (entry.linked.exchange(true)) return;
  TsDefinition* seen = head_.load(std::memory_order_relaxed);
  do {
    // A failed exchange loads the current head into seen, so next is set again before the retry.
    // The release order publishes next together with the entry and pairs with the acquire load in
    // head().
    entry.next = seen;
  } while (!head_.compare_exchange_weak(seen, &entry, std::memory_order_release, std::memory_order_relaxed));
}

const TsDefinition* Registry::head() const noexcept { return head_.load(std::memory_order_acquire); }

std::vector<const TsDefinition*> Registry::entries() const {
  std::vector<const TsDefinition*> out;
  // After pushes of A, B and C this gives C, B, A.
  for (const TsDefinition* e = head(); e; e = e->next) out.push_back(e);
  return out;
}

std::string render_enum(std::string_view name, std::span<const EnumMemberText> members) {
  return enum_body(name, members);
}

std::string render_enum_with_meta(std::string_view name, std::span<const EnumMemberText> members,
                                  std::span<const std::vector<MetaPair>> rows) {
  std::string out = enum_body(name, members);
  out += "\n\nexport const " + std::string(name) + "Meta = {";
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::vector<std::string> pairs;
    // A member without a row still gets an entry, holding just its code.
    if (i < rows.size()) {
      for (const auto& p : rows[i]) pairs.push_back(fmt::format("{}: \"{}\"", p.key, p.value));
    }
    pairs.push_back(fmt::format("code: {}", members[i].value));
    // For enumeration Mode, member On with value 1 and the pair label, x, this writes [Mode.On]: {
    // label: "x", code: 1 }.
    out += fmt::format("\n  [{}.{}]: {{ {} }},", name, members[i].name, join(pairs, ", "));
  }
  out += "\n} as const;";
  return out;
}

// The field line keeps the type text up to its trailing semicolons and takes the default from the
// part of the default text after its first colon; a default text without a colon gives null. The
// constructor names the field by the part of the default text before its first colon.
std::string render_class(std::string_view name, std::span<const FieldTexts> fields) {
  std::vector<std::string> lines;
  std::vector<std::string> assignments;
  for (const auto& f : fields) {
    std::string_view type = f.type_text;
    while (!type.empty() && type.back() == ';') type.remove_suffix(1);
    const std::string_view def = f.default_text;
    // Splitting at the first colon keeps later ones in the value: label: "a:b" gives the name
    // label and the value "a:b".
    const auto colon = def.find(':');
    const std::string_view value = colon == std::string_view::npos ? std::string_view("null") : trim(def.substr(colon + 1));
    // The type text already starts with the field name, so "port: number;" and "port: 0" become
    // "port: number = 0;".
    lines.push_back(fmt::format("{} = {};", type, value));
    // Without a colon the count is npos, so the whole trimmed text is the name.
    const std::string field(trim(def.substr(0, colon)));
    // The test is against undefined, so an explicit null, 0 or false in init still replaces the
    // default.
    assignments.push_back(fmt::format("if (init.{0} !== undefined) this.{0} = init.{0};", field));
  }
  std::string out = "export class " + std::string(name) + " {";
  if (!lines.empty()) out += "\n  " + join(lines, "\n  ");
  out += "\n\n  constructor(init?: Partial<" + std::string(name) + ">) {";
  out += "\n    if (!init) return;";
  if (!assignments.empty()) out += "\n    " + join(assignments, "\n    ");
  out += "\n  }\n}";
  return out;
}

std::string render_interface(std::string_view name, std::span<const InterfaceField> fields) {
  std::string out = "export interface " + std::string(name) + " {";
  for (const auto& f : fields) out += fmt::format("\n  {}: {};", f.name, f.type);
  out += "\n}";
  return out;
}

std::string render_string_union(std::string_view name, std::span<const std::string_view> members) {
  std::vector<std::string> quoted;
  for (auto m : members) quoted.push_back(fmt::format("\"{}\"", m));
  // Members a and b of type T give: export type T = "a" | "b";
  return fmt::format("export type {} = {};", name, join(quoted, " | "));
}

std::string render_constant(std::string_view name, std::string_view type, std::string_view value) {
  return fmt::format("export const {}: {} = \"{}\";", name, type, value);
}

}  // namespace app_lib::base
