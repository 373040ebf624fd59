/*
 * Checks the conversion of FictionBook markup to Markdown by feeding small in-memory books to
 * fb2_to_markdown. One large book covers metadata, headings, notes, pictures, verse and tables
 * through searches in the output, while the list test compares the whole output. The failure cases
 * pin the exact message of the thrown Error, so a change of wording there breaks them.
 */
#include "core/convert/fb2.h"

#include <gtest/gtest.h>

#include "core/text/base64.h"
#include "testing/error_of.h"

namespace varo {
namespace {

using varo::testing::error_of;

// Binds the prefix l to the XLink namespace, which the l:href attributes in the fragments need.
// The fragment is inserted unescaped, so it must be well-formed markup itself.
std::string book(std::string_view inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FictionBook "
         "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
         "xmlns:l=\"http://www.w3.org/1999/xlink\">" +
         std::string(inner) + "</FictionBook>";
}

TEST(Fb2, BookWithNotesAndPictures) {
  // Encoded because a binary element carries its bytes as base64 text.
  const std::string pic = base64_encode("\x89PNG\r\n\x1a\nsmall picture");
  const ReaderOutput r = fb2_to_markdown(book(
      "<description><title-info><author><first-name>Лев</first-name><last-name>Толстой</last-name></author>"
      "<author><nickname>anon</nickname></author><author/>"
      "<book-title>  Война  и мир </book-title><date value=\"1869-01-01\">1870</date>"
      "<annotation><p>Роман-эпопея.</p></annotation></title-info></description>"
      "<body><title><p>Том</p><p>первый</p></title>"
      "<section><title><p>Часть "
      "1</p></title><epigraph><p>Эпиграф</p><text-author>Автор</text-author></epigraph>"
      "<p>Текст  с <emphasis>  курсивом </emphasis><strong/> и сноской<a l:href=\"#n1\">1</a>"
      " и <a l:href=\"#nowhere\">ссылкой</a>, <a l:href=\"https://x.org\"></a>.</p><empty-line/><p>   </p>"
      "<image l:href=\"#pic\"/><image l:href=\"#gone\"/><image alt=\"Map\"/>"
      "<poem><stanza><v>one</v><v>two</v><v>three</v></stanza></poem>"
      "<table><tr><th>a</th><th>b</th><th>c</th></tr><tr><td>1</td><td>2</td></tr></table>"
      "<section><section><section><section><section><section><title><p>Deep</p></title></section></section></"
      "section></section></section></section>"
      "<p><image l:href=\"#pic\"/></p></section></body>"
      "<body name=\"notes\"><section id=\"n1\"><title><p>1</p></title><p>Note text.</p></section>"
      "<section id=\"n2\"><title><p>Примечание</p></title><p>Other.</p></section></body>"
      "<binary id=\"pic\" content-type=\"image/png\">" +
      pic +
      "</binary>"
      "<binary id=\"doc\" content-type=\"application/octet-stream\">AAAA</binary>"));
  // Outer spaces go and inner runs shrink to one.
  EXPECT_EQ(r.title, std::optional<std::string>("Война и мир"));
  // The empty third author adds no entry, and a nickname serves where there is no first or last
  // name.
  EXPECT_EQ(r.authors, (std::vector<std::string>{"Лев Толстой", "anon"}));
  // The value attribute, 1869-01-01, wins over the element's text, 1870.
  EXPECT_EQ(r.year, std::optional<std::int32_t>(1869));
  const std::string& m = r.markdown;
  // The two title paragraphs join into one heading, and the epigraph's author stays inside its
  // quote.
  EXPECT_TRUE(m.starts_with("> Роман-эпопея.\n\n# Том первый\n\n## Часть 1\n\n> Эпиграф\n>\n> Автор\n\n"))
      << m;
  // Spaces inside the emphasis move outside the asterisks, since Markdown would not read them as
  // emphasis otherwise. The empty strong leaves nothing, a link to an unknown id keeps just its
  // text, and a link without text shows its target.
  EXPECT_NE(m.find("Текст с *курсивом* и сноской[^n1] и ссылкой, https\\://x.org."), std::string::npos) << m;
  EXPECT_NE(m.find("![](images/pic.png)"), std::string::npos) << m;
  EXPECT_NE(m.find("［图：gone，数据缺失］"), std::string::npos) << m;
  EXPECT_NE(m.find("［图：Map］"), std::string::npos) << m;
  EXPECT_NE(m.find("one\\\ntwo\\\nthree"), std::string::npos) << m;
  // The second row has two cells and is padded to the header's three.
  EXPECT_NE(m.find("| a | b | c |\n|---|---|---|\n| 1 | 2 |  |"), std::string::npos) << m;
  // Six sections nested inside a level 2 section would reach level 8, but Markdown headings stop
  // at 6.
  EXPECT_NE(m.find("###### Deep"), std::string::npos) << m;
  EXPECT_NE(m.find("[^n1]: Note text."), std::string::npos) << "a bare number is no title line\n" << m;
  // A title with words is kept in bold, and the note is written although the text never refers to
  // it.
  EXPECT_NE(m.find("[^n2]: **Примечание**"), std::string::npos) << m;
  ASSERT_EQ(r.assets.size(), 1u) << "one picture used twice";
  EXPECT_EQ(r.assets[0].name, "images/pic.png");
}

// pandoc's FictionBook writer spells lists as paragraphs led by one marker per level.
TEST(Fb2, MarkedParagraphsBecomeLists) {
  // Covers nesting by repeated markers, a switch from bullets to numbers, and numbers or a lone
  // bullet that must stay plain paragraphs.
  const ReaderOutput r = fb2_to_markdown(
      book("<body><section><p>• Walk the north bank</p><p>• • Count the herons</p><p>• • Count the egrets</p>"
           "<p>• Walk the south bank</p><p>1. Prepare the forms</p><p>1. 1. Print two copies</p>"
           "<p>2. Check the weather</p><p>Between.</p><p>3. A sentence that opens with a number.</p>"
           "<p>1999. The year alone.</p><p>• <strong>Bold</strong> item</p><p>•</p></section></body>"));
  // Nested items are indented by the width of the parent's marker: two columns under a bullet,
  // three under "1. ". After "Between." the 3 starts no list, so its dot is escaped to stop
  // Markdown from making one.
  EXPECT_EQ(r.markdown,
            "- Walk the north bank\n  - Count the herons\n  - Count the egrets\n- Walk the south bank\n\n"
            "1. Prepare the forms\n   1. Print two copies\n2. Check the weather\n\nBetween.\n\n"
            "3\\. A sentence that opens with a number.\n\n1999\\. The year alone.\n\n- **Bold** item\n\n•\n");
}

TEST(Fb2, Failures) {
  EXPECT_EQ(error_of<Error>([] { fb2_to_markdown("<html/>"); }),
            "文档转换错误: 不是 FictionBook 文档（根元素是 <html>）");
  EXPECT_EQ(error_of<Error>([] { fb2_to_markdown(book("<description/><body/>")); }),
            "文档转换错误: 这份 .fb2 里没有正文");
  EXPECT_EQ(error_of<Error>([] { fb2_to_markdown("<FictionBook><body><section><p>x</p>"); }),
            "文档转换错误: 解析 .fb2 失败: 有元素没有闭合");
  // An annotation alone counts as content, so an empty body raises no error here.
  EXPECT_NE(
      fb2_to_markdown(book("<description><title-info><annotation><p>Only this.</p></annotation></title-info>"
                           "</description><body/>"))
          .markdown.find("Only this."),
      std::string::npos);
}

}  // namespace
}  // namespace varo
