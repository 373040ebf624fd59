#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>

#include "libs/strata/diagnostics.h"
#include "libs/strata/layout/rule_grid.h"
#include "libs/strata/order/bidi.h"
#include "libs/strata/order/figure_cluster.h"
#include "libs/strata/order/fractions.h"
#include "libs/strata/order/line_formation.h"
#include "libs/strata/order/margin_numbers.h"
#include "libs/strata/order/projection.h"
#include "libs/strata/order/test_items.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"
#include "libs/strata/order/two_up.h"
#include "libs/strata/order/xy_cut.h"

namespace strata {
namespace {

using test::item;

TEST(TextUtil, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, trimmed, start_trimmed, end_trimmed;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"  \t\n", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {" a b ", "a b", "a b ", " a b"},
      // Ideographic and no-break spaces, an em space and a line separator.
      {"\u3000\u00A0x\u2003\u2028", "x", "x\u2003\u2028", "\u3000\u00A0x"},
      // Zero-width space is no white space; CJK text stays whole.
      {"\u200B\u4E2D\u6587 ", "\u200B\u4E2D\u6587", "\u200B\u4E2D\u6587 ", "\u200B\u4E2D\u6587"},
      // A truncated sequence at the end is kept as it is.
      {" \xE3", "\xE3", "\xE3", " \xE3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << quoted(c.in);
    EXPECT_EQ(trim_start(c.in), c.start_trimmed) << quoted(c.in);
    EXPECT_EQ(trim_end(c.in), c.end_trimmed) << quoted(c.in);
  }
  EXPECT_EQ(first_char("\u00E9t\u00E9"), U'\u00E9');
  EXPECT_EQ(last_char("\u00E9t\u00E9"), U'\u00E9');
  EXPECT_EQ(first_char(""), U'\0');
  // The ASCII shortcut agrees with the Unicode White_Space property.
  for (char32_t c = 0; c < 0x80; ++c) EXPECT_EQ(is_space(c), c == 0x20 || (c >= 0x09 && c <= 0x0D)) << int(c);
  EXPECT_TRUE(is_space(0x85));
  EXPECT_FALSE(is_space(0x1C));
}

TEST(TextUtil, CharCountCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    size_t chars;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"exactly8", 8},
      {"nine char", 9},
      // Three-byte CJK letters across the eight-byte steps, and a tail.
      {"\u4E2D\u6587\u4E2D\u6587\u4E2D\u6587 ok", 9},
      {"a\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9b", 9},
      {"\U0001F600\U0001F600\U0001F600", 3},
      // Bytes that start no sequence count alone; stray continuations do not.
      {"\xFF\xFE\x80\x80"
       "abcdefgh",
       10},
      // Eight continuations in one step, the most a step sums.
      {"\x80\x80\x80\x80\x80\x80\x80\x80"
       "ab",
       2},
  };
  for (const auto& c : cases) EXPECT_EQ(char_count(c.text), c.chars) << quoted(c.text);
}

TEST(TextPredicates, FileKeysAreReadWhereTheLineReadsAsReferences) {
  struct Case {
    std::string line;
    std::string without;  // the line without its keys, "" where it keeps them
  };
  const Case cases[] = {
      {"\\@elt . . . c2039, c2041, aa523, E631", "\\@elt . . . 2039, 2041, 523, 631"},
      // Keys past the first eight bytes, and figures with no letter before
      // them or a colon beside them, in the same steps.
      {"entries: 12; 34 and then c12, c34", "entries: 12; 34 and then 12, 34"},
      {"the keys of the files, at last: gb2312, gb7589", "the keys of the files, at last: 2312, 7589"},
      {"a sentence of plain words, long enough for several steps", ""},
      {"Section A4 of the standard; see also: 3:4 and 5 < 6", ""},
      {"u1, u2", ""},
      {"v2", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds_line_marks(c.line), !c.without.empty()) << c.line;
    EXPECT_EQ(without_file_keys(c.line), c.without.empty() ? c.line : c.without) << c.line;
  }
  EXPECT_TRUE(holds_line_marks("\\cs_new:Npn . . . \xE2\x84\x93-320"));
}

TEST(TextPredicates, LimitsAndNumberListsAreShortTexts) {
  for (const char* t : {"\u221E", "n+1", "  \u2212\u221E  ", "\u03B1\u2032"})
    EXPECT_TRUE(is_limit_text(t)) << t;
  for (const char* t : {"", "\u03B1\u03B2\u03B3\u03B4", "n + 1", "\u2212\u221E\u221E\u221E"})
    EXPECT_FALSE(is_limit_text(t)) << t;
  for (const char* t : {"12", "4.6", " 3.1–3.3 ", "2.1, 6", "1.1,", "7-9"})
    EXPECT_TRUE(number_list_text(t)) << t;
  for (const char* t : {"", "p. 12", "1.420", "12537.64", "1234", "3.", "12 and 14", "1.1,,x"})
    EXPECT_FALSE(number_list_text(t)) << t;
}

TEST(TextUtil, WordsAndSentenceEndsReadBeyondAscii) {
  EXPECT_EQ(lettered_words("na\u00EFve caf\u00E9 12 \u00BD"), 2u);
  EXPECT_EQ(whitespace_words("na\u00EFve\u3000caf\u00E9 12"), 3u);
  EXPECT_EQ(letter_digit_count("\u00E9t\u00E9 2024"), 7u);
  EXPECT_EQ(letter_directions("\u05E9\u05DC\u05D5\u05DD ab"), std::make_pair(size_t(4), size_t(2)));
  struct Case {
    std::string text;
    bool ends;
  };
  const Case cases[] = {
      {"He said \u00ABoui.\u00BB", true},
      {"It ends.\u201D)", true},
      {"\u201CWhy?\u201D", true},
      {"Plain \u00E9t\u00E9.", true},
      {"no end \u201D", false},
      {"caf\u00E9", false},
      {"\")]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ends_sentence(c.text), c.ends) << c.text;
}

TEST(TextUtil, ListingLineNumberTakesEachReadersForms) {
  struct Case {
    std::string line;
    size_t most_digits;
    bool spaced;
    std::optional<unsigned long> value;
    size_t end;
  };
  const Case cases[] = {
      {"  12 \\begin{x}", 5, true, 12, 4},
      {"7", 5, true, 7, 1},
      {"12345 x", 5, true, 12345, 5},
      {"123456 x", 5, true, std::nullopt, 0},
      {"123456 x", 6, false, 123456, 6},
      {"1234567 x", 6, false, std::nullopt, 0},
      // As the page set them, a number touches no code and follows spaces
      // only; read loosely, anything may follow and any white precede it.
      {"12foo", 5, true, std::nullopt, 0},
      {"12foo", 6, false, 12, 2},
      {"\t12 x", 5, true, std::nullopt, 0},
      {"\t12 x", 6, false, 12, 3},
      {"\u00A012 x", 6, false, 12, 4},
      {"x12", 6, false, std::nullopt, 0},
      {"   ", 5, true, std::nullopt, 0},
      {"", 6, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto n = listing_line_number(c.line, c.most_digits, c.spaced);
    ASSERT_EQ(n.has_value(), c.value.has_value()) << quoted(c.line) << " " << c.most_digits;
    if (!n) continue;
    EXPECT_EQ(n->value, *c.value) << quoted(c.line);
    EXPECT_EQ(n->end, c.end) << quoted(c.line);
  }
}

TEST(TextUtil, SortByKeyIsTheStableSortByTotalLess) {
  // Keys drawn from a few values each list repeats in many places: zeros of
  // both signs, NaNs, infinities, the least numbers, negatives and sums that
  // differ only in their low bytes. Short lists and long ones (sorted by
  // bytes) alike come in the stable sort's order, equal keys as they stood.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::denorm_min(), least = std::numeric_limits<float>::lowest();
  struct Case {
    const char* name;
    std::vector<float> values;
  };
  const std::vector<Case> cases = {
      {"zeros", {0.0f, -0.0f}},
      {"no numbers", {nan, -nan, 1.0f, inf, -inf}},
      {"the least", {tiny, -tiny, 0.0f, -0.0f, std::numeric_limits<float>::min(), least}},
      {"low bytes", {100.0f, std::nextafter(100.0f, 200.0f), std::nextafter(100.0f, 0.0f), -100.0f, 612.5f}},
      {"one key", {3.5f}},
  };
  struct Item {
    float key;
    int id;
  };
  auto bits = [](float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (const auto& c : cases)
    for (size_t n : {size_t(5), size_t(63), size_t(64), size_t(3000)}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n));
      std::vector<Item> items;
      uint32_t seed = 7;
      for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        items.push_back({c.values[(seed >> 8) % c.values.size()], int(i)});
      }
      std::vector<Item> want = items;
      std::stable_sort(want.begin(), want.end(),
                       [](const Item& a, const Item& b) { return total_less(a.key, b.key); });
      stable_sort_by_key(items, [](const Item& it) { return it.key; });
      ASSERT_EQ(items.size(), want.size());
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(items[i].id, want[i].id) << i;
        EXPECT_EQ(bits(items[i].key), bits(want[i].key)) << i;
      }
    }
}

TEST(TextPredicates, GapSeparatorBetweenCjkItems) {
  struct Case {
    std::string a;
    float gap;
    float height;
    char32_t want;
  } cases[] = {
      {"中文", 10, 12, 0x3000},  // 10 >= 0.75 * 12
      {"中文", 8, 12, U' '},     // below the threshold
      {"中", 10, 12, U' '},      // single character before
      {"中文", 10, 0, U' '},     // zero height
      {"ab", 10, 12, U' '},      // Latin
  };
  for (const auto& c : cases) {
    TextItem a = item(c.a, 0, 0, c.height), b = item("字", 0, 0, c.height);
    a.width = 20;
    b.x = 20 + c.gap;
    EXPECT_EQ(gap_separator(a, b), c.want) << c.a << " gap " << c.gap;
  }
}

// The lines of an index set with dot leaders: an entry's references after
// its leader or its long name, the references it wraps onto, the leader
// alone. Prose, contents lines and lone figures are none.
TEST(TextPredicates, LeaderIndexLines) {
  struct Case {
    const char* text;
    bool entry;
  } cases[] = {
      {"\\@GALOIScomp . . . . . . 10", true},
      {"\\EP@il@ng . . . . . 89, 194", true},
      {". . 24, 89,", true},
      {". 24, 101, 115\u2013", true},
      {"107, 110, 134, 140", true},
      {"\\EP@icourt 78\u201381, 85, 194", true},
      {". . . . . . . .", true},
      // Code lines' numbers keyed by their files, a page's among them.
      {"\\@elt . . . . c2039, c2041, c2042,", true},
      {"c2070, c2072, c2073, c2092,", true},
      {"\\@dblarg . . . e206", true},
      {". . . . aa523, b398, E631, 1054", true},
      {"\\@date h950, h1002", true},
      {"c2336, d164", true},
      // A name over the rest of its leader: the next line holds them.
      {"\\@GALOISgammadepth .", false},
      {"\\GaloisArrowThickness", false},
      {"1.2 The options . . . . . . . . 12x", false},
      {"12", false},
      {"see Fig. 3 and Table 2", false},
      {"upgrade v2 to v3", false},
      {"A4, A5 and letter", false},
      {"h1, h2, Heading", false},
      {"u1, u2", false},
      {"\\paper{ A4,", false},
      {"Numbers written in italic refer to the page", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(leader_index_line(c.text), c.entry) << c.text;
}

// An index entry whose references after its leader are whole, the dots
// spaced or run together (\dotfill's, closer than a space); one broken off
// after a comma or inside a range, and a line with no leader, are not.
TEST(TextPredicates, WholeReferencesAfterSpacedOrPackedLeaders) {
  struct Case {
    const char* text;
    bool whole;
    size_t leader;  // where the leader opens, npos for none
  } cases[] = {
      {"article . . . . 20, 39, 56", true, 8},
      {"boxed ........................ 137", true, 6},
      {"figures ....... 127\u2013142", true, 8},
      {"\u2192 Index of Files, etc. ........ 560", true, 25},
      {"height .... 45\u201346, 255, 441", true, 7},
      {"font ...... 58\u201364, 103\u2013105,", false, 5},
      {"definition ......... 350\u2013", false, 11},
      {"float styles", false, std::string_view::npos},
      {"see Fig. 3 and Table 2", false, std::string_view::npos},
      {"wait... 12 more", false, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ends_in_whole_references(c.text), c.whole) << c.text;
    EXPECT_EQ(index_leader_start(c.text), c.leader) << c.text;
  }
}

// A letter group's head: one capital, in any script, spaces aside.
TEST(TextPredicates, LoneCapital) {
  const struct {
    const char* text;
    bool lone;
  } cases[] = {
      {"D", true},   {" D ", true},        {"\xC3\x89", true}, {"\xD0\x96", true}, {"d", false},
      {"DE", false}, {"\xC3\x89t", false}, {"1", false},       {"", false},        {"D.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lone_capital(c.text), c.lone) << c.text;
}

// An entry led to its references: a name, three dots or more run together
// or spaced, then figures, ranges or roman folios parted by commas. An
// ellipsis in a sentence, a leader with nothing after it or nothing before
// it, words after the numbers, a roman folio that is no numeral and
// references broken after a comma (going on on the next line) are none. Line marks before the figures are left out.
TEST(TextPredicates, EntryLedToItsReferences) {
  const struct {
    const char* text;
    bool led;
  } cases[] = {
      {"seal .................i, 1", true},
      {"singular ..........i, ii, 1", true},
      {"10 Downing Street ...iv", true},
      {"fox . . . . . . . . iii", true},
      {"figures ....... 127\u2013142", true},
      {"Ginger, Bugle........ 1", true},
      {"seal ........", false},
      {". . . . . 12", false},
      {"wait... 12 more", false},
      {"and so on ... 1, 2, more", false},
      {"fox ... iiii", false},
      {"seal, 1, 2", false},
      {"seal ....... 1, 2,", false},
      {"seal ....... 1, 2, ", false},
      {"\\cs_new:Npn . . . . \xE2\x84\x93-320, \xE2\x84\x93-412", true},
  };
  for (const auto& c : cases) EXPECT_EQ(led_to_references(c.text), c.led) << c.text;
}

// A piece of an index's line closes its entry where its leader, in it or
// ending the piece before, runs to references and nothing follows them.
TEST(TextPredicates, PieceClosingALedEntry) {
  const struct {
    const char *piece, *before;
    bool closes;
  } cases[] = {
      {"29, 35", "T2A .....................", true},
      {"132", "\\tiny . . . . . . . .", true},
      {"22, 30, 31, 41, 46, 137", ".", true},
      {"22, 30, 31, 41, 46, 137", "francais .", true},
      {"12", "etc.", false},
      {"Ghostcript ....................... 9", "", true},
      {"\u2014 ...... 22", "", true},
      {"143, 144", "\\height", false},
      {"29, 35", "", false},
      {"fontenc ...... 13, 28, 35 F", "", false},
      {"ways", "several ....", false},
      {"seal ........", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(closes_led_entry(c.piece, c.before), c.closes) << c.piece << " after " << c.before;
}

// A note's number in superscript figures opens a note: one to three of
// them, a space, then the note's text. A row of superscript figures, a
// number run into its text, or figures after the mark are no note.
TEST(TextPredicates, NotesNumberedInSuperscriptFigures) {
  struct Case {
    const char* text;
    bool note;
  } cases[] = {
      {"\u2078 https://www.ctan.org/pkg/calc", true},
      {"\u00b9\u2077 https://www.ctan.org/pkg/unicode-math", true},
      {"  \u00b2 Not in the second edition.", true},
      {"\u00b9\u00b2\u00b3\u2074 four figures", false},
      {"\u00b9https://www.example.org", false},
      {"\u00b9 186", false},
      {"\u2070 \u2074 \u2075", false},
      {"\u00b9", false},
      {"1 https://www.example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opens_with_superscript_number(c.text), c.note) << c.text;
}

// An index entry's line whose references go on after a break, and the
// references that open the next line.
TEST(TextPredicates, IndexEntriesBrokenOffAndTheirRest) {
  struct Case {
    const char* text;
    bool open, rest;
  } cases[] = {
      {"\\RV@glade . . . . . . . . 44, 53,", true, false},
      {"\\RV@copse . . . . . . .", true, false},
      {"\\@GALOISalphadepth .", true, false},
      {"\\RV@falconridgeandkestrelhollow", true, false},
      {"`\\RV@falconridgeandkestrelhollow`", true, false},
      {"\\setsecheadnumberingstyle,", true, false},
      {"`\\setsecheadnumberingstyle`,", true, false},
      {"sidebar,", false, false},
      {"\\@GALOIScolor . . . . 1, 5, 6, 15\u2013", true, false},
      {". . 24, 89,", true, true},
      {"340, 379, 418,", true, true},
      {"\\RV@lodge . . . . . 44", false, false},
      {"107, 110, 134, 140", false, true},
      {". 12, 31, 60", false, true},
      {"50\u201352, 55", false, true},
      {"7", false, true},
      // Words end no entry's references, and open none.
      {"Apples, pears,", false, false},
      {"see Fig. 3", false, false},
      {"12 10 14", false, false},
      {"3.5, 4", false, false},
      {"Used here.", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_entry_open(c.text), c.open) << c.text;
    EXPECT_EQ(index_references_rest(c.text), c.rest) << c.text;
  }
}

// Whether the references after a break go on the entry left open before
// it: told an index's lines on both sides, or judging the line before
// alone, or not seeing it at all (a page's top).
TEST(TextPredicates, IndexEntryRunsOnOverABreak) {
  struct Case {
    std::optional<const char*> entry;
    const char* rest;
    bool index, runs_on;
  } cases[] = {
      {"\\RV@glade . . . . . . . . 44, 53,", "81, 119, 133", false, true},
      {"hyperref (package), xxv, xxix, 107, 151,", "155, 162, 349", false, true},
      {"\\@GALOIScolor . . . . 1, 5, 6, 15\u2013", "18, 57", false, true},
      {"\\RV@falconridgeandkestrelhollow", ". . . 11, 13, 17", false, true},
      {"\\RV@copse . . . . . . .", "7", false, true},
      // A sentence that ends after a figure and a comma is an entry's only
      // where the lines are known to be an index's.
      {"as in the edition of 1990,", "12, 14", false, false},
      {"as in the edition of 1990,", "12, 14", true, true},
      {"`\\@GALOISalphadepth` .", ". . . . . 24, 103, 107", true, true},
      {"\\@GALOISgammadepth .", ". 24, 105, 118, 145", false, true},
      {"`\\setsecheadnumberingstyle`,", "97, 98", true, true},
      {"\\startcoverpagesandmarks,", "404", false, true},
      // An entry complete, or words after the break.
      {"\\RV@lodge . . . . . 44", "81, 119", true, false},
      {"\\RV@glade . . . 44, 53,", "see also glade", true, false},
      {"\\RV@glade . . . 44, 53,", "", true, false},
      // No line before: a list of references, not a lone figure.
      {std::nullopt, "243, 255, 360", false, true},
      {std::nullopt, ". 12, 31", false, true},
      {std::nullopt, "7", false, false},
      {std::nullopt, "Chapter 3, 4", false, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> entry;
    if (c.entry) entry = *c.entry;
    EXPECT_EQ(index_entry_runs_on(entry, c.rest, c.index), c.runs_on)
        << (c.entry ? *c.entry : "(none)") << " | " << c.rest << " | " << c.index;
  }
}

TEST(TextPredicates, CjkClasses) {
  EXPECT_TRUE(is_cjk_wide(0xFF0C));
  EXPECT_FALSE(is_cjk_letter(0xFF0C));
  EXPECT_TRUE(is_cjk_wide(0x3042));
  EXPECT_TRUE(is_cjk_letter(0x3042));
  EXPECT_TRUE(is_cjk_wide(0x30FB));
  EXPECT_FALSE(is_cjk_letter(0x30FB));
  EXPECT_FALSE(is_cjk_wide(U'a'));
}

// The marks that close a run of CJK text, not every full-width mark that
// is no letter: dashes, opening brackets and iteration marks are set full.
TEST(TextPredicates, CjkClosingMarksAreStopsCommasAndClosingBrackets) {
  for (char32_t c : {U'\u3001', U'\u3002', U'\uFF0C', U'\uFF0E', U'\uFF01', U'\uFF1F', U'\u300D',
                     U'\u300F', U'\u3011', U'\uFF09'})
    EXPECT_TRUE(is_cjk_closing_mark(c)) << std::hex << uint32_t(c);
  for (char32_t c : {U'\u2014', U'\u2015', U'\u300C', U'\u300E', U'\u3010', U'\uFF08', U'\u3005',
                     U'\u3006', U'\u30FB', U'\u3042', U'.', U')'})
    EXPECT_FALSE(is_cjk_closing_mark(c)) << std::hex << uint32_t(c);
}

// A label in square brackets only where the brackets hold the whole text
// but the white around it, and hold no more than they may.
TEST(TextPredicates, BracketedTakesWholeLabelsWithinTheirBound) {
  constexpr size_t any = std::string_view::npos;
  const struct {
    std::string_view text;
    size_t most;
    std::optional<std::string_view> inside;
  } cases[] = {
      {" [12] ", any, "12"},         {"[Knu+92]", 6, "Knu+92"},
      {"[Knu+92]", 5, std::nullopt}, {"[a]", 1, "a"},
      {"[]", any, std::nullopt},     {"[1] entry", any, std::nullopt},
      {"(12)", any, std::nullopt},   {"[12", any, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bracketed(c.text, c.most), c.inside) << c.text << " " << c.most;
}

// A word set syllable by syllable: each part one syllable, one space
// between them, as many parts as the caller's bound allows; signs beside a
// syllable and ideographs only where the caller admits them.
TEST(TextPredicates, SpacedSyllablesKeepTheCallersLimits) {
  const SyllableSpacing two_to_four{.least = 2, .most = 4}, one{.least = 1, .most = 1},
      cells{.ideographs = true, .marks = true};
  const struct {
    std::string_view text;
    SyllableSpacing limits;
    bool spaced;
  } cases[] = {
      {"\ucc28 \ub840", two_to_four, true},
      {"\ucc28", two_to_four, false},
      {"\uac00 \ub098 \ub2e4 \ub77c", two_to_four, true},
      {"\uac00 \ub098 \ub2e4 \ub77c \ub9c8", two_to_four, false},
      {"\uac00 \ub098 \ub2e4 \ub77c \ub9c8", {}, true},
      {"\ucc28  \ub840", {}, false},
      {"\ucc28 \ub840 ", {}, false},
      {" \ucc28 \ub840", {}, false},
      {"\ucc28\ub840 \uc694", {}, false},
      {"\uc11c", one, true},
      {"\uc11c\ubb38", one, false},
      {"a", one, false},
      {"\uc774 \uc81c \uc57c.", {}, false},
      {"\uc774 \uc81c \uc57c.", cells, true},
      {"\uc57ca \ub098", cells, false},
      {"\u4e2d \u6587", {}, false},
      {"\u4e2d \u6587", cells, true},
      {"a b", cells, false},
      {"", {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(spaced_syllables(c.text, c.limits), c.spaced)
        << c.text << " " << c.limits.least << ".." << c.limits.most << " " << c.limits.ideographs
        << c.limits.marks;
}

TEST(TextPredicates, HeadingTextNormalise) {
  EXPECT_EQ(heading_text_normalise("  two  words "), "two words");
  EXPECT_EQ(heading_text_normalise("中\u3000 文"), "中\u3000文");
  EXPECT_EQ(heading_text_normalise("a\u3000 b"), "a b");
}

// URW's medium ("NimbusRomNo9L-Medi") is its Times bold; Zapf Chancery's
// medium italic is that face's only weight.
TEST(TextPredicates, ItemStyle) {
  struct Case {
    std::optional<int> weight;
    std::optional<uint32_t> flags;
    std::string font;
    ItemStyle want;
  } cases[] = {
      {700, {}, "Times", {true, false, false}},
      {600, {}, "Times", {true, false, false}},
      {599, {}, "Times", {false, false, false}},
      {599, {}, "Times-Bold", {true, false, false}},
      {{}, 1u << 18, "Times", {true, false, false}},
      {{}, 64, "Times", {false, true, false}},
      {{}, 0, "DejaVuSansMono", {false, false, true}},
      {{}, 1, "Times", {false, false, true}},
      {{}, {}, "Arial-BoldItalic", {true, true, false}},
      {{}, {}, "EOGVGV+NimbusRomNo9L-Medi", {true, false, false}},
      {{}, {}, "NimbusRomNo9L-MediItal", {true, true, false}},
      {{}, {}, "NimbusRomNo9L-Regu", {false, false, false}},
      {{}, {}, "URWChanceryL-MediItal", {false, true, false}},
      {{}, {}, "Roboto-Medium", {false, false, false}},
  };
  for (const auto& c : cases) {
    TextItem t = item("x", 0, 0);
    t.weight = c.weight;
    t.font_flags = c.flags;
    t.font_name = c.font;
    EXPECT_EQ(item_style(t), c.want) << c.font;
  }
}

// TeX's faces say their weight and shape in short names (cm-super's,
// EC's, Computer Modern's) or in Latin Modern's own words, as the fonts'
// files name them; a face of one weight or shape is not taken for another.
TEST(TextPredicates, TexFaceNames) {
  struct Case {
    const char* font;
    ItemStyle want;
  } cases[] = {
      {"ENVAVY+SFSX1095", {true, false, false}},  // sans bold extended
      {"SFRB1000", {true, false, false}},         // roman bold
      {"SFBL1095", {true, false, false}},         // bold extended slanted
      {"SFOC1000", {true, false, false}},         // its caps and small caps
      {"SFXC1000", {true, false, false}},         // bold extended caps
      {"SFSO1000", {true, true, false}},          // sans bold slanted
      {"SFBSO1000", {true, true, false}},         // bright semibold oblique
      {"SFCI1000", {false, true, false}},         // classical serif italic
      {"SFVI1000", {false, true, false}},         // variable-width typewriter italic
      {"SFOTI1000", {false, true, false}},        // concrete italic
      {"SFQI0800", {false, true, false}},         // quotation sans inclined
      {"LMRomanDemi10-Regular", {true, false, false}},
      {"LMRomanDemi10-Oblique", {true, true, false}},
      {"LMTypewriter10-Dark", {true, false, true}},
      // Upright and regular faces stay so.
      {"SFSS1000", {false, false, false}},
      {"SFRM1000", {false, false, false}},
      {"SFSC1000", {false, false, false}},
      {"SFBMR1000", {false, false, false}},
      // The sans demi condensed sets a songbook's chords: read as bold, they
      // would head each line of the words.
      {"CMSSDC10", {false, false, false}},
      {"SFSSDC1000", {false, false, false}},
      {"LMRoman10-Regular", {false, false, false}},
      {"LMTypewriter10-Light", {false, false, true}},
      {"NotoSansCJKjp-DemiLight", {false, false, false}},
  };
  for (const auto& c : cases) {
    TextItem t = item("x", 0, 0);
    t.font_name = c.font;
    EXPECT_EQ(item_style(t), c.want) << c.font;
  }
}

TEST(LineFormation, NormalizeRotation) {
  struct Case {
    float in;
    int out;
  } cases[] = {{359.0f, 0}, {88.5f, 90}, {45.2f, 45}, {-90.0f, 270}, {181.9f, 180}, {NAN, 0}};
  for (auto c : cases) EXPECT_EQ(normalize_rotation(c.in), c.out) << c.in;
}

TEST(LineFormation, NumericTokens) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"12", true}, {"1,234.5", true}, {"$-12", true}, {"45%", true}, {"1.2.3", false},
               {"7", false}, {"12a", false},    {"%5", false},  {"12*", true}, {"x1", false}};
  for (auto c : cases) EXPECT_EQ(is_numeric_token(c.text), c.want) << c.text;
}

std::vector<ProjectedItem> work(std::vector<TextItem> items) {
  std::vector<ProjectedItem> out;
  for (auto& t : items) out.push_back(make_projected_item(std::move(t)));
  return out;
}

// Every item's index, in order: a region holding the whole page.
std::vector<size_t> all_of(const std::vector<ProjectedItem>& items) {
  std::vector<size_t> idx(items.size());
  std::iota(idx.begin(), idx.end(), size_t{0});
  return idx;
}

std::vector<std::string> run_texts(const PageLines& pl) {
  std::vector<std::string> out;
  for (auto& r : pl.runs) out.push_back(r.item.text);
  return out;
}

TEST(LineFormation, GluesDecimalsButNotNumberCells) {
  TextItem a = item("3", 100, 100), b = item(".14", 105, 100);
  TextItem c = item("12", 200, 100), d = item("34", 210.5f, 100);
  auto pl = project_page_lines(600, 800, work({a, b, c, d}));
  EXPECT_EQ(run_texts(pl), (std::vector<std::string>{"3.14", "12", "34"}));
}

// A piece as measured on the page: its box `w` by `h`, its face's size
// apart from the box's height (a raised mark's smaller size).
TextItem measured_at(const char* text, float x, float y, float w, float h, float size) {
  TextItem t = item(text, x, y, h);
  t.width = w;
  t.font_size = size;
  return t;
}

// Footnotes in two columns, the row of their first lines read as one line
// (`yafoot-man` page 2): the right column's note mark, a gutter's white
// after the left note's text, was glued to its own text ("3This document"),
// the run taking the mark's size and box, and the note fell apart in two
// paragraphs. A raised number opening a column's part of a row stays a run
// of its own, as one opening the line does; one raised after a word
// (a mark in the text) stays on its word.
TEST(LineFormation, NoteMarkOpeningAColumnsPartOfARowStaysApart) {
  auto pl = project_page_lines(
      600, 800,
      work({measured_at("1", 164.8f, 637.4f, 3.7f, 5.0f, 5.98f),
            measured_at("It stands for \u201CYet Another FOOTnote.\u201D", 168.9f, 638.8f, 149.0f, 7.0f,
                        7.97f),
            measured_at("3", 369.0f, 637.4f, 3.7f, 5.0f, 5.98f),
            measured_at("This document has many footnotes, some of", 373.2f, 638.8f, 174.0f, 7.0f, 7.97f),
            measured_at("used by footnotes", 168.9f, 700.0f, 60.0f, 7.0f, 7.97f),
            measured_at("3", 228.9f, 698.6f, 3.7f, 5.0f, 5.98f)}));
  auto runs = run_texts(pl);
  EXPECT_NE(std::find(runs.begin(), runs.end(), "This document has many footnotes, some of"), runs.end())
      << ::testing::PrintToString(runs);
  EXPECT_NE(std::find(runs.begin(), runs.end(), "used by footnotes3"), runs.end())
      << ::testing::PrintToString(runs);
}

// A law's sentences numbered by raised figures (`scrjura`): each number
// stands a word space after the sentence before it, half a point before
// its sentence's first word, and was glued to that word ("2It has"). It
// stays apart from the word; a note's mark raised after a sentence's stop
// still goes with the stop.
TEST(LineFormation, SentenceNumberRaisedBeforeItsSentenceStaysApart) {
  auto runs_of = [&](float mark_x, float word_x) {
    return run_texts(project_page_lines(
        600, 800,
        work({measured_at("useless club.", 258.0f, 200.0f, 65.6f, 11.6f, 11.96f),
              measured_at("2", mark_x, 198.7f, 4.4f, 7.7f, 7.97f),
              measured_at("It has no headquarters", word_x, 200.0f, 120.0f, 11.6f, 11.96f)})));
  };
  // The number a word space after the stop, half a point before "It".
  EXPECT_EQ(runs_of(331.9f, 336.8f),
            (std::vector<std::string>{"useless club.", "2", "It has no headquarters"}));
  // A note's mark on the stop, a word space before "It".
  const auto mark = runs_of(323.7f, 331.1f);
  ASSERT_FALSE(mark.empty());
  EXPECT_EQ(mark.front().rfind("useless club.2", 0), 0u) << ::testing::PrintToString(mark);
}

TEST(LineFormation, WordsOnOneBaselineJoinWithSpace) {
  auto pl = project_page_lines(600, 800, work({item("Hello", 100, 100), item("world", 128, 100)}));
  ASSERT_EQ(pl.runs.size(), 1u);
  EXPECT_EQ(pl.runs[0].item.text, "Hello world");
  EXPECT_EQ(pl.text, "Hello world");
}

// Two runs of one right-to-left line (each already in its reading order)
// join from the right: the right run's words come first. A left-to-right
// line with an Arabic word in it keeps its order. Pieces that touch (a
// line parted at a figure, the figure at its left end) join from the right
// too, where the row reads from the right; the touching pieces of a Latin
// word inside it keep their order, and so do those of a left-to-right row.
TEST(LineFormation, RightToLeftRunsJoinFromTheRight) {
  struct Piece {
    const char* text;
    float gap;  // from the piece before
  };
  struct Case {
    std::vector<Piece> pieces;  // from the left
    const char* want;
  } cases[] = {
      {{{"\u0627\u0644\u0642\u0627\u0626\u0645\u0629", 0}, {"\u0627\u062E\u062A\u0631 \u0645\u0646", 3}},
       "\u0627\u062E\u062A\u0631 \u0645\u0646 \u0627\u0644\u0642\u0627\u0626\u0645\u0629"},
      {{{"Hello", 0}, {"world \u0643\u062A\u0627\u0628", 3}}, "Hello world \u0643\u062A\u0627\u0628"},
      {{{"\u0669", 0}, {"\u0645\u0631\u0627\u062C\u0639 \u062F\u0631 \u0662.", 0}},
       "\u0645\u0631\u0627\u062C\u0639 \u062F\u0631 \u0662.\u0669"},
      {{{"XE", 0},
        {"LATEX", 0},
        {"\u0633\u0628\u06A9 \u0622\u0644\u0641\u0627\u067E\u0631\u0634\u06CC\u0646", 3}},
       "\u0633\u0628\u06A9 \u0622\u0644\u0641\u0627\u067E\u0631\u0634\u06CC\u0646 XELATEX"},
      {{{"An English word, ", 0}, {"\u0643\u062A\u0627\u0628", 0}},
       "An English word, \u0643\u062A\u0627\u0628"},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> raw;
    float x = 100;
    for (const auto& p : c.pieces) {
      raw.push_back(item(p.text, x + p.gap, 100));
      x = raw.back().x + raw.back().width;
    }
    auto pl = project_page_lines(600, 800, work(raw));
    ASSERT_EQ(pl.runs.size(), 1u) << c.want;
    EXPECT_EQ(pl.runs[0].item.text, c.want);
  }
}

// Letters placed one by one, each in a cell of a fixed-width face, a
// hair apart: right-to-left ones (an Arabic face's letters and their vowel
// marks) were read a space apart each ("\u0628 \u0650 \u0633 ..."), where
// within a word they touch; a whole cell between them is a word space.
// Latin letters so set (a formula's) keep their spaces.
TEST(LineFormation, RightToLeftLettersCellToCellAreOneWord) {
  struct Case {
    const char* what;
    std::vector<const char*> first, second;  // each word's characters, in reading order
    bool rtl;
    std::vector<std::string> want;  // the runs, from the left
  } cases[] = {
      {"arabic",
       {"\u0628", "\u0650", "\u0633", "\u0652", "\u0645", "\u0650"},
       {"\u0631", "\u064E", "\u0628"},
       true,
       {"\u0631\u064E\u0628", "\u0628\u0650\u0633\u0652\u0645\u0650"}},
      {"latin", {"a", "b"}, {"c"}, false, {"a b", "c"}},
  };
  for (const auto& c : cases) {
    const float cell = 7.32f, hair = 0.02f;
    std::vector<TextItem> raw;
    float x = c.rtl ? 400.0f : 100.0f;
    auto place = [&](const std::vector<const char*>& word) {
      for (const char* ch : word) {
        TextItem t = item(ch, x, 100, 11.7f, cell);
        t.width = cell;
        raw.push_back(t);
        x += c.rtl ? -(cell + hair) : cell + hair;
      }
    };
    place(c.first);
    x += c.rtl ? -cell : cell;  // a cell left empty
    place(c.second);
    EXPECT_EQ(run_texts(project_page_lines(600, 800, work(raw))), c.want) << c.what;
  }
}

// A lone number at the page's middle is its folio at the foot or the head
// of its text; between lines of text (a centred table's count column) it
// is text.
TEST(LineFormation, LonePageNumberIsDropped) {
  struct Case {
    const char* name;
    float number_y;
    bool kept;
  } cases[] = {{"at the foot", 780, false}, {"at the head", 40, false}, {"between lines", 300, true}};
  for (const auto& c : cases) {
    auto num = item("7", 297, c.number_y);
    num.width = 6;
    auto pl = project_page_lines(
        600, 800,
        work({item("Body text of the page", 100, 100), num, item("More text further down", 100, 500)}));
    std::vector<std::string> want{"Body text of the page", "More text further down"};
    if (c.kept) want.insert(want.begin() + 1, "7");
    EXPECT_EQ(run_texts(pl), want) << c.name;
  }
}

// A number at the page's middle beside words on its row is theirs (a
// caption's number set in another face, its box starting higher than
// theirs), not a page number standing alone.
TEST(LineFormation, NumberAtTheMiddleBesideWordsStays) {
  auto before = item("Table", 260, 161.2f);
  auto num = item("4", 298, 159.6f);
  num.width = 6;
  num.height = 12;
  auto after = item("Fields", 310, 161.2f);
  auto pl = project_page_lines(600, 800, work({before, num, after}));
  EXPECT_EQ(run_texts(pl), (std::vector<std::string>{"Table", "4", "Fields"}));
}

// A number at the page's middle with its row's text a word space before it
// and after it is that text's (a date centred at a title page's foot, its
// ideographs' boxes higher than its figures'): set apart as a folio it came
// after its row, and the words either side of it were glued across its gap.
// One a folio's distance from the words of a running foot stays apart.
TEST(LineFormation, NumberInsideItsRowsWordsStaysInPlace) {
  auto figures = [](std::string t, float x, float w) {
    auto i = item(std::move(t), x, 759.9f, 13);
    i.width = w;
    return i;
  };
  auto ideograph = [](std::string t, float x) {
    auto i = item(std::move(t), x, 757.6f, 14);
    i.width = 14;
    return i;
  };
  // Lines of body text above, so that rows are measured at their size, the
  // ideographs' tops a row above the figures'.
  std::vector<TextItem> body;
  for (int k = 0; k < 8; ++k) body.push_back(item("Above", 100, 500 + 20.0f * k, 12));
  struct Case {
    const char* what;
    std::vector<TextItem> items;
    std::vector<std::string> runs;
    const char* row;  // as the page's text reads it
  } cases[] = {
      {"a date",
       {figures("2012", 243.6f, 28), ideograph("\u5e74", 275), figures("4", 292.4f, 7),
        ideograph("\u6708", 302.9f), figures("19", 320.3f, 14), ideograph("\u65e5", 337.7f)},
       {"2012", "\u5e74", "4", "\u6708", "19", "\u65e5"},
       "\n2012 \u5e74 4 \u6708 19 \u65e5"},
      {"a running foot",
       {figures("Journal", 100, 40), figures("4", 292.4f, 7), figures("2020", 450, 28)},
       {"Journal", "4", "2020"},
       "\nJournal    4    2020"},
  };
  for (const auto& c : cases) {
    auto items = body;
    items.insert(items.end(), c.items.begin(), c.items.end());
    auto pl = project_page_lines(595, 842, work(items));
    auto runs = run_texts(pl);
    runs.erase(runs.begin(), runs.begin() + long(body.size()));
    EXPECT_EQ(runs, c.runs) << c.what;
    EXPECT_NE(pl.text.find(c.row), std::string::npos) << c.what << "\n" << pl.text;
  }
}

TEST(LineFormation, DotLeadersRemovedOnlyWhenMany) {
  for (int count : {100, 101}) {
    std::vector<TextItem> items;
    for (int i = 0; i < count; ++i) items.push_back(item(".", 10.0f + (i % 50) * 10, 100.0f + (i / 50) * 40));
    items.push_back(item("Word", 10, 300));
    auto page = form_page_lines(600, 800, work(items));
    size_t n = 0;
    for (auto& l : page.lines) n += l.size();
    if (count == 100)
      EXPECT_GT(n, 1u);
    else
      EXPECT_EQ(n, 1u);
  }
}

TEST(LineFormation, LargeGapInsertsBlankLines) {
  struct Case {
    float gap_lines;
    size_t blanks;
  } cases[] = {{10, 9}, {100, 10}};
  for (auto c : cases) {
    auto page =
        form_page_lines(600, 2000, work({item("a b", 100, 0), item("c d", 100, 10 + 10 * c.gap_lines)}));
    size_t blanks = 0;
    for (auto& l : page.lines)
      if (l.empty()) ++blanks;
    EXPECT_EQ(blanks, c.blanks) << c.gap_lines;
  }
}

// Large text with three rows or more of the page's lines each running over
// half its width is a mark behind them, read below the page's text; lines
// that only come up to it (a dropped initial's), or each cover a part of it
// (a poster's columns over a title set across them), or too few rows, leave
// it where it stands.
TEST(LineFormation, LargeMarkUnderTheLinesIsReadBelowThem) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, size_t>> columns;  // left edge, letters a line
    int rows;
    bool apart;
  } cases[] = {
      {"one column's lines across it", {{100, 80}}, 12, true},
      {"two columns' lines, each over a part of it", {{100, 38}, {310, 38}}, 12, false},
      {"lines starting after it", {{460, 20}}, 12, false},
      {"two rows over it", {{100, 80}}, 2, false},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    for (int r = 0; r < c.rows; ++r)
      for (auto [x, letters] : c.columns)
        items.push_back(item(std::string(letters, 'a'), x, 160.0f + 12 * r));
    items.push_back(item("DRAFT", 150, 150, 120, 60));
    auto page = form_page_lines(600, 800, work(items));
    const ProjectedItem* mark = nullptr;
    float lowest = 0;
    for (const auto& l : page.lines)
      for (const auto& p : l) {
        if (p.item.text == "DRAFT")
          mark = &p;
        else
          lowest = std::max(lowest, p.item.y);
      }
    ASSERT_NE(mark, nullptr) << c.what;
    EXPECT_EQ(static_cast<bool>(mark->behind_text), c.apart) << c.what;
    EXPECT_EQ(mark->item.y > lowest, c.apart) << c.what;
  }
}

TEST(LineFormation, SuperscriptLineMergesWithBody) {
  auto body = item("body", 100, 100);
  auto sup = item("2", 121, 96, 6);
  auto page = form_page_lines(600, 800, work({body, sup}));
  size_t non_empty = 0;
  for (auto& l : page.lines)
    if (!l.empty()) ++non_empty;
  EXPECT_EQ(non_empty, 1u);
}

// Lines whose boxes overlap, their runs side by side, are one line, however
// many follow one another so (a page of dots set as letters): each next one
// is weighed against all the lines merged before it, and the merged line
// reads its runs from the left whichever line each came from.
TEST(LineFormation, OverlappingLinesMergedOneAfterAnotherReadFromTheLeft) {
  auto run = [](const char* text, float x, float y, float height, float size) {
    auto t = item(text, x, y, height);
    t.font_size = size;
    return t;
  };
  struct Case {
    const char* what;
    std::vector<TextItem> items;
    std::string want;
  } cases[] = {
      {"three lines, each over the one before",
       {run("aa", 100, 100, 10, 10), run("bb", 50, 104, 20, 1), run("cc", 150, 118, 10, 10)},
       "bb aa cc"},
      {"the third over the first only",
       {run("aa", 100, 100, 40, 1), run("bb", 50, 102, 6, 10), run("cc", 150, 125, 10, 10)},
       "bb aa cc"},
      {"a line below the chain",
       {run("aa", 100, 100, 10, 10), run("bb", 50, 104, 20, 1), run("cc", 150, 118, 10, 10),
        run("dd", 20, 140, 10, 10)},
       "bb aa cc / dd"},
  };
  for (const auto& c : cases) {
    auto page = form_page_lines(600, 800, work(c.items));
    std::string got;
    for (const auto& l : page.lines) {
      if (l.empty()) continue;
      if (!got.empty()) got += " / ";
      for (size_t k = 0; k < l.size(); ++k) got += (k ? " " : "") + l[k].item.text;
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A word processor sets a table's lines at a pitch a little under their
// boxes' height: a cell's last line ("see 9", far right) and the next row's
// first (far left) overlap by a sliver and are two lines. Pieces of one row
// set a little lower or higher beside each other (cells aligned apart, a
// raised number) are one line.
TEST(LineFormation, LinesOverlappingBySliverInOtherColumnsStayApart) {
  struct Case {
    const char* name;
    float right_y, right_height;
    size_t lines;
  } cases[] = {
      {"the next row's first line under a cell's last", 137.7f, 17, 2},
      {"a cell set lower beside the row", 156.0f, 17, 1},
      {"a cell set higher beside the row", 150.0f, 17, 1},
      {"a raised number beside the row", 151.0f, 8, 1},
  };
  for (const auto& c : cases) {
    auto left = item("macOS", 74, 154.0f, 17);
    auto right = item("see 9", 448, c.right_y, c.right_height);
    auto page = form_page_lines(600, 800, work({left, right}));
    size_t non_empty = 0;
    for (auto& l : page.lines)
      if (!l.empty()) ++non_empty;
    EXPECT_EQ(non_empty, c.lines) << c.name;
  }
}

// Row groups' labels turned up a table's side, one over another in one
// column, each centred on its group and reaching into the next one's end:
// each label is read at its own middle, its words on one line, where all
// of them stood on one line between the groups. Labels far apart (in a
// drawing's boxes) are read as before, at their common middle.
TEST(LineFormation, StackedTurnedLabelsEachStandAtTheirMiddle) {
  auto word = [](const char* text, float y, float length) {
    auto w = item(text, 65, y);
    w.rotation = 90;
    w.width = 10;
    w.height = length;
    return w;
  };
  auto rows = [] {
    // The line over the table starts left of the labels' column: they
    // stand among the page's upright text.
    std::vector<TextItem> r{item("Readings of the two stations, grouped by week.", 59, 45.9f)};
    for (int k = 0; k < 6; ++k)
      r.push_back(item("Monday North 12 and the rest of the row", 85, 58.5f + 13.5f * k));
    return r;
  };
  // Read upwards: "Week" below "one"; the second label's "two" overlaps the
  // first one's "Week".
  std::vector<TextItem> in = rows();
  for (auto w : {word("Week", 76.6f, 25.8f), word("one", 56.6f, 16.4f), word("Week", 117.8f, 25.8f),
                 word("two", 97.2f, 17)})
    in.push_back(w);
  auto items = work(in);
  flatten_rotated_text(items, 800);
  std::map<std::string, std::vector<float>> ys;
  for (const auto& p : items)
    if (p.rotated) ys[p.item.text].push_back(p.item.y);
  ASSERT_EQ(ys["Week"].size(), 2u);
  ASSERT_EQ(ys["one"].size(), 1u);
  ASSERT_EQ(ys["two"].size(), 1u);
  float first = std::min(ys["Week"][0], ys["Week"][1]), second = std::max(ys["Week"][0], ys["Week"][1]);
  EXPECT_FLOAT_EQ(ys["one"][0], first);
  EXPECT_FLOAT_EQ(ys["two"][0], second);
  EXPECT_NEAR(first + 5, (56.6f + 102.4f) / 2, 0.5f);  // the first label's middle
  EXPECT_NEAR(second + 5, (97.2f + 143.6f) / 2, 0.5f);
  // Far apart, as in two boxes of a drawing: one line at their common middle.
  std::vector<TextItem> apart = rows();
  apart.push_back(word("Python", 60, 30));
  apart.push_back(word("Python", 120, 30));
  auto drawn = work(apart);
  flatten_rotated_text(drawn, 800);
  std::vector<float> at;
  for (const auto& p : drawn)
    if (p.rotated) at.push_back(p.item.y);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_FLOAT_EQ(at[0], at[1]);
}

// Badges set inline, a short word turned up each badge's edge, on lines
// one under another in one column: each is read in the line it stands in,
// upright, where all of them met at their common middle. A measure turned
// up a drawing's side, two words a word space apart along the turn, stays
// a turned line, though it stands level with a line of text.
TEST(LineFormation, InlineTurnedBadgesReadInTheirLines) {
  auto turned = [](const char* text, float x, float y, float length) {
    auto w = item(text, x, y);
    w.rotation = 90;
    w.width = 5;
    w.height = length;
    return w;
  };
  // The first line's type is taller, its box reaching down to the next badge.
  std::vector<TextItem> in{item("The", 60, 100, 12),   item("hooks library is loaded first", 90, 100, 12),
                           item("and", 60, 112),       item("listings after it", 90, 112),
                           item("the frame is", 60, 124), item("wide", 210, 124),
                           turned("LIB", 80, 101, 8),  turned("LIB", 80, 113, 8),
                           turned("cm", 200, 124.5f, 4), turned("4,8", 200, 130, 4)};
  auto items = work(in);
  flatten_rotated_text(items, 800);
  std::map<std::string, std::vector<const ProjectedItem*>> by_text;
  for (const auto& p : items) by_text[p.item.text].push_back(&p);
  ASSERT_EQ(by_text["LIB"].size(), 2u);
  std::vector<float> badge_tops;
  for (const auto* p : by_text["LIB"]) {
    EXPECT_FALSE(p->rotated);
    EXPECT_EQ(normalize_rotation(p->item.rotation), 0);
    badge_tops.push_back(p->item.y);
  }
  std::sort(badge_tops.begin(), badge_tops.end());
  EXPECT_FLOAT_EQ(badge_tops[0], 100);
  EXPECT_FLOAT_EQ(badge_tops[1], 112);
  // The measure's words join into one turned line.
  const auto measure = std::find_if(items.begin(), items.end(),
                                    [](const ProjectedItem& p) { return p.item.text.find("cm") != std::string::npos; });
  ASSERT_NE(measure, items.end());
  EXPECT_NE(measure->item.text.find("4,8"), std::string::npos) << measure->item.text;
  EXPECT_TRUE(measure->rotated) << measure->item.text;
}

// A fan chart's end segment, its lines turned a quarter, beside segments
// set at a slant whose upright boxes reach over it: the turned lines are a
// block read line by line, not labels up a side run into one line at
// their common middle.
TEST(LineFormation, TurnedLinesAmongSlantedOnesReadLineByLine) {
  auto turned = [](const char* text, float x, float y, float length, float rotation) {
    auto t = item(text, x, y, 3.2f);
    t.rotation = rotation;
    t.width = 4.8f;
    t.height = length;
    return t;
  };
  std::vector<TextItem> in{item("The upright text of the page that holds most of its characters", 100, 100)};
  for (auto t :
       {turned("Caspar Diettl", 429.2f, 323.6f, 22.3f, 270), turned("ca. 1550", 425.5f, 327.3f, 11.6f, 270),
        turned("ca. 1611 in", 421.8f, 328.6f, 15.4f, 270)})
    in.push_back(t);
  // The next segment's lines at a slant: their upright boxes meet the turned ones.
  auto slanted = turned("Katharina Diettl", 402.4f, 315.0f, 23.4f, 294);
  slanted.width = 28;
  in.push_back(slanted);
  for (bool beside : {false, true}) {
    auto page = in;
    if (!beside) page.pop_back();
    auto items = work(page);
    flatten_rotated_text(items, 800);
    std::map<std::string, float> y;
    for (const auto& p : items) y[p.item.text] = p.item.y;
    EXPECT_LT(y["Caspar Diettl"], y["ca. 1550"]) << beside;
    EXPECT_LT(y["ca. 1550"], y["ca. 1611 in"]) << beside;
  }
}

// A stamp turned up the page's side, left of the text or right of it: the
// upright text keeps its place on the page (its rules, pictures and edge
// bands are measured there), and each turned line reads after it, in a
// region of its own below the page, in the order of their places across.
TEST(LineFormation, RotatedSideStampsReadAfterTheUprightTextInPlace) {
  auto stamp = [](const char* text, float x, float y) {
    auto s = item(text, x, y);
    s.rotation = 90;
    s.width = 10;
    s.height = 60;
    return s;
  };
  // The upright body holds most of the page's characters: the turned words
  // are stamps beside the text, not a page set sideways.
  auto body = item("Body text of the page", 100, 100);
  auto foot = item("Foot line of the page text", 100, 700);
  std::vector<ProjectedItem> items = work({stamp("RIGHT", 500, 600), body, stamp("LEFT", 10, 300), foot});
  flatten_rotated_text(items, 800);
  ASSERT_EQ(items.size(), 4u);
  std::vector<std::string> order;
  for (const auto& p : items) order.push_back(p.item.text);
  EXPECT_EQ(order, (std::vector<std::string>{"Body text of the page", "Foot line of the page text", "LEFT",
                                             "RIGHT"}));
  EXPECT_FLOAT_EQ(items[0].item.y, 100);
  EXPECT_FLOAT_EQ(items[1].item.y, 700);
  EXPECT_EQ(items[0].rotated + items[1].rotated, 0);
  // Each turned word starts its line, which reads upwards from the foot,
  // below the page's upright text and below the turned line before it.
  EXPECT_EQ(items[2].rotated, 1);
  EXPECT_FLOAT_EQ(items[2].item.x, 0);
  EXPECT_FLOAT_EQ(items[2].item.y, 710 + 800 + 10);
  EXPECT_GT(items[3].item.y, items[2].item.y + items[2].item.height + 800);
}

// Text turned a quarter to the left reads upwards, to the right downwards:
// its words come in that order along the flattened line (a sideways
// table's caption read back to front before).
TEST(LineFormation, TurnedWordsReadInTheirDirection) {
  struct Case {
    float rotation;
    std::vector<std::string> order;
  } cases[] = {{90, {"Table", "3.", "Sideways"}}, {270, {"Sideways", "3.", "Table"}}};
  for (const auto& c : cases) {
    std::vector<TextItem> words;
    // One turned line: "Table" lowest on the page, "Sideways" highest.
    const char* texts[] = {"Table", "3.", "Sideways"};
    float ys[] = {400, 370, 320};
    float hs[] = {25, 10, 40};
    for (int k = 0; k < 3; ++k) {
      auto w = item(texts[k], 50, ys[k]);
      w.rotation = c.rotation;
      w.width = 10;
      w.height = hs[k];
      words.push_back(w);
    }
    // Upright body text holding most of the page's characters, so the
    // turned line is a caption beside it, not the page set sideways.
    words.push_back(item("Body text of the upright page", 100, 100));
    std::vector<ProjectedItem> items = work(words);
    flatten_rotated_text(items, 800);
    std::vector<std::pair<float, std::string>> turned;
    for (const auto& p : items)
      if (p.rotated) turned.push_back({p.item.x, p.item.text});
    std::sort(turned.begin(), turned.end());
    std::vector<std::string> got;
    for (const auto& [x, t] : turned) got.push_back(t);
    EXPECT_EQ(got, c.order) << c.rotation;
  }
}

// Lone turned letters far apart down one column (an exam sheet's binding
// line) close up into one line, in their reading direction, so that they
// are kept as a word; lone letters in two columns, or beside a word, stay
// apart.
TEST(LineFormation, LoneTurnedLettersDownOneColumnReadAsOneLine) {
  struct Case {
    float rotation;
    std::vector<std::pair<const char*, float>> letters;  // text, x
    std::vector<std::string> lines;                      // by row after flattening
  } cases[] = {
      {90, {{"\u7EBF", 30}, {"\u8BA2", 30}, {"\u88C5", 30}}, {"\u88C5\u8BA2\u7EBF"}},
      {270, {{"\u88C5", 560}, {"\u8BA2", 560}, {"\u7EBF", 560}}, {"\u88C5\u8BA2\u7EBF"}},
      {90, {{"\u88C5", 30}, {"\u7EBF", 300}}, {"\u88C5", "\u7EBF"}},
      {90, {{"x", 30}, {"y", 30}, {"z", 30}}, {"x", "y", "z"}},
      {90, {{"x", 30}, {"label", 30}}, {"x", "label"}},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> page;
    float y = 200;
    for (const auto& [text, x] : c.letters) {
      auto t = item(text, x, y);
      t.rotation = c.rotation;
      t.width = 12;
      t.height = 12;
      page.push_back(t);
      y += 200;
    }
    page.push_back(item("The upright text of the page that holds most of its characters", 100, 100));
    std::vector<ProjectedItem> items = work(page);
    flatten_rotated_text(items, 800);
    std::map<float, std::vector<std::pair<float, std::string>>> rows;
    for (const auto& p : items)
      if (p.rotated) rows[p.item.y].push_back({p.item.x, p.item.text});
    std::vector<std::string> got;
    for (auto& [row, pieces] : rows) {
      std::sort(pieces.begin(), pieces.end());
      std::string line;
      for (const auto& [x, t] : pieces) line += t;
      got.push_back(line);
    }
    EXPECT_EQ(got, c.lines) << c.rotation << " " << c.letters.size();
  }
}

// A page most of whose characters are turned half round is turned round
// whole, its rules with it, so that its columns and tables read upright; a
// page with an upside-down block beside more upright text stays as it is.
TEST(LineFormation, UpsideDownPageTurnsWhole) {
  for (bool mostly : {true, false}) {
    PageText page;
    page.width = 400;
    page.height = 600;
    auto turned = item("a line set upside down", 50, 100);
    turned.width = 120;
    turned.height = 10;
    turned.rotation = 180;
    page.items.push_back(turned);
    page.items.push_back(
        item(mostly ? "short" : "an upright line that holds most of the characters", 50, 300));
    page.graphics.push_back(LineSegment{50, 90, 170, 90, 0.5f});
    EXPECT_EQ(turn_upside_down_page(page), mostly);
    const auto& t = page.items[0];
    const auto& rule = std::get<LineSegment>(page.graphics[0]);
    if (mostly) {
      EXPECT_FLOAT_EQ(t.x, 400 - 50 - 120);
      EXPECT_FLOAT_EQ(t.y, 600 - 100 - 10);
      EXPECT_FLOAT_EQ(t.rotation, 0);
      EXPECT_FLOAT_EQ(page.items[1].rotation, 180);
      EXPECT_FLOAT_EQ(rule.x0, 350);
      EXPECT_FLOAT_EQ(rule.y1, 510);
    } else {
      EXPECT_FLOAT_EQ(t.x, 50);
      EXPECT_FLOAT_EQ(t.rotation, 180);
      EXPECT_FLOAT_EQ(rule.x0, 50);
    }
  }
}

// A page set sideways: its lines a quarter turn to the left read upwards,
// the first one leftmost; to the right they read downwards, the first one
// rightmost. Turned so, they are the page's text, read line by line and
// word by word, not a stamp beside it.
TEST(LineFormation, PageTurnedAQuarterReadsItsLinesInOrder) {
  const std::vector<std::vector<std::string>> text = {
      {"The", "landscape", "page"}, {"reads", "line", "by"}, {"line", "as", "set"}};
  for (float angle : {90.0f, 270.0f}) {
    std::vector<TextItem> items;
    for (size_t k = 0; k < text.size(); ++k) {
      float along = 0;
      for (const auto& w : text[k]) {
        float len = 6.0f * static_cast<float>(w.size());
        TextItem t = item(w, 0, 0);
        t.rotation = angle;
        t.width = 10;
        t.height = len;
        t.x = angle == 90 ? 100 + 14.0f * k : 400 - 14.0f * k;
        t.y = angle == 90 ? 600 - along - len : 200 + along;
        along += len + 4;
        items.push_back(t);
      }
    }
    items.push_back(item("12", 300, 760));
    auto page = form_page_lines(600, 800, work(items));
    std::vector<std::string> lines;
    for (const auto& l : page.lines) {
      std::string s;
      for (const auto& p : l) s += (s.empty() ? "" : " ") + p.item.text;
      if (!s.empty() && s != "12") lines.push_back(s);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"The landscape page", "reads line by", "line as set"}))
        << angle;
    for (const auto& l : page.lines)
      for (const auto& p : l) EXPECT_EQ(p.rotated, 0) << p.item.text;
  }
}

// Words turned half round beside an upright page: turned upright inside
// their own box, the first word read leftmost on the first line; a page
// mostly upside down keeps its words where they are.
TEST(LineFormation, UpsideDownBlockTurnsInsideItsBox) {
  auto turned = [](const char* text, float x, float y) {
    auto t = item(text, x, y);
    t.rotation = 180;
    return t;
  };
  // Upside down, "first" is the rightmost word of the lower line.
  std::vector<TextItem> words = {turned("third", 100, 300), turned("second", 160, 312),
                                 turned("first", 220, 312)};
  for (bool upright_page : {true, false}) {
    std::vector<TextItem> page = words;
    if (upright_page)
      page.push_back(item("The upright text of the page that holds most of its characters", 100, 100));
    std::vector<ProjectedItem> items = work(page);
    flatten_rotated_text(items, 800);
    std::map<std::string, std::pair<float, float>> at;
    for (const auto& p : items) at[p.item.text] = {p.item.x, p.item.y};
    if (upright_page) {
      EXPECT_FLOAT_EQ(at["first"].first, 100);
      EXPECT_FLOAT_EQ(at["first"].second, 300);
      EXPECT_FLOAT_EQ(at["second"].first, 100 + 245 - (160 + 30));
      EXPECT_FLOAT_EQ(at["third"].second, 312);
      EXPECT_FLOAT_EQ(at["The upright text of the page that holds most of its characters"].second, 100);
    } else {
      EXPECT_FLOAT_EQ(at["first"].first, 220);
      EXPECT_FLOAT_EQ(at["third"].second, 300);
    }
  }
}

TEST(LineFormation, RotatedLabelInChartIsFlattenedInPlace) {
  auto label = item("Axis", 95, 100);
  label.rotation = 90;
  label.width = 10;
  label.height = 40;
  auto other = item("tick", 100, 110);
  std::vector<ProjectedItem> items = work({other, label});
  flatten_rotated_text(items, 800);
  for (auto& p : items)
    if (p.item.text == "Axis") {
      EXPECT_FLOAT_EQ(p.item.height, 10);
      EXPECT_FLOAT_EQ(p.item.y, 120 - 5);
      EXPECT_EQ(p.rotated, 1);
    }
}

TEST(ProfileCut, GapBetweenBlocks) {
  struct Case {
    float gap;
    bool found;
  } cases[] = {{20, true}, {6, false}};
  for (auto c : cases) {
    auto items = work({item("aaaa", 0, 0), item("bbbb", 20 + c.gap, 0)});
    auto cut = projection_cut_search(items, {0, 1}, Rect{0, 0, 40 + c.gap, 10}, Axis::Vertical, 10, {});
    EXPECT_EQ(cut.has_value(), c.found) << c.gap;
    if (cut && c.gap == 20) {
      EXPECT_FLOAT_EQ(cut->pos, 30);
      EXPECT_FLOAT_EQ(cut->score, 10);
    }
  }
}

// A profile with rows taken out of it cuts where a search of the rows left
// does, down or across: two columns under a line across the page and over
// another show their gutter only once both lines are out.
TEST(ProfileCut, RowsTakenOutOfAProfileCutAsTheRowsLeft) {
  std::vector<TextItem> page{item(std::string(60, 'a'), 0, 0)};
  for (int r = 1; r <= 10; ++r) {
    page.push_back(item(std::string(24, 'b'), 0, 14.0f * r));
    page.push_back(item(std::string(24, 'c'), 160, 14.0f * r));
  }
  page.push_back(item(std::string(60, 'd'), 0, 14.0f * 11));
  auto items = work(page);
  const Rect box{0, 0, 300, 14.0f * 11 + 10};
  struct Case {
    size_t lead, trail;
    bool gutter;
  } cases[] = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, true}, {3, 1, true}};
  for (Axis axis : {Axis::Vertical, Axis::Horizontal})
    for (auto c : cases) {
      CutProfile profile(items, box, axis);
      for (size_t i = 0; i < items.size(); ++i) profile.add(i);
      std::vector<size_t> kept;
      // Items 0 and 21 are the lines across; the columns' rows hold two each.
      const size_t first = c.lead == 0 ? 0 : 2 * c.lead - 1,
                   end = items.size() - (c.trail == 0 ? 0 : 2 * c.trail - 1);
      for (size_t i = 0; i < items.size(); ++i)
        if (i >= first && i < end)
          kept.push_back(i);
        else
          profile.remove(i);
      const auto fresh = projection_cut_search(items, kept, box, axis, 10, {});
      const auto taken = projection_cut_search(items, kept, box, axis, 10, {}, profile);
      ASSERT_EQ(fresh.has_value(), taken.has_value()) << c.lead << " " << c.trail;
      if (axis == Axis::Vertical) EXPECT_EQ(fresh.has_value(), c.gutter) << c.lead << " " << c.trail;
      if (fresh) {
        EXPECT_EQ(fresh->pos, taken->pos);
        EXPECT_EQ(fresh->score, taken->score);
      }
    }
}

TEST(ProfileCut, WhiteWeighedAgainstTheMiddleOccupancyWithPiecesPastTheRegion) {
  // Pieces reaching past both ends of the region count in its cells only;
  // a one-letter piece inside the white lightens it, weighed against the
  // middle occupied cell (20 characters), not the mean: 20 cells of white
  // holding 3 character-cells score 20 - (3 / 20) / 20 * 20.
  auto items = work({item(std::string(20, 'a'), -50, 0), item("b", 68, 0), item("cccc", 90, 0)});
  auto cut = projection_cut_search(items, {0, 1, 2}, Rect{0, 0, 100, 10}, Axis::Vertical, 10, {});
  ASSERT_TRUE(cut.has_value());
  EXPECT_FLOAT_EQ(cut->pos, 70);
  EXPECT_FLOAT_EQ(cut->score, 19.85f);
}

// A list item's last line of one word ("macros;") between a full line and
// the next item's mark, the leading no wider than the lines': its few
// letters weigh as white, and the band from the line above to the next
// item reaches a cut's length. Cut there, through the word, the word went
// with the next item and read as a paragraph between the two. No cut goes
// through the word, wherever the region starts.
TEST(ProfileCut, NoCutThroughAListItemsLastWordOverTheNextMark) {
  auto at = [](const char* text, float x, float y, float w, float h) {
    TextItem t = item(text, x, y, h);
    t.width = w;
    t.font_size = 9.96f;
    return t;
  };
  const std::vector<TextItem> lines = {
      at("\u2022", 150.7f, 309.7f, 5.0f, 9.4f),
      at("definitions and macros one simply cannot live without such as the initial", 185.6f, 310.4f, 324.8f,
         8.9f),
      at("catcode assignments, all of the math delimiter definitions, and the new...", 185.6f, 322.3f, 324.8f,
         9.0f),
      at("macros;", 185.6f, 334.3f, 31.5f, 8.9f),
      at("\u2022", 150.7f, 345.5f, 5.0f, 9.4f),
      at("constructs that are useful, but for which LaTeX and other packages use a dif-", 185.6f, 346.2f,
         324.8f, 11.1f),
      at("ferent implementation, such as the tabbing environment; and", 185.6f, 358.2f, 251.9f, 8.9f),
      at("\u2022", 150.7f, 369.4f, 5.0f, 9.4f),
      at("some macros that are insufficient for any but the simplest applications: item", 185.6f, 370.1f,
         324.8f, 9.0f),
      at("and beginsection are in this category.", 185.6f, 382.1f, 172.6f, 9.0f)};
  // Where the region starts shifts how its white falls into the profile's
  // cells: the band is a cut's length from some starts and not others.
  for (float top : {300.0f, 303.0f, 305.6f, 308.0f}) {
    auto items = work(lines);
    std::vector<size_t> all(items.size());
    std::iota(all.begin(), all.end(), size_t{0});
    auto cut = projection_cut_search(items, all, Rect{150.0f, top, 361.0f, 395.0f - top}, Axis::Horizontal,
                                     9.0f, {});
    if (!cut) continue;
    EXPECT_FALSE(cut->pos > 334.3f && cut->pos < 343.2f) << top << ": cut at " << cut->pos;
  }
}

TEST(ProfileCut, BlockingRegionVetoesCut) {
  auto items = work({item("aaaa", 0, 0), item("bbbb", 40, 0)});
  auto cut =
      projection_cut_search(items, {0, 1}, Rect{0, 0, 60, 10}, Axis::Vertical, 10, {Rect{15, 0, 30, 10}});
  EXPECT_FALSE(cut.has_value());
}

TEST(ProfileCut, NoCutBetweenPiecesOfALineAbovePicture) {
  // A short sentence and a formula in two pieces (its superscript makes the
  // first taller) between full lines, a picture below: the short lines weigh
  // little beside a wide picture, but the formula's pieces stay together.
  auto items =
      work({item(std::string(60, 'a'), 0, 0), item("The energy is", 0, 14, 9), item("E = mc2", 100, 29, 11),
            item("+ a/b (1)", 140, 31, 9), item(std::string(60, 'b'), 0, 60)});
  for (float width : {40.0f, 170.0f, 300.0f}) {
    auto cut = projection_cut_search(items, {0, 1, 2, 3, 4}, Rect{0, 0, 300, 210}, Axis::Horizontal, 10,
                                     {Rect{0, 80, width, 130}});
    if (!cut) continue;
    // The cut puts an item on the side of its centre.
    auto above = [&](const ProjectedItem& p) { return cut->pos > p.item.y + p.item.height / 2; };
    EXPECT_EQ(above(items[2]), above(items[3])) << width << ": cut at " << cut->pos;
  }
}

// A frame drawn round two columns of text: round prose, its lines one run
// of words each, the frame is no picture and the gutter between the columns
// is a cut; round a chart, its rows of cells set apart on both sides, the
// frame stays a picture that no cut passes through.
TEST(ProfileCut, FrameRoundProseColumnsButNotRoundAChart) {
  struct Case {
    const char* what;
    int cells;  // pieces a row holds on each side
    bool found;
  } cases[] = {{"prose", 1, true}, {"chart", 4, false}};
  for (auto c : cases) {
    std::vector<TextItem> raw;
    for (int row = 0; row < 6; ++row)
      for (float side : {0.0f, 170.0f})
        for (int k = 0; k < c.cells; ++k) {
          const float pitch = 150.0f / static_cast<float>(c.cells);
          raw.push_back(item(std::string(c.cells == 1 ? 30 : 2, 'a'), side + k * pitch, row * 12.0f));
        }
    auto items = work(std::move(raw));
    auto cut = projection_cut_search(items, all_of(items), Rect{-5, -20, 330, 112}, Axis::Vertical, 10,
                                     {Rect{-5, -20, 330, 112}});
    EXPECT_EQ(cut.has_value(), c.found) << c.what;
    if (cut) {
      EXPECT_GT(cut->pos, 150) << c.what;
      EXPECT_LT(cut->pos, 170) << c.what;
    }
  }
}

std::vector<TextItem> two_columns(int rows, float top = 100) {
  std::vector<TextItem> items;
  for (int r = 0; r < rows; ++r) {
    items.push_back(item("left column text line", 50, top + r * 14));
    items.push_back(item("right column text line", 320, top + r * 14));
  }
  return items;
}

TEST(ColumnDetect, TwoColumnsGiveGutterCut) {
  auto items = work(two_columns(40));
  auto idx = all_of(items);
  bool tab = false;
  auto cut = detect_columns(items, idx, Rect{50, 100, 380, 600}, 10, tab);
  ASSERT_TRUE(cut.has_value());
  EXPECT_GT(cut->pos, 155);
  EXPECT_LT(cut->pos, 320);
  EXPECT_FALSE(tab);
}

// A small table in the left column puts line starts past the middle of the
// gutter; the cut must still fall right of the table, before the right column.
TEST(ColumnDetect, TableInLeftColumnStaysLeftOfCut) {
  auto raw = two_columns(40);
  const char* rows[][3] = {{"Set", "Score", "Time"},
                           {"Papers", "0.94", "12.5"},
                           {"Reports", "0.88", "20.1"},
                           {"Letters", "0.97", "3.2"}};
  for (int r = 0; r < 4; ++r) {
    float y = 100.0f + 40 * 14 + r * 14;
    raw.push_back(item(rows[r][0], 50, y));
    raw.push_back(item(rows[r][1], 110, y));
    raw.push_back(item(rows[r][2], 200, y));
  }
  auto items = work(raw);
  auto idx = all_of(items);
  bool tab = false;
  auto cut = detect_columns(items, idx, Rect{50, 100, 380, 660}, 10, tab);
  ASSERT_TRUE(cut.has_value());
  EXPECT_GT(cut->pos, 220) << "the table's last column is cut off from it";
  EXPECT_LT(cut->pos, 320);
}

// An index page whose right column is mostly one term's subentries, set
// in from its edge (`memman`'s "margin" entries): three line starts, the
// third a column that fills little, and still two columns of entries, some
// wrapped after a reference's comma onto a line of numbers.
TEST(ColumnDetect, IndexWithSubentriesKeepsItsColumns) {
  std::vector<TextItem> raw;
  for (int r = 0; r < 44; ++r) {
    float y = 100.0f + r * 12;
    std::string n = std::to_string(20 + 3 * r);
    raw.push_back(r % 7 == 3
                      ? item("149, 191, 208, " + n, 60, y, 10, 4.7f)
                      : item("\\make" + std::string(1, char('a' + r % 26)) + "box, " + n, 50, y, 10, 4.7f));
    if (r % 3 == 0)
      raw.push_back(
          item("margin" + std::string(1, char('a' + r % 26)) + " placement, outer, 17, 20, " + n + ",", 250,
               y, 10, 4.7f));
    else
      raw.push_back(item("side" + std::string(1, char('a' + r % 26)) + ", " + n, 280, y, 10, 4.7f));
  }
  auto items = work(raw);
  auto idx = all_of(items);
  bool tab = false;
  auto cut = detect_columns(items, idx, Rect{50, 100, 420, 540}, 10, tab);
  ASSERT_TRUE(cut.has_value());
  EXPECT_GT(cut->pos, 140);
  EXPECT_LT(cut->pos, 250);
  EXPECT_FALSE(tab);
}

// An index set wholly in typewriter type in two columns (a documented
// source's): each entry's name, then its leader's dots on the face's grid,
// then its references flush right, three pieces. The grid starts the
// leaders of names near in length at one x, line under line, which made a
// peak of its own in each column, and four peaks read as a table. Set in
// the text's face, the same rows still start a column at their leaders.
TEST(ColumnDetect, TypewriterIndexLeadersOnTheirGridStartNoColumn) {
  const char* names[] = {"keywords", "label",    "language", "lastline", "lgrindef", "linerange",
                         "lineskip", "literate", "moredash", "nolol",    "numbered", "tabsizes"};
  // The other column's names of all lengths, their leaders starting anywhere.
  const char* spread[] = {"tag",          "texcl",       "title",     "upquote",        "usekeywordsintag",
                          "useoutput",    "xleftmargin", "numbersep", "keywordcomment", "sensitive",
                          "morekeywords", "rulesepcolor"};
  std::vector<TextItem> raw;
  for (int r = 0; r < 48; ++r) {
    const float y = 100.0f + r * 11;
    for (const float side : {0.0f, 182.0f}) {
      const std::string name = side > 0 ? spread[r % 12] : names[r % 12];
      const std::string refs = r % 6 == 2 ? "181, 182" : std::to_string(110 + r);
      const float x = 160 + side, end = x + 4.7f * static_cast<float>(name.size());
      const float refs_x = x + 157 - 4.7f * static_cast<float>(refs.size());
      // The leader's first dot on the grid's next point after a space.
      const float lead = x + 5.6f * std::ceil((end + 4.7f - x) / 5.6f) + 2.3f;
      // Here and there the leader stops a dot short of the references.
      const size_t dots = static_cast<size_t>((refs_x - 4.0f - lead) / 5.6f) - (r % 8 == 0 ? 1 : 0);
      raw.push_back(item(name, x, y, 9, 4.7f));
      raw.push_back(item(std::string(dots, '.'), lead, y, 9, 5.6f));
      raw.push_back(item(refs, refs_x, y, 9, 4.7f));
    }
  }
  for (auto& t : raw) t.font_name = "CMTT9";
  auto items = work(raw);
  bool tab = false;
  auto cut = detect_columns(items, all_of(items), Rect{160, 100, 340, 530}, 7, tab);
  ASSERT_TRUE(cut.has_value());
  EXPECT_GT(cut->pos, 317);
  EXPECT_LT(cut->pos, 342);
  EXPECT_FALSE(tab);
}

// An index whose terms stand on lines of their own, each over the line of
// references it hangs ("anchor", then "element, 180"), half its lines
// without a reference: still two columns of entries, not a table. A table
// of terms beside their references, one row each, is a table.
TEST(ColumnDetect, IndexTermsOverTheirReferencesKeepTheirColumns) {
  struct Case {
    const char* what;
    bool hanging;
    bool columns;
  } cases[] = {{"terms over their references", true, true}, {"terms beside their references", false, false}};
  for (const auto& c : cases) {
    std::vector<TextItem> raw;
    for (int r = 0; r < 40; ++r) {
      float y = 100.0f + r * 12;
      std::string term = std::string("term") + char('a' + r % 26);
      std::string refs = (r % 3 ? "element, " : "attribute, ") + std::to_string(20 + 3 * r);
      if (c.hanging) {
        bool over = r % 2 == 0;
        raw.push_back(over ? item(term, 50, y, 10, 4.7f) : item(refs, 60, y, 10, 4.7f));
        raw.push_back(over ? item(term + "x", 250, y, 10, 4.7f) : item(refs, 260, y, 10, 4.7f));
      } else {
        raw.push_back(item(term, 50, y, 10, 4.7f));
        raw.push_back(item(refs, 250, y, 10, 4.7f));
      }
    }
    auto items = work(raw);
    auto idx = all_of(items);
    bool tab = false;
    auto cut = detect_columns(items, idx, Rect{50, 100, 380, 480}, 10, tab);
    EXPECT_EQ(cut.has_value(), c.columns) << c.what;
    EXPECT_EQ(tab, !c.columns) << c.what;
    if (cut && c.columns) {
      EXPECT_GT(cut->pos, 150) << c.what;
      EXPECT_LT(cut->pos, 250) << c.what;
    }
  }
}

// Two columns of short ragged lines set flush left, every third line a
// head centred in its column: the heads' starts make a peak of their own
// inside the left column, which read as a table's column of little fill,
// the region a table. They are no column; the two columns are no table.
TEST(ColumnDetect, HeadsCentredInAColumnOfTextAreNoTableColumn) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
  std::vector<TextItem> raw;
  for (int r = 0; r < 30; ++r) {
    const float y = 100.0f + r * 12;
    for (float left : {50.0f, 350.0f}) {
      const float centre = left + 100;
      const std::string text =
          r % 3 == 0 ? letters.substr(0, 9 + r % 4) : letters.substr(0, 25 + (r * 7) % 16);
      raw.push_back(item(text, r % 3 == 0 ? centre - 2.35f * text.size() : left, y, 10, 4.7f));
    }
  }
  auto items = work(raw);
  auto idx = all_of(items);
  bool tab = true;
  detect_columns(items, idx, Rect{50, 100, 500, 360}, 10, tab);
  EXPECT_FALSE(tab);
}

TEST(ColumnDetect, SingleColumnAndSmallRegionsGiveNone) {
  std::vector<TextItem> prose;
  for (int r = 0; r < 30; ++r)
    prose.push_back(item("one long line of running prose text", 50, 100.0f + r * 14));
  auto items = work(prose);
  auto idx = all_of(items);
  bool tab = false;
  EXPECT_FALSE(detect_columns(items, idx, Rect{50, 100, 200, 500}, 10, tab));
  std::vector<size_t> seven(idx.begin(), idx.begin() + 7);
  EXPECT_FALSE(detect_columns(items, seven, Rect{50, 100, 200, 500}, 10, tab));
}

// A narrow column of justified text under a contents list's last entries,
// its word spaces stretched wide: ten lines' last words start at one x
// after a stretched space, a word space from where another line's piece
// ends, and a few lines run on through there in one piece. The white is a
// word space, not a gutter: no column.
TEST(ColumnDetect, LineEndWordsBeyondAWordSpaceAreNoColumn) {
  std::vector<TextItem> raw;
  float y = 100;
  for (const char* n : {"17", "17", "18"}) {
    raw.push_back(item("1.29 S30 . . . . . . . .", 310, y));
    raw.push_back(item(n, 470, y));
    y += 14;
  }
  for (int r = 0; r < 25; ++r, y += 14) {
    const int kind = r % 5;
    if (kind == 0) {
      raw.push_back(item("one line of justified prose running on through", 300, y, 10, 190.0f / 46));
    } else if (kind == 4) {
      raw.push_back(item("a line whose piece ends short of", 300, y, 10, 119.5f / 32));
      raw.push_back(item("the words", 435, y, 10, 55.0f / 9));
    } else {
      raw.push_back(item("a line of stretched words", 300, y, 10, 105.0f / 25));
      raw.push_back(item("Curabitur", 423, y, 10, 67.0f / 9));
    }
  }
  auto items = work(raw);
  auto idx = all_of(items);
  bool tab = false;
  EXPECT_FALSE(detect_columns(items, idx, Rect{300, 100, 192, 400}, 10, tab));
}

// Two columns of contents a narrow gutter apart: chapters and their
// sections on the left, their page numbers flush right just before the
// gutter, the right column shorter.
std::vector<TextItem> contents_in_two_columns() {
  std::vector<TextItem> raw;
  for (int r = 0; r < 24; ++r) {
    float y = 100.0f + r * 12;
    std::string n = std::to_string(2 + r / 4);
    if (r % 4 == 0) {
      raw.push_back(item(std::to_string(1 + r / 4), 145, y, 9, 6));
      raw.push_back(item("Chapter title", 160, y, 9, 6));
      raw.push_back(item(n, 311, y, 9, 6));
    } else {
      raw.push_back(item(std::to_string(1 + r / 4) + "." + std::to_string(r % 4), 160, y, 9, 4.5f));
      raw.push_back(item("A section of it", 183, y, 9, 6));
      raw.push_back(item(n, 311.9f, y, 9, 5));
    }
    // The right column, shorter: a chapter's line, its sections indented
    // under it.
    if (r >= 20) continue;
    float x = 326.5f + (r % 6 == 0 ? 0 : r % 3 == 0 ? 38 : 15);
    if (r % 6 == 0) {
      raw.push_back(item("10", x, y, 9, 5));
      raw.push_back(item("Implementation", x + 15, y, 9, 6));
    } else {
      raw.push_back(item("10." + std::to_string(r % 6) + " Macros", x, y, 9, 6));
    }
    raw.push_back(item(std::to_string(12 + r), 488.5f, y, 9, 5));
  }
  return raw;
}

// Contents in two columns a narrow gutter apart: the left column's page
// numbers, flush right a gutter before the right column, fell in the right
// column's peak of line starts, and the cut went before them, parting
// every number from its entry. It goes after them.
TEST(ColumnDetect, ContentsNumbersFlushAtANarrowGutterStayLeft) {
  auto items = work(contents_in_two_columns());
  auto idx = all_of(items);
  bool tab = false;
  auto cut = detect_columns(items, idx, Rect{145, 100, 354, 300}, 9, tab);
  ASSERT_TRUE(cut.has_value());
  EXPECT_GT(cut->pos, 317.0f) << "the left column's page numbers are cut off";
  EXPECT_LT(cut->pos, 326.5f);
}

// The page's folio set in the middle under such columns, in their gutter:
// a number alone on its row, it was taken for the right column's first
// start, short of the gutter, and the cut went before the left column's
// page numbers again. It goes after them.
TEST(ColumnDetect, FolioUnderContentsColumnsLeavesTheirGutter) {
  auto raw = contents_in_two_columns();
  raw.push_back(item("1", 319, 420, 9, 5));
  auto items = work(raw);
  auto idx = all_of(items);
  bool tab = false;
  auto cut = detect_columns(items, idx, Rect{145, 100, 354, 330}, 9, tab);
  ASSERT_TRUE(cut.has_value());
  EXPECT_GT(cut->pos, 317.0f) << "the left column's page numbers are cut off";
  EXPECT_LT(cut->pos, 326.5f);
}

// Two columns of justified text a gutter apart that is narrower than a
// line's height (LaTeX's 10 pt beside an 11 pt face, less what hangs into
// it): every row's right piece starts a weak gap after the left one's end,
// and one short line of the left column at most leaves a strong start
// there. Eight rows or more starting prose at that x beside a strong start,
// or twelve without one, make a column. Where only a few rows have a piece
// there (a word space's white), the others running through, there is none;
// ten rows beside a short line are a column, and without it they are not.
TEST(ColumnDetect, NarrowGutterBesideOneShortLineParts) {
  struct Case {
    const char* what;
    int rows;
    int parted_rows;  // rows with a right piece; the others run through
    int short_row;    // the left column's short line, or -1
    bool columns;
  } cases[] = {{"every row parted", 30, 30, 12, true},
               {"every row parted, no short line", 30, 30, -1, true},
               {"a few rows parted", 30, 5, 2, false},
               {"ten rows parted", 10, 10, 4, true},
               {"ten rows parted, no short line", 10, 10, -1, false}};
  for (const auto& c : cases) {
    std::vector<TextItem> raw;
    for (int r = 0; r < c.rows; ++r) {
      float y = 100.0f + r * 12;
      if (r >= c.parted_rows) {
        raw.push_back(item("one line of prose that runs on through the white and on", 50, y, 10, 4.0f));
        continue;
      }
      raw.push_back(r == c.short_row ? item("a short one", 50, y) : item("left column text line", 50, y));
      raw.push_back(item("right column text line", 163, y));
    }
    auto items = work(raw);
    auto idx = all_of(items);
    bool tab = false;
    auto cut = detect_columns(items, idx, Rect{50, 100, 223, 360}, 10, tab);
    EXPECT_EQ(cut.has_value(), c.columns) << c.what;
    if (cut && c.columns) {
      EXPECT_GT(cut->pos, 155.0f) << c.what;
      EXPECT_LT(cut->pos, 163.0f) << c.what;
    }
  }
}

TEST(XyCut, SmallPageIsOneLeafInGivenOrder) {
  auto items = work({item("a", 0, 50), item("b", 0, 0), item("c", 100, 0), item("d", 100, 50)});
  auto tree = xy_cut_segment(items, {3, 1, 0, 2}, Rect{0, 0, 200, 100}, 0, 10, {});
  ASSERT_TRUE(tree.leaf);
  EXPECT_EQ(tree.indices, (std::vector<size_t>{3, 1, 0, 2}));
}

// A bibliography entry's lines stretched wide by an address too long to
// break: every space of a line one width, and the white of three of them
// standing one over another by chance was taken for a gutter, the entry
// read as two columns ("[17] Faculté des études de présentation des
// Montréal, ...", then "supérieures et ..."). Each line is read whole; the
// same words on lines whose spaces differ, and a grid of codes set on one
// pitch, part there as before.
TEST(XyCut, JustifiedSpacesOneOverAnotherAreNoGutter) {
  struct Word {
    const char* text;
    float x0, x1;
  };
  const std::vector<std::vector<Word>> lines = {
      {{"[17] Faculté", 153.694f, 205.850f},
       {"des", 217.865f, 231.753f},
       {"études", 243.778f, 271.499f},
       {"supérieures", 283.524f, 332.107f},
       {"et", 344.122f, 352.422f},
       {"postdoctorales", 364.447f, 427.117f},
       {"(2015).", 439.131f, 469.566f},
       {"Guide", 481.590f, 507.367f}},
      {{"de", 174.169f, 183.842f},
       {"présentation", 194.801f, 247.873f},
       {"des", 258.832f, 272.578f},
       {"mémoires", 283.526f, 324.891f},
       {"et", 335.850f, 343.740f},
       {"des", 354.699f, 368.445f},
       {"thèses", 379.404f, 405.112f},
       {"de", 416.071f, 425.744f},
       {"l’Université", 436.702f, 486.733f},
       {"de", 497.691f, 507.364f}},
      {{"Montréal,", 174.169f, 215.266f},
       {"Université", 225.965f, 270.036f},
       {"de", 280.736f, 290.695f},
       {"Montréal.", 301.395f, 343.484f},
       {"Consulté", 354.184f, 392.419f},
       {"le", 403.118f, 410.311f},
       {"23", 421.011f, 430.972f},
       {"avril", 441.672f, 461.065f},
       {"2018", 471.765f, 491.686f},
       {"à", 502.386f, 507.366f}}};
  struct Case {
    const char* what;
    float uneven;  // added to the white after each line's second word
    bool grid;     // codes of one width on one pitch instead of the words
    bool whole;
  } cases[] = {{"justified lines, spaces of one width", 0, false, true},
               {"lines whose spaces differ", 5, false, false},
               {"a grid of codes on one pitch", 0, true, false}};
  for (const auto& c : cases) {
    std::vector<TextItem> raw;
    std::vector<size_t> line_of;
    for (size_t l = 0; l < lines.size(); ++l)
      for (size_t w = 0; w < lines[l].size(); ++w) {
        const auto& word = lines[l][w];
        const float shift = w >= 2 ? c.uneven : 0.0f;
        const float y = 191.1f + 11.955f * static_cast<float>(l);
        TextItem t = c.grid ? item("E00" + std::to_string(10 * l + w + 10), 153.694f + 36.0f * static_cast<float>(w),
                                   y, 8.8f)
                            : item(word.text, word.x0 + shift, y, 8.8f);
        t.width = c.grid ? 25.0f : word.x1 - word.x0;
        raw.push_back(t);
        line_of.push_back(l);
      }
    auto items = work(raw);
    auto tree = xy_cut_segment(items, all_of(items), Rect{153.694f, 191.1f, 354.06f + c.uneven, 33}, 1, 10, {});
    // Whole when no leaf holds part of a line only.
    bool whole = true;
    std::function<void(const XyNode&)> visit = [&](const XyNode& n) {
      if (!n.leaf) {
        for (const auto& ch : n.children) visit(ch);
        return;
      }
      std::vector<size_t> per_line(lines.size(), 0);
      for (size_t i : n.indices) ++per_line[line_of[i]];
      for (size_t l = 0; l < lines.size(); ++l)
        whole = whole && (per_line[l] == 0 || per_line[l] == lines[l].size());
    };
    visit(tree);
    EXPECT_EQ(whole, c.whole) << c.what;
  }
}

// Two paragraphs of two lines side by side, a word broken on one side:
// the four lines alone hold too few pieces for columns to be looked for.
// On a justified page (its text's lines ending where the right one's first
// line does) they part at the gutter; a table's row, its cells wrapped
// ragged, and two sides without a broken word stay one piece read by rows.
TEST(XyCut, ShortParagraphsSideBySidePartOnAJustifiedPage) {
  struct Case {
    const char* what;
    bool page_text, broken;
    bool parts;
  } cases[] = {{"justified page", true, true, true},
               {"ragged table row", false, true, false},
               {"no word broken", true, false, false}};
  for (const auto& c : cases) {
    auto line = [](const char* text, float x, float y, float w) {
      TextItem t = item(text, x, y);
      t.width = w;
      return t;
    };
    std::vector<TextItem> raw = {
        line(c.broken ? "The left paragraph sets its words synchro-" : "The left paragraph sets its words in",
             40, 40, 160),
        line("The right paragraph sets its words in a", 230, 40, 160),
        line(c.broken ? "nized with the right." : "time with the right.", 40, 52, 90),
        line("tidy line under it.", 230, 52, 80)};
    if (c.page_text) {
      raw.push_back(line("The page text over both columns runs the whole width of the page", 40, 0, 350));
      raw.push_back(line("and each of its lines ends where the right column's lines end.", 40, 12, 350));
    }
    auto items = work(raw);
    auto tree = xy_cut_segment(items, {0, 1, 2, 3}, Rect{40, 40, 350, 22}, 1, 10, {});
    if (!c.parts) {
      EXPECT_TRUE(tree.leaf) << c.what;
      continue;
    }
    ASSERT_FALSE(tree.leaf) << c.what;
    EXPECT_EQ(tree.axis, Axis::Vertical) << c.what;
    ASSERT_EQ(tree.children.size(), 2u) << c.what;
    auto sorted = [](std::vector<size_t> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(tree.children[0].indices), (std::vector<size_t>{0, 2})) << c.what;
    EXPECT_EQ(sorted(tree.children[1].indices), (std::vector<size_t>{1, 3})) << c.what;
  }
}

// Two columns of two lines each right over a footnote across both, too
// close for a cut: the note is cut off and the columns parted at their
// gutter, each read whole. A drawing's labels over a line, or a numbered
// listing's line under the text, or a note with no mark, stay as they are.
TEST(XyCut, ColumnsOverANoteAcrossPartAtTheirGutter) {
  struct Case {
    const char* what;
    bool labels, listing, mark;
    bool parts;
  } cases[] = {{"prose columns over a note", false, false, true, true},
               {"a drawing's labels over a line", true, false, true, false},
               {"a listing's line under the columns", false, true, true, false},
               {"a line with no note's mark", false, false, false, false}};
  for (const auto& c : cases) {
    auto line = [](const char* text, float x, float y, float w, float h = 10) {
      TextItem t = item(text, x, y, h);
      t.width = w;
      return t;
    };
    std::vector<TextItem> raw = {line(c.labels ? "UM" : "The left column sets its words in", 40, 40, 150),
                                 line("The right column sets its words", 220, 40, 150),
                                 line(c.labels ? "Um" : "a line under them.", 40, 52, 90),
                                 line("on two lines too.", 220, 52, 80)};
    if (c.mark) raw.push_back(line("1", 36, 70, 3, 5));
    raw.push_back(
        line("The note under both columns runs across the whole width of the text", 40, 71, 330, 7));
    if (c.listing) raw.back().font_name = "CMTT10";
    auto items = work(raw);
    auto tree = xy_cut_segment(items, all_of(items), Rect{36, 40, 334, 41}, 1, 10, {});
    auto sorted = [](std::vector<size_t> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    // The columns' lines read in rows: one leaf with the four of them.
    std::function<bool(const XyNode&)> rows_read = [&](const XyNode& n) {
      if (n.leaf) {
        const auto v = sorted(n.indices);
        const std::vector<size_t> lines = {0, 1, 2, 3};
        return std::includes(v.begin(), v.end(), lines.begin(), lines.end());
      }
      return std::any_of(n.children.begin(), n.children.end(), rows_read);
    };
    if (!c.parts) {
      EXPECT_TRUE(rows_read(tree)) << c.what;
      continue;
    }
    ASSERT_FALSE(tree.leaf) << c.what;
    EXPECT_EQ(tree.axis, Axis::Horizontal) << c.what;
    ASSERT_EQ(tree.children.size(), 2u) << c.what;
    const auto& over = tree.children[0];
    ASSERT_FALSE(over.leaf) << c.what;
    EXPECT_EQ(over.axis, Axis::Vertical) << c.what;
    ASSERT_EQ(over.children.size(), 2u) << c.what;
    EXPECT_EQ(sorted(over.children[0].indices), (std::vector<size_t>{0, 2})) << c.what;
    EXPECT_EQ(sorted(over.children[1].indices), (std::vector<size_t>{1, 3})) << c.what;
  }
}

// A bold head across two short paragraphs side by side, no white under
// it: the head is read first, then each paragraph. A bold title over a
// table's short cells, or a head in roman, leaves the region whole.
// In a face whose boxes are taller than its lines' pitch (boxes of 12 on
// a pitch of 10), a caption across both columns with a pitch and a half of
// white under it is cut off over the columns, though the white is less than
// a line and a half of the boxes. A drawing over the left column and a
// table over the right one, that white under both, stay with their
// columns: no line of theirs runs across.
TEST(XyCut, CaptionAcrossColumnsInATallFaceIsCutOffOverThem) {
  for (bool across : {true, false}) {
    std::vector<TextItem> raw;
    auto line = [&](const char* text, float x, float y, float w) {
      TextItem t = item(text, x, y, 12);
      t.width = w;
      raw.push_back(t);
    };
    if (across) {
      line("Figure 2: a figure with two drawings, the inside and the outside", 80, 40, 400);
    } else {
      // A drawing's labels and its caption over the left column, a
      // table's rows over the right one.
      line("r = 1", 120, 40, 20);
      line("x", 200, 52, 6);
      line("Figure 2: a drawing of the inside", 40, 64, 200);
      for (int r = 0; r < 4; ++r) {
        line("Run 11", 320, 40 + 8 * static_cast<float>(r), 40);
        line("12.5", 420, 40 + 8 * static_cast<float>(r), 20);
        line("103.4", 480, 40 + 8 * static_cast<float>(r), 24);
      }
    }
    const float top = across ? 68 : 92;
    for (int k = 0; k < 16; ++k) {
      const float y = top + 10 * static_cast<float>(k);
      line("the left column sets its lines at one pitch", 40, y, 240);
      line("and the right column sets its own beside them", 300, y, 240);
    }
    auto items = work(raw);
    auto tree = xy_cut_segment(items, all_of(items), Rect{40, 40, 500, 200}, 0, 12, {});
    ASSERT_FALSE(tree.leaf) << across;
    if (across) {
      EXPECT_EQ(tree.axis, Axis::Horizontal);
      ASSERT_EQ(tree.children.size(), 2u);
      std::vector<XyLeaf> over;
      std::vector<uint16_t> path;
      collect_leaves(tree.children[0], path, over);
      ASSERT_EQ(over.size(), 1u);
      EXPECT_EQ(over[0].indices, std::vector<size_t>{0});
    } else {
      EXPECT_EQ(tree.axis, Axis::Vertical);
    }
  }
}

// A region of two columns' lower halves, cut off by the white across both
// under their heads level with each other: examples with a further column
// of results on the left, a short history and a paragraph on the right.
// Alone it looks like a table; where two columns of prose run over it it
// parts at their gutter, and where a table's rows do (a name, then a
// description and its version, their cells apart) it does not.
TEST(XyCut, RegionUnderColumnsOfProsePartsAtTheirGutter) {
  auto line = [](const char* text, float x, float y, float w) {
    TextItem t = item(text, x, y);
    t.width = w;
    return t;
  };
  for (bool prose : {true, false}) {
    std::vector<TextItem> raw;
    for (int k = 0; k < 10; ++k) {
      const float y = 40 + 12 * static_cast<float>(k);
      if (prose) {
        raw.push_back(line("the left column sets its words in lines of prose", 40, y, 240));
        raw.push_back(line("and the right column sets its own words beside", 300, y, 240));
      } else {
        raw.push_back(line("deaf-person-medium-light-skin-tone", 40, y, 240));
        raw.push_back(line("Deaf person: medium-light skin tone", 300, y, 175));
        raw.push_back(line("E12.0", 515, y, 25));
      }
    }
    const size_t first = raw.size();
    raw.push_back(line("2 Examples", 40, 200, 60));
    raw.push_back(line("Change History", 300, 200, 70));
    for (int g = 0; g < 2; ++g) {
      const float y = 212 + 60 * static_cast<float>(g);
      raw.push_back(line(g ? "\\newcommand\\isfull[1]{\\test{#1}}" : "\\newcommand\\isempty[1]{\\test{#1}}",
                         40, y, 200));
      for (int r = 0; r < 4; ++r) {
        const float ry = y + 12 * static_cast<float>(r + 1);
        raw.push_back(line(r % 2 ? "\\isempty{E}" : "\\isempty{}", 58, ry, 60));
        raw.push_back(line("->", 140, ry, 8));
        if (r >= 2 || g == 0) raw.push_back(line(r % 2 ? "NO" : "YES", 160, ry, 15));
      }
    }
    raw.push_back(line("v1.1 New maintainer of the package", 300, 212, 170));
    raw.push_back(line("v1.2 Typo in the documentation's examples", 300, 224, 200));
    raw.push_back(line("Licence and copyright", 300, 248, 100));
    raw.push_back(line("This work may be modified and distributed under", 300, 260, 240));
    raw.push_back(line("the terms and conditions of the project's licence", 300, 272, 240));
    raw.push_back(line("version two or later at your choice. The current", 300, 284, 240));
    raw.push_back(line("maintainer is the author.", 300, 296, 120));
    auto items = work(raw);
    std::vector<size_t> region;
    for (size_t i = first; i < items.size(); ++i) region.push_back(i);
    auto tree = xy_cut_segment(items, region, Rect{40, 200, 500, 130}, 1, 10, {});
    const bool parted = !tree.leaf && tree.axis == Axis::Vertical && tree.children.size() == 2;
    EXPECT_EQ(parted, prose) << prose;
    if (parted) {
      std::vector<XyLeaf> right;
      std::vector<uint16_t> path;
      collect_leaves(tree.children[1], path, right);
      for (const auto& leaf : right)
        for (size_t i : leaf.indices) EXPECT_GE(items[i].item.x, 300.0f) << items[i].item.text;
    }
  }
}

// A worksheet's page as its pieces stand: a running head, a title, four
// narrow justified columns of prose (their stretched lines in pieces), then
// tasks set across the page, and the page's foot left in far below. The
// widest white between rows set off the foot alone, a cut that fails for
// its one line, and the region under the title was read whole: the
// columns' rows across, the tasks among them. The white between the
// columns and the tasks is tried next; without the foot it is the widest.
// The same rows set in typewriter are a listing lined up on its fields,
// whose white down the page is no gutter: that cut is not offered there.
TEST(XyCut, NarrowColumnsOverTasksPartWhenThePageFootIsLeftIn) {
  struct Piece {
    float x, y, w, h;
    const char* text;
  };
  const Piece pieces[] = {
      {85.0f, 69.1f, 93.0f, 10.0f, "Informatik GK EF"},
      {269.2f, 69.1f, 78.0f, 10.0f, "Ein Arbeitsblatt"},
      {477.0f, 69.1f, 58.0f, 10.0f, "Arbeitsblatt"},
      {85.0f, 101.8f, 31.0f, 13.0f, "Text"},
      {85.0f, 127.2f, 20.0f, 14.0f, "Dies"},
      {127.8f, 127.2f, 18.0f, 14.0f, "hier"},
      {168.2f, 127.2f, 11.0f, 14.0f, "ist"},
      {204.7f, 127.2f, 95.0f, 14.0f, "tig, ob ich schreibe:"},
      {324.3f, 127.2f, 27.0f, 14.0f, "guren"},
      {367.7f, 127.2f, 51.0f, 14.0f, "zueinander"},
      {443.9f, 127.2f, 95.0f, 14.0f, "lesbar sein. Fremd-"},
      {85.0f, 140.8f, 14.0f, 14.0f, "ein"},
      {135.0f, 140.8f, 45.0f, 14.0f, "Blindtext"},
      {204.7f, 140.8f, 95.0f, 14.0f, "»Dies ist ein Blind-"},
      {324.3f, 140.8f, 30.0f, 14.0f, "stehen"},
      {367.7f, 140.8f, 18.0f, 14.0f, "und"},
      {399.1f, 140.8f, 20.0f, 14.0f, "prü-"},
      {443.9f, 140.8f, 95.0f, 14.0f, "sprachige Texte wie"},
      {85.0f, 154.3f, 20.0f, 14.0f, "zum"},
      {118.3f, 154.3f, 31.0f, 14.0f, "Testen"},
      {162.9f, 154.3f, 17.0f, 14.0f, "von"},
      {204.7f, 154.3f, 95.0f, 14.0f, "text« oder »Huar-"},
      {324.3f, 154.3f, 11.0f, 14.0f, "fe,"},
      {343.7f, 154.3f, 75.0f, 14.0f, "wie breit oder"},
      {443.9f, 154.3f, 95.0f, 14.0f, "»Lorem ipsum« die-"},
      {85.0f, 167.9f, 68.0f, 14.0f, "Textausgaben."},
      {204.7f, 167.9f, 95.0f, 14.0f, "dest gefburn«? Kjift"},
      {324.3f, 167.9f, 32.0f, 14.0f, "schmal"},
      {369.2f, 167.9f, 12.0f, 14.0f, "sie"},
      {393.9f, 167.9f, 25.0f, 14.0f, "läuft."},
      {443.9f, 167.9f, 95.0f, 14.0f, "nen nicht dem ei-"},
      {85.0f, 181.4f, 19.0f, 14.0f, "Wer"},
      {116.7f, 181.4f, 29.0f, 14.0f, "diesen"},
      {158.0f, 181.4f, 22.0f, 14.0f, "Text"},
      {204.7f, 181.4f, 69.0f, 14.0f, "– mitnichten!"},
      {282.9f, 181.4f, 16.0f, 14.0f, "Ein"},
      {324.3f, 181.4f, 95.0f, 14.0f, "Ein Blindtext soll-"},
      {443.9f, 181.4f, 48.0f, 14.0f, "gentlichen"},
      {506.3f, 181.4f, 32.0f, 14.0f, "Zweck,"},
      {85.0f, 195.0f, 22.0f, 14.0f, "liest,"},
      {116.6f, 195.0f, 12.0f, 14.0f, "ist"},
      {137.2f, 195.0f, 42.0f, 14.0f, "natürlich"},
      {204.7f, 195.0f, 95.0f, 14.0f, "Blindtext liefert mir"},
      {324.3f, 195.0f, 9.0f, 14.0f, "te"},
      {343.0f, 195.0f, 76.0f, 14.0f, "möglichst viele"},
      {443.9f, 195.0f, 95.0f, 14.0f, "da sie eine falsche"},
      {85.0f, 208.5f, 27.0f, 14.0f, "selbst"},
      {120.7f, 208.5f, 33.0f, 14.0f, "schuld."},
      {162.4f, 208.5f, 17.0f, 14.0f, "Der"},
      {204.7f, 208.5f, 39.0f, 14.0f, "wichtige"},
      {263.5f, 208.5f, 36.0f, 14.0f, "Hinwei-"},
      {324.3f, 208.5f, 95.0f, 14.0f, "verschiedene Buch-"},
      {443.9f, 208.5f, 95.0f, 14.0f, "Anmutung vermit-"},
      {85.0f, 222.1f, 22.0f, 14.0f, "Text"},
      {120.9f, 222.1f, 19.0f, 14.0f, "gibt"},
      {153.8f, 222.1f, 26.0f, 14.0f, "ledig-"},
      {204.7f, 222.1f, 12.0f, 14.0f, "se."},
      {224.5f, 222.1f, 75.0f, 14.0f, "An ihm messe"},
      {324.3f, 222.1f, 31.0f, 14.0f, "staben"},
      {374.7f, 222.1f, 44.0f, 14.0f, "enthalten"},
      {443.9f, 222.1f, 95.0f, 14.0f, "teln. e »Ein Zitat«."},
      {85.0f, 235.6f, 95.0f, 14.0f, "lich den Grauwert"},
      {204.7f, 235.6f, 95.0f, 14.0f, "ich die Lesbarkeit"},
      {324.3f, 235.6f, 95.0f, 14.0f, "und in der Original-"},
      {443.9f, 235.6f, 60.0f, 14.0f, "Schülerinnen"},
      {520.5f, 235.6f, 18.0f, 14.0f, "und"},
      {85.0f, 249.2f, 95.0f, 14.0f, "der Schrift an. Ist"},
      {204.7f, 249.2f, 23.0f, 14.0f, "einer"},
      {239.9f, 249.2f, 34.0f, 14.0f, "Schrift,"},
      {286.7f, 249.2f, 13.0f, 14.0f, "ih-"},
      {324.3f, 249.2f, 95.0f, 14.0f, "sprache gesetzt sein."},
      {443.9f, 249.2f, 95.0f, 14.0f, "Schüler oder Kolleg-"},
      {85.0f, 262.7f, 16.0f, 14.0f, "das"},
      {114.2f, 262.7f, 37.0f, 14.0f, "wirklich"},
      {164.9f, 262.7f, 15.0f, 14.0f, "so?"},
      {204.7f, 262.7f, 95.0f, 14.0f, "re Anmutung, wie"},
      {324.3f, 262.7f, 95.0f, 14.0f, "Er muss keinen Sinn"},
      {443.9f, 262.7f, 95.0f, 14.0f, "innen und Kollegen"},
      {85.0f, 276.3f, 12.0f, 14.0f, "Ist"},
      {111.6f, 276.3f, 9.0f, 14.0f, "es"},
      {134.8f, 276.3f, 45.0f, 14.0f, "gleichgül-"},
      {204.7f, 276.3f, 95.0f, 14.0f, "harmonisch die Fi-"},
      {324.3f, 276.3f, 95.0f, 14.0f, "ergeben, sollte aber"},
      {85.0f, 310.7f, 66.0f, 13.0f, "Aufgaben"},
      {85.0f, 335.0f, 225.0f, 14.0f, "Für alle Aufgaben zusammen gibt es 32 Punkte"},
      {85.0f, 351.5f, 135.0f, 14.0f, "Aufgabe 1 (2 (+1) Punkte)"},
      {85.0f, 368.0f, 174.0f, 14.0f, "Eine einfache Aufgabe zum Einstieg."},
      {85.0f, 384.6f, 146.0f, 14.0f, "Aufgabe 2 (11 (+10) Punkte)"},
      {85.0f, 401.1f, 397.0f, 14.0f, "Hier steht eine Aufgabe. Die ist wirklich schwierig."},
      {96.0f, 416.8f, 76.0f, 14.0f, "a) Checkboxen:"},
      {95.1f, 433.8f, 132.0f, 14.0f, "b) Das ist eine feste Lücke:"},
      {96.5f, 450.7f, 71.0f, 14.0f, "c) Das ist eine"},
      {368.1f, 450.7f, 3.0f, 14.0f, "."},
      {95.1f, 467.7f, 87.0f, 14.0f, "d) Keine Aufgabe"},
      {85.0f, 486.4f, 116.0f, 14.0f, "Aufgabe 3 (15 Punkte)"},
      {85.0f, 502.9f, 397.0f, 14.0f, "Hier steht eine Aufgabe. Die ist wirklich schwierig."},
      {96.0f, 518.7f, 52.0f, 14.0f, "a) Erstens"},
      {95.1f, 535.6f, 59.0f, 14.0f, "b) Zweitens"},
      {85.0f, 554.3f, 116.0f, 14.0f, "Aufgabe 4 (30 Punkte)"},
      {85.0f, 570.8f, 191.0f, 14.0f, "Aufgaben können auch Punkte erhalten."},
      {96.0f, 586.6f, 30.0f, 14.0f, "a) (5)"},
      {137.0f, 586.6f, 33.0f, 14.0f, "erstens"},
      {95.1f, 603.5f, 37.0f, 14.0f, "b) (10)"},
      {142.5f, 603.5f, 40.0f, 14.0f, "zweitens"},
      {96.5f, 620.5f, 35.0f, 14.0f, "c) (15)"},
      {142.5f, 620.5f, 37.0f, 14.0f, "drittens"},
      {85.0f, 639.2f, 234.0f, 14.0f, "Aufgabe 5 Eine Kreuzchenaufgabe (10 Punkte)"},
      {298.0f, 726.9f, 35.0f, 10.0f, "1 von 5"},
  };
  struct Case {
    bool foot, listing;
  } cases[] = {{true, false}, {false, false}, {true, true}};
  for (const auto [foot, listing] : cases) {
    std::vector<TextItem> raw;
    for (const auto& p : pieces) {
      if (!foot && std::string_view(p.text) == "1 von 5") continue;
      TextItem t = item(p.text, p.x, p.y, p.h);
      t.width = p.w;
      if (listing) t.font_name = "CMTT10";
      raw.push_back(t);
    }
    auto items = work(raw);
    std::vector<size_t> all(items.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    auto tree = xy_cut_segment(items, all, Rect{85.039f, 69.1057f, 453.838f, 667.761f}, 0, 14, {});
    std::vector<XyLeaf> leaves;
    std::vector<uint16_t> path;
    collect_leaves(tree, path, leaves);
    // The second column's first line and the first task's line are read
    // apart; a listing's are left in the one piece.
    int together = 0, columns = 0, tasks = 0;
    for (const auto& leaf : leaves) {
      bool column = false, task = false;
      for (size_t i : leaf.indices) {
        column = column || items[i].item.text == "tig, ob ich schreibe:";
        task = task || items[i].item.text.starts_with("Für alle Aufgaben");
      }
      columns += column;
      tasks += task;
      if (column && task) ++together;
    }
    ASSERT_EQ(columns, 1) << foot << listing;
    ASSERT_EQ(tasks, 1) << foot << listing;
    EXPECT_EQ(together, listing ? 1 : 0) << foot << listing;
  }
}

TEST(XyCut, BoldHeadOverTwoShortParagraphsPartsThem) {
  struct Case {
    const char* what;
    bool bold, cells;
    bool parts;
  } cases[] = {{"bold head over two paragraphs", true, false, true},
               {"bold title over a table's cells", true, true, false},
               {"a roman line over two paragraphs", false, false, false}};
  for (const auto& c : cases) {
    auto line = [](const char* text, float x, float y, float w) {
      TextItem t = item(text, x, y);
      t.width = w;
      return t;
    };
    TextItem head = line("A Head Set Across Both Paragraphs", 40, 28, 200);
    if (c.bold) head = test::bold(head);
    std::vector<TextItem> raw = {
        head, line(c.cells ? "Oak" : "The left paragraph sets its words in", 40, 40, c.cells ? 20 : 150),
        line(c.cells ? "Tall" : "The right paragraph sets its words", 220, 40, c.cells ? 22 : 150),
        line(c.cells ? "Ash" : "a line under them.", 40, 52, c.cells ? 20 : 90),
        line(c.cells ? "Slender" : "on two lines too.", 220, 52, c.cells ? 40 : 80)};
    auto items = work(raw);
    auto tree = xy_cut_segment(items, all_of(items), Rect{40, 28, 330, 34}, 1, 10, {});
    if (!c.parts) {
      EXPECT_TRUE(tree.leaf) << c.what;
      continue;
    }
    ASSERT_FALSE(tree.leaf) << c.what;
    ASSERT_EQ(tree.children.size(), 2u) << c.what;
    EXPECT_EQ(tree.children[0].indices, (std::vector<size_t>{0})) << c.what;
    const auto& under = tree.children[1];
    ASSERT_FALSE(under.leaf) << c.what;
    ASSERT_EQ(under.children.size(), 2u) << c.what;
    EXPECT_EQ(under.children[0].indices, (std::vector<size_t>{1, 3})) << c.what;
    EXPECT_EQ(under.children[1].indices, (std::vector<size_t>{2, 4})) << c.what;
  }
}

TEST(XyCut, DepthLimitMakesLeaf) {
  auto items = work(two_columns(40));
  auto idx = all_of(items);
  auto tree = xy_cut_segment(items, idx, Rect{0, 0, 600, 800}, kXyMaxDepth, 10, {});
  EXPECT_TRUE(tree.leaf);
}

// A paragraph over (or under) a two-column table, closer to it than a
// banner's white: its lines run across the white between the columns, its
// last one may stop short of it. The paragraph is cut off first, whole, and
// the table's rows stay together beside it.
TEST(XyCut, ParagraphAcrossAColumnGapIsCutOffFirst) {
  struct Case {
    const char* name;
    bool above, below;
  } cases[] = {{"above", true, false}, {"below", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    std::vector<TextItem> raw;
    std::vector<size_t> para_top, para_foot;
    float y = 40;
    auto paragraph = [&](std::vector<size_t>& into) {
      for (const char* text :
           {"The plant families below are those collected on the",
            "meadows in the second summer, each with the formula", "as the notes give it."}) {
        into.push_back(raw.size());
        raw.push_back(item(text, 40, y));
        y += 12;
      }
      y += 10;
    };
    if (c.above) paragraph(para_top);
    for (const char* family : {"Acoraceae", "Actinidiaceae", "Adoxaceae", "Alismataceae", "Amaranthaceae",
                               "Amaryllidaceae", "Anacardiaceae", "Apocynaceae", "Araliaceae", "Asaraceae"}) {
      raw.push_back(item(family, 46, y));
      raw.push_back(item(std::string("K5 C5 A") + family[2] + " G2", 128, y));
      y += 12;
    }
    if (c.below) {
      y += 10;
      paragraph(para_foot);
    }
    auto items = work(raw);
    auto idx = all_of(items);
    auto tree = xy_cut_segment(items, idx, Rect{40, 40, 260, y - 40}, 1, 10, {});
    ASSERT_FALSE(tree.leaf) << c.name;
    EXPECT_EQ(tree.axis, Axis::Horizontal) << c.name;
    std::vector<XyLeaf> leaves;
    std::vector<uint16_t> path;
    collect_leaves(tree, path, leaves);
    ASSERT_GE(leaves.size(), 2u) << c.name;
    auto sorted = [](std::vector<size_t> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    if (c.above) {
      EXPECT_EQ(sorted(leaves.front().indices), para_top) << c.name;
    }
    if (c.below) {
      EXPECT_EQ(sorted(leaves.back().indices), para_foot) << c.name;
    }
    // No leaf holds a paragraph's line beside a table's cell.
    for (const auto& leaf : leaves) {
      bool para = false, cell = false;
      for (size_t i : leaf.indices) {
        bool p = std::count(para_top.begin(), para_top.end(), i) ||
                 std::count(para_foot.begin(), para_foot.end(), i);
        (p ? para : cell) = true;
      }
      EXPECT_FALSE(para && cell) << c.name;
    }
  }
}

// Pieces of an index page as the page has them: text, left edge, top,
// width, and the height where the pieces' heights differ.
struct PagePiece {
  const char* text;
  float x, y, width, height = 0;
};

std::vector<TextItem> piece_items(const std::vector<PagePiece>& pieces, float height) {
  std::vector<TextItem> raw;
  for (const auto& p : pieces) {
    raw.push_back(item(p.text, p.x, p.y, p.height > 0 ? p.height : height));
    raw.back().width = p.width;
  }
  return raw;
}

// The regions the block cut reads a whole region's items into, in order.
std::vector<XyLeaf> cut_leaves(const std::vector<ProjectedItem>& items, Rect region, uint32_t depth,
                               float median_height, const std::vector<Rect>& pictures = {},
                               const std::vector<Rect>& column_rules = {}) {
  auto tree = xy_cut_segment(items, all_of(items), region, depth, median_height, pictures, column_rules);
  std::vector<XyLeaf> leaves;
  std::vector<uint16_t> path;
  collect_leaves(tree, path, leaves);
  return leaves;
}

// The leaf holding the first item whose text opens with `start` (or is
// `start`, when `whole`); leaves.size() when none does.
size_t leaf_opening(const std::vector<XyLeaf>& leaves, const std::vector<ProjectedItem>& items,
                    std::string_view start, bool whole = false) {
  for (size_t l = 0; l < leaves.size(); ++l)
    for (size_t i : leaves[l].indices)
      if (whole ? items[i].item.text == start : items[i].item.text.rfind(start, 0) == 0) return l;
  return leaves.size();
}

// Contents in two columns set close (a multicol's gutter narrower than
// the line's height), the left column's page numbers flush before the
// gutter, a section's head and its text under them, as a package's
// documentation has them on its first page.
std::vector<TextItem> contents_over_a_section() {
  std::vector<PagePiece> pieces = {
      {"Table of Contents", 89.3f, 272.0f, 115, 13},
      {"1", 89.3f, 299.9f, 6},
      {"Motivation", 105.7f, 299.9f, 55},
      {"1", 287.1f, 299.9f, 6},
      {"5", 302.6f, 299.9f, 6},
      {"Predefined and New Patterns and", 319.0f, 299.9f, 170},
      {"Format Keys", 319.0f, 313.5f, 62},
      {"5", 500.4f, 313.5f, 6},
      {"5.1", 319.0f, 322.3f, 13, 15},
      {"Predefined Patterns and For-", 344.1f, 322.3f, 134, 15},
      {"2", 89.3f, 334.3f, 6},
      {"License and Requirements", 105.7f, 334.3f, 131},
      {"1", 287.1f, 334.3f, 6},
      {"mat Keys", 344.1f, 335.9f, 41, 15},
      {". . . . . . . . . . . .", 391.7f, 335.9f, 89, 15},
      {"5", 500.9f, 335.9f, 5, 15},
      {"5.2", 319.0f, 349.4f, 13, 15},
      {"New Patterns and Format Keys", 344.1f, 349.4f, 138, 15},
      {"5", 500.9f, 349.4f, 5, 15},
      {"3", 89.3f, 368.8f, 6},
      {"Example", 105.7f, 368.8f, 43},
      {"2", 287.1f, 368.8f, 6},
      {"Bibliography", 302.6f, 378.7f, 65},
      {"6", 500.4f, 378.7f, 6},
      {"4", 89.3f, 403.2f, 6},
      {"Usage", 105.7f, 403.2f, 30},
      {"2", 287.1f, 403.2f, 6},
      {"Index", 302.6f, 403.2f, 28},
      {"7", 500.4f, 403.2f, 6},
      {"1 Motivation", 89.3f, 435.1f, 87, 13},
  };
  const char* prose[] = {"The package gives a way to format counters with what I will call patterns. It",
                         "does not in any way change the usual way of treating counters and does not use",
                         "the counter's own format, nor is it changed by a new definition of them. This",
                         "package is meant for the authors of packages or classes, and it is probably of",
                         "little use to the authors of documents. When I first had the idea, what it does"};
  float y = 457.1f;
  for (const char* line : prose) pieces.push_back({line, 89.3f, y, 417, 15}), y += 13.6f;
  auto raw = piece_items(pieces, 10);
  for (auto& it : raw)
    if (it.text == "Table of Contents" || it.text == "1 Motivation") it = test::bold(it);
  return raw;
}

// The right column starts less than a line's height after the left
// column's page numbers: the white after them is still the gutter, not
// the white before them, which parted each number from its entry.
TEST(ColumnDetect, ContentsNumbersBeforeAGutterNarrowerThanALine) {
  auto items = work(contents_over_a_section());
  std::vector<size_t> idx;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].item.y > 290 && items[i].item.y < 420) idx.push_back(i);
  bool tab = false;
  auto cut = detect_columns(items, idx, Rect{16.8f, 290, 490.5f, 130}, 15, tab);
  ASSERT_TRUE(cut.has_value());
  EXPECT_GT(cut->pos, 293.1f) << "the left column's page numbers are cut off";
  EXPECT_LT(cut->pos, 302.6f);
  // Numbers after no words (a drawing's tick labels beside its letters)
  // are no entries' page numbers: so little white does not part them.
  for (size_t i : idx)
    if (items[i].item.x > 100 && items[i].item.x < 280) items[i].item.text = "A";
  cut = detect_columns(items, idx, Rect{16.8f, 290, 490.5f, 130}, 15, tab);
  EXPECT_FALSE(cut && cut->pos > 293.1f && cut->pos < 302.6f) << (cut ? cut->pos : 0.0f);
}

// Under such contents, a section's head in bold over its text, the text's
// lines running across the gutter: the contents are cut off over the head,
// which stands closer to its text than to them; cut under it, the head read
// as the left column's last entry.
TEST(XyCut, HeadUnderContentsColumnsGoesWithItsText) {
  auto items = work(contents_over_a_section());
  auto leaves = cut_leaves(items, Rect{16.8f, 259.7f, 490.5f, 300}, 1, 15);
  const size_t head = leaf_opening(leaves, items, "1 Motivation", true);
  ASSERT_LT(head, leaves.size());
  EXPECT_EQ(head, leaf_opening(leaves, items, "The package gives"));
  EXPECT_LT(leaf_opening(leaves, items, "Index", true), head);
  EXPECT_LT(leaf_opening(leaves, items, "Usage", true), leaf_opening(leaves, items, "Predefined and New"));
}

// A contents' last entries, an appendix's and its first section's, alone
// in their region under a white: the appendix's word and letter ("Appendix
// C") and the section's lettered number ("C.1") stand a little before the
// titles, and the white after them was cut as a column's, the labels read
// before the titles and the page numbers after them. Each entry reads whole.
TEST(XyCut, AppendixEntryNumbersStayBesideTheirTitles) {
  struct Case {
    const char *appendix, *section;
  };
  for (const Case& c : {Case{"付録 C", "C.1"}, Case{"附录 B", "B.2"}, Case{"Appendix C", "C.1"}}) {
    auto items =
        work(piece_items({{c.appendix, 72.0f, 184.6f, 29.0f},
                          {"Chinese and Korean fonts", 108.8f, 184.6f, 150.0f},
                          {"21", 514.0f, 184.6f, 9.5f},
                          {c.section, 76.9f, 200.6f, 13.0f},
                          {"Notes . . . . . . . . . . . . . . . . . . . . . . . . .", 108.8f, 200.6f, 392.0f},
                          {"22", 514.0f, 200.6f, 9.5f}},
                         10.2f));
    auto leaves = cut_leaves(items, Rect{67.3f, 176.8f, 461, 46.1f}, 4, 10.2f);
    EXPECT_EQ(leaf_opening(leaves, items, c.appendix), leaf_opening(leaves, items, "Chinese")) << c.appendix;
    EXPECT_EQ(leaf_opening(leaves, items, c.section), leaf_opening(leaves, items, "Notes")) << c.section;
  }
}

// No leaf holds references (items right of `refs_from`) without an entry's
// name beside them; items below `foot` (a page's folio) are left out.
void expect_references_with_their_entries(const std::vector<ProjectedItem>& items,
                                          const std::vector<XyLeaf>& leaves, float refs_from,
                                          float foot = std::numeric_limits<float>::infinity()) {
  ASSERT_FALSE(leaves.empty());
  for (const auto& leaf : leaves) {
    bool names = false, figures = false;
    for (size_t i : leaf.indices) {
      const auto& it = items[i].item;
      if (it.y > foot) continue;
      (it.x > refs_from ? figures : names) = true;
    }
    EXPECT_TRUE(names || !figures) << "references cut off from their entries: "
                                   << items[leaf.indices.front()].item.text;
  }
}

// Each leaf from `first` on holds one column's items, as `column` numbers
// them from the left, and the columns read in turn: the last leaf's column.
int expect_columns_in_turn(const std::vector<ProjectedItem>& items, const std::vector<XyLeaf>& leaves,
                           size_t first, const std::function<int(size_t)>& column) {
  int last = 0;
  for (size_t k = first; k < leaves.size(); ++k) {
    const int c = column(leaves[k].indices.front());
    for (size_t i : leaves[k].indices) EXPECT_EQ(column(i), c) << items[i].item.text;
    EXPECT_GE(c, last) << "a column read after the one right of it: "
                       << items[leaves[k].indices.front()].item.text;
    last = c;
  }
  return last;
}

// An index in two columns whose first term, a class name too long for its
// column, runs on over the gap into the other column's first term
// (`manual`'s page 249 of LaTeXML, its items as the page has them). The
// right column's terms stand out left of their references' indent, which
// makes the column's peak; the cut was put at the peak, the terms read with
// the left column, and the long name, crossing the gap, cut off with the
// other column's first term as a line over both. Each column reads down.
TEST(XyCut, OverfullIndexTermKeepsTheColumnsApart) {
  const std::vector<PagePiece> pieces = {
      {"Common.attributes", 283.7f, 126.7f, 84.0f},
      {"CharDef(LaTeXML::Core::Definition::)", 106.9f, 127.6f, 183.0f},
      {"module, 149", 126.8f, 139.0f, 50.0f},
      {"schema pattern, 167", 303.6f, 139.3f, 80.0f},
      {"Description, 149", 136.8f, 151.0f, 66.0f},
      {"Conditional(LaTeXML::Core::Definition::)", 283.7f, 152.1f, 207.0f},
      {"circle", 106.9f, 162.6f, 23.0f},
      {"module, 149", 303.6f, 163.8f, 50.0f},
      {"element, 210", 126.8f, 174.9f, 51.0f},
      {"Description, 149", 313.6f, 176.0f, 66.0f},
      {"cite", 106.9f, 186.5f, 16.0f},
      {"Config(LaTeXML::Common::)", 283.7f, 188.8f, 129.0f},
      {"element, 180", 126.8f, 198.8f, 51.0f},
      {"module, 97", 303.6f, 200.5f, 45.0f},
      {"citestyle", 106.9f, 210.4f, 36.0f},
      {"Daemon, Server and Client Op-", 313.6f, 212.8f, 137.0f},
      {"attribute, 220", 126.8f, 222.7f, 53.0f},
      {"tions, 111", 323.6f, 224.7f, 39.0f},
      {"class", 106.9f, 234.3f, 23.0f},
      {"Description, 98", 313.6f, 237.0f, 61.0f},
      {"attribute, 167", 126.8f, 246.6f, 53.0f},
      {"Format Options, 105", 313.6f, 249.2f, 83.0f},
      {"classification", 106.9f, 258.2f, 56.0f},
      {"General Options, 102", 313.6f, 261.4f, 85.0f},
      {"element, 226", 126.8f, 270.5f, 51.0f},
      {"Graphics Options, 110", 313.6f, 273.7f, 90.0f},
      {"CleanID, 95", 106.9f, 282.5f, 57.0f},
      {"Math Options, 109", 313.6f, 285.9f, 75.0f},
      {"CleanIndexKey, 95", 106.9f, 294.5f, 93.0f},
      {"Methods, 98", 313.6f, 298.2f, 50.0f},
      {"CleanLabel, 95", 106.9f, 306.4f, 75.0f},
      {"OPTION SYNOPSIS, 99", 313.6f, 310.4f, 101.0f},
      {"CleanURL, 95", 106.9f, 318.4f, 63.0f},
      {"Options & Arguments, 102", 313.6f, 322.6f, 108.0f},
      {"clip", 106.9f, 330.0f, 15.0f},
      {"Site & Crossreferencing Options,", 313.6f, 334.9f, 137.0f},
      {"attribute, 209", 126.8f, 342.3f, 53.0f},
      {"107", 323.6f, 346.8f, 15.0f},
      {"element, 213", 126.8f, 354.2f, 51.0f},
      {"Source Options, 103", 313.6f, 359.1f, 82.0f},
      {"clippath", 106.9f, 365.8f, 34.0f},
      {"SYNPOSIS, 98", 313.6f, 371.3f, 62.0f},
      {"element, 213", 126.8f, 378.1f, 51.0f},
      {"TeX Conversion Options, 104", 313.6f, 383.5f, 119.0f},
      {"close", 106.9f, 389.8f, 23.0f},
      {"constraint", 283.7f, 395.4f, 43.0f},
      {"attribute, 188, 191", 126.8f, 402.1f, 73.0f},
      {"element, 182", 303.6f, 408.0f, 51.0f},
      {"cmy(LaTeXML::Common::Color::)", 106.9f, 414.5f, 145.0f},
      {"module, 114", 126.8f, 426.0f, 50.0f},
      {"Constructor (LaTeXML::)", 283.7f, 420.3f, 104.0f},
      {"cmyk(LaTeXML::Common::Color::)", 106.9f, 438.4f, 151.0f},
      {"architecture, 15", 303.6f, 432.5f, 62.0f},
      {"module, 115", 126.8f, 449.9f, 50.0f},
      {"Constructor(LaTeXML::Core::Definition::)", 283.7f, 445.3f, 207.0f},
      {"color", 106.9f, 461.5f, 22.0f},
      {"module, 149", 303.6f, 457.0f, 50.0f},
      {"attribute, 172", 126.8f, 473.8f, 53.0f},
      {"Description, 149", 313.6f, 469.2f, 66.0f},
      {"Color(LaTeXML::Common::)", 106.9f, 486.3f, 123.0f},
      {"More about Constructors, 150", 313.6f, 481.5f, 120.0f},
      {"module, 113", 126.8f, 497.7f, 50.0f},
      {"contact", 283.7f, 493.4f, 32.0f},
      {"Exported functions, 113", 136.8f, 509.6f, 96.0f},
      {"element, 224", 303.6f, 505.9f, 51.0f},
      {"Methods, 113", 136.8f, 521.6f, 55.0f},
      {"content", 283.7f, 517.8f, 33.0f},
      {"See also, 114", 136.8f, 533.6f, 53.0f},
      {"attribute, 177", 303.6f, 530.4f, 53.0f},
      {"Color.type", 106.9f, 545.2f, 45.0f},
      {"content-tex", 283.7f, 542.3f, 49.0f},
      {"schema pattern, 167", 126.8f, 557.5f, 80.0f},
      {"attribute, 199, 209", 303.6f, 554.9f, 73.0f},
      {"Colorable.attributes", 106.9f, 569.1f, 86.0f},
      {"CounterValue, 86", 283.7f, 567.1f, 87.0f},
      {"schema pattern, 172", 126.8f, 581.4f, 80.0f},
      {"creator", 283.7f, 579.0f, 31.0f},
      {"colsep", 106.9f, 593.0f, 29.0f},
      {"element, 223", 303.6f, 591.6f, 51.0f},
      {"attribute, 204, 205", 126.8f, 605.3f, 73.0f},
      {"cssstyle", 283.7f, 603.5f, 35.0f},
      {"colspan", 106.9f, 616.9f, 34.0f},
      {"attribute, 167", 303.6f, 616.1f, 53.0f},
      {"attribute, 204, 206", 126.8f, 629.2f, 73.0f},
      {"curvature", 283.7f, 628.0f, 42.0f},
      {"Comment(LaTeXML::Core::)", 106.9f, 641.7f, 126.0f},
      {"attribute, 208", 303.6f, 640.6f, 53.0f},
      {"module, 142", 126.8f, 653.1f, 50.0f},
      {"curve", 283.7f, 652.5f, 24.0f},
      {"Description, 142", 136.8f, 665.1f, 66.0f},
      {"element, 211", 303.6f, 665.1f, 51.0f},
  };
  std::vector<TextItem> raw = piece_items(pieces, 9.0f);
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{106, 126, 385, 549}, 1, 9);
  // Every leaf in one column: the right one's pieces start at its terms.
  for (const auto& leaf : leaves) {
    bool left = false, right = false;
    for (size_t i : leaf.indices) (items[i].item.x >= 283 ? right : left) = true;
    EXPECT_FALSE(left && right) << items[leaf.indices.front()].item.text;
  }
  ASSERT_GE(leaves.size(), 2u);
  EXPECT_LT(items[leaves.front().indices.front()].item.x, 283) << "the left column reads first";
}

// A package's change history balanced over two short columns (`miller`'s
// page 5, its items as the page has them): each change hung under its
// version, its dot leaders run to its page number flush at its column's
// right edge, a change of the left column running on at the top of the
// right one, the narrow columns' lines justified wide. The versions, the
// leaders and the numbers, pieces of their own, stood as columns of a
// table, and the two columns were read across, line by line ("General:
// Added support to argu- Bugfix: Detect isolated minus"); cut apart, the
// left column's spread words ("Changed \millerminus from") lined up with a
// leader's start and were taken for a column of their own. Each column
// reads down, whole, the left first.
TEST(XyCut, ShortChangeHistoryInTwoColumnsReadsColumnByColumn) {
  const std::vector<PagePiece> pieces = {
      {"Change History", 153.7f, 190.7f, 109.0f, 13.0f},
      {"1.0", 153.7f, 228.2f, 12.0f},
      {"(HH).", 365.4f, 228.2f, 24.0f},
      {". . . . . . . . . . . . . . . . . . .", 394.5f, 228.2f, 102.0f},
      {"1", 502.8f, 228.2f, 5.0f},
      {"General: Added support to argu-", 168.6f, 239.1f, 142.0f},
      {"Bugfix:", 360.4f, 244.6f, 29.0f},
      {"Detect isolated minus", 399.2f, 244.6f, 93.0f},
      {"ments with space and numbers", 183.6f, 250.1f, 127.0f},
      {"sign in argument with spaces", 365.4f, 255.6f, 127.0f},
      {"with more than one digit (HH,", 183.6f, 261.1f, 127.0f},
      {"(HH).", 365.4f, 266.5f, 24.0f},
      {". . . . . . . . . . . . . . . . . . .", 394.5f, 266.5f, 102.0f},
      {"1", 502.8f, 266.5f, 5.0f},
      {"BP). . . . . . . . . . . . . . . . . . . . .", 183.6f, 272.0f, 131.6f},
      {"1", 320.9f, 272.0f, 5.0f},
      {"Changed", 178.6f, 283.0f, 35.0f},
      {"\\millerminus", 224.7f, 283.7f, 56.0f, 7.0f},
      {"from", 291.9f, 283.0f, 19.0f},
      {"Bugfix: In some cases, arguments", 360.4f, 283.0f, 132.0f},
      {"\\bar to \\overline due to num-", 183.6f, 293.9f, 127.0f},
      {"without space have been parsed", 365.4f, 293.9f, 127.0f},
      {"bers with more than one digit", 183.6f, 304.9f, 127.0f},
      {"incorrectly (HH).", 365.4f, 304.9f, 69.0f},
      {". . . . . . . . . .", 444.3f, 304.9f, 52.0f},
      {"1", 502.8f, 304.9f, 5.0f},
      {"(HH, BP).", 183.6f, 315.9f, 42.0f},
      {". . . . . . . . . . . . . . .", 234.8f, 315.9f, 80.0f},
      {"1", 320.9f, 315.9f, 5.0f},
      {"1.2", 335.5f, 321.3f, 12.0f},
      {"1.1", 153.7f, 326.8f, 12.0f},
      {"General:", 168.6f, 337.8f, 34.0f},
      {"Add", 211.4f, 337.8f, 17.0f},
      {"a", 237.2f, 337.8f, 5.0f},
      {"documentation", 250.7f, 337.8f, 60.0f},
      {"\\hkl: Make \\hkl robust", 350.5f, 337.8f, 97.0f},
      {". . . . . . . .", 453.1f, 337.8f, 41.0f},
      {"4", 502.8f, 337.8f, 5.0f},
  };
  auto items = work(piece_items(pieces, 8.0f));
  auto leaves = cut_leaves(items, Rect{153, 185, 355, 165}, 1, 8);
  for (const auto& leaf : leaves) {
    bool left = false, right = false;
    for (size_t i : leaf.indices) (items[i].item.x >= 330 ? right : left) = true;
    EXPECT_FALSE(left && right) << "a leaf across both columns: " << items[leaf.indices.front()].item.text;
  }
  // The spread line reads whole with the lines it is hung among.
  const size_t changed = leaf_opening(leaves, items, "Changed");
  ASSERT_LT(changed, leaves.size());
  EXPECT_EQ(changed, leaf_opening(leaves, items, "from"));
  EXPECT_EQ(changed, leaf_opening(leaves, items, "\\bar to"));
  EXPECT_EQ(changed, leaf_opening(leaves, items, "General: Added"));
  EXPECT_LT(leaf_opening(leaves, items, "documentation"), leaf_opening(leaves, items, "Detect isolated"));
}

// Lines under a block, sharing no row with it, and set left of the white
// beside it: a block whose rows are each centred on the region (a title
// over its abstract's head) is no column, and the lines under it read
// after it; a block set from its own left edge right of them (a framed
// listing over a drawing's label) is parted from them down the white.
TEST(XyCut, CentredBlockOverShortLinesIsNoColumn) {
  struct Case {
    const char* what;
    bool centred;
  } cases[] = {{"a centred title block", true}, {"a listing set from its left edge", false}};
  for (const auto& c : cases) {
    auto line = [](const char* text, float x, float y, float w) {
      TextItem t = item(text, x, y);
      t.width = w;
      return t;
    };
    // Centred on 297, the region's middle, or flush at 190.
    auto at = [&](float w) { return c.centred ? 297 - w / 2 : 190.0f; };
    std::vector<TextItem> raw = {line("Paper 999-2021, draft of April 2", at(170), 100, 170),
                                 line("Musings on The Analytical Engine", at(230), 114, 230),
                                 line("Ada Lovelace", at(80), 128, 80), line("ABSTRACT", 45, 150, 65),
                                 line("Mill and store.", 45, 164, 70)};
    auto items = work(raw);
    auto leaves = cut_leaves(items, Rect{45, 100, 504, 76}, 1, 10);
    std::vector<size_t> order;
    for (const auto& leaf : leaves) order.insert(order.end(), leaf.indices.begin(), leaf.indices.end());
    ASSERT_EQ(order.size(), 5u) << c.what;
    const size_t first = order.front();
    EXPECT_EQ(first, c.centred ? 0u : 3u) << c.what << ": " << items[first].item.text;
  }
}

// A table of three columns under a caption across the page and over a
// note across it, both set closer than a banner (`memman`'s table 17.2,
// its items as the page has them): the caption and the note hide the
// white between the table's columns from the page's profile, as lines
// across hide two columns' gutter, but the rows left are cells set apart,
// no columns of lines. The caption and the note stay with the rows, the
// table whole for its own reading.
TEST(XyCut, TableUnderCaptionAndNoteAcrossIsNoColumns) {
  const std::vector<PagePiece> pieces = {
      {"17. BACK MATTER", 127.0f, 78.8f, 84.0f, 10.0f},
      {"Table 17.2: MakeIndex configuration file output parameters", 194.2f, 137.7f, 260.0f, 10.0f},
      {"Keyword", 127.3f, 159.7f, 41.0f, 10.0f},
      {"Default", 258.2f, 159.7f, 33.0f, 10.0f},
      {"Description", 425.2f, 159.7f, 51.0f, 10.0f},
      {"preamble (s)", 98.6f, 176.6f, 59.0f, 10.0f},
      {R"~("\\begin{theindex}\n")~", 209.1f, 177.3f, 120.0f, 9.0f},
      {"Text for the start of the output file", 352.2f, 176.7f, 148.0f, 10.0f},
      {"postamble (s)", 98.6f, 188.6f, 64.0f, 10.0f},
      {R"~("\n\n\\end{theindex}\n")~", 209.1f, 189.3f, 131.0f, 9.0f},
      {"Text at the end of the output file", 352.2f, 188.6f, 141.0f, 10.0f},
      {"group_skip (s)", 98.6f, 205.5f, 70.0f, 10.0f},
      {R"~("\n\n\\indexspace\n")~", 209.1f, 206.2f, 114.0f, 9.0f},
      {"Vertical space before a new letter group", 352.2f, 205.6f, 174.0f, 10.0f},
      {"heading_prefix (s)", 98.6f, 217.5f, 93.0f, 10.0f},
      {R"~("")~", 209.1f, 218.2f, 11.0f, 9.0f},
      {"Prefix for heading for a new letter group", 352.2f, 217.6f, 178.0f, 10.0f},
      {"heading_suffix (s)", 98.6f, 229.4f, 93.0f, 10.0f},
      {R"~("")~", 209.1f, 230.1f, 11.0f, 9.0f},
      {"Suffix for heading for a new letter group", 352.2f, 229.5f, 178.0f, 10.0f},
      {"headings_flag (n)", 98.6f, 241.4f, 89.0f, 10.0f},
      {"0", 209.1f, 242.1f, 6.0f, 9.0f},
      {"A value = 0 inserts nothing between letter", 352.2f, 241.5f, 197.0f, 10.0f},
      {"groups. A value > 0 includes an uppercase", 352.2f, 253.4f, 197.0f, 10.0f},
      {"instance of the new symbol, while a value", 352.2f, 265.4f, 197.0f, 10.0f},
      {"< 0 includes a lowercase instance, all within", 352.2f, 277.3f, 197.0f, 10.0f},
      {"heading_prefix and heading_suffix", 352.2f, 289.3f, 181.0f, 10.0f},
      {"item_0 (s)", 98.6f, 306.2f, 47.0f, 10.0f},
      {R"~("\n\item ")~", 209.1f, 306.9f, 57.0f, 9.0f},
      {"Command inserted in front of a level 0 entry", 352.2f, 306.3f, 196.0f, 10.0f},
      {"item_1 (s)", 98.6f, 318.1f, 47.0f, 10.0f},
      {R"~("\n \subitem ")~", 209.1f, 318.8f, 80.0f, 9.0f},
      {"As above for a level 1 entry", 352.2f, 318.2f, 120.0f, 10.0f},
      {"item_2 (s)", 98.6f, 330.1f, 47.0f, 10.0f},
      {R"~("\n)~", 209.1f, 330.8f, 17.0f, 9.0f},
      {R"~(\subsubitem ")~", 237.6f, 330.8f, 74.0f, 9.0f},
      {"As above for a level 2 entry", 352.2f, 330.2f, 120.0f, 10.0f},
      {"item_01 (s)", 98.6f, 342.0f, 53.0f, 10.0f},
      {R"~("\n \subitem ")~", 209.1f, 342.7f, 80.0f, 9.0f},
      {"Command inserted in front of a level 1 entry", 352.2f, 342.1f, 197.0f, 10.0f},
      {"starting at level 0", 352.2f, 354.1f, 76.0f, 10.0f},
      {"item_12 (s)", 98.6f, 366.0f, 53.0f, 10.0f},
      {R"~("\n)~", 209.1f, 366.6f, 17.0f, 9.0f},
      {R"~(\subsubitem ")~", 237.6f, 366.6f, 74.0f, 9.0f},
      {"Command inserted in front of a level 2 entry", 352.2f, 366.0f, 197.0f, 10.0f},
      {"starting at level 1", 352.2f, 378.0f, 76.0f, 10.0f},
      {"item_x1 (s)", 98.6f, 389.9f, 53.0f, 10.0f},
      {R"~("\n \subitem ")~", 209.1f, 390.6f, 80.0f, 9.0f},
      {"Command inserted in front of a level 1 entry", 352.2f, 389.9f, 197.0f, 10.0f},
      {"when the parent level has no page numbers", 352.2f, 401.9f, 192.0f, 10.0f},
      {"item_x2 (s)", 98.6f, 413.8f, 53.0f, 10.0f},
      {R"~("\n \subitem ")~", 209.1f, 414.5f, 80.0f, 9.0f},
      {"As above for a level 2 entry", 352.2f, 413.8f, 120.0f, 10.0f},
      {"delim_0 (s)", 98.6f, 430.7f, 53.0f, 10.0f},
      {R"~(", ")~", 209.1f, 431.4f, 22.7f, 9.0f},
      {"Delimiter between level 0 entry and first page", 352.2f, 430.8f, 197.0f, 10.0f},
      {"number", 352.2f, 442.8f, 35.0f, 10.0f},
      {"delim_1 (s)", 98.6f, 454.6f, 53.0f, 10.0f},
      {R"~(", ")~", 209.1f, 455.3f, 22.7f, 9.0f},
      {"As above for level 1 entry", 352.2f, 454.7f, 113.0f, 10.0f},
      {"delim_2 (s)", 98.6f, 466.6f, 53.0f, 10.0f},
      {R"~(", ")~", 209.1f, 467.3f, 22.7f, 9.0f},
      {"As above for level 2 entry", 352.2f, 466.7f, 113.0f, 10.0f},
      {"delim_n (s)", 98.6f, 478.6f, 53.0f, 10.0f},
      {R"~(", ")~", 209.1f, 479.2f, 22.7f, 9.0f},
      {"Delimiter between page numbers", 352.2f, 478.6f, 147.0f, 10.0f},
      {"delim_r (s)", 98.6f, 490.5f, 53.0f, 10.0f},
      {R"~("-")~", 209.1f, 491.2f, 17.0f, 9.0f},
      {"Designator for a page range", 352.2f, 490.6f, 122.0f, 10.0f},
      {"encap_prefix (s)", 98.6f, 507.5f, 81.0f, 10.0f},
      {R"~("\\")~", 209.1f, 508.2f, 23.0f, 9.0f},
      {"Prefix in front of a page encapsulator", 352.2f, 507.5f, 163.0f, 10.0f},
      {"encap_infix (s)", 98.6f, 519.4f, 76.0f, 10.0f},
      {R"~("{")~", 209.1f, 520.1f, 17.0f, 9.0f},
      {"Infix for a page encapsulator", 352.2f, 519.5f, 126.0f, 10.0f},
      {"encap_suffix (s)", 98.6f, 531.4f, 81.0f, 10.0f},
      {R"~("}")~", 209.1f, 532.1f, 17.0f, 9.0f},
      {"Suffix for a page encapsulator", 352.2f, 531.4f, 131.0f, 10.0f},
      {"page_precedence (s)", 98.6f, 548.3f, 99.0f, 10.0f},
      {R"~("rnaRA")~", 209.1f, 549.0f, 40.0f, 9.0f},
      {"Page number precedence for sorting. r and", 352.2f, 548.4f, 197.0f, 10.0f},
      {"R are lower- and uppercase roman; a and A", 352.2f, 560.4f, 197.0f, 10.0f},
      {"are lower- and uppercase alphabetic; n is nu-", 352.2f, 572.3f, 197.0f, 10.0f},
      {"meric", 352.2f, 584.3f, 25.0f, 10.0f},
      {"line_max (n)", 98.6f, 601.2f, 60.0f, 10.0f},
      {R"~("72")~", 209.1f, 601.8f, 23.0f, 9.0f},
      {"Maximum length of an output line", 352.2f, 601.2f, 152.0f, 10.0f},
      {"indent_space (s)", 98.6f, 613.1f, 81.0f, 10.0f},
      {R"~("\t\t")~", 209.1f, 613.8f, 34.0f, 9.0f},
      {"Indentation commands for wrapped lines", 352.2f, 613.2f, 183.0f, 10.0f},
      {"indent_length (n)", 98.6f, 625.1f, 89.0f, 10.0f},
      {R"~("16")~", 209.1f, 625.8f, 23.0f, 9.0f},
      {"Indentation length for wrapped lines", 352.2f, 625.1f, 163.0f, 10.0f},
      {R"~((s) of type string, (n) of type number,"\n" and"\t" are newline and tab.)~", 162.5f, 639.5f,
       323.0f, 10.0f},
      {"316", 126.8f, 690.1f, 15.0f, 10.0f},
  };
  std::vector<TextItem> raw = piece_items(pieces, 10.0f);
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{98.6f, 78.7f, 451, 622}, 0, 10);
  const size_t rows = leaf_opening(leaves, items, "preamble (s)");
  ASSERT_LT(rows, leaves.size());
  EXPECT_EQ(leaf_opening(leaves, items, "Table 17.2"), rows);
  EXPECT_EQ(leaf_opening(leaves, items, "(s) of type string"), rows);
}

// A recipe's page (`makecookbook`): a title and a paragraph across it,
// the ingredients in a column of short lines beside the steps, whose
// column opens with two ingredients more, boxed notes across the page
// under them. The first lines of the two columns stand level, and so do a
// few lower down: each is read with its own column, the left one's lines
// before the right one's, not wholly with the left column.
TEST(XyCut, LevelLinesOfTwoColumnsReadEachWithItsColumn) {
  const std::vector<PagePiece> pieces = {
      {"A – Lemon Roasted Potatoes", 214.7f, 85.5f, 192, 30},
      {"T", 109.9f, 121.6f, 19, 13},
      {"his is a recipe story. Nunc sed pede. Praesent vitae lectus. Praesent neque", 141.2f, 121.6f, 370,
       13},
      {"justo, vehicula eget, interdum id, facilisis et, nibh. Phasellus at purus et libero", 135.7f, 137.2f,
       375, 13},
      {"lacinia dictum. Fusce aliquet. Nulla eu ante placerat leo semper dictum. Mauris", 109.9f, 152.7f, 401,
       13},
      {"metus. Curabitur lobortis. Curabitur sollicitudin hendrerit nunc. Donec ultrices", 109.9f, 168.3f,
       401, 13},
      {"lacus id ipsum.", 109.9f, 183.8f, 73, 13},
      {"2 pounds baby Dutch gold potatoes, washed", 90.0f, 212.2f, 213},
      {"Juice and zest from 1 large lemon", 315.3f, 212.2f, 160},
      {"and cut in half", 100.9f, 225.7f, 68},
      {"1/2 cup chopped Italian parsley", 315.5f, 227.7f, 143},
      {"1/2 cup water", 90.0f, 241.3f, 59},
      {"1. Preheat oven to 375 convection.", 315.5f, 250.4f, 149, 11},
      {"1/4 cup extra-virgin olive oil", 90.0f, 256.8f, 127},
      {"2. In a 9 x 13-inch baking dish, combine all ingredi-", 315.5f, 266.0f, 217, 11},
      {"4 cloves garlic, finely minced", 89.7f, 272.4f, 137},
      {"ents except parsley.", 328.7f, 279.6f, 78, 11},
      {"1/2 teaspoon salt", 90.0f, 287.9f, 76},
      {"3. Roast for 30 minutes.", 315.5f, 295.1f, 103, 11},
      {"Several grinds of black pepper", 90.0f, 303.4f, 144},
      {"4. Stir potatoes and roast another 15 minutes or until", 315.5f, 310.7f, 216, 11},
      {"1/2 teaspoon dried oregano", 90.0f, 319.0f, 126},
      {"well done.", 328.3f, 324.3f, 42, 11},
      {"1/2 teaspoon Pimenton", 90.0f, 334.5f, 106},
      {"5. Serve sprinkled with parsley.", 315.5f, 339.9f, 130, 11},
      {"Recipe courtesy of Rosalie D'Amico", 390.3f, 365.4f, 138, 11},
      {"Food for Thought", 105.6f, 384.5f, 108, 14},
      {"Add 1/2 cup pitted kalamata olives before roasting. The olives mellow out and add a nice salty note",
       105.2f, 411.5f, 410, 11},
      {"with the long roasting time.", 105.2f, 425.1f, 114, 11},
      {"Chefnotes", 105.6f, 457.1f, 61, 14},
      {"If your oven has a convection roast option, use that.", 118.0f, 482.6f, 213, 11},
  };
  auto items = work(piece_items(pieces, 10.0f));
  // The notes' boxes, drawn.
  const std::vector<Rect> boxes = {Rect{90, 381, 441, 64.5f}, Rect{90, 454.5f, 441, 47.5f}};
  auto leaves = cut_leaves(items, Rect{89.684f, 85.5047f, 442.797f, 519.393f}, 1, 11, boxes);
  const size_t left = leaf_opening(leaves, items, "2 pounds"), right = leaf_opening(leaves, items, "Juice");
  ASSERT_LT(left, leaves.size());
  ASSERT_LT(right, leaves.size());
  EXPECT_LT(left, right);
  for (const char* l : {"and cut in half", "1/2 teaspoon dried oregano", "1/2 teaspoon Pimenton"})
    EXPECT_LT(leaf_opening(leaves, items, l), right) << l;
  for (const char* r : {"1/2 cup chopped", "1. Preheat", "well done.", "5. Serve"})
    EXPECT_GE(leaf_opening(leaves, items, r), right) << r;
}

// A section's bold head, a paragraph across the page, then a table of
// names and their descriptions in three groups, each group's short head
// running across the white between the two columns, a note across them at
// the foot and the folio under it, apart (`chickenize`'s overview). The
// paragraph reads whole, each name with its description, then the note and
// the folio.
TEST(XyCut, TableGroupHeadsUnderAHeadedParagraphReadRowByRow) {
  std::vector<PagePiece> pieces = {
      {"For the Impatient:", 95.4f, 93.2f, 118.3f, 16.4f},
      {"A small and incomplete overview of the functions offered by this package.2", 91.5f, 117.9f, 339.9f},
      {"Of course, the label", 437.6f, 117.9f, 82.6f},
      {"“complete nonsense” depends on what you are doing . . . The links take you to the", 90.7f, 130.8f,
       429.5f},
      {"more complete list with explanations further below.", 91.8f, 142.8f, 245.1f},
  };
  float y = 166.2f;
  size_t rows = 0;
  for (size_t group : {5u, 10u, 13u}) {
    pieces.push_back({"group of functions", 166.8f, y, 100.0f});
    y += 15.8f;
    for (size_t k = 0; k < group; ++k, ++rows, y += 13.6f) {
      pieces.push_back({"", 108.5f, y, 40.0f + static_cast<float>(rows % 4) * 12.0f});
      pieces.push_back({"", 211.3f, y, 120.0f + static_cast<float>(rows % 5) * 35.0f});
    }
    y += 10.8f;
  }
  const float foot = y + 4.0f;
  pieces.push_back({"2 If you notice that something is missing, please help me improving it.", 104.7f, foot,
                    318.3f, 8.0f});
  pieces.push_back({"chicken 2", 285.9f, foot + 36.0f, 40.3f, 12.4f});
  std::vector<std::string> texts;
  for (size_t k = 0, row = 0; k < pieces.size(); ++k)
    if (!*pieces[k].text) {
      texts.push_back((pieces[k].x < 200 ? "name" : "what it does, row ") + std::to_string(row));
      if (pieces[k].x > 200) ++row;
    }
  std::vector<TextItem> raw = piece_items(pieces, 11.4f);
  for (size_t k = 0, t = 0; k < raw.size(); ++k)
    if (raw[k].text.empty()) raw[k].text = texts[t++];
  for (auto& t : raw)
    if (t.text == "For the Impatient:" || t.text == "group of functions") t.font_name = "Times-Bold";
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{90.7f, 93.2f, 430.0f, foot + 50.0f - 93.2f}, 0, 11.4f);
  const size_t intro = leaf_opening(leaves, items, "A small and incomplete");
  ASSERT_LT(intro, leaves.size());
  EXPECT_EQ(leaf_opening(leaves, items, "Of course, the label"), intro);
  size_t last = 0;
  for (size_t r = 0; r < rows; ++r) {
    const size_t name = leaf_opening(leaves, items, "name" + std::to_string(r), true);
    ASSERT_LT(name, leaves.size()) << r;
    EXPECT_EQ(leaf_opening(leaves, items, "what it does, row " + std::to_string(r), true), name) << r;
    last = std::max(last, name);
  }
  const size_t note = leaf_opening(leaves, items, "2 If you notice");
  EXPECT_GT(note, last);
  const size_t folio = leaf_opening(leaves, items, "chicken 2");
  EXPECT_GE(folio, note);
  EXPECT_LT(folio, leaves.size());
}

// A listing beside the framed result it typesets (`lshort-tr`'s theorems,
// its lines and frame as the page has them), the box centred on the
// listing's height: the frame hides the white between the two from the
// profile, and the listing's first lines stand over the white beside the
// box once they are left out. They are code, no lines across two columns
// of prose: the listing reads whole.
TEST(XyCut, ListingBesideItsResultKeepsItsFirstLines) {
  struct Piece {
    const char* text;
    float x, y, width, height;
    bool code;
  };
  const std::vector<Piece> pieces = {
      {R"~(\newtheorem{yasa}{Yasa})~", 113.39f, 409.25f, 120.00f, 8.00f, true},
      {R"~(\newtheorem{yon}[yasa]{Yönetmelik})~", 113.39f, 421.20f, 178.00f, 8.00f, true},
      {R"~(% Doküman içinde kullan)~", 113.39f, 433.16f, 120.00f, 8.00f, true},
      {R"~(\begin{yasa} \label{patron})~", 113.39f, 445.11f, 141.00f, 8.00f, true},
      {R"~(Patron haklıdır.)~", 113.39f, 457.07f, 84.00f, 8.00f, true},
      {R"~(\end{yasa})~", 113.39f, 469.02f, 52.00f, 8.00f, true},
      {R"~(Yasa 1. Patron haklıdır.)~", 306.82f, 462.61f, 110.00f, 9.00f, false},
      {R"~(\begin{yon}[önemli])~", 113.39f, 480.98f, 99.00f, 8.00f, true},
      {R"~(Yönetmelik 2 (önemli). Patron daima)~", 306.82f, 483.53f, 181.00f, 9.00f, false},
      {R"~(Patron daima haklıdır.)~", 113.39f, 492.94f, 115.00f, 8.00f, true},
      {R"~(haklıdır.)~", 306.82f, 495.62f, 36.00f, 9.00f, false},
      {R"~(\end{yon})~", 113.39f, 504.89f, 47.00f, 8.00f, true},
      {R"~(\begin{yasa})~", 113.39f, 516.84f, 63.00f, 8.00f, true},
      {R"~(Yasa 3. Eğer patron haksızsa, 1 No.lu ya-)~", 306.82f, 516.41f, 181.00f, 9.00f, false},
      {R"~(Eğer patron haksızsa,)~", 113.39f, 528.80f, 110.00f, 8.00f, true},
      {R"~(saya bakın.)~", 306.82f, 528.49f, 48.00f, 9.00f, false},
      {R"~(\ref{patron} No.lu)~", 113.39f, 540.76f, 94.00f, 8.00f, true},
      {R"~(yasaya bakın.)~", 113.39f, 552.71f, 68.00f, 8.00f, true},
      {R"~(\end{yasa})~", 113.39f, 564.67f, 52.00f, 8.00f, true},

  };
  std::vector<TextItem> raw;
  for (const auto& p : pieces) {
    auto t = item(p.text, p.x, p.y, p.height);
    t.width = p.width;
    t.font_name = p.code ? "LMTypewriter10-Regular" : "LMRoman10-Italic";
    raw.push_back(std::move(t));
  }
  auto items = work(raw);
  auto leaves =
      cut_leaves(items, Rect{113.4f, 400.6f, 387.3f, 181.0f}, 0, 9, {Rect{298.2f, 435.5f, 201.5f, 110.3f}});
  EXPECT_EQ(leaf_opening(leaves, items, "\\newtheorem{yasa}"),
            leaf_opening(leaves, items, "\\begin{yasa} \\label"));
}

// A poem's source beside the poem it prints, a rule down the white between
// (`poetrytex`'s page 15, its pieces as the page has them): the verse's
// short hung lines and the words of a narrow justified line standing apart
// made the region a sparse table's, so its rows were read into one another.
// The source's longest line runs past the rule, and the page's number
// stands under it. The source reads whole, apart from the poem.
TEST(XyCut, SourceBesideItsResultAcrossARuleReadsApart) {
  const std::vector<PagePiece> pieces = {
      {"\\numberpoems", 144.7f, 429.7f, 63.0f, 8.0f},
      {"\\numbertop", 144.7f, 441.7f, 52.0f, 8.0f},
      {"IV", 404.9f, 439.2f, 15.0f, 11.0f},
      {"\\renewcommand*{\\titlepoemnum}{%", 144.7f, 453.6f, 162.0f, 8.0f},
      {"The Lady of Shalott", 353.1f, 453.2f, 119.0f, 11.0f},
      {"\\unskip\\Roman{poemnum}\\\\}", 155.2f, 465.6f, 131.0f, 8.0f},
      {"Alfred Tennyson (1842)", 361.1f, 466.5f, 103.0f, 9.0f},
      {"\\renewcommand*{\\toppoemnum}{", 144.7f, 477.5f, 146.0f, 8.0f},
      {"\\unskip\\roman{poemnum}.\\ }", 155.2f, 489.5f, 136.0f, 8.0f},
      {"On either side the river lie", 351.5f, 485.5f, 115.0f, 9.0f},
      {"Long fields of barley and of", 351.5f, 497.4f, 122.0f, 9.0f},
      {"\\begin{poem}%", 144.7f, 513.4f, 68.0f, 8.0f},
      {"rye,", 366.4f, 509.4f, 16.0f, 9.0f},
      {"{The Lady of Shalott}%", 144.7f, 525.4f, 115.0f, 8.0f},
      {"That clothe the wold and", 351.5f, 521.3f, 122.0f, 9.0f},
      {"{Alfred Tennyson (1842)}", 144.7f, 537.3f, 126.0f, 8.0f},
      {"meet the sky;", 366.4f, 533.3f, 59.0f, 9.0f},
      {"On either side the river lie\\\\", 144.7f, 549.3f, 157.0f, 8.0f},
      {"And through the field the", 351.5f, 545.2f, 122.0f, 9.0f},
      {"Long fields of barley and", 144.7f, 561.2f, 131.0f, 8.0f},
      {"road runs by", 366.4f, 557.2f, 55.0f, 9.0f},
      {"of rye,\\\\", 144.7f, 573.2f, 47.0f, 8.0f},
      {"To many-towered Camelot;", 351.5f, 569.1f, 118.0f, 9.0f},
      {"That clothe the wold and meet", 144.7f, 585.1f, 152.0f, 8.0f},
      {"And up and down the people", 351.5f, 581.1f, 122.0f, 9.0f},
      {"the sky;\\\\", 144.7f, 597.1f, 52.0f, 8.0f},
      {"go,", 366.4f, 593.1f, 13.0f, 9.0f},
      {"And through the field the road", 144.7f, 609.0f, 157.0f, 8.0f},
      {"Gazing where the lilies blow", 351.5f, 605.0f, 122.0f, 9.0f},
      {"runs by\\\\", 144.7f, 621.0f, 47.0f, 8.0f},
      {"Round an island there be-", 351.5f, 617.0f, 122.0f, 9.0f},
      {"To many-towered Camelot;\\\\", 144.7f, 633.0f, 136.0f, 8.0f},
      {"low,", 366.4f, 628.9f, 17.0f, 9.0f},
      {"And up and down the people go,\\\\", 144.7f, 644.9f, 182.0f, 8.0f},
      {"The island of Shalott\u2014", 351.5f, 640.9f, 102.0f, 9.0f},
      {"Gazing where the lilies blow\\\\", 144.7f, 656.9f, 157.0f, 8.0f},
      {"Round an island there below,\\\\", 144.7f, 668.8f, 157.0f, 8.0f},
      {"The island of Shalott---", 144.7f, 680.8f, 126.0f, 8.0f},
      {"\\end{poem}", 144.7f, 692.7f, 52.0f, 8.0f},
      {"15", 316.6f, 744.5f, 10.0f, 9.0f},
  };
  std::vector<TextItem> raw = piece_items(pieces, 9.0f);
  for (auto& t : raw) t.font_name = t.x < 300 ? "CMTT10" : "CMR10";
  auto items = work(raw);
  auto leaves =
      cut_leaves(items, Rect{73.8f, 424.4f, 424.9f, 329.2f}, 1, 7.95f, {}, {Rect{321.6f, 425.8f, 0, 275.2f}});
  const size_t source = leaf_opening(leaves, items, "\\begin{poem}%", true);
  ASSERT_LT(source, leaves.size());
  EXPECT_NE(leaf_opening(leaves, items, "rye,", true), source);
  for (const char* line : {"{The Lady of Shalott}%", "And up and down the people go,\\\\", "\\end{poem}"})
    EXPECT_EQ(leaf_opening(leaves, items, line, true), source) << line;
}

// A numbered listing whose blank fifth line keeps its number alone on its
// row (as `codebox` sets its examples, the pieces as the page has them):
// the white round that number is the blank line's, no gap between two
// blocks. Cut there, the listing read as two, the number between them.
// Without the number the blank line is white between two blocks.
TEST(XyCut, ListingKeepsItsNumberedBlankLine) {
  struct Piece {
    const char* text;
    float x, y, width, height;
  };
  const std::vector<Piece> pieces = {
      {R"~(\centering)~", 133.77f, 327.70f, 47.00f, 7.00f},
      {R"~(\begin{codebox}{A title})~", 133.77f, 338.65f, 113.00f, 7.00f},
      {R"~(#include <stdio.h>)~", 143.18f, 349.61f, 85.00f, 7.00f},
      {R"~(#include <stdlib.h>)~", 143.18f, 360.57f, 89.00f, 7.00f},
      {R"~(int main(void))~", 143.18f, 382.49f, 66.00f, 7.00f},
      {R"~({)~", 143.18f, 393.45f, 5.00f, 7.00f},
      {R"~(printf("Hello World!\n");)~", 162.01f, 404.41f, 118.00f, 7.00f},
      {R"~(return 0;)~", 162.01f, 415.37f, 42.00f, 7.00f},
      {R"~(})~", 143.18f, 426.33f, 5.00f, 7.00f},
      {R"~(\end{codebox})~", 133.77f, 437.28f, 61.00f, 7.00f},
  };
  struct Case {
    const char* name;
    bool blank_numbered;  // the blank line's number stands on its row
    bool apart;           // lines 4 and 6 read in two regions
  } cases[] = {{"the blank line numbered", true, false}, {"the blank line without its number", false, true}};
  for (const auto& c : cases) {
    std::vector<TextItem> raw;
    for (const auto& p : pieces) {
      auto t = item(p.text, p.x, p.y, p.height);
      t.width = p.width;
      t.font_name = "CMTT9";
      raw.push_back(std::move(t));
    }
    for (int n = 1; n <= 11; ++n) {
      if (n == 5 && !c.blank_numbered) continue;
      auto t = item(std::to_string(n), n < 10 ? 126.14f : 123.49f, 329.72f + 10.958f * float(n - 1), 4.0f);
      t.width = n < 10 ? 3.0f : 5.0f;
      t.font_name = "CMSS8";
      raw.push_back(std::move(t));
    }
    auto items = work(raw);
    auto leaves = cut_leaves(items, Rect{123.49f, 327.70f, 156.52f, 116.58f}, 1, 7);
    const size_t four = leaf_opening(leaves, items, "#include <stdlib.h>");
    ASSERT_LT(four, leaves.size()) << c.name;
    EXPECT_EQ(leaf_opening(leaves, items, "int main(void)") != four, c.apart) << c.name;
    if (c.blank_numbered) {
      EXPECT_EQ(leaf_opening(leaves, items, "5", true), four) << c.name;
    }
  }
}

// An index in the doc package's three columns (`galois`' last page, its
// pieces as the page has them): rows lined up across the columns, short
// pieces that read as a table's rows at the top, long names running on
// into the next column ("\\@GALOISmytwoheadrightarrowreduc" over "\\␣").
// The top rows were cut off and read across, the rest left one region.
// Each piece goes to the column it starts in; the columns read in turn.
TEST(XyCut, DocIndexColumnsReadInTurn) {
  const std::vector<PagePiece> pieces = {
      {".", 176.1f, 129.1f, 3.0f},
      {"24, 105, 118, 145", 188.4f, 129.1f, 68.0f},
      {". . . . . . . . .", 297.3f, 129.1f, 47.0f},
      {"39, 76", 353.1f, 129.1f, 24.0f},
      {"G", 438.6f, 129.6f, 8.0f},
      {"\\@GALOIStotalheight", 265.9f, 140.6f, 89.0f},
      {". .", 229.1f, 140.8f, 8.0f},
      {"\\@GALOISgammatag", 144.7f, 141.3f, 75.0f},
      {". . . . . . . .", 427.3f, 141.4f, 41.0f},
      {"1, 161", 474.2f, 141.4f, 24.0f},
      {"\\GaloiS", 387.2f, 141.9f, 33.0f},
      {". . . . . . . . .", 297.3f, 151.1f, 47.0f},
      {"24,", 350.4f, 151.1f, 12.0f},
      {". . .", 176.1f, 151.7f, 14.0f},
      {"58, 65, 68,", 199.6f, 151.7f, 41.0f},
      {". . . . . . . .", 427.3f, 153.6f, 41.0f},
      {"1, 158", 474.2f, 153.6f, 24.0f},
      {"\\Galois", 387.2f, 154.1f, 33.0f},
      {"102,", 295.8f, 162.0f, 16.0f},
      {"121–124,", 320.4f, 162.0f, 35.0f},
      {"147", 363.4f, 162.0f, 14.0f},
      {"105, 119, 137, 146", 174.6f, 162.7f, 81.0f},
      {". . . . . . . .", 427.3f, 165.9f, 41.0f},
      {"1, 151", 474.2f, 165.9f, 24.0f},
      {"\\galoiS", 387.2f, 166.4f, 33.0f},
      {"\\@GALOIStwoheadleftarrow", 265.9f, 173.5f, 113.0f},
      {". . . .", 218.1f, 174.3f, 19.0f},
      {"\\@GALOISheight", 144.7f, 174.8f, 66.0f},
      {". . . . .", 427.3f, 178.1f, 25.0f},
      {"1, 53, 150", 459.4f, 178.1f, 39.0f},
      {"\\galois", 387.2f, 178.6f, 33.0f},
      {". . . . . . . .", 297.3f, 183.9f, 41.0f},
      {"159, 160", 343.9f, 183.9f, 33.0f},
      {".", 176.1f, 185.3f, 3.0f},
      {"24, 101, 115–", 188.3f, 185.3f, 53.0f},
      {". . . .", 443.9f, 190.3f, 19.0f},
      {"37,", 471.7f, 190.3f, 12.0f},
      {"\\Galois@put", 387.2f, 190.8f, 52.0f},
      {"\\@GALOIStwoheadrightarrow", 265.9f, 195.4f, 118.0f},
      {"118, 120, 122, 124", 174.6f, 196.2f, 81.0f},
      {"126, 128, 134, 146", 417.0f, 201.3f, 81.0f},
      {". . . .", 297.3f, 205.8f, 19.0f},
      {"152, 153, 162", 324.4f, 205.8f, 53.0f},
      {".", 234.7f, 207.8f, 3.0f},
      {"\\@GALOISleftarrow", 144.7f, 208.3f, 80.0f},
      {". .", 471.6f, 213.5f, 8.0f},
      {"\\GaloisArrowsSep", 387.2f, 214.0f, 75.0f},
      {"\\@GALOIStwoheadrightarrowreduc", 265.9f, 217.3f, 141.0f},
      {". . . . . . . .", 176.1f, 218.8f, 41.0f},
      {"77, 128", 227.3f, 218.8f, 29.0f},
      {". . . . .", 418.5f, 224.5f, 25.0f},
      {"3, 22, 91, 97", 449.2f, 224.5f, 49.0f},
      {". . . . . . . .", 297.3f, 227.8f, 41.0f},
      {"156, 157", 343.9f, 227.8f, 33.0f},
      {"\\@GALOISleftarrowfill", 144.7f, 230.9f, 99.0f},
      {".", 477.1f, 236.7f, 3.0f},
      {"\\GaloisArrowTagSep", 387.2f, 237.2f, 85.0f},
      {". . . . .", 333.8f, 238.7f, 25.0f},
      {"\\@GALOISwidth", 265.9f, 239.2f, 61.0f},
      {". . . . . . . . .", 176.1f, 241.4f, 47.0f},
      {"42, 78", 231.9f, 241.4f, 24.0f},
      {". . .", 418.5f, 247.7f, 14.0f},
      {"3, 23, 109,", 441.9f, 247.7f, 42.0f},
      {".", 297.3f, 249.7f, 3.0f},
      {"24, 62, 71, 73,", 305.9f, 249.7f, 56.0f},
      {"\\@GALOISmytwoheadleftarrow", 144.7f, 253.5f, 122.0f},
      {"112, 117, 142, 143", 417.0f, 258.7f, 81.0f},
      {"75, 77, 130, 136, 148", 295.8f, 260.6f, 81.0f},
      {". . . .", 176.1f, 264.0f, 19.0f},
      {"158, 159, 162", 203.2f, 264.0f, 53.0f},
      {"\\GaloisArrowThickness", 387.2f, 271.4f, 99.0f},
      {".", 328.2f, 271.6f, 3.0f},
      {"12, 47, 50", 338.3f, 271.6f, 39.0f},
      {"\\@ifnextchar", 265.9f, 272.1f, 56.0f},
      {"\\@GALOISmytwoheadrightarrow", 144.7f, 276.1f, 127.0f},
      {"3, 21, 99, 100, 114", 425.1f, 281.9f, 73.0f},
      {". . . . . . . .", 176.1f, 286.6f, 41.0f},
      {"151, 152", 222.7f, 286.6f, 33.0f},
      {". . . . . . .", 432.9f, 294.1f, 36.0f},
      {"1, 154", 474.2f, 294.1f, 24.0f},
      {"\\galoiSr", 387.2f, 294.6f, 38.0f},
      {"\\@GALOISmytwoheadrightarrowreduc", 144.7f, 298.7f, 151.0f},
      {". . . . . . . . . . . .", 284.0f, 302.0f, 63.0f},
      {"57, 58", 353.1f, 302.0f, 24.0f},
      {"\\␣", 265.9f, 302.5f, 9.0f},
      {"\\GaloisStyle 2, 20, 57, 58", 387.2f, 306.3f, 111.0f},
      {". . . . . . . .", 176.1f, 309.1f, 41.0f},
      {"154, 156", 222.7f, 309.1f, 33.0f},
      {".", 234.7f, 320.8f, 3.0f},
      {"\\@GALOISrightarrow", 144.7f, 321.3f, 85.0f},
      {"C", 317.7f, 321.9f, 8.0f},
      {"R", 438.8f, 331.6f, 8.0f},
      {". . . . . . . .", 176.1f, 331.7f, 41.0f},
      {"75, 126", 227.3f, 331.7f, 29.0f},
      {". . . . . . . . . .", 300.6f, 332.4f, 52.0f},
      {"1, 2", 362.3f, 332.4f, 15.0f},
      {"\\color", 265.9f, 332.9f, 28.0f},
      {". . . . . . . . . . .", 295.1f, 343.3f, 58.0f},
      {"1, 10", 357.6f, 343.3f, 20.0f},
      {". . . .", 466.0f, 343.3f, 19.0f},
      {"8", 493.8f, 343.3f, 5.0f},
      {"\\@GALOISrightarrowfill", 144.7f, 343.8f, 104.0f},
      {"\\comp", 265.9f, 343.8f, 24.0f},
      {"\\RequirePackage", 387.2f, 343.8f, 71.0f},
  };
  std::vector<TextItem> raw = piece_items(pieces, 9.0f);
  auto items = work(raw);
  auto column = [&](size_t i) { return items[i].item.x < 264 ? 0 : items[i].item.x < 386 ? 1 : 2; };
  auto leaves = cut_leaves(items, Rect{144, 128, 388, 226}, 1, 9);
  EXPECT_EQ(expect_columns_in_turn(items, leaves, 0, column), 2);
  // A line of prose across the columns makes the region no index.
  raw.push_back(item("The names of the package, each set in typewriter type", 144.7f, 352.0f, 9.0f));
  raw.back().width = 300.0f;
  auto with_prose = work(raw);
  EXPECT_FALSE(index_columns_cut(with_prose, all_of(with_prose), 4.5f));
}

// The doc package's three index columns (`coop-writing`'s first index
// page, the foot of its columns, its pieces as the page has them), a name
// too long for the middle column run on up to the third column's name on
// its row, the two read as one piece ("\\cftcomentariorefnumwidth
// \\cw@commentref"). The index's own cut gave up on the page for it, and
// the white cut that read it instead parted the first column down its
// middle, the references after the leaders from their names. Each piece
// goes to the column it starts in; the columns read in turn.
TEST(XyCut, DocIndexNamesRunTogetherKeepTheColumns) {
  const std::vector<PagePiece> pieces = {
      {". . .", 353.8f, 202.7f, 14.0f},
      {". . . . . . . . . . .", 430.8f, 202.7f, 58.0f},
      {"202", 493.5f, 202.7f, 14.0f},
      {"Symbols", 190.0f, 203.1f, 39.0f, 8.0f},
      {"\\@showdrafttrue", 274.9f, 203.1f, 70.0f, 8.0f},
      {"\\color", 396.1f, 203.1f, 28.0f, 8.0f},
      {". . . . . . .", 306.3f, 213.6f, 36.0f},
      {"19, 38, 51", 347.2f, 213.6f, 39.0f},
      {".", 243.6f, 213.8f, 3.0f},
      {"\\@beanonymousfalse", 153.7f, 214.2f, 85.0f, 8.0f},
      {". . . . . . . .", 447.4f, 214.2f, 41.0f},
      {"469", 493.5f, 214.2f, 14.0f},
      {"\\colorbox", 396.1f, 214.7f, 42.0f, 8.0f},
      {". . . . . . .", 185.1f, 224.7f, 36.0f},
      {"12, 66, 73", 226.0f, 224.7f, 39.0f},
      {"\\@showsubjectsfalse", 274.9f, 225.3f, 89.0f, 8.0f},
      {". . . . . . . .", 447.4f, 225.8f, 41.0f},
      {"242", 493.5f, 225.8f, 14.0f},
      {"\\colorlet", 396.1f, 226.3f, 42.0f, 8.0f},
      {".", 243.6f, 235.8f, 3.0f},
      {". . . . . . .", 306.3f, 235.8f, 36.0f},
      {"10, 58, 69", 347.2f, 235.8f, 39.0f},
      {"\\@beanonymoustrue", 153.7f, 236.3f, 80.0f, 8.0f},
      {"\\coopwritingversion", 396.1f, 237.9f, 89.0f, 8.0f},
      {". . . .", 185.1f, 246.8f, 19.0f},
      {"21, 34, 54, 62", 211.2f, 246.8f, 54.0f},
      {".", 364.8f, 246.9f, 3.0f},
      {"\\@showsubjectstrue", 274.9f, 247.4f, 85.0f, 8.0f},
      {". . . . . . . . . . .", 427.5f, 248.3f, 58.0f},
      {"1, 2", 492.5f, 248.3f, 15.0f},
      {". . . . . . .", 306.3f, 257.9f, 36.0f},
      {"24, 37, 50", 347.2f, 257.9f, 39.0f},
      {"\\@cwmemoirdefensefalse", 153.7f, 258.3f, 103.0f, 8.0f},
      {". . . . . . . .", 447.4f, 259.9f, 41.0f},
      {"118", 493.5f, 259.9f, 14.0f},
      {"\\cor@cand", 396.1f, 260.4f, 42.0f, 8.0f},
      {". . . . . . . . . . .", 185.1f, 268.8f, 58.0f},
      {"114", 251.1f, 268.8f, 14.0f},
      {"\\@showsugestaofalse", 274.9f, 269.5f, 89.0f, 8.0f},
      {". . .", 452.9f, 271.5f, 14.0f},
      {"121, 462", 474.1f, 271.5f, 33.0f},
      {"\\cor@citar", 396.1f, 272.0f, 47.0f, 8.0f},
      {". . . . . . .", 306.3f, 280.0f, 36.0f},
      {"11, 61, 70", 347.2f, 280.0f, 39.0f},
      {"\\@cwmemoirdefensetrue", 153.7f, 280.4f, 99.0f, 8.0f},
      {". . . . . .", 458.4f, 283.0f, 30.0f},
      {"\\cor@hldraft", 396.1f, 283.5f, 56.0f, 8.0f},
      {". . . . . . . . . . .", 185.1f, 290.9f, 58.0f},
      {"111", 251.1f, 290.9f, 14.0f},
      {".", 364.8f, 291.2f, 3.0f},
      {"\\@showsugestaotrue", 274.9f, 291.6f, 85.0f, 8.0f},
      {".", 427.5f, 294.0f, 3.0f},
      {"122, 469, 470, 480", 435.2f, 294.0f, 72.0f},
      {". . . . . . .", 306.3f, 302.1f, 36.0f},
      {"23, 36, 53", 347.2f, 302.1f, 39.0f},
      {"\\@cwtoclofttitlesfalse", 153.7f, 302.4f, 103.0f, 8.0f},
      {".", 447.4f, 305.6f, 3.0f},
      {"120, 273, 304", 454.6f, 305.6f, 53.0f},
      {"\\cor@main", 396.1f, 306.1f, 42.0f, 8.0f},
      {". . . . . . . . . . . .", 185.1f, 312.9f, 63.0f},
      {"18", 255.7f, 312.9f, 9.0f},
      {". . .", 353.8f, 313.3f, 14.0f},
      {"\\@showtodofalse", 274.9f, 313.8f, 70.0f, 8.0f},
      {". . . . . . . .", 447.4f, 317.1f, 41.0f},
      {"117", 493.5f, 317.1f, 14.0f},
      {"\\cor@prof", 396.1f, 317.6f, 42.0f, 8.0f},
      {". . . . . . .", 306.3f, 324.3f, 36.0f},
      {"13, 63, 74", 347.2f, 324.3f, 39.0f},
      {"\\@cwtoclofttitlestrue", 153.7f, 324.5f, 99.0f, 8.0f},
      {"\\cor@suavizacao 239, 240", 396.1f, 328.7f, 111.0f},
      {". . . . . . . . . . . .", 185.1f, 334.9f, 63.0f},
      {"47", 255.7f, 334.9f, 9.0f},
      {". .", 348.3f, 335.4f, 8.0f},
      {"39, 55", 362.1f, 335.4f, 24.0f},
      {"\\@showtodotrue", 274.9f, 335.9f, 66.0f, 8.0f},
      {". . . . . .", 458.4f, 340.3f, 30.0f},
      {"\\cor@subject", 396.1f, 340.8f, 56.0f, 8.0f},
      {". . . . . . . . . .", 193.9f, 346.0f, 52.0f},
      {"188", 251.1f, 346.0f, 14.0f},
      {"\\@empty", 153.7f, 346.5f, 33.0f, 8.0f},
      {". .", 337.2f, 346.6f, 8.0f},
      {"232, 237", 352.9f, 346.6f, 33.0f},
      {"\\@temp@color", 274.9f, 347.1f, 56.0f, 8.0f},
      {". . . .", 427.5f, 351.2f, 19.0f},
      {"119, 272, 289", 454.6f, 351.2f, 53.0f},
      {"91, 109", 236.3f, 357.1f, 29.0f},
      {"\\@ifclassloaded", 153.7f, 357.6f, 70.0f, 8.0f},
      {".", 364.8f, 357.8f, 3.0f},
      {"\\@temp@makefnmark", 274.9f, 358.2f, 80.0f, 8.0f},
      {". .", 441.8f, 362.8f, 8.0f},
      {"239, 242, 469", 454.6f, 362.8f, 53.0f},
      {"\\corleve", 396.1f, 363.3f, 38.0f, 8.0f},
      {".", 243.6f, 368.2f, 3.0f},
      {"\\@ifpackageloaded", 153.7f, 368.7f, 80.0f, 8.0f},
      {". . . . . . . .", 306.3f, 368.7f, 41.0f},
      {"201, 205", 352.9f, 368.7f, 33.0f},
      {". . . . . .", 436.3f, 374.4f, 30.0f},
      {"484,", 476.0f, 374.4f, 16.0f},
      {"\\csname", 396.1f, 374.9f, 33.0f, 8.0f},
      {". . . . . . . .", 185.1f, 379.2f, 41.0f},
      {"102, 132", 231.6f, 379.2f, 33.0f},
      {". . . . . . .", 309.6f, 379.9f, 36.0f},
      {"183, 187", 352.9f, 379.9f, 33.0f},
      {"\\@test", 274.9f, 380.4f, 28.0f, 8.0f},
      {"488,", 426.0f, 385.3f, 16.0f},
      {"491,", 451.0f, 385.3f, 16.0f},
      {"496,", 476.0f, 385.3f, 16.0f},
      {". . . . .", 221.5f, 390.3f, 25.0f},
      {"\\@ifundefined", 153.7f, 390.7f, 61.0f, 8.0f},
      {".", 364.8f, 391.0f, 3.0f},
      {"202", 372.3f, 391.0f, 14.0f},
      {"\\@textsuperscript", 274.9f, 391.5f, 80.0f, 8.0f},
      {"499, 501, 503, 505", 426.0f, 396.3f, 81.0f},
      {". . . .", 185.1f, 401.2f, 19.0f},
      {"278, 283,", 214.2f, 401.2f, 36.0f},
      {". . . . . . .", 331.7f, 402.2f, 36.0f},
      {"202", 372.3f, 402.2f, 14.0f},
      {"\\@thefnmark", 274.9f, 402.7f, 52.0f, 8.0f},
      {".", 486.1f, 407.9f, 3.0f},
      {"\\cw@anonciteptext", 396.1f, 408.3f, 80.0f, 8.0f},
      {"329, 334, 429, 434", 183.6f, 412.2f, 81.0f},
      {". . . .", 427.5f, 418.8f, 19.0f},
      {"252, 259, 264", 454.6f, 418.8f, 53.0f},
      {". . . . . .", 216.0f, 423.3f, 30.0f},
      {"\\@makefnmark", 153.7f, 423.7f, 56.0f, 8.0f},
      {". .", 480.5f, 430.4f, 8.0f},
      {"\\cw@anoncitetext", 396.1f, 430.9f, 75.0f, 8.0f},
      {". . . .", 185.1f, 434.2f, 19.0f},
      {"201, 202, 205", 212.2f, 434.2f, 53.0f},
      {". . . . . . . . . . . . . .", 293.0f, 434.9f, 74.0f},
      {"462", 372.3f, 434.9f, 14.0f},
      {"\\", 274.9f, 435.4f, 5.0f, 8.0f},
      {". . . .", 427.5f, 441.4f, 19.0f},
      {"252, 258, 263", 454.6f, 441.4f, 53.0f},
      {".", 243.6f, 445.3f, 3.0f},
      {"14", 255.7f, 445.3f, 9.0f},
      {"\\@modoedicaofalse", 153.7f, 445.8f, 80.0f, 8.0f},
      {".", 486.1f, 452.9f, 3.0f},
      {"\\cw@anoncitettext", 396.1f, 453.4f, 80.0f, 8.0f},
      {"25, 40", 240.9f, 456.4f, 24.0f},
      {"\\@modoedicaotrue", 153.7f, 456.9f, 75.0f, 8.0f},
      {"A", 326.5f, 457.0f, 8.0f, 8.0f},
      {". . . .", 427.5f, 463.9f, 19.0f},
      {"252, 260, 265", 454.6f, 463.9f, 53.0f},
      {". .", 359.3f, 467.6f, 8.0f},
      {"\\@modopublicaraceitandofalse", 153.7f, 468.0f, 132.0f, 8.0f},
      {"\\addcontentsline", 274.9f, 468.1f, 75.0f, 8.0f},
      {". . . . . .", 458.4f, 475.5f, 30.0f},
      {"\\cw@anontext", 396.1f, 475.9f, 56.0f, 8.0f},
      {". . . . . . . . . . . .", 185.1f, 478.4f, 63.0f},
      {"17", 255.7f, 478.4f, 9.0f},
      {".", 306.3f, 478.6f, 3.0f},
      {"297, 299, 309,", 315.9f, 478.6f, 55.0f},
      {". . . .", 427.5f, 486.4f, 19.0f},
      {"252, 257, 262", 454.6f, 486.4f, 53.0f},
      {"311,", 304.8f, 489.6f, 16.0f},
      {"347,", 329.8f, 489.6f, 16.0f},
      {"349,", 354.8f, 489.6f, 16.0f},
      {"\\@modopublicaraceitandotrue", 153.7f, 490.0f, 127.0f, 8.0f},
      {"\\cw@beforemarksymbol", 396.1f, 498.5f, 94.0f, 8.0f},
      {". . . . . . . . .", 185.1f, 500.5f, 47.0f},
      {"30, 45", 240.9f, 500.5f, 24.0f},
      {"355, 357, 447, 449", 304.8f, 500.5f, 81.0f},
      {". . . . . . . .", 427.5f, 508.9f, 41.0f},
      {"198, 203", 474.1f, 508.9f, 33.0f},
      {"16", 255.7f, 511.6f, 9.0f},
      {". . . . .", 342.7f, 511.7f, 25.0f},
      {"214", 372.3f, 511.7f, 14.0f},
      {"\\@modopublicarfalse", 153.7f, 512.1f, 89.0f, 8.0f},
      {"\\addtocounter", 274.9f, 512.2f, 61.0f, 8.0f},
      {". . .", 475.0f, 520.5f, 14.0f},
      {"\\cw@cftnumwidth", 396.1f, 521.0f, 70.0f, 8.0f},
      {".", 243.6f, 522.7f, 3.0f},
      {"\\@modopublicartrue", 153.7f, 523.1f, 85.0f, 8.0f},
      {".", 427.5f, 531.5f, 3.0f},
      {"123, 317, 395, 454", 435.2f, 531.5f, 72.0f},
      {". . . .", 185.1f, 533.6f, 19.0f},
      {"27, 29, 42, 44", 211.2f, 533.6f, 54.0f},
      {"B", 326.8f, 533.7f, 8.0f, 8.0f},
      {". . . . . .", 458.4f, 543.0f, 30.0f},
      {"\\cw@comentar", 396.1f, 543.5f, 56.0f, 8.0f},
      {".", 364.8f, 544.4f, 3.0f},
      {"218", 372.3f, 544.4f, 14.0f},
      {"15", 255.7f, 544.7f, 9.0f},
      {"\\belowpdfbookmark", 274.9f, 544.9f, 80.0f, 8.0f},
      {"\\@modosubmeterfalse", 153.7f, 545.2f, 89.0f, 8.0f},
      {".", 427.5f, 554.0f, 3.0f},
      {"342, 367, 374,", 437.1f, 554.0f, 55.0f},
      {". . . . . . . . . . . .", 304.0f, 555.6f, 63.0f},
      {"472", 372.3f, 555.6f, 14.0f},
      {".", 243.6f, 555.8f, 3.0f},
      {"\\BODY", 274.9f, 556.0f, 24.0f, 8.0f},
      {"\\@modosubmetertrue", 153.7f, 556.3f, 85.0f, 8.0f},
      {"383, 390, 398, 415", 426.0f, 565.0f, 81.0f},
      {". . . . . . . . .", 185.1f, 566.8f, 47.0f},
      {"26, 41", 240.9f, 566.8f, 24.0f},
      {"\\cw@comment 364, 401, 486", 396.1f, 576.5f, 111.0f},
      {"C", 326.7f, 577.6f, 8.0f, 8.0f},
      {"8", 260.3f, 577.8f, 5.0f},
      {"\\@naoanonimizarfalse", 153.7f, 578.3f, 94.0f, 8.0f},
      {".", 486.0f, 588.1f, 3.0f},
      {"\\cw@commentLabeled", 396.1f, 588.6f, 85.0f, 8.0f},
      {"\\cftcomentarionumwidth", 274.9f, 588.8f, 103.0f, 8.0f},
      {"\\@naoanonimizartrue", 153.7f, 589.4f, 89.0f, 8.0f},
      {". . . .", 427.5f, 599.1f, 19.0f},
      {"380, 402, 489", 454.6f, 599.1f, 53.0f},
      {". . . . . . . . . . .", 306.3f, 599.2f, 58.0f},
      {"395", 372.3f, 599.2f, 14.0f},
      {". . . . . . . . .", 185.1f, 599.9f, 47.0f},
      {"22, 35", 240.9f, 599.9f, 24.0f},
      {". . . .", 469.5f, 610.6f, 19.0f},
      {"\\cftcomentariorefnumwidth \\cw@commentref", 274.9f, 610.9f, 187.2f, 8.0f},
      {"\\@showcomentariofalse", 153.7f, 611.5f, 99.0f, 8.0f},
      {". . . . . . . . . . .", 306.3f, 621.4f, 58.0f},
      {"454", 372.3f, 621.4f, 14.0f},
      {". . . .", 427.5f, 621.6f, 19.0f},
      {"442, 457, 462", 454.6f, 621.6f, 53.0f},
      {". . . . . . .", 185.1f, 621.9f, 36.0f},
      {"7, 60, 72", 230.6f, 621.9f, 34.0f},
      {"\\cftsubjectnumwidth 317", 274.9f, 632.5f, 111.0f},
      {"\\cw@currentcolor 180,", 396.1f, 633.2f, 96.0f},
      {"\\@showcomentariotrue", 153.7f, 633.5f, 94.0f, 8.0f},
      {". . . . . . . . . . . .", 304.0f, 643.7f, 63.0f},
      {"268", 372.3f, 643.7f, 14.0f},
      {". . . .", 185.1f, 644.0f, 19.0f},
      {"20, 33, 52, 77", 211.2f, 644.0f, 54.0f},
      {"186,", 426.0f, 644.1f, 16.0f},
      {"191,", 451.0f, 644.1f, 16.0f},
      {"193,", 476.0f, 644.1f, 16.0f},
      {"\\cite", 274.9f, 644.2f, 24.0f, 8.0f},
      {". . . . . . . . . . .", 309.6f, 654.9f, 58.0f},
      {"269", 372.3f, 654.9f, 14.0f},
      {". .", 238.1f, 655.1f, 8.0f},
      {"194,", 426.0f, 655.1f, 16.0f},
      {"202,", 451.0f, 655.1f, 16.0f},
      {"203,", 476.0f, 655.1f, 16.0f},
      {"\\citep", 274.9f, 655.3f, 28.0f, 8.0f},
      {"\\@showdraftfalse", 153.7f, 655.5f, 75.0f, 8.0f},
      {". . . . . . .", 185.1f, 666.0f, 36.0f},
      {"9, 59, 71", 230.6f, 666.0f, 34.0f},
      {". . . . . . . . . . .", 309.6f, 666.0f, 58.0f},
      {"270", 372.3f, 666.0f, 14.0f},
      {"209, 232, 233, 237", 426.0f, 666.0f, 81.0f},
      {"\\citet", 274.9f, 666.5f, 28.0f, 8.0f},
  };
  auto items = work(piece_items(pieces, 9.0f));
  auto column = [&](size_t i) { return items[i].item.x < 270 ? 0 : items[i].item.x < 391 ? 1 : 2; };
  auto leaves = cut_leaves(items, Rect{153, 195, 355, 505}, 1, 9);
  EXPECT_EQ(expect_columns_in_turn(items, leaves, 0, column), 2);
  // No leaf holds leaders and references alone, parted from their names.
  for (const auto& leaf : leaves)
    EXPECT_TRUE(std::any_of(leaf.indices.begin(), leaf.indices.end(),
                            [&](size_t i) {
                              return is_alpha(first_char(items[i].item.text)) ||
                                     items[i].item.text.starts_with('\\');
                            }))
        << "references without their names: " << items[leaf.indices.front()].item.text;
}

// A doc-package index in two columns whose right column holds a term over
// its subentries ("document class" over "article . . . 20, 39, 56"),
// `ltxfront`'s page 63, its pieces as the page has them but its folio. The
// subentries' starts, set in under their term, made an edge of their own,
// so that the edges were no columns of one width and the page no index;
// the white under the right column's group head then ran across as a
// banner and the rows below it read across both columns. The subentries
// stay in their term's column, and the columns read in turn.
TEST(XyCut, DocIndexSubentriesStayInTheirColumn) {
  const std::vector<PagePiece> pieces = {
      {"\\c@page", 153.7f, 128.7f, 37.0f, 8.0f},
      {". . . . . . . . . . . . . . .", 197.1f, 127.9f, 86.0f},
      {"1257", 293.2f, 127.9f, 20.0f},
      {"\\count", 348.0f, 128.7f, 31.0f, 8.0f},
      {". . . . . . . . . . . . . . . . . .", 385.4f, 127.9f, 104.0f},
      {"44", 497.4f, 127.9f, 10.0f},
      {"\\cat@comma@active", 153.7f, 140.6f, 89.0f, 8.0f},
      {"380, 381, 387", 256.1f, 139.8f, 57.0f},
      {"\\count@", 348.0f, 140.6f, 37.0f, 8.0f},
      {". . . . . . . . . . . . . . . . .", 391.4f, 139.8f, 98.0f},
      {"51", 497.4f, 139.8f, 10.0f},
      {"\\catcode", 153.7f, 152.6f, 42.0f, 8.0f},
      {". . . . . . . . . . . . . . .", 203.1f, 151.8f, 86.0f},
      {"380", 298.2f, 151.8f, 15.0f},
      {"\\count@", 348.0f, 152.6f, 37.0f, 8.0f},
      {". . . . . . .", 391.4f, 151.8f, 39.0f},
      {"1124, 1125, 1130", 435.4f, 151.8f, 72.0f},
      {"\\centering", 153.7f, 164.5f, 52.0f, 8.0f},
      {"763, 1323, 1325, 1329,", 217.3f, 163.7f, 96.0f},
      {"\\cs", 348.0f, 164.5f, 16.0f, 8.0f},
      {".", 373.5f, 163.7f, 3.0f},
      {"140, 143, 145, 146, 148, 152,", 384.5f, 163.7f, 123.0f},
      {"1330", 193.5f, 175.7f, 20.0f},
      {"160, 161, 164, 165, 167–169,", 387.8f, 175.7f, 120.0f},
      {"\\changes", 153.7f, 188.5f, 42.0f, 8.0f},
      {". . . . . . . . . . . .", 203.1f, 187.6f, 69.0f},
      {"140–192", 278.2f, 187.6f, 35.0f},
      {"171, 172, 175–180, 183–189", 387.8f, 187.6f, 118.0f},
      {"\\class@documenthook", 153.7f, 200.4f, 99.0f, 8.0f},
      {". . . . . .", 262.9f, 199.6f, 33.0f},
      {"19", 303.1f, 199.6f, 10.0f},
      {"\\csname", 348.0f, 200.4f, 37.0f, 8.0f},
      {". . . . . . . . .", 391.4f, 199.6f, 51.0f},
      {"30, 34, 40, 44", 449.3f, 199.6f, 58.0f},
      {"\\class@documenthook", 153.7f, 212.4f, 99.0f, 8.0f},
      {".", 262.9f, 211.5f, 3.0f},
      {"271, 570,", 274.4f, 211.5f, 39.0f},
      {"\\csname", 348.0f, 212.4f, 37.0f, 8.0f},
      {". . . . . . .", 391.4f, 211.5f, 39.0f},
      {"28, 29, 644, 661,", 436.5f, 211.5f, 71.0f},
      {"859", 193.5f, 223.5f, 15.0f},
      {"701, 736, 1182, 1197, 1208,", 387.8f, 223.5f, 120.0f},
      {"\\class@err", 153.7f, 236.3f, 52.0f, 8.0f},
      {". . . . . . . . .", 215.1f, 235.4f, 51.0f},
      {"379, 1244", 272.2f, 235.4f, 41.0f},
      {"1266, 1318, 1337", 387.8f, 235.4f, 72.0f},
      {"\\class@info", 153.7f, 248.2f, 58.0f, 8.0f},
      {". . . . . . . . . . . .", 221.1f, 247.4f, 69.0f},
      {"861", 298.2f, 247.4f, 15.0f},
      {"\\class@name", 153.7f, 260.2f, 58.0f, 8.0f},
      {". . . . . . . . . . . .", 221.1f, 259.4f, 69.0f},
      {"230", 298.2f, 259.4f, 15.0f},
      {"D", 398.2f, 257.4f, 9.0f},
      {"\\class@warn", 153.7f, 272.1f, 58.0f, 8.0f},
      {". . . . . . . . . . . . .", 221.1f, 271.3f, 75.0f},
      {"56", 303.2f, 271.3f, 10.0f},
      {"\\date", 348.0f, 270.1f, 26.0f, 8.0f},
      {". . . . . . . .", 379.5f, 269.3f, 45.0f},
      {"11, 35, 55, 57, 58", 433.2f, 269.3f, 74.0f},
      {"\\class@warn", 153.7f, 284.1f, 58.0f, 8.0f},
      {".", 221.1f, 283.3f, 3.0f},
      {"279, 360, 363, 434,", 232.3f, 283.3f, 81.0f},
      {"⟨date⟩ placeholder", 348.0f, 280.7f, 79.0f},
      {". . . . . . . . . .", 433.3f, 281.3f, 57.0f},
      {"11", 497.4f, 281.3f, 10.0f},
      {"550, 756, 1158, 1171, 1279", 193.5f, 295.2f, 114.0f},
      {"\\date", 348.0f, 294.1f, 26.0f, 8.0f},
      {". . . . . . . . . .", 379.5f, 293.2f, 57.0f},
      {"210, 676, 1286", 445.4f, 293.2f, 62.0f},
      {"⟨class customization commands⟩ place-", 153.7f, 306.6f, 169.0f},
      {"\\Dated@name", 348.0f, 306.0f, 58.0f, 8.0f},
      {". . . . . . . .", 415.3f, 305.2f, 45.0f},
      {"676, 1273", 466.4f, 305.2f, 41.0f},
      {"holder", 193.5f, 319.1f, 27.0f},
      {". . . . . . . . . . .", 231.0f, 319.1f, 63.0f},
      {"10", 303.2f, 319.1f, 10.0f},
      {"\\def@after@address", 348.0f, 318.0f, 94.0f, 8.0f},
      {".", 451.2f, 317.1f, 3.0f},
      {"1087, 1102", 461.4f, 317.1f, 46.0f},
      {"\\classname", 153.7f, 331.9f, 52.0f, 8.0f},
      {".", 215.1f, 331.1f, 3.0f},
      {"58, 65, 124, 126, 128", 224.0f, 331.1f, 89.0f},
      {"\\def@after@address@empty", 348.0f, 329.9f, 126.0f, 8.0f},
      {"1102", 487.4f, 329.1f, 20.0f},
      {"\\classoption", 153.7f, 343.9f, 63.0f, 8.0f},
      {". . . . . . . . . . .", 227.0f, 343.0f, 63.0f},
      {"187", 298.2f, 343.0f, 15.0f},
      {"\\dimen@", 348.0f, 341.9f, 37.0f, 8.0f},
      {". . . . . . . . .", 391.4f, 341.1f, 51.0f},
      {"798, 800, 801", 450.4f, 341.1f, 57.0f},
      {"\\clearpage", 153.7f, 355.8f, 52.0f, 8.0f},
      {". . . . . . . . . . . . .", 215.1f, 355.0f, 75.0f},
      {"844", 298.2f, 355.0f, 15.0f},
      {"\\do", 348.0f, 353.8f, 16.0f, 8.0f},
      {". . . . . . . . . . . . . . . . . .", 373.5f, 353.0f, 104.0f},
      {"1079", 487.5f, 353.0f, 20.0f},
      {"\\clo@groupedaddress", 153.7f, 367.8f, 99.0f, 8.0f},
      {". .", 262.9f, 367.0f, 9.0f},
      {"241, 242", 277.1f, 367.0f, 36.0f},
      {"\\do@affil@fromgroup", 348.0f, 365.8f, 99.0f, 8.0f},
      {". . . . . .", 457.2f, 365.0f, 33.0f},
      {"51", 497.4f, 365.0f, 10.0f},
      {"\\clo@runinaddress", 153.7f, 379.7f, 89.0f, 8.0f},
      {". . . .", 250.9f, 378.9f, 21.0f},
      {"253, 254", 277.1f, 378.9f, 36.0f},
      {"\\do@affil@fromgroup", 348.0f, 377.7f, 99.0f, 8.0f},
      {"1096, 1122", 461.4f, 376.9f, 46.0f},
      {"\\clo@superscriptaddress", 153.7f, 391.7f, 120.0f, 8.0f},
      {". .", 280.8f, 390.9f, 9.0f},
      {"259,", 295.4f, 390.9f, 18.0f},
      {"\\do@output@MVL", 348.0f, 389.7f, 73.0f, 8.0f},
      {". . . . . .", 427.3f, 388.9f, 33.0f},
      {"788, 1189", 466.4f, 388.9f, 41.0f},
      {"260", 193.5f, 402.8f, 15.0f},
      {"\\do@title", 348.0f, 401.7f, 47.0f, 8.0f},
      {". . . . . . . . . . . . . .", 403.4f, 400.8f, 80.0f},
      {"273", 492.5f, 400.8f, 15.0f},
      {"\\clo@unsortedaddress", 153.7f, 415.6f, 105.0f, 8.0f},
      {".", 268.9f, 414.8f, 3.0f},
      {"247, 248", 277.1f, 414.8f, 36.0f},
      {"\\doauthor", 348.0f, 413.6f, 47.0f, 8.0f},
      {". . . . . . .", 403.4f, 412.8f, 39.0f},
      {"32, 44, 47, 51", 449.3f, 412.8f, 58.0f},
      {"\\cmd", 153.7f, 427.6f, 21.0f, 8.0f},
      {". . . . . . . . . . . . . . . . . .", 185.2f, 426.7f, 104.0f},
      {"136", 298.2f, 426.7f, 15.0f},
      {"\\doauthor", 348.0f, 425.6f, 47.0f, 8.0f},
      {". . . . .", 403.4f, 424.7f, 27.0f},
      {"602, 1001, 1144", 440.4f, 424.7f, 67.0f},
      {"\\CO@grp", 153.7f, 439.5f, 37.0f, 8.0f},
      {". . . . . . . . .", 197.1f, 438.7f, 51.0f},
      {"21, 27, 28, 32", 255.0f, 438.7f, 58.0f},
      {"doc", 348.0f, 437.5f, 16.0f, 8.0f},
      {". . . . . . . . . . . . . . . . . . . . .", 373.5f, 436.7f, 122.0f},
      {"5", 502.4f, 436.7f, 5.0f},
      {"\\CO@grp", 153.7f, 451.5f, 37.0f, 8.0f},
      {". .", 197.1f, 450.6f, 9.0f},
      {"328, 348, 359, 364, 498,", 211.3f, 450.6f, 102.0f},
      {"doc/", 348.0f, 449.5f, 21.0f, 8.0f},
      {". . . . . . . . . . . . . . . . . . . .", 379.5f, 448.6f, 116.0f},
      {"3", 502.4f, 448.6f, 5.0f},
      {"500, 503–505, 512, 526–529,", 193.5f, 462.6f, 120.0f},
      {"\\DocInput", 348.0f, 461.4f, 47.0f, 8.0f},
      {". . . . . . . . . . . . . . .", 403.4f, 460.6f, 86.0f},
      {"10", 497.4f, 460.6f, 10.0f},
      {"532, 540", 193.5f, 474.6f, 36.0f},
      {"docstrip document class", 348.0f, 472.6f, 111.0f},
      {". . . .", 469.1f, 472.6f, 21.0f},
      {"17", 497.4f, 472.6f, 10.0f},
      {"\\CO@opr", 153.7f, 487.3f, 37.0f, 8.0f},
      {". . . . . . . . . . . .", 197.1f, 486.5f, 69.0f},
      {"27, 29, 48", 271.1f, 486.5f, 42.0f},
      {"document class", 348.0f, 484.5f, 66.0f},
      {"\\CO@opr", 153.7f, 499.3f, 37.0f, 8.0f},
      {". . . . .", 197.1f, 498.5f, 27.0f},
      {"328, 357, 520, 926,", 232.3f, 498.5f, 81.0f},
      {"article", 367.9f, 497.3f, 37.0f, 8.0f},
      {". . . . . . . .", 415.3f, 496.5f, 45.0f},
      {"20, 39, 56", 465.3f, 496.5f, 42.0f},
      {"928, 933, 1046, 1061, 1069,", 193.5f, 510.4f, 120.0f},
      {"docstrip", 367.9f, 509.3f, 42.0f, 8.0f},
      {". . . . . . . . . . . . .", 415.3f, 508.4f, 75.0f},
      {"17", 497.4f, 508.4f, 10.0f},
      {"1111, 1120", 193.5f, 522.4f, 46.0f},
      {"frontmatter", 367.9f, 521.2f, 58.0f, 8.0f},
      {". . . . . . . . . .", 433.3f, 520.4f, 57.0f},
      {"18", 497.4f, 520.4f, 10.0f},
      {"\\collaboration", 153.7f, 535.2f, 73.0f, 8.0f},
      {"11, 13, 14, 20, 21,", 236.2f, 534.3f, 77.0f},
      {"hyperref", 367.9f, 533.2f, 42.0f, 8.0f},
      {". .", 415.3f, 532.3f, 9.0f},
      {"33, 36, 37, 40, 53", 433.2f, 532.3f, 74.0f},
      {"25, 27, 28, 30", 193.5f, 546.3f, 58.0f},
      {"ltxdoc", 367.9f, 545.1f, 31.0f, 8.0f},
      {". . . . . . . . . . . .", 409.3f, 544.3f, 69.0f},
      {"5, 10", 486.4f, 544.3f, 21.0f},
      {"\\collaboration", 153.7f, 559.1f, 73.0f, 8.0f},
      {". . . . . . .", 233.0f, 558.2f, 39.0f},
      {"297, 314", 277.1f, 558.2f, 36.0f},
      {"ltxfront", 367.9f, 557.1f, 42.0f, 8.0f},
      {". . . . . . .", 415.3f, 556.2f, 39.0f},
      {"1, 3, 16, 57", 459.2f, 556.2f, 48.0f},
      {"\\collaboration@sw", 153.7f, 571.0f, 89.0f, 8.0f},
      {"298, 301, 307,", 253.3f, 570.2f, 60.0f},
      {"ltxfront.dtx", 367.9f, 569.0f, 63.0f, 8.0f},
      {". . . . . . . . . .", 439.2f, 568.2f, 57.0f},
      {"3", 502.4f, 568.2f, 5.0f},
      {"326, 1189", 193.5f, 582.1f, 41.0f},
      {"ltxfront.pdf", 367.9f, 581.0f, 63.0f, 8.0f},
      {". . . . . . . . . .", 439.2f, 580.2f, 57.0f},
      {"3", 502.4f, 580.2f, 5.0f},
      {"⟨collaboration ID⟩ placeholder", 153.7f, 593.5f, 131.0f},
      {".", 292.8f, 594.1f, 3.0f},
      {"29", 303.1f, 594.1f, 10.0f},
      {"ltxfront.sty", 367.9f, 592.9f, 63.0f, 8.0f},
      {". . . . . . . . . .", 439.2f, 592.1f, 57.0f},
      {"3", 502.4f, 592.1f, 5.0f},
      {"\\color@begingroup", 153.7f, 606.9f, 89.0f, 8.0f},
      {". . . .", 250.9f, 606.1f, 21.0f},
      {"707, 737", 277.1f, 606.1f, 36.0f},
      {"ltxgrid", 367.9f, 604.9f, 37.0f, 8.0f},
      {". . . . . . . . . . . . .", 415.3f, 604.1f, 75.0f},
      {"56", 497.4f, 604.1f, 10.0f},
      {"\\color@endgroup", 153.7f, 618.8f, 78.0f, 8.0f},
      {". . . . . .", 239.0f, 618.0f, 33.0f},
      {"728, 741", 277.1f, 618.0f, 36.0f},
      {"ltxutil", 367.9f, 616.8f, 37.0f, 8.0f},
      {". . . . . . . .", 415.3f, 616.0f, 45.0f},
      {"16, 37, 53", 465.3f, 616.0f, 42.0f},
      {"\\columnwidth", 153.7f, 630.8f, 63.0f, 8.0f},
      {". . . . . . . .", 227.0f, 630.0f, 45.0f},
      {"708, 709", 277.1f, 630.0f, 36.0f},
      {"revtex4", 367.9f, 628.8f, 37.0f, 8.0f},
      {". . . . . . . . . . . . .", 415.3f, 628.0f, 75.0f},
      {"54", 497.4f, 628.0f, 10.0f},
      {"\\comma@space", 153.7f, 642.7f, 63.0f, 8.0f},
      {". .", 227.0f, 641.9f, 9.0f},
      {"606, 1000, 1143,", 243.4f, 641.9f, 70.0f},
      {"document class option", 348.0f, 639.9f, 97.0f},
      {"1189", 193.5f, 653.9f, 20.0f},
      {"bibnotes", 367.9f, 652.7f, 42.0f, 8.0f},
      {". . . . . . . . . . . . .", 415.3f, 651.9f, 75.0f},
      {"14", 497.4f, 651.9f, 10.0f},
      {"\\copyright", 153.7f, 666.7f, 52.0f, 8.0f},
      {". . . . . . . . . . . . . .", 215.1f, 665.8f, 80.0f},
      {"43", 303.2f, 665.8f, 10.0f},
  };
  auto items = work(piece_items(pieces, 9.0f));
  auto cut = index_columns_cut(items, all_of(items), 4.5f);
  ASSERT_TRUE(cut);
  EXPECT_GT(*cut, 313.4f);
  EXPECT_LT(*cut, 348.0f);
  auto column = [&](size_t i) { return items[i].item.x < 330 ? 0 : 1; };
  auto leaves = cut_leaves(items, Rect{153.694f, 127.851f, 354.122f, 557.426f}, 1, 9);
  EXPECT_EQ(expect_columns_in_turn(items, leaves, 0, column), 1);
}

// A doc-package index's last page: its last column holds two entries
// alone, so that its edge shows only beside the columns before it. Under
// a name too long for its column, run on across the next with its leader
// ("\if@Redefine@Equation@\math . . . 343", envmath's page 20), the rows
// are no index's start but the columns' own rows: the long name is no
// text over the index, and the short last column makes none of the rows
// under it.
TEST(XyCut, DocIndexShortLastColumnUnderALongNameIsNoIndexStart) {
  const std::vector<PagePiece> pieces = {
      {"\\fi . . . . . . . . 23, 37", 100.0f, 100.0f, 105.0f},
      {"\\label . . . . . . 29, 134", 220.0f, 100.0f, 105.0f},
      {"\\MLineCR@star . . 82, 85", 340.0f, 100.0f, 105.0f},
      {"\\filedate . . . . . . 3", 100.0f, 110.0f, 105.0f},
      {"\\lbrace . . . . 151, 286", 220.0f, 110.0f, 105.0f},
      {"\\NeedsTeXFormat . . . 2", 340.0f, 110.0f, 105.0f},
      {"\\if@Redefine@Equation@\\math . . . . . . . 343", 100.0f, 120.0f, 230.0f},
      {"\\OneShot@Amper . . 70", 340.0f, 120.0f, 105.0f},
      {"\\ifcase . . . . . . 245", 100.0f, 130.0f, 105.0f},
      {"\\mbox . . . . 48, 52,", 220.0f, 130.0f, 105.0f},
      {"\\or . . . . . . . . . 246", 340.0f, 130.0f, 105.0f},
      {"\\ifmmode . . . 20, 143", 100.0f, 140.0f, 105.0f},
      {"97, 100, 220, 226", 235.0f, 140.0f, 90.0f},
      {"P", 385.0f, 140.0f, 8.0f},
      {"\\ifnum . . 96, 196,", 100.0f, 150.0f, 105.0f},
      {"\\MessageBreak . 108", 220.0f, 150.0f, 105.0f},
      {"\\PackageError . . 20, 106,", 340.0f, 150.0f, 105.0f},
      {"207, 208, 211", 115.0f, 160.0f, 70.0f},
      {"\\ML@EveryRow . . 83, 87,", 220.0f, 160.0f, 105.0f},
      {"171, 249", 355.0f, 160.0f, 60.0f},
      {"\\ifx . . . . . 263, 322", 100.0f, 170.0f, 105.0f},
      {"91, 94, 97, 100", 235.0f, 170.0f, 80.0f},
      {"\\ifvoid . . . . . . 88", 100.0f, 180.0f, 105.0f},
      {"102, 122", 235.0f, 180.0f, 40.0f},
  };
  auto items = work(piece_items(pieces, 9.0f));
  std::vector<size_t> under;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].item.y > 125.0f) under.push_back(i);
  // The rows under the long name read as columns only with a last column
  // of two entries; the region is no index under text.
  EXPECT_EQ(index_columns_cuts(items, under, 4.5f).size(), 2u);
  EXPECT_TRUE(index_columns_cuts(items, under, 4.5f, false).empty());
  EXPECT_FALSE(index_columns_top(items, all_of(items), 4.5f));
}

// A doc-package index opening at a page's foot under its note, the
// package's code over them (`pythontex` p. 141, its last pieces as the
// page has them): two rows of its three columns fit, the last column's
// one entry wrapped on from the middle one's foot. Too few rows to show
// the columns as an index's, and the note with them in one region, they
// read across ("Symbols \@bsphack . . . . 376, 944 554, 565, 650, 657,
// 669, 680, \= … 201 \@empty 178, 335, 346,"). Each column reads down in
// turn, the folio under them aside.
TEST(XyCut, DocIndexFirstRowsAtAPageFootReadByColumns) {
  const std::vector<PagePiece> pieces = {
      {"Numbers written in italic refer to the page where the corresponding entry is de-", 153.7f, 599.1f,
       353.7f},
      {"scribed; numbers underlined refer to the code line of the definition; numbers in", 153.7f, 611.1f,
       353.7f},
      {"roman refer to the code lines where the entry is used.", 153.7f, 623.0f, 233.3f},
      {"Symbols", 190.0f, 647.5f, 38.7f, 8.0f},
      {"\\@bsphack", 274.9f, 645.3f, 42.4f, 11.7f},
      {". . . .", 326.2f, 647.6f, 19.1f, 8.0f},
      {"376, 944", 352.9f, 647.6f, 33.3f, 8.0f},
      {"554,", 426.0f, 647.6f, 16.4f, 8.0f},
      {"565,", 451.0f, 647.6f, 16.4f, 8.0f},
      {"650,", 476.0f, 647.6f, 16.4f, 8.0f},
      {"657,", 426.0f, 658.6f, 16.4f, 8.0f},
      {"669,", 451.0f, 658.6f, 16.4f, 8.0f},
      {"680,", 476.0f, 658.6f, 16.4f, 8.0f},
      {"\\=", 153.7f, 664.2f, 9.4f, 11.7f},
      {". . . . . . . . . . . . . .", 171.8f, 666.6f, 74.4f, 8.0f},
      {"201", 251.1f, 666.6f, 13.8f, 8.0f},
      {"\\@empty", 274.9f, 664.2f, 33.0f, 11.7f},
      {"178, 335, 346,", 315.9f, 666.6f, 55.3f, 8.0f},
      {"141", 323.1f, 695.8f, 14.9f},
  };
  auto items = work(piece_items(pieces, 9.0f));
  auto leaves = cut_leaves(items, Rect{153.7f, 599.0f, 354.0f, 106.0f}, 1, 9);
  const size_t first = leaf_opening(leaves, items, "Symbols");
  ASSERT_LT(first, leaves.size());
  EXPECT_GT(first, leaf_opening(leaves, items, "roman refer"));
  auto column = [&](size_t i) {
    const auto& it = items[i].item;
    return it.y > 690 ? 1 : it.x < 270 ? 0 : it.x < 400 ? 1 : 2;
  };
  EXPECT_EQ(expect_columns_in_turn(items, leaves, first, column), 2);
}

// A journal's page in two columns of prose (REVTeX's AAPM sample, page 2,
// its pieces as the page has them under its running head), display
// formulas set flush left in both columns, their numbers at the columns'
// right edges and the lineno package's numbers in the margin and the
// gutter: the formulas' pieces made a third column of starts, sparse, the
// page was taken for a table, its gutter dropped and its lines read
// across both columns. The two columns read in turn.
TEST(XyCut, ProseColumnsWithDisplaysAreNoTable) {
  const std::vector<PagePiece> pieces = {
      {"BibTEX via a \\bibliography command referencing the", 54.0f, 55.1f, 245.0f, 11.0f},
      {"at the end of each line to avoid assigning a number:", 317.0f, 55.1f, 226.0f},
      {"aapmsamp.bib file. Running BibTEX (in this case bibtex", 54.0f, 67.1f, 245.0f, 11.0f},
      {"M =", 329.0f, 72.8f, 22.0f},
      {"ig2Z(4E1 E2)1/2(l2i )-1", 363.4f, 71.4f, 89.3f, 11.0f},
      {"(ge", 483.5f, 71.4f, 13.0f, 11.0f},
      {")2 χ-σ2", 501.1f, 71.4f, 29.0f, 12.0f},
      {"aapmsamp) after the first pass of LATEX produces the file", 54.0f, 79.0f, 245.0f, 11.0f},
      {"δσ1,-σ2", 453.0f, 73.4f, 30.0f, 10.0f},
      {"σ2", 492.1f, 77.9f, 8.0f, 7.0f},
      {"(p2)", 531.0f, 73.4f, 17.0f, 10.0f},
      {"90", 38.7f, 94.4f, 5.0f, 4.0f},
      {"aapmsamp.bbl which contains the automatically format-", 54.0f, 91.0f, 245.0f},
      {"×[ϵj li ϵi]σ1 χσ1 (p1),", 363.4f, 87.8f, 79.4f, 11.0f},
      {"(4)", 549.4f, 88.3f, 13.0f},
      {"ted \\bibitem commands (including extra markup infor-", 54.0f, 102.9f, 245.0f},
      {"130", 299.1f, 101.0f, 8.0f, 4.0f},
      {"mation via \\bibinfo commands). If not using BibTEX,", 54.0f, 114.9f, 245.0f, 11.0f},
      {"∑", 329.0f, 112.4f, 14.0f, 6.0f},
      {"|M viol", 345.0f, 114.8f, 26.5f},
      {"|2", 371.7f, 113.3f, 7.0f, 11.0f},
      {"= g2n-4(Q2) N n-2(N 2", 384.9f, 112.7f, 103.6f, 7.0f},
      {"- 1)", 491.1f, 114.8f, 19.0f},
      {"g", 357.5f, 119.8f, 4.0f, 6.0f},
      {"S", 403.4f, 120.3f, 5.0f, 6.0f},
      {"the thebibiliography environment should be used in-", 54.0f, 126.9f, 245.0f},
      {"⎛", 408.1f, 131.7f, 9.0f, 6.0f},
      {"⎞", 431.2f, 131.7f, 9.0f, 6.0f},
      {"stead.", 54.0f, 138.8f, 26.0f},
      {"×", 398.6f, 144.6f, 8.0f},
      {"1", 467.0f, 138.5f, 5.0f},
      {"1/S12 ∑ τ", 479.2f, 145.2f, 31.4f},
      {"cf", 512.6f, 143.2f, 8.0f, 11.0f},
      {".", 525.4f, 145.2f, 3.0f},
      {"(5)", 549.4f, 145.2f, 13.0f},
      {"95", 38.7f, 154.2f, 5.0f, 4.0f},
      {"I.A.1.a. Fourth-level heading is run in.", 64.0f, 150.8f, 167.0f},
      {"Footnotes are", 240.9f, 150.8f, 58.0f},
      {"⎝∑ i<j⎠ ∑ perm", 408.1f, 149.6f, 51.5f, 6.0f},
      {"S12", 462.2f, 152.0f, 14.0f, 10.0f},
      {"τ", 516.9f, 149.7f, 4.0f, 6.0f},
      {"produced using the \\footnote{#1} command. Numer-", 54.0f, 162.7f, 245.0f},
      {"ical style citations put footnotes into the bibliography6", 54.0f, 173.1f, 242.0f, 10.0f},
      {".", 296.3f, 174.7f, 3.0f},
      {"Note: Do not use \\label{#1} on a line of a multiline", 317.0f, 174.9f, 245.0f},
      {"Note: due to the method used to place footnotes in the", 54.0f, 186.6f, 245.0f},
      {"equation if \\nonumber is also used on that line. Incorrect", 317.0f, 186.8f, 245.0f},
      {"bibliography, you must re-run BibTeX every time you", 54.0f, 198.6f, 245.0f},
      {"135", 299.1f, 202.2f, 8.0f, 4.0f},
      {"cross-referencing will result. Notice the use \\text{#1}", 317.0f, 198.8f, 245.0f},
      {"100", 36.1f, 214.0f, 8.0f, 4.0f},
      {"change any of your document’s footnotes.", 54.0f, 210.5f, 180.0f},
      {"for using a Roman font within a math environment.", 317.0f, 210.7f, 227.0f},
      {"To set a multiline equation without any equation num-", 327.0f, 222.7f, 235.0f},
      {"II.", 54.0f, 239.8f, 10.0f},
      {"MATH AND EQUATIONS", 69.4f, 239.8f, 123.0f},
      {"bers, use the \\begin{eqnarray*}, \\end{eqnarray*}", 317.0f, 234.7f, 245.0f},
      {"format:", 317.0f, 246.6f, 32.0f},
      {"Inline math may be typeset using the $ delimiters.", 64.0f, 257.7f, 235.0f},
      {"∑", 329.0f, 261.9f, 14.0f, 6.0f},
      {"|M viol", 345.0f, 264.3f, 26.5f},
      {"= g2n-4", 384.9f, 262.3f, 38.0f, 7.0f},
      {") N n-2", 439.6f, 262.5f, 31.0f, 11.0f},
      {"Bold math symbols may be achieved using the bm package140", 54.0f, 269.7f, 253.1f},
      {"g", 357.5f, 269.4f, 4.0f, 6.0f},
      {"|2", 371.7f, 262.9f, 7.0f, 11.0f},
      {"S", 403.4f, 269.9f, 5.0f, 6.0f},
      {"(Q2", 423.3f, 262.9f, 16.0f, 11.0f},
      {"(N 2 - 1)", 471.5f, 262.9f, 38.6f, 11.0f},
      {"and the \\bm{#1} command it supplies. For instance, a", 54.0f, 281.7f, 245.0f},
      {"⎛", 408.1f, 281.3f, 9.0f, 6.0f},
      {"⎞", 431.2f, 281.3f, 9.0f, 6.0f},
      {"(", 441.5f, 284.3f, 8.0f, 6.0f},
      {")", 515.9f, 284.3f, 8.0f, 6.0f},
      {"105", 36.1f, 297.1f, 8.0f, 4.0f},
      {"bold α can be typeset as $\\bm{\\alpha}$ giving α. Frak-", 54.0f, 293.6f, 245.0f},
      {"×", 398.6f, 294.2f, 8.0f},
      {"⎝∑ i<j", 408.1f, 299.2f, 22.7f, 6.0f},
      {"⎠", 431.2f, 299.2f, 9.0f, 6.0f},
      {"∑", 451.1f, 291.8f, 14.0f, 6.0f},
      {"1/(S12 S23 Sn1)", 470.1f, 294.8f, 45.0f},
      {"1/S12", 526.6f, 294.8f, 15.0f},
      {".", 545.7f, 294.8f, 3.0f},
      {"tur and Blackboard (or open face or double struck) char-", 54.0f, 305.6f, 245.0f},
      {"perm", 449.4f, 308.3f, 18.0f, 6.0f},
      {"acters should be typeset using the \\mathfrak{#1} and", 54.0f, 317.5f, 245.0f},
      {"To obtain numbers not normally produced by the auto-", 317.0f, 324.5f, 245.0f},
      {"\\mathbb{#1} commands respectively. Both are supplied", 54.0f, 329.5f, 245.0f},
      {"matic numbering, use the \\tag{#1} command, where #1", 317.0f, 336.4f, 245.0f},
      {"by the amssymb package. For example, $\\mathbb{R}$", 54.0f, 341.4f, 245.0f},
      {"is the desired equation number. For example, to get an", 317.0f, 348.4f, 245.0f},
      {"110", 36.1f, 356.8f, 8.0f, 4.0f},
      {"gives R and $\\mathfrak{G}$ gives G", 54.0f, 353.4f, 163.0f},
      {"equation number of (2.6'", 317.0f, 358.4f, 107.0f, 11.0f},
      {"),", 424.7f, 360.3f, 7.0f},
      {"In LATEX there are many different ways to display equa-", 64.0f, 365.3f, 235.0f, 11.0f},
      {"tions, and a few preferred ways are noted below. Dis-", 54.0f, 377.3f, 245.0f},
      {"g+g+ → g+g+g+g+", 329.0f, 377.2f, 85.2f, 11.0f},
      {"...", 416.5f, 379.2f, 12.0f},
      {",", 433.1f, 379.2f, 3.0f},
      {"q+q+ → q+g+g+", 444.2f, 377.2f, 72.6f, 11.0f},
      {"...", 519.0f, 379.2f, 12.0f},
      {".", 535.6f, 379.2f, 3.0f},
      {"played math will flush left by default.", 54.0f, 389.2f, 164.0f},
      {"(2.6'", 538.8f, 392.2f, 19.0f, 11.0f},
      {")", 558.2f, 394.1f, 4.0f},
      {"Below we have numbered single-line equations, the", 64.0f, 401.2f, 235.0f},
      {"115", 36.1f, 416.6f, 8.0f, 4.0f},
      {"most common kind:", 54.0f, 413.2f, 86.0f},
      {"A few notes on \\tag{#1}. \\tag{#1} requires amsmath.", 327.0f, 410.0f, 235.0f},
      {"-1/2", 174.1f, 430.4f, 18.0f, 7.0f},
      {"(", 194.5f, 426.2f, 7.0f, 6.0f},
      {"|p|+pz )", 206.1f, 427.1f, 44.9f, 10.0f},
      {"The \\tag{#1} must come before the \\label{#1}, if any.", 317.0f, 422.0f, 245.0f},
      {"χ+(p) ≲ [2|p|(|p|+pz)]", 71.4f, 433.1f, 103.0f, 10.0f},
      {",", 255.7f, 433.7f, 3.0f},
      {"(1)", 286.4f, 433.7f, 13.0f},
      {"The numbering set with \\tag{#1} is transparent to the", 317.0f, 433.9f, 245.0f},
      {"{", 66.0f, 454.5f, 7.0f, 6.0f},
      {"px+ipy", 204.9f, 439.6f, 35.0f, 10.0f},
      {"}", 248.3f, 454.5f, 7.0f, 6.0f},
      {"145", 299.1f, 449.3f, 8.0f, 4.0f},
      {"automatic numbering in REVTEX; therefore, the number", 317.0f, 445.9f, 245.0f, 11.0f},
      {"11234567890abc123αβγδ1234556αβ (1 ∑ab)/A2", 73.4f, 462.0f, 173.7f},
      {".", 257.4f, 462.0f, 3.0f},
      {"(2)", 286.4f, 462.0f, 13.0f},
      {"must be known ahead of time, and it must be manually", 317.0f, 457.8f, 245.0f},
      {"adjusted if other equations are added. \\tag{#1} works", 317.0f, 469.8f, 245.0f},
      {"Note the open one in Eq. (2).", 54.0f, 485.1f, 129.0f},
      {"with both single-line and multiline equations. \\tag{#1}", 317.0f, 481.8f, 245.0f},
      {"Not all numbered equations will fit within a narrow", 64.0f, 497.0f, 235.0f},
      {"should only be used in exceptional case - do not use it to", 317.0f, 493.7f, 245.0f},
      {"column this way. The equation number will move down150", 54.0f, 509.0f, 253.1f},
      {"number all equations in a paper.", 317.0f, 505.7f, 142.0f},
      {"automatically if it cannot fit on the same line with a", 54.0f, 520.9f, 245.0f},
      {"Note the equation number gets reset again:", 327.0f, 517.6f, 189.0f},
      {"one-line equation:", 54.0f, 532.9f, 77.0f},
      {"g+g+g+ → g+g+g+g+g+", 329.0f, 534.4f, 108.9f, 11.0f},
      {"...", 439.9f, 536.5f, 12.0f},
      {",", 456.5f, 536.5f, 3.0f},
      {"q+q+ → q+g+g+", 467.6f, 534.4f, 72.6f, 11.0f},
      {"...", 542.4f, 536.5f, 12.0f},
      {".", 559.1f, 536.5f, 3.0f},
      {"{", 66.0f, 548.5f, 7.0f, 6.0f},
      {"ab12345678abc123456abcdefαβγδ1234556αβ (1 ∑ab)/A2", 73.4f, 556.1f, 216.5f},
      {"}", 291.1f, 548.5f, 7.0f, 6.0f},
      {".", 300.2f, 556.1f, 3.0f},
      {"(6)", 549.4f, 551.4f, 13.0f},
      {"Enclosing single-line", 327.0f, 567.3f, 94.0f},
      {"and multiline equations in", 430.3f, 567.3f, 132.0f},
      {"(3)", 286.4f, 577.0f, 13.0f},
      {"\\begin{subequations} and \\end{subequations} will", 317.0f, 579.3f, 245.0f},
      {"When the \\label{#1} command is used [cf. input for", 64.0f, 591.3f, 235.0f},
      {"produce a set of equations that are “numbered” with let-", 317.0f, 591.2f, 245.0f},
      {"120", 36.1f, 606.8f, 8.0f, 4.0f},
      {"Eq. (2)], the equation can be referred to in text without", 54.0f, 603.3f, 245.0f},
      {"ters, as shown in Eqs. (7a) and (7b) below:", 317.0f, 603.2f, 188.0f},
      {"knowing the equation number that TEX will assign to it.", 54.0f, 615.2f, 245.0f, 11.0f},
      {"{", 329.0f, 617.9f, 7.0f, 6.0f},
      {"}", 504.7f, 617.9f, 7.0f, 6.0f},
      {"Just use \\ref{#1}, where #1 is the same name that used", 54.0f, 627.2f, 245.0f},
      {"abc123456abcdefαβγδ1234556αβ (1 ∑ab)/A2", 336.4f, 625.5f, 167.1f},
      {",", 513.8f, 625.5f, 3.0f},
      {"(7a)", 544.4f, 625.5f, 18.0f},
      {"in the \\label{#1} command.", 54.0f, 639.2f, 129.0f},
      {"Unnumbered single-line equations can be typeset using", 64.0f, 651.1f, 235.0f},
      {"M =", 329.0f, 655.0f, 22.0f},
      {"ig2Z(4E1 E2)1/2(l2i )-1(ge", 363.4f, 653.5f, 102.6f, 11.0f},
      {"σ2", 461.6f, 660.1f, 8.0f, 7.0f},
      {")2 χ-σ2(p2)", 470.6f, 653.5f, 47.0f, 12.0f},
      {"the \\[, \\] format:", 54.0f, 663.1f, 79.0f},
      {"×[ϵi]σ1 χσ1(p1).", 363.4f, 669.9f, 65.0f, 11.0f},
      {"(7b)", 543.8f, 670.5f, 18.0f},
      {"g+g+ → g+g+g+g+", 66.0f, 675.4f, 85.2f, 11.0f},
      {"...", 153.5f, 677.4f, 12.0f},
      {",", 170.1f, 677.4f, 3.0f},
      {"q+q+ → q+g+g+", 181.1f, 675.4f, 72.6f, 11.0f},
      {"...", 256.0f, 677.4f, 12.0f},
      {".", 272.6f, 677.4f, 3.0f},
      {"Putting", 317.0f, 688.7f, 33.0f},
      {"a", 360.0f, 688.7f, 5.0f},
      {"\\label{#1}", 374.5f, 689.6f, 52.0f, 8.0f},
      {"command", 436.4f, 688.7f, 42.0f},
      {"right", 488.1f, 688.7f, 21.0f},
      {"after", 518.4f, 688.7f, 20.0f},
      {"the", 548.3f, 688.7f, 14.0f},
      {"II.A. Multiline equations", 54.0f, 707.4f, 102.0f, 8.0f},
      {"155", 299.1f, 704.2f, 8.0f, 4.0f},
      {"\\begin{subequations}, allows one to reference all the", 317.0f, 700.7f, 245.0f},
      {"equations in a subequations environment. For example,", 317.0f, 712.7f, 245.0f},
      {"125", 36.1f, 728.1f, 8.0f, 4.0f},
      {"Multiline", 64.0f, 724.6f, 40.0f},
      {"equations", 112.9f, 724.6f, 41.0f},
      {"are", 163.6f, 724.6f, 13.0f},
      {"obtained by using the", 186.3f, 724.6f, 113.0f},
      {"the equations in the preceding subequations environment", 317.0f, 724.6f, 245.0f},
      {"eqnarray environment. Use the \\nonumber command", 54.0f, 736.6f, 245.0f},
      {"were Eqs. (7).", 317.0f, 736.6f, 61.0f},
  };
  auto items = work(piece_items(pieces, 9.0f));
  auto column = [&](size_t i) { return items[i].item.x < 308 ? 0 : 1; };
  auto leaves = cut_leaves(items, Rect{36.098f, 46.6714f, 526.285f, 698.896f}, 1, 9);
  EXPECT_EQ(expect_columns_in_turn(items, leaves, 0, column), 1);
}

// The same index starting under the section before it (`nameref`'s page
// 15: the heading, its note on the numbers across the page, then the three
// columns), every line boxed taller than its leading so that no white
// parts the rows: no banner was found and the page stayed one region, read
// row by row. The index is cut off below the note and read by its columns.
TEST(XyCut, DocIndexUnderTheTextOverItReadsByColumns) {
  const std::vector<PagePiece> pieces = {
      {"5", 144.7f, 531.5f, 8.0f, 20.0f},
      {"Index", 167.2f, 531.5f, 40.0f, 20.0f},
      {"Numbers written in italic refer to the page where the corresponding entry is de-", 144.7f, 558.4f,
       354.0f, 14.0f},
      {"scribed; numbers underlined refer to the code line of the definition; numbers in", 144.7f, 570.3f,
       354.0f, 14.0f},
      {"roman refer to the code lines where the entry is used.", 144.7f, 582.3f, 233.0f, 14.0f},
      {"Symbols", 181.0f, 607.2f, 39.0f, 13.0f},
      {". . . . .", 331.9f, 607.3f, 24.0f, 13.0f},
      {". . . .", 418.4f, 607.3f, 19.0f, 13.0f},
      {"296, 319, 323", 445.6f, 607.3f, 53.0f, 13.0f},
      {"\\@currentHref", 265.9f, 608.3f, 61.0f, 12.0f},
      {". . .", 297.2f, 618.3f, 13.0f, 13.0f},
      {"38, 56, 79, 295", 318.8f, 618.3f, 58.0f, 13.0f},
      {". . . . . . . . . . . . . .", 173.0f, 619.0f, 73.0f, 13.0f},
      {"6", 251.4f, 619.0f, 5.0f, 13.0f},
      {"92", 489.2f, 619.1f, 9.0f, 13.0f},
      {"\\@@@", 144.7f, 620.0f, 19.0f, 12.0f},
      {"\\@for . . . . . . . . . . . . .", 387.2f, 620.1f, 95.3f, 12.0f},
      {". .", 337.3f, 630.1f, 8.0f, 13.0f},
      {"35, 53", 353.1f, 630.1f, 24.0f, 13.0f},
      {". .", 205.3f, 630.6f, 8.0f, 13.0f},
      {"406, 407", 222.7f, 630.6f, 33.0f, 13.0f},
      {". . . .", 458.5f, 630.8f, 19.0f, 13.0f},
      {"299", 484.6f, 630.8f, 14.0f, 13.0f},
      {"\\@currentlabel", 265.9f, 631.2f, 66.0f, 12.0f},
      {"\\@@vpageref", 144.7f, 631.6f, 52.0f, 12.0f},
      {"\\@fourthoffive", 387.2f, 631.8f, 66.0f, 12.0f},
      {". . . .", 194.6f, 642.3f, 19.0f, 13.0f},
      {"340, 359", 222.7f, 642.3f, 33.0f, 13.0f},
      {". . . . .", 431.6f, 642.5f, 24.0f, 13.0f},
      {"365, 372", 465.1f, 642.5f, 33.0f, 13.0f},
      {"\\@currentlabelname", 265.9f, 643.0f, 85.0f, 12.0f},
      {"\\@Refstar", 144.7f, 643.3f, 42.0f, 12.0f},
      {"\\@gobble", 387.2f, 643.6f, 38.0f, 12.0f},
      {". . .", 297.2f, 653.0f, 13.0f, 13.0f},
      {"8, 9, 10, 37,", 315.1f, 653.0f, 47.0f, 13.0f},
      {". .", 189.2f, 653.9f, 8.0f, 13.0f},
      {"33, 51, 74, 93", 202.2f, 653.9f, 54.0f, 13.0f},
      {". . . .", 458.5f, 654.3f, 19.0f, 13.0f},
      {"232", 484.6f, 654.3f, 14.0f, 13.0f},
      {"\\@auxout", 144.7f, 654.9f, 38.0f, 12.0f},
      {"\\@ifclasslater", 387.2f, 655.3f, 66.0f, 12.0f},
      {"55, 78, 103, 294, 434", 295.8f, 663.9f, 81.0f, 13.0f},
      {". . . .", 216.1f, 665.5f, 19.0f, 13.0f},
      {"\\@ifclassloaded 153, 231", 387.2f, 666.0f, 111.0f, 13.0f},
      {"\\@begintheorem", 144.7f, 666.6f, 66.0f, 12.0f},
      {". . .", 305.0f, 675.8f, 13.0f, 13.0f},
      {"201, 345, 432", 324.4f, 675.8f, 53.0f, 13.0f},
      {". . . .", 176.0f, 676.5f, 19.0f, 13.0f},
      {"278, 283, 287", 203.2f, 676.5f, 53.0f, 13.0f},
      {"\\@empty", 265.9f, 676.8f, 33.0f, 12.0f},
      {". . . . .", 453.1f, 677.8f, 24.0f, 13.0f},
      {"258", 484.6f, 677.8f, 14.0f, 13.0f},
      {"\\@ifdefinable", 387.2f, 678.8f, 61.0f, 12.0f},
      {". . .", 315.8f, 687.7f, 13.0f, 13.0f},
      {"42, 60, 87", 338.3f, 687.7f, 39.0f, 13.0f},
      {". . .", 194.6f, 688.2f, 13.0f, 13.0f},
      {"29, 46, 66", 217.0f, 688.2f, 39.0f, 13.0f},
      {"\\@esphack", 265.9f, 688.7f, 42.0f, 12.0f},
      {"\\@bsphack", 144.7f, 689.2f, 42.0f, 12.0f},
      {".", 474.6f, 689.5f, 3.0f, 13.0f},
      {"\\@ifpackageloaded", 387.2f, 690.5f, 80.0f, 12.0f},
      {". . . . .", 331.9f, 699.6f, 24.0f, 13.0f},
      {"300", 363.4f, 699.6f, 14.0f, 13.0f},
      {". . . .", 194.6f, 699.8f, 19.0f, 13.0f},
      {"187, 188", 222.7f, 699.8f, 33.0f, 13.0f},
      {". .", 418.4f, 700.5f, 8.0f, 13.0f},
      {"16, 184, 194,", 432.7f, 700.5f, 51.0f, 13.0f},
      {"\\@fifthoffive", 265.9f, 700.6f, 61.0f, 12.0f},
      {"\\@caption", 144.7f, 700.8f, 42.0f, 12.0f},
      {".", 194.6f, 711.4f, 3.0f, 13.0f},
      {"137, 149, 156", 203.2f, 711.4f, 53.0f, 13.0f},
      {". . . . .", 331.9f, 711.4f, 24.0f, 13.0f},
      {"220, 277, 389, 427", 417.0f, 711.4f, 81.0f, 13.0f},
      {"\\@chapter", 144.7f, 712.5f, 42.0f, 12.0f},
      {"\\@firstoffive", 265.9f, 712.5f, 61.0f, 12.0f},
  };
  std::vector<TextItem> raw = piece_items(pieces, 0);
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{144, 530, 355, 196}, 0, 12);
  // The heading and the note first, apart from the index; then each
  // column whole.
  size_t first = 0;
  while (first < leaves.size() && items[leaves[first].indices.front()].item.y < 600) {
    for (size_t i : leaves[first].indices) EXPECT_LT(items[i].item.y, 600) << items[i].item.text;
    ++first;
  }
  ASSERT_GE(first, 1u);
  ASSERT_GE(leaves.size(), first + 3);
  auto column = [&](size_t i) { return items[i].item.x < 264 ? 0 : items[i].item.x < 386 ? 1 : 2; };
  for (size_t k = first; k < leaves.size(); ++k)
    for (size_t i : leaves[k].indices) EXPECT_GT(items[i].item.y, 600) << items[i].item.text;
  EXPECT_EQ(expect_columns_in_turn(items, leaves, first, column), 2);
}

// An index's last page, two short columns (`lastpage`'s page 32): three
// names in the right one, too few to be taken for a column's edge, and the
// rows were read across both columns.
TEST(XyCut, DocIndexLastColumnsOfThreeEntriesReadInTurn) {
  const std::vector<PagePiece> pieces = {
      {"165, 181, 249, 250, 284, 288,", 183.6f, 63.3f, 127.0f},
      {"V", 417.4f, 63.3f, 8.0f},
      {"292, 299, 310, 315, 330, 331, 396", 183.6f, 74.3f, 142.0f},
      {". . . . . . . . . . . . . . . . . . . . . .", 370.2f, 74.4f, 119.0f},
      {"286", 493.6f, 74.4f, 14.0f},
      {"\\value", 335.5f, 75.1f, 28.0f},
      {". . . . . . . . . . . . . . . .", 210.5f, 85.3f, 86.0f},
      {"10, 23", 301.1f, 85.3f, 24.0f},
      {"\\totalcount", 153.7f, 86.0f, 52.0f},
      {"W", 416.0f, 95.7f, 11.0f},
      {". . . . . . . . . . . . . . . . .", 204.9f, 96.2f, 91.0f},
      {"10, 23", 301.1f, 96.2f, 24.0f},
      {"\\totpages", 153.7f, 97.0f, 42.0f},
      {". . . . . . . . .", 370.2f, 106.7f, 47.0f},
      {"9, 249, 250, 251,", 426.9f, 106.7f, 66.0f},
      {"\\write", 335.5f, 107.5f, 28.0f},
      {"U", 235.5f, 117.1f, 8.0f},
      {"308, 314, 317, 320, 330, 331, 332", 365.4f, 117.7f, 142.0f},
      {". . . . . . . . . . . . . . . . . .", 182.8f, 128.1f, 97.0f},
      {"46, 90, 91", 286.7f, 128.1f, 39.0f},
      {"\\unit", 153.7f, 128.8f, 24.0f},
      {"Z", 418.2f, 138.9f, 6.0f},
      {". . . . . . . . . . . . . . . . . . . .", 199.4f, 139.0f, 108.0f},
      {"42", 316.4f, 139.0f, 9.0f},
      {"\\upshape", 153.7f, 139.8f, 38.0f},
      {"36, 38, 86", 286.7f, 150.0f, 39.0f},
      {". . . . . . . . . . . . . . . . . .", 364.6f, 150.0f, 97.0f},
      {"10, 23, 24", 467.9f, 150.0f, 39.0f},
      {"\\url . . . . . . . . . . . . . . . . . . .", 153.7f, 150.8f, 125.6f},
      {"\\zref", 335.5f, 150.8f, 24.0f},
  };
  std::vector<TextItem> raw = piece_items(pieces, 8.0f);
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{153.7f, 63.3f, 354, 378}, 1, 8);
  auto column = [&](size_t i) { return items[i].item.x >= 334 ? 1 : 0; };
  EXPECT_EQ(expect_columns_in_turn(items, leaves, 0, column), 1);
}

// An index column's group (`engpron`'s "P"): each entry's references set
// flush right after its leader, one of them a list ("59, 60"). The white
// before the figures was cut as a column's gap, the figures read after all
// the names. Like a contents list's page numbers, they stay on their rows.
TEST(XyCut, IndexReferencesSetFlushRightStayOnTheirRows) {
  const std::vector<PagePiece> pieces = {
      {"P", 439.2f, 255.5f, 7.0f},
      {". . . . . . . . . . . .", 416.3f, 267.2f, 63.0f},
      {"58", 489.2f, 267.2f, 9.0f},
      {"\\PRON", 387.2f, 268.0f, 24.0f},
      {". . . . . . . . . . . .", 416.3f, 278.8f, 63.0f},
      {"57", 489.2f, 278.8f, 9.0f},
      {"\\Pron", 387.2f, 279.6f, 24.0f},
      {". . . . . . . . . . . .", 416.3f, 290.4f, 63.0f},
      {"56", 489.2f, 290.4f, 9.0f},
      {"\\pron", 387.2f, 291.2f, 24.0f},
      {". . . . . . .", 432.9f, 301.9f, 36.0f},
      {"59, 60", 474.4f, 301.9f, 24.0f},
      {"\\PRON@UX", 387.2f, 302.7f, 38.0f},
  };
  std::vector<TextItem> raw = piece_items(pieces, 8.0f);
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{386, 248, 113, 70}, 6, 8);
  expect_references_with_their_entries(items, leaves, 470);
}

// An index column read alone, its references flush right after their
// leaders and the page's folio under it at the references' edge: the folio
// made the figures no entries' references, and they were cut off as a
// column of their own ("\\DTMbretondatesep . . . ." over "4 4 4 2 3").
TEST(XyCut, IndexReferencesOverTheFolioStayOnTheirRows) {
  const std::vector<PagePiece> pieces = {
      {"D", 235.6f, 273.9f, 8.0f},
      {". . . . . . . . . . . . .", 243.6f, 286.5f, 69.0f},
      {"4", 320.9f, 286.5f, 5.0f},
      {"\\DTMbretondatesep", 153.7f, 287.2f, 80.0f},
      {". . . . . . . . . .", 260.2f, 299.1f, 52.0f},
      {"4", 320.9f, 299.1f, 5.0f},
      {"\\DTMbretondatetimesep", 153.7f, 299.8f, 99.0f},
      {". . . . . . . . . .", 260.2f, 311.8f, 52.0f},
      {"4", 320.9f, 311.8f, 5.0f},
      {"\\DTMbretondaymonthsep", 153.7f, 312.5f, 99.0f},
      {". . . . . . . . . . .", 254.7f, 324.4f, 58.0f},
      {"2", 320.9f, 324.4f, 5.0f},
      {"\\DTMbretonfmtordinal", 153.7f, 325.1f, 94.0f},
      {". . . . . . . . .", 265.7f, 337.0f, 47.0f},
      {"3", 320.9f, 337.0f, 5.0f},
      {"\\DTMbretonfmtordsuffix", 153.7f, 337.7f, 104.0f},
      {". . . . . . . . . .", 249.2f, 349.6f, 52.0f},
      {"2, 3", 310.7f, 349.6f, 15.0f},
      {"\\DTMbretonmonthname", 153.7f, 350.3f, 89.0f},
      {"9", 328.0f, 695.8f, 5.0f},
  };
  std::vector<TextItem> raw = piece_items(pieces, 8.0f);
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{153.7f, 219.8f, 180.8f, 485.0f}, 6, 8);
  expect_references_with_their_entries(items, leaves, 305, 600);
}

// Authors side by side: a name set larger over lines centred under it, the
// blocks ending on different rows. A table's rows end together, and its
// cells are not all centred under a larger head.
TEST(XyCut, SideBySideBlocksAreToldFromTableRows) {
  struct Column {
    float at;                   // the block's axis, or its left edge when flush left
    std::vector<float> widths;  // line by line
    size_t head = 1;            // lines at the head's size
  };
  struct Case {
    const char* name;
    std::vector<Column> columns;
    float head_size, body_size;
    bool flush_left, blocks;
  } cases[] = {
      {"authors of unequal length",
       {{100, {60, 90, 70, 110, 80}}, {260, {50, 80, 60, 90}}, {420, {70, 60, 90}}},
       12,
       10,
       false,
       true},
      {"two names over one address",
       {{100, {60, 70, 100, 130, 80}, 2}, {300, {70, 80, 60}}},
       12,
       10,
       false,
       true},
      {"a table with a larger head, rows ending together",
       {{100, {60, 40, 50, 40}}, {260, {50, 30, 30, 40}}, {420, {70, 20, 30, 30}}},
       12,
       10,
       false,
       false},
      {"cells flush left",
       {{40, {60, 90, 70, 110, 80}}, {200, {50, 80, 60, 90}}, {360, {70, 60, 90}}},
       12,
       10,
       true,
       false},
      {"no head set larger",
       {{100, {60, 90, 70, 110, 80}}, {260, {50, 80, 60, 90}}, {420, {70, 60, 90}}},
       10,
       10,
       false,
       false},
      {"one column", {{200, {60, 90, 70, 110, 80}}}, 12, 10, false, false},
  };
  for (const auto& c : cases) {
    std::vector<BlockLine> lines;
    for (const auto& col : c.columns) {
      float top = 100;
      for (size_t k = 0; k < col.widths.size(); ++k) {
        float size = k < col.head ? c.head_size : c.body_size;
        float w = col.widths[k];
        float x0 = c.flush_left ? col.at : col.at - w / 2;
        lines.push_back({x0, x0 + w, top, top + size, size});
        top += 1.2f * size;
      }
    }
    EXPECT_EQ(side_by_side_blocks(lines, 10), c.blocks) << c.name;
  }
  // Two rows of authors, little white between them: the rows part where
  // every block of the first has ended, above the second row's names.
  std::vector<BlockLine> rows;
  for (float at : {100.0f, 260.0f, 420.0f}) {
    rows.push_back({at - 30, at + 30, 100, 112, 12});
    for (float top : {114.0f, 126.0f, 138.0f}) rows.push_back({at - 40, at + 40, top, top + 10, 10});
  }
  rows.push_back({60, 140, 150, 160, 10});  // the first block's longer tail
  for (float at : {100.0f, 260.0f, 420.0f}) {
    rows.push_back({at - 30, at + 30, 166, 178, 12});
    rows.push_back({at - 40, at + 40, 180, 190, 10});
  }
  std::optional<float> cut;
  ASSERT_TRUE(side_by_side_blocks(rows, 10, &cut));
  ASSERT_TRUE(cut.has_value());
  EXPECT_GT(*cut, 160.0f);
  EXPECT_LT(*cut, 166.0f);
}

// Dates set flush right in a narrow column, each on the first line of an
// entry of two lines, read with their entries; names in the typewriter face
// beside the same lines, or dates beside justified text, are notes in the
// margin and stay a column of their own.
TEST(XyCut, DatesBesideTheirEntriesStayOnTheirRows) {
  struct Case {
    const char* name;
    bool typewriter, justified, together;
  } cases[] = {{"dates", false, false, true},
               {"typewriter names", true, false, false},
               {"justified body", false, true, false}};
  for (const auto& c : cases) {
    std::vector<TextItem> raw;
    std::vector<std::pair<size_t, size_t>> pairs;  // a date, its entry's first line
    float y = 40;
    const char* dates[] = {"1844-1846", "1846-1847", "1847", "1849-1867"};
    const char* firsts[] = {"Teacher, Lowood School, Lowood.", "Governess, Thornfield Hall.",
                            "Village teacher, girls' school, Morton.", "Home schooling, Ferndean."};
    const char* seconds[] = {"Teaching all grades of the school.", "Governess of a ward, ten years old.",
                             "Teaching all village girls.", "Teaching my children, a son and a daughter."};
    for (int e = 0; e < 4; ++e) {
      auto date = item(dates[e], 0, y);
      date.x = 110 - date.width;
      if (c.typewriter) date.font_name = "CMTT10";
      pairs.push_back({raw.size(), raw.size() + 1});
      raw.push_back(date);
      for (const char* line : {firsts[e], seconds[e]}) {
        auto it = item(line, 130, y);
        if (c.justified) it.width = 300;
        raw.push_back(it);
        y += 12;
      }
      y += 8;
    }
    auto items = work(raw);
    auto idx = all_of(items);
    auto tree = xy_cut_segment(items, idx, Rect{0, 40, 430, y - 40}, 1, 10, {});
    std::vector<XyLeaf> leaves;
    std::vector<uint16_t> path;
    collect_leaves(tree, path, leaves);
    for (auto [date, entry] : pairs) {
      bool shared = std::any_of(leaves.begin(), leaves.end(), [&](const XyLeaf& l) {
        return std::count(l.indices.begin(), l.indices.end(), date) &&
               std::count(l.indices.begin(), l.indices.end(), entry);
      });
      EXPECT_EQ(shared, c.together) << c.name << " " << raw[date].text;
    }
  }
}

// Two lines flush left beside two lines flush right, wide white between:
// in two sizes they are two blocks, each read whole; in one size they are
// the rows of a label and its value, and stay rows.
TEST(XyCut, FlushBlocksInTwoSizesReadOneAfterTheOther) {
  struct Case {
    const char* name;
    float left_size, right_size;
    bool right_flush, apart;
  } cases[] = {{"title larger than the date", 12, 10, true, true},
               {"date larger than the title", 10, 12, true, true},
               {"one size across", 10, 10, true, false},
               {"right lines flush left", 12, 10, false, false}};
  for (const auto& c : cases) {
    std::vector<TextItem> raw{
        item("Applied statistics for nurses", 40, 40, c.left_size), item("Spring 2004", 0, 40, c.right_size),
        item("(3 hours)", 40, 54, c.left_size), item("Tuesday 9 March", 0, 54, c.right_size)};
    // The right block ends at 380, or starts at 300 when flush left.
    for (size_t k : {1u, 3u}) raw[k].x = c.right_flush ? 380 - raw[k].width : 300;
    auto items = work(raw);
    auto tree = xy_cut_segment(items, {0, 1, 2, 3}, Rect{30, 38, 360, 30}, 1, 10, {});
    std::vector<XyLeaf> leaves;
    std::vector<uint16_t> path;
    collect_leaves(tree, path, leaves);
    auto leaf_of = [&](size_t i) {
      for (size_t l = 0; l < leaves.size(); ++l)
        if (std::count(leaves[l].indices.begin(), leaves[l].indices.end(), i)) return l;
      return leaves.size();
    };
    EXPECT_EQ(leaf_of(0), leaf_of(2)) << c.name;
    EXPECT_EQ(leaf_of(1), leaf_of(3)) << c.name;
    EXPECT_EQ(leaf_of(0) != leaf_of(1), c.apart) << c.name;
    if (c.apart) {
      EXPECT_LT(leaf_of(0), leaf_of(1)) << c.name;
    }
  }
}

PageText page_of(std::vector<TextItem> items) {
  PageText p;
  p.items = std::move(items);
  p.width = 612;
  p.height = 792;
  return p;
}

// Lines of mostly Persian letters with Latin names among them, read from
// the right, keep that reading in a block of right-to-left paragraphs, a
// line flush left and short among them (a note's line under a list) and
// an item's line set in from both edges; the block is read as
// left-to-right paragraphs only where no such line starts set in, and
// there a line opening with a name as seen reads from the left.
TEST(Projection, MixedLinesReadFromTheLeftOnlyInALeftToRightBlock) {
  const std::string mixed = "\u0627\u062F\u06CC\u062A\u0648\u0631 \u0641\u0627\u0631\u0633\u06CC "
                            "\u062F\u0631 \u0645\u0633\u06CC\u0631 Editor1";
  auto words = [](size_t n) {
    std::string t;
    for (size_t k = 0; k < n; ++k) t += k ? " \u0646\u0635\u0628" : "\u0646\u0635\u0628";
    return t;
  };
  struct Case {
    const char* name;
    float set_in_x;  // where the last line starts
    bool from_left;
  } cases[] = {{"an item's line set in", 250, false}, {"every line flush left", 100, true}};
  for (const auto& c : cases) {
    using test::wide;
    std::vector<TextItem> items{wide(item(words(20), 100, 100), 400), wide(item(mixed, 100, 114), 400),
                                wide(item(words(12), 100, 128), 300),
                                wide(item(words(8), c.set_in_x, 142), 480 - c.set_in_x)};
    auto page = project_page(page_of(items));
    const auto line = std::find_if(page.lines.begin(), page.lines.end(), [](const ProjectedLine& l) {
      return l.text.find("Editor1") != std::string::npos;
    });
    ASSERT_NE(line, page.lines.end()) << c.name;
    EXPECT_EQ(line->text.starts_with("Editor1"), c.from_left) << c.name << ": " << line->text;
    EXPECT_EQ(line->text.ends_with("Editor1"), !c.from_left) << c.name << ": " << line->text;
  }
}

TEST(Projection, TwoColumnPageReadsLeftColumnFirst) {
  auto items = two_columns(40);
  items.insert(items.begin(), item("A Title Across The Whole Page Width Here For Sure", 50, 40, 20, 10));
  auto page = project_page(page_of(items));
  ASSERT_FALSE(page.lines.empty());
  EXPECT_EQ(page.lines[0].text, "A Title Across The Whole Page Width Here For Sure");
  size_t first_right = 0;
  for (size_t i = 0; i < page.lines.size(); ++i)
    if (page.lines[i].text.rfind("right", 0) == 0) {
      first_right = i;
      break;
    }
  EXPECT_EQ(first_right, 41u);
  for (size_t i = 1; i < 41; ++i) EXPECT_EQ(page.lines[i].text, "left column text line");
  EXPECT_NE(page.lines[1].region_path, page.lines[41].region_path);
}

// A table whose first column is narrow and whose second is wide leaves
// white down the page beside the rule between them, and the page reads
// as two columns. Where rules close each cell and run across the white
// row by row, it is no column gap and each row reads whole; rules round
// the first column alone (a box of notes beside the text), or a frame
// round both with no rule inside, leave it a column gap.
TEST(Projection, RuledRowsAcrossAGapAreNoColumns) {
  const float left = 54, inner = 180, right = 480, top = 100;
  struct Case {
    const char* name;
    bool rows_across;  // each row's rules run across the white
    bool frame_only;   // the rules round the whole table and none inside
    bool whole;        // rows read whole
  } cases[] = {{"ruled grid", true, false, true},
               {"box round the first column alone", false, false, false},
               {"frame round both columns", true, true, false}};
  for (const auto& c : cases) {
    const float row_h = 32;
    PageText page = page_of({});
    for (int r = 0; r < 5; ++r) {
      const float y = top + row_h * static_cast<float>(r) + 4;
      page.items.push_back(item("the block plane", 60, y));
      page.items.push_back(item("on the north wall", 60, y + 12));
      page.items.push_back(item("that the blade is sharp and set square to its sole", 200, y));
      page.items.push_back(item("and the mouth is free of the last shavings", 200, y + 12));
    }
    const float bottom = top + 5 * row_h;
    for (int r = 0; r <= 5; ++r)
      if (!c.frame_only || r == 0 || r == 5)
        page.graphics.push_back(
            test::hline(left, c.rows_across ? right : inner, top + row_h * static_cast<float>(r), 0.5f));
    page.graphics.push_back(test::vline(left, top, bottom, 0.5f));
    page.graphics.push_back(test::vline(c.rows_across ? right : inner, top, bottom, 0.5f));
    if (!c.frame_only) page.graphics.push_back(test::vline(inner, top, bottom, 0.5f));
    auto out = project_page(std::move(page));
    size_t whole = 0;
    for (const auto& l : out.lines)
      whole += l.text.find("plane") != std::string::npos && l.text.find("blade") != std::string::npos;
    EXPECT_EQ(whole, c.whole ? 5u : 0u) << c.name;
  }
}

// TeX's scripts at seven tenths, an OpenType math font's at four fifths
// read back a hair over it; a text face at that size (a footnote's) sets
// no script.
TEST(Projection, ScriptsAtFourFifthsOnlyInAMathFace) {
  struct Case {
    float size;
    const char* face;  // none: no name read
    bool script;
  };
  for (const Case& c :
       {Case{7.0f, "CMR7", true}, Case{8.0f, nullptr, true}, Case{8.04f, "LibertinusMath-Regular", true},
        Case{8.04f, "LibertinusSerif-Regular", false}, Case{8.04f, nullptr, false},
        Case{8.1f, "LibertinusMath-Regular", false}}) {
    TextItem t = item("2", 0, 0, c.size);
    if (c.face)
      t.font_name = c.face;
    else
      t.font_name.reset();
    EXPECT_EQ(script_size(t, 10.0f), c.script) << c.size << " " << (c.face ? c.face : "(none)");
  }
}

TEST(Projection, EmptyPages) {
  auto empty = project_page(page_of({}));
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_TRUE(empty.text.empty());
  EXPECT_TRUE(empty.xy_tree.leaf);
  EXPECT_EQ(empty.xy_tree.bbox, (Rect{0, 0, 0, 0}));
}

TEST(Projection, LineSizeVotesByCharacters) {
  struct Case {
    int n10, n12;
    float want;
  } cases[] = {{3, 7, 12}, {5, 5, 12}, {7, 3, 10}};
  for (auto c : cases) {
    auto a = item(std::string(c.n10, 'a'), 0, 0, 10), b = item(std::string(c.n12, 'b'), 100, 0, 12);
    auto items = work({a, b});
    auto line = build_projected_line(items, {1, 0}, {}, {});
    EXPECT_FLOAT_EQ(line.size, c.want);
    EXPECT_EQ(line.text, std::string(c.n10, 'a') + " " + std::string(c.n12, 'b'));
  }
}

// A word broken at a hyphen before a hole in a shaped paragraph, its end
// after the hole on the same line, is one word where a line of the
// paragraph runs across the white over or under it, or past lines whose
// white steps as a shape's does. A hyphen written before a word space, a
// capital or a figure after the white, a one-letter stem, a gutter of one
// width down the lines, or a line across with a gutter's white keep the
// two apart. Rows 12 apart at 10 points, five points a letter.
TEST(Projection, WordBrokenAtAHoleJoinsOnItsLine) {
  struct Piece {
    const char* text;
    float x;
  };
  using Row = std::vector<Piece>;
  const Row across = {{"aaaa bbbb cccc dddd eeee ffff gggg hhhh", 0}};
  const Row broken = {{"or broken. Bro-", 0}, {"ken tools", 135}};
  struct Case {
    std::vector<Row> rows;
    size_t at;
    const char* want;
  } cases[] = {
      {{across, broken}, 1, "or broken. Broken tools"},
      {{broken, across}, 0, "or broken. Broken tools"},
      {{across, {{"aaaa bbbb", 0}, {"cccc dddd", 135}}, broken}, 2, "or broken. Broken tools"},
      {{across, {{"both pre-", 0}, {"and post-war", 48}}}, 1, "both pre- and post-war"},
      {{across, {{"the Anglo-", 0}, {"Saxon kings", 110}}}, 1, "the Anglo- Saxon kings"},
      {{across, {{"pages 12-", 0}, {"14 and on", 105}}}, 1, "pages 12- 14 and on"},
      {{across, {{"see an x-", 0}, {"ray image", 105}}}, 1, "see an x- ray image"},
      {{{{"aaaa bbbb ccccc", 0}, {"dddd eeee", 135}}, broken, {{"ffff gggg hhhhh", 0}, {"iiii jjjj", 135}}},
       1,
       "or broken. Bro- ken tools"},
      {{across, {{"aaaa bbbb ccccc", 0}, {"dddd eeee", 135}}, broken}, 2, "or broken. Bro- ken tools"},
      {{{{"aaaa bbbb cccc dd", 0}, {"eeee ffff gggg", 95}}, broken}, 1, "or broken. Bro- ken tools"},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> pieces;
    std::vector<std::vector<size_t>> of_row;
    for (size_t r = 0; r < c.rows.size(); ++r) {
      of_row.emplace_back();
      for (const auto& p : c.rows[r]) {
        of_row.back().push_back(pieces.size());
        pieces.push_back(item(p.text, p.x, 12.0f * float(r)));
      }
    }
    auto items = work(pieces);
    std::vector<ProjectedLine> lines;
    for (const auto& idx : of_row) lines.push_back(build_projected_line(items, idx, {}, {}));
    join_words_broken_at_holes(lines);
    EXPECT_EQ(lines[c.at].text, c.want) << c.rows[c.at][0].text << " / row " << c.at;
  }
}

// A glyph table's row (the places and sizes of a real one): glyphs at the
// text's size in boxes taller than the text's, the code and macro smaller,
// the name smaller still, all on one baseline. The name's box tops out
// well below the glyphs', yet it stands on the row's line; a run at a
// script's size there is no word of the row's and keeps a line of its own.
TEST(Projection, SmallerNameBesideTallGlyphsStaysOnTheRow) {
  struct Case {
    const char* name;
    float size, height, drop;  // the name's size, box height, top below the glyphs'
    bool joined;
  } cases[] = {
      {"a name a size below the code's", 6.97f, 7, 3.99f, true},
      {"a run at a script's size", 5, 5, 6, false},
  };
  auto run = [](std::string text, float x, float y, float height, float size) {
    auto t = item(std::move(text), x, y, size, 4);
    t.height = height;
    return t;
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    for (auto [text, x] :
         {std::pair{"usv", 68.0f}, {"M", 113.5f}, {"S", 141}, {"Macro", 268.9f}, {"Description", 388.9f}})
      items.push_back(run(text, x, 72.8f, 10, 9.96f));
    const char* digits[] = {"3", "4", "5", "6"};
    const char* glyphs[] = {"\U0001D7D1", "\U0001D7D2", "\U0001D7D3", "\U0001D7D4"};
    for (int r = 0; r < 4; ++r) {
      float y = 88 + 28 * static_cast<float>(r);
      items.push_back(run(glyphs[r], 115.4f, y, 11, 9.96f));
      items.push_back(run(glyphs[r], 141.1f, y + 1.4f, 10, 9.96f));
      items.push_back(run(std::string("\\mbf") + digits[r], 268.9f, y + 0.9f, 11, 7.97f));
      items.push_back(run("u+1d7d" + std::to_string(r + 1), 68, y + 3.18f, 8, 7.97f));
      items.push_back(run(std::string("bold digit ") + digits[r], 388.9f, y + c.drop, c.height, c.size));
    }
    auto page = project_page(page_of(items));
    size_t rows = 0, names_alone = 0;
    for (const auto& l : page.lines) {
      bool code = l.text.find("u+1d7d") != std::string::npos,
           name = l.text.find("bold digit") != std::string::npos;
      rows += code && name;
      names_alone += name && !code;
    }
    EXPECT_EQ(rows, c.joined ? 4u : 0u) << c.name;
    EXPECT_EQ(names_alone, c.joined ? 0u : 4u) << c.name;
  }
}

// A particle's symbol ending a list's item, a subscript set under its other
// script, each a run of its own past the base's end: under a charge's sign
// ("+" over "c"), or under a script set further right than it over a barred
// letter ("0" over "d"). The lower one reads in its item's line, not as a
// line of its own.
TEST(Projection, LowerScriptUnderASignOrAShiftedScriptStaysOnItsLine) {
  struct Piece {
    const char* text;
    float x, y, width, height, size;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;  // the item's run, its scripts, the lower one last
  } cases[] = {
      {"a sign of its own",
       {{"\\PXicplus \u039E", 323.9f, 217.4f, 96, 12, 12},
        {"+", 421.7f, 215.3f, 7, 7, 8},
        {"c", 422.2f, 223.2f, 4, 7, 8}}},
      {"a script shifted right over a bar",
       {{"\\APBd B", 89.4f, 545.8f, 72, 12, 12},
        {"0", 162.9f, 543.7f, 4, 7, 8},
        {"d", 161.0f, 551.6f, 4, 7, 8}}},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    // Lines of prose above set the page's line height.
    for (int r = 0; r < 6; ++r) items.push_back(item(std::string(40, 'a'), 89.4f, 100.0f + 14 * r, 12, 6));
    for (const auto& p : c.pieces) {
      auto t = item(p.text, p.x, p.y, p.size);
      t.width = p.width;
      t.height = p.height;
      items.push_back(t);
    }
    auto page = project_page(page_of(items));
    const std::string lower = c.pieces.back().text;
    bool alone = false, with_base = false;
    for (const auto& l : page.lines) {
      alone = alone || trim(l.text) == lower;
      with_base = with_base || (l.text.find(c.pieces.front().text) != std::string::npos &&
                                l.text.find(" " + lower) != std::string::npos);
    }
    EXPECT_TRUE(with_base) << c.name;
    EXPECT_FALSE(alone) << c.name;
  }
}

// A drawing with its labels set in columns down the page by its sides (a
// diagram of squares, a label up each side), the note under it set so too:
// a label right beside the drawing, along its side, is the drawing's, as
// its labels inside it are, and no heading of the page's for its size. A
// column clear of the drawing, or one running on past its end, is not.
TEST(Projection, ColumnBesideADrawingIsTheDrawings) {
  struct Case {
    const char* name;
    float x, y;  // the label's column, 14 wide and 112 long
    bool drawing;
  } cases[] = {
      {"by its right side", 418, 190, true},
      {"by its left side", 203, 200, true},
      {"clear of it", 450, 190, false},
      {"running on past its foot", 418, 300, false},
  };
  for (const auto& c : cases) {
    PageText page = page_of({});
    page.graphics.push_back(test::box(219, 149, 198, 198, true));
    auto column = [&](std::string text, float x, float y, float size) {
      auto t = item(std::move(text), x, y, size);
      t.width = size;
      t.height = size * float(char_count(t.text));
      t.rotation = 270;
      page.items.push_back(t);
    };
    column("\u5F26\u5BE6\u4E8C\u5341\u4E94\u6731\u53CA\u9EC3", c.x, c.y, 14);
    // The note under the drawing, eleven columns from the right.
    for (int k = 0; k < 11; ++k)
      column("\u53E5\u80A1\u5404\u81EA\u4E58\u4F75", 380 - 12.5f * float(k), 360, 10.5f);
    auto out = project_page(std::move(page));
    bool found = false;
    for (const auto& l : out.lines)
      if (l.text.find("\u5F26\u5BE6\u4E8C\u5341") != std::string::npos) {
        found = true;
        EXPECT_EQ(l.in_region, c.drawing) << c.name;
      }
    EXPECT_TRUE(found) << c.name;
  }
}

// A row whose first glyph is boxed above its words, a word of the row's
// beside it within the band that glyph opens: the row's other words, a
// little lower, stand on that word's baseline and are the row's. Words whose
// feet stand apart are two lines, a piece under one of the upper group's
// (a formula's limit) keeps the groups apart, and so does a line beside the
// row rather than across it (a margin's macro beside the text).
TEST(Projection, WordsOnOneBaselineUnderARaisedGlyphStayOnTheRow) {
  struct Case {
    const char* name;
    float drop;     // the lower words' feet under the raised macro's
    float under_x;  // where the lower group's first glyph stands
    float shift;    // the lower group's pieces moved right by
    bool joined;
  } cases[] = {
      {"feet on one baseline", 0, 140, 0, true},
      {"feet a line's quarter apart", 3, 140, 0, false},
      {"a glyph under the raised one", 0, 111, 0, false},
      {"the lower line beside the row, not across it", 0, 140, 232, false},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    auto run = [&](std::string text, float x, float y, float h, float size) {
      auto t = item(std::move(text), x, y, size, 5);
      t.height = h;
      items.push_back(t);
    };
    run("\u221A", 110, 100, 10, 10);
    run("\\sqrt", 230, 104, 10, 8);
    run("\u221A", c.under_x + c.shift, 106 + c.drop, 10, 10);
    run("\u221A", 170 + c.shift, 106 + c.drop, 10, 10);
    run("u+0221a", 68 + c.shift, 107 + c.drop, 7, 7);
    run("radical", 300 + c.shift, 107 + c.drop, 7, 7);
    auto page = project_page(page_of(items));
    size_t whole = 0, parted = 0;
    for (const auto& l : page.lines) {
      bool macro = l.text.find("\\sqrt") != std::string::npos,
           name = l.text.find("radical") != std::string::npos;
      whole += macro && name && l.text.find("u+0221a") != std::string::npos;
      parted += name && !macro;
    }
    EXPECT_EQ(whole, c.joined ? 1u : 0u) << c.name;
    EXPECT_EQ(parted, c.joined ? 0u : 1u) << c.name;
  }
}

// The last rows of a page of big operators, each glyph with its limits (a
// 1 over or beside it, a 0 under it) on lines of their own, the names in a
// narrow column: a name's word broken over its two lines ("rectangu-" over
// "lar path around pole", the operator's lower limit level with the second
// line). The region was cut between the two lines, the word parted and its
// rest read with the limit ("0 lar path around pole"); no cut parts a word
// broken over lines, and the name's lines stay in one region.
TEST(XyCut, CutNeverPartsAWordBrokenOverLines) {
  struct Run {
    const char* text;
    float x, width, y, height, size;
  } runs[] = {{"u+02a0d", 68, 32, 280.3, 8, 8},
              {"\U00002A0D", 152.9, 10, 278.5, 10, 10},
              {"\\intbar", 356.3, 30, 278, 11, 8},
              {"finite part integral", 438.2, 56, 281.1, 7, 8},
              {"0", 157.8, 3, 291.5, 7, 7},
              {"0", 194.2, 3, 287.5, 8, 7},
              {"1", 163.2, 3, 304.9, 7, 7},
              {"u+02a0e", 68, 31, 316.4, 8, 8},
              {"\U00002A0E", 152.9, 10, 314.5, 10, 10},
              {"\\intBar", 356.3, 30, 314.1, 11, 8},
              {"integral with double stroke", 438.2, 84, 317.2, 7, 8},
              {"0", 157.8, 3, 327.5, 7, 7},
              {"1", 163.2, 3, 340.9, 7, 7},
              {"1", 235.3, 4, 341.5, 7, 7},
              {"u+02a0f", 68, 30, 352.4, 8, 8},
              {"\U00002A0F", 152.9, 10, 350.6, 10, 10},
              {"\U00002A0F", 225.5, 10, 351, 10, 10},
              {"\\fint", 356.3, 21, 350.1, 11, 8},
              {"integral average with slash", 438.2, 82, 353.2, 7, 8},
              {"0", 157.8, 3, 363.6, 7, 7},
              {"0", 231.9, 4, 363.1, 7, 7},
              {"1", 163.2, 3, 376.9, 7, 7},
              {"u+02a10", 68, 31, 388.4, 8, 8},
              {"\U00002A10", 152.9, 10, 386.6, 10, 10},
              {"\\cirfnint", 356.3, 38, 386.1, 11, 8},
              {"circulation function", 438.2, 60, 389.2, 7, 8},
              {"0", 157.8, 3, 399.6, 7, 7},
              {"1", 126, 3, 413.6, 7, 7},
              {"1", 163.2, 3, 413, 7, 7},
              {"1", 197.8, 3, 415.5, 8, 7},
              {"1", 235.2, 4, 413.6, 7, 7},
              {"1", 270.4, 3, 417.5, 7, 7},
              {"1", 336.5, 3, 414.9, 7, 7},
              {"u+02a11", 68, 31, 424.5, 8, 8},
              {"\U00002A11", 116.1, 10, 422.2, 10, 10},
              {"\U00002A11", 152.9, 10, 422.6, 10, 10},
              {"\U00002A11", 189.9, 8, 421.3, 11, 10},
              {"\U00002A11", 225.6, 10, 423.1, 10, 10},
              {"\U00002A11", 262.7, 8, 422.5, 10, 10},
              {"\U00002A11", 326.6, 10, 422.5, 10, 10},
              {"\\awint", 356.3, 25, 422.2, 11, 8},
              {"anticlockwise integration", 438.2, 78, 425.3, 7, 8},
              {"0", 120.1, 3, 435.2, 7, 7},
              {"0", 157.8, 3, 435.6, 7, 7},
              {"0", 194.2, 3, 431.6, 8, 7},
              {"0", 232.2, 4, 435.2, 7, 7},
              {"0", 267.7, 3, 430.5, 7, 7},
              {"0", 332.9, 3, 433.5, 7, 7},
              {"1", 163.2, 3, 449, 7, 7},
              {"u+02a12", 68, 31, 460.5, 8, 8},
              {"\U00002A12", 152.9, 10, 458.7, 10, 10},
              {"\\rppolint", 356.3, 38, 458.2, 11, 8},
              {"line integration with rectangu-", 438.2, 94, 461.3, 7, 8},
              {"0", 157.8, 3, 471.7, 7, 7},
              {"lar path around pole", 438.2, 64, 469.3, 7, 8}};
  std::vector<TextItem> items;
  for (const auto& r : runs) {
    auto t = item(r.text, r.x, r.y, r.size);
    t.width = r.width;
    t.height = r.height;
    items.push_back(t);
  }
  auto page = project_page(page_of(items));
  const ProjectedLine *broken = nullptr, *rest = nullptr;
  for (const auto& l : page.lines) {
    if (l.text.find("rectangu-") != std::string::npos) broken = &l;
    if (l.text.find("lar path around pole") != std::string::npos) rest = &l;
  }
  ASSERT_TRUE(broken && rest);
  EXPECT_EQ(broken->region_path, rest->region_path) << rest->text;
  EXPECT_EQ(rest->text.find('0'), std::string::npos) << rest->text;
}

// A grid of one-word labels in rows set apart (names under swatches), one
// broken at a hyphen, its rest on the line under it: centred under the
// label, the rest closes the word up in its row. Set flush at a cell's left
// edge, after a capital, or under a row that follows the line above it at
// the lines' spacing (a table's cell going on), it is left as it was.
TEST(Projection, LabelBrokenAtAHyphenUnderItsSwatchClosesUp) {
  const struct {
    const char* name;
    float rest_x;
    const char* rest;
    bool line_over;
    bool joined;
  } cases[] = {
      {"centred", 355, "tardYellow", false, true},
      {"flush left", 360, "tardYellow", false, false},
      {"capital", 355, "TardYellow", false, false},
      {"under a line at the spacing", 355, "tardYellow", true, false},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    const char* names[4][4] = {{"tintRed", "tintBlue", "tintGreen", "tintGrey"},
                               {"tintOrange", "tintTeal", "tintMus-", "tintOlive"},
                               {"tintCyan", "tintPink", "tintBrown", "tintLime"},
                               {"tintPlum", "tintSand", "tintMauve", "tintSlate"}};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) {
        // Each name centred in its column, 120 wide.
        const float w = 5.0f * static_cast<float>(std::strlen(names[r][k]));
        items.push_back(item(names[r][k], 80 + 120 * k + 60 - w / 2, 100 + 60.0f * r));
      }
    items.push_back(item(c.rest, c.rest_x, 172));
    if (c.line_over) items.push_back(item("a line of the cells over the row", 330, 148));
    auto page = project_page(page_of(items));
    bool whole = false, rest_alone = false;
    for (const auto& l : page.lines) {
      whole = whole || l.text.find("tintMustardYellow") != std::string::npos;
      rest_alone = rest_alone || l.text.find(c.rest) == 0;
    }
    EXPECT_EQ(whole, c.joined) << c.name;
    EXPECT_EQ(rest_alone, !c.joined) << c.name;
  }
}

// A row of a page of big operators, each glyph with its limits (a 1 over
// it, a 0 under it), one face's glyph boxed lower than the others, its name
// broken by a hyphen ("n-ary square intersection opera-" over "tor"): the
// word's rest stood level with the lower limits and was grouped with them,
// lines after the broken line ("0 0 0 0 0 tor"). It is a line of its own
// right after the broken one, the limits the line after. The pieces are
// those of such a page's lower half.
TEST(Projection, BrokenWordsRestBesideLimitsFollowsItsLine) {
  struct Run {
    const char* text;
    float x, width, y, height, size;
  } runs[] = {{"\U00002A01", 152.1, 16, 451.6, 10, 10},
              {"0", 121.3, 3, 458.9, 7, 7},
              {"0", 158.3, 3, 460.6, 7, 7},
              {"0", 194.1, 3, 456.8, 8, 7},
              {"0", 230.6, 4, 461, 7, 7},
              {"0", 266.7, 3, 457.6, 7, 7},
              {"0", 298.8, 3, 458.4, 8, 7},
              {"0", 331.8, 3, 457.4, 7, 7},
              {"1", 121.3, 3, 474.8, 7, 7},
              {"1", 158.3, 3, 473, 7, 7},
              {"1", 194.1, 3, 475.1, 8, 7},
              {"1", 230.6, 4, 473.9, 7, 7},
              {"1", 266.7, 3, 476.8, 7, 7},
              {"1", 298.8, 3, 473.2, 8, 7},
              {"1", 331.8, 3, 476.7, 7, 7},
              {"u+02a02", 68, 31, 485.6, 8, 8},
              {"\U00002A02", 115.5, 15, 483.4, 10, 10},
              {"\U00002A02", 190, 12, 482.5, 11, 10},
              {"\U00002A02", 223.6, 18, 484.3, 10, 10},
              {"\U00002A02", 262, 13, 483.6, 10, 10},
              {"\U00002A02", 293, 15, 482.4, 11, 10},
              {"\U00002A02", 327, 13, 483.6, 10, 10},
              {"\\bigotimes(p)", 356.3, 51, 481.7, 12, 8},
              {"n-ary circled times operator", 438.2, 85, 486.4, 7, 8},
              {"0", 121.3, 3, 496.1, 7, 7},
              {"\U00002A02", 152.1, 16, 488.8, 10, 10},
              {"0", 158.3, 3, 497.8, 7, 7},
              {"0", 194.1, 3, 494, 8, 7},
              {"0", 230.6, 4, 498.2, 7, 7},
              {"0", 266.7, 3, 494.8, 7, 7},
              {"0", 298.8, 3, 495.6, 8, 7},
              {"0", 331.8, 3, 494.6, 7, 7},
              {"1", 121.3, 3, 511.8, 7, 7},
              {"1", 158.3, 3, 510.2, 7, 7},
              {"1", 194.1, 3, 512.6, 8, 7},
              {"1", 230.6, 4, 511.1, 7, 7},
              {"1", 266.7, 3, 513.9, 7, 7},
              {"1", 298.8, 3, 510.5, 8, 7},
              {"1", 331.8, 3, 513.8, 7, 7},
              {"u+02a03", 68, 31, 522.9, 8, 8},
              {"\U00002A03", 117.5, 11, 520.6, 10, 10},
              {"\U00002A03", 153.5, 13, 526.2, 10, 10},
              {"\U00002A03", 191.2, 9, 519.7, 11, 10},
              {"\U00002A03", 225.9, 13, 521.5, 10, 10},
              {"\U00002A03", 263.3, 10, 520.8, 10, 10},
              {"\U00002A03", 294.7, 11, 519.7, 11, 10},
              {"\U00002A03", 328.2, 11, 520.9, 10, 10},
              {"\\bigcupdot", 356.3, 42, 520.6, 11, 8},
              {"n-ary union operator with dot", 438.2, 92, 523.7, 7, 8},
              {"0", 121.3, 3, 533.6, 7, 7},
              {"0", 158.3, 3, 535.1, 7, 7},
              {"0", 194.1, 3, 531.1, 8, 7},
              {"0", 230.6, 4, 535.6, 7, 7},
              {"0", 266.7, 3, 532.3, 7, 7},
              {"0", 298.8, 3, 532.9, 8, 7},
              {"0", 331.8, 3, 532.1, 7, 7},
              {"1", 121.3, 3, 549.1, 7, 7},
              {"1", 158.3, 3, 547.4, 7, 7},
              {"1", 194.1, 3, 549.9, 8, 7},
              {"1", 230.6, 4, 548.4, 7, 7},
              {"1", 266.7, 3, 551.2, 7, 7},
              {"1", 298.8, 3, 547.8, 8, 7},
              {"1", 331.8, 3, 551, 7, 7},
              {"u+02a04", 68, 31, 560.2, 8, 8},
              {"\U00002A04", 117.5, 11, 557.8, 10, 10},
              {"\U00002A04", 191.2, 9, 557, 11, 10},
              {"\U00002A04", 225.9, 13, 558.8, 10, 10},
              {"\U00002A04", 263.3, 10, 558.1, 10, 10},
              {"\U00002A04", 294.7, 11, 557, 11, 10},
              {"\U00002A04", 328.2, 11, 558.2, 10, 10},
              {"\\biguplus(p)", 356.3, 46, 556.3, 12, 8},
              {"n-ary union operator with plus", 438.2, 96, 561, 7, 8},
              {"0", 121.3, 3, 570.9, 7, 7},
              {"\U00002A04", 153.5, 13, 563.5, 10, 10},
              {"0", 194.1, 3, 568.3, 8, 7},
              {"0", 230.6, 4, 572.8, 7, 7},
              {"0", 266.7, 3, 569.6, 7, 7},
              {"0", 298.8, 3, 570.2, 8, 7},
              {"0", 331.8, 3, 569.4, 7, 7},
              {"0", 158.3, 3, 572.4, 7, 7},
              {"1", 121.3, 3, 586.3, 7, 7},
              {"1", 158.3, 3, 584.7, 7, 7},
              {"1", 194.1, 3, 587.2, 8, 7},
              {"1", 230.6, 4, 585.7, 7, 7},
              {"1", 266.7, 3, 588.6, 7, 7},
              {"1", 298.8, 3, 585.1, 8, 7},
              {"1", 331.8, 3, 588.3, 7, 7},
              {"u+02a05", 68, 31, 597.5, 8, 8},
              {"\U00002A05", 117.5, 11, 595.2, 10, 10},
              {"\U00002A05", 154.1, 12, 600.7, 10, 10},
              {"\U00002A05", 191.3, 9, 594.3, 11, 10},
              {"\U00002A05", 225.9, 13, 596.1, 10, 10},
              {"\U00002A05", 263.3, 10, 595.6, 10, 10},
              {"\U00002A05", 294.7, 11, 594.2, 11, 10},
              {"\U00002A05", 328.2, 11, 595.5, 10, 10},
              {"\\bigsqcap", 356.3, 38, 595.2, 11, 8},
              {"n-ary square intersection opera-", 438.2, 98, 597.7, 7, 8},
              {"0", 121.3, 3, 608.3, 7, 7},
              {"0", 158.3, 3, 609.7, 7, 7},
              {"0", 194.1, 3, 605.6, 8, 7},
              {"0", 230.6, 4, 610.1, 7, 7},
              {"0", 266.7, 3, 606.7, 7, 7},
              {"0", 298.8, 3, 607.5, 8, 7},
              {"0", 331.8, 3, 606.7, 7, 7},
              {"tor", 438.2, 9, 605, 7, 8},
              {"1", 121.3, 3, 630.3, 7, 7},
              {"1", 158.3, 3, 628.7, 7, 7},
              {"1", 194.1, 3, 631.2, 8, 7},
              {"1", 230.6, 4, 629.7, 7, 7},
              {"1", 266.7, 3, 632.6, 7, 7},
              {"1", 298.8, 3, 629.1, 8, 7},
              {"1", 331.8, 3, 632.3, 7, 7},
              {"u+02a06", 68, 31, 641.4, 8, 8},
              {"\U00002A06", 117.5, 11, 639.2, 10, 10},
              {"\U00002A06", 191.3, 9, 638.3, 11, 10},
              {"\U00002A06", 225.9, 13, 640.1, 10, 10},
              {"\U00002A06", 263.3, 10, 639.3, 10, 10},
              {"\U00002A06", 294.7, 11, 638.2, 11, 10},
              {"\U00002A06", 328.2, 11, 639.5, 10, 10},
              {"\\bigsqcup(p)", 356.3, 46, 637.5, 12, 8},
              {"n-ary square union operator", 438.2, 87, 641.7, 7, 8},
              {"0", 121.3, 3, 652.3, 7, 7},
              {"\U00002A06", 154.1, 12, 644.7, 10, 10},
              {"0", 158.3, 3, 653.7, 7, 7},
              {"0", 194.1, 3, 649.6, 8, 7},
              {"0", 230.6, 4, 654.1, 7, 7},
              {"0", 266.7, 3, 650.7, 7, 7},
              {"0", 298.8, 3, 651.4, 8, 7},
              {"0", 331.8, 3, 650.6, 7, 7},
              {"1", 158.3, 3, 665.4, 7, 7},
              {"u+02a07", 68, 31, 678.1, 8, 8},
              {"\U00002A07", 152.2, 16, 681.4, 10, 10},
              {"\\conjquant", 356.3, 42, 675.8, 11, 8},
              {"two logical and operator", 438.2, 75, 678.9, 7, 8},
              {"0", 158.3, 3, 690.4, 7, 7}};
  // A word beside the rest on its line (a margin's note) leaves the line
  // as it is.
  for (bool beside : {false, true}) {
    std::vector<TextItem> items;
    for (const auto& r : runs) {
      auto t = item(r.text, r.x, r.y, r.size);
      t.width = r.width;
      t.height = r.height;
      items.push_back(t);
    }
    if (beside) items.push_back(item("note", 20, 606.5f, 7, 3));
    auto page = project_page(page_of(items));
    size_t at = page.lines.size();
    for (size_t k = 0; k < page.lines.size(); ++k)
      if (page.lines[k].text.find("opera-") != std::string::npos) at = k;
    ASSERT_LT(at + 1, page.lines.size());
    size_t alone = 0, with_limits = 0;
    for (const auto& l : page.lines) {
      alone += l.text == "tor";
      with_limits += l.text.size() > 4 && l.text.ends_with(" tor");
    }
    EXPECT_EQ(alone, beside ? 0u : 1u);
    EXPECT_EQ(with_limits, beside ? 1u : 0u);
    if (!beside) {
      EXPECT_EQ(page.lines[at + 1].text, "tor");
      EXPECT_EQ(page.lines[at + 1].region_path, page.lines[at].region_path);
    }
  }
}

TEST(Projection, BoldMajorityNeedsMoreThanHalf) {
  auto items = work({test::bold(item("abc", 0, 0)), item("def", 30, 0)});
  EXPECT_FALSE(build_projected_line(items, {0, 1}, {}, {}).bold);
  items = work({test::bold(item("abcd", 0, 0)), item("def", 30, 0)});
  EXPECT_TRUE(build_projected_line(items, {0, 1}, {}, {}).bold);
}

TEST(Projection, TinyFontSizeFallsBackToHeight) {
  auto t = item("abc", 0, 0, 12);
  t.font_size = 1.2f;
  auto items = work({t});
  auto line = build_projected_line(items, {0}, {}, {});
  EXPECT_FLOAT_EQ(line.size, 12);
  EXPECT_EQ(line.size_from_height, 1);
}

TEST(Projection, ParagraphGapThreshold) {
  // Gaps between 10-high lines of one region, and the paragraph gap found.
  struct Case {
    const char* name;
    std::vector<float> gaps;
    std::optional<float> want;
  } cases[] = {
      {"one jump in the upper half", {2, 2.2f, 2.4f, 8}, 2.4f},
      {"short paragraphs, two break sizes close together", {3, 8, 3, 11, 8, 8, 3, 11, 8, 3, 11, 8, 11}, 3},
      {"short paragraphs, two break sizes far apart", {8, 3, 13, 8, 3, 8, 13, 8, 3, 13, 8, 13}, 3},
      {"a quarter of touching lines, no breaks", {0, 4, 4, 0, 4, 4, 4, 0, 4, 4, 4, 4}, std::nullopt},
      {"no line spacing below the jump", {8, 8, 8, 8, 12, 12}, 8},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    float y = 100;
    items.push_back(item("line zero of text", 50, y));
    for (float g : c.gaps) {
      y += 10 + g;
      items.push_back(item("line more of text", 50, y));
    }
    auto page = project_page(page_of(items));
    ASSERT_EQ(page.lines.size(), c.gaps.size() + 1) << c.name;
    for (const auto& l : page.lines) ASSERT_EQ(l.region_path, page.lines[0].region_path) << c.name;
    if (c.want) {
      ASSERT_TRUE(page.lines[0].paragraph_gap.has_value()) << c.name;
      EXPECT_NEAR(*page.lines[0].paragraph_gap, *c.want, 0.01f) << c.name;
    } else {
      EXPECT_FALSE(page.lines[0].paragraph_gap.has_value()) << c.name;
    }
  }
}

TEST(Figures, Table) {
  struct Case {
    const char* name;
    std::vector<GraphicElement> g;
    size_t want;
  } cases[] = {
      {"page border", {test::box(5, 5, 0.96f * 612, 0.97f * 792)}, 0},
      {"single 60x60", {test::box(100, 100, 60, 60)}, 0},
      {"single 80x80", {test::box(100, 100, 80, 80)}, 1},
      {"two boxes 10 apart", {test::box(100, 100, 40, 40), test::box(150, 100, 40, 40)}, 1},
      {"elongated", {test::box(0, 100, 600, 35), test::box(10, 100, 10, 10)}, 0},
  };
  for (auto& c : cases) EXPECT_EQ(detect_figures(c.g, {}, 612, 792).size(), c.want) << c.name;
}

// The boxes are paired left to right within each one's reach: a wide box
// joins one just past its right end though a narrower box between them
// stands far from it, whatever order the boxes are drawn in.
TEST(Figures, ClustersDoNotDependOnTheBoxesOrder) {
  std::vector<GraphicElement> boxes{test::box(100, 100, 200, 40), test::box(150, 150, 20, 20),
                                    test::box(305, 100, 40, 40)};
  std::vector<size_t> order{0, 1, 2};
  do {
    std::vector<GraphicElement> g;
    for (size_t k : order) g.push_back(boxes[k]);
    auto figures = detect_figures(g, {}, 612, 792);
    ASSERT_EQ(figures.size(), 1u) << order[0] << order[1] << order[2];
    EXPECT_FLOAT_EQ(figures[0].x, 100);
    EXPECT_FLOAT_EQ(figures[0].width, 245);
    EXPECT_FLOAT_EQ(figures[0].height, 70);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Figures, TooManyBoxesGiveNone) {
  std::vector<GraphicElement> g;
  for (int i = 0; i < 8001; ++i) g.push_back(test::box(float(i % 100) * 5, float(i / 100) * 5, 4, 4));
  EXPECT_TRUE(detect_figures(g, {}, 612, 792).empty());
}

TEST(Figures, TextCoveredClusterIsDropped) {
  std::vector<GraphicElement> g{test::box(100, 100, 200, 200), test::box(110, 110, 20, 20)};
  std::vector<TextItem> text;
  for (int r = 0; r < 10; ++r) text.push_back(item("x", 100, 100.0f + r * 20, 12.5f, 200));
  EXPECT_TRUE(detect_figures(g, text, 612, 792).empty());
  EXPECT_EQ(detect_figures(g, {item("label", 120, 150)}, 612, 792).size(), 1u);
}

// A white ground behind a framed example's text: a rule straight across it
// from side to side parts the example's halves and leaves it a backdrop; a
// rule drawn inside it short of its sides, or several across it (a page's
// header and footer rules), make it a drawn page.
TEST(Figures, GroundBehindTextAndTheRulesAcrossIt) {
  FilledShape ground = std::get<FilledShape>(test::box(100, 100, 300, 300));
  std::vector<TextItem> text;
  for (int r = 0; r < 10; ++r)
    text.push_back(item("a line of the example's text", 110, 110.0f + r * 28, 10, 9));
  struct Case {
    const char* name;
    std::vector<GraphicElement> g;
    bool backdrop;
  } cases[] = {
      {"nothing drawn", {}, true},
      {"rule side to side", {test::hline(101, 399, 250)}, true},
      {"rule top to foot", {test::vline(250, 101, 399)}, true},
      {"rule short of the sides", {test::hline(150, 350, 250)}, false},
      {"rule from one side only", {test::hline(101, 300, 250)}, false},
      {"a page's header and footer rules", {test::hline(101, 399, 150), test::hline(101, 399, 350)}, false},
      {"rules across both ways", {test::hline(101, 399, 250), test::vline(250, 101, 399)}, false},
      {"slanted rule side to side", {test::seg(101, 200, 399, 300)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(backs_text(ground, text, c.g), c.backdrop) << c.name;
}

// Two grounds filled behind text side by side, five points apart (a
// listing's ground beside the result it typesets, a drawing in the
// result's), stay two boxes: one picture across both would hide the white
// between their columns. Grounds holding no text down their height, or
// one over the other, still join as a drawing's parts do.
TEST(Figures, GroundsBehindTextSideBySideStayApart) {
  std::vector<GraphicElement> g{test::box(100, 100, 200, 300), test::box(305, 100, 200, 300),
                                test::box(120, 150, 150, 15), test::box(120, 150, 15, 150)};
  std::vector<TextItem> both, left_only;
  for (int r = 0; r < 10; ++r) {
    both.push_back(item("a step of the result", 110, 105.0f + r * 28, 10, 5));
    both.push_back(item("\\code{line}", 310, 105.0f + r * 28, 7, 4));
    left_only.push_back(item("a step of the result", 110, 105.0f + r * 28, 10, 5));
  }
  auto apart = detect_figures(g, both, 612, 792);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_FLOAT_EQ(apart[0].x, 100);
  EXPECT_FLOAT_EQ(apart[0].width, 200);
  EXPECT_FLOAT_EQ(apart[1].x, 305);
  auto joined = detect_figures(g, left_only, 612, 792);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_FLOAT_EQ(joined[0].width, 405);
  std::vector<GraphicElement> stacked{test::box(100, 100, 300, 140), test::box(100, 245, 300, 140)};
  std::vector<TextItem> lines;
  for (int r = 0; r < 10; ++r) lines.push_back(item("a line", 110, 105.0f + r * 28, 10, 5));
  EXPECT_EQ(detect_figures(stacked, lines, 612, 792).size(), 1u);
}

// Shapes filled behind a page's text that draw nothing of their own: the
// shaded cells of a table's row beside one holding text, a framed box's
// body under its title bar, a text frame's white ground, a white panel on
// a ground of text. Shapes meeting otherwise, or a white box holding short
// labels (a circuit's gate), are a drawing's. The shape asked of is the
// first.
TEST(Figures, PlainGroundsOfTextAndTheShapesOfADrawing) {
  auto filled = [](float x, float y, float w, float h, uint32_t colour) {
    auto g = test::box(x, y, w, h);
    std::get<FilledShape>(g).fill_color = colour;
    return g;
  };
  auto frame = [](float x, float y, float w, float h) {
    return std::vector<GraphicElement>{test::hline(x, x + w, y), test::hline(x, x + w, y + h),
                                       test::vline(x, y, y + h), test::vline(x + w, y, y + h)};
  };
  constexpr uint32_t shade = 0xfff2f2ff, other = 0xffe0c0a0, white = 0xffffffff;
  // A row's cells 60 high, a short name centred in the first.
  const std::vector<TextItem> name{item("extranumx", 105, 125, 10, 5)};
  std::vector<TextItem> prose;
  for (int r = 0; r < 6; ++r)
    prose.push_back(item("a whole line of the frame's prose", 102, 102.0f + r * 12, 10, 6));
  std::vector<TextItem> labels{item("S", 110, 110), item("Q", 180, 110), item("R", 110, 170)};
  struct Case {
    const char* name;
    std::vector<GraphicElement> g;
    std::vector<TextItem> text;
    bool plain;
  } cases[] = {
      {"empty cell beside a cell holding text",
       {filled(200, 100, 100, 60, shade), filled(100, 100, 100, 60, shade)},
       name,
       true},
      {"cell beside it two points off",
       {filled(202, 100, 100, 60, shade), filled(100, 100, 100, 60, shade)},
       name,
       true},
      {"beside it in another colour",
       {filled(200, 100, 100, 60, other), filled(100, 100, 100, 60, shade)},
       name,
       false},
      {"beside it, a foot of its own",
       {filled(200, 100, 100, 80, shade), filled(100, 100, 100, 60, shade)},
       name,
       false},
      {"apart from it", {filled(210, 100, 100, 60, shade), filled(100, 100, 100, 60, shade)}, name, false},
      {"beside a cell holding none",
       {filled(200, 100, 100, 60, shade), filled(100, 100, 100, 60, shade)},
       {},
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plain_ground(std::get<FilledShape>(c.g[0]), c.text, c.g), c.plain) << c.name;
  // A framed box's body under its framed title bar, the title in the bar.
  const std::vector<TextItem> title{item("PRESENTATION", 110, 112, 14, 8)};
  auto box_of = [&](bool framed_bar, bool framed_body) {
    std::vector<GraphicElement> g{filled(100, 140, 200, 300, other), filled(100, 100, 200, 40, shade)};
    if (framed_body)
      for (auto& l : frame(100, 140, 200, 300)) g.push_back(l);
    if (framed_bar)
      for (auto& l : frame(100, 100, 200, 40)) g.push_back(l);
    return g;
  };
  auto g = box_of(true, true);
  EXPECT_TRUE(plain_ground(std::get<FilledShape>(g[0]), title, g));
  g = box_of(false, true);
  EXPECT_FALSE(plain_ground(std::get<FilledShape>(g[0]), title, g)) << "bar unframed";
  g = box_of(true, false);
  EXPECT_FALSE(plain_ground(std::get<FilledShape>(g[0]), title, g)) << "body unframed";
  g = box_of(true, true);
  EXPECT_FALSE(plain_ground(std::get<FilledShape>(g[0]), {}, g)) << "no title";
  // A white frame of prose from its top, taller than its text; a white box
  // of short labels; the same box on a ground of text.
  g = {filled(100, 100, 220, 300, white)};
  EXPECT_TRUE(plain_ground(std::get<FilledShape>(g[0]), prose, g));
  g = {filled(100, 160, 220, 240, white)};
  EXPECT_FALSE(plain_ground(std::get<FilledShape>(g[0]), prose, g)) << "prose above the frame";
  g = {filled(100, 100, 100, 80, white), test::hline(100, 200, 140), test::vline(150, 100, 180)};
  EXPECT_FALSE(plain_ground(std::get<FilledShape>(g[0]), labels, g)) << "labels on paper";
  std::vector<TextItem> source = labels;
  for (int r = 0; r < 4; ++r)
    source.push_back(item("\\begin{tblr}{|X[2,l]|X[3,l]|}", 60, 40.0f + r * 12, 10, 7));
  g = {filled(100, 100, 100, 80, white), filled(50, 30, 300, 160, shade), test::hline(100, 200, 140),
       test::vline(150, 100, 180)};
  EXPECT_TRUE(plain_ground(std::get<FilledShape>(g[0]), source, g)) << "panel on the source's ground";
  EXPECT_TRUE(plain_ground(std::get<FilledShape>(g[1]), source, g))
      << "the source's ground, its panel's rules";
}

TEST(RuleGrid, NormaliseAndBoundaries) {
  auto n = normalize_rules({{0, 10, 0}, {0, 10, 1.5f}, {0, 10, 3}});
  ASSERT_EQ(n.size(), 2u);
  EXPECT_FLOAT_EQ(n[1].pos, 3);
  // On one line: cell borders drawn one by one join; the sides of two
  // frames stacked far apart do not.
  n = normalize_rules({{40, 60, 100}, {0, 20, 100.5f}, {20.5f, 38, 100}, {200, 230, 100}});
  ASSERT_EQ(n.size(), 2u);
  EXPECT_FLOAT_EQ(n[0].lo, 0);
  EXPECT_FLOAT_EQ(n[0].hi, 60);
  EXPECT_FLOAT_EQ(n[1].lo, 200);
  EXPECT_FLOAT_EQ(n[0].pos, n[1].pos);
  std::vector<RuleSegment> v{{0, 10, 100}, {0, 10, 104}, {0, 10, 109}};
  RuleGrid g{{0}, {0, 1, 2}};
  auto xs = column_boundaries(g, v);
  ASSERT_EQ(xs.size(), 1u);
  EXPECT_NEAR(xs[0], 104.33f, 0.01f);
  v[2].pos = 111;
  EXPECT_EQ(column_boundaries(g, v).size(), 2u);
}

// Fills no stroke outlines, bars from a hairline to three points thick,
// are rules where they draw a table's grid of their own, as
// TeX draws thick rules: rules across, each row's uprights between them, two
// rows and two columns or more, the bars of one thickness and colour. Each
// is one rule along its middle; a row whose cells are joined lacks an
// upright. A frame round a box (a rule under its head or not), a frame
// whose sides run on past a row's rules, rows boxed each on its own with
// their uprights apart, bars alone, a barcode's, a cross, or bars of two
// colours or thicknesses stay fills.
constexpr uint32_t kBarBlack = 0xff000000u, kBarGreen = 0xff00ff00u;

TEST(RuleGrid, FilledBarsDrawingATableAreRules) {
  auto bar = [](float x, float y, float w, float h, uint32_t colour = kBarBlack) {
    FilledShape b;
    b.x = x, b.y = y, b.width = w, b.height = h;
    b.fill_color = colour;
    return GraphicElement{b};
  };
  // Bars `t` thick ruling rows 20 high at `ys` and columns at `xs`, each
  // row's uprights drawn between its rules (`up_t` thick, of `up_colour`).
  auto grid = [&](std::vector<float> xs, std::vector<float> ys, float t, uint32_t up_colour = kBarBlack,
                  float up_t = 0) {
    const float u = up_t > 0 ? up_t : t;
    std::vector<GraphicElement> g;
    for (float y : ys) g.push_back(bar(xs.front(), y, xs.back() + u - xs.front(), t));
    for (size_t r = 0; r + 1 < ys.size(); ++r)
      for (float x : xs) g.push_back(bar(x, ys[r] + t, u, ys[r + 1] - ys[r] - t, up_colour));
    return g;
  };
  // A table of bars two points thick beside a hatching of more hairline
  // fills than any table draws: the hairlines go, the table stays.
  auto beside_hatching = [&] {
    auto g = grid({0, 50, 100}, {0, 20, 40}, 2);
    for (int k = 0; k < 2100; ++k) g.push_back(bar(200, 0.3f * static_cast<float>(k), 40, 0.2f));
    return g;
  };
  // A sheet ruled into 45 rows of 40 cells: nearly two thousand bars.
  auto sheet = [&] {
    std::vector<float> xs, ys;
    for (int k = 0; k <= 40; ++k) xs.push_back(12.0f * static_cast<float>(k));
    for (int k = 0; k <= 45; ++k) ys.push_back(16.0f * static_cast<float>(k));
    return grid(xs, ys, 1.5f);
  };
  // A rule across drawn with no end (a page-wide rule written to infinity)
  // meets the uprights as one that ends; a bar at no place meets none.
  auto endless_rule = [&] {
    auto g = grid({0, 50, 100}, {0, 20, 40}, 2);
    std::get<FilledShape>(g[0]).width = INFINITY;
    g.push_back(bar(NAN, 10, 2, 30));
    return g;
  };
  // A row whose two cells are joined into one has no upright between them.
  auto with_joined_row = [&] {
    auto g = grid({0, 50, 100}, {0, 20, 40}, 2);
    g.erase(g.end() - 2);
    return g;
  };
  struct Case {
    const char* what;
    std::vector<GraphicElement> shapes;
    size_t horizontal, vertical;
  };
  const Case cases[] = {
      {"two rows, two columns, bars two points thick", grid({0, 50, 100}, {0, 20, 40}, 2), 3, 6},
      {"three points thick", grid({0, 50, 100}, {0, 20, 40}, 3), 3, 6},
      {"hairline bars", grid({0, 50, 100}, {0, 20, 40}, 0.5f), 3, 6},
      {"bars four points thick", grid({0, 50, 100}, {0, 20, 40}, 4), 0, 0},
      {"uprights of another colour", grid({0, 50, 100}, {0, 20, 40}, 2, kBarGreen), 0, 0},
      {"uprights of another thickness", grid({0, 50, 100}, {0, 20, 40}, 2, kBarBlack, 2.8f), 0, 0},
      {"a frame round a box", grid({0, 100}, {0, 50}, 2), 0, 0},
      {"a frame with a rule under its head", grid({0, 100}, {0, 20, 50}, 2), 0, 0},
      {"a frame whose sides run past a block's rules",
       {bar(0, 0, 100, 2), bar(0, 98, 100, 2), bar(0, 2, 2, 96), bar(98, 2, 2, 96), bar(0, 80, 100, 2),
        bar(40, 82, 2, 16), bar(70, 82, 2, 16)},
       0,
       0},
      {"rows boxed each on its own, their uprights apart",
       {bar(0, 0, 102, 2), bar(0, 20, 102, 2), bar(0, 40, 102, 2), bar(0, 2, 2, 18), bar(50, 2, 2, 18),
        bar(100, 2, 2, 18), bar(0, 22, 2, 18), bar(30, 22, 2, 18), bar(70, 22, 2, 18), bar(100, 22, 2, 18)},
       0,
       0},
      {"a row's column joined", with_joined_row(), 3, 5},
      {"beside a hatching of hairlines", beside_hatching(), 3, 6},
      {"a sheet of 45 rows and 40 columns", sheet(), 46, 45 * 41},
      {"a rule with no end, a bar at no place", endless_rule(), 3, 6},
      {"a bar alone", {bar(0, 10, 100, 2)}, 0, 0},
      {"a barcode's bars", {bar(0, 0, 2, 40), bar(4, 0, 2, 40), bar(9, 0, 2, 40), bar(13, 0, 2, 40)}, 0, 0},
      {"an axis's cross", {bar(0, 49, 100, 2), bar(49, 0, 2, 100)}, 0, 0},
  };
  for (const auto& c : cases) {
    const auto rules = extract_rules(c.shapes);
    EXPECT_EQ(rules.horizontal.size(), c.horizontal) << c.what;
    EXPECT_EQ(rules.vertical.size(), c.vertical) << c.what;
  }
  // Each bar is one rule along its middle.
  const auto rules = extract_rules(grid({0, 50, 100}, {0, 20, 40}, 2));
  ASSERT_EQ(rules.horizontal.size(), 3u);
  ASSERT_EQ(rules.vertical.size(), 6u);
  EXPECT_FLOAT_EQ(rules.horizontal[0].pos, 1);
  EXPECT_FLOAT_EQ(rules.horizontal[2].pos, 41);
  EXPECT_FLOAT_EQ(rules.vertical[0].pos, 1);
  EXPECT_FLOAT_EQ(rules.vertical[2].pos, 101);
  EXPECT_FLOAT_EQ(rules.vertical[0].lo, 2);
  EXPECT_FLOAT_EQ(rules.vertical[0].hi, 20);
  // Outlined, a box's four sides are rules as before.
  const auto outlined = extract_rules({test::box(0, 0, 100, 50, true)});
  EXPECT_EQ(outlined.horizontal.size(), 2u);
  EXPECT_EQ(outlined.vertical.size(), 2u);
}

TEST(RuleGrid, TouchTolerance) {
  for (float end : {2.9f, 3.1f}) {
    std::vector<RuleSegment> h{{0, 100, 50}};
    std::vector<RuleSegment> v{{0, 50 - end, 10}};
    EXPECT_EQ(find_rule_grids(h, v).size(), end < 3 ? 1u : 0u) << end;
  }
}

// Rules on one line (within two points of the first) join where they meet
// or nearly, by their starts; rules with no place come last, each alone,
// in the order they came.
TEST(RuleGrid, JoinedRulesKeepThoseWithoutPlaceLastInOrder) {
  const std::vector<RuleSegment> in{{0, 10, 5},  {1, 2, NAN},    {20, 30, 4},
                                    {3, 4, NAN}, {12, 14, 5.5f}, {0, 8, 9}};
  const auto out = normalize_rules(in);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(std::tuple(out[0].lo, out[0].hi, out[0].pos), std::tuple(0.0f, 30.0f, 4.0f));
  EXPECT_EQ(std::tuple(out[1].lo, out[1].hi, out[1].pos), std::tuple(0.0f, 8.0f, 9.0f));
  EXPECT_EQ(std::tuple(out[2].lo, out[2].hi), std::tuple(1.0f, 2.0f));
  EXPECT_EQ(std::tuple(out[3].lo, out[3].hi), std::tuple(3.0f, 4.0f));
  EXPECT_TRUE(std::isnan(out[2].pos) && std::isnan(out[3].pos));
}

// A rule meets every upright within its reach, in whatever order they
// come; one past its end or with no place meets none.
TEST(RuleGrid, RuleMeetsEveryUprightWithinItsReach) {
  std::vector<RuleSegment> h{{0, 300, 50}, {320, 330, 50}};
  std::vector<RuleSegment> v{{0, 100, 295}, {0, 100, 400}, {0, 100, 150}, {0, 100, NAN}, {0, 100, 5}};
  auto grids = find_rule_grids(h, v);
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(grids[0].h_rules, (std::vector<size_t>{0}));
  EXPECT_EQ(grids[0].v_rules, (std::vector<size_t>{0, 2, 4}));
}

// An index's two columns whose rows line up across them over a cut: each
// cell an entry, its term, a comma and its references. A colon before the
// references (a woven program's index) or a dot leader makes no such entry;
// a term set close after a long entry's references opens a cell of its own.
TEST(IndexColumns, RowsAcrossColumnsAreEntriesEach) {
  struct Case {
    const char* second;  // the second cell of the first row
    bool close;          // the first row's first entry running up to it
    bool want;
  };
  const Case cases[] = {
      {"staff size, 103", false, true},
      {"staff size, 103", true, true},
      {"\\apLNr: 42, 43", false, false},
      {"staff size . . . 103, 104", false, false},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedItem> items;
    auto cell = [&](std::string t, float x, float y, float char_w = 5.0f) {
      items.push_back(make_projected_item(test::item(std::move(t), x, y, 10.0f, char_w)));
    };
    const std::string first = "\\stemcut, 95";
    cell(first, 72, 100, c.close ? (300.0f - 4 - 72) / float(first.size()) : 5.0f);
    cell(c.second, 300, 100);
    cell("\\stoppiece, 7, 8", 72, 112);
    cell("stem length, 12", 300, 112);
    for (float y : {220.0f, 232.0f, 244.0f}) {
      cell("\\slur, 40", 72, y);
      cell("tie, 41", 300, y);
    }
    std::vector<size_t> indices(items.size());
    std::iota(indices.begin(), indices.end(), size_t{0});
    EXPECT_EQ(index_rows_across_columns(items, indices, 200, 10, 2), c.want) << c.second << " close=" << c.close;
  }
}

TEST(ColumnSweep, RotatedItemTakesNeighbourColumn) {
  // A column snapped far right in an earlier block pushes the floating
  // rotated item right; it comes back to the column of its aligned neighbours.
  FormedPage page;
  page.measures = PageMeasures{5, 10, 5};
  auto row = [](const char* a, float ax, const char* b, float bx, float y, bool rotated) {
    FormedLine l;
    l.push_back(make_projected_item(test::item(a, ax, y)));
    auto second = make_projected_item(test::item(b, bx, y));
    second.rotated = rotated ? 1 : 0;
    l.push_back(second);
    return l;
  };
  const char* wide = "xxxxxxxxxxxxxxxxxxxxxxxx";
  page.lines = {row(wide, 50, "zz", 195, 100, false),
                row(wide, 50, "zz", 195, 112, false),
                row(wide, 50, "zz", 195, 124, false),
                FormedLine{},
                FormedLine{},
                row("Lab", 50, "ROT", 200, 200, true),
                row("aaa", 50, "123", 200, 212, false),
                row("aaa", 50, "123", 200, 224, false),
                row("aaa", 50, "123", 200, 236, false)};
  page.blocks = {Block{0, 5}, Block{5, 9}};
  std::string text = render_page_text(page, 300, 800);
  std::vector<std::string> lines;
  for (size_t a = 0; a <= text.size();) {
    size_t b = text.find('\n', a);
    if (b == std::string::npos) b = text.size();
    lines.push_back(text.substr(a, b - a));
    a = b + 1;
  }
  std::string rot, num;
  for (auto& l : lines) {
    if (l.find("ROT") != std::string::npos) rot = l;
    if (num.empty() && l.find("123") != std::string::npos) num = l;
  }
  ASSERT_FALSE(rot.empty()) << text;
  EXPECT_EQ(rot.find("ROT"), num.find("123")) << text;
}

TEST(ColumnSweep, RunEndPushesTheColumnsPastItAndThoseJustShortOfTheFirst) {
  // A run written ending at x 110 pushes the words starting at or past its
  // end, and those within 2 points below the first of them, past its
  // text; a word further short of that first one stays where it is.
  struct Case {
    float x;
    size_t column;
  };
  const Case cases[] = {
      {111.0f, 6},  // at the run's end: the first column it reaches
      {109.5f, 6},  // short of its end, within reach below the first column
      {108.0f, 2},  // further short: not pushed
      {20.0f, 2},   // well inside the run's span
      {140.0f, 6},  // far past the run's end
  };
  FormedPage page;
  page.measures = PageMeasures{5, 10, 5};
  auto line = [](const char* text, float x, float y) {
    FormedLine l;
    l.push_back(make_projected_item(test::item(text, x, y)));
    return l;
  };
  page.lines.push_back(line("aaaaaaaaaaaaaaaaaaaa", 10, 100));
  const char* words[] = {"b", "c", "d", "e", "f"};
  for (size_t i = 0; i < std::size(cases); ++i)
    page.lines.push_back(line(words[i], cases[i].x, 112.0f + 12 * i));
  page.blocks = {Block{0, page.lines.size()}};
  // So short a page that lines 12 apart make no column of their edges: every
  // word floats.
  std::string text = render_page_text(page, 400, 40);
  std::vector<std::string> rows;
  for (size_t a = 0; a <= text.size();) {
    size_t b = text.find('\n', a);
    if (b == std::string::npos) b = text.size();
    rows.push_back(text.substr(a, b - a));
    a = b + 1;
  }
  ASSERT_EQ(rows.size(), std::size(cases) + 1) << text;
  EXPECT_EQ(rows[0].find('a'), 0u) << text;
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(rows[i + 1].find(words[i]), cases[i].column) << "x " << cases[i].x << "\n" << text;
}

TEST(ColumnSweep, RightAlignedNumbersEndTogether) {
  std::vector<TextItem> items;
  const char* nums[] = {"1", "22", "333", "4444"};
  for (int r = 0; r < 4; ++r) {
    items.push_back(test::item("item", 50, 100.0f + r * 12));
    auto n = test::item(nums[r], 0, 100.0f + r * 12);
    n.x = 300 - n.width;
    items.push_back(n);
  }
  std::vector<ProjectedItem> work;
  for (auto& t : items) work.push_back(make_projected_item(t));
  auto pl = project_page_lines(400, 800, std::move(work));
  std::vector<size_t> ends;
  size_t a = 0;
  while (a <= pl.text.size()) {
    size_t b = pl.text.find('\n', a);
    if (b == std::string::npos) b = pl.text.size();
    ends.push_back(b - a);
    a = b + 1;
  }
  ASSERT_EQ(ends.size(), 4u) << pl.text;
  for (size_t e : ends) EXPECT_EQ(e, ends[0]) << pl.text;
}

TEST(RuleGrid, TooManyRulesFormNoGridAndSayItThroughTheSink) {
  std::vector<RuleSegment> h(6000, RuleSegment{0, 100, 50}), v(5000, RuleSegment{0, 100, 50});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(find_rule_grids(h, v).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "without a sink the library says nothing";
  std::vector<std::string> said;
  diagnostic_sink_set([&](std::string_view text) { said.emplace_back(text); });
  EXPECT_TRUE(find_rule_grids(h, v).empty());
  diagnostic_sink_set({});
  EXPECT_EQ(
      said,
      std::vector<std::string>{
          "[strata] 6000 horizontal and 5000 vertical rules on one page; ruled tables are not searched\n"});
  h.resize(10);
  EXPECT_EQ(find_rule_grids(h, v).size(), 1u);
  EXPECT_EQ(said.size(), 1u);
}

using test::hline;
using test::item;

std::vector<std::string> texts_of(const std::vector<TextItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.text);
  std::sort(out.begin(), out.end());
  return out;
}

// A bar with a part centred above and below it is a fraction only where the
// formula's text stands beside it on the bar's row; an underlined word over
// the next row's word is no fraction, nor are lines of text under a
// frame's rule. A small fraction hanging in a subscript, its bar low in
// the text's line, joins onto that line.
TEST(StackedFractions, JoinOnlyOnTheFormulaAxis) {
  struct Case {
    const char* what;
    std::vector<TextItem> items;
    GraphicElement bar;
    std::vector<std::string> expected;
    float joined_top = -1;  // where the joined fraction's box starts, if checked
  };
  auto tall = [](TextItem t, float height) {
    t.height = height;
    return t;
  };
  auto wide = [](TextItem t, float width) {
    t.width = width;
    return t;
  };
  std::vector<Case> cases = {
      {"fraction beside its formula",
       {item("y =", 100, 100), item("a", 132.5f, 93), item("b", 132.5f, 107)},
       hline(131, 139, 105, 0.4f),
       {"a/b", "y ="}},
      {"parts with operators get brackets",
       {item("y =", 100, 100), item("x+1", 130, 93), item("2z", 132.5f, 107)},
       hline(130, 145, 105, 0.4f),
       {"(x+1)/2z", "y ="}},
      {"underlined word over the next row",
       {item("cmd", 110, 90), item("lim", 130, 90), item("lim", 130, 103)},
       hline(130, 145, 101, 0.4f),
       {"cmd", "lim", "lim"}},
      {"table rule running past its cells",
       {item("Name", 100, 90), item("alpha", 100, 103), item("x", 160, 100)},
       hline(95, 150, 101, 0.4f),
       {"Name", "alpha", "x"}},
      {"fraction in a subscript, on its row",
       {item("A", 100, 100), item("1", 106, 103, 5), item("2", 106, 109, 5), item("G", 113, 100)},
       hline(105.5f, 111.5f, 108.5f, 0.4f),
       {"1/2", "A", "G"},
       100},
      {"underlined number over the next line's, at its text's size",
       {tall(item(". . . .", 70, 100, 5), 10), item("44", 106, 103, 5), item("51", 106, 109, 5)},
       hline(105.5f, 116.5f, 108.5f, 0.4f),
       {". . . .", "44", "51"}},
      // An index's underlined reference (page, dash, file letter, line
      // number) over the next entry's, each after its leader, an entry of
      // the next column level with the underline.
      {"underlined page, file letter and line over the next entry's",
       {wide(item(". . . .", 300, 182, 9.5f), 50), wide(item("93–d 264", 352, 182, 9.5f), 31),
        wide(item(". . . .", 300, 193, 9.5f), 50), wide(item("93–d 264", 352, 193, 9.5f), 31),
        wide(item("subjectthesis (Opt.)", 393, 190, 7.4f), 80)},
       hline(351.8f, 383.2f, 191.4f, 0.4f),
       {". . . .", ". . . .", "93–d 264", "93–d 264", "subjectthesis (Opt.)"}},
      {"text-size parts under a low bar",
       {item("A", 100, 100), item("1", 106, 99), item("2", 106, 109), item("G", 113, 100)},
       hline(105.5f, 111.5f, 108.5f, 0.4f),
       {"1", "2", "A", "G"}},
      {"scripts stacked in a numerator",
       {item("y =", 100, 100), item("x", 130, 93), item("2", 135, 92, 5), item("i", 135.2f, 98, 5),
        item("n", 132.5f, 107)},
       hline(131, 140, 105, 0.4f),
       {"x2i/n", "y ="}},
      {"labels over a frame's rule, two lines of text under it",
       {item("(left)", 80, 103.5f, 3, 2), item("(top)", 100, 101, 3, 2), item("(end)", 150, 101, 3, 2),
        item("vestibulum ut placerat gravida", 100, 106, 3, 2),
        item("mauris. Nam arcu libero, neque", 100, 109.5f, 3, 2)},
       hline(100, 160, 105, 0.4f),
       {"(end)", "(left)", "(top)", "mauris. Nam arcu libero, neque", "vestibulum ut placerat gravida"}},
  };
  for (auto& c : cases) {
    auto items = c.items;
    join_stacked_fractions(items, {c.bar});
    EXPECT_EQ(texts_of(items), c.expected) << c.what;
    if (c.joined_top < 0) continue;
    auto joined = std::find_if(items.begin(), items.end(),
                               [](const TextItem& t) { return t.text.find('/') != std::string::npos; });
    ASSERT_NE(joined, items.end()) << c.what;
    EXPECT_FLOAT_EQ(joined->y, c.joined_top) << c.what;
  }
}

// A brace's second half is the first rule by left end that pairs with its
// first: on its line within a third of a point, as long, 3 to 20 points
// on. The search meets each half only with the rules within reach by place
// or by line, and so must find the same half whichever it walks: with no
// other strokes, under many strokes on other lines across the gap's reach,
// and beside many on the brace's own line out of its reach.
TEST(BraceLabels, SecondHalfIsTheFirstThatPairsHoweverCrowded) {
  struct Case {
    const char* what;
    std::vector<GraphicElement> halves;  // besides the first, [100, 140] at 100
    float label_x;                       // the label centred over the gap the halves would leave
    float base_right;                    // the formula ending where the brace would end
    bool joined;
  };
  const std::vector<Case> cases = {
      {"the nearer of two second halves",
       {hline(150, 190, 100, 0.4f), hline(154, 194, 99.9f, 0.4f)},
       142.5f,
       195,
       true},
      {"not the farther", {hline(150, 190, 100, 0.4f), hline(154, 194, 99.9f, 0.4f)}, 142.5f, 201, false},
      {"a little off the line", {hline(150, 190, 100.25f, 0.4f)}, 142.5f, 195, true},
      {"off the line", {hline(150, 190, 100.4f, 0.4f)}, 142.5f, 195, false},
      {"the widest gap", {hline(160, 200, 100, 0.4f)}, 147.5f, 210, true},
      {"past the widest gap", {hline(161, 201, 100, 0.4f)}, 148, 211.5f, false},
      {"shorter than the first", {hline(150, 189, 100, 0.4f)}, 142.5f, 194, false},
  };
  std::vector<std::pair<const char*, std::vector<GraphicElement>>> crowds(3);
  crowds[0].first = "alone";
  crowds[1].first = "under strokes on other lines";
  crowds[2].first = "beside strokes on its line";
  for (int k = 0; k < 300; ++k) {
    crowds[1].second.push_back(hline(141 + 0.05f * k, 146 + 0.05f * k, 300 + 2.0f * k, 0.4f));
    crowds[2].second.push_back(hline(300 + 6.0f * k, 305 + 6.0f * k, 100, 0.4f));
  }
  for (const auto& [crowd, strokes] : crowds)
    for (const auto& c : cases) {
      std::vector<GraphicElement> graphics = strokes;
      graphics.push_back(hline(100, 140, 100, 0.4f));
      graphics.insert(graphics.end(), c.halves.begin(), c.halves.end());
      // An overbrace's label over its middle, the formula under it to its right end.
      std::vector<TextItem> items = {item("n", c.label_x, 90, 7),
                                     item("x+y+z", 96, 101, 10, (c.base_right - 96) / 5)};
      join_brace_labels(items, graphics);
      const std::vector<std::string> want =
          c.joined ? std::vector<std::string>{"x+y+z n"} : std::vector<std::string>{"n", "x+y+z"};
      EXPECT_EQ(texts_of(items), want) << c.what << ", " << crowd;
    }
}

// Numbers in a margin beside every line of prose go; a table's row numbers,
// a listing's line numbers, a contents page's page numbers and numbers that
// do not count down the lines stay.
TEST(MarginNumbers, OnlyNumberedProseLinesLoseTheirNumbers) {
  enum class Side { Left, Right };
  enum class Values { OneALine, EveryFifth, Down, Uneven };
  struct Case {
    const char* name;
    int lines;
    Side side;
    const char* font;
    Values values;
    float number_size;
    bool text_over_band;  // a line above that runs over the numbers' band
    bool dropped;
    bool short_lines = false;  // ragged code lines, not justified prose
    const char* flags = "";    // letters after the numbers, taken in turn
  };
  const Case cases[] = {
      {"left margin, every line", 8, Side::Left, "Times-Roman", Values::OneALine, 6, false, true},
      {"right margin, every line", 8, Side::Right, "Times-Roman", Values::OneALine, 6, false, true},
      {"every fifth line", 6, Side::Left, "Times-Roman", Values::EveryFifth, 6, false, true},
      {"beside code lines", 8, Side::Left, "Courier", Values::OneALine, 6, false, false},
      {"a table's row numbers under text", 8, Side::Left, "Times-Roman", Values::OneALine, 6, true, false},
      {"numbers counting up the page", 8, Side::Left, "Times-Roman", Values::Down, 6, false, false},
      {"a contents page's page numbers", 8, Side::Right, "Times-Roman", Values::Uneven, 10, false, false},
      {"uneven small numbers", 8, Side::Right, "Times-Roman", Values::Uneven, 6, false, false},
      {"numbers the size of the text", 8, Side::Left, "Times-Roman", Values::OneALine, 10, false, false},
      {"three numbered lines", 3, Side::Left, "Times-Roman", Values::OneALine, 6, false, false},
      {"a listing in a roman face", 8, Side::Left, "Times-Roman", Values::OneALine, 6, false, false, true},
      {"a parallel text's right side, flagged", 8, Side::Right, "Times-Roman", Values::EveryFifth, 6, false,
       true, false, "R"},
      {"numbers of two flags in turn", 8, Side::Right, "Times-Roman", Values::OneALine, 6, false, false,
       false, "RL"},
      {"numbers with a stop the size of the text", 8, Side::Left, "Times-Roman", Values::OneALine, 10, false,
       true, false, "."},
      {"small numbers with a stop", 8, Side::Left, "Times-Roman", Values::OneALine, 6, false, true, false,
       "."},
      {"six numbers with a stop beside ragged lines", 6, Side::Left, "Times-Roman", Values::OneALine, 10,
       false, false, true, "."},
      {"five numbers with a stop", 5, Side::Left, "Times-Roman", Values::OneALine, 10, false, false, false,
       "."},
      {"numbers with a stop every fifth line", 6, Side::Left, "Times-Roman", Values::EveryFifth, 10, false,
       false, false, "."},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    if (c.text_over_band)
      items.push_back(item("A paragraph set above the table, as wide as the text.", 60, 20));
    for (int k = 0; k < c.lines; ++k) {
      float y = 40 + 12 * static_cast<float>(k);
      auto line = item("line of running text number " + std::to_string(k), 100, y);
      line.width =
          c.short_lines ? 60.0f + 40.0f * static_cast<float>(k % 3) + (k == 4 ? 200.0f : 0.0f) : 300.0f;
      line.font_name = c.font;
      items.push_back(line);
      int value = c.values == Values::OneALine     ? k + 1
                  : c.values == Values::EveryFifth ? 5 * (k + 1)
                  : c.values == Values::Down       ? c.lines - k
                                                   : 3 + k * k;
      std::string flag = *c.flags ? std::string(1, c.flags[k % std::strlen(c.flags)]) : std::string();
      auto num = item(std::to_string(value) + flag, 0, y + 1, c.number_size, 3.0f);
      num.x = c.side == Side::Left ? 90 - num.width : 410;
      items.push_back(num);
    }
    size_t before = items.size();
    size_t gone = drop_margin_line_numbers(items);
    EXPECT_EQ(gone, c.dropped ? static_cast<size_t>(c.lines) : 0u) << c.name;
    EXPECT_EQ(items.size(), before - gone) << c.name;
    size_t prose = std::count_if(items.begin(), items.end(), [](const TextItem& t) {
      return t.text.find("running text") != std::string::npos;
    });
    EXPECT_EQ(prose, static_cast<size_t>(c.lines)) << c.name;
  }
}

// A numbered draft numbers its code lines on the count with the prose: a
// run of them between two paragraphs or after the last goes with the
// prose's numbers. A listing's own numbers, begun again from one, stay,
// and do not keep the prose's numbers in the text.
TEST(MarginNumbers, CodeLinesOnTheProseCountLoseTheirNumbers) {
  struct Line {
    bool code;
    int value;
  };
  struct Case {
    const char* what;
    std::vector<Line> lines;
    std::vector<std::string> numbers_left;
  };
  auto prose = [](int from, int to) {
    std::vector<Line> v;
    for (int k = from; k <= to; ++k) v.push_back({false, k});
    return v;
  };
  auto code = [](int from, int to) {
    std::vector<Line> v;
    for (int k = from; k <= to; ++k) v.push_back({true, k});
    return v;
  };
  auto cat = [](std::initializer_list<std::vector<Line>> parts) {
    std::vector<Line> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const Case cases[] = {
      {"a block between two paragraphs", cat({prose(1, 5), code(6, 11), prose(12, 16)}), {}},
      {"a block after the last paragraph", cat({prose(1, 8), code(9, 13)}), {}},
      {"a block before the first paragraph", cat({code(1, 4), prose(5, 12)}), {}},
      {"a block and a single code line",
       cat({prose(1, 3), code(4, 4), prose(5, 8), code(9, 14), prose(15, 18)}),
       {}},
      {"a listing of its own after the prose", cat({prose(1, 8), code(1, 4)}), {"1", "2", "3", "4"}},
      {"a listing of its own inside the prose", cat({prose(1, 4), code(1, 3), prose(5, 8)}), {"1", "2", "3"}},
      {"a block that leaves a gap in the count",
       cat({prose(1, 5), code(6, 8), prose(12, 16)}),
       {"6", "7", "8"}},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    float y = 40;
    for (const auto& l : c.lines) {
      auto line = item(l.code ? "x = f(y);" : "line of running text", 100, y);
      line.width = l.code ? 45.0f + 10.0f * static_cast<float>(l.value % 3) : 300.0f;
      line.font_name = l.code ? "Courier" : "Times-Roman";
      items.push_back(line);
      auto num = item(std::to_string(l.value), 0, y + 1, 6, 3.0f);
      num.x = 90 - num.width;
      items.push_back(num);
      y += 12;
    }
    drop_margin_line_numbers(items);
    std::vector<std::string> left;
    for (const auto& it : items)
      if (is_line_number_text(it.text)) left.push_back(it.text);
    EXPECT_EQ(left, c.numbers_left) << c.what;
    EXPECT_EQ(items.size(), c.lines.size() + c.numbers_left.size()) << c.what;
  }
}

// A review draft numbers every line the page could hold, one pitch apart,
// beside text or white: beside headings and list items most lines end
// short, and a code line may stand between two rows of white; on a page of
// displays few lines reach the measure at all. Those numbers go, all of them. A roman listing's numbers
// beside its blank lines stay, and so does a column where a number beside white is off the count.
TEST(MarginNumbers, APageGridOfNumbersGoesBesideTextOrWhite) {
  struct Case {
    const char* what;
    // A row each: P a line of prose to the measure, s a short one, c a
    // line of code, r a listing's ragged line, d a centred display, . white.
    const char* rows;
    bool dropped;
    int off_at = -1;  // the row whose number is off the count, when one is
  };
  const Case cases[] = {
      {"headings, list items and white", "Pss..PPss.sPPs..sPsss..PPs", true},
      {"a code line between rows of white", "PPPs.c.PPss.PPs.sPPs", true},
      {"a proof copy's page of displays", "Pdd..d..dPd...dd..d.dd..dP", true},
      {"a roman listing with blank lines", "rrr.rr.rrrr.rrr.rr", false},
      {"a number beside white off the count", "Pss..PPss.sPPs..sPsss..PPs", false, 3},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    size_t lines = 0;
    const size_t rows = std::strlen(c.rows);
    for (size_t k = 0; k < rows; ++k) {
      const float y = 40 + 12 * static_cast<float>(k);
      const char kind = c.rows[k];
      if (kind != '.') {
        auto line = item(kind == 'c' ? "x = f(y);" : "line of running text", 100, y);
        line.width = kind == 'P'                  ? 300.0f
                     : kind == 's'                ? 110.0f + 23.0f * static_cast<float>(k % 5)
                     : kind == 'r' || kind == 'd' ? 60.0f + 31.0f * static_cast<float>(k % 7)
                                                  : 45.0f;
        if (kind == 'd') line.x += (300.0f - line.width) / 2;
        line.font_name = kind == 'c' ? "Courier" : "Times-Roman";
        items.push_back(line);
        ++lines;
      }
      const int value = static_cast<int>(k) + 1 + (static_cast<int>(k) == c.off_at ? 40 : 0);
      auto num = item(std::to_string(value), 0, y + 1, 6, 3.0f);
      num.x = 90 - num.width;
      items.push_back(num);
    }
    EXPECT_EQ(drop_margin_line_numbers(items), c.dropped ? rows : 0u) << c.what;
    EXPECT_EQ(items.size(), lines + (c.dropped ? 0 : rows)) << c.what;
  }
}

// A column of figures with no prose beside it is a table's, not numbered lines.
TEST(MarginNumbers, FiguresWithoutProseStay) {
  std::vector<TextItem> items;
  for (int k = 0; k < 8; ++k) {
    float y = 40 + 12 * static_cast<float>(k);
    items.push_back(item(std::to_string(k + 1), 80, y));
    items.push_back(item(std::to_string(100 + k), 120, y));
  }
  EXPECT_EQ(drop_margin_line_numbers(items), 0u);
  EXPECT_EQ(items.size(), 16u);
}

// Narrow columns side by side, every fifth line numbered before its
// column, the count running on from one column to the next: two or three
// numbers a band, too few alone, go as one count. A count begun again in
// each column, one too short, one whose band other text enters, or
// numbers the size of the text stay.
TEST(MarginNumbers, ACountRunningOnAcrossNarrowColumnsGoes) {
  struct Case {
    const char* name;
    int columns;
    int lines;  // in each column
    bool restart;
    bool word_in_a_gutter;
    float number_size;
    size_t dropped;
  };
  const Case cases[] = {
      {"four columns counted on", 4, 15, false, false, 6, 12},
      {"each column counted from five", 4, 15, true, false, 6, 0},
      {"two columns, four numbers", 2, 10, false, false, 6, 0},
      {"a word in a gutter's band", 4, 15, false, true, 6, 0},
      {"numbers the size of the text", 4, 15, false, false, 10, 0},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    for (int k = 0; k < c.columns; ++k) {
      const float x = 60 + 120 * static_cast<float>(k);
      for (int j = 0; j < c.lines; ++j) {
        const float y = 40 + 12 * static_cast<float>(j);
        auto line = item("column " + std::to_string(k) + " line " + std::to_string(j), x, y);
        line.width = 90;
        items.push_back(line);
        const int count = (c.restart ? 0 : c.lines * k) + j + 1;
        if (count % 5 != 0) continue;
        auto num = item(std::to_string(count), 0, y + 1, c.number_size, 3.0f);
        num.x = x - 5 - num.width;
        items.push_back(num);
      }
    }
    if (c.word_in_a_gutter) items.push_back(item("x", 170, 40 + 12 * 6));
    const size_t before = items.size();
    EXPECT_EQ(drop_margin_line_numbers(items), c.dropped) << c.name;
    EXPECT_EQ(items.size(), before - c.dropped) << c.name;
    const auto lines = std::count_if(items.begin(), items.end(),
                                     [](const TextItem& t) { return t.text.starts_with("column "); });
    EXPECT_EQ(lines, c.columns * c.lines) << c.name;
  }
}

// A landscape sheet is two pages side by side only with white down its
// middle, a page's text on each side and rows that do not all meet.
TEST(TwoUp, SheetsOfTwoPagesAndTheirLookalikes) {
  enum class Kind { TwoPages, ShortPages, Portrait, LineAcross, Table, ShortSide, NarrowWhite };
  struct Case {
    const char* name;
    Kind kind;
    bool two_up;
  };
  const Case cases[] = {
      {"two pages, rows a little apart", Kind::TwoPages, true},
      {"two short pages at the sheet's top", Kind::ShortPages, true},
      {"a portrait page of two columns", Kind::Portrait, false},
      {"a title across the middle", Kind::LineAcross, false},
      {"a wide table, every row on both sides", Kind::Table, false},
      {"text on one side's top only", Kind::ShortSide, false},
      {"an ordinary column gap", Kind::NarrowWhite, false},
  };
  for (const auto& c : cases) {
    PageText page;
    page.width = c.kind == Kind::Portrait ? 595 : 1190;
    page.height = 842;
    float right_x = c.kind == Kind::Portrait ? 310 : (c.kind == Kind::NarrowWhite ? 605 : 660);
    float left_x = c.kind == Kind::Portrait ? 60 : 80;
    // Left lines end at 522 (at 573 beside an ordinary column gap).
    float char_w = c.kind == Kind::NarrowWhite ? 29 : 26;
    for (int k = 0; k < (c.kind == Kind::ShortPages ? 8 : 30); ++k) {
      float y = 60 + 24 * static_cast<float>(k);
      page.items.push_back(item("left text line " + std::to_string(k), left_x, y, 10, char_w));
      if (c.kind == Kind::ShortSide && k >= 5) continue;
      float ry = c.kind == Kind::Table ? y : y + (k % 3 == 0 ? 0 : 7);
      page.items.push_back(item("right text line " + std::to_string(k), right_x, ry, 10, 26));
    }
    if (c.kind == Kind::LineAcross) page.items.push_back(item(std::string(80, 'x'), 300, 30));
    auto cut = two_up_cut(page);
    EXPECT_EQ(cut.has_value(), c.two_up) << c.name;
    if (!cut) continue;
    EXPECT_FLOAT_EQ(*cut, 595) << c.name;
    page.graphics.push_back(test::hline(100, 400, 300));
    page.graphics.push_back(test::hline(700, 900, 300));
    page.graphics.push_back(test::hline(50, 1150, 20));  // across the sheet: no page's own
    stack_two_up_halves(page, *cut);
    EXPECT_FLOAT_EQ(page.width, 595) << c.name;
    EXPECT_FLOAT_EQ(page.height, 1684) << c.name;
    for (const auto& it : page.items) {
      bool right = it.text.rfind("right", 0) == 0;
      EXPECT_EQ(it.x, right ? 65 : 80) << it.text;
      EXPECT_EQ(it.y >= 842, right) << it.text;
    }
    ASSERT_EQ(page.graphics.size(), 2u) << c.name;
    auto& moved = std::get<LineSegment>(page.graphics[1]);
    EXPECT_FLOAT_EQ(moved.x0, 105);
    EXPECT_FLOAT_EQ(moved.y0, 1142);
  }
}

// A run in typewriter type ending a line of prose (an option broken after
// its equals sign), boxed shorter than its size and so lower on the page
// than the prose run beside it, their feet together (the places and sizes
// of a real one): it stands on the line's baseline and ends the line. A run
// in the prose's face boxed as short, or the typewriter run beside a row of
// typewriter names (a chart of glyphs), keeps a row of its own.
TEST(Projection, ShortBoxedTypewriterRunEndsItsLineOfProse) {
  struct Case {
    const char* name;
    const char* tail_font;
    const char* line_font;
    bool joined;
  } cases[] = {
      {"typewriter run after prose", "LMMono10-Regular", "LMRoman10-Regular", true},
      {"prose run boxed as short", "LMRoman10-Regular", "LMRoman10-Regular", false},
      {"typewriter run after typewriter names", "LMMono10-Regular", "LMMono10-Regular", false},
  };
  auto run = [](std::string text, float x, float y, float height, float width, const char* font) {
    auto t = item(std::move(text), x, y, 10.91f);
    t.height = height;
    t.width = width;
    t.font_name = font;
    return t;
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items = {
        run("section level in articles. By contrast, the next lower level is used instead.", 61.1f, 540.4f,
            15.5f, 444.2f, "LMRoman10-Regular"),
        run("By contrast, the other option uses the next lower level to be used instead.", 61.1f, 554.0f,
            15.5f, 370.0f, c.line_font),
        run("listof=", 437.1f, 559.8f, 9.0f, 38.2f, c.tail_font),
        run("standardlevel switches back to the default sectioning level, if necessary.", 61.1f, 567.5f,
            15.5f, 380.0f, "LMRoman10-Regular"),
    };
    auto page = project_page(page_of(items));
    bool joined = false;
    for (const auto& l : page.lines)
      joined = joined ||
               (l.text.find("instead.") != std::string::npos && l.text.find("listof=") != std::string::npos);
    EXPECT_EQ(joined, c.joined) << c.name;
  }
}

// A key's name in typewriter type in the margin beside its short
// description (in Chinese, "代码样式"), then two lines of its code numbered small at the text's
// edge, the code indented under a wide white: the white left of the code
// is the only cut down the block, and it left the numbers with the name
// ("141 142" read apart between the name and its code). The numbers stay
// in their code's leaf, the name beside its description.
TEST(XyCut, MarginNameOverListingNumbersHoldsTheCut) {
  auto face = [](std::string t, float x, float y, float w, float h, const char* font) {
    auto it = item(std::move(t), x, y, h);
    it.width = w;
    it.font_name = font;
    return it;
  };
  std::vector<TextItem> raw{
      face("codestyle", 83.0f, 301.86f, 42.5f, 9, "CMUTypewriter-Light"),
      face("141", 136.49f, 318.31f, 9.17f, 5.5f, "TeXGyreHeros-Regular"),
      face("142", 136.49f, 329.11f, 9.17f, 5.5f, "TeXGyreHeros-Regular"),
      face("\u4EE3\u7801\u6837\u5F0F", 136.49f, 300.44f, 42, 10.5f, "FandolSong-Regular"),
      face("codestyle .tl_set:N = \\l__box_code_style_tl,", 167.31f, 315.65f, 227.3f, 9,
           "CMUTypewriter-Light"),
      face("codestyle .initial:n = default,", 167.31f, 326.45f, 146.3f, 9, "CMUTypewriter-Light")};
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{73.554f, 293.605f, 479.702f, 48.6755f}, 3, 10.5f);
  auto leaf_of = [&](size_t i) {
    for (size_t l = 0; l < leaves.size(); ++l)
      if (std::count(leaves[l].indices.begin(), leaves[l].indices.end(), i)) return l;
    return leaves.size();
  };
  EXPECT_EQ(leaf_of(1), leaf_of(4));
  EXPECT_EQ(leaf_of(2), leaf_of(5));
  EXPECT_EQ(leaf_of(0), leaf_of(3));
}

// The right column of a manual's change history: hanging entries whose
// leaders run to their pages, two of their lines justified wide ("Changed
// the semantics of", "\\rightheader: remove optional"), their spread
// words' gaps where the leaders start on the rows around them. Two rows in
// three right of that white were leaders, and it was cut as a column's
// gap: the leaders and the spread words read after their entries.
TEST(XyCut, ChangeNotesJustifiedWideKeepTheirLeaders) {
  const std::vector<PagePiece> pieces = {
      {"1.2", 335.5f, 561.9f, 11.8f},
      {"General: Changed the justification", 350.5f, 574.3f, 142.0f},
      {"of items labels (with help from", 365.4f, 585.3f, 127.0f},
      {"Amir Karger)", 365.4f, 596.3f, 55.1f},
      {". . . . . . . . . . . . .", 427.7f, 596.3f, 69.0f},
      {"1", 502.8f, 596.3f, 4.6f},
      {"Changed", 360.4f, 608.7f, 35.3f},
      {"the", 408.3f, 608.7f, 12.8f},
      {"semantics", 433.7f, 608.7f, 38.8f},
      {"of", 485.0f, 608.7f, 7.4f},
      {"\\topicfont and \\itemfont", 365.4f, 619.7f, 110.4f},
      {". . .", 483.0f, 619.7f, 13.6f},
      {"1", 502.8f, 619.7f, 4.6f},
      {"\\rightheader:", 350.5f, 632.1f, 59.0f},
      {"remove", 420.4f, 632.1f, 28.4f},
      {"optional", 459.7f, 632.1f, 32.8f},
      {"\u27E8width\u27E9 argument (with help", 365.4f, 642.6f, 127.0f},
      {"from Amir Karger)", 365.4f, 654.1f, 76.9f},
      {". . . . . . . . .", 449.8f, 654.1f, 46.8f},
      {"4", 502.8f, 654.1f, 4.6f},
      {"\\title: new command", 350.5f, 666.5f, 91.7f},
      {". . . . . . . . .", 447.6f, 666.5f, 46.8f},
      {"4", 502.8f, 666.5f, 4.6f},
  };
  auto items = work(piece_items(pieces, 8.0f));
  auto leaves = cut_leaves(items, Rect{332.4f, 550.3f, 175.4f, 154.4f}, 2, 7);
  expect_references_with_their_entries(items, leaves, 401.9f);
}

// The left column of a package's change history set justified (coolstr's
// page 18, its items as the page has them): a change under a long macro
// name spreads its first line so wide that the word after the name stands
// two line heights off at the column's right edge ("\\...gobbler:
// added"), the name itself running past the white that the leaders of the
// short entries open at. Nine rows in fifteen right of that white were
// leaders and it was cut as a column's gap: the names, the leaders and the
// spread words read apart, a version's changes scattered down the page.
TEST(XyCut, ChangeNotesUnderLongNamesKeepTheirSpreadWords) {
  const std::vector<PagePiece> pieces = {
      {"Change History", 153.7f, 124.8f, 111.0f, 13.0f},
      {"v1.0", 153.7f, 162.3f, 17.0f},
      {"General: Initial Release", 168.6f, 173.3f, 94.0f},
      {". . . . . . . .", 271.3f, 173.3f, 41.0f},
      {"1", 321.0f, 173.3f, 5.0f},
      {"v2.0", 153.7f, 184.2f, 17.0f},
      {"General:", 168.6f, 195.2f, 34.0f},
      {"Added", 217.6f, 195.2f, 26.0f},
      {"three", 259.1f, 195.2f, 21.0f},
      {"new", 294.7f, 195.2f, 16.0f},
      {"commands:", 183.6f, 206.2f, 45.0f},
      {"ifstrchareq,", 256.3f, 206.2f, 54.0f},
      {"ifstrleneq, strlen", 183.6f, 217.1f, 81.0f},
      {". . . . . . . .", 273.5f, 217.1f, 41.0f},
      {"1", 321.0f, 217.1f, 5.0f},
      {"\\COOL@decimalgobbler:", 168.6f, 228.1f, 97.0f},
      {"added", 286.5f, 228.1f, 24.0f},
      {"this", 183.6f, 239.0f, 15.0f},
      {"\u201Cgobbler\u201D", 208.2f, 239.0f, 39.0f},
      {"to", 256.9f, 239.0f, 8.0f},
      {"complete", 274.8f, 239.0f, 36.0f},
      {". . . . . . . . . . . . . .", 234.8f, 250.0f, 74.0f},
      {"11", 316.4f, 250.0f, 9.0f},
      {"isnumeric", 183.6f, 250.7f, 42.0f, 7.0f},
      {"\\COOL@strcomparegobble:", 168.6f, 260.9f, 106.0f},
      {"added", 286.5f, 260.9f, 24.0f},
      {"to package for single character", 183.6f, 271.9f, 127.0f},
      {"comparisons", 183.6f, 282.9f, 49.0f},
      {". . . . . . . . . . . . . .", 240.4f, 282.9f, 74.0f},
      {"9", 321.0f, 282.9f, 5.0f},
      {"\\ifstrchareq: added to package to", 168.6f, 293.8f, 142.0f},
      {"do character comparing", 183.6f, 304.8f, 95.0f},
      {". . . . .", 284.6f, 304.8f, 25.0f},
      {"10", 316.4f, 304.8f, 9.0f},
      {"\\ifstrleneq: added to package to", 168.6f, 315.7f, 142.0f},
      {"do length comparison", 183.6f, 326.7f, 87.0f},
      {". . . . . .", 279.1f, 326.7f, 30.0f},
      {"11", 316.4f, 326.7f, 9.0f},
      {"\\isdecimal: added", 168.6f, 337.7f, 77.0f},
      {". . . . . . . . . .", 254.7f, 337.7f, 52.0f},
      {"13", 316.4f, 337.7f, 9.0f},
      {"\\isint: added extra mandatory", 168.6f, 348.6f, 142.0f},
      {"argument", 183.6f, 359.6f, 38.0f},
      {"for", 230.1f, 359.6f, 11.0f},
      {"storing", 249.4f, 359.6f, 28.0f},
      {"return", 285.5f, 359.6f, 25.0f},
      {"boolean", 183.6f, 370.5f, 31.0f},
      {". . . . . . . . . . . . . . . .", 223.8f, 370.5f, 86.0f},
      {"16", 316.4f, 370.5f, 9.0f},
      {"\\isnumeric: added extra manda-", 168.6f, 381.5f, 142.0f},
      {"tory argument for storing return", 183.6f, 392.5f, 127.0f},
      {"boolean", 183.6f, 403.4f, 31.0f},
      {". . . . . . . . . . . . . . . .", 223.8f, 403.4f, 86.0f},
      {"14", 316.4f, 403.4f, 9.0f},
  };
  // The names, and the commands the general change lists, in typewriter.
  auto raw = piece_items(pieces, 8.0f);
  for (auto& it : raw)
    if (it.text.starts_with('\\') || it.text.starts_with("ifstr") || it.text == "isnumeric")
      it.font_name = "VICIRK+CMTT9";
  auto items = work(std::move(raw));
  auto leaves = cut_leaves(items, Rect{153.7f, 124.8f, 177.1f, 297.2f}, 2, 8);
  expect_references_with_their_entries(items, leaves, 216.1f);
  // Each line reads whole: a name with the words spread after it, an
  // entry's last words with its leader and its page.
  std::vector<size_t> leaf_of(items.size(), leaves.size());
  for (size_t l = 0; l < leaves.size(); ++l)
    for (size_t i : leaves[l].indices) leaf_of[i] = l;
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t k = i + 1; k < items.size(); ++k) {
      if (std::abs(items[k].item.y - items[i].item.y) < 1.0f) {
        EXPECT_EQ(leaf_of[i], leaf_of[k]) << items[k].item.text << " apart from " << items[i].item.text;
      }
    }
}

// A column of the doc package's index in three narrow columns: the long
// names fill their lines, each entry's leader goes on to the next line,
// set in at the hanging indent where the lines its references wrap onto
// start, and its references follow the leader. The leaders' and the
// wrapped lines' starts make one peak; the white after the leaders was
// taken for a column's gap, the leaders being left of it, not counted as
// the entries' tails, and the references read apart from their names.
TEST(XyCut, LeadersSetInUnderLongNamesKeepTheirReferences) {
  const std::vector<PagePiece> pieces = {
      {"\\brk@MakeLanternEnvFV", 153.7f, 126.2f, 108.3f},
      {". . . . . .", 185.1f, 139.5f, 30.2f},
      {"1284, 1452", 222.4f, 139.5f, 42.5f},
      {"\\brk@MakeLanternEnvPyg", 153.7f, 148.2f, 113.0f},
      {". . . . . .", 185.1f, 161.5f, 30.2f},
      {"1322, 1460", 222.4f, 161.5f, 42.5f},
      {"\\brk@MakeLanternInlineFV", 153.7f, 170.2f, 122.4f},
      {". .", 185.1f, 183.5f, 8.1f},
      {"1256, 1451, 1459", 198.4f, 183.5f, 66.6f},
      {"\\brk@MakeLanternInlinePyg", 153.7f, 192.1f, 127.1f},
      {". . . . . .", 185.1f, 205.4f, 30.2f},
      {"1256, 1458", 222.4f, 205.4f, 42.5f},
      {"\\brk@MakeLanternInputFV", 153.7f, 214.1f, 117.7f},
      {". . . . . .", 185.1f, 227.4f, 30.2f},
      {"1371, 1453", 222.4f, 227.4f, 42.5f},
      {"\\brk@MakeLanternInputPyg", 153.7f, 236.0f, 122.4f},
      {". . . . . .", 185.1f, 249.3f, 30.2f},
      {"1371, 1461", 222.4f, 249.3f, 42.5f},
      {"\\brk@MakeCopseFV", 153.7f, 258.0f, 75.3f},
      {"859,", 233.6f, 260.3f, 16.4f},
      {"1111,", 183.6f, 271.3f, 21.0f},
      {"1130,", 215.0f, 271.3f, 21.0f},
      {"1512", 246.5f, 271.3f, 18.4f},
      {"\\brk@MakeCopsePyg", 153.7f, 279.9f, 80.0f},
      {".", 243.6f, 282.3f, 2.6f},
      {". . . . . . . .", 185.1f, 293.2f, 41.3f},
      {"940,", 233.6f, 293.2f, 16.4f},
      {"1119,", 183.6f, 304.2f, 21.0f},
      {"1138,", 215.0f, 304.2f, 21.0f},
      {"1562", 246.5f, 304.2f, 18.4f},
      {"\\brk@mcr", 153.7f, 312.8f, 42.4f},
      {". . . . . . . .", 204.9f, 315.2f, 41.3f},
      {".", 185.1f, 326.1f, 2.6f},
      {"660–663, 671–674", 194.8f, 326.1f, 70.1f},
      {"\\brk@opt@autoprint", 153.7f, 334.8f, 89.4f},
      {"40", 255.7f, 337.1f, 9.2f},
      {"\\brk@opt@beta", 153.7f, 345.8f, 65.9f},
      {". . . .", 227.1f, 348.1f, 19.1f},
      {"17", 255.7f, 348.1f, 9.2f},
      {"\\brk@opt@depythontex", 153.7f, 356.8f, 98.9f},
      {". . . . . . . . . . .", 185.1f, 370.1f, 57.9f},
      {"170", 251.1f, 370.1f, 13.8f},
      {"\\brk@opt@fixlr", 153.7f, 378.7f, 70.6f},
      {". . .", 232.6f, 381.1f, 13.6f},
      {"116", 251.1f, 381.1f, 13.8f},
      {"\\brk@opt@gobble", 153.7f, 389.7f, 75.3f},
      {". .", 238.1f, 392.1f, 8.1f},
      {". . . . .", 185.1f, 403.0f, 24.7f},
      {"13, 316, 526", 216.8f, 403.0f, 48.1f},
      {"\\brk@opt@hashdependencies", 153.7f, 411.7f, 122.4f},
      {"35, 35, 38, 39, 318", 191.7f, 425.0f, 73.2f},
      {"\\brk@opt@keeptemps", 153.7f, 433.6f, 89.4f},
      {". . . . . . . .", 185.1f, 446.9f, 41.3f},
      {"121, 321", 231.7f, 446.9f, 33.3f},
      {"\\brk@opt@pyconbanner", 153.7f, 455.6f, 98.9f},
      {". . . . . . . .", 185.1f, 468.9f, 41.3f},
      {"160, 327", 231.7f, 468.9f, 33.3f},
      {"\\brk@opt@pyconfilename", 153.7f, 477.6f, 108.3f},
      {". . . . . . . .", 185.1f, 490.9f, 41.3f},
      {"166, 328", 231.7f, 490.9f, 33.3f},
      {"\\brk@opt@pyconfuture", 153.7f, 499.5f, 98.9f},
      {". . . . . . . .", 185.1f, 512.8f, 41.3f},
      {"105, 323", 231.7f, 512.8f, 33.3f},
      {"\\brk@opt@pyfuture", 153.7f, 521.5f, 84.7f},
      {".", 243.6f, 523.8f, 2.6f},
      {". . . . . . . .", 185.1f, 534.8f, 41.3f},
      {"100, 322", 231.7f, 534.8f, 33.3f},
      {"\\brk@opt@pyginline", 153.7f, 543.4f, 89.4f},
      {"136", 251.1f, 545.8f, 13.8f},
      {"\\brk@opt@pygments", 153.7f, 554.4f, 84.7f},
      {".", 243.6f, 556.8f, 2.6f},
      {"127", 251.1f, 556.8f, 13.8f},
      {"\\brk@opt@rerun", 153.7f, 565.4f, 70.6f},
      {"22,", 238.2f, 567.8f, 11.8f},
      {"22,", 183.6f, 578.7f, 11.8f},
      {"25,", 201.5f, 578.7f, 11.8f},
      {"28–33,", 219.4f, 578.7f, 25.6f},
      {"317", 251.1f, 578.7f, 13.8f},
      {"\\brk@opt@stderr", 153.7f, 587.4f, 75.3f},
      {". .", 238.1f, 589.7f, 8.1f},
      {"80", 255.7f, 589.7f, 9.2f},
      {"\\brk@opt@stderrfilename", 153.7f, 598.4f, 113.0f},
      {". . . . . . . .", 185.1f, 611.7f, 41.3f},
      {"91, 320", 236.3f, 611.7f, 28.7f},
      {"\\brk@opt@stdout", 153.7f, 620.3f, 75.3f},
      {". .", 238.1f, 622.7f, 8.1f},
      {"60", 255.7f, 622.7f, 9.2f},
      {"\\brk@opt@upquote", 153.7f, 631.3f, 80.0f},
      {".", 243.6f, 633.7f, 2.6f},
      {"110", 251.1f, 633.7f, 13.8f},
      {"\\brk@outputdir", 153.7f, 642.3f, 70.6f},
      {"262,", 233.6f, 644.7f, 16.4f},
      {"313,", 183.6f, 655.6f, 16.4f},
      {"395–400,", 215.2f, 655.6f, 34.8f},
      {"458–463,", 183.6f, 666.6f, 34.8f},
      {"520,", 233.6f, 666.6f, 16.4f},
  };
  // The names in typewriter type, the leaders and references in roman.
  auto raw = piece_items(pieces, 8.0f);
  for (auto& t : raw)
    if (t.text.starts_with('\\')) t.font_name = "LMMono9-Regular";
  auto items = work(std::move(raw));
  auto leaves = cut_leaves(items, Rect{153.7f, 120.0f, 127.1f, 585.0f}, 2, 8);
  expect_references_with_their_entries(items, leaves, 180.0f);
}

// A code word that ends a word of the text ("2_03" of a font's name, then
// "'s glyph names ..."), set close enough to be glued into one run with the
// text after it: the glued run kept its first piece's face, so the whole
// line read as typewriter type and a sentence in the middle of a paragraph
// became a code block. The line is the face most of its pieces have; a line
// glued only from typewriter pieces stays typewriter type.
TEST(Projection, GluedRunsCountEachPiecesFace) {
  struct Case {
    const char* what;
    const char* tail_font;
    bool monospace;
  } cases[] = {
      {"code word then text", "LMRoman10-Regular", false},
      {"code word then more code", "LMMono10-Regular", true},
  };
  for (const auto& c : cases) {
    auto code = item("2_03", 72, 100, 10, 5.25f);
    code.font_name = "LMMono10-Regular";
    auto rest = item("'s glyph names set a code beside its glyph on one line, as the chart does", 93, 100);
    rest.font_name = c.tail_font;
    auto page = project_page(page_of({code, rest}));
    ASSERT_EQ(page.lines.size(), 1u) << c.what;
    const auto& line = page.lines[0];
    ASSERT_EQ(line.items.size(), 1u) << c.what << ": the runs are glued into one";
    EXPECT_EQ(line.monospace, c.monospace) << c.what;
  }
}

// Contents carried over in two balanced columns, dot leaders to the page
// numbers, the right column's rows stretched a little off the left one's.
// A page of many leaders drops them before the page is cut; the left
// column's page numbers then stand after titles and white alone, and the
// rows level across the gutter read as a table's: the band was cut off
// and each of its rows read across both columns ("10.6.8 CV commands 20
// 10.20The Chapter Headings"). Numbers the leaders ran up to keep that mark,
// and each column reads whole, the left one first.
TEST(Projection, ContentsColumnsWithDroppedLeadersReadColumnByColumn) {
  struct Entry {
    const char* title;
    float x, y, w;
    const char* number;  // or none
    float number_x;
    float first_dot;  // 0: no leader
  } entries[] = {
      {"10.6.8 CV commands", 182.6f, 128.9f, 95.9f, "20", 306.9f, 286.7f},
      {"10.7 Preliminary page format-", 159.7f, 140.9f, 133.2f, nullptr, 0, 0},
      {"ting, layout, and settings", 182.6f, 152.8f, 108.9f, "20", 306.9f, 294.5f},
      {"10.8 The Title Page Layout", 159.7f, 164.8f, 122.3f, "22", 306.9f, 286.7f},
      {"10.9 The Approval Page", 159.7f, 176.7f, 107.2f, "23", 306.9f, 271.2f},
      {"10.10The Copyright Page", 159.7f, 188.7f, 111.1f, "24", 307.0f, 279.0f},
      {"10.11The Abstract Page", 159.7f, 200.6f, 105.6f, "24", 307.0f, 271.2f},
      {"10.12The Acknowledgments Page 25", 159.7f, 212.6f, 157.2f, nullptr, 0, 0},
      {"10.13The Dedication Page", 159.7f, 224.5f, 114.5f, "26", 306.9f, 279.0f},
      {"10.14The Cirriculum Vitae", 159.7f, 236.5f, 117.4f, "28", 306.9f, 286.7f},
      {"10.15Full Draft Front Matter", 159.7f, 248.4f, 127.0f, "29", 306.9f, 294.5f},
      {"10.16Working Draft Front Matter 29", 159.7f, 260.4f, 157.2f, nullptr, 0, 0},
      {"10.17Typeset the appropriate", 159.7f, 272.4f, 131.6f, nullptr, 0, 0},
      {"frontmatter", 182.6f, 284.3f, 50.4f, "31", 307.7f, 240.2f},
      {"10.18General Heading Format-", 159.7f, 296.3f, 133.2f, nullptr, 0, 0},
      {"ting", 182.6f, 308.2f, 17.2f, "31", 307.6f, 209.2f},
      {"10.18.1 TOC,TOF,", 182.6f, 320.2f, 82.0f, nullptr, 0, 0},
      {"etc... Headers", 214.5f, 332.1f, 60.7f, "32", 306.9f, 279.0f},
      {"10.19Table of Contents For-", 159.7f, 344.1f, 133.2f, nullptr, 0, 0},
      {"matting", 182.6f, 356.0f, 34.3f, "33", 306.9f, 224.7f},
      {"10.20The Chapter Headings", 341.5f, 128.9f, 131.5f, nullptr, 0, 0},
      {"Formatting", 364.4f, 140.9f, 48.9f, "34", 488.8f, 422.0f},
      {"10.21Section Headings format-", 341.5f, 154.1f, 133.2f, nullptr, 0, 0},
      {"ting", 364.4f, 166.1f, 17.2f, "35", 488.7f, 391.0f},
      {"10.21.1 Numbering Hier-", 364.4f, 179.3f, 110.3f, nullptr, 0, 0},
      {"archies", 396.3f, 191.3f, 29.7f, "37", 489.0f, 429.8f},
      {"10.22Bibliography Formatting", 341.5f, 204.5f, 130.9f, "38", 488.7f, 476.3f},
      {"10.23Float Labels", 341.5f, 217.8f, 77.5f, "38", 488.7f, 422.0f},
      {"10.24Italicized Description La-", 341.5f, 231.0f, 133.2f, nullptr, 0, 0},
      {"bels", 364.4f, 243.0f, 16.9f, "39", 488.7f, 391.0f},
      {"10.25Appendix Formatting", 341.5f, 256.2f, 117.5f, "39", 488.7f, 468.6f},
      {"10.26Correction of Spacing", 341.5f, 269.5f, 131.6f, nullptr, 0, 0},
      {"Problems", 364.4f, 281.4f, 40.6f, "39", 488.7f, 414.3f},
      {"10.27Environment Refinements", 341.5f, 294.7f, 135.7f, "40", 488.7f, 0},
      {"10.28Reference Pages", 341.5f, 307.9f, 93.1f, "41", 489.5f, 437.6f},
      {"11 Change History", 326.5f, 331.9f, 93.9f, "42", 487.2f, 0},
      {"12 Index", 326.5f, 355.9f, 43.3f, "44", 487.3f, 0},
  };
  std::vector<TextItem> items;
  auto piece = [&](const char* text, float x, float y, float w) {
    auto it = item(text, x, y, 9.0f);
    it.width = w;
    it.font_size = 9.96f;
    items.push_back(it);
  };
  for (const auto& e : entries) {
    piece(e.title, e.x, e.y, e.w);
    // Leaders end at the same place in each column, a dot every 7.77.
    if (e.first_dot > 0)
      for (float x = e.first_dot, last = e.x < 320 ? 294.5f : 476.3f; x <= last + 0.1f; x += 7.77f)
        piece(".", x, e.y, 2.8f);
    if (e.number) piece(e.number, e.number_x, e.y, 10.0f);
  }
  piece("1 Introduction", 144.7f, 386.0f, 113.0f);
  piece("The class file provides support for generating properly formatted documents that", 144.4f, 410.8f,
        356.0f);
  piece("comply with the style guidelines for the preparation of dissertations and theses.", 144.7f, 422.8f,
        354.0f);
  auto page = project_page(page_of(items));
  std::vector<std::string> texts;
  for (const auto& l : page.lines) texts.push_back(l.text);
  auto at = [&](std::string_view start) {
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i].rfind(start, 0) == 0) return i;
    return texts.size();
  };
  std::string all;
  for (const auto& t : texts) all += t + "\n";
  // No line takes both columns' words.
  for (const auto& t : texts) EXPECT_FALSE(t.find("20 10.20") != std::string::npos) << all;
  EXPECT_LT(at("10.6.8 CV commands"), at("10.7 Preliminary")) << all;
  EXPECT_LT(at("10.7 Preliminary"), at("ting, layout")) << all;
  EXPECT_LT(at("matting"), at("10.20The Chapter Headings")) << all;
  EXPECT_LT(at("10.20The Chapter Headings"), at("Formatting")) << all;
  EXPECT_LT(at("10.28Reference Pages"), at("11 Change History")) << all;
  EXPECT_LT(at("12 Index"), at("1 Introduction")) << all;
}

// A contents entry of two lines atop a column, its first line justified out
// so that a word space stretches as wide as the white before its page
// number: cut there, the entry read "9 Trouble FAQ's", then "Shooting and",
// then "10". It stays one block. Two short columns of entries, each row
// ending in its page number, are still cut apart.
TEST(XyCut, JustifiedContentsEntryIsNoTwoColumns) {
  struct Piece {
    const char* text;
    float x, y, w;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool one;  // read as one block
  } cases[] = {
      {"entry justified across",
       {{"9", 326.5f, 338.2f, 6.0f},
        {"Trouble", 341.5f, 338.2f, 39.0f},
        {"Shooting", 400.3f, 338.2f, 44.0f},
        {"and", 464.7f, 338.2f, 18.0f},
        {"FAQ\u2019s", 341.5f, 350.2f, 31.0f},
        {"10", 487.2f, 350.2f, 11.0f}},
       true},
      {"two columns of entries",
       {{"9", 326.5f, 338.2f, 6.0f},
        {"Trouble 3", 341.5f, 338.2f, 45.0f},
        {"Shooting and", 400.3f, 338.2f, 82.0f},
        {"FAQ\u2019s 4", 341.5f, 350.2f, 37.0f},
        {"Notes", 400.3f, 350.2f, 30.0f},
        {"10", 487.2f, 350.2f, 11.0f}},
       false},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> raw;
    for (const auto& p : c.pieces) {
      auto it = item(p.text, p.x, p.y, 9.0f);
      it.width = p.w;
      it.font_name = "CMBX10";
      raw.push_back(it);
    }
    auto items = work(raw);
    auto leaves = cut_leaves(items, Rect{322.0f, 317.2f, 176.8f, 48.7f}, 6, 9.96f);
    EXPECT_EQ(leaves.size() == 1, c.one) << c.name << ": " << leaves.size() << " leaves";
  }
}

// The contents of a program's changes as WEB's macros set them: each
// part's title and leader, the number of its first section and its page
// flush right in two columns, "Section Page" over them. The head kept the
// columns from reading as the entries' numbers, and the region was cut
// through the leaders: the titles read first, then every number in a row.
// The numbers stay on their entries' lines. (A page's worth of them: a
// few rows leave no white to cut at.)
TEST(XyCut, ContentsNumbersUnderTheirColumnHeadsStayOnTheirLines) {
  struct Piece {
    const char* text;
    float x, y, w;
  };
  const std::vector<Piece> pieces = {
      {"Section Page", 370.6f, 55.4f, 61.0f},
      {"Changes to 1. Introduction ..............................................", 36.0f, 67.4f, 351.4f},
      {"1", 397.1f, 67.4f, 5.0f},
      {"4", 427.0f, 67.4f, 5.0f},
      {"Changes to 2. The character set", 36.0f, 79.3f, 143.0f},
      {"........................................", 185.3f, 79.3f, 197.0f},
      {"17", 392.1f, 79.3f, 10.0f},
      {"9", 427.0f, 79.3f, 5.0f},
      {"Changes to 3. Input and output", 36.0f, 91.3f, 142.0f},
      {"........................................", 185.3f, 91.3f, 197.0f},
      {"25", 392.1f, 91.3f, 10.0f},
      {"12", 422.0f, 91.3f, 10.0f},
      {"Changes to 4. String handling", 36.0f, 103.2f, 134.0f},
      {"..........................................", 175.4f, 103.2f, 207.0f},
      {"38", 392.1f, 103.2f, 10.0f},
      {"16", 422.0f, 103.2f, 10.0f},
      {"Changes to 5. On-line and off-line printing", 36.0f, 115.2f, 189.0f},
      {"...............................", 230.1f, 115.2f, 152.0f},
      {"54", 392.1f, 115.2f, 10.0f},
      {"18", 422.0f, 115.2f, 10.0f},
      {"Changes to 6. Reporting errors", 36.0f, 127.1f, 138.0f},
      {".........................................", 180.3f, 127.1f, 202.0f},
      {"72", 392.1f, 127.1f, 10.0f},
      {"21", 422.0f, 127.1f, 10.0f},
      {"Changes to 7. Arithmetic with scaled dimensions", 36.0f, 139.1f, 217.0f},
      {".........................", 260.0f, 139.1f, 122.0f},
      {"99", 392.1f, 139.1f, 10.0f},
      {"24", 422.0f, 139.1f, 10.0f},
      {"Changes to 8. Packed data ............................................", 36.0f, 151.1f, 341.4f},
      {"110", 387.2f, 151.1f, 15.0f},
      {"25", 422.0f, 151.1f, 10.0f},
      {"Changes to 9. Dynamic memory allocation", 36.0f, 163.0f, 189.0f},
      {"..............................", 230.1f, 163.0f, 147.0f},
      {"115", 387.2f, 163.0f, 15.0f},
      {"27", 422.0f, 163.0f, 10.0f},
      {"Changes to 10. Data structures for boxes and their friends", 36.0f, 175.0f, 258.0f},
      {"................", 299.8f, 175.0f, 77.0f},
      {"133", 387.2f, 175.0f, 15.0f},
      {"28", 422.0f, 175.0f, 10.0f},
      {"Changes to 11. Memory layout", 36.0f, 186.9f, 138.0f},
      {"........................................", 180.4f, 186.9f, 197.0f},
      {"162", 387.2f, 186.9f, 15.0f},
      {"29", 422.0f, 186.9f, 10.0f},
      {"Changes to 12. Displaying boxes .......................................", 36.0f, 198.9f, 341.3f},
      {"173", 387.2f, 198.9f, 15.0f},
      {"30", 422.0f, 198.9f, 10.0f},
      {"Changes to 13. Destroying boxes .......................................", 36.0f, 210.8f, 341.3f},
      {"199", 387.2f, 210.8f, 15.0f},
      {"32", 422.0f, 210.8f, 10.0f},
      {"Changes to 14. Copying boxes .........................................", 36.0f, 222.8f, 341.4f},
      {"203", 387.2f, 222.8f, 15.0f},
      {"32", 422.0f, 222.8f, 10.0f},
      {"Changes to 15. The command codes ....................................", 36.0f, 234.7f, 341.3f},
      {"207", 387.2f, 234.7f, 15.0f},
      {"32", 422.0f, 234.7f, 10.0f},
      {"Changes to 16. The semantic nest ......................................", 36.0f, 246.7f, 341.3f},
      {"211", 387.2f, 246.7f, 15.0f},
      {"33", 422.0f, 246.7f, 10.0f},
      {"Changes to 17. The table of equivalents", 36.0f, 258.7f, 176.0f},
      {"................................", 220.2f, 258.7f, 157.0f},
      {"220", 387.2f, 258.7f, 15.0f},
      {"35", 422.0f, 258.7f, 10.0f},
      {"Changes to 18. The hash table", 36.0f, 270.6f, 137.0f},
      {"........................................", 180.4f, 270.6f, 197.0f},
      {"256", 387.2f, 270.6f, 15.0f},
      {"47", 422.0f, 270.6f, 10.0f},
      {"Changes to 19. Saving and restoring equivalents", 36.0f, 282.6f, 212.0f},
      {".........................", 255.0f, 282.6f, 122.0f},
      {"268", 387.2f, 282.6f, 15.0f},
      {"52", 422.0f, 282.6f, 10.0f},
      {"Changes to 20. Token lists", 36.0f, 294.5f, 118.0f},
      {"............................................", 160.4f, 294.5f, 217.0f},
      {"289", 387.2f, 294.5f, 15.0f},
      {"53", 422.0f, 294.5f, 10.0f},
      {"Changes to 21. Introduction to the syntactic routines .....................", 36.0f, 306.5f, 340.9f},
      {"297", 387.2f, 306.5f, 15.0f},
      {"54", 422.0f, 306.5f, 10.0f},
      {"Changes to 22. Input stacks and states", 36.0f, 318.4f, 173.0f},
      {".................................", 215.2f, 318.4f, 162.0f},
      {"300", 387.2f, 318.4f, 15.0f},
      {"54", 422.0f, 318.4f, 10.0f},
      {"Changes to 23. Maintaining the input stacks", 36.0f, 330.4f, 197.0f},
      {"............................", 240.1f, 330.4f, 137.0f},
      {"321", 387.2f, 330.4f, 15.0f},
      {"56", 422.0f, 330.4f, 10.0f},
      {"Changes to 24. Getting the next token", 36.0f, 342.3f, 171.0f},
      {".................................", 215.2f, 342.3f, 162.0f},
      {"332", 387.2f, 342.3f, 15.0f},
      {"57", 422.0f, 342.3f, 10.0f},
      {"Changes to 25. Expanding the next token ...............................", 36.0f, 354.3f, 341.1f},
      {"366", 387.2f, 354.3f, 15.0f},
      {"64", 422.0f, 354.3f, 10.0f},
      {"Changes to 26. Basic scanning subroutines", 36.0f, 366.3f, 189.0f},
      {"..............................", 230.1f, 366.3f, 147.0f},
      {"402", 387.2f, 366.3f, 15.0f},
      {"65", 422.0f, 366.3f, 10.0f},
      {"Changes to 27. Building token lists", 36.0f, 378.2f, 156.0f},
      {"....................................", 200.2f, 378.2f, 177.0f},
      {"464", 387.2f, 378.2f, 15.0f},
      {"66", 422.0f, 378.2f, 10.0f},
      {"Changes to 28. Conditional processing ..................................", 36.0f, 390.2f, 341.2f},
      {"487", 387.2f, 390.2f, 15.0f},
      {"67", 422.0f, 390.2f, 10.0f},
      {"Changes to 29. File names", 36.0f, 402.1f, 118.0f},
      {"............................................", 160.4f, 402.1f, 217.0f},
      {"511", 387.2f, 402.1f, 15.0f},
      {"68", 422.0f, 402.1f, 10.0f},
      {"Changes to 30. Font metric data .......................................", 36.0f, 414.1f, 341.3f},
      {"539", 387.2f, 414.1f, 15.0f},
      {"80", 422.0f, 414.1f, 10.0f},
      {"Changes to 31. Device-independent file format ...........................", 36.0f, 426.0f, 341.0f},
      {"583", 387.2f, 426.0f, 15.0f},
      {"87", 422.0f, 426.0f, 10.0f},
      {"Changes to 32. Shipping pages out", 36.0f, 438.0f, 154.0f},
      {".....................................", 195.3f, 438.0f, 182.0f},
      {"592", 387.2f, 438.0f, 15.0f},
      {"87", 422.0f, 438.0f, 10.0f},
      {"Changes to 33. Packaging .............................................", 36.0f, 449.9f, 341.5f},
      {"644", 387.2f, 449.9f, 15.0f},
      {"94", 422.0f, 449.9f, 10.0f},
      {"Changes to 34. Data structures for math mode", 36.0f, 461.9f, 208.0f},
      {"..........................", 250.0f, 461.9f, 127.0f},
      {"680", 387.2f, 461.9f, 15.0f},
      {"94", 422.0f, 461.9f, 10.0f},
      {"Changes to 35. Subroutines for math mode", 36.0f, 473.8f, 191.0f},
      {".............................", 235.1f, 473.8f, 142.0f},
      {"699", 387.2f, 473.8f, 15.0f},
      {"94", 422.0f, 473.8f, 10.0f},
      {"Changes to 36. Typesetting math formulas ..............................", 36.0f, 485.8f, 341.1f},
      {"719", 387.2f, 485.8f, 15.0f},
      {"95", 422.0f, 485.8f, 10.0f},
      {"Changes to 37. Alignment", 36.0f, 497.8f, 117.0f},
      {"............................................", 160.4f, 497.8f, 217.0f},
      {"768", 387.2f, 497.8f, 15.0f},
      {"97", 422.0f, 497.8f, 10.0f},
      {"Changes to 38. Breaking paragraphs into lines ...........................", 36.0f, 509.7f, 341.0f},
      {"813", 387.2f, 509.7f, 15.0f},
      {"97", 422.0f, 509.7f, 10.0f},
      {"Changes to 39. Breaking paragraphs into lines, continued", 36.0f, 521.7f, 253.0f},
      {".................", 294.8f, 521.7f, 82.0f},
      {"862", 387.2f, 521.7f, 15.0f},
      {"97", 422.0f, 521.7f, 10.0f},
      {"Changes to 40. Pre-hyphenation", 36.0f, 533.6f, 143.0f},
      {".......................................", 185.3f, 533.6f, 192.0f},
      {"891", 387.2f, 533.6f, 15.0f},
      {"97", 422.0f, 533.6f, 10.0f},
      {"Changes to 41. Post-hyphenation", 36.0f, 545.6f, 148.0f},
      {"......................................", 190.3f, 545.6f, 187.0f},
      {"900", 387.2f, 545.6f, 15.0f},
      {"97", 422.0f, 545.6f, 10.0f},
      {"Changes to 42. Hyphenation", 36.0f, 557.5f, 127.0f},
      {"..........................................", 170.4f, 557.5f, 207.0f},
      {"919", 387.2f, 557.5f, 15.0f},
      {"97", 422.0f, 557.5f, 10.0f},
      {"Changes to 43. Initializing the hyphenation tables", 36.0f, 569.5f, 221.0f},
      {".......................", 264.9f, 569.5f, 112.0f},
      {"942", 387.2f, 569.5f, 15.0f},
      {"102", 417.1f, 569.5f, 15.0f},
      {"Changes to 44. Breaking vertical lists into pages", 36.0f, 581.4f, 214.0f},
      {".........................", 255.0f, 581.4f, 122.0f},
      {"967", 387.2f, 581.4f, 15.0f},
      {"108", 417.1f, 581.4f, 15.0f},
      {"Changes to 45. The page builder .......................................", 36.0f, 593.4f, 341.3f},
      {"980", 387.2f, 593.4f, 15.0f},
      {"108", 417.1f, 593.4f, 15.0f},
      {"Changes to 46. The chief executive ....................................", 36.0f, 605.4f, 336.3f},
      {"1029", 382.2f, 605.4f, 20.0f},
      {"108", 417.1f, 605.4f, 15.0f},
      {"Changes to 47. Building boxes and lists ................................", 36.0f, 617.3f, 336.2f},
      {"1055", 382.2f, 617.3f, 20.0f},
      {"110", 417.1f, 617.3f, 15.0f},
      {"Changes to 48. Building math lists ....................................", 36.0f, 629.3f, 336.3f},
      {"1136", 382.2f, 629.3f, 20.0f},
      {"111", 417.1f, 629.3f, 15.0f},
      {"Changes to 49. Mode-independent processing ...........................", 36.0f, 641.2f, 336.1f},
      {"1208", 382.2f, 641.2f, 20.0f},
      {"112", 417.1f, 641.2f, 15.0f},
      {"Changes to 50. Dumping and undumping the tables", 36.0f, 653.2f, 229.0f},
      {".....................", 269.9f, 653.2f, 102.0f},
      {"1299", 382.2f, 653.2f, 20.0f},
      {"121", 417.1f, 653.2f, 15.0f},
      {"Changes to 51. The main program", 36.0f, 665.1f, 153.0f},
      {"....................................", 195.3f, 665.1f, 177.0f},
      {"1330", 382.2f, 665.1f, 20.0f},
      {"132", 417.1f, 665.1f, 15.0f},
      {"Changes to 52. Debugging", 36.0f, 677.1f, 118.0f},
      {"...........................................", 160.5f, 677.1f, 212.0f},
      {"1338", 382.2f, 677.1f, 20.0f},
      {"138", 417.1f, 677.1f, 15.0f},
  };
  std::vector<TextItem> raw;
  for (const auto& p : pieces) {
    auto it = item(p.text, p.x, p.y, 9.0f);
    it.width = p.w;
    it.font_name = "CMR9";
    raw.push_back(it);
  }
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{36.0f, 55.4f, 396.1f, 630.7f}, 0, 9.0f);
  for (const char* title :
       {"Changes to 2. The character set", "Changes to 7. Arithmetic", "Changes to 20. Token"}) {
    const size_t at = leaf_opening(leaves, items, title);
    ASSERT_LT(at, leaves.size()) << title;
    bool figure = false;
    for (size_t i : leaves[at].indices) figure = figure || all_ascii_digits(trim(items[i].item.text));
    EXPECT_TRUE(figure) << title << ": " << leaves.size() << " leaves";
  }
}

// Two lines alone in a region, each opening with a section's number, are
// a contents' two entries and keep their page numbers. Figures alone (a
// drawing's quadrants labelled "0 1" over "2 3", set large) are none, nor
// are two lines that open with the page numbers of the column left of
// them, cut off before its gutter ("1" before "1.2 Beispiel"): held as
// entries, the drawing's labels read two to a line and shifted the
// document's heading sizes, and the numbers ran into the next column's
// titles ("1 2 Index 4"). Both are cut as before.
TEST(XyCut, TwoLinesOpeningWithFiguresAloneAreNoEntries) {
  struct Case {
    const char* name;
    std::vector<PagePiece> pieces;
    Rect region;
    std::vector<Rect> pictures;
    const char *left, *right;  // read apart
  } cases[] = {
      {"a drawing's quadrants labelled in figures",
       {{"0", 178.0f, 334.5f, 14.4f, 20.2f},
        {"1", 378.0f, 334.1f, 14.4f, 20.2f},
        {"2", 178.0f, 477.3f, 14.4f, 20.2f},
        {"3", 378.0f, 477.3f, 14.4f, 20.2f}},
       Rect{112.0f, 299.9f, 372.9f, 246.5f},
       {Rect{130.0f, 310.0f, 150.0f, 220.0f}, Rect{330.0f, 310.0f, 150.0f, 220.0f}},
       "0",
       "1"},
      {"the left column's page numbers before the right column's entries",
       {{"1", 286.7f, 465.5f, 6},
        {"1.2", 319.0f, 465.5f, 14},
        {"Beispiel", 344.1f, 465.5f, 37},
        {".", 390.2f, 465.5f, 3},
        {".", 398.7f, 465.5f, 3},
        {".", 407.2f, 465.5f, 3},
        {".", 415.7f, 465.5f, 3},
        {".", 424.2f, 465.5f, 3},
        {".", 432.7f, 465.5f, 3},
        {".", 441.2f, 465.5f, 3},
        {".", 449.7f, 465.5f, 3},
        {".", 458.2f, 465.5f, 3},
        {".", 466.7f, 465.5f, 3},
        {".", 475.2f, 465.5f, 3},
        {"2", 500.6f, 465.5f, 5.5f},
        {"1", 287.2f, 490.0f, 5.5f},
        {"2", 302.6f, 490.0f, 6},
        {"Index", 319.0f, 490.0f, 27},
        {"4", 500.0f, 490.0f, 6}},
       Rect{276.4f, 429.1f, 233.8f, 81.0f},
       {},
       "Index",
       "4"},
  };
  for (const auto& c : cases) {
    auto items = work(piece_items(c.pieces, 9.7f));
    auto leaves = cut_leaves(items, c.region, 6, 9.7f, c.pictures);
    const size_t left = leaf_opening(leaves, items, c.left, true);
    ASSERT_LT(left, leaves.size()) << c.name;
    EXPECT_NE(left, leaf_opening(leaves, items, c.right, true))
        << c.name << ": " << leaves.size() << " leaves";
  }
}

// A glyph table's head and its one row at a page's foot, each cell a piece
// of its own ("usv M S E K ..." over "u+0002b + + + ..."): every gap
// between the cells ran down both rows, so the region was cut at each of
// them and read a column at a time ("usv", "u+0002b", then "M", "+"). It
// stays one region of two rows. Two columns of text two lines deep, their
// word gaps not lined up, are still cut at their gutter.
TEST(XyCut, TableHeadAndOneRowAreNoColumns) {
  struct Piece {
    const char* text;
    float x, y, w, h;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool one;  // read as one region
  } cases[] = {
      {"head and one row",
       {{"usv", 68.0f, 677.9f, 15, 10},         {"M", 109.9f, 677.9f, 9, 10},
        {"S", 132.8f, 677.9f, 5, 10},           {"E", 152.8f, 677.9f, 6, 10},
        {"K", 171.0f, 677.9f, 7, 10},           {"T", 190.2f, 677.9f, 6, 10},
        {"L", 208.3f, 677.9f, 6, 10},           {"G", 225.6f, 677.9f, 8, 10},
        {"Macro", 243.5f, 677.9f, 28, 10},      {"Description", 355.0f, 677.9f, 51, 10},
        {"u+0002b", 68.0f, 696.3f, 30, 8},      {"+", 110.7f, 694.0f, 8, 10},
        {"+", 131.8f, 694.5f, 7, 10},           {"+", 152.5f, 693.1f, 7, 11},
        {"+", 171.5f, 694.9f, 6, 10},           {"+", 189.9f, 694.3f, 7, 10},
        {"+", 208.2f, 693.2f, 6, 11},           {"+", 226.4f, 694.3f, 6, 10},
        {"\\mathplus", 243.5f, 694.0f, 38, 11}, {"plus sign b:", 355.0f, 697.1f, 35, 7}},
       true},
      {"two columns of text",
       {{"Lorem", 68.0f, 677.9f, 30, 10},
        {"ipsum dolor", 104.0f, 677.9f, 55, 10},
        {"sit amet,", 165.0f, 677.9f, 40, 10},
        {"consectetuer", 260.0f, 677.9f, 60, 10},
        {"adipiscing", 326.0f, 677.9f, 50, 10},
        {"elit.", 382.0f, 677.9f, 24, 10},
        {"Ut purus", 68.0f, 691.9f, 42, 10},
        {"elit, vestibulum", 116.0f, 691.9f, 70, 10},
        {"ut,", 192.0f, 691.9f, 13, 10},
        {"placerat", 260.0f, 691.9f, 40, 10},
        {"ac, adipiscing", 306.0f, 691.9f, 64, 10},
        {"vitae,", 376.0f, 691.9f, 30, 10}},
       false},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> raw;
    for (const auto& p : c.pieces) {
      auto it = item(p.text, p.x, p.y, p.h);
      it.width = p.w;
      raw.push_back(it);
    }
    auto items = work(raw);
    auto leaves = cut_leaves(items, Rect{68.031f, 664.299f, 468.206f, 40.6866f}, 2, 10.0f);
    EXPECT_EQ(leaves.size() == 1, c.one) << c.name << ": " << leaves.size() << " leaves";
  }
}

// Two columns with a rule of dots down the gap between them (a gutter
// ruled with dots), the dots one a row or read downwards as one tall run:
// the dots filled the white between the columns, so the columns' lines read
// across it ("... fringilla . ultrices. Phasellus ..."). The dots are no
// text, and each column reads whole; a contents line's leader dots stay.
TEST(Projection, DotsRuledDownAGutterAreNoText) {
  struct Case {
    const char* name;
    bool tall_run;
  } cases[] = {{"a dot a row", false}, {"one tall run of dots", true}};
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    for (int r = 0; r < 9; ++r) {
      const float y = 100 + 12.0f * static_cast<float>(r);
      auto l = item("left column words of a paragraph set in it", 72, y);
      l.width = 222;
      auto rt = item("right column words of another paragraph", 318, y);
      rt.width = 222;
      items.push_back(l);
      items.push_back(rt);
    }
    if (c.tall_run) {
      auto run = item("......................", 304.6f, 100);
      run.width = 2.8f;
      run.height = 106;
      items.push_back(run);
    } else {
      for (int d = 0; d < 21; ++d) {
        auto dot = item(".", 304.6f, 100 + 5.0f * static_cast<float>(d));
        dot.width = 2.8f;
        items.push_back(dot);
      }
    }
    auto toc = item("Contents line . . . . . 12", 72, 260);
    toc.width = 222;
    items.push_back(toc);
    auto page = project_page(page_of(items));
    std::string all;
    for (const auto& l : page.lines) all += l.text + "\n";
    ASSERT_GE(page.lines.size(), 19u) << c.name << "\n" << all;
    for (size_t i = 0; i < 9; ++i)
      EXPECT_EQ(page.lines[i].text.rfind("left column", 0), 0u) << c.name << "\n" << all;
    for (size_t i = 9; i < 18; ++i)
      EXPECT_EQ(page.lines[i].text.rfind("right column", 0), 0u) << c.name << "\n" << all;
    EXPECT_NE(all.find("Contents line . . . . . 12"), std::string::npos) << c.name << "\n" << all;
  }
}
using namespace strata::test;

// A Chinese section's heading, "第 2 节 用户接口", its number in the Latin
// face a quarter of an em after "第", over its subsection's heading whose
// number ("2.1") ends where "第" does: the white after the two left pieces
// was taken for a gutter and the block cut down it, "第" read with "2.1"
// before the rest of both headings. Within a line that white is a word
// space; pieces as far apart as a gutter are still cut.
TEST(XyCut, WordSpaceInAHeadingIsNoGutter) {
  auto face = [](std::string t, float x, float y, float w, float h, const char* font) {
    auto it = item(std::move(t), x, y, h);
    it.width = w;
    it.font_name = font;
    return it;
  };
  struct Case {
    const char* what;
    float shift;  // how far the rest of the section's heading stands right
    bool one_leaf;
  } cases[] = {
      {"a word space after the section's label", 0, true},
      {"a gutter's width after it", 16, false},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> raw{
        face("\u7B2C", 136.49f, 69.05f, 15, 15, "FandolSong-Bold"),
        face("2", 155.24f + c.shift, 71.45f, 7.5f, 15, "TeXGyrePagella-Bold"),
        face("\u8282", 166.49f + c.shift, 69.05f, 15, 15, "FandolSong-Bold"),
        face("\u7528\u6237\u63A5\u53E3", 196.49f + c.shift, 69.05f, 60, 15, "FandolSong-Bold"),
        face("2.1", 136.49f, 102.22f, 15, 12, "TeXGyrePagella-Bold"),
        face("codebox \u548C codebox* \u73AF\u5883", 163.49f + c.shift, 101.56f, 142.8f, 12,
             "TeXGyreHeros-Bold")};
    auto items = work(raw);
    auto leaves = cut_leaves(items, Rect{63.021f, 59.194f, 489.789f, 66}, 2, 10.5f);
    auto leaf_of = [&](size_t i) {
      for (size_t l = 0; l < leaves.size(); ++l)
        if (std::count(leaves[l].indices.begin(), leaves[l].indices.end(), i)) return l;
      return leaves.size();
    };
    EXPECT_EQ(leaf_of(0) == leaf_of(1), c.one_leaf) << c.what;
    EXPECT_EQ(leaf_of(4) == leaf_of(5), c.one_leaf) << c.what;
  }
}

// A dropped initial beside a paragraph's first lines opens the first of
// them, against its first letter though its width is a fraction short of
// where that letter starts; a letter of the same size behind a line that
// runs across it (a watermark) stays apart from the line.
TEST(LineFormation, DroppedInitialOpensTheFirstLineBesideIt) {
  auto cap = [](float x, float y) {
    TextItem t = item("A", x, y, 30);
    t.width = 31.15f;
    return t;
  };
  struct Case {
    const char* what;
    std::vector<TextItem> items;
    std::string line;
  } cases[] = {
      {"an initial set against its line",
       {cap(89.3f, 104), item("s any dedicated reader can see", 120.45f, 100),
        item("ation of, as far as I know, the", 125.9f, 112),
        item("the phenomena should be used", 89.3f, 124)},
       "As any dedicated reader can see"},
      {"a watermark's letter behind a line",
       {cap(150, 104), item("s any dedicated reader can see", 181.15f, 100),
        item("ation of, as far as I know, the things in it", 89.3f, 112),
        item("the phenomena should be used", 89.3f, 124)},
       "s any dedicated reader can see"},
  };
  for (const auto& c : cases) {
    auto runs = run_texts(project_page_lines(600, 800, work(c.items)));
    EXPECT_NE(std::find(runs.begin(), runs.end(), c.line), runs.end())
        << c.what << ": " << ::testing::PrintToString(runs);
  }
}

// A dropped initial in a face of its own (a decorated capital beside a
// psalm) glued to its word: the run took the initial's face, so the line
// read in another face than the lines under it, and a paragraph set at a
// heading's size lost its first line to a heading. The run keeps the face
// of its text; a capital in the text's own face keeps it too.
TEST(LineFormation, DroppedInitialInAFaceOfItsOwnLeavesTheRunItsText) {
  struct Case {
    const char* what;
    const char* cap_face;
  } cases[] = {
      {"a decorated capital", "IndictionUnicode"},
      {"a capital in the text's face", "PonomarUnicode"},
  };
  for (const auto& c : cases) {
    TextItem cap = item("A", 89.3f, 104, 30);
    cap.width = 31.15f;
    cap.font_name = c.cap_face;
    std::vector<TextItem> items{cap, item("s any dedicated reader can see", 120.45f, 100),
                                item("ation of, as far as I know, the", 125.9f, 112),
                                item("the phenomena should be used", 89.3f, 124)};
    for (size_t k = 1; k < items.size(); ++k) items[k].font_name = "PonomarUnicode";
    auto pl = project_page_lines(600, 800, work(items));
    auto run = std::find_if(pl.runs.begin(), pl.runs.end(), [](const ProjectedItem& p) {
      return p.item.text == "As any dedicated reader can see";
    });
    ASSERT_NE(run, pl.runs.end()) << c.what << ": " << ::testing::PrintToString(run_texts(pl));
    EXPECT_EQ(run->item.font_name.value_or(""), "PonomarUnicode") << c.what;
  }
}

// Options each under its head, the key's name and the dates it was made and
// changed set small in a column of their own in the left margin, beside a
// line of the key and its value with the initial value pushed to the right
// margin. Under a short description the white before the initial value ran
// clear down the region and was the profile's widest, too few lines on its
// right to cut there, and the margin's narrower edge was never tried: the
// margin read into a table with the text. The white over the pieces' gap
// (a justified line's space stretched wide between Chinese and Latin
// words, over the white before the initial value) parted a line of the
// text, its last words read after the paragraph. The margin is cut off;
// each line of the text stays whole.
TEST(XyCut, MarginNotesBesideAnOptionsValuesStandApart) {
  auto face = [](std::string t, float x0, float y0, float x1, float y1, const char* font) {
    auto it = item(std::move(t), x0, y0, y1 - y0);
    it.width = x1 - x0;
    it.font_name = font;
    return it;
  };
  const char* tt = "LMMono9-Regular";
  const char* song = "FandolSong-Regular";
  const char* small = "TeXGyrePagella-Regular";
  {
    std::vector<TextItem> raw{
        face("3.6", 136.49f, 263.91f, 151.49f, 275.65f, small),
        face("\u5E95\u7EBF\u6CE8\u91CA\u5185\u5BB9", 163.49f, 261.99f, 235.49f, 273.99f, song),
        face("comments", 63.02f, 298.11f, 100.82f, 307.11f, tt),
        face("New: 2021-12-26", 76.67f, 315.85f, 125.53f, 322.35f, small),
        face("Updated: 2021-12-26", 63.02f, 326.65f, 125.53f, 333.15f, small),
        face("comments = {\u27E8\u6CE8\u91CA\u5185\u5BB9\u27E9}", 136.49f, 298.11f, 240.95f, 307.11f, tt),
        face("\u521D\u59CB\u503C = \u65E0", 502.58f, 297.16f, 552.76f, 307.11f, song),
        face("commentf", 136.49f, 314.40f, 180.59f, 324.90f, tt),
        face("\u7528\u4E8E\u8BBE\u7F6E\u4EE3\u7801\u76D2\u5B50\u5E95\u7EBF\u6CE8\u91CA\u7684\u5185"
             "\u5BB9\uFF0C\u9ED8\u8BA4\u503C\u4E3A\u65E0\u3002",
             183.21f, 314.13f, 408.96f, 324.63f, song)};
    auto items = work(raw);
    auto leaves = cut_leaves(items, Rect{63.021f, 259.0f, 494.488f, 78.0f}, 2, 10.5f);
    auto leaf_of = [&](size_t i) {
      for (size_t l = 0; l < leaves.size(); ++l)
        if (std::count(leaves[l].indices.begin(), leaves[l].indices.end(), i)) return l;
      return leaves.size();
    };
    EXPECT_EQ(leaf_of(2), leaf_of(4));
    EXPECT_NE(leaf_of(2), leaf_of(5));
    EXPECT_NE(leaf_of(3), leaf_of(8));
  }
  {
    std::vector<TextItem> raw{
        face("3.10", 136.49f, 652.27f, 157.49f, 664.01f, small),
        face("\u5F15\u7528\u6807\u7B7E", 169.49f, 650.35f, 217.49f, 662.35f, song),
        face("label = {\u27E8\u5F15\u7528\u6807\u7B7E\u540D\u79F0\u27E9}", 136.49f, 686.34f, 244.78f, 695.34f,
             tt),
        face("\u521D\u59CB\u503C = \u7A7A", 502.58f, 685.39f, 552.76f, 695.34f, song),
        face("label", 136.49f, 702.59f, 164.05f, 713.09f, tt),
        face("\u7528\u4E8E\u8BBE\u7F6E\u5E26\u7F16\u53F7\u4EE3\u7801\u76D2\u5B50\u7684\u5F15\u7528"
             "\u6807\u7B7E\uFF0C \u8BE5\u9009\u9879\u4EC5\u5BF9",
             168.76f, 702.33f, 417.62f, 712.83f, song),
        face("codeview/codeview*", 427.50f, 702.59f, 526.31f, 713.09f, tt),
        face("\u73AF\u5883", 531.02f, 702.33f, 552.75f, 712.83f, song),
        face("\u6216\\cvfile/\\cvfile*\u547D\u4EE4\u6709\u6548\u3002\u9ED8\u8BA4\u503C\u4E3A\u7A7A"
             "\u3002",
             136.49f, 717.45f, 348.18f, 727.95f, song)};
    auto items = work(raw);
    auto leaves = cut_leaves(items, Rect{131.021f, 640.29f, 426.488f, 88.318f}, 2, 10.5f);
    auto leaf_of = [&](size_t i) {
      for (size_t l = 0; l < leaves.size(); ++l)
        if (std::count(leaves[l].indices.begin(), leaves[l].indices.end(), i)) return l;
      return leaves.size();
    };
    EXPECT_EQ(leaf_of(5), leaf_of(6));
    EXPECT_EQ(leaf_of(2), leaf_of(3));
  }
}

// A bibliography database's entry in a listing, its fields' values
// aligned after their names ("author      = {...}"), under a head and over
// a line of text that runs past the names: the white before the values ran
// down the listing, and its names and its values read as two listings.
TEST(XyCut, ListingValuesAlignedAfterTheirNamesStayOnTheirLines) {
  auto face = [](std::string t, float x0, float y0, float x1, float y1, const char* font) {
    auto it = item(std::move(t), x0, y0, y1 - y0);
    it.width = x1 - x0;
    it.font_name = font;
    return it;
  };
  const char* tt = "CMTT9";
  std::vector<TextItem> raw{face("BibTeX:", 54, 603.09f, 96.02f, 618.75f, "CMCSC10"),
                            face("@article{MyBibTeXKeyword,", 54, 624.82f, 171.68f, 633.17f, tt)};
  const std::pair<const char*, const char*> fields[] = {
      {"author", "= {I. M. Author and Al So-Un Known},"},
      {"title", "= {Some Waste of Paper},"},
      {"journal", "= {International Journal on Irreality},"},
      {"pages", "= {123--132},"},
      {"year", "= {2006},"}};
  float y = 635.78f;
  for (const auto& [name, value] : fields) {
    const float w = 4.707f * float(std::string_view(name).size());
    raw.push_back(face(name, 63.42f, y, 63.42f + w, y + 8.35f, tt));
    raw.push_back(
        face(value, 119.9f, y, 119.9f + 4.707f * float(std::string_view(value).size()), y + 8.35f, tt));
    y += 10.96f;
  }
  raw.push_back(face("}", 54, 690.57f, 58.71f, 698.92f, tt));
  raw.push_back(face("\u00A9 copyright by the author(s)", 54, 723.68f, 198.93f, 736.16f, "CMSS12"));
  auto items = work(raw);
  auto leaves = cut_leaves(items, Rect{54, 499.2f, 487.47f, 251.27f}, 3, 7.0f);
  for (const auto& [name, value] : fields)
    EXPECT_EQ(leaf_opening(leaves, items, name, true), leaf_opening(leaves, items, value, true)) << name;
}

// Two columns, then under a head a block whose columns stand apart with a
// picture between them, then two columns again under heads: the white
// beside the picture runs on down the region, but the lines of the first
// and last blocks run across it. Parted there, each of those blocks read
// its right column's lines with its left one's, across.
TEST(XyCut, GutterOfOneBlockIsNoCutThroughTheOthers) {
  const std::vector<PagePiece> pieces = {
      {"sagittis quis, diam. Duis eget orci sit amet orci dig-", 72.0f, 76.9f, 222.0f, 10.0f},
      {"odio metus a mi. Morbi ac orci et nisl hendrerit", 318.0f, 76.9f, 222.0f, 10.0f},
      {"nissim rutrum.", 72.0f, 88.9f, 64.0f, 10.0f},
      {"mollis. Suspendisse ut massa. Cras nec ante. Pel-", 318.0f, 88.9f, 222.0f, 10.0f},
      {"Nam dui ligula, fringilla a, euismod sodales, sol-", 86.9f, 100.8f, 207.0f, 10.0f},
      {"lentesque a nulla.", 318.0f, 100.8f, 78.0f, 10.0f},
      {"Cum sociis natoque penatibus", 404.6f, 100.8f, 135.0f, 10.0f},
      {"licitudin vel, wisi. Morbi auctor lorem non justo.", 72.0f, 112.8f, 222.0f, 10.0f},
      {"et magnis dis parturient montes, nascetur ridiculus", 318.0f, 112.8f, 222.0f, 10.0f},
      {"Nam lacus libero, pretium at, lobortis vitae, ul-", 72.0f, 124.7f, 222.0f, 10.0f},
      {"mus. Aliquam tincidunt urna. Nulla ullamcorper", 318.0f, 124.7f, 222.0f, 10.0f},
      {"tricies et, tellus. Donec aliquet, tortor sed accumsan", 72.0f, 136.7f, 222.0f, 10.0f},
      {"vestibulum turpis. Pellentesque cursus luctus mau-", 318.0f, 136.7f, 222.0f, 10.0f},
      {"bibendum, erat ligula aliquet magna, vitae ornare", 72.0f, 148.7f, 222.0f, 10.0f},
      {"ris.", 318.0f, 148.7f, 13.0f, 10.0f},
      {"Notepad image between two columns2", 86.9f, 170.7f, 166.0f, 11.0f},
      {"Lorem ipsum dolor sit amet, con-", 86.9f, 194.1f, 147.0f, 10.0f},
      {"orci eget risus. Duis nibh mi, congue", 378.0f, 194.1f, 162.0f, 10.0f},
      {"sectetuer adipiscing elit.", 72.0f, 206.1f, 113.0f, 10.0f},
      {"Ut pu-", 201.1f, 206.1f, 33.0f, 10.0f},
      {"eu, accumsan eleifend, sagittis quis,", 378.0f, 206.1f, 162.0f, 10.0f},
      {"rus elit, vestibulum ut, placerat ac,", 72.0f, 218.0f, 162.0f, 10.0f},
      {"diam. Duis eget orci sit amet orci dig-", 378.0f, 218.0f, 162.0f, 10.0f},
      {"adipiscing vitae,", 72.0f, 230.0f, 75.0f, 10.0f},
      {"felis.", 154.8f, 230.0f, 20.0f, 10.0f},
      {"Curabitur", 190.7f, 230.0f, 43.0f, 10.0f},
      {"nissim rutrum.", 378.0f, 230.0f, 64.0f, 10.0f},
      {"dictum gravida mauris.", 72.0f, 241.9f, 106.0f, 10.0f},
      {"Nam arcu", 188.9f, 241.9f, 45.0f, 10.0f},
      {"libero, nonummy eget, consectetuer", 72.0f, 253.9f, 162.0f, 10.0f},
      {"Nam dui ligula, fringilla a, eu-", 392.9f, 253.9f, 147.0f, 10.0f},
      {"id, vulputate a, magna.", 72.0f, 265.8f, 108.0f, 10.0f},
      {"Donec ve-", 189.3f, 265.8f, 45.0f, 10.0f},
      {"ismod sodales, sollicitudin vel, wisi.", 378.0f, 265.8f, 162.0f, 10.0f},
      {"hicula augue eu neque. Pellentesque", 72.0f, 277.8f, 162.0f, 10.0f},
      {"Morbi auctor lorem non justo. Nam", 378.0f, 277.8f, 162.0f, 10.0f},
      {"habitant morbi tristique senectus et", 72.0f, 289.7f, 162.0f, 10.0f},
      {"lacus libero, pretium at, lobortis vi-", 378.0f, 289.7f, 162.0f, 10.0f},
      {"netus et malesuada fames ac turpis", 72.0f, 301.7f, 162.0f, 10.0f},
      {"tae, ultricies et, tellus. Donec aliquet,", 378.0f, 301.7f, 162.0f, 10.0f},
      {"egestas. Mauris ut leo. Cras viverra", 72.0f, 313.7f, 162.0f, 10.0f},
      {"tortor sed accumsan bibendum, erat", 378.0f, 313.7f, 162.0f, 10.0f},
      {"metus rhoncus sem.", 72.0f, 325.6f, 91.0f, 10.0f},
      {"Nulla et lec-", 175.4f, 325.6f, 59.0f, 10.0f},
      {"ligula aliquet magna, vitae ornare", 378.0f, 325.6f, 162.0f, 10.0f},
      {"tus vestibulum urna fringilla ultrices.", 72.0f, 337.6f, 162.0f, 10.0f},
      {"odio metus a mi.", 378.0f, 337.6f, 83.0f, 10.0f},
      {"Morbi ac orci", 475.1f, 337.6f, 65.0f, 10.0f},
      {"Phasellus eu tellus sit amet tortor", 72.0f, 349.5f, 162.0f, 10.0f},
      {"et nisl hendrerit mollis. Suspendisse", 378.0f, 349.5f, 162.0f, 10.0f},
      {"gravida placerat. Integer sapien est,", 72.0f, 361.5f, 162.0f, 10.0f},
      {"ut massa.", 378.0f, 361.5f, 44.0f, 10.0f},
      {"Cras nec ante.", 432.7f, 361.5f, 67.0f, 10.0f},
      {"Pellen-", 510.2f, 361.5f, 30.0f, 10.0f},
      {"iaculis in, pretium quis, viverra ac,", 72.0f, 373.4f, 162.0f, 10.0f},
      {"tesque a nulla. Cum sociis natoque", 378.0f, 373.4f, 162.0f, 10.0f},
      {"nunc. Praesent eget sem vel leo ul-", 72.0f, 385.4f, 162.0f, 10.0f},
      {"penatibus et magnis dis parturient", 378.0f, 385.4f, 162.0f, 10.0f},
      {"trices bibendum.", 72.0f, 397.3f, 75.0f, 10.0f},
      {"Aenean faucibus.", 157.9f, 397.3f, 76.0f, 10.0f},
      {"montes, nascetur ridiculus mus. Ali-", 378.0f, 397.3f, 162.0f, 10.0f},
      {"Morbi dolor nulla, malesuada eu, pul-", 72.0f, 409.3f, 162.0f, 10.0f},
      {"quam tincidunt urna. Nulla ullamcor-", 378.0f, 409.3f, 162.0f, 10.0f},
      {"vinar at, mollis ac, nulla. Curabitur", 72.0f, 421.3f, 162.0f, 10.0f},
      {"per vestibulum turpis.", 378.0f, 421.3f, 100.0f, 10.0f},
      {"Pellentesque", 486.4f, 421.3f, 54.0f, 10.0f},
      {"auctor semper nulla.", 72.0f, 433.2f, 93.0f, 10.0f},
      {"Donec varius", 175.8f, 433.2f, 58.0f, 10.0f},
      {"cursus luctus mauris.", 378.0f, 433.2f, 92.0f, 10.0f},
      {"Extended Rules", 72.0f, 458.7f, 93.0f, 12.0f},
      {"Solid – extend bottom 16pt", 86.9f, 478.7f, 120.0f, 10.0f},
      {"Lorem ipsum dolor sit amet, consectetuer adip-", 86.9f, 500.0f, 207.0f, 10.0f},
      {"ultrices. Phasellus eu tellus sit amet tortor gravida", 318.0f, 500.0f, 222.0f, 10.0f},
      {"iscing elit. Ut purus elit, vestibulum ut, placerat ac,", 72.0f, 511.9f, 222.0f, 10.0f},
      {"placerat. Integer sapien est, iaculis in, pretium quis,", 318.0f, 511.9f, 222.0f, 10.0f},
      {"adipiscing vitae, felis.", 72.0f, 523.9f, 97.0f, 10.0f},
      {"Curabitur dictum gravida", 178.4f, 523.9f, 116.0f, 10.0f},
      {"viverra ac, nunc. Praesent eget sem vel leo ultrices", 318.0f, 523.9f, 222.0f, 10.0f},
      {"mauris.", 72.0f, 535.8f, 32.0f, 10.0f},
      {"Nam arcu libero, nonummy eget, con-", 115.7f, 535.8f, 178.0f, 10.0f},
      {"bibendum.", 318.0f, 535.8f, 46.0f, 10.0f},
      {"Aenean faucibus.", 373.2f, 535.8f, 75.0f, 10.0f},
      {"Morbi dolor nulla,", 457.7f, 535.8f, 82.0f, 10.0f},
      {"sectetuer id, vulputate a, magna. Donec vehicula", 72.0f, 547.8f, 222.0f, 10.0f},
      {"malesuada eu, pulvinar at, mollis ac, nulla. Cur-", 318.0f, 547.8f, 222.0f, 10.0f},
      {"augue eu neque. Pellentesque habitant morbi tris-", 72.0f, 559.7f, 222.0f, 10.0f},
      {"abitur auctor semper nulla. Donec varius orci eget", 318.0f, 559.7f, 222.0f, 10.0f},
      {"tique senectus et netus et malesuada fames ac turpis", 72.0f, 571.7f, 222.0f, 10.0f},
      {"risus. Duis nibh mi, congue eu, accumsan eleifend,", 318.0f, 571.7f, 222.0f, 10.0f},
      {"egestas. Mauris ut leo. Cras viverra metus rhon-", 72.0f, 583.7f, 222.0f, 10.0f},
      {"sagittis quis, diam. Duis eget orci sit amet orci dig-", 318.0f, 583.7f, 222.0f, 10.0f},
      {"cus sem. Nulla et lectus vestibulum urna fringilla", 72.0f, 595.6f, 222.0f, 10.0f},
      {"nissim rutrum.", 318.0f, 595.6f, 64.0f, 10.0f},
      {"Dots – extend top 16pt", 86.9f, 632.8f, 101.0f, 10.0f},
      {"Lorem ipsum dolor sit amet, consectetuer adip-", 86.9f, 670.0f, 207.0f, 10.0f},
      {"mauris.", 318.0f, 670.0f, 32.0f, 10.0f},
      {"Nam arcu libero, nonummy eget, con-", 361.7f, 670.0f, 178.0f, 10.0f},
      {"iscing elit. Ut purus elit, vestibulum ut, placerat ac,", 72.0f, 681.9f, 222.0f, 10.0f},
      {"sectetuer id, vulputate a, magna. Donec vehicula", 318.0f, 681.9f, 222.0f, 10.0f},
      {"adipiscing vitae, felis.", 72.0f, 693.9f, 97.0f, 10.0f},
      {"Curabitur dictum gravida", 178.4f, 693.9f, 116.0f, 10.0f},
      {"augue eu neque. Pellentesque habitant morbi tris-", 318.0f, 693.9f, 222.0f, 10.0f},
      {"2", 82.2f, 712.4f, 4.0f, 6.0f},
      {"Based on an answer to tex.stackexchange question 522305", 86.3f, 713.6f, 215.0f, 8.0f},
  };
  auto items = work(piece_items(pieces, 0));
  // The picture, and the rule down the last block's gutter.
  const std::vector<Rect> picture{Rect{241.2f, 197.15f, 129.6f, 239.11f}};
  const std::vector<Rect> rules{Rect{306.0f, 498.04f, 0.0f, 123.6f}};
  auto leaves = cut_leaves(items, Rect{72.0f, 76.92f, 468.39f, 644.66f}, 0, 10.0f, picture, rules);
  auto leaf_of = [&](std::string_view start) { return leaf_opening(leaves, items, start); };
  // Each block's columns apart, and read before what follows the block.
  EXPECT_NE(leaf_of("sagittis quis, diam. Duis eget orci sit amet orci dig-"), leaf_of("odio metus a mi."));
  EXPECT_LT(leaf_of("odio metus a mi."), leaf_of("Notepad image"));
  EXPECT_NE(leaf_of("iscing elit. Ut purus"), leaf_of("placerat. Integer sapien"));
  EXPECT_LT(leaf_of("orci eget risus."), leaf_of("Extended Rules"));
  EXPECT_LT(leaf_of("iscing elit. Ut purus"), leaf_of("placerat. Integer sapien"));
}

// Lines of a paragraph set round a face's eyes: white runs down through
// them beside the eyes, and words break at it to go on beyond it in the
// same line ("indica-", then "tive of its"). Cut there, each side's pieces
// read down as a column, a word's half joined to the next line's
// ("implegrade"). The pieces of each line stay together.
TEST(XyCut, WordsBrokenAcrossTheWhiteKeepItsLinesWhole) {
  const std::vector<PagePiece> pieces = {
      {"is", 163.3f, 380.2f, 7.0f, 9.0f},
      {"indica-", 188.7f, 380.2f, 29.0f, 9.0f},
      {"tive of its imple-", 263.6f, 380.2f, 85.0f, 9.0f},
      {"mentation:", 397.5f, 380.2f, 47.0f, 9.0f},
      {"it is an up-", 158.3f, 392.2f, 53.0f, 9.0f},
      {"grade or ‘patch’", 270.0f, 392.2f, 72.0f, 9.0f},
      {"to both the", 400.3f, 392.2f, 53.0f, 9.0f},
      {"Xfig program", 154.0f, 404.2f, 57.0f, 9.0f},
      {"and the trans-", 270.7f, 404.2f, 70.0f, 9.0f},
      {"fig", 400.9f, 404.2f, 11.0f, 9.0f},
      {"tool-set.", 422.0f, 404.2f, 35.0f, 9.0f},
      {"ShapePatch", 157.3f, 416.1f, 51.0f, 9.0f},
      {"is", 266.2f, 416.1f, 7.0f, 9.0f},
      {"included with", 281.3f, 416.1f, 64.0f, 9.0f},
      {"transfig, or can", 396.5f, 416.1f, 64.0f, 9.0f},
      {"be found on ctan", 148.5f, 428.1f, 82.0f, 9.0f},
      {"under", 251.0f, 428.1f, 25.0f, 9.0f},
      {"graphics/trans", 287.6f, 428.9f, 73.0f, 8.0f},
      {"fig-shapepatch,", 384.0f, 428.1f, 76.0f, 9.0f},
  };
  auto items = work(piece_items(pieces, 0));
  auto leaves = cut_leaves(items, Rect{133.77f, 378.77f, 343.94f, 59.78f}, 3, 9.0f);
  auto leaf_of = [&](std::string_view text) { return leaf_opening(leaves, items, text, true); };
  const std::pair<const char*, const char*> same_line[] = {{"indica-", "tive of its imple-"},
                                                           {"tive of its imple-", "mentation:"},
                                                           {"it is an up-", "grade or ‘patch’"},
                                                           {"and the trans-", "fig"}};
  for (auto [a, b] : same_line) {
    EXPECT_NE(leaf_of(a), leaves.size()) << a;
    EXPECT_EQ(leaf_of(a), leaf_of(b)) << a << " / " << b;
  }
}

// A block's head at a page's foot over the first two rows of its two
// columns: too few rows under it for the white between to be cut, so the
// region was parted at the gutter and the head read on into the left
// column's first line. The head stands apart, over both columns.
TEST(XyCut, HeadOverTwoRowsOfColumnsStandsApart) {
  const std::vector<PagePiece> pieces = {
      {"Loose Circles", 86.9f, 670.2f, 58.0f, 10.0f},
      {"Lorem ipsum dolor sit amet, consectetuer adip-", 86.9f, 694.1f, 207.0f, 10.0f},
      {"adipiscing vitae, felis.", 318.0f, 694.1f, 97.0f, 10.0f},
      {"Curabitur dictum gravida", 424.4f, 694.1f, 116.0f, 10.0f},
      {"iscing elit. Ut purus elit, vestibulum ut, placerat ac,", 72.0f, 706.0f, 222.0f, 10.0f},
      {"mauris.", 318.0f, 706.0f, 32.0f, 10.0f},
      {"Nam arcu libero, nonummy eget, con-", 361.7f, 706.0f, 178.0f, 10.0f},
  };
  auto items = work(piece_items(pieces, 0));
  auto leaves = cut_leaves(items, Rect{72.0f, 663.21f, 468.36f, 52.82f}, 3, 10.0f);
  auto leaf_of = [&](std::string_view start) { return leaf_opening(leaves, items, start); };
  EXPECT_LT(leaf_of("Loose Circles"), leaf_of("Lorem ipsum"));
  EXPECT_LT(leaf_of("Lorem ipsum"), leaf_of("adipiscing vitae"));
  EXPECT_EQ(leaf_of("Lorem ipsum"), leaf_of("iscing elit."));
}

// A column rule shrunk to begin a row under its columns' first lines, a
// head over them: the row over the rule was left with the head, and the
// two columns' first lines read across as one ("iac-" joined to
// "consectetuer"). The row goes with its columns; the head stands alone.
TEST(XyCut, RowsOverAShrunkColumnRuleGoWithTheirColumns) {
  const std::vector<PagePiece> pieces = {
      {"Shrink and color first rule only", 86.9f, 415.1f, 135.0f, 10.0f},
      {"Lorem ipsum dolor sit amet,", 86.9f, 439.0f, 125.0f, 10.0f},
      {"placerat. Integer sapien est, iac-", 236.0f, 439.0f, 140.0f, 10.0f},
      {"consectetuer adipiscing elit. Ut", 72.0f, 451.0f, 140.0f, 10.0f},
      {"ulis in, pretium quis, viverra ac,", 236.0f, 451.0f, 140.0f, 10.0f},
      {"purus elit, vestibulum ut, plac-", 72.0f, 462.9f, 140.0f, 10.0f},
      {"nunc. Praesent eget sem vel leo", 236.0f, 462.9f, 140.0f, 10.0f},
      {"erat ac, adipiscing vitae, felis.", 72.0f, 474.9f, 140.0f, 10.0f},
      {"ultrices bibendum. Aenean fau-", 236.0f, 474.9f, 140.0f, 10.0f},
      {"Curabitur dictum gravida mau-", 72.0f, 486.8f, 140.0f, 10.0f},
      {"cibus. Morbi dolor nulla, male-", 236.0f, 486.8f, 140.0f, 10.0f},
      {"ris. Nam arcu libero, nonummy", 72.0f, 498.8f, 140.0f, 10.0f},
      {"suada eu, pulvinar at, mollis ac,", 236.0f, 498.8f, 140.0f, 10.0f},
      {"eget, consectetuer id, vulputate", 72.0f, 510.8f, 140.0f, 10.0f},
      {"nulla. Curabitur auctor semper", 236.0f, 510.8f, 140.0f, 10.0f},
      {"a, magna.", 72.0f, 522.7f, 45.0f, 10.0f},
      {"Donec vehicula au-", 125.9f, 522.7f, 86.0f, 10.0f},
      {"nulla.", 236.0f, 522.7f, 24.0f, 10.0f},
      {"Donec varius orci eget", 272.0f, 522.7f, 104.0f, 10.0f},
      {"gue eu neque. Pellentesque habi-", 72.0f, 534.7f, 140.0f, 10.0f},
      {"risus. Duis nibh mi, congue eu,", 236.0f, 534.7f, 140.0f, 10.0f},
      {"tant morbi tristique senectus et", 72.0f, 546.6f, 140.0f, 10.0f},
      {"accumsan eleifend, sagittis quis,", 236.0f, 546.6f, 140.0f, 10.0f},
      {"netus et malesuada fames ac", 72.0f, 558.6f, 140.0f, 10.0f},
      {"diam.", 236.0f, 558.6f, 24.0f, 10.0f},
      {"Duis eget orci sit amet", 270.0f, 558.6f, 106.0f, 10.0f},
      {"turpis egestas.", 72.0f, 570.5f, 64.0f, 10.0f},
      {"Mauris ut leo.", 146.7f, 570.5f, 65.0f, 10.0f},
      {"orci dignissim rutrum.", 236.0f, 570.5f, 97.0f, 10.0f},
      {"Cras viverra metus rhoncus sem.", 72.0f, 582.5f, 140.0f, 10.0f},
      {"Nam dui ligula, fringilla a,", 250.9f, 582.5f, 125.0f, 10.0f},
      {"Nulla et lectus vestibulum urna", 72.0f, 594.4f, 140.0f, 10.0f},
      {"euismod sodales, sollicitudin vel,", 236.0f, 594.4f, 140.0f, 10.0f},
      {"fringilla ultrices.", 72.0f, 606.4f, 73.0f, 10.0f},
      {"Phasellus eu", 156.0f, 606.4f, 56.0f, 10.0f},
      {"wisi.", 236.0f, 606.4f, 19.0f, 10.0f},
      {"Morbi auctor lorem non", 265.7f, 606.4f, 110.0f, 10.0f},
  };
  auto items = work(piece_items(pieces, 0));
  const std::vector<Rect> rules{Rect{224.02f, 453.04f, 0.0f, 175.28f}};
  auto leaves = cut_leaves(items, Rect{72.0f, 408.16f, 315.0f, 209.22f}, 4, 10.0f, {}, rules);
  auto leaf_of = [&](std::string_view start) { return leaf_opening(leaves, items, start); };
  EXPECT_LT(leaf_of("Shrink and color"), leaf_of("Lorem ipsum dolor sit amet,"));
  EXPECT_EQ(leaf_of("Lorem ipsum dolor sit amet,"), leaf_of("consectetuer adipiscing elit."));
  EXPECT_LT(leaf_of("consectetuer adipiscing elit."), leaf_of("placerat. Integer sapien est"));
  EXPECT_EQ(leaf_of("placerat. Integer sapien est"), leaf_of("ulis in, pretium quis"));
}

// Floats at the top of two ruled columns, each a caption beside its
// picture, their captions level across the rule, a running head over the
// rule's top: the lone caption row under the first ones was taken to
// open the columns and the white over it cut across, so that the first
// captions read across the rule as one table ("Figure 30: Here comes a
// Figure 34: Here comes a"). Each column reads down whole, after the head.
TEST(XyCut, CaptionsLevelAcrossAColumnRuleReadDownTheirColumns) {
  std::vector<PagePiece> pieces = {{"4.1 default, same as center", 382.8f, 30.5f, 121.0f, 12.0f}};
  const char* caption[] = {"Here comes a",
                           "caption to show the jus-",
                           "tification of the text rela-",
                           "tive to the object. It refers",
                           "to the optional argument",
                           "capPos."};
  const float widths[] = {112.0f, 114.0f, 114.0f, 112.0f, 112.0f, 30.0f};
  std::deque<std::string> texts;  // the pieces' texts, kept in place
  // Each column's first float, its caption at the column's left edge.
  for (int row = 0; row < 6; ++row)
    for (float x : {45.8f, 279.7f}) {
      std::string text = caption[row];
      if (row == 0) text = (x < 100 ? "Figure 30: " : "Figure 34: ") + text;
      pieces.push_back(
          {texts.emplace_back(std::move(text)).c_str(), x, 90.3f + 13.55f * row, widths[row], 12.0f});
    }
  // The next floats' captions right of their pictures.
  pieces.push_back({"Figure 31: A short caption", 157.8f, 271.3f, 112.0f, 12.0f});
  pieces.push_back({"Figure 35: A short caption", 391.7f, 269.1f, 112.0f, 12.0f});
  for (int row = 0; row < 6; ++row)
    for (float x : {157.8f, 391.7f}) {
      std::string text = caption[row];
      if (row == 0) text = (x < 300 ? "Figure 32: " : "Figure 36: ") + text;
      pieces.push_back({texts.emplace_back(std::move(text)).c_str(), x,
                        (x < 300 ? 384.4f : 380.1f) + 13.55f * row, widths[row], 12.0f});
    }
  const std::vector<PagePiece> rest = {
      {"Figure 33: A short caption", 45.8f, 565.4f, 112.0f, 12.0f},
      {"Figure 37: A short caption", 391.7f, 558.9f, 112.0f, 12.0f},
      {"and an impression of the look. This text should", 45.8f, 662.1f, 224.0f, 12.0f},
      {"match the language.", 279.7f, 653.5f, 90.0f, 12.0f},
      {"contain all letters of the alphabet and it should be", 45.8f, 675.7f, 224.0f, 12.0f},
      {"\\hvFloat[capPos=right]{figure}{\\includegraphics{frose", 279.7f, 675.2f, 224.0f, 8.0f},
      {"written in of the original language. There is no need", 45.4f, 689.2f, 224.0f, 12.0f},
      {"}}{\\capLongText}{}", 299.6f, 687.1f, 76.0f, 8.0f},
      {"for special content, but the length of words should", 45.8f, 702.8f, 224.0f, 12.0f},
      {"Hello, here is some text without a meaning. This", 290.6f, 702.8f, 213.0f, 12.0f},
      {"17", 493.5f, 746.8f, 10.0f, 12.0f},
  };
  pieces.insert(pieces.end(), rest.begin(), rest.end());
  auto items = work(piece_items(pieces, 0));
  const std::vector<Rect> rules{Rect{274.74f, 64.76f, 0.0f, 647.77f}};
  auto leaves = cut_leaves(items, Rect{45.39f, 30.49f, 460.32f, 728.32f}, 0, 12.0f, {}, rules);
  auto leaf_of = [&](std::string_view start) { return leaf_opening(leaves, items, start); };
  EXPECT_LT(leaf_of("4.1 default"), leaf_of("Figure 30:"));
  EXPECT_NE(leaf_of("4.1 default"), leaf_of("Figure 34:"));
  // The left column's floats and text, then the right column's.
  EXPECT_NE(leaf_of("Figure 30:"), leaf_of("Figure 34:"));
  EXPECT_LT(leaf_of("Figure 30:"), leaf_of("Figure 31:"));
  EXPECT_LT(leaf_of("Figure 31:"), leaf_of("and an impression"));
  EXPECT_LT(leaf_of("and an impression"), leaf_of("Figure 34:"));
  EXPECT_LT(leaf_of("Figure 34:"), leaf_of("Figure 35:"));
}

// A question's answers spread over its line, each after its letter ("a 1;
// b -1; c 0; d +inf."), the marks of its points far right: white runs
// down the region between two of the answers, and the cut there read the
// last answers after the next question. The row reads whole. Pieces
// beyond the white that go on with no letter in turn (a column's line,
// cells of a row) still part there.
TEST(XyCut, RowOfAnswersThroughTheWhiteStaysWhole) {
  struct Case {
    const char* what;
    std::vector<PagePiece> tail;  // the first row's pieces right of the white
    bool whole;                   // the row reads as one
  };
  const std::vector<Case> cases = {
      {"answers spread on past the white",
       {{"c", 448.2f, 143.4f, 7.0f},
        {"0;", 469.0f, 143.8f, 12.0f},
        {"d", 502.2f, 144.9f, 7.0f},
        {"+inf.", 523.1f, 142.9f, 30.0f, 14.0f}},
       true},
      {"a column's line beyond the white", {{"Other column's line", 448.2f, 143.8f, 105.0f}}, false},
      {"cells beyond the white, no letters in turn",
       {{"x", 448.2f, 143.4f, 7.0f},
        {"0;", 469.0f, 143.8f, 12.0f},
        {"y", 502.2f, 144.9f, 7.0f},
        {"+inf.", 523.1f, 142.9f, 30.0f, 14.0f}},
       false},
  };
  for (const auto& c : cases) {
    std::vector<PagePiece> pieces = {
        {"Time allowed: 60 minutes", 197.2f, 116.7f, 199.0f},
        {"1. The root of the equation x + 1 = 0 is:", 42.5f, 143.8f, 262.0f},
        {"a", 328.9f, 143.4f, 7.0f},
        {"1;", 349.8f, 143.8f, 12.0f},
        {"b", 383.0f, 144.9f, 7.0f},
        {"-1;", 403.8f, 142.9f, 23.0f, 14.0f},
    };
    pieces.insert(pieces.end(), c.tail.begin(), c.tail.end());
    const std::vector<PagePiece> rest = {
        {"[Points 10]", 491.5f, 160.7f, 61.0f},
        {"2. Which of these is the derivative of 3x2", 42.5f, 197.4f, 266.0f, 15.0f},
        {"?", 309.5f, 199.5f, 7.0f},
        {"[Points 10]", 491.5f, 199.5f, 61.0f},
        {"a", 65.2f, 221.4f, 7.0f},
        {"3x;", 86.6f, 221.8f, 20.0f},
        {"b", 127.8f, 223.0f, 7.0f},
        {"3;", 149.2f, 221.8f, 12.0f},
        {"d", 250.7f, 223.0f, 7.0f},
        {"6x.", 272.1f, 221.8f, 20.0f},
    };
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    auto items = work(piece_items(pieces, 12.0f));
    auto leaves = cut_leaves(items, Rect{42.52f, 112.35f, 510.73f, 134.21f}, 3, 12.0f);
    const auto& tail = c.tail.front().text;
    const size_t row = leaf_opening(leaves, items, "1. The root"),
                 beyond = leaf_opening(leaves, items, tail, true),
                 next = leaf_opening(leaves, items, "2. Which");
    ASSERT_NE(beyond, leaves.size()) << c.what;
    if (c.whole) {
      EXPECT_EQ(beyond, row) << c.what;
    } else {
      EXPECT_NE(beyond, row) << c.what;
      EXPECT_GT(beyond, next) << c.what;
    }
  }
}

// A paragraph run across the page over a table of short names beside wide
// values, a line's white between: the paragraph's lines run across the
// white between the names and the values as they would across two
// columns' gutter, but the rows are no contents set in two columns. The
// paragraph was cut off and the names were then read apart from their
// values; each name stays with its value.
TEST(XyCut, NamesBesideWideValuesUnderAParagraphStayTogether) {
  const std::vector<PagePiece> pieces = {
      {"The pos is the vertical position of the line, increasing from top to bot-", 133.8f, 471.9f, 344.0f},
      {"tom. Each row usually has a position greater than or equal to that of the", 133.8f, 483.9f, 344.0f},
      {"previous line, and with all pos > -1000. The exception is that between con-", 133.8f, 495.8f, 344.0f},
      {"secutive lines relating to completely disconnected parts of the figure the", 133.8f, 507.8f, 344.0f},
      {"may decrease (backspacing). This allows text to flow from one disconnected", 133.8f, 520.3f, 344.0f},
      {"area to another in sequence (see the Canadian flag shape). Each segment", 133.8f, 531.7f, 344.0f},
      {"represents a region where text will go in the final paragraph; it is the segment", 133.8f, 544.2f,
       344.0f},
      {"of the horizontal scan line that overlaps the body of the figure. There are five", 133.8f, 556.1f,
       344.0f},
      {"types of segment:", 133.8f, 568.1f, 76.0f},
      {"segment = t{pos}{len} | b{pos} | e{pos} | s | j", 133.8f, 589.5f, 286.0f, 10.0f},
      {"b{pos}", 139.7f, 609.3f, 39.0f, 10.0f},
      {"begin text block at a point at horizontal position pos", 221.2f, 609.3f, 240.0f},
      {"e{pos}", 139.7f, 621.2f, 39.0f, 10.0f},
      {"end text at a point at horizontal position pos", 221.2f, 621.2f, 206.0f},
      {"t{pos}{len}", 139.7f, 633.2f, 70.0f, 10.0f},
      {"text segment at position pos with length len", 221.2f, 633.2f, 209.0f},
      {"s", 139.7f, 646.5f, 5.0f, 8.0f},
      {"split text block (begin a gap)", 221.2f, 645.7f, 128.0f},
      {"j", 139.7f, 658.5f, 5.0f, 8.0f},
      {"join two text blocks (end a gap)", 221.2f, 657.7f, 140.0f},
  };
  auto items = work(piece_items(pieces, 9.0f));
  auto leaves = cut_leaves(items, Rect{133.8f, 471.9f, 344.0f, 195.0f}, 1, 9);
  for (size_t k = 10; k + 1 < pieces.size(); k += 2) {
    const size_t name = leaf_opening(leaves, items, pieces[k].text, true);
    ASSERT_LT(name, leaves.size()) << pieces[k].text;
    EXPECT_EQ(name, leaf_opening(leaves, items, pieces[k + 1].text, true)) << pieces[k].text;
  }
}

// A contents set in two columns, the right one half a row higher: its
// entry took the left entry's ideographs into its line first, and the
// number set a little low between them ("第 2 节", the figure in the Latin
// face) reached below what that line may hold, so it went to a line of its
// own with the folio, read after the entry's words. It stays between them.
// A formula's radical raised among the line's own runs keeps them on one
// line, the run before it and the run under it.
TEST(LineFormation, FigureBetweenIdeographsStaysOnTheirLine) {
  auto run = [](const char* t, float x, float y, float w, float h) {
    auto it = item(t, x, y, 10.5f);
    it.width = w;
    it.height = h;
    return it;
  };
  struct Case {
    const char* what;
    std::vector<TextItem> items;
    const char *first, *want;
  } cases[] = {
      {"contents beside a column set higher",
       {run("3.9", 365.4f, 417.0f, 13, 11), run("行号间距", 389.5f, 416.2f, 42, 11),
        run("5", 547.5f, 417.0f, 5, 11), run("第", 136.5f, 424.6f, 11, 11),
        run("节 用户接口", 157.5f, 424.6f, 58, 11), run("2", 149.6f, 426.3f, 5, 10),
        run("2", 334.4f, 426.3f, 5, 10), run("3.10", 365.4f, 433.4f, 18, 11),
        run("引用标签", 389.5f, 432.6f, 42, 11), run("5", 547.5f, 433.4f, 5, 11),
        run("2.1", 152.2f, 441.4f, 13, 11), run("环境", 200.0f, 441.4f, 22, 11)},
       "第",
       "第2节用户接口"},
      {"a radical raised over a formula's run",
       {run("√", 218.9f, 491.8f, 10, 13), run("10. (5", 66.2f, 501.9f, 35, 12),
        run("分)", 105.9f, 501.3f, 17, 13), run("设", 127.0f, 501.3f, 12, 12),
        run("a1 = 4, an+1 =", 142.8f, 503.2f, 73, 12), run("an +6,", 228.8f, 501.9f, 35, 13),
        run("证明", 268.0f, 501.3f, 24, 12)},
       "an +6,",
       "a1=4,an+1=an+6,"},
  };
  for (const auto& c : cases) {
    auto page = form_page_lines(600, 800, work(c.items));
    const FormedLine* line = nullptr;
    for (const auto& l : page.lines)
      for (const auto& p : l)
        if (p.item.text.find(c.first) != std::string::npos) line = &l;
    ASSERT_NE(line, nullptr) << c.what;
    std::string texts;
    for (const auto& p : *line)
      for (char ch : p.item.text)
        if (ch != ' ') texts += ch;
    EXPECT_NE(texts.find(c.want), std::string::npos) << c.what << ": " << texts;
  }
}

// A man page's list of fields set as three columns (a name, its head, its
// text), no line of text reaching back over the white before the texts:
// the white was taken for a gutter, and the page read all its names and
// heads, then all the texts. Each name stays with its text.
TEST(XyCut, NamesAndHeadsBesideTheirTextsAreNoColumn) {
  const std::vector<PagePiece> pieces = {
      {"flags", 108.0f, 88.2f, 19.5f},
      {"F", 159.3f, 88.2f, 5.6f},
      {"the a. keeper a, shelf.", 220.0f, 88.2f, 80.0f},
      {"fname", 108.0f, 112.2f, 26.7f},
      {"COMMAND bench a count of saw tool nail in box carpenter woodcutter lamp. and hammer on door", 159.3f,
       112.2f, 380.7f},
      {"chisel oil workers drawer.", 220.0f, 124.2f, 112.8f},
      {"fuid", 108.0f, 148.2f, 17.2f},
      {"FUID", 159.3f, 148.2f, 23.3f},
      {"storerooms ledger book by. keeper hammer.", 220.0f, 148.2f, 159.4f},
      {"fuser", 108.0f, 172.2f, 21.7f},
      {"FUSER", 159.3f, 172.2f, 31.1f},
      {"inventory chisel tool to. nail lamp of the counted door in, on by saw to workshop", 220.0f, 172.2f,
       317.0f},
      {"box and plane board lending, of a benches shelving-shelf toolboxes.", 220.0f, 184.2f, 264.7f},
      {"gid", 108.0f, 208.2f, 13.3f},
      {"GID", 159.3f, 208.2f, 17.8f},
      {"oil book. drawer bench.", 220.0f, 208.2f, 88.3f},
      {"group", 108.0f, 232.2f, 25.4f},
      {"GROUP", 159.3f, 232.2f, 33.5f},
      {"the ledger. keeper borrows.", 220.0f, 232.2f, 112.4f},
      {"ignored", 108.0f, 256.2f, 32.6f},
      {"IGNORED", 159.3f, 256.2f, 45.0f},
      {"tool in saw workers counted, box whetstone. carpenter on and count by oil plane,", 220.0f, 256.2f,
       315.5f},
      {"a to of in nail lamp on workbenches hammer by toolboxes. chisel", 220.0f, 268.2f, 252.3f},
      {"woodcutter, storerooms.", 220.0f, 280.2f, 93.2f},
      {"ipcns", 108.0f, 304.2f, 22.2f},
      {"IPCNS", 159.3f, 304.2f, 28.3f},
      {"drawer board ledger inventory the whetstone saw lending benches to. box", 220.0f, 304.2f, 305.5f},
      {"craftsmanship.", 220.4f, 316.2f, 62.8f},
      {"label", 108.0f, 340.2f, 20.6f},
      {"LABEL", 159.3f, 340.2f, 32.2f},
      {"handsaws shelf, door counting book and borrows workers tool. nail of oil the", 220.0f, 340.2f,
       310.7f},
      {"carpenter keeper counted workshop) bench in craftsmanship lending.", 220.7f, 352.2f, 280.1f},
      {"lstart", 108.0f, 376.2f, 22.8f},
      {"STARTED", 159.3f, 376.2f, 43.5f},
      {"lamp saw benches borrows. box door shelving, count, woodcutter, and plane.", 220.0f, 376.2f, 302.7f},
      {"lsession", 108.0f, 400.2f, 32.2f},
      {"SESSION", 159.3f, 400.2f, 40.6f},
      {"handsaws oil board workers storerooms on a counted, by lending benches the book", 220.0f, 400.2f,
       306.9f},
      {"counting.", 220.0f, 412.2f, 36.9f},
      {"luid", 108.0f, 436.2f, 16.7f},
      {"LUID", 159.3f, 436.2f, 23.9f},
      {"workshop shelf to inventory tool a borrows.", 220.0f, 436.2f, 178.0f},
      {"lwp", 108.0f, 460.2f, 15.6f},
      {"LWP", 159.3f, 460.2f, 20.4f},
      {"bench hammer workers counted) of in saw woodcarvings chisel drawer nail, lamp. box", 220.0f, 460.2f,
       317.5f},
      {"and oil woodcutter woodworking.", 220.0f, 472.2f, 120.6f},
      {"lxc", 108.0f, 496.2f, 12.2f},
      {"LXC", 159.3f, 496.2f, 20.0f},
      {"the door on saw box toolboxes ledger count a book by lending. to a benches of", 220.0f, 496.2f,
       305.8f},
      {"and borrows keeper a whetstone, a tool nail) lamp in plane.", 220.0f, 508.2f, 231.6f},
      {"machine", 108.0f, 532.2f, 36.1f},
      {"MACHINE", 159.3f, 532.2f, 46.3f},
      {"shelving oil workers door the carpenter handsaws on by to toolboxes, of", 220.0f, 532.2f, 290.1f},
      {"counted lending saw book counting.", 220.0f, 544.2f, 141.9f},
      {"maj_flt", 108.0f, 568.2f, 30.6f},
      {"MAJFLT", 159.3f, 568.2f, 36.9f},
      {"box hammer in board tool chisel nail lamp workshop door book benches.", 220.0f, 568.2f, 279.5f},
      {"min_flt", 108.0f, 592.2f, 30.6f},
      {"MINFLT", 159.3f, 592.2f, 36.3f},
      {"and drawer on shelf tool ledger nail lamp shelving door book borrows.", 220.0f, 592.2f, 280.1f},
      {"mntns", 108.0f, 616.2f, 26.7f},
      {"MNTNS", 159.3f, 616.2f, 35.0f},
      {"keeper bench hammer storerooms oil whetstone the workers counted by. saw", 220.0f, 616.2f, 305.5f},
      {"craftsmanship.", 220.4f, 628.2f, 62.8f},
      {"netns", 108.0f, 652.2f, 22.8f},
      {"NETNS", 159.3f, 652.2f, 32.2f},
      {"chisel count drawer inventory box carpenter and lending benches to. oil", 220.0f, 652.2f, 305.5f},
      {"craftsmanship.", 220.4f, 664.2f, 62.8f},
      {"ni", 108.0f, 688.2f, 8.3f},
      {"NI", 159.3f, 688.2f, 10.5f},
      {"tool plane. nail ledger lamp of borrows) in the door book on workers, saw counted.", 220.0f, 688.2f,
       317.2f},
      {"keeper board.", 220.0f, 700.2f, 47.2f},
  };
  auto items = work(piece_items(pieces, 10.0f));
  auto leaves = cut_leaves(items, Rect{72.0f, 69.2f, 468.3f, 666.0f}, 2, 10);
  // Each name, its head and its text's first line, one leaf.
  auto leaf_of = [&](size_t k) {
    for (size_t l = 0; l < leaves.size(); ++l)
      if (std::find(leaves[l].indices.begin(), leaves[l].indices.end(), k) != leaves[l].indices.end())
        return l;
    return leaves.size();
  };
  ASSERT_EQ(items.size(), pieces.size());
  for (const char* name : {"fuid", "gid", "group", "ignored", "ipcns", "lstart", "ni"}) {
    size_t k = 0;
    while (k < pieces.size() && std::string_view(pieces[k].text) != name) ++k;
    ASSERT_LT(k + 2, pieces.size()) << name;
    ASSERT_LT(leaf_of(k), leaves.size()) << name;
    EXPECT_EQ(leaf_of(k), leaf_of(k + 1)) << name;
    EXPECT_EQ(leaf_of(k), leaf_of(k + 2)) << name;
  }
}

// A command's name in its own face seen against the Persian word read
// after it keeps its backslash first, a space parting it from the word in
// the word's piece; set in one face with the word (a listing's source), it
// is left as it is set.
TEST(Bidi, CommandAgainstTheNextRightToLeftWordIsPartedFromIt) {
  const std::string word = "\u0627\u0647\u0646\u062A";      // seen: the letters of "\u062A\u0646\u0647\u0627" turned
  const std::string before = " \u0646\u0627\u0645\u0631\u0641";  // seen: " " then "\u0641\u0631\u0645\u0627\u0646" turned
  const std::string seen = word + "\\label" + before;
  const size_t code = word.size(), code_end = code + 6;
  auto r = visual_to_logical(seen, {{0, code}, {code, code_end}, {code_end, seen.size()}}, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "\u0641\u0631\u0645\u0627\u0646 \\label \u062A\u0646\u0647\u0627");
  ASSERT_EQ(r->pieces.size(), 3u);
  EXPECT_EQ(r->text.substr(r->pieces[1].first, r->pieces[1].second - r->pieces[1].first), "\\label");
  EXPECT_EQ(r->text.substr(r->pieces[0].first, r->pieces[0].second - r->pieces[0].first), " \u062A\u0646\u0647\u0627");
  auto whole = visual_to_logical(seen, {}, true);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text, "\u0641\u0631\u0645\u0627\u0646 label\\\u062A\u0646\u0647\u0627");
  // Read from the left, the name stays before the word it was seen against.
  auto left = visual_to_logical(seen, {{0, code}, {code, code_end}, {code_end, seen.size()}}, false);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->text, "\u062A\u0646\u0647\u0627\\label \u0641\u0631\u0645\u0627\u0646");
}

// A doc-package index's columns that fall outside the plain shape: the
// last page of `listings`' index, its leaders' dots set close, whose second
// column opens with subentries and has two terms alone at its edge
// ("style", "tex"), so that the edge found was its subentries' and the two
// terms ran on from the first column; and an index that hangs its
// commands' backslashes out of the column's edge ("\\mainmatter" one glyph
// left of "MacTeX"), so that no edge stood at the region's left. Each is
// cut once, between the first column's pieces and the second's first
// glyph.
TEST(XyCut, IndexColumnsOfFewTermsOrHungBackslashesAreCut) {
  const std::vector<PagePiece> listing = {
      {"P", 228.3f, 130.3f, 4.7f},
      {"pod", 144.7f, 141.2f, 14.1f},
      {"podcomment", 159.7f, 152.2f, 47.1f},
      {"...............", 213.0f, 152.2f, 83.8f},
      {"47", 307.2f, 152.2f, 9.4f},
      {"printpod", 159.7f, 163.2f, 37.7f},
      {"................", 207.3f, 163.2f, 89.4f},
      {"30", 307.2f, 163.2f, 9.4f},
      {"procnames", 144.7f, 174.1f, 42.4f},
      {"deleteprocnamekeys", 159.7f, 185.1f, 84.7f},
      {"........", 252.5f, 185.1f, 44.2f},
      {"49", 307.2f, 185.1f, 9.4f},
      {"indexprocnames", 159.7f, 196.0f, 65.9f},
      {"...........", 235.6f, 196.0f, 61.2f},
      {"50", 307.2f, 196.0f, 9.4f},
      {"moreprocnamekeys", 159.7f, 207.0f, 75.3f},
      {"..........", 241.2f, 207.0f, 55.5f},
      {"49", 307.2f, 207.0f, 9.4f},
      {"procnamekeys", 159.7f, 218.0f, 56.5f},
      {".............", 224.3f, 218.0f, 72.5f},
      {"49", 307.2f, 218.0f, 9.4f},
      {"procnamestyle", 159.7f, 228.9f, 61.2f},
      {"............", 229.9f, 228.9f, 66.8f},
      {"50", 307.2f, 228.9f, 9.4f},
      {"S", 228.3f, 249.8f, 4.7f},
      {"strings", 144.7f, 260.8f, 33.0f},
      {"deletestring", 159.7f, 271.8f, 56.5f},
      {"..........", 224.3f, 271.8f, 55.5f},
      {"24, 46", 288.3f, 271.8f, 28.2f},
      {"morestring", 341.5f, 130.3f, 47.1f},
      {"............", 394.8f, 130.3f, 66.8f},
      {"22, 46", 470.2f, 130.3f, 28.2f},
      {"showstringspaces", 341.5f, 141.2f, 75.3f},
      {"........", 423.0f, 141.2f, 44.2f},
      {"5, 33", 474.9f, 141.2f, 23.5f},
      {"stringstyle", 341.5f, 152.2f, 51.8f},
      {"............", 400.5f, 152.2f, 66.8f},
      {"5, 31", 474.9f, 152.2f, 23.5f},
      {"string", 341.5f, 163.2f, 28.2f},
      {"..................", 377.9f, 163.2f, 100.7f},
      {"46", 489.0f, 163.2f, 9.4f},
      {"style", 326.5f, 174.1f, 23.5f},
      {"\\lstdefinestyle", 341.5f, 185.1f, 70.6f},
      {"...........", 417.4f, 185.1f, 61.2f},
      {"30", 489.0f, 185.1f, 9.4f},
      {"style", 341.5f, 196.0f, 23.5f},
      {"................", 372.2f, 196.0f, 89.4f},
      {"22, 29", 470.2f, 196.0f, 28.2f},
      {"T", 410.1f, 217.0f, 4.7f},
      {"tex", 326.5f, 227.9f, 14.1f},
      {"deletetexcs", 341.5f, 238.9f, 51.8f},
      {"..............", 400.5f, 238.9f, 78.1f},
      {"44", 489.0f, 238.9f, 9.4f},
      {"moretexcs", 341.5f, 249.8f, 42.4f},
      {"................", 389.2f, 249.8f, 89.4f},
      {"44", 489.0f, 249.8f, 9.4f},
      {"texcsstyle", 341.5f, 260.8f, 47.1f},
      {"...............", 394.8f, 260.8f, 83.8f},
      {"31", 489.0f, 260.8f, 9.4f},
      {"texcs", 341.5f, 271.8f, 23.5f},
      {"...................", 372.2f, 271.8f, 106.4f},
      {"44", 489.0f, 271.8f, 9.4f},
  };
  // Two columns of a dozen rows at 113.8 and 278.2, each entry's leader
  // run up to its references set flush at the column's right; a command's
  // backslash hangs 5.6 left of its column.
  std::vector<PagePiece> hung;
  const struct {
    const char *left, *right;
  } rows[] = {{"MacTeX", "mot"},          {"macukr", "\\multicolumn"}, {"\\mainmatter", "\\multiput"},
              {"majuscules", "multline"}, {"marge", "\\newline"},      {"marginpar", "nombre"},
              {"mathématiques", "note"},  {"matrice", "notes"},        {"mémoire", "numéros"},
              {"minipage", "objet"},      {"mode", "oblique"},         {"moyenne", "option"}};
  float y = 130.0f;
  for (const auto& r : rows) {
    for (const auto& [text, edge, end] :
         {std::tuple{r.left, 113.8f, 268.6f}, std::tuple{r.right, 278.2f, 453.8f}}) {
      const bool name = text[0] == '\\';
      const float x = name ? edge - 5.6f : edge, width = 6.0f * static_cast<float>(std::strlen(text));
      hung.push_back({text, x, y, width});
      hung.push_back({"..........", x + width + 5.0f, y, end - 16.4f - 5.0f - (x + width + 5.0f)});
      hung.push_back({"146", end - 16.4f, y, 16.4f});
    }
    y += 13.6f;
  }
  const struct {
    const char* name;
    const std::vector<PagePiece>& pieces;
    float after, before;
  } cases[] = {{"listings", listing, 316.6f, 326.5f}, {"hung backslashes", hung, 268.6f, 272.6f}};
  for (const auto& c : cases) {
    // The leaders in a typewriter face, their dots set close.
    auto raw = piece_items(c.pieces, 10.0f);
    for (auto& it : raw)
      if (it.text.starts_with("...")) it.font_flags = 1u;
    auto items = work(std::move(raw));
    const auto cuts = index_columns_cuts(items, all_of(items), 5.0f);
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_GT(cuts[0], c.after);
    EXPECT_LT(cuts[0], c.before);
  }
}

}  // namespace
}  // namespace strata
