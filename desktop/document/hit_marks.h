// Find in the open document: the hits of a query over the reader's
// segments, the terms that get marked, and the marks of one text view (the
// current hit first and strongest, then every other occurrence).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/document/reader_places.h"

namespace varo_desktop::document {

// Every occurrence of the query in the segments, in document order, each
// named by its anchor (ASCII letters fold, nothing else does).
// At most `kFindHitCap` of them: `cut`, when given, tells that more were
// there.
inline constexpr size_t kFindHitCap = 9999;
std::vector<HitAnchor> find_hits(const std::vector<Segment>& segments, std::string_view query,
                                 bool* cut = nullptr);
// What a newly opened find bar starts with: the Search page's query when it
// is one word (not empty, no Unicode white space, U+3000 among them).
std::optional<std::string> find_prefill(std::string_view search_query);

// The terms of a find: each quote's target, then the anchor's own text,
// lower-cased; blank ones (Unicode white space, U+3000 too), repeats and
// quotes with bad ranges left out.
std::vector<std::string> find_terms(const std::vector<Quote>& quotes, const HitAnchor& anchor);

struct HitMark {
  ByteRange range;
  bool current = false;
  bool operator==(const HitMark&) const = default;
};
// The marks of one view showing `text` (segment `segment`); a view showing
// a different text than the segment (the rendered preview) passes its own.
std::vector<HitMark> segment_marks(const FindState& f, size_t segment, std::string_view text,
                                   bool omit_hidden = false);

// Mark colour and opacity: amber on dark, a darker brown on light.
const char* hit_mark_colour(bool dark);
inline constexpr double kCurrentMarkOpacity = 0.35, kOtherMarkOpacity = 0.20;

// Shows hit `anchor`: scrolls to its segment (the margin above it), sets
// the find state and records the reveal request. False when the anchor's
// segment is not there (nothing changes then).
bool find_show(Reader& r, HitAnchor anchor, const std::vector<Quote>& quotes,
               std::chrono::steady_clock::time_point now);
// Drops the find state; true when there was one (its marks must go).
bool find_clear(Reader& r);

// The find bar of the page: query, hits and the current one.
struct DocFind {
  bool open = false;
  std::string query;
  std::vector<HitAnchor> hits;
  bool cut = false;  // more hits were there than the list holds
  std::optional<size_t> current;
};
// "第 2 / 5 处" ("第 2 / 9999+ 处" when the list was cut), "没找到" for a
// query without hits, "" for no query.
std::string doc_find_count_text(const DocFind& f);
// The hit shown after a step (wrapping); none without hits.
std::optional<size_t> doc_find_step(DocFind& f, bool forward);

}  // namespace varo_desktop::document
