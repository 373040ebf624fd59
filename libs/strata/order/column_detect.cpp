// Column detection: line starts piled up at a few x positions mark a column
// layout; sparse columns mark a table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "libs/strata/diagnostics.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"
#include "libs/strata/order/xy_cut.h"

namespace strata {
namespace {

struct Peak {
  float x;
  unsigned count;
  float lo = 0;  // left edge of the peak's first bin
};

std::string fmt2(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}
std::string fmt1(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}
std::string fmtg(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Whether what stands right of `cut` on each row is the references of the
// entry left of it, set flush right after its words (a log's section and
// the class of its change, "§995 D"), not a column of its own.
bool references_beside_entries(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                               float cut, float M) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const auto rows = rows_by_top(items, indices, std::max(0.5f * M, 2.0f));
  size_t right = 0, alone = 0, tags = 0, spread = 0, code = 0;
  std::vector<float> tag_ends, left_ends, text_ends;
  for (const auto& row : rows) {
    std::vector<size_t> r = row;
    std::stable_sort(r.begin(), r.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    std::string text;
    float left_end = -std::numeric_limits<float>::infinity(), right_start = -left_end, right_end = left_end;
    for (size_t i : r) {
      const auto& it = X(i);
      if (!std::isfinite(it.x)) continue;
      const float end = it.x + std::max(it.width, 0.0f);
      if (it.x < cut) {
        if (!std::isfinite(left_end) && item_style(it).code) ++code;
        left_end = std::max(left_end, end);
        continue;
      }
      right_start = std::min(right_start, it.x);
      right_end = std::max(right_end, end);
      if (!text.empty()) text += ' ';
      text += it.text;
    }
    if (text.empty()) {
      // A row of words alone, not one whose long references start left
      // of the white.
      std::string words;
      for (size_t i : r) words += X(i).text;
      if (std::isfinite(left_end) && letter_count(words) >= 12 &&
          !(r.size() >= 2 && is_reference_tag(X(r.back()).text)))
        text_ends.push_back(left_end);
      continue;
    }
    ++right;
    const bool left = std::isfinite(left_end);
    const bool tag = is_reference_tag(text);
    if (!left) {
      // A reference a hair off its entry's row, the row apart by itself.
      if (!tag) {
        if (env_switch("STRATA_DEBUG_XY"))
          diagnostic_printf("[xy col-refs] cut=%.1f words alone past the white: '%s'\n", cut, text.c_str());
        return false;
      }
      ++alone;
      continue;
    }
    if (tag) {
      ++tags;
      tag_ends.push_back(right_end);
      left_ends.push_back(left_end);
    } else if (right_start - left_end < 2 * M || left_end > cut + M) {
      ++spread;  // a line's words spread wide over the white
    } else {
      if (env_switch("STRATA_DEBUG_XY"))
        diagnostic_printf("[xy col-refs] cut=%.1f words past the white: '%s'\n", cut, text.c_str());
      return false;
    }
  }
  // Three in four of the pieces past the white are references, each
  // ending within half a line's height of the others; the entries before
  // them end where their words do, not at one edge as a column's
  // justified lines beside a column of figures (a table's) do. A fifth of
  // the rows at least have none (an entry's first lines, the notes
  // between entries): a table's last column, or a listing's line numbers,
  // stand on every row, and a listing's lines open in typewriter type
  // (a few entries may open with a command).
  // The references hang in the margin: they end a line's height or more
  // past where the other lines of words end (references set inside the
  // measure stand where a table's figures would).
  if (text_ends.size() < 4) return false;
  std::sort(text_ends.begin(), text_ends.end());
  const float edge = text_ends[(text_ends.size() * 9) / 10];
  const auto past =
      size_t(std::count_if(tag_ends.begin(), tag_ends.end(), [&](float e) { return e >= edge + M; }));
  if (env_switch("STRATA_DEBUG_XY"))
    diagnostic_printf(
        "[xy col-refs] cut=%.1f right=%zu alone=%zu tags=%zu spread=%zu ends_alike=%zu "
        "entry_ends_alike=%zu text_ends=%zu edge=%.1f past=%zu\n",
        cut, right, alone, tags, spread, most_within(tag_ends, 0.5f * M), most_within(left_ends, 1.0f),
        text_ends.size(), edge, past);
  return right >= 4 && 4 * past >= 3 * tags && 5 * right <= 4 * rows.size() && 4 * code <= rows.size() &&
         8 * alone <= right && 4 * tags >= 3 * right &&
         4 * most_within(tag_ends, 0.5f * M) >= 3 * tag_ends.size() &&
         2 * most_within(left_ends, 1.0f) < left_ends.size();
}

}  // namespace

std::optional<CutCandidate> detect_columns(const std::vector<ProjectedItem>& items,
                                           const std::vector<size_t>& indices, Rect region, float M,
                                           bool& tabular) {
  bool dbg = env_switch("STRATA_DEBUG_XY");
  auto reject = [&](const std::string& why) -> std::optional<CutCandidate> {
    if (dbg) diagnostic_printf("[xy col-reject] %s\n", why.c_str());
    return std::nullopt;
  };
  if (indices.size() < 8 || !(region.width > 1.0f))
    return reject("preflight: width=" + fmt1(region.width) + " items=" + std::to_string(indices.size()));
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  float row_tol = std::max(0.5f * M, 2.0f);
  const std::vector<std::vector<size_t>> rows = rows_by_top(items, indices, row_tol);
  // Each row's pieces left to right, sorted once: several tests below walk them so.
  std::vector<std::vector<size_t>> sorted_rows = rows;
  for (auto& r : sorted_rows)
    std::stable_sort(r.begin(), r.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
  float gstrong = std::max(M, 4.0f), gweak = 0.6f * gstrong;
  std::vector<float> strong, weak;
  // The weak starts of pieces of prose, a few words or more: a contents
  // column's page numbers and a table's cells start a weak gap after
  // their rows' text too.
  std::vector<float> weak_prose;
  // Those of them after a piece of prose too, each with the right end of
  // the row's text before it.
  std::vector<std::pair<float, float>> weak_prose_after;
  for (const auto& r : sorted_rows) {
    float S = -std::numeric_limits<float>::infinity();
    bool led = false;  // the piece before ran a leader
    const std::string* before = nullptr;  // the piece before's text
    const std::string* earlier = nullptr;  // and the one before that
    for (size_t i : r) {
      const auto& it = X(i);
      if (!std::isfinite(it.x)) continue;
      // An index's dot leader kept set apart from its entry's words goes on
      // with them up to the references, and the references it runs to end
      // the entry's line (flush right, a white before them where the
      // leader's dots stop on their grid): neither starts a column. So does
      // a typewriter index's leader parted from its name and references, its
      // dots on the face's grid line under line; a leader in the text's face
      // (a change history's, beside its wrapped notes) still starts one.
      const bool leader =
          items[i].kept_leader != 0 || (leader_dots(trim(it.text)) >= 4 && mostly_typewriter(it));
      if (leader || led) {
        S = fmax_nan(S, it.x + std::max(it.width, 0.0f));
        led = leader;
        continue;
      }
      float gap = it.x - S;
      // An index entry's references closing its leader end the entry: a
      // name after them opens the next column's, however narrow the gutter
      // (a command's backslash hung out into it leaves a space's white).
      const char32_t opens = first_char(it.text);
      const bool after_entry = gap <= gstrong && gap > 1.0f && before &&
                               (is_alpha(opens) || opens == U'\\') &&
                               closes_led_entry(*before, earlier ? std::string_view(*earlier) : "");
      if (gap > gstrong || after_entry)
        strong.push_back(it.x);
      else if (gap > gweak) {
        weak.push_back(it.x);
        if (letter_count(it.text) >= 12) {
          weak_prose.push_back(it.x);
          if (before && letter_count(*before) >= 12) weak_prose_after.push_back({it.x, S});
        }
      }
      S = fmax_nan(S, it.x + std::max(it.width, 0.0f));
      earlier = before;
      before = &it.text;
    }
  }
  if (strong.size() < 8)
    return reject("line_starts=" + std::to_string(strong.size()) +
                  " < 8 (items=" + std::to_string(indices.size()) + ")");
  float min_x = std::numeric_limits<float>::infinity(), max_x = -min_x;
  for (size_t i : indices) {
    const auto& it = X(i);
    if (!std::isfinite(it.x)) continue;
    min_x = std::min(min_x, it.x);
    max_x = fmax_nan(max_x, it.x + std::max(it.width, 0.0f));
  }
  if (!std::isfinite(min_x) || min_x + 1 >= max_x)
    return reject("degenerate extent min_x=" + fmt1(min_x) + " max_x=" + fmt1(max_x));
  float W = max_x - min_x;
  double nb = std::ceil(W / 5.0);
  size_t nbins = std::max<size_t>(1, nb > 1e7 ? 10'000'000 : static_cast<size_t>(nb));
  std::vector<unsigned> hist(nbins, 0);
  auto bin_of = [&](float s) -> size_t {
    double b = std::floor((s - min_x) / 5.0);
    return b <= 0 || std::isnan(b) ? 0 : static_cast<size_t>(std::min(b, 1e18));
  };
  for (float s : strong)
    if (bin_of(s) < nbins) ++hist[bin_of(s)];
  std::vector<float> starts = strong;
  size_t rescued = 0;
  // A gutter narrower than a line's height (LaTeX's 10 pt beside a larger
  // face) parts every row's pieces by a weak gap only; where a short line
  // of the left column (a paragraph's last) leaves a strong start there and
  // eight rows or more start prose at that one x, it is a column's, and so
  // it is where twelve rows do without one (no paragraph ends beside it).
  // The starts are finite, so they sort; those within 1.5 of w, as
  // |o - w| <= 1.5 reads, are one run of the sorted starts.
  std::sort(weak_prose.begin(), weak_prose.end());
  auto aligned_prose = [&](float w) {
    const auto lo = std::lower_bound(weak_prose.begin(), weak_prose.end(), w,
                                     [](float o, float v) { return o - v < -1.5f; });
    const auto hi = std::upper_bound(lo, weak_prose.end(), w, [](float v, float o) { return o - v > 1.5f; });
    return static_cast<size_t>(hi - lo);
  };
  // Too few rows for that (two justified columns of a few lines under a
  // line across both), four rows whose prose ends at one right edge just
  // before prose starting there, a short line's strong start with them,
  // are a column's too: the left column's lines justified to its edge.
  auto flush_before = [&](float w) {
    std::vector<float> ends;
    for (const auto& [x, end] : weak_prose_after)
      if (std::fabs(x - w) <= 1.5f) ends.push_back(end);
    return most_within(ends, 1.0f);
  };
  for (float w : weak) {
    int near = 0;
    for (float s : strong)
      if (std::fabs(s - w) <= 1.5f) ++near;
    const size_t aligned = near >= 2 ? 0 : aligned_prose(w);
    if ((near >= 2 || (near >= 1 && (aligned >= 8 || flush_before(w) >= 4)) || aligned >= 12) &&
        bin_of(w) < nbins) {
      ++hist[bin_of(w)];
      starts.push_back(w);
      ++rescued;
    }
  }
  if (rescued && dbg)
    diagnostic_printf(
        "[xy col-rescue] %zu near-gap starts (gap in [%.1f,%.1f]) exactly aligned to strict starts\n",
        rescued, gweak, gstrong);
  size_t line_starts = starts.size();
  std::vector<Peak> raw;
  for (size_t b = 0; b < nbins;) {
    if (hist[b] == 0) {
      ++b;
      continue;
    }
    size_t U = b, V = b;
    unsigned sum = 0;
    size_t k = b;
    while (k < nbins) {
      if (hist[k] > 0) {
        sum += hist[k];
        V = k;
      } else if (k >= V + 3) {
        break;
      }
      ++k;
    }
    raw.push_back(
        Peak{min_x + static_cast<float>(U + V + 1) * 2.5f, sum, min_x + static_cast<float>(U) * 5.0f});
    b = k;
  }
  size_t min_per_peak = std::clamp<size_t>(line_starts / 6, 4, 10);
  std::vector<Peak> peaks;
  for (auto& p : raw)
    if (p.count >= min_per_peak) peaks.push_back(p);
  if (peaks.size() < 2) {
    if (dbg) {
      std::string list;
      for (size_t i = 0; i < raw.size() && i < 8; ++i) {
        if (i) list += ",";
        list += '(';
        list += fmt1(raw[i].x);
        list += ':';
        list += std::to_string(raw[i].count);
        list += ')';
      }
      diagnostic_printf("[xy col-reject] peaks<2 after min_per_peak=%zu (raw=%zu strong=%zu): %s\n",
                        min_per_peak, raw.size(), peaks.size(), list.c_str());
    }
    return std::nullopt;
  }
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const Peak& a, const Peak& b) { return total_less(a.x, b.x); });
  if (peaks.size() > 2) {
    auto ranked = peaks;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Peak& a, const Peak& b) { return a.count > b.count; });
    unsigned c1 = ranked[0].count, c2 = ranked[1].count, c3 = ranked[2].count;
    if (c2 > 0 && static_cast<float>(c3) / c2 < 0.4f) {
      size_t dropped = peaks.size() - 2;
      peaks = {ranked[0], ranked[1]};
      std::stable_sort(peaks.begin(), peaks.end(),
                       [](const Peak& a, const Peak& b) { return total_less(a.x, b.x); });
      if (dbg)
        diagnostic_printf("[xy col-keep-top2] dropped %zu weak peaks; kept xs=[%s:%u,%s:%u]\n", dropped,
                          fmt1(peaks[0].x).c_str(), peaks[0].count, fmt1(peaks[1].x).c_str(), peaks[1].count);
    } else {
      size_t before = peaks.size();
      std::vector<Peak> kept;
      for (auto& p : peaks)
        if (c1 == 0 || static_cast<float>(p.count) / static_cast<float>(c1) >= 0.4f) kept.push_back(p);
      if (kept.size() < 2) return reject("peaks>2 but <2 balanced (largest=" + std::to_string(c1) + ")");
      peaks = kept;
      if (dbg) {
        std::string xs;
        for (size_t i = 0; i < peaks.size(); ++i) {
          if (i) xs += ",";
          xs += fmt1(peaks[i].x) + ":" + std::to_string(peaks[i].count);
        }
        diagnostic_printf("[xy col-keep-N] kept %zu of %zu balanced peaks (N-column); xs=[%s]\n",
                          peaks.size(), before, xs.c_str());
      }
    }
  }
  // Heads and dates centred in a column of text set flush left (a CV's
  // left column) start a peak of their own inside it: no column's. Two in
  // three lines of the column before such a peak run across it, far past
  // its start and short of the next peak, half of them from one left edge
  // (the rest wider heads), their right ends ragged; most lines starting
  // at the peak stand centred under them with white on both sides (a line
  // of text indented in the column reaches its edge), at starts of their
  // own (indented lines share theirs). Such lines are no table's either,
  // however little of their columns they fill: a table's cells end short
  // of the next column, and a column set flush right holds entries of one
  // width, their ends level. An index's entries and their references wrap
  // and hang in ways of their own; its columns are found below.
  const size_t references = size_t(std::count_if(indices.begin(), indices.end(), [&](size_t i) {
    return leader_index_line(X(i).text) || ends_in_page_references(trim(X(i).text));
  }));
  bool crossed = false;
  for (size_t k = 1; k < peaks.size() && references < 3;) {
    const float from = peaks[k - 1].x - 5.0f, at = peaks[k].x - 5.0f;
    const float to = k + 1 < peaks.size() ? peaks[k + 1].x - 5.0f : std::numeric_limits<float>::infinity();
    size_t before = 0, across = 0;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    std::vector<std::pair<float, float>> starting;  // each row's pieces from the peak on, before the next
    std::vector<float> left_edges, right_edges;     // where the lines across start and end
    for (auto& row : rows) {
      bool starts = false, crosses = false;
      std::pair<float, float> piece{std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity()};
      for (size_t i : row) {
        const auto& it = X(i);
        const float end = it.x + std::max(it.width, 0.0f);
        if (it.x >= at && it.x < to) piece = {std::min(piece.first, it.x), std::max(piece.second, end)};
        if (!(it.x >= from && it.x < at)) continue;
        starts = true;
        if (end > peaks[k].x + gstrong) {
          if (!crosses) left_edges.push_back(it.x), right_edges.push_back(end);
          crosses = true;
          lo = std::min(lo, it.x);
          hi = std::max(hi, end);
        }
      }
      before += starts;
      across += crosses;
      if (!starts && piece.first <= piece.second) starting.push_back(piece);
    }
    const float mid = (lo + hi) / 2, tol = std::max(M, 2.0f);
    std::vector<float> centred_starts;
    for (const auto& p : starting)
      if (p.first >= lo + tol && p.second <= hi - tol && std::fabs((p.first + p.second) / 2 - mid) <= tol)
        centred_starts.push_back(p.first);
    const size_t centred = centred_starts.size();
    auto most_at_one = [](const std::vector<float>& edges) { return most_within(edges, 1.0f); };
    if (across < 3 || 3 * across < 2 * before || (k + 1 < peaks.size() && hi >= peaks[k + 1].x - 5.0f) ||
        2 * most_at_one(left_edges) < across || 2 * most_at_one(right_edges) >= across ||
        starting.size() < 3 || 4 * centred < 3 * starting.size() ||
        2 * most_at_one(centred_starts) > centred) {
      ++k;
      continue;
    }
    if (dbg)
      diagnostic_printf(
          "[xy col-crossed] %zu of %zu lines run across the peak at %s, %zu of %zu centred under them: no "
          "column\n",
          across, before, fmt1(peaks[k].x).c_str(), centred, starting.size());
    peaks.erase(peaks.begin() + static_cast<std::ptrdiff_t>(k));
    crossed = true;
  }
  if (peaks.size() < 2) return reject("lines centred across every peak but the first: no columns");
  // Column fill.
  auto fill = [&](const std::vector<Peak>& pk, std::vector<float>& sums, std::vector<unsigned>& bands) {
    size_t K = pk.size();
    sums.assign(K, 0);
    bands.assign(K, 0);
    for (auto& row : rows) {
      std::vector<float> lo(K, std::numeric_limits<float>::infinity()),
          hi(K, -std::numeric_limits<float>::infinity());
      for (size_t i : row) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        size_t m = 0;
        while (m + 1 < K && it.x >= pk[m + 1].x - 5.0f) ++m;
        lo[m] = std::min(lo[m], it.x);
        hi[m] = fmax_nan(hi[m], it.x + std::max(it.width, 0.0f));
      }
      for (size_t d = 0; d < K; ++d) {
        if (!(hi[d] > lo[d])) continue;
        float span = (d + 1 < K ? pk[d + 1].x : max_x) - pk[d].x;
        if (span > 1.0f) {
          sums[d] += std::min((hi[d] - lo[d]) / span, 1.0f);
          bands[d] += 1;
        }
      }
    }
  };
  auto stats = [&](const std::vector<float>& sums, const std::vector<unsigned>& bands, float& min_fill,
                   float& avg_fill) {
    min_fill = std::numeric_limits<float>::infinity();
    double num = 0, den = 0;
    for (size_t d = 0; d < sums.size(); ++d) {
      if (bands[d] == 0) continue;
      float avg = sums[d] / bands[d];
      min_fill = std::min(min_fill, avg);
      num += static_cast<double>(avg) * bands[d];
      den += bands[d];
    }
    avg_fill = den > 0 ? static_cast<float>(num / den) : std::numeric_limits<float>::infinity();
  };
  std::vector<float> sums;
  std::vector<unsigned> bands;
  fill(peaks, sums, bands);
  float min_fill, avg_fill;
  stats(sums, bands, min_fill, avg_fill);
  if (dbg) {
    std::string per, bc;
    for (size_t d = 0; d < sums.size(); ++d) {
      if (bands[d] > 0) {
        if (!per.empty()) per += ",";
        per += fmt2(sums[d] / bands[d]);
      }
      if (d) bc += ",";
      bc += std::to_string(bands[d]);
    }
    diagnostic_printf("[xy col-fill] avg_fill=%.2f min_fill=%.2f (gate=0.55) per_col=[%s] band_counts=[%s]\n",
                      avg_fill, min_fill, per.c_str(), bc.c_str());
  }
  // A table set inside the right column of prose starts a peak of its own
  // at its second column ("Font" beside "Style"): a peak that fills little
  // of its span, where the lines of the column before it, justified to one
  // right edge, run across it above or below the table's rows (cells both
  // sides of it), not among them. It is no column of the page; the column
  // it stands in is. A line across that ends short of the edge (a
  // paragraph's last, two cells read as one) tells neither.
  if (peaks.size() >= 3) {
    for (size_t k = peaks.size(); k-- > 2 && peaks.size() >= 3;) {
      if (!(bands[k] > 0 && sums[k] / bands[k] < 0.38f)) continue;
      const float from = std::min(peaks[k - 1].lo, peaks[k - 1].x - 5.0f) - 1.0f;
      const float at = std::min(peaks[k].lo, peaks[k].x - 5.0f) - 1.0f;
      const float to = k + 1 < peaks.size() ? std::min(peaks[k + 1].lo, peaks[k + 1].x - 5.0f) - 1.0f
                                            : std::numeric_limits<float>::infinity();
      // Each row's kind, top down: 0 neither, 1 a line across (where it
      // ends), 2 cells both sides of the peak.
      std::vector<std::pair<int, float>> kinds;
      std::vector<float> ends;
      for (const auto& row : rows) {
        bool before = false, after = false;
        float across = -1;
        for (size_t i : row) {
          const auto& it = X(i);
          const float e = it.x + std::max(it.width, 0.0f);
          if (it.x >= from && it.x < at) {
            before = true;
            if (e > peaks[k].x + gstrong && e < to) across = std::max(across, e);
          }
          if (it.x >= at && it.x < to) after = true;
        }
        if (across >= 0) ends.push_back(across);
        kinds.push_back({across >= 0 ? 1 : before && after ? 2 : 0, across});
      }
      const auto [justified, edge] = most_within_at(ends, 1.0f);
      size_t changes = 0, cells = 0;
      int last = 0;
      for (const auto& [kind, end] : kinds) {
        if (kind == 0 || (kind == 1 && std::fabs(end - edge) > 1.0f)) continue;
        cells += kind == 2;
        if (last != 0 && kind != last) ++changes;
        last = kind;
      }
      if (justified < 5 || 2 * justified < ends.size() || cells < 3 || changes > 2) continue;
      if (dbg)
        diagnostic_printf(
            "[xy col-nested] peak at %s is a table's inside the column before it (%zu lines across)\n",
            fmt1(peaks[k].x).c_str(), justified);
      peaks.erase(peaks.begin() + static_cast<std::ptrdiff_t>(k));
      fill(peaks, sums, bands);
      stats(sums, bands, min_fill, avg_fill);
    }
  }
  if (peaks.size() >= 3 && !env_switch("STRATA_DISABLE_PHANTOM_COL_DROP")) {
    unsigned b = *std::max_element(bands.begin(), bands.end());
    if (b > 0) {
      unsigned band_floor = static_cast<unsigned>(std::ceil(0.25 * b));
      std::vector<size_t> kept;
      for (size_t d = 0; d < peaks.size(); ++d) {
        float avg = bands[d] ? sums[d] / bands[d] : 0.0f;
        if (bands[d] >= band_floor || avg >= 0.38f) kept.push_back(d);
      }
      bool all_fill = true;
      for (size_t d : kept)
        if ((bands[d] ? sums[d] / bands[d] : 0.0f) < 0.38f) all_fill = false;
      if (kept.size() >= 2 && all_fill && kept.size() < peaks.size()) {
        size_t dropped = peaks.size() - kept.size();
        std::vector<Peak> np;
        std::vector<float> ns;
        std::vector<unsigned> nbd;
        for (size_t d : kept) {
          np.push_back(peaks[d]);
          ns.push_back(sums[d]);
          nbd.push_back(bands[d]);
        }
        peaks = np;
        stats(ns, nbd, min_fill, avg_fill);
        if (dbg) {
          std::string xs;
          for (size_t i = 0; i < peaks.size(); ++i) {
            if (i) xs += ",";
            xs += fmtg(peaks[i].x);
          }
          diagnostic_printf(
              "[xy col-phantom] dropped %zu sparse low-fill peak(s) (band_floor=%u); kept xs=[%s]\n", dropped,
              band_floor, xs.c_str());
        }
      }
    }
  }
  // An index set in two columns: short entries that fill little of their
  // column, as a table's cells do, but nearly every one ends in its page
  // references. The right column starts at the first peak a quarter of the
  // width on; a peak after it is its subentries' indent.
  // An entry's line, or one its references wrap onto ("368, 439, 462"), or
  // one broken after a reference's comma; an index may set the references
  // a space after the name ("\given 4", "isomath (package) 7"). An index
  // with leaders is the doc package's, its columns found as such.
  auto index_line = [](std::string_view t) {
    std::string unmarked;
    if (holds_line_marks(t)) t = unmarked = without_line_marks(t);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (t.ends_with(",")) t.remove_suffix(1);
    if (ends_in_page_references(t)) return true;
    if (entry_with_references(t) && t.find(". .") == std::string_view::npos &&
        t.find("..") == std::string_view::npos)
      return true;
    bool digit = false;
    for (char c : t) {
      if (c >= '0' && c <= '9')
        digit = true;
      else if (c != ',' && c != ' ')
        return false;
    }
    return digit;
  };
  // With `first_bin`, the right column starts at its peak's first bin: a
  // peak stands at the middle of its bins, and an index whose wrapped
  // references hang a few points in spreads them wider than its own
  // entries' start. Read so, two columns of terms are asked for, most of
  // their lines with words and at one edge, the left one's ending short of
  // the right one on every row (a chart's tick labels are figures alone).
  auto index_columns = [&](bool first_bin) {
    if (peaks.size() < 2 || peaks.size() > 4 || (first_bin && peaks.size() != 2)) return false;
    size_t split = 0;
    for (size_t q = 1; q < peaks.size() && !split; ++q)
      if (peaks[q].x - peaks[q - 1].x >= 0.25f * W) split = q;
    if (split == 0) return false;
    const float right_from =
        first_bin ? std::min(peaks[split].lo, peaks[split].x - 5.0f) - 1.0f : peaks[split].x - 5.0f;
    // Each column's pieces, row by row: where the piece starts, and whether
    // it reads as an index line and holds words.
    struct Piece {
      float x;
      bool referenced;
      bool words;
    };
    std::vector<Piece> column[2];
    for (const auto& r : sorted_rows) {
      std::string text[2];
      float start[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
      for (size_t i : r) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        size_t m = it.x >= right_from ? 1 : 0;
        if (first_bin && m == 0 && it.x + std::max(it.width, 0.0f) > right_from) return false;
        if (!text[m].empty()) text[m] += ' ';
        text[m] += it.text;
        start[m] = std::min(start[m], it.x);
      }
      for (int m = 0; m < 2; ++m)
        if (!text[m].empty())
          column[m].push_back({start[m], index_line(text[m]), letter_count(text[m]) >= 2});
    }
    // A term set on a line of its own, its references on the lines it
    // hangs over ("about", then "attribute, 176"), is an entry as well.
    for (int m = 0; m < 2; ++m) {
      const auto& c = column[m];
      size_t referenced = 0;
      for (size_t k = 0; k < c.size(); ++k)
        if (c[k].referenced || (k + 1 < c.size() && c[k + 1].referenced && c[k + 1].x > c[k].x + 5.0f))
          ++referenced;
      if (c.size() < 8 || static_cast<double>(referenced) < 0.6 * static_cast<double>(c.size())) return false;
      if (!first_bin) continue;
      if (2 * std::count_if(c.begin(), c.end(), [](const Piece& p) { return p.words; }) <
          static_cast<std::ptrdiff_t>(c.size()))
        return false;
      // Entries stand at their column's edge, most of them at one x: a
      // drawing's labels stand wherever their marks are.
      std::vector<float> starts;
      for (const auto& p : c) starts.push_back(p.x);
      if (2 * most_within(starts, 1.0f) < c.size()) return false;
    }
    return true;
  };
  bool index = false;
  if (std::isfinite(avg_fill) && (avg_fill < 0.55f || (peaks.size() > 2 && min_fill < 0.38f)) &&
      (index_columns(false) || index_columns(true))) {
    if (dbg) diagnostic_printf("[xy col-index] entries ending in page references: columns kept\n");
    avg_fill = std::max(avg_fill, 0.55f);
    index = true;
  }
  if (!index && peaks.size() > 2 && std::isfinite(min_fill) && min_fill < 0.38f) {
    tabular = true;
    return reject("N-column min fill " + fmt2(min_fill) + " < 0.38 (tabular column)");
  }
  if (std::isfinite(avg_fill) && avg_fill < 0.55f) {
    tabular = !crossed;
    return reject("N-column avg fill " + fmt2(avg_fill) + " < 0.55 (tabular)");
  }
  unsigned peak_sum = 0, pmin = std::numeric_limits<unsigned>::max(), pmax = 0;
  for (auto& p : peaks) {
    peak_sum += p.count;
    pmin = std::min(pmin, p.count);
    pmax = std::max(pmax, p.count);
  }
  float dominance = static_cast<float>(peak_sum) / static_cast<float>(line_starts);
  if (dominance < 0.55f)
    return reject("dominance " + fmt2(dominance) + " < 0.55 (peak_sum=" + std::to_string(peak_sum) +
                  " line_starts=" + std::to_string(line_starts) + ")");
  float balance = pmax == 0 ? 0.0f : static_cast<float>(pmin) / static_cast<float>(pmax);
  if (balance < 0.4f)
    return reject("balance " + fmt2(balance) + " < 0.4 (min=" + std::to_string(pmin) +
                  " max=" + std::to_string(pmax) + " npeaks=" + std::to_string(peaks.size()) + ")");
  size_t k = 0;
  for (size_t q = 1; q < peaks.size(); ++q)
    if (peaks[q].x - peaks[q - 1].x >= 0.25f * W) {
      k = q;
      break;
    }
  if (k == 0)
    return reject("no gap >= " + fmtg(0.25f * W) + " (min_gap_frac=0.25 total_w=" + fmtg(W) + "); peak_xs=[" +
                  fmtg(peaks[0].x) + "," + fmtg(peaks[1].x) + "] gap=" + fmtg(peaks[1].x - peaks[0].x));
  float mid = (peaks[k - 1].x + peaks[k].x) / 2;
  float r = std::numeric_limits<float>::infinity();
  // The right column begins at its own peak: a start between the middle and
  // that peak (a table cell, an equation number) belongs to the left column.
  for (float s : starts)
    if (s > mid && s >= peaks[k].lo) r = std::min(r, s);
  if (!std::isfinite(r)) r = peaks[k].x;
  // A justified line's last word, pushed far out by its stretched spaces,
  // may start just inside the peak of a gutter of a few points: the left
  // column's lines run on well past it, which no right column's start
  // lets them. The column begins at the first start in the peak that the
  // left column's lines stop short of. Columns of prose only: a table's
  // cells leave much of their columns white, and its rows are found whole
  // across the peaks. The lines run past justified, most of them ending
  // together at the column's edge: an index's names and a listing's lines
  // end ragged, and a white that they happen to leave clear is no gutter.
  if (std::isfinite(min_fill) && min_fill >= 0.6f) {
    size_t past = 0;  // the left column's pieces ending well past r
    float reach = -std::numeric_limits<float>::infinity();  // where the furthest of them ends
    for (size_t i : indices) {
      const auto& it = X(i);
      if (!std::isfinite(it.x) || !(it.x < mid)) continue;
      const float end = it.x + std::max(it.width, 0.0f);
      reach = std::max(reach, end);
      past += end > r + 0.5f * M;
    }
    size_t flush = 0;  // those ending at the furthest end
    for (size_t i : indices) {
      const auto& it = X(i);
      if (std::isfinite(it.x) && it.x < mid && std::fabs(it.x + std::max(it.width, 0.0f) - reach) <= 1.0f)
        ++flush;
    }
    if (r < peaks[k].x && past >= 3 && flush >= 3 && 4 * flush >= 3 * past) {
      float next = std::numeric_limits<float>::infinity();
      for (float s : starts)
        if (s > r && s <= peaks[k].x + 0.5f * M && s < next && reach <= s) next = s;
      // The column past it is prose too, half as wide as the left one at
      // least: a margin's line numbers beside justified lines are no column,
      // nor an index's leaders after names that happen to end alike.
      float left_from = std::numeric_limits<float>::infinity(), right_to = -left_from;
      size_t leaders = 0;
      for (size_t i : indices) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        if (it.x < mid) left_from = std::min(left_from, it.x);
        if (it.x >= next) right_to = std::max(right_to, it.x + std::max(it.width, 0.0f));
        leaders += items[i].kept_leader != 0 || it.text.find(". . . .") != std::string::npos;
      }
      if (std::isfinite(next) && leaders < 2 && 2 * (right_to - next) >= reach - left_from) {
        if (dbg)
          diagnostic_printf("[xy col-overrun] the left column's lines run past %.1f: the right column at %.1f\n",
                            r, next);
        r = next;
      }
    }
  }
  // A right column whose entries hang their further lines under an
  // outdented first (a change log's "v1.4", then "General: Added option"
  // over its indented lines) starts its entries a little before the peak
  // the hung lines make. Such a start is the column's where two pieces or
  // more stand at it, one running on past the peak, and white clear down
  // the region before it: a left column's equation number or table cell
  // has the column's own lines reaching past its start. An index's
  // command names hung out by their backslash into a gutter of a few
  // points stand closer to the references before them, which end where
  // the entries end: a space's white is clear there.
  {
    std::vector<float> before;
    for (size_t i : indices)
      if (const float s = X(i).x; std::isfinite(s) && s > mid && s < r - 1 && r - s <= 3 * M)
        before.push_back(s);
    std::sort(before.begin(), before.end());
    for (size_t a = 0; a + 1 < before.size(); ++a) {
      const float s = before[a];
      if (before[a + 1] - s > 0.5f) continue;
      bool runs_on = false, hung = false;
      float reach = -std::numeric_limits<float>::infinity();  // the furthest end of a piece before
      for (size_t i : indices) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        const float end = it.x + std::max(it.width, 0.0f);
        if (std::fabs(it.x - s) <= 0.5f) {
          runs_on = runs_on || (end > r + M && letter_count(it.text) > 0);
          hung = hung || it.text.starts_with('\\');
        } else if (it.x < s) {
          reach = std::max(reach, end);
        }
      }
      const float clear_by = references >= 3 && hung ? 0.25f * M : 0.5f * M;
      if (runs_on && reach <= s - clear_by) {
        if (dbg) diagnostic_printf("[xy col-outdent] entries outdented from the peak: column at %.1f\n", s);
        r = s;
        break;
      }
    }
  }
  // A contents page in two columns: the left column's page numbers, set
  // flush right a column gap before the right column, fall in its peak. They
  // end together, clear of every other start there, each after an entry of
  // its row; the right column begins after them.
  bool contents_numbers = false;
  {
    auto page_number = [](std::string_view t) {
      t = trim(t);
      if (t.empty() || t.size() > 4) return false;
      for (char c : t)
        if (c < '0' || c > '9') return false;
      return true;
    };
    std::vector<float> ends;  // right edges of such numbers
    size_t titled = 0;        // of them after an entry's words
    float numbers_top = std::numeric_limits<float>::infinity();  // where the first of them stands
    for (auto& row : rows) {
      float entry_end = -std::numeric_limits<float>::infinity();
      size_t letters = 0;
      for (size_t i : row)
        if (std::isfinite(X(i).x) && X(i).x <= mid) {
          entry_end = fmax_nan(entry_end, X(i).x + std::max(X(i).width, 0.0f));
          letters += letter_count(X(i).text);
        }
      for (size_t i : row) {
        const auto& it = X(i);
        if (std::isfinite(it.x) && it.x >= r && std::isfinite(entry_end) && page_number(it.text)) {
          ends.push_back(it.x + std::max(it.width, 0.0f));
          titled += letters >= 3;
          numbers_top = std::min(numbers_top, it.y);
        }
      }
    }
    std::sort(ends.begin(), ends.end());
    if (ends.size() >= 3 && ends[2] - ends[0] <= 1.0f) {
      float e = ends[0] + 1.0f;
      size_t flush = 0;
      float next = std::numeric_limits<float>::infinity();
      // A number alone on its row (the page's folio under the contents, set
      // in the middle) is no start of the right column.
      std::vector<size_t> folios;
      for (auto& row : rows)
        if (row.size() == 1 && page_number(X(row[0]).text)) folios.push_back(row[0]);
      for (size_t i : indices) {
        const auto& it = X(i);
        if (!std::isfinite(it.x) || it.x < r || std::find(folios.begin(), folios.end(), i) != folios.end())
          continue;
        // A title centred over the contents (a box across both columns)
        // ends above their first row: no start of the right column.
        if (it.y + std::max(it.height, 0.0f) < numbers_top &&
            std::fabs(it.x + std::max(it.width, 0.0f) / 2 - (min_x + max_x) / 2) <= M)
          continue;
        float re = it.x + std::max(it.width, 0.0f);
        if (re <= e && page_number(it.text))
          ++flush;
        else
          next = std::min(next, it.x);
      }
      // The white after them may be less than a line's height: columns of
      // entries with titles set close beside a larger face (a multicol's
      // gutter) leave half of it. Numbers after no words (a drawing's
      // labels) ask for more.
      const float white = (titled == ends.size() ? 0.5f : 0.6f) * gstrong;
      if (flush >= 3 && std::isfinite(next) && next > e + white && next >= peaks[k].x - 2 * M) {
        if (dbg)
          diagnostic_printf("[xy col-toc] %zu page numbers end at %.1f: the right column begins at %.1f\n",
                            flush, e, next);
        r = next;
        contents_numbers = true;
      }
    }
  }
  // An index's terms stand out left of the indent of the references under
  // them, which makes the peak: the column begins at the terms, three or
  // more set at one x a little before the peak, each the last piece of its
  // row (a left column's cells have the right column's line beside them)
  // and clear of the piece before it (a page number follows its leader).
  if (!contents_numbers) {
    std::vector<float> lone;
    for (auto& row : rows) {
      size_t last = row.front();
      for (size_t i : row)
        if (total_less(X(last).x, X(i).x)) last = i;
      float x = X(last).x, before = -std::numeric_limits<float>::infinity();
      for (size_t i : row)
        if (i != last) before = fmax_nan(before, X(i).x + std::max(X(i).width, 0.0f));
      if (std::isfinite(x) && x > mid && x < r - 1 && x > peaks[k].x - 4 * M && before < x - gstrong)
        lone.push_back(x);
    }
    std::sort(lone.begin(), lone.end());
    for (size_t a = 0; a + 2 < lone.size(); ++a)
      if (lone[a + 2] - lone[a] <= 0.5f) {
        if (dbg) diagnostic_printf("[xy col-terms] the right column begins at its terms, %.1f\n", lone[a]);
        r = lone[a];
        break;
      }
  }
  float l = -std::numeric_limits<float>::infinity();
  for (size_t i : indices) {
    const auto& it = X(i);
    if (!std::isfinite(it.x)) continue;
    float re = it.x + std::max(it.width, 0.0f);
    if (re <= r - 1) l = fmax_nan(l, re);
  }
  float cut = (std::isfinite(l) && l > peaks[k - 1].x) ? (l + r) / 2 : mid;
  if (cut <= min_x + 1 || cut >= max_x - 1)
    return reject("cut_x " + fmtg(cut) + " outside extent [" + fmtg(min_x) + "," + fmtg(max_x) + "]");
  // A note set a quad after each line, wherever the line ends (a program's
  // list of its section names, each followed by "Used in section 55."):
  // the notes' starts spread far across the region, each the same white
  // after its own row's words, which run on past where the "right column"
  // starts. A right column's lines start at its edge, and the left's never
  // reach into it.
  {
    std::vector<float> gaps, right_starts, right_ends;
    size_t past = 0;
    for (auto& row : rows) {
      float left_end = -std::numeric_limits<float>::infinity(),
            right_start = std::numeric_limits<float>::infinity(), right_end = left_end;
      for (size_t i : row) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        if (it.x < cut) {
          left_end = fmax_nan(left_end, it.x + std::max(it.width, 0.0f));
        } else {
          right_start = std::min(right_start, it.x);
          right_end = fmax_nan(right_end, it.x + std::max(it.width, 0.0f));
        }
      }
      if (!std::isfinite(left_end) || !std::isfinite(right_start) || right_start <= left_end) continue;
      gaps.push_back(right_start - left_end);
      right_starts.push_back(right_start);
      right_ends.push_back(right_end);
      past += left_end > r + M;
    }
    if (gaps.size() >= 5) {
      const auto [same_gap, gap] = most_within_at(gaps, 1.0f);
      const auto [lo, hi] = std::minmax_element(right_starts.begin(), right_starts.end());
      // Few rows may reach past the first note's start (a program's
      // definitions, each with its comment a quad or two after it): then
      // nearly every row keeps one of a few whites, three rows or more to
      // each, and the rows at the commonest white start their notes over
      // two lines' height apart, each where its own row ends, and end
      // where their words do. A column's lines all start at its edge,
      // whatever white the gutter leaves; an index's entries, an icon's
      // white inside each, end at its page numbers' edge.
      size_t kept_white = 0;
      float tracked_lo = std::numeric_limits<float>::infinity(), tracked_hi = -tracked_lo;
      for (size_t g = 0; g < gaps.size(); ++g) {
        const auto alike =
            std::count_if(gaps.begin(), gaps.end(), [&](float w) { return std::fabs(w - gaps[g]) <= 1.0f; });
        kept_white += alike >= 3;
        if (std::fabs(gaps[g] - gap) <= 1.0f)
          tracked_lo = std::min(tracked_lo, right_starts[g]),
          tracked_hi = std::max(tracked_hi, right_starts[g]);
      }
      const bool tracked = 4 * kept_white >= 3 * gaps.size() &&
                           tracked_hi - tracked_lo > 2 * std::max(M, 4.0f) &&
                           2 * most_within(right_ends, 1.0f) < right_ends.size();
      if (*hi - *lo > 4 * std::max(M, 4.0f) &&
          ((4 * same_gap >= 3 * gaps.size() && 2 * past >= gaps.size()) || tracked))
        return reject(std::to_string(same_gap) + " of " + std::to_string(gaps.size()) +
                      " rows go on past one white after their own words, " + std::to_string(past) +
                      " of them past the right column's start at " + fmt1(r) + ": no column");
    }
  }
  // One narrow column of justified text, its word spaces stretched wide
  // ("Nam    lacus    libero,"): the spaces of a few lines line up into a
  // second column of starts, yet its other lines run on in one piece from
  // the column's edge through that white and on past where the "right
  // column" starts. Lines of two columns each stop short of the gutter:
  // three rows or more, and a third of the rows with a piece left of the
  // cut, so run through it. Only rows with a piece right of the cut within
  // three lines over and under them count (text over or under two columns
  // side by side, a listing over boxes set side by side, is no line of
  // theirs).
  // A line's size: its face's, else its box's height.
  auto size_of = [](const TextItem& it) { return it.font_size ? *it.font_size : it.height; };
  {
    std::vector<float> right_rows, right_sizes, through_sizes;
    for (auto& row : rows)
      for (size_t i : row)
        if (std::isfinite(X(i).x) && X(i).x >= r - 1) {
          right_rows.push_back(X(i).y);
          right_sizes.push_back(size_of(X(i)));
          break;
        }
    auto between_right_rows = [&](float y) {
      bool over = false, under = false;
      for (float ry : right_rows) {
        over = over || (ry < y - 1 && ry >= y - 3 * M);
        under = under || (ry > y + 1 && ry <= y + 3 * M);
      }
      return over && under;
    };
    size_t through = 0, left_rows = 0;
    std::vector<std::pair<float, bool>> sequence;  // each row counted: its top, whether it runs through
    for (auto& row : rows) {
      bool left = false, across = false, right = false, prose = false;
      float y = std::numeric_limits<float>::infinity();
      for (size_t i : row) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        y = std::min(y, it.y);
        if (it.x >= cut) {
          right = true;
          continue;
        }
        left = true;
        // A line from the column's own left edge (an indent at most): a
        // right column's piece set out a little left of its peak is none.
        if (it.x <= min_x + 2 * M && it.x + std::max(it.width, 0.0f) > r + 2 * M && !item_style(it).code) {
          across = true;
          through_sizes.push_back(size_of(it));
        }
        prose = prose || !item_style(it).code;
      }
      // A listing's lines in typewriter type are no justified text.
      if (!left || !prose || (!right && !between_right_rows(y))) continue;
      ++left_rows;
      through += across;
      sequence.emplace_back(y, across);
    }
    // Such lines stand among the rows the white parts, not in a block of
    // their own over or under them: the two kinds alternate.
    std::sort(sequence.begin(), sequence.end());
    // One paragraph's lines, at one size: blocks side by side set at sizes
    // of their own (boxes each fitting its text) are no such column.
    const float through_size = median_upper(through_sizes, 0), right_size = median_upper(right_sizes, 0);
    const bool one_size = std::fabs(through_size - right_size) <= 0.1f * std::max(through_size, right_size);
    size_t switches = 0;
    for (size_t k = 1; k < sequence.size(); ++k) switches += sequence[k].second != sequence[k - 1].second;
    // A word space however stretched stays under two lines' height; two
    // columns side by side (a listing beside its source) may stand further
    // apart with text over and between them.
    const bool narrow_white = std::isfinite(l) && r - l < 2 * M;
    // White no wider than half a line's height is a word space: three rows
    // run through it are enough (a column of justified text beside a
    // contents list, its line-end words lined up above the list's numbers).
    const bool word_space = std::isfinite(l) && r - l < 0.5f * M;
    if (narrow_white && one_size && through >= 3 && (3 * through >= left_rows || word_space) && switches >= 3)
      return reject(std::to_string(through) + " of " + std::to_string(left_rows) +
                    " rows run through the gap at " + fmt1(cut) + " (right column from " + fmt1(r) +
                    ", extent " + fmt1(min_x) + "-" + fmt1(max_x) + "): one column");
  }
  // A paragraph's first line justified wide over a display ("Multiline
  // equations   are   obtained   by"): its stretched word spaces and the
  // display's pieces line up into a second column of starts. The white the
  // cut falls in is one of that line's word spaces, no wider than its
  // others, and the line runs from the column's edge to its right edge;
  // the paragraph's next lines run through the cut in one piece. A gutter
  // is wider than the word spaces of the lines beside it, and no line of
  // either column crosses it. Lines with words of their own past the cut
  // are a column's there: a paragraph across the page over two columns of
  // text keeps them.
  {
    std::vector<float> through_tops;
    std::vector<std::pair<float, float>> spaced;  // each such line's top and height
    std::vector<float> spaced_sizes, through_sizes;
    size_t right_text = 0;  // other lines with words past the cut
    for (const auto& row : sorted_rows) {
      std::vector<size_t> r_row;
      for (size_t i : row)
        if (std::isfinite(X(i).x)) r_row.push_back(i);
      if (r_row.empty()) continue;
      float top = std::numeric_limits<float>::infinity(), height = 0;
      bool code = false;
      size_t letters = 0;
      for (size_t i : r_row) {
        const auto& it = X(i);
        top = std::min(top, it.y), height = std::max(height, it.height);
        code = code || item_style(it).code;
        letters += letter_count(it.text);
      }
      const auto& first = X(r_row.front());
      const auto& last = X(r_row.back());
      const float last_end = last.x + std::max(last.width, 0.0f);
      // A line run on in one piece from the column's edge through the cut.
      if (first.x <= min_x + 2 * M && first.x + std::max(first.width, 0.0f) > r + 2 * M &&
          letter_count(first.text) >= 12) {
        through_tops.push_back(top);
        through_sizes.push_back(size_of(first));
        continue;
      }
      // A line whose words past the cut make a line of text there: a
      // column's, beside the other.
      bool right_words = false;
      for (size_t i : r_row) right_words = right_words || (X(i).x >= cut && letter_count(X(i).text) >= 12);
      bool wide = false;
      if (!code && r_row.size() >= 3 && letters >= 12 && first.x <= min_x + 2 * M &&
          max_x - last_end <= 1.5f) {
        // The whites between the line's pieces, and the one the cut falls
        // in: between the last piece starting left of the cut and the next.
        float at_cut = -1, widest_other = 0, narrowest = std::numeric_limits<float>::infinity();
        for (size_t k = 0; k + 1 < r_row.size(); ++k) {
          const auto& a = X(r_row[k]);
          const auto& b = X(r_row[k + 1]);
          const float white = b.x - (a.x + std::max(a.width, 0.0f));
          narrowest = std::min(narrowest, white);
          if (a.x < cut && b.x >= cut)
            at_cut = white;
          else
            widest_other = std::max(widest_other, white);
        }
        wide = at_cut > 0 && narrowest > 0 && at_cut <= widest_other + 1.0f && at_cut < 2 * M;
      }
      if (!wide) {
        right_text += right_words;
        continue;
      }
      spaced.emplace_back(top, height);
      spaced_sizes.push_back(size_of(first));
    }
    // The lines run through the cut stand next to the spaced one, at its
    // size: the same paragraph's.
    bool one_paragraph = false;
    for (const auto& [top, height] : spaced) {
      size_t near = 0;
      for (float t : through_tops) near += std::fabs(t - top) <= 3 * std::max(height, 1.0f);
      if (near >= 2) one_paragraph = true;
    }
    const float spaced_size = median_upper(spaced_sizes, 0), through_size = median_upper(through_sizes, 0);
    if (one_paragraph && right_text == 0 &&
        std::fabs(spaced_size - through_size) <= 0.1f * std::max(spaced_size, through_size))
      return reject("a line justified wide over " + std::to_string(through_tops.size()) +
                    " run through the cut at " + fmt1(cut) + ": its word space, one column");
  }
  // One narrow column of entries justified wide, each hung under its label
  // (a reference list beside a column of text: "[Daly, 2007: 3] Daly,
  // P.   W.   (2007)."): the spaces of a few lines fall together, yet the
  // words past them start wherever each line's spacing puts them, a word
  // space after the words before, each line ending flush at the column's
  // right edge (cells centred in a table's boxes end anywhere), and other
  // lines run through the white in one piece (a fifth of the rows, three
  // at least). A right column's lines start at its edge, two in three of
  // them at one x at least. An index's leaders start where each entry's
  // name ends: their white is judged with the entries' references (below).
  {
    std::vector<float> right_starts;
    size_t spaced = 0, through = 0, leaders = 0, flush_right = 0;
    for (auto& row : rows) {
      float left_end = -std::numeric_limits<float>::infinity(),
            right_start = std::numeric_limits<float>::infinity(), right_end = left_end;
      bool runs_through = false;
      for (size_t i : row) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        const float end = it.x + std::max(it.width, 0.0f);
        leaders += items[i].kept_leader != 0 || leader_dots(trim(it.text)) >= 2;
        if (it.x >= cut) {
          right_start = std::min(right_start, it.x);
          right_end = fmax_nan(right_end, end);
          continue;
        }
        left_end = fmax_nan(left_end, end);
        runs_through = runs_through || (end > r + 1 && letter_count(it.text) >= 3);
      }
      through += runs_through;
      if (!std::isfinite(left_end) || !std::isfinite(right_start)) continue;
      right_starts.push_back(right_start);
      spaced += right_start > left_end && right_start - left_end < 2 * M;
      flush_right += max_x - right_end <= 1.5f;
    }
    if (leaders < 2 && right_starts.size() >= 4 && spaced == right_starts.size() &&
        flush_right == right_starts.size() && through >= 3 && 5 * through >= rows.size() &&
        3 * most_within(right_starts, 1.0f) < 2 * right_starts.size())
      return reject(std::to_string(right_starts.size()) + " rows go on past the gap at " + fmt1(cut) +
                    " a word space after their words, at no one edge: one column");
  }
  // One index or contents column whose entries' dot leaders start where TeX's
  // leader grid puts them: the leaders pile up as a second column of line
  // starts. Pieces that open with a leader, or hold page references only,
  // are the tails of the entries beside them, not a column of their own.
  // So are references alone on rows of their own, none beside a line left
  // of them: the lines entries wrap onto, hung under their terms (a short
  // last page of an index, its first lines the rest of an entry).
  // What follows a leader: references only ("121–124, 129", "4,"); whether
  // it holds a figure.
  auto references_only = [](std::string_view t, bool* digit) {
    bool refs = true;
    *digit = false;
    for (size_t c = 0; c < t.size() && refs; ++c) {
      if (t[c] >= '0' && t[c] <= '9')
        *digit = true;
      else if (t.substr(c).starts_with("\xE2\x80\x93"))
        c += 2;
      else if (t.substr(c).starts_with(kLineMark))
        c += kLineMark.size() - 1;
      else if (t[c] != ',' && t[c] != ' ' && t[c] != '-')
        refs = false;
    }
    return refs;
  };
  // The edge the column's justified lines end at: where most rows that
  // end in a word (no page number, no leader) end, a quarter of the rows
  // at least (an index's long names overrun their column's edge here and
  // there, and line up by chance).
  std::vector<float> word_ends;
  for (auto& row : rows) {
    float end = -std::numeric_limits<float>::infinity();
    std::string_view last;
    for (size_t i : row) {
      const auto& it = X(i);
      if (!std::isfinite(it.x)) continue;
      if (it.x + std::max(it.width, 0.0f) > end) end = it.x + std::max(it.width, 0.0f), last = trim(it.text);
    }
    if (letter_count(last) >= 2) word_ends.push_back(end);
  }
  const auto [justified_rows, line_end] = most_within_at(word_ends, 1.0f);
  auto entry_tails = [&](float cut) {
    size_t right = 0, tails = 0, leaders = 0, alone = 0, spread = 0, wrapped = 0, set_in = 0;
    for (const auto& r : sorted_rows) {
      std::string text, before;
      bool left = false;
      // The last piece left of the white is a leader: the references after
      // it are its entry's, the leader set in where the line's indent put
      // it (a narrow column's wrapped name, "\pytx@MakeVerbPyg" over
      // ". . . . 940,").
      size_t left_dots = 0;
      float left_end = -std::numeric_limits<float>::infinity(), right_start = -left_end, right_end = left_end;
      for (size_t i : r) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        if (it.x < cut) {
          left = true;
          left_end = std::max(left_end, it.x + std::max(it.width, 0.0f));
          if (!before.empty()) before += ' ';
          before += it.text;
          left_dots = leader_dots(trim(it.text));
          continue;
        }
        right_start = std::min(right_start, it.x);
        right_end = std::max(right_end, it.x + std::max(it.width, 0.0f));
        if (!text.empty()) text += ' ';
        text += it.text;
      }
      if (text.empty()) continue;
      ++right;
      if (!left) ++alone;
      // The words after a long name that runs on past the white (a change
      // under "\COOL@decimalgobbler:" spread so wide that "added" stands
      // two line heights off): the rest of that line, whatever the gap.
      // Two or three names TeX cannot break, justified over a narrow
      // column, stand further apart still ("@newtheorem,   introduced"):
      // words that end the row flush at the edge the column's lines end
      // at are that line's too, whatever the white before them.
      const bool flush =
          justified_rows >= 3 && 4 * justified_rows >= rows.size() && std::fabs(right_end - line_end) <= 1.0f;
      const bool word_gap = left && (right_start - left_end < 2 * M || left_end > cut + M || flush);
      std::string_view t = text;
      size_t dots = 0;
      while (!t.empty() && (t.front() == '.' || t.front() == ' ')) {
        dots += t.front() == '.';
        t.remove_prefix(1);
      }
      bool digit = false;
      const bool refs = references_only(t, &digit);
      // The grid leaves one dot of a leader where an entry's line is all
      // but full (". 18"): a leader still.
      if (dots >= 2 || (dots == 1 && refs && digit))
        ++leaders;
      else if (dots == 0 && left_dots >= 1 && refs && digit)
        ++set_in;
      if ((dots >= 2 && t.empty()) || (refs && digit))
        ++tails;
      else if (word_gap)
        ++spread;
      // A line a long list of references wraps onto, references on both
      // sides of the white ("1953,   2021,"): no entry's line, which
      // would hold the leader.
      bool digit_before = false;
      if (dots == 0 && refs && digit && references_only(trim(before), &digit_before) && digit_before)
        ++wrapped;
    }
    if (dbg)
      diagnostic_printf(
          "[xy col-tails] cut=%.1f right=%zu tails=%zu leaders=%zu set_in=%zu alone=%zu spread=%zu "
          "wrapped=%zu line_end=%.1f/%zu\n",
          cut, right, tails, leaders, set_in, alone, spread, wrapped, line_end, justified_rows);
    if (right >= 3 && tails == right && alone == right && rows.size() >= 2 * right) return true;
    // A narrow column of change notes, each entry's lines justified wide:
    // the gaps of its spread words ("Changed    the    semantics") line up
    // with its leaders' starts, and the words past them are no tails. Two
    // rows in three that are leaders still make them the entries' tails.
    if (right >= 6 && leaders >= 4 && tails == leaders && tails * 3 >= right * 2) return true;
    // A column of change notes: what stands past the white on every row
    // is an entry's page number, its leader, or the further words of a
    // line spread wide, a word space from the words before them or after
    // words that run on past the white, the numbers half the rows at
    // least.
    if (right >= 3 && alone == 0 && leaders >= 1 && 2 * tails >= right && tails + spread == right)
      return true;
    // The leaders counted against the entries' lines, not the lines their
    // references wrap onto, which hold none; a leader left of the white
    // counts for the references after it.
    return right >= 4 && tails >= 0.8 * static_cast<double>(right) && leaders + set_in >= 2 &&
           (leaders + set_in) * 3 >= right - wrapped;
  };
  if (entry_tails(cut)) return reject("leaders and page references of the entries beside them: no column");
  if (references_beside_entries(items, indices, cut, M))
    return reject("references flush right after the entries beside them: no column");
  // Nor do a listing's values aligned after their names make a column: the
  // lines that run across the white (a long name) would part the listing.
  {
    std::vector<size_t> left, right;
    for (size_t i : indices)
      if (std::isfinite(X(i).x)) (X(i).x < cut ? left : right).push_back(i);
    if (assignments_beside_names(items, left, right, row_tol))
      return reject("a listing's values aligned after their names: no column");
  }
  // A table of two columns without rules, a short name beside a value that
  // wraps over a few lines (a word processor's name-and-value table): each
  // name stands on its value's first line, far short of the gap, and the
  // values' further lines have nothing beside them. Two text columns fill
  // their lines up to the gap. Read as columns, the names would come apart
  // from their values, the text under the table between them.
  auto names_beside_values = [&]() {
    size_t paired = 0, wrapped = 0, left_rows = 0;
    std::vector<float> value_x;
    for (auto& row : rows) {
      float left_end = -std::numeric_limits<float>::infinity(),
            right_x = std::numeric_limits<float>::infinity();
      size_t left_words = 0;
      bool left = false, right = false;
      for (size_t i : row) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        if (it.x < cut) {
          left = true;
          left_end = fmax_nan(left_end, it.x + std::max(it.width, 0.0f));
          auto t = trim(it.text);
          left_words += t.empty() ? 0 : 1 + static_cast<size_t>(std::count(t.begin(), t.end(), ' '));
        } else {
          right = true;
          right_x = std::min(right_x, it.x);
        }
      }
      left_rows += left;
      if (!right) continue;
      if (!left) {
        ++wrapped;
      } else {
        if (left_words > 3 || left_end > min_x + 0.5f * (cut - min_x)) return false;
        ++paired;
      }
      value_x.push_back(right_x);
    }
    // The values, wrapped, take more lines than the names and the text
    // around the table together.
    if (paired < 3 || wrapped < paired || value_x.size() <= left_rows) return false;
    auto [lo, hi] = std::minmax_element(value_x.begin(), value_x.end());
    return *hi - *lo <= 1.0f;
  };
  if (names_beside_values()) return reject("names beside their wrapped values: a table, no column");
  // Keys printed small over the text where each reference stands (its
  // label's name just over it): their starts pile up past the white like
  // a column's. What stands past the white on every row is then such keys
  // alone, each one word in typewriter type well under the text's (no
  // line of a listing), or the rest of a line whose words left of the
  // white go on past it; no line of a column of its own stands there.
  // Parted, the lines would lose their middles.
  auto labels_over_lines = [&]() {
    std::vector<float> sizes;
    for (size_t i : indices)
      if (std::isfinite(X(i).x)) sizes.push_back(size_of(X(i)));
    const float body = median_upper(sizes, 0);
    if (!(body > 0)) return false;
    size_t labels = 0, run_on = 0;
    for (const auto& row : rows) {
      float left_end = -std::numeric_limits<float>::infinity(), right_start = -left_end;
      bool right = false, small = true;
      for (size_t i : row) {
        const auto& it = X(i);
        if (!std::isfinite(it.x)) continue;
        if (it.x < cut) {
          left_end = fmax_nan(left_end, it.x + std::max(it.width, 0.0f));
          continue;
        }
        right = true;
        right_start = std::min(right_start, it.x);
        small = small && size_of(it) <= 0.85f * body && item_style(it).code &&
                trim(it.text).find(' ') == std::string_view::npos;
      }
      if (!right) continue;
      // A line goes on past the white when its words left of it run
      // through it, or the first word past it follows theirs closer than
      // any start is counted at.
      if (small)
        ++labels;
      else if (left_end > cut + M || (std::isfinite(left_end) && right_start - left_end <= gweak))
        ++run_on;
      else
        return false;
    }
    return labels >= 2 && run_on >= 2;
  };
  if (labels_over_lines()) return reject("small labels over lines that run on past the white: no column");
  return CutCandidate{cut, 1.0e9f, Axis::Vertical};
}

}  // namespace strata
