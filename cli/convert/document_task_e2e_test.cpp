// Documents converted by the built program get the Markdown lint pass.
#include <gtest/gtest.h>

#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::VaroEnv;

TEST(DocumentTaskEndToEnd, TheMarkdownIsLintedSafely) {
  struct Case {
    std::string file, content;
    std::string expected;  // in the product
    std::string kept;      // left as written (code is never touched)
  };
  // The first case needs spaces put in where the scripts meet. The second has prose and code in
  // one page, so a lint that also rewrote code blocks would fail it.
  const std::vector<Case> cases = {
      {"mixed.html", "<html><body><p>中文English混排</p></body></html>", "中文 English 混排", ""},
      {"code.html", "<html><body><p>说明</p><pre><code>中文English</code></pre></body></html>", "说明",
       "中文English"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    VaroEnv env;
    env.env["ORAV_TOKEN"] = "test-token";
    env.write(c.file, c.content);
    fs::create_directories(env.work() / "out");
    auto r = env.run({c.file, "-o", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The product keeps the stem of the input: `mixed.html` is read back from `out/mixed.md`.
    const auto md = platform::read_file(env.work() / "out" / (fs::path(c.file).stem().string() + ".md"));
    EXPECT_NE(md.find(c.expected), std::string::npos) << md;
    // An empty `kept` means the case has no such text; a search for it would match at once and
    // prove nothing.
    if (!c.kept.empty()) {
      EXPECT_NE(md.find(c.kept), std::string::npos) << md;
    }
  }
}

// A one-column workbook holding `cells` as inline strings.
std::string workbook_of(const std::vector<std::string>& cells) {
  // Cells go into the XML unescaped, so they must not hold `<` or `&`. Rows count from 1:
  // `cells[0]` lands in `A1`.
  std::string rows;
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string r = std::to_string(i + 1);
    rows +=
        "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>" + cells[i] + "</t></is></c></row>";
  }
  // The parts form a chain: the package relations name the workbook, and its `rId1` leads to the
  // sheet. Inline strings spare a shared string table.
  return parchy::testing::make_zip(
      {{"_rels/.rels", parchy::testing::rels({{"rId1", "officeDocument", "xl/workbook.xml", false}})},
       {"xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        parchy::testing::rels({{"rId1", "worksheet", "worksheets/sheet1.xml", false}})},
       {"xl/worksheets/sheet1.xml",
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + rows +
            "</sheetData></worksheet>"}});
}

// Cells of a data file are records: the lint leaves every one as written,
// while the same text in a prose document still gets the Chinese fixes.
TEST(DocumentTaskEndToEnd, DataCellsComeOutAsWritten) {
  const std::vector<std::string> cells = {"逗号,分号;冒号:", "key=a,b;c",   "json — JSON", "等等…",
                                          "１２３",          "中文English", "说明.txt",    "好！！"};
  std::string csv = "名称,值\n", tsv = "名称\t值\n";
  for (const auto& c : cells) {
    // The quotes are needed because the first cell holds a comma and would otherwise split in two.
    // No cell holds a tab, so the TSV rows go without.
    csv += "行,\"" + c + "\"\n";
    tsv += "行\t" + c + "\n";
  }
  // A header row comes first, so the sample cells start in `A2`, as data rows.
  std::vector<std::string> sheet = {"值"};
  sheet.insert(sheet.end(), cells.begin(), cells.end());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"cells.csv", csv}, {"cells.tsv", tsv}, {"cells.xlsx", workbook_of(sheet)}};
  for (const auto& [file, content] : files) {
    SCOPED_TRACE(file);
    VaroEnv env;
    env.env["ORAV_TOKEN"] = "test-token";
    env.write(file, content);
    fs::create_directories(env.work() / "out");
    auto r = env.run({file, "-o", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto md = platform::read_file(env.work() / "out" / (fs::path(file).stem().string() + ".md"));
    // The bars and spaces are part of the search, so the match covers a whole table cell and not a
    // piece of a longer one.
    for (const auto& c : cells) EXPECT_NE(md.find("| " + c + " |"), std::string::npos) << c << "\n" << md;
  }
  // The same text as prose is still fixed.
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  // This is the first sample cell again, now as prose. Without it, the checks above would also
  // pass if the lint did nothing.
  env.write("prose.html", "<html><body><p>逗号,分号;冒号:</p></body></html>");
  fs::create_directories(env.work() / "out");
  auto r = env.run({"prose.html", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto md = platform::read_file(env.work() / "out" / "prose.md");
  EXPECT_NE(md.find("逗号，分号；冒号："), std::string::npos) << md;
}

}  // namespace
