// OpenDocument packages built in memory: the body decides how they read.
#include <gtest/gtest.h>

#include <fstream>

#include "libs/parchy/convert.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/testing/zip_builder.h"

namespace parchy {
namespace {

// Namespace declarations put on the root element of content.xml. A prefix used in a body or a
// style below has to be bound here, or the XML would not be namespace well-formed and a case would
// fail for the wrong reason.
constexpr const char* kNs =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")";

// Builds a package in memory around a body. `styles` goes inside the automatic styles and `body`
// inside office:body, both as raw markup. The mimetype part says text for spreadsheets and
// presentations too, so the cases below also show that it does not choose how a body reads.
std::string package(const std::string& body, const std::string& styles = "", testing::Parts extra = {}) {
  testing::Parts parts = {
      {"mimetype", "application/vnd.oasis.opendocument.text"},
      {"content.xml", std::string("<office:document-content ") + kNs + "><office:automatic-styles>" + styles +
                          "</office:automatic-styles><office:body>" + body +
                          "</office:body></office:document-content>"}};
  // `extra` is taken by value, so its parts can be moved behind the two fixed ones.
  for (auto& p : extra) parts.push_back(std::move(p));
  return testing::make_zip(parts);
}

// One table row with a single paragraph in each cell. The strings are pasted in as markup, so a
// cell may hold elements, but a literal < or & would have to be escaped. `attrs` follows the
// element name directly and must bring its own leading space.
std::string row(const std::vector<std::string>& cells, const std::string& attrs = "") {
  std::string r = "<table:table-row" + attrs + ">";
  for (const auto& c : cells) r += "<table:table-cell><text:p>" + c + "</text:p></table:table-cell>";
  return r + "</table:table-row>";
}

// Parses and renders in one step for cases that compare only text. A test that also looks at
// assets calls parse_document itself and keeps the Document.
std::string markdown(const std::string& bytes, DocumentFormat f) {
  return render_document(parse_document(bytes, f)).markdown;
}

// Table bodies compared by the Markdown they give: headings by sheet, repeats, merged cells and
// check boxes.
TEST(OdfReader, SpreadsheetsBySheet) {
  // Sheet A, used alone and beside others. Its two rows become a header row and one data row when
  // it is the only sheet.
  const std::string two =
      "<table:table table:name=\"A\">" + row({"名称", "数量"}) + row({"苹果", "3"}) + "</table:table>";
  // `want` is a fragment that must occur in the output, not the whole output.
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  };
  // In the repeat case the first row declares 2 cells with v and 1020 empty ones, then come 2 rows
  // with w and 1048570 empty rows; the result is 2 columns and 3 content rows. Two empty rows
  // between a and b stay, because content follows them. In the check box case c1 is checked and
  // gives its box with the label, c2 is indeterminate and leaves only the x beside it, and c3 has
  // neither state nor label and gives an empty box.
  const std::vector<Case> cases = {
      {"one sheet: no heading", "<office:spreadsheet>" + two + "</office:spreadsheet>",
       "| 名称 | 数量 |\n|---|---|\n| 苹果 | 3 |\n"},
      {"two sheets: a heading each, an empty sheet adds nothing",
       "<office:spreadsheet>" + two + "<table:table table:name=\"空\"/><table:table table:name=\"B\">" +
           row({"x"}) + "</table:table></office:spreadsheet>",
       "## A\n\n| 名称 | 数量 |\n|---|---|\n| 苹果 | 3 |\n\n## B\n\n|  |\n|---|\n| x |\n"},
      {"repeated cells are written out, trailing empty rows and columns are not",
       "<office:spreadsheet><table:table table:name=\"R\">"
       "<table:table-row><table:table-cell "
       "table:number-columns-repeated=\"2\"><text:p>v</text:p></table:table-cell>"
       "<table:table-cell table:number-columns-repeated=\"1020\"/></table:table-row>"
       "<table:table-row "
       "table:number-rows-repeated=\"2\"><table:table-cell/><table:table-cell><text:p>w</text:p>"
       "</table:table-cell></table:table-row>"
       "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell "
       "table:number-columns-repeated=\"1024\"/>"
       "</table:table-row></table:table></office:spreadsheet>",
       "|---|---|\n| v | v |\n|  | w |\n|  | w |\n"},
      {"empty rows between content rows stay",
       "<office:spreadsheet><table:table>" + row({"a"}) +
           "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell/></table:table-row>" +
           row({"b"}) + "</table:table></office:spreadsheet>",
       "|---|\n| a |\n|  |\n|  |\n| b |\n"},
      {"merged and covered cells",
       "<office:spreadsheet><table:table>" + row({"h1", "h2"}) +
           "<table:table-row><table:table-cell table:number-columns-spanned=\"2\"><text:p>合计</text:p>"
           "</table:table-cell><table:covered-table-cell/></table:table-row></table:table></"
           "office:spreadsheet>",
       "| h1 | h2 |\n|---|---|\n| 合计 |  |\n"},
      {"check boxes by their form state",
       "<office:spreadsheet><table:table><office:forms><form:form>"
       "<form:checkbox form:id=\"c1\" form:current-state=\"checked\" form:label=\"完成\"/>"
       "<form:checkbox form:id=\"c2\" form:state=\"indeterminate\" form:label=\"不明\"/>"
       "<form:checkbox form:id=\"c3\"/></form:form></office:forms>" +
           row({"a", "b", "c"}) +
           "<table:table-row><table:table-cell><text:p><draw:control "
           "draw:control=\"c1\"/></text:p></table:table-cell>"
           "<table:table-cell><text:p><draw:control draw:control=\"c2\"/>x</text:p></table:table-cell>"
           "<table:table-cell><text:p><draw:control draw:control=\"c3\"/></text:p></table:table-cell>"
           "</table:table-row></table:table></office:spreadsheet>",
       "| [x] 完成 | x | [ ] |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string md = markdown(package(c.body), DocumentFormat::Ods);
    // A search instead of an equality, since some cases give only the rows they are about. The
    // whole output is printed when the fragment is missing.
    EXPECT_NE(md.find(c.want), std::string::npos) << md;
    // The body decides: the same package sent as a text document reads the same.
    EXPECT_EQ(markdown(package(c.body), DocumentFormat::Odt), md);
  }
}

// A few bytes of markup that stand for a huge table must end in a resource limit error instead of
// being written out.
TEST(OdfReader, RepeatsPastTheBudgetFail) {
  // 100000 rows of 100 cells make 10,000,000 copies of a one-letter text, although the markup
  // holds the letter once.
  const std::string body =
      "<office:spreadsheet><table:table><table:table-row table:number-rows-repeated=\"100000\">"
      "<table:table-cell table:number-columns-repeated=\"100\"><text:p>x</text:p></table:table-cell>"
      "</table:table-row></table:table></office:spreadsheet>";
  try {
    parse_document(package(body), DocumentFormat::Ods);
    // Reached only when parsing returns normally, so a missing limit fails the test and does not
    // pass unnoticed.
    ADD_FAILURE() << "expanded";
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.kind(), DocumentError::Kind::ResourceLimit);
    // The name of the limit is checked as well as the kind, so that stopping at a different limit
    // does not count as a pass.
    EXPECT_EQ(e.limit(), "max_expansion_text_bytes");
  }
}

// A text box in a frame. An empty `cls` leaves the presentation:class attribute out altogether
// instead of writing it empty, which gives a frame with no declared role. `text` is markup,
// normally one or more text:p elements.
std::string frame(const std::string& cls, const std::string& text) {
  return "<draw:frame" + (cls.empty() ? std::string() : " presentation:class=\"" + cls + "\"") +
         "><draw:text-box>" + text + "</draw:text-box></draw:frame>";
}

// Follows one full slide and one with only a title through to Markdown, checking order, the frames
// that are left out, pictures and notes.
TEST(OdfReader, PresentationsBySlide) {
  // The eight signature bytes of a PNG followed by filler. The length is passed explicitly, and
  // nothing here can be decoded as an image, so the test relies only on how the bytes and the part
  // are recognized.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  // The title frame stands second on the slide, yet its text is expected first, as the heading,
  // with its two filled paragraphs joined by one space and the empty one adding nothing. Footer,
  // page number and date frames must vanish. Grouped frames and shapes keep their place, the .svm
  // picture gives no image, and the notes come last as a quote. The second slide has no notes and
  // so no quote.
  const std::string body =
      "<office:presentation><draw:page>" + frame("", "<text:p>正文在前</text:p>") +
      frame("title", "<text:p>第一行</text:p><text:p/><text:p>第二行</text:p>") +
      frame("footer", "<text:p>页脚</text:p>") + frame("page-number", "<text:p>7</text:p>") +
      frame("date-time", "<text:p>2024-01-01</text:p>") + "<draw:g>" +
      frame("subtitle", "<text:p>组里的文字</text:p>") +
      "<draw:custom-shape><text:p>形状文字</text:p></draw:custom-shape></draw:g>"
      "<draw:rect/><draw:frame><draw:image xlink:href=\"Pictures/a.png\"/></draw:frame>"
      "<draw:frame><draw:image xlink:href=\"Pictures/preview.svm\"/></draw:frame>"
      "<presentation:notes><draw:page-thumbnail/>" +
      frame("notes", "<text:p>备注</text:p>") + "</presentation:notes></draw:page>" + "<draw:page>" +
      frame("title", "<text:p>无备注</text:p>") + "</draw:page></office:presentation>";
  const Document doc = parse_document(
      package(body, "", {{"Pictures/a.png", png}, {"Pictures/preview.svm", "svm"}}), DocumentFormat::Odp);
  // An assertion that stops the test, because the next line indexes the first asset. The count of
  // one also shows that the .svm part was not kept.
  ASSERT_EQ(doc.assets.size(), 1u);
  EXPECT_EQ(doc.assets[0].media_type, "image/png");
  const std::string md = render_document(doc).markdown;
  // Compared in full, so a leaked footer, date or page number would fail here.
  EXPECT_EQ(md,
            "## 第一行 第二行\n\n正文在前\n\n组里的文字\n\n形状文字\n\n![](images/image_0.png)\n\n> 备注\n\n"
            "## 无备注\n");
}

// An embedded formula is expected as TeX both on a slide and inside a sentence, and an embedded
// chart object adds nothing.
TEST(OdfReader, FormulaObjects) {
  // The annotation says E=mc^2 while the expected output says E=mc^{2}. The braces tell the two
  // sources apart: the result has to come from the MathML elements and not from the annotation.
  const std::string formula =
      R"(<math xmlns="http://www.w3.org/1998/Math/MathML"><semantics><mrow><mi>E</mi><mo>=</mo><mi>m</mi>)"
      R"(<msup><mi>c</mi><mn>2</mn></msup></mrow><annotation encoding="StarMath 5.0">E=mc^2</annotation></semantics></math>)";
  // A complete content document whose body is a chart, to stand behind the second object.
  const std::string chart = std::string("<office:document-content ") + kNs +
                            "><office:body><office:chart/></office:body></office:document-content>";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "replacement";
  // The parts are named without the leading "./" that the links below carry, so the links have to
  // be normalized before a part is found.
  const testing::Parts parts = {{"Object 1/content.xml", formula},
                                {"Object 2/content.xml", chart},
                                {"ObjectReplacements/Object 1.png", png}};
  // One frame offers the same formula twice, as an object and as its replacement picture. Only one
  // of them may reach the output.
  const std::string object =
      "<draw:frame><draw:object xlink:href=\"./Object 1\"/>"
      "<draw:image xlink:href=\"./ObjectReplacements/Object 1.png\"/></draw:frame>";
  // The second frame has an object and no replacement picture. The expected deck holds the formula
  // alone.
  const std::string slides = "<office:presentation><draw:page>" + object +
                             "<draw:frame><draw:object xlink:href=\"./Object 2\"/></draw:frame></draw:page>"
                             "</office:presentation>";
  const Document deck = parse_document(package(slides, "", parts), DocumentFormat::Odp);
  EXPECT_TRUE(deck.assets.empty());  // the formula's picture is not kept beside it
  EXPECT_EQ(render_document(deck).markdown, "$E=mc^{2}$\n");
  // The same frame in the middle of a paragraph, where the formula must stay inline with the words
  // and spaces around it kept.
  const std::string text = "<office:text><text:p>质能方程 " + object + " 成立</text:p></office:text>";
  EXPECT_EQ(markdown(package(text, "", parts), DocumentFormat::Odt), "质能方程 $E=mc^{2}$ 成立\n");
}

// One text document that runs through headings, inherited styles, footnotes, continued lists,
// links and inline code.
TEST(OdfReader, TextBodies) {
  // BI sets only italic and takes bold from its parent B. List style N starts at 3. T1 names a
  // parent that is declared after it, so resolving a parent cannot depend on the order of
  // declaration.
  const std::string styles =
      "<style:style style:name=\"B\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style>"
      "<style:style style:name=\"BI\" style:family=\"text\" "
      "style:parent-style-name=\"B\"><style:text-properties "
      "fo:font-style=\"italic\"/></style:style>"
      "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\" "
      "style:num-format=\"1\" "
      "text:start-value=\"3\"/></text:list-style>"
      // pandoc's inline code, and an automatic style derived from LibreOffice's
      "<style:style style:name=\"Source_Text\" style:family=\"text\"/>"
      "<style:style style:name=\"T1\" style:family=\"text\" style:parent-style-name=\"Source_20_Text\"/>"
      "<style:style style:name=\"Source_20_Text\" style:family=\"text\"/>";
  // The second list asks to continue the numbering, so after 3 and 4 its item must be 5 and not 3
  // again. The link to #mark has no target outside the document and is expected as plain text. In
  // the code spans the asterisk of *argv must come out unescaped.
  const std::string body =
      "<office:text><text:h text:outline-level=\"2\">标题</text:h>"
      "<text:p>普通 <text:span text:style-name=\"BI\">粗斜</text:span><text:s text:c=\"2\"/>尾"
      "<text:note "
      "text:id=\"n1\"><text:note-citation>1</text:note-citation><text:note-body><text:p>注释</text:p>"
      "</text:note-body></text:note></text:p>"
      "<text:list text:style-name=\"N\"><text:list-item><text:p>三</text:p></text:list-item>"
      "<text:list-item><text:p>四</text:p></text:list-item></text:list>"
      "<text:list text:style-name=\"N\" text:continue-numbering=\"true\"><text:list-item><text:p>五</text:p>"
      "</text:list-item></text:list>"
      "<text:p><text:a xlink:href=\"#mark\">内部</text:a> <text:a "
      "xlink:href=\"https://example.com/\">外部</text:a></text:p>"
      "<text:p>调用 <text:span text:style-name=\"Source_Text\">printf(\"%d\")</text:span> 或 <text:span "
      "text:style-name=\"T1\">*argv</text:span></text:p>"
      "</office:text>";
  const std::string md = markdown(package(body, styles), DocumentFormat::Odt);
  // Newlines at the end are cut off before comparing, so the test does not depend on how many
  // follow the footnote. The two spaces before the last character of the paragraph come from
  // text:s with a count of 2.
  EXPECT_EQ(
      md.substr(0, md.find_last_not_of('\n') + 1),
      "## 标题\n\n普通 *__粗斜__*  尾[^1]\n\n3. 三\n4. 四\n5. 五\n\n内部 [外部](https://example.com/)\n\n"
      "调用 `printf(\"%d\")` 或 `*argv`\n\n[^1]: 注释");
}

// How LibreOffice writes text documents: numbered headings inside the outline's list, headings and
// header rows bold by their paragraph style, captions and side notes in text boxes, pictures linked
// from the writer's disk, and the document's description in meta.xml.
TEST(OdfReader, WritersTextDocuments) {
  // H is a paragraph style, bold and italic, and B is a text style, bold only. The cases use H on
  // headings, header cells and ordinary paragraphs to show where a paragraph style counts as
  // emphasis and where it does not.
  const std::string styles =
      "<style:style style:name=\"H\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-weight=\"bold\" fo:font-style=\"italic\"/></style:style>"
      "<style:style style:name=\"B\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style>";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  };
  // With the same style H, a heading shows only the bold of its span, while a paragraph gets full
  // emphasis; likewise a declared header cell stays plain and the body cell below it does not.
  // Headings inside list items take levels 1 and 2 from their outline level, and the list after
  // them is still a bullet list. A text box inside a paragraph does not split it: the words on
  // both sides join, and the box follows as its own block. The picture linked from disk leaves its
  // title as the text of the link.
  const std::vector<Case> cases = {
      {"a heading's style is its look; a span inside it still counts",
       "<text:h text:style-name=\"H\" text:outline-level=\"1\">第一章 <text:span "
       "text:style-name=\"B\">概述</text:span></text:h><text:p text:style-name=\"H\">强调段</text:p>",
       "# 第一章 **概述**\n\n*__强调段__*\n"},
      {"numbered headings in the outline's list stay headings",
       "<text:list><text:list-item><text:h text:outline-level=\"1\">方法</text:h></text:list-item>"
       "<text:list-item><text:list><text:list-item><text:h text:outline-level=\"2\">步骤</text:h>"
       "</text:list-item></text:list></text:list-item></text:list>"
       "<text:list><text:list-item><text:p>一</text:p></text:list-item></text:list>",
       "# 方法\n\n## 步骤\n\n- 一\n"},
      {"a declared header row is not bold by its paragraph style",
       "<table:table><table:table-header-rows><table:table-row><table:table-cell><text:p "
       "text:style-name=\"H\">名称</text:p></table:table-cell></table:table-row></table:table-header-rows>"
       "<table:table-row><table:table-cell><text:p text:style-name=\"H\">甲</text:p></table:table-cell>"
       "</table:table-row></table:table>",
       "| 名称 |\n|---|\n| *__甲__* |\n"},
      {"a captioned picture: the text box's blocks follow its paragraph",
       "<text:p>前文<draw:frame draw:name=\"Frame1\"><draw:text-box><text:p><draw:frame><draw:image "
       "xlink:href=\"Pictures/a.png\"/></draw:frame>插图 1：示意</text:p></draw:text-box></draw:frame>后文"
       "</text:p>",
       "前文后文\n\n![](images/image_0.png)插图 1：示意\n"},
      {"a frame anchored to the page gives its text box as blocks",
       "<draw:frame text:anchor-type=\"page\"><draw:text-box><text:p>边注</text:p></draw:text-box>"
       "</draw:frame><text:p>正文</text:p>",
       "边注\n\n正文\n"},
      {"a linked picture keeps its title, and a drawing link is a link",
       "<text:p><draw:a xlink:href=\"https://example.com/logo\"><draw:frame><draw:image "
       "xlink:href=\"file:///home/u/logo.png\"/><svg:title>标志</svg:title></draw:frame></draw:a></text:p>",
       "[标志](https://example.com/logo)\n"},
  };
  // The picture part is packed for all cases, though only the captioned one refers to it. The
  // output is compared in full here, unlike in the spreadsheet cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        markdown(package("<office:text>" + c.body + "</office:text>", styles, {{"Pictures/a.png", png}}),
                 DocumentFormat::Odt),
        c.want);
  }

  // The metadata holds traps beside the expected fields: an initial creator that must not be taken
  // as the author, a date of only a space that must give no line, two keywords to be joined, and a
  // line break inside the description that must stay within the quote.
  const std::string meta =
      "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\"><office:meta>"
      "<meta:initial-creator>不用</meta:initial-creator><dc:title>实验报告</dc:title>"
      "<dc:creator>张三</dc:creator><dc:description>第一行\n第二行</dc:description>"
      "<meta:keyword>甲</meta:keyword><meta:keyword>乙</meta:keyword>"
      "<meta:creation-date>2024-01-02T03:04:05</meta:creation-date><dc:date> </dc:date>"
      "</office:meta></office:document-meta>";
  const std::string body = "<office:text><text:p>正文</text:p></office:text>";
  // This entry point takes a file name instead of a format, and its result carries the title
  // beside the Markdown.
  const auto described = parchy_convert_bytes(package(body, "", {{"meta.xml", meta}}), "a.odt");
  EXPECT_EQ(
      described.markdown,
      "> **标题**：实验报告  \n> **作者**：张三  \n> **描述**：第一行\n> 第二行  \n> **关键词**：甲, 乙  \n"
      "> **创建于**：2024-01-02T03:04:05  \n\n正文\n");
  EXPECT_EQ(described.title, std::optional<std::string>("实验报告"));
  // A broken description is left out; the body still reads.
  const auto broken =
      parchy_convert_bytes(package(body, "", {{"meta.xml", "<office:document-meta><dc:ti"}}), "a.odt");
  EXPECT_EQ(broken.markdown, "正文\n");
  // With metadata that does not parse there is no title either, and the text is exactly the body.
  EXPECT_FALSE(broken.title);
}

// Each broken package must fail with its own kind of error, so a caller can tell a missing part
// from malformed or encrypted content.
TEST(OdfReader, BrokenPackages) {
  // An empty `detail` means that the detail is not compared for that case.
  struct Case {
    const char* what;
    std::string bytes;
    DocumentError::Kind kind;
    std::string detail;
  };
  // The encrypted package has a content.xml that is not XML. Expecting Encrypted and not Malformed
  // fixes the order: the manifest has to be considered before the content is judged. In the case
  // without a body the root element closes at once.
  const std::vector<Case> cases = {
      {"no content.xml", testing::make_zip({{"mimetype", "x"}, {"styles.xml", "<a/>"}}),
       DocumentError::Kind::MissingPart, ""},
      {"no body", testing::make_zip({{"content.xml", std::string("<office:document-content ") + kNs + "/>"}}),
       DocumentError::Kind::Malformed, "no office:body"},
      {"unknown body", package("<office:drawing/>"), DocumentError::Kind::Malformed,
       "no recognized office body (text, spreadsheet, or presentation)"},
      {"encrypted",
       testing::make_zip(
           {{"content.xml", "x"},
            {"META-INF/manifest.xml",
             "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
             "<manifest:file-entry><manifest:encryption-data/></manifest:file-entry></manifest:manifest>"}}),
       DocumentError::Kind::Encrypted, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parse_document(c.bytes, DocumentFormat::Ods);
      ADD_FAILURE() << "read";
    } catch (const DocumentError& e) {
      // The message is printed with a wrong kind, since it tells which check raised the error.
      EXPECT_EQ(e.kind(), c.kind) << e.message();
      if (!c.detail.empty()) {
        EXPECT_EQ(e.detail(), c.detail);
      }
    }
  }
}

// Files written by LibreOffice from the flat sources beside them.
TEST(OdfReader, LibreOfficeFiles) {
  // Binary mode keeps the zip bytes unchanged on platforms that translate line ends. A file that
  // cannot be opened gives an empty string here, so the failure shows only later, in the
  // conversion or the checks on it.
  auto read = [](const char* name) {
    std::ifstream in(std::string(PARCHY_TESTDATA) + "/odf/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto sheets = parchy_convert_bytes(read("sheets.ods"), "sheets.ods");
  EXPECT_NE(
      sheets.markdown.find(
          "## 销售\n\n| 日期 | 产品 | 数量 | 单价 |\n|---|---|---|---|\n| 2024-01-15 | 苹果 | 12 | 3.5 |"),
      std::string::npos)
      << sheets.markdown;
  // The total row checks a merged cell and bold text together: the label takes the first column
  // and the position it covers is written as an empty cell.
  EXPECT_NE(sheets.markdown.find("| **合计** |  | 42 |  |"), std::string::npos) << sheets.markdown;
  EXPECT_NE(sheets.markdown.find("## 说明"), std::string::npos);
  // This name must not occur anywhere in the output, neither as a heading nor as text.
  EXPECT_EQ(sheets.markdown.find("空表"), std::string::npos);

  const auto slides = parchy_convert_bytes(read("slides.odp"), "slides.odp");
  // Fragments in the order they must appear. What stands between them is not checked.
  const std::vector<std::string> want = {
      "## 项目概览",
      "- 第一点：**加粗的要点**\n  - 第二层 *斜体*\n- 第二点 [示例链接](https://example.com/)",
      "> 演讲者备注：先介绍背景。",
      "## 季度数据",
      "| 地区 | 一季度 | 二季度 |",
      "## 架构图",
      "![](images/image_0.png)",
      "图中的说明文字",
      "> 图片来自设计组。"};
  // The next search starts where the last fragment was found, which makes the loop check order as
  // well as presence. A missing fragment leaves the position alone, so the ones after it are still
  // looked for and reported separately.
  std::size_t at = 0;
  for (const auto& w : want) {
    const auto hit = slides.markdown.find(w, at);
    EXPECT_NE(hit, std::string::npos) << w << "\n---\n" << slides.markdown;
    if (hit != std::string::npos) at = hit;
  }
  ASSERT_EQ(slides.images.size(), 1u);
  // The first byte of a PNG is not a letter, so the three letters are read from position 1.
  EXPECT_EQ(slides.images[0].bytes.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace parchy
