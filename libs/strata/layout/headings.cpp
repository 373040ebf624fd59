#include "libs/strata/layout/headings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <span>

#include "libs/strata/diagnostics.h"
#include "libs/strata/layout/inline_runs.h"
#include "libs/strata/layout/lists.h"
#include "libs/strata/layout/paragraphs.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/order/bidi.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

std::optional<uint8_t> heading_tag_level(std::string_view tag) {
  auto t = trim(tag);
  if (t.empty() || (t[0] != 'H' && t[0] != 'h')) return std::nullopt;
  t.remove_prefix(1);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 6) return std::nullopt;
  return static_cast<uint8_t>(v);
}

std::optional<uint8_t> structure_heading(std::optional<int32_t> mcid, const std::vector<StructElement>& els) {
  if (!mcid) return std::nullopt;
  for (size_t i = 0; i < els.size(); ++i) {
    if (std::find(els[i].mcids.begin(), els[i].mcids.end(), *mcid) == els[i].mcids.end()) continue;
    if (auto l = heading_tag_level(els[i].kind)) return l;
    uint32_t depth = els[i].depth;
    for (size_t j = i; j > 0 && depth > 0;) {
      --j;
      if (els[j].depth < depth) {
        if (auto l = heading_tag_level(els[j].kind)) return l;
        depth = els[j].depth;
      }
    }
  }
  return std::nullopt;
}

std::string outline_normalise(std::string_view text) {
  std::string lower = to_lower(plain_arabic_letters(text));
  std::string out;
  bool space = false;
  for (char32_t c : utf8_decode(lower)) {
    if (is_space(c)) {
      space = true;
      continue;
    }
    // The LaTeX2e logo's kern reads as a space on the page ("LATEX 2ε")
    // where a bookmark spells the logo "LaTeX2ε": the two alike on both
    // sides.
    if (space && !out.empty() && !(c == U'2' && std::string_view(out).ends_with("latex"))) out += ' ';
    space = false;
    // Bookmarks often spell with straight quotes what the page sets curly.
    if (c >= 0x2018 && c <= 0x201B) c = U'\'';
    if (c >= 0x201C && c <= 0x201F) c = U'"';
    utf8_append(out, c);
  }
  // A Korean title spaced out syllable by syllable ("서 문", "차~례"): the
  // page's text reads it as one word, its bookmark may keep the spaces.
  // Syllables standing alone side by side touch, on both sides alike.
  // The text's words are a space apart here.
  std::string joined;
  bool changed = false, alone_before = false;
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find(' ', at), out.size());
    const std::string_view word(out.data() + at, end - at);
    const bool alone = spaced_syllables(word, {.least = 1, .most = 1});
    if (at > 0 && alone && alone_before)
      changed = true;
    else if (at > 0)
      joined += ' ';
    joined += word;
    alone_before = alone;
    at = end + 1;
  }
  return changed ? joined : out;
}

std::string strip_section_number(std::string_view text, bool own_figures) {
  auto t = trim(text);
  size_t space = t.find(' ');
  if (space == std::string_view::npos || space == 0 || space > 12) return std::string(t);
  auto lead = t.substr(0, space);
  const bool ascii =
      std::all_of(lead.begin(), lead.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  bool digits = ascii;
  // Or in Persian or Arabic figures, the parts a stop or a dash apart
  // ("۲-۳-۱", "٢.١"); a year's four figures are none.
  if (own_figures && !digits && is_own_figure(first_char(lead))) {
    size_t figures = 0, stops = 0;
    digits = true;
    for (char32_t c : utf8_decode(lead)) {
      const bool arabic = is_own_figure(c);
      const bool stop = c == U'.' || c == U'-' || c == U'\u2043';
      figures += arabic, stops += stop;
      digits = digits && (arabic || stop);
    }
    digits = digits && figures > 0 && (stops > 0 || figures <= 3);
  }
  bool roman = lead.back() == '.' && std::all_of(lead.begin(), lead.end() - 1, [](char c) {
                 return std::string_view("IVXLivxl").find(c) != std::string_view::npos;
               });
  // A year or a count ("2024 was ...") is no section number.
  bool plain_number = ascii && lead.find('.') == std::string_view::npos && lead.size() > 3;
  if (!(digits && lead[0] != '.' && !plain_number) && !(roman && lead.size() > 1)) return std::string(t);
  return std::string(trim(t.substr(space)));
}

bool outline_title_complete(std::string_view text, const std::vector<OutlineEntry>& outline) {
  std::string nl = outline_normalise(trim(text));
  std::string bare = strip_section_number(nl, true);
  for (const auto& e : outline) {
    std::string nt = outline_normalise(e.title);
    if (!nt.empty() && (nt == nl || nt == bare)) return true;
  }
  return false;
}

bool outline_title_opened(std::string_view text, const std::vector<OutlineEntry>& outline) {
  // A note's mark after the title is the page's, not the bookmark's.
  auto marked = trim_end(text);
  for (std::string_view mark : {"*", "\u2020", "\u2021"})
    while (marked.ends_with(mark)) marked = trim_end(marked.substr(0, marked.size() - mark.size()));
  const std::string both = outline_normalise(marked);
  const std::string bare = strip_section_number(both, true);
  auto opens = [](const std::string& title, const std::string& key) {
    return !key.empty() && title.starts_with(key) && (title.size() == key.size() || title[key.size()] == ' ');
  };
  return std::any_of(outline.begin(), outline.end(), [&](const OutlineEntry& e) {
    const std::string title = outline_normalise(e.title);
    return opens(title, both) || opens(title, bare);
  });
}

// The outline counts its depth from 0 at its top entries; a heading level
// counts from 1, so a section and its subsections stay apart.
static uint8_t heading_level_of(const OutlineEntry& e) { return uint8_t(std::min<int>(e.level + 1, 6)); }

// Whether a line that opens with a title goes on past it in words, six or
// more and twice the title's length, after a space or a comma ("\apEPexp,
// \apEPsgn, ... are defined here."): leaders and a page number, a note's
// mark or a date after a heading are no words of text.
static bool runs_on_past(std::string_view line, std::string_view title) {
  if (line.size() <= title.size()) return false;
  std::string_view rest = line.substr(title.size());
  if (rest.starts_with(',') || rest.starts_with(';')) rest.remove_prefix(1);
  if (!rest.starts_with(' ')) return false;
  if (char_count(rest) < 2 * char_count(title)) return false;
  return lettered_words(rest) >= 6;
}

// Whether a line's text opens with an entry's title, its section number aside.
static bool opens_with_title(const std::string& nl, const std::string& nt) {
  if (nl.rfind(nt, 0) == 0) return true;
  std::string bare = strip_section_number(nl, true);
  return bare != nl && bare.rfind(nt, 0) == 0;
}

OutlineKeys::OutlineKeys(const std::vector<OutlineEntry>& outline) {
  titles.reserve(outline.size());
  for (const auto& e : outline) titles.push_back(outline_normalise(e.title));
}

static std::optional<uint8_t> outline_match_text(const ProjectedLine& line, const std::vector<OutlineEntry>& outline,
                                                 OutlineKeys& keys, const ProjectedPage& page, bool contents_page,
                                                 bool unquoted);

// A word set in a small box inside a head, at under 0.6 of the head's size
// (a package's "LIB" badge after "Library"), is no word of the title the
// bookmark gives; the line without it, or none where it holds no such word.
// A note's mark, a subscript or a figure that small is no badge: a badge
// has two letters at least.
static std::optional<ProjectedLine> without_inline_badges(const ProjectedLine& line) {
  if (line.items.empty() || line.size <= 0) return std::nullopt;
  auto badge = [&](const TextItem& it) {
    float s = it.rendered_size ? *it.rendered_size : it.font_size.value_or(line.size);
    std::string_view w = trim(it.text);
    return s > 0 && s < 0.6f * line.size && !w.empty() && w.find(' ') == std::string_view::npos &&
           char_count(w) <= 8 && letter_count(w) >= 2;
  };
  // The badge is a run of its own, or a styled span inside the head's run.
  std::vector<const TextItem*> leaves;
  for (const auto& it : line.items)
    if (it.spans.empty())
      leaves.push_back(&it);
    else
      for (const auto& span : it.spans) leaves.push_back(&span);
  if (leaves.size() < 2 || badge(*leaves[0]) ||
      std::none_of(leaves.begin() + 1, leaves.end(), [&](const TextItem* t) { return badge(*t); }))
    return std::nullopt;
  ProjectedLine out = line;
  std::erase_if(out.items, badge);
  out.text.clear();
  for (const TextItem* t : leaves) {
    if (badge(*t)) continue;
    if (!out.text.empty()) out.text += ' ';
    out.text += trim(t->text);
  }
  return out;
}

std::optional<uint8_t> outline_match(const ProjectedLine& line, const std::vector<OutlineEntry>& outline,
                                     OutlineKeys& keys, const ProjectedPage& page, bool contents_page) {
  if (auto o = outline_match_text(line, outline, keys, page, contents_page, false)) return o;
  // The bookmark may quote the name the badge stands beside ("Library
  // `skins'" for "Library [LIB] skins"): quote marks are left out on both
  // sides there.
  if (auto bare = without_inline_badges(line))
    return outline_match_text(*bare, outline, keys, page, contents_page, true);
  return std::nullopt;
}

static std::optional<uint8_t> outline_match_text(const ProjectedLine& line, const std::vector<OutlineEntry>& outline,
                                                 OutlineKeys& keys, const ProjectedPage& page, bool contents_page,
                                                 bool unquoted) {
  auto unquote = [unquoted](std::string s) {
    if (unquoted) std::erase_if(s, [](char c) { return c == '`' || c == '\'' || c == '"'; });
    return s;
  };
  // A key as it is, or stripped into `out` where quote marks are left out.
  auto keyed = [unquoted](const std::string& key, std::string& out) -> const std::string& {
    if (!unquoted) return key;
    out = key;
    std::erase_if(out, [](char c) { return c == '`' || c == '\'' || c == '"'; });
    return out;
  };
  auto normalise = [&](std::string_view text) { return unquote(outline_normalise(text)); };
  std::string title_buf, line_buf;
  auto page_line = [&](size_t k) -> const std::string& {
    if (keys.page_lines.empty()) keys.page_lines.resize(page.lines.size());
    auto& key = keys.page_lines[k];
    if (!key) key = outline_normalise(trim(page.lines[k].text));
    return keyed(*key, line_buf);
  };
  std::string nl = normalise(trim(line.text));
  if (nl.empty()) return std::nullopt;
  size_t n = char_count(nl);
  size_t k = 0;
  for (size_t p = nl.find(". "); p != std::string::npos; p = nl.find(". ", p + 2)) ++k;
  for (size_t i = 0; i < outline.size(); ++i) {
    const auto& e = outline[i];
    const std::string& nt = keyed(keys.titles[i], title_buf);
    if (nt.empty()) continue;
    if (e.has_y) {
      float d = page.height - e.y;
      if (d >= 0 && d <= page.height && std::fabs(d - line.y) > 1.5f * std::max(line.height, 8.0f)) {
        if (d > line.y || line.y - d > 0.25f * page.height) continue;
        bool between = false;
        for (const auto& o : page.lines)
          if (!is_blank(o.text) && o.y < line.y - 1 && o.y + o.height > d) between = true;
        if (between) continue;
      }
    }
    // The view opens at the heading's column: a line that ends left of it,
    // where a line there names the entry too, is another column's at that
    // height (a contents list's entry beside the section it names).
    if (e.has_x && e.has_y && line.x + line.width < e.x - 1.5f * std::max(line.height, 8.0f)) {
      bool named_there = false;
      for (size_t k = 0; k < page.lines.size() && !named_there; ++k)
        named_there = page.lines[k].x + page.lines[k].width >= e.x && opens_with_title(page_line(k), nt);
      if (named_there) continue;
    }
    size_t m = char_count(nt);
    if (n > std::max<size_t>(3 * m, 120) || k >= 2 || (k == 1 && n > m + 15)) continue;
    // A line that only opens with the entry's title and runs on in words is
    // text: a head run in to its paragraph ("Run-in The text of ..."), or a
    // paragraph's line that begins with a name the outline marks where it
    // is defined ("\apEVALh and the test ...").
    if (nl.rfind(nt, 0) == 0 && runs_on_past(nl, nt)) continue;
    // So is a long head run in as a run of its own in a bold face, the
    // text going on after it in another, however little of the line that
    // leaves (\paragraph's "Editor or Translator in Addition to an Author
    // Treat author same as above; add").
    if (nl.size() > nt.size() && nl.rfind(nt, 0) == 0 && line.items.size() >= 2 &&
        normalise(trim(line.items[0].text)) == nt) {
      const TextItem &head = line.items[0], &text = line.items[1];
      std::string rest;
      for (size_t k = 1; k < line.items.size(); ++k) rest += " " + line.items[k].text;
      if (item_style(head).bold && !item_style(text).bold && !item_style(text).code &&
          lettered_words(rest) >= 3)
        continue;
    }
    // So is a contents entry for the bookmarked head on a contents page,
    // its page number set far right of the title ("Contents" and "iii",
    // the bookmark opening the page's view just above the entry); on a page
    // of text a figure far right of a head is a drawing's.
    if (contents_page && nl.size() > nt.size() + 1 && nl.rfind(nt, 0) == 0 && nl[nt.size()] == ' ' && line.items.size() >= 2) {
      const TextItem &page_no = line.items.back(), &before = line.items[line.items.size() - 2];
      const std::string folio(trim(page_no.text));
      const bool number = !folio.empty() && folio.size() <= 4 &&
                          (all_ascii_digits(folio) || lower_roman_folio(folio));
      if (number && nl.substr(nt.size() + 1) == normalise(folio) &&
          page_no.x - (before.x + before.width) >= 3 * std::max(line.size, 1.0f))
        continue;
    }
    if (nl.rfind(nt, 0) == 0 || nt.rfind(nl, 0) == 0) return heading_level_of(e);
    // The line carries the section number the outline leaves out
    // ("1 Pagination and folios" for "Pagination and folios").
    std::string bare = strip_section_number(nl, true);
    if (bare != nl && !bare.empty() && !(bare.rfind(nt, 0) == 0 && runs_on_past(bare, nt)) &&
        (bare.rfind(nt, 0) == 0 || nt.rfind(bare, 0) == 0))
      return heading_level_of(e);
  }
  return std::nullopt;
}

bool is_cjk_caption_label(std::string_view text) {
  auto t = utf8_decode(trim_start(text));
  if (t.size() < 2 || (t[0] != U'\u8868' && t[0] != U'\u56FE')) return false;  // 表, 图
  size_t i = 1;
  while (i < t.size() && is_space(t[i])) ++i;
  return i < t.size() && t[i] >= U'0' && t[i] <= U'9';
}

bool has_excluded_prefix(std::string_view text) {
  auto t = trim(text);
  static const char* prefixes[] = {
      "Source:",         "Sources:",       "Note:",   "Notes:",        "Adapted from",
      "Reproduced from", "Reprinted from", "Image:",  "Image source:", "Photo:",
      "Photo credit:",   "Credit:",        "Caption:"};
  for (const char* p : prefixes)
    if (istarts_with(t, p)) return true;
  // A reference entry's label: "[2] ", "[Lam94] ".
  if (t.size() >= 4 && t[0] == '[') {
    size_t close = t.find(']');
    if (close != std::string_view::npos && close >= 2 && close <= 12 && close + 1 < t.size() &&
        t[close + 1] == ' ') {
      bool alnum = true, digit = false;
      for (size_t k = 1; k < close; ++k) {
        char c = t[k];
        digit = digit || (c >= '0' && c <= '9');
        alnum =
            alnum && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+');
      }
      if (alnum && digit) return true;
    }
  }
  // A citation set alone on its line ("(Walker & Allen, 2004)", "(APA,
  // 2005)"): wholly in one pair of brackets, a comma inside. A title's
  // bracketed tail wrapped onto a line of its own ("(1. printing)") holds
  // none.
  if (t.size() >= 3 && t.front() == '(' && t.back() == ')') {
    int depth = 0;
    bool closed_early = false, comma = false;
    for (size_t k = 0; k < t.size(); ++k) {
      depth += t[k] == '(' ? 1 : t[k] == ')' ? -1 : 0;
      closed_early = closed_early || (depth == 0 && k + 1 < t.size());
      comma = comma || t[k] == ',';
    }
    if (!closed_early && comma) return true;
  }
  return false;
}

float letter_ratio(std::string_view text) {
  size_t alpha = 0, non_ws = 0;
  for (char32_t c : utf8_decode(text)) {
    if (is_space(c)) continue;
    ++non_ws;
    if (is_alpha(c)) ++alpha;
  }
  return non_ws == 0 ? 0.0f : static_cast<float>(alpha) / static_cast<float>(non_ws);
}

std::vector<LineFragment> split_cells(const ProjectedLine& line) { return split_cells(line, {}); }

std::vector<const TextItem*> cell_items(const ProjectedLine& line) {
  std::vector<const TextItem*> items;
  for (const auto& it : line.items)
    if (!is_blank(it.text)) items.push_back(&it);
  std::stable_sort(items.begin(), items.end(),
                   [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
  return items;
}

float cell_white(const ProjectedLine& line) {
  return line.size > 0 ? line.size : std::max(line.height, 1.0f);
}

std::vector<LineFragment> split_cells(const ProjectedLine& line, const std::vector<float>& starts) {
  const std::vector<const TextItem*> items = cell_items(line);
  const float threshold = cell_white(line);
  std::vector<LineFragment> out;
  std::string text;
  float x0 = 0, x1 = 0;
  size_t chars = 0, bold_chars = 0;
  const TextItem* prev = nullptr;
  auto close = [&]() {
    if (!prev) return;
    std::string norm = heading_text_normalise(text);
    if (!is_blank(norm)) out.push_back(LineFragment{norm, x0, x1, 2 * bold_chars > chars});
    text.clear();
    chars = bold_chars = 0;
  };
  auto opens_start = [&](float x) {
    return std::any_of(starts.begin(), starts.end(), [&](float p) { return std::fabs(p - x) <= 1.0f; });
  };
  for (const TextItem* it : items) {
    float gap = prev ? it->x - (prev->x + std::max(prev->width, 0.0f)) : 0;
    if (prev && (gap > threshold || (gap >= 0.5f * threshold && opens_start(it->x)))) {
      close();
      prev = nullptr;
    }
    if (!prev) {
      x0 = it->x;
    } else if (!ends_with_space(text)) {
      utf8_append(text, gap_separator(*prev, *it));
    }
    text += it->text;
    x1 = it->x + std::max(it->width, 0.0f);
    size_t n = char_count(it->text);
    chars += n;
    if (item_style(*it).bold) bold_chars += n;
    prev = it;
  }
  close();
  return out;
}

static bool uniform_differ(const ProjectedLine& a, const ProjectedLine& b) {
  auto sa = line_style(a), sb = line_style(b);
  if (!sa || !sb) return false;
  return sa->bold != sb->bold;
}

// A line's end that closes what it says: a stop, a bracket or a closing
// quote. The high quote that closes the low-high quotes of Czech and German
// ("\u201E…\u201C") is the English opening one, which some writers set to
// close a quote as well ("\u201C*PageBegin\u201C" going on over the next
// line): it closes only after a stop ("zamilovat.\u201C").
static bool ends_closing(std::string_view t) {
  const auto end = trim_end(t);
  char32_t c = last_char(end);
  // A placeholder broken at the line's end ("{⟨node:" over "statement⟩}")
  // closes nothing, whatever mark its words stop at.
  if (const size_t open = end.rfind("\u27E8"); open != std::string_view::npos) {
    const size_t shut = end.rfind("\u27E9");
    if (shut == std::string_view::npos || shut < open) return false;
  }
  // Armenian's full stop (U+0589) closes as the stop does.
  static const std::u32string set = U"!\").:;?]\u0589\u3002\u300D\u300F\u201D";
  // Whether one of `stops` stands before the last character, past any of
  // `closers` between them.
  auto stop_before = [&](std::u32string_view closers, std::u32string_view stops) {
    const auto all = utf8_decode(end);
    size_t k = all.size() - 1;
    while (k > 0 && closers.find(all[k - 1]) != std::u32string_view::npos) --k;
    return k > 0 && stops.find(all[k - 1]) != std::u32string_view::npos;
  };
  if (c == U'\u201C') return stop_before(U"", U".!?\u2026");
  // A Chinese bracket closes its line where a stop stands inside it, past
  // the quotes it closes too ("……要求。”）"); one round a gloss ends no
  // sentence.
  if (c == U'\uFF09') return stop_before(U"\u201D\u300D\u300F", U"\u3002\uFF01\uFF1F");
  return c != 0 && set.find(c) != std::u32string::npos;
}

// More brackets opened than closed: a stop before the line's end stands
// inside one.
static bool leaves_bracket_open(std::string_view t) {
  int depth = 0;
  for (char c : t) depth += (c == '(') - (c == ')');
  return depth > 0;
}

// A centred line, as a title is: a line as long as the indented first line
// of a justified paragraph snaps to the centre when several paragraphs start
// alike, but it is no title.
static bool centred(const ProjectedLine& l) { return l.anchor == 2 && l.width < 20 * std::max(l.size, 1.0f); }

// A line's words as its spaces part them.
static long spaced_words(std::string_view t) { return std::count(t.begin(), t.end(), ' ') + 1; }

// Whether a line holds a leader's dots, close set or spaced.
static bool dot_leader(std::string_view t) {
  return t.find("..") != std::string_view::npos || t.find(". .") != std::string_view::npos;
}

// Two lines set to one measure, both edges flush, the second going on in
// lower case or after a broken word: a justified column's, however its
// lines snap. In a narrow column a line whose words are spread wide snaps
// to the centre too. A table's rows or a title page's names set to one
// width open with capitals, unless the line before ends a sentence and
// both are several words long; an index's entries, flush with their page
// numbers after leaders, end in a figure.
static bool one_measure(const ProjectedLine& a, const ProjectedLine& b) {
  if (!(std::fabs(a.x - b.x) <= 1.0f && std::fabs(a.x + a.width - (b.x + b.width)) <= 1.0f)) return false;
  const auto end = trim_end(a.text);
  if (end.empty() || (end.back() >= '0' && end.back() <= '9') || dot_leader(a.text))
    return false;
  if (is_lower(first_char(trim_start(b.text))) || end.back() == '-') return true;
  // Or a sentence ends at the first line's end and the next opens in a
  // capital, each line several words: a justified column's two lines.
  const char32_t before = last_char(end.substr(0, end.size() - 1));
  return (end.back() == '.' || end.back() == '!' || end.back() == '?') && is_lower(before) &&
         spaced_words(trim(a.text)) >= 3 && spaced_words(trim(b.text)) >= 3;
}

// Two lines of a paragraph in a narrow column (three or more to a page),
// whose lines snap to the centre as readily as to an edge, their words
// spread wide: the paragraph's first line set in by its indent over the
// next at its edge, both at one right edge or the first a long word alone
// (the next did not fit beside the indent), the next going on in lower
// case or after a broken word; or two lines at one measure, the first of
// two words ending a sentence. The second reaches the text's right edge
// (`b_at_measure`), three words of prose or more. A centred title over
// text, a drawing's labels, are no such pair.
static bool narrow_column_pair(const ProjectedLine& a, const ProjectedLine& b, bool b_at_measure) {
  const float em = std::max(b.size, 1.0f);
  if (!b_at_measure || !(a.width < 20 * em && b.width < 20 * em && b.width >= 6 * em)) return false;
  const auto end = trim_end(a.text);
  if (end.empty()) return false;
  auto prose = [](std::string_view t, size_t least) {
    const size_t letters = letter_count(t);
    return letters >= least && 3 * letters >= 2 * char_count(t);
  };
  if (spaced_words(trim(b.text)) < 3 || !prose(b.text, 12)) return false;
  const bool flush_right = std::fabs(a.x + a.width - (b.x + b.width)) <= 1.0f;
  const float set_in = a.x - b.x;
  if (set_in > 0.5f * em && set_in <= 3 * em &&
      (is_lower(first_char(trim_start(b.text))) || end.back() == '-'))
    return (flush_right && prose(a.text, 8)) ||
           (spaced_words(trim(a.text)) == 1 && letter_count(a.text) >= 5 && prose(a.text, 5) && b.anchor == 1);
  const char32_t before = last_char(end.substr(0, end.size() - 1));
  return std::fabs(set_in) <= 1.0f && flush_right && end.back() == '.' && is_lower(before) &&
         spaced_words(trim(a.text)) == 2 && prose(a.text, 8);
}

// A long centred line and a shorter one centred under it on the same
// middle: a title broken where its writer chose, its first line too wide
// to count as centred alone.
static bool centred_under(const ProjectedLine& a, const ProjectedLine& b) {
  return a.anchor == 2 && b.anchor == 2 && b.width < a.width &&
         std::fabs((a.x + a.width / 2) - (b.x + b.width / 2)) <= 1.0f;
}

static bool common_checks(const ProjectedLine& a, const ProjectedLine& b, float size_a, float size_b,
                          bool weigh_centring = true) {
  if (weigh_centring && centred(a) != centred(b) && !one_measure(a, b)) return false;
  float limit = (a.size_from_height || b.size_from_height) ? 1.5f : 0.5f;
  if (std::fabs(size_a - size_b) > limit) return false;
  if (uniform_differ(a, b)) return false;
  return true;
}

// The size most of a line's counted letters stand at, and how many stand
// there; `count` gives an item's size and how many of its letters count.
// A run glued from pieces keeps its first piece's size: the pieces tell
// theirs.
template <class Count>
static std::pair<float, size_t> commonest_size(const ProjectedLine& l, Count count) {
  std::vector<std::pair<float, size_t>> sizes;
  auto add = [&](const TextItem& t) {
    const auto [size, n] = count(t);
    if (n == 0) return;
    for (auto& [s, c] : sizes)
      if (std::fabs(s - size) < 0.01f) {
        c += n;
        return;
      }
    sizes.emplace_back(size, n);
  };
  for (size_t k = 0; k < l.items.size(); ++k)
    if (k < l.components.size() && !l.components[k].empty()) {
      for (const auto& c : l.components[k]) add(c);
    } else {
      add(l.items[k]);
    }
  float best = 0;
  size_t most = 0;
  for (const auto& [s, c] : sizes)
    if (c > most) best = s, most = c;
  return {best, most};
}

// A Japanese class's note mark opening a line: a star, then the note's
// number ("*4 すなわち…").
static bool opens_with_star_number(std::string_view text) {
  const auto t = trim_start(text);
  size_t k = t.starts_with("*") ? 1 : t.starts_with("\xE2\x88\x97") ? 3 : 0;
  if (k == 0) return false;
  const size_t digits = k;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  return k > digits && k - digits <= 3 && k < t.size() && t[k] == ' ';
}

// The size of a line's words outside typewriter type, the most of its
// letters' (0 with none). A typewriter face scaled to the text's x-height
// carries a larger size than the prose around it, and a line that holds
// more of it than of prose takes that size. A run glued from a note's star
// mark and the note's words takes the mark's size: its words count at their
// kanji's.
float prose_size(const ProjectedLine& l) {
  return commonest_size(l,
                        [](const TextItem& t) -> std::pair<float, size_t> {
                          if (!t.font_size || !(*t.font_size > 1.5f) || item_style(t).code) return {0.0f, 0};
                          const bool marked = t.cjk_size && opens_with_star_number(t.text);
                          return {marked ? *t.cjk_size : *t.font_size, char_count(t.text)};
                        })
      .first;
}

// "3.1 " at the start of a line: a subsection's number.
static bool dotted_number_lead(std::string_view text) {
  auto t = trim_start(text);
  size_t i = 0, dots = 0;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || (t[i] == '.' && i > 0 && t[i - 1] != '.'))) {
    if (t[i] == '.') ++dots;
    ++i;
  }
  return dots > 0 && i < t.size() && t[i] == ' ' && t[i - 1] != '.';
}

bool heading_continues(const ProjectedLine& a, const ProjectedLine& b) {
  if (!common_checks(a, b, a.size, b.size, !centred_under(a, b))) return false;
  // Numbered line under numbered line: two headings (or contents lines).
  if (dotted_number_lead(a.text) && dotted_number_lead(b.text)) return false;
  // A numbered head's title set apart from its number wraps under the
  // title at the head's own leading; a line at the number's place, further
  // down than that, is a head of its own (a run-in head under it).
  if (dotted_number_lead(a.text) && split_cells(a).size() >= 2 && std::fabs(b.x - a.x) <= 1.0f &&
      b.y - a.y > 1.5f * std::max({a.size, b.size, 1.0f}))
    return false;
  auto bold = [](const ProjectedLine& l) {
    return all_bold(l) || bold_but_code(l) || bold_with_bold_small_capitals(l);
  };
  if (bold(a) != bold(b) || a.font_name != b.font_name) return false;
  return b.y - (a.y + a.height) <= 1.5f * std::max({a.height, b.height, 1.0f});
}

// A line that opens with a name in typewriter type, a word space or more
// before its text: the name and the text's first run.
static std::optional<std::pair<const TextItem*, const TextItem*>> opening_name(const ProjectedLine& l) {
  if (l.items.size() < 2) return std::nullopt;
  const TextItem &name = l.items[0], &text = l.items[1];
  const float em = std::max(l.size, 1.0f);
  if (!item_style(name).code || item_style(text).code ||
      trim(name.text).find(' ') != std::string_view::npos || text.x - (name.x + name.width) < 0.25f * em)
    return std::nullopt;
  return std::pair{&name, &text};
}

// A line opened by a name in typewriter type set in the margin, a word
// space or more left of the text beside it: where the name ends and where
// the text starts. The name and its text may be runs of their own or the
// style spans of one run; the text may open with a name of its own ("\@tempb
// and \@tempc are …") where prose follows it on the line. Set in one span
// with that name ("\@makeother \@makeother takes …"), the name is its first
// word where the text starts at `edge` (where the next line starts): the
// two words' letters then come out of one width each, a typewriter face's,
// the name's at most a quarter wider or a third narrower than the text's.
// A line's runs in order, each run's style spans where it has them.
static std::vector<const TextItem*> styled_pieces(const ProjectedLine& l) {
  std::vector<const TextItem*> pieces;
  for (const auto& item : l.items) {
    if (item.spans.empty()) pieces.push_back(&item);
    for (const auto& span : item.spans) pieces.push_back(&span);
  }
  return pieces;
}

static std::optional<std::pair<float, float>> margin_name_and_text(const ProjectedLine& l, float edge) {
  const auto pieces = styled_pieces(l);
  if (pieces.size() < 2) return std::nullopt;
  const TextItem &name = *pieces[0], &text = *pieces[1];
  const float em = std::max(l.size, 1.0f);
  if (!item_style(name).code) return std::nullopt;
  auto prose_after = [&](size_t from) {
    return std::any_of(pieces.begin() + from, pieces.end(),
                       [](const TextItem* p) { return !item_style(*p).code; });
  };
  const auto words = trim(name.text);
  if (const size_t space = words.find(' '); space != std::string_view::npos) {
    const auto first = words.substr(0, space), rest = trim(words.substr(space + 1));
    const float start = name.x + 2 * em, right = name.x + name.width;
    if (first.size() < 2 || first.front() != '\\' || rest.empty() ||
        rest.find(' ') != std::string_view::npos || edge < start || edge >= right || !prose_after(1))
      return std::nullopt;
    // The span's width holds the space it ends on.
    const float rest_chars = float(char_count(rest) + (name.text.back() == ' ' ? 1 : 0));
    const float text_w = (right - edge) / rest_chars;
    const float name_w = (edge - 0.25f * em - name.x) / float(char_count(first));
    if (!(name_w >= 0.7f * text_w && name_w <= 1.25f * text_w)) return std::nullopt;
    return std::pair{edge - 0.25f * em, edge};
  }
  // A name with its kind after it in parentheses ("verbatim (env.)"): the
  // kind is the name's, and the text starts after it. The kind is one word
  // set a word space off the name; a phrase in brackets ("(see below)") is
  // the text's.
  if (const auto kind = trim(text.text);
      kind.starts_with('(') && text.x - (name.x + name.width) >= 0.25f * em) {
    std::string read;
    for (size_t k = 1; k + 1 < pieces.size() && k <= 4; ++k) {
      read += pieces[k]->text;
      const auto t = trim(read);
      if (t.size() > 16 || t.find(' ') != std::string_view::npos) break;
      if (!t.ends_with(')')) continue;
      if (t.size() < 3) break;
      const TextItem &last = *pieces[k], &after = *pieces[k + 1];
      if (after.x - (last.x + last.width) < 0.25f * em || item_style(after).code) break;
      return std::pair{last.x + last.width, after.x};
    }
  }
  if (text.x - (name.x + name.width) < 0.25f * em || (item_style(text).code && !prose_after(2)))
    return std::nullopt;
  return std::pair{name.x + name.width, text.x};
}

// A key of a few words set in the margin before a line's text, in the
// text's faces or several (small capitals, a typewriter word, roman:
// "HTML alt tags"), a margin's white between it and the text, which
// starts at `edge`: where the key ends and the text starts.
static std::optional<std::pair<float, float>> margin_phrase_and_text(const ProjectedLine& l, float edge) {
  const auto pieces = styled_pieces(l);
  const float em = std::max(l.size, 1.0f);
  for (size_t k = 1; k < pieces.size() && k <= 4; ++k) {
    const TextItem &last = *pieces[k - 1], &text = *pieces[k];
    if (std::fabs(text.x - edge) > 1.5f) continue;
    const float end = last.x + last.width;
    if (text.x - end < em) return std::nullopt;
    size_t words = 0, chars = 0;
    for (size_t j = 0; j < k; ++j) {
      const auto t = trim(pieces[j]->text);
      words += t.empty() ? 0 : std::count(t.begin(), t.end(), ' ') + 1;
      chars += char_count(t);
    }
    // A listing's line number before its code is no key.
    bool letters = false;
    for (size_t j = 0; j < k; ++j) letters = letters || letter_count(pieces[j]->text) > 0;
    if (words > 4 || chars > 30 || !letters || item_style(text).code) return std::nullopt;
    // The text runs on from there as prose, mostly letters, no further
    // white setting its words apart (a table's head cells stand apart all
    // along the row).
    size_t rest = 0, rest_letters = 0;
    for (size_t j = k; j < pieces.size(); ++j) {
      if (j > k && pieces[j]->x - (pieces[j - 1]->x + pieces[j - 1]->width) >= em) return std::nullopt;
      rest += char_count(pieces[j]->text);
      rest_letters += letter_count(pieces[j]->text);
    }
    if (rest < 20 || 3 * rest_letters < 2 * rest) return std::nullopt;
    return std::pair{end, text.x};
  }
  return std::nullopt;
}

// A word of single letters each closed by a stop ("e.g.", "g."): an
// abbreviation, which ends no sentence. Where `letters` asks for two or
// more, a letter alone is left out: a name that ends a sentence ("… gave
// the job to e.").
static bool ends_in_abbreviation(std::string_view text, size_t letters = 1) {
  text = trim_end(text);
  const size_t space = text.find_last_of(' ');
  const std::string_view word = space == std::string_view::npos ? text : text.substr(space + 1);
  if (word.empty() || word.size() % 2 || word.size() < 2 * letters) return false;
  for (size_t k = 0; k < word.size(); k += 2)
    if (word[k] < 'a' || word[k] > 'z' || word[k + 1] != '.') return false;
  return true;
}

// A short centred line that is a sentence, capital to stop, over another
// such line: each is a line of its own ("I. THE VERB." over "A. General
// View.", heads of a display broken by hand). Lines of a centred paragraph
// (a shape's, a box's) open or end mid-sentence, but for a sentence that
// happens to end at a line's end. A stop after initials or a short
// abbreviation ("D.N.J.", "Mr.") ends no sentence.
static bool centred_sentence_ends(std::string_view text) {
  text = trim_end(text);
  if (!ends_sentence(text) || ends_in_abbreviation(text)) return false;
  const size_t space = text.find_last_of(' ');
  const auto word = utf8_decode(space == std::string_view::npos ? text : text.substr(space + 1));
  size_t letters = 0, initials = 0;
  for (size_t k = 0; k < word.size(); ++k) {
    letters += is_alpha(word[k]);
    initials += is_upper(word[k]) && k + 1 < word.size() && word[k + 1] == U'.';
  }
  return letters >= 3 && initials < letters;
}

// A name set in the margin, wholly left of where the text above starts,
// beside a line whose text starts at that edge or a paragraph's indent
// right of it, after a finished sentence: the name opens a paragraph of
// its own (the text above may stand beside a name of its own). Names
// stacked down the margin beside one paragraph stand beside lines that go
// on with its sentence.
static bool names_own_paragraph(const ProjectedLine& a, const ProjectedLine& b) {
  const auto named = opening_name(b);
  if (!named || a.items.empty()) return false;
  const auto [name, text] = *named;
  const auto above = opening_name(a);
  const float edge = above ? above->second->x : a.x;
  const float em = std::max(b.size, 1.0f);
  if (name->x + name->width > edge - 0.25f * em || text->x < edge - 1.0f || text->x > edge + 3 * em)
    return false;
  return ends_sentence(trim_end(a.text)) && !ends_in_abbreviation(a.text);
}

bool tag_before_text_at(const ProjectedLine& l, float edge, bool numbers) {
  const auto pieces = style_pieces(l);
  const float em = std::max(l.size, 1.0f);
  if (pieces.size() < 2 || edge - l.x < em) return false;
  const auto first = item_style(*pieces[0].piece);
  // Or, where asked, a number in the text's face alone before the edge (a
  // man page's exit codes, "9  FTP access denied. ...").
  const auto number = [&] {
    if (!numbers) return false;
    const auto t = trim(pieces[0].piece->text);
    return !t.empty() && t.size() <= 3 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::fabs(pieces[1].piece->x - edge) <= 1.5f;
  };
  // Or a name of one word in the text's face, a tag's room of white after
  // it (a man page's plain tag, "policy  Delegates if ...", "%Ck" with its
  // letter in italic).
  const auto word = [&] {
    if (first.italic) return false;
    std::string tag;
    const TextItem* last = nullptr;
    for (const auto& p : pieces) {
      const TextItem& it = *p.piece;
      if (std::fabs(it.x - edge) <= 1.5f) {
        const auto t = utf8_decode(trim(tag));
        return last && !t.empty() && t.size() <= 24 && std::none_of(t.begin(), t.end(), is_space) &&
               std::any_of(t.begin(), t.end(), is_alpha) && edge - (last->x + last->width) >= em;
      }
      if (it.x + it.width > edge - 0.25f * em) return false;
      tag += p.text;
      last = &it;
    }
    return false;
  };
  if (!first.bold && !first.code && !number() && !word()) return false;
  for (size_t k = 1; k < pieces.size(); ++k) {
    const TextItem& before = *pieces[k - 1].piece;
    if (before.x + before.width > edge - 0.25f * em) return false;
    if (std::fabs(pieces[k].piece->x - edge) <= 1.5f) return true;
  }
  return false;
}

// A tagged paragraph's tag back in the margin after a finished sentence,
// its text where the text above starts (or where the text after the tag
// above starts): the next paragraph, however little white parts them (a
// list set close).
static bool tag_opens_paragraph(const ProjectedLine& a, const ProjectedLine& b) {
  if (a.items.empty() || !ends_sentence(trim_end(a.text)) || ends_in_abbreviation(a.text)) return false;
  // A number before the text opens one under a line of text hung at that
  // edge (the last of the code above's text); lines numbered in the margin
  // number each line, the one above too.
  const auto above = style_pieces(a);
  const auto above_number = !above.empty() && [&] {
    const auto t = trim(above[0].piece->text);
    return !t.empty() && t.size() <= 3 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  }();
  if (tag_before_text_at(b, a.x, !above_number)) return true;
  for (const auto& p : style_pieces(a))
    if (p.piece->x > a.x + 1.5f && tag_before_text_at(a, p.piece->x) && tag_before_text_at(b, p.piece->x))
      return true;
  return false;
}

// A word processor sets code spans in a typewriter face a size smaller
// than the prose round them, and a line they outweigh takes their face and
// size: the face and size of the line's prose then, where it holds words of
// prose and no typewriter piece larger than them (a face scaled up to the
// text's height sets a list of commands), and whether the line's size is
// another than its prose's.
struct ProseFace {
  std::string font;
  float size = 0;
  bool sized_apart = false;  // the line's size is not its prose's
};
static std::optional<ProseFace> prose_face_under_code(const ProjectedLine& l) {
  const float prose = prose_size(l);
  if (!(prose > 0)) return std::nullopt;
  std::vector<std::pair<std::string, size_t>> fonts;
  bool code = false, worded = false, larger = false;
  auto add = [&](const TextItem& t) {
    if (!t.font_size || is_blank(t.text)) return;
    if (item_style(t).code) {
      code = true;
      larger = larger || *t.font_size > prose + 0.05f;
      return;
    }
    if (!(std::fabs(*t.font_size - prose) < 0.01f) || !t.font_name) return;
    size_t run = 0;
    for (char32_t c : utf8_decode(t.text)) {
      run = is_alpha(c) ? run + 1 : 0;
      worded = worded || run >= 2;
    }
    size_t n = char_count(t.text);
    auto f = std::find_if(fonts.begin(), fonts.end(), [&](const auto& e) { return e.first == *t.font_name; });
    if (f == fonts.end())
      fonts.emplace_back(*t.font_name, n);
    else
      f->second += n;
  };
  for (size_t k = 0; k < l.items.size(); ++k) {
    if (k < l.components.size() && !l.components[k].empty()) {
      for (const auto& c : l.components[k]) add(c);
    } else if (!l.items[k].spans.empty()) {
      for (const auto& span : l.items[k].spans) add(span);
    } else {
      add(l.items[k]);
    }
  }
  if (!code || !worded || larger) return std::nullopt;
  const auto most = std::max_element(fonts.begin(), fonts.end(),
                                     [](const auto& x, const auto& y) { return x.second < y.second; });
  return ProseFace{most->first, prose, std::fabs(l.size - prose) > 0.5f};
}

// A run of names in a sentence wrapped at a ragged measure: the prose of
// both lines in one face and size, code spans outweighing it in one of
// them at a size of their own (a word processor's), the line above full,
// its sentence open, and the line under it going on at the same edge, one
// line's spacing down, with a name, in lower case or with a bracket, whose
// first word would not have fitted at the line above's end. Lines with
// pieces set apart (a name in the margin, a definition's head spread to the
// right edge) are entries of a list of commands.
static bool name_run_wraps(const ProjectedLine& a, const ProjectedLine& b) {
  if (a.items.empty() || b.items.empty() ||
      (a.font_name == b.font_name && std::fabs(a.size - b.size) <= 0.5f))
    return false;
  const auto fa = prose_face_under_code(a), fb = prose_face_under_code(b);
  if (!(fa && fa->sized_apart) && !(fb && fb->sized_apart)) return false;
  const std::optional<std::string> font_a = fa ? std::optional(fa->font) : a.font_name,
                                   font_b = fb ? std::optional(fb->font) : b.font_name;
  const float size_a = fa ? fa->size : a.size, size_b = fb ? fb->size : b.size;
  const float em = std::max(size_a, 1.0f), h = std::max({a.height, b.height, 1.0f});
  if (font_a != font_b || std::fabs(size_a - size_b) > 0.5f || all_bold(a) != all_bold(b)) return false;
  const auto end = trim_end(a.text);
  if (ends_sentence(end) || is_ascii_digit(last_char(end)) || a.width < 20 * em) return false;
  const char32_t first = first_char(trim_start(b.text));
  if (!item_style(b.items[0]).code && !is_lower(first) && first != U'(' && first != U'[') return false;
  const float gap = b.y - (a.y + a.height);
  if (std::fabs(b.x - a.x) > 0.5f * em || gap > 0.5f * h || gap < -0.3f * h) return false;
  const auto pieces_a = styled_pieces(a), pieces_b = styled_pieces(b);
  auto set_apart = [&](const std::vector<const TextItem*>& pieces) {
    for (size_t k = 1; k < pieces.size(); ++k)
      if (pieces[k]->x - (pieces[k - 1]->x + pieces[k - 1]->width) > 0.5f * em) return true;
    return false;
  };
  if (set_apart(pieces_a) || set_apart(pieces_b)) return false;
  // The first word's right end, over the pieces it runs through.
  std::optional<float> word_end;
  for (const TextItem* piece : pieces_b) {
    const auto chars = utf8_decode(piece->text);
    size_t n = 0;
    while (n < chars.size() && !is_space(chars[n])) ++n;
    if (n == chars.size()) {
      word_end = piece->x + piece->width;
      continue;
    }
    std::string word;
    for (size_t k = 0; k < n; ++k) utf8_append(word, chars[k]);
    word_end = piece->x + text_width(word) * piece->width / std::max(text_width(piece->text), 1e-6f);
    break;
  }
  const float room = std::max(a.x + a.width, b.x + b.width) - (a.x + a.width);
  return word_end && *word_end - b.x + 0.25f * em > room;
}

// A contents or index entry run by a dot leader to its pages, whole
// ("1.1. Chapter 1 . . . . 1", "v3.06 . . . . 406, 407"), or to a small
// Roman page ("Chapter 1: The Bonny Blue Yonder . . . . i").
static bool leader_entry(std::string_view text) {
  const auto t = trim_end(text);
  if (index_leader_start(t) == std::string_view::npos) return false;
  if (ends_in_whole_references(t)) return true;
  const size_t sp = t.rfind(' ');
  if (sp == std::string_view::npos) return false;
  const auto page = t.substr(sp + 1), before = trim_end(t.substr(0, sp));
  return !page.empty() && page.size() <= 6 && page.find_first_not_of("ivxlc") == std::string_view::npos &&
         (before.ends_with(". .") || before.ends_with("..."));
}

// The size most of a line's kanji and kana stand at (0 with fewer than
// two of them). A glued run counts its kanji and kana at theirs.
static float cjk_size(const ProjectedLine& l) {
  const auto [size, most] = commonest_size(l, [](const TextItem& t) -> std::pair<float, size_t> {
    if (!t.font_size || !(*t.font_size > 1.5f)) return {0.0f, 0};
    size_t n = 0;
    for (char32_t c : utf8_decode(t.text)) n += is_cjk_letter(c);
    return {t.cjk_size.value_or(*t.font_size), n};
  });
  return most >= 2 ? size : 0;
}

// The size of the kanji of a line whose first run a typewriter name opens
// (an item's bullet alone before it): such a run gives the kanji after the
// name the name's size, not their own. Where the kanji of the line under
// stand a Japanese face's step smaller (a class scales that face to the
// Latin one's x-height, jsclasses to 0.924 of it), they are taken at that
// size; otherwise at `size`, as measured.
static float kanji_size_after_name(const ProjectedLine& l, float size, float under) {
  if (!(under < size && under >= 0.88f * size) || l.items.empty()) return size;
  const TextItem& run = l.items.front();
  if (run.cjk_size || !run.font_size || std::fabs(*run.font_size - size) > 0.01f * size || run.spans.size() < 2)
    return size;
  size_t k = 0;
  while (k < run.spans.size() && is_blank(run.spans[k].text)) ++k;
  if (k < run.spans.size() && !item_style(run.spans[k]).code && trim(run.spans[k].text) == "\u2022") ++k;
  while (k < run.spans.size() && is_blank(run.spans[k].text)) ++k;
  return k < run.spans.size() && item_style(run.spans[k]).code ? under : size;
}

// The size of a line's prose before a note flushed to its right end in a
// smaller size, a reference in brackets set apart by a stretch of white
// ("corrected.        (github issue 72)"): the line's own words are the
// paragraph's, though the note's letters outnumber them. 0 without one.
static float prose_size_before_flushed_note(const ProjectedLine& l) {
  auto pieces = styled_pieces(l);
  std::erase_if(pieces, [](const TextItem* p) { return is_blank(p->text); });
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const TextItem* x, const TextItem* y) { return x->x < y->x; });
  const float em = std::max(l.size, 1.0f);
  size_t cut = 0;
  for (size_t k = 1; k < pieces.size(); ++k)
    if (pieces[k]->x - (pieces[k - 1]->x + pieces[k - 1]->width) > 2 * em) cut = k;
  if (cut == 0) return 0;
  std::string note;
  float note_size = 0;
  for (size_t k = cut; k < pieces.size(); ++k) {
    if (!pieces[k]->font_size) return 0;
    note_size = std::max(note_size, *pieces[k]->font_size);
    note += pieces[k]->text;
  }
  const auto t = trim(note);
  if (t.size() < 3 || !((t.front() == '(' && t.back() == ')') || (t.front() == '[' && t.back() == ']')))
    return 0;
  std::map<float, size_t> sizes;
  for (size_t k = 0; k < cut; ++k)
    if (pieces[k]->font_size && !item_style(*pieces[k]).code)
      sizes[*pieces[k]->font_size] += char_count(pieces[k]->text);
  float best = 0;
  size_t most = 0;
  for (const auto& [s, c] : sizes)
    if (c > most) best = s, most = c;
  return best > note_size + 0.5f ? best : 0;
}

std::optional<float> words_end_before_reference(const ProjectedLine& l) {
  if (l.items.size() < 2) return std::nullopt;
  std::vector<const TextItem*> items;
  for (const auto& it : l.items) items.push_back(&it);
  std::stable_sort(items.begin(), items.end(),
                   [](const TextItem* x, const TextItem* y) { return x->x < y->x; });
  const float em = std::max(l.size, 1.0f);
  // The widest reading of the line's tail as references: the class set
  // apart from its section ("§639   I") is of the same reference.
  std::optional<float> found;
  std::string tag;
  for (size_t k = items.size() - 1; k >= 1; --k) {
    tag = tag.empty() ? items[k]->text : items[k]->text + " " + tag;
    if (!is_reference_tag(tag)) break;
    const float end = items[k - 1]->x + std::max(items[k - 1]->width, 0.0f);
    if (items[k]->x - end < em) continue;
    // The words before it are one piece, but for the entry's labels
    // before them ("X131", "X97 ↦"): no cells set apart (a table's row,
    // its last cells figures).
    std::string words;
    bool one_piece = true, labels = true;
    for (size_t j = 0; j < k; ++j) {
      words += items[j]->text;
      if (j > 0 && !labels)
        one_piece = one_piece && items[j]->x - (items[j - 1]->x + std::max(items[j - 1]->width, 0.0f)) < em;
      labels = labels && char_count(trim(items[j]->text)) <= 6;
    }
    if (one_piece && letter_count(words) >= 2) found = end;
  }
  return found;
}

// A log's entry whose last line ends in its references set flush right,
// far from its words ("Reset the tail properly.      §995 D"), ends there:
// the line filled out by the white is no full line of a paragraph going on
// into the next entry, which opens with its number or its mark.
static bool entry_ends_in_reference(const ProjectedLine& a, const ProjectedLine& b) {
  const std::string_view next = trim(b.text);
  if (next.empty() || !(is_ascii_digit(first_char(next)) || parse_list_marker(next))) return false;
  const auto end = words_end_before_reference(a);
  if (!end) return false;
  // The entry's words end its sentence before the references (a
  // drawing's labels spread over a line end anywhere).
  std::string words;
  for (const auto& it : a.items)
    if (it.x + std::max(it.width, 0.0f) <= *end + 0.5f) words += (words.empty() ? "" : " ") + it.text;
  const auto t = utf8_decode(trim_end(words));
  return !t.empty() && std::u32string_view(U".!?:)]").find(t.back()) != std::u32string_view::npos;
}

// A piece in bold prose type, no bold typewriter name.
static bool bold_prose(const StylePiece& p) {
  const auto s = item_style(*p.piece);
  return s.bold && !s.code;
}

bool line_continues(const ProjectedLine& a, const ProjectedLine& b, bool body_gap, bool use_hang, float hang,
                    bool past_full_line, bool under_own_lines, bool ragged_full, float drawn, bool at_measure,
                    bool b_at_measure, bool full_in_fill) {
  // Two entries each run to its page are two: a numbered one ("1. Part
  // One . . . 1") takes no deeper one under it ("1.1. Chapter 1 . . . 1")
  // for its item's next line.
  if (leader_entry(a.text) && leader_entry(b.text)) return false;
  if (entry_ends_in_reference(a, b)) return false;
  // A line set wholly right of the end of a long one under it (a note
  // read before the paragraph it stands beside in the margin) is no line
  // of its: a paragraph's lines wrap back to its edge. Chinese, with no
  // case to tell a sentence's start, would take it for the sentence going
  // on.
  if (a.x > b.x + b.width && b.width >= 15 * std::max(b.size, 1.0f) &&
      is_cjk_letter(first_char(trim_start(b.text))))
    return false;
  // Nor is one set wholly right of the end of a short line over it, ten
  // characters' white past it (the note read after the line it stands
  // beside).
  if (b.x >= a.x + a.width + 10 * std::max(a.size, 1.0f) && is_cjk_letter(first_char(trim_start(b.text))))
    return false;
  if (name_run_wraps(a, b)) return true;
  // Lines whose prose is at one size are one paragraph's, though typewriter
  // words at a scaled size outweigh the prose in one of them, where the
  // second goes on in lower case. A line that opens with a command is the
  // next entry of a list of commands, each described after it, and one
  // after a page number another entry; but where the line above fills the
  // measure to the second's own right edge, its sentence open, the command
  // goes on with it (an entry's last line stops short); set ragged, where
  // it left no room for the command at the end of a sentence's words.
  float size_a = a.size, size_b = b.size;
  const bool opens_with_code = !b.items.empty() && item_style(b.items[0]).code;
  const bool command_goes_on =
      opens_with_code && !ends_closing(a.text) &&
      ((a.width >= 20 * std::max(a.size, 1.0f) && std::fabs((a.x + a.width) - (b.x + b.width)) <= 1.0f) ||
       ragged_full);
  // So does prose after a line that a list of commands opens, ending in
  // its words ("… und \tiny sein. Die Erklärung zu diesen" over
  // "Befehlen entnehmen Sie …", a noun in capitals).
  auto first_piece = [](const TextItem& t) -> const TextItem& {
    return t.spans.empty() ? t : t.spans.front();
  };
  auto last_piece = [](const TextItem& t) -> const TextItem& { return t.spans.empty() ? t : t.spans.back(); };
  const bool prose_goes_on =
      !opens_with_code && !a.items.empty() && item_style(first_piece(a.items.front())).code &&
      !item_style(last_piece(a.items.back())).code && !ends_closing(a.text) &&
      a.width >= 20 * std::max(a.size, 1.0f) && std::fabs((a.x + a.width) - (b.x + b.width)) <= 1.0f;
  // So does the rest of a word broken at the line above's end beside a
  // name set smaller in the margin ("popu-", then a name and "lating").
  const bool word_goes_on = opens_with_code && b.items.size() >= 2 && !item_style(b.items[1]).code &&
                            hyphen_continues(a.text, b.items[1].text);
  // So does a sentence going on in lower case beside a further name
  // stacked in the margin, run into the line's text ("… To remove the
  // last" over a name and "item, write …"): the name wholly left of the
  // text above, the text at that text's edge or a paragraph's indent left
  // of it, after a full line (one reaching as far right as this one: a
  // command's syntax set short over the next name's description is none).
  // The name and the text beside it may be two runs or two spans of one.
  const TextItem* stacked_rest = nullptr;
  if (const auto bp = styled_pieces(b); bp.size() >= 2 && !ends_closing(a.text) &&
                                        a.width >= 20 * std::max(a.size, 1.0f) &&
                                        a.x + a.width >= b.x + b.width - 1.0f) {
    const TextItem &name = *bp[0], &rest = *bp[1];
    // The text above starts after its own name in the margin, however the
    // two are set (runs, spans, or one span with the text's first name).
    const auto above = margin_name_and_text(a, rest.x);
    const float start = above ? above->second : a.x, em = std::max(b.size, 1.0f);
    if (item_style(name).code && !item_style(rest).code && rest.font_size &&
        is_lower(first_char(trim_start(rest.text))) && name.x + name.width <= rest.x - 0.25f * em &&
        rest.x <= start + 1.0f && rest.x >= start - 3 * em)
      stacked_rest = &rest;
  }
  // So does a command after a comma in a list's item, at the item's hang:
  // the item's run of names wrapped on ("\MLsigmaelim (S-elim)," over
  // "\MLsigmacomp (S-comp), ..."), no next entry, which has a mark of its own.
  const bool listed_goes_on = opens_with_code && use_hang && last_char(trim_end(a.text)) == U',' &&
                              std::fabs(b.indent - hang) <= 0.5f * std::max(b.size, 1.0f);
  // So does a paragraph's last line, short and ending its sentence, that
  // opens with typewriter words set smaller than the prose (a face scaled
  // down, or \small) under a full line left open: "fontsizeO=, PSfontM=,
  // … and Ghost=." under "… MadeTxt=, PSfontO=,", "bibitem)." under
  // "… \US@protopt\US_-", "\meaning." under "… contortions involving".
  // A list of commands' next entry follows its entry's last line, which
  // ends short or closed; a name set in the margin, wholly left of the text
  // above or apart from the line's text by more than a word's space, is one
  // a documented source notes beside its text, not the line's first word.
  const bool last_line_goes_on =
      opens_with_code && past_full_line && !ends_closing(a.text) && ends_sentence(trim_end(b.text)) &&
      b.x + b.width < a.x + a.width - 2 * std::max(a.size, 1.0f) &&
      b.y - (a.y + a.height) <= 0.5f * std::max(a.height, b.height) && [&] {
        const TextItem& name = first_piece(b.items.front());
        const float em = std::max(a.size, 1.0f);
        if (b.items.size() >= 2 && b.items[1].x - (b.items[0].x + b.items[0].width) >= 0.45f * em)
          return false;
        return name.x + name.width > a.x + 0.5f * em;
      }();
  bool prose_alike = false;  // sizes taken from the two lines' prose
  if (std::fabs(size_a - size_b) > 0.5f && !a.size_from_height && !b.size_from_height && !b.items.empty() &&
      ((is_lower(first_char(trim_start(b.text))) && !opens_with_code) || command_goes_on || word_goes_on ||
       stacked_rest || last_line_goes_on) &&
      !is_ascii_digit(last_char(trim_end(a.text)))) {
    float pa = prose_size(a), pb = stacked_rest ? *stacked_rest->font_size : prose_size(b);
    if (const float before_note = prose_size_before_flushed_note(b);
        before_note > 0 && std::fabs(pa - pb) > 0.05f * pa)
      pb = before_note;
    if (pa > 0 && pb > 0 && std::fabs(pa - pb) <= 0.05f * pa) size_a = pa, size_b = pb, prose_alike = true;
    // Such a line's size is its typewriter's, and so is that of the few
    // words of prose between its names, or it has none: the face stands a
    // little under the prose above, as a face scaled to its x-height does.
    if (last_line_goes_on && !prose_alike && pa > 0 && size_b < pa && size_b >= 0.75f * pa)
      size_a = size_b, prose_alike = true;
  }
  // Small capitals made by scaling one face (Times's): the capitals at the
  // text's size, the small ones at about four fifths of it, and a line
  // takes the size most of its runs open with, so that a paragraph's lines
  // come at either. Under a full line above, two lines of that one face
  // with no letter in lower case are one paragraph's at the one size.
  auto no_lower_case = [](std::string_view text) {
    size_t letters = 0;
    for (char32_t c : utf8_decode(text)) {
      if (!is_alpha(c)) continue;
      if (!is_upper(c)) return false;
      ++letters;
    }
    return letters >= 8;
  };
  if (!prose_alike && std::fabs(size_a - size_b) > 0.5f && a.font_name && a.font_name == b.font_name &&
      !a.size_from_height && !b.size_from_height) {
    const float lo = std::min(size_a, size_b), hi = std::max(size_a, size_b);
    if (lo >= 0.7f * hi && lo <= 0.85f * hi && a.width >= 20 * hi && a.x + a.width >= b.x + b.width - 1.0f &&
        no_lower_case(a.text) && no_lower_case(b.text))
      size_b = size_a;
  }
  // The line under one opened by a name in the margin, starting where that
  // line's text starts: a last line short of the measure may snap to a
  // centre by chance ("a state number." under "\MT@lua Communicate with
  // …"), which makes it no centred line.
  // Or a key of several pieces, where the line under starts at its text
  // and goes on in prose (a command's syntax under another is no such
  // line).
  auto margin_name = margin_name_and_text(a, b.x);
  if (!margin_name && !opens_with_code && b.x > a.x + 2 * std::max(a.size, 1.0f))
    margin_name = margin_phrase_and_text(a, b.x);
  const bool at_margin_text =
      margin_name && margin_name->first < b.x && std::fabs(b.x - margin_name->second) <= 1.5f;
  // So does code at the hang under a full line whose sentence is open
  // ("... is treated the same as" over ">{<decs2><decs1>}."), a line's skip
  // under it: the sentence's last words, though they stop short. It stands
  // where the text of the line above does: at its indent, after its list
  // mark or its name in the margin. A list of commands marks each of its
  // entries; a displayed command is set in from the text or a display's
  // skip under it.
  const float em_b = std::max(b.size, 1.0f);
  auto under_text_of_a = [&] {
    return std::fabs(a.indent - b.indent) <= 0.5f * em_b || at_margin_text ||
           (b.indent > a.indent && parse_list_marker(trim(a.text)).has_value());
  };
  const bool item_goes_on =
      opens_with_code && use_hang && !ends_closing(a.text) && a.width >= 20 * std::max(a.size, 1.0f) &&
      a.x + a.width >= b.x + b.width - 1.0f && std::fabs(b.indent - hang) <= 0.5f * em_b &&
      b.y - (a.y + a.height) <= 0.5f * std::max(a.height, b.height) && under_text_of_a();
  // Japanese set with Latin words in a face a step larger (jsclasses scale
  // the Japanese face to the Latin one's x-height): a line takes the size
  // and face of the run it opens with, Latin where a word or a figure leads
  // it, so that the lines of one paragraph come at two sizes. Where the
  // kanji and kana of both lines stand at one size, the line above long
  // and full, reaching as far right as this one, its sentence open, the
  // step is the Latin words' alone: a line off that size opens with them,
  // larger (a note's number set smaller opens a note of its own). Where
  // the step is under half a point (pLaTeX scales its Japanese face by
  // less, Chinese is often set at the Latin size) the sizes pass, but the
  // faces still differ: a line opening with a Latin word is weighed the
  // same way, so that its face does not part it from the line above (one
  // opening in Japanese or Chinese goes on by its face's rule below).
  // A line after a full stop or a colon may open the next entry of a list
  // of short ones, the page's longest (a change log's), and one opening
  // with a mark, a dash or a label in bold does; lines with runs set
  // apart are a table's rows, and a line set in from the next by other
  // than a paragraph's indent of a character or two is no first line.
  // Two long lines ending at one right edge, the lower one set in no
  // further than the upper, are a justified paragraph's full lines, where
  // the measure the page's lines give says nothing (a page of short lines
  // round them, a line longer than the text's beside them).
  auto justified = [&](float em) {
    return std::fabs((a.x + a.width) - (b.x + b.width)) <= 1.0f && b.width >= 25 * em &&
           b.x <= a.x + 0.25f * em;
  };
  auto set_apart = [](const ProjectedLine& l, float em) {
    for (size_t k = 1; k < l.items.size(); ++k)
      if (l.items[k].x - (l.items[k - 1].x + l.items[k - 1].width) > 1.5f * em) return true;
    return false;
  };
  bool cjk_alike = false;
  // A note's first line opening with its mark a step smaller than its words
  // ("*4 すなわち…"), the line taking the mark's size, and its next line hung
  // under its words, set in from the mark (the caller has weighed the hang
  // against the line's end): the note goes on, where its next line opens
  // at its words' size (one opening with a Latin word a step larger is left
  // as it was).
  const bool note_hang = use_hang && opens_with_star_number(a.text);
  // A full-width stop or comma ending the line runs half a character past
  // the measure a line broken after a letter reaches.
  auto b_overrun = [&] { return is_cjk_closing_mark(last_char(trim_end(b.text))) ? 0.5f * em_b : 0.0f; };
  if ((std::fabs(size_a - size_b) > 0.5f ||
       (a.font_name != b.font_name && !is_cjk_wide(first_char(trim_start(b.text))))) &&
      !a.size_from_height && !b.size_from_height && a.x + a.width >= b.x + b.width - 0.5f * em_b - b_overrun() &&
      !ends_sentence(trim_end(a.text)) &&
      std::u32string_view(U"\u3002\uFF0E\uFF01\uFF1F\uFF1A:").find(last_char(trim_end(a.text))) ==
          std::u32string_view::npos &&
      !opens_with_dash(b.text) && !parse_list_marker(trim(b.text)) && !b.items.empty() &&
      !item_style(first_piece(b.items.front())).bold)
    if (const float cb = cjk_size(b), ca = kanji_size_after_name(a, cjk_size(a), cb);
        ca > 0 && std::fabs(ca - cb) <= 0.02f * ca && a.width >= 25 * ca && !set_apart(a, ca) &&
        !set_apart(b, ca) &&
        (past_full_line || justified(ca) || (note_hang && std::fabs(size_b - ca) <= 0.5f)) &&
        (a.x <= b.x + 0.25f * ca || (a.x >= b.x + 0.75f * ca && a.x <= b.x + 2.25f * ca))) {
      auto latin_step = [&](const ProjectedLine& l, float size) {
        if (std::fabs(size - ca) <= 0.5f) return true;
        return size > ca && size <= 1.2f * ca && !is_cjk_wide(first_char(trim_start(l.text)));
      };
      const bool note_mark_smaller = note_hang && size_a < ca && size_a >= 0.6f * ca;
      if ((latin_step(a, size_a) || note_mark_smaller) && latin_step(b, size_b))
        size_a = size_b = ca, cjk_alike = true;
    }
  if (!common_checks(a, b, size_a, size_b,
                     (!at_margin_text || centred(a)) && !narrow_column_pair(a, b, b_at_measure)))
    return false;
  // A bold phrase begun late in a full line runs on over its end, the line
  // under it all bold ("… set in bold: a" over "bold phrase that …", "espe-"
  // over "cially about …"): the sentence goes on, in lower case.
  auto bold_phrase_runs_on = [&] {
    if (!past_full_line || all_bold(a) || !all_bold(b) || ends_closing(a.text) ||
        !is_lower(first_char(trim_start(b.text))))
      return false;
    const auto pieces = style_pieces(a);
    return !pieces.empty() && bold_prose(pieces.back());
  };
  // So does a bold line broken mid-word, its phrase ending early in the
  // line under it ("… rules before-" over "hand. This is …", "hand." bold).
  auto bold_phrase_ends_below = [&] {
    if (!past_full_line || !all_bold(a) || all_bold(b) || !is_lower(first_char(trim_start(b.text))) ||
        !hyphen_continues(a.text, b.text))
      return false;
    const auto pieces = style_pieces(b);
    return !pieces.empty() && bold_prose(pieces.front());
  };
  if (all_bold(a) != all_bold(b) && !bold_phrase_runs_on() && !bold_phrase_ends_below()) return false;
  if (centred(a) && centred(b) && is_upper(first_char(trim_start(a.text))) && centred_sentence_ends(a.text) &&
      is_upper(first_char(trim_start(b.text))) && ends_sentence(trim_end(b.text)))
    return false;
  if (names_own_paragraph(a, b) || tag_opens_paragraph(a, b)) return false;
  // A note's raised number after a finished sentence opens the next note;
  // so does a note's raised symbol ("†" after "Revision: 2016/05/14.").
  auto raised_symbol = [](const TextItem& mark, const TextItem& next) {
    const auto t = utf8_decode(trim(mark.text));
    return t.size() == 1 &&
           std::u32string_view(U"*\u2217\u2020\u2021\u00A7\u00B6").find(t[0]) != std::u32string_view::npos &&
           raised_before(mark, next);
  };
  if (b.items.size() >= 2 && ends_closing(a.text) && raised_symbol(b.items[0], b.items[1])) return false;
  // A number in Persian figures marks a note only touching its text: a
  // listing's small line numbers in them ("۴" before "TITLE={") stand
  // raised over the code's letters too, a margin's white before the code.
  // A right-to-left note's number in them stands at its line's right end,
  // its first word before it as seen.
  auto note_mark = [](const ProjectedLine& l) -> const TextItem* {
    const size_t n = l.items.size();
    if (n < 2) return nullptr;
    if (is_note_mark(l.items[0], l.items[1])) {
      const float white = l.items[1].x - (l.items[0].x + l.items[0].width);
      if (all_ascii_digits(l.items[0].text) || white < 0.25f * l.items[1].font_size.value_or(0))
        return &l.items[0];
    }
    const TextItem &mark = l.items[n - 1], &word = l.items[n - 2];
    if (rtl_note_mark(mark, word) && mark.x - (word.x + word.width) < 0.25f * word.font_size.value_or(0))
      return &mark;
    return nullptr;
  };
  if (const TextItem* mark_b = note_mark(b)) {
    if (ends_closing(a.text)) return false;
    // Notes of a line each, with no full stop ("105 short fm: long form"),
    // the numbers counting up.
    const TextItem* mark_a = note_mark(a);
    if (mark_a && note_number_value(mark_b->text) == note_number_value(mark_a->text) + 1) return false;
  }
  // So does a head run into its text at a larger size.
  if (b.items.size() >= 2 && b.items[0].font_size && b.size > 0 && *b.items[0].font_size > 1.15f * b.size &&
      ends_closing(a.text)) {
    auto st = item_style(b.items[0]);
    if (st.bold || st.italic) return false;
  }
  // A caption ("Table 4 …", "表 4 …") does not run on into a line of cells
  // set apart (the head of the table under it).
  if ((is_caption_label(a.text) || is_cjk_caption_label(a.text)) && split_cells(b).size() >= 2) return false;
  // Chinese has no lower case: a line that goes on in Chinese continues too
  // (a line's font is a Latin one when Latin words lead it). So does a
  // command that goes on from a full line, where the prose of the two
  // lines stands at one size.
  char32_t first = first_char(trim_start(b.text));
  // Typewriter commands set at the text's own size leave the sizes alike
  // without weighing the prose; a line ending in a page number is an entry
  // of a list of commands, whole.
  const bool sizes_alike =
      prose_alike || cjk_alike ||
      (std::fabs(a.size - b.size) <= 0.5f && !is_ascii_digit(last_char(trim_end(a.text))));
  float gap = b.y - (a.y + a.height);
  float h = std::max({a.height, b.height, 1.0f});
  // TeX sets a line that a formula's label reaches down to (an
  // underbrace's, or an overbrace's up from the next line) its line skip
  // from that label, not a baseline's distance: measured from the labels,
  // the two lines touch.
  // An operator's limits set under or over it in the text do the same:
  // the wider gap they open is no paragraph's.
  float bottom = a.y + a.height, top = b.y;
  for (const auto& runs : a.components)
    for (const auto& c : runs) bottom = std::max(bottom, c.y + c.height);
  for (const auto& runs : b.components)
    for (const auto& c : runs) top = std::min(top, c.y);
  // A descender of a typewriter face a hair below the line's box is no
  // label.
  const float slack = 0.1f * h;
  bool a_reach = bottom > a.y + a.height + slack, b_reach = top < b.y - slack;
  bool reach = a_reach || b_reach;
  // A display's operator, its line set in from the text's (centred), leaves
  // a display's skip to the text beside it, its limits as well.
  auto display = [](const ProjectedLine& l, const ProjectedLine& other) {
    return l.x >= other.x + 0.1f * std::max(l.width, other.width) && holds_big_operator(l.text);
  };
  bool labels_touch = top - bottom <= 0.6f * h && top - bottom >= -1 && gap <= 3 * h &&
                      !(a_reach && display(a, b)) && !(b_reach && display(b, a));
  // Nor does a display's line with a big operator run on into the text
  // under it, or the text into it, half a line's white or more apart.
  if ((display(a, b) || display(b, a)) && gap >= 0.5f * h) return false;
  // A display's formula with a big operator, set in the math faces, does
  // not run on into the text a display's skip under it, whatever its case.
  // Chinese broken in the middle of a sentence, a full line ending on a
  // letter, goes on into a line that opens with a bracket or a quotation
  // mark, whatever its face ("… 中用" over "⟨comments⟩=…", the bracket in
  // the math faces).
  // So does one that opens with a number whose words go on in Chinese or
  // Japanese, the line broken at the space before the figure ("…（更新到
  // 2022 年" over "5 月版本…", "令和 3 年" over "2 月 14 日"): the figure's
  // face is the Latin one, and a figure tells no sentence's start. A
  // number with a stop or a bracket after it is an item's mark; a sample
  // set a skip under the sentence that shows it ("例如" over "2012 年 5
  // 月 21 日") is a line of its own.
  auto figures_then_cjk = [](std::string_view t) {
    const auto w = utf8_decode(trim_start(t));
    size_t k = 0;
    while (k < w.size() && k < 4 && is_ascii_digit(w[k])) ++k;
    if (k == 0 || k == w.size() || is_ascii_digit(w[k])) return false;
    while (k < w.size() && w[k] == U' ') ++k;
    return k < w.size() && is_cjk_letter(w[k]);
  };
  const bool cjk_goes_on = is_cjk_letter(last_char(trim_end(a.text))) &&
                           a.width >= 20 * std::max(a.size, 1.0f) &&
                           (std::u32string_view(U"\u27E8([{\u3010\u300A\u300C\u300E\u201C").find(first) !=
                                std::u32string_view::npos ||
                            (past_full_line && gap <= 0.6f * h && figures_then_cjk(b.text)));
  // So does a capitalised compound broken at its hyphen, its second part
  // in a face of its own ("Zapf-" over "Dingbat as it ...", the name in
  // italics): the word goes on over the line's end, in the face it broke
  // in (a note in another face read into the line is no part of it).
  const bool compound_goes_on = !a.items.empty() && !b.items.empty() && is_alpha(first) && [&] {
    const auto x = item_style(last_piece(a.items.back())), y = item_style(first_piece(b.items.front()));
    return x.italic == y.italic && x.bold == y.bold && x.code == y.code;
  }() && written_hyphen_runs_on(a.text, b.text);
  // So does a Latin line left open into a line that opens in a
  // right-to-left script at its edge (a Hebrew stretch wrapped to the next
  // line's start): the face changes with the script, which has no lower
  // case to tell. The line stops short of the line above's end, as a
  // left-to-right paragraph's last line does; a line of a right-to-left
  // paragraph fills the measure or stops short at its left.
  const bool script_goes_on = b.x + b.width < a.x + a.width - em_b && [&] {
    char32_t letter = 0;
    for (char32_t c : utf8_decode(b.text))
      if (is_alpha(c)) {
        letter = c;
        break;
      }
    return right_to_left(letter) && first_letter_right_to_left(a.text) == false &&
           (std::fabs(b.indent - a.indent) <= 0.5f * em_b ||
            (use_hang && std::fabs(b.indent - hang) <= 0.5f * em_b));
  }();
  // A line whose address in typewriter type outweighs its words takes the
  // typewriter's face for its own: where it opens with those words, their
  // face is the one that goes on from a full line above ("... what the"
  // over "AMS, at http://..."). A line opening with a name in typewriter
  // type keeps the typewriter's (a list of commands, each described after
  // it), and so does one under a line ending short (a paragraph of a line).
  auto words_face = [&](const ProjectedLine& l) {
    if (l.items.empty() || item_style(first_piece(l.items.front())).code) return l.font_name;
    auto p = prose_face_under_code(l);
    return p ? std::optional<std::string>(p->font) : l.font_name;
  };
  // So does a line opening with a name in angle brackets set from the math
  // faces (a "<name>" argument of a manual's sentence) under a full line.
  const bool meta_goes_on = past_full_line && first == U'\u27E8';
  // A sign of a symbol face that opens the line, its run going on in the
  // face of the line above ("→, a box marks" under "… the sexes are X
  // and"), is not where the line opens: its first letter tells whether the
  // sentence goes on ("© Harbour Type Foundry" under a sheet's line does
  // not).
  const bool sign_goes_on = [&] {
    if (b.items.empty() || !b.items[0].letters_font || b.items[0].font_name != b.font_name ||
        b.items[0].letters_font != a.font_name)
      return false;
    for (char32_t c : utf8_decode(b.text))
      if (is_alpha(c)) return is_lower(c);
    return false;
  }();
  // A line set mostly in italics that holds the other line's upright face
  // too (a reference's authors, then its title in italics: "Lamport, L.
  // (1994). A Document Preparation System." over "Addison-Wesley."): the
  // italics are words of its sentence, not the face of a line of its own,
  // as a heading's are. A line standing out left of the one above opens
  // the next entry of a list set with a hanging indent.
  const bool not_out_left = b.x >= a.x - 0.5f * std::max(b.size, 1.0f);
  auto italics_in_sentence = [&](const ProjectedLine& it, const ProjectedLine& up) {
    if (!not_out_left || !it.italic || up.italic || it.monospace || up.monospace || it.bold != up.bold ||
        !up.font_name)
      return false;
    for (const auto& item : it.items)
      for (const auto& piece : item.spans.empty() ? std::span(&item, 1) : std::span(item.spans))
        if (piece.font_name == up.font_name && !item_style(piece).italic)
          for (char32_t c : utf8_decode(piece.text))
            if (is_alpha(c)) return true;
    return false;
  };
  // A line ending its sentence in a full-width stop ("．", "！", "？") over
  // one set in by a character or two, a Japanese paragraph's indent, ends
  // its paragraph, whatever face opens either (a short last line opening
  // with a Latin word, then the next paragraph in Japanese).
  const bool wide_stop_over_indent = [&] {
    const char32_t end = last_char(trim_end(a.text));
    return (end == U'\uFF0E' || end == U'\uFF01' || end == U'\uFF1F') && b.x >= a.x + 0.5f * em_b &&
           b.x <= a.x + 2.5f * em_b;
  }();
  // A line opened by a name in another family at the text's size (a
  // package's name in sans) is in the face of its words: where the
  // sentence above goes on, two lines that part by their faces alone are
  // read as lines of one face are.
  auto words_of = [](const ProjectedLine& l) {
    return !l.items.empty() && l.items[0].words_font && l.items[0].font_name == l.font_name
               ? l.items[0].words_font
               : l.font_name;
  };
  // A Korean line whose first word is Latin ("LATEX에 네 가지 …") may come
  // as one run in that word's face, the Hangul after it in the text's
  // Korean face: the line's face is the Latin word's, where its words are
  // the Korean face's. Beside a line opening in Hangul, such a line
  // differs from it by that word alone: where such a line at the measure
  // ends its sentence, a line under it at the text's edge is weighed as a
  // line of the same face is (the sentence ended at the measure, the
  // paragraph goes on into it). Under a line short of the measure (a row
  // of labels, the line before a list), and where it is set in as a
  // paragraph's first line, the face still parts them.
  auto latin_word_before_hangul = [](const ProjectedLine& l) {
    if (l.items.size() != 1 || l.items[0].font_name != l.font_name || !l.items[0].spans.empty() ||
        l.monospace)
      return false;
    size_t hangul = 0, latin = 0;
    for (char32_t c : utf8_decode(l.text))
      if (is_hangul(c))
        ++hangul;
      else if (c < 0x250 && is_alpha(c))
        ++latin;
    const char32_t opens = first_char(trim_start(l.text));
    return opens < 0x250 && is_alpha(opens) && hangul > 2 * latin;
  };
  // So do two lines opening in Hangul set by pdfTeX, each in another of
  // one face's subsets of 256 syllables ("nanummjmac", "nanummjmc2"),
  // named by the face and the subset's number in two hex digits.
  auto subsets_of_one_face = [](const std::optional<std::string>& x, const std::optional<std::string>& y) {
    if (!x || !y) return false;
    const std::string_view p = without_subset_tag(*x), q = without_subset_tag(*y);
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return p.size() == q.size() && p.size() >= 5 && p.substr(0, p.size() - 2) == q.substr(0, q.size() - 2) &&
           hex(p[p.size() - 1]) && hex(p[p.size() - 2]) && hex(q[q.size() - 1]) && hex(q[q.size() - 2]);
  };
  auto hangul_face_hidden = [&] {
    const char32_t first_a = first_char(trim_start(a.text));
    return at_measure && a.bold == b.bold && a.italic == b.italic && !a.monospace && !b.monospace &&
           a.width >= 20 * std::max(a.size, 1.0f) && a.x + a.width >= b.x + b.width - 1.0f &&
           (b.indent <= 0.5f * em_b || b.x < a.x - 0.5f * em_b) &&
           ((is_hangul(first) && latin_word_before_hangul(a)) ||
            (is_hangul(first_a) && latin_word_before_hangul(b)) ||
            (is_hangul(first) && is_hangul(first_a) && subsets_of_one_face(a.font_name, b.font_name)));
  };
  const bool a_closes = ends_closing(a.text);
  // A right-to-left paragraph's line goes on under a full one at its
  // right edge, not its left: its last line, short at the left, takes the
  // words' face of a line above that code spans outweigh ("… \include{…}
  // قرار" over "دهید."). Asked only where the faces differ: it reads both
  // lines' letters.
  auto past_full_rtl_line = [&] {
    return at_measure && std::fabs((a.x + a.width) - (b.x + b.width)) <= 0.5f * em_b &&
           b.x >= a.x - 0.5f * em_b && !ends_sentence(trim_end(a.text)) &&
           first_letter_right_to_left(a.text) == true && first_letter_right_to_left(b.text) == true;
  };
  // An item's mark set from a face of its own (LaTeX's bullet, taken from
  // the text companion face) gives the item's first line that face; the
  // line hung under it at the item's hang is in the face of the words
  // after the mark, where the line above leaves its sentence open, closed
  // bracket and all ("… of the form (1.3a)" over "(1.3b) (1.3c) for …").
  // After a finished sentence the line may be the paragraph after the
  // list, its indent where the item's text hangs (a Chinese or Japanese
  // line tells its sentence's end by no Latin stop).
  auto mark_face_only = [&] {
    if (!use_hang || std::fabs(b.indent - hang) > 0.5f * em_b || ends_sentence(trim_end(a.text)) ||
        is_cjk_wide(last_char(trim_end(a.text))))
      return false;
    const auto m = parse_list_marker(trim(a.text));
    return m && !m->ordered && a.bold == b.bold && a.italic == b.italic && a.monospace == b.monospace;
  };
  // Line b follows a at the text's leading, no skip between them (its
  // baseline, read at the lines' tops or feet, whichever a logo's raised
  // letter or a descender moves less, within a size and a half and a
  // little more, as text set one and a half lines apart is).
  auto at_leading = [](const ProjectedLine& x, const ProjectedLine& y) {
    return line_step(x, y) <= 1.6f * std::max({x.size, y.size, 1.0f});
  };
  // A line takes the face most of its letters stand in, which a logo's
  // small capitals, a name in sans or the brackets round a meta-variable
  // (the words between them read in the symbols' face) may be. A full
  // line ending its sentence over a line at its edge (or at the text's
  // own edge, a first line set in from it by a paragraph's indent; a
  // centred caption over an indented paragraph is none) that opens in
  // upright prose, in the face the line above opens its words in or ends
  // in, parts from it by no face: the two are weighed as lines of one face
  // are (a line of code, a run-in head in bold or italics opens in a face
  // of its own). Its first word is a word: a capital, or lower case after
  // a clause or an abbreviation (code set in the text's face opens with a
  // sign or a figure, pseudo-code in lower case after a stop; a script
  // with no case tells no sentence's start).
  auto opens_in_words_face = [&] {
    if (!a_closes || !at_measure || !at_leading(a, b) || a.width < 20 * std::max(a.size, 1.0f) ||
        a.items.empty() || b.items.empty() ||
        (std::fabs(a.x - b.x) > 0.5f * em_b && !(paragraph_indent(a.x - b.x, em_b) && b.indent <= 0.5f * em_b)))
      return false;
    // A stop inside a bracket the line leaves open ("… (cf." over "page
    // suivante).") ends no sentence.
    if (!is_upper(first) && !(is_lower(first) && (!ends_sentence(trim_end(a.text)) ||
                                                  ends_in_abbreviation(a.text, 2) || leaves_bracket_open(a.text))))
      return false;
    const TextItem& open = first_piece(b.items.front());
    const auto style = item_style(open);
    if (!open.font_name || style.code || style.bold || style.italic) return false;
    // A run glued from pieces keeps its first piece's face: the pieces'
    // own faces count ("… de la commande \miniconditext)", the bracket
    // in the text's face).
    auto glued_end = [&](size_t k, bool last) -> const TextItem& {
      const auto& it = a.items[k];
      if (!it.spans.empty() || k >= a.components.size() || a.components[k].empty())
        return last ? last_piece(it) : first_piece(it);
      return last ? a.components[k].back() : a.components[k].front();
    };
    return open.font_name == a.items.front().words_font || open.font_name == glued_end(0, false).font_name ||
           open.font_name == glued_end(a.items.size() - 1, true).font_name;
  };
  // A right-to-left line given the face of most of its span's letters may
  // stand under one that kept its run's face (a Latin bracket's, the line
  // drawn from it): where the line's run is in the very face of the line
  // above, the two are alike as they were before either was weighed.
  auto rtl_run_face_alike = [&] {
    return b.items.size() == 1 && a.items.size() == 1 && a.items[0].spans.empty() &&
           b.items[0].font_name == a.font_name && a.items[0].font_name == a.font_name &&
           first_letter_right_to_left(a.text) == true && first_letter_right_to_left(b.text) == true;
  };
  // A paragraph's short last line whose names in bold outweigh its words
  // ("ImageMagick or Ghostscript can be invoked." under "… in other file
  // formats, either") takes the bold face for its own; its plain words, in
  // the face of the full line above, whose sentence is open, tell that the
  // sentence goes on. A line all in bold, or in typewriter type, is left to
  // the rules above and below; so is one opening with a name in
  // typewriter type (a list of commands).
  auto bold_names_before_words = [&] {
    if (!past_full_line || a_closes || a.bold || !b.bold || opens_with_code || b.items.empty() || !a.font_name)
      return false;
    const auto pieces = style_pieces(b);
    if (all_bold(pieces) || pieces.empty() || !pieces.front().style.bold || pieces.front().style.italic)
      return false;
    // Entries each opening with a name in bold ("Danish danish" over
    // "Esperanto esperanto"), or a description's next label out left of the
    // text hung under the one before, are lines of their own.
    if (b.x < a.x - 0.5f * em_b) return false;
    // A head run in before its text ("Definition 0.1.", "6.1 Heading")
    // opens a paragraph of its own, whatever the line above leaves open.
    const std::string_view name = trim(pieces.front().text);
    if (name.empty() || !is_alpha(first_char(name)) || name.back() == '.' || name.back() == ':') return false;
    const auto above = style_pieces(a);
    if (above.empty() || above.front().style.bold) return false;
    size_t words = 0;
    for (const auto& p : pieces) {
      if (!p.style.bold && !p.style.italic && p.piece->font_name == a.font_name)
        for (char32_t c : utf8_decode(p.text)) words += is_alpha(c);
    }
    return words >= 3;
  };
  if (a.font_name != b.font_name && !cjk_alike && !mark_face_only() && !rtl_run_face_alike() &&
      !bold_names_before_words() &&
      !((past_full_line || past_full_rtl_line()) && words_face(a) == words_face(b)) && !full_in_fill &&
      !opens_in_words_face() && !italics_in_sentence(a, b) && !italics_in_sentence(b, a) &&
      !(a_closes && hangul_face_hidden())) {
    // A Japanese or Chinese line may hold more letters of typewriter names
    // than of its own, each of those half as wide, and take their face:
    // weighed by width, either line is prose, and one opening in prose under
    // a full line whose sentence is open is that sentence's ("…最初と最後に
    // 区切り" over "トークン（それぞれ \platexNILa と \platexNILb）を…").
    auto code_by_width = [](const ProjectedLine& l) {
      float code = 0, all = 0;
      for (const auto& p : style_pieces(l)) {
        const float w = text_width(p.text);
        all += w;
        if (p.style.code) code += w;
      }
      return 2 * code > all;
    };
    const bool prose_opens = !opens_with_code && past_full_line && !code_by_width(a) && !code_by_width(b);
    // Korean text set by pdfTeX takes its syllables from subsets of one
    // face, a line's face another than the next's: a line opening in
    // Hangul under a full line goes on as one opening in ideographs does.
    // Under a short one (a sample's line, an option's gloss) it is a line
    // of its own, and so is one under a mark set in the margin beside it
    // (a version's), which reaches the measure's end but opens far right
    // of the text.
    const bool hangul_goes_on = is_hangul(first) && past_full_line && a.x <= b.x + 2.5f * em_b;
    const bool goes_on = (is_lower(first) || sign_goes_on || script_goes_on ||
                          ((is_cjk_wide(first) || hangul_goes_on) &&
                           (a.monospace == b.monospace || prose_opens) && !wide_stop_over_indent) ||
                          cjk_goes_on || compound_goes_on || meta_goes_on ||
                          ((command_goes_on || prose_goes_on || word_goes_on || stacked_rest ||
                            listed_goes_on || item_goes_on || last_line_goes_on) &&
                           sizes_alike)) &&
                         !a_closes && (gap <= 1.5f * h || labels_touch || !holds_big_operator(a.text));
    if (goes_on || a_closes || words_of(a) != words_of(b)) return goes_on;
  }
  float ia = a.indent, ib = b.indent;
  // A line opened by a name set in the margin left of the text under it
  // starts its text where the name's text starts: the name's edge is no
  // indent to measure the next line from ("\Xonlypstart In combination
  // … if you want to" over "print only the pstart number …").
  // Only where the line fills the measure, its sentence open: a short
  // one may end its paragraph. One ending its sentence goes on into a line
  // at its text's very edge where it ends at the right edge it shares with
  // the lines around it, justified: a paragraph after it would open
  // indented. An index's entry, its leader run to its page, is no such
  // line (its references broken after a comma go on); nor does a line
  // opening with a name of its own go on under one ending short of its
  // right end and of the right edge the justified lines share, its text
  // under a full measure long: it is the next of a list of names, each
  // described after it.
  const bool entry_at_page =
      (a.text.find(". . .") != std::string::npos || a.text.find(".....") != std::string::npos) &&
      is_ascii_digit(last_char(trim_end(a.text)));
  // A stop inside a bracket the line leaves open ("(nd and nc are new
  // Didot resp." over "Cicero, ...)") ends no sentence of the paragraph.
  auto bracket_open = [](std::string_view t) {
    int depth = 0;
    for (char c : t) depth += (c == '(') - (c == ')');
    return depth > 0;
  };
  const bool closed = a_closes && !(is_upper(first) && bracket_open(a.text));
  // The line under may open with a name of its own, stacked down the
  // margin beside the same paragraph: its text, starting where the text
  // above starts, is its edge, not the name.
  const auto below_name = margin_name ? margin_name_and_text(b, margin_name->second) : std::nullopt;
  const bool below_named = below_name && below_name->first < margin_name->second &&
                           std::fabs(below_name->second - margin_name->second) <= 1.5f;
  const float below_edge = below_named ? below_name->second : b.x;
  const bool from_margin_text =
      margin_name && margin_name->first < below_edge && !entry_at_page &&
      (!opens_with_code || command_goes_on || a.anchor == 1 ||
       a.x + a.width - margin_name->second >= 25 * std::max(a.size, 1.0f)) &&
      (closed ? at_margin_text && (a.anchor == 1 || (at_measure && std::fabs(a.x + a.width - (b.x + b.width)) <= 1.0f))
              : a.x + a.width >= b.x + b.width - 1.0f);
  if (from_margin_text) {
    ia = a.indent + (margin_name->second - a.x);
    if (below_named) ib = b.indent + (below_edge - b.x);
  }
  // A line of running text snaps to its right or centre edge as well when
  // several justified lines share it; after a finished sentence its indent
  // still tells a new paragraph (a deeper line after an open one hangs).
  bool long_line = b.width >= 20 * std::max(b.size, 1.0f);
  // So does one in a narrow column (three or more to a page), shorter
  // than twenty ems for the measure's sake: set in by a paragraph's indent
  // from the line above's edge, opening in a capital and justified to the
  // text's right edge, it opens a paragraph of running text. An index's
  // entry run on under its first line, set in, runs a leader to its pages.
  const bool narrow_indented = b.anchor == 1 && b_at_measure && b.width >= 6 * em_b && ib - ia > 6 &&
                               ib - ia <= 3 * em_b && is_upper(first_char(trim_start(b.text))) &&
                               !dot_leader(a.text) && !dot_leader(b.text) &&
                               !is_ascii_digit(last_char(trim_end(b.text)));
  bool left = b.anchor == 0 ||
              ((b.anchor == 1 || b.anchor == 2) && (long_line || narrow_indented) && ends_closing(a.text));
  bool check_indent = left || (is_cjk_wide(first_char(trim_start(b.text))) && a.anchor == 0);
  if (check_indent && std::fabs(ia - ib) > 6 && !full_in_fill) {
    bool ok = (use_hang && std::fabs(ib - hang) <= 6) || ib <= ia + 6;
    if (!ok) return false;
  }
  // An item's line at its hang ending its sentence in a Japanese or
  // Chinese stop, under it a line in Japanese or Chinese out left of the
  // hang: the item has ended, and the line is its outer item's next
  // paragraph or the text after the list, not a line of the item (a
  // sub-item's last line over "標準では…" at its outer item's text). An
  // item's first line, its mark out left of the hang, filling the measure
  // may wrap to the margin or under its mark, and its lines go on there.
  if (use_hang && (std::fabs(ia - hang) <= 0.5f * em_b || !past_full_line) && ib < hang - em_b &&
      is_cjk_wide(first)) {
    const char32_t end = last_char(trim_end(a.text));
    if (end == U'\u3002' || end == U'\uFF0E' || end == U'\uFF01' || end == U'\uFF1F') return false;
  }
  // Two indented lines in a row, the first ending its sentence: the first is
  // a paragraph of one line, the second starts the next one. A closing
  // quote, bracket or semicolon ends no sentence unless a stop stands
  // before it: a long ragged line set in (a man page's text under its
  // tags) breaks after one as after any word, the next line going on in
  // lower case ("… the \"TEMPLATE DIRECTORY\"" over "section of
  // git-init(1).)", "… to a variable;" over "these cases …"), and so
  // after an abbreviation's stops ("… the NTFS filesystem, e.g." over
  // "conflict with …"). Its first word a word: not a parameter's name
  // before its colon ("der:"), nor a call in a listing ("beginfig(1);").
  auto opens_with_word = [](std::string_view t) {
    auto w = utf8_decode(trim_start(t));
    size_t k = 0;
    while (k < w.size() && (is_alpha(w[k]) || w[k] == U'-' || w[k] == U'\'' || w[k] == U'\u2019')) ++k;
    return k > 0 && (k == w.size() || is_space(w[k]) ||
                     std::u32string_view(U",.;").find(w[k]) != std::u32string_view::npos);
  };
  const bool clause_goes_on = a.width >= 20 * std::max(a.size, 1.0f) && is_lower(first) &&
                              opens_with_word(b.text) &&
                              (!ends_sentence(a.text) || ends_in_abbreviation(a.text, 2)) &&
                              std::u32string_view(U":\u3002\u300D\u300F").find(last_char(trim_end(a.text))) ==
                                  std::u32string_view::npos;
  // The text's edge beside a name in the margin is no such indent. Nor
  // is a block's set in on both sides (a quotation's): a line under a
  // line of its own paragraph that ends where it does, running to the
  // right edge it shares with the long line under it, both at one left
  // edge, is full, no paragraph of one line, however its sentence ends. A
  // paragraph's only line filling the measure may end so, the next one's
  // first line at the same indent under it; lines of one width by chance
  // (statements of as many Chinese characters, one a line) stand under a
  // shorter first line.
  const bool full_in_block = under_own_lines && a.width >= 20 * std::max(a.size, 1.0f) && long_line &&
                             std::fabs(a.x - b.x) <= 1.0f &&
                             std::fabs((a.x + a.width) - (b.x + b.width)) <= 1.0f;
  // Nor is a line inside a filled box (a note's) that runs to the box's
  // right edge: the box's text starts right of the page's, its lines all
  // set in alike, and a full line ends its sentence by chance; a note's
  // sign set out left of its text is no indent either.
  // Nor is an edge set in further than a paragraph's indent from the
  // region's: the text's own edge, the region widened by names, numbers
  // or code set out in the margin. A full line there goes on into a line
  // at that very edge opening on a capital in upright prose, as one at the
  // region's edge does (an entry of a list of names, each described after
  // it, a head run in, a note's sign open their lines otherwise).
  const bool full_at_text_edge = at_measure && at_leading(a, b) && a.width >= 20 * std::max(a.size, 1.0f) &&
                                 ia > 4 * em_b && std::fabs(a.x - b.x) <= 1.0f && is_upper(first) &&
                                 !b.items.empty() && [&] {
                                   const auto style = item_style(first_piece(b.items.front()));
                                   return !style.code && !style.bold;
                                 }();
  if (check_indent && !use_hang && !from_margin_text && ia > 6 && ib > 6 && std::fabs(ia - ib) <= 6 &&
      ends_closing(a.text) && !clause_goes_on && !full_in_block && !full_in_fill && !full_at_text_edge)
    return false;
  if (gap > 1.5f * h && !labels_touch) return false;
  bool rule = body_gap && a.paragraph_gap && b.paragraph_gap && *a.paragraph_gap == *b.paragraph_gap &&
              !(reach && labels_touch);
  if (use_hang && env_switch("STRATA_DEBUG_MD"))
    diagnostic_printf(
        "[MD list-cont] gap=%.2f h=%.2f body_gap=%s prev_body=%s cur_body=%s cur_indent=%.1f hang=%g '%s'\n",
        gap, h, rule ? "true" : "false", a.paragraph_gap ? "true" : "false",
        b.paragraph_gap ? "true" : "false", ib, hang, take_chars(b.text, 24).c_str());
  if (rule) {
    float v = std::max(*a.paragraph_gap, 0.0f);
    const float white = gap - std::max(drawn, 0.0f);
    if (white - v >= 0.35f * h && white >= 1.8f * v) return false;
  }
  return true;
}

bool is_toc_title(std::string_view text) {
  std::string t(trim(text));
  while (!t.empty() && t.back() == ':') t.pop_back();
  t = ascii_lower(t);
  static const char* titles[] = {"contents",          "table of contents", "table of content", "index",
                                 "list of figures",   "list of tables",    "table of figures", "toc",
                                 "inhaltsverzeichnis", "obsah"};
  for (const char* x : titles)
    if (t == x) return true;
  // Marathi's, Hindi's, Bengali's and Thai's titles (Thai's of the contents
  // and of the lists of tables and figures), spaces aside. The short i's
  // sign, drawn before its consonant, is a glyph a face's map often leaves
  // out ("अनुक्रम णका"): it is no part of the comparison.
  if (!t.empty() && static_cast<unsigned char>(t[0]) == 0xE0) {
    std::string bare;
    for (char32_t c : utf8_decode(t))
      if (!is_space(c) && c != U'\u093F' && c != U'\u09BF') utf8_append(bare, c);
    return bare == "अनुक्रमणका" || bare == "वषयसूची" || bare == "সূচীপত্র" || bare == "สารบัญ" ||
           bare == "สารบัญตาราง" || bare == "สารบัญรูป";
  }
  // Persian titles of the contents and of the lists of figures and tables,
  // their letters often in their presentation forms ("ﻓﻬﺮﺳﺖ ﻣﻄﺎﻟﺐ"): each
  // opens with feh, plain (lead byte 0xD9) or a presentation form (0xEF).
  const auto lead = static_cast<unsigned char>(t.empty() ? 0 : t[0]);
  if (lead == 0xD9 || lead == 0xEF) {
    std::string bare;
    for (char32_t c : utf8_decode(plain_arabic_letters(t)))
      if (!is_space(c)) utf8_append(bare, c);
    return bare == "فهرستمطالب" || bare == "فهرستتصاویر" || bare == "فهرستجداول";
  }
  // Chinese and Japanese titles, often set with a space between the two
  // characters ("目 录"); each begins with 目.
  if (t.find("\u76EE") == std::string::npos) return false;
  std::string joined;
  for (char32_t c : utf8_decode(t))
    if (!is_space(c)) utf8_append(joined, c);
  return joined == "\u76EE\u5F55" || joined == "\u76EE\u9304" || joined == "\u76EE\u6B21";
}

bool is_chapter_label(std::string_view text) {
  // Over 24 characters is no label: more than 96 bytes are more than that.
  if (trim(text).size() > 96) return false;
  auto t = utf8_decode(trim(text));
  if (t.empty() || t.size() > 24) return false;
  if (t[0] == U'第' && (t.back() == U'章' || t.back() == U'部' || t.back() == U'篇')) return t.size() <= 8;
  size_t space = t.find(U' ');
  if (space == std::u32string::npos) return false;
  std::string word = ascii_lower(utf8_encode(t.substr(0, space)));
  static const char* words[] = {"chapter", "part", "appendix", "lecture", "book"};
  if (std::none_of(std::begin(words), std::end(words), [&](const char* w) { return word == w; }))
    return false;
  auto number = utf8_decode(trim(utf8_encode(t.substr(space + 1))));
  if (number.empty()) return false;
  bool digits = std::all_of(number.begin(), number.end(), is_ascii_digit);
  bool roman = std::all_of(number.begin(), number.end(), [](char32_t c) {
    return std::u32string_view(U"IVXLCDMivxlcdm").find(c) != std::u32string_view::npos;
  });
  bool letter = number.size() == 1 && number[0] >= U'A' && number[0] <= U'Z';
  // Sphinx spells the number out ("CHAPTER ONE").
  static const char* spelled[] = {"one",     "two",       "three",    "four",     "five",
                                  "six",     "seven",     "eight",    "nine",     "ten",
                                  "eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                  "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
  std::string n = ascii_lower(utf8_encode(number));
  bool spelled_out =
      std::any_of(std::begin(spelled), std::end(spelled), [&](const char* w) { return n == w; });
  return digits || roman || letter || spelled_out;
}

bool is_glyph_row_text(std::string_view text) {
  size_t words = 0, glyphs = 0;
  for (std::string_view rest = text; !rest.empty();) {
    size_t sp = rest.find(' ');
    std::string_view w = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    if (w.empty()) continue;
    ++words;
    auto cs = utf8_decode(w);
    if (cs.size() == 1 && is_math_letter(cs[0])) ++glyphs;
  }
  return words >= 4 && 2 * glyphs > words;
}

bool is_caps_heading_text(std::string_view text) {
  auto t = utf8_decode(trim(text));
  if (t.empty() || t.size() > 80) return false;
  // An optional number ("IV.", "2", "3.1") before the words.
  size_t i = 0;
  bool numbered = false;
  size_t space = t.find(U' ');
  if (space != std::u32string::npos && space > 0) {
    auto lead = t.substr(0, space);
    bool num = std::all_of(lead.begin(), lead.end(), [](char32_t c) {
      return is_ascii_digit(c) || c == U'.' ||
             std::u32string_view(U"IVXL").find(c) != std::u32string_view::npos;
    });
    if (num && (is_ascii_digit(lead[0]) || lead.back() == U'.')) {
      numbered = true;
      i = space + 1;
    }
  }
  size_t letters = 0, longest = 0, run = 0, commas = 0, words = 0;
  for (size_t k = i; i < t.size(); ++i) {
    char32_t c = t[i];
    if (is_alpha(c) && !is_upper(c)) return false;
    if (is_alpha(c)) {
      ++letters;
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
    if (c == U',') ++commas;
    if (!is_space(c) && (i == k || is_space(t[i - 1]))) ++words;
  }
  char32_t last = t.back();
  if (last == U'.' || last == U',' || last == U';' || is_dash_or_hyphen(last)) return false;
  // Capitals listed with a comma after every word or two ("A, AB, ABC,
  // ABCD") are a row of formulas, not a heading.
  if (commas >= 3 && 2 * commas >= words) return false;
  if (letter_ratio(utf8_encode(t)) < 0.6f) return false;
  return longest >= 3 && (numbered ? letters >= 3 : letters >= 8);
}

}  // namespace strata
