// The reader's position model: a document shown as a list of segments,
// positions named by text anchors (the text, its segment and how many of
// its occurrences follow it there), the reading place of each document left
// (a fraction weighted by characters, kept for the 64 documents left last)
// and the reveal of a found range once its segment is laid out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo_desktop::document {

using ByteRange = std::pair<size_t, size_t>;  // [start, end) in bytes

struct Quote {
  std::string context;
  size_t start = 0, end = 0;  // the target inside the context
};

struct HitAnchor {
  std::string text;
  size_t segment = 0;
  size_t later = 0;         // occurrences after this one in the segment
  size_t later_hidden = 0;  // of those, the ones inside hidden ranges
  bool operator==(const HitAnchor&) const = default;
};

// ASCII letters fold; every other byte stays, so offsets do not move.
std::string ascii_lower(std::string_view s);
// Starts of the non-overlapping occurrences of `needle`, left to right
// (exact bytes: callers fold both sides first).
std::vector<size_t> match_starts(std::string_view text, std::string_view needle);

std::optional<HitAnchor> seek_from_quotes(std::string_view source, const std::vector<ByteRange>& segments,
                                          const std::vector<Quote>& quotes,
                                          const std::vector<ByteRange>& hidden = {});
std::optional<ByteRange> seek_in_segment(const HitAnchor& a, std::string_view segment_text,
                                         bool omit_hidden = false);

// Where a segment's bytes stand in its text view: the view may begin at an
// offset and carry inserted zero-width spaces (3 bytes each) before the
// listed segment offsets.
struct ViewOffsets {
  size_t base = 0;
  std::vector<size_t> spaces;  // ascending
};
ByteRange to_view_range(const ViewOffsets& m, ByteRange r);

// Equal as paths component by component: '/' and '\' both separate,
// repeated separators, "." and a trailing separator do not count; case does.
bool same_doc_path(std::string_view a, std::string_view b);

inline constexpr float kSegmentGap = 12;
inline constexpr size_t kPlaceMemos = 64;
inline constexpr std::chrono::milliseconds kRevealFresh{1000};

struct Segment {
  std::string text;
  uint64_t chars = 0;
  float height = 0;  // estimated (0.5 px per character) until measured
  bool laid_out = false;
  bool view_ready = false;
};

struct PlaceMemo {
  std::string path;
  float place = 0;
};

struct RevealRequest {
  std::optional<std::chrono::steady_clock::time_point> requested_at;
  size_t segment = 0;
  uint64_t generation = 0;
  bool done = false;
};

struct FindState {
  std::vector<std::string> terms;  // ASCII-lower-cased, distinct, none blank
  HitAnchor current;
};

struct Reader {
  std::vector<Segment> segments;
  uint64_t generation = 0;
  std::vector<std::optional<float>> measured;
  double scroll_y = 0;  // depth scrolled down, >= 0
  float scroll_margin = 0;
  bool omit_hidden = false;
  std::optional<std::string> path;
  std::vector<PlaceMemo> memos;  // oldest first
  std::optional<float> pending_place;
  std::optional<FindState> find;
  RevealRequest reveal;
  bool whole_selected = false, direct_copy = true;
};

// The reading place, 0..1; the pending place while nothing is laid out.
std::optional<float> reader_place(const Reader& r);
// Leaving the document shown for `path` (none: no document): its place is
// remembered, the new document's remembered place becomes pending.
void reader_set_document(Reader& r, std::optional<std::string> path);
// Showing another file of the same document (one of its versions, or the
// document's own text again): as `reader_set_document`, but the new file
// opens at the place being read, not at its own remembered one.
void reader_show_variant(Reader& r, std::string path);
void reader_set_segments(Reader& r, std::vector<std::string> texts);
// A new reading of the document shown: an answer with no segments leaves
// what is shown as it is (false); otherwise the texts take the place of the
// old ones with every per-segment measure empty again, and the reading
// place is kept to be restored once the new texts are laid out.
bool segments_replace(Reader& r, std::vector<std::string> texts);
// One segment's text replaced in place; its measured height goes, the rest
// of the reader's state stays.
void reader_set_text(Reader& r, size_t i, std::string text);
// The layout measured segment `i`: true when its height changed (a first
// measure, or by more than half a pixel).
bool reader_measured(Reader& r, size_t i, float height);
// Sum of (height + gap) over the segments before `i`.
double reader_offset_of(const Reader& r, size_t i);
// Where the reader should scroll to restore the pending place: the segment
// and how far into it (0..1), by characters; consumes the pending place.
struct SegmentPlace {
  size_t segment = 0;
  double fraction = 0;
  bool operator==(const SegmentPlace&) const = default;
};
std::optional<SegmentPlace> reader_take_pending_place(Reader& r);
// The Document page's pending place, applied at most once: only while that
// page shows and its document is ready is it taken (and cleared) and handed
// to `scroll`; otherwise it stays. Whether one was applied.
bool doc_scroll_apply_pending(Reader& r, bool document_page, bool ready,
                              const std::function<void(const SegmentPlace&)>& scroll);
// The view scrolled so that `fraction` of segment `i` is above its top.
void reader_scrolled_to(Reader& r, size_t i, double fraction);

// The range of the current find anchor in segment `i` to bring into view,
// when the reveal request may be carried out now; `view_text` is the text
// the view shows (the segment text when none). Marks the request done, or
// drops it when it is stale or nothing was found.
std::optional<ByteRange> reveal_hit(Reader& r, size_t i, std::chrono::steady_clock::time_point now,
                                    const ViewOffsets& map = {}, const std::string* view_text = nullptr);

}  // namespace varo_desktop::document
