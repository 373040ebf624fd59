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
  char32_t c = ctx.at(i);
  if (c != U':' && c != U';') return false;
  size_t j = ctx.next(i);
  if (j < ctx.size() && ctx.at(j) == U'-') j = ctx.next(j);
  if (j >= ctx.size()) return false;
  static constexpr std::u32string_view faces = U"()*/3DOP\\op|";
  return faces.find(ctx.at(j)) != std::u32string_view::npos;
}

bool path_follows(const LintContext& ctx, size_t i) {
  for (size_t j = ctx.next(i), n = 0; j < ctx.size() && n < 256; j = ctx.next(j), ++n) {
    char32_t c = ctx.at(j);
    if (is_white_space(c) || is_cjk_ideograph(c)) return false;
    if (c == U'/') return true;
  }
  return false;
}

// Nearest neighbour that is not invisible, as a position, or -1.
long visible_neighbour(const LintContext& ctx, size_t i, int dir) {
  long j = ctx.step(long(i), dir);
  while (j >= 0 && is_invisible_char(ctx.at(size_t(j)))) j = ctx.step(j, dir);
  return j;
}

// Punctuation that only Chinese text uses.
bool is_chinese_mark(char32_t c) {
  static constexpr std::u32string_view marks = U"，。！？；：、（）【】《》「」『』〔〕";
  return marks.find(c) != std::u32string_view::npos;
}

// Whether the first character from `i` on in direction `dir` that is not a
// blank (same line) is Chinese: the fixes that suit only Chinese text stay
// out of English runs. `i` may be -1 or size().
bool chinese_beside(const LintContext& ctx, long i, int dir) {
  for (long j = i; j >= 0 && size_t(j) < ctx.size(); j = ctx.step(j, dir)) {
    char32_t c = ctx.at(size_t(j));
    if (c == U' ' || c == U'\t' || is_invisible_char(c)) continue;
    return !ctx.is_japanese(size_t(j)) && (is_cjk_ideograph(c) || is_chinese_mark(c));
  }
  return false;
}

// The token around position `i`: the characters up to a blank, a Chinese mark
// or a bracket or quote, at most 256 each way. A file name or path
// ("报告2024.xlsx", "docs/说明") is one token, and a space inside would change it.
bool in_file_name(const LintContext& ctx, size_t i) {
  auto bound = [](char32_t c) {
    return is_white_space(c) || is_chinese_mark(c) || c == U'(' || c == U')' || c == U'[' || c == U']' ||
           c == U'"' || c == U'\'' || c == U'“' || c == U'”' || c == U'<' || c == U'>';
  };
  size_t first = i, last = i;
  for (size_t n = 0; first > 0 && n < 256 && !bound(ctx.at(ctx.prev(first))); ++n) first = ctx.prev(first);
  for (size_t n = 0, after = ctx.next(last); after < ctx.size() && n < 256 && !bound(ctx.at(after));
       ++n, after = ctx.next(last))
    last = after;
  for (size_t j = first; j <= last; j = ctx.next(j))
    if (char32_t c = ctx.at(j); c == U'/' || c == U'\\') return true;
  // A trailing ".ext": one to five ASCII letters or digits, at least one a letter.
  size_t ext = 0;
  bool letter = false;
  size_t j = last;
  while (j > first && is_ascii_alnum(ctx.at(j)) && ext < 6) {
    letter = letter || is_ascii_letter(ctx.at(j));
    ++ext;
    j = ctx.prev(j);
  }
  return ext >= 1 && ext <= 5 && letter && ctx.at(j) == U'.' && j > first && ctx.at(ctx.prev(j)) != U'.';
}

bool numeric_at(const LintContext& ctx, long j) { return j >= 0 && is_numeric(ctx.at(size_t(j))); }

// A full stop that closes a list number such as "(1)." or "[12].".
std::optional<bool> stop_after_bracket(const LintContext& ctx, long bracket) {
  std::u32string collected;
  long j = ctx.back(bracket);
  for (int steps = 0;; ++steps, j = ctx.back(j)) {
    if (steps >= 8) return std::nullopt;
    if (j < 0) break;
    char32_t c = ctx.at(size_t(j));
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
  const size_t n = ctx.size();
  if (n == 0) return out;
  size_t len = 1;
  char32_t a = ctx.decode(0, &len);
  for (size_t i = 0, k = len; k < n; i = k, k += len) {
    char32_t b = ctx.decode(k, &len);
    bool chinese_a = is_cjk_ideograph(a) && !ctx.is_japanese(i);
    bool chinese_b = is_cjk_ideograph(b) && !ctx.is_japanese(k);
    bool hit = (chinese_a && other(b)) || (other(a) && chinese_b);
    a = b;
    if (!hit) continue;
    if (ctx.is_protected(i) || ctx.is_protected(k)) continue;
    if (in_file_name(ctx, i)) continue;
    out.push_back(ctx.finding(rule, k, k, " "));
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
  char32_t c = ctx.at(i);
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
      for (long j = visible_neighbour(ctx, i, -1); j >= 0 && ctx.at(size_t(j)) == U'.';
           j = visible_neighbour(ctx, size_t(j), -1))
        ++run;
      for (long j = visible_neighbour(ctx, i, 1); j >= 0 && ctx.at(size_t(j)) == U'.';
           j = visible_neighbour(ctx, size_t(j), 1))
        ++run;
      if (run >= 3) return false;
      // "说明.txt", "官网.com": a stop before a letter or digit names a file.
      if (next >= 0 && is_ascii_alnum(ctx.at(size_t(next)))) return false;
      if (prev < 0) break;
      char32_t p = ctx.at(size_t(prev));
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
  const size_t n = ctx.size();
  if (n == 0) return out;
  size_t len = 1;
  char32_t a = ctx.decode(0, &len);
  for (size_t i = 0, k = len; k < n; i = k, k += len) {
    char32_t b = ctx.decode(k, &len);
    if (b == U'[' && ctx.chinese_at(i) && !ctx.is_protected(i)) {
      out.push_back(ctx.finding(kCjkLink, k, k, " "));
    } else if (a == U')' && zone_ends_after(ctx, i) && ctx.chinese_at(k) && !ctx.is_protected(k)) {
      out.push_back(ctx.finding(kCjkLink, k, k, " "));
    }
    a = b;
  }
  return out;
}

std::vector<LintFinding> rule_no_space_after_fullwidth(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const size_t n = ctx.size();
  for (size_t i = 0, len = 1; i < n; i += len) {
    char32_t a = ctx.decode(i, &len);
    size_t k = i + len;
    // Only a mark can qualify below: the zone lookup waits for one.
    if (k >= n || ctx.text[k] != ' ' || (!is_fullwidth_mark(a) && !fullwidth_form(a))) continue;
    if (ctx.is_protected(i) || ctx.is_japanese(i)) continue;
    if (!is_fullwidth_mark(a) && !needs_fullwidth(ctx, i)) continue;
    size_t j = k;
    while (j < n && ctx.text[j] == ' ') ++j;
    if (j == n || ctx.text[j] == '\n') continue;
    if ((a == U'‘' || a == U'’' || a == U'“' || a == U'”') && !ctx.chinese_at(j)) continue;
    // English uses the dash too ("json — JSON"): its spacing stays unless Chinese is beside it.
    if (a == U'—' && !chinese_beside(ctx, ctx.back(long(i)), -1) && !chinese_beside(ctx, long(j), 1))
      continue;
    out.push_back(ctx.finding(kNoSpaceAfterFull, k, k + 1, ""));
  }
  return out;
}

std::vector<LintFinding> rule_space_after_halfwidth(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const size_t n = ctx.size();
  for (size_t i = 0, len = 1; i < n; i += len) {
    char32_t a = ctx.decode(i, &len);
    size_t k = i + len;
    if (k >= n || !fullwidth_form(a) || !is_ascii_letter(ctx.at(k))) continue;
    if (ctx.is_protected(i) || ctx.is_protected(k) || emoticon_at(ctx, i)) continue;
    char32_t before = i > 0 ? ctx.at(ctx.prev(i)) : 0;
    if (a == U'!' && i > 0 && before == U'[') continue;
    // "key=a,b;c", "a.b": a mark between letters or digits belongs to an
    // identifier; outside Chinese text the spacing is the writer's.
    if (i > 0 && (is_ascii_alnum(before) || before == U'_')) continue;
    // "说明.txt": a stop right before a letter joins a name to its extension.
    if (a == U'.') continue;
    if (!chinese_beside(ctx, ctx.back(long(i)), -1)) continue;
    if ((a == U'.' || a == U':' || a == U'?') && ((i > 0 && is_ascii_alnum(before)) || path_follows(ctx, i)))
      continue;
    out.push_back(ctx.finding(kSpaceAfterHalf, k, k, " "));
  }
  return out;
}

std::vector<LintFinding> rule_fullwidth_in_chinese(const LintContext& ctx) {
  std::vector<LintFinding> out;
  for (size_t i = 0, len = 1; i < ctx.size(); i += len) {
    char32_t c = ctx.decode(i, &len);
    if (!fullwidth_form(c) || ctx.is_protected(i) || !needs_fullwidth(ctx, i)) continue;
    out.push_back(ctx.finding(kFullwidth, i, i + 1, encode_char(fullwidth_form(c))));
  }
  return out;
}

std::vector<LintFinding> rule_fullwidth_digits(const LintContext& ctx) {
  std::vector<LintFinding> out;
  for (size_t i = 0, len = 1; i < ctx.size(); i += len) {
    char32_t c = ctx.decode(i, &len);
    if (c < 0xFF10 || c > 0xFF19 || ctx.is_protected(i) || ctx.is_japanese(i)) continue;
    out.push_back(ctx.finding(kFullDigits, i, i + 3, std::string(1, char(c - 0xFEE0))));
  }
  return out;
}

std::vector<LintFinding> rule_bracket_kind(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const size_t n = ctx.size();
  // One pass per line pairs each bracket with its close (a stack of the
  // open ones) and notes whether Chinese stands between them: scanning
  // forward from every open bracket was quadratic on a line of unmatched
  // brackets.
  struct Pair {
    size_t open, close;
    bool cjk_inside;
  };
  std::vector<Pair> pairs;
  std::vector<size_t> opens;
  long last_cjk = -1;
  auto flush_line = [&] {
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.open < b.open; });
    for (const Pair& p : pairs) {
      const char32_t c = ctx.at(p.open);
      if (ctx.is_japanese(p.open)) continue;
      const char32_t close_ch = ctx.at(p.close);
      if (c == U'（') {
        if (close_ch == U')') out.push_back(ctx.finding(kBrackets, p.close, p.close + 1, "）"));
        continue;
      }
      if (!p.cjk_inside) continue;
      out.push_back(ctx.finding(kBrackets, p.open, p.open + 1, "（"));
      if (close_ch == U')') out.push_back(ctx.finding(kBrackets, p.close, p.close + 1, "）"));
    }
    pairs.clear();
    opens.clear();
  };
  for (size_t j = 0, len = 1; j < n; j += len) {
    const char32_t c = ctx.decode(j, &len);
    if (c == U'\n') {
      flush_line();
      continue;
    }
    if (!ctx.is_protected(j)) {
      if (c == U'(' || c == U'（') {
        opens.push_back(j);
      } else if ((c == U')' || c == U'）') && !opens.empty()) {
        const size_t open = opens.back();
        opens.pop_back();
        pairs.push_back({open, j, last_cjk > long(open)});
      }
    }
    if (ctx.chinese_at(j)) last_cjk = long(j);
  }
  flush_line();
  return out;
}

std::vector<LintFinding> rule_ellipsis(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const size_t n = ctx.size();
  // Runs of "." (three or more) and runs of "…" (other than two), each made
  // "……" only in Chinese text: English writes "..." and a single "…".
  for (size_t i = 0; i < n;) {
    size_t len = 1;
    char32_t c = ctx.decode(i, &len);
    if (c != U'.' && c != U'…') {
      i += len;
      continue;
    }
    size_t j = i, run = 0;
    for (size_t step = 1; j < n && ctx.decode(j, &step) == c; j += step) ++run;
    bool odd = c == U'.' ? run >= 3 : run != 2;
    if (odd && !ctx.is_protected(i) &&
        (chinese_beside(ctx, ctx.back(long(i)), -1) || chinese_beside(ctx, long(j), 1)))
      out.push_back(ctx.finding(kEllipsis, i, j, "……"));
    i = j;
  }
  return out;
}

std::vector<LintFinding> rule_repeated_marks(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const size_t n = ctx.size();
  for (size_t i = 0; i < n;) {
    size_t len = 1;
    char32_t c = ctx.decode(i, &len);
    size_t j = i + len, run = 1;
    for (size_t step = 1; j < n && ctx.decode(j, &step) == c; j += step) ++run;
    if (run >= 2 && is_fullwidth_mark(c) && c != U'—' && !ctx.is_protected(i) && !ctx.is_japanese(i))
      out.push_back(ctx.finding(kRepeated, i, j, encode_char(c)));
    i = j;
  }
  return out;
}

std::vector<LintFinding> rule_curly_quotes(const LintContext& ctx) {
  std::vector<LintFinding> out;
  const size_t n = ctx.size();
  struct Kind {
    char32_t straight;
    const char* open;
    const char* close;
  };
  for (Kind k : {Kind{U'"', "“", "”"}, Kind{U'\'', "‘", "’"}}) {
    // Quotes pair up in order on each line (an odd one left over stays), so
    // each pair is judged as its closing quote is found.
    auto pair = [&](size_t a, size_t b) {
      size_t after_b = ctx.next(b);
      bool cjk = (a > 0 && ctx.chinese_at(ctx.prev(a))) || (after_b < n && ctx.chinese_at(after_b));
      for (size_t j = ctx.next(a); j < b && !cjk; j = ctx.next(j)) cjk = ctx.chinese_at(j);
      if (!cjk) return;
      // key="值", "键": 1 — quotes of an assignment or a record stay straight.
      char32_t before = a > 0 ? ctx.at(ctx.prev(a)) : U' ', after = after_b < n ? ctx.at(after_b) : U' ';
      if (before == U'=' || before == U':' || is_ascii_alnum(before) || after == U':' || after == U'=')
        return;
      out.push_back(ctx.finding(kQuotes, a, a + 1, k.open));
      out.push_back(ctx.finding(kQuotes, b, b + 1, k.close));
    };
    const char straight = char(k.straight);
    for (size_t line_begin = 0; line_begin < n;) {
      size_t line_end = ctx.text.find('\n', line_begin);
      if (line_end == std::string_view::npos) line_end = n;
      size_t open = std::string_view::npos;
      // The quote is one byte and always begins a character.
      std::string_view line = ctx.text.substr(0, line_end);
      for (size_t i = line.find(straight, line_begin); i < line_end; i = line.find(straight, i + 1)) {
        if (ctx.is_protected(i)) continue;
        if (k.straight == U'\'' && i > 0 && i + 1 < n && is_ascii_alnum(ctx.at(ctx.prev(i))) &&
            is_ascii_alnum(ctx.at(i + 1)))
          continue;
        if (open != std::string_view::npos) {
          pair(open, i);
          open = std::string_view::npos;
        } else {
          open = i;
        }
      }
      line_begin = line_end + 1;
    }
  }
  return out;
}

}  // namespace varo::lint
