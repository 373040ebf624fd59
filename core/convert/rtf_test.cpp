/*
 * Feeds small RTF bodies and fixture documents through the converter and compares the Markdown
 * that comes out. The case tables pair a body with its expected text; md() wraps the body in a
 * header, and SCOPED_TRACE prints it when a comparison fails. failure() turns a thrown Error into
 * its message, so refusals are compared as strings too. The last three tests read fixtures below
 * VARO_CORE_SOURCE_DIR and need the source tree at run time.
 */
#include "core/convert/rtf.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// The space after \ansi ends that control word. Without it, a body starting with a letter or digit
// would be read as part of the word.
std::string md(const std::string& body) { return rtf_bytes_to_markdown("{\\rtf1\\ansi " + body + "}"); }

// A conversion that succeeds returns a marker text, so a comparison with an expected message fails
// visibly instead of passing by accident.
std::string failure(const std::string& bytes) {
  try {
    rtf_bytes_to_markdown(bytes);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Rtf, RunsEncodingsAndEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\\b bold}plain\\par", "**bold**plain\n\n"},
      {"{\\b\\i x}{\\i y}\\par", "***x****y*\n\n"},
      {"{\\strike s}{\\b0 n}\\par", "~~s~~n\n\n"},
      {"\\pard\\plain \\b Title\\par\\pard\\plain body \\i it\\plain  up\\par",
       "**Title**\n\nbody *it* up\n\n"},
      {"\\ansicpg936 \\'c4\\'e3\\par", "你\n\n"},
      {"\\'c4\\'e3\\par", "Äã\n\n"},
      {"\\u20320?\\par", "你\n\n"},
      {"\\uc0\\u20320?\\par", "你?\n\n"},
      {"\\u-10179?\\u-8704?\\par", "😀\n\n"},
      {"a\\u-8704?b\\par", "ab\n\n"},
      {"\\{x\\}\\\\ a\\~b\\_c\\-d\\par", "{x}\\ a\u00A0b-cd\n\n"},
      {"one\\line two\\tab three\\par", "one  \ntwo\tthree\n\n"},
      {"a\\\nb", "a\n\nb\n\n"},
      {"{\\*\\unknown hidden}{\\fonttbl{\\f0\\fcharset134 Song;}}shown\\par", "shown\n\n"},
      {"{\\info{\\title \\u20320? \\{x\\}}}body\\par", "body\n\n"},
      {"{\\fonttbl{\\f0\\fcharset134 Song;}}\\'c4\\'e3\\par", "Äã\n\n"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(md(body), expected);
  }
}

// \outlinelevel counts from zero, so 1 gives "##", and 7 is held at Markdown's six. A heading
// drops its bold markers, and an outline level wins over a list marker in the same paragraph.
TEST(Rtf, HeadingsAndLists) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\pard\\outlinelevel1 {\\b Title}\\par", "## Title\n\n"},
      {"\\pard\\outlinelevel7 Deep\\par", "###### Deep\n\n"},
      {"{\\listtext 1.\\tab}one\\par{\\listtext 3)\\tab}three\\par{\\listtext a.\\tab}a\\par"
       "{\\listtext iv.\\tab}iv\\par{\\pntext\\'b7\\tab}dot\\par{\\listtext o\\tab}o\\par"
       "{\\listtext \\bullet\\tab}b\\par{\\listtext (\\u12289?)}c\\par",
       // Letters and roman numerals count (iv is 4); Word's "o" is a bullet.
       "1. one\n\n3. three\n\n1. a\n\n4. iv\n\n- dot\n\n- o\n\n- b\n\n- c\n\n"},
      {"\\bullet\\tab item\\par after\\par", "- item\n\nafter\n\n"},
      {"\\outlinelevel0{\\listtext 1.}h\\par", "# h\n\n"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(md(body), expected);
  }
}

// The two-cell row is padded to the three columns of the first row, and a "|" in a cell is
// escaped. A \par inside a cell becomes a space, since a table row must stay on one line.
TEST(Rtf, TablesAndFields) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\trowd\\intbl a\\cell b\\cell c|d\\cell\\row\\trowd\\intbl 1\\cell 2\\cell\\row\\pard after\\par",
       "| a | b | c\\|d |\n|------|------|------|\n| 1 | 2 |  |\n\nafter\n\n"},
      {"\\trowd\\intbl one\\par two\\cell\\row\\par\\par x\\par", "| one two |\n|------|\n\nx\n\n"},
      {"see {\\field{\\*\\fldinst{HYPERLINK \"https://e.org/a b\"}}{\\fldrslt{\\ul site}}}.\\par",
       "see [site](https://e.org/a b).\n\n"},
      // A field other than a hyperlink is its result.
      {"{\\b p {\\field{\\*\\fldinst{ PAGE \\\\* MERGEFORMAT }}{\\fldrslt 3}}}\\par", "**p 3**\n\n"},
      // A field in a skipped destination stays out.
      {"{\\footer page {\\field{\\*\\fldinst PAGE}{\\fldrslt 2}}\\par}body\\par", "body\n\n"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(md(body), expected);
  }
}

TEST(Rtf, FailuresAndHostileInput) {
  // One space before the brace is enough for refusal: the header has to start at the first byte.
  EXPECT_EQ(failure(" {\\rtf1 x}"), "文档转换错误: RTF 头部缺失：文件不以 {\\rtf 开始");
  EXPECT_EQ(failure("{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\info{\\author A}}}"),
            "文档转换错误: RTF 无可读正文");
  EXPECT_NE(failure("").find("RTF 头部缺失"), std::string::npos);
  try {
    rtf_to_markdown("/nonexistent/x.rtf");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("读取 RTF 失败: "), std::string::npos);
  }
  // Unbalanced braces, truncated escapes and deep nesting never fail or hang.
  EXPECT_EQ(md("}}}text\\'4"), "text\n\n");
  EXPECT_EQ(rtf_bytes_to_markdown("{\\rtf1 a\\'zzb\\u"), "ab\n\n");
  // A converter that made one nested call per group could run out of stack here. The "y" after the
  // closing braces also checks that bold ends with its group.
  std::string deep = "{\\rtf1 ";
  for (int i = 0; i < 300000; ++i) deep += "{\\b ";
  deep += "x";
  for (int i = 0; i < 300000; ++i) deep += "}";
  EXPECT_EQ(rtf_bytes_to_markdown(deep + "y}"), "**x**y\n\n");
  // The fallback length is far larger than the text left, so "ab" is swallowed and the skip has to
  // end with the input.
  EXPECT_EQ(md("\\uc2147483647\\u20320 ab"), "你\n\n");
}

// LibreOffice's RTF: heading paragraphs whose list-marker group resets the
// paragraph, nested numbered and bullet lists by level, a footnote, a
// caption number and a page number in the footer.
TEST(Rtf, LibreOfficeDocument) {
  const std::string out =
      rtf_to_markdown(fs::path(VARO_CORE_SOURCE_DIR) / "convert/testdata/rtf/libreoffice.rtf");
  EXPECT_EQ(
      out,
      "# Field notes\n\nThe survey began in spring.[^1] Later counts rose.\n\n## Method\n\n1. First step\n\n"
      "   1. Sub step one\n\n   2. Sub step two\n\n2. Second step\n\n3. Third step\n\n- Apples\n\n  - Red "
      "ones\n\n- Pears\n\nFigure 1: the red square.\n\n调查在春季开始，最初的数量很少。\n\n[^1]: Counts "
      "taken "
      "at dawn.\n\n");
  // Taken by the caller, the picture (a PNG beside its metafile copy) is a
  // file and a link where it stood.
  std::vector<RtfPicture> pictures;
  const std::string with =
      rtf_to_markdown(fs::path(VARO_CORE_SOURCE_DIR) / "convert/testdata/rtf/libreoffice.rtf", &pictures);
  EXPECT_NE(with.find("- Pears\n\n![](images/rtf-1.png)\n\nFigure 1"), std::string::npos) << with;
  // ASSERT stops the test here, because the lines below index the first picture.
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].name, "images/rtf-1.png");
  EXPECT_TRUE(pictures[0].data.starts_with("\x89PNG\r\n")) << pictures[0].data.size();
}

// pandoc's RTF lists: markers written as text ("\bullet", "\endash",
// "1.") before a tab, in hanging paragraphs indented by level.
TEST(Rtf, PandocLists) {
  // A nested item is indented by the width of its parent's marker: two spaces under "- ", three
  // under "1. ". Outer numbering goes on after the nested list.
  EXPECT_EQ(
      rtf_to_markdown(fs::path(VARO_CORE_SOURCE_DIR) / "convert/testdata/rtf/pandoc_lists.rtf"),
      "- Walk the north bank\n\n  - Count the herons\n\n  - Count the egrets\n\n- Walk the south bank\n\n"
      "1. Prepare the forms\n\n   1. Print two copies\n\n2. Check the weather\n\n");
}

TEST(Rtf, PandocDocument) {
  const std::string out = rtf_to_markdown(fs::path(VARO_CORE_SOURCE_DIR) / "convert/testdata/rtf/pandoc.rtf");
  // The newline in front of a heading pins it to the start of a line, so "# " cannot match the
  // tail of a deeper heading's "## ".
  for (const char* want :
       {"**实验报告**\n\n张三\n\n", "\n# 第一章 概述\n\n", "\n## 1.1 列表\n\n", "\n### 1.1.1 表格\n\n",
        "这是一段**加粗**、*斜体*和~~删除~~的文字，另见[示例网站](https://example.com/)。", "- 苹果\n\n",
        "- 香蕉\n\n", "| 名称 | 数量 |\n|------|------|\n| 甲 | 1 |\n| 乙 | 2 |\n"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n---\n" << out;
  }
  EXPECT_EQ(out.find("89504e47"), std::string::npos);  // picture data is skipped
}

}  // namespace
}  // namespace varo
