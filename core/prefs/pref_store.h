// The saved preferences of the active profile: one record file per
// preference in a folder per kind; hot-word lists live in the hot-word store.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/prefs/hotword_store.h"
#include "core/prefs/pref_kinds.h"
#include "core/prefs/pref_record.h"

namespace varo::prefs {

struct PrefStore {
  std::filesystem::path folder;  // the profile's "prefs"
  std::vector<std::pair<std::string, std::filesystem::path>> others;
  HotwordPaths hotwords() const { return hotwords_paths(folder); }
};
PrefStore prefs_store_open();

struct PrefListing {
  std::vector<Pref> saved;
  std::vector<std::pair<std::filesystem::path, std::string>> unreadable;
};
// Saved preferences of a kind in store order (by slug); unreadable files
// are listed apart. Hot-word lists come from their tables (content = words).
PrefListing prefs_list_saved(const PrefStore& store, PrefKind kind);
// By name, else by slug.
std::optional<Pref> pref_find(const PrefStore& store, PrefKind kind, const std::string& handle);
// The content of the saved preference of `kind` named `name` (or with that
// slug). Never fails: an unreadable store prints "读不了本机偏好" to `err`
// and counts as nothing saved.
std::optional<std::string> find_local_preset(PrefKind kind, const std::string& name, std::ostream& err);
// The same, failing with the not-found error (code 7).
Pref pref_require(const PrefStore& store, PrefKind kind, const std::string& handle);
std::string pref_not_found_text(const PrefStore& store, PrefKind kind, const std::string& handle);
std::filesystem::path pref_file_path(const PrefStore& store, PrefKind kind, const std::string& slug);
// The content check of a kind (code 6 errors).
void pref_content_check(PrefKind kind, const std::string& content);
// The name must not be another saved preference's (code 1).
void prefs_name_taken(const PrefStore& store, PrefKind kind, const std::string& name,
                      const std::string& own_slug);
// Checks name and content, makes the slug, writes the record (a hot-word
// list becomes a new table; `active` asks for it to be used in translation).
Pref pref_create(const PrefStore& store, PrefKind kind, const std::string& name, const std::string& content,
                 bool active = false);
// Rewrites a record (not hot-word lists) keeping its slug.
Pref prefs_update(const PrefStore& store, const Pref& pref, PrefKind kind,
                  const std::optional<std::string>& name, const std::optional<std::string>& content);
// A slug for a new name that no file of the kind uses yet.
std::string pref_slug_for(const PrefStore& store, PrefKind kind, const std::string& name);

}  // namespace varo::prefs
