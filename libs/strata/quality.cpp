#include "libs/strata/quality.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "libs/strata/diagnostics.h"
#include "libs/strata/order/bidi.h"
#include "libs/strata/utf8.h"

namespace strata {
namespace {

bool is_vowel(char c) {
  switch (c) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
    case 'A':
    case 'E':
    case 'I':
    case 'O':
    case 'U':
      return true;
    default:
      return false;
  }
}

void count_letters(const std::string& s, size_t& letters, size_t& vowels) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      ++letters;
      if (is_vowel(c)) ++vowels;
    }
  }
}

// A letter or a figure, not a mark or a symbol.
bool word_char(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || u_isdigit(static_cast<UChar32>(c));
}

// Whether a run holds a letter or a figure, not only marks and symbols.
bool holds_word_char(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (word_char(next_code_point(s, i))) return true;
  return false;
}

// Set at a quarter turn (90 or 270 degrees, give or take two).
bool quarter_turned(float rotation) {
  double a = std::fmod(static_cast<double>(rotation), 360.0);
  if (a < 0) a += 360.0;
  return std::fabs(a - 90) <= 2 || std::fabs(a - 270) <= 2;
}

// Set at an angle other than a quarter turn's (give or take two).
bool at_slant(float rotation) {
  const double a = std::fabs(std::remainder(static_cast<double>(rotation), 90.0));
  return a > 2;
}

// Whether two runs at one slant stand on lines of their own: their
// centres half an em or more apart across the baseline. A short line
// inside the upright box of the long one under it (a name over its dates
// in a fan chart's segment) is no copy of it; text drawn twice stands on
// its own baseline.
bool lines_apart_at_slant(const TextItem& a, const TextItem& b) {
  const float em = std::min(a.font_size.value_or(0.0f), b.font_size.value_or(0.0f));
  if (!(em > 0)) return false;
  const double t = static_cast<double>(a.rotation) * M_PI / 180.0;
  const float dx = (b.x + 0.5f * b.width) - (a.x + 0.5f * a.width);
  const float dy = (b.y + 0.5f * b.height) - (a.y + 0.5f * a.height);
  // Across the baseline (sin, cos), y down, as the turned lines are read.
  const float across = dx * static_cast<float>(std::sin(t)) + dy * static_cast<float>(std::cos(t));
  return std::fabs(across) >= 0.5f * em;
}

// Whether two runs name other fonts, a subset's tag ("ABCDEF+") aside.
bool other_faces(const TextItem& a, const TextItem& b) {
  if (!a.font_name || !b.font_name) return false;
  auto base = [](std::string_view n) {
    if (n.size() > 7 && n[6] == '+' &&
        std::all_of(n.begin(), n.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
      n.remove_prefix(7);
    return n;
  };
  return base(*a.font_name) != base(*b.font_name);
}

// A single word set in a typewriter face (by its descriptor's fixed-pitch
// flag or by its name).
static bool typewriter_word(const TextItem& item) {
  if (item.text.find(' ') != std::string::npos || !holds_word_char(item.text)) return false;
  if (item.font_flags && (*item.font_flags & 1u)) return true;
  return item.font_name && is_typewriter_font_name(*item.font_name);
}

// Whether `piece` is two words or more of `line`, whole, and not all of it.
bool whole_words_of(std::string_view piece, std::string_view line) {
  if (piece.size() >= line.size() || piece.find(' ') == std::string_view::npos || !holds_word_char(piece))
    return false;
  for (size_t at = line.find(piece); at != std::string_view::npos; at = line.find(piece, at + 1)) {
    const size_t end = at + piece.size();
    if ((at == 0 || line[at - 1] == ' ') && (end == line.size() || line[end] == ' ')) return true;
  }
  return false;
}

// Whether `piece`, set over `line` `offset` from its start, holds letters
// other than those `line` holds there where the two overlap: not the
// line's own letters drawn again. The line's letters are taken as spread
// evenly over its width, so the place is known to a letter either way; a
// copy repeats most of the letters there, not half (two keys alike in
// their first words, "(page.top north)" and "(page.north)"). Where three
// of the piece's letters or figures or more fall over the line, they
// alone are weighed: lines set over one another on one baseline, each run
// on with a row of dashes as long as the rest, share the dashes and the
// spaces between them, not a word. Fewer tell nothing by themselves (a
// drawing's two-letter labels, "a f" over "a u"; a label's "x(t)" under
// the ", t cos" of a formula reaching over it).
bool other_letters_there(const TextItem& piece, const TextItem& line, float offset) {
  const std::u32string p = decode_utf8(piece.text), l = decode_utf8(line.text);
  if (p.empty() || l.empty() || !(line.width > 0)) return false;
  const float advance = line.width / static_cast<float>(l.size());
  const long at = std::lround(std::max(0.0f, offset / advance));
  for (long shift = -1; shift <= 1; ++shift) {
    const long from = at + shift;
    if (from < 0) continue;
    size_t same = 0, compared = 0, same_letters = 0, letters = 0;
    for (size_t k = 0; k < p.size() && static_cast<size_t>(from) + k < l.size(); ++k, ++compared) {
      const bool alike = p[k] == l[static_cast<size_t>(from) + k];
      same += alike;
      if (word_char(p[k])) ++letters, same_letters += alike;
    }
    if (letters >= 3) same = same_letters, compared = letters;
    if (compared > 0 && same * 2 > compared) return false;
  }
  return true;
}

// Whether `piece` is `line`'s text from a letter on, set flush with the
// line's end (a quarter em either way), three letters or more of it, the
// line's own letters there. No word boundary is asked for: a title struck
// over from its second letter on ("aster Thesis" over "Master Thesis")
// cuts a word, and Chinese has none. A drawing's dots set as pairs of
// glyphs ("bc" over "bc bc") are no such tail: the line they end is as
// often dropped for the next dot drawn over its start.
bool tail_of_line_drawn_again(const TextItem& piece, const TextItem& line, float em) {
  const std::string_view p = piece.text, l = line.text;
  if (p.size() >= l.size() || !l.ends_with(p) || decode_utf8(p).size() < 3 || !holds_word_char(p))
    return false;
  const float slack = 0.25f * em;
  return piece.x > line.x + slack && std::fabs(piece.x + piece.width - (line.x + line.width)) <= slack &&
         !other_letters_there(piece, line, piece.x - line.x);
}

// Whether `line`'s letters over `width` from `offset` on are marks only, no letter or figure, two of them at
// least, and the line holds words before them: a word's run gone on with the full stops of a dotted underline
// drawn under the next word ("After....." over "the"). The line's letters are taken as spread evenly over its
// width, the span narrowed by a letter each side.
bool only_marks_under(const TextItem& line, float offset, float width) {
  const std::u32string l = decode_utf8(line.text);
  if (l.empty() || !(line.width > 0) || !(offset > 0)) return false;
  const float advance = line.width / static_cast<float>(l.size());
  const long from = std::lround(std::ceil(offset / advance));
  const long to = std::min(static_cast<long>(l.size()),
                           std::lround(std::floor((offset + std::max(width, 0.0f)) / advance)) - 1);
  if (from < 1 || to - from < 2) return false;
  for (long k = from; k < to; ++k)
    if (word_char(l[static_cast<size_t>(k)])) return false;
  return std::any_of(l.begin(), l.begin() + from, word_char);
}

// Whether both runs hold right-to-left letters, no left-to-right ones, and
// no letter of one is in the other. Text struck twice for a bold look
// repeats its letters, marks aside; two pieces of vowelled Arabic laid into
// each other (a word's first letters, then the next piece drawn over their
// end) share none. A run holding any left-to-right letter is weighed as
// any other run.
bool right_to_left_letters_apart(std::string_view a, std::string_view b) {
  auto letters = [](std::string_view t, std::u32string& out) {
    for (char32_t c : decode_utf8(t)) {
      if (!u_isalpha(UChar32(c))) continue;
      if (left_to_right(c)) return false;
      // A kashida (the joining stroke) is no letter: one laid under the
      // letter it stretches to is struck over.
      if (right_to_left(c) && c != 0x640) out += c;
    }
    return true;
  };
  std::u32string la, lb;
  if (!letters(a, la) || !letters(b, lb) || la.empty() || lb.empty()) return false;
  return std::none_of(la.begin(), la.end(), [&](char32_t c) { return lb.find(c) != std::u32string::npos; });
}

// Two runs in one fixed-pitch face and size, on one baseline, their cells
// on one grid, that never set a letter in the same cell, each filling
// spaces of the other: the glyphs of one text drawn one by one in a random
// order (an address scrambled against harvesting), two letters drawn one
// after the other a cell or two apart, the letters between them at other
// times. Read cell by cell, the two are that text; no copy of anything
// stands in a space. A run's cells are even where it spans a cell for each
// of its characters, so each cell is known to the letter.
std::optional<TextItem> cells_interleaved(const TextItem& a, const TextItem& b) {
  auto plain = [](const TextItem& t) {
    return t.spans.empty() && t.words.empty() && t.rotation == 0 && (t.font_flags.value_or(0) & 1u) && t.font_size;
  };
  if (!plain(a) || !plain(b) || !a.font_name || a.font_name != b.font_name ||
      std::fabs(*a.font_size - *b.font_size) > 0.01f * *a.font_size)
    return std::nullopt;
  // Decoded only once the cheap checks pass: most overlapping pairs fail them.
  const std::u32string ta = decode_utf8(a.text), tb = decode_utf8(b.text);
  if (ta.empty() || tb.empty()) return std::nullopt;
  const float cell = a.width / static_cast<float>(ta.size());
  if (!(cell > 0) || std::fabs(b.width - cell * static_cast<float>(tb.size())) > 0.1f * cell ||
      std::fabs(a.y - b.y) > 0.1f * cell || std::fabs(a.height - b.height) > 0.1f * cell)
    return std::nullopt;
  const float shift = (b.x - a.x) / cell;
  const long off = std::lround(shift);
  if (std::fabs(shift - static_cast<float>(off)) > 0.2f) return std::nullopt;
  const long from = std::min(0L, off);
  const long to = std::max(static_cast<long>(ta.size()), off + static_cast<long>(tb.size()));
  std::u32string out(static_cast<size_t>(to - from), U' ');
  bool filled = false;
  for (long k = from; k < to; ++k) {
    const char32_t ca = k >= 0 && k < static_cast<long>(ta.size()) ? ta[static_cast<size_t>(k)] : 0;
    const long kb = k - off;
    const char32_t cb = kb >= 0 && kb < static_cast<long>(tb.size()) ? tb[static_cast<size_t>(kb)] : 0;
    const bool sa = ca && ca != U' ', sb = cb && cb != U' ';
    if (sa && sb) return std::nullopt;
    filled = filled || (sa && cb == U' ') || (sb && ca == U' ');
    if (sa || sb) out[static_cast<size_t>(k - from)] = sa ? ca : cb;
  }
  if (!filled) return std::nullopt;
  TextItem merged = a;
  merged.text = encode_utf8(out);
  merged.x = std::min(a.x, b.x);
  merged.width = std::max(a.x + a.width, b.x + b.width) - merged.x;
  // The merged run ends where the run ending further right does, and so
  // with its end.
  if (b.x + b.width > a.x + a.width) {
    merged.spaced_end = b.spaced_end;
    merged.link_cut_end = b.link_cut_end;
  }
  // The two runs share their cells: the merged run advances a cell for
  // each of its characters, not by both runs' advances added.
  if (a.advance) merged.advance = *a.advance / static_cast<float>(ta.size()) * static_cast<float>(out.size());
  return merged;
}

}  // namespace

void dedup_overlapping_items(std::vector<TextItem>& items, bool debug) {
  size_t n = items.size();
  if (n < 2) return;
  std::vector<bool> keep(n, true);
  // Two boxes overlap only where their tops lie within the tallest box's
  // height of each other and they meet across: the runs are sorted by top
  // once and each is weighed against those in reach only, later runs in
  // their order as before (a page of dots set as letters holds tens of
  // thousands). A run without a finite box is weighed against all.
  auto finite_box = [](const TextItem& t) {
    return std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.width) && std::isfinite(t.height);
  };
  // Runs far taller than most (a drawing's turned label, a large
  // numeral) would widen every run's reach: they are weighed against all.
  std::vector<float> heights;
  for (const auto& t : items)
    if (finite_box(t)) heights.push_back(std::max(t.height, 0.0f));
  float tall = INFINITY;
  if (!heights.empty()) {
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    tall = 4 * std::max(heights[heights.size() / 2], 1.0f);
  }
  std::vector<size_t> by_top, unplaced;
  float tallest = 0;
  for (size_t i = 0; i < n; ++i) {
    if (finite_box(items[i]) && items[i].height <= tall) {
      by_top.push_back(i);
      tallest = std::max(tallest, items[i].height);
    } else {
      unplaced.push_back(i);
    }
  }
  std::stable_sort(by_top.begin(), by_top.end(), [&](size_t x, size_t y) { return items[x].y < items[y].y; });
  // The runs in reach are sought by top in strips of the page's width,
  // each run listed in every strip its box crosses: a band of dots across
  // the page is not walked for every dot. Runs wide enough to cross many
  // strips make fewer strips, so that the lists hold a few times the runs.
  auto span = [](const TextItem& t) {
    const float end = t.x + t.width;
    return std::pair{std::min(t.x, end), std::max(t.x, end)};
  };
  double low = INFINITY, high = -INFINITY, spans = 0;
  for (size_t i : by_top) {
    const auto [lo, hi] = span(items[i]);
    low = std::min(low, double(lo));
    high = std::max(high, double(hi));
    spans += double(hi) - double(lo);
  }
  size_t strips = 1;
  if (by_top.size() >= 256 && high > low) {
    double most = std::min(64.0, double(by_top.size()) / 64);
    if (spans > 0) most = std::min(most, 3 * double(by_top.size()) * (high - low) / spans);
    strips = std::max<size_t>(1, size_t(most));
  }
  const double strip_width = strips > 1 ? (high - low) / double(strips) : 1;
  auto strip = [&](float v) {
    if (strips == 1) return size_t{0};
    const double k = std::floor((double(v) - low) / strip_width);
    return k <= 0 ? size_t{0} : k >= double(strips - 1) ? strips - 1 : size_t(k);
  };
  std::vector<std::vector<size_t>> in_strip(strips);
  for (size_t i : by_top) {
    const auto [lo, hi] = span(items[i]);
    for (size_t k = strip(lo), last = strip(hi); k <= last; ++k) in_strip[k].push_back(i);
  }
  std::vector<size_t> reach;
  for (size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    const TextItem& a = items[i];
    reach.clear();
    if (!finite_box(a) || a.height > tall) {
      for (size_t j = i + 1; j < n; ++j) reach.push_back(j);
    } else {
      // A margin of a point either way keeps the sums' rounding inside.
      const float from = a.y - tallest - 1, to = a.y + std::max(a.height, 0.0f) + 1;
      const float left = a.x - 1, right = a.x + std::max(a.width, 0.0f) + 1;
      for (size_t s = strip(left), last = strip(right); s <= last; ++s) {
        const auto& list = in_strip[s];
        auto k = std::lower_bound(list.begin(), list.end(), from,
                                  [&](size_t x, float v) { return items[x].y < v; });
        for (; k != list.end() && items[*k].y <= to; ++k) {
          const TextItem& b = items[*k];
          if (*k > i && b.x < right && b.x + b.width > left) reach.push_back(*k);
        }
      }
      for (size_t j : unplaced)
        if (j > i) reach.push_back(j);
      std::sort(reach.begin(), reach.end());
      // A run crossing two strips met in both.
      if (strips > 1) reach.erase(std::unique(reach.begin(), reach.end()), reach.end());
    }
    for (size_t j : reach) {
      if (!keep[j]) continue;
      const TextItem& b = items[j];
      float ix = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
      float iy = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
      if (ix <= 0 || iy <= 0) continue;
      float aa = a.width * a.height, ab = b.width * b.height;
      float small = std::min(aa, ab);
      if (!(small > 0)) continue;
      float ratio = ix * iy / small;
      if (ratio <= 0.5f) continue;
      if (auto merged = cells_interleaved(a, b)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP cells i=%zu text='%s' and j=%zu text='%s' read as '%s'\n", i,
                            a.text.c_str(), j, b.text.c_str(), merged->text.c_str());
        items[j] = std::move(*merged);
        keep[i] = false;
        break;
      }
      // Runs at a slant, at two angles, are no text drawn twice: their
      // upright boxes overlap by their slant (a wheel of one sentence
      // turned step by step, near its hub).
      if ((at_slant(a.rotation) || at_slant(b.rotation)) &&
          std::fabs(std::remainder(a.rotation - b.rotation, 360.0f)) > 2.0f)
        continue;
      // Nor, at one slant, are the lines of a paragraph turned whole: a
      // line apart, their upright boxes still overlap by most of their
      // area. Text drawn twice at a slant covers its own box.
      if (at_slant(a.rotation) && at_slant(b.rotation) && (ratio < 0.9f || lines_apart_at_slant(a, b)))
        continue;
      if (a.text == b.text) {
        if (debug)
          diagnostic_printf(
              "[extract-debug] DEDUP exact-match drop i=%zu text='%s' at (%.1f,%.1f %gx%g) "
              "in favor of j=%zu at (%.1f,%.1f %gx%g) overlap_ratio=%.2f\n",
              i, a.text.c_str(), a.x, a.y, a.width, a.height, j, b.x, b.y, b.width, b.height, ratio);
        keep[i] = false;
        break;
      }
      // Different texts are one text drawn twice only on one line: a tall
      // run reaching into the next line (a large number beside its step's
      // first line) overlaps that line's words without repeating them.
      // Words turned a quarter run along the page's height: labels turned up
      // a table's side, each centred on its rows, reach into each other's
      // ends in one column without repeating each other.
      float ca = a.y + a.height / 2, cb = b.y + b.height / 2;
      if (quarter_turned(a.rotation) && quarter_turned(b.rotation)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP skip (turned words) i=%zu text='%s' j=%zu text='%s'\n", i,
                            a.text.c_str(), j, b.text.c_str());
        continue;
      }
      if (std::fabs(ca - cb) > 0.4f * std::min(a.height, b.height)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP skip (other line) i=%zu text='%s' j=%zu text='%s'\n", i,
                            a.text.c_str(), j, b.text.c_str());
        continue;
      }
      // Marks and symbols set over a line's words (a wide vector accent
      // drawn as a row of arrows) share their box without repeating them.
      if (holds_word_char(a.text) != holds_word_char(b.text)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP skip (words and marks) i=%zu text='%s' j=%zu text='%s'\n",
                            i, a.text.c_str(), j, b.text.c_str());
        continue;
      }
      // A text drawn twice is drawn at one size: a head twice the size of
      // the line it reaches into (a clipped page's head under the text set
      // over it) is other text.
      if (a.font_size && b.font_size && *a.font_size > 0 && *b.font_size > 0 &&
          std::max(*a.font_size, *b.font_size) > 1.5f * std::min(*a.font_size, *b.font_size)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP skip (sizes) i=%zu text='%s' j=%zu text='%s'\n", i,
                            a.text.c_str(), j, b.text.c_str());
        continue;
      }
      if (std::max(aa, ab) > 5 * small) {
        if (debug)
          diagnostic_printf(
              "[extract-debug] DEDUP skip (area ratio %.1fx) i=%zu text='%s' j=%zu "
              "text='%s'\n",
              std::max(aa, ab) / small, i, a.text.c_str(), j, b.text.c_str());
        continue;
      }
      // Other words drawn over a text cover it as it covers them, give or
      // take their offset. Where each run reaches an em or more past the
      // other on its own side, or the smaller reaches out of the larger and
      // the overlap is half of the larger or less, the runs stand side by
      // side and one reaches into the other: a wide accent drawn after a
      // formula over the next one ("AB, ^" then "ABC,"), a long arrow drawn
      // back over the one before it ("we get ->" then "<- and with"), a
      // fraction's numerator beside the next term, a prescript under the
      // script beside it. A run wholly inside the other's box (a limit
      // inside a large operator's) is not.
      const float em = std::max(std::min(a.height, b.height), 1.0f);
      const TextItem& left = a.x <= b.x ? a : b;
      const TextItem& right = a.x <= b.x ? b : a;
      const bool apart = right.x - left.x >= em && right.x + right.width - (left.x + left.width) >= em;
      const TextItem& smaller = aa <= ab ? a : b;
      const TextItem& larger = aa <= ab ? b : a;
      const bool out = larger.x - smaller.x >= 0.1f * em ||
                       smaller.x + smaller.width - (larger.x + larger.width) >= 0.1f * em ||
                       larger.y - smaller.y >= 0.1f * em ||
                       smaller.y + smaller.height - (larger.y + larger.height) >= 0.1f * em;
      // Text drawn twice is drawn in its own face: runs in two faces, one
      // reaching out of the other's box, are two texts (a drawing's label
      // in typewriter type set over the words of a small page under it).
      if (out && other_faces(a, b)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP skip (faces) i=%zu text='%s' j=%zu text='%s'\n", i,
                            a.text.c_str(), j, b.text.c_str());
        continue;
      }
      if (apart || (out && ix * iy <= 0.5f * std::max(aa, ab))) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP skip (side by side) i=%zu text='%s' j=%zu text='%s'\n", i,
                            a.text.c_str(), j, b.text.c_str());
        continue;
      }
      // Part of a line drawn over again (a name struck twice for a bold
      // look, "Author: Anthony Phan" then "Anthony Phan"): the later run
      // repeats only whole words of the earlier one, which keeps its other
      // words and stays. A single word inside a run is as often a
      // formula's letters under the accent drawn with them.
      if (whole_words_of(b.text, a.text)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP piece drop j=%zu text='%s' inside i=%zu text='%s'\n", j,
                            b.text.c_str(), i, a.text.c_str());
        keep[j] = false;
        continue;
      }
      // So too a run's tail drawn over again alone (a title struck four
      // times for a bold look, its first letter's strikes joined to one
      // whole strike: "Master Thesis", then "aster Thesis" thrice): the
      // earlier run holds the letters the later lacks.
      if (tail_of_line_drawn_again(b, a, em)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP end drop j=%zu text='%s' over i=%zu text='%s'\n", j,
                            b.text.c_str(), i, a.text.c_str());
        keep[j] = false;
        continue;
      }
      // Runs whose starts and ends stand half an em or more apart, one of
      // the two an em or more, are labels set over one another
      // (cross-reference keys printed in a row, each reaching over the
      // next). Phrases flush at one left edge, one of two words or more at
      // least, are phrases stacked in one place (a web page's slides,
      // printed one over the other where the page shows one at a time).
      // Either holds other letters where the two overlap: text drawn over
      // again starts or ends with what it covers, or repeats its letters; a
      // single word drawn over another, or words over a line's tail,
      // strike it over.
      const float lead = right.x - left.x;
      const float tail = std::fabs(right.x + right.width - (left.x + left.width));
      // Two keys in typewriter type, each a word, the later starting two
      // ems or more on and ending where the earlier does, are labels too: a
      // key a few letters longer than the next, set that many letters
      // before it, ends with it ("pagesLTS.roman.local" over
      // "pagesLTS.Roman").
      const bool keys_ending_together = lead >= 2 * em && typewriter_word(a) && typewriter_word(b);
      const bool labels = (std::min(lead, tail) >= 0.5f * em && std::max(lead, tail) >= em) || keys_ending_together;
      const bool phrases = lead < 0.5f * em &&
                           (a.text.find(' ') != std::string::npos || b.text.find(' ') != std::string::npos);
      if ((labels || phrases) && other_letters_there(right, left, lead)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP skip (%s) i=%zu text='%s' j=%zu text='%s'\n",
                            labels ? "labels over one another" : "phrases stacked", i, a.text.c_str(), j,
                            b.text.c_str());
        continue;
      }
      // A word set over the tail of the run left of it, where that run
      // holds only marks, is no text drawn twice: the run's own words stand
      // clear of it.
      if (holds_word_char(right.text) &&
          only_marks_under(left, right.x - left.x,
                           std::min(right.x + right.width, left.x + left.width) - right.x)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP skip (word over marks) i=%zu text='%s' j=%zu text='%s'\n",
                            i, a.text.c_str(), j, b.text.c_str());
        continue;
      }
      if (right_to_left_letters_apart(a.text, b.text)) {
        if (debug)
          diagnostic_printf("[extract-debug] DEDUP skip (right-to-left letters apart) i=%zu text='%s' j=%zu text='%s'\n",
                            i, a.text.c_str(), j, b.text.c_str());
        continue;
      }
      if (debug)
        diagnostic_printf(
            "[extract-debug] DEDUP overlap drop i=%zu text='%s' at (%.1f,%.1f %gx%g) in "
            "favor of j=%zu text='%s' at (%.1f,%.1f %gx%g) overlap_ratio=%.2f\n",
            i, a.text.c_str(), a.x, a.y, a.width, a.height, j, b.text.c_str(), b.x, b.y, b.width, b.height,
            ratio);
      keep[i] = false;
      break;
    }
  }
  size_t w = 0;
  for (size_t i = 0; i < n; ++i)
    if (keep[i]) {
      if (w != i) items[w] = std::move(items[i]);
      ++w;
    }
  items.resize(w);
}

bool item_text_garbled(const TextItem& item) {
  if (item.map_error_majority) return true;
  size_t letters = 0, vowels = 0;
  count_letters(item.text, letters, vowels);
  return letters > 9 && vowels * 10 < letters;
}

bool page_text_garbled(const std::vector<TextItem>& items) {
  size_t letters = 0, vowels = 0;
  for (const auto& it : items) count_letters(it.text, letters, vowels);
  return letters > 29 && vowels * 5 < letters;
}

TextCover text_cover(const PageText& page) {
  TextCover out;
  double area = 0;
  for (const auto& it : page.items) {
    if (item_text_garbled(it)) continue;
    out.bytes += it.text.size();
    area += double(it.width) * it.height;
  }
  const double page_area = double(page.width) * page.height;
  out.coverage = page_area > 0 ? area / page_area : 0;
  return out;
}

bool page_needs_ocr(const PageText& page) {
  if (page.items.empty()) return true;
  if (!(double(page.width) * page.height > 0)) return true;
  const TextCover cover = text_cover(page);
  return cover.coverage < 0.15 || cover.bytes < 20;
}

}  // namespace strata
