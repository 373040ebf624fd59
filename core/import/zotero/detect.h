// Finding Zotero's data folder on this machine from Zotero's own profile
// preferences, and the small probes the import runs on a data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::zotero {

namespace fs = std::filesystem;

struct ZoteroCandidate {
  enum class Source { Prefs, Default, Given };
  fs::path data_dir;
  std::optional<std::string> linked_base;
  Source source = Source::Default;
};
const char* candidate_source_name(ZoteroCandidate::Source s);

// The data folders of the user's Zotero profiles, newest profile first, the
// default "Zotero" folder under home always among them. Never fails.
std::vector<ZoteroCandidate> zotero_detect(const fs::path& home);

// The same folder, after resolving links where both can be resolved.
bool zotero_candidate_is(const fs::path& a, const fs::path& b);

// Zotero holds the database: its write-ahead log is there and not empty (or
// cannot be examined).
bool zotero_is_running(const fs::path& data_dir);

// "<version>|<canonical folder>|<size>|<mtime ns>|0" of zotero.sqlite; none
// when any part cannot be had.
std::optional<std::string> zotero_head_key(const fs::path& data_dir, std::string_view version);

// One `user_pref("key", value);` line: the key and the value (text, boolean
// or neither), none when the line is no such call.
struct PrefValue {
  std::string key;
  std::optional<std::string> text;
  std::optional<bool> flag;
};
std::optional<PrefValue> prefs_line_parse(std::string_view line);
// A double-quoted literal starting at `at`; advances `at` past it.
std::optional<std::string> prefs_string_literal(std::string_view s, size_t& at);

}  // namespace varo::zotero
