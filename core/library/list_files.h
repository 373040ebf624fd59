// The library's list files (collections, saved searches, tag colours):
// merging an import's entries without losing concurrent edits, and the small
// item-side helpers an import uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/library/handle.h"
#include "core/library/index/db.h"

namespace varo::library {

using EntryKeyRule = std::function<std::optional<std::string>(const nlohmann::json&)>;
std::optional<std::string> entry_key_member(const nlohmann::json& e);
std::optional<std::string> tag_color_key(const nlohmann::json& e);

// Returns the entries that were not in the file before.
std::vector<nlohmann::json> list_file_merge(const LibraryWriteHandle& h, const fs::path& path,
                                            const std::string& schema, const std::string& member,
                                            const std::vector<nlohmann::json>& entries,
                                            const EntryKeyRule& key, const std::vector<std::string>& carried);

std::string canonical_json(const nlohmann::json& v);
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

}  // namespace varo::library
