// The library's list files (collections, saved searches, tag colours):
// merging an import's entries without losing concurrent edits, and the small
// item-side helpers an import uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/items/zotero_item.h"
#include "core/library/handle.h"
#include "core/library/index/db.h"
#include "core/schema/record_fns.h"

namespace varo::library {

using EntryKeyRule = std::function<std::optional<std::string>(const nlohmann::json&)>;
std::optional<std::string> entry_key_member(const nlohmann::json& e);
std::optional<std::string> tag_color_key(const nlohmann::json& e);

// Returns the entries that were not in the file before.
std::vector<nlohmann::json> list_file_merge(const LibraryWriteHandle& h, const fs::path& path,
                                            const std::string& schema, const std::string& member,
                                            const std::vector<nlohmann::json>& entries,
                                            const EntryKeyRule& key, const std::vector<std::string>& carried);

inline std::string canonical_json(const nlohmann::json& v) { return schema::canonical_json_text(v); }
std::string item_fingerprint(const nlohmann::json& record);
void item_field_set(nlohmann::json& record, const std::string& dotted,
                    const std::optional<nlohmann::json>& value);
bool attachment_field_set(nlohmann::json& ext, const std::string& kept, const nlohmann::json& value);
bool kind_field_set(nlohmann::json& obj, const nlohmann::json& value);

enum class NoteVerdict { Same, Replace, Conflict, NoNewText, Other };
NoteVerdict note_body_verdict(const std::optional<std::string>& last_digest,
                              const std::optional<std::string>& last_text,
                              const std::optional<std::string>& existing,
                              const std::optional<std::string>& new_text);
std::string note_record_line(const std::string& zotero_key, const std::string& digest);
bool stored_text_matches(const std::map<std::string, std::string>& stored, const std::string& key,
                         const std::string& text);

struct BudgetRead {
  enum class Kind { Bytes, TooBig, Unreadable } kind;
  std::string bytes;
  bool placeholder = false;
};
BudgetRead budget_read(const fs::path& p, uint64_t& budget);
bool disk_space_low(const fs::path& p);

// No originals/<KEY> entry and, with an index, no row using the key.
bool item_key_free(const fs::path& root, Db* index, const std::string& key);
bool item_key_free_for_import(const std::set<std::string>& reserved, const fs::path& root, Db* index,
                              const std::string& key);

// The keys of the entry's attachment records that hold a file or snapshot
// (every link mode but linked URLs), sorted and joined by ",", followed by
// ";snapshots" when one is a web snapshot.
std::string attachment_signature(const items::ZoteroPlanEntry& entry);
bool attachment_signature_unchanged(const std::map<std::string, std::string>& stored,
                                    const std::string& zotero_key, const items::ZoteroPlanEntry& entry);
bool item_has_attachment(const items::ZoteroPlanEntry& entry);
// A note without a parent whose key is not excluded.
bool standalone_note_included(const std::set<std::string>* excluded, const std::string& zotero_key,
                              const items::ZoteroItemRow& record);

// Items an earlier import made, found by their Zotero identity.
struct ImportedItemCache {
  std::optional<std::map<std::string, fs::path>> by_identity;  // identity -> item.json
};
struct ImportFindCounters {
  uint64_t not_found = 0;
  uint64_t unreadable = 0;
};
struct ImportedItem {
  fs::path record, body;
  std::string record_text;
};
std::optional<ImportedItem> imported_item_find(ImportedItemCache& cache, const fs::path& docs,
                                               const std::string& identity, ImportFindCounters& counters);

// The import's summary counters.
struct ImportStats {
  std::map<std::string, uint64_t> unknown_types, link_modes, leftover_fields, leftover_creator_roles;
};
// What planning one item left over.
struct ItemPlanStats {
  std::vector<std::string> leftover_fields, leftover_creator_roles;
};
void import_stats_add(ImportStats& stats, const items::ZoteroPlanEntry& entry, const ItemPlanStats& plan);
void type_count_add(std::map<std::string, uint64_t>& counts, const nlohmann::json& item);

// Files and list lines an import prepared and writes in one go.
struct PreparedFile {
  fs::path path;
  std::string text;
  std::optional<std::string> expected;  // none: create a new file
};
struct ImportBatch {
  std::vector<PreparedFile> files;
  std::vector<std::string> pending_lines;
  std::vector<std::string> warnings;  // grows across batches
  std::vector<fs::path> written;      // for the import's journal
};
// Writes the prepared files (a failure becomes a warning and the batch goes
// on), then appends the pending lines to the import list file and syncs it.
void import_batch_flush(ImportBatch& batch, const LibraryWriteHandle& h, const fs::path& list_file);

}  // namespace varo::library
