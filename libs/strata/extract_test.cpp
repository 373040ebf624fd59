#include "libs/strata/extract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "libs/strata/pdfium/geometry.h"
#include "libs/strata/test_pdf.h"

namespace strata {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;

std::vector<TextItem> extract_first_page(const TestPage& p, std::vector<PageLink> links = {},
                                         size_t* unmapped = nullptr) {
  auto lock = pdfium_load();
  std::string bytes = make_pdf({p});
  auto doc = load_mem_document(bytes, std::nullopt);
  auto page = load_page(doc, 0);
  auto tp = load_text_page(page);
  return extract_text_pages(page, tp, {0, p.height, p.width, 0}, links, nullptr, true, unmapped);
}

std::vector<std::string> texts(const std::vector<TextItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.text);
  return out;
}

// The page's text read whole is `want` where the font's glyph names say what
// the codes are (`named`), and is not where they only count the glyphs.
void expect_page_reads(const TestPage& p, const std::string& want, bool named, const char* name) {
  std::string got;
  for (const auto& it : extract_first_page(p)) got += it.text;
  if (named)
    EXPECT_EQ(got, want) << name;
  else
    EXPECT_NE(got, want) << name;
}

TEST(ExtractText, RunsSplitOnGapsAndLines) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  } cases[] = {
      {"explicit space joins", text_at("F1", 12, 72, 700, "Hello World"), {"Hello World"}},
      {"wide gap splits",
       text_at("F1", 12, 72, 700, "Hello") + text_at("F1", 12, 72 + 28 + 20, 700, "World"),
       {"Hello", "World"}},
      {"separate lines",
       text_at("F1", 12, 72, 700, "one") + text_at("F1", 12, 72, 680, "two"),
       {"one", "two"}},
      {"dot leaders", text_at("F1", 12, 72, 700, "Chapter 1 ........ 5"), {"Chapter 1", "........", "5"}},
      {"en dash kept and ligature slot", "BT /F1 12 Tf 72 700 Td (a\\226b) Tj ET", {"a\u2013b"}},
      {"ligature glyph named fi", "BT /F3 12 Tf 72 700 Td (\\001nd) Tj ET", {"find"}},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.content = c.content;
    EXPECT_EQ(texts(extract_first_page(p)), c.want);
  }
}

// A line whose word spaces are a seventh of an em, its letters touching,
// nothing else on the page: its first gaps come before its letters show
// how close they sit, and part its words as its later ones do, its word
// boxes with them. A word spaced out as far, letter by letter, stays one.
TEST(ExtractText, TightLineOpeningAPagePartsItsFirstWords) {
  struct Case {
    const char* name;
    std::string shown;
    std::string want;
    std::vector<std::string> words;
  } cases[] = {
      {"words of letters",
       "[(Le) -140 (plus) -140 (effroyablement) -140 (demuni) -140 (des) -140 (pauvres)]",
       "Le plus effroyablement demuni des pauvres",
       {"Le", "plus", "effroyablement", "demuni", "des", "pauvres"}},
      {"a word spaced out first",
       "[(C) -140 (e) -140 (l) -140 (l) -140 (s) -140 (hold) -140 (the) -140 (second) -140 (page) -140 "
       "(words)]",
       "Cells hold the second page words",
       {"Cells", "hold", "the", "second", "page", "words"}},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.content = "BT /F1 12 Tf 72 700 Td " + c.shown + " TJ ET";
    const auto items = extract_first_page(p);
    ASSERT_EQ(texts(items), std::vector<std::string>{c.want}) << c.name;
    std::vector<std::string> words;
    for (const auto& w : items[0].words) words.push_back(w.text);
    EXPECT_EQ(words, c.words) << c.name;
    for (size_t k = 1; k < items[0].words.size(); ++k) {
      const auto &a = items[0].words[k - 1], &b = items[0].words[k];
      EXPECT_LT(a.x + a.width, b.x) << c.name << ": " << a.text << " then " << b.text;
      EXPECT_GT(a.width, 0) << c.name << ": " << a.text;
    }
  }
}

// Letters set one by one, `gap` thousandths of an em apart within a word
// and `space` between words, as a TJ array: "(n) -8 (o) -8 (w) -250 ...".
std::string spaced_words(const std::vector<std::pair<std::string, int>>& words, int space) {
  std::string out = "[";
  for (size_t w = 0; w < words.size(); ++w) {
    const auto& [letters, gap] = words[w];
    if (w > 0) out += " -" + std::to_string(space) + " ";
    for (size_t k = 0; k < letters.size(); ++k)
      out += (k > 0 ? " -" + std::to_string(gap) + " (" : "(") + letters.substr(k, 1) + ")";
  }
  return out + "]";
}

// A package's name spaced out as a logo, a tenth of an em letter from
// letter, among words whose letters sit a hair apart. After the logo and a
// tight word, a word of one letter takes no bar from the logo's gaps ("is a
// new" keeps its spaces); a logo after tight words still reads whole, its
// gaps against the tight line's own and the tenth of an em ("needed by
// bohr").
TEST(ExtractText, LogoSpacedATenthOfAnEmBesideTightWords) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> words;
    std::string want;
  } cases[] = {
      {"one-letter word after the logo",
       {{"enotez", 100}, {"is", 8}, {"a", 8}, {"new", 8}, {"way", 8}},
       "enotez is a new way"},
      {"logo after tight words",
       {{"now", 8}, {"needed", 8}, {"by", 8}, {"bohr.", 104}},
       "now needed by bohr."},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.content = "BT /F1 12 Tf 72 700 Td " + spaced_words(c.words, 200) + " TJ ET";
    EXPECT_EQ(texts(extract_first_page(p)), std::vector<std::string>{c.want}) << c.name;
  }
}

// A ToUnicode map for two-byte codes that equal their character's code point.
const char* kIdentityToUnicode =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
    "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
    "1 beginbfrange <0020> <007E> <0020> endbfrange\n"
    "endcmap CMapName currentdict /CMap defineresource pop end end";

std::string stream_object(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A page whose font /F9, without glyphs, draws two-byte codes as its Unicode map names them: the
// printable ASCII codes are themselves, `chars` ("<0001> <FB01> ...", `n` entries) the others; every
// glyph `width` thousandths of an em wide. Its content is the caller's.
TestPage unicode_map_page(const std::string& chars, int n, int width) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0020> <007E> <0020> endbfrange\n" +
      std::to_string(n) + " beginbfchar " + chars +
      " endbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  TestPage p;
  p.extra_fonts =
      "/F9 << /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [<< /Type "
      "/Font "
      "/Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
      "/Supplement 0 >> /DW " +
      std::to_string(width) + " >>] /ToUnicode @0 >>";
  p.objects = {stream_object(cmap)};
  return p;
}

// The text of two-byte codes drawn in one string on such a page.
std::vector<std::string> texts_through_unicode_map(const std::string& chars, int n, const std::string& codes,
                                                   int width, size_t* unmapped = nullptr) {
  TestPage p = unicode_map_page(chars, n, width);
  p.content = "BT /F9 12 Tf 72 700 Td <" + codes + "> Tj ET";
  return texts(extract_first_page(p, {}, unmapped));
}

// A glyph that nothing names (the Unicode map says U+FFFD, the font has no
// glyph names or outlines to go by) is left out of the text and counted;
// the room it took parts its neighbours.
TEST(ExtractText, GlyphsWithoutUnicodeAreLeftOutAndCounted) {
  size_t unmapped = 0;
  EXPECT_EQ(texts_through_unicode_map("<0001> <FFFD>", 1, "0061000100620001000100630020006400650066", 500,
                                      &unmapped),
            (std::vector<std::string>{"a b c def"}));
  EXPECT_EQ(unmapped, 3u);
}

TEST(ExtractText, TypographicLigaturesBecomeTheirLetters) {
  // Codes 1, 2 and 3 are the ligature glyphs, which the Unicode map names U+FB01, U+FB02 and U+FB00.
  EXPECT_EQ(texts_through_unicode_map("<0001> <FB01> <0002> <FB02> <0003> <FB00>", 3,
                                      "0001006E006400200002006100670020006F0003", 500),
            (std::vector<std::string>{"find flag off"}));
}

// Chromium's CJK fonts name Kangxi and simplified radicals in their Unicode maps: "引⾔", "详⻅".
TEST(ExtractText, RadicalsNamedByTheUnicodeMapAreTheirIdeographs) {
  EXPECT_EQ(texts_through_unicode_map("<0001> <5F15> <0002> <2F94> <0003> <8BE6> <0004> <2EC5>", 4,
                                      "0001000200030004", 1000),
            (std::vector<std::string>{"\u5F15\u8A00\u8BE6\u89C1"}));
}

// A variation selector after a Latin letter or its accent ("café︎s") is of
// the presentation blocks, no mark of a right-to-left script: the Latin
// letter after it goes on in the word, no switch of script ending it.
TEST(ExtractText, VariationSelectorAfterALatinAccentEndsNoWord) {
  EXPECT_EQ(texts_through_unicode_map("<0001> <0301> <0002> <FE0E>", 2, "0063006100660065000100020073", 500),
            (std::vector<std::string>{"cafe\u0301\uFE0Es"}));
  EXPECT_EQ(texts_through_unicode_map("<0002> <FE0E>", 1, "0063006100660065000200730020006100620063", 500),
            (std::vector<std::string>{"cafe\uFE0Es abc"}));
}

// A math letter with its accent read after it ("𝑉̃"), a fifth of an em or
// so before what follows: a letter there opens the next word, a closing
// mark or stop is the letter's own ("𝑉̃)", "𝑉̃”").
TEST(ExtractText, ClosingMarkAfterAnAccentedMathLetterTakesNoSpace) {
  struct Case {
    const char* after;  // the code drawn after the gap
    int gap;            // thousandths of an em
    const char* want;
  } cases[] = {
      {"0029", 210, "\U0001D449\u0303)"},
      {"201D", 250, "\U0001D449\u0303\u201D"},
      {"0061", 210, "\U0001D449\u0303 a"},
  };
  TestPage p = unicode_map_page("<0001> <D835DC49> <0002> <0303> <201D> <201D>", 3, 500);
  for (const auto& c : cases) {
    p.content = "BT /F9 12 Tf 72 700 Td [<00010002> -" + std::to_string(c.gap) + " <" + c.after + ">] TJ ET";
    EXPECT_EQ(texts(extract_first_page(p)), std::vector<std::string>{c.want}) << c.after;
  }
}

// A large exclamation mark on the baseline of a note's text ("! Note: ..."):
// a warning sign, the text at its own size after it. Before words mostly
// in typewriter the run keeps the sign's size: no sign of a note there.
TEST(ExtractText, WarningSignBeforeTypewriterWordsKeepsItsRunsSize) {
  struct Case {
    const char* rest;
    std::vector<std::pair<std::string, float>> want;  // text, size
  } cases[] = {
      {"/F1 10 Tf ( Note: read the manual first.) Tj", {{"!", 24}, {"Note: read the manual first.", 10}}},
      {"/F1 10 Tf ( Use ) Tj /F8 10 Tf (\\\\usepackage{xypic}) Tj", {{"! Use \\usepackage{xypic}", 24}}},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.extra_fonts = "/F8 << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>";
    p.content = std::string("BT /F1 24 Tf 72 700 Td (!) Tj ") + c.rest + " ET";
    std::vector<std::pair<std::string, float>> got;
    for (const auto& it : extract_first_page(p)) got.emplace_back(it.text, it.font_size.value_or(0));
    EXPECT_EQ(got, c.want) << c.rest;
  }
}

TEST(ExtractText, CompositeFontWithoutDescriptorKeepsItsText) {
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /Foo /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
      "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>";
  auto identity_font = [&](bool with_descriptor, bool with_to_unicode) {
    std::string cid =
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500";
    if (with_descriptor) cid += " /FontDescriptor @1";
    std::string font =
        "/F9 << /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H "
        "/DescendantFonts [" +
        cid + " >>]";
    if (with_to_unicode) font += " /ToUnicode @0";
    return font + " >>";
  };
  struct Case {
    const char* name;
    std::string fonts;
    std::string content;
    std::string want;
  } cases[] = {
      {"identity codes with a Unicode map", identity_font(false, true),
       "BT /F9 12 Tf 72 700 Td <00480065006C006C006F00200057006F0072006C0064> Tj ET", "Hello World"},
      {"the same font with its descriptor", identity_font(true, true),
       "BT /F9 12 Tf 72 700 Td <00480065006C006C006F00200057006F0072006C0064> Tj ET", "Hello World"},
      {"a registered character collection",
       "/F9 << /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts "
       "[<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (GB1) /Supplement 2 >> /DW 1000 >>] >>",
       "BT /F9 12 Tf 72 700 Td <4E2D6587> Tj ET", "\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.objects = {stream_object(kIdentityToUnicode), descriptor};
    p.extra_fonts = c.fonts;
    p.content = c.content;
    expect_page_reads(p, c.want, true, c.name);
    // The page still renders (recognition renders such pages).
    auto lock = pdfium_load();
    std::string bytes = make_pdf({p});
    auto doc = load_mem_document(bytes, std::nullopt);
    auto bitmap = render_page(load_page(doc, 0), 36);
    EXPECT_EQ(bitmap.width(), 306) << c.name;
  }
}

// A standard face drawn without a program of its own reads its codes through
// the encoding the face has built in: Symbol's Greek and relations, Zapf
// Dingbats' signs, with a font's differences over them; every other face
// through the standard encoding (0x27 the right quote).
TEST(ExtractText, StandardFacesWithoutProgramUseTheirOwnEncoding) {
  struct Case {
    const char* name;
    std::string font;
    std::string codes;
    std::string want;
  } cases[] = {
      {"Symbol, no encoding", "/BaseFont /Symbol", "(sa+b\\243W)", "\u03C3\u03B1+\u03B2\u2264\u03A9"},
      {"Symbol's quantifiers and set signs", "/BaseFont /Symbol", "(\"x$y\\316\\317)",
       "\u2200\u03BE\u2203\u03C8\u2208\u2209"},
      {"Symbol, differences over its own", "/BaseFont /Symbol /Encoding << /Differences [115 /Sigma] >>",
       "(sb)", "\u03A3\u03B2"},
      {"Symbol with a style suffix", "/BaseFont /Symbol,Bold", "(p)", "\u03C0"},
      {"Zapf Dingbats, no encoding", "/BaseFont /ZapfDingbats", "(37\\254\\255\\325)",
       "\u2713\u2717\u2460\u2461\u2192"},
      {"Zapf Dingbats' ornaments and suits", "/BaseFont /ZapfDingbats", "(\\200\\250\\253\\266)",
       "\u2768\u2663\u2660\u2776"},
      {"another face, standard encoding", "/BaseFont /Helvetica", "(it\\047s)", "it\u2019s"},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.extra_fonts = "/F9 << /Type /Font /Subtype /Type1 " + c.font + " >>";
    p.content = "BT /F9 12 Tf 72 700 Td " + c.codes + " Tj ET";
    expect_page_reads(p, c.want, true, c.name);
  }
}

TEST(ExtractText, StyleSizeBoxAndLinks) {
  TestPage p;
  p.content = text_at("F2", 20, 72, 700, "Introduction") + text_at("F1", 11, 72, 660, "See ") +
              "BT /F2 11 Tf 92 660 Td (here) Tj ET\n";
  auto items = extract_first_page(p, {PageLink{"https://example.org/", 70, 120, 200, 136}});
  ASSERT_EQ(items.size(), 2u) << ::testing::PrintToString(texts(items));
  const TextItem& h = items[0];
  EXPECT_EQ(h.text, "Introduction");
  ASSERT_TRUE(h.font_size);
  EXPECT_NEAR(*h.font_size, 20, 0.01);
  EXPECT_EQ(h.font_name, "Helvetica-Bold");
  EXPECT_NEAR(h.x, 72, 0.5);
  EXPECT_NEAR(h.y + h.height, 792 - 700 + 0.25 * 20, 3);  // baseline near y = 92 from the top
  EXPECT_EQ(h.fill_color, "ff000000");
  ASSERT_EQ(h.words.size(), 1u);
  EXPECT_FALSE(h.link_uri);

  const TextItem& para = items[1];
  EXPECT_EQ(para.text, "See here");
  ASSERT_EQ(para.spans.size(), 2u) << "regular then bold";
  EXPECT_EQ(para.spans[1].font_name, "Helvetica-Bold");
  EXPECT_EQ(para.link_uri, "https://example.org/");
  EXPECT_EQ(para.words.size(), 2u);
}

// Letters set one at a time along a circle, each turned to its place (a
// seal's lettering), Helvetica at 12 pt: `spacing` points between letters,
// a space's width more between words. `raise` sets their baselines that
// far inside the circle the spacing is measured on (text set on a path,
// raised off it towards its inside): they stand closer than their widths.
std::string letters_round_a_circle(const std::string& text, float spacing, float raise = 0) {
  // Helvetica's widths, per mille of the size.
  auto width = [](char c) -> float {
    switch (c) {
      case 'A':
      case 'E':
      case 'S':
      case 'X':
        return 667;
      case 'L':
        return 556;
      case 'T':
        return 611;
      case 'O':
      case 'Q':
        return 778;
      case 'N':
      case 'D':
        return 722;
      case ' ':
        return 278;
      default:
        return 556;  // the figures
    }
  };
  const float size = 12, radius = 120, cx = 300, cy = 400;
  float angle = 2.0f;  // radians round from the right, turning clockwise along the top arc
  std::string out;
  for (char c : text) {
    const float w = width(c) * size / 1000;
    if (c != ' ') {
      // The glyph's baseline is the tangent, its origin on the circle.
      const float x = cx + (radius - raise) * std::cos(angle), y = cy + (radius - raise) * std::sin(angle);
      const float tx = std::sin(angle), ty = -std::cos(angle);
      char buf[160];
      std::snprintf(buf, sizeof buf, "BT /F1 12 Tf %.5f %.5f %.5f %.5f %.3f %.3f Tm (%c) Tj ET\n", tx, ty,
                    -ty, tx, x, y, c);
      out += buf;
    }
    angle -= (w + spacing) / radius;
  }
  return out;
}

// Runs at a slant are chained along their own baselines: a sentence turned
// by 30 degrees in one show, lettering round a circle a glyph at a time,
// close set or spaced a quarter em and more apart, or overlapping, and
// figures spaced evenly wide. Each reads as one run, its word spaces where the gaps along
// the baseline stand clear of its letters' own, and its word boxes are its
// words.
TEST(ExtractText, SlantedRunsChainAlongTheirBaselines) {
  struct Case {
    const char* name;
    std::string content;
    std::string want;
    std::vector<std::string> words;
  } cases[] = {
      {"one show at 30 degrees",
       "BT /F1 12 Tf 0.86603 0.5 -0.5 0.86603 100 300 Tm (Keep the owl) Tj ET\n",
       "Keep the owl",
       {"Keep", "the", "owl"}},
      {"round a circle, close set", letters_round_a_circle("SEAL TEXT", 0.5f), "SEAL TEXT", {"SEAL", "TEXT"}},
      {"round a circle, letters a quarter em apart",
       letters_round_a_circle("SEAL AND TEXT", 3.2f),
       "SEAL AND TEXT",
       {"SEAL", "AND", "TEXT"}},
      {"round a circle, figures far apart", letters_round_a_circle("1929", 9.0f), "1929", {"1929"}},
      {"round a circle's inside, letters overlapping",
       letters_round_a_circle("SEAL AND TEXT", 0.0f, 20.0f),
       "SEAL AND TEXT",
       {"SEAL", "AND", "TEXT"}},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.content = c.content;
    const auto items = extract_first_page(p);
    ASSERT_EQ(texts(items), std::vector<std::string>{c.want}) << c.name;
    std::vector<std::string> words;
    for (const auto& w : items[0].words) words.push_back(w.text);
    EXPECT_EQ(words, c.words) << c.name;
  }
}

TEST(ExtractText, EmptyPageAndRotation) {
  TestPage empty;
  EXPECT_TRUE(extract_first_page(empty).empty());
  TestPage rotated;
  rotated.rotate = 90;
  rotated.content = text_at("F1", 12, 72, 700, "Turned");
  auto items = extract_first_page(rotated);
  // The text runs down the displayed page, turned a quarter to the right as
  // shown (a quarter to the left reads up): one run, its glyphs in reading
  // order down the page, not a run a glyph.
  ASSERT_EQ(items.size(), 1u) << ::testing::PrintToString(texts(items));
  EXPECT_EQ(items[0].text, "Turned");
  EXPECT_NEAR(items[0].rotation, 270, 0.5);
  EXPECT_GT(items[0].height, 2 * items[0].width);
}

// Line boxes follow the font's ascent and descent, so a 10 pt line is about
// 10 high and lines set 12 pt apart do not overlap.
TEST(ExtractText, LineHeightFollowsFontMetrics) {
  const std::string fonts =
      "/F5 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"
      "/F6 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor << /Type /FontDescriptor"
      " /FontName /Helvetica /Flags 32 /FontBBox [-166 -225 1000 931] /ItalicAngle 0 /Ascent 800"
      " /Descent -400 /CapHeight 718 /StemV 88 >> >>"
      "/F7 << /Type /Font /Subtype /TrueType /BaseFont /PlainSans /FontDescriptor << /Type /FontDescriptor"
      " /FontName /PlainSans /Flags 32 /FontBBox [0 -250 1000 750] /ItalicAngle 0 /StemV 80 >> >>"
      "/F8 << /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Arial,Bold >>"
      // As LibreOffice writes a CJK font: no ascent or descent, a box that holds the vertical forms.
      "/F4 << /Type /Font /Subtype /Type1 /BaseFont /CAAAAA+NotoSansCJKjp-Regular-VKana /FontDescriptor"
      " << /Type /FontDescriptor /FontName /CAAAAA+NotoSansCJKjp-Regular-VKana /Flags 4"
      " /FontBBox [-1002 -1048 2928 1809] /ItalicAngle 0 /Ascent 0 /Descent 0 /CapHeight 1808 /StemV 80 >> "
      ">>";
  struct Case {
    const char* name;
    const char* font;
    float lo, hi;
  } cases[] = {
      {"standard Helvetica", "F1", 9, 11},
      {"standard Helvetica-Bold", "F2", 9, 11},
      {"standard Times", "F5", 8.6f, 9.4f},
      {"descriptor ascent and descent win", "F6", 11.7f, 12.3f},
      {"font box without ascent", "F7", 9.7f, 10.3f},
      {"subset of a standard alias", "F8", 9, 10},
      {"a font box three ems tall", "F4", 10.5f, 11.5f},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.extra_fonts = fonts;
    p.content = text_at(c.font, 10, 72, 700, "Height gauge") + text_at(c.font, 10, 72, 688, "next line");
    auto items = extract_first_page(p);
    ASSERT_EQ(items.size(), 2u) << c.name << ": " << ::testing::PrintToString(texts(items));
    EXPECT_GE(items[0].height, c.lo);
    EXPECT_LE(items[0].height, c.hi);
    if (c.hi <= 11) {
      EXPECT_LE(items[0].y + items[0].height, items[1].y + 0.01f) << c.name << ": lines overlap";
    }
  }
}

// A heading number in a Latin font followed by Chinese text in a CJK font
// on the same baseline: two items, the Chinese run kept whole.
TEST(ExtractText, FontChangeToCjkRun) {
  const std::string cid_font =
      "/Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe)"
      " /Ordering (GB1) /Supplement 2 >> /DW 1000";
  const std::string descriptor =
      " /FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 "
      "880]"
      " /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>";
  TestPage p;
  p.extra_fonts =
      "/F9 << /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H"
      " /DescendantFonts [<< " +
      cid_font + descriptor + " >>] >>";
  p.content = "BT /F2 14 Tf 54 700 Td (4. ) Tj ET\nBT /F9 14 Tf 72 700 Td <4E2D658764588981> Tj ET\n";
  auto items = extract_first_page(p);
  ASSERT_EQ(texts(items), (std::vector<std::string>{"4.", "中文摘要"}));
  EXPECT_EQ(items[0].font_name, "Helvetica-Bold");
  EXPECT_LE(items[0].height, 15);
  EXPECT_NEAR(items[1].x, 72, 0.5);
  EXPECT_NEAR(items[1].width, 56, 1) << "four full-width characters";
  EXPECT_LE(items[1].height, 15);
}

// CJK set in columns with a vertical font (a registered collection's
// vertical map): each glyph stands upright under the one before, a column
// a line, the columns read from the right. The glyphs' ink leaves white
// between them down the column; each column was a run of one glyph after
// another, read across the page as a table of rows.
TEST(ExtractText, VerticalFontColumnsReadDownEachWhole) {
  TestPage p;
  p.extra_fonts =
      "/F9 << /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-V"
      " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo"
      " << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /DW 1000 >>] >>";
  p.content =
      "BT /F9 14 Tf 300 700 Td <5E845B5066F0543E751F4E5F67096DAF> Tj ET\n"
      "BT /F9 14 Tf 280 700 Td <800C77E54E5F65E06DAF> Tj ET\n";
  auto items = extract_first_page(p);
  ASSERT_EQ(texts(items), (std::vector<std::string>{"\u5E84\u5B50\u66F0\u543E\u751F\u4E5F\u6709\u6DAF",
                                                    "\u800C\u77E5\u4E5F\u65E0\u6DAF"}));
  for (const auto& it : items) {
    EXPECT_EQ(it.rotation, 270) << it.text;
    EXPECT_GE(it.height, 60) << it.text << ": a column down the page";
  }
}

// A Type 3 font (as a picture of a page set in bitmap fonts carries) whose
// glyphs are named by the characters they are, names no glyph list holds:
// "1" at code 0x31 is the figure one, as "a" at code 0x61 is the letter.
TEST(ExtractText, Type3GlyphsNamedByTheirOwnCharacter) {
  struct Case {
    const char* name;
    int first;          // the first code the Differences name
    std::string names;  // "/1 /2"
    std::string codes;  // the shown string, in hex
    std::string want;
    bool named = true;  // false: the names only count the glyphs
  } cases[] = {
      {"figures", 0x31, "/1 /2 /3", "313233", "123"},
      {"numbers with a stop and a comma", 0x2C, "/, /- /. /slash /0 /1 /2 /3 /4 /5", "312E352C32", "1.5,2"},
      {"figures among standard names", 0x2E, "/. /slash /0 /1", "2E2F3130", "./10"},
      // "1" and "2" at "A" and "B" number the glyphs; they are not
      // what the codes stand for.
      {"names counting the glyphs", 0x41, "/1 /2", "4142", "12", false},
  };
  for (const auto& c : cases) {
    int n = 0;
    std::string procs, widths;
    for (size_t at = 0; at < c.names.size();) {
      size_t end = c.names.find(' ', at);
      if (end == std::string::npos) end = c.names.size();
      procs += c.names.substr(at, end - at) + " @0 ";
      widths += "500 ";
      ++n;
      at = end + 1;
    }
    TestPage p;
    p.objects = {stream_object("500 0 0 0 400 600 d1 0 0 400 600 re f")};
    p.extra_fonts =
        "/F9 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << " +
        procs + ">> /Encoding << /Type /Encoding /Differences [" + std::to_string(c.first) + " " + c.names +
        "] >> /FirstChar " + std::to_string(c.first) + " /LastChar " + std::to_string(c.first + n - 1) +
        " /Widths [" + widths + "] /Resources << >> >>";
    p.content = "BT /F9 12 Tf 72 700 Td <" + c.codes + "> Tj ET";
    expect_page_reads(p, c.want, c.named, c.name);
  }
}

// Czech and German open a quote low and close it with the English opening
// quote. In a bitmap face set at a hundredth of a point (as Ghostscript
// writes one), each word placed where it stands and no space glyph between,
// the white after that closing quote and before a low opening one is the
// word space: the words ran into the quotes ("zabíháte!“smál",
// "generál,„příteli"). After a space the English quote opens, and the word
// after it stays against it.
TEST(ExtractText, QuotesClosedHighAndOpenedLowPartWords) {
  // Codes: a b c d, "!" 0x21, "," 0x2C, the low quote 0x80, the left quote
  // 0x81, the right quote 0x82, the single low quote 0x83 and left one 0x84.
  const std::string names = "/quotedblbase /quotedblleft /quotedblright /quotesinglbase /quoteleft";
  struct Word {
    std::string codes;  // hex
    int glyphs;
  };
  struct Case {
    const char* name;
    std::vector<Word> words;  // each set a fifth of an em after the one before
    std::string want;
  } cases[] = {
      {"closing after a stop", {{"8061622181", 5}, {"6364", 2}}, "\u201Eab!\u201C cd"},
      {"closing after a letter", {{"80616281", 4}, {"6364", 2}}, "\u201Eab\u201C cd"},
      {"opening after a comma", {{"61622C", 3}, {"80636481", 4}}, "ab, \u201Ecd\u201C"},
      {"English quotes after a space", {{"6162", 2}, {"81636482", 4}}, "ab \u201Ccd\u201D"},
      {"single quotes, opened low and closed high",
       {{"6162", 2}, {"83636484", 4}, {"6162", 2}},
       "ab \u201Acd\u2018 ab"},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.objects = {stream_object("500 0 0 0 400 600 d1 0 0 400 600 re f")};
    std::string procs;
    for (const char* g : {"a", "b", "c", "d", "exclam", "comma", "quotedblbase", "quotedblleft",
                          "quotedblright", "quotesinglbase", "quoteleft"})
      procs += std::string("/") + g + " @0 ";
    std::string widths;
    for (int k = 0x21; k <= 0x84; ++k) widths += "500 ";
    // Glyph units of 0.4 at 0.03: a 12-point face, each glyph 6 points wide.
    p.extra_fonts =
        "/F9 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.4 0 0 0.4 0 0] "
        "/CharProcs << " +
        procs + ">> /Encoding << /Type /Encoding /Differences [33 /exclam 44 /comma 97 /a /b /c /d 128 " +
        names + "] >> /FirstChar 33 /LastChar 132 /Widths [" + widths + "] /Resources << >> >>";
    float x = 72;
    for (const auto& w : c.words) {
      p.content += "BT /F9 0.03 Tf 1 0 0 1 " + std::to_string(x) + " 700 Tm <" + w.codes + "> Tj ET\n";
      x += 6.0f * float(w.glyphs) + 2.4f;
    }
    expect_page_reads(p, c.want, true, c.name);
  }
}

// A Thai face that names its glyphs after their characters' Unicode names
// (as the Thai TeX fonts do: "ThaiCharacterKoKai"), at TIS-620's codes, with
// positional forms of their own ("ThaiCharacterSaraILeft") and two letters
// misnamed ("ThaiCharacterPhoPla" at PO PLA's code, "ThaiCharacterPoPhung"
// at PHO PHUNG's). Neither the engine nor a glyph list maps such names.
TEST(ExtractText, GlyphsNamedForTheirUnicodeNamesReadAsTheirCharacters) {
  const std::string consonants =
      "/ThaiCharacterKoKai /ThaiCharacterKhoKhai /ThaiCharacterKhoKhuat /ThaiCharacterKhoKhwai "
      "/ThaiCharacterKhoKhon /ThaiCharacterKhoRakhang /ThaiCharacterNgoNgu /ThaiCharacterChoChan "
      "/ThaiCharacterChoChing /ThaiCharacterChoChang /ThaiCharacterSoSo /ThaiCharacterChoChoe "
      "/ThaiCharacterYoYing /ThaiCharacterDoChada /ThaiCharacterToPatak /ThaiCharacterThoThan "
      "/ThaiCharacterThoNangmontho /ThaiCharacterThoPhuthao /ThaiCharacterNoNen /ThaiCharacterDoDek "
      "/ThaiCharacterToTao /ThaiCharacterThoThung /ThaiCharacterThoThahan /ThaiCharacterThoThong "
      "/ThaiCharacterNoNu /ThaiCharacterBoBaimai /ThaiCharacterPhoPla /ThaiCharacterPoPhung";
  struct Case {
    const char* name;
    std::string names;  // from 0xA1 on
    std::string codes;  // the shown string, in hex
    std::string want;
  } cases[] = {
      // ก ป ผ, then ไ (SARA AI MAIMALAI at 0xE4), ั (MAI HAN-AKAT at 0xD1)
      // and the left-set form of ิ (at 0x81).
      {"a face named so throughout", consonants, "A1BBBCE4D181", "\u0E01\u0E1B\u0E1C\u0E44\u0E31\u0E34"},
      // Three names only: too few to tell the face's codes from its
      // characters, so the misnamed letter stays out.
      {"a face with few such names", "/ThaiCharacterKoKai /ThaiCharacterKhoKhai /ThaiCharacterKhoKhuat",
       "A1A2A3BB", "\u0E01\u0E02\u0E03"},
  };
  for (const auto& c : cases) {
    const std::string& names = c.names;
    std::string procs, widths;
    std::vector<std::pair<int, std::string>> at;  // code, name
    int code = 0xA1;
    for (size_t i = 0; i < names.size();) {
      size_t end = names.find(' ', i);
      if (end == std::string::npos) end = names.size();
      at.emplace_back(code++, names.substr(i, end - i));
      i = end + 1;
    }
    at.emplace_back(0x81, "/ThaiCharacterSaraILeft");
    at.emplace_back(0xD1, "/ThaiCharacterMaiHan_akat");
    at.emplace_back(0xE4, "/ThaiCharacterSaraAiMaimalai");
    std::string diffs;
    for (const auto& [k, n] : at) {
      diffs += std::to_string(k) + " " + n + " ";
      procs += n + " @0 ";
    }
    for (int k = 0x81; k <= 0xE4; ++k) widths += "500 ";
    TestPage p;
    p.objects = {stream_object("500 0 0 0 400 600 d1 0 0 400 600 re f")};
    p.extra_fonts =
        "/F9 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << " +
        procs + ">> /Encoding << /Type /Encoding /Differences [" + diffs +
        "] >> /FirstChar 129 /LastChar 228 /Widths [" + widths + "] /Resources << >> >>";
    p.content = "BT /F9 12 Tf 72 700 Td <" + c.codes + "> Tj ET";
    expect_page_reads(p, c.want, true, c.name);
  }
}

// A code word opening with a mark after a word of the text keeps the word
// space before it even where the gap is under the word-space threshold, but a closing mark
// after the word stands on it (a slant's correction, no space), as does any
// mark after an italic placeholder: those gaps are no word spaces.
TEST(ExtractText, CodeMarkAfterAWordKeepsItsSpaceUnlessItClosesOrFollowsItalics) {
  struct Case {
    const char* before_font;
    const char* before;
    const char* code;
    const char* want;
  } cases[] = {
      {"F1", "the", ".bbl", "the .bbl"},  // a full stop opens an extension
      {"F1", "Use", "/tcb", "Use /tcb"},
      {"F1", "the", "\\)", "the)"},     // a closing mark after a word
      {"F1", "list", "]", "list]"},
      {"F7", "path", "/tcb", "path/tcb"},  // a mark after an italic placeholder
      {"F7", "name", ".tex", "name.tex"},
  };
  for (const auto& c : cases) {
    TestPage p;
    p.extra_fonts =
        "/F8 << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >> "
        "/F7 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique /Encoding /WinAnsiEncoding >>";
    // A fifth of an em between the two: a word space shrunk on a tight
    // line, under the word-space threshold that parts words elsewhere.
    p.content = std::string("BT /") + c.before_font + " 10 Tf 72 700 Td (" + c.before + ") Tj /F8 10 Tf [-200 (" +
                c.code + ")] TJ ET";
    EXPECT_EQ(texts(extract_first_page(p)), std::vector<std::string>{c.want}) << c.before << " " << c.code;
  }
}

}  // namespace
}  // namespace strata
