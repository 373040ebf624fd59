// Outlook messages, Word 97 documents, PowerPoint 97 presentations and OpenDocument
// spreadsheets and presentations convert through the built program, alone
// and in a batch, with their pictures beside the Markdown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::VaroEnv;

struct Fixture {
  const char* file;               // under the source tree
  std::vector<std::string> want;  // in the Markdown, in this order
  bool picture;                   // a picture lands beside it
};

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> f = {
      {"core/convert/testdata/msg/sample.msg",
       {"title: \"项目周报：第 12 周\"", "**发件人**：张三 <zhangsan@example.com>",
        "**收件人**：李四 <lisi@example.com>", "**抄送**：王五 <wangwu@example.com>",
        "本周完成了接口设计，下周开始联调。", "## 附件", "架构图.png", "会议纪要.docx",
        "原始邮件（转发的邮件，没有展开）"},
       true},
      {"libs/parchy/testdata/odf/slides.odp",
       {"## 项目概览", "- 第一点：**加粗的要点**", "  - 第二层 *斜体*", "> 演讲者备注：先介绍背景。",
        "## 季度数据", "| 地区 | 一季度 | 二季度 |", "| 华东 | 120 | 135 |", "## 架构图", "图中的说明文字",
        "> 图片来自设计组。"},
       true},
      {"libs/parchy/testdata/ppt/slides.ppt",
       {"title: \"slides\"", "## 项目概览", "- 第一点：加粗的要点", "  - 第二层 斜体",
        "> 演讲者备注：先介绍背景。", "## 季度数据", "| 地区 | 一季度 | 二季度 |", "| 华东 | 120 | 135 |",
        "## 架构图", "](images/slides/", "图中的说明文字", "> 图片来自设计组。"},
       true},
      {"libs/parchy/testdata/doc/rich.doc",
       {"title: \"rich\"", "# 第一章 概述", "**加粗**", "[示例网站](https://example.com/page)", "- Apples",
        "  - Red delicious", "1. First step", "| Name | Count | Note |", "| 甲 | 12 | first row |",
        "> A quoted line of text.", "```\nint main() {", "[^1]: 第一条脚注的内容。", "[^3]: An endnote."},
       true},
      // Excel 97: every sheet listed in its plain form (dates as serial numbers, hidden rows kept).
      {"libs/parchy/testdata/xls/workbook.xls",
       {"## 销售", "| 日期 | 产品 | 数量 | 内部编号 | 单价 | 占比 |",
        "| 45306 | 苹果 | 12 | 9001 | 1234.5 | 0.125 |", "| 隐藏行 | x | 1 | 1 | 1 | 1 |",
        "| 合计 |  | 42 | 0 | 共42件 | true |", "## Notes", "| Ünïcödé & 符号 | #DIV/0! |"},
       false},
      {"libs/parchy/testdata/odf/sheets.ods",
       {"title: \"sheets\"", "## 销售", "| 日期 | 产品 | 数量 | 单价 |", "| 2024-01-15 | 苹果 | 12 | 3.5 |",
        "| **合计** |  | 42 |  |", "## 说明", "本表数据为示例。"},
       false},
  };
  return f;
}

TEST(OfficeLegacyEndToEnd, SingleFileAndBatch) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.file);
    VaroEnv env;
    env.env["ORAV_TOKEN"] = "test-token";
    // Output names derive from the fixture's file name: libs/parchy/testdata/doc/rich.doc is
    // copied as rich.doc, must give out/rich.md and has its pictures in out/images/rich.
    const std::string name = fs::path(f.file).filename().string();
    const std::string stem = fs::path(f.file).stem().string();
    fs::copy_file(varo::testing::source_dir() / f.file, env.work() / name);
    // The second copy has another stem, so the batch output and its picture folder are named apart
    // from those of the single run.
    fs::copy_file(varo::testing::source_dir() / f.file, env.work() / ("b-" + name));
    fs::create_directories(env.work() / "out");
    auto r = env.run({name, "-o", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto md = platform::read_file(env.work() / "out" / (stem + ".md"));
    std::size_t at = 0;
    for (const auto& w : f.want) {
      // Each search starts after the previous match, so the strings must appear in the listed
      // order. A miss is recorded but does not move `at`, and the rest are still checked.
      const auto hit = md.find(w, at);
      EXPECT_NE(hit, std::string::npos) << w << "\n---\n" << md;
      if (hit != std::string::npos) at = hit + w.size();
    }
    // A false `picture` only skips these checks; it does not assert that no picture was written.
    if (f.picture) {
      EXPECT_NE(md.find("](images/" + stem + "/"), std::string::npos) << "the picture is linked\n" << md;
      // The order matters: is_empty throws on a missing path, so exists has to rule that out
      // first. An empty folder fails too.
      EXPECT_TRUE(fs::exists(env.work() / "out/images" / stem) &&
                  !fs::is_empty(env.work() / "out/images" / stem));
    }

    auto b = env.run({"batch", "b-" + name, "-o", "batch", "--json"});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    const auto lines = varo::testing::json_lines(b.out);
    ASSERT_EQ(lines.size(), 1u) << b.out;
    const auto bmd = platform::read_file(env.work() / "batch" / ("b-" + stem + ".md"));
    // Only the last wanted string is checked here, as a sign that the batch run converted the
    // document to its end; the order was covered above.
    EXPECT_NE(bmd.find(f.want.back()), std::string::npos) << bmd;
    if (f.picture) {
      EXPECT_TRUE(fs::exists(env.work() / "batch/images" / ("b-" + stem)));
    }
  }
}

// No program on this machine writes XPS: the package is built here, laid
// out the way XPS printers write it (one Glyphs element per line, two
// columns under a title spanning both).
std::string two_column_xps() {
  std::string body;
  // Appends to `body`, so the order of the calls is the order of the elements on the page.
  auto glyphs = [&](const std::string& text, int x, int y) {
    body += "<Glyphs FontRenderingEmSize=\"16\" OriginX=\"" + std::to_string(x) + "\" OriginY=\"" +
            std::to_string(y) + "\" UnicodeString=\"" + text + "\"/>";
  };
  glyphs("年度报告", 96, 80);
  const std::string left = "左栏正文左栏正文左栏正文";  // 12 wide characters: 192 units
  const std::string right = "右栏正文右栏正文右栏正文";
  // Rows at y = 140, 164 and 188 are written left, right, left, right, so the columns are
  // interleaved in the file. The left lines span x = 96 to 288 and the right ones start at 320, a
  // gap of 32 units.
  for (int i = 0; i < 3; ++i) {
    glyphs(left, 96, 140 + 24 * i);
    glyphs(right, 320, 140 + 24 * i);
  }
  // The closing row follows the same step (140 + 72 = 212). Only this row ends in a full stop,
  // which the test uses to find the end of the left column.
  glyphs(left + "。", 96, 212);
  glyphs(right + "。", 320, 212);
  return parchy::testing::make_zip(
      {{"_rels/.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" Target="/FixedDocumentSequence.fdseq" Id="R0"/></Relationships>)"},
       {"FixedDocumentSequence.fdseq",
        R"(<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>)"},
       {"Documents/1/FixedDocument.fdoc",
        R"(<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06"><PageContent Source="Pages/1.fpage"/></FixedDocument>)"},
       {"Documents/1/Pages/1.fpage",
        R"(<FixedPage Width="793" Height="1122" xmlns="http://schemas.microsoft.com/xps/2005/06"><Canvas>)" +
            body + "</Canvas></FixedPage>"}});
}

TEST(OfficeLegacyEndToEnd, XpsColumnsReadInOrder) {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  env.write("report.xps", two_column_xps());
  env.write("b-report.xps", two_column_xps());
  fs::create_directories(env.work() / "out");
  auto r = env.run({"report.xps", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto md = platform::read_file(env.work() / "out/report.md");
  // `left` finds the last row of the left column, the only one with the full stop, while `right`
  // finds the first row of the right one. Were the rows kept interleaved, the first right row
  // would come before the last left row and the comparison below would fail. The front matter
  // title is "report", so "年度报告" comes from the page.
  const auto title = md.find("年度报告"), left = md.find("左栏正文左栏正文左栏正文。"),
             right = md.find("右栏正文");
  EXPECT_NE(md.find("title: \"report\""), std::string::npos) << md;
  EXPECT_NE(md.find("## 第 1 页"), std::string::npos) << md;
  // npos is the largest value of its type, so without this stop a missing left column would still
  // satisfy title < left.
  ASSERT_NE(left, std::string::npos) << md;
  EXPECT_LT(title, left) << md;
  EXPECT_LT(left, right) << md;  // the whole left column before the right one

  auto b = env.run({"batch", "b-report.xps", "-o", "batch", "--json"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_NE(platform::read_file(env.work() / "batch/b-report.md").find("左栏正文左栏正文左栏正文。"),
            std::string::npos);
}

// A picture the page paints with an image brush lands beside the Markdown, linked from its page.
TEST(OfficeLegacyEndToEnd, XpsPictureBesideTheMarkdown) {
  // A flat 8 x 6 picture with three bytes per pixel, 144 bytes in all.
  std::vector<std::uint8_t> px(8 * 6 * 3, 90);
  const std::string png = strata::encode_png(px.data(), 8, 6, 3);
  // There is no _rels/.rels part, unlike in two_column_xps, so the fixed document sequence has to
  // be found without it. The viewbox covers the whole 8 x 6 picture and the viewport equals the
  // painted rectangle, 200 x 150 at (96, 100). The caption at y = 80 lies above it, which sets the
  // expected order.
  const std::string xps = parchy::testing::make_zip(
      {{"FixedDocumentSequence.fdseq",
        R"(<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>)"},
       {"Documents/1/FixedDocument.fdoc",
        R"(<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06"><PageContent Source="Pages/1.fpage"/></FixedDocument>)"},
       {"Documents/1/Pages/1.fpage",
        R"(<FixedPage Width="793" Height="1122" xmlns="http://schemas.microsoft.com/xps/2005/06">)"
        R"(<Glyphs FontRenderingEmSize="16" OriginX="96" OriginY="80" UnicodeString="图一：示意"/>)"
        R"(<Path Data="M 96,100 L 296,100 296,250 96,250 Z"><Path.Fill><ImageBrush ImageSource="/Resources/Images/fig.png" )"
        R"(Viewbox="0,0,8,6" Viewport="96,100,200,150" ViewboxUnits="Absolute" ViewportUnits="Absolute"/>)"
        R"(</Path.Fill></Path></FixedPage>)"},
       {"Resources/Images/fig.png", png}});
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  env.write("figure.xps", xps);
  fs::create_directories(env.work() / "out");
  auto r = env.run({"figure.xps", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto md = platform::read_file(env.work() / "out/figure.md");
  // Checks adjacency as well as content: the link, with empty alternative text, follows the
  // caption after one blank line.
  EXPECT_NE(md.find("图一：示意\n\n![](images/figure/fig.png)"), std::string::npos) << md;
  // The picture must arrive byte for byte, so decoding and encoding it again would only pass if it
  // gave identical bytes.
  EXPECT_EQ(platform::read_file(env.work() / "out/images/figure/fig.png"), png);
}

}  // namespace
