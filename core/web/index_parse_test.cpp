#include "core/web/index_parse.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

TEST(IndexParse, LlmsLinks) {
  const auto pages = llms_links_parse(
      "# Site\n\n- [Guide](https://e.com/guide): how to\n- [Local](/docs/local.md)\n"
      "https://e.com/guide\nhttps://e.com/notes.\n- [ Blank ]( https://e.com/b )\n");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].url, "https://e.com/guide");
  EXPECT_EQ(pages[0].title, "Guide");
  EXPECT_EQ(pages[1].url, "https://e.com/b");
  EXPECT_EQ(pages[1].title, "Blank");
  EXPECT_EQ(pages[2].url, "https://e.com/notes.");
  EXPECT_FALSE(pages[2].title);
}

TEST(IndexParse, Prolog) {
  EXPECT_EQ(xml_skip_prolog("  <?xml version=\"1.0\"?>\n<!-- a --> <!--b-->\n<rss/>"), "<rss/>");
  EXPECT_EQ(xml_skip_prolog("<!-- open <rss/>"), "<!-- open <rss/>");
  EXPECT_EQ(xml_skip_prolog("<!DOCTYPE x><rss/>"), "<!DOCTYPE x><rss/>");
}

TEST(IndexParse, Feeds) {
  const std::string atom =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title><link href=\"https://e.com/\"/>"
      "<entry><title>One</title><link href=\"https://e.com/1\"/><link href=\"https://e.com/1b\"/>"
      "<content type=\"html\">&lt;p&gt;Body&lt;/p&gt;</content></entry>"
      "<entry><title></title><link href=\"https://e.com/2\"/></entry><entry><title>No "
      "link</title></entry></feed>";
  const auto a = feed_entries_parse(atom, 10);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].url, "https://e.com/1");
  EXPECT_EQ(a[0].title, "One");
  EXPECT_EQ(a[0].content_html, "<p>Body</p>");
  EXPECT_FALSE(a[1].title);
  EXPECT_FALSE(a[1].content_html);

  const std::string rss =
      "<?xml version=\"1.0\"?><rss xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel>"
      "<title>C</title><link>https://e.com/</link>"
      "<item><title><![CDATA[Only CDATA]]></title><link> https://e.com/a "
      "</link><description>Desc</description>"
      "<content:encoded><![CDATA[<p>Full</p>]]></content:encoded></item>"
      "<item><title>B</title><link>https://e.com/b</link><content:encoded>Enc</content:encoded>"
      "<description>Late</description></item>"
      "<item><title>C</title><link>https://e.com/c</link></item>"
      "<item><title>D</title><link>https://e.com/d</link><description>broken <b></item>";
  const auto r = feed_entries_parse(rss, 10);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].url, "https://e.com/a");
  EXPECT_FALSE(r[0].title);
  EXPECT_EQ(r[0].content_html, "Desc<p>Full</p>");
  EXPECT_EQ(r[1].content_html, "Enc");
  EXPECT_EQ(feed_entries_parse(rss, 2).size(), 2u);
}

TEST(IndexParse, SitemapLocations) {
  const std::string sitemap =
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc> https://e.com/a?x=1&amp;y=2 "
      "</loc>"
      "</url><url><loc></loc></url><url><loc>https://e.com/b</loc></url><url><loc>https://e.com/c</loc>";
  EXPECT_EQ(sitemap_loc_extract(sitemap, "url", 100),
            (std::vector<std::string>{"https://e.com/a?x=1&y=2", "https://e.com/b"}));
  EXPECT_EQ(sitemap_loc_extract(sitemap, "url", 1).size(), 1u);
  EXPECT_EQ(
      sitemap_loc_extract("<sitemapindex><sitemap><loc>https://e.com/s1.xml</loc></sitemap></sitemapindex>",
                          "sitemap", 100),
      std::vector<std::string>{"https://e.com/s1.xml"});
}

}  // namespace
}  // namespace varo
