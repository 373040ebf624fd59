#include "core/browser/browser_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/error/error.h"
#include "core/web/robots.h"
#include "libs/platform/child_group.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo::browser {
namespace {

namespace fs = std::filesystem;

#define REQUIRE_BROWSER() \
  if (!browser_executable_find()) GTEST_SKIP() << "chromium is not installed"

RenderOptions loopback_options() {
  RenderOptions o;
  o.allow_loopback = true;
  o.settle = std::chrono::milliseconds(300);
  o.lookup = [](const std::string& name) -> std::vector<std::string> {
    if (name == "intranet.example") return {"10.0.0.5"};
    return {};
  };
  return o;
}

std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

testing::StubResponse html(std::string body) {
  return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

// Pages whose text exists only after their scripts ran.
testing::StubResponse site(const testing::StubRequest& q) {
  if (q.target == "/robots.txt") return testing::StubResponse::text("User-agent: *\nDisallow: /private\n");
  if (q.target == "/app")
    return html(
        "<!doctype html><html><head><title>壳</title></head><body><div id=app></div><script>"
        "document.title='脚本标题';"
        "document.getElementById('app').innerHTML='<p>只有脚本跑过才看得见的正文</p>';"
        // A synchronous request: done before the load event, whatever the machine's speed.
        "const x=new XMLHttpRequest();x.open('GET','/data.json',false);x.send();"
        "const p=document.createElement('p');p.id='late';p.textContent=JSON.parse(x.responseText).text;"
        "document.body.appendChild(p);"
        "</script></body></html>");
  if (q.target == "/data.json") return testing::StubResponse::json(R"({"text":"接口送来的第二段"})");
  if (q.target == "/old") return {302, {{"Location", "/moved"}}, ""};
  if (q.target == "/moved") return html("<html><body><p>搬家以后</p></body></html>");
  if (q.target == "/reach-inside")
    return html(
        "<html><body><p>外面的页面</p><img src='http://10.255.255.1/pixel.png'>"
        "<script>for(const u of ['http://intranet.example/secret','http://192.168.7.7:8080/x']){"
        "try{const x=new "
        "XMLHttpRequest();x.open('GET',u,false);x.send();}catch(e){}}</script></body></html>");
  if (q.target == "/private") return html("<html><body>不该被看到</body></html>");
  return testing::StubResponse::text("nope", 404);
}

TEST(BrowserRender, ScriptWrittenTextAppears) {
  REQUIRE_BROWSER();
  robots_cache_reset_for_tests();
  testing::HttpStub stub(site);
  RenderedPage page = browser_render(stub.base_url() + "/app", loopback_options());
  EXPECT_NE(page.html.find("只有脚本跑过才看得见的正文"), std::string::npos) << page.html;
  EXPECT_NE(page.html.find("接口送来的第二段"), std::string::npos) << page.html;
  EXPECT_EQ(page.title, "脚本标题");
  EXPECT_EQ(page.final_url, stub.base_url() + "/app");
  // Every request of the browser went through the proxy, which speaks to
  // the site with its own connection.
  ASSERT_FALSE(stub.requests_of("GET", "/data.json").empty());
  EXPECT_EQ(stub.requests_of("GET", "/data.json")[0].headers.at("connection"), "close");
}

TEST(BrowserRender, FinalAddressFollowsRedirects) {
  REQUIRE_BROWSER();
  robots_cache_reset_for_tests();
  testing::HttpStub stub(site);
  RenderedPage page = browser_render(stub.base_url() + "/old", loopback_options());
  EXPECT_EQ(page.final_url, stub.base_url() + "/moved");
  EXPECT_NE(page.html.find("搬家以后"), std::string::npos);
  EXPECT_EQ(page.title, "");
}

TEST(BrowserRender, PrivateAddressesAreRefusedByTheProxy) {
  REQUIRE_BROWSER();
  robots_cache_reset_for_tests();
  testing::HttpStub stub(site);
  RenderedPage page = browser_render(stub.base_url() + "/reach-inside", loopback_options());
  EXPECT_NE(page.html.find("外面的页面"), std::string::npos);
  auto refused = page.refused;
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused,
            (std::vector<std::string>{"10.255.255.1:80", "192.168.7.7:8080", "intranet.example:80"}));
}

TEST(BrowserRender, LoopbackPagesNeedTheGrant) {
  REQUIRE_BROWSER();
  robots_cache_reset_for_tests();
  testing::HttpStub stub(site);
  RenderOptions o = loopback_options();
  o.allow_loopback = false;
  o.check_robots = false;
  // The proxy refuses the page itself, so the browser reports a failed load.
  const std::string text = message_of([&] { browser_render(stub.base_url() + "/app", o); });
  EXPECT_EQ(text.rfind("浏览器导航失败: Navigation failed: ", 0), 0u) << text;
  EXPECT_TRUE(stub.requests().empty());
}

TEST(BrowserRender, PageThatNeverFinishesLoadingFailsAtTheLimit) {
  REQUIRE_BROWSER();
  robots_cache_reset_for_tests();
  std::atomic<bool> release{false};
  testing::HttpStub stub([&](const testing::StubRequest& q) {
    if (q.target == "/slow") return html("<html><body><p>等图</p><img src='/never.png'></body></html>");
    if (q.target == "/never.png") {
      // Held until the test ends: the load event cannot fire.
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return testing::StubResponse::text("", 404);
    }
    return site(q);
  });
  RenderOptions o = loopback_options();
  o.load_timeout = std::chrono::milliseconds(1500);
  const std::string text = message_of([&] { browser_render(stub.base_url() + "/slow", o); });
  release = true;
  EXPECT_EQ(text, "浏览器导航失败: Timeout waiting for Page.loadEventFired");
}

TEST(BrowserRender, RobotsRefusalLeavesNoBrowserBehind) {
  REQUIRE_BROWSER();
  robots_cache_reset_for_tests();
  testing::HttpStub stub(site);
  // The browser's profile lands in a folder of this test alone.
  platform::TempDir tmp;
  const auto before = platform::get_env("TMPDIR");
  platform::set_env("TMPDIR", tmp.path().string());
  const std::string text =
      message_of([&] { browser_render(stub.base_url() + "/private", loopback_options()); });
  if (before)
    platform::set_env("TMPDIR", *before);
  else
    platform::unset_env("TMPDIR");
  EXPECT_NE(text.find("robots.txt 不允许此页面被抓取"), std::string::npos) << text;
  EXPECT_TRUE(stub.requests_of("GET", "/private").empty());
  // The browser was started (its user agent was asked) and is gone again.
  EXPECT_FALSE(stub.requests_of("GET", "/robots.txt").empty());
  for (const auto& e : fs::directory_iterator(tmp.path())) ADD_FAILURE() << e.path();
}

TEST(BrowserRender, ReleasedSessionLeavesNoProcessAndNoProfile) {
  REQUIRE_BROWSER();
  robots_cache_reset_for_tests();
  testing::HttpStub stub(site);
  int group = -1;
  fs::path profile;
  {
    BrowserSession session = browser_open_page(stub.base_url() + "/app", loopback_options());
    group = session.browser->pid();
    profile = session.browser->profile();
    ASSERT_GT(group, 0);
    EXPECT_GT(platform::group_live_count(group), 1);  // the browser and its helpers
    EXPECT_TRUE(fs::is_directory(profile));
  }
  EXPECT_EQ(platform::group_live_count(group), 0);
  EXPECT_FALSE(fs::exists(profile));
  // The orderly close ends them as well.
  BrowserSession session = browser_open_page(stub.base_url() + "/app", loopback_options());
  group = session.browser->pid();
  browser_close(session);
  EXPECT_EQ(platform::group_live_count(group), 0);
  EXPECT_EQ(session.browser->pid(), -1);
}

TEST(BrowserRender, MissingBrowserIsToldInChinese) {
  const auto before = platform::get_env("VARO_CHROMIUM");
  platform::set_env("VARO_CHROMIUM", "/nonexistent/chromium-for-test");
  const std::string text = message_of([] { browser_render("http://127.0.0.1:9/", loopback_options()); });
  if (before)
    platform::set_env("VARO_CHROMIUM", *before);
  else
    platform::unset_env("VARO_CHROMIUM");
  EXPECT_EQ(text, "浏览器启动失败: " + browser_missing_text());
  EXPECT_NE(text.find("找不到 Chromium 浏览器"), std::string::npos);
}

TEST(BrowserRenderDeathTest, ServingProcessNeverStartsABrowser) {
  EXPECT_EXIT(
      {
        browser_disable();
        const std::string text =
            message_of([] { browser_render("http://127.0.0.1:9/", loopback_options()); });
        std::exit(text == "本进程不使用无头浏览器" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varo::browser
