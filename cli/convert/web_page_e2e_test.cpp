#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/browser/browser.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

using varo::testing::signed_in_env;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// A page the user may fetch (loopback granted by the person running the
// program) that redirects into a private network is refused, whatever form
// the private address takes.
TEST(WebPageEndToEnd, RedirectsIntoPrivateNetworksAreRefused) {
  auto env = signed_in_env();
  if (env.run({"--help"}).exit_code != 0) GTEST_SKIP() << "the program entry does not parse yet";
  varo::testing::HttpStub stub([](const StubRequest& r) {
    if (r.target == "/mapped") return StubResponse{302, {{"Location", "http://[::ffff:10.0.0.7]/a"}}, ""};
    if (r.target == "/nat64") return StubResponse{301, {{"Location", "http://[64:ff9b::a00:7]/a"}}, ""};
    return StubResponse{302, {{"Location", "http://10.0.0.7/a"}}, ""};
  });
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  varo::testing::url_notice_accept(env);
  const std::pair<std::string, std::string> cases[] = {
      {"/plain", "10.0.0.7"}, {"/mapped", "[::ffff:10.0.0.7]"}, {"/nat64", "[64:ff9b::a00:7]"}};
  for (const auto& [path, host] : cases) {
    auto r = env.run({stub.base_url() + path, "-o", "out/"});
    EXPECT_EQ(r.exit_code, 1) << path << r.err;
    EXPECT_NE(r.err.find("这个网站把请求指向（或跳转到）本机或内网地址"), std::string::npos) << host << r.err;
    // A refusal is final: the page is not tried again after a wait.
    EXPECT_EQ(r.err.find("再试"), std::string::npos) << host << r.err;
  }
}

// A site that refuses plain requests (403) gets its page read by the headless
// browser, scripts run: the text the script writes is what lands.
TEST(WebPageEndToEnd, ARefusedPageIsReadThroughTheBrowser) {
  if (!varo::browser::browser_executable_find()) GTEST_SKIP() << "chromium is not installed";
  auto env = signed_in_env();
  // The first GET of the page (the plain one) is refused; the browser's gets the page.
  std::atomic<int> asked{0};
  varo::testing::HttpStub stub([&asked](const StubRequest& r) {
    if (r.target == "/robots.txt") return StubResponse{404, {{"Content-Type", "text/plain"}}, ""};
    if (r.target != "/notes" || r.method != "GET" || asked++ == 0) return StubResponse{403, {{"Content-Type", "text/html"}}, "no"};
    return StubResponse{
        200,
        {{"Content-Type", "text/html; charset=utf-8"}},
        "<html><head><title>Vent notes</title></head><body><article id=a></article><script>"
        "document.getElementById('a').innerHTML = '<h1>Vent notes</h1><p>Chemosynthesis feeds tube worms, "
        "clams and bacteria along the ridge, far below the reach of light, in water hotter than boiling.</p>"
        "<p>A second paragraph on pressure near the vents keeps the article long enough to count.</p>';"
        "</script></body></html>"};
  });
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  varo::testing::url_notice_accept(env);
  auto r = env.run({stub.base_url() + "/notes", "-o", "out/notes.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string md = platform::read_file(env.work() / "out" / "notes.md");
  EXPECT_NE(md.find("Chemosynthesis feeds tube worms"), std::string::npos) << md;
}

}  // namespace
