/*
 * Keeps the reading place of a document and finds quoted text and hits again in its segments. A
 * place is a fraction of the characters, not of pixels, so it survives changed heights and
 * replaced segments. `reader_place` reads it from the scroll position; it then waits in
 * `pending_place` until `doc_scroll_apply_pending` turns it into a segment and a fraction. Segment
 * heights start as estimates and are corrected by `reader_measured`. `generation` goes up with
 * each new set of segments, which makes an older reveal request void.
 */
#include "desktop/document/reader_places.h"

#include <algorithm>
#include <cmath>

namespace varo_desktop::document {

// Changes single ASCII bytes and nothing else, so byte offsets in the result are valid in the
// input. The searches here rely on that.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

std::vector<size_t> match_starts(std::string_view text, std::string_view needle) {
  std::vector<size_t> out;
  // An empty needle would match at the same spot forever, since the search moves on by the
  // needle's length. Matches do not overlap: "aa" in "aaa" is found once.
  if (needle.empty()) return out;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    out.push_back(at);
  return out;
}

namespace {

bool in_hidden(const std::vector<ByteRange>& hidden, size_t s) {
  return std::any_of(hidden.begin(), hidden.end(),
                     [&](const ByteRange& h) { return h.first <= s && s < h.second; });
}

// Counts the bytes that start a UTF-8 character: "量子" has 6 bytes and gives 2.
uint64_t scalar_count(std::string_view s) {
  uint64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Splits at both kinds of slash and drops empty and "." parts, so "a//./b/" gives a and b. ".." is
// kept as a part, not resolved.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = p.size();
    auto part = p.substr(at, end - at);
    if (!part.empty() && part != ".") out.push_back(part);
    at = end + 1;
  }
  return out;
}

}  // namespace

std::optional<HitAnchor> seek_from_quotes(std::string_view source, const std::vector<ByteRange>& segments,
                                          const std::vector<Quote>& quotes,
                                          const std::vector<ByteRange>& hidden) {
  const std::string low = ascii_lower(source);
  // The first quote with a valid range whose context occurs in the source decides; later quotes
  // are not tried after that, even when no segment holds the position.
  for (const auto& q : quotes) {
    if (q.context.empty() || q.start >= q.end || q.end > q.context.size()) continue;
    size_t f = low.find(ascii_lower(q.context));
    if (f == std::string::npos) continue;
    size_t pos = f + q.start, end = f + q.end;
    if (segments.empty()) return std::nullopt;
    auto seg =
        std::find_if(segments.begin(), segments.end(), [&](const ByteRange& r) { return r.second > pos; });
    if (seg == segments.end()) return std::nullopt;
    std::string_view seg_low = std::string_view(low).substr(seg->first, seg->second - seg->first);
    std::string target = low.substr(pos, end - pos);
    HitAnchor a;
    a.text = std::string(source.substr(pos, end - pos));
    a.segment = static_cast<size_t>(seg - segments.begin());
    for (size_t s : match_starts(seg_low, target)) {
      size_t abs = seg->first + s;
      // The quoted match itself is not counted. In "x ab ab", a quote on the first "ab" has `pos`
      // 2; the matches are at 2 and 5, so `later` becomes 1.
      if (abs <= pos) continue;
      ++a.later;
      if (in_hidden(hidden, abs)) ++a.later_hidden;
    }
    return a;
  }
  return std::nullopt;
}

std::optional<ByteRange> seek_in_segment(const HitAnchor& a, std::string_view segment_text,
                                         bool omit_hidden) {
  auto positions = match_starts(ascii_lower(segment_text), ascii_lower(a.text));
  // Counts from the end, as the anchor does: "find, FIND and Find" matches at 0, 6 and 15, and
  // `later` 1 picks 6. With hidden text left out of the view, its matches come off the count. If
  // too few matches remain, the first one is taken.
  size_t k = a.later;
  if (omit_hidden) k = a.later >= a.later_hidden ? a.later - a.later_hidden : 0;
  size_t start;
  if (positions.size() > k)
    start = positions[positions.size() - 1 - k];
  else if (!positions.empty())
    start = positions.front();
  else
    return std::nullopt;
  return ByteRange{start, start + a.text.size()};
}

ByteRange to_view_range(const ViewOffsets& m, ByteRange r) {
  size_t before_s = 0, before_e = 0;
  while (before_s < m.spaces.size() && m.spaces[before_s] <= r.first) ++before_s;
  while (before_e < m.spaces.size() && m.spaces[before_e] < r.second) ++before_e;
  // Each entry of `spaces` up to the start shifts it by 3 bytes; one exactly at the end does not
  // move the end. With base 2 and an entry at 4, range 4 to 8 becomes 9 to 13, while 0 to 4
  // becomes 2 to 6.
  size_t s = m.base + r.first + 3 * before_s, e = m.base + r.second + 3 * before_e;
  // An empty range at such an entry would otherwise end before it starts.
  return {s, std::max(s, e)};
}

bool same_doc_path(std::string_view a, std::string_view b) {
  bool ra = !a.empty() && (a[0] == '/' || a[0] == '\\'), rb = !b.empty() && (b[0] == '/' || b[0] == '\\');
  // The leading slash is compared apart, because "/a/b" and "a/b" have the same parts.
  return ra == rb && components(a) == components(b);
}

std::optional<float> reader_place(const Reader& r) {
  bool any_laid =
      std::any_of(r.segments.begin(), r.segments.end(), [](const Segment& s) { return s.laid_out; });
  // Before any layout the scroll position says nothing yet, so a place still waiting is handed on
  // instead of being lost.
  if (!any_laid) return r.pending_place;
  uint64_t total = 0;
  for (const auto& s : r.segments) total += s.chars;
  if (r.segments.empty() || total == 0) return std::nullopt;
  double y = r.scroll_y, above = 0;
  uint64_t chars_above = 0;
  size_t k = r.segments.size() - 1;
  for (size_t i = 0; i < r.segments.size(); ++i) {
    if (above + r.segments[i].height + kSegmentGap > y) {
      k = i;
      break;
    }
    above += r.segments[i].height + kSegmentGap;
    chars_above += r.segments[i].chars;
  }
  if (k == r.segments.size() - 1 && above + r.segments[k].height + kSegmentGap <= y) {
    // Scrolled past every segment: the sums stop before the last one.
    above -= r.segments[k].height + kSegmentGap;
    chars_above -= r.segments[k].chars;
  }
  const auto& seg = r.segments[k];
  // The gap below a segment counts as its end. Example with a gap of 12: two segments of height 50
  // with 100 and 300 characters, `y` 87. The second starts at 62, `m` is 0.5, and the place is
  // (100 + 150) / 400 = 0.625.
  double m = seg.height > 0 ? std::clamp((y - above) / seg.height, 0.0, 1.0) : 0.0;
  return static_cast<float>(
      std::clamp((double(chars_above) + m * double(seg.chars)) / double(total), 0.0, 1.0));
}

void reader_set_document(Reader& r, std::optional<std::string> path) {
  auto left = std::move(r.path);
  r.path.reset();
  // Must be read before the pending place and the segments are reset below.
  auto place = reader_place(r);
  if (left && place) {
    std::erase_if(r.memos, [&](const PlaceMemo& m) { return same_doc_path(m.path, *left); });
    // A document left at its very start loses its old memo and gets no new one, so it opens at the
    // top next time. The newest memo goes last, and the oldest is dropped beyond the limit.
    if (*place > 0) r.memos.push_back({*left, *place});
    if (r.memos.size() > kPlaceMemos) r.memos.erase(r.memos.begin());
  }
  r.pending_place.reset();
  if (path)
    for (const auto& m : r.memos)
      if (same_doc_path(m.path, *path)) {
        r.pending_place = m.place;
        break;
      }
  r.path = std::move(path);
  r.find.reset();
  reader_set_segments(r, {});
}

void reader_show_variant(Reader& r, std::string path) {
  // Read before the switch and set after it, so both variants share one place and any memo for the
  // new path is overruled.
  const auto place = reader_place(r);
  reader_set_document(r, std::move(path));
  if (place) r.pending_place = *place;
}

void reader_set_segments(Reader& r, std::vector<std::string> texts) {
  r.segments.clear();
  r.segments.reserve(texts.size());
  for (auto& t : texts) {
    Segment s;
    // Counted before the text is moved out. The height is a guess of half a pixel per character,
    // 100 for 200 characters, until a measurement replaces it.
    s.chars = scalar_count(t);
    s.height = static_cast<float>(s.chars) * 0.5f;
    s.text = std::move(t);
    r.segments.push_back(std::move(s));
  }
  r.measured.assign(r.segments.size(), std::nullopt);
  r.scroll_y = 0;
  r.whole_selected = false;
  r.direct_copy = true;
  ++r.generation;
}

bool segments_replace(Reader& r, std::vector<std::string> texts) {
  if (texts.empty()) return false;
  // Taken first, as `reader_set_segments` drops the heights and the scroll position it is worked
  // out from.
  auto place = reader_place(r);
  reader_set_segments(r, std::move(texts));
  r.pending_place = place;
  return true;
}

void reader_set_text(Reader& r, size_t i, std::string text) {
  if (i >= r.segments.size()) return;
  auto& s = r.segments[i];
  s.chars = scalar_count(text);
  s.text = std::move(text);
  s.height = static_cast<float>(s.chars) * 0.5f;
  s.laid_out = false;
  s.view_ready = false;
  // Without this, a new height within half a pixel of the old one would be refused by
  // `reader_measured`, and the segment would stay not laid out.
  if (i < r.measured.size()) r.measured[i].reset();
}

bool reader_measured(Reader& r, size_t i, float height) {
  if (i >= r.segments.size()) return false;  // the document changed since the layout
  // Half a pixel or less is layout noise: the height stays as it was.
  if (r.measured[i] && std::abs(*r.measured[i] - height) <= 0.5f) return false;
  r.measured[i] = height;
  r.segments[i].height = height;
  r.segments[i].laid_out = true;
  return true;
}

double reader_offset_of(const Reader& r, size_t i) {
  double y = 0;
  for (size_t k = 0; k < i && k < r.segments.size(); ++k) y += r.segments[k].height + kSegmentGap;
  return y;
}

std::optional<SegmentPlace> reader_take_pending_place(Reader& r) {
  auto place = r.pending_place;
  // Used up even when there are no segments or no characters to apply it to.
  r.pending_place.reset();
  if (!place || r.segments.empty()) return std::nullopt;
  uint64_t total = 0;
  for (const auto& s : r.segments) total += s.chars;
  if (total == 0) return std::nullopt;
  double want = double(*place) * double(total), seen = 0;
  for (size_t i = 0; i < r.segments.size(); ++i) {
    double c = double(r.segments[i].chars);
    // The reverse of `reader_place`: 0.625 of 400 characters is 250, which lies (250 - 100) / 300
    // = 0.5 into the second segment. A place of 1 passes every segment and ends at the last one's
    // end.
    if (seen + c > want) return SegmentPlace{i, c > 0 ? (want - seen) / c : 0};
    seen += c;
  }
  return SegmentPlace{r.segments.size() - 1, 1};
}

bool doc_scroll_apply_pending(Reader& r, bool document_page, bool ready,
                              const std::function<void(const SegmentPlace&)>& scroll) {
  // Checked before taking the place, so it keeps waiting until the page is shown and ready.
  if (!document_page || !ready || !r.pending_place) return false;
  auto place = reader_take_pending_place(r);
  if (!place) return false;
  scroll(*place);
  return true;
}

void reader_scrolled_to(Reader& r, size_t i, double fraction) {
  if (i >= r.segments.size()) return;
  r.scroll_y = reader_offset_of(r, i) + std::clamp(fraction, 0.0, 1.0) * r.segments[i].height;
}

std::optional<ByteRange> reveal_hit(Reader& r, size_t i, std::chrono::steady_clock::time_point now,
                                    const ViewOffsets& map, const std::string* view_text) {
  if (i >= r.segments.size()) return std::nullopt;
  const auto& seg = r.segments[i];
  // Leaves the request open, so a later call can still answer it once the segment is laid out,
  // measured and its view ready.
  if (!seg.laid_out || !seg.view_ready || !r.measured[i] || std::abs(*r.measured[i] - seg.height) > 0.5f)
    return std::nullopt;
  auto& q = r.reveal;
  if (!q.requested_at || q.done || q.segment != i || q.generation != r.generation) return std::nullopt;
  // Each request is answered once. A stale one, or one whose text is not found, is also dropped
  // below, so the view does not jump long after the click.
  q.done = true;
  auto elapsed = now > *q.requested_at ? now - *q.requested_at : std::chrono::steady_clock::duration::zero();
  bool fresh = elapsed <= kRevealFresh;
  std::optional<ByteRange> range;
  if (r.find && r.find->current.segment == i)
    if (auto found = seek_in_segment(r.find->current, view_text ? *view_text : seg.text, r.omit_hidden))
      range = to_view_range(map, *found);
  if (!fresh || !range) {
    q.requested_at.reset();
    return std::nullopt;
  }
  return range;
}

}  // namespace varo_desktop::document
