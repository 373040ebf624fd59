#include "libs/strata/order/margin_numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

namespace {

// Beyond this many numerals a page is a table of figures, not numbered lines.
constexpr size_t kMaxMarginNumerals = 2000;
constexpr size_t kMinNumberedLines = 6;
// A critical edition numbers every fifth line, four or five numbers a page:
// so few do when each is a multiple of its step and every step is the same.
constexpr size_t kMinFifthLineNumbers = 4;
// A line of prose beside a number is this many of its heights long at
// least (a column's measure; a table's cells are shorter).
constexpr float kProseLineEms = 15.0f;
// The widest white between two pieces of one line of prose, in its
// heights (a justified line's stretched space; a table's cells stand
// further apart).
constexpr float kWordSpaceEms = 0.8f;
// A narrow column's line (four or more columns across a page) is this
// many of its heights long at least; justified, its spaces stretch to
// this many heights.
constexpr float kNarrowLineEms = 6.0f;
constexpr float kNarrowWordSpaceEms = 3.0f;
// How far a line may run into a gutter's number and still end before it:
// a justified column's measure may end where the number starts.
constexpr float kTouch = 0.5f;

// A line number's figures and the letter that may flag its side: a parallel
// edition sets its right-hand text's numbers "5R", "10R" so that they do not
// read as the left-hand text's. 0 when there is no letter. A stop after the
// figures ("7.") flags a count of its own the same way: such numbers are a
// list's labels as often, and the run must show it numbers lines (below).
std::string_view numeral_figures(std::string_view t, char* flag) {
  *flag = 0;
  if (t.size() >= 2 && (is_ascii_alpha(static_cast<unsigned char>(t.back())) || t.back() == '.')) {
    *flag = t.back();
    t.remove_suffix(1);
  }
  return t;
}

bool margin_numeral(const TextItem& it) {
  char flag = 0;
  return is_line_number_text(numeral_figures(trim(it.text), &flag)) && it.rotation == 0 && it.height > 0 &&
         std::isfinite(it.x) && std::isfinite(it.y);
}

// A margin numeral's value and the letter that flags its side.
std::pair<int, char> numeral_value(const TextItem& it) {
  char flag = 0;
  auto figures = numeral_figures(trim(it.text), &flag);
  return {std::stoi(std::string(figures)), flag};
}

struct MarginNumeral {
  size_t item;
  int value;
  char flag;         // the letter after its figures, 0 when none
  bool left;         // before its line, else after it
  float edge;        // the edge it is aligned on: its right edge when left
  float line_right;  // where the line beside it ends
  // Where that line's own column ends: the row cut at the first white wider
  // than a gutter's least (the line of a column beside another reaches no
  // further than its measure).
  float column_right;
  // Set in a gutter: the row has a line ending before it too, and where
  // that line ends (else the column's end again).
  bool gutter = false;
  float before_right = 0;
  // Whether the line beside it opens in a small letter, and its height.
  bool opens_lower = false;
  float line_height = 0;
};

// The numbers of `others` that go on the count of the run group[s, e): on
// its side, flag and edge, those that fill a gap between two of its numbers
// down the page with every value the step between them, and those that lead
// into its first number or follow its last, the step apart one after another
// (a numbered draft's listing of several lines in a paragraph, or at the
// page's foot, counts on with the prose).
std::vector<size_t> numbers_going_on_the_count(const std::vector<MarginNumeral>& group, size_t s, size_t e,
                                               size_t step, const std::vector<MarginNumeral>& others,
                                               const std::vector<TextItem>& items) {
  const int st = static_cast<int>(step);
  std::vector<const MarginNumeral*> side;
  for (const auto& o : others)
    if (o.left == group[s].left && o.flag == group[s].flag) side.push_back(&o);
  std::stable_sort(side.begin(), side.end(), [&](const MarginNumeral* a, const MarginNumeral* b) {
    return total_less(items[a->item].y, items[b->item].y);
  });
  auto y_of = [&](const MarginNumeral& m) { return items[m.item].y; };
  auto on_edge = [](const MarginNumeral& o, const MarginNumeral& m) {
    return std::fabs(o.edge - m.edge) <= 1.5f;
  };
  std::vector<size_t> out;
  // Before the first number, nearest first: each the step less than the one below.
  int want = group[s].value - st;
  for (size_t k = side.size(); k-- > 0;) {
    const auto& o = *side[k];
    if (!(y_of(o) < y_of(group[s]))) continue;
    if (o.value != want || !on_edge(o, group[s])) break;
    out.push_back(o.item);
    want -= st;
  }
  // After the last: each the step more than the one above.
  want = group[e - 1].value + st;
  for (const MarginNumeral* p : side) {
    if (!(y_of(*p) > y_of(group[e - 1]))) continue;
    if (p->value != want || !on_edge(*p, group[e - 1])) break;
    out.push_back(p->item);
    want += st;
  }
  // Between two numbers: taken when the ones there fill the gap exactly.
  for (size_t k = s; k + 1 < e; ++k) {
    const auto& above = group[k];
    const auto& below = group[k + 1];
    if (below.value - above.value <= st) continue;
    std::vector<size_t> fill;
    want = above.value + st;
    bool whole = true;
    for (const MarginNumeral* p : side) {
      if (!(y_of(above) < y_of(*p) && y_of(*p) < y_of(below))) continue;
      if (p->value != want || !on_edge(*p, above) || !on_edge(*p, below)) {
        whole = false;
        break;
      }
      fill.push_back(p->item);
      want += st;
    }
    if (whole && want == below.value) out.insert(out.end(), fill.begin(), fill.end());
  }
  return out;
}

// How the run group[s, e), with the numbers `taken` onto its count and the
// numbers `unset` (beside no line) in too, climbs down the page.
struct ColumnCount {
  bool counts_on = false;  // by the step, four steps in five, none back
  bool grid = false;       // one by one at one pitch, every line the page could hold numbered
};

ColumnCount count_with(const std::vector<MarginNumeral>& group, size_t s, size_t e,
                       const std::vector<size_t>& taken, const std::vector<size_t>& unset, int step,
                       const std::vector<TextItem>& items) {
  std::vector<std::pair<float, int>> count;
  for (size_t k = s; k < e; ++k) count.emplace_back(items[group[k].item].y, group[k].value);
  for (const auto* more : {&taken, &unset})
    for (size_t k : *more) count.emplace_back(items[k].y, numeral_value(items[k]).first);
  std::sort(count.begin(), count.end(),
            [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
  ColumnCount out;
  size_t in_step = 0;
  std::vector<float> pitch;
  for (size_t k = 1; k < count.size(); ++k) {
    if (count[k].second <= count[k - 1].second) return out;
    if (count[k].second - count[k - 1].second != step) continue;
    ++in_step;
    pitch.push_back(count[k].first - count[k - 1].first);
  }
  out.counts_on = 5 * in_step >= 4 * (count.size() - 1);
  // A grid sets each number its value's pitches down: a number left out
  // (beside a line of code, kept there) leaves its place empty.
  if (step == 1 && out.counts_on && !pitch.empty()) {
    std::nth_element(pitch.begin(), pitch.begin() + static_cast<std::ptrdiff_t>(pitch.size() / 2),
                     pitch.end());
    const float p = pitch[pitch.size() / 2];
    out.grid = p > 0;
    for (size_t k = 1; k < count.size() && out.grid; ++k) {
      const float at = p * static_cast<float>(count[k].second - count[0].second);
      out.grid = std::fabs(count[k].first - count[0].first - at) <= 0.1f * p;
    }
  }
  return out;
}

// The rows of text above `top` and below `bottom`, apart where their middles
// part by more than `row`.
std::pair<size_t, size_t> rows_outside(const std::vector<TextItem>& items, float top, float bottom,
                                       float row) {
  std::vector<float> above, below;
  for (const auto& it : items) {
    if (!(it.height > 0)) continue;
    const float mid = it.y + it.height / 2;
    if (mid < top) above.push_back(mid);
    if (mid > bottom) below.push_back(mid);
  }
  auto rows = [row](std::vector<float>& mids) {
    std::sort(mids.begin(), mids.end(), total_less);
    size_t n = 0;
    for (size_t k = 0; k < mids.size(); ++k) n += k == 0 || mids[k] - mids[k - 1] > row;
    return n;
  };
  return {rows(above), rows(below)};
}

// Every fifth or tenth line numbered in columns set side by side, four or
// more across a page (a worksheet's text in narrow columns): each column's
// band holds two or three numbers, too few to tell alone, but the count
// runs on from one band to the next, the next column's first number the
// step past the last one before it and set higher on the page, every band
// the numbers' own down its run and most of its lines ending at the
// column's measure. The numbers are those set before their lines, not yet
// marked in `drop`; how many it marks.
size_t drop_numbers_counted_across_columns(const std::vector<MarginNumeral>& found,
                                           const std::vector<MarginNumeral>& narrow,
                                           const std::vector<TextItem>& items, std::vector<char>& drop) {
  auto right_of = [](const TextItem& it) { return it.x + std::max(it.width, 0.0f); };
  std::vector<MarginNumeral> before;
  for (const auto* from : {&found, &narrow})
    for (const auto& m : *from)
      if (m.left && m.flag == 0 && !drop[m.item] &&
          std::none_of(before.begin(), before.end(),
                       [&](const MarginNumeral& b) { return b.item == m.item; }))
        before.push_back(m);
  if (before.size() < kMinNumberedLines) return 0;
  std::stable_sort(before.begin(), before.end(),
                   [](const MarginNumeral& a, const MarginNumeral& b) { return total_less(a.edge, b.edge); });
  // The bands, left to right, each down the page.
  std::vector<std::vector<MarginNumeral>> bands;
  for (size_t a = 0; a < before.size();) {
    size_t b = a + 1;
    while (b < before.size() && before[b].edge - before[b - 1].edge <= 1.5f) ++b;
    bands.emplace_back(before.begin() + static_cast<std::ptrdiff_t>(a),
                       before.begin() + static_cast<std::ptrdiff_t>(b));
    std::stable_sort(bands.back().begin(), bands.back().end(),
                     [&](const MarginNumeral& x, const MarginNumeral& y) {
                       return total_less(items[x.item].y, items[y.item].y);
                     });
    a = b;
  }
  // A band of its own: no other text enters it down its run.
  auto band_alone = [&](const std::vector<MarginNumeral>& band) {
    float x0 = std::numeric_limits<float>::infinity(), x1 = -x0, narrowest = x0, top = x0, bottom = -x0;
    for (const auto& m : band) {
      const auto& it = items[m.item];
      x0 = std::min(x0, it.x);
      x1 = std::max(x1, right_of(it));
      narrowest = std::min(narrowest, std::max(it.width, 0.0f));
      top = std::min(top, it.y - it.height);
      bottom = std::max(bottom, it.y + 2 * it.height);
    }
    for (size_t k = 0; k < items.size(); ++k) {
      const auto& it = items[k];
      if (std::any_of(band.begin(), band.end(), [&](const MarginNumeral& m) { return m.item == k; }))
        continue;
      if (right_of(it) <= x0 + 0.5f * narrowest || it.x >= x1 - 0.5f * narrowest) continue;
      if (!(it.y + it.height >= top && it.y <= bottom)) continue;
      return false;
    }
    return true;
  };
  // How many of a band's lines end at one place (its column's measure).
  auto at_one_end = [&](const std::vector<MarginNumeral>& band) {
    size_t most = 0;
    for (float MarginNumeral::*end : {&MarginNumeral::column_right, &MarginNumeral::before_right})
      for (const auto& m : band) {
        size_t at = 0;
        for (const auto& q : band) at += std::fabs(q.*end - m.*end) <= 2.0f;
        most = std::max(most, at);
      }
    return most;
  };
  size_t marked = 0;
  for (size_t a = 0; a < bands.size();) {
    // The step, from the first band's first two numbers.
    const auto& first = bands[a];
    const int step = first.size() >= 2 ? first[1].value - first[0].value : 0;
    auto counts_by_step = [&](const std::vector<MarginNumeral>& band) {
      if (band.size() < 2 || band.size() >= kMinFifthLineNumbers) return false;
      for (size_t k = 0; k < band.size(); ++k)
        if (band[k].value % step != 0 || (k > 0 && band[k].value - band[k - 1].value != step)) return false;
      return true;
    };
    if ((step != 5 && step != 10) || !counts_by_step(first)) {
      ++a;
      continue;
    }
    size_t b = a + 1, numbers = first.size(), justified = at_one_end(first);
    while (b < bands.size() && counts_by_step(bands[b]) &&
           bands[b].front().value == bands[b - 1].back().value + step &&
           items[bands[b].front().item].y < items[bands[b - 1].back().item].y) {
      numbers += bands[b].size();
      justified += at_one_end(bands[b]);
      ++b;
    }
    // Beside prose: most lines end at their measure (a paragraph's last
    // line and the first band's, whose row runs on across the columns,
    // may not).
    const bool chained = b - a >= 2 && numbers >= kMinNumberedLines && 3 * justified >= 2 * numbers &&
                         std::all_of(bands.begin() + static_cast<std::ptrdiff_t>(a),
                                     bands.begin() + static_cast<std::ptrdiff_t>(b), band_alone);
    if (chained)
      for (size_t k = a; k < b; ++k)
        for (const auto& m : bands[k]) marked += !drop[m.item], drop[m.item] = 1;
    a = b;
  }
  return marked;
}

}  // namespace

size_t drop_margin_line_numbers(std::vector<TextItem>& items) {
  std::vector<size_t> numerals;
  for (size_t i = 0; i < items.size(); ++i)
    if (margin_numeral(items[i])) numerals.push_back(i);
  if (numerals.size() < kMinFifthLineNumbers || numerals.size() > kMaxMarginNumerals) return 0;
  auto right_of = [](const TextItem& it) { return it.x + std::max(it.width, 0.0f); };
  std::vector<MarginNumeral> found;
  // Numbers beside a line of code: a listing's own, unless they go on the
  // count of the prose numbers around them (a typewriter label between
  // numbered paragraphs).
  std::vector<MarginNumeral> beside_code;
  // Numbers in a gutter between columns too narrow for a prose line's
  // measure: only a count running on from column to column takes them.
  std::vector<MarginNumeral> narrow;
  for (size_t n : numerals) {
    const auto& num = items[n];
    float mid = num.y + num.height / 2;
    // The items on the number's row: those whose height spans its middle.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    const TextItem* first = nullptr;
    double chars = 0, code = 0;
    std::vector<const TextItem*> row;
    for (size_t k = 0; k < items.size(); ++k) {
      const auto& it = items[k];
      if (k == n || !(it.height > 0) || !(mid >= it.y && mid <= it.y + it.height)) continue;
      // A row of numerals alone (a table's column of figures) has no line.
      // A flagged number stays on its row: beside a parallel text's left
      // column, its right side's numbers mark where the row's measure ends.
      if (margin_numeral(it) && is_line_number_text(trim(it.text))) continue;
      row.push_back(&it);
      if (it.x < lo) {
        lo = it.x;
        first = &it;
      }
      hi = std::max(hi, right_of(it));
      double c = static_cast<double>(char_count(it.text));
      chars += c;
      // A listing's line glued from pieces opens with its backslash in a
      // symbol face: the line is code when most of its letters are.
      if (mostly_typewriter(it)) code += c;
    }
    if (!first) continue;
    // Set smaller than the line beside it (a contents page's numbers are
    // the size of their titles), or with a stop at its size in the margin
    // before it (an example's lines numbered "1." to "9." in the text's
    // face): that run is told from a list's by its lines, below.
    const auto [value, flag] = numeral_value(num);
    const bool full_size = !(num.height <= 0.85f * first->height);
    if (full_size && !(flag == '.' && num.height <= 1.05f * first->height)) continue;
    float gap = 0.3f * std::max(first->height, 1.0f);
    bool left = right_of(num) + gap <= lo;
    bool after = num.x >= hi + gap;
    auto& into = 2 * code > chars ? beside_code : found;
    std::stable_sort(row.begin(), row.end(),
                     [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
    // The last piece and the right end of the column whose line starts at
    // row[from].
    const float gutter = 1.5f * std::max(first->height, 1.0f);
    struct ColumnSpan {
      size_t last;
      float end;
    };
    auto column_from = [&](size_t from) {
      ColumnSpan c{from, right_of(*row[from])};
      for (size_t k = from + 1; k < row.size() && row[k]->x - c.end <= gutter; ++k)
        c.end = std::max(c.end, right_of(*row[k])), c.last = k;
      return c;
    };
    // Letters of row[from] to row[to] not mostly typewriter: no listing's
    // line (its numbers are judged on the whole row as before).
    auto not_code = [&](size_t from, size_t to) {
      double letters = 0, typewriter = 0;
      for (size_t k = from; k <= to; ++k) {
        const double c = static_cast<double>(char_count(row[k]->text));
        letters += c;
        if (mostly_typewriter(*row[k])) typewriter += c;
      }
      return 2 * typewriter <= letters;
    };
    // A line of prose from row[from] to row[to]: its pieces a word's space
    // apart at most, a column's measure long, not code. A table's cells
    // stand further apart, or shorter.
    auto prose_line = [&](size_t from, size_t to) {
      for (size_t k = from + 1; k <= to; ++k)
        if (row[k]->x - right_of(*row[k - 1]) > kWordSpaceEms * std::max(row[k]->height, 1.0f)) return false;
      return right_of(*row[to]) - row[from]->x >= kProseLineEms * std::max(row[from]->height, 1.0f) &&
             not_code(from, to);
    };
    // The same in a narrow column's measure.
    auto narrow_line = [&](size_t from, size_t to) {
      for (size_t k = from + 1; k <= to; ++k)
        if (row[k]->x - right_of(*row[k - 1]) > kNarrowWordSpaceEms * std::max(row[k]->height, 1.0f))
          return false;
      return right_of(*row[to]) - row[from]->x >= kNarrowLineEms * std::max(row[from]->height, 1.0f) &&
             not_code(from, to);
    };
    if (left != after) {
      // The column's end where its line is a measure long and no code (a
      // listing's comment sign alone before its white is no column).
      const ColumnSpan span = column_from(0);
      const bool measure =
          right_of(*row[span.last]) - row[0]->x >= kProseLineEms * std::max(row[0]->height, 1.0f);
      // A number at the line's size stands before a line of prose only.
      if (full_size && !(left && measure && prose_line(0, span.last))) continue;
      const float column = left && measure && not_code(0, span.last) ? span.end : hi;
      into.push_back(MarginNumeral{n, value, flag, left, left ? right_of(num) : num.x, hi, column, false,
                                   column, is_lower(first_char(row[0]->text)), first->height});
      continue;
    }
    if (left || full_size) continue;
    // In the gutter between two columns: the number of the line it starts
    // (white before that line; it may touch the end of the line before it,
    // a justified column's measure run up to it) or of the line it ends
    // (white after that line), whichever side the page numbers on (a
    // two-column draft numbers its right column's lines in the gutter). It
    // is put forward for both; the count down the page tells.
    size_t past = 0;
    while (past < row.size() && right_of(*row[past]) <= num.x + kTouch) ++past;
    if (past == 0 || past == row.size() || row[past]->x < right_of(num) + gap) continue;
    float before_end = -std::numeric_limits<float>::infinity();
    for (size_t k = 0; k < past; ++k) before_end = std::max(before_end, right_of(*row[k]));
    // Between two columns of prose, not between a table's cells: the line
    // before it prose up to its end.
    size_t line_start = past - 1;
    while (line_start > 0 && row[line_start]->x - right_of(*row[line_start - 1]) <=
                                 kWordSpaceEms * std::max(row[line_start]->height, 1.0f))
      --line_start;
    if (!prose_line(line_start, past - 1)) {
      // Between narrow justified columns, whose spaces may stretch wider
      // than the gutter: a line on one side a narrow measure long (the
      // other may open or close a paragraph).
      size_t from = past - 1, to = past;
      while (from > 0 && row[from]->x - right_of(*row[from - 1]) <=
                             kNarrowWordSpaceEms * std::max(row[from]->height, 1.0f))
        --from;
      while (to + 1 < row.size() &&
             row[to + 1]->x - right_of(*row[to]) <= kNarrowWordSpaceEms * std::max(row[to]->height, 1.0f))
        ++to;
      if ((narrow_line(from, past - 1) || narrow_line(past, to)) && not_code(from, to))
        narrow.push_back(
            MarginNumeral{n, value, flag, true, right_of(num), hi, before_end, true, before_end});
      continue;
    }
    // Before a listing's line it is the listing's own, unless it goes on
    // the count of the prose's numbers around it.
    const ColumnSpan span = column_from(past);
    const bool listing = !not_code(past, span.last);
    (listing ? beside_code : found)
        .push_back(MarginNumeral{n, value, flag, true, right_of(num), hi, span.end, true, before_end});
    if (listing) continue;
    if (num.x >= before_end + gap)
      found.push_back(MarginNumeral{n, value, flag, false, num.x, before_end, before_end, true, before_end});
  }
  // Too few for a run of their own (four or more) and, with the narrow
  // columns' numbers, too few for a count across columns (six or more).
  if (found.size() < kMinFifthLineNumbers && found.size() + narrow.size() < kMinNumberedLines) return 0;
  // Group by side, flag and aligned edge, then keep the runs that increase
  // down the page in a band no other text enters.
  std::stable_sort(found.begin(), found.end(), [&](const MarginNumeral& a, const MarginNumeral& b) {
    if (a.left != b.left) return a.left;
    if (a.flag != b.flag) return a.flag < b.flag;
    return total_less(a.edge, b.edge);
  });
  // A stop or a bracket run on past a column's measure (the stop after a
  // raised note mark at a line's end) into the band of the gutter's numbers
  // beside it: its line's, right after a piece of the line begun before
  // the band.
  auto overhang = [&](size_t k, float band_left) {
    const auto& it = items[k];
    const std::string_view t = trim(it.text);
    auto alnum = [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return is_ascii_alpha(u) || is_ascii_digit(u);
    };
    if (t.empty() || char_count(t) > 2 || std::any_of(t.begin(), t.end(), alnum)) return false;
    const float mid = it.y + it.height / 2, reach = std::max(it.height, 1.0f);
    for (size_t q = 0; q < items.size(); ++q) {
      const auto& o = items[q];
      if (q == k || !(o.height > 0) || !(mid >= o.y && mid <= o.y + o.height) || !(o.x < band_left)) continue;
      if (std::fabs(it.x - right_of(o)) <= reach) return true;
    }
    return false;
  };
  std::vector<char> drop(items.size(), 0);
  size_t dropped = 0;
  auto mark = [&](size_t k) {
    dropped += !drop[k];
    drop[k] = 1;
  };
  for (size_t a = 0; a < found.size();) {
    size_t b = a + 1;
    while (b < found.size() && found[b].left == found[a].left && found[b].flag == found[a].flag &&
           found[b].edge - found[b - 1].edge <= 1.5f)
      ++b;
    std::vector<MarginNumeral> group(found.begin() + static_cast<std::ptrdiff_t>(a),
                                     found.begin() + static_cast<std::ptrdiff_t>(b));
    a = b;
    if (group.size() < kMinFifthLineNumbers) continue;
    std::stable_sort(group.begin(), group.end(), [&](const MarginNumeral& x, const MarginNumeral& y) {
      return total_less(items[x.item].y, items[y.item].y);
    });
    for (size_t s = 0; s < group.size();) {
      size_t e = s + 1;
      while (e < group.size() && group[e].value > group[e - 1].value) ++e;
      // Numbered lines count one a line (or every fifth or tenth line):
      // page numbers of a contents page climb unevenly.
      size_t even = 0, step = 0;
      for (int st : {1, 5, 10}) {
        size_t n = 0;
        for (size_t k = s + 1; k < e; ++k) n += group[k].value - group[k - 1].value == st;
        if (n > even) {
          even = n;
          step = static_cast<size_t>(st);
        }
      }
      // Beside prose: most lines end at one right edge, the measure's (a
      // listing's ragged code lines keep their numbers, whatever their face).
      // Judged on the whole row's end, on the column's, and in a gutter on
      // the end of the line before the number (the other column's
      // measure, where a column of code or short lines beside it is
      // ragged): the best kept.
      // The most of the numbers whose lines end at one place (within two
      // points), by any of the three ends.
      auto most_at_one_end = [&](const std::vector<size_t>& at_lines) {
        size_t most = 0;
        for (float MarginNumeral::*end :
             {&MarginNumeral::line_right, &MarginNumeral::column_right, &MarginNumeral::before_right})
          for (size_t k : at_lines) {
            size_t at = 0;
            for (size_t q : at_lines) at += std::fabs(group[q].*end - group[k].*end) <= 2.0f;
            most = std::max(most, at);
          }
        return most;
      };
      std::vector<size_t> run_lines(e - s);
      for (size_t k = s; k < e; ++k) run_lines[k - s] = k;
      size_t justified = most_at_one_end(run_lines);
      // A line before white (a paragraph's, a heading's or a display's
      // last) ends short in prose too: where the page has many, the measure
      // is judged on the lines the next one follows at the text's leading,
      // which a listing's are all the same.
      if (2 * justified < e - s && step == 1 && e - s >= kMinNumberedLines) {
        std::vector<float> steps;
        for (size_t k = s + 1; k < e; ++k)
          steps.push_back(items[group[k].item].y - items[group[k - 1].item].y);
        // The text's leading: the least step that two others repeat.
        std::sort(steps.begin(), steps.end());
        float leading = 0;
        for (size_t k = 0; k + 2 < steps.size() && !(leading > 0); ++k)
          if (steps[k] > 0 && steps[k + 2] <= 1.1f * steps[k]) leading = steps[k];
        std::vector<size_t> inner;
        for (size_t k = s; k + 1 < e; ++k)
          if (std::fabs(items[group[k + 1].item].y - items[group[k].item].y - leading) <= 0.1f * leading)
            inner.push_back(k);
        const size_t inner_justified = most_at_one_end(inner);
        if (inner.size() >= kMinNumberedLines && 3 * inner_justified >= 2 * inner.size()) justified = e - s;
      }
      bool fifths = step >= 5 && even == e - s - 1;
      for (size_t k = s; k < e && fifths; ++k) fifths = group[k].value % static_cast<int>(step) == 0;
      bool enough = e - s >= kMinNumberedLines || (fifths && e - s >= kMinFifthLineNumbers);
      // Numbers with a stop, a list's labels as often, number every line,
      // one a line at the text's leading, and run on through sentences: a
      // third of their lines or more go on with a word in small letters.
      // A list's numbered lines each open an item, and items that run on
      // over lines leave lines between their numbers.
      if (group[s].flag == '.') {
        const auto lower = static_cast<size_t>(std::count_if(
            group.begin() + static_cast<std::ptrdiff_t>(s), group.begin() + static_cast<std::ptrdiff_t>(e),
            [](const MarginNumeral& m) { return m.opens_lower; }));
        enough = e - s >= kMinNumberedLines && step == 1 && even == e - s - 1 && 3 * lower >= e - s;
        if (enough) {
          std::vector<float> pitches;
          for (size_t k = s + 1; k < e; ++k)
            pitches.push_back(items[group[k].item].y - items[group[k - 1].item].y);
          const float pitch = median_upper(pitches, 0);
          enough = pitch > 0 && pitch <= 1.6f * std::max(group[s].line_height, 1.0f) &&
                   std::all_of(pitches.begin(), pitches.end(),
                               [&](float p) { return std::fabs(p - pitch) <= 0.1f * pitch; });
        }
      }
      // The numbers beside code lines that go on the count are the run's
      // too: its steps are judged with them in.
      std::vector<size_t> taken;
      if (step) taken = numbers_going_on_the_count(group, s, e, step, beside_code, items);
      bool even_steps = 5 * even >= 4 * (e - s - 1);
      if (!taken.empty() && !even_steps) {
        std::vector<std::pair<float, int>> count;
        for (size_t k = s; k < e; ++k) count.emplace_back(items[group[k].item].y, group[k].value);
        for (const auto& o : beside_code)
          if (std::find(taken.begin(), taken.end(), o.item) != taken.end())
            count.emplace_back(items[o.item].y, o.value);
        std::sort(count.begin(), count.end(),
                  [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
        size_t in_step = 0;
        for (size_t k = 1; k < count.size(); ++k)
          in_step += count[k].second - count[k - 1].second == static_cast<int>(step);
        even_steps = 5 * in_step >= 4 * (count.size() - 1);
      }
      if (enough && step) {
        float x0 = std::numeric_limits<float>::infinity(), x1 = -x0, narrowest = x0;
        for (size_t k = s; k < e; ++k) {
          x0 = std::min(x0, items[group[k].item].x);
          x1 = std::max(x1, right_of(items[group[k].item]));
          narrowest = std::min(narrowest, std::max(items[group[k].item].width, 0.0f));
        }
        // The band must be the numbers' own: a table's first column of
        // row numbers shares its columns with the text above and below.
        // A line that starts less than half a figure short of the numbers'
        // right edge stands beside them, not in their column (a critical
        // edition's notes at the foot, set out to the margin a little past
        // the text's edge).
        // Numbers on the run's edge beside code lines are the margin's
        // kind too (those of a count begun again lower on the page).
        std::vector<char> member(items.size(), 0);
        for (const auto& g : group) member[g.item] = 1;
        std::vector<size_t> code_on_edge;
        for (const auto& o : beside_code)
          if (o.left == group[s].left && o.flag == group[s].flag &&
              std::fabs(o.edge - group[s].edge) <= 1.5f) {
            member[o.item] = 1;
            if (std::find(taken.begin(), taken.end(), o.item) == taken.end()) code_on_edge.push_back(o.item);
          }
        for (size_t k : taken) member[k] = 1;
        // Numbers in the band beside no line (a draft that numbers every
        // line the page could hold, beside a title block or white) are
        // the run's when the whole column still counts on.
        // Numbers in a gutter own their band only down the run: the text
        // above and below it (a title block, a float set across both
        // columns) crosses the gutter.
        size_t in_gutter = 0;
        float run_top = std::numeric_limits<float>::infinity(), run_bottom = -run_top;
        for (size_t k = s; k < e; ++k) {
          const auto& it = items[group[k].item];
          in_gutter += group[k].gutter;
          run_top = std::min(run_top, it.y - it.height);
          run_bottom = std::max(run_bottom, it.y + 2 * it.height);
        }
        const bool gutter_run = 2 * in_gutter >= e - s;
        std::vector<size_t> unset;
        bool alone = true;
        for (size_t k = 0; k < items.size() && alone; ++k) {
          // In a gutter a line of the column before may run into the band
          // by less than half a figure too, as one of the column after
          // may start in it (a tall bracket of a display at the measure).
          const float into_band = gutter_run ? 0.5f * narrowest : -0.5f;
          if (member[k] || right_of(items[k]) <= x0 + into_band || items[k].x >= x1 - 0.5f * narrowest)
            continue;
          if (margin_numeral(items[k]) && numeral_value(items[k]).second == group[s].flag)
            unset.push_back(k);
          else if (gutter_run && !(items[k].y + items[k].height >= run_top && items[k].y <= run_bottom))
            continue;
          else if (!gutter_run || !overhang(k, x0))
            alone = false;
        }
        ColumnCount column;
        if (alone && !unset.empty()) {
          column = count_with(group, s, e, taken, unset, static_cast<int>(step), items);
          // A listing's own count on an edge of its own, set nearer its
          // code (a documented source's code numbered on from where it
          // last stopped, far past the prose's count), may reach into the
          // band with its wider numbers, a blank line of it numbered too:
          // they are the listing's, kept, and leave the count the run's.
          if (!column.counts_on) {
            int top = group[e - 1].value;
            for (size_t k : taken) top = std::max(top, numeral_value(items[k]).first);
            std::vector<float> listing_edges;
            std::vector<char> listing(items.size(), 0);
            for (const auto& o : beside_code)
              if (o.left == group[s].left && o.flag == group[s].flag &&
                  std::fabs(o.edge - group[s].edge) > 1.5f && o.value > top) {
                listing_edges.push_back(o.edge);
                listing[o.item] = 1;
              }
            auto listing_own = [&](size_t k) {
              const float edge = group[s].left ? right_of(items[k]) : items[k].x;
              return listing[k] || (numeral_value(items[k]).first > top &&
                                    std::any_of(listing_edges.begin(), listing_edges.end(),
                                                [&](float x) { return std::fabs(x - edge) <= 1.5f; }));
            };
            std::vector<size_t> rest;
            for (size_t k : unset)
              if (!listing_own(k)) rest.push_back(k);
            if (rest.size() < unset.size()) {
              unset = std::move(rest);
              column = unset.empty() ? ColumnCount{}
                                     : count_with(group, s, e, taken, unset, static_cast<int>(step), items);
            }
          }
          alone = unset.empty() || column.counts_on;
          // On a grid, a number beside a line of code is in its place on
          // the page's count, no listing's own.
          if (column.grid && !code_on_edge.empty()) {
            std::vector<size_t> with_code = taken;
            with_code.insert(with_code.end(), code_on_edge.begin(), code_on_edge.end());
            if (count_with(group, s, e, with_code, unset, static_cast<int>(step), items).grid)
              taken = with_code;
          }
        }
        // Such a grid of numbers runs past the lines wherever they stand,
        // a list's and a heading's as well as prose ending at the measure:
        // fewer of its lines need to; a listing's end nowhere alike.
        // A grid set at a pitch of its own, not the lines', from the text
        // block's first line to its last with only the running head and
        // foot outside it, is a proof copy's numbering of the page,
        // displays and all: one number in three or more stands between
        // lines or beside white, where a listing's numbers are its lines'
        // and its blank lines few.
        bool whole_page = false;
        const size_t numbers = e - s + unset.size() + taken.size();
        if (column.grid && justified >= 2 && 3 * unset.size() >= numbers) {
          float top = std::numeric_limits<float>::infinity(), bottom = -top, tall = 0;
          auto span = [&](size_t k) {
            top = std::min(top, items[k].y);
            bottom = std::max(bottom, items[k].y + items[k].height);
            tall = std::max(tall, items[k].height);
          };
          for (size_t k = s; k < e; ++k) span(group[k].item);
          for (size_t k : unset) span(k);
          for (size_t k : taken) span(k);
          const auto [above, below] = rows_outside(items, top, bottom, 0.5f * tall);
          whole_page = above <= 2 && below <= 2;
        }
        const bool beside_prose =
            2 * justified >= e - s || (column.grid && (4 * justified >= e - s || whole_page));
        if (alone && (even_steps || column.counts_on) && beside_prose) {
          for (size_t k : unset) mark(k);
          for (size_t k = s; k < e; ++k) mark(group[k].item);
          for (size_t k : taken) mark(k);
        }
      }
      s = e;
    }
  }
  dropped += drop_numbers_counted_across_columns(found, narrow, items, drop);
  if (dropped) erase_marked(items, drop);
  return dropped;
}

}  // namespace strata
