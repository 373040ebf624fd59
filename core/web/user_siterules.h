// The user's own site-rule files: the one-time move of their folder from
// "adapters" to "siterules", the listing and format probe of the rule files,
// and the notice for rule files of the retired YAML format. Reads only; the
// rule executor compiles format-2 rules elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo::siterules {

// The product documentation page on the rule-file format.
extern const char* const kSiteRulesDocsUrl;

// Outcome of moving "<root>/adapters" into "<root>/siterules".
struct MoveReport {
  std::filesystem::path old_dir;
  std::filesystem::path new_dir;
  std::vector<std::string> moved;      // relative names, "/" between levels
  std::vector<std::string> conflicts;  // left in the old folder: the name exists in the new one
  std::vector<std::string> links;      // left in the old folder: links are not moved
  std::vector<std::string> stranded;   // in the new folder after a failed move could not be undone
  std::optional<std::string> error;
};

// The move under "<root>/.siterules-move.lock"; none when there was nothing
// to move or report. Runs every time it is called (tests use it directly).
std::optional<MoveReport> siterules_folder_move_at(const std::filesystem::path& root);
// The move for the data root, made at most once per process.
const std::optional<MoveReport>& siterules_folder_move();

// "<data root>/siterules"; none (with a warning in the log) when the data
// root cannot be determined.
std::optional<std::filesystem::path> user_siterules_dir();

// Where the user's rules are read from after the move: the folder, plus the
// files the move left elsewhere (links in the old folder, or the items
// stranded in the new folder after a failed move).
struct SiteRuleSources {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> extra_files;
};
std::optional<SiteRuleSources> siterule_sources_for(const std::filesystem::path& default_dir,
                                                    const std::optional<MoveReport>& move);

// "varo siterule migrate {}" with the path quoted for a POSIX shell.
std::string siterule_migrate_command(const std::string& path);

// One rule file of the retired YAML format.
struct OldYamlRuleFile {
  std::string name;
  std::vector<std::string> unsupported;  // keys with no place in the current format, file order
  bool readable = false;                 // read, and a YAML mapping
};
// The .yaml/.yml files directly in the folder, sorted by name; throws Error
// "目录读不了：{}" when the folder cannot be listed.
std::vector<OldYamlRuleFile> site_rules_legacy_scan(const std::filesystem::path& dir);
// The advice for one unsupported key.
std::string legacy_key_hint(const std::string& key);
// The notice text; empty when there are no files. Ends without a line feed.
std::string site_rules_legacy_report(const std::filesystem::path& dir,
                                     const std::vector<OldYamlRuleFile>& files);

// The non-hidden ".toml" files directly in the folder, sorted, and the
// problem met while listing it ("{} 读不了：{}"); both empty when the folder
// does not exist.
struct FolderListing {
  std::vector<std::filesystem::path> files;
  std::vector<std::string> problems;
};
FolderListing siterules_folder_list(const std::filesystem::path& dir);

// Reads one rule file as UTF-8 text (at most 256 KiB), or the reason why not.
struct RuleFileText {
  std::optional<std::string> text;
  std::string problem;
};
RuleFileText rule_file_read(const std::filesystem::path& path);

// 2 for a TOML table with a top-level "schema", 1 for one without, or the
// problem "读不了（不是合法的 TOML）：{}".
struct FormatProbe {
  int format = 0;
  std::string problem;
};
FormatProbe rule_format_probe(const std::string& text);

// One user rule file as the loaded rule set sees it.
struct UserRuleEntry {
  std::string id;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> problem;
  std::optional<std::string> note;
  int format = 1;  // 0 not TOML, 1 first format, 2 current format
  // Read and found to be in the first format. A file that could not be read,
  // or a listing problem, counts as format 1 too but is not one.
  bool first_format = false;
};
// The entries of the listing problems, then of the files in order.
std::vector<UserRuleEntry> user_rule_entries(const std::vector<std::filesystem::path>& files,
                                             const std::vector<std::string>& messages);

}  // namespace varo::siterules
