// The hot-word store of a profile: each table is a table file ("v2") plus a
// legacy record beside it that older versions read; writers of all
// processes take one lock file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/prefs/hotword_table.h"
#include "core/prefs/pref_record.h"
#include "libs/platform/file_lock.h"

namespace varo::prefs {

struct HotwordPaths {
  std::filesystem::path folder;               // "hotwords" in the preference folder
  std::optional<std::filesystem::path> lock;  // "hotwords.lock" in the profile folder
  bool writable = true;
};
HotwordPaths hotwords_paths(const std::filesystem::path& pref_folder, bool read_only = false);

struct HotwordLoad {
  HotwordLibrary table;
  std::optional<Pref> legacy_only;  // built from the legacy record alone
  std::optional<Pref> legacy;       // the legacy record when present and not blank
  size_t loaded_entries = 0;
  bool broken = false;
  int sync = 0;  // 0 in step, 1 nothing to take over, 2 renamed, 3 words added by an older version
};

HotwordLoad hotwords_load(const std::filesystem::path& folder, const std::string& slug);
platform::FileLock hotwords_lock(const HotwordPaths& paths);
void hotwords_save(const std::filesystem::path& folder, const HotwordLoad& old, const HotwordLibrary& table);
std::filesystem::path hotwords_set_aside_broken(const std::filesystem::path& folder, const std::string& slug);
// Loads and, when writable, settles a stale pair of files (never fails
// because the repair failed).
HotwordLibrary hotwords_open(const HotwordPaths& paths, const std::string& slug);
std::vector<std::string> hotwords_list_slugs(const HotwordPaths& paths);
size_t hotwords_active_count(const HotwordPaths& paths, const std::string& skip_slug);

// Changes one stored table under the lock: load, let `change` edit a copy,
// validate and save when it changed. `change` gets the copy and the loaded
// state. Returns the table as saved (or as loaded when nothing changed).
HotwordLibrary hotwords_change(const HotwordPaths& paths, const std::string& slug,
                               const std::function<void(HotwordLibrary&, const HotwordLoad&)>& change);

}  // namespace varo::prefs
