/*
 * Runs the four probes against a local HTTP stub and compares the pages, or the exact reason text,
 * that each one gives. The fixture holds a fake clock and the stub, and answer() picks a canned
 * response by request path. Each refusal goes through reason_of(), which turns a thrown
 * varo::Error into comparable text. Some checks also read the stub's request record, to prove that
 * a fetch did not happen.
 */
#include "core/web/site_probe.h"

#include <gtest/gtest.h>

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

// The status is fixed at 200, so a probe can refuse such an answer by its type or body but not by
// its status.
StubResponse typed(std::string type, std::string body) {
  return {200, {{"Content-Type", std::move(type)}}, std::move(body)};
}

struct Probing : ::testing::Test {
  platform::FakeClock clock;
  // The loopback stand-in site is reached with the test's grant only.
  ProbeEnv env{true, &clock};
  // Filled once the stub has started; answer() reads it to build the absolute child addresses of
  // /index.xml. It is declared before stub, so it outlives the handler that uses it.
  std::string base;
  std::unique_ptr<HttpStub> stub;
  Probing() {
    // Pacing and robots state lives outside the fixture, so it is cleared first; otherwise one
    // test could see what another left.
    host_slots_reset_for_tests();
    robots_cache_reset_for_tests();
    stub = std::make_unique<HttpStub>([this](const StubRequest& r) { return answer(r); });
    base = stub->base_url();
  }
  // Paths are compared whole and an unlisted one gets 404. HEAD and GET get the same answer except
  // for /no-head/llms.txt.
  StubResponse answer(const StubRequest& r) {
    const std::string& t = r.target;
    if (t == "/robots.txt") return StubResponse::text("User-agent: *\nDisallow: /secret/\n");
    // 104 characters as sent, 100 once the blanks are trimmed. Together with the 99 of /short/
    // this pins the shortest accepted content.
    if (t == "/llms-full.txt") return typed("text/plain", "  " + std::string(100, 'x') + "  ");
    if (t == "/short/llms-full.txt") return typed("text/plain", std::string(99, 'x'));
    if (t == "/llms.txt")
      return typed("text/markdown", "# S\n- [Guide](https://e.com/g)\n- [Two](https://e.com/2)\n");
    if (t == "/blank/llms.txt") return typed("text/plain", " \n ");
    if (t == "/soft/llms.txt") return typed("text/html; charset=utf-8", "<!DOCTYPE html><p>not found</p>");
    // Unlike /soft/, this body is a link list although its type says HTML in capitals, and the
    // test expects its one page to be accepted.
    if (t == "/caps/llms.txt") return typed("TEXT/HTML", "- [A](https://e.com/a)");
    // GET would succeed here, so a probe that ignored the failed HEAD would be noticed.
    if (t == "/no-head/llms.txt")
      return r.method == "HEAD" ? StubResponse::text("", 405) : typed("text/plain", "x");
    // A blank line, an XML declaration and a comment stand before the root element, and the feed
    // must still be recognised.
    if (t == "/feed.xml")
      return typed(
          "application/rss+xml",
          "\n<?xml version=\"1.0\"?>\n<!-- c -->\n<rss><channel><item><title>A</title><link>https://e.com/a"
          "</link></item></channel></rss>");
    if (t == "/doctype.xml")
      return typed("application/xml",
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE urlset><urlset><url><loc>x</loc></url></urlset>");
    if (t == "/html.xml") return typed("application/xml", "<html><body>soft</body></html>");
    // The middle child lies under /secret/, which the robots.txt above disallows; the other two
    // hold two pages and one page.
    if (t == "/index.xml")
      return typed("application/xml", "<sitemapindex><sitemap><loc>" + base +
                                          "/s1.xml</loc></sitemap><sitemap><loc>" + base +
                                          "/secret/s2.xml</loc></sitemap><sitemap><loc>" + base +
                                          "/s3.xml</loc></sitemap></sitemapindex>");
    if (t == "/s1.xml")
      return typed(
          "application/xml",
          "<urlset><url><loc>https://e.com/1</loc></url><url><loc>https://e.com/2</loc></url></urlset>");
    if (t == "/s3.xml")
      return typed("application/xml", "<urlset><url><loc>https://e.com/3</loc></url></urlset>");
    return StubResponse::text("", 404);
  }
  // Catches varo::Error alone, so another exception type still fails the test. The fallback text
  // differs from the reasons expected below.
  std::string reason_of(const std::function<void()>& run) {
    try {
      run();
    } catch (const Error& e) {
      return e.message();
    }
    return "no failure";
  }
};

TEST_F(Probing, LlmsFiles) {
  const DiscoveredSite full = probe_llms_full(env, base + "/llms-full.txt");
  EXPECT_EQ(full.full_content, std::string(100, 'x'));
  EXPECT_TRUE(full.pages.empty());
  EXPECT_EQ(reason_of([&] { probe_llms_full(env, base + "/short/llms-full.txt"); }),
            "llms-full.txt 内容过短");
  // The file lists two links; a limit of 1 must keep the first.
  const DiscoveredSite txt = probe_llms_txt(env, base + "/llms.txt", 1);
  ASSERT_EQ(txt.pages.size(), 1u);
  EXPECT_EQ(txt.pages[0].title, "Guide");
  EXPECT_EQ(reason_of([&] { probe_llms_txt(env, base + "/blank/llms.txt", 5); }), "llms.txt 为空");
  EXPECT_EQ(reason_of([&] { probe_llms_txt(env, base + "/soft/llms.txt", 5); }),
            "Content-Type 为 HTML（软 404）: text/html; charset=utf-8");
  EXPECT_EQ(probe_llms_txt(env, base + "/caps/llms.txt", 5).pages.size(), 1u);
  EXPECT_EQ(reason_of([&] { probe_llms_txt(env, base + "/no-head/llms.txt", 5); }),
            "HEAD 探测失败或不存在: " + base + "/no-head/llms.txt");
  EXPECT_TRUE(stub->requests_of("GET", "/no-head/").empty());
}

TEST_F(Probing, FeedsAndSitemaps) {
  const DiscoveredSite feed = probe_feed(env, base + "/feed.xml", 10, 0);
  ASSERT_EQ(feed.pages.size(), 1u);
  EXPECT_EQ(feed.source, DiscoverySource::Feed);
  EXPECT_EQ(reason_of([&] { probe_sitemap(env, base + "/doctype.xml", 10, 0); }), "XML 根元素非 sitemap");
  EXPECT_EQ(reason_of([&] { probe_feed(env, base + "/html.xml", 10, 0); }), "返回了 HTML 页面，非 RSS/Atom");
  // An index: the child robots.txt refuses is passed over.
  const DiscoveredSite index = probe_sitemap(env, base + "/index.xml", 10, 0);
  std::vector<std::string> urls;
  for (const auto& p : index.pages) urls.push_back(p.url);
  // Pages come in the order of the children, and the refused one leaves no gap.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://e.com/1", "https://e.com/2", "https://e.com/3"}));
  EXPECT_TRUE(stub->requests_of("GET", "/secret/").empty());
  // The first child fills the limit: the others are not fetched.
  const auto before = stub->requests_of("GET", "/s3.xml").size();
  // The earlier run already fetched /s3.xml, so the request count is compared with the one before,
  // not with zero.
  EXPECT_EQ(probe_sitemap(env, base + "/index.xml", 2, 0).pages.size(), 2u);
  EXPECT_EQ(stub->requests_of("GET", "/s3.xml").size(), before);
  EXPECT_STREQ(discovery_source_text(DiscoverySource::HomepageLinks), "首页链接发现（兜底）");
}

TEST(ProbeRules, LooksLikeHtml) {
  EXPECT_TRUE(looks_like_html("  <!DOCTYPE html>"));
  EXPECT_TRUE(looks_like_html("<HTML>"));
  EXPECT_TRUE(looks_like_html("\n<meta charset=utf-8>"));
  // A tag name without its closing bracket is enough, while the shorter "<htm" below is not.
  EXPECT_TRUE(looks_like_html("<html"));
  EXPECT_FALSE(looks_like_html(" <htm"));
  EXPECT_FALSE(looks_like_html("<rss version=\"2.0\">"));
  EXPECT_FALSE(looks_like_html("<!doc"));
}

}  // namespace
}  // namespace varo
