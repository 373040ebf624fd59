// Rules 0 to 10: spacing between Chinese and Latin text, full-width and
// half-width punctuation, brackets, ellipses, repeated marks and quotes.
#include <algorithm>
#include <optional>
#include <string>

#include "core/lint/rules.h"

namespace varo::lint {
namespace {

constexpr uint8_t kCjkLatin = 0, kCjkDigit = 1, kCjkLink = 2, kNoSpaceAfterFull = 3, kSpaceAfterHalf = 4,
                  kFullwidth = 5, kFullDigits = 6, kBrackets = 7, kEllipsis = 8, kRepeated = 9, kQuotes = 10;

bool is_fullwidth_mark(char32_t c) {
  static constexpr std::u32string_view marks = U"！（），：；？—‘’“”、。【】";
  return marks.find(c) != std::u32string_view::npos;
}

char32_t fullwidth_form(char32_t c) {
  switch (c) {
    case U'!':
      return U'！';
    case U',':
      return U'，';
    case U'.':
      return U'。';
    case U':':
      return U'：';
    case U';':
      return U'；';
    case U'?':
      return U'？';
    default:
      return 0;
  }
}

bool emoticon_at(const LintContext& ctx, size_t i) {
  const auto& cs = ctx.chars;
  if (cs[i].ch != U':' && cs[i].ch != U';') return false;
  size_t j = i + 1;
  if (j < cs.size() && cs[j].ch == U'-') ++j;
  if (j >= cs.size()) return false;
  static constexpr std::u32string_view faces = U"()*/3DOP\\op|";
  return faces.find(cs[j].ch) != std::u32string_view::npos;
}

bool path_follows(const LintContext& ctx, size_t i) {
  const auto& cs = ctx.chars;
  for (size_t j = i + 1, n = 0; j < cs.size() && n < 256; ++j, ++n) {
    char32_t c = cs[j].ch;
    if (is_white_space(c) || is_cjk_ideograph(c)) return false;
    if (c == U'/') return true;
  }
  return false;
}

// Nearest neighbour that is not invisible, as an index, or -1.
long visible_neighbour(const LintContext& ctx, size_t i, int dir) {
  long j = long(i) + dir;
  while (j >= 0 && size_t(j) < ctx.chars.size() && is_invisible_char(ctx.chars[size_t(j)].ch)) j += dir;
  return (j >= 0 && size_t(j) < ctx.chars.size()) ? j : -1;
}

// Punctuation that only Chinese text uses.
bool is_chinese_mark(char32_t c) {
  static constexpr std::u32string_view marks = U"，。！？；：、（）【】《》「」『』〔〕";
  return marks.find(c) != std::u32string_view::npos;
}

// Whether the first character from `i` on in direction `dir` that is not a
// blank (same line) is Chinese: the fixes that suit only Chinese text stay
// out of English runs.
bool chinese_beside(const LintContext& ctx, long i, int dir) {
  for (long j = i; j >= 0 && size_t(j) < ctx.chars.size(); j += dir) {
    char32_t c = ctx.chars[size_t(j)].ch;
    if (c == U' ' || c == U'\t' || is_invisible_char(c)) continue;
    return !ctx.is_japanese(size_t(j)) && (is_cjk_ideograph(c) || is_chinese_mark(c));
  }
  return false;
}

// The token around index `i`: the characters up to a blank, a Chinese mark or
// a bracket or quote, at most 256 each way. A file name or path ("报告2024.xlsx",
// "docs/说明") is one token, and a space inside would change it.
bool in_file_name(const LintContext& ctx, size_t i) {
  const auto& cs = ctx.chars;
  auto bound = [](char32_t c) {
    return is_white_space(c) || is_chinese_mark(c) || c == U'(' || c == U')' || c == U'[' || c == U']' ||
           c == U'"' || c == U'\'' || c == U'“' || c == U'”' || c == U'<' || c == U'>';
  };
  size_t first = i, last = i;
  for (size_t n = 0; first > 0 && n < 256 && !bound(cs[first - 1].ch); ++n) --first;
  for (size_t n = 0; last + 1 < cs.size() && n < 256 && !bound(cs[last + 1].ch); ++n) ++last;
  for (size_t j = first; j <= last; ++j)
    if (cs[j].ch == U'/' || cs[j].ch == U'\\') return true;
  // A trailing ".ext": one to five ASCII letters or digits, at least one a letter.
  size_t ext = 0;
  bool letter = false;
  size_t j = last;
  while (j > first && is_ascii_alnum(cs[j].ch) && ext < 6) {
    letter = letter || is_ascii_letter(cs[j].ch);
    ++ext;
    --j;
  }
  return ext >= 1 && ext <= 5 && letter && cs[j].ch == U'.' && j > first && cs[j - 1].ch != U'.';
}

bool numeric_at(const LintContext& ctx, long j) { return j >= 0 && is_numeric(ctx.chars[size_t(j)].ch); }

// A full stop that closes a list number such as "(1)." or "[12].".
std::optional<bool> stop_after_bracket(const LintContext& ctx, long bracket) {
  std::u32string collected;
  long j = bracket - 1;
  for (int steps = 0;; ++steps, --j) {
    if (steps >= 8) return std::nullopt;
    if (j < 0) break;
    char32_t c = ctx.chars[size_t(j)].ch;
    if (c == U'(' || c == U'[' || c == U'【' || c == U'（' || is_white_space(c) || is_cjk_ideograph(c)) break;
    if (!is_invisible_char(c)) collected.push_back(c);
  }
  if (collected.size() == 1 && (is_numeric(collected[0]) || is_ascii_letter(collected[0]))) return false;
  if (collected.size() >= 2) {
    bool all_numeric = true;
    for (char32_t c : collected) all_numeric = all_numeric && is_numeric(c);
    if (all_numeric) return false;
  }
  return std::nullopt;
}

// A template so the per-character test inlines: it runs on every pair of the text.
template <typename Other>
std::vector<LintFinding> space_between(const LintContext& ctx, uint8_t rule, Other other) {
  std::vector<LintFinding> out;
  const auto& cs = ctx.chars;
  for (size_t i = 0; i + 1 < cs.size(); ++i) {
    char32_t a = cs[i].ch, b = cs[i + 1].ch;
    if (!((ctx.chinese_at(i) && other(b)) || (other(a) && ctx.chinese_at(i + 1)))) continue;
    if (ctx.is_protected(cs[i].offset) || ctx.is_protected(cs[i + 1].offset)) continue;
    if (in_file_name(ctx, i)) continue;
    out.push_back(ctx.finding(rule, cs[i + 1].offset, cs[i + 1].offset, " "));
  }
  return out;
}

// Zones are sorted and disjoint, so their ends rise: a binary search finds one.
bool zone_ends_after(const LintContext& ctx, size_t offset) {
  auto it = std::lower_bound(ctx.zones.begin(), ctx.zones.end(), offset + 1,
                             [](const Zone& z, size_t end) { return z.end < end; });
  return it != ctx.zones.end() && it->end == offset + 1;
}

}  // namespace

bool needs_fullwidth(const LintContext& ctx, size_t i) {
  char32_t c = ctx.chars[i].ch;
  if (!fullwidth_form(c)) return false;
  long prev = visible_neighbour(ctx, i, -1), next = visible_neighbour(ctx, i, 1);
  bool cjk_prev = prev >= 0 && ctx.chinese_at(size_t(prev));
  bool cjk_next = next >= 0 && ctx.chinese_at(size_t(next));
  if (!cjk_prev && !cjk_next) return false;
  if (emoticon_at(ctx, i)) return false;
  switch (c) {
    case U'!':
      return true;
    case U',':
    case U';':
      return !(numeric_at(ctx, prev) && numeric_at(ctx, next));
    case U':':
      if (numeric_at(ctx, prev) && numeric_at(ctx, next)) return false;
      break;
    case U'.': {
      size_t run = 1;
      for (long j = visible_neighbour(ctx, i, -1); j >= 0 && ctx.chars[size_t(j)].ch == U'.';
           j = visible_neighbour(ctx, size_t(j), -1))
        ++run;
      for (long j = visible_neighbour(ctx, i, 1); j >= 0 && ctx.chars[size_t(j)].ch == U'.';
           j = visible_neighbour(ctx, size_t(j), 1))
        ++run;
      if (run >= 3) return false;
      // "说明.txt", "官网.com": a stop before a letter or digit names a file.
      if (next >= 0 && is_ascii_alnum(ctx.chars[size_t(next)].ch)) return false;
      if (prev < 0) break;
      char32_t p = ctx.chars[size_t(prev)].ch;
      if (is_numeric(p) || is_ascii_letter(p)) return false;
      if (p == U')' || p == U']' || p == U'】' || p == U'）') {
        if (auto list_number = stop_after_bracket(ctx, prev)) return *list_number;
      }
      break;
    }
    default:
      break;
  }
  return !path_follows(ctx, i);
}

std::vector<LintFinding> rule_space_cjk_latin(const LintContext& ctx) {
  return space_between(ctx, kCjkLatin, [](char32_t c) { return is_ascii_letter(c); });
}

std::vector<LintFinding> rule_space_cjk_digit(const LintContext& ctx) {
  return space_between(ctx, kCjkDigit, [](char32_t c) { return is_ascii_digit(c); });
}

std::vector<LintFinding> rule_space_cjk_link(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const auto& cs = ctx.chars;
  for (size_t i = 0; i + 1 < cs.size(); ++i) {
    const CharAt &a = cs[i], &b = cs[i + 1];
    if (ctx.chinese_at(i) && b.ch == U'[' && !ctx.is_protected(a.offset)) {
      out.push_back(ctx.finding(kCjkLink, b.offset, b.offset, " "));
    } else if (a.ch == U')' && zone_ends_after(ctx, a.offset) && ctx.chinese_at(i + 1) &&
               !ctx.is_protected(b.offset)) {
      out.push_back(ctx.finding(kCjkLink, b.offset, b.offset, " "));
    }
  }
  return out;
}

std::vector<LintFinding> rule_no_space_after_fullwidth(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const auto& cs = ctx.chars;
  for (size_t i = 0; i + 1 < cs.size(); ++i) {
    char32_t a = cs[i].ch;
    // Only a mark can qualify below: the zone lookup waits for one.
    if (cs[i + 1].ch != U' ' || (!is_fullwidth_mark(a) && !fullwidth_form(a))) continue;
    if (ctx.is_protected(cs[i].offset) || ctx.is_japanese(i)) continue;
    if (!is_fullwidth_mark(a) && !needs_fullwidth(ctx, i)) continue;
    size_t j = i + 1;
    while (j < cs.size() && cs[j].ch == U' ') ++j;
    if (j == cs.size() || cs[j].ch == U'\n') continue;
    if ((a == U'‘' || a == U'’' || a == U'“' || a == U'”') && !ctx.chinese_at(j)) continue;
    // English uses the dash too ("json — JSON"): its spacing stays unless Chinese is beside it.
    if (a == U'—' && !chinese_beside(ctx, long(i) - 1, -1) && !chinese_beside(ctx, long(j), 1)) continue;
    out.push_back(ctx.finding(kNoSpaceAfterFull, cs[i + 1].offset, cs[i + 1].offset + 1, ""));
  }
  return out;
}

std::vector<LintFinding> rule_space_after_halfwidth(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const auto& cs = ctx.chars;
  for (size_t i = 0; i + 1 < cs.size(); ++i) {
    char32_t a = cs[i].ch;
    if (!fullwidth_form(a) || !is_ascii_letter(cs[i + 1].ch)) continue;
    if (ctx.is_protected(cs[i].offset) || ctx.is_protected(cs[i + 1].offset) || emoticon_at(ctx, i)) continue;
    if (a == U'!' && i > 0 && cs[i - 1].ch == U'[') continue;
    // "key=a,b;c", "a.b": a mark between letters or digits belongs to an
    // identifier; outside Chinese text the spacing is the writer's.
    if (i > 0 && (is_ascii_alnum(cs[i - 1].ch) || cs[i - 1].ch == U'_')) continue;
    // "说明.txt": a stop right before a letter joins a name to its extension.
    if (a == U'.') continue;
    if (!chinese_beside(ctx, long(i) - 1, -1)) continue;
    if ((a == U'.' || a == U':' || a == U'?') &&
        ((i > 0 && is_ascii_alnum(cs[i - 1].ch)) || path_follows(ctx, i)))
      continue;
    out.push_back(ctx.finding(kSpaceAfterHalf, cs[i + 1].offset, cs[i + 1].offset, " "));
  }
  return out;
}

std::vector<LintFinding> rule_fullwidth_in_chinese(const LintContext& ctx) {
  std::vector<LintFinding> out;
  for (size_t i = 0; i < ctx.chars.size(); ++i) {
    if (!fullwidth_form(ctx.chars[i].ch) || ctx.is_protected(ctx.chars[i].offset) || !needs_fullwidth(ctx, i))
      continue;
    size_t off = ctx.chars[i].offset;
    out.push_back(ctx.finding(kFullwidth, off, off + 1, encode_char(fullwidth_form(ctx.chars[i].ch))));
  }
  return out;
}

std::vector<LintFinding> rule_fullwidth_digits(const LintContext& ctx) {
  std::vector<LintFinding> out;
  for (size_t i = 0; i < ctx.chars.size(); ++i) {
    const CharAt& c = ctx.chars[i];
    if (c.ch < 0xFF10 || c.ch > 0xFF19 || ctx.is_protected(c.offset) || ctx.is_japanese(i)) continue;
    out.push_back(ctx.finding(kFullDigits, c.offset, c.offset + 3, std::string(1, char(c.ch - 0xFEE0))));
  }
  return out;
}

std::vector<LintFinding> rule_bracket_kind(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const auto& cs = ctx.chars;
  auto matching_close = [&](size_t s) -> long {
    int depth = 0;
    for (size_t j = s; j < cs.size(); ++j) {
      char32_t c = cs[j].ch;
      if (c == U'\n') return -1;
      if (ctx.is_protected(cs[j].offset)) continue;
      if (c == U'(' || c == U'（') {
        ++depth;
      } else if (c == U')' || c == U'）') {
        if (depth == 1) return long(j);
        --depth;
      }
    }
    return -1;
  };
  for (size_t i = 0; i < cs.size(); ++i) {
    char32_t c = cs[i].ch;
    if ((c != U'(' && c != U'（') || ctx.is_protected(cs[i].offset) || ctx.is_japanese(i)) continue;
    long m = matching_close(i);
    if (m < 0) continue;
    const CharAt& close = cs[size_t(m)];
    if (c == U'（') {
      if (close.ch == U')') out.push_back(ctx.finding(kBrackets, close.offset, close.offset + 1, "）"));
      continue;
    }
    bool cjk_inside = false;
    for (size_t j = i + 1; j < size_t(m) && !cjk_inside; ++j) cjk_inside = ctx.chinese_at(j);
    if (!cjk_inside) continue;
    out.push_back(ctx.finding(kBrackets, cs[i].offset, cs[i].offset + 1, "（"));
    if (close.ch == U')') out.push_back(ctx.finding(kBrackets, close.offset, close.offset + 1, "）"));
  }
  return out;
}

std::vector<LintFinding> rule_ellipsis(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const auto& cs = ctx.chars;
  // Runs of "." (three or more) and runs of "…" (other than two), each made
  // "……" only in Chinese text: English writes "..." and a single "…".
  for (size_t i = 0; i < cs.size();) {
    char32_t c = cs[i].ch;
    if (c != U'.' && c != U'…') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < cs.size() && cs[j].ch == c) ++j;
    bool odd = c == U'.' ? j - i >= 3 : j - i != 2;
    if (odd && !ctx.is_protected(cs[i].offset) &&
        (chinese_beside(ctx, long(i) - 1, -1) || chinese_beside(ctx, long(j), 1))) {
      size_t end = j < cs.size() ? cs[j].offset : ctx.text.size();
      out.push_back(ctx.finding(kEllipsis, cs[i].offset, end, "……"));
    }
    i = j;
  }
  return out;
}

std::vector<LintFinding> rule_repeated_marks(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const auto& cs = ctx.chars;
  for (size_t i = 0; i < cs.size();) {
    char32_t c = cs[i].ch;
    size_t j = i + 1;
    while (j < cs.size() && cs[j].ch == c) ++j;
    if (j - i >= 2 && is_fullwidth_mark(c) && c != U'—' && !ctx.is_protected(cs[i].offset) &&
        !ctx.is_japanese(i)) {
      size_t end = j < cs.size() ? cs[j].offset : ctx.text.size();
      out.push_back(ctx.finding(kRepeated, cs[i].offset, end, encode_char(c)));
    }
    i = j;
  }
  return out;
}

std::vector<LintFinding> rule_curly_quotes(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const auto& cs = ctx.chars;
  struct Kind {
    char32_t straight;
    const char* open;
    const char* close;
  };
  for (Kind k : {Kind{U'"', "“", "”"}, Kind{U'\'', "‘", "’"}}) {
    size_t line_begin = 0;
    while (line_begin < cs.size()) {
      size_t line_end = line_begin;
      while (line_end < cs.size() && cs[line_end].ch != U'\n') ++line_end;
      std::vector<size_t> quotes;
      for (size_t i = line_begin; i < line_end; ++i) {
        if (cs[i].ch != k.straight || ctx.is_protected(cs[i].offset)) continue;
        if (k.straight == U'\'' && i > 0 && i + 1 < cs.size() && is_ascii_alnum(cs[i - 1].ch) &&
            is_ascii_alnum(cs[i + 1].ch))
          continue;
        quotes.push_back(i);
      }
      for (size_t q = 0; q + 1 < quotes.size(); q += 2) {
        size_t a = quotes[q], b = quotes[q + 1];
        bool cjk = (a > 0 && ctx.chinese_at(a - 1)) || (b + 1 < cs.size() && ctx.chinese_at(b + 1));
        for (size_t j = a + 1; j < b && !cjk; ++j) cjk = ctx.chinese_at(j);
        if (!cjk) continue;
        // key="值", "键": 1 — quotes of an assignment or a record stay straight.
        char32_t before = a > 0 ? cs[a - 1].ch : U' ', after = b + 1 < cs.size() ? cs[b + 1].ch : U' ';
        if (before == U'=' || before == U':' || is_ascii_alnum(before) || after == U':' || after == U'=')
          continue;
        out.push_back(ctx.finding(kQuotes, cs[a].offset, cs[a].offset + 1, k.open));
        out.push_back(ctx.finding(kQuotes, cs[b].offset, cs[b].offset + 1, k.close));
      }
      line_begin = line_end + 1;
    }
  }
  return out;
}

}  // namespace varo::lint
