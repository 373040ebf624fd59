#include "libs/strata/layout/paragraphs.h"

#include <algorithm>
#include <cmath>

#include "libs/strata/layout/render.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

bool url_char(char32_t c) {
  if (c < 128 && (is_ascii_alpha(c) || is_ascii_digit(c))) return true;
  static const std::u32string extra = U"-._~:/?#[]@!$&'()*+,;=%";
  return extra.find(c) != std::u32string::npos;
}

bool cjk_meets_cjk(std::string_view prev, std::string_view next) {
  return is_cjk_wide(last_char(trim_end(prev))) && is_cjk_wide(first_char(trim_start(next)));
}

// Whether `s` holds `word` (lower-case ASCII) in any case.
static bool contains_ascii_nocase(std::string_view s, std::string_view word) {
  for (size_t i = 0; i + word.size() <= s.size(); ++i)
    if ((s[i] | 0x20) == word[0] && istarts_with(s.substr(i), word)) return true;
  return false;
}

bool url_runs_on(std::string_view prev, std::string_view next) {
  // The address at the end of `prev` starts with one of these.
  if (!contains_ascii_nocase(prev, "http") && !contains_ascii_nocase(prev, "www.") &&
      !contains_ascii_nocase(prev, "ftp:"))
    return false;
  auto p = utf8_decode(trim_end(prev));
  size_t s = p.size();
  while (s > 0 && url_char(p[s - 1])) --s;
  std::u32string T = p.substr(s);
  size_t lead = 0;
  while (lead < T.size() && (T[lead] == U'(' || T[lead] == U'[' || T[lead] == U'\'')) ++lead;
  T = T.substr(lead);
  std::string Ts = utf8_encode(T);
  if (!(istarts_with(Ts, "http:") || istarts_with(Ts, "https:") || istarts_with(Ts, "www.") ||
        istarts_with(Ts, "ftp:")))
    return false;
  auto nt = trim_start(next);
  size_t e = 0;
  auto nc = utf8_decode(nt);
  while (e < nc.size() && !is_space(nc[e])) ++e;
  if (e == 0) return false;
  std::u32string W = nc.substr(0, e);
  std::string Ws = utf8_encode(W);
  if (istarts_with(Ws, "http:") || istarts_with(Ws, "https:") || istarts_with(Ws, "ftp:")) return false;
  static const std::u32string closers = U".,;:!?)>]\"'\uFF09\u201D\u300D\uFF0C\u3002\uFF1B";
  while (!W.empty() && closers.find(W.back()) != std::u32string::npos) W.pop_back();
  if (W.empty()) return false;
  for (char32_t c : W)
    if (!url_char(c)) return false;
  bool has_dot = W.find(U'.') != std::u32string::npos;
  bool has_dash = W.find(U'-') != std::u32string::npos;
  bool has_digit = std::any_of(W.begin(), W.end(), [](char32_t c) { return is_ascii_digit(c); });
  bool host_like = has_dot && (has_dash || has_digit || (!T.empty() && T.back() == U'/'));
  static const std::u32string path = U"/?=&#%_";
  size_t n = 0;
  for (char32_t c : W)
    if (path.find(c) != std::u32string::npos) ++n;
  if (n >= 2) return true;
  static const std::u32string starters = U"/.-_?=&#%~";
  if (host_like || starters.find(W[0]) != std::u32string::npos || (n == 1 && W.size() >= 8)) return true;
  static const std::u32string enders = U"-_=&%";
  return !T.empty() && enders.find(T.back()) != std::u32string::npos;
}

// An en or em dash closing a line right after a word ("minutes–") runs
// on into the next line's word with no space: the dash is no hyphen to
// remove, and TeX breaks after it without a space on either side. So does
// a hyphen written after a figure ("7-" then "JUN-1991"): TeX hyphenates
// no figures, so the break is at the written hyphen, which stays. A minus
// sign after a term ("a = b−" then "c") is no hyphen either: the
// formula runs on; nor is a hyphen the text has written (a compound's
// before a capital, one after a one-letter term).
bool dash_runs_on(std::string_view prev, std::string_view next) {
  if (written_hyphen_runs_on(prev, next)) return true;
  auto p = utf8_decode(trim_end(prev));
  if (p.size() >= 2 && p.back() == U'-' && is_ascii_digit(p[p.size() - 2]))
    return is_alnum(first_char(trim_start(next)));
  // Nor does it break a word before a figure: a hyphen between a word and
  // a number opening the next line is written ("DCMC-" then "1,"). A word
  // that opens with figures ("11pt", a label in the margin) is no such
  // number.
  if (p.size() >= 2 && p.back() == U'-' && is_alpha(p[p.size() - 2])) {
    auto n = utf8_decode(trim_start(next).substr(0, 32));
    size_t k = 0;
    while (k < n.size() && is_ascii_digit(n[k])) ++k;
    if (k > 0 && (k == n.size() || !is_alpha(n[k]))) return true;
  }
  if (p.size() >= 2 && p.back() == 0x2212 && !is_space(p[p.size() - 2])) {
    char32_t n = first_char(trim_start(next));
    return n != 0 && !is_space(n);
  }
  if (p.size() < 2 || !is_dash(p.back()) || is_space(p[p.size() - 2]) || is_dash(p[p.size() - 2]))
    return false;
  char32_t n = first_char(trim_start(next));
  return n != 0 && !is_space(n) && !is_dash_or_hyphen(n);
}

// A version's label alone ("v2.0", "v1.4a", "v3.10.2") after a line that
// ends in a figure, the page a change history's entry runs its leaders to:
// the label opens the next version's changes atop the next column, no
// word of the entry before it.
bool version_label_after_page(std::string_view prev, std::string_view next) {
  const auto p = trim_end(prev);
  if (p.empty() || !is_ascii_digit(static_cast<unsigned char>(p.back()))) return false;
  auto n = trim(next);
  if (n.size() < 2 || n.size() > 16 || n[0] != 'v' || !is_ascii_digit(static_cast<unsigned char>(n[1])))
    return false;
  if (n.back() == '.') n.remove_suffix(1);
  size_t k = version_figures(n, 1).first;
  // A letter or two may follow the figures ("v1.2a").
  size_t letters = 0;
  while (k < n.size() && n[k] >= 'a' && n[k] <= 'z' && letters < 2) ++k, ++letters;
  return k == n.size();
}

bool opens_with_dash(std::string_view text) {
  auto t = utf8_decode(trim_start(text).substr(0, 8));
  return t.size() >= 3 && is_dash(t[0]) && is_space(t[1]) && !is_space(t[2]);
}

bool opens_like_author_entry(std::string_view text) {
  auto t = utf8_decode(trim_start(text).substr(0, 160));
  static const std::u32string particles[] = {U"van", U"von", U"de", U"der", U"den",
                                             U"da",  U"di",  U"du", U"le",  U"la"};
  size_t i = 0, names = 0;
  bool surname = false;
  while (names < 4) {
    size_t j = i;
    while (j < t.size() && (is_alpha(t[j]) || t[j] == U'-' || t[j] == U'\'' || t[j] == 0x2019)) ++j;
    if (j == i) return false;
    auto word = t.substr(i, j - i);
    bool particle = std::find(std::begin(particles), std::end(particles), word) != std::end(particles);
    if (!particle && !is_upper(word[0])) return false;
    surname = !particle;
    ++names;
    i = j;
    if (i < t.size() && t[i] == U',') break;
    if (i >= t.size() || t[i] != U' ') return false;
    ++i;
  }
  if (!surname || i + 3 >= t.size() || t[i] != U',' || t[i + 1] != U' ') return false;
  return is_upper(t[i + 2]) && t[i + 3] == U'.';
}

bool names_a_year(std::string_view text) {
  auto t = utf8_decode(text);
  for (size_t i = 0; i + 4 <= t.size(); ++i) {
    if (i > 0 && (is_alnum(t[i - 1]))) continue;
    // An author's works of one year are told apart by a letter after it
    // ("1999a", "2003b").
    size_t e = i + 4;
    if (e < t.size() && t[e] >= U'a' && t[e] <= U'z' && !(e + 1 < t.size() && is_alnum(t[e + 1]))) ++e;
    if (e < t.size() && is_alnum(t[e])) continue;
    if (!std::all_of(t.begin() + i, t.begin() + i + 4, [](char32_t c) { return c >= U'0' && c <= U'9'; }))
      continue;
    int y = (t[i] - U'0') * 1000 + (t[i + 1] - U'0') * 100 + (t[i + 2] - U'0') * 10 + (t[i + 3] - U'0');
    if (y >= 1500 && y <= 2099) return true;
  }
  return false;
}

// Thai sets no space between its words, and a line breaks between two of
// them far more often than at a space (which parts phrases): Thai letters
// meeting over a line's end run on. Thai figures ("๒. แพ็กเกจ", an item's
// number) stand apart as Latin ones do.
static bool thai_meets_thai(std::string_view prev, std::string_view next) {
  auto thai = [](char32_t c) { return c >= 0x0E01 && c <= 0x0E4F; };
  return thai(last_char(trim_end(prev))) && thai(first_char(trim_start(next)));
}

bool link_closes_line(std::string_view markdown, std::string_view next_markdown) {
  const auto m = trim_end(markdown);
  // Asked at every line's join: the link's target holds no space, so it is
  // sought only past the last one, not back through the whole paragraph.
  if (!m.ends_with(')')) return false;
  const size_t space = m.rfind(' ');
  const size_t from = space == std::string_view::npos ? 0 : space + 1;
  const size_t q = m.substr(from).rfind("](");
  if (q == std::string_view::npos) return false;
  const size_t p = from + q;
  // A link's text ending where an address breaks ("…/specs/" over
  // "a502.htm") may mark the first piece alone; and a figure opening the
  // next line may be an entry's number, the link going on from the text.
  auto text = m.substr(0, p);
  while (!text.empty() && (text.back() == '`' || text.back() == '*' || text.back() == '_')) text.remove_suffix(1);
  if (text.empty() || std::string_view("/-_=&%.").find(text.back()) != std::string_view::npos) return false;
  // A link whose text spells its whole target ends its address, whatever
  // the next line opens on (a margin label "9.47:5" under a DOI).
  if (const size_t open = text.rfind('['); open != std::string_view::npos) {
    auto shown = text.substr(open + 1);
    while (!shown.empty() && (shown.front() == '`' || shown.front() == '*' || shown.front() == '_'))
      shown.remove_prefix(1);
    const auto target = m.substr(p + 2, m.size() - p - 3);
    if (shown.size() >= 8 && shown.find("://") != std::string_view::npos && unescape_markdown(shown) == target)
      return true;
  }
  auto n = trim_start(next_markdown);
  while (!n.empty() && (n.front() == '*' || n.front() == '_')) n.remove_prefix(1);
  return !n.empty() && is_ascii_alpha(static_cast<unsigned char>(n.front()));
}

bool join_tight(std::string_view prev, std::string_view next, bool address_closed) {
  return (!address_closed && url_runs_on(prev, next)) || cjk_meets_cjk(prev, next) || thai_meets_thai(prev, next) ||
         dash_runs_on(prev, next);
}

static bool armenian_letter(char32_t c) {
  return (c >= 0x0531 && c <= 0x0556) || (c >= 0x0561 && c <= 0x0587);
}

static bool armenian_break_continues(std::string_view before, std::string_view after) {
  if (!before.ends_with("\u058A")) return false;
  const char32_t last = last_char(before.substr(0, before.size() - std::string_view("\u058A").size()));
  const char32_t next = first_char(after);
  return armenian_letter(last) && next >= 0x0561 && next <= 0x0587;
}

// A name whose words each open on a capital inside it ("PointName"),
// broken at a hyphen: the part before holds a capital after a small
// letter, and the next text opens on a capital and a small letter.
static bool inner_capitals_continue(std::string_view before, std::string_view next) {
  const auto a = utf8_decode(before.substr(before.size() > 64 ? before.size() - 64 : 0));
  size_t s = a.size();
  while (s > 0 && is_alpha(a[s - 1])) --s;
  bool inner = false;
  for (size_t k = s + 1; k < a.size() && !inner; ++k) inner = is_lower(a[k - 1]) && is_upper(a[k]);
  const auto b = utf8_decode(next.substr(0, std::min<size_t>(next.size(), 8)));
  return inner && b.size() >= 2 && is_upper(b[0]) && is_lower(b[1]);
}

// The emphasis marks ("*", "**", "***") a Markdown text ends with (at_end)
// or opens with; 0 when none, or when a star is escaped or one of more.
static size_t emphasis_marks(std::string_view t, bool at_end) {
  size_t k = 0;
  while (k < t.size() && k < 4 && t[at_end ? t.size() - 1 - k : k] == '*') ++k;
  if (k == 0 || k > 3 || k == t.size()) return 0;
  char next = t[at_end ? t.size() - 1 - k : k];
  if (next == ' ' || (at_end && next == '\\')) return 0;
  return k;
}

uint8_t join_text(std::string& buffer, std::string_view test, std::string_view append, bool tight) {
  if (test.empty()) return 0;
  if (buffer.empty()) {
    buffer += append;
    return 1;
  }
  std::string_view before = trim_end(buffer), after = trim_start(append);
  size_t k = emphasis_marks(before, true);
  if (tight) {
    // Emphasis on both sides of a tight break is one span too
    // ("*Attribution-*" then "*NonCommercial*"): its marks meeting
    // ("-**N") would close and open it again, which reads as stars.
    if (k && emphasis_marks(after, false) == k) {
      buffer.resize(before.size() - k);
      buffer += after.substr(k);
      return 2;
    }
    buffer.resize(before.size());
    buffer += after;
    return 2;
  }
  // An emphasis that runs on over the line break is one span, not one a
  // line: "*propo-*" then "*sition text.*" is "*proposition text.*".
  if (k && emphasis_marks(after, false) == k) {
    std::string_view inner = before.substr(0, before.size() - k);
    std::string_view next = trim_start(test);
    while (!next.empty() && next.front() == '*') next.remove_prefix(1);
    bool hyphen = hyphen_continues(inner, next);
    std::string rest(after.substr(k));
    buffer.resize(inner.size() - (hyphen ? 1 : 0));
    if (!hyphen) buffer += ' ';
    buffer += rest;
    return hyphen ? 3 : 4;
  }
  // A bold span that ends at a word broken over the line's end, the word
  // going on in the text's face ("**… fibre prod-**" then "ucts) 33"): the
  // word is whole, the span closed where it was. An italic one ending in a
  // hyphen is more often an example's written hyphen ("*слов-*", a word's
  // piece), left as it stands.
  if (k == 2 && emphasis_marks(after, false) == 0) {
    std::string_view inner = before.substr(0, before.size() - k);
    if (hyphen_continues(inner, trim_start(test))) {
      std::string marks(before.substr(before.size() - k));
      std::string rest(after);
      buffer.resize(inner.size() - 1);
      buffer += marks;
      buffer += rest;
      return 3;
    }
  }
  // A typewriter word broken at a hyphen over the line end is one code
  // span; the hyphen stays, since code may well have one of its own
  // ("`docu-`" then "`ment`" is "`docu-ment`"). So is a name in capitals
  // ("`SOURCE_DA-`" then "`TE_EPOCH`"), and one whose words each open on a
  // capital ("`\pointPointName-`" then "`MinusLinesToOmit`").
  if (before.size() >= 3 && before.ends_with("-`") && !before.ends_with("``") &&
      is_alpha(before[before.size() - 3]) && after.size() >= 2 && after[0] == '`' && after[1] != '`') {
    const std::string_view word = before.substr(0, before.size() - 2), rest = after.substr(1);
    if (is_lower(first_char(rest)) || capitals_continue(word, rest) || inner_capitals_continue(word, rest)) {
      buffer.resize(before.size() - 1);
      buffer += after.substr(1);
      return 2;
    }
  }
  // A code name broken after one of its underscores
  // ("`\l__pkg_appendices_-`" then "`chapter_level_bool`"): the hyphen
  // is the documentation's break mark, since such names take none of
  // their own, and the name is whole without it.
  if (before.size() >= 4 && before.ends_with("_-`") && after.size() >= 2 && after[0] == '`' &&
      is_alpha(first_char(after.substr(1)))) {
    buffer.resize(before.size() - 2);
    buffer += after.substr(1);
    return 3;
  }
  // The hyphen after a typewriter word, in the text's face, is the
  // typesetter's break and no character of the code: "`\renew`-" then
  // "`command`" is "`\renewcommand`". After a single letter ("`a`-" then
  // "`z`") it is written, as after a word's single letter.
  if (before.size() >= 5 && before.ends_with("`-") && is_alpha(before[before.size() - 3]) &&
      is_alpha(before[before.size() - 4]) && after.size() >= 2 && after[0] == '`' && after[1] != '`' &&
      is_alpha(first_char(after.substr(1)))) {
    buffer.resize(before.size() - 2);
    buffer += after.substr(1);
    return 3;
  }
  if (hyphen_continues(buffer, test)) {
    buffer.resize(trim_end(buffer).size());
    buffer.pop_back();
    buffer += trim_start(append);
    return 3;
  }
  // Armenian breaks a word over a line's end with a mark of its own
  // (U+058A), which the word does not hold: the word is whole without it.
  if (armenian_break_continues(before, after)) {
    buffer.resize(before.size() - std::string_view("\u058A").size());
    buffer += after;
    return 3;
  }
  buffer += ' ';
  buffer += append;
  return 4;
}

std::string unescape_markdown(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 < text.size()) out += text[++i];
      continue;
    }
    out += text[i];
  }
  return out;
}

uint8_t link_join(std::string& buffer, std::string_view next, bool tight) {
  size_t p = buffer.rfind("](");
  if (p == std::string::npos) return 3;
  std::string c = buffer.substr(p);
  if (c.empty() || c.back() != ')') return 3;
  if (next.empty() || next[0] != '[') return 3;
  size_t d = next.find(c);
  if (d == std::string_view::npos || d < 1) return 3;
  std::string L(next.substr(1, d - 1));
  if (L.find(']') != std::string::npos) return 3;
  std::string U = c.substr(2, c.size() - 3);
  while (!U.empty() && U.front() == '<') U.erase(U.begin());
  while (!U.empty() && U.back() == '>') U.pop_back();
  std::string before = buffer.substr(0, p);
  size_t ws = before.find_last_of(" [");
  std::string A = unescape_markdown(ws == std::string::npos ? before : before.substr(ws + 1));
  std::string B = unescape_markdown(L.substr(0, L.find(' ')));
  // The link's text may be code: its fences are no part of the address.
  const bool code = A.find('`') != std::string::npos || B.find('`') != std::string::npos;
  std::erase(A, '`');
  std::erase(B, '`');
  // An address broken over the line end is one word again where its two
  // pieces run on in the address. Words of letters alone ("OpenType" over
  // "Layout", named so in the address's path) are two words: an
  // address's broken piece is in typewriter type or holds a stop, a slash,
  // a figure or the like.
  auto addressy = [](std::string_view w) {
    return std::any_of(w.begin(), w.end(), [](char ch) {
      return (ch >= '0' && ch <= '9') || std::string_view("./:@?=&#_~%-").find(ch) != std::string_view::npos;
    });
  };
  bool t = tight || (!A.empty() && !B.empty() && (code || addressy(A) || addressy(B)) &&
                     U.find(A + B) != std::string::npos);
  uint8_t outcome;
  std::string nb = before;
  if (t) {
    outcome = 0;
  } else if (hyphen_continues(before, L)) {
    if (!nb.empty()) nb.pop_back();
    outcome = 1;
  } else if (const size_t k = emphasis_marks(before, true);
             k && emphasis_marks(L, false) == k &&
             hyphen_continues(std::string_view(before).substr(0, before.size() - k),
                              std::string_view(L).substr(k))) {
    // An emphasised word broken at a hyphen inside the link is one word in
    // one span: "[*Introduk-*" then "*tion til*](…)" is "[*Introduktion til*](…)".
    nb.resize(nb.size() - k - 1);
    L.erase(0, k);
    outcome = 1;
  } else {
    nb += ' ';
    outcome = 2;
  }
  // Typewriter text on both sides of a tight break is one code span.
  auto single_tick_end = [](std::string_view s) { return s.ends_with('`') && !s.ends_with("``"); };
  auto single_tick_start = [](std::string_view s) { return s.starts_with('`') && !s.starts_with("``"); };
  if (outcome == 0 && single_tick_end(nb) && single_tick_start(L)) {
    nb.pop_back();
    L.erase(0, 1);
  }
  nb += L;
  nb += next.substr(d);
  buffer = nb;
  return outcome;
}

BlockJoin join_line_text(std::string& block_text, const std::optional<std::string>& reference,
                         const std::string& line_text, const std::string& append) {
  std::string N = heading_text_normalise(line_text);
  bool tight = join_tight(reference ? *reference : block_text, N, link_closes_line(block_text, append));
  uint8_t o = link_join(block_text, append, tight);
  if (o != 3) return BlockJoin{false, o};
  return BlockJoin{true, join_text(block_text, N, append, tight)};
}

Rect line_box(const ProjectedLine& l) { return Rect{l.x, l.y, l.width, l.height}; }

PendingParagraph paragraph_from_line(const ProjectedLine& line) {
  PendingParagraph p;
  p.runs = line_runs(line);
  p.markdown = runs_markdown(p.runs);
  p.text = heading_text_normalise(line.text);
  p.bold = line_bold_state(line);
  p.italic = line_italic(line);
  p.box = line_box(line);
  p.last_line = line;
  return p;
}

PendingParagraph paragraph_from_heading(const std::string& text, std::optional<Rect> box,
                                        const ProjectedLine& line) {
  PendingParagraph p;
  p.text = text;
  p.markdown = text;
  p.runs = single_run(text, Style{}, false);
  p.bold = 2;
  p.box = box;
  p.last_line = line;
  return p;
}

// A line's items from left to right, blanks left out.
static std::vector<const TextItem*> items_by_x(const ProjectedLine& line) {
  std::vector<const TextItem*> out;
  for (const auto& it : line.items)
    if (!trim(it.text).empty()) out.push_back(&it);
  std::stable_sort(out.begin(), out.end(),
                   [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
  return out;
}

// A name in typewriter type that opens a line, one word set apart from the
// text after it by a word space or more (a macro's name the doc package
// sets in the margin, or code opening a line).
// With `any_face`, any face other than the text's will do (a bitmap font's
// typewriter, which no font name tells), set apart by half an em or more:
// a justified line's first word, its spaces stretched wide, is in the
// text's face and no name.
static bool opens_with_name(const std::vector<const TextItem*>& items, float em, bool any_face = false) {
  if (items.size() < 2) return false;
  const bool code = item_style(*items[0]).code && !item_style(*items[1]).code;
  if (!code && !(any_face && items[0]->font_name != items[1]->font_name)) return false;
  auto name = trim(items[0]->text);
  return name.find(' ') == std::string_view::npos &&
         items[1]->x - (items[0]->x + items[0]->width) >= (code ? 0.25f : 0.5f) * em;
}

// A line number set smaller than the text, opening a line in the margin
// (a critical edition's number every fifth line): it stands beside the
// line as a name in the margin does.
static bool opens_with_margin_number(const std::vector<const TextItem*>& items, float em) {
  if (items.size() < 2 || !items[0]->font_size || !items[1]->font_size ||
      !(*items[0]->font_size < 0.9f * *items[1]->font_size))
    return false;
  return is_line_number_text(trim(items[0]->text)) &&
         items[1]->x - (items[0]->x + items[0]->width) >= 0.25f * em;
}

struct NameAndRest {
  ProjectedLine name, rest;
};

// A line parted into the items `note` and the rest of its items, each with
// its styled pieces; the caller sets each side's text and extent.
static NameAndRest parted_off(const ProjectedLine& line, const std::vector<const TextItem*>& note) {
  NameAndRest out{line, line};
  const bool parts = line.components.size() == line.items.size();
  for (auto* side : {&out.name, &out.rest}) side->items.clear(), side->components.clear();
  for (size_t k = 0; k < line.items.size(); ++k) {
    auto& to = std::ranges::find(note, &line.items[k]) != note.end() ? out.name : out.rest;
    to.items.push_back(line.items[k]);
    if (parts) to.components.push_back(line.components[k]);
  }
  return out;
}

// The line's first `k` items by x (`items`) parted off as a name, their
// texts joined by a space, and the line without them, where the line's
// text opens with that name and `fits` (if given) takes it.
static std::optional<NameAndRest> split_first(const ProjectedLine& line, const std::vector<const TextItem*>& items,
                                              size_t k, bool (*fits)(std::string_view) = nullptr) {
  std::string sign;
  for (size_t j = 0; j < k; ++j) sign += (j ? " " : "") + std::string(trim(items[j]->text));
  const std::string_view text = trim(line.text);
  if ((fits && !fits(sign)) || !text.starts_with(sign)) return std::nullopt;
  const TextItem &mark = *items[0], &last = *items[k - 1], &first = *items[k];
  NameAndRest out = parted_off(line, {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(k)});
  out.name.x = mark.x;
  out.name.width = last.x + last.width - mark.x;
  out.rest.text = std::string(trim_start(text.substr(sign.size())));
  out.rest.width = line.x + line.width - first.x;
  out.rest.x = first.x;
  out.name.text = std::move(sign);
  return out;
}

// A name in the margin before a line whose text starts where the text of
// the line above does (`above`, which may have a name of its own in the
// margin before it, or be indented as a paragraph's first line beside it):
// the name, and the line without it.
static std::optional<NameAndRest> margin_name_before(const ProjectedLine& line, const ProjectedLine& above,
                                                     bool any_face = false,
                                                     std::optional<float> edge = std::nullopt) {
  auto items = items_by_x(line), over = items_by_x(above);
  float em = std::max(line.size, 1.0f);
  if (over.empty() || (!opens_with_name(items, em, any_face) && !opens_with_margin_number(items, em)))
    return std::nullopt;
  const TextItem *name = items[0], *first = items[1];
  auto starts_here = [&](const TextItem* t) { return std::fabs(t->x - first->x) <= 1.0f; };
  // Or the line above is a paragraph's first, indented beside its own
  // name: the text under it starts a few ems left of its text, right of
  // its name.
  // Its name may stand before text that opens in typewriter type too
  // ("\act", then "\direct {...}. Use"): set smaller than that text, the
  // name is the margin's.
  const bool named =
      opens_with_name(over, em, any_face) ||
      (over.size() >= 2 && item_style(*over[0]).code && over[0]->font_size && over[1]->font_size &&
       *over[0]->font_size < 0.95f * *over[1]->font_size &&
       trim(over[0]->text).find(' ') == std::string_view::npos &&
       over[1]->x - (over[0]->x + over[0]->width) >= 0.25f * em) ||
      // Or its name at the text's size, in the typewriter
      // its first words are in too (names stacked down the
      // margin at a leading of their own, "pdfsubject"
      // beside "pdfauthor, pdftitle, ... op-"): it ends left
      // of the text, which starts where this line's does.
      (over.size() >= 2 && item_style(*over[0]).code &&
       trim(over[0]->text).find(' ') == std::string_view::npos &&
       over[1]->x - (over[0]->x + over[0]->width) >= 0.5f * em && starts_here(over[1])) ||
      // Or a smaller name of a few words (an option and its
      // kind, "cdchapter (Opt.)") flush with this line's name
      // on either side, ending left of text that starts where
      // this line's does.
      (over.size() >= 2 && item_style(*over[0]).code && over[0]->font_size && over[1]->font_size &&
       *over[0]->font_size < 0.95f * *over[1]->font_size &&
       std::ranges::count(trim(over[0]->text), ' ') <= 2 &&
       (std::fabs(over[0]->x - items[0]->x) <= 0.25f * em ||
        std::fabs(over[0]->x + over[0]->width - (items[0]->x + items[0]->width)) <= 0.25f * em) &&
       over[1]->x - (over[0]->x + over[0]->width) >= 0.5f * em && starts_here(over[1]));
  // So may the line above with no name beside it, indented as a
  // paragraph's first line: an em or more, a code word opening a line at
  // the text's edge leaving less white before the text after it.
  // Or its text starts at the edge given (a list item's hang, past the
  // marker that opens the line above, measured from the marker's letters
  // and so near only).
  // Or the text above opens with a label ("Use: Specifies ...") and the
  // lines under it hang a few ems right of where the label starts.
  auto opens_with_label = [](std::string_view t) {
    t = trim(t);
    const auto word = t.substr(0, t.find(' '));
    return word.size() >= 2 && word.size() < t.size() && word.back() == ':';
  };
  bool aligned = starts_here(over[0]) || (named && starts_here(over[1])) ||
                 (edge && std::fabs(first->x - *edge) <= 0.3f * em) ||
                 (named && first->x < over[1]->x && over[1]->x - first->x <= 3 * em &&
                  over[0]->x + over[0]->width <= first->x) ||
                 (named && first->x > over[1]->x && first->x - over[1]->x <= 3 * em &&
                  opens_with_label(over[1]->text)) ||
                 (!named && over[0]->x - first->x >= em && over[0]->x - first->x <= 3 * em);
  // The name stands wholly left of where the text above starts.
  if (!aligned || name->x + name->width > first->x - 0.25f * em) return std::nullopt;
  auto out = split_first(line, items, 1);
  if (out) out->name.width = name->width;
  return out;
}

// Signs only, no letter or figure among them (a spacing accent, a modifier
// letter, counts as a sign): how many, 0 where a letter or figure is one.
static size_t signs_only(std::string_view text) {
  size_t signs = 0;
  for (char32_t c : utf8_decode(text)) {
    if (is_alnum(c) && !(c >= 0x2B0 && c <= 0x2FF)) return 0;
    signs += !is_space(c);
  }
  return signs;
}

// Marks of up to three signs in all, as narrow as a letter or two each,
// opening a line at the place its text starts, no left of where the text
// of the line above starts (the marks an index sets in a box of no width
// where an entry was made, read as the line's first piece): the marks, and
// the line without them.
static std::optional<NameAndRest> opening_marks(const ProjectedLine& line, const ProjectedLine& above) {
  const auto items = items_by_x(line), over = items_by_x(above);
  if (items.size() < 2 || over.empty()) return std::nullopt;
  const float em = std::max(line.size, 1.0f), start = over[0]->x;
  size_t marks = 0, signs = 0;
  while (marks + 1 < items.size() && items[marks]->width <= 1.5f * em) {
    const size_t n = signs_only(trim(items[marks]->text));
    if (n == 0 || signs + n > 3) break;
    signs += n;
    ++marks;
  }
  if (marks == 0) return std::nullopt;
  const TextItem &mark = *items[0], &first = *items[marks];
  // The marks stand where the text after them starts, within the text, not
  // in the margin before it (a note there, "! deprecated", opens no word).
  if (first.x < mark.x - 0.25f * em || first.x > mark.x + 0.5f * em || mark.x < start - 0.25f * em ||
      first.x > start + 0.25f * em)
    return std::nullopt;
  return split_first(line, items, marks);
}

// Whether the text holds a version's or a date's figures: two figures with
// a stop, a hyphen or a slash between them ("2.3.0", "2020-03-21").
static bool holds_version_figures(std::string_view text) {
  for (size_t k = 1; k + 1 < text.size(); ++k)
    if ((text[k] == '.' || text[k] == '-' || text[k] == '/') && is_ascii_digit(text[k - 1]) &&
        is_ascii_digit(text[k + 1]))
      return true;
  return false;
}

// A version's or a date's mark of up to three words set in the left margin
// an em or more short of the text ("N: 2020-03-21", "v1.4"), read as the
// first items of the line beside it, whose text starts where the text of
// the line above does (past that line's own marks in the margin) or a few
// ems left of it under a paragraph's indented first line: the mark, and
// the line without it. A bare figure is no such mark: a line's number.
static std::optional<NameAndRest> margin_version_mark(const ProjectedLine& line, const ProjectedLine& above) {
  const auto items = items_by_x(line), over = items_by_x(above);
  if (items.size() < 2 || over.empty()) return std::nullopt;
  const float em = std::max(above.size, 1.0f);
  // The mark's items, three at most, each less than an em after the last.
  size_t k = 1;
  while (k < 3 && k < items.size() && items[k]->x - (items[k - 1]->x + items[k - 1]->width) < em) ++k;
  if (k >= items.size()) return std::nullopt;
  const TextItem &last = *items[k - 1], &first = *items[k];
  if (first.x - (last.x + last.width) < em) return std::nullopt;
  // Where the text of the line above starts: its first item, or the
  // first past white of half an em or more that its own margin's items
  // leave, level with the text's start here.
  bool aligned = over[0]->x - first.x >= em && over[0]->x - first.x <= 3 * em;
  for (size_t j = 0; j < over.size() && j < 4 && !aligned; ++j) {
    if (j > 0 && (over[j]->x - (over[j - 1]->x + over[j - 1]->width) < 0.5f * em ||
                  over[j - 1]->x + over[j - 1]->width > first.x - 0.5f * em))
      continue;
    aligned = std::fabs(over[j]->x - first.x) <= 0.25f * em;
  }
  if (!aligned) return std::nullopt;
  return split_first(line, items, k, [](std::string_view sign) {
    return char_count(sign) <= 24 && std::ranges::count(sign, ' ') <= 2 && holds_version_figures(sign);
  });
}

// The number read as one run with the text after it, no place kept for
// either (`items` and `over` the line's items and the line above's, by x,
// `value` a bare figure's value): where the line above opens with the
// number before it read so too, both runs starting at one place, the
// number, and the line without it.
template <class Value>
static std::optional<NameAndRest> merged_line_number(const ProjectedLine& line, const ProjectedLine& above,
                                                     const std::vector<const TextItem*>& items,
                                                     const std::vector<const TextItem*>& over, Value value) {
  const TextItem &lead = *items[0], &before = *over[0];
  if (!lead.spans.empty() || !before.spans.empty()) return std::nullopt;
  auto head = [](std::string_view t) {
    t = trim_start(t);
    const size_t space = t.find(' ');
    return space == std::string_view::npos ? std::string_view{} : t.substr(0, space);
  };
  const std::string_view word = head(lead.text);
  const auto n = value(word), m = value(head(before.text));
  const float em = std::max(above.size, 1.0f);
  if (!n || !m || *n != *m + 1 || std::fabs(lead.x - before.x) > 0.25f * em) return std::nullopt;
  const std::string_view whole = trim(line.text), own = trim(lead.text);
  if (!whole.starts_with(own)) return std::nullopt;
  size_t k = 0;
  while (k < line.items.size() && &line.items[k] != &lead) ++k;
  if (k == line.items.size()) return std::nullopt;
  // The item's runs, where it was glued of them, would set the number
  // again.
  const bool glued = line.components.size() == line.items.size();
  if (glued && !line.components[k].empty()) return std::nullopt;
  const std::string rest_text(trim_start(own.substr(word.size())));
  NameAndRest out{line, line};
  out.name.items = {lead};
  out.name.items[0].text = std::string(word);
  out.name.components.clear();
  if (glued) out.name.components.assign(1, {});
  out.name.text = std::string(word);
  out.name.width = std::min(lead.width, 0.5f * em * static_cast<float>(word.size()));
  out.name.items[0].width = out.name.width;
  out.rest.items[k].text = rest_text;
  out.rest.text = std::string(trim_start(whole.substr(word.size())));
  return out;
}

// A line's number at the text's size, a bare figure set in the margin half
// an em or more short of the text, opening a line whose text starts where the
// text of the line above does or a few ems left of it under an indented
// first line; the line above opens with the number before it, flush with
// it on the right and as far from its text (every line of the prose
// numbered): the number, and the line without it.
static std::optional<NameAndRest> margin_line_number(const ProjectedLine& line, const ProjectedLine& above) {
  const auto items = items_by_x(line), over = items_by_x(above);
  if (items.empty() || over.empty()) return std::nullopt;
  auto value = [](std::string_view t) -> std::optional<int> {
    t = trim(t);
    if (t.empty() || t.size() > 4) return std::nullopt;
    int v = 0;
    for (char c : t) {
      if (!is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
      v = 10 * v + (c - '0');
    }
    return v;
  };
  if (auto merged = merged_line_number(line, above, items, over, value)) return merged;
  if (items.size() < 2 || over.size() < 2) return std::nullopt;
  const TextItem &number = *items[0], &first = *items[1], &before = *over[0], &text = *over[1];
  const auto n = value(number.text), m = value(before.text);
  if (!n || !m || *n != *m + 1) return std::nullopt;
  const float em = std::max(above.size, 1.0f), end = number.x + number.width,
              over_end = before.x + before.width;
  if (std::fabs(end - over_end) > 0.25f * em || first.x - end < 0.5f * em || text.x - over_end < 0.5f * em)
    return std::nullopt;
  const float in = text.x - first.x;
  if (std::fabs(in) > 0.25f * em && !(in >= em && in <= 3 * em)) return std::nullopt;
  const std::string_view whole = trim(line.text), word = trim(number.text);
  if (!whole.starts_with(word)) return std::nullopt;
  NameAndRest out = parted_off(line, {&number});
  out.name.text = std::string(word);
  out.name.x = number.x;
  out.name.width = number.width;
  out.rest.text = std::string(trim_start(whole.substr(word.size())));
  out.rest.width = line.x + line.width - first.x;
  out.rest.x = first.x;
  return out;
}

// The doc package sets a macro's name in the margin only half an em short
// of the text, and the name is read as one piece with the line's first
// words. Parted at the white after it, the name is a name in the margin as
// any other, wholly left of where the text of the line above starts.
static std::optional<NameAndRest> glued_margin_name(const ProjectedLine& line, const ProjectedLine& above,
                                                    std::optional<float> edge) {
  auto items = items_by_x(line);
  if (items.empty() || items[0]->spans.size() < 2) return std::nullopt;
  const TextItem& whole = *items[0];
  const TextItem &a = whole.spans[0], &b = whole.spans[1];
  const std::string_view word = trim(a.text);
  if (!item_style(a).code || item_style(b).code || !word.starts_with('\\') ||
      word.find(' ') != std::string_view::npos)
    return std::nullopt;
  const std::string_view text = trim(whole.text);
  if (!text.starts_with(word) || b.x - (a.x + a.width) < 0.25f * std::max(line.size, 1.0f))
    return std::nullopt;
  TextItem name = a, rest = b;
  name.text = std::string(word);
  rest.text = std::string(trim_start(text.substr(word.size())));
  rest.width = whole.x + whole.width - b.x;
  rest.spans.assign(whole.spans.begin() + 1, whole.spans.end());
  if (rest.spans.size() < 2) rest.spans.clear();
  // The styled pieces go with their items: the name's is the first.
  const bool parts = line.components.size() == line.items.size();
  ProjectedLine parted = line;
  parted.components.clear();
  parted.items.clear();
  for (size_t k = 0; k < line.items.size(); ++k) {
    const auto& it = line.items[k];
    if (&it != &whole) {
      parted.items.push_back(it);
      if (parts) parted.components.push_back(line.components[k]);
      continue;
    }
    if (parts && line.components[k].size() != whole.spans.size()) return std::nullopt;
    parted.items.push_back(name);
    parted.items.push_back(rest);
    if (parts) {
      const auto& c = line.components[k];
      parted.components.push_back({c.front()});
      parted.components.emplace_back(c.begin() + 1, c.end());
    }
  }
  // Asked only beside a broken word's rest: the line above may have a mark
  // of a face of its own in the margin (a version's, "v1.45"), as beside a
  // name read apart from its line.
  return margin_name_before(parted, above, true, edge);
}

// A name set smaller in typewriter type in the margin right of a line (the
// doc package's names on a left-hand page), half an em or more past the
// line's text: the name, and the line without it. A name at the text's
// size is the margin's where it starts half an em or more past `measure`,
// the right end of the line under it (option names stacked beside a
// description).
static std::optional<NameAndRest> margin_name_after(const ProjectedLine& line, float measure) {
  auto items = items_by_x(line);
  if (items.size() < 2) return std::nullopt;
  const TextItem *name = items.back(), *last = items[items.size() - 2];
  // The text before it may open in typewriter type: its end tells.
  const TextItem& end = last->spans.empty() ? *last : last->spans.back();
  const std::string_view word = trim(name->text), text = trim(line.text);
  const float em = std::max(line.size, 1.0f);
  if (!name->font_size || !end.font_size ||
      !(*name->font_size < 0.95f * *end.font_size || name->x >= measure + 0.5f * em) ||
      !item_style(*name).code || item_style(end).code || word.empty() ||
      word.find(' ') != std::string_view::npos || !text.ends_with(word) ||
      name->x - (last->x + last->width) < 0.5f * em)
    return std::nullopt;
  NameAndRest out = parted_off(line, {name});
  out.name.text = std::string(word);
  out.name.x = name->x;
  out.name.width = name->width;
  out.name.size = *name->font_size;
  out.rest.text = std::string(trim_end(text.substr(0, text.size() - word.size())));
  out.rest.width = last->x + last->width - line.x;
  return out;
}

// A paragraph's end as it is asked about: its text and Markdown, and the run
// it ends in (null where none is left). A view, so that an end the paragraph would have once a name is
// taken off it is asked about with the paragraph untouched.
namespace {
struct ParagraphEnd {
  std::string_view text, markdown;
  const InlineRun* last = nullptr;
};
}  // namespace

static ParagraphEnd paragraph_end(const PendingParagraph& p) {
  return ParagraphEnd{p.text, p.markdown, p.runs.empty() ? nullptr : &p.runs.back()};
}

// A block's last word when it is plain letters broken at a hyphen ("cal-",
// "no-longer-") after a space, in its text, Markdown and runs alike. The
// word may open with a bracket or a quote ("(defin-"), taken with it.
static std::optional<std::string> broken_word(const ParagraphEnd& e) {
  if (!e.last || !e.last->plain()) return std::nullopt;
  std::string_view t = trim_end(e.text);
  if (t.size() < 2 || t.back() != '-') return std::nullopt;
  auto letters = utf8_decode(t.substr(t.size() > 64 ? t.size() - 64 : 0, t.size() > 64 ? 63 : t.size() - 1));
  size_t s = letters.size();
  while (s > 0 && is_alpha(letters[s - 1])) --s;
  if (s == letters.size()) return std::nullopt;
  // A word the text writes with hyphens of its own ("no-longer-") is
  // broken at one of them: it goes whole.
  while (s >= 2 && letters[s - 1] == U'-' && is_alpha(letters[s - 2])) {
    --s;
    while (s > 0 && is_alpha(letters[s - 1])) --s;
  }
  // So may an elided article ("l’environ-"), taken off with it.
  if (s >= 2 && (letters[s - 1] == U'\u2019' || letters[s - 1] == U'\'') && is_alpha(letters[s - 2])) {
    --s;
    while (s > 0 && is_alpha(letters[s - 1])) --s;
  }
  while (s > 0 && is_opening_punct(letters[s - 1])) --s;
  if (s == 0 || letters[s - 1] != U' ') return std::nullopt;
  std::string word = utf8_encode(letters.substr(s)) + "-";
  const std::string spaced = " " + word;
  auto ends = [&](std::string_view from) { return trim_end(from).ends_with(spaced); };
  if (!ends(e.text) || !ends(e.markdown) || !ends(e.last->parts[0].text)) return std::nullopt;
  return word;
}

// A link whose text is one word broken at a hyphen ("[docu-](…)") after a
// space, at the paragraph's end: its run, the paragraph's text and its
// Markdown alike. A list item's text is its Markdown: the link stands in it
// as written.
static std::optional<BrokenLink> broken_link(const ParagraphEnd& e) {
  if (!e.last || !e.last->is_link() || e.last->parts.size() != 1 || e.last->parts[0].style.any())
    return std::nullopt;
  const std::string word(trim(e.last->parts[0].text));
  auto letters = utf8_decode(word);
  if (letters.size() < 3 || letters.back() != U'-' ||
      !std::all_of(letters.begin(), letters.end() - 1, [](char32_t c) { return is_alpha(c); }))
    return std::nullopt;
  const std::string spaced = " " + word, spaced_md = " " + run_markdown(*e.last);
  const std::string_view text = trim_end(e.text), markdown = trim_end(e.markdown);
  const bool text_md = !text.ends_with(spaced);
  if ((text_md && !text.ends_with(spaced_md)) || !markdown.ends_with(spaced_md)) return std::nullopt;
  return BrokenLink{text_md, text.size() - (text_md ? spaced_md : spaced).size(),
                    markdown.size() - spaced_md.size()};
}

// The word broken at the paragraph's end, plain or a link's, as found there.
static std::optional<BrokenCut> broken_cut(const ParagraphEnd& e) {
  if (auto word = broken_word(e)) return BrokenCut{std::move(word), std::nullopt};
  if (auto link = broken_link(e)) return BrokenCut{std::nullopt, link};
  return std::nullopt;
}

// Cuts the paragraph's text and Markdown back to the given ends and takes
// its last run off, the white runs then ending it trimmed away: the run.
static InlineRun cut_last_run(PendingParagraph& p, size_t text_end, size_t markdown_end) {
  p.text.resize(text_end);
  p.markdown.resize(markdown_end);
  InlineRun last = std::move(p.runs.back());
  p.runs.pop_back();
  trim_runs_end(p.runs);
  return last;
}

// The start of the word broken at the paragraph's end (`cut`, found there)
// is cut off and set again after the margin's name, so that the word's rest
// joins it whole. A link's broken word goes after the name as the link it
// is, which the rest's link then joins.
static void name_before_broken_word(PendingParagraph& p, const ProjectedLine& name, const BrokenCut& cut) {
  if (cut.word) {
    const std::string& word = *cut.word;
    const size_t spaced = word.size() + 1;
    auto off = [&](std::string& from) { from.resize(trim_end(from).size() - spaced); };
    off(p.text);
    off(p.markdown);
    off(p.runs.back().parts[0].text);
    paragraph_append(p, name);
    p.text += ' ' + word;
    p.markdown += ' ' + word;
    append_space(p.runs);
    push_run(p.runs, InlineRun::text_run(word, Style{}, true));
    return;
  }
  const BrokenLink& at = *cut.link;
  InlineRun link = cut_last_run(p, at.text_end, at.markdown_end);
  paragraph_append(p, name);
  p.text += ' ' + (at.text_md ? run_markdown(link) : std::string(trim(link.parts[0].text)));
  p.markdown += ' ' + run_markdown(link);
  append_space(p.runs);
  p.runs.push_back(std::move(link));
}

static void append_line(PendingParagraph& p, const ProjectedLine& line, bool hyphen_written);

// Whether the next line's text runs on from the paragraph's over the hyphen
// that ends it, taken off or written.
static bool runs_on_over_hyphen(std::string_view text, std::string_view next) {
  return hyphen_continues(text, next) || written_hyphen_runs_on(text, next);
}

// How a line joins the word broken at the paragraph's end past a name in
// the margin: the name and the rest of the line it parts, and the cut that
// sets the word again; or, the name read into the word from the right
// margin of the line above, that line's name and rest, and `moved`, where
// the paragraph's text and Markdown end with that name taken off its end
// (its run with it), the cut found on the paragraph so left.
namespace {
struct SideNameCut {
  size_t text_end = 0, markdown_end = 0;
  // The paragraph's runs with the margin's note taken off their end, where
  // the note ran into the run before it; unset where the name's run is
  // the paragraph's last, taken off whole.
  std::optional<RunList> runs;
};
struct MarginNameJoin {
  NameAndRest split;
  BrokenCut cut;
  std::optional<SideNameCut> moved;
  bool compound = false;
};
}  // namespace

// Whether the text ends in a word that holds a hyphen of its own between
// letters before the one it breaks at ("no-longer-"): TeX hyphenates no
// such word, so the break is at a hyphen the text writes, which stays.
static bool ends_in_written_compound(std::string_view text) {
  text = trim_end(text);
  if (!text.ends_with('-')) return false;
  text.remove_suffix(1);
  const auto w = utf8_decode(text.substr(text.size() > 64 ? text.size() - 64 : 0));
  size_t s = w.size();
  while (s > 0 && !is_space(w[s - 1])) --s;
  for (size_t k = s + 1; k + 1 < w.size(); ++k)
    if (w[k] == U'-' && is_alpha(w[k - 1]) && is_alpha(w[k + 1])) return true;
  return false;
}

// The line above ended in a word broken at a hyphen with a name in the
// margin right of it ("argu-", the name, then "ment"): the name was read
// into the word's middle. It goes before the word, joined again, as a name
// in the left margin beside the word's rest does.
static std::optional<MarginNameJoin> moved_side_name_join(const PendingParagraph& p,
                                                          const ProjectedLine& line, std::string_view next) {
  // The line under it may hold a name of its own out there (names beside
  // each line of a paragraph): its text ends before that name.
  float measure = line.x + line.width;
  if (const auto items = items_by_x(line); items.size() >= 2) {
    const TextItem *own = items.back(), *last = items[items.size() - 2];
    const TextItem& end = last->spans.empty() ? *last : last->spans.back();
    if (item_style(*own).code && !item_style(end).code &&
        own->x - (last->x + last->width) >= 0.5f * std::max(line.size, 1.0f))
      measure = last->x + last->width;
  }
  auto side = margin_name_after(p.last_line, measure);
  if (!side || p.runs.empty()) return std::nullopt;
  const InlineRun& last = p.runs.back();
  if (last.is_link() || last.parts.size() != 1 || !last.parts[0].style.code ||
      trim(last.parts[0].text) != side->name.text)
    return std::nullopt;
  const std::string spaced = " " + side->name.text, spaced_md = " " + run_markdown(last);
  std::string_view text = trim_end(p.text), markdown = trim_end(p.markdown);
  if (!text.ends_with(spaced) || !markdown.ends_with(spaced_md)) return std::nullopt;
  const std::string_view before = text.substr(0, text.size() - spaced.size());
  if (!runs_on_over_hyphen(before, next)) return std::nullopt;
  const bool compound = ends_in_written_compound(before);
  // The paragraph as the name's run taken off and the white runs then
  // ending it trimmed away leave it.
  const SideNameCut moved{before.size(), markdown.size() - spaced_md.size(), std::nullopt};
  const size_t n = runs_kept_by_trim_end(p.runs, p.runs.size() - 1);
  const InlineRun* kept = n > 0 ? &p.runs[n - 1] : nullptr;
  auto cut = broken_cut(ParagraphEnd{before, markdown.substr(0, moved.markdown_end), kept});
  if (!cut) return std::nullopt;
  return MarginNameJoin{std::move(*side), std::move(*cut), moved, compound};
}

// The line parted into its items from `from` on (`items`, its items by x),
// a note set apart in the margin past its text, and the rest of it.
static NameAndRest parted_from(const ProjectedLine& line, const std::vector<const TextItem*>& items,
                               size_t from) {
  NameAndRest out = parted_off(line, {items.begin() + static_cast<std::ptrdiff_t>(from), items.end()});
  const TextItem &first = *items[from], &last = *items.back(), &end = *items[from - 1];
  out.name.x = first.x;
  out.name.width = last.x + last.width - first.x;
  out.rest.width = end.x + end.width - line.x;
  return out;
}

// Takes the runs of `tail` off the end of `runs`, as they were appended
// there (the first of them run into the piece before where the faces
// agree); false where they do not end it so.
static bool cut_runs_tail(RunList& runs, const RunList& tail) {
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    if (it->is_link() || it->parts.size() != 1) return false;
    const std::string_view want = trim(it->parts[0].text);
    if (want.empty()) continue;
    trim_runs_end(runs);
    if (runs.empty() || runs.back().is_link() || runs.back().parts.size() != 1 ||
        !(runs.back().parts[0].style == it->parts[0].style))
      return false;
    std::string& text = runs.back().parts[0].text;
    if (!std::string_view(text).ends_with(want)) return false;
    text.resize(text.size() - want.size());
    if (trim(text).empty()) runs.pop_back();
  }
  trim_runs_end(runs);
  return !runs.empty();
}

// A note of a few words set in the right margin beside a line that ends in
// a broken word ("vestibu-", then "4 (+1) p." past the measure, then
// "lum"), read onto the end of that line: it goes before the word, joined
// again, as a name in the margin does. The note stands past white of half
// an em or more, past the measure the line shares with the next one, or is
// a version's mark set smaller than the text, or a watermark's figure.
static std::optional<MarginNameJoin> moved_side_note_join(const PendingParagraph& p,
                                                          const ProjectedLine& line, std::string_view next) {
  if (p.last_line.items.size() < 2 || p.runs.empty() || next.empty()) return std::nullopt;
  const auto items = items_by_x(p.last_line);
  const size_t n = items.size();
  if (n < 2) return std::nullopt;
  const float em = std::max(p.last_line.size, 1.0f), measure = line.x + line.width;
  // A version's mark set smaller than the text, three quarters of an em
  // or more past the broken word, is the margin's wherever the next line
  // ends: that line may be a paragraph's short last one, or run past the
  // measure.
  auto version_mark = [&](size_t from) {
    const TextItem& end = *items[from - 1];
    if (!end.font_size || items[from]->x - (end.x + end.width) < 0.75f * em) return false;
    std::string mark;
    for (size_t k = from; k < n; ++k) {
      if (!items[k]->font_size || !(*items[k]->font_size < 0.95f * *end.font_size)) return false;
      mark += std::string(trim(items[k]->text)) + " ";
    }
    return holds_version_figures(mark);
  };
  // A watermark's figure or letter or two, drawn over the text at
  // several times its size, is read onto the row of a line it crosses,
  // after that line's last word wherever it starts within it.
  auto watermark = [&](size_t from) {
    const TextItem &end = *items[from - 1], &mark = *items[from];
    return from + 1 == n && end.font_size && mark.font_size && *mark.font_size >= 2.5f * *end.font_size &&
           mark.height >= 2 * end.height && char_count(trim(mark.text)) <= 2 && mark.x >= end.x;
  };
  size_t from = 0;
  for (size_t k = n > 3 ? n - 3 : 1; k < n && !from; ++k) {
    const TextItem& end = *items[k - 1];
    const float text_end = end.x + end.width;
    if (!trim_end(end.text).ends_with('-')) continue;
    if ((items[k]->x - text_end >= 0.5f * em &&
         ((std::fabs(text_end - measure) <= 0.5f * em && items[k]->x >= measure + 0.5f * em) ||
          version_mark(k))) ||
        watermark(k))
      from = k;
  }
  if (!from) return std::nullopt;
  NameAndRest split = parted_from(p.last_line, items, from);
  std::string note;
  for (size_t k = from; k < n; ++k) note += (note.empty() ? "" : " ") + std::string(trim(items[k]->text));
  const std::string_view whole = trim(p.last_line.text);
  if (char_count(note) > 24 || std::ranges::count(note, ' ') > 3 || !whole.ends_with(note))
    return std::nullopt;
  split.name.text = note;
  split.rest.text = std::string(trim_end(whole.substr(0, whole.size() - note.size())));
  const std::string N = heading_text_normalise(note);
  const RunList R = line_runs(split.name);
  const std::string M = runs_markdown(R);
  const std::string_view text = trim_end(p.text), markdown = trim_end(p.markdown);
  if (N.empty() || !text.ends_with(" " + N) || !markdown.ends_with(" " + M)) return std::nullopt;
  const std::string_view before = text.substr(0, text.size() - N.size() - 1);
  if (!runs_on_over_hyphen(before, next)) return std::nullopt;
  RunList runs = p.runs;
  if (!cut_runs_tail(runs, R)) return std::nullopt;
  SideNameCut moved{before.size(), markdown.size() - M.size() - 1, std::move(runs)};
  auto cut = broken_cut(ParagraphEnd{before, markdown.substr(0, moved.markdown_end), &moved.runs->back()});
  if (!cut) return std::nullopt;
  const bool compound = ends_in_written_compound(before);
  return MarginNameJoin{std::move(split), std::move(*cut), std::move(moved), compound};
}

// The paragraph's text as its last word reads: a list item's text is its
// Markdown, which ends in a link's address where the word is a link's
// ("[docu-](…)"), the link's own text standing for it.
static std::string text_before_rest(const PendingParagraph& p) {
  if (p.runs.empty() || !p.runs.back().is_link() || p.runs.back().parts.size() != 1) return p.text;
  const std::string md = run_markdown(p.runs.back());
  const std::string_view text = trim_end(p.text);
  if (!text.ends_with(md)) return p.text;
  return std::string(text.substr(0, text.size() - md.size())) + p.runs.back().parts[0].text;
}

// A name (or a line's number) in the margin beside a line that opens with
// the rest of a word broken at the line above ("cal-", then "culated"):
// the word is joined over the break as anywhere, the name standing before
// it, as a name stands before the line it is set beside.
static std::optional<MarginNameJoin> margin_name_join(const PendingParagraph& p, const ProjectedLine& line,
                                                      std::optional<float> edge) {
  if (p.text.empty()) return std::nullopt;
  auto split = margin_name_before(line, p.last_line, false, edge);
  // Names in a bitmap typewriter face read as no code: beside the rest
  // of a broken word, a word set apart in the margin is one all the same.
  if (!split && trim_end(p.text).ends_with('-')) {
    split = margin_name_before(line, p.last_line, true, edge);
    if (!split) split = glued_margin_name(line, p.last_line, edge);
    if (!split) split = opening_marks(line, p.last_line);
    if (!split) split = margin_version_mark(line, p.last_line);
    if (!split) split = margin_line_number(line, p.last_line);
  }
  if (!split) {
    const std::string next = heading_text_normalise(trim(line.text));
    if (auto side = moved_side_name_join(p, line, next)) return side;
    return moved_side_note_join(p, line, next);
  }
  std::string rest = heading_text_normalise(split->rest.text);
  const std::string broken = text_before_rest(p);
  if (!runs_on_over_hyphen(broken, rest)) return std::nullopt;
  const bool compound = ends_in_written_compound(broken);
  auto cut = broken_cut(paragraph_end(p));
  if (!cut) return std::nullopt;
  return MarginNameJoin{std::move(*split), std::move(*cut), std::nullopt, compound};
}

bool joins_beside_margin_name(const PendingParagraph& p, const ProjectedLine& line,
                              std::optional<float> edge) {
  return margin_name_join(p, line, edge).has_value();
}

bool append_beside_margin_name(PendingParagraph& p, const ProjectedLine& line, std::optional<float> edge) {
  auto join = margin_name_join(p, line, edge);
  if (!join) return false;
  if (join->moved) {
    if (join->moved->runs) {
      p.text.resize(join->moved->text_end);
      p.markdown.resize(join->moved->markdown_end);
      p.runs = std::move(*join->moved->runs);
    } else {
      cut_last_run(p, join->moved->text_end, join->moved->markdown_end);
    }
    name_before_broken_word(p, join->split.name, join->cut);
    // The line that holds the word's start is the one above the next.
    p.last_line = std::move(join->split.rest);
    append_line(p, line, join->compound);
    return true;
  }
  name_before_broken_word(p, join->split.name, join->cut);
  append_line(p, join->split.rest, join->compound);
  // The line as it stands tells how the next goes on.
  p.last_line = line;
  return true;
}

// Where the text of a line starts past a name in the margin that opens it,
// set apart or read as one piece with its first words.
static float text_start(const ProjectedLine& line) {
  const auto items = items_by_x(line);
  if (items.empty()) return line.x;
  const float em = std::max(line.size, 1.0f);
  if (opens_with_name(items, em)) return items[1]->x;
  const TextItem& first = *items[0];
  if (first.spans.size() >= 2 && item_style(first.spans[0]).code && !item_style(first.spans[1]).code &&
      trim(first.spans[0].text).starts_with('\\') &&
      first.spans[1].x - (first.spans[0].x + first.spans[0].width) >= 0.25f * em)
    return first.spans[1].x;
  return first.x;
}

// A macro's name alone on its line, in typewriter type, wholly in the
// margin left or right of the paragraph's last line: one of the names the
// doc package stacks down the margin, read apart from the line it stands by.
// A version's or a date's mark set smaller than the text stands there so
// too, under a function's name beside its description ("New: 2018-06-18").
// `start` keeps where the text of that line starts once it is asked.
static bool lone_margin_name(const ProjectedLine& name, const ProjectedLine& above,
                             std::optional<float>& start) {
  const std::string_view word = trim(name.text);
  // A key's or an environment's name stands there as well, without a
  // backslash, of a word or a few ("knot gap").
  auto key = [&] { return !word.starts_with('\\') && char_count(word) <= 24 && whitespace_words(word) <= 3; };
  const bool code = name.items.size() == 1 && item_style(name.items[0]).code && word.size() >= 2 &&
                    ((word.starts_with('\\') && word.find(' ') == std::string_view::npos) || key());
  const bool mark = !code && name.items.size() <= 3 && name.size > 0 && name.size < 0.9f * above.size &&
                    char_count(word) <= 24 && whitespace_words(word) <= 3 &&
                    holds_version_figures(word);
  if (!code && !mark) return false;
  if (!start) start = text_start(above);
  const float em = std::max(above.size, 1.0f), end = name.x + name.width;
  return end <= *start - 0.25f * em || name.x >= above.x + above.width + 0.5f * em;
}

// `whole`: the line above ends in a whole word, the next line going on
// past it (the cut then empty).
static std::optional<BrokenCut> lone_names_at_break(const PendingParagraph& p,
                                                    const std::vector<ProjectedLine>& lines, size_t i,
                                                    std::optional<float> edge, bool whole) {
  if (i >= lines.size() || p.text.empty()) return std::nullopt;
  auto cut = broken_cut(paragraph_end(p));
  if (whole == cut.has_value()) return std::nullopt;
  if (whole) cut = BrokenCut{};
  // The names may be several, one under another, before the line the
  // word's rest opens; each stands level with the lines round it.
  size_t j = i;
  float bottom = p.last_line.y + p.last_line.height;
  std::optional<float> start;
  while (j < lines.size() && j < i + 3 && lone_margin_name(lines[j], p.last_line, start)) {
    if (lines[j].y < p.last_line.y - 0.5f * p.last_line.height || lines[j].y > bottom + p.last_line.height)
      return std::nullopt;
    bottom = lines[j].y + lines[j].height;
    ++j;
  }
  if (j == i || j >= lines.size()) return std::nullopt;
  const ProjectedLine& next = lines[j];
  if (next.y + 0.5f * next.height < p.last_line.y + p.last_line.height || next.y > bottom + next.height)
    return std::nullopt;
  // With no broken word to tell, a single name stands on the line's own
  // baseline, its foot in the line's band (one pushed lower, beside the
  // next item, is that one's), and the next line goes on at the item's
  // text, no item of its own.
  if (whole) {
    const float em = std::max(p.last_line.size, 1.0f);
    if (j != i + 1 || bottom > p.last_line.y + p.last_line.height + 0.25f * em ||
        std::fabs(next.x - *edge) > 0.6f * em)
      return std::nullopt;
    return cut;
  }
  // The rest stands beside a name of its own, or opens where the text of
  // the line above starts, or up to a few ems left of it under a
  // paragraph's indented first line.
  if (joins_beside_margin_name(p, next, edge)) return cut;
  if (edge) start = edge;
  if (!start) start = text_start(p.last_line);
  const float em = std::max(next.size, 1.0f);
  // A line that opens with a macro's name in the text, a word space from
  // the words after it (its first run's, or its first two runs), starts
  // where the name does: the rest opens there, or a few ems left of it
  // under a paragraph's indented first line.
  const auto over = items_by_x(p.last_line);
  const TextItem *name = nullptr, *after = nullptr;
  if (!over.empty() && over[0]->spans.size() >= 2)
    name = &over[0]->spans[0], after = &over[0]->spans[1];
  else if (over.size() >= 2)
    name = over[0], after = over[1];
  const bool named_in_text = name && item_style(*name).code && !item_style(*after).code &&
                             after->x - (name->x + name->width) < 0.5f * em &&
                             next.x <= name->x + 0.25f * em && next.x >= name->x - 3 * em;
  // A list item's hang is reckoned from its mark, a little short of where
  // its text stands.
  const float past = edge ? 0.6f : 0.25f;
  if ((!named_in_text && (next.x > *start + past * em || next.x < *start - 3 * em)) ||
      std::fabs(next.size - p.last_line.size) >= 0.5f)
    return std::nullopt;
  const std::string rest = heading_text_normalise(trim(next.text)), broken = text_before_rest(p);
  if (!runs_on_over_hyphen(broken, rest)) return std::nullopt;
  return cut;
}

std::optional<BrokenCut> lone_name_in_broken_word(const PendingParagraph& p,
                                                  const std::vector<ProjectedLine>& lines, size_t i,
                                                  std::optional<float> edge) {
  return lone_names_at_break(p, lines, i, edge, false);
}

bool lone_name_between_lines(const PendingParagraph& p, const std::vector<ProjectedLine>& lines, size_t i,
                             float edge) {
  return lone_names_at_break(p, lines, i, edge, true).has_value();
}

void append_lone_margin_name(PendingParagraph& p, const ProjectedLine& name, const BrokenCut& cut) {
  // The paragraph's last line stays the one the word's rest goes on from.
  const ProjectedLine last = p.last_line;
  name_before_broken_word(p, name, cut);
  p.last_line = last;
}

void paragraph_append(PendingParagraph& p, const ProjectedLine& line) { append_line(p, line, false); }

// `hyphen_written`: the paragraph ends in a hyphen the text writes, which
// the line runs on from.
static void append_line(PendingParagraph& p, const ProjectedLine& line, bool hyphen_written) {
  std::string N = heading_text_normalise(trim(line.text));
  if (N.empty()) return;
  // A name set in the margin is no part of the code the line above ends
  // in ("`final`", then the name "`12pt`"): the space between them is the
  // text's, not the code's.
  bool name_after_code = false;
  if (!p.text.empty()) {
    auto split = margin_name_before(line, p.last_line);
    name_after_code = split && !p.runs.empty() && !p.runs.back().is_link() &&
                      p.runs.back().parts.size() == 1 && p.runs.back().parts[0].style.code;
    if (append_beside_margin_name(p, line)) return;
  }
  RunList R = line_runs(line);
  std::string M = runs_markdown(R);
  uint8_t lb = line_bold_state(line);
  bool li = line_italic(line);
  if (p.text.empty()) {
    p.text += N;
    p.markdown += M;
    append_runs(p.runs, std::move(R));
    p.bold = lb;
    p.italic = li;
  } else {
    bool tight = hyphen_written || join_tight(p.text, N, link_closes_line(p.markdown, M));
    join_text(p.text, N, N, tight);
    uint8_t o = link_join(p.markdown, M, tight);
    if (o == 3) {
      uint8_t c = join_text(p.markdown, N, M, tight);
      if (c == 4 && name_after_code) {
        p.runs.push_back(InlineRun::text_run(" ", Style{}, true));
        append_runs(p.runs, std::move(R));
      } else {
        append_runs_by_outcome(p.runs, c, std::move(R));
      }
    } else {
      join_link_runs(p.runs, o, std::move(R), p.markdown);
    }
    if (p.bold != 2 && (lb == 2 || lb != p.bold || li != p.italic)) p.bold = 2;
  }
  p.last_line = line;
  p.box = p.box ? union_rect(*p.box, line_box(line)) : line_box(line);
}

// The block of paragraph `p`, its runs given (moved out of it or copied).
static std::optional<LayoutBlock> paragraph_block_with(const PendingParagraph& p, RunList runs) {
  if (trim(p.text).empty()) return std::nullopt;
  LayoutBlock b;
  if (p.bold == 2) {
    b.kind = BlockKind::paragraph(p.markdown, false, false);
    b.runs = std::move(runs);
  } else {
    b.kind = BlockKind::paragraph(escape_markdown(p.text), p.bold == 1, p.italic);
    b.runs = single_run(p.text, Style{}, true);
  }
  b.kind.opens_entry = p.opens_entry;
  b.bbox = p.box;
  b.origin = kOriginNone;
  return b;
}

std::optional<LayoutBlock> paragraph_block(PendingParagraph&& p) {
  RunList runs = std::move(p.runs);
  return paragraph_block_with(p, std::move(runs));
}

std::optional<LayoutBlock> paragraph_block(const PendingParagraph& p) {
  return paragraph_block_with(p, p.bold == 2 ? p.runs : RunList{});
}

}  // namespace strata
