// What a Zotero read becomes in a library: the entries (with the children
// that travel inside them), what is left out and why, the collection,
// saved-search and tag-colour records, and the item record of each entry.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/import/zotero/read.h"
#include "core/records/json_box.h"

namespace varo::zotero {

struct PlanEntry {
  const ZoteroItemRow* item = nullptr;
  std::vector<const ZoteroItemRow*> attachments, notes;
  std::map<int64_t, std::vector<const ZoteroItemRow*>> annotations;  // by attachment item id
  items::ZoteroPlanEntry as_entry() const { return {item, attachments, notes}; }
};

struct ImportPlan {
  std::vector<PlanEntry> entries;
  std::vector<const ZoteroItemRow*> trashed, foreign;
  uint64_t orphans = 0;
};

ImportPlan plan_build(const ZoteroDb& db);

struct CollectionNodes {
  std::vector<nlohmann::json> nodes;
  std::vector<const ZoteroCollection*> trashed;
  std::map<int64_t, std::string> keys;  // collection id -> node key
};
CollectionNodes collection_nodes(const ZoteroDb& db);

struct SavedSearchEntries {
  std::vector<nlohmann::json> entries;
  std::vector<const ZoteroSavedSearch*> trashed;
};
SavedSearchEntries saved_search_entries(const ZoteroDb& db);

struct TagColorEntries {
  std::vector<nlohmann::json> entries;
  uint64_t libraries = 0;
};
TagColorEntries tag_color_entries(const ZoteroDb& db);

// {"kind","library","key","reason"} objects.
std::vector<nlohmann::json> not_imported_records(const ZoteroDb& db, const ImportPlan& plan,
                                                 const CollectionNodes& nodes,
                                                 const SavedSearchEntries& searches);

std::map<std::string, uint64_t> part_counts(const ImportPlan& plan);

const char* kind_name(const ZoteroItemRow& row);

// One entry's item record and what planning it left over.
struct PlannedItem {
  records::JsonBox record;
  std::string date;   // YYYY-MM-DD of the day folder
  std::string title;  // may be empty
  std::vector<std::string> leftover_fields, leftover_creator_roles;
  std::optional<std::string> unknown_type;
};
PlannedItem zotero_import_plan(const ZoteroDb& db, const PlanEntry& entry,
                               const std::map<int64_t, std::string>& collection_keys, const std::string& now);

// "2024-01-02 03:04:05" (Zotero's UTC form) as RFC 3339; other texts as given.
std::string zotero_time_rfc3339(const std::string& text);

}  // namespace varo::zotero
