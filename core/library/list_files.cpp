/*
 * Merges an import's entries into shared JSON list files and makes the small decisions around an
 * import: which keys are free, which notes and attachments changed, what is counted and what is
 * written. Most functions are checks or edits on values in memory; files change in list_file_merge
 * and import_batch_flush, which both hand library_write the text expected on disk. Signatures,
 * attachment checks and link-mode counts draw on the same attachment_records list, so they agree
 * on what belongs to an entry. The caller owns the state that carries over between calls: the
 * identity cache, the read budget, the counters and the batch.
 */
#include "core/library/list_files.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

#include "core/items/item_types.h"
#include "core/items/location.h"
#include "core/landing/folders.h"
#include "core/library/files.h"
#include "core/library/index/lookups.h"
#include "core/library/safe_write.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/disk.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo::library {

using json = nlohmann::json;

// Usable as an EntryKeyRule. An entry without a string "key" yields none, which list_file_merge
// treats as matching nothing: an old one stays, a new one is appended but not reported as added.
std::optional<std::string> entry_key_member(const json& e) {
  if (e.is_object() && e.contains("key") && e["key"].is_string()) return e["key"].get<std::string>();
  return std::nullopt;
}

std::optional<std::string> tag_color_key(const json& e) {
  if (!e.is_object() || !e.contains("library") || !e["library"].is_string() || !e.contains("name") ||
      !e["name"].is_string())
    return std::nullopt;
  // The separator keeps the pair unambiguous: library "ab" with name "c" and library "a" with name
  // "bc" would otherwise both give "abc".
  return e["library"].get<std::string>() + "\x1f" + e["name"].get<std::string>();
}

// Fresh entries replace old ones of the same key and go to the end. Old [A, B] merged with fresh
// [B, C] becomes [A, B, C] with the fresh B, and the result is [C].
std::vector<json> list_file_merge(const LibraryWriteHandle& h, const fs::path& path,
                                  const std::string& schema, const std::string& member,
                                  const std::vector<json>& entries, const EntryKeyRule& key,
                                  const std::vector<std::string>& carried) {
  // Returns before the file is read, so an empty import neither creates the list nor complains
  // about a malformed one.
  if (entries.empty()) return {};
  std::optional<std::string> old_text;
  try {
    old_text = platform::read_file(path);
  } catch (const std::system_error& e) {
    // Only a file that does not exist may count as a new list. Going on after another read error
    // would build the list without the old entries.
    if (e.code().value() != ENOENT)
      throw Error(e.code().message()).with(fmt::format("读不出 {}", path.string()));
  }
  std::vector<json> fresh = entries;
  std::set<std::string> new_keys;
  for (const auto& e : fresh)
    if (auto k = key(e)) new_keys.insert(*k);
  // Replaced by the parsed file when there is one, so top-level members other than "schema" and
  // the list survive the rewrite.
  json doc = json::object();
  std::set<std::string> added;
  std::vector<json> merged;
  if (old_text) {
    try {
      doc = json::parse(*old_text);
    } catch (const std::exception& ex) {
      throw Error(ex.what()).with(fmt::format("{} 不是合法 JSON，没有改它", path.string()));
    }
    if (!doc.is_object() || !doc.contains("schema") || doc["schema"] != schema)
      throw Error(fmt::format("{} 不是这一版（{}）的格式，没有改它", path.string(), schema));
    if (!doc.contains(member) || !doc[member].is_array())
      throw Error(fmt::format("{} 里没有 {} 列表，没有改它", path.string(), member));
    const json& old = doc[member];
    std::set<std::string> old_keys;
    for (const auto& o : old)
      if (auto k = key(o)) old_keys.insert(*k);
    // Copies the `carried` fields from the first old entry with the same key, and only where the
    // fresh entry lacks them. A fresh field that is present wins, even when its value is null.
    for (auto& e : fresh) {
      auto k = key(e);
      if (!k || !e.is_object()) continue;
      for (const auto& o : old) {
        if (key(o) != k) continue;
        for (const auto& f : carried)
          if (o.is_object() && o.contains(f) && !e.contains(f)) e[f] = o[f];
        break;
      }
    }
    for (const auto& k : new_keys)
      if (!old_keys.count(k)) added.insert(k);
    // Drops each old entry whose key comes in again, duplicates included; entries without a key
    // stay, in their old order.
    for (const auto& o : old) {
      auto k = key(o);
      if (!k || !new_keys.count(*k)) merged.push_back(o);
    }
  } else {
    added = new_keys;
  }
  for (const auto& e : fresh) merged.push_back(e);
  doc["schema"] = schema;
  doc[member] = merged;
  std::string text = doc.dump(2) + "\n";
  // `old_text` is the state this merge was computed from and goes along as the expected content;
  // none stands for a file to be created.
  library_write(h, path, path.string(), text, old_text);
  std::vector<json> out;
  for (const auto& e : fresh)
    if (auto k = key(e); k && added.count(*k)) out.push_back(e);
  return out;
}

// Works on a copy and leaves out the id, the time stamps and Zotero's version, so two records that
// differ only in these get the same digest.
std::string item_fingerprint(const json& record) {
  json copy = record;
  if (copy.is_object()) {
    for (const char* k : {"id", "added", "modified"}) copy.erase(k);
    if (copy.contains("zotero") && copy["zotero"].is_object()) {
      copy["zotero"].erase("version");
      copy["zotero"].erase("date_modified");
    }
  }
  return sha256_hex(canonical_json(copy));
}

// Accepts "csl.<field>" and "ext.<field>" and silently ignores other names. The split is at the
// first dot, so "csl.a.b" addresses the field "a.b" of csl.
void item_field_set(json& record, const std::string& dotted, const std::optional<json>& value) {
  if (!record.is_object()) return;
  size_t dot = dotted.find('.');
  if (dot == std::string::npos) return;
  std::string section = dotted.substr(0, dot), field = dotted.substr(dot + 1);
  if (section != "csl" && section != "ext") return;
  // A missing or non-object section becomes an empty object, even when the call is about to erase
  // a field.
  if (!record.contains(section) || !record[section].is_object()) record[section] = json::object();
  // No value erases the field, while a JSON null is stored as null.
  if (value)
    record[section][field] = *value;
  else
    record[section].erase(field);
}

// Leaves `kept` as the only one of the four file members and returns whether anything changed;
// repeating the same call returns false.
bool attachment_field_set(json& ext, const std::string& kept, const json& value) {
  bool changed = false;
  if (!ext.contains(kept) || ext[kept] != value) {
    ext[kept] = value;
    changed = true;
  }
  for (const char* k : {"file", "file_ref", "file_pending", "file_missing"})
    if (kept != k && ext.contains(k)) {
      ext.erase(k);
      changed = true;
    }
  // "kind" and "snapshot" stay only beside "file". Switching {file, kind} to "file_missing" leaves
  // just "file_missing".
  if (kept != "file")
    for (const char* k : {"kind", "snapshot"})
      if (ext.contains(k)) {
        ext.erase(k);
        changed = true;
      }
  return changed;
}

bool kind_field_set(json& obj, const json& value) {
  if (obj.contains("kind") && obj["kind"] == value) return false;
  obj["kind"] = value;
  return true;
}

// Three-way comparison of the last imported text (a), the text on disk (e) and the new text (n).
// With a=1, e=1, n=2 the verdict is Replace; with a=1, e=3, n=2 both sides changed and it is
// Conflict; with a=1, e=3, n=1 only the disk changed and it is Other.
NoteVerdict note_body_verdict(const std::optional<std::string>& last_digest,
                              const std::optional<std::string>& last_text,
                              const std::optional<std::string>& existing,
                              const std::optional<std::string>& new_text) {
  std::optional<std::string> a = last_digest;
  // A recorded digest takes precedence; the stored text is hashed only when there is none.
  if (!a && last_text) a = sha256_hex(*last_text);
  if (!existing) {
    if (!new_text && a) return NoteVerdict::NoNewText;
    return NoteVerdict::Other;
  }
  std::string e = sha256_hex(*existing);
  if (!new_text) return a ? NoteVerdict::NoNewText : NoteVerdict::Other;
  std::string n = sha256_hex(*new_text);
  // Comes before the test for a missing `a`, so equal texts are Same even without a record of an
  // earlier import.
  if (n == e) return NoteVerdict::Same;
  if (!a) return NoteVerdict::Other;
  if (*a == e) return NoteVerdict::Replace;
  if (*a != n) return NoteVerdict::Conflict;
  return NoteVerdict::Other;
}

// dump() without an indent escapes line breaks inside strings, so a record is one line, as the
// line-wise append in import_batch_flush needs.
std::string note_record_line(const std::string& zotero_key, const std::string& digest) {
  return json{{"body", "done"}, {"sha", digest}, {"zotero", zotero_key}}.dump();
}

// A key with no stored text counts as matching, the opposite of attachment_signature_unchanged,
// where an unknown key counts as changed.
bool stored_text_matches(const std::map<std::string, std::string>& stored, const std::string& key,
                         const std::string& text) {
  auto it = stored.find(key);
  return it == stored.end() || it->second == text;
}

// `budget` is shared by successive calls and shrinks by the bytes read: with 10 left, a 6-byte
// file leaves 4. A file that is too big or unreadable leaves it untouched.
BudgetRead budget_read(const fs::path& p, uint64_t& budget) {
  try {
    auto r = read_file_limited(p, budget);
    if (std::holds_alternative<TooLarge>(r)) return {BudgetRead::Kind::TooBig, {}, false};
    auto& bytes = std::get<std::string>(r);
    // Unsigned, so this relies on the read returning no more than `budget` bytes.
    budget -= bytes.size();
    return {BudgetRead::Kind::Bytes, std::move(bytes), false};
  } catch (const Error&) {
    return {BudgetRead::Kind::Unreadable, {}, is_cloud_placeholder(p)};
  }
}

bool disk_space_low(const fs::path& p) {
  auto free = platform::disk_free_bytes(p);
  // The limit is 64 MiB. An unknown amount of free space is not reported as low.
  return free && *free < 67108864ull;
}

bool item_key_free(const fs::path& root, Db* index, const std::string& key) {
  try {
    if (platform::stat_no_follow(root / "originals" / key)) return false;
  } catch (...) {
    // An entry that cannot be inspected is not counted as missing.
    return false;
  }
  if (!index) return true;
  return items_with_key(*index, key) == 0;
}

// Reserved keys are refused before the disk and the index are looked at.
bool item_key_free_for_import(const std::set<std::string>& reserved, const fs::path& root, Db* index,
                              const std::string& key) {
  if (reserved.count(key)) return false;
  return item_key_free(root, index, key);
}

namespace {

// The entry's attachment records: its own when it is one, then its children.
std::vector<const items::ZoteroItemRow*> attachment_records(const items::ZoteroPlanEntry& entry) {
  std::vector<const items::ZoteroItemRow*> out;
  if (entry.item && entry.item->attachment) out.push_back(entry.item);
  for (const auto* a : entry.attachments)
    if (a && a->attachment) out.push_back(a);
  return out;
}

bool holds_file(const items::ZoteroItemRow& r) { return r.link_mode != items::kLinkedUrl; }

}  // namespace

std::string attachment_signature(const items::ZoteroPlanEntry& entry) {
  std::vector<std::string> keys;
  bool snapshots = false;
  for (const auto* r : attachment_records(entry)) {
    if (!holds_file(*r)) continue;
    keys.push_back(r->key);
    snapshots = snapshots || items::zotero_is_snapshot(*r);
  }
  // Sorted so that the order of the attachments in the entry does not change the signature.
  std::sort(keys.begin(), keys.end());
  // Keys "B" and "A" with one snapshot among them give "A,B;snapshots"; an entry without files
  // gives an empty string.
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
  if (snapshots) out += ";snapshots";
  return out;
}

bool attachment_signature_unchanged(const std::map<std::string, std::string>& stored,
                                    const std::string& zotero_key, const items::ZoteroPlanEntry& entry) {
  auto it = stored.find(zotero_key);
  return it != stored.end() && it->second == attachment_signature(entry);
}

bool item_has_attachment(const items::ZoteroPlanEntry& entry) {
  for (const auto* r : attachment_records(entry))
    if (holds_file(*r)) return true;
  return false;
}

// A null `excluded` excludes nothing.
bool standalone_note_included(const std::set<std::string>* excluded, const std::string& zotero_key,
                              const items::ZoteroItemRow& record) {
  if (items::note_kind_of(record) != items::ZoteroRecordKind::Note || record.parent_item_id) return false;
  return !excluded || !excluded->count(zotero_key);
}

std::optional<ImportedItem> imported_item_find(ImportedItemCache& cache, const fs::path& docs,
                                               const std::string& identity, ImportFindCounters& counters) {
  // The first call walks all records and later calls reuse the map, so `docs` no longer matters
  // then and records made since are not found.
  if (!cache.by_identity) {
    cache.by_identity.emplace();
    items::item_json_walk(docs, [&](const fs::path& path, const json& record) {
      // emplace keeps the first path when two records carry the same identity.
      if (auto id = items::zotero_identity(record)) cache.by_identity->emplace(*id, path);
    });
  }
  auto it = cache.by_identity->find(identity);
  if (it == cache.by_identity->end()) {
    ++counters.not_found;
    return std::nullopt;
  }
  auto body = items::body_path_of_record(it->second);
  std::optional<std::string> text;
  // The cache holds only paths; the text is read on each call, so it is current, and a record that
  // has since vanished counts as unreadable.
  try {
    text = platform::read_file(it->second);
  } catch (const std::system_error&) {
  }
  if (!body || !text) {
    ++counters.unreadable;
    return std::nullopt;
  }
  return ImportedItem{it->second, *body, std::move(*text)};
}

void import_stats_add(ImportStats& stats, const items::ZoteroPlanEntry& entry, const ItemPlanStats& plan) {
  if (!entry.item) return;
  const bool regular = items::note_kind_of(*entry.item) == items::ZoteroRecordKind::Item;
  if (regular && !items::item_type_by_zotero(entry.item->type_name))
    ++stats.unknown_types[entry.item->type_name];
  // Link modes are counted for notes and attachments too, and linked URLs are included; the
  // leftovers below are for regular items only.
  for (const auto* r : attachment_records(entry))
    ++stats.link_modes[items::zotero_link_mode_name(r->link_mode)];
  if (!regular) return;
  for (const auto& f : plan.leftover_fields) ++stats.leftover_fields[f];
  for (const auto& c : plan.leftover_creator_roles) ++stats.leftover_creator_roles[c];
}

// An item without a string "type" is counted as "document".
void type_count_add(std::map<std::string, uint64_t>& counts, const json& item) {
  std::string type = "document";
  if (item.is_object())
    if (auto t = item.find("type"); t != item.end() && t->is_string()) type = t->get<std::string>();
  ++counts[type];
}

void import_batch_flush(ImportBatch& batch, const LibraryWriteHandle& h, const fs::path& list_file) {
  for (const auto& f : batch.files) {
    try {
      library_write(h, f.path, f.path.string(), f.text, f.expected);
      batch.written.push_back(f.path);
    } catch (const Error& e) {
      batch.warnings.push_back(fmt::format("{}：{}", f.path.string(), e.alternate()));
    }
  }
  // Failed files are dropped as well, so a later flush does not try them again.
  batch.files.clear();
  if (!batch.pending_lines.empty()) {
    std::string text;
    for (const auto& l : batch.pending_lines) text += l + "\n";
    // One write, then flushed to the device: a crash never leaves half a line
    // that a later append would run into.
    try {
      platform::append_synced(list_file, text);
    } catch (const std::system_error& e) {
      throw Error(e.code().message()).with(fmt::format("写不进导入清单 {}", list_file.string()));
    }
  }
  // Reached only when the append succeeded or there was nothing to append; after a throw the lines
  // are still pending.
  batch.pending_lines.clear();
}

}  // namespace varo::library
