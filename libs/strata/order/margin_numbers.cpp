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

}  // namespace

size_t drop_margin_line_numbers(std::vector<TextItem>& items) {
  std::vector<size_t> numerals;
  for (size_t i = 0; i < items.size(); ++i)
    if (margin_numeral(items[i])) numerals.push_back(i);
  if (numerals.size() < kMinFifthLineNumbers || numerals.size() > kMaxMarginNumerals) return 0;
  auto right_of = [](const TextItem& it) { return it.x + std::max(it.width, 0.0f); };
  std::vector<MarginNumeral> found;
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
      if (item_style(it).code) code += c;
    }
    if (!first || 2 * code > chars) continue;
    // Set smaller than the line beside it (a contents page's numbers are
    // the size of their titles).
    if (!(num.height <= 0.85f * first->height)) continue;
    float gap = 0.3f * std::max(first->height, 1.0f);
    bool left = right_of(num) + gap <= lo;
    bool after = num.x >= hi + gap;
    if (left == after) continue;
    char flag = 0;
    auto figures = numeral_figures(trim(num.text), &flag);
    found.push_back({n, std::stoi(std::string(figures)), flag, left, left ? right_of(num) : num.x, hi});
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
      bool fifths = step >= 5 && even == e - s - 1;
      for (size_t k = s; k < e && fifths; ++k) fifths = group[k].value % static_cast<int>(step) == 0;
      const bool enough = e - s >= kMinNumberedLines || (fifths && e - s >= kMinFifthLineNumbers);
      if (enough && step && 5 * even >= 4 * (e - s - 1) && 2 * justified >= e - s) {
        float x0 = std::numeric_limits<float>::infinity(), x1 = -x0;
        for (size_t k = s; k < e; ++k) {
          x0 = std::min(x0, items[group[k].item].x);
          x1 = std::max(x1, right_of(items[group[k].item]));
        }
        // The band must be the numbers' own: a table's first column of
        // row numbers shares its columns with the text above and below.
        std::vector<char> member(items.size(), 0);
        for (const auto& g : group) member[g.item] = 1;
        bool alone = true;
        for (size_t k = 0; k < items.size() && alone; ++k)
          if (!member[k] && !(right_of(items[k]) <= x0 - 0.5f || items[k].x >= x1 + 0.5f)) alone = false;
        if (alone)
          for (size_t k = s; k < e; ++k) {
            drop[group[k].item] = 1;
            ++dropped;
          }
      }
      s = e;
    }
  }
  if (dropped) erase_marked(items, drop);
  return dropped;
}

}  // namespace strata
