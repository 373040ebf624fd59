/*
 * Builds small DocNode trees, writes them as Markdown and compares the complete output text with
 * the expected one. Short builder functions make the nodes, tables of Case values pair a list of
 * blocks with its Markdown, and one parameterised test wraps each list in a Document and runs the
 * writer with the options of the case. Since the whole string is compared, the separators between
 * blocks, the escapes and the final line feed are pinned as well. Two plain tests follow: one ties
 * the node-sequence helper to the Document form, the other ties the single-cell function to what
 * the table writer puts between the bars.
 */
#include "libs/kiv-doc-md/md_writer.h"

#include <gtest/gtest.h>

namespace kiv::md {
namespace {

// The string is raw text, not Markdown, so the writer has to escape whatever would be read as
// syntax: T("# word") in a paragraph comes out as "\# word".
DocNode T(std::string s) { return text_node(std::move(s)); }
DocNode P(DocNodes k) { return paragraph(std::move(k)); }
// The kind carries the data of the node and kids its children; the remaining node fields keep
// their defaults until a wrapper below changes them. For Code the two flags after the text choose
// the form: left out gives an inline span, true and false an indented block, true and true a
// fenced one. A blank indented block is still expected as a fence, because blank lines alone do
// not form indented code in CommonMark.
DocNode N(DocNodeKind k, DocNodes kids = {}) { return DocNode(std::move(k), std::move(kids)); }
// In the expected output task 0 gives "[ ]", 1 gives "[x]" and the default 2 gives no box. An item
// without children still writes its bare "-".
DocNode Item(DocNodes k, std::uint8_t task = 2) { return N(ListItem{task}, std::move(k)); }
// The first two List values are the start number and the ordered flag, so nullopt and false make a
// bullet list. Passing false for tight puts an empty line between items. Two neighbouring lists
// must not share a marker, or a Markdown reader would join them into one: three bullet lists in a
// row use "-", "*", "-", and an ordered list after "3." and "4." starts with "1)".
DocNode Bullets(DocNodes items, bool tight = true) {
  return N(List{std::nullopt, false, tight}, std::move(items));
}
// The column span comes first, then the row span. A table row has to stay on one line, so blocks
// in k are expected to be flattened with br tags between them: a heading turns into bold text, a
// list item starts with a bullet character, and code with two lines becomes two code spans. A bar
// is escaped even inside code and math, since it would otherwise end the cell.
DocNode Cell(DocNodes k, std::uint64_t colspan = 1, std::uint64_t rowspan = 1) {
  return N(TableCell{colspan, rowspan}, std::move(k));
}
// Leaves the row data at its defaults; in the table cases below the delimiter line follows the
// first row all the same.
DocNode Row(DocNodes cells) { return N(TableRow{}, std::move(cells)); }
// Marks a node whose place is already taken by other content. In a table it fills the positions
// covered by a span, so the row keeps its column count; such a cell is written empty in cjk_mode,
// otherwise as "<" when covered from the left and "^" when covered from above. On a paragraph
// before a table it makes the writer drop a caption with the same words: "Table  1" and "Table 1"
// match despite the extra space, and the paragraph text is the one kept.
DocNode Placeholder(DocNode n) {
  n.is_placeholder = true;
  return n;
}
// HtmlThenSameSpanImageSkipped depends on the span: the image at {4, 9} has the same span as the
// HTML before it and writes nothing, while the one at {10, 12} is written.
DocNode WithSpan(DocNode n, Span s) {
  n.span = s;
  return n;
}
// The second NodeAnchor value stays empty. Where the id lands depends on the node: headings and
// paragraphs get an empty a element before their text, whereas an ImageFigure gets "{#f1}" at the
// end of its alt text.
DocNode WithAnchor(DocNode n, std::string id) {
  n.anchor = NodeAnchor{std::move(id), {}};
  return n;
}
// Spacing tells how a block joins the one before it. With "a" followed by "b", 0 continues the
// line and gives "ab", 1 puts a single line feed between them, and 2 a backslash with a line feed,
// which is a hard break. Without this wrapper two paragraphs are separated by an empty line.
DocNode WithSpacing(DocNode n, std::uint8_t s) {
  n.spacing = s;
  return n;
}

// The name becomes part of the gtest name, so it must be unique within its suite and use only
// letters, digits and underscores. The options come last so that a case can leave them off; it
// then runs with "$" escaped and cjk_mode on, and a case about the other behaviour has to pass its
// own.
struct Case {
  const char* name;
  DocNodes blocks;
  std::string expected;
  MdWriteOptions options = {};
};

// gtest finds this overload through the namespace of Case, so it has to stay beside the struct. A
// failure then shows the case name instead of the raw bytes of the object.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state; the Blocks, Tables and Inlines suites all run the single test body below through
// it.
class WriterCases : public ::testing::TestWithParam<Case> {};

// Several Blocks cases turn on a limit of the syntax. A fence must be longer than the longest run
// of backquotes in the code, so five in the text give a fence of six. Ordered numbers stop at
// 999999999, because CommonMark reads at most nine digits, and the item after it repeats that
// number. A "#" heading cannot span lines, so one holding a line feed is underlined with "===" or
// "---" instead. Heading levels are clamped: 7 is written as 6 and 0 as 1.
TEST_P(WriterCases, WritesExpectedMarkdown) {
  const auto& c = GetParam();
  // The parameter is const, so its blocks are copied into a new root. Paragraphs without text are
  // expected to give an empty string, not a lone line feed.
  EXPECT_EQ(doc_md_write(N(Document{}, c.blocks), c.options), c.expected);
}

// Sets all four options to zero by position, so the list must keep the member order of
// MdWriteOptions. It serves the cases that show text left alone: "$5" stays "$5", and emphasis
// beside wide characters is not repaired.
MdWriteOptions Plain() { return MdWriteOptions{0, 0, 0, 0}; }

// Blocks: separators, headings, lists, code, quotes, footnotes, front matter.
INSTANTIATE_TEST_SUITE_P(
    Blocks, WriterCases,
    ::testing::Values(
        Case{"EmptyDocument", {P({}), P({T("")})}, ""},
        Case{"TwoParagraphs", {P({T("a")}), P({T("b")})}, "a\n\nb\n"},
        Case{"SpacingLineFeedAndHardBreak",
             {P({T("a")}), WithSpacing(P({T("b")}), 1), WithSpacing(P({T("c")}), 2)},
             "a\nb\\\nc\n"},
        Case{"ParagraphContinuingLine", {P({T("a")}), WithSpacing(P({T("b")}), 0)}, "ab\n"},
        Case{"ThreeBulletListsAlternate",
             {Bullets({Item({P({T("a")})})}), Bullets({Item({P({T("b")})})}), Bullets({Item({P({T("c")})})})},
             "- a\n\n* b\n\n- c\n"},
        Case{"OrderedListsAlternate",
             {N(List{3, true, true}, {Item({P({T("a")})}), Item({P({T("b")})})}),
              N(List{std::nullopt, true, true}, {Item({P({T("c")})})})},
             "3. a\n4. b\n\n1) c\n"},
        Case{"OrderedListNumbersKeepToNineDigits",
             {N(List{999999999, true, true}, {Item({P({T("a")})}), Item({P({T("b")})})}),
              N(List{4294967295u, true, true}, {Item({P({T("c")})})})},
             "999999999. a\n999999999. b\n\n999999999) c\n"},
        Case{"HeadingLevelClamped", {heading(7, {T("x")}), heading(0, {T("y")})}, "###### x\n\n# y\n"},
        Case{"HeadingTrailingHash",
             {heading(1, {T("A#")}), heading(2, {T("x #")}), heading(3, {T("##")})},
             "# A#\n\n## x \\#\n\n### \\##\n"},
        Case{"HeadingWithLineFeedIsSetext",
             {heading(1, {T("a\nb")}), heading(2, {T("c\nd")})},
             "a\nb\n===\n\nc\nd\n---\n"},
        Case{"HeadingAnchor",
             {WithAnchor(heading(2, {T("Intro")}), "intro")},
             "## <a id=\"intro\"></a>Intro\n"},
        Case{"HeadingEmpty", {heading(3, {})}, "###\n"},
        Case{"CodeFenceLongerThanContent", {N(Code{"", "a `````", true, true})}, "``````\na `````\n``````\n"},
        Case{"CodeInfoWithBackquoteUsesTildes", {N(Code{"x`y", "code", true, true})}, "~~~x`y\ncode\n~~~\n"},
        Case{"IndentedCode", {N(Code{"", "a\n\nb", true, false})}, "    a\n\n    b\n"},
        Case{"BlankCodeIsFenced", {N(Code{"", "", true, false})}, "```\n```\n"},
        Case{"FrontMatterFirst", {N(FrontMatter{"title: x"}), P({T("a")})}, "---\ntitle: x\n---\n\na\n"},
        Case{
            "FrontMatterLaterIsYamlCode", {P({T("a")}), N(FrontMatter{"k: v"})}, "a\n\n```yaml\nk: v\n```\n"},
        Case{"BlockQuote", {N(BlockQuote{}, {P({T("a")}), P({T("b")})})}, "> a\n>\n> b\n"},
        Case{"AsideLikeQuote", {N(Aside{"t", 1}, {P({T("a")})})}, "> a\n"},
        Case{"TightItemParagraphs",
             {Bullets({Item({P({T("a")}), P({T("b")}), N(Code{"", "c", true, true})})})},
             "- a\n\n  b\n  ```\n  c\n  ```\n"},
        Case{"LooseList", {Bullets({Item({P({T("a")})}), Item({P({T("b")})})}, false)}, "- a\n\n- b\n"},
        Case{"TaskItems",
             {Bullets({Item({P({T("a")})}, 0), Item({P({T("b")})}, 1), Item({}, 2)})},
             "- [ ] a\n- [x] b\n-\n"},
        Case{"NestedList", {Bullets({Item({P({T("a")}), Bullets({Item({P({T("b")})})})})})}, "- a\n  - b\n"},
        Case{"ThematicBreakInItem",
             {Bullets({Item({P({T("a")}), N(ThematicBreak{})})}), N(ThematicBreak{})},
             "- a\n  ***\n\n---\n"},
        Case{"BulletOptionStar",
             {Bullets({Item({N(ThematicBreak{})})})},
             "* ---\n",
             MdWriteOptions{1, 0, 1, 1}},
        Case{"FootnoteDefinition",
             {N(FootnoteDefinition{"1"}, {P({T("a")}), P({T("b")})}), N(FootnoteDefinition{"2"})},
             "[^1]: a\n\n    b\n\n[^2]:\n"},
        Case{"DisplayMath", {N(Math{"x^2", true})}, "$$\nx^2\n$$\n"},
        Case{"Definition", {N(Definition{"Ref", "http://a b", "T\"q"})}, "[Ref]: <http://a b> \"T\\\"q\"\n"},
        Case{"HtmlBlockDropsOneLineFeed", {N(Html{"<div>x</div>\n"})}, "<div>x</div>\n"},
        Case{"HtmlThenSameSpanImageSkipped",
             {WithSpan(N(Html{"<img src=a>"}), {4, 9}), WithSpan(N(Image{"a", "", "", "", "", 0}), {4, 9}),
              WithSpan(N(Image{"b", "", "", "", "", 0}), {10, 12})},
             "<img src=a>\n\n![](b)\n"},
        Case{"TypstBlock", {N(TypstBlock{"#set x"})}, "```typst\n#set x\n```\n"},
        Case{"GroupOfBlocks", {N(Group{}, {P({T("a")}), P({T("b")})})}, "a\n\nb\n"},
        Case{"ImageFigureWithoutImage",
             {WithAnchor(N(ImageFigure{"images/a b.png", ""}, {N(Caption{}, {T("Fig [1]")})}), "f1")},
             "![Fig \\[1\\]{#f1}](<images/a b.png>)\n"},
        Case{"FigureCaptionSameAsAltDropped",
             {N(Figure{},
                {N(Image{"a.png", "", "", "", "", 0}, {T("A cat {#fig1}")}), N(Caption{}, {T("A  cat")})})},
             "![A cat {#fig1}](a.png)\n"},
        Case{"FigureCaptionKept",
             {N(Figure{}, {N(Image{"a.png", "", "", "", "", 0}, {T("x")}), N(Caption{}, {T("Figure 1")})})},
             "![x](a.png)\n\nFigure 1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Returns the table as a list of one block, ready to be the blocks of a Case. The align string
// holds one raw byte per column, not a letter: 0 gives "---", 1 ":---", 2 ":---:" and 3 "---:".
// The Alignments case passes the length 4 explicitly, because its first byte is zero and a plain
// literal would end there. Columns without a byte get "---", and the widest row sets the column
// count, so a first row of one cell above a row of two is padded with an empty cell.
DocNodes Table2(DocNodes rows, std::string align = "") {
  return {N(Table{std::move(align)}, std::move(rows))};
}

// Tables: delimiters, span markers, captions, flattened cell blocks.
INSTANTIATE_TEST_SUITE_P(
    Tables, WriterCases,
    ::testing::Values(
        Case{"EscapesDollarAndBar",
             Table2({Row({Cell({T("name")}), Cell({T("price")})}), Row({Cell({T("Pen")}), Cell({T("$5")})}),
                     Row({Cell({T("Ink")}), Cell({T("a|b")})})}),
             "| name | price |\n|---|---|\n| Pen | \\$5 |\n| Ink | a\\|b |\n"},
        Case{"Alignments",
             Table2({Row({Cell({T("a")}), Cell({T("b")}), Cell({T("c")}), Cell({T("d")})})},
                    std::string("\0\1\2\3", 4)),
             "| a | b | c | d |\n|---|:---|:---:|---:|\n"},
        Case{"EmptyAlignmentsStillOneDelimiterPerColumn",
             Table2({Row({Cell({T("a")})}), Row({Cell({T("b")}), Cell({T("c")})})}),
             "| a |  |\n|---|---|\n| b | c |\n"},
        Case{"NoRowsNoTable", Table2({}), ""},
        Case{"ColspanPlaceholderCjk",
             Table2({Row({Cell({T("h")}), Cell({T("i")})}), Row({Cell({T("a")}, 2), Placeholder(Cell({}))})}),
             "| h | i |\n|---|---|\n| a |  |\n"},
        Case{"ColspanPlaceholderMarkers",
             Table2({Row({Cell({T("h")}), Cell({T("i")})}), Row({Cell({T("a")}, 2), Placeholder(Cell({}))}),
                     Row({Cell({T("b")}, 1, 2), Cell({T("c")})}),
                     Row({Placeholder(Cell({})), Cell({T("d")})})}),
             "| h | i |\n|---|---|\n| a | < |\n| b | c |\n| ^ | d |\n", MdWriteOptions{0, 0, 1, 0}},
        Case{"HugeSpansAreBounded",
             Table2({Row({Cell({T("h")}), Cell({T("i")})}),
                     Row({Cell({T("a")}, ~0ull, ~0ull), Placeholder(Cell({}))})}),
             "| h | i |\n|---|---|\n| a | < |\n", MdWriteOptions{0, 0, 1, 0}},
        Case{"CaptionAboveAndBelow",
             {N(Table{},
                {N(Caption{}, {T("Table 1")}), Row({Cell({T("a")})}), N(CaptionBelow{}, {T("Note")})})},
             "Table 1\n\n| a |\n|---|\n\nNote\n"},
        Case{"CaptionRepeatedByPlaceholderParagraph",
             {Placeholder(P({T("Table  1")})),
              N(Table{}, {N(Caption{}, {T("Table 1")}), Row({Cell({T("a")})})})},
             "Table  1\n\n| a |\n|---|\n"},
        Case{"CellBlocksFlattened",
             Table2({Row({Cell({P({T("a")}), heading(2, {T(" H "), N(Strong{}, {T("x")})}),
                                Bullets({Item({P({T("i")})}), Item({P({T("j")})})}),
                                N(Code{"", "p|q\nr\n", true, true}), N(Math{"a | b", true})})})}),
             "| a<br>**H x**<br>• i<br>• j<br>`p\\|q`<br>`r`<br>$a \\| b$ |\n|---|\n"},
        Case{"CellHardBreakAndLineFeed", Table2({Row({Cell({T("a\nb"), N(HardBreak{}), T("c")})})}),
             "| a<br>b<br>c |\n|---|\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One paragraph as the whole document, for cases about a single run of text. Escaping depends on
// the surroundings: "1. word" needs a backslash, but ten digits before the dot cannot start a list
// and stay bare. Emphasis that begins with punctuation cannot open right after a letter, so that
// letter becomes an entity: "a" followed by emphasised "(b)" gives "&#97;*(b)*", where 97 is the
// code of "a". Between wide characters cjk_mode instead moves the fullwidth parentheses outside
// the delimiters.
DocNodes Para(DocNodes inl) { return {P(std::move(inl))}; }

// Inline content and escaping.
INSTANTIATE_TEST_SUITE_P(
    Inlines, WriterCases,
    ::testing::Values(
        Case{"OrderedMarkerEscaped", Para({T("1. word")}), "1\\. word\n"},
        Case{"TenDigitsNoMarker", Para({T("1234567890. word")}), "1234567890. word\n"},
        Case{"HashEscaped", Para({T("# word")}), "\\# word\n"},
        Case{"SevenHashesBare", Para({T("####### word")}), "####### word\n"},
        Case{"DashPlusEqualsAndQuote", Para({T("- a\n+ b\n=\n> c")}), "\\- a\n\\+ b\n\\=\n\\> c\n"},
        Case{"TableDelimiterLine", Para({T("x\n|---|")}), "x\n\\|---|\n"},
        Case{"TaskMarker", Para({T("[x] done")}), "\\[x] done\n"},
        Case{"TrailingSpaceEntity", Para({T("a ")}), "a&#32;\n"},
        Case{"SpaceBeforeLineFeedEntity", Para({T("a \nb")}), "a&#32;\nb\n"},
        Case{"LeadingSpacesEntities", Para({T("  a")}), "&#32;&#32;a\n"},
        Case{"TrailingLineFeedEntity", Para({T("a\n")}), "a&#10;\n"},
        Case{"UnderscoreInsideWordBare", Para({T("a_b")}), "a_b\n"},
        Case{"UnderscoreOpeningAWordEscaped", Para({T("x _word_ y")}), "x \\_word_ y\n"},
        Case{"StarRunBeforeSpaceBare", Para({T("a * b")}), "a * b\n"},
        Case{"StarInsideWordEscaped", Para({T("2*3")}), "2\\*3\n"},
        Case{"StarAtLineStartEscaped", Para({T("* a")}), "\\* a\n"},
        Case{"WwwDotEscaped", Para({T("see www.example")}), "see www\\.example\n"},
        Case{"HttpColonEscaped", Para({T("http://host")}), "http\\://host\n"},
        Case{"BracketsBeforeParensEscaped", Para({T("[word](x)")}), "\\[word](x)\n"},
        Case{"BracketsAroundUndefinedLabelBare", Para({T("[word]")}), "[word]\n"},
        Case{"BracketsAroundDefinedLabelEscaped",
             {P({T("[Word]")}), N(Definition{"word", "u", ""})},
             "\\[Word]\n\n[word]: u\n"},
        Case{"FootnoteLikeBracketEscapedWhenDefined",
             {P({T("[^1] [^2]")}), N(FootnoteDefinition{"1"}, {P({T("n")})})},
             "\\[^1] [^2]\n\n[^1]: n\n"},
        Case{"EntityLikeAmpersand", Para({T("&amp; & &#12; &x")}), "\\&amp; & \\&#12; &x\n"},
        Case{"DollarOnlyWithOption", Para({T("$5")}), "$5\n", Plain()},
        Case{"AngleAndAt", Para({T("<div> a<b 1 < 2 me@host.org")}), "\\<div> a\\<b 1 < 2 me\\@host.org\n"},
        Case{"Tildes", Para({T("~~x~ ~")}), "\\~\\~x~ ~\n"},
        Case{"BackslashBeforePunctuation", Para({T("a\\*b \\c")}), "a\\\\\\*b \\c\n"},
        Case{"BareUrlLink",
             Para({T("see "), N(Link{"https://a.org/x", "", "", 0}, {T("https://a.org/x")}), T(" end")}),
             "see https://a.org/x end\n"},
        Case{"WwwLink", Para({N(Link{"http://www.a.org", "", "", 0}, {T("www.a.org")})}), "www.a.org\n"},
        Case{"LinkNotBareWhenTextDiffers", Para({N(Link{"https://a.org", "T", "", 0}, {T("here")})}),
             "[here](https://a.org \"T\")\n"},
        Case{"LinkDestinationParens",
             Para({N(Link{"a(b", "", "", 0}, {T("x")}), T(" "), N(Link{"a(b)c", "", "", 0}, {T("y")})}),
             "[x](<a(b>) [y](a(b)c)\n"},
        Case{"ReferenceLinks",
             Para({N(Link{"u", "", "ref", 1}, {T("t")}), T(" "), N(Link{"u", "", "ref", 2}, {T("ref")}),
                   T(" "), N(Link{"u", "", "ref", 3}, {T("ref")}), T(" "),
                   N(Link{"a@b.c", "", "", 5}, {T("a@b.c")})}),
             "[t][ref] [ref][] [ref] <a@b.c>\n"},
        Case{"LinkTextBracketsEscaped", Para({N(Link{"u", "", "", 0}, {T("[a]")})}), "[\\[a\\]](u)\n"},
        Case{"BangBeforeLinkEscaped", Para({T("wow!"), N(Link{"u", "", "", 0}, {T("x")})}), "wow\\![x](u)\n"},
        Case{"ImageAndRawImage",
             Para({N(Image{"a b.png", "", "", "x", "", 0}, {T("x")}), N(Image{"", "", "", "", "<img>", 0})}),
             "![x](<a b.png>)<img>\n"},
        Case{"CodeSpanPadding",
             Para({N(Code{"", "`a`"}), T(" "), N(Code{"", ""}), T(" "), N(Code{"", " b "})}),
             "`` `a` `` ` ` `  b  `\n"},
        Case{"EmphasisPlain", Para({T("foo "), N(Emphasis{}, {T("bar")}), T(" "), N(Strong{}, {T("baz")})}),
             "foo *bar* **baz**\n"},
        Case{"EmphasisNeedsEntityBefore", Para({T("a"), N(Emphasis{}, {T("(b)")}), T(" c")}),
             "&#97;*(b)* c\n"},
        Case{"EmphasisNeedsEntityAfter", Para({T("x "), N(Strong{}, {T("(b)")}), T("c")}),
             "x **(b)**&#99;\n"},
        // A backslash ending the text inside delimiters or brackets would
        // escape the closer and leave the span open.
        Case{"BackslashEndingStrongEscaped", Para({T("run "), N(Strong{}, {T("$ find / \\")})}),
             "run **\\$ find / \\\\**\n"},
        Case{"BackslashEndingStrikethroughEscaped", Para({N(Strikethrough{}, {T("a\\")})}), "~~a\\\\~~\n"},
        Case{"BackslashEndingLinkTextEscaped", Para({N(Link{"u", "", "", 0}, {T("dir\\")})}),
             "[dir\\\\](u)\n"},
        Case{"EmphasisDelimiterSwitchesAfterStar", Para({T("a*"), N(Strong{}, {T("b")})}), "a\\*__b__\n"},
        Case{"CjkStrongParenthesesMovedOut", Para({T("中"), N(Strong{}, {T("（注）")}), T("文")}),
             "中（**注**）文\n"},
        Case{"CjkOffLeavesWideNeighbours", Para({T("中"), N(Strong{}, {T("（注）")}), T("文")}),
             "中**（注）**文\n", Plain()},
        Case{"StrikethroughMathFootnote",
             Para({N(Strikethrough{}, {T("x")}), T(" "), N(Math{"a_1", false}), N(FootnoteReference{"n"})}),
             "~~x~~ $a_1$[^n]\n"},
        Case{"HardBreak", Para({T("a"), N(HardBreak{}), T("# b")}), "a\\\n\\# b\n"},
        Case{"AnchorEscapesValue", Para({N(Anchor{"a\"&<>|b"}), T("x")}),
             "<a id=\"a&quot;&amp;&lt;&gt;&#124;b\"></a>x\n"},
        Case{"ParagraphAnchorFirst", {WithAnchor(P({T("t")}), "x")}, "<a id=\"x\"></a>t\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocMdWrite, WriteNodesHelperMatchesDocument) {
  // Both functions are given copies, so the same nodes can be written three times.
  DocNodes nodes{P({T("a")}), Bullets({Item({P({T("b")})})})};
  EXPECT_EQ(doc_md_write_nodes(nodes), doc_md_write(N(Document{}, nodes)));
  // The check above only shows that the two forms agree; this one fixes the text they agree on.
  EXPECT_EQ(doc_md_write_nodes(nodes), "a\n\n- b\n");
}

}  // namespace
}  // namespace kiv::md

namespace kiv::md {
namespace {

// Both sides are computed, so this proves that the two functions agree, while the escapes
// themselves are pinned by the case tables. A change to cell escaping has to reach both paths, or
// a streamed table would differ from a written one.
TEST(DocMdTableCell, SameTextAsTheTableWriter) {
  // The list elements are character pointers, and each is converted to a string for its pass.
  for (const std::string text : {"plain words 123",
                                 "a,b;c'd\"e(f)g%h+i=j/k?l#m-n^o{p}",
                                 "中文 text",
                                 "$5",
                                 "a|b",
                                 "x_y",
                                 "_x_",
                                 "1. a",
                                 "# h",
                                 "www.site",
                                 "http://x",
                                 "a@b.c",
                                 "<tag>",
                                 "&amp;",
                                 "[x](y)",
                                 "back\\slash",
                                 "wow!",
                                 "~tilde~",
                                 "*star*",
                                 "`code`"}) {
    // A single row with a single cell keeps the frame fixed: "| ", the cell text, " |" and one
    // delimiter line. For "$5" both sides are "| \$5 |", a line feed, "|---|" and a line feed.
    DocNode table(Table{}, {DocNode(TableRow{true}, {DocNode(TableCell{1, 1}, {text_node(text)})})});
    // The streamed text names the failing input, since the loop runs all of them inside one test.
    EXPECT_EQ(doc_md_write(DocNode(Document{}, {table})), "| " + doc_md_table_cell(text) + " |\n|---|\n")
        << text;
  }
}

}  // namespace
}  // namespace kiv::md
