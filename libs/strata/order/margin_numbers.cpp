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
// A page's grid of numbers runs its whole height: fewer are a listing's.
constexpr size_t kMinGridNumbers = 20;

// A line number's figures and the letter that may flag its side: a parallel
// edition sets its right-hand text's numbers "5R", "10R" so that they do not
// read as the left-hand text's. 0 when there is no letter.
std::string_view numeral_figures(std::string_view t, char* flag) {
  *flag = 0;
  if (t.size() >= 2 && is_ascii_alpha(static_cast<unsigned char>(t.back()))) {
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

struct MarginNumeral {
  size_t item;
  int value;
  char flag;         // the letter after its figures, 0 when none
  bool left;         // before its line, else after it
  float edge;        // the edge it is aligned on: its right edge when left
  float line_right;  // where the line beside it ends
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

// A review copy numbers its page's grid, not its lines: a number every
// line pitch down the page, one more each, whether a line stands beside it
// or a heading or a display set off that grid leaves it between two lines
// (and the lines beside it end where their paragraphs do, so the measure
// tells nothing). A long such ladder in a band of its own, set smaller than
// the text it stands beside, which is not code, is the margin's.
size_t drop_numbered_grid(std::vector<TextItem>& items) {
  auto right_of = [](const TextItem& it) { return it.x + std::max(it.width, 0.0f); };
  std::vector<size_t> plain;
  for (size_t i = 0; i < items.size(); ++i)
    if (margin_numeral(items[i]) && is_line_number_text(trim(items[i].text))) plain.push_back(i);
  if (plain.size() < kMinGridNumbers || plain.size() > kMaxMarginNumerals) return 0;
  std::vector<char> drop(items.size(), 0);
  size_t dropped = 0;
  // The numbers are set flush right or flush left.
  for (bool flush_right : {true, false}) {
    auto edge_of = [&](size_t n) { return flush_right ? right_of(items[n]) : items[n].x; };
    std::erase_if(plain, [&](size_t n) { return drop[n] != 0; });
    std::stable_sort(plain.begin(), plain.end(),
                     [&](size_t a, size_t b) { return total_less(edge_of(a), edge_of(b)); });
    for (size_t a = 0; a < plain.size();) {
      // The numbers aligned on one edge, down the page.
      size_t b = a + 1;
      while (b < plain.size() && edge_of(plain[b]) - edge_of(plain[b - 1]) <= 1.5f) ++b;
      std::vector<size_t> edge(plain.begin() + static_cast<std::ptrdiff_t>(a),
                               plain.begin() + static_cast<std::ptrdiff_t>(b));
      a = b;
      if (edge.size() < kMinGridNumbers) continue;
      std::stable_sort(edge.begin(), edge.end(),
                       [&](size_t x, size_t y) { return total_less(items[x].y, items[y].y); });
      std::vector<char> member(items.size(), 0);
      for (size_t n : edge) member[n] = 1;
      for (size_t s = 0; s + 1 < edge.size();) {
        const float pitch = items[edge[s + 1]].y - items[edge[s]].y;
        size_t e = s + 1;
        auto value = [&](size_t k) { return std::stoi(std::string(trim(items[edge[k]].text))); };
        while (pitch > 0 && e < edge.size() && value(e) == value(e - 1) + 1 &&
               std::fabs(items[edge[e]].y - items[edge[e - 1]].y - pitch) <= 0.02f * pitch)
          ++e;
        const size_t from = s;
        s = e;
        if (e - from < kMinGridNumbers) continue;
        float x0 = std::numeric_limits<float>::infinity(), x1 = -x0;
        for (size_t k = from; k < e; ++k) {
          x0 = std::min(x0, items[edge[k]].x);
          x1 = std::max(x1, right_of(items[edge[k]]));
        }
        // The band must be the numbers' own: a table's column of row numbers
        // shares its columns with the text above and below.
        bool alone = true;
        for (size_t k = 0; k < items.size() && alone; ++k)
          if (!member[k] && !(right_of(items[k]) <= x0 - 0.5f || items[k].x >= x1 + 0.5f)) alone = false;
        if (!alone) continue;
        // Numbers stand beside lines (a page of figures leaves few), set
        // smaller than the text nearest them on their row; that text is
        // mostly not code (a listing's numbers are its own).
        size_t rows = 0, smaller = 0;
        double chars = 0, code = 0;
        for (size_t k = from; k < e; ++k) {
          const auto& num = items[edge[k]];
          const float mid = num.y + num.height / 2;
          const TextItem* nearest = nullptr;
          for (size_t q = 0; q < items.size(); ++q) {
            const auto& it = items[q];
            if (member[q] || !(it.height > 0) || !(mid >= it.y && mid <= it.y + it.height)) continue;
            if (!nearest || std::fabs(it.x - num.x) < std::fabs(nearest->x - num.x)) nearest = &it;
            const double c = static_cast<double>(char_count(it.text));
            chars += c;
            if (mostly_typewriter(it)) code += c;
          }
          if (!nearest) continue;
          ++rows;
          smaller += num.height < 0.95f * nearest->height;
        }
        if (rows < kMinNumberedLines || 4 * smaller < 3 * rows || 2 * code > chars) continue;
        for (size_t k = from; k < e; ++k) {
          drop[edge[k]] = 1;
          ++dropped;
        }
      }
    }
  }
  if (dropped) erase_marked(items, drop);
  return dropped;
}

// Numbers set beside the lines they count.
size_t drop_numbered_lines(std::vector<TextItem>& items) {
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
  for (size_t n : numerals) {
    const auto& num = items[n];
    float mid = num.y + num.height / 2;
    // The items on the number's row: those whose height spans its middle.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    const TextItem* first = nullptr;
    double chars = 0, code = 0;
    for (size_t k = 0; k < items.size(); ++k) {
      const auto& it = items[k];
      if (k == n || !(it.height > 0) || !(mid >= it.y && mid <= it.y + it.height)) continue;
      // A row of numerals alone (a table's column of figures) has no line.
      // A flagged number stays on its row: beside a parallel text's left
      // column, its right side's numbers mark where the row's measure ends.
      if (margin_numeral(it) && is_line_number_text(trim(it.text))) continue;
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
    // the size of their titles).
    if (!(num.height <= 0.85f * first->height)) continue;
    float gap = 0.3f * std::max(first->height, 1.0f);
    bool left = right_of(num) + gap <= lo;
    bool after = num.x >= hi + gap;
    if (left == after) continue;
    char flag = 0;
    auto figures = numeral_figures(trim(num.text), &flag);
    MarginNumeral m{n, std::stoi(std::string(figures)), flag, left, left ? right_of(num) : num.x, hi};
    (2 * code > chars ? beside_code : found).push_back(m);
  }
  if (found.size() < kMinFifthLineNumbers) return 0;
  // Group by side, flag and aligned edge, then keep the runs that increase
  // down the page in a band no other text enters.
  std::stable_sort(found.begin(), found.end(), [&](const MarginNumeral& a, const MarginNumeral& b) {
    if (a.left != b.left) return a.left;
    if (a.flag != b.flag) return a.flag < b.flag;
    return total_less(a.edge, b.edge);
  });
  std::vector<char> drop(items.size(), 0);
  size_t dropped = 0;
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
      size_t justified = 0;
      for (size_t k = s; k < e; ++k) {
        size_t at = 0;
        for (size_t q = s; q < e; ++q) at += std::fabs(group[q].line_right - group[k].line_right) <= 2.0f;
        justified = std::max(justified, at);
      }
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
        size_t inner_justified = 0;
        for (size_t k : inner) {
          size_t at = 0;
          for (size_t q : inner) at += std::fabs(group[q].line_right - group[k].line_right) <= 2.0f;
          inner_justified = std::max(inner_justified, at);
        }
        if (inner.size() >= kMinNumberedLines && 3 * inner_justified >= 2 * inner.size()) justified = e - s;
      }
      bool fifths = step >= 5 && even == e - s - 1;
      for (size_t k = s; k < e && fifths; ++k) fifths = group[k].value % static_cast<int>(step) == 0;
      const bool enough = e - s >= kMinNumberedLines || (fifths && e - s >= kMinFifthLineNumbers);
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
      if (enough && step && even_steps && 2 * justified >= e - s) {
        float x0 = std::numeric_limits<float>::infinity(), x1 = -x0;
        for (size_t k = s; k < e; ++k) {
          x0 = std::min(x0, items[group[k].item].x);
          x1 = std::max(x1, right_of(items[group[k].item]));
        }
        // The band must be the numbers' own: a table's first column of
        // row numbers shares its columns with the text above and below.
        // Numbers on the run's edge beside code lines are the margin's
        // kind too (those of a count begun again lower on the page).
        std::vector<char> member(items.size(), 0);
        for (const auto& g : group) member[g.item] = 1;
        for (const auto& o : beside_code)
          if (o.left == group[s].left && o.flag == group[s].flag && std::fabs(o.edge - group[s].edge) <= 1.5f)
            member[o.item] = 1;
        for (size_t k : taken) member[k] = 1;
        bool alone = true;
        for (size_t k = 0; k < items.size() && alone; ++k)
          if (!member[k] && !(right_of(items[k]) <= x0 - 0.5f || items[k].x >= x1 + 0.5f)) alone = false;
        if (alone) {
          for (size_t k = s; k < e; ++k) {
            drop[group[k].item] = 1;
            ++dropped;
          }
          for (size_t k : taken) {
            drop[k] = 1;
            ++dropped;
          }
        }
      }
      s = e;
    }
  }
  if (dropped) erase_marked(items, drop);
  return dropped;
}

}  // namespace

size_t drop_margin_line_numbers(std::vector<TextItem>& items) {
  const size_t grid = drop_numbered_grid(items);
  return grid + drop_numbered_lines(items);
}

}  // namespace strata
