#include "libs/strata/quality.h"

#include <gtest/gtest.h>

namespace strata {
namespace {

TextItem item(std::string text, float x, float y, float w, float h) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.width = w, t.height = h;
  t.font_size = h;
  return t;
}

TextItem sized(TextItem t, float size) {
  t.font_size = size;
  return t;
}

TextItem faced(TextItem t, std::string font) {
  t.font_name = std::move(font);
  return t;
}

TextItem turned(TextItem t, float rotation) {
  t.rotation = rotation;
  return t;
}

std::vector<std::string> texts(const std::vector<TextItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.text);
  return out;
}

TEST(Dedup, DropsEarlierCopyKeepsSmallInsideLarge) {
  struct Case {
    const char* name;
    std::vector<TextItem> in;
    std::vector<std::string> want;
  } cases[] = {
      {"same word offset by half a point",
       {item("Bold", 10, 10, 30, 12), item("Bold", 10.5, 10.5, 30, 12)},
       {"Bold"}},
      {"small word inside a large different box",
       {item("x", 12, 12, 5, 5), item("paragraph", 10, 10, 200, 40)},
       {"x", "paragraph"}},
      {"different words of similar size overlapping",
       {item("alpha", 10, 10, 30, 12), item("beta", 12, 11, 30, 12), item("far", 300, 300, 9, 9)},
       {"beta", "far"}},
      {"a tall run reaching into the next line keeps that line's words",
       {item("1. Preheat the oven to between", 18, 402.5, 154.5, 18),
        item("and 350", 64.6, 412.9, 42.4, 13.3)},
       {"1. Preheat the oven to between", "and 350"}},
      {"arrows drawn over words keep the words, either order",
       {item("renders as", 28.3, 43.4, 43.9, 8.8), item("\u2192\u2192\u2192", 42.3, 45.8, 29.9, 9.4),
        item("\u2190\u2190", 60, 60, 20, 9.4), item("comes out", 60, 58, 40, 8.8)},
       {"renders as", "\u2192\u2192\u2192", "\u2190\u2190", "comes out"}},
      {"arrows drawn twice are one copy",
       {item("\u2192\u2192", 10, 10, 20, 9), item("\u2192\u2192", 10.4, 10.3, 20, 9)},
       {"\u2192\u2192"}},
      {"a clipped page's head under a line of text at half its size keeps both",
       {item("You might take a look at Clip 1 which has a paragraph", 144, 227.9f, 379.3f, 8.97f),
        item("Matrix manipulation", 155.5f, 223.1f, 191, 24.08f)},
       {"You might take a look at Clip 1 which has a paragraph", "Matrix manipulation"}},
      {"zero area never drops", {item("a", 10, 10, 0, 12), item("a", 10, 10, 0, 12)}, {"a", "a"}},
      {"turned labels reaching into each other in one column keep both",
       {turned(item("First", 65.4f, 77.7f, 9.7f, 23), 90), turned(item("week", 65.4f, 86.5f, 9.7f, 23), 90)},
       {"First", "week"}},
      {"a turned word drawn twice is one copy",
       {turned(item("week", 65.4f, 86.5f, 9.7f, 23), 90), turned(item("week", 65.6f, 86.7f, 9.7f, 23), 90)},
       {"week"}},
      // Boxes as drawn in a paragraph turned by 320 degrees, a line apart.
      {"lines of a paragraph at one slant keep each line, alike or not",
       {turned(item("Save the whales", 327.5f, 206.0f, 60.8f, 53.1f), 320),
        turned(item("Save the whale", 319.9f, 215.2f, 60.8f, 53.1f), 320),
        turned(item("Save the whale", 312.2f, 224.3f, 60.8f, 53.1f), 320)},
       {"Save the whales", "Save the whale", "Save the whale"}},
      // Boxes as drawn by a wide accent closing the formula before the one
      // it stands over, and by a long arrow drawn back over another.
      {"a run reaching into the next with its last marks keeps both",
       {item("A, \u02c6", 197.7f, 416.3f, 26.9f, 10.4f), item("AB, \u2019", 209.6f, 416.3f, 42.2f, 10.4f),
        item("ABCDEF, \u00a4", 337.9f, 416.3f, 103.6f, 10.4f), item("ABCDEFG", 390, 416.3f, 55.4f, 8.8f)},
       {"A, \u02c6", "AB, \u2019", "ABCDEF, \u00a4", "ABCDEFG"}},
      {"words on either side of two arrows drawn over each other keep both",
       {item("we get \u27f6", 125.8f, 201.6f, 143.4f, 10.3f),
        item("\u27f5 and with", 160, 198.1f, 155.2f, 13.8f)},
       {"we get \u27f6", "\u27f5 and with"}},
      {"a prescript reaching below the script it stands under keeps both",
       {item("3", 403.1f, 451.3f, 4, 6.2f), item("3x", 398.6f, 449.2f, 8.5f, 6.2f)},
       {"3", "3x"}},
      {"a run wholly inside another's box still goes",
       {sized(item("n", 277.9f, 155.1f, 5.1f, 7.6f), 10), sized(item("X", 272.7f, 154.8f, 15.4f, 12), 10)},
       {"X"}},
      {"a label in another face over words of a small page keeps both",
       {faced(sized(item("(page.body northeast)", 267.2f, 471, 21.6f, 1.8f), 1.94f), "ABCDEF+CMTT10"),
        faced(sized(item("Ut purus elit,", 272.7f, 470.7f, 17.2f, 2.77f), 2.77f), "GHIJKL+CMR10")},
       {"(page.body northeast)", "Ut purus elit,"}},
      {"a word drawn twice in one face under two subsets' tags is one copy",
       {faced(item("alpha", 10, 10, 30, 12), "ABCDEF+CMR10"),
        faced(item("beta", 12, 11, 30, 12), "GHIJKL+CMR10")},
       {"beta"}},
      // Boxes as drawn in a fan chart's segments: a name over its dates,
      // each line's upright box inside the next one's.
      {"a short line over a longer one at one slant keeps both",
       {sized(turned(item("Lorenz Hoyer", 236.3f, 255.9f, 18.9f, 17.3f), 41.3f), 3.25f),
        sized(turned(item("ca. 1560", 243.7f, 260.6f, 11.7f, 11.1f), 41.3f), 3.25f),
        sized(turned(item("Rosina Grassoldt", 330.6f, 300.7f, 19.9f, 25.8f), 305), 3.25f),
        sized(turned(item("November 26, 1699 in Eger (Böhmen)", 314.9f, 297.9f, 34.6f, 46.7f), 305), 3.25f)},
       {"Lorenz Hoyer", "ca. 1560", "Rosina Grassoldt", "November 26, 1699 in Eger (Böhmen)"}},
      {"a short line at a slant drawn twice at its own size is one copy",
       {sized(turned(item("Lorenz Hoyer", 236.3f, 255.9f, 18.9f, 17.3f), 41.3f), 3.25f),
        sized(turned(item("Lorenz Hoyer", 236.4f, 256.0f, 18.9f, 17.3f), 41.3f), 3.25f)},
       {"Lorenz Hoyer"}},
      {"a line at a slant drawn twice is one copy",
       {turned(item("Save the whale", 319.9f, 215.2f, 60.8f, 53.1f), 320),
        turned(item("Save the whale", 320.3f, 215.6f, 60.8f, 53.1f), 320)},
       {"Save the whale"}},
      // Boxes as drawn by LuaTeX of a vowelled word's two pieces, the
      // second laid into the first's end.
      {"two vowelled Arabic pieces laid into each other, no letter alike, keep both",
       {item("أَتُ", 309.6f, 203, 13.7f, 10.98f),
        item("صَد", 304, 203, 14.26f, 10.77f)},
       {"أَتُ", "صَد"}},
      {"a vowelled Arabic piece struck twice, one strike lacking a vowel, is one copy",
       {item("صَد", 304, 203, 14.26f, 10.77f), item("صد", 304.3f, 203, 14.26f, 10.77f)},
       {"صد"}},
      {"captions in Latin with a right-to-left letter each, drawn over each other, are one copy: the later strike kept",
       {item("Figure(ب)", 10, 10, 60, 12), item("Table(ج)", 10.4f, 10.3f, 60, 12)},
       {"Table(ج)"}},
      {"a kashida laid under the letter it stretches to is struck over",
       {item("ـ", 425.6f, 256.5f, 10.96f, 66.75f), item("ﺘ", 428.9f, 256.5f, 15.52f, 66.75f)},
       {"ﺘ"}},
  };
  for (auto& c : cases) {
    dedup_overlapping_items(c.in, false);
    EXPECT_EQ(texts(c.in), c.want) << c.name;
  }
  // The surviving copy is the later one.
  std::vector<TextItem> two{item("Bold", 10, 10, 30, 12), item("Bold", 10.5, 10.5, 30, 12)};
  dedup_overlapping_items(two, false);
  EXPECT_FLOAT_EQ(two[0].x, 10.5);
}

// Copies are found however far apart they stand in the list, among many
// runs whose tops come in another order, and a run far taller than the
// rest is weighed like any other: a page of dots set as letters.
TEST(Dedup, CopiesFoundWhereverTheyStandInTheList) {
  std::vector<TextItem> in{item("Bold", 10, 500, 30, 12)};
  for (int k = 0; k < 300; ++k) in.push_back(item("b", 5.0f * float(k % 60), 700.0f - 5.0f * float(k / 60), 3, 3));
  in.push_back(item("Tall", 900, 100, 20, 200));
  in.push_back(item("x", 905, 150, 4, 4));
  for (int k = 0; k < 300; ++k) in.push_back(item("b", 5.0f * float(k % 60), 5.0f * float(k / 60), 3, 3));
  in.push_back(item("Tall", 900.3f, 100.4f, 20, 200));
  in.push_back(item("Bold", 10.5f, 500.5f, 30, 12));
  dedup_overlapping_items(in, false);
  ASSERT_EQ(in.size(), 603u);
  EXPECT_EQ(std::count_if(in.begin(), in.end(), [](const TextItem& t) { return t.text == "b"; }), 600);
  EXPECT_EQ(in[300].text, "x");
  EXPECT_EQ(in[601].text, "Tall");
  EXPECT_FLOAT_EQ(in[601].x, 900.3f);
  EXPECT_EQ(in[602].text, "Bold");
  EXPECT_FLOAT_EQ(in[602].x, 10.5f);
}

// Among enough runs that they are sought in strips of the page's width,
// copies are found where a strip ends between them (the pairs step along
// the page, a strip's end falling between some pair's two) and a line as
// wide as the page among them, and dots side by side are no copies.
TEST(Dedup, CopiesFoundAcrossTheStripsOfThePage) {
  std::vector<TextItem> in;
  for (int k = 0; k < 400; ++k)
    in.push_back(item("b", 5.0f * float(k % 80), 700.0f - 5.0f * float(k / 80), 3, 3));
  const int pairs = 170;
  auto at = [](int k) { return 2.3f * float(k); };
  for (int k = 0; k < pairs; ++k) {
    const std::string text = "c" + std::to_string(k);
    const float y = 100.0f + 10.0f * float(k % 5);
    in.push_back(item(text, at(k), y, 6, 6));
    in.push_back(item(text, at(k) + 2, y + 0.3f, 6, 6));
  }
  in.push_back(item("Wide line", 0, 300, 400, 10));
  in.push_back(item("Wide line", 0.5f, 300.2f, 400, 10));
  dedup_overlapping_items(in, false);
  ASSERT_EQ(in.size(), size_t(400 + pairs + 1));
  for (int k = 0; k < pairs; ++k) {
    EXPECT_EQ(in[400 + k].text, "c" + std::to_string(k));
    EXPECT_FLOAT_EQ(in[400 + k].x, at(k) + 2) << k;
  }
  EXPECT_EQ(in.back().text, "Wide line");
  EXPECT_FLOAT_EQ(in.back().x, 0.5f);
}

// A piece of a line drawn over again, set a hair off (a name struck twice
// for a bold look): the line keeps its other words, whichever run comes
// first. Other words, or a single word (a formula's letters under their
// accent), are still a copy drawn over it.
TEST(Dedup, PieceOfALineDrawnAgainKeepsTheLine) {
  struct Case {
    const char* name;
    std::vector<TextItem> in;
    std::vector<std::string> want;
  } cases[] = {
      {"the piece drawn after the line",
       {item("Author: Anthony Phan", 393.1f, 125.2f, 122.6f, 11.8f),
        item("Anthony Phan", 437.9f, 125.2f, 76.6f, 10.6f)},
       {"Author: Anthony Phan"}},
      {"the piece drawn before the line",
       {item("Anthony Phan", 437.9f, 125.2f, 76.6f, 10.6f),
        item("Author: Anthony Phan", 393.1f, 125.2f, 122.6f, 11.8f)},
       {"Author: Anthony Phan"}},
      {"other words over the line",
       {item("Author: Anthony Phan", 393.1f, 125.2f, 122.6f, 11.8f),
        item("Andrew Pham", 437.9f, 125.2f, 76.6f, 10.6f)},
       {"Andrew Pham"}},
      {"a formula's letters under the accent drawn with them",
       {item("xyz,\u02dc", 300, 200, 22, 10), item("xyz", 300, 200.5f, 15, 9.5f)},
       {"xyz"}},
      {"a title struck again from its second letter on",
       {item("Master Thesis", 256.9f, 124.8f, 97.3f, 15.5f),
        item("aster Thesis", 271.5f, 124.8f, 82.4f, 15.3f),
        item("aster Thesis", 271.7f, 125.0f, 82.4f, 15.3f),
        item("aster Thesis", 271.5f, 124.8f, 82.4f, 15.3f)},
       {"Master Thesis"}},
      {"a Chinese title struck again from its second letter on",
       {item("\u7855\u58eb\u5b66\u4f4d\u8bba\u6587", 183.4f, 150.3f, 225.1f, 33.3f),
        item("\u58eb\u5b66\u4f4d\u8bba\u6587", 221.0f, 150.6f, 187.2f, 33.0f)},
       {"\u7855\u58eb\u5b66\u4f4d\u8bba\u6587"}},
      {"a drawing's dots, pairs of glyphs, over a line of two of them",
       {item("qpqp", 192.6f, 193.9f, 31.7f, 19.1f), item("qp", 205.7f, 196.0f, 18.6f, 17.0f),
        item("qp", 192.6f, 193.9f, 18.6f, 17.0f)},
       {"qp", "qp"}},
      {"another line's tail over the line",
       {item("Master Thesis", 256.9f, 124.8f, 97.3f, 15.5f),
        item("aster Theses", 271.5f, 124.8f, 82.4f, 15.3f)},
       {"aster Theses"}},
  };
  for (auto& c : cases) {
    dedup_overlapping_items(c.in, false);
    EXPECT_EQ(texts(c.in), c.want) << c.name;
  }
}

// Keys set in a row, each reaching over the next (boxes as drawn on a
// page's foot): a key inside a longer one's box, that one reaching past it
// well on both sides and holding other letters there, is a key of its own.
// The same letters drawn again over a line's middle are still a copy.
TEST(Dedup, KeyOverTheMiddleOfAnotherStays) {
  struct Case {
    const char* name;
    std::vector<TextItem> in;
    std::vector<std::string> want;
  } cases[] = {
      {"a row of keys over one another",
       {item("pagesLTS.roman", 229.3f, 690.3f, 59.2f, 6.6f),
        item("pagesLTS.roman.local", 241.2f, 690.3f, 84.6f, 6.6f),
        item("pagesLTS.Roman", 262.3f, 690.3f, 59.2f, 6.6f),
        item("pagesLTS.Roman.local", 273.6f, 690.3f, 84.6f, 6.6f),
        item("pagesLTS.arabic", 299.6f, 690.3f, 63.5f, 6.6f)},
       {"pagesLTS.roman", "pagesLTS.roman.local", "pagesLTS.Roman", "pagesLTS.Roman.local",
        "pagesLTS.arabic"}},
      // A drawing's axis label under a formula's words reaching over it,
      // a letter of the two alike where they overlap.
      {"a label under the words of a formula reaching over it",
       {item("x(t)", 212.2f, 312.7f, 17.03f, 8.85f), item(", t cos", 217.2f, 312.7f, 23.02f, 8.85f)},
       {"x(t)", ", t cos"}},
      {"a line's middle drawn again, a letter read otherwise",
       {item("Author: Anthony Phan, PhD", 393.1f, 125.2f, 150, 11.8f),
        item("Anthony Phon", 437.9f, 125.2f, 72, 11.8f)},
       {"Anthony Phon"}},
  };
  for (auto& c : cases) {
    dedup_overlapping_items(c.in, false);
    EXPECT_EQ(texts(c.in), c.want) << c.name;
  }
}

// Phrases stacked at one left edge (a web page's slides printed one over
// the other) are each kept: the later one only was. A phrase drawn again
// there, a letter read otherwise, is still one copy.
TEST(Dedup, PhrasesStackedAtOneEdgeKeepEach) {
  // A row of 38 en dashes, a space between each two.
  std::string dashes = "\u2013";
  for (int k = 1; k < 38; ++k) dashes += " \u2013";
  struct Case {
    const char* name;
    std::vector<TextItem> in;
    std::vector<std::string> want;
  } cases[] = {
      {"three headlines stacked",
       {item("Keepers count the tools on every shelf", 63.4f, 290, 262.6f, 18.9f),
        item("New benches arrive from the northern mill", 63.4f, 290, 418, 18.9f),
        item("The old lathe is sold", 63.4f, 290, 342.9f, 18.9f)},
       {"Keepers count the tools on every shelf", "New benches arrive from the northern mill",
        "The old lathe is sold"}},
      {"a two-word source under a one-word one",
       {item("Digital Trends", 63.4f, 616.9f, 77, 16.2f), item("Mashable", 63.4f, 616.9f, 54.2f, 16.2f)},
       {"Digital Trends", "Mashable"}},
      {"a headline drawn again, a letter read otherwise",
       {item("Keepers count the tools", 63.4f, 290, 160, 18.9f),
        item("Keepers count the tooIs", 63.6f, 290.2f, 160, 18.9f)},
       {"Keepers count the tooIs"}},
      // A paragraph's lines set over one another on one baseline, each run
      // on with a row of dashes as wide as the text (a dashed paragraph's
      // style): the dashes and their spaces are alike, the words are not.
      {"lines on one baseline, each run on with its dashes",
       {item("But I must explain to you how all this mistaken idea of denouncing pleasure and " + dashes,
             153.7f, 222.1f, 705.3f, 9.8f),
        item("praising pain was born and I will give you a complete account of the system, " + dashes, 153.7f,
             222.1f, 705.3f, 9.8f)},
       {"But I must explain to you how all this mistaken idea of denouncing pleasure and " + dashes,
        "praising pain was born and I will give you a complete account of the system, " + dashes}},
      // A drawing's two-letter labels, one over the other: a letter each
      // side tells nothing, and the marks between still count.
      {"two-letter labels, one over the other",
       {item("a f", 313.1f, 282.2f, 9.52f, 6.43f), item("a u", 315.5f, 282.2f, 12.9f, 6.19f)},
       {"a u"}},
  };
  for (auto& c : cases) {
    dedup_overlapping_items(c.in, false);
    EXPECT_EQ(texts(c.in), c.want) << c.name;
  }
}

// Two runs of one typewriter text, each holding the letters the other
// leaves as spaces, read as one run: it advances a cell for each of its
// characters, and ends as the run ending further right does, whichever
// comes first.
TEST(Dedup, InterleavedTypewriterRunsReadAsOneRun) {
  auto run = [](std::string text, float x, bool spaced_end) {
    const float cell = 6;
    TextItem t = faced(item(text, x, 100, cell * float(text.size()), 10), "Courier");
    t.font_flags = 1u;
    t.advance = cell * float(text.size());
    t.spaced_end = spaced_end;
    return t;
  };
  for (bool left_first : {true, false}) {
    // "mail@host" drawn as "ma l h" and, a cell on, "i @ ost".
    TextItem left = run("ma l h", 0, false), right = run("i @ ost", 12, true);
    std::vector<TextItem> in = left_first ? std::vector{left, right} : std::vector{right, left};
    dedup_overlapping_items(in, false);
    ASSERT_EQ(in.size(), 1u) << left_first;
    EXPECT_EQ(in[0].text, "mail@host") << left_first;
    EXPECT_FLOAT_EQ(in[0].width, 54) << left_first;
    ASSERT_TRUE(in[0].advance) << left_first;
    EXPECT_FLOAT_EQ(*in[0].advance, 54) << left_first;
    EXPECT_EQ(in[0].spaced_end, 1) << left_first;
  }
}

TEST(TextQuality, GarbledAndNeedsOcr) {
  EXPECT_FALSE(item_text_garbled(item("Introduction", 0, 0, 1, 1)));
  EXPECT_TRUE(item_text_garbled(item("xkcdqwrtzpfl", 0, 0, 1, 1)));
  TextItem mapped = item("ok", 0, 0, 1, 1);
  mapped.map_error_majority = 1;
  EXPECT_TRUE(item_text_garbled(mapped));

  std::vector<TextItem> consonants;
  for (int i = 0; i < 3; ++i) consonants.push_back(item("xkcd qwrt zpfl vbnm", 0, 0, 1, 1));
  EXPECT_TRUE(page_text_garbled(consonants));
  EXPECT_FALSE(page_text_garbled({item("The quick brown fox jumps over the lazy dog", 0, 0, 1, 1)}));

  PageText page;
  page.width = 612, page.height = 792;
  EXPECT_TRUE(page_needs_ocr(page));
  page.items = {item("I", 0, 0, 612, 792)};
  EXPECT_TRUE(page_needs_ocr(page)) << "covers the page but holds under 20 bytes";
  page.items = {item("A full line of ordinary text on the page", 0, 0, 612, 200)};
  EXPECT_FALSE(page_needs_ocr(page));
  page.items = {item("A full line of ordinary text on the page", 0, 0, 300, 12)};
  EXPECT_TRUE(page_needs_ocr(page)) << "covers under 15 %";
}

}  // namespace
}  // namespace strata
