// `varo doctor`: what it reports on good and broken rule folders, in JSON
// and in text, and one run of the built program over a data root.
#include "cli/commands/doctor_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::cli::doctor_issues;
using varo::cli::doctor_text;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

const char* const kGoodRule =
    "schema = \"varo.siterule/2\"\nid = \"good\"\nlabel = \"好站\"\nmatch = { hosts = [\"example.org\"] }\n"
    "[[detect]]\ntype = \"webpage\"\n[item.webpage]\ntitle = [{ css = \"h1\" }]\n";

std::vector<std::string> kinds(const json& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i["kind"]);
  return out;
}

TEST(Doctor, NothingToReport) {
  platform::TempDir root;
  // No folder at all, and a folder with only a good rule.
  for (bool with_rule : {false, true}) {
    if (with_rule) put(root.path() / "siterules" / "good.toml", kGoodRule);
    json issues = doctor_issues(std::nullopt, root.path() / "siterules");
    EXPECT_TRUE(issues.is_array() && issues.empty()) << issues.dump();
    EXPECT_EQ(doctor_text(issues), "✓ 没发现要处理的事\n");
  }
  EXPECT_TRUE(doctor_issues(std::nullopt, std::nullopt).empty());
}

TEST(Doctor, OnlyYamlRules) {
  platform::TempDir root;
  const fs::path dir = root.path() / "siterules";
  put(dir / "a.yaml", "name: A\nrewrite: x\n");
  put(dir / "b.yml", "- not a map\n");
  json issues = doctor_issues(std::nullopt, dir);
  ASSERT_EQ(kinds(issues), (std::vector<std::string>{"legacy_site_rule", "legacy_site_rule"}));
  EXPECT_EQ(issues[0].dump(), json({{"kind", "legacy_site_rule"},
                                    {"file", "a.yaml"},
                                    {"path", (dir / "a.yaml").string()},
                                    {"readable", true},
                                    {"unsupported", {"rewrite"}},
                                    {"docs", varo::siterules::kSiteRulesDocsUrl}})
                                  .dump());
  EXPECT_FALSE(issues[1]["readable"].get<bool>());
  // Keys come out in alphabetical order.
  EXPECT_EQ(issues[0].dump().rfind("{\"docs\":", 0), 0u);
  // The text is the legacy report alone.
  std::vector<varo::siterules::OldYamlRuleFile> files = {{"a.yaml", {"rewrite"}, true}, {"b.yml", {}, false}};
  EXPECT_EQ(doctor_text(issues), varo::siterules::site_rules_legacy_report(dir, files) + "\n");
}

TEST(Doctor, BrokenRulesInOrder) {
  platform::TempDir root;
  const fs::path dir = root.path() / "my rules";
  put(dir / "good.toml", kGoodRule);
  put(dir / "it's old.toml", "id = \"x\"\nname = \"旧\"\n");
  put(dir / "junk.toml", "not = = toml");
  put(dir / "huge.toml", std::string(300'000, '#'));
  put(dir / "z.yaml", "name: Z\n");
  varo::siterules::MoveReport move;
  move.old_dir = root.path() / "adapters";
  move.new_dir = dir;
  move.conflicts = {"good.toml"};
  move.error = "x.toml 挪不过去：denied";
  // A failed move reads from the old folder: give it the same files.
  fs::create_directory_symlink(dir, move.old_dir);

  json issues = doctor_issues(move, dir);
  ASSERT_EQ(kinds(issues), (std::vector<std::string>{"legacy_site_rule", "old_format_site_rule",
                                                     "site_rule_not_loaded", "site_rule_not_loaded",
                                                     "site_rule_not_moved", "site_rules_move_failed"}))
      << issues.dump(1);
  const std::string old_path = (move.old_dir / "it's old.toml").string();
  EXPECT_EQ(issues[1]["path"], old_path);
  EXPECT_EQ(issues[1]["command"],
            "varo siterule migrate '" + (move.old_dir / "it'\\''s old.toml").string() + "'");
  // Oversized before unreadable TOML: the listing is in path order.
  EXPECT_EQ(issues[2]["problem"], "文件有 300000 字节，超过 256 KB");
  EXPECT_EQ(issues[3]["problem"].get<std::string>().rfind("读不了（不是合法的 TOML）：", 0), 0u);
  EXPECT_EQ(issues[4]["path"], (move.old_dir / "good.toml").string());
  EXPECT_EQ(issues[4]["existing"], (dir / "good.toml").string());
  EXPECT_EQ(issues[5]["from"], move.old_dir.string());
  EXPECT_EQ(issues[5]["message"], "x.toml 挪不过去：denied");

  const std::string text = doctor_text(issues);
  const std::string expected_tail =
      "站点规则 " + old_path + " 是第 1 版格式，现在不读。转成第 2 版：" +
      issues[1]["command"].get<std::string>() + "\n站点规则 " + (move.old_dir / "huge.toml").string() +
      " 没有加载：文件有 300000 字节，超过 256 KB\n站点规则 " + (move.old_dir / "junk.toml").string() +
      " 没有加载：" + issues[3]["problem"].get<std::string>() + "\n" + (move.old_dir / "good.toml").string() +
      " 没搬：" + dir.string() +
      " 里已有同名的。两份比一比，留哪份由你定；不再要的那份自己删掉即可\n自己写的站点规则没能从 " +
      move.old_dir.string() + " 搬到 " + dir.string() + "（这次照旧从老地方读）：x.toml 挪不过去：denied\n";
  ASSERT_GE(text.size(), expected_tail.size());
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
  EXPECT_EQ(text.rfind("站点规则改用 TOML 格式了。", 0), 0u);
}

TEST(Doctor, UnlistableFolder) {
  platform::TempDir root;
  put(root.path() / "siterules", "a file where the folder should be");
  json issues = doctor_issues(std::nullopt, root.path() / "siterules");
  ASSERT_EQ(kinds(issues), (std::vector<std::string>{"site_rule_not_loaded"}));
  EXPECT_EQ(issues[0]["path"], "");
  EXPECT_NE(issues[0]["problem"].get<std::string>().find(" 读不了："), std::string::npos);
}

TEST(Doctor, BuiltProgramMovesOldFolderAndReports) {
  varo::testing::VaroEnv env;
  put(env.root() / "adapters" / "old.toml", "id = \"old\"\n");
  std::string dup = kGoodRule;
  dup.replace(dup.find("\"good\""), 6, "\"dup\"");
  put(env.root() / "adapters" / "dup.toml", dup);
  put(env.root() / "siterules" / "dup.toml", dup);
  auto r = env.run({"doctor", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = varo::testing::json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(kinds(lines[0]["issues"]),
            (std::vector<std::string>{"old_format_site_rule", "site_rule_not_moved"}));
  EXPECT_EQ(lines[0]["issues"][0]["path"], (env.root() / "siterules" / "old.toml").string());
  EXPECT_TRUE(fs::exists(env.root() / "siterules" / "old.toml"));

  auto text = env.run({"doctor"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("没搬："), std::string::npos) << text.out;

  // Hidden from the command list.
  auto help = env.run({"--help"});
  EXPECT_EQ(help.out.find("  doctor "), std::string::npos);
}

}  // namespace
