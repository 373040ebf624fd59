// Small book-list pages and a scripted site for the list-page tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/listpage/reader.h"
#include "core/web/host_pace.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"

namespace varo::listpage::test {

// Both strings go into the HTML as they are, so a title may hold character references and a test
// can use any form of link.
struct Item {
  std::string href;  // empty: an item without a link
  std::string title;
};

inline std::string list_html(const std::vector<Item>& items, const std::string& next = "",
                             const std::string& title = "", const std::string& count = "") {
  std::string h = "<html><body>";
  if (!title.empty()) h += "<h1>" + title + "</h1>";
  // The "(9)" belongs to a filter that is not active. A parser that took the first span instead of
  // the active one would report 9.
  if (!count.empty())
    h += "<div class=\"doulist-filter\"><a href=\"#\">x<span>(9)</span></a><a class=\"active\" "
         "href=\"#\">全部<span>" +
         count + "</span></a></div>";
  for (const auto& it : items) {
    h += "<div class=\"doulist-item\"><div class=\"mod\"><div class=\"doulist-subject\">";
    // Without an href the item element itself stays, so the parser still has to count it as
    // skipped.
    if (!it.href.empty()) h += "<div class=\"title\"><a href=\"" + it.href + "\">" + it.title + "</a></div>";
    h += "</div></div></div>";
  }
  if (!next.empty())
    h += "<div class=\"paginator\"><span class=\"next\"><a href=\"" + next + "\">后页</a></span></div>";
  return h + "</body></html>";
}

// Books numbered from `first` on the book host.
inline std::vector<Item> books(int first, int count) {
  std::vector<Item> out;
  for (int i = first; i < first + count; ++i)
    out.push_back({"https://book.douban.com/subject/" + std::to_string(i) + "/", "书 " + std::to_string(i)});
  return out;
}

inline std::string page_url(const std::string& id, int start = 0) {
  // Start 0 gives no query, which matches the address list_read builds for the first page.
  return "https://www.douban.com/doulist/" + id + "/" + (start ? "?start=" + std::to_string(start) : "");
}

// A list of `n` books on pages of `per_page`.
inline std::map<std::string, std::string> paged_list(const std::string& id, int n, int per_page) {
  std::map<std::string, std::string> pages;
  // For n = 4 and per_page = 2 this makes the plain address with books 1 and 2 and a next link to
  // ?start=2, then that page with books 3 and 4 and no next link. per_page must be positive, or
  // start never advances.
  for (int start = 0; start < n; start += per_page) {
    const std::string next = start + per_page < n ? page_url(id, start + per_page) : "";
    pages[page_url(id, start)] = list_html(books(start + 1, std::min(per_page, n - start)), next, "豆列",
                                           "(" + std::to_string(n) + ")");
  }
  return pages;
}

// Answers page addresses from a table; robots.txt is missing everywhere.
struct ScriptedSite {
  std::map<std::string, std::string> pages;
  // Looked up before `pages`, so one page of an ordinary list can be made to fail.
  std::map<std::string, std::function<FetchedText()>> special;  // may throw
  // Page requests in order, without those for robots.txt; `agents` records both kinds.
  std::vector<std::string> fetched;
  std::vector<std::string> agents;
  platform::FakeClock clock;
  std::ostringstream err;

  // Host slots and cached robots rules are kept outside this object, so they are cleared here to
  // stop one test's pacing and rules from reaching the next.
  ScriptedSite() {
    host_slots_reset_for_tests();
    robots_cache_reset_for_tests();
  }
  ListReadIo io() {
    ListReadIo io;
    // The function keeps a pointer to this site, which therefore has to outlive the returned io.
    io.fetch = [this](const std::string& url, const std::string& ua) -> FetchedText {
      agents.push_back(ua);
      // 11 is the length of "/robots.txt"; the size test keeps the subtraction from wrapping on
      // shorter addresses.
      if (url.size() > 11 && url.compare(url.size() - 11, 11, "/robots.txt") == 0) {
        auto it = pages.find(url);
        if (it == pages.end()) throw Error::of(HttpStatusFailure{404, "HTTP 404"});
        return {url, it->second};
      }
      fetched.push_back(url);
      if (auto s = special.find(url); s != special.end()) return s->second();
      auto it = pages.find(url);
      if (it == pages.end()) throw Error::of(HttpStatusFailure{404, "HTTP 404"});
      return {url, it->second};
    };
    io.err = &err;
    io.clock = &clock;
    return io;
  }
};

}  // namespace varo::listpage::test
