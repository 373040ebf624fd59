// The table builder, the asset store, list nesting and labels, block styles and header detection.
#include <gtest/gtest.h>

#include "libs/parchy/error.h"
#include "libs/parchy/model/table.h"
#include "libs/parchy/shared/header.h"
#include "libs/parchy/shared/list.h"
#include "libs/parchy/shared/text.h"

namespace parchy {
namespace {

// One text paragraph is the usual cell content here. Even para(" ") leaves blocks non-empty, so
// shape shows 'C' for it, and an 'e' needs a cell with no blocks.
std::vector<Block> para(const std::string& t) { return {Block::paragraph({Inline::make_text(t)})}; }

// Row shapes: "C" a cell, "-" an absent (covered) entry, "e" an empty padding cell.
std::vector<std::string> shape(const Block& t) {
  std::vector<std::string> out;
  for (const auto& row : t.rows) {
    std::string s;
    for (const auto& c : row) s += !c ? '-' : (c->blocks.empty() ? 'e' : 'C');
    out.push_back(s);
  }
  return out;
}

// "a" spans two rows and claims position (1,0). Placing "c" first fills that position with an
// absent entry, then puts the cell in column 1, which gives "-C".
TEST(TableBuilder, RowSpanPushesNextCellRight) {
  TableBuilder tb;
  tb.new_row();
  tb.place(para("a"), 2, 1);
  tb.place(para("b"), 1, 1);
  tb.new_row();
  tb.place(para("c"), 1, 1);
  Block t = tb.finish(0);
  EXPECT_EQ(shape(t), (std::vector<std::string>{"CC", "-C"}));
}

// "b" claims (1,1) from the row above, so "c" asks for three columns but gets one. No later cell
// consumes the claim in row 1, so finish adds the trailing "-".
TEST(TableBuilder, ColumnSpanCutAtReservation) {
  TableBuilder tb;
  tb.new_row();
  tb.place(para("a"), 1, 1);
  tb.place(para("b"), 2, 1);
  tb.new_row();
  tb.place(para("c"), 1, 3);
  Block t = tb.finish(0);
  EXPECT_EQ(t.rows[1][0]->col_span, 1u);
  EXPECT_EQ(shape(t), (std::vector<std::string>{"CC", "C-"}));
}

// "b" sits in the second of two rows and asks for three, so it claims rows that are never started.
// finish ignores those claims and trims the span to the one row left.
TEST(TableBuilder, SpansClampedAndReservationsPastEndDropped) {
  TableBuilder tb;
  tb.new_row();
  tb.place(para("a"), 1, 1);
  tb.new_row();
  tb.place(para("b"), 3, 1);
  Block t = tb.finish(0);
  EXPECT_EQ(t.rows[1][0]->row_span, 1u);
}

// Row 1 ends after column 0 while "c" still covers column 2. finish must fill column 1 with an
// empty cell so that the absent entry lands in the right column.
TEST(TableBuilder, ShortRowPaddedUpToReservedColumn) {
  TableBuilder tb;
  tb.new_row();
  tb.place(para("a"), 1, 1);
  tb.place(para("b"), 1, 1);
  tb.place(para("c"), 2, 1);
  tb.new_row();
  tb.place(para("d"), 1, 1);
  Block t = tb.finish(0);
  EXPECT_EQ(shape(t), (std::vector<std::string>{"CCC", "Ce-"}));
}

// Rows 1 and 2 each hold an entry covered by "a" plus a blank cell. When covered entries count as
// blank, both rows are dropped and one remains; with keep_covered the absent entries hold all
// three rows.
TEST(TableBuilder, TrailingBlankRowsAndKeepCovered) {
  for (bool keep : {false, true}) {
    TableBuilder tb;
    tb.set_keep_covered(keep);
    tb.new_row();
    tb.place(para("a"), 3, 1);
    tb.new_row();
    tb.place(para(" "), 1, 1);
    tb.new_row();
    tb.place({}, 1, 1);
    Block t = tb.finish(0);
    EXPECT_EQ(t.rows.size(), keep ? 3u : 1u);
  }
}

// Each placement costs row_span * col_span - 1. The first two add up to exactly 4,000,000, which
// is still accepted, so the limit is inclusive and one more covered position throws.
TEST(TableBuilder, ExpansionBudget) {
  TableBuilder ok;
  ok.new_row();
  ok.place({}, 2000, 2000);  // 3,999,999 extra
  ok.place({}, 1, 2);        // 4,000,000 extra
  TableBuilder over;
  over.new_row();
  over.place({}, 2000, 2000);
  over.place({}, 1, 2);
  try {
    over.place({}, 1, 2);
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.message(),
              "resource limit exceeded (max_expansion): table span expansion exceeds the content budget");
  }
}

// A short row is not padded when no span reaches past its end, so the second row stays one entry
// wide. The header count passes through unchanged.
TEST(TableBuilder, PlainRows) {
  EXPECT_TRUE(TableBuilder::from_plain_rows({}, 0).rows.empty());
  Block t = TableBuilder::from_plain_rows({{para("a"), para("b")}, {para("c")}}, 1);
  EXPECT_EQ(shape(t), (std::vector<std::string>{"CC", "C"}));
  EXPECT_EQ(t.header_rows, 1u);
}

// A repeated add returns the first index and keeps the first bytes, so the total stays at 4 and
// the longer data is ignored. The second asset then fills the cap exactly, and a single further
// byte throws. Taking the assets also resets the total.
TEST(AssetStore, DuplicatesAndCap) {
  AssetStore s;
  EXPECT_EQ(s.add("image/png", "a.png", "1234"), 0u);
  EXPECT_EQ(s.add("image/png", "a.png", "99999999"), 0u);
  EXPECT_EQ(s.total(), 4u);
  EXPECT_EQ(s.add("image/png", "b.png", std::string(AssetStore::kMaxTotalBytes - 4, 'x')), 1u);
  try {
    s.add("image/png", "c.png", "x");
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.limit(), "max_asset_total_bytes");
  }
  auto taken = s.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].data, "1234");
  EXPECT_EQ(s.total(), 0u);
}

// Letters carry on after z with two characters: 28 is 26 + 2, hence "ab". Numbers a format can't
// express fall back to decimal, as with Roman 4000 and letter 0, while bullets ignore the number
// and take no dot.
TEST(ListLabels, Formats) {
  struct Case {
    NumberFormat f;
    std::uint64_t n;
    const char* label;
  };
  for (Case c : {Case{NumberFormat::Decimal, 12, "12."}, Case{NumberFormat::LowerLetter, 28, "ab."},
                 Case{NumberFormat::LowerLetter, 26, "z."}, Case{NumberFormat::UpperRoman, 4000, "4000."},
                 Case{NumberFormat::UpperRoman, 4, "IV."}, Case{NumberFormat::LowerRoman, 1994, "mcmxciv."},
                 Case{NumberFormat::Bullet, 3, "-"}, Case{NumberFormat::UpperLetter, 0, "0."}})
    EXPECT_EQ(render_default_label(c.f, c.n), c.label);
}

TEST(ListNesting, SplitsOnGapsAndNestsDeeperItems) {
  auto item = [](std::uint64_t level, std::uint64_t number, NumberFormat f = NumberFormat::Decimal) {
    FlatListItem i;
    i.blocks = para("x");
    i.level = level;
    i.list_id = 1;
    i.format = f;
    i.number = number;
    return i;
  };
  // The jump from 2 to 4 ends the first list, and the second starts at 4 so the visible numbering
  // survives.
  auto lists = nest_list_items({item(0, 1), item(0, 2), item(0, 4)});
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1].start, 4u);
  // A level 1 item with no parent gets a bullet list whose first item holds the nested list. The
  // level 0 item then opens a second list, and the last item nests under it, so that item holds
  // its paragraph and a list.
  lists = nest_list_items({item(1, 1), item(0, 1), item(1, 1)});
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].numbering, NumberFormat::Bullet);
  EXPECT_TRUE(lists[0].items[0].blocks[0].kind == BlockKind::List);
  EXPECT_EQ(lists[1].items[0].blocks.size(), 2u);
  EXPECT_TRUE(nest_list_items({}).empty());
}

TEST(BlockStyles, ClassifyAndGroup) {
  // The "_20_" in a style name counts as a space, and outer spaces and letter case don't matter.
  // "Quote 2" shows that starting with a known name is not enough for a match.
  EXPECT_EQ(classify_block_style("Intense_20_Quote"), BlockStyle::Quote);
  EXPECT_EQ(classify_block_style("  Block Text "), BlockStyle::Quote);
  EXPECT_EQ(classify_block_style("QUOTATIONS"), BlockStyle::Quote);
  EXPECT_EQ(classify_block_style("Source Code"), BlockStyle::Code);
  EXPECT_EQ(classify_block_style("Quote 2"), BlockStyle::None);
  std::vector<Block> out;
  BlockStyleGroup g;
  // Consecutive code lines merge into one block joined by newlines, and the empty line survives as
  // "\n\n". The switch to Quote ends that block, so two blocks come out.
  g.add(BlockStyle::Code, {Inline::make_text("a")}, out);
  g.add(BlockStyle::Code, {}, out);
  g.add(BlockStyle::Code, {Inline::make_text("b")}, out);
  // A paragraph holding just a comment marker has no visible text but must be kept, or the comment
  // would lose its anchor. The blank paragraph after it is dropped, leaving one.
  g.add(BlockStyle::Quote, {Inline::marker(InlineKind::CommentStart, "1")}, out);
  g.add(BlockStyle::Quote, {Inline::make_text(" ")}, out);
  g.flush(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "a\n\nb");
  ASSERT_EQ(out[1].blocks.size(), 1u);
  EXPECT_TRUE(out[1].blocks[0].inlines[0].is_marker());
}

TEST(PlainText, BlocksAndInlines) {
  std::vector<Inline> in = {Inline::make_text("Done"), Inline::checkbox(true), Inline::make_text("later"),
                            Inline::note_ref("x"), Inline::image("pic", "", std::nullopt)};
  // Inlines are joined without separators: a ticked checkbox reads "[x]", the note reference adds
  // nothing and the image gives its alternative text.
  EXPECT_EQ(inline_plain_text(in), "Done[x]laterpic");
  Block t = TableBuilder::from_plain_rows({{para("a"), para("b")}, {para("c")}}, 0);
  EXPECT_EQ(block_plain_text(t), "a b c");
  // Paragraphs in one entry are joined by a newline. An entry holding a table yields an empty
  // string, as an absent entry does, so the result keeps one line per entry.
  std::vector<std::optional<std::vector<Block>>> entries = {
      std::vector<Block>{Block::paragraph({Inline::make_text("1")}),
                         Block::paragraph({Inline::make_text("2")})},
      std::vector<Block>{t}, std::nullopt};
  EXPECT_EQ(paragraph_lines_text(entries), (std::vector<std::string>{"1\n2", "", ""}));
}

TEST(HeaderRows, Heuristics) {
  auto table = [](std::vector<std::vector<std::string>> rows) {
    std::vector<std::vector<std::vector<Block>>> r;
    for (auto& row : rows) {
      std::vector<std::vector<Block>> cells;
      for (auto& c : row) cells.push_back(para(c));
      r.push_back(std::move(cells));
    }
    return TableBuilder::from_plain_rows(std::move(r), 0).rows;
  };
  // A declared count wins over the heuristics but is capped at the number of rows, so 3 becomes 2.
  // The remaining calls pass 0, which leaves the decision to the content.
  EXPECT_EQ(detect_header_rows(table({{"a"}, {"b"}}), 3), 2u);
  EXPECT_EQ(detect_header_rows(table({{"a"}}), 0), 0u);
  EXPECT_EQ(detect_header_rows(table({{"Name", "Age"}, {"Ann", "31"}, {"Bob", "42"}}), 0), 1u);
  EXPECT_EQ(detect_header_rows(table({{"1", "2"}, {"3", "4"}}), 0), 0u);
  // Labels that differ only in case count as duplicates and rule out a header. The next case has
  // text over text too, yet one empty label is accepted, so plain text below is no obstacle.
  EXPECT_EQ(detect_header_rows(table({{"Total", "total"}, {"x", "y"}}), 0), 0u);
  EXPECT_EQ(detect_header_rows(table({{"", "B"}, {"x", "y"}}), 0), 1u);
  // An overlong label rules out a header, and so does a first row wider than the rows below it,
  // even with numbers under text.
  EXPECT_EQ(detect_header_rows(table({{std::string(70, 'h'), "B"}, {"x", "y"}}), 0), 0u);
  EXPECT_EQ(detect_header_rows(table({{"a", "b", "c", "d"}, {"1", "2", "3"}, {"1", "2", "3"}}), 0), 0u);
  EXPECT_EQ(cell_value_kind("1,234.5"), CellValueKind::Number);
  EXPECT_EQ(cell_value_kind("12%"), CellValueKind::Number);
  EXPECT_EQ(cell_value_kind("TRUE"), CellValueKind::Boolean);
  EXPECT_EQ(cell_value_kind("2024-01-31"), CellValueKind::Date);
}

}  // namespace
}  // namespace parchy
