/*
 * Runs site_discover against a local stub server whose files each test sets. Adding files between
 * calls makes a higher-ranked index appear, so the reported source shows the order of the search.
 * The fixture clears the process-wide pacing and robots state, which would otherwise carry over
 * between tests.
 */
#include "core/web/site_discover.h"

#include <gtest/gtest.h>

#include <map>

#include "core/error/error.h"
#include "core/web/host_pace.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"
#include "testing/http_stub.h"

namespace varo {
namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// A loopback stand-in site whose files are set per test; everything else is 404.
struct Site : ::testing::Test {
  // Declaration order matters: env takes the address of clock, and the stub's handler reads files,
  // so both must be built before their users and destroyed after them.
  platform::FakeClock clock;
  ProbeEnv env{true, &clock};  // the test's grant for its loopback stand-in
  std::map<std::string, StubResponse> files;
  HttpStub stub{[this](const StubRequest& r) {
    auto it = files.find(r.target);
    if (it == files.end()) return StubResponse::text("", 404);
    StubResponse s = it->second;
    // HEAD keeps the status and content type of the GET answer, which is what the HEAD checks in
    // the probes look at.
    if (r.method == "HEAD") s.body.clear();
    return s;
  }};
  Site() {
    host_slots_reset_for_tests();
    robots_cache_reset_for_tests();
  }
  void file(const std::string& path, const std::string& type, const std::string& body) {
    files[path] = StubResponse{200, {{"Content-Type", type}}, body};
  }
  // Gives the error text of a discovery, or "no failure" when it succeeds, so an unexpected
  // success shows up as a mismatch.
  std::string fail(const std::string& address) {
    try {
      site_discover(env, address, 500, false);
    } catch (const Error& e) {
      return e.message();
    }
    return "no failure";
  }
};

TEST_F(Site, IndexesInOrderAndTheHomepageLast) {
  const std::string base = stub.base_url();
  file("/", "text/html",
       "<html><meta name=\"generator\" content=\"WordPress 6.4\"><a href=\"/post/1\">First post</a></html>");
  // Nothing structured: the homepage's links.
  DiscoveredSite links = site_discover(env, base + "/", 500, false);
  EXPECT_EQ(links.source, DiscoverySource::HomepageLinks);
  // Fatal on purpose: the next line indexes the first page.
  ASSERT_EQ(links.pages.size(), 1u);
  EXPECT_EQ(links.pages[0].url, base + "/post/1");
  // The platform's own sitemap, tried after the fixed ones.
  robots_cache_reset_for_tests();
  file("/wp-sitemap.xml", "application/xml", "<urlset><url><loc>" + base + "/a</loc></url></urlset>");
  EXPECT_EQ(site_discover(env, base + "/", 500, false).source, DiscoverySource::Sitemap);
  // A sitemap named in robots.txt (any letter case of the key).
  files.erase("/wp-sitemap.xml");
  // The upper-case key must be recognised, and the last line, which has no value, must be ignored.
  file("/robots.txt", "text/plain", "User-agent: *\nSITEMAP: " + base + "/maps/all.xml\nSitemap:\n");
  // This path is in none of the fixed lists, so it can be reached only through the robots.txt
  // line.
  file("/maps/all.xml", "application/xml", "<urlset><url><loc>" + base + "/b</loc></url></urlset>");
  // robots.txt has just changed; without the reset an earlier cached answer could still be used.
  robots_cache_reset_for_tests();
  DiscoveredSite from_robots = site_discover(env, base + "/", 500, false);
  EXPECT_EQ(from_robots.source, DiscoverySource::Sitemap);
  EXPECT_EQ(from_robots.pages[0].url, base + "/b");
  // A feed found by the HEAD sweep wins over sitemaps; llms.txt over both.
  file("/rss.xml", "application/rss+xml",
       "<rss><channel><item><link>" + base + "/c</link></item></channel></rss>");
  // The sitemap files are still served, so a Feed result proves the order and not merely that the
  // feed is readable.
  EXPECT_EQ(site_discover(env, base + "/", 500, false).source, DiscoverySource::Feed);
  file("/llms.txt", "text/plain", "- [Doc](https://e.com/doc)");
  EXPECT_EQ(site_discover(env, base + "/", 500, false).source, DiscoverySource::LlmsTxt);
}

TEST_F(Site, DirectAddressesRefusalsAndNothingFound) {
  const std::string base = stub.base_url();
  // The path ends in "/feed", so it goes straight to probe_feed and the probe's own reason is what
  // comes back.
  file("/blog/feed", "text/html", "<!DOCTYPE html><p>a page</p>");
  EXPECT_EQ(fail(base + "/blog/feed"), "返回了 HTML 页面，非 RSS/Atom");
  EXPECT_EQ(fail("https://s.weibo.com/u/1").rfind("「微博」的地址是单篇内容页", 0), 0u);
  // The fixture's loopback permission does not extend to private network addresses.
  EXPECT_EQ(fail("https://10.0.0.1/").rfind("这个网址的域名指向本机或内网地址", 0), 0u);
  // The homepage loads but has no links, so even the last resort fails and the general message
  // appears.
  file("/", "text/html", "<html><p>No links here.</p></html>");
  EXPECT_EQ(fail(base + "/").rfind("该站点没有提供索引文件", 0), 0u);
  EXPECT_EQ(site_host_refusal("https://example.com/"), std::nullopt);
  EXPECT_TRUE(is_feed_path("/blog/feed"));
  // Contains "/feed" but does not end with it.
  EXPECT_FALSE(is_feed_path("/feedback"));
}

}  // namespace
}  // namespace varo
