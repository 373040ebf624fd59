/*
 * Exercises the rule file tools on real files in a temporary folder: migration from format 1, the
 * running of a rule's own cases, and the check of single format-1 steps. Most tests write a rule
 * and its fixture pages through RuleFolder, call the tool on the rule's path, then compare the
 * returned texts and the files left on disk. The sample rules and the sample page are shared, so a
 * change to one of them shifts expected texts in several tests. Messages are compared literally,
 * in whole or in part, so rewording one in the tools means changing it here too.
 */
#include "core/siterule/rule_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "core/siterule/rule_exec.h"
#include "core/siterule/rule_load.h"
#include "libs/platform/files.h"

namespace varo::siterule {
namespace {

namespace fs = std::filesystem;

// The expected counts depend on this text. The body's paragraphs have 28 and 4 characters, and the
// section is expected to have 34, so two more stand between them.
const char* kArticle = R"html(<!doctype html><html><head>
<meta property="og:title" content="标题甲">
<meta name="author" content="王五">
<meta name="citation_isbn" content="9787111111115">
</head><body><h1>标题甲</h1>
<div class="body"><p>这是正文的第一段，写得足够长，长到超过五十个字节的样子。</p><p>第二段。</p></div>
</body></html>)html";

// Files are written and read in binary, so tests can compare them byte for byte on any platform.
// The stream in write is a temporary that closes at the end of its statement, so the file is
// complete before its path is returned.
struct RuleFolder {
  fs::path write(const std::string& rel, const std::string& text) const {
    fs::path p = dir.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  platform::TempDir dir;
};

// Written to show what migration changes: no priority, title before author, a [content] table, and
// two cases. The first case has no url and relies on the one in [source]; the second names a page
// the tests never write.
const std::string kV1 =
    "id = \"news\"\nname = \"某报\"\ntype = \"newspaperArticle\"\n"
    "match = { hosts = [\"news.example.org\"], path = \"^/a/\" }\n"
    "[source]\nurl = \"https://news.example.org/a/1\"\nchecked = \"2025-01-01\"\nauthor = \"me\"\n"
    "[fields]\ntitle = [{ css = \"h1\" }, { meta = \"og:title\" }]\n"
    "author = [{ meta = \"author\", split = \"，\", drop = [\"等\"] }]\n"
    "[content]\nselectors = [\".body\"]\n"
    "[[tests]]\nfixture = \"news-1.html\"\nexpect = { title = \"标题甲\", author = [\"王五\"] }\n"
    "[[tests]]\nfixture = \"news-2.html\"\nurl = \"https://news.example.org/a/2\"\nexpect = { type = "
    "\"newspaperArticle\" }\n";

TEST(SiteRuleTools, MigrationConvertsComparesAndKeepsTheOldFile) {
  RuleFolder F;
  const fs::path rule = F.write("news.toml", kV1);
  // Only the first of the rule's two pages exists, hence one page compared below and news-2.html
  // listed as not compared.
  F.write("fixtures/news-1.html", kArticle);
  auto got = site_rule_migrate(rule);
  ASSERT_TRUE(std::holds_alternative<MigrateOutcome>(got)) << std::get<std::string>(got);
  const auto& o = std::get<MigrateOutcome>(got);
  EXPECT_EQ(o.path, rule);
  EXPECT_EQ(o.backup, F.dir.path() / ".v1" / "news.toml");
  EXPECT_EQ(o.compared, 1u);
  EXPECT_EQ(o.not_compared, std::vector<std::string>{"news-2.html"});
  EXPECT_EQ(RuleFolder::read(o.backup), kV1);
  const std::string v2 = RuleFolder::read(rule);
  // rfind with position 0 matches only at the very start, so this checks that the text begins with
  // the header lines.
  EXPECT_EQ(v2.rfind("# 从第 1 版转来：只转格式，不改取法。\nschema = \"varo.siterule/2\"\n", 0), 0u) << v2;
  // The old rule wrote no priority; the new text spells out 100.
  EXPECT_NE(v2.find("priority = 100\n"), std::string::npos);
  // Fields come out in name order, author before title, while the steps inside title keep their
  // order, since the first step that finds something may decide the value.
  EXPECT_NE(
      v2.find("[item.newspaperArticle]\nauthor = [{ meta = \"author\", split = \"，\", drop = [\"等\"] }]\n"
              "title = [{ css = \"h1\" }, { meta = \"og:title\" }]\n"),
      std::string::npos)
      << v2;
  EXPECT_NE(v2.find("[[sections]]\nkey = \"body\"\nfrom = [{ css = \".body\" }]\n"), std::string::npos);
  EXPECT_NE(v2.find("expect.item = { author = [\"王五\"], title = \"标题甲\" }"), std::string::npos) << v2;
  // The result has to stand as a rule by itself, under the id that its file name gives.
  EXPECT_TRUE(std::holds_alternative<CompiledRulePtr>(site_rule_compile("news", v2, true)));
  EXPECT_FALSE(fs::exists(F.dir.path() / ".news.toml.v2.tmp"));
  // A second run finds format 2.
  auto again = site_rule_migrate(rule);
  // The second run is refused as already converted, not because the backup of the first run is in
  // the way.
  ASSERT_TRUE(std::holds_alternative<std::string>(again));
  EXPECT_EQ(std::get<std::string>(again), "已经是第 2 版，不用转");
}

TEST(SiteRuleTools, MigrationRefusalsLeaveTheFileUntouched) {
  RuleFolder F;
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const RuleFolder&)> prepare;
    std::string message;  // the start of the failure text
  };
  // Cuts the title line out of kV1, newline included. The length is taken from a copy of that
  // line, so the copy must change together with kV1.
  auto no_title = kV1;
  no_title.replace(no_title.find("title = [{ css"),
                   std::string("title = [{ css = \"h1\" }, { meta = \"og:title\" }]\n").size(), "");
  // The priority is put in front of kV1 because a TOML key written after a table header would
  // belong to that table; [enrich] opens a table of its own and can go at the end.
  const Case cases[] = {
      {"priority written",
       "priority = 5\n" + kV1,
       {},
       "第 1 版写了 priority = 5（数大的先用）；第 2 版改成数小的先用、不写是 "
       "100。请按新方向手填后再转，这一份没转"},
      {"no title field",
       no_title,
       {},
       "第 2 版要取到 title 才算认出这一页，原规则的 [fields] 里没写：请先补上它的取法再转，这一份没转"},
      {"the versions differ on a page", kV1,
       [](const RuleFolder& f) {
         // This page has no h1 and no author, and its body is a single character, unlike kArticle.
         f.write("fixtures/news-1.html",
                 "<html><head><meta property=\"og:title\" content=\"标题甲\"></head><body><div "
                 "class=\"body\">短</div></body></html>");
       },
       "用例页 news-1.html 上两版取到的不一样（原文件没动）："},
      {"a backup already there", kV1, [](const RuleFolder& f) { f.write(".v1/news.toml", "old"); },
       "已经有一份备份，不转（免得盖掉它；挪走后再转）"},
      {"a leftover temporary file", kV1, [](const RuleFolder& f) { f.write(".news.toml.v2.tmp", "x"); },
       "建不了临时文件 "},
      {"format 1 validation fails",
       kV1 + "[enrich]\nby = \"issn\"\n",
       {},
       "转出来过不了第 2 版的校验（原文件没动）："},
  };
  for (const auto& c : cases) {
    // A folder of its own for each row keeps one row's backup or temporary file from causing the
    // refusal in the next.
    RuleFolder f;
    const fs::path rule = f.write("news.toml", c.text);
    // Rows without preparation hold an empty function, and calling one would throw.
    if (c.prepare) c.prepare(f);
    auto got = site_rule_migrate(rule);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.name;
    const std::string& msg = std::get<std::string>(got);
    EXPECT_NE(msg.find(c.message), std::string::npos) << c.name << ": " << msg;
    // Whatever the reason for the refusal, the rule must still hold its old bytes.
    EXPECT_EQ(RuleFolder::read(rule), c.text) << c.name;
  }
}

// Builds a format-2 rule with the id "news", so it compiles only from a file named news.toml. The
// extra part goes in before the test cases.
std::string v2_rule(const std::string& tests, const std::string& extra = "") {
  return "schema = \"varo.siterule/2\"\nid = \"news\"\nlabel = \"某报\"\n"
         "match = { hosts = [\"news.example.org\"], path = \"^/a/\" }\n"
         "[source]\nurl = \"https://news.example.org/a/1\"\nchecked = \"2025-01-01\"\nauthor = \"me\"\n"
         "[[detect]]\ntype = \"newspaperArticle\"\n"
         "[item.newspaperArticle]\ntitle = [{ css = \"h1\" }]\nauthor = [{ meta = \"author\" }]\n"
         "[[sections]]\nkey = \"body\"\nfrom = [{ css = \".body\" }]\n" +
         extra + tests;
}

TEST(SiteRuleTools, TestCasesReportEachProblem) {
  RuleFolder F;
  F.write("fixtures/news-1.html", kArticle);
  F.write("fixtures/empty.html", "<html><body></body></html>");
  F.write("fixtures/other.html", "<html><body><p>没有标题</p></body></html>");
  // The six cases are, in order, one that passes, one that fails each kind of check, a page that
  // does not exist, a refusal that is expected, a refusal that does not come, and a page where the
  // rule finds no title. In the first, issued = [] asks for no text, and the absent abstract
  // section passes because it has only not_contains.
  const fs::path rule = F.write(
      "news.toml", v2_rule("[[tests]]\nfixture = \"news-1.html\"\n"
                           "expect.item = { type = \"newspaperArticle\", title = \"标题甲\", author = "
                           "[\"王五\"], issued = [] }\n"
                           "expect.sections = { body = { min_chars = 5, contains = [\"第二段\"], "
                           "not_contains = [\"广告\"] }, abstract = { not_contains = [\"x\"] } }\n"
                           "expect.warnings = [\"field_not_in_type\"]\n"
                           "[[tests]]\nfixture = \"news-1.html\"\nexpect.item = { title = \"别的\" }\n"
                           "expect.sections = { body = { min_chars = 1000, contains = [\"没有的\"], "
                           "not_contains = [\"第二段\"] } }\n"
                           "[[tests]]\nfixture = \"missing.html\"\ngolden = \"missing.md\"\n"
                           "[[tests]]\nfixture = \"empty.html\"\nreject = \"page_empty\"\n"
                           "[[tests]]\nfixture = \"news-1.html\"\nreject = \"page_empty\"\n"
                           "[[tests]]\nfixture = \"other.html\"\nexpect.item = { title = \"x\" }\n",
                           "[[sections]]\nkey = \"abstract\"\nfrom = [{ css = \".abstract\" }]\n"));
  auto report = site_rule_test_file(rule);
  ASSERT_FALSE(report.error) << *report.error;
  EXPECT_EQ(report.id, "news");
  ASSERT_EQ(report.cases.size(), 6u);
  EXPECT_TRUE(report.cases[0].problems.empty()) << report.cases[0].problems[0];
  // The order is that of run_case: item fields, then a section's length, wanted and unwanted
  // words, and the warnings last, at index 4.
  const std::vector<std::string> second = {
      "expect.item.title：要 [\"别的\"]，取到 [\"标题甲\"]",
      "expect.sections.body：只有 34 个字，要至少 1000",
      "expect.sections.body：没有「没有的」",
      "expect.sections.body：不该有「第二段」",
  };
  ASSERT_GE(report.cases[1].problems.size(), 5u);
  for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(report.cases[1].problems[i], second[i]);
  // The case writes no warnings, so the finding that the first case expects is a problem here.
  EXPECT_EQ(report.cases[1].problems[4].rfind("expect.warnings：要 []，实际 [\"field_not_in_type（", 0), 0u)
      << report.cases[1].problems[4];
  // The golden file does not exist either, but the case ends at the unreadable page, so there is
  // one problem and not two.
  ASSERT_EQ(report.cases[2].problems.size(), 1u);
  EXPECT_EQ(report.cases[2].problems[0].rfind("用例页 fixtures/missing.html 读不了：", 0), 0u);
  EXPECT_TRUE(report.cases[3].problems.empty()) << report.cases[3].problems[0];
  EXPECT_EQ(report.cases[4].problems, std::vector<std::string>{"应以 page_empty 被拒，却收下了"});
  // With no rule locked the case ends before its expected title is compared, so only the outcome
  // of the tried rule is reported.
  ASSERT_EQ(report.cases[5].problems.size(), 1u);
  EXPECT_EQ(report.cases[5].problems[0], "这一页没有哪份规则取到条目：[(\"news\", no_item)]");
}

TEST(SiteRuleTools, GoldenCasesRenderWithTheClockFrozen) {
  RuleFolder F;
  F.write("fixtures/news-1.html", kArticle);
  const fs::path rule =
      F.write("news.toml", v2_rule("[[tests]]\nfixture = \"news-1.html\"\ngolden = \"news-1.md\"\n"));
  // A golden text that is wrong on purpose: the failure message then carries the true rendering,
  // which the next step takes out of it.
  F.write("fixtures/news-1.md", "x\n");
  auto first = site_rule_test_file(rule);
  ASSERT_EQ(first.cases.size(), 1u);
  ASSERT_EQ(first.cases[0].problems.size(), 1u);
  const std::string& p = first.cases[0].problems[0];
  ASSERT_EQ(p.rfind("golden：渲染出的 md 与期望的不一样（第 1 行起不同）；渲染出的是：\n", 0), 0u) << p;
  // The rendering is the golden text: the next run passes, twice over (the clock is frozen).
  const std::string rendered = p.substr(p.find("：\n") + std::string("：\n").size());
  EXPECT_NE(rendered.find("# 标题甲"), std::string::npos);
  F.write("fixtures/news-1.md", rendered);
  EXPECT_TRUE(site_rule_test_file(rule).cases[0].problems.empty());
  // All rendered lines still match and the golden text has one more, so no differing line can be
  // named.
  F.write("fixtures/news-1.md", rendered + "extra\n");
  auto longer = site_rule_test_file(rule);
  EXPECT_NE(longer.cases[0].problems[0].find("（长度不同）"), std::string::npos);

  auto no_checked = v2_rule("[[tests]]\nfixture = \"news-1.html\"\ngolden = \"news-1.md\"\n");
  // The 22 characters replaced are the whole of checked = "2025-01-01"; the new date has a
  // one-digit month.
  no_checked.replace(no_checked.find("checked = \"2025-01-01\""), 22, "checked = \"2025-1-01\"");
  const fs::path bad = F.write("bad.toml", no_checked);
  auto r = site_rule_test_file(bad);
  ASSERT_TRUE(r.error);  // an invalid date fails validation before any case runs
  EXPECT_NE(r.error->find("source.checked：「2025-1-01」不是合法日期"), std::string::npos);
}

TEST(SiteRuleTools, RuleLevelFailures) {
  RuleFolder F;
  // The id "news" does not fit old.toml either, but the format is checked first, so the advice to
  // migrate is what comes back.
  const fs::path v1 = F.write("old.toml", kV1);
  EXPECT_EQ(site_rule_test_file(v1).error, "旧格式（第 1 版）：先转成第 2 版：" + migrate_command_hint(v1));
  // The same text fails as x.toml and passes as news.toml below; only the file name differs.
  const fs::path none = F.write("x.toml", v2_rule(""));
  auto r = site_rule_test_file(none);
  EXPECT_NE(r.error.value_or("").find("id：「news」"), std::string::npos);
  const fs::path empty = F.write("news.toml", v2_rule(""));
  auto ok = site_rule_test_file(empty);
  EXPECT_FALSE(ok.error);
  // A rule without cases is no error: the report has neither an error nor any case.
  EXPECT_TRUE(ok.cases.empty());
  EXPECT_EQ(site_rule_test_file(F.dir.path() / "gone.toml").error.value_or("").rfind("读不了：", 0), 0u);
}

}  // namespace
}  // namespace varo::siterule

namespace varo::siterule {
namespace {

// Steps are built in code, not parsed from TOML, so combinations can be tried one at a time. Each
// row becomes the steps of one field named "f".
TEST(SiteRuleFieldCompile, FirstFaultyStepWithItsFieldAndPosition) {
  auto step = [](std::function<void(Step&)> set) {
    Step s;
    set(s);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> error;
  };
  // Positions count from 0, so a fault in the second step is reported as f[1]. An attr alone names
  // no source and meta with css names two; both get the same message. No error means the steps are
  // accepted.
  const Case cases[] = {
      {"attr alone",
       {step([](Step& s) { s.attr = "href"; })},
       "fields.f[0]：meta、css、jsonld 要写且只写一个"},
      {"css with attr", {step([](Step& s) { s.css = "a", s.attr = "href"; })}, std::nullopt},
      {"jsonld with attr",
       {step([](Step& s) { s.jsonld = "a.b", s.attr = "href"; })},
       "fields.f[0]：attr 只能和 css 一起写"},
      {"drop with split_whitespace",
       {step([](Step& s) { s.meta = "m", s.split_whitespace = true, s.drop = {{"等"}}; })},
       std::nullopt},
      {"drop alone at the second step",
       {step([](Step& s) { s.meta = "m"; }), step([](Step& s) { s.meta = "m", s.drop = {{"等"}}; })},
       "fields.f[1]：drop 只能配 split 或 split_whitespace 写"},
      {"meta with css",
       {step([](Step& s) { s.meta = "m", s.css = "a"; })},
       "fields.f[0]：meta、css、jsonld 要写且只写一个"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_fields_compile({{"f", c.steps}}), c.error) << c.name;
}

}  // namespace
}  // namespace varo::siterule
