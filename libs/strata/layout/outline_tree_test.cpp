/*
 * Checks the document tree and picture writer by building small layout blocks by hand, running
 * them through the real functions and comparing the result, mostly as Markdown. The tree tests
 * start either at strata_tree_build, for the blocks of one page, or at build_document_tree, where
 * joining over page breaks also comes in. Helpers supply the blocks and pages, so a test states
 * just the texts and boxes its rule depends on. The picture tests write to a temporary folder and
 * follow a name from the layout to its file, its link and the image node. The last picture test
 * runs the whole path from placed text to Markdown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "libs/kiv-doc-md/md_writer.h"
#include "libs/platform/files.h"
#include "libs/strata/layout/outline_tree.h"
#include "libs/strata/layout/pdf_markdown.h"
#include "libs/strata/order/test_items.h"

namespace strata {
namespace {

namespace md = kiv::md;
using test::item;

// The text goes both into the kind and into the runs, so a test that changes one has to keep the
// other in step. Two calls without a box give paragraphs at the same spot; pass boxes wherever the
// distance between pieces matters.
LayoutBlock para(std::string text, Rect box = {72, 100, 400, 12}) {
  LayoutBlock b;
  b.kind = BlockKind::paragraph(text, false, false);
  b.runs = single_run(text, Style{}, true);
  b.bbox = box;
  return b;
}

// The items share one box, so nesting in these tests comes from the level passed in and not from
// an indent.
LayoutBlock list_item(std::string marker, std::string text, uint8_t level = 0) {
  LayoutBlock b;
  b.kind.type = BlockType::ListItem;
  b.kind.marker = marker;
  b.kind.ordered = marker != "\u2022";
  b.kind.text = text;
  b.kind.level = level;
  b.runs = single_run(text, Style{}, true);
  b.bbox = Rect{72, 100, 300, 12};
  return b;
}

// Drops one closing newline, so that expected strings can end at their last visible character. The
// check for an empty string has to come first, as back() on one is undefined.
std::string write(const md::DocNodes& nodes) {
  std::string s = md::doc_md_write_nodes(nodes);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Moves the nodes out of the segments and lets the block ranges (first, end) go; a test of those
// ranges can't use this helper.
md::DocNodes flatten(std::vector<TreeSegment> segs) {
  md::DocNodes out;
  for (auto& s : segs)
    for (auto& n : s.nodes) out.push_back(std::move(n));
  return out;
}

TEST(OutlineTree, HyphenJoinedParagraphsBecomeOne) {
  // The hyphen goes and no space takes its place: "hyph-" and "enation" give "hyphenation". The
  // position checked below shows that the joined node still carries its page.
  auto nodes = flatten(strata_tree_build({para("a word split by hyph-"), para("enation here")}, 1));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(write(nodes), "a word split by hyphenation here");
  auto pos = position_of(nodes[0]);
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->page, 1u);
}

TEST(OutlineTree, NestedListsAndMarkers) {
  // The level 1 bullet stands between two level 0 items without ending their list: "2." goes on
  // after "1." and the bullet becomes a child of the first item, so one top-level node is left.
  auto nodes = flatten(strata_tree_build(
      {list_item("1.", "one"), list_item("\u2022", "inner", 1), list_item("2.", "two")}, 1));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(write(nodes), "1. one\n   - inner\n2. two");
  // Ten digits are refused even though 1234567890 would still fit in a uint32_t, so the refusal is
  // not a matter of the value overflowing.
  EXPECT_FALSE(ordered_marker_parse("1234567890."));
  EXPECT_EQ(ordered_marker_parse("12)")->first, 12u);
}

TEST(OutlineTree, HeadingLabels) {
  LayoutBlock h;
  h.kind = BlockKind::heading("Short bold line", 2);
  // The kind makes this a heading of level 2, while the origin set next is what says how it was
  // recognised; the label checked below is "line".
  h.origin = kOriginBoldLine;
  auto nodes = flatten(strata_tree_build({h}, 3));
  ASSERT_EQ(nodes.size(), 1u);
  // Has to be an ASSERT: the two lines after it read through aux_text, which must not happen when
  // it is empty.
  ASSERT_TRUE(nodes[0].aux_text);
  EXPECT_EQ(nodes[0].aux_text->text, "line");
  EXPECT_EQ(nodes[0].aux_text->byte, 3);
}

TEST(OutlineTree, SegmentWithoutFiniteBoxHasNoPosition) {
  auto b = para("text");
  // One coordinate that is not a number is enough to leave the whole position off; the text node
  // itself is still built.
  b.bbox = Rect{NAN, 0, 1, 1};
  auto nodes = flatten(strata_tree_build({b}, 1));
  EXPECT_FALSE(position_of(nodes[0]));
}

TEST(OutlineTree, CjkSpacesRemoved) {
  md::DocNodes nodes;
  // Holds both kinds of space: the one between two CJK characters goes, while those on either side
  // of the Latin "a" stay.
  nodes.push_back(md::text_node("中 文 a 字"));
  tree_norm_cjk_spaces(nodes);
  EXPECT_EQ(nodes[0].as<md::Text>()->text, "中文 a 字");
}

// Puts finished blocks straight on a page, with fixed text so that the page is not empty. No lines
// are set, so these tests give no type sizes and rest on words, boxes and page numbers.
ProjectedPage laid_page(uint32_t number, std::vector<LayoutBlock> blocks) {
  ProjectedPage p;
  p.page_number = number;
  p.text = "some text";
  p.blocks = std::move(blocks);
  return p;
}

TEST(OutlineTree, ListsContinueAcrossPages) {
  // The next number decides: after "2." an item "3." goes on in the open list, while "5." in the
  // second tree starts a list of its own and leaves two top-level nodes.
  auto tree = build_document_tree(
      {laid_page(1, {list_item("1.", "a"), list_item("2.", "b")}), laid_page(2, {list_item("3.", "c")})});
  EXPECT_EQ(write(tree.nodes), "1. a\n2. b\n3. c");
  auto other = build_document_tree(
      {laid_page(1, {list_item("1.", "a"), list_item("2.", "b")}), laid_page(2, {list_item("5.", "c")})});
  EXPECT_EQ(other.nodes.size(), 2u);
}

TEST(OutlineTree, ParagraphsContinueAcrossPages) {
  // Joined with a space, since the first text has no sentence end and the second opens in lower
  // case.
  auto tree =
      build_document_tree({laid_page(1, {para("a sentence that goes")}), laid_page(2, {para("on here.")})});
  EXPECT_EQ(write(tree.nodes), "a sentence that goes on here.");
  // The next page opens in lower case here too, so it is the full stop alone that keeps the two
  // apart.
  auto stop = build_document_tree({laid_page(1, {para("Ends here.")}), laid_page(2, {para("next one.")})});
  EXPECT_EQ(stop.nodes.size(), 2u);
  // On the new page the paragraph run on to takes in a piece set right under
  // it (parted by the page's reading), not one a paragraph's skip below.
  auto parted = build_document_tree(
      {laid_page(1, {para("a sentence that goes")}),
       laid_page(2, {para("on here and", {72, 100, 400, 24}), para("then on", {72, 126, 400, 12}),
                     para("and stands apart", {72, 150, 400, 12})})});
  // The first piece on page 2 ends at 100 + 24 = 124 and the next starts at 126, a gap of 2, so it
  // is taken in. That one ends at 138 and the last starts at 150, a gap of 12, a full line's
  // height, so it stays a paragraph of its own.
  EXPECT_EQ(write(parted.nodes), "a sentence that goes on here and then on\n\nand stands apart");
  // A word broken by a hyphen over the break: in lower case, or in capitals.
  struct Case {
    const char* first;
    const char* next;
    // A blank line inside the wanted text means that the two pieces stay separate nodes, with the
    // hyphen left in place.
    const char* want;
  } cases[] = {
      {"the configu-", "ration works.", "the configuration works."},
      {"THE AU-", "THORS SHALL NOT", "THE AUTHORS SHALL NOT"},
      {"THE AU-", "Thors shall not", "THE AU-\n\nThors shall not"},
      {"the au-", "THORS SHALL", "the au-\n\nTHORS SHALL"},
      // A compound's own hyphen before a capitalised word stays and runs on.
      {"from Harcourt-", "Brace in 1990.", "from Harcourt-Brace in 1990."},
  };
  for (const auto& c : cases) {
    auto t = build_document_tree({laid_page(1, {para(c.first)}), laid_page(2, {para(c.next)})});
    EXPECT_EQ(write(t.nodes), c.want) << c.first;
  }
}

// An index entry whole after its leader ending the page, and the next
// page opening with an entry whose one-dot leader was dropped, its term of
// words before its references: two entries.
TEST(OutlineTree, IndexEntryEndingAPageTakesNoEntryAfterItsTerm) {
  // By the plain rule these would join, as the first text has no sentence end and the second opens
  // in lower case. The shape of an index entry has to win over that rule.
  auto t = build_document_tree(
      {laid_page(1, {para("\\hyperanchor . . . . . . . . . . . . 41")}),
       laid_page(2, {para("hyperref document class 22, 24, 26, 27, 31, 40, 41, 64, 65, 68\u201370, 90, 92, 93")})});
  EXPECT_EQ(write(t.nodes), "\\hyperanchor . . . . . . . . . . . . 41\n\nhyperref document class 22, 24, 26, 27, 31, "
                            "40, 41, 64, 65, 68\u201370, 90, 92, 93");
}

// Takes the head first, the other way round from BlockKind::table, which wants the rows first. The
// box ends at 100 + 60 = 160, the edge that paragraphs placed under a table are measured from.
LayoutBlock table(std::vector<std::string> head, std::vector<std::vector<std::string>> rows) {
  LayoutBlock b;
  b.kind = BlockKind::table(std::move(rows), std::move(head));
  b.bbox = Rect{72, 100, 400, 60};
  return b;
}

// A table going on over page breaks under its repeated head: one table, the
// head once, over as many pages as it runs; a row broken over the break
// ends its cells with the words read as the head's going on; words that are
// the head's own second line on the first page are no row's. The notes at
// the foot of a page between stay after the table, a note's lines set
// right under each other whatever they open with.
TEST(OutlineTree, TablesContinueAcrossPages) {
  using Rows = std::vector<std::vector<std::string>>;
  // The head most pages repeat. Where a later page has more in it, "Notes week" against "Notes",
  // the extra word is the end of the broken row's cell: "oiled each" becomes "oiled each week".
  // This does not hold when the extra words already stand as a row under the first page's head, as
  // with "the day"; then the two tables stay apart.
  const std::vector<std::string> head{"Lathe", "Care", "Notes"};
  // Neighbouring pages are told by their page numbers and not by their place in the vector: pages
  // 1 and 3, handed over one after the other, keep two tables, and the second keeps "Notes week"
  // as its head.
  struct Case {
    const char* name;
    // The boxes of the notes carry the rule for what may stand between two parts of a table. A
    // note at 700 ends at 712; a next line at 714 or 711.5 still belongs to it, and the table goes
    // on. One at 724 leaves a gap of 12, counts as text of its own, and the tables stay two.
    std::vector<ProjectedPage> pages;
    // A row with an empty first cell atop the next page flows into the last row where that row has
    // words to go on from: "or 2" and "after use" turn "Tier 1" and "oiled" into "Tier 1 or 2" and
    // "oiled after use". It stays a row when it has words over an empty cell, or when the last row
    // itself stands under a group's label.
    const char* want;
  } cases[] = {
      {"over two breaks",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled"}})}),
        laid_page(2, {table(head, Rows{{"Lathe 2", "Tier 2", "kept dry"}})}),
        laid_page(3, {table(head, Rows{{"Lathe 3", "Tier 1", "oiled"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled |\n"
       "| Lathe 2 | Tier 2 | kept dry |\n| Lathe 3 | Tier 1 | oiled |"},
      {"a row broken over the break",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled each"}})}),
        laid_page(2, {table({"Lathe", "Care", "Notes week"}, Rows{{"Lathe 2", "Tier 2", "kept dry"}})}),
        laid_page(3, {table({"Lathe", "Care", "Notes kept"}, Rows{{"Lathe 3", "Tier 1", "oiled"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled each week |\n"
       "| Lathe 2 | Tier 2 | kept dry kept |\n| Lathe 3 | Tier 1 | oiled |"},
      {"the head's second line read as a row on the first page",
       {laid_page(1, {table({"Lathe", "Care", "Notes of"},
                            Rows{{"", "", "the day"}, {"Lathe 1", "Tier 1", "oiled"}})}),
        laid_page(2,
                  {table({"Lathe", "Care", "Notes of the day"}, Rows{{"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes of |\n|---|---|---|\n|  |  | the day |\n| Lathe 1 | Tier 1 | oiled |\n\n"
       "| Lathe | Care | Notes of the day |\n|---|---|---|\n| Lathe 2 | Tier 2 | kept dry |"},
      {"the head's second line read as a row on both pages, the broken row's words after it",
       {laid_page(1, {table(head, Rows{{"of", "the", "day"}, {"Lathe 1", "Tier 1", "oiled each"}})}),
        laid_page(2, {table(head, Rows{{"of", "the", "day week"}, {"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| of | the | day |\n| Lathe 1 | Tier 1 | oiled each week |\n"
       "| Lathe 2 | Tier 2 | kept dry |"},
      {"the head's second line read as a row on both pages, repeated alone",
       {laid_page(1, {table(head, Rows{{"of", "the", "day"}, {"Lathe 1", "Tier 1", "oiled"}})}),
        laid_page(2, {table(head, Rows{{"of", "the", "day"}, {"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| of | the | day |\n| Lathe 1 | Tier 1 | oiled |\n"
       "| Lathe 2 | Tier 2 | kept dry |"},
      {"the notes at the first page's foot between",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled each"}}),
                      para("1 The lathe was bought second hand", {72, 700, 400, 12}),
                      para("in 1990, from a school.", {72, 714, 400, 12})}),
        laid_page(2, {table({"Lathe", "Care", "Notes week"}, Rows{{"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled each week |\n"
       "| Lathe 2 | Tier 2 | kept dry |\n\n1 The lathe was bought second hand\n\nin 1990, from a school."},
      {"the notes at the foot of the two pages before between",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled"}}),
                      para("1 The lathe was bought second hand in 1990.", {72, 700, 400, 12})}),
        laid_page(2, {table(head, Rows{{"Lathe 2", "Tier 2", "kept dry"}}),
                      para("2 The shed was built again in 2019.", {72, 700, 400, 12})}),
        laid_page(3, {table(head, Rows{{"Lathe 3", "Tier 1", "oiled"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled |\n"
       "| Lathe 2 | Tier 2 | kept dry |\n| Lathe 3 | Tier 1 | oiled |\n\n"
       "1 The lathe was bought second hand in 1990.\n\n2 The shed was built again in 2019."},
      {"a note's next sentence opening the line right under its first",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled"}}),
                      para("1 The lathe was bought second hand.", {72, 700, 400, 12}),
                      para("However, its bed was ground again.", {72, 711.5f, 400, 12})}),
        laid_page(2, {table(head, Rows{{"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled |\n"
       "| Lathe 2 | Tier 2 | kept dry |\n\n"
       "1 The lathe was bought second hand.\n\nHowever, its bed was ground again."},
      {"a paragraph a paragraph's skip under the notes",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled"}}),
                      para("1 The lathe was bought second hand.", {72, 700, 400, 12}),
                      para("The lathes are oiled before they are put away.", {72, 724, 400, 12})}),
        laid_page(2, {table(head, Rows{{"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled |\n\n"
       "1 The lathe was bought second hand.\n\nThe lathes are oiled before they are put away.\n\n"
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 2 | Tier 2 | kept dry |"},
      {"the notes of the two pages before, a page between",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled"}}),
                      para("1 The lathe was bought second hand in 1990.", {72, 700, 400, 12})}),
        laid_page(2, {table(head, Rows{{"Lathe 2", "Tier 2", "kept dry"}}),
                      para("2 The shed was built again in 2019.", {72, 700, 400, 12})}),
        laid_page(4, {table(head, Rows{{"Lathe 3", "Tier 1", "oiled"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled |\n"
       "| Lathe 2 | Tier 2 | kept dry |\n\n"
       "1 The lathe was bought second hand in 1990.\n\n2 The shed was built again in 2019.\n\n"
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 3 | Tier 1 | oiled |"},
      {"a paragraph of text between",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled"}}),
                      para("The lathes are oiled before they are put away.", {72, 700, 400, 12})}),
        laid_page(2, {table(head, Rows{{"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled |\n\n"
       "The lathes are oiled before they are put away.\n\n"
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 2 | Tier 2 | kept dry |"},
      {"a row broken over the break under a head in the body's face, read as a row of its own",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled each"}, {"Lathe 2", "Tier 2", "kept"}})}),
        laid_page(2, {table(head, Rows{{"", "", "dry all winter"}, {"Lathe 3", "Tier 1", "oiled"}})}),
        laid_page(3, {table(head, Rows{{"", "or 2", "after use"}, {"Lathe 4", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled each |\n"
       "| Lathe 2 | Tier 2 | kept dry all winter |\n| Lathe 3 | Tier 1 or 2 | oiled after use |\n"
       "| Lathe 4 | Tier 2 | kept dry |"},
      {"the head's second line read as a row on both pages, the broken row's lines a row under it",
       {laid_page(1, {table(head, Rows{{"of", "the", "day"}, {"Lathe 1", "Tier 1", "oiled each"}})}),
        laid_page(
            2,
            {table(head, Rows{{"of", "the", "day"}, {"", "", "week"}, {"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| of | the | day |\n| Lathe 1 | Tier 1 | oiled each week |\n"
       "| Lathe 2 | Tier 2 | kept dry |"},
      {"rows under a label set once for a group, one of them atop the next page",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled"}, {"", "Tier 2", "kept dry"}})}),
        laid_page(2, {table(head, Rows{{"", "Tier 1", "oiled"}, {"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled |\n|  | Tier 2 | kept dry |\n"
       "|  | Tier 1 | oiled |\n| Lathe 2 | Tier 2 | kept dry |"},
      {"a row atop the next page with words where the last row's cell is empty",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "", "oiled"}})}),
        laid_page(2, {table(head, Rows{{"", "Tier 2", ""}, {"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 |  | oiled |\n|  | Tier 2 |  |\n"
       "| Lathe 2 | Tier 2 | kept dry |"},
      {"a page between",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "Tier 1", "oiled each"}})}),
        laid_page(3, {table({"Lathe", "Care", "Notes week"}, Rows{{"Lathe 2", "Tier 2", "kept dry"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 | Tier 1 | oiled each |\n\n"
       "| Lathe | Care | Notes week |\n|---|---|---|\n| Lathe 2 | Tier 2 | kept dry |"},
      {"the lines carried over an earlier break left a row of their own, then a row broken at the next",
       {laid_page(1, {table(head, Rows{{"Lathe 1", "", "oiled each"}})}),
        laid_page(2, {table(head, Rows{{"", "Tier 2", "week"}, {"Lathe 2", "Tier 2", "kept"}})}),
        laid_page(3, {table(head, Rows{{"", "", "dry all winter"}, {"Lathe 3", "Tier 1", "oiled"}})})},
       "| Lathe | Care | Notes |\n|---|---|---|\n| Lathe 1 |  | oiled each |\n|  | Tier 2 | week |\n"
       "| Lathe 2 | Tier 2 | kept dry all winter |\n| Lathe 3 | Tier 1 | oiled |"},
      {"a table opening its page with lines carried from a part not read as a table, then a row broken",
       {laid_page(1, {para("The lathes of the shed.")}),
        laid_page(2,
                  {table(head, Rows{{"", "", "bought second hand"}, {"Lathe 1", "Tier 1", "oiled each"}})}),
        laid_page(3, {table(head, Rows{{"", "", "week"}, {"Lathe 2", "Tier 2", "kept dry"}})})},
       "The lathes of the shed.\n\n| Lathe | Care | Notes |\n|---|---|---|\n|  |  | bought second hand |\n"
       "| Lathe 1 | Tier 1 | oiled each week |\n| Lathe 2 | Tier 2 | kept dry |"},
  };
  // The whole Markdown is compared, so a head repeated, a row out of order or a note put before
  // its table fails the case as surely as a wrong word.
  for (auto& c : cases) EXPECT_EQ(write(build_document_tree(std::move(c.pages)).nodes), c.want) << c.name;
}

// Two paragraphs of a page parted inside a word join as one: over a
// hyphenation the hyphen goes, at a hyphen the text has written it stays.
TEST(OutlineTree, ParagraphsPartedInsideAWordJoin) {
  // Both paragraphs carry the same default box, so this test says nothing about how far apart two
  // pieces may stand.
  auto soft = build_document_tree({laid_page(1, {para("the configu-"), para("ration works.")})});
  EXPECT_EQ(write(soft.nodes), "the configuration works.");
  // The "e" before the hyphen is a single letter, so the hyphen is taken as part of the word:
  // "e-mail" and not "email".
  auto written = build_document_tree({laid_page(1, {para("send an e-"), para("mail now.")})});
  EXPECT_EQ(write(written.nodes), "send an e-mail now.");
}

// A paragraph whose last run is a code span still runs on across the page
// break; the space before the code span stays.
TEST(OutlineTree, ParagraphEndingInCodeSpanContinuesAcrossPages) {
  // Builds the block with its full plain text, then replaces the runs by two: words ending in a
  // space, and the code span. Losing that space would give "function`make_tree`".
  auto ends_in_code = [] {
    LayoutBlock b = para("call the function make_tree");
    b.runs = single_run("call the function ", Style{}, true);
    Style code;
    code.code = true;
    b.runs.push_back(InlineRun::text_run("make_tree", code, true));
    return b;
  };
  // Neither case has a sentence end before the break, so the next page's first letter decides:
  // "and" runs on, "Then" opens a new paragraph.
  struct Case {
    std::string next;
    std::string want;
  } cases[] = {
      {"and go on.", "call the function `make_tree` and go on."},
      {"Then stop.", "call the function `make_tree`\n\nThen stop."},
  };
  for (const auto& c : cases) {
    auto tree = build_document_tree({laid_page(1, {ends_in_code()}), laid_page(2, {para(c.next)})});
    EXPECT_EQ(write(tree.nodes), c.want) << c.next;
  }
}

TEST(Asides, TextTests) {
  // A caption needs the word, a number and some text after them. "Figure 1" lacks the text,
  // "Figure shows" the number, and the plural is refused even with both; the short form "Fig. 4."
  // and the Chinese form pass.
  struct Case {
    const char* text;
    bool caption;
  } captions[] = {{"Figure 1: The setup", true}, {"Figure 1", false},       {"Figures 2: plural", false},
                  {"图 3 结构示意", true},       {"Fig. 4. Results", true}, {"Figure shows", false}};
  for (auto c : captions) EXPECT_EQ(is_figure_caption(c.text), c.caption) << c.text;
  EXPECT_TRUE(is_footnote_like("1 The authors thank the reviewers for comments"));
  // Differs from the line above in two ways, being shorter and going on in lower case, so it does
  // not show which of the two makes the test refuse it.
  EXPECT_FALSE(is_footnote_like("1 the authors"));
  // Digits in the closing parentheses count, as an equation's number does; a letter, as in "(a)",
  // does not.
  EXPECT_TRUE(ends_with_paren_number("E = mc^2 (12)"));
  EXPECT_FALSE(ends_with_paren_number("see (a)"));
  // Each CJK character counts as a word, having no spaces to part it from the next: 2 Latin words
  // and 2 characters make 4.
  EXPECT_EQ(word_count("two words 中文"), 4u);
  // The opening parenthesis is passed over and the "c" after it decides.
  EXPECT_TRUE(starts_lower_or_cjk("(continued) text"));
  EXPECT_TRUE(aside_ends_sentence("Done."));
  // One stop ends a sentence, but two in a row do not, though the last character is the same.
  EXPECT_FALSE(aside_ends_sentence("Trailing.."));
}

TEST(Pictures, WriteUniqueReusesAndNumbers) {
  platform::TempDir dir;
  auto a = image_write_unique(dir.path() / "image_p1_0.png", "AAAA");
  // The same name with the same bytes gives back the file already there instead of a numbered
  // copy, so writing a document's pictures again does not pile up files.
  auto again = image_write_unique(dir.path() / "image_p1_0.png", "AAAA");
  EXPECT_EQ(a, again);
  auto b = image_write_unique(dir.path() / "image_p1_0.png", "BBBB");
  EXPECT_EQ(b.filename(), "image_p1_0-2.png");
  // The search goes on past taken numbers: the plain name holds "AAAA" and "-2" holds "BBBB", both
  // different from "CCCC", so this one gets "-3".
  auto c = image_write_unique(dir.path() / "image_p1_0.png", "CCCC");
  EXPECT_EQ(c.filename(), "image_p1_0-3.png");
  auto noext = image_write_unique(dir.path() / "plain", "x");
  auto noext2 = image_write_unique(dir.path() / "plain", "y");
  // The number stands before the extension where there is one, and at the very end where there is
  // none.
  EXPECT_EQ(noext2.filename(), "plain-2");
  (void)noext;
  // Joining an empty name leaves a path that ends in a separator and has no file name, which is
  // refused by an exception rather than written.
  EXPECT_THROW(image_write_unique(dir.path() / "", "x"), std::invalid_argument);
  auto claimed = claimed_names(dir.path());
  // Numbered names count as claimed too, not just the names that were asked for.
  EXPECT_NE(std::find(claimed.begin(), claimed.end(), "image_p1_0-2.png"), claimed.end());
}

TEST(Pictures, UnwritablePictureLosesItsNode) {
  platform::TempDir dir;
  PageImage pic;
  pic.name = "p1_0";
  pic.format = "png";
  pic.png = "PNGDATA";
  // Neither folder exists, so the write fails. That is reported through the result, with a count
  // of 0 and an empty link, and not by an exception.
  auto written = write_pictures({pic}, dir.path() / "missing" / "deeper", "img/");
  EXPECT_EQ(written.image_count, 0u);
  // Asserted before the lookup below, because operator[] on a missing key would insert an empty
  // link and let that check pass for the wrong reason.
  ASSERT_TRUE(written.links.count("image_p1_0.png"));
  EXPECT_FALSE(written.links["image_p1_0.png"]);
  md::DocNodes nodes;
  // The second picture was never extracted (too large): no file, no link.
  for (const char* url : {"image_p1_0.png", "image_p1_1.png"}) {
    // Each image sits alone in a paragraph. Dropping the image must take the emptied paragraph
    // with it, or the list checked at the end would still hold two nodes.
    md::Image img;
    img.url = url;
    md::DocNodes kids;
    kids.push_back(md::DocNode(img));
    nodes.push_back(md::paragraph(std::move(kids)));
  }
  // The two pictures reach the same end by different ways: the first is in the map with no link,
  // the second is not in the map at all.
  rewrite_image_links(nodes, written.links);
  EXPECT_TRUE(nodes.empty());
}

TEST(Pictures, RecodedPicturesTakeTheirNewNameAndBytes) {
  platform::TempDir dir;
  PageImage big, already;
  big.name = "p2_0";
  big.format = "png";
  big.png = "PNG-BYTES";
  // The same name as the first picture but another format, so the layout names differ. They clash
  // once the first has been turned into webp.
  already.name = "p2_0";
  already.format = "webp";
  already.png = "OTHER-WEBP";
  PictureRecode recode = [](std::string name, std::string bytes) {
    // The size is tested first because name.size() - 4 would wrap round for a shorter name. Both
    // returns have to yield the same pair type, as the lambda's return type is deduced from them.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
      return std::pair(name.substr(0, name.size() - 4) + ".webp", "WEBP:" + bytes);
    return std::pair(std::move(name), std::move(bytes));
  };
  auto written = write_pictures({big, already}, dir.path(), "img/", recode);
  EXPECT_EQ(written.image_count, 2u);
  // The layout names stay the keys; the links name the files written.
  EXPECT_EQ(written.links["image_p2_0.png"], "img/image_p2_0.webp");
  // The picture already in webp comes second, finds its own name taken by the converted one with
  // other bytes, and is written as "-2". Its key stays as it was, which is how its image node
  // still finds the right file.
  EXPECT_EQ(written.links["image_p2_0.webp"], "img/image_p2_0-2.webp");
  EXPECT_EQ(platform::read_file(dir.path() / "image_p2_0.webp"), "WEBP:PNG-BYTES");
  EXPECT_EQ(platform::read_file(dir.path() / "image_p2_0-2.webp"), "OTHER-WEBP");
  // Recoding comes before the write, so no file is left under the old name.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "image_p2_0.png"));
}

TEST(PdfMarkdown, PagesToBodyWithPictures) {
  platform::TempDir dir;
  PageText page;
  page.width = 612;
  page.height = 792;
  page.items = {item("Title Of Document", 72, 60, 20, 10)};
  // The lines start at 100, 113, 126, 139 and 152, close enough to be read as one paragraph and
  // well above the picture at 300.
  for (int i = 0; i < 5; ++i)
    page.items.push_back(
        item("body line " + std::to_string(i) + " of the text", 72, 100.0f + i * 13, 11, 5.5f));
  ImageBox box;
  // This name ties the two halves of a picture together: the box says where it stands on the page,
  // and the PageImage of the same name below brings its bytes.
  box.name = "p1_0";
  box.x = 72;
  box.y = 300;
  box.width = 100;
  box.height = 100;
  page.images.push_back(box);
  PageImage pic;
  pic.name = "p1_0";
  pic.format = "png";
  pic.png = "PNGDATA";
  PdfMarkdownOptions opt;
  opt.images_folder = dir.path() / "pics";
  // The folder is made before the call, since a picture whose folder is missing loses its link, as
  // the test of the unwritable picture shows.
  std::filesystem::create_directories(*opt.images_folder);
  auto out = pdf_markdown_from_pages({page}, {}, {pic}, opt);
  EXPECT_EQ(out.first_heading, "Title Of Document");
  EXPECT_EQ(out.image_count, 1u);
  // The link starts with the folder's own name, "pics", and not with its full path in the
  // temporary directory.
  EXPECT_NE(out.body.find("![](pics/image_p1_0.png)"), std::string::npos) << out.body;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pics" / "image_p1_0.png"));
  // rfind with position 0 can match at the very start and nowhere else, so this checks that the
  // body begins with the heading and the first line.
  EXPECT_EQ(out.body.rfind("# Title Of Document\n\nbody line 0 of the text", 0), 0u) << out.body;
}

// A box's lines read as a table, its last line read apart as a paragraph
// right under it: a word broken at the last row's end has its rest open the
// paragraph. The word is whole in its cell; a paragraph set further down
// keeps its words, and a one-letter word's hyphen stays.
TEST(OutlineTree, WordBrokenAtATablesEndIsWholeInItsCell) {
  using Rows = std::vector<std::vector<std::string>>;
  // The table ends at 160, so a y of 163 puts the paragraph 3 below it, close enough to give up
  // its first word, while 200 leaves a gap of 40 and nothing moves.
  auto page = [](const char* cell, const char* next, float y) {
    return laid_page(1, {table({"M", "The first holds the formal part."}, Rows{{"T", cell}}),
                         para(next, {72, y, 400, 12})});
  };
  struct Case {
    const char* name;
    ProjectedPage page;
    // What moves is the first word with its punctuation: "x-" takes "axis," and the paragraph
    // starts at "from". When "ables" is all the paragraph has, it disappears instead of staying as
    // an empty node.
    const char* want;
  } cases[] = {
      {"right under the table", page("the second all the vari-", "ables of the module.", 163),
       "| M | The first holds the formal part. |\n|---|---|\n| T | the second all the variables |\n\n"
       "of the module."},
      {"a one-letter word's hyphen", page("drawn along the x-", "axis, from the left.", 163),
       "| M | The first holds the formal part. |\n|---|---|\n| T | drawn along the x-axis, |\n\nfrom the "
       "left."},
      {"the word alone under the table", page("the second all the vari-", "ables", 163),
       "| M | The first holds the formal part. |\n|---|---|\n| T | the second all the variables |"},
      {"a paragraph further down", page("the second all the vari-", "ables of the module.", 200),
       "| M | The first holds the formal part. |\n|---|---|\n| T | the second all the vari- |\n\n"
       "ables of the module."},
  };
  for (auto& c : cases) EXPECT_EQ(write(build_document_tree({std::move(c.page)}).nodes), c.want) << c.name;
}

// A cell's line ending in a word broken at a hyphen takes the rest of the
// word back from the cell under it; a cell that is no line of running text
// keeps its hyphen and the cell under it its words: a lone prefix over
// another ("pre-" over "post-"), a value written with hyphens round it
// ("-NoValue-" over "foo").
TEST(OutlineTree, TableRowsJoinOnlyLinesOfWords) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    // In the first case "ri-" takes "ght" from the row below, which keeps "edge". In the second
    // nothing is left in the lower row, so the row goes as well. "pre-" and "-NoValue-" stand
    // alone in their cells and not at the end of a line of words, so they take nothing.
    Rows rows;
    // Holds the body rows alone; the head and its rule are the same for each case and are put in
    // front when comparing.
    const char* want;
  } cases[] = {
      {"a line of words", Rows{{"1", "the figures read from the left to the ri-"}, {"2", "ght edge"}},
       "| 1 | the figures read from the left to the right |\n| 2 | edge |"},
      {"the rest alone in its row", Rows{{"", "the figures read from the left to the ri-"}, {"", "ght"}},
       "|  | the figures read from the left to the right |"},
      {"a prefix alone", Rows{{"1", "pre-"}, {"2", "post-"}}, "| 1 | pre- |\n| 2 | post- |"},
      {"a value in hyphens", Rows{{"o m", "-NoValue-"}, {"o o", "foo"}},
       "| o m | -NoValue- |\n| o o | foo |"},
  };
  for (auto& c : cases) {
    auto md = write(build_document_tree({laid_page(1, {table({"Key", "Text"}, c.rows)})}).nodes);
    EXPECT_EQ(md, std::string("| Key | Text |\n|---|---|\n") + c.want) << c.name;
  }
}

}  // namespace
}  // namespace strata
