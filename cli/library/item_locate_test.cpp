/*
 * Checks ISBN extraction and template filling directly on small JSON records, then runs the whole
 * command against a temporary library item. The direct tests pin exact URLs and missing lists, so
 * editing the engine table means editing them too. The end-to-end test covers what only the
 * command does: engine selection, labels and argument errors.
 */
#include "cli/library/item_locate.h"

#include <gtest/gtest.h>

#include "core/library/test_library.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;

// Throws on an unknown name, so renaming an engine in the table fails the test that uses it. The
// reference points into the static table and stays valid.
const SearchEngine& engine(const std::string& name) {
  for (const auto& e : search_engines())
    if (e.name == name) return e;
  throw std::runtime_error("no engine " + name);
}

TEST(ItemLocate, IsbnCleaning) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ISBN 978-7-100-12345-6", "9787100123456"},
      {"isbn-13：978 7 100 12345 6", "9787100123456"},
      {"7-100-12345-X", "710012345X"},
      {"12345", std::nullopt},
      {"see 123 and 978-7-5086-1234-5", "9787508612345"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(isbn_clean(text), want) << text;
}

TEST(ItemLocate, TemplatesFallBackAndReportWhatIsMissing) {
  const json book = json::parse(R"({"csl":{"title":"活着 新版","ISBN":"ISBN 978-7-5063-6543-7"}})");
  EXPECT_EQ(engine_fill(engine("豆瓣读书"), book).url, "https://book.douban.com/isbn/9787506365437/");
  EXPECT_EQ(engine_fill(engine("WorldCat"), book).url,
            "https://search.worldcat.org/search?q=bn:9787506365437");
  EXPECT_EQ(engine_fill(engine("中国知网"), book).url,
            "https://kns.cnki.net/kns8s/defaultresult/index?kw=%E6%B4%BB%E7%9D%80%20%E6%96%B0%E7%89%88");
  // The optional author becomes empty.
  EXPECT_EQ(engine_fill(engine("Google Scholar"), book).url,
            "https://scholar.google.com/scholar?as_q=%E6%B4%BB%E7%9D%80%20%E6%96%B0%E7%89%88&as_sauthors=");

  // With no csl object at all, the title is absent and the DOI has to come from ids.
  const json doi_only = json::parse(R"({"ids":{"doi":"10.1000/xyz"}})");
  EXPECT_EQ(engine_fill(engine("DOI 直达"), doi_only).url, "https://doi.org/10.1000%2Fxyz");
  const auto cnki = engine_fill(engine("中国知网"), doi_only);
  EXPECT_FALSE(cnki.url);
  EXPECT_EQ(cnki.missing, std::vector<std::string>{"searchTerms"});
  // Neither template can be filled, so each contributes its one parameter, in template order.
  EXPECT_EQ(engine_fill(engine("豆瓣读书"), doi_only).missing,
            (std::vector<std::string>{"md:isbn", "searchTerms"}));
}

TEST(ItemLocateEndToEnd, FiltersEnginesAndPrintsLabels) {
  library::testing::TestLibrary lib;
  const auto body =
      lib.doc("2024-03-01", "Paper", "---\ntitle: x\n---\nbody",
              R"({"schema":"varo.item/1","id":"AAAA2222","type":"journalArticle","csl":{"DOI":"10.1/a"}})");
  testing::VaroEnv env;
  // One engine is named twice, yet two results are expected. The DOI engine is at index 1 because
  // it follows the other in the table.
  auto r = env.run({"item", "locate", body.string(), "--engine", "中国知网", "--engine", "中国知网",
                    "--engine", "DOI 直达", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = json::parse(r.out);
  EXPECT_EQ(j["item"], "AAAA2222");
  ASSERT_EQ(j["results"].size(), 2u);
  EXPECT_EQ(j["results"][1]["url"], "https://doi.org/10.1%2Fa");
  // The title in the body's front matter does not count here: the record's csl has only a DOI, so
  // the title is reported missing.
  auto text = env.run({"item", "locate", body.string(), "--engine", "中国知网"});
  EXPECT_EQ(text.out, "中国知网\n  这一条缺了题名，补上才能用\n");
  // Both unknown names must appear in a single message.
  auto bad = env.run({"item", "locate", body.string(), "--engine", "foo", "--engine", "bar"});
  EXPECT_NE(bad.err.find("没有叫「foo」「bar」的检索引擎"), std::string::npos) << bad.err;
  auto none = env.run({"item", "locate"});
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE(none.err.find("--engines"), std::string::npos) << none.err;
  auto engines = env.run({"item", "locate", "--engines", "--json"});
  // This is the size of the engine table and changes with it.
  EXPECT_EQ(json::parse(engines.out)["engines"].size(), 8u);
}

}  // namespace
}  // namespace varo::cli
