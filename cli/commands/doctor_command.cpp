#include "cli/commands/doctor_command.h"

#include <nlohmann/json.hpp>

#include <iostream>

#include "cli/dispatch/dispatch.h"
#include "core/error/error.h"
#include "core/library/text.h"
#include "core/siterule/rule_load.h"

namespace varo::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string text_of(const fs::path& p) { return library::utf8_lossy(p.string()); }

int doctor_command(Cli& cli, const DispatchEnv& env) {
  const bool as_json = cli.json_anywhere || cli.command->args.flag("json");
  const auto& move = siterules::siterules_folder_move();
  json issues = doctor_issues(move, siterule::siterules_folder_find());
  std::ostream& out = env.out ? *env.out : std::cout;
  if (as_json)
    out << json{{"issues", issues}}.dump() << "\n";
  else
    out << doctor_text(issues);
  return 0;
}

}  // namespace

json doctor_issues(const std::optional<siterules::MoveReport>& move,
                   const std::optional<fs::path>& user_dir) {
  json issues = json::array();
  std::optional<siterules::SiteRuleSources> sources;
  if (user_dir) sources = siterules::siterule_sources_for(*user_dir, move);

  // 2. Old YAML rules in the folder the rules are read from.
  if (sources) {
    std::error_code ec;
    if (fs::is_directory(sources->dir, ec)) {
      std::vector<siterules::OldYamlRuleFile> legacy;
      try {
        legacy = siterules::site_rules_legacy_scan(sources->dir);
      } catch (const Error&) {
        // The listing failure is reported below as a rule that did not load.
      }
      for (const auto& f : legacy)
        issues.push_back({{"kind", "legacy_site_rule"},
                          {"file", f.name},
                          {"path", text_of(sources->dir / f.name)},
                          {"readable", f.readable},
                          {"unsupported", f.unsupported},
                          {"docs", siterules::kSiteRulesDocsUrl}});
    }
  }

  // 3-4. The user's entries of the loaded rule set (built-in rules are
  // loaded too, for the notes on the ones a user rule replaces).
  std::vector<siterule::SiteRuleEntry> entries;
  if (sources) {
    auto [files, problems] = siterules::siterule_files_for(*user_dir, move);
    for (auto& e : siterule::site_rules_load(files, problems))
      if (e.origin == "user") entries.push_back(std::move(e));
  }
  auto path_of = [](const siterule::SiteRuleEntry& e) { return e.path ? text_of(*e.path) : std::string(); };
  for (const auto& e : entries)
    if (e.first_format)
      issues.push_back({{"kind", "old_format_site_rule"},
                        {"path", path_of(e)},
                        {"command", e.path ? siterule::migrate_command_hint(*e.path) : std::string()}});
  for (const auto& e : entries)
    if (e.note)
      issues.push_back({{"kind", "site_rule_replaces_builtin"}, {"path", path_of(e)}, {"message", *e.note}});
  for (const auto& e : entries)
    if (!e.first_format && e.problem)
      issues.push_back({{"kind", "site_rule_not_loaded"}, {"path", path_of(e)}, {"problem", *e.problem}});

  // 5-6. What the folder move left behind.
  if (move) {
    for (const auto& name : move->conflicts)
      issues.push_back({{"kind", "site_rule_not_moved"},
                        {"path", text_of(move->old_dir / name)},
                        {"existing", text_of(move->new_dir / name)}});
    if (move->error)
      issues.push_back({{"kind", "site_rules_move_failed"},
                        {"from", text_of(move->old_dir)},
                        {"to", text_of(move->new_dir)},
                        {"message", *move->error}});
  }
  return issues;
}

std::string doctor_text(const json& issues) {
  if (issues.empty()) return "✓ 没发现要处理的事\n";
  std::string out;
  std::vector<siterules::OldYamlRuleFile> legacy;
  fs::path legacy_dir;
  for (const auto& i : issues) {
    if (i["kind"] != "legacy_site_rule") continue;
    legacy.push_back({i["file"], i["unsupported"].get<std::vector<std::string>>(), i["readable"]});
    legacy_dir = fs::path(i["path"].get<std::string>()).parent_path();
  }
  if (!legacy.empty()) out += siterules::site_rules_legacy_report(legacy_dir, legacy) + "\n";
  auto s = [](const json& v) { return v.get<std::string>(); };
  for (const auto& i : issues) {
    const std::string kind = i["kind"];
    if (kind == "old_format_site_rule")
      out += "站点规则 " + s(i["path"]) + " 是第 1 版格式，现在不读。转成第 2 版：" + s(i["command"]) + "\n";
    else if (kind == "site_rule_replaces_builtin")
      out += "站点规则 " + s(i["path"]) + "：" + s(i["message"]) + "\n";
    else if (kind == "site_rule_not_loaded")
      out += "站点规则 " + s(i["path"]) + " 没有加载：" + s(i["problem"]) + "\n";
    else if (kind == "site_rule_not_moved")
      out += s(i["path"]) + " 没搬：" + text_of(fs::path(s(i["existing"])).parent_path()) +
             " 里已有同名的。两份比一比，留哪份由你定；不再要的那份自己删掉即可\n";
    else if (kind == "site_rules_move_failed")
      out += "自己写的站点规则没能从 " + s(i["from"]) + " 搬到 " + s(i["to"]) + "（这次照旧从老地方读）：" +
             s(i["message"]) + "\n";
  }
  return out;
}

void doctor_install() { set_command_handler(CommandKind::Doctor, doctor_command); }

}  // namespace varo::cli
