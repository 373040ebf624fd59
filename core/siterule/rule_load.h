// The list of known site rules (built-in and the user's `siterules` folder)
// with the state of each: readable, format, valid, in effect or replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/siterule/rule_check.h"

namespace varo::siterule {

inline constexpr uint64_t kRuleFileMaxBytes = 262144;

struct SiteRuleEntry {
  std::string id;
  std::string label;
  std::vector<std::string> types;
  std::vector<std::string> hosts;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> problem;
  std::optional<std::string> note;
  std::string origin;  // "builtin" or "user"
  int64_t priority = 0;
  uint8_t format = 0;
  // The text was read and is TOML without `schema`. Unlike `format`, false for
  // a file that could not be read and for a listing problem (both count as
  // format 1 there): those did not load, they are not old rules to convert.
  bool first_format = false;
};

// Today as validation counts it: the UTC date one day after the current one.
Ymd today_ymd();
// The same from a count of 100-ns intervals since 1601-01-01 UTC.
Ymd today_ymd_from_filetime(uint64_t intervals);

// "varo siterule migrate {path}", the path quoted for a shell when needed.
std::string migrate_command_hint(const std::filesystem::path& path);

// A user rule file as text (at most 256 KiB), or the reason it cannot be read.
struct FileText {
  std::optional<std::string> text;
  std::string error;
};
FileText rule_file_read(const std::filesystem::path& path);
// The file name without its extension, as text.
std::string file_stem_text(const std::filesystem::path& path);

// `siterules` under the data root.
std::optional<std::filesystem::path> siterules_folder_find();
// The folder's non-hidden .toml files, sorted, and the problem of listing it
// ("{} 读不了：{}"); both empty when the folder does not exist.
std::pair<std::vector<std::filesystem::path>, std::vector<std::string>> siterules_folder_list(
    const std::filesystem::path& dir);
// The user's rule files and listing problems: first the one-time move out of
// the old "adapters" folder, then the listing of wherever the rules now are
// (`siterules`, or the old folder when the move failed) plus the files the
// move left elsewhere. Both empty without a data root.
std::pair<std::vector<std::filesystem::path>, std::vector<std::string>> siterules_folder_list();

SiteRuleEntry site_rule_entry_build(std::string_view text, std::string_view id, bool is_user,
                                    const std::optional<std::filesystem::path>& path);
std::vector<SiteRuleEntry> site_rules_load(const std::vector<std::filesystem::path>& files,
                                           const std::vector<std::string>& messages);

}  // namespace varo::siterule
