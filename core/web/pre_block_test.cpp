/*
 * Runs the HTML to Markdown conversion end to end, then tests its helpers one at a time. Tables of
 * input and expected text feed one parameterised test that compares the whole output, so trailing
 * spaces and the final line feed count. The later tests call the helpers for line escapes, line
 * prefixes and attribute handling directly. The last group feeds very deep nesting and huge cell
 * spans, and checks partly the exact text and partly an upper bound on its size. The tests share
 * no mutable state, so they can run in any order.
 */
#include "core/web/pre_block.h"

#include <gtest/gtest.h>

#include "core/web/br_break.h"
#include "core/web/html_markdown.h"
#include "core/web/html_scan.h"

namespace varo {
namespace {

// One row of a conversion table. The name becomes the last part of the GoogleTest test name, so it
// must hold only letters, digits and underscores and be unique within its instantiation.
struct Case {
  const char* name;
  std::string html;
  std::string markdown;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a failing parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Four instantiations below share this suite. Their prefixes keep the names apart, as in
// LineBreaks/PageToMarkdown.Converts/OneBreak, so one group can be run with a filter.
class PageToMarkdown : public ::testing::TestWithParam<Case> {};

TEST_P(PageToMarkdown, Converts) { EXPECT_EQ(pre_block_protect(GetParam().html), GetParam().markdown); }

// General elements. A colspan of 2 gives the cell plus an empty one, and a rowspan leaves an empty
// cell in the next row, so the columns stay aligned. A javascript: address is dropped in any
// letter case, even after a leading space, while the link text stays. Tabs and line ends vanish
// from addresses, but an inner space is kept and puts the address in angle brackets.
INSTANTIATE_TEST_SUITE_P(
    Converter, PageToMarkdown,
    ::testing::Values(
        Case{"ParagraphsAndEmphasis", "<p>Hello <b>world</b> and <i> spaced </i>text.</p><p>x&amp;y</p>",
             "Hello **world** and *spaced* text.\n\nx&y\n"},
        Case{"NestedLists",
             "<ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul><ol start=3><li>c</li></ol>",
             "- one\n- two\n  - nested\n\n3. c\n"},
        Case{"TaskItems",
             "<ul><li><input type=checkbox checked> done</li><li><input type=checkbox>open</li></ul>",
             "- [x] done\n- [ ] open\n"},
        Case{"HeadingsLinksImages",
             "<h2>Title <a href=\"x.html\" title=\"T\">link</a></h2><p><img src=\"a b.png\" alt=\"A\"></p>",
             "## Title [link](x.html \"T\")\n\n![A](<a b.png>)\n"},
        Case{"ScriptLinksDroppedInAnyCase",
             "<p><a href=\"JavaScript:alert(1)\">a</a> <a href=\" javascript:x()\">b</a></p>", "a b\n"},
        Case{"BreaksInsideAddressesRemoved", "<p><a href=\"foo\nbar\">y</a> <img src=\" a\tb.png\r\n\"></p>",
             "[y](foobar) ![](ab.png)\n"},
        Case{"ScriptsAndStylesDropped", "<style>p{}</style><script>x()</script><p>kept</p>", "kept\n"},
        Case{"BlockQuote", "<blockquote><p>quote</p><p>more</p></blockquote>", "> quote\n>\n> more\n"},
        Case{"InlineCodeAndRule", "<p>run <code>a  b</code></p><hr><p>after</p>",
             "run `a b`\n\n---\n\nafter\n"},
        Case{"TableWithSpans",
             "<table><tr><th>a</th><th>b</th></tr><tr><td colspan=2>wide</td></tr><tr><td rowspan=2>tall</td>"
             "<td>x</td></tr><tr><td>y</td></tr></table>",
             "| a | b |\n|---|---|\n| wide |  |\n| tall | x |\n|  | y |\n"},
        Case{"TableAlignmentAndCaption",
             "<table><caption>Cap</caption><tr><th "
             "align=right>n</th><th>t</th></tr><tr><td>1|2</td><td>$</td></tr>"
             "</table>",
             "Cap\n\n| n | t |\n|---:|---|\n| 1\\|2 | \\$ |\n"},
        Case{"FigureCaption",
             "<figure><img src=\"f.png\" alt=\"Fig\"><figcaption>A figure</figcaption></figure>",
             "![Fig](f.png)\n\nA figure\n"},
        Case{"SupAndStrike", "<p>x<sup>2</sup> <del>old</del></p>", "x<sup>2</sup> ~~old~~\n"},
        Case{"NoBreakSpaceParagraphsDropped", "<p>a</p><p>&nbsp;</p><p> &nbsp; </p><p>b&nbsp;c</p>",
             "a\n\nb\xC2\xA0"
             "c\n"},
        Case{"ImageInsideLink", "<a href=\"u\"><img src=\"i.png\" alt=\"x\"></a>", "[![x](i.png)](u)\n"},
        Case{"EmptyInput", "", ""}, Case{"TextOnly", "just text", "just text\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One break becomes two spaces and a line feed; two or more with nothing but white space between
// them become one paragraph break. Places that can't hold such a break differ: headings and link
// text get a space, table cells keep <br>, and a double break inside strong shrinks to a single
// hard break. Text after a break is escaped if it would open a block, so "1. f" turns into "1\. f"
// while "3.14" and "#word" stay.
INSTANTIATE_TEST_SUITE_P(
    LineBreaks, PageToMarkdown,
    ::testing::Values(
        Case{"OneBreak", "a<br>b", "a  \nb\n"}, Case{"TwoBreaks", "a<br><br>b", "a\n\nb\n"},
        Case{"ThreeBreaksWithSpace", "a<br> <br>\n<br>b", "a\n\nb\n"},
        Case{"EdgeBreaksLeaveNothing", "<p><br>a<br></p>", "a\n"},
        Case{"InsideHeadingAndLink", "<h2>a<br>b</h2><p><a href=\"u\">x<br>y</a></p>",
             "## a b\n\n[x y](u)\n"},
        Case{"InsideTableCell", "<table><tr><td>a<br>b</td><td>c</td></tr></table>",
             "| a<br>b | c |\n|---|---|\n"},
        // A table of one cell frames a layout: what it holds reads as the page's own blocks.
        Case{"OneCellTableIsTheTextItHolds",
             "<table><tr><td><h2>Story</h2><p>One.</p><p>Two<br>lines</p></td></tr></table>",
             "## Story\n\nOne.\n\nTwo\\\nlines\n"},
        Case{"BreakMovesBeforeBold", "x<b> <br>bold</b>", "x  \n**bold**\n"},
        Case{"DoubleBreakInStrongCollapses", "<strong>a<br><br>b</strong>", "**a  \nb**\n"},
        Case{"EscapesAfterBreak",
             "a<br># b<br>- c<br>+ d<br>&gt; e<br>1. f<br>2) g<br>---<br>#word<br>3.14<br>*",
             "a  \n\\# b  \n\\- c  \n\\+ d  \n\\> e  \n1\\. f  \n2\\) g  \n\\---  \n#word  \n3.14  \n\\*\n"},
        Case{"InListAndQuote", "<ul><li>a<br>b</li></ul><blockquote>c<br>d</blockquote>",
             "- a  \n  b\n\n> c  \n> d\n"},
        Case{"UpperCaseAndClosingBr", "A<BR>B</br>C", "A  \nB  \nC\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// MathML comes out once, as TeX between dollars: its TeX annotation when it
// has one, else the TeX its elements spell.
INSTANTIATE_TEST_SUITE_P(
    Math, PageToMarkdown,
    ::testing::Values(
        Case{"TexAnnotation",
             "<p>Energy <math "
             "xmlns=\"http://www.w3.org/1998/Math/MathML\"><semantics><mrow><mi>E</mi><mo>=</mo>"
             "<mi>m</mi><msup><mi>c</mi><mn>2</mn></msup></mrow><annotation "
             "encoding=\"application/x-tex\">E = mc^2</annotation></semantics></math> holds.</p>",
             "Energy $E = mc^2$ holds.\n"},
        Case{"DisplayBlockAnnotation",
             "<p>Sum:</p><math display=\"block\"><semantics><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow>"
             "<annotation encoding=\"TeX\">\\frac{a}{b}</annotation></semantics></math><p>end</p>",
             "Sum:\n\n$$\n\\frac{a}{b}\n$$\n\nend\n"},
        Case{"ElementsOnly",
             "<p><math><mfrac><mrow><mi>x</mi><mo>+</mo><mn>1</mn></mrow><msqrt><mi>y</mi></msqrt></mfrac>"
             "<mo>=</mo><msub><mi>z</mi><mi>i</mi></msub><msubsup><mi>w</mi><mn>0</mn><mn>2</mn></msubsup>"
             "</math></p>",
             "$\\frac{x+1}{\\sqrt{y}}=z_{i}w_{0}^{2}$\n"},
        Case{"AltTextWithoutElements", "<p><math alttext=\"x^2\"></math></p>", "$x^2$\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fence must be longer than any backquote run in the code, so a run of five gives a fence of
// six. The language comes from the code element first and from the pre element if that one is
// unusable. Blank edge lines go, but the indent of the first kept line stays. In a list or quote
// each fenced line carries the prefix of its container: three spaces under "3. ". Inside a table a
// fence can't stand, so the lines become inline code joined by <br>.
INSTANTIATE_TEST_SUITE_P(
    Preformatted, PageToMarkdown,
    ::testing::Values(
        Case{"UpperCasePre", "<PRE class=\"x\">  a\n*b*</PRE>", "```\n  a\n*b*\n```\n"},
        Case{"InTableLeftToConverter",
             "<table><tr><td><pre>in\ntable</pre></td><td>x</td></tr></table><pre>after</pre>",
             "| `in`<br>`table` | x |\n|---|---|\n\n```\nafter\n```\n"},
        Case{"InScriptOrCommentIgnored", "<script>var s=\"<pre>\";</script><!-- <pre> --><p>x</p>", "x\n"},
        Case{"CodeLanguage", "<pre><code class=\"hl language-python\">def f():\n    return 1\n</code></pre>",
             "```python\ndef f():\n    return 1\n```\n"},
        Case{"BadCodeLanguageFallsBackToPre",
             "<pre class=\"language-c\"><code class=\"language-`x\">c</code></pre>", "```c\nc\n```\n"},
        Case{"LongBacktickRun", "<pre>a `````b</pre>", "``````\na `````b\n``````\n"},
        Case{"BreakInsidePre", "<pre>a<br>b</pre>", "```\na\nb\n```\n"},
        Case{"LineEndsAndBlankEdges", "<pre>\r\n\r\n x\r\ny  \r\n\r\n  \r\n</pre>", "```\n x\ny  \n```\n"},
        Case{"ThirdListItem", "<ol><li>a</li><li>b</li><li><pre>x\n y</pre></li></ol>",
             "1. a\n2. b\n3. ```\n   x\n    y\n   ```\n"},
        Case{"InQuote", "<blockquote><pre>q\n\nr</pre></blockquote>", "> ```\n> q\n>\n> r\n> ```\n"},
        Case{"EmptyPre", "<p>a</p><pre></pre><p>b</p>", "a\n\n\n\nb\n"},
        Case{"TextAroundPlaceholder", "<div>before<pre>c</pre>after</div>", "before\n```\nc\n```\nafter\n"},
        Case{"UnclosedPreWithScript", "<pre><script>bad()</script>unclosed", "```\nunclosed\n```\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the two helpers behind the choice of fence length and fence language.
TEST(PreBlockHelpers, BacktickRunsAndClassLanguage) {
  // Run lengths come in text order, neither sorted nor merged: two, one, then three.
  EXPECT_EQ(backtick_runs("a``b`c```"), (std::vector<std::size_t>{2, 1, 3}));
  EXPECT_TRUE(backtick_runs("none").empty());
  // Each row pairs a class value with the expected language. The whole prefix "language-" is
  // needed, so "lang-x" gives nothing, and leading spaces or other tokens before the match do no
  // harm.
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::string>>> rows = {
      {std::nullopt, std::nullopt},   {"hljs language-rust x", "rust"}, {"language-", std::nullopt},
      {"language-a`b", std::nullopt}, {"lang-x", std::nullopt},         {"  language-go", "go"},
  };
  // A missing class value has no text to print, so value_or supplies a label for the failure
  // message.
  for (const auto& [value, lang] : rows) EXPECT_EQ(class_language(value), lang) << value.value_or("(none)");
}

// The escape must hit just those line starts that Markdown would read as a block, since a needless
// backslash would clutter plain text.
TEST(BreakPieces, EscapeRules) {
  // The limits sit at the edges of the Markdown rules: six hashes make a heading and seven don't,
  // and a list number has at most nine digits, so the ten-digit row stays unchanged. A marker
  // followed by the end of the line counts as well, as "-" and "3)" show.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"# a", "\\# a"},
      {"######", "\\######"},
      {"####### a", "####### a"},
      {"#tag", "#tag"},
      {"- a", "\\- a"},
      {"-", "\\-"},
      {"-a", "-a"},
      {"> q", "\\> q"},
      {"```js", "\\```js"},
      {"~~~", "\\~~~"},
      {"* * *", "\\* * *"},
      {"==", "=="},
      {"___", "\\___"},
      {"12. x", "12\\. x"},
      {"3)", "3\\)"},
      {"3.14", "3.14"},
      {"1234567890. x", "1234567890. x"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(br_piece_escape(in), out) << in;
}

// The length counts the bytes of the leading markers, and the indent is what further lines need to
// stay in the same containers.
TEST(MarkdownLinePrefix, ListAndQuoteMarkers) {
  // List markers turn into spaces of equal width while quote marks are repeated: "- > x" has four
  // marker bytes and continues with "  > ". In "1.x" no space follows the marker, so nothing is
  // counted.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {"- > x", 4, "  > "}, {"12. x", 4, "    "}, {"  * a", 4, "    "},
      {">>x", 2, ">>"},     {"text", 0, ""},      {"1.x", 0, ""},
  };
  for (const auto& [line, len, indent] : rows) {
    // The pair comes back as length first, indent second.
    const auto [l, i] = md_line_prefix(line);
    EXPECT_EQ(l, len) << line;
    EXPECT_EQ(i, indent) << line;
  }
}

// Builds n attributes numbered from 0, each with a leading space, so the result can be put
// straight after a tag name. With prefix "data-" and length 2 the first one reads data-0="vv".
std::string attrs(int n, const std::string& prefix, std::size_t value_len) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += " " + prefix + std::to_string(i) + "=\"" + std::string(value_len, 'v') + "\"";
  return s;
}

// Each case compares the full tag, so the order, the quoting and the letter case of what is kept
// are checked too.
TEST(AttributeCap, KeepsAtMostSixtyFourPriorityFirst) {
  // 64 attributes pass; a 65th triggers the cap.
  const std::string img64 = "<img" + attrs(64, "data-", 5) + ">";
  EXPECT_EQ(attr_cap_apply(img64), img64);
  const std::string img65 = "<IMG" + attrs(65, "data-", 5) + ">";
  // The numbers run from 0 to 64, so data-64 is the one that falls out. The upper-case tag name is
  // recognised and stays as written.
  EXPECT_EQ(attr_cap_apply(img65), "<IMG" + attrs(64, "data-", 5) + ">");
  // Few attributes, or a tag outside the capped set, pass whatever their size.
  const std::string a60 = "<a" + attrs(60, "data-", 25) + ">x</a>";
  // Sixty attributes with 25-byte values come to more than 2000 bytes, which shows that the number
  // of attributes sets off the cap and not their size.
  EXPECT_EQ(attr_cap_apply(a60), a60);
  const std::string div = "<div" + attrs(200, "data-", 5) + ">";
  EXPECT_EQ(attr_cap_apply(div), div);

  // Priority attributes first, then others in document order; a later class
  // wins; values with a lone quote are dropped; "/>" stays.
  const std::string many =
      "<img class=\"a\"" + attrs(77, "data-", 3) + " bad=x\"y worse=z\"w class=\"b\" src=\"s\" alt=\"t\"/>";
  // Three priority attributes leave 64 - 3 = 61 places, filled by data-0 to data-60. Priority
  // decides what is kept, not where it stands: the survivors keep their document order, so class,
  // src and alt come last here.
  const std::string expected = "<img" + attrs(61, "data-", 3) + " class=\"b\" src=\"s\" alt=\"t\"/>";
  EXPECT_EQ(attr_cap_apply(many), expected);

  // Tags inside raw-text elements are not looked at; an unclosed script ends
  // the pass.
  const std::string in_script = "<script>" + img65 + "</script>";
  EXPECT_EQ(attr_cap_apply(in_script), in_script);
  const std::string unclosed = "<script>" + img65;
  EXPECT_EQ(attr_cap_apply(unclosed), unclosed);
}

// Walks through the forms an attribute can take: bare, double-quoted, unquoted and single-quoted,
// and one whose value is missing at the end of the text.
TEST(AttributeSpans, ParseStates) {
  const std::string tag = R"(<x a  b="q r" c=d e='f' g h=)";
  // Scanning starts at offset 2, just behind "<x". The final "h=" has no value before the end and
  // yields no span.
  const auto spans = attr_spans(tag, 2, tag.size());
  std::vector<std::string> texts;
  // Spans are byte offsets into the tag with the end excluded, so each length is end minus start.
  for (const auto& s : spans) texts.push_back(tag.substr(s.span_start, s.span_end - s.span_start));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b=\"q r\"", "c=d", "e='f'", "g"}));
  EXPECT_TRUE(attr_span_valid("a=\"x>y\""));
  EXPECT_FALSE(attr_span_valid("a=x>y"));
  EXPECT_FALSE(attr_span_valid("a=\"x"));
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Inputs are built so that unbounded recursion or expansion would show up as a crash, a very long
// run or an oversized result.
TEST(HostilePages, DeepNestingAndHugeSpansStayBounded) {
  std::string deep_divs;
  // This opens 200000 elements and closes none. The expected text carries no bold marks, because
  // the b elements lie too deep to be followed.
  for (int i = 0; i < 100000; ++i) deep_divs += "<div><b>";
  deep_divs += "deep";
  EXPECT_EQ(pre_block_protect(deep_divs), "deep\n");
  // Markup deeper than the converter follows is read as text; shallow
  // markup keeps its meaning.
  std::string nested;
  for (int i = 0; i < 4000; ++i) nested += "<div>";
  // Past the depth bound the tags vanish and entities are still decoded, so no raw markup reaches
  // the output.
  EXPECT_EQ(pre_block_protect(nested + "<b>x</b> &amp; y"), "x & y\n");
  // Each "<div>" is five bytes, so the first 500 bytes hold 100 open elements, shallow enough for
  // the bold to survive.
  EXPECT_EQ(pre_block_protect(nested.substr(0, 500) + "<b>x</b> &amp; y"), "**x** & y\n");

  std::string deep_quotes;
  for (int i = 0; i < 5000; ++i) deep_quotes += "<blockquote>";
  deep_quotes += "q";
  const std::string quoted = pre_block_protect(deep_quotes);
  EXPECT_NE(quoted.find("q"), std::string::npos);
  // Every quote level kept would add at least one ">" byte, so 5000 levels could not fit below
  // this size.
  EXPECT_LT(quoted.size(), 5000u);  // nesting beyond the bound is read as text

  // Taken literally, these spans would ask for about a billion columns and rows, so they must be
  // clamped before cells are laid out.
  const std::string spans =
      "<table><tr><td colspan=999999999 rowspan=999999999>a</td></tr><tr><td>b</td></tr></table>";
  const std::string table = pre_block_protect(spans);
  // The message shows at most 200 bytes, which keeps a failure readable if the table does grow.
  EXPECT_TRUE(table.starts_with("| a |")) << table.substr(0, 200);
  EXPECT_LT(table.size(), 20000u);
}

}  // namespace
}  // namespace varo
