#include <gtest/gtest.h>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/engine/csl_engine.h"

namespace kiv::cite {
namespace {

#define NEED_ENGINE()                                                           \
  if (!engine::engine_available()) GTEST_SKIP() << "built without citeproc-js"; \
  if (!std::filesystem::exists(default_styles_dir())) GTEST_SKIP() << "CSL styles not installed"

const char* kItems = R"([
 {"id":"smith","type":"article-journal","title":"The art of testing","author":[{"family":"Smith","given":"John"},{"family":"Doe","given":"Jane"},{"family":"Roe","given":"Rick"},{"family":"Poe","given":"Pat"}],
  "container-title":"Journal of Tests","volume":"12","issue":"3","page":"12-34","issued":{"date-parts":[[2020]]},"URL":"https://example.org/a","accessed":{"date-parts":[[2021,1,2]]}},
 {"id":"zhang","type":"book","title":"中文书名","author":[{"family":"张","given":"三"},{"family":"李","given":"四"}],"publisher":"科学出版社","publisher-place":"北京","issued":{"date-parts":[[2019]]},"language":"zh-CN"}
])";

std::string text_of(const std::vector<CiteRun>& runs) {
  std::string t;
  for (const auto& r : runs) t += r.text;
  return t;
}

TEST(Format, GbtMixedListUsesEtAlForWesternAndFullChineseNames) {
  NEED_ENGINE();
  CiteLibrary lib = csl_json_read(kItems);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("gbt7714-2025"));
  FormatOptions opts;
  opts.western = western_ids(lib);
  EXPECT_EQ(opts.western, std::set<std::string>{"smith"});
  CiteOutput out = bibliography_format(lib, style, {"zhang", "smith"}, false, opts);
  ASSERT_EQ(out.bibliography.size(), 2u);
  EXPECT_EQ(out.bibliography[0].id, "zhang");
  EXPECT_EQ(out.bibliography[0].label, "[1]");
  std::string zh = cite_entry_text(out.bibliography[0]);
  std::string en = cite_entry_text(out.bibliography[1]);
  EXPECT_NE(zh.find("张三, 李四. 中文书名[M]. 北京: 科学出版社, 2019."), std::string::npos) << zh;
  EXPECT_NE(en.find("et al."), std::string::npos) << en;
  EXPECT_EQ(en.find("等"), std::string::npos) << en;
  EXPECT_NE(en.find("12-34"), std::string::npos) << en;
  EXPECT_EQ(text_of(out.citations["smith"]), "[2]");
  EXPECT_TRUE(out.citations["smith"][0].superscript);
}

TEST(Format, ApaDropsAmpersandBetweenChineseNamesAndPrintsFullNamesInCitations) {
  NEED_ENGINE();
  CiteLibrary lib = csl_json_read(kItems);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("apa"));
  FormatOptions opts;
  opts.western = western_ids(lib);
  CiteOutput out = bibliography_format(lib, style, {"smith", "zhang"}, false, opts);
  ASSERT_EQ(out.bibliography.size(), 2u);
  std::string en = cite_entry_text(out.bibliography[0]);
  std::string zh = cite_entry_text(out.bibliography[1]);
  EXPECT_NE(en.find("& Poe, P."), std::string::npos) << en;
  EXPECT_EQ(zh.find("&"), std::string::npos) << zh;
  EXPECT_NE(zh.find("张三, 李四"), std::string::npos) << zh;
  EXPECT_NE(text_of(out.citations["zhang"]).find("张三"), std::string::npos)
      << text_of(out.citations["zhang"]);
  // Journal title and volume are italic runs.
  bool italic = false;
  for (const auto& r : out.bibliography[0].runs)
    italic |= r.italic && r.text.find("Journal of Tests") != std::string::npos;
  EXPECT_TRUE(italic);
}

TEST(Format, ArticleUrlsFollowTheSwitch) {
  NEED_ENGINE();
  CiteLibrary lib = csl_json_read(kItems);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("apa"));
  FormatOptions opts;
  opts.print_article_urls = false;
  auto without = bibliography_format(lib, style, {"smith"}, false, opts);
  EXPECT_EQ(cite_entry_text(without.bibliography[0]).find("example.org"), std::string::npos);
  opts.print_article_urls = true;
  auto with = bibliography_format(lib, style, {"smith"}, false, opts);
  EXPECT_NE(cite_entry_text(with.bibliography[0]).find("https://example.org/a"), std::string::npos);
  // The link is kept on its run.
  bool linked = false;
  for (const auto& r : with.bibliography[0].runs) linked |= r.link.has_value();
  EXPECT_TRUE(linked);
}

TEST(Format, MissingKeysAndAllEntries) {
  NEED_ENGINE();
  CiteLibrary lib = csl_json_read(kItems);
  LoadedStyle style = style_load_builtin(*builtin_style_by_name("gbt7714-2025"));
  try {
    bibliography_format(lib, style, {"a", "smith", "b"}, false, {});
    FAIL() << "expected a failure";
  } catch (const CiteFailure& e) {
    EXPECT_STREQ(e.what(), "正文引用了 [@a]、[@b]，但文献库里没有这几条");
  }
  auto none = bibliography_format(lib, style, {}, false, {});
  EXPECT_TRUE(none.bibliography.empty());
  EXPECT_TRUE(none.citations.empty());
  auto all = bibliography_format(lib, style, {"zhang"}, true, {});
  ASSERT_EQ(all.bibliography.size(), 2u);
  EXPECT_EQ(all.bibliography[0].label, "[1]");
  EXPECT_EQ(all.bibliography[0].id, "zhang");
  EXPECT_EQ(all.citations.size(), 1u);
}

TEST(Format, StyleWithoutBibliographyIsRefused) {
  NEED_ENGINE();
  LoadedStyle style = style_load_text(R"(<?xml version="1.0"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>x</title><id>x</id></info>
  <citation><layout><text variable="title"/></layout></citation>
</style>)");
  EXPECT_FALSE(style.has_bibliography);
  EXPECT_THROW(bibliography_format(csl_json_read(kItems), style, {}, false, {}), CiteFailure);
}

}  // namespace
}  // namespace kiv::cite
