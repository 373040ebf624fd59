// Word documents built in memory, converted through the front door to Markdown.
#include <gtest/gtest.h>

#include "libs/parchy/convert.h"
#include "libs/parchy/formats/docx/docx.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/testing/zip_builder.h"

namespace parchy {
namespace {

using testing::make_docx;
using testing::Parts;
using testing::rels;
using testing::w_part;

// Runs the whole front door and not just the reader, so an expected text also covers detection and
// the Markdown writer. The extra parts are added to the package beside the body.
std::string to_md(const std::string& body, Parts extra = {}) {
  return parchy_convert_bytes(make_docx(body, std::move(extra)), "x.docx").markdown;
}

// Builds a paragraph from ready-made XML. The properties are written before the runs, as the
// format requires, and are left out altogether when empty.
std::string p(const std::string& runs, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}
// The text goes into the XML unescaped, so a caller must escape markup characters itself. The
// preserve attribute keeps spaces at the edges, which several cases rely on, for example "Hello "
// before "there".
std::string r(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}

// One style sheet shared by the cases below. The heading names differ in letter case on purpose of
// matching, and Outline is a heading through its outline level alone: level 2 counts from zero and
// gives "###". LoopA and LoopB inherit from each other; since the other cases load this sheet and
// succeed, the cycle matters only when a paragraph uses one of them.
const std::string kStyles = w_part("styles", R"(
<w:docDefaults><w:rPrDefault><w:rPr/></w:rPrDefault></w:docDefaults>
<w:style w:type="paragraph" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:rPr><w:b/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="Heading 2"/><w:basedOn w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/></w:style>
<w:style w:type="paragraph" w:styleId="Code"><w:name w:val="Source Code"/></w:style>
<w:style w:type="paragraph" w:styleId="Quote"><w:name w:val="Intense_20_Quote"/></w:style>
<w:style w:type="paragraph" w:styleId="Caption"><w:name w:val="Caption"/></w:style>
<w:style w:type="paragraph" w:styleId="MyCaption"><w:name w:val="My Caption"/><w:basedOn w:val="Caption"/></w:style>
<w:style w:type="character" w:styleId="VerbatimChar"><w:name w:val="Verbatim Char"/><w:rPr><w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/></w:rPr></w:style>
<w:style w:type="character" w:styleId="KeywordTok"><w:name w:val="KeywordTok"/><w:basedOn w:val="VerbatimChar"/><w:rPr><w:b/></w:rPr></w:style>
<w:style w:type="character" w:styleId="MonoChar"><w:name w:val="Mono Char"/><w:rPr><w:rFonts w:ascii="DejaVu Sans Mono"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Typed"><w:name w:val="Typed"/><w:rPr><w:rFonts w:ascii="Courier"/></w:rPr></w:style>
<w:style w:type="character" w:styleId="BoldChar"><w:name w:val="Bold Char"/><w:rPr><w:b/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="LoopA"><w:name w:val="Loop A"/><w:basedOn w:val="LoopB"/></w:style>
<w:style w:type="paragraph" w:styleId="LoopB"><w:name w:val="Loop B"/><w:basedOn w:val="LoopA"/></w:style>
<w:style w:type="paragraph" w:styleId="Outline"><w:name w:val="heading x"/><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>
)");

// Instances 1, 4, 7 and 8 point to the same definition 0, the last three with a start override, so
// the cases can tell continuing a list from restarting it. Instance 5 uses a level without an
// index and with start -5, besides a level 9 that is out of range. Instance 6 names definition 99,
// which does not exist.
const std::string kNumbering = w_part("numbering", R"X(
<w:abstractNum w:abstractNumId="0">
  <w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>
  <w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1.%2"/></w:lvl>
</w:abstractNum>
<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/><w:lvlText w:val="•"/></w:lvl></w:abstractNum>
<w:abstractNum w:abstractNumId="2"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="%1)"/></w:lvl></w:abstractNum>
<w:abstractNum w:abstractNumId="3"><w:lvl><w:start w:val="-5"/><w:numFmt w:val="upperRoman"/><w:lvlText w:val="%1."/></w:lvl>
  <w:lvl w:ilvl="9"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>
<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>
<w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>
<w:num w:numId="3"><w:abstractNumId w:val="2"/></w:num>
<w:num w:numId="4"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="7"/></w:lvlOverride></w:num>
<w:num w:numId="5"><w:abstractNumId w:val="3"/></w:num>
<w:num w:numId="6"><w:abstractNumId w:val="99"/></w:num>
<w:num w:numId="7"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride></w:num>
<w:num w:numId="8"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride></w:num>
)X");

// Gives the list properties for the second argument of p. The level counts from zero, so num(1, 1)
// is the second level of instance 1.
std::string num(int id, int lvl) {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(lvl) + "\"/><w:numId w:val=\"" + std::to_string(id) +
         "\"/></w:numPr>";
}

// The name only labels a failure; body is the XML inside the document body and expected is the
// complete Markdown with its final newline.
struct Case {
  const char* name;
  std::string body;
  std::string expected;
};

class DocxBody : public ::testing::TestWithParam<Case> {};

TEST_P(DocxBody, RendersMarkdown) {
  const Case& c = GetParam();
  // Both parts go into every case, so a body can name any style or list instance without declaring
  // it. Cases that use neither also show that their presence changes nothing.
  Parts extra = {{"word/styles.xml", kStyles}, {"word/numbering.xml", kNumbering}};
  EXPECT_EQ(to_md(c.body, extra), c.expected) << c.name;
}

// A document pandoc wrote (inline code in its "Verbatim Char" style, lists nested by a second
// numbering instance, a "Source Code" block) reads as the Markdown it came from.
TEST(DocxReader, PandocDocumentRoundTrips) {
  // Reads a real file through the path entry point, unlike the cases built in memory.
  const auto md = parchy_convert(std::string(PARCHY_TESTDATA) + "/pandoc_code_lists.docx").markdown;
  // A nested item is indented to the text of its parent: two columns under "- " and three under
  // "2. ".
  EXPECT_EQ(md,
            "Call `printf` with `\"%d\\n\"`.\n\n"
            "- one\n  - one.a\n  - one.b\n- two\n\n"
            "1. first\n2. second\n   1. inner\n3. third\n\n"
            "```\nint main() {}\n```\n");
}

// Labels that Markdown cannot number itself stay as text in a bullet, as in "- 1.1 sub" or "- a)
// a". A restarted list switches from "1." to "1)", because Markdown would otherwise join it to the
// list before. The start of -5 is clamped to 0, and its dot is escaped so the label is not read as
// a list marker. With bold, italic and strike on one run, the strike is outermost and bold
// innermost. A bookmark gets an anchor only when a link points to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocxBody,
    ::testing::Values(
        Case{"plain", p(r("Hello world")), "Hello world\n"},
        Case{"bold italic strike nest", p(r("x", "<w:b/><w:i/><w:strike/>")), "~~*__x__*~~\n"},
        Case{"bold keeps trailing space outside", p(r("Hello ", "<w:b/>") + r("there")), "**Hello** there\n"},
        Case{"heading style by name, style bold stripped",
             p(r("Intro"), "<w:pStyle w:val=\"Heading1\"/>") + p(r("Body")), "# Intro\n\nBody\n"},
        Case{"title is level 1, outline level from style",
             p(r("T"), "<w:pStyle w:val=\"Title\"/>") + p(r("O"), "<w:pStyle w:val=\"Outline\"/>"),
             "# T\n\n### O\n"},
        Case{"direct outline level 9 is no heading",
             p(r("x"), "<w:pStyle w:val=\"Heading2\"/><w:outlineLvl w:val=\"9\"/>"), "x\n"},
        Case{"code style group trims blank lines",
             p("", "<w:pStyle w:val=\"Code\"/>") + p(r("a = 1"), "<w:pStyle w:val=\"Code\"/>") +
                 p(r(" "), "<w:pStyle w:val=\"Code\"/>"),
             "```\na = 1\n```\n"},
        Case{"quote style", p(r("wise"), "<w:pStyle w:val=\"Quote\"/>"), "> wise\n"},
        Case{"numbered list with nested custom labels",
             p(r("one"), num(1, 0)) + p(r("sub"), num(1, 1)) + p(r("two"), num(1, 0)),
             "1. one\n   - 1.1 sub\n2. two\n"},
        Case{"bullets nested two deep stay tight",
             p(r("a"), num(2, 0)) + p(r("a1"), num(1, 1)) + p(r("a2"), num(1, 1)) + p(r("b"), num(2, 0)),
             "- a\n  - 1.1 a1\n  - 1.2 a2\n- b\n"},
        Case{"code character style makes code spans",
             p(r("Use ") + r("printf", "<w:rStyle w:val=\"VerbatimChar\"/>") + r(" and ") +
               r("int", "<w:rStyle w:val=\"KeywordTok\"/>") + r(" x", "<w:rStyle w:val=\"VerbatimChar\"/>")),
             "Use `printf` and `int x`\n"},
        Case{"monospace font of the run or its character style",
             p(r("ls -l", "<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\"/>") + r(" then ") +
               r("x", "<w:rStyle w:val=\"MonoChar\"/>")),
             "`ls -l` then `x`\n"},
        Case{"monospace paragraph style gives no code spans",
             p(r("plain ") + r("mono", "<w:rFonts w:ascii=\"Consolas\"/>"), "<w:pStyle w:val=\"Typed\"/>"),
             "plain mono\n"},
        Case{"proportional faces are not code",
             p(r("fancy", "<w:rFonts w:ascii=\"Monotype Corsiva\"/>") +
               r(" sans", "<w:rFonts w:ascii=\"Arial\"/>")),
             "fancy sans\n"},
        Case{"bullets", p(r("a"), num(2, 0)) + p(r("b"), num(2, 0)), "- a\n- b\n"},
        Case{"letter list with custom labels", p(r("a"), num(3, 0)) + p(r("b"), num(3, 0)),
             "- a) a\n- b) b\n"},
        Case{"start override", p(r("x"), num(4, 0)), "7. x\n"},
        // As LibreOffice writes a list: the first item in an instance with a start override, the rest in
        // a plain instance of the same definition; another overriding instance starts a new list.
        Case{"instances of one definition number on",
             p(r("a"), num(7, 0)) + p(r("b"), num(1, 0)) + p(r("sub"), num(1, 1)) + p(r("c"), num(1, 0)),
             "1. a\n2. b\n   - 2.1 sub\n3. c\n"},
        Case{"an overriding instance restarts",
             p(r("a"), num(7, 0)) + p(r("b"), num(1, 0)) + p(r("x"), num(8, 0)), "1. a\n2. b\n\n1) x\n"},
        Case{"negative start clamps to zero, level 9 ignored", p(r("x"), num(5, 0)), "- 0\\. x\n"},
        Case{"unknown abstract makes plain paragraphs", p(r("x"), num(6, 0)), "x\n"},
        Case{"inserted text kept, deleted text dropped",
             p("<w:ins>" + r("kept") + "</w:ins><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"),
             "kept\n"},
        Case{"tab becomes a plain space", p(r("a") + "<w:r><w:rPr><w:b/></w:rPr><w:tab/></w:r>" + r("b")),
             "a b\n"},
        Case{"line break", p("<w:r><w:t>a</w:t><w:br/><w:t>b</w:t></w:r>"), "a\\\nb\n"},
        Case{"character style toggles against bold paragraph style",
             p(r("x", "<w:rStyle w:val=\"BoldChar\"/>")) + p(r("y", "<w:b w:val=\"0\"/>")), "**x**\n\ny\n"},
        Case{"hyperlink field",
             p("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> HYPERLINK "
               "\"https://example.com/a\" </w:instrText></w:r><w:r><w:fldChar "
               "w:fldCharType=\"separate\"/></w:r>" +
               r("here") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"),
             "[here](https://example.com/a)\n"},
        Case{"unended field keeps its result",
             p("<w:r><w:fldChar "
               "w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:fldChar "
               "w:fldCharType=\"separate\"/></w:r>" +
               r("3")),
             "3\n"},
        Case{"simple field",
             p("<w:fldSimple w:instr=\"HYPERLINK &quot;doc.html&quot; \\l &quot;part2&quot;\">" + r("see") +
               "</w:fldSimple>"),
             "[see](doc.html#part2)\n"},
        Case{"internal link to a bookmark and heading slugs",
             p(r("Intro"), "<w:pStyle w:val=\"Heading2\"/>") +
                 p(r("Intro"), "<w:pStyle w:val=\"Heading2\"/>") +
                 p("<w:bookmarkStart w:id=\"1\" w:name=\"目录\"/>" + r("mark")) +
                 p("<w:hyperlink w:anchor=\"目录\">" + r("go") +
                   "</w:hyperlink><w:hyperlink w:anchor=\"nowhere\">" + r(" stay") + "</w:hyperlink>"),
             "## Intro\n\n## Intro\n\n<a id=\"anchor\"></a>mark\n\n[go](#anchor) stay\n"},
        Case{"unreferenced bookmark and _GoBack leave nothing",
             p("<w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/><w:bookmarkStart w:id=\"1\" w:name=\"x\"/>" +
               r("t")),
             "t\n"},
        Case{"inline math",
             p(r("a ") + "<m:oMath><m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></"
                         "m:sup></m:sSup></m:oMath>"),
             "a $x^{2}$\n"},
        Case{"display math",
             "<m:oMathPara><m:oMath><m:f><m:num><m:r><m:t>a</m:t></m:r></m:num><m:den><m:r><m:t>b</m:t></"
             "m:r></m:den></m:f></m:oMath></m:oMathPara>",
             "$$\n\\frac{a}{b}\n$$\n"},
        Case{"paragraph of only comment markers vanishes",
             p("<w:commentRangeStart w:id=\"0\"/><w:commentRangeEnd w:id=\"0\"/>") + p(r("after")),
             "after\n"},
        Case{"caption style based on Caption", p(r("Figure 1"), "<w:pStyle w:val=\"MyCaption\"/>"),
             "Figure 1\n"},
        Case{"content control and smart tag unwrap",
             "<w:sdt><w:sdtContent>" + p("<w:smartTag>" + r("inside") + "</w:smartTag>") +
                 "</w:sdtContent></w:sdt>",
             "inside\n"}));

// Following the parents of LoopA leads to LoopB and back to LoopA. The reader has to stop with an
// error there instead of following the chain for ever.
TEST(DocxReader, StyleCycleFailsTheDocument) {
  Parts extra = {{"word/styles.xml", kStyles}};
  try {
    // The paragraph must use one end of the loop, because the same sheet loads without an error
    // when no text refers to it.
    to_md(p(r("x"), "<w:pStyle w:val=\"LoopA\"/>"), extra);
    FAIL() << "no error";
  } catch (const ConvertError& e) {
    EXPECT_EQ(e.message(), "解析失败: malformed document: style inheritance cycle at LoopA");
    // A cycle counts as damage of the file, so the caller gets Corrupt and not the general
    // failure.
    EXPECT_EQ(e.defect(), ConvertError::Defect::Corrupt);
  }
}

// The loop runs through both parts: definition 10 links to style ListA, which uses instance 2,
// whose definition 20 links to ListB, which uses instance 1 and so definition 10 again.
TEST(DocxReader, NumberingCycleFailsTheDocument) {
  std::string styles = w_part("styles", R"(
<w:style w:styleId="ListA"><w:name w:val="List A"/><w:pPr><w:numPr><w:numId w:val="2"/></w:numPr></w:pPr></w:style>
<w:style w:styleId="ListB"><w:name w:val="List B"/><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>)");
  std::string numbering = w_part("numbering", R"(
<w:abstractNum w:abstractNumId="10"><w:numStyleLink w:val="ListA"/></w:abstractNum>
<w:abstractNum w:abstractNumId="20"><w:numStyleLink w:val="ListB"/></w:abstractNum>
<w:num w:numId="1"><w:abstractNumId w:val="10"/></w:num>
<w:num w:numId="2"><w:abstractNumId w:val="20"/></w:num>)");
  try {
    // The only paragraph has no list properties, yet the document fails, so numbering links are
    // followed even when no text uses them. This differs from the style cycle above.
    to_md(p(r("x")), {{"word/styles.xml", styles}, {"word/numbering.xml", numbering}});
    FAIL() << "no error";
  } catch (const ConvertError& e) {
    // The message names definition 10, where the chain starts and where it closes.
    EXPECT_EQ(e.message(), "解析失败: malformed document: numbering indirection cycle at abstract 10");
  }
}

TEST(DocxReader, FootnotesNumberedByFirstReferenceUnreferencedLast) {
  // The references come in the order footnote 2, footnote 1, footnote 2 again, endnote 1. They get
  // the numbers 1, 2, 1 and 3: a repeated reference reuses its number, and footnote 1 and endnote
  // 1 are different notes in spite of the same id.
  std::string body =
      p(r("a") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" + r(" b") +
        "<w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r>" +
        "<w:r><w:endnoteReference w:id=\"1\"/></w:r>");
  // Besides the two cited notes there is a separator, which must not appear as a note, one note
  // that is not cited, and one that holds just spaces.
  std::string notes = w_part("footnotes", R"(
<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>
<w:footnote w:id="1"><w:p><w:r><w:t>first</w:t></w:r></w:p></w:footnote>
<w:footnote w:id="2"><w:p><w:r><w:t>second</w:t></w:r></w:p></w:footnote>
<w:footnote w:id="3"><w:p><w:r><w:t>never cited</w:t></w:r></w:p></w:footnote>
<w:footnote w:id="4"><w:p><w:r><w:t xml:space="preserve">  </w:t></w:r></w:p></w:footnote>)");
  std::string endnotes =
      w_part("endnotes", R"(<w:endnote w:id="1"><w:p><w:r><w:t>end</w:t></w:r></w:p></w:endnote>)");
  std::string md = to_md(body, {{"word/footnotes.xml", notes}, {"word/endnotes.xml", endnotes}});
  // The uncited note follows the cited ones as number 4. The blank note and the separator leave no
  // definition.
  EXPECT_EQ(md, "a[^1] b[^2][^1][^3]\n\n[^1]: second\n\n[^2]: first\n\n[^3]: end\n\n[^4]: never cited\n");
}

TEST(DocxReader, TablesWithMergesAndHeaderRows) {
  // Wraps text in a cell with one paragraph. The second argument is raw XML for the cell
  // properties, where the merge and span marks go.
  auto tc = [](const std::string& text, const std::string& pr = "") {
    return "<w:tc>" + (pr.empty() ? "" : "<w:tcPr>" + pr + "</w:tcPr>") + p(r(text)) + "</w:tc>";
  };
  std::string hdr = "<w:trPr><w:tblHeader/></w:trPr>";
  // Three rows on a grid of three columns: a header, a row whose first cell starts a vertical
  // merge and whose second spans two columns, and a row whose first cell continues the merge.
  std::string body = "<w:tbl><w:tr>" + hdr + tc("A") + tc("B") + tc("C") + "</w:tr><w:tr>" +
                     tc("x", "<w:vMerge w:val=\"restart\"/>") + tc("wide", "<w:gridSpan w:val=\"2\"/>") +
                     "</w:tr><w:tr>" + tc("", "<w:vMerge/>") + tc("1") + tc("2") + "</w:tr></w:tbl>";
  // The model is checked before the Markdown because the spans exist only there; a Markdown table
  // cannot express them.
  Document doc = parse_document(testing::make_docx(body), DocumentFormat::Docx);
  ASSERT_EQ(doc.blocks.size(), 1u);
  const Block& t = doc.blocks[0];
  ASSERT_EQ(t.kind, BlockKind::Table);
  EXPECT_EQ(t.header_rows, 1u);
  ASSERT_EQ(t.rows.size(), 3u);
  // The restart cell and the one continuing it below make a single cell two rows high.
  EXPECT_EQ(t.rows[1][0]->row_span, 2u);
  EXPECT_EQ(t.rows[1][1]->col_span, 2u);
  // The row has two cells in the XML but three slots in the model, so a slot's index is its grid
  // column. The slot covered by the wide cell is present and empty.
  ASSERT_EQ(t.rows[1].size(), 3u);
  EXPECT_FALSE(t.rows[1][2].has_value());
  // The continuing cell becomes a covered slot, owned by the cell above it.
  EXPECT_FALSE(t.rows[2][0].has_value());
  // Covered slots are written as empty cells, which keeps the later columns under their headers:
  // "1" stays below "B".
  EXPECT_EQ(parchy_convert_bytes(testing::make_docx(body), "t.docx").markdown,
            "| A | B | C |\n|---|---|---|\n| x | wide |  |\n|  | 1 | 2 |\n");
}

TEST(DocxReader, GridBeforeAndHorizontalMerge) {
  // One skipped grid column, then a cell "a", then a cell that continues a horizontal merge. A
  // merge mark without a value means continuation.
  std::string body = "<w:tbl><w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr><w:tc>" + p(r("a")) +
                     "</w:tc><w:tc><w:tcPr><w:hMerge/></w:tcPr>" + p(r("b")) + "</w:tc></w:tr></w:tbl>";
  Document doc = parse_document(testing::make_docx(body), DocumentFormat::Docx);
  ASSERT_EQ(doc.blocks.size(), 1u);
  const auto& row = doc.blocks[0].rows[0];
  // The three slots are the filler for the skipped column, the merged cell and the slot it covers.
  ASSERT_EQ(row.size(), 3u);
  // The skipped column is a real cell without content, not a covered slot; a covered slot would
  // have no value at all.
  EXPECT_TRUE(row[0]->blocks.empty());
  EXPECT_EQ(row[1]->col_span, 2u);
  ASSERT_EQ(row[1]->blocks.size(), 2u);  // the merged cell's paragraph follows
  EXPECT_FALSE(row[2].has_value());
}

TEST(DocxReader, PicturesStoredAndExported) {
  // Stands in for a picture: far below the size offered for re-encoding, and no re-encoder is
  // passed, so the bytes must come out exactly as they went in.
  std::string png = "\x89PNG\r\n\x1a\nfakeimage";
  std::string drawing =
      R"(<w:r><w:drawing><wp:inline><wp:docPr id="1" name="P" descr="A cat"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
  // Uses r:link where the first picture uses r:embed. The relationship points to a web address and
  // there are no bytes to store.
  std::string ext =
      R"(<w:r><w:drawing><wp:inline><wp:docPr id="2" descr="web"/><a:blip r:link="rIdWeb"/></wp:inline></w:drawing></w:r>)";
  std::string file =
      R"(<w:r><w:drawing><wp:inline><wp:docPr id="3" descr="local"/><a:blip r:link="rIdFile"/></wp:inline></w:drawing></w:r>)";
  // The relationship exists, but the package has no part at its target.
  std::string missing =
      R"(<w:r><w:drawing><wp:inline><wp:docPr id="4" descr="gone"/><a:blip r:embed="rIdMissing"/></wp:inline></w:drawing></w:r>)";
  // The last value in each row is true for the two targets that lie outside the package.
  Parts extra = {
      {"word/_rels/document.xml.rels", rels({{"rIdImg", "image", "media/image1.png", false},
                                             {"rIdWeb", "image", "https://example.com/p.png", true},
                                             {"rIdFile", "image", "file:///C:/secret/p.png", true},
                                             {"rIdMissing", "image", "media/none.png", false}})},
      {"word/media/image1.png", png}};
  auto out = parchy_convert_bytes(make_docx(p(drawing) + p(ext) + p(file) + p(missing), extra), "p.docx");
  // The web picture keeps its address. The local file path and the absent part leave just their
  // alternative text, so no path of the author's machine reaches the Markdown.
  EXPECT_EQ(out.markdown,
            "![A cat](images/image_0.png)\n\n![web](https://example.com/p.png)\n\nlocal\n\ngone\n");
  // One file for four pictures: linked and missing ones add nothing to the exported images.
  ASSERT_EQ(out.images.size(), 1u);
  EXPECT_EQ(out.images[0].path, "images/image_0.png");
  EXPECT_EQ(out.images[0].bytes, png);
}

TEST(DocxReader, PictureTargetsStayInsideThePackageAndExportUnderImages) {
  std::string drawing =
      R"(<w:r><w:drawing><wp:inline><wp:docPr id="1" descr="up"/><a:blip r:embed="rIdUp"/></wp:inline></w:drawing></w:r>)";
  std::string encoded =
      R"(<w:r><w:drawing><wp:inline><wp:docPr id="2" descr="enc"/><a:blip r:embed="rIdEnc"/></wp:inline></w:drawing></w:r>)";
  // Four steps up from the word folder would leave the package; the part evil.png at the root is
  // where the target lands once the climb is stopped. In the second target, %2E%2E is ".." in
  // percent encoding.
  Parts extra = {{"word/_rels/document.xml.rels", rels({{"rIdUp", "image", "../../../../evil.png", false},
                                                        {"rIdEnc", "image", "media/%2E%2E/x.png", false}})},
                 {"evil.png", "PNG"}};
  auto out = parchy_convert_bytes(make_docx(p(drawing) + p(encoded), extra), "p.docx");
  // Climbing above the root stops at the root; an encoded traversal is refused and leaves the alt text.
  EXPECT_EQ(out.markdown, "![up](images/image_0.png)\n\nenc\n");
  ASSERT_EQ(out.images.size(), 1u);
  // The exported name is made from the asset's index and media type, so nothing of the target's
  // path can reach it.
  EXPECT_EQ(out.images[0].path, "images/image_0.png");
}

TEST(DocxReader, TextBoxesAndEmbeddedObjects) {
  // The same text box is stored twice, as the preferred drawing and as the older fallback. Reading
  // both would put "boxed" into the document twice.
  std::string box =
      R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wps:txbx><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>)";
  std::string ole = R"(<w:r><w:object><o:OLEObject ProgID="Excel.Sheet.12" r:id="rIdOle"/></w:object></w:r>)";
  Parts extra = {
      {"word/_rels/document.xml.rels", rels({{"rIdOle", "oleObject", "embeddings/sheet.bin", false}})},
      {"word/embeddings/sheet.bin", "OLEDATA"}};
  Document doc = parse_document(make_docx(p(r("before") + box) + p(ole), extra), DocumentFormat::Docx);
  // The paragraph, the text box moved out behind it, and the embedded object. A fourth block would
  // mean that the fallback had been read as well.
  ASSERT_EQ(doc.blocks.size(), 3u);
  EXPECT_EQ(doc.blocks[1].inlines[0].text, "boxed");
  // The object is modelled as an inline with a descriptive text and an asset. Its media type does
  // not begin with "image/", so render_document does not export the data as a picture.
  const Inline& img = doc.blocks[2].inlines[0];
  EXPECT_EQ(img.text, "Embedded object: Excel.Sheet.12");
  ASSERT_TRUE(img.asset.has_value());
  EXPECT_EQ(doc.assets[*img.asset].media_type, "application/vnd.ms-ole-object");
  EXPECT_EQ(doc.assets[*img.asset].data, "OLEDATA");
}

TEST(DocxReader, CommentsReadButNeverRendered) {
  std::string body = p("<w:commentRangeStart w:id=\"5\"/>" + r("text") + "<w:commentRangeEnd w:id=\"5\"/>");
  // The second comment has no id and therefore nothing to tie it to the text; it does not appear
  // in the model.
  std::string comments = w_part(
      "comments",
      R"(<w:comment w:id="5" w:author="Ann"><w:p><w:r><w:t>remark</w:t></w:r></w:p></w:comment><w:comment w:author="NoId"><w:p/></w:comment>)");
  auto bytes = make_docx(body, {{"word/comments.xml", comments}});
  // The same bytes are parsed and then converted, which shows that the comment is read into the
  // model and dropped only when rendering.
  Document doc = parse_document(bytes, DocumentFormat::Docx);
  ASSERT_EQ(doc.comments.size(), 1u);
  EXPECT_EQ(doc.comments[0].author, std::optional<std::string>("Ann"));
  // An absent date stays without a value and is not turned into empty text.
  EXPECT_EQ(doc.comments[0].date, std::nullopt);
  EXPECT_EQ(parchy_convert_bytes(bytes, "c.docx").markdown, "text\n");
}

TEST(DocxReader, CorruptCommentsPartIsSkipped) {
  // The comments part is not well-formed XML. The body does not depend on it, so the damage costs
  // the comments and not the document.
  auto bytes = make_docx(p(r("body")), {{"word/comments.xml", "<w:comments><<<"}});
  EXPECT_EQ(parchy_convert_bytes(bytes, "c.docx").markdown, "body\n");
}

TEST(DocxReader, MainPartFromRelationshipAndRelatedPartsBesideIt) {
  // The main part has another folder and name than usual and no relationships part of its own. The
  // heading mark in the result proves that the styles were found beside it; without them the
  // paragraph would be plain "H".
  Parts parts = {{"_rels/.rels", testing::package_rels("custom/main.xml")},
                 {"custom/main.xml", testing::docx_document(p(r("H"), "<w:pStyle w:val=\"Heading1\"/>"))},
                 {"custom/styles.xml", kStyles}};
  EXPECT_EQ(parchy_convert_bytes(testing::make_zip(parts), "x.docx").markdown, "# H\n");
}

TEST(DocxReader, ErrorsOfThePackage) {
  struct E {
    std::string bytes;
    std::string message;
    ConvertError::Defect defect;
  };
  // An empty message marks a case that must succeed. It has an empty body beside an unrelated part
  // and gives empty Markdown. The others lack the main part altogether, or have one without a body
  // element. A missing part is reported without a defect, while the absent body counts as
  // corruption.
  std::vector<E> cases = {
      {testing::make_zip({{"_rels/.rels", testing::package_rels()},
                          {"word/document.xml", testing::docx_document("")},
                          {"word/other.xml", "x"}}),
       "", ConvertError::Defect::None},
      {testing::make_zip({{"_rels/.rels", testing::package_rels()}, {"word/x.xml", "<a/>"}}),
       "解析失败: missing required part: word/document.xml", ConvertError::Defect::None},
      {testing::make_zip(
           {{"_rels/.rels", testing::package_rels()},
            {"word/document.xml",
             R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"/>)"}}),
       "解析失败: malformed document (word/document.xml): no document body", ConvertError::Defect::Corrupt},
  };
  for (const auto& c : cases) {
    if (c.message.empty()) {
      EXPECT_EQ(parchy_convert_bytes(c.bytes, "x.docx").markdown, "");
      continue;
    }
    try {
      parchy_convert_bytes(c.bytes, "x.docx");
      // Records the failure and goes on, so one wrong case does not hide the results of those
      // after it; FAIL() would leave the test here.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.defect(), c.defect);
    }
  }
}

}  // namespace
}  // namespace parchy
