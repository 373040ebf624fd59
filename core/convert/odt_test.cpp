/*
 * Exercises the ODT to Markdown converter from its smallest helpers up to whole packages. The
 * content tests wrap a body fragment in a minimal document through content(), run it through
 * render() and compare the exact Markdown, so blank lines and trailing spaces count. The package
 * tests build a ZIP in a temporary directory with zip_bytes() and hand its bytes to the converter,
 * which covers part lookup, asset naming and error texts. The tests share no mutable state and can
 * run in any order. Several of them feed very deep or heavily repeated markup and check that the
 * output stays correct or bounded.
 */
#include "core/convert/odt.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <pugixml.hpp>

#include "core/convert/mathml.h"
#include "core/error/kinds.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Builds a package by letting libzip write a real file and reading that file back. The entries
// must stay alive until zip_close, because the sources point into their strings rather than
// copying them.
std::string zip_bytes(const Entries& entries) {
  platform::TempDir dir;
  const fs::path path = dir.path() / "x.odt";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    // The last argument 0 tells libzip not to free the buffer, which belongs to the entry's
    // string. The bytes are read when the archive is closed, not here.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (name.ends_with("/")) {
      // A directory entry carries no data, so its source is never handed to the archive and has to
      // be released here. For a file, a successful zip_file_add takes the source over, and freeing
      // it as well would be a double free.
      zip_source_free(src);
      EXPECT_GE(zip_dir_add(z, name.c_str(), 0), 0);
    } else {
      EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
  }
  // Closing is what writes the archive to disk, so reading the path before this point would not
  // find the finished package.
  EXPECT_EQ(zip_close(z), 0);
  return platform::read_file(path);
}

const char* const kHead =
    "<office:document-content xmlns:office=\"o\" xmlns:text=\"t\" xmlns:style=\"s\" xmlns:fo=\"f\" "
    "xmlns:table=\"tb\" xmlns:draw=\"d\" xmlns:xlink=\"x\" xmlns:svg=\"v\"><office:body><office:text>";
const char* const kTail = "</office:text></office:body></office:document-content>";

// Places the automatic styles ahead of the body, as an ODT content part does, and leaves the
// closing tags to kTail. The short namespace values are enough for these tests, which address
// elements by their prefixed names.
std::string content(const std::string& body, const std::string& auto_styles = "") {
  return std::string(
             "<office:document-content xmlns:office=\"o\" xmlns:text=\"t\" xmlns:style=\"s\" "
             "xmlns:fo=\"f\" xmlns:table=\"tb\" xmlns:draw=\"d\" xmlns:xlink=\"x\" xmlns:svg=\"v\">"
             "<office:automatic-styles>") +
         auto_styles + "</office:automatic-styles><office:body><office:text>" + body + kTail;
}

// Takes the style map by value, so whatever rendering does to it stays out of the caller's map and
// one map can serve several calls.
std::string render(const std::string& body, const std::string& auto_styles = "", OdtStyleMap styles = {},
                   const OdtPictureMap& pictures = {}, const OdtFormulaMap& formulas = {}) {
  return odt_render_content(content(body, auto_styles), pictures, formulas, styles);
}

// Turns a thrown Error into its text so that messages can be compared like other values. Another
// exception type passes through and fails the test.
std::string document_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  // Returned when nothing was thrown. It matches none of the expected messages, so a missing error
  // shows up as a failed comparison.
  return "(no error)";
}

TEST(OdtRunBuilder, MergesRunsAndKeepsSpacesOutsideMarkers) {
  struct Step {
    bool b, i, s;
    std::string text;
  };
  struct Case {
    std::vector<Step> steps;
    std::string expected;
  };
  // The first case has two bold runs in a row that must share one pair of markers, since "**Hello
  // ****world**" would not read as bold text. The second moves the blanks outside the markers, and
  // the third shows that a run of blanks gets no markers at all.
  const std::vector<Case> cases = {
      {{{true, false, false, "Hello "}, {true, false, false, "world"}, {false, false, false, "!"}},
       "**Hello world**!"},
      {{{true, false, false, " text "}}, " **text** "},
      {{{true, false, false, "   "}}, "   "},
      {{{true, false, true, "x"}}, "**~~x~~**"},
      {{{true, true, false, "x"}}, "***x***"},
      {{{false, false, false, "a"}, {false, true, false, "b"}, {false, false, false, "c"}}, "a*b*c"},
  };
  for (const auto& c : cases) {
    OdtRunBuilder rb;
    for (const auto& s : c.steps) {
      rb.set_format(s.b, s.i, s.s);
      rb.append(s.text);
    }
    EXPECT_EQ(rb.finish(), c.expected);
    EXPECT_EQ(rb.finish(), "");  // nothing is left behind
  }
}

TEST(OdtTableRow, FillsMissingCellsAndDropsExtraOnes) {
  std::string out;
  // The second argument is the column count. Two cells in three columns gain an empty one, and
  // further down three cells in two columns lose the last.
  odt_table_row_render({"a", "b"}, 3, out);
  EXPECT_EQ(out, "| a | b |  |\n");
  // Emptied so that the next comparison sees the second row alone.
  out.clear();
  odt_table_row_render({"a", "b", "c"}, 2, out);
  EXPECT_EQ(out, "| a | b |\n");
  // Alternative text has to fit between the brackets of a Markdown image. Line breaks and tabs
  // shrink to one space, and square brackets become round ones so that they can't end the text
  // early.
  EXPECT_EQ(odt_alt_normalise("  A [1]\n\tB "), "A (1) B");
}

TEST(MathmlFormula, LinearNotation) {
  // An exponent of one character stands bare, as in x^2, while "10" needs parentheses to stay a
  // single exponent. A fraction without a denominator falls back to its numerator. An mspace
  // element gives a space when it has no content, but none when it holds a blank. Dollar signs are
  // removed because they would close the surrounding formula.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<msup><mi>x</mi><mn>2</mn></msup>", "x^2"},
      {"<msup><mi>x</mi><mn>10</mn></msup>", "x^(10)"},
      {"<mfrac><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow><mi>c</mi></mfrac>", "(a+b)/c"},
      {"<msubsup><mo>∫</mo><mn>0</mn><mn>1</mn></msubsup>", "∫_0^1"},
      {"<mroot><mi>x</mi><mn>3</mn></mroot>", "root(3)(x)"},
      {"<msqrt><mi>x</mi><mo>+</mo><mn>1</mn></msqrt>", "sqrt(x+1)"},
      {"<mfrac><mi>a</mi></mfrac>", "a"},
      {"<semantics><mrow><mi>y</mi></mrow><annotation encoding=\"TeX\">y</annotation></semantics>", "y"},
      {"<mi> x </mi><mspace/><mi>y</mi>", "x y"},
      {"<mi>x</mi><mspace> </mspace><mi>y</mi>", "xy"},
      {"<msup><mi>b</mi><mrow> </mrow></msup>", "b^"},
      {"<mi>$a$</mi>", "a"},
  };
  for (const auto& [xml, expected] : cases) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(mathml_object_text("<math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + xml + "</math>"),
              expected);
  }
  EXPECT_EQ(mathml_object_text("<office:document/>"), "");
  EXPECT_EQ(mathml_object_text("<math><mi>x</mi>"), "");  // ill-formed: discarded
}

// At 64 levels the contents must still come out in order. At 200000 levels the call has to return
// normally, which one stack frame per level would put at risk.
TEST(MathmlFormula, DeepNestingIsFlattenedNotRecursed) {
  std::string deep;
  for (int i = 0; i < 64; ++i) deep += "<mrow>";
  deep += "<mrow><mi>a</mi><mi>b</mi></mrow>";
  for (int i = 0; i < 64; ++i) deep += "</mrow>";
  EXPECT_EQ(mathml_object_text("<math>" + deep + "</math>"), "ab");
  // Far deeper than any formula: still no crash, the text survives.
  std::string hostile = "<math>";
  for (int i = 0; i < 200000; ++i) hostile += "<mrow>";
  hostile += "<mi>z</mi>";
  for (int i = 0; i < 200000; ++i) hostile += "</mrow>";
  EXPECT_EQ(mathml_object_text(hostile + "</math>"), "z");
}

TEST(OdtStyles, TextPropertiesAndFamilies) {
  // Covers the borders of the weight rule: 600 is not bold, 700 and 800 are. "bolder" depends on
  // the context, so it leaves the property unset instead of false, and a parent style can still
  // decide it.
  const OdtStyleMap m = odt_read_styles(
      "<office:document-styles xmlns:office=\"o\" xmlns:style=\"s\" xmlns:fo=\"f\"><office:styles>"
      "<style:style style:name=\"W6\" style:family=\"text\"><style:text-properties fo:font-weight=\"600\"/>"
      "</style:style>"
      "<style:style style:name=\"W7\" style:family=\"text\"><style:text-properties fo:font-weight=\"700\" "
      "fo:font-style=\"oblique\"/></style:style>"
      "<style:style style:name=\"W8\" style:family=\"text\" style:parent-style-name=\"W7\">"
      "<style:text-properties fo:font-weight=\"800\" style:text-line-through-style=\"solid\"/></style:style>"
      "<style:style style:name=\"Wb\" style:family=\"text\"><style:text-properties fo:font-weight=\"bolder\" "
      "style:text-line-through-style=\"none\"/></style:style>"
      "<style:style style:name=\"P\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style>"
      "<style:style style:name=\"Empty\" style:family=\"text\" style:parent-style-name=\"\"/>"
      "</office:styles></office:document-styles>");
  // Six styles go in and five come out, because P belongs to the paragraph family and is left out.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m.at("W6").bold, false);
  EXPECT_EQ(m.at("W7").bold, true);
  EXPECT_EQ(m.at("W7").italic, true);
  EXPECT_EQ(m.at("W8").bold, true);
  EXPECT_EQ(m.at("W8").strike, true);
  // The parent is kept as a name here. Following it is left to the rendering, which the span test
  // checks.
  EXPECT_EQ(m.at("W8").parent, "W7");
  EXPECT_FALSE(m.at("Wb").bold.has_value());
  // A line-through style of "none" is an explicit false, unlike a property that is absent, so it
  // can switch off an inherited strike.
  EXPECT_EQ(m.at("Wb").strike, false);
  EXPECT_FALSE(m.at("Empty").parent.has_value());
  EXPECT_FALSE(m.contains("P"));
  // A broken part keeps the styles read before the fault.
  const OdtStyleMap partial = odt_read_styles(
      "<d><style:style xmlns:style=\"s\" style:name=\"A\" style:family=\"text\"></style:style><x></d>");
  EXPECT_TRUE(partial.contains("A"));
}

TEST(OdtMetadata, QuotedBlock) {
  const auto meta = [](const std::string& inner) {
    return odt_read_metadata(
        "<office:document-meta xmlns:office=\"o\" xmlns:dc=\"dc\" xmlns:meta=\"m\">"
        "<office:meta>" +
        inner + "</office:meta></office:document-meta>");
  };
  auto m = meta("<meta:keyword>甲</meta:keyword><meta:keyword>乙</meta:keyword>");
  EXPECT_EQ(m.block, "> **关键词**：甲, 乙  \n\n");
  EXPECT_FALSE(m.title.has_value());
  // The fields come out in a fixed order rather than in document order: the date is first in the
  // input and last in the block. A line break inside the description continues with "> " so that
  // the second line stays in the quote. The initial creator and the blank subject produce no line.
  m = meta(
      "<dc:date>2024</dc:date><meta:initial-creator>X</meta:initial-creator><dc:title> 标题 </dc:title>"
      "<dc:description>一\n二</dc:description><dc:subject></dc:subject>");
  EXPECT_EQ(m.block, "> **标题**：标题  \n> **描述**：一\n> 二  \n> **修改于**：2024  \n\n");
  EXPECT_EQ(m.title, "标题");
  EXPECT_EQ(meta("<meta:generator>x</meta:generator>").block, "");
  EXPECT_EQ(odt_read_metadata("<a><dc:title>x</dc:title>").block, "");  // ill-formed: no metadata
}

TEST(OdtContent, HeadingsParagraphsAndLists) {
  // Heading levels are held between 1 and 6: 9 becomes six marks, while 0 and the unreadable "x"
  // become one. Headings and paragraphs with nothing but blanks vanish. In the list, the paragraph
  // after the nested list is indented by two spaces to stay in its item, and the two blank items
  // leave a single bullet. Several counted spaces shrink to one, and both paragraphs of the note
  // are joined into one line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<text:h text:outline-level=\"9\">深</text:h>", "###### 深\n\n"},
      {"<text:h text:outline-level=\"0\">a</text:h><text:h text:outline-level=\"x\">b</text:h>",
       "# a\n\n# b\n\n"},
      {"<text:h text:outline-level=\"2\"> </text:h><text:p>  </text:p><text:p/>", ""},
      {"<text:list><text:list-item><text:p>外</text:p><text:list><text:list-item><text:p>内</text:p>"
       "</text:list-item></text:list><text:p>续</text:p></text:list-item>"
       "<text:list-item><text:p> "
       "</text:p></text:list-item><text:list-item><text:p/></text:list-item></text:list><text:p>后</text:p>",
       "- 外\n  - 内\n  续\n- \n\n后\n\n"},
      {"<text:p>a<text:s text:c=\"4\"/>b<text:tab/>c<text:line-break/>d</text:p>", "a b\tc  \nd\n\n"},
      {"<text:p>见<text:a xlink:href=\"https://e.org/\">链接</text:a></text:p>",
       "见[链接](https://e.org/)\n\n"},
      {"<text:p>正文<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>注一"
       "</text:p><text:p>注二</text:p></text:note-body></text:note>。</text:p>",
       "正文[^1]。\n\n## 脚注\n\n[^1]: 注一 注二\n\n"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(render(body), expected);
  }
}

TEST(OdtContent, SpanStylesFollowParentsAndStopOnLoops) {
  const std::string autos =
      "<style:style style:name=\"I\" style:family=\"text\" style:parent-style-name=\"B\">"
      "<style:text-properties fo:font-style=\"italic\"/></style:style>"
      "<style:style style:name=\"L1\" style:family=\"text\" style:parent-style-name=\"L2\"/>"
      "<style:style style:name=\"L2\" style:family=\"text\" style:parent-style-name=\"L1\"/>"
      "<style:style style:name=\"PB\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style>";
  OdtStyleMap named;
  named["B"].bold = true;
  EXPECT_EQ(
      render("<text:p>x <text:span text:style-name=\"I\">y</text:span> <text:span text:style-name=\"B\"> "
             "z </text:span></text:p>",
             autos, named),
      "x ***y***  **z**\n\n");
  // The loop of parents must end and yield plain text. PB is a paragraph style, so naming it on a
  // span adds no bold.
  EXPECT_EQ(render("<text:p><text:span text:style-name=\"L1\">loop</text:span><text:span "
                   "text:style-name=\"PB\">p</text:span></text:p>",
                   autos, named),
            "loopp\n\n");
}

TEST(OdtContent, Tables) {
  // The widest row sets the column count: in the first case the second row has three cells, so the
  // header row gains an empty one. A pipe inside a cell is escaped, and two paragraphs of a cell
  // are joined by a space. A covered cell still takes a column. A row repeated twice gives the
  // header and one body row.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<table:table><table:table-row><table:table-cell><text:p>a</text:p></table:table-cell>"
       "<table:table-cell><text:p>b</text:p></table:table-cell></table:table-row><table:table-row>"
       "<table:table-cell><text:p>1</text:p></table:table-cell><table:table-cell><text:p>2|3</"
       "text:p><text:p>4"
       "</text:p></table:table-cell><table:table-cell><text:p>5</text:p></table:table-cell></table:table-row>"
       "</table:table>",
       "| a | b |  |\n|------|------|------|\n| 1 | 2\\|3 4 | 5 |\n\n"},
      {"<table:table><table:table-row><table:table-cell "
       "table:number-columns-repeated=\"3\"><text:p>r</text:p>"
       "</table:table-cell><table:covered-table-cell/></table:table-row></table:table>",
       "| r | r | r |  |\n|------|------|------|------|\n\n"},
      {"<table:table><table:table-row table:number-rows-repeated=\"2\"><table:table-cell><text:p>h</text:p>"
       "</table:table-cell></table:table-row></table:table>",
       "| h |\n|------|\n| h |\n\n"},
      {"<table:table><table:table-row><table:table-cell "
       "table:number-columns-repeated=\"2\"/><table:table-cell>"
       "<text:p>x</text:p></table:table-cell></table:table-row></table:table>",
       "|  |  | x |\n|------|------|------|\n\n"},
      {"<table:table><table:table-row><table:table-cell/></table:table-row></table:table>",
       "|  |\n|------|\n\n"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(render(body), expected);
  }
  const std::string wide = render(
      "<table:table><table:table-row><table:table-cell table:number-columns-repeated=\"5000\">"
      "<text:p>w</text:p></table:table-cell></table:table-row></table:table>");
  std::size_t count = 0;
  // Counts the cells by their letter, which occurs nowhere else in the table. The requested 5000
  // columns are cut to 1000.
  for (std::size_t p = wide.find("w"); p != std::string::npos; p = wide.find("w", p + 1)) ++count;
  EXPECT_EQ(count, 1000u);
}

TEST(OdtContent, HostileInputsStayBounded) {
  std::string cells;
  // Taken literally, the counts ask for 50 * 1000 columns and 20 * 1000 rows, a thousand million
  // cells. The output must stay under 64 MiB and still contain a table.
  for (int i = 0; i < 50; ++i) cells += "<table:table-cell table:number-columns-repeated=\"1000\"/>";
  std::string rows;
  for (int i = 0; i < 20; ++i)
    rows += "<table:table-row table:number-rows-repeated=\"1000\">" + cells + "</table:table-row>";
  const std::string md = render("<table:table>" + rows + "</table:table>");
  EXPECT_LT(md.size(), 64u * 1024 * 1024);
  EXPECT_NE(md.find("|------|"), std::string::npos);

  std::string deep;
  // Each round adds two levels, so the text sits 400000 elements deep and must still come out.
  for (int i = 0; i < 200000; ++i) deep += "<text:span><draw:frame>";
  deep += "深";
  for (int i = 0; i < 200000; ++i) deep += "</draw:frame></text:span>";
  EXPECT_EQ(render("<text:p>" + deep + "</text:p>"), "深\n\n");
}

TEST(OdtContent, PicturesFramesAndFormulas) {
  const OdtPictureMap pics = {{"Pictures/a b.png", "images/a b.png"}};
  const OdtFormulaMap formulas = {{"Object 1", "x^2"}};
  // The link "./Pictures/a%20b.png" has to lose its "./" and its percent escape before it matches
  // the map key. A picture missing from the map leaves nothing behind. In the text box case the
  // description belongs to the outer frame and is used for the image inside it. "./Object 1/"
  // matches the key "Object 1", while Object 2 has no formula and vanishes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<text:p><draw:frame><draw:image xlink:href=\"./Pictures/a%20b.png\"/><svg:desc>A [1]</svg:desc>"
       "</draw:frame></text:p>",
       "![A (1)](images/a b.png)\n\n"},
      {"<text:p><draw:image xlink:href=\"Pictures/a b.png\"/></text:p>", "![](images/a b.png)\n\n"},
      {"<text:p><draw:frame><draw:image xlink:href=\"Pictures/missing.png\"/></draw:frame>x</text:p>",
       "x\n\n"},
      {"<text:p><draw:frame><svg:desc>Chart</svg:desc><draw:text-box><text:p><draw:frame>"
       "<draw:image xlink:href=\"Pictures/a "
       "b.png\"/></draw:frame></text:p></draw:text-box></draw:frame></text:p>",
       "![Chart](images/a b.png)\n\n"},
      {"<text:p>f <draw:frame><draw:object xlink:href=\"./Object 1/\"/></draw:frame> <draw:frame>"
       "<draw:object xlink:href=\"./Object 2\"/></draw:frame></text:p>",
       "f $x^2$\n\n"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(render(body, "", {}, pics, formulas), expected);
  }
}

TEST(OdtContent, IllFormedXmlIsAnError) {
  OdtStyleMap styles;
  EXPECT_NE(
      document_message([&] { odt_render_content("<a><b></a>", {}, {}, styles); }).find("ODT XML 解析失败: "),
      std::string::npos);
}

TEST(OdtPackage, PicturesFormulasAndFailures) {
  const std::string pic = "\x89PNG\r\n\x1a\n-small";
  // Two pictures share the file name p.png in different folders. The third link climbs out of its
  // folder and the last object is a chart, not a formula; both are expected to leave no trace.
  const std::string body =
      "<text:p><draw:image xlink:href=\"Pictures/p.png\"/><draw:image xlink:href=\"Pictures/sub/p.png\"/>"
      "<draw:image xlink:href=\"Pictures/../p.png\"/><draw:object xlink:href=\"./Obj/\"/>"
      "<draw:object xlink:href=\"./Chart/\"/></text:p>";
  const std::string bytes =
      zip_bytes({{"mimetype", "application/vnd.oasis.opendocument.text"},
                 {"Pictures/", ""},
                 {"Pictures/p.png", pic},
                 {"Pictures/sub/p.png", pic},
                 {"Pictures/../p.png", pic},
                 {"Obj/content.xml", "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>$y</mi></math>"},
                 {"Chart/content.xml", "<chart/>"},
                 {"content.xml", content(body)}});
  const ReaderOutput r = odt_bytes_to_markdown(bytes);
  // Assets land in one flat folder, so the second p.png becomes p-2.png. The formula text "$y"
  // loses its dollar before it is wrapped in a new pair.
  EXPECT_EQ(r.markdown, "![](images/p.png)![](images/p-2.png)$y$\n\n");
  ASSERT_EQ(r.assets.size(), 2u);
  EXPECT_EQ(r.assets[0].name, "images/p.png");
  EXPECT_EQ(r.assets[1].name, "images/p-2.png");
  EXPECT_EQ(r.assets[1].data, pic);
  EXPECT_EQ(r.format, "odt");
  // The package has no metadata part, so there is no title.
  EXPECT_FALSE(r.title.has_value());

  EXPECT_EQ(document_message([&] {
              // The only entry is meta.xml, so the conversion has to stop at the missing content
              // part.
              odt_bytes_to_markdown(zip_bytes({{"meta.xml", "<a/>"}}));
            }),
            "文档转换错误: ODT 缺少 content.xml: 找不到这个文件");
  EXPECT_NE(document_message([&] { odt_bytes_to_markdown("not a zip"); }).find("ODT 不是合法 ZIP: "),
            std::string::npos);
  EXPECT_EQ(document_message([&] {
              // The byte 0xff can't occur in UTF-8. The part is refused with its own message
              // before the XML is looked at.
              odt_bytes_to_markdown(zip_bytes({{"content.xml", "<a>\xff</a>"}}));
            }),
            "文档转换错误: 读取 content.xml 失败: 不是有效的 UTF-8 文本");
  EXPECT_NE(document_message([] { odt_to_markdown("/nonexistent/x.odt"); }).find("读取 ODT 失败: "),
            std::string::npos);
}

TEST(OdtPackage, PandocDocument) {
  // The sample is found through the source directory set by the build, so the test doesn't depend
  // on the working directory.
  const ReaderOutput r = odt_to_markdown(fs::path(VARO_CORE_SOURCE_DIR) / "convert/testdata/odt/pandoc.odt");
  const std::string& md = r.markdown;
  EXPECT_EQ(r.title, "实验报告");
  // Looks for fragments instead of comparing the whole text, so each failure names the piece that
  // is missing and prints the full Markdown next to it.
  for (const char* want :
       {"> **标题**：实验报告  \n> **作者**：张三  \n", "\n# 第一章 概述\n\n", "\n## 1.1 列表\n\n",
        "\n### 1.1.1 表格\n\n",
        "这是一段**加粗**、*斜体*和~~删除~~的文字，另见[示例网站](https://example.com/)。[^1]",
        "- 苹果\n  - 红富士\n  - 国光\n- 香蕉\n\n- 第一步\n- 第二步\n\n",
        "| 名称 | 数量 |\n|------|------|\n| 甲 | 1 |\n| 乙 | 2 |\n", "![](images/0.png)", "$E=mc^2$",
        "## 脚注\n\n[^1]: 脚注的内容。\n"}) {
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n---\n" << md;
  }
  ASSERT_EQ(r.assets.size(), 1u);
  EXPECT_EQ(r.assets[0].name, "images/0.png");
}

}  // namespace
}  // namespace varo
