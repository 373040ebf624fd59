/*
 * Checks how twin addresses are built from a page address, and how the two probes spend their
 * requests against a local HTTP stub. The probe cases feed the stub's robots text and statuses in,
 * then compare both the answers and the HEAD requests that reached the stub. Counting requests
 * matters as much as the answers, because a robots refusal and a failed HEAD both come back as
 * false.
 */
#include "core/browser/markdown_twin.h"

#include <gtest/gtest.h>

#include "core/web/robots.h"
#include "libs/platform/clock.h"
#include "testing/http_stub.h"

namespace varo::browser {
namespace {

TEST(MarkdownTwinUrls, SuffixOnThePathQueryKeptFragmentGone) {
  // Trailing slashes go before the suffix is added and the query moves behind it, so
  // "/docs/intro///?v=2#part" becomes "/docs/intro.md?v=2". A bare host gains the slash it lacks.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"https://a.example/docs/intro", "https://a.example/docs/intro.md", "https://a.example/docs/intro.mdx"},
      {"https://a.example/docs/intro///?v=2#part", "https://a.example/docs/intro.md?v=2",
       "https://a.example/docs/intro.mdx?v=2"},
      {"https://a.example/", "https://a.example/.md", "https://a.example/.mdx"},
      {"http://a.example:8080", "http://a.example:8080/.md", "http://a.example:8080/.mdx"},
  };
  for (const auto& [page, md, mdx] : cases) {
    auto twins = markdown_twin_urls(page);
    ASSERT_TRUE(twins) << page;
    EXPECT_EQ(twins->first, md) << page;
    EXPECT_EQ(twins->second, mdx) << page;
  }
  EXPECT_FALSE(markdown_twin_urls("not a url"));
}

TEST(MarkdownTwinProbe, RobotsFirstThenOneHeadEach) {
  struct Case {
    const char* name;
    std::string robots;  // empty: robots.txt missing
    int md_status, mdx_status;
    std::pair<bool, bool> expected;
    size_t md_heads, mdx_heads;
  };
  // In the first case "/p.md" is also a prefix of "/p.mdx", so the longer Allow has to win for the
  // second twin. A missing robots.txt refuses nothing: the HEADs still go out and the status
  // decides.
  const std::vector<Case> cases = {
      {"md refused by robots",
       "User-agent: *\nAllow: /p.mdx\nDisallow: /p.md\n",
       200,
       200,
       {false, true},
       0,
       1},
      {"both found", "User-agent: *\nAllow: /\n", 200, 200, {true, true}, 1, 1},
      {"absent statuses", "", 404, 500, {false, false}, 1, 1},
      {"method not allowed", "", 405, 200, {false, true}, 1, 1},
      {"crawler refused everywhere", "User-agent: varo-bot\nDisallow: /\n", 200, 200, {false, false}, 0, 0},
  };
  for (const auto& c : cases) {
    // Rules remembered from an earlier case could otherwise decide this one.
    robots_cache_reset_for_tests();
    testing::HttpStub stub([&](const testing::StubRequest& q) {
      if (q.target == "/robots.txt")
        return c.robots.empty() ? testing::StubResponse::text("", 404)
                                : testing::StubResponse::text(c.robots);
      if (q.target == "/p.md") return testing::StubResponse::text("# md", c.md_status);
      if (q.target == "/p.mdx") return testing::StubResponse::text("# mdx", c.mdx_status);
      return testing::StubResponse::text("", 404);
    });
    auto twins = markdown_twin_urls(stub.base_url() + "/p");
    ASSERT_TRUE(twins);
    auto got = markdown_twin_probe(twins->first, twins->second, true, platform::system_clock());
    EXPECT_EQ(got, c.expected) << c.name;
    // The stub matches targets by prefix, so "/p.md" counts the "/p.mdx" requests too and they are
    // subtracted. With both found that is 2 - 1 = 1.
    EXPECT_EQ(stub.requests_of("HEAD", "/p.md").size() - stub.requests_of("HEAD", "/p.mdx").size(),
              c.md_heads)
        << c.name;
    EXPECT_EQ(stub.requests_of("HEAD", "/p.mdx").size(), c.mdx_heads) << c.name;
    EXPECT_TRUE(stub.requests_of("GET", "/p.m").empty()) << c.name;
  }
}

TEST(MarkdownTwinProbe, LoopbackNeedsTheGrantAndBadAddressesSendNothing) {
  robots_cache_reset_for_tests();
  testing::HttpStub stub([](const testing::StubRequest&) { return testing::StubResponse::text("# x"); });
  auto twins = markdown_twin_urls(stub.base_url() + "/p");
  ASSERT_TRUE(twins);
  // The stub listens on loopback, so without the grant even robots.txt must not be asked for.
  EXPECT_EQ(markdown_twin_probe(twins->first, twins->second, false, platform::system_clock()),
            std::make_pair(false, false));
  EXPECT_EQ(markdown_twin_probe("::", "http://", true, platform::system_clock()),
            std::make_pair(false, false));
  EXPECT_TRUE(stub.requests().empty());
}

}  // namespace
}  // namespace varo::browser
