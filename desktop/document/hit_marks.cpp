/*
 * Finds a query in the reader's segments, names each hit by an anchor, and turns anchors and
 * quotes into marks. An anchor holds the matched text, its segment and how many matches follow it
 * there, so a hit can be found again without a stored offset. `find_show` puts the terms and the
 * anchor into the Reader and leaves a reveal request; `segment_marks` then works from that find
 * state.
 */
#include "desktop/document/hit_marks.h"

#include <algorithm>

namespace varo_desktop::document {

namespace {

// Length of the Unicode white-space character at `at`, 0 when there is none.
size_t space_at(std::string_view s, size_t at) {
  unsigned char c = static_cast<unsigned char>(s[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto rest = s.substr(at);
  auto starts = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE3\x80\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") ||
      starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F"))
    return 3;
  // U+2000 to U+200A. The zero-width space U+200B ends in 0x8B and so is not white space here.
  if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' &&
      static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A)
    return 3;
  return 0;
}

// An empty string is blank too, which is how `add_term` drops empty targets.
bool blank(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    size_t n = space_at(s, at);
    if (!n) return false;
    at += n;
  }
  return true;
}

// True at the end of the string or where no UTF-8 continuation byte stands, so a cut there splits
// no character.
bool boundary(std::string_view s, size_t at) {
  return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

void add_term(std::vector<std::string>& terms, std::string_view target) {
  std::string low = ascii_lower(target);
  if (blank(low)) return;
  if (std::find(terms.begin(), terms.end(), low) != terms.end()) return;
  terms.push_back(std::move(low));
}

}  // namespace

std::vector<HitAnchor> find_hits(const std::vector<Segment>& segments, std::string_view query, bool* cut) {
  std::vector<HitAnchor> out;
  if (cut) *cut = false;
  std::string q = ascii_lower(query);
  if (q.empty() || blank(q)) return out;
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto& text = segments[i].text;
    // Lower-casing keeps the byte length, so these offsets also fit the original text, from which
    // the anchor takes its spelling.
    auto starts = match_starts(ascii_lower(text), q);
    for (size_t k = 0; k < starts.size(); ++k) {
      // A list beyond the cap helps no one step through it and costs memory.
      if (out.size() == kFindHitCap) {
        if (cut) *cut = true;
        return out;
      }
      // Counts the matches after this one: in "Find find" the first hit gets 1, the second 0.
      // `starts` holds the whole segment's matches, so the count stays right when the cap cuts the
      // list.
      out.push_back({text.substr(starts[k], q.size()), i, starts.size() - 1 - k, 0});
    }
  }
  return out;
}

std::optional<std::string> find_prefill(std::string_view search_query) {
  if (search_query.empty()) return std::nullopt;
  for (size_t at = 0; at < search_query.size(); ++at)
    if (space_at(search_query, at)) return std::nullopt;
  return std::string(search_query);
}

std::vector<std::string> find_terms(const std::vector<Quote>& quotes, const HitAnchor& anchor) {
  std::vector<std::string> terms;
  for (const auto& q : quotes) {
    if (q.end < q.start || q.end > q.context.size() || !boundary(q.context, q.start) ||
        !boundary(q.context, q.end))
      continue;
    add_term(terms, std::string_view(q.context).substr(q.start, q.end - q.start));
  }
  add_term(terms, anchor.text);
  return terms;
}

std::vector<HitMark> segment_marks(const FindState& f, size_t segment, std::string_view text,
                                   bool omit_hidden) {
  std::vector<HitMark> marks;
  std::string low = ascii_lower(text);
  // Goes in first so that the overlap test favours the current hit over the terms. Among terms the
  // earlier wins: "abc" and "bcd" on "abcd" leave just 0 to 3.
  if (f.current.segment == segment)
    if (auto r = seek_in_segment(f.current, text, omit_hidden)) marks.push_back({*r, true});
  auto overlaps = [&](ByteRange r) {
    return std::any_of(marks.begin(), marks.end(), [&](const HitMark& m) {
      return r.first < m.range.second && r.second > m.range.first;
    });
  };
  for (const auto& term : f.terms)
    for (size_t p : match_starts(low, term)) {
      ByteRange r{p, p + term.size()};
      if (!overlaps(r)) marks.push_back({r, false});
    }
  return marks;
}

const char* hit_mark_colour(bool dark) { return dark ? "#E0A94A" : "#8D5F16"; }

bool find_show(Reader& r, HitAnchor anchor, const std::vector<Quote>& quotes,
               std::chrono::steady_clock::time_point now) {
  if (r.segments.empty() || anchor.segment >= r.segments.size()) return false;
  double y = reader_offset_of(r, anchor.segment) - r.scroll_margin;
  r.scroll_y = std::max(y, 0.0);
  // Terms and segment index are taken before `anchor` is moved into the find state.
  auto terms = find_terms(quotes, anchor);
  size_t seg = anchor.segment;
  r.find = FindState{std::move(terms), std::move(anchor)};
  r.reveal = {now, seg, r.generation, false};
  return true;
}

bool find_clear(Reader& r) {
  if (!r.find) return false;
  r.find.reset();
  return true;
}

std::string doc_find_count_text(const DocFind& f) {
  if (f.query.empty()) return "";
  if (f.hits.empty()) return "没找到";
  return "第 " + std::to_string(f.current.value_or(0) + 1) + " / " + std::to_string(f.hits.size()) +
         (f.cut ? "+" : "") + " 处";
}

std::optional<size_t> doc_find_step(DocFind& f, bool forward) {
  if (f.hits.empty()) return f.current = std::nullopt;
  size_t n = f.hits.size();
  if (!f.current)
    f.current = forward ? 0 : n - 1;
  else
    f.current = forward ? (*f.current + 1) % n : (*f.current + n - 1) % n;
  // Adding `n - 1` steps back without going below zero in an unsigned type: from 0 of 3 hits, (0 +
  // 2) % 3 gives 2.
  return f.current;
}

}  // namespace varo_desktop::document
