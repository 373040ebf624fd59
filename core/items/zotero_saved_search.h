// Zotero's saved searches as a library keeps them: each search becomes an
// entry of the library's saved-search list, under a library-local key, with
// its conditions as Zotero wrote them and references to imported
// collections and searches pointed at their local keys.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/items/zotero_item.h"

namespace varo::items {

struct ZoteroSavedSearch {
  int64_t search_id = 0;
  int64_t library_id = 0;
  std::string key, name;
  // Every column of each condition row, in condition order.
  std::vector<nlohmann::json> conditions;
  bool deleted = false;  // in Zotero's trash
};

// The key itself in the user library, "g<group id>-<key>" in a group.
std::string zotero_local_key(const ZoteroLibrary& library, const std::string& key);

// (library id, Zotero key) pairs of what the import brings along.
using ZoteroKeySet = std::set<std::pair<int64_t, std::string>>;

struct SavedSearchEntries {
  std::vector<nlohmann::json> entries;            // {key, name, conditions, source}
  std::vector<const ZoteroSavedSearch*> trashed;  // searches in Zotero's trash
};

// Searches of libraries outside `imported` are left out; the others keep
// the order of `searches`.
SavedSearchEntries saved_search_entries(const std::vector<ZoteroSavedSearch>& searches,
                                        const ZoteroLibraries& libraries, const std::set<int64_t>& imported,
                                        const ZoteroKeySet& collections, const ZoteroKeySet& saved_searches);

}  // namespace varo::items
