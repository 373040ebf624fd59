#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"
#include "libs/strata/order/xy_cut.h"

namespace strata {

static size_t sat_index(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 1.8e19) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(v);
}

// How many of the values lie within a point of one of them, at the most:
// lines starting (or ending) at one edge.
static size_t most_within_a_point(const std::vector<float>& values) {
  size_t most = 0;
  for (float a : values) {
    size_t n = 0;
    for (float b : values) n += std::fabs(a - b) <= 1.0f;
    most = std::max(most, n);
  }
  return most;
}

// The fewest lines a column beside a narrow white holds, and beside one
// measured a gutter's whole (below).
constexpr size_t kColumnLines = 12;
constexpr size_t kShortColumnLines = 5;

// Whether an upright white run narrower than a gutter (4pt, where 8pt is
// asked) still parts two columns: justified text set in many narrow columns
// close together (a licence in eight columns) leaves gutters no wider than
// its stretched word spaces, but no word space stays white down a column's
// whole height. So the run is crossed by two lines at most (a heading
// running into the gutter), and each side holds prose on a dozen lines or
// more, most of them flush with the column's edge; a listing's aligned
// comments, in typewriter type, and a table's figures leave such white as
// well. A white `measured_whole`, a gutter's whole between the lines' own
// edges (below), is asked fewer lines instead, of columns justified: more
// of their lines flush with the column's edge, and those before the gutter
// ending at one edge as well. Both are asked in one pass over the sides,
// which ends once neither can hold.
static bool parts_narrow_columns(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                                 float pos, float median_height, bool measured_whole) {
  std::vector<size_t> side[2];
  size_t across = 0;
  for (size_t i : indices) {
    const auto& it = items[i].item;
    if (it.text.empty()) continue;
    if (it.x < pos && it.x + std::max(it.width, 0.0f) > pos) {
      if (++across > 2) return false;
      continue;
    }
    side[it.x >= pos ? 1 : 0].push_back(i);
  }
  bool plain = true, justified = measured_whole;  // which of the two asks still holds
  for (int k = 0; k < 2; ++k) {
    const auto& s = side[k];
    const size_t lines = count_lines(items, s, median_height);
    plain = plain && lines >= kColumnLines;
    justified = justified && lines >= kShortColumnLines;
    if (!plain && !justified) return false;
    size_t code = 0, letters = 0, chars = 0;
    for (size_t i : s) {
      code += mostly_typewriter(items[i].item);
      letters += letter_count(items[i].item.text);
      chars += char_count(items[i].item.text);
    }
    // Words, not a calendar's or a table's figures.
    if (5 * code > s.size() || 3 * letters < 2 * chars) return false;
    // A column's lines start at its edge, but for an indent or a head: names
    // set flush right in the margin beside the text start where they end.
    const auto rows = rows_by_top(items, s, std::max(0.5f * median_height, 2.0f));
    std::vector<float> starts, ends;
    for (const auto& row : rows) {
      float x = std::numeric_limits<float>::infinity(), e = -std::numeric_limits<float>::infinity();
      for (size_t i : row) {
        x = std::min(x, items[i].item.x);
        e = std::max(e, items[i].item.x + std::max(items[i].item.width, 0.0f));
      }
      if (std::isfinite(x)) starts.push_back(x);
      if (std::isfinite(e)) ends.push_back(e);
    }
    const size_t flush = most_within_a_point(starts);
    if (2 * flush < starts.size()) return false;
    // A short column's lines start at its edge but for a paragraph's indent
    // (an entry's name set flush right beside its description does not).
    justified = justified && 3 * flush >= 2 * starts.size();
    // Asked of a short column: the lines before the gutter end flush with
    // it too, as justified prose does (a table's centred cells do not).
    justified = justified && (k != 0 || 3 * most_within_a_point(ends) >= 2 * ends.size());
    if (!plain && !justified) return false;
  }
  return true;
}

// Whether the white of the upright run of cells [r0, r1) of a profile
// begun at `o`, two points a cell, is `wide` or more between the pieces
// that end in the cell before it and those that start in the cell after
// it. The cells round each piece's span outwards, so a gutter of ten points
// (a multicolumn block's default) can come out a cell short of the eight
// asked, by where the columns' edges fall.
static bool white_wide_enough(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                              float o, size_t r0, size_t r1, float wide) {
  if (r0 == 0) return false;
  const float before = o + 2.0f * static_cast<float>(r0 - 1), from = o + 2.0f * static_cast<float>(r0);
  const float to = o + 2.0f * static_cast<float>(r1), after = o + 2.0f * static_cast<float>(r1 + 1);
  float left = -std::numeric_limits<float>::infinity(), right = std::numeric_limits<float>::infinity();
  for (size_t i : indices) {
    const auto& it = items[i].item;
    if (it.text.empty()) continue;
    const float end = it.x + std::max(it.width, 0.0f);
    if (end > before && end <= from) left = std::max(left, end);
    if (it.x >= to && it.x < after) right = std::min(right, it.x);
  }
  return std::isfinite(left) && std::isfinite(right) && right - left >= wide;
}

// How many characters of `t` an item's mark takes where the text opens with
// one: a bullet, or a number of one to three figures closed by a stop or a
// bracket ("2.", "3)"); alone or before a space. Zero where there is none.
static size_t item_mark_length(std::string_view t) {
  const auto c = utf8_decode(trim(t));
  size_t k = 0;
  if (!c.empty() && is_bullet_char(c[0])) {
    k = 1;
  } else {
    while (k < c.size() && k < 3 && is_ascii_digit(c[k])) ++k;
    if (k == 0 || k >= c.size() || (c[k] != U'.' && c[k] != U')')) return 0;
    ++k;
  }
  return k == c.size() || c[k] == U' ' ? k : 0;
}

// Whether a horizontal cut at `pos` passes through a text item while another
// item sharing most of its height lies, by its centre, on the other side.
static bool splits_a_line(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                          float pos, float median_height) {
  for (size_t a : indices) {
    const auto& A = items[a].item;
    if (A.text.empty() || !(A.height <= 3 * median_height) || !(pos > A.y + 1 && pos < A.y + A.height - 1))
      continue;
    bool a_above = A.y + A.height * 0.5f < pos;
    for (size_t b : indices) {
      const auto& B = items[b].item;
      if (b == a || B.text.empty()) continue;
      float overlap = std::min(A.y + A.height, B.y + B.height) - std::max(A.y, B.y);
      if (!(overlap >= 0.5f * std::min(A.height, B.height))) continue;
      if ((B.y + B.height * 0.5f < pos) != a_above) return true;
    }
  }
  return false;
}

// Whether the text of `indices` in the box `r` is columns of prose that
// fill it: a white gutter runs down between the text's pieces, prose on
// both sides, and line by line the text covers most of the box from its
// first line to its last, the words of a row set close on one side at
// least. Such a box is a frame round the columns, not a picture; one
// column of text in each of a row of frames keeps them whole.
static bool columns_fill_box(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                             Rect r, float median_height) {
  if (!(r.width > 0) || !(r.height > 0)) return false;
  std::vector<size_t> inside;
  for (size_t i : indices) {
    const auto& it = items[i].item;
    if (it.text.empty() || !(it.width > 0) || !(it.height > 0)) continue;
    if (it.x >= r.x && it.x + it.width <= r.x + r.width && it.y >= r.y && it.y + it.height <= r.y + r.height)
      inside.push_back(i);
  }
  if (inside.size() < 6) return false;
  // The widest white between the pieces' spans across the box.
  const auto [gutter, at] = widest_white_across(items, inside);
  if (gutter < 4) return false;
  size_t letters[2] = {0, 0}, chars[2] = {0, 0};
  std::vector<size_t> side[2];
  for (size_t i : inside) {
    const int k = items[i].item.x >= at ? 1 : 0;
    side[k].push_back(i);
    letters[k] += letter_count(items[i].item.text);
    chars[k] += char_count(items[i].item.text);
  }
  for (int k = 0; k < 2; ++k)
    if (count_lines(items, side[k], median_height) < 4 || 3 * letters[k] < 2 * chars[k]) return false;
  // Prose sets the words of a line close: on one side at least, the
  // pieces of a row cover most of its span. A chart's rows are cells set
  // apart on both sides of its widest white.
  const float row_gap = std::max(0.5f * median_height, 2.0f);
  bool close_set = false;
  for (int k = 0; k < 2 && !close_set; ++k) {
    double ink = 0, span = 0;
    for (const auto& row : rows_by_top(items, side[k], row_gap)) {
      float l = std::numeric_limits<float>::infinity(), e = -l;
      for (size_t i : row) {
        const auto& it = items[i].item;
        ink += it.width, l = std::min(l, it.x), e = std::max(e, it.x + it.width);
      }
      span += e - l;
    }
    close_set = ink >= 0.6 * span;
  }
  if (!close_set) return false;
  double covered = 0;
  float top = std::numeric_limits<float>::infinity(), foot = -top;
  for (const auto& row : rows_by_top(items, inside, row_gap)) {
    float l = std::numeric_limits<float>::infinity(), t = l, rr = -l, b = -l;
    for (size_t i : row) {
      const auto& it = items[i].item;
      l = std::min(l, it.x), t = std::min(t, it.y);
      rr = std::max(rr, it.x + it.width), b = std::max(b, it.y + it.height);
    }
    covered += static_cast<double>(rr - l) * (b - t);
    top = std::min(top, t), foot = std::max(foot, b);
  }
  return foot > top && covered > 0.55 * static_cast<double>(r.width) * (foot - top);
}

// The cells a profile of `length` points holds, two points a cell.
static size_t profile_length(float length) { return std::max<size_t>(1, sat_index(std::ceil(length * 0.5))); }

// The cells [first, second) of a profile begun at `o` with `n` cells that
// a span covers.
static std::pair<size_t, size_t> span_cells(float o, size_t n, float s, float e) {
  size_t lo = sat_index(std::floor((s - o) * 0.5));
  size_t hi =
      std::max(sat_index(std::ceil((e - o) * 0.5)), lo == std::numeric_limits<size_t>::max() ? lo : lo + 1);
  return {std::min(lo, n), std::min(hi, n)};
}

static std::pair<size_t, size_t> piece_cells(const TextItem& it, float o, size_t n, bool vert) {
  const float s = vert ? it.x : it.y;
  const float d = std::max(vert ? it.width : it.height, 0.0f);
  return span_cells(o, n, s, s + d);
}

static uint64_t piece_weight(const TextItem& it) { return it.text.empty() ? 1 : char_count(it.text); }

// The pieces weigh whole characters, whose sums a float holds exactly below
// 2^24 in any order: each piece is then added at its span's ends and the
// profile summed once across, rather than cell by cell.
constexpr uint64_t kExactWeight = uint64_t(1) << 24;

static std::optional<CutCandidate> search_profile(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices, Rect region, Axis axis,
                                                  float median_height, const std::vector<Rect>& blocking,
                                                  std::vector<float> P);

std::optional<CutCandidate> projection_cut_search(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices, Rect region, Axis axis,
                                                  float median_height, const std::vector<Rect>& blocking) {
  bool vert = axis == Axis::Vertical;
  float o = vert ? region.x : region.y;
  float L = vert ? region.width : region.height;
  if (!(L > 0)) return std::nullopt;
  size_t n = profile_length(L);
  if (n > 50'000'000) return std::nullopt;
  std::vector<float> P(n, 0.0f);
  {
    std::vector<std::pair<size_t, size_t>> spans;
    std::vector<uint64_t> weights;
    spans.reserve(indices.size());
    weights.reserve(indices.size());
    uint64_t total = 0;
    for (size_t i : indices) {
      const auto& it = items[i].item;
      uint64_t w = piece_weight(it);
      spans.push_back(piece_cells(it, o, n, vert));
      weights.push_back(w);
      total += w;
    }
    if (total < kExactWeight) {
      std::vector<int64_t> step(n + 1, 0);
      for (size_t j = 0; j < spans.size(); ++j)
        if (spans[j].first < spans[j].second) {
          step[spans[j].first] += static_cast<int64_t>(weights[j]);
          step[spans[j].second] -= static_cast<int64_t>(weights[j]);
        }
      int64_t sum = 0;
      for (size_t k = 0; k < n; ++k) P[k] = static_cast<float>(sum += step[k]);
    } else {
      for (size_t j = 0; j < spans.size(); ++j)
        for (size_t k = spans[j].first; k < spans[j].second; ++k) P[k] += static_cast<float>(weights[j]);
    }
  }
  return search_profile(items, indices, region, axis, median_height, blocking, std::move(P));
}

CutProfile::CutProfile(const std::vector<ProjectedItem>& items, Rect region, Axis axis)
    : items_(&items), vert_(axis == Axis::Vertical) {
  const float L = vert_ ? region.width : region.height;
  o_ = vert_ ? region.x : region.y;
  if (!(L > 0)) return;
  n_ = profile_length(L);
  if (n_ > 50'000'000) return;
  step_.assign(n_ + 1, 0);
}

void CutProfile::add(size_t i, int sign) {
  if (step_.empty()) return;
  const auto& it = (*items_)[i].item;
  const uint64_t w = piece_weight(it);
  total_ = sign > 0 ? total_ + w : total_ - w;
  const auto [a, b] = piece_cells(it, o_, n_, vert_);
  if (!(a < b)) return;
  step_[a] += sign * static_cast<int64_t>(w);
  step_[b] -= sign * static_cast<int64_t>(w);
}

std::optional<CutCandidate> projection_cut_search(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices, Rect region, Axis axis,
                                                  float median_height, const std::vector<Rect>& blocking,
                                                  const CutProfile& pieces) {
  // Where the sums are not exact (or there is no profile), the search is
  // made afresh, as it adds them.
  if (pieces.step_.empty() || pieces.total_ >= kExactWeight)
    return projection_cut_search(items, indices, region, axis, median_height, blocking);
  std::vector<float> P(pieces.n_, 0.0f);
  int64_t sum = 0;
  for (size_t k = 0; k < pieces.n_; ++k) P[k] = static_cast<float>(sum += pieces.step_[k]);
  return search_profile(items, indices, region, axis, median_height, blocking, std::move(P));
}

// A column of a few short lines right of a full one (a card's head and
// its one line beside the next card's paragraph) weighs under the
// threshold and reads as white, so the search never reaches it. Where
// nothing at all stands between the profile's last full cell and such a
// column over a white of two lines' height and more, and the column is
// set as the full one is, the cut is that white's middle. Told by the
// shape of both, not by what they say: both open at one height with two
// lines or more, the light one in no typewriter type and the full one at
// most a fifth in it, the light one's lines from one edge, its widest two
// fifths of the full one's or more and a few words' letters in all (a
// name in the margin, a drawing's label or a cell beside a listing is
// set otherwise).
static std::optional<CutCandidate> light_column_beside(const std::vector<ProjectedItem>& items,
                                                       const std::vector<size_t>& indices, float o,
                                                       const std::vector<float>& P, size_t last,
                                                       size_t min_run, float median_height) {
  const size_t n = P.size();
  const size_t wide = std::max(min_run, sat_index(std::ceil(median_height)));  // two lines' height, in cells
  size_t from = last + 1;
  while (from < n && P[from] != 0) ++from;
  size_t to = from;
  while (to < n && P[to] == 0) ++to;
  if (to >= n || to - from < wide) return std::nullopt;
  const float pos = o + static_cast<float>(from + to);
  std::vector<size_t> part[2];
  constexpr float inf = std::numeric_limits<float>::infinity();
  float top[2] = {inf, inf}, edge[2] = {inf, inf}, widest[2] = {0, 0};
  size_t letters = 0, code = 0;
  for (size_t i : indices) {
    const auto& it = items[i].item;
    const size_t lettered = letter_count(it.text);
    if (lettered == 0) continue;
    const int k = it.x >= pos ? 1 : 0;
    if (k == 1) {
      if (mostly_typewriter(it)) return std::nullopt;
      letters += lettered;
    } else {
      code += mostly_typewriter(it);
    }
    part[k].push_back(i);
    top[k] = std::min(top[k], it.y);
    widest[k] = std::max(widest[k], it.width);
    edge[k] = std::min(edge[k], it.x);
  }
  if (count_lines(items, part[0], median_height) < 2 || count_lines(items, part[1], median_height) < 2 ||
      std::fabs(top[0] - top[1]) > 0.5f * median_height || 5 * widest[1] < 2 * widest[0] || letters < 8 ||
      5 * code > part[0].size())
    return std::nullopt;
  for (size_t i : part[1])
    if (std::fabs(items[i].item.x - edge[1]) > 2.0f) return std::nullopt;
  return CutCandidate{pos, static_cast<float>(to - from), Axis::Vertical};
}

// The search over the profile `P` of the pieces `indices` across `region`.
static std::optional<CutCandidate> search_profile(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices, Rect region, Axis axis,
                                                  float median_height, const std::vector<Rect>& blocking,
                                                  std::vector<float> P) {
  const bool vert = axis == Axis::Vertical;
  const float o = vert ? region.x : region.y;
  const size_t n = P.size();
  auto add_span = [&](float s, float e, float w) {
    auto [a, b] = span_cells(o, n, s, e);
    for (size_t k = a; k < b; ++k) P[k] += w;
  };
  struct Clip {
    float x0, y0, x1, y1;
  };
  std::vector<Clip> clips;
  for (const auto& r : blocking) {
    float x0 = std::max(r.x, region.x), y0 = std::max(r.y, region.y);
    float x1 = std::min(r.x + r.width, region.x + region.width);
    float y1 = std::min(r.y + r.height, region.y + region.height);
    if (!(x0 < x1) || !(y0 < y1)) continue;
    // A box drawn round two columns of the region's prose, their lines
    // filling the part of it the region holds, is a frame, not a picture:
    // the columns keep the white between them.
    if (vert && columns_fill_box(items, indices, Rect{x0, y0, x1 - x0, y1 - y0}, median_height)) continue;
    clips.push_back({x0, y0, x1, y1});
    if (vert)
      add_span(x0, x1, std::max(y1 - y0, 1.0f));
    else
      add_span(y0, y1, std::max(x1 - x0, 1.0f));
  }
  std::vector<float> occ(n);
  size_t occupied = 0;
  for (float v : P)
    if (v > 0) occ[occupied++] = v;
  occ.resize(occupied);
  if (occ.empty()) return std::nullopt;
  // Every value kept is above zero, none NaN: the middle one is found
  // without sorting them all.
  std::nth_element(occ.begin(), occ.begin() + static_cast<std::ptrdiff_t>(occ.size() / 2), occ.end());
  float E = occ[occ.size() / 2];
  if (!(E > 0)) return std::nullopt;
  float t = 0.1f * E;
  std::optional<size_t> first, last;
  for (size_t k = 0; k < n; ++k)
    if (P[k] > t) {
      if (!first) first = k;
      last = k;
    }
  if (!first || !(*last > *first + 1)) return std::nullopt;
  size_t min_run = vert ? 4 : std::max<size_t>(1, sat_index(std::ceil(median_height * 1.4 * 0.5)));
  std::optional<CutCandidate> best;
  // A line too light to reach the threshold (a listing's number beside a
  // lone brace) still stands in the white around it: the run is cut at it,
  // each side a gap of its own.
  std::vector<char> held(n, 0);
  auto white = [&](size_t k) { return P[k] <= t && !held[k]; };
  // The cells each text piece spans down the region, read once for all the
  // runs (a blank piece's at none), and the pieces a run meets, in their
  // order: only those are asked of below.
  std::vector<std::pair<size_t, size_t>> spans;
  std::vector<size_t> meeting;
  auto meet_run = [&](size_t r0, size_t r1) {
    if (spans.size() != indices.size()) {
      spans.reserve(indices.size());
      for (size_t j : indices) {
        const auto& it = items[j].item;
        constexpr size_t none = std::numeric_limits<size_t>::max();
        spans.push_back(it.text.empty()
                            ? std::pair<size_t, size_t>{none, none}
                            : std::pair<size_t, size_t>{sat_index(std::floor((it.y - o) * 0.5)),
                                                        sat_index(std::ceil((it.y + it.height - o) * 0.5))});
      }
    }
    meeting.clear();
    for (size_t p = 0; p < spans.size(); ++p)
      if (spans[p].second > r0 && spans[p].first < r1) meeting.push_back(indices[p]);
  };
  size_t i = *first + 1;
  while (i <= *last) {
    if (!white(i)) {
      ++i;
      continue;
    }
    size_t r0 = i, r1 = i;
    while (r1 <= *last && white(r1)) ++r1;
    if (!vert && r1 - r0 >= min_run) meet_run(r0, r1);
    if (!vert && r1 - r0 >= min_run) {
      // Held are a listing's rows, its number beside its code, not a lone
      // letter heading an index's group or a formula's limits.
      struct Piece {
        size_t a, b;
        bool number;
      };
      std::vector<Piece> inside;
      for (size_t j : meeting) {
        const auto& it = items[j].item;
        if (it.text.empty() || !(it.height > 0)) continue;
        size_t a = sat_index(std::floor((it.y - o) * 0.5)),
               b = sat_index(std::ceil((it.y + it.height - o) * 0.5));
        if (a < r0 || b > r1 || a >= b) continue;
        auto text = trim(it.text);
        inside.push_back({a, b, text.size() <= 5 && all_ascii_digits(text)});
      }
      bool split = false;
      for (const auto& p : inside) {
        if (!p.number) continue;
        bool beside = std::any_of(inside.begin(), inside.end(), [&](const Piece& q) {
          return &q != &p && std::min(p.b, q.b) > std::max(p.a, q.a);
        });
        if (!beside) continue;
        for (const auto& q : inside)
          if (std::min(p.b, q.b) > std::max(p.a, q.a))
            for (size_t k = q.a; k < q.b; ++k) held[k] = 1;
        split = true;
      }
      if (split) {
        i = r0;
        continue;
      }
    }
    // A paragraph's short last line ("RMP." under a full line) weighs its
    // few letters under the threshold, and the white around it reads as one
    // run with it; cut in the run's middle, through the line, it would read
    // apart from its paragraph. Where it is the run's only line, set at the
    // text's size right under the line it ends and from that line's edge
    // (a line hung deeper is an entry's, read as its list reads), the cut
    // goes under it. A listing's short line is left as it reads: every line
    // of code stands at the leading, and the white there tells nothing of
    // where it belongs.
    size_t closing_end = 0;
    bool item_ends_in_run = false;
    if (!vert && r1 - r0 >= min_run) {
      std::vector<size_t> in_run;
      bool lone_line = true;
      // The line's foot on the run's end: the line under it boxed taller
      // (a bullet's face rising over the words) meets it with no white.
      bool foot_at_end = false;
      for (size_t j : meeting) {
        const auto& it = items[j].item;
        if (it.text.empty()) continue;
        const size_t a = sat_index(std::floor((it.y - o) * 0.5)),
                     b = sat_index(std::ceil((it.y + it.height - o) * 0.5));
        if (b <= r0 || a >= r1) continue;
        // The next item's bullet, opening the line under the run a little
        // above its words, is that line's.
        if (is_bullet_mark(it.text) && a + 1 >= r1 && b > r1) continue;
        if (a < r0 || b > r1 || a >= b || letter_count(it.text) == 0 || mostly_typewriter(it) ||
            !(it.height >= 0.8f * median_height) || !(it.height <= 1.5f * median_height) ||
            static_cast<float>(a - r0) * 2.0f > 0.6f * median_height + 2.0f ||
            (!in_run.empty() && std::fabs(items[in_run[0]].item.y - it.y) > 0.5f * median_height)) {
          lone_line = false;
          break;
        }
        foot_at_end = foot_at_end || b == r1;
        in_run.push_back(j);
      }
      // Whether `up` is the line over `it`, its foot from 0.6 of a line above
      // `it`'s top to 0.3 below: a line's leading, no gap.
      const auto foot_over = [&](const TextItem& up, const TextItem& it) {
        const float foot = up.y + std::max(up.height, 0.0f);
        return foot >= it.y - 0.6f * median_height && foot <= it.y + 0.3f * median_height;
      };
      const auto ends_line_above = [&](size_t j) {
        const auto& it = items[j].item;
        return std::any_of(indices.begin(), indices.end(), [&](size_t k) {
          const auto& up = items[k].item;
          if (k == j || up.text.empty() || mostly_typewriter(up) || !(up.y < it.y)) return false;
          return foot_over(up, it) && it.x <= up.x + 1.0f && up.x + up.width > it.x + it.width;
        });
      };
      // The text under the run opening left of the line (the next item's
      // mark, the next entry at the margin) is read on by its list's own
      // rules, across the white as well.
      const auto outdented_below = [&]() {
        float left = std::numeric_limits<float>::infinity();
        for (size_t j : in_run) left = std::min(left, items[j].item.x);
        for (size_t k : indices) {
          const auto& it = items[k].item;
          if (it.text.empty()) continue;
          const size_t a = sat_index(std::floor((it.y - o) * 0.5));
          if (a + 1 >= r1 && static_cast<float>(a + 1 - r1) * 2.0f <= median_height && it.x < left - 1.0f)
            return true;
        }
        return false;
      };
      // An item's bullet opening the line under the run left of the line,
      // the item's words there starting where the line does: the line is
      // the last of the item above, which the list's reading keeps with its
      // item only where the next item stands in the same part. No cut there.
      // A Chinese or Japanese item's second line may hold a character or
      // two ("现。" under "…要在书签中出"), weighed under the threshold like
      // a short line: the next item's number alone left of the words, or
      // its mark and words one piece, at the edge the item above opens at
      // with its own mark, say the same. A Latin line that light ("files."
      // under "…by the style of the class in the") is asked only where it
      // ends its sentence or clause under the item's whole hang and the
      // next item follows at that leading: held anywhere else, the white it
      // stands in moved the page's other cuts.
      const auto mark_below = [&]() {
        if (in_run.size() != 1) return false;
        const auto& line = items[in_run[0]].item;
        const auto opens_under = [&](const TextItem& it) {
          const size_t a = sat_index(std::floor((it.y - o) * 0.5));
          return a + 1 >= r1 && static_cast<float>(a + 1 - r1) * 2.0f <= median_height;
        };
        // A line other than the run's, over `under` and its foot.
        const auto over = [&](size_t k, const TextItem& under) {
          const auto& up = items[k].item;
          return k != in_run[0] && !up.text.empty() && up.y < under.y && foot_over(up, under);
        };
        // A line opening an item with its mark at `edge`.
        const auto opens_item_at = [](const TextItem& up, float edge) {
          return std::fabs(up.x - edge) <= 1.0f && item_mark_length(up.text) > 0;
        };
        const auto item_above = [&](float edge) {
          return std::any_of(indices.begin(), indices.end(),
                             [&](size_t k) { return over(k, line) && opens_item_at(items[k].item, edge); });
        };
        // A Latin item's whole hang over the line: its lines at the line's
        // edge one over the other up to the item's first, opening with its
        // mark at `edge`; and the next item, `below`, set at the hang's own
        // leading. A paragraph's light last line under a paragraph, a hang
        // that opens with no mark, or items parted by white of their own
        // (there the cut under the line is the list's) have none.
        const auto item_hung_above = [&](float edge, const TextItem& below) {
          const TextItem* cur = &line;
          // Each step climbs a line, so the item's lines bound the climb.
          for (size_t step = 0; step <= indices.size(); ++step) {
            const TextItem* next = nullptr;
            for (size_t k : indices) {
              if (!over(k, *cur)) continue;
              const auto& up = items[k].item;
              const bool opens_item = opens_item_at(up, edge);
              if (opens_item || std::fabs(up.x - line.x) <= 1.0f) {
                next = &up;
                if (opens_item) break;
              }
            }
            if (!next) return false;
            if (step == 0 && below.y - (line.y + line.height) > line.y - (next->y + next->height) + 0.25f * median_height)
              return false;
            if (std::fabs(next->x - edge) <= 1.0f) return true;
            cur = next;
          }
          return false;
        };
        const bool cjk = is_cjk_letter(first_char(trim(line.text)));
        // The Latin line ends its item's sentence or clause ("files.",
        // "tion.", "paper,"), or is a lone short word in small letters, the
        // conjunction that joins the item to the next ("…hebben;" / "en",
        // "…of the paper" / "or"). A longer line broken off mid-clause is
        // not read as the item's last here.
        const auto ends_sentence_or_clause = [](std::string_view t) {
          return ends_sentence(t) || (!t.empty() && (t.back() == ',' || t.back() == ';'));
        };
        const auto joining_word = [](std::string_view t) {
          // The short conjunctions of the languages lists are written in.
          static constexpr std::string_view kJoining[] = {
              "and",  "or",  "nor", "but", "en",   "of",  "et",  "ou",  "und", "oder", "y",   "o",
              "u",    "e",   "ed",  "od",  "i",    "a",   "og",  "och", "ja",  "tai",  "või", "és",
              "vagy", "lub", "albo", "oraz", "czy", "nebo", "ani", "ve",  "veya", "sau", "și",  "aut",
              "vel",  "ili", "и",   "или", "а",    "і",   "й",   "та",  "або", "και", "ή",   "và"};
          return std::find(std::begin(kJoining), std::end(kJoining), t) != std::end(kJoining);
        };
        const auto last = trim(line.text);
        const bool latin_end = !cjk && (ends_sentence_or_clause(last) || joining_word(last));
        bool bullet = false, words = false;
        for (size_t k : indices) {
          const auto& it = items[k].item;
          if (it.text.empty() || !opens_under(it)) continue;
          const size_t mark = cjk || latin_end ? item_mark_length(it.text) : 0;
          const bool alone = mark > 0 && mark == char_count(trim(it.text));
          const auto above = [&](float edge) { return cjk ? item_above(edge) : item_hung_above(edge, it); };
          if (it.x + it.width < line.x - 1.0f && (is_bullet_mark(it.text) || (alone && above(it.x))))
            bullet = true;
          if (letter_count(it.text) > 0 && std::fabs(it.x - line.x) <= 1.0f) words = true;
          if (mark > 0 && !alone && it.x < line.x - 1.0f && line.x - it.x <= 3 * median_height && above(it.x))
            bullet = words = true;
        }
        return bullet && words;
      };
      // A table's cell wrapped onto a line of a few letters ("lope" under
      // "... edge of the enve-"), where the row's other cells set the typical
      // weight: the line ends a row that has a cell left of it and one right
      // of it, and the row under the run starts its first two cells where
      // that row does. The white around it is the leading inside the row,
      // no gap between rows: the line holds its place, and cut through it,
      // the row would read apart from the rest of its table.
      const auto wrapped_cell = [&]() {
        if (in_run.size() != 1) return false;
        const auto& line = items[in_run[0]].item;
        if (char_count(trim(line.text)) > 8) return false;
        // The top of the first piece starting at `x` within the band.
        const auto starts_at = [&](float x, float top, float bottom) {
          std::optional<float> at;
          for (size_t k : indices) {
            const auto& it = items[k].item;
            if (!it.text.empty() && std::fabs(it.x - x) <= 1.0f && it.y >= top && it.y <= bottom)
              at = at ? std::min(*at, it.y) : it.y;
          }
          return at;
        };
        for (size_t k : indices) {
          const auto& up = items[k].item;
          if (k == in_run[0] || up.text.empty() || !(up.y < line.y) || std::fabs(up.x - line.x) > 1.0f ||
              !(up.x + up.width > line.x + line.width))
            continue;
          if (!foot_over(up, line)) continue;
          const float foot = up.y + std::max(up.height, 0.0f);
          // The row's cells beside it, their tops within half a line of its:
          // a name left of it, and right of it a value far narrower than the
          // description (a default, a short code). Three columns of prose
          // side by side are read as such, their lines' white left as the
          // profile finds it.
          std::optional<float> left;
          float right = 0;
          for (size_t j : indices) {
            const auto& it = items[j].item;
            if (j == k || it.text.empty() || !(std::fabs(it.y - up.y) <= 0.5f * median_height)) continue;
            if (it.x + it.width < up.x - 1.0f) left = left ? std::min(*left, it.x) : it.x;
            if (it.x > up.x + up.width + 1.0f) right = std::max(right, std::max(it.width, 0.1f));
          }
          if (!left || !(right > 0) || right > 0.3f * up.width) continue;
          // The next row opens its first two cells at the leading of the
          // row's own lines: a row set further apart (a row left empty, a
          // group's white) is parted by a gap of its own.
          const float below = o + 2.0f * static_cast<float>(r1) - 1.0f;
          const auto first = starts_at(*left, below, below + median_height);
          const auto second = starts_at(up.x, below, below + median_height);
          if (first && second &&
              std::min(*first, *second) - (line.y + line.height) <= line.y - foot + 0.25f * median_height)
            return true;
        }
        return false;
      };
      if (lone_line && !foot_at_end && wrapped_cell()) {
        const auto& line = items[in_run[0]].item;
        const size_t a = sat_index(std::floor((line.y - o) * 0.5)),
                     b = sat_index(std::ceil((line.y + line.height - o) * 0.5));
        for (size_t k = a; k < std::min(b, n); ++k) held[k] = 1;
        i = r0;
        continue;
      }
      if (lone_line && !in_run.empty()) {
        if (mark_below())
          item_ends_in_run = true;
        else if (!foot_at_end && std::any_of(in_run.begin(), in_run.end(), ends_line_above) && !outdented_below())
          for (size_t j : in_run)
            closing_end = std::max(closing_end,
                                   sat_index(std::ceil((items[j].item.y + items[j].item.height - o) * 0.5)));
      }
    }
    const bool narrow = vert && r1 - r0 + 2 >= min_run && r1 - r0 < min_run &&
                        parts_narrow_columns(
                            items, indices, o + static_cast<float>(r0 + r1), median_height,
                            white_wide_enough(items, indices, o, r0, r1, 2.0f * static_cast<float>(min_run)));
    if (r1 - r0 >= min_run || narrow) {
      double sum = 0;
      for (size_t k = r0; k < r1; ++k) sum += P[k];
      double len = static_cast<double>(r1 - r0);
      float score = static_cast<float>(std::max(1.0 - (sum / len) / E, 0.0) * len);
      float pos = o + static_cast<float>((closing_end > 0 ? closing_end : r0) + r1);
      bool veto = item_ends_in_run;
      for (auto& c : clips) {
        if (vert ? (pos > c.x0 + 1 && c.x1 - 1 > pos) : (pos > c.y0 + 1 && c.y1 - 1 > pos)) veto = true;
      }
      // A cut between two pieces of one line (the parts of a formula, a
      // table row) is no gap: short lines weigh under the threshold where a
      // picture's extent raises the typical occupancy. The cut moves, within
      // its run, to where it passes between lines, or is dropped.
      if (!vert && !clips.empty() && !veto && splits_a_line(items, indices, pos, median_height)) {
        veto = true;
        float lo = o + 2.0f * static_cast<float>(r0), hi = o + 2.0f * static_cast<float>(r1);
        for (float d = 0.5f; veto && (pos - d >= lo || pos + d <= hi); d += 0.5f)
          for (float q : {pos - d, pos + d})
            if (veto && q >= lo && q <= hi && !splits_a_line(items, indices, q, median_height)) {
              pos = q;
              veto = false;
            }
      }
      if (!veto && (!best || score > best->score)) best = CutCandidate{pos, score, axis};
    }
    i = r1;
  }
  if (!best && vert) best = light_column_beside(items, indices, o, P, *last, min_run, median_height);
  return best;
}

}  // namespace strata
