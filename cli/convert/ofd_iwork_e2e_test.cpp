// OFD documents and iWork packages convert through the built program, alone
// and in a batch; OFD pictures and seal pictures land beside the Markdown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/convert/test_iwa.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::VaroEnv;

// A PNG only at its two ends, the signature and the closing IEND chunk; the middle is plain text,
// so it cannot be decoded as a picture. That is enough because the test compares raw bytes.
std::string seal_png() {
  return std::string("\x89PNG\r\n\x1A\n", 8) + "seal picture chunks" + std::string("IEND\xAE\x42\x60\x82", 8);
}

// No program on this machine writes OFD: the package is built here the way
// OFD writers lay it out (one text object per line with per-character
// advances, a title over two columns, a picture resource, a second page and
// an electronic seal whose signed value carries its PNG picture).
std::string two_column_ofd() {
  // The boundary is the full 210 x 297 page at the origin, so x and y act directly as page
  // positions in millimetres. "g 30 4.2" repeats an advance of 4.2 thirty times, which covers the
  // longest line used here, 11 characters.
  auto line = [](const std::string& text, int x, int y) {
    return "<ofd:TextObject ID=\"9\" Boundary=\"0 0 210 297\" Font=\"3\" Size=\"4.2\"><ofd:TextCode X=\"" +
           std::to_string(x) + "\" Y=\"" + std::to_string(y) + "\" DeltaX=\"g 30 4.2\">" + text +
           "</ofd:TextCode></ofd:TextObject>";
  };
  auto page = [](const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><ofd:Page xmlns:ofd="http://www.ofdspec.org/2016">)"
           R"(<ofd:Content><ofd:Layer ID="2">)" +
           body + "</ofd:Layer></ofd:Content></ofd:Page>";
  };
  std::string p1 = line("年度报告", 20, 20);
  const std::string left = "左栏正文左栏正文左栏";  // 10 characters: 42 mm
  const std::string right = "右栏正文右栏正文右栏";
  // Rows fall at y = 40, 47 and 54, and left and right lines alternate in the file, so file order
  // is not reading order. The left column spans x = 20 to 62 and the right one starts at 110,
  // which leaves a gap of 48 mm.
  for (int i = 0; i < 3; ++i) {
    p1 += line(left, 20, 40 + 7 * i);
    p1 += line(right, 110, 40 + 7 * i);
  }
  // The fourth row continues the step of 7 (40 + 21 = 61). Its full stop marks the end of each
  // column, which lets the test tell this line from the three above it.
  p1 += line(left + "。", 20, 61) + line(right + "。", 110, 61);
  // Resource 20 is the MultiMedia entry in DocumentRes.xml that names chart.png. The matrix scales
  // the picture to 50 x 30, the size of its boundary, and y = 80 puts it below the last text row,
  // so its link is expected after the columns.
  p1 += R"(<ofd:ImageObject ID="12" ResourceID="20" Boundary="20 80 50 30" CTM="50 0 0 30 0 0"/>)";
  const std::string p2 = line("第二页的结语。", 20, 20);
  // The parts form a chain: OFD.xml names the document and the signature list, and these name the
  // pages, resources and seal. A new part must be reachable through it. Most paths are relative,
  // chart.png to the Res base, while the signed value's path starts at the package root. The stamp
  // refers to page ID 2, hence the expected name seal_p2_0.png, and its picture sits between other
  // bytes in SignedValue.dat.
  return parchy::testing::make_zip(
      {{"OFD.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" Version="1.0">)"
        R"(<ofd:DocBody><ofd:DocInfo><ofd:DocID>abc</ofd:DocID><ofd:Title>年度报告（公开版）</ofd:Title>)"
        R"(</ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>)"
        R"(<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures></ofd:DocBody></ofd:OFD>)"},
       {"Doc_0/Document.xml",
        R"(<ofd:Document xmlns:ofd="http://www.ofdspec.org/2016"><ofd:CommonData><ofd:MaxUnitID>30</ofd:MaxUnitID>)"
        R"(<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea>)"
        R"(<ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>)"
        R"(</ofd:CommonData><ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/>)"
        R"(<ofd:Page ID="2" BaseLoc="Pages/Page_1/Content.xml"/></ofd:Pages></ofd:Document>)"},
       {"Doc_0/PublicRes.xml",
        R"(<ofd:Res xmlns:ofd="http://www.ofdspec.org/2016" BaseLoc="Res"><ofd:Fonts>)"
        R"(<ofd:Font ID="3" FontName="宋体" FamilyName="宋体"/></ofd:Fonts></ofd:Res>)"},
       {"Doc_0/DocumentRes.xml",
        R"(<ofd:Res xmlns:ofd="http://www.ofdspec.org/2016" BaseLoc="Res"><ofd:MultiMedias>)"
        R"(<ofd:MultiMedia ID="20" Type="Image"><ofd:MediaFile>chart.png</ofd:MediaFile></ofd:MultiMedia>)"
        R"(</ofd:MultiMedias></ofd:Res>)"},
       {"Doc_0/Res/chart.png", std::string("\x89PNG\r\n\x1A\n", 8) + "chart"},
       {"Doc_0/Pages/Page_0/Content.xml", page(p1)},
       {"Doc_0/Pages/Page_1/Content.xml", page(p2)},
       {"Doc_0/Signs/Signatures.xml",
        R"(<ofd:Signatures xmlns:ofd="http://www.ofdspec.org/2016"><ofd:MaxSignId>1</ofd:MaxSignId>)"
        R"(<ofd:Signature ID="1" Type="Seal" BaseLoc="Sign_0/Signature.xml"/></ofd:Signatures>)"},
       {"Doc_0/Signs/Sign_0/Signature.xml",
        R"(<ofd:Signature xmlns:ofd="http://www.ofdspec.org/2016"><ofd:SignedInfo>)"
        R"(<ofd:StampAnnot ID="1" PageRef="2" Boundary="120 200 40 40"/></ofd:SignedInfo>)"
        R"(<ofd:SignedValue>/Doc_0/Signs/Sign_0/SignedValue.dat</ofd:SignedValue></ofd:Signature>)"},
       {"Doc_0/Signs/Sign_0/SignedValue.dat", std::string("\x30\x82\x05\x10 der", 8) + seal_png() + "cert"}});
}

TEST(OfdEndToEnd, SingleFileAndBatch) {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  env.write("report.ofd", two_column_ofd());
  env.write("b-report.ofd", two_column_ofd());
  fs::create_directories(env.work() / "out");
  auto r = env.run({"report.ofd", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto md = platform::read_file(env.work() / "out/report.md");
  // Wanted in this order. The heading comes before "年度报告" so that the longer title in the front
  // matter cannot stand in for the line on the page.
  const std::vector<std::string> want = {"title: \"年度报告（公开版）\"",
                                         "## 第 1 页",
                                         "年度报告",
                                         "左栏正文左栏正文左栏。",
                                         "右栏正文右栏正文右栏",
                                         "](images/report/chart.png)",
                                         "<!-- page break -->",
                                         "## 第 2 页",
                                         "第二页的结语。",
                                         "![公章](images/report/seal_p2_0.png)",
                                         "> 文档里有 1 处电子签章（公章 / 数字签名）"};
  std::size_t at = 0;
  for (const auto& w : want) {
    const auto hit = md.find(w, at);
    EXPECT_NE(hit, std::string::npos) << w << "\n---\n" << md;
    // A missing string leaves `at` where it was, so the remaining strings are still checked from
    // the last match; adding a size to npos would wrap round to a small offset.
    if (hit != std::string::npos) at = hit + w.size();
  }
  // Byte equality shows that the bytes around the picture in the signed value were cut off on both
  // sides.
  EXPECT_EQ(platform::read_file(env.work() / "out/images/report/seal_p2_0.png"), seal_png());
  EXPECT_TRUE(fs::exists(env.work() / "out/images/report/chart.png"));

  // The batch input has its own name, so its pictures go to images/b-report. The test does not
  // create the batch directory; the program has to.
  auto b = env.run({"batch", "b-report.ofd", "-o", "batch", "--json"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const auto lines = varo::testing::json_lines(b.out);
  // One input gives one JSON line.
  ASSERT_EQ(lines.size(), 1u) << b.out;
  const auto bmd = platform::read_file(env.work() / "batch/b-report.md");
  EXPECT_NE(bmd.find("左栏正文左栏正文左栏。"), std::string::npos) << bmd;
  EXPECT_TRUE(fs::exists(env.work() / "batch/images/b-report/seal_p2_0.png"));
}

// The zip itself is readable and OFD.xml is present, but it names no document, so there are no
// pages to find. The message may come on either stream, hence the joined search.
TEST(OfdEndToEnd, DamagedPackageFailsClearly) {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  env.write("empty.ofd", parchy::testing::make_zip({{"OFD.xml", "<ofd:OFD xmlns:ofd=\"x\"/>"}}));
  auto r = env.run({"empty.ofd", "-o", "out"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE((r.out + r.err).find("OFD 解析后无可识别的页面"), std::string::npos) << r.out << r.err;
}

// No program on this machine writes iWork packages: they are built here from
// the IWA framing (Snappy chunks of archives of protobuf objects) with the
// entry names Pages, Keynote and Numbers use.
using namespace varo::test_iwa;

// Any kind other than "pages" and "key" gets the Numbers package. The kind also goes into the
// title, which the test expects back in the front matter.
std::string iwork_package(const std::string& kind) {
  const std::string plist =
      "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>Title</key>\n  <string>" + kind +
      " 示例</string>\n</dict>\n</plist>\n";
  // The body is one storage with three lines, expected as a level 1 heading, a level 2 heading and
  // plain text. The storage in Metadata.iwa is expected under the comments heading instead.
  if (kind == "pages")
    return parchy::testing::make_zip(
        {{"Index/Document.iwa",
          iwa(archives({{1, 2001, storage({"项目计划\n第一章 背景\n这是正文的第一段，说明项目的由来。"})}}))},
         {"Index/Metadata.iwa", iwa(archives({{2, 2001, storage({"审阅意见：请补充预算。"})}}))},
         {"Metadata/Properties.plist", plist}});
  // The last archive of Slide-1 carries the number 4, which is the leading number of the "先讲背景"
  // entry. The test expects that text as the speaker note of slide 1, so the two numbers must
  // change together.
  if (kind == "key")
    return parchy::testing::make_zip(
        {{"Index/Presentation.iwa", iwa(archives({{1, 5, vfield(1, 1)}}))},
         {"Index/Slide-1.iwa", iwa(archives({{3, 2001, storage({"年度回顾", "收入增长百分之二十"})},
                                             {4, 2001, storage({"先讲背景"})},
                                             {5, 7, bfield(1, vfield(1, 4))}}))},
         {"Index/Slide-2.iwa", iwa(archives({{6, 2001, storage({"下一步计划"})}}))},
         {"Metadata/Properties.plist", plist}});
  // Strings from the DataList part are expected under the table data heading, those from
  // CalculationEngine under document information, although the latter comes first in the package.
  return parchy::testing::make_zip(
      {{"Index/CalculationEngine.iwa", iwa(archives({{1, 1, bfield(1, "工作表 1") + bfield(2, "地区")}}))},
       {"Index/Tables/DataList.iwa",
        iwa(archives({{2, 6005, bfield(1, "华东地区") + bfield(2, "华南地区")}}))},
       {"Metadata/Properties.plist", plist}});
}

TEST(IworkEndToEnd, SingleFileAndBatch) {
  struct Case {
    const char* ext;
    std::vector<std::string> want;  // in this order
  };
  const std::vector<Case> cases = {
      {"pages",
       {"title: \"pages 示例\"", "# 项目计划", "## 第一章 背景", "这是正文的第一段，说明项目的由来。",
        "## 批注", "审阅意见：请补充预算。"}},
      {"key",
       {"title: \"key 示例\"", "# Slide 1: 年度回顾", "收入增长百分之二十", "> 演讲备注：", "> 先讲背景",
        "<!-- page break -->", "# Slide 2: 下一步计划"}},
      {"numbers",
       {"title: \"numbers 示例\"", "# 表格数据", "- 华东地区", "- 华南地区", "# 文档信息", "- 工作表 1"}},
  };
  // Each kind gets its own VaroEnv, since all of them write to out/sample.md.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    VaroEnv env;
    env.env["ORAV_TOKEN"] = "test-token";
    const std::string name = std::string("sample.") + c.ext;
    env.write(name, iwork_package(c.ext));
    env.write("b-" + name, iwork_package(c.ext));
    fs::create_directories(env.work() / "out");
    auto r = env.run({name, "-o", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto md = platform::read_file(env.work() / "out/sample.md");
    std::size_t at = 0;
    for (const auto& w : c.want) {
      const auto hit = md.find(w, at);
      EXPECT_NE(hit, std::string::npos) << w << "\n---\n" << md;
      if (hit != std::string::npos) at = hit + w.size();
    }
    auto b = env.run({"batch", "b-" + name, "-o", "batch", "--json"});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    // The single run has checked the whole sequence; for the batch, the last string shows that the
    // document came through to its end. This needs a non-empty `want`.
    EXPECT_NE(platform::read_file(env.work() / "batch/b-sample.md").find(c.want.back()), std::string::npos);
  }
}

}  // namespace
