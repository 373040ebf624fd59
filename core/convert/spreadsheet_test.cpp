/*
 * Assembles workbooks record by record with the builder helpers, writes them to a temporary
 * directory and checks the Markdown or the error text that results. render() folds both outcomes
 * into one string, marking a failure with "ERR ", so a test can loop over cases of bytes and
 * expected text. Successful conversions are mostly compared whole, and failures by prefix. The
 * last test goes through document_dispatch instead, to check the format label and the body behind
 * the front matter.
 */
#include "core/convert/spreadsheet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/convert/document_dispatch.h"
#include "core/convert/front_matter.h"
#include "core/convert/test_biff.h"
#include "core/error/kinds.h"
#include "libs/parchy/formats/sheet/xlsb.h"
#include "libs/parchy/testing/biff_builder.h"
#include "libs/parchy/testing/cfb_builder.h"
#include "libs/parchy/testing/xlsb_builder.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using parchy::testing::brec;
using parchy::testing::cell_head;
using parchy::testing::row;
using parchy::testing::wide;
using test_biff::Cell;
using test_biff::le;

std::string xlsb(const std::vector<parchy::testing::BinSheet>& sheets,
                 const std::vector<std::string>& strings) {
  return parchy::testing::make_xlsb(sheets, strings);
}

// Puts the records into a compound file as its "Workbook" stream; the failure cases build
// containers where that stream is absent or damaged.
std::string xls(const std::vector<test_biff::Sheet>& sheets, const std::vector<std::string>& strings) {
  return parchy::testing::make_cfb_streams({{"Workbook", test_biff::workbook(sheets, strings)}});
}

// GoogleTest creates a new fixture object per test, so files do not leak from one test to another.
// Within a test a name may be written twice, and the later bytes replace the earlier ones.
class Spreadsheet : public ::testing::Test {
 protected:
  platform::TempDir dir_;
  platform::FakeClock clock_;

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_.path() / name;
    platform::write_replace(p, bytes);
    return p;
  }
  // Besides returning the text, this checks that a thrown Error carries a CoreError of the
  // Document variant, so the failure cases test the error's kind as well as its message.
  std::string render(const fs::path& p) {
    try {
      return spreadsheet_to_markdown(p);
    } catch (const Error& e) {
      EXPECT_NE(e.find<CoreError>(), nullptr);
      // EXPECT_NE does not stop the test, so the pointer is tested again before it is used.
      if (e.find<CoreError>()) {
        EXPECT_EQ(e.find<CoreError>()->variant, CoreError::Variant::Document);
      }
      return "ERR " + e.message();
    }
  }
};

TEST_F(Spreadsheet, WorkbooksOfBothFormats) {
  // Excel 97-2003: shared strings, a real number, an RK integer, a truth
  // value, an error value and two date cells (shown as serial numbers); a
  // chart sheet; a sheet named with spaces.
  const std::string old_book = xls({{"Data",
                                     0,
                                     {{0, 0, Cell::Sst, 0, 0},
                                      {0, 1, Cell::Sst, 0, 1},
                                      {1, 0, Cell::Number, 2.5},
                                      {1, 1, Cell::Rk, 0, (7u << 2) | 2},
                                      {2, 0, Cell::Bool, 0, 1},
                                      {2, 1, Cell::Error, 0, 7},
                                      {3, 0, Cell::Number, 45000.5, 0, 16},
                                      {3, 1, Cell::Rk, 0, (45001u << 2) | 2, 16}}},
                                    {"Chart1", 2, {}},
                                    {"  ", 0, {}}},
                                   {"name", "qty"});
  // Binary workbook: the table starts at C2; every cell kind once.
  const std::string sheet1 = row(1) + brec(7, cell_head(2) + le<std::uint32_t>(0)) +
                             brec(6, cell_head(3) + wide("inline")) + brec(1, cell_head(4)) + row(2) +
                             brec(2, cell_head(2) + le<std::uint32_t>((1234u << 2) | 3)) +  // 12.34 as RK
                             brec(5, cell_head(3) + le<double>(-0.125)) +
                             brec(4, cell_head(4) + le<std::uint8_t>(0)) + row(3) +
                             brec(3, cell_head(2) + le<std::uint8_t>(0x2A)) +
                             brec(9, cell_head(3) + le<double>(1e20) + std::string(2, '\0')) +
                             brec(8, cell_head(4) + wide("calc") + std::string(2, '\0')) + row(4) +
                             brec(10, cell_head(2) + le<std::uint8_t>(1) + std::string(2, '\0')) +
                             brec(11, cell_head(3) + le<std::uint8_t>(0x17) + std::string(2, '\0')) +
                             brec(62, cell_head(4) + le<std::uint8_t>(1) + wide("rich"));
  // The sheets reach different branches of the renderer. Sales covers rows 1 to 4 and columns 2 to
  // 4, so its table has four rows of three and starts without blank padding; its heading is
  // trimmed. In its RK value the low two bits are flags, integer and divide by 100, which makes
  // (1234 << 2) | 3 read as 12.34. Broken holds one byte whose high bit announces a second type
  // byte that never comes: that sheet is noted as unreadable while the rest of the workbook still
  // converts.
  const std::string new_book = xlsb({{" Sales ", "worksheet", sheet1},
                                     {"Graph", "chartsheet", ""},
                                     {"Empty", "worksheet", ""},
                                     {"Macro", "xlMacrosheet", ""},
                                     {"Broken", "worksheet", "\x86"}},
                                    {"shared"});
  // An empty expected text means the result must equal that of the same bytes under their usual
  // extension.
  struct Case {
    const char* file;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"old.xls", old_book,
       "## Data\n\n| name | qty |\n|---|---|\n| 2.5 | 7 |\n| true | #DIV/0! |\n| 45000.5 | 45001 |\n\n"
       "## Chart1\n\n（图表页，没有单元格内容）\n\n## 工作表\n\n（空工作表）\n"},
      {"new.xlsb", new_book,
       "## Sales\n\n| shared | inline |  |\n|---|---|---|\n| 12.34 | -0.125 | false |\n"
       "| #N/A | 100000000000000000000 | calc |\n| true | #REF! | rich |\n\n"
       "## Graph\n\n（图表页，没有单元格内容）\n\n## Empty\n\n（空工作表）\n\n"
       "## Macro\n\n（宏表或对话框页，没有转出内容）\n\n## Broken\n\n（这张工作表读不出来）\n"},
      // The content decides, not the name.
      {"really-binary.xls", new_book, ""},
      {"really-old.xlsb", old_book, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string got = render(write(c.file, c.bytes));
    // Picks the reference by comparing bytes: the renamed files must give the same Markdown as
    // new.xlsb or old.xls.
    const std::string want = !c.expected.empty()   ? c.expected
                             : c.bytes == new_book ? render(write("new.xlsb", new_book))
                                                   : render(write("old.xls", old_book));
    EXPECT_EQ(got, want);
    // Without this, a renamed file and its reference could both fail with the same message and
    // still compare equal.
    EXPECT_FALSE(got.starts_with("ERR")) << got;
  }
}

TEST_F(Spreadsheet, Failures) {
  // Places numbers at (0, 0) and (r, c), so the sheet's rectangle is (r + 1) * (c + 1) with at
  // most two cells filled: (999, 999) gives 1000000. With (0, 0) both records hit the same cell
  // and the area is 1.
  auto one_cell_sheet = [](std::uint32_t r, std::uint32_t c) {
    return row(0) + brec(5, cell_head(0) + le<double>(1)) + row(r) + brec(5, cell_head(c) + le<double>(2));
  };
  // The part of the message after the total, shared by both size cases. It spells out the limit,
  // so changing kSpreadsheetMaxCells means changing this text too.
  const std::string size_msg_tail =
      " 单元格，上限 "
      "2000000）。常见原因是某个工作表在很远的单元格有残留内容，撑大了数据范围。请清理空白区域，或在 "
      "Excel 中另存为 .xlsx 后重试";
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    std::string expected_prefix;
  };
  // The signature steers the messages: plain text is reported as .xls, while "PK" bytes in a file
  // named notes.xls are reported as .xlsb. A workbook without sheets is read successfully and
  // refused only by the renderer, so its message lacks the "打开" prefix. The size cases add up to
  // 1000000 + 1000000 + 1 = 2000001 for three sheets together, and 65536 * 256 = 16777216 for a
  // single .xls sheet.
  const std::vector<Case> cases = {
      {"plain text", "notes.xls", "just some text", "ERR 文档转换错误: 打开 .xls 失败: "},
      {"compound file without a workbook", "other.xls",
       parchy::testing::make_cfb_streams({{"WordDocument", "x"}}),
       "ERR 文档转换错误: 打开 .xls 失败: 复合文档里没有工作簿"},
      {"workbook stream without its BOF record", "nobof.xls",
       parchy::testing::make_cfb_streams({{"Workbook", std::string("\x0A\x00\x00\x00", 4)}}),
       "ERR 文档转换错误: 打开 .xls 失败: 工作簿数据流不以 BOF 记录开头"},
      {"compound file whose directory leaves the file", "cut.xls",
       parchy::testing::make_cfb_streams({{"Workbook", std::string(5000, 'x')}}).substr(0, 1100),
       "ERR 文档转换错误: 打开 .xls 失败: 不是合法的 OLE 复合文档（"},
      {"damaged zip", "notes.xls", std::string("PK\x03\x04", 4) + "garbage",
       "ERR 文档转换错误: 打开 .xlsb 失败: "},
      {"no workbook part", "a.xlsb", parchy::testing::make_zip({{"x.txt", "x"}}),
       "ERR 文档转换错误: 打开 .xlsb 失败: missing required part: xl/workbook.bin"},
      {"no sheets", "a.xlsb", xlsb({}, {}), "ERR 文档转换错误: .xlsb 不含任何工作表"},
      {"one cell too many", "big.xlsb",
       xlsb({{"a", "worksheet", one_cell_sheet(999, 999)},
             {"b", "worksheet", one_cell_sheet(999, 999)},
             {"c", "worksheet", one_cell_sheet(0, 0)}},
            {}),
       "ERR 文档转换错误: .xlsb 表格过大（合计约 2000001" + size_msg_tail},
      {"stretched range", "far.xls",
       xls({{"s", 0, {{0, 0, Cell::Number, 1}, {65535, 255, Cell::Number, 2}}}}, {}),
       "ERR 文档转换错误: .xls 表格过大（合计约 16777216" + size_msg_tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = render(write(c.file, c.bytes));
    // Only the start is compared, because some messages end in the library's own description of
    // the problem.
    EXPECT_TRUE(got.starts_with(c.expected_prefix)) << got;
  }
  // Exactly at the limit still converts.
  const std::string md = render(write("limit.xlsb", xlsb({{"a", "worksheet", one_cell_sheet(999, 999)},
                                                          {"b", "worksheet", one_cell_sheet(999, 999)}},
                                                         {})));
  // The output spans two million cells, so the check looks at its beginning and a failure prints
  // just 40 characters.
  EXPECT_TRUE(md.starts_with("## a\n\n| 1 |")) << md.substr(0, 40);
}

// Formula cells show the value the file keeps for them (number, text, truth value, error); every
// sheet of the directory is listed, hidden ones and macro modules included.
TEST_F(Spreadsheet, LegacyFormulaResultsAndSheetKinds) {
  namespace bt = parchy::testing;
  // Builds a formula record whose cached result is not a number. The eight result bytes start with
  // the kind (0 text, 1 truth value, 2 error), hold the value in the third byte and end in 0xFFFF,
  // which tells them apart from a stored double.
  auto special = [](std::uint16_t col, std::uint8_t kind, std::uint8_t v) {
    return bt::biff(0x0006, bt::cell_head(0, col) + bt::le(kind) + '\0' + bt::le(v) + std::string(3, '\0') +
                                std::string("\xFF\xFF", 2) + std::string(6, '\0'));
  };
  // The first formula keeps a plain double, 4.0. A text result has no room for its string in the
  // formula record, so the 0x0207 record with "calc" must follow it directly. The label on the
  // second row makes the table pad three blank cells, and its surrounding spaces are gone in the
  // output.
  const std::string cells = bt::biff(0x0006, bt::cell_head(0, 0) + bt::le(4.0) + std::string(6, '\0')) +
                            special(1, 0, 0) + bt::biff(0x0207, bt::biff_text16("calc")) + special(2, 1, 1) +
                            special(3, 2, 0x17) + bt::biff_label(1, 0, " padded ");
  // The trailing numbers are the hidden state and the sheet type: Hidden is marked 1 and still
  // rendered like a visible sheet, and Code has type 6, which becomes a module and, having no
  // cells, gets the note.
  const std::string book = parchy::testing::make_cfb_streams(
      {{"Workbook", bt::biff_workbook({{"F", cells}, {"Hidden", bt::biff_number(0, 0, 1), 1},
                                       {"Code", "", 0, 6}})}});
  EXPECT_EQ(render(write("f.xls", book)),
            "## F\n\n| 4 | calc | true | #REF! |\n|---|---|---|---|\n| padded |  |  |  |\n\n"
            "## Hidden\n\n| 1 |\n|---|\n\n## Code\n\n（宏表或对话框页，没有转出内容）\n");
}

TEST_F(Spreadsheet, DispatcherLabelsByKind) {
  // The same binary workbook is dispatched under both kinds and from a neutral file name. The
  // format label follows the kind passed in, while the reader still goes by content, so the Xls
  // case converts too.
  const std::string book = xlsb({{"s", "worksheet", row(0) + brec(5, cell_head(0) + le<double>(3))}}, {});
  for (auto [code, label] : {std::pair{InputKindCode::Xls, "xls"}, std::pair{InputKindCode::Xlsb, "xlsb"}}) {
    SCOPED_TRACE(label);
    const ConvertedDoc doc = document_dispatch(write("book.bin", book), InputKind::of(code), &clock_);
    EXPECT_EQ(doc.format, label);
    // The body keeps the newline that separates it from the front matter, hence the leading "\n"
    // in the expected text.
    EXPECT_EQ(front_matter_body(doc.markdown), "\n## s\n\n| 3 |\n|---|\n");
  }
}

}  // namespace
}  // namespace varo
