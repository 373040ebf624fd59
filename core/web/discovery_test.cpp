/*
 * Exercises asset discovery at two levels: the first test feeds a literal page straight to the
 * discover and merge steps, the second runs the whole path against a local HTTP stub with a fake
 * clock. The second clears the host slots and the robots cache first, because both keep state
 * between calls.
 */
#include "core/web/discovery.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/meta/html_doc.h"
#include "core/web/host_pace.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"
#include "testing/http_stub.h"

namespace varo {
namespace {

TEST(AssetDiscovery, KindsContextsAndMerging) {
  // The page holds one case per rule: an upper-case suffix, a DOI given by the link, the same DOI
  // given only by the text, links to be skipped, one link for each remaining kind, a repeated
  // address, and an ordinary link that is no asset.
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
  // The suffix matches regardless of case, but the address keeps its own spelling.
  EXPECT_EQ(study.url, "https://site.example/papers/files/Study.PDF");
  EXPECT_EQ(study.kind, AssetKind::Pdf);
  ASSERT_TRUE(study.context);
  EXPECT_EQ(study.context->authors, (std::vector<std::string>{"Smith, J.", "Doe, A."}));
  EXPECT_EQ(study.context->year, 2020u);
  EXPECT_FALSE(study.context->title);  // "Smith, J" is too short a piece
  EXPECT_EQ(found[1].second.kind, AssetKind::Webpage);
  EXPECT_EQ(found[1].second.context->doi, "10.1234/abcd.5");
  // This anchor is long enough to serve as the title, so the text around it is not cut up for one.
  EXPECT_EQ(found[1].second.context->title, "A paper on lakes and their shores");

  const auto merged = assets_merge(found);
  std::vector<std::string> kinds;
  for (const auto& a : merged) kinds.push_back(asset_kind_text(a.kind));
  // The DOI link and the PDF of the same DOI merge into the PDF; the second
  // link to Study.PDF merges into the first.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"pdf", "pdf", "preprint", "image", "archive", "ebook", "document"}));
  EXPECT_EQ(merged[1].url, "https://site.example/p/lakes.pdf");
  // The PDF's own anchor, "lakes.pdf", is weak, so its title would be "Same paper, doi 10", the
  // text up to the first full stop. The title from the DOI link came first and stays.
  EXPECT_EQ(merged[1].context->title, "A paper on lakes and their shores");
  EXPECT_EQ(merged[1].context->year, 2019u);
  // Neither the suffix nor the host says anything about this link, so the list is empty.
  EXPECT_TRUE(assets_discover(meta::HtmlDoc("<p><a href=\"/x\">x</a></p>"), "https://e.com/").empty());
}

TEST(AssetDiscovery, ARunFromTheAddressToTheMergedList) {
  host_slots_reset_for_tests();
  robots_cache_reset_for_tests();
  using varo::testing::StubResponse;
  varo::testing::HttpStub stub([](const varo::testing::StubRequest& r) {
    if (r.target == "/robots.txt") return StubResponse::text("User-agent: *\nDisallow: /closed/\n");
    // The redirect leads into another directory, which makes a wrong base address show up in the
    // resolved links.
    if (r.target == "/moved") return StubResponse{302, {{"Location", "/docs/list.html"}}, ""};
    if (r.target == "/docs/list.html")
      return StubResponse{200,
                          {{"Content-Type", "text/html"}},
                          "<script>var a='<a href=\\'x.pdf\\'>';</script><a href=\"a.pdf\">Annual report</a>"
                          "<a href=\"b.png\">chart</a><a href=\"c.pdf\">Budget notes</a>"};
    return StubResponse::text("", 404);
  });
  platform::FakeClock clock;
  // The loopback stand-in is reached with the test's grant only.
  const auto assets = page_assets_discover(stub.base_url() + "/moved", 0, true, &clock);
  // Two PDFs and one image; the link quoted inside the script does not count as a fourth.
  ASSERT_EQ(assets.size(), 3u);
  EXPECT_EQ(assets[0].url, stub.base_url() + "/docs/a.pdf");  // against the address arrived at
  const auto pdfs = assets_filter_kind(assets, AssetKind::Pdf);
  ASSERT_EQ(pdfs.size(), 2u);
  EXPECT_EQ(pdfs[1].url, stub.base_url() + "/docs/c.pdf");
  // Without a kind the filter hands the list back whole.
  EXPECT_EQ(assets_filter_kind(assets, std::nullopt).size(), 3u);
  // The stub's robots.txt closes this path, so the call throws before the page itself is
  // requested.
  EXPECT_THROW(page_assets_discover(stub.base_url() + "/closed/page", 0, true, &clock), Error);
  EXPECT_TRUE(stub.requests_of("GET", "/closed/").empty());
}

}  // namespace
}  // namespace varo
