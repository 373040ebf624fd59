// Rendering a page in a fresh headless browser when the HTML that a plain
// fetch returns is not the page (a script shell, a challenge page). Every
// render starts its own browser behind its own outbound proxy and leaves
// neither behind, whatever the outcome.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/browser/browser.h"
#include "core/browser/browser_proxy.h"

namespace varo::browser {

// A process that serves HTTP never starts a browser: the service sets this
// once before it answers anything; nothing clears it.
void browser_disable();
bool browser_disabled();

struct RenderOptions {
  // Loopback pages may be rendered: the grant of the person running the
  // program (or of a test), never of an input.
  bool allow_loopback = false;
  // Pause after the load event for late scripts.
  std::chrono::milliseconds settle{2000};
  std::chrono::milliseconds load_timeout{25000};
  // Name lookup of the outbound proxy (tests); empty: the system resolver.
  std::function<std::vector<std::string>(const std::string&)> lookup;
  // The browser program; none: looked for.
  std::optional<std::filesystem::path> executable;
  // Consult the site's robots.txt for the browser's user agent first.
  bool check_robots = true;
};

// The user agent assumed when the browser's own cannot be read.
inline constexpr const char* kFallbackUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// A running browser and the proxy it runs behind. Releasing it ends the
// browser first and stops the proxy second.
struct BrowserSession {
  std::unique_ptr<BrowserProxy> proxy;
  std::unique_ptr<Browser> browser;
  BrowserSession() = default;
  BrowserSession(BrowserSession&&) = default;
  BrowserSession& operator=(BrowserSession&&) = default;
  ~BrowserSession();
};

struct RenderedPage {
  std::string html;  // the document after its scripts ran
  std::string title;
  std::string final_url;  // where the page ended up (after redirects)
  int status = 0;         // the HTTP status of the page's document; 0 unknown
  // Destinations the proxy refused while the page loaded ("host:port").
  std::vector<std::string> refused;
};

// Starts proxy and browser, checks robots.txt for the browser's user agent,
// loads `url` and waits `settle` after its load event. Throws varo::Error:
// "本进程不使用无头浏览器", "浏览器出站代理起不来: {}", "浏览器启动失败: {}",
// the robots refusal, "浏览器导航失败: {}".
BrowserSession browser_open_page(const std::string& url, const RenderOptions& options = {});

// The rendered HTML, title and final address of one page; the browser and
// its proxy are gone when this returns. Throws what browser_open_page
// throws, or "获取页面内容失败: {}".
RenderedPage browser_render(const std::string& url, const RenderOptions& options = {});

// Ends the session's browser in an orderly way (Browser.close, then up to
// 5 s for it to exit); always succeeds.
void browser_close(BrowserSession& session);

}  // namespace varo::browser
