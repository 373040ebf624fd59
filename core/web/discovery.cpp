/*
 * Classifies the links of a parsed page and reads paper details out of the text near each paper
 * link. `page_assets_discover` consults robots.txt, waits for the host's turn, fetches and parses,
 * then runs `assets_discover` and `assets_merge` in that order. A link is judged by path suffix
 * first and by host second, and paper kinds get a context from `paper_context`. The merge keys on
 * the DOI in that context, so it relies on what discovery filled in.
 */
#include "core/web/discovery.h"

#include <gumbo.h>
#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/url_parts.h"
#include "core/listpage/site.h"
#include "core/meta/html_doc.h"
#include "core/web/host_pace.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"
#include "core/web/page_text.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"

namespace varo {

namespace {

// A final full stop is still captured: "doi 10.1234/abcd.5. Next" yields "10.1234/abcd.5.", which
// `paper_context` trims afterwards.
const re2::RE2& doi_re() {
  static const re2::RE2 re(R"((10\.\d{4,}/[^\s,;)\]]+))");
  return re;
}
// The word boundaries keep four digits inside a longer number from passing as a year. A match lies
// between 1900 and 2099, so the later `std::stoul` cannot fail or overflow.
const re2::RE2& year_re() {
  static const re2::RE2 re(R"(\b((?:19|20)\d{2})\b)");
  return re;
}
// Expects a surname, a comma and one or more initials: "Smith, J., Doe, A." gives two authors,
// while "Roe, B. C." stays one.
const re2::RE2& author_re() {
  static const re2::RE2 re(R"(([A-Z][a-z'-]+,\s*[A-Z]\.(?:\s*[A-Z]\.)*))");
  return re;
}

// The DOI resolver and the preprint servers.
constexpr const char* kDoiHost = "doi.org";
constexpr const char* kPreprintHosts[] = {"arxiv.org", "osf.io", "biorxiv.org", "medrxiv.org", "ssrn.com"};

// Puts a space between neighbouring text nodes, so that a year in one table cell does not fuse
// with a word in the next and slip past the patterns above.
void texts_joined(const meta::HtmlNode* n, std::string& out) {
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
    if (!out.empty()) out += ' ';
    out += n->v.text.text;
    return;
  }
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
  const GumboVector& kids = n->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i)
    texts_joined(static_cast<const meta::HtmlNode*>(kids.data[i]), out);
}

bool container(std::string_view t) {
  return t == "p" || t == "li" || t == "div" || t == "td" || t == "tr" || t == "dd" || t == "dt" ||
         t == "section" || t == "article";
}

std::string strip_trailing(std::string s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

PaperContext paper_context(const items::UrlParts& u, const std::string& context, const std::string& anchor) {
  PaperContext c;
  std::string path = u.path;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::string doi;
  // A DOI in the link itself outranks one in the text: the path "/10.1234/abcd.5" gives
  // "10.1234/abcd.5" once its leading slash is gone.
  if (items::host_on_domain(u.host, kDoiHost) && path.rfind("10.", 0) == 0)
    c.doi = path;
  else if (re2::RE2::PartialMatch(context, doi_re(), &doi))
    c.doi = strip_trailing(doi, ".:,;");
  re2::StringPiece in(context);
  // The last year in the text wins, so "Rivers since 1950 (2019)" gives 2019.
  std::string year, last_year;
  while (re2::RE2::FindAndConsume(&in, year_re(), &year)) last_year = year;
  if (!last_year.empty()) c.year = static_cast<std::uint32_t>(std::stoul(last_year));
  re2::StringPiece authors(context);
  std::string author;
  while (re2::RE2::FindAndConsume(&authors, author_re(), &author)) c.authors.emplace_back(html_trim(author));
  const std::string low = ascii_lower(anchor);
  // Such anchors name the file or the action instead of the paper, so the title has to come from
  // the surrounding text.
  const bool weak = anchor.empty() || anchor.size() < 5 || low.ends_with(".pdf") || low == "pdf" ||
                    low == "download" || low == "link" || low == "here" || low == "[pdf]";
  if (!weak) {
    c.title = anchor;
  } else {
    // `npos` is the largest value, so the minimum picks whichever stop exists; with neither,
    // `substr` takes the whole text.
    std::size_t cut = std::min(context.find('.'), context.find("。"));
    const std::string piece(html_trim(std::string_view(context).substr(0, cut)));
    // The limits count bytes, not characters: "Smith, J" has 8 and is dropped, while four Chinese
    // characters in UTF-8 have 12 and pass.
    if (piece.size() >= 11 && piece.size() <= 299) c.title = piece;
  }
  return c;
}

}  // namespace

const char* asset_kind_text(AssetKind kind) {
  // Indexed by the enum's numeric value, so the names must stay in the order in which `AssetKind`
  // declares its members.
  static const char* const names[] = {"pdf",      "image",    "archive", "ebook",
                                      "document", "preprint", "webpage", "other"};
  return names[static_cast<int>(kind)];
}

// Compares bytes exactly: the caller lower-cases the path, and the suffixes must be written in
// lower case.
bool path_ends_with_any(std::string_view lower_path, const std::vector<std::string_view>& suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view s) { return lower_path.ends_with(s); });
}

std::vector<std::pair<std::size_t, DiscoveredAsset>> assets_discover(const meta::HtmlDoc& page,
                                                                     const std::string& page_url) {
  static const std::vector<std::pair<AssetKind, std::vector<std::string_view>>> suffixes = {
      {AssetKind::Pdf, {".pdf"}},
      {AssetKind::Image, {".png", ".jpg", ".jpeg", ".gif", ".svg", ".webp", ".bmp", ".tiff"}},
      {AssetKind::Archive, {".zip", ".tar.gz", ".tgz", ".rar", ".7z", ".gz", ".bz2"}},
      {AssetKind::Ebook, {".epub", ".mobi"}},
      {AssetKind::Document, {".docx", ".xlsx", ".pptx", ".csv", ".doc", ".xls", ".ppt"}}};
  std::vector<std::pair<std::size_t, DiscoveredAsset>> out;
  const auto base = items::url_parse(page_url);
  if (!base) return out;
  std::unordered_map<const meta::HtmlNode*, std::string> cache;
  const auto links = page.select("a[href]");
  // The index also advances over links that are skipped below, so positions may have gaps but keep
  // document order.
  for (std::size_t position = 0; position < links.size(); ++position) {
    const meta::HtmlNode* a = links[position];
    const std::string href(html_trim(meta::html_attr(a, "href").value_or("")));
    if (href.empty() || href[0] == '#' || href.rfind("javascript:", 0) == 0) continue;
    const auto u = items::url_join(*base, href);
    if (!u) continue;
    const std::string path = ascii_lower(u->path);
    std::optional<AssetKind> kind;
    // The suffix is tested before the host, so a .pdf address on a preprint server counts as a
    // PDF, not as a preprint.
    for (const auto& [k, list] : suffixes)
      if (path_ends_with_any(path, list)) {
        kind = k;
        break;
      }
    if (!kind) {
      if (items::host_on_domain(u->host, kDoiHost))
        kind = AssetKind::Webpage;
      else
        for (const char* h : kPreprintHosts)
          if (items::host_on_domain(u->host, h)) {
            kind = AssetKind::Preprint;
            break;
          }
    }
    if (!kind) continue;
    DiscoveredAsset asset{u->text(), *kind, std::nullopt};
    if (*kind == AssetKind::Pdf || *kind == AssetKind::Preprint || *kind == AssetKind::Webpage) {
      std::string anchor_text;
      meta::html_text(a).swap(anchor_text);
      std::string context;
      const meta::HtmlNode* holder = nullptr;
      // Climbs to the nearest enclosing block, so a link in a list item sees that item's text and
      // not its neighbours'.
      for (const meta::HtmlNode* p = a->parent; p && p->type == GUMBO_NODE_ELEMENT; p = p->parent)
        if (container(meta::html_tag(p))) {
          holder = p;
          break;
        }
      if (holder) {
        // Many links can share one block, so its text is joined once per node. The node pointers
        // stay valid as keys because `page` outlives the cache.
        auto it = cache.find(holder);
        if (it == cache.end()) {
          std::string text;
          texts_joined(holder, text);
          it = cache.emplace(holder, std::move(text)).first;
        }
        context = it->second;
      } else {
        context = anchor_text;
      }
      asset.context = paper_context(*u, context, std::string(html_trim(anchor_text)));
    }
    out.emplace_back(position, std::move(asset));
  }
  return out;
}

std::vector<DiscoveredAsset> assets_merge(std::vector<std::pair<std::size_t, DiscoveredAsset>> assets) {
  // Stable, so assets with equal positions keep the order they came in; the first of a group of
  // repeats decides its place in the result.
  std::stable_sort(assets.begin(), assets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::size_t, DiscoveredAsset>> kept;
  std::map<std::string, std::size_t> by_key;
  for (auto& [position, asset] : assets) {
    // The key is copied out before `asset` is moved into `kept` below.
    const std::string key = asset.context && asset.context->doi ? *asset.context->doi : asset.url;
    auto it = by_key.find(key);
    if (it == by_key.end()) {
      // Stores an index, not a pointer, because `kept` may reallocate as it grows. The size before
      // the append is the index the new entry will get.
      by_key.emplace(key, kept.size());
      kept.emplace_back(position, std::move(asset));
      continue;
    }
    DiscoveredAsset& old = kept[it->second].second;
    // Only the address and kind are replaced; the entry keeps its earlier place. A DOI page
    // followed by a PDF with the same DOI becomes one PDF entry.
    if (asset.kind == AssetKind::Pdf && old.kind != AssetKind::Pdf) {
      old.url = asset.url;
      old.kind = AssetKind::Pdf;
    }
    // Fills gaps only: whatever an earlier link supplied stands, even if a repeat says something
    // else.
    if (old.context && asset.context) {
      PaperContext& c = *old.context;
      const PaperContext& n = *asset.context;
      if (!c.title || c.title->empty()) c.title = n.title;
      if (c.authors.empty()) c.authors = n.authors;
      if (!c.journal) c.journal = n.journal;
      if (!c.year) c.year = n.year;
      if (!c.doi) c.doi = n.doi;
    }
  }
  std::vector<DiscoveredAsset> out;
  for (auto& [position, asset] : kept) out.push_back(std::move(asset));
  return out;
}

std::vector<DiscoveredAsset> assets_filter_kind(std::vector<DiscoveredAsset> assets,
                                                std::optional<AssetKind> kind) {
  if (!kind) return assets;
  assets.erase(
      std::remove_if(assets.begin(), assets.end(), [&](const DiscoveredAsset& a) { return a.kind != *kind; }),
      assets.end());
  return assets;
}

std::vector<DiscoveredAsset> page_assets_discover(const std::string& page_url, int hop_offset,
                                                  bool allow_loopback, platform::Clock* clock) {
  platform::Clock& c = clock ? *clock : platform::system_clock();
  const auto u = items::url_parse(page_url);
  // Fails on an unreadable address before any request goes out.
  if (!u) throw Error::of(CoreError::of(CoreError::Variant::Url, "URL 解析失败: " + page_url));
  FetchContext context = fetch_context_new(hop_offset, allow_loopback);
  context.clock = clock;
  FetchContext robots_context = fetch_context_new(1, allow_loopback);
  robots_context.clock = clock;
  const std::string& ua = listpage::crawler_user_agent();
  // Runs before the page request, so a refusal thrown here means the page is never asked for.
  robots_check(
      page_url, ua, [&](const std::string& r) { return fetch_text(robots_context, r, ua).text; }, c);
  // Addresses without a host share the one slot "unknown".
  host_slot_wait(u->host.empty() ? std::string("unknown") : u->host, c);
  const FetchedText page = fetch_text(context, page_url, ua);
  const meta::HtmlDoc doc(strip_script_style(page.text));
  // Relative links resolve against the address after redirects; the requested address would give
  // wrong URLs for a page that has moved.
  auto merged = assets_merge(assets_discover(doc, page.final_url));
  spdlog::info("资源发现完成: {} 发现 {} 个资源", page_url, merged.size());
  return merged;
}

}  // namespace varo
