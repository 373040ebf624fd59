/*
 * Feeds small HTML strings to the homepage readers and compares the hints and links they return.
 * The first test covers feed links and generator names, the second runs one list of anchors in
 * which nearly every entry exercises a different filter rule.
 */
#include "core/web/homepage.h"

#include <gtest/gtest.h>

#include "core/error/error.h"

namespace varo {
namespace {

TEST(Homepage, HintsFromFeedLinksAndTheGenerator) {
  // The "text/html" alternate is skipped, the scheme-less RSS link takes https from the origin,
  // and the Atom link is not used because a feed was already found.
  const auto wp = homepage_hints(
      "<head><link rel=\"alternate\" type=\"text/html\" href=\"/x\"><link rel=\"alternate\" "
      "type=\"application/rss+xml\" href=\"//blog.example.com/feed/\"><link rel=\"alternate\" "
      "type=\"application/atom+xml\" href=\"https://e.com/atom\"><meta name=\"generator\" "
      "content=\"WordPress "
      "6.4\"></head>",
      "https://blog.example.com");
  EXPECT_EQ(wp.feed_url, "https://blog.example.com/feed/");
  EXPECT_EQ(wp.platform, "WordPress");
  EXPECT_EQ(wp.feed_paths, std::vector<std::string>{"/?feed=rss2"});
  EXPECT_EQ(wp.sitemap_paths, std::vector<std::string>{"/wp-sitemap.xml"});
  // Both names occur in the value; Hexo wins because it stands earlier in the table. It has no
  // known feed or site map path, so both lists stay empty.
  const auto hexo =
      homepage_hints("<meta name=\"generator\" content=\"Hexo 7 and VitePress\">", "https://e.com");
  EXPECT_EQ(hexo.platform, "Hexo");
  EXPECT_TRUE(hexo.feed_paths.empty());
  EXPECT_TRUE(hexo.sitemap_paths.empty());
  EXPECT_FALSE(homepage_hints("<p>nothing</p>", "https://e.com").feed_url);
  EXPECT_EQ(generator_name("eleventy v2"), "Eleventy");
  EXPECT_EQ(generator_name("11ty"), "Eleventy");
  EXPECT_EQ(generator_paths("blogger").feed_paths, std::vector<std::string>{"/feeds/posts/default?alt=rss"});
}

TEST(Homepage, ContentLinksOfTheSameSite) {
  const std::string html =
      "<a href=\"/post/1#top\">Hello</a><a href=\"/post/1?utm_source=x\">Hello again</a>"
      "<a href=\"/post/2?id=5&utm_medium=y&ref=z\">Second post</a><a href=\"/post/3\">»</a>"
      "<a href=\"/post/4\">文章</a><a href=\"https://other.e.com/post/5\">Elsewhere</a>"
      "<a href=\"/Login\">Log in</a><a href=\"/loginhelp\">Login help</a><a href=\"/tags\">Tags</a>"
      "<a href=\"/tagline\">Tagline</a><a href=\"/data.json\">Data file</a><a href=\"/feed.json\">Feed "
      "file</a>"
      "<a href=\"/\">Home</a><a href=\"#x\">Anchor</a><a href=\"mailto:a@e.com\">Mail</a>";
  // The limit of 100 is well above the number of links, so the filters alone decide the result.
  const auto pages = homepage_links(html, "https://e.com/", 100);
  std::vector<std::string> urls;
  for (const auto& p : pages) urls.push_back(p.url);
  // Six addresses remain, in page order. "/post/1" appears once although two anchors lead to it,
  // "/post/3" fails on its one-character title, and "/loginhelp" and "/tagline" only resemble
  // excluded paths.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://e.com/post/1", "https://e.com/post/2?id=5",
                                            "https://e.com/post/4", "https://e.com/loginhelp",
                                            "https://e.com/tagline", "https://e.com/data.json"}));
  // The title comes from the first of the two anchors, not from "Hello again".
  EXPECT_EQ(pages[0].title, "Hello");
  // The limit counts accepted links, not anchors looked at.
  EXPECT_EQ(homepage_links(html, "https://e.com/", 2).size(), 2u);
  EXPECT_THROW(homepage_links(html, "not a base", 10), Error);
}

}  // namespace
}  // namespace varo
