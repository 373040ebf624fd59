// Reading a book list page by page into its book entries, without opening
// any book page: politely (robots rules, one page per slot of the site) and
// stopping where the site starts to block.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/listpage/site.h"

namespace platform {
class Clock;
}

namespace varo::listpage {

inline constexpr uint32_t kListMaxEntries = 50;
inline constexpr uint32_t kListMaxPages = 10;

struct BookEntry {
  std::string url;  // canonical book address
  std::string title;
};

struct ListStop {
  uint32_t page = 0;
  std::string reason;
};

struct ExpandedList {
  std::string list_id;
  std::optional<std::string> title;
  std::optional<uint64_t> total;  // what the site says the list holds
  std::vector<BookEntry> entries;
  uint64_t skipped_other = 0;  // items that are not books of the site
  bool truncated = false;      // the list goes on beyond what was read
  std::optional<ListStop> stopped;
};

// A fetch answered with an HTTP status outside 2xx.
struct HttpStatusFailure {
  int status = 0;
  std::string text;
  std::string message() const { return text; }
};

struct FetchedText {
  std::string final_url;  // after redirects
  std::string body;
};

struct ListReadIo {
  // GETs a page as text with the User-Agent; throws varo::Error, carrying
  // HttpStatusFailure for an answer outside 2xx.
  std::function<FetchedText(const std::string& url, const std::string& user_agent)> fetch;
  std::ostream* err = nullptr;
  platform::Clock* clock = nullptr;  // none: the real clock
  const ListSite* site = nullptr;    // none: list_site()
};

// What one list page gives.
struct ListPage {
  std::optional<std::string> title;
  std::optional<uint64_t> total;
  std::vector<BookEntry> books;  // in page order, duplicates kept
  uint64_t skipped_other = 0;
  std::optional<std::string> next;  // the following page of the same list
};
ListPage list_page_parse(std::string_view html, const std::string& page_url, const ListSite& site);

// Reads the list named by `address`, at most `max_entries` (1 to 50) books
// and 10 pages. Throws varo::Error with a user text when the address is no
// list, the maximum is out of range, the robots rules forbid a page, the
// first page is blocked or a fetch fails; a block on a later page ends the
// reading with `stopped` set.
ExpandedList list_read(const std::string& address, uint32_t max_entries, const ListReadIo& io);

}  // namespace varo::listpage
