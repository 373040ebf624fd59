/*
 * Runs the built command line end to end and checks its exit codes, standard output and standard
 * error for `cite styles` and `item cite`. Tests here skip themselves when the citation engine or
 * its styles are absent, so a bare build does not report failures. Each test owns one VaroEnv, and
 * the runs inside it build on each other: files written first are cited next, and the styles those
 * runs used then show up in the recent list. Reordering runs within a test can therefore change
 * what later checks see.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/engine/csl_engine.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using json = nlohmann::json;
using testing::VaroEnv;

// Both halves are needed: the engine formats, and the styles directory supplies what it formats
// with.
bool ready() {
  return kiv::cite::engine::engine_available() && std::filesystem::exists(kiv::cite::default_styles_dir());
}

// Both arguments are spliced in unescaped, so `id` must need no JSON escaping and `csl` must
// itself be a complete JSON object.
std::string item_json(const std::string& id, const std::string& csl) {
  return R"({"schema":"varo.item/1","id":")" + id +
         R"(","type":"journalArticle","added":"2026-01-01T00:00:00Z","modified":"2026-01-01T00:00:00Z","csl":)" +
         csl + "}";
}

TEST(CiteStylesE2e, SearchFindsStylesAndJournalsByNameAndIssn) {
  if (!ready()) GTEST_SKIP() << "no citation engine or styles";
  VaroEnv v;
  auto r = v.run({"cite", "styles", "--search", "apa", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json j = json::parse(r.out);
  ASSERT_FALSE(j["groups"].empty());
  // Ranking is part of the check: the style whose id equals the query must lead the first group.
  const json& first = j["groups"][0]["items"][0];
  EXPECT_EQ(first["id"], "apa");
  EXPECT_EQ(first["source"], "builtin");
  EXPECT_EQ(first["selected"], true);  // apa is the default without a setting
  EXPECT_TRUE(j["truncated"].get<bool>());
  EXPECT_GT(j["hits"].get<int>(), 8);

  // Punctuation-only queries match nothing and still succeed.
  auto none = v.run({"cite", "styles", "--search", "///"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_NE(none.out.find("没有找到「///」相关的引用样式。"), std::string::npos) << none.out;

  // "GB/T 7714" and "gbt7714" normalise alike.
  auto a = v.run({"cite", "styles", "--search", "GB/T 7714", "--json"});
  auto b = v.run({"cite", "styles", "--search", "gbt7714", "--json"});
  json ja = json::parse(a.out), jb = json::parse(b.out);
  // Whole groups are compared, so the same styles must also come back in the same order.
  EXPECT_EQ(ja["groups"], jb["groups"]);
  EXPECT_EQ(ja["groups"][0]["key"], "national");
}

TEST(CiteStylesE2e, OverviewListsCommonStyles) {
  if (!ready()) GTEST_SKIP() << "no citation engine or styles";
  VaroEnv v;
  auto r = v.run({"cite", "styles"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Nothing has been cited in this environment yet, so the recently used heading must be absent.
  EXPECT_EQ(r.out.find("最近用过"), std::string::npos);
  // The heading, line break and indent are matched together, which pins this style as the first
  // one under the heading.
  EXPECT_NE(r.out.find("常用\n    GB/T 7714—2025 顺序编码制  gbt7714-2025\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  * APA 第 7 版  apa\n"), std::string::npos) << r.out;
}

TEST(ItemCiteE2e, FormatsItemsRemembersTheStyleAndWarnsOfMissingFields) {
  if (!ready()) GTEST_SKIP() << "no citation engine or styles";
  VaroEnv v;
  // KEYA has every field the chosen style prints; KEYB below has only a title and a container
  // title.
  auto a = v.write("a/item.json",
                   item_json("KEYA", R"({"title":"Reading rooms","author":[{"family":"Doe","given":"Jane"}],
    "container-title":"Library Notes","issued":{"date-parts":[[2021]]},"volume":"4","page":"1-9","language":"en"})"));
  auto b =
      v.write("b/item.json", item_json("KEYB", R"({"title":"无名之作","container-title":"图书馆学刊"})"));
  auto r = v.run({"item", "cite", "a", "b", "--style", "gbt7714-2025", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json j = json::parse(r.out);
  EXPECT_EQ(j["style"]["id"], "gbt7714-2025");
  EXPECT_EQ(j["style"]["source"], "builtin");
  ASSERT_EQ(j["entries"].size(), 2u);
  EXPECT_EQ(j["entries"][0]["key"], "KEYA");
  EXPECT_EQ(j["entries"][0]["path"], "a");
  // The number is the entry's place in the run, the given name shrinks to "J", and 2021, volume 4
  // and pages 1-9 become "2021, 4: 1-9".
  EXPECT_EQ(j["entries"][0]["text"], "[1] Doe J. Reading rooms[J]. Library Notes, 2021, 4: 1-9.");
  // Exact array equality fixes the order too. KEYB also lacks volume and pages, and those are not
  // reported.
  EXPECT_EQ(j["entries"][1]["missing"], json::array({"author", "year"}));

  // Missing fields only warn: the text goes to standard error and the exit code stays 0. This run
  // also makes apa the latest style used.
  auto human = v.run({"item", "cite", "b", "--style", "apa"});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  EXPECT_NE(human.err.find("⚠️  b 缺作者、年份，可用 `varo item set` 补"), std::string::npos)
      << human.err;

  // The styles used come first in the recent list.
  auto list = v.run({"cite", "styles", "--json"});
  json lj = json::parse(list.out);
  // Two styles were used, gbt7714-2025 and then apa, so the list holds two, newest first.
  ASSERT_EQ(lj["recent"].size(), 2u);
  EXPECT_EQ(lj["recent"][0]["id"], "apa");
  EXPECT_EQ(lj["recent"][1]["id"], "gbt7714-2025");
}

// The sample's English book under the Chinese terms the mixed sample picks.
TEST(ItemCiteE2e, SampleEnglishBookEditionInEnglishUnderApa) {
  if (!ready()) GTEST_SKIP() << "no citation engine or styles";
  VaroEnv v;
  auto r = v.run({"item", "cite", "--sample", "--style", "apa", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json j = json::parse(r.out);
  // The reported locale stays Chinese even though the English book's edition must read "2nd ed.".
  EXPECT_EQ(j["locale"], "zh-CN");
  std::string text = j["text"].get<std::string>();
  EXPECT_NE(text.find("Notes from the Reading Room (2nd ed.). Example Press."), std::string::npos) << text;
  EXPECT_EQ(text.find("本"), std::string::npos) << text;
}

TEST(ItemCiteE2e, SampleJournalStyleAndRefusals) {
  if (!ready()) GTEST_SKIP() << "no citation engine or styles";
  VaroEnv v;
  auto r = v.run({"item", "cite", "--sample", "--style", "mla", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json j = json::parse(r.out);
  ASSERT_EQ(j["entries"].size(), 2u);
  // Sample items come from no folder the user named, so their path is null.
  EXPECT_TRUE(j["entries"][0]["path"].is_null());

  // A journal name formats with the style it points to.
  auto journal = v.run({"item", "cite", "--sample", "--style", "nature-medicine", "--json"});
  ASSERT_EQ(journal.exit_code, 0) << journal.err;
  EXPECT_EQ(json::parse(journal.out)["style"]["source"], "catalog");

  // An empty locale is refused instead of being taken as `auto`, and the message names `auto` as
  // the word to use.
  auto empty_locale = v.run({"item", "cite", "--sample", "--locale", ""});
  EXPECT_NE(empty_locale.exit_code, 0);
  EXPECT_NE(empty_locale.err.find("术语语种不能为空（跟随素材语言写 auto）"), std::string::npos)
      << empty_locale.err;

  auto unknown = v.run({"item", "cite", "--sample", "--style", "no-such-style-anywhere"});
  EXPECT_NE(unknown.exit_code, 0);
  EXPECT_NE(unknown.err.find("没有叫「no-such-style-anywhere」的引用样式"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace varo::cli
