/*
 * Keeps the list of exported TypeScript declarations and renders their text. Definitions link
 * themselves into a lock-free list through their own next pointers, and lookups walk it from the
 * newest entry to the oldest. The renderers do not touch that list: they build strings from the
 * names, types and values passed in, with both class forms sharing class_body and the Meta form
 * extending render_enum.
 */
#include "ts_export/ts_export.hpp"

#include <fmt/format.h>

namespace vantorel::ts_export {
namespace {

// Constant-initialized, so it is already null before any dynamic initializer runs and
// registrations from different source files can come in any order.
std::atomic<const TsDefinition*> g_head{nullptr};

// The result points into s, so it must not outlive that text. Input of nothing but whitespace
// gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::string class_body(std::string_view name, std::span<const Field> fields, bool defaults) {
  std::vector<std::string> field_lines;
  std::vector<std::string> init_lines;
  for (const auto& f : fields) {
    // A field is rendered from its type text and its default text, as the shared renderer of
    // the front-end declarations does.
    std::string type_text = fmt::format("{}: {};", f.name, f.type);
    const std::string default_text =
        f.default_value.empty() ? f.name : fmt::format("{}: {}", f.name, f.default_value);
    std::string_view decl = type_text;
    while (!decl.empty() && decl.back() == ';') decl.remove_suffix(1);
    std::string line(decl);
    if (defaults) {
      // Splitting at the first colon leaves later colons inside the default. A field id of type
      // number with default 0 has the default text "id: 0" and becomes "id: number = 0;". An empty
      // default leaves no colon, which yields null.
      const auto colon = default_text.find(':');
      line += " = ";
      line += colon == std::string::npos ? std::string("null")
                                         : std::string(trim(std::string_view(default_text).substr(colon + 1)));
    }
    line += ';';
    field_lines.push_back(std::move(line));
    const auto colon = default_text.find(':');
    const std::string field(trim(std::string_view(default_text).substr(0, colon)));
    // Testing against undefined lets an explicit null in init through, while an omitted key leaves
    // the field as declared.
    init_lines.push_back(fmt::format("if (init.{0} !== undefined) this.{0} = init.{0};", field));
  }
  std::string out = fmt::format("export class {} {{", name);
  for (const auto& l : field_lines) out += "\n  " + l;
  out += fmt::format("\n\n  constructor(init?: Partial<{}>) {{\n    if (!init) return;", name);
  for (const auto& l : init_lines) out += "\n    " + l;
  out += "\n  }\n}";
  return out;
}

}  // namespace

void register_definition(TsDefinition& def) {
  const TsDefinition* head = g_head.load();
  do {
    // A failed exchange loads the current head into head, so next has to be set again on each
    // pass. The entry is fully linked before others can see it. Register each definition once:
    // pushing one that is already listed overwrites its next and can close the list into a loop.
    def.next = head;
  } while (!g_head.compare_exchange_weak(head, &def));
}

std::vector<const TsDefinition*> registered_definitions() {
  std::vector<const TsDefinition*> out;
  for (auto* d = g_head.load(); d; d = d->next) out.push_back(d);
  return out;
}

const TsDefinition* find_definition(std::string_view name) {
  // If two entries share a name, the one registered last is found.
  for (auto* d = g_head.load(); d; d = d->next)
    if (name == d->name) return d;
  return nullptr;
}

std::string optional_of(std::string_view inner) { return fmt::format("{} | null", inner); }
std::string array_of(std::string_view inner) { return fmt::format("Array<{}>", inner); }

std::string render_class(std::string_view name, std::span<const Field> fields) {
  return class_body(name, fields, true);
}

std::string render_plain_class(std::string_view name, std::span<const Field> fields) {
  return class_body(name, fields, false);
}

std::string render_enum(std::string_view name, std::span<const EnumMember> members) {
  std::string out = fmt::format("export enum {} {{", name);
  for (const auto& m : members) out += fmt::format("\n  {} = {},", m.name, m.value);
  out += "\n}";
  return out;
}

std::string render_enum_with_meta(std::string_view name, std::span<const EnumMember> members) {
  std::string out = render_enum(name, members);
  out += fmt::format("\n\nexport const {}Meta = {{", name);
  for (const auto& m : members) {
    std::string pairs;
    // Each pair brings its own trailing comma, so code can follow directly: label "serial" with
    // value 0 gives { label: "serial", code: 0 }.
    for (const auto& [k, v] : m.text_attrs) pairs += fmt::format("{}: \"{}\", ", k, v);
    out += fmt::format("\n  [{}.{}]: {{ {}code: {} }},", name, m.name, pairs, m.value);
  }
  out += "\n} as const;";
  return out;
}

std::string render_string_constant(std::string_view name, std::string_view value) {
  return fmt::format("export const {}: string = \"{}\";", name, value);
}

}  // namespace vantorel::ts_export
