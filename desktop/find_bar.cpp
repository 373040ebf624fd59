/*
 * Finds a query in a list of texts and keeps one hit as the current one. `fold` turns UTF-8 into
 * case-folded code points with their UTF-16 offsets, and `find_hits` compares those and reports
 * offsets into the unfolded text. Each change of query or texts recomputes the hits from scratch,
 * then `place_current` picks the current one again.
 */
#include "desktop/find_bar.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace varo_desktop {
namespace {

struct Folded {
  std::vector<UChar32> cps;
  std::vector<size_t> utf16_at;  // UTF-16 offset of each code point, plus the end
};

// Simple folding maps one code point to one, so `cps` and `utf16_at` stay parallel. "😀ab" gives
// the offsets 0, 2, 3 and the end 4.
Folded fold(std::string_view s) {
  Folded f;
  size_t u16 = 0;
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) c = 0xFFFD;
    f.utf16_at.push_back(u16);
    // Measured before folding, because the offsets must fit the text as it is shown.
    u16 += U16_LENGTH(c);
    f.cps.push_back(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  f.utf16_at.push_back(u16);
  return f;
}

// Position of a hit in reading order.
bool before(const FindHit& a, size_t text, size_t start) {
  return a.text < text || (a.text == text && a.start < start);
}

// Falls back to the first hit when all lie before `previous`. With `previous` at text 0, start 3
// and hits starting at 1 and 4 there, index 1 is chosen.
void place_current(FindBar& bar, std::optional<FindHit> previous) {
  bar.current.reset();
  if (bar.hits.empty()) return;
  bar.current = 0;
  if (!previous) return;
  for (size_t i = 0; i < bar.hits.size(); ++i)
    if (!before(bar.hits[i], previous->text, previous->start)) {
      bar.current = i;
      return;
    }
}

std::optional<FindHit> current_hit(const FindBar& bar) {
  if (!bar.current || *bar.current >= bar.hits.size()) return std::nullopt;
  return bar.hits[*bar.current];
}

}  // namespace

std::vector<FindHit> find_hits(const std::vector<std::string>& texts, std::string_view query) {
  std::vector<FindHit> hits;
  const Folded q = fold(query);
  // An empty query would match everywhere without moving `i` on, and the loop below would never
  // end.
  if (q.cps.empty()) return hits;
  for (size_t t = 0; t < texts.size(); ++t) {
    const Folded f = fold(texts[t]);
    if (f.cps.size() < q.cps.size()) continue;
    for (size_t i = 0; i + q.cps.size() <= f.cps.size();) {
      if (std::equal(q.cps.begin(), q.cps.end(), f.cps.begin() + static_cast<std::ptrdiff_t>(i))) {
        size_t end = i + q.cps.size();
        // `end` may equal the number of code points; the extra last offset makes that lookup
        // valid.
        hits.push_back(FindHit{t, f.utf16_at[i], f.utf16_at[end] - f.utf16_at[i]});
        i = end;
      } else {
        ++i;
      }
    }
  }
  return hits;
}

void find_open(FindBar& bar, std::vector<std::string> texts) {
  bar.open = true;
  bar.texts = std::move(texts);
  bar.hits = find_hits(bar.texts, bar.query);
  place_current(bar, std::nullopt);
}

void find_close(FindBar& bar) {
  bar.open = false;
  bar.hits.clear();
  bar.current.reset();
}

void find_set_query(FindBar& bar, std::string query) {
  // Copied out before the hits are replaced, since `current` is only an index into the old ones.
  auto previous = current_hit(bar);
  bar.query = std::move(query);
  bar.hits = find_hits(bar.texts, bar.query);
  place_current(bar, previous);
}

void find_set_texts(FindBar& bar, std::vector<std::string> texts) {
  auto previous = current_hit(bar);
  bar.texts = std::move(texts);
  bar.hits = find_hits(bar.texts, bar.query);
  place_current(bar, previous);
}

bool find_step(FindBar& bar, bool forward) {
  if (!bar.open || bar.hits.empty()) return false;
  const size_t n = bar.hits.size();
  if (!bar.current)
    bar.current = forward ? 0 : n - 1;
  else
    bar.current = forward ? (*bar.current + 1) % n : (*bar.current + n - 1) % n;
  return true;
}

std::string find_count_text(const FindBar& bar) {
  if (bar.query.empty()) return "";
  if (bar.hits.empty() || !bar.current) return "没找到";
  return "第 " + std::to_string(*bar.current + 1) + " / " + std::to_string(bar.hits.size()) + " 处";
}

}  // namespace varo_desktop
