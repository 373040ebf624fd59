// `varo siterule`, run as the built program in a temporary data root, and a
// web page converted with a user's site rule from a loopback stub.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::testing::VaroEnv;

// Reads the file as bytes, so the text compares exactly with what a test wrote. A file that cannot
// be opened gives an empty string, not a failure.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the folders on the way, because a fresh data root need not have `siterules` or
// `fixtures` yet. It returns the path so that a caller can hand it straight to a command.
fs::path siterule_put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// Builds a complete format-2 rule that matches only paths beginning with `/a/`. `tail` is appended
// after the `[[sections]]` entry, so it has to open with a table header of its own, such as
// `[[tests]]`; bare keys would become part of that section.
std::string rule(const std::string& id, const std::string& host, const std::string& tail = "") {
  return "schema = \"varo.siterule/2\"\nid = \"" + id + "\"\nlabel = \"某报\"\nmatch = { hosts = [\"" + host +
         "\"], path = \"^/a/\" }\n"
         "[[detect]]\ntype = \"newspaperArticle\"\n"
         "[item.newspaperArticle]\ntitle = [{ css = \"h1.headline\" }]\nauthor = [{ meta = \"byline\" }]\n"
         "issued = [{ css = \"time\", attr = \"datetime\" }]\ncontainer-title = [{ meta = \"og:site_name\" "
         "}]\n"
         "[[sections]]\nkey = \"body\"\nfrom = [{ css = \"div.story\", remove = [\".ad\"] }]\n" +
         tail;
}

// Each value the rule picks has a wrong neighbour close by: the `<title>` differs from the
// headline, the shown date from the `datetime` attribute, and an advertisement sits inside the
// story. A value taken from the wrong place therefore shows in the assertions.
const char* kPage = R"html(<!doctype html><html><head><title>站点标题 | 某报</title>
<meta name="byline" content="赵六"><meta property="og:site_name" content="某报">
</head><body><nav>导航 导航 导航</nav>
<h1 class="headline">今天的新闻</h1><time datetime="2025-03-05">三月五日</time>
<div class="story"><p>正文第一段，规则取到的正文。</p><div class="ad">广告不要</div><p>正文第二段。</p></div>
<footer>页脚</footer></body></html>)html";

// A signed-in data root that may fetch from the loopback page stub.
VaroEnv page_env() {
  auto env = varo::testing::signed_in_env();
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  varo::testing::url_notice_accept(env);
  return env;
}

// Answers any path with the same page, so a different result for `/a/1` and `/b/1` can only come
// from the rule's path pattern.
varo::testing::StubResponse page_response(const varo::testing::StubRequest&) {
  return varo::testing::StubResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, kPage};
}

// The Markdown a conversion wrote under `dir`.
std::string written_md(const fs::path& dir) {
  // With several Markdown files the last one visited wins, so each conversion needs an output
  // folder of its own. With none the result is empty, and the callers' checks for expected text
  // fail.
  std::string md;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".md") md = read(e.path());
  return md;
}

// A user rule with a built-in rule's id takes its place, yet both stay in the list, each with a
// note about the other. A file in the old format is listed too, with the reason it is not in
// effect.
TEST(SiteruleCommand, ListShowsBuiltinAndUserRulesWithTheirState) {
  VaroEnv env;
  siterule_put(env.root() / "siterules" / "bbc.toml",
      "schema = \"varo.siterule/2\"\nid = \"bbc\"\nlabel = \"我的 BBC\"\nmatch = { hosts = [\"bbc.com\"] }\n"
      "[[detect]]\ntype = \"newspaperArticle\"\n[item.newspaperArticle]\ntitle = [{ css = \"h1\" }]\n");
  siterule_put(env.root() / "siterules" / "old.toml",
      "id = \"old\"\nname = \"Old\"\ntype = \"book\"\nmatch = { hosts = [\"o.org\"] }\n");
  auto r = env.run({"siterule", "list", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json rules = json::parse(r.out)["rules"];
  // These start as null, so a rule absent from the list yields null members below and the
  // comparisons fail.
  json builtin_bbc, user_bbc, old;
  for (const auto& e : rules) {
    if (e["id"] == "bbc" && e["origin"] == "builtin") builtin_bbc = e;
    if (e["id"] == "bbc" && e["origin"] == "user") user_bbc = e;
    if (e["id"] == "old") old = e;
  }
  EXPECT_EQ(builtin_bbc["note"], "被作家自己的同编号规则代替，不用");
  EXPECT_EQ(user_bbc["note"], "已代替内置的同编号规则 bbc（BBC）");
  EXPECT_EQ(user_bbc["format"], 2);
  EXPECT_TRUE(user_bbc["problem"].is_null());
  EXPECT_EQ(old["format"], 1);
  // `rfind` with position 0 can only match at the start, so this is a prefix test. The rest of the
  // message is left open because it varies with the temporary data root.
  EXPECT_EQ(old["problem"].get<std::string>().rfind(
                "旧格式（第 1 版），现在不读；转成第 2 版：varo siterule migrate ", 0),
            0u);
  // Keys in the documented order.
  EXPECT_EQ(r.out.substr(0, 20), "{\"rules\":[{\"id\":\"bbc");
  EXPECT_NE(r.out.find("\"id\":\"bbc\",\"label\":\"BBC\",\"origin\":\"builtin\",\"format\":2,\"types\":"),
            std::string::npos);

  auto text = env.run({"siterule", "list"});
  ASSERT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find(
                "old                  第 1 版  自己的  Old  o.org  priority 0（数大的先）\n    ✗ 不生效："),
            std::string::npos)
      << text.out;
}

TEST(SiteruleCommand, CheckReportsEveryFileAndFailsOnAnyProblem) {
  VaroEnv env;
  // The item table is left empty on purpose: a rule without any field still passes the check. Its
  // id equals a built-in one, which brings out a remark but no failure.
  const auto good = env.write(
      "rules/bbc.toml",
      "schema = \"varo.siterule/2\"\nid = \"bbc\"\nlabel = \"B\"\nmatch = { hosts = [\"bbc.com\"] }\n"
      "[[detect]]\ntype = \"newspaperArticle\"\n[item.newspaperArticle]\n");
  // Breaks several requirements at once, so the test can tell a check that collects every problem
  // from one that stops at the first.
  const auto bad = env.write(
      "rules/bad.toml",
      "schema = \"varo.siterule/1\"\nid = \"bad\"\nlabel = \"\"\nmatch = { hosts = [] }\ndetect = []\n");
  auto one = env.run({"siterule", "check", good.string()});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out,
            "✓ " + good.string() +
                "（第 2 版）\n  · 与内置规则 bbc（BBC）同编号：放在 siterules/ 里时代替内置的那份\n");
  // The same text, now inside the data root's `siterules` folder, changes the remark from "would
  // replace" the built-in rule to "has replaced" it.
  const auto inside = siterule_put(env.root() / "siterules" / "bbc.toml", read(good));
  auto in_folder = env.run({"siterule", "check", inside.string()});
  EXPECT_NE(in_folder.out.find("已代替内置的同编号规则 bbc（BBC）"), std::string::npos) << in_folder.out;

  auto both = env.run({"siterule", "check", good.string(), bad.string(), "--json"});
  // One bad file is enough for exit code 1, although the good file beside it is still reported
  // without problems and in the order given.
  EXPECT_EQ(both.exit_code, 1);
  const json files = json::parse(both.out)["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["format"], 2);
  EXPECT_TRUE(files[0]["problems"].empty());
  const json problems = files[1]["problems"];
  EXPECT_EQ(problems[0], "schema：要写成「varo.siterule/2」");
  // Only the schema problem has a fixed place, the first; the others are searched for, so their
  // order may change.
  EXPECT_NE(std::find(problems.begin(), problems.end(), "label：不能为空，最多 100 个字"), problems.end());
  EXPECT_NE(std::find(problems.begin(), problems.end(), "detect：要有 1 到 8 条 [[detect]]"), problems.end());

  auto missing = env.run({"siterule", "check", (env.work() / "nope.toml").string(), "--json"});
  EXPECT_EQ(missing.exit_code, 1);
  // A path that does not exist still gets its entry in `files`, with a null format because nothing
  // could be read.
  EXPECT_TRUE(json::parse(missing.out)["files"][0]["format"].is_null());
}

TEST(SiteruleCommand, TestRunsTheRulesCases) {
  VaroEnv env;
  const fs::path folder = env.root() / "siterules";
  // Both cases use the same page and differ in what they expect: the first holds, the second asks
  // for a title the page does not have. One run thus shows a passing and a failing case.
  siterule_put(folder / "news.toml",
      rule("news", "news.example.org",
           "[[tests]]\nfixture = \"news-1.html\"\nurl = \"https://news.example.org/a/1\"\n"
           "expect.item = { type = \"newspaperArticle\", title = \"今天的新闻\", author = [\"赵六\"], issued "
           "= \"2025-03-05\" }\n"
           "expect.sections = { body = { contains = [\"正文第二段\"], not_contains = [\"广告\"] } }\n"
           "[[tests]]\nfixture = \"news-2.html\"\nurl = \"https://news.example.org/a/2\"\nexpect.item = { "
           "title = \"别的\" }\n"));
  // Fixture names in a rule are looked up in the `fixtures` folder beside the rule file.
  siterule_put(folder / "fixtures" / "news-1.html", kPage);
  siterule_put(folder / "fixtures" / "news-2.html", kPage);
  auto r = env.run({"siterule", "test", "news", "--json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const json report = json::parse(r.out)["rules"][0];
  EXPECT_EQ(report["id"], "news");
  EXPECT_TRUE(report["error"].is_null());
  EXPECT_EQ(report["cases"][0]["problems"], json::array()) << r.out;
  EXPECT_EQ(report["cases"][1]["problems"][0], "expect.item.title：要 [\"别的\"]，取到 [\"今天的新闻\"]");

  // Without an id the command runs the tests of the user's rules, here the single rule `news`, and
  // prints the details of a failed case indented below its line.
  auto text = env.run({"siterule", "test"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_NE(text.out.find("✓ news news-1.html\n✗ news news-2.html\n  expect.item.title"), std::string::npos)
      << text.out;

  // A bare word is taken as the id of a user rule and looked up as `foo.toml`; the `./x.toml`
  // below is taken as a path instead.
  auto foo = env.run({"siterule", "test", "foo"});
  EXPECT_EQ(foo.exit_code, 1);
  EXPECT_NE(foo.err.find("自己写的站点规则里没有 foo.toml"), std::string::npos) << foo.err;

  const auto x = env.write("x.toml", rule("x", "x.example.org"));
  // A rule with no tests counts as a failure, so an untested rule cannot pass for a tested one.
  auto no_tests = env.run({"siterule", "test", "./x.toml"});
  EXPECT_EQ(no_tests.exit_code, 1);
  EXPECT_EQ(no_tests.out, "✗ x：没有 [[tests]]\n");
}

TEST(SiteruleCommand, RunShowsTheStepsOnASavedPage) {
  VaroEnv env;
  siterule_put(env.root() / "siterules" / "news.toml", rule("news", "news.example.org"));
  const auto page = env.write("page.html", kPage);
  auto r = env.run({"siterule", "run", page.string(), "--url", "https://news.example.org/a/1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json report = json::parse(r.out);
  // `tried` holds pairs of rule id and outcome, in this case a single rule that produced a result.
  EXPECT_EQ(report["tried"], json::parse("[[\"news\",\"produced\"]]"));
  EXPECT_EQ(report["rule"], "news");
  EXPECT_EQ(report["detected_type"], "newspaperArticle");
  EXPECT_EQ(report["fallback"], false);
  EXPECT_EQ(report["fields"]["author"], json::parse("[\"赵六\"]"));
  EXPECT_NE(report["sections"]["body"].get<std::string>().find("正文第二段"), std::string::npos);
  EXPECT_EQ(report["item"]["type"], "newspaperArticle");
  EXPECT_EQ(report["item"]["csl"]["container-title"], "某报");

  // The address alone selects the rule: the same saved page under another host matches none. That
  // is a normal outcome with exit code 0, unlike the malformed address and the unreadable page
  // below.
  auto other = env.run({"siterule", "run", page.string(), "--url", "https://elsewhere.org/a/1"});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_NE(other.out.find("没有对得上这个网址的站点规则，按通用方式收\n"), std::string::npos) << other.out;

  auto bad_url = env.run({"siterule", "run", page.string(), "--url", "nope"});
  EXPECT_EQ(bad_url.exit_code, 1);
  EXPECT_NE(bad_url.err.find("网址不对：nope"), std::string::npos) << bad_url.err;
  auto missing = env.run({"siterule", "run", (env.work() / "gone.html").string(), "--url", "https://a.org/"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("读不了 "), std::string::npos) << missing.err;
}

TEST(SiteruleCommand, MigrateConvertsOrExplainsWhyNot) {
  VaroEnv env;
  const auto v1 = env.write("rules/news.toml",
                            "id = \"news\"\nname = \"某报\"\ntype = \"newspaperArticle\"\nmatch = { hosts = "
                            "[\"news.example.org\"] }\n"
                            "[fields]\ntitle = [{ css = \"h1.headline\" }]\n"
                            "[[tests]]\nfixture = \"news-1.html\"\nurl = "
                            "\"https://news.example.org/a/1\"\nexpect = { title = \"今天的新闻\" }\n");
  // The migration compares old and new results on the rule's own fixtures, so the page must be in
  // place for `compared` to reach 1.
  env.write("rules/fixtures/news-1.html", kPage);
  auto r = env.run({"siterule", "migrate", v1.string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const json o = json::parse(r.out);
  EXPECT_EQ(o["path"], v1.string());
  EXPECT_EQ(o["backup"], (v1.parent_path() / ".v1" / "news.toml").string());
  EXPECT_EQ(o["compared"], 1);
  EXPECT_EQ(o["not_compared"], json::array());
  // The converted rule replaces the file at its old path, with the original kept under `.v1`, so
  // the same path must now pass the format-2 check.
  EXPECT_EQ(env.run({"siterule", "check", v1.string()}).exit_code, 0);

  // A second migration is refused. With `--json` the refusal is an error object on standard
  // output, without it a sentence on standard error; the exit code is 1 both times.
  auto again = env.run({"siterule", "migrate", v1.string(), "--json"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(
      json::parse(again.out),
      json::parse(R"({"type":"error","error":{"reason":"not_migrated","message":"已经是第 2 版，不用转"}})"));
  auto plain = env.run({"siterule", "migrate", v1.string()});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_NE(plain.err.find("没转：已经是第 2 版，不用转"), std::string::npos) << plain.err;
}

TEST(SiteruleCommand, SchemaPrintsTheCatalogue) {
  VaroEnv env;
  auto j = env.run({"siterule", "schema", "--json"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const json s = json::parse(j.out);
  EXPECT_EQ(s["schema"], "varo.siterule/2");
  // Without this flag the nested loops would pass silently if the type or the field were gone from
  // the catalogue.
  bool found = false;
  for (const auto& t : s["types"])
    if (t["type"] == "book")
      for (const auto& f : t["fields"])
        if (f["id"] == "price") {
          found = true;
          EXPECT_EQ(f["value"], "struct:money");
          EXPECT_FALSE(f["members"].empty());
        }
  EXPECT_TRUE(found);
  // With both options given, `--markdown` decides the output.
  auto md = env.run({"siterule", "schema", "--markdown", "--json"});
  EXPECT_EQ(md.out.rfind("站点规则格式 `varo.siterule/2`，字段来自 varo 总 schema ", 0), 0u)
      << md.out.substr(0, 200);
  EXPECT_NE(md.out.find("| `title` | 标题 | text | 必填 |  |  |"), std::string::npos);
}

// The web page road uses the user's rule for the page's address: its body,
// title and byline reach the Markdown; the readable fallback would have kept
// the advertisement and missed the author.
TEST(SiteruleCommand, WebPageConversionAppliesAMatchingRule) {
  auto env = page_env();
  varo::testing::HttpStub stub(page_response);
  siterule_put(env.root() / "siterules" / "local.toml", rule("local", "127.0.0.1"));
  auto r = env.run({stub.base_url() + "/a/1", "-o", "out/"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  std::string md = written_md(env.work() / "out");
  EXPECT_NE(md.find("extract_method: \"siterule:local\""), std::string::npos) << md;
  EXPECT_NE(md.find("赵六"), std::string::npos) << md;
  // The rule's `container-title` comes out under the name `journal` in the Markdown header.
  EXPECT_NE(md.find("journal: \"某报\""), std::string::npos) << md;
  EXPECT_NE(md.find("# 今天的新闻"), std::string::npos) << md;
  EXPECT_NE(md.find("正文第二段"), std::string::npos);
  EXPECT_EQ(md.find("广告不要"), std::string::npos) << md;
  EXPECT_EQ(md.find("页脚"), std::string::npos);

  // Another path of the same host is not the rule's: the readable content.
  auto other = env.run({stub.base_url() + "/b/1", "-o", "out2/"});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  // Reads from `out2`, since `out` still holds the document made by the rule.
  md = written_md(env.work() / "out2");
  EXPECT_NE(md.find("extract_method: \"readability\""), std::string::npos) << md;
}

// Rules still in the old "adapters" folder are moved into "siterules" before
// the first reading of the user's rules, by the command and by conversion.
TEST(SiteruleCommand, RulesInTheOldFolderAreMovedBeforeTheyAreRead) {
  VaroEnv env;
  siterule_put(env.root() / "adapters" / "mine.toml", rule("mine", "mine.example.org"));
  auto r = env.run({"siterule", "list", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json rules = json::parse(r.out)["rules"];
  json mine;
  for (const auto& e : rules)
    if (e["id"] == "mine") mine = e;
  ASSERT_FALSE(mine.is_null()) << r.out;
  EXPECT_EQ(mine["origin"], "user");
  EXPECT_TRUE(mine["problem"].is_null()) << mine.dump();
  EXPECT_TRUE(fs::exists(env.root() / "siterules" / "mine.toml"));
  // The file must be gone from the old folder: it is moved, not copied.
  EXPECT_FALSE(fs::exists(env.root() / "adapters" / "mine.toml"));

  // Uses a second data root, because the `list` run above has already moved the first one's rules.
  // Here the conversion has to do the move itself.
  auto conv = page_env();
  varo::testing::HttpStub stub(page_response);
  siterule_put(conv.root() / "adapters" / "local.toml", rule("local", "127.0.0.1"));
  auto c = conv.run({stub.base_url() + "/a/1", "-o", "out/"});
  ASSERT_EQ(c.exit_code, 0) << c.err << c.out;
  const std::string md = written_md(conv.work() / "out");
  EXPECT_NE(md.find("extract_method: \"siterule:local\""), std::string::npos) << md;
  EXPECT_TRUE(fs::exists(conv.root() / "siterules" / "local.toml"));
}

}  // namespace
