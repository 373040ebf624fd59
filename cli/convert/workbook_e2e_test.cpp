// A damaged workbook through the built program: a failure with its reason, never an empty success.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

// A workbook whose relationships part is damaged (a quote inside an attribute name, as a broken writer
// left it): its one sheet cannot be reached.
std::string unreachable_sheet_workbook() {
  // The namespace declarations are shared by the workbook and the sheet. The sheet part itself is
  // present and well formed with one cell, so the broken Target attribute in the relationships is
  // the one thing that stands between the reader and the data.
  const std::string x =
      R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  return parchy::testing::make_zip(
      {{"_rels/.rels", parchy::testing::rels({{"rId1", "officeDocument", "xl/workbook.xml", false}})},
       {"xl/workbook.xml",
        "<workbook " + x + R"(><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Tar"get="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet " + x +
            R"(><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)"}});
}

// Runs the program as a child with the damaged file, then with a sound one of the same content.
// The second half shows that the failure comes from the damage and not from the sign-in or the way
// the file is built.
TEST(WorkbookEndToEnd, UnreachableSheetsFailWithTheirReasonAndWriteNothing) {
  auto env = varo::testing::signed_in_env();
  auto input = env.write("broken.xlsx", unreachable_sheet_workbook());
  auto out = env.work() / "broken.md";
  auto r = env.run({input.string(), "-o", out.string()});
  EXPECT_NE(r.exit_code, 0) << r.err;
  // The reason must reach standard error, since an exit status alone would not tell the user what
  // is wrong.
  EXPECT_NE(r.err.find("no sheet in the workbook could be read"), std::string::npos) << r.err;
  // Not even an empty file may be left behind, because a script could take it for a result.
  EXPECT_FALSE(std::filesystem::exists(out));

  // The same workbook with its relationships intact converts.
  auto fixed = env.write(
      "fixed.xlsx",
      parchy::testing::make_zip(
          {{"_rels/.rels", parchy::testing::rels({{"rId1", "officeDocument", "xl/workbook.xml", false}})},
           {"xl/workbook.xml",
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
           {"xl/_rels/workbook.xml.rels",
            parchy::testing::rels({{"rId1", "worksheet", "worksheets/sheet1.xml", false}})},
           {"xl/worksheets/sheet1.xml",
            R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)"}}));
  auto fixed_out = env.work() / "fixed.md";
  auto ok = env.run({fixed.string(), "-o", fixed_out.string()});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  // ASSERT stops the test here, as the next line reads the file.
  ASSERT_TRUE(std::filesystem::exists(fixed_out));
  std::string md = platform::read_file(fixed_out);
  // Cell A1 holds 1, so it must appear as a table cell between pipes.
  EXPECT_NE(md.find("| 1 |"), std::string::npos) << md;
}

}  // namespace
