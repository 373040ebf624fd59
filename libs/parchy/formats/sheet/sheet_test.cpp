// Number formats and workbooks built in memory.
#include <gtest/gtest.h>

#include "libs/parchy/convert.h"
#include "libs/parchy/formats/sheet/grid.h"
#include "libs/parchy/formats/sheet/numfmt.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/testing/zip_builder.h"

namespace parchy {
namespace {

using namespace sheet;

std::string num(const std::string& code, double v, bool d1904 = false) {
  auto f = parse_number_format(code);
  EXPECT_TRUE(f.has_value()) << code;
  return f ? render_number(&*f, v, d1904) : "";
}

TEST(NumberFormats, Rendering) {
  struct Case {
    const char* code;
    double value;
    const char* text;
  };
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
    EXPECT_EQ(num(c.code, c.value), c.text) << c.code << " " << c.value;
  auto f = parse_number_format("d");
  EXPECT_EQ(render_number(&*f, 1, true), "1904-01-02");
  EXPECT_EQ(render_number(nullptr, 1e21, false), "1000000000000000000000");
  EXPECT_EQ(render_number(nullptr, 2.0 / 3.0, false), "0.666666666666667");
}

TEST(NumberFormats, TextSectionsAndSupport) {
  auto three = parse_number_format("0;0;0");
  EXPECT_EQ(render_text(&*three, "abc"), "abc");
  auto four = parse_number_format("0;0;0;");
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(render_text(&*four, "abc"), "");
  auto lit = parse_number_format("\"Name: \"@");
  EXPECT_EQ(render_text(&*lit, "Ann"), "Name: Ann");
  for (const char* bad : {"0;0;0;0;0", "\"open", "[Red", "0\\", "0_", "中", "[color57]0", "@;0", "0;0;0;0",
                          "General%", "0/", "0.00E+", "[>1]0;[>2]0;[>3]0"})
    EXPECT_FALSE(parse_number_format(bad).has_value()) << bad;
  for (const char* good : {"#,##0 ;[Red](#,##0)", "[$€-407]#,##0", "0;0;0;@", "0;0;0;", "[$-409]0"})
    EXPECT_TRUE(parse_number_format(good).has_value()) << good;
  std::map<std::uint32_t, std::string> custom{{14, "yyyy"}};
  EXPECT_EQ(resolve_number_format(0, {}), nullptr);
  EXPECT_EQ(resolve_number_format(5, {}), nullptr);
  EXPECT_NE(resolve_number_format(14, custom), nullptr);
}

TEST(SheetGrid, CellRefs) {
  EXPECT_EQ(cell_ref("a1"), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(cell_ref("XFD1048576"), (std::pair<std::uint32_t, std::uint32_t>{1048575, 16383}));
  for (const char* bad : {"A0", "XFE1", "A1048577", "1A", "$A$1"})
    EXPECT_EQ(cell_ref(bad), std::nullopt) << bad;
}

TEST(SheetGrid, HiddenMergesAndBudgets) {
  std::uint64_t slots = 0;
  SheetState only_hidden;
  only_hidden.cells[{3, 0}] = "x";
  only_hidden.hidden_rows.insert(3);
  EXPECT_EQ(sheet_to_table(std::move(only_hidden), slots), std::nullopt);

  SheetState st;
  st.cells[{1, 1}] = "b2";
  st.cells[{3, 3}] = "d4";
  st.hidden_columns.push_back({2, 2});
  auto t = sheet_to_table(std::move(st), slots);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows.size(), 3u);
  EXPECT_EQ(t->rows[0].size(), 2u);

  SheetState merge;
  merge.cells[{0, 0}] = "top";
  merge.hidden_columns.push_back({0, 0});
  merge.merges.push_back({0, 0, 0, 2});
  auto m = sheet_to_table(std::move(merge), slots);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rows[0][0]->col_span, 2u);
  EXPECT_EQ(m->rows[0][0]->blocks[0].inlines[0].text, "top");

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

constexpr const char* kX =
    R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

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
  parts.push_back(
      {"xl/sharedStrings.xml", std::string("<sst ") + kX +
                                   "><si><t>Name</t></si><si><r><t>Ann</t></r><r><t>a</t></r></si>"
                                   "<si><t>a\r\nb\u200B</t></si></sst>"});
  parts.push_back(
      {"xl/styles.xml",
       std::string("<styleSheet ") + kX +
           R"(><numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="10"/></cellXfs></styleSheet>)"});
  return testing::make_zip(parts);
}

std::string xlsx_md(const std::string& bytes) { return parchy_convert_bytes(bytes, "w.xlsx").markdown; }

TEST(Xlsx, CellsTypesAndFormats) {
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
  EXPECT_EQ(xlsx_md(workbook({{"A", one}, {"B", one}}, extra)),
            "## A\n\n|  |\n|---|\n| 1 |\n\n## B\n\n|  |\n|---|\n| 1 |\n");
  EXPECT_EQ(xlsx_md(workbook({{"Empty", "<sheetData/>"}})), "");
  try {
    xlsx_md(workbook({{"Gone", ""}}));
    FAIL();
  } catch (const ConvertError& e) {
    EXPECT_EQ(e.message(), "解析失败: malformed document: no sheet in the workbook could be read");
  }
}

TEST(Xlsx, MergesAndHiddenRowsColumns) {
  std::string data = R"(<cols><col min="3" max="3" hidden="1"/></cols><sheetData>
    <row r="1" hidden="1"><c r="A1"><v>7</v></c></row><row r="2"><c r="B2"><v>8</v></c><c r="D2"><v>9</v></c></row></sheetData>
    <mergeCells><mergeCell ref="B3:A1"/><mergeCell ref="A1"/><mergeCell ref="A1:"/></mergeCells>)";
  Document doc = parse_document(workbook({{"S", data}}), DocumentFormat::Spreadsheet);
  ASSERT_EQ(doc.blocks.size(), 1u);
  const Block& t = doc.blocks[0];
  // Rows 2-3, columns A, B, D: the merge A1:B3 shows at A2 with the hidden row's value.
  ASSERT_EQ(t.rows.size(), 2u);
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
  try {
    parse_document(testing::make_zip({{"x.txt", "x"}}), DocumentFormat::Spreadsheet);
    FAIL();
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.message(), "malformed document: not a readable workbook container");
  }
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
