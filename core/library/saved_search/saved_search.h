// Saved searches: the file `.varo/saved-searches.json`, checking and
// compiling condition trees (native and taken over from Zotero), and
// resolving references between saved searches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/library/search/syntax.h"

namespace varo::library {

inline constexpr const char* kSavedSearchSchema = "varo.saved-searches/1";

std::vector<nlohmann::json> saved_searches_load(const std::filesystem::path& root);
const nlohmann::json* saved_search_find(const std::vector<nlohmann::json>& entries, const std::string& key);
const nlohmann::json* saved_search_find_live(const std::vector<nlohmann::json>& entries,
                                             const std::string& key);
const nlohmann::json& saved_search_locate(const std::vector<nlohmann::json>& entries, const std::string& key);

struct SavedSearchSummary {
  std::string key, name;
  std::optional<std::string> created, modified, trashed;
  std::string origin;  // "zotero" or "varo"
};
std::vector<SavedSearchSummary> saved_search_summaries(const std::vector<nlohmann::json>& entries);

using Notes = std::vector<std::string>;
// Answers a `saved` condition's key with a compiled group; may throw.
using SavedResolver = std::function<SearchTerm(const std::string& key, Notes& notes)>;

// `now` is the clock's Unix time; days are taken in the local time zone.
SearchTerm where_parse(const nlohmann::json& where, int64_t now, const SavedResolver& resolver, Notes& notes);
std::pair<SearchTerm, Notes> saved_search_resolve(const std::vector<nlohmann::json>& entries,
                                                  const std::string& key, int64_t now);
SearchTerm saved_search_resolve_strict(const std::vector<nlohmann::json>& entries, const std::string& key,
                                       int64_t now);

// The entry's condition tree as it is evaluated: its own `where`, or the
// Zotero conditions translated (what had no equivalent goes to `notes`).
// Throws "没有条件" for an entry with neither.
nlohmann::json saved_search_where_tree(const nlohmann::json& entry, Notes& notes);

std::set<std::string> condition_refs_collect(const nlohmann::json& where);
// Before the saved search `edited` (none: a new one) is stored referring to
// `referred`: refuses "不能引用自己", and "{} 引用了这一条，再引用它会绕成环"
// when `referred` leads back to `edited` through other references.
void saved_search_refs_check(const std::vector<nlohmann::json>& entries,
                             const std::optional<std::string>& edited, const std::string& referred);
std::string saved_name_check(const std::string& name);
nlohmann::json condition_json(const std::string& field, const std::string& op, const nlohmann::json& value);
nlohmann::json single_condition_list(const std::string& field, const std::string& op,
                                     const std::string& text);
std::vector<nlohmann::json> year_conditions_build(std::optional<int32_t> lo, std::optional<int32_t> hi,
                                                  bool negated);
std::string stamp_now(int64_t now);
// The Unix time of the first moment of a date in the local time zone.
int64_t day_start_timestamp(int y, int m, int d);

}  // namespace varo::library
