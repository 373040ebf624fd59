/*
 * Rebuilds reading order from positioned text runs and thin rectangles. fixed_layout_columns
 * groups runs into rows, rows into blocks with common gutters, and splits a block into columns
 * when each column looks like running text. The resulting segments go in order to
 * fixed_layout_reflow, which builds lines again and joins them into paragraphs; if no block is
 * split, the whole page goes there as one segment. Both steps measure height in line_key rows of
 * half a millimetre, so key limits are twice the millimetre value. The intermediate structures
 * borrow pointers to the caller's runs and rectangles, which must stay in place throughout.
 */
#include "core/convert/fixed_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "core/convert/doc_nodes.h"
#include "core/items/text_util.h"

namespace varo {

namespace md = kiv::md;

namespace {

// The range is checked before the cast because converting an out-of-range double to an integer is
// undefined. Values within range are truncated towards zero.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(v);
}

// A double holds any difference of two 32-bit integers exactly, so the subtraction cannot overflow
// before it is clamped.
std::int32_t sat_sub(std::int32_t a, std::int32_t b) { return saturate(double(a) - double(b)); }

// utf8_next moves i forward through its reference argument, and the loop relies on that to end.
std::u32string decode(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) out.push_back(items::utf8_next(s, i));
  return out;
}

bool ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_space(char32_t c) { return items::is_unicode_space(c); }

constexpr std::u32string_view kClosingMarks = U"”’\"'」』）)】》";
// Colons and semicolons count too, so a line ending in one is not joined to the next.
constexpr std::u32string_view kSentenceEnds = U"。！？…：；.!?:;";
constexpr std::u32string_view kBullets = U"■□▪▫◆◇○●–—•※*+-◦☐☑·√✓";
constexpr std::u32string_view kClauseWords = U"条章节款项部篇";
constexpr std::u32string_view kRoman = U"CILVX";

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// The bound of 128 comes first because std::toupper is defined just for unsigned char values and
// EOF. Lower case is accepted here, unlike in the unbracketed check in begins_item.
bool roman(char32_t c) { return c < 128 && in(kRoman, char32_t(std::toupper(int(c)))); }

// Whether a line's text starts a new list item or clause.
bool begins_item(std::string_view text) {
  // Works on code points, so that t[1] or t[2] means a character and not a byte of a UTF-8
  // sequence.
  std::u32string t = decode(text);
  std::size_t i = 0;
  while (i < t.size() && is_space(t[i])) ++i;
  t.erase(0, i);
  if (t.empty()) return false;
  const char32_t c = t[0];
  // The range holds circled and bracketed numbers and numbers with a full stop, each a single
  // character.
  if (in(kBullets, c) || (c >= 0x2460 && c <= 0x249B)) return true;
  if (c == U'(' || c == U'[' || c == U'（' || c == U'【') {
    // Any closing bracket ends the label, whichever kind opened it.
    std::size_t end = 1;
    while (end < t.size() && !in(U")]】）", t[end])) ++end;
    const std::u32string label = t.substr(1, end - 1);
    // Without this check "()" would count as an item, since all_of is true for an empty range.
    if (label.empty()) return false;
    if (label.size() <= 4 && std::all_of(label.begin(), label.end(), is_numeral_char)) return true;
    if (label.size() == 1 && label[0] < 128 && std::isalpha(int(label[0]))) return true;
    return std::all_of(label.begin(), label.end(), roman);
  }
  // Needs a numeral and then a clause word: "第 3 条" starts a clause, "第三次" does not.
  if (c == U'第') {
    std::size_t k = 1;
    while (k < t.size() && is_space(t[k])) ++k;
    std::size_t digits = 0;
    while (k < t.size() && is_numeral_char(t[k])) ++k, ++digits;
    if (digits == 0) return false;
    while (k < t.size() && is_space(t[k])) ++k;
    return k < t.size() && in(kClauseWords, t[k]);
  }
  std::size_t n = 0;
  while (n < t.size() && n < 4 && is_numeral_char(t[n])) ++n;
  // One to three numerals are decided here: "12、" starts an item, "12 men" does not.
  if (n >= 1 && n <= 3) return n < t.size() && in(U"、。).．）", t[n]);
  if (n == 4 && is_numeral_char(t[0])) return false;  // four numerals: a year, not an item
  // Upper-case numerals of up to four letters need a full stop and a space after them, as in "IV.
  // Scope".
  std::size_t r = 0;
  while (r < t.size() && r < 5 && t[r] < 128 && in(kRoman, t[r])) ++r;
  if (r >= 1 && r <= 4 && r + 1 < t.size() && t[r] == U'.' && t[r + 1] == U' ') return true;
  if (c < 128 && std::isalpha(int(c)) && t.size() >= 3 && (t[1] == U')' || t[1] == U'.') && t[2] == U' ')
    return true;
  return false;
}

// A text row being assembled by fixed_layout_reflow. It stays sized only while each of its runs
// has a usable size and finite coordinates; size is then the largest of them and end the furthest
// right edge so far.
struct Line {
  std::string text;
  bool sized = false;
  float size = 0;
  std::int32_t key = 0;
  float start = 0, end = 0, widest_gap = 0;
};

}  // namespace

// Baselines 10.2 and 10.3 at offset 0 give keys 20 and 21, so nearly equal baselines can land in
// neighbouring rows. Callers therefore compare key distances as well as equality.
std::int32_t line_key(float y, float y_offset) {
  const float v = (y - y_offset) * 2.0f;
  return saturate(std::round(double(v)));
}

bool is_wide_char(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool is_numeral_char(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19) || in(U"〇一二三四五六七八九十百千万零", c);
}

// With an em of 4, "ab中" measures 2 + 2 + 4 = 8.
float fixed_text_width(std::string_view text, float em) {
  float w = 0;
  std::size_t i = 0;
  while (i < text.size()) w += is_wide_char(items::utf8_next(text, i)) ? em : 0.5f * em;
  return w;
}

std::vector<FixedItem> fixed_layout_reflow(const std::vector<const FixedTextRun*>& runs,
                                           const std::vector<const FixedRect*>& rects, float y_offset) {
  // The key is computed once per run and kept beside it, then used both for sorting and for
  // splitting into rows.
  std::vector<std::pair<std::int32_t, const FixedTextRun*>> order;
  for (const auto* r : runs) order.emplace_back(line_key(r->y, y_offset), r);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->x < b.second->x;
  });

  std::vector<Line> lines;
  std::optional<Line> cur;
  const FixedTextRun* prev_run = nullptr;
  for (const auto& [key, r] : order) {
    const bool size_ok = r->sized && r->size > 0 && std::isfinite(r->size);
    // The right edge is the larger of the stated one and an estimate from the text. With x 10,
    // size 4, text "ab" and x_end 0, the estimate 14 wins. Without a usable size the edge is at
    // least x, so it never lies left of the run's start.
    float q =
        size_ok ? std::max(r->x_end, r->x + fixed_text_width(r->text, r->size)) : std::max(r->x_end, r->x);
    const bool sized =
        size_ok && std::isfinite(r->x) && std::isfinite(r->y) && std::isfinite(r->x_end) && std::isfinite(q);
    // Runs are sorted by key, so a new key means the previous row is complete. prev_run is cleared
    // so that no gap is measured across rows.
    if (!cur || cur->key != key) {
      if (cur && !cur->text.empty()) lines.push_back(std::move(*cur));
      cur = Line{};
      cur->sized = sized;
      cur->size = r->size;
      cur->key = key;
      cur->start = r->x;
      cur->end = q;
      prev_run = nullptr;
    }
    // Measured from the furthest right edge so far, before this run extends it. For a row's first
    // run the result is not positive, and the gap stays 0.
    cur->widest_gap = std::max(cur->widest_gap, r->x - cur->end);
    cur->end = std::max(cur->end, q);
    if (cur->sized && sized)
      cur->size = std::max(cur->size, r->size);
    else
      cur->sized = false;
    // The gap between runs decides the spacing. From 8 mm on, two spaces are put in, which gappy
    // later takes as a sign of separate cells. From 2 mm on, one space is added, but just between
    // ASCII letters or digits, so CJK runs are not pulled apart.
    if (prev_run) {
      const float d = r->x - prev_run->x_end;
      if (d >= 8) {
        cur->text += "  ";
      } else if (d >= 2) {
        const std::u32string a = decode(prev_run->text), b = decode(r->text);
        const char32_t last = a.empty() ? U' ' : a.back();
        if (!b.empty() && ascii_alnum(last) && ascii_alnum(b.front())) cur->text += ' ';
      }
    }
    cur->text += r->text;
    prev_run = r;
  }
  if (cur && !cur->text.empty()) lines.push_back(std::move(*cur));
  if (lines.empty()) return {};

  // The right margin, taken from sized lines. It stays at minus infinity when there are none, and
  // the isfinite test below then rules out joining.
  float m = -std::numeric_limits<float>::infinity();
  for (const auto& l : lines)
    if (l.sized) m = std::max(m, l.end);
  // Two lines ending within one font size of the margin are taken as proof of wrapped text. With
  // fewer, no lines are joined at all.
  int reaching = 0;
  for (const auto& l : lines)
    if (l.sized && l.end >= m - l.size) ++reaching;
  const bool wrapped = reaching >= 2;
  // A rectangle at most 1 mm high and at least 30 mm wide counts as a horizontal rule.
  std::vector<std::int32_t> rule_keys;
  for (const auto* r : rects)
    if (r->height <= 1 && r->width >= 30) rule_keys.push_back(line_key(r->y, y_offset));
  std::sort(rule_keys.begin(), rule_keys.end());
  rule_keys.erase(std::unique(rule_keys.begin(), rule_keys.end()), rule_keys.end());

  auto gappy = [](const Line& l, float n) {
    return l.widest_gap > 1.2f * n || l.text.find("  ") != std::string::npos;
  };
  // Closing marks are skipped first, so a line ending in a full stop and a quotation mark still
  // ends a sentence.
  auto ends_sentence = [](const std::string& text) {
    std::u32string t = decode(text);
    while (!t.empty() && is_space(t.back())) t.pop_back();
    while (!t.empty() && in(kClosingMarks, t.back())) t.pop_back();
    return !t.empty() && in(kSentenceEnds, t.back());
  };

  std::vector<FixedItem> out;
  // para holds the lines of the open paragraph, kept apart by line breaks on output. first is true
  // while the previous line is the paragraph's first, which is when an indent is allowed below.
  // lines[0] exists because an empty list returned earlier.
  std::vector<std::string> para = {lines[0].text};
  bool first = true;
  auto close = [&] {
    if (para.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < para.size(); ++i) joined += (i ? "\n" : "") + para[i];
    out.push_back({false, std::move(joined)});
    para.clear();
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const Line& p = lines[i - 1];
    const Line& l = lines[i];
    // The rule must lie strictly between the two rows, so one on the same row as text does not
    // split it. Rules above the first line or below the last are not reported by this function.
    const bool ruled = std::any_of(rule_keys.begin(), rule_keys.end(),
                                   [&](std::int32_t k) { return k > p.key && k < l.key; });
    if (ruled) {
      close();
      out.push_back({true, {}});
      para = {l.text};
      first = true;
      continue;
    }
    const std::int32_t diff = sat_sub(l.key, p.key);
    // Rows less than 2 mm apart stay in one paragraph but keep their line break.
    if (diff < 4) {
      para.push_back(l.text);
      first = false;
      continue;
    }
    bool join = wrapped && std::isfinite(m) && !para.empty() && p.sized && l.sized;
    if (join) {
      // Joining needs similar sizes, a previous line that is long and reaches the margin, and left
      // edges that agree or a first-line indent. For size 4 that means rows at most 8 mm apart, a
      // previous line of at least 48 mm ending within 4 mm of the margin, and edges within 2 mm or
      // an indent of up to 18 mm. Gaps, a finished sentence or a new item prevent it.
      const float n = std::max(p.size, l.size);
      const float dist = float(diff) * 0.5f;
      join = dist > 0 && dist <= 2 * n && std::fabs(p.size - l.size) <= 0.1f * n && p.end >= m - n &&
             p.end - p.start >= 12 * n &&
             (std::fabs(p.start - l.start) <= 0.5f * n ||
              (first && p.start - l.start > 0.5f * n && p.start - l.start <= 4.5f * n)) &&
             !gappy(p, n) && !gappy(l, n) && !ends_sentence(p.text) && !begins_item(l.text);
    }
    if (!join) {
      close();
      para = {l.text};
      first = true;
      continue;
    }
    std::string& last = para.back();
    const std::u32string a = decode(last), b = decode(l.text);
    // A space replaces the line break between two narrow characters: "north" and "bank" give
    // "north bank". Wide characters join directly, and so does a line ending in a hyphen or
    // opening bracket: "well-" and "known" give "well-known".
    if (!a.empty() && !b.empty() && !is_wide_char(a.back()) && !is_wide_char(b.front()) &&
        !is_space(a.back()) && !is_space(b.front()) && !in(U"(-/[{–‘“", a.back()))
      last += ' ';
    last += l.text;
    first = false;
  }
  close();
  return out;
}

namespace {

struct Span {
  float start, end;
};

// Either a text row, with runs and the spans they cover, or a horizontal rule, with rule set, a
// single span and no runs. Spans run from left to right.
struct FLine {
  std::vector<Span> spans;
  std::vector<const FixedTextRun*> runs;
  const FixedRect* rule = nullptr;
  std::int32_t key = 0;
};

// Consecutive rows that may form columns. When gutters is set, each of its intervals is at least 4
// mm wide and free of the spans of all lines in the block; unset means no common gutter has been
// found yet.
struct Block {
  std::vector<const FLine*> lines;
  std::optional<std::vector<Span>> gutters;
};

std::vector<Span> gaps_of(const FLine& l) {
  std::vector<Span> g;
  for (std::size_t i = 0; i + 1 < l.spans.size(); ++i) g.push_back({l.spans[i].end, l.spans[i + 1].start});
  return g;
}

// The gutters narrowed to what the spans leave free; none when one closes.
std::optional<std::vector<Span>> refine(const std::vector<Span>& gutters, const std::vector<Span>& spans) {
  // Each gutter is cut by the spans that overlap it and shrinks to its widest free piece. A gutter
  // of 90 to 110 with a span of 95 to 100 leaves 90 to 95 and 100 to 110, and the second is kept.
  // A span of 88 to 108 leaves just 2 mm, so the whole result is none. The number of gutters thus
  // never changes.
  std::vector<Span> out;
  for (const Span& g : gutters) {
    std::vector<Span> pieces;
    // Right edge of the part already covered; it relies on the spans being sorted from left to
    // right.
    float run = g.start;
    for (const Span& s : spans) {
      if (!(s.start < g.end && s.end > run)) continue;
      if (s.start > run) pieces.push_back({run, s.start});
      run = std::max(run, s.end);
    }
    if (g.end > run) pieces.push_back({run, g.end});
    std::optional<Span> best;
    for (const Span& p : pieces) {
      if (p.end - p.start < 4) continue;
      if (!best || p.end - p.start >= best->end - best->start) best = p;
    }
    if (!best) return std::nullopt;
    out.push_back(*best);
  }
  return out;
}

// Either a bare separator or a region whose runs and rectangles are reflowed together.
struct Segment {
  bool separator = false;
  std::vector<const FixedTextRun*> runs;
  std::vector<const FixedRect*> rects;
};

// Rules before the first text line or after the last become separators of their own, because the
// reflow ignores rules outside its text. Rules in between travel with the region and are placed
// there. Several rules at one edge give one separator.
void segments_of(const std::vector<const FLine*>& lines, std::vector<Segment>& out) {
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!lines[i]->rule) {
      if (!first) first = i;
      last = i;
    }
  if (!first) {
    if (!lines.empty()) out.push_back({true, {}, {}});
    return;
  }
  if (*first > 0) out.push_back({true, {}, {}});
  Segment region;
  for (std::size_t i = *first; i <= *last; ++i) {
    if (lines[i]->rule)
      region.rects.push_back(lines[i]->rule);
    else
      region.runs.insert(region.runs.end(), lines[i]->runs.begin(), lines[i]->runs.end());
  }
  out.push_back(std::move(region));
  if (*last + 1 < lines.size()) out.push_back({true, {}, {}});
}

}  // namespace

md::DocNodes fixed_layout_columns(const std::vector<FixedTextRun>& runs, const std::vector<FixedRect>& rects,
                                  float y_offset) {
  if (runs.empty() && rects.empty()) return {};
  std::vector<Segment> segments;
  // Drops whatever segments were gathered and treats the page as a single region.
  auto whole_page = [&] {
    segments.clear();
    Segment all;
    for (const auto& r : runs) all.runs.push_back(&r);
    for (const auto& r : rects) all.rects.push_back(&r);
    segments.push_back(std::move(all));
  };

  // Text lines.
  std::vector<std::pair<std::int32_t, const FixedTextRun*>> order;
  for (const auto& r : runs) order.emplace_back(line_key(r.y, y_offset), &r);
  auto total_less = [](float a, float b) {
    // IEEE 754 total order: compare the bit patterns as signed magnitudes.
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // For a negative number the mask is 0x7FFFFFFF, which flips all bits below the sign, so that
    // -2 sorts before -1. NaN gets a fixed place too, which the sort needs for a consistent order.
    ia ^= std::int32_t(std::uint32_t(ia >> 31) >> 1);
    ib ^= std::int32_t(std::uint32_t(ib >> 31) >> 1);
    return ia < ib;
  };
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return total_less(a.second->x, b.second->x);
  });
  std::vector<FLine> all;
  for (std::size_t i = 0; i < order.size();) {
    FLine l;
    l.key = order[i].first;
    std::size_t j = i;
    while (j < order.size() && order[j].first == l.key) l.runs.push_back(order[j++].second);
    // The lower median of the positive steps between left edges stands in for the width of runs
    // without a right edge. Steps of 3, 3 and 9 give 3; with fewer than two steps it is 0.
    std::vector<float> steps;
    for (std::size_t k = 0; k + 1 < l.runs.size(); ++k) {
      const float d = l.runs[k + 1]->x - l.runs[k]->x;
      if (d > 0) steps.push_back(d);
    }
    std::sort(steps.begin(), steps.end());
    const float typical = steps.size() >= 2 ? steps[(steps.size() - 1) / 2] : 0.0f;
    for (const auto* r : l.runs) {
      const float end = r->x < r->x_end ? r->x_end : r->x + typical;
      const float d = l.spans.empty() ? 0 : r->x - l.spans.back().end;
      // Pieces closer than 4 mm merge into one span, so a gap between two spans is wide enough to
      // be a gutter.
      if (!l.spans.empty() && d < 4)
        l.spans.back().end = std::max(l.spans.back().end, end);
      else
        l.spans.push_back({r->x, end});
    }
    all.push_back(std::move(l));
    i = j;
  }
  // Rules take part as lines with a span, so a rule drawn across a gutter closes it and ends the
  // block in the grouping below.
  for (const auto& r : rects)
    if (r.height <= 1 && r.width >= 30) {
      FLine l;
      l.key = line_key(r.y, y_offset);
      l.spans.push_back({r.x, r.x + r.width});
      l.rule = &r;
      all.push_back(std::move(l));
    }
  // At the same height text comes before a rule.
  std::stable_sort(all.begin(), all.end(), [](const FLine& a, const FLine& b) {
    if (a.key != b.key) return a.key < b.key;
    return !a.rule && b.rule;
  });

  float left = std::numeric_limits<float>::infinity(), right = -std::numeric_limits<float>::infinity();
  bool any_text = false;
  for (const auto& l : all)
    if (!l.rule && !l.spans.empty()) {
      left = std::min(left, l.spans.front().start);
      right = std::max(right, l.spans.back().end);
      any_text = true;
    }
  bool accepted_any = false;
  if (any_text && right > left && std::isfinite(right - left)) {
    struct VRule {
      float centre;
      std::int32_t top, bottom;
    };
    // Thin upright rectangles, with their extent as row keys. One that stands in a gutter later
    // prevents the split.
    std::vector<VRule> vrules;
    for (const auto& r : rects)
      if (r.width <= 1 && r.height >= 5)
        vrules.push_back({r.x + r.width * 0.5f, line_key(r.y, y_offset), line_key(r.y + r.height, y_offset)});
    std::vector<std::int32_t> gaps;
    std::optional<std::int32_t> prev_key;
    for (const auto& l : all) {
      if (l.rule) continue;
      if (prev_key) {
        const std::int32_t d = sat_sub(l.key, *prev_key);
        if (d > 0) gaps.push_back(d);
      }
      prev_key = l.key;
    }
    std::sort(gaps.begin(), gaps.end());
    // The usual row distance is the lower median. A block ends at a gap above twice that, but
    // never below 12 keys, or 6 mm: a median of 10 gives 20, a median of 5 gives 12.
    const std::int32_t med = gaps.empty() ? 0 : gaps[(gaps.size() - 1) / 2];
    const std::int32_t threshold = std::max(saturate(2.0 * med), 12);

    std::vector<Block> blocks;
    for (const auto& l : all) {
      auto start_new = [&] {
        Block b;
        b.lines.push_back(&l);
        if (l.spans.size() >= 2) b.gutters = gaps_of(l);
        blocks.push_back(std::move(b));
      };
      if (blocks.empty() || sat_sub(l.key, blocks.back().lines.back()->key) > threshold) {
        start_new();
        continue;
      }
      // start_new may move the contents of blocks, so b must not be used after a call to it; each
      // such path continues at once.
      Block& b = blocks.back();
      if (!b.gutters) {
        if (l.spans.size() < 2) {
          b.lines.push_back(&l);
          continue;
        }
        // A single line above, such as a heading, is not drawn into the columns that begin here.
        if (b.lines.size() == 1) {
          start_new();
          continue;
        }
        // The gaps of this line must also be free in all earlier lines of the block before the
        // block gets gutters.
        std::optional<std::vector<Span>> cand = gaps_of(l);
        for (const FLine* o : b.lines) {
          cand = refine(*cand, o->spans);
          if (!cand) break;
        }
        if (!cand) {
          start_new();
          continue;
        }
        b.lines.push_back(&l);
        b.gutters = std::move(cand);
        continue;
      }
      // Lines with one span are tested as well, so a line running across the gutter starts a new
      // block.
      auto refined = refine(*b.gutters, l.spans);
      if (!refined) {
        start_new();
        continue;
      }
      b.lines.push_back(&l);
      b.gutters = std::move(refined);
    }

    // Lines not split into columns wait here, in page order, until an accepted block or the end of
    // the page flushes them.
    std::vector<const FLine*> pending;
    std::vector<std::unique_ptr<FLine>> cut_lines;  // the column pieces of split lines
    for (const Block& b : blocks) {
      if (!b.gutters) {
        pending.insert(pending.end(), b.lines.begin(), b.lines.end());
        continue;
      }
      const std::size_t n = b.gutters->size();
      std::vector<float> bounds;
      // The middle of each gutter is the column border. A run starting exactly on the border
      // belongs to the right-hand column.
      for (const Span& g : *b.gutters) bounds.push_back((g.start + g.end) * 0.5f);
      std::sort(bounds.begin(), bounds.end());
      auto column_of = [&](float x) {
        return std::size_t(std::upper_bound(bounds.begin(), bounds.end(), x) - bounds.begin());
      };
      std::vector<std::vector<const FLine*>> cols(n + 1);
      for (const FLine* l : b.lines) {
        // A rule is not cut; it goes whole to the column that holds its centre.
        if (l->rule) {
          cols[column_of(l->rule->x + l->rule->width * 0.5f)].push_back(l);
          continue;
        }
        for (std::size_t c = 0; c <= n; ++c) {
          // Pieces live on the heap and are owned by cut_lines, so the raw pointers in cols stay
          // valid while that vector grows.
          auto piece = std::make_unique<FLine>();
          piece->key = l->key;
          for (const auto* r : l->runs)
            if (column_of(r->x) == c) piece->runs.push_back(r);
          if (piece->runs.empty()) continue;
          for (const Span& s : l->spans)
            if (column_of(s.start) == c) piece->spans.push_back(s);
          cols[c].push_back(piece.get());
          cut_lines.push_back(std::move(piece));
        }
      }
      // Each column must look like running text. On a text width of 180 with two columns it needs
      // at least 45, half an equal share. It also needs two or more text lines, a third of them
      // ending within 15% of its right edge: of 7 lines, 3 must do so. An empty column has an
      // infinite width and fails.
      bool ok = true;
      for (const auto& col : cols) {
        float i0 = std::numeric_limits<float>::infinity(), j0 = -std::numeric_limits<float>::infinity();
        std::size_t count = 0, full = 0;
        for (const FLine* l : col)
          if (!l->rule && !l->spans.empty()) {
            i0 = std::min(i0, l->spans.front().start);
            j0 = std::max(j0, l->spans.back().end);
            ++count;
          }
        const float width = j0 - i0;
        if (!std::isfinite(width) || width < (right - left) * 0.5f / float(n + 1)) {
          ok = false;
          break;
        }
        for (const FLine* l : col)
          if (!l->rule && !l->spans.empty() && l->spans.back().end >= j0 - 0.15f * width) ++full;
        if (!(count >= 2 && 3 * full >= count)) {
          ok = false;
          break;
        }
      }
      if (ok) {
        const std::int32_t top = b.lines.front()->key, bottom = b.lines.back()->key;
        for (const FLine* l : b.lines) {
          if (l->rule) continue;
          for (std::size_t k = 0; k + 1 < l->spans.size() && ok; ++k) {
            const float gs = l->spans[k].end, ge = l->spans[k + 1].start;
            // Looks for a column border inside this gap, since gaps within a column do not matter
            // here.
            auto bnd =
                std::find_if(bounds.begin(), bounds.end(), [&](float v) { return gs <= v && v <= ge; });
            if (bnd == bounds.end()) continue;
            for (const auto& v : vrules)
              if (gs <= v.centre && v.centre <= ge && v.top <= bottom && v.bottom >= top) ok = false;
          }
          if (!ok) break;
        }
      }
      // A rejected block is read row by row with its neighbours, using the uncut lines.
      if (!ok) {
        pending.insert(pending.end(), b.lines.begin(), b.lines.end());
        continue;
      }
      accepted_any = true;
      // Text above the block is flushed first, then the columns follow from left to right, which
      // fixes the reading order.
      segments_of(pending, segments);
      pending.clear();
      for (const auto& col : cols) segments_of(col, segments);
    }
    if (accepted_any) segments_of(pending, segments);
  }
  if (!accepted_any) whole_page();
  std::vector<FixedItem> items;
  for (const auto& seg : segments) {
    if (seg.separator) {
      if (!items.empty() && !items.back().separator) items.push_back({true, {}});
      continue;
    }
    for (auto& it : fixed_layout_reflow(seg.runs, seg.rects, y_offset)) items.push_back(std::move(it));
  }
  md::DocNodes nodes;
  // Separators are filtered again because dropping a blank paragraph can leave two side by side,
  // and a leading one may come out of the reflow.
  std::vector<FixedItem> clean;
  for (auto& it : items) {
    if (it.separator) {
      if (!clean.empty() && !clean.back().separator) clean.push_back(it);
      continue;
    }
    std::string joined;
    std::size_t i = 0;
    const std::string& t = it.text;
    // The bound includes t.size() so that the last line is handled too; i then moves past it and
    // the loop ends. Lines are trimmed and blank ones dropped.
    while (i <= t.size()) {
      std::size_t nl = t.find('\n', i);
      if (nl == std::string::npos) nl = t.size();
      const std::string_view line = items::trim_ws(std::string_view(t).substr(i, nl - i));
      if (!line.empty()) joined += (joined.empty() ? "" : "\n") + std::string(line);
      i = nl + 1;
    }
    if (!joined.empty()) clean.push_back({false, std::move(joined)});
  }
  // One removal is enough, as no two separators are adjacent by now.
  if (!clean.empty() && clean.back().separator) clean.pop_back();
  for (auto& it : clean)
    nodes.push_back(it.separator ? md::DocNode(md::ThematicBreak{})
                                 : paragraph_text_node(std::move(it.text)));
  return nodes;
}

}  // namespace varo
