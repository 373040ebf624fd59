/*
 * Drives the built varo program through its `tools` subcommands and judges it by exit code,
 * standard output, standard error and the files it leaves behind. A test builds its own VaroEnv,
 * writes inputs into that work folder, calls v.run, then reads the answer with only_line or
 * json_lines and the exported file with slurp. Finished exports are also handed to outside
 * programs such as pandoc, LibreOffice and epubcheck; where on_path cannot find one, the test
 * skips itself or drops just that check. Runs within one test share the work folder, so a later
 * run often depends on what an earlier one wrote, and reordering them changes the expected result.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/tools/tools_test_env.h"
#include "core/assets/test_pictures.h"
#include "core/export/images.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::VaroEnv;

// Looks in three fixed folders instead of reading PATH, so a program installed elsewhere counts as
// absent and its checks are skipped. The first hit wins: a copy in /usr/local/bin is preferred to
// one in /usr/bin.
std::optional<fs::path> on_path(const std::string& name) {
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin"})
    if (fs::exists(fs::path(d) / name)) return fs::path(d) / name;
  return std::nullopt;
}

// A document with what the validators must find again: Chinese text,
// headings, lists, a table, a link, a footnote, a picture and raw HTML.
const char* kDoc =
    "---\ntitle: 测试文档\nauthor: 李雷\n---\n"
    "# 第一章 引言\n\n这是正文，包含**粗体**和[链接](https://example.org/页面)。脚注在此[^1]。\n\n"
    "- 苹果\n- 香蕉\n\n1. 第一步\n2. 第二步\n\n"
    "| 名称 | 数量 |\n|---|---:|\n| 甲 | 1 |\n| 乙 | 2 |\n\n"
    "![示意图](pic.png)\n\n<script>alert('x')</script>\n\n<div onclick=\"steal()\">块</div>\n\n"
    "## 第二节\n\n```cpp\nint main() { return 0; }\n```\n\n"
    "# 第二章 结论\n\n> 引用一段话\n\n[^1]: 脚注的内容\n";

// Only the Markdown takes the given name. The picture is always pic.png at the top of the work
// folder, because kDoc refers to it by that bare name.
void write_fixture(const VaroEnv& v, const std::string& name = "doc.md") {
  v.write(name, kDoc);
  // Three bytes for each pixel, 64 * 48 * 3 = 9216 in all. The cast below keeps the low eight
  // bits, so i = 37 gives 259 and stores 3; the picture is patterned, and the same on every run.
  std::vector<uint8_t> px(64 * 48 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
  auto png = exporting::png_encode(px.data(), 64, 48, false);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a test starts the program that reads it.
  std::ofstream((v.work() / "pic.png"), std::ios::binary) << *png;
}

// GoogleTest's ASSERT macros need a function returning void, so a wrong line count is recorded
// with EXPECT and the function carries on. No lines give a null json, and several give the first
// one, so the caller's own checks still run.
json only_line(const std::string& out) {
  auto lines = testing::json_lines(out);
  EXPECT_EQ(lines.size(), 1u) << out;
  return lines.empty() ? json() : lines[0];
}

// Every element that HTML does not leave open is closed, in order.
bool tags_balanced(const std::string& html, std::string& why) {
  // These elements have no closing tag in HTML. Pushing one on the stack would make every later
  // closing tag look out of order.
  static const std::set<std::string> kVoid = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                              "input", "link", "meta", "param", "source", "track", "wbr"};
  // Group 1 is the slash of a closing tag, group 2 the name and group 3 the rest up to the first
  // `>`. A letter must follow the bracket, so `<!DOCTYPE` and `<!--` do not match. A `>` inside an
  // attribute value would end the match early.
  std::regex tag(R"(<(/?)([a-zA-Z][a-zA-Z0-9]*)([^>]*)>)");
  std::vector<std::string> stack;
  // Everything before the html element is cut off. When there is no `<html` at all, find returns
  // npos and substr throws std::out_of_range, which fails the test.
  std::string body = html.substr(html.find("<html"));
  for (auto it = std::sregex_iterator(body.begin(), body.end(), tag); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[2];
    // Tag names are compared in lower case, so `<P>` closes with `</p>` and the lookup in kVoid
    // works for either spelling.
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    bool close = (*it)[1] == "/";
    std::string rest = (*it)[3];
    // A tag ending in a slash, as in `<path d="..."/>`, closes itself and must not reach the
    // stack.
    if (kVoid.count(name) || (!rest.empty() && rest.back() == '/')) continue;
    if (!close) {
      stack.push_back(name);
    } else if (stack.empty() || stack.back() != name) {
      // A closing tag has to match the newest open one. For `<p><b></p>` the stack holds p and b
      // when `</p>` arrives, so the result is "unexpected </p> with <b> open".
      why = "unexpected </" + name + "> with " + (stack.empty() ? "nothing" : "<" + stack.back() + ">") +
            " open";
      return false;
    } else {
      stack.pop_back();
    }
  }
  // Leftovers on the stack are elements that never closed; the innermost is the one reported.
  // `why` stays untouched when the page is balanced.
  if (!stack.empty()) why = "left open: <" + stack.back() + ">";
  return stack.empty();
}

TEST(ToolsE2e, CatalogueListAndInfoCards) {
  VaroEnv v;
  auto list = v.run({"tools", "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // With a start position of 0, rfind can match only at the very beginning, so comparing its
  // result with 0 means "starts with". The same idiom serves the other prefix checks in this test.
  EXPECT_EQ(list.out.rfind("\n加工与导出 Markdown：\n\n  download     PDF 批量下载 （免费）\n               "
                           "从网页或整站批量下载 PDF\n",
                           0),
            0u)
      << list.out;
  EXPECT_NE(list.out.find("  screenshot   网页截图 （免费）\n               网页整页截图（PNG）\n"),
            std::string::npos);
  EXPECT_NE(list.out.find("  translate    Markdown 翻译 （消耗 AI 点数，按用量计费）\n               把 "
                          "Markdown 翻译为指定目标语言\n"),
            std::string::npos);
  EXPECT_NE(list.out.find("\n内容安全（免费、纯本地）：\n\n  redact       本地脱敏"), std::string::npos);

  // The short name and the name with the `tools.` prefix must lead to the same card. The full
  // comparison that follows pins every label, space and blank line of it.
  auto a = v.run({"tools", "info", "md2pdf"});
  auto b = v.run({"tools", "info", "tools.md2pdf"});
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.out,
            "\n  名称:       Markdown 转 PDF\n  说明:       把 Markdown 渲染为出版级 "
            "PDF（含中文字体，免费）\n  计费:       免费\n\n");
  auto zip = v.run({"tools", "info", "md2zip"});
  EXPECT_EQ(zip.out.rfind("\n  名称:       md2zip（连图片一起打包）\n  计费:       免费（纯本地）\n", 0), 0u)
      << zip.out;
  // Eight bytes, not characters: two Chinese characters of three UTF-8 bytes each plus two
  // newlines. The check proves that the card ends there, with one blank line after the text.
  EXPECT_EQ(zip.out.substr(zip.out.size() - 8), "点名\n\n");
  auto wechat = v.run({"tools", "info", "md2wechat"});
  EXPECT_NE(wechat.out.find("  内置色系（--style <名>，默认墨黑）:\n    zhusha         朱砂（#c1452f）\n"),
            std::string::npos)
      << wechat.out;
  EXPECT_NE(v.run({"tools", "info", "translate"}).out.find("  计费:       消耗 AI 点数，按用量计费\n"),
            std::string::npos);
  // A dotted name is not accepted just for its form: `tools.md2pdf` works above, while this one is
  // unknown like any made-up word.
  for (const char* unknown : {"convert.pdf-local", "nope"}) {
    auto u = v.run({"tools", "info", unknown});
    EXPECT_EQ(u.exit_code, 1) << unknown;
    EXPECT_EQ(u.err, std::string("未知工具: ") + unknown + "\n\n可用工具列表请运行: varo tools list\n");
  }
  // The download tool takes web addresses only.
  v.write("x.md", "# x\n");
  // x.md was written first, so the refusal comes from the argument not being a web address and not
  // from a missing file.
  auto not_url = v.run({"tools", "download", "x.md"});
  EXPECT_EQ(not_url.exit_code, 1);
  // Standard error is a file here (and NO_COLOR is set): the marks come without colour codes.
  EXPECT_EQ(not_url.err, "✗ 仅支持 URL 输入：x.md\n");
  // This one has the form of a web address, so it gets past the check above and still has to fail.
  // The reason is left open: only the exit code, the leading mark and the absence of escape bytes
  // are required.
  auto local = v.run({"tools", "download", "http://127.0.0.1:9/"});
  EXPECT_EQ(local.exit_code, 1);
  EXPECT_EQ(local.err.find('\x1b'), std::string::npos) << local.err;
  EXPECT_EQ(local.err.rfind("✗ ", 0), 0u) << local.err;
}

TEST(ToolsE2e, HtmlAndWechatExportsAreWellFormedAndCarryNoScript) {
  VaroEnv v;
  write_fixture(v);
  // An --out-dir that does not exist is refused, as
  // LandingNeverOverwritesAndReplacesThroughTheTrash shows, so the folder has to be there before
  // the run.
  fs::create_directory(v.work() / "out");
  for (const char* tool : {"md2html", "md2wechat"}) {
    auto r = v.run({"tools", tool, "doc.md", "--out-dir", "out", "--json", "--style", "hailan"});
    ASSERT_EQ(r.exit_code, 0) << tool << r.err;
    json j = only_line(r.out);
    ASSERT_TRUE(j["output"].is_string()) << j;
    // The folder was passed as the relative `out`, but the answer names it by its full path.
    EXPECT_EQ(j["dir"], (v.work() / "out").string());
    EXPECT_EQ(j["replaced"], false);
    EXPECT_TRUE(j["error"].is_null());
    std::string html = slurp(j["output"].get<std::string>());
    std::string why;
    EXPECT_TRUE(tags_balanced(html, why)) << tool << ": " << why;
    EXPECT_EQ(html.find("<script"), std::string::npos) << tool;
    // The word may appear as text. It fails only between a `<` and the next `>`, that is, inside a
    // tag.
    EXPECT_FALSE(std::regex_search(html, std::regex("<[^>]*onclick"))) << tool;
    // Removing the script must not take the text around it along. The last entry shows that
    // pic.png was put into the page itself as base64 data, so the page does not depend on the
    // file.
    for (const char* text :
         {"第一章 引言", "苹果", "第二步", "脚注的内容", "引用一段话", "data:image/png;base64,"})
      EXPECT_NE(html.find(text), std::string::npos) << tool << " lacks " << text;
    // The fixture may cause other warnings too, so one that quotes the `<script>` source is
    // enough, wherever it stands in the list.
    bool flagged = false;
    for (const auto& w : j["warnings"])
      flagged |= w["src"].get<std::string>().find("<script>") != std::string::npos;
    EXPECT_TRUE(flagged) << j["warnings"];
  }
}

// A style saved with `varo prefs new` is found by its name, before the
// palettes; a path-like value is never looked up as a name.
TEST(ToolsE2e, SavedStylesAreFoundByName) {
  VaroEnv v;
  write_fixture(v);
  // The two style sheets use different colours, and each colour stands for its origin in the
  // checks below: #123456 for the saved style, #654321 for the file given by path.
  v.write("mine.css", "body { color: #123456; }\n");
  v.write("hailan.css", "body { color: #654321; }\n");
  for (const auto& name : {"我的样式", "hailan"}) {
    auto saved = v.run({"prefs", "new", "md2html", name, "--file",
                        std::string(name) == "hailan" ? "hailan.css" : "mine.css"});
    // The refusal has to be tested before the ASSERT below, which demands success and would
    // otherwise end the test at the palette's name.
    if (std::string(name) == "hailan") {
      // A palette's name is refused as a saved name, so a palette never hides behind one.
      EXPECT_NE(saved.exit_code, 0);
      continue;
    }
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
  fs::create_directory(v.work() / "out");
  auto r = v.run({"tools", "md2html", "doc.md", "--out-dir", "out", "--json", "--style", "我的样式"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(slurp(only_line(r.out)["output"].get<std::string>()).find("#123456"), std::string::npos);
  // `hailan.css` differs from the palette `hailan` only by its ending, so finding #654321 in the
  // page proves that the value was read as a file.
  auto file = v.run({"tools", "md2html", "doc.md", "-o", "byfile.html", "--style", "hailan.css"});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_NE(slurp((v.work() / "byfile.html").string()).find("#654321"), std::string::npos);
}

TEST(ToolsE2e, EpubPassesEpubcheck) {
  fs::path jar = "/usr/share/java/epubcheck.jar";
  auto java = on_path("java");
  if (!java || !fs::exists(jar)) GTEST_SKIP() << "epubcheck is not installed (Debian package epubcheck)";
  VaroEnv v;
  write_fixture(v);
  std::string png = slurp(v.work() / "pic.png");
  // The handler keeps a reference to png. Since png is declared before the stub, it is destroyed
  // after it and stays valid for as long as requests can arrive.
  testing::HttpStub stub([&](const testing::StubRequest& q) {
    if (q.target == "/web.png") return testing::StubResponse{200, {{"Content-Type", "image/png"}}, png};
    return testing::StubResponse::text("gone", 404);
  });
  v.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  // This document covers what kDoc does not: no first-level heading to start a chapter from, a
  // link to a file that is not there, and web pictures of which one answers and one returns 404.
  v.write("plain.md", "没有一级标题的正文，带一个[坏链接](other.md)、一张网络图 ![](" + stub.base_url() +
                          "/web.png) 和一张拿不到的 ![](" + stub.base_url() + "/gone.png)。\n");
  auto r = v.run({"tools", "md2epub", "doc.md", "plain.md", "--out-dir", ".", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = testing::json_lines(r.out);
  // Lines follow the order of the arguments, so lines[1] belongs to plain.md. Its single warning
  // is for the missing picture; the broken link adds none.
  ASSERT_EQ(lines.size(), 2u);
  // The web picture travels inside the book; the missing one is named.
  ASSERT_EQ(lines[1]["warnings"].size(), 1u) << lines[1];
  EXPECT_EQ(lines[1]["warnings"][0]["detail"], "远程图片下载失败");
  // Exactly one request is allowed: zero would mean that the picture was never fetched, two that
  // it was fetched again.
  EXPECT_EQ(stub.requests_of("GET", "/web.png").size(), 1u);
  for (const auto& j : lines) {
    ASSERT_TRUE(j["output"].is_string()) << j;
    auto check =
        testing::run_process({java->string(), "-jar", jar.string(), j["output"].get<std::string>()}, v.env);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // This phrase also rules out warnings, so a book that epubcheck accepts with remarks still
    // fails here.
    EXPECT_NE(check.out.find("No errors or warnings detected"), std::string::npos) << check.out << check.err;
  }
}

TEST(ToolsE2e, DocxOpensInLibreOfficeAndReadsBackThroughPandoc) {
  VaroEnv v;
  write_fixture(v);
  auto r = v.run({"tools", "md2docx", "doc.md", "-o", "doc.docx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The export is checked before the outside programs are looked up, so a machine without them
  // still tests that the command succeeds and writes its file.
  ASSERT_TRUE(fs::exists(v.work() / "doc.docx"));
  auto pandoc = on_path("pandoc");
  auto soffice = on_path("soffice");
  if (!pandoc || !soffice) GTEST_SKIP() << "pandoc or LibreOffice (soffice) is not installed";
  // The media folder is given as a relative name. Running pandoc with the work folder as its
  // current directory keeps the extracted picture there.
  auto md = testing::run_process({pandoc->string(), "-f", "docx", "-t", "markdown", "--extract-media=media",
                                  (v.work() / "doc.docx").string()},
                                 v.env, std::nullopt, v.work());
  ASSERT_EQ(md.exit_code, 0) << md.err;
  for (const char* text :
       {"# 第一章 引言", "## 第二节", "-   苹果", "1.  第一步", "[链接](https://example.org/页面)",
        "[^1]: 脚注的内容", "![](media/", "甲", "--------"})
    EXPECT_NE(md.out.find(text), std::string::npos) << "pandoc lacks " << text << "\n" << md.out;
  // In kDoc this word occurs only inside the script element, so its absence shows that the script
  // did not turn into ordinary text.
  EXPECT_EQ(md.out.find("alert"), std::string::npos);
  auto pdf = testing::run_process({soffice->string(), "--headless", "--convert-to", "pdf", "--outdir",
                                   (v.work() / "pdf").string(), (v.work() / "doc.docx").string()},
                                  v.env, std::nullopt, v.work());
  ASSERT_EQ(pdf.exit_code, 0) << pdf.err;
  // LibreOffice derives the output name from the input, doc.docx becoming doc.pdf. The file is
  // looked for as well as the exit code, since the next step needs it.
  ASSERT_TRUE(fs::exists(v.work() / "pdf" / "doc.pdf")) << pdf.out << pdf.err;
  // Optional here: without pdftotext only the text comparison is left out, while the conversion
  // above has already been tested.
  if (auto pdftotext = on_path("pdftotext")) {
    auto text =
        testing::run_process({pdftotext->string(), (v.work() / "pdf" / "doc.pdf").string(), "-"}, v.env);
    EXPECT_NE(text.out.find("第一章 引言"), std::string::npos) << text.out;
  }
}

// Lists, footnotes and links are Word's own structures: LibreOffice lays
// them out as lists, notes and hyperlinks, and pandoc reads them back as
// Markdown lists, notes and links.
TEST(ToolsE2e, DocxListsFootnotesAndLinksAreWordStructures) {
  VaroEnv v;
  // The samples are chosen to tell real structures from look-alikes: a footnote label that is not
  // a number, a numbered list nested in a bulleted one, a list starting at 3, a link inside a note
  // and a link to a heading.
  v.write("doc.md",
          "# 第一章 "
          "引言\n\n正文有脚注[^n]和[外部链接](https://example.org/页面)，也能[回到本章](#第一章-引言)。\n\n"
          "- 苹果\n- 香蕉\n  1. 青香蕉\n  2. 熟香蕉\n- 橙子\n\n3. 第三步\n4. 第四步\n\n"
          "[^n]: 脚注的内容，见[官网](https://example.com/)。\n");
  auto r = v.run({"tools", "md2docx", "doc.md", "-o", "doc.docx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto pandoc = on_path("pandoc");
  auto soffice = on_path("soffice");
  if (!pandoc || !soffice) GTEST_SKIP() << "pandoc or LibreOffice (soffice) is not installed";
  auto md = testing::run_process(
      {pandoc->string(), "-f", "docx", "-t", "markdown", (v.work() / "doc.docx").string()}, v.env,
      std::nullopt, v.work());
  ASSERT_EQ(md.exit_code, 0) << md.err;
  // The label `[^n]` comes back as `[^1]` because Word numbers its notes and the source label is
  // not kept. The list starting with 3 must keep its start, and the nested items must come back
  // indented under their parent.
  for (const char* want : {"正文有脚注[^1]和[外部链接](https://example.org/页面)", "[回到本章](#第一章-引言)",
                           "-   苹果", "-   香蕉\n\n    1.  青香蕉\n\n    2.  熟香蕉", "-   橙子",
                           "3.  第三步\n\n4.  第四步", "[^1]: 脚注的内容，见[官网](https://example.com/)。"})
    EXPECT_NE(md.out.find(want), std::string::npos) << "pandoc lacks " << want << "\n" << md.out;

  // LibreOffice: as HTML the structures show as elements, as PDF the list
  // numbers and the note stand in the text.
  for (const char* to : {"html", "pdf"}) {
    auto conv = testing::run_process({soffice->string(), "--headless", "--convert-to", to, "--outdir",
                                      (v.work() / to).string(), (v.work() / "doc.docx").string()},
                                     v.env, std::nullopt, v.work());
    ASSERT_EQ(conv.exit_code, 0) << conv.err;
  }
  std::string html = slurp(v.work() / "html" / "doc.html");
  // `<ol start="3">` proves that the start number is part of the list and not typed text.
  // `sdfootnote1anc` is the anchor that LibreOffice writes for the first footnote.
  for (const char* want : {"<ul>", "<ol>", "<ol start=\"3\">", "href=\"https://example.org/",
                           "href=\"#第一章-引言\"", "href=\"https://example.com/\"", "sdfootnote1anc"})
    EXPECT_NE(html.find(want), std::string::npos) << "LibreOffice lacks " << want << "\n" << html;
  // With -layout, pdftotext keeps text that shares a line on the page together, so a marker and
  // its item can be searched as one string, such as "3. 第三步".
  if (auto pdftotext = on_path("pdftotext")) {
    auto text = testing::run_process(
        {pdftotext->string(), "-layout", (v.work() / "pdf" / "doc.pdf").string(), "-"}, v.env);
    for (const char* want : {"• 苹果", "1. 青香蕉", "3. 第三步", "4. 第四步", "脚注的内容，见官网。"})
      EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
  }
}

// `--bib`: citations formatted by the citation layer under the chosen style,
// a reference list at the end; an unknown key stays as "[key]".
TEST(ToolsE2e, DocxBibliographyFormatsCitations) {
  VaroEnv v;
  v.write(
      "refs.bib",
      "@article{zhang2020,\n  author = {张三 and 李四},\n  title = {文献管理研究},\n  journal = "
      "{图书馆学报},\n"
      "  year = {2020},\n  volume = {12},\n  pages = {1--10}\n}\n"
      "@book{smith2019,\n  author = {Smith, John},\n  title = {Writing Tools},\n  publisher = {Acme Press},\n"
      "  address = {London},\n  year = {2019}\n}\n"
      "@article{doi2020,\n  author = {Smith, John},\n  title = {A Study},\n  journal = {J. Test},\n"
      "  year = {2020},\n  doi = {10.1000/xyz123}\n}\n");
  v.write("cite.md",
          "# 综述\n\n前人研究[@zhang2020]，另见 [@smith2019] 和未知的 [@nobody]。方括号 [普通] "
          "不动。再见[@doi2020]。\n");
  // The skip stands before the first run, so the whole test, the refusals at its end included,
  // takes place only where pandoc is installed.
  auto pandoc = on_path("pandoc");
  if (!pandoc) GTEST_SKIP() << "pandoc is not installed";
  struct Case {
    // Extra arguments for the run. The first case has none and so tests the default style, where
    // citations are superscript numbers; the second asks for apa, where they are author and year.
    std::vector<std::string> style;
    // Text as pandoc writes it in Markdown: it escapes literal brackets and puts superscripts
    // between carets, so a raised "[1]" reads `^\[1\]^`. Numbers follow the order of citation:
    // zhang2020 is 1 and smith2019 is 2, while the unknown key gets none.
    std::vector<std::string> want;
  } cases[] = {
      {{},
       {"前人研究^\\[1\\]^，另见 ^\\[2\\]^ 和未知的 \\[nobody\\]。方括号 \\[普通\\] 不动。", "# 参考文献",
        "\\[1\\] 张三, 李四. 文献管理研究\\[J\\]. 图书馆学报, 2020, 12: 1-10.",
        "\\[2\\] Smith J. Writing Tools\\[M\\]. London: Acme Press, 2019.",
        // the DOI of a reference is a live link
        "DOI:[10.1000/xyz123](https://doi.org/10.1000/xyz123)"}},
      {{"--bib-style", "apa"},
       {"前人研究(张三, 李四, 2020)，另见 (Smith, 2019) 和未知的 \\[nobody\\]",
        "Smith, J. (2019). *Writing Tools*.", "<https://doi.org/10.1000/xyz123>"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new name for each case, c1.docx and then c2.docx, because an export does not overwrite an
    // existing file.
    std::string out = "c" + std::to_string(++n) + ".docx";
    std::vector<std::string> args = {"tools", "md2docx", "cite.md", "-o", out, "--bib", "refs.bib"};
    args.insert(args.end(), c.style.begin(), c.style.end());
    auto r = v.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without --wrap=none pandoc would break long lines, and a reference split in two would no
    // longer match the expected string.
    auto md = testing::run_process(
        {pandoc->string(), "-f", "docx", "-t", "markdown", "--wrap=none", (v.work() / out).string()}, v.env);
    for (const auto& w : c.want) EXPECT_NE(md.out.find(w), std::string::npos) << w << "\n" << md.out;
  }
  // Without --bib the text stays as written.
  ASSERT_EQ(v.run({"tools", "md2docx", "cite.md", "-o", "plain.docx"}).exit_code, 0);
  auto plain = testing::run_process(
      {pandoc->string(), "-f", "docx", "-t", "plain", "--wrap=none", (v.work() / "plain.docx").string()},
      v.env);
  // The citation marker must survive literally, and no reference heading may appear, so citations
  // are touched only on request.
  EXPECT_NE(plain.out.find("前人研究[@zhang2020]"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("参考文献"), std::string::npos) << plain.out;

  // A blank value counts as an error and not as "use the default". An unknown name must be
  // answered with what the option does accept.
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  } refusals[] = {
      {{"--bib-style", "  "}, "--bib-style 不能为空（省略该项即用默认的 GB/T 7714—2025）"},
      {{"--bib-style", "nonesuch-style"},
       "md2docx 的 --bib-style 只认内置短名（gbt7714-2025 / gbt7714-2025-en，或 `varo config csl list` "
       "列出的引用样式）或 .csl 文件路径，实际：nonesuch-style（typst 内置样式名只在 md2pdf 可用）"},
  };
  for (const auto& f : refusals) {
    std::vector<std::string> args = {"tools", "md2docx", "cite.md", "-o", "bad.docx", "--bib", "refs.bib"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    auto r = v.run(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    // The refusal has to leave nothing behind. This also lets the next case reuse the same output
    // name.
    EXPECT_FALSE(fs::exists(v.work() / "bad.docx"));
  }
}

// `md2html --original` copies the page saved with a web note, unpacked; a
// note that is no web page, or has no saved page, is passed over without
// counting as failed.
TEST(ToolsE2e, OriginalPageOfWebNotes) {
  VaroEnv v;
  const std::string page = "<!DOCTYPE html><html><body><p>原网页</p></body></html>";
  // ZSTD_compressBound gives the largest size the packed data can take, so the buffer is always
  // big enough. The resize afterwards cuts it to the length really written; otherwise the file
  // would end in stray zero bytes.
  std::string packed(ZSTD_compressBound(page.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), page.data(), page.size(), 3));
  // Two ways to be a web note with a page: here `source: url` in the front matter with a packed
  // page, and below an item.json of type webpage with the page stored as plain HTML. The `bare`
  // note is marked as clipped but has no source folder, and plain.md has no mark at all.
  v.write("clip/note.md", "---\ntitle: 网页\nsource: url\n---\n正文\n");
  v.write("clip/source/page.html.zst", packed);
  v.write("rec/note.md", "正文\n");
  v.write("rec/item.json", R"({"type": "webpage"})");
  v.write("rec/source/a.html", page);
  v.write("bare/note.md", "---\nsource: clip\n---\n正文\n");
  v.write("plain.md", "# 笔记\n");

  struct Case {
    const char* input;
    // In the loop this only separates exports from skips. The words themselves are compared in the
    // JSON batch below.
    const char* skipped;  // none: exported
    const char* line;
  } cases[] = {
      {"clip/note.md", nullptr, nullptr},
      {"rec/note.md", nullptr, nullptr},
      {"plain.md", "not_web", "plain.md：这一条不是网页，没有可导出的原件"},
      {"bare/note.md", "no_snapshot", "bare/note.md：这一条没有存原件"},
  };
  for (const auto& c : cases) {
    auto r = v.run({"tools", "md2html", c.input, "--original", "-o", "page.html"});
    EXPECT_EQ(r.exit_code, 0) << c.input << r.err;
    if (c.skipped) {
      EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
      // The skip is explained on standard error, but without the mark used for failures, in
      // keeping with exit code 0.
      EXPECT_EQ(r.err.find("✗"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(v.work() / "page.html")) << c.input;
    } else {
      // Compared byte for byte: the original page is copied, neither rendered again nor changed.
      EXPECT_EQ(slurp(v.work() / "page.html"), page) << c.input;
      // Every case writes to the same name. If the page stayed, the next export would be refused,
      // and the cases that expect no file would find this one.
      fs::remove(v.work() / "page.html");
    }
  }
  fs::create_directory(v.work() / "out");
  auto batch = v.run({"tools", "md2html", "--original", "clip/note.md", "plain.md", "bare/note.md",
                      "--out-dir", "out", "--json"});
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  auto lines = testing::json_lines(batch.out);
  // Skipped inputs get a line too, so line i always belongs to input i.
  ASSERT_EQ(lines.size(), 3u) << batch.out;
  EXPECT_EQ(slurp(lines[0]["output"].get<std::string>()), page);
  EXPECT_EQ(lines[1]["skipped"], "not_web");
  EXPECT_EQ(lines[2]["skipped"], "no_snapshot");
  // A skip is a third outcome beside success and failure: `skipped` is set while both `error` and
  // `output` are null.
  for (size_t i : {1u, 2u}) {
    EXPECT_TRUE(lines[i]["error"].is_null()) << lines[i];
    EXPECT_TRUE(lines[i]["output"].is_null()) << lines[i];
  }
  // Without --json a batch of skips alone is no failure either.
  auto human = v.run({"tools", "md2html", "--original", "plain.md", "bare/note.md", "--out-dir", "out"});
  EXPECT_EQ(human.exit_code, 0) << human.err;
}

// `md2wechat --style` takes a WeChat style saved with `varo prefs new` or
// kept in a file: a palette, a main colour and per-element declarations.
TEST(ToolsE2e, WechatSavedStyles) {
  VaroEnv v;
  write_fixture(v);
  // A palette with one element overridden. The h2 colour occurs nowhere in the palette check
  // below, so both parts can be recognised in the page.
  v.write("wx.json", R"({"theme": "hailan", "styles": {"h2": "color:#123456;font-size:22px;"}})");
  v.write("red.json", R"({"color": "#aa0000"})");
  auto saved = v.run({"prefs", "new", "md2wechat", "蓝色公众号", "--file", "wx.json"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  // `--style list` shows what the value can name and exports nothing.
  auto list = v.run({"tools", "md2wechat", "doc.md", "--style", "list"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("蓝色公众号"), std::string::npos) << list.out;
  // No document is given here: listing styles works without an input file.
  auto html_list = v.run({"tools", "md2html", "--style", "list"});
  EXPECT_EQ(html_list.exit_code, 0) << html_list.err;
  EXPECT_NE(html_list.out.find("  hailan     海蓝 — 理性专业"), std::string::npos) << html_list.out;
  // The remark about styles that could not be listed goes to standard error, so standard output
  // holds just the list.
  EXPECT_NE(html_list.err.find("云端网页样式未列出"), std::string::npos) << html_list.err;
  struct Case {
    const char* style;
    // #4761e4 is what the plain `hailan` case produces. Finding it for wx.json too shows that the
    // theme named in the file still applies beside its own h2 declarations.
    std::vector<const char*> want;
  } cases[] = {
      {"蓝色公众号", {"color:#123456;font-size:22px;", "color:#4761e4;"}},
      {"wx.json", {"color:#123456;font-size:22px;", "color:#4761e4;"}},
      {"red.json", {"color:#aa0000;"}},
      {"hailan", {"color:#4761e4;"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string out = "w" + std::to_string(++n) + ".html";
    auto r = v.run({"tools", "md2wechat", "doc.md", "-o", out, "--style", c.style});
    ASSERT_EQ(r.exit_code, 0) << c.style << r.err;
    std::string html = slurp(v.work() / out);
    for (const char* w : c.want) EXPECT_NE(html.find(w), std::string::npos) << c.style << ": " << w;
  }
  // One faulty file for each rule: unknown palette, colour not in #rrggbb form, forbidden
  // characters in a declaration, unknown element, unknown key, JSON that is no object, and a file
  // with nothing but white space.
  struct Refusal {
    const char* file;
    const char* content;
    const char* message;
  } refusals[] = {
      {"a.json", R"({"theme": "nope"})", "公众号样式配置不能用：没有叫「nope」的色系"},
      {"b.json", R"({"color": "red"})", "公众号样式配置不能用：color 要写成 #rrggbb"},
      {"c.json", R"({"styles": {"h2": "color:red\"><script>"}})", "公众号样式配置不能用：styles.h2 里不能有"},
      {"d.json", R"({"styles": {"blink": "x"}})", "公众号样式配置不能用：styles 里不认识的元素「blink」"},
      {"e.json", R"({"font": "x"})", "公众号样式配置不能用：不认识的键「font」"},
      {"f.json", "[1]", "公众号样式配置不能用：不是 JSON 对象"},
      {"g.json", "  \n", "自定义文件为空：g.json"},
  };
  // All cases share the name bad.html, which works only because a refused style writes no page.
  for (const auto& f : refusals) {
    v.write(f.file, f.content);
    auto r = v.run({"tools", "md2wechat", "doc.md", "-o", "bad.html", "--style", f.file});
    EXPECT_NE(r.exit_code, 0) << f.file;
    EXPECT_NE(r.err.find(f.message), std::string::npos) << f.file << ": " << r.err;
    EXPECT_FALSE(fs::exists(v.work() / "bad.html"));
  }
  // The value looks like a path, so the answer speaks of a file that cannot be read, not of an
  // unknown style name.
  auto missing = v.run({"tools", "md2wechat", "doc.md", "-o", "bad.html", "--style", "./没有.json"});
  EXPECT_NE(missing.err.find("读取自定义文件失败：./没有.json"), std::string::npos) << missing.err;
}

TEST(ToolsE2e, PdfThroughTypstHasATextLayerAndTypesetMath) {
  VaroEnv v;
  v.write("paper.md",
          "---\ntitle: 测试文档\n---\n\n# 第一章 引言\n\n正文里有公式 $\\frac{a}{b}$ 和中文。\n\n"
          "| 甲 | 乙 |\n|---|---|\n| 1 | 2 |\n");
  auto r = v.run({"tools", "md2pdf", "paper.md", "-o", "paper.pdf", "--style", "mohei"});
  // Whether typst is there is learnt from the program's own message, so this must come before the
  // exit code is asserted. If the message is reworded, machines without typst will report a
  // failure instead of a skip.
  if (r.err.find("找不到 typst 排版程序") != std::string::npos)
    GTEST_SKIP() << "typst is not installed (scripts/setup installs it)";
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(fs::exists(v.work() / "paper.pdf"));
  auto pdftotext = on_path("pdftotext");
  if (!pdftotext) GTEST_SKIP() << "pdftotext is not installed";
  auto text = testing::run_process({pdftotext->string(), (v.work() / "paper.pdf").string(), "-"}, v.env);
  for (const char* want : {"第一章 引言", "正文里有公式", "甲"})
    EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
  // The formula was written as `\frac{a}{b}`; finding that command in the text layer would mean
  // that its source was printed.
  EXPECT_EQ(text.out.find("\\frac"), std::string::npos) << "formulas are typeset, not shown as source";
  // `--style new` prints a typst style to standard output and needs no document; `#set` is typst's
  // own syntax for style rules.
  auto style = v.run({"tools", "md2pdf", "--style", "new"});
  EXPECT_EQ(style.exit_code, 0) << style.err;
  EXPECT_NE(style.out.find("#set"), std::string::npos);
}

// Emphasis is set in a real italic face, and a small picture keeps its size (96 pixels to the inch).
TEST(ToolsE2e, PdfItalicsAndPictureSizes) {
  VaroEnv v;
  platform::write_replace(v.work() / "p.png", test_pictures::png(320, 200));
  // The emphasised word is Latin, so the PDF needs an italic Latin face for it. The picture stands
  // in a paragraph of its own and gives no size.
  v.write("note.md", "这是 *the* 一段。\n\n![图](p.png)\n");
  auto r = v.run({"tools", "md2pdf", "note.md", "-o", "note.pdf"});
  if (r.err.find("找不到 typst 排版程序") != std::string::npos) GTEST_SKIP() << "typst is not installed";
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto pdffonts = on_path("pdffonts");
  auto pdfimages = on_path("pdfimages");
  if (!pdffonts || !pdfimages) GTEST_SKIP() << "poppler's tools are not installed";
  const std::string pdf = (v.work() / "note.pdf").string();
  auto fonts = testing::run_process({pdffonts->string(), pdf}, v.env);
  EXPECT_NE(fonts.out.find("Italic"), std::string::npos) << fonts.out;
  // At 96 pixels to the inch, 320 by 200 pixels take about 3.33 by 2.08 inches. Stretched to twice
  // that width, the picture would be listed with 48 instead.
  auto images = testing::run_process({pdfimages->string(), "-list", pdf}, v.env);
  // The line of the one picture: "... 320 200 ... x-ppi y-ppi ..."; drawn at 96 pixels to the inch.
  EXPECT_NE(images.out.find(" 96    96 "), std::string::npos) << images.out;
}

TEST(ToolsE2e, LandingNeverOverwritesAndReplacesThroughTheTrash) {
  VaroEnv v;
  write_fixture(v);
  // A recognisable content: as long as doc.html reads "old" it was not overwritten, and the same
  // word later identifies the file in the trash.
  v.write("doc.html", "old");
  auto kept = v.run({"tools", "md2html", "doc.md", "-o", "doc.html"});
  EXPECT_NE(kept.exit_code, 0);
  EXPECT_NE(kept.err.find("✗ 已有 doc.html，没有覆盖\n"), std::string::npos) << kept.err;
  EXPECT_NE(kept.err.find("要替换（旧的先移到回收站，可找回）：`varo tools md2html doc.md "),
            std::string::npos)
      << kept.err;
  EXPECT_NE(kept.err.find(" --replace`"), std::string::npos);
  EXPECT_NE(kept.err.find("1/1 个文件没有导出"), std::string::npos);
  EXPECT_EQ(slurp(v.work() / "doc.html"), "old");

  auto as_json = v.run({"tools", "md2html", "doc.md", "-o", "doc.html", "--json"});
  // With --json the conflict is data and not a failure of the run: the exit code is 0 and `exists`
  // names the file in the way. A script has to read the line, not just the exit code.
  EXPECT_EQ(as_json.exit_code, 0);
  EXPECT_EQ(only_line(as_json.out)["exists"], "doc.html");

  auto replaced = v.run({"tools", "md2html", "doc.md", "-o", "doc.html", "--replace", "--json"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  json j = only_line(replaced.out);
  EXPECT_EQ(j["replaced"], true);
  // `dir` is filled in only when a folder was the target; here -o named the file itself.
  EXPECT_TRUE(j["dir"].is_null());
  EXPECT_NE(slurp(v.work() / "doc.html").find("<!DOCTYPE html>"), std::string::npos);
  // The layout of the freedesktop trash: the old file lies under `files`, and a .trashinfo of the
  // same name under `info` records where it came from, which is what makes restoring possible.
  fs::path trash = v.dir() / "xdg/data/Trash";
  EXPECT_EQ(slurp(trash / "files" / "doc.html"), "old");
  EXPECT_NE(slurp(trash / "info" / "doc.html.trashinfo").find("Path=" + (v.work() / "doc.html").string()),
            std::string::npos);

  // Two inputs with the same file name in different folders, so their exports collide in one
  // output folder.
  v.write("a/报告.md", "# A\n");
  v.write("b/报告.md", "# B\n");
  // A single -o path cannot hold two results, so the run is refused before either is written.
  auto two_o = v.run({"tools", "md2docx", "a/报告.md", "b/报告.md", "-o", "x.docx"});
  EXPECT_NE(two_o.exit_code, 0);
  EXPECT_NE(two_o.err.find("批量转换（2 个文件）时不支持用 -o 指定单一输出路径"), std::string::npos)
      << two_o.err;
  EXPECT_FALSE(fs::exists(v.work() / "x.docx"));

  fs::create_directory(v.work() / "out");
  auto batch =
      v.run({"tools", "md2docx", "a/报告.md", "b/报告.md", "missing.md", "--out-dir", "out", "--json"});
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  auto lines = testing::json_lines(batch.out);
  // The missing path is only warned about. It gets no line and does not make the run fail, so two
  // lines remain for three arguments.
  ASSERT_EQ(lines.size(), 2u);
  std::string first = fs::path(lines[0]["output"].get<std::string>()).filename().string();
  std::string second = fs::path(lines[1]["output"].get<std::string>()).filename().string();
  std::smatch m;
  // The name is the title followed by 14 digits for the time of export. The second file must carry
  // the same digits plus "-2", which shows that the batch takes the time once and tells equal
  // names apart by a counter.
  ASSERT_TRUE(std::regex_match(first, m, std::regex("报告(\\d{14})\\.docx"))) << first;
  EXPECT_EQ(second, "报告" + m[1].str() + "-2.docx");
  EXPECT_NE(batch.err.find("⚠ 跳过不存在的路径: missing.md"), std::string::npos);
  EXPECT_NE(batch.err.find("📄 批量转换 2 个文件为 DOCX（2 路并发）"), std::string::npos) << batch.err;
  // Files are prepared under a temporary name containing this marker; none may be left once the
  // batch is done.
  for (const auto& e : fs::directory_iterator(v.work() / "out"))
    EXPECT_EQ(e.path().filename().string().find(".varo-new-"), std::string::npos) << e.path();

  fs::create_directory(v.work() / "folder");
  // The result of md2md is a folder. Files can be replaced through the trash, but an existing
  // folder is refused, and the message offers other ways out.
  auto folder = v.run({"tools", "md2md", "doc.md", "-o", "folder"});
  EXPECT_NE(folder.exit_code, 0);
  EXPECT_NE(folder.err.find("文件夹不替换：换一个 -o 路径，或不给 -o（放进导出位置、名字带导出时间）"),
            std::string::npos)
      << folder.err;

  auto none = v.run({"tools", "md2html", "nothing-here"});
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE(none.err.find("没有可转换的 Markdown 文件（检查路径 / glob 是否匹配）"), std::string::npos);
  // A missing target folder is an error; it is not created silently.
  auto gone = v.run({"tools", "md2html", "doc.md", "--out-dir", "no-such-folder"});
  EXPECT_NE(gone.exit_code, 0);
  EXPECT_NE(gone.err.find("不在了，换一个（varo config export-dir <文件夹>）"), std::string::npos)
      << gone.err;
}

TEST(ToolsE2e, ZipAndFolderCarryTheirPictures) {
  VaroEnv v;
  write_fixture(v);
  fs::create_directory(v.work() / "out");
  auto z = v.run({"tools", "md2zip", "doc.md", "-o", "out/doc.zip"});
  ASSERT_EQ(z.exit_code, 0) << z.err;
  auto unzip = on_path("unzip");
  // Without unzip the archive is not opened, but the test goes on to the folder export instead of
  // skipping.
  if (unzip) {
    auto l = testing::run_process({unzip->string(), "-l", (v.work() / "out/doc.zip").string()}, v.env);
    EXPECT_NE(l.out.find("images/pic.png"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("doc.md"), std::string::npos);
  }
  auto f = v.run({"tools", "md2md", "doc.md", "--out-dir", "out", "--json"});
  ASSERT_EQ(f.exit_code, 0) << f.err;
  // For md2md the `output` field is a folder, holding the document and an images folder.
  fs::path dir = only_line(f.out)["output"].get<std::string>();
  // The source says `pic.png`. The link has to be rewritten to the copy's new place, or the
  // exported document would lose its picture.
  EXPECT_NE(slurp(dir / "doc.md").find("![示意图](images/pic.png)"), std::string::npos);
  EXPECT_EQ(slurp(dir / "images/pic.png"), slurp(v.work() / "pic.png"));
  EXPECT_FALSE(fs::exists(fs::path(dir.string() + ".list")));
}

TEST(ToolsE2e, LintChecksCopiesAndFixesInPlace) {
  VaroEnv v;
  v.write("notes/报告.md", "# 标题\n\n中文English混排。\n");
  v.write("notes/clean.md", "# 干净\n\n没有问题。\n");
  // Both names end in _lint, but only this one has a source, 报告.md, beside it. 笔记_lint.md has
  // none, so it must be treated as a document in its own right.
  v.write("notes/报告_lint.md", "an earlier copy\n");
  v.write("notes/笔记_lint.md", "# 笔记\n\n好。\n");
  v.write("notes/deep/d.md", "# d\n");

  auto usage = v.run({"tools", "lint"});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.err, "用法: varo tools lint <文件.md|目录>...\n");
  auto both = v.run({"tools", "lint", "notes", "--check", "--fix"});
  EXPECT_NE(both.exit_code, 0);
  EXPECT_NE(both.err.find("--check 与 --fix 互斥"), std::string::npos);

  auto clean = v.run({"tools", "lint", "notes/clean.md", "--check"});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(clean.out, "");
  auto check = v.run({"tools", "lint", "notes", "--check"});
  EXPECT_EQ(check.exit_code, 1) << check.err;
  // Columns count UTF-8 bytes from 1. The two characters before "English" take 6 bytes, which
  // gives column 7; the seven letters then end at 13, which gives column 14.
  EXPECT_EQ(check.out,
            "notes/报告.md:3:7: [ZH001] 中英文之间加空格\nnotes/报告.md:3:14: [ZH001] 中英文之间加空格\n");
  EXPECT_NE(check.err.find("· 跳过 1 个 lint / t2s 此前生成的副本（notes；要处理请点名传入）：报告_lint.md"),
            std::string::npos)
      << check.err;
  // The three are 报告.md, clean.md and 笔记_lint.md. The copy with a source is passed over, and
  // deep/d.md lies one level too far down.
  EXPECT_NE(check.err.find("从 notes 发现 3 个 Markdown 文件"), std::string::npos) << check.err;
  EXPECT_NE(check.err.find("\n共发现 2 个问题\n"), std::string::npos);

  // The earlier copy is newer than its source: the plan skips it.
  auto fresh = v.run({"tools", "lint", "notes/报告.md"});
  EXPECT_NE(fresh.err.find("无可执行项"), std::string::npos) << fresh.err;
  // With the copy gone there is work to do again, so the next run writes it and the one after that
  // finds it up to date.
  fs::remove(v.work() / "notes/报告_lint.md");
  auto copy = v.run({"tools", "lint", "notes/报告.md"});
  ASSERT_EQ(copy.exit_code, 0) << copy.err;
  EXPECT_NE(copy.err.find("已优化: notes/报告.md → notes/报告_lint.md"), std::string::npos) << copy.err;
  EXPECT_EQ(slurp(v.work() / "notes/报告_lint.md"), "# 标题\n\n中文 English 混排。\n");
  auto again = v.run({"tools", "lint", "notes/报告.md"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.err.find("无可执行项（全部已存在；如需重跑加 --force）"), std::string::npos) << again.err;
  auto forced = v.run({"tools", "lint", "notes/报告.md", "--force"});
  EXPECT_NE(forced.err.find("已优化"), std::string::npos) << forced.err;
  // The copy exists by now, and this option turns that into a failure, where the plain run above
  // skipped the file with exit code 0.
  auto keep = v.run({"tools", "lint", "notes/报告.md", "--keep-existing"});
  EXPECT_NE(keep.exit_code, 0);
  EXPECT_NE(keep.err.find("1/1 个文件排版优化失败"), std::string::npos) << keep.err;

  // The path leads back to `notes` by way of a subfolder, so it must be expanded like `notes`
  // itself: the same 3 files, without d.md.
  auto shallow = v.run({"tools", "lint", "notes/deep/..", "--fix"});
  EXPECT_EQ(shallow.exit_code, 0) << shallow.err;
  EXPECT_NE(shallow.err.find("将就地改写 3 个文件（排版优化，其中 3 个来自目录展开"), std::string::npos)
      << shallow.err;
  EXPECT_EQ(slurp(v.work() / "notes/报告.md"), "# 标题\n\n中文 English 混排。\n");
  EXPECT_EQ(slurp(v.work() / "notes/deep/d.md"), "# d\n");
  v.write("only-sub/inner/x.md", "# x\n");
  auto none = v.run({"tools", "lint", "only-sub"});
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE(none.err.find("本层没有可处理的 Markdown 文件；要处理子目录加 -r（或 --max-depth N）"),
            std::string::npos);
  // The same folder that failed a moment ago is fine once -r lets the search go down to
  // inner/x.md.
  auto deep = v.run({"tools", "lint", "only-sub", "-r", "--check"});
  EXPECT_EQ(deep.exit_code, 0) << deep.err;
}

TEST(ToolsE2e, T2sConvertsProseAndKeepsCodeLinksFrontMatterAndJapanese) {
  VaroEnv v;
  // Traditional characters are placed where they must survive: in the front matter, in inline
  // code, in a link's address and in a line with Japanese kana. Only the heading, the prose and
  // the link's text may change.
  v.write(
      "稿.md",
      "---\ntitle: 軟體說明\n---\n# 軟體與螢幕\n\n這是`程式碼 軟體`與[連結](http://example.com/軟體)。\n\n"
      "日本語の漢字：東京國際\n");
  v.write("简.md", "简体文字。\n");
  auto terms = v.run({"tools", "t2s", "稿.md"});
  ASSERT_EQ(terms.exit_code, 0) << terms.err;
  EXPECT_NE(terms.err.find("已转简体: 稿.md → 稿_t2s.md"), std::string::npos) << terms.err;
  EXPECT_EQ(
      slurp(v.work() / "稿_t2s.md"),
      "---\ntitle: 軟體說明\n---\n# 软件与屏幕\n\n这是`程式碼 軟體`与[链接](http://example.com/軟體)。\n\n"
      "日本語の漢字：東京國際\n");
  // The variants differ in wording, not only in characters: by default 軟體 becomes 软件 and 螢幕
  // becomes 屏幕, while glyph gives 软体 and 萤幕. Each has its own file ending, so neither run gets in
  // the way of the other.
  auto glyph = v.run({"tools", "t2s", "稿.md", "--variant", "glyph"});
  ASSERT_EQ(glyph.exit_code, 0) << glyph.err;
  EXPECT_NE(slurp(v.work() / "稿_t2s-glyph.md").find("# 软体与萤幕"), std::string::npos);
  // Simplified text stays as it is, words included.
  auto simple = v.run({"tools", "t2s", "简.md", "--fix"});
  EXPECT_EQ(simple.exit_code, 0) << simple.err;
  EXPECT_EQ(simple.err, "无需转换: 简.md\n");
  EXPECT_EQ(slurp(v.work() / "简.md"), "简体文字。\n");
  auto usage = v.run({"tools", "t2s"});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.err, "用法: varo tools t2s <文件.md|目录>...\n");
}

// With --json lint and t2s answer one object on standard output: each file's outcome and the run's error.
TEST(ToolsE2e, LintAndT2sAnswerInJson) {
  VaroEnv v;
  v.write("a.md", "# a\n\n中文English\n");
  v.write("b.md", "# b\n");
  v.write("繁.md", "軟體\n");
  // The bytes FF and FE can never occur in UTF-8, so this file fails on being read.
  v.write("bad.md", std::string("\xff\xfe\n"));
  // Builds the entry for one file with every key present. Parameters of type json let nullptr
  // stand for null, so unset fields are compared too.
  auto one = [](const std::string& in, const json& out, bool changed, const json& skipped,
                const json& error) {
    return json{{"input", in}, {"output", out}, {"changed", changed}, {"skipped", skipped}, {"error", error}};
  };
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    json answer;
  };
  // The cases run in this order in one folder. The first writes a_lint.md, the second relies on
  // finding it, and the third needs --force to write it again. In that third case "1/2" counts
  // only the files that exist; gone.md is reported separately.
  const std::vector<Case> cases = {
      {{"tools", "lint", "a.md", "b.md"},
       0,
       {{"results",
         {one("a.md", "a_lint.md", true, nullptr, nullptr), one("b.md", nullptr, false, nullptr, nullptr)}},
        {"warnings", json::array()},
        {"error", nullptr}}},
      // Done already: the copy is named, nothing is written.
      {{"tools", "lint", "a.md"},
       0,
       {{"results", {one("a.md", "a_lint.md", false, "up_to_date", nullptr)}},
        {"warnings", json::array()},
        {"error", nullptr}}},
      {{"tools", "lint", "a.md", "bad.md", "gone.md", "--force"},
       1,
       {{"results",
         {one("a.md", "a_lint.md", true, nullptr, nullptr),
          one("bad.md", nullptr, false, nullptr, "不是 UTF-8 文本：bad.md")}},
        {"warnings", {"跳过不存在的路径: gone.md"}},
        {"error", "1/2 个文件排版优化失败；另有1 个输入未处理（原因见上方提示）"}}},
      {{"tools", "lint", "a.md", "--check"},
       1,
       {{"results",
         {{{"input", "a.md"},
           {"findings", {{{"line", 3}, {"column", 7}, {"code", "ZH001"}, {"message", "中英文之间加空格"}}}},
           {"error", nullptr}}}},
        {"findings", 1},
        {"warnings", json::array()},
        {"error", nullptr}}},
      {{"tools", "t2s", "繁.md", "b.md"},
       0,
       {{"results",
         {one("繁.md", "繁_t2s.md", true, nullptr, nullptr), one("b.md", nullptr, false, nullptr, nullptr)}},
        {"warnings", json::array()},
        {"error", nullptr}}},
      {{"tools", "t2s", "bad.md"},
       1,
       {{"results", {one("bad.md", nullptr, false, nullptr, "不是 UTF-8 文本：bad.md")}},
        {"warnings", json::array()},
        {"error", "1/1 个文件繁转简失败"}}},
  };
  // Taken by value because the list is const and --json is added to each case's arguments.
  for (auto c : cases) {
    const std::string line = c.args[1] + " " + c.args[2];
    c.args.push_back("--json");
    auto r = v.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << line << r.err;
    // The whole object is compared, so a surplus or missing key fails as well. Parsing also fails
    // if anything but the one object was printed.
    EXPECT_EQ(json::parse(r.out), c.answer) << line << "\n" << r.out;
  }
  EXPECT_EQ(slurp(v.work() / "繁_t2s.md"), "软件\n");
  // Without --json nothing goes to standard output but the findings of --check.
  auto human = v.run({"tools", "lint", "a.md", "--force"});
  EXPECT_EQ(human.exit_code, 0) << human.err;
  EXPECT_EQ(human.out, "");
  EXPECT_NE(human.err.find("已优化: a.md → a_lint.md"), std::string::npos) << human.err;
}

// Formulas drawn once into a folder that serves as a cache; the ones typst
// or the TeX reading cannot take are named, the others still drawn.
TEST(ToolsE2e, FormulasAreDrawnOnceAndTheBadOnesNamed) {
  VaroEnv v;
  // Four formulas count: E=mc^2 once although it appears twice, the sum, and the two faulty ones.
  // The `$y$` in code and the dollar signs of the prices must not be taken for formulas.
  auto md = v.write("f.md",
                    "质能 $E=mc^2$，再写一次 $E=mc^2$。\n\n$$\\sum_{i=1}^n i$$\n\n"
                    "坏的 $x^$ 与 $\\frac{a$，代码里 `$y$` 不算，价格 $5 和 $6 也不算。\n");
  const fs::path out = v.work() / "pics";
  auto first = v.run({"tools", "formulas", md.string(), "--out-dir", out.string(), "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto a = json::parse(first.out);
  ASSERT_EQ(a["formulas"].size(), 4u) << first.out;  // each once, in order
  EXPECT_EQ(a["formulas"][0]["tex"], "E=mc^2");
  EXPECT_EQ(a["formulas"][1]["display"], true);
  for (int i : {0, 1}) {
    ASSERT_TRUE(a["formulas"][i]["picture"].is_string()) << first.out;
    fs::path pic = a["formulas"][i]["picture"].get<std::string>();
    // A PNG file starts with a byte that is not a letter, followed by the letters PNG, hence the
    // offset of 1.
    EXPECT_EQ(slurp(pic).substr(1, 3), "PNG");
    // Each picture has a companion with `@2x` before the ending, in the same folder.
    EXPECT_TRUE(fs::exists(pic.parent_path() / (pic.stem().string() + "@2x.png")));
    EXPECT_GT(a["formulas"][i]["width"].get<int>(), 0);
  }
  // A formula that cannot be drawn keeps its place in the list with a null picture and an error,
  // and the run as a whole still succeeds.
  EXPECT_TRUE(a["formulas"][2]["picture"].is_null());
  EXPECT_NE(a["formulas"][2]["error"].get<std::string>().find("排版失败"), std::string::npos);
  EXPECT_TRUE(a["formulas"][3]["picture"].is_null());

  // Drawn before: the pictures are not written again.
  fs::path pic = a["formulas"][0]["picture"].get<std::string>();
  const auto stamp = fs::last_write_time(pic);
  auto again = v.run({"tools", "formulas", md.string(), "--out-dir", out.string()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // An unchanged write time is the proof that the file was reused; equal content alone would not
  // tell reuse from drawing it again.
  EXPECT_EQ(fs::last_write_time(pic), stamp);
  EXPECT_NE(again.out.find("公式 4 个，画成图片 2 个"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("  ✗ $x^$："), std::string::npos) << again.out;
  // Another colour is another picture.
  auto dark =
      v.run({"tools", "formulas", md.string(), "--out-dir", out.string(), "--color", "#ECEAE3", "--json"});
  ASSERT_EQ(dark.exit_code, 0) << dark.err;
  // The colour is part of what identifies a picture. If both shared a path, the folder would hand
  // out a drawing in the wrong colour.
  EXPECT_NE(json::parse(dark.out)["formulas"][0]["picture"], a["formulas"][0]["picture"]);

  // Each value breaks one rule: a colour name instead of six hexadecimal digits, five digits
  // instead of six, and a size above the limit of 72.
  struct Bad {
    std::vector<std::string> args;
    std::string says;
  } bad[] = {
      {{"--color", "red"}, "--color 要写六位十六进制颜色"},
      {{"--background", "12345"}, "--background 要写六位十六进制颜色"},
      {{"--size", "200"}, "--size 要在 4 到 72 磅之间"},
  };
  for (const auto& b : bad) {
    std::vector<std::string> args = {"tools", "formulas", md.string(), "--out-dir", out.string()};
    args.insert(args.end(), b.args.begin(), b.args.end());
    auto r = v.run(args);
    EXPECT_NE(r.exit_code, 0) << b.says;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }
  // Unlike a faulty formula, a document that cannot be read fails the run.
  auto none = v.run({"tools", "formulas", (v.work() / "missing.md").string(), "--out-dir", out.string()});
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE(none.err.find("读不到这个文件"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace varo::cli
