/*
 * Turns one address into the list of a site's pages by trying index locations until one probe
 * succeeds. Refused addresses throw first, and an address that already names an index goes
 * straight to its probe, whose error reaches the caller. Otherwise the probes run one after
 * another on the origin, and a varo::Error from one of them is logged or dropped so that the next
 * can run. The homepage is read for hints midway and for links at the end. When all of this fails,
 * a single general message is thrown.
 */
#include "core/web/site_discover.h"

#include <spdlog/spdlog.h>

#include <future>
#include <vector>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/url_parts.h"
#include "core/listpage/site.h"
#include "core/web/egress.h"
#include "core/web/homepage.h"
#include "core/web/host_pace.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"
#include "core/web/page_text.h"
#include "core/web/redirect_loop.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"

namespace varo {

namespace {

// Used in two ways: as suffixes that mark an address as a feed, and as the candidates of the HEAD
// sweep, where list order is the order of the GETs. A new entry affects both and adds one more
// parallel request.
constexpr const char* kFeedPaths[] = {"/feed.xml",
                                      "/feed",
                                      "/feed/",
                                      "/rss",
                                      "/rss/",
                                      "/rss.xml",
                                      "/atom.xml",
                                      "/index.xml",
                                      "/blog/rss.xml",
                                      "/blog/feed.xml",
                                      "/feeds/posts/default",
                                      "/feeds/all.atom.xml"};

Error plain(std::string text) { return Error::of(CoreError::of(CoreError::Variant::Url, std::move(text))); }

// Returns a reference, so a clock set in env must outlive the whole discovery, including its
// worker threads.
platform::Clock& clock_of(const ProbeEnv& env) { return env.clock ? *env.clock : platform::system_clock(); }

// In the calls of this discovery, hop_offset is 0 for the user's address and paths added to the
// origin, and 1 for robots.txt and for addresses read out of fetched content.
FetchContext context_of(const ProbeEnv& env, int hop_offset) {
  FetchContext c = fetch_context_new(hop_offset, env.allow_loopback);
  c.clock = env.clock;
  return c;
}

// The homepage through robots.txt and the host's pacing.
std::string homepage_html(const ProbeEnv& env, const std::string& origin) {
  // The result is not read here, so a refusal can stop the fetch below only by throwing. It runs
  // before the slot wait, so a refused homepage does not wait for its host.
  robots_check(
      origin, listpage::crawler_user_agent(),
      [&](const std::string& u) {
        return fetch_text(context_of(env, 1), u, listpage::crawler_user_agent()).text;
      },
      clock_of(env));
  // The parse result is dereferenced unchecked: origin must be an address that parses, which holds
  // for one built from parsed parts.
  host_slot_wait(items::url_parse(origin)->host, clock_of(env));
  return fetch_text(context_of(env, 0), origin, listpage::crawler_user_agent()).text;
}

}  // namespace

std::optional<std::string> site_host_refusal(const std::string& address) {
  static const std::pair<const char*, const char*> hosts[] = {
      {"mp.weixin.qq.com", "微信公众号"}, {"weibo.com", "微博"},         {"m.weibo.cn", "微博"},
      {"zhuanlan.zhihu.com", "知乎专栏"}, {"xiaohongshu.com", "小红书"}, {"xhslink.com", "小红书"},
      {"toutiao.com", "今日头条"},        {"douyin.com", "抖音"}};
  const auto u = items::url_parse(address);
  if (!u || u->host.empty()) return std::nullopt;
  const std::string host = ascii_lower(u->host);
  for (const auto& [h, label] : hosts) {
    const std::string_view name(h);
    // Matches the host itself or a subdomain, and the dot test keeps lookalikes out: for
    // "s.weibo.com" the character before "weibo.com" is a dot, for "myweibo.com" it is "y". The
    // size comparison comes first so that the index cannot wrap around.
    if (host == name ||
        (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.'))
      return std::string("「") + label +
             "」的地址是单篇内容页，整个域名承载海量互不相关的文章/"
             "页面，无法作为「站点」整体获取。请改用「单页抓取」"
             "获取这一篇。";
  }
  return std::nullopt;
}

// Entries begin with a slash, so a match starts at a path segment: "/news/feed" is a feed path,
// "/myfeed" is not. The caller lower-cases the path.
bool is_feed_path(const std::string& lower_path) {
  for (const char* p : kFeedPaths)
    if (lower_path.ends_with(p)) return true;
  return false;
}

DiscoveredSite site_discover(const ProbeEnv& env, const std::string& address, std::size_t limit,
                             bool skip_llms_full) {
  // The first check of the user's own address: the refusals of the redirect
  // loop in the own-address wording.
  if (auto refusal = target_refusal(address, env.allow_loopback)) {
    HopError e;
    e.variant = HopError::Refused;
    e.reason = *refusal;
    throw hop_error_user_text(e, 1);
  }
  const auto u = items::url_parse(address);
  if (!u) throw plain("URL 解析失败: " + address);
  if (auto refused = site_host_refusal(address)) throw plain(*refused);
  std::string origin = u->scheme + "://" + u->host;
  if (!u->port.empty() &&
      !((u->scheme == "http" && u->port == "80") || (u->scheme == "https" && u->port == "443")))
    origin += ":" + u->port;
  // Lower-cased for the suffix tests alone; the probes receive the address as it was given, since
  // paths can be case-sensitive.
  const std::string path = ascii_lower(u->path);

  // These calls are outside attempt, so there is no fallback to other indexes. skip_llms_full has
  // no effect on an address that names the file itself, and no limit is passed because the result
  // is one text, not a list.
  if (path.ends_with("llms-full.txt")) return probe_llms_full(env, address);
  if (path.ends_with("llms.txt")) return probe_llms_txt(env, address, limit);
  if (is_feed_path(path)) return probe_feed(env, address, limit, 0);
  if (path.ends_with("sitemap.xml") || path.ends_with("sitemap_index.xml"))
    return probe_sitemap(env, address, limit, 0);

  // Turns a failed probe into none so that the search goes on. It catches varo::Error alone; other
  // exceptions leave site_discover. The format is chosen at run time, hence fmt::runtime, and must
  // take the label and the message in that order.
  auto attempt = [&](const char* fail_format, const std::string& label,
                     auto&& probe) -> std::optional<DiscoveredSite> {
    try {
      return probe();
    } catch (const Error& e) {
      spdlog::debug(fmt::runtime(fail_format), label, e.message());
      return std::nullopt;
    }
  };
  if (!skip_llms_full)
    for (const char* p : {"/llms-full.txt", "/llms-ctx-full.txt"}) {
      spdlog::info("探测 {}...", p);
      if (auto s = attempt("{} 探测失败: {}", p, [&] { return probe_llms_full(env, origin + p); })) return *s;
    }
  for (const char* p : {"/llms.txt", "/llms-ctx.txt"}) {
    spdlog::info("探测 {}...", p);
    if (auto s = attempt("{} 探测失败: {}", p, [&] { return probe_llms_txt(env, origin + p, limit); }))
      return *s;
  }

  spdlog::info("并行 HEAD 探测 {} 个 feed 候选路径...", std::size(kFeedPaths));
  std::vector<std::future<bool>> heads;
  // Each task owns its url but refers to env, which stays alive because the futures are waited for
  // before this function returns. The clock in env is used by several threads at once.
  for (const char* p : kFeedPaths)
    heads.push_back(std::async(std::launch::async, [&env, url = origin + p] {
      return url_probe(url, env.allow_loopback, clock_of(env));
    }));
  std::vector<bool> answered;
  // Collected in the order of the paths, so index i here belongs to kFeedPaths[i] no matter which
  // request finished first.
  for (auto& h : heads) answered.push_back(h.get());
  for (std::size_t i = 0; i < answered.size(); ++i) {
    // A positive HEAD makes the path a candidate, no more. A page that answers for any path is
    // turned down by probe_feed, and the next candidate gets its turn.
    if (!answered[i]) continue;
    spdlog::info("{} HEAD 200，尝试 GET...", kFeedPaths[i]);
    if (auto s = attempt("{} GET 失败: {}", kFeedPaths[i],
                         [&] { return probe_feed(env, origin + kFeedPaths[i], limit, 0); }))
      return *s;
  }

  HomepageHints hints;
  // hints is assigned after both calls succeed, so a failure leaves it empty: the steps that need
  // hints are skipped, but the fixed sitemap paths are still tried.
  try {
    hints = homepage_hints(homepage_html(env, origin), origin);
  } catch (const Error&) {
  }
  if (hints.platform) spdlog::info("检测到平台: {}", *hints.platform);
  if (hints.feed_url) {
    spdlog::info("HTML autodiscovery 发现 feed: {}", *hints.feed_url);
    // The hint is a complete address, so it is not joined to the origin, and it is fetched with
    // offset 1.
    try {
      return probe_feed(env, *hints.feed_url, limit, 1);
    } catch (const Error& e) {
      spdlog::debug("autodiscovery feed GET 失败: {}", e.message());
    }
  }
  for (const auto& p : hints.feed_paths) {
    spdlog::info("平台特有 feed: {} ({})", p, hints.platform.value_or("unknown"));
    if (auto s = attempt("{} GET 失败: {}", p, [&] { return probe_feed(env, origin + p, limit, 0); }))
      return *s;
  }
  std::vector<std::string> sitemaps = {"/sitemap.xml", "/wp-sitemap.xml"};
  // Platform paths are appended, which puts the two common locations first.
  sitemaps.insert(sitemaps.end(), hints.sitemap_paths.begin(), hints.sitemap_paths.end());
  for (const auto& p : sitemaps) {
    spdlog::info("探测 {}...", p);
    if (auto s = attempt("{} 探测失败: {}", p, [&] { return probe_sitemap(env, origin + p, limit, 0); }))
      return *s;
  }

  const std::string robots_url = origin + "/robots.txt";
  std::vector<std::string> robot_sitemaps;
  try {
    // HEAD comes first so that a missing robots.txt, or an HTML page served in its place, is not
    // downloaded and searched for sitemap lines.
    const auto type = head_content_type(env, robots_url, 1);
    if (type && type->find("text/html") == std::string::npos &&
        type->find("application/xhtml") == std::string::npos) {
      // This request does not go through a probe, so it has to wait for the host's slot itself.
      host_slot_wait(u->host, clock_of(env));
      const std::string body =
          fetch_page_negotiated(context_of(env, 1), robots_url, listpage::crawler_user_agent()).text;
      std::size_t start = 0;
      while (start <= body.size()) {
        const auto nl = body.find('\n', start);
        const std::string line(html_trim(
            std::string_view(body).substr(start, nl == std::string::npos ? std::string::npos : nl - start)));
        // rfind with position 0 tests the start of the line only. The key is compared in lower
        // case, but the value is cut from the original line because letter case in its path can
        // matter.
        if (ascii_lower(line).rfind("sitemap:", 0) == 0) {
          const std::string value(html_trim(std::string_view(line).substr(8)));
          // The origin's own sitemap.xml was already probed above, so asking for it again would
          // bring nothing new; an empty value names nothing.
          if (!value.empty() && value != origin + "/sitemap.xml") robot_sitemaps.push_back(value);
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
  } catch (const Error&) {
  }
  // The addresses are probed after the whole file is read, in file order, and the first usable
  // sitemap ends the search.
  for (const auto& s : robot_sitemaps) {
    spdlog::info("robots.txt 发现 sitemap: {}", s);
    try {
      return probe_sitemap(env, s, limit, 1);
    } catch (const Error& e) {
      spdlog::debug("robots.txt sitemap 探测失败: {}", e.message());
    }
  }

  spdlog::info("结构化索引全失败，尝试首页链接发现兜底...");
  try {
    auto links = homepage_links(homepage_html(env, origin), origin, limit);
    // Caught by the handler just below: this reason goes to the debug log and the user gets the
    // general message at the end.
    if (links.empty()) throw plain("首页未发现内容链接");
    spdlog::info("link discovery 发现 {} 个同源链接", links.size());
    // The links are returned without being fetched or checked.
    return {std::move(links), std::nullopt, DiscoverySource::HomepageLinks};
  } catch (const Error& e) {
    spdlog::debug("link discovery 兜底失败: {}", e.message());
  }
  throw plain(
      "该站点没有提供索引文件（llms.txt / RSS / "
      "sitemap.xml），且首页未发现足够的内容链接。可能原因：站点为单页应用 "
      "(SPA) / 登录后才能访问 / 未公开页面列表。建议：改用「单页抓取」逐个手工添加 URL，或提供具体子页面 URL "
      "而非首页");
}

}  // namespace varo
