/*
 * Turns Zotero saved searches into JSON entries for the library. saved_search_entries takes the
 * searches in turn: it drops those of libraries not imported, sets trashed ones aside, and builds
 * key, conditions and source for the rest. Entry keys and references both go through
 * zotero_local_key, so a reference has the same form as the key it points at.
 */
#include "core/items/zotero_saved_search.h"

#include <nlohmann/json.hpp>

namespace varo::items {

using json = nlohmann::json;

std::string zotero_local_key(const ZoteroLibrary& library, const std::string& key) {
  return library.group ? "g" + std::to_string(library.group_id) + "-" + key : key;
}

namespace {

std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

}  // namespace

SavedSearchEntries saved_search_entries(const std::vector<ZoteroSavedSearch>& searches,
                                        const ZoteroLibraries& libraries, const std::set<int64_t>& imported,
                                        const ZoteroKeySet& collections, const ZoteroKeySet& saved_searches) {
  SavedSearchEntries out;
  for (const auto& s : searches) {
    if (!imported.count(s.library_id)) continue;
    if (s.deleted) {
      // Points into `searches`, so it is usable only while that vector stays alive and unmoved.
      out.trashed.push_back(&s);
      continue;
    }
    auto lib_it = libraries.find(s.library_id);
    // A library missing from the map is treated as a user library: its keys get no prefix, while
    // the source label reads "lib<id>".
    const ZoteroLibrary lib = lib_it != libraries.end() ? lib_it->second : ZoteroLibrary{};
    json source = {
        {"app", "zotero"}, {"library", zotero_library_label(libraries, s.library_id)}, {"key", s.key}};
    if (lib.group) source["library_name"] = lib.name;
    json conditions = json::array();
    for (const auto& c : s.conditions) {
      json cond = c.is_object() ? c : json::object();
      const std::string what = cond.contains("condition") ? text_of(cond["condition"]) : "";
      const std::string value = cond.contains("value") ? text_of(cond["value"]) : "";
      const ZoteroKeySet* targets = what == "collection"    ? &collections
                                    : what == "savedSearch" ? &saved_searches
                                                            : nullptr;
      // The sets hold Zotero's own keys by library id, so the lookup uses the raw value; only the
      // ref gets the group prefix.
      if (targets && targets->count({s.library_id, value})) cond["ref"] = zotero_local_key(lib, value);
      conditions.push_back(std::move(cond));
    }
    out.entries.push_back(json{{"key", zotero_local_key(lib, s.key)},
                               {"name", s.name},
                               {"conditions", std::move(conditions)},
                               {"source", std::move(source)}});
  }
  return out;
}

}  // namespace varo::items
