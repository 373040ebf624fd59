#include "libs/strata/order/line_formation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>

#include "libs/strata/diagnostics.h"
#include "libs/strata/order/bidi.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

std::pair<const TextItem*, const TextItem*> opening_pieces(std::span<const TextItem> glued,
                                                           const TextItem& first, const TextItem* second) {
  if (glued.size() >= 2) return {&glued[0], &glued[1]};
  if (first.spans.size() >= 2) return {&first.spans[0], &first.spans[1]};
  if (second) return {&first, second};
  return {nullptr, nullptr};
}

ProjectedItem make_projected_item(TextItem item) {
  ProjectedItem p;
  p.source_box = SourceBox{item.x, item.y, item.width, item.height, item.rotation};
  // A run that extraction split into style or link spans keeps them as its
  // pieces, so that inline styles and links cover only their own text.
  if (item.spans.size() >= 2)
    for (const auto& s : item.spans) {
      TextItem piece = s;
      piece.spans.clear();
      p.components.push_back(std::move(piece));
    }
  p.item = std::move(item);
  return p;
}

static bool is_leader_text(std::string_view t) {
  for (char32_t c : utf8_decode(t))
    if (c != U'.' && c != 0x00B7 && c != 0x2022) return false;
  return true;
}

// "1/2": what a built-up fraction of digits is joined into.
static bool is_digit_fraction(std::string_view t) {
  size_t slash = t.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (i != slash && (t[i] < '0' || t[i] > '9')) return false;
  return true;
}

static TextItem bare_copy(const TextItem& t) {
  TextItem c = t;
  c.spans.clear();
  return c;
}

static bool holds_cjk_letter(std::string_view text) {
  for (char32_t c : utf8_decode(text))
    if (is_cjk_letter(c)) return true;
  return false;
}

// Text of quotation marks alone, one at least (spaces aside).
static bool only_quotation_marks(std::string_view text) {
  size_t marks = 0;
  for (char32_t c : utf8_decode(text)) {
    if (is_space(c)) continue;
    if (std::u32string_view(U"\"'\u00AB\u00BB\u2018\u2019\u201A\u201C\u201D\u201E\u2039\u203A").find(c) ==
        std::u32string_view::npos)
      return false;
    ++marks;
  }
  return marks > 0;
}

void merge_run(ProjectedItem& target, const ProjectedItem& other, std::string_view separator) {
  // The run keeps its first piece's size; its first kanji or kana tell
  // theirs where the two differ.
  auto& t = target.item;
  const auto& o = other.item;
  if (!t.cjk_size && t.font_size && o.font_size &&
      std::fabs(*t.font_size - *o.font_size) > 0.01f * *t.font_size) {
    if (holds_cjk_letter(t.text))
      t.cjk_size = t.font_size;
    else if (o.cjk_size)
      t.cjk_size = o.cjk_size;
    else if (holds_cjk_letter(o.text))
      t.cjk_size = o.font_size;
  }
  if (target.components.empty()) {
    if (other.components.empty() && item_style(target.item) == item_style(other.item) &&
        target.item.link_uri == other.item.link_uri) {
      // A dropped initial set in a face of its own (a decorated capital's)
      // opens its word, but the line is its text's: it takes the text's
      // face, so that the line reads in the face of the lines under it.
      if (target.dropped_initial && o.font_name) t.font_name = o.font_name;
      // So does a quotation mark taken from the Latin face that opens a
      // right-to-left word: in its own face the line read as a line apart
      // from the paragraph's lines above and under it.
      else if (o.font_name && only_quotation_marks(t.text) && letter_directions(o.text).first > 0)
        t.font_name = o.font_name;
      return;
    }
    target.components.push_back(bare_copy(target.item));
  }
  if (!target.components.empty()) target.components.back().text += separator;
  if (!other.components.empty()) {
    for (const auto& c : other.components) target.components.push_back(c);
  } else {
    target.components.push_back(bare_copy(other.item));
  }
}

void append_next_line_run(ProjectedItem& a, const ProjectedItem& b, bool closed) {
  std::string_view sep = " ";
  const std::string_view at_end = trim(a.item.text);
  const bool hyphen_end = at_end.size() >= 2 && at_end.back() == '-';
  if (hyphen_end &&
      is_alpha(last_char(at_end.substr(0, at_end.size() - 1))) && is_lower(first_char(trim(b.item.text)))) {
    a.item.text.resize(static_cast<size_t>(at_end.data() - a.item.text.data()) + at_end.size() - 1);
    if (!a.components.empty() && !a.components.back().text.empty() && a.components.back().text.back() == '-')
      a.components.back().text.pop_back();
    sep = "";
  } else if (ends_with_space(a.item.text) || (closed && hyphen_end)) {
    sep = "";
  }
  merge_run(a, b, sep);
  a.item.text += sep;
  a.item.text += b.item.text;
  a.item.words.insert(a.item.words.end(), b.item.words.begin(), b.item.words.end());
  unite_box(a.item, b.item);
  unite_box(a.source_box, b.source_box);
}

bool is_numeric_token(std::string_view text) {
  auto chars = utf8_decode(trim(text));
  while (!chars.empty()) {
    char32_t c = chars.back();
    if (c == U'*' || c == 0x2020 || c == 0x2021 || is_space(c))
      chars.pop_back();
    else
      break;
  }
  if (chars.size() < 2) return false;
  size_t i = 0;
  if (i < chars.size() && chars[i] == U'$') ++i;
  if (i < chars.size() && chars[i] == U'-') ++i;
  bool digit = false, dot = false;
  for (; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (is_ascii_digit(c)) {
      digit = true;
    } else if (c == U',') {
    } else if (c == U'.') {
      if (dot) return false;
      dot = true;
    } else if (c == U'%') {
      return digit && chars.back() == U'%';
    } else {
      return false;
    }
  }
  return digit;
}

bool is_page_number_candidate(const ProjectedItem& p, float page_width) {
  if (!(page_width > 0)) return false;
  const auto& it = p.item;
  float cx = it.x + 0.5f * it.width;
  if (!(cx > 0.5f * page_width - 5 && cx < 0.5f * page_width + 20)) return false;
  auto t = utf8_decode(trim(it.text));
  if (t.empty() || t.size() > 3) return false;
  int digits = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (is_ascii_digit(t[i]))
      ++digits;
    else if (!(i + 1 == t.size() && t[i] == U'O'))
      return false;
  }
  if (digits < 1 || digits > 2) return false;
  return it.width < 15;
}

// The fixed tolerances below are a reading size's. Two runs set far
// smaller (a tree drawn at a tenth of its size, to be zoomed into) stack
// their lines closer than they reach: for them they shrink with the size.
static float at_size(float tolerance, const TextItem& a, const TextItem& b) {
  constexpr float reading = 2.5f;
  if (!a.font_size || !b.font_size) return tolerance;
  const float em = std::max(*a.font_size, *b.font_size);
  return em > 0 && em < reading ? tolerance * em / reading : tolerance;
}

static std::string joined_texts(const FormedLine& line, size_t limit) {
  std::string s;
  for (size_t i = 0; i < line.size(); ++i) {
    if (i) s += "|";
    s += trim(line[i].item.text);
  }
  return take_chars(s, limit);
}

static void trace_lines(const char* stage, const std::vector<FormedLine>& lines, float mh) {
  diagnostic_printf("[form_lines:%s] %zu lines (mh=%.1f)\n", stage, lines.size(), mh);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    float top = std::numeric_limits<float>::infinity(), bot = -top;
    for (auto& p : lines[i]) {
      top = fmin_nan(top, p.item.y);
      bot = fmax_nan(bot, p.item.y + p.item.height);
    }
    diagnostic_printf("  [%2zu] y=%.1f..%.1f n=%zu %s\n", i, top, bot, lines[i].size(),
                      joined_texts(lines[i], 70).c_str());
  }
}

// A dropped initial (a lettrine's capital, set beside the paragraph's first
// lines and as tall as several of them) opens the first of those lines: it
// stands at that line's top and the line starts right after it. Read by its
// middle it went with the second line, and the paragraph's first word was
// parted from its first letter ("s any ..." / "A ation of ..."). It takes
// the line's place and size, as a run that opens with one does.
// A right-to-left stretch inside a line read from the left, drawn by its
// writer in pieces that touch (LibreOffice draws the quotation marks and the
// comma of '"A", "B"' as runs of their own, and parts a line's runs where its
// text objects end), was read piece by piece, each piece reversed on its
// own: the stretch's words came out in the wrong order ('"B" ,"A"'), and a
// piece mostly right to left read its Latin words as part of the stretch.
// Such pieces are one run, the line's text as seen read again from the left.
static void join_right_to_left_pieces(FormedLine& line) {
  const size_t n = line.size();
  std::vector<std::string> seen(n);
  // The direction of the strongly directed letter nearest each end of a
  // piece as seen: 'L', 'R', or 0 for none.
  std::vector<std::pair<char, char>> ends(n, {0, 0});
  for (size_t k = 0; k < n; ++k) {
    // A piece drawn as read that holds Latin letters was set in the base of
    // the line, read from the left (an Arabic word then "Gal.(M)": seen in
    // the base of its most letters, the two came back to front). A piece
    // read back from the order seen is seen again in the base of its most
    // letters.
    const TextItem& it = line[k].item;
    std::optional<bool> base;
    if (!it.read_back && letter_directions(it.text).second > 0) base = false;
    seen[k] = logical_to_visual(it.text, base);
    char first = 0, last = 0;
    for (char32_t c : utf8_decode(seen[k])) {
      const char d = right_to_left(c) ? 'R' : (left_to_right(c) ? 'L' : 0);
      if (d && !first) first = d;
      if (d) last = d;
    }
    ends[k] = {first, last};
  }
  auto touch = [&](size_t k) {
    const TextItem& a = line[k].item;
    const TextItem& b = line[k + 1].item;
    if (a.rotation != 0 || b.rotation != 0 || line[k].page_number_candidate ||
        line[k + 1].page_number_candidate)
      return false;
    const float low = std::min(a.height, b.height);
    const float gap = b.x - (a.x + a.width);
    const float amid = a.y + 0.5f * a.height, bmid = b.y + 0.5f * b.height;
    return gap >= -1.0f && gap <= 0.5f * low && b.y <= amid && amid <= b.y + b.height && a.y <= bmid &&
           bmid <= a.y + a.height;
  };
  std::vector<char> touches(n, 0);  // piece k touches piece k + 1
  for (size_t k = 0; k + 1 < n; ++k) touches[k] = touch(k);
  // A piece with no letter (a quotation mark, a comma) takes the direction
  // of the letters beside it across touching seams.
  std::vector<char> right_end(n), left_end(n);
  for (size_t k = 0; k < n; ++k)
    right_end[k] = ends[k].second ? ends[k].second : (k > 0 && touches[k - 1] ? right_end[k - 1] : 0);
  for (size_t k = n; k-- > 0;)
    left_end[k] = ends[k].first ? ends[k].first : (k + 1 < n && touches[k] ? left_end[k + 1] : 0);
  auto one_style = [](const ProjectedItem& a, const ProjectedItem& b) {
    auto same = [&](const TextItem& x) {
      return item_style(x) == item_style(a.item) && x.link_uri == a.item.link_uri;
    };
    if (!same(b.item)) return false;
    for (const auto& c : a.components)
      if (!same(c)) return false;
    for (const auto& c : b.components)
      if (!same(c)) return false;
    return true;
  };
  FormedLine out;
  for (size_t i = 0; i < n;) {
    size_t j = i;
    bool joins = false;
    while (j + 1 < n && touches[j] && (right_end[j] == 'R' || left_end[j + 1] == 'R') &&
           one_style(line[i], line[j + 1])) {
      ++j;
      joins = true;
    }
    if (!joins) {
      out.push_back(std::move(line[i]));
      ++i;
      continue;
    }
    std::string text = seen[i];
    ProjectedItem joined = line[i];
    for (size_t k = i + 1; k <= j; ++k) {
      const TextItem& b = line[k].item;
      const float gap = b.x - (joined.item.x + joined.item.width);
      if (gap > 0.1f * std::min(joined.item.height, b.height) && !ends_with_space(text) &&
          !is_space(first_char(seen[k])))
        text += ' ';
      text += seen[k];
      unite_box(joined.item, b);
      unite_box(joined.source_box, line[k].source_box);
      for (const auto& w : b.words) joined.item.words.push_back(w);
    }
    if (auto r = visual_to_logical(text, {}, false)) {
      joined.item.text = std::move(r->text);
      joined.item.spans.clear();
      joined.components.clear();
      out.push_back(std::move(joined));
    } else {
      // Nothing to read again: the pieces stay as they were.
      for (size_t k = i; k <= j; ++k) out.push_back(std::move(line[k]));
    }
    i = j + 1;
  }
  line = std::move(out);
}

// The page's words outside typewriter faces (a listing's code), lower-cased,
// each counted. A line's first word set against a large single letter
// before it (another dropped initial, seated or not) counts with that
// letter as one word.
static std::map<std::string, size_t> page_words(const std::vector<ProjectedItem>& items,
                                                float median_height) {
  std::vector<const TextItem*> letters;
  for (const auto& p : items) {
    const auto& a = p.item;
    if (a.font_size && a.height >= 1.8f * median_height && a.text.size() <= 4 &&
        char_count(a.text) == 1 && is_alpha(first_char(a.text)))
      letters.push_back(&a);
  }
  std::map<std::string, size_t> words;
  for (const auto& p : items) {
    const auto& b = p.item;
    if (b.font_name && is_typewriter_font_name(*b.font_name)) continue;
    std::u32string word;
    for (const TextItem* a : letters)
      if (a != &b && b.font_size && a->font_size && *b.font_size * 1.8f <= *a->font_size &&
          b.x >= a->x + 0.3f * a->width && b.x <= a->x + a->width + 2 * *b.font_size &&
          b.y >= a->y - b.height && b.y < a->y + a->height) {
        word = utf8_decode(a->text);
        break;
      }
    bool opening = !word.empty();
    auto put = [&] {
      if (!word.empty() && !(opening && word.size() == 1)) ++words[to_lower(utf8_encode(word))];
      word.clear();
      opening = false;
    };
    for (char32_t c : utf8_decode(b.text)) {
      if (is_alpha(c))
        word += c;
      else if (!(opening && word.size() == 1 && c == U' '))
        put();
    }
    put();
  }
  return words;
}

// Whether a dropped initial set a little off its line's first word opens
// that word: the rest of it in lower case (small capitals' letters, "T"
// then "his"), or in capitals before the text's lower case ("V" then
// "ERSCHIEBEN wir"). "A", "I", "O", "E", "Y" and "U" may be words of one
// letter: one of them opens the word after it only where the page has the
// two as one word elsewhere and never that word alone ("A" then "UCH",
// the page's "auch"), or where the rest in lower case could begin no word
// ("E" then "n plein", "A" then "fter": one consonant alone, or two that
// open no word); a consonant before a single capital stays apart ("B" then
// "A note").
static bool opens_no_word(std::u32string_view rest) {
  auto consonant = [](char32_t c) {
    return c < 0x80 && is_ascii_alpha(c) &&
           std::string_view("aeiouy").find(char(c)) == std::string_view::npos;
  };
  if (rest.empty() || !consonant(rest[0])) return false;
  if (rest.size() == 1) return true;
  if (!consonant(rest[1])) return false;
  // Pairs of consonants that open words in the languages set in Latin
  // letters most often met.
  static const std::string_view openings[] = {
      "bl", "br", "ch", "cl", "cr", "cz", "dr", "dw", "fl", "fr", "gh", "gl", "gn", "gr", "hr", "kl", "kn",
      "kr", "kw", "ph", "pf", "pl", "pr", "ps", "pt", "rh", "sc", "sh", "sk", "sl", "sm", "sn", "sp", "sq",
      "st", "sv", "sw", "sz", "th", "tr", "ts", "tw", "tz", "vl", "vr", "wh", "wr", "zw", "zl"};
  const std::string pair{char(rest[0]), char(rest[1])};
  return std::find(std::begin(openings), std::end(openings), pair) == std::end(openings);
}

static bool initial_opens_word(char32_t cap, std::string_view line, const std::vector<ProjectedItem>& items,
                               float median_height, std::optional<std::map<std::string, size_t>>& words) {
  std::u32string rest;
  bool capitals = true;
  size_t end = 0;
  line = trim_start(line);
  for (char32_t c : utf8_decode(line)) {
    if (!is_alpha(c)) break;
    capitals = capitals && is_upper(c);
    rest += c;
    end += utf8_encode(std::u32string(1, c)).size();
  }
  if (rest.empty()) return false;
  const bool lower = is_lower(rest[0]);
  const bool may_be_word = cap < 0x80 && std::string_view("AIOEYU").find(char(cap)) != std::string_view::npos;
  bool then_text = false;
  if (capitals && end + 1 < line.size() && line[end] == ' ')
    then_text = is_lower(first_char(line.substr(end + 1)));
  if (!lower && !(then_text && (may_be_word || rest.size() >= 2))) return false;
  if (!may_be_word) return true;
  if (lower && opens_no_word(rest)) return true;
  if (!words) words = page_words(items, median_height);
  auto count = [&](const std::u32string& w) {
    auto at = words->find(to_lower(utf8_encode(w)));
    return at == words->end() ? size_t(0) : at->second;
  };
  // Here the two count as one word: another such word, and no rest alone.
  return count(cap + rest) >= 2 && count(rest) == 0;
}

static void seat_dropped_initials(std::vector<ProjectedItem>& items, const PageMeasures& m) {
  std::optional<std::map<std::string, size_t>> words;
  for (auto& cap : items) {
    const auto& a = cap.item;
    // Size first: nearly every item fails it, and the text is decoded only
    // for the few that pass. A decorated face's capital two lines tall may
    // come under 1.8 times the text's size: it stands as an initial only
    // before its word's rest in lower case, lines beside it.
    if (!a.font_size || a.height < 1.4f * m.median_height || a.text.size() > 4) continue;
    auto text = utf8_decode(a.text);
    if (text.size() != 1 || !is_alpha(text[0])) continue;
    const float right = a.x + a.width;
    const TextItem* first = nullptr;
    bool mid_line = false;
    // Text under 1.8 times smaller is looked at only where none smaller
    // stands beside the letter.
    auto look = [&](float least) {
      for (const auto& p : items) {
        const auto& b = p.item;
        if (&p == &cap || !b.font_size || b.height <= 0 || *b.font_size * least > *a.font_size) continue;
        // Text that runs across the letter or up to it from the left on its
        // rows: a watermark's letter behind a column, or a large letter
        // inside a line, no initial.
        const float mid = b.y + 0.5f * b.height;
        if (mid > a.y && mid < a.y + a.height && b.x < a.x - 0.5f &&
            b.x + b.width > a.x - 0.5f * *b.font_size) {
          mid_line = true;
          break;
        }
        // Right after the initial, at most a word space off (or the indent
        // set after it, where the lines under stand there too); its top by
        // the initial's top, and the initial drops below its foot.
        if (b.x < right - 0.5f || b.x > right + 2 * *b.font_size) continue;
        if (b.y < a.y - b.height || b.y > a.y + 0.5f * b.height || a.y + a.height < b.y + 1.5f * b.height)
          continue;
        if (!first || b.y < first->y) first = &b;
      }
    };
    look(1.8f);
    if (!first && !mid_line) look(1.4f);
    if (!first || mid_line) continue;
    const bool small = a.height < 1.8f * m.median_height || *first->font_size * 1.8f > *a.font_size;
    // So small an initial is a capital that opens its lines: a letter of a
    // chart has its row's words before it, and a note's head in music
    // drawn by a letter of a font is no capital.
    if (small && (!is_upper(text[0]) || std::any_of(items.begin(), items.end(), [&](const ProjectedItem& p) {
          const auto& c = p.item;
          const float mid = c.y + 0.5f * c.height;
          return &p != &cap && mid > a.y && mid < a.y + a.height && c.x + c.width <= a.x + 0.5f;
        })))
      continue;
    // Set further off, the initial stands before its word's rest, in lower
    // case (small capitals are) or opening it as initial_opens_word says,
    // and a block of lines beside it that start where the first one does,
    // or a little in (the lines after the first set deeper): a drawing's
    // large letter, or a table's in its cell, has no such column of text
    // at its side.
    const bool far = first->x > right + 0.5f * *first->font_size;
    const bool lower_rest = is_lower(first_char(trim_start(first->text)));
    // The letter stands over more than a line of that word's, and nothing
    // stands between the two on that line: a music glyph drawn as tall as
    // the signs beside it, under a sign's name, is no initial of theirs
    // (a smaller initial has shown its column of lines beside it).
    auto nothing_between = [&] {
      if (!small && 1.5f * first->height > a.height) return false;
      for (const auto& p : items) {
        const auto& c = p.item;
        const float mid = c.y + 0.5f * c.height;
        if (&c != first && &p != &cap && mid > first->y && mid < first->y + first->height &&
            c.x + c.width > right - 0.5f && c.x < first->x - 0.5f)
          return false;
      }
      return true;
    };
    const bool opens = first->x > right + 0.5f && nothing_between() &&
                       initial_opens_word(text[0], first->text, items, m.median_height, words);
    if (far || small) {
      if (!lower_rest && !opens) continue;
      const float em = *first->font_size;
      const bool column = std::any_of(items.begin(), items.end(), [&](const ProjectedItem& p) {
        const auto& c = p.item;
        const float mid = c.y + 0.5f * c.height;
        return &c != first && c.y >= first->y + first->height - 0.5f && mid < a.y + a.height &&
               c.x >= first->x - 0.5f * em && c.x <= first->x + em;
      });
      if (!column) continue;
    }
    const float k = *first->font_size / *a.font_size;
    cap.item.font_size = first->font_size;
    if (cap.item.rendered_size) cap.item.rendered_size = *cap.item.rendered_size * k;
    if (cap.item.ascent) cap.item.ascent = *cap.item.ascent * k;
    if (cap.item.descent) cap.item.descent = *cap.item.descent * k;
    cap.item.y = first->y, cap.item.height = first->height;
    cap.dropped_initial = 1;
    // Set against the line's first letter it stays against it, though its
    // width was rounded: a hair's white there would read as a word space;
    // so does one set an indent off, the letter being the word's, and one
    // a little off that opens its word.
    if (std::fabs(first->x - right) <= 0.5f || (far && lower_rest) || opens) cap.item.width = first->x - a.x;
  }
}

// Large upright text with lines of the page's text set across it, row
// after row (a box's numeral or a "DRAFT" printed big behind a column), is a
// mark behind the text, no part of it: where it stands it cut the lines it
// lies under apart, a paragraph's words on either side of it, and its size
// made a head of it. Its words are kept, read below the page's text set a
// little smaller than the text, as a float's caption there is: the text's
// paragraph broken by the page's foot runs on past it into the next page.
static void set_background_text_apart(std::vector<ProjectedItem>& items, const PageMeasures& m) {
  std::vector<float> sizes;
  float bottom = 0;
  for (const auto& p : items) {
    if (p.item.font_size) sizes.push_back(*p.item.font_size);
    bottom = fmax_nan(bottom, p.item.y + std::max(p.item.height, 0.0f));
  }
  const float body_size = median_mean(sizes, 0.0f);
  if (!(body_size > 0)) return;
  for (auto& back : items) {
    auto& a = back.item;
    // Behind a box of smaller text than the page's (a sample's result set
    // small), the mark is four of those lines high, a little less than four
    // of the page's.
    if (back.apart || a.rotation != 0 || !a.font_size || !(a.height >= 3 * m.median_height) ||
        char_count(a.text) > 24)
      continue;
    // Rows of smaller text whose middles lie inside its height and that run
    // over half its width at the least, not beside it (a dropped initial's
    // lines start after it): a poster's title across its columns, each
    // column's lines over a part of it, stays where it is.
    std::vector<float> rows;
    float row_height = 0;
    for (const auto& p : items) {
      const auto& b = p.item;
      if (&p == &back || !b.font_size || 3 * *b.font_size > *a.font_size || !(b.height > 0)) continue;
      const float mid = b.y + 0.5f * b.height;
      const float over = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
      if (mid <= a.y || mid >= a.y + a.height || over < 0.5f * a.width) continue;
      row_height = std::max(row_height, b.height);
      if (std::none_of(rows.begin(), rows.end(),
                       [&](float y) { return std::fabs(y - mid) < 0.5f * b.height; }))
        rows.push_back(mid);
    }
    if (rows.size() < 3 || !(a.height >= 4 * std::min(m.median_height, row_height))) continue;
    const float k = 0.8f * body_size / *a.font_size;
    a.font_size = 0.8f * body_size;
    if (a.rendered_size) a.rendered_size = *a.rendered_size * k;
    if (a.ascent) a.ascent = *a.ascent * k;
    if (a.descent) a.descent = *a.descent * k;
    a.width *= k;
    a.height = std::round(0.8f * m.median_height);
    bottom += 3 * m.median_height;
    a.y = bottom;
    back.apart = back.behind_text = 1;
    // Set below the text, a numeral would pass for the page's number.
    back.page_number_candidate = 0;
  }
}

// A macro's name the doc package hangs in the gutter before a line of the
// right column, set small in typewriter type a word space or so before the
// line's first word: extraction reads the two as one run, and that run
// starts over the left column's line ends, as if the columns ran into one
// another there. Where lines of prose that start left of the name end
// under it, three of them within a point of one another (the other
// column's justified edge), the name is a run of its own. A name hung in
// the page's margin has no lines ending under it and stays with its line.
static void part_gutter_names(std::vector<ProjectedItem>& items) {
  auto opening_name = [](const ProjectedItem& p) {
    const auto& s = p.item.spans;
    if (s.size() < 2 || p.components.size() != s.size() || p.item.rotation != 0) return false;
    const TextItem &name = s[0], &next = s[1];
    const auto word = trim(name.text);
    if (!name.font_size || !next.font_size || !(*name.font_size < 0.95f * *next.font_size) ||
        !item_style(name).code || item_style(next).code || word.size() < 2 || word[0] != '\\' ||
        word.find(' ') != std::string_view::npos)
      return false;
    const float white = next.x - (name.x + name.width);
    return white >= 0.5f && white <= 0.75f * *name.font_size;
  };
  std::vector<size_t> found;
  for (size_t i = 0; i < items.size(); ++i)
    if (opening_name(items[i])) found.push_back(i);
  if (found.empty()) return;
  std::vector<std::pair<float, float>> ends;  // where a line of prose ends, and where it starts
  for (const auto& p : items) {
    const auto& t = p.item;
    if (t.rotation == 0 && std::isfinite(t.x) && !item_style(t).code && holds_prose(t))
      ends.push_back({t.x + std::max(t.width, 0.0f), t.x});
  }
  std::sort(ends.begin(), ends.end());
  std::vector<ProjectedItem> parted;
  for (size_t i : found) {
    auto& p = items[i];
    const TextItem &name = p.item.spans[0], &next = p.item.spans[1];
    const auto from = std::lower_bound(ends.begin(), ends.end(), std::pair{name.x + 1.0f, -INFINITY});
    const auto to = std::lower_bound(ends.begin(), ends.end(), std::pair{name.x + name.width, INFINITY});
    const float em = *name.font_size;
    std::vector<float> at;
    for (auto e = from; e != to; ++e)
      if (e->second < name.x - em) at.push_back(e->first);
    bool edge = false;
    for (size_t k = 0; k + 2 < at.size() && !edge; ++k) edge = at[k + 2] - at[k] <= 1.0f;
    if (!edge) continue;
    TextItem alone = name;
    alone.text = std::string(trim(name.text));
    alone.spans.clear();
    TextItem rest = p.item;
    rest.spans.erase(rest.spans.begin());
    rest.text.clear();
    for (const auto& s : rest.spans) rest.text += s.text;
    rest.text = std::string(trim(rest.text));
    const float end = p.item.x + p.item.width;
    rest.x = next.x, rest.width = end - next.x;
    std::erase_if(rest.words, [&](const WordBox& w) { return w.x < next.x - 0.5f; });
    if (rest.spans.size() == 1) {
      const TextItem only = rest.spans[0];
      rest.spans.clear();
      rest.font_name = only.font_name, rest.font_size = only.font_size;
      rest.font_flags = only.font_flags, rest.weight = only.weight;
    }
    if (alone.text.empty() || rest.text.empty()) continue;
    p = make_projected_item(std::move(rest));
    parted.push_back(make_projected_item(std::move(alone)));
  }
  for (auto& p : parted) items.push_back(std::move(p));
}

FormedPage form_page_lines(float page_width, float page_height, std::vector<ProjectedItem> items) {
  FormedPage page;
  if (items.empty()) return page;
  part_gutter_names(items);
  // 1. Dot leaders.
  size_t leaders = 0;
  for (auto& p : items)
    if (is_leader_text(p.item.text)) ++leaders;
  // An index set in columns keeps its leaders: they fill each entry's line
  // up to its references, and without them the white they leave runs down
  // inside every column, parting the terms from their references as if
  // they were a table's cells. Its leaders stand side by side, a fifth of
  // them or more each side of a line down the page that hardly any
  // crosses; a contents page's all run up to its one column of numbers.
  auto leaders_side_by_side = [&] {
    std::vector<const TextItem*> order;
    for (const auto& p : items)
      if (std::isfinite(p.item.x) && std::isfinite(p.item.y) && std::isfinite(p.item.width) &&
          p.item.height > 0)
        order.push_back(&p.item);
    std::sort(order.begin(), order.end(), [](const TextItem* a, const TextItem* b) { return a->y < b->y; });
    // Each leader from its first dot to its last: the dots a row holds
    // between two other pieces. And how many lead to a list of references
    // ("4, 11", "31 f."), as an index's do and a contents' never: its
    // entries each run to one page.
    std::vector<float> starts, ends;
    size_t lists = 0;
    auto reference_list = [](std::string_view t) {
      t = trim(t);
      bool digit = false, comma = false;
      for (char c : t) {
        if (c >= '0' && c <= '9')
          digit = true;
        else if (c == ',')
          comma = true;
      }
      return digit && (comma || t.ends_with(" f.") || t.ends_with(" ff."));
    };
    for (size_t from = 0; from < order.size();) {
      size_t to = from + 1;
      while (to < order.size() && order[to]->y - order[from]->y <= 0.3f * order[from]->height) ++to;
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(from),
                order.begin() + static_cast<std::ptrdiff_t>(to),
                [](const TextItem* a, const TextItem* b) { return a->x < b->x; });
      for (size_t k = from; k < to; ++k) {
        if (!is_leader_text(order[k]->text)) continue;
        const bool opens = k == from || !is_leader_text(order[k - 1]->text) ||
                           order[k]->x - (order[k - 1]->x + order[k - 1]->width) > 3.0f * order[k]->height;
        if (opens) {
          starts.push_back(order[k]->x);
          ends.push_back(order[k]->x + order[k]->width);
        } else {
          ends.back() = std::max(ends.back(), order[k]->x + order[k]->width);
        }
        if (k + 1 < to && !is_leader_text(order[k + 1]->text) && reference_list(order[k + 1]->text)) ++lists;
      }
      from = to;
    }
    const size_t n = starts.size();
    if (n < 20 || 8 * lists < n) return false;
    std::vector<float> sorted_starts = starts, sorted_ends = ends;
    std::sort(sorted_starts.begin(), sorted_starts.end());
    std::sort(sorted_ends.begin(), sorted_ends.end());
    for (float x : sorted_ends) {
      const size_t left = static_cast<size_t>(std::upper_bound(sorted_ends.begin(), sorted_ends.end(), x) -
                                              sorted_ends.begin());
      const size_t right = static_cast<size_t>(
          sorted_starts.end() - std::lower_bound(sorted_starts.begin(), sorted_starts.end(), x));
      if (5 * left >= n && 5 * right >= n && 20 * (n - std::min(n, left + right)) <= n) return true;
    }
    return false;
  };
  const bool dense = leaders > 100 && leaders > 0.05 * items.size();
  if (dense && leaders_side_by_side()) {
    for (auto& p : items)
      if (!p.item.text.empty() && is_leader_text(p.item.text)) p.kept_leader = 1;
  } else if (dense) {
    // A list's bullet set as a run of its own, on a page that ends a
    // contents, is its item's mark and no leader: no other leader piece
    // shares its row, and its item's text follows it a few spaces on.
    auto list_mark = [&](const ProjectedItem& b) {
      const auto& d = b.item;
      if (d.text != "\u2022" || !(d.height > 0) || !(d.width > 0)) return false;
      bool text_after = false;
      for (const auto& p : items) {
        const auto& o = p.item;
        if (&p == &b || o.text.empty() || std::fabs(o.y - d.y) > 0.3f * d.height) continue;
        if (is_leader_text(o.text)) return false;
        const float gap = o.x - (d.x + d.width);
        if (o.x + o.width <= d.x) return false;  // a bullet inside a line is no item's mark
        if (gap >= 0 && gap <= 2.0f * d.height) text_after = true;
      }
      return text_after;
    };
    // A leader's last dot set close to a wide page number is read with it
    // (". 401"): where the dots before it on its row step evenly and it
    // stands one step on, it is the leader's, and goes with the rest. So is
    // a leader of one dot, which a long title leaves room for, set off from
    // the title's end by more than a word space. A stop after a word
    // ("Section 2. 100") touches the word, and no dots step up to it.
    {
      struct Step {
        float y, x, w, h;
        bool dot;
      };
      std::vector<Step> steps;
      for (const auto& p : items)
        if (!p.item.text.empty() && p.item.height > 0 && std::isfinite(p.item.x) && std::isfinite(p.item.y))
          steps.push_back({p.item.y, p.item.x, std::max(p.item.width, 0.0f), p.item.height,
                           is_leader_text(p.item.text)});
      std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
        return a.y != b.y ? total_less(a.y, b.y) : total_less(a.x, b.x);
      });
      // The page's step from dot to dot, for a row that shows only one dot
      // before the number: the commonest of its rows' steps.
      float pitch = NAN;
      {
        std::vector<float> d;
        for (size_t i = 1; i < steps.size(); ++i) {
          const Step &a = steps[i - 1], &b = steps[i];
          if (a.dot && b.dot && a.y == b.y && a.h == b.h && b.x - a.x > a.w && b.x - a.x <= a.h)
            d.push_back(b.x - a.x);
        }
        if (!d.empty()) {
          std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
          pitch = d[d.size() / 2];
        }
      }
      for (auto& p : items) {
        auto& it = p.item;
        const std::string_view t = it.text;
        if (t.size() < 3 || t[0] != '.' || t[1] != ' ' || !p.components.empty() || !it.spans.empty() ||
            !(it.height > 0))
          continue;
        if (!all_ascii_digits(t.substr(2))) continue;
        // The two dots nearest before it on its row, at the dot's size.
        const float tol = 0.3f * it.height;
        // And where the words before it end.
        float last = -INFINITY, before = -INFINITY, dot_w = 0, words_end = -INFINITY;
        auto k = std::lower_bound(steps.begin(), steps.end(), it.y - tol,
                                  [](const Step& d, float y) { return total_less(d.y, y); });
        for (; k != steps.end() && k->y <= it.y + tol; ++k) {
          if (std::fabs(k->h - it.height) > tol || k->x >= it.x) continue;
          if (!k->dot) {
            words_end = std::max(words_end, k->x + k->w);
            continue;
          }
          if (k->x > last) {
            before = last;
            last = k->x;
            dot_w = k->w;
          } else if (k->x > before) {
            before = k->x;
          }
        }
        float step = last - before;
        if (std::isfinite(last) && !std::isfinite(before)) {
          if (!(std::fabs(it.x - last - pitch) <= 0.15f * pitch) || !(it.x - last > dot_w)) continue;
          step = pitch;
        } else if (std::isfinite(last)) {
          if (!std::isfinite(step) || step <= dot_w || step > it.height) continue;
          if (std::fabs(it.x - last - step) > 0.15f * step) continue;
        } else {
          const float gap = it.x - words_end;
          if (!(gap >= 0.35f * it.height && gap <= 1.5f * it.height)) continue;
          // The figures, half an em each, end the run.
          const float em = it.rendered_size.value_or(it.font_size.value_or(it.height));
          step = std::clamp(it.width - 0.5f * em * float(t.size() - 2), 0.0f, it.width);
        }
        if (!it.words.empty()) {
          if (it.words.front().text != ".") continue;
          it.words.erase(it.words.begin());
        }
        it.text.erase(0, 2);
        it.x += step;
        it.width = std::max(0.0f, it.width - step);
      }
    }
    std::vector<char> leader(items.size(), 0);
    for (size_t k = 0; k < items.size(); ++k)
      leader[k] = !items[k].item.text.empty() && is_leader_text(items[k].item.text) && !list_mark(items[k]);
    // What the leaders ran up to keeps that mark: with them gone, a
    // contents' page numbers would look like a table's column of figures.
    struct Dot {
      float y, x1, h;
    };
    std::vector<Dot> dots;
    for (size_t k = 0; k < items.size(); ++k) {
      const auto& p = items[k];
      if (leader[k])
        dots.push_back({p.item.y, p.item.x + std::max(p.item.width, 0.0f), std::max(p.item.height, 0.0f)});
    }
    std::sort(dots.begin(), dots.end(), [](const Dot& a, const Dot& b) { return total_less(a.y, b.y); });
    for (auto& p : items) {
      const auto& it = p.item;
      if (is_leader_text(it.text) || !(it.height > 0)) continue;
      const float tol = 0.3f * it.height;
      auto k = std::lower_bound(dots.begin(), dots.end(), it.y - tol,
                                [](const Dot& d, float y) { return total_less(d.y, y); });
      for (; k != dots.end() && k->y <= it.y + tol; ++k)
        if (std::fabs(k->h - it.height) <= tol && k->x1 <= it.x + 0.5f && it.x - k->x1 <= 3.0f * it.height) {
          p.after_leader = 1;
          break;
        }
    }
    erase_marked(items, leader);
  }
  // A rule of dots down a column gap (a gutter ruled with dots): one
  // dot a row, or a tall narrow run of them read downwards, each dot alone
  // on its row. Kept, the dots fill the white between the columns and the
  // columns' lines read across it.
  {
    std::vector<size_t> lone;
    std::vector<char> drop(items.size(), 0);
    for (size_t k = 0; k < items.size(); ++k) {
      const auto& it = items[k].item;
      // Full stops only: a list's bullets stand one a row down its left too.
      if (it.text.find_first_not_of('.') != std::string::npos || !(it.width > 0) || !(it.height > 0))
        continue;
      if (it.height >= 3.0f * it.width && char_count(it.text) >= 4 && it.height >= 20.0f) {
        drop[k] = 1;  // a run of them down the gap
        continue;
      }
      lone.push_back(k);
    }
    std::stable_sort(lone.begin(), lone.end(), [&](size_t a, size_t b) {
      const auto &A = items[a].item, &B = items[b].item;
      if (std::fabs(A.x - B.x) > 0.5f) return total_less(A.x, B.x);
      return total_less(A.y, B.y);
    });
    auto alone_on_row = [&](size_t k) {
      const auto& d = items[k].item;
      for (const auto& p : items) {
        const auto& o = p.item;
        if (&o == &d || o.text.empty() || std::fabs(o.y - d.y) > 0.3f * d.height) continue;
        const float gap = std::max(o.x - (d.x + d.width), d.x - (o.x + std::max(o.width, 0.0f)));
        if (gap < 3.0f * d.width) return false;
      }
      return true;
    };
    for (size_t a = 0; a < lone.size();) {
      size_t b = a + 1;
      const auto& first = items[lone[a]].item;
      while (b < lone.size() && std::fabs(items[lone[b]].item.x - first.x) <= 0.5f &&
             items[lone[b]].item.y - items[lone[b - 1]].item.y <= 1.5f * first.height)
        ++b;
      if (b - a >= 5 && std::all_of(lone.begin() + static_cast<std::ptrdiff_t>(a),
                                    lone.begin() + static_cast<std::ptrdiff_t>(b), alone_on_row))
        for (size_t k = a; k < b; ++k) drop[lone[k]] = 1;
      a = b;
    }
    erase_marked(items, drop);
  }
  // 2. Whole-number sizes.
  for (auto& p : items) {
    p.item.width = std::round(p.item.width);
    p.item.height = std::round(p.item.height);
  }
  // 3. Page measures.
  std::vector<float> ws, hs;
  for (auto& p : items) {
    size_t n = char_count(p.item.text);
    if (p.item.width > 0 && n > 0) ws.push_back(p.item.width / n);
    if (p.item.height > 0) hs.push_back(p.item.height);
  }
  PageMeasures m;
  m.median_width = median_mean(ws, 1.0f);
  m.median_height = median_mean(hs, 1.0f);
  m.row_tolerance = std::max(0.5f * m.median_height, 5.0f);
  page.measures = m;
  // 4. Rotated text.
  bool any_rot = false;
  for (auto& p : items)
    if (normalize_rotation(p.item.rotation) != 0) any_rot = true;
  if (any_rot) flatten_rotated_text(items, page_height);
  // 5.
  bool debug = env_switch("STRATA_DEBUG_LINES");
  // 6. Page-number candidates.
  if (page_width > 0)
    for (auto& p : items)
      if (is_page_number_candidate(p, page_width)) p.page_number_candidate = 1;
  set_background_text_apart(items, m);
  seat_dropped_initials(items, m);
  // A number with its row's text a word space or less before it and after
  // it is that text's (a date centred at a title page's foot, "2012 年 4 月
  // 19 日"): set apart as a folio, it left a gap its neighbours were glued
  // across, and it came after them.
  {
    auto beside = [&](const ProjectedItem& n, bool left) {
      const auto& a = n.item;
      const float mid = a.y + 0.5f * a.height;
      return std::any_of(items.begin(), items.end(), [&](const ProjectedItem& q) {
        const auto& b = q.item;
        if (&q == &n || q.page_number_candidate || trim(b.text).empty() ||
            !(b.y <= mid && mid <= b.y + b.height))
          return false;
        float gap = left ? a.x - (b.x + b.width) : b.x - (a.x + a.width);
        return gap >= -1.0f && gap <= 0.5f * std::max(a.height, b.height);
      });
    };
    std::vector<size_t> inside;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].page_number_candidate && beside(items[i], true) && beside(items[i], false))
        inside.push_back(i);
    for (size_t i : inside) items[i].page_number_candidate = 0;
  }
  // 7. Reading sort.
  auto row_key = [&](const ProjectedItem& p) { return sat_i64(std::round(p.item.y / m.row_tolerance)); };
  std::stable_sort(items.begin(), items.end(), [&](const ProjectedItem& a, const ProjectedItem& b) {
    auto ka = row_key(a), kb = row_key(b);
    if (ka != kb) return ka < kb;
    return total_less(a.item.x, b.item.x);
  });
  // 8. Touching fragments.
  {
    // A row mostly in right-to-left letters reads its touching fragments
    // from the right, as the gluing of its runs below does: a vowelled
    // Arabic word in touching pieces read its left piece first. A fragment
    // with a Latin letter keeps the order it is seen in (a Latin word's
    // pieces inside such a line).
    std::map<int64_t, std::pair<size_t, size_t>> row_letters;
    for (const auto& p : items) {
      auto [r, l] = letter_directions(p.item.text);
      auto& sum = row_letters[row_key(p)];
      sum.first += r, sum.second += l;
    }
    std::vector<ProjectedItem> out;
    out.reserve(items.size());
    for (auto& p : items) {
      if (!out.empty()) {
        auto& last = out.back();
        float gap = p.item.x - (last.item.x + last.item.width);
        if (std::fabs(p.item.y - last.item.y) <= 0.1f &&
            std::fabs(p.item.height - last.item.height) <= 0.1f && gap >= -0.5f && gap < 0.1f) {
          const auto [rtl, ltr] = row_letters[row_key(p)];
          const auto a = letter_directions(last.item.text), b = letter_directions(p.item.text);
          if (rtl > ltr && a.second == 0 && b.second == 0 && a.first + b.first > 0) {
            ProjectedItem joined = p;
            merge_run(joined, last, "");
            joined.item.text = p.item.text + last.item.text;
            unite_box(joined.item, last.item);
            unite_box(joined.source_box, last.source_box);
            last = std::move(joined);
            continue;
          }
          // Elsewhere right-to-left text is read in its line, where the
          // line's direction says which fragment comes first.
          if (a.first == 0 && b.first == 0) {
            merge_run(last, p, "");
            last.item.text += p.item.text;
            unite_box(last.item, p.item);
            unite_box(last.source_box, p.source_box);
            continue;
          }
        }
      }
      out.push_back(std::move(p));
    }
    items = std::move(out);
  }
  // 8b. Stacked scripts. A script set under (or over) the one that ends a
  // run ("B" with a raised "0" over a lowered "s") stays apart from the run
  // in extraction, its box inside the run's end; on its own it would read
  // as a line of one letter under the run, or start a line of its own
  // where a line beside the run reaches higher. It is the run's last term.
  // A script's size, a letter or two, and one to a run: a label of a few
  // capitals beside a line, or a formula's limits beside a display head,
  // are none.
  {
    // The runs that can hold a script, by top: a script's host overlaps it
    // by half the script's height, so its top lies within the tallest
    // host's height above the script's middle and no lower than that
    // middle (a page of dots set as one-letter runs asks this of each).
    std::vector<size_t> by_top, unplaced;
    float tallest = -INFINITY;
    for (size_t k = 0; k < items.size(); ++k) {
      const auto& h = items[k].item;
      if (!h.font_size || char_count(h.text) < 4) continue;
      if (std::isfinite(h.y) && std::isfinite(h.height)) {
        by_top.push_back(k);
        tallest = std::max(tallest, h.height);
      } else {
        unplaced.push_back(k);
      }
    }
    std::stable_sort(by_top.begin(), by_top.end(),
                     [&](size_t a, size_t b) { return items[a].item.y < items[b].item.y; });
    std::vector<size_t> reach;
    auto host_of = [&](const ProjectedItem& c) -> std::optional<size_t> {
      const auto& s = c.item;
      if (!s.font_size || char_count(s.text) > 2 || trim(s.text).empty()) return std::nullopt;
      reach.clear();
      if (std::isfinite(s.y) && std::isfinite(s.height)) {
        // A point either way keeps the sums' rounding inside.
        const float mid = s.y + 0.5f * s.height, from = mid - tallest - 1, to = mid + 1;
        auto k = std::lower_bound(by_top.begin(), by_top.end(), from,
                                  [&](size_t x, float v) { return items[x].item.y < v; });
        for (; k != by_top.end() && items[*k].item.y <= to; ++k) reach.push_back(*k);
        reach.insert(reach.end(), unplaced.begin(), unplaced.end());
      } else {
        reach = by_top;
        reach.insert(reach.end(), unplaced.begin(), unplaced.end());
      }
      std::sort(reach.begin(), reach.end());
      for (size_t k : reach) {
        const auto& h = items[k].item;
        // The run may end in its upper script, seen by the boxes of its
        // last two spans: the script raised, a script's height against the
        // base's, as tall as the lower one and reaching past it (a script
        // of a letter or two over one as wide keeps the rules below). A
        // run of mixed faces may carry the script's size as its own ("- R"
        // with "12ns" over "21"), and the upper script may be wider than an
        // em: the lower one then starts where it does.
        const TextItem *upper = nullptr, *base = nullptr;
        if (h.spans.size() >= 2) {
          const auto &last = h.spans.back(), &before = h.spans[h.spans.size() - 2];
          if (last.height > 0 && last.height <= 0.8f * before.height && last.y < before.y &&
              std::fabs(last.x + last.width - (h.x + h.width)) <= 1 &&
              last.y + last.height < s.y + 0.5f * s.height && s.height <= 0.8f * before.height &&
              std::fabs(s.height - last.height) <= 0.15f * last.height &&
              last.x + last.width > s.x + s.width + 0.25f * s.height)
            upper = &last, base = &before;
        }
        // A run of a few letters at the least, the script past its middle
        // (past its base's, where the run ends in its upper script): scripts
        // set before a base (a prescript) stand at its start.
        const float past = upper ? base->x + 0.5f * base->width : h.x + 0.5f * h.width;
        if (&items[k] == &c || !h.font_size ||
            (!upper && (*s.font_size > 0.8f * *h.font_size || *s.font_size < 0.45f * *h.font_size)) ||
            char_count(h.text) < 4 || s.x < past)
          continue;
        if (std::fabs(s.y - h.y) <= 1.5f) continue;
        const float end = h.x + h.width, em = *h.font_size;
        const float from = upper ? std::min(end - em, upper->x - 1) : end - em;
        // Such a run may be boxed at the script's size: the base's box meets
        // the lower script.
        const TextItem& band = base ? *base : h;
        const float overlap = std::min(band.y + band.height, s.y + s.height) - std::max(band.y, s.y);
        if (s.x < end && s.x >= from && s.x + s.width <= end + 0.25f * em && overlap >= 0.5f * s.height)
          return k;
      }
      return std::nullopt;
    };
    std::vector<std::pair<size_t, size_t>> stacked;  // script, host
    // One script to a run: a second one there is no stack's.
    std::vector<size_t> taken(items.size(), 0);
    for (size_t i = 0; i < items.size(); ++i)
      if (auto k = host_of(items[i]); k && !host_of(items[*k])) {
        stacked.emplace_back(i, *k);
        ++taken[*k];
      }
    std::erase_if(stacked, [&](const auto& p) { return taken[p.second] > 1; });
    if (!stacked.empty()) {
      std::vector<bool> gone(items.size(), false);
      for (auto [i, k] : stacked) {
        auto& host = items[k];
        if (debug)
          diagnostic_printf(
              "[form_lines:stacked] '%s' at %.1f,%.1f size %.1f onto '%s' at %.1f,%.1f w=%.1f h=%.1f\n",
              items[i].item.text.c_str(), items[i].item.x, items[i].item.y,
              items[i].item.font_size.value_or(0), host.item.text.c_str(), host.item.x, host.item.y,
              host.item.width, host.item.height);
        const float right = std::max(host.item.x + host.item.width, items[i].item.x + items[i].item.width);
        // A term of its own, as a script after its base's other one reads.
        const std::string_view sep = ends_with_space(host.item.text) ? "" : " ";
        merge_run(host, items[i], sep);
        host.item.text += sep;
        host.item.text += items[i].item.text;
        unite_box(host.source_box, items[i].source_box);
        host.item.width = right - host.item.x;
        gone[i] = true;
      }
      std::vector<ProjectedItem> out;
      out.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i)
        if (!gone[i]) out.push_back(std::move(items[i]));
      items = std::move(out);
    }
  }
  // 9. Grouping.
  std::vector<FormedLine> lines;
  {
    // The page's upright sized runs by their middles, taken before the
    // grouping below moves the runs into lines: a run's level neighbours
    // have their middles inside its height, so a range of these bounds them.
    struct LevelRun {
      float mid, x, y, width, height, size;
    };
    std::vector<LevelRun> level_runs;
    for (const auto& p : items)
      if (p.item.rotation == 0 && p.item.font_size)
        level_runs.push_back({p.item.y + 0.5f * p.item.height, p.item.x, p.item.y, p.item.width,
                              p.item.height, *p.item.font_size});
    std::sort(level_runs.begin(), level_runs.end(),
              [](const LevelRun& a, const LevelRun& b) { return a.mid < b.mid; });
    FormedLine cur;
    float top = 0, bottom = 0;
    // What the line's runs hold, kept as they join, so that a line of
    // thousands (a pattern of dots set as letters) is not searched again
    // for every run: the rightmost edge, whether a page number is among
    // them, the least height of its small runs, and whether every box is
    // finite (else the searches below run as they stand).
    struct LineSoFar {
      float right = -INFINITY;
      bool page_number = false, finite = true;
      std::optional<float> small_height;
    } so_far;
    auto joined = [&](const TextItem& l, bool page_number) {
      so_far.right = std::max(so_far.right, l.x + l.width);
      so_far.page_number = so_far.page_number || page_number;
      so_far.finite = so_far.finite && std::isfinite(l.x) && std::isfinite(l.y) && std::isfinite(l.width) &&
                      std::isfinite(l.height);
      if (l.height < m.median_height || (l.font_size && *l.font_size > 1.5f))
        so_far.small_height = so_far.small_height ? std::min(*so_far.small_height, l.height) : l.height;
    };
    for (auto& p : items) {
      const auto& it = p.item;
      if (cur.empty()) {
        so_far = LineSoFar{};
        joined(p.item, p.page_number_candidate);
        cur.push_back(std::move(p));
        top = cur.back().item.y;
        bottom = top + cur.back().item.height;
        continue;
      }
      bool newline = false, decided = false;
      float lim_overlap = std::max(m.median_width / 3, 5.0f);
      const bool finite = so_far.finite && std::isfinite(it.x) && std::isfinite(it.y) &&
                          std::isfinite(it.width) && std::isfinite(it.height);
      // No run overlaps this one by more than its own width or the line's
      // right edge past its left (each reckoned as the overlap is).
      const bool may_overlap =
          !finite || std::min((it.x + it.width) - it.x, so_far.right - it.x) > at_size(lim_overlap, it, it);
      for (auto& l : cur) {
        if (!may_overlap) break;
        float ov = std::min(l.item.x + l.item.width, it.x + it.width) - std::max(l.item.x, it.x);
        if (ov > at_size(lim_overlap, l.item, it)) {
          newline = decided = true;
          break;
        }
      }
      if (!decided) {
        if (so_far.page_number != static_cast<bool>(p.page_number_candidate)) newline = decided = true;
      }
      // A run at the size of one of the line's, set a word space or less
      // after it, each one's middle inside the other's height, is the
      // line's (a figure in the Latin face a little low between two
      // ideographs, "第 2 节"), though the line already reaches higher: a
      // column beside it set half a row up took the line in first, its runs
      // twice this run's height or more across from any level with this one.
      // A script or a note's mark, smaller, keeps the rules below, and so
      // does a line raised by a glyph among its own runs (a radical over a
      // formula).
      if (!decided && it.font_size && it.rotation == 0) {
        const float mid = it.y + 0.5f * it.height;
        auto level_with = [&](float ly, float lh, float lmid, float lsize) {
          return std::fabs(lsize - *it.font_size) <= 0.1f * lsize &&
                 std::fabs(lh - it.height) <= 0.2f * std::max(lh, it.height) && ly <= mid && mid <= ly + lh &&
                 it.y <= lmid && lmid <= it.y + it.height;
        };
        auto level = [&](const TextItem& l) {
          return l.rotation == 0 && l.font_size &&
                 level_with(l.y, l.height, l.y + 0.5f * l.height, *l.font_size);
        };
        // The run it follows is most often the last one joined.
        const bool after_one = std::any_of(cur.rbegin(), cur.rend(), [&](const ProjectedItem& q) {
          const float gap = it.x - (q.item.x + q.item.width);
          return gap >= -1.0f && gap <= 0.5f * std::max(q.item.height, it.height) && level(q.item);
        });
        // The page's runs level with this one, those still to come too:
        // a formula's run right before its radical is not read yet.
        const auto band_begin = std::lower_bound(level_runs.begin(), level_runs.end(), it.y,
                                                 [](const LevelRun& r, float v) { return r.mid < v; });
        const auto band_end = std::upper_bound(band_begin, level_runs.end(), it.y + it.height,
                                               [](float v, const LevelRun& r) { return v < r.mid; });
        auto apart = [&](const TextItem& high) {
          return std::none_of(band_begin, band_end, [&](const LevelRun& r) {
            const float distance = std::max(high.x - (r.x + r.width), r.x - (high.x + high.width));
            return level_with(r.y, r.height, r.mid, r.size) && distance < 2 * it.height;
          });
        };
        decided = after_one && ((finite && top >= it.y - 0.3f * it.height) ||
                                std::all_of(cur.begin(), cur.end(), [&](const ProjectedItem& q) {
                                  return q.item.y >= it.y - 0.3f * it.height || apart(q.item);
                                }));
      }
      if (!decided) {
        const std::optional<float> minh = so_far.small_height;
        float limit = minh ? std::max(1.8f * *minh, 0.6f * m.median_height) : 1.8f * m.median_height;
        if (std::max(bottom, it.y + it.height) - std::min(top, it.y) > limit) newline = decided = true;
      }
      if (!decided && p.rotated && std::fabs(it.y - top) < std::max(2 * m.median_height, 20.0f)) {
        newline = false;
        decided = true;
      }
      if (!decided) {
        float mid = it.y + 0.5f * it.height;
        newline = !((top <= mid && mid <= bottom) || (top <= it.y && it.y <= bottom));
      }
      if (newline) {
        lines.push_back(std::move(cur));
        cur = FormedLine{};
        so_far = LineSoFar{};
        joined(p.item, p.page_number_candidate);
        cur.push_back(std::move(p));
        top = cur.back().item.y;
        bottom = top + cur.back().item.height;
      } else {
        float ny = it.y, nb = it.y + it.height;
        joined(p.item, p.page_number_candidate);
        cur.push_back(std::move(p));
        top = std::min(top, ny);
        bottom = std::max(bottom, nb);
      }
    }
    if (!cur.empty()) lines.push_back(std::move(cur));
  }
  // 10. Ordering.
  auto by_x = [](const ProjectedItem& a, const ProjectedItem& b) { return total_less(a.item.x, b.item.x); };
  for (auto& l : lines) std::stable_sort(l.begin(), l.end(), by_x);
  std::stable_sort(lines.begin(), lines.end(), [](const FormedLine& a, const FormedLine& b) {
    return total_less(a[0].item.y, b[0].item.y);
  });
  if (debug) trace_lines("after_group", lines, m.median_height);
  // 11. Gluing inside lines.
  // Where runs open a column's lines a gutter's white after the run before
  // them, and where runs stand closer after one. A command's name in a
  // narrow column of an index that runs long into the gutter ends closer to
  // the next column's entry, another name, than a letter's width; that entry
  // opens where three other lines open a run past a gutter and no other line
  // sets one close, and it stays apart from the name before it.
  // Where runs open 0.4 of their size or more after the run before them
  // too: a margin's notes start there, however close the text comes.
  std::vector<float> line_first, past_gutter, close_after, past_white;
  for (const auto& line : lines)
    for (size_t k = 0; k < line.size(); ++k) {
      const auto& it = line[k].item;
      if (it.rotation != 0) continue;
      if (k == 0) {
        line_first.push_back(it.x);
        continue;
      }
      const float white = it.x - (line[k - 1].item.x + line[k - 1].item.width);
      (white >= m.median_height ? past_gutter : close_after).push_back(it.x);
      if (white > 0 && white >= 0.4f * it.rendered_size.value_or(it.font_size.value_or(0)))
        past_white.push_back(it.x);
    }
  for (auto* v : {&line_first, &past_gutter, &close_after, &past_white}) std::sort(v->begin(), v->end());
  auto count = [](const std::vector<float>& v, float x) {
    constexpr float kSame = 0.25f;
    return std::upper_bound(v.begin(), v.end(), x + kSame) - std::lower_bound(v.begin(), v.end(), x - kSame);
  };
  auto opens_a_column = [&](float x) { return count(past_gutter, x) >= 3 && count(close_after, x) <= 1; };
  // Both are commands' names, the one before opening its own column.
  auto entries_apart = [&](const TextItem& before, const TextItem& after) {
    return before.rotation == 0 && after.rotation == 0 && before.text.starts_with('\\') &&
           after.text.starts_with('\\') && is_alpha(last_char(before.text)) && opens_a_column(after.x) &&
           count(line_first, before.x) + count(past_gutter, before.x) >= 4;
  };
  // An index entry's references after its leader close the entry: a name
  // past them on the line, itself led to its own references, opens the
  // next column's entry, however narrow the gutter (a command's name hung
  // out before its column by its backslash stands a space after the
  // references). Glued, the entry would reach over the gutter and hold the
  // two columns' lines as one.
  auto entry_ends_before = [&](const FormedLine& out, const FormedLine& line, size_t at) {
    const TextItem& prev = out.back().item;
    const TextItem& cur = line[at].item;
    if (prev.rotation != 0 || cur.rotation != 0) return false;
    const char32_t opens = first_char(cur.text);
    if (!is_alpha(opens) && opens != U'\\') return false;
    // The name's own leader: in its piece, or the piece after it.
    // A blank piece or a lone dot is no leader: two dots at least.
    auto led = [](std::string_view t) { return utf8_decode(t).size() >= 2 && is_leader_text(t); };
    if (!(at + 1 < line.size() && led(trim(line[at + 1].item.text))) &&
        index_leader_start(cur.text) == std::string_view::npos)
      return false;
    return closes_led_entry(prev.text, out.size() >= 2 ? std::string_view(out[out.size() - 2].item.text) : "");
  };
  for (auto& line : lines) {
    FormedLine out;
    // A line mostly in right-to-left letters reads its runs from the right:
    // two runs glued are the right one's text, then the left one's.
    // Each run's letters by direction, counted once: the line's sum and
    // the tests on the run to glue below read them.
    std::vector<std::pair<size_t, size_t>> run_letters;
    run_letters.reserve(line.size());
    size_t rtl = 0, ltr = 0;
    for (const auto& p : line) {
      const auto& [r, l] = run_letters.emplace_back(letter_directions(p.item.text));
      rtl += r, ltr += l;
    }
    const bool from_right = rtl > ltr;
    if (!from_right && rtl > 0 && line.size() >= 2) {
      join_right_to_left_pieces(line);
      run_letters.clear();
      for (const auto& p : line) run_letters.push_back(letter_directions(p.item.text));
    }
    // The run last glued onto the line's last item, and its letters: the
    // runs that touch are that item's last run and the next one, not all
    // it has taken in so far.
    size_t glued_at = SIZE_MAX, glued_chars = 0;
    // The characters of the line's items before its last, which no longer
    // change (only the last takes the runs glued on).
    size_t settled = 0, settled_chars = 0;
    // The letters of the line's last item while it takes runs in, summed
    // glue by glue rather than read again from its growing text.
    size_t dirs_at = SIZE_MAX;
    std::pair<size_t, size_t> dirs{};
    for (auto& cur : line) {
      if (out.empty()) {
        out.push_back(std::move(cur));
        continue;
      }
      auto& prev = out.back();
      const size_t prev_run_chars = out.size() == glued_at ? glued_chars : char_count(prev.item.text);
      float gap = cur.item.x - prev.item.x - prev.item.width;
      float dy = std::fabs(cur.item.y - prev.item.y);
      // Right to left, a vowel or a quotation mark raised over a piece's
      // letters lifts its top alone: two pieces standing on one baseline
      // are one level, as their feet say ("فَقَا" then "لَ", or a word
      // came apart at the piece's edge). So is a stop after a piece that
      // ends in a note's raised mark glued to its word ("retrieval1" then
      // ". Later"): apart, it read a space after the mark. A mark standing
      // apart from its word (after italics) keeps its stop apart as well.
      const std::string_view cur_text = cur.item.text, prev_text = prev.item.text;
      const auto cur_letters = run_letters[&cur - line.data()];
      // The glued run's letters, asked only right to left, where two tests
      // read them. Unglued since it was set down, it is the run before this.
      const auto prev_letters = !from_right             ? std::pair<size_t, size_t>{}
                                : out.size() == dirs_at ? dirs
                                                        : run_letters[&cur - line.data() - 1];
      auto ends_in_word_mark = [&] {
        size_t k = prev_text.size();
        while (k > 0 && is_ascii_digit(static_cast<unsigned char>(prev_text[k - 1]))) --k;
        return k > 0 && k + 2 >= prev_text.size() && k < prev_text.size() &&
               is_alpha(last_char(prev_text.substr(0, k)));
      };
      const bool stop_opens = !cur_text.empty() && std::string_view(".,;:").find(cur_text[0]) != std::string_view::npos &&
                              (cur_text.size() == 1 || cur_text[1] == ' ') && ends_in_word_mark();
      // A note's number raised after its word keeps its own level: the two
      // pieces meet at a figure.
      const bool letters_meet =
          !is_numeric_char(last_char(cur_text)) && !is_numeric_char(first_char(prev.item.text));
      const float feet = std::fabs(cur.item.y + cur.item.height - prev.item.y - prev.item.height);
      if ((from_right && letters_meet && prev_letters.first > 0 && cur_letters.first > 0) ||
          (stop_opens && prev.item.y < cur.item.y && feet <= 0.25f))
        dy = std::min(dy, feet);
      const float level = at_size(1.5f, prev.item, cur.item);
      auto glue = [&](std::string_view sep) {
        glued_at = out.size();
        glued_chars = char_count(cur.item.text);
        if (from_right) {
          const auto sep_letters = letter_directions(sep);
          dirs = {prev_letters.first + cur_letters.first + sep_letters.first,
                  prev_letters.second + cur_letters.second + sep_letters.second};
          dirs_at = out.size();
        }
        float right = cur.item.x + cur.item.width;
        if (from_right) {
          ProjectedItem joined = cur;
          merge_run(joined, prev, sep);
          joined.item.text = cur.item.text + std::string(sep) + prev.item.text;
          joined.item.x = prev.item.x, joined.item.y = prev.item.y;
          unite_box(joined.source_box, prev.source_box);
          prev = std::move(joined);
        } else {
          merge_run(prev, cur, sep);
          prev.item.text += sep;
          prev.item.text += cur.item.text;
          unite_box(prev.source_box, cur.source_box);
        }
        prev.item.width = right - prev.item.x;
      };
      // A note's raised number that opens the line stays an item of its own;
      // so does one that opens a column's part of the row, a gutter's white
      // after the text before it (notes set in two columns).
      const bool opens_part =
          out.size() == 1 ||
          prev.item.x - (out[out.size() - 2].item.x + out[out.size() - 2].item.width) >= 2 * m.median_height;
      // One in Persian figures only before text set left to right (a note's
      // link or gloss): at the left of a right-to-left line it closes the
      // sentence that ends there ("…دهید.۴").
      if (opens_part && gap >= -1.0f && is_note_mark(prev.item, cur.item) &&
          (all_ascii_digits(prev.item.text) || cur_letters.first == 0)) {
        out.push_back(std::move(cur));
        continue;
      }
      // A right-to-left note's number in its own figures stands at its
      // line's right end, raised, touching the note's first word: read
      // first, it stays a mark of its own ("۱تلفظ" otherwise).
      // Inside a line of both directions it is a word apart all the same.
      if (gap >= -1.0f && gap <= 1.0f && rtl_note_mark(cur.item, prev.item)) {
        if (from_right && &cur == &line.back())
          out.push_back(std::move(cur));
        else
          glue(" ");
        continue;
      }
      // So does a sentence's number raised before its first word, a word
      // space after the sentence before it (a law's numbered sentences,
      // "club. ²It has"): it marks the sentence it opens, no letter of it.
      if (out.size() >= 2 && gap >= -1.0f && is_note_mark(prev.item, cur.item) &&
          is_upper(first_char(trim_start(cur.item.text)))) {
        const auto& before = out[out.size() - 2].item;
        const char32_t stop = last_char(trim_end(before.text));
        if ((stop == U'.' || stop == U'!' || stop == U'?') &&
            prev.item.x - (before.x + before.width) >= 0.15f * cur.item.font_size.value_or(0)) {
          out.push_back(std::move(cur));
          continue;
        }
      }
      // So does a larger marker of a few characters before its text (a
      // step's number dropped beside its first lines): glued, the line would
      // take its size, and where the text starts would be lost.
      if (gap > 0 && char_count(prev.item.text) <= 3 && prev.item.font_size && cur.item.font_size &&
          *prev.item.font_size > 1.5f * *cur.item.font_size) {
        out.push_back(std::move(cur));
        continue;
      }
      // Runs at a slant that extraction left apart are words apart (logos
      // set one by one round a spiral): their upright boxes overlap
      // whatever the white between them.
      if (dy <= level && gap <= 1.0f &&
          (slanted_angle(prev.item.rotation) || slanted_angle(cur.item.rotation))) {
        glue(ends_with_space(prev.item.text) ? "" : " ");
        continue;
      }
      std::string_view ct = cur.item.text;
      if (dy <= level && gap >= -2.0f && gap <= 1.0f && !prev.item.text.empty() &&
          is_ascii_digit(last_char(prev.item.text)) && ct.size() >= 2 && ct[0] == '.' &&
          is_ascii_digit(static_cast<unsigned char>(ct[1]))) {
        glue("");
        continue;
      }
      bool both_numeric = is_numeric_token(prev.item.text) && is_numeric_token(cur.item.text);
      // A display head's letters placed one by one (a masthead turned with
      // its page) stand a hair apart, far less than a word space at their
      // size: one word. Text of the page's own size keeps a space there (a
      // formula's letters, a symbol font's glyphs set side by side).
      float low = std::min(prev.item.height, cur.item.height);
      float hair = low >= 1.5f * m.median_height ? 0.06f * low : 0.0f;
      // Right-to-left letters placed one by one, cell to cell (a fixed-width
      // Arabic face, its vowel marks in cells of their own), touch within a
      // word: a word space there is a whole cell.
      if (from_right && prev_letters.second == 0 && cur_letters.second == 0)
        hair = std::max(hair, 0.05f * low);
      // Upright runs of letters that touch where they were drawn are one
      // word broken into two runs by something set between them in the file
      // (a chord over a syllable, TeX's pen going on where the last letter's
      // advance ended): the whole-number widths leave a hair between them
      // that is no space. Letters placed one by one (a formula's) are no
      // such runs. A letter alone beside a run of two or more is one, where
      // the word goes on in small letters past it in the same face (a chord
      // over a word's first letter at the line's start, "N" then "o hell";
      // over a last one, "yaho" then "o"): a formula's "N" then "H2" is no
      // word, nor are the codes of a face that carries no flags (glyphs
      // drawn as pictures, read as stray letters). A run of two faces
      // ends in its last one's ("\" in a symbol face, then "A" in
      // typewriter, and the "b" of "\Ab" after a chord set over it).
      const float drawn_gap = cur.source_box.x - (prev.source_box.x + prev.source_box.width);
      const size_t cur_chars = char_count(cur.item.text);
      const bool runs_of_words = char_count(prev.item.text) >= 2 && cur_chars >= 2;
      const TextItem& prev_end = prev.item.spans.empty() ? prev.item : prev.item.spans.back();
      // A few characters in another face after at least twelve on the line
      // so far: the shape of a note set in the margin beside the line.
      auto margin_note_shape = [&] {
        if (cur_chars >= 12 || !prev_end.font_name || !cur.item.font_name ||
            *prev_end.font_name == *cur.item.font_name)
          return false;
        for (; settled + 1 < out.size(); ++settled) settled_chars += char_count(out[settled].item.text);
        return settled_chars + char_count(prev.item.text) >= 12;
      };
      const bool letter_of_a_word =
          !from_right && prev_run_chars >= 1 && cur_chars >= 1 && std::max(prev_run_chars, cur_chars) >= 2 &&
          is_lower(first_char(cur.item.text)) && prev_end.font_name && prev_end.font_name == cur.item.font_name &&
          prev_end.font_flags.value_or(0) != 0;
      // Letters of one fixed-pitch face set cell to cell are one word,
      // however they were drawn (an address drawn glyph by glyph in a
      // random order against harvesting): a word space in such a face is a
      // whole cell, and the white a rounding leaves between cells is none.
      auto cell_to_cell = [&] {
        if (!prev_end.font_name || prev_end.font_name != cur.item.font_name ||
            !(prev_end.font_flags.value_or(0) & 1u) || !(cur.item.font_flags.value_or(0) & 1u) ||
            !prev_end.font_size || prev_end.font_size != cur.item.font_size || cur_chars == 0)
          return false;
        const float cell = cur.source_box.width / static_cast<float>(cur_chars);
        return cell > 0 && std::fabs(drawn_gap) <= 0.05f * cell;
      };
      const bool touching =
          prev.item.rotation == 0 && cur.item.rotation == 0 && !prev.item.spaced_end &&
          (((runs_of_words || letter_of_a_word) && std::fabs(drawn_gap) <= 0.05f) || cell_to_cell());
      // A Hangul vowel or final drawn after its syllable's other jamo (old
      // Hangul built of glyphs from several faces) goes on that syllable.
      const bool jamo_goes_on = is_hangul(last_char(prev.item.text)) && is_trailing_jamo(first_char(ct));
      bool both_alpha = gap > 0 && !(gap <= hair) && !touching && !jamo_goes_on &&
                        is_alpha(last_char(prev.item.text)) && is_alpha(first_char(cur.item.text));
      // A built-up fraction right after a number is the fraction of a mixed
      // number ("2 1/2"), not more of its digits.
      bool mixed_number = gap > 0 && is_ascii_digit(last_char(prev.item.text)) && is_digit_fraction(ct);
      // A macro's name set small in typewriter type in the margin, the
      // prose of its line after it, stays a run of its own: glued, the line
      // would take the name's box and size. The prose may open with the
      // name again in the text's typewriter size; a name longer than the
      // margin runs up to the line's first word, or into it by an em at
      // most.
      if (out.size() == 1 && prev.components.empty() && dy <= level && prev.item.font_size &&
          cur.item.font_size && gap > -*prev.item.font_size &&
          *prev.item.font_size < 0.95f * *cur.item.font_size && item_style(prev.item).code &&
          holds_prose(cur.item) && prev.item.text.size() >= 2 && prev.item.text[0] == '\\' &&
          prev.item.text.find(' ') == std::string::npos &&
          (gap > 1.0f || first_char(ct) == U'\\' || is_alpha(first_char(ct)))) {
        out.push_back(std::move(cur));
        continue;
      }
      // A paragraph's first capital set small out in the margin in another
      // face, on the line's baseline, an em or so before the rest of its
      // word in small letters ("T" then "he content"): the capital opens
      // that word. Apart, it was a run of its own, read after the line.
      // "A", "I" and "O" may be words of one letter and stay apart; so does
      // a letter at the text's size (an appendix's "D" before its title).
      // The capital stands out left of where the paragraph's next line
      // starts, at the word's edge: a key set small before its text ("X"
      // before "denotes"), its next key under it, opens no word.
      auto out_before_next_line = [&] {
        const float em = *cur.item.font_size;
        const float cap_end = prev.item.x + std::max(prev.item.width, 0.0f);
        for (size_t n = static_cast<size_t>(&line - lines.data()) + 1; n < lines.size(); ++n) {
          const TextItem& first = lines[n][0].item;
          if (first.y <= cur.item.y + 0.5f * cur.item.height) continue;
          if (first.y > cur.item.y + 2.5f * em) return false;
          const TextItem& last = lines[n].back().item;
          if (last.x + std::max(last.width, 0.0f) < cur.item.x || first.x > cur.item.x + cur.item.width) continue;
          return first.x >= cap_end && first.x <= cur.item.x + 0.5f * em;
        }
        return false;
      };
      if (out.size() == 1 && prev.components.empty() && !from_right && prev.item.rotation == 0 &&
          cur.item.rotation == 0 && prev.item.text.size() == 1 && prev.item.text[0] >= 'B' &&
          prev.item.text[0] <= 'Z' && std::string_view("IO").find(prev.item.text[0]) == std::string_view::npos &&
          prev.item.font_name && cur.item.font_name && *prev.item.font_name != *cur.item.font_name &&
          cur.item.font_size && prev.item.font_size && *prev.item.font_size < 0.95f * *cur.item.font_size &&
          feet <= 0.15f * *cur.item.font_size && gap > 0.25f * *cur.item.font_size &&
          gap <= 1.5f * *cur.item.font_size && [&] {
            const std::u32string head = utf8_decode(ct.substr(0, std::min<size_t>(ct.size(), 8)));
            return head.size() >= 2 && is_lower(head[0]) && is_lower(head[1]);
          }() && out_before_next_line()) {
        // The margin's face is no style of the word: the word reads in its own.
        prev.item.font_name = cur.item.font_name;
        prev.item.font_flags = cur.item.font_flags;
        prev.item.weight = cur.item.weight;
        // The line keeps the word's edge and size: the paragraph's other
        // lines start there, and the capital out in the margin is no
        // outdent of its own.
        const TextItem word = cur.item;
        glue("");
        prev.item.width = word.width;
        prev.item.x = word.x, prev.item.y = word.y, prev.item.height = word.height;
        prev.item.font_size = word.font_size;
        continue;
      }
      // Lines of a turned block laid side by side at its middle touch where
      // the block sets them tight (a stack with no leading): the white
      // between them is no gap inside a word, each line's last word ends
      // there. Pieces of one turned line lie over each other, not beside.
      if (prev.turned_line && cur.turned_line && dy <= level && gap <= 1.0f &&
          gap > -0.5f * std::min(prev.item.width, cur.item.width) && !ends_with_space(prev.item.text) &&
          last_char(prev.item.text) != U'-') {
        glue(" ");
        continue;
      }
      // A point of white is less than a word space at a reading size, but
      // a whole one in labels set at three points (a drawing's cells side
      // by side, "cell 10" then "Row 10"): there a quarter of an em is.
      // Chinese and Japanese take no spaces, nor do brackets inside and
      // stops before.
      float close = 1.0f;
      const float em = std::min(prev.item.rendered_size.value_or(prev.item.font_size.value_or(0)),
                                cur.item.rendered_size.value_or(cur.item.font_size.value_or(0)));
      const char32_t before = last_char(prev.item.text), after = first_char(ct);
      constexpr std::u32string_view kCloses =
          U")]}.,;:!?\u2019\u201D\uFF09\u300D\u300F\u3011\u3001\u3002\uFF0C";
      if (em > 0 && !is_cjk_letter(before) && !is_cjk_letter(after) && !is_opening_punct(before) &&
          kCloses.find(after) == std::u32string_view::npos)
        close = std::min(close, 0.25f * em);
      // Turned text is laid along the line at whole points, so the white
      // between two of its runs is a point off there: a thin space between
      // a figure and its unit ("9.15 mm" set up a drawing's side) read as
      // none. Their boxes as drawn, one over the other, keep it.
      float white = gap;
      if (prev.rotated && cur.rotated && prev.source_box.rotation != 0 &&
          prev.source_box.rotation == cur.source_box.rotation) {
        const SourceBox &a = prev.source_box, &b = cur.source_box;
        white = std::max(b.y - (a.y + a.height), a.y - (b.y + b.height));
      }
      // A few Chinese characters in another face right after a line's last
      // stop, where two other lines' runs open past a white: a note in the
      // margin, the stop's box (a whole character's, its ink at the left)
      // holding the white between. A word set in bold after a stop inside
      // a line opens no such column.
      constexpr std::u32string_view kWideStops = U"\uFF0C\u3002\u3001\uFF1B\uFF1A";
      if (kWideStops.find(before) != std::u32string_view::npos && is_cjk_letter(after) && dy <= level &&
          gap > -0.5f && count(past_white, cur.item.x) >= 2 && margin_note_shape()) {
        out.push_back(std::move(cur));
        continue;
      }
      if (!both_numeric && dy <= level && gap <= close && !(white > close) && !both_alpha && !mixed_number) {
        glue("");
        continue;
      }
      float avg = prev.item.width / std::max<size_t>(char_count(prev.item.text), 1);
      if (both_numeric || dy > level || gap >= avg || (gap > 1.0f && entries_apart(prev.item, cur.item)) ||
          (gap > 1.0f && entry_ends_before(out, line, size_t(&cur - line.data())))) {
        out.push_back(std::move(cur));
        continue;
      }
      std::string sep;
      if (!ends_with_space(prev.item.text)) utf8_append(sep, gap_separator(prev.item, cur.item));
      // Two long runs of Chinese set apart by a character's width are the
      // lines of two columns side by side (a narrow column gap), not one line.
      if (sep == "\u3000" && char_count(prev.item.text) >= 12 && char_count(cur.item.text) >= 12) {
        out.push_back(std::move(cur));
        continue;
      }
      // A few Chinese characters set apart by 0.4 of a character or more
      // after a long stretch of line, in another face past the white (a
      // note in the margin, set in a sans, beside a justified line of the
      // text's serif): a justified line spreads its characters by far
      // less, and a word set in bold inside it touches its line. A short
      // label before its text (a list of terms, each set in a gothic)
      // stays on it.
      if (is_cjk_letter(before) && is_cjk_letter(after) && em > 0 && gap >= 0.4f * em &&
          margin_note_shape()) {
        out.push_back(std::move(cur));
        continue;
      }
      glue(sep);
    }
    line = std::move(out);
  }
  // 12. Overlap merge.
  auto extent = [](const FormedLine& l) {
    float t = std::numeric_limits<float>::infinity(), b = -t;
    for (auto& p : l) {
      t = fmin_nan(t, p.item.y);
      b = fmax_nan(b, p.item.y + p.item.height);
    }
    return std::pair{t, b};
  };
  {
    // A chain of lines merged one into the next (a page of dots set as
    // letters, thousands of lines of one run) grows one line: its extent is
    // kept as it grows, and it is ordered once its chain ends, which is the
    // order sorting it after every merge gives, as its pieces are in order.
    std::vector<FormedLine> merged;
    merged.reserve(lines.size());
    std::pair<float, float> last_extent{};
    bool unsorted = false;
    for (auto& line : lines) {
      auto [ct, cb] = extent(line);
      if (merged.empty()) {
        merged.push_back(std::move(line));
        last_extent = {ct, cb};
        continue;
      }
      auto& prev = merged.back();
      auto [pt, pb] = last_extent;
      bool touch = false;
      for (auto& c : line) {
        for (auto& p : prev)
          if ((p.item.x <= c.item.x && c.item.x <= p.item.x + p.item.width) ||
              (c.item.x <= p.item.x && p.item.x <= c.item.x + c.item.width)) {
            touch = true;
            break;
          }
        if (touch) break;
      }
      // Two lines of one height whose boxes overlap by a sliver only are
      // consecutive lines set tighter than their boxes (a word processor's
      // table cells: a cell's last line over the next row's first), not one.
      float ph = pb - pt, ch = cb - ct, overlap = std::min(pb, cb) - std::max(pt, ct);
      bool tight_lines = std::min(ph, ch) >= 0.8f * std::max(ph, ch) && overlap < 0.15f * std::min(ph, ch);
      if (pb > ct && cb > pt && !touch && !tight_lines) {
        if (debug) {
          if (unsorted) std::stable_sort(prev.begin(), prev.end(), by_x);
          unsorted = false;
          diagnostic_printf(
              "[form_lines:overlap-merge] py=%.1f..%.1f cy=%.1f..%.1f\n    prev=%s\n    cur =%s\n", pt, pb,
              ct, cb, joined_texts(prev, 60).c_str(), joined_texts(line, 60).c_str());
        }
        for (auto& c : line) prev.push_back(std::move(c));
        last_extent = {fmin_nan(pt, ct), fmax_nan(pb, cb)};
        unsorted = true;
      } else {
        if (unsorted) std::stable_sort(prev.begin(), prev.end(), by_x);
        unsorted = false;
        merged.push_back(std::move(line));
        last_extent = {ct, cb};
      }
    }
    if (unsorted) std::stable_sort(merged.back().begin(), merged.back().end(), by_x);
    lines = std::move(merged);
  }
  if (debug) trace_lines("after_overlap_merge", lines, m.median_height);
  // 13. Blank lines.
  auto line_extent = [&](const FormedLine& l) {
    struct E {
      float top, bottom, height;
    };
    if (l.empty()) return E{0, 0, 0};
    bool any = false;
    for (auto& p : l)
      if (p.item.height >= 0.5f * m.median_height) any = true;
    float t = std::numeric_limits<float>::infinity(), b = -t;
    for (auto& p : l) {
      if (any && !(p.item.height >= 0.5f * m.median_height)) continue;
      t = fmin_nan(t, p.item.y);
      b = fmax_nan(b, p.item.y + p.item.height);
    }
    return E{t, b, b - t};
  };
  if (!lines.empty()) {
    std::vector<FormedLine> spaced;
    spaced.reserve(lines.size());
    auto p = line_extent(lines[0]);
    spaced.push_back(std::move(lines[0]));
    for (size_t i = 1; i < lines.size(); ++i) {
      auto c = line_extent(lines[i]);
      float gap = c.top - p.bottom;
      float ref = std::max(m.median_height, std::min(c.height, p.height));
      if (gap > ref) {
        int64_t n = std::max<int64_t>(sat_i64(std::round(gap / ref)), 0);
        size_t blanks = n < 2 ? 1 : static_cast<size_t>(std::min<int64_t>(n - 1, 10));
        spaced.resize(spaced.size() + blanks);
      }
      spaced.push_back(std::move(lines[i]));
      p = c;
    }
    lines = std::move(spaced);
  }
  // 14. Blocks.
  {
    size_t i = 0;
    bool open = false;
    size_t start = 0, empties = 0;
    for (; i < lines.size(); ++i) {
      if (!open) {
        if (!lines[i].empty()) {
          open = true;
          start = i;
          empties = 0;
        }
        continue;
      }
      if (lines[i].empty()) {
        if (++empties == 2) {
          page.blocks.push_back(Block{start, i + 1});
          open = false;
        }
      } else {
        empties = 0;
      }
    }
    if (open) page.blocks.push_back(Block{start, lines.size()});
    if (page.blocks.empty()) page.blocks.push_back(Block{0, lines.size()});
  }
  page.lines = std::move(lines);
  return page;
}

PageLines project_page_lines(float page_width, float page_height, std::vector<ProjectedItem> items) {
  PageLines out;
  if (items.empty()) return out;
  FormedPage page = form_page_lines(page_width, page_height, std::move(items));
  out.text = render_page_text(page, page_width, page_height);
  // Run list, without page numbers that stand alone on their row. A folio
  // heads or foots the page's text: a lone number with text above it and
  // below it (a centred table's column of row numbers) is the page's own.
  // A run whose middle falls within another run's height shares its row,
  // though their tops differ (a caption's number in another face than its
  // words).
  std::vector<std::pair<float, float>> spans;
  float top = std::numeric_limits<float>::infinity(), bottom = -top;
  for (auto& l : page.lines)
    for (auto& p : l) {
      if (!p.page_number_candidate) spans.push_back({p.item.y, p.item.y + std::max(p.item.height, 0.0f)});
      if (p.page_number_candidate || !std::isfinite(p.item.y) || !std::isfinite(p.item.height)) continue;
      top = std::min(top, p.item.y + 0.5f * std::max(p.item.height, 0.0f));
      bottom = std::max(bottom, p.item.y + 0.5f * std::max(p.item.height, 0.0f));
    }
  for (auto& l : page.lines)
    for (auto& p : l) {
      bool flagged = p.page_number_candidate;
      if (flagged || is_page_number_candidate(p, page_width)) {
        const float run_top = p.item.y, run_bottom = p.item.y + std::max(p.item.height, 0.0f);
        const float mid = (run_top + run_bottom) / 2;
        size_t others = 0;
        for (const auto& [t, b] : spans)
          if (t <= mid && mid <= b) ++others;
        if (!flagged && others > 0) --others;  // the run itself
        bool inside = top < run_top && bottom > run_bottom;
        if (others == 0 && !inside) {
          if (run_top > bottom) out.folio_under = std::min(out.folio_under.value_or(run_top), run_top);
          continue;
        }
      }
      out.runs.push_back(std::move(p));
    }
  return out;
}

}  // namespace strata
