// The user's own site-rule files: the one-time move of their folder from
// "adapters" to "siterules", where the rules are read from after it, and the
// notice for rule files of the retired YAML format. Reading, listing and
// judging the rule files themselves is core/siterule/rule_load.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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

// Where the user's rules are read from after the move: the folder, plus the
// files the move left elsewhere (links in the old folder, or the items
// stranded in the new folder after a failed move).
struct SiteRuleSources {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> extra_files;
};
std::optional<SiteRuleSources> siterule_sources_for(const std::filesystem::path& default_dir,
                                                    const std::optional<MoveReport>& move);
// The rule files of those sources: the folder's listing (and its problems),
// then the extra files.
std::pair<std::vector<std::filesystem::path>, std::vector<std::string>> siterule_files_for(
    const std::filesystem::path& default_dir, const std::optional<MoveReport>& move);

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

}  // namespace varo::siterules
