// The columns of an index set as the doc package sets it: entries in two to
// four columns of one width, each a name flush with its column's left edge,
// a dot leader and its references. The columns stand close and their rows
// line up across them, so that the rows at a page's top read as a table's
// rows and a long name overruns into the next column: cut by white, the
// page was read across. Here each piece goes to the column its start stands
// in. A woven program's index sets no leader but stands as close ("buf
// size: 14, 17*, 42."), under a running head that its columns part.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "libs/strata/diagnostics.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"
#include "libs/strata/order/xy_cut.h"

namespace strata {
namespace {

bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// Whether `t` is a dot leader: two dots or more, spaces between them.
bool leader_only(std::string_view t) { return leader_dots(t) >= 2; }

// Whether `t` opens with a dot leader or holds one before its references.
bool holds_leader(std::string_view t) { return t.find(". .") != std::string_view::npos || leader_only(t); }

// A group's head set over its entries: a letter or a word ("Symbols"), no
// figures.
bool group_head(std::string_view t) {
  t = trim(t);
  if (t.empty() || char_count(t) > 12) return false;
  return std::none_of(t.begin(), t.end(), [](char c) { return is_digit_byte(c) || c == ' ' || c == '.'; });
}

// Two commands' names read as one piece ("\cftnumwidth \cw@ref"): the
// first, too long for its column, runs on to a space before the name that
// opens the next column's row.
bool names_run_together(std::string_view t) {
  const size_t space = t.find(' ');
  return t.starts_with('\\') && space != std::string_view::npos && t.substr(space + 1).starts_with('\\') &&
         t.find(' ', space + 1) == std::string_view::npos;
}

// A row of an index's column as a line: its text left to right and where
// it starts.
struct IndexLine {
  std::string text;
  float x;
  // Its leftmost piece's index in `items`.
  size_t first;
  // Whether its leader, a piece of its own, is set in a typewriter face.
  bool typewriter;
};
IndexLine index_line(const std::vector<ProjectedItem>& items, std::vector<size_t>& row) {
  std::stable_sort(row.begin(), row.end(),
                   [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
  const bool typewriter = std::any_of(row.begin(), row.end(), [&](size_t i) {
    return trim(items[i].item.text).starts_with("...") && item_style(items[i].item).code;
  });
  return IndexLine{row_text(items, row), items[row.front()].item.x, row.front(), typewriter};
}
std::vector<IndexLine> index_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                                   float row_tol) {
  std::vector<IndexLine> ls;
  for (auto& row : rows_by_top(items, indices, row_tol)) ls.push_back(index_line(items, row));
  return ls;
}

// A rule set in glyphs (a running head's row of middle dots or dashes
// under its title): one such glyph repeated, twenty times at least. Leader
// dots are an entry's.
bool glyph_rule(std::string_view t) {
  const std::u32string cs = utf8_decode(trim(t));
  if (cs.size() < 20) return false;
  static constexpr std::u32string_view kRule = U"-_\u00B7\u2013\u2014\u2015\u2022\u2219\u22C5";
  return kRule.find(cs.front()) != std::u32string_view::npos &&
         std::all_of(cs.begin(), cs.end(), [&](char32_t c) { return c == cs.front(); });
}

}  // namespace

std::vector<float> index_columns_cuts(const std::vector<ProjectedItem>& items,
                                      const std::vector<size_t>& indices, float row_tol, bool short_last) {
  if (indices.size() < 16) return {};
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto end_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  auto [lo, hi] = x_extent(items, indices);
  float width = hi - lo;
  if (!(width > 1.0f)) return {};
  // Where entries start: a piece opening with a name or a word, not with a
  // leader or a reference.
  auto opens_entry = [&](size_t i) {
    auto t = trim(X(i).text);
    if (!std::isfinite(X(i).x) || char_count(t) < 2) return false;
    char32_t c = first_char(t);
    // A reference keyed to its file ("c2070,") opens with a letter too.
    return (c == U'\\' || is_alpha(c)) && !keyed_references_text(t);
  };
  // Some indexes hang a command's backslash out into the margin, its name
  // flush with the words' edge ("\fbox" over "fichier"): such a name is
  // taken to start where the words do, one glyph (its backslash) on, when
  // two words or more start there.
  std::vector<float> words;
  for (size_t i : indices)
    if (opens_entry(i) && !trim(X(i).text).starts_with('\\')) words.push_back(X(i).x);
  std::sort(words.begin(), words.end());
  auto start_of = [&](size_t i) {
    const float x = X(i).x;
    const auto t = trim(X(i).text);
    if (words.size() < 2 || !t.starts_with('\\') || !std::isfinite(x) || !(X(i).width > 0)) return x;
    // A backslash is about half an em wide.
    const float em = X(i).font_size ? *X(i).font_size : X(i).height;
    auto a = std::lower_bound(words.begin(), words.end(), x + 0.35f * em);
    auto b = std::upper_bound(a, words.end(), x + 0.65f * em);
    return b - a >= 2 && *(a + 1) - *a <= 0.6f ? *a : x;
  };
  std::vector<float> starts;
  float first_start = std::numeric_limits<float>::infinity();
  for (size_t i : indices) {
    first_start = fmin_nan(first_start, start_of(i));
    if (opens_entry(i)) starts.push_back(start_of(i));
  }
  if (std::isfinite(first_start)) lo = first_start;
  std::sort(starts.begin(), starts.end());
  struct Edge {
    float x;
    size_t count;
  };
  std::vector<Edge> clusters;
  for (float s : starts) {
    if (!clusters.empty() && s - clusters.back().x <= 0.6f)
      ++clusters.back().count;
    else
      clusters.push_back({s, 1});
  }
  size_t most = 0;
  for (const auto& c : clusters) most = std::max(most, c.count);
  // A column's subentries ("document class" over "article . . . 20") start
  // at an indent of their own, well short of the next column: their column
  // holds them, no edge of their own. But a column mostly of a few groups'
  // subentries, set in under terms at its edge ("LaTeX commands:" over
  // "\documentclass . . . 2"), has few starts at its edge: at the first
  // column's edge, those set in from it are weighed with them.
  std::vector<float> edges;
  for (size_t k = 0; k < clusters.size(); ++k) {
    const auto& c = clusters[k];
    size_t weight = c.count;
    if (std::fabs(c.x - lo) <= 1.0f)
      for (size_t q = k + 1; q < clusters.size() && clusters[q].x - c.x <= 0.1f * width; ++q)
        weight += clusters[q].count;
    if (c.count >= 3 && 5 * weight >= most && (edges.empty() || c.x - edges.back() >= 0.2f * width))
      edges.push_back(c.x);
  }
  // The index's last column on its last page may hold two entries alone,
  // their references wrapped down it ("\xdef . . . 602," over twenty lines
  // of numbers): its edge stands where the columns' pitch puts it.
  if (short_last && edges.size() >= 2 && edges.size() < 4) {
    const float pitch = (edges.back() - edges.front()) / static_cast<float>(edges.size() - 1);
    for (const auto& c : clusters) {
      if (c.count != 2 || 5 * c.count < most || !(std::fabs(c.x - edges.back() - pitch) <= 0.02f * pitch))
        continue;
      edges.push_back(c.x);
      break;
    }
  }
  if (edges.size() < 2 || edges.size() > 4 || !(std::fabs(edges[0] - lo) <= 1.0f)) return {};
  // A column of a short page may hold a group's subentries alone but for a
  // name or two, their starts set in from its edge: its edge is where the
  // names start, one pitch on from the edge before it.
  for (size_t k = 2; k < edges.size(); ++k) {
    const float pitch = edges[1] - edges[0], at = edges[k - 1] + pitch;
    if (!(edges[k] - edges[k - 1] > 1.05f * pitch)) continue;
    for (const auto& c : clusters)
      if (std::fabs(c.x - at) <= 0.02f * pitch && c.x < edges[k] && edges[k] - c.x <= 0.25f * pitch) {
        edges[k] = c.x;
        break;
      }
  }
  // Or the edge found is its subentries': they stand at the first column's
  // subentries' indent from a name or two starting the column ("style"
  // over "\lstdefinestyle . . . 30", under a group's head centred over
  // it). The first column's indent is where most of its set-in starts
  // stand, three at least.
  size_t indented = 0;
  float indent = 0;
  for (const auto& c : clusters)
    if (c.x > edges[0] + 1.0f && c.x < edges[1] - 1.0f && c.count > indented)
      indented = c.count, indent = c.x - edges[0];
  if (indented >= 3 && indent <= 0.25f * (edges[1] - edges[0]))
    for (size_t k = 1; k < edges.size(); ++k)
      for (const auto& c : clusters)
        if (std::fabs(c.x + indent - edges[k]) <= 0.6f && c.x - edges[k - 1] >= 0.2f * width) {
          edges[k] = c.x;
          break;
        }
  // Columns of one width, the last as wide as the others (a name may run
  // on past it).
  float pitch_lo = std::numeric_limits<float>::infinity(), pitch_hi = 0;
  for (size_t k = 0; k + 1 < edges.size(); ++k) {
    pitch_lo = std::min(pitch_lo, edges[k + 1] - edges[k]);
    pitch_hi = std::max(pitch_hi, edges[k + 1] - edges[k]);
  }
  if (!(pitch_lo >= 0.2f * width) || !(pitch_hi <= 1.05f * pitch_lo) ||
      !(hi <= edges.back() + 1.25f * pitch_hi) || !(hi >= edges.back() + 0.6f * pitch_lo))
    return {};
  const size_t K = edges.size();
  auto column_of = [&](float x) {
    size_t k = 0;
    while (k + 1 < K && x >= edges[k + 1] - 1.0f) ++k;
    return k;
  };
  std::vector<std::vector<size_t>> columns(K);
  for (size_t i : indices) {
    if (!std::isfinite(X(i).x)) return {};
    size_t k = column_of(start_of(i));
    // Only a name too long for its column runs on into the next one, up to
    // the next column's name on its row at most.
    if (k + 1 < K && end_of(i) > edges[k + 1] + 1.0f) {
      auto t = trim(X(i).text);
      if (!(std::fabs(start_of(i) - edges[k]) <= 1.0f) ||
          (t.find(' ') != std::string_view::npos && !names_run_together(t)))
        return {};
    }
    columns[k].push_back(i);
  }
  // Each column's lines are entries: a name or a term with its leader and
  // references, the references it wraps onto, a name over them, a group's
  // head.
  size_t entries = 0, leaders = 0, woven = 0;
  // Each column's lines are read once: the next column's serve for its
  // first line here and for its own turn after.
  std::vector<IndexLine> ls = index_lines(items, columns[0], row_tol), next;
  for (size_t k = 0; k < K; ++k, ls = std::move(next)) {
    if (k < 2 && ls.size() < 4) return {};
    // The next column's first line, where an entry broken by the column's
    // foot goes on.
    next = k + 1 < K ? index_lines(items, columns[k + 1], row_tol) : std::vector<IndexLine>{};
    const IndexLine* next_top = next.empty() ? nullptr : &next.front();
    size_t referenced = 0, other = 0, heads = 0;
    for (size_t q = 0; q < ls.size(); ++q) {
      const auto& t = ls[q].text;
      bool at_edge = std::fabs(start_of(ls[q].first) - edges[k]) <= 1.0f;
      // Its dots spaced, or set close as a typewriter face sets them.
      leaders += holds_leader(t) || (ls[q].typewriter && index_leader_start(t) != std::string_view::npos);
      entries += at_edge;
      woven += at_edge && woven_index_entry(t);
      // A woven program's entry closes its numbers with a stop, a star
      // after each section the change file changed ("buf size: 14, 17*,
      // 42."), and so does the list its entry wraps onto.
      if (entry_with_references(t) || leader_only(t) || woven_index_entry(t) ||
          (!at_edge && page_references_text(t, ".*"))) {
        ++referenced;
        continue;
      }
      // A group's head is neither referenced nor other: it is left out of
      // the lines that must hold references, a column of groups of one
      // entry or two being as much heads as entries, but stays among the
      // lines the others are weighed against.
      if (group_head(t) && !at_edge) {
        ++heads;
        continue;
      }
      // A name or a term whose references hang under it, set in; or the
      // column's last line, its references set in atop the next.
      const bool last = q + 1 == ls.size();
      const IndexLine* under = last ? next_top : &ls[q + 1];
      const bool hangs = at_edge && under &&
                         start_of(under->first) > (last ? edges[k + 1] : start_of(ls[q].first)) + 2.0f &&
                         (entry_with_references(under->text) || holds_leader(under->text));
      if (!hangs) ++other;
    }
    if (2 * referenced < ls.size() - heads || 8 * other > ls.size()) return {};
  }
  // The doc package's leaders: an index of terms and commas alone is read
  // by the columns' white already. Counted against the entries, not their
  // lines: the references a long list wraps onto hold no leader. A woven
  // program's entries hold none either ("buf size: 14, 17*, 42."), but
  // its columns stand as close and their rows line up as the doc
  // package's do: a term, a colon and section numbers closed by a stop
  // stand for the leader.
  if (3 * leaders < entries && 4 * woven < 3 * entries) return {};
  // Each cut stands left of the backslashes hung out of its column, and
  // right of where every piece of the column before it starts.
  std::vector<float> cuts;
  for (size_t k = 1; k < K; ++k) {
    float cut = edges[k] - 1.0f;
    for (size_t i : columns[k]) cut = std::min(cut, X(i).x - 0.5f);
    for (size_t i : columns[k - 1])
      if (!(X(i).x < cut)) return {};
    cuts.push_back(cut);
  }
  return cuts;
}

bool index_column_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                        float row_tol) {
  const float lo = x_extent(items, indices).first;
  size_t at_edge = 0, set_in = 0;
  for (auto& row : rows_by_top(items, indices, row_tol)) {
    const IndexLine line = index_line(items, row);
    const std::string& t = line.text;
    if (std::fabs(line.x - lo) <= 1.0f) {
      ++at_edge;
    } else if (leader_only(t) || page_references_text(t, ".*")) {
      ++set_in;
    } else if (!group_head(t)) {
      return false;
    }
  }
  return at_edge >= 2 && set_in >= 2;
}

std::optional<float> index_columns_cut(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, float row_tol) {
  auto cuts = index_columns_cuts(items, indices, row_tol);
  if (cuts.empty()) return std::nullopt;
  return cuts.front();
}

std::vector<float> index_opening_cuts(const std::vector<ProjectedItem>& items,
                                      const std::vector<size_t>& indices, float row_tol) {
  if (indices.size() < 3 || indices.size() > 40) return {};
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto end_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  const auto rows = rows_by_top(items, indices, row_tol);
  if (rows.empty()) return {};
  auto [lo, hi] = x_extent(items, indices);
  if (!(hi - lo > 1.0f)) return {};
  // Four rows at most, as deep as they stand: rows staggered across the
  // columns (a name's line beside a leader's) chain into a few rows as
  // deep as the index. The page's folio under them, a figure alone on the
  // last row, is no row of theirs.
  const bool folio = rows.size() >= 2 && rows.back().size() == 1 &&
                     !trim(X(rows.back().front()).text).empty() &&
                     all_ascii_digits(trim(X(rows.back().front()).text));
  const size_t entry_rows = rows.size() - (folio ? 1 : 0);
  if (entry_rows > 4) return {};
  std::vector<float> heights;
  float top = std::numeric_limits<float>::infinity(), foot = -top;
  for (size_t i : indices) {
    if (folio && i == rows.back().front()) continue;
    heights.push_back(std::max(X(i).height, 0.0f));
    top = fmin_nan(top, X(i).y);
    foot = fmax_nan(foot, X(i).y + std::max(X(i).height, 0.0f));
  }
  const float line = median_upper(heights, 0.0f);
  if (!(line > 0) || !(foot - top <= std::max(4.0f, 1.5f * static_cast<float>(entry_rows)) * line)) return {};
  // Where the commands' names start: at the edge of a column further on,
  // and at the first column's edge, where an entry of words ("emp
  // (environment) . . . 2", under the group's head) may open instead. An
  // index of words starts its entries' words at the edges: a word whose
  // leader's close dots follow it on its row ("Winter, Wilma" before
  // "......"), or whose piece holds its leader and references too.
  std::vector<size_t> word_starts;
  for (auto row : rows) {
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    for (size_t k = 0; k < row.size(); ++k) {
      const size_t i = row[k];
      const auto t = trim(X(i).text);
      if (!is_alpha(first_char(t)) || char_count(t) < 2) continue;
      const bool dots_after = k + 1 < row.size() && trim(X(row[k + 1]).text).starts_with("...") &&
                              X(row[k + 1]).x - end_of(i) <= std::max(X(i).height, 1.0f);
      if (dots_after || led_to_references(t)) word_starts.push_back(i);
    }
  }
  auto starts_entry = [&](size_t i) {
    return trim(X(i).text).starts_with('\\') ||
           std::find(word_starts.begin(), word_starts.end(), i) != word_starts.end();
  };
  std::vector<float> starts;
  bool opens_at_edge = false;
  for (size_t i : indices) {
    auto t = trim(X(i).text);
    if (!std::isfinite(X(i).x)) return {};
    if (char_count(t) < 2) continue;
    const bool name = starts_entry(i);
    if (name) starts.push_back(X(i).x);
    if ((name || is_alpha(first_char(t))) && std::fabs(X(i).x - lo) <= 1.0f) opens_at_edge = true;
  }
  if (!opens_at_edge) return {};
  float next = std::numeric_limits<float>::infinity();
  for (float x : starts)
    if (x > lo + 1.0f) next = std::min(next, x);
  if (!std::isfinite(next)) return {};
  // The columns' pitch: the next name stands one or two columns on. The
  // narrowest pitch that every piece fits is the columns'.
  for (int k = 2; k >= 1; --k) {
    const float pitch = (next - lo) / static_cast<float>(k);
    if (!(pitch >= 0.2f * (hi - lo))) continue;
    const size_t K = static_cast<size_t>(std::floor((hi - lo) / pitch)) + 1;
    if (K < 2 || K > 4) continue;
    auto edge = [&](size_t c) { return lo + pitch * static_cast<float>(c); };
    bool fits = true;
    std::vector<std::vector<size_t>> columns(K);
    for (size_t i : indices) {
      size_t c = static_cast<size_t>(std::max(0.0f, std::floor((X(i).x - lo + 1.0f) / pitch)));
      if (c >= K) {
        fits = false;
        break;
      }
      auto t = trim(X(i).text);
      // A name starts at its column's edge; only a name runs on into the
      // next column, every other piece ends short of its white.
      if (starts_entry(i) && char_count(t) >= 2 && !(std::fabs(X(i).x - edge(c)) <= 1.0f)) fits = false;
      if (c + 1 < K && end_of(i) > edge(c + 1) - 2.0f &&
          (t.find(' ') != std::string_view::npos || !(std::fabs(X(i).x - edge(c)) <= 1.0f)))
        fits = false;
      if (!fits) break;
      columns[c].push_back(i);
    }
    // A piece that goes on a line from the column on its left, close after
    // it (a leader after its name), stands in no column of its own: the
    // pitch is too narrow.
    for (size_t c = 1; c < K && fits; ++c)
      for (size_t i : columns[c]) {
        if (starts_entry(i)) continue;
        for (size_t j : columns[c - 1])
          if (std::fabs(X(j).y - X(i).y) <= row_tol && end_of(j) >= X(i).x - 0.1f * pitch) fits = false;
      }
    if (!fits) continue;
    // Each column's lines are an index's: a name, its leader and
    // references, the references it wraps onto, a name alone, a group's
    // head; a leader among them, and no column empty.
    size_t filled = 0, leaders = 0;
    bool entries = true;
    for (const auto& column : columns) {
      if (column.empty()) continue;
      ++filled;
      for (const auto& row : rows_by_top(items, column, row_tol)) {
        const std::string t = row_text(items, row);
        const auto v = trim(std::string_view(t));
        const bool close = led_to_references(v);
        leaders += holds_leader(v) || close;
        const bool name = v.starts_with('\\') && v.find(' ') == std::string_view::npos;
        if (!leader_index_line(v) && !close && !name && !group_head(v) && !page_references_text(v, ""))
          entries = false;
      }
    }
    if (!entries || leaders == 0 || filled < K) return {};
    std::vector<float> cuts;
    for (size_t c = 1; c < K; ++c) cuts.push_back(edge(c) - 1.0f);
    return cuts;
  }
  return {};
}

std::optional<float> index_columns_top(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, float row_tol) {
  if (indices.size() < 8) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto [lo, hi] = x_extent(items, indices);
  float width = hi - lo;
  if (!(width > 1.0f)) return std::nullopt;
  // The last line of text across the region (the note over the index, a
  // heading's paragraph, a running head's rule set in glyphs under its
  // title atop the region): the index can only start below it.
  auto rows = rows_by_top(items, indices, row_tol);
  size_t last = rows.size();
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i : rows[r])
      if (X(i).width >= 0.5f * width &&
          (trim(X(i).text).find(' ') != std::string_view::npos || (r <= 1 && glyph_rule(X(i).text))))
        last = r;
  if (last == rows.size()) return std::nullopt;
  // That line's paragraph goes on where it ends inside a sentence (a word
  // broken at its hyphen, "where each ident-" over "ifier is used.", or a
  // list of the sections the change file changed, wrapped after a comma):
  // its short last line is the text's, no entry of the index's, unless it
  // reads as one (a term and its numbers).
  auto text_of_row = [&](size_t r) { return row_text(items, rows[r]); };
  // Only over a woven program's index, whose rows each hold its entries
  // ("ac: 13, 73."): a doc package's rows under a line across may be a
  // name whose references follow on the next.
  size_t woven = 0;
  for (size_t r = last + 1; r < rows.size(); ++r) woven += woven_index_entry(text_of_row(r));
  while (2 * woven >= rows.size() - last - 1 && last + 1 < rows.size()) {
    const std::string t = text_of_row(last);
    const auto end = trim_end(std::string_view(t));
    if (end.empty() || std::string_view(".:;!?").find(end.back()) != std::string_view::npos) break;
    const std::string next = text_of_row(last + 1);
    const bool worded = std::any_of(next.begin(), next.end(),
                                    [](unsigned char c) { return is_ascii_alpha(c); });
    if (worded && (entry_with_references(next) || woven_index_entry(next) || holds_leader(next))) break;
    ++last;
  }
  if (last + 1 >= rows.size()) return std::nullopt;
  // Over a heading between two parts of an index, rows of the part before
  // it go on in its columns ("toaddrhpos . . . 258" beside "toaddrwidth . .
  // . 258"): they are no text over the index, and read as one piece they
  // would run the columns' entries together.
  if (last >= 2) {
    size_t entries = 0;
    for (size_t r = 0; r < last; ++r) {
      const std::string t = text_of_row(r);
      entries += holds_leader(t) || index_leader_start(t) != std::string_view::npos;
    }
    if (2 * entries > last) return std::nullopt;
  }
  float above = -std::numeric_limits<float>::infinity(), below = std::numeric_limits<float>::infinity();
  std::vector<size_t> rest;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i : rows[r]) {
      if (r <= last)
        above = fmax_nan(above, X(i).y + std::max(X(i).height, 0.0f) / 2);
      else {
        below = fmin_nan(below, X(i).y + std::max(X(i).height, 0.0f) / 2);
        rest.push_back(i);
      }
    }
  // The rows under a long name run on across the columns ("\if@Redefine@
  // Equation@\math . . . 343") are no index's start: their last column
  // holds its few entries as any column does.
  // Or the index's first rows alone, at the page's foot under its note:
  // the line over them is the note's, words and no leader (a long name run
  // on across the columns is no note).
  auto note_over = [&] {
    const std::string t = text_of_row(last);
    if (holds_leader(t)) return false;
    size_t words = 0;
    for (size_t p = 0; p < t.size();) {
      size_t q = t.find(' ', p);
      if (q == std::string::npos) q = t.size();
      const auto w = std::string_view(t).substr(p, q - p);
      words += std::count_if(w.begin(), w.end(), [](char c) { return (c >= 'a' && c <= 'z'); }) >= 2;
      p = q + 1;
    }
    return words >= 4;
  };
  if (!(above < below) || ((indices.size() < 20 || index_columns_cuts(items, rest, row_tol, false).empty()) &&
                           (!note_over() || index_opening_cuts(items, rest, row_tol).empty())))
    return std::nullopt;
  return (above + below) / 2;
}

std::optional<float> index_columns_foot(const std::vector<ProjectedItem>& items,
                                        const std::vector<size_t>& indices, float row_tol) {
  if (indices.size() < 20) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto size_of = [&](size_t i) { return X(i).font_size ? *X(i).font_size : X(i).height; };
  std::vector<float> sizes;
  for (size_t i : indices) sizes.push_back(size_of(i));
  const float entry = median_upper(sizes, 0.0f);
  if (!(entry > 0)) return std::nullopt;
  // Only where a piece is set larger than the entries at all.
  if (std::none_of(indices.begin(), indices.end(), [&](size_t i) { return size_of(i) >= 1.2f * entry; }))
    return std::nullopt;
  const float lo = x_extent(items, indices).first;
  auto rows = rows_by_top(items, indices, row_tol);
  for (size_t r = 4; r < rows.size(); ++r) {
    auto row = rows[r];
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    const std::string t = row_text(items, row);
    const bool larger =
        std::all_of(row.begin(), row.end(), [&](size_t i) { return size_of(i) >= 1.2f * entry; });
    // A heading that opens a section, from the left edge ("Appendices",
    // "Change History"): a letter group's head, however large ("B",
    // "Symbols"), stands among the columns' entries, which go on under it.
    const bool letter_head = char_count(t) == 1 || t == "Symbols" || t == "Numbers";
    if (!larger || !(std::fabs(X(row.front()).x - lo) <= 1.0f) || letter_head ||
        std::none_of(t.begin(), t.end(),
                     [](unsigned char c) { return is_ascii_alpha(c); }))
      continue;
    std::vector<size_t> above;
    for (size_t q = 0; q < r; ++q) above.insert(above.end(), rows[q].begin(), rows[q].end());
    if (!index_columns_cut(items, above, row_tol)) return std::nullopt;
    const float foot = row_foot(items, rows[r - 1]), top = row_top(items, rows[r]);
    if (!(foot < top)) return std::nullopt;
    return (foot + top) / 2;
  }
  return std::nullopt;
}

std::optional<float> index_columns_head(const std::vector<ProjectedItem>& items,
                                        const std::vector<size_t>& indices, float cut, float row_tol) {
  if (indices.size() < 16) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 8) return std::nullopt;
  auto [lo, hi] = x_extent(items, indices);
  auto top_of = [&](const std::vector<size_t>& row) { return row_top(items, row); };
  auto foot_of = [&](const std::vector<size_t>& row) { return row_foot(items, row); };
  // The head runs from the left edge to the right one, on both sides of the
  // cut, and holds a number (the folio or the section's): a letter group's
  // heads atop two columns reach neither edge nor hold any.
  const auto& head = rows.front();
  float left = std::numeric_limits<float>::infinity(), right = -left;
  bool before = false, after = false, number = false;
  for (size_t i : head) {
    left = fmin_nan(left, X(i).x);
    right = fmax_nan(right, X(i).x + std::max(X(i).width, 0.0f));
    (X(i).x < cut ? before : after) = true;
    number = number || has_ascii_digit(X(i).text);
  }
  if (!before || !after || !number || !(left <= lo + 1.0f) || !(right >= hi - 1.0f)) return std::nullopt;
  // Set apart from the rows below: more than half a line's height of
  // white under it, and twice the white between them, at least. An
  // index's first row stands at the rows' pitch, a few points over the
  // next.
  std::vector<float> gaps, heights;
  for (size_t r = 1; r < rows.size(); ++r) {
    heights.push_back(foot_of(rows[r]) - top_of(rows[r]));
    if (r >= 2) gaps.push_back(top_of(rows[r]) - foot_of(rows[r - 1]));
  }
  const float between = std::max(median_upper(gaps, 0.0f), 0.5f), line = median_upper(heights, 0.0f);
  const float under = top_of(rows[1]) - foot_of(head);
  if (!(line > 0) || !(under >= 0.6f * line) || !(under >= 2 * between)) return std::nullopt;
  // And a woven program's index under it: most rows' first column a term
  // and its numbers, whether or not the columns were found as an index's
  // (a last page's short second column is parted by its white). Contents
  // ("Extensions . . . 1340 140"), code ("#define and and 4") and a font's
  // table of codes end in numbers too; a doc package's index is left as
  // its own rules read it.
  size_t referenced = 0;
  for (size_t r = 1; r < rows.size(); ++r) {
    auto row = rows[r];
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    std::string t;
    for (size_t i : row)
      if (X(i).x < cut) {
        if (!t.empty()) t += ' ';
        t += trim(X(i).text);
      }
    referenced += woven_index_entry(t);
  }
  if (2 * referenced < rows.size() - 1) return std::nullopt;
  return foot_of(head) + under / 2;
}

bool index_rows_across_columns(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                               float cut, float M, float row_tol) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  // An entry: its term, a comma and its references ("\stemcut, 95",
  // "staff size, 103", "\stoppiece, 7, 8, 61," wrapped on), or the
  // references it wraps onto alone. A name and a figure with no comma
  // between ("31ain Awst 2015") is a table's cell; the doc package's
  // leaders make an index its own cut reads.
  auto entry = [](std::string_view t) {
    t = trim(t);
    if (t.empty() || holds_leader(t)) return false;
    // A colon before the references ("\apLNr: 42, 43") sets them apart
    // as a woven program's index does: no such entry.
    for (size_t c = t.find(": "); c != std::string_view::npos; c = t.find(": ", c + 1))
      if (c + 2 < t.size() && is_digit_byte(t[c + 2])) return false;
    if (index_references_rest(t)) return true;
    size_t comma = t.find(", ");
    while (comma != std::string_view::npos && !(comma + 2 < t.size() && is_digit_byte(t[comma + 2])))
      comma = t.find(", ", comma + 1);
    if (comma == std::string_view::npos || comma == 0) return false;
    std::string_view refs = t.substr(comma + 2);
    if (refs.back() == ',') refs.remove_suffix(1);
    return page_references_text(refs, "");
  };
  struct Cell {
    float x;
    std::string text;
    bool entry = false;
  };
  // Each side's rows as cells: a row's pieces parted by more than a word
  // space, or a term's that starts close after an entry (a long entry's
  // references run up to the next column's term).
  for (size_t i : indices)
    if (!std::isfinite(X(i).x)) return false;
  std::vector<size_t> parts[2];
  for (size_t i : indices) parts[X(i).y + std::max(X(i).height, 0.0f) / 2 < cut ? 0 : 1].push_back(i);
  std::vector<std::vector<Cell>> rows[2];
  for (int s = 0; s < 2; ++s)
    for (auto& row : rows_by_top(items, parts[s], row_tol)) {
      std::stable_sort(row.begin(), row.end(),
                       [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
      std::vector<Cell> cells;
      float end = -std::numeric_limits<float>::infinity();
      for (size_t i : row) {
        const std::string_view t = trim(X(i).text);
        const bool term = !t.empty() && (t.front() == '\\' || is_alpha(first_char(t)));
        if (cells.empty() || X(i).x - end > M || term)
          cells.push_back({X(i).x, std::string(t), false});
        else
          cells.back().text += ' ' + std::string(t);
        end = std::max(end, X(i).x + std::max(X(i).width, 0.0f));
      }
      for (auto& c : cells) c.entry = entry(c.text);
      rows[s].push_back(std::move(cells));
    }
  if (rows[0].empty() || rows[1].empty()) return false;
  // The columns' edges, where a third of the rows have an entry start: a
  // wrapped entry's indent starts fewer rows than a real column does.
  std::vector<float> starts;
  size_t cells = 0, entries = 0;
  for (const auto& rs : rows)
    for (const auto& r : rs)
      for (const auto& c : r) {
        ++cells;
        entries += c.entry;
        if (letter_count(c.text) >= 2) starts.push_back(c.x);
      }
  if (4 * entries < 3 * cells) return false;
  std::sort(starts.begin(), starts.end());
  std::vector<std::pair<float, size_t>> edges;
  for (float s : starts) {
    if (!edges.empty() && s - edges.back().first <= 1.0f)
      ++edges.back().second;
    else
      edges.push_back({s, 1});
  }
  const size_t all_rows = rows[0].size() + rows[1].size();
  std::erase_if(edges, [&](const auto& e) { return 3 * e.second < all_rows; });
  if (edges.size() < 2 || edges.size() > 4) return false;
  auto near_edge = [](float x, const std::pair<float, size_t>& e) { return std::fabs(x - e.first) <= 1.0f; };
  auto at_edge = [&](float x) {
    return std::any_of(edges.begin(), edges.end(), [&](const auto& e) { return near_edge(x, e); });
  };
  // The table's side, the fewer rows: every row two cells or more, each
  // an entry, each entry's name at an edge; and on both sides an entry
  // at every edge.
  const auto& band = rows[0].size() <= rows[1].size() ? rows[0] : rows[1];
  for (const auto& r : band) {
    if (r.size() < 2) return false;
    for (const auto& c : r)
      if (!c.entry || (letter_count(c.text) >= 2 && !at_edge(c.x))) return false;
  }
  for (const auto& rs : rows)
    for (const auto& e : edges)
      if (std::none_of(rs.begin(), rs.end(), [&](const auto& r) {
            return std::any_of(r.begin(), r.end(), [&](const Cell& c) { return near_edge(c.x, e); });
          }))
        return false;
  return true;
}

}  // namespace strata
