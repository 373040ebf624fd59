#include "core/browser/browser_render.h"

#include <fmt/format.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/error/error.h"
#include "core/listpage/site.h"
#include "core/web/fetch_send.h"
#include "core/web/page_text.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"

namespace varo::browser {

using json = nlohmann::json;

namespace {
std::atomic<bool> g_disabled{false};
}

void browser_disable() { g_disabled.store(true); }
bool browser_disabled() { return g_disabled.load(); }

BrowserSession::~BrowserSession() {
  browser.reset();
  proxy.reset();
}

BrowserSession browser_open_page(const std::string& url, const RenderOptions& options) {
  if (browser_disabled()) throw Error("本进程不使用无头浏览器");
  BrowserSession session;
  try {
    ProxyOptions po;
    po.allow_loopback = options.allow_loopback;
    po.lookup = options.lookup;
    session.proxy = BrowserProxy::start(po);
  } catch (const Error& e) {
    throw Error(fmt::format("浏览器出站代理起不来: {}", e.message()));
  }
  LaunchOptions lo;
  lo.proxy_server = "http://" + session.proxy->local_address();
  // Without this the browser reaches loopback addresses past the proxy.
  lo.proxy_bypass_list = "<-loopback>";
  for (const char* sw : {"--webrtc-ip-handling-policy", "--force-webrtc-ip-handling-policy"})
    lo.extra_args.push_back(fmt::format("{}=disable_non_proxied_udp", sw));
  lo.extra_args.push_back("--disable-quic");
  lo.extra_args.push_back("--dns-prefetch-disable");
  lo.executable = options.executable;
  lo.default_timeout = options.load_timeout;
  try {
    session.browser = Browser::launch(lo);
  } catch (const Error& e) {
    throw Error(fmt::format("浏览器启动失败: {}", e.message()));
  }
  if (options.check_robots) {
    // Read before any navigation, so the page cannot choose the text.
    std::string agent = kFallbackUserAgent;
    try {
      json ua = session.browser->evaluate("navigator.userAgent");
      if (ua.is_string()) agent = ua.get<std::string>();
    } catch (const Error&) {
    }
    FetchContext context = fetch_context_new(1, options.allow_loopback);
    robots_check(
        url, agent,
        [&](const std::string& robots_url) {
          return fetch_text(context, robots_url, listpage::crawler_user_agent()).text;
        },
        platform::system_clock());
  }
  try {
    session.browser->navigate(url);
  } catch (const Error& e) {
    throw Error(fmt::format("浏览器导航失败: {}", e.message()));
  }
  std::this_thread::sleep_for(options.settle);
  return session;
}

RenderedPage browser_render(const std::string& url, const RenderOptions& options) {
  BrowserSession session = browser_open_page(url, options);
  RenderedPage page;
  try {
    page.title = session.browser->title();
  } catch (const Error&) {
  }
  try {
    json href = session.browser->evaluate("location.href");
    page.final_url = href.is_string() ? href.get<std::string>() : url;
  } catch (const Error&) {
    page.final_url = url;
  }
  try {
    // The status the page's own document came with (0 when the browser
    // does not say): a site may refuse the browser as it refused the fetch.
    json status = session.browser->evaluate(
        "(() => { const n = performance.getEntriesByType('navigation')[0]; "
        "return n && n.responseStatus ? n.responseStatus : 0; })()");
    if (status.is_number_integer()) page.status = status.get<int>();
  } catch (const Error&) {
  }
  json html;
  try {
    html = session.browser->evaluate("document.documentElement.outerHTML");
  } catch (const Error& e) {
    page.refused = session.proxy->refused();
    throw Error(fmt::format("获取页面内容失败: {}", e.message()));
  }
  if (html.is_string()) page.html = html.get<std::string>();
  page.refused = session.proxy->refused();
  browser_close(session);
  return page;
}

void browser_close(BrowserSession& session) {
  if (session.browser) session.browser->close(std::chrono::seconds(5));
}

}  // namespace varo::browser
