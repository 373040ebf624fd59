// Excel 97 workbooks: the record layer, then whole workbooks built in memory, then one written by
// LibreOffice.
#include <gtest/gtest.h>

#include "libs/parchy/convert.h"
#include "libs/parchy/error.h"
#include "libs/parchy/formats/sheet/xls.h"
#include "libs/parchy/package/cfb.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/shared/text.h"
#include "libs/parchy/testing/biff_builder.h"
#include "libs/parchy/testing/cfb_builder.h"
#include "libs/platform/files.h"

namespace parchy {
namespace {

using namespace testing;
using namespace std::string_literals;

TEST(XlsRecords, FramingBudgetAndContinues) {
  // Each read that finds a record adds one to this counter, and the limit is checked against it,
  // so the same variable goes through all calls of one stream.
  std::uint64_t counter = 0;
  // A record, two CONTINUEs, then a LABEL: three pieces, and the LABEL is read next, counted once.
  const std::string s = biff(0x00FC, "ab") + biff(0x003C, "cd") + biff(0x003C, "") + biff_label(0, 0, "x");
  // The first read counts one and the two CONTINUEs bring the counter to 3. Looking at the LABEL
  // to learn that the run of pieces has ended must not count it, or it would be counted twice.
  auto first = xls::next_biff_record(s, 0, counter);
  ASSERT_TRUE(first);
  auto f = xls::read_biff_record_fragments(s, first->payload, first->next, counter);
  ASSERT_EQ(f.pieces.size(), 3u);
  EXPECT_EQ(f.pieces[1], "cd");
  EXPECT_EQ(counter, 3u);
  auto label = xls::next_biff_record(s, f.next, counter);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->type, 0x0204);
  EXPECT_EQ(counter, 4u);
  EXPECT_FALSE(xls::next_biff_record(s, label->next, counter));

  // Three bytes left after the last record: the end, not an error.
  const std::string cut = biff_eof() + "abc";
  // The end record is a bare four-byte header, so offset 4 is where the three stray bytes begin,
  // one too few for another header.
  EXPECT_FALSE(xls::next_biff_record(cut, 4, counter));
  // A payload running past the stream likewise.
  EXPECT_FALSE(xls::next_biff_record(biff(0x0203, "12345678").substr(0, 8), 0, counter));

  // One below the limit: the first read still succeeds and uses up the budget, and the second
  // throws. Both read offset 0, which shows that the limit follows the counter and not the
  // position in the stream.
  counter = xls::kMaxRecords - 1;
  EXPECT_TRUE(xls::next_biff_record(cut, 0, counter));
  try {
    xls::next_biff_record(cut, 0, counter);
    FAIL() << "no budget error";
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.kind(), DocumentError::Kind::ResourceLimit);
    EXPECT_EQ(e.limit(), "max_records");
    EXPECT_EQ(e.detail(), "workbook stream exceeds 16000000 records");
  }
}

TEST(XlsRecords, Strings) {
  struct Case {
    const char* name;
    // Owned here because the reader is given views. The table must outlive every reader made from
    // it.
    std::vector<std::string> pieces;
    bool rich;
    // Empty when the read must fail, which is different from a successful read of an empty string.
    std::optional<std::string> text;
    std::string after;  // what the next read finds
  };
  // In the width case the count of 4 covers both pieces: "ab" as single bytes, then option byte 1
  // and the pairs for "c" and U+00E4. The count is in characters, so it holds whichever width a
  // piece uses.
  const std::vector<Case> cases = {
      {"8-bit characters", {le<std::uint16_t>(3) + '\0' + "abc" + "Z"}, false, "abc", "Z"},
      {"16-bit characters", {le<std::uint16_t>(2) + '\1' + "h\0i\0"s + "Z"}, false, "hi", "Z"},
      // Continued in the next piece, whose own option byte switches to 16-bit characters.
      {"width changes at a piece",
       {le<std::uint16_t>(4) + '\0' + "ab", "\1c\0\xE4\0Z"s},
       false,
       "abc\xC3\xA4",
       "Z"},
      // Two formatting runs (8 bytes) and 10 bytes of extended data after the characters.
      {"rich with extras",
       {le<std::uint16_t>(2) + "\x0C"s + le<std::uint16_t>(2) + le<std::uint32_t>(10) + "ok" +
        std::string(18, 'r') + "Z"},
       true,
       "ok",
       "Z"},
      {"characters run out", {le<std::uint16_t>(5) + '\0' + "ab"}, false, std::nullopt, ""},
      {"no option byte", {le<std::uint16_t>(5)}, false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> views(c.pieces.begin(), c.pieces.end());
    xls::FragmentReader r(views);
    // The last argument is on only for the case whose option byte is 0x0C. There 2 runs of 4 bytes
    // plus 10 extended bytes make the 18 filler bytes that have to be passed over before "Z" is
    // reached.
    auto text = xls::read_unicode_string(r, false, c.rich);
    EXPECT_EQ(text, c.text);
    // A failed read leaves no position worth checking, so those cases have an empty marker and
    // skip this step.
    if (!c.after.empty()) {
      EXPECT_EQ(r.u8(), std::uint8_t(c.after[0]));
    }
  }

  // BIFF5: bytes in the workbook's code page, read across pieces without option bytes.
  const std::string cyr = "\xCF\xF0\xE8";  // "При" in windows-1251
  // The length is a single byte here, 3, followed by one character in the first piece and two in
  // the second. An option byte expected at the boundary would swallow 0xF0.
  std::vector<std::string> five = {std::string(1, '\3') + cyr.substr(0, 1), cyr.substr(1)};
  xls::FragmentReader r5({five[0], five[1]});
  EXPECT_EQ(xls::read_biff_string(xls::code_page_encoding(1251), false, r5, true),
            "\xD0\x9F\xD1\x80\xD0\xB8");
  // Code page 1200 names UTF-16, yet the string still holds one byte per character: length 1, then
  // 0xE9, which comes out as U+00E9, or C3 A9 in UTF-8.
  xls::FragmentReader r5b({std::string_view("\1\xE9", 2)});
  EXPECT_EQ(xls::read_biff_string(xls::code_page_encoding(1200), false, r5b, true), "\xC3\xA9");
}

TEST(XlsRecords, CellHeaderAndDrawingAnchor) {
  EXPECT_TRUE(xls::read_cell_header(cell_head(3, 255, 7)));
  EXPECT_EQ(xls::read_cell_header(cell_head(3, 255, 7))->xf, 7);
  // Columns run from 0 to 255, so 256 is the first one refused, while 255 above is the last one
  // taken.
  EXPECT_FALSE(xls::read_cell_header(cell_head(3, 256)));
  // The header is three 16-bit fields, row, column and format. Five of its six bytes are not
  // enough.
  EXPECT_FALSE(xls::read_cell_header(cell_head(3, 2).substr(0, 5)));

  // Builds one drawing record: a version word, a type, the 32-bit length of the data, then the
  // data. The length is taken from the data, so nested records always add up.
  auto atom = [](std::uint16_t ver, std::uint16_t type, const std::string& data) {
    return le(ver) + le(type) + le<std::uint32_t>(std::uint32_t(data.size())) + data;
  };
  // A version word whose low four bits are all set marks a record that holds other records, which
  // is how the reader knows to descend into it.
  auto container = [&](std::uint16_t type, const std::string& kids) { return atom(0x000F, type, kids); };
  // The column is stored before the row, each followed by an offset within the cell, so the
  // arguments are written in the opposite order. The ten zero bytes stand for the rest of the
  // 18-byte anchor.
  auto anchor = [&](std::uint16_t row, std::uint16_t col) {
    return atom(0, 0xF010,
                le<std::uint16_t>(0) + le(col) + le<std::uint16_t>(0) + le(row) + std::string(10, '\0'));
  };
  // A table with one property. Bit 1 of the value is the hidden state, and bit 17 says that this
  // state is to be applied.
  auto hidden = atom(0x0013, 0xF00B, le<std::uint16_t>(0x03BF) + le<std::uint32_t>((1u << 17) | 2));
  const std::string both =
      container(0xF002, container(0xF004, anchor(4, 2)) + container(0xF004, anchor(6, 1)));
  // With two shapes in one drawing the last one decides, so the answer is row 6, column 1 and not
  // row 4, column 2.
  auto a = xls::drawing_anchor(both);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->row, 6);
  EXPECT_EQ(a->col, 1);
  EXPECT_FALSE(a->hidden);
  // Only the first shape anchored: the last shape has none.
  EXPECT_FALSE(
      xls::drawing_anchor(container(0xF002, container(0xF004, anchor(4, 2)) + container(0xF004, ""))));
  auto h = xls::drawing_anchor(container(0xF004, hidden + anchor(1, 1)));
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->hidden);
}

// Globals with a date format (id 164) on cell format 1 and a percentage (built-in 10) on 2.
std::string styled_globals(const std::vector<std::string>& strings) {
  std::string g = biff(0x041E, le<std::uint16_t>(164) + biff_text16("yyyy-mm-dd"));
  // The order of these records gives the cell formats their numbers, 0, 1 and 2, which tests pass
  // as the last argument of cell_head. Adding one in front would shift the others.
  for (std::uint16_t fmt : {0, 164, 10}) {
    std::string x = le<std::uint16_t>(0) + le<std::uint16_t>(fmt);
    x.resize(20, '\0');
    g += biff(0x00E0, x);
  }
  // The table opens with two counts, all uses and distinct strings. They are equal here, and the
  // strings follow without a CONTINUE.
  std::string sst =
      le<std::uint32_t>(std::uint32_t(strings.size())) + le<std::uint32_t>(std::uint32_t(strings.size()));
  for (const auto& t : strings) sst += biff_text16(t);
  return g + biff(0x00FC, sst);
}

std::string file_of(const std::string& stream) { return make_cfb_streams({{"Workbook", stream}}); }

std::string xls_md(const std::string& file) { return parchy_convert_bytes(file, "w.xls").markdown; }

// Gives the error message, or "no error" when the file parses, so a table of cases can hold both
// outcomes as plain strings. Another kind of exception is not caught and fails the test.
std::string xls_error(const std::string& file) {
  try {
    parse_document(file, DocumentFormat::Spreadsheet);
  } catch (const DocumentError& e) {
    return e.message();
  }
  return "no error";
}

// The index is not checked against any table, so a test can point a cell at a string that does not
// exist.
std::string sst_cell(std::uint16_t row, std::uint16_t col, std::uint32_t index) {
  return biff(0x00FD, cell_head(row, col) + le(index));
}
std::string boolerr(std::uint16_t row, std::uint16_t col, std::uint8_t v, std::uint8_t is_error) {
  return biff(0x0205, cell_head(row, col) + le(v) + le(is_error));
}
// A formula whose cached result is not a number. The eight result bytes hold the kind first, the
// value third and FF FF last, which sets them apart from an ordinary double. Kind 0 is a string, 1
// a truth value and 2 an error.
std::string formula_special(std::uint16_t row, std::uint16_t col, std::uint8_t kind, std::uint8_t v) {
  return biff(0x0006, cell_head(row, col) + le(kind) + '\0' + le(v) + std::string(3, '\0') + "\xFF\xFF"s +
                          std::string(6, '\0'));
}

TEST(XlsWorkbook, CellKindsAndFormats) {
  // Order matters in the last row: a string result has its text in the 0x0207 record that follows
  // the formula. The stray one comes after a formula with a cached number, so it must not replace
  // 7.5.
  const std::string cells =
      sst_cell(0, 0, 0) + sst_cell(0, 1, 1) + sst_cell(0, 2, 99) +  // index 99: no cell
      biff_number(1, 0, 45292, 1) +
      biff(0x027E, cell_head(1, 1, 2) + le<std::uint32_t>((25u << 2) | 3)) +   // 0.25
      boolerr(2, 0, 1, 0) + boolerr(2, 1, 0x07, 1) + boolerr(2, 2, 0x99, 1) +  // TRUE, #DIV/0!, none
      biff(0x0006, cell_head(3, 0) + le(7.5) + std::string(6, '\0')) +         // cached number
      biff(0x0207, biff_text16("stray")) +                                     // no formula waits
      formula_special(3, 1, 0, 0) + biff(0x0207, biff_text16("calc")) +        // string result
      formula_special(3, 2, 1, 0) + formula_special(3, 3, 2, 0x2A) + formula_special(3, 4, 2, 0x99);
  const std::string book = biff_workbook({{"Only", cells}}, styled_globals({"Name", "When"}));
  // The fixed decimal 25 with the divide-by-100 bit is 0.25, shown as 25.00% by format 2, and day
  // 45292 becomes 2024-01-01 by format 1. The unknown error 0x99 in the fifth column puts no cell,
  // so the table stays four columns wide.
  EXPECT_EQ(xls_md(file_of(book)),
            "|  |  |  |  |\n|---|---|---|---|\n| Name | When |  |  |\n| 2024-01-01 | 25.00% |  |  |\n"
            "| TRUE | #DIV/0! |  |  |\n| 7.5 | calc | FALSE | #N/A |\n");
}

TEST(XlsWorkbook, MulRkStopsAtTheLastColumn) {
  // Only the row and first column are kept from the header, because in this record each value
  // carries its own format number.
  std::string mulrk = cell_head(0, 250).substr(0, 4);
  for (std::uint32_t i = 0; i < 10; ++i)
    mulrk += le<std::uint16_t>(0) + le<std::uint32_t>(((i + 1) << 2) | 2);
  // The last column closes the record: ten values from column 250 end at 259, four beyond the
  // limit.
  mulrk += le<std::uint16_t>(259);
  Document doc =
      parse_document(file_of(biff_workbook({{"S", biff(0x00BD, mulrk)}})), DocumentFormat::Spreadsheet);
  ASSERT_EQ(doc.blocks.size(), 1u);
  ASSERT_EQ(doc.blocks[0].rows.size(), 1u);
  // The empty columns before 250 are not part of the table, so index 5 is column 255. It holds the
  // sixth value, stored as (6 << 2) | 2, which reads back as the integer 6.
  ASSERT_EQ(doc.blocks[0].rows[0].size(), 6u);  // columns 250 to 255
  EXPECT_EQ(block_plain_text(doc.blocks[0].rows[0][5]->blocks.at(0)), "6");
}

TEST(XlsWorkbook, SheetsListedHiddenAndSkipped) {
  const std::string one = biff_number(0, 0, 1);
  struct Case {
    const char* name;
    std::vector<BiffSheet> sheets;
    std::string expected;  // Markdown, or "ERR " and the error
  };
  // After the name and records come the hidden state, the sheet kind and the type of its
  // substream. Kind 6 is the module and kind 2 the chart, which also has substream type 0x0020.
  const std::vector<Case> cases = {
      {"one sheet: no heading", {{"A", one}}, "|  |\n|---|\n| 1 |\n"},
      // The chart is listed (so headings show) and skipped; hidden sheets and modules are neither.
      {"chart, hidden sheet and module",
       {{"A", one}, {"H", one, 1}, {"M", "", 0, 6}, {"C", "", 0, 2, 0x0020}},
       "## A\n\n|  |\n|---|\n| 1 |\n"},
      {"two sheets",
       {{"A", one}, {"B", biff_number(0, 0, 2)}},
       "## A\n\n|  |\n|---|\n| 1 |\n\n## B\n\n|  |\n|---|\n| 2 |\n"},
      {"an empty sheet", {{"E", ""}}, ""},
      {"no visible sheet", {{"H", one, 1}}, ""},
      {"only a chart",
       {{"C", "", 0, 2, 0x0020}},
       "ERR malformed document: no sheet in the workbook could be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = file_of(biff_workbook(c.sheets));
    // Having nothing to show and having failed are kept apart: an empty sheet or only hidden ones
    // give empty Markdown, while a workbook whose one listed sheet is a chart gives an error.
    if (c.expected.starts_with("ERR "))
      EXPECT_EQ("ERR " + xls_error(file), c.expected);
    else
      EXPECT_EQ(xls_md(file), c.expected);
  }
}

TEST(XlsWorkbook, ContainerAndStreamErrors) {
  const std::string good = biff_workbook({{"S", biff_number(0, 0, 5)}});
  struct Case {
    const char* name;
    std::string file;
    // Only the start of the message is compared, since the compound-file error goes on with a
    // detail after its colon.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no workbook stream", make_cfb_streams({{"WordDocument", "x"}}), "missing required part: Workbook"},
      {"first record is no BOF", file_of(biff_eof() + good),
       "malformed document: workbook stream does not start with a BOF record"},
      {"empty stream", make_cfb_streams({{"Workbook", ""}}, true),
       "malformed document: empty workbook stream"},
      {"password", file_of(biff_workbook({{"S", ""}}, biff(0x002F, std::string(6, '\0')))),
       "document is encrypted"},
      {"not a compound file", std::string(reinterpret_cast<const char*>(kCfbSignature), 8) + "junk",
       "malformed document: not an OLE2 compound file: "},
      {"name in other letter case", make_cfb_streams({{"WORKBOOK", good}}), "no error"},
      {"the old stream name", make_cfb_streams({{"Book", good}}), "no error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(xls_error(c.file).starts_with(c.error)) << xls_error(c.file);
  }
  // Parsing without an error could also mean an empty document, so the content found under the
  // upper-case name is checked too.
  EXPECT_EQ(xls_md(make_cfb_streams({{"WORKBOOK", good}})), "|  |\n|---|\n| 5 |\n");
}

TEST(XlsWorkbook, Biff5CodePages) {
  // Builds a workbook of the older version 0x0500, whose label is a 16-bit length and raw bytes
  // with no option byte. Their meaning depends on the code page record in the globals.
  auto book = [](std::uint16_t cp, const std::string& bytes) {
    std::string label =
        biff(0x0204, cell_head(0, 0) + le<std::uint16_t>(std::uint16_t(bytes.size())) + bytes);
    return file_of(biff_workbook({{"S", label}}, biff(0x0042, le(cp)), 0x0500));
  };
  EXPECT_EQ(xls_md(book(1251, "\xCF\xF0\xE8")), "|  |\n|---|\n| \xD0\x9F\xD1\x80\xD0\xB8 |\n");
  EXPECT_EQ(xls_md(book(1200, "caf\xE9")), "|  |\n|---|\n| caf\xC3\xA9 |\n");
}

TEST(XlsWorkbook, SharedStringsAcrossContinues) {
  // "abcd" starts in the table's own record and ends in a CONTINUE that switches to 16-bit characters;
  // "xyz" starts right at the next CONTINUE, with no option byte before its header; the fourth string
  // is promised but missing, so the table ends there and its cell is not put.
  std::string sst = le<std::uint32_t>(4) + le<std::uint32_t>(4) + le<std::uint16_t>(4) + '\0' + "ab";
  // The strings lie in three pieces. Where a string is cut, the next piece begins with an option
  // byte; where a string starts a piece, its count comes first, and taking that for an option byte
  // would garble "xyz".
  const std::string globals =
      biff(0x00FC, sst) + biff(0x003C, "\1c\0d\0"s + biff_text16("next")) + biff(0x003C, biff_text16("xyz"));
  const std::string cells = sst_cell(0, 0, 0) + sst_cell(0, 1, 1) + sst_cell(0, 2, 2) + sst_cell(0, 3, 3);
  EXPECT_EQ(xls_md(file_of(biff_workbook({{"S", cells}}, globals))),
            "|  |  |  |\n|---|---|---|\n| abcd | next | xyz |\n");
}

TEST(XlsWorkbook, HiddenRowsColumnsAndMerges) {
  // The flags are at byte 12 of the 16-byte row record, and 0x20 there hides the row.
  auto row_rec = [](std::uint16_t row, std::uint8_t flags) {
    std::string p = le(row) + std::string(10, '\0') + std::string(1, char(flags)) + std::string(3, '\0');
    return biff(0x0208, p);
  };
  // First and last column are both included, and bit 0 of the options hides them.
  auto colinfo = [](std::uint16_t first, std::uint16_t last, std::uint16_t options) {
    return biff(0x007D,
                le(first) + le(last) + le<std::uint16_t>(0) + le<std::uint16_t>(0) + le(options) + "\0\0"s);
  };
  // Each region is first row, last row, first column, last column, not two corner cells.
  auto merged = [](std::vector<std::array<std::uint16_t, 4>> regions) {
    std::string p = le<std::uint16_t>(std::uint16_t(regions.size()));
    for (auto r : regions) p += le(r[0]) + le(r[1]) + le(r[2]) + le(r[3]);
    return biff(0x00E5, p);
  };
  // Each value tells its place, row times ten plus column, so 12 is row 1, column 2, and a wrongly
  // dropped row or column shows at once.
  std::string cells;
  for (std::uint16_t r = 0; r < 3; ++r)
    for (std::uint16_t c = 0; c < 3; ++c) cells += biff_number(r, c, r * 10 + c);
  struct Case {
    const char* name;
    std::string records;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"row 2 hidden", row_rec(1, 0x20) + row_rec(2, 0x00),
       "|  |  |  |\n|---|---|---|\n| 0 | 1 | 2 |\n| 20 | 21 | 22 |\n"},
      {"column B hidden", colinfo(1, 1, 1) + colinfo(2, 2, 0),
       "|  |  |\n|---|---|\n| 0 | 2 |\n| 10 | 12 |\n| 20 | 22 |\n"},
      {"columns given last first are not hidden", colinfo(2, 1, 1),
       "|  |  |  |\n|---|---|---|\n| 0 | 1 | 2 |\n| 10 | 11 | 12 |\n| 20 | 21 | 22 |\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row and column records come after the cells here, so hiding has to work on cells that
    // have already been read.
    EXPECT_EQ(xls_md(file_of(biff_workbook({{"S", cells + c.records}}))), c.expected);
  }
  // A region written last-first is normalised; one from column 256 on and a single cell are dropped.
  Document doc = parse_document(
      file_of(biff_workbook({{"S", cells + merged({{1, 0, 1, 0}, {0, 0, 256, 257}, {2, 2, 2, 2}})}})),
      DocumentFormat::Spreadsheet);
  ASSERT_EQ(doc.blocks.size(), 1u);
  const Block& t = doc.blocks[0];
  ASSERT_EQ(t.rows.size(), 3u);
  ASSERT_TRUE(t.rows[0][0]);
  // Rows 1 to 0 and columns 1 to 0 turn into rows 0 to 1 and columns 0 to 1, a two-by-two region
  // starting at the first cell.
  EXPECT_EQ(t.rows[0][0]->row_span, 2u);
  EXPECT_EQ(t.rows[0][0]->col_span, 2u);
  EXPECT_EQ(t.rows[2][2]->row_span, 1u);
}

TEST(XlsWorkbook, FormCheckboxes) {
  auto atom = [](std::uint16_t ver, std::uint16_t type, const std::string& data) {
    return le(ver) + le(type) + le<std::uint32_t>(std::uint32_t(data.size())) + data;
  };
  // Puts a single shape in a drawing record. The object record after it takes its cell from this
  // anchor, so the drawing has to come first.
  auto drawing = [&](std::uint16_t row, std::uint16_t col, bool hidden) {
    std::string kids;
    if (hidden) kids += atom(0x0013, 0xF00B, le<std::uint16_t>(0x03BF) + le<std::uint32_t>((1u << 17) | 2));
    kids += atom(0, 0xF010,
                 le<std::uint16_t>(0) + le(col) + le<std::uint16_t>(0) + le(row) + std::string(10, '\0'));
    return biff(0x00EC, atom(0x000F, 0xF004, kids));
  };
  // Two subrecords, each with its type and length: 0x15 with object type 11, the checkbox, and
  // 0x12 with the state, 0 for off, 1 for on and 2 for mixed. Four zero bytes end the list.
  auto obj = [](std::uint16_t state) {
    std::string cmo = le<std::uint16_t>(11) + le<std::uint16_t>(1) + std::string(14, '\0');
    std::string data = le<std::uint16_t>(state) + std::string(6, '\0');
    return biff(0x005D, le<std::uint16_t>(0x15) + le<std::uint16_t>(std::uint16_t(cmo.size())) + cmo +
                            le<std::uint16_t>(0x12) + le<std::uint16_t>(std::uint16_t(data.size())) + data +
                            std::string(4, '\0'));
  };
  // The label's length is at byte 10 of the header, but its text is in the first CONTINUE, behind
  // an option byte. The second CONTINUE takes the place of the formatting runs.
  auto txo = [](const std::string& label) {
    std::string head =
        std::string(10, '\0') + le<std::uint16_t>(std::uint16_t(label.size())) + std::string(6, '\0');
    return biff(0x01B6, head) + biff(0x003C, '\0' + label) + biff(0x003C, std::string(16, '\0'));
  };
  const std::string text = biff_label(0, 0, "Terms");
  struct Case {
    const char* name;
    std::string records;
    std::string expected;
  };
  // A box on an occupied cell is added after its text, giving "Terms [ ] Off", while one in column
  // 1 widens the table. Boxes that are hidden, mixed or without an anchor leave no trace, not even
  // an empty column.
  const std::vector<Case> cases = {
      {"checked, with its label", drawing(0, 1, false) + obj(1) + txo("I agree"),
       "|  |  |\n|---|---|\n| Terms | [x] I agree |\n"},
      {"unchecked, beside text", drawing(0, 0, false) + obj(0) + txo("Off"),
       "|  |\n|---|\n| Terms [ ] Off |\n"},
      {"no drawing before it", obj(1) + txo("Lost"), "|  |\n|---|\n| Terms |\n"},
      {"hidden shape", drawing(0, 1, true) + obj(1) + txo("Hidden"), "|  |\n|---|\n| Terms |\n"},
      {"mixed state", drawing(0, 1, false) + obj(2) + txo("Mixed"), "|  |\n|---|\n| Terms |\n"},
      {"the anchor is used once", drawing(0, 1, false) + obj(1) + obj(1),
       "|  |  |\n|---|---|\n| Terms | [x] |\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xls_md(file_of(biff_workbook({{"S", text + c.records}}))), c.expected);
  }
}

// Written by LibreOffice from workbook.fods: shared strings (one long enough to be continued), dates,
// percentages, thousands separators, a hidden row and column, a merged cell, formulas with number
// and error results, a truth value, two sheets.
TEST(XlsWorkbook, WrittenByLibreOffice) {
  const std::string bytes = platform::read_file(std::string(PARCHY_TESTDATA) + "/xls/workbook.xls");
  const std::string md = parchy_convert_bytes(bytes, "workbook.xls").markdown;
  // 4500 characters take 9000 bytes as UTF-16, more than the 8224 a single record can hold, so
  // this string has to be continued.
  const std::string long_text = [] {
    std::string s;
    for (int i = 0; i < 1500; ++i) s += "长文本";
    return s;
  }();
  const std::string want =
      "## 销售\n\n"
      "| 日期 | 产品 | 数量 | 单价 | 占比 |\n|---|---|---|---|---|\n"
      "| 2024-01-15 | 苹果 | 12 | 1,234.50 | 12.5% |\n"
      "| 2024-01-16 | 香蕉 | 30 | -0.25 | 50.0% |\n"
      "| 合计 |  | 42 | 共42件 | TRUE |\n\n"
      "## Notes\n\n"
      "|  |  |\n|---|---|\n| Line one | " +
      long_text +
      " |\n"
      "| Ünïcödé & 符号 | #DIV/0! |\n";
  // Compared as a truth value so that a failure prints only the two ends of the text. The long
  // string alone is 13500 bytes in UTF-8.
  EXPECT_TRUE(md == want) << md.substr(0, 600) << "\n...\n"
                          << md.substr(md.size() > 200 ? md.size() - 200 : 0);
}

}  // namespace
}  // namespace parchy
