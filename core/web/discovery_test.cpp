#include "core/web/discovery.h"

#include <gtest/gtest.h>

#include "core/meta/html_doc.h"

namespace varo {
namespace {

TEST(AssetDiscovery, KindsContextsAndMerging) {
  const meta::HtmlDoc page(
      "<ul><li>Smith, J., Doe, A. (2020). A study of rivers. <a href=\"files/Study.PDF\">PDF</a></li>"
      "<li><a href=\"https://doi.org/10.1234/abcd.5\">A paper on lakes and their shores</a> (2019)</li>"
      "<li>Same paper, doi 10.1234/abcd.5. <a href=\"/p/lakes.pdf\">lakes.pdf</a></li></ul>"
      "<p><a href=\"#top\">Top</a><a href=\"javascript:go()\">Go</a><a href=\"\">Empty</a>"
      "<a href=\"https://export.arxiv.org/abs/2101.00001\">Preprint of the method</a>"
      "<a href=\"img/fig.png\">figure</a><a href=\"data.tar.gz\">data</a><a href=\"book.epub\">book</a>"
      "<a href=\"sheet.xlsx\">sheet</a><a href=\"files/Study.PDF\">again</a><a "
      "href=\"/about\">About</a></p>");
  auto found = assets_discover(page, "https://site.example/papers/index.html");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].first, 0u);
  const DiscoveredAsset& study = found[0].second;
  EXPECT_EQ(study.url, "https://site.example/papers/files/Study.PDF");
  EXPECT_EQ(study.kind, AssetKind::Pdf);
  ASSERT_TRUE(study.context);
  EXPECT_EQ(study.context->authors, (std::vector<std::string>{"Smith, J.", "Doe, A."}));
  EXPECT_EQ(study.context->year, 2020u);
  EXPECT_FALSE(study.context->title);  // "Smith, J" is too short a piece
  EXPECT_EQ(found[1].second.kind, AssetKind::Webpage);
  EXPECT_EQ(found[1].second.context->doi, "10.1234/abcd.5");
  EXPECT_EQ(found[1].second.context->title, "A paper on lakes and their shores");

  const auto merged = assets_merge(found);
  std::vector<std::string> kinds;
  for (const auto& a : merged) kinds.push_back(asset_kind_text(a.kind));
  // The DOI link and the PDF of the same DOI merge into the PDF; the second
  // link to Study.PDF merges into the first.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"pdf", "pdf", "preprint", "image", "archive", "ebook", "document"}));
  EXPECT_EQ(merged[1].url, "https://site.example/p/lakes.pdf");
  EXPECT_EQ(merged[1].context->title, "A paper on lakes and their shores");
  EXPECT_EQ(merged[1].context->year, 2019u);
  EXPECT_TRUE(assets_discover(meta::HtmlDoc("<p><a href=\"/x\">x</a></p>"), "https://e.com/").empty());
}

}  // namespace
}  // namespace varo
