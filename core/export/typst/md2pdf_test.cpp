/*
 * Checks the Markdown-to-PDF export at three depths: whole PDFs written by md2pdf_write and read
 * back with pdftotext and pdfinfo, typst source taken from md2pdf_source with no compile, and
 * direct calls for options, styles, fonts and messages. Tests on the Md2pdf fixture skip
 * themselves when no typst program is found, while the plain TEST cases make no such check. Remote
 * pictures come from a stub server on the loopback address, so those tests set and clear
 * ORAV_ALLOW_LAN around their downloads. Such switches are environment variables of the whole
 * process: a test that leaves one changed would alter the tests that run after it.
 */
#include "core/export/typst/md2pdf.h"

#include "core/export/html_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "core/assets/image_webp.h"
#include "core/assets/test_pictures.h"
#include "core/error/error.h"
#include "core/export/typst/engine.h"
#include "core/export/typst/latex_math.h"
#include "core/text/base64.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/run.h"
#include "testing/http_stub.h"
#include "testing/log_capture.h"

namespace varo::typst {
namespace {

namespace fs = std::filesystem;

// Kept as base64 text; tests dereference the decoder's result directly, so it must stay decodable.
const char* kPng1x1 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Reads a PDF back as text. With `layout`, pdftotext keeps the position of words on the page,
// which checks about what sits on which line depend on; without it the text comes in reading
// order. A failed run is reported with EXPECT, so the caller still goes on with whatever was
// printed.
std::string pdf_text(const fs::path& pdf, bool layout = true) {
  std::vector<std::string> argv = {"pdftotext"};
  if (layout) argv.push_back("-layout");
  argv.push_back(pdf.string());
  // A dash as the output name sends the text to standard output, where run_program collects it.
  argv.push_back("-");
  auto r = platform::run_program(argv, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Gives each test its own temporary folder and points ORAV_ROOT inside it, so cached or stored
// state does not leak between tests.
class Md2pdf : public ::testing::Test {
 protected:
  platform::TempDir dir;
  // Read while the fixture is constructed, which is before SetUp replaces the variable; reading it
  // later would save the temporary value.
  std::optional<std::string> old_root = platform::get_env("ORAV_ROOT");

  void SetUp() override {
    // Skipping returns from SetUp before ORAV_ROOT is touched. GoogleTest still calls TearDown,
    // which then just puts the saved value back.
    if (!typst_program()) GTEST_SKIP() << "typst is not installed (scripts/setup installs it)";
    platform::set_env("ORAV_ROOT", (dir.path() / "root").string());
  }
  // A variable that was unset must be unset again, because an empty value is a different state.
  void TearDown() override {
    if (old_root)
      platform::set_env("ORAV_ROOT", *old_root);
    else
      platform::unset_env("ORAV_ROOT");
  }
  // The stream is a temporary, so it is closed and flushed by the end of its statement and the
  // file is complete when the path is returned. Folders inside `name` must already exist, as
  // ofstream does not create them.
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  Md2pdfInput input(const fs::path& md) {
    Md2pdfInput in;
    in.input = md;
    return in;
  }
};

TEST_F(Md2pdf, TypesetsHeadingsChineseTablesAndFormulas) {
  // Sits beside the Markdown file because the document refers to it by the relative name dot.png.
  write("dot.png", *base64_text_decode(kPng1x1));
  // One document covers many features at once. Two spots are deliberate: `alpha` has no backslash
  // and is still expected as the letter 𝛼, and the first list item holds a code block, after which
  // the second item must still be numbered 2.
  fs::path md = write("doc.md",
                      "---\ntitle: 实验报告\nauthor: 张三\n---\n\n"
                      "# 第一章 引言\n\n这是中文段落，包含 *强调* 与 **加粗**。\n\n"
                      "## Results\n\nThe ratio is $\\frac{alpha}{beta}$ here.[^n]\n\n"
                      "$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$\n\n"
                      "$$E = mc^2 \\tag{3}$$\n\n"
                      "| 名称 | 值 |\n|---|--:|\n| 甲 | 1 |\n\n"
                      "![示意图](dot.png)\n\n"
                      "- 列表一\n- list two\n\n"
                      "1. 步骤一\n\n   ```\n   make\n   ```\n2. 步骤二\n\n"
                      "[^n]: 脚注内容\n");
  std::vector<std::string> progress;
  Md2pdfInput in = input(md);
  // Captures by reference, which works because the vector outlives the md2pdf_write call.
  in.progress = [&](const std::string& t) { progress.push_back(t); };
  fs::path out = dir.path() / "doc.pdf";
  Md2pdfResult r = md2pdf_write(in, out);
  EXPECT_EQ(r.output, out);
  EXPECT_GT(r.size, 1000u);
  EXPECT_EQ(r.size, fs::file_size(out));
  EXPECT_TRUE(r.image_warnings.empty());
  EXPECT_EQ(r.image_count, 1u);
  EXPECT_FALSE(r.retried_math_as_text);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress.back().starts_with("写入 ")) << progress.back();

  // No creation date without a PDF/A standard.
  auto info = platform::run_program({"pdfinfo", out.string()}, std::chrono::seconds(30));
  EXPECT_EQ(info.out.find("CreationDate"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("实验报告"), std::string::npos) << info.out;
  std::string text = pdf_text(out);
  // "(3)" can come only from the \tag{3} of the display formula, and "2. 步骤二" shows that the code
  // block did not restart the list.
  for (const char* want : {"实验报告", "张三", "第一章 引言", "这是中文段落", "强调", "加粗", "Results",
                           "名称", "示意图", "列表一", "list two", "脚注内容", "2. 步骤二", "(3)"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // Formulas are typeset, not left as source.
  for (const char* source : {"\\frac", "frac(", "\\sum", "$"})
    EXPECT_EQ(text.find(source), std::string::npos) << source;
  // The display fraction stacks: the denominator sits on a line below.
  std::size_t num = text.find("𝑛(𝑛 + 1)");
  ASSERT_NE(num, std::string::npos) << text;
  std::size_t eol = text.find('\n', num);
  ASSERT_NE(eol, std::string::npos);
  // The two checks belong together. A 2 after the line end alone could be the list number "2.", so
  // the next line also requires that no 2 follows the numerator on its own line, as it would in an
  // inline n(n+1)/2.
  EXPECT_NE(text.find("2", eol), std::string::npos) << text;
  EXPECT_EQ(text.substr(num, eol - num).find('2'), std::string::npos) << text;
  EXPECT_NE(text.find("𝛼"), std::string::npos) << text;
  // Figures are not numbered by default.
  EXPECT_EQ(text.find("图1"), std::string::npos) << text;
  // Both spellings are searched because the text extraction may or may not put a space between the
  // Chinese character and the digit.
  EXPECT_EQ(text.find("图 1"), std::string::npos) << text;
}

TEST_F(Md2pdf, RetriesWithFormulasAsText) {
  // Converts and passes the checks, but the string it yields never closes.
  fs::path md = write("bad.md", "Before $x\"$ after.\n");
  // Must exist before the run, since the message about the retry is logged during it.
  testing::LogCapture log;
  Md2pdfResult r = md2pdf_write(input(md), dir.path() / "bad.pdf");
  EXPECT_TRUE(r.retried_math_as_text);
  EXPECT_NE(log.text().find("已降级公式为字面文本重试成功"), std::string::npos) << log.text();
  std::string text = pdf_text(dir.path() / "bad.pdf");
  // The dollar signs in the page text prove the formula was set as its literal source and not
  // dropped.
  EXPECT_NE(text.find("$x\"$"), std::string::npos) << text;
}

TEST_F(Md2pdf, MissingPicturesBecomePlaceholders) {
  fs::path md = write("pic.md", "![缺图](nowhere.png)\n\n后文\n");
  Md2pdfInput in = input(md);
  in.no_remote_images = true;
  Md2pdfResult r = md2pdf_write(in, dir.path() / "pic.pdf");
  // ASSERT and not EXPECT, because the next line indexes the first element.
  ASSERT_EQ(r.image_warnings.size(), 1u);
  // The relative name is reported as a full path, resolved against the folder of the Markdown
  // file.
  EXPECT_EQ(r.image_warnings[0], "图片不存在: " + (dir.path() / "nowhere.png").string());
  std::string text = pdf_text(dir.path() / "pic.pdf");
  // These two characters do not occur together in the Markdown, whose alt text is 缺图, so they must
  // come from the placeholder.
  EXPECT_NE(text.find("图片"), std::string::npos) << text;
  EXPECT_NE(text.find("后文"), std::string::npos) << text;
}

TEST_F(Md2pdf, PicturesTypstCannotDecodeBecomePlaceholders) {
  // Seen in saved web pages: SVG icons without a root and GIF stubs without colours.
  fs::path md = write("broken.md", "![图一](data:image/svg+xml;base64," + base64_encode("<use href='#x'/>") +
                                       ")\n\n中间 ![](data:image/gif;base64,R0lGODlhAQABAAAAACw=)\n\n后文\n");
  Md2pdfResult r = md2pdf_write(input(md), dir.path() / "broken.pdf");
  ASSERT_EQ(r.image_warnings.size(), 2u);
  for (const auto& w : r.image_warnings)
    EXPECT_TRUE(w.starts_with("typst 读不了这张图片，已用占位符代替: ")) << w;
  // A picture replaced by a placeholder does not count as embedded.
  EXPECT_EQ(r.image_count, 0u);
  // The pictures must be weeded out before typst runs. Had they made the first compile fail, the
  // retry would have set this flag.
  EXPECT_FALSE(r.retried_math_as_text);
  std::string text = pdf_text(dir.path() / "broken.pdf");
  for (const char* want : {"图一", "中间", "后文"})
    EXPECT_NE(text.find(want), std::string::npos) << want << text;
}

TEST_F(Md2pdf, PicturesAreHandedToTypstInFormatsItReads) {
  // typst 0.10 reads no WebP and trusts the name's extension.
  std::string png = *base64_text_decode(kPng1x1);
  auto webp = asset_webp_encode(test_pictures::png(64, 64));
  ASSERT_TRUE(webp);
  write("photo.jpg", png);  // a PNG under a JPEG name
  fs::path md = write("formats.md", "![](data:image/webp;base64," + base64_encode(*webp) +
                                        ")\n\n![](photo.jpg)\n\n![](data:image/svg+xml;base64," +
                                        base64_encode("<svg xmlns='http://www.w3.org/2000/svg' width='10' "
                                                      "height='10'><rect width='10' height='10'/></svg>") +
                                        ")\n");
  Md2pdfResult r = md2pdf_write(input(md), dir.path() / "formats.pdf");
  // The streamed front() is evaluated only when the assertion fails, that is when the list has an
  // element, so it is not called on an empty vector.
  EXPECT_TRUE(r.image_warnings.empty()) << r.image_warnings.front();
  EXPECT_EQ(r.image_count, 3u);
}

TEST_F(Md2pdf, RemotePicturesAreFetchedBeforehand) {
  std::string png = *base64_text_decode(kPng1x1);
  // Each target stands for one outcome. The accepted picture has a mixed-case type with a
  // parameter, so the comparison must ignore both. The redirect points at that same good picture,
  // so its failure can only come from not following it. Anything else, here /gone.png, gets a 404.
  testing::HttpStub stub([&](const testing::StubRequest& req) {
    if (req.target == "/a.png") return testing::StubResponse{200, {{"Content-Type", "image/PNG; q=1"}}, png};
    if (req.target == "/page") return testing::StubResponse{200, {{"Content-Type", "text/html"}}, "<p>"};
    if (req.target == "/moved") return testing::StubResponse{302, {{"Location", "/a.png"}}, ""};
    return testing::StubResponse{404, {}, ""};
  });
  fs::path md =
      write("remote.md", "![](" + stub.base_url() + "/a.png) ![](" + stub.base_url() + "/page) ![](" +
                             stub.base_url() + "/moved) ![](" + stub.base_url() + "/gone.png)\n");
  // The stub listens on a loopback address, which is refused without this grant.
  platform::set_env("ORAV_ALLOW_LAN", "1");
  testing::LogCapture log;
  std::vector<std::string> progress;
  Md2pdfInput in = input(md);
  in.progress = [&](const std::string& t) { progress.push_back(t); };
  Md2pdfResult r = md2pdf_write(in, dir.path() / "remote.pdf");
  // The fixture restores ORAV_ROOT alone, so the grant is cleared here. The second run below
  // depends on it being gone.
  platform::unset_env("ORAV_ALLOW_LAN");
  // The number counts the addresses to try, not the successes: four are announced, then one is
  // embedded and three become warnings.
  EXPECT_EQ(progress.front(), "预下载 4 张远程图片");
  EXPECT_EQ(r.image_count, 1u);
  ASSERT_EQ(r.image_warnings.size(), 3u);
  // Warnings follow the order of the document: /a.png succeeded, so /page is the first failure.
  EXPECT_EQ(r.image_warnings[0], "远程图片未能下载: " + stub.base_url() + "/page");
  std::string logged = log.text();
  EXPECT_NE(logged.find("非图片 MIME: text/html"), std::string::npos) << logged;
  EXPECT_NE(logged.find("拒绝跟随重定向"), std::string::npos) << logged;
  EXPECT_NE(logged.find("HTTP 404"), std::string::npos) << logged;

  // Without the grant a loopback address is refused: nothing is embedded.
  r = md2pdf_write(in, dir.path() / "remote2.pdf");
  EXPECT_EQ(r.image_count, 0u);
  EXPECT_EQ(r.image_warnings.size(), 4u);
  in.no_remote_images = true;
  progress.clear();
  // The stub has already answered the first run, so the count is compared with its value before
  // this run and not with zero.
  std::size_t before = stub.requests().size();
  r = md2pdf_write(in, dir.path() / "remote3.pdf");
  EXPECT_EQ(stub.requests().size(), before);
  for (const auto& p : progress) EXPECT_FALSE(p.starts_with("预下载")) << p;
}

// Calls the prefetch directly, with no Markdown and no typst, to pin the total budget, the size
// limit for one picture and the address switch.
TEST(Md2pdfRemote, BudgetAndLimits) {
  std::string png = *base64_text_decode(kPng1x1);
  // Slightly more than 614,400 bytes, so one fits into the budget of 1,048,576 used below and two,
  // at over 1,228,800, do not.
  std::string big = png + std::string(600 * 1024, 'x');
  testing::HttpStub stub([&](const testing::StubRequest& req) {
    if (req.target.starts_with("/big"))
      return testing::StubResponse{200, {{"Content-Type", "image/png"}}, big};
    // One byte over the limit of 20,971,520; /cap below is exactly at it and must be kept. Neither
    // sets a Content-Type, so a missing type is no reason to refuse a picture.
    if (req.target == "/huge") return testing::StubResponse{200, {}, std::string(20 * 1024 * 1024 + 1, 'x')};
    if (req.target == "/cap") return testing::StubResponse{200, {}, std::string(20 * 1024 * 1024, 'x')};
    if (req.target == "/empty") return testing::StubResponse{200, {{"Content-Type", "image/gif"}}, ""};
    return testing::StubResponse{404, {}, ""};
  });
  EXPECT_TRUE(remote_images_prefetch({}, 0).downloaded.empty());
  platform::set_env("ORAV_ALLOW_LAN", "1");
  auto b = stub.base_url();
  RemoteImages r = remote_images_prefetch({b + "/big1", b + "/big2", b + "/big3"}, 1024 * 1024);
  // Which of the three is kept is left open, because downloads run side by side and may finish in
  // different orders.
  EXPECT_EQ(r.downloaded.size(), 1u);
  EXPECT_TRUE(r.budget_exhausted);
  testing::LogCapture log;
  // The largest possible budget takes the total out of play, so what is left out here fails on its
  // own size: one byte too many, or none at all.
  r = remote_images_prefetch({b + "/huge", b + "/cap", b + "/empty"}, UINT64_MAX);
  EXPECT_FALSE(r.budget_exhausted);
  EXPECT_EQ(r.downloaded.size(), 1u);
  EXPECT_EQ(r.downloaded.count(b + "/cap"), 1u);
  EXPECT_NE(log.text().find("图片超过 20 MB cap"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("0 字节"), std::string::npos) << log.text();
  // Any other value of the switch leaves loopback refused.
  platform::set_env("ORAV_ALLOW_LAN", "true");
  EXPECT_TRUE(remote_images_prefetch({b + "/cap"}, UINT64_MAX).downloaded.empty());
  platform::unset_env("ORAV_ALLOW_LAN");
  // The repeated address appears once at its first position, and the relative b.png is left out
  // because it is no web address.
  EXPECT_EQ(remote_image_urls("![](https://a/x.png) ![](b.png) ![](https://a/x.png) ![](http://c/y)"),
            (std::vector<std::string>{"https://a/x.png", "http://c/y"}));
}

TEST_F(Md2pdf, RefusesBadInputsWithClearMessages) {
  // `set` changes an otherwise default input, and `message` is the required beginning of the error
  // text.
  struct Bad {
    std::string md;
    std::function<void(Md2pdfInput&)> set;
    std::string message;
  };
  // Holds only blanks and line breaks, which counts as empty although the file has bytes.
  fs::path blank = write("blank.md", "  \n\n ");
  fs::path ok = write("ok.md", "text\n");
  const Bad cases[] = {
      {"blank.md", [](Md2pdfInput&) {}, "输入文件为空：" + blank.string()},
      {"ok.md", [](Md2pdfInput& in) { in.bleed = "3 mm"; },
       "--bleed 需为长度（如 3mm / 0.5cm / 10pt），非法值：3 mm"},
      {"ok.md", [](Md2pdfInput& in) { in.bleed = "3MM"; },
       "--bleed 需为长度（如 3mm / 0.5cm / 10pt），非法值：3MM"},
      {"ok.md", [](Md2pdfInput& in) { in.toc_exclude = "(["; }, "--toc-exclude 正则非法：(["},
      {"ok.md", [](Md2pdfInput& in) { in.pdf_standard = "pdf/a-2b"; },
       "未知 --pdf-standard：pdf/a-2b（支持 a-2b / a-3b / ua-1 / pdf-1.7）"},
      {"ok.md", [](Md2pdfInput& in) { in.pdf_standard = "A-2B"; },
       "PDF 标准 A-2B 不可用：当前 typst 版本（0.10）只能写 PDF 1.7"},
      {"ok.md",
       [&](Md2pdfInput& in) {
         // Runs when the case is tried, not when the table is built. The unknown style set next
         // shows which check comes first: the error must be about the file extension.
         in.bib = write("refs.json", "[]");
         in.bib_style = "apa-like-unknown";
       },
       "--bib 只接受 .bib（BibTeX）或 .yml/.yaml（hayagriva），实际：" + (dir.path() / "refs.json").string()},
      {"ok.md",
       [&](Md2pdfInput& in) {
         // No file is created under this name, yet the expected error is about the blank style, so
         // the style is checked before the bibliography is read.
         in.bib = dir.path() / "refs.bib";
         in.bib_style = " ";
       },
       "--bib-style 不能为空（省略该项即用默认的 GB/T 7714—2025）"},
  };
  for (const auto& c : cases) {
    Md2pdfInput in = input(dir.path() / c.md);
    c.set(in);
    fs::path out = dir.path() / "never.pdf";
    try {
      md2pdf_write(in, out);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Error& e) {
      // The message, then its cause when there is one.
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
    // A refused input must leave nothing behind at the output path.
    EXPECT_FALSE(fs::exists(out));
  }
  // Trimmed bleed is accepted; the PDF 1.7 standard is the default one.
  Md2pdfInput in = input(ok);
  // Blanks are dropped at the ends only; "3 mm", with one inside, is refused above.
  in.bleed = " 3mm ";
  in.pdf_standard = " V1.7 ";
  EXPECT_NO_THROW(md2pdf_write(in, dir.path() / "ok.pdf"));
}

TEST_F(Md2pdf, DefaultOutputNeverOverwrites) {
  fs::path md = write("a.md", "# A\n");
  // The name is chosen from what is on disk at the moment of the call and nothing is created. The
  // first call therefore gives a.pdf, and only after that file is written does the second give
  // a_1.pdf.
  fs::path first = md2pdf_default_output(md);
  EXPECT_EQ(first, dir.path() / "a.pdf");
  md2pdf_write(input(md), first);
  EXPECT_EQ(md2pdf_default_output(md), dir.path() / "a_1.pdf");
}

TEST_F(Md2pdf, TocFollowsHeadingCountStyleAndDepth) {
  // Six and five headings lie on either side of the point where the automatic mode adds a contents
  // list.
  std::string six, five;
  for (int i = 1; i <= 6; ++i) six += "# H" + std::to_string(i) + "\n\ntext\n\n";
  for (int i = 1; i <= 5; ++i) five += "# H" + std::to_string(i) + "\n\ntext\n\n";
  struct T {
    std::string md;
    std::function<void(Md2pdfInput&)> set;
    bool toc;
  };
  // In automatic mode six headings bring a contents list and five do not. A depth of 2 asks for
  // one even with five, while 9 has no such effect. A style of one's own suppresses the automatic
  // list, but TocMode::On brings it back, and Off wins over the heading count.
  const T cases[] = {
      {six, [](Md2pdfInput&) {}, true},
      {five, [](Md2pdfInput&) {}, false},
      {five, [](Md2pdfInput& in) { in.toc_depth = 2; }, true},
      {five, [](Md2pdfInput& in) { in.toc_depth = 9; }, false},
      {six, [](Md2pdfInput& in) { in.style = "// mine\n"; }, false},
      {six, [](Md2pdfInput& in) { in.style = "// mine\n", in.toc = TocMode::On; }, true},
      {six, [](Md2pdfInput& in) { in.toc = TocMode::Off; }, false},
  };
  for (const auto& c : cases) {
    Md2pdfInput in = input(dir.path() / "x.md");
    c.set(in);
    // The text is passed in, so x.md need not exist; with no base folder there are no relative
    // pictures to resolve.
    std::string src = md2pdf_source(in, c.md, std::nullopt);
    EXPECT_EQ(src.find("#outline(") != std::string::npos, c.toc) << src.substr(0, 400);
  }
  Md2pdfInput in = input(dir.path() / "x.md");
  in.toc_depth = 2;
  EXPECT_NE(md2pdf_source(in, five, std::nullopt).find("#outline(depth: 2)"), std::string::npos);
}

TEST_F(Md2pdf, CitationsThroughTypstAndKivCite) {
  fs::path bib = write("refs.bib",
                       "@book{knuth1984,\n  author = {Donald E. Knuth},\n  title = {The TeXbook},\n"
                       "  publisher = {Addison-Wesley},\n  year = {1984}\n}\n");
  fs::path md = write("cite.md", "如 [@knuth1984] 所述。\n");
  // A style kiv-cite knows: formatted labels and a rendered list.
  Md2pdfInput in = input(md);
  in.bib = bib;
  std::string src = md2pdf_source(in, "如 [@knuth1984] 所述。\n", std::nullopt);
  EXPECT_NE(src.find("orav-ref-1"), std::string::npos) << src;
  Md2pdfResult r = md2pdf_write(in, dir.path() / "cite.pdf");
  // Reading order is enough here, since only a word of the title is searched and its position does
  // not matter.
  std::string text = pdf_text(dir.path() / "cite.pdf", false);
  EXPECT_NE(text.find("TeXbook"), std::string::npos) << text;
  // The GB/T names in any spelling, and the built-ins, are kiv-cite's.
  for (const char* name : {"GB-T-7714-2025", "gbt7714-2025-en", "apa", "ieee"}) {
    in.bib_style = name;
    EXPECT_NE(md2pdf_source(in, "如 [@knuth1984] 所述。\n", std::nullopt).find("orav-ref-1"),
              std::string::npos)
        << name;
  }
  // Another name goes to typst as its own style.
  in.bib_style = "ieee-typst-name";
  src = md2pdf_source(in, "如 [@knuth1984] 所述。\n", std::nullopt);
  // On this path the key goes to typst as it is, and the bibliography is named varo-bib.bib
  // whatever the user's file was called.
  EXPECT_NE(src.find("#cite(<knuth1984>)"), std::string::npos) << src;
  EXPECT_NE(src.find("#bibliography(\"varo-bib.bib\", style: \"ieee-typst-name\", title: [参考文献])"),
            std::string::npos)
      << src;
  // Put back before the compile below, which would otherwise hand typst the made-up name.
  in.bib_style = "ieee";
  in.bib_full = true;
  EXPECT_NO_THROW(md2pdf_write(in, dir.path() / "cite2.pdf"));
}

TEST_F(Md2pdf, EverySymbolOfTheCommandTableIsKnownToTypst) {
  // Only the first row of a command takes effect.
  std::string doc;
  // insert() reports true only for the first row with a given command, so later rows with the same
  // command are not tested.
  std::set<std::string> seen;
  for (const auto& [command, replacement] : latex_command_rows())
    if (seen.insert(command).second) doc += "$" + replacement + "$ // " + command + "\n";
  for (const auto& [command, function] : latex_one_arg_rows())
    doc += "$" + function + "(x)$ // " + command + "\n";
  try {
    // All rows go through a single compile. With one formula to a line, the line number in an
    // error leads to the row at fault, and the typst comment behind it names the command.
    md2pdf_engine({}, doc, {});
  } catch (const Error& e) {
    ADD_FAILURE() << e.what();
  }
}

TEST_F(Md2pdf, EngineReportsErrorsWithTheirLine) {
  try {
    md2pdf_engine({}, "first\nsecond\n#nosuchthing(1)\n", {});
    ADD_FAILURE() << "compiled";
  } catch (const Error& e) {
    std::string m = e.what();
    EXPECT_TRUE(m.starts_with("PDF 排版失败: [error] ")) << m;
    EXPECT_NE(m.find(" at main.typ:3:1 near `#nosuchthing(1)`"), std::string::npos) << m;
  }
  // Images are served from the work folder; a path climbing out of it is not.
  std::string png = *base64_text_decode(kPng1x1);
  EXPECT_NO_THROW(md2pdf_engine({}, "#image(\"/.varo-local/1.png\")\n", {{"/.varo-local/1.png", png}}));
  // Really exists one level above the asset folder, so the failure expected below comes from
  // refusing the climb and not from a missing file.
  write("outside.png", png);
  EngineSettings s;
  s.asset_dirs = {dir.path() / "assets"};
  // Must come before write("assets/logo.png"), which cannot create the folder.
  fs::create_directories(dir.path() / "assets");
  write("assets/logo.png", png);
  EXPECT_NO_THROW(md2pdf_engine(s, "#image(\"logo.png\")\n", {}));
  EXPECT_THROW(md2pdf_engine(s, "#image(\"../outside.png\")\n", {}), Error);
}

TEST_F(Md2pdf, FontListing) {
  auto all = tools_fonts_listing({}, std::nullopt);
  EXPECT_NE(all.out.find("Noto Serif CJK SC\n"), std::string::npos) << all.out;
  EXPECT_TRUE(all.err.starts_with("共 ")) << all.err;
  // Differs in case and is only part of the family name, so both the folding and the substring
  // match are covered.
  auto some = tools_fonts_listing({}, std::string("SERIF CJK"));
  EXPECT_EQ(some.out.find("DejaVu Sans Mono"), std::string::npos);
  EXPECT_NE(some.out.find("Noto Serif CJK SC"), std::string::npos);
  EXPECT_NE(some.err.find("个字体族含「SERIF CJK」（总计 "), std::string::npos) << some.err;
  testing::LogCapture log;
  fs::create_directories(dir.path() / "empty");
  // Nothing matches and the extra folder has no fonts: the list is empty, and all explanations go
  // to the error text or the log.
  auto none = tools_fonts_listing({dir.path() / "empty"}, std::string("no-such-family"));
  EXPECT_TRUE(none.out.empty());
  EXPECT_NE(none.err.find("（额外字体目录：" + (dir.path() / "empty").string() + "）"), std::string::npos);
  EXPECT_NE(none.err.find("没找到匹配的字体"), std::string::npos);
  EXPECT_NE(log.text().find("字体目录里没扫到任何字体"), std::string::npos);
}

// The family list is taken from typst once and kept under a digest of the
// font folders: a stand-in typst counts how often it is asked.
TEST(Md2pdfFonts, ListIsKeptUntilTheFontFoldersChange) {
  platform::TempDir dir;
  // A plain TEST has no fixture to restore the environment, so both variables are saved here and
  // put back at the end.
  const auto old_root = platform::get_env("ORAV_ROOT");
  const auto old_typst = platform::get_env("VARO_TYPST");
  platform::set_env("ORAV_ROOT", (dir.path() / "root").string());
  const fs::path calls = dir.path() / "calls", typst = dir.path() / "typst", fonts = dir.path() / "fonts";
  fs::create_directories(fonts);
  std::ofstream(fonts / "a.ttf") << "font";
  std::ofstream(typst) << "#!/bin/sh\necho run >> '" << calls.string()
                       << "'\n[ \"$1\" = fonts ] || exit 3\necho 'Family B'\necho 'Family A'\n";
  // Without the execute permission the script could not be started.
  fs::permissions(typst, fs::perms::owner_all);
  platform::set_env("VARO_TYPST", typst.string());
  auto runs = [&] {
    auto text = platform::read_file_if_exists(calls).value_or("");
    return std::count(text.begin(), text.end(), '\n');
  };
  const std::vector<std::string> expected = {"Family A", "Family B"};
  struct Step {
    const char* what;
    std::function<void()> change;
    long runs_after;
  };
  // The steps build on one another and the counts are running totals, so the order matters.
  // Rewriting a.ttf changes its size from 4 to 12 bytes. Removing b.otf then leaves a state not
  // seen before, because a.ttf is no longer the original. A damaged cache file must lead to a new
  // question to typst, not to an error or a wrong list.
  const std::vector<Step> steps = {
      {"first listing", [] {}, 1},
      {"nothing changed", [] {}, 1},
      {"a font added", [&] { std::ofstream(fonts / "b.otf") << "font"; }, 2},
      {"a font rewritten in place", [&] { std::ofstream(fonts / "a.ttf") << "another font"; }, 3},
      {"a font removed", [&] { fs::remove(fonts / "b.otf"); }, 4},
      {"the cache file damaged",
       [&] { std::ofstream(dir.path() / "root/profiles/default/cache/typst-fonts.txt") << "junk"; }, 5},
      {"unchanged again", [] {}, 5},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(font_families_discover({fonts}), expected) << step.what;
    EXPECT_EQ(runs(), step.runs_after) << step.what;
  }
  EXPECT_EQ(font_families_discover({}), expected) << "other folders are another list";
  EXPECT_EQ(runs(), 6);
  if (old_typst)
    platform::set_env("VARO_TYPST", *old_typst);
  else
    platform::unset_env("VARO_TYPST");
  if (old_root)
    platform::set_env("ORAV_ROOT", *old_root);
  else
    platform::unset_env("ORAV_ROOT");
}

TEST(Md2pdfFonts, StackWarnings) {
  const std::vector<std::string> installed = {"SimSun", "Noto Serif CJK SC"};
  struct C {
    const char* source;
    std::vector<std::string> warnings;
  };
  const std::string hint = "（用 --font-path <目录> 指定字体目录，或 varo tools fonts 看当前认得哪些字体）";
  // The wording depends on what is left of the stack. If nothing is installed, the system fallback
  // is named; if a plain stack has an installed family, that family is named; with a (name,
  // covers) entry in the stack it is just "the rest". The same stack used twice warns once, and
  // "simsun" matches SimSun. After `#let text` redefines the name, a bare text call is ignored,
  // while std.text still counts.
  const C cases[] = {
      {"#set text(font: (\"Foo\", \"Bar\"))",
       {"⚠ 字体「Foo」「Bar」全部未找到，已回落到系统兜底字体" + hint}},
      {"#set text(font: (\"方正书宋\", \"SimSun\"))",
       {"⚠ 字体「方正书宋」未找到，已回落到同栈可用的「SimSun」" + hint}},
      {"#set text(font: (\"Foo\", (name: \"X\", covers: \"latin-in-cjk\"), \"SimSun\"))",
       {"⚠ 字体「Foo」未找到，已回落到栈内其余字体" + hint}},
      {"#set text(font: \"Foo\")\n#text(font: \"Foo\")[x]",
       {"⚠ 字体「Foo」全部未找到，已回落到系统兜底字体" + hint}},
      {"#set text(font: \"simsun\")", {}},
      {"#let text(font: none) = 1\n#text(font: \"Foo\")\n#std.text(font: \"Bar\")[y]",
       {"⚠ 字体「Bar」全部未找到，已回落到系统兜底字体" + hint}},
      {"#let t = text.with(font: \"Baz\")", {"⚠ 字体「Baz」全部未找到，已回落到系统兜底字体" + hint}},
      {"#set text(size: 10pt)", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(font_stack_warnings(font_stacks_collect(c.source), installed), c.warnings) << c.source;
}

TEST(Md2pdfStyles, ListAndNew) {
  std::string list = md2pdf_style_list_text();
  std::size_t last = 0;
  for (const char* name : {"朱砂", "海蓝", "竹青", "暖橙", "藤黄", "淡紫", "月白", "墨黑"}) {
    // Each search starts at the previous hit, so the names must appear in this order and not
    // merely be present.
    std::size_t at = list.find(std::string(" ") + name + " ", last);
    ASSERT_NE(at, std::string::npos) << name;
    last = at;
  }
  // The escape codes are the usual terminal ones for dim text and for reset.
  EXPECT_NE(list.find("  zhusha     朱砂 \x1b[2m— 标题/链接主色 #c1452f\x1b[0m\n"), std::string::npos)
      << list;
  EXPECT_NE(list.find("不写 --style 用「墨黑」"), std::string::npos);
  std::string starter = md2pdf_style_new_text();
  // The leading line break restricts the search to the start of a line, so a mention inside a
  // comment of the template would not count. The built-in style, checked below, does set a title.
  EXPECT_EQ(starter.find("\n#set document(title"), std::string::npos);
  EXPECT_NE(starter.find("// （文档标题由 varo 从 Markdown frontmatter 自动注入"), std::string::npos);
  EXPECT_NE(palette_typst_style().find("#set document(title: \"varo 导出文档\")"), std::string::npos);
  EXPECT_NE(palette_typst_style("海蓝").find("#4761e4"), std::string::npos);
  // Compares pointers: the slug with blanks around it and the Chinese name must lead to the same
  // palette object.
  EXPECT_EQ(exporting::palette_find(" hailan "), exporting::palette_find("海蓝"));
  EXPECT_EQ(exporting::palette_find("clean"), nullptr);
  EXPECT_EQ(retired_style_name(" clean "), "现代简洁");
  // The Chinese name of a retired style is recognised too and comes back unchanged.
  EXPECT_EQ(retired_style_name("书籍随笔"), "书籍随笔");
  EXPECT_EQ(retired_style_name("mohei"), std::nullopt);
  EXPECT_EQ(pdf_standard_parse(" UA1 "), "ua-1");
  EXPECT_EQ(pdf_standard_parse("a3b"), "a-3b");
}

TEST(Md2pdfOptions, Prepare) {
  Md2pdfInput in;
  in.notes_group = 1;
  EXPECT_EQ(md2pdf_options_prepare(in, std::nullopt, false),
            "⚠ --notes-group 仅在 --notes endnote 下生效，已忽略\n");
  EXPECT_FALSE(in.notes_group);
  // The call above cleared the value, so it is set again to show that it survives once endnotes
  // are on.
  in.notes_group = 2;
  in.endnotes = true;
  EXPECT_EQ(md2pdf_options_prepare(in, std::nullopt, false), "");
  EXPECT_EQ(in.notes_group, 2);
  struct S {
    const char* value;
    bool adds;
  };
  // A bare name counts as a file when it ends in .typ, and a value with a folder when it has an
  // extension. "@abc.typ" is left out despite its ending, and "dir/noext" despite its folder.
  const S styles[] = {{"styles/mine.typ", true}, {"mine.typ", true},  {"a/b.x", true},
                      {"mine", false},           {"海蓝", false},     {"-", false},
                      {"@abc.typ", false},       {"dir/noext", false}};
  for (const auto& st : styles) {
    Md2pdfInput x;
    x.asset_dir = {"/keep"};
    md2pdf_options_prepare(x, std::string(st.value), false);
    EXPECT_EQ(x.asset_dir.size(), st.adds ? 2u : 1u) << st.value;
    if (st.adds) {
      // The added folder is absolute and comes after the existing ones. For the bare "mine.typ" it
      // is the current working directory.
      EXPECT_EQ(x.asset_dir[1], fs::absolute(st.value).parent_path()) << st.value;
    }
  }
  Md2pdfInput none;
  none.asset_dir = {"/keep"};
  // With no_style_assets even the folder given beforehand is dropped, and the style's own folder
  // is not added.
  md2pdf_options_prepare(none, std::string("styles/mine.typ"), true);
  EXPECT_TRUE(none.asset_dir.empty());
  EXPECT_EQ(retired_style_warning("clean"), "⚠ 「现代简洁」样式已下线，这次按默认「墨黑」排版。\n");
  EXPECT_EQ(retired_style_warning("海蓝"), std::nullopt);
}

TEST(Md2pdfSlim, Messages) {
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments. The kind decides which field is shown: `detail` for Parse and Io, `bytes` for
  // TooLarge, neither for NoGain.
  EXPECT_EQ((PdfSlimError{PdfSlimError::Parse, "bad xref", 0}).message(), "PDF 解析失败: bad xref");
  EXPECT_EQ((PdfSlimError{PdfSlimError::TooLarge, "", 123}).message(), "输入超过瘦身上限 (123 bytes)");
  EXPECT_EQ((PdfSlimError{PdfSlimError::NoGain, "", 0}).message(),
            "未能瘦身（无可重压的无损图或结果不更小）");
  EXPECT_EQ((PdfSlimError{PdfSlimError::Io, "denied", 0}).message(), "瘦身 IO 错误: denied");
}

}  // namespace
}  // namespace varo::typst
