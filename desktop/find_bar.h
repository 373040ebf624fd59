// The shell's find bar: the hits of a query in the texts the current page
// shows, the current hit, and stepping to the next or the previous one.
// Matching ignores case (simple Unicode case folding) and nothing else.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop {

// One hit: which text, and where in it in UTF-16 code units (what the
// toolkit's text elements count in).
struct FindHit {
  size_t text = 0;
  size_t start = 0;
  size_t length = 0;
  bool operator==(const FindHit&) const = default;
};

// Every non-overlapping hit of `query` in `texts`, in reading order; none
// for an empty query. Invalid UTF-8 is read as U+FFFD.
std::vector<FindHit> find_hits(const std::vector<std::string>& texts, std::string_view query);

struct FindBar {
  bool open = false;
  std::string query;
  std::vector<std::string> texts;
  std::vector<FindHit> hits;
  std::optional<size_t> current;  // index into `hits`
};

// ctrl-f: opens the bar (keeping the last query) over the page's texts.
void find_open(FindBar& bar, std::vector<std::string> texts);
// Esc: closes it; the query stays for the next opening.
void find_close(FindBar& bar);
// A new query or new texts: the hits again, the current one the first hit
// at or after the previous current place (else the first).
void find_set_query(FindBar& bar, std::string query);
void find_set_texts(FindBar& bar, std::vector<std::string> texts);
// f3 / shift-f3: the next or previous hit, wrapping around; false when
// there is none (a closed bar opens nothing).
bool find_step(FindBar& bar, bool forward);
// "第 2 / 5 处", "没找到" for a query without hits, "" for no query.
std::string find_count_text(const FindBar& bar);

}  // namespace varo_desktop
