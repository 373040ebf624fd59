// Number formats and workbooks built in memory.
#include <gtest/gtest.h>

#include "libs/parchy/convert.h"
#include "libs/parchy/formats/sheet/grid.h"
#include "libs/parchy/formats/sheet/numfmt.h"
#include "libs/parchy/formats/sheet/xlsx.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/testing/zip_builder.h"

namespace parchy {
namespace {

using namespace sheet;

// A code that does not parse records a failure and gives "", so the remaining cases in a loop
// still run. The check is needed because "" is also a correct result, as for "####" at 0.
std::string sheet_num(const std::string& code, double v, bool d1904 = false) {
  auto f = parse_number_format(code);
  EXPECT_TRUE(f.has_value()) << code;
  return f ? render_number(&*f, v, d1904) : "";
}

// Rounding works on the decimal value and sends halves away from zero. 2.005 is stored in binary
// as slightly less than that, yet must give 2.01, -1.25 gives -1.3, and 0.125 under 0% gives 13%,
// where half-to-even would give 12%.
TEST(NumberFormats, Rendering) {
  // Sections are chosen by sign or by condition. In "0;(0);0.0" the second section stands for
  // negatives and shows no minus of its own, so -5 gives (5). With "[<0]0" the minus stays, so -1
  // gives -1. A value that meets neither condition of "[<0]0;[>100]0" is still rendered: 50 gives
  // 50.
  struct Case {
    const char* code;
    double value;
    // Expected dates are ISO whatever order the code uses, and times carry seconds even for hh:mm.
    // A code without a time part drops the fraction, so "m/d/yy" at 45292.5 shows just the day.
    const char* text;
  };
  // Each trailing comma divides by 1000, so 1234567 under "0.0,," becomes 1.234567 and then 1.2.
  // Three integer placeholders before E keep the exponent a multiple of 3: 12345 is 12.3E+3. A
  // fixed denominator is not reduced, so 2.25 gives 2 2/8. Serial 60 is the 29 February 1900 that
  // never existed, so it stays a plain number, and 61 is 1 March. Bracketed hours count past a
  // day: 1.5 days is 36:00:00.
  for (Case c : {Case{"0.00", 2.005, "2.01"},
                 Case{"#,##0.00", 1234.5, "1,234.50"},
                 Case{"#,##0", 0, "0"},
                 Case{"####", 0, ""},
                 Case{"0;(0);0.0", 5, "5"},
                 Case{"0;(0);0.0", -5, "(5)"},
                 Case{"0;(0);0.0", 0, "0.0"},
                 Case{"0.0", -1.25, "-1.3"},
                 Case{"[<0]0;[>100]0\" big\";0.00", -1, "-1"},
                 Case{"[<0]0;[>100]0\" big\";0.00", 500, "500 big"},
                 Case{"[<0]0;[>100]0\" big\";0.00", 50, "50.00"},
                 Case{"[<0]0;[>100]0", 50, "50"},
                 Case{"0%", 0.125, "13%"},
                 Case{"0.0,,", 1234567, "1.2"},
                 Case{"0.00E+00", 12345, "1.23E+04"},
                 Case{"0.00E+00", 0.00012, "1.20E-04"},
                 Case{"##0.0E+0", 12345, "12.3E+3"},
                 Case{"# ?/?", 3.5, "3 1/2"},
                 Case{"?/?", 0.5, "1/2"},
                 Case{"# ?/8", 2.25, "2 2/8"},
                 Case{"yyyy-mm-dd", 45292, "2024-01-01"},
                 Case{"yyyy-mm-dd hh:mm", 45292.5, "2024-01-01 12:00:00"},
                 Case{"m/d/yy", 45292.5, "2024-01-01"},
                 Case{"mm-dd-yy", 60, "60"},
                 Case{"mm-dd-yy", 61, "1900-03-01"},
                 Case{"mm-dd-yy", 0.5, "0.5"},
                 Case{"h:mm", 0.75, "18:00:00"},
                 Case{"[h]:mm", 1.5, "36:00:00"},
                 Case{"[h]:mm", -0.25, "-6:00:00"},
                 Case{"0.##", 5, "5"},
                 Case{"0.", 5, "5."},
                 Case{"\"$\"#,##0", 1234, "$1,234"},
                 Case{"General", 0.1 + 0.2, "0.3"},
                 Case{"\"x\"General", 2, "x2"}})
    EXPECT_EQ(sheet_num(c.code, c.value), c.text) << c.code << " " << c.value;
  // In the 1904 date system serial 0 is 1 January 1904, so serial 1 is the second.
  auto f = parse_number_format("d");
  EXPECT_EQ(render_number(&*f, 1, true), "1904-01-02");
  // A null format means General. Large whole numbers are written out without an exponent, and
  // fractions are cut to 15 significant digits, which is also what turns 0.1 + 0.2 into 0.3 above.
  EXPECT_EQ(render_number(nullptr, 1e21, false), "1000000000000000000000");
  EXPECT_EQ(render_number(nullptr, 2.0 / 3.0, false), "0.666666666666667");
}

TEST(NumberFormats, TextSectionsAndSupport) {
  // Three sections cover positive, negative and zero, so text passes through unchanged.
  auto three = parse_number_format("0;0;0");
  EXPECT_EQ(render_text(&*three, "abc"), "abc");
  // The trailing semicolon opens a fourth section, the one for text. It is empty, so text cells
  // show nothing.
  auto four = parse_number_format("0;0;0;");
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(render_text(&*four, "abc"), "");
  auto lit = parse_number_format("\"Name: \"@");
  EXPECT_EQ(render_text(&*lit, "Ann"), "Name: Ann");
  // Rejected here are a fifth section, an unclosed quote or bracket, a backslash or underscore
  // with no character after it, a fraction or exponent with no digits, and three conditions.
  // Position matters too: "@" is refused as the first of two sections, and a fourth section may
  // not hold a digit placeholder.
  for (const char* bad : {"0;0;0;0;0", "\"open", "[Red", "0\\", "0_", "中", "[color57]0", "@;0", "0;0;0;0",
                          "General%", "0/", "0.00E+", "[>1]0;[>2]0;[>3]0"})
    EXPECT_FALSE(parse_number_format(bad).has_value()) << bad;
  for (const char* good : {"#,##0 ;[Red](#,##0)", "[$€-407]#,##0", "0;0;0;@", "0;0;0;", "[$-409]0"})
    EXPECT_TRUE(parse_number_format(good).has_value()) << good;
  std::map<std::uint32_t, std::string> custom{{14, "yyyy"}};
  // Null is the normal answer for General. Id 5 with no custom code also ends there, so callers
  // must accept null and not treat it as an error.
  EXPECT_EQ(resolve_number_format(0, {}), nullptr);
  EXPECT_EQ(resolve_number_format(5, {}), nullptr);
  EXPECT_NE(resolve_number_format(14, custom), nullptr);
}

TEST(SheetGrid, CellRefs) {
  // The pair is row then column, both counted from zero, and lower-case letters are accepted.
  EXPECT_EQ(cell_ref("a1"), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  // The last cell of a sheet. X, F and D are 24, 6 and 4, so the column is 24*676 + 6*26 + 4 =
  // 16384, or 16383 from zero.
  EXPECT_EQ(cell_ref("XFD1048576"), (std::pair<std::uint32_t, std::uint32_t>{1048575, 16383}));
  // Row 0, one column past XFD, one row past 1048576, digits before letters, and absolute
  // references are all refused.
  for (const char* bad : {"A0", "XFE1", "A1048577", "1A", "$A$1"})
    EXPECT_EQ(cell_ref(bad), std::nullopt) << bad;
}

TEST(SheetGrid, HiddenMergesAndBudgets) {
  // A running total that the caller owns and passes to each call, so that the sheets of one
  // workbook share a budget.
  std::uint64_t slots = 0;
  // When the only value lies in a hidden row there is nothing to show, and the result is no table
  // instead of an empty one.
  SheetState only_hidden;
  only_hidden.cells[{3, 0}] = "x";
  only_hidden.hidden_rows.insert(3);
  EXPECT_EQ(sheet_to_table(std::move(only_hidden), slots), std::nullopt);

  // The table starts at the first used cell, not at A1. Rows 1 to 3 give three rows, including the
  // empty row 2, and columns 1 to 3 without the hidden column 2 give two.
  SheetState st;
  st.cells[{1, 1}] = "b2";
  st.cells[{3, 3}] = "d4";
  st.hidden_columns.push_back({2, 2});
  auto t = sheet_to_table(std::move(st), slots);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows.size(), 3u);
  EXPECT_EQ(t->rows[0].size(), 2u);

  // The merge covers columns 0 to 2 and its value sits in the hidden column 0. The value moves to
  // the first visible column, and the span shrinks from 3 to 2.
  SheetState merge;
  merge.cells[{0, 0}] = "top";
  merge.hidden_columns.push_back({0, 0});
  merge.merges.push_back({0, 0, 0, 2});
  auto m = sheet_to_table(std::move(merge), slots);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rows[0][0]->col_span, 2u);
  EXPECT_EQ(m->rows[0][0]->blocks[0].inlines[0].text, "top");

  // A fresh total, so the tables above do not count. Each sheet holds two cells but spans 2000
  // rows by 1001 columns, or 2002000 positions. The first fits, and the second brings the sum to
  // 4004000, past the limit. The extent is what counts, not the number of filled cells.
  std::uint64_t wb = 0;
  SheetState a, b;
  a.cells[{0, 0}] = "a";
  a.cells[{1999, 1000}] = "z";
  b.cells[{0, 0}] = "a";
  b.cells[{1999, 1000}] = "z";
  EXPECT_TRUE(sheet_to_table(std::move(a), wb));
  try {
    sheet_to_table(std::move(b), wb);
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.message(),
              "resource limit exceeded (max_grid_slots): workbook extent covers 4004000 grid positions");
  }
}

// Attribute text to splice into a root element. The r prefix must be bound there because the sheet
// elements use r:id.
constexpr const char* kX =
    R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// Builds a whole package in memory from pairs of sheet name and worksheet content. The extra XML
// is added at the end of the sheet list and gets no relationship of its own, so it has to reuse an
// id such as rId1.
std::string workbook(const std::vector<std::pair<std::string, std::string>>& sheets,
                     const std::string& extra_sheet_xml = "") {
  std::string wb = std::string("<workbook ") + kX + "><workbookPr/><sheets>";
  std::vector<std::tuple<std::string, std::string, std::string, bool>> rels;
  testing::Parts parts;
  int i = 1;
  for (const auto& [name, data] : sheets) {
    std::string id = "rId" + std::to_string(i);
    wb += "<sheet name=\"" + name + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"" + id + "\"/>";
    rels.push_back({id, "worksheet", "worksheets/sheet" + std::to_string(i) + ".xml", false});
    // A sheet with empty content is still listed and related, but its part is left out. Tests use
    // this to get a sheet that cannot be read.
    if (!data.empty())
      parts.push_back({"xl/worksheets/sheet" + std::to_string(i) + ".xml",
                       std::string("<worksheet ") + kX + ">" + data + "</worksheet>"});
    ++i;
  }
  wb += extra_sheet_xml + "</sheets></workbook>";
  rels.push_back({"rIdS", "sharedStrings", "sharedStrings.xml", false});
  rels.push_back({"rIdT", "styles", "styles.xml", false});
  parts.push_back({"_rels/.rels", testing::rels({{"rId1", "officeDocument", "xl/workbook.xml", false}})});
  parts.push_back({"xl/workbook.xml", wb});
  parts.push_back({"xl/_rels/workbook.xml.rels", testing::rels(rels)});
  // Cells refer to these strings by position from zero: 0 is Name, 1 joins two runs into Anna, and
  // 2 holds a line break and a zero-width space, which must come out as "a b".
  parts.push_back(
      {"xl/sharedStrings.xml", std::string("<sst ") + kX +
                                   "><si><t>Name</t></si><si><r><t>Ann</t></r><r><t>a</t></r></si>"
                                   "<si><t>a\r\nb\u200B</t></si></sst>"});
  // A cell's s attribute is a position in cellXfs, not a format id: s="1" leads to the custom date
  // code 164, and s="2" to built-in id 10, a percentage with two decimals.
  parts.push_back(
      {"xl/styles.xml",
       std::string("<styleSheet ") + kX +
           R"(><numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="10"/></cellXfs></styleSheet>)"});
  return testing::make_zip(parts);
}

// Goes through the public conversion, so failures arrive as ConvertError with its message prefix,
// not as the DocumentError that parse_document throws.
std::string xlsx_md(const std::string& bytes) { return parchy_convert_bytes(bytes, "w.xlsx").markdown; }

TEST(Xlsx, CellsTypesAndFormats) {
  // The last row and its cells have no r attribute, so they take the next row and columns from A
  // on. Its bad values, a number "abc", string index 99 of 3 and a boolean "yes", become empty
  // cells without failing the sheet.
  std::string data = R"(<sheetData>
    <row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>When</t></is></c><c r="C1" t="str"><v>Share</v></c><c r="D1" t="str"><v>Ok</v></c></row>
    <row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" s="1"><v>45292</v></c><c r="C2" s="2"><v>0.125</v></c><c r="D2" t="b"><v>1</v></c></row>
    <row><c t="s"><v>2</v></c><c><v>abc</v></c><c t="s"><v>99</v></c><c t="b"><v>yes</v></c></row></sheetData>)";
  EXPECT_EQ(xlsx_md(workbook({{"Only", data}})),
            "| Name | When | Share | Ok |\n|---|---|---|---|\n| Anna | 2024-01-01 | 12.50% | TRUE |\n| a b | "
            " |  |  |\n");
}

TEST(Xlsx, SheetsHeadingsHiddenAndMissing) {
  std::string one = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>";
  std::string extra = "<sheet name=\"Secret\" sheetId=\"9\" state=\"hidden\" r:id=\"rId1\"/>";
  // Sheet names become headings when several sheets are shown; the single sheet of the test above
  // has none. The hidden sheet is left out although its relationship leads to a readable part.
  EXPECT_EQ(xlsx_md(workbook({{"A", one}, {"B", one}}, extra)),
            "## A\n\n|  |\n|---|\n| 1 |\n\n## B\n\n|  |\n|---|\n| 1 |\n");
  // A readable sheet without cells is an empty result, while a listed sheet whose part is absent,
  // as below, is an error.
  EXPECT_EQ(xlsx_md(workbook({{"Empty", "<sheetData/>"}})), "");
  try {
    xlsx_md(workbook({{"Gone", ""}}));
    FAIL();
  } catch (const ConvertError& e) {
    EXPECT_EQ(e.message(), "解析失败: malformed document: no sheet in the workbook could be read");
  }
}

// A workbook whose visible sheets cannot be reached is broken, not empty: an error, never empty Markdown.
TEST(Xlsx, UnreachableSheetsAreAnError) {
  const std::string sheet_rel =
      R"(<Relationship Id="rId1" Type=")"
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"
      R"(" Target="worksheets/sheet1.xml"/>)";
  const std::string rels_open =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  const std::string one_sheet = R"(<sheet name="S" sheetId="1" r:id="rId1"/>)";
  struct Case {
    const char* what;
    std::string sheets;                  // inside <sheets>
    std::optional<std::string> wb_rels;  // none: no relationships part
  };
  std::string broken_rels = rels_open + sheet_rel + "</Relationships>";
  // The stray quote inside the attribute name makes the XML ill-formed.
  broken_rels.replace(broken_rels.find("Target="), 7, "Tar\"get=");  // as a damaged file has it
  std::string external = rels_open + sheet_rel + "</Relationships>";
  // The first "/>" is the end of the Relationship element, so the new attribute lands inside it.
  external.replace(external.find("/>"), 2, R"( TargetMode="External"/>)");
  // In the last case S has no matching relationship and T has no r:id. The hidden sheet beside
  // them must not turn that into an empty result.
  const Case cases[] = {
      {"relationships part not well-formed", one_sheet, broken_rels},
      {"no relationships part", one_sheet, std::nullopt},
      {"external sheet target", one_sheet, external},
      {"no sheet listed", "", rels_open + sheet_rel + "</Relationships>"},
      {"only the hidden sheet reachable",
       one_sheet + R"(<sheet name="H" sheetId="2" state="hidden" r:id="rId1"/><sheet name="T" sheetId="3"/>)",
       rels_open + "</Relationships>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Parts parts = {
        {"_rels/.rels", testing::rels({{"rId1", "officeDocument", "xl/workbook.xml", false}})},
        {"xl/workbook.xml", std::string("<workbook ") + kX + "><sheets>" + c.sheets + "</sheets></workbook>"},
        {"xl/worksheets/sheet1.xml",
         std::string("<worksheet ") + kX +
             R"(><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)"}};
    if (c.wb_rels) parts.push_back({"xl/_rels/workbook.xml.rels", *c.wb_rels});
    try {
      std::string md = xlsx_md(testing::make_zip(parts));
      // Unlike FAIL, this does not leave the test, so the remaining cases are still tried.
      ADD_FAILURE() << "converted to: " << md;
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.message(), "解析失败: malformed document: no sheet in the workbook could be read");
      EXPECT_EQ(e.defect(), ConvertError::Defect::Corrupt);
    }
  }
  // Hidden sheets alone are a workbook with nothing to show, which stays an empty result.
  testing::Parts hidden = {
      {"_rels/.rels", testing::rels({{"rId1", "officeDocument", "xl/workbook.xml", false}})},
      {"xl/workbook.xml",
       std::string("<workbook ") + kX +
           R"(><sheets><sheet name="H" sheetId="1" state="hidden" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels", rels_open + sheet_rel + "</Relationships>"}};
  // The package has no sheet1.xml, so a hidden sheet's part is not required to exist.
  EXPECT_EQ(xlsx_md(testing::make_zip(hidden)), "");
}

// Rows are taken from the sheet as they close; what is around them (columns, merges, a second
// worksheet element in a damaged part) still reads as before.
TEST(Xlsx, RowsStreamedInDocumentOrder) {
  // The unnumbered row follows row 2 and becomes row 3. Column B is hidden only after its value x
  // was read, and x must still vanish. The second sheetData adds row 1 and replaces the 2 in A2
  // with "two".
  std::string data =
      R"(<sheetData><row r="2"><c r="A2"><v>2</v></c></row><row><c><v>3</v></c><c t="str"><v>x</v></c></row></sheetData>
    <cols><col min="2" max="2" hidden="1"/></cols><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="C1" t="str"><v>c</v></c></row>
    <row r="2"><c r="A2" t="str"><v>two</v></c></row></sheetData>)";
  EXPECT_EQ(xlsx_md(workbook({{"S", data}})), "| 1 | c |\n|---|---|\n| two |  |\n| 3 |  |\n");
}

// The row-by-row writer must give exactly the Markdown of the document model, whatever the sheet holds.
TEST(Xlsx, RowWriterMatchesDocumentModel) {
  // The text goes into the XML as it is, so cases must write markup characters as entities, such
  // as &lt;b&gt;.
  auto cell = [](const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"str\"><v>" + text + "</v></c>";
  };
  std::string many = "<sheetData>";
  many += "<row r=\"1\">" + cell("A1", "Id") + cell("B1", "Name") + cell("C1", "Amount") + "</row>";
  for (int r = 2; r <= 120; ++r) {
    std::string n = std::to_string(r);
    // The amount is "0." followed by the row number, shown as a percentage: row 2 gives 20.00% and
    // row 120 gives 12.00%.
    many += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c>" + cell("B" + n, "n" + n) +
            "<c r=\"C" + n + "\" s=\"2\"><v>0." + n + "</v></c></row>";
  }
  many += "</sheetData>";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> sheets;
  };
  const Case cases[] = {
      {"header and many rows", {{"S", many}}},
      {"two sheets, one empty", {{"A", many}, {"B", "<sheetData/>"}}},
      {"empty sheet name", {{"", many}, {"x", many}}},
      {"characters Markdown escapes",
       {{"S", "<sheetData><row r=\"1\">" + cell("A1", "a|b") + cell("B1", "$5 *x* _y_") +
                  cell("C1", "[l](u) &lt;b&gt; `c` \\") + "</row><row r=\"2\">" + cell("A2", "# h") +
                  cell("B2", "1. item") + cell("C2", "中文 ~~s~~") + "</row></sheetData>"}}},
      {"blank and space-only cells",
       {{"S", "<sheetData><row r=\"2\">" + cell("B2", " ") + cell("C2", "  pad  ") + "</row><row r=\"3\">" +
                  cell("B3", "\xE3\x80\x80") + cell("D3", "x\xC2\xA0") + "</row><row r=\"5\">" +
                  cell("C5", " ") + "</row></sheetData>"}}},
      {"only space-only cells",
       {{"S", "<sheetData><row r=\"1\">" + cell("A1", "  ") + "</row></sheetData>"}}},
      {"hidden rows and columns",
       {{"S",
         "<cols><col min=\"1\" max=\"2\" hidden=\"1\"/><col min=\"2\" max=\"3\" hidden=\"true\"/></cols>"
         "<sheetData><row r=\"1\">" +
             cell("A1", "hid") + cell("D1", "d1") + cell("F1", "f1") + "</row><row r=\"2\" hidden=\"1\">" +
             cell("D2", "gone") + "</row><row r=\"4\">" + cell("E4", "e4") + "</row></sheetData>"}}},
      {"duplicate headers and numbers",
       {{"S", "<sheetData><row r=\"1\">" + cell("A1", "a") + cell("B1", "A") +
                  "</row><row r=\"2\"><c r=\"A2\"><v>1</v></c>"
                  "<c r=\"B2\"><v>2</v></c></row></sheetData>"}}},
      {"merged cells take the model",
       {{"M", "<sheetData><row r=\"1\">" + cell("A1", "wide") + cell("C1", "c") + "</row><row r=\"2\">" +
                  cell("A2", "1") + cell("B2", "2") + cell("C2", "3") +
                  "</row></sheetData><mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>"},
        {"Plain", many}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = workbook(c.sheets);
    // The reference result: parse into the document model, then render it.
    std::string model = render_document(parse_document(bytes, DocumentFormat::Spreadsheet)).markdown;
    PackageArchive archive = PackageArchive::open(bytes);
    auto rows = xlsx_markdown(archive);
    // A result is required for every case, the one with merged cells included.
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, model);
    EXPECT_EQ(xlsx_md(bytes), model);
  }
}

// Past the workbook's grid budget the row writer stops with the model's error.
TEST(Xlsx, RowWriterKeepsGridLimit) {
  // ALM is column 676 + 12*26 + 13 = 1001, so each sheet covers 2000 * 1001 = 2002000 positions
  // and two of them reach 4004000.
  std::string far =
      "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2000\"><c r=\"ALM2000\"><v>2</v>"
      "</c></row></sheetData>";
  try {
    xlsx_md(workbook({{"A", far}, {"B", far}}));
    FAIL();
  } catch (const ConvertError& e) {
    EXPECT_EQ(
        e.message(),
        "解析失败: resource limit exceeded (max_grid_slots): workbook extent covers 4004000 grid positions");
  }
}

TEST(Xlsx, MergesAndHiddenRowsColumns) {
  // The reversed reference B3:A1 is read as A1:B3, while the one-cell and the incomplete
  // references have no effect. Row 3 holds no cell and appears only because the merge reaches it.
  std::string data = R"(<cols><col min="3" max="3" hidden="1"/></cols><sheetData>
    <row r="1" hidden="1"><c r="A1"><v>7</v></c></row><row r="2"><c r="B2"><v>8</v></c><c r="D2"><v>9</v></c></row></sheetData>
    <mergeCells><mergeCell ref="B3:A1"/><mergeCell ref="A1"/><mergeCell ref="A1:"/></mergeCells>)";
  Document doc = parse_document(workbook({{"S", data}}), DocumentFormat::Spreadsheet);
  ASSERT_EQ(doc.blocks.size(), 1u);
  const Block& t = doc.blocks[0];
  // Rows 2-3, columns A, B, D: the merge A1:B3 shows at A2 with the hidden row's value.
  ASSERT_EQ(t.rows.size(), 2u);
  // A position covered by the merge keeps its slot in the row, so the size is 3 although the first
  // cell spans two columns.
  ASSERT_EQ(t.rows[0].size(), 3u);
  EXPECT_EQ(t.rows[0][0]->col_span, 2u);
  EXPECT_EQ(t.rows[0][0]->row_span, 2u);
  EXPECT_EQ(t.rows[0][0]->blocks[0].inlines[0].text, "7");
}

TEST(Xlsx, ContainerErrors) {
  try {
    parse_document("hello", DocumentFormat::Spreadsheet);
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.message(), "malformed document: not a readable workbook container");
  }
  // A sound zip without a workbook gives the same error as bytes that are no zip at all.
  try {
    parse_document(testing::make_zip({{"x.txt", "x"}}), DocumentFormat::Spreadsheet);
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.message(), "malformed document: not a readable workbook container");
  }
  // There is no _rels/.rels here, yet xl/workbook.xml is found at its usual path. The error then
  // comes from its root element, which has the right namespace but the wrong name.
  std::string not_wb = testing::make_zip({{"xl/workbook.xml", std::string("<other ") + kX + "/>"}});
  try {
    parse_document(not_wb, DocumentFormat::Spreadsheet);
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.message(), "malformed document: main part is not a workbook");
  }
}

}  // namespace
}  // namespace parchy
