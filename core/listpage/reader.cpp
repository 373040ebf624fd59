/*
 * Reads a book list page by page and gathers its distinct books up to a maximum. list_read turns
 * the address into a list number, then for each page checks the robots rules, waits for the host's
 * slot, fetches, and hands the HTML to list_page_parse. The parser knows a single page only;
 * removing duplicates, applying limits and judging the next link are left to the loop.
 * block_reason separates a site that refuses us from other failures, which go on to the caller.
 */
#include "core/listpage/reader.h"

#include <gumbo.h>

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <set>

#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/items/url_parts.h"
#include "core/meta/html_doc.h"
#include "core/web/challenge_page.h"
#include "core/web/host_pace.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"

namespace varo::listpage {

namespace {

using meta::HtmlNode;

// The page's selectors are written here; one that does not compile is a
// programming error.
std::string_view fixed_selector(std::string_view selector) {
  if (!meta::css_selector_valid(selector)) {
    spdlog::critical("选择器是写死的: {}", selector);
    std::abort();
  }
  return selector;
}

// A missing element and a blank one both give "", so callers need one test for both.
std::string squashed(const HtmlNode* el) { return el ? items::collapse_whitespace(meta::html_text(el)) : ""; }

std::optional<std::string> resolved(std::string_view ref, const std::optional<items::UrlParts>& base) {
  if (!base) return std::nullopt;
  auto u = items::url_join(*base, ref);
  if (!u) return std::nullopt;
  return u->text();
}

// "(120)" gives 120 and a text such as "共几条" gives none. A number of 19 digits always fits in 64
// bits, so the length limit keeps stoull from throwing.
std::optional<uint64_t> count_label(std::string text) {
  std::string_view v = text;
  while (!v.empty() && (v.front() == '(' || v.front() == ')')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '(' || v.back() == ')')) v.remove_suffix(1);
  if (v.empty() || !items::is_ascii_digits(v) || v.size() > 19) return std::nullopt;
  return std::stoull(std::string(v));
}

// Why a failed fetch means the site blocks us, or none for another failure.
std::optional<std::string> block_reason(const Error& e) {
  // A status that is the error itself is named in the reason. Otherwise find also looks through
  // the causes, so a 403 wrapped in another failure still counts as a block. A 404 gives none and
  // is thrown on by list_read.
  if (const auto* s = e.get<HttpStatusFailure>()) {
    if (s->status == 403 || s->status == 429) return "网站回了 HTTP " + std::to_string(s->status);
    return std::nullopt;
  }
  if (const auto* s = e.find<HttpStatusFailure>(); s && (s->status == 403 || s->status == 429))
    return "网站拒绝了访问";
  return std::nullopt;
}

}  // namespace

ListPage list_page_parse(std::string_view html, const std::string& page_url, const ListSite& site) {
  ListPage page;
  const meta::HtmlDoc doc(html);
  const auto base = items::url_parse(page_url);
  if (auto t = squashed(doc.first(fixed_selector("h1"))); !t.empty()) page.title = t;
  page.total = count_label(squashed(doc.first(fixed_selector(".doulist-filter a.active span"))));

  // The link of an item is the first matching link inside it.
  const auto items_found = doc.select(fixed_selector(".doulist-item"));
  const std::set<const HtmlNode*> item_set(items_found.begin(), items_found.end());
  // Climbing from every link to its ancestors finds the items that contain it; the count test
  // keeps the first link when an item has several.
  std::map<const HtmlNode*, const HtmlNode*> link_of;
  for (const HtmlNode* a : doc.select(fixed_selector(".doulist-subject .title a")))
    for (const HtmlNode* p = a->parent; p; p = p->parent)
      if (item_set.count(p) && !link_of.count(p)) link_of[p] = a;
  for (const HtmlNode* item : items_found) {
    std::optional<std::string> book;
    auto it = link_of.find(item);
    // The link is made absolute before it is judged: "//book.douban.com/subject/14/" becomes a
    // book, while "/subject/13/" lands on the main host and is skipped.
    if (it != link_of.end())
      if (auto href = meta::html_attr(it->second, "href"))
        if (auto abs = resolved(*href, base)) book = douban_subject_url(*abs, site);
    if (!book) {
      ++page.skipped_other;
      continue;
    }
    page.books.push_back({*book, squashed(it->second)});
  }

  // This is merely the absolute link; whether it stays within the same list is decided in
  // list_read.
  if (const HtmlNode* next = doc.first(fixed_selector(".paginator .next a")))
    if (auto href = meta::html_attr(next, "href"))
      if (auto abs = resolved(*href, base)) page.next = *abs;
  return page;
}

ExpandedList list_read(const std::string& address, uint32_t max_entries, const ListReadIo& io) {
  const ListSite& site = io.site ? *io.site : list_site();
  platform::Clock& clock = io.clock ? *io.clock : platform::system_clock();
  const auto id = douban_doulist_id(address, site);
  if (!id) throw Error("这个网址不是认得出的列表页。目前只认豆瓣豆列（" + list_address_pattern(site) + "）");
  if (max_entries < 1 || max_entries > kListMaxEntries)
    throw Error("--expand-max 要在 1 到 " + std::to_string(kListMaxEntries) +
                " 之间（一次最多展开这么多本）");
  *io.err << "正在读列表（只读列表页，同一网站每页间隔 5 秒）…\n";

  const std::string& ua = crawler_user_agent();
  const RobotsFetch robots_fetch = [&](const std::string& url) { return io.fetch(url, ua).body; };
  ExpandedList out;
  out.list_id = *id;
  std::set<std::string> seen;
  // Built from the number alone, so an address given with ?start=50 is still read from the
  // beginning.
  std::string page_url = list_first_page(*id, site);
  for (uint32_t number = 1;; ++number) {
    // The rules are checked before the slot is taken, so a forbidden page costs neither a wait nor
    // a request.
    robots_check(page_url, ua, robots_fetch, clock);
    host_slot_wait_url(page_url, clock);
    std::optional<std::string> reason;
    FetchedText got;
    try {
      got = io.fetch(page_url, ua);
    } catch (const Error& e) {
      reason = block_reason(e);
      // Failures that are no block end the whole call, even on a later page, and the books read so
      // far are lost.
      if (!reason) throw;
    }
    ListPage page;
    if (!reason) {
      const auto final_url = items::url_parse(got.final_url);
      // A redirect to the check host answers normally, so it shows only in the final address.
      if (final_url && final_url->host == site.check_host) {
        reason = "网站要求验证";
      } else {
        page = list_page_parse(got.body, got.final_url.empty() ? page_url : got.final_url, site);
        // The challenge check runs only when no book was found, so a page with books is never
        // taken for a challenge page.
        if (page.books.empty() && challenge_page_check(got.body)) reason = "网站要求验证";
      }
    }
    if (reason) {
      if (number == 1) throw Error("豆瓣要求验证或拒绝了访问（" + *reason + "），没有展开。稍后再试");
      out.stopped = ListStop{number, *reason};
      break;
    }

    if (number == 1) {
      out.title = page.title;
      out.total = page.total;
    }
    // Counts the whole page, including items that stand after the point where the maximum cuts it
    // off.
    out.skipped_other += page.skipped_other;
    for (auto& book : page.books) {
      // Duplicates are passed over before the maximum is tested, so a repeated book after the last
      // allowed one does not mark the list as truncated.
      if (seen.count(book.url)) continue;
      if (out.entries.size() >= max_entries) {
        out.truncated = true;
        break;
      }
      // The address has to be copied before the entry is moved from.
      seen.insert(book.url);
      out.entries.push_back(std::move(book));
    }
    if (out.truncated) break;
    // Only a further page of the same list is followed.
    std::optional<std::string> next;
    // A page that links to itself is refused here; a longer circle ends at kListMaxPages.
    if (page.next && douban_doulist_id(*page.next, site) == id && *page.next != page_url) next = page.next;
    if (!next) break;
    // Reached only when a further page exists, so a list that ends exactly at the maximum is not
    // called truncated.
    if (out.entries.size() >= max_entries || number == kListMaxPages) {
      out.truncated = true;
      break;
    }
    page_url = *next;
  }
  return out;
}

}  // namespace varo::listpage
