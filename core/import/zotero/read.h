// Reading Zotero's database strictly read-only (immutable, never a journal or
// lock file beside it) into one record the import plans and writes from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/items/zotero_item.h"

namespace varo::zotero {

namespace fs = std::filesystem;
using items::ZoteroItemRow;
using items::ZoteroLibrary;

struct ZoteroCollection {
  int64_t collection_id = 0, library_id = 0;
  std::string key, name;
  std::optional<int64_t> parent_id;
  std::map<std::string, std::vector<std::string>> relations;
  bool deleted = false;
};

struct ZoteroSavedSearch {
  int64_t search_id = 0, library_id = 0;
  std::string key, name;
  std::vector<nlohmann::json> conditions;
  bool deleted = false;
};

struct ZoteroDb {
  std::vector<ZoteroItemRow> items;  // by library, then item id
  std::map<int64_t, size_t> item_index;
  std::map<int64_t, ZoteroLibrary> libraries;
  std::optional<std::string> user_id, local_user_key;
  std::optional<int64_t> userdata_version;
  std::set<int64_t> deleted_items;
  std::map<int64_t, ZoteroCollection> collections;
  std::vector<ZoteroSavedSearch> saved_searches;
  std::map<int64_t, nlohmann::json> tag_colors;
  bool partial = false;

  const ZoteroItemRow* item(int64_t id) const {
    auto it = item_index.find(id);
    return it == item_index.end() ? nullptr : &items[it->second];
  }
};

// "file:" URI of a path for a read-only, immutable open.
std::string sqlite_readonly_uri(const fs::path& p);

// Fails with the import refusals `zotero_not_found` and `zotero_running`, or
// with "打不开 …" / "读不出 …（不是 Zotero 的库，或已损坏）".
ZoteroDb zotero_db_read(const fs::path& data_dir, bool full);

std::string zotero_item_ref(const ZoteroDb& db, const ZoteroItemRow& item);
// Zotero's public URI of an item.
std::string zotero_item_uri(const ZoteroDb& db, const ZoteroItemRow& item);

}  // namespace varo::zotero
