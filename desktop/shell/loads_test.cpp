// The page loads against the real program on a library the test makes.
#include "desktop/shell/loads.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <set>

#include "desktop/records/records.h"
#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"
#include "testing/scoped_env.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace varo_desktop::shell {
namespace {

using varo::testing::ScopedEnv;

// The generated library, with loads run against it.
struct Library : testing::TestLibrary {
  // EXPECT, because gtest's ASSERT macros return from the function and do not compile in a
  // constructor. A library that is not ready is recorded as a failure and the test body still
  // runs.
  Library() { EXPECT_TRUE(ready()); }
  // The request is taken by value, so filling in its library leaves the caller's copy alone and
  // one request can serve several loads. A failed load is recorded with its detail and gives null
  // JSON, on which the caller's value checks then fail.
  json load(Load l, LoadRequest r = {}) {
    ScopedEnv scope(env.env);
    if (r.library.empty()) r.library = lib.string();
    auto v = load_run(l, r, cli::new_token(), varo::testing::varo_program());
    EXPECT_TRUE(v.ok()) << load_name(l) << ": " << (v.ok() ? "" : cli::run_error_detail(v.error()));
    return v.ok() ? json::parse(v.value()) : json();
  }
};

// Collects the titles in a set, so a repeated title makes the result smaller than the row list. A
// row with no title throws from at() and fails the test.
std::set<std::string> titles(const json& rows) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(r.at("title").get<std::string>());
  return out;
}

// The loads are chained as the pages are: the Topics answer supplies the folder the Topic load
// opens, and the Materials answer supplies the file the Document load reads. Changing what a list
// returns therefore also affects the later checks.
TEST(ShellLoads, PagesShowTheLibraryTheProgramReports) {
  Library l;
  auto home = l.load(Load::Home);
  EXPECT_EQ(home["totals"]["items"], 3);
  EXPECT_EQ(home["totals"]["cards"], 1);
  EXPECT_EQ(home["totals"]["topics"], 1);
  EXPECT_EQ(home["recent"].size(), 3u);

  auto materials = l.load(Load::Materials);
  EXPECT_EQ(materials["total"], 3);
  EXPECT_EQ(materials["rows"].size(), 3u);
  // Three rows with three different titles: a material listed twice would leave the set at two.
  EXPECT_EQ(titles(materials["rows"]).size(), 3u);
  EXPECT_EQ(materials["page"], 1);
  for (const auto& r : materials["rows"]) EXPECT_FALSE(r["sub"].get<std::string>().empty());

  // The same filter field serves whichever list is loaded, so one request is reused for Materials,
  // Cards and Topics with its text changed in between.
  LoadRequest f;
  f.filter = "量子";
  auto filtered = l.load(Load::Materials, f);
  EXPECT_EQ(filtered["total"], 1);
  f.filter = "没有这个词";
  EXPECT_EQ(l.load(Load::Materials, f)["total"], 0);
  // The library's one card is titled 量子比特, which does not contain this word, so a match shows that
  // the card filter looks at more than the title.
  f.filter = "叠加";
  EXPECT_EQ(l.load(Load::Cards, f)["total"], 1);
  f.filter = "没有这个词";
  EXPECT_EQ(l.load(Load::Topics, f)["total"], 0);

  auto cards = l.load(Load::Cards);
  EXPECT_EQ(cards["total"], 1);
  ASSERT_EQ(cards["rows"].size(), 1u);
  EXPECT_EQ(cards["rows"][0]["title"], "量子比特");

  auto topics = l.load(Load::Topics);
  EXPECT_EQ(topics["total"], 1);
  ASSERT_EQ(topics["groups"].size(), 1u);
  EXPECT_TRUE(topics["groups"][0]["key"].is_null());  // not grouped: no head
  EXPECT_EQ(topics["groups"][0]["members"][0]["title"], "量子计算专题");
  EXPECT_TRUE(topics["page"].is_null()) << "one page shows no pager";
  LoadRequest t;
  // The path is passed on exactly as the list gave it; the Topic load must accept it without any
  // rewriting.
  t.topic = topics["groups"][0]["members"][0]["path"];
  auto topic = l.load(Load::Topic, t);
  EXPECT_EQ(topic["title"], "量子计算专题");
  ASSERT_EQ(topic["chapters"].size(), 1u);
  EXPECT_EQ(topic["chapters"][0]["title"], "第一章 量子比特");
  // The Topic page acts on the topic's own folder and its sources' references.
  EXPECT_FALSE(topic["path"].get<std::string>().empty());
  // The rows drawn for the sources must pair up with the sources themselves, one row for one
  // source.
  EXPECT_EQ(topic["source_rows"].size(), topic["sources"].size());

  LoadRequest q;
  q.query = "量子";
  // Scope 0 keeps the search to materials. The library also has a card and a topic whose titles
  // contain 量子, so the single item shows that the scope was applied.
  q.scope = 0;
  auto search = l.load(Load::Search, q);
  ASSERT_EQ(search["items"].size(), 1u);
  // Tags around the matched 量子 would cut 量子比特 in two. Finding the word whole, and no span tag,
  // shows that the subtitle went through the markup removal.
  EXPECT_NE(search["items"][0]["sub"].get<std::string>().find("量子比特"), std::string::npos);
  EXPECT_EQ(search["items"][0]["sub"].get<std::string>().find("<span"), std::string::npos);
  // The engine's parsed terms give the page its chips: a negated word has
  // one, the plain word none; the sections come with the answer's totals.
  q.query = "量子 -猫咪";
  auto narrowed = l.load(Load::Search, q);
  ASSERT_EQ(narrowed["chips"].size(), 1u) << narrowed.dump();
  EXPECT_EQ(narrowed["chips"][0]["text"], "不含 猫咪");
  EXPECT_EQ(narrowed["chips"][0]["raw"], "-猫咪");
  // The start is a byte offset into the query, not a character count: 量子 takes six bytes in UTF-8
  // and the space one, so the chip starts at 7. Cutting the raw term out of the query depends on
  // that unit.
  EXPECT_EQ(narrowed["chips"][0]["start"], std::string("量子 ").size());
  // The scope is still 0 here, yet the view has three sections; the first one holds the materials.
  ASSERT_EQ(narrowed["sections"].size(), 3u);
  EXPECT_EQ(narrowed["sections"][0]["title"], "素材");
  EXPECT_EQ(narrowed["sections"][0]["rows"].size(), 1u);
  EXPECT_EQ(narrowed["sections"][0]["rows"][0]["id"], "found-item-0");
  EXPECT_EQ(narrowed["sections"][0]["total"], 1);

  auto place = l.load(Load::Place);
  EXPECT_EQ(place["place"], l.lib.string());
  auto account = l.load(Load::Account);
  EXPECT_EQ(account["logged_in"], true);
  EXPECT_EQ(account["vault"], l.lib.string());
  EXPECT_EQ(account["name"], "林知远");
  EXPECT_EQ(account["credit"], "可用 120.00 点，本月 200.00 点，已用 80.00 点");
  EXPECT_EQ(account["available"], "120.00");
  // The number and the text must agree: 120.00 points are 1200000 here, which makes 10000 units to
  // a point. The three amounts also add up, 120 available and 80 used out of 200.
  EXPECT_EQ(account["available_mc"], 1200000u) << "the credit as a number, for the priced dialogs";
  EXPECT_EQ(account["total"], "200.00");
  EXPECT_EQ(account["avatar"], "林");
  auto policy = l.load(Load::Policy);
  // A line is a pair of label and value, so index 1 is the value. A library whose policy was not
  // changed reads as open to cloud processing.
  ASSERT_EQ(policy["lines"].size(), 1u);
  EXPECT_EQ(policy["lines"][0][1], "可以交给云端处理");
  auto engine = l.load(Load::Engine);
  EXPECT_EQ(engine["lines"][0][0], "本地引擎");
  auto originals = l.load(Load::Originals);
  EXPECT_EQ(originals["original"], "copy");

  // The Document page reads the material the list named.
  LoadRequest d;
  // The list gives a material's path relative to the library's docs folder, while the Document
  // load takes a full file path, so the two are joined here.
  d.doc = (l.lib / "docs" / materials["rows"][0]["path"].get<std::string>()).string();
  auto doc = l.load(Load::Document, d);
  EXPECT_FALSE(doc["title"].get<std::string>().empty());
  EXPECT_EQ(doc["path"], d.doc);
}

TEST(ShellLoads, ThePolicyChangesThroughTheProgramAndReadsBack) {
  Library l;
  // The calls below go to the program without Library::load, which would set the environment
  // itself, so the test has to hold the scope for its whole length.
  ScopedEnv scope(l.env.env);
  auto set = policy_set_run(l.lib.string(), true, cli::new_token(), varo::testing::varo_program());
  ASSERT_TRUE(set.ok()) << cli::run_error_detail(set.error());
  // The answer of the change is already the policy as read back, in the Policy load's view, so the
  // window needs no second load to show it.
  EXPECT_EQ(json::parse(set.value())["local_only"], true);
  LoadRequest r;
  r.library = l.lib.string();
  // A separate run of the program reads the policy again, which shows that the change was stored
  // in the library and not just echoed by the run that made it.
  auto read = load_run(Load::Policy, r, cli::new_token(), varo::testing::varo_program());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(json::parse(read.value())["lines"][0][1], "只在这台电脑上处理");
  // Builds the arguments without running anything, so the folder need not exist. It covers the
  // other direction: false becomes allow-cloud.
  EXPECT_EQ(policy_set_args("/l", false),
            (std::vector<std::string>{"library", "policy", "/l", "--set", "allow-cloud", "--json"}));
}

TEST(ShellLoads, FailuresReachThePageAsTheirMessage) {
  Library l;
  ScopedEnv scope(l.env.env);
  // load_run is called directly because Library::load would record the expected failure as a test
  // failure. Naming a library that does not exist is the point, so the request sets it explicitly.
  LoadRequest r;
  r.library = (l.env.dir() / "no-such-library").string();
  auto missing = load_run(Load::Home, r, cli::new_token(), varo::testing::varo_program());
  ASSERT_FALSE(missing.ok());
  // The kind separates this failure from the unreadable document further down, which is reported
  // as Shape.
  EXPECT_EQ(missing.error().kind, cli::RunError::Kind::Exit);
  EXPECT_FALSE(load_failure_text(missing.error()).empty());
  // The list answers for a missing folder, with the index's problem, which
  // the page shows.
  auto list = load_run(Load::Materials, r, cli::new_token(), varo::testing::varo_program());
  ASSERT_TRUE(list.ok());
  EXPECT_NE(nlohmann::json::parse(list.value())["problem"].get<std::string>().find("库目录不存在"),
            std::string::npos);
  LoadRequest d;
  d.doc = (l.env.dir() / "gone.md").string();
  // The request leaves the library empty and no program is passed; a document that cannot be read
  // still comes back as an error value and not as an exception.
  auto doc = load_run(Load::Document, d, cli::new_token());
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().kind, cli::RunError::Kind::Shape);
}

TEST(ShellLoads, AnswersOfTheWrongShapeFailTheLoad) {
  // The answers differ from a good one in small ways: Home has no totals, one Cards answer has an
  // object where its list belongs, the next has no total, and one recipe has no name. Account and
  // Backup get JSON that is not an object.
  struct Case {
    Load load;
    const char* answer;
  } cases[] = {
      {Load::Home, R"({"recent":[],"interests":[]})"},
      {Load::Cards, R"({"total":0,"page":1,"pages":1,"cards":{}})"},
      {Load::Cards, R"({"page":1,"pages":1,"cards":[]})"},
      {Load::Topics, R"({"total":0,"page":1,"pages":1,"groups":[],"unreadable":[]})"},
      {Load::Search, R"({"totals":{}})"},
      {Load::Recipes, R"({"recipes":[{"description":"x","source":"user"}]})"},
      {Load::Recipes, R"({"list":[]})"},
      {Load::Account, R"([1,2])"},
      {Load::Backup, R"("x")"},
      {Load::Materials, "not json"},
  };
  // Text that is not JSON at all must also surface as ReadError. A caller can then catch one
  // exception type, whether the parse or the shape failed.
  for (const auto& c : cases) EXPECT_THROW(load_view(c.load, c.answer), records::ReadError) << c.answer;
}

TEST(ShellLoads, ViewsOfSpecifiedAnswers) {
  // Topics grouped by month: the group heads take the answer's labels.
  auto topics = json::parse(load_view(Load::Topics, R"({"total":3,"page":1,"pages":2,
    "groups":[{"key":"2026-01","label":"2026 年 1 月","count":5}],"unreadable":["/x"],
    "topics":[{"path":"/l/topics/a","index":"/l/topics/a/index.md","title":"甲","chapters":2,"modified":1,"group":"2026-01"},
              {"path":"/l/topics/b","index":"/l/topics/b/index.md","title":"乙","chapters":1,"modified":1,"group":"2025-12"}]})"));
  // The page has one topic of 2026-01 and one of 2025-12. The first head shows the answer's count
  // of 5, which goes beyond this page; 2025-12 has no entry among the answer's groups, so its
  // count is the one row found here.
  ASSERT_EQ(topics["groups"].size(), 2u);
  EXPECT_EQ(topics["groups"][0]["label"], "2026 年 1 月");
  EXPECT_EQ(topics["groups"][0]["count"], 5);
  EXPECT_EQ(topics["groups"][1]["count"], 1);
  EXPECT_EQ(topics["unreadable"], "1 处无法读取，未列出");
  // The page number is present because the answer has two pages; a single page leaves it null,
  // which hides the pager.
  EXPECT_EQ(topics["page"], 1);
  // A subtitle that only repeats the title is left out: the tile shows its
  // chapter count, the Topic page no subtitle line.
  auto subtitled = json::parse(load_view(Load::Topics, R"({"total":3,"page":1,"pages":1,"groups":[],
    "unreadable":[],"topics":[{"path":"/l/topics/a","index":"/l/topics/a/_index.md","title":"Quantum","subtitle":"QUANTUM ","chapters":2,"modified":1},
              {"path":"/l/topics/b","index":"/l/topics/b/_index.md","title":"量子","subtitle":"从比特到门","chapters":1,"modified":1},
              {"path":"/l/topics/c","index":"/l/topics/c/_index.md","title":"丙","chapters":4,"modified":1}]})"));
  const auto& members = subtitled["groups"][0]["members"];
  ASSERT_EQ(members.size(), 3u);
  // The comparison ignores case and outer spaces, so "QUANTUM " repeats "Quantum" and the chapter
  // count is shown instead. The third topic has no subtitle field and ends up the same way.
  EXPECT_EQ(members[0]["sub"], "2 章");
  EXPECT_EQ(members[1]["sub"], "从比特到门");
  EXPECT_EQ(members[2]["sub"], "4 章");
  // Pastes the two texts straight into the JSON, so they must not contain quotes or backslashes.
  // It returns just the subtitle of the resulting view.
  auto topic = [](const std::string& title, const std::string& subtitle) {
    return json::parse(
        load_view(Load::Topic, R"({"chapters":0,"content_stale":false,"id":null,"index":"/l/t/_index.md",)"
                               R"("modified":1,"new_version_of":null,"path":"/l/t","source_docs":[],)"
                               R"("title":")" +
                                   title + R"(","subtitle":")" + subtitle +
                                   R"(","toc":[],"unreadable":[]})"))["subtitle"];
  };
  EXPECT_EQ(topic("Quantum Computing", " quantum computing"), "");
  EXPECT_EQ(topic("量子计算专题", "从比特到门"), "从比特到门");
  // Recipes split into the two tabs, with their counts.
  auto recipes = json::parse(load_view(
      Load::Recipes,
      R"({"recipes":[{"name":"周报","source":"user","title":"  每周小结 "},{"name":"翻译","source":"builtin"},)"
      R"({"name":"摘要","source":"builtin"},{"name":"同步","source":"cloud","description":"d"}]})"));
  // Both user and cloud recipes belong to the first tab, so two of the four land there and two
  // under the built-in ones. The order of the answer is kept.
  EXPECT_EQ(recipes["mine"].size(), 2u);
  // Spaces around a title are trimmed before it is shown.
  EXPECT_EQ(recipes["mine"][0]["title"], "每周小结");
  EXPECT_EQ(recipes["mine"][1]["sub"], "存在云端 · d");
  EXPECT_EQ(recipes["builtin"].size(), 2u);
  EXPECT_EQ(recipes["mine_label"], "我的 (2)");
  EXPECT_EQ(recipes["builtin_label"], "内置 (2)");
  // A document's title is its first heading, past any front matter.
  auto doc = json::parse(document_view("/l/docs/a/a.md", "---\ntitle: x\n---\n\n前言\n# 第一章\n正文\n"));
  // The title in the front matter and the plain paragraph after it are both passed over in favour
  // of the first heading.
  EXPECT_EQ(doc["title"], "第一章");
  // The view carries no text of the document, so the page has to get the body in another way.
  EXPECT_FALSE(doc.contains("body"));
  // With no heading the file's name is used, without its folder and extension.
  EXPECT_EQ(json::parse(document_view("/l/docs/a/笔记.md", "没有标题"))["title"], "笔记");
  // Tags have to go before the entities are decoded. In the other order the escaped b would turn
  // into a tag and disappear from the preview.
  EXPECT_EQ(preview_text(R"(<span class="keyword">量子</span> &lt;b&gt; &amp; 比特)"), "量子 <b> & 比特");
}

TEST(ShellLoads, TheListPageIsTheOneTheAnswerSettledOn) {
  struct Case {
    const char* view;
    uint32_t page;
  } cases[] = {
      {R"({"page":3,"pages":3})", 3}, {R"({"page":0})", 1}, {R"({"pages":2})", 1},
      {R"({"page":"2"})", 1},         {"not json", 1},      {R"({"page":12})", 12},
  };
  // A number given as text is not converted, and an unreadable view does not throw; both settle on
  // page 1, so the caller has a usable page number whatever the view holds.
  for (const auto& c : cases) EXPECT_EQ(settled_page_no(c.view), c.page) << c.view;
}

TEST(ShellLoads, CommandLinesAndLimits) {
  LoadRequest r;
  r.library = "/lib";
  // Page 0 lies below the first page; the Cards arguments further down show it sent as 1.
  r.page_no = 0;
  EXPECT_EQ(load_args(Load::Home, r),
            (std::vector<std::string>{"library", "home", "/lib", "--cached", "--json"}));
  auto m = load_args(Load::Materials, r);
  // Just the fixed start and the last argument are compared, so the paging and sorting arguments
  // between them can change without touching this test.
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 4),
            (std::vector<std::string>{"library", "list", "/lib", "--json"}));
  EXPECT_EQ(m.back(), "--biblio-card");
  // Twelve cards a page; a kind chip and a source narrow the listing (the
  // command line's own cases are the runners' tests).
  EXPECT_EQ(load_args(Load::Cards, r),
            (std::vector<std::string>{"library", "cards", "/lib", "--group", "none", "--page", "1",
                                      "--per-page", "12", "--json"}));
  r.card_kind = std::make_pair(std::string("quote"), std::string("金句卡"));
  r.cards_source = std::make_pair(std::string("docs/q.md"), std::string("量子笔记"));
  r.cards_sort = 1;
  r.cards_group = 1;
  // An ideographic space, which counts as blank: the expected arguments below contain no filter at
  // all.
  r.filter = "\u3000";
  EXPECT_EQ(
      load_args(Load::Cards, r),
      (std::vector<std::string>{"library", "cards", "/lib", "--group", "source", "--page", "1", "--per-page",
                                "12", "--sort=title", "--source=docs/q.md", "--kind=quote", "--json"}));
  // The request is shared by the remaining cases, so what was set for Cards is cleared again
  // before the topic options are set.
  r.filter.clear();
  r.card_kind.reset();
  r.cards_sort = r.cards_group = 0;
  r.cards_source.reset();
  r.topics_sort = r.topics_group = 1;
  auto topics = load_args(Load::Topics, r);
  EXPECT_NE(std::find(topics.begin(), topics.end(), "--sort=title"), topics.end());
  // The grouping's value is an argument of its own, unlike --sort=title, which carries its value
  // in the same argument.
  EXPECT_NE(std::find(topics.begin(), topics.end(), "month"), topics.end());
  r.topics_sort = r.topics_group = 0;
  r.query = "--help";
  auto s = load_args(Load::Search, r);
  EXPECT_EQ(s[s.size() - 2], "--");  // a query is never read as an option
  EXPECT_EQ(s.back(), "--help");
  EXPECT_EQ(load_limit_secs(Load::Policy), 30u);
  EXPECT_EQ(load_limit_secs(Load::Materials), 60u);
  EXPECT_EQ(load_limit_secs(Load::Topic), 60u) << "a topic's contents get the shelf queries' minute";
  EXPECT_FALSE(load_needs_library(Load::Account));
  EXPECT_TRUE(load_needs_library(Load::Home));
}

TEST(HomeView, PreparingEmptyAndLoaded) {
  // The progress text appears while the index is building, or is stale and was not scanned before:
  // a scanned_at is enough to drop it. The counts are shown with thousands separators, and are
  // left out when the total is 0.
  struct Case {
    const char* index;
    uint64_t items;
    const char* preparing;
    bool empty;
  } cases[] = {
      {R"({"state":"building","done":3400,"total":12500})", 5, "正在准备库（3,400 / 12,500）", false},
      {R"({"state":"stale","done":0,"total":0})", 5, "正在准备库…", false},
      {R"({"state":"stale","done":1,"total":2,"scanned_at":100})", 5, "", false},
      {R"({"state":"temporary"})", 5, "", false},
      {R"({"state":"ready"})", 0, "", true},
  };
  for (const auto& c : cases) {
    std::string answer = std::string(R"({"totals":{"items":)") + std::to_string(c.items) +
                         R"(,"cards":2,"topics":1},"recent":[{"path":"a/a.md","title":"甲","source":"weird",)"
                         R"("how":"opened","at":100}],"interests":[],"index":)" +
                         c.index + "}";
    auto v = json::parse(load_view(Load::Home, answer));
    EXPECT_EQ(v["preparing"], c.preparing) << c.index;
    EXPECT_EQ(v["empty"], c.empty) << c.index;
    // The overview line and the progress text exclude each other: one is empty exactly when the
    // other is not. This compares two booleans, so it covers both directions.
    EXPECT_EQ(v["overview"] == "", std::string(c.preparing) != "") << c.index;
    // An unknown source name falls back to the general label instead of failing the load.
    EXPECT_EQ(v["recent"][0]["source"], "文档");
    // rfind with position 0 is a test for the prefix. The rest of the text is made from a time and
    // is not compared.
    EXPECT_EQ(v["recent"][0]["when"].get<std::string>().rfind("打开 ", 0), 0u);
  }
  // This answer has no index object at all. It still loads, and the overview is shown as for an
  // index that is ready.
  auto v = json::parse(load_view(
      Load::Home,
      R"({"totals":{"items":3,"cards":2,"topics":1},"recent":[],"interests":[{"title":"量子","doc_count":2}]})"));
  EXPECT_EQ(v["overview"], "素材 3 · 卡片 2 · 专题 1");
  EXPECT_EQ(v["interests"][0]["title"], "量子");
}

}  // namespace
}  // namespace varo_desktop::shell

namespace varo_desktop::shell {
namespace {

TEST(ShellLoads, CardsViewCarriesTheKindChips) {
  const std::string answer =
      R"({"total":1,"page":1,"per_page":12,"pages":1,"cards":[{"path":"/l/cards/术语卡/标题.md","title":"标题",)"
      R"("kind":"term","modified":1}],"groups":[],"sources":[],"kinds":[{"key":"term","label":"术语卡","count":1}],)"
      R"("unreadable":["x.md","y.md"]})";
  auto v = json::parse(load_view(Load::Cards, answer));
  ASSERT_EQ(v["chips"].size(), 1u) << v.dump();
  EXPECT_EQ(v["chips"][0]["id"], "cards-chip-term");
  // The request names no card kind, so the chip for all kinds is the selected one.
  EXPECT_TRUE(v["chipAll"]["selected"]);
  EXPECT_EQ(v["unreadable"], "2 处无法读取，未列出");
  LoadRequest r;
  r.filter = "量子";
  auto none = json::parse(load_view(
      Load::Cards, R"({"total":0,"page":1,"pages":0,"cards":[],"groups":[],"kinds":[],"unreadable":[]})", r));
  // The text searched for comes from the request, not the answer, so load_view must be given the
  // request that produced the answer. The answer also has no sources list, which is accepted.
  EXPECT_EQ(none["noMatch"], "没有找到「量子」");
}

TEST(ShellLoads, GroupedCardsComeInSectionsWithTheirPlaceOnThePage) {
  const std::string answer =
      R"({"total":3,"page":1,"pages":1,"cards":[)"
      R"({"path":"/l/cards/a.md","title":"甲","kind":"term","modified":1,"group":"docs/q.md"},)"
      R"({"path":"/l/cards/b.md","title":"乙","kind":"term","modified":1,"group":"docs/q.md"},)"
      R"({"path":"/l/cards/c.md","title":"丙","kind":"quote","modified":1,"group":"docs/ml.md"}],)"
      R"("groups":[{"key":"docs/q.md","label":"量子笔记","count":5}],"sources":[],"kinds":[],"unreadable":[]})";
  LoadRequest r;
  r.cards_group = 1;
  auto v = json::parse(load_view(Load::Cards, answer, r));
  // The sections follow the group keys of the rows. The first takes label and count from the
  // answer's groups, 5 although two of its cards are here; docs/ml.md is not listed there, so its
  // key becomes the title and its count is the one row.
  ASSERT_EQ(v["sections"].size(), 2u) << v.dump();
  EXPECT_EQ(v["sections"][0]["title"], "量子笔记");
  EXPECT_EQ(v["sections"][0]["count"], 5);
  EXPECT_EQ(v["sections"][1]["title"], "docs/ml.md");
  EXPECT_EQ(v["sections"][1]["count"], 1);
  // The position counts across the whole page and does not restart in a section: 甲 is 0, 乙 is 1
  // and 丙, first in the second section, is 2.
  EXPECT_EQ(v["sections"][1]["rows"][0]["at"], 2);
  EXPECT_EQ(v["sourceChip"], "全部来源");
  EXPECT_EQ(v["arrange"], "最近修改 · 按来源素材");
  // Without a grouping the answer's keys do not cut the page.
  r.cards_group = 0;
  // The same answer is read again with a request that asks for no grouping. The request decides,
  // so the three cards form one section without a key.
  v = json::parse(load_view(Load::Cards, answer, r));
  ASSERT_EQ(v["sections"].size(), 1u);
  EXPECT_TRUE(v["sections"][0]["key"].is_null());
  EXPECT_EQ(v["sections"][0]["rows"].size(), 3u);
}

// The index sync's page reloads keep the page as drawn and ask for no
// further index run; every other settle of Home and Materials asks one.
TEST(ShellLoads, OnlyThePagesOwnListLoadsAskTheIndexSyncForARun) {
  struct Case {
    Load load;
    LoadOrigin origin;
    bool keeps, asks;
  } cases[] = {
      {Load::Materials, LoadOrigin::Page, true, true}, {Load::Materials, LoadOrigin::Index, true, false},
      {Load::Home, LoadOrigin::Page, true, true},      {Load::Home, LoadOrigin::Index, true, false},
      {Load::Topic, LoadOrigin::Page, false, false},   {Load::Topic, LoadOrigin::Index, true, false},
      {Load::Topics, LoadOrigin::Page, false, false},  {Load::Cards, LoadOrigin::Index, true, false},
      {Load::Search, LoadOrigin::Page, false, false},  {Load::Account, LoadOrigin::Page, true, false},
  };
  for (const auto& c : cases) {
    // Fresh marks for each case, so an index load noted by an earlier row cannot silence a later
    // one.
    IndexStarted marks;
    load_origin_note(marks, c.load, 7, c.origin);
    EXPECT_EQ(load_keeps_shown(c.load, c.origin), c.keeps) << load_name(c.load);
    EXPECT_EQ(load_settle_asks_index(marks, c.load, 7), c.asks) << load_name(c.load);
  }
  // A page load that supersedes the index's own asks again; an index load
  // of one list does not silence the other.
  IndexStarted marks;
  load_origin_note(marks, Load::Materials, 3, LoadOrigin::Index);
  load_origin_note(marks, Load::Materials, 4, LoadOrigin::Page);
  // Starting load 4 from the page does not clear the mark of load 3. The late settle of the
  // index's own load still asks for nothing, while load 4 does ask.
  EXPECT_FALSE(load_settle_asks_index(marks, Load::Materials, 3));
  EXPECT_TRUE(load_settle_asks_index(marks, Load::Materials, 4));
  // Home settles with the same generation number 3 that was marked for Materials. The marks are
  // kept per load, so the equal number does not matter.
  EXPECT_TRUE(load_settle_asks_index(marks, Load::Home, 3));
}

}  // namespace
}  // namespace varo_desktop::shell
