/*
 * Shows the record of one item and lists the item types. `item_show` locates the item, loads its
 * record and either prints a short text or hands it to `item_show_record` for the JSON form. That
 * function works on a fresh JSON copy of the record, so its adjustments for display aren't written
 * back. Both forms share the type lookup and the reading of Zotero notes.
 */
#include "cli/library/item_commands.h"

#include <fmt/format.h>

#include <iostream>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/error/error.h"
#include "core/items/item_load.h"
#include "core/items/item_record.h"
#include "core/items/item_types.h"
#include "core/items/location.h"
#include "core/items/text_util.h"
#include "core/items/zotero_entries.h"
#include "core/library/text.h"
#include "core/schema/item_meta.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Looks only at the first character, decoded from UTF-8, and tests it against the ranges for
// Chinese characters, kana and Hangul. "王" is U+738B and lies in 4E00 to 9FFF, so it matches; "S"
// doesn't. Empty text is answered before decoding, as there is no character to read.
bool cjk_start(std::string_view s) {
  size_t i = 0;
  if (s.empty()) return false;
  const char32_t c = items::utf8_next(s, i);
  return (c >= 0x3005 && c <= 0x3007) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

// A key that is absent and one holding something other than a string give the same answer, so a
// numeric `id` counts as missing.
std::optional<std::string> text_of(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The JSON library throws when it writes text that isn't valid UTF-8. A path with such bytes is
// therefore given up here and becomes null in the record.
std::optional<std::string> unicode_path(const fs::path& p) {
  const std::string s = p.string();
  if (!library::is_valid_utf8(s)) return std::nullopt;
  return s;
}

// The notes a Zotero import recorded in the record: key, first line, the
// note's Markdown and the attachment it belongs to.
json zotero_notes(const json& record) {
  json out = json::array();
  for (const auto& entry : items::item_zotero_entries_read(record)) {
    const auto* n = std::get_if<items::ZoteroNoteEntry>(&entry);
    if (!n) continue;
    // Falls back to the note's HTML when there is no Markdown, and that HTML is then output under
    // `md` as it is. An entry with neither is left out.
    const auto& md = n->md ? n->md : n->html;
    if (!md) continue;
    std::string title;
    // Takes the first line that isn't blank after trimming: "\n\n Hello \nmore" gives "Hello". If
    // only blank lines exist the title stays empty. A final newline puts `at` at the end of the
    // text, where the last line is empty and the loop stops.
    for (size_t at = 0; at <= md->size();) {
      size_t nl = md->find('\n', at);
      std::string line = library::trim(md->substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (!line.empty()) {
        title = line;
        break;
      }
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    out.push_back({{"attachment", n->attachment ? json(*n->attachment) : json(nullptr)},
                   {"attachment_title", n->attachment_title ? json(*n->attachment_title) : json(nullptr)},
                   {"key", n->key},
                   {"md", *md},
                   {"title", title}});
  }
  return out;
}

int item_show(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const items::ItemLocation loc = items::item_store_locate(expand_tilde(a.get("path").value_or("")));
  // The record comes from item.json if there is one and is otherwise derived from the document;
  // `from_item_json` tells the two apart.
  const items::LoadedItem loaded = items::item_json_read(loc);
  if (cli.json_anywhere || a.flag("json")) {
    out << item_show_record(loc, loaded).dump() << "\n";
    return 0;
  }
  const json record = items::item_record_to_json(loaded.record);
  const auto type = items::json_type_field(record);
  // No row is found when the type is missing or isn't in the table. The text form prints one fixed
  // label for both cases, while the JSON form keeps an unknown type's own name.
  const auto row = type ? items::item_type_by_zotero(*type) : std::nullopt;
  const bool known = row.has_value();
  const std::string label = known ? std::string(row->label) : std::string();
  const json notes = zotero_notes(record);
  out << items::csl_text(record, "title").value_or("（无标题）") << "\n";
  out << "类型  " << (known ? label : std::string("（未知类型）")) << "\n";
  out << "键    " << text_of(record, "id").value_or("?") << "\n";
  if (!loaded.from_item_json) out << "（还没有 item.json：这是按文档推出来的，第一次修改时写下）\n";
  if (!notes.empty()) {
    out << fmt::format("Zotero 笔记 {} 条：\n", notes.size());
    for (const auto& n : notes) {
      if (n["attachment"].is_string())
        out << fmt::format("  · {}（附件 {} 上的）\n", n["title"].get<std::string>(),
                           n["attachment"].get<std::string>());
      else
        out << "  · " << n["title"].get<std::string>() << "\n";
    }
  }
  // Problems met while loading don't stop the command; they go to stderr here and into `warnings`
  // in the JSON form.
  for (const auto& w : loaded.problems) err << "⚠️  " << w << "\n";
  return 0;
}

int item_types(Cli& cli, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  if (cli.json_anywhere || cli.command->args.flag("json")) {
    json types = json::array();
    for (const auto& r : items::item_type_table())
      types.push_back({{"label", std::string(r.label)}, {"type", std::string(r.zotero)}});
    out << json{{"types", types}}.dump() << "\n";
    return 0;
  }
  for (const auto& r : items::item_type_table()) out << r.zotero << "  " << r.label << "\n";
  return 0;
}

}  // namespace

json item_show_record(const items::ItemLocation& loc, const items::LoadedItem& loaded) {
  json record = items::item_record_to_json(loaded.record);
  const auto type = items::json_type_field(record);
  const auto row = type ? items::item_type_by_zotero(*type) : std::nullopt;
  if (record.contains("csl") && record["csl"].is_object()) {
    // The CSL type is replaced by the one the table pairs with the recorded item type, and the CSL
    // id by the record's own id. With an unknown type the CSL type stays as recorded.
    if (row) record["csl"]["type"] = std::string(row->csl);
    if (auto key = text_of(record, "id")) record["csl"]["id"] = *key;
  }
  json show;
  show["item"] = record;
  show["persisted"] = loaded.from_item_json;
  // Null when the record was only derived, since no item.json stands behind it yet.
  const auto record_path = loaded.from_item_json ? unicode_path(loc.record) : std::nullopt;
  show["path"] = record_path ? json(*record_path) : json(nullptr);
  const auto md = loc.body ? unicode_path(*loc.body) : std::nullopt;
  show["md"] = md ? json(*md) : json(nullptr);
  show["warnings"] = loaded.problems;
  // Three outcomes: the table's label for a known type, the raw name for an unknown one, and null
  // when the record has no type.
  show["type_label"] = type ? json(row ? std::string(row->label) : *type) : json(nullptr);
  show["authors"] = item_author_names(record);
  const auto year = schema::item_year(record);
  show["year"] = year ? json(*year) : json(nullptr);
  show["zotero_notes"] = zotero_notes(record);
  return show;
}

// Returns an empty list if the CSL data or its author array is missing or has the wrong form.
// Order and duplicates are kept as recorded.
std::vector<std::string> item_author_names(const json& record) {
  std::vector<std::string> names;
  auto csl = record.find("csl");
  if (csl == record.end() || !csl->is_object()) return names;
  auto authors = csl->find("author");
  if (authors == csl->end() || !authors->is_array()) return names;
  for (const auto& a : *authors) {
    if (!a.is_object()) continue;
    // A literal name is used whole, and any family or given name beside it is ignored.
    if (auto literal = text_of(a, "literal")) {
      names.push_back(*literal);
      continue;
    }
    const auto family = text_of(a, "family");
    const auto given = text_of(a, "given");
    // The order depends on the script of the family name: "王" with "小明" gives "王小明", while "Lee"
    // with "Ann" gives "Ann Lee". With one part present that part stands alone, and an entry with
    // neither adds nothing.
    if (family && given)
      names.push_back(cjk_start(*family) ? *family + *given : *given + " " + *family);
    else if (family || given)
      names.push_back(family ? *family : *given);
  }
  return names;
}

void item_commands_install() {
  set_subcommand_handler(CommandKind::Item, "show", item_show);
  set_subcommand_handler(CommandKind::Item, "types", item_types);
}

}  // namespace varo::cli
