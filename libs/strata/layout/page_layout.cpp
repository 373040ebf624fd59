#include "libs/strata/layout/page_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

#include "libs/strata/diagnostics.h"
#include "libs/strata/layout/classify.h"
#include "libs/strata/layout/headings.h"
#include "libs/strata/layout/inline_runs.h"
#include "libs/strata/layout/lists.h"
#include "libs/strata/layout/paragraphs.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/layout/ruled_tables.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"
#include "libs/strata/order/xy_cut.h"

namespace strata {
namespace {

bool debug_md() {
  static std::once_flag once;
  static bool on = false;
  std::call_once(once, [] { on = env_switch("STRATA_DEBUG_MD"); });
  return on;
}
bool debug_cross() {
  static std::once_flag once;
  static bool on = false;
  std::call_once(once, [] { on = env_switch("STRATA_DEBUG_CROSS_REGION"); });
  return on;
}

struct Leaf {
  size_t start, end;
  float x0, x1, y0, y1;
};

std::vector<Leaf> leaves_of(const std::vector<ProjectedLine>& lines) {
  std::vector<Leaf> out;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    float inf = std::numeric_limits<float>::infinity();
    Leaf l{i, i, inf, -inf, inf, -inf};
    while (j < lines.size() && lines[j].region_path == lines[i].region_path) {
      l.x0 = std::min(l.x0, lines[j].x);
      l.x1 = std::max(l.x1, lines[j].x + lines[j].width);
      l.y0 = std::min(l.y0, lines[j].y);
      l.y1 = std::max(l.y1, lines[j].y + lines[j].height);
      ++j;
    }
    l.end = j;
    out.push_back(l);
    i = j;
  }
  return out;
}

// Two regions cut from one: paths as long, alike but for their last step.
bool siblings(const std::vector<uint16_t>& pa, const std::vector<uint16_t>& pb) {
  return pa.size() == pb.size() && !pa.empty() && std::equal(pa.begin(), pa.end() - 1, pb.begin());
}

// A region whose first lines stand over its sibling beside it and reach
// across its width (a table's caption over its columns, "Period from 12
// october 2008 to 18 october 2008" over the descriptions and the sums),
// its other lines all clear of the sibling: those lines read beside the
// sibling, the lines over it apart.
std::vector<Leaf> split_lines_over_sibling(const std::vector<ProjectedLine>& lines, std::vector<Leaf> leaves) {
  for (size_t i = 0; i < leaves.size(); ++i)
    for (size_t j = 0; j < leaves.size(); ++j) {
      const Leaf &A = leaves[i], &B = leaves[j];
      if (i == j || !(A.x0 < B.x0 - 8) || !(A.x1 > B.x0 - 8) ||
          !siblings(lines[A.start].region_path, lines[B.start].region_path))
        continue;
      size_t k = A.end;
      while (k > A.start && lines[k - 1].x + lines[k - 1].width <= B.x0 - 8) --k;
      // Lines wholly over the sibling's top stay with the lines over it.
      while (k > A.start && k < A.end && lines[k].y + lines[k].height <= B.y0 + 1) ++k;
      if (k == A.start || A.end - k < 2) continue;
      const auto first = lines.begin() + static_cast<std::ptrdiff_t>(A.start);
      const auto cut = lines.begin() + static_cast<std::ptrdiff_t>(k);
      // The lines over stand right over the sibling, one of them across its
      // whole width, each a run of words of one piece (a caption's, no head
      // row's cells); no line is a listing's (listings side by side are
      // read as such elsewhere).
      const auto listing = [](const ProjectedLine& l) {
        return l.monospace || std::any_of(l.items.begin(), l.items.end(), [](const TextItem& it) {
                 return !is_blank(it.text) && item_style(it).code;
               });
      };
      const float foot = std::prev(cut)->y + std::prev(cut)->height, h = std::max(std::prev(cut)->height, 1.0f);
      if (!std::all_of(first, cut,
                       [&](const ProjectedLine& l) {
                         return l.y + l.height <= B.y0 + 1 && split_cells(l).size() == 1 &&
                                whitespace_words(l.text) >= 2;
                       }) ||
          !std::any_of(first, cut, [&](const ProjectedLine& l) { return l.x + l.width >= B.x1 - 1; }) ||
          B.y0 - foot > 2.5f * h ||
          std::any_of(first, lines.begin() + static_cast<std::ptrdiff_t>(A.end), listing) ||
          std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(B.start),
                      lines.begin() + static_cast<std::ptrdiff_t>(B.end), listing))
        continue;
      const float inf = std::numeric_limits<float>::infinity();
      Leaf over{A.start, k, inf, -inf, inf, -inf}, beside{k, A.end, inf, -inf, inf, -inf};
      for (Leaf* L : {&over, &beside})
        for (size_t q = L->start; q < L->end; ++q) {
          L->x0 = std::min(L->x0, lines[q].x);
          L->x1 = std::max(L->x1, lines[q].x + lines[q].width);
          L->y0 = std::min(L->y0, lines[q].y);
          L->y1 = std::max(L->y1, lines[q].y + lines[q].height);
        }
      leaves[i] = beside;
      leaves.insert(leaves.begin() + static_cast<std::ptrdiff_t>(i), over);
      return leaves;
    }
  return leaves;
}

std::string path_text(const std::vector<uint16_t>& p) {
  std::string s = "[";
  for (size_t i = 0; i < p.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(p[i]);
  }
  return s + "]";
}

}  // namespace

float median_value(std::vector<float> values) { return median_upper(std::move(values), 0); }

std::pair<float, float> fill_ratios(const std::vector<const ProjectedLine*>& lines, float left_x,
                                    float right_x) {
  std::vector<float> widths;
  float sum_h = 0, top = std::numeric_limits<float>::infinity(), bottom = -top;
  for (auto* l : lines) {
    widths.push_back(l->width);
    sum_h += l->height;
    top = std::min(top, l->y);
    bottom = std::max(bottom, l->y + l->height);
  }
  float wfill = median_value(widths) / std::max(right_x - left_x, 1.0f);
  float vfill = sum_h / std::max(bottom - top, 1.0f);
  return {wfill, vfill};
}

// A fifth of the lines or more end flush with both edges in a word broken
// at a hyphen, and the line under each goes on in lower case at the left
// edge: a paragraph's lines, however few words each holds.
static bool narrow_justified(std::vector<const ProjectedLine*> lines, float left_x, float right_x) {
  std::stable_sort(lines.begin(), lines.end(), [](auto* a, auto* b) { return total_less(a->y, b->y); });
  size_t broken = 0;
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    const ProjectedLine &l = *lines[k], &next = *lines[k + 1];
    if (std::fabs(l.x - left_x) <= 1.0f && std::fabs(l.x + l.width - right_x) <= 1.0f &&
        ends_in_broken_word(l.text) && std::fabs(next.x - left_x) <= 1.0f &&
        is_lower(first_char(trim_start(next.text))))
      ++broken;
  }
  return broken >= 3 && 5 * broken >= lines.size();
}

bool is_prose_side(const std::vector<const ProjectedLine*>& lines, float left_x, float right_x) {
  if (lines.size() < 3) return false;
  auto [w, v] = fill_ratios(lines, left_x, right_x);
  if (w < 0.7f || v < 0.55f) return false;
  // Justified on a narrow measure, a column sets few words a line and
  // stretches its spaces wider than a cell's gap; its words broken at the
  // right edge and going on at the left tell it from a table's column.
  if (narrow_justified(lines, left_x, right_x)) return true;
  size_t split = 0;
  std::vector<float> words;
  for (auto* l : lines) {
    if (split_cells(*l).size() >= 2) ++split;
    words.push_back(float(whitespace_words(l->text)));
  }
  // Lines of a few words each (a table's code and description column, set
  // flush and dense) are no running text.
  if (median_value(words) < 5) return false;
  return 0.3 * lines.size() > split;
}

// A glyph table's row opening on its code ("u+1d727", its math letters,
// its command) starts a row of its own, not more of the text before it;
// its glyphs alone may be the rest of a row cut in two.
static bool opens_glyph_row(std::string_view text) {
  auto t = trim_start(text);
  char32_t c = first_char(t);
  return is_glyph_row_text(t) && !is_math_letter(c);
}

// Regions side by side, left to right: those whose spans across overlap
// stand in one group.
static std::vector<std::vector<const Leaf*>> side_by_side(std::vector<const Leaf*> zone) {
  std::sort(zone.begin(), zone.end(), [](const Leaf* p, const Leaf* q) { return p->x0 < q->x0; });
  std::vector<std::vector<const Leaf*>> spans;
  float reach = -std::numeric_limits<float>::infinity();
  for (const Leaf* L : zone) {
    if (spans.empty() || L->x0 > reach) spans.emplace_back();
    spans.back().push_back(L);
    reach = std::max(reach, L->x1);
  }
  return spans;
}

std::vector<CrossRegionMerge> cross_region_merge(std::vector<ProjectedLine>& lines,
                                                 const std::vector<Rect>& figures,
                                                 const std::vector<Rect>& column_rules,
                                                 const std::vector<Rect>& frames,
                                                 const std::vector<ThinRule>& rules) {
  std::vector<CrossRegionMerge> merges;
  bool dbg = debug_cross();
  // A region wholly in a framed box that the other does not reach into: a
  // drawing's box of its own (a family tree's person), no table's column.
  auto framed_apart = [&](const Leaf& P, const Leaf& Q) {
    auto holds = [](const Rect& f, const Leaf& L) {
      return L.x0 >= f.x - 1 && L.x1 <= f.x + f.width + 1 && L.y0 >= f.y - 1 && L.y1 <= f.y + f.height + 1;
    };
    auto reaches = [](const Rect& f, const Leaf& L) {
      return L.x0 < f.x + f.width && f.x < L.x1 && L.y0 < f.y + f.height && f.y < L.y1;
    };
    return std::any_of(frames.begin(), frames.end(), [&](const Rect& f) {
      return (holds(f, P) && !reaches(f, Q)) || (holds(f, Q) && !reaches(f, P));
    });
  };
  // Two regions each in a box of its own, drawn or ruled round it, that
  // reaches into the other not at all (samples framed side by side, each
  // captioned under its box; a listing's frame beside its drawing's): each
  // box reads whole, though their lines share rows. A side's lines stand in
  // its box or under it within its width; three of them or more in it, of
  // a dozen characters as a rule, most with a word in lower case. A
  // board's or a calendar's cells, each boxed or the board boxed whole,
  // hold a figure or a label in capitals: the grid's rows read across. One
  // side boxed alone may be a table's shaded column, so both must be.
  auto boxed_apart = [&](const Leaf& P, const Leaf& Q) {
    auto reaches = [](const Rect& f, const Leaf& L) {
      return L.x0 < f.x + f.width && f.x < L.x1 && L.y0 < f.y + f.height && f.y < L.y1;
    };
    auto boxed_alone = [&](const Leaf& in, const Leaf& out) {
      return std::any_of(figures.begin(), figures.end(), [&](const Rect& f) {
        if (reaches(f, out)) return false;
        std::vector<float> held;
        size_t worded = 0;
        for (size_t k = in.start; k < in.end; ++k) {
          const auto& l = lines[k];
          if (!(l.x >= f.x - 1 && l.x + l.width <= f.x + f.width + 1)) return false;
          // A line drawn across the box's top edge (a title bar's marks set
          // on the frame) stands in it by its middle.
          const float middle = l.y + std::max(l.height, 0.0f) / 2;
          if ((l.y >= f.y - 1 || middle >= f.y) && l.y + l.height <= f.y + f.height + 1) {
            held.push_back(float(char_count(l.text) - size_t(std::count(l.text.begin(), l.text.end(), ' '))));
            size_t run = 0, longest = 0;
            for (char32_t c : utf8_decode(l.text))
              longest = std::max(longest, run = is_lower(c) ? run + 1 : 0);
            worded += longest >= 3;
          } else if (l.y < f.y + f.height) {
            return false;
          }
        }
        return held.size() >= 3 && median_value(held) >= 12 && 3 * worded >= 2 * held.size();
      });
    };
    return boxed_alone(P, Q) && boxed_alone(Q, P);
  };
  // Running text beside a table (a float at the top of the next column) is
  // no column of the table, though the two share rows: a region of four
  // lines or more, of eight words and more, that fill its width.
  auto prose_leaf = [&](const Leaf& L) {
    if (L.end - L.start < 4) return false;
    std::vector<const ProjectedLine*> own;
    std::vector<float> words;
    for (size_t k = L.start; k < L.end; ++k) {
      own.push_back(&lines[k]);
      words.push_back(float(whitespace_words(lines[k].text)));
    }
    auto [w, v] = fill_ratios(own, L.x0, L.x1);
    return w >= 0.9f && median_value(words) >= 8 && is_prose_side(own, L.x0, L.x1);
  };
  // A manual's page of examples sets four tables or more beside their
  // sources, each table's columns fused once; a bound only.
  for (int iter = 0; iter < 12; ++iter) {
    auto leaves = split_lines_over_sibling(lines, leaves_of(lines));
    if (dbg)
      for (size_t i = 0; i < leaves.size(); ++i)
        diagnostic_printf("[cross-region] leaf %zu: lines [%zu,%zu) x=[%.1f,%.1f] y=[%.1f,%.1f] path=%s\n", i,
                          leaves[i].start, leaves[i].end, leaves[i].x0, leaves[i].x1, leaves[i].y0,
                          leaves[i].y1, path_text(lines[leaves[i].start].region_path).c_str());
    bool merged = false;
    for (size_t i = 0; i < leaves.size() && !merged; ++i)
      for (size_t j = i + 1; j < leaves.size() && !merged; ++j) {
        const Leaf *A = &leaves[i], *B = &leaves[j];
        if (A->x1 <= B->x0 - 8) {
        } else if (B->x1 <= A->x0 - 8) {
          std::swap(A, B);
        } else {
          float narrower = std::min(A->x1 - A->x0, B->x1 - B->x0);
          float ov = std::min(A->x1, B->x1) - std::max(A->x0, B->x0);
          if (!siblings(lines[A->start].region_path, lines[B->start].region_path) ||
              !(ov < 0.4f * std::max(narrower, 1.0f)))
            continue;
          if (B->x0 < A->x0) std::swap(A, B);
        }
        float shorter = std::min(A->y1 - A->y0, B->y1 - B->y0);
        if (std::min(A->y1, B->y1) - std::max(A->y0, B->y0) < 0.5f * std::max(shorter, 1.0f)) continue;
        if (framed_apart(*A, *B)) continue;
        if (boxed_apart(*A, *B)) {
          if (dbg)
            diagnostic_printf(
                "[cross-region] reject x=[%.1f,%.1f]|[%.1f,%.1f]: each side in a box of its own\n", A->x0,
                A->x1, B->x0, B->x1);
          continue;
        }
        float cut_x = (std::max(A->x0, B->x0) + std::min(A->x1, B->x1)) / 2;
        float band0 = std::min(A->y0, B->y0) - 2, band1 = std::max(A->y1, B->y1) + 2;
        std::vector<const Leaf*> zone;
        for (auto& L : leaves) {
          float vo = std::min(L.y1, band1) - std::max(L.y0, band0);
          if (vo < 0.5f * std::max(L.y1 - L.y0, 1.0f)) continue;
          float centre = (L.x0 + L.x1) / 2;
          float crossing = std::max(centre < cut_x ? L.x1 - cut_x : cut_x - L.x0, 0.0f);
          if (crossing > 0.4f * std::max(L.x1 - L.x0, 1.0f) || prose_leaf(L)) continue;
          if (framed_apart(L, *A) || framed_apart(L, *B)) continue;
          zone.push_back(&L);
        }
        // A block set apart from a table of its own columns by far more
        // white than parts them, across the gutter of the page's columns of
        // text (a title and its author at the top of one column, a table
        // floated to the top of the next): the block is no column of the
        // table, though the two share rows.
        if (zone.size() >= 2) {
          const auto spans = side_by_side(zone);
          auto span_x = [](const std::vector<const Leaf*>& sp) {
            float lo = std::numeric_limits<float>::infinity(), hi = -lo;
            for (auto* L : sp) lo = std::min(lo, L->x0), hi = std::max(hi, L->x1);
            return std::pair{lo, hi};
          };
          // The widest white between two pieces of a region's line, an em
          // or more (a table's rows fused already), and how many are parted.
          auto line_white = [&](const std::vector<const Leaf*>& sp, size_t& parted, size_t& count) {
            float widest = 0;
            for (auto* L : sp)
              for (size_t k = L->start; k < L->end; ++k) {
                const auto& l = lines[k];
                std::vector<std::pair<float, float>> pieces;
                for (const auto& it : l.items)
                  if (!is_blank(it.text)) pieces.emplace_back(it.x, it.x + std::max(it.width, 0.0f));
                std::sort(pieces.begin(), pieces.end());
                float w = 0;
                for (size_t q = 1; q < pieces.size(); ++q)
                  w = std::max(w, pieces[q].first - pieces[q - 1].second);
                ++count;
                if (w >= std::max(l.size, 1.0f)) widest = std::max(widest, w), ++parted;
              }
            return widest;
          };
          if (spans.size() >= 2) {
            std::vector<float> whites;
            for (size_t q = 1; q < spans.size(); ++q)
              whites.push_back(span_x(spans[q]).first - span_x(spans[q - 1]).second);
            const size_t m = size_t(std::max_element(whites.begin(), whites.end()) - whites.begin());
            const float w0 = span_x(spans[m]).second, w1 = span_x(spans[m + 1]).first;
            for (const bool drop_left : {true, false}) {
              if (drop_left ? m != 0 : m + 2 != spans.size()) continue;
              const auto& block = drop_left ? spans.front() : spans.back();
              std::vector<const Leaf*> kept;
              for (size_t q = 0; q < spans.size(); ++q)
                if (q != (drop_left ? 0 : spans.size() - 1))
                  kept.insert(kept.end(), spans[q].begin(), spans[q].end());
              size_t block_parted = 0, block_lines = 0, kept_parted = 0, kept_lines = 0;
              line_white(block, block_parted, block_lines);
              float others = line_white(kept, kept_parted, kept_lines);
              for (size_t q = 0; q < whites.size(); ++q)
                if (q != m) others = std::max(others, whites[q]);
              const bool table = spans.size() >= 3 || 2 * kept_parted >= kept_lines;
              if (block.size() != 1 || block_parted > 0 || !table || !(others > 0) || whites[m] <= 3 * others)
                continue;
              // The page's columns of running text outside the zone, one
              // ending and the next starting within the white.
              auto outside = [&](const Leaf& L) {
                return std::find(zone.begin(), zone.end(), &L) == zone.end();
              };
              auto column_edge = [&](bool end) {
                return std::any_of(leaves.begin(), leaves.end(), [&](const Leaf& L) {
                  const float x = end ? L.x1 : L.x0;
                  return outside(L) && x >= w0 && x <= w1 && prose_leaf(L);
                });
              };
              if (!column_edge(true) || !column_edge(false)) continue;
              const Leaf* apart = block.front();
              if (apart == A || apart == B) {
                if (dbg)
                  diagnostic_printf("[cross-region] reject cut@%.1f: a block apart over the gutter\n", cut_x);
                zone.clear();
              } else {
                std::erase(zone, apart);
              }
              break;
            }
          }
        }
        // A drawing's labels beside the listing that draws it: every line of
        // the zone by one figure or, three typewriter lines or more, outside
        // it and in no box of their own. The listing's comments set in a
        // column of their own make a third region of the zone.
        auto drawing_beside_listing = [&](const std::vector<std::pair<size_t, bool>>& zone_lines) {
          auto inside = [](const ProjectedLine* l, const Rect& f) {
            float cx = l->x + l->width / 2, cy = l->y + l->height / 2;
            return cx >= f.x && cx <= f.x + f.width && cy >= f.y && cy <= f.y + f.height;
          };
          // A label may stand by its drawing's box, within a line of it (a
          // map's variable names at its corner).
          auto by = [](const ProjectedLine* l, const Rect& f) {
            const float m = std::max(l->height, 0.0f);
            float cx = l->x + l->width / 2, cy = l->y + l->height / 2;
            return cx >= f.x - m && cx <= f.x + f.width + m && cy >= f.y - m && cy <= f.y + f.height + m;
          };
          return std::any_of(figures.begin(), figures.end(), [&](const Rect& f) {
            std::vector<const ProjectedLine*> drawing, listing;
            for (auto& [k, s] : zone_lines) (by(&lines[k], f) ? drawing : listing).push_back(&lines[k]);
            if (drawing.empty() || listing.empty()) return false;
            // A drawing is three lines tall and four wide at least: a glyph's
            // box in a chart of them, one cell of its rows, is none.
            std::vector<float> heights;
            for (auto* l : listing) heights.push_back(std::max(l->height, 0.0f));
            const float m = median_value(heights);
            if (!(f.width >= 4 * m && f.height >= 3 * m)) return false;
            size_t code = 0;
            for (auto* l : listing) {
              auto t = trim(l->text);
              bool number = is_line_number_text(t);
              if (!number && !l->monospace) return false;
              if (!number) ++code;
            }
            if (code < 3) return false;
            // A listing set in a box of its own is an example's source beside
            // its framed output, which may be read across as before. Where
            // the drawing's lines are all labels of a few letters (a
            // point's name, a sign by a corner), the listing one region
            // whole and its box beside the drawing's, the two are a
            // drawing's ground beside its listing's (PGF's manual macros):
            // no output of lines to read across. A listing the cuts broke
            // into pieces keeps its order only fused.
            auto one_region = [&] {
              return std::any_of(leaves.begin(), leaves.end(), [&](const Leaf& L) {
                return std::all_of(listing.begin(), listing.end(), [&](auto* l) {
                  const auto at = size_t(l - lines.data());
                  return at >= L.start && at < L.end;
                });
              });
            };
            auto label = [](const ProjectedLine* l) {
              const auto t = trim(l->text);
              return !t.empty() && char_count(t) <= 3 && t.find(' ') == std::string_view::npos;
            };
            const bool labels_only = std::all_of(drawing.begin(), drawing.end(), label) && one_region();
            float fx = f.x + f.width / 2, fy = f.y + f.height / 2;
            for (auto* l : listing)
              for (const auto& b : figures)
                if (inside(l, b) &&
                    !(fx >= b.x && fx <= b.x + b.width && fy >= b.y && fy <= b.y + b.height) &&
                    !(labels_only && (b.x >= f.x + f.width || b.x + b.width <= f.x)))
                  return false;
            return std::none_of(listing.begin(), listing.end(), [&](auto* l) { return inside(l, f); });
          });
        };
        // A listing set beside a table (its source, in a column of its
        // own): the zone's outer block, every line of it typewriter, stepping
        // down at one pitch of its own, other than the rest's, few of its
        // lines level with any of theirs. Fused, its lines ran into the
        // table's rows and cells; it reads whole, apart from the table. A
        // table's column of commands stands on its rows' lines, and a chart's
        // column set half a row lower keeps its rows' pitch. A drawing's
        // labels beside it are left to the test of them below.
        if (zone.size() >= 2) {
          const auto spans = side_by_side(zone);
          auto listing_apart = [&](const std::vector<const Leaf*>& block) {
            std::vector<const ProjectedLine*> own, rest;
            for (auto* L : zone) {
              const bool in = std::find(block.begin(), block.end(), L) != block.end();
              for (size_t k = L->start; k < L->end; ++k) (in ? own : rest).push_back(&lines[k]);
            }
            if (own.size() < 5 || rest.empty() ||
                !std::all_of(own.begin(), own.end(), [](auto* l) { return l->monospace; }))
              return false;
            // A listing's lines hold words (commands, names); a glyph chart's
            // last column of codes and glyphs ("224 xE0 à"), set a little
            // apart from the rest, holds none and stays the chart's.
            std::vector<float> words;
            for (auto* l : own) words.push_back(float(count_letter_runs(l->text, 3)));
            if (median_value(words) < 1) return false;
            // Rows: lines side by side (a listing's aligned columns, parted
            // by their white) make one.
            auto rows_of = [](std::vector<const ProjectedLine*> side) {
              std::stable_sort(side.begin(), side.end(),
                               [](auto* a, auto* b) { return total_less(a->y, b->y); });
              std::vector<const ProjectedLine*> rows;
              for (auto* l : side)
                if (rows.empty() || std::fabs(l->y - rows.back()->y) > 0.2f * std::max(l->height, 1.0f))
                  rows.push_back(l);
              return rows;
            };
            auto pitch_of = [](const std::vector<const ProjectedLine*>& rows, size_t& even) {
              std::vector<float> steps;
              for (size_t k = 1; k < rows.size(); ++k) steps.push_back(rows[k]->y - rows[k - 1]->y);
              const float pitch = median_value(steps);
              even = 0;
              for (float d : steps) even += std::fabs(d - pitch) <= 0.1f * pitch;
              return pitch;
            };
            const auto rows = rows_of(own), others = rows_of(rest);
            if (rows.size() < 5) return false;
            size_t even = 0, others_even = 0;
            const float pitch = pitch_of(rows, even), theirs = pitch_of(others, others_even);
            if (!(pitch > 0) || 3 * even < 2 * (rows.size() - 1)) return false;
            if (theirs > 0 && std::max(pitch, theirs) < 1.15f * std::min(pitch, theirs)) return false;
            std::vector<std::pair<size_t, bool>> zone_lines;
            for (auto* L : zone)
              for (size_t k = L->start; k < L->end; ++k) zone_lines.push_back({k, false});
            if (drawing_beside_listing(zone_lines)) return false;
            size_t level = 0;
            for (auto* l : rows)
              level += std::any_of(rest.begin(), rest.end(), [&](auto* o) {
                const float tol = 0.2f * std::max(l->height, o->height);
                return std::fabs(l->y - o->y) <= tol || std::fabs(l->y + l->height - o->y - o->height) <= tol;
              });
            // Lines at pitches of their own meet level by chance, as many as
            // half of them; a table's column at a pitch other than its rows'
            // steps a whole number of their lines (a row to every two lines
            // beside) and meets them all. Where the rest is a table ruled
            // down between its own cells, no rule between it and the
            // listing, a pitch no whole number of theirs is enough.
            float r0 = std::numeric_limits<float>::infinity(), r1 = -r0, o0 = r0, o1 = -r0;
            for (auto* o : rest) r0 = std::min(r0, o->x), r1 = std::max(r1, o->x + o->width);
            for (auto* l : own) o0 = std::min(o0, l->x), o1 = std::max(o1, l->x + l->width);
            const float gap0 = o0 > r1 ? r1 : o1, gap1 = o0 > r1 ? o0 : r0;
            auto beside_rows = [&](const Rect& r) {
              return std::count_if(others.begin(), others.end(), [&](auto* o) {
                       const float mid = o->y + o->height / 2;
                       return mid >= r.y && mid <= r.y + r.height;
                     }) >= 2;
            };
            const bool ruled_rest =
                gap0 < gap1 &&
                std::any_of(column_rules.begin(), column_rules.end(),
                            [&](const Rect& r) { return r.x > r0 + 2 && r.x < r1 - 2 && beside_rows(r); }) &&
                std::none_of(column_rules.begin(), column_rules.end(), [&](const Rect& r) {
                  // The table's own side, drawn close by its cells and far
                  // from the listing, parts no column of it from the listing.
                  const float to_rest = o0 > r1 ? r.x - gap0 : gap1 - r.x;
                  const float to_listing = o0 > r1 ? gap1 - r.x : r.x - gap0;
                  return r.x >= gap0 && r.x <= gap1 && beside_rows(r) && 4 * to_rest > to_listing;
                });
            const float ratio = std::max(pitch, theirs) / std::min(pitch, theirs);
            if (ruled_rest && std::fabs(ratio - std::round(ratio)) >= 0.15f) return true;
            return 3 * level <= rows.size();
          };
          if (spans.size() >= 2)
            for (const auto* block : {&spans.front(), &spans.back()}) {
              if (!listing_apart(*block)) continue;
              if (std::find(block->begin(), block->end(), A) != block->end() ||
                  std::find(block->begin(), block->end(), B) != block->end()) {
                if (dbg)
                  diagnostic_printf("[cross-region] reject cut@%.1f: a listing beside the table\n", cut_x);
                zone.clear();
              } else {
                for (auto* L : *block) std::erase(zone, L);
              }
              break;
            }
        }
        if (zone.size() < 2) continue;
        size_t zs = std::numeric_limits<size_t>::max(), ze = 0, count = 0;
        for (auto* L : zone) {
          zs = std::min(zs, L->start);
          ze = std::max(ze, L->end);
          count += L->end - L->start;
        }
        // A chart's title, one line centred over it and too few for the cuts
        // to part off alone, falls among one side's regions, between the
        // zone's lines though wholly over (or under) them all, within a line
        // or two of them: it is read before (or after) the fused rows. Any
        // other region between them keeps the zone apart.
        std::optional<size_t> title;
        bool title_over = false;
        if (count + 1 == ze - zs) {
          float top = std::numeric_limits<float>::infinity(), foot = -top, x0 = top, x1 = -top;
          for (auto* L : zone)
            top = std::min(top, L->y0), foot = std::max(foot, L->y1), x0 = std::min(x0, L->x0),
            x1 = std::max(x1, L->x1);
          for (const auto& L : leaves) {
            if (L.end != L.start + 1 || L.start < zs || L.end > ze) continue;
            if (std::find(zone.begin(), zone.end(), &L) != zone.end()) continue;
            const float h = std::max(L.y1 - L.y0, 1.0f);
            const bool over = L.y1 <= top && top - L.y1 <= 2 * h,
                       under = L.y0 >= foot && L.y0 - foot <= 2 * h;
            const bool centred = std::fabs((L.x0 + L.x1) / 2 - (x0 + x1) / 2) <= 0.05f * (x1 - x0);
            if ((over || under) && centred && L.x0 > x0 && L.x1 < x1) title = L.start, title_over = over;
          }
        }
        if (count + (title ? 1 : 0) != ze - zs) continue;
        std::vector<const ProjectedLine*> left, right;
        std::vector<std::pair<size_t, bool>> zone_lines;
        for (auto* L : zone)
          for (size_t k = L->start; k < L->end; ++k) {
            bool is_left = cut_x > (L->x0 + L->x1) / 2;
            (is_left ? left : right).push_back(&lines[k]);
            zone_lines.push_back({k, is_left});
          }
        if (left.empty() || right.empty()) continue;
        // A rule drawn down the white between the two sides, beside most of
        // their height (a solid or dotted line between columns of text set
        // narrow, their lines a few words each): the sides are columns, each
        // read down, no table's. A ruled table's upright rules meet its
        // horizontal ones and are not among these; a table ruled down its
        // columns alone holds codes and figures, no lines of words.
        auto worded = [](const std::vector<const ProjectedLine*>& side) {
          std::vector<float> counts;
          for (auto* l : side) counts.push_back(float(count_letter_runs(l->text, 2)));
          return median_value(counts) >= 3;
        };
        // Or lists of a word or two a line (word forms set in multicol), a
        // word on nearly every line, whose sides keep pitches of their own:
        // fewer than half of the shorter side's lines sit level with one of
        // the other's, as a table's cells in a row nearly all do.
        auto words = [](const std::vector<const ProjectedLine*>& side) {
          const auto n =
              std::count_if(side.begin(), side.end(), [](auto* l) { return count_letter_runs(l->text, 3) >= 1; });
          return side.size() >= 12 && 10 * static_cast<size_t>(n) >= 9 * side.size();
        };
        auto staggered = [&] {
          const auto& fewer = left.size() <= right.size() ? left : right;
          const auto& more = left.size() <= right.size() ? right : left;
          size_t level = 0;
          for (auto* l : fewer)
            level += std::any_of(more.begin(), more.end(), [&](auto* o) {
              return std::fabs(l->y - o->y) <= 0.2f * std::max(l->height, o->height);
            });
          return 2 * level < fewer.size();
        };
        if ((worded(left) && worded(right)) || (words(left) && words(right) && staggered())) {
          float white0 = -std::numeric_limits<float>::infinity(), white1 = -white0;
          float top = white1, foot = white0;
          for (auto* l : left) white0 = std::max(white0, l->x + l->width);
          for (auto* l : right) white1 = std::min(white1, l->x);
          for (auto& [k, s] : zone_lines)
            top = std::min(top, lines[k].y), foot = std::max(foot, lines[k].y + lines[k].height);
          const bool ruled =
              white0 < white1 && std::any_of(column_rules.begin(), column_rules.end(), [&](const Rect& r) {
                const float down = std::min(r.y + r.height, foot) - std::max(r.y, top);
                return r.x > white0 && r.x < white1 && down >= 0.6f * (foot - top);
              });
          if (ruled) {
            if (dbg)
              diagnostic_printf("[cross-region] reject cut@%.1f: a rule drawn between the sides\n", cut_x);
            continue;
          }
        }
        // An index's two columns share their rows as well, but each reads
        // down: most lines on either side end in their page references
        // (after a comma, or after a leader), or in a woven program's
        // section numbers closed by a stop ("buf size: 14, 17*, 42.").
        // An entry wrapped over two lines or three counts whole: its
        // references end its last line, the lines over it are its name
        // ("natoapp6c/s/enhanced location" over "reporting system (sym-"
        // over "bol) . . . 16415"), each continued by the line under it in
        // its column, set in under the first.
        auto index_column = [](std::vector<const ProjectedLine*> side) {
          if (side.size() < 8) return false;
          std::stable_sort(side.begin(), side.end(), [](auto* a, auto* b) { return total_less(a->y, b->y); });
          const size_t n = side.size();
          // The nearest line under line k in its column, close under it.
          auto under = [&](size_t k) -> std::optional<size_t> {
            const auto* l = side[k];
            for (size_t j = k + 1; j < n; ++j) {
              const auto* m = side[j];
              if (m->y - (l->y + l->height) > l->height) break;
              if (m->y > l->y + 0.5f * l->height && m->x < l->x + l->width && m->x + m->width > l->x) return j;
            }
            return std::nullopt;
          };
          std::vector<char> set_in(n, 0), counted(n, 0);
          for (size_t k = 0; k < n; ++k)
            if (auto j = under(k); j && side[*j]->x > side[k]->x + 2.0f) set_in[*j] = 1;
          size_t referenced = 0;
          for (size_t k = n; k-- > 0;) {
            const auto* l = side[k];
            // Its leader's dots may run together, set close as one piece
            // ("center ....... 46").
            const auto t = trim(l->text);
            counted[k] = is_index_entry_line(t) || woven_index_entry(t) ||
                         (index_leader_start(t) != std::string_view::npos && ends_in_whole_references(t));
            if (!counted[k])
              if (auto j = under(k); j && counted[*j]) {
                const float step = side[*j]->x - l->x;
                counted[k] = step > 2.0f || (set_in[k] && std::fabs(step) <= 1.0f);
              }
            referenced += counted[k] ? 1 : 0;
          }
          return 2 * referenced >= n;
        };
        // Or its pages stand a space after the term ("aardvark 5", "bog 7"),
        // no comma to tell them: on each side most lines end in their
        // references, or are a term whose indented line under it gives
        // them, and the terms at the side's edge run in alphabetical order.
        // Fused, the rows ran an entry of one column into the other's
        // ("Compact Oxford English Dictio", "makeglossaries-lite 4",
        // "nary 8").
        auto index_side = [](std::vector<const ProjectedLine*> side) {
          if (side.size() < 8) return false;
          std::stable_sort(side.begin(), side.end(), [](auto* a, auto* b) { return total_less(a->y, b->y); });
          float edge = std::numeric_limits<float>::infinity();
          for (auto* l : side) edge = std::min(edge, l->x);
          size_t referenced = 0, pairs = 0, ordered = 0;
          char last = 0;
          for (size_t k = 0; k < side.size(); ++k) {
            const auto t = trim(side[k]->text);
            if (entry_with_references(t) ||
                (k + 1 < side.size() && entry_with_references(trim(side[k + 1]->text)) &&
                 side[k + 1]->x > side[k]->x + 5.0f))
              ++referenced;
            if (std::fabs(side[k]->x - edge) > 1.5f || t.empty()) continue;
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
            if (c < 'a' || c > 'z') continue;
            if (last) ++pairs, ordered += c >= last;
            last = c;
          }
          return 10 * referenced >= 6 * side.size() && pairs >= 6 && 5 * ordered >= 4 * pairs;
        };
        // Or an index's last page, its columns balanced a few rows deep:
        // too short to count so, but every line on both sides an entry led
        // to its references.
        auto led_side = [](const std::vector<const ProjectedLine*>& side) {
          return side.size() >= 2 &&
                 std::all_of(side.begin(), side.end(), [](auto* l) { return led_to_references(l->text); });
        };
        if ((index_column(left) && index_column(right)) || (index_side(left) && index_side(right)) ||
            (led_side(left) && led_side(right))) {
          if (dbg) diagnostic_printf("[cross-region] reject cut@%.1f: index columns\n", cut_x);
          continue;
        }
        // A list set in two columns: every line either side opens with its
        // bullet. Each column reads down; the two step at pitches of their
        // own, so fused, the rows where they drift apart would read one item
        // from each side in turn.
        auto opens_on_bullet = [](const ProjectedLine* l) {
          const auto t = trim(l->text);
          return is_bullet_mark(t.substr(0, t.find(' ')));
        };
        auto bulleted = [&](const std::vector<const ProjectedLine*>& side) {
          return side.size() >= 4 && std::all_of(side.begin(), side.end(), opens_on_bullet);
        };
        if (bulleted(left) && bulleted(right)) {
          if (dbg) diagnostic_printf("[cross-region] reject cut@%.1f: a list in two columns\n", cut_x);
          continue;
        }
        // So is one whose items run over two lines or three (a name over the
        // command it stands for): the bullets down one edge, every other
        // line hung after them, under its item. Its rows do not pair up
        // across the gap: more of the lines that meet across it sit at other
        // heights than level, as a table's cells in a row never do.
        // The edge is the first bullet's: measured from the last one, it
        // could creep a point a bullet down a long column.
        auto hung_items = [&](const std::vector<const ProjectedLine*>& side) {
          std::optional<float> edge;
          size_t bullets = 0;
          for (auto* l : side)
            if (opens_on_bullet(l)) {
              if (edge && std::fabs(*edge - l->x) > 1.0f) return false;
              if (!edge) edge = l->x;
              ++bullets;
            }
          if (bullets < 4) return false;
          return std::all_of(side.begin(), side.end(), [&](const ProjectedLine* l) {
            const float em = std::max(l->size, 1.0f);
            return opens_on_bullet(l) || (l->x > *edge + 0.5f * em && l->x <= *edge + 3.0f * em);
          });
        };
        auto rows_drift = [&] {
          size_t level = 0, apart = 0;
          for (auto* a : left)
            for (auto* b : right) {
              const float ha = std::max(a->height, 0.0f), hb = std::max(b->height, 0.0f);
              const float overlap = std::min(a->y + ha, b->y + hb) - std::max(a->y, b->y);
              if (!(overlap > 0.25f * std::min(ha, hb))) continue;
              const float tol = 0.2f * std::max(std::min(a->size, b->size), 1.0f);
              const bool same = std::fabs(a->y - b->y) <= tol || std::fabs(a->y + ha - b->y - hb) <= tol;
              ++(same ? level : apart);
            }
          return apart > level;
        };
        if (hung_items(left) && hung_items(right) && rows_drift()) {
          if (dbg)
            diagnostic_printf("[cross-region] reject cut@%.1f: a list of hung items in two columns\n", cut_x);
          continue;
        }
        // Marks in the margin beside the text (the version that brought an
        // option, boxed small): each a word of a few letters set smaller than
        // the lines beside it, a few of them down many lines. They share the
        // text's rows but are no column of a table: fused, each row ran from
        // one mark to the next, the entries between them in one cell.
        auto margin_marks = [&] {
          if (3 * left.size() > right.size()) return false;
          std::vector<float> sizes;
          for (auto* l : right) sizes.push_back(l->size);
          const float body = median_value(sizes);
          return body > 0 && std::all_of(left.begin(), left.end(), [&](const ProjectedLine* l) {
                   const auto t = trim(l->text);
                   return !t.empty() && char_count(t) <= 8 && t.find(' ') == std::string_view::npos &&
                          l->size <= 0.8f * body;
                 });
        };
        if (margin_marks()) {
          if (dbg) diagnostic_printf("[cross-region] reject cut@%.1f: marks in the margin\n", cut_x);
          continue;
        }
        // A numbered section's head on the right, nothing beside it, set
        // larger than the text or bold ("2.3 General Mathematics Macros"):
        // the left side is the names a list of commands sets in the margin
        // beside the document's own sections, no column of a table. Fused as
        // a table, the heads and a list above them ran into its cells; read
        // apart, the names lost their text. Each name joins the line it
        // stands on, as where a line of text runs across the margin.
        auto section_head_beside = [&] {
          std::vector<float> sizes;
          for (auto* l : right) sizes.push_back(l->size);
          const float body = median_value(sizes);
          return body > 0 && std::any_of(right.begin(), right.end(), [&](const ProjectedLine* l) {
                   const auto t = trim(l->text);
                   const std::string bare = strip_section_number(t);
                   if (lettered_words(bare) == 0) return false;
                   // A head with no number stands out by its size alone, a
                   // few words far larger than the values ("Personal
                   // Information", "Education" over a CV's fields).
                   if (bare.size() == t.size()) {
                     if (!(l->size >= 1.25f * body) || whitespace_words(t) > 4) return false;
                   } else if (!(l->size >= 1.15f * body || (l->bold && l->size >= body - 0.1f))) {
                     return false;
                   }
                   return std::none_of(left.begin(), left.end(), [&](const ProjectedLine* m) {
                     return m->y < l->y + l->height && l->y < m->y + m->height;
                   });
                 });
        };
        const bool names_beside_sections = section_head_beside();
        // Narrow columns of justified text side by side, a few words a line
        // and wide white between them: every region of the zone sets its
        // lines flush with one right edge, one under another at the text's
        // pitch with no white between, most of them going on in lower case
        // on the next. Each reads down; a table's cells, however wrapped,
        // leave white under the shorter ones, or one of its columns is no
        // running text. A column of short cells as wide as one another
        // ("body 1.1", "body 2.1") is flush too, but sets two words a line
        // where running text sets three or more, or two on a measure so
        // narrow (four columns to the page) that it breaks words at its
        // edge, going on in lower case, which no such cell does.
        auto justified_column = [&](const Leaf* L) {
          const size_t n = L->end - L->start;
          if (n < 6) return false;
          float right_edge = -std::numeric_limits<float>::infinity();
          std::vector<float> steps, words;
          for (size_t k = L->start; k < L->end; ++k) {
            right_edge = std::max(right_edge, lines[k].x + lines[k].width);
            if (k > L->start) steps.push_back(lines[k].y - lines[k - 1].y);
            words.push_back(float(whitespace_words(lines[k].text)));
          }
          const float pitch = median_value(steps), per_line = median_value(words);
          if (!(pitch > 0) || per_line < 2) return false;
          size_t flush = 0, even = 0, going_on = 0, broken = 0;
          for (size_t k = L->start; k < L->end; ++k) {
            const bool at_edge = std::fabs(lines[k].x + lines[k].width - right_edge) <= 1.0f;
            if (at_edge) ++flush;
            if (k > L->start && std::fabs(lines[k].y - lines[k - 1].y - pitch) <= 0.15f * pitch) ++even;
            if (k > L->start && is_lower(first_char(trim_start(lines[k].text)))) {
              ++going_on;
              if (std::fabs(lines[k - 1].x + lines[k - 1].width - right_edge) <= 1.0f &&
                  ends_in_broken_word(lines[k - 1].text))
                ++broken;
            }
          }
          return (per_line >= 3 || broken >= 2) && 10 * flush >= 7 * n && 10 * even >= 9 * (n - 1) &&
                 2 * going_on >= n - 1;
        };
        if (std::all_of(zone.begin(), zone.end(), justified_column)) {
          if (dbg) diagnostic_printf("[cross-region] reject cut@%.1f: columns of justified text\n", cut_x);
          continue;
        }
        // Two listings side by side, each going on from a listing right
        // over it on its own side of the cut (the white of a blank line in
        // each parted them there): each reads down, not across.
        auto listing_goes_on = [&](const std::vector<const ProjectedLine*>& side, bool is_left) {
          if (side.size() < 3 || !std::all_of(side.begin(), side.end(), [](auto* l) { return l->monospace; }))
            return false;
          float top = std::numeric_limits<float>::infinity(), lo = top, h = 0;
          for (auto* l : side) {
            top = std::min(top, l->y);
            lo = std::min(lo, l->x);
            h = std::max(h, l->height);
          }
          return std::any_of(leaves.begin(), leaves.end(), [&](const Leaf& L) {
            if (std::find(zone.begin(), zone.end(), &L) != zone.end()) return false;
            if (is_left ? !(L.x1 <= cut_x) : !(L.x0 >= cut_x)) return false;
            if (!(L.y1 <= top + 0.5f * h && L.y1 >= top - 3 * h) || L.end - L.start < 3) return false;
            if (!(std::fabs(L.x0 - lo) <= 1.5f * h)) return false;
            for (size_t k = L.start; k < L.end; ++k)
              if (!lines[k].monospace) return false;
            return true;
          });
        };
        if (listing_goes_on(left, true) && listing_goes_on(right, false)) {
          if (dbg) diagnostic_printf("[cross-region] reject cut@%.1f: two listings going on\n", cut_x);
          continue;
        }
        // A block framed or shaded beside another set outside any box (a
        // source and the output it makes, either in the box), the two
        // stepping down at spacings of their own or half a line apart:
        // each reads whole. A table's columns, one of them shaded, step
        // down together, row by row.
        auto boxed_beside_block = [&] {
          auto in_box = [](const ProjectedLine* l, const Rect& f) {
            const float m = std::max(l->height, 0.0f);
            float cx = l->x + l->width / 2, cy = l->y + l->height / 2;
            return cx >= f.x - m && cx <= f.x + f.width + m && cy >= f.y && cy <= f.y + f.height;
          };
          auto pitch = [](const std::vector<const ProjectedLine*>& side) -> float {
            if (side.size() < 3) return 0;
            std::vector<float> steps;
            for (size_t k = 1; k < side.size(); ++k) steps.push_back(side[k]->y - side[k - 1]->y);
            const float p = median_value(steps);
            size_t even = 0;
            for (float d : steps) even += std::fabs(d - p) <= 0.1f * p;
            return p > 0 && 3 * even >= 2 * steps.size() ? p : 0.0f;
          };
          for (const auto* boxed : {&left, &right}) {
            const auto* other = boxed == &left ? &right : &left;
            const bool whole = std::any_of(figures.begin(), figures.end(), [&](const Rect& f) {
              return std::all_of(boxed->begin(), boxed->end(), [&](auto* l) { return in_box(l, f); });
            });
            const bool apart = std::none_of(other->begin(), other->end(), [&](auto* l) {
              return std::any_of(figures.begin(), figures.end(), [&](const Rect& f) { return in_box(l, f); });
            });
            if (!whole || !apart) continue;
            const float a = pitch(*boxed), b = pitch(*other);
            if (a > 0 && b > 0 && std::max(a, b) >= 1.15f * std::min(a, b)) return true;
            // Or at one spacing, but half a line apart: of the shorter
            // block's lines, two in three or more level with none of the
            // other's, by top or by foot.
            const auto& fewer = boxed->size() <= other->size() ? *boxed : *other;
            const auto& more = boxed->size() <= other->size() ? *other : *boxed;
            size_t level = 0;
            for (auto* l : fewer)
              level += std::any_of(more.begin(), more.end(), [&](auto* o) {
                const float tol = 0.2f * std::max(l->height, o->height);
                return std::fabs(l->y - o->y) <= tol || std::fabs(l->y + l->height - o->y - o->height) <= tol;
              });
            if (fewer.size() >= 3 && 3 * level <= fewer.size()) return true;
          }
          return false;
        };
        if (drawing_beside_listing(zone_lines) || boxed_beside_block()) {
          if (dbg) diagnostic_printf("[cross-region] reject cut@%.1f: a drawing beside its listing\n", cut_x);
          continue;
        }
        // Authors side by side share rows with each other but are no table:
        // each block reads whole.
        {
          std::vector<BlockLine> block_lines;
          for (auto& [k, s] : zone_lines) {
            const auto& l = lines[k];
            block_lines.push_back({l.x, l.x + l.width, l.y, l.y + l.height, l.size});
          }
          std::vector<float> hs;
          for (auto& b : block_lines) hs.push_back(b.bottom - b.top);
          if (side_by_side_blocks(block_lines, median_value(hs))) {
            if (dbg) diagnostic_printf("[cross-region] reject cut@%.1f: blocks side by side\n", cut_x);
            continue;
          }
        }
        auto side_x = [](const std::vector<const ProjectedLine*>& s) {
          float lo = std::numeric_limits<float>::infinity(), hi = -lo;
          for (auto* l : s) {
            lo = std::min(lo, l->x);
            hi = std::max(hi, l->x + l->width);
          }
          return std::pair{lo, hi};
        };
        auto [llx, lrx] = side_x(left);
        auto [rlx, rrx] = side_x(right);
        auto lf = fill_ratios(left, llx, lrx), rf = fill_ratios(right, rlx, rrx);
        if (dbg)
          diagnostic_printf(
              "[cross-region] candidate cut@%.1f: left n=%zu wfill=%.2f vfill=%.2f | right n=%zu "
              "wfill=%.2f vfill=%.2f\n",
              cut_x, left.size(), lf.first, lf.second, right.size(), rf.first, rf.second);
        // A side of two columns or more (three columns of running text
        // parted at their second gutter) is measured one column at a time:
        // over the white between them its lines fill no width. Running text
        // in each, side by side, is no table's columns.
        auto prose_columns = [&](bool is_left) {
          std::vector<const Leaf*> side;
          for (auto* L : zone)
            if ((cut_x > (L->x0 + L->x1) / 2) == is_left) side.push_back(L);
          if (side.size() < 2) return false;
          return std::all_of(side.begin(), side.end(), [&](const Leaf* L) {
            std::vector<const ProjectedLine*> own;
            for (size_t k = L->start; k < L->end; ++k) own.push_back(&lines[k]);
            return std::none_of(side.begin(), side.end(),
                                [&](const Leaf* o) {
                                  return o != L && std::min(o->x1, L->x1) > std::max(o->x0, L->x0);
                                }) &&
                   is_prose_side(own, L->x0, L->x1);
          });
        };
        // A table's paragraph column beside its labels: the cells set flush
        // left, none indented, each opening level with a label and wrapped
        // over three lines at most, every label level with a cell's first
        // line. Justified, half its lines fill the measure and it measures
        // as running text; read apart, the labels lost their rows.
        auto cells_beside_labels = [&] {
          if (left.size() < 3 || right.size() <= left.size()) return false;
          auto by_y = [](std::vector<const ProjectedLine*> side) {
            std::stable_sort(side.begin(), side.end(),
                             [](auto* a, auto* b) { return total_less(a->y, b->y); });
            return side;
          };
          const auto L = by_y(left), R = by_y(right);
          auto level = [](const ProjectedLine* a, const ProjectedLine* b) {
            const float ov = std::min(a->y + a->height, b->y + b->height) - std::max(a->y, b->y);
            return ov >= 0.5f * std::min(a->height, b->height);
          };
          std::vector<bool> opens(R.size(), false);
          for (auto* l : L) {
            size_t beside = 0;
            for (size_t k = 0; k < R.size(); ++k)
              if (level(l, R[k])) opens[k] = true, ++beside;
            if (beside != 1) return false;
          }
          if (!opens[0]) return false;
          bool wrapped = false;
          for (size_t k = 0, lines_in_cell = 0; k < R.size(); ++k) {
            if (std::fabs(R[k]->x - rlx) > 1.0f) return false;
            lines_in_cell = opens[k] ? 1 : lines_in_cell + 1;
            if (lines_in_cell > 3) return false;
            // A cell's line followed by more of it fills the measure.
            if (k + 1 < R.size() && !opens[k + 1]) {
              if (R[k]->x + R[k]->width < rrx - 0.1f * (rrx - rlx)) return false;
              wrapped = true;
            }
          }
          return wrapped;
        };
        if (is_prose_side(left, llx, lrx) || (is_prose_side(right, rlx, rrx) && !cells_beside_labels()) ||
            prose_columns(true) || prose_columns(false)) {
          if (dbg) diagnostic_printf("[cross-region] reject cut@%.1f: a side is prose-like\n", cut_x);
          continue;
        }
        // Both tests below read the left side as a narrow margin beside
        // the text, the text's size the right side's median.
        const bool narrow_margin =
            left.size() >= 2 && !right.empty() && lrx < rlx && lrx - llx <= 0.3f * (rrx - llx);
        float right_size = 0;
        if (narrow_margin) {
          std::vector<float> sizes;
          for (auto* l : right) sizes.push_back(l->size);
          right_size = median_value(sizes);
        }
        // A column of notes in the left margin (a key's name over the dates
        // it was made and changed) beside the text it notes: a narrow side,
        // most of its lines set well below the text's size beside it and
        // off the text's lines. A table's first column, however small its
        // face, stands on its rows' lines.
        auto margin_notes = [&] {
          if (!narrow_margin) return false;
          const float text = right_size;
          size_t small = 0;
          for (auto* l : left) {
            // Notes are words: a listing's numbers beside it are none.
            size_t run = 0, longest = 0;
            for (char32_t ch : utf8_decode(l->text))
              longest = std::max(longest, run = is_alpha(ch) ? run + 1 : 0);
            if (longest < 2) return false;
            const float bottom = l->y + l->height;
            const bool on_a_line = std::any_of(right.begin(), right.end(), [&](const ProjectedLine* r) {
              return std::fabs(r->y + r->height - bottom) <= 1.0f;
            });
            small += l->size > 0 && l->size <= 0.8f * text && !on_a_line ? 1 : 0;
          }
          return small >= 2 && 2 * small >= left.size();
        };
        if (margin_notes()) {
          if (dbg) diagnostic_printf("[cross-region] reject cut@%.1f: notes in the margin\n", cut_x);
          continue;
        }
        // A section's head set large on the right, its number or kind set
        // level with it in a narrow margin on the left ("§ 687 Package"
        // beside "xr-hyper"), the notes under it in the margin at the
        // text's size or smaller: the page's own sections with their
        // margin, no table. A table's cell sets no head larger than the
        // cells beside it. Fused, the head, the prose and the listings
        // under it ran into cells beside the margin's notes.
        auto head_beside_margin = [&] {
          const float body = right_size;
          if (!narrow_margin || !(body > 0)) return false;
          if (std::any_of(left.begin(), left.end(), [&](const ProjectedLine* l) { return l->size > body + 0.1f; }))
            return false;
          auto top_of = [](const std::vector<const ProjectedLine*>& side) {
            return *std::min_element(side.begin(), side.end(),
                                     [](auto* a, auto* b) { return total_less(a->y, b->y); });
          };
          // The head opens the text's side, its number the margin's.
          const ProjectedLine *head = top_of(right), *number = top_of(left);
          // Set large throughout, a word in it; its number a figure and a
          // word ("§ 687 Package", "File 29"): a glyph chart's row, its glyph
          // set large beside its code ("U+00CE"), is no head.
          if (!(head->size >= 1.15f * body) || lettered_words(head->text) == 0) return false;
          if (std::any_of(head->items.begin(), head->items.end(), [&](const TextItem& it) {
                return !is_blank(it.text) && !(it.font_size && *it.font_size >= 1.15f * body);
              }))
            return false;
          if (std::none_of(number->text.begin(), number->text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
              count_letter_runs(number->text, 3) == 0)
            return false;
          const float ov = std::min(number->y + number->height, head->y + head->height) - std::max(number->y, head->y);
          if (!(ov >= 0.5f * std::min(number->height, head->height))) return false;
          if (dbg)
            diagnostic_printf("[cross-region] head '%s' (%.1f, text %.1f) beside its number '%s' in the margin\n",
                              take_chars(head->text, 30).c_str(), head->size, body,
                              take_chars(number->text, 20).c_str());
          return true;
        };
        const bool head_in_margin = head_beside_margin();
        std::vector<float> hs;
        for (auto& [k, s] : zone_lines) hs.push_back(lines[k].height);
        float tol = 0.6f * std::max(median_value(hs), 1.0f);
        auto sorted = zone_lines;
        std::stable_sort(sorted.begin(), sorted.end(), [&](auto& a, auto& b) {
          return total_less(lines[a.first].y + lines[a.first].height / 2,
                            lines[b.first].y + lines[b.first].height / 2);
        });
        struct Row {
          float centre;
          std::vector<size_t> left, right;
          bool stacked = false;  // its left lines a note wrapped, one under another
        };
        std::vector<Row> rows;
        for (auto& [k, is_left] : sorted) {
          float c = lines[k].y + lines[k].height / 2;
          if (rows.empty() || std::fabs(c - rows.back().centre) > tol) rows.push_back(Row{c, {}, {}});
          (is_left ? rows.back().left : rows.back().right).push_back(k);
        }
        size_t aligned = 0;
        for (auto& r : rows)
          if (!r.left.empty() && !r.right.empty()) ++aligned;
        size_t min_side = std::min(left.size(), right.size());
        if (aligned < 3 || 0.4 * min_side > aligned) {
          if (dbg)
            diagnostic_printf("[cross-region] reject cut@%.1f: aligned=%zu of min_side=%zu\n", cut_x, aligned,
                              min_side);
          continue;
        }
        std::vector<uint16_t> prefix = lines[zone_lines[0].first].region_path;
        for (auto& [k, s] : zone_lines) {
          const auto& p = lines[k].region_path;
          size_t n = 0;
          while (n < prefix.size() && n < p.size() && prefix[n] == p[n]) ++n;
          prefix.resize(n);
        }
        std::vector<ProjectedLine> fused;
        std::vector<const ProjectedLine*> mosts;
        auto fuse_rows = [&] {
          fused.clear();
          mosts.clear();
          for (auto& r : rows) {
            // A wrapped note reads down its lines, before the text beside it.
            std::vector<size_t> all = r.left;
            if (!r.stacked) all.insert(all.end(), r.right.begin(), r.right.end());
            std::stable_sort(all.begin(), all.end(), [&](size_t a, size_t b) {
              return r.stacked ? total_less(lines[a].y, lines[b].y) : total_less(lines[a].x, lines[b].x);
            });
            if (r.stacked) {
              std::vector<size_t> text = r.right;
              std::stable_sort(text.begin(), text.end(),
                               [&](size_t a, size_t b) { return total_less(lines[a].x, lines[b].x); });
              all.insert(all.end(), text.begin(), text.end());
            }
            ProjectedLine f = lines[all[0]];
            f.region_path = prefix;
            for (size_t q = 1; q < all.size(); ++q) {
              const auto& L = lines[all[q]];
              float gap = std::max(0.0f, L.x - (f.x + f.width)) / std::max(0.5f * f.size, 2.0f);
              size_t n = static_cast<size_t>(gap);
              if (n < 3) n = 2;
              n = std::min<size_t>(n, 24);
              std::string joiner(n, ' ');
              if (!f.items.empty() && !L.items.empty()) {
                const TextItem* lastr = &f.items[0];
                for (auto& it : f.items)
                  if (it.x + it.width >= lastr->x + lastr->width) lastr = &it;
                const TextItem* firstl = &L.items[0];
                for (auto& it : L.items)
                  if (it.x < firstl->x) firstl = &it;
                if (gap_separator(*lastr, *firstl) == 0x3000) joiner = "\u3000";
              }
              f.text += joiner + L.text;
              f.items.insert(f.items.end(), L.items.begin(), L.items.end());
              f.components.resize(f.items.size() - L.items.size());
              f.components.insert(f.components.end(), L.components.begin(), L.components.end());
              f.components.resize(f.items.size());
              Rect u = union_rect(line_box(f), line_box(L));
              f.x = u.x;
              f.y = u.y;
              f.width = u.width;
              f.height = u.height;
              f.bold = f.bold && L.bold;
              f.italic = f.italic && L.italic;
              f.monospace = f.monospace && L.monospace;
              f.reserved = f.reserved && L.reserved;
              f.size_from_height = (f.size_from_height || L.size_from_height) ? 1 : 0;
            }
            // The part holding most of the row's text, whose size and face
            // the row reads at once merged.
            const ProjectedLine* most = &lines[all[0]];
            for (size_t q = 1; q < all.size(); ++q)
              if (char_count(lines[all[q]].text) > char_count(most->text)) most = &lines[all[q]];
            mosts.push_back(most);
            f.components.resize(f.items.size());
            std::vector<size_t> order(f.items.size());
            for (size_t q = 0; q < order.size(); ++q) order[q] = q;
            if (!r.stacked)
              std::stable_sort(order.begin(), order.end(),
                               [&](size_t a, size_t b) { return total_less(f.items[a].x, f.items[b].x); });
            std::vector<TextItem> items2;
            std::vector<std::vector<TextItem>> comps2;
            for (size_t q : order) {
              items2.push_back(std::move(f.items[q]));
              comps2.push_back(std::move(f.components[q]));
            }
            f.items = std::move(items2);
            f.components = std::move(comps2);
            fused.push_back(std::move(f));
          }
        };
        fuse_rows();
        // Validation: a grid, else a key/value table.
        std::vector<TableRegion> accepted;
        // The rows are fused but make no table: each name reads at the head
        // of the lines beside it.
        bool names_beside_text = false;
        auto grid = layout_tables(fused, rules);
        size_t covered = 0;
        for (auto& r : grid) {
          if (r.block.type != BlockType::Table || r.block.column_count() < 2) continue;
          size_t nonempty = 0, wordy = 0;
          bool wordy_keys = false, led = false;
          for (auto& row : r.block.rows)
            for (auto& c : row)
              if (!trim(c).empty()) {
                ++nonempty;
                if (whitespace_words(c) >= 5) ++wordy, wordy_keys = wordy_keys || &c == &row.front();
                led = led || c.find(". . .") != std::string::npos;
              }
          // A table of four columns or more under a head of a word or two
          // to a column (or, found with no head, opening on a row of such
          // labels), whose first holds short keys, may set its later cells
          // as paragraphs, up to half of them (an index's entries run by
          // leaders are none).
          const bool labelled = (r.block.header || !r.block.rows.empty()) && [&] {
            const auto& head = r.block.header ? *r.block.header : r.block.rows.front();
            return std::all_of(head.begin(), head.end(),
                               [](const std::string& c) { return !trim(c).empty() && whitespace_words(c) <= 2; });
          }();
          const double share = r.block.column_count() >= 4 && labelled && !wordy_keys && !led ? 0.5 : 0.3;
          if (nonempty == 0 || wordy > share * nonempty) continue;
          covered += r.end_line - r.first_line;
        }
        // Read as a grid, the lines outside its rows stay lines (a head
        // over it among them); read as names and values, every line falls
        // in a cell.
        bool as_entries = false;
        if (covered >= 0.6 * fused.size()) {
          accepted = grid;
        } else {
          as_entries = true;
          struct Entry {
            std::string key, value;
            bool bold;
          };
          std::vector<Entry> entries;
          bool seen_left = false;
          float prev_bottom = 0;
          // The white between a value's wrapped lines: a name wrapped over
          // two lines steps down as they do, while a head's row of two short
          // labels stands further over the first entry (a rule between
          // them), its label no first line of the entry's name. Only values
          // of running words wrap so: an index's entries under one another,
          // each a name and its references, are no value's lines.
          std::vector<float> wrap_gaps, wrap_heights, value_words;
          for (auto* l : right) value_words.push_back(float(lettered_words(l->text)));
          for (size_t q = 1; q < rows.size(); ++q) {
            if (!rows[q].left.empty() || rows[q].right.empty() || rows[q - 1].right.empty()) continue;
            const auto& over = lines[rows[q - 1].right.back()];
            const auto& under = lines[rows[q].right.front()];
            wrap_gaps.push_back(under.y - (over.y + over.height));
            wrap_heights.push_back(under.height);
          }
          std::optional<float> apart_beyond;
          if (wrap_gaps.size() >= 2 && median_value(value_words) >= 4)
            apart_beyond = median_value(wrap_gaps) + 0.25f * median_value(wrap_heights);
          for (auto& r : rows) {
            if (!r.left.empty()) {
              std::string text;
              float top = std::numeric_limits<float>::infinity(), bottom = -top;
              bool all_bold_left = true;
              for (size_t k : r.left) {
                append_cell_line(text, trim(lines[k].text));
                top = std::min(top, lines[k].y);
                bottom = std::max(bottom, lines[k].y + lines[k].height);
                if (!lines[k].bold) all_bold_left = false;
              }
              if (seen_left && !entries.empty() &&
                  top - prev_bottom <= 1.5f * std::min(std::max(bottom - top, 1.0f), 2 * tol) &&
                  !(apart_beyond && top - prev_bottom > *apart_beyond && entries.size() == 1 &&
                    char_count(entries[0].key) < 21 && char_count(entries[0].value) < 21 &&
                    !entries[0].value.empty())) {
                append_cell_line(entries.back().key, text);
              } else {
                entries.push_back({text, "", all_bold_left});
              }
              seen_left = true;
              prev_bottom = bottom;
            }
            if (!r.right.empty()) {
              std::string text;
              for (size_t k : r.right) append_cell_line(text, trim(lines[k].text));
              if (entries.empty()) entries.push_back({"", "", false});
              append_cell_line(entries.back().value, text);
            }
          }
          size_t both = 0;
          bool long_key = false;
          for (auto& e : entries) {
            if (!e.key.empty() && !e.value.empty()) ++both;
            if (char_count(e.key) > 60) long_key = true;
          }
          // A listing numbered down the right side between the notes ("16
          // \newif\if@envelope", "17 \@envelopetrue"): a documented
          // source's code beside the names of what it defines set in the
          // margin, no column of a table's values.
          std::vector<int> listing_numbers;
          for (auto* l : right) {
            const auto t = trim(l->text);
            const size_t sp = t.find(' ');
            if (sp == std::string_view::npos || !is_line_number_text(t.substr(0, sp))) continue;
            const bool typed =
                l->monospace || std::any_of(l->items.begin(), l->items.end(), [](const TextItem& it) {
                  return !is_line_number_text(trim(it.text)) && mostly_typewriter(it);
                });
            if (typed) listing_numbers.push_back(std::stoi(std::string(t.substr(0, sp))));
          }
          size_t counted_on = 0;
          for (size_t q = 1; q < listing_numbers.size(); ++q)
            counted_on += listing_numbers[q] == listing_numbers[q - 1] + 1;
          const bool key_value = entries.size() >= 3 && !long_key && both >= 2;
          names_beside_text = key_value && counted_on >= 2;
          if (key_value && !names_beside_text) {
            std::optional<std::vector<std::string>> header;
            size_t start = 0;
            const auto& e0 = entries[0];
            if (!e0.key.empty() && !e0.value.empty() &&
                (e0.bold || (char_count(e0.key) < 21 && char_count(e0.value) < 21))) {
              header = std::vector<std::string>{e0.key, e0.value};
              start = 1;
            }
            std::vector<std::vector<std::string>> body;
            for (size_t q = start; q < entries.size(); ++q)
              body.push_back({entries[q].key, entries[q].value});
            if (body.size() >= 2)
              accepted.push_back(
                  TableRegion{BlockKind::table(std::move(body), header), 0, fused.size(), header ? 1u : 0u});
          }
        }
        if (accepted.empty() && !names_beside_text) {
          if (dbg)
            diagnostic_printf("[cross-region] reject cut@%.1f: fused zone failed table validation\n", cut_x);
          continue;
        }
        if ((names_beside_sections && as_entries) || head_in_margin) {
          if (dbg)
            diagnostic_printf("[cross-region] cut@%.1f: names beside sections, lines and no table\n", cut_x);
          accepted.clear();
        }
        // A note in the margin wrapped over two lines or more beside a
        // section's text ("displaymath and" over "matrices") stays whole,
        // with the row its first line opens: row by row, its further lines
        // ran into the sentences beside them.
        if (head_in_margin) {
          bool joined = false;
          for (size_t q = 1; q < rows.size();) {
            auto& r = rows[q];
            // The row the note's line over this one stands in, its further
            // lines taken already.
            size_t k = q - 1;
            while (k > 0 && rows[k].left.empty()) --k;
            auto& p = rows[k];
            if (r.left.size() != 1 || p.left.empty()) {
              ++q;
              continue;
            }
            // Its lines one under another, in one size and weight: a note
            // in another face under it ("for HTML output:") is one of its own.
            const auto& lower = lines[r.left[0]];
            const auto& upper = lines[p.left.back()];
            const float h = std::max({upper.height, lower.height, 1.0f});
            if (lower.y - (upper.y + upper.height) > 0.5f * h || upper.bold != lower.bold ||
                std::fabs(upper.size - lower.size) > 0.1f * std::max(upper.size, 1.0f)) {
              ++q;
              continue;
            }
            p.left.push_back(r.left[0]);
            p.stacked = joined = true;
            r.left.clear();
            if (r.right.empty())
              rows.erase(rows.begin() + q);
            else
              ++q;
          }
          if (joined) fuse_rows();
        }
        if (dbg)
          diagnostic_printf("[cross-region] MERGE cut@%.1f: lines [%zu,%zu) -> %zu fused rows, %zu run(s)\n",
                            cut_x, zs, ze, fused.size(), accepted.size());
        // A merged row reads at the size and in the face of the part
        // holding most of its text, as a line formed whole does: a name set
        // small in the margin leaves the prose beside it at the prose's
        // size. The rows were measured as tables at their first part's.
        for (size_t q = 0; q < fused.size(); ++q) {
          fused[q].size = mosts[q]->size;
          fused[q].size_hint = mosts[q]->size_hint;
          fused[q].font_name = mosts[q]->font_name;
        }
        // A zone holding rows an earlier merge fused (three columns joined,
        // then the fourth beside them) fuses them again: that merge's tables
        // read the rows without the side joined now, and the region, under
        // the same path, would take them first and leave that side out.
        std::erase_if(merges, [&](const CrossRegionMerge& m) {
          return std::any_of(zone_lines.begin(), zone_lines.end(),
                             [&](const auto& z) { return lines[z.first].region_path == m.path_prefix; });
        });
        std::vector<ProjectedLine> next(lines.begin(), lines.begin() + static_cast<long>(zs));
        if (title && title_over) next.push_back(lines[*title]);
        next.insert(next.end(), fused.begin(), fused.end());
        if (title && !title_over) next.push_back(lines[*title]);
        next.insert(next.end(), lines.begin() + static_cast<long>(ze), lines.end());
        lines = std::move(next);
        merges.push_back(CrossRegionMerge{prefix, std::move(accepted)});
        merged = true;
      }
    if (!merged) break;
  }
  return merges;
}

// A table's total under its rule (an invoice's sum) may be cut off from
// the rows as a region of its own line, the white over it taken for a
// break. It goes back with the rows where the table read over both takes
// it as such a total and reads every row before as it did.
static void join_table_foot_lines(std::vector<ProjectedLine>& lines, std::vector<CrossRegionMerge>& merges,
                                  const std::vector<ThinRule>& rules) {
  if (rules.empty()) return;
  const auto leaves = leaves_of(lines);
  for (size_t f = 0; f + 1 < leaves.size(); ++f) {
    const size_t i = leaves[f].start, j = leaves[f].end;
    const auto& pa = lines[i].region_path;
    // Asked of the tables only where a rule stands in the white over the
    // line, a line's height or less, the line a region of its own beside
    // the rows'; or where the line stands boxed under the rule: such a
    // total may open the region that goes on past it (the heading and the
    // text after the table).
    if (j - i < 3) continue;
    const bool ruled = leaves[f + 1].end == j + 1 && siblings(pa, lines[j].region_path) &&
                       rule_in_white_over(lines[j - 1], lines[j], rules);
    if (!ruled && !boxed_total_under_rule(lines[j - 1], lines[j], rules)) continue;
    std::vector<ProjectedLine> rows(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(j));
    CrossRegionMerge* merge = nullptr;
    for (auto& m : merges)
      if (m.path_prefix == pa) merge = &m;
    const std::vector<TableRegion> own = merge ? merge->tables : layout_tables(rows, rules);
    rows.push_back(lines[j]);
    const auto with_foot = layout_tables(rows, rules);
    const size_t n = j - i;
    auto same_rows = [](const TableRegion& a, const TableRegion& b) {
      return a.first_line == b.first_line && a.block.type == b.block.type && a.block.header == b.block.header &&
             (a.block.type == BlockType::Table ? a.block.rows == b.block.rows : a.block.lines == b.block.lines);
    };
    bool joins = !own.empty() && own.size() == with_foot.size() && own.back().block.type == BlockType::Table &&
                 own.back().end_line == n && with_foot.back().end_line == n + 1;
    for (size_t q = 0; joins && q + 1 < own.size(); ++q)
      joins = same_rows(own[q], with_foot[q]) && own[q].end_line == with_foot[q].end_line;
    if (joins) {
      const auto& a = own.back().block;
      const auto& b = with_foot.back().block;
      joins = own.back().first_line == with_foot.back().first_line && b.type == BlockType::Table &&
              a.header == b.header && b.rows.size() == a.rows.size() + 1 &&
              std::equal(a.rows.begin(), a.rows.end(), b.rows.begin());
      const auto spans = joins ? table_column_extents(with_foot.back(), rows) : std::nullopt;
      joins = spans && !spans->empty() &&
              total_row_under_rule(rows[n - 1], rows[n], j + 1 < lines.size() ? &lines[j + 1] : nullptr,
                                   b.rows.back(), spans->front().first, spans->back().second, rules);
    }
    if (joins) {
      if (debug_cross())
        diagnostic_printf("[cross-region] a total under the table's rows at y=%.1f joins them\n", lines[j].y);
      lines[j].region_path = pa;
      if (merge) merge->tables = with_foot;
      ++f;
    }
  }
}

bool piece_reads_apart(const std::vector<ProjectedLine>& piece, const BlockKind& whole, bool holds_its_rows,
                       const std::vector<float>& uprights) {
  const auto own = layout_tables(piece);
  // The grid's head and its first row or two, the cuts parting each later
  // row off as a region of its own, read as a table whose columns each
  // stand between two of the grid's uprights, every ruled column holding
  // one or more: cells that one ruled column holds set apart by white (a
  // chart's marks under the heads of a column ruled as one), the grid's
  // own table read finer, no table of its own. Only of a grid of three
  // ruled columns or more and three times the piece's rows at least: the
  // frames of a drawing's sample (its anchors' names in two boxes side by
  // side) and a table continued with a row or two are none.
  const size_t ruled_columns = uprights.size() < 2 ? 0 : uprights.size() - 1;
  auto finer = [&](const TableRegion& t) {
    const size_t rows = t.block.rows.size() + (t.block.header ? 1 : 0);
    if (ruled_columns < 3 || t.block.type != BlockType::Table || t.block.column_count() <= ruled_columns ||
        rows > 3 || whole.rows.size() < 3 * rows)
      return false;
    const auto spans = table_column_extents(t, piece);
    if (!spans) return false;
    std::vector<bool> held(ruled_columns, false);
    for (const auto& [x0, x1] : *spans) {
      size_t k = 0;
      while (k + 1 < ruled_columns && x0 >= uprights[k + 1] - 1.5f) ++k;
      if (x0 < uprights[k] - 1.5f || x1 > uprights[k + 1] + 1.5f) return false;
      held[k] = true;
    }
    return std::all_of(held.begin(), held.end(), [](bool h) { return h; });
  };
  if (holds_its_rows && !own.empty() && std::all_of(own.begin(), own.end(), finer)) return false;
  // A table of entries, each row opening with a label of a few letters (a
  // symbol's fields, lettered), no frame of a drawing or of a listing taken
  // for one: a piece read as a table of its columns (its head over its
  // first row, the cuts parting the rest off) is a piece of it.
  const auto& rows = whole.rows;
  const bool entries =
      holds_its_rows && rows.size() >= 3 && std::all_of(rows.begin(), rows.end(), [](const auto& row) {
        const auto t = row.empty() ? std::string_view{} : trim(row[0]);
        return !t.empty() && char_count(t) <= 3 && t.find(' ') == std::string_view::npos;
      });
  if (!entries) return !own.empty();
  return std::any_of(own.begin(), own.end(),
                     [&](const TableRegion& t) { return t.block.column_count() != whole.column_count(); });
}

std::vector<OutlineEntry> page_outline_filter(const std::vector<OutlineEntry>& outline,
                                              uint32_t page_number) {
  int64_t want = static_cast<int64_t>(static_cast<int32_t>(page_number)) - 1;
  std::vector<OutlineEntry> out;
  for (const auto& e : outline)
    if (e.has_page && static_cast<int64_t>(e.page_index) == want) out.push_back(e);
  return out;
}

static Rect lines_box(const std::vector<ProjectedLine>& lines, const std::vector<size_t>& idx) {
  Rect r = line_box(lines[idx[0]]);
  for (size_t k = 1; k < idx.size(); ++k) r = union_rect(r, line_box(lines[idx[k]]));
  return r;
}

// Rules that frame a table (the top, header and bottom rules of a typeset
// table) belong to the table, not to the text: they would otherwise show up
// as thematic breaks around it. A rule frames a table when it lies within one
// row height above, inside or below the table and spans at least half of the
// narrower of the two. The rules left lose their place again.
static void drop_table_borders(std::vector<LayoutBlock>& blocks) {
  std::vector<std::pair<Rect, float>> tables;  // box, row height
  for (const auto& b : blocks)
    if (b.kind.type == BlockType::Table && b.bbox) {
      size_t rows = b.kind.rows.size() + (b.kind.header ? 1 : 0);
      tables.push_back({*b.bbox, b.bbox->height / float(std::max<size_t>(rows, 1))});
    }
  std::vector<LayoutBlock> kept;
  for (auto& b : blocks) {
    if (b.kind.type == BlockType::Rule) {
      bool border = false;
      if (b.bbox)
        for (const auto& [t, row] : tables) {
          float overlap = std::min(b.bbox->x + b.bbox->width, t.x + t.width) - std::max(b.bbox->x, t.x);
          float narrower = std::min(b.bbox->width, t.width);
          if (b.bbox->y >= t.y - row && b.bbox->y <= t.y + t.height + row && narrower > 0 &&
              overlap >= 0.5f * narrower)
            border = true;
        }
      if (border) continue;
      b.bbox.reset();
    }
    kept.push_back(std::move(b));
  }
  blocks = std::move(kept);
}

// A symbol table's row set as a paragraph of its own: each symbol, a
// glyph or two in plain type, before its name in typewriter type. Such a
// row does not run on into the next region's text, though a symbol (κ, k)
// may be a lower-case letter.
static bool symbol_pairs_paragraph(const LayoutBlock& b) {
  if (parse_list_marker(b.kind.text) || parse_weak_list_marker(b.kind.text)) return false;
  SymbolRowScan scan(false);
  for (const auto& r : b.runs) {
    if (r.is_link()) return false;
    for (const auto& part : r.parts)
      if (!scan.step(utf8_decode(trim(part.text)), part.style.code, part.style.bold || part.style.italic))
        return false;
  }
  return scan.whole();
}

// Whether `a` is a display of a formula with a big operator (a sum, an
// integral) set over the text that goes on under it: above it by more
// white than a line's (a display's skip, half its own height at least),
// set in from the text's left edge by a tenth of the wider's width at
// least (centred on the measure). The text's sentence goes on, yet the
// display stays a block of its own.
static bool display_over_text(std::string_view text, const std::optional<Rect>& a,
                              const std::optional<Rect>& b) {
  if (!a || !b) return false;
  if (!holds_big_operator(text)) return false;
  return b->y - (a->y + a->height) >= 0.5f * a->height && a->x >= b->x + 0.1f * std::max(a->width, b->width);
}

// The smallest of `boxes` that holds `r` (within a point), or none.
static const Rect* smallest_box_holding(const Rect& r, const std::vector<Rect>& boxes) {
  const Rect* best = nullptr;
  for (const auto& box : boxes)
    if (r.x >= box.x - 1 && r.y >= box.y - 1 && r.x + r.width <= box.x + box.width + 1 &&
        r.y + r.height <= box.y + box.height + 1 &&
        (!best || box.width * box.height < best->width * best->height))
      best = &box;
  return best;
}

// A float's caption over a region standing a line's white and more under
// it: the text there goes on from the page's prose, not from the caption,
// in lower case as it may be ("Figure 33: A short caption" over "and an
// impression of the look"). A caption's own next line, cut off into a
// region of its own, follows it closely.
static bool caption_over_white(const LayoutBlock& P, const LayoutBlock& B, float size) {
  return opens_numbered_caption(P.kind.text) && P.bbox && B.bbox &&
         B.bbox->y - (P.bbox->y + P.bbox->height) > 1.5f * std::max(size, 1.0f);
}

// Whether a paragraph may not run on from one block into the other across
// a row of framed boxes set side by side: one of them stands in a box of
// such a row and the other not in the same box (a listing's last line and
// the first line of what it typesets beside it, or a result's last line and
// the text under the row). So may it from a result framed beside its source,
// typewriter lines (among `lines`) level with its box on the box's left,
// into the text under the box: that opens a paragraph of its own. A box
// standing alone (a command displayed in a frame) is the sentence's, which
// runs on under it.
static bool across_boxes_side_by_side(const std::optional<Rect>& a, const std::optional<Rect>& b,
                                      const std::vector<Rect>& boxes,
                                      const std::vector<ProjectedLine>& lines) {
  if (!a || !b) return false;
  auto holder = [&](const Rect& r) { return smallest_box_holding(r, boxes); };
  auto beside = [](const Rect& p, const Rect& q) {
    bool apart = p.x + p.width < q.x || q.x + q.width < p.x;
    float shared = std::min(p.y + p.height, q.y + q.height) - std::max(p.y, q.y);
    return apart && shared >= 0.5f * std::min(p.height, q.height);
  };
  auto in_row = [&](const Rect* box) {
    return box &&
           std::any_of(boxes.begin(), boxes.end(), [&](const Rect& other) { return beside(*box, other); });
  };
  const Rect *A = holder(*a), *B = holder(*b);
  if (A == B) return false;
  if (A && B && beside(*A, *B)) return true;
  if (in_row(A) || in_row(B)) return true;
  if (!A || b->y < A->y + A->height - 1) return false;
  return std::any_of(lines.begin(), lines.end(), [&](const ProjectedLine& l) {
    const float cy = l.y + l.height / 2;
    return l.monospace && l.x + l.width / 2 < A->x && cy > A->y && cy < A->y + A->height;
  });
}

// A table that a region boundary cut below a row: the lower piece has no
// header, the same columns, starts where the upper piece's left edge is and
// follows it by less than one of its rows.
static bool continues_table(const LayoutBlock& P, const LayoutBlock& B) {
  if (P.kind.type != BlockType::Table || B.kind.type != BlockType::Table || !P.bbox || !B.bbox ||
      B.kind.header || B.kind.rows.empty() || P.kind.column_count() < 2 ||
      B.kind.column_count() != P.kind.column_count())
    return false;
  size_t rows = P.kind.rows.size() + (P.kind.header ? 1 : 0);
  float row = P.bbox->height / float(std::max<size_t>(rows, 1));
  float gap = B.bbox->y - (P.bbox->y + P.bbox->height);
  return gap >= 0 && gap <= row && std::fabs(B.bbox->x - P.bbox->x) <= 6;
}

// A listing of one line that is a command's name alone, over a paragraph
// that opens with a dot leader run to references: an index's entry broken
// at a column's foot, no listing.
static bool lone_name_over_leader(const LayoutBlock& P, const LayoutBlock& B) {
  if (P.kind.type != BlockType::Code || P.kind.lines.size() != 1 || B.kind.type != BlockType::Paragraph)
    return false;
  const auto name = trim(P.kind.lines[0]);
  const auto rest = trim(B.kind.text);
  return name.size() >= 2 && name.starts_with('\\') && name.find(' ') == std::string_view::npos &&
         rest.starts_with(". .") && leader_index_line(rest);
}

// A listing of one line that is a command's name alone, under an index's
// entry that opens with a name in typewriter type and runs a leader to its
// references ("`\\FSPop` . . . 10, 20").
static bool last_entry_name(const LayoutBlock& entry, const LayoutBlock& P) {
  if (P.kind.type != BlockType::Code || P.kind.lines.size() != 1 || entry.kind.type != BlockType::Paragraph ||
      entry.runs.empty() || entry.runs[0].parts.empty() || !entry.runs[0].parts[0].style.code)
    return false;
  const auto name = trim(P.kind.lines[0]);
  const auto t = trim(entry.kind.text);
  return name.size() >= 2 && name.starts_with('\\') && name.find(' ') == std::string_view::npos &&
         index_leader_start(t) != std::string_view::npos && ends_in_whole_references(t);
}

// The name as the paragraph it opens, in typewriter type.
static LayoutBlock name_paragraph(const LayoutBlock& P) {
  LayoutBlock out;
  const std::string name(trim(P.kind.lines[0]));
  out.kind = BlockKind::paragraph(name, false, false);
  Style code;
  code.code = true;
  out.runs.push_back(InlineRun::text_run(name, code, true));
  out.bbox = P.bbox;
  out.origin = P.origin;
  return out;
}

// The number a numbered listing's line opens with (five digits at most,
// right-aligned after spaces), its end how wide the numbers' column is.
static std::optional<ListingNumber> listing_line_number(std::string_view line) {
  return listing_line_number(line, 5, true);
}

// A numbered listing that a region boundary cut at a white between its
// lines (under a numbered blank line): the lower piece's first number is
// the next after the upper's last, its numbers stand where the upper's do
// and it follows within a few of its lines.
static bool continues_listing(const LayoutBlock& P, const LayoutBlock& B) {
  if (P.kind.type != BlockType::Code || B.kind.type != BlockType::Code || !P.bbox || !B.bbox ||
      P.kind.lines.empty() || B.kind.lines.empty())
    return false;
  auto last = listing_line_number(P.kind.lines.back()), first = listing_line_number(B.kind.lines.front());
  if (!last || !first || first->value != last->value + 1) return false;
  float row = P.bbox->height / float(P.kind.lines.size());
  float gap = B.bbox->y - (P.bbox->y + P.bbox->height);
  return gap >= -1 && gap <= 2 * row && std::fabs(B.bbox->x - P.bbox->x) <= 6;
}

// Appends B's lines to P's, the numbers of both right-aligned in one column
// (each block set its lines after a column as wide as its own numbers).
static void join_listing(LayoutBlock& P, LayoutBlock&& B) {
  auto width = [](const std::vector<std::string>& lines) {
    size_t w = 0;
    for (const auto& l : lines)
      if (auto n = listing_line_number(l)) w = std::max(w, n->end);
    return w;
  };
  size_t wp = width(P.kind.lines), wb = width(B.kind.lines);
  auto pad = [](std::vector<std::string>& lines, size_t by) {
    if (by)
      for (auto& l : lines)
        if (!l.empty()) l.insert(0, by, ' ');
  };
  pad(P.kind.lines, wb > wp ? wb - wp : 0);
  pad(B.kind.lines, wp > wb ? wp - wb : 0);
  for (auto& l : B.kind.lines) P.kind.lines.push_back(std::move(l));
  P.bbox = union_rect(*P.bbox, *B.bbox);
  // Each piece's language was told from its own lines: one they differ on
  // is told by neither.
  if (P.kind.language != B.kind.language) P.kind.language.reset();
}

// The size a page sets its prose in, where the document's sizes rank it a
// heading's: most of the page's letters, in many full lines, and nothing
// on the page set larger but an initial (a specimen's page of text set
// large, its heads at the text's size). Read alone the page takes that size
// for its text; inside the document its lines at that size are no headings
// either. A page with heads above its text keeps the document's ranks: its
// text there may be a table's or a sample's. Lines of drawings and tables
// do not vote.
static std::optional<float> page_prose_size(const std::vector<ProjectedLine>& lines,
                                            const std::vector<SizeLevel>& size_table, float body_size) {
  if (size_table.empty() || !(body_size > 0)) return std::nullopt;
  std::map<uint32_t, std::pair<size_t, size_t>> votes;  // chars and full lines by size
  size_t total = 0;
  for (const auto& l : lines) {
    if (is_blank(l.text) || l.in_region || is_rotated_line(l.items)) continue;
    float s = l.size_hint ? *l.size_hint : l.size;
    if (!(s > 0)) continue;
    size_t n = char_count(l.text);
    total += n;
    auto& v = votes[sat_u32(std::round(s * 10.0))];
    v.first += n;
    v.second += n >= 40;
  }
  for (const auto& [key, v] : votes) {
    float s = float(key) / 10.0f;
    if (v.first * 10 < total * 6 || v.second < 8 || std::fabs(s - body_size) < 0.6f) continue;
    if (std::none_of(size_table.begin(), size_table.end(),
                     [&](const SizeLevel& e) { return std::fabs(e.size - s) < 0.6f; }))
      return std::nullopt;
    const bool larger = std::any_of(lines.begin(), lines.end(), [&](const ProjectedLine& l) {
      const float ls = l.size_hint ? *l.size_hint : l.size;
      return !l.in_region && !is_rotated_line(l.items) && ls >= s + 0.6f && char_count(trim(l.text)) > 2;
    });
    return larger ? std::nullopt : std::optional<float>(s);
  }
  return std::nullopt;
}

// Where a leader's last dot stands in `t`: a dot set apart by spaces (". ")
// or closing a run of dots, the entry's references alone after it to the
// end ("\cs . . . 130", "boxed ...... 137", "\name . 41, 60"); npos with
// none.
static size_t leader_dot_before_references(std::string_view t) {
  t = trim_end(t);
  const size_t dot = t.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 >= t.size() || t[dot + 1] != ' ') return std::string_view::npos;
  if (!page_references_text(t.substr(dot + 1), "")) return std::string_view::npos;
  return dot;
}

// A leader of one dot, all the room a long entry leaves for it, reads as a
// stray stop before the entry's references ("added redefinition . 130").
// Where other entries of the page run leaders of several dots to theirs,
// a dot standing alone between spaces before an entry's closing references
// is its leader's, and goes. A stop touches its word ("Section 2. 100"),
// and the last dot of a longer leader has dots before it.
void drop_one_dot_leaders(std::vector<LayoutBlock>& blocks, bool index_page) {
  // Only before a page of three figures or more: a leader of one dot before
  // a smaller one stays as set, as contents lines and change histories
  // keep theirs. On a page read as an index every entry's one dot goes,
  // whatever its page: its entries are all names and references. And only
  // in an entry whole, its last reference a figure: an entry the page's
  // end breaks after a comma is known by its leader when its rest atop the
  // next page joins it.
  // `dot` is leader_dot_before_references(t), found once by the caller.
  const size_t figures = index_page ? 1 : 3;
  auto lone_dot = [figures](std::string_view t, size_t dot) {
    t = trim_end(t);
    if (dot == std::string_view::npos || dot < 2 || t[dot - 1] != ' ' || t[dot - 2] == ' ' || t[dot - 2] == '.' ||
        !is_ascii_digit(static_cast<unsigned char>(t.back())))
      return false;
    const size_t from = t.find_first_of("0123456789", dot);
    const size_t to = t.find_first_not_of("0123456789", from);
    return (to == std::string_view::npos ? t.size() : to) - from >= figures;
  };
  size_t leaders = 0;
  // Each paragraph's one-dot leader closing its text, npos with none.
  std::vector<size_t> lone(blocks.size(), std::string_view::npos);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    if (b.kind.type != BlockType::Paragraph) continue;
    const std::string_view t = b.kind.text;
    const size_t dot = leader_dot_before_references(t);
    if (dot == std::string_view::npos || dot == 0) continue;
    if (t[dot - 1] == '.' || (dot >= 2 && t[dot - 1] == ' ' && t[dot - 2] == '.')) ++leaders;
    if (lone_dot(t, dot)) lone[i] = dot;
  }
  if (leaders < 3 || std::all_of(lone.begin(), lone.end(), [](size_t d) { return d == std::string_view::npos; }))
    return;
  for (size_t k = 0; k < blocks.size(); ++k) {
    auto& b = blocks[k];
    if (b.kind.type != BlockType::Paragraph || b.runs.empty()) continue;
    // Entries of two columns read as one paragraph: an entry's one-dot
    // leader and references closing a plain run that a name set in its own
    // face follows go as the paragraph's last does, so that the entries of
    // one line come out alike.
    size_t from = 0, erased = 0;
    for (size_t i = 0; i + 1 < b.runs.size(); ++i) {
      auto& run = b.runs[i];
      if (!run.plain() || b.runs[i + 1].plain()) continue;
      std::string& r = run.parts[0].text;
      const size_t dot = leader_dot_before_references(r);
      if (!lone_dot(r, dot)) continue;
      const std::string tail = std::string(trim_end(std::string_view(r).substr(dot - 1)));
      const size_t at = b.kind.text.find(tail, from);
      // Found only at the paragraph's closing leader: that one is the last
      // run's, dropped below.
      if (at == std::string::npos || (lone[k] != std::string_view::npos && at + erased + 1 >= lone[k])) continue;
      b.kind.text.erase(at, 2);
      r.erase(dot - 1, 2);
      from = at + tail.size() - 2;
      erased += 2;
    }
    if (lone[k] == std::string_view::npos) continue;
    // The dot and its references in the last run, plain text: the same
    // edit on the runs the paragraph is written from.
    auto& last = b.runs.back();
    if (last.is_link() || last.parts.size() != 1 || last.parts[0].style.any()) continue;
    std::string& r = last.parts[0].text;
    const size_t dot = leader_dot_before_references(r);
    if (dot == std::string_view::npos) continue;
    if (dot >= 1 && r[dot - 1] == ' ') {
      r.erase(dot - 1, 2);
    } else if (dot == 0 && b.runs.size() >= 2) {
      // The space before it ends the run before.
      r.erase(0, 2);
    } else {
      continue;
    }
    b.kind.text.erase(lone[k] - erased - 1, 2);
  }
}

std::vector<LayoutBlock> layout_page(ProjectedPage& page, const std::vector<SizeLevel>& size_table,
                                     const std::set<std::string>& running_texts,
                                     const std::vector<OutlineEntry>& outline, bool images,
                                     const std::set<size_t>& furniture_lines, float body_size,
                                     float contents_run_on) {
  // A page that reads as contents on its own is contents whole.
  if (contents_run_on > 0 && is_toc_page(page.lines)) contents_run_on = 0;
  bool toc = contents_run_on > 0 || is_toc_page(page.lines);
  bool index = is_index_page(page.lines);
  if (debug_md()) diagnostic_printf("[md] page %u toc=%d index=%d\n", page.page_number, toc, index);
  std::vector<ProjectedLine> work;
  if (!running_texts.empty() || !furniture_lines.empty()) {
    for (size_t k : drop_running_lines(page, running_texts, furniture_lines)) work.push_back(page.lines[k]);
  } else {
    work = page.lines;
  }
  // The page's own prose size ranks no heading on it.
  std::vector<SizeLevel> page_sizes = size_table;
  if (auto prose = toc || index ? std::nullopt : page_prose_size(work, size_table, body_size))
    std::erase_if(page_sizes, [&](const SizeLevel& e) { return std::fabs(e.size - *prose) < 0.6f; });
  // Ruled tables that straddle regions.
  std::vector<FloatingBlock> placed;
  std::set<size_t> claimed;
  PageRuleGrids rule_grids;
  std::vector<Rect> column_rules;
  {
    PageRules rules = page.rules ? *page.rules : page_rules(page.graphics);
    if (!toc) column_rules = column_rules_of(rules, page.graphics);
    rule_grids = page_rule_grids(std::move(rules), page.graphics);
  }
  mark_lines_in_rule_grids(page.lines, rule_grids);
  mark_lines_in_ruled_rows(work, rule_grids);
  for (auto& rt : detect_ruled_tables(work, rule_grids, page.width, page.height, true)) {
    std::map<std::vector<uint16_t>, std::vector<size_t>> groups;
    for (size_t k : rt.consumed_lines) groups[work[k].region_path].push_back(k);
    if (groups.size() < 2) continue;
    // Whether the table holds every line level with its rows: labels set
    // outside its rules (a chart's codes) leave it none.
    float top = std::numeric_limits<float>::infinity(), foot = -top;
    for (size_t k : rt.consumed_lines)
      top = std::min(top, work[k].y), foot = std::max(foot, work[k].y + work[k].height);
    const std::set<size_t> taken(rt.consumed_lines.begin(), rt.consumed_lines.end());
    bool holds_its_rows = true;
    for (size_t k = 0; k < work.size() && holds_its_rows; ++k) {
      const float mid = work[k].y + work[k].height / 2;
      holds_its_rows = taken.count(k) || mid < top || mid > foot || is_blank(work[k].text);
    }
    // A piece whose lines make this grid again, a column the other pieces
    // fill left all but empty in it (the cut between the regions ran down one of
    // the grid's uprights, a cell set lower than its row's others): a part
    // of this table, not a table of its own.
    auto part_of_grid = [&](const std::vector<RuledTable>& own) {
      const BlockKind& w = rt.region.block;
      // Two columns of frames may be pictures set side by side (pages shown
      // two up), each read whole: three columns or more are a table's.
      if (own.size() != 1 || w.type != BlockType::Table || w.column_count() < 3) return false;
      const BlockKind& p = own[0].region.block;
      if (p.type != BlockType::Table || p.column_count() != w.column_count()) return false;
      auto filled = [](const BlockKind& k, size_t c) {
        size_t n = k.header && c < k.header->size() && !trim((*k.header)[c]).empty();
        for (const auto& row : k.rows) n += c < row.size() && !trim(row[c]).empty();
        return n;
      };
      for (size_t c = 0; c < w.column_count(); ++c)
        if (filled(w, c) >= 2 && 2 * filled(p, c) < filled(w, c)) return true;
      return false;
    };
    // The uprights of the grid that holds the table's lines: the same for
    // every piece below, and asked of a piece only when the table holds its
    // rows, so sought then alone.
    std::vector<float> uprights;
    if (holds_its_rows)
      for (const auto& g : rule_grids.grids) {
        auto [xs, ys, grid_h] = grid_boundaries(g, rule_grids.h, rule_grids.v, true);
        if (xs.size() < 3 || ys.size() < 2) continue;
        if (std::all_of(rt.consumed_lines.begin(), rt.consumed_lines.end(),
                        [&](size_t k) { return line_inside_grid(work[k], xs, ys); })) {
          uprights = std::move(xs);
          break;
        }
      }
    bool discard = false;
    for (auto& [path, idx] : groups) {
      if (idx.size() < 2) continue;
      std::vector<ProjectedLine> sub;
      for (size_t k : idx) sub.push_back(work[k]);
      // The piece read on the grid whole: with the boxes over or under the
      // table left out, a piece of its rows may read as a table where the
      // grid's empty boxes said it was none.
      const auto own = detect_ruled_tables(sub, rule_grids, page.width, page.height, false, false);
      if (part_of_grid(own)) continue;
      if (!own.empty() || piece_reads_apart(sub, rt.region.block, holds_its_rows, uprights)) {
        discard = true;
        break;
      }
    }
    if (discard) continue;
    if (rt.region.block.type == BlockType::Table && rt.region.block.column_count() < 2) continue;
    float y = std::numeric_limits<float>::infinity();
    for (size_t k : rt.consumed_lines) y = std::min(y, work[k].y);
    LayoutBlock b;
    b.kind = rt.region.block;
    b.bbox = lines_box(work, rt.consumed_lines);
    b.origin = kOriginNone;
    placed.push_back(FloatingBlock{y, std::move(b)});
    claimed.insert(rt.consumed_lines.begin(), rt.consumed_lines.end());
  }
  if (!claimed.empty()) {
    std::vector<ProjectedLine> rest;
    for (size_t k = 0; k < work.size(); ++k)
      if (!claimed.count(k)) rest.push_back(std::move(work[k]));
    work = std::move(rest);
  }
  // Gathered once: the merge across regions and every region's reading ask.
  const std::vector<ThinRule> page_thin_rules = thin_rules(page.graphics);
  std::vector<CrossRegionMerge> merges;
  if (!toc) {
    std::vector<Rect> drawings = page.figures;
    drawings.insert(drawings.end(), page.boxes.begin(), page.boxes.end());
    merges = cross_region_merge(work, drawings, column_rules, page.drawn_boxes, page_thin_rules);
    join_table_foot_lines(work, merges, page_thin_rules);
  }
  // Regions.
  std::vector<std::pair<size_t, size_t>> regions;
  for (size_t i = 0; i < work.size();) {
    size_t j = i;
    while (j < work.size() && work[j].region_path == work[i].region_path) ++j;
    // The carried entries over the text of a chapter that opens under
    // them in one region: the text, prose (a line of eight words or more),
    // is read as text, its names set in the margin apart, not as more
    // entries.
    size_t k = i;
    while (contents_run_on > 0 && k < j && work[k].y < contents_run_on) ++k;
    const auto below = [&](auto&& pred) {
      return std::all_of(work.begin() + static_cast<long>(k), work.begin() + static_cast<long>(j), pred);
    };
    if (k > i && k < j && below([&](const ProjectedLine& l) { return l.y >= contents_run_on; }) &&
        !below([](const ProjectedLine& l) { return lettered_words(l.text) < 8; })) {
      regions.push_back({i, k});
      i = k;
    }
    regions.push_back({i, j});
    i = j;
  }
  // Horizontal rules from drawn segments.
  struct RuleAt {
    float y, x0, x1, thickness;
  };
  std::vector<RuleAt> rule_ys;
  // Only a long rule can part the text; the searches below, costly over a
  // drawing's strokes, are made only where there is one.
  std::vector<size_t> long_rules;
  if (page.width > 0)
    for (size_t e = 0; e < page.graphics.size(); ++e)
      if (auto* l = std::get_if<LineSegment>(&page.graphics[e]);
          l && std::fabs(l->x0 - l->x1) >= 0.3f * page.width && l->stroke_width <= 2 &&
          std::fabs(l->y0 - l->y1) <= 2)
        long_rules.push_back(e);
  if (!long_rules.empty()) {
    auto flags = rule_lattice_flags(page.graphics);
    // A rule with upright sides at both ends is the top or bottom of a
    // frame (a boxed example, a table's border), no break in the text.
    std::vector<const LineSegment*> uprights;
    for (const auto& g : page.graphics)
      if (auto* l = std::get_if<LineSegment>(&g))
        if (std::fabs(l->x0 - l->x1) <= 2 && std::fabs(l->y0 - l->y1) > 2) uprights.push_back(l);
    auto side_at = [&](float x, float y) {
      for (const auto* u : uprights)
        if (std::fabs((u->x0 + u->x1) / 2 - x) <= 2 && std::min(u->y0, u->y1) <= y + 2 &&
            std::max(u->y0, u->y1) >= y - 2)
          return true;
      return false;
    };
    // A leader drawn from a marked word to a note in the margin: the rule
    // turns at one end down or up an upright, which turns again and goes on
    // the same way, into the note's frame. It marks, it parts no text.
    std::vector<const LineSegment*> flats;
    for (const auto& g : page.graphics)
      if (auto* l = std::get_if<LineSegment>(&g))
        if (std::fabs(l->y0 - l->y1) <= 0.5f && std::fabs(l->x0 - l->x1) > 1) flats.push_back(l);
    auto near = [](float ax, float ay, float bx, float by) {
      return std::fabs(ax - bx) <= 1 && std::fabs(ay - by) <= 1;
    };
    auto leads_on = [&](float x, float y, float away) {
      for (const auto* u : uprights)
        for (int end = 0; end < 2; ++end) {
          const float ux = end ? u->x1 : u->x0, uy = end ? u->y1 : u->y0;
          const float ox = end ? u->x0 : u->x1, oy = end ? u->y0 : u->y1;
          if (!near(ux, uy, x, y)) continue;
          for (const auto* f : flats) {
            if (std::fabs(f->y0 - oy) > 1) continue;
            // The far end of a piece that starts where the upright ends.
            const bool from0 = std::fabs(f->x0 - ox) <= 1, from1 = std::fabs(f->x1 - ox) <= 1;
            if (from0 == from1) continue;
            if (((from0 ? f->x1 : f->x0) - ox) * away > 1) return true;
          }
        }
      return false;
    };
    std::vector<RuleAt> cands;
    for (size_t e : long_rules) {
      if (flags[e]) continue;
      const auto* l = &std::get<LineSegment>(page.graphics[e]);
      float y = (l->y0 + l->y1) / 2;
      bool underline = false;
      for (const auto& line : page.lines)
        if (std::fabs(y - (line.y + line.height)) < 3 && std::min(l->x0, l->x1) >= line.x - 2 &&
            std::max(l->x0, l->x1) <= line.x + line.width + 2)
          underline = true;
      float x0 = std::min(l->x0, l->x1), x1 = std::max(l->x0, l->x1);
      if (leads_on(x1, y, 1) || leads_on(x0, y, -1)) continue;
      if (!underline && !(side_at(x0, y) && side_at(x1, y))) cands.push_back({y, x0, x1, l->stroke_width});
    }
    std::stable_sort(cands.begin(), cands.end(),
                     [](const RuleAt& a, const RuleAt& b) { return total_less(a.y, b.y); });
    for (const auto& c : cands) {
      if (rule_ys.empty() || !(c.y - rule_ys.back().y < 1)) {
        rule_ys.push_back(c);
      } else {
        rule_ys.back().x0 = std::min(rule_ys.back().x0, c.x0);
        rule_ys.back().x1 = std::max(rule_ys.back().x1, c.x1);
        rule_ys.back().thickness = std::max(rule_ys.back().thickness, c.thickness);
      }
    }
  }
  std::vector<FloatingBlock> floats;
  for (const auto& r : rule_ys) floats.push_back(FloatingBlock{r.y, FloatingRule{r.x0, r.x1, r.thickness}});
  if (images)
    for (const auto& img : page.images) floats.push_back(FloatingBlock{img.y, img});
  for (auto& p : placed) floats.push_back(std::move(p));
  std::stable_sort(floats.begin(), floats.end(),
                   [](const FloatingBlock& a, const FloatingBlock& b) { return total_less(a.y, b.y); });
  std::vector<LayoutBlock> out;
  std::vector<size_t> region_starts;
  std::vector<bool> region_index;  // each region's lines read as an index's
  struct RegionSize {
    float largest;
    float first;
    bool initial;  // its first line opens with a dropped initial
    float top, bottom;
    float left = 0, right = 0;
    size_t first_line = 0, end_line = 0;  // its lines in `work`
  };
  std::vector<RegionSize> region_sizes;
  struct Extent {
    float top, bottom, left, right;
  };
  std::vector<Extent> extents;
  for (auto [s, e] : regions) {
    float inf = std::numeric_limits<float>::infinity();
    Extent x{inf, -inf, inf, -inf};
    for (size_t k = s; k < e; ++k) {
      x.top = std::min(x.top, work[k].y);
      x.bottom = std::max(x.bottom, work[k].y + work[k].height);
      x.left = std::min(x.left, work[k].x);
      x.right = std::max(x.right, work[k].x + work[k].width);
    }
    extents.push_back(x);
  }
  // A rule beside a region's text, between its lines in height but over
  // or under none of them, that stands over or under a region read later,
  // or between its lines (a table's rules in the next column, beside a
  // paragraph of this one), is that region's: it cuts none of this one's
  // paragraphs.
  // A rule that reaches to the region's side (the top of a box round a
  // margin's names and the text beside them) parts the region's lines too.
  auto left_for_later = [&](const FloatingBlock& f, size_t r) {
    auto* rule = std::get_if<FloatingRule>(&f.content);
    constexpr float apart = 8;  // less than a column gap
    if (!rule || (rule->x0 < extents[r].right + apart && rule->x1 > extents[r].left - apart)) return false;
    constexpr float reach = 36;  // a few lines of text
    for (size_t q = r + 1; q < extents.size(); ++q)
      if (rule->x0 < extents[q].right && rule->x1 > extents[q].left && extents[q].top - reach <= f.y &&
          f.y <= extents[q].bottom + reach)
        return true;
    return false;
  };
  // Nor does one wholly beside it, over or under no region's text (a
  // stroke of a drawing set by the paragraph), between two of its lines
  // set at a paragraph's leading: it parts nothing, and read there it
  // would cut the paragraph, a word broken at that line's end in two. It
  // waits for the page's end. Lines further apart (a syntax diagram's
  // rows, each with its track beside it) are left apart by it as before.
  auto beside_all = [&](const FloatingBlock& f, size_t r) {
    auto* rule = std::get_if<FloatingRule>(&f.content);
    constexpr float apart = 8;
    if (!rule || !(f.y > extents[r].top && f.y < extents[r].bottom) ||
        !(rule->x0 >= extents[r].right + apart || rule->x1 <= extents[r].left - apart))
      return false;
    const ProjectedLine *above = nullptr, *below = nullptr;
    for (size_t k = regions[r].first; k < regions[r].second; ++k) {
      const auto& l = work[k];
      if (l.y + l.height / 2 <= f.y) {
        if (!above || l.y > above->y) above = &l;
      } else if (!below || l.y < below->y) {
        below = &l;
      }
    }
    return above && below &&
           below->y - (above->y + above->height) <= 0.5f * std::min(above->height, below->height);
  };
  std::vector<bool> taken(floats.size(), false);
  std::vector<FloatingBlock> held_to_end;
  for (size_t r = 0; r < regions.size(); ++r) {
    auto [s, e] = regions[r];
    float top = extents[r].top, bottom = extents[r].bottom;
    for (size_t k = 0; k < floats.size() && floats[k].y <= bottom; ++k)
      if (!taken[k] && floats[k].y < top) {
        out.push_back(floating_to_block(std::move(floats[k])));
        taken[k] = true;
      }
    ClassifyInput in;
    std::vector<ProjectedLine> region_lines(work.begin() + static_cast<long>(s),
                                            work.begin() + static_cast<long>(e));
    for (size_t k = 0; k < floats.size() && floats[k].y <= bottom; ++k)
      if (!taken[k] && !left_for_later(floats[k], r)) {
        if (beside_all(floats[k], r)) {
          if (debug_md()) {
            const auto& rule = std::get<FloatingRule>(floats[k].content);
            diagnostic_printf("[md] rule beside the text held y=%.1f x=%.1f..%.1f text x=%.1f..%.1f\n",
                              floats[k].y, rule.x0, rule.x1, extents[r].left, extents[r].right);
          }
          taken[k] = true;
          held_to_end.push_back(std::move(floats[k]));
          continue;
        }
        in.floating.push_back(std::move(floats[k]));
        taken[k] = true;
      }
    for (auto& m : merges)
      if (m.path_prefix == work[s].region_path) {
        in.tables = m.tables;
        break;
      }
    in.lines = &region_lines;
    in.page = &page;
    in.rule_grids = &rule_grids;
    in.thin_rules = &page_thin_rules;
    in.size_table = &page_sizes;
    in.body_size = body_size;
    in.outline = &outline;
    // On a page that a contents runs on to, only the regions the carried
    // entries reach are contents: a table or a listing under them is read
    // as the text's.
    in.toc_page = toc && (contents_run_on <= 0 ||
                          std::any_of(region_lines.begin(), region_lines.end(),
                                      [&](const ProjectedLine& l) { return l.y < contents_run_on; }));
    // A contents list over a chapter's first sections (its own contents)
    // makes the page an index by its count of lines ending in page numbers;
    // a region of that page with no such line that holds prose (a line of
    // eight words or more) is its text, read as text. A region of entries
    // cut from their numbers, or of the numbers, holds none.
    auto text_here = [&] {
      return std::none_of(region_lines.begin(), region_lines.end(),
                          [](const ProjectedLine& l) { return is_index_entry_line(l.text); }) &&
             std::any_of(region_lines.begin(), region_lines.end(),
                         [](const ProjectedLine& l) { return lettered_words(l.text) >= 8; });
    };
    in.index_page = (index && !(toc && text_here())) || is_command_index_region(region_lines);
    in.debug = debug_md();
    bool index_region = in.index_page;
    auto blocks = classify_region(std::move(in));
    if (!blocks.empty()) {
      region_starts.push_back(out.size());
      region_index.push_back(index_region);
      // Its largest line's type size, how many lines it holds and its
      // first line's size.
      auto size_of = [](const ProjectedLine& l) { return l.size_hint ? *l.size_hint : l.size; };
      float largest = 0, top = work[s].y, bottom = work[s].y + work[s].height;
      float left = work[s].x, right = work[s].x + work[s].width;
      for (size_t k = s; k < e; ++k) {
        largest = std::max(largest, size_of(work[k]));
        top = std::min(top, work[k].y), bottom = std::max(bottom, work[k].y + work[k].height);
        left = std::min(left, work[k].x), right = std::max(right, work[k].x + work[k].width);
      }
      region_sizes.push_back(
          {largest, size_of(work[s]), work[s].opens_with_initial, top, bottom, left, right, s, e});
      for (auto& b : blocks) out.push_back(std::move(b));
    }
  }
  for (size_t k = 0; k < floats.size(); ++k)
    if (!taken[k]) out.push_back(floating_to_block(std::move(floats[k])));
  for (auto& f : held_to_end) out.push_back(floating_to_block(std::move(f)));
  // Paragraphs cut by a region boundary.
  if (region_starts.size() >= 2) {
    // Each region's first block, and whether that region and the one before
    // it are read as an index's.
    // A paragraph runs on into the next region in its own size: a region
    // of lines all set smaller than the next one's first (a float column's
    // captions beside the text) ends with its last line, whatever the next
    // region opens with. A line or so of scripts over a display's line is
    // left to the other tests, but not a line or two set smaller a line's
    // white and more over the next region (a running head over the text
    // that goes on from the page before, "6 test chapter" over "amet
    // tortor ..."). Nor does one run on into a region opening with a
    // dropped initial: that opens a paragraph.
    struct Boundary {
      bool index = false, same_size = true, initial = false;
      size_t region = 0;
    };
    std::map<size_t, Boundary> boundary;
    for (size_t r = 1; r < region_starts.size(); ++r) {
      const auto& before = region_sizes[r - 1];
      const auto& next = region_sizes[r];
      const bool apart = next.top - before.bottom > 1.5f * std::max(next.first, 1.0f);
      const bool smaller =
          (before.end_line - before.first_line >= 3 || apart) && before.largest > 0 && before.largest < 0.95f * next.first;
      boundary[region_starts[r]] = {region_index[r] && region_index[r - 1], !smaller, region_sizes[r].initial,
                                    r};
    }
    // A block whose lines all stand in a drawing: its labels, which the
    // caption over them is left to carry as it did.
    auto drawing_labels = [&](const LayoutBlock& b) {
      if (!b.bbox) return false;
      size_t held = 0;
      for (const auto& l : work) {
        const float cx = l.x + l.width / 2, cy = l.y + l.height / 2;
        if (cx < b.bbox->x - 1 || cx > b.bbox->x + b.bbox->width + 1 || cy < b.bbox->y - 1 ||
            cy > b.bbox->y + b.bbox->height + 1)
          continue;
        if (!l.in_region) return false;
        ++held;
      }
      return held > 0;
    };
    // A sentence ended at the foot of a column of justified prose, its line
    // there full, goes on atop the next column, the column beside it of one
    // width, where that column's first line stands at its edge: in text
    // whose paragraphs open set in by an indent (a line so set in under a
    // line ending short, in either column), one opening there would be set
    // in too. A paragraph's last line seldom fills the measure.
    auto runs_on_past_foot = [&](size_t r, const LayoutBlock& P, const LayoutBlock& B) {
      const auto& col = region_sizes[r - 1];
      const auto& next = region_sizes[r];
      const float em = std::max(next.first, 1.0f);
      const float w0 = col.right - col.left, w1 = next.right - next.left;
      if (!P.bbox || !B.bbox || !(next.left > col.right) || !(std::fabs(w0 - w1) <= 0.1f * std::max(w0, w1)) ||
          !(next.top < col.bottom - 2 * em) || col.end_line <= col.first_line || next.end_line <= next.first_line)
        return false;
      const ProjectedLine& foot = work[col.end_line - 1];
      const ProjectedLine& head = work[next.first_line];
      // The foot's line may be the paragraph's first, set in by its indent.
      const float foot_in = foot.x - col.left;
      const bool foot_at_edge = foot_in <= 1.0f || paragraph_indent(foot_in, em);
      if (foot.y + foot.height < col.bottom - 0.5f || !foot_at_edge ||
          foot.x + foot.width < col.right - full_line_slack_em * em || P.bbox->y + P.bbox->height < col.bottom - 0.5f)
        return false;
      if (head.y > next.top + 0.5f || head.x > next.left + 1.0f || B.bbox->y > next.top + 0.5f) return false;
      auto opens_indented = [&](const RegionSize& c) {
        for (size_t q = c.first_line + 1; q < c.end_line; ++q) {
          const auto &l = work[q], &above = work[q - 1];
          const float set_in = l.x - c.left;
          if (paragraph_indent(set_in, em) && above.x + above.width < c.right - em &&
              l.x + l.width >= c.right - full_line_slack_em * em)
            return true;
        }
        return false;
      };
      return opens_indented(col) || opens_indented(next);
    };
    std::vector<LayoutBlock> rebuilt;
    // Names in typewriter type, each alone in a box of a drawing (a tree of
    // folders and files): one listing, a box's name a line, where each
    // box's region made a listing of one line. `boxed_names` is the one
    // being gathered, the last of `rebuilt`.
    bool boxed_names = false;
    auto boxed_name = [&](const LayoutBlock& b) {
      return b.kind.type == BlockType::Code && b.kind.lines.size() == 1 && b.bbox &&
             smallest_box_holding(*b.bbox, page.drawn_boxes);
    };
    for (size_t k = 0; k < out.size(); ++k) {
      auto& B = out[k];
      if (auto at = boundary.find(k); at != boundary.end() && !rebuilt.empty()) {
        auto& P = rebuilt.back();
        if (boxed_name(B) && P.kind.type == BlockType::Code && (boxed_names || boxed_name(P))) {
          join_listing(P, std::move(B));
          boxed_names = true;
          continue;
        }
        if (continues_table(P, B)) {
          for (auto& row : B.kind.rows) P.kind.rows.push_back(std::move(row));
          P.bbox = union_rect(*P.bbox, *B.bbox);
          continue;
        }
        if (continues_listing(P, B)) {
          join_listing(P, std::move(B));
          continue;
        }
        // An index's command name alone at a column's foot, read as a
        // listing's line, its leader and references atop the next column
        // (". . . . 222, 235"): the entry's first line.
        if (lone_name_over_leader(P, B)) {
          P = name_paragraph(P);
          P.kind.text += ' ';
          P.kind.text += trim_start(B.kind.text);
          join_runs(P.runs, false, std::move(B.runs), false);
          if (B.bbox) P.bbox = P.bbox ? union_rect(*P.bbox, *B.bbox) : B.bbox;
          continue;
        }
        if (P.kind.type == BlockType::Paragraph && B.kind.type == BlockType::Paragraph &&
            at->second.same_size && !at->second.initial && !B.kind.bold && !B.kind.italic &&
            !B.kind.opens_entry && !symbol_pairs_paragraph(P) && !symbol_pairs_paragraph(B) &&
            !opens_glyph_row(B.kind.text) && !across_boxes_side_by_side(P.bbox, B.bbox, page.boxes, work) &&
            !(caption_over_white(P, B, region_sizes[at->second.region].first) && !drawing_labels(B)) &&
            // A drawn box's label runs on into no other box nor the text by it.
            !(P.bbox && B.bbox &&
              smallest_box_holding(*P.bbox, page.drawn_boxes) !=
                  smallest_box_holding(*B.bbox, page.drawn_boxes)) &&
            !display_over_text(P.kind.text, P.bbox, B.bbox)) {
          auto pt = trim_end(P.kind.text);
          auto bt = trim_start(B.kind.text);
          bool hyphen = pt.size() >= 2 && hyphen_continues(pt, bt);
          static const std::u32string enders = U"!\").:;?]\u3002\u300D\u300F\u201D";
          char32_t pl = last_char(pt);
          bool space = !bt.empty() && is_lower(first_char(bt)) && enders.find(pl) == std::u32string::npos;
          // An index's entry that ends in its page references is whole; the
          // next column opens the next entry. Its numbers may be set in bold
          // (where a term is defined), the marks of which end the text.
          std::string refs_end(pt);
          std::erase(refs_end, '*');
          if (index && (ends_in_page_references(refs_end) || ends_in_whole_references(refs_end)))
            space = false;
          // A letter group's head, the white under it parting the regions,
          // heads the entries under it and is none of them.
          if (index && letter_group_head(pt, bt)) space = false;
          if (version_label_after_page(pt, bt)) space = false;
          // So is an entry led to its references under the next column's
          // first, on a page too short to read as an index.
          if (led_to_references(pt) && led_to_references(bt)) space = false;
          // One broken by the column's foot, its references not complete (a
          // comma, a leader or a name last), goes on with the references
          // atop the next column.
          if (at->second.index && index_entry_runs_on(pt, bt, true)) space = true;
          // A term alone at the column's foot, no references of its own and
          // not broken after a comma or a dash, its line short of the
          // column's measure (up to the next column, an em of gutter aside)
          // by more than the next word, is no entry broken there: the entry
          // atop the next column (its first subentry) stands apart.
          if (at->second.index && space && P.bbox && ends_in_page_references(bt) && pl != U',' &&
              !is_dash_or_hyphen(pl) &&
              std::none_of(pt.begin(), pt.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const auto& col = region_sizes[at->second.region - 1];
            const auto& next = region_sizes[at->second.region];
            const float em = std::max(next.first, 1.0f);
            const size_t word = std::min(bt.find(' '), bt.size());
            if (P.bbox->y + P.bbox->height <= col.bottom + 0.5f && next.left > col.right &&
                P.bbox->x + P.bbox->width + 0.6f * em * static_cast<float>(word) + 3 * em <= next.left)
              space = false;
          }
          if (!space && !hyphen && !index && !at->second.index && !bt.empty() && is_upper(first_char(bt)) &&
              std::u32string_view(U".!?").find(pl) != std::u32string_view::npos &&
              runs_on_past_foot(at->second.region, P, B))
            space = true;
          // A dash ending the region's last line after a word stays, the
          // next region's word right after it.
          bool dash = space && dash_runs_on(pt, bt);
          if (hyphen || space) {
            std::string text(pt);
            if (hyphen) {
              text.pop_back();
              text += bt;
            } else if (dash) {
              text += bt;
            } else {
              text += ' ';
              text += bt;
            }
            P.kind.text = std::move(text);
            join_runs(P.runs, hyphen || dash, std::move(B.runs), dash);
            if (B.bbox) P.bbox = P.bbox ? union_rect(*P.bbox, *B.bbox) : B.bbox;
            continue;
          }
        }
      }
      boxed_names = false;
      rebuilt.push_back(std::move(B));
    }
    out = std::move(rebuilt);
  }
  // The same name ending the page under an entry of such an index, its
  // leader and references atop the next page: the entry's first line, to
  // go on with them there.
  if (out.size() >= 2 && last_entry_name(out[out.size() - 2], out.back()))
    out.back() = name_paragraph(out.back());
  drop_one_dot_leaders(out, index);
  // After the rejoin: its region starts count the blocks as classified.
  drop_table_borders(out);
  return out;
}

static float line_size_for_stats(const ProjectedLine& l) { return l.size_hint ? *l.size_hint : l.size; }

static size_t wide_weight(char32_t c) {
  bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x4DBF) ||
              (c >= 0x4E00 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
              (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
              (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// A cell of a font's table of its glyphs: a character's code and a colon,
// the glyph, then its name in brackets ("54: 6 (six)", "\"003B6: \u03B6
// (small zeta, greek)"). Set small over many pages, the tables are no
// prose however many letters their names hold, nor do those letters weigh
// against the prose's.
static bool glyph_code_cell(std::string_view t) {
  t = trim(t);
  // A code in hexadecimal after a quote, or in figures; -1 for a glyph
  // with no code.
  if (t.starts_with("-1:")) t.remove_prefix(1);
  size_t q = t.starts_with('"') ? 1 : 0;
  const size_t from = q;
  while (q < t.size() && std::isxdigit(static_cast<unsigned char>(t[q]))) ++q;
  const size_t n = q - from;
  if (n == 0 || n > 6 || (from == 0 && !all_ascii_digits(t.substr(0, q)))) return false;
  if (q < t.size() && t[q] == ' ') ++q;
  if (q >= t.size() || t[q] != ':') return false;
  // The glyph: a few characters at most (none where it has no code point
  // of its own), then the bracketed name.
  auto rest = trim(t.substr(q + 1));
  const size_t open = rest.find('(');
  return open != std::string_view::npos && char_count(trim(rest.substr(0, open))) <= 4;
}

void BodySizeTally::add(const ProjectedPage& p) {
  for (const auto& l : p.lines) {
    if (is_rotated_line(l.items)) continue;
    float s = line_size_for_stats(l);
    if (!(s > 0)) continue;
    auto key = sat_u32(std::round(s * 100.0));
    auto& v = votes_.try_emplace(key, s, 0.0).first->second;
    v.second += std::max<size_t>(char_count(l.text), 1);
    if (l.in_region)
      drawn_votes_.try_emplace(key, s, 0.0).first->second.second += std::max<size_t>(char_count(l.text), 1);
    if (glyph_code_cell(l.text)) continue;
    // Letters and figures only (an index's leader dots are no prose), and
    // of prose only those outside typewriter type on a line with a run of
    // them: an index's names and their pages, a listing's numbers, are none.
    // Weighed against all the letters (not in the vote for the text's size),
    // a kanji or kana counts as wide as it is, two Latin letters: a Chinese
    // or Japanese line says as much in half the letters.
    double letters = 0, prose = 0, wide_prose = 0;
    auto count = [&](const TextItem& piece) {
      bool code = item_style(piece).code;
      for (char32_t c : utf8_decode(piece.text))
        if (is_alnum(c)) {
          const auto w = static_cast<double>(wide_weight(c));
          letters += w;
          if (!code) ++prose, wide_prose += w;
        }
    };
    // A run glued from pieces in several faces (a listing's number and its
    // code) counts each piece in its own face.
    for (const auto& it : l.items) {
      if (it.spans.empty()) {
        count(it);
      } else {
        for (const auto& piece : it.spans) count(piece);
      }
    }
    letters_ += letters;
    if (prose >= 16) prose_votes_.try_emplace(key, s, 0.0).first->second.second += prose;
    if (wide_prose >= 16) wide_prose_ += wide_prose;
  }
}

static float best_body_size(const std::map<uint32_t, std::pair<float, double>>& votes) {
  double M = 0;
  for (auto& [k, v] : votes) M = std::max(M, v.second);
  float best = 0;
  for (auto& [k, v] : votes)
    if (v.second >= std::floor(0.5 * M)) best = std::max(best, v.first);
  return best;
}

float BodySizeTally::finish() const {
  if (votes_.empty()) return 0;
  const float body = best_body_size(votes_);
  // A package's documentation set mostly in listings of a smaller type:
  // the body is its prose's size, the size most of its letters have, or
  // every line of prose reads as a heading. Listings set larger than the
  // text still count (their lines are no headings), and so does
  // typewriter type where prose is too little of the text (a document in
  // typewriter type, its headings in another face).
  const std::pair<float, double>* text = nullptr;
  for (auto& [k, v] : prose_votes_)
    if (!text || v.second > text->second) text = &v;
  const float chosen = text && 8 * wide_prose_ >= letters_ && text->first > body ? text->first : body;
  // A drawing's labels (a periodic table's cells at three points) may
  // outnumber the prose's characters: where they gave the body its size,
  // the text outside the drawings sets it, set at least a third larger and
  // of more than a page's half at its size and an eighth of the whole
  // (else every line of that text ranks a heading's size in the whole
  // document and none on a page read alone). A slide's or a sheet's few
  // lines outside its boxes are its titles, no body.
  const auto key = sat_u32(std::round(chosen * 100.0));
  const auto at = votes_.find(key), drawn = drawn_votes_.find(key);
  if (at == votes_.end() || drawn == drawn_votes_.end() || 2 * drawn->second.second < at->second.second)
    return chosen;
  std::map<uint32_t, std::pair<float, double>> outside;
  double all = 0, out = 0;
  for (const auto& [k, v] : votes_) {
    const auto d = drawn_votes_.find(k);
    const double rest = v.second - (d == drawn_votes_.end() ? 0.0 : d->second.second);
    all += v.second;
    if (rest <= 0) continue;
    outside.emplace(k, std::make_pair(v.first, rest));
    out += rest;
  }
  if (outside.empty() || 8 * out < all) return chosen;
  const float text_size = best_body_size(outside);
  const auto text_votes = outside.find(sat_u32(std::round(text_size * 100.0)));
  constexpr double half_page = 1500;  // characters
  if (text_size < 1.33f * chosen || text_votes == outside.end() || text_votes->second.second < half_page)
    return chosen;
  return text_size;
}

float document_body_size(const std::vector<ProjectedPage>& pages) {
  BodySizeTally tally;
  for (const auto& p : pages) tally.add(p);
  return tally.finish();
}

// A title page: a few lines, none of them at the body size. Its sizes rank
// nothing else in the document; its largest line is the document's title.
static bool is_cover_page(const ProjectedPage& page, float body_size) {
  size_t lines = 0;
  for (const auto& l : page.lines) {
    if (is_blank(l.text)) continue;
    if (++lines > 12) return false;
    if (std::fabs(line_size_for_stats(l) - body_size) <= 0.5f) return false;
  }
  return lines > 0 && body_size > 0;
}

// "2.1 Title", "3.4.1 标题": a dotted section number, a space, then a letter.
static bool opens_with_subsection_number(std::string_view text) {
  auto t = trim(text);
  size_t i = 0, dots = 0;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) {
    if (t[i] == '.') {
      if (i == 0 || t[i - 1] == '.') return false;
      ++dots;
    }
    ++i;
  }
  if (dots == 0 || i == 0 || t[i - 1] == '.' || i >= t.size() || t[i] != ' ') return false;
  auto rest = utf8_decode(trim(t.substr(i)));
  return !rest.empty() && is_alpha(rest[0]);
}

static std::string size_repeat_key(std::string_view text) {
  std::string out;
  for (char32_t c : utf8_decode(to_lower(text))) {
    if (is_space(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    utf8_append(out, c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void HeadingSizeTally::add(const ProjectedPage& p, bool first_page) {
  auto margin = [&](const ProjectedLine& l) { return body_ + (l.size_from_height ? 1.5f : 0.5f); };
  // Texts repeated as big lines on many pages (running chapter titles) do not make heading sizes.
  // A full page that is another page again, word for word (a sheet printed
  // twice in other colours), repeats nothing: a specimen's name in its title
  // and again in a sheet's foot is set twice, not four times. A page of a few
  // lines (a running title over a blank page) still counts.
  bool again = false;
  if (p.lines.size() > 12) {
    std::string whole;
    for (const auto& l : p.lines) (whole += l.text) += '\n';
    again = !pages_seen_.insert(text_digest(whole)).second;
  }
  for (const auto& l : p.lines) {
    if (again) break;
    if (is_rotated_line(l.items) || l.in_region || is_caption_label(l.text)) continue;
    if (line_size_for_stats(l) > margin(l)) ++repeats_[text_digest(size_repeat_key(l.text))];
  }
  if (page_count_ > 1 && is_cover_page(p, body_)) return;
  for (const auto& l : p.lines) {
    if (is_rotated_line(l.items) || l.in_region) continue;
    float s = line_size_for_stats(l);
    if (structure_heading(l.marked_content_id, p.structure)) {
      tagged_ = true;
      tagged_max_ = std::max(tagged_max_, s);
    }
    if (is_caption_label(l.text)) continue;
    if (!(s > margin(l))) continue;
    // A chapter label joins the title below it; a regular-weight line only
    // a little larger than the body (an author line) ranks no heading.
    if (is_chapter_label(l.text)) continue;
    bool bold = all_bold(l);
    if (s < 1.15f * body_ && !bold) continue;
    Line c;
    c.size = s;
    c.key = text_digest(size_repeat_key(l.text));
    c.bold = bold;
    c.byline_breaker = !first_page || l.anchor != 2 || bold;
    if (l.marked_content_id)
      for (const auto& e : p.structure)
        if (std::find(e.mcids.begin(), e.mcids.end(), *l.marked_content_id) != e.mcids.end()) c.owned = true;
    for (char32_t ch : utf8_decode(l.text)) {
      if (is_space(ch)) continue;
      c.chars += wide_weight(ch);
      if (is_alpha(ch)) c.letters += wide_weight(ch);
    }
    c.subsection_number = opens_with_subsection_number(l.text);
    c.sign_note = l.text.starts_with("! ") && lettered_words(l.text) >= 2;
    if (c.sign_note && !bold) {
      const auto pieces = style_pieces(l);
      c.bold_sign = !pieces.empty() && trim(pieces[0].text) == "!" && item_style(*pieces[0].piece).bold;
    }
    lines_.push_back(std::move(c));
  }
}

std::vector<SizeLevel> HeadingSizeTally::finish() const {
  float body_size = body_;
  struct Cand {
    float size;
    size_t lines = 0, chars = 0, letters = 0, bold_lines = 0, numbered_lines = 0, sign_notes = 0, bold_signs = 0;
    // Every line centred in regular weight on the first page: a byline.
    bool byline = true;
  };
  std::map<uint32_t, Cand> cands;
  bool untagged = false;
  for (const auto& l : lines_) {
    if (auto it = repeats_.find(l.key); it != repeats_.end() && it->second >= 3) continue;
    if (!l.owned) untagged = true;
    auto& c = cands.try_emplace(sat_u32(std::round(l.size * 100.0)), Cand{l.size}).first->second;
    c.lines += 1;
    if (l.bold && !l.sign_note) c.bold_lines += 1;
    if (l.subsection_number) c.numbered_lines += 1;
    if (l.sign_note) c.sign_notes += 1;
    if (l.bold_sign) c.bold_signs += 1;
    if (l.byline_breaker) c.byline = false;
    c.chars += l.chars;
    c.letters += l.letters;
  }
  bool tagged = tagged_;
  float tagged_max = tagged_max_;
  float largest = 0;
  for (auto& [key, c] : cands) largest = std::max(largest, c.size);
  std::vector<std::pair<float, bool>> kept;
  for (auto& [key, c] : cands) {
    // The author lines centred under an article's title rank no heading.
    if (c.byline && c.size < largest) continue;
    double a = static_cast<double>(c.chars), b = static_cast<double>(c.lines);
    double x = a / std::max(b, 1.0);
    bool shape = (c.lines == 1 && c.size >= 1.5f * body_size && c.chars > 1) || (a > 9 && x >= 8);
    // Short section titles ("1 Overview", "2 Hints") all in bold still rank:
    // else their subsections would outrank them.
    if (!shape && c.lines >= 2 && c.bold_lines == c.lines && x >= 4) shape = true;
    // A numbered subsection alone at its size with a short title ("2.1 安装",
    // two CJK letters) still ranks.
    if (!shape && c.lines == 1 && c.bold_lines == 1 && c.numbered_lines == 1 && c.letters >= 2) shape = true;
    // Half of it letters or fewer: a formula set large (two long arrows
    // and two letters), no heading.
    if (!shape || x > 200 || a == 0 || static_cast<double>(c.letters) / a <= 0.5) continue;
    // Many long lines at one size are running text, not headings: a
    // package's documentation set mostly in small listings has its prose
    // above the size most of its text takes.
    if (c.lines >= 40 && x >= 40) continue;
    if (tagged && !untagged && !(c.size > tagged_max + 0.6f)) continue;
    // Headings of this size set in bold at least half the time: a regular
    // line of the same size (an article's author and date beside its bold
    // subsections) is text.
    // Notes opened by a large sign at this size, a line each, tell nothing
    // of the headings' weight; a regular note stands at this size by its
    // sign alone, and a bold sign weighs as a bold line would, back among
    // the lines as among the bold ones (a size of a few large samples and
    // of many notes, their signs bold, is bold).
    const size_t bold = c.bold_lines + c.bold_signs;
    kept.push_back({c.size, bold >= 2 && 2 * bold >= c.lines - c.sign_notes + c.bold_signs});
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<SizeLevel> out;
  for (size_t i = 0; i < kept.size() && i < 6; ++i)
    out.push_back(SizeLevel{kept[i].first, static_cast<uint8_t>(i + 1), kept[i].second});
  return out;
}

std::vector<SizeLevel> font_size_heading_table(const std::vector<ProjectedPage>& pages, float body_size) {
  HeadingSizeTally tally(body_size, pages.size());
  for (const auto& p : pages) tally.add(p, &p == &pages.front());
  return tally.finish();
}

// The page a contents entry names: one to four figures at the line's end,
// after a space or a leader's stop, with a word before them.
static std::optional<int32_t> entry_page_number(std::string_view text) {
  const auto t = trim(text);
  size_t d = t.size();
  while (d > 0 && t[d - 1] >= '0' && t[d - 1] <= '9') --d;
  if (d == t.size() || t.size() - d > 4 || d == 0 || (t[d - 1] != ' ' && t[d - 1] != '.'))
    return std::nullopt;
  if (lettered_words(t.substr(0, d)) == 0) return std::nullopt;
  int32_t v = 0;
  for (size_t k = d; k < t.size(); ++k) v = v * 10 + (t[k] - '0');
  return v;
}

void ContentsRunOnTally::add(const ProjectedPage& page) {
  std::vector<const ProjectedLine*> lines;
  for (const auto& l : page.lines)
    if (!is_blank(l.text) && lettered_words(trim(l.text)) > 0) lines.push_back(&l);
  // A page that a contents runs on to opens with its entries, each ending
  // in the page it names, those pages rising from where the page before
  // left off: the entries of a change log's versions carried over ("[2010/04/18
  // v0.18] 9"), too short for an entry where a page reads alone, and its
  // last chapter's ("5 Index 10"), set in bold, are no headings. A running
  // head over them may stand first. An index's pages stay an index's, their
  // letters heading their groups.
  // Read only where asked: most pages are neither a contents' nor an index's.
  std::optional<bool> index_read;
  auto index = [&] {
    if (!index_read) index_read = is_index_page(page.lines);
    return *index_read;
  };
  bool run_on = false;
  if (contents_before_ && last_page_ > 0 && !lines.empty() && !index()) {
    size_t at = 0;
    if (!entry_page_number(lines[0]->text) && page.height > 0 && lines[0]->y < 0.1f * page.height) at = 1;
    size_t numbered = 0;
    int32_t prev = last_page_;
    bool rising = true;
    const size_t end = std::min(lines.size(), at + 4);
    for (size_t k = at; k < end; ++k)
      if (auto n = entry_page_number(lines[k]->text)) {
        ++numbered;
        rising = rising && *n >= prev;
        prev = *n;
      } else if (k == at) {
        rising = false;
      }
    run_on = rising && numbered >= 3 && end - at == 4;
    // The contents' last few entries alone over the page's foot or the
    // first chapter ("C Future Versions 49" over "D Index 51"): two or
    // more entries in a row, their pages rising and flush right at one
    // edge as a contents sets its numbers. A running head over them may
    // end in its own page's number, below the pages they name ("1 USAGE
    // 2" over "3 Change History 12").
    if (!run_on && at == 0 && lines.size() >= 3 && page.height > 0 && lines[0]->y < 0.15f * page.height)
      if (auto n = entry_page_number(lines[0]->text); n && *n < last_page_) at = 1;
    if (!run_on && at < lines.size()) {
      size_t k = at;
      prev = last_page_;
      const float right = lines[at]->x + lines[at]->width;
      for (; k < lines.size(); ++k) {
        auto n = entry_page_number(lines[k]->text);
        if (!n || *n < prev || std::fabs(lines[k]->x + lines[k]->width - right) > 1.0f) break;
        prev = *n;
      }
      run_on = k - at >= 2;
    }
  }
  // The carried entries end at the last of those that follow each other
  // from the top, an entry's title wrapped over a line or two between them.
  float foot = 0;
  if (run_on) {
    size_t unnumbered = 0;
    for (const auto* l : lines) {
      if (entry_page_number(l->text)) {
        foot = std::max(foot, l->y + l->height), unnumbered = 0;
      } else if (foot > 0 && ++unnumbered > 2) {
        break;
      }
    }
  }
  pages_.push_back(foot);
  // The entries go on to the page's foot, a note or two under them at most.
  size_t after = 0;
  std::optional<int32_t> last;
  for (const auto* l : lines)
    if (auto n = entry_page_number(l->text))
      last = n, after = 0;
    else
      ++after;
  contents_before_ = last && after <= 3 && (run_on || is_toc_page(page.lines)) && !index();
  last_page_ = last.value_or(0);
}

void DocumentPlanner::count(const ProjectedPage& page) {
  body_.add(page);
  forms_.count(page);
  ++page_count_;
}

void DocumentPlanner::add(const ProjectedPage& page) {
  if (!body_size_) {
    body_size_ = body_.finish();
    sizes_.emplace(*body_size_, page_count_);
  }
  sizes_->add(page, added_ == 0);
  if (page_count_ > 1) {
    running_.add(page);
    numbered_.add(page, *body_size_);
  }
  headed_.add(page, *body_size_);
  forms_.add(page);
  counts_.add(page);
  contents_.add(page);
  if (page_count_ > 1 && page.height > 0 && added_ == 0 && page.page_number == 1) {
    const auto kept = find_furniture_lines(page, *body_size_);
    for (size_t i : find_furniture_lines(page, *body_size_, {}, false))
      if (!kept.count(i)) title_foot_.insert(repeat_key(page.lines[i].text));
  } else if (!title_foot_.empty()) {
    for (const auto& l : page.lines)
      if (auto key = repeat_key(l.text); title_foot_.count(key)) title_foot_repeated_.insert(std::move(key));
  }
  if (added_ + 1 < page_count_)
    for (const auto& l : page.lines)
      if (names_copyright(l.text)) copyrights_before_last_.insert(repeat_key(l.text));
  ++added_;
}

DocumentLayoutPlan DocumentPlanner::finish() {
  // Each tally goes as soon as its part of the plan is read: a long
  // document's tallies hold a few kilobytes a page, more than the plan, and
  // the next tally's reading and the layout after it would else hold them
  // all beside their own.
  DocumentLayoutPlan plan;
  plan.page_count = page_count_;
  plan.body = body_size_ ? *body_size_ : body_.finish();
  body_ = BodySizeTally();
  plan.forms = forms_.finish();
  forms_ = WordFormTally();
  if (sizes_) plan.table = sizes_->finish();
  sizes_.reset();
  plan.edge_lines.resize(page_count_);
  std::vector<std::vector<std::pair<size_t, size_t>>> centred_folios;
  if (page_count_ > 1) {
    plan.running = running_.finish();
    plan.running_first_few = running_.first_page_few(plan.running);
    running_ = RunningTextTally();
    auto numbered = numbered_.finish(&centred_folios);
    numbered_ = NumberedHeadTally();
    for (size_t pi = 0; pi < numbered.size() && pi < page_count_; ++pi)
      plan.edge_lines[pi] = std::move(numbered[pi]);
  }
  if (page_count_ > 1) plan.page_counts = counts_.finish();
  // A folio centred beside a label kept as the page's own goes as a count
  // does: the item alone.
  for (size_t pi = 0; pi < centred_folios.size() && pi < page_count_; ++pi) {
    if (centred_folios[pi].empty()) continue;
    if (plan.page_counts.size() <= pi) plan.page_counts.resize(pi + 1);
    plan.page_counts[pi].insert(plan.page_counts[pi].end(), centred_folios[pi].begin(),
                                centred_folios[pi].end());
  }
  counts_ = PageCountTally();
  plan.contents_run_on = contents_.finish();
  contents_ = ContentsRunOnTally();
  plan.title_foot_repeated = std::move(title_foot_repeated_);
  plan.copyrights_before_last = std::move(copyrights_before_last_);
  title_foot_.clear();
  // A head that repeats a heading is known on its own page already.
  auto headed = headed_.finish();
  headed_ = HeadingHeadTally();
  for (size_t pi = 0; pi < headed.size() && pi < page_count_; ++pi)
    plan.edge_lines[pi].insert(headed[pi].begin(), headed[pi].end());
  return plan;
}

DocumentLayoutPlan plan_document_layout(const std::vector<ProjectedPage>& pages) {
  DocumentPlanner planner;
  for (const auto& p : pages) planner.count(p);
  for (const auto& p : pages) planner.add(p);
  return planner.finish();
}

// Takes item k off its line where it stands first or last in the line's
// text; true when nothing else is left on the line.
static bool take_off_item(ProjectedLine& line, size_t k) {
  if (k >= line.items.size()) return false;
  size_t others = 0;
  for (size_t j = 0; j < line.items.size(); ++j)
    if (j != k && !is_blank(line.items[j].text)) ++others;
  if (others == 0) return true;
  std::string_view text = trim(line.text), word = trim(line.items[k].text);
  if (text.ends_with(word))
    text = trim_end(text.substr(0, text.size() - word.size()));
  else if (text.starts_with(word))
    text = trim_start(text.substr(word.size()));
  else
    return false;
  line.text = std::string(text);
  if (line.components.size() == line.items.size()) line.components.erase(line.components.begin() + long(k));
  line.items.erase(line.items.begin() + long(k));
  float x0 = std::numeric_limits<float>::infinity(), x1 = -x0;
  for (const auto& it : line.items)
    if (!is_blank(it.text)) x0 = std::min(x0, it.x), x1 = std::max(x1, it.x + it.width);
  line.indent += x0 - line.x;
  line.x = x0;
  line.width = std::max(0.0f, x1 - x0);
  return false;
}

// A document's title page set as a few lines round a title well over the
// text's size (a slide deck's first frame: its title, subtitle, author,
// address, date) has one heading, the title: the author's name set in bold
// or a size between is a line of text. A numbered head or a chapter's
// label keeps its heading, as does a contents' title or one the document's
// tags or outline name. The page's lines outside its furniture, twelve at
// most, none of them a line of prose (an abstract's, whose head stays).
static void title_page_heads_as_text(std::vector<LayoutBlock>& blocks, const ProjectedPage& page,
                                     const std::set<size_t>& furniture, float body) {
  if (!(body > 0)) return;
  std::vector<const ProjectedLine*> lines;
  float largest = 0;
  for (size_t i = 0; i < page.lines.size(); ++i) {
    const auto& l = page.lines[i];
    if (is_blank(l.text) || furniture.count(i)) continue;
    if (lines.size() == 12 || whitespace_words(l.text) >= 8) return;
    lines.push_back(&l);
    largest = std::max(largest, line_size_for_stats(l));
  }
  if (lines.empty() || largest < 1.5f * body) return;
  // The size of a block's largest line (a line whose middle lies in its
  // box), and whether its lines are all bold.
  struct Face {
    float size = 0;
    bool bold = true;
  };
  auto face_of = [&](const LayoutBlock& b) {
    Face f;
    const Rect& r = *b.bbox;
    for (const ProjectedLine* l : lines) {
      const float cx = l->x + l->width / 2, cy = l->y + l->height / 2;
      if (cx < r.x || cx > r.x + r.width || cy < r.y || cy > r.y + r.height) continue;
      f.size = std::max(f.size, line_size_for_stats(*l));
      f.bold = f.bold && all_bold(*l);
    }
    return f;
  };
  bool title_bold = true;
  for (const ProjectedLine* l : lines)
    if (std::fabs(line_size_for_stats(*l) - largest) < 0.6f) title_bold = title_bold && all_bold(*l);
  // A title set over two lines at sizes a little apart, in one weight (a
  // word in a logo's smaller letters on the second), is the title all the
  // same; a subtitle stands well under it, or in a lighter weight.
  auto titled = [&](const LayoutBlock& b) {
    if (!b.bbox) return false;
    const Face f = face_of(b);
    return std::fabs(f.size - largest) < 0.6f || (f.size > 0.8f * largest && f.bold == title_bold);
  };
  auto heading = [](const LayoutBlock& b) { return b.kind.type == BlockType::Heading; };
  if (std::none_of(blocks.begin(), blocks.end(),
                   [&](const LayoutBlock& b) { return heading(b) && titled(b); }))
    return;
  for (auto& b : blocks) {
    if (!heading(b) || !b.bbox || titled(b) || b.origin == kOriginStructure || b.origin == kOriginOutline ||
        b.origin == kOriginNumbered || strip_section_number(b.kind.text) != b.kind.text ||
        is_chapter_label(b.kind.text) || is_toc_title(b.kind.text))
      continue;
    // The heading's text is written already: its run takes it as it is.
    b.runs = single_run(b.kind.text, Style{}, false);
    b.kind = BlockKind::paragraph(std::move(b.kind.text), false, false);
    b.origin = kOriginNone;
  }
}

std::string layout_planned_page(ProjectedPage& page, size_t pi, const DocumentLayoutPlan& plan,
                                const std::vector<OutlineEntry>& outline, bool images) {
  WordFormsInUse forms(plan.forms.get());
  std::string md;
  if (page.lines.empty()) {
    std::string text = page.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::vector<std::string> lines;
    size_t a = 0;
    while (true) {
      size_t b = text.find('\n', a);
      lines.push_back(text.substr(a, b == std::string::npos ? std::string::npos : b - a));
      if (b == std::string::npos) break;
      a = b + 1;
    }
    LayoutBlock b;
    b.kind = BlockKind::preformatted(std::move(lines));
    page.blocks = {std::move(b)};
    md = "```text\n" + page.text;
    if (page.text.empty() || page.text.back() != '\n') md += '\n';
    md += "```";
    return md;
  }
  float body = plan.body;
  std::set<size_t> furniture;
  if (page.height > 0) {
    // A copyright the pages before repeat is their running foot.
    const bool last =
        pi + 1 == plan.page_count &&
        std::none_of(page.lines.begin(), page.lines.end(), [&](const ProjectedLine& l) {
          return names_copyright(l.text) && plan.copyrights_before_last.count(repeat_key(l.text));
        });
    // Not told the document's pages, a last page numbered 1 is all of it.
    const bool one_page = plan.one_page_document.value_or(page.page_number == 1);
    furniture = find_furniture_lines(page, body, {}, true, last, one_page);
  }
  if (debug_md())
    for (size_t i : furniture)
      diagnostic_printf("[md] furniture p%u y=%.1f size=%.2f body=%.2f text=%s\n", page.page_number,
                        page.lines[i].y, page.lines[i].size, body, page.lines[i].text.c_str());
  // The title page's foot, kept as its text but repeated on other pages,
  // is a running foot; the lines round the title are weighed without it.
  std::set<size_t> title_apart;
  if (plan.page_count > 1 && page.page_number == 1 && page.height > 0) {
    title_apart = find_furniture_lines(page, body, {}, false);
    for (size_t i : title_apart)
      if (!furniture.count(i) && plan.title_foot_repeated.count(repeat_key(page.lines[i].text)))
        furniture.insert(i);
  }
  if (pi < plan.edge_lines.size()) furniture.insert(plan.edge_lines[pi].begin(), plan.edge_lines[pi].end());
  if (pi < plan.page_counts.size())
    for (auto [l, k] : plan.page_counts[pi])
      if (l < page.lines.size() && take_off_item(page.lines[l], k)) furniture.insert(l);
  std::vector<SizeLevel> cover;
  if (plan.page_count > 1 && is_cover_page(page, body)) {
    float largest = 0;
    for (const auto& l : page.lines)
      if (!is_blank(l.text)) largest = std::max(largest, line_size_for_stats(l));
    // A title is set no smaller than the text: a blank page's small stamp
    // or note, alone on it, stays text.
    if (largest > body - 0.5f) cover.push_back(SizeLevel{largest, 1});
  }
  const float run_on = pi < plan.contents_run_on.size() ? plan.contents_run_on[pi] : 0.0f;
  const std::set<std::string>* running = &plan.running;
  // Dropped from both pages of a two-page letter, its letterhead would be
  // lost: the first page keeps it. So does a longer document's first page
  // where the block comes back on half the pages or fewer (a CV's contact
  // lines set again over the cover letter at its end); one on most pages
  // is a letterhead each page carries.
  std::set<std::string> first_running;
  bool letterhead_kept = false;
  if (plan.page_count >= 2 && pi == 0) {
    auto letterhead = first_page_letterhead(page, plan.running);
    if (plan.page_count > 2 &&
        !std::all_of(letterhead.begin(), letterhead.end(),
                     [&](const std::string& key) { return plan.running_first_few.count(key) > 0; }))
      letterhead.clear();
    letterhead_kept = !letterhead.empty();
    // A foot asking to write to an address says where to write once.
    auto request = first_page_mail_request(page, plan.running);
    letterhead.insert(request.begin(), request.end());
    if (!letterhead.empty()) {
      for (const auto& key : plan.running)
        if (!letterhead.count(key)) first_running.insert(key);
      running = &first_running;
    }
  }
  auto blocks = layout_page(page, cover.empty() ? plan.table : cover, *running,
                            page_outline_filter(outline, page.page_number), images, furniture, body, run_on);
  // The letterhead's foot kept there (its department in bold over the
  // address lines) heads nothing: it closes the page.
  if (letterhead_kept)
    for (auto& b : blocks)
      if (b.kind.type == BlockType::Heading && b.origin == kOriginBoldLine && b.bbox &&
          b.bbox->y + b.bbox->height >= 0.88f * page.height) {
        b.runs = single_run(b.kind.text, Style{}, false);
        b.kind = BlockKind::paragraph(std::move(b.kind.text), true, false);
      }
  if (plan.page_count > 1 && page.page_number == 1) {
    // The title page's foot kept as its text (a picture's credit, an
    // address) tells nothing of the lines round its title.
    title_apart.insert(furniture.begin(), furniture.end());
    title_page_heads_as_text(blocks, page, title_apart, body);
  }
  bool all_rules = std::all_of(blocks.begin(), blocks.end(), [](const LayoutBlock& b) {
    return b.kind.type == BlockType::Rule || b.kind.type == BlockType::Image;
  });
  std::vector<LayoutBlock> kept;
  for (size_t k = 0; k < blocks.size(); ++k) {
    bool rule = blocks[k].kind.type == BlockType::Rule;
    if (rule && (all_rules || kept.empty() || (!kept.empty() && kept.back().kind.type == BlockType::Rule)))
      continue;
    kept.push_back(std::move(blocks[k]));
  }
  while (!kept.empty() && kept.back().kind.type == BlockType::Rule) kept.pop_back();
  md = render_blocks(kept).markdown;
  page.blocks = std::move(kept);
  return md;
}

std::string layout_document(std::vector<ProjectedPage>& pages, const std::vector<OutlineEntry>& outline,
                            bool images) {
  auto plan = plan_document_layout(pages);
  std::string doc;
  for (size_t pi = 0; pi < pages.size(); ++pi) {
    auto& page = pages[pi];
    page.markdown = layout_planned_page(page, pi, plan, outline, images);
    if (pi) doc += "\n\n-----\n\n";
    doc += page.markdown;
  }
  return doc;
}

}  // namespace strata
