#include "libs/strata/order/projection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "libs/strata/diagnostics.h"
#include "libs/strata/layout/rule_grid.h"
#include "libs/strata/order/bidi.h"
#include "libs/strata/order/figure_cluster.h"
#include "libs/strata/order/fractions.h"
#include "libs/strata/order/margin_numbers.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"
#include "libs/strata/order/two_up.h"

namespace strata {
namespace {

template <typename K, typename V>
struct Histogram {
  std::vector<K> keys;
  std::vector<V> first;
  std::vector<double> weight;
  void add(const K& k, const V& v, double w) {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == k) {
        weight[i] += w;
        return;
      }
    keys.push_back(k);
    first.push_back(v);
    weight.push_back(w);
  }
  std::optional<size_t> mode() const {
    std::optional<size_t> best;
    for (size_t i = 0; i < keys.size(); ++i)
      if (!best || weight[i] > weight[*best] || (weight[i] == weight[*best] && keys[i] > keys[*best]))
        best = i;
    return best;
  }
};

}  // namespace

// A script's size against its base's: TeX's own fonts set scripts at seven
// tenths, a smaller text size (a footnote's, four fifths) is no script. An
// OpenType math font may set them at four fifths too (Libertinus Math), read
// back a hair over it: a script in a face named a math font is one there.
bool script_size(const TextItem& script, float base) {
  const float size = script.font_size.value_or(0);
  if (size <= 0.8f * base) return true;
  return size <= 0.805f * base && script.font_name && script.font_name->find("Math") != std::string::npos;
}

namespace {

// The arrows' blocks, the supplemental ones too.
bool is_arrow(char32_t c) {
  return (c >= 0x2190 && c <= 0x21FF) || (c >= 0x27F0 && c <= 0x27FF) || (c >= 0x2900 && c <= 0x297F);
}

// A run set wholly in a typewriter font, spans and all.
bool all_code(const TextItem& it) {
  if (!item_style(it).code) return false;
  return std::all_of(it.spans.begin(), it.spans.end(), [](const TextItem& s) { return item_style(s).code; });
}

// A formula typeset beside the typewriter line that is its source, the
// code opening math mode (a package manual's examples): short runs right
// of the code past a wide gap, the last thing on the row, stacked over the
// code line's height, with pieces smaller than the code and off the
// others' baseline (its scripts). They sit at the code's height only by
// where the example put them; read by height they would end the code line
// or split round it. Each run found is mapped to the code run it stands
// beside. Text beside a code run (a command's name in the margin, the
// sentences after it), an index's page numbers and a table's columns
// between typewriter columns keep their places.
std::map<size_t, size_t> formula_beside_code(const std::vector<ProjectedItem>& runs,
                                             const std::vector<size_t>& idx) {
  std::map<size_t, size_t> owner;
  std::vector<size_t> codes;
  // The source of a formula opens math mode: "$", "\(" or "\[".
  auto math_source = [](std::string_view t) {
    return t.find('$') != std::string_view::npos || t.find("\\(") != std::string_view::npos ||
           t.find("\\[") != std::string_view::npos;
  };
  for (size_t i : idx)
    if (all_code(runs[i].item) && char_count(trim(runs[i].item.text)) >= 4 && runs[i].item.height > 0 &&
        math_source(runs[i].item.text))
      codes.push_back(i);
  if (codes.empty()) return owner;
  auto top = [&](size_t i) { return runs[i].item.y; };
  auto bottom = [&](size_t i) { return runs[i].item.y + runs[i].item.height; };
  auto mid = [&](size_t i) { return runs[i].item.y + 0.5f * runs[i].item.height; };
  auto same_row = [&](size_t a, size_t b) {
    return std::fabs(mid(a) - mid(b)) <
           0.3f * std::max(std::min(runs[a].item.height, runs[b].item.height), 1.0f);
  };
  // A piece of a formula: a few characters, no word longer than a
  // function's name ("sin", "lim").
  auto formula_piece = [&](size_t i) {
    auto t = utf8_decode(trim(runs[i].item.text));
    if (t.size() > 10) return false;
    size_t word = 0;
    for (char32_t c : t) {
      word = is_alpha(c) ? word + 1 : 0;
      if (word > 3) return false;
    }
    return true;
  };
  std::map<size_t, std::vector<size_t>> by_code;
  std::set<size_t> text_beside;
  for (size_t r : idx) {
    const auto& it = runs[r].item;
    if (item_style(it).code || trim(it.text).empty()) continue;
    std::optional<size_t> best;
    bool inside_code = false;
    for (size_t c : codes) {
      const auto& ci = runs[c].item;
      float h = ci.height;
      if (mid(r) < ci.y - 0.8f * h || mid(r) > ci.y + 1.8f * h) continue;
      // A typewriter run over the same stretch of the row: the run is
      // inside a listing, not beside one.
      if (ci.x < it.x + it.width && it.x < ci.x + ci.width) inside_code = true;
      if (it.x < ci.x + ci.width + 2 * h) continue;
      // The nearest by height; of two on one row (a name in the margin,
      // code in the text), the one nearer along the row.
      if (!best) {
        best = c;
        continue;
      }
      float d = std::fabs(mid(r) - mid(c)), db = std::fabs(mid(r) - mid(*best));
      const auto& bi = runs[*best].item;
      if (std::fabs(d - db) < 0.3f * h ? ci.x + ci.width > bi.x + bi.width : d < db) best = c;
    }
    if (!best || inside_code) continue;
    by_code[*best].push_back(r);
    const auto& ci = runs[*best].item;
    bool crossing = false;
    for (size_t o : idx) {
      if (o == r || o == *best || !same_row(o, r)) continue;
      // On a line of text that reaches back to the code, or before a
      // typewriter column further right.
      bool code = all_code(runs[o].item);
      if (!code && runs[o].item.x < it.x && runs[o].item.x < ci.x + ci.width + 2 * ci.height) crossing = true;
      if (code && runs[o].item.x > it.x) crossing = true;
    }
    if (crossing || !formula_piece(r)) text_beside.insert(*best);
  }
  for (const auto& [c, rs] : by_code) {
    if (text_beside.count(c)) continue;
    // The formula: the runs across the code line's height and those
    // stacked onto them.
    std::vector<size_t> formula;
    std::vector<bool> taken(rs.size(), false);
    for (size_t k = 0; k < rs.size(); ++k)
      if (top(rs[k]) < bottom(c) && top(c) < bottom(rs[k])) formula.push_back(rs[k]), taken[k] = true;
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t k = 0; k < rs.size(); ++k) {
        if (taken[k]) continue;
        for (size_t f : formula)
          if (top(rs[k]) < bottom(f) && top(f) < bottom(rs[k])) {
            formula.push_back(rs[k]), taken[k] = grew = true;
            break;
          }
      }
    }
    // A script: set smaller than the code, and shifted against another
    // piece of the formula, its top and its foot both.
    bool scripts = false;
    auto size_of = [&](size_t i) {
      const auto& it = runs[i].item;
      return it.font_size && *it.font_size > 1.5f ? *it.font_size : it.height;
    };
    for (size_t a : formula)
      for (size_t b : formula) {
        if (!(size_of(a) <= 0.85f * size_of(c) || size_of(b) <= 0.85f * size_of(c))) continue;
        float t = std::max(0.2f * std::min(runs[a].item.height, runs[b].item.height), 1.2f);
        if (top(a) - top(b) > t && bottom(a) - bottom(b) > t) scripts = true;
      }
    if (scripts)
      for (size_t r : formula) owner[r] = c;
  }
  return owner;
}

// Authors set side by side under a title (LaTeX's \and): rows of two or
// three short pieces of words in the title page's upper half, wide white
// between them, each piece centred on its column's axis from row to row,
// so that a column's left edge moves with its pieces' widths. Each column
// is one author's name and address, read down before the next one's.
// Returns the column each row now stands in (from 1; 0 for the rows left
// as they were), so that each author's lines make a paragraph of their own.
static std::vector<uint16_t> read_side_by_side_authors(const std::vector<ProjectedItem>& runs,
                                                       std::vector<std::vector<size_t>>& rows,
                                                       float page_height) {
  auto em_of = [&](size_t i) {
    const auto& it = runs[i].item;
    return it.font_size && *it.font_size > 1.5f ? *it.font_size : std::max(it.height, 1.0f);
  };
  auto piece = [&](size_t i) {
    const auto& it = runs[i].item;
    if (runs[i].rotated || normalize_rotation(it.rotation) != 0 || item_style(it).code) return false;
    size_t letters = 0, chars = 0;
    for (char32_t c : utf8_decode(trim(it.text))) {
      ++chars;
      if (is_alpha(c)) ++letters;
    }
    return letters >= 2 && chars <= 60;
  };
  auto across = [&](std::vector<size_t> r) {
    std::sort(r.begin(), r.end(),
              [&](size_t a, size_t b) { return total_less(runs[a].item.x, runs[b].item.x); });
    return r;
  };
  // Two or three pieces a wide white apart, high on the page.
  auto spread = [&](const std::vector<size_t>& r) {
    if (r.size() < 2 || r.size() > 3 || !std::all_of(r.begin(), r.end(), piece)) return false;
    if (!(runs[r[0]].item.y < 0.5f * page_height)) return false;
    for (size_t c = 1; c < r.size(); ++c) {
      const auto &a = runs[r[c - 1]].item, &b = runs[r[c]].item;
      if (!(b.x - (a.x + a.width) >= 1.2f * std::max(em_of(r[c - 1]), em_of(r[c])))) return false;
    }
    return true;
  };
  auto centre = [&](size_t i) { return runs[i].item.x + 0.5f * runs[i].item.width; };
  std::vector<std::vector<size_t>> out;
  std::vector<uint16_t> column;
  for (size_t k = 0; k < rows.size();) {
    auto first = across(rows[k]);
    size_t j = k + 1;
    std::vector<std::vector<size_t>> block{first};
    if (spread(first)) {
      for (; j < rows.size(); ++j) {
        auto r = across(rows[j]);
        if (r.size() != first.size() || !spread(r)) break;
        const auto& above = block.back();
        const float em = em_of(r[0]);
        if (!(runs[r[0]].item.y - (runs[above[0]].item.y + runs[above[0]].item.height) <= em)) break;
        bool on_axis = true;
        for (size_t c = 0; c < r.size(); ++c)
          on_axis = on_axis && std::fabs(centre(r[c]) - centre(first[c])) <= 0.6f * em;
        if (!on_axis) break;
        block.push_back(std::move(r));
      }
    }
    // A row of several pieces right over the block or under it makes it
    // part of something larger (a table's rows, a cell's wrapped line):
    // the block stands alone between single lines.
    auto crowds = [&](size_t at, const std::vector<size_t>& edge, bool below) {
      if (at >= rows.size() || rows[at].size() < 2) return false;
      const auto& e = runs[edge[0]].item;
      const auto& n = runs[rows[at][0]].item;
      const float white = below ? n.y - (e.y + e.height) : e.y - (n.y + n.height);
      return white <= 1.5f * em_of(edge[0]);
    };
    if (block.size() >= 2 && (crowds(j, block.back(), true) || (k > 0 && crowds(k - 1, first, false))))
      block.resize(1);
    // Centred, not set at one edge: a table's columns start at one left.
    bool centred = false;
    for (size_t c = 0; block.size() >= 2 && c < first.size(); ++c) {
      float lo = std::numeric_limits<float>::infinity(), hi = -lo;
      for (const auto& r : block) lo = std::min(lo, runs[r[c]].item.x), hi = std::max(hi, runs[r[c]].item.x);
      centred = centred || hi - lo > em_of(first[c]);
    }
    if (centred) {
      for (size_t c = 0; c < first.size(); ++c)
        for (const auto& r : block) {
          out.push_back({r[c]});
          column.push_back(static_cast<uint16_t>(c + 1));
        }
    } else {
      for (size_t m = k; m < j; ++m) {
        out.push_back(std::move(rows[m]));
        column.push_back(0);
      }
    }
    k = j;
  }
  rows = std::move(out);
  return column;
}

// Set upright where it was drawn: text turned into place (a table's label
// turned half round) is no listing's or sample's.
static bool drawn_upright(const ProjectedItem& r) {
  return !r.rotated && normalize_rotation(r.item.rotation) == 0 &&
         normalize_rotation(r.source_box.rotation) == 0;
}

// A piece's size beside a listing, its height where its font gives none.
static float listing_piece_size(const TextItem& it) {
  return it.font_size && *it.font_size > 1.5f ? *it.font_size : std::max(it.height, 1.0f);
}

// An example set beside its listing, the two boxes' feet on one baseline:
// the sample's last line and the listing's last stand on one row. Words
// left of a wide white and typewriter code right of it, the code under two
// lines of code that stand clear of the text's stretch of the row, and the
// listing's last, are two lines: the code the listing's, the words the
// sample's. A table of descriptions and their commands has text above the
// code too; a command beside its description stands left of it.
void part_listing_tails(const std::vector<ProjectedItem>& runs, std::vector<std::vector<size_t>>& rows) {
  auto code_row = [&](const std::vector<size_t>& r, float from) {
    return std::all_of(r.begin(), r.end(), [&](size_t i) {
      const auto& it = runs[i].item;
      return all_code(it) && drawn_upright(runs[i]) && it.x >= from;
    });
  };
  // The rows parted, each into its code and its words; the rest as they are.
  std::vector<std::pair<size_t, std::array<std::vector<size_t>, 2>>> parted;
  for (size_t k = 2; k < rows.size(); ++k) {
    const auto& row = rows[k];
    // The cheap tests first: prose over the row is no listing.
    if (row.size() < 2 || rows[k - 1].empty() || rows[k - 2].empty() ||
        !all_code(runs[rows[k - 1][0]].item) || !all_code(runs[rows[k - 2][0]].item))
      continue;
    std::vector<size_t> text, code;
    for (size_t i : row) (all_code(runs[i].item) ? code : text).push_back(i);
    bool part = !text.empty() && !code.empty();
    float text_r = -std::numeric_limits<float>::infinity(), code_l = -text_r, em = 0;
    if (part) {
      size_t letters = 0;
      for (size_t i : text) {
        const auto& it = runs[i].item;
        part = part && !item_style(it).code && drawn_upright(runs[i]);
        for (char32_t c : utf8_decode(it.text)) letters += is_alpha(c) ? 1 : 0;
        text_r = fmax_nan(text_r, it.x + it.width);
        em = std::max(em, listing_piece_size(runs[i].item));
      }
      for (size_t i : code) code_l = fmin_nan(code_l, runs[i].item.x);
      // Words, not a glyph chart's marks.
      part = part && letters >= 2 && code_l - text_r >= 2 * em;
    }
    // The two lines above: code alone, right of the text, each a line
    // over the next, the nearer one over the row's code.
    for (size_t up = 1; part && up <= 2; ++up) {
      const auto &above = rows[k - up], &below = rows[k - up + 1];
      part = code_row(above, text_r + em);
      if (!part) break;
      float a_t = std::numeric_limits<float>::infinity(), a_b = -a_t, b_t = a_t, h = 0;
      for (size_t i : above) {
        a_t = fmin_nan(a_t, runs[i].item.y);
        a_b = fmax_nan(a_b, runs[i].item.y + runs[i].item.height);
        h = std::max(h, runs[i].item.height);
      }
      for (size_t i : (up == 1 ? code : below)) b_t = fmin_nan(b_t, runs[i].item.y);
      part = b_t - a_b <= 1.5f * h && b_t > a_t;
    }
    // The listing ends there, no code in its column for two lines and more
    // (a blank line of the listing): a diagram's labels beside a listing
    // that goes on (its instances' names along their heads) stay on their
    // rows.
    if (part) {
      float c_t = std::numeric_limits<float>::infinity(), a_t = c_t;
      for (size_t i : code) c_t = fmin_nan(c_t, runs[i].item.y);
      for (size_t i : rows[k - 1]) a_t = fmin_nan(a_t, runs[i].item.y);
      const float reach = c_t + 2.5f * std::max(c_t - a_t, 1.0f);
      for (size_t n = k + 1; n < rows.size() && part; ++n) {
        bool near = false;
        for (size_t i : rows[n])
          if (runs[i].item.y <= reach) {
            near = true;
            if (all_code(runs[i].item) && runs[i].item.x >= text_r + em) part = false;
          }
        if (!near) break;
      }
    }
    if (part) parted.push_back({k, {std::move(code), std::move(text)}});
  }
  if (parted.empty()) return;
  std::vector<std::vector<size_t>> out;
  out.reserve(rows.size() + parted.size());
  size_t p = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    if (p < parted.size() && parted[p].first == k) {
      for (auto& piece : parted[p++].second) out.push_back(std::move(piece));
    } else {
      out.push_back(std::move(rows[k]));
    }
  }
  rows = std::move(out);
}

// An example set beside its listing, the two boxes hung from their tops:
// the sample's first line stands on the listing's first row, and its next
// lines, if any, on the next rows. Typewriter code, a wide white, then
// words, on a row that opens a listing, the listing's rows going on below
// in code alone, left of the words, for two rows or more: each row's code
// is the listing's, read whole, and the words right of the white are the
// sample's, read after the listing. A table of commands beside their
// descriptions has words on every row, words beside a listing's line
// further down (the listing going on over it) keep their rows, an index's
// page numbers beside its names are no words, and words beside the first
// of two code lines lead from the one to the other ("is the same as:").
void part_listing_heads(const std::vector<ProjectedItem>& runs, std::vector<std::vector<size_t>>& rows) {
  auto upright_code = [&](size_t i) { return all_code(runs[i].item) && drawn_upright(runs[i]); };
  // Some of it in typewriter type.
  auto typewriter = [](const TextItem& it) {
    return item_style(it).code || std::any_of(it.spans.begin(), it.spans.end(),
                                              [](const TextItem& s) { return item_style(s).code; });
  };
  auto band = [&](const std::vector<size_t>& row) {
    float top = std::numeric_limits<float>::infinity(), foot = -top;
    for (size_t i : row)
      top = fmin_nan(top, runs[i].item.y), foot = fmax_nan(foot, runs[i].item.y + runs[i].item.height);
    return std::pair{top, foot};
  };
  std::vector<std::vector<size_t>> out;
  out.reserve(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[k];
    std::vector<size_t> code, text;
    for (size_t i : row) (upright_code(i) ? code : text).push_back(i);
    float code_l = std::numeric_limits<float>::infinity(), code_r = -code_l, text_l = code_l, em = 0;
    size_t letters = 0;
    bool typewriter_words = false;
    for (size_t i : code) {
      code_l = fmin_nan(code_l, runs[i].item.x);
      code_r = fmax_nan(code_r, runs[i].item.x + runs[i].item.width);
      em = std::max(em, listing_piece_size(runs[i].item));
    }
    for (size_t i : text) {
      text_l = fmin_nan(text_l, runs[i].item.x);
      typewriter_words = typewriter_words || item_style(runs[i].item).code;
      letters += letter_count(runs[i].item.text);
    }
    bool part =
        !code.empty() && !text.empty() && !typewriter_words && letters >= 2 && text_l - code_r >= 2 * em;
    const auto [top, foot] = band(row);
    // The row opens the listing and the words: no typewriter type over it
    // at the lines' spacing (the listing going on above, a table's cell of
    // code), nor words starting where these do (comments beside a
    // listing's lines, in a column of their own).
    if (part && !out.empty()) {
      const auto& above = out.back();
      if (top - band(above).second <= em && std::any_of(above.begin(), above.end(), [&](size_t i) {
            const auto& it = runs[i].item;
            return (typewriter(it) && it.x < text_l) || std::fabs(it.x - text_l) <= em;
          }))
        part = false;
    }
    // The listing's rows: each at the lines' spacing under the one before,
    // its code starting no further left than the first row's and ending
    // short of the words, anything else on it right of the white.
    size_t end = k + 1, last_words = k;
    float prev_foot = foot;
    // Names set flush right in the margin, beside a paragraph, end where the
    // first does, starting at another edge; a listing's lines share theirs.
    bool flush_right = true, flush_left = true;
    for (; part && end < rows.size(); ++end) {
      const auto [n_top, n_foot] = band(rows[end]);
      if (n_top - prev_foot > em || n_top <= prev_foot - 0.5f * em) break;
      bool has_code = false, words = false, fits = true;
      for (size_t i : rows[end]) {
        const auto& it = runs[i].item;
        if (upright_code(i) && it.x >= code_l - 0.5f * em && it.x + it.width <= text_l - em) {
          has_code = true;
          flush_right = flush_right && std::fabs(it.x + it.width - code_r) <= 0.1f * em;
          flush_left = flush_left && std::fabs(it.x - code_l) <= 0.1f * em;
        } else if (!item_style(it).code && it.x >= text_l - 0.5f * em)
          words = true;
        else
          fits = false;
      }
      if (!has_code || !fits) break;
      if (words) last_words = end;
      prev_foot = n_foot;
    }
    // Nor do words start there on the rows of names going on under the
    // listing at the lines' spacing: notes beside a table's names, some
    // rows bare. Words there over a listing's first lines are the next
    // example's sample.
    auto code_only = [&](size_t n) {
      return std::all_of(rows[n].begin(), rows[n].end(), [&](size_t i) {
        return upright_code(i) && runs[i].item.x + runs[i].item.width <= text_l - em;
      });
    };
    for (size_t n = end; part && n < rows.size(); ++n) {
      const auto [n_top, n_foot] = band(rows[n]);
      if (n_top - prev_foot > em) break;
      bool names = false, column = false;
      for (size_t i : rows[n]) {
        const auto& it = runs[i].item;
        names = names || (typewriter(it) && it.x < text_l - em && it.x + it.width <= text_l);
        column = column || std::fabs(it.x - text_l) <= em;
      }
      if (!names) break;
      if (column) {
        part = n + 1 < rows.size() && band(rows[n + 1]).first - n_foot <= em && code_only(n + 1);
        break;
      }
      prev_foot = n_foot;
    }
    if (!part || end - last_words < 3 || (flush_right && !flush_left)) {
      out.push_back(std::move(rows[k]));
      continue;
    }
    std::vector<std::vector<size_t>> sample;
    for (size_t n = k; n < end; ++n) {
      std::vector<size_t> left, right;
      for (size_t i : rows[n]) (runs[i].item.x < text_l - 0.5f * em ? left : right).push_back(i);
      out.push_back(std::move(left));
      if (!right.empty()) sample.push_back(std::move(right));
    }
    for (auto& s : sample) out.push_back(std::move(s));
    k = end - 1;
  }
  rows = std::move(out);
}

// A row is grouped from the top of its highest piece, so a glyph boxed
// well above the row's words (a radical drawn raised, its macro raised with
// it) takes them into one group and leaves the row's other words, a little
// lower, to the next. Words of two lines never stand on one baseline with
// their boxes over each other: a word of the group after whose foot meets a
// word's of this one (within a quarter of the smaller's height, both boxed
// about their size, neither set half as large again as the other) is this
// group's, where no piece of the one stands over or under a piece of the
// other (a formula's limits and scripts do) and the one's pieces all stand
// within the other's stretch, as a row's cells do. Lines side by side (a
// margin's macro beside the text's line, a listing beside its sample) are
// no row across one another.
void join_rows_on_one_baseline(const std::vector<ProjectedItem>& runs,
                               std::vector<std::vector<size_t>>& rows) {
  // A run joined from pieces (a macro and its raised mark) is boxed over
  // them all: its words are its pieces.
  auto words = [&](size_t i) {
    std::vector<const TextItem*> out;
    const auto& r = runs[i];
    if (r.rotated || r.item.rotation != 0) return out;
    auto wordy = [](const TextItem& it) {
      size_t letters = 0;
      for (char32_t c : utf8_decode(it.text)) letters += is_alpha(c) ? 1 : 0;
      return letters >= 2 && it.height > 0 && it.font_size && *it.font_size > 1.5f &&
             it.height >= 0.7f * *it.font_size && it.height <= 1.4f * *it.font_size;
    };
    if (r.components.empty()) {
      if (wordy(r.item)) out.push_back(&r.item);
    } else {
      for (const auto& c : r.components)
        if (wordy(c)) out.push_back(&c);
    }
    return out;
  };
  struct Extent {
    float left, right, top, bottom;
  };
  auto extent = [&](const std::vector<size_t>& g) {
    const float inf = std::numeric_limits<float>::infinity();
    Extent e{inf, -inf, inf, -inf};
    for (size_t i : g) {
      const auto& it = runs[i].item;
      e.left = fmin_nan(e.left, it.x);
      e.right = fmax_nan(e.right, it.x + std::max(it.width, 0.0f));
      e.top = fmin_nan(e.top, it.y);
      e.bottom = fmax_nan(e.bottom, it.y + std::max(it.height, 0.0f));
    }
    return e;
  };
  // Whether a piece of the one stands over or under a piece of the other:
  // the pieces left to right, each against the furthest reach of the other
  // group's before it.
  auto stacked = [&](const std::vector<size_t>& a, const std::vector<size_t>& b) {
    std::vector<std::pair<size_t, bool>> all;
    all.reserve(a.size() + b.size());
    for (size_t i : a) all.push_back({i, false});
    for (size_t j : b) all.push_back({j, true});
    std::stable_sort(all.begin(), all.end(), [&](const auto& p, const auto& q) {
      return total_less(runs[p.first].item.x, runs[q.first].item.x);
    });
    float reach[2] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const auto& [i, second] : all) {
      const auto& it = runs[i].item;
      if (it.x < reach[second ? 0 : 1]) return true;
      reach[second ? 1 : 0] = std::max(reach[second ? 1 : 0], it.x + std::max(it.width, 0.0f));
    }
    return false;
  };
  auto one_baseline = [&](const std::vector<size_t>& a, const std::vector<size_t>& b) {
    const Extent ea = extent(a), eb = extent(b);
    // Words on one baseline have boxes over each other.
    if (!(eb.top < ea.bottom)) return false;
    if (!(eb.left <= ea.left && ea.right <= eb.right) && !(ea.left <= eb.left && eb.right <= ea.right))
      return false;
    auto feet_meet = [&] {
      // The second group's words gathered once, not for each of the first's.
      std::vector<const TextItem*> under;
      for (size_t j : b)
        for (const TextItem* q : words(j)) under.push_back(q);
      for (size_t i : a)
        for (const TextItem* p : words(i))
          for (const TextItem* q : under) {
            const float lo = std::min(*p->font_size, *q->font_size),
                        hi = std::max(*p->font_size, *q->font_size);
            if (hi <= 1.5f * lo &&
                std::fabs(p->y + p->height - (q->y + q->height)) <= 0.25f * std::min(p->height, q->height))
              return true;
          }
      return false;
    };
    return feet_meet() && !stacked(a, b);
  };
  // An index entry's name and the dot leader that runs from it to its
  // numbers: the leader's dots boxed taller than a typewriter name, the
  // row is grouped from the leader's top and the name, lower, falls to the
  // group after, where the next entry's leader takes it. The name stands
  // right before the leader, within its height, and holds no leader itself;
  // a long name's leader may be a single dot.
  auto dots = [](std::string_view t) { return leader_dots(trim(t)) >= 1; };
  auto opens_with_leader = [&](const std::vector<size_t>& g) {
    const size_t* first = nullptr;
    for (const size_t& i : g)
      if (!first || runs[i].item.x < runs[*first].item.x) first = &i;
    // Dots first, or, where a name fills its column's width and runs into
    // its numbers with none, a list of them ("218, 242,").
    if (!first) return false;
    const auto& lead = runs[*first].item.text;
    if (!dots(lead) && lead.find(',') == std::string::npos) return false;
    // A leader leads to numbers, or, two dots at least, to the line's end
    // where they wrap; a lone dot is a sentence's stop.
    size_t figures = 0, stops = 0;
    for (size_t i : g)
      for (char c : runs[i].item.text) {
        if (!std::strchr("0123456789., -", c)) return false;
        figures += c >= '0' && c <= '9';
        stops += c == '.';
      }
    return figures > 0 || stops >= 2;
  };
  auto name_before_leader = [&](const std::vector<size_t>& name, const std::vector<size_t>& leader) {
    if (!opens_with_leader(leader)) return false;
    if (std::any_of(name.begin(), name.end(), [&](size_t i) { return dots(runs[i].item.text); }))
      return false;
    const Extent en = extent(name), el = extent(leader);
    const float em = std::max(el.bottom - el.top, 1.0f);
    return en.right <= el.left + 1 && el.left - en.right <= em && en.top >= el.top - 1 &&
           en.bottom <= el.bottom + 1;
  };
  for (size_t k = 1; k < rows.size();) {
    if (!rows[k - 1].empty() &&
        (one_baseline(rows[k - 1], rows[k]) || name_before_leader(rows[k], rows[k - 1]) ||
         name_before_leader(rows[k - 1], rows[k]))) {
      rows[k - 1].insert(rows[k - 1].end(), rows[k].begin(), rows[k].end());
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      ++k;
    }
  }
  // Two columns of such an index side by side share their rows, the other
  // column's entries a little off this one's, and the rows hold more than
  // a name and a leader. A name goes up to the row of the leader that runs
  // on right after it, within the leader's height (a bracket or a
  // descender may reach a little under it), where that row has nothing at
  // the name's place and the name's own row no leader after it.
  // Four dots at least: an ellipsis ("...", a glyph's name for "⋱") leads
  // to no numbers; nor do a drawing's dots turned on the page.
  auto lone_leader = [&](size_t i) {
    const auto t = trim(runs[i].item.text);
    if (runs[i].rotated || runs[i].item.rotation != 0) return false;
    return leader_dots(t) >= 4 ||
           (!t.empty() && t.front() == '.' && leader_dots(t.substr(0, t.find(' '))) >= 4);
  };
  for (size_t k = 1; k < rows.size();) {
    bool moved = false;
    // Most rows are no index's: a row above with no leader moves nothing.
    const bool leaders_above = std::any_of(rows[k - 1].begin(), rows[k - 1].end(), lone_leader);
    for (size_t n = 0; leaders_above && n < rows[k].size();) {
      const size_t i = rows[k][n];
      const auto& name = runs[i].item;
      if (dots(name.text) || !(name.height > 0) || letter_count(name.text) < 2 || runs[i].rotated ||
          name.rotation != 0) {
        ++n;
        continue;
      }
      const float right = name.x + name.width;
      auto after = [&](size_t j) {
        const auto& l = runs[j].item;
        return j != i && lone_leader(j) && l.x >= right - 1 && l.x - right <= std::max(l.height, 1.0f);
      };
      const auto& above = rows[k - 1];
      auto leader = std::find_if(above.begin(), above.end(), [&](size_t j) {
        const auto& l = runs[j].item;
        return after(j) && name.y >= l.y - 1 && name.y + name.height <= l.y + l.height + 0.3f * name.height;
      });
      const bool clear = std::none_of(above.begin(), above.end(), [&](size_t j) {
        const auto& o = runs[j].item;
        return o.x < right && o.x + o.width > name.x;
      });
      if (leader != above.end() && clear && std::none_of(rows[k].begin(), rows[k].end(), after)) {
        rows[k - 1].push_back(i);
        rows[k].erase(rows[k].begin() + static_cast<std::ptrdiff_t>(n));
        moved = true;
      } else {
        ++n;
      }
    }
    if (moved && rows[k].empty())
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
    else
      ++k;
  }
}

// A word broken over two lines by a hyphen ("opera-" over "tor") whose
// rest stands level with an operator's limits further left (figures and
// marks, no letters, all left of it by a wide white) is grouped with them,
// and the word reads "opera-" there and "0 0 0 tor" lines later. The rest,
// flush under the broken line's last piece, in lower case, in its size and
// at the lines' spacing, is a line of its own right after that line's (a
// glyph boxed lower than its row may stand between), the limits the line
// after. A line of words beside the rest (a margin's macro, a column
// beside) or figures after it (a contents line's page) is left as it is.
void part_broken_word_rests(const std::vector<ProjectedItem>& runs, std::vector<std::vector<size_t>>& rows) {
  auto broken = [&](size_t i) {
    std::string_view t = trim(runs[i].item.text);
    return t.size() >= 3 && t.back() == '-' && t[t.size() - 2] >= 'a' && t[t.size() - 2] <= 'z' &&
           runs[i].item.height > 0;
  };
  auto rest_of = [&](size_t i, size_t j) {
    const auto &a = runs[i].item, &b = runs[j].item;
    auto chars = utf8_decode(trim(b.text));
    const float gap = b.y - (a.y + a.height);
    return !chars.empty() && chars[0] >= U'a' && chars[0] <= U'z' && std::fabs(b.x - a.x) <= 1.5f &&
           gap >= -0.5f && gap <= 0.6f * a.height && std::fabs(b.height - a.height) <= 0.15f * a.height;
  };
  auto lettered = [&](size_t i) {
    auto chars = utf8_decode(runs[i].item.text);
    return std::any_of(chars.begin(), chars.end(), [](char32_t c) { return is_alpha(c); });
  };
  constexpr size_t kReach = 3;
  for (size_t k = 1; k < rows.size(); ++k) {
    if (rows[k].size() < 2) continue;
    bool moved = false;
    for (size_t u = k; u-- > 0 && k - u <= kReach && !moved;)
      for (size_t i : rows[u]) {
        if (!broken(i)) continue;
        auto at = std::find_if(rows[k].begin(), rows[k].end(), [&](size_t j) { return rest_of(i, j); });
        if (at == rows[k].end()) continue;
        const size_t rest_i = *at;
        // The limits stand left of the name's column, a wide white apart.
        const float white = 3 * runs[rest_i].item.height;
        if (std::any_of(rows[k].begin(), rows[k].end(), [&](size_t j) {
              const auto& o = runs[j].item;
              return j != rest_i &&
                     (lettered(j) || o.x + std::max(o.width, 0.0f) > runs[rest_i].item.x - white);
            }))
          break;
        rows[k].erase(at);
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(u + 1), std::vector<size_t>{rest_i});
        moved = true;
        break;
      }
    if (moved) ++k;
  }
}

// A grid's labels set wide apart in a row (colour names under their
// swatches), one of them broken at a hyphen over two lines ("xkcdMus-" over
// "tardYellow"): the rest, under that label within its column, was read as
// a line of its own after the row, or as the next line of the row's
// paragraph, its word parted in two. Where the labels are a word each, in
// a row no text stands close over, and every run of the row under them is
// the rest of a label over it, centred under it, in its size and at the
// lines' spacing, each rest closes its label's word up again. A name with
// capitals inside may be broken next to one ("xkcdO-" over "rangishBrown",
// "xkcdDark-" over "OliveGreen"); before a capital the hyphen stays.
void join_label_rests_broken_at_hyphen(std::vector<ProjectedItem>& runs,
                                       std::vector<std::vector<size_t>>& rows) {
  // Labels of a word each: a table's cells of several words (a glyph's
  // name, a note) keep their wrapped lines for the table to read.
  auto label = [&](size_t i) { return one_word(runs[i].item.text); };
  // The parts of the page's one-word names, each from a capital (or the
  // word's start) to the next ("xkcd", "Dark", "Plum" of "xkcdDarkPlum"),
  // and how many of the names hold each.
  std::map<std::u32string, size_t> parts;
  bool parts_read = false;
  auto name_parts = [](const std::u32string& w, auto&& each) {
    size_t from = 0;
    for (size_t c = 1; c <= w.size(); ++c)
      if (c == w.size() || is_upper(w[c])) {
        if (c - from >= 2) each(w.substr(from, c - from));
        from = c;
      }
  };
  // A rest that opens with a capital is the label's where the break falls
  // between two parts of its name: the label's last part before the hyphen
  // ("Dark" of "xkcdDark-", "xkcd" of "xkcd-") or the rest's first part
  // ("Olive" of "OliveGreen") is a part of a name on the page. A line in
  // capitals under a name broken inside a part ("tintMus-" over
  // "TardYellow") is left to stand apart.
  auto rest_may_open_capital = [&](size_t i, const TextItem& b) {
    if (!is_upper(first_char(trim(b.text)))) return true;
    if (!parts_read) {
      parts_read = true;
      for (const auto& r : runs)
        if (one_word(r.item.text)) {
          auto w = utf8_decode(trim(r.item.text));
          if (w.size() > 64 || !std::all_of(w.begin(), w.end(), is_alpha)) continue;
          std::set<std::u32string> own;
          name_parts(w, [&](std::u32string p) { own.insert(std::move(p)); });
          for (const auto& p : own) ++parts[p];
        }
    }
    auto head = utf8_decode(trim(runs[i].item.text));
    head.pop_back();
    size_t s = head.size();
    while (s > 0 && is_alpha(head[s - 1]) && !is_upper(head[s - 1])) --s;
    if (s > 0 && is_upper(head[s - 1])) --s;
    // The label, broken, is no name of the count; the rest is one.
    if (head.size() - s >= 2 && parts.count(head.substr(s)) > 0) return true;
    const auto rest = utf8_decode(trim(b.text));
    size_t e = 1;
    while (e < rest.size() && is_alpha(rest[e]) && !is_upper(rest[e])) ++e;
    auto at = parts.find(rest.substr(0, e));
    return e >= 2 && at != parts.end() && at->second >= 2;
  };
  for (size_t k = 1; k < rows.size(); ++k) {
    auto above = rows[k - 1];
    if (above.size() < 2 || rows[k].empty() || !std::all_of(above.begin(), above.end(), label) ||
        !std::all_of(rows[k].begin(), rows[k].end(), label))
      continue;
    std::stable_sort(above.begin(), above.end(),
                     [&](size_t a, size_t b) { return total_less(runs[a].item.x, runs[b].item.x); });
    // The label over each run of the row, if that run is its rest.
    std::vector<std::pair<size_t, size_t>> rests;
    for (size_t j : rows[k]) {
      const auto& b = runs[j].item;
      std::optional<size_t> over;
      for (size_t q = 0; q < above.size(); ++q) {
        const auto& a = runs[above[q]].item;
        if (!goes_on_broken_label(a, b) || !centred_under(a, b) || !rest_may_open_capital(above[q], b))
          continue;
        const float em = a.height;
        // Under it, within the white that parts it from the labels beside.
        const float inf = std::numeric_limits<float>::infinity();
        const float from = q > 0 ? runs[above[q - 1]].item.x + runs[above[q - 1]].item.width : -inf,
                    to = q + 1 < above.size() ? runs[above[q + 1]].item.x : inf;
        if (a.x - from < 2 * em || to - (a.x + a.width) < 2 * em) continue;
        if (b.x < from + em || b.x + b.width > to - em || b.x > a.x + a.width || a.x > b.x + b.width)
          continue;
        over = above[q];
        break;
      }
      if (!over) {
        rests.clear();
        break;
      }
      rests.push_back({*over, j});
    }
    if (rests.empty()) continue;
    // The labels' row stands apart from any text over it (under a row of
    // swatches), not a line of a table's cells going on.
    float top = std::numeric_limits<float>::infinity(), left = top, right = -top, em = 0;
    for (size_t i : above) {
      const auto& it = runs[i].item;
      top = fmin_nan(top, it.y);
      em = fmax_nan(em, it.height);
      left = fmin_nan(left, it.x);
      right = fmax_nan(right, it.x + it.width);
    }
    if (std::any_of(runs.begin(), runs.end(), [&](const ProjectedItem& r) {
          const auto& it = r.item;
          const float bottom = it.y + std::max(it.height, 0.0f);
          return !it.text.empty() && bottom > top - 1.5f * em && it.y < top - 0.5f * em && it.x < right &&
                 left < it.x + it.width;
        }))
      continue;
    // The label keeps its line's box: the row stays one line of the grid.
    for (const auto& [i, j] : rests) {
      const TextItem kept = runs[i].item;
      append_next_line_run(runs[i], runs[j], true);
      runs[i].item.y = kept.y;
      runs[i].item.height = kept.height;
      runs[j].item.text.clear();
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
    --k;
  }
}

// One run right under or over another, at a note's leading: the white
// between them at most six tenths of the taller's height, or a little
// overlap.
static bool at_leading(const TextItem& a, const TextItem& b) {
  const float h = std::max(a.height, b.height);
  const float white = a.y > b.y ? a.y - (b.y + b.height) : b.y - (a.y + a.height);
  return white >= -0.3f * h && white <= 0.6f * h;
}

// "v2.01", "2.06o", "V3.1": figures parted by dots, a letter at most
// before and after them.
static bool version_mark(const std::u32string& t) {
  const size_t start = !t.empty() && (t[0] == U'v' || t[0] == U'V') ? 1 : 0;
  auto [k, dots] = version_figures(t, start);
  if (k == start) return false;
  if (k < t.size() && is_alpha(t[k])) ++k;
  return dots >= 1 && k == t.size();
}

// "v1.45", "v3.00a": a version mark with its "v".
static bool version_label(std::string_view text) {
  const auto t = utf8_decode(trim(text));
  return t.size() >= 4 && t.size() <= 12 && (t[0] == U'v' || t[0] == U'V') && version_mark(t);
}

// A version mark alone in the margin, level with the line that goes on with
// the word the line above broke at its hyphen ("addi-" over "v1.45" beside
// "tional"): read in that row it opened the rest, and the word read
// "addiv1.45 tional". The mark opens its row, an em or more clear of the
// rest and of where the line above starts, no other mark out there on the
// rows next to it; the rest, in lower case, goes on the broken word at the
// lines' spacing. The marks found, read as margin
// notes; where no other notes are, the rest's x and the broken line's end
// give the prose's edges.
static std::vector<size_t> marks_before_broken_word_rests(const std::vector<ProjectedItem>& runs,
                                                          const std::vector<std::vector<size_t>>& rows,
                                                          std::optional<float>& left,
                                                          std::optional<float>& right, float& em) {
  std::vector<size_t> out;
  for (size_t k = 1; k < rows.size(); ++k) {
    std::vector<size_t> row = rows[k], above = rows[k - 1];
    std::erase_if(row, [&](size_t i) { return is_blank(runs[i].item.text); });
    std::erase_if(above, [&](size_t i) { return is_blank(runs[i].item.text); });
    if (row.size() < 2 || above.empty()) continue;
    auto by_x = [&](size_t a, size_t b) { return total_less(runs[a].item.x, runs[b].item.x); };
    std::sort(row.begin(), row.end(), by_x);
    std::sort(above.begin(), above.end(), by_x);
    const auto& mark = runs[row[0]];
    const auto& rest = runs[row[1]];
    if (mark.rotated || mark.item.rotation != 0 || rest.rotated || rest.item.rotation != 0 ||
        !version_label(mark.item.text))
      continue;
    const auto& last = runs[above.back()].item;
    const float h = rest.item.height;
    // The rest under the broken word at the lines' spacing, in its size
    // (the line over it may stand taller by a list's bullet).
    const auto opens = utf8_decode(trim(rest.item.text));
    const float bottom = last.y + last.height;
    const bool same_size =
        last.font_size && rest.item.font_size
            ? std::fabs(*last.font_size - *rest.item.font_size) <= 0.15f * *rest.item.font_size
            : std::fabs(last.height - h) <= 0.15f * h;
    if (!ends_in_broken_word(last.text) || opens.empty() || opens[0] < U'a' || opens[0] > U'z' || !(h > 0) ||
        !same_size || rest.item.y < bottom - 0.3f * h || rest.item.y - bottom > 0.6f * h)
      continue;
    const float mark_end = mark.item.x + std::max(mark.item.width, 0.0f);
    // Out in the margin: clear of the rest and of the text over it by an
    // em; the text over it starts no further right than the rest.
    const auto first_over =
        std::find_if(above.begin(), above.end(), [&](size_t i) { return runs[i].item.x > mark_end; });
    if (first_over == above.end() || rest.item.x - mark_end < h || runs[*first_over].item.x - mark_end < h ||
        runs[*first_over].item.x > rest.item.x + 1.0f)
      continue;
    // Alone out there: a stack of marks, one beside each line, is the
    // margin column's to read (taken alone, the rest would part it).
    auto stacked = [&](size_t r) {
      return std::any_of(rows[r].begin(), rows[r].end(), [&](size_t i) {
        const auto& it = runs[i].item;
        return i != row[0] && it.x + std::max(it.width, 0.0f) < rest.item.x - h && version_label(it.text);
      });
    };
    if (stacked(k - 1) || (k + 1 < rows.size() && stacked(k + 1))) continue;
    // Level with the rest: its middle within the rest's band.
    const float mid = mark.item.y + mark.item.height / 2;
    if (mid < rest.item.y - 0.3f * h || mid > rest.item.y + rest.item.height + 0.3f * h) continue;
    out.push_back(row[0]);
    if (!left) left = rest.item.x, right = last.x + std::max(last.width, 0.0f), em = h;
  }
  return out;
}

// Notes set small in the margin beside a column of prose (a version mark
// boxed beside the line where a feature changed, "Introduced in version
// 0.18" in italics): runs well under the text's size, a little clear of the
// edge all its lines start or end inside, each beside one of its lines. Read in
// the rows they were a word glued into a line ("Tra-" and "v3.00" read
// "Trav3.00") or a line of their own parting the paragraph. Macro names in
// typewriter type and line numbers keep their own rules. The runs found,
// and the edges and size of the prose.
struct MarginNotes {
  std::vector<size_t> runs;
  std::optional<float> left, right;
  float em = 0;
  bool column = false;  // notes at the text's size, in a column of their own
};

MarginNotes margin_notes(const std::vector<ProjectedItem>& runs, const std::vector<std::vector<size_t>>& rows,
                         float page_width, const std::vector<float>& page_ends) {
  MarginNotes out;
  if (rows.size() < 2) return out;
  // How many of the page's runs end at `e`.
  auto page_at = [&](float e) {
    return size_t(std::count_if(page_ends.begin(), page_ends.end(),
                                [&](float f) { return std::fabs(f - e) <= 1.0f; }));
  };
  // The text's size, by its letters.
  std::vector<std::pair<float, size_t>> sizes;
  for (const auto& row : rows)
    for (size_t i : row)
      if (const auto& it = runs[i].item; it.font_size && *it.font_size > 1.5f)
        sizes.push_back({*it.font_size, char_count(it.text)});
  if (sizes.empty()) return out;
  const float em = weighted_median(std::move(sizes));
  auto small = [&](const TextItem& it) { return it.font_size && *it.font_size <= 0.85f * em; };
  // The rows of prose: twenty letters or more at the text's size, in no
  // typewriter face (a listing's lines, a verbatim example are none); where
  // each starts and ends, and its band.
  struct Band {
    float top, foot, left, right;
    bool prose;
  };
  std::vector<Band> bands;
  std::vector<float> lefts, rights;
  for (const auto& row : rows) {
    Band b{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), false};
    size_t letters = 0;
    for (size_t i : row) {
      const auto& it = runs[i].item;
      if (small(it) || runs[i].rotated || it.rotation != 0) continue;
      // A run opening with a command in typewriter type goes on in prose
      // ("headings=twolinechapter is also set and ..."): its prose spans
      // count, the command's do not.
      size_t own = 0;
      auto count = [&](const TextItem& t) {
        for (char32_t c : utf8_decode(t.text)) own += is_alpha(c) || is_cjk_letter(c) ? 1 : 0;
      };
      if (!item_style(it).code)
        count(it);
      else
        for (const auto& sp : it.spans)
          if (!item_style(sp).code) count(sp);
      if (item_style(it).code && own == 0) continue;
      letters += own;
      b.top = std::min(b.top, it.y);
      b.foot = std::max(b.foot, it.y + std::max(it.height, 0.0f));
      b.left = std::min(b.left, it.x);
      b.right = std::max(b.right, it.x + std::max(it.width, 0.0f));
    }
    b.prose = letters >= 20;
    if (b.prose) lefts.push_back(b.left), rights.push_back(b.right);
    bands.push_back(b);
  }
  // The prose's measure: the outermost edges two of its rows share on each
  // side, a justified column's (a line set out into the margin alone, a
  // poem's ragged lines give none).
  auto edge = [&](std::vector<float> v, bool least) -> std::optional<float> {
    std::sort(v.begin(), v.end());
    if (!least) std::reverse(v.begin(), v.end());
    for (size_t k = 0; k + 1 < v.size(); ++k)
      if (std::fabs(v[k + 1] - v[k]) <= 1.0f) return v[k];
    return std::nullopt;
  };
  const auto left = edge(lefts, true);
  // A region of a paragraph or two beside a command's line (a manual's
  // entry, its description's last line short) shows no right edge of its
  // own: its row of prose that ends where most of the page's runs end
  // gives it, as it does a short paragraph's notes at the text's size. By
  // that edge only a version's stack read whole is taken (below): a
  // region's own rows tell a note out there from a line's tail.
  auto right = edge(rights, false);
  // A row of prose ending in a word broken at its hyphen, the next row of
  // prose opening with the word's rest in lower case, fills the measure:
  // TeX breaks a word only there. Where no two rows share an edge (a
  // command's description of two lines, its second short), such a row
  // gives it, as sure as two rows would.
  if (!right) {
    auto ends_broken = [](std::string_view t) {
      auto c = utf8_decode(trim(t));
      return c.size() >= 3 && c.back() == U'-' && is_lower(c[c.size() - 2]) && is_lower(c[c.size() - 3]);
    };
    std::vector<float> breaks;
    bool apart = false;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (!bands[r].prose) continue;
      std::optional<size_t> last;
      for (size_t i : rows[r]) {
        const auto& it = runs[i].item;
        if (small(it) || runs[i].rotated || it.rotation != 0) continue;
        if (!last ||
            it.x + std::max(it.width, 0.0f) > runs[*last].item.x + std::max(runs[*last].item.width, 0.0f))
          last = i;
      }
      if (!last || !ends_broken(runs[*last].item.text)) continue;
      size_t n = r + 1;
      while (n < rows.size() && !bands[n].prose) ++n;
      if (n >= rows.size()) continue;
      std::optional<size_t> first;
      for (size_t i : rows[n]) {
        const auto& it = runs[i].item;
        if (small(it) || runs[i].rotated || it.rotation != 0) continue;
        if (!first || it.x < runs[*first].item.x) first = i;
      }
      if (!first || !is_lower(first_char(trim(runs[*first].item.text)))) continue;
      if (!breaks.empty() && std::fabs(bands[r].right - breaks[0]) > 1.0f) apart = true;
      breaks.push_back(bands[r].right);
    }
    if (!breaks.empty() && !apart) right = breaks[0];
  }
  const bool right_from_page = !right;
  if (!right) {
    size_t on_page = 0;
    for (float e : rights)
      if (const size_t n = page_at(e); n > on_page) on_page = n, right = e;
    if (on_page < 3) right.reset();
  }
  // Notes set at the text's size in a narrow column a little clear of the
  // prose's right edge (comments boxed in the margin): its lines start at
  // the column's edge, every run out there stands inside it, and no run
  // reaches into the white before it. Their lines fall level with
  // the prose's, so the rows took them in (and their ends, the rows'
  // edges): the justified edge is where most of the prose's runs end. A
  // row's runs count from the text's edge on to a white wider than a word
  // space: a table's cells, apart, make no line.
  if (left) {
    std::vector<float> ends;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (!bands[r].prose) continue;
      std::vector<size_t> row = rows[r];
      std::sort(row.begin(), row.end(), [&](size_t a, size_t b) { return runs[a].item.x < runs[b].item.x; });
      if (row.empty() || runs[row[0]].item.x > *left + 3 * em) continue;
      float reach = runs[row[0]].item.x;
      for (size_t i : row) {
        const auto& it = runs[i].item;
        if (it.x > reach + 2 * em) break;
        reach = std::max(reach, it.x + std::max(it.width, 0.0f));
        if (!small(it)) ends.push_back(it.x + std::max(it.width, 0.0f));
      }
    }
    std::optional<float> edge_at;
    size_t most = 0;
    for (float e : ends) {
      size_t n = 0;
      for (float f : ends) n += std::fabs(f - e) <= 1.0f ? 1 : 0;
      if (n > most || (n == most && edge_at && e < *edge_at)) most = n, edge_at = e;
    }
    // A short paragraph between two heads (a manual's option, its name in
    // the margin beside its first line) is a region of its own: its rows
    // alone show no edge, the page's prose does, its lines ending there in
    // the other regions. The edge is then where most of the page's runs
    // end, of the ends of the region's rows.
    if (most < 3) {
      size_t on_page = 0;
      for (float e : ends)
        if (const size_t n = page_at(e); n > on_page || (n == on_page && edge_at && e > *edge_at))
          on_page = n, edge_at = e;
      if (on_page < 3) edge_at.reset();
    }
    std::vector<size_t> out_there, names_out_there;
    bool crossed = false;
    // A Chinese line's last stop, a full character's box, may reach past
    // the justified edge by most of its width: the line crosses no further.
    constexpr std::u32string_view kWideStops =
        U"\uFF0C\u3002\u3001\uFF1B\uFF1A\uFF01\uFF1F\uFF09\u300D\u300F\u3011\u300B";
    // So may a hyphen hung out into the margin (a font's protrusion, the
    // more in a bold face): the word broken there crosses no further.
    auto stop_past_edge = [&](const TextItem& it) {
      const char32_t end = last_char(trim_end(it.text));
      return (kWideStops.find(end) != std::u32string_view::npos || end == U'-') &&
             it.x + std::max(it.width, 0.0f) <= *edge_at + em;
    };
    if (edge_at && *edge_at - *left >= 0.45f * page_width)
      for (const auto& row : rows)
        for (size_t i : row) {
          const auto& it = runs[i].item;
          // Macro names in typewriter type out there keep their own rules,
          // unless they open their lines at the column's edge (below).
          if (it.x > *edge_at + 0.5f * em && item_style(it).code) {
            names_out_there.push_back(i);
            continue;
          }
          // So does one glued on the end of its line's run: the run reaches
          // past the edge only by that name.
          const bool name_glued = !it.spans.empty() && item_style(it.spans.back()).code &&
                                  it.spans.back().x > *edge_at + 0.5f * em &&
                                  (it.spans.size() < 2 || !item_style(it.spans[it.spans.size() - 2]).code);
          if (it.x > *edge_at + 0.5f * em)
            out_there.push_back(i);
          else if (it.x + std::max(it.width, 0.0f) > *edge_at + 0.5f * em && !name_glued)
            crossed = crossed || !stop_past_edge(it);
        }
    std::optional<float> x0;
    size_t best = 0;
    for (size_t a : out_there) {
      const float x = runs[a].item.x;
      size_t n = 0;
      for (size_t b : out_there) n += std::fabs(runs[b].item.x - x) <= 1.0f ? 1 : 0;
      if (n > best || (n == best && x0 && x < *x0)) best = n, x0 = x;
    }
    // Words, each run holding letters, two a run at least: a table's
    // last column of symbols, a contents' page numbers are no notes.
    size_t letters = 0;
    bool wordless = false;
    // A wide stop alone right after a note's word on its row ("CQUThesis"
    // then "："), set apart by its own box's white, is the note's.
    auto note_stop = [&](size_t i) {
      const auto& it = runs[i].item;
      const auto t = utf8_decode(trim(it.text));
      if (t.size() != 1 || kWideStops.find(t[0]) == std::u32string_view::npos) return false;
      return std::any_of(out_there.begin(), out_there.end(), [&](size_t j) {
        const auto& w = runs[j].item;
        const float end = w.x + std::max(w.width, 0.0f);
        return j != i && std::fabs(w.y - it.y) <= 0.5f * em && end <= it.x + 0.5f && it.x - end <= em;
      });
    };
    for (size_t i : out_there) {
      size_t n = 0;
      for (char32_t c : utf8_decode(runs[i].item.text)) n += is_alpha(c) ? 1 : 0;
      letters += n;
      wordless = wordless || (n == 0 && !note_stop(i));
    }
    const bool column = !crossed && x0 && !wordless && letters >= 2 * out_there.size() &&
                        *x0 < *edge_at + 4 * em &&
                        std::all_of(out_there.begin(), out_there.end(), [&](size_t i) {
                          const auto& it = runs[i].item;
                          return !runs[i].rotated && it.rotation == 0 && !item_style(it).code &&
                                 it.x >= *x0 - 1.0f && it.x + std::max(it.width, 0.0f) <= *x0 + 12 * em;
                        });
    if (column) {
      out.left = left, out.right = edge_at, out.em = em, out.column = true;
      out.runs = std::move(out_there);
      // A macro's name among the notes, its line opening at their edge (a
      // font's command over the series and shapes it sets), is one of them:
      // left in the rows, it was read into the middle of the paragraph.
      for (size_t i : names_out_there) {
        const auto& it = runs[i].item;
        if (!runs[i].rotated && it.rotation == 0 && std::fabs(it.x - *x0) <= 1.0f &&
            it.x + std::max(it.width, 0.0f) <= *x0 + 12 * em)
          out.runs.push_back(i);
      }
      return out;
    }
  }
  // Notes at the text's size in a narrow column a little clear of the
  // prose's left edge (version marks boxed in the margin beside the lines
  // where a feature changed, "v2.01" over "v2.02"): each opens its row, a
  // version's number (a label set out there, a word or a citation's key,
  // heads the paragraph or the entry beside it and is read before it), with
  // white of an em or more before the row's text; three or more start at
  // one x and end clear of the edge the rows of text start at, no other run
  // starts out there, and rows with no note, the prose's, outnumber them.
  // Read in their rows they part the paragraph into a table's rows, a mark
  // in each.
  {
    struct Opening {
      size_t run;
      float x, end, next;
    };
    std::vector<Opening> openings;
    std::vector<float> text_starts, unlabelled_starts;
    // Rows a word opens clear of the rest by an em. Out in the margin with
    // the rest going on at the text's edge, the word is a label ("Achtung!"
    // beside a warning), and its row no text set out past the edge.
    std::vector<Opening> labelled;
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<size_t> row = rows[r];
      std::erase_if(row, [&](size_t i) { return is_blank(runs[i].item.text); });
      std::sort(row.begin(), row.end(), [&](size_t a, size_t b) { return runs[a].item.x < runs[b].item.x; });
      if (row.empty()) continue;
      // Marks stacked at one x may fall in one row beside a taller line
      // (a framed name): the row's leading runs at its first run's x.
      const float x = runs[row[0]].item.x;
      size_t lead = 1;
      while (lead < row.size() && std::fabs(runs[row[lead]].item.x - x) <= 1.0f) ++lead;
      float end = x;
      bool marks_only = true;
      for (size_t k = 0; k < lead; ++k) {
        const auto& it = runs[row[k]].item;
        end = std::max(end, it.x + std::max(it.width, 0.0f));
        auto chars = utf8_decode(trim(it.text));
        marks_only = marks_only && chars.size() <= 12 && !runs[row[k]].rotated && it.rotation == 0 &&
                     version_mark(chars);
      }
      if (marks_only && lead < row.size() && runs[row[lead]].item.x - end >= em)
        for (size_t k = 0; k < lead; ++k) openings.push_back({row[k], x, end, runs[row[lead]].item.x});
      else {
        text_starts.push_back(x);
        if (lead < row.size() && runs[row[lead]].item.x - end >= em && end - x <= 8 * em)
          labelled.push_back({row[0], x, end, runs[row[lead]].item.x});
        else
          unlabelled_starts.push_back(x);
      }
    }
    // The text's left edge: the least start two rows of text share (a
    // list's items or a description set in from it start further right).
    // Rows a label opens count where no others share one: two labels out
    // in the margin at one x are not the text's edge.
    auto least_shared = [](std::vector<float>& starts) -> std::optional<float> {
      std::sort(starts.begin(), starts.end());
      for (size_t k = 0; k + 1 < starts.size(); ++k)
        if (starts[k + 1] - starts[k] <= 1.0f) return starts[k];
      return std::nullopt;
    };
    std::optional<float> edge_x = least_shared(unlabelled_starts);
    if (!edge_x) edge_x = least_shared(text_starts);
    const size_t at_edge = text_starts.size();
    std::optional<float> x0;
    size_t marks = 0;
    for (const auto& o : openings) {
      size_t n = 0;
      for (const auto& p : openings) n += std::fabs(o.x - p.x) <= 1.0f ? 1 : 0;
      if (n > marks) marks = n, x0 = o.x;
    }
    if (edge_x && x0 && marks >= 3 && marks == openings.size() && at_edge >= marks + 2 && *x0 < *edge_x &&
        std::all_of(openings.begin(), openings.end(),
                    [&](const Opening& o) {
                      return std::fabs(o.x - *x0) <= 1.0f && o.end <= *edge_x - 0.5f * em &&
                             std::fabs(o.next - *edge_x) <= 2 * em && o.end - o.x <= 8 * em;
                    }) &&
        std::all_of(text_starts.begin(), text_starts.end(), [&](float x) {
          return x >= *edge_x - 1.0f || std::any_of(labelled.begin(), labelled.end(), [&](const Opening& o) {
                   return o.x == x && o.end <= *edge_x - 0.5f * em && std::fabs(o.next - *edge_x) <= 2 * em;
                 });
        })) {
      out.left = edge_x, out.right = right, out.em = em, out.column = true;
      for (const auto& o : openings) out.runs.push_back(o.run);
      return out;
    }
  }
  // Words at the text's own size set in the left margin beside a line
  // inside a paragraph (an option's name put out there where the sentence
  // names it, "nopar" beside "break. The nopar option is ..."): the word
  // opens its row and ends an em or more short of the edge most rows start
  // at, its row's text going on at that edge, and the row over it, starting
  // there too, fills the measure at the lines' spacing with no sentence
  // ended: the line beside the word goes on a paragraph. Read in their rows
  // the words and the lines made a table's rows, the paragraph cut where
  // one stood. A word beside a paragraph's first line (a name heading its
  // entry, in bold or not) stays where it is, unless stacked with such a
  // note ("New in v0.7" over "from").
  // The words so taken and the text's edge they stand clear of: the notes
  // set a size down go on to their own rules below, on the same page.
  std::vector<size_t> set_out_words;
  std::optional<float> set_out_edge;
  auto add_set_out_words = [&] {
    if (set_out_words.empty()) return;
    out.left = set_out_edge, out.right = right, out.em = em;
    out.runs.insert(out.runs.end(), set_out_words.begin(), set_out_words.end());
  };
  if (right) {
    struct Row {
      std::vector<size_t> runs;  // by x, no blanks
      float start;               // where the text starts, past a word set out before it
      bool set_out;              // the first run ends an em or more before the text
    };
    std::vector<Row> sorted(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      auto& s = sorted[r];
      s.runs = rows[r];
      std::erase_if(s.runs, [&](size_t i) { return is_blank(runs[i].item.text); });
      std::sort(s.runs.begin(), s.runs.end(), [&](size_t a, size_t b) { return runs[a].item.x < runs[b].item.x; });
      s.start = s.runs.empty() ? 0 : runs[s.runs[0]].item.x;
      s.set_out = false;
      if (s.runs.size() >= 2) {
        const auto& f = runs[s.runs[0]].item;
        const float end = f.x + std::max(f.width, 0.0f);
        if (runs[s.runs[1]].item.x - end >= em && end - f.x <= 10 * em)
          s.start = runs[s.runs[1]].item.x, s.set_out = true;
      }
    }
    // The text's edge: the start the most rows of prose share.
    std::vector<float> starts;
    for (size_t r = 0; r < rows.size(); ++r)
      if (bands[r].prose && !sorted[r].runs.empty()) starts.push_back(sorted[r].start);
    std::sort(starts.begin(), starts.end());
    std::optional<float> edge_x;
    size_t most = 0;
    for (size_t a = 0, b = 0, c = 0; a < starts.size(); ++a) {
      while (starts[b] < starts[a] - 1.0f) ++b;
      c = std::max(c, a);
      while (c + 1 < starts.size() && starts[c + 1] <= starts[a] + 1.0f) ++c;
      if (const size_t n = c - b + 1; n > most) most = n, edge_x = starts[a];
    }
    auto in_margin = [&](size_t i) {
      const auto& it = runs[i].item;
      const float end = it.x + std::max(it.width, 0.0f);
      const auto st = item_style(it);
      return !runs[i].rotated && it.rotation == 0 && !st.code && !st.bold && it.height > 0 &&
             end <= *edge_x - em && end >= *edge_x - 12 * em;
    };
    // The runs taken, each with its row.
    std::vector<std::pair<size_t, size_t>> taken;
    // A line of prose has no white wider than an em inside it (a table's
    // cells do).
    auto one_line = [&](size_t r, size_t from) {
      const auto& v = sorted[r].runs;
      for (size_t k = from + 1; k < v.size(); ++k) {
        const auto& a = runs[v[k - 1]].item;
        if (runs[v[k]].item.x - (a.x + std::max(a.width, 0.0f)) >= em) return false;
      }
      return true;
    };
    // A row ending where the page's lines end fills the measure (a
    // region of a few short rows, a list's, shows an edge of its own).
    auto at_page_edge = [&](float x) { return page_at(x) >= 5; };
    // A row of prose whose text starts at the edge past a word set out in
    // the margin.
    auto set_out_at_edge = [&](size_t r) {
      const auto& s = sorted[r];
      return s.set_out && bands[r].prose && std::fabs(s.start - *edge_x) <= 0.5f * em && in_margin(s.runs[0]) &&
             one_line(r, 1);
    };
    if (edge_x && most >= 3 && *right - *edge_x >= 0.45f * page_width)
      for (size_t r = 1; r < rows.size(); ++r) {
        if (!set_out_at_edge(r)) continue;
        const size_t f = sorted[r].runs[0];
        // At the text's own size (notes set a size down have rules of their
        // own), no label closed by a colon ("Bold:" beside a face's sample
        // lines names what stands beside it).
        const auto& fs = runs[f].item.font_size;
        const auto label = trim(runs[f].item.text);
        if (!fs || std::fabs(*fs - em) > 0.05f * em || lettered_words(label) < 1 || label.ends_with(':')) continue;
        const size_t p = r - 1;
        const float white = bands[r].top - bands[p].foot;
        if (!bands[p].prose || sorted[p].runs.empty() || std::fabs(sorted[p].start - *edge_x) > 0.5f * em ||
            !one_line(p, sorted[p].set_out ? 1 : 0) ||
            bands[p].right < *right - 1.5f * em || !at_page_edge(bands[p].right) || white > 0.8f * em ||
            white < -0.3f * em ||
            ends_sentence(trim(runs[sorted[p].runs.back()].item.text)))
          continue;
        // The note names what the lines beside it say (its first word in
        // one of them), or stacks over a version or a date: a label out
        // there alone ("Smallcaps" beside a face's sample lines) heads them.
        const std::string word = to_lower(label.substr(0, label.find(' ')));
        auto says = [&](size_t q) {
          for (size_t k = q == r ? 1 : 0; k < sorted[q].runs.size(); ++k) {
            const std::string low = to_lower(runs[sorted[q].runs[k]].item.text);
            const std::string_view t = low;
            for (size_t at = t.find(word); at != std::string::npos; at = t.find(word, at + 1)) {
              const bool open = at == 0 || !is_alpha(last_char(t.substr(0, at)));
              const size_t after = at + word.size();
              if (open && (after >= t.size() || !is_alpha(first_char(t.substr(after))))) return true;
            }
          }
          return false;
        };
        auto dated = [&](size_t q) {
          if (sorted[q].runs.empty() || !in_margin(sorted[q].runs[0])) return false;
          // Figures parted by a dot, a slash or a dash ("v0.7", "2012/05/15").
          const auto& t = runs[sorted[q].runs[0]].item.text;
          for (size_t k = 1; k + 1 < t.size(); ++k)
            if ((t[k] == '.' || t[k] == '/' || t[k] == '-') && is_ascii_digit(static_cast<unsigned char>(t[k - 1])) &&
                is_ascii_digit(static_cast<unsigned char>(t[k + 1])))
              return true;
          return false;
        };
        if (!says(p) && !says(r) && !(r + 1 < rows.size() && says(r + 1)) && !dated(p) &&
            !(r + 1 < rows.size() && dated(r + 1)))
          continue;
        taken.push_back({f, r});
      }
    if (!taken.empty()) {
      // A word so set out on the row right over or under a note's, or alone
      // on its row, flush with the note at its leading, is its further line.
      for (bool grew = true; grew;) {
        grew = false;
        for (size_t r = 0; r < rows.size(); ++r) {
          const bool alone = sorted[r].runs.size() == 1 && !bands[r].prose && in_margin(sorted[r].runs[0]);
          if (!alone && !set_out_at_edge(r)) continue;
          const size_t c = sorted[r].runs[0];
          if (std::any_of(taken.begin(), taken.end(), [&](const auto& t) { return t.first == c; })) continue;
          const auto& a = runs[c].item;
          const float a_end = a.x + std::max(a.width, 0.0f);
          if (std::none_of(taken.begin(), taken.end(), [&](const auto& t) {
                const auto& b = runs[t.first].item;
                return (t.second + 1 == r || r + 1 == t.second) && at_leading(a, b) &&
                       (std::fabs(a.x - b.x) <= 1.5f || std::fabs(a_end - (b.x + std::max(b.width, 0.0f))) <= 1.5f);
              }))
            continue;
          taken.push_back({c, r});
          grew = true;
        }
      }
      set_out_edge = edge_x;
      for (const auto& t : taken) set_out_words.push_back(t.first);
    }
  }
  // A page's text block, most of the page wide: a poem set narrow in the
  // middle, its label beside it, is no such block.
  if (!left || !right || *right - *left < 0.45f * page_width) {
    add_set_out_words();
    return out;
  }
  out.left = left, out.right = right, out.em = em;
  std::vector<float> after_words, starts;
  // Words in typewriter type out there ending a sentence (a name or a
  // command in the margin stands alone, and has rules of its own).
  std::vector<size_t> typewriter;
  // Figures alone out there (a page of a book the note cites, under its
  // title; a date's month and day under "v0.4 2016-"): a note's line only
  // where they stack under or over one. A decimal ("40.08", a drawing's
  // label) is no date.
  std::vector<size_t> figures;
  auto figures_alone = [](const std::u32string& chars) {
    if (chars.empty() || !is_ascii_digit(chars[0])) return false;
    size_t dashes = 0, dots = 0;
    for (char32_t c : chars) {
      if (c == U'-' || c == U'/')
        ++dashes;
      else if (c == U'.')
        ++dots;
      else if (!is_ascii_digit(c))
        return false;
    }
    if (dashes == 0 && dots == 0) return chars.size() <= 4;
    return chars.size() <= 10 && (dashes > 0 || dots >= 2);
  };
  // Beside a row of prose whose band holds the run's middle, a row filling
  // the measure or a paragraph's last line under one (a label beside a
  // poem's short line is left where it stands).
  auto beside_prose = [&](const TextItem& it) {
    const float mid = it.y + it.height / 2;
    auto full = [&](size_t k) { return bands[k].prose && bands[k].right >= *right - 1.5f * em; };
    // The row of prose over row k (rows of notes alone between).
    auto over = [&](size_t k) -> std::optional<size_t> {
      while (k-- > 0)
        if (bands[k].prose) return k;
      return std::nullopt;
    };
    for (size_t k = 0; k < rows.size(); ++k) {
      if (!bands[k].prose || !(bands[k].top - 0.3f * em <= mid && mid <= bands[k].foot + 0.3f * em)) continue;
      const auto o = over(k);
      if (full(k) || (o && full(*o) && bands[k].top - bands[*o].foot <= 0.8f * em)) return true;
    }
    return false;
  };
  // Notes out there beside no row of prose (a version level with a
  // command's line in typewriter type, its date under it beside the
  // description), each with its row.
  std::vector<std::pair<size_t, size_t>> unplaced;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i : rows[r]) {
      const auto& it = runs[i].item;
      auto t = trim(it.text);
      auto chars = utf8_decode(t);
      if (small(it) && !runs[i].rotated && it.rotation == 0 && it.height > 0 && figures_alone(chars)) {
        const float end = it.x + std::max(it.width, 0.0f);
        if ((left && end < *left - 0.5f * em && end > *left - 12 * em) ||
            (right && it.x > *right + 0.5f * em && it.x < *right + 12 * em))
          figures.push_back(i);
        continue;
      }
      if (!small(it) || runs[i].rotated || it.rotation != 0 || it.height <= 0 || chars.size() < 3 ||
          chars.size() > 24 ||
          std::none_of(chars.begin(), chars.end(), [](char32_t c) { return is_alpha(c); }))
        continue;
      const float end = it.x + std::max(it.width, 0.0f);
      const bool in_left = left && end < *left - 0.5f * em && end > *left - 12 * em;
      const bool in_right = right && it.x > *right + 0.5f * em && it.x < *right + 12 * em;
      if (!in_left && !in_right) continue;
      if (item_style(it).code) {
        if (chars[0] != U'\\' && (chars.back() == U'.' || chars.back() == U'!' || chars.back() == U'?'))
          typewriter.push_back(i);
        continue;
      }
      if (!beside_prose(it)) {
        unplaced.emplace_back(i, r);
        continue;
      }
      out.runs.push_back(i);
      // The white between the note and the words before it on its row.
      float before = -std::numeric_limits<float>::infinity();
      for (size_t j : rows[r])
        if (const auto& o = runs[j].item; j != i && o.x < it.x)
          before = std::max(before, o.x + std::max(o.width, 0.0f));
      if (in_right && std::isfinite(before)) after_words.push_back(it.x - before), starts.push_back(it.x);
    }
  // Notes on the right set a quad after the words of their own rows, each
  // where its row ends (a program's list of its section names, "Used in
  // section 55." after each), are no margin's: a margin's notes start at
  // its one edge, whatever white the rows beside them leave. Read apart
  // they would leave their rows.
  if (after_words.size() >= 3 && after_words.size() == out.runs.size() &&
      most_within(after_words, 1.0f) == after_words.size()) {
    const auto [lo, hi] = std::minmax_element(starts.begin(), starts.end());
    if (*hi - *lo > 2 * em) out.runs.clear();
  }
  // A note's line in typewriter type (a package's name ending the note,
  // "future of" over "classicthesis.") stacked under or over one of its
  // lines at the note's leading, flush with it, is the note's too: left in
  // its row it stood apart from the rest, read after the next paragraph.
  constexpr size_t kTaken = std::numeric_limits<size_t>::max();
  // Whether run `c` stands as `fits` asks (given each item and its right
  // end) to one of the runs `among`.
  const auto stacked = [&](size_t c, const std::vector<size_t>& among, const auto& fits) {
    const auto& a = runs[c].item;
    const float a_end = a.x + std::max(a.width, 0.0f);
    return std::any_of(among.begin(), among.end(), [&](size_t n) {
      const auto& b = runs[n].item;
      return fits(a, a_end, b, b.x + std::max(b.width, 0.0f));
    });
  };
  for (bool grew = !out.runs.empty(); grew;) {
    grew = false;
    for (size_t& c : typewriter) {
      if (c == kTaken) continue;
      if (!stacked(c, out.runs, [&](const TextItem& a, float a_end, const TextItem& b, float b_end) {
            return at_leading(a, b) && a.x < b_end && b.x < a_end &&
                   (std::fabs(a_end - b_end) <= 1.5f || std::fabs(a.x - b.x) <= 1.5f);
          }))
        continue;
      out.runs.push_back(c);
      c = kTaken;
      grew = true;
    }
  }
  // Figures stacked right under or over a note's line, within its width,
  // at the note's leading, are the note's: left in its row they were read
  // into the text beside them ("zpraco- 23 vat").
  if (!out.runs.empty())
    for (size_t c : figures)
      if (stacked(c, out.runs, [&](const TextItem& a, float a_end, const TextItem& b, float b_end) {
            return at_leading(a, b) && a.x >= b.x - 1.0f && a_end <= b_end + 1.0f;
          }))
        out.runs.push_back(c);
  // A note of words beside a paragraph of one short line ending its
  // sentence ("Subcircuits always use the unstarred form." with "New in
  // 0.2" out there), a line's pitch at most over a note beside prose,
  // flush with it, in its size: one of the margin's stack. Left in its row
  // it was read into the short line, and that line, reaching the margin,
  // into the next paragraph. A key alone out there, a note beside a head
  // or a line that goes on, stays where it stands.
  {
    auto row_ends_sentence = [&](size_t r) {
      std::optional<size_t> last;
      for (size_t i : rows[r]) {
        const auto& it = runs[i].item;
        if (small(it) || runs[i].rotated || it.rotation != 0 || is_blank(it.text)) continue;
        if (!last || it.x > runs[*last].item.x) last = i;
      }
      return last && ends_sentence(trim(runs[*last].item.text));
    };
    for (auto& [u, r] : unplaced) {
      if (!bands[r].prose || bands[r].right >= *right - 1.5f * em || !row_ends_sentence(r) ||
          lettered_words(runs[u].item.text) < 2)
        continue;
      if (!stacked(u, out.runs, [&](const TextItem& a, float a_end, const TextItem& b, float b_end) {
            return b.y > a.y && b.y - a.y <= 1.6f * em && a.font_size && b.font_size &&
                   std::fabs(*a.font_size - *b.font_size) <= 0.1f &&
                   (std::fabs(a.x - b.x) <= 1.0f || std::fabs(a_end - b_end) <= 1.0f);
          }))
        continue;
      out.runs.push_back(u);
      u = kTaken;
    }
  }
  std::erase_if(unplaced, [&](const std::pair<size_t, size_t>& e) { return e.first == kTaken; });
  if (right_from_page) out.runs.clear();
  // A note beside no row of prose with its figures stacked under it, flush
  // with it on either side or within its width, one of them beside a row of
  // prose (a version level with a command's line, "2017-10-" and "29" under
  // it beside the description): the stack is a note, read whole. Left in
  // their rows the version ran on the command and the day into the text.
  for (const auto& [u, r] : unplaced) {
    std::vector<size_t> stack{u};
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t c : figures) {
        if (std::find(stack.begin(), stack.end(), c) != stack.end() ||
            std::find(out.runs.begin(), out.runs.end(), c) != out.runs.end())
          continue;
        if (!stacked(c, stack, [&](const TextItem& a, float a_end, const TextItem& b, float b_end) {
              return a.y > b.y && at_leading(a, b) && a.x < b_end && b.x < a_end &&
                     (std::fabs(a_end - b_end) <= 1.5f || std::fabs(a.x - b.x) <= 1.5f ||
                      (a.x >= b.x - 1.0f && a_end <= b_end + 1.0f));
            }))
          continue;
        stack.push_back(c);
        grew = true;
      }
    }
    if (std::any_of(stack.begin() + 1, stack.end(), [&](size_t c) { return beside_prose(runs[c].item); }))
      out.runs.insert(out.runs.end(), stack.begin(), stack.end());
  }
  add_set_out_words();
  return out;
}

// A word broken at a hyphen before white far wider than a word space, its
// end right after that white on the same line: a paragraph set round a
// hole parts its lines there, and TeX breaks a word at the hole as at a
// line's end. The halves are one word. A hyphen the text writes before a
// word space ("pre- and post-") stands at a space's width.
bool word_broken_across_white(std::string_view text, const TextItem& a, const TextItem& b) {
  const std::string_view end = trim_end(text);
  auto t = utf8_decode(end.substr(end.size() > 16 ? end.size() - 16 : 0));
  if (t.size() < 3 || t.back() != U'-' || !is_lower(t[t.size() - 2]) || !is_lower(t[t.size() - 3]))
    return false;
  if (!is_lower(first_char(b.text)) || a.rotation != 0 || b.rotation != 0) return false;
  // Code keeps its hyphens and its white as written.
  if (item_style(a).code || item_style(b).code) return false;
  if (!a.font_size || !b.font_size || std::fabs(*a.font_size - *b.font_size) > 0.1f * *a.font_size)
    return false;
  return b.x - (a.x + a.width) >= 2 * *a.font_size;
}

// The white inside `l` `ems` wide or more that overlaps [x0, x1], if any.
std::optional<std::pair<float, float>> white_over(const ProjectedLine& l, float x0, float x1, float ems) {
  const float em = std::max(l.size, 1.0f);
  for (size_t k = 0; k + 1 < l.items.size(); ++k) {
    const float a = l.items[k].x + l.items[k].width, b = l.items[k + 1].x;
    if (b - a >= ems * em && a < x1 && b > x0) return std::pair{a, b};
  }
  return std::nullopt;
}

}  // namespace

// A word broken before a white inside its line is one word where the white
// is a hole in its paragraph: a line runs across it right over or under
// that line, or further off past lines whose white there steps in or out
// as a shape's does. Two columns read as one, their lines side by side,
// keep a gutter of one width down their lines, the hyphen then no break of
// a word to mend. The cut may have parted the lines round the hole into
// regions of their own, so the lines over and under are the page's.
void join_words_broken_at_holes(std::vector<ProjectedLine>& lines) {
  if (std::all_of(lines.begin(), lines.end(), [](const ProjectedLine& l) { return l.white_breaks.empty(); }))
    return;
  // The line over (-1) or under (+1) `here` at a line's step that reaches
  // into [x0, x1], the nearest, of the same paragraph: at its size, each
  // edge within two ems of its own (a shape's edge steps no further).
  auto beside = [&](const ProjectedLine& here, int dir, float x0, float x1) -> const ProjectedLine* {
    const ProjectedLine* best = nullptr;
    float best_step = 0;
    const float h = std::max(here.height, 1.0f), em = std::max(here.size, 1.0f);
    for (const auto& l : lines) {
      const float step = dir * (l.y - here.y);
      if (&l == &here || step < 0.5f * h || step > 1.8f * h) continue;
      if (l.x >= x1 || l.x + l.width <= x0) continue;
      if (std::fabs(l.size - here.size) > 0.15f * em || std::fabs(l.x - here.x) > 2 * em ||
          std::fabs(l.x + l.width - (here.x + here.width)) > 2 * em)
        continue;
      if (!best || step < best_step) best = &l, best_step = step;
    }
    return best;
  };
  auto closed = [&](const ProjectedLine& line, int dir, float x0, float x1) {
    bool stepped = false;
    const ProjectedLine* here = &line;
    for (int far = 1; far <= 40; ++far) {
      const ProjectedLine* next = beside(*here, dir, x0, x1);
      if (!next) return false;
      if (auto w = white_over(*next, x0, x1, 2)) {
        stepped = stepped || std::fabs(w->first - x0) > 1.5f || std::fabs(w->second - x1) > 1.5f;
        x0 = w->first, x1 = w->second;
        here = next;
        continue;
      }
      // The line across runs on at its word spaces over the white: a
      // white near an em wide there is two columns' gutter.
      return next->x <= x0 && next->x + next->width >= x1 && !white_over(*next, x0, x1, 0.8f) &&
             (far == 1 || stepped);
    }
    return false;
  };
  std::vector<std::string> joined(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.white_breaks.empty()) continue;
    std::string text = line.text;
    for (size_t b = line.white_breaks.size(); b-- > 0;) {
      const auto& wb = line.white_breaks[b];
      if (wb.resume <= wb.hyphen || wb.resume > text.size()) continue;
      if (closed(line, -1, wb.x0, wb.x1) || closed(line, +1, wb.x0, wb.x1))
        text.erase(wb.hyphen, wb.resume - wb.hyphen);
    }
    joined[i] = std::move(text);
  }
  for (size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].white_breaks.empty()) {
      lines[i].text = std::move(joined[i]);
      lines[i].white_breaks.clear();
    }
}

ProjectedLine build_projected_line(const std::vector<ProjectedItem>& items, std::vector<size_t> indices,
                                   std::vector<uint16_t> region_path,
                                   const std::vector<Rect>& small_regions,
                                   const std::function<bool()>& left_to_right_block) {
  std::stable_sort(indices.begin(), indices.end(),
                   [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
  // A subscript set under a superscript starts at its base's end, the
  // superscript a little right of it past the base's slant: the two read
  // as they are set, the upper one first, each by its base, the upper one
  // joined to it (the slant's white is no word space).
  std::vector<bool> joined(indices.size(), false);
  for (size_t k = 1; k + 1 < indices.size(); ++k) {
    const auto &base = items[indices[k - 1]].item, &lower = items[indices[k]].item,
               &upper = items[indices[k + 1]].item;
    auto script = [&](const TextItem& t) {
      return t.font_size && base.font_size && *t.font_size > 1.5f && *t.font_size <= 0.8f * *base.font_size &&
             t.rotation == 0 && char_count(trim(t.text)) <= 8;
    };
    // A script of letters and figures: a run chained on past its script
    // into a bar or a bracket is no script alone.
    auto plain = [](const TextItem& t) {
      auto chars = utf8_decode(trim(t.text));
      return !chars.empty() &&
             std::all_of(chars.begin(), chars.end(), [](char32_t ch) { return is_alnum(ch); });
    };
    const float em = script(lower) && plain(upper) ? *lower.font_size : 0;
    if (em > 0 && script(upper) && base.rotation == 0 &&
        std::fabs(base.x + base.width - lower.x) <= 0.3f * em && upper.x - lower.x >= 0 &&
        upper.x - lower.x <= 0.5f * em && upper.y + upper.height <= lower.y + 0.3f * lower.height &&
        upper.y < base.y + 0.5f * base.height && lower.y + lower.height > base.y + base.height - 0.5f * em)
      std::swap(indices[k], indices[k + 1]), joined[k] = true;
  }
  ProjectedLine line;
  line.region_path = std::move(region_path);
  line.opens_with_initial = !indices.empty() && items[indices[0]].dropped_initial;
  line.behind_text = !indices.empty() && items[indices[0]].behind_text;
  float inf = std::numeric_limits<float>::infinity();
  float x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
  float sx0 = inf, sy0 = inf, sx1 = -inf, sy1 = -inf;
  double total = 0, nbold = 0, nital = 0, nmono = 0;
  Histogram<uint32_t, float> sizes, heights, hints;
  Histogram<std::string, int> fonts;
  Histogram<uint32_t, int> anchors;
  // A line mostly in right-to-left letters is read from its right end: the
  // runs a justified line's wide spaces keep apart follow each other
  // leftwards. The items stay in their order across the page.
  size_t rtl = 0, ltr = 0;
  for (size_t i : indices) {
    auto [r, l] = letter_directions(items[i].item.text);
    rtl += r, ltr += l;
  }
  // A list item's bullet opening the line's right piece, a right-to-left
  // word after it, marks a right-to-left item however many of the line's
  // letters are Latin (a Persian item naming styles and commands, parted
  // where a glyph has no text): read from the left, its left piece came
  // first.
  auto bullet_opens_right_piece = [&] {
    if (rtl == 0 || indices.size() < 2) return false;
    const std::string_view t = items[indices.back()].item.text;
    return t.starts_with("\u2022") && first_letter_right_to_left(t.substr(3)).value_or(false);
  };
  // In a block of left-to-right paragraphs (an edition's notes, each a
  // line number, a Hebrew lemma and an English comment) a line of mostly
  // right-to-left letters still reads from the left: each piece read from
  // its right came back to front ("Some comment [ lemma 2–1"), so it is
  // read again as seen, from the left. Only where every piece so read opens
  // with a Latin letter or a figure, so that no right-to-left stretch runs
  // on from one piece into the next.
  std::vector<std::string> read_from_left;
  if (rtl > ltr && ltr > 0 && left_to_right_block && left_to_right_block()) {
    read_from_left.resize(indices.size());
    for (size_t at = 0; at < indices.size() && !read_from_left.empty(); ++at) {
      const auto& p = items[indices[at]];
      std::string text = p.item.text;
      const auto [r, l] = letter_directions(text);
      if (r >= l && r > 0) {
        auto again = visual_to_logical(logical_to_visual(text, true), {}, false);
        // A re-read that changes the text's length is no reordering of it.
        if (again && again->text.size() == text.size() && again->text != text) {
          // A piece of glued runs or styled spans keeps their texts in the
          // order first read: left as it is.
          if (!p.components.empty() || !p.item.spans.empty()) {
            read_from_left.clear();
            break;
          }
          text = std::move(again->text);
        }
      }
      const std::string_view opening = trim(text);
      const char32_t first = first_char(opening);
      if (!is_ascii_alpha(first) && !is_ascii_digit(first))
        read_from_left.clear();
      else
        read_from_left[at] = std::move(text);
    }
  }
  const bool from_right =
      read_from_left.empty() && ((rtl > ltr && indices.size() >= 2) || bullet_opens_right_piece());
  const TextItem* prev = nullptr;
  for (size_t at = 0; at < indices.size(); ++at) {
    const auto& p = items[indices[at]];
    TextItem clone = p.item;
    clone.rotation = p.source_box.rotation;
    if (prev && !joined[at]) {
      if (word_broken_across_white(line.text, *prev, p.item))
        line.white_breaks.push_back({trim_end(line.text).size() - 1, 0, prev->x + prev->width, p.item.x});
      char32_t sep = gap_separator(*prev, p.item);
      if (last_char(line.text) != sep) utf8_append(line.text, sep);
      if (!line.white_breaks.empty() && line.white_breaks.back().resume == 0)
        line.white_breaks.back().resume = line.text.size();
    }
    if (!read_from_left.empty()) clone.text = read_from_left[at];
    line.text += clone.text;
    x0 = fmin_nan(x0, p.item.x);
    y0 = fmin_nan(y0, p.item.y);
    x1 = fmax_nan(x1, p.item.x + p.item.width);
    y1 = fmax_nan(y1, p.item.y + p.item.height);
    sx0 = fmin_nan(sx0, p.source_box.x);
    sy0 = fmin_nan(sy0, p.source_box.y);
    sx1 = fmax_nan(sx1, p.source_box.x + p.source_box.width);
    sy1 = fmax_nan(sy1, p.source_box.y + p.source_box.height);
    double w = std::max<size_t>(char_count(p.item.text), 1);
    total += w;
    if (p.item.font_size && *p.item.font_size > 0)
      sizes.add(sat_u32(std::round(*p.item.font_size * 100.0)), *p.item.font_size, w);
    heights.add(sat_u32(std::round(std::max(p.item.height, 0.0f) * 100.0)), p.item.height, w);
    if (p.item.rendered_size && *p.item.rendered_size > 1.5f)
      hints.add(sat_u32(std::round(*p.item.rendered_size * 100.0)), *p.item.rendered_size, w);
    // A run that changes font inside (a typewriter word in a sentence) counts
    // its styled spans, not its first character's font.
    auto face = [&](const TextItem& t, double weight) {
      if (t.font_name) fonts.add(*t.font_name, 0, weight);
      auto st = item_style(t);
      if (st.bold) nbold += weight;
      if (st.italic) nital += weight;
      if (st.code) nmono += weight;
    };
    if (!p.item.spans.empty()) {
      for (const auto& span : p.item.spans) face(span, double(char_count(span.text)));
    } else if (!p.components.empty()) {
      // Runs glued into one (a word in code type, then the sentence going
      // on) count each piece's face: the glued run keeps its first piece's.
      for (const auto& c : p.components) face(c, double(char_count(c.text)));
    } else {
      face(p.item, w);
    }
    // Such a line's inner runs stand where its word spaces put them: one
    // that meets the column's middle by chance makes no centred line.
    if (!from_right || at == 0 || at + 1 == indices.size()) anchors.add(p.snap_anchor, 0, w);
    if (!line.marked_content_id && p.item.mcid) line.marked_content_id = p.item.mcid;
    line.items.push_back(std::move(clone));
    line.components.push_back(p.components);
    prev = &p.item;
  }
  if (from_right) {
    line.white_breaks.clear();
    line.text.clear();
    for (size_t at = indices.size(); at-- > 0;) {
      if (at + 1 < indices.size() && !joined[at + 1]) {
        char32_t sep = gap_separator(items[indices[at]].item, items[indices[at + 1]].item);
        if (last_char(line.text) != sep) utf8_append(line.text, sep);
      }
      line.text += items[indices[at]].item.text;
    }
  }
  auto sm = sizes.mode();
  if (sm && sizes.first[*sm] > 1.5f) {
    line.size = sizes.first[*sm];
    // A head run into its text at a larger size, a word space before the
    // text: the line is its text's, so that it goes on into the next lines
    // and is no heading, however long the head. A mark or a page number
    // after a heading is no such text.
    if (line.items.size() >= 2 && line.items[0].font_size) {
      const float head = *line.items[0].font_size;
      std::optional<float> rest;
      bool uniform = true;
      size_t letters = 0;
      for (size_t k = 1; k < line.items.size() && uniform; ++k) {
        const auto& fs = line.items[k].font_size;
        if (!fs || !(*fs > 1.5f)) {
          uniform = false;
        } else if (!rest) {
          rest = *fs;
        } else {
          uniform = std::fabs(*fs - *rest) <= 0.05f * *rest;
        }
        for (char32_t c : utf8_decode(line.items[k].text))
          if (is_alpha(c)) ++letters;
      }
      const auto& a = line.items[0];
      const auto& b = line.items[1];
      const auto st = item_style(a);
      if (uniform && rest && head > 1.15f * *rest && letters >= 8 && b.x - (a.x + a.width) < *rest &&
          (st.bold || st.italic))
        line.size = *rest;
    }
    line.size_from_height = 0;
  } else {
    auto hm = heights.mode();
    line.size = hm ? heights.first[*hm] : 0.0f;
    line.size_from_height = 1;
    auto im = hints.mode();
    if (im) line.size_hint = hints.first[*im];
  }
  if (auto fm = fonts.mode()) line.font_name = fonts.keys[*fm];
  if (auto am = anchors.mode(); am && anchors.keys[*am] < 4)
    line.anchor = static_cast<uint8_t>(anchors.keys[*am]);
  line.bold = total > 0 && 2 * nbold > total;
  line.italic = total > 0 && 2 * nital > total;
  line.monospace = total > 0 && 2 * nmono > total;
  bool fx = std::isfinite(x0) && std::isfinite(x1), fy = std::isfinite(y0) && std::isfinite(y1);
  // A note's sign in the bar left of the note's text opens the line
  // outside the text's edge; the line starts where its words do.
  if (!indices.empty() && items[indices[0]].note_sign && fx) {
    const auto& p = items[indices[0]];
    const TextItem* words =
        opening_pieces(p.components, p.item, indices.size() >= 2 ? &items[indices[1]].item : nullptr).second;
    if (words && words->x > x0 && words->x < x1) x0 = words->x;
  }
  line.x = std::isfinite(x0) ? x0 : 0;
  line.y = std::isfinite(y0) ? y0 : 0;
  line.width = fx ? std::max(x1 - x0, 0.0f) : 0;
  line.height = fy ? std::max(y1 - y0, 0.0f) : 0;
  line.indent = line.x;
  if (std::isfinite(sx0) && std::isfinite(sx1) && std::isfinite(sy0) && std::isfinite(sy1))
    line.source_cx = 0.5f * (sx0 + sx1), line.source_cy = 0.5f * (sy0 + sy1);
  if (sx1 > sx0) {
    float h0 = std::max(sy1 - sy0, 0.0f);
    if (h0 > 0) {
      double A = static_cast<double>(sx1 - sx0) * h0;
      for (const auto& r : small_regions) {
        // A column of text set down the page right beside a drawing, along
        // its side (a figure's labels set vertically by its edges), is the
        // drawing's too.
        const float w0 = sx1 - sx0;
        const float gap = std::max(r.x - sx1, sx0 - (r.x + r.width));
        const float along = std::min(sy1, r.y + r.height) - std::max(sy0, r.y);
        if (h0 >= 3 * w0 && gap >= 0 && gap <= w0 && along >= 0.8f * h0) {
          line.in_region = true;
          break;
        }
        if (r.height < 3 * h0) continue;
        double ov = std::max(std::min(sy1, r.y + r.height) - std::max(sy0, r.y), 0.0f) *
                    static_cast<double>(std::max(std::min(sx1, r.x + r.width) - std::max(sx0, r.x), 0.0f));
        if (ov / A >= 0.5) {
          line.in_region = true;
          break;
        }
      }
    }
  }
  return line;
}

std::vector<Rect> border_frames(const std::vector<GraphicElement>& graphics, bool opaque, bool titled,
                                float min_side, float max_border, float title_share, float min_inside) {
  std::vector<Rect> frames;
  std::vector<const FilledShape*> fills;
  auto faint = [](const FilledShape& f) {
    return f.fill_color && (*f.fill_color >> 24) < 0x80;  // under half opaque
  };
  if (!(min_inside >= 0)) min_inside = min_side;
  const float least = std::min(min_side, min_inside);
  for (const auto& g : graphics)
    if (const auto* f = std::get_if<FilledShape>(&g);
        f && f->width >= min_side && f->height >= least && !(opaque && faint(*f)))
      fills.push_back(f);
  if (fills.size() > 256) return frames;
  for (const auto* outer : fills) {
    if (!(outer->height >= min_side)) continue;
    for (const auto* inner : fills) {
      if (!(inner->height >= min_inside)) continue;
      const float l = inner->x - outer->x, t = inner->y - outer->y;
      const float r = outer->x + outer->width - (inner->x + inner->width);
      const float b = outer->y + outer->height - (inner->y + inner->height);
      // A titled box's title bar is the border's colour across its top:
      // its inside starts under the title.
      const bool title_over = titled && t > 1.5f && t <= title_share * outer->height;
      if (l > 0.05f && t > 0.05f && r > 0.05f && b > 0.05f && l <= max_border &&
          (t <= max_border || title_over) && r <= max_border && b <= max_border) {
        frames.push_back(Rect{outer->x, outer->y, outer->width, outer->height});
        break;
      }
    }
  }
  return frames;
}

// A rule of dots drawn down the white between two columns (circles or
// squares, filled, one under another at one x): each dot is too short to
// read as a rule, and the columns beside it, the gutter narrower than the
// type, would read as a table's cells or run across. Six dots or more of
// one size, round or square, their middles within a point of one x and
// spaced evenly, no further apart than three of them stacked: one upright
// rule from the first dot's top to the last one's foot.
// A sidebar: a panel filled in a colour of its own down one side of the
// page (a CV's column of contacts and skills) that holds lines of its own,
// text beside it, and no line across its inner edge. Its lines share rows
// with the text beside it, so the cut, finding no white down the page
// that parts them, read the two across as one line or as a table's rows.
static std::optional<Rect> sidebar_panel(const std::vector<GraphicElement>& graphics,
                                         const std::vector<ProjectedItem>& runs,
                                         const std::vector<size_t>& idx, float page_width,
                                         float page_height) {
  if (!(page_width > 0) || !(page_height > 0)) return std::nullopt;
  for (const auto& g : graphics) {
    const auto* f = std::get_if<FilledShape>(&g);
    if (!f || !f->fill_color) continue;
    const uint32_t c = *f->fill_color;
    const uint32_t a = c >> 24, r = (c >> 16) & 0xFF, gr = (c >> 8) & 0xFF, b = c & 0xFF;
    // Opaque and no white: a page's own ground is none.
    if (a < 0x80 || (r >= 0xF0 && gr >= 0xF0 && b >= 0xF0)) continue;
    const bool left = f->x <= 0.02f * page_width, right = f->x + f->width >= 0.98f * page_width;
    if (left == right || f->height < 0.9f * page_height || f->width < 0.15f * page_width ||
        f->width > 0.45f * page_width)
      continue;
    const float edge = left ? f->x + f->width : f->x;
    size_t inside = 0, outside = 0;
    bool crossed = false;
    for (size_t i : idx) {
      const auto& it = runs[i].item;
      if (!std::isfinite(it.x)) continue;
      const float w = std::max(it.width, 0.0f);
      if (it.x < edge - 0.5f && it.x + w > edge + 0.5f) {
        crossed = true;
        break;
      }
      ((it.x + w / 2 < edge) == left ? inside : outside) += 1;
    }
    if (!crossed && inside >= 3 && outside >= 3) return Rect{f->x, f->y, f->width, f->height};
  }
  return std::nullopt;
}

static std::vector<Rect> dotted_column_rules(const std::vector<GraphicElement>& graphics) {
  struct Dot {
    float x, top, foot, size;
  };
  std::vector<Dot> dots;
  for (const auto& g : graphics)
    if (const auto* f = std::get_if<FilledShape>(&g);
        f && f->fill_color && f->width >= 0.3f && f->width <= 12 && f->height >= 0.3f && f->height <= 12 &&
        std::fabs(f->width - f->height) <= 0.25f * f->width)
      dots.push_back(Dot{f->x + f->width / 2, f->y, f->y + f->height, std::max(f->width, f->height)});
  std::vector<Rect> out;
  if (dots.size() < 6 || dots.size() > 4096) return out;
  std::stable_sort(dots.begin(), dots.end(), [](const Dot& a, const Dot& b) {
    return total_less(a.x, b.x) || (!total_less(b.x, a.x) && total_less(a.top, b.top));
  });
  for (size_t a = 0; a < dots.size();) {
    size_t b = a + 1;
    while (b < dots.size() && std::fabs(dots[b].x - dots[a].x) <= 1.0f) ++b;
    std::vector<Dot> col(dots.begin() + static_cast<std::ptrdiff_t>(a),
                         dots.begin() + static_cast<std::ptrdiff_t>(b));
    std::stable_sort(col.begin(), col.end(),
                     [](const Dot& p, const Dot& q) { return total_less(p.top, q.top); });
    // Runs of like dots at one pitch, each a rule.
    for (size_t p = 0; p < col.size();) {
      size_t q = p + 1;
      const float pitch = q < col.size() ? col[q].top - col[p].top : 0;
      while (q < col.size() && pitch > col[p].size && pitch <= 3 * col[p].size + 3 &&
             std::fabs(col[q].size - col[p].size) <= 0.25f * col[p].size &&
             std::fabs(col[q].top - col[q - 1].top - pitch) <= 0.15f * pitch)
        ++q;
      if (q - p >= 6) out.push_back(Rect{col[p].x, col[p].top, 0, col[q - 1].foot - col[p].top});
      p = std::max(q, p + 1);
    }
    a = b;
  }
  return out;
}

std::vector<Rect> column_rules_of(const PageRules& rules, const std::vector<GraphicElement>& graphics) {
  std::vector<Rect> out;
  std::vector<bool> in_grid(rules.v.size(), false);
  for (const auto& g : rules.grids)
    for (size_t i : g.v_rules) in_grid[i] = true;
  for (size_t i = 0; i < rules.v.size(); ++i)
    if (!in_grid[i]) {
      const RuleSegment& r = rules.v[i];
      out.push_back(Rect{r.pos, r.lo, 0, r.hi - r.lo});
    }
  for (const Rect& r : dotted_column_rules(graphics)) out.push_back(r);
  return out;
}

// A ruled grid's rule positions, each a point and a half from the next,
// and whether every upright rule runs down the grid's whole height.
struct GridLines {
  std::vector<float> ys, xs;
  bool down = true;
};
static GridLines grid_lines(const GridRules& grid, const Rect& span) {
  GridLines out;
  auto add = [](std::vector<float>& at, float v) {
    if (std::none_of(at.begin(), at.end(), [&](float a) { return std::fabs(a - v) <= 1.5f; })) at.push_back(v);
  };
  for (const auto& r : grid.horizontal) add(out.ys, r.y);
  for (const auto& r : grid.vertical) {
    add(out.xs, r.x);
    out.down = out.down && r.height >= span.height - 3;
  }
  return out;
}

// The runs whose middles lie inside a cell: how many hold text, how many
// four lettered words or more, the topmost and the lowest.
struct CellRuns {
  size_t held = 0, worded = 0;
  const TextItem *first = nullptr, *last = nullptr;
};
static CellRuns cell_runs(const Rect& cell, const std::vector<ProjectedItem>& runs, std::vector<float>* heights) {
  CellRuns out;
  for (const auto& r : runs) {
    const auto& it = r.item;
    const float cx = it.x + std::max(it.width, 0.0f) / 2, cy = it.y + std::max(it.height, 0.0f) / 2;
    if (!(cx > cell.x && cx < cell.x + cell.width && cy > cell.y && cy < cell.y + cell.height)) continue;
    if (trim(it.text).empty()) continue;
    ++out.held;
    if (heights) heights->push_back(it.height);
    if (lettered_words(it.text) >= 4) ++out.worded;
    if (!out.first || it.y < out.first->y) out.first = &it;
    if (!out.last || it.y + it.height > out.last->y + out.last->height) out.last = &it;
  }
  return out;
}

// Whether a cell's text runs on into the next: the cell before ended
// without a sentence's end and this one opens in lower case.
static bool runs_on_from(const std::optional<bool>& open_before, const CellRuns& c) {
  return open_before && *open_before && c.first && is_lower(first_char(trim(c.first->text)));
}
static bool ends_open(const TextItem& last) {
  const std::string_view t = trim(last.text);
  return !t.empty() && std::string_view(".!?:").find(t.back()) == std::string_view::npos;
}

// The cells of a ruled grid of one row, two cells or more side by side
// between two rules across and upright rules down its whole height, where
// each cell holds three lines of running words or more (font samples, each
// a slide set small in its cell). Read by white, the row's lines were read
// across its cells wherever a white ran across all of them, and a cell's
// sentences were cut into a table's cells. Each cell is a box of its own,
// a hair inside its rules.
static std::vector<Rect> ruled_row_cells(const std::vector<GridRules>& grids, const std::vector<Rect>& spans,
                                         const std::vector<ProjectedItem>& runs) {
  std::vector<Rect> out;
  for (size_t g = 0; g < grids.size() && g < spans.size(); ++g) {
    const Rect& span = spans[g];
    auto [ys, xs, down] = grid_lines(grids[g], span);
    if (ys.size() != 2 || xs.size() < 3 || !down) continue;
    std::sort(xs.begin(), xs.end());
    std::vector<Rect> row;
    bool all = true;
    // The last run of the cell before and whether it ends a sentence: a
    // frame drawn round a page's columns (its layout shown) holds a
    // paragraph that runs on from one cell into the next, no cells apart.
    std::optional<bool> open_before;
    for (size_t k = 0; k + 1 < xs.size() && all; ++k) {
      // The white between the two rules of a double one is no cell.
      if (xs[k + 1] - xs[k] < 6) continue;
      const Rect cell{xs[k] + 0.5f, span.y, xs[k + 1] - xs[k] - 1.0f, span.height};
      const CellRuns c = cell_runs(cell, runs, nullptr);
      all = c.worded >= 3 && !runs_on_from(open_before, c);
      if (c.last) open_before = ends_open(*c.last);
      row.push_back(cell);
    }
    if (all && row.size() >= 2) out.insert(out.end(), row.begin(), row.end());
  }
  // Small pages shown framed side by side, in rows (a document's pages as
  // thumbnails, its text a quarter of its size or less): their frames abut,
  // so their rules make one grid of several rows, and a blank page leaves
  // its cell empty, so no table takes the grid. Read by white, the pages'
  // lines were read across the frames. Where the grid's text is set that
  // small (boxes of 4.5 pt or less at the median, far under any table's),
  // every cell holds three runs or more or none, two of running words, and
  // one at least is blank, each cell is a box of its own.
  for (size_t g = 0; g < grids.size() && g < spans.size(); ++g) {
    auto [ys, xs, down] = grid_lines(grids[g], spans[g]);
    if (!down || ys.size() < 2 || xs.size() < 3) continue;
    std::sort(ys.begin(), ys.end());
    std::sort(xs.begin(), xs.end());
    std::vector<Rect> pages;
    std::vector<float> heights;
    bool all = true;
    size_t empty = 0, prose = 0;
    std::optional<bool> open_before;
    for (size_t j = 0; j + 1 < ys.size() && all; ++j) {
      if (ys[j + 1] - ys[j] < 6) continue;
      for (size_t k = 0; k + 1 < xs.size() && all; ++k) {
        if (xs[k + 1] - xs[k] < 6) continue;
        const Rect cell{xs[k] + 0.5f, ys[j] + 0.5f, xs[k + 1] - xs[k] - 1.0f, ys[j + 1] - ys[j] - 1.0f};
        const CellRuns c = cell_runs(cell, runs, &heights);
        if (c.held == 0) {
          ++empty;
          continue;
        }
        all = c.held >= 3 && !runs_on_from(open_before, c);
        if (c.worded >= 3) ++prose;
        open_before = ends_open(*c.last);
        pages.push_back(cell);
      }
    }
    // Only where a page is blank: a grid of pages all holding text is left
    // to the table its rules make (a single row of them is read above).
    if (empty == 0) continue;
    if (all && prose >= 2 && median_upper(heights, 0) <= 4.5f)
      out.insert(out.end(), pages.begin(), pages.end());
  }
  return out;
}

namespace {

// Brings a page of more than `cap` items down to `cap`, in their order. A
// picture drawn in glyphs (a dot pattern) is one face at one size, most of
// the page: where that face's items leave no more than half the bound to
// the rest, and the first items would leave out words of the rest, the
// rest is all kept and that face's first items fill the bound, so the text
// after the picture stays. Else the first items stay. Returns whether the
// first items were kept.
bool keep_items_within(std::vector<TextItem>& items, size_t cap) {
  if (items.size() <= cap) return true;
  std::unordered_map<std::string, size_t> count;
  std::vector<const std::string*> face(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const TextItem& it = items[i];
    std::string key = it.font_name.value_or(std::string());
    key += '\x1f';
    key += std::to_string(std::lround(it.font_size.value_or(0.0f) * 100.0f));
    auto at = count.try_emplace(std::move(key), 0).first;
    ++at->second;
    face[i] = &at->first;
  }
  const std::string* most = nullptr;
  size_t most_count = 0;
  for (const auto& [key, n] : count)
    if (n > most_count) most = &key, most_count = n;
  // Worth a glyph of the picture only where the bound would leave out
  // words of the rest: a page's number, a dash or a bullet alone after the
  // picture is not.
  bool words_past = false;
  for (size_t i = cap; i < items.size() && !words_past; ++i)
    words_past = face[i] != most && letter_count(items[i].text) != 0;
  const size_t rest = items.size() - most_count;
  if (rest > cap / 2 || !words_past) {
    items.resize(cap);
    return true;
  }
  size_t room = cap - rest, to = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (face[i] == most) {
      if (room == 0) continue;
      --room;
    }
    if (to != i) items[to] = std::move(items[i]);
    ++to;
  }
  items.resize(to);
  return false;
}

// A note's sign, an exclamation mark set large in a filled bar down the
// note's left side and centred on the bar's height, stands beside the
// note's middle line once the note runs to three lines or more, and was
// read into the middle of its text ("there is ! not much help"). The sign
// opens the note: it takes the row of the topmost line that starts just
// right of the bar, as it does by itself in a note of one or two lines.
// Only a sign alone in its bar, nothing left of it on its height, moves; a
// sign in the margin beside a note with no bar of its own stays. A sign so
// moved is marked: the line it opens starts where its words do, at the
// edge of the note's lines under it.
void seat_side_bar_signs(std::vector<ProjectedItem>& items, const std::vector<GraphicElement>& graphics) {
  for (auto& p : items) {
    const TextItem* a = &p.item;
    if (!a->font_size || a->rotation != 0 || a->height <= 0 || trim(a->text) != "!") continue;
    const float size = *a->font_size;
    const FilledShape* bar = nullptr;
    for (const auto& g : graphics) {
      const auto* f = std::get_if<FilledShape>(&g);
      if (f && f->fill_color && f->x <= a->x + 0.5f && f->x + f->width >= a->x + a->width - 0.5f &&
          f->width <= 4 * a->width && f->y <= a->y && f->y + f->height >= a->y + a->height &&
          f->height >= 1.2f * a->height) {
        bar = f;
        break;
      }
    }
    if (!bar) continue;
    const float bar_right = bar->x + bar->width, bar_bottom = bar->y + bar->height;
    // The note's lines' runs just right of the bar, on its height.
    std::vector<const TextItem*> lines;
    bool alone = true;
    for (const auto& o : items) {
      const TextItem& b = o.item;
      if (&o == &p || b.height <= 0) continue;
      const float b_mid = b.y + 0.5f * b.height, b_centre = b.x + 0.5f * b.width;
      const bool left_of_it = b.x + b.width <= bar->x + 0.5f && b_mid > a->y && b_mid < a->y + a->height;
      const bool in_bar = b_centre > bar->x && b_centre < bar_right && b_mid > bar->y && b_mid < bar_bottom;
      if (left_of_it || in_bar) {
        alone = false;
        break;
      }
      if (!b.font_size || *b.font_size * 1.4f > size || b_mid <= bar->y || b_mid >= bar_bottom ||
          b.x < bar_right - 0.5f || b.x > bar_right + 2 * *b.font_size)
        continue;
      lines.push_back(&b);
    }
    if (!alone || lines.empty()) continue;
    auto mid = [](const TextItem* t) { return t->y + 0.5f * t->height; };
    const TextItem* first = *std::min_element(
        lines.begin(), lines.end(), [](const TextItem* x, const TextItem* y) { return x->y < y->y; });
    const float em = first->font_size.value_or(first->height);
    const TextItem* second = nullptr;
    for (const TextItem* t : lines)
      if (mid(t) > mid(first) + 0.5f * em && (!second || t->y < second->y)) second = t;
    // A sign standing by the note's first line, or between it and the
    // second as in a note of two lines, already opens it. Its top tells
    // where it stands wholly under the first line; else its middle, nearer
    // the second line's than the first's (a face's box reaches high over
    // the glyph, over the first line of a note of three).
    const float sign_mid = mid(a);
    const bool under_first = mid(first) <= a->y;
    const bool by_second = second && std::fabs(sign_mid - mid(second)) + 0.25f * em < sign_mid - mid(first);
    if (!under_first && !by_second) continue;
    p.item.y = first->y, p.item.height = first->height;
    p.source_box.y = first->y, p.source_box.height = first->height;
    p.note_sign = 1;
  }
}

}  // namespace

ProjectedPage project_page(PageText page) {
  ProjectedPage out;
  out.page_number = page.page_number;
  out.width = page.width;
  out.height = page.height;
  if (page.items.size() > kMaxItemsPerPage) {
    const size_t held = page.items.size();
    if (keep_items_within(page.items, kMaxItemsPerPage))
      diagnostic_printf("[strata] page %llu holds %zu text items; only the first %zu are laid out\n",
                        static_cast<unsigned long long>(page.page_number), held, kMaxItemsPerPage);
    else
      diagnostic_printf("[strata] page %llu holds %zu text items; %zu are laid out, its most repeated face's "
                        "last ones left out\n",
                        static_cast<unsigned long long>(page.page_number), held, kMaxItemsPerPage);
  }
  turn_upside_down_page(page);
  // A sheet of two pages side by side is read as its left page, then its right.
  if (auto cut = two_up_cut(page)) {
    stack_two_up_halves(page, *cut);
    out.width = page.width;
    out.height = page.height;
  }
  // 0. Margin line numbers out; built-up fractions and brace labels onto their formula's line.
  drop_margin_line_numbers(page.items);
  join_stacked_fractions(page.items, page.graphics);
  join_brace_labels(page.items, page.graphics);
  join_operator_limits(page.items);
  // 1. Working items, line formation and page text.
  std::vector<ProjectedItem> work;
  work.reserve(page.items.size());
  for (const auto& it : page.items) work.push_back(make_projected_item(it));
  seat_side_bar_signs(work, page.graphics);
  auto pl = project_page_lines(page.width, page.height, std::move(work));
  auto& runs = pl.runs;
  out.text = std::move(pl.text);
  out.folio_under = pl.folio_under;
  // 2. Figures.
  if (!page.graphics.empty() && page.width > 0 && page.height > 0)
    out.figures = detect_figures(page.graphics, page.items, page.width, page.height);
  // 3. Ruled regions.
  std::vector<Rect> ruled, column_rules;
  std::vector<GridRules> grids;
  {
    PageRules rules = page_rules(page.graphics);
    const auto& h = rules.h;
    const auto& v = rules.v;
    for (const auto& g : rules.grids) {
      const auto [top, bottom, left, right] = grid_span(g, h, v);
      float hh = bottom - top, ww = right - left;
      if (!(hh >= 5) || !(ww >= 5)) continue;
      if (page.width > 0 && page.height > 0 && ww / page.width >= 0.95f && hh / page.height >= 0.95f)
        continue;
      ruled.push_back(Rect{left, top, ww, hh});
      GridRules rules_of;
      for (size_t i : g.h_rules) rules_of.horizontal.push_back(Rect{h[i].lo, h[i].pos, h[i].hi - h[i].lo, 0});
      for (size_t i : g.v_rules) rules_of.vertical.push_back(Rect{v[i].pos, v[i].lo, 0, v[i].hi - v[i].lo});
      grids.push_back(std::move(rules_of));
    }
    column_rules = column_rules_of(rules, page.graphics);
    out.rules = std::move(rules);
  }
  // 4. Blocking regions.
  std::vector<Rect> blocking = out.figures;
  blocking.insert(blocking.end(), ruled.begin(), ruled.end());
  std::vector<Rect> frames = border_frames(page.graphics);
  // Cells of a ruled row are boxes of their own, read each whole.
  const std::vector<Rect> cells = ruled_row_cells(grids, ruled, runs);
  frames.insert(frames.end(), cells.begin(), cells.end());
  const std::vector<Rect> titled = border_frames(page.graphics, false, true);
  // Beside a listing only: a sample's box of a line or two under its title
  // too, ruled up to two millimetres thick. Elsewhere a box that close
  // inside another is a shadow or a shaded cell, not a frame.
  const std::vector<Rect> wide_titled = border_frames(page.graphics, false, true, 20, 6.0f, 0.6f, 10);
  {
    std::vector<size_t> all;
    for (size_t i = 0; i < runs.size(); ++i)
      if (!runs[i].item.text.empty()) all.push_back(i);
    out.drawn_boxes = drawn_node_boxes(runs, all, border_frames(page.graphics, true, true), grids);
    // Failing those, nodes of one line of small type each, framed a point
    // or two round it (a tree's persons set small): smaller boxes, ten
    // points a side or more, that the lines' boxes may reach a little past.
    if (out.drawn_boxes.empty())
      out.drawn_boxes = drawn_node_boxes(runs, all, border_frames(page.graphics, true, true, 10), grids, true);
  }
  // 5. XY cut.
  if (runs.empty()) {
    out.xy_tree = XyNode{};
  } else {
    std::vector<size_t> cand;
    for (size_t i = 0; i < runs.size(); ++i)
      if (!runs[i].item.text.empty()) cand.push_back(i);
    // Text at a slant read below the page is cut apart from the page's
    // text: beside it the page's own columns would be taken for a table's.
    std::vector<size_t> apart, own;
    for (size_t i : cand) (runs[i].apart ? apart : own).push_back(i);
    auto cut = [&](const std::vector<size_t>& idx) {
      float inf = std::numeric_limits<float>::infinity();
      float mnx = inf, mny = inf, mxr = -inf, mxb = -inf;
      std::vector<float> hs;
      for (size_t i : idx) {
        const auto& it = runs[i].item;
        mnx = fmin_nan(mnx, it.x);
        mny = fmin_nan(mny, it.y);
        mxr = fmax_nan(mxr, it.x + std::max(it.width, 0.0f));
        mxb = fmax_nan(mxb, it.y + std::max(it.height, 0.0f));
        if (it.height > 0.5f) hs.push_back(it.height);
      }
      Rect root;
      if (!std::isfinite(mnx)) {
        root = Rect{0, 0, std::max(page.width, 1.0f), std::max(page.height, 1.0f)};
      } else {
        float rx = std::max(mnx, 0.0f), ry = std::max(mny, 0.0f);
        root = Rect{rx, ry, std::max(mxr - rx, 1.0f), std::max(mxb - ry, 1.0f)};
      }
      float mh = median_upper(hs, 10.0f);
      return xy_cut_segment(runs, idx, root, 0, mh, blocking, column_rules, frames, grids, out.drawn_boxes,
                            titled, wide_titled);
    };
    // Two parts read one after the other, across `axis`; each part is cut
    // before the next is asked for, so that the boxes found come in order.
    auto two_parts = [](Axis axis, XyNode first, XyNode second) {
      XyNode n;
      n.leaf = false;
      n.axis = axis;
      n.children.push_back(std::move(first));
      n.children.push_back(std::move(second));
      n.bbox = union_rect(n.children[0].bbox, n.children[1].bbox);
      return n;
    };
    if (cand.empty()) {
      out.xy_tree.bbox = Rect{0, 0, std::max(page.width, 1.0f), std::max(page.height, 1.0f)};
    } else if (auto panel = sidebar_panel(page.graphics, runs, own, page.width, page.height)) {
      // The panel's column, then the text beside it, as they stand.
      const float edge = panel->x <= 0.02f * page.width ? panel->x + panel->width : panel->x;
      std::vector<size_t> before, after;
      for (size_t i : own) {
        const auto& it = runs[i].item;
        (std::isfinite(it.x) && it.x + std::max(it.width, 0.0f) / 2 < edge ? before : after).push_back(i);
      }
      XyNode panel_side = cut(before);
      XyNode side = two_parts(Axis::Vertical, std::move(panel_side), cut(after));
      out.xy_tree =
          apart.empty() ? std::move(side) : two_parts(Axis::Horizontal, std::move(side), cut(apart));
    } else if (apart.empty() || own.empty()) {
      out.xy_tree = cut(cand);
    } else {
      XyNode upright = cut(own);
      out.xy_tree = two_parts(Axis::Horizontal, std::move(upright), cut(apart));
    }
  }
  // 6. Leaves.
  std::vector<XyLeaf> leaves;
  std::vector<uint16_t> path;
  collect_leaves(out.xy_tree, path, leaves);
  // 7. Small regions.
  std::vector<Rect> small;
  float area = std::max(page.width, 1.0f) * std::max(page.height, 1.0f);
  for (const auto& r : blocking)
    if (r.width * r.height < 0.55f * area) small.push_back(r);
  out.boxes = small;
  out.boxes.insert(out.boxes.end(), cells.begin(), cells.end());
  const std::vector<Rect>& drawn_boxes = out.drawn_boxes;
  // 8. Lines.
  float line_height = 10.0f;
  {
    std::vector<float> hs;
    for (const auto& r : runs)
      if (r.item.height > 0.5f) hs.push_back(r.item.height);
    line_height = median_upper(hs, 10.0f);
  }
  // The height most of the page's letters stand in: a listing numbered on
  // every line, blank ones too, has more runs of small figures than of
  // code, and their height is no measure of its lines.
  float letters_height = line_height;
  {
    std::vector<std::pair<float, size_t>> hs;
    for (const auto& r : runs)
      if (r.item.height > 0.5f) hs.push_back({r.item.height, char_count(r.item.text)});
    letters_height = std::max(line_height, weighted_median(std::move(hs), line_height));
  }
  // How tall the page's text is boxed for its size, character by character:
  // about its size, unless its text face declares short boxes throughout.
  float boxed = 1.0f;
  {
    std::vector<std::pair<float, size_t>> ratios;
    for (const auto& r : runs) {
      const float em = r.item.font_size.value_or(0);
      const size_t n = char_count(r.item.text);
      if (em > 0 && r.item.height > 0 && n > 0) ratios.push_back({r.item.height / em, n});
    }
    boxed = weighted_median(std::move(ratios), boxed);
  }
  auto a_word = [](std::string_view t) {
    size_t letters = 0;
    for (char32_t c : utf8_decode(trim(t))) {
      if (is_space(c)) return false;
      letters += is_alpha(c) ? 1 : 0;
    }
    return letters >= 2;
  };
  // A relation, an operator or an arrow alone, a stroke laid over it or
  // none ("≮", "⩽̸", "⇍"): a chart's glyph.
  auto boxed_short_symbol = [](std::string_view t) {
    auto chars = utf8_decode(trim(t));
    if (chars.empty() || chars.size() > 3) return false;
    auto symbol = [](char32_t c) {
      return is_arrow(c) || (c >= 0x2200 && c <= 0x22FF) || (c >= 0x2980 && c <= 0x2AFF);
    };
    return symbol(chars[0]) && std::all_of(chars.begin() + 1, chars.end(), [&](char32_t c) {
             return symbol(c) || c == 0x0338 || c == 0x20D2;
           });
  };
  // A run of one to three spacing accents alone: an index's markers hung
  // under a word of its line ("ˇ", "ˇˇˇ"), reaching into the line below.
  auto spacing_marks = [](std::string_view t) {
    auto chars = utf8_decode(trim(t));
    return !chars.empty() && chars.size() <= 3 &&
           std::all_of(chars.begin(), chars.end(), [](char32_t ch) { return ch >= 0x02B0 && ch <= 0x02FF; });
  };
  // Whether mark run k stands at the end of a word of `row`, inside none
  // of its runs: an index's marker set after the word it marks. Accents
  // drawn over a formula's letters stand inside its run.
  auto hung_after_word_of = [&](const std::vector<size_t>& row, size_t k) {
    const auto& m = runs[k].item;
    bool after = false;
    for (size_t a : row) {
      const auto& w = runs[a].item;
      const float end = w.x + std::max(w.width, 0.0f);
      if (w.x < m.x - 1.0f && end > m.x + 1.0f) return false;
      auto chars = utf8_decode(w.text);
      after = after || (std::fabs(end - m.x) <= 1.5f &&
                        std::any_of(chars.begin(), chars.end(), [](char32_t ch) { return is_alpha(ch); }));
    }
    return after;
  };
  // The run of `row` whose word run k opens where k is a lone closing
  // double quote at the word's size and no taller, inside none of the
  // row's runs, its right end meeting the word's start (kerned into it by
  // a fraction of an em at most).
  auto lowered_opening_quote = [&](const std::vector<size_t>& row, size_t k) -> std::optional<size_t> {
    const auto& m = runs[k].item;
    if (trim(m.text) != "\u201D" || !runs[k].components.empty() || !m.font_size || !(*m.font_size > 0) ||
        !(m.height > 0) || !(m.width > 0))
      return std::nullopt;
    const float right = m.x + m.width, middle = m.x + 0.5f * m.width, em = *m.font_size;
    std::optional<size_t> opened;
    for (size_t a : row) {
      const auto& w = runs[a].item;
      if (w.x < middle && w.x + std::max(w.width, 0.0f) > m.x + 1.0f) return std::nullopt;
      if (!w.font_size || std::fabs(*w.font_size - em) > 0.15f * *w.font_size) continue;
      const char32_t first = first_char(trim_start(w.text));
      if (w.x >= middle && w.x - right <= 0.1f * em && right - w.x <= 0.3f * em &&
          m.height <= 1.25f * std::max(w.height, 0.0f) && first != 0 && !is_space(first) &&
          std::u32string_view(U"\u201C\u201D\u201E\"'").find(first) == std::u32string_view::npos)
        opened = a;
    }
    return opened;
  };
  // Text set at a slant is boxed by its slanted extent, which says nothing
  // of the line it stands on.
  auto upright = [](const ProjectedItem& r) {
    return !r.rotated && normalize_rotation(r.item.rotation) == 0;
  };
  // Where the page's runs of words end, for the prose's edge of a region
  // too short to show it.
  std::vector<float> run_ends;
  for (const auto& r : runs) {
    const auto& it = r.item;
    if (upright(r) && it.font_size && *it.font_size > 1.5f && !item_style(it).code && it.width > 0 &&
        letter_count(it.text) >= 2)
      run_ends.push_back(it.x + it.width);
  }
  for (auto& leaf : leaves) {
    auto idx = leaf.indices;
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
      if (total_less(runs[a].item.y, runs[b].item.y)) return true;
      if (total_less(runs[b].item.y, runs[a].item.y)) return false;
      return total_less(runs[a].item.x, runs[b].item.x);
    });
    // Where the leaf's prose opens, and the names in typewriter type out
    // in the margin left of it.
    float prose_open = std::numeric_limits<float>::infinity();
    for (size_t i : idx) {
      const auto& it = runs[i].item;
      if (upright(runs[i]) && std::isfinite(it.x) && !item_style(it).code && letter_count(it.text) >= 2)
        prose_open = std::min(prose_open, it.x);
    }
    // The leaf's runs go by their tops, none taller than the tallest: only
    // those whose tops stand within that height over a run's top, or lower
    // down to its foot, can share some of its height. Whether `meets` none
    // of them (a point's slack, and more far out, for the sums' rounding).
    float tallest = -std::numeric_limits<float>::infinity();
    for (size_t i : idx) tallest = std::max(tallest, runs[i].item.height);
    auto none_level_with = [&](const TextItem& r, auto&& meets) {
      const float lo = r.y - tallest - 1 - 1e-4f * (std::fabs(r.y) + std::fabs(tallest)), hi = r.y + r.height;
      auto j = std::partition_point(idx.begin(), idx.end(), [&](size_t q) { return runs[q].item.y < lo; });
      for (; j != idx.end() && runs[*j].item.y < hi; ++j)
        if (meets(*j)) return false;
      return true;
    };
    std::vector<size_t> margin_words;
    for (size_t i : idx) {
      const auto& it = runs[i].item;
      if (upright(runs[i]) && std::isfinite(it.x) && item_style(it).code && a_word(it.text) &&
          it.x + std::max(it.width, 0.0f) <= prose_open - 2)
        margin_words.push_back(i);
    }
    // Whether such a word stands level with a run of code right of it, or
    // set higher than that run by a third of a line at most: a name beside
    // a listing's line.
    std::vector<bool> level_with_code(margin_words.size(), false);
    for (size_t k = 0; k < margin_words.size(); ++k) {
      const auto& m = runs[margin_words[k]].item;
      const float h = std::max(m.height, 1.0f), lo = m.y - 0.1f * h, hi = m.y + 0.35f * h;
      for (auto j =
               std::partition_point(idx.begin(), idx.end(), [&](size_t q) { return runs[q].item.y < lo; });
           j != idx.end() && runs[*j].item.y <= hi && !level_with_code[k]; ++j) {
        const auto& o = runs[*j].item;
        level_with_code[k] = upright(runs[*j]) && item_style(o).code && o.x > m.x + std::max(m.width, 0.0f);
      }
    }
    // A stack of such names: each ends within two of where the name it
    // goes on from ends, over half a point and up to 2.2 of that name's
    // heights from it (`dir` -1 up, 1 down).
    auto stacks_on = [&](const TextItem& a, float at, const TextItem& o, float dir) {
      const float step = dir * (o.y - at);
      return std::fabs(o.x + std::max(o.width, 0.0f) - (a.x + std::max(a.width, 0.0f))) <= 2 && step > 0.5f &&
             step <= 2.2f * std::max(a.height, 1.0f);
    };
    // For each margin word, once: how many names its stack holds, counted
    // to three, up and down from it; the next name of the stack below it;
    // and whether each name from it down to the stack's foot stands level
    // with code, filled from the foot up (the words run down the page).
    std::vector<size_t> stack_count(margin_words.size(), 1);
    std::vector<std::optional<size_t>> name_below(margin_words.size());
    // Where each run stands among the margin words (past them if none),
    // kept only where the leaf has some.
    std::vector<size_t> word_of(margin_words.empty() ? 0 : runs.size(), margin_words.size());
    auto word_index = [&](size_t g) { return word_of.empty() ? margin_words.size() : word_of[g]; };
    for (size_t k = 0; k < margin_words.size(); ++k) {
      word_of[margin_words[k]] = k;
      const auto& a = runs[margin_words[k]].item;
      for (size_t q = k + 1; q < margin_words.size() && !name_below[k]; ++q)
        if (stacks_on(a, a.y, runs[margin_words[q]].item, 1.0f)) name_below[k] = q;
      for (const float dir : {-1.0f, 1.0f}) {
        float at = a.y;
        for (bool more = true; more && stack_count[k] < 3;) {
          more = false;
          for (size_t q : margin_words)
            if (stacks_on(a, at, runs[q].item, dir)) {
              at = runs[q].item.y, more = true, ++stack_count[k];
              break;
            }
        }
      }
    }
    std::vector<bool> in_step_to_foot(margin_words.size(), true);
    for (size_t k = margin_words.size(); k-- > 0;)
      if (const auto b = name_below[k]) in_step_to_foot[k] = level_with_code[*b] && in_step_to_foot[*b];
    auto rows = [&](const std::vector<size_t>& order) {
      std::vector<std::vector<size_t>> groups;
      std::vector<size_t> group;
      float gy = 0, gh = 0;
      for (size_t i : order) {
        float y = runs[i].item.y, h = runs[i].item.height;
        float c = std::min(std::max(h, 1.0f), 24.0f);
        if (group.empty()) {
          group.push_back(i);
          gy = y;
          gh = c;
          continue;
        }
        float f = (h > 24 && h > 2 * gh) ? 0.3f : 0.5f;
        // Runs of one size whose boxes end together stand on one baseline,
        // though a taller run (a larger title, check boxes drawn larger than
        // the text) set the line's top above the tolerance: figures in
        // another font beside the text, the text after the title. So do runs
        // a size step apart (a table's name set a size below its code, beside
        // glyphs boxed taller than the text); a script's size is more. The run
        // is as tall as its size and the one it meets holds words: a
        // formula's pieces, fractions, brackets and radicals end wherever
        // their setting takes them, and text turned at a slant has boxes of
        // its own.
        auto sized = [](const TextItem& t) { return t.font_size && *t.font_size > 1.5f && t.rotation == 0; };
        auto has_letters = [](const TextItem& t) {
          auto chars = utf8_decode(t.text);
          return std::any_of(chars.begin(), chars.end(),
                             [](char32_t ch) { return is_alpha(ch) || is_cjk_letter(ch); });
        };
        auto same_baseline = [&] {
          const auto& it = runs[i].item;
          // A typewriter face is boxed a little short of its size; so boxed, a
          // run goes with a line of prose (a chart of glyph names keeps its
          // own rows).
          // Code set a size below prose (a footnote-sized inline listing in
          // normal-sized text) is no script, which is smaller still; boxed by
          // its letters' height, it may be boxed shorter yet, and its foot is
          // weighed against the prose's by its size.
          const bool code = item_style(it).code;
          const float least = code ? 0.8f : 0.85f;
          const bool boxed_short = h < 0.85f * it.font_size.value_or(0);
          if (!(gh >= 1.4f * c) || !sized(it) || h < (code ? 0.75f : least) * *it.font_size ||
              h > 1.25f * *it.font_size)
            return false;
          // Such code stands among a line's words alone (a table's row or a
          // listing's holds other code), a word space and its own space off
          // them, inside the text's column: a line of prose near it starts
          // no further right and reaches past it (a name in the margin has
          // none).
          const bool lone_code = code && std::none_of(group.begin(), group.end(), [&](size_t j) {
                                   return item_style(runs[j].item).code;
                                 });
          // The leaf's runs go by their tops: only those within 3 gh of
          // this one's can be such a line.
          auto near_y = [&](size_t j) { return std::fabs(runs[j].item.y - y) <= 3 * gh; };
          auto in_column = [&] {
            auto from = std::partition_point(idx.begin(), idx.end(),
                                             [&](size_t j) { return runs[j].item.y < y && !near_y(j); });
            auto to = std::partition_point(from, idx.end(), [&](size_t j) {
              return !std::isnan(runs[j].item.y) && !(runs[j].item.y > y && !near_y(j));
            });
            return std::any_of(from, to, [&](size_t j) {
              const auto& o = runs[j].item;
              return j != i && !item_style(o).code && has_letters(o) && o.x <= it.x + 0.5f * *it.font_size &&
                     o.x + o.width >= it.x + it.width && near_y(j) &&
                     std::find(group.begin(), group.end(), j) == group.end();
            });
          };
          std::optional<bool> in_column_seen;
          auto beside_words = [&] {
            if (!in_column_seen) in_column_seen = in_column();
            return *in_column_seen;
          };
          // Boxed short, only code a size below standing beside words goes
          // with the line. Boxes are whole points here: one short of the bar
          // by less than the rounding (a 9 pt typewriter face's 7.4 pt box
          // reads 7) may stand at it, and goes with words a few of its ems
          // off it inside the text's column (a table's key; a name in the
          // margin keeps its own rules, and a listing's line beside the
          // formula it sets stands far off).
          const bool short_box = h < least * *it.font_size;
          const bool short_by_rounding =
              short_box && h + 0.5f >= least * *it.font_size && it.x + it.width > prose_open - 2;
          if (short_box && !lone_code) return false;
          for (size_t j : group) {
            const auto& g = runs[j].item;
            const float white = std::max({g.x - (it.x + it.width), it.x - (g.x + g.width), 0.0f});
            const bool code_a_size_below = lone_code && sized(g) && *it.font_size < *g.font_size &&
                                           white <= *it.font_size && beside_words();
            const float step = code_a_size_below ? 0.2f : 0.15f;
            const bool key_beside = short_by_rounding && white <= 3 * *it.font_size;
            if (short_box && !code_a_size_below && !key_beside) continue;
            if (!sized(g) || (boxed_short && item_style(g).code) ||
                std::fabs(*g.font_size - *it.font_size) > step * std::max(*g.font_size, *it.font_size) ||
                g.height < 0.85f * *g.font_size || !has_letters(g))
              continue;
            const float near = 0.25f * (code_a_size_below ? *it.font_size : std::min(g.height, h));
            if (std::fabs(g.y + g.height - (y + h)) < near) return true;
          }
          return false;
        };
        // A run whose boxes are much shorter than its own size says (a logo
        // face that declares an ascent below its capitals' tops and no
        // descent) sits well below the line's top, inside its band and about
        // its middle, among the line's words: it is part of the line. A line
        // beside a tall initial is no such run: the initial's band is taller
        // than a line of the page. Only a word is taken so: small figures (a
        // listing's line numbers), marks and leader dots keep their own
        // rules, and so does a page whose text face is boxed so throughout.
        const float em = runs[i].item.font_size.value_or(0);
        // Between two of the line's words it may stand off by a wide white; at
        // the line's end only by a word space (a margin note's word is none).
        float apart = std::numeric_limits<float>::infinity();
        bool left = false, right = false;
        for (size_t g : group) {
          const auto &a = runs[g].item, &b = runs[i].item;
          apart = std::min(apart, std::max({a.x - (b.x + b.width), b.x - (a.x + a.width), 0.0f}));
          left = left || a.x + a.width <= b.x;
          right = right || a.x >= b.x + b.width;
        }
        // So is a symbol of a chart's column (a relation negated, an arrow)
        // in a symbol face whose descriptor gives its x-height for the ascent
        // and no descent, beside names set a size step over it (a text face
        // larger than the math's): a cell of the row, before the row's names
        // as between them. Beside names at its own size it stands close
        // enough to their tops already.
        // Asked last: it decodes the text of every run of the row.
        auto symbol = [&] {
          if (!boxed_short_symbol(runs[i].item.text)) return false;
          bool named = false;
          for (size_t g : group) {
            const auto& o = runs[g].item;
            if (!has_letters(o)) continue;
            if (!o.font_size || *o.font_size < 1.2f * em) return false;
            named = true;
          }
          return named;
        };
        const bool inside = h > 0 && h < 0.6f * em && boxed >= 0.8f && h < 0.7f * gh &&
                            gh <= 1.5f * line_height && y >= gy && y + h <= gy + gh &&
                            std::fabs(y + 0.5f * h - (gy + 0.5f * gh)) <= 0.25f * gh && upright(runs[i]) &&
                            upright(runs[group[0]]) &&
                            (a_word(runs[i].item.text) ? apart <= (left && right ? 2 * gh : 0.5f * gh)
                                                       : apart <= (right ? 2 * gh : 0.5f * gh) && symbol());
        // A listing's line number set small before a line in a face boxed
        // taller (an example's numbered output in a sans serif face) sits
        // low in the line's band, too far below its top for the tolerance:
        // it opens the line. Only digits, inside the band and no higher than
        // its middle, ending left of every run of the line, the first within
        // a word's reach, and meeting no other run (a macro's name set in the margin
        // over it); a raised figure (a note mark, an isotope's mass) stays
        // apart. A line of code may hold no letter ("{}", "}"), and may stand
        // indented well past its number.
        const auto& rt = runs[i].item;
        auto overlaps_none = [&] {
          return none_level_with(rt, [&](size_t j) {
            const auto& o = runs[j].item;
            return j != i && o.x < rt.x + rt.width && rt.x < o.x + o.width && o.y < rt.y + rt.height &&
                   rt.y < o.y + o.height;
          });
        };
        // The line's first run: a word's reach after the number, a listing's
        // indent if that run is code.
        // Braces alone, drawn from a symbol face or not, are a listing's too,
        // and so is a run glued from Chinese in the text's face and
        // typewriter pieces holding most of its letters ("正克隆到 'xxxxxx'...").
        auto glued_cjk_code = [](const ProjectedItem& r) {
          if (r.components.size() < 2) return false;
          const auto cps = utf8_decode(r.item.text);
          if (std::none_of(cps.begin(), cps.end(), [](char32_t c) { return is_cjk_letter(c); })) return false;
          size_t code = 0, all = 0;
          for (const auto& c : r.components) {
            const size_t n = char_count(trim(c.text));
            all += n;
            if (mostly_typewriter(c)) code += n;
          }
          return code > 0 && 2 * code >= all;
        };
        auto code_run = [&](const ProjectedItem& r) {
          const auto& t = r.item;
          auto s = trim(t.text);
          return mostly_typewriter(t) ||
                 (!s.empty() && s.find_first_not_of("{}\\% ") == std::string_view::npos) || glued_cjk_code(r);
        };
        // A macro's name the doc package sets in the margin beside the
        // line (a word in typewriter type opening with a backslash), ending
        // a line's height to four ems left of the number and left of where
        // the region's prose opens, is no run the number must open: the
        // number stands between it and its code. A line of code beside a
        // board's ranks opens where the prose does, or far left of them.
        // The doc package sets an environment's name there too, with no
        // backslash: letters, the "@" of internal names, and a starred
        // form's star at its end.
        auto margin_name_text = [](std::string_view t) {
          if (t.starts_with('\\')) return true;
          if (t.ends_with('*')) t.remove_suffix(1);
          return t.size() >= 2 && std::all_of(t.begin(), t.end(), [](char c) {
                   return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '@';
                 });
        };
        // How many names its stack holds, counted to three (0: no such
        // name).
        auto margin_name_stack = [&](size_t g) -> size_t {
          const auto& a = runs[g].item;
          const float end = a.x + std::max(a.width, 0.0f);
          if (!upright(runs[g]) || !item_style(a).code || !a_word(a.text) ||
              !margin_name_text(trim(a.text)) || end > rt.x - gh ||
              end < rt.x - 4 * a.font_size.value_or(a.height) || end > prose_open - 2)
            return 0;
          // The stack: names ending where this one does, each within two
          // lines' height of the next, up and down from it. A name that is
          // no margin word stacks with none.
          const size_t k = word_index(g);
          return k < margin_words.size() ? stack_count[k] : 1;
        };
        auto margin_name = [&](size_t g) { return margin_name_stack(g) > 0; };
        // Such a stack, from the name down to its foot, level with lines of
        // code all the way: the margin's pitch, a little wider than the
        // listing's, has not drifted off the lines by a third of one. A long
        // stack drifts out of step, one beside blank numbered lines has no
        // code beside it.
        auto in_step_down = [&](size_t g) {
          const size_t k = word_index(g);
          return k >= margin_words.size() || in_step_to_foot[k];
        };
        // The line's first run past the number.
        const ProjectedItem* opening = nullptr;
        for (size_t g : group)
          if (runs[g].item.x >= rt.x + rt.width && (!opening || runs[g].item.x < opening->item.x))
            opening = &runs[g];
        // A listing's line of Chinese alone, in the text's face (a typewriter
        // face has none), stands at the code's indent as its code lines do,
        // nothing on the number's row between them (a table's cells stand
        // between a row's figure and its Chinese name).
        auto nothing_between = [&] {
          const float from = rt.x + rt.width, to = opening->item.x;
          return none_level_with(rt, [&](size_t j) {
            const auto& o = runs[j].item;
            return j != i && o.x >= from && o.x < to && o.y < rt.y + rt.height && rt.y < o.y + o.height;
          });
        };
        // A listing set in the text's face, letter-spaced to fixed columns,
        // has no typewriter to tell its code by: a line indented under its
        // braces opens with a mark of code (a command's backslash, a
        // comment's sign, a brace) as prose beside a small figure does not.
        auto opens_with_code_mark = [](const ProjectedItem& r) {
          const auto s = trim(r.item.text);
          return !s.empty() && std::string_view("\\%{}").find(s.front()) != std::string_view::npos;
        };
        auto opens_within_reach = [&] {
          if (!opening) return false;
          const float white = opening->item.x - (rt.x + rt.width);
          if (white <= (code_run(*opening) || opens_with_code_mark(*opening) ? 20 : 2) * gh) return true;
          return white <= 20 * gh && ideographs_only(opening->item.text) && nothing_between();
        };
        // Beside a name in the margin, the line all code, a few indents
        // from its number at most: a listing's line far right of it is
        // another listing's, beside an example's output, and code with its
        // comment in the text's face beside it reads as the columns of a
        // literate source.
        auto code_near = [&] {
          for (size_t g : group) {
            const auto& a = runs[g].item;
            if (a.x >= rt.x + rt.width && a.x - (rt.x + rt.width) <= 6 * gh) return true;
          }
          return false;
        };
        // So does a list's bullet set small before an item's line that a
        // fallback face (Hebrew words in a Latin item) boxes taller.
        // The band the number stands in is its code's: a name set beside
        // it in the margin may stand a little higher or lower.
        float by = gy, bh = gh;
        const bool digits = !trim(rt.text).empty() && all_ascii_digits(trim(rt.text));
        const bool named = digits && std::any_of(group.begin(), group.end(), margin_name);
        if (named) {
          by = std::numeric_limits<float>::infinity(), bh = 0;
          for (size_t g : group)
            if (!margin_name(g)) {
              const auto& a = runs[g].item;
              by = std::min(by, a.y);
              bh = std::max(bh, std::min(std::max(a.height, 1.0f), 24.0f));
            }
        }
        // Three names stacked or more are set at the text's pitch, a little
        // wider than the listing's, from a little over its first line: a
        // name goes with the line whose top it stands level with or up to a
        // third of a line over. Drifted lower, or higher still, it is out of
        // step, and the number beside it may be another line's.
        auto in_step = [&] {
          return !named || std::all_of(group.begin(), group.end(), [&](size_t g) {
                   const float top = runs[g].item.y;
                   return margin_name_stack(g) < 3 ||
                          (top >= by - 0.35f * bh && top <= by + 0.1f * bh && in_step_down(g));
                 });
        };
        // Such a glued run is boxed at its typewriter piece's height: its
        // Chinese, boxed taller, reaches lower, and the band's foot with it.
        // Only the run that opens the line counts (Chinese inside braces
        // further on is no line's start), and the number's middle stays
        // within the band (the next line's number is not this one's).
        // So is a line of code whose Chinese, in the text's face, stands
        // apart from it and is boxed higher: the band runs from the
        // Chinese's top, and the code that opens the line, which the number
        // stands level with, ends below the band's foot. Only where a run
        // holding Chinese sets the band's top.
        float band_foot = by + bh;
        if (!named && opening && code_run(*opening)) {
          const auto& o = opening->item;
          auto cjk_on_top = [&] {
            return std::any_of(group.begin(), group.end(), [&](size_t g) {
              const auto& a = runs[g].item;
              if (a.y > by || a.y >= o.y) return false;
              const auto cps = utf8_decode(a.text);
              return std::any_of(cps.begin(), cps.end(), [](char32_t c) { return is_cjk_letter(c); });
            });
          };
          if (o.height > 0 && o.height <= 1.25f * gh && o.y + o.height > band_foot && cjk_on_top())
            band_foot = o.y + o.height;
          if (glued_cjk_code(*opening))
            for (const auto& c : opening->components)
              if (c.height > 0 && c.height <= 1.25f * gh) band_foot = std::max(band_foot, c.y + c.height);
        }
        const bool number_before = h > 0 && h < 0.7f * bh && bh <= 1.5f * letters_height && y >= by &&
                                   y + h <= band_foot + 0.05f * bh && y + 0.5f * h <= by + bh &&
                                   y + 0.5f * h >= by + 0.5f * bh && (digits || is_bullet_mark(rt.text)) &&
                                   upright(runs[i]) &&
                                   std::all_of(group.begin(), group.end(),
                                               [&](size_t g) {
                                                 const auto& a = runs[g].item;
                                                 return (upright(runs[g]) && a.x >= rt.x + rt.width &&
                                                         (code_run(runs[g]) || (!named && has_letters(a)))) ||
                                                        margin_name(g);
                                               }) &&
                                   opens_within_reach() && (!named || code_near()) && in_step() &&
                                   overlaps_none();
        // A name in typewriter type set smaller in the margin, pushed down
        // beside its line by the names stacked over it (the doc package's
        // margin names), its middle still inside the line's band: it opens
        // the line, as a name level with its line does. So does one a face's
        // tall boxes leave as low in its line's band. Between it and its text
        // stand the margin's white and, beside a paragraph's first line, the
        // indent.
        // The band is a line of text's where the page's lines stand in it, or
        // where the line's own runs are boxed for their size: on a page of
        // listings most lines are the code's, shorter than the prose's.
        auto text_band = [&] {
          if (gh <= 1.5f * line_height) return true;
          float size = 0;
          for (size_t g : group) {
            const auto& a = runs[g].item;
            if (!sized(a) || a.height > 1.6f * *a.font_size) return false;
            size = std::max(size, *a.font_size);
          }
          return gh <= 1.6f * size;
        };
        // The line is prose: in the text's face, or opening with a command's
        // name in typewriter type that its words go on after ("\MacroFont
        // holds the font …" beside the name it describes), most of its
        // letters not code. A listing's line is code throughout, and a
        // syntax's line opens with a brace.
        auto prose_run = [&](const ProjectedItem& r) {
          if (!item_style(r.item).code) return true;
          if (!trim(r.item.text).starts_with('\\')) return false;
          const auto [code, all] =
              typewriter_share(r.item.spans.empty() ? r.components : r.item.spans, letter_count);
          return all > 0 && 4 * (all - code) >= 3 * all;
        };
        const bool name_before =
            !number_before && h > 0 && h < gh && text_band() && y >= gy && y + 0.5f * h <= gy + gh &&
            item_style(rt).code && a_word(rt.text) && upright(runs[i]) &&
            std::all_of(group.begin(), group.end(),
                        [&](size_t g) {
                          const auto& a = runs[g].item;
                          return upright(runs[g]) && a.x >= rt.x + rt.width &&
                                 a.x - (rt.x + rt.width) <= 3 * gh && has_letters(a) && prose_run(runs[g]);
                        }) &&
            overlaps_none();
        // A subscript set under a superscript stands under it (the chain
        // takes the base and its upper script on, the lower one drawn back
        // under them is a run of its own), its top inside the band of the
        // line's text and its foot at most a little below it: it is the
        // line's, however far below the line's top.
        auto stacked_script = [&] {
          if (!sized(rt) || !upright(runs[i]) || char_count(trim(rt.text)) > 8) return false;
          float foot = -std::numeric_limits<float>::infinity(), text_h = 0;
          for (size_t g : group) {
            const auto& m = runs[g].item;
            if (sized(m) && upright(runs[g]) && script_size(rt, *m.font_size) && m.y + m.height > foot)
              foot = m.y + m.height, text_h = m.height;
          }
          if (!(rt.y < foot - 0.2f * h && y + h <= foot + 0.6f * h)) return false;
          // A script's run ends in its word, closing marks aside; labels over
          // and under an arrow are the arrow's. An arrow a word or more before
          // the run's last ("⇒ K" before "0" over "e3") is none of its scripts'.
          auto word_ends = [](std::u32string chars) {
            const auto space = std::find_if(chars.rbegin(), chars.rend(), is_space).base();
            if (std::any_of(space, chars.end(), is_arrow)) return false;
            while (!chars.empty() && std::u32string_view(U".,;:!?'\")]}\u2019\u201D").find(chars.back()) !=
                                         std::u32string_view::npos)
              chars.pop_back();
            return !chars.empty() && is_alnum(chars.back());
          };
          auto ends_in_word = [&](const TextItem& t) { return word_ends(utf8_decode(trim(t.text))); };
          // A charge's sign, a script of its own after its base.
          auto charge_sign = [](char32_t c) {
            return std::u32string_view(U"+-\u00B1\u2213*\u2217").find(c) != std::u32string_view::npos;
          };
          // A run that ends in a word and the sign set over its lower script ("B +").
          auto ends_in_sign = [&](const TextItem& t) {
            auto chars = utf8_decode(trim(t.text));
            if (chars.empty() || !charge_sign(chars.back())) return false;
            chars.pop_back();
            while (!chars.empty() && is_space(chars.back())) chars.pop_back();
            return word_ends(std::move(chars));
          };
          // The upper script is in the line already, the end of a run (the
          // base and its script chained on) or a run of its own: over the
          // lower one, most of which it covers, and raised clear of the
          // text's foot. A margin's name beside a listing's small number
          // is set in a typewriter face, and a cell's wrapped line under its
          // first runs on far past it. A charge's sign alone is such a
          // script too ("Ξ" with "+" over "c"). Over a barred letter the
          // upper script stands further right than the lower one, no wider
          // than it, which still starts at the base's end ("B" with "0"
          // over "d"); a lower one much wider is read by its own rule.
          auto base_ends_at = [&](float x, const TextItem& other) {
            return std::any_of(group.begin(), group.end(), [&](size_t b) {
              const auto& t = runs[b].item;
              return &t != &other && has_letters(t) && ends_in_word(t) &&
                     std::fabs(t.x + t.width - x) <= 0.3f * h;
            });
          };
          auto over = [&](const TextItem& p) {
            const float covered = std::min(p.x + p.width, rt.x + rt.width) - std::max(p.x, rt.x);
            auto chars = utf8_decode(p.text);
            const auto t = utf8_decode(trim(p.text));
            const bool sign = t.size() == 1 && charge_sign(t[0]);
            return (sign ||
                    std::any_of(chars.begin(), chars.end(), [](char32_t ch) { return is_alnum(ch); })) &&
                   p.height > 0 && p.height <= 1.25f * text_h &&
                   (covered >= 0.6f * rt.width ||
                    (covered > 0 && rt.width <= 1.5f * p.width && base_ends_at(rt.x, p))) &&
                   !item_style(p).code && p.x + p.width <= rt.x + rt.width + 3 * h &&
                   p.y + p.height <= rt.y + 0.5f * h && p.y + p.height < foot - 0.25f * text_h;
          };
          // Chained on, the script at the run's end makes the run taller
          // than the page's runs are boxed (their boxes are the faces', not
          // the glyphs'), or the lower one stands inside the run's own band.
          // A lower script wider than the upper one ("K" with "0" over "e3")
          // starts under it, the run's end within a script's height past
          // its start. The upper one may be a charge's sign ("B +" over "c").
          auto ends_raised = [&](const TextItem& m) {
            const float covered = std::min(m.x + m.width, rt.x + rt.width) - std::max(m.x, rt.x);
            const bool under_end = covered >= 0.3f * rt.width && m.x + m.width - rt.x <= h;
            return sized(m) && script_size(rt, *m.font_size) && (ends_in_word(m) || ends_in_sign(m)) &&
                   (covered >= 0.6f * rt.width || under_end) && !item_style(m).code &&
                   m.x + m.width <= rt.x + rt.width + 3 * h && m.y < rt.y - 0.5f * h && has_letters(m) &&
                   (m.height >= line_height + 0.1f * h || y + h <= m.y + m.height + 0.1f * h);
          };
          // An upper script of its own, letters or figures, follows its base,
          // a run of letters ending where it begins: no operator's limit, no
          // numerator, no label over an arrow.
          auto after_base = [&](const TextItem& p) { return base_ends_at(p.x, p); };
          return std::any_of(group.begin(), group.end(), [&](size_t g) {
            const auto& m = runs[g].item;
            return (over(m) && after_base(m)) || ends_raised(m);
          });
        };
        // Such a mark hung from the end of a word of the row into the white
        // under it is the row's: it opens no row of its own, whose top it
        // would set above the next line's words, parting them.
        float foot = -std::numeric_limits<float>::infinity();
        for (size_t g : group) foot = std::max(foot, runs[g].item.y + std::max(runs[g].item.height, 0.0f));
        if (spacing_marks(runs[i].item.text) && y < foot && hung_after_word_of(group, i)) {
          group.push_back(i);
          continue;
        }
        // A closing double quote lowered to the baseline stands in for the
        // low opening one a face lacks (German quotes in TeX's old text
        // faces): it touches the word it opens and hangs below the row's
        // top into the white under it. Read by its height it made a row of
        // its own, parting the paragraph, or joined the next line's start.
        if (auto word = y > gy && y < foot ? lowered_opening_quote(group, i) : std::nullopt) {
          // The low quote it stands for, set on the word's baseline and
          // glued to the word: no space parts a quote from its word.
          auto& w = runs[*word];
          ProjectedItem quote = runs[i];
          quote.item.y = w.item.y;
          quote.item.height = w.item.height;
          quote.item.text = "\u201E";
          quote.item.spans.clear();
          TextItem glued = quote.item;
          merge_run(quote, w, "");
          glued.text += w.item.text;
          glued.words.insert(glued.words.end(), w.item.words.begin(), w.item.words.end());
          if (!w.item.spans.empty()) {
            glued.spans = {quote.item};
            glued.spans.insert(glued.spans.end(), w.item.spans.begin(), w.item.spans.end());
          }
          unite_box(glued, w.item);
          w.item = std::move(glued);
          w.components = std::move(quote.components);
          unite_box(w.source_box, quote.source_box);
          runs[i].item.text.clear();
          continue;
        }
        // A note's number raised in small figures, alone so far, before the
        // note's words in a larger size: a face boxed taller than its size
        // says, taller than the words' own box, sets the number's top far
        // over the words', too far for the tolerance. The words start a
        // word space or two after it, their top inside its box and their
        // foot below its foot. (Small figures boxed as their size says are
        // a listing's line numbers or a chart's labels.)
        auto words_after_note_number = [&] {
          if (group.size() != 1) return false;
          const auto& m = runs[group[0]].item;
          const auto t = trim(m.text);
          if (t.empty() || t.size() > 3 || !all_ascii_digits(t) || !upright(runs[group[0]]) ||
              !upright(runs[i]) || !sized(m) || !sized(rt) || !(*m.font_size + 0.25f < *rt.font_size) ||
              !has_letters(rt))
            return false;
          const float white = rt.x - (m.x + m.width);
          return white >= -0.5f && white <= 2 * *rt.font_size && m.height >= 1.25f * *m.font_size &&
                 m.height > h && y > gy && y < m.y + m.height && y + h > m.y + m.height;
        };
        if (inside || number_before || name_before || std::min(gh, c) * f > std::fabs(y - gy) ||
            same_baseline() || stacked_script() || words_after_note_number()) {
          group.push_back(i);
          gy = std::min(gy, y);
          gh = std::max(gh, c);
        } else {
          groups.push_back(std::move(group));
          group = {i};
          gy = y;
          gh = c;
        }
      }
      if (!group.empty()) groups.push_back(std::move(group));
      return groups;
    };
    // A formula beside its typewriter source reads as its own lines, right
    // after the code line.
    auto beside = formula_beside_code(runs, idx);
    std::map<size_t, std::vector<size_t>> formula_of;
    std::vector<size_t> rest;
    for (size_t i : idx) {
      auto b = beside.find(i);
      if (b == beside.end())
        rest.push_back(i);
      else
        formula_of[b->second].push_back(i);
    }
    auto grouped = rows(rest);
    join_rows_on_one_baseline(runs, grouped);
    part_broken_word_rests(runs, grouped);
    join_label_rests_broken_at_hyphen(runs, grouped);
    part_listing_tails(runs, grouped);
    part_listing_heads(runs, grouped);
    // Title pages only: further in, blocks so set are a table's rows as
    // often, split over regions.
    std::vector<uint16_t> author_column;
    if (page.page_number == 1) author_column = read_side_by_side_authors(runs, grouped, page.height);
    // Notes in the margin are read apart, each after the paragraph it
    // stands beside: the paragraph's rows run on past it, whole.
    auto notes = margin_notes(runs, grouped, page.width, run_ends);
    {
      std::optional<float> l, r;
      float e = 0;
      for (size_t i : marks_before_broken_word_rests(runs, grouped, l, r, e))
        if (std::find(notes.runs.begin(), notes.runs.end(), i) == notes.runs.end()) {
          if (notes.runs.empty()) notes.left = l, notes.right = r, notes.em = e;
          notes.runs.push_back(i);
        }
    }
    if (!notes.runs.empty() && notes.runs.size() < rest.size()) {
      // Each run's place in the leaf's reading, and whether it is a note's.
      constexpr size_t kNowhere = std::numeric_limits<size_t>::max();
      std::vector<size_t> place(runs.size(), kNowhere);
      for (size_t k = idx.size(); k-- > 0;) place[idx[k]] = k;
      std::vector<bool> is_note(runs.size(), false);
      for (size_t i : notes.runs) is_note[i] = true;
      std::vector<size_t> prose;
      for (size_t i : rest)
        if (!is_note[i] && !runs[i].item.text.empty()) prose.push_back(i);  // a label's rest joined it
      grouped = rows(prose);
      author_column.clear();
      join_rows_on_one_baseline(runs, grouped);
      part_broken_word_rests(runs, grouped);
      join_label_rests_broken_at_hyphen(runs, grouped);
      part_listing_tails(runs, grouped);
      part_listing_heads(runs, grouped);
      auto band = [&](const std::vector<size_t>& row) {
        float top = std::numeric_limits<float>::infinity(), foot = -top, l = top, r = -top;
        for (size_t i : row) {
          const auto& it = runs[i].item;
          top = std::min(top, it.y), foot = std::max(foot, it.y + std::max(it.height, 0.0f));
          l = std::min(l, it.x), r = std::max(r, it.x + std::max(it.width, 0.0f));
        }
        return std::array<float, 4>{top, foot, l, r};
      };
      // A paragraph's row runs on into the next where it fills the measure,
      // the next follows at the lines' spacing and starts at the edge (no
      // indent opening a paragraph).
      const float e = notes.em;
      auto full = [&](size_t k) { return !notes.right || band(grouped[k])[3] >= *notes.right - 1.5f * e; };
      auto at_edge = [&](size_t k) { return !notes.left || band(grouped[k])[2] <= *notes.left + 0.5f * e; };
      auto next_at_spacing = [&](size_t k) {
        if (k + 1 >= grouped.size()) return false;
        const auto a = band(grouped[k]), b = band(grouped[k + 1]);
        return b[0] - a[1] <= 0.8f * e && b[0] >= a[1] - 0.3f * e;
      };
      auto same_left = [&](size_t j, size_t k) {
        return std::fabs(band(grouped[j])[2] - band(grouped[k])[2]) <= 0.5f * e;
      };
      // Row k + 1 is set in from the edge by a paragraph's indent, not at
      // row k's own indent, and the row under it comes back to the edge:
      // the first line of a new paragraph (a list item's lines hang deeper).
      auto opens_paragraph = [&](size_t k) {
        if (!notes.left || k + 1 >= grouped.size() || same_left(k, k + 1)) return false;
        const float in = band(grouped[k + 1])[2] - *notes.left;
        return in > 0.5f * e && in <= 2 * e && (k + 2 >= grouped.size() || at_edge(k + 2));
      };
      // A list item's lines hang under its first at one indent: they run on
      // at that indent as a paragraph's do at the edge. A hung row has full
      // rows over it back to the item's first, set out left of it; items of
      // a line each, their marks at one indent, have none.
      auto hung = [&](size_t k) {
        size_t j = k;
        while (j > 0 && full(j - 1) && same_left(j - 1, k)) --j;
        return j > 0 && full(j - 1) && band(grouped[j - 1])[2] < band(grouped[k])[2] - 0.5f * e;
      };
      auto hangs_on = [&](size_t k) {
        if (at_edge(k)) return k + 2 < grouped.size() && !at_edge(k + 1) && same_left(k + 1, k + 2);
        return same_left(k, k + 1) && hung(k);
      };
      // A list item's further paragraph, set at the item's indent with no
      // label before it, runs on at that indent as well.
      auto on_at_indent = [&](size_t k) {
        return !at_edge(k) && k + 1 < grouped.size() && same_left(k, k + 1);
      };
      auto runs_on = [&](size_t k) {
        return full(k) && next_at_spacing(k) && !opens_paragraph(k) &&
               (at_edge(k + 1) || hangs_on(k) || on_at_indent(k));
      };
      // In the order the leaf reads its runs.
      auto in_order = [&](std::vector<size_t> v) {
        auto at = [&](size_t i) { return place[i] == kNowhere ? idx.size() : place[i]; };
        std::sort(v.begin(), v.end(), [&](size_t a, size_t b) { return at(a) < at(b); });
        return v;
      };
      std::vector<std::vector<size_t>> after(grouped.size());
      // A column note's next line goes with it, whole, past a paragraph's
      // end beside it. So does a small note's where it comes at the note's
      // own leading, flush with the line above on the side that faces the
      // text (a note set flush right in the left margin): the next note
      // stands a push further down. A line of a date's figures alone goes
      // on flush with the line above on either side (a mark set flush
      // right, "v0.3" over "2017-10-" over "29").
      std::optional<std::array<float, 4>> last_note;
      size_t last_at = 0;
      auto date_figures = [&](const std::vector<size_t>& nr) {
        return std::all_of(nr.begin(), nr.end(), [&](size_t i) {
          auto t = trim(runs[i].item.text);
          return !t.empty() && is_ascii_digit(utf8_decode(t)[0]) &&
                 std::all_of(t.begin(), t.end(),
                             [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '/'; });
        });
      };
      auto note_goes_on = [&](const std::vector<size_t>& nr, const std::array<float, 4>& nb) {
        const auto& ln = *last_note;
        if (notes.column) return true;
        const bool far = date_figures(nr);
        const bool flush =
            (notes.left && nb[3] < *notes.left &&
             (std::fabs(nb[3] - ln[3]) <= 1.5f || (far && std::fabs(nb[2] - ln[2]) <= 1.5f))) ||
            (notes.right && nb[2] > *notes.right &&
             (std::fabs(nb[2] - ln[2]) <= 1.5f || (far && std::fabs(nb[3] - ln[3]) <= 1.5f)));
        return flush && nb[1] - ln[1] <= 1.3f * notes.em;
      };
      // The row a note goes after: the paragraph's last of the row beside
      // it.
      auto place_after = [&](const std::array<float, 4>& nb) {
        const float mid = (nb[0] + nb[1]) / 2;
        std::optional<size_t> at;
        for (size_t k = 0; k < grouped.size(); ++k) {
          const auto b = band(grouped[k]);
          if (b[0] - 0.3f * notes.em <= mid && mid <= b[1] + 0.3f * notes.em) at = k;
          if (!at && b[0] > mid) at = k;  // between rows: the one below
        }
        if (!at) at = grouped.size() - 1;
        size_t k = *at;
        // A heading beside it opens the paragraph the note goes after.
        auto heading = [&](size_t r) {
          return std::all_of(grouped[r].begin(), grouped[r].end(), [&](size_t i) {
            const auto& f = runs[i].item.font_size;
            return f && *f > 1.05f * notes.em;
          });
        };
        while (notes.column && k + 1 < grouped.size() && heading(k)) ++k;
        while (runs_on(k)) ++k;
        // A paragraph ends on a short row, or on a full one where the next
        // paragraph opens indented under it; one that stops full otherwise
        // (a piece set off its line under it, the region's last row) may run
        // on, and the note waits for the region's end.
        if (full(k) && !(next_at_spacing(k) && opens_paragraph(k))) k = grouped.size() - 1;
        return k;
      };
      // A row of prose: twenty letters or more outside typewriter type.
      auto prose_row = [&](size_t k) {
        size_t letters = 0;
        auto count = [&](const TextItem& t) {
          for (char32_t c : utf8_decode(t.text)) letters += is_alpha(c) || is_cjk_letter(c) ? 1 : 0;
        };
        for (size_t i : grouped[k]) {
          const auto& it = runs[i].item;
          if (!item_style(it).code)
            count(it);
          else
            for (const auto& sp : it.spans)
              if (!item_style(sp).code) count(sp);
        }
        return letters >= 20;
      };
      // The notes' rows, grouped once for their places after the rows and
      // for the heads among them.
      const auto note_rows = rows(in_order(notes.runs));
      size_t note_from = 0;  // where the last note starts in its row's after
      for (const auto& nr : note_rows) {
        const auto nb = band(nr);
        if (last_note && nb[0] >= (*last_note)[1] - 0.3f * notes.em &&
            nb[0] - (*last_note)[1] <= 0.6f * notes.em && nb[2] < (*last_note)[3] &&
            (*last_note)[2] < nb[3] && note_goes_on(nr, nb)) {
          after[last_at].insert(after[last_at].end(), nr.begin(), nr.end());
          last_note = nb;
          // A mark begun beside a line of no prose (a command's line in
          // typewriter type) whose date goes on beside the paragraph under
          // it goes after that paragraph: read after the command it parted
          // it from its description. Where that paragraph's end is in doubt
          // (a short row with the next at its spacing, not set out left of
          // it, or a paragraph that may run on to the region's end) it
          // stays after the command: between two rows it would part them,
          // at the region's end it would join the lines under the text.
          auto ends_block = [&](size_t k) {
            return k + 1 >= grouped.size() || !next_at_spacing(k) ||
                   band(grouped[k + 1])[2] < band(grouped[k])[2] - 0.25f * e;
          };
          if (date_figures(nr) && !prose_row(last_at))
            if (const size_t k = place_after(nb); k > last_at && k + 1 < grouped.size() && ends_block(k)) {
              auto& from = after[last_at];
              const size_t moved_from = after[k].size();
              after[k].insert(after[k].end(), from.begin() + std::ptrdiff_t(note_from), from.end());
              from.resize(note_from);
              note_from = moved_from, last_at = k;
            }
          continue;
        }
        last_note = nb;
        const size_t k = place_after(nb);

        note_from = after[k].size();
        after[k].insert(after[k].end(), nr.begin(), nr.end());
        last_at = k;
      }
      // A head set in the left margin level with a paragraph's first row
      // (a side heading) names the paragraph: read after it, it stood a
      // paragraph late, or amid the next. The row is prose, the white of a
      // paragraph's break over it and the row above it ending its
      // paragraph (short, or closing a sentence); the head's top is at the
      // row's, its further lines right under it. A head is words, two or
      // more, opening with a capital, in an upright face outside
      // typewriter type, with no figure and no closing stop or colon: a
      // version's mark, a note's number or a label ("Deprecated", "Fig.
      // 6", "New in 0.7") is left after the paragraph, and so is a note
      // with more of it under it.
      auto row_end_text = [&](size_t k) {
        const TextItem* last = nullptr;
        for (size_t i : grouped[k])
          if (!last || runs[i].item.x > last->x) last = &runs[i].item;
        return last ? std::string(trim(last->text)) : std::string();
      };
      auto beside_first_row = [&](const std::array<float, 4>& nb) -> std::optional<size_t> {
        if (!notes.left || !(nb[3] < *notes.left)) return std::nullopt;
        for (size_t k = 1; k < grouped.size(); ++k) {
          const auto b = band(grouped[k]);
          if (!(nb[0] >= b[0] - 0.3f * e && nb[0] <= b[0] + 0.5f * e)) continue;
          if (!prose_row(k) || next_at_spacing(k - 1)) return std::nullopt;
          if (full(k - 1) && !ends_sentence(row_end_text(k - 1))) return std::nullopt;
          return k;
        }
        return std::nullopt;
      };
      auto reads_as_head = [&](const std::vector<size_t>& head) {
        std::vector<size_t> v = head;
        std::sort(v.begin(), v.end(), [&](size_t a, size_t b) {
          const auto &p = runs[a].item, &q = runs[b].item;
          return std::fabs(p.y - q.y) > 0.3f * e ? p.y < q.y : p.x < q.x;
        });
        std::string text;
        for (size_t i : v) {
          const auto& it = runs[i].item;
          const auto st = item_style(it);
          if (st.code || st.italic || runs[i].rotated || it.rotation != 0) return false;
          text += std::string(trim(it.text)) + " ";
        }
        const auto t = utf8_decode(trim(text));
        if (t.empty() || !is_upper(t.front()) || t.back() == U'.' || t.back() == U':') return false;
        size_t words = 0;
        bool in_word = false;
        for (char32_t c : t) {
          if (c >= U'0' && c <= U'9') return false;
          if (is_alpha(c)) {
            words += in_word ? 0 : 1;
            in_word = true;
          } else if (c == U' ') {
            in_word = false;
          }
        }
        return words >= 2;
      };
      std::vector<std::vector<size_t>> before(grouped.size());
      {
        // A note's row right under the one before, within its leading and
        // across from it, goes on the same note.
        auto goes_on_note = [&](const std::optional<std::array<float, 4>>& above, const std::array<float, 4>& nb) {
          return above && nb[0] >= (*above)[1] - 0.3f * notes.em && nb[0] - (*above)[1] <= 0.6f * notes.em &&
                 nb[2] < (*above)[3] && (*above)[2] < nb[3];
        };
        std::vector<std::pair<size_t, std::vector<size_t>>> heads;
        std::optional<std::array<float, 4>> prev;
        bool open = false;
        for (const auto& nr : note_rows) {
          const auto nb = band(nr);
          const bool under = goes_on_note(prev, nb);
          prev = nb;
          if (open && under) {
            heads.back().second.insert(heads.back().second.end(), nr.begin(), nr.end());
            continue;
          }
          open = false;
          if (under) continue;
          if (const auto k = beside_first_row(nb)) heads.push_back({*k, nr}), open = true;
        }
        // A note's line under the head but further down than its leading
        // (a version set under "Introduced in") makes it no head.
        auto note_under = [&](const std::vector<size_t>& head) {
          const auto hb = band(head);
          return std::any_of(rest.begin(), rest.end(), [&](size_t i) {
            if (std::find(head.begin(), head.end(), i) != head.end()) return false;
            const auto& it = runs[i].item;
            return it.y >= hb[0] && it.y - hb[1] <= 1.5f * e && it.x < hb[3] && hb[2] < it.x + it.width;
          });
        };
        // A citation's key alone in the right margin ("[Schmid98a]" level
        // with its entry's first row, a bibliography's labels set out
        // there) opens that entry: read after the entry, as a note is, it
        // fell amid the next entry, or ran on past the region's last.
        auto cited_key = [&](const std::vector<size_t>& nr) {
          if (nr.size() != 1) return false;
          const auto t = trim(runs[nr[0]].item.text);
          return t.size() >= 3 && t.front() == '[' && t.back() == ']' &&
                 t.find_first_of(" []", 1) == t.size() - 1 && std::any_of(t.begin(), t.end(), [](char c) {
                   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                 });
        };
        auto move_before = [&](size_t k, const std::vector<size_t>& head) {
          for (auto& a : after)
            std::erase_if(a, [&](size_t i) { return std::find(head.begin(), head.end(), i) != head.end(); });
          before[k].insert(before[k].end(), head.begin(), head.end());
        };
        std::vector<std::pair<size_t, std::vector<size_t>>> keys;
        if (notes.right)
          for (const auto& nr : note_rows) {
            const auto nb = band(nr);
            if (!(nb[2] > *notes.right) || !cited_key(nr)) continue;
            for (size_t k = 0; k < grouped.size(); ++k)
              if (const auto b = band(grouped[k]);
                  std::fabs(nb[0] - b[0]) <= 0.3f * e && at_edge(k) && prose_row(k)) {
                keys.push_back({k, nr});
                break;
              }
          }
        // Every key so set, or none: a lone one may be a note's.
        if (keys.size() >= 3 && keys.size() == note_rows.size())
          for (const auto& [k, key] : keys) move_before(k, key);
        // A Chinese note in the right margin level with a paragraph's
        // indented first row, its further lines right under it ("TEX：" over
        // "定义"), names that paragraph, as a side head does: read after
        // it, it ran into the next paragraph's first line, which no case
        // tells apart from it.
        if (notes.right && notes.left) {
          auto chinese = [&](const std::vector<size_t>& nr) {
            return std::any_of(nr.begin(), nr.end(), [&](size_t i) {
              for (char32_t c : utf8_decode(runs[i].item.text))
                if (is_cjk_letter(c)) return true;
              return false;
            });
          };
          std::vector<std::pair<size_t, std::vector<size_t>>> sides;
          std::optional<std::array<float, 4>> prev_note;
          bool open_side = false;
          for (const auto& nr : note_rows) {
            const auto nb = band(nr);
            const bool under = goes_on_note(prev_note, nb);
            prev_note = nb;
            if (open_side && under) {
              sides.back().second.insert(sides.back().second.end(), nr.begin(), nr.end());
              continue;
            }
            open_side = false;
            if (under || !(nb[2] > *notes.right)) continue;
            for (size_t k = 0; k < grouped.size(); ++k)
              if (const auto b = band(grouped[k]);
                  std::fabs((nb[0] + nb[1]) / 2 - (b[0] + b[1]) / 2) <= 0.4f * e && !at_edge(k) &&
                  b[2] - *notes.left <= 3 * e && prose_row(k)) {
                sides.push_back({k, nr}), open_side = true;
                break;
              }
          }
          for (const auto& [k, side] : sides)
            if (chinese(side)) move_before(k, side);
        }
        for (auto& [k, head] : heads)
          if (reads_as_head(head) && !note_under(head)) move_before(k, head);
      }
      // Figures alone on rows level with the notes read after a
      // paragraph (the page's number under the text, the notes running on
      // below it) are read before them: after them they would join a note.
      auto figures_alone = [&](const std::vector<size_t>& row) {
        return std::all_of(row.begin(), row.end(), [&](size_t i) {
          auto t = trim(runs[i].item.text);
          return !t.empty() && all_ascii_digits(t);
        });
      };
      std::vector<std::vector<size_t>> merged;
      for (size_t k = 0; k < grouped.size(); ++k) {
        for (auto& g : rows(in_order(before[k]))) merged.push_back(std::move(g));
        merged.push_back(std::move(grouped[k]));
        if (after[k].empty()) continue;
        const size_t at = k;
        const float notes_foot = band(after[at])[1];
        while (k + 1 < grouped.size() && !grouped[k + 1].empty() && figures_alone(grouped[k + 1]) &&
               band(grouped[k + 1])[1] < notes_foot)
          merged.push_back(std::move(grouped[++k]));
        for (size_t j = at; j <= k; ++j)
          for (auto& g : rows(in_order(after[j]))) merged.push_back(std::move(g));
      }
      grouped = std::move(merged);
    }
    // The leaf's paragraphs are set left to right where a line holding
    // right-to-left letters stops short of the leaf's right edge, flush at
    // its left (a paragraph's last line), and none starts short of its left
    // edge (as a right-to-left paragraph's last line, or an item of a
    // right-to-left list set in from the right, does).
    // Worked out only when a line asks, one of mostly right-to-left letters
    // with some Latin ones: the lines keep their runs until the last is built.
    std::optional<bool> ltr_block;
    const std::function<bool()> left_to_right_block = [&] {
      if (ltr_block) return *ltr_block;
      ltr_block = false;
      if (grouped.size() < 2) return false;
      const float inf = std::numeric_limits<float>::infinity();
      float left = inf, right = -inf;
      std::vector<std::array<float, 3>> spans;  // left, right, size of lines holding right-to-left letters
      for (const auto& g : grouped) {
        float l = inf, r = -inf, size = 0;
        size_t rtl = 0;
        for (size_t i : g) {
          const auto& t = runs[i].item;
          l = std::min(l, t.x), r = std::max(r, t.x + t.width);
          size = std::max(size, t.font_size.value_or(t.height));
          rtl += letter_directions(t.text).first;
        }
        left = std::min(left, l), right = std::max(right, r);
        if (rtl > 0) spans.push_back({l, r, size});
      }
      size_t flush_left = 0, set_in = 0;
      for (const auto& [l, r, size] : spans) {
        const float flush = 0.2f * std::max(size, 1.0f), short_by = 2 * std::max(size, 1.0f);
        if (l - left <= flush && right - r >= short_by) ++flush_left;
        if (l - left >= short_by) ++set_in;
      }
      ltr_block = flush_left > 0 && set_in == 0;
      return *ltr_block;
    };
    for (size_t k = 0; k < grouped.size(); ++k) {
      const auto& g = grouped[k];
      std::vector<std::vector<size_t>> after;
      for (size_t i : g)
        if (auto f = formula_of.find(i); f != formula_of.end())
          for (auto& fg : rows(f->second)) after.push_back(std::move(fg));
      auto path = leaf.path;
      if (k < author_column.size() && author_column[k] > 0) path.push_back(author_column[k]);
      out.lines.push_back(build_projected_line(runs, g, std::move(path), small, left_to_right_block));
      for (auto& fg : after)
        out.lines.push_back(build_projected_line(runs, std::move(fg), leaf.path, small, left_to_right_block));
    }
  }
  for (auto& l : out.lines) {
    const float cx = l.x + l.width / 2, cy = l.y + l.height / 2;
    for (size_t k = 0; k < drawn_boxes.size() && k < 0xffff; ++k) {
      const Rect& r = drawn_boxes[k];
      if (cx > r.x && cx < r.x + r.width && cy > r.y && cy < r.y + r.height) l.drawn_box = uint16_t(k + 1);
    }
  }
  join_words_broken_at_holes(out.lines);
  // 9. Indent within the region. Lines of right-to-left letters set as
  // right-to-left paragraphs (a paragraph's short last line stands flush
  // right, its white on the left) are indented from the region's right
  // edge: such a paragraph opens set in at the right. Set as left-to-right
  // paragraphs (a right-to-left stretch in an English document), they keep
  // their indent from the left.
  {
    struct Edges {
      float left = std::numeric_limits<float>::infinity(), right = -std::numeric_limits<float>::infinity();
      float white_left = 0, white_right = 0;  // at the unflush ends of right-to-left lines
    };
    std::map<std::vector<uint16_t>, Edges> edges;
    std::vector<char> from_right(out.lines.size(), 0);
    for (size_t k = 0; k < out.lines.size(); ++k) {
      auto& l = out.lines[k];
      auto& e = edges[l.region_path];
      if (!std::isnan(l.indent)) e.left = std::min(e.left, l.indent);
      if (!std::isnan(l.x + l.width)) e.right = std::max(e.right, l.x + l.width);
      const auto [rtl, ltr] = letter_directions(l.text);
      from_right[k] = rtl > ltr;
    }
    for (size_t k = 0; k < out.lines.size(); ++k) {
      const auto& l = out.lines[k];
      auto& e = edges[l.region_path];
      if (!from_right[k] || !std::isfinite(e.left) || !std::isfinite(e.right)) continue;
      const float left = l.x - e.left, right = e.right - (l.x + l.width),
                  flush = 0.1f * std::max(l.height, 1.0f);
      if (left <= flush && right > flush) e.white_right += right;
      if (right <= flush && left > flush) e.white_left += left;
    }
    for (size_t k = 0; k < out.lines.size(); ++k) {
      auto& l = out.lines[k];
      const auto& e = edges[l.region_path];
      if (from_right[k] && e.white_left > e.white_right && std::isfinite(e.right) &&
          !std::isnan(l.x + l.width))
        l.indent = std::max(e.right - (l.x + l.width), 0.0f);
      else if (std::isfinite(e.left))
        l.indent = std::max(l.indent - e.left, 0.0f);
    }
  }
  // 10. Paragraph gap per region.
  {
    std::map<std::vector<uint16_t>, std::vector<size_t>> regions;
    for (size_t i = 0; i < out.lines.size(); ++i) regions[out.lines[i].region_path].push_back(i);
    // A region of one-line paragraphs (a description's items, a list of
    // options under a run-in head) holds a single gap at the text's leading
    // among its breaks, too few to tell the two apart by itself: it takes
    // the threshold the page's other regions of its size found, where its
    // own gaps fall clearly on either side of it.
    struct Unmeasured {
      const std::vector<size_t>* idx;
      float size, jump;
      std::vector<std::pair<float, float>> gaps;  // white, the taller line's height
      bool every_wide_after_stop;
    };
    struct Measured {
      float size, threshold;
      float pitch;  // top to top of its lines at the leading
    };
    std::vector<Unmeasured> unmeasured;
    std::vector<Measured> measured;
    for (auto& [rp, idx] : regions) {
      auto& L = out.lines;
      std::stable_sort(idx.begin(), idx.end(),
                       [&](size_t a, size_t b) { return total_less(L[a].y, L[b].y); });
      // The prose's size, where prose is a fifth of the lines or more: a
      // listing set smaller than the text would else win by its many short
      // lines, and the prose's breaks go unmeasured.
      const size_t prose =
          size_t(std::count_if(idx.begin(), idx.end(), [&](size_t i) { return !L[i].monospace; }));
      const bool prose_only = prose >= 3 && 5 * prose >= idx.size();
      std::map<int32_t, size_t> hist;
      for (size_t i : idx)
        if (std::isfinite(L[i].size) && L[i].size > 0 && !(prose_only && L[i].monospace))
          ++hist[sat_i32(std::round(L[i].size * 10.0))];
      if (hist.empty()) continue;
      int32_t mk = 0;
      size_t mc = 0;
      for (auto& [k, c] : hist)
        if (c >= mc) {
          mc = c;
          mk = k;
        }
      float s = mk / 10.0f;
      auto qualifies = [&](size_t i) { return std::fabs(L[i].size - s) <= 0.5f && !L[i].in_region; };
      // A rule drawn across [top, bottom] under both lines' text.
      auto rule_in = [&](float top, float bottom, const ProjectedLine& a, const ProjectedLine& b) {
        const float lo = std::max(a.x, b.x), hi = std::min(a.x + a.width, b.x + b.width);
        return std::any_of(out.rules->h.begin(), out.rules->h.end(), [&](const RuleSegment& r) {
          return r.pos > top && r.pos < bottom && r.lo < hi && r.hi > lo;
        });
      };
      // Rows parted by rules: one inside the white between the lines, off
      // both (a link's underline lies by its line's foot), and one over the
      // upper line and under the lower (a box round one line, or a rule
      // under a paragraph, parts no rows).
      auto rule_between = [&](const ProjectedLine& a, const ProjectedLine& b) {
        const float gap = b.y - (a.y + a.height), f = std::max({a.height, b.height, 1.0f});
        if (!out.rules || !(gap >= 0.2f * f)) return false;
        return rule_in(a.y + a.height + 0.2f * gap, b.y - 0.2f * gap, a, b) && rule_in(a.y - f, a.y, a, a) &&
               rule_in(b.y + b.height, b.y + b.height + f, b, b);
      };
      // Runs parted by an upright rule drawn across the line: a ruled
      // table's cells.
      auto cells = [&](const ProjectedLine& l) {
        if (!out.rules) return false;
        const float mid = l.y + 0.5f * l.height;
        for (size_t k = 1; k < l.items.size(); ++k) {
          const float from = l.items[k - 1].x + l.items[k - 1].width, to = l.items[k].x;
          if (std::any_of(out.rules->v.begin(), out.rules->v.end(), [&](const RuleSegment& r) {
                return r.pos > from && r.pos < to && r.lo <= mid && r.hi >= mid;
              }))
            return true;
        }
        return false;
      };
      std::vector<std::pair<float, float>> samples;
      // Whether a gap of a third of a line or more falls inside a sentence:
      // the line above ends on a letter or a comma, the next goes on in
      // lower case.
      bool wide_inside_sentence = false;
      // Whether one falls inside a sentence of text without case, and
      // whether one follows a sentence's or a clause's stop.
      bool wide_inside_cjk = false, wide_after_stop = false;
      // And whether every such gap follows a sentence's stop.
      bool every_wide_after_stop = true;
      for (size_t k = 1; k < idx.size(); ++k) {
        const auto &a = L[idx[k - 1]], &b = L[idx[k]];
        if (!qualifies(idx[k - 1]) || !qualifies(idx[k])) continue;
        if (!(b.x + b.width > a.x && a.x + a.width > b.x)) continue;
        float gap = b.y - (a.y + a.height);
        float f = std::max({a.height, b.height, 1.0f});
        // White a rule crosses parts a table's rows, neither the prose's
        // leading nor its breaks, and so does the white between two rows
        // of a ruled table's cells (rows that touch are set at the text's
        // own leading, a word processor's): counted, a table's rows amid
        // the text hide the jump from the one to the other.
        if (rule_between(a, b) || (gap >= 0.01f * f && cells(a) && cells(b))) continue;
        // Boxes taller than the leading touch or overlap: that is the body's
        // own line spacing, so it counts as no gap rather than being left out
        // (else only paragraph gaps remain and no threshold shows).
        if (gap < 0.01f * f) gap = 0;
        if (gap <= 1.5f * f) samples.push_back({gap, f});
        if (gap >= 0.35f * f && gap <= 1.5f * f) {
          const char32_t end = last_char(trim_end(a.text)), next = first_char(trim_start(b.text));
          if ((is_alpha(end) || end == U',') && is_lower(next)) wide_inside_sentence = true;
          // Chinese and Japanese have no case: a line that stops on a
          // letter or a comma over one that opens with a letter.
          if ((is_alpha(end) || is_cjk_letter(end) || end == U',' || end == U'\uFF0C' || end == U'\u3001') &&
              is_cjk_letter(next))
            wide_inside_cjk = true;
          if (std::u32string_view(U".:;!?\u3002\uFF0E\uFF1A\uFF1B\uFF01\uFF1F").find(end) !=
              std::u32string_view::npos)
            wide_after_stop = true;
          // Chinese and Japanese set their lines wider, a stop at a line's
          // end as often as not inside a paragraph: only a Latin stop counts.
          if (std::u32string_view(U".:;!?").find(end) == std::u32string_view::npos)
            every_wide_after_stop = false;
        }
      }
      // Three one-line paragraphs (a run-in head's line over a
      // description's two items, the page ending under them) leave two
      // gaps, both breaks: too few to measure by themselves, they are
      // judged against the page's other regions below.
      if (samples.size() == 2 && every_wide_after_stop && !wide_inside_sentence && !wide_inside_cjk &&
          std::all_of(samples.begin(), samples.end(),
                      [](const auto& g) { return g.first >= 0.35f * g.second; })) {
        unmeasured.push_back(
            {&idx, s, 0.35f * std::max(samples[0].second, samples[1].second), samples, true});
        continue;
      }
      if (samples.size() < 3) continue;
      std::vector<float> fs;
      for (auto& s2 : samples) fs.push_back(s2.second);
      float D = median_upper(fs, 0);
      std::stable_sort(samples.begin(), samples.end(),
                       [](auto& a, auto& b) { return total_less(a.first, b.first); });
      size_t cnt = samples.size();
      std::optional<float> threshold;
      for (size_t m = cnt - cnt / 2; m < cnt; ++m)
        if (m >= 1 && samples[m].first - samples[m - 1].first >= 0.35f * D) {
          threshold = samples[m - 1].first;
          break;
        }
      // Many short paragraphs with two sizes of break: the upper half then
      // holds only break gaps, and its jump (if any) lies between the two
      // break sizes, or there is none and every break would be read as
      // line spacing. A threshold of half a line or more cannot be the
      // body's line spacing; then a clear jump lower down, under at least a
      // quarter of the samples and up to a gap of half a line or more,
      // separates the line spacing from the breaks.
      if (!threshold || *threshold >= 0.5f * D)
        for (size_t m = std::max<size_t>(1, (cnt + 3) / 4); m < cnt - cnt / 2; ++m)
          if (samples[m].first - samples[m - 1].first >= 0.35f * D && samples[m].first >= 0.5f * D) {
            threshold = samples[m - 1].first;
            break;
          }
      // A single gap at the leading, every other one a clear break of half
      // a line or more: one-line paragraphs round a paragraph of two lines
      // (a description's items under a run-in head, the paragraph under
      // them), too few gaps under the breaks for the quarter asked above.
      // That quarter guards against a lone tight gap among lines set wide,
      // whose wide white then falls inside a sentence somewhere; here none
      // does, and one follows a sentence's stop (a figure's labels, a
      // number or a word a line, show none).
      if ((!threshold || *threshold >= 0.5f * D) && !wide_inside_sentence && !wide_inside_cjk &&
          wide_after_stop && cnt >= 3 && samples[0].first < 0.35f * D &&
          samples[1].first - samples[0].first >= 0.35f * D && samples[1].first >= 0.5f * D)
        threshold = samples[0].first;
      // A word processor's line boxes fill the leading, each as tall as the
      // next, so the lines of a paragraph touch and every other gap is a
      // break it set, a sixth of a line or more: where most of the gaps
      // are none and none lies between, any white of a third of a line or
      // more is a break, of whatever size (a list's break less than a
      // paragraph's, neither a jump from the other). Boxes of two heights
      // (TeX's, taller where a line holds a taller face) leave gaps that
      // are only the difference; a word processor's breaks are of three
      // sizes at most, to a hair (TeX's white stretches from break to break);
      // and a region whose wide white may fall inside a sentence sets its
      // lines otherwise.
      size_t break_sizes = 0;
      for (size_t m = 0; m < cnt; ++m)
        if (samples[m].first > 0 && (m == 0 || samples[m].first - samples[m - 1].first > 0.3f)) ++break_sizes;
      if (!threshold && !wide_inside_sentence && break_sizes <= 3 && samples[cnt / 2].first == 0 &&
          samples.back().first >= 0.35f * D &&
          std::all_of(samples.begin(), samples.end(), [&](const auto& g) {
            return (g.first == 0 || g.first >= 0.15f * D) && std::fabs(g.second - D) <= 0.1f * D;
          }))
        threshold = 0.0f;
      if (threshold) {
        float pitch = 0;
        for (const auto& g : samples)
          if (g.first <= *threshold + 0.01f) pitch = std::max(pitch, g.first + g.second);
        measured.push_back({s, *threshold, pitch});
        for (size_t i : idx)
          if (qualifies(i)) L[i].paragraph_gap = threshold;
      } else if (!wide_inside_sentence) {
        unmeasured.push_back({&idx, s, 0.35f * D, samples, false});
      }
    }
    for (const auto& u : unmeasured) {
      std::optional<float> page, pitch;
      bool agree = true, pitches_agree = true;
      for (const auto& m : measured)
        if (std::fabs(m.size - u.size) <= 0.5f) {
          if (page && std::fabs(*page - m.threshold) > 0.5f) agree = false;
          if (page && std::fabs(*pitch - m.pitch) > 0.5f) pitches_agree = false;
          if (!page) page = m.threshold, pitch = m.pitch;
        }
      if (!page || !agree) continue;
      size_t leading = 0, breaks = 0;
      for (const auto& g : u.gaps) {
        if (g.first <= *page + 0.5f)
          ++leading;
        else if (g.first >= *page + u.jump)
          ++breaks;
      }
      // Both gaps of three lines clear breaks over the page's threshold,
      // each after a sentence's stop: one-line paragraphs, none of them at
      // the leading. (Over more lines, gaps all alike are as likely a
      // paragraph set wider than the page's others.)
      const bool all_breaks = leading == 0 && breaks == u.gaps.size() && u.every_wide_after_stop;
      if (!all_breaks && (leading == 0 || breaks == 0 || leading + breaks != u.gaps.size())) {
        if (!pitches_agree) continue;
        // Lines of a taller box (a run-in head in bold, a raised letter)
        // leave less white at the same leading, and a page set tight
        // leaves its breaks too little over the other regions' leading to
        // tell: measured from top to top the gaps still fall on either
        // side, and the region's own widest white at the leading parts it.
        std::optional<float> own;
        leading = breaks = 0;
        for (const auto& g : u.gaps) {
          if (g.first + g.second <= *pitch + 0.5f) {
            ++leading;
            own = std::max(own.value_or(0.0f), g.first);
          } else if (g.first + g.second >= *pitch + u.jump)
            ++breaks;
        }
        if (!own || breaks == 0 || leading + breaks != u.gaps.size()) continue;
        page = own;
      }
      for (size_t i : *u.idx)
        if (std::fabs(out.lines[i].size - u.size) <= 0.5f && !out.lines[i].in_region)
          out.lines[i].paragraph_gap = page;
    }
  }
  // 11. Runs back to items with the boxes as extracted.
  for (auto& r : runs) {
    TextItem it = std::move(r.item);
    it.x = r.source_box.x;
    it.y = r.source_box.y;
    it.width = r.source_box.width;
    it.height = r.source_box.height;
    it.rotation = r.source_box.rotation;
    out.items.push_back(std::move(it));
  }
  out.graphics = std::move(page.graphics);
  out.structure = std::move(page.structure);
  out.images = std::move(page.images);
  return out;
}

void project_pages(std::vector<PageText> pages, std::vector<ProjectedPage>& out) {
  for (auto& p : pages) out.push_back(project_page(std::move(p)));
  pages.clear();
  pages.shrink_to_fit();
}

}  // namespace strata

