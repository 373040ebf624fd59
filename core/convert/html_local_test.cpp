/*
 * Checks how saved HTML pages become Markdown, both through document_dispatch and by direct calls
 * to the functions of html_local. The dispatcher tests write a page into a temporary directory,
 * convert it with a fake clock and compare what follows the front matter; the direct tests cover
 * decoding with its log line and the conversion of larger pages from LibreOffice, DocBook and
 * Sphinx. Short pages are compared byte for byte, long ones by phrases that must be present,
 * absent or in a given order. A failed search prints the Markdown, so that the cause can be read
 * from the log.
 */
#include "core/convert/html_local.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <sstream>

#include "core/convert/document_dispatch.h"
#include "core/convert/front_matter.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "testing/log_capture.h"

namespace varo {
namespace {

// A row with an empty error must convert to body. A row with an error must fail with that message,
// and its body is not compared.
struct Case {
  const char* name;
  std::string bytes;
  std::string body;   // Markdown after the front matter
  std::string error;  // or the displayed failure
};

using varo::testing::LogCapture;

TEST(LocalHtml, PagesThroughTheDispatcher) {
  const std::string unreadable = [] {
    std::string s;
    // 37 is odd, so (i * 37) % 64 passes through all 64 offsets before it repeats: 0x80, 0xA5,
    // 0x8A and so on. Each byte lies in 0x80 to 0xBF, the range of UTF-8 continuation bytes, and
    // with no lead byte among them the text cannot be UTF-8.
    for (int i = 0; i < 300; ++i) s += static_cast<char>(0x80 + (i * 37) % 64);
    return s;
  }();
  // A converted body opens with a line feed, the blank line that follows the front matter. The
  // title goes on top unless some heading of the page, at whatever level or position, already has
  // the same text. In "h1 gives the title" the h1 supplies "Main one", that heading is then found
  // below the h2, and so nothing is added above "## Intro". Expected errors carry a prefix before
  // the text that html_local.cpp passes to document_error.
  const std::vector<Case> cases = {
      {"title on top", "<html><head><title>Report</title></head><body><p>Body text</p></body></html>",
       "\n# Report\n\nBody text\n", ""},
      {"title repeated by first heading",
       "<html><head><title> Report </title></head><body><h1>Report</h1><p>x</p></body></html>",
       "\n# Report\n\nx\n", ""},
      // The site's name in the title does not make a second heading.
      {"title is the heading and the site name", "<title>Site - Page</title><h1>Page</h1><p>x</p>",
       "\n# Page\n\nx\n", ""},
      {"title differs from heading", "<title>Report</title><h1>Page</h1><p>x</p>",
       "\n# Report\n\n# Page\n\nx\n", ""},
      {"h1 gives the title", "<body><h2>Intro</h2><h1>Main   one</h1></body>", "\n## Intro\n\n# Main one\n",
       ""},
      {"blank title falls back to h1", "<title>  </title><h1>H</h1>", "\n# H\n", ""},
      {"no title at all", "<p>only text</p>", "\nonly text\n", ""},
      {"relative references stay relative",
       "<p><img src=\"img/a.png\" alt=\"A\"> <a href=\"../doc.html\">doc</a> "
       "<img src=\"https://orav-local.invalid/__local__/static/b.png\"></p>",
       "\n![A](img/a.png) [doc](../doc.html) ![](b.png)\n", ""},
      {"title text is not markup", "<title>&lt;b&gt;Bold&lt;/b&gt; *x* #</title><p>y</p>",
       "\n# \\<b>Bold\\</b> \\*x* \\#\n\ny\n", ""},
      {"title with markup characters repeated by first heading",
       "<title>C++ *tips*</title><h1>C++ *tips*</h1><p>b</p>", "\n# C++ \\*tips*\n\nb\n", ""},
      {"blank page", " \n\t ", "", "文档转换错误: HTML 文件为空"},
      {"empty file", "", "", "文档转换错误: HTML 文件为空"},
      {"unreadable bytes", unreadable, "",
       "文档转换错误: 这份 HTML 文件的文字编码无法辨认。请用文本编辑器把它另存为 UTF-8 编码，再转换"},
      {"gbk page", "<meta charset=gbk><title>\xD6\xD0\xCE\xC4</title><p>\xD6\xD0</p>", "\n# 中文\n\n中\n",
       ""},
      // Declarations the window does not show, or that the bytes contradict.
      {"gbk page declared after a large style",
       "<html><head><style>" + std::string(5000, ' ') +
           "</style><meta charset=gbk><title>\xD6\xD0\xCE\xC4</title></head><p>\xD6\xD0</p>",
       "\n# 中文\n\n中\n", ""},
      {"gbk page declaring nothing", "<title>\xD6\xD0\xCE\xC4</title><p>\xD6\xD0\xCE\xC4\xD6\xD0</p>",
       "\n# 中文\n\n中文中\n", ""},
      {"gb2312 declared, UTF-8 written", "<meta charset=gb2312><title>中文</title><p>正文内容</p>",
       "\n# 中文\n\n正文内容\n", ""},
  };
  platform::TempDir dir;
  platform::FakeClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name is rewritten for each row, so the title expected below can be one constant.
    const auto path = dir.path() / "page.html";
    platform::write_replace(path, c.bytes);
    try {
      const ConvertedDoc doc = document_dispatch(path, InputKind::of(InputKindCode::Html), &clock);
      // Reached when nothing was thrown, so a row that should have failed is reported here; the
      // catch below reports the opposite, a failure in a row that expects none.
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(std::string(front_matter_body(doc.markdown)), c.body);
      // The record's title is the file name without its extension, even for rows whose page has a
      // title of its own; the page title shows up in the body as a heading.
      EXPECT_EQ(doc.title, "page");
      EXPECT_EQ(doc.format, "html");
      // The host that stands in as base for relative references must leave no trace, not even for
      // the row whose page names it outright.
      EXPECT_EQ(doc.markdown.find("orav-local"), std::string::npos);
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

// A page saved as one file carries its pictures as data addresses: each becomes a picture beside the
// Markdown, once however often it is shown; what is no picture, or does not decode, stays as written.
TEST(LocalHtml, DataAddressPicturesGoBesideTheMarkdown) {
  // The page holds five images: one GIF shown twice, a PNG whose type is written in capitals, a
  // PNG address that is not valid base64, and a data address of plain text. Two pictures are
  // expected from them.
  platform::TempDir dir;
  platform::FakeClock clock;
  // A 1x1 GIF and the bytes of a small PNG header (kept as they are: under the re-encoding size).
  const std::string gif = "R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==";
  const std::string png = "iVBORw0KGgo=";
  const std::string page = "<title>Pictures</title><p>One <img src=\"data:image/gif;base64," + gif +
                           "\" alt=\"dot\"> twice <img src=\"data:image/gif;base64," + gif +
                           "\"> and <img src=\"data:image/PNG;base64," + png +
                           "\"> broken <img src=\"data:image/png;base64,@@@\"> text <img "
                           "src=\"data:text/plain;base64,aGk=\"></p>";
  const auto path = dir.path() / "page.html";
  platform::write_replace(path, page);
  const ConvertedDoc doc = document_dispatch(path, InputKind::of(InputKindCode::Html), &clock);
  const std::string body(front_matter_body(doc.markdown));
  // An assertion rather than an expectation, because the lines below index both entries.
  ASSERT_EQ(doc.assets.size(), 2u) << body;
  // Numbers follow the first appearance on the page, and the second showing of the GIF uses none
  // up, so the PNG gets 2.
  EXPECT_EQ(doc.assets[0].name, "images/image-1.gif");
  // The length is given because the literal contains zero bytes; without it the string would end
  // before the first of them. The four bytes after GIF89a are the width and height, 1 and 1, low
  // byte first.
  EXPECT_EQ(doc.assets[0].data.substr(0, 10), std::string("GIF89a\x01\x00\x01\x00", 10));
  // The address has 52 base64 characters, 13 groups of 3 bytes, less 2 for the padding: 37.
  EXPECT_EQ(doc.assets[0].data.size(), 37u);
  EXPECT_EQ(doc.assets[1].name, "images/image-2.png");
  // The extension is lower case although the page writes image/PNG, and the data is just the 8
  // bytes of the PNG signature.
  EXPECT_EQ(doc.assets[1].data, "\x89PNG\r\n\x1a\n");
  // Both showings of the GIF point at the same file, and each keeps its own alternative text, here
  // "dot" and none.
  EXPECT_NE(body.find("![dot](images/image-1.gif) twice ![](images/image-1.gif) and ![](images/image-2.png)"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("data:image/png;base64,@@@"), std::string::npos) << body;
  // Once a picture is stored beside the Markdown, its encoded form must be gone from the text.
  EXPECT_EQ(body.find("base64," + gif), std::string::npos) << body;
}

// Footnotes of pandoc pages sit in a section of their own after the text; the
// extraction must not treat it as page furniture.
TEST(LocalHtml, FootnoteSectionsStayWithTheContent) {
  platform::TempDir dir;
  platform::FakeClock clock;
  // Pandoc's own Markdown with two footnotes. The page built from it and the two written by hand
  // below share their wording, so one set of checks serves them all.
  const std::string prose =
      "The main text of this page makes a claim that needs a source, and it has more words, so it reads "
      "well.[^1] It goes on for a while, so that the page has a real paragraph with enough text in it.\n\n"
      "A second paragraph adds more body text, with a second reference here.[^2] And some more words.\n\n"
      "[^1]: The first footnote explains the source in detail.\n"
      "[^2]: The second footnote adds a remark.\n";
  std::vector<std::pair<std::string, std::string>> pages;
  // Without pandoc on the machine its page is left out and the test runs on the two handwritten
  // ones.
  if (const auto pandoc = platform::find_program("pandoc")) {
    const auto md = dir.path() / "in.md";
    // A first line starting with % is pandoc's title block, which gives the generated page its
    // title.
    platform::write_replace(md, "% Notes page\n\n" + prose);
    const auto out = dir.path() / "pandoc.html";
    // -s asks for a complete page with a head instead of a bare fragment; the quotes keep a path
    // with spaces in one argument.
    const std::string cmd = "'" + *pandoc + "' -s '" + md.string() + "' -o '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    pages.emplace_back("pandoc", platform::read_file(out));
  }
  // The other wrappers pandoc and its templates use for the same list.
  const std::string body =
      "<p>The main text of this page makes a claim that needs a source, and it has more words, so it reads "
      "well.<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\"><sup>1</sup></a> It goes on for a while, "
      "so "
      "that the page has a real paragraph with enough text in it.</p><p>A second paragraph adds more body "
      "text, with a second reference here.<a href=\"#fn2\" class=\"footnote-ref\" "
      "id=\"fnref2\"><sup>2</sup></a> "
      "And some more words.</p>";
  // Each note ends in a link back to its reference, as pandoc writes it.
  const std::string notes =
      "<hr><ol><li id=\"fn1\"><p>The first footnote explains the source in detail.<a href=\"#fnref1\" "
      "class=\"footnote-back\">↩</a></p></li><li id=\"fn2\"><p>The second footnote adds a remark.<a "
      "href=\"#fnref2\" class=\"footnote-back\">↩</a></p></li></ol>";
  // Here the notes follow the paragraphs directly inside the body.
  pages.emplace_back("aside", "<title>Notes page</title><body>" + body +
                                  "<aside id=\"footnotes\" class=\"footnotes\">" + notes + "</aside></body>");
  // Here the notes stand outside the content division, so an extraction that kept that division
  // alone would lose them.
  pages.emplace_back("div", "<title>Notes page</title><body><div id=\"content\">" + body +
                                "</div><div class=\"footnotes\">" + notes + "</div></body>");
  for (const auto& [name, html] : pages) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / "page.html";
    platform::write_replace(path, html);
    const ConvertedDoc doc = document_dispatch(path, InputKind::of(InputKindCode::Html), &clock);
    const std::string md(front_matter_body(doc.markdown));
    EXPECT_NE(md.find("The main text of this page"), std::string::npos) << md;
    const auto first = md.find("The first footnote explains the source in detail.");
    const auto second = md.find("The second footnote adds a remark.");
    EXPECT_NE(first, std::string::npos) << md;
    EXPECT_NE(second, std::string::npos) << md;
    // Text, first note and second note must come in this order. If the phrase on the left is
    // missing, find gives npos, the largest value, and the comparison fails as well.
    EXPECT_LT(md.find("And some more words."), first) << md;
    EXPECT_LT(first, second) << md;
    // The references are Markdown footnotes, not links to anchors.
    EXPECT_NE(md.find("so it reads well.[^1]"), std::string::npos) << md;
    EXPECT_NE(md.find("[^2]: The second footnote adds a remark."), std::string::npos) << md;
    // The prefix covers both directions: (#fn1) from text to note and (#fnref1) from note back to
    // text.
    EXPECT_EQ(md.find("(#fn"), std::string::npos) << md;
  }
}

// The byte order mark says UTF-8 while the meta element says gbk. The mark wins and the text is
// decoded without loss, so the disagreement is logged as a warning; a lossy decoding would throw.
TEST(LocalHtml, DisagreeingDeclarationConvertsWithAWarning) {
  // Has to exist before the call, since the warning is written while decoding.
  LogCapture log;
  const std::string text = html_bytes_decode("\xEF\xBB\xBF<meta charset=gbk><p>中文</p>");
  EXPECT_NE(text.find("中文"), std::string::npos);
  EXPECT_NE(log.text().find("网页编码：用 UTF-8，声明不一致 true，解不干净 false"), std::string::npos)
      << log.text();
}

TEST(LocalHtml, CleanPageLogsNothing) {
  LogCapture log;
  // Declaration and bytes agree here, and the text comes back unchanged, with the meta element
  // still in it.
  EXPECT_EQ(html_bytes_decode("<meta charset=utf-8><p>ok</p>"), "<meta charset=utf-8><p>ok</p>");
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// LibreOffice's HTML export: numbered note divisions pointed at by anchors,
// and the page footer as a titled division.
TEST(LocalHtml, LibreOfficeNotesBecomeFootnotes) {
  // The page is read from the source tree through a path set by the build, so the test does not
  // depend on the working directory.
  const std::string html = platform::read_file(std::filesystem::path(VARO_CORE_SOURCE_DIR) /
                                               "convert/testdata/html/libreoffice_notes.html");
  // Called directly, without the dispatcher, so the result has no front matter to strip.
  const std::string md = html_local_to_markdown(html);
  EXPECT_NE(md.find("first counts were low.[^1] Later counts rose.[^2]"), std::string::npos) << md;
  EXPECT_NE(md.find("[^1]: Counts taken at dawn."), std::string::npos) << md;
  EXPECT_NE(md.find("[^2]: See the appendix for the method."), std::string::npos) << md;
  EXPECT_NE(md.find("调查在春季开始"), std::string::npos) << md;
  for (const char* gone : {"sdfootnote", "Confidential", "<sup>"})
    EXPECT_EQ(md.find(gone), std::string::npos) << gone << "\n" << md;
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Numbers the phrases so that a test can tell how much of a paragraph survived: words(8, "Command
// text") ends with "Command text 7, and more words on it. ", and finding "Command text 7" shows
// that its end was kept.
std::string words(int n, std::string_view what) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(what) + " " + std::to_string(i) + ", and more words on it. ";
  return out;
}

// Documentation pages as DocBook and Sphinx write them.
TEST(LocalHtml, DocumentationPagesKeepTheirSectionsAndTables) {
  // DocBook XSL writes XHTML: empty anchors self-closed, which an HTML
  // parser reads as open links around everything after them.
  auto docbook_section = [](int n) {
    // The number appears in the heading, the table caption and both anchor ids: 2 gives "8.2.
    // Section 2", "Table 8.2", _s2 and t2.
    const std::string id = std::to_string(n);
    return "<div class=\"section\"><div class=\"titlepage\"><div><div><h2 class=\"title\"><a id=\"_s" + id +
           "\"/>8." + id + ". Section " + id + "</h2></div></div></div><p>" + words(6, "Section text") +
           "</p><div class=\"table\"><a id=\"t" + id + "\"/><p class=\"title\"><strong>Table 8." + id +
           "</strong></p><div class=\"table-contents\"><table class=\"table\" border=\"1\"><thead><tr><th>"
           "package</th><th>size</th></tr></thead><tbody><tr><td><a class=\"ulink\" href=\"http://p/ibus\">"
           "ibus</a></td><td>1637</td></tr><tr><td>ibus-mozc</td><td>935</td></tr><tr><td>ibus-anthy</td>"
           "<td>8856</td></tr><tr><td>ibus-hangul</td><td>248</td></tr></tbody></table></div></div></div>";
  };
  // The navigation table at the top has to go, while the data tables inside the sections have to
  // stay, so tables cannot be judged by their tag alone.
  const std::string docbook =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD "
      "XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html "
      "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter 8. I18N</title></head><body>"
      "<div class=\"navheader\"><table><tr><td><a href=\"ch07.html\">Prev</a></td></tr></table></div>"
      "<div class=\"chapter\"><div class=\"titlepage\"><div><div><h1 class=\"title\"><a id=\"_i18n\"/>"
      "Chapter&#160;8.&#160;I18N</h1></div></div></div><p>" +
      words(5, "Chapter text") + "</p>" + docbook_section(1) + docbook_section(2) + docbook_section(3) +
      "</div></body></html>";
  // Sphinx: sections led by empty anchors, a module section named "tool",
  // permalink signs after every heading.
  auto sphinx_section = [](const std::string& id, const std::string& title, const std::string& text) {
    // The link after the title holds a sign and a tooltip, neither of which may reach the
    // Markdown. "## Basic Usage\n" among the kept phrases ends in a line feed to prove that
    // nothing trails the heading.
    return "<section id=\"" + id + "\"><span id=\"" + id + "-a\"></span><span id=\"" + id +
           "-b\"></span><h2>" + title + "<a class=\"headerlink\" href=\"#" + id +
           "\" title=\"Permalink to this heading\">¶</a></h2><p>" + words(8, text) + "</p></section>";
  };
  // The page title carries the site's name after the heading text. The first kept phrase demands
  // the heading without it, directly followed by the module text, so a second heading from the
  // title would show up as a mismatch.
  const std::string sphinx =
      "<html><head><title>json — JSON encoder and decoder — Python documentation</title></head><body><div "
      "class=\"related\" role=\"navigation\"><ul><li><a href=\"index.html\">index</a></li></ul></div>"
      "<div class=\"document\"><div class=\"body\" role=\"main\"><section id=\"module-json\"><h1>json — JSON "
      "encoder and decoder<a class=\"headerlink\" href=\"#module-json\">¶</a></h1><p>" +
      words(8, "Module text") + "</p>" + sphinx_section("basic-usage", "Basic Usage", "Usage text") +
      "</section>" + sphinx_section("module-json.tool", "Command Line Interface", "Command text") +
      "</div></div><div class=\"sphinxsidebar\" role=\"navigation\"><h3>Navigation</h3><ul><li><a "
      "href=\"a.html\">A</a></li></ul></div></body></html>";
  // kept and dropped are plain substrings that must or must not occur in the Markdown, without
  // regard to their order.
  struct Doc {
    const char* name;
    std::string html;
    std::vector<std::string> kept, dropped;
  };
  // "\n# " among the dropped phrases allows a top heading at the very start, which has no line
  // feed before it, but refuses a further one later on. Section headings do not match, as they
  // have a second # where the phrase has a space.
  const std::vector<Doc> docs = {
      {"DocBook XHTML",
       docbook,
       {"Chapter text 0", "## 8.1. Section 1", "## 8.3. Section 3", "| package | size |",
        "| [ibus](http://p/ibus) | 1637 |"},
       {"Prev", "\n# "}},
      {"Sphinx",
       sphinx,
       {"# json — JSON encoder and decoder\n\nModule text 0", "## Basic Usage\n",
        "## Command Line Interface\n", "Command text 7"},
       {"¶", "Permalink", "Navigation"}},
  };
  for (const auto& d : docs) {
    SCOPED_TRACE(d.name);
    const std::string md = html_local_to_markdown(d.html);
    for (const auto& k : d.kept) EXPECT_NE(md.find(k), std::string::npos) << k << "\n" << md;
    for (const auto& g : d.dropped) EXPECT_EQ(md.find(g), std::string::npos) << g << "\n" << md;
  }
}

}  // namespace
}  // namespace varo
