#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

#include "libs/strata/layout/classify.h"
#include "libs/strata/layout/headings.h"
#include "libs/strata/layout/inline_runs.h"
#include "libs/strata/layout/lists.h"
#include "libs/strata/layout/page_layout.h"
#include "libs/strata/layout/paragraphs.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/layout/repetition.h"
#include "libs/strata/layout/ruled_tables.h"
#include "libs/strata/layout/tables.h"
#include "libs/strata/layout/word_forms.h"
#include "libs/strata/order/test_items.h"
#include "libs/strata/order/text_predicates.h"

namespace strata {
namespace {

using test::item;
using test::wide;

PageText page_of(std::vector<TextItem> items, uint32_t number = 1) {
  PageText p;
  p.items = std::move(items);
  p.width = 612;
  p.height = 792;
  p.page_number = number;
  return p;
}

std::string markdown_of(std::vector<PageText> pages, std::vector<OutlineEntry> outline = {}) {
  std::vector<ProjectedPage> projected;
  project_pages(std::move(pages), projected);
  return layout_document(projected, outline, true);
}

// A body paragraph of n lines of 11 pt text starting at y.
void body(std::vector<TextItem>& items, float y, int n, const std::string& word = "body") {
  for (int i = 0; i < n; ++i)
    items.push_back(item(word + " text line number " + std::to_string(i) + " of the paragraph", 72,
                         y + i * 13, 11, 5.5f));
}

TEST(Layout, LargeLineOverBodyTextIsHeading) {
  std::vector<TextItem> items{item("Introduction", 72, 72, 20, 10)};
  body(items, 110, 6);
  std::string md = markdown_of({page_of(items)});
  EXPECT_EQ(md.substr(0, 16), "# Introduction\n\n") << md;
}

TEST(Layout, WrappedParagraphJoinsIntoOne) {
  std::vector<TextItem> items{item("The first line of a paragraph that wraps", 72, 100, 11, 5.5f),
                              item("onto a second line and ends here.", 72, 113, 11, 5.5f)};
  EXPECT_EQ(markdown_of({page_of(items)}),
            "The first line of a paragraph that wraps onto a second line and ends here.");
}

// Line boxes taller than the leading overlap (10 pt text, 13.3 high, 12
// apart); a blank half line between paragraphs still separates them.
TEST(Layout, SpacedParagraphsWithOverlappingLineBoxesStayApart) {
  std::vector<TextItem> items;
  float y = 100;
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < 4; ++i) {
      auto t = item("paragraph " + std::to_string(p) + " line " + std::to_string(i) + " of running text here",
                    72, y, 10, 5.0f);
      t.height = 13.3f;
      items.push_back(t);
      y += 12;
    }
    y += 7;
  }
  std::string md = markdown_of({page_of(items)});
  EXPECT_NE(md.find("here\n\nparagraph 1 line 0"), std::string::npos) << md;
  EXPECT_NE(md.find("here\n\nparagraph 2 line 0"), std::string::npos) << md;
  EXPECT_NE(md.find("paragraph 0 line 0 of running text here paragraph 0 line 1"), std::string::npos) << md;
}

TEST(Layout, HyphenatedWrapJoinsWithoutHyphen) {
  std::vector<TextItem> items{item("A paragraph with a hyphen-", 72, 100, 11, 5.5f),
                              item("ated word inside it.", 72, 113, 11, 5.5f)};
  EXPECT_EQ(markdown_of({page_of(items)}), "A paragraph with a hyphenated word inside it.");
}

// A version's label alone after a line ending in a page number opens the
// next version's changes; anything else may be the text going on.
TEST(Layout, VersionLabelAfterAPageOpensTheNextVersion) {
  struct Case {
    const char* prev;
    const char* next;
    bool label;
  } cases[] = {
      {"General: Fixed a bug in the options . . . . 1", "v2.0", true},
      {"`\\array`: local to preamble. 26", "v2.0e", true},
      {"General: Initial version . . . . 1", "v1.0a", true},
      {"Added macro . . . 23", "v1.14a", true},
      {"Added macro . . . 23", " v3.10.2 ", true},
      {"Added macro . . . 23", "v1.2.", true},
      {"Added macro . . . 23", "v2", true},
      {"the options . . . 1", "v2.0 of the package", false},  // words after it
      {"the options . . . 1", "very", false},
      {"the options . . . 1", "v", false},
      {"the options . . . 1", "v2..0", false},
      {"the options . . . 1", "v2.0abc", false},
      {"introduced in", "v2.0", false},  // no page before it
      {"as the manual says.", "v2.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_label_after_page(c.prev, c.next), c.label) << c.prev << "|" << c.next;
}

TEST(Layout, HyphenAtLineEndContinuesTheWord) {
  struct Case {
    const char* text;
    const char* next;
    bool joins;
  } cases[] = {
      {"the configu-", "ration", true},
      {"the configu-", "Ration", false},
      {"THE AU-", "THORS OR", true},
      {"THE AU-", "THORS, OR", true},
      {"IN-", "DEMNIFICATION.", true},
      {"THE AU-", "Thors", false},    // a capital opening a normal word
      {"the Au-", "THORS", false},    // not capitals before the hyphen
      {"TYPE A-", "BC", false},       // one letter before the hyphen
      {"USB-", "C PORT", false},      // one letter after it
      {"COVID-", "19 CASES", false},  // a number after it
      {"X-AU-", "THORS", false},      // the part before is itself a compound
      {"THE AU-", "THORSx", false},   // the next word is not all capitals
      {"THE AU- ", "  THORS", true},  // spaces around are ignored
      // A compound's hyphen left open before a conjunction and the word it
      // goes with stays; a word broken before a conjunction further on, or
      // before one closing the text, or before "and" that may be its last
      // syllable, joins as any does.
      {"of a one-", "or twosided document", false},
      {"ein-", "und zweiseitig", false},
      {"oper-", "and stack", true},  // "operand" broken where the patterns allow
      {"spacing commands. Super-", "and subscripted letters", false},  // a prefix before "and"
      {"the (pre-", "and postamble", false},
      {"the sub-", "and", true},  // "and" closing the text
      {"the configu-", "ration or", true},
      {"the configu-", "or", true},
  };
  for (const auto& c : cases) EXPECT_EQ(hyphen_continues(c.text, c.next), c.joins) << c.text << "|" << c.next;
}

TEST(Layout, NumberedLinesBecomeOrderedList) {
  std::vector<TextItem> items{item("1. First item", 72, 100, 11, 5.5f),
                              item("2. Second item", 72, 116, 11, 5.5f)};
  EXPECT_EQ(markdown_of({page_of(items)}), "1. First item\n2. Second item");
}

TEST(Layout, BulletsNestByIndent) {
  std::vector<TextItem> items{item("\u2022 outer item", 72, 100, 11, 5.5f),
                              item("\u2022 inner item", 84, 116, 11, 5.5f),
                              item("\u2022 next outer", 72, 132, 11, 5.5f)};
  EXPECT_EQ(markdown_of({page_of(items)}), "- outer item\n  - inner item\n- next outer");
  // A list read on from above with inner items: an outer item after them
  // is the list's level from there on, and its inner items nest under it.
  std::vector<TextItem> carried{item("\u2022 inner item", 84, 100, 11, 5.5f),
                                item("\u2022 next outer", 72, 116, 11, 5.5f),
                                item("\u2022 its inner item", 84, 132, 11, 5.5f)};
  EXPECT_EQ(markdown_of({page_of(carried)}), "- inner item\n- next outer\n  - its inner item");
}

TEST(Layout, RuledTableBecomesMarkdownTable) {
  auto p = page_of(
      {item("A", 110, 105, 11), item("B", 210, 105, 11), item("1", 110, 125, 11), item("2", 210, 125, 11)});
  for (float y : {100.0f, 120.0f, 140.0f}) p.graphics.push_back(test::hline(100, 300, y));
  for (float x : {100.0f, 200.0f, 300.0f}) p.graphics.push_back(test::vline(x, 100, 140));
  EXPECT_EQ(markdown_of({p}), "| A | B |\n|---|---|\n| 1 | 2 |");
}

TEST(Layout, TwoColumnPageReadsLeftColumnFirst) {
  std::vector<TextItem> items;
  for (int r = 0; r < 30; ++r) {
    items.push_back(item("left words go here " + std::to_string(r), 50, 100.0f + r * 14, 11, 5.5f));
    items.push_back(item("right words go here " + std::to_string(r), 320, 100.0f + r * 14, 11, 5.5f));
  }
  std::string md = markdown_of({page_of(items)});
  auto l29 = md.find("left words go here 29");
  auto r0 = md.find("right words go here 0");
  ASSERT_NE(l29, std::string::npos);
  ASSERT_NE(r0, std::string::npos);
  EXPECT_LT(l29, r0);
}

TEST(Layout, RunningHeaderOnThreePagesIsRemoved) {
  std::vector<PageText> pages;
  for (uint32_t n = 1; n <= 3; ++n) {
    std::vector<TextItem> items{item("Journal of Layout Studies", 200, 30, 9, 4.5f)};
    body(items, 200, 4, "page" + std::to_string(n));
    pages.push_back(page_of(items, n));
  }
  std::string md = markdown_of(std::move(pages));
  EXPECT_EQ(md.find("Journal"), std::string::npos) << md;
  EXPECT_NE(md.find("page3 text line number 0"), std::string::npos);
  EXPECT_NE(md.find("\n\n-----\n\n"), std::string::npos);
}

TEST(Layout, CjkLinesJoinWithoutSpaceAndLatinWithSpace) {
  std::vector<TextItem> cjk{item("中文段落的第一行文字", 72, 100, 11, 11),
                            item("接着第二行文字。", 72, 113, 11, 11)};
  EXPECT_EQ(markdown_of({page_of(cjk)}), "中文段落的第一行文字接着第二行文字。");
  std::vector<TextItem> mixed{item("中文段落的第一行文字", 72, 100, 11, 11),
                              item("and then Latin words", 72, 113, 11, 5.5f)};
  EXPECT_EQ(markdown_of({page_of(mixed)}), "中文段落的第一行文字 and then Latin words");
}

TEST(Layout, BoldShortLineIsHeading) {
  std::vector<TextItem> items{test::bold(item("Methods and Materials", 72, 100, 11, 5.5f))};
  body(items, 120, 3);
  std::string md = markdown_of({page_of(items)});
  EXPECT_EQ(md.rfind("# Methods and Materials\n\n", 0), 0u) << md;
}

TEST(Layout, MonospaceLinesBecomeCodeBlock) {
  auto a = item("#include <vector>", 72, 100, 10, 6),
       b = item("int main() { return std::size(v); }", 72, 112, 10, 6);
  a.font_name = b.font_name = "Courier";
  EXPECT_EQ(markdown_of({page_of({a, b})}),
            "```cpp\n#include <vector>\nint main() { return std::size(v); }\n```");
}

TEST(Layout, DecorativeLines) {
  EXPECT_EQ(markdown_of({page_of(
                {item("Above.", 72, 100, 11), item("* * *", 72, 130, 11), item("Below.", 72, 160, 11)})}),
            "Above.\n\n---\n\nBelow.");
  EXPECT_EQ(markdown_of({page_of(
                {item("Above.", 72, 100, 11), item("- -", 72, 130, 11), item("Below.", 72, 160, 11)})}),
            "Above.\n\nBelow.");
}

TEST(Layout, PageWithoutLinesIsEmpty) { EXPECT_EQ(markdown_of({page_of({})}), "```text\n\n```"); }

// A paragraph of index entries from plain runs and runs in the names' face;
// its text the runs' Markdown.
static LayoutBlock entry_paragraph(const std::vector<std::pair<std::string, bool>>& pieces) {
  LayoutBlock b;
  std::string text;
  for (const auto& [t, code] : pieces) {
    Style style;
    style.code = code;
    b.runs.push_back(InlineRun::text_run(t, style, true));
    text += code ? "`" + t + "`" : t;
  }
  b.kind = BlockKind::paragraph(text, false, false);
  return b;
}

TEST(Layout, OneDotLeadersOfIndexEntries) {
  // A page of change entries whose leaders run several dots, and entries
  // long enough to leave theirs one dot.
  const auto page = [](LayoutBlock last) {
    std::vector<LayoutBlock> blocks;
    for (const char* page : {"113", "126", "139"})
      blocks.push_back(entry_paragraph({{"\\@SITElong", true}, {": added redefinition . . . . " + std::string(page), false}}));
    blocks.push_back(std::move(last));
    return blocks;
  };
  const struct {
    const char* what;
    LayoutBlock last;
    const char* want;
    bool index = false;  // the page read as an index
  } cases[] = {
      {"an entry whole loses its one-dot leader",
       entry_paragraph({{"\\@SITEshort", true}, {": added redefinition . 137", false}}),
       "`\\@SITEshort`: added redefinition 137"},
      // Its rest atop the next page joins it by the leader.
      {"an entry the page's end breaks after a comma keeps it",
       entry_paragraph({{"\\@SITEshort", true}, {": added redefinition . 130,", false}}),
       "`\\@SITEshort`: added redefinition . 130,"},
      {"entries of two columns read as one lose every one",
       entry_paragraph({{"\\@gls@prehook", true},
                        {": new . 211 ", false},
                        {"\\glsgroupheaderfmt", true},
                        {": new . 273", false}}),
       "`\\@gls@prehook`: new 211 `\\glsgroupheaderfmt`: new 273"},
      {"and keep the leaders of several dots",
       entry_paragraph({{"\\@gls@prehook", true},
                        {" . . 213 ", false},
                        {"\\glstreeheaderfmt", true},
                        {": new . 313", false}}),
       "`\\@gls@prehook` . . 213 `\\glstreeheaderfmt`: new 313"},
      // Before a page of one or two figures the dot goes only on an index
      // page: a contents or change-history page keeps it.
      {"an index page's entry before a page of two figures loses it",
       entry_paragraph({{"\\acwcirclearrowup", true}, {" . 79", false}}), "`\\acwcirclearrowup` 79", true},
      {"and before a page of one figure", entry_paragraph({{"\\blacktriangleleft", true}, {" . 8", false}}),
       "`\\blacktriangleleft` 8", true},
      {"a contents page's entry before a page of two figures keeps it",
       entry_paragraph({{"\\acwcirclearrowup", true}, {" . 79", false}}), "`\\acwcirclearrowup` . 79"},
      {"and before a page of one figure", entry_paragraph({{"\\blacktriangleleft", true}, {" . 8", false}}),
       "`\\blacktriangleleft` . 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto blocks = page(c.last);
    drop_one_dot_leaders(blocks, c.index);
    EXPECT_EQ(blocks.back().kind.text, c.want);
    std::string runs;
    for (const auto& r : blocks.back().runs) runs += r.parts[0].style.code ? "`" + r.parts[0].text + "`" : r.parts[0].text;
    EXPECT_EQ(runs, c.want);
    EXPECT_EQ(blocks[0].kind.text, "`\\@SITElong`: added redefinition . . . . 113");
  }
}

TEST(Render, JoinsAndKinds) {
  std::vector<LayoutBlock> blocks(5);
  blocks[0].kind = BlockKind::heading("Title", 9);
  blocks[1].kind = BlockKind::paragraph("a hyphen-", false, false);
  blocks[2].kind = BlockKind::paragraph("ated word", false, false);
  blocks[3].kind.type = BlockType::ListItem;
  blocks[3].kind.text = "one";
  blocks[4].kind.type = BlockType::ListItem;
  blocks[4].kind.text = "two";
  auto r = render_blocks(blocks);
  EXPECT_EQ(r.markdown, "###### Title\n\na hyphenated word\n\n- one\n- two");
  EXPECT_EQ(r.joins, (std::vector<uint8_t>{0, 2, 0, 1}));
}

// Two paragraphs of a page parted inside a word at a hyphen the text has
// written join as one, the hyphen kept.
TEST(Render, WrittenHyphenJoinsParagraphsAndStays) {
  std::vector<LayoutBlock> blocks(2);
  blocks[0].kind = BlockKind::paragraph("send an e-", false, false);
  blocks[1].kind = BlockKind::paragraph("mail now", false, false);
  auto r = render_blocks(blocks);
  EXPECT_EQ(r.markdown, "send an e-mail now");
  EXPECT_EQ(r.joins, (std::vector<uint8_t>{3}));
  blocks[1].kind = BlockKind::paragraph("Mail now", false, false);
  EXPECT_EQ(render_blocks(blocks).markdown, "send an e-\n\nMail now");
}

TEST(Render, TablesAndCode) {
  std::vector<LayoutBlock> blocks(2);
  blocks[0].kind = BlockKind::table({{"a|b", "x\ny"}}, std::vector<std::string>{"H1", "H2"});
  blocks[1].kind.type = BlockType::Code;
  blocks[1].kind.lines = {"```", "x"};
  EXPECT_EQ(render_blocks(blocks).markdown, "| H1 | H2 |\n|---|---|\n| a\\|b | x y |\n\n~~~\n```\nx\n~~~");
  EXPECT_EQ(styled_text("   ", true, false), "   ");
  EXPECT_EQ(styled_text("t", true, true), "***t***");
}

ProjectedLine line_of(std::vector<TextItem> items) {
  std::vector<ProjectedItem> work;
  for (auto& t : items) work.push_back(make_projected_item(std::move(t)));
  std::vector<size_t> idx(work.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  return build_projected_line(work, idx, {}, {});
}

// The lines classified on `page` (its figures and rules as the lines' neighbours).
std::vector<LayoutBlock> classify_lines_on(const ProjectedPage& page, const std::vector<ProjectedLine>& lines,
                                           const std::vector<SizeLevel>& sizes = {}, bool index_page = false) {
  ClassifyInput in;
  in.lines = &lines;
  in.page = &page;
  in.size_table = &sizes;
  in.tables = std::vector<TableRegion>{};
  in.index_page = index_page;
  return classify_region(std::move(in));
}

std::vector<LayoutBlock> classify_lines(const std::vector<ProjectedLine>& lines,
                                        const std::vector<SizeLevel>& sizes = {}, bool index_page = false) {
  static const ProjectedPage page;
  return classify_lines_on(page, lines, sizes, index_page);
}

std::string block_summary(const std::vector<LayoutBlock>& blocks) {
  std::string s;
  for (const auto& b : blocks) {
    if (!s.empty()) s += " | ";
    s += b.kind.type == BlockType::ListItem    ? "L:"
         : b.kind.type == BlockType::Heading   ? "H:"
         : b.kind.type == BlockType::Paragraph ? "P:"
                                               : "?:";
    s += b.kind.text;
  }
  return s;
}

// A contents list's last column on a page of text, its unnumbered
// entries ("References 5", "Index 5") set a paragraph's white apart: read
// as one paragraph's lines, the entries ran together ("References 5 Index
// 5"). Each stays an entry; the same lines at the text's own leading are a
// paragraph's, and so are lines that end in no page.
TEST(Classify, SpacedContentsEntriesStayApart) {
  struct Case {
    const char* name;
    const char* first;
    float pitch;
    std::string want;
  } cases[] = {
      {"entries a paragraph's white apart", "References 5", 24.4f, "P:References 5 | P:Index 5"},
      {"the text's leading", "References 5", 13.0f, "P:References 5 Index 5"},
      {"no page on the line above", "References", 24.4f, "P:References Index 5"},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines{line_of({item(c.first, 302.6f, 425.6f, 10.9f)}),
                                     line_of({item("Index 5", 302.6f, 425.6f + c.pitch, 10.9f)})};
    EXPECT_EQ(block_summary(classify_lines(lines)), c.want) << c.name;
  }
}

// An index's entries in the doc package's form, a command's name in
// typewriter type and its references in the text's face. Lines nearly all
// typewriter type were set as one-line listings: a name long enough to
// leave its leader no room ("\ReDeclareRobActChar 44"), and a column's last
// line, a name alone or with its leader's first dot, whose references stand
// atop the next column. On an index page each stays an entry.
TEST(Classify, IndexEntriesOfLongNamesAreNoListings) {
  auto code = [](std::string t, float x, float y) {
    auto c = item(std::move(t), x, y);
    c.font_name = "CMTT10";
    return c;
  };
  struct Case {
    const char* name;
    std::vector<ProjectedLine> lines;
  };
  Case cases[] = {
      {"references after a long name",
       {line_of({code("\\makepoundother", 0, 0), item(". . . . 48", 90, 0)}),
        line_of({code("\\ReDeclareRobActChar", 0, 12), item("44", 104, 12)}),
        line_of({code("\\MakeVisible", 0, 24), item(". . . . . . 174", 80, 24)})}},
      {"a name and its leader's first dot at the column's foot",
       {line_of({code("\\@GALOISalphaarrowwidth", 0, 0), item(". . 24, 60", 120, 0)}),
        line_of({code("\\@GALOIScolor", 0, 12), item(". . . . 1, 5, 6", 70, 12)}),
        line_of({code("\\@GALOISalphadepth", 0, 24), item(".", 95, 24)})}},
      {"a name alone at the column's foot",
       {line_of({code("\\@GALOISleftarrow", 0, 0), item(". . . . 77, 128", 90, 0)}),
        line_of({code("\\@GALOISmytwoheadleftarrow", 0, 12), item(". 158, 159", 132, 12)}),
        line_of({code("\\@GALOISrightarrowfill", 0, 24)})}},
  };
  for (auto& c : cases) {
    auto blocks = classify_lines(c.lines, {}, true);
    ASSERT_EQ(blocks.size(), 3u) << c.name << ": " << block_summary(blocks);
    for (const auto& b : blocks)
      EXPECT_EQ(b.kind.type, BlockType::Paragraph) << c.name << ": " << block_summary(blocks);
  }
}

// An index entry's references wrapped onto the lines under it are one
// entry with it: over lines boxed taller than their leading (`nameref`'s,
// each line's box overlapping the next), after references that a leader
// left deeper than the hanging indent, and atop a column, where the
// entry's first line is in the column before, and under a term set a
// little larger than they are (`memman`'s "hyperref (package)").
TEST(Classify, IndexReferencesWrappedOntoLinesJoinTheirEntry) {
  auto at = [](std::string t, float x, float y, float height) {
    auto c = item(std::move(t), x, y, 9.0f, 4.5f);
    c.height = height;
    return c;
  };
  auto code = [&](std::string t, float x, float y, float height) {
    auto c = at(std::move(t), x, y, height);
    c.font_name = "CMTT9";
    return c;
  };
  struct Case {
    const char* name;
    std::vector<ProjectedLine> lines;
    std::string entry;  // the first paragraph's text, a name as code
  };
  Case cases[] = {
      {"lines boxed taller than their leading",
       {line_of({code("\\begingroup", 0, 0, 13), at(". . . . 17,", 50, 0, 13)}),
        line_of({at("30, 48, 68, 91,", 29.9f, 10.95f, 13)}),
        line_of({at("240, 279, 305,", 29.9f, 21.9f, 13)}),
        line_of({at("395, 397, 398, 408", 29.9f, 32.85f, 13)}),
        line_of({code("\\ch@pt@c", 0, 43.8f, 13), at(". . 160, 165, 170", 40, 43.8f, 13)})},
       "`\\\\begingroup` . . . . 17, 30, 48, 68, 91, 240, 279, 305, 395, 397, 398, 408"},
      {"references past the leader's room, then the hanging indent",
       {line_of({code("\\RV@cottage", 0, 0, 8), at(". . . . . . . . . . . . .", 52, 0, 8)}),
        line_of({at("32, 52, 63, 91, 102,", 35.5f, 10.95f, 8)}),
        line_of({at("143, 149, 166,", 29.9f, 21.9f, 8)}), line_of({at("316, 363, 479", 29.9f, 32.85f, 8)}),
        line_of({code("\\RV@fern", 0, 43.8f, 8), at(". . . 14, 37", 40, 43.8f, 8)})},
       "`\\\\RV@cottage` . . . . . . . . . . . . . 32, 52, 63, 91, 102, 143, 149, 166, 316, 363, 479"},
      {"a column opening with an entry's rest",
       {line_of({at(". 12, 31, 60, 67, 87,", 31.0f, 0, 8)}),
        line_of({at("148, 178, 182,", 29.9f, 10.95f, 8)}), line_of({at("253, 313, 455", 29.9f, 21.9f, 8)}),
        line_of({code("\\RV@cottage", 0, 32.85f, 8), at(". . . . 42, 71", 52, 32.85f, 8)})},
       ". 12, 31, 60, 67, 87, 148, 178, 182, 253, 313, 455"},
      {"a term set a little larger than its references",
       {line_of({item("hyperref (package), xxv, xxix, 107, 151,", 0, 0, 10.66f, 4.5f)}),
        line_of({item("155, 162, 166, 172, 201, 255, 302,", 39.9f, 12.2f, 9.96f, 4.5f)}),
        line_of({item("311, 312, 349", 39.9f, 24.1f, 9.96f, 4.5f)}),
        line_of({item("hyphenation, 247", 0, 36.1f, 9.96f, 4.5f)})},
       "hyperref (package), xxv, xxix, 107, 151, 155, 162, 166, 172, 201, 255, 302, 311, 312, 349"},
  };
  for (auto& c : cases) {
    auto blocks = classify_lines(c.lines, {}, true);
    ASSERT_EQ(blocks.size(), 2u) << c.name << ": " << block_summary(blocks);
    EXPECT_EQ(blocks[0].kind.type, BlockType::Paragraph) << c.name << ": " << block_summary(blocks);
    EXPECT_EQ(blocks[0].kind.text, c.entry) << c.name;
  }
}

// On an index page each group is headed by its letter in bold, and the
// group of a package's active character by that character alone: a heading
// too. Off an index page a lone bold symbol is no heading.
TEST(Classify, IndexGroupHeadOfASymbolIsAHeading) {
  auto code = [](std::string t, float x, float y) {
    auto c = item(std::move(t), x, y);
    c.font_name = "CMTT10";
    return c;
  };
  for (bool index : {true, false}) {
    std::vector<ProjectedLine> lines = {
        line_of({test::bold(item("R", 50, 0))}),
        line_of({code("\\ReDeclareRobActChar", 0, 12), item("44", 104, 12)}),
        line_of({test::bold(item("\u00A3", 50, 36))}),
        line_of({code("\\\u00A3", 0, 48), item(". . . 41, 47", 20, 48)}),
    };
    auto blocks = classify_lines(lines, {}, index);
    ASSERT_EQ(blocks.size(), 4u) << block_summary(blocks);
    EXPECT_EQ(blocks[0].kind.type, BlockType::Heading) << block_summary(blocks);
    EXPECT_EQ(blocks[2].kind.type, index ? BlockType::Heading : BlockType::Paragraph)
        << block_summary(blocks);
    EXPECT_EQ(blocks[2].kind.text, "\u00A3");
  }
}

// A run glued from a typewriter word and the Chinese sentence after it in a
// face of its own (a command broken over the line end) is a line of text,
// though the run bears the typewriter face's name; glued to more typewriter
// text it is a listing's line.
// A paragraph's short last line at the margin, its middle where the
// bullets of the list under it stand, each bullet a run of its own: the
// bullets' middles are their edges, no centre of a column, and the line
// goes on from the one above it.
TEST(Layout, ShortLastLineOverLoneBulletsIsNoCentredLine) {
  std::vector<TextItem> items{
      item("\u8bd5\u5377\u6392\u7248\u662f\u4e2d\u5c0f\u5b66\u6559\u5e08\u7ecf\u5e38\u9047"
           "\u5230\u7684\u9700\u6c42\uff0c\u76ee\u524d\u5728\u7f51\u4e0a\u53ef\u4ee5\u627e"
           "\u5230\u7684\u8bd5\u5377\u6392\u7248\u76f8\u5173\u6587\u7c7b\u6216",
           147, 674, 10.5f, 10.5f),
      item("\u5b8f\u5305\u6709\uff1a", 126, 690.4f, 10.5f, 10.5f)};
  const char* names[] = {"\u5415\u8350\u745e", "\u80e1\u632f\u9707", "\u9c8d\u5b8f\u660c"};
  float y = 708.7f;
  for (const char* name : names) {
    items.push_back(wide(item("\u2022", 147, y, 10.5f), 4));
    items.push_back(item(name, 156, y, 10.5f, 10.5f));
    y += 16.4f;
  }
  const auto md = markdown_of({page_of(items)});
  EXPECT_NE(md.find("\u6587\u7c7b\u6216\u5b8f\u5305\u6709\uff1a\n\n- \u5415\u8350\u745e"), std::string::npos)
      << md;
}

TEST(Layout, ChineseTextGluedToATypewriterWordIsNoListing) {
  struct Case {
    const char* second_font;
    const char* want;
  };
  const Case cases[] = {
      {"JHIJIW+FandolSong-Regular", "P:`ment` \u73af\u5883\u5f53\u4e2d\u7684\u5185\u5bb9\u3002"},
      {"NOXWZP+CMUTypewriter-Light", "?:"},
  };
  for (const auto& c : cases) {
    auto run = item("ment \u73af\u5883\u5f53\u4e2d\u7684\u5185\u5bb9\u3002", 72, 100, 10, 8);
    run.font_name = "NOXWZP+CMUTypewriter-Light";
    auto word = run, text = run;
    word.text = "ment ";
    word.width = 25;
    text.text = "\u73af\u5883\u5f53\u4e2d\u7684\u5185\u5bb9\u3002";
    text.x = 97;
    text.width = 80;
    text.font_name = c.second_font;
    auto line = line_of({run});
    line.components = {{word, text}};
    EXPECT_EQ(block_summary(classify_lines({line})), c.want) << c.second_font;
  }
}

// After a list item that ended short of the right margin, a line whose first
// word would have fitted there is no continuation of the item, when the item
// ends a sentence there or the line opens like one, or the line stopped well
// short: TeX leaves a ragged line a little short where that word would have
// fitted and goes on with the sentence below. The word runs from the line's
// first character to the first white space, so a line that starts with a
// space has an empty first word.
TEST(Classify, ListContinuationAfterShortLineMeasuresFirstWord) {
  // The item ends a little short of the body's
  // right edge: room for "tiny", not for it and three ems more.
  const std::string item_line = "a list item that stops a little short of the right margin";
  const std::string short_item = "a short list item";
  struct Case {
    std::string item;
    std::string first_item;
    std::string want;
  } cases[] = {
      {item_line, "unbelievablylongword and more",
       "L:" + item_line + " unbelievablylongword and more closing words"},
      {item_line, "Tiny and more", "L:" + item_line + " | P:Tiny and more closing words"},
      {item_line + ".", "tiny and more", "L:" + item_line + ". | P:tiny and more closing words"},
      {item_line + ";", "tiny and more", "L:" + item_line + "; | P:tiny and more closing words"},
      {item_line, "a) tiny and more", "L:" + item_line + " | P:a) tiny and more closing words"},
      {short_item, "tiny and more", "L:" + short_item + " | P:tiny and more closing words"},
      // The sentence goes on under a line TeX broke short.
      {item_line, "tiny and more", "L:" + item_line + " tiny and more closing words"},
      {item_line + ",", "tiny and more", "L:" + item_line + ", tiny and more closing words"},
      {item_line + ".", "unbelievablylongword and more",
       "L:" + item_line + ". unbelievablylongword and more closing words"},
      {item_line + ".", " unbelievablylongword and more",
       "L:" + item_line + ". | P:unbelievablylongword and more closing words"},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int k = 0; k < 3; ++k)
      lines.push_back(line_of(
          {item("a full line of body text that runs all the way to the right margin x" + std::to_string(k),
                72, 40.0f + k * 13, 11, 5.5f)}));
    lines.push_back(line_of({item("\u2022 " + c.item, 72, 100, 11, 5.5f)}));
    lines.push_back(
        line_of({item(c.first_item, 72, 113, 11, 5.5f), item("closing words", 260, 113, 11, 5.5f)}));
    auto blocks = classify_lines(lines);
    ASSERT_GE(blocks.size(), 2u);
    blocks.erase(blocks.begin());
    EXPECT_EQ(block_summary(blocks), c.want) << "'" << c.item << "' '" << c.first_item << "'";
  }
}

// A spaced dash carried over a break opens the next line of a paragraph set
// ragged right: the line before stops short only by the dash and the word
// after it, which would not have fitted there. A dash-led line after a line
// with room for its dash and first word is an item of its own.
TEST(Classify, DashLedLineAfterARaggedBreakGoesOn) {
  const std::string full = "a full line of body text that runs all the way to the right margin x";
  struct Case {
    std::string before, dash_line, want;
  } cases[] = {
      {"a ragged line of text that stops before the dash", "\u2014 unbelievablylongwordsandmore goes on",
       " a ragged line of text that stops before the dash \u2014 unbelievablylongwordsandmore goes on"},
      {"a short line", "\u2014 tiny and more", " a short line | P:\u2014 tiny and more"},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int k = 0; k < 3; ++k)
      lines.push_back(line_of({item(full + std::to_string(k), 72, 40.0f + k * 13, 11, 5.5f)}));
    lines.push_back(line_of({item(c.before, 72, 79, 11, 5.5f)}));
    lines.push_back(line_of({item(c.dash_line, 72, 92, 11, 5.5f)}));
    auto blocks = classify_lines(lines);
    const std::string got = block_summary(blocks);
    const std::string head = "P:" + full + "0 " + full + "1 " + full + "2";
    ASSERT_TRUE(got.starts_with(head)) << got;
    EXPECT_EQ(got.substr(head.size()), c.want);
  }
}

// Items set in under a paragraph, each opened by a dash, their further
// lines hung deeper: an item's full first line runs on into its hung line,
// which stays its own, though the run of hung lines under the paragraph
// ends there. A verse set in under a short line, its middle lines set in
// by hand, is no such list: its short second line opens nothing.
TEST(Classify, LineHungUnderAnItemSetInUnderAParagraphStaysWithIt) {
  const std::string full = "a full line of body text that runs all the way to the right margin x";
  // Ends where the paragraph's full lines end, from 16 points in.
  auto item_line = [&](const std::string& head) {
    std::string t = "\u2014 " + head + " ";
    while (t.size() < full.size()) t += "x";
    return t;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, float>> lines;  // text, x, after the paragraph
    std::string want;                                  // a block read so
  } cases[] = {
      {"options",
       {{"the options are:", 72},
        {"\u2014 scale = factor.", 88},
        {item_line("opacity"), 88},
        {"when it is below one.", 104},
        {item_line("width"), 88},
        {"the ratio is kept.", 104},
        {item_line("height"), 88},
        {"the ratio is kept too.", 104}},
       " | P:" + item_line("opacity") + " when it is below one. | "},
      {"verse",
       {{"is typeset as:", 72},
        {"There was an old party of Lyme", 97},
        {"Who married three wives at one time.", 97},
        {"When asked: Why the third?", 119},
        {"He replied: One's absurd,", 119},
        {"And bigamy, sir, is a crime.", 97}},
       " | P:There was an old party of Lyme Who married three wives at one time. | "},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int k = 0; k < 3; ++k)
      lines.push_back(line_of({item(full + std::to_string(k), 72, 40.0f + k * 13, 11, 5.5f)}));
    float y = 79;
    for (const auto& [text, x] : c.lines) lines.push_back(line_of({item(text, x, y, 11, 5.5f)})), y += 13;
    const std::string got = block_summary(classify_lines(lines));
    EXPECT_NE(got.find(c.want), std::string::npos) << c.name << "\n" << got;
  }
}

// Lines numbered one after another, each number set apart before a text
// that starts at one edge: the rows of a table of styles are an entry a
// line, though the widest leaves no room for the next number; a
// manuscript's line numbers kept before its prose, the sentence going on
// in lower case, leave it one paragraph, and so do a chart's row labels
// before glyphs, no word after them.
TEST(Classify, NumberedRowsSetApartAreEntriesButNumberedProseGoesOn) {
  const std::string full = "a full line of body text that runs all the way to the right margin x";
  struct Case {
    const char* name;
    std::vector<std::string> texts;  // after the numbers 1, 2, 3
    std::string want;
  } cases[] = {
      {"table",
       {"Marks in a row with no ruling", "Marks grouped by five under a heading and ruled",
        "Words with no ruling"},
       "1 Marks in a row with no ruling | P:2 Marks grouped by five under a heading and ruled | P:3 Words "
       "with no ruling"},
      {"prose",
       {"The distance on the right margin is set by the", "width of the numbers and the space before",
        "them, both ten points by default."},
       "1 The distance on the right margin is set by the 2 width of the numbers and the space before 3 "
       "them, both ten points by default."},
      {"glyph chart",
       {"\u0102 \u0104 \u0106 \u010C", "\u0158 \u015A \u0160 \u015E", "\u00C0 \u00C1 \u00C2 \u00C3"},
       "1 \u0102 \u0104 \u0106 \u010C 2 \u0158 \u015A \u0160 \u015E 3 \u00C0 \u00C1 \u00C2 \u00C3"},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int k = 0; k < 3; ++k)
      lines.push_back(line_of({item(full + std::to_string(k), 72, 40.0f + k * 13, 11, 5.5f)}));
    float y = 79;
    for (size_t k = 0; k < c.texts.size(); ++k, y += 13)
      lines.push_back(
          line_of({item(std::to_string(k + 1), 90, y, 11, 5.5f), item(c.texts[k], 110, y, 11, 5.5f)}));
    const std::string got = block_summary(classify_lines(lines));
    EXPECT_NE(got.find(c.want), std::string::npos) << c.name << "\n" << got;
  }
}

// A heading that wraps past 140 characters is taken back as a paragraph; a
// paragraph begun after it keeps its place behind it.
TEST(Classify, OverlongHeadingWrapIsTakenBackInOrder) {
  const std::string first =
      "Alpha Heading Words That Fill Up Most Of The First Line Of This Large Title Here";
  const std::string second = "Beta Words That Carry The Same Large Title On To A Second Line Below";
  auto heading_line = [](const std::string& t, float y) { return line_of({item(t, 72, y, 20, 6)}); };
  auto note = line_of({item("small note beside the title", 420, 104, 11, 5.5f)});
  struct Case {
    bool note_between;
    std::string want;
  } cases[] = {
      {false, "P:" + first + " " + second},
      {true, "P:" + first + " | P:small note beside the title | P:" + second},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines{heading_line(first, 100)};
    if (c.note_between) lines.push_back(note);
    lines.push_back(heading_line(second, 124));
    EXPECT_EQ(block_summary(classify_lines(lines, {{20, 1}})), c.want) << c.note_between;
  }
}

// A bold head's wrap goes on under it only where no paragraph came between
// in its column: a line with a sentence's end inside it opens one, and the
// line under it is that paragraph's, in its order. A line of prose beside
// the head's words (a box's links beside its head) leaves the wrap as it is.
TEST(Classify, HeadWrapPastAParagraphKeepsTheOrder) {
  auto bold_line = [](const char* t, float x, float y) {
    return line_of({test::bold(item(t, x, y, 11, 5.5f))});
  };
  struct Case {
    std::vector<ProjectedLine> lines;
    std::string want;
  } cases[] = {
      {{bold_line("Robots take many shapes and", 72, 100),
        bold_line("sizes. They serve us well, and", 72, 113),
        bold_line("each is a machine that is", 72, 126)},
       "H:Robots take many shapes and | P:sizes. They serve us well, and each is a machine that is"},
      {{bold_line("License", 72, 100), line_of({item("See the notes. Free licenses", 300, 106, 11, 5.5f)}),
        bold_line("types", 72, 113)},
       "H:License types | P:See the notes. Free licenses"},
  };
  for (const auto& c : cases) EXPECT_EQ(block_summary(classify_lines(c.lines)), c.want);
}

// A side of a page read as running text or as a table's column. A narrow
// justified column of long words sets few words a line, as a table's short
// cells do; its words broken at the line ends, at a flush right edge, tell
// it apart.
TEST(PageLayout, NarrowJustifiedColumnIsProse) {
  const std::vector<const char*> column = {"die genossenschaftlich verbun-", "denen Milchviehhalter arbei-",
                                           "ten nach strengen Vorgaben:",    "Weidegang im Sommer, Fut-",
                                           "ter aus der eigenen Region,",    "regelmäßige Kontrollen der",
                                           "Ställe und der Milchgüte. Ver-", "stöße gegen die Regeln wer-",
                                           "den mit dem Ausschluss aus",     "der Genossenschaft geahndet."};
  const std::vector<const char*> descriptions = {
      "sets the page width", "sets the page height", "the inner margin", "the outer margin",
      "the head's height",   "white under the head", "the foot's depth", "the column gap",
      "the rule's width",    "the rule's colour"};
  struct Case {
    const char* name;
    const std::vector<const char*>& texts;
    bool ragged, prose;
  };
  const Case cases[] = {
      {"justified, words broken at its edge", column, false, true},
      {"a description column, flush, nothing broken", descriptions, false, false},
      {"words broken but ragged at the right", column, true, false},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (size_t k = 0; k < c.texts.size(); ++k) {
      TextItem t = item(c.texts[k], 72, 100 + 11.0f * float(k), 9);
      // Flush lines fill the 100 pt measure; the last one, or every one of
      // a ragged column, stops short of it.
      const bool last = k + 1 == c.texts.size();
      t.width = c.ragged ? 80.0f + float(k % 3) * 6 : last ? 70.0f : 100.0f;
      lines.push_back(line_of({t}));
    }
    std::vector<const ProjectedLine*> side;
    for (auto& l : lines) side.push_back(&l);
    EXPECT_EQ(is_prose_side(side, 72, 172), c.prose) << c.name;
  }
}

// A line at a heading's size is no heading when it holds only symbols or
// math letters (a table cell's glyph at the text's size), or when it stands
// in three pieces more than an em apart (a table's head row); a letter of
// an index's groups, a numbered title and one of two words stay headings.
TEST(Classify, HeadingSizeLinesOfGlyphsOrColumnHeadsAreNoHeadings) {
  struct Case {
    std::vector<std::pair<std::string, float>> pieces;  // text, x
    std::string want;
  } cases[] = {
      {{{"\U0001D44A", 72}}, "P:\U0001D44A"},
      {{{"\u2A09 \u2A09", 72}}, "P:\u2A09 \u2A09"},
      {{{"usv", 72}, {"Macro", 160}, {"Description", 260}}, "P:usv Macro Description"},
      {{{"A", 72}}, "H:A"},
      {{{"2", 72}, {"Results", 110}}, "H:2 Results"},
      {{{"Results", 72}}, "H:Results"},
      // Figures alone name nothing: an operator with its limit, a row of
      // old-style digits; a section number before its title does.
      {{{"\u2A09 0", 72}}, "P:\u2A09 0"},
      {{{"2 3 6 7 8 9", 72}}, "P:2 3 6 7 8 9"},
      {{{"2.8 \\\\", 72}}, "H:2.8 \\\\"},
      // A glyph table's row with its glyphs at the text's size.
      {{{"u+1d727 \U0001D727 \U0001D727 \U0001D727 \U0001D727 \U0001D474 mbfitMu", 72}},
       "P:u+1d727 \U0001D727 \U0001D727 \U0001D727 \U0001D727 \U0001D474 mbfitMu"},
      {{{"The \U0001D45B-body problem", 72}}, "H:The \U0001D45B-body problem"},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    for (const auto& [text, x] : c.pieces) items.push_back(item(text, x, 100, 20, 10));
    EXPECT_EQ(block_summary(classify_lines({line_of(items)}, {{20, 1}})), c.want) << c.want;
  }
}

TEST(InlineRuns, MixedStylesAndEscapes) {
  auto line = line_of({item("plain", 0, 0), test::bold(item("bold", 30, 0))});
  EXPECT_EQ(runs_markdown(line_runs(line)), "plain **bold**");
  auto uniform = line_of({item("a_b", 0, 0)});
  EXPECT_EQ(runs_markdown(line_runs(uniform)), "a\\_b");
  auto code = item("x`y", 0, 0);
  code.font_name = "Courier";
  auto coded = line_of({item("use", 0, 0), code});
  coded.items[1].x = 30;
  EXPECT_EQ(runs_markdown(line_runs(coded)), "use `` x`y ``");
}

// A head in bold but for a word in another face (a package's name in
// sans type) or for code words is mostly bold; a regular line with a bold
// word in it is not.
TEST(InlineRuns, MostlyBold) {
  auto code = [](std::string t, float x) {
    auto c = item(std::move(t), x, 0);
    c.font_name = "CMTT10";
    return c;
  };
  struct Case {
    const char* name;
    ProjectedLine line;
    bool want;
  } cases[] = {
      {"a word in sans",
       line_of({test::bold(item("How to migrate to the regular", 0, 0)), item("caption", 150, 0),
                test::bold(item("package?", 190, 0))}),
       true},
      {"code words",
       line_of({test::bold(item("1.1 The", 0, 0)), code("\\arcpartition", 40),
                test::bold(item("macro", 120, 0))}),
       true},
      {"all bold", line_of({test::bold(item("Options & Arguments", 0, 0))}), true},
      {"a bold word in text",
       line_of({item("The files created by", 0, 0), test::bold(item("update-mime-database", 105, 0)),
                item("are listed here:", 210, 0)}),
       false},
      {"regular", line_of({item("Mira Okafor", 0, 0)}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(mostly_bold(c.line), c.want) << c.name;
}

TEST(InlineRuns, LinksAndStrike) {
  InlineRun link;
  link.link = "http://x.org/a b";
  link.parts.push_back(StyledText{"t", Style{}, true});
  EXPECT_EQ(run_markdown(link), "[t](<http://x.org/a b>)");
  StyledText s{"x", Style{true, false, false, true}, true};
  EXPECT_EQ(text_markdown(s), "~~**x**~~");
}

// A link whose box ends inside a word of its run (laid over another
// text's words, or set a little off its own) gives that word whole to the
// side holding more of it, the side outside the link on a tie; white left
// alone in the link stays between the words round it.
TEST(InlineRuns, LinkEdgesInsideWordsKeepTheWordsWhole) {
  struct Span {
    const char* text;
    const char* link;
    float white = 0;       // before the span, in points
    bool cut_end = false;  // the link's box ends inside its last glyph
  };
  struct Case {
    std::vector<Span> spans;
    const char* want;
  } cases[] = {
      {{{"Deze s", nullptr}, {"ite gebruik", "u"}, {"t cookies", nullptr}},
       "Deze [site gebruikt](u) cookies"},
      {{{"the package ", nullptr}, {"xparse", "u"}, {"2. Their", nullptr}},
       "the package [xparse](u)2. Their"},
      {{{"\u8bba\u575b\u6709", nullptr}, {"\u6c34\u6728", "u"}}, "\u8bba\u575b\u6709[\u6c34\u6728](u)"},
      {{{"Jo", nullptr}, {"in the talk", "u"}}, "Join [the talk](u)"},
      {{{"ga je a", nullptr}, {"kkoord", "u"}, {" met", nullptr}}, "ga je [akkoord](u) met"},
      {{{"g", nullptr}, {"a j", "u"}, {"e akkoord", nullptr}}, "ga je akkoord"},
      {{{"see ", nullptr}, {"tools", "u"}, {" here", nullptr}}, "see [tools](u) here"},
      {{{"see ", nullptr}, {"tools", "u"}, {". Here", nullptr}}, "see [tools](u). Here"},
      {{{"ISBN", "u"}, {"978052", "v"}}, "[ISBN](u)[978052](v)"},
      {{{"its ", nullptr}, {"transpose", "u"}, {"\u2014that is", nullptr}},
       "its [transpose](u)\u2014that is"},
      // A word space lost at the link's end: white parts the two words.
      {{{"I was ", nullptr}, {"willing", "u"}, {"to overlook", nullptr, 2.5f}},
       "I was [willing](u) to overlook"},
      // A link opening between words ends where the next word opens: its
      // word space lost, or a word cut, it is left as it stands.
      {{{"As ", nullptr}, {"Madrigal", "u"}, {"reports", nullptr}}, "As [Madrigal](u)reports"},
      // Unless its box ends inside its last glyph: a box not set for
      // these letters, and the word was cut.
      {{{"doors. ", nullptr}, {"readin", "u", 0, true}, {"g further", nullptr}},
       "doors. [reading](u) further"},
  };
  for (const auto& c : cases) {
    std::string all;
    for (const auto& sp : c.spans) all += sp.text;
    auto it = item(all, 0, 0);
    float x = 0;
    for (const auto& [t, l, white, cut_end] : c.spans) {
      auto sp = item(t, x + white, 0);
      x = sp.x + sp.width;
      if (l) sp.link_uri = l;
      sp.link_cut_end = cut_end;
      it.spans.push_back(std::move(sp));
    }
    EXPECT_EQ(runs_markdown(line_runs(line_of({it}))), c.want) << all;
  }
}

// A command's backslash drawn in another face than the typewriter name it
// opens, set against it, is the name's: the code span holds both. Apart
// from the name, inside a word, before no name or after a name in another
// style, it stays out. (Each run is shown with its own text, code between
// backticks.)
TEST(InlineRuns, BackslashSetAgainstACodeNameOpensIt) {
  struct Span {
    const char* text;
    bool code;
    float white = 0;  // before the span, in points
    bool slanted = false;
  };
  struct Case {
    const char* what;
    std::vector<Span> spans;
    const char* want;
  } cases[] = {
      {"after words",
       {{"the commands are \\", false}, {"supp", true}, {" and", false}},
       "the commands are `\\supp` and"},
      {"alone", {{"\\", false}, {"bsup", true}}, "`\\bsup`"},
      {"an inner name", {{"see \\", false}, {"@tempa", true}}, "see `\\@tempa`"},
      {"white before the name",
       {{"the commands are \\", false}, {"supp", true, 3}},
       "the commands are \\`supp`"},
      {"inside a word", {{"a\\", false}, {"supp", true}}, "a\\`supp`"},
      {"before no name", {{"set \\", false}, {"{x}", true}}, "set \\`{x}`"},
      {"in brackets",
       {{"caption tags (\\", false}, {"fnum@figure", true}, {")", false}},
       "caption tags (`\\fnum@figure`)"},
      {"after a name", {{"\\def", true}, {"\\", false}, {"foo", true}}, "`\\def\\foo`"},
      {"after a name in another style",
       {{"home", true, 0, true}, {"\\", false}, {"localtexmf", true}},
       "`home`\\`localtexmf`"},
  };
  for (const auto& c : cases) {
    std::string all;
    for (const auto& sp : c.spans) all += sp.text;
    auto it = item(all, 0, 0);
    float x = 0;
    for (const auto& [t, code, white, slanted] : c.spans) {
      auto sp = item(t, x + white, 0);
      x = sp.x + sp.width;
      if (code) sp.font_name = slanted ? "Courier-Oblique" : "CMTT10";
      it.spans.push_back(std::move(sp));
    }
    std::string got;
    for (const auto& r : line_runs(line_of({it})))
      for (const auto& p : r.parts) got += p.style.code ? "`" + p.text + "`" : p.text;
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(InlineRuns, CutFront) {
  RunList plain = single_run("1. word", Style{}, true);
  auto cut = cut_runs_front(plain, 3);
  ASSERT_TRUE(cut);
  EXPECT_EQ(runs_markdown(*cut), "word");
  RunList mixed = single_run("1.", Style{true, false, false, false}, true);
  append_runs(mixed, single_run(" word", Style{}, true));
  auto c2 = cut_runs_front(mixed, 7);
  ASSERT_TRUE(c2);
  EXPECT_EQ(runs_markdown(*c2), "word");
  EXPECT_FALSE(cut_runs_front(mixed, 3));
  EXPECT_FALSE(cut_runs_front(single_run("a_b", Style{}, true), 2));
}

TEST(InlineRuns, JoinRunsAcrossSeam) {
  RunList a = single_run("hyphen-", Style{}, true);
  join_runs(a, true, single_run("ated", Style{}, true));
  EXPECT_EQ(runs_markdown(a), "hyphenated");
  RunList b = single_run("bold", Style{true, false, false, false}, true);
  join_runs(b, false, single_run("  next", Style{}, true));
  EXPECT_EQ(runs_markdown(b), "**bold** next");
}

TEST(Paragraphs, JoinRules) {
  struct Case {
    std::string prev, next, want;
  } cases[] = {
      {"hyphen-", "ated", "hyphenated"},
      // A compound's hyphen between capitalised words and one after a
      // one-letter term are written: they stay, with no space; a word in
      // capitals joins; a word in lower case before a capital keeps apart.
      {"Addison-", "Wesley, 1990", "Addison-Wesley, 1990"},
      {"the AU-", "THORS come", "the AUTHORS come"},
      {"s\u00E9para-", "G\u00E9n\u00E9ral", "s\u00E9para- G\u00E9n\u00E9ral"},
      {"node b-", "c is", "node b-c is"},
      {"an e-", "mail", "an e-mail"},
      {"(x-", "ray)", "(x-ray)"},
      {"2-", "3", "2-3"},
      // TeX hyphenates no figures: a hyphen before a number on the next
      // line is written; a word opening with figures is no number.
      {"e.g. DCMC-", "1, and", "e.g. DCMC-1, and"},
      {"set ISO-", "8859-1 as", "set ISO-8859-1 as"},
      {"only applica-", "11pt ble", "only applica- 11pt ble"},
      // TeX breaks a code-like token (an underscore in it) only at its own
      // hyphens: a hyphen closing one that holds another is written; one
      // with no hyphen before, or a word after figures, breaks as any.
      {"date (YYYY-MM-DD_HH-mm-", "SS).log", "date (YYYY-MM-DD_HH-mm-SS).log"},
      {"the file_na-", "me here", "the file_name here"},
      {"a well-be-", "haved one", "a well-behaved one"},
      {"LaTeX 2.09-Kompatibi-", "lit\u00E4tsmodus", "LaTeX 2.09-Kompatibilit\u00E4tsmodus"},
      {"中文", "文字", "中文文字"},
      {"see https://example.org/path/", "to/file?x=1", "see https://example.org/path/to/file?x=1"},
      {"see https://example.org/path", "and more words", "see https://example.org/path and more words"},
      {"see https://example.org/a-", "word", "see https://example.org/a-word"},
      {"go", "https://b.org", "go https://b.org"},
      {"from ftp://ftp.example.de/", "tex-archive/info/", "from ftp://ftp.example.de/tex-archive/info/"},
      {"from ftp://ftp.", "example.de/pub/tex.", "from ftp://ftp.example.de/pub/tex."},
      {"from ftp://ftp.example.de/pub", "or the mirrors", "from ftp://ftp.example.de/pub or the mirrors"},
      {"see ftp://a.org/", "ftp://b.org/", "see ftp://a.org/ ftp://b.org/"},
      // The address's scheme or host in any case.
      {"see HTTPS://EXAMPLE.ORG/path/", "to/file?x=1", "see HTTPS://EXAMPLE.ORG/path/to/file?x=1"},
      {"see (Www.example.org/path/", "to/file?x=1", "see (Www.example.org/path/to/file?x=1"},
      // An emphasis over the line break is one span, a broken word whole.
      {"an *example propo-*", "*sition text.*", "an *example proposition text.*"},
      {"**Bold words**", "**go on.**", "**Bold words go on.**"},
      {"*italic*", "**bold**", "*italic* **bold**"},
      {"a \\*", "*b*", "a \\* *b*"},
      // A bold one that ends at the broken word, the word going on in the
      // text's face, closes inside the whole word; an italic one keeps its
      // hyphen (an example's piece of a word), as does a hyphen set apart.
      {"**and fibre prod-**", "ucts) 33", "**and fibre prod**ucts) 33"},
      {"*з´о-шит, слов-*", "між голосними", "*з´о-шит, слов-* між голосними"},
      {"**Note -**", "this section", "**Note -** this section"},
      // So is a typewriter word broken at a hyphen; the hyphen stays.
      {"the `docu-`", "`ment` environment", "the `docu-ment` environment"},
      {"the `docu-`", "`Ment` environment", "the `docu-` `Ment` environment"},
      {"the `SOURCE_DA-`", "`TE_EPOCH` variable", "the `SOURCE_DA-TE_EPOCH` variable"},
      {"the `MACRO-`", "`Name` key", "the `MACRO-` `Name` key"},
      {"using `\\pointPointName-`", "`MinusLinesToOmit`, otherwise",
       "using `\\pointPointName-MinusLinesToOmit`, otherwise"},
      {"the `X-`", "`WINDOW` system", "the `X-` `WINDOW` system"},
      {"`a-`", "`` `b` ``", "`a-` `` `b` ``"},
      // A code name broken after an underscore: the hyphen is the break's.
      {"`\\l__pkg_appendices_-`", "`chapter_level_bool` . . . 349",
       "`\\l__pkg_appendices_chapter_level_bool` . . . 349"},
      {"the `a_-`", "`-b` flag", "the `a_-` `-b` flag"},
      // A hyphen in the text's face after a typewriter word is the break's
      // alone: the word is whole, one span. After one letter it is written.
      {"using `\\renew`-", "`command` to", "using `\\renewcommand` to"},
      {"the `\\Declare`-", "`UnicodeCharacter` command", "the `\\DeclareUnicodeCharacter` command"},
      {"options `figures`-", "`only` and", "options `figuresonly` and"},
      {"from `a`-", "`z` on", "from `a`- `z` on"},
      // A dash closing a line after a word runs on with no space and stays;
      // one set apart from its word keeps the space.
      {"minutes\u2013", "nothing", "minutes\u2013nothing"},
      {"came\u2014", "longer", "came\u2014longer"},
      {"pages 10\u2013", "20", "pages 10\u201320"},
      {"fonts \u2014", "the regular", "fonts \u2014 the regular"},
      {"\u2014", "word", "\u2014 word"},
      {"\u4E2D\u6587\u2014\u2014", "\u6587\u5B57", "\u4E2D\u6587\u2014\u2014\u6587\u5B57"},
      // Thai's words stand without spaces: its lines run on; a Latin word
      // or a Thai figure after it keeps the space.
      {"\u0E01\u0E47\u0E08\u0E30", "\u0E40\u0E1B\u0E47\u0E19",
       "\u0E01\u0E47\u0E08\u0E30\u0E40\u0E1B\u0E47\u0E19"},
      {"\u0E43\u0E0A\u0E49", "LaTeX", "\u0E43\u0E0A\u0E49 LaTeX"},
      {"\u0E14\u0E49\u0E27\u0E22", "\u0E52. \u0E41", "\u0E14\u0E49\u0E27\u0E22 \u0E52. \u0E41"},
      // A minus sign after a term is no hyphen: the formula runs on.
      {"a = b\u2212", "c for", "a = b\u2212c for"},
      {"u + v -", "t again", "u + v - t again"},
  };
  for (const auto& c : cases) {
    std::string buf = c.prev;
    join_text(buf, c.next, c.next, join_tight(c.prev, c.next));
    EXPECT_EQ(buf, c.want) << c.prev << " + " << c.next;
  }
}

// The spellings a document of lines holding `texts` uses.
static std::shared_ptr<const WordForms> word_forms_of(std::initializer_list<const char*> texts) {
  ProjectedPage page;
  for (const char* t : texts) {
    ProjectedLine l;
    l.text = t;
    page.lines.push_back(l);
  }
  WordFormTally tally;
  tally.count(page);
  tally.add(page);
  return tally.finish();
}

// Two lines' texts joined as a paragraph's lines are.
static std::string joined_lines(const char* prev, const char* next) {
  std::string buf = prev;
  join_text(buf, next, next, join_tight(prev, next));
  return buf;
}

// The document's own spellings decide a hyphen at a line's end: a compound
// it writes with its hyphen more often than whole keeps it, a word with a
// capital inside that it writes whole is joined; the line joins consult
// them only while they are in use.
TEST(WordForms, TheDocumentsSpellingsDecideTheHyphen) {
  auto forms = word_forms_of({"a self-contained class, an e-mail and co-operate;",
                               "LaTeX and PostScript-like output", "the email, cooperate and cooperate",
                               "Primes-Indices-Exponents"});
  struct Case {
    const char *before, *next;
    bool keeps, joins;
  } cases[] = {
      {"stays self", "contained when", true, false},
      {"the Self", "Contained", true, false},
      {"the La", "TeX manual", false, true},
      {"the Post", "Script printer", false, true},
      {"to co", "operate", false, false},
      {"an e", "mail", false, false},
      {"Primes-Indices", "Exponents", true, false},
      {"docu", "ment", false, false},
      {"the Post", "Office", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forms->keeps_hyphen(c.before, c.next), c.keeps) << c.before << "-" << c.next;
    EXPECT_EQ(forms->joins_inner_capital(c.before, c.next), c.joins) << c.before << "-" << c.next;
  }
  EXPECT_EQ(joined_lines("stays self-", "contained"), "stays selfcontained");
  EXPECT_EQ(joined_lines("the La-", "TeX manual"), "the La-TeX manual");
  {
    WordFormsInUse use(forms.get());
    EXPECT_EQ(joined_lines("stays self-", "contained"), "stays self-contained");
    EXPECT_EQ(joined_lines("the La-", "TeX manual"), "the LaTeX manual");
    EXPECT_EQ(joined_lines("a docu-", "ment"), "a document");
  }
  EXPECT_EQ(word_forms_in_use(), nullptr);
}

// A prefix in small letters the document writes with its hyphen before a
// capitalised word inside a line keeps the hyphen where it closes a line
// before a capital, with no space; a prefix written only before small
// letters, and a word the document never writes so, stay as a line read
// into another is.
TEST(WordForms, PrefixWrittenBeforeACapitalKeepsItsHyphen) {
  auto forms = word_forms_of({"a non-English word and the tudapub-Klasse", "a half-empty page"});
  WordFormsInUse use(forms.get());
  struct Case {
    const char *prev, *next, *want;
  } cases[] = {
      {"deals with non-", "ASCII letters", "deals with non-ASCII letters"},
      {"in der tudapub-", "Demo-Datei", "in der tudapub-Demo-Datei"},
      {"a half-", "Page", "a half- Page"},
      {"the presen-", "The next", "the presen- The next"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined_lines(c.prev, c.next), c.want) << c.prev << " + " << c.next;
}

// A table cell's lines join like a paragraph's: over a removed hyphen, tight
// after a dash that stays, else with a space.
// How a line opens: with a dash and a space, or with a reference entry's
// surname and initial.
TEST(Paragraphs, LineOpenings) {
  struct Case {
    const char* text;
    bool dash, author;
  } cases[] = {
      {"\u2014 Thomas Huxley", true, false},
      {"\u2013 the first kind;", true, false},
      {"\u2014Thomas", false, false},
      {"- a hyphen", false, false},
      {"Kocher, C., Jaffe, J., and Jun, B. (1999).", false, true},
      {"van der Berg, A. J. (2001). Title.", false, true},
      {"O\u2019Brien, K. (2003).", false, true},
      {"Technical report, The Pennsylvania State University", false, false},
      {"Addison-Wesley, Reading, MA.", false, false},
      {"Lamport, Leslie (1994).", false, false},
      {"Smith, who came later.", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opens_with_dash(c.text), c.dash) << c.text;
    EXPECT_EQ(opens_like_author_entry(c.text), c.author) << c.text;
  }
  struct Year {
    const char* text;
    bool year;
  } years[] = {
      {"Xiao, Y. (2001). Fast lanes.", true},
      {"Kocher, C. (1999a). Differential power analysis.", true},
      {"Moss, E. 2003b. Field notes.", true},
      {"pages 388\u2013397, item 12345", false},
      {"part 1999ab of the list", false},
      {"model 2001x3", false},
      {"a year of 1499", false},
  };
  for (const auto& y : years) EXPECT_EQ(names_a_year(y.text), y.year) << y.text;
}

TEST(Paragraphs, CellLinesJoin) {
  struct Case {
    std::string cell, next, want;
  } cases[] = {
      {"hyphen-", "ated", "hyphenated"},
      {"Addison-", "Wesley", "Addison-Wesley"},
      {"minutes\u2013", "nothing", "minutes\u2013nothing"},
      {"fonts \u2014", "the rest", "fonts \u2014 the rest"},
      {"two", "words", "two words"},
      {"", "first", "first"},
  };
  for (const auto& c : cases) {
    std::string cell = c.cell;
    append_cell_line(cell, c.next);
    EXPECT_EQ(cell, c.want) << c.cell << " + " << c.next;
  }
}

TEST(Paragraphs, WrappedLinkBecomesOne) {
  struct Case {
    const char *buf, *next, *want;
    int outcome = 0;
  };
  const Case cases[] = {
      {"see [https://ex.org/ab](https://ex.org/abcd)", "[cd](https://ex.org/abcd) more",
       "see [https://ex.org/abcd](https://ex.org/abcd) more"},
      // A typewriter address broken over the line end is one code span.
      {"at [`https://ex.org/misc/`](https://ex.org/misc/a.sty)", "[`a.sty`](https://ex.org/misc/a.sty), it",
       "at [`https://ex.org/misc/a.sty`](https://ex.org/misc/a.sty), it"},
      // Spans whose text holds a backtick keep their double fences.
      {"at [``x`y``](https://ex.org/xyz)", "[`z`](https://ex.org/xyz)",
       "at [``x`y```z`](https://ex.org/xyz)"},
      // An emphasised word broken at its hyphen is one word in one span.
      {"of [*Introduk-*](https://ex.org/bog)", "[*tion til LaTeX*](https://ex.org/bog) my",
       "of [*Introduktion til LaTeX*](https://ex.org/bog) my", 1},
      // Words of letters broken over the line end stay two words, though
      // the address runs them together.
      {"site: \u201c[OpenType](http://ex.org/en-us/OpenTypeLayout.aspx)",
       "[Layout](http://ex.org/en-us/OpenTypeLayout.aspx)\u201d.",
       "site: \u201c[OpenType Layout](http://ex.org/en-us/OpenTypeLayout.aspx)\u201d.", 2},
      // A host name broken between its letters is one address again.
      {"at [www.exam](https://www.example.org)", "[ple.org](https://www.example.org) now",
       "at [www.example.org](https://www.example.org) now"},
  };
  for (const auto& c : cases) {
    std::string buf = c.buf;
    EXPECT_EQ(link_join(buf, c.next, false), c.outcome) << c.buf;
    EXPECT_EQ(buf, c.want) << c.buf;
  }
}

TEST(Layout, LinkClosingALineEndsItsAddress) {
  struct Case {
    const char* markdown;
    const char* next;
    bool closed;
  };
  const Case cases[] = {
      {"[www\\.hburns.org.uk](https://www.hburns.org.uk)", "twitter.com/helenburns", true},
      {"[*www\\.hburns.org.uk*](https://www.hburns.org.uk)", "*twitter.com/helenburns*", true},
      // The link marks the address's first piece alone: its rest follows.
      {"DTD. [`http://www.oasis-open.org/specs/`](http://www.oasis-open.org/specs/)", "`a502.htm`, 2001.", false},
      // The link's text spells its whole target: the next entry's label in
      // the margin opens no piece of it.
      {"[https\\://doi.org/10.1002/job.764](https://doi.org/10.1002/job.764)", "9.47:5 Judge, T. A.", true},
      {"[`https://doi.org/10.1037/a0028084`](https://doi.org/10.1037/a0028084)", "10.3:44 Smith", true},
      // The text is the address's first piece alone, its figures going on.
      {"[https\\://doi.org/10.1016/S0065-2156(08)7037](https://doi.org/10.1016/S0065-2156(08)70370-3)", "0-3.",
       false},
      // The next line carries the link on.
      {"at [www.exam](https://www.example.org)", "[ple.org](https://www.example.org) now", false},
      {"see www.example.org", "twitter.com/helenburns", false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_closes_line(c.markdown, c.next), c.closed) << c.markdown;
}

TEST(Headings, Predicates) {
  EXPECT_EQ(heading_tag_level("H2"), 2);
  EXPECT_EQ(heading_tag_level("h+2"), 2);
  EXPECT_FALSE(heading_tag_level("H7"));
  EXPECT_FALSE(heading_tag_level("Hx"));
  for (const char* t : {"Figure 3", "FIG. 2", "Table IV", "Fig.(3)"}) EXPECT_TRUE(is_caption_label(t)) << t;
  for (const char* t : {"Figure shows", "Fig 3"}) EXPECT_FALSE(is_caption_label(t)) << t;
  // A caption's label and number closed by a colon or a stop; a sentence
  // naming a figure is no caption.
  for (const char* t : {"Figure 33: A short caption", "Table 2.1. Sizes", "Fig. 4. Axes", "Table IV: Runs",
                        "Figure (3): Two", "Table 5 : Spaced"})
    EXPECT_TRUE(opens_numbered_caption(t)) << t;
  for (const char* t : {"Figure 3 shows the frame", "Table 2 and 3 list", "Figure: none",
                        "Figures 3, 4 and 5", "Tables are set"})
    EXPECT_FALSE(opens_numbered_caption(t)) << t;
  EXPECT_TRUE(has_excluded_prefix("NOTE: x"));
  EXPECT_FALSE(has_excluded_prefix("Notes x"));
  // Reference entries' labels lead no heading; a bracketed word does.
  for (const char* t : {"[2] LaTeX Project Team: LaTeX2e font selection", "[Lam94] Lamport, L."})
    EXPECT_TRUE(has_excluded_prefix(t)) << t;
  for (const char* t : {"[Draft] Title", "[12]"}) EXPECT_FALSE(has_excluded_prefix(t)) << t;
  // A citation alone in its brackets leads no heading; a bracketed label
  // before a title, or a title's bracketed tail with no comma, does.
  for (const char* t : {"(The American Psychological Association [APA], 2005)", "(APA, 2005)",
                        "(Walker & Allen, 2004)"})
    EXPECT_TRUE(has_excluded_prefix(t)) << t;
  for (const char* t : {"(a) Scope of the rules", "(2) Results (final)", "(1. printing)", "(ApEcon)"})
    EXPECT_FALSE(has_excluded_prefix(t)) << t;
  EXPECT_TRUE(ends_sentence("He said \"yes.\""));
  EXPECT_TRUE(ends_sentence("(see it.)]"));
  EXPECT_FALSE(ends_sentence("no end"));
  // A bookmark's straight quotes match the page's curly ones.
  EXPECT_EQ(outline_normalise("6 Why can\u2019t I use \u201Cabbreviations\u201D"),
            outline_normalise("6 Why  can't I use \"Abbreviations\""));
  EXPECT_NE(outline_normalise("a \u2019b"), outline_normalise("a b"));
  // A Korean title spaced out by syllable matches the page's whole word; a
  // word of one syllable after a longer one keeps its space.
  EXPECT_EQ(outline_normalise("서 문"), outline_normalise("서문"));
  EXPECT_EQ(outline_normalise("1 찾 아 보 기"), outline_normalise("1 찾아보기"));
  EXPECT_NE(outline_normalise("감사의 말"), outline_normalise("감사의말"));
  // The LaTeX2e logo's kern, a space on the page, is none in its bookmark;
  // another logo's or word's space stays.
  EXPECT_EQ(outline_normalise("3.5 LATEX 2\u03b5 kernel"), outline_normalise("3.5 LaTeX2\u03b5 kernel"));
  EXPECT_EQ(outline_normalise("pLATEX 2\u03b5"), outline_normalise("pLaTeX2\u03b5"));
  EXPECT_NE(outline_normalise("TEX 2\u03b5"), outline_normalise("TeX2\u03b5"));
  EXPECT_NE(outline_normalise("the latex 3 kernel"), outline_normalise("the latex3 kernel"));
  // A page's Arabic letters in their presentation forms match a bookmark's
  // plain letters.
  EXPECT_EQ(outline_normalise("ﻣﻨﯿﻔﻠﺪ ﻭ ﮐﻼﻑ ﺑﺮﺩﺍﺭﯼ"), outline_normalise("منیفلد و کلاف برداری"));
  // A ligature's form is its letters; plain letters and the small forms'
  // punctuation stay as they are.
  EXPECT_EQ(outline_normalise("ﻻ"), outline_normalise("لا"));
  EXPECT_EQ(outline_normalise("منیفلد و کلاف"), "منیفلد و کلاف");
  EXPECT_EQ(outline_normalise("\uFE50\uFE56"), "\uFE50\uFE56");
}

TEST(Headings, TexSectionShapes) {
  struct Case {
    const char* text;
    bool caps, label;
    const char* bare;
  } cases[] = {
      {"I. INTRODUCTION", true, false, "INTRODUCTION"},
      {"1 PAGINATION AND FOLIOS", true, false, "PAGINATION AND FOLIOS"},
      {"ACKNOWLEDGMENTS", true, false, "ACKNOWLEDGMENTS"},
      {"NASA", false, false, "NASA"},
      {"II. METHOD.", false, false, "METHOD."},
      {"I. Introduction", false, false, "Introduction"},
      {"档案馆在第二轮实验中补充完善了模型参数", false, false, "档案馆在第二轮实验中补充完善了模型参数"},
      {"Chapter 1", false, true, "Chapter 1"},
      {"PART II", false, true, "PART II"},
      {"Appendix A", false, true, "Appendix A"},
      {"第一章", false, true, "第一章"},
      {"Chapter one of many", false, false, "Chapter one of many"},
      {"2.3 Fields", false, false, "Fields"},
      {"2024 was a year", false, false, "2024 was a year"},
      {"NAMES, PLACES AND DATES", true, false, "NAMES, PLACES AND DATES"},
      {"\u00CAA, \u00CD AB, \u00CF ABC, \u00D3 ABCD, ABCDE, \u00DA ABCDEFG", false, false,
       "\u00CAA, \u00CD AB, \u00CF ABC, \u00D3 ABCD, ABCDE, \u00DA ABCDEFG"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_caps_heading_text(c.text), c.caps) << c.text;
    EXPECT_EQ(is_chapter_label(c.text), c.label) << c.text;
    EXPECT_EQ(strip_section_number(c.text), c.bare) << c.text;
  }
  // Matched with a bookmark, a Persian or Arabic head's number is aside
  // too, a year's figures none; elsewhere a date's day stays its text.
  EXPECT_EQ(strip_section_number("۱-۴-۲ نوشتن فصل‌ها", true), "نوشتن فصل‌ها");
  EXPECT_EQ(strip_section_number("٢.١ مقدمة", true), "مقدمة");
  EXPECT_EQ(strip_section_number("۱۳۹۸ سال پربار", true), "۱۳۹۸ سال پربار");
  EXPECT_EQ(strip_section_number("١٦ كانون الأول ٢٠٠٦"), "١٦ كانون الأول ٢٠٠٦");
}

// A head's text opens a bookmark's title only up to a word's end, with or
// without its section number, and a note's mark after it is the page's.
TEST(Headings, OutlineTitleOpened) {
  std::vector<OutlineEntry> outline(2);
  outline[0].title = "General aspects \u2014 some titles are long enough to flow over two lines";
  outline[1].title = "2.1 Results";
  const struct {
    const char* text;
    bool opened;
  } cases[] = {
      {"1. GENERAL ASPECTS \u2014 SOME TITLES ARE LONG", true},
      {"1. GENERAL ASPECTS \u2014 SOME TITLES ARE LONG ENOUGH TO FLOW OVER TWO LINES *", true},
      {"General aspects \u2014 some titles are long enough to flow over two lines\u2020", true},
      {"General aspects \u2014 some titles are lo", false},
      {"General aspects \u2014 some titles are long enough to flow over two lines and more", false},
      {"2.1 Results", true},
      {"Other results", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(outline_title_opened(c.text, outline), c.opened) << c.text;
}

TEST(Lists, Markers) {
  struct Case {
    const char* text;
    bool list;
    const char* marker;
  } cases[] = {{"\u2022 word", true, "\u2022"},
               {"1. word", true, "1."},
               {"12) word", true, "12)"},
               {"123. word", true, "123."},
               {"1234. word", false, ""},
               {"a) word", false, ""},
               {"- word", false, ""},
               {"\u2022word", false, ""},
               // A Japanese opening bracket brings its own white.
               {"\u2022\u300Camsmath\u300D\u306E\u30B3\u30FC\u30C9", true, "\u2022"},
               {"\u2022\uFF08\u76F8\u4E92\u53C2\u7167\uFF09", true, "\u2022"},
               {"\u2022\u6F22\u5B57", false, ""},
               {"1.", false, ""},
               // Persian and Arabic figures, of one script to a number.
               {"\u06F1\u06F2. word", true, "\u06F1\u06F2."},
               {"\u0663) word", true, "\u0663)"},
               {"\u06F11. word", false, ""},
               {"\u06F1.\u06F2 word", false, ""}};
  for (auto c : cases) {
    auto m = parse_list_marker(c.text);
    EXPECT_EQ(m.has_value(), c.list) << c.text;
    if (m) {
      EXPECT_EQ(m->marker, c.marker);
    }
  }
  // TeX's deeper itemize marks, before a word only.
  for (const char* t : {"- word", "* word", "\u2013 word", "\u2217 word"})
    EXPECT_TRUE(parse_weak_list_marker(t)) << t;
  for (const char* t : {"-5 degrees", "- ", "*emphasis*", "-- word", "word - word"})
    EXPECT_FALSE(parse_weak_list_marker(t)) << t;
  EXPECT_EQ(list_level(18, 0), 2);
  EXPECT_EQ(list_level(5, 0), 0);
  EXPECT_EQ(list_level(20, 30), 0);
}

// Enumerators the list markers leave: letters and roman numerals, one form
// and case to a count; figures only in brackets.
// Notes at a page's foot, each opening with a star or a dagger set small
// and raised: two notes, each its own paragraph, no list's item, where a
// star at the text's size on its baseline opens an item.
TEST(Lists, RaisedStarOpensANoteNoItem) {
  auto mark = [](const char* t, float y) {
    auto m = item(t, 144.1f, y, 7, 4);
    m.font_name = "CMSY7";
    return m;
  };
  std::vector<TextItem> items{item("A title page's text ends here.", 144, 600, 10, 5)};
  items.push_back(mark("\u2217", 643.5f));
  items.push_back(item("Revision: 2016/05/14.", 148.7f, 645.8f, 10, 5));
  items.push_back(mark("\u2020", 655.6f));
  items.push_back(
      item("Lab. of Network Comm. System & Control, Univ. of Sci. & Tech. of China.", 148.7f, 657.8f, 10, 5));
  std::string md = markdown_of({page_of(items)});
  EXPECT_EQ(md.find("- Revision"), std::string::npos) << md;
  EXPECT_NE(md.find("Revision: 2016/05/14.\n\n"), std::string::npos) << md;
  EXPECT_NE(md.find("Lab. of Network"), std::string::npos) << md;
  // At the text's size, on the text's baseline, the star opens an item.
  items = {item("A title page's text ends here.", 144, 600, 10, 5), item("\u2217", 144.1f, 645.8f, 10, 4),
           item("Revision: 2016/05/14.", 152, 645.8f, 10, 5)};
  md = markdown_of({page_of(items)});
  EXPECT_NE(md.find("- Revision"), std::string::npos) << md;
}

TEST(Lists, EnumeratorsAndTheirCount) {
  struct {
    const char* text;
    const char* label;  // empty: no enumerator
  } parsed[] = {{"(a) word", "(a)"}, {"b) word", "b)"},       {"ii. word", "ii."},
                {"B. word", "B."},   {"(xiv) word", "(xiv)"}, {"(3) word", "(3)"},
                {"3. word", ""},     {"3) word", ""},         {"(a)", ""},
                {"(a)word", ""},     {"ab) word", ""},        {"iiii. word", ""},
                {"Iv. word", ""},    {"(b. word", ""},        {"word (a) word", ""}};
  for (auto c : parsed) {
    auto e = parse_enumerator(c.text);
    EXPECT_EQ(e.has_value(), *c.label != 0) << c.text;
    if (e) {
      EXPECT_EQ(e->label, c.label);
      EXPECT_EQ(e->rest, "word");
    }
  }
  struct {
    const char *a, *b;
    bool follows;
  } counts[] = {{"(a) x", "(b) x", true}, {"h. x", "i. x", true},  {"i. x", "ii. x", true},
                {"iv) x", "v) x", true},  {"A. x", "B. x", true},  {"(9) x", "(10) x", true},
                {"(a) x", "b) x", false}, {"a. x", "B. x", false}, {"(a) x", "(c) x", false},
                {"ii. x", "i. x", false}, {"v. x", "w. x", true},  {"(i) x", "(j) x", true}};
  for (auto c : counts) {
    auto a = parse_enumerator(c.a), b = parse_enumerator(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(enumerator_follows(*a, *b), c.follows) << c.a << " " << c.b;
  }
}

// Contents entries' numbers, and the entry that comes next in their count.
TEST(Lists, ContentsEntryNumbersAndTheirCount) {
  struct {
    const char* text;
    std::vector<int> parts;  // empty: no entry number
    bool lettered;
  } parsed[] = {{"3.7.2 SpiderMonkey", {3, 7, 2}, false},
                {"A.1 Une sous-section", {1, 1}, true},
                {"B Titre", {2}, true},
                {"12 References", {12}, false},
                {"7.2.1 \u5750\u6807", {7, 2, 1}, false},
                {"2024 was a year", {}, false},
                {"1.5 2.5", {}, false},
                {"3. Item", {}, false},
                {"1..2 Gap", {}, false},
                {"a.1 Lower", {}, false},
                {"1.A Letter last", {}, false},
                {"3.7", {}, false}};
  for (const auto& c : parsed) {
    auto n = entry_number(c.text);
    EXPECT_EQ(n.has_value(), !c.parts.empty()) << c.text;
    if (n) {
      EXPECT_EQ(n->parts, c.parts) << c.text;
      EXPECT_EQ(n->lettered, c.lettered) << c.text;
    }
  }
  struct {
    const char *a, *b;
    bool follows;
  } counts[] = {{"3.7 x", "3.7.1 x", true},  {"3.7.1 x", "3.7.2 x", true},  {"3.7.8 x", "4 x", true},
                {"3.7.8 x", "3.8 x", true},  {"A x", "A.1 x", true},        {"A.2 x", "B x", true},
                {"3.7 x", "3.7.2 x", false}, {"3.7.1 x", "3.7.1 x", false}, {"3.7.1 x", "3.8.1 x", false},
                {"A.2 x", "2 x", false},     {"2 x", "4 x", false},         {"1 x", "1.1.1 x", false}};
  for (auto c : counts) {
    auto a = entry_number(c.a), b = entry_number(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(entry_number_follows(*a, *b), c.follows) << c.a << " " << c.b;
  }
}

ProjectedLine text_line(const std::string& t) {
  ProjectedLine l;
  l.text = t;
  return l;
}

// An index may set its pages a space after the term ("abacus 4"); a font
// manual's table of its glyphs, read row by row, ends its rows in numbers
// too and runs A to Z, but its "terms" are single letters: no index, or
// the sample lines of the font's figure under it were lost as an index's.
TEST(Lists, IndexPageWithoutCommasNeedsWordsForTerms) {
  std::vector<ProjectedLine> index, glyphs;
  const char* terms[] = {"abacus", "abbey",  "ability", "abrasion", "absence", "academy", "accent",
                         "access", "accord", "bog",     "bread",    "cabin",   "dairy",   "eagle"};
  int n = 1;
  for (const char* t : terms) index.push_back(text_line(std::string(t) + " " + std::to_string(n++ % 9 + 1)));
  for (char c = 'A'; c <= 'N'; ++c)
    glyphs.push_back(text_line(std::string(1, c) + " " + std::string(1, c) + " " + std::to_string(int(c))));
  EXPECT_TRUE(is_index_page(index));
  EXPECT_FALSE(is_index_page(glyphs));
}

TEST(Headings, SecondLineGoesOnUnlessNumberedItself) {
  auto at = [](const std::string& t, float y) {
    ProjectedLine l = text_line(t);
    l.y = y;
    l.height = 10;
    l.size = 12;
    l.width = 150;
    l.font_name = "CMBX12";
    return l;
  };
  const struct {
    const char* first;
    const char* second;
    bool goes_on;
  } cases[] = {
      {"4 Preconstructing command names (or otherwise", "expanding arguments)", true},
      {"3.1 A title long enough to wrap", "onto a second line", true},
      {"3.1 Fifth subsection", "3.2 Sixth subsection", false},
      {"3.1 Fifth subsection", "2019 and after", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(heading_continues(at(c.first, 100), at(c.second, 112)), c.goes_on)
        << c.first << " / " << c.second;
}

// An index's entry lines, by comma or by leader, for the page, region and
// column tests alike; a contents line, prose and a lone figure are none.
TEST(Lists, IndexEntryLines) {
  struct Case {
    const char* text;
    bool entry;
  } cases[] = {
      {"bridge, 5, 12, 75", true},
      {"  多行公式, 46\u201347  ", true},
      {"\\cite, 75, 78", true},
      {"\\comp . . . . 10", true},
      {"107, 110, 134, 140", true},
      {". . . . . . . .", true},
      {"1 Introduction", false},
      {"12", false},
      {"The command \\nameref prints the title", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_index_entry_line(c.text), c.entry) << c.text;
}

// A region of the doc package's index entries on a page that is mostly
// something else: the entries are index lines; a contents list, prose and
// a listing are not.
TEST(Lists, CommandIndexRegion) {
  auto lines = [](std::initializer_list<const char*> texts) {
    std::vector<ProjectedLine> out;
    for (const char* t : texts) out.push_back(text_line(t));
    return out;
  };
  EXPECT_TRUE(is_command_index_region(
      lines({"\\@@@ . . . . . . . . 6", "\\@@vpageref . . 406, 407", "\\@begintheorem . . . . . .",
             ". . 278, 283, 287", "\\@bsphack . . . 29, 46, 66", "\\@currentlabelname",
             ". . . 8, 9, 10, 37, 55, 78,", "103, 294, 434"})));
  // Too few lines to tell.
  EXPECT_FALSE(is_command_index_region(lines({"\\@@@ . . . . . . . . 6", "\\@bsphack . . . 29, 46, 66"})));
  EXPECT_FALSE(is_command_index_region(
      lines({"1 Introduction . . . . . 3", "1.1 Options . . . . . 4", "1.2 Usage . . . . . 5",
             "2 Commands . . . . . 7", "2.1 Names . . . . . 8", "2.2 Pages . . . . . 9"})));
  EXPECT_FALSE(is_command_index_region(
      lines({"\\def\\x{#1}%", "\\edef\\y{\\x}%", "\\let\\z\\y", "\\ifx\\z\\relax", "\\else \\z", "\\fi"})));
  EXPECT_FALSE(is_command_index_region(
      lines({"The command \\nameref prints the title", "of the section a label stands in, and",
             "\\Nameref adds its page", "number after it. Both work with", "the labels of hyperref as well",
             "as with those of LaTeX."})));
}

TEST(Toc, PageTest) {
  std::vector<ProjectedLine> rising;
  int pages[] = {1, 4, 9, 15};
  for (int p : pages) rising.push_back(text_line("Introduction and background . . . " + std::to_string(p)));
  EXPECT_TRUE(is_toc_page(rising));
  std::vector<ProjectedLine> three(rising.begin(), rising.begin() + 3);
  EXPECT_FALSE(is_toc_page(three));
  std::vector<ProjectedLine> falling(rising.rbegin(), rising.rend());
  EXPECT_FALSE(is_toc_page(falling));
  EXPECT_TRUE(is_toc_page({text_line("Contents:"), text_line("short"), text_line("lines")}));
  for (const char* t : {"\u76EE\u5F55", "\u76EE \u5F55", "\u76EE\u3000\u5F55", "\u76EE\u6B21"})
    EXPECT_TRUE(is_toc_title(t)) << t;
  EXPECT_FALSE(is_toc_title("\u76EE\u5F55\u6587\u4EF6"));
  // Marathi's, Hindi's, Bengali's and Thai's, whether or not the short i's
  // sign came through.
  for (const char* t : {"अनुक्रमणिका", "अनुक्रम णका", "विषय सूची", "সূচীপত্র", "สารบัญ", "สารบัญตาราง"})
    EXPECT_TRUE(is_toc_title(t)) << t;
  for (const char* t : {"अनुक्रम", "सूची", "विषय", "สาร"}) EXPECT_FALSE(is_toc_title(t)) << t;
  EXPECT_FALSE(is_toc_page({text_line(std::string(41, 'x')), text_line("Contents")}));
  EXPECT_FALSE(toc_entry_page("Chapter 2 12"));
  EXPECT_TRUE(is_roman_toc_entry("Appendix tables . . . xiv"));
  EXPECT_FALSE(toc_entry_page("Introduction text here 12345"));
  // An entry's end is read after the white round it, whatever its kind.
  EXPECT_EQ(toc_entry_page("Introduction to the subject 12  "), 12);
  EXPECT_EQ(toc_entry_page("Einf\u00FChrung in das Thema 7\u00A0"), 7);
  EXPECT_FALSE(toc_entry_page("Einf\u00FChrung in das Thema sieben"));
  EXPECT_TRUE(is_roman_toc_entry("Appendix tables . . . xiv\u2003"));
  EXPECT_FALSE(is_roman_toc_entry("Appendix tables . . . \u2167"));
  struct Entry {
    const char* text;
    std::optional<int32_t> page;
  };
  // Chinese titles of a few ideographs are entries as words of eight
  // letters are; a name and a count of 0 in a table's row is none.
  const Entry cjk[] = {{"5 \\ \u7EC4\u6BB5\u547D\u4EE4 96", 96},
             {"1.1 \u5386\u53F2 12", std::nullopt},
             {"\u4E2D\u592E\u6C11\u65CF\u5927\u5B66 0", std::nullopt},
             {"\u4E2D\u592E\u6C11\u65CF\u5927\u5B66 3", 3}};
  for (const auto& c : cjk) EXPECT_EQ(toc_entry_page(c.text), c.page) << c.text;
  // An Indic title weighs its syllables as an ideograph does, its vowels'
  // signs and viramas as letters; a script's own figures number a title in
  // that script, of one kind throughout, and nothing else. A right-to-left
  // line's figures are left to its other rules.
  const Entry indic[] = {{"३ आज्ञा ३", 3},
               {"४ लाटेक्-वगाची घडण ५", 5},
               {"२.१ अडचण दाखवणे ६", 6},
               {"৩ ভূমিকা ১২", 12},
               {"3 आज्ञा 3", 3},
               {"आज ३", std::nullopt},
               {"GNU Free Documentation License २३", std::nullopt},
               {"DEVANAGARI DIGIT ONE १", std::nullopt},
               {"३ आज्ञा ३۳", std::nullopt},
               {"३ आज्ञा 3३", std::nullopt},
               {"पृष्ठ क्रमांक २३४५६", std::nullopt},
               {"๑.๑ ชื่อนั้นสำคัญไฉน ๑", 1},
               {"٣ مقدمة الكتاب الأول ١٢", std::nullopt},
               {"Mathematical bold digit three 𝟑", std::nullopt},
               {"Full-width figure three in a table ３", std::nullopt}};
  for (const auto& c : indic) EXPECT_EQ(toc_entry_page(c.text), c.page) << c.text;
  // Read as a page's contents, a Persian or Arabic title's page in its own
  // figures, the Arabic-Indic ones and Persian's four to six one kind; a
  // bib file's line of Persian values and a reference's back-reference
  // after its stop are no entries.
  const Entry rtl[] = {{"٣ مقدمة الكتاب الأول ١٢", 12},
             {"۶.٢ اﯾﺠﺎد ﺷﻨﺎﺳﻪ در ﯾﮏ ﻧﻮﺷﺘﻪ . . . . ١۵", 15},
             {"۲⁃ ۱ ﺍﻃﻼﻋﺎﺕ ﻣﺆﺳﺴﻪ ۲", 2},
             {"۴.۴.١ ﻧﻤﺎﯾﻪ ﺳﺎزی . ۴", 4},
             {"},ﺳﺮی دوم ﺳﺮی دوم{=series ١۶", std::nullopt},
             {"ﮐﺎرﺷﻨﺎﺳ ارﺷﺪ، داﻧﺸ ﺎه ﺻﻨﻌﺘ ﺷﺮﯾﻒ. ۴", std::nullopt},
             {"GNU Free Documentation License ٢٣", std::nullopt}};
  for (const auto& c : rtl) {
    EXPECT_EQ(toc_entry_page(c.text, true), c.page) << c.text;
    EXPECT_FALSE(toc_entry_page(c.text)) << c.text;
  }
  EXPECT_TRUE(is_toc_title("ﻓﻬﺮﺳﺖ ﻣﻄﺎﻟﺐ"));
  EXPECT_TRUE(is_toc_title("فهرست جداول"));
  EXPECT_FALSE(is_toc_title("فهرست"));
  // Its title over short lines alone makes no contents page: the pages,
  // at the entries' left, are read as a column of their own.
  EXPECT_FALSE(
      is_toc_page({text_line("ﻓﻬﺮﺳﺖ ﻣﻄﺎﻟﺐ"), text_line("١ ﻟﯿﺴﺖ‌ﻫﺎ"), text_line("٢ ﺟﺪول")}));
  // A listing's lines numbered in Persian figures, each one more than the
  // one before: no contents.
  std::vector<ProjectedLine> listing;
  for (const char* t : {"ﻓﻀﺎی ﺗﻮﭘﻮﻟﻮژی ﻋﻠ آﺑﺎد ١٧", "ﻣﻘﺪﻣﻪای ﺑﺮ ﻧﻈﺮﯾﻪی اﺻﻮﻟ ١٨", "داﻧﺸ ﺎه ﭼﻤﺮان اﻫﻮاز ١٩",
                        "اﻧﺘﺸﺎرات دل آﻫﻨﮓ ﺗﻬﺮان ٢٠", "آدرس ﻣﻨﺘﺸﺮ ﮐﻨﻨﺪه ﮐﺘﺎب ٢١"})
    listing.push_back(text_line(t));
  EXPECT_FALSE(is_toc_page(listing));
  listing.back().text = "آدرس ﻣﻨﺘﺸﺮ ﮐﻨﻨﺪه ﮐﺘﺎب ٢٠";
  listing[2].text = "داﻧﺸ ﺎه ﭼﻤﺮان اﻫﻮاز ١٨";
  EXPECT_TRUE(is_toc_page(listing));
  // An index's entries, their references after a leader or a comma, rising
  // or not, are no contents; a contents entry's one page is no list.
  std::vector<ProjectedLine> index;
  for (const char* t :
       {"\\BR@candlewick@aux . . 41, 43, 45, 226", "\\BR@GrumbleAtTheDoc . . . 104, 108, 118",
        "\\BR@option@lanternaux . . . 135, 136, 153", "\\BR@windmillsails . . . . 214, 310, 331"})
    index.push_back(text_line(t));
  EXPECT_FALSE(is_toc_page(index));
  struct {
    const char* text;
    bool list;
  } refs[] = {{"bridge, 5, 12, 75", true},
              {"\\EP@ferm@nte . . . . 55, 60", true},
              {"\\EP@bas . . 121\u2013124, 129", true},
              {"Introduction . . . . 12", false},
              {"1.2 Scope . . . . 3", false},
              {"See the notes . 3, 4 and more", false}};
  for (const auto& c : refs) EXPECT_EQ(ends_in_reference_list(c.text), c.list) << c.text;
}

TEST(Repetition, KeysAndBoilerplate) {
  EXPECT_EQ(repeat_key("page 12"), repeat_key("Page 13"));
  // ASCII and other text make the same key: trimmed, spaces collapsed,
  // lower case, each run of digits one mark.
  for (auto [text, key] : std::initializer_list<std::pair<const char*, const char*>>{
           {"  Chapter 12:\tThe  END 2024 ", "chapter #: the end #"},
           {"\u00A0Page 3 of 10\u00A0", "page # of #"},
           {"\u00DCbersicht  12 \u2014 Teil 3", "\u00FCbersicht # \u2014 teil #"},
           {"\u7B2C 12 \u9875", "\u7B2C # \u9875"},
           {"", ""}})
    EXPECT_EQ(repeat_key(text), key) << text;
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"Vol. 12", true},
               {"volume", false},
               {"evolution 3", false},
               {"Smith et al. 2020, pp. 45\u201367", true},
               {"Season 2019\u201320", false},
               // A paper's or a report's number and year is no range of pages.
               {"Paper 999-2021, draft of April 2, 2021", false},
               {"Report 12-2019", false},
               {"Proc. 2019, pp. 1995-2003", true},
               {"17", true},
               {"\u00A9 2021 Publisher", true},
               {"https://example.org", true},
               {"Plain body sentence.", false}};
  for (auto c : cases) EXPECT_EQ(is_boilerplate_line(c.text), c.want) << c.text;
}

TEST(Repetition, FurnitureNumberFarFromBody) {
  auto page = project_page(page_of({item("Body text line here", 72, 300, 11), item("17", 500, 760, 11)}));
  auto f = find_furniture_lines(page, 11);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(page.lines[*f.begin()].text, "17");
  // A chapter's number, set large at the page's top, is no folio.
  auto opening = project_page(page_of({item("1", 480, 80, 60), item("Introduction", 114, 106, 20),
                                       item("Body text line here", 72, 300, 11)}));
  for (size_t i : find_furniture_lines(opening, 11)) ADD_FAILURE() << opening.lines[i].text;
}

// A title page's foot (a copyright, an address, the date it was prepared)
// is the page's own text; on a later page, on a page of prose, or where it
// is a folio, it stays furniture.
TEST(Repetition, TitlePageFootIsText) {
  struct Case {
    const char* name;
    uint32_t page;
    int body_lines;
    std::vector<const char*> foot;
    bool title_foot_is_text;
    std::vector<std::string> want;
  } cases[] = {
      {"title page",
       1,
       0,
       {"Copyright \u00A9 2014 A. Author", "Prepared: May 2, 2014 www.example.org"},
       true,
       {}},
      {"later page",
       2,
       0,
       {"Copyright \u00A9 2014 A. Author", "Prepared: May 2, 2014 www.example.org"},
       true,
       {"Copyright \u00A9 2014 A. Author", "Prepared: May 2, 2014 www.example.org"}},
      {"page of prose",
       1,
       31,
       {"Copyright \u00A9 2014 A. Author"},
       true,
       {"Copyright \u00A9 2014 A. Author"}},
      {"folio", 1, 0, {"Page 1 of 6"}, true, {"Page 1 of 6"}},
      {"roman folio", 1, 0, {"viii"}, true, {"viii"}},
      {"foot not taken as text",
       1,
       0,
       {"Copyright \u00A9 2014 A. Author"},
       false,
       {"Copyright \u00A9 2014 A. Author"}},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items{item("The Box Package", 200, 80, 20), item("A. Author", 250, 120, 11)};
    body(items, 160, c.body_lines);
    for (size_t k = 0; k < c.foot.size(); ++k) items.push_back(item(c.foot[k], 72, 740 + 12 * float(k), 8));
    auto page = project_page(page_of(std::move(items), c.page));
    std::vector<std::string> got;
    for (size_t i : find_furniture_lines(page, 11, {}, c.title_foot_is_text))
      got.push_back(page.lines[i].text);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A copyright as the last line of a document's last page, no folio under
// it: the closing words of a document of one page (a form's template at
// the sheet's foot), told by the document's page count, not by the page's
// number, so that a page read alone from a longer document is read as the
// whole document reads it.
TEST(Repetition, CopyrightClosingAOnePageDocumentIsItsText) {
  const char* foot = "Template Simple Harbour Invoice, V 1.4, 2019/04/02, \u00A9 Ada Quill.";
  for (uint32_t number : {1u, 3u})
    for (bool one_page : {false, true}) {
      std::vector<TextItem> items;
      body(items, 100, 20);
      items.push_back(item(foot, 72, 740, 8));
      auto page = project_page(page_of(std::move(items), number));
      bool kept = true;
      for (size_t i : find_furniture_lines(page, 11, {}, true, true, one_page))
        if (page.lines[i].text == foot) kept = false;
      EXPECT_EQ(kept, one_page) << "page " << number << (one_page ? ", one page" : ", of more");
    }
}

// The title page's foot that the next pages repeat is a running foot: it
// goes with theirs, though it stands above the band running feet are
// looked for in (a slide's foot over its frame's lower edge). Set on the
// title page alone, it is the page's text.
TEST(Repetition, TitlePageFootTheOtherPagesRepeatIsRunning) {
  for (bool repeated : {false, true}) {
    const char* foot = "Copyright (C) 2018 by Ada Quill, ada@example.org";
    std::vector<TextItem> first{item("Four Step Sequencer", 200, 80, 20), item("Ada Quill", 250, 120, 11),
                                item(foot, 72, 620, 8)};
    std::vector<PageText> pages{page_of(std::move(first), 1)};
    for (uint32_t n = 2; n <= 3; ++n) {
      std::vector<TextItem> items;
      body(items, 100, 20, "page " + std::to_string(n));
      if (repeated) items.push_back(item(foot, 72, 620, 8));
      pages.push_back(page_of(std::move(items), n));
    }
    const std::string md = markdown_of(std::move(pages));
    EXPECT_EQ(md.find("Copyright (C) 2018 by Ada Quill") == std::string::npos, repeated) << md;
    EXPECT_NE(md.find("page 3 text line number 19 of the paragraph"), std::string::npos) << md;
  }
}

// The furniture lines of a page of 31 body lines with `foot` under them,
// their texts sorted.
std::vector<std::string> furniture_under_a_body(const std::vector<TextItem>& foot) {
  std::vector<TextItem> items;
  body(items, 300, 31);
  items.insert(items.end(), foot.begin(), foot.end());
  auto page = project_page(page_of(std::move(items)));
  std::vector<std::string> got;
  for (size_t i : find_furniture_lines(page, 11)) got.push_back(page.lines[i].text);
  std::sort(got.begin(), got.end());
  return got;
}

// An index's head names its page's first and last entries apart at the
// top: furniture on an index's page, where each part opens an entry; a
// drawing's labels at a page's top, come back lower on the page, are the
// page's own.
TEST(Repetition, IndexHeadNamingItsEntriesIsFurniture) {
  for (bool index : {true, false}) {
    std::vector<TextItem> items{item("hat", 72, 50, 10), item("skin", 400, 50, 10)};
    float y = 100;
    if (index) {
      items.push_back(item("hat, 12, 14", 72, y, 10));
      for (int k = 0; k < 14; ++k) {
        y += 12;
        items.push_back(
            item(std::string("headline ") + char('a' + k) + ", " + std::to_string(20 + k), 72, y, 10));
      }
      items.push_back(item("skin, 40", 72, y + 12, 10));
    } else {
      items.push_back(item("hat", 72, y, 10));
      body(items, y + 20, 8);
      items.push_back(item("skin", 72, y + 140, 10));
    }
    auto page = project_page(page_of(std::move(items)));
    std::vector<std::string> got;
    for (size_t i : find_furniture_lines(page, 10)) got.push_back(page.lines[i].text);
    EXPECT_EQ(got, index ? std::vector<std::string>{"hat skin"} : std::vector<std::string>{}) << index;
  }
}

// Lines at a page's foot that name a source: furniture where they are set
// apart as a foot is (smaller, away from the text), the document's own text
// where they are a note, a reference entry, a body sentence or the end of a
// list whose line above also names a source.
TEST(Repetition, SourcesAtThePageFootThatAreText) {
  struct Case {
    const char* what;
    std::vector<TextItem> foot;
    std::vector<std::string> furniture;
  } cases[] = {
      {"a body sentence citing years and pages",
       {item("For more, see Wilson and Madsen (2010, p. 47-52 and 135).", 72, 740, 11, 5.5f)},
       {}},
      {"a journal's foot set smaller",
       {item("Smith et al. 2020, pp. 45-67", 72, 740, 8, 4)},
       {"Smith et al. 2020, pp. 45-67"}},
      {"a note giving a link", {item("8 Taken from http://example.org/notes", 72, 740, 8, 4)}, {}},
      {"a note numbered in parentheses", {item("(1) Site: https://example.org/latest/", 72, 740, 8, 4)}, {}},
      {"a Chinese note numbered in parentheses, its text right after the number",
       {item("(2)\u7F51\u5740\uFF1Ahttps://example.org\uFF0C\u9875\u9762\u4E0A\u3002", 72, 740, 8, 4)},
       {}},
      {"a foot set as large as the text, a number in parentheses first",
       {item("(3) https://example.org/journal", 72, 740, 11, 5.5f)},
       {"(3) https://example.org/journal"}},
      {"a reference entry",
       {item("[1] D. E. Knuth. The TeXbook. Addison-Wesley, 1984. ISBN 0-201-13448-9", 72, 740, 9, 4.5f)},
       {}},
      {"a list's last line under a line that also gives a link",
       {item("Woo A, Bailey D. The NAS parallel benchmarks 2.0. The Pennsylvania State", 72, 703, 11, 5.5f),
        item("University CiteSeer Archives, 1995. http://www.nasa.org/.", 90, 716, 11, 5.5f),
        item("Xiao Y. Publishing on the fast lane. http://www.creader.com/news/1.htm.", 72, 729, 11, 5.5f)},
       {}},
      {"a sentence that names its copyright in passing",
       {item("This guide is from the Charis project version 6.101 and is copyright \u00A9 1997-2022 SIL "
             "International.",
             72, 740, 8, 4)},
       {}},
      {"a notice whose first sentence ends inside its line",
       {item("This is the author's version of the work. It is posted at http://example.org/a", 72, 740, 8, 4),
        item("for your personal use and not for redistribution", 72, 750, 8, 4)},
       {}},
      {"a note whose mark makes its first line smaller than its second",
       {item(
            "For further information about the code visit https://example.org/draftfigure Comments and crit-",
            72, 738, 6, 3),
        item("icisms are welcome.", 72, 746, 8, 4)},
       {}},
      {"a foot of two lines apart from the text",
       {item("Downloaded from http://example.org on 1 May", 72, 740, 8, 4),
        item("\u00A9 2021 Publisher", 72, 750, 8, 4)},
       {"Downloaded from http://example.org on 1 May", "\u00A9 2021 Publisher"}},
      {"a thanks note marked with an outlined star",
       {item("\u2729 The package is available at http://example.org/macros/pkg/.", 72, 740, 8, 4)},
       {}},
      {"a thanks note marked with a star operator",
       {item("\u22C6 Maintained at https://example.org/pkg", 72, 740, 8, 4)},
       {}},
      {"a thanks note marked with a black star",
       {item("\u2605 Sources are kept at https://example.org/src", 72, 740, 8, 4)},
       {}},
      {"a thanks note marked with a white star",
       {item("\u2606 Written while visiting http://example.org/inst", 72, 740, 8, 4)},
       {}},
  };
  for (const auto& c : cases) {
    auto want = c.furniture;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(furniture_under_a_body(c.foot), want) << c.what;
  }
}

// A front matter's folio in Roman numerals at the page's foot is furniture
// as a figure's is, in capitals too; a Roman letter that ends a row of its
// own text, a lone "c" or "l", a word of the same letters that is no number
// and a lone capital at the page's top (an index's group letter) are not.
TEST(Repetition, RomanFoliosAloneOnTheirRow) {
  struct Case {
    const char* what;
    std::vector<TextItem> foot;
    std::vector<std::string> furniture;
  } cases[] = {
      {"a folio", {item("xiv", 300, 760, 11, 5.5f)}, {"xiv"}},
      {"a folio at the outer corner", {item("iii", 520, 760, 11, 5.5f)}, {"iii"}},
      {"a letter ending a row",
       {item("mathematical bold italic capital", 72, 760, 11, 5.5f), item("i", 300, 760, 11, 5.5f)},
       {}},
      {"a lone label c", {item("c", 300, 760, 11, 5.5f)}, {}},
      {"letters that make no number", {item("vix", 300, 760, 11, 5.5f)}, {}},
      {"tens after units", {item("ixx", 300, 760, 11, 5.5f)}, {}},
      {"a folio in capitals", {item("XIV", 300, 760, 11, 5.5f)}, {"XIV"}},
      {"a lone capital at the page's top", {item("I", 300, 40, 11, 5.5f)}, {}},
      {"a lone capital L", {item("L", 300, 760, 11, 5.5f)}, {}},
      {"capitals that make no number", {item("VIX", 300, 760, 11, 5.5f)}, {}},
      // Set off by dashes, in numerals or figures.
      {"a folio between hyphens", {item("-vi-", 300, 760, 11, 5.5f)}, {"-vi-"}},
      {"figures between spaced en dashes",
       {item("\u2013 12 \u2013", 300, 760, 11, 5.5f)},
       {"\u2013 12 \u2013"}},
      {"figures between two different dashes", {item("- 12 \u2013", 300, 760, 11, 5.5f)}, {}},
      {"letters between hyphens that make no number", {item("-vix-", 300, 760, 11, 5.5f)}, {}},
      {"figures between hyphens ending a row",
       {item("the gauge read", 72, 760, 11, 5.5f), item("-12-", 300, 760, 11, 5.5f)},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(furniture_under_a_body(c.foot), c.furniture) << c.what;
  }
}

// A dated line at the page's top is furniture set apart; closing a block of
// text set right over it (a proceedings' name over its dates and place) it
// is that block's last line. So at the foot, over a line of text.
TEST(Repetition, DatedLineClosingABlockIsNoFurniture) {
  struct Case {
    const char* what;
    std::vector<TextItem> edge;
    std::vector<std::string> furniture;
  } cases[] = {
      {"alone at the top",
       {item("November 14-19, 2020, Portland, OR, USA", 300, 40, 8, 4)},
       {"November 14-19, 2020, Portland, OR, USA"}},
      {"under the block's text at the top",
       {item("Proceedings of the Harbour Keepers Congress", 260, 30, 8, 4),
        item("November 14-19, 2020, Portland, OR, USA", 300, 40, 8, 4)},
       {}},
      {"over a line of text at the foot",
       {item("November 14-19, 2020, Portland, OR, USA", 300, 740, 8, 4),
        item("Proceedings of the Harbour Keepers Congress", 260, 750, 8, 4)},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(furniture_under_a_body(c.edge), c.furniture) << c.what;
  }
}

// The upright text read after a turned block at a page's edge is laid out
// below the page: its lines' places are not the page's, and none of them is
// furniture by its place (a folio where it stood is, above).
TEST(Repetition, LinesLaidOutBelowThePageAreNoFurniture) {
  auto page = project_page(page_of({item("Body text line here", 72, 300, 11), item("17", 500, 760, 11),
                                    item("Term 2017-2018", 72, 500, 11)}));
  ASSERT_EQ(find_furniture_lines(page, 11).size(), 1u);
  for (auto& l : page.lines) l.y += 5 * page.height;
  for (size_t i : find_furniture_lines(page, 11)) ADD_FAILURE() << page.lines[i].text;
}

// A head at a page's edge that repeats a heading is running text; a line of the body that happens to
// stand at the edge and names a short heading inside a sentence is not.
TEST(Repetition, HeadsRepeatingAHeadingButNotLinesThatNameIt) {
  std::vector<ProjectedPage> pages;
  pages.push_back(
      project_page(page_of({item("varo", 72, 72, 20), item("Body text line here", 72, 300, 11)})));
  pages.push_back(project_page(
      page_of({item("Field guide varo", 72, 30, 11), item("Body text line here", 72, 300, 11),
               item("Another body line", 72, 690, 11),
               item("itself for orav: and varo: links, replays retrieval tickets left at the last quit, and",
                    72, 760, 11)})));
  // A small page's contents: its first entry stands in the top band under
  // the title and a group's name, and names a heading.
  pages.push_back(project_page(
      page_of({item("Recipes", 72, 30, 14), item("Beef", 72, 48, 11), item("varo sandwiches 3", 72, 61, 11),
               item("Pork", 72, 90, 11), item("Body text line here", 72, 300, 11)})));
  auto heads = heading_running_lines(pages, 11);
  ASSERT_EQ(heads.size(), 3u);
  std::vector<std::string> found;
  for (size_t i : heads[1]) found.push_back(pages[1].lines[i].text);
  EXPECT_EQ(found, std::vector<std::string>{"Field guide varo"});
  EXPECT_TRUE(heads[2].empty()) << pages[2].lines[*heads[2].begin()].text;
}

// A line that repeats the title page's heading atop one page, where the
// other pages' first lines stand (their own headings set alone atop
// them), opens that page's text: a thesis's title over its abstract. It
// stays, and so does a line under it that names a heading of the
// document. A head that names the title atop every other page, the other
// pages' heads of words of their own, goes however high the pages begin.
TEST(Repetition, TitleAgainWhereThePagesBeginIsNoHead) {
  struct Case {
    const char* what;
    // Per page after the title page: its top lines, each (text, y).
    std::vector<std::vector<std::pair<std::string, float>>> tops;
    // Per such page: the lines found to be heads.
    std::vector<std::vector<std::string>> heads;
  };
  const Case cases[] = {
      {"the title over the abstract",
       {{{"Yield of orange groves", 72}},
        {{"Acknowledgements", 72}},
        {{"Contents", 72}},
        {{"Introduction", 72}}},
       {{}, {}, {}, {}}},
      {"a contents entry under it naming a later heading",
       {{{"Yield of orange groves", 72}, {"Index", 94}},
        {{"Acknowledgements", 72}},
        {{"Contents", 72}},
        {{"Introduction", 72}}},
       {{}, {}, {}, {}}},
      {"heads naming the title on odd pages, the authors on even ones",
       {{{"111:2 • Doe et al.", 40}},
        {{"Yield of orange groves • 111:3", 40}},
        {{"111:4 • Doe et al.", 40}},
        {{"Yield of orange groves • 111:5", 40}},
        {{"111:6 • Doe et al.", 40}}},
       {{}, {"Yield of orange groves • 111:3"}, {}, {"Yield of orange groves • 111:5"}, {}}},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    std::vector<TextItem> title{item("Yield of orange groves", 72, 100, 20, 10)};
    body(title, 300, 3);
    pages.push_back(project_page(page_of(std::move(title), 1)));
    for (size_t p = 0; p < c.tops.size(); ++p) {
      std::vector<TextItem> items;
      for (const auto& [text, y] : c.tops[p]) items.push_back(item(text, 72, y, 11, 5.5f));
      body(items, 140, 6);
      pages.push_back(project_page(page_of(std::move(items), static_cast<uint32_t>(p + 2))));
    }
    std::vector<TextItem> index{item("Index", 72, 30, 14, 7)};
    body(index, 70, 6);
    pages.push_back(project_page(page_of(std::move(index), static_cast<uint32_t>(c.tops.size() + 2))));
    const auto heads = heading_running_lines(pages, 11);
    ASSERT_EQ(heads.size(), pages.size()) << c.what;
    for (size_t p = 0; p < c.heads.size(); ++p) {
      std::vector<std::string> found;
      for (size_t i : heads[p + 1]) found.push_back(pages[p + 1].lines[i].text);
      EXPECT_EQ(found, c.heads[p]) << c.what << ", page " << p + 2;
    }
  }
}

// A table's rows at a page's top, the same text but for their digits on
// every page, are no running head: the band holds them one under another.
// The head above them, once in the band, is.
TEST(Repetition, RowsOneUnderAnotherInTheBandAreNoRunningText) {
  std::vector<ProjectedPage> pages;
  for (uint32_t n = 1; n <= 4; ++n) {
    std::vector<TextItem> items{item("Logbook sheet " + std::to_string(n), 72, 30, 9)};
    for (int r = 0; r < 4; ++r) {
      float y = 50 + r * 13;
      items.push_back(item("0" + std::to_string(2 * r) + ":00", 72, y, 10));
      items.push_back(item(std::to_string(4 + r) + ".5", 200, y, 10));
      items.push_back(item(std::to_string(n * 10 + r), 320, y, 10));
    }
    body(items, 300, 3);
    pages.push_back(project_page(page_of(std::move(items), n)));
  }
  auto running = find_running_texts(pages);
  EXPECT_EQ(running, std::set<std::string>{repeat_key("Logbook sheet 1")});
  const auto& p = pages[1];
  auto keep = drop_running_lines(p.lines, p.height, running, {});
  std::vector<std::string> kept;
  for (size_t k : keep) kept.push_back(p.lines[k].text);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "Logbook sheet 2"), 0) << ::testing::PrintToString(kept);
  EXPECT_EQ(kept.size() + 1, p.lines.size()) << ::testing::PrintToString(kept);
}

// A line at the left margin, 10 points high, five points a character:
// the lines the repetition tests set on their pages.
ProjectedLine repeated_line(std::string text, float y, bool mono = false) {
  ProjectedLine l;
  l.width = 5.0f * float(text.size());
  l.text = std::move(text);
  l.x = 72;
  l.y = y;
  l.height = l.size = 10;
  l.monospace = mono;
  return l;
}

// A two-page letter's first page keeps the running lines of an edge band
// where three or more of them stand (its letterhead, the sender's address
// at its foot); a head or foot of a line or two still runs.
TEST(Repetition, FirstPageKeepsABandOfThreeRunningLinesOrMore) {
  const std::vector<std::string> head = {"HARBOUR COLLEGE OF NAVIGATION", "12 Quay Street, Port Ellis",
                                         "tel: +1 555 234 5678"};
  struct Case {
    size_t lines;    // of the head, from its first
    size_t running;  // of those, the ones the pages repeat
    bool kept;
  } cases[] = {{3, 3, true}, {2, 2, false}, {3, 2, false}};
  for (const auto& c : cases) {
    ProjectedPage page;
    page.height = 792;
    std::set<std::string> running;
    for (size_t k = 0; k < c.lines; ++k) {
      page.lines.push_back(repeated_line(head[k], 30 + 12 * float(k)));
      if (k < c.running) running.insert(repeat_key(head[k]));
    }
    page.lines.push_back(repeated_line("Dear Harbour Master, the new tide tables are ready.", 300));
    const auto kept = first_page_letterhead(page, running);
    EXPECT_EQ(kept, c.kept ? running : std::set<std::string>{})
        << c.lines << " lines, " << c.running << " running";
  }
}

// Two listings opening at the top of two pages of five on one line
// ("\begin{calstable}"), each running on at once into lines of code of its
// own: the listings' line, no running head. A head in typewriter type over
// white, or over text in the text's face, still runs.
TEST(Repetition, ListingsOpeningAlikeAtThePageTopAreNoRunningText) {
  auto line = repeated_line;
  struct Case {
    const char* name;
    float under;  // where the line under the top one stands
    bool mono_under, running;
  } cases[] = {
      {"listing", 42, true, false}, {"head over white", 70, true, true}, {"head over text", 42, false, true}};
  const std::string top = "\\begin{calstable}";
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 1; n <= 5; ++n) {
      ProjectedPage p;
      p.width = 595;
      p.height = 420;
      p.page_number = n;
      if (n == 2 || n == 5) {
        p.lines.push_back(line(top, 30, true));
        p.lines.push_back(line("\\colwidths{{" + std::to_string(n) + "cm}}", c.under, c.mono_under));
      }
      for (int r = 0; r < 20; ++r)
        p.lines.push_back(line("page " + std::to_string(n) + " line " + std::to_string(r),
                               100 + 13.0f * float(r), c.mono_under));
      pages.push_back(std::move(p));
    }
    EXPECT_EQ(find_running_texts(pages).count(repeat_key(top)), c.running ? 1u : 0u) << c.name;
  }
}

// A code chart's row of column numbers atop each page ("128 129 … 143",
// the next page "144 145 …") keys as bare figures, like a folio: it was
// taken for a running head and dropped from every page of the whole
// document, though each page alone kept it. A folio, or a head of words
// beside one, still runs.
TEST(Repetition, RowOfColumnNumbersAtopEachPageIsNoRunningText) {
  auto line = repeated_line;
  struct Case {
    const char* name;
    int numbers;  // figures on the top line
    bool words, running;
  } cases[] = {{"column numbers", 16, false, false},
               {"four numbers", 4, false, false},
               {"folio", 1, false, true},
               {"two figures of a folio", 2, false, true},
               {"head with figures", 4, true, true}};
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    std::string key;
    for (uint32_t n = 1; n <= 5; ++n) {
      ProjectedPage p;
      p.width = 595;
      p.height = 420;
      p.page_number = n;
      std::string top = c.words ? "Chart of codes" : "";
      for (int k = 0; k < c.numbers; ++k)
        top += (top.empty() ? "" : " ") + std::to_string(128 + 16 * int(n) + k);
      key = repeat_key(top);
      p.lines.push_back(line(top, 30, false));
      for (int r = 0; r < 20; ++r)
        p.lines.push_back(
            line("page " + std::to_string(n) + " line " + std::to_string(r), 100 + 13.0f * float(r), false));
      pages.push_back(std::move(p));
    }
    EXPECT_EQ(find_running_texts(pages).count(key), c.running ? 1u : 0u) << c.name;
  }
}

// A paragraph of prose set again at the foot of a few pages of a
// specimen (its sample text shown in each page's colours) is the pages'
// own text, no running foot: it was dropped from each. A foot of a title's
// few words still runs, letter-spaced too, and so does a sentence of
// notice that stands at the foot of most of a longer document's pages.
TEST(Repetition, ProseAtTheFootOfAFewPagesIsNoRunningText) {
  auto line = [](std::string text, float y) { return repeated_line(std::move(text), y); };
  const std::string prose =
      "If you need to select more contrasting colours, which may have other hues, you could visit the tool";
  const std::string notice =
      "this copy is lent to the reader and is to be given back to the library when asked";
  struct Case {
    std::string foot;
    uint32_t pages, with_foot;
    bool running;
  } cases[] = {
      {prose, 4, 3, false},
      {prose, 3, 3, false},
      {"The Harbour Survey, second volume", 4, 3, true},
      {"T e c h n i c a l n o t i c e a n d i m p l e m e n t a t i o n", 4, 3, true},
      {notice, 8, 8, true},
      {notice, 8, 7, true},
      // Prose that comes back with the page's number is a foot still.
      {"page # of 2 of the curriculum vitae of the author, for more about her see the site", 2, 2, true},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 1; n <= c.pages; ++n) {
      ProjectedPage p;
      p.width = 595;
      p.height = 842;
      p.page_number = n;
      for (int r = 0; r < 30; ++r)
        p.lines.push_back(
            line("page " + std::to_string(n) + " text line " + std::to_string(r), 100 + 13.0f * float(r)));
      std::string foot = c.foot;
      if (auto at = foot.find('#'); at != std::string::npos) foot.replace(at, 1, std::to_string(n));
      if (n <= c.with_foot) p.lines.push_back(line(foot, 780));
      pages.push_back(std::move(p));
    }
    EXPECT_EQ(find_running_texts(pages).count(repeat_key(c.foot)), c.running ? 1u : 0u)
        << c.foot << " on " << c.with_foot << " of " << c.pages << " pages";
  }
}

// A table opening each page under its heading, its first row's label
// ("today") the same on every page and at the same place, read as a line
// of its own beside the row's other cells, which change from page to page
// and whose column reads on right under them: the row's, no running head.
// A head alone in the band still runs, and so does one beside a panel of
// lines stacked under it.
TEST(Repetition, RowLabelBesideCellsThatReadOnIsNoRunningText) {
  auto line = [](std::string text, float x, float y) {
    ProjectedLine l;
    l.width = 5.0f * float(text.size());
    l.text = std::move(text);
    l.x = x;
    l.y = y;
    l.height = l.size = 10;
    return l;
  };
  const char* months[] = {"May", "June", "July", "August"};
  std::vector<ProjectedPage> pages;
  for (uint32_t n = 1; n <= 4; ++n) {
    ProjectedPage p;
    p.width = 595;
    p.height = 842;
    p.page_number = n;
    p.lines.push_back(line("Report of the day", 400, 40));
    p.lines.push_back(line("today", 96, 76));
    p.lines.push_back(line("plain form " + std::string(months[n - 1]), 160, 76));
    p.lines.push_back(line("short form " + std::to_string(n), 160, 89.5f));
    p.lines.push_back(line("iso form " + std::to_string(n), 160, 103));
    for (int r = 0; r < 20; ++r)
      p.lines.push_back(
          line("page " + std::to_string(n) + " text line " + std::to_string(r), 96, 200 + 13.0f * float(r)));
    pages.push_back(std::move(p));
  }
  auto running = find_running_texts(pages);
  ASSERT_EQ(running.count(repeat_key("today")), 1u);
  ASSERT_EQ(running.count(repeat_key("Report of the day")), 1u);
  for (const auto& p : pages) {
    std::vector<std::string> kept;
    for (size_t k : drop_running_lines(p.lines, p.height, running, {})) kept.push_back(p.lines[k].text);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "today"), 1) << ::testing::PrintToString(kept);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "Report of the day"), 0) << ::testing::PrintToString(kept);
  }
}

// Calendars laid out alike on both pages reach into the bands where a head
// or foot would stand, each month a line of its own as the page's columns
// part them: three years' months side by side, or one month's weekday rows
// one under another, the dates other on the next page. They are the pages'
// own text. A panel of links set word for word alike on every page, and a
// foot with its page number, still run.
TEST(Repetition, CalendarRowsInTheBandsAreNoRunningText) {
  auto line = [](std::string text, float x, float y, float size) {
    ProjectedLine l;
    l.width = 3.0f * float(text.size());
    l.text = std::move(text);
    l.x = x;
    l.y = y;
    l.height = l.size = size;
    return l;
  };
  const char* weekdays[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  const char* panel[] = {"QUICK LINKS", "Package", "Usage", "Examples", "Limitations", "Download"};
  for (int across : {3, 1}) {
    std::vector<ProjectedPage> pages;
    std::vector<std::vector<std::string>> calendar(2);
    for (uint32_t n = 1; n <= 2; ++n) {
      ProjectedPage p;
      p.width = 612;
      p.height = 792;
      p.page_number = n;
      for (int k = 0; k < across; ++k) {
        const float x = 40 + 170.0f * float(k);
        p.lines.push_back(line("Januar", x, 30, 8));
        for (int r = 0; r < 7; ++r) {
          // Each year, and the same years' next page, starts its weeks
          // elsewhere; a row keeps its count of dates.
          std::string row = weekdays[r];
          for (int d = 1 + (r + 2 * k + int(n)) % 3; d <= 28; d += 7) row += " " + std::to_string(d);
          p.lines.push_back(line(row, x, 40 + 7.0f * float(r), 6));
          calendar[n - 1].push_back(row);
        }
      }
      if (across > 1)
        for (int r = 0; r < 6; ++r) p.lines.push_back(line(panel[r], 560, 30 + 9.0f * float(r), 7));
      for (int r = 0; r < 20; ++r)
        p.lines.push_back(line("page " + std::to_string(n) + " text line " + std::to_string(r), 72,
                               200 + 13.0f * float(r), 11));
      p.lines.push_back(line("Calendar notes " + std::to_string(n), 72, 766, 9));
      pages.push_back(std::move(p));
    }
    auto running = find_running_texts(pages);
    EXPECT_EQ(running.count(repeat_key("Calendar notes 1")), 1u) << across;
    for (size_t pi = 0; pi < pages.size(); ++pi) {
      const auto& p = pages[pi];
      std::vector<std::string> kept;
      for (size_t k : drop_running_lines(p.lines, p.height, running, {})) kept.push_back(p.lines[k].text);
      EXPECT_EQ(std::count(kept.begin(), kept.end(), "Januar"), across) << ::testing::PrintToString(kept);
      for (const auto& row : calendar[pi])
        EXPECT_EQ(std::count(kept.begin(), kept.end(), row), 1) << row << ::testing::PrintToString(kept);
      for (const char* gone : {"QUICK LINKS", "Download", "Calendar notes 1", "Calendar notes 2"})
        EXPECT_EQ(std::count(kept.begin(), kept.end(), gone), 0) << gone << ::testing::PrintToString(kept);
    }
  }
}

// A short paragraph that closes the column on every page, in the foot's band
// but each time a little higher or lower, moves with the text: no running
// foot. The foot that keeps its place on every page is one.
TEST(Repetition, TextThatMovesFromPageToPageIsNoRunningText) {
  std::vector<ProjectedPage> pages;
  const std::string first = "Montreal welcomes you to the workshop, we love it.",
                    second = "The last lines of the column close the page.";
  for (uint32_t n = 1; n <= 4; ++n) {
    std::vector<TextItem> items;
    body(items, 100, 20);
    const float y = 700 + 8.0f * static_cast<float>(n);
    items.push_back(item(first, 72, y, 11, 5.5f));
    items.push_back(item(second, 72, y + 13, 11, 5.5f));
    items.push_back(item("Workshop notes " + std::to_string(n), 72, 766, 9, 4.5f));
    pages.push_back(project_page(page_of(std::move(items), n)));
  }
  auto running = find_running_texts(pages);
  EXPECT_EQ(running, std::set<std::string>{repeat_key("Workshop notes 1")});
  for (const auto& p : pages) {
    std::vector<std::string> kept;
    for (size_t k : drop_running_lines(p.lines, p.height, running, {})) kept.push_back(p.lines[k].text);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), first), 1) << ::testing::PrintToString(kept);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), second), 1) << ::testing::PrintToString(kept);
    EXPECT_EQ(kept.size() + 1, p.lines.size()) << ::testing::PrintToString(kept);
  }
}

// A sheet printed again (a type specimen in other colours: pages 3 and 4
// are pages 1 and 2 over) repeats its edge lines as it repeats its body, so
// they are its own text. A foot on the even pages over bodies of their own
// is a running foot.
TEST(Repetition, EdgeLinesOfAPagePrintedAgainAreNoRunningText) {
  struct Case {
    bool copies;
    bool running;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 1; n <= 4; ++n) {
      std::vector<TextItem> items;
      uint32_t sheet = c.copies ? (n - 1) % 2 : n - 1;
      body(items, 100, 20, "sheet" + std::to_string(sheet));
      if (n % 2 == 0) items.push_back(item("Complete character set, 335 glyphs", 72, 766, 9, 4.5f));
      pages.push_back(project_page(page_of(std::move(items), n)));
    }
    auto running = find_running_texts(pages);
    EXPECT_EQ(running.count(repeat_key("Complete character set, 335 glyphs")), c.running ? 1u : 0u)
        << "copies " << c.copies;
  }
}

// A page that sets the text of another again in a new layout (a CV's
// sample in a second design) opens with the same lines at the same place,
// as a head does on two pages of four, but they run on line by line into
// the same text under them: the page's own text. Over bodies that differ,
// counting the pages with a figure, or apart from the same text by a
// head's white, they are a running head.
TEST(Repetition, EdgeLinesRunningOnIntoTheSameTextAreNoRunningText) {
  struct Case {
    const char* what;
    bool same_body;
    bool numbered;
    float y;
    bool running;
  } cases[] = {{"the same text under it", true, false, 87, false},
               {"other text under it", false, false, 87, true},
               {"the same text under it, a page number in it", true, true, 87, true},
               {"the same text under it, white between", true, false, 60, true}};
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 1; n <= 4; ++n) {
      std::vector<TextItem> items;
      if (n <= 2) {
        items.push_back(item(c.numbered ? "Evening class: Chinese, page " + std::to_string(n)
                                        : std::string("Evening class: Chinese"),
                             72, c.y, 11, 5.5f));
        body(items, 100, 20, c.same_body ? "entry" : "entry" + std::to_string(n));
        // The second design moves the sidebar: the pages are no copies.
        if (n == 2) items.push_back(item("John Doe, position", 400, 500, 11, 5.5f));
      } else {
        body(items, 100, 20, "letter" + std::to_string(n));
      }
      pages.push_back(project_page(page_of(std::move(items), n)));
    }
    auto running = find_running_texts(pages);
    EXPECT_EQ(
        running.count(repeat_key(c.numbered ? "Evening class: Chinese, page 1" : "Evening class: Chinese")),
        c.running ? 1u : 0u)
        << c.what;
  }
}

// A two-sided book's head on its even pages only, the odd ones carrying
// the chapter's title or opening a chapter with none, stands on fewer than
// half the pages: on two thirds of the even pages, three at least, it is a
// running head; on too few of them, on pages of both kinds, or set larger
// than the text (a heading a sample repeats), it is not.
TEST(Repetition, HeadOnOneSideOfTheSpreadIsRunningText) {
  struct Case {
    const char* what;
    uint32_t pages;
    std::vector<uint32_t> with_head;
    bool running;
  } cases[] = {
      {"three of the four even pages", 9, {2, 4, 6}, true},
      {"four of the six odd pages", 12, {3, 5, 7, 9}, true},
      {"three of the five odd pages", 9, {3, 5, 7}, false},
      {"two even pages", 9, {2, 4}, false},
      {"three pages of both kinds", 9, {2, 5, 8}, false},
      {"three of the eight even pages", 16, {2, 4, 6}, false},
  };
  const std::string head = "Notes of the Harbour Society";
  for (const auto& c : cases)
    for (float size : {9.0f, 14.0f}) {
      std::vector<ProjectedPage> pages;
      for (uint32_t n = 1; n <= c.pages; ++n) {
        std::vector<TextItem> items;
        body(items, 100, 20, "page" + std::to_string(n));
        if (std::count(c.with_head.begin(), c.with_head.end(), n))
          items.push_back(item(head, 72, 30, size, size / 2));
        pages.push_back(project_page(page_of(std::move(items), n)));
      }
      EXPECT_EQ(find_running_texts(pages).count(repeat_key(head)), c.running && size < 11 ? 1u : 0u)
          << c.what << ", size " << size;
    }
}

// A chapter's number in the head ("7 Points assigned 32") steps like the
// pages when the next page opens chapter 8 under its own head: the heading
// set under the head ("8 Known issues") is the page's text, only the
// topmost line is the head.
TEST(Repetition, HeadingUnderTheHeadIsNoHead) {
  std::vector<ProjectedPage> pages;
  const char* heads[][2] = {{"7 Points assigned to a question 32", "7 Points assigned to a question"},
                            {"8 Known issues and answers 33", "8 Known issues and answers"}};
  for (uint32_t n = 0; n < 2; ++n) {
    std::vector<TextItem> items{item(heads[n][0], 72, 28, 10), item(heads[n][1], 72, 60, 10)};
    body(items, 120, 20);
    pages.push_back(project_page(page_of(std::move(items), 32 + n)));
  }
  for (const auto& found : {numbered_running_lines(pages, 10), heading_running_lines(pages, 10)}) {
    ASSERT_EQ(found.size(), 2u);
    for (size_t p = 0; p < 2; ++p)
      for (size_t i : found[p]) EXPECT_EQ(pages[p].lines[i].text, heads[p][0]) << p;
  }
  auto numbered = numbered_running_lines(pages, 10);
  EXPECT_EQ(numbered[1].size(), 1u);
}

// The same note at the same place of the foot on every page is no running
// foot while it stands right under the notes' short rule (or goes on right
// under a note that does); the foot under the notes, apart by white, and a
// note with no rule over it, still run. A rule across the text sets no notes
// apart.
TEST(Repetition, NotesUnderTheirRuleAreNoRunningFoot) {
  struct Case {
    const char* what;
    float rule_from, rule_to;  // none when equal
    bool second_note;          // a note of other words between the rule and the repeated one
    bool kept;
  } cases[] = {
      {"right under the rule", 72, 216, false, true},
      {"under a note right under the rule", 72, 216, true, true},
      {"no rule", 0, 0, false, false},
      {"a rule across the text", 72, 540, false, false},
  };
  const std::string note = "Older kernel versions may work.", foot = "Field station handbook";
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 1; n <= 4; ++n) {
      std::vector<TextItem> items;
      body(items, 100, 40, "page" + std::to_string(n));
      if (c.second_note)
        items.push_back(item("See the card maker's notes " + std::to_string(n) + ".", 72, 720, 9, 4.5f));
      items.push_back(item(note, 72, c.second_note ? 731 : 720, 9, 4.5f));
      items.push_back(item(foot, 72, 760, 9, 4.5f));
      auto page = page_of(std::move(items), n);
      if (c.rule_to > c.rule_from) page.graphics.push_back(test::hline(c.rule_from, c.rule_to, 714, 0.4f));
      pages.push_back(project_page(std::move(page)));
    }
    auto running = find_running_texts(pages);
    ASSERT_EQ(running.count(repeat_key(note)), 1u) << c.what;
    ASSERT_EQ(running.count(repeat_key(foot)), 1u) << c.what;
    for (const auto& p : pages) {
      std::vector<std::string> kept;
      for (size_t k : drop_running_lines(p, running, {})) kept.push_back(p.lines[k].text);
      EXPECT_EQ(std::count(kept.begin(), kept.end(), note), c.kept ? 1 : 0)
          << c.what << ::testing::PrintToString(kept);
      EXPECT_EQ(std::count(kept.begin(), kept.end(), foot), 0) << c.what << ::testing::PrintToString(kept);
    }
  }
}

// A line at each page's foot that opens with a number and reads as a
// sentence, its words the same on every page it stands on. Where its number
// keeps one distance from the page's place it is the page's folio before a
// running foot, dropped; where the distance changes over the document (a
// page with no note, a page with two) it is a note that says the same
// again, kept, though on two pages that follow one another its number steps
// as theirs do.
TEST(Repetition, RepeatedNotesNumberedLikeThePagesAreNoFolios) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, int>> page_and_number;
    bool folio;
  } cases[] = {
      {"one distance on every page", {{1, 11}, {2, 12}, {3, 13}, {4, 14}}, true},
      {"behind after a page with none", {{1, 1}, {2, 2}, {4, 3}, {5, 4}}, false},
      {"ahead after a page with two", {{1, 1}, {2, 2}, {3, 4}}, false},
  };
  const std::string words = " Older kernel versions may work.";
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 1; n <= c.page_and_number.back().first; ++n) {
      std::vector<TextItem> items;
      body(items, 100, 20, "page" + std::to_string(n));
      for (const auto& [page, number] : c.page_and_number)
        if (page == n) items.push_back(item(std::to_string(number) + words, 72, 740, 9, 4.5f));
      pages.push_back(project_page(page_of(std::move(items), n)));
    }
    auto found = numbered_running_lines(pages, 11);
    ASSERT_EQ(found.size(), pages.size()) << c.what;
    for (const auto& [page, number] : c.page_and_number) {
      const auto& p = pages[page - 1];
      size_t dropped = 0;
      for (size_t i : found[page - 1]) dropped += p.lines[i].text == std::to_string(number) + words;
      EXPECT_EQ(dropped, c.folio ? 1u : 0u) << c.what << ", page " << page;
    }
  }
}

// Lines a step over the text's size at a page's edge, their numbers
// stepping with the pages: a file's foot set in the document's size over
// pages of smaller code is a running foot, its folio set apart or not, and
// so is a head whose folio is; a slide's title numbered with the slides, at
// the top, its number next to its words, is none, nor a foot whose words
// change, nor a line set well larger.
TEST(Repetition, NumberedLinesAStepOverTheTextSizeRunWhereTheyRepeat) {
  struct Case {
    const char* what;
    float y, size;
    std::vector<std::string> words;  // a page's in turn; one for all
    bool folio_apart;
    bool running;
  } cases[] = {
      {"a foot, its folio apart", 740, 11, {"File c: fonts.dtx Version v1.7n"}, true, true},
      {"a foot, its number next to its words", 740, 11, {"chicken"}, false, true},
      {"a head, its folio apart", 40, 11, {"Chapter 1. Introduction"}, true, true},
      {"a slide's title, its number next to its words", 40, 11, {"Case"}, false, false},
      {"a foot whose words change",
       740,
       11,
       {"Reading the fonts", "Writing the fonts", "Loading the fonts", "Naming the fonts"},
       true,
       false},
      {"a foot set well larger", 740, 14, {"File c: fonts.dtx Version v1.7n"}, true, false},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    std::vector<std::string> lines;
    for (uint32_t n = 5; n <= 8; ++n) {
      std::vector<TextItem> items;
      body(items, 100, 20, "page" + std::to_string(n));
      const std::string& words = c.words[c.words.size() == 1 ? 0 : n - 5];
      if (c.folio_apart) {
        items.push_back(item(words, 72, c.y, c.size, c.size / 2));
        items.push_back(item(std::to_string(n), 530, c.y, c.size, c.size / 2));
      } else {
        items.push_back(item(words + " " + std::to_string(n), 250, c.y, c.size, c.size / 2));
      }
      pages.push_back(project_page(page_of(std::move(items), n)));
    }
    const auto found = numbered_running_lines(pages, 10);
    ASSERT_EQ(found.size(), pages.size()) << c.what;
    for (size_t p = 0; p < pages.size(); ++p) {
      size_t edge = 0;
      for (size_t i : found[p]) edge += !pages[p].lines[i].text.starts_with("page");
      EXPECT_EQ(edge, c.running ? 1u : 0u) << c.what << ", page " << pages[p].page_number;
    }
  }
}

TEST(RuleLattice, RegularFamily) {
  std::vector<GraphicElement> g;
  for (int i = 0; i < 6; ++i) g.push_back(test::hline(10, 200, 100.0f + i * 20));
  g.push_back(test::hline(10, 200, 100 + 5 * 20 + 45));
  auto flags = rule_lattice_flags(g);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(flags[i]);
  EXPECT_FALSE(flags[6]);
  std::vector<GraphicElement> four(g.begin(), g.begin() + 4);
  for (bool f : rule_lattice_flags(four)) EXPECT_FALSE(f);
}

// A family is five rules or more of one extent at one pitch, whatever the
// order they are drawn in and whatever other rules are drawn between them:
// two families with one left end but not one right end stay apart, even
// where together they would be one pitch; ends left of the page count.
TEST(RuleLattice, FamiliesDoNotDependOnTheDrawingOrder) {
  struct Stroke {
    float x0, x1, y;
    bool family;
  };
  struct Case {
    const char* what;
    std::vector<Stroke> strokes;
  };
  std::vector<Case> cases;
  {
    Case c{"one left end, two right ends, one pitch between them", {}};
    for (int i = 0; i < 4; ++i) {
      c.strokes.push_back({10, 200, 100.0f + 20 * i, false});
      c.strokes.push_back({10, 300, 110.0f + 20 * i, false});
    }
    cases.push_back(c);
  }
  {
    Case c{"two families drawn in turn, one left of the page", {}};
    for (int i = 0; i < 5; ++i) {
      c.strokes.push_back({-50, 100, 400.0f - 15 * i, true});
      c.strokes.push_back({120, 260, 100.0f + 12 * i, true});
    }
    c.strokes.push_back({120, 260, 100 + 12 * 4 + 40, false});
    cases.push_back(c);
  }
  {
    Case c{"a family drawn out of order beside four of another extent", {}};
    for (int i : {3, 0, 4, 1, 2}) c.strokes.push_back({10, 200, 100.0f + 20 * i, true});
    for (int i = 0; i < 4; ++i) c.strokes.push_back({10, 204, 300.0f + 20 * i, false});
    cases.push_back(c);
  }
  for (const auto& c : cases)
    for (bool reversed : {false, true}) {
      std::vector<Stroke> strokes = c.strokes;
      if (reversed) std::reverse(strokes.begin(), strokes.end());
      std::vector<GraphicElement> g;
      for (const auto& s : strokes) g.push_back(test::hline(s.x0, s.x1, s.y));
      const auto flags = rule_lattice_flags(g);
      ASSERT_EQ(flags.size(), strokes.size()) << c.what;
      for (size_t k = 0; k < strokes.size(); ++k)
        EXPECT_EQ(flags[k], strokes[k].family) << c.what << (reversed ? ", reversed" : "") << ", rule " << k;
    }
}

// A page's grids are read once for all its searches; where a tiny box drawn
// against a frame's side loses its rules, the grids left are those of the
// rules kept, counted in the lists kept, not the page's first reading.
TEST(RuleGrid, PageGridsAreThoseOfTheRulesKept) {
  for (bool tiny : {false, true}) {
    std::vector<GraphicElement> g = {test::hline(100, 300, 100), test::hline(100, 300, 200),
                                     test::vline(100, 100, 200), test::vline(300, 100, 200),
                                     // A grid of its own lower on the page.
                                     test::hline(100, 300, 400), test::hline(100, 300, 450),
                                     test::vline(100, 400, 450), test::vline(200, 400, 450)};
    if (tiny)
      for (auto e : {test::hline(100, 105, 140), test::hline(100, 105, 145), test::vline(105, 140, 145)})
        g.push_back(e);
    const PageRules rules = page_rules(g);
    const PageRuleGrids kept = page_rule_grids(rules, g);
    EXPECT_EQ(kept.h.size(), 4u) << tiny;
    ASSERT_EQ(rules.h.size(), tiny ? 6u : 4u);
    const auto fresh = find_rule_grids(kept.h, kept.v);
    ASSERT_EQ(kept.grids.size(), 2u) << tiny;
    ASSERT_EQ(fresh.size(), kept.grids.size()) << tiny;
    for (size_t k = 0; k < fresh.size(); ++k) {
      EXPECT_EQ(kept.grids[k].h_rules, fresh[k].h_rules) << tiny << ", grid " << k;
      EXPECT_EQ(kept.grids[k].v_rules, fresh[k].v_rules) << tiny << ", grid " << k;
    }
  }
}

TEST(Tables, UnruledThreeColumns) {
  std::vector<ProjectedLine> lines;
  const char* rows[][3] = {
      {"Name", "Count", "Price"}, {"apple", "3", "1.20"}, {"pear", "5", "2.10"}, {"plum", "7", "0.90"}};
  float y = 100;
  for (auto& r : rows) {
    lines.push_back(line_of({item(r[0], 72, y, 10), item(r[1], 200, y, 10), item(r[2], 320, y, 10)}));
    y += 14;
  }
  auto regions = layout_tables(lines);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].block.column_count(), 3u);
  EXPECT_EQ(regions[0].first_line, 0u);
  EXPECT_EQ(regions[0].end_line, 4u);
}

// A caption set small beside its table, its label over the table's head
// (in English or German) and its other lines level with the rows, reads
// whole before the table, which keeps its own columns. A group's label in the table's own size at
// the caption's edge, under a caption over the table, stays the table's.
TEST(Tables, CaptionBesideTheTableReadsWholeBeforeIt) {
  struct Case {
    const char* name;
    const char* label;
    float left_size;
    std::vector<const char*> left;
    const char* caption;
  };
  const std::vector<Case> cases = {
      {"caption beside",
       "Table 3.4.: Font and",
       9,
       {"horizontal positioning", "of the elements in the", "main title page in the",
        "order of their vertical"},
       "Table 3.4.: Font and horizontal positioning of the elements in the main title page in the order of "
       "their vertical"},
      {"German label",
       "Tabelle 3.4.: Schrift und",
       9,
       {"Ausrichtung der Elemente", "der Haupttitelseite"},
       "Tabelle 3.4.: Schrift und Ausrichtung der Elemente der Haupttitelseite"},
      {"group label in the table's size", "Table 3.4.: Font and", 10, {"", "Roman"}, nullptr},
  };
  const char* rows[][3] = {{"Element", "Command", "Alignment"},   {"Title head", "\\titlehead", "justified"},
                           {"Subject", "\\subject", "centred"},   {"Title", "\\title", "centred"},
                           {"Subtitle", "\\subtitle", "centred"}, {"Authors", "\\author", "centred"},
                           {"Date", "\\date", "centred"}};
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    lines.push_back(line_of({item(c.label, 61, 446, c.left_size, 0.45f * c.left_size)}));
    float y = 460;
    for (size_t r = 0; r < std::size(rows); ++r, y += 13.5f) {
      std::vector<TextItem> items;
      if (r < c.left.size() && *c.left[r])
        items.push_back(item(c.left[r], 61, y, c.left_size, 0.45f * c.left_size));
      items.push_back(item(rows[r][0], 170, y, 10));
      items.push_back(item(rows[r][1], 240, y, 10));
      items.push_back(item(rows[r][2], 330, y, 10));
      lines.push_back(line_of(std::move(items)));
    }
    const auto regions = layout_tables(lines);
    ASSERT_EQ(regions.size(), 1u) << c.name;
    const auto& t = regions[0].block;
    std::string all;
    if (t.header)
      for (const auto& cell : *t.header) all += cell + "|";
    for (const auto& row : t.rows)
      for (const auto& cell : row) all += cell + "|";
    if (c.caption) {
      EXPECT_EQ(t.caption, std::optional<std::string>(c.caption)) << c.name;
      EXPECT_EQ(regions[0].first_line, 0u) << c.name;
      EXPECT_EQ(t.column_count(), 3u) << c.name << ": " << all;
      EXPECT_EQ(all.rfind("Element|Command|Alignment|Title head|\\titlehead|justified|", 0), 0u)
          << c.name << ": " << all;
      EXPECT_EQ(all.find("positioning"), std::string::npos) << c.name << ": " << all;
    } else {
      EXPECT_FALSE(t.caption) << c.name;
      EXPECT_NE(all.find("Roman"), std::string::npos) << c.name << ": " << all;
    }
  }
}

// A line set beyond a table's last column between its rows (the rest of a
// wrapped remark) is inside the table's lines: its words stay in the table,
// with the row above it.
TEST(Tables, LineBeyondTheLastColumnStaysInTheTable) {
  std::vector<ProjectedLine> lines;
  const char* rows[][3] = {
      {"Name", "Count", "Price"}, {"apple", "3", "1.20"}, {"pear", "5", "2.10"}, {"plum", "7", "0.90"}};
  float y = 100;
  for (auto& r : rows) {
    lines.push_back(line_of({item(r[0], 72, y, 10), item(r[1], 200, y, 10), item(r[2], 320, y, 10)}));
    y += 14;
    if (std::string(r[0]) == "apple") {
      lines.push_back(line_of({item("sold out by noon", 400, y, 10)}));
      y += 14;
    }
  }
  auto regions = layout_tables(lines);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].end_line, lines.size());
  std::string all;
  for (const auto& row : regions[0].block.rows)
    for (const auto& cell : row) all += cell + "|";
  if (regions[0].block.header)
    for (const auto& cell : *regions[0].block.header) all += cell + "|";
  EXPECT_NE(all.find("sold out by noon"), std::string::npos) << all;
}

// A head's label set in the white between two columns, centred over
// neither, in a bold head of five lines (narrow columns' labels wrapped):
// a head that deep seeks no group of columns, so the label found no
// column and its words were left out of the table. It goes to the
// column nearest it (the first of two as near); every word of the head
// stays.
TEST(Tables, HeadLabelBetweenColumnsKeepsItsWords) {
  std::vector<ProjectedLine> lines;
  const float cols[] = {72, 200, 300, 400};
  // The head's lines leave the last column empty: none is a row.
  const char* head[][3] = {{"Name", "Trains", "Trains"},
                           {"of the", "before", "between"},
                           {"station", "six in", "six and"},
                           {"on the", "the", "ten in"}};
  float y = 100;
  for (auto& r : head) {
    std::vector<TextItem> items;
    for (size_t k = 0; k < 3; ++k) items.push_back(test::bold(item(r[k], cols[k], y, 10)));
    lines.push_back(line_of(std::move(items)));
    y += 12;
  }
  // "(weekdays)" is 50 wide: 230 to 280, its middle at the middle of the
  // two columns' cells' middles, 205 and 305.
  lines.push_back(line_of({test::bold(item("line", 72, y, 10)), test::bold(item("(weekdays)", 230, y, 10))}));
  y += 12;
  const char* body[][4] = {{"Alder", "12", "30", "8"},
                           {"Birch", "9", "28", "7"},
                           {"Cedar", "14", "35", "11"},
                           {"Elm", "10", "25", "9"}};
  for (auto& r : body) {
    std::vector<TextItem> items;
    for (size_t k = 0; k < 4; ++k) items.push_back(item(r[k], cols[k], y, 10));
    lines.push_back(line_of(std::move(items)));
    y += 12;
  }
  auto regions = layout_tables(lines);
  ASSERT_EQ(regions.size(), 1u);
  const auto& t = regions[0].block;
  ASSERT_TRUE(t.header);
  EXPECT_EQ(*t.header, (std::vector<std::string>{"Name of the station on the line",
                                                 "Trains before six in the (weekdays)",
                                                 "Trains between six and ten in", ""}));
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"Alder", "12", "30", "8"}));
}

// A table of parameters whose cells are centred on their rows, the rows
// parted by more white than a description's own leading, found from a
// description's line over its row: a later row's description starts over
// the row's line, under the row above. Its first lines open that row's
// description, and the last line of the row above stays in its own.
TEST(Tables, CentredDescriptionsLinesOverTheirRowsOpenThem) {
  struct Line {
    float y;
    std::vector<const char*> cells;  // a lone description's line: one
  };
  const std::vector<Line> page = {
      {100, {"Variable qui indique comment doivent etre com-"}},
      {113.5f, {"style_coord_x", "string", "\"1\"", "posees les coordonnees des colonnes."}},
      {127, {"Les valeurs possibles sont nombreuses."}},
      {146.5f, {"deb_coord_x", "numeric", "1", "Variable qui indique la valeur des colonnes."}},
      {166, {"deb_coord_y", "numeric", "1", "Variable qui indique la valeur des lignes."}},
      {185.5f, {"Variable qui indique comment doivent etre"}},
      {199, {"align_coord_y", "string", "\"c\"", "alignes les numeros de lignes."}},
      {212.5f, {"Les valeurs possibles sont c, g et d."}},
      {232, {"Variable qui indique ou les coordonnees"}},
      {245.5f, {"place_coord", "string", "\"bg\"", "doivent etre affichees en bas."}},
  };
  std::vector<ProjectedLine> lines;
  for (const auto& l : page) {
    if (l.cells.size() == 1) {
      lines.push_back(line_of({item(l.cells[0], 280, l.y, 10)}));
      continue;
    }
    lines.push_back(line_of({item(l.cells[0], 72, l.y, 10), item(l.cells[1], 170, l.y, 10),
                             item(l.cells[2], 240, l.y, 10), item(l.cells[3], 280, l.y, 10)}));
  }
  const auto regions = layout_tables(lines);
  ASSERT_EQ(regions.size(), 1u);
  std::vector<std::string> last;
  for (const auto& row : regions[0].block.rows) last.push_back(row.back());
  EXPECT_NE(std::find(last.begin(), last.end(), "Variable qui indique la valeur des lignes."), last.end());
  EXPECT_NE(std::find(last.begin(), last.end(),
                      "Variable qui indique comment doivent etre alignes les numeros de lignes. Les valeurs "
                      "possibles sont c, g et d."),
            last.end());
  EXPECT_NE(std::find(last.begin(), last.end(),
                      "Variable qui indique ou les coordonnees doivent etre affichees en bas."),
            last.end());
}

// A cell's text too long for its column wraps onto lines of one piece
// each, under that column: a list of equation numbers broken after a comma,
// a description running on in lower case. They are the row's cell going
// on, and the rows after them stay in the table.
TEST(Tables, LoneWrappedPiecesUnderALaterColumnStayInTheTable) {
  std::vector<ProjectedLine> lines;
  struct Wrapped {
    const char* text;
    float x;
  };
  struct Row {
    const char* name;
    const char* meaning;
    const char* numbers;
    std::vector<Wrapped> wrapped;
  };
  // The head names the first two columns only, as a glossary's does.
  const Row rows[] = {{"Symbol", "Meaning", "", {}},
                      {"G", "Gravity at the surface", "11.2", {}},
                      {"T(y)", "Phase of the outer ring", "1.1,", {{"1.2,", 360}, {"1.5, 4", 360}}},
                      {"t(b, y)", "Lower phase of the inner ring", "1.3", {}},
                      {"D(y)", "Drift of the wave with tick in", "2.4", {{"top corner", 140}}},
                      {"H(y)", "Heat flow across the wall", "5.1", {}}};
  float y = 100;
  for (const auto& r : rows) {
    std::vector<TextItem> cells{item(r.name, 72, y, 10), item(r.meaning, 140, y, 10)};
    if (*r.numbers) cells.push_back(item(r.numbers, 360, y, 10));
    lines.push_back(line_of(cells));
    y += 14;
    for (const auto& w : r.wrapped) {
      lines.push_back(line_of({item(w.text, w.x, y, 10)}));
      y += 14;
    }
  }
  auto regions = layout_tables(lines);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].end_line, lines.size());
  std::string all;
  for (const auto& row : regions[0].block.rows)
    for (const auto& cell : row) all += cell + "|";
  for (const char* piece : {"1.2,", "1.5, 4", "Lower phase of the inner ring", "with tick in top corner|",
                            "Heat flow across the wall"})
    EXPECT_NE(all.find(piece), std::string::npos) << piece << " in " << all;
}

// A glyph table's rows set far apart, some with glyphs in three faces and
// most in one, so that it is found in pieces and joined whole: a name
// wrapped onto a line right under its row (or set a little below the row's
// other cells) is that row's cell, its hyphen joined, not a row of its own.
// A glyph table's first row set close under its head (the places of a
// real one's), faces left empty: glyphs alone in two cells or more are a
// row of their own, whether symbols or letters of the mathematical
// alphabets; words there are the head's cells going on.
TEST(Tables, GlyphRowCloseUnderTheHeadIsARow) {
  struct Case {
    const char* glyph;  // in the row under the head; nullptr: a second head line
    bool row;
  } cases[] = {{"\u21E1", true}, {"\U0001D4B6", true}, {nullptr, false}};
  const std::pair<const char*, float> heads[] = {
      {"usv", 68},   {"M", 113.5f}, {"S", 141},    {"E", 164.9f},     {"K", 186.2f},
      {"T", 208.5f}, {"L", 229.8f}, {"G", 249.4f}, {"Macro", 268.9f}, {"Description", 388.9f}};
  const float faces[] = {141.1f, 230.4f, 250.7f};
  for (const auto& c : cases) {
    std::vector<TextItem> head;
    for (auto [text, x] : heads) head.push_back(item(text, x, 72.8f, 10, 5));
    std::vector<ProjectedLine> lines{line_of(std::move(head))};
    if (!c.glyph)
      lines.push_back(line_of({item("name", 268.9f, 83.5f, 10, 5), item("text", 388.9f, 83.5f, 10, 5)}));
    for (int r = 0; r < 5; ++r) {
      float y = 88 + 28 * static_cast<float>(r);
      std::vector<TextItem> items{item("u+1d4b" + std::to_string(r + 1), 68, y + 3.2f, 8, 4)};
      for (float x : faces) items.push_back(item(c.glyph ? c.glyph : "\u21E1", x, y, 11, 5));
      items.push_back(item("\\cmd" + std::to_string(r + 1), 268.9f, y + 0.9f, 8, 4));
      items.push_back(item("the glyph's name", 388.9f, y + 4, 7, 3.5f));
      lines.push_back(line_of(std::move(items)));
    }
    auto regions = layout_tables(lines);
    ASSERT_EQ(regions.size(), 1u) << (c.glyph ? c.glyph : "words");
    // The head, whether the detector took it for the head or for the first row.
    const auto& t = regions[0].block;
    std::vector<std::vector<std::string>> all;
    if (t.header) all.push_back(*t.header);
    all.insert(all.end(), t.rows.begin(), t.rows.end());
    ASSERT_EQ(all.size(), 6u) << (c.glyph ? c.glyph : "words");
    EXPECT_EQ(all[0].front(), "usv");
    EXPECT_EQ(all[0].at(8), c.row ? "Macro" : "Macro name");
    EXPECT_EQ(all[1].front(), "u+1d4b1");
    EXPECT_EQ(all[1].at(1), "");
  }
}

TEST(Tables, WrappedCellUnderRowsSetApartStaysInItsRow) {
  struct Row {
    const char* code;
    int faces;
    const char* macro;
    const char* name;
    const char* wrapped;
  };
  const Row rows[] = {
      {"u+02a5a", 1, "\\wedgemidvert", "logical and with middle stem", nullptr},
      {"u+02a5b", 1, "\\veemidvert", "logical or with middle stem", nullptr},
      {"u+02a58", 1, "\\bigslopedwedge", "sloping large and", nullptr},
      {"u+02a59", 1, "\\medwhitestar", "logical or overlapping logical and", nullptr},
      {"u+02a5c", 1, "\\midbarwedge", "logical and with horizontal dash", nullptr},
      {"u+02a5e", 3, "\\doublebarwedge", "logical and with double overbar", nullptr},
      {"u+02a5f", 3, "\\wedgebar", "logical and with underbar", nullptr},
      {"u+02a60", 1, "\\wedgedoublebar", "logical and with double under-", "bar"},
      {"u+02a61", 1, "\\varveebar", "small vee with underbar", nullptr},
      {"u+02a64", 1, "\\dsub", "z notation domain antirestric-", "tion"},
      {"u+02a65", 1, "\\rsub", "z notation range antirestriction", nullptr},
      {"u+02af4", 1, "\\interleave", "triple vertical bar binary rela-", "tion"},
  };
  // The places and sizes of a real glyph table's (a code, glyphs in the
  // second to fourth of eight faces, a macro, a name in a smaller size).
  std::vector<TextItem> head;
  const std::pair<const char*, float> heads[] = {
      {"usv", 68},   {"M", 109.9f}, {"S", 132.8f}, {"E", 152.8f},     {"K", 171},
      {"T", 190.2f}, {"L", 208.3f}, {"G", 225.6f}, {"Macro", 243.5f}, {"Description", 355}};
  for (auto [text, x] : heads) head.push_back(item(text, x, 72.8f, 10, std::string(text) == "G" ? 8 : 5));
  std::vector<ProjectedLine> lines{line_of(std::move(head))};
  float y = 91.2f;
  for (const auto& r : rows) {
    std::vector<TextItem> items{item(r.code, 68, y, 8, 4.4f)};
    for (int f = 0; f < r.faces; ++f)
      items.push_back(item("\u2227", std::array{132.2f, 152.5f, 171.2f}[f], y - 1.8f, 10, 6));
    items.push_back(item(r.macro, 243.5f, y - 2.3f, 11, 4.2f));
    // A macro with a mark raised after it: the name is a line of its own,
    // set a little below the row's other cells.
    bool raised = r.faces == 3 && !r.wrapped;
    if (!raised) items.push_back(item(r.name, 355, y + 0.8f, 7, 3.2f));
    lines.push_back(line_of(std::move(items)));
    if (raised) lines.push_back(line_of({item(r.name, 355, y + 5.5f, 7, 3.2f)}));
    if (r.wrapped) lines.push_back(line_of({item(r.wrapped, 355, y + 6.4f, 7, 3.2f)}));
    y += 27.95f;
  }
  // Found in two pieces (the rows under the head, then the rest), each
  // row whole in its piece.
  std::vector<std::string> names;
  size_t at = 0;
  for (const auto& region : layout_tables(lines)) {
    EXPECT_EQ(region.first_line, at);
    at = region.end_line;
    for (const auto& row : region.block.rows) {
      if (row.back() == "Description") continue;  // the head, read as a row
      size_t filled = std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); });
      EXPECT_GE(filled, 3u) << row.back();
      names.push_back(row.back());
    }
  }
  EXPECT_EQ(at, lines.size());
  std::vector<std::string> want;
  for (const auto& r : rows) {
    std::string name = r.name;
    if (r.wrapped) name = name.substr(0, name.size() - 1) + r.wrapped;
    want.push_back(name);
  }
  EXPECT_EQ(names, want);
}

TEST(Tables, LabelValuePairs) {
  std::vector<ProjectedLine> lines;
  const char* rows[][2] = {{"Author", "A person who wrote the whole of this long work"},
                           {"Year", "Published in the year two thousand and one"},
                           {"Publisher", "A publishing house of considerable renown"}};
  float y = 100;
  for (auto& r : rows) {
    lines.push_back(line_of({item(r[0], 72, y, 10), item(r[1], 200, y, 10)}));
    y += 14;
  }
  auto t = label_value_table(lines, 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->block.rows.size(), 3u);
  EXPECT_FALSE(t->block.header);
  EXPECT_TRUE(is_label_text("Author"));
  for (const char* bad : {"1.", "(3)", "\u2022", "One. Two"}) EXPECT_FALSE(is_label_text(bad)) << bad;
}

// A stop after a number opening a label that ends in a colon is an
// ordinal's ("2. Gutachter:", a second referee), no sentence's end; a stop
// after a word, or a label with no colon, still parts two sentences.
TEST(Tables, OrdinalLabelsEndingInAColonAreLabels) {
  const struct {
    const char* text;
    bool label;
  } cases[] = {
      {"2. Gutachter:", true},   {"10. Referee:", true},       {"2. Gutachter", false},
      {"One. Two:", false},      {"A. Second reader:", false}, {"1. Setup. Run:", false},
      {"2a. Gutachter:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_label_text(c.text), c.label) << c.text;
}

// Numbered heads set one under another, number and title both bold, over
// the text in its own face, are headings, not a table's rows; so are an
// appendix's, led by its letter ("B" over "B.1"). Letters alone beside no
// number of theirs are a table's keys.
TEST(Tables, AppendixHeadsOverTheTextAreNoTable) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    bool table;
  } cases[] = {
      {"section numbers", {"3", "3.1", "3.2"}, false},
      {"an appendix's letter and its sections", {"B", "B.1", "B.2"}, false},
      {"an appendix's sections", {"A.5", "A.5.1"}, false},
      {"letters alone", {"H", "F", "E"}, true},
      {"a letter under another's number", {"C", "B.1", "B.2"}, true},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    float y = 100;
    for (const auto& l : c.labels) {
      auto label = item(l, 72, y, 12), title = item("Option Processing of the Package", 110, y, 12);
      label.font_name = title.font_name = "CMBX12";
      lines.push_back(line_of({label, title}));
      y += 18;
    }
    lines.push_back(line_of(
        {item("The option bible changes the default blind text to texts from the bible.", 72, y, 10)}));
    EXPECT_EQ(label_value_table(lines, 0).has_value(), c.table) << c.name;
  }
}

// A reference list set with its citation keys in a margin column and each
// entry's lines hanging beside them reads as a label and a value, but is
// the list's entries; keys of another kind beside such a bracketed one keep
// the table.
TEST(Tables, BracketedCitationKeysAreNoLabelColumn) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    bool table;
  } cases[] = {
      {"author-year keys", {"[Koh18]", "[Nie22]", "[Obe20]"}, false},
      {"numbered keys", {"[1]", "[2]", "[3]"}, false},
      {"one plain label among them", {"[Koh18]", "Year", "[Obe20]"}, true},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    float y = 100;
    for (const auto& l : c.labels) {
      lines.push_back(line_of(
          {item(l, 72, y, 10), item("Markus Kohm. marginnote. version 1.4b, Aug. 9, 2018.", 126, y, 10)}));
      y += 12;
      lines.push_back(line_of({item("url: https://www.ctan.org/pkg/marginnote/.", 126, y, 10)}));
      y += 12;
    }
    EXPECT_EQ(label_value_table(lines, 0).has_value(), c.table) << c.name;
  }
}

// Two rows of short words under each other are a table only where each
// label is a key in a typewriter face beside a description that is not:
// a lone star or dash key is then no bullet either.
TEST(Tables, TwoShortRowsOfTypewriterKeys) {
  auto code = [](std::string t, float x, float y) {
    auto c = item(std::move(t), x, y);
    c.font_name = "CMTT10";
    return c;
  };
  struct Case {
    const char* name;
    const char* keys[2];
    bool code_keys, code_values, table;
  } cases[] = {
      {"a star and a bracketed key", {"*", "[options]"}, true, false, true},
      {"a dash and a letter", {"-", "-k"}, true, false, true},
      {"a star in the text's face is a bullet", {"*", "[options]"}, false, false, false},
      {"keys and values all typewriter", {"*", "[options]"}, true, true, false},
      {"short words in the text's face", {"Name", "Year"}, false, false, false},
  };
  const char* values[] = {"background filled", "PSTricks options"};
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int r = 0; r < 2; ++r) {
      float y = 100 + 12 * r;
      TextItem key = c.code_keys ? code(c.keys[r], 90, y) : item(c.keys[r], 90, y);
      TextItem value = c.code_values ? code(values[r], 150, y) : item(values[r], 150, y);
      lines.push_back(line_of({key, value}));
    }
    auto t = label_value_table(lines, 0);
    ASSERT_EQ(t.has_value(), c.table) << c.name;
    if (t) {
      ASSERT_EQ(t->block.rows.size(), 2u) << c.name;
      EXPECT_EQ(t->block.rows[0][0], c.keys[0]) << c.name;
      EXPECT_EQ(t->block.rows[1][1], values[1]) << c.name;
    }
  }
}

// A narrow column of a change history (`jura`'s page 21, its pieces as
// the page has them): entries' last lines run by dot leaders to their page
// numbers, beside first lines justified wide, their words pieces of their
// own. Two of the lines, a leader line over a spread one or a spread one
// over a leader line, were read as a table of two rows, the entry's words
// cut apart ("Text möglich | und . . . 12 | Inhaltsverzeichnis"). No
// table: each line reads as it stands.
TEST(Tables, EntryLinesRunByLeadersBesideSpreadLinesAreNoTable) {
  std::vector<ProjectedLine> lines;
  auto at = [](const char* text, float x, float y, float width) {
    auto it = item(text, x, y, 8);
    it.width = width;
    return it;
  };
  lines.push_back(line_of({at("\\toc: Variable f\u00fcr Textbe\u00fcge wird", 350.5f, 529.3f, 142)}));
  lines.push_back(
      line_of({at("aktualisiert", 365.4f, 540.3f, 45), at(". . . . . . . . . . . . . .", 416.6f, 540.3f, 74),
               at("12", 498.2f, 540.3f, 9)}));
  lines.push_back(line_of({at("verschiedene", 360.4f, 553.3f, 50),
                           at("\u00dcberschriften", 420.4f, 553.3f, 54), at("in", 484.7f, 553.3f, 8)}));
  lines.push_back(line_of({at("Text", 365.4f, 564.3f, 18), at("und", 394.8f, 564.3f, 15),
                           at("Inhaltsverzeichnis", 421.1f, 564.3f, 71)}));
  lines.push_back(
      line_of({at("m\u00f6glich", 365.4f, 575.2f, 31),
               at(". . . . . . . . . . . . . . . .", 405.6f, 575.2f, 85), at("12", 498.2f, 575.2f, 9)}));
  const auto regions = layout_tables(lines);
  EXPECT_TRUE(regions.empty()) << "a table over lines " << regions.front().first_line << " to "
                               << regions.front().end_line;
}

// A line under a row's single line whose piece would have fitted at the
// end of its cell's line above is a row of its own, a cell breaking where
// its next word does not fit, a few letters' indent or not (a line of
// code); not where that cell stands well in from its column's start (a
// display set in the middle beside a note in the margin): its line ends
// where its text does, and the line under it goes on in the row.
TEST(Tables, PieceFittingAfterACellSetWellInGoesOnInItsRow) {
  struct Case {
    const char* what;
    float display_x;
    bool row_of_its_own;
  } cases[] = {
      {"the cell above flush at its column's start", 170, true},
      {"the cell above two letters in", 180, true},
      {"the cell above set well in", 230, false},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    lines.push_back(line_of({item("Hint.", 20, 100, 10), item("Note that the", 60, 100, 10),
                             item("The command has one of the following forms:", 170, 100, 10)}));
    lines.push_back(line_of({item("alpha", 20, 112, 10), item("beta", 60, 112, 10),
                             item("display(text) .", c.display_x, 112, 10)}));
    lines.push_back(line_of({item("gamma", 20, 124, 10),
                             item("Its meaning is to search for the name if present", 170, 124, 10)}));
    auto t = fragment_run_table(lines, 0, 0);
    ASSERT_TRUE(t.has_value()) << c.what;
    ASSERT_GE(t->block.rows.size(), 2u) << c.what;
    EXPECT_EQ(t->block.rows.size(), c.row_of_its_own ? 3u : 2u) << c.what;
    EXPECT_EQ(t->block.rows[1][0], c.row_of_its_own ? "alpha" : "alpha gamma") << c.what;
  }
}

// A change history's narrow column, its changes' words spread wide where a
// name will not break: each change's last line runs by dot leaders to its
// page, its first lines between those rows. The rows are entries, no
// table's; the same rows with words where the leaders stand, and figures
// at their ends, are a table's, their cells wrapped.
TEST(Tables, EntriesRunByLeadersToPagesAreNoTable) {
  struct Case {
    const char* what;
    const char* fill[3];
    bool table;
  } cases[] = {
      {"leaders to pages", {". . .", ". . . . . . . . . . .", ". . . ."}, false},
      {"words before figures", {"new", "changed", "kept"}, true},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    float y = 100;
    auto row = [&](const char* text, float w, const char* fill, float fx, float fw, const char* page) {
      lines.push_back(
          line_of({test::wide(item(text, 167.6f, y, 10), w), test::wide(item(fill, fx, y, 10), fw),
                   test::wide(item(page, 302.2f, y, 10), 10)}));
      y += 12.2f;
    };
    auto words = [&](const char* text, float x, float w) {
      lines.push_back(line_of({test::wide(item(text, x, y, 10), w)}));
      y += 12.2f;
    };
    row("star-env. added (WM)", 99, c.fill[0], 276.8f, 15, "58");
    words("newcounters only if not yet de-", 167.6f, 129);
    row("fined (WM)", 51, c.fill[1], 229, 63, "58");
    words("\\@xnthm: @definecounter only if", 152.6f, 145);
    row("not yet defined (WM)", 99, c.fill[2], 271, 20, "63");
    words("\\@ynthm: @definecounter only if", 152.6f, 145);
    row("not yet defined (WM)", 99, c.fill[2], 271, 20, "64");
    EXPECT_EQ(fragment_run_table(lines, 0, 0).has_value(), c.table) << c.what;
  }
}

// The same column's changes spread so wide that the words of a change's
// first line stand over the columns the leaders' line opens (a long name,
// "PackageInfo" set flush right, over "was  commented  out," over
// "uncommented it . . . 11"): the leaders run to the page in a middle
// cell, the spread line's words right of them. Those rows are entries too;
// with words where the leaders stand they stay a table's.
TEST(Tables, EntriesRunByLeadersBeforeSpreadWordsAreNoTable) {
  struct Case {
    const char* what;
    const char* fill[2];
    bool table;
  } cases[] = {
      {"leaders to pages", {". . . . . . . . . . .", ". . . . . . . . . . . . ."}, false},
      {"words before figures", {"and then some", "and more of them"}, true},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    const float tops[] = {216.4f, 228.5f, 239.4f, 250.4f, 262.5f, 273.5f, 284.4f, 296.5f, 308.6f, 319.6f};
    auto line = [&](std::vector<std::tuple<const char*, float, float>> pieces) {
      std::vector<TextItem> items;
      const float y = tops[lines.size()];
      for (const auto& [text, x, w] : pieces) {
        auto it = test::wide(item(text, x, y, 9), w);
        it.height = 10.6f;
        if (text[0] == '\\') it.font_name = "CMUTypewriter-Regular";
        items.push_back(std::move(it));
      }
      lines.push_back(line_of(std::move(items)));
    };
    line({{"latter before babel.", 183.58f, 74.93f},
          {". . . . . . . . .", 265.72f, 45.53f},
          {"13", 316.58f, 8.97f}});
    line({{"\\cyrillicencoding:", 168.64f, 82.51f}, {"PackageInfo", 263.69f, 46.92f}});
    line({{"was", 183.58f, 14.24f}, {"commented", 224.23f, 44.55f}, {"out,", 295.18f, 15.42f}});
    line({{"uncommented it", 183.58f, 63.44f}, {c.fill[0], 254.96f, 56.29f}, {"11", 316.58f, 8.97f}});
    line({{"\\th:", 168.64f, 16.61f},
          {"Add", 195.62f, 16.44f},
          {"the", 222.43f, 12.44f},
          {"local", 245.24f, 18.17f},
          {"definition", 273.79f, 36.82f}});
    line({{"to", 183.58f, 7.96f}, {"extrasbulgarian,", 213.08f, 63.04f}, {"not", 297.66f, 12.94f}});
    line({{"extrasrussian.", 183.58f, 53.69f}, {c.fill[1], 244.2f, 67.05f}, {"25", 316.58f, 8.97f}});
    line({{"v1.1b", 153.7f, 56.3f}});
    line({{"General: Added EU1 and EU2 and", 168.6f, 142}});
    line({{"removed LWN", 183.6f, 56.1f}, {". . . . . . . . . . . . .", 244.2f, 67.1f}, {"13", 316.6f, 9}});
    const auto regions = layout_tables(lines);
    const bool table = std::any_of(regions.begin(), regions.end(),
                                   [](const TableRegion& r) { return r.block.type == BlockType::Table; });
    EXPECT_EQ(table, c.table) << c.what;
  }
}

// A change history's narrow justified column whose changes' words TeX
// spread over whole lines, each word set apart, the white between them alike
// and every such line ending at the column's measure: rows read across
// such lines ("Default | master | file | now" over "Options | from |
// master | file") are a change's words, no table's, whether the change
// ends by leaders to its page or by a lone dot to a page standing past the
// measure. The same words set at their columns' starts, the white after
// each as wide as its word is short, stay a table's.
TEST(Tables, WordsSpreadToAColumnsMeasureAreNoTable) {
  using Run = std::tuple<const char*, float, float>;
  struct Case {
    const char* what;
    float size;
    std::vector<std::pair<float, std::vector<Run>>> lines;
    bool table;
  } cases[] = {
      {"words spread over three lines, a leader to the page folded under the first",
       8,
       {{550.2f,
         {{"Default", 169.6f, 30}, {"master", 215.2f, 27}, {"file", 258.1f, 12}, {"now", 285.5f, 16}}},
        {561.2f, {{"merlin.mbs", 174.6f, 47}, {". . . . . . . . . . . . .", 231.4f, 69}, {"15", 307.4f, 9}}},
        {572.2f,
         {{"Options", 169.6f, 32}, {"from", 215.6f, 19}, {"master", 248.5f, 27}, {"file", 289.9f, 12}}},
        {583.1f,
         {{"written", 174.6f, 29}, {"to", 212.7f, 8}, {"control", 229.7f, 28}, {"sequence", 266.5f, 35}}}},
       false},
      {"the same words at their columns' starts",
       8,
       {{550.2f,
         {{"Default", 169.6f, 30}, {"master", 215.2f, 27}, {"file", 258.1f, 12}, {"now", 285.5f, 16}}},
        {561.2f, {{"merlin.mbs", 174.6f, 47}, {". . . . . . . . . . . . .", 231.4f, 69}, {"15", 307.4f, 9}}},
        {572.2f,
         {{"Options", 169.6f, 32}, {"from", 215.2f, 19}, {"master", 258.1f, 27}, {"file", 285.5f, 12}}},
        {583.1f,
         {{"written", 169.6f, 29}, {"to", 215.2f, 8}, {"control", 258.1f, 28}, {"sequence", 285.5f, 35}}}},
       true},
      {"a change's last line run by a lone dot to its page past the measure",
       10,
       {{555.1f, {{"(WM)", 167.6f, 27}, {". . . . . . . . . . . . . . .", 205.1f, 86}, {"38", 302.2f, 10}}},
        {567.4f, {{"removed tilde in hbox (WM)", 162.7f, 125}, {"38", 302.2f, 10}}},
        {579.8f, {{"\\theoremclass:", 152.6f, 71}, {"introduced", 250.7f, 47}}},
        {591.7f, {{"’theoremclass’", 167.6f, 61}, {"and", 239.4f, 16}, {"defined", 266.2f, 31}}},
        {603.7f, {{"’th@class@LaTeX’ (WM)", 167.6f, 110}, {".", 288.7f, 3}, {"55", 302.2f, 10}}}},
       false},
      {"the same rows, a word where the dot stands",
       10,
       {{555.1f, {{"(WM)", 167.6f, 27}, {". . . . . . . . . . . . . . .", 205.1f, 86}, {"38", 302.2f, 10}}},
        {567.4f, {{"removed tilde in hbox (WM)", 162.7f, 125}, {"38", 302.2f, 10}}},
        {579.8f, {{"\\theoremclass:", 152.6f, 71}, {"introduced", 250.7f, 47}}},
        {591.7f, {{"’theoremclass’", 167.6f, 61}, {"and", 239.4f, 16}, {"defined", 266.2f, 31}}},
        {603.7f, {{"’th@class@LaTeX’ (WM)", 167.6f, 110}, {"on", 284.7f, 10}, {"55", 302.2f, 10}}}},
       true},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (const auto& [y, runs] : c.lines) {
      std::vector<TextItem> items;
      for (const auto& [text, x, w] : runs) items.push_back(test::wide(item(text, x, y, c.size), w));
      lines.push_back(line_of(std::move(items)));
    }
    EXPECT_EQ(fragment_run_table(lines, 0, 0).has_value(), c.table) << c.what;
  }
}

// A change history's column whose changes each open on a line of their own
// ("changed to just use") and end on the next, a name run by leaders to its
// page or its range of pages ("155–162"): the names' lines lined up as a
// table's rows, each change's first line folded into the row above it, the
// words read out of their order. Those rows are entries, no table's.
TEST(Tables, EntriesOfTwoLinesRunByLeadersToPagesAreNoTable) {
  struct Case {
    const char* what;
    const char* fill;
    const char* first_page;
  } cases[] = {
      {"leaders to a range of pages, then to pages", ". . . . .", "155\u2013162"},
      {"leaders to pages", ". . . . .", "155"},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    float y = 216.4f;
    auto line = [&](std::vector<std::tuple<const char*, float, float>> runs) {
      std::vector<TextItem> items;
      for (const auto& [text, x, w] : runs) {
        auto it = test::wide(item(text, x, y, 9), w);
        it.height = 8;
        items.push_back(std::move(it));
      }
      lines.push_back(line_of(std::move(items)));
      y += 10.98f;
    };
    line({{"\\new@glossaryentry: new", 148.7f, 106}, {". . . .", 262.4f, 19}, {"82", 291.4f, 9}});
    line({{"\\ns@newglossary: added", 148.7f, 100}});
    line({{"\\@gls@provide@newglossary", 163.7f, 118}, {"71", 291.4f, 9}});
    line({{"3.11a \u2013 2013-10-15", 133.8f, 75}});
    line({{"General: added \\glslabel,", 148.7f, 109}});
    line({{"\\glsifplural, \\glscapscase,", 163.7f, 121}});
    line({{"\\glsinsert and", 163.7f, 65}});
    line({{"\\glscustomtext", 163.7f, 66}, {c.fill, 237, 25}, {c.first_page, 268.4f, 32}});
    const std::tuple<const char*, float, float, const char*> entries[] = {
        {"\\Glsentrydescplural", 89, 259.1f, "146"},
        {"\\glsentrydescplural", 89, 259.1f, "146"},
        {"\\Glsentrydesc", 61, 231.5f, "145"},
        {"\\glsentrydesc", 61, 231.5f, "145"},
    };
    for (const auto& [name, w, leader_x, page] : entries) {
      line({{"changed to just use", 158.7f, 78}});
      line({{name, 163.7f, w}, {c.fill, leader_x, 286.8f - 2 - leader_x}, {page, 286.8f, 14}});
    }
    line({{"changed to just use", 158.7f, 78}});
    const auto regions = layout_tables(lines);
    EXPECT_TRUE(std::none_of(regions.begin(), regions.end(), [](const TableRegion& r) {
      return r.block.type == BlockType::Table;
    })) << c.what;
  }
}

// A bold head over rows with a label before each, typewriter cells whose
// second lines stand a little above the text face's beside them: that line
// of every column is the row going on, label column or not.
TEST(Tables, TypewriterCellsOnTheirOwnPitchBesideRowLabelsStayInTheirRows) {
  auto code = [](std::string t, float x, float y) {
    auto c = item(std::move(t), x, y, 10);
    c.font_name = "Courier";
    return c;
  };
  std::vector<ProjectedLine> lines;
  lines.push_back(line_of({test::bold(item("Path", 150, 100, 10)), test::bold(item("Kind", 260, 100, 10)),
                           test::bold(item("Notes", 370, 100, 10))}));
  const char* labels[] = {"First", "Second", "Third"};
  for (int r = 0; r < 3; ++r) {
    const float y = 116 + 28 * r;
    lines.push_back(line_of({item(labels[r], 72, y, 10), code("tex/chairs", 150, y),
                             item("chairs", 260, y, 10), item("carved", 370, y, 10)}));
    lines.push_back(line_of({item("row", 72, y + 12, 10), code("seat.pdf", 150, y + 9),
                             item("and", 260, y + 12, 10), item("kept", 370, y + 12, 10)}));
  }
  auto t = fragment_run_table(lines, 0, 0);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->block.rows.size(), 3u);
  for (size_t r = 0; r < 3; ++r)
    EXPECT_EQ(t->block.rows[r],
              (std::vector<std::string>{std::string(labels[r]) + " row", "tex/chairs seat.pdf", "chairs and",
                                        "carved kept"}))
        << r;
}

// Rows set about their middles, a centred column's cell of one row two
// lines, one over the row's other cells and one under them: alone on their
// lines, they ended the table. They are the row's cell, and the rows after
// it stay in the table. Letters alone so set (a drawing's boxes beside the
// rows) are no cell's lines.
TEST(Tables, TwoLineCellRoundItsRowStaysInTheRow) {
  struct Row {
    const char *name, *alias, *text, *codes, *version, *lower;
  };
  const Row rows[] = {
      {"zipper-mouth-face", "zipper", "Zipper-mouth face", "1F910", "E1.0", nullptr},
      {"neutral-face", "neutral", "Neutral face", "1F610", "E0.7", nullptr},
      {"face-in-clouds", "", "Face in clouds", "1F636 200D", "E13.1", "1F32B FE0F"},
      {"smirking-face", "smirk", "Smirking face", "1F60F", "E0.6", nullptr},
      {"unamused-face", "unamused", "Unamused face", "1F612", "E0.6", nullptr},
  };
  // Each cell centred on its column's axis in the last two columns.
  auto centred = [](const char* t, float axis, float y) {
    return item(t, axis - 1.75f * float(std::string_view(t).size()), y, 7, 3.5f);
  };
  auto lines_of = [&](const char* upper, const char* lower) {
    std::vector<ProjectedLine> lines;
    float y = 100;
    for (auto r : rows) {
      if (r.lower) r.codes = upper, r.lower = lower;
      std::vector<TextItem> items{item(r.name, 136, y, 7, 3.5f)};
      if (*r.alias) items.push_back(item(r.alias, 250, y, 7, 3.5f));
      items.push_back(item(r.text, 330, y, 7, 3.5f));
      if (r.lower) {
        lines.push_back(line_of({centred(r.codes, 470, y - 4.75f)}));
        items.push_back(centred(r.version, 524, y));
        lines.push_back(line_of(std::move(items)));
        lines.push_back(line_of({centred(r.lower, 470, y + 4.75f)}));
      } else {
        items.push_back(centred(r.codes, 470, y));
        items.push_back(centred(r.version, 524, y));
        lines.push_back(line_of(std::move(items)));
      }
      y += 16;
    }
    return lines;
  };
  auto lines = lines_of("1F636 200D", "1F32B FE0F");
  auto t = fragment_run_table(lines, 0, 0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->end_line, lines.size());
  ASSERT_EQ(t->block.rows.size(), 5u);
  EXPECT_EQ(t->block.rows[2], (std::vector<std::string>{"face-in-clouds", "", "Face in clouds",
                                                        "1F636 200D 1F32B FE0F", "E13.1"}));
  EXPECT_EQ(t->block.rows[4].front(), "unamused-face");
  lines = lines_of("G", "H");
  t = fragment_run_table(lines, 0, 0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->end_line, 2u);
}

// A table of icons' commands, the picture column left empty and both
// columns typewriter: a line filling the cells the row above filled is a
// row of its own where its cells and theirs are one command each, with no
// space to wrap at. A cell with a space in it ("\\faAnchor [solid]"), on
// the line or on the row above, may wrap: the line goes on that row.
TEST(Tables, IconCommandRowsOfOneCommandACell) {
  auto code = [](const char* t, float x, float y) {
    TextItem it = item(t, x, y);
    it.font_name = "CMTT10";
    return it;
  };
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> lines;
    Rows rows;  // under the head
  } cases[] = {
      {"one command a cell",
       {{"\\faAnchor", "\\faIcon{anchor}"},
        {"\\faArchive", "\\faIcon{archive}"},
        {"\\faArchway", "\\faIcon{archway}"}},
       {{"", "\\faAnchor", "\\faIcon{anchor}"},
        {"", "\\faArchive", "\\faIcon{archive}"},
        {"", "\\faArchway", "\\faIcon{archway}"}}},
      {"a space in the line's cell",
       {{"\\faAnchor", "\\faIcon{anchor}"},
        {"\\faArchive", "\\faIcon{archive}"},
        {"\\faAddressBook [regular]", "\\faIcon{address-book}"}},
       {{"", "\\faAnchor", "\\faIcon{anchor}"},
        {"", "\\faArchive \\faAddressBook [regular]", "\\faIcon{archive} \\faIcon{address-book}"}}},
      {"a space in the cell of the row above",
       {{"\\faAnchor [solid]", "\\faIcon{anchor}"}, {"\\faArchive", "\\faIcon{archive}"}},
       {{"", "\\faAnchor [solid] \\faArchive", "\\faIcon{anchor} \\faIcon{archive}"}}},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines{
        line_of({item("Icon", 72, 100), item("Command", 150, 100), item("Name", 300, 100)})};
    float y = 120;
    for (const auto& [command, general] : c.lines) {
      lines.push_back(line_of({code(command, 150, y), code(general, 300, y)}));
      y += 12;
    }
    auto t = fragment_run_table(lines, 0, 0);
    ASSERT_TRUE(t.has_value()) << c.what;
    Rows want{{"Icon", "Command", "Name"}};
    want.insert(want.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(t->block.rows, want) << c.what;
  }
}

// A table's last row carried onto a page under its repeated head: a bold
// head and one row are a table when rules frame them as the table's rows
// are framed (a rule or a shaded band at the head, a rule under the row);
// the same two lines unframed, or running on into a third, are not.
TEST(Tables, HeadAndOneRowFramedByRules) {
  auto lines_with = [](bool bold_head, bool third) {
    std::vector<ProjectedLine> lines{
        line_of({test::bold(item("Family", 72, 100, 10)), test::bold(item("Formula", 200, 100, 10))}),
        line_of({item("Zygophyllaceae", 72, 114, 10), item("K5 C5 A5+5 G(5)", 180, 114, 10)})};
    if (!bold_head) lines[0] = line_of({item("Family", 72, 100, 10), item("Formula", 200, 100, 10)});
    if (third) lines.push_back(line_of({item("and the rest of the sentence runs on here", 72, 128, 10)}));
    return lines;
  };
  const GraphicElement top = LineSegment{70, 98, 258, 98, 0.4f};
  const GraphicElement shade = FilledShape{std::nullopt, std::nullopt, 70, 99, 188, 13};
  const GraphicElement under = LineSegment{70, 126, 258, 126, 0.4f};
  const GraphicElement short_under = LineSegment{70, 126, 150, 126, 0.4f};
  struct Case {
    const char* name;
    std::vector<GraphicElement> graphics;
    bool bold_head, third, table;
  } cases[] = {
      {"rules above and below", {top, under}, true, false, true},
      {"shaded head, rule below", {shade, under}, true, false, true},
      {"no rule below", {top}, true, false, false},
      {"no rule or band at the head", {under}, true, false, false},
      {"a rule under one column only", {top, short_under}, true, false, false},
      {"head not bold", {top, under}, false, false, false},
      {"a third line runs on", {top, under}, true, true, false},
  };
  for (const auto& c : cases) {
    auto lines = lines_with(c.bold_head, c.third);
    auto t = framed_head_row_table(lines, 0, c.graphics);
    EXPECT_EQ(t.has_value(), c.table) << c.name;
    if (!t || !c.table) continue;
    ASSERT_EQ(t->block.rows.size(), 2u) << c.name;
    EXPECT_EQ(t->block.rows[0], (std::vector<std::string>{"Family", "Formula"})) << c.name;
    EXPECT_EQ(t->block.rows[1], (std::vector<std::string>{"Zygophyllaceae", "K5 C5 A5+5 G(5)"})) << c.name;
    EXPECT_EQ(t->end_line, 2u) << c.name;
  }
}

// Two columns set between rules as a typeset table's are (a rule over the
// head, one under it, one under the last row) are a table with that head,
// its values lined up by their starts or by their middles; a bold head may
// do without its own rule; rules reaching wider than the two columns with
// nothing beside them (a table set to the measure) fence them too, and a
// rule between groups of rows keeps them in the one table. Lines not so
// fenced, not all of two cells, fenced with the labels of a column more
// read apart beside them, or a group of rows with rows of the two columns
// right over its top rule or under its bottom rule, are not; a caption of
// two cells under the bottom rule lines up with neither column.
TEST(Tables, TwoColumnsFencedByRules) {
  struct Row {
    const char *name, *value;
  };
  const Row rows[] = {
      {"runic letter ansuz", "a"}, {"runic letter berkanan beorc", "b"}, {"runic letter iwaz", "c"}};
  auto lines_with = [&](bool bold_head, bool centred, bool wrapped) {
    auto head = [&](const char* t, float x) {
      return bold_head ? test::bold(item(t, x, 100, 10)) : item(t, x, 100, 10);
    };
    std::vector<ProjectedLine> lines{line_of({head("Unicode name", 72), head("Access", 250)})};
    float y = 114;
    for (const auto& r : rows) {
      // A value centred on the column's axis at 265, or set at its start.
      const float x = centred ? 265 - 2.5f * float(std::string_view(r.value).size()) : 250;
      lines.push_back(line_of({item(r.name, 72, y, 10), item(r.value, x, y, 10)}));
      y += 12;
    }
    if (wrapped) lines.insert(lines.begin() + 2, line_of({item("and its other names", 72, 124, 10)}));
    return lines;
  };
  const GraphicElement top = test::hline(70, 290, 98, 0.4f), head_rule = test::hline(70, 290, 112, 0.4f),
                       bottom = test::hline(70, 290, 150, 0.4f),
                       short_bottom = test::hline(70, 150, 150, 0.4f);
  // Rules reaching left of these two columns, over a column of labels or none.
  const GraphicElement wide_top = test::hline(20, 290, 98, 0.4f), wide_head = test::hline(20, 290, 112, 0.4f),
                       wide_bottom = test::hline(20, 290, 150, 0.4f);
  // A rule between the second row and the third, parting two groups.
  const GraphicElement group_rule = test::hline(70, 290, 137, 0.4f);
  // A row of the same two columns over the top rule or under the bottom one.
  enum class Beside { none, labels, row_above, row_below, caption_below };
  struct Case {
    const char* name;
    std::vector<GraphicElement> graphics;
    bool bold_head, centred, wrapped, table;
    Beside beside = Beside::none;
  } cases[] = {
      {"top, head and bottom rules", {top, head_rule, bottom}, false, false, false, true},
      {"values centred in their column", {top, head_rule, bottom}, false, true, false, true},
      {"a bold head without its rule", {top, bottom}, true, false, false, true},
      {"a plain head without its rule", {top, bottom}, false, false, false, false},
      {"no rule over the head", {head_rule, bottom}, false, false, false, false},
      {"no rule under the rows", {top, head_rule}, false, false, false, false},
      {"a bottom rule under one column only", {top, head_rule, short_bottom}, false, false, false, false},
      {"a line of one cell among the rows", {top, head_rule, bottom}, false, false, true, false},
      {"wider rules, nothing beside", {wide_top, wide_head, wide_bottom}, false, false, false, true},
      {"wider rules over labels read apart",
       {wide_top, wide_head, wide_bottom},
       false,
       false,
       false,
       false,
       Beside::labels},
      {"a rule between two groups of rows", {top, head_rule, group_rule, bottom}, false, false, false, true},
      {"a row of the two columns over the top rule",
       {top, head_rule, bottom},
       false,
       false,
       false,
       false,
       Beside::row_above},
      {"a row of the two columns under the bottom rule",
       {top, head_rule, bottom},
       false,
       false,
       false,
       false,
       Beside::row_below},
      {"a caption in two cells under the bottom rule",
       {top, head_rule, bottom},
       false,
       false,
       false,
       true,
       Beside::caption_below},
  };
  for (const auto& c : cases) {
    auto lines = lines_with(c.bold_head, c.centred, c.wrapped);
    size_t s = 0;
    if (c.beside == Beside::row_above) {
      lines.insert(lines.begin(), line_of({item("runic letter othalan", 72, 84, 10), item("o", 250, 84, 10)}));
      s = 1;
    }
    if (c.beside == Beside::row_below)
      lines.push_back(line_of({item("runic letter uruz ur u", 72, 152, 10), item("u", 250, 152, 10)}));
    if (c.beside == Beside::caption_below)
      lines.push_back(line_of({item("Table 1", 110, 152, 10), item("Letters and their keys", 180, 152, 10)}));
    std::vector<ProjectedLine> page = lines;
    if (c.beside == Beside::labels)
      for (float y : {114.0f, 126.0f, 138.0f}) page.push_back(line_of({item("beta", 25, y, 10)}));
    auto t = rule_fenced_pair_table(lines, s, thin_rules(c.graphics), page);
    EXPECT_EQ(t.has_value(), c.table) << c.name;
    if (!t || !c.table) continue;
    ASSERT_TRUE(t->block.header.has_value()) << c.name;
    EXPECT_EQ(*t->block.header, (std::vector<std::string>{"Unicode name", "Access"})) << c.name;
    ASSERT_EQ(t->block.rows.size(), 3u) << c.name;
    EXPECT_EQ(t->block.rows[1], (std::vector<std::string>{"runic letter berkanan beorc", "b"})) << c.name;
    EXPECT_EQ(t->end_line, 4u) << c.name;
  }
}

// A caption does not run on into the head of the table under it, a line of
// cells set apart; a caption wrapped over two lines still reads as one.
TEST(Paragraphs, CaptionStopsBeforeATableHead) {
  struct Case {
    const char* name;
    std::vector<TextItem> caption, next;
    bool continues;
  } cases[] = {
      {"caption, then a head of cells",
       {item("Table 6.1: Division levels", 200, 100, 10)},
       {item("Division", 150, 114, 10), item("Level", 330, 114, 10)},
       false},
      {"a Chinese caption, then a head of cells",
       {item("\u8868 4 \u4fe1\u606f\u5f55\u5165\u9009\u9879", 200, 100, 10, 10)},
       {item("\u5f00\u9898", 150, 114, 10, 10), item("\u6bd5\u4e1a\u8bbe\u8ba1", 260, 114, 10, 10)},
       false},
      {"a caption wrapped onto its next line",
       {item("Table 6.1: Division levels of the document, from the part down", 100, 100, 10)},
       {item("to the subparagraph, and their numbers", 100, 114, 10)},
       true},
  };
  for (auto& c : cases) {
    auto a = line_of(c.caption);
    auto b = line_of(c.next);
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.name;
  }
}

// A documented package's code as the doc package sets it (`bm`'s page 10):
// each line's number in a small roman face, its code in typewriter at one
// indent, and short comments between the lines whose second word happens
// to start where the code does. No table: the numbered lines are code.
TEST(Tables, NumberedListingWithCommentsIsNoTable) {
  auto code = [](std::string t, float y) {
    auto c = item(std::move(t), 168.7f, y, 10, 5.2f);
    c.font_name = "CMTT10";
    return c;
  };
  std::vector<ProjectedLine> lines;
  float y = 100;
  auto numbered = [&](int n, const char* text) {
    lines.push_back(line_of({item(std::to_string(n), 144.7f, y + 2, 6, 3.0f), code(text, y)}));
    y += 11;
  };
  auto comment = [&](const char* first, const char* rest) {
    lines.push_back(line_of({item(first, 144.7f, y, 10, 5.0f), item(rest, 168.7f, y, 10, 5.0f)}));
    y += 12;
  };
  numbered(124, "\\let\\bm\\@firstofone");
  numbered(125, "\\let\\hm\\@firstofone");
  comment("Now", "initialise the commands used to save the tokens constructed.");
  numbered(126, "\\global\\let\\bm@command\\@empty");
  numbered(127, "\\let\\@let@token\\@empty");
  comment("As we", "want to expand the macros to look at their definition turn off protection.");
  numbered(128, "\\let\\protect\\@empty");
  numbered(129, "\\let\\@typeset@protect\\@empty");
  comment("Set up", "either bold or heavy");
  numbered(130, "\\def\\bm@mathchoice{\\bm@m@thchoice#1}%");
  numbered(131, "\\def\\bm@group{\\bm@gr@up#1}%");
  numbered(132, "\\let\\bm@table#2%");
  comment("These", "three save on the number of tests below.");
  numbered(133, "\\let\\right\\left");
  numbered(134, "\\let\\mskip\\mkern");
  numbered(135, "\\let\\hskip\\kern");
  for (const auto& t : layout_tables(lines))
    EXPECT_NE(t.block.type, BlockType::Table) << t.first_line << ".." << t.end_line;
}

// A numbered listing of key definitions in a sans typewriter face, each
// value set after a run of spaces so that the "=" signs line up, comments
// between them (`snotez`'s implementation): the number, the key and the
// value stand as three columns, and they are still code.
TEST(Tables, NumberedListingWithAlignedValuesIsNoTable) {
  auto code = [](std::string t, float x, float y) {
    auto c = item(std::move(t), x, y, 7, 4.2f);
    c.font_name = "BeraSansMono-Roman";
    return c;
  };
  std::vector<ProjectedLine> lines;
  float y = 100;
  int n = 48;
  auto key = [&](const char* k, const char* value) {
    std::vector<TextItem> items{item(std::to_string(n++), 86.5f, y + 1, 5, 2.6f), code(k, 114.0f, y)};
    if (*value) items.push_back(code(value, 219.0f, y));
    lines.push_back(line_of(std::move(items)));
    y += 9.5f;
  };
  auto comment = [&](const char* text) {
    lines.push_back(line_of({item(std::to_string(n++), 86.5f, y + 1, 5, 2.6f), code(text, 122.8f, y)}));
    y += 9.5f;
  };
  comment("% all sidenotes use \\marginnote:");
  key("marginnote/.is if", "= snotez@marginnote ,");
  comment("% formatting of the note text:");
  key("text-format/.code", "= \\renewcommand*\\snotez@format{#1} ,");
  key("text-format+/.code", "=");
  comment("% make sidenotes counted per page:");
  key("perpage/.is if", "= snotez@perpage ,");
  comment("% count sidenotes per chapter:");
  key("perchapter/.is if", "= snotez@perchapter ,");
  key("note-mark-sep/.code", "= \\renewcommand*\\snotez@note@mark@sep{#1} ,");
  key("footnote/.is if", "= snotez@footnote ,");
  key("dblarg/.is if", "= snotez@dblarg ,");
  for (const auto& t : layout_tables(lines))
    EXPECT_NE(t.block.type, BlockType::Table) << t.first_line << ".." << t.end_line;
}

TEST(Tables, SplitTextAtBoundaries) {
  auto p = split_text_at("alpha beta", 0, 100, {55});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_FALSE(split_text_at("alphabeta", 0, 100, {55}));
}

// A right-to-left run is read from the right: its first word goes in the
// last track it covers, a Latin word inside keeps its place as seen.
TEST(Tables, RightToLeftItemSplitAtTracksFromTheRight) {
  TextItem it;
  it.text = "\u05D0\u05D1\u05D2 \u05D3\u05D4\u05D5", it.x = 0, it.width = 100;
  auto p = split_item_at_tracks(it, {0, 1}, {0, 50});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::string>{"\u05D3\u05D4\u05D5", "\u05D0\u05D1\u05D2"}));
  it.text = "\u05D0\u05D1\u05D2 abc \u05D3\u05D4\u05D5", it.width = 110;
  p = split_item_at_tracks(it, {0, 1, 2}, {0, 40, 75});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::string>{"\u05D3\u05D4\u05D5", "abc", "\u05D0\u05D1\u05D2"}));
}

// A run whose words TeX set apart without space glyphs holds its white
// beyond its glyphs' advances: a row label a column's white before the
// next cell ("Subsection", then "12 pt" a word space inside) is cut where
// that cell starts, not at the space the letters alone point to. A run
// whose spaces are drawn, or a turned one, is cut by its letters as before.
TEST(Tables, ItemSplitAtTracksByItsAdvances) {
  TextItem it;
  it.text = "Subsection 12 pt", it.x = 90.9f, it.width = 71.0f, it.font_size = 10.0f;
  auto p = split_item_at_tracks(it, {0, 1}, {90.9f, 142.1f});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::string>{"Subsection 12", "pt"}));
  it.advance = 61.4f;
  p = split_item_at_tracks(it, {0, 1}, {90.9f, 142.1f});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::string>{"Subsection", "12 pt"}));
  it.advance = 70.5f;
  p = split_item_at_tracks(it, {0, 1}, {90.9f, 142.1f});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::string>{"Subsection 12", "pt"}));
}

// A word processor's head cells that fill their columns come out as one
// piece; it is parted where it opens flush at a column's edge and a word
// opens at each later edge it runs over, two of them at least. Anything
// else stays whole: a piece not at an edge, one over a single edge (a cell
// with its leader), a glyph chart's codes and letters, a space far from the
// edge.
TEST(Tables, FlushCellsSetCloseArePartedAtTheColumnEdges) {
  const std::vector<float> edges{74.3f, 152.2f, 230.2f, 308.2f, 386.2f, 464.2f};
  struct Case {
    const char* name;
    const char* text;
    float x0, x1;
    std::vector<std::string> cells;  // empty: whole
  } cases[] = {
      {"three head cells",
       "pandoc RST varo LaTeX pandoc",
       230.2f,
       430.2f,
       {"pandoc RST", "varo LaTeX", "pandoc"}},
      {"not at an edge", "pandoc RST varo LaTeX pandoc", 236.0f, 436.0f, {}},
      {"over one edge", "pandoc RST varo", 230.2f, 337.0f, {}},
      {"codes and letters", "178 a 179 s 180", 230.2f, 430.2f, {}},
      {"no word at the edge", "planers sharpened weekly by", 230.2f, 430.2f, {}},
  };
  for (const auto& c : cases) {
    auto out = split_flush_cells(LineFragment{c.text, c.x0, c.x1, true}, edges);
    std::vector<std::string> texts;
    for (const auto& f : out) texts.push_back(f.text);
    if (c.cells.empty()) {
      EXPECT_EQ(texts, std::vector<std::string>{c.text}) << c.name;
    } else {
      EXPECT_EQ(texts, c.cells) << c.name;
      for (size_t k = 1; k < out.size(); ++k) EXPECT_NEAR(out[k].x0, edges[2 + k], 8.0f) << c.name;
    }
  }
}

// A table under a line of prose whose cells start nowhere flush, each row
// set a little further in than the one above: no column has a start its
// lines share, and the head's cells are read without one.
TEST(Tables, NoSharedColumnStartsUnderAParagraph) {
  std::vector<ProjectedLine> lines;
  lines.push_back(line_of({item("The counts below were taken in the spring.", 72, 86, 10)}));
  const char* rows[][3] = {
      {"Name", "Count", "Price"}, {"apple", "3", "1.20"}, {"pear", "5", "2.10"}, {"plum", "7", "0.90"}};
  float y = 100, shift = 0;
  for (auto& r : rows) {
    lines.push_back(line_of(
        {item(r[0], 72 + shift, y, 10), item(r[1], 200 + shift, y, 10), item(r[2], 320 + shift, y, 10)}));
    y += 14;
    shift += 3;
  }
  std::string all;
  for (const auto& region : layout_tables(lines))
    for (const auto& row : region.block.rows)
      for (const auto& cell : row) all += cell + "|";
  EXPECT_NE(all.find("apple"), std::string::npos) << all;
}

// A ruled table run over several regions (milsymb's table of text fields,
// its rows lettered, its description column cut off as a column of the
// page): the region of its head and first row reads as a table of the
// whole's three columns, a piece of it, not a table apart, and the whole
// is kept. Read as other columns than the whole's, or where the table's
// rows are not lettered or labels stand outside its rules (a chart's
// codes), the piece is a table of its own, as before. A chart's head and
// first row (milsymb's signs by faction, five faction columns ruled as
// one, each row a region of its own) read as a table whose columns each
// stand between two of the grid's uprights: the grid's table read finer,
// a piece of it. An upright through one of the piece's columns, no
// uprights known, a grid of two ruled columns or a whole of under three
// times the piece's rows leave it apart.
TEST(RuledTables, PieceOfATableOverRegionsIsNoTableApart) {
  auto at = [](std::string text, float x, float y, float w, float h) {
    auto it = item(std::move(text), x, y, h);
    it.width = w;
    return it;
  };
  const std::vector<ProjectedLine> piece{
      line_of({at("Location", 56.0f, 63.2f, 48, 10), at("Key", 153.3f, 63.2f, 21, 10),
               at("Description", 367.7f, 63.2f, 64, 10)}),
      line_of({at("AC", 72.4f, 78.6f, 15, 10), at("country indicator", 116.2f, 78.6f, 102, 10),
               at("A three-letter code that indicates the country of origin of", 260.5f, 78.8f, 279, 9)})};
  const std::vector<ProjectedLine> prose{
      line_of({at("the unit (STANAG 1059). In stability activities, this field", 260.5f, 90.7f, 279, 9)}),
      line_of({at("can be used for factions or groups.", 260.5f, 102.7f, 174, 9)})};
  const auto fields = BlockKind::table({{"AC", "country indicator", "A three-letter code"},
                                        {"G", "staff comments", "Free text."},
                                        {"H", "additional information", "Free Text."}},
                                       std::vector<std::string>{"Location", "Key", "Description"});
  auto other = fields;
  for (auto& row : other.rows) row.push_back("more");
  other.header->push_back("More");
  auto named = fields;
  named.rows[1][0] = "staff comments";
  std::vector<TextItem> head{at("milsymb", 59.4f, 480.1f, 30, 8), at("wargame", 152.5f, 480.1f, 29, 8)};
  std::vector<TextItem> row{at("assassination", 59.4f, 504.4f, 55, 7),
                            at("upper=text=AS", 152.5f, 504.4f, 55, 7)};
  const float faction[] = {275.0f, 327.7f, 382.7f, 437.7f, 492.8f};
  const char* heads[] = {"none", "friendly", "hostile", "neutral", "unknown"};
  for (size_t k = 0; k < 5; ++k) {
    head.push_back(at(heads[k], faction[k], 480.1f, 4.2f * float(std::string_view(heads[k]).size()), 8));
    row.push_back(at("AS", faction[k] + 3, 504.4f, 8, 7));
  }
  const std::vector<ProjectedLine> chart{line_of(head), line_of(row)};
  std::vector<std::vector<std::string>> signs(10, {"execution", "upper=text=EX", "EX EX EX EX EX"});
  const auto ruled_as_one = BlockKind::table(signs, std::vector<std::string>{"milsymb", "wargame", "none"});
  // Under three times the piece's rows: a table continued by a row or two.
  const auto few = BlockKind::table({signs.begin(), signs.begin() + 5},
                                    std::vector<std::string>{"milsymb", "wargame", "none"});
  // The chart's uprights: its sides and the rules after its first two
  // columns; with one more through the hostile faction's column; and with
  // the rule after the second left out (two frames side by side).
  const std::vector<float> grid{53.2f, 146.4f, 266.4f, 542.0f},
      crossed{53.2f, 146.4f, 266.4f, 444.2f, 542.0f}, two{53.2f, 146.4f, 542.0f};
  struct Case {
    const char* name;
    const std::vector<ProjectedLine>& lines;
    const BlockKind& whole;
    bool holds_its_rows, apart;
    std::vector<float> uprights = {};
  };
  const Case cases[] = {
      {"head and first row of the lettered table", piece, fields, true, false},
      {"a table of other columns", piece, other, true, true},
      {"labels outside the table's rules", piece, fields, false, true},
      {"rows not lettered", piece, named, true, true},
      {"a cell's running lines", prose, fields, true, false},
      {"a chart's head and row read finer", chart, ruled_as_one, true, false, grid},
      {"an upright through a column of the chart", chart, ruled_as_one, true, true, crossed},
      {"the chart's uprights unknown", chart, ruled_as_one, true, true},
      {"a grid of too few rows", chart, few, true, true, grid},
      {"a grid of two ruled columns", chart, ruled_as_one, true, true, two},
      {"codes outside the chart's rules", chart, ruled_as_one, false, true, grid}};
  for (const auto& c : cases)
    EXPECT_EQ(piece_reads_apart(c.lines, c.whole, c.holds_its_rows, c.uprights), c.apart) << c.name;
}

TEST(RuledTables, SmallBoxIsNoTable) {
  std::vector<GraphicElement> g{test::box(100, 100, 100, 20, true)};
  EXPECT_TRUE(detect_ruled_tables({}, g, 612, 792, true).empty());
}

ProjectedLine region_line(std::string text, float x, float y, std::vector<uint16_t> path,
                          float char_w = 5.0f) {
  auto l = line_of({item(text, x, y, 10, char_w)});
  l.region_path = std::move(path);
  return l;
}

TEST(CrossRegion, SideBySideLabelsAndValuesFuse) {
  std::vector<ProjectedLine> lines;
  const char* keys[] = {"Name", "Born in", "Field of work", "Award"};
  const char* values[] = {"Ada Lovelace", "1815 London", "Mathematics and poetical science", "None"};
  for (int i = 0; i < 4; ++i) lines.push_back(region_line(keys[i], 72, 100.0f + i * 14, {0}));
  for (int i = 0; i < 4; ++i) lines.push_back(region_line(values[i], 300, 100.0f + i * 14, {1}));
  auto merges = cross_region_merge(lines);
  ASSERT_EQ(merges.size(), 1u);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].region_path.empty());
  ASSERT_EQ(merges[0].tables.size(), 1u);
  const auto& t = merges[0].tables[0].block;
  EXPECT_EQ(t.column_count(), 2u);
  // The fused lines already read as a label/value table.
  EXPECT_FALSE(t.header);
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(t.rows[2], (std::vector<std::string>{"Field of work", "Mathematics and poetical science"}));
}

// A source framed beside the text it makes, its lines at the text's
// spacing but half a line off the text's: each reads whole. The same
// lines level with each other are a table's two columns, one of them
// shaded, and fuse.
TEST(CrossRegion, FramedSourceHalfALineOffItsOutputStaysApart) {
  const char* output[] = {"We can write", "verbatim text", "with a single", "delimiter and", "change it"};
  const char* source[] = {"\\DefineShortVerb{\\|}",   "We can write |_x_|",     "with |_one_| sign",
                          "\\UndefineShortVerb{\\|}", "\\DefineShortVerb{\\+}", "and +_change_+ it"};
  const std::vector<Rect> frame{Rect{296, 90, 180, 78}};
  for (float offset : {6.0f, 0.0f}) {
    std::vector<ProjectedLine> lines;
    for (int i = 0; i < 5; ++i) lines.push_back(region_line(output[i], 72, 100.0f + i * 12, {0}));
    for (int i = 0; i < 6; ++i) lines.push_back(region_line(source[i], 300, 100.0f - offset + i * 12, {1}));
    auto merges = cross_region_merge(lines, frame);
    EXPECT_EQ(merges.size(), offset > 0 ? 0u : 1u) << offset;
  }
}

// A font's glyph chart in typewriter type (cyklop's tables): codes beside
// each glyph, drawn in a small box of its own, and its name. A glyph's box
// is no drawing whose labels the codes' listing stands beside: the rows
// fuse across, as a table's.
TEST(CrossRegion, GlyphChartBoxesAreNoDrawingBesideAListing) {
  const char* codes[] = {"0176", "0177", "0178", "0179", "017A"};
  const char* glyphs[] = {"Y Ycircumflex", "y ycircumflex", "Y Ydieresis", "Z Zacute", "z zacute"};
  std::vector<ProjectedLine> lines;
  for (int i = 0; i < 5; ++i) {
    lines.push_back(region_line(codes[i], 72, 100.0f + i * 14, {0}));
    lines.back().monospace = true;
  }
  for (int i = 0; i < 5; ++i) {
    lines.push_back(region_line(glyphs[i], 108, 100.0f + i * 14, {1}));
    lines.back().monospace = true;
  }
  EXPECT_EQ(cross_region_merge(lines, {Rect{134, 98, 12, 11}}).size(), 1u);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].text.starts_with("0176")) << lines[0].text;
}

// A glyph chart parted down its first rule (pxfonts' italic chart): the
// row codes and first four columns one region, the rest another, and the
// chart's title, one line centred over it, among the second's regions,
// between the two sides' lines. Wholly over the rows (or under them) it is
// read before (or after) the fused rows; one reaching down into the first
// row, no line of it, keeps the two sides apart.
TEST(CrossRegion, TitleAmongAChartsRegionsIsReadOverTheFusedRows) {
  struct Case {
    const char* name;
    float title_x, title_y;
    bool fused;
  };
  // The chart spans 132.7 to 477, the title 115 wide.
  const Case cases[] = {{"title over the chart", 247.4f, 431.7f, true},
                        {"caption under it", 247.4f, 510.0f, true},
                        {"a line reaching into the first row", 247.4f, 438.0f, false},
                        {"a line over it, not centred", 340.0f, 431.7f, false},
                        {"a title far over it", 247.4f, 400.0f, false}};
  const char* left[][5] = {{"0", "\u0393", "\u2206", "\u0398", "\u039B"},
                           {"1", "a", "b", "c", "d"},
                           {"2", "e", "f", "g", "h"},
                           {"3", "i", "j", "k", "l"},
                           {"4", "@", "A", "B", "C"}};
  const char* greek[] = {"\u039E", "\u03A0", "\u03A3", "\u03A5"};
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int r = 0; r < 5; ++r) {
      std::vector<TextItem> items{item(left[r][0], 132.7f, 447.4f + 12 * r)};
      for (int k = 1; k < 5; ++k) items.push_back(item(left[r][k], 149.7f + 20 * (k - 1), 447.4f + 12 * r));
      lines.push_back(line_of(std::move(items)));
      lines.back().region_path = {1, 0};
    }
    lines.push_back(region_line("Text Roman Italic \u2013 pxi", c.title_x, c.title_y, {1, 1, 0}));
    for (int r = 0; r < 5; ++r) {
      std::vector<TextItem> items;
      for (int k = 0; k < 12; ++k) {
        const std::string glyph = r == 0 && k < 4 ? greek[k] : std::string(1, char('a' + (k + 12 * r) % 26));
        items.push_back(item(glyph, 232.0f + 20 * k, 447.4f + 12 * r));
      }
      lines.push_back(line_of(std::move(items)));
      lines.back().region_path = {1, 1, 1};
    }
    auto merges = cross_region_merge(lines);
    ASSERT_EQ(merges.size(), c.fused ? 1u : 0u) << c.name;
    if (!c.fused) continue;
    ASSERT_EQ(lines.size(), 6u) << c.name;
    const size_t title = c.title_y < 447 ? 0 : 5;
    EXPECT_TRUE(lines[title].text.starts_with("Text Roman Italic")) << c.name << ": " << lines[title].text;
    const auto& first_row = lines[title == 0 ? 1 : 0];
    EXPECT_TRUE(first_row.text.starts_with("0") && first_row.text.find("\u03A5") != std::string::npos)
        << c.name << ": " << first_row.text;
  }
}

// A typewriter block beside a table's two columns. A listing stepping at
// a pitch of its own, its lines seldom level with the table's (a package's
// demo setting each table beside its source), is no column of the table:
// the table's columns fuse, the listing's lines stay apart. A chart's third
// column in typewriter type keeps the rows' pitch, level with them or set
// a little lower (its lines level with none of theirs), and fuses with them.
TEST(CrossRegion, ListingAtAPitchOfItsOwnIsNoColumnOfTheTable) {
  // A glyph chart's last column of codes ("224 xE0 à") holds no words: at a
  // pitch of its own it is still the chart's.
  struct Case {
    const char* name;
    float pitch, offset;
    bool codes, fused;
  };
  const Case cases[] = {{"listing", 11, 3, false, false},
                        {"level column", 24, 0, false, true},
                        {"set a little lower", 24, 4, false, true},
                        {"chart's codes", 28, 0, true, true},
                        {"listing at the codes' pitch", 28, 0, false, false}};
  const char* names[] = {"north", "east", "south", "west", "centre"};
  const char* values[] = {"first", "second", "third", "fourth", "fifth"};
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int i = 0; i < 5; ++i) lines.push_back(region_line(names[i], 72, 100.0f + i * 24, {0}));
    for (int i = 0; i < 5; ++i) lines.push_back(region_line(values[i], 160, 100.0f + i * 24, {1}));
    const int n = c.fused || c.pitch > 24 ? 5 : 10;
    const std::string mark = c.codes ? " xE" : "\\cell";
    for (int i = 0; i < n; ++i) {
      const std::string text = c.codes ? std::to_string(224 + i) + " xE" + std::to_string(i) + " à"
                                       : "\\cell{x" + std::to_string(i) + "}";
      lines.push_back(region_line(text, 260, 100.0f + c.offset + i * c.pitch, {2}));
      lines.back().monospace = true;
    }
    auto merges = cross_region_merge(lines);
    ASSERT_EQ(merges.size(), 1u) << c.name;
    size_t cells_with_listing = 0, fused_names = 0;
    for (const auto& l : lines) {
      if (l.region_path.empty() && l.text.find("north") != std::string::npos) ++fused_names;
      if (l.region_path.empty() && l.text.find(mark) != std::string::npos) ++cells_with_listing;
    }
    EXPECT_EQ(fused_names, 1u) << c.name;
    EXPECT_EQ(cells_with_listing > 0, c.fused) << c.name;
  }
}

// A listing beside a table ruled down between its cells, the two at
// pitches of their own whose rows meet level by chance (three of eight):
// the rule tells the table, and the listing stays apart. Without the rule,
// with one between the table and the listing, or at a pitch a whole
// number of the table's (a row to every two of its lines), the listing's
// lines may be a column of the table and fuse with it. The table's own
// side, drawn close by its cells and far from the listing (tabularray's
// examples ruled at their sides), is no rule between the two.
TEST(CrossRegion, ListingBesideATableRuledBetweenItsCellsStaysApart) {
  struct Case {
    const char* name;
    float table_pitch;
    bool rule_in_table;
    float rule_before_listing;  // where, or 0
    bool fused;
  };
  const Case cases[] = {{"no rule", 18, false, 0, true},
                        {"ruled between the cells", 18, true, 0, false},
                        {"ruled before the listing too", 18, true, 230, true},
                        {"ruled at the table's side", 18, true, 194, false},
                        {"a row to every two lines", 24, true, 0, true}};
  const char* names[] = {"north", "east", "south", "west", "centre", "middle"};
  const char* values[] = {"first", "second", "third", "fourth", "fifth", "sixth"};
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int i = 0; i < 6; ++i) lines.push_back(region_line(names[i], 72, 100.0f + i * c.table_pitch, {0}));
    for (int i = 0; i < 6; ++i) lines.push_back(region_line(values[i], 160, 100.0f + i * c.table_pitch, {1}));
    for (int i = 0; i < 8; ++i) {
      lines.push_back(region_line("\\cell{x" + std::to_string(i) + "}", 260, 100.0f + i * 12, {2}));
      lines.back().monospace = true;
    }
    std::vector<Rect> rules;
    const float foot = 100.0f + 6 * c.table_pitch;
    if (c.rule_in_table) rules.push_back(Rect{130, 98, 0, foot - 98});
    if (c.rule_before_listing > 0) rules.push_back(Rect{c.rule_before_listing, 98, 0, foot - 98});
    auto merges = cross_region_merge(lines, {}, rules);
    ASSERT_EQ(merges.size(), 1u) << c.name;
    size_t cells_with_listing = 0, fused_names = 0;
    for (const auto& l : lines) {
      if (l.region_path.empty() && l.text.find("north") != std::string::npos) ++fused_names;
      if (l.region_path.empty() && l.text.find("\\cell") != std::string::npos) ++cells_with_listing;
    }
    EXPECT_EQ(fused_names, 1u) << c.name;
    EXPECT_EQ(cells_with_listing > 0, c.fused) << c.name;
  }
}

// Narrow columns of justified text read down; a table's columns of short
// cells as wide as one another, set flush and at one pitch too, two words
// each ("body 1.1"), are its columns and fuse.
TEST(CrossRegion, ColumnsOfTwoWordCellsAreNoJustifiedText) {
  struct Case {
    const char* left;
    const char* right;
    bool fused;
  };
  const Case cases[] = {{"body 1.", "body 2.", true}, {"the keeper of the", "the tools sets a", false}};
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < 6; ++i)
        lines.push_back(region_line(std::string(side ? c.right : c.left) + std::to_string(i + 1),
                                    side ? 200.0f : 72.0f, 100.0f + i * 12, {uint16_t(side)}));
    EXPECT_EQ(cross_region_merge(lines).size(), c.fused ? 1u : 0u) << c.left;
  }
}

// An index's two columns share their rows (an index's memman-like page,
// one letter's entries from top to bottom): read down, each, not fused
// into rows across the gap.
TEST(CrossRegion, IndexColumnsStayApart) {
  std::vector<ProjectedLine> lines;
  const char* left[] = {"\\bibliographystyle, 307",
                        "\\biblistextra, 306, 373",
                        "\\bibmark, 306",
                        "\\bibname, 305, 344",
                        "\\bibsection, 305, 306, 373",
                        "BibTeX database, 308",
                        "BibTeX (program), xxv, 307, 308",
                        "BibTeX style, 307, 308",
                        "abbrv, 308",
                        "alpha, 308",
                        "changing, 308",
                        "plain, 308"};
  const char* right[] = {
      "\\booknumberlinehook, 156", "\\booknumfont, 81, 103",  "\\bookpageend, 82",
      "\\bookpagemark, 82",        "\\bookrefname, 302, 344", "booktabs (package), 211, 222",
      "\\booktitlefont, 82, 103",  "\\bottomfraction, 185",   "bottomnumber (counter), 185",
      "\\bottomrule, 222, 223",    "box, 173, 231, 279, 418", "framed, 280, 418"};
  float indent[] = {0, 0, 0, 0, 0, 0, 0, 0, 20, 20, 20, 20};
  for (int i = 0; i < 12; ++i)
    lines.push_back(region_line(left[i], 90 + indent[i], 116.0f + i * 12, {1, 0}, 4.7f));
  for (int i = 0; i < 12; ++i)
    lines.push_back(region_line(right[i], 305 + (i == 11 ? 20 : 0), 116.0f + i * 12, {1, 1}, 4.7f));
  EXPECT_TRUE(cross_region_merge(lines).empty());
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0].text, "\\bibliographystyle, 307");
}

// So do an index's columns whose leaders' dots are set close, one piece
// each ("\IEEEyesnumber ........... 72"), a command's name and one page
// after most.
TEST(CrossRegion, IndexColumnsOfCloseSetLeadersStayApart) {
  std::vector<ProjectedLine> lines;
  const char* left[] = {"\\IEEEyesnumber ........... 72",   "\\IEEEyessubnumber ........ 72",
                        "\\ifpdf .................... 105", "\\ignorespaces ...... 129, 130",
                        "\\ignorespacesafterend .. 130",    "\\iiiint .................... 75",
                        "\\iiint ..................... 75", "\\iint ...................... 75",
                        "\\include .................. 15",  "\\includegraphics 92, 101, 105",
                        "\\includeonly .............. 15",  "\\indent ................... 137"};
  const char* right[] = {"\\marginparwidth ......... 140",    "\\mathbb .................... 60",
                         "\\max .................... 62, 71", "\\mbox .......... 21, 22, 25, 143",
                         "\\min ....................... 62",  "\\multicolumn .............. 51",
                         "\\multicolumns ............ 70",    "\\multiput ...... 115, 118, 119",
                         "\\newcommand ..... 74, 128, 134",   "\\newenvironment ......... 129",
                         "\\newline .................. 19",   "\\newpage .................. 19"};
  for (int i = 0; i < 12; ++i)
    lines.push_back(region_line(left[i], 113.8f, 130.7f + i * 13.6f, {1, 0}, 5.2f));
  for (int i = 0; i < 12; ++i)
    lines.push_back(region_line(right[i], 298.2f, 130.7f + i * 13.6f, {1, 1}, 5.2f));
  EXPECT_TRUE(cross_region_merge(lines).empty());
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0].text, left[0]);
}

// A list of names set in two columns, a bullet opening every item, the
// left column's items a little taller (bars over its letters) so that the
// two step down at pitches of their own: level at the top and foot, half a
// line apart in the middle. Fused, the rows there read one item from each
// side in turn ("Sigmaplus, Petac, Sigmazero, Pomega"). Each column reads
// down.
TEST(CrossRegion, BulletedListInTwoColumnsStaysApart) {
  std::vector<ProjectedLine> lines;
  for (int i = 0; i < 23; ++i)
    lines.push_back(
        region_line("\u2022 \\APSigma" + std::to_string(i) + " \u21D2 \u03A3", 88, 109.0f + i * 27.6f, {0}));
  for (int i = 0; i < 24; ++i)
    lines.push_back(
        region_line("\u2022 \\Ppi" + std::to_string(i) + " \u21D2 \u03C0", 323, 109.5f + i * 26.4f, {1}));
  EXPECT_TRUE(cross_region_merge(lines).empty());
  ASSERT_EQ(lines.size(), 47u);
  EXPECT_EQ(lines[1].text, "\u2022 \\APSigma1 \u21D2 \u03A3");
}

// A list of elements, each name over its description, some entries marked
// in the margin with the version that brought them, boxed small (a KOMA
// manual's table of font elements): the marks share the entries' rows but
// are no table's column. Fused, each row ran from one mark to the next,
// the entries between them in one cell.
TEST(CrossRegion, SmallMarksInTheMarginAreNoTablesColumn) {
  struct Line {
    const char* text;
    float x, y, width, height, size;
    bool mono;
    std::vector<uint16_t> path;
  };
  const std::vector<Line> page = {
      {"v3.07", 28.1f, 123.2f, 17.0f, 5.0f, 5.98f, false, {0, 0}},
      {"v3.33", 28.1f, 171.7f, 17.0f, 5.0f, 5.98f, false, {0, 0}},
      {"v3.33", 28.1f, 316.9f, 17.0f, 5.0f, 5.98f, false, {0, 1}},
      {"v3.33", 28.1f, 365.3f, 17.0f, 5.0f, 5.98f, false, {0, 1}},
      {"v3.33", 28.1f, 413.8f, 17.0f, 5.0f, 5.98f, false, {0, 1}},
      {"v3.33", 28.1f, 462.2f, 17.0f, 5.0f, 5.98f, false, {0, 1}},
      {"Table 3.2.: Elements whose font", 140.6f, 39.8f, 285.0f, 14.0f, 9.96f, false, {1}},
      {"footnotereference", 67.1f, 72.4f, 97.0f, 9.0f, 10.91f, true, {1}},
      {"footnote reference in the text", 100.8f, 80.2f, 268.0f, 15.0f, 10.91f, false, {1}},
      {"footnoterule", 67.1f, 107.3f, 69.0f, 9.0f, 10.91f, true, {1}},
      {"horizontal rule above the", 100.8f, 115.1f, 398.6f, 15.0f, 10.91f, false, {1}},
      {"page 93)", 100.8f, 128.6f, 41.0f, 15.0f, 10.91f, false, {1}},
      {"itemizelabel", 67.1f, 155.7f, 69.0f, 9.0f, 10.91f, true, {1}},
      {"Default for the preset symbols of", 100.8f, 163.5f, 399.0f, 15.0f, 10.91f, false, {1}},
      {"page 118)", 100.8f, 177.0f, 46.0f, 15.0f, 10.91f, false, {1}},
      {"labelinglabel", 67.1f, 204.1f, 74.0f, 9.0f, 10.91f, true, {1}},
      {"labels, i. e., the optional", 100.8f, 211.9f, 399.0f, 15.0f, 10.91f, false, {1}},
      {"tion 3.18, page 121)", 100.8f, 225.5f, 95.0f, 15.0f, 10.91f, false, {1}},
      {"labelingseparator", 67.1f, 252.5f, 97.0f, 9.0f, 10.91f, true, {1}},
      {"separator, i. e., the optional", 100.8f, 260.3f, 399.0f, 15.0f, 10.91f, false, {1}},
      {"dition to the element", 100.8f, 273.9f, 312.0f, 15.0f, 10.91f, false, {1}},
      {"labelitemi", 67.1f, 301.0f, 57.0f, 9.0f, 10.91f, true, {1}},
      {"Font to be used in the item symbol", 100.8f, 308.7f, 399.0f, 15.0f, 10.91f, false, {1}},
      {"page 118)", 100.8f, 322.3f, 46.0f, 15.0f, 10.91f, false, {1}},
      {"labelitemii", 67.1f, 349.4f, 63.0f, 9.0f, 10.91f, true, {1}},
      {"Font to be used in the item symbol", 100.8f, 357.2f, 399.0f, 15.0f, 10.91f, false, {1}},
      {"page 118)", 100.8f, 370.7f, 46.0f, 15.0f, 10.91f, false, {1}},
      {"labelitemiii", 67.1f, 397.8f, 69.0f, 9.0f, 10.91f, true, {1}},
      {"Font to be used in the item symbol", 100.8f, 405.6f, 399.0f, 15.0f, 10.91f, false, {1}},
      {"page 118)", 100.8f, 419.1f, 46.0f, 15.0f, 10.91f, false, {1}},
      {"labelitemiv", 67.1f, 446.2f, 63.0f, 9.0f, 10.91f, true, {1}},
      {"Font to be used in the item symbol", 100.8f, 454.0f, 399.0f, 15.0f, 10.91f, false, {1}},
      {"page 118)", 100.8f, 467.5f, 46.0f, 15.0f, 10.91f, false, {1}},
      {"minisec", 67.1f, 494.6f, 40.0f, 9.0f, 10.91f, true, {1}},
      {"title of \\minisec (see section", 100.8f, 502.4f, 228.0f, 15.0f, 10.91f, false, {1}},
      {"pagefoot", 67.1f, 529.5f, 46.0f, 9.0f, 10.91f, true, {1}},
      {"only used if package", 100.8f, 537.3f, 374.0f, 15.0f, 10.91f, false, {1}},
      {"...", 484.8f, 548.3f, 13.0f, 15.0f, 10.91f, false, {1}},
  };
  std::vector<ProjectedLine> lines;
  for (const auto& l : page) {
    auto it = item(l.text, l.x, l.y, l.size);
    it.width = l.width;
    it.height = l.height;
    if (l.mono) it.font_name = "CMTT10";
    lines.push_back(line_of({it}));
    lines.back().region_path = l.path;
  }
  EXPECT_TRUE(cross_region_merge(lines).empty());
  ASSERT_EQ(lines.size(), page.size());
  EXPECT_EQ(lines[0].text, "v3.07");
}

TEST(CrossRegion, ProseColumnsStayApart) {
  std::vector<ProjectedLine> lines;
  for (int i = 0; i < 6; ++i)
    lines.push_back(region_line("a full line of running prose text here", 72, 100.0f + i * 12, {0}, 5.3f));
  for (int i = 0; i < 6; ++i)
    lines.push_back(region_line("another full line of prose text in it", 300, 100.0f + i * 12, {1}, 5.3f));
  EXPECT_TRUE(cross_region_merge(lines).empty());
  EXPECT_EQ(lines.size(), 12u);
}

// A table at the top of the right column beside the left column's running
// text, their rows at one height: the table's columns may fuse, the prose
// beside them stays running text.
TEST(CrossRegion, ProseBesideATableIsNoColumnOfIt) {
  std::vector<ProjectedLine> lines;
  for (int i = 0; i < 6; ++i)
    lines.push_back(
        region_line("a full line of running prose text set here to fill", 54, 100.0f + i * 12, {0, 0}, 4.6f));
  const char* cols[3][4] = {{"Gauge", "Upper", "Middle", "Lower"},
                            {"Spring", "4.5", "4.1", "3.9"},
                            {"Autumn", "3.1", "2.8", "2.6"}};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 4; ++r)
      lines.push_back(
          region_line(cols[c][r], 330.0f + 60.0f * c, 100.0f + r * 12, {0, 1, static_cast<uint16_t>(c)}));
  cross_region_merge(lines);
  size_t prose = 0;
  for (const auto& l : lines)
    if (l.text.find("running prose") != std::string::npos) {
      ++prose;
      EXPECT_EQ(l.region_path, (std::vector<uint16_t>{0, 0})) << l.text;
      EXPECT_EQ(l.text.find("Gauge"), std::string::npos) << l.text;
    }
  EXPECT_EQ(prose, 6u);
}

TEST(Layout, RuledTableBoldFirstRowIsHeader) {
  auto p = page_of({test::bold(item("Key", 110, 105, 11)), test::bold(item("Value", 210, 105, 11)),
                    item("a", 110, 125, 11), item("b", 210, 125, 11), item("c", 110, 145, 11),
                    item("d", 210, 145, 11)});
  for (float y : {100.0f, 120.0f, 140.0f, 160.0f}) p.graphics.push_back(test::hline(100, 300, y));
  for (float x : {100.0f, 200.0f, 300.0f}) p.graphics.push_back(test::vline(x, 100, 160));
  EXPECT_EQ(markdown_of({p}), "| Key | Value |\n|---|---|\n| a | b |\n| c | d |");
}

TEST(Layout, TocPageHasNoSizeHeadings) {
  std::vector<TextItem> items{item("Big Entry Title Here . . . 1", 72, 100, 20, 10)};
  int pages[] = {3, 7, 12};
  for (int i = 0; i < 3; ++i)
    items.push_back(
        item("Another chapter entry . . . " + std::to_string(pages[i]), 72, 140.0f + i * 16, 11, 5.5f));
  body(items, 300, 3);
  std::string md = markdown_of({page_of(items)});
  EXPECT_EQ(md.find("# "), std::string::npos) << md;
}

// The outline counts its depth from 0: a top entry is a level-1 heading, its
// children level 2, and the deepest levels stop at 6.
TEST(Layout, OutlineEntryMakesHeading) {
  const std::pair<uint8_t, const char*> cases[] = {{0, "# Background\n\n"},
                                                   {1, "## Background\n\n"},
                                                   {2, "### Background\n\n"},
                                                   {7, "###### Background\n\n"}};
  for (const auto& [depth, want] : cases) {
    std::vector<TextItem> items{item("Background", 72, 100, 11, 5.5f)};
    body(items, 130, 3);
    OutlineEntry e;
    e.title = "Background";
    e.has_page = true;
    e.page_index = 0;
    e.level = depth;
    std::string md = markdown_of({page_of(items)}, {e});
    EXPECT_EQ(md.rfind(want, 0), 0u) << int(depth) << "\n" << md;
  }
}

// A bookmarked title over two lines, the second hanging under the title's
// first word: one heading, though the bookmark and the size rank differ.
TEST(Layout, BookmarkedTitleOverTwoLinesIsOneHeading) {
  auto first = line_of(
      {item("7.2", 72, 210, 12, 6), item("Listings with a background colour and escaped", 102, 210, 12, 6)});
  first.anchor = 1;
  auto second = line_of({item("formulas", 102, 224, 12, 6)});
  second.indent = 30;
  auto after = line_of({item("The colour is chosen once for the document.", 72, 250, 10, 5)});
  std::vector<ProjectedLine> lines{first, second, after};
  OutlineEntry e;
  e.title = "7.2 Listings with a background colour and escaped formulas";
  e.has_page = true;
  e.level = 2;
  std::vector<OutlineEntry> outline{e};
  std::vector<SizeLevel> sizes{{16, 2, false}, {12, 3, false}};
  static const ProjectedPage page;
  ClassifyInput in;
  in.lines = &lines;
  in.page = &page;
  in.size_table = &sizes;
  in.outline = &outline;
  in.tables = std::vector<TableRegion>{};
  EXPECT_EQ(block_summary(classify_region(std::move(in))),
            "H:7.2 Listings with a background colour and escaped formulas | P:The colour is chosen once for "
            "the document.");
}

TEST(Layout, StructureHeadingTag) {
  auto t = item("Tagged title", 72, 100, 11, 5.5f);
  t.mcid = 4;
  std::vector<TextItem> items{t};
  body(items, 130, 3);
  auto p = page_of(items);
  StructElement sect;
  sect.kind = "Sect";
  sect.depth = 0;
  StructElement h;
  h.kind = "H3";
  h.depth = 1;
  h.mcids = {4};
  p.structure = {sect, h};
  EXPECT_EQ(markdown_of({p}).rfind("### Tagged title\n\n", 0), 0u);
}

// A page past the bound keeps as many items as it allows: the first ones,
// unless one face at one size (a picture drawn in glyphs) leaves the rest
// few enough to keep whole and words of theirs stand past the bound.
TEST(Layout, PageItemCapKeepsFirstItemsOrTheTextBesideOneDenseFace) {
  struct Case {
    const char* name;
    size_t dots;    // "w" at 3 pt
    size_t others;  // "v" at 10 pt, before the dots
    const char* last;
    float last_size;
    bool last_kept;
  } cases[] = {
      {"one face throughout", kMaxItemsPerPage, 0, "LAST", 3, false},
      {"text after a picture of one face", kMaxItemsPerPage, 0, "LAST", 10, true},
      {"text after a picture, with other text before it", kMaxItemsPerPage, kMaxItemsPerPage / 4, "LAST", 12,
       true},
      {"a page's number alone after a picture", kMaxItemsPerPage, 0, "17", 10, false},
      {"a dash alone after a picture", kMaxItemsPerPage, 0, "\u2013", 10, false},
      {"a bullet alone after a picture", kMaxItemsPerPage, 0, "\u2022", 10, false},
      {"a word in Cyrillic after a picture", kMaxItemsPerPage, 0, "\u041a\u043e\u043d\u0435\u0446", 10, true},
      {"other faces past half the bound", kMaxItemsPerPage / 2, kMaxItemsPerPage / 2 + 1, "LAST", 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextItem> items;
    for (size_t i = 0; i < c.others; ++i)
      items.push_back(item("v", float(i % 100) * 6, float(i / 100) * 3.5f, 10, 5));
    for (size_t i = 0; i < c.dots; ++i)
      items.push_back(item("w", float(i % 100) * 6, float(i / 100) * 3.5f, 3, 5));
    items.push_back(item(c.last, 10, 760, c.last_size));
    auto page = project_page(page_of(std::move(items)));
    const bool last = page.text.find(c.last) != std::string::npos;
    const size_t laid = size_t(std::count(page.text.begin(), page.text.end(), 'v')) +
                        size_t(std::count(page.text.begin(), page.text.end(), 'w')) + (last ? 1 : 0);
    EXPECT_EQ(laid, kMaxItemsPerPage);
    EXPECT_EQ(last, c.last_kept);
  }
}

std::vector<GraphicElement> grid(std::vector<float> xs, std::vector<float> ys) {
  std::vector<GraphicElement> g;
  for (float y : ys) g.push_back(test::hline(xs.front(), xs.back(), y));
  for (float x : xs) g.push_back(test::vline(x, ys.front(), ys.back()));
  return g;
}

TEST(RuledTables, Cases) {
  struct Case {
    const char* name;
    std::vector<float> xs, ys;
    std::vector<std::vector<TextItem>> lines;
    bool table;
  } cases[] = {
      {"items straddling the column rule",
       {100, 200, 300},
       {100, 120, 140, 160},
       {{item("aaaa bbbb", 150, 105, 10, 10), item("cc", 260, 105)},
        {item("aaaa bbbb", 150, 125, 10, 10), item("cc", 260, 125)},
        {item("aaaa bbbb", 150, 145, 10, 10), item("cc", 260, 145)}},
       false},
      {"one column, two rows",
       {100, 300},
       {100, 120, 140},
       {{item("a", 110, 105)}, {item("b", 110, 125)}},
       false},
      {"one column, three rows",
       {100, 300},
       {100, 120, 140, 160},
       {{item("a", 110, 105)}, {item("b", 110, 125)}, {item("c", 110, 145)}},
       true},
      {"two by two",
       {100, 200, 300},
       {100, 120, 140},
       {{item("A", 110, 105), item("B", 210, 105)}, {item("1", 110, 125), item("2", 210, 125)}},
       true},
  };
  for (auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (auto& items : c.lines) lines.push_back(line_of(items));
    auto found = detect_ruled_tables(lines, grid(c.xs, c.ys), 612, 792, false);
    EXPECT_EQ(!found.empty(), c.table) << c.name;
  }
}

// A table the page placed as a whole (a ruled grid whose columns the
// regions part) set beside a region's own table, level with it: its lines
// were taken from the regions, so it is read wherever it falls, while a
// rule within the region's table band is that table's own.
TEST(Layout, TablePlacedBesideARegionsTableKeepsItsText) {
  std::vector<ProjectedLine> lines;
  for (int r = 0; r < 3; ++r)
    lines.push_back(line_of({item(r ? "Row" : "Head", 300, 100 + 14.0f * r, 10, 5),
                             item(r ? "7" : "III", 360, 100 + 14.0f * r, 10, 5)}));
  TableRegion own;
  own.block = BlockKind::table({{"Row", "7"}, {"Row", "7"}}, std::vector<std::string>{"Head", "III"});
  own.first_line = 0;
  own.end_line = lines.size();
  own.body_line = 1;
  LayoutBlock placed;
  placed.kind = BlockKind::table({{"Fourth row", "10"}}, std::vector<std::string>{"Left Column Head", "II"});
  placed.bbox = Rect{100, 100, 150, 40};
  static const ProjectedPage page;
  std::vector<SizeLevel> sizes;
  ClassifyInput in;
  in.lines = &lines;
  in.page = &page;
  in.size_table = &sizes;
  in.tables = std::vector<TableRegion>{own};
  in.floating.push_back(FloatingBlock{100, std::move(placed)});
  in.floating.push_back(FloatingBlock{107, FloatingRule{300, 380}});
  auto blocks = classify_region(std::move(in));
  std::string md = render_blocks(blocks).markdown;
  EXPECT_NE(md.find("| Left Column Head | II |"), std::string::npos) << md;
  EXPECT_NE(md.find("| Fourth row | 10 |"), std::string::npos) << md;
  EXPECT_NE(md.find("| Head | III |"), std::string::npos) << md;
  EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(),
                          [](const LayoutBlock& b) { return b.kind.type == BlockType::Rule; }),
            0)
      << md;
}

// A box drawn on its left and foot with a framed tab on its top: the tab's
// right side, its only inner upright, parts the tab from white, and the
// paragraph under it runs across the line it stands on; no table. A row
// label ruled off from its values, an empty cell between them (a sign
// table's double bar drawn in the next row only), is a table's.
TEST(RuledTables, UprightMustPartTwoCellsWithText) {
  using test::hline;
  using test::vline;
  struct Case {
    const char* name;
    std::vector<GraphicElement> rules;
    std::vector<std::vector<TextItem>> lines;
    bool table;
  } cases[] = {
      {"a tab over a box",
       {hline(100, 200, 100), hline(100, 300, 120), hline(100, 300, 200), vline(100, 100, 200),
        vline(200, 100, 120), vline(300, 180, 200)},
       {{item("\\gridInit[options]", 105, 105, 10, 5)},
        {item("The role of the macro is", 105, 130, 10, 4), item("to set the grid up", 215, 130, 10, 4)},
        {item("plain text running on", 105, 145, 10, 4), item("across the upright", 215, 145, 10, 4)},
        {item("and on again under it", 105, 160, 10, 4), item("to the box's side", 215, 160, 10, 4)}},
       false},
      {"a row label ruled off from its values past an empty cell",
       {hline(100, 300, 100), hline(100, 300, 120), hline(100, 300, 140), vline(100, 100, 140),
        vline(150, 100, 140), vline(170, 120, 140), vline(300, 100, 140)},
       {{item("x", 110, 105), item("0 1 2", 200, 105)}, {item("g", 110, 125), item("+ 0 -", 200, 125)}},
       true},
  };
  for (auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (auto& items : c.lines) lines.push_back(line_of(items));
    auto found = detect_ruled_tables(lines, c.rules, 612, 792, false);
    EXPECT_EQ(!found.empty(), c.table) << c.name;
  }
}

// A table between two paragraphs whose fourth body row is taller and holds a
// first cell wrapped onto a second line, drawn as a full grid or with rules
// only around the header and under the last row. A wrapped word as short as
// "ca" leaves a nearly empty band across the table.
TEST(Layout, WrappedFirstCellStaysInItsRow) {
  const float xs[] = {72, 228, 332, 436, 540};
  const int rows = 10;  // header and nine body rows
  std::vector<float> tops{182};
  for (int r = 0; r < rows; ++r) tops.push_back(tops.back() + (r == 4 ? 30 : 18));
  auto prose = [](std::vector<TextItem>& items, float y, int n) {
    for (int i = 0; i < n; ++i)
      items.push_back(item("running text of the paragraph around the table, line " + std::to_string(i) +
                               " of a few more words",
                           72, y + i * 12, 9, 4.5f));
  };
  for (std::string wrapped : {"sedeni", "ca"}) {
    std::vector<TextItem> items;
    prose(items, 110, 4);
    for (int r = 0; r < rows; ++r) {
      float y = tops[r] + 6.5f;
      if (r == 0) {
        const char* titles[] = {"Item", "Count", "Weight", "Share"};
        for (int c = 0; c < 4; ++c) items.push_back(test::bold(item(titles[c], xs[c] + 4, y, 8, 4.5f)));
        continue;
      }
      std::string first = r == 4 ? "pitum div" : "entry " + std::to_string(r);
      items.push_back(item(first, xs[0] + 4, y, 8, 4.5f));
      if (r == 4) items.push_back(item(wrapped, xs[0] + 4, y + 12, 8, 4.5f));
      for (int c = 1; c < 4; ++c)
        items.push_back(item(std::to_string(10000 + r * 10 + c), xs[c] + 4, y, 8, 4.5f));
    }
    prose(items, tops[rows] + 18, 4);
    for (bool grid : {true, false}) {
      auto p = page_of(items);
      for (int r = 0; r <= rows; ++r)
        if (grid || r <= 1 || r == rows) p.graphics.push_back(test::hline(72, 540, tops[r], 0.5f));
      if (grid)
        for (float x : xs) p.graphics.push_back(test::vline(x, tops[0], tops[rows], 0.5f));
      std::string md = markdown_of({p});
      SCOPED_TRACE(wrapped + (grid ? ", full grid" : ", header and bottom rules"));
      EXPECT_NE(
          md.find(
              "| Item | Count | Weight | Share |\n|---|---|---|---|\n| entry 1 | 10011 | 10012 | 10013 |"),
          std::string::npos)
          << md;
      EXPECT_NE(md.find("| entry 3 | 10031 | 10032 | 10033 |\n| pitum div " + wrapped +
                        " | 10041 | 10042 | 10043 |\n| entry 5 | 10051 | 10052 | 10053 |"),
                std::string::npos)
          << md;
      EXPECT_NE(md.find("| entry 9 | 10091 | 10092 | 10093 |\n\nrunning text"), std::string::npos) << md;
      EXPECT_EQ(md.find("\n|---", md.find("\n|---") + 1), std::string::npos) << "one table only\n" << md;
    }
  }
}

// A form's groups of rows labelled down a narrow first column, a Chinese
// character a row ("教师填写" beside the teacher's fields, "考生" beside the
// student's): the column holds each label whole, in the first row of the
// stretch between the rules across the column it labels, and nothing in
// the others; Latin letters down such a column stay one a row.
TEST(RuledTables, LabelsDownANarrowColumnLabelTheirRows) {
  struct Case {
    std::vector<const char*> marks;
    std::vector<std::string> column;  // the first column, row by row
  } cases[] = {
      {{"\u6559", "\u5E08", "\u586B", "\u5199", "\u8003", "\u751F"},
       {"\u6559\u5E08\u586B\u5199", "", "", "", "\u8003\u751F", ""}},
      {{"A", "B", "C", "D", "E", "F"}, {"A", "B", "C", "D", "E", "F"}},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    const float ys[] = {105, 135, 165, 195, 230, 260};
    for (size_t r = 0; r < 6; ++r)
      lines.push_back(
          line_of({item(c.marks[r], 106, ys[r], 10), item("field " + std::to_string(r), 130, ys[r], 10),
                   item("value " + std::to_string(r), 310, ys[r], 10)}));
    auto found = detect_ruled_tables(lines, grid({100, 124, 300, 450}, {100, 220, 290}), 612, 792, false);
    ASSERT_EQ(found.size(), 1u) << c.column[0];
    const auto& block = found[0].region.block;
    std::vector<std::vector<std::string>> rows;
    if (block.header) rows.push_back(*block.header);
    rows.insert(rows.end(), block.rows.begin(), block.rows.end());
    ASSERT_EQ(rows.size(), c.column.size()) << c.column[0];
    for (size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), 3u) << r;
      EXPECT_EQ(rows[r][0], c.column[r]) << r;
      EXPECT_EQ(rows[r][1], "field " + std::to_string(r)) << r;
      EXPECT_EQ(rows[r][2], "value " + std::to_string(r)) << r;
    }
  }
}

TEST(RuledTables, ThinSpacerRowIsCollapsed) {
  std::vector<ProjectedLine> lines{line_of({item("A", 110, 105), item("B", 210, 105)}),
                                   line_of({item("1", 110, 129), item("2", 210, 129)})};
  auto found = detect_ruled_tables(lines, grid({100, 200, 300}, {100, 120, 124, 144}), 612, 792, false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].region.block.rows.size(), 2u);
}

// A table continued on a page under its head of group labels (a thesis
// class's options table): its body found as two runs, the first narrower
// (its rows fill only the second group's columns), and joined. The joining
// took its own head, gave each label the tracks it covers and stopped at a
// label raised between two head lines, the upper lines left as text. Each
// label stands over every column of its group, top line first.
TEST(TableMerging, JoinedRunsKeepTheirHeadOfGroupLabels) {
  std::vector<ProjectedLine> lines;
  auto cjk = [](const char* t, float x, float y) { return item(t, x, y, 11, 10.5f); };
  lines.push_back(
      line_of({cjk("开题", 318.8f, 93.4f), cjk("毕业设计", 363.1f, 93.4f), cjk("学位论文", 472.8f, 93.4f)}));
  lines.push_back(
      line_of({cjk("本科", 373.6f, 113.4f), cjk("硕士", 446.7f, 113.4f), cjk("博士", 519.9f, 113.4f)}));
  lines.push_back(line_of({cjk("本科", 318.8f, 123.4f)}));
  std::vector<TextItem> parts;
  const char* names[] = {"校内", "校外", "学术", "专业", "学术", "专业"};
  for (int k = 0; k < 6; ++k) parts.push_back(cjk(names[k], 355.3f + 36.55f * static_cast<float>(k), 133.3f));
  lines.push_back(line_of(parts));
  const float marks[] = {325.3f, 361.9f, 398.4f, 435.0f, 471.6f, 508.1f, 544.7f};
  struct Row {
    const char* label;
    std::vector<size_t> cols;
  };
  const Row rows[] = {{"secret-year", {3, 4, 5, 6}},
                      {"submit-date", {0, 3, 4, 5, 6}},
                      {"statement-scan", {3, 4, 5, 6}},
                      {"statement-sign", {3, 4, 5, 6}},
                      {"sign", {0}},
                      {"date", {0}},
                      {"abstract", {1, 2, 3, 4, 5, 6}},
                      {"keywords", {1, 2, 3, 4, 5, 6}}};
  std::vector<std::vector<std::string>> narrow, wide;
  float y = 154.2f;
  for (const auto& r : rows) {
    std::vector<TextItem> line{item(r.label, 150.7f, y, 11, 5.5f)};
    std::vector<std::string> cells(8);
    cells[0] = r.label;
    for (size_t c : r.cols) {
      line.push_back(item("\u2713", marks[c], y, 10, 8.0f));
      cells[c + 1] = "\u2713";
    }
    lines.push_back(line_of(line));
    (lines.size() <= 8 ? narrow : wide).push_back(cells);
    y += 19.1f;
  }
  std::vector<TableRegion> runs{TableRegion{BlockKind::table(narrow, std::nullopt), 4, 8, 4},
                                TableRegion{BlockKind::table(wide, std::nullopt), 8, 12, 8}};
  auto joined = cluster_union(lines, runs);
  ASSERT_EQ(joined.size(), 1u);
  ASSERT_TRUE(joined[0].block.header.has_value());
  EXPECT_EQ(*joined[0].block.header,
            (std::vector<std::string>{"", "开题 本科", "毕业设计 本科 校内", "毕业设计 本科 校外",
                                      "学位论文 硕士 学术", "学位论文 硕士 专业", "学位论文 博士 学术",
                                      "学位论文 博士 专业"}));
  EXPECT_EQ(joined[0].first_line, 0u);
  EXPECT_EQ(joined[0].block.rows.size(), 8u);
}

TEST(TableMerging, ShortLineBetweenPiecesBecomesRow) {
  std::vector<ProjectedLine> lines;
  auto row = [&](const char* a, const char* b, const char* c, float y) {
    lines.push_back(line_of({item(a, 72, y, 10), item(b, 200, y, 10), item(c, 320, y, 10)}));
  };
  row("alpha", "1", "x", 100);
  row("beta", "2", "y", 114);
  row("gamma", "3", "z", 128);
  lines.push_back(line_of({item("continued", 72, 146, 10)}));
  row("delta", "4", "w", 156);
  row("eps", "5", "v", 170);
  row("zeta", "6", "u", 184);
  auto regions = layout_tables(lines);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].end_line, 7u);
  bool has_continued = false;
  for (auto& r : regions[0].block.rows)
    if (!r.empty() && r[0] == "continued") has_continued = true;
  EXPECT_TRUE(has_continued);
}

std::vector<ProjectedPage> projected(std::vector<PageText> pages) {
  std::vector<ProjectedPage> out;
  project_pages(std::move(pages), out);
  return out;
}

TEST(HeadingSizes, DocumentTable) {
  auto body_page = [](std::vector<TextItem> extra, uint32_t n = 1) {
    std::vector<TextItem> items = std::move(extra);
    body(items, 300, 8);
    return page_of(items, n);
  };
  {
    auto pages = projected({body_page({})});
    float b = document_body_size(pages);
    EXPECT_FLOAT_EQ(b, 11);
    EXPECT_TRUE(font_size_heading_table(pages, b).empty());
  }
  {
    auto pages = projected({body_page({item("Ab", 72, 60, 24, 12)})});
    auto t = font_size_heading_table(pages, document_body_size(pages));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_FLOAT_EQ(t[0].size, 24);
  }
  {
    auto pages = projected({body_page({item("12", 72, 60, 24, 12)})});
    EXPECT_TRUE(font_size_heading_table(pages, document_body_size(pages)).empty());
  }
  {
    std::vector<PageText> three;
    for (uint32_t n = 1; n <= 3; ++n) three.push_back(body_page({item("Chapter Title", 72, 60, 24, 12)}, n));
    auto pages = projected(std::move(three));
    EXPECT_TRUE(font_size_heading_table(pages, document_body_size(pages)).empty());
  }
  {
    std::vector<TextItem> big;
    for (int i = 0; i < 8; ++i)
      big.push_back(item(std::string("Heading ") + char('A' + i), 72, 40.0f + i * 30, 17.0f + i * 2, 9));
    auto pages = projected({body_page(big)});
    auto t = font_size_heading_table(pages, document_body_size(pages));
    ASSERT_EQ(t.size(), 6u);
    EXPECT_FLOAT_EQ(t[0].size, 31);
    EXPECT_EQ(t[5].level, 6);
  }
}

// A font's manual: a page of its prose, then pages of its glyphs' table in
// small type, each cell a code, a colon, the glyph and its name. The names'
// letters outnumber the prose's, yet the body is the prose's size; pages of
// small text that is no such table keep their own size as the body's.
TEST(HeadingSizes, GlyphTablesSetSmallLeaveTheBodyAtTheProseSize) {
  const struct {
    const char* name;
    std::function<std::string(int)> cell;
    float body;
  } cases[] = {
      {"codes in figures", [](int k) { return std::to_string(200 + k) + ": x (latin small letter x with acute)"; },
       11},
      {"codes in hexadecimal",
       [](int k) { return "\"003" + std::to_string(10 + k) + ": z (small zeta with dialytika, greek)"; }, 11},
      {"glyphs with no code", [](int) { return std::string("-1: (ocircumflexdotbelow.small)"); }, 11},
      {"small prose", [](int k) { return "small print line " + std::to_string(k) + " of the long appendix"; }, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PageText> pages;
    std::vector<TextItem> prose;
    body(prose, 100, 8);
    pages.push_back(page_of(prose, 1));
    for (uint32_t n = 2; n <= 4; ++n) {
      std::vector<TextItem> cells;
      for (int k = 0; k < 50; ++k) cells.push_back(item(c.cell(k), 72, 60.0f + 9 * k, 7, 3.5f));
      pages.push_back(page_of(cells, n));
    }
    EXPECT_FLOAT_EQ(document_body_size(projected(std::move(pages))), c.body);
  }
}

// Notes opened by a large "!" at a heading's size say nothing of whether
// that size's headings are bold: they leave both sides of the count. A
// regular note whose sign alone is bold stands at that size by a bold
// sign, and weighs as a bold line.
TEST(HeadingSizes, SignNotesLeaveTheBoldCount) {
  enum Notes { kRegular, kBold, kBoldSign };
  struct Case {
    const char* what;
    std::vector<bool> heads;  // bold or not, one a heading
    Notes notes;
    bool bold_only;
  };
  const std::vector<Case> cases{
      {"two bold heads among regular notes", {true, true}, kRegular, true},
      {"one bold head among bold notes", {true, false, false}, kBold, false},
      {"a bold and a regular head among regular notes of bold signs", {true, false}, kBoldSign, true},
  };
  const char* titles[] = {"Installing the package", "Setting the options", "Drawing the frames"};
  const char* notes[] = {"! Also see the manual", "! Mind the spacing here", "! Keep the order of keys"};
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    float y = 60;
    for (size_t i = 0; i < c.heads.size(); ++i, y += 40) {
      auto h = item(titles[i], 72, y, 16, 8);
      items.push_back(c.heads[i] ? test::bold(h) : h);
    }
    for (const char* n : notes) {
      if (c.notes == kBoldSign) {
        items.push_back(test::bold(item("!", 72, y, 16, 8)));
        items.push_back(item(std::string(n).substr(2), 84, y, 16, 8));
      } else {
        auto h = item(n, 72, y, 16, 8);
        items.push_back(c.notes == kBold ? test::bold(h) : h);
      }
      y += 40;
    }
    body(items, y + 20, 8);
    auto pages = projected({page_of(items, 1)});
    auto t = font_size_heading_table(pages, document_body_size(pages));
    ASSERT_EQ(t.size(), 1u) << c.what;
    EXPECT_FLOAT_EQ(t[0].size, 16) << c.what;
    EXPECT_EQ(t[0].bold_only, c.bold_only) << c.what;
  }
}

// A foot that names a heading with words of its own beside it is still a
// head where the heads of other pages stand; the same line anywhere else at
// a page's foot is a line of the page's text that names the heading.
TEST(Repetition, LinesNamingAHeadingWithWordsOfTheirOwnAreHeadsOnlyInAHeadsPlace) {
  std::vector<ProjectedPage> pages;
  for (uint32_t n = 1; n <= 4; ++n) {
    std::vector<TextItem> items;
    if (n == 1) items.push_back(item("Lantern care", 72, 72, 20));
    body(items, 120, 8);
    if (n == 1) items.push_back(item("Spare parts for lantern care", 72, 700, 11));
    if (n > 1) items.push_back(item(n == 4 ? "Spare parts for lantern care" : "Lantern care", 72, 760, 11));
    pages.push_back(project_page(page_of(std::move(items), n)));
  }
  auto heads = heading_running_lines(pages, 11);
  ASSERT_EQ(heads.size(), 4u);
  EXPECT_TRUE(heads[0].empty()) << pages[0].lines[*heads[0].begin()].text;
  for (size_t p = 1; p < 4; ++p) {
    std::vector<std::string> found;
    for (size_t i : heads[p]) found.push_back(pages[p].lines[i].text);
    EXPECT_EQ(found, std::vector<std::string>{p == 3 ? "Spare parts for lantern care" : "Lantern care"}) << p;
  }
}

// A line under the head that names a heading with words of its own and
// carries a figure at its edge is a head only where the figure reads as a
// folio: at the distance from the page's place that another page's figure
// keeps, or with figures at the edges of fewer than two other pages.
TEST(Repetition, FigureOfALineNamingAHeadingReadsAsAFolioByItsDistance) {
  struct Case {
    const char* what;
    int figure;               // the figure before the line's words
    int end;                  // a figure after them, none where 0
    uint32_t heads_numbered;  // pages from the second whose heads carry their folio
    bool head;
  } cases[] = {
      {"a distance no other page keeps", 1, 0, 3, false},
      {"the distance the folios keep", 5, 0, 3, true},
      {"its end's figure at the folios' distance", 1, 5, 3, true},
      {"one other page with a figure", 1, 0, 1, true},
      {"two other pages with figures", 1, 0, 2, false},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 1; n <= 5; ++n) {
      std::vector<TextItem> items;
      if (n == 1) items.push_back(item("Lantern care", 72, 72, 20));
      if (n > 1)
        items.push_back(
            item(n - 2 < c.heads_numbered ? "Field notes " + std::to_string(n) : "Field notes", 72, 30, 11));
      if (n == 5)
        items.push_back(item(std::to_string(c.figure) + " Spare parts for lantern care" +
                                 (c.end ? " " + std::to_string(c.end) : std::string()),
                             72, 50, 11));
      body(items, 120, 8);
      pages.push_back(project_page(page_of(std::move(items), n)));
    }
    auto heads = heading_running_lines(pages, 11);
    ASSERT_EQ(heads.size(), 5u) << c.what;
    std::vector<std::string> found;
    for (size_t i : heads[4]) found.push_back(pages[4].lines[i].text);
    EXPECT_EQ(found.size(), c.head ? 1u : 0u) << c.what << ::testing::PrintToString(found);
  }
}

// Two listings side by side at a page's foot, one in each column, each
// parted by a blank line at one height (a template's preamble beside its
// body, as the aguplus manual sets it): the white of the two blank lines
// runs across the page, and under it a command and its comment set apart
// beside the other listing's line read as rows of a table, so the white
// was taken for a break across the page and everything under it was read
// across, line by line. Each listing reads down whole. (The page's runs
// as the manual's page 9 sets them.)
TEST(Layout, TwoListingsPartedByBlankLinesReadDown) {
  struct Piece {
    float x, width, y, height;
    bool code;
    const char* text;
  };
  const Piece pieces[] = {
      {57.8f, 35.0f, 72.5f, 10.0f, false, "AGU++"},
      {93.0f, 121.0f, 74.1f, 11.0f, false, ": an Extension to AGUTEX"},
      {546.1f, 5.0f, 74.1f, 9.0f, false, "9"},
      {69.8f, 227.2f, 94.9f, 10.0f, false, "The main emphasis of AGU++ is that explicit num-"},
      {311.5f, 75.0f, 97.4f, 7.0f, true, "\\received{date1}"},
      {57.8f, 240.0f, 107.9f, 9.0f, false, "bering should be avoided at all costs, and that the text"},
      {311.5f, 71.0f, 108.4f, 7.0f, true, "\\revised{date2}"},
      {57.8f, 240.0f, 119.9f, 9.0f, false, "should be able to output manuscripts, camera-ready"},
      {311.5f, 75.0f, 119.3f, 7.0f, true, "\\accepted{date3}"},
      {57.8f, 240.0f, 131.8f, 9.0f, false, "copy, and preprints, with only a simple change to the"},
      {311.5f, 141.0f, 130.3f, 7.0f, true, "\\journalid{JGRA}{Journal date}"},
      {57.8f, 153.0f, 143.8f, 9.0f, false, "\\documentstyle/class command."},
      {311.5f, 113.0f, 141.2f, 7.0f, true, "\\articleid{page1}{page2}"},
      {311.5f, 89.0f, 152.2f, 7.0f, true, "\\paperid{94JZ12345}"},
      {311.5f, 169.0f, 163.2f, 7.0f, true, "\\ccc{0000-0000/00/94JZ-12345\\$05.00}"},
      {57.8f, 225.0f, 168.2f, 11.0f, false, "Appendix A: Encapsulated PostScript"},
      {316.2f, 94.0f, 174.1f, 7.0f, true, "% \\cpright{PD}{1994}"},
      {316.2f, 108.0f, 185.1f, 7.0f, true, "% \\cpright{Crown}{1994}"},
      {69.8f, 228.0f, 190.1f, 9.0f, false, "As mentioned here, it is possible to include encap-"},
      {316.2f, 165.0f, 196.0f, 7.0f, true, "% (No \\ccc{} for Crown copyrights.)"},
      {57.8f, 240.0f, 202.1f, 9.0f, false, "sulated PostScript files in a figure or plate, but within"},
      {311.5f, 89.0f, 207.0f, 7.0f, true, "\\cpright{AGU}{1994}"},
      {57.8f, 240.0f, 214.1f, 9.0f, false, "a \\figbox* frame. What makes a PostScript file ‘en-"},
      {57.8f, 240.0f, 226.0f, 9.0f, false, "capsulated’ is the addition of certain standardized com-"},
      {311.5f, 160.0f, 228.9f, 7.0f, true, "\\authoraddr{author1, full address}"},
      {57.8f, 240.0f, 238.0f, 9.0f, false, "ments, the most important of which, for our purposes, is"},
      {311.5f, 160.0f, 239.9f, 7.0f, true, "\\authoraddr{author2, full address}"},
      {57.8f, 240.0f, 249.9f, 11.0f, false, "the bounding box dimensions. This tells LATEX (more"},
      {57.8f, 240.0f, 261.9f, 9.0f, false, "properly the dvips driver) how to scale and shift the"},
      {311.5f, 127.3f, 261.8f, 7.0f, true, "\\slugcomment{To appear ...}"},
      {57.8f, 202.0f, 273.8f, 9.0f, false, "diagram to make it fit into the reserved space."},
      {316.2f, 80.0f, 283.7f, 7.0f, true, "% END OF PREAMBLE"},
      {69.8f, 228.0f, 287.9f, 9.0f, false, "However, many application programs cheat on the"},
      {311.5f, 75.0f, 294.7f, 7.0f, true, "\\begin{document}"},
      {57.8f, 240.0f, 299.9f, 9.0f, false, "bounding box. It is not trivial to calculate (I know, for"},
      {311.5f, 85.0f, 305.6f, 7.0f, true, "\\title{Full Title}"},
      {57.8f, 240.0f, 311.8f, 9.0f, false, "I have written a program to do it), so many programs"},
      {316.2f, 5.0f, 316.6f, 7.0f, true, "%"},
      {57.8f, 156.0f, 323.8f, 9.0f, false, "just give the size of the full page."},
      {222.7f, 75.0f, 323.8f, 9.0f, false, "In this case, the"},
      {316.2f, 169.0f, 327.5f, 7.0f, true, "% TWO METHODS FOR GIVING THE AUTHORS"},
      {57.8f, 240.0f, 335.8f, 9.0f, false, "figure will not fit so well into \\figbox*, which places"},
      {316.2f, 5.0f, 338.5f, 7.0f, true, "%"},
      {57.8f, 240.0f, 347.7f, 9.0f, false, "the center of the specified bounding box in the center"},
      {311.5f, 99.0f, 349.5f, 7.0f, true, "\\author{author set 1}"},
      {57.8f, 240.0f, 359.7f, 9.0f, false, "of the \\figbox*. If your figures come out displaced, or"},
      {311.5f, 89.0f, 360.4f, 7.0f, true, "\\affil{Institute 1}"},
      {57.8f, 240.0f, 371.6f, 9.0f, false, "too small, then this may be the problem. A bounding"},
      {57.8f, 124.0f, 383.6f, 9.0f, false, "box adjustment is necessary."},
      {311.5f, 174.0f, 382.3f, 7.0f, true, "\\author{author set 2\\altaffilmark{1}}"},
      {69.8f, 228.0f, 397.7f, 9.0f, false, "For encapsulated PostScript diagrams, or for any"},
      {311.5f, 89.0f, 393.3f, 7.0f, true, "\\affil{Institute 2}"},
      {57.8f, 240.0f, 409.6f, 9.0f, false, "other real figures, it is better to use \\figbox* rather"},
      {311.5f, 155.0f, 415.2f, 7.0f, true, "\\altaffiltext{1}{Other institute}"},
      {57.8f, 240.0f, 421.6f, 9.0f, false, "than \\figbox in order to suppress the frame drawn"},
      {57.8f, 78.0f, 433.5f, 9.0f, false, "around the figure."},
      {316.2f, 75.0f, 437.1f, 7.0f, true, "% ALTERNATIVELY:"},
      {316.2f, 169.0f, 448.1f, 7.0f, true, "%\\author{author1\\altaffilmark{1} and"},
      {57.8f, 229.0f, 458.0f, 11.0f, false, "Appendix B: A Template for an AGU++"},
      {316.2f, 5.0f, 459.0f, 7.0f, true, "%"},
      {349.2f, 122.0f, 459.0f, 7.0f, true, "author2\\altaffilmark{2,3}}"},
      {57.8f, 40.0f, 471.9f, 11.0f, false, "Article"},
      {316.2f, 141.0f, 470.0f, 7.0f, true, "%\\altaffiltext{1}{Institute 1}"},
      {316.2f, 141.0f, 481.0f, 7.0f, true, "%\\altaffiltext{2}{Institute 2}"},
      {69.8f, 228.0f, 492.9f, 9.0f, false, "I present here the outline of a source file with the"},
      {316.2f, 160.0f, 491.9f, 7.0f, true, "%\\altaffiltext{3}{Other institute}"},
      {57.8f, 169.2f, 502.8f, 12.0f, false, "essential AGUTEX and AGU++ shown."},
      {316.2f, 5.0f, 513.8f, 7.0f, true, "%"},
      {57.8f, 179.0f, 525.7f, 7.0f, true, "\\documentclass[twoside,agupp]{aguplus}"},
      {316.2f, 66.0f, 524.8f, 7.0f, true, "% THE ABSTRACT"},
      {62.5f, 146.0f, 536.7f, 7.0f, true, "%\\documentclass[agums]{aguplus}"},
      {316.2f, 5.0f, 535.8f, 7.0f, true, "%"},
      {62.5f, 146.0f, 547.6f, 7.0f, true, "%\\documentclass[jgrga]{aguplus}"},
      {311.5f, 75.0f, 546.7f, 7.0f, true, "\\begin{abstract}"},
      {62.5f, 146.0f, 558.6f, 7.0f, true, "% STANDARD PACKAGE FOR GRAPHICS"},
      {316.2f, 80.0f, 557.7f, 7.0f, true, "Text of abstract."},
      {57.8f, 99.0f, 569.5f, 7.0f, true, "\\usepackage{graphicx}"},
      {311.5f, 66.0f, 568.6f, 7.0f, true, "\\end{abstract}"},
      {62.5f, 5.0f, 580.5f, 7.0f, true, "%"},
      {76.7f, 127.0f, 580.5f, 7.0f, true, "ALTERNATIVELY: (LaTeX 2.09)"},
      {62.5f, 221.0f, 591.4f, 7.0f, true, "%\\documentstyle[twoside,agupp,aguplus]{article}"},
      {316.2f, 5.0f, 590.6f, 7.0f, true, "%"},
      {62.5f, 184.0f, 602.4f, 7.0f, true, "%\\documentstyle[agums,aguplus]{article}"},
      {316.2f, 108.0f, 601.5f, 7.0f, true, "% THE MAIN BODY OF TEXT"},
      {62.5f, 184.0f, 613.4f, 7.0f, true, "%\\documentstyle[jgrga,aguplus]{article}"},
      {316.2f, 5.0f, 612.5f, 7.0f, true, "%"},
      {62.5f, 5.0f, 624.3f, 7.0f, true, "%"},
      {76.7f, 61.0f, 624.3f, 7.0f, true, "AGU++ OPTIONS"},
      {311.5f, 71.0f, 623.4f, 7.0f, true, "\\begin{article}"},
      {62.5f, 66.0f, 635.3f, 7.0f, true, "%\\printfigures"},
      {166.1f, 99.0f, 635.3f, 7.0f, true, "% ADDS FIGURES AT END"},
      {311.5f, 174.0f, 634.4f, 7.0f, true, "\\section{Introduction}\\label{sec:lab}"},
      {62.5f, 217.0f, 646.2f, 7.0f, true, "%\\doublecaption{35pc} % CAPTIONS PRINTED TWICE"},
      {62.5f, 75.0f, 657.2f, 7.0f, true, "%\\sectionnumbers"},
      {166.1f, 122.0f, 657.2f, 7.0f, true, "% TURNS ON SECTION NUMBERS"},
      {311.5f, 71.0f, 656.3f, 7.0f, true, "\\subsection{..}"},
      {62.5f, 71.0f, 668.2f, 7.0f, true, "%\\extraabstract"},
      {166.1f, 132.0f, 668.2f, 7.0f, true, "% ADDS SUPPLEMENTAL ABSTRACT"},
      {62.5f, 33.0f, 679.1f, 7.0f, true, "%\\afour"},
      {166.1f, 113.0f, 679.1f, 7.0f, true, "% EUROPEAN A4 PAPER SIZE"},
      {311.5f, 85.0f, 678.2f, 7.0f, true, "\\subsubsection{..}"},
      {62.5f, 56.0f, 690.1f, 7.0f, true, "%\\figmarkoff"},
      {166.1f, 132.0f, 690.1f, 7.0f, true, "% SUPPRESS MARGINAL MARKINGS"},
      {316.2f, 5.0f, 700.1f, 7.0f, true, "%"},
      {62.5f, 5.0f, 712.0f, 7.0f, true, "%"},
      {76.7f, 122.0f, 712.0f, 7.0f, true, "AGUTeX OPTIONS AND ENTRIES"},
      {316.2f, 75.0f, 711.1f, 7.0f, true, "% FLOAT EXAMPLES"},
      {62.5f, 42.0f, 723.0f, 7.0f, true, "%\\tighten"},
      {166.1f, 122.0f, 723.0f, 7.0f, true, "% TURNS OFF DOUBLE SPACING"},
      {316.2f, 5.0f, 722.1f, 7.0f, true, "%"},
      {62.5f, 61.0f, 733.9f, 7.0f, true, "%\\singlespace"},
      {166.1f, 118.0f, 733.9f, 7.0f, true, "% RESTORES SINGLE SPACING"},
      {311.5f, 66.0f, 733.0f, 7.0f, true, "\\begin{figure}"},
      {62.5f, 61.0f, 744.9f, 7.0f, true, "%\\doublespace"},
      {166.1f, 118.0f, 744.9f, 7.0f, true, "% RESTORES DOUBLE SPACING"},
      {316.2f, 174.0f, 744.0f, 7.0f, true, "\\figbox{\\hsize}{10cm}{Paste Fig Here}"},
      {57.8f, 85.0f, 755.8f, 7.0f, true, "\\lefthead{authors}"},
      {316.2f, 179.0f, 754.9f, 7.0f, true, "\\caption{Caption text.\\label{fig:lab}}"},
      {57.8f, 108.0f, 766.8f, 7.0f, true, "\\righthead{short title}"},
      {311.5f, 56.0f, 765.9f, 7.0f, true, "\\end{figure}"},
  };
  std::vector<TextItem> items;
  for (const auto& p : pieces) {
    auto t = item(p.text, p.x, p.y, p.height);
    t.width = p.width;
    t.font_name = p.code ? "CMTT9" : "CMR10";
    items.push_back(t);
  }
  auto md = markdown_of({page_of(items)});
  // Read across, the left listing's last lines ran into the right one's.
  for (const char* across : {"SPACING      %", "SPACING      \\begin{figure}", "{authors}   "})
    EXPECT_EQ(md.find(across), std::string::npos) << across << "\n" << md;
  size_t at = 0;
  for (const char* next :
       {"%\\printfigures", "%\\figmarkoff", "%  AGUTeX OPTIONS AND ENTRIES", "%\\tighten", "%\\doublespace",
        "\\lefthead{authors}", "\\righthead{short title}", "% FLOAT EXAMPLES", "\\begin{figure}",
        "\\caption{Caption text.", "\\end{figure}"}) {
    size_t found = md.find(next, at);
    ASSERT_NE(found, std::string::npos) << next << "\n" << md;
    at = found;
  }
}

// A line opening with a command name in a typewriter face scaled larger
// than the text, read with the prose after it as one run: it goes on from
// a full line above it whose sentence is open, to the same right edge; a
// line that stops short, ends its sentence or ends on a page number before
// it closes an entry of a list of commands.
TEST(Paragraphs, CommandOpeningALineGoesOnFromAFullLine) {
  auto glued = [](float y) {
    TextItem cmd = item("\\fancyParagraphDecorationSymbol", 72, y, 10.9f, 6.0f);
    cmd.font_name = "Courier";
    TextItem prose = item("macros. You can redefine these", 72 + cmd.width + 3, y, 10);
    TextItem run = cmd;
    run.text = cmd.text + " " + prose.text;
    run.width = prose.x + prose.width - cmd.x;
    run.spans = {cmd, prose};
    return run;
  };
  struct Case {
    const char* name;
    const char* above;
    float width;
    bool continues;
  } cases[] = {
      {"a full line, its sentence open", "The default symbols are stored in the macro and", 0, true},
      {"a line stopping short", "The default symbols are stored in the macro and", -60, false},
      {"a full line ending its sentence", "The default symbols are stored in the macro here.", 0, false},
      {"a full line ending on a page number", "The default symbols are stored in the macro 302", 0, false},
  };
  for (const auto& c : cases) {
    auto b = line_of({glued(114)});
    TextItem above = item(c.above, 72, 100, 10);
    above.width = b.x + b.width - 72 + c.width;
    auto a = line_of({above});
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.name;
  }
}

// The same, the other way about: the full line above is mostly command
// names in the scaled typewriter face, read with its last words of prose
// as one run at the names' size, and the line under it opens with a
// command before more prose than names. The prose of both stands at one
// size, so the command goes on with the line above as it does there.
TEST(Paragraphs, CommandGoesOnFromAFullLineOfCommandNames) {
  TextItem names = item("\\fancySectionDecorationSymbol and \\fancyParagraphSymbol", 72, 100, 10.9f, 6.0f);
  names.font_name = "Courier";
  TextItem prose_span = item("keep them", 72 + names.width + 3, 100, 10);
  TextItem run = names;
  run.text = names.text + " " + prose_span.text;
  run.spans = {names, prose_span};
  struct Case {
    const char* name;
    float short_by;
    bool continues;
  } cases[] = {
      {"a full line, its sentence open", 0, true},
      {"a line stopping short", 60, false},
  };
  for (const auto& c : cases) {
    TextItem cmd = item("\\fancySymbol", 72, 114, 10.9f, 6.0f);
    cmd.font_name = "Courier";
    TextItem prose =
        item("macros. You can redefine these macros to set your own", 72 + cmd.width + 3, 114, 10);
    auto b = line_of({cmd, prose});
    TextItem above = run;
    above.width = b.x + b.width - 72 - c.short_by;
    auto a = line_of({above});
    ASSERT_NE(a.font_name, b.font_name) << c.name;
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.name;
  }
}

// A line naming a heading among words of its own, nothing above it on its
// page: where it stands above the place the other pages' text begins, it is
// a head set once (a book's title beside a chapter's); where it stands at
// that place, it is the page's first line of text, white under it.
TEST(Repetition, LineOpeningAPageIsAHeadOnlyAboveWhereTheTextBegins) {
  struct Case {
    const char* name;
    float y;
    bool head;
  } cases[] = {
      {"above the text's top", 60, true},
      {"at the text's top", 100, false},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 1; n <= 4; ++n) {
      std::vector<TextItem> items;
      if (n == 1) items.push_back(item("Lantern care", 72, 100, 20));
      if (n == 3) items.push_back(item("Lantern care takes a minute.", 72, c.y, 11));
      body(items, n == 1 || n == 3 ? 140 : 100, 8);
      pages.push_back(project_page(page_of(std::move(items), n)));
    }
    auto heads = heading_running_lines(pages, 11);
    ASSERT_EQ(heads.size(), 4u) << c.name;
    EXPECT_EQ(heads[2].size(), c.head ? 1u : 0u) << c.name;
    for (size_t p : {0u, 1u, 3u}) EXPECT_TRUE(heads[p].empty()) << c.name << " " << p;
  }
}

// A line opening its page above where the text begins names a heading only
// where the heading's words stand as words of their own: a half title whose
// word ends in the heading's first ("Das ist ein Schmutztitel im Stil X"
// over the title "Titel im Stil X") is the page's text. Words written
// without spaces hold a heading's characters beside their own.
TEST(Repetition, HeadingInsideAWordIsNotNamed) {
  struct Case {
    const char* heading;
    const char* line;
    bool head;
  } cases[] = {
      {"Hand tools", "Hand tools, again", true},
      {"Hand tools", "Secondhand tools", false},
      {"Titel im Stil X", "Das Schmutztitel im Stil X", false},
      {"研究方法", "第三章研究方法", true},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 1; n <= 4; ++n) {
      std::vector<TextItem> items;
      if (n == 1) items.push_back(item(c.heading, 72, 100, 20));
      if (n == 3) items.push_back(item(c.line, 72, 60, 11));
      body(items, n == 1 ? 140 : 100, 8);
      pages.push_back(project_page(page_of(std::move(items), n)));
    }
    auto heads = heading_running_lines(pages, 11);
    ASSERT_EQ(heads.size(), 4u) << c.line;
    EXPECT_EQ(heads[2].size(), c.head ? 1u : 0u) << c.line;
  }
}

// A slide's count, at one place on the pages with one total and its
// number going on, is furniture however it stands beside the text; the
// same fraction at one place on every page (a table's cell) is text, and
// so is a fraction with another total. A page that sets its panel
// elsewhere shows the count elsewhere, its number between its neighbours'.
TEST(Repetition, SlideCountAtOnePlaceIsFurniture) {
  struct Case {
    const char* name;
    std::vector<std::string> counts;  // per page, at (700, 90)
    std::vector<size_t> taken;        // pages whose count is taken
  } cases[] = {
      {"a count going on", {"1/5", "2/5", "2/5", "3/5", "4/5"}, {0, 1, 2, 3, 4}},
      {"one fraction on every page", {"1/2", "1/2", "1/2", "1/2", "1/2"}, {}},
      {"another total on two pages", {"1/5", "2/5", "3/5", "1/2", "2/7"}, {0, 1, 2}},
      {"moved on one page", {"1/5", "2/5", "3/5", "moved 4/5", "5/5"}, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    PageCountTally tally;
    std::vector<ProjectedPage> pages;
    for (uint32_t n = 0; n < c.counts.size(); ++n) {
      std::vector<TextItem> items;
      body(items, 90, 4);
      std::string_view t = c.counts[n];
      const bool moved = t.starts_with("moved ");
      if (moved) t.remove_prefix(6);
      items.push_back(item(std::string(t), moved ? 300 : 700, moved ? 20 : 90, 11));
      pages.push_back(project_page(page_of(std::move(items), n + 1)));
      tally.add(pages.back());
    }
    auto found = tally.finish();
    ASSERT_EQ(found.size(), c.counts.size()) << c.name;
    std::vector<size_t> taken;
    for (size_t p = 0; p < found.size(); ++p) {
      if (found[p].empty()) continue;
      taken.push_back(p);
      ASSERT_EQ(found[p].size(), 1u) << c.name << " " << p;
      auto [l, k] = found[p][0];
      ASSERT_LT(l, pages[p].lines.size()) << c.name;
      ASSERT_LT(k, pages[p].lines[l].items.size()) << c.name;
      EXPECT_NE(c.counts[p].find(pages[p].lines[l].items[k].text), std::string::npos) << c.name << " " << p;
    }
    EXPECT_EQ(taken, c.taken) << c.name;
  }
}

// A turned label on the row of a paragraph's middle line, the line's
// words beside it: the words read on in their paragraph whatever becomes
// of the label. Kept, it follows the paragraph; inside a figure, or a
// lone turned letter, it is left out.
TEST(Classify, TurnedLabelOnALineLeavesItsWordsInTheParagraph) {
  const std::string para =
      "P:The first line of a paragraph that runs on and on again to the next one that "
      "ends the paragraph here.";
  struct Case {
    const char* label;
    bool in_figure;
    std::string want;
  };
  const Case cases[] = {
      {"(p.west)", false, para + " | P:(p.west)"},
      {"(p.west)", true, para},
      {"x", false, para},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines{
        line_of({item("The first line of a paragraph that runs on and on", 72, 100)}),
        line_of({test::turned(item(c.label, 66, 112), 90), item("again to the next one that", 72, 112)}),
        line_of({item("ends the paragraph here.", 72, 124)})};
    ProjectedPage page;
    if (c.in_figure) page.figures.push_back(Rect{40, 80, 400, 80});
    EXPECT_EQ(block_summary(classify_lines_on(page, lines)), c.want) << c.label << " " << c.in_figure;
  }
}

// A drawing's figures at a slant (an oblique axis's ticks) stand where
// they were drawn, beside the lines of a paragraph set in the drawing's
// box: left out, their words were lost; read in place, they parted the
// paragraph. They follow it, the drawing's rows read on as one.
TEST(Classify, SlantedFiguresInADrawingFollowItsText) {
  const std::string para =
      "P:The first line of a paragraph that runs on and on again to the next one that "
      "ends the paragraph here.";
  struct Case {
    std::vector<const char*> rows;
    std::string want;
    bool beside = false, listing = false, prose_after = false;
  };
  const Case cases[] = {
      {{"10 20 30"}, para + " | P:10 20 30"},
      {{"10 20 30", "40 50"}, para + " | P:10 20 30 40 50"},
      // A word at a slant in a drawing is its label, left out as before.
      {{"Face A"}, para},
      // On the row of a line beside the drawing (a listing's), the figures
      // are left with the drawing: kept, that row read them as a column.
      {{"10 20 30"},
       "P:The first line of a paragraph that runs on and on | P:1 % the grid at the back again to the next one "
       "that ends the paragraph here.",
       true},
      // Beside a listing set in the drawing's box, they wait for its end.
      {{"10 20 30"}, "?: | P:10 20 30", false, true},
      // And for the paragraph after the listing, which runs on past the
      // drawing's foot.
      {{"10 20 30"}, "?: | P:Such a chart soon becomes crowded, and is best tuned by suitable appearance options by hand. | P:10 20 30", false, true, true},
  };
  for (const auto& c : cases) {
    auto text = [&](std::string t, float y) {
      auto it = item(std::move(t), 72, y);
      if (c.listing) it.font_name = "CMTT10";
      return line_of({it});
    };
    std::vector<ProjectedLine> lines{text(c.listing ? "\\psset{viewpoint=1 -1 1}" : "The first line of a paragraph that runs on and on", 100)};
    float y = 106;
    for (const char* r : c.rows) {
      lines.push_back(line_of({test::turned(item(r, 50, y), 30)}));
      lines.back().source_cx = lines.back().x + 0.5f * lines.back().width;
      lines.back().source_cy = lines.back().y + 0.5f * lines.back().height;
      y += 3;
    }
    lines.push_back(text(c.listing ? "\\ShowPartialCube" : "again to the next one that", 112));
    lines.push_back(text(c.listing ? "% the grid at the back first" : "ends the paragraph here.", 124));
    if (c.beside) lines.push_back(line_of({item("1 % the grid at the back", 460, 106)}));
    if (c.prose_after) {
      lines.push_back(line_of({item("Such a chart soon becomes crowded, and is best tuned by suitable appear-", 72, 162)}));
      lines.push_back(line_of({item("ance options by hand.", 72, 174)}));
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ProjectedLine& a, const ProjectedLine& b) { return a.y < b.y; });
    ProjectedPage page;
    page.figures.push_back(Rect{40, 80, 400, 80});
    const auto blocks = classify_lines_on(page, lines);
    const std::string got = block_summary(blocks);
    if (c.listing) {
      ASSERT_FALSE(blocks.empty());
      EXPECT_EQ(blocks[0].kind.type, BlockType::Code) << got;
      EXPECT_EQ(blocks[0].kind.lines,
                (std::vector<std::string>{"\\psset{viewpoint=1 -1 1}", "\\ShowPartialCube", "% the grid at the back first"}))
          << got;
    }
    EXPECT_EQ(got, c.want) << c.rows.front();
  }
}

// A note's bold label in the right margin below the text's last line, the
// note running on off the page: it heads nothing, as a label beside the
// text does not.
TEST(Layout, MarginNoteLabelBelowTheTextIsNoHeading) {
  std::vector<TextItem> items;
  for (int i = 0; i < 5; ++i)
    items.push_back(item("the text runs on in full lines of the paragraph down the page, line " +
                             std::to_string(i) + " of five",
                         72, 100 + i * 13, 11, 5.0f));
  items.push_back(test::bold(item("[Ada Or-", 470, 700, 11, 5.0f)));
  std::string md = markdown_of({page_of(items)});
  EXPECT_EQ(md.find("# [Ada"), std::string::npos) << md;
  EXPECT_NE(md.find("[Ada Or-"), std::string::npos) << md;
}

// A note's bold label in the right margin in a face half the text's size,
// level with a heading of the text, no line of prose beside it: it heads
// nothing either.
TEST(Layout, SmallMarginNoteLabelBesideAHeadingIsNoHeading) {
  std::vector<TextItem> items;
  auto prose = [&](float y) {
    items.push_back(
        item("the text runs on in full lines of the paragraph down the page to its end", 72, y, 11, 5.0f));
  };
  for (float y : {100.0f, 113.0f, 126.0f}) prose(y);
  items.push_back(test::bold(item("Changes by the second author", 72, 150, 12, 6.0f)));
  for (float y : {172.0f, 185.0f, 198.0f}) prose(y);
  items.push_back(test::bold(item("[Green 2]", 470, 148, 6, 3.0f)));
  items.push_back(item("Yes, sick.", 470, 155, 6, 3.0f));
  std::string md = markdown_of({page_of(items)});
  EXPECT_EQ(md.find("# [Green"), std::string::npos) << md;
  EXPECT_NE(md.find("[Green 2]"), std::string::npos) << md;
}
}  // namespace
// A glyph table of big operators in three faces, each glyph's limits over
// and under it on lines of their own, most rows holding one face's glyph
// alone: read line by line, a row's limits over its glyphs stood as a row of
// their own, or as the head, the glyphs' cells without them. Each limit
// ends its glyph's cell, the one under it first.
TEST(Tables, LimitsOnLinesOfTheirOwnEndTheirGlyphsCells) {
  std::vector<ProjectedLine> lines;
  lines.push_back(line_of({item("code", 72, 100, 10), item("A", 160, 100, 10), item("B", 220, 100, 10),
                           item("C", 280, 100, 10), item("Macro", 340, 100, 10)}));
  struct Row {
    const char* code;
    const char* glyph;
    const char* macro;
    bool all_faces;
  } rows[] = {{"u+02a08", "\u2A08", "\\disjquant", false},
              {"u+02a09", "\u2A09", "\\bigtimes", true},
              {"u+02a0a", "\u2A0A", "\\modtwosum", false},
              {"u+02a0b", "\u2A0B", "\\sumint", false}};
  float y = 130;
  for (const auto& r : rows) {
    std::vector<float> xs{220};
    if (r.all_faces) xs = {160, 220, 280};
    std::vector<TextItem> over, glyphs{item(r.code, 72, y, 10)}, under;
    for (float x : xs) {
      over.push_back(item("1", x + 3, y - 9, 6));
      glyphs.push_back(item(r.glyph, x, y, 14, 12));
      under.push_back(item("0", x + 3, y + 12, 6));
    }
    glyphs.push_back(item(r.macro, 340, y, 10));
    lines.push_back(line_of(std::move(over)));
    lines.push_back(line_of(std::move(glyphs)));
    lines.push_back(line_of(std::move(under)));
    y += 40;
  }
  std::vector<std::vector<std::string>> read;
  for (const auto& region : layout_tables(lines)) {
    if (region.block.header) read.push_back(*region.block.header);
    read.insert(read.end(), region.block.rows.begin(), region.block.rows.end());
  }
  const std::vector<std::string> times{"u+02a09", "\u2A09 0 1", "\u2A09 0 1", "\u2A09 0 1", "\\bigtimes"};
  EXPECT_EQ(std::count(read.begin(), read.end(), times), 1);
  for (const auto& row : read) {
    std::string all;
    for (const auto& cell : row) all += cell + " | ";
    EXPECT_TRUE(std::any_of(row.begin(), row.end(), [](const std::string& c) { return c.size() > 3; }))
        << all;
  }
}

// Names or a note set in the margin beside a numbered listing (a class's
// options described beside its code) share their lines with the code:
// read as labels and values, the listing's lines became a table's cells.
// Values that each open with a line number, the numbers counting up, with
// code among them, are the listing; numbers that jump, or no code, leave
// the table.
TEST(Tables, MarginNotesBesideNumberedCodeAreNoLabelColumn) {
  struct Case {
    const char* name;
    int numbers[2];
    bool code, table;
  } cases[] = {
      {"counting lines of code", {133, 134}, true, false},
      {"numbers that jump", {133, 140}, true, true},
      {"counting numbers, no code", {133, 134}, false, true},
  };
  const char* labels[] = {"Pass on the", "unknown options"};
  const char* values[] = {"\\ExecuteOptions{draft}",
                          "\\DeclareOption*{\\PassOptionsToClass{\\CurrentOption}{%"};
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int r = 0; r < 2; ++r) {
      const float y = 100 + 11 * r;
      TextItem value = item(std::to_string(c.numbers[r]) + " " + values[r], 186, y, 9);
      if (c.code) value.font_name = "Inconsolata";
      lines.push_back(line_of({item(labels[r], 82, y, 10), value}));
    }
    EXPECT_EQ(label_value_table(lines, 0).has_value(), c.table) << c.name;
  }
}

// Key names stacked in the margin at their own pitch beside one
// description drift off its lines: a name beside prose whose baseline is
// half a line off, with a name opening the line under the rows, is no
// table's row. A formula beside its code stands off its baseline by its
// own marks, a float's caption beside a listing by its place, and cells
// on one baseline are a table's.
TEST(Tables, KeyNamesOffTheDescriptionsBaselinesAreNoRows) {
  static const char* const prose[] = {"The first set of keys is concerned with the look of the table.",
                                      "header, noheader These keys determine whether a header is produced."};
  static const char* const formulas[] = {"EF = 7.2 + 4.8", "EF = 51.84 + 23.04"};
  static const char* const caption[] = {"The first set of keys is concerned with the look of the table.",
                                        "Figure 20: Minimal code to get an ornament set"};
  struct Case {
    const char* name;
    float drift;  // how far the second value stands under its name
    const char* const* values;
    bool table;
  } cases[] = {
      {"names drifting off a description", 6, prose, false},
      {"formulas beside their code", 6, formulas, true},
      {"a caption beside a listing", 6, caption, true},
      {"cells on one baseline", 0, prose, true},
  };
  const char* names[] = {"header", "noheader", "title-format"};
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (int r = 0; r < 3; ++r) {
      const float y = 100 + 11 * r;
      TextItem name = item(names[r], 82, y, 10);
      name.font_name = "Inconsolata";
      if (r == 2) {
        lines.push_back(line_of({name}));
        continue;
      }
      lines.push_back(line_of({name, item(c.values[r], 167, y + (r == 1 ? c.drift : 0), 10)}));
    }
    EXPECT_EQ(label_value_table(lines, 0).has_value(), c.table) << c.name;
  }
}

// Two columns a quad apart, no wider than a stretched word space: rows
// whose labels end (or open) together beside values opening together
// are a table's once a label of another width shows the column; names of
// one width, a quad before their text, line up so by chance, and a
// listing's lines or a list's items are no cells.
TEST(Tables, ColumnsAQuadApartNeedLabelsOfMoreThanOneWidth) {
  struct Case {
    const char* name;
    std::vector<const char*> labels;
    bool flush_right, code, table;
  } cases[] = {
      {"labels flush right", {"age", "0-1", "1-6", "6-12", "12-20"}, true, false, true},
      {"labels flush left", {"store", "Grain", "Salt", "Cloth", "Oil"}, false, false, true},
      {"labels of one width", {"Grain", "Salts", "Cloth", "Wools", "Flour", "Herbs", "Roots"}, false, false, false},
      {"a listing's lines", {"store", "Grain", "Salt", "Cloth", "Oil"}, false, true, false},
      {"a list's items", {"- everysel", "- caption", "- keyval", "- ragged2e", "- subfig"}, false, false, false},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    float widest = 0;
    for (const char* l : c.labels) widest = std::max(widest, 5.0f * static_cast<float>(std::string(l).size()));
    for (size_t r = 0; r < c.labels.size(); ++r) {
      const float y = 100 + 12 * static_cast<float>(r);
      const float w = 5.0f * static_cast<float>(std::string(c.labels[r]).size());
      TextItem label = item(c.labels[r], c.flush_right ? 100 + widest - w : 100, y);
      TextItem value = item("in the cellar", 100 + widest + 10, y);
      if (c.code) label.font_name = value.font_name = "Courier";
      lines.push_back(line_of({label, value}));
    }
    const auto t = label_value_table(lines, 0);
    EXPECT_EQ(t.has_value(), c.table) << c.name;
    if (t && c.table) EXPECT_EQ(t->block.rows.size() + (t->block.header ? 1 : 0), c.labels.size()) << c.name;
  }
}

// A paragraph set flush at the labels' edge right after the rows, its
// lines out to the measure: it ends the table, whether its first line
// holds a word just where close values start (after a wider space) or a
// space near where values further off start. Two keys in a typewriter face over such a
// paragraph are a command's forms, no table.
TEST(Tables, ParagraphFlushAtTheLabelsEdgeEndsTheTable) {
  struct Case {
    const char* name;
    std::vector<const char*> labels;
    float value_x;
    bool word_at_values, code_keys, table;
  } cases[] = {
      {"values a quad from the labels", {"store", "Grain", "Salt", "Cloth", "Oil"}, 135, true, false, true},
      {"values well apart", {"store", "Grain", "Salt", "Cloth", "Oil"}, 145, false, false, true},
      {"two keys over the paragraph", {"\\lccode", "\\uccode"}, 160, false, true, false},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    for (size_t r = 0; r < c.labels.size(); ++r) {
      const float y = 100 + 12 * static_cast<float>(r);
      TextItem label = item(c.labels[r], 100, y);
      if (c.code_keys) label.font_name = "Courier";
      lines.push_back(line_of({label, item("in the cellar", c.value_x, y)}));
    }
    const float y = 100 + 12 * static_cast<float>(c.labels.size());
    if (c.word_at_values)
      lines.push_back(line_of({item("Salt,", 100, y), item("was counted each spring by the clerk and the steward", c.value_x, y)}));
    else
      lines.push_back(line_of({item("These tools were cleaned and oiled every autumn before the first", 100, y)}));
    lines.push_back(line_of({item("and all of it was written down in the book of the estate with the", 100, y + 12)}));
    const auto t = label_value_table(lines, 0);
    ASSERT_EQ(t.has_value(), c.table) << c.name;
    if (!t) continue;
    EXPECT_EQ(t->end_line, c.labels.size()) << c.name;
    EXPECT_EQ(t->block.rows.size() + (t->block.header ? 1 : 0), c.labels.size()) << c.name;
  }
}

// A numbered listing's last line, its number set apart from its code (a
// line set in under the one it goes on from), over a paragraph of the
// text and a section's head (`hypdoc`'s code and its notes): the number
// read as a label, and the text's lines were cut where the code starts
// ("The" beside "package identification is done ..."), a table of them
// all. A letter's label beside code, or a label and its value among the
// rows under the number, keep the table.
TEST(Tables, NumberedListingLineOverTextIsNoLabelColumn) {
  struct Case {
    const char* name;
    const char* label;
    bool pair, table;
  } cases[] = {
      {"a listing's line over the text", "4", false, false},
      {"a letter's label beside code over the text", "v", false, true},
      {"a label and its value among the rows under it", "4", true, true},
  };
  for (const auto& c : cases) {
    TextItem code = item("[2022-07-03 v1.17 Hyper extensions]%", 177.7f, 432.1f, 9);
    code.font_name = "CMTT9";
    std::vector<ProjectedLine> lines{
        line_of({test::wide(item(c.label, 161.6f, 432.8f, 6), 4), code}),
        line_of({item("The package identification is done at the top of the file in order to use only",
                      153.7f, 447.6f, 10, 4.4f)}),
        c.pair ? line_of({item("#1", 153.7f, 459.6f, 10, 4.4f),
                          item("plural mark, s in general", 177.7f, 459.6f, 10, 4.4f)})
               : line_of({item("one identification string.", 153.7f, 459.6f, 10, 4.4f)}),
        line_of({item("For unique command names this package uses a prefix", 168.6f, 471.5f, 10, 4.4f)}),
        line_of(
            {test::bold(item("3.1", 153.7f, 484.1f, 12)), test::bold(item("Options", 184.3f, 484.1f, 12))}),
    };
    EXPECT_EQ(label_value_table(lines, 0).has_value(), c.table) << c.name;
  }
}

// The body is the text's size, however much code the document holds: its
// listings set a size smaller than the prose and outweighing it made the
// body the code's, and every line of prose a heading. Listings set larger
// than the text keep counting, and so do typewriter lines that are nearly
// all the document has.
TEST(HeadingSizes, BodyIsTheTextsSizeBesideListings) {
  struct Case {
    const char* name;
    int prose_lines, larger_lines, code_lines;
    float code_size, body;
  } cases[] = {
      {"listings smaller than the text outweighing it", 10, 0, 30, 9, 11},
      {"listings larger than the text", 10, 0, 30, 13, 13},
      {"typewriter lines nearly all there is", 1, 0, 30, 9, 9},
      {"prose outweighing its listings", 20, 0, 8, 9, 11},
      {"listings at the text's size, larger lines of text beside", 10, 7, 30, 11, 11},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    body(items, 60, c.prose_lines);
    float y = 80.0f + 13 * float(c.prose_lines);
    for (int i = 0; i < c.larger_lines; ++i, y += 15)
      items.push_back(item("a sample line of the text set larger " + std::to_string(i), 72, y, 12, 6));
    for (int i = 0; i < c.code_lines; ++i, y += 13) {
      auto code = item("\\definecolor{RedDarkDull}{rgb}{0.6,0.2,0.2} % " + std::to_string(i), 72, y,
                       c.code_size, 0.525f * c.code_size);
      code.font_name = "CMTT9";
      items.push_back(std::move(code));
    }
    auto pages = projected({page_of(items)});
    EXPECT_FLOAT_EQ(document_body_size(pages), c.body) << c.name;
  }
}

}  // namespace strata

namespace strata {
namespace {

// A package's code told a few words at a time: short paragraphs at the
// body size between long listings in a smaller typewriter type. Voting
// every line's characters, the listings won and the body was their size,
// every line of prose above it read as a heading. Prose outvoted by
// listings is the body, a listing's line glued to its number counted as
// code; a document wholly in typewriter type, its headings in another
// face, keeps the typewriter's size.
TEST(HeadingSizes, BodyIsTheProseBetweenLongListings) {
  auto mono = [](TextItem t) {
    t.font_name = "LMMono9-Regular";
    return t;
  };
  // A listing's line glued into one run with its number set small in the
  // text's face, the run taking the number's face: its code is no prose.
  auto numbered = [&](TextItem code) {
    auto number = item("230", code.x, code.y + 2, 5.5f, 3);
    TextItem run = code;
    run.text = number.text + " " + code.text;
    run.font_name = number.font_name;
    run.spans = {number, code};
    return run;
  };
  struct Case {
    const char* what;
    int prose_lines, code_lines;
    bool glued;
    float body;
  } cases[] = {
      {"prose between long listings", 6, 40, false, 10.5f},
      {"prose between long numbered listings, each line one run", 6, 40, true, 10.5f},
      {"typewriter throughout, one heading line", 0, 40, false, 9.0f},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    float y = 60;
    items.push_back(item("Options of the package box", 72, y, 14, 7));
    y += 24;
    for (int i = 0; i < c.code_lines; ++i, y += 11) {
      if (i % 7 == 0 && i / 7 < c.prose_lines) {
        items.push_back(item("The keys are set up here with their defaults, one by one.", 72, y, 10.5f, 5));
        y += 14;
      }
      auto code = mono(item("    reach .tl_set:N = \\l__gauge_reach_tl, % the reach", 72, y, 9, 4.7f));
      items.push_back(c.glued ? numbered(code) : code);
    }
    auto pages = projected({page_of(items, 1)});
    EXPECT_FLOAT_EQ(document_body_size(pages), c.body) << c.what;
  }
}

// A manual's drawings label their cells at three points (a periodic
// table's element names), more characters than its prose: the body took
// the labels' size, every line of prose ranked a heading's size in the
// whole document and none on a page read alone. Labels inside a drawing
// give the body its size only where the text outside the drawings is too
// little to (an eighth of the characters or less), or is no larger.
TEST(HeadingSizes, BodyIsTheTextOutsideDrawingsOfTinyLabels) {
  struct Case {
    const char* what;
    int prose_lines, label_lines;
    float label_size;
    bool drawn;
    float body;
  } cases[] = {
      {"labels in a drawing outweighing the prose", 40, 200, 3, true, 11},
      {"the same labels outside any drawing", 40, 200, 3, false, 3},
      {"labels in a drawing, a few lines outside it (a slide's title)", 4, 60, 3, true, 3},
      {"labels in a drawing, prose too little to weigh", 1, 60, 3, true, 3},
      {"labels in a drawing larger than the prose", 40, 60, 12, true, 12},
      {"labels in a drawing a little smaller than the prose", 40, 200, 9, true, 9},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    body(items, 60, c.prose_lines);
    float y = 80.0f + 13 * float(c.prose_lines);
    for (int i = 0; i < c.label_lines; ++i, y += 1.2f * c.label_size)
      items.push_back(item("Hydrogen Helium Lithium Beryllium Boron Carbon " + std::to_string(i), 72, y,
                           c.label_size, 0.5f * c.label_size));
    auto pages = projected({page_of(items)});
    for (auto& l : pages[0].lines)
      if (c.drawn && l.text.starts_with("Hydrogen")) l.in_region = true;
    EXPECT_FLOAT_EQ(document_body_size(pages), c.body) << c.what;
  }
}

// A subsection's number hung in the margin, its title in small capitals at
// the text's size ("1.1 Documentclass" an em and more left of the
// paragraph under it): neither bold nor larger, the line was read as a
// paragraph of its own. A short numbered line standing out so is a
// heading; one at the text's own edge is not.
TEST(Layout, NumberedLineHungLeftOfItsTextIsHeading) {
  struct Case {
    const char* what;
    float text_x;
    bool heading;
  } cases[] = {
      {"hung left of the text", 96, true},
      {"at the text's edge", 72, false},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items{
        item("Set the parameters of the month pages in advance.", c.text_x, 100, 10.7f, 5)};
    items.push_back(item("1.1 Documentclass", 72, 140, 10.7f, 5));
    for (int i = 0; i < 3; ++i)
      items.push_back(
          item("To start, load the class and set the year, the language and the folder of its images.",
               c.text_x, 165.0f + 13 * i, 10.7f, 5));
    auto md = "\n" + markdown_of({page_of(items)}) + "\n";
    EXPECT_EQ(md.find("# 1.1 Documentclass\n") != std::string::npos, c.heading) << c.what << "\n" << md;
    EXPECT_NE(md.find("1.1 Documentclass"), std::string::npos) << c.what << "\n" << md;
  }
}

// A macro's description opened by its name set in the margin, the name in
// typewriter type left of the text and the line's text filling the
// measure: the next line, at the text's edge, stood well right of where
// the name starts and was taken for a paragraph's indent, breaking the
// description after its first line ("… where you have" / "called …"). The
// text's own edge is the one to measure from; a real indent past it still
// opens a paragraph.
TEST(Paragraphs, NameInTheMarginIsNoIndentToMeasureTheNextLineFrom) {
  struct Case {
    const char* name;
    float next_x;
    bool continues;
  } cases[] = {
      {"the next line at the text's edge", 170.6f, true},
      {"the next line a paragraph's indent in", 185.6f, false},
  };
  for (const auto& c : cases) {
    TextItem name = item("\\Xpstarteverytime", 79.7f, 100, 10, 5.2f);
    name.font_name = "LMMono10-Regular";
    name.width = 80;
    TextItem text = item("By default, the pstart number is printed only in the part of text where you have",
                         170.6f, 100, 10);
    text.width = 353.7f;
    auto a = line_of({name, text});
    TextItem next = item("called the command. We do not know why you would like to print the pstart",
                         c.next_x, 112.5f, 10);
    next.width = 524.3f - c.next_x;
    auto b = line_of({next});
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.name;
  }
}

// A note at the page's foot opening with a note's symbol and naming a
// link (a title page's thanks, "*For reports ... http://..."), set smaller
// than the text, is the document's text; a rule of stars over a source, or
// symbols of two kinds before it, opens no note.
TEST(Repetition, NotesOpeningWithASymbolAtThePageFootAreText) {
  struct Case {
    const char* what;
    const char* text;
    bool furniture;
  } cases[] = {
      {"a star", "*For reports go to http://example.org/tools.html.", false},
      {"an asterisk operator", "\u2217For reports go to http://example.org/tools.html.", false},
      {"a dagger and a space", "\u2020 Also at https://example.org/keepers", false},
      {"a doubled double dagger", "\u2021\u2021Now at https://example.org/keepers", false},
      {"a rule of stars", "* * * http://example.org/tools.html", true},
      {"a star and a dagger", "*\u2020Now at https://example.org/keepers", true},
  };
  for (const auto& c : cases) {
    auto got = furniture_under_a_body({item(c.text, 72, 740, 8, 4)});
    EXPECT_EQ(!got.empty(), c.furniture) << c.what;
  }
}

// A table's bold head whose cell wraps onto a second line ("fixture" over
// "(writer)", "before" over "→ after"), read where the table's rows were
// not: that line, short and bold under the head's line, was taken for a
// heading. Flush under a later cell of a bold line of three cells or more,
// inside that cell's column, it heads nothing; a bold line elsewhere under
// it still does.
TEST(Classify, HeadCellsSecondLineIsNoHeading) {
  const std::string row = "a row of the table set in the body's face, long enough";
  struct Case {
    std::string text;
    float x;
    std::string want;
  } cases[] = {
      {"(writer)", 168, "P:fault fixture before after test | P:(writer) | P:" + row},
      {"\u2192 after", 355, "P:fault fixture before after test | P:\u2192 after | P:" + row},
      // Reaching into the next cell's column it is no cell's line.
      {"Results of the first run", 168,
       "P:fault fixture before after test | H:Results of the first run | P:" + row},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> head;
    for (auto [text, x] : std::vector<std::pair<const char*, float>>{
             {"fault", 74}, {"fixture", 168}, {"before", 261}, {"after", 355}, {"test", 449}})
      head.push_back(test::bold(item(text, x, 100, 12, 6)));
    std::vector<ProjectedLine> lines{line_of(head), line_of({test::bold(item(c.text, c.x, 114, 12, 6))})};
    lines.push_back(line_of({item(row, 74, 150, 12, 6)}));
    EXPECT_EQ(block_summary(classify_lines(lines)), c.want) << c.text;
  }
}

// A man page's option beside its description, the description's next
// line justified to the measure and its spaces stretched wide round long
// names ("~/.shelf.book,   $XDG_CONFIG_HOME/shelf.book   or"): the table
// ended there, the value's sentence parted from the rest of it. The
// description goes on, however many pieces the stretched spaces part the
// line into; a line that does not fill the measure stays parted.
TEST(Tables, ValueLineJustifiedWideGoesOn) {
  struct Case {
    const char* name;
    float or_x;  // where the stretched line's last word stands
    size_t rows;
  } cases[] = {
      {"stretched to the line above's end", 416, 3},
      {"short of it", 300, 2},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    lines.push_back(
        line_of({item("-D", 72, 100), item("Do not start the keeper as a guard at the door.", 126, 100)}));
    lines.push_back(
        line_of({item("-f", 72, 112),
                 item("Names another book. By default the shelf looks for a book at", 126, 112)}));
    lines.push_back(line_of({item("~/.shelf.book,", 126, 124), item("$XDG_CONFIG_HOME/shelf.book", 250, 124),
                             item("or", c.or_x, 124)}));
    lines.push_back(line_of({item("~/.config/shelf.book.", 126, 136)}));
    lines.push_back(
        line_of({item("-l", 72, 148), item("Behave as a keeper of the lending book.", 126, 148)}));
    auto t = label_value_table(lines, 0);
    ASSERT_TRUE(t) << c.name;
    ASSERT_EQ(t->block.rows.size(), c.rows) << c.name;
    if (c.rows == 3) {
      EXPECT_NE(t->block.rows[1][1].find("$XDG_CONFIG_HOME/shelf.book or ~/.config/shelf.book."),
                std::string::npos)
          << t->block.rows[1][1];
    }
  }
}

// A label of words in bold in the margin over three lines, at a leading of
// its own beside a numbered listing: its first line stands over the
// listing's first line and its last between the listing's last two, each
// on a line of its own, and each was read as a heading, the middle one
// with the listing's first line. The label stands before its listing as
// one label, the listing one block; a bold line at another size over them
// (the section's head) stays a heading.
TEST(Classify, MarginLabelLinesOfTheirOwnJoinTheLabelBesideTheListing) {
  auto code = [](std::string t, float x, float y) {
    TextItem it = item(std::move(t), x, y, 9, 4.7f);
    it.font_name = "LMMono9-Regular";
    return it;
  };
  std::vector<ProjectedLine> lines;
  lines.push_back(line_of({test::bold(item("Language Specific Macros", 82, 600, 14.35f, 7))}));
  lines.push_back(
      line_of({item("Each language defines the words the shelves print in its own tongue.", 189, 630, 10)}));
  lines.push_back(line_of({test::bold(item("Definitions for the", 82, 663, 10, 4.5f))}));
  lines.push_back(line_of({test::bold(item("language", 82, 670.5f, 10)), item("97", 186.1f, 671, 9, 4),
                           code("\\defineShelfLanguage{english}%", 208.7f, 671)}));
  lines.push_back(
      line_of({item("98", 186.1f, 682, 9, 4), code("  { Continued}{Continuing\\dots}%", 208.7f, 682)}));
  lines.push_back(line_of({test::bold(item("\u201Cenglish\u201C", 82, 686.9f, 10))}));
  lines.push_back(line_of({item("99", 186.1f, 693, 9, 4), code("  {Title}{Page}", 208.7f, 693)}));
  auto blocks = classify_lines(lines);
  std::vector<std::string> kinds;
  for (const auto& b : blocks)
    kinds.push_back(std::string(b.kind.type == BlockType::Heading     ? "H:"
                                : b.kind.type == BlockType::Paragraph ? "P:"
                                : b.kind.type == BlockType::Code      ? "C:"
                                                                      : "?:") +
                    (b.kind.type == BlockType::Code ? std::to_string(b.kind.lines.size()) : b.kind.text));
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "H:Language Specific Macros",
                       "P:Each language defines the words the shelves print in its own tongue.",
                       "P:**Definitions for the language \u201Cenglish\u201C**", "C:3"}))
      << block_summary(blocks);
}

// A macro's description opened by its name set in the margin: the line
// after it, at the text's edge, goes on with it wherever the text starts
// after the name, however the two are set: the name and the text the style
// spans of one run, or the text opening with a name of its own. A sentence
// ended at the right edge the justified lines share goes on there too, and
// a short last line snapped to a centre by chance is no centred line. A
// paragraph's indent, or a line ending short of that edge, still parts them.
TEST(Paragraphs, DescriptionOpenedByANameInTheMarginGoesOnAtTheTextsEdge) {
  struct Case {
    const char* name;
    bool one_run;      // the name and the text style spans of one run
    bool code_opens;   // the text opens with a name of its own
    const char* ends;  // the line's last words
    uint8_t anchor;    // the line's
    float next_x;
    uint8_t next_anchor;
    bool continues;
  } cases[] = {
      {"the name and the text one run", true, false, "protected against", 0, 144.7f, 0, true},
      {"the text opening with a name", false, true, "protected against", 0, 144.7f, 0, true},
      {"the name and the text's name one span", true, true, "protected against", 0, 144.7f, 0, true},
      {"a sentence ended at the shared right edge", false, false, "its shape.", 1, 144.7f, 0, true},
      {"a short last line centred by chance", true, false, "protected against", 0, 144.7f, 2, true},
      {"a sentence ended short of that edge", false, false, "its shape.", 0, 144.7f, 0, false},
      {"a paragraph's indent after a sentence", true, false, "its shape.", 1, 159.7f, 0, false},
      {"one span, a paragraph's indent in", true, true, "protected against", 0, 159.7f, 0, false},
  };
  for (const auto& c : cases) {
    TextItem name = item("\\@xobeysp", 97.4f, 100, 10, 4.7f);
    name.font_name = "LMMono9-Regular";
    TextItem opening = item("\\@M ", 144.7f, 100, 10, 5.2f);
    opening.font_name = "LMMono10-Regular";
    TextItem prose = item(std::string("The macro produces exactly one space in the output, ") + c.ends,
                          c.code_opens ? 167.0f : 144.7f, 100, 10);
    prose.width = 498.4f - prose.x;
    std::vector<TextItem> items;
    if (!c.one_run) {
      TextItem text = prose;
      if (c.code_opens) {
        text = opening;
        text.text = opening.text + prose.text;
        text.width = 498.4f - text.x;
        text.spans = {opening, prose};
      }
      items = {name, text};
    } else {
      TextItem first = name;
      if (c.code_opens) {
        first.text = name.text + " " + opening.text;
        first.width = opening.x + opening.width - name.x;
      }
      TextItem run = name;
      run.text = first.text + (c.code_opens ? "" : " ") + prose.text;
      run.width = 498.4f - run.x;
      run.spans = {first, prose};
      items = {run};
    }
    auto a = line_of(items);
    a.anchor = c.anchor;
    TextItem next = item("breaking just before it.", c.next_x, 112.5f, 10);
    auto b = line_of({next});
    b.anchor = c.next_anchor;
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.name;
  }
}

// A line of code set where the text under it starts, a name stacked in the
// margin before it, was read as a tag over that text, and the text ran on
// into the code line's paragraph ("\footfootmarkA \renewcommand*{…}" then
// "The appearance of the mark …"). The text under it opens a paragraph.
TEST(Layout, CodeLineBesideAMarginNameIsNoTagOverTheTextUnderIt) {
  auto code = [](std::string t, float x, float y) {
    auto c = item(std::move(t), x, y, 10, 5.2f);
    c.font_name = "LMMono10-Regular";
    return c;
  };
  auto prose = [](std::string t, float y, float right = 524.3f) {
    auto p = item(std::move(t), 170.6f, y, 10);
    p.width = right - p.x;
    return p;
  };
  std::vector<ProjectedLine> lines = {
      line_of({code("\\thefootnoteA", 97.4f, 100),
               prose("Each series uses a set of macros for styling the marks. The mark numbering scheme of",
                     100)}),
      line_of({code("\\bodyfootmarkA", 92.2f, 112),
               prose("series A is defined by this macro; the default is:", 112, 450)}),
      line_of({code("\\footfootmarkA", 92.2f, 124),
               code("\\renewcommand*{\\thefootnoteA}{\\arabic{footnoteA}}", 170.6f, 124)}),
      line_of({prose("The appearance of the mark in the text is controlled by a macro which is de-", 136)}),
      line_of({prose("fined as follows.", 148, 240)}),
  };
  auto summary = block_summary(classify_lines(lines));
  EXPECT_NE(summary.find("P:The appearance of the mark"), std::string::npos) << summary;
}

// Tables of commands, each under a head line opened by the command's name
// set out in the margin ("\varSquareleftarrow:"), then the name again over
// each column: the name is taken off the line as one set beside a
// listing, and where a table then takes the head line under its first
// line, the name was read nowhere. It reads before the table.
TEST(Layout, NameTakenOffATablesHeadLineIsKept) {
  auto code = [](std::string t, float x, float y, float w) {
    auto c = item(std::move(t), x, y, 10);
    c.font_name = "CMTT10";
    c.width = w;
    return c;
  };
  auto math = [](std::string t, float x, float y, float size) {
    auto m = item(std::move(t), x, y, size, 0.75f * size);
    m.font_name = "CMMI10";
    return m;
  };
  auto head = [&](const std::string& name, float x, float y) {
    return line_of({code(name + ":", x, y, 104.6f), code(name, 189.8f, y, 99.4f),
                    code("\\long" + name.substr(1), 304.4f, y, 120.3f),
                    code("\\x" + name.substr(1), 445.1f, y, 104.6f)});
  };
  auto row = [&](const char* style, float y, float size) {
    return line_of({code(style, 85.7f, y, 68), math("A", 189.8f, y, size), math("B", 212.2f, y, size),
                    math("A", 345.7f, y, size), math("B", 372.4f, y, size), math("A", 503, y, size),
                    math("ABC", 517.8f, y - 3, 0.7f * size), math("B", 541.6f, y, size)});
  };
  auto cells = [&](float y) {
    return line_of({math("A", 189.8f, y, 5), math("B", 200.7f, y, 5), math("A", 353.6f, y, 5),
                    math("B", 367.2f, y, 5), math("A ABC", 518.9f, y, 5), math("B", 544.3f, y, 5)});
  };
  std::vector<ProjectedLine> lines = {head("\\varSquarerightarrow", 49.5f, 42.2f),
                                      row("\\displaystyle", 60.1f, 10),
                                      row("\\textstyle", 85.5f, 10),
                                      row("\\scriptstyle", 109.1f, 7),
                                      line_of({code("\\scriptscriptstyle", 85.7f, 130, 94)}),
                                      cells(132),
                                      head("\\varSquareleftarrow", 57.3f, 153.8f),
                                      row("\\displaystyle", 171.8f, 10),
                                      row("\\textstyle", 197.1f, 10),
                                      row("\\scriptstyle", 220.7f, 7),
                                      line_of({code("\\scriptscriptstyle", 85.7f, 241.6f, 94)}),
                                      cells(244.2f)};
  static const ProjectedPage page;
  std::vector<SizeLevel> sizes;
  ClassifyInput in;
  in.lines = &lines;
  in.page = &page;
  in.size_table = &sizes;
  std::string md = render_blocks(classify_region(std::move(in))).markdown;
  for (const std::string name : {"\\varSquarerightarrow:", "\\varSquareleftarrow:"}) {
    size_t n = 0;
    for (size_t at = md.find(name); at != std::string::npos; at = md.find(name, at + name.size())) ++n;
    EXPECT_EQ(n, 1u) << name << "\n" << md;
  }
}

// An option's name alone on its line in typewriter type, its description
// hung under it: a line back at the name's edge after the description's
// sentence ended ("Example:") is a paragraph of its own, no line of the
// description.
TEST(Layout, LineBackAtATagsEdgeAfterItsTextEndsTheTagsParagraph) {
  struct Case {
    const char* last;
    const char* want;
  } cases[] = {
      {"This option is only used to define the case.", "case. | P:Example:"},
      {"This option is only used to define the", "the Example:"},
  };
  for (const auto& c : cases) {
    auto tag = item("skipper=>code($gullet)", 185.6f, 100, 10, 6);
    tag.font_name = "NimbusMonL-Bold";
    std::vector<ProjectedLine> lines = {
        line_of({item("The options of a conditional are these, each on its own line.", 185.6f, 86, 10)}),
        line_of({tag}),
        line_of({item(c.last, 207.5f, 114, 10)}),
        line_of({item("Example:", 185.6f, 128, 10)}),
    };
    auto summary = block_summary(classify_lines(lines));
    EXPECT_NE(summary.find(c.want), std::string::npos) << c.last << "\n" << summary;
  }
}

// Names stacked down the margin beside one description: the sentence goes
// on in lower case beside the next name. The line above may start its text
// after its own name however the two are set (one span holding the name
// and the name its text opens with), and the next name and its text may be
// runs of their own; text a paragraph's indent in from the text's edge
// there still opens a paragraph.
TEST(Paragraphs, SentenceGoesOnBesideANameStackedInTheMargin) {
  struct Case {
    const char* name;
    bool one_span;  // the name above and its text's own name one span
    float rest_x;   // where the text beside the stacked name starts
    float rest_w;
    bool continues;
  } cases[] = {
      {"the name above one span with its text's name", true, 144.7f, 80, true},
      {"the name above a run of its own", false, 144.7f, 80, true},
      {"the text beside the name a paragraph's indent in", false, 159.7f, 80, false},
      {"the line above short of the one beside the name", false, 144.7f, 360, false},
  };
  for (const auto& c : cases) {
    auto code = [](std::string t, float x, float y, float w) {
      auto it = item(std::move(t), x, y, 10);
      it.font_name = "CMTT10";
      it.width = w;
      return it;
    };
    auto prose = item("initializes processing of a line by emptying the character", 248.0f, 100, 10);
    prose.width = 498.7f - prose.x;
    std::vector<TextItem> items;
    if (c.one_span) {
      auto names = code("\\verbatim@startline \\verbatim@startline ", 50.3f, 100, 193.7f);
      auto run = names;
      run.text = names.text + prose.text;
      run.width = 498.7f - run.x;
      run.spans = {names, prose};
      items = {run};
    } else {
      auto own = code("\\verbatim@startline ", 144.7f, 100, 99.4f);
      auto text = own;
      text.text = own.text + prose.text;
      text.width = 498.7f - text.x;
      text.spans = {own, prose};
      items = {code("\\verbatim@startline", 50.3f, 100, 89), text};
    }
    auto a = line_of(items);
    auto rest = item("buffer (the line).", c.rest_x, 112, 10);
    rest.width = c.rest_w;
    auto b = line_of({code("\\verbatim@addtoline", 50.3f, 112, 89), rest});
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.name;
  }
}

// A line opened by a name in the margin measures the next line from its
// text's start, but not where it is an entry of a list: the next line
// opening with a name of its own under a line ending short of it is the
// next entry ("#2: available number"), and an index's entry ended at its
// page after its leader is whole; references broken after a comma go on.
TEST(Paragraphs, NameInTheMarginLeavesTheNextEntryApart) {
  struct Case {
    const char* name;
    const char* term;
    const char* text;  // after the term, from where the next line starts
    const char* next;
    float right;  // where the line above ends
    bool continues;
  } cases[] = {
      {"a parameter's description over the next parameter's", "\\AlPh@Search",
       ": number to be tested, #2 to #3", ": available number", 300, false},
      {"an index's entry ended at its page", "landscape", ". . . . . . . . . . 416",
       ". . . . . . . . . . 286, 287", 300, false},
      {"an index's references broken after a comma", "\\vtop", ". . . . . . . . . . 813, 819,",
       "2121, 2126, 2133, 2138", 300, true},
      {"a name in the text after a justified line", "\\AlPh@Search", ": number to be tested, #2 to #3",
       ": as its argument", 300, true},
      {"a name in the text after a full line", "\\AlPh@Search", ": number to be tested, #2 to #3, and more",
       ": as its argument", 430, true},
  };
  for (const auto& c : cases) {
    auto code = [](std::string t, float x, float y) {
      auto it = item(std::move(t), x, y, 10, 4.0f);
      it.font_name = "CMTT10";
      return it;
    };
    // A parameter's line opens with the parameter's name, then its words.
    const bool parameters = std::string(c.next).front() == ':';
    auto text = item(c.text, parameters ? 168.0f : 160.0f, 100, 10);
    text.width = c.right - text.x;
    std::vector<TextItem> items{code(c.term, 100, 100)};
    if (parameters) {
      auto own = code("#1", 160, 100);
      auto run = own;
      run.text = own.text + text.text;
      run.width = c.right - run.x;
      run.spans = {own, text};
      items.push_back(run);
    } else {
      items.push_back(text);
    }
    auto a = line_of(items);
    // Justified: its right end shared with the lines around it.
    if (std::string(c.next) == ": as its argument" && c.right < 400) a.anchor = 1;
    std::vector<TextItem> below{item(c.next, 160, 112, 10)};
    if (parameters) below = {code("#2", 160, 112), item(c.next, 168, 112, 10)};
    auto b = line_of(below);
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.name;
  }
}

// Emphasis on both sides of a break that joins tight (a capitalised
// compound's written hyphen, an address) is one span: its marks meeting
// at the break read as stars.
TEST(Layout, EmphasisOverATightBreakIsOneSpan) {
  struct Case {
    const char *prev, *prev_md, *next, *next_md, *want;
  } cases[] = {
      {"the License Attribution-", "the License *Attribution-*", "NonCommercial License (CC)",
       "*NonCommercial License* (CC)", "the License *Attribution-NonCommercial License* (CC)"},
      {"made close to Zapf-", "made close to **Zapf-**", "Dingbat as", "**Dingbat** as",
       "made close to **Zapf-Dingbat** as"},
  };
  for (const auto& c : cases) {
    std::string buf = c.prev_md;
    join_text(buf, c.next, c.next_md, join_tight(c.prev, c.next));
    EXPECT_EQ(buf, c.want) << c.prev_md << " + " << c.next_md;
  }
}

// A title page: the author and the date centred under the title, then a
// paragraph opened by a dropped initial whose text is in lower case (a font
// keeping its initials under the lower-case codes), the text set larger
// than the date. Seated on its line, the initial made the paragraph open in
// lower case, and it ran on from the date ("July 24, 2021 quo usque ...").
TEST(Layout, ParagraphOpenedByALowerCaseInitialStandsApartFromTheDateAboveIt) {
  std::vector<TextItem> items{item("Keeping a Workshop", 230, 160, 36, 16),
                              item("Tommi Keeper", 254, 229, 12, 6.5f),
                              item("July 24, 2021", 262, 252, 12, 5.2f)};
  TextItem cap = item("q", 148, 296, 35, 31);
  items.push_back(cap);
  const char* lines[] = {"uo usque the keepers of the workshop know, every",
                         "tool that leaves the shelves is written in the lending",
                         "book with the name of the one who took it and the day",
                         "it went, so that nothing is lost between the seasons",
                         "and every tool comes home again at the end of the day."};
  // Justified: each line ends at the measure's right edge, all but the last.
  for (int i = 0; i < 5; ++i) {
    const float x = i < 2 ? 179.0f : 148.0f, n = static_cast<float>(std::string_view(lines[i]).size());
    items.push_back(item(lines[i], x, 291.0f + 20.0f * i, 16, i < 4 ? (450.0f - x) / n : 5.5f));
  }
  std::string md = markdown_of({page_of(items)});
  EXPECT_NE(md.find("July 24, 2021\n\nquo usque the keepers of the workshop know, every tool that"),
            std::string::npos)
      << md;
}

// An index entry's references wrapped in a narrow column of an index in
// three, the column's lines justified out wide ("370,   393,   420,"):
// their gaps lined up down the lines and the references read as a table of
// three columns. Each reference ends in the comma before the next, which a
// table's figures do not; the same grid of figures without them stays a
// table.
TEST(Tables, IndexReferencesWrappedWideAreNoTable) {
  const char* refs[][3] = {{"370", "393", "420"},
                           {"424", "437", "457"},
                           {"461", "472", "484"},
                           {"493", "503", "507"},
                           {"514", "536", "537"}};
  for (const bool commas : {true, false}) {
    std::vector<TextItem> items;
    auto add = [&](std::string text, float x, float y, float w) {
      items.push_back(wide(item(std::move(text), x, y, 9), w));
    };
    add("B", 448.0f, 598.6f, 7.5f);
    add("\\begin", 396.1f, 611.0f, 28.2f);
    add(".", 429.8f, 610.7f, 2.6f);
    add("348, 350, 368,", 437.1f, 610.7f, 55.3f);
    float y = 621.7f;
    for (const auto& row : refs) {
      const float xs[] = {426.0f, 451.0f, 476.0f};
      for (size_t k = 0; k < 3; ++k)
        add(std::string(row[k]) + (commas ? "," : ""), xs[k], y, commas ? 16.4f : 13.7f);
      y += 10.95f;
    }
    const std::string md = markdown_of({page_of(items)});
    EXPECT_EQ(md.find('|') == std::string::npos, commas) << md;
    if (commas) {
      EXPECT_NE(md.find("368, 370, 393, 420, 424, 437"), std::string::npos) << md;
    }
  }
}

// A woven program's contents carried over to a page of their own, its
// last eight entries alone under the running head: each runs its dots,
// set close, to the number of its first section and its page, two
// columns of figures flush right. Too few for a contents page, they read
// as a table of four columns, the leaders a column of their own; they
// are lines, each ending at its page.
TEST(Tables, ContentsEntriesCarriedOverWithLeadersRunTogetherAreLines) {
  struct Entry {
    const char* title;
    float title_w, leader_x, leader_w;
    const char *section, *page;
  } entries[] = {
      {"Changes to 53. Extensions", 118.4f, 160.4f, 211.6f, "1340", "140"},
      {"Changes to 54/web2c. System-dependent changes for Web2c", 266.2f, 309.8f, 62.4f, "1379", "147"},
      {"Changes to 54/web2c-string. The string recycling routines", 256.4f, 299.8f, 72.4f, "1388", "149"},
      {"Changes to 54/web2c. More changes for Web2c", 209.3f, 250.1f, 122.1f, "1390", "150"},
      {"Changes to 54/MLTEX. System-dependent changes for MLTEX", 277.5f, 319.9f, 52.5f, "1393", "151"},
      {"Changes to 54/encTEX. System-dependent changes for encTEX", 277.2f, 319.9f, 52.5f, "1405", "157"},
      {"Changes to 54. System-dependent changes", 187.6f, 230.1f, 142.0f, "1414", "163"},
      {"Changes to 55. Index", 95.7f, 135.6f, 236.5f, "1416", "164"},
  };
  std::vector<TextItem> items;
  auto add = [&](std::string text, float x, float y, float w) {
    items.push_back(wide(item(std::move(text), x, y, 8.8f), w));
  };
  add("TEX82", 36.0f, 40.4f, 24.2f);
  add("WEB OUTPUT", 426.3f, 39.9f, 55.7f);
  add("3", 499.0f, 39.0f, 5.0f);
  float y = 60.6f;
  for (const auto& e : entries) {
    add(e.title, 36.0f, y, e.title_w);
    add(std::string(static_cast<size_t>(e.leader_w / 4.9f), '.'), e.leader_x, y, e.leader_w);
    add(e.section, 382.2f, y, 19.9f);
    add(e.page, 417.1f, y, 14.9f);
    y += 11.96f;
  }
  const std::string md = markdown_of({page_of(items)});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  for (const auto& e : entries) {
    const std::string line = std::string(e.title) + " ";
    const size_t at = md.find("\n" + line);
    ASSERT_NE(at, std::string::npos) << e.title << "\n" << md;
    const size_t end = md.find('\n', at + 1);
    EXPECT_TRUE(md.substr(at + 1, end - at - 1).ends_with(std::string(" ") + e.section + " " + e.page))
        << e.title << "\n"
        << md;
  }
}

// A narrow column's paragraph whose first lines a long name stretches,
// their words set far apart, between the short last lines of the
// paragraphs around it: the rows were taken for a table, their words
// parted into its cells out of order, as the measure the rows must fill was
// taken from the short line over them. A short line ending its sentence
// sets only the left edge; the paragraph reads whole and in order.
TEST(Tables, StretchedLinesBetweenShortLastLinesAreNoTable) {
  std::vector<TextItem> items;
  float y = 100;
  auto line = [&](std::vector<std::pair<const char*, float>> words) {
    for (auto [w, x] : words) items.push_back(item(w, x, y, 10, 5.0f));
    y += 12;
  };
  auto full = [&](const char* text) {
    auto it = item(text, 233.4f, y, 10, 5.0f);
    it.width = 376.9f - 233.4f;
    items.push_back(it);
    y += 12;
  };
  full("whether there is a space larger");
  full("than the space asked for after");
  full("the text. In this article a value");
  line({{"of .4pt was used.", 233.4f}});
  line({{"The", 243.4f}, {"color", 273.7f}, {"of", 308.0f}, {"the", 329.2f}, {"rules", 351.9f}});
  line({{"separating", 233.4f}, {"the", 302.9f}, {"columns", 341.9f}});
  line({{"can", 233.4f}, {"be", 264.5f}, {"specified", 290.2f}, {"through", 341.9f}});
  full("\\columnseprulecolor. The de-");
  line({{"fault value is normal.", 233.4f}});
  line({{"Since narrow columns tend", 243.4f}});
  full("to need adjustments in interline");
  full("spacing we also provide a pa-");
  full("rameter which is added to the");
  std::string md = markdown_of({page_of(items)});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  EXPECT_NE(md.find("The color of the rules separating the columns can be specified through"),
            std::string::npos)
      << md;
}

// A box's paragraph justified on a narrow measure in a face squeezed to
// fit, its word spaces stretched wide, read as a table, its broken words
// parted over rows ("ul-" over "tricies"): its first line, set in after a
// mark drawn before it, was taken for no line of the paragraph. The lines
// read as the paragraph.
TEST(Tables, NarrowJustifiedBoxIsNoTable) {
  // Each line's pieces as read: text, left and right.
  using Piece = std::pair<const char*, std::pair<float, float>>;
  const std::vector<std::vector<Piece>> lines = {
      {{"Nam dui ligula,", {433.2f, 505.0f}}},
      {{"fringilla", {413.9f, 447.9f}}, {"a,", {453.8f, 461.8f}}, {"euismod", {468.8f, 504.8f}}},
      {{"sodales,", {413.9f, 447.9f}}, {"sollicitudin", {456.9f, 504.9f}}},
      {{"vel,", {413.9f, 428.9f}}, {"wisi.", {438.7f, 457.7f}}, {"Morbi", {478.3f, 504.3f}}},
      {{"auctor", {413.9f, 441.9f}}, {"lorem", {452.9f, 476.9f}}, {"non", {488.5f, 504.5f}}},
      {{"justo.", {413.9f, 437.9f}}, {"Nam", {454.7f, 475.7f}}, {"lacus", {482.9f, 504.9f}}},
      {{"libero,", {413.9f, 440.9f}}, {"pretium", {450.6f, 484.6f}}, {"at,", {493.0f, 505.0f}}},
      {{"lobortis", {413.9f, 446.9f}}, {"vitae,", {457.0f, 481.0f}}, {"ul-", {493.0f, 505.0f}}},
      {{"tricies", {413.9f, 439.9f}}, {"et,", {452.5f, 463.5f}}, {"tellus.", {478.5f, 504.5f}}},
      {{"Donec aliquet, tortor", {413.9f, 504.9f}}},
      {{"sed", {413.9f, 427.9f}}, {"accumsan", {439.3f, 481.3f}}, {"bi-", {493.0f, 505.0f}}},
      {{"bendum,", {413.9f, 451.9f}}, {"erat", {458.0f, 475.0f}}, {"ligula", {480.8f, 504.8f}}},
      {{"aliquet magna, vitae", {413.9f, 504.3f}}}};
  std::vector<TextItem> items;
  float y = 100;
  for (const auto& line : lines) {
    for (const auto& [text, span] : line) {
      auto it = item(text, span.first, y, 4.94f);
      it.width = span.second - span.first;
      it.height = 7.0f;
      items.push_back(it);
    }
    y += 5.93f;
  }
  const std::string md = markdown_of({page_of(items)});
  EXPECT_EQ(md.find('|'), std::string::npos) << md;
  EXPECT_NE(
      md.find("libero, pretium at, lobortis vitae, ultricies et, tellus. Donec aliquet, tortor sed accumsan "
              "bibendum, erat ligula aliquet magna, vitae"),
      std::string::npos)
      << md;
}

// Two lines of a narrow justified column, the second snapped to the centre:
// a sentence ended after a small letter at the first line's end, the next
// opening in a capital, is the column's, whatever the letter's script. A
// stop after a capital (an abbreviation, a title's name) is not.
TEST(Paragraphs, JustifiedLinesSnappedToTheCentreGoOnAfterAnyLowerCaseLetter) {
  struct Case {
    const char* ends;
    bool continues;
  } cases[] = {
      {"les amis au cafe.", true},
      {"les amis au caf\u00e9.", true},
      {"\u03bf \u03bb\u03cc\u03b3\u03bf\u03c2 \u03c4\u03bf\u03c5 \u03bd\u03cc\u03bc\u03bf\u03c5\u03c2.",
       true},
      {"le soir avec ANDR\u00c9.", false},
  };
  for (const auto& c : cases) {
    TextItem first = item(c.ends, 100, 100, 10);
    first.width = 190;
    TextItem second = item("Le soir venu, ils rentrent.", 100, 112.5f, 10);
    second.width = 190;
    auto a = line_of({first});
    auto b = line_of({second});
    a.anchor = 0;
    b.anchor = 2;
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.ends;
  }
}

// A paragraph's short last line, then the next paragraph's first line set
// in by the indent and justified to the right edge: a sentence closed by a
// quote ends the paragraph, the low-high quotes' closing one ("…“", Czech
// and German) as the English one. A line ending in a word goes on into the
// deeper line, which hangs, and so does one ending in that quote set to
// close a word, no sentence.
TEST(Paragraphs, IndentAfterASentenceClosedByAnyQuoteOpensAParagraph) {
  struct Case {
    const char* ends;
    bool continues;
  } cases[] = {
      {"m\u016F\u017Eeme se do n\u011Bho a\u017E zamilovat.\u201C", false},
      {"we could fall in love with it.\u201D", false},
      {"we could fall in love with it", true},
      {"this option only exists for \u201C*PageBegin\u201C", true},
  };
  for (const auto& c : cases) {
    TextItem first = item(c.ends, 100, 100, 10);
    first.width = 220;
    TextItem second = item(
        "\u201EOho! do jak\u00FDch jemnost\u00ED zab\u00EDh\u00E1te!\u201C sm\u00E1l se "
        "gener\u00E1l, \u201Ep\u0159\u00EDteli, vy nejste jenom krasopisec",
        120, 112, 10);
    second.width = 380;
    auto a = line_of({first});
    auto b = line_of({second});
    a.anchor = 0;
    b.anchor = 1;
    a.indent = 0;
    b.indent = 20;
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.ends;
  }
}

// A labelled reference list in the openbib style, each block of an entry
// on a line of its own hung under the entry's text, set in a face whose
// boxes are taller than the leading (a book's Latin Modern through an old
// pdfTeX): each line's box reaches into the next one's, and the blocks
// were read as paragraphs of their own. They go on their entry; the next
// label opens the next one.
TEST(Classify, OpenbibBlocksOverlappingTheirEntrysLinesGoOnIt) {
  auto tall = [](std::string t, float x, float y, float h) {
    auto c = item(std::move(t), x, y, 10.9f, 5.0f);
    c.height = h;
    return c;
  };
  const std::vector<ProjectedLine> lines = {
      line_of(
          {tall("[1] Denis Martin et Jean Dupont : Introduction \u00e0 la typographie.", 99, 371.1f, 18)}),
      line_of({tall("Pearson, juillet 2010, ISBN 2-7440-7451-9.", 116.3f, 384.7f, 15.5f)}),
      line_of({tall("http://www.example.fr/livre/?id=27440100259650.", 116.3f, 398.2f, 15.7f)}),
      line_of({tall("[2] C\u00e9line Moreau : La composition pour l\u2019impatient.", 99, 413.3f, 18)}),
      line_of({tall("Minimax, troisi\u00e8me \u00e9dition, novembre 2009.", 116.3f, 426.8f, 15.5f)}),
  };
  // The region's blocks, its lines the page's own.
  auto classified = [](const std::vector<ProjectedLine>& region) {
    ProjectedPage page;
    page.lines = region;
    ClassifyInput in;
    in.lines = &region;
    in.page = &page;
    const std::vector<SizeLevel> sizes;
    in.size_table = &sizes;
    in.tables = std::vector<TableRegion>{};
    return classify_region(std::move(in));
  };
  auto blocks = classified(lines);
  ASSERT_EQ(blocks.size(), 2u) << block_summary(blocks);
  EXPECT_NE(blocks[0].kind.text.find("typographie. Pearson, juillet 2010"), std::string::npos)
      << block_summary(blocks);
  EXPECT_NE(blocks[0].kind.text.find("2-7440-7451-9. http://www.example.fr"), std::string::npos)
      << block_summary(blocks);
  EXPECT_NE(blocks[1].kind.text.find("impatient. Minimax"), std::string::npos) << block_summary(blocks);
  // A bracketed option opening a paragraph is no label: the paragraph
  // indented under it, its box reaching up as far, is one of its own.
  const std::vector<ProjectedLine> options = {
      line_of({tall("[include] option). You may also load the package.", 99, 371.1f, 18)}),
      line_of({tall("To load the first fragment you need a command.", 116.3f, 384.7f, 15.5f)}),
  };
  EXPECT_EQ(classified(options).size(), 2u);
  // Nor does a paragraph that a citation opens at a line's start, its lines
  // at the margin: the next paragraph's indent is no hung line.
  const std::vector<ProjectedLine> cited = {
      line_of({tall("[OPHS11] or section 3.21). For the top margin the question is", 99, 371.1f, 18)}),
      line_of({tall("how to handle the headers. This question is open.", 99, 384.7f, 15.5f)}),
      line_of({tall("The package cannot decide it on its own.", 116.3f, 398.2f, 15.5f)}),
  };
  const auto cited_blocks = classified(cited);
  ASSERT_EQ(cited_blocks.size(), 2u) << block_summary(cited_blocks);
  EXPECT_EQ(cited_blocks[1].kind.text, "The package cannot decide it on its own.")
      << block_summary(cited_blocks);
}

// Japanese set with Latin words a step larger than its kanji and kana (a
// face scaled to the Latin one's x-height): a run glued from both keeps
// its first piece's size, so a line opening with a Latin word stands a
// step off the lines opening in Japanese. Under a full line whose
// sentence is open (one the page's measure tells full, or two long lines
// ending at one edge), the line goes on where the kanji and kana of both
// stand at one size; a line after a full stop, one opening with a dash,
// and a note's number set smaller open their own. So with the Latin face
// under half a point larger (pLaTeX's scale): the faces differ, not the
// sizes.
TEST(LineContinues, JapaneseLineOpeningWithALargerLatinWord) {
  auto run = [](std::string text, float x, float y, float size, float width, std::optional<float> cjk) {
    TextItem t = item(std::move(text), x, y, size);
    t.width = width;
    t.font_name = cjk ? "Pagella" : "HaranoAjiMincho";
    t.cjk_size = cjk;
    return t;
  };
  struct Case {
    const char* name;
    TextItem a, b;
    bool full, continues;
  };
  const Case cases[] = {
      {"a Latin word opens the line above",
       run("TEX82 で扱える文字コードの範囲は 0–255 であった．pTEX ではこれに加えて JIS X 0208", 96, 100,
           10.91f, 414, 10.09f),
       run("の文字も利用可能になっており，入力ファイルの文字コードは ISO-2022-JP (jis)，EUC-JP", 86, 117,
           10.09f, 424, std::nullopt),
       true, true},
      {"two full lines at one right edge, the measure unknown",
       run("TEX82 で扱える文字コードの範囲は 0–255 であった．pTEX ではこれに加えて JIS X 0208", 96, 100,
           10.91f, 414, 10.09f),
       run("の文字も利用可能になっており，入力ファイルの文字コードは ISO-2022-JP (jis)，EUC-JP", 86, 117,
           10.09f, 424, std::nullopt),
       false, true},
      {"the line under set in further, at that edge",
       run("誕生した．2006 年頃から文字コードが UTF-8 のファイル入力への対応が進められ，2007 年には", 86, 100,
           10.91f, 424, 10.09f),
       run("文字コード変換を担う関数群というライブラリに切り出された．現在の TEX Live でも使う", 96, 117,
           10.09f, 414, std::nullopt),
       false, false},
      {"a Latin word opens the last line",
       run("誕生した．2006 年頃から文字コードが UTF-8 のファイル入力への対応が進められ，2007 年には", 86, 100,
           10.09f, 424, std::nullopt),
       run("ptexenc は種々のプログラムで利用されている．", 86, 117, 10.91f, 200, 10.09f), true, true},
      {"the line above not full",
       run("誕生した．2006 年頃から文字コードが UTF-8 のファイル入力への対応が進められ，2007 年には", 86, 100,
           10.09f, 424, std::nullopt),
       run("ptexenc は種々のプログラムで利用されている．", 86, 117, 10.91f, 200, 10.09f), false, false},
      {"after a full stop",
       run("誕生した．2006 年頃から文字コードが UTF-8 のファイル入力への対応が進められ，改めた．", 86, 100,
           10.09f, 424, std::nullopt),
       run("ptexenc は種々のプログラムで利用されている．", 86, 117, 10.91f, 200, 10.09f), true, false},
      {"a dash opens the next entry",
       run("和文ファミリを欧文ファミリに従属させるようにし，そのための命令をいくつか追加した", 86, 100,
           10.09f, 424, std::nullopt),
       run("– \\DeclareBlockHeading にオプションをたくさん追加．", 86, 117, 10.91f, 300, 10.09f), true,
       false},
      {"the faces under half a point apart",
       run("あり、patch level 4 には latex3/latex2e#293 のバグがありました。さらに開発版", 85, 100, 9.59f,
           424, std::nullopt),
       run("LATEX2ε では latex3/latex2e#291 の対策も施されています。", 85, 115, 9.96f, 260, 9.59f), true,
       true},
      {"the faces under half a point apart, after a full stop",
       run("あり、patch level 4 には latex3/latex2e#293 のバグがありました。さらに開発版です。", 85, 100,
           9.59f, 424, std::nullopt),
       run("LATEX2ε では latex3/latex2e#291 の対策も施されています。", 85, 115, 9.96f, 260, 9.59f), true,
       false},
      {"a note's number set smaller",
       run("土村展之さんによって 2004 年から 2009 年まで開発．その後継の ptexlive は，2010 年に", 86, 100,
           10.09f, 424, std::nullopt),
       run("2 フォーマットファイルは内部コードに依存するので，実際の処理と整合性をとるため", 86, 117, 8.5f,
           424, 10.09f),
       true, false},
  };
  for (const auto& c : cases) {
    auto a = line_of({c.a});
    auto b = line_of({c.b});
    EXPECT_EQ(line_continues(a, b, true, false, 0, c.full), c.continues) << c.name;
  }
}


// A centred Arabic definition whose maths come from a Latin face: its full
// line kept that face, and its last line, drawn from the Latin bracket
// closing it, has its run in that face too, its Arabic span in the Arabic
// face. Weighed by its span's letters the last line's face is the Arabic
// one, which made it a paragraph apart from the line above. Where the
// last line's run is in another face again, it stays apart.
TEST(Paragraphs, RightToLeftLastLineWhoseRunSharesTheFullLineFaceGoesOn) {
  const std::string latin = "NWKJSY+Utopia-Regular", arabic = "XBYSSR+Amiri-Regular";
  struct Case {
    const char* run_face;
    bool continues;
  } cases[] = {
      {"NWKJSY+Utopia-Regular", true},
      {"ABCDEF+Other-Regular", false},
  };
  for (const auto& c : cases) {
    TextItem full = item("\u0646\u0633\u0645\u064A \u0645\u062A\u062A\u0627\u0644\u064A\u0629 "
                         "\u062D\u0633\u0627\u0628\u064A\u0629 \u060C \u0643\u0644 (Un) "
                         "\u062A\u062D\u0642\u0642 \u0645\u0627 \u064A\u0644\u064A : Un+1 =Un +r "
                         "\u062D\u064A\u062B r \u0639\u062F\u062F \u060C \u064A\u0633\u0645\u0649 "
                         "\u0623\u0633\u0627\u0633",
                         44.8f, 100, 10);
    full.width = 506.0f;
    full.font_name = latin;
    const std::string words = "\u0627\u0644\u0645\u062A\u062A\u0627\u0644\u064A\u0629 "
                              "\u0627\u0644\u062D\u0633\u0627\u0628\u064A\u0629 (";
    TextItem last = item(words + "Un)", 460.9f, 113, 10);
    last.width = 90.0f;
    last.font_name = c.run_face;
    TextItem w = item(words, 478.0f, 113, 10);
    w.width = 72.9f;
    w.font_name = arabic;
    TextItem un = item("Un", 466.0f, 113, 10);
    un.width = 10.0f;
    un.font_name = "SGAJWA+Utopia-Italic";
    TextItem close = item(")", 460.9f, 113, 10);
    close.width = 3.0f;
    close.font_name = c.run_face;
    last.spans = {w, un, close};
    auto a = line_of({full});
    auto b = line_of({last});
    // Both lines end at the measure's right edge, where their reading opens.
    a.anchor = 0;
    b.anchor = 1;
    a.indent = b.indent = 0;
    ASSERT_EQ(b.font_name, arabic) << c.run_face;
    EXPECT_EQ(line_continues(a, b, false, false, 0), c.continues) << c.run_face;
  }
}

// The lines of a typeset options table (a name, an effect wrapped over
// lines, an example, comments) by their baselines, each piece its text,
// x and width; the fourth row opens at negative_y.
using OptionsPiece = std::tuple<const char*, float, float>;
static std::vector<std::pair<float, std::vector<OptionsPiece>>> options_table_rows(float negative_y) {
  using Piece = OptionsPiece;
  // A sharp row's middle line, stretched to both columns' measures, the same
  // in the two sharp rows.
  const std::vector<Piece> stretched = {{"font", 256.3f, 17}, {"to", 285.2f, 9},   {"be", 305.9f, 10},
                                        {"a", 327.9f, 5},     {"are", 394.9f, 13}, {"not", 423.5f, 14},
                                        {"con-", 453.2f, 18}};
  std::vector<std::pair<float, std::vector<Piece>>> rows = {
      {193.8f, {{"Option:", 139.7f, 33}, {"Effect:", 256.3f, 28}, {"Example", 344.9f, 38}, {"Comments:", 394.9f, 49}}},
      {205.7f, {{"ocr-a", 139.7f, 26}, {"Selects the OCR", 256.3f, 77}, {"123", 344.9f, 20}}},
      {218.1f, {{"font to be OCR-A", 256.3f, 77}}},
      {229.6f, {{"ocr-b", 139.7f, 26}, {"Selects the OCR", 256.3f, 77}, {"123", 344.9f, 22}, {"Default", 394.9f, 32}}},
      {242.3f, {{"font to be OCR-B", 256.3f, 77}}},
      {253.9f, {{"ocr-b-outline", 139.7f, 68}, {"Selects the OCR", 256.3f, 77}, {"123", 344.9f, 22}}},
      {266.6f, {{"font to be an out-", 256.3f, 77}}},
      {278.5f, {{"line of OCR-B", 256.3f, 63}}},
      {negative_y, {{"ocr-b-negative", 139.7f, 73}, {"Selects the OCR", 256.3f, 77}, {"123", 344.9f, 22}}},
      {302.8f, {{"font to be a neg-", 256.3f, 77}}},
      {314.8f, {{"ative OCR-B", 256.3f, 57}}},
      {325.9f,
       {{"ocr-b-sharp", 139.7f, 58}, {"Selects the OCR", 256.3f, 77}, {"123", 344.9f, 22}, {"The sharp fonts", 394.9f, 77}}},
      {339.0f, stretched},
      {351.0f, {{"\u201csharp\u201d OCR-B", 256.3f, 67}, {"structed properly.", 394.9f, 77}}},
      {362.9f, {{"Use with care", 394.9f, 60}}},
      {372.9f,
       {{"ocr-b-sharp-negative", 139.7f, 105},
        {"Selects the OCR", 256.3f, 77},
        {"123", 344.9f, 22},
        {"The sharp fonts", 394.9f, 77}}},
      {387.2f, stretched},
  };
  return rows;
}

// An options table whose paragraph columns wrap each row over lines at
// the text's own spacing, a cell's middle line stretched to the column's
// measure ("font   to   be   a", "are   not   con-") under the row's first
// line, which fills the measure at its spaces: the stretched line's words
// are one cell, not columns of a word each, so the rows under it read in
// the table's four columns. Without the names that open the rows further
// left, the same lines are a column of prose, whose stretched line stays
// as set.
TEST(Tables, StretchedLineOfAWrappedRowIsOneCell) {
  const auto rows = options_table_rows(288.5f);
  for (const bool names : {true, false}) {
    std::vector<ProjectedLine> lines;
    for (const auto& [y, pieces] : rows) {
      std::vector<TextItem> items;
      for (const auto& [text, x, w] : pieces)
        if (names || x > 200) items.push_back(test::wide(item(text, x, y, 10), w));
      lines.push_back(line_of(std::move(items)));
    }
    const auto regions = layout_tables(lines);
    // The cells of the tables over the stretched lines.
    std::vector<std::string> cells;
    size_t widest = 0;
    for (const auto& r : regions) {
      if (r.block.type != BlockType::Table) continue;
      widest = std::max(widest, r.block.column_count());
      for (const auto& row : r.block.rows)
        for (const auto& cell : row) cells.push_back(cell);
    }
    const bool joined = std::find(cells.begin(), cells.end(), "font to be a") != cells.end();
    if (names) {
      EXPECT_TRUE(joined);
      EXPECT_EQ(widest, 4u);
      EXPECT_NE(std::find(cells.begin(), cells.end(), "ocr-b-sharp-negative"), cells.end());
    } else {
      EXPECT_FALSE(joined);
    }
  }
}

// A full line whose letters stand mostly in another face than the line
// under it (meta-variables' italics, the words between their brackets read
// in the symbols' face) goes on into a line in the text's upright face,
// in lower case, where its sentence is still open: after an abbreviation
// inside a bracket the line leaves open ("(cf."), or where it ends in a
// bracket of the text's face glued after a name in typewriter type. A
// sentence ended outside any bracket ends there.
TEST(Paragraphs, FullLineInAnotherFaceGoesOnPastAStopOrBracketOfTheText) {
  struct Piece {
    const char* text;
    const char* face;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool continues;
  } cases[] = {
      {"a stop inside an open bracket",
       {{"l\u2019argument n\u2019a pas besoin d\u2019\u00eatre ", "SFRM1000"},
        {"\u27e8 domaine de condition \u27e9 renseign\u00e9 ", "CMSY10"},
        {"(cf.", "SFRM1000"}},
       true},
      {"a stop after the bracket closed",
       {{"l\u2019argument n\u2019a pas besoin d\u2019\u00eatre ", "SFRM1000"},
        {"\u27e8 domaine de condition \u27e9 renseign\u00e9 ", "CMSY10"},
        {"(voir).", "SFRM1000"}},
       false},
      {"a bracket of the text's face after a name",
       {{"no ", "SFTI1000"},
        {"\u27e9, \u27e8 forme substituable \u27e9 etc. de la commande ", "CMSY10"},
        {"\\miniconditext", "SFTT1000"},
        {")", "SFRM1000"}},
       true},
      {"a bracket of the symbols' face after a name",
       {{"no ", "SFTI1000"},
        {"\u27e9, \u27e8 forme substituable \u27e9 etc. de la commande ", "CMSY10"},
        {"\\miniconditext", "SFTT1000"},
        {")", "CMSY10"}},
       false},
  };
  for (const auto& c : cases) {
    std::string text;
    std::vector<TextItem> parts;
    float x = 72;
    for (const auto& p : c.pieces) {
      TextItem t = item(p.text, x, 100, 10);
      t.font_name = p.face;
      x += t.width;
      text += p.text;
      parts.push_back(std::move(t));
    }
    TextItem whole = item(text, 72, 100, 10);
    whole.font_name = c.pieces.front().face;
    whole.width = 360;
    auto a = line_of({whole});
    a.components = {parts};
    a.font_name = "CMSY10";
    TextItem next = item("page suivante). Pour un usage sp\u00e9cifique de l\u2019argument vide.", 72, 112, 10);
    next.font_name = "SFRM1000";
    auto b = line_of({next});
    a.indent = b.indent = 0;  // both at the region's edge
    EXPECT_EQ(line_continues(a, b, true, false, 0, false, false, false, 0, true, false, false), c.continues)
        << c.name;
  }
}

// The same options table whole, its head between rules: a row's
// paragraph cells wrapped over three lines or four ("font to be an out-",
// "line of OCR-B"; two cells side by side, "“sharp” OCR-B" beside
// "structed properly.") go on in that row, and a row leaving its last
// cell empty under a cell's third line still opens a row, so the table
// stays one of seven rows. Without the rules the head gives no sign of a
// typeset table's rows and a cell's third line is not taken on.
TEST(Tables, ParagraphCellsWrappedOverThreeLinesStayInTheirRow) {
  auto rows = options_table_rows(290.5f);
  rows.push_back({399.1f, {{"negative \u201csharp\u201d", 256.3f, 77}, {"structed properly.", 394.9f, 77}}});
  rows.push_back({411.1f, {{"OCR-B", 256.3f, 27}, {"Use with care", 394.9f, 60}}});
  for (const bool ruled : {true, false}) {
    std::vector<ProjectedLine> lines;
    for (const auto& [y, pieces] : rows) {
      std::vector<TextItem> items;
      for (const auto& [text, x, w] : pieces) items.push_back(test::wide(item(text, x, y, 10), w));
      lines.push_back(line_of(std::move(items)));
    }
    std::vector<ThinRule> rules;
    if (ruled) rules = {{190.5f, 139.7f, 471.9f, 0}, {204.5f, 139.7f, 471.9f, 0}, {422.5f, 139.7f, 471.9f, 0}};
    const auto regions = layout_tables(lines, rules);
    std::vector<const TableRegion*> tables;
    for (const auto& r : regions)
      if (r.block.type == BlockType::Table) tables.push_back(&r);
    if (!ruled) {
      // The fourth row's third line ends the rows above it.
      ASSERT_FALSE(tables.empty());
      EXPECT_LT(tables.front()->end_line, 8u);
      continue;
    }
    ASSERT_EQ(tables.size(), 1u);
    const auto& t = tables.front()->block;
    EXPECT_EQ(tables.front()->end_line, lines.size());
    ASSERT_EQ(t.column_count(), 4u);
    EXPECT_EQ(t.rows.size() + (t.header ? 1 : 0), 7u);
    std::vector<std::string> keys, effects;
    for (const auto& row : t.rows) keys.push_back(row[0]), effects.push_back(row[1]);
    EXPECT_NE(std::find(keys.begin(), keys.end(), "ocr-b-negative"), keys.end());
    const auto sharp = std::find(keys.begin(), keys.end(), "ocr-b-sharp");
    ASSERT_NE(sharp, keys.end());
    const auto& sharp_row = t.rows[static_cast<size_t>(sharp - keys.begin())];
    EXPECT_EQ(sharp_row[1], "Selects the OCR font to be a \u201csharp\u201d OCR-B");
    EXPECT_EQ(sharp_row[3], "The sharp fonts are not constructed properly. Use with care");
    EXPECT_NE(std::find_if(effects.begin(), effects.end(),
                           [](const std::string& c) { return c.find("of OCR-B") != std::string::npos; }),
              effects.end());
  }
}

// An item's full line ending its sentence at the measure, the next line
// at the item's hang opening in the first line's face and going on in
// another copy of it (a math alphabet drawn from the text's face is a face
// of its own in the file): the item goes on, as a paragraph's lines do.
// Where the line above stops short of the measure, the item ends there.
TEST(Classify, ItemFullLineEndingItsSentenceGoesOnIntoAnotherCopyOfItsFace) {
  const std::string text = "UWMXCI+MLMRoman10-Regular", other = "VYUQVF+MLMRoman10-Regular";
  auto set = [](std::string words, float x, float y, float end, const std::string& face) {
    TextItem t = item(std::move(words), x, y, 10);
    t.width = end - x;
    t.font_name = face;
    return t;
  };
  struct Case {
    const char* name;
    float end;  // where the item's second line ends
    bool one_item;
  } cases[] = {
      {"at the measure", 500, true},
      {"short of it", 380, false},
  };
  for (const auto& c : cases) {
    auto opening = line_of({set("\u2022", 100, 100, 105, text),
                            set("The default is to add a math skip after each quantifier sign and", 112, 100, 500, text)});
    auto full = line_of({set("each sign (except with the option for which the skip is set to zero).", 112, 112, c.end, text)});
    TextItem compare = set("Compare ", 112, 124, 150, text);
    TextItem rest = set("the sign with the skip and with no skip. Use this command in the", 150, 124, 500, other);
    TextItem run = set("Compare the sign with the skip and with no skip. Use this command in the", 112, 124, 500, other);
    run.spans = {compare, rest};
    auto next = line_of({run});
    auto last = line_of({set("preamble to set up the skip to be used in the next math versions.", 112, 136, 420, text)});
    auto after = line_of({set("\u2022", 100, 152, 105, text), set("The former is its opposite.", 112, 152, 250, text)});
    const auto blocks = classify_lines({opening, full, next, last, after});
    size_t items = 0;
    for (const auto& b : blocks) items += b.kind.type == BlockType::ListItem;
    EXPECT_EQ(items == 2 && blocks.size() == 2, c.one_item) << c.name << ": " << block_summary(blocks);
  }
}

// A table's head wrapped a word a line in each cell ("An" over
// "Gesprächen" over "teilnehmen", "Zusammen-" over "hängendes" over
// "Sprechen"), its cells centred on their columns: read row by row, the
// broken word ran on into the next row's first cell. Each column is read
// down. Cells broken at no hyphen are no sign of such a head, and lines
// whose pieces stand on no shared columns are no head at all.
TEST(Classify, WrappedHeadCellsReadDownTheirColumns) {
  struct Cell {
    const char* text;
    float x0, x1;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Cell>> rows;
    bool by_column;
  } cases[] = {
      {"a cell broken at a hyphen",
       {{{"An", 376.2f, 387.2f}, {"Zusammen-", 431.5f, 479.5f}},
        {{"Hören", 222.0f, 246.0f}, {"Lesen", 295.8f, 319.8f}, {"Gesprächen", 357.3f, 406.3f}, {"hängendes", 433.3f, 477.3f}},
        {{"teilnehmen", 359.8f, 403.8f}, {"Sprechen", 436.3f, 474.3f}}},
       true},
      {"no hyphen",
       {{{"An", 376.2f, 387.2f}, {"Zusammen", 431.5f, 479.5f}},
        {{"Hören", 222.0f, 246.0f}, {"Lesen", 295.8f, 319.8f}, {"Gesprächen", 357.3f, 406.3f}, {"hängendes", 433.3f, 477.3f}},
        {{"teilnehmen", 359.8f, 403.8f}, {"Sprechen", 436.3f, 474.3f}}},
       false},
      {"the broken cell's rest off its column",
       {{{"An", 376.2f, 387.2f}, {"Zusammen-", 431.5f, 479.5f}},
        {{"Hören", 222.0f, 246.0f}, {"Lesen", 295.8f, 319.8f}, {"Gesprächen", 357.3f, 406.3f}, {"hängendes", 483.3f, 527.3f}}},
       false},
      {"a row of the table's own right under it",
       {{{"An", 376.2f, 387.2f}, {"Zusammen-", 431.5f, 479.5f}},
        {{"Hören", 222.0f, 246.0f}, {"Lesen", 295.8f, 319.8f}, {"Gesprächen", 357.3f, 406.3f}, {"hängendes", 433.3f, 477.3f}},
        {{"teilnehmen", 359.8f, 403.8f}, {"Sprechen", 436.3f, 474.3f}},
        {{"sehr gut", 218.0f, 250.0f}, {"gut", 301.3f, 314.3f}, {"eher gut", 365.8f, 397.8f}, {"gut", 448.8f, 461.8f}}},
       false},
  };
  for (const auto& c : cases) {
    std::vector<ProjectedLine> lines;
    float y = 56.8f;
    for (const auto& row : c.rows) {
      std::vector<TextItem> cells;
      for (const auto& cell : row) {
        TextItem t = item(cell.text, cell.x0, y, 9);
        t.width = cell.x1 - cell.x0;
        cells.push_back(std::move(t));
      }
      lines.push_back(line_of(std::move(cells)));
      y += 10.96f;
    }
    const auto summary = block_summary(classify_lines(lines));
    // Read down, the columns come left to right; read across, the rows top down.
    const bool by_column = summary.starts_with("P:Hören | P:Lesen | P:An Gesprächen");
    const bool by_row = summary.starts_with("P:An Zusammen");
    EXPECT_NE(by_column, by_row) << c.name << ": " << summary;
    EXPECT_EQ(by_column, c.by_column) << c.name << ": " << summary;
    if (by_column) {
      EXPECT_TRUE(summary.ends_with("P:Zusammenhängendes Sprechen")) << summary;
    }
  }
}

// The widest label of a table set flush left stands a hair under an em
// from its value, read as one piece with it. Its row is cut where the
// value's run opens, on the values' start, whatever the letters' widths:
// wide capitals before narrow letters drew the cut by the letters' share a
// word too late; narrow letters before wide ones must not draw it early.
TEST(Tables, WidestLabelsRowIsCutWhereItsValueOpens) {
  struct Case {
    const char *label, *value;
    float label_w, value_w;  // a letter's width in each
  } cases[] = {
      {"WHOLE GRAIN", "in a fill lit silo", 7, 4},
      {"lilt filt", "MOW WHEAT WHOLE", 3.5f, 7},
  };
  for (const auto& c : cases) {
    const float value_x = 72 + c.label_w * static_cast<float>(std::string(c.label).size()) + 9;
    const char* rows[][2] = {{"Milk", "in the cold room"}, {c.label, c.value}, {"Flour", "in the mill"},
                             {"Seeds", "in the loft"}};
    std::vector<ProjectedLine> lines;
    for (int r = 0; r < 4; ++r) {
      const float y = 100 + 12 * r;
      const bool wide = r == 1;
      lines.push_back(line_of({item(rows[r][0], 72, y, 10, wide ? c.label_w : 5),
                               item(rows[r][1], value_x, y, 10, wide ? c.value_w : 5)}));
    }
    const auto t = label_value_table(lines, 0);
    ASSERT_TRUE(t.has_value()) << c.label;
    ASSERT_EQ(t->block.rows.size(), 4u) << c.label;
    EXPECT_EQ(t->block.rows[1][0], c.label);
    EXPECT_EQ(t->block.rows[1][1], c.value);
  }
}

}  // namespace
}  // namespace strata
