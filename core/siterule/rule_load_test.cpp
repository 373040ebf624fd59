/*
 * Checks dates, shell quoting, folder listing and the state given to each rule entry. The first
 * tests call the helpers directly or list a folder given by path; the SiteRulesFolder fixture
 * points the data root at a temporary directory, so the listing without arguments and
 * site_rules_for_url see just the files a test wrote. Tests write files first, then list, then
 * load, and look up entries by id and origin.
 */
#include "core/siterule/rule_load.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "core/siterule/rule_exec.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo::siterule {
namespace {

namespace fs = std::filesystem;

// 100-ns intervals since 1601 for a UTC time given in seconds since 1970.
uint64_t filetime(int64_t unix_seconds) {
  // The inverse of the epoch shift in today_ymd_from_filetime; the cast needs a time that is not
  // negative.
  return static_cast<uint64_t>(unix_seconds) * 10000000ULL + 116444736000000000ULL;
}

TEST(SiteRuleToday, IsTheDayAfterTheUtcDate) {
  EXPECT_EQ(today_ymd_from_filetime(filetime(0)), (Ymd{1970, 1, 2}));
  EXPECT_EQ(today_ymd_from_filetime(filetime(1765792800)), (Ymd{2025, 12, 16}));  // 2025-12-15T10:00Z
  // One minute before midnight on 28 February of a leap year: the extra day must land on the 29th
  // and not on 1 March.
  EXPECT_EQ(today_ymd_from_filetime(filetime(1709164740)), (Ymd{2024, 2, 29}));   // 2024-02-28T23:59Z
  // A count before 1970 is clamped to the epoch day, so 1601 gives the same date as second 0.
  EXPECT_EQ(today_ymd_from_filetime(0), (Ymd{1970, 1, 2}));
}

TEST(SiteRuleMigrateHint, QuotesOnlyWhenNeeded) {
  // A space, a colon, a backslash and a quote each force quoting. The backslash is not doubled,
  // since it is literal inside single quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"~/varo/siterules/a-b_c.toml", "varo siterule migrate ~/varo/siterules/a-b_c.toml"},
      {"/x/my rule.toml", "varo siterule migrate '/x/my rule.toml'"},
      {"c:\\a.toml", "varo siterule migrate 'c:\\a.toml'"},
      {"/x/it's.toml", "varo siterule migrate '/x/it'\\''s.toml'"},
  };
  for (const auto& [path, hint] : cases) EXPECT_EQ(migrate_command_hint(path), hint) << path;
}

// A folder given by path, as the self-check lists it: which files count, and
// which entries are old rules to convert rather than files that did not load.
TEST(SiteRulesFolderAt, ListingAndFirstFormat) {
  // The folder is passed as an argument, so this test needs no data root in the environment.
  platform::TempDir root;
  const fs::path dir = root.path() / "rules dir";
  auto put = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  const std::string good =
      "schema = \"varo.siterule/2\"\nid = \"mine\"\nlabel = \"我的站\"\nmatch = { hosts = [\"example.org\"] "
      "}\n[[detect]]\ntype = \"webpage\"\n[item.webpage]\ntitle = [{ css = \"h1\" }]\n";
  put(dir / "mine.toml", good);
  put(dir / "old.toml", "id = \"old\"\nname = \"旧\"\n");
  put(dir / "broken.toml", "id = = 1\n");
  put(dir / "wrong.toml",
      "schema = \"varo.siterule/1\"\nid = \"Other\"\nlabel = \"\"\nmatch = { hosts = [] }\n"
      "[[detect]]\ntype = \"webpage\"\n[item.webpage]\n");
  // One byte over the limit, while the next file is exactly 262,144 bytes and must still be read.
  put(dir / "big.toml", std::string(262'145, '#'));
  put(dir / "edge.toml", "#" + std::string(262'143, ' '));
  put(dir / ".hidden.toml", good);
  put(dir / "b.TOML", good);
  put(dir / "notes.txt", "x");
  auto [files, problems] = siterules_folder_list(dir);
  EXPECT_TRUE(problems.empty());
  // The count leaves out the hidden file, the upper-case extension and the text file. The indexes
  // used below rely on the sorted order.
  ASSERT_EQ(files.size(), 6u);  // big, broken, edge, mine, old, wrong
  auto all = site_rules_load(files, {"x 读不了：denied"});
  std::vector<SiteRuleEntry> entries;
  for (auto& e : all)
    if (e.origin == "user") entries.push_back(e);
  // Six files plus the listing message, which comes before them at index 0.
  ASSERT_EQ(entries.size(), 7u);

  EXPECT_EQ(entries[0].problem, "x 读不了：denied");
  EXPECT_FALSE(entries[0].path);
  EXPECT_FALSE(entries[0].first_format);

  const auto& big = entries[1];
  EXPECT_EQ(big.problem, "文件有 262145 字节，超过 256 KB");
  // The file was not read, so this 1 comes from probing empty text; first_format is what tells it
  // apart from an old rule.
  EXPECT_EQ(big.format, 1);
  EXPECT_FALSE(big.first_format);

  const auto& broken = entries[2];
  EXPECT_EQ(broken.format, 0);
  EXPECT_FALSE(broken.first_format);
  // rfind with position 0 tests for a prefix, leaving the parser's own wording after it open.
  EXPECT_EQ(broken.problem->rfind("读不了（不是合法的 TOML）：", 0), 0u);

  EXPECT_EQ(entries[3].format, 1);  // 262,144 bytes of comment: read, no schema
  EXPECT_TRUE(entries[3].first_format);

  const auto& mine = entries[4];
  EXPECT_EQ(mine.format, 2);
  EXPECT_FALSE(mine.first_format);
  EXPECT_FALSE(mine.problem) << *mine.problem;
  EXPECT_FALSE(mine.note);

  // Format 1 that does not even read as a format-1 rule is still an old rule.
  const auto& old = entries[5];
  EXPECT_TRUE(old.first_format);
  EXPECT_EQ(old.format, 1);

  // A `schema` key makes the text format 2 even though its value names version 1; the wrong value
  // is then reported as a problem.
  const auto& wrong = entries[6];
  EXPECT_EQ(wrong.format, 2);
  EXPECT_FALSE(wrong.first_format);
  ASSERT_TRUE(wrong.problem);
  // Validation reports each of the four faults together, not just the first.
  for (const char* part : {"schema：", "id：", "label：", "match.hosts："})
    EXPECT_NE(wrong.problem->find(part), std::string::npos) << part << " in " << *wrong.problem;

  // A rule folder that is a file cannot be listed; a missing one is empty.
  put(root.path() / "plain", "x");
  // Opening a plain file as a directory fails with an error other than "no such file", so it
  // yields a message.
  auto bad = siterules_folder_list(root.path() / "plain");
  ASSERT_EQ(bad.second.size(), 1u);
  EXPECT_NE(bad.second[0].find(" 读不了："), std::string::npos);
  auto none = siterules_folder_list(root.path() / "none");
  EXPECT_TRUE(none.first.empty() && none.second.empty());
}

// Each test has its own temporary directory, so the data root can change within one process. That
// is the case in which siterules_folder_list must disregard a move report made for another root.
class SiteRulesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_env("ORAV_ROOT", dir.path().string());
    fs::create_directories(folder());
  }
  // Clears the variable while `dir` still exists, so no later test inherits a path that is about
  // to be removed.
  void TearDown() override { platform::unset_env("ORAV_ROOT"); }
  fs::path folder() const { return dir.path() / "siterules"; }
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(folder() / name, std::ios::binary) << text;
    return folder() / name;
  }
  // Returns a reference into `list`, which must outlive it. A miss records a failure and returns a
  // static empty entry, so the test can go on to its other checks.
  const SiteRuleEntry& find(const std::vector<SiteRuleEntry>& list, const std::string& id,
                            const std::string& origin) {
    for (const auto& e : list)
      if (e.id == id && e.origin == origin) return e;
    static SiteRuleEntry none;
    ADD_FAILURE() << "no entry " << id << " " << origin;
    return none;
  }
  platform::TempDir dir;
};

// `extra` goes before `[[detect]]` because a TOML key written after a table header belongs to that
// table. It must end with a newline.
std::string bbc_rule(const std::string& extra = "") {
  return "schema = \"varo.siterule/2\"\nid = \"bbc\"\nlabel = \"我的 BBC\"\nmatch = { hosts = [\"bbc.com\"] "
         "}\n" +
         extra +
         "[[detect]]\ntype = \"newspaperArticle\"\n[item.newspaperArticle]\ntitle = [{ css = \"h1\" }]\n";
}

TEST_F(SiteRulesFolder, UserRulesReplaceBuiltinsAndReportTheirState) {
  write("bbc.toml", bbc_rule());
  write("mine.toml",
        "schema = \"varo.siterule/2\"\nid = \"mine\"\nlabel = \"M\"\nmatch = { hosts = [\"m.org\"] "
        "}\n[[detect]]\ntype = \"webpage\"\n[item.webpage]\n");
  const auto old =
      write("old.toml", "id = \"old\"\nname = \"Old\"\ntype = \"book\"\nmatch = { hosts = [\"o.org\"] }\n");
  write("broken.toml", "a = \n");
  write("big.toml", std::string(262145, '#'));
  // The comment sign, 262,142 spaces and the newline add up to exactly 262,144 bytes.
  write("fits.toml", "#" + std::string(262142, ' ') + "\n");
  write(".hidden.toml", "x");
  write("notes.txt", "x");
  auto [files, messages] = siterules_folder_list();
  ASSERT_EQ(files.size(), 6u);
  EXPECT_TRUE(messages.empty());
  auto list = site_rules_load(files, messages);
  // Each listed file gives one entry, including those that are broken or too big.
  EXPECT_EQ(list.size(), builtin_rule_table().size() + 6);

  const auto& builtin = find(list, "bbc", "builtin");
  EXPECT_EQ(builtin.note, "被作家自己的同编号规则代替，不用");
  const auto& user = find(list, "bbc", "user");
  // The label in brackets is the built-in rule's, not the user's own "我的 BBC".
  EXPECT_EQ(user.note, "已代替内置的同编号规则 bbc（BBC）");
  EXPECT_FALSE(user.problem);
  EXPECT_EQ(user.format, 2);
  // The text sets no priority, so 100 is the parsed default; an entry that failed to parse keeps
  // 0, as `broken` shows below.
  EXPECT_EQ(user.priority, 100);

  const auto& mine = find(list, "mine", "user");
  EXPECT_FALSE(mine.note);
  EXPECT_FALSE(mine.problem);

  const auto& v1 = find(list, "old", "user");
  EXPECT_EQ(v1.format, 1);
  EXPECT_EQ(v1.label, "Old");
  EXPECT_EQ(v1.types, std::vector<std::string>{"book"});
  // A prefix check, since problems from format 1 validation may follow the hint.
  EXPECT_EQ(v1.problem.value_or("").rfind(
                "旧格式（第 1 版），现在不读；转成第 2 版：" + migrate_command_hint(old), 0),
            0u);

  // Found under its file stem, because the text gave no id.
  const auto& broken = find(list, "broken", "user");
  EXPECT_EQ(broken.format, 0);
  EXPECT_EQ(broken.priority, 0);
  EXPECT_TRUE(broken.label.empty());
  EXPECT_EQ(broken.problem.value_or("").rfind("读不了（不是合法的 TOML）：", 0), 0u);

  const auto& big = find(list, "big", "user");
  EXPECT_EQ(big.problem, "文件有 262145 字节，超过 256 KB");
  EXPECT_EQ(big.format, 1);
  // 262,144 bytes are read: an empty table of format 1, which never takes effect.
  const auto& fits = find(list, "fits", "user");
  EXPECT_EQ(fits.format, 1);
  EXPECT_NE(fits.problem.value_or("").find("missing field `id`"), std::string::npos);
}

// Priority 2000 lies outside 0 to 1000. The rule still parses, so its entry has an id equal to the
// built-in one, but its problem keeps it from replacing anything.
TEST_F(SiteRulesFolder, AnInvalidUserRuleReplacesNothing) {
  write("bbc.toml", bbc_rule("priority = 2000\n"));
  auto [files, messages] = siterules_folder_list();
  auto list = site_rules_load(files, messages);
  EXPECT_FALSE(find(list, "bbc", "builtin").note);
  const auto& user = find(list, "bbc", "user");
  EXPECT_FALSE(user.note);
  EXPECT_EQ(user.problem, "priority：要在 0 到 1000 之间（数小的先用）");
  // The user's invalid copy is not among the rules tried: the built-in one is.
  auto rules = site_rules_for_url(*items::url_parse("https://www.bbc.com/news/articles/abc123"));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_FALSE(rules[0]->user);
}

TEST_F(SiteRulesFolder, ListingProblemsAndNoFolder) {
  auto list = site_rules_load({}, {"/x/siterules 读不了：Permission denied"});
  // With no files, the listing message is the last entry; its id is empty because it belongs to no
  // rule.
  const auto& e = list.back();
  EXPECT_EQ(e.id, "");
  EXPECT_EQ(e.origin, "user");
  EXPECT_EQ(e.format, 1);
  EXPECT_EQ(e.problem, "/x/siterules 读不了：Permission denied");
  fs::remove_all(folder());
  auto [files, messages] = siterules_folder_list();
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(site_rules_load(files, messages).size(), builtin_rule_table().size());
}

// File order would be bbc, then zz; priority 1 before 5 reverses it. The built-in bbc rule is not
// a third match, because the user's valid copy took its place.
TEST_F(SiteRulesFolder, ValidUserRulesComeBeforeBuiltinsOnlyByPriority) {
  write("bbc.toml", bbc_rule("priority = 5\n"));
  write("zz.toml",
        "schema = \"varo.siterule/2\"\nid = \"zz\"\nlabel = \"Z\"\npriority = 1\nmatch = { hosts = "
        "[\"bbc.com\"] }\n"
        "[[detect]]\ntype = \"webpage\"\n[item.webpage]\ntitle = [{ css = \"h1\" }]\n");
  auto rules = site_rules_for_url(*items::url_parse("https://bbc.com/news/articles/x1"));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]->rule.id, "zz");
  EXPECT_EQ(rules[1]->rule.id, "bbc");
  EXPECT_TRUE(rules[1]->user);
  EXPECT_TRUE(site_rules_for_url(*items::url_parse("https://example.org/")).empty());
}

}  // namespace
}  // namespace varo::siterule
