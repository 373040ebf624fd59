/*
 * Reads one index address and returns its pages, or throws an Error with the reason it is
 * unusable. The probes share one course: robots check, host pacing, fetch, rejection of HTML, then
 * parsing. The two llms probes also send a HEAD between the robots check and the pacing. Callers
 * may treat any of these errors as a sign to try the next address.
 */
#include "core/web/site_probe.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/url_parts.h"
#include "core/listpage/site.h"
#include "core/web/egress.h"
#include "core/web/host_pace.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"
#include "core/web/page_text.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"

namespace varo {

namespace {

Error reason(std::string text) { return Error::of(CoreError::of(CoreError::Variant::Url, std::move(text))); }

platform::Clock& site_probe_clock_of(const ProbeEnv& env) {
  return env.clock ? *env.clock : platform::system_clock();
}

// The clock is passed on even when null; the functions here that need one directly fall back to
// the system clock.
FetchContext site_probe_context_of(const ProbeEnv& env, int hop_offset) {
  FetchContext c = fetch_context_new(hop_offset, env.allow_loopback);
  c.clock = env.clock;
  return c;
}

const std::string& crawler() { return listpage::crawler_user_agent(); }

// robots.txt is fetched with offset 1, as an address derived from the requested one. The lambda
// borrows the local context, so it must not be kept beyond this call.
void robots(const ProbeEnv& env, const std::string& address) {
  const FetchContext c = site_probe_context_of(env, 1);
  robots_check(
      address, crawler(),
      [&](const std::string& robots_url) { return fetch_text(c, robots_url, crawler()).text; },
      site_probe_clock_of(env));
}

void host_pace(const ProbeEnv& env, const std::string& address) {
  const auto u = items::url_parse(address);
  // An address that does not parse waits under the empty host name, which avoids dereferencing an
  // empty optional.
  host_slot_wait(u ? u->host : std::string(), site_probe_clock_of(env));
}

// Robots comes first, so an address it refuses with an exception does not wait for a host slot.
void probe_gate(const ProbeEnv& env, const std::string& address) {
  robots(env, address);
  host_pace(env, address);
}

// Rejects sites that answer a missing file with a normal page and a success status. The substring
// tests also catch types with parameters, such as "text/html; charset=utf-8".
void head_not_html(const ProbeEnv& env, const std::string& address, int hop_offset) {
  const auto type = head_content_type(env, address, hop_offset);
  if (!type) throw reason("HEAD 探测失败或不存在: " + address);
  if (type->find("text/html") != std::string::npos || type->find("application/xhtml") != std::string::npos)
    throw reason("Content-Type 为 HTML（软 404）: " + *type);
}

std::string trimmed_body(const FetchedText& t) { return std::string(html_trim(t.text)); }

}  // namespace

const char* discovery_source_text(DiscoverySource source) {
  switch (source) {
    case DiscoverySource::LlmsFull:
      return "llms-full.txt";
    case DiscoverySource::LlmsTxt:
      return "llms.txt";
    case DiscoverySource::Feed:
      return "RSS/Atom feed";
    case DiscoverySource::Sitemap:
      return "sitemap.xml";
    case DiscoverySource::HomepageLinks:
      // Leaves the switch for the shared return, which also gives a result for a value outside the
      // enumeration. Without a default label, compilers can warn when a new source is not handled.
      break;
  }
  return "首页链接发现（兜底）";
}

bool looks_like_html(std::string_view text) {
  while (!text.empty() && html_space(text.front())) text.remove_prefix(1);
  if (text.size() < 5) return false;
  // substr shortens the range when fewer than 9 bytes are left, so a short text simply compares
  // unequal. The size test above covers the five-byte prefixes below.
  if (ascii_lower(text.substr(0, 9)) == "<!doctype") return true;
  const std::string head = ascii_lower(text.substr(0, 5));
  return head == "<html" || head == "<head" || head == "<body" || head == "<meta";
}

// None covers an unparsable address, a caught error, a status outside 200 to 299, and a missing or
// malformed type. Callers cannot tell these apart; the debug log records the caught errors.
std::optional<std::string> head_content_type(const ProbeEnv& env, const std::string& address,
                                             int hop_offset) {
  const auto u = items::url_parse(address);
  if (!u) return std::nullopt;
  // arXiv hosts wait for their slot even for a HEAD; for other hosts the HEAD is sent without
  // pacing.
  if (host_is_arxiv(u->host)) host_slot_wait(u->host, site_probe_clock_of(env));
  try {
    const HopResponse r =
        egress_check({"HEAD", address, {{"User-Agent", crawler()}}},
                     site_probe_context_of(env, hop_offset).primary, std::chrono::seconds(5));
    if (r.status < 200 || r.status > 299 || r.content_type.empty()) return std::nullopt;
    // Accepts tab and printable ASCII only, so the value can be quoted in messages. The cast makes
    // a byte such as 0xE4 compare as 228 whether or not char is signed.
    for (char c : r.content_type)
      if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E))
        return std::nullopt;
    return r.content_type;
  } catch (const Error& e) {
    spdlog::debug("HEAD 探测没成（{}）: {}", e.message(), url_redact_for_log(address));
    return std::nullopt;
  }
}

DiscoveredSite probe_llms_full(const ProbeEnv& env, const std::string& address) {
  robots(env, address);
  // Placed before the pacing so that a site without the file is usually dropped without waiting
  // for a slot.
  head_not_html(env, address, 0);
  host_pace(env, address);
  const std::string text =
      trimmed_body(fetch_page_negotiated(site_probe_context_of(env, 0), address, crawler()));
  // Counts bytes after trimming, not characters: 34 Chinese characters at 3 bytes each make 102
  // and pass. This weeds out stubs and short error texts.
  if (text.size() < 100) throw reason("llms-full.txt 内容过短");
  if (looks_like_html(text)) throw reason("llms-full.txt 返回了 HTML 页面");
  DiscoveredSite site;
  // The content is returned whole and pages stays empty, so callers must look at full_content for
  // this source.
  site.full_content = text;
  site.source = DiscoverySource::LlmsFull;
  return site;
}

DiscoveredSite probe_llms_txt(const ProbeEnv& env, const std::string& address, std::size_t limit) {
  robots(env, address);
  head_not_html(env, address, 0);
  host_pace(env, address);
  const std::string text =
      trimmed_body(fetch_page_negotiated(site_probe_context_of(env, 0), address, crawler()));
  if (text.empty()) throw reason("llms.txt 为空");
  if (looks_like_html(text)) throw reason("llms.txt 返回了 HTML 页面");
  auto pages = llms_links_parse(text);
  if (pages.empty()) throw reason("llms.txt 未发现任何链接");
  // The list is cut after parsing, so the check for no links above sees the full result.
  if (pages.size() > limit) pages.resize(limit);
  return {std::move(pages), std::nullopt, DiscoverySource::LlmsTxt};
}

DiscoveredSite probe_feed(const ProbeEnv& env, const std::string& address, std::size_t limit,
                          int hop_offset) {
  probe_gate(env, address);
  const std::string body =
      trimmed_body(fetch_text(site_probe_context_of(env, hop_offset), address, crawler()));
  if (looks_like_html(body)) throw reason("返回了 HTML 页面，非 RSS/Atom");
  // root is a view into body, which must stay unchanged and alive while root is in use.
  const std::string_view root = xml_skip_prolog(body);
  // The start of the root element decides, in exact letter case, so other XML such as a sitemap is
  // refused before the entry parser sees it.
  if (!root.starts_with("<rss") && !root.starts_with("<feed") && !root.starts_with("<channel") &&
      !root.starts_with("<RDF"))
    throw reason("XML 根元素非 RSS/Atom");
  auto pages = feed_entries_parse(body, limit);
  if (pages.empty()) throw reason("RSS/Atom 未发现任何条目");
  return {std::move(pages), std::nullopt, DiscoverySource::Feed};
}

DiscoveredSite probe_sitemap(const ProbeEnv& env, const std::string& address, std::size_t limit,
                             int hop_offset) {
  probe_gate(env, address);
  const std::string body =
      trimmed_body(fetch_text(site_probe_context_of(env, hop_offset), address, crawler()));
  if (looks_like_html(body)) throw reason("返回了 HTML 页面，非 sitemap");
  const std::string_view root = xml_skip_prolog(body);
  DiscoveredSite site;
  site.source = DiscoverySource::Sitemap;
  // An index lists other sitemaps. Its children are read for url entries and not followed further,
  // so the descent is one level deep.
  if (root.starts_with("<sitemapindex")) {
    // The number of children is not capped here because some may fail or be empty; the page count
    // ends the loop instead.
    for (const std::string& child : sitemap_loc_extract(body, "sitemap", SIZE_MAX)) {
      if (site.pages.size() >= limit) break;
      try {
        // Each child passes the gate on its own, since it may be on another host and have other
        // robots rules.
        probe_gate(env, child);
        const std::string child_body =
            trimmed_body(fetch_text(site_probe_context_of(env, 1), child, crawler()));
        // Asks for no more than the room left: with a limit of 500 and 300 pages collected, the
        // next child may add 200. The break above keeps this subtraction from wrapping around.
        for (auto& url : sitemap_loc_extract(child_body, "url", limit - site.pages.size()))
          site.pages.push_back({std::move(url), std::nullopt, std::nullopt});
      } catch (const Error&) {
        // A refused, unreachable or malformed child is passed over.
      }
    }
    // Failures of single children are silent, so this is where an index whose children all failed
    // or were empty is reported.
    if (site.pages.empty()) throw reason("sitemap index 未发现任何 URL");
    if (site.pages.size() > limit) site.pages.resize(limit);
    return site;
  }
  if (!root.starts_with("<urlset")) throw reason("XML 根元素非 sitemap");
  for (auto& url : sitemap_loc_extract(body, "url", limit))
    site.pages.push_back({std::move(url), std::nullopt, std::nullopt});
  if (site.pages.empty()) throw reason("sitemap.xml 未发现任何 URL");
  return site;
}

}  // namespace varo
