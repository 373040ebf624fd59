#include "libs/strata/layout/tables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "libs/strata/diagnostics.h"
#include "libs/strata/layout/inline_runs.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/order/bidi.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

bool lines_adjacent(const ProjectedLine& a, const ProjectedLine& b) {
  float gap = b.y - (a.y + a.height);
  float m = std::max({a.height, b.height, 1.0f});
  return gap >= -m && gap <= 2.5f * m;
}

float row_spacing_cv(const std::vector<TableRow>& rows, const std::vector<ProjectedLine>& lines) {
  if (rows.size() < 3) return 0;
  std::vector<double> d;
  for (size_t i = 1; i < rows.size(); ++i)
    d.push_back(std::fabs(lines[rows[i].line].y - lines[rows[i - 1].line].y));
  double mu = 0;
  for (double v : d) mu += v;
  mu /= d.size();
  if (mu <= 0) return std::numeric_limits<float>::infinity();
  double var = 0;
  for (double v : d) var += (v - mu) * (v - mu);
  var /= d.size();
  return static_cast<float>(std::sqrt(var) / mu);
}

bool debug_table_enabled() {
  static std::once_flag once;
  static bool on = false;
  std::call_once(once, [] { on = env_switch("STRATA_DEBUG_TABLE"); });
  return on;
}

static void append_cell(std::string& cell, std::string_view text, std::string_view sep) {
  auto t = trim(text);
  if (t.empty()) return;
  if (!cell.empty() && !ends_with_space(cell)) cell += sep;
  cell += t;
}

// The text cut at the space nearest each boundary, `at(i)` where the i-th
// character stands.
template <typename At>
static std::optional<std::vector<std::string>> split_text_where(const std::u32string& chars,
                                                                const std::vector<float>& boundaries, At at) {
  size_t d = chars.size();
  if (d == 0 || boundaries.empty()) return std::nullopt;
  std::vector<bool> chosen(d, false);
  std::vector<size_t> cuts;
  for (float f : boundaries) {
    std::optional<size_t> best;
    float bestd = 0;
    for (size_t i = 0; i < d; ++i) {
      if (!is_space(chars[i]) || chosen[i]) continue;
      float dist = std::fabs(at(i) - f);
      if (!best || dist < bestd) {
        best = i;
        bestd = dist;
      }
    }
    if (!best) return std::nullopt;
    chosen[*best] = true;
    cuts.push_back(*best);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string> pieces;
  size_t prev = 0;
  for (size_t c : cuts) {
    pieces.emplace_back(trim(utf8_encode(chars.substr(prev, c - prev))));
    prev = c;
  }
  pieces.emplace_back(trim(utf8_encode(chars.substr(prev))));
  return pieces;
}

std::optional<std::vector<std::string>> split_text_at(std::string_view text, float x, float width,
                                                      const std::vector<float>& boundaries) {
  auto chars = utf8_decode(text);
  const float d = static_cast<float>(chars.size());
  return split_text_where(chars, boundaries,
                          [&](size_t i) { return static_cast<float>(i) / d * std::max(width, 1.0f) + x; });
}

// A run cut at its spaces, placed by its glyphs' advances where it has
// them and draws no space glyphs (TeX's): the white beyond the advances
// lies between its words in widths unknown ("Subsection" set a column's
// white before "12 pt", a word space inside it), so a space stands
// halfway between its place counted with the glyphs from the run's left
// end and counted from its right end. By letters alone a long first word
// drew the cut to the later space ("Subsection 12" | "pt").
static std::optional<std::vector<std::string>> split_run_at(const TextItem& item, std::string_view text,
                                                            const std::vector<float>& boundaries) {
  auto chars = utf8_decode(text);
  const size_t glyphs =
      static_cast<size_t>(std::count_if(chars.begin(), chars.end(), [](char32_t c) { return !is_space(c); }));
  const float em = item.font_size.value_or(0), white = item.width - item.advance.value_or(0);
  const size_t spaces = chars.size() - glyphs;
  if (!item.advance || glyphs == 0 || spaces == 0 || !(em > 0) || !(*item.advance >= 0.5f * item.width) ||
      !(white >= 0.15f * em * static_cast<float>(spaces)))
    return split_text_at(text, item.x, item.width, boundaries);
  const float per = *item.advance / static_cast<float>(glyphs);
  std::vector<size_t> before(chars.size() + 1, 0);
  for (size_t i = 0; i < chars.size(); ++i) before[i + 1] = before[i] + (is_space(chars[i]) ? 0 : 1);
  return split_text_where(chars, boundaries, [&](size_t i) {
    const float from_left = item.x + per * static_cast<float>(before[i]);
    const float from_right = item.x + item.width - per * static_cast<float>(glyphs - before[i]);
    return (from_left + from_right) / 2;
  });
}

// A word processor's cells that fill their columns stand one space apart
// and come out as one piece, which a head would read as a label centred over
// those columns and set in each of them. A piece that starts flush at a
// column's left edge and runs over two later edges or more is broken there
// where a word starts at each (its place taken in proportion to the
// letters, two letters either way); else it stays whole.
// The piece broken at the edges inside it, each a word opening within
// `slack` letters of its edge, every part words; else the piece whole.
static std::vector<LineFragment> split_at_edges(const LineFragment& f, const std::vector<float>& inside,
                                                float slack) {
  auto chars = utf8_decode(f.text);
  float width = f.x1 - f.x0;
  if (inside.empty() || width <= 0 || chars.size() < 3) return {f};
  float per_letter = width / static_cast<float>(chars.size());
  auto pieces = split_text_at(f.text, f.x0, width, inside);
  // A head's cells are words; a glyph chart's codes and letters set close
  // are not cells to part.
  if (!pieces ||
      !std::all_of(pieces->begin(), pieces->end(), [](const std::string& p) { return label_words(p); }))
    return {f};
  // Each cut a space near its edge: the word after it opens the column.
  std::vector<LineFragment> out;
  size_t from = 0;
  for (size_t k = 0; k < pieces->size(); ++k) {
    size_t n = char_count((*pieces)[k]);
    if (k > 0) {
      // The piece's place: its first letter after the letters and the
      // spaces before it.
      size_t at = from;
      while (at < chars.size() && is_space(chars[at])) ++at;
      float x = f.x0 + per_letter * static_cast<float>(at);
      if (std::fabs(x - inside[k - 1]) > slack * per_letter) return {f};
      from = at;
    }
    float x0 = f.x0 + per_letter * static_cast<float>(from);
    out.push_back(LineFragment{(*pieces)[k], x0, x0 + per_letter * static_cast<float>(n), f.bold});
    from += n;
  }
  return out;
}

std::vector<LineFragment> split_flush_cells(const LineFragment& f, const std::vector<float>& edges) {
  constexpr float kFlush = 1.0f;
  constexpr float kSlack = 2.0f;  // letters
  bool flush =
      std::any_of(edges.begin(), edges.end(), [&](float e) { return std::fabs(f.x0 - e) <= kFlush; });
  std::vector<float> inside;
  for (float e : edges)
    if (e > f.x0 + kFlush && e < f.x1 - kFlush) inside.push_back(e);
  // Three cells at least: two run together are read apart elsewhere, and
  // a cell with its leader or a name with its sign is one piece.
  if (!flush || inside.size() < 2) return {f};
  return split_at_edges(f, inside, kSlack);
}

std::optional<std::vector<std::string>> split_item_at_tracks(const TextItem& item,
                                                             const std::vector<size_t>& covered,
                                                             const std::vector<float>& tracks) {
  std::vector<float> bounds;
  for (size_t i = 1; i < covered.size(); ++i) bounds.push_back(tracks[covered[i]]);
  const auto [rtl, ltr] = letter_directions(item.text);
  if (rtl == 0)
    return item.rotation == 0 ? split_run_at(item, item.text, bounds)
                              : split_text_at(item.text, item.x, item.width, bounds);
  // A run with right-to-left letters holds its text in the order it is
  // read, its first letter at the right: cut where it is seen, each piece
  // read again in its order, so that the pieces go left to right like the
  // tracks.
  const bool base = rtl >= ltr;
  auto pieces = split_text_at(logical_to_visual(item.text, base), item.x, item.width, bounds);
  if (!pieces) return std::nullopt;
  for (auto& p : *pieces)
    if (auto r = visual_to_logical(p, {}, base)) p = std::move(r->text);
  return pieces;
}

std::optional<std::vector<TableCell>> assign_row_cells(const std::vector<TextItem>& items,
                                                       const std::vector<float>& tracks) {
  std::vector<const TextItem*> list;
  for (const auto& it : items)
    if (!is_blank(it.text)) list.push_back(&it);
  if (list.size() < 2) return std::nullopt;
  std::stable_sort(list.begin(), list.end(),
                   [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
  std::vector<TableCell> cells;
  for (float p : tracks) cells.push_back(TableCell{"", p, p, false});
  std::vector<const TextItem*> last(tracks.size(), nullptr);
  // The cell the piece before went to, and where that piece ends.
  std::optional<size_t> prev_cell;
  float prev_end = -std::numeric_limits<float>::infinity();
  for (const TextItem* it : list) {
    float l = it->x, r = it->x + std::max(it->width, 0.0f);
    std::vector<size_t> cov;
    for (size_t k = 0; k < tracks.size(); ++k)
      if (l - 6 <= tracks[k] && tracks[k] <= r + 6) cov.push_back(k);
    // A piece touching the one before it (a subscript set under its
    // superscript, "Lβ" then "m(y)") goes on in that piece's cell.
    if (cov.empty() && prev_cell && l - prev_end <= 1.5f) cov.push_back(*prev_cell);
    if (cov.empty()) return std::nullopt;
    prev_cell = cov.back();
    prev_end = std::max(prev_end, r);
    bool bold = item_style(*it).bold;
    if (cov.size() == 1) {
      size_t k = cov[0];
      std::string sep;
      if (last[k])
        utf8_append(sep, gap_separator(*last[k], *it));
      else
        sep = " ";
      append_cell(cells[k].text, it->text, sep);
      cells[k].x1 = std::max(cells[k].x1, r);
      if (bold) cells[k].bold = true;
      last[k] = it;
    } else {
      if (std::fabs(l - tracks[cov[0]]) > 6) return std::nullopt;
      auto pieces = split_item_at_tracks(*it, cov, tracks);
      if (!pieces) return std::nullopt;
      for (size_t k = 0; k < pieces->size() && k < cov.size(); ++k) {
        if ((*pieces)[k].empty()) return std::nullopt;
        last[cov[k]] = nullptr;
        append_cell(cells[cov[k]].text, (*pieces)[k], " ");
        if (bold) cells[cov[k]].bold = true;
      }
    }
  }
  for (auto& c : cells) c.text = heading_text_normalise(c.text);
  return cells;
}

bool spans_align(float x0, float x1, const Span& s) {
  float c = (x0 + x1) / 2;
  return (c >= s.first - 6 && c <= s.second + 6) || std::fabs(x0 - s.first) <= 6 ||
         std::fabs(x1 - s.second) <= 6;
}

std::optional<size_t> best_span_for(float x0, float x1, const std::vector<Span>& spans) {
  const float c = (x0 + x1) / 2;
  // The span least far by `far`, of those it measures (the first of
  // equals).
  auto nearest = [&](auto far) {
    std::optional<size_t> best;
    float bd = 0;
    for (size_t i = 0; i < spans.size(); ++i)
      if (const std::optional<float> d = far(spans[i]); d && (!best || *d < bd)) {
        best = i;
        bd = *d;
      }
    return best;
  };
  // A span round the middle, by its own middle; else one whose start, then
  // one whose end, is within 6 pt of the text's.
  auto within = [](float d) { return d <= 6 ? std::optional<float>(d) : std::nullopt; };
  if (auto best = nearest([&](const Span& s) {
        return s.first - 6 <= c && c <= s.second + 6
                   ? std::optional<float>(std::fabs((s.first + s.second) / 2 - c))
                   : std::nullopt;
      }))
    return best;
  if (auto best = nearest([&](const Span& s) { return within(std::fabs(x0 - s.first)); })) return best;
  return nearest([&](const Span& s) { return within(std::fabs(x1 - s.second)); });
}

std::pair<bool, float> column_spans_match(const Span& a, const Span& b) {
  float e = std::min(std::fabs(a.first - b.first), std::fabs(a.second - b.second));
  float q = (b.second - b.first) / 4;
  float ca = (a.first + a.second) / 2;
  float err = (ca >= b.first + q && ca <= b.second - q) ? 0.0f : e;
  return {err <= 12, err};
}

std::optional<std::vector<Span>> table_column_extents(const TableRegion& region,
                                                      const std::vector<ProjectedLine>& lines) {
  size_t c = region.block.column_count();
  if (region.block.type != BlockType::Table || c == 0) return std::nullopt;
  std::optional<std::vector<Span>> out;
  for (size_t i = region.first_line; i < region.end_line && i < lines.size(); ++i) {
    auto f = split_cells(lines[i]);
    if (f.size() != c) continue;
    if (!out) {
      out.emplace();
      for (auto& fr : f) out->push_back({fr.x0, fr.x1});
    } else {
      for (size_t k = 0; k < c; ++k) {
        (*out)[k].first = std::min((*out)[k].first, f[k].x0);
        (*out)[k].second = std::max((*out)[k].second, f[k].x1);
      }
    }
  }
  return out;
}

std::vector<std::string> place_row_by_map(const std::vector<std::string>& row, const std::vector<size_t>& map,
                                          size_t width) {
  std::vector<std::string> out(width);
  for (size_t i = 0; i < row.size() && i < map.size(); ++i)
    if (map[i] < width) out[map[i]] = row[i];
  return out;
}

static std::string list_text(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += '"';
    s += v[i];
    s += '"';
  }
  return s + "]";
}

bool is_lone_mark(std::string_view text) {
  auto t = utf8_decode(trim(text));
  if (t.size() != 1) return false;
  char32_t c = t[0];
  return (c >= 0x2700 && c <= 0x27BF) || (c >= 0x25A0 && c <= 0x25FF) || (c >= 0x2610 && c <= 0x2612) ||
         c == 0x2022 || c == 0x2013 || c == 0x2014 || c == 0xD7 || c == '-';
}

bool is_lone_symbol(std::string_view text) {
  auto t = utf8_decode(trim(text));
  if (t.size() != 1 || t[0] < 0x2190 || t[0] > 0x2BFF) return false;
  char32_t c = t[0];
  // Not the pieces a formula builds its tall delimiters and bars from:
  // bracket and brace pieces, the vertical line's extension, bars, floor
  // and ceiling, angle brackets.
  bool piece = (c >= 0x239B && c <= 0x23B3) || c == 0x23D0 || (c >= 0x2223 && c <= 0x2226) ||
               (c >= 0x2308 && c <= 0x230B) || c == 0x2329 || c == 0x232A || (c >= 0x27E6 && c <= 0x27EF);
  return !piece;
}

// A head's label: words, one of two letters or more, and no figures (a
// glyph chart's symbols and codes, a matrix's entries, a calendar's day
// letters run together are rows' cells).
bool label_words(std::string_view text) {
  size_t run = 0, longest = 0;
  for (char32_t ch : utf8_decode(text)) {
    if (ch >= U'0' && ch <= U'9') return false;
    run = is_alpha(ch) || is_cjk_letter(ch) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest >= 2;
}

namespace {

// A cell centred over two columns or more side by side.
bool centred_over_columns(const LineFragment& f, const std::vector<Span>& spans, float height) {
  float c = (f.x0 + f.x1) / 2, tol = std::max(0.2f * height, 1.5f);
  auto centre = [&](size_t k) { return (spans[k].first + spans[k].second) / 2; };
  for (size_t i = 0; i < spans.size(); ++i)
    for (size_t j = i + 1; j < spans.size(); ++j)
      if (std::fabs((centre(i) + centre(j)) / 2 - c) <= tol) return true;
  return false;
}

// The column whose middle is nearest a cell's: a head's words are never
// left out.
std::optional<std::pair<size_t, size_t>> nearest_column(const LineFragment& f,
                                                        const std::vector<Span>& spans) {
  float c = (f.x0 + f.x1) / 2;
  std::optional<std::pair<size_t, size_t>> out;
  float bd = 0;
  for (size_t k = 0; k < spans.size(); ++k)
    if (float d = std::fabs((spans[k].first + spans[k].second) / 2 - c); !out || d < bd) {
      bd = d;
      out = std::pair{k, k};
    }
  return out;
}

// A head's labels over narrow columns set closer than the white that parts
// cells, one label to a column ("Before After" over "0 pt" and "3 pt"):
// a piece of one run over the middles of two columns or more, as many
// words as those columns, each word's middle in a column of its own and
// the white the run leaves beyond its glyphs' advances (its word spaces,
// as drawn) over half an em for each space. A group's label over its
// parts' labels, however wide, is set a word space apart.
std::vector<LineFragment> split_spaced_labels(const ProjectedLine& line, std::vector<LineFragment> frags,
                                              const std::vector<Span>& extents) {
  const float tol = std::max(0.2f * line.height, 1.5f);
  std::vector<LineFragment> out;
  for (auto& f : frags) {
    std::vector<size_t> under;
    for (size_t k = 0; k < extents.size(); ++k)
      if (float m = (extents[k].first + extents[k].second) / 2; f.x0 <= m && m <= f.x1) under.push_back(k);
    const TextItem* run = nullptr;
    size_t runs = 0;
    for (const auto& it : line.items)
      if (!is_blank(it.text) && it.x + std::max(it.width, 0.0f) / 2 >= f.x0 &&
          it.x + std::max(it.width, 0.0f) / 2 <= f.x1)
        run = &it, ++runs;
    std::vector<LineFragment> words;
    // Upright runs only: a turned run's advances lie along another axis.
    if (under.size() >= 2 && runs == 1 && run->rotation == 0 && run->advance && run->font_size &&
        *run->font_size > 0 && *run->advance >= 0.5f * run->width) {
      const auto placed = placed_words(*run);
      const float white = run->width - *run->advance;
      bool ok = placed.size() == under.size() && white > 0.5f * *run->font_size * float(placed.size() - 1);
      for (size_t q = 0; q < placed.size() && ok; ++q) {
        const float m = (placed[q].x0 + placed[q].x1) / 2;
        const auto& e = extents[under[q]];
        ok = e.first - tol <= m && m <= e.second + tol && label_words(placed[q].text) &&
             !std::strchr(".,:;", placed[q].text.back());
        words.push_back(LineFragment{placed[q].text, placed[q].x0, placed[q].x1, f.bold});
      }
      if (!ok) words.clear();
    }
    if (words.empty())
      out.push_back(std::move(f));
    else
      out.insert(out.end(), words.begin(), words.end());
  }
  return out;
}

// A head line's labels set no more than a word space apart over narrow
// columns (a key table's typewriter names over its marks) read as one
// piece or two: each word is a cell of its own when a piece stands over
// two columns or more and every column has one word over it, its middle
// inside the column, three columns at least. A group's label of several
// words, or a sentence's last line (its words ending on a stop), is none.
std::optional<std::vector<LineFragment>> words_over_each_column(const ProjectedLine& line,
                                                                const std::vector<Span>& extents) {
  if (extents.size() < 3) return std::nullopt;
  auto middle_in = [&](float m, const Span& e, float tol) {
    return e.first - tol <= m && m <= e.second + tol;
  };
  const auto frags = split_cells(line);
  if (std::none_of(frags.begin(), frags.end(), [&](const LineFragment& f) {
        return std::count_if(extents.begin(), extents.end(), [&](const Span& e) {
                 return middle_in((e.first + e.second) / 2, Span{f.x0, f.x1}, 0);
               }) >= 2;
      }))
    return std::nullopt;
  const float tol = std::max(0.2f * line.height, 1.5f);
  std::vector<LineFragment> out;
  std::vector<size_t> at;
  for (const auto& it : line.items) {
    if (is_blank(it.text)) continue;
    const bool bold = item_style(it).bold;
    for (const auto& w : placed_words(it)) {
      const float m = (w.x0 + w.x1) / 2;
      auto k =
          std::find_if(extents.begin(), extents.end(), [&](const Span& e) { return middle_in(m, e, tol); });
      if (k == extents.end() || !label_words(w.text) || std::strchr(".,:;", w.text.back()))
        return std::nullopt;
      at.push_back(static_cast<size_t>(k - extents.begin()));
      out.push_back(LineFragment{w.text, w.x0, w.x1, bold});
    }
  }
  auto sorted = at;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.size() != extents.size() || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return std::nullopt;
  std::stable_sort(out.begin(), out.end(),
                   [](const LineFragment& a, const LineFragment& b) { return total_less(a.x0, b.x0); });
  return out;
}

// The same, or else a line whose labels over some columns stand one to
// a column though set closer than cells are (above).
std::optional<std::vector<LineFragment>> words_over_columns(const ProjectedLine& line,
                                                            const std::vector<Span>& extents) {
  if (auto words = words_over_each_column(line, extents)) return words;
  // Or labels one to a column, set closer than cells are, over some of them.
  auto frags = split_cells(line);
  const size_t n = frags.size();
  frags = split_spaced_labels(line, std::move(frags), extents);
  if (frags.size() > n) return frags;
  return std::nullopt;
}

// A plain head's labels set flush left in columns closer than the white
// that parts runs (a narrow \tabcolsep) come out as one run, "Key Short",
// its words' places unknown. The run is cut at the space nearest the
// column's edge where the white it draws beyond its glyphs leaves half an em
// for that space once each other space has taken a wide word space; else
// it stays whole.
std::vector<LineFragment> split_at_cell_white(const ProjectedLine& line, const LineFragment& f, float edge) {
  // Labels, not a sentence: a few words a side.
  constexpr size_t kLabelWords = 4;
  const TextItem* run = nullptr;
  for (const auto& it : line.items) {
    if (is_blank(it.text) || it.x + std::max(it.width, 0.0f) <= f.x0 || it.x >= f.x1) continue;
    if (run) return {f};
    run = &it;
  }
  // Words in the text's faces: a listing's line in typewriter type spaces
  // its tokens as it likes.
  if (!run || run->rotation != 0 || item_style(*run).code || !run->advance || !run->font_size ||
      !(*run->font_size > 0) || !(*run->advance >= 0.5f * run->width))
    return {f};
  const float em = *run->font_size;
  const auto chars = utf8_decode(run->text);
  const auto spaces = static_cast<float>(std::count_if(chars.begin(), chars.end(), is_space));
  const float white = run->width - *run->advance;
  if (spaces < 1 || white - 0.4f * em * (spaces - 1) < 0.5f * em) return {f};
  auto pieces = split_run_at(*run, run->text, {edge});
  // A label's words: letters and the signs of prose, no code's brackets,
  // operators or commands.
  const auto prose_signs = [](const std::string& p) {
    static const std::u32string signs = U" .,:;()-/'\u2019";
    auto c = utf8_decode(p);
    return std::all_of(c.begin(), c.end(), [](char32_t u) {
      return is_alpha(u) || is_cjk_letter(u) || signs.find(u) != std::u32string::npos;
    });
  };
  const auto words = [](const std::string& p) {
    auto c = utf8_decode(p);
    return static_cast<size_t>(std::count_if(c.begin(), c.end(), is_space)) + 1;
  };
  if (!pieces || pieces->size() != 2 ||
      !std::all_of(pieces->begin(), pieces->end(), [&](const std::string& p) {
        return label_words(p) && prose_signs(p) && words(p) <= kLabelWords && last_char(p) != U'-';
      }))
    return {f};
  // The second piece's place counted back from the run's end, its glyphs at
  // the run's mean advance: it opens near the edge, where it is put.
  const auto glyphs = [](const std::string& p) {
    auto c = utf8_decode(p);
    return static_cast<float>(std::count_if(c.begin(), c.end(), [](char32_t u) { return !is_space(u); }));
  };
  const float per = *run->advance / std::max(glyphs(run->text), 1.0f);
  const float x1 = run->x + run->width, at = x1 - per * glyphs((*pieces)[1]);
  if (std::fabs(at - edge) > std::max(per, 0.4f * em * static_cast<float>(words((*pieces)[1]) - 1)) + 1.0f)
    return {f};
  return {LineFragment{(*pieces)[0], run->x, edge - 0.5f * em, f.bold},
          LineFragment{(*pieces)[1], edge, x1, f.bold}};
}

// A head line's cells, each broken as `split_flush_cells` breaks it.
std::vector<LineFragment> head_cells(const ProjectedLine& line, const std::vector<Span>& extents,
                                     const std::vector<bool>& flush_left) {
  std::vector<float> edges;
  for (const auto& e : extents) edges.push_back(e.first);
  std::vector<LineFragment> out;
  for (auto& f : split_spaced_labels(line, split_cells(line), extents))
    for (auto& g : split_flush_cells(f, edges)) out.push_back(std::move(g));
  // A word processor's bold head sets its labels flush left in their
  // columns; two set close run together into one piece from a column's
  // edge into the next ("Architectures Versions"), which would leave that
  // column's head empty. Where no other piece opens the column, the piece
  // is broken at its edge if a word opens there, to a letter.
  constexpr float kFlush = 1.0f;
  for (size_t q = 1; q < edges.size(); ++q) {
    const float e = edges[q],
                next = q + 1 < edges.size() ? edges[q + 1] : std::numeric_limits<float>::infinity();
    if (std::any_of(out.begin(), out.end(),
                    [&](const LineFragment& f) { return f.x0 >= e - kFlush && f.x0 < next; }))
      continue;
    auto over = std::find_if(out.begin(), out.end(), [&](const LineFragment& f) {
      return f.x0 < e - kFlush && f.x1 > e + kFlush && f.x1 < next &&
             std::fabs(f.x0 - edges[q - 1]) <= kFlush;
    });
    if (over == out.end()) continue;
    const bool flush = q < flush_left.size() && flush_left[q];
    auto parts = over->bold ? split_at_edges(*over, {e}, 1.0f)
                 : flush    ? split_at_cell_white(line, *over, e)
                            : std::vector<LineFragment>{*over};
    if (parts.size() != 2) continue;
    over = out.erase(over);
    out.insert(over, parts.begin(), parts.end());
  }
  return out;
}

}  // namespace

// A head cell centred over a group of two columns or more: the group's
// first and last column. The head's cells under it (`lower`, the columns
// each stands over) cover two of the group's columns or more and none
// reaches out of the group (a label over a group, its parts' labels under
// it); the cell reaches short of the middles of the columns beside the
// group. A label over a group stands over each of its columns, as a
// spanning cell of a ruled head does.
std::optional<std::pair<size_t, size_t>> spanned_columns(const LineFragment& f,
                                                         const std::vector<Span>& spans,
                                                         const std::vector<std::pair<size_t, size_t>>& lower,
                                                         float height) {
  size_t n = spans.size();
  float c = (f.x0 + f.x1) / 2;
  auto centre = [&](size_t k) { return (spans[k].first + spans[k].second) / 2; };
  if (!label_words(f.text)) return std::nullopt;
  for (size_t k = 0; k < n; ++k)
    if (spans[k].first <= c && c <= spans[k].second) return std::nullopt;
  auto holds_its_parts = [&](size_t i, size_t j) {
    std::vector<bool> under(n, false);
    for (auto [a, b] : lower) {
      if (b < i || a > j) continue;
      if (a < i || b > j) return false;
      for (size_t k = a; k <= b; ++k) under[k] = true;
    }
    return std::count(under.begin(), under.end(), true) >= 2;
  };
  // Evenly spaced columns centre a label over several runs of them: the
  // narrowest that holds its parts, then the nearest.
  float tol = std::max(0.2f * height, 1.5f), best = tol;
  std::optional<std::pair<size_t, size_t>> out;
  for (size_t w = 1; w < n && !out; ++w)
    for (size_t i = 0; i + w < n; ++i) {
      size_t j = i + w;
      float d = std::fabs((centre(i) + centre(j)) / 2 - c);
      if (d > best || (i > 0 && f.x0 <= centre(i - 1)) || (j + 1 < n && f.x1 >= centre(j + 1)) ||
          !holds_its_parts(i, j))
        continue;
      best = d;
      out = std::pair{i, j};
    }
  return out;
}

std::optional<TableRegion> build_inferred_table(const std::vector<ProjectedLine>& lines, size_t b,
                                                size_t lower_bound, std::vector<TableRow> rows,
                                                const std::vector<Span>& spans, size_t c, size_t end_line,
                                                bool first_row_all_bold) {
  bool dbg = debug_table_enabled();
  // Each column as wide as the body's cells in it whose place is known.
  std::vector<Span> extents;
  for (size_t k = 0; k < c && k < spans.size(); ++k) {
    Span e{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const auto& r : rows)
      if (k < r.cells.size() && !trim(r.cells[k].text).empty() && r.cells[k].x1 > r.cells[k].x0) {
        e.first = std::min(e.first, r.cells[k].x0);
        e.second = std::max(e.second, r.cells[k].x1);
      }
    extents.push_back(e.first <= e.second ? e : spans[k]);
  }
  // The columns whose cells all open at one edge but one at most, three
  // cells at least: a flush-left column's.
  std::vector<bool> flush_left;
  for (size_t k = 0; k < extents.size(); ++k) {
    size_t cells = 0, at_edge = 0;
    for (const auto& r : rows)
      if (k < r.cells.size() && !trim(r.cells[k].text).empty() && r.cells[k].x1 > r.cells[k].x0) {
        ++cells;
        at_edge += std::fabs(r.cells[k].x0 - extents[k].first) <= 1.0f;
      }
    flush_left.push_back(cells >= 3 && at_edge + 1 >= cells);
  }
  size_t a = b;
  const size_t body_start = b;  // the body's first line as the head is sought
  // A line's words over the columns, asked of the line over the body as the
  // head is sought and again as the head is read: found once.
  std::optional<std::pair<size_t, std::optional<std::vector<LineFragment>>>> words_found;
  auto words_of = [&](size_t k) {
    if (!words_found || words_found->first != k)
      words_found.emplace(k, words_over_columns(lines[k], extents));
    return words_found->second;
  };
  std::vector<size_t> absorbed;
  std::vector<bool> by_cells;  // a head line taken for its cells over the body's cells
  std::vector<bool> foot_set;  // a head cell's first line over the head line under it
  size_t carried = 0;          // of them, the bottom lines carried over from a row
  bool label_carried = false;  // one of them the first column's alone
  auto absorb = [&](bool allow_carried) {
    a = b;
    absorbed.clear();
    by_cells.clear();
    foot_set.clear();
    carried = 0;
    label_carried = false;
    while (lower_bound < a) {
      const auto& line = lines[a - 1];
      auto frags = split_spaced_labels(line, split_cells(line), extents);
      if (a == b)
        if (auto words = words_of(a - 1)) frags = std::move(*words);
      if (dbg) {
        std::vector<std::string> texts, edges;
        for (auto& f : frags) {
          texts.push_back(f.text);
          std::string edge(1, '(');
          edge += std::to_string(static_cast<int>(f.x0));
          edge += ", ";
          edge += std::to_string(static_cast<int>(f.x1));
          edge += ')';
          edges.push_back(std::move(edge));
        }
        std::string e = "[";
        for (size_t i = 0; i < edges.size(); ++i) {
          if (i) e += ", ";
          e += edges[i];
        }
        diagnostic_printf("[tbl-absorb cand @%zu %s] cells=%s extents=%s]\n", a - 1,
                          take_chars(line.text, 40).c_str(), list_text(texts).c_str(), e.c_str());
      }
      // A label alone on its line is a head's only where it is raised
      // between two head lines (a cell over two rows), closer to the line
      // under it than a line's height.
      bool raised = frags.size() == 1 && lines[a].y - line.y < line.height && label_words(frags[0].text);
      // Or it is the first line of a head cell set at its foot (a word
      // processor's), touching the head's line under it, flush over a later
      // cell of that line ("firewoo" over "d" over "(litres)").
      bool foot = false;
      if (frags.size() == 1 && !absorbed.empty() && label_words(frags[0].text) && lines[a].y > line.y &&
          lines[a].y - (line.y + line.height) <= 0.25f * line.height) {
        auto below = split_cells(lines[a]);
        foot = below.size() >= 2 && std::any_of(below.begin() + 1, below.end(), [&](const LineFragment& f) {
                 return std::fabs(f.x0 - frags[0].x0) <= 1.5f;
               });
        raised = raised || foot;
      }
      // A row's cells broken over a page break go on in their columns right
      // under the head repeated there, in the body's face, whatever their
      // words ("10, RHEL 8"): read as those head cells' next lines, the
      // pages' tables are joined with them given back to the row before. Only
      // under a bold head, and in the first column only alone on its line: a
      // line with a label beside other cells opens a row, a label's last
      // line alone ends one, figures or not ("(\"2 knocks\")").
      bool carried_on = allow_carried && absorbed.size() == carried && !frags.empty() &&
                        lines[a].y - line.y < line.height &&
                        std::all_of(frags.begin(), frags.end(), [&](const LineFragment& f) {
                          auto col = best_span_for(f.x0, f.x1, spans);
                          return !f.bold && col && (*col > 0 || frags.size() == 1);
                        });
      bool ok =
          (frags.size() >= 2 || raised || carried_on) && lines_adjacent(line, lines[a]) && frags.size() <= c;
      // A head's cell stands over a column (centred over its cells, as a
      // centred column's head is) or over a group of them.
      bool over_cells = false;
      for (auto& f : frags) {
        bool any = false;
        for (auto& s : spans)
          if (spans_align(f.x0, f.x1, s)) any = true;
        if (!any && absorbed.size() < 4 && label_words(f.text)) {
          any = centred_over_columns(f, extents, line.height);
          for (auto& e : extents)
            if (float m = (f.x0 + f.x1) / 2; e.first <= m && m <= e.second) any = true;
          over_cells = over_cells || any;
        }
        if (!any) ok = false;
      }
      if (!ok) break;
      absorbed.push_back(a - 1);
      by_cells.push_back(over_cells);
      foot_set.push_back(foot);
      carried += carried_on;
      label_carried = label_carried || (carried_on && best_span_for(frags[0].x0, frags[0].x1, spans) == 0);
      --a;
    }
  };
  absorb(true);
  // A row of empty cells at line k, for lines taken off the head into the
  // body; and the head's lowest n lines taken off it.
  auto empty_row = [&](size_t k) {
    TableRow r{k, {}};
    for (size_t q = 0; q < c; ++q) r.cells.push_back(TableCell{"", 0, 0, false});
    return r;
  };
  auto take_off_head = [&](size_t n) {
    absorbed.erase(absorbed.begin(), absorbed.begin() + static_cast<long>(n));
    by_cells.erase(by_cells.begin(), by_cells.begin() + static_cast<long>(n));
    foot_set.erase(foot_set.begin(), foot_set.begin() + static_cast<long>(n));
  };
  // The carried lines stay only under a head of bold lines, one of them
  // two cells or more (a label's line alone under one with a cell over
  // every column: a bold line over a caption is no head); else the head is
  // read without them.
  if (carried > 0) {
    bool head = absorbed.size() > carried, wide = false;
    for (size_t k = carried; k < absorbed.size() && head; ++k) {
      auto frags = split_cells(lines[absorbed[k]]);
      wide = wide || frags.size() >= (label_carried ? c : 2);
      head = std::all_of(frags.begin(), frags.end(), [](const LineFragment& f) { return f.bold; });
    }
    if (!head || !wide) {
      absorb(false);
      // Read again without them, the lines in the body's face right under a
      // head of bold lines are still no head's: the rest of a row a page
      // break carried over, each of its cells in its column ("swallow the"
      // over "text between" under "fault"). They are a row of their own,
      // the body's first.
      auto bold_line = [&](size_t k, bool bold) {
        auto frags = split_cells(lines[k]);
        return !frags.empty() &&
               std::all_of(frags.begin(), frags.end(), [&](const LineFragment& f) { return f.bold == bold; });
      };
      size_t plain = 0;
      while (plain < absorbed.size() && bold_line(absorbed[plain], false)) ++plain;
      bool bold_head = plain > 0 && plain < absorbed.size();
      for (size_t k = plain; k < absorbed.size() && bold_head; ++k) bold_head = bold_line(absorbed[k], true);
      if (bold_head) {
        TableRow r = empty_row(absorbed[plain - 1]);
        for (size_t k = plain; k-- > 0;)
          for (auto& f : head_cells(lines[absorbed[k]], extents, flush_left)) {
            auto col = best_span_for(f.x0, f.x1, spans);
            if (!col || *col >= c)
              if (auto near = nearest_column(f, extents)) col = near->first;
            if (col && *col < c) append_cell_line(r.cells[*col].text, f.text);
          }
        rows.insert(rows.begin(), std::move(r));
        b = absorbed[plain - 1];
        take_off_head(plain);
      }
    }
  }
  // A row's first lines whose cells stand a space apart read as fewer
  // pieces than the table has columns, so the body was found on a later
  // line of the row and the lines over it taken for the head's ("a
  // two-column" under "fault"). Under a head of bold lines, the lines over
  // the body in its face, up to the highest of them that fills every column
  // once its pieces are cut at the columns' starts, are the body's rows.
  if (!rows.empty() && !absorbed.empty() && absorbed[0] + 1 == b &&
      std::none_of(rows[0].cells.begin(), rows[0].cells.end(),
                   [](const TableCell& cell) { return cell.bold; })) {
    auto all_bold = [&](size_t k) {
      auto frags = split_cells(lines[k]);
      return !frags.empty() &&
             std::all_of(frags.begin(), frags.end(), [](const LineFragment& f) { return f.bold; });
    };
    std::vector<float> starts;
    for (size_t k = 0; k < c && k < spans.size(); ++k) starts.push_back(spans[k].first);
    std::vector<std::optional<std::vector<TableCell>>> as_rows;
    size_t plain = 0, take = 0;
    while (plain < absorbed.size() && !all_bold(absorbed[plain])) {
      auto cells = assign_row_cells(lines[absorbed[plain]].items, starts);
      if (cells && cells->size() == c &&
          std::none_of(cells->begin(), cells->end(),
                       [](const TableCell& cell) { return trim(cell.text).empty(); }))
        take = plain + 1;
      as_rows.push_back(std::move(cells));
      ++plain;
    }
    const bool taken_whole = std::all_of(as_rows.begin(), as_rows.begin() + static_cast<long>(take),
                                         [](const auto& r) { return r.has_value(); });
    if (take > 0 && plain < absorbed.size() && taken_whole) {
      for (size_t k = 0; k < take; ++k)
        rows.insert(rows.begin(), TableRow{absorbed[k], std::move(*as_rows[k])});
      b = absorbed[take - 1];
      take_off_head(take);
    }
  }
  // Three lines or more over the body in its face, none of them bold, each
  // opening in the first column as the body's rows do and holding a cell
  // in a later one, are rows the body's search passed over for their
  // empty or run-together cells ("Vapor pressure", "\Pvap", "Currently a
  // synonym for" over two columns): a head's lines leave the first column
  // to one of them. Read as the head, each row's cells ran into the ones
  // above and below it. They step as the body's rows do: a word processor's
  // cells wrapped over lines of their own step closer than its rows.
  // Each line's place by its first piece, the row's label: a formula's
  // raised or lowered marks in a later cell move the line's edges. An
  // accent set over the label's letter ("Ѓ" in a chart of letters) raises
  // its top alone: the piece's foot steps as the rows do.
  auto label_piece = [&](size_t k) {
    const TextItem* first = nullptr;
    for (const auto& it : lines[k].items)
      if (!is_blank(it.text) && (!first || it.x < first->x)) first = &it;
    return first;
  };
  auto label_top = [&](size_t k) {
    const TextItem* first = label_piece(k);
    return first ? first->y : lines[k].y;
  };
  auto label_foot = [&](size_t k) {
    const TextItem* first = label_piece(k);
    return first ? first->y + first->height : lines[k].y + lines[k].height;
  };
  auto row_step = [&] {
    float least = std::numeric_limits<float>::infinity();
    for (size_t q = 1; q < rows.size(); ++q)
      least = std::min(least, label_top(rows[q].line) - label_top(rows[q - 1].line));
    return least;
  };
  auto steps_as_rows = [&](float step) {
    if (!(step > 0) || !std::isfinite(step)) return false;
    float below = label_top(b), below_foot = label_foot(b);
    for (size_t k : absorbed) {
      if (below - label_top(k) < 0.9f * step && below_foot - label_foot(k) < 0.9f * step) return false;
      below = label_top(k);
      below_foot = label_foot(k);
    }
    return true;
  };
  if (rows.size() >= 2 && absorbed.size() >= 3 && absorbed[0] + 1 == b && !spans.empty() &&
      steps_as_rows(row_step())) {
    auto body_row = [&](size_t k) {
      auto frags = split_cells(lines[k]);
      return frags.size() >= 2 && std::fabs(frags[0].x0 - spans[0].first) <= 1.5f &&
             std::none_of(frags.begin(), frags.end(), [](const LineFragment& f) { return f.bold; });
    };
    const bool plain_body = std::none_of(rows[0].cells.begin(), rows[0].cells.end(),
                                         [](const TableCell& cell) { return cell.bold; });
    if (plain_body && std::all_of(absorbed.begin(), absorbed.end(), body_row)) {
      std::vector<float> starts;
      for (size_t k = 0; k < c && k < spans.size(); ++k) starts.push_back(spans[k].first);
      for (size_t k : absorbed) {
        TableRow r = empty_row(k);
        if (auto cells = assign_row_cells(lines[k].items, starts); cells && cells->size() == c) {
          r.cells = std::move(*cells);
        } else {
          for (auto& f : split_cells(lines[k])) {
            auto col = best_span_for(f.x0, f.x1, spans);
            if (!col || *col >= c)
              if (auto near = nearest_column(f, extents)) col = near->first;
            if (col && *col < c) append_cell_line(r.cells[*col].text, f.text);
          }
        }
        rows.insert(rows.begin(), std::move(r));
      }
      b = absorbed.back();
      take_off_head(absorbed.size());
    }
  }
  // Lines right above the body that hold a mark alone in a cell (a check
  // mark, a cross) or a symbol alone (a glyph table's row in one face) are
  // rows with cells left empty, not lines of the head: a column's head is
  // words.
  //
  // So are lines of figures whose first stands in the first column, as the
  // body's rows of figures there do, their later columns left empty (a
  // copyfitting table's upper rows, each shorter than the last); a head's
  // line of figures numbers the columns over the body and leaves the first
  // column, the rows' labels, empty.
  auto figures = [](std::string_view t) {
    t = trim(t);
    bool digit = false;
    for (char ch : t) {
      if (std::isdigit(static_cast<unsigned char>(ch)))
        digit = true;
      else if (!std::strchr(".,-", ch))
        return false;
    }
    return digit;
  };
  size_t body_figures = 0;
  for (const auto& r : rows) body_figures += !r.cells.empty() && figures(r.cells[0].text);
  const bool figure_rows = rows.size() >= 2 && 10 * body_figures >= 9 * rows.size();
  auto row_of_figures = [&](const std::vector<LineFragment>& frags) {
    if (!figure_rows || frags.size() < 2) return false;
    std::vector<bool> used(c, false);
    for (size_t q = 0; q < frags.size(); ++q) {
      auto col = best_span_for(frags[q].x0, frags[q].x1, spans);
      if (!figures(frags[q].text) || !col || *col >= c || used[*col] || (q == 0) != (*col == 0)) return false;
      used[*col] = true;
    }
    return true;
  };
  // So are lines that set one sample in three cells or more, as rows of the
  // body do (a type specimen's "abcde" under each of its weights, over its
  // rows of "ABCDE"): a head's line names its columns apart. Read into the
  // head, the samples ran into its labels and lost their repeats.
  auto most_repeated = [](const std::vector<std::string>& texts) {
    std::map<std::string, size_t> n;
    size_t most = 0;
    for (size_t q = 1; q < texts.size(); ++q)
      if (auto t = std::string(trim(texts[q])); !t.empty()) most = std::max(most, ++n[t]);
    return most;
  };
  const bool body_repeats = std::any_of(rows.begin(), rows.end(), [&](const TableRow& r) {
    std::vector<std::string> texts;
    for (const auto& cell : r.cells) texts.push_back(cell.text);
    return most_repeated(texts) >= 3;
  });
  auto repeats_sample = [&](const std::vector<LineFragment>& frags) {
    std::vector<std::string> texts;
    for (const auto& f : frags) texts.push_back(f.text);
    return body_repeats && most_repeated(texts) >= 3;
  };
  size_t mark_rows = 0;
  while (mark_rows < absorbed.size()) {
    auto frags = split_cells(lines[absorbed[mark_rows]]);
    if (row_of_figures(frags) || repeats_sample(frags)) {
      ++mark_rows;
      continue;
    }
    if (frags.empty() || is_lone_mark(frags[0].text) ||
        !std::any_of(frags.begin() + 1, frags.end(),
                     [](const LineFragment& f) { return is_lone_mark(f.text) || is_lone_symbol(f.text); }))
      break;
    ++mark_rows;
  }
  for (size_t k = 0; k < mark_rows; ++k) {
    TableRow r = empty_row(absorbed[k]);
    for (auto& f : split_cells(lines[absorbed[k]])) {
      auto col = best_span_for(f.x0, f.x1, spans);
      if (!col || *col >= c) continue;
      append_cell(r.cells[*col].text, f.text, " ");
    }
    rows.insert(rows.begin(), std::move(r));
    b = absorbed[k];
  }
  take_off_head(mark_rows);
  std::optional<std::vector<std::string>> header;
  if (!absorbed.empty()) {
    header = std::vector<std::string>(c);
    // The head's lines top first, each as its cells.
    std::vector<std::vector<LineFragment>> head;
    std::vector<float> heights;
    std::vector<bool> placed_by_cells, at_foot;
    for (size_t k = absorbed.size(); k-- > 0;) {
      // The line right over the body as its words were read above.
      auto words = k == 0 && absorbed[0] + 1 == body_start ? words_of(absorbed[0]) : std::nullopt;
      head.push_back(words ? std::move(*words) : head_cells(lines[absorbed[k]], extents, flush_left));
      heights.push_back(lines[absorbed[k]].height);
      placed_by_cells.push_back(by_cells[k]);
      at_foot.push_back(foot_set[k]);
    }
    // Bottom up, each cell's columns: a group's label knows its parts.
    std::vector<std::vector<std::pair<size_t, size_t>>> at(head.size());
    std::vector<std::pair<size_t, size_t>> lower;
    for (size_t h = head.size(); h-- > 0;) {
      for (auto& f : head[h]) {
        // Groups only in a head of four lines at most (more are a glyph
        // chart's or a listing's lines taken in). A line taken for its cells
        // over the body's cells goes by them, others by the columns' starts.
        std::optional<std::pair<size_t, size_t>> group;
        if (head.size() <= 4) {
          group = spanned_columns(f, extents, lower, heights[h]);
          for (size_t k = 0; k < extents.size() && !group && placed_by_cells[h]; ++k)
            if (float m = (f.x0 + f.x1) / 2; extents[k].first <= m && m <= extents[k].second)
              group = std::pair{k, k};
        }
        if (!group)
          if (auto col = best_span_for(f.x0, f.x1, spans); col && *col < c) group = std::pair{*col, *col};
        if (!group && head.size() <= 4 && placed_by_cells[h]) group = nearest_column(f, extents);
        for (size_t k = 0; k < extents.size() && !group && at_foot[h]; ++k)
          if (std::fabs(extents[k].first - f.x0) <= 1.5f) group = std::pair{k, k};
        // A cell that fits no column still is the head's (a label set in
        // the white between two columns of a deep head): its words go to
        // the nearest column, never out of the table.
        if (!group) group = nearest_column(f, extents);
        at[h].push_back(group.value_or(std::pair{c, c}));
        if (dbg)
          diagnostic_printf("[tbl-head-cell] \"%s\" (%.1f, %.1f) -> %zu..%zu\n", f.text.c_str(), f.x0, f.x1,
                            at[h].back().first, at[h].back().second);
      }
      for (auto g : at[h])
        if (g.first < c) lower.push_back(g);
    }
    // A label alone on the head's top line heads a group of columns, or it
    // is no head's (a caption's tail, a note).
    size_t from = 0;
    while (from < head.size() && head[from].size() < 2 && !at_foot[from] &&
           !(at[from].size() == 1 && at[from][0].first < at[from][0].second)) {
      absorbed.pop_back();
      a = absorbed.empty() ? b : absorbed.back();
      ++from;
    }
    if (from == head.size()) header.reset();
    for (size_t h = from; h < head.size(); ++h)
      for (size_t q = 0; q < head[h].size(); ++q)
        for (size_t col = at[h][q].first; col <= at[h][q].second && col < c; ++col)
          append_cell_line((*header)[col], head[h][q].text);
  } else if (first_row_all_bold && !rows.empty()) {
    header = std::vector<std::string>();
    for (auto& cell : rows[0].cells) header->push_back(cell.text);
    rows.erase(rows.begin());
  }
  if (!header && rows.size() < 2) return std::nullopt;
  std::vector<std::vector<std::string>> out;
  for (auto& r : rows) {
    std::vector<std::string> row;
    for (auto& cell : r.cells) row.push_back(cell.text);
    out.push_back(std::move(row));
  }
  if (dbg)
    diagnostic_printf("[tbl-detect @%zu..%zu] cols=%zu header=%s rows=%zu\n", b, end_line, c,
                      header ? list_text(*header).c_str() : "None", out.size());
  TableRegion region;
  region.block = BlockKind::table(std::move(out), std::move(header));
  region.first_line = a;
  region.end_line = end_line;
  region.body_line = b;
  return region;
}

}  // namespace strata
