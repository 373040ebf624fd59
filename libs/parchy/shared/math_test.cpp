// Office math equations to LaTeX.
#include <gtest/gtest.h>

#include "libs/parchy/package/xml.h"
#include "libs/parchy/shared/math.h"
#include "libs/parchy/shared/ooxml.h"

namespace parchy {
namespace {

// Wraps a fragment in an m:oMath element that declares the m and w prefixes, so a case can use
// either without its own declarations; the tracked-change case needs w for w:del and w:ins. The
// fragment is pasted in as is and must be well-formed XML, which is why an ampersand is written as
// &amp; in the eqArr case.
std::string tex(const std::string& inner) {
  XmlElement root = parse_xml(
      R"(<m:oMath xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" +
      inner + "</m:oMath>");
  // The parsed root sits above the markup, so its first child element is the m:oMath itself. Root
  // stays a named local because the converter reads from its tree; the result is a string that no
  // longer depends on it.
  return omml_to_tex(*root.child_elements()[0]);
}
// Builds a run without properties and does not escape the text. Cases that need m:rPr spell out
// the whole run by hand.
std::string r(const std::string& t) { return "<m:r><m:t>" + t + "</m:t></m:r>"; }
// Calls nest to build a tree: e("sup", r("2")) gives <m:sup><m:r><m:t>2</m:t></m:r></m:sup>. An
// empty inner string gives an element with no content, as in the empty base that must come out as
// {}.
std::string e(const std::string& name, const std::string& inner) {
  return "<m:" + name + ">" + inner + "</m:" + name + ">";
}

// Pins the defaults for absent properties: d gets parentheses and a bar, nary an integral,
// groupChr an underbrace, acc a hat. Absent and empty values differ: with no sepChr the parts are
// joined by \middle|, with an empty one by a comma, and an empty begChr gives \left. instead of a
// parenthesis.
TEST(OfficeMath, Constructs) {
  struct Case {
    std::string omml;
    const char* tex;
  };
  // Braces and spaces appear only where LaTeX needs them in the script and symbol cases: base x
  // stays bare but ab becomes {ab}, and \alpha needs a space before x, which would otherwise
  // extend the command name, but none before +.
  const std::vector<Case> cases = {
      {e("sSup", e("e", r("x")) + e("sup", r("2"))), "x^{2}"},
      {e("sSup", e("e", r("ab")) + e("sup", r("2"))), "{ab}^{2}"},
      {e("sSup", e("e", r("α")) + e("sup", r("2"))), "\\alpha^{2}"},
      {e("sSup", e("e", "") + e("sup", r("2"))), "{}^{2}"},
      {r("αx"), "\\alpha x"},
      {r("α+"), "\\alpha+"},
      {e("f", e("num", r("a")) + e("den", r("b"))), "\\frac{a}{b}"},
      {e("f", "<m:fPr><m:type m:val=\"lin\"/></m:fPr>" + e("num", r("a")) + e("den", r("b"))), "{a}/{b}"},
      {e("f", "<m:fPr><m:type m:val=\"skw\"/></m:fPr>" + e("num", r("a")) + e("den", r("b"))), "{}^{a}/_{b}"},
      {e("f", "<m:fPr><m:type m:val=\"noBar\"/></m:fPr>" + e("num", r("a")) + e("den", r("b"))),
       "{a\\atop b}"},
      {e("rad", "<m:radPr><m:degHide m:val=\"1\"/></m:radPr>" + e("deg", "") + e("e", r("x"))), "\\sqrt{x}"},
      {e("rad", e("deg", r("3")) + e("e", r("x"))), "\\sqrt[3]{x}"},
      {e("d", e("e", r("a")) + e("e", r("b"))), "\\left(a\\middle|b\\right)"},
      {e("d", "<m:dPr><m:sepChr m:val=\"\"/></m:dPr>" + e("e", r("a")) + e("e", r("b"))),
       "\\left(a,b\\right)"},
      {e("d", "<m:dPr><m:begChr m:val=\"\"/></m:dPr>" + e("e", r("a"))), "\\left.a\\right)"},
      {e("nary", e("sub", r("0")) + e("sup", r("1")) + e("e", r("f"))), "\\int_{0}^{1}{f}"},
      {e("nary", "<m:naryPr><m:chr m:val=\"∑\"/><m:limLoc m:val=\"subSup\"/></m:naryPr>" + e("sub", r("i")) +
                     e("e", r("x"))),
       "\\sum\\nolimits_{i}{x}"},
      {e("nary", "<m:naryPr><m:limLoc m:val=\"undOvr\"/></m:naryPr>" + e("e", r("x"))), "\\int\\limits{x}"},
      {e("nary", "<m:naryPr><m:chr m:val=\"x\"/></m:naryPr>" + e("e", r("y"))), "\\operatorname*{x}{y}"},
      {e("func", e("fName", r("sin")) + e("e", r("x"))), "\\sin{x}"},
      {e("func", e("fName", r("foo")) + e("e", r("x"))), "\\operatorname{foo}{x}"},
      {e("func", e("fName", e("limLow", e("e", r("lim")) + e("lim", r("n→∞")))) + e("e", r("x"))),
       "\\lim_{n\\to\\infty}{x}"},
      {e("limLow", e("e", r("b")) + e("lim", r("l"))), "\\underset{l}{b}"},
      {e("groupChr", e("e", r("x"))), "\\underbrace{x}"},
      {e("groupChr", "<m:groupChrPr><m:chr m:val=\"→\"/></m:groupChrPr>" + e("e", r("x"))), "\\vec{x}"},
      {e("eqArr", e("e", r("a&amp;b")) + e("e", r("c&amp;d"))),
       "\\begin{aligned} a & b \\\\ c & d \\end{aligned}"},
      {e("eqArr", e("e", r("a")) + e("e", r("b"))), "\\begin{gathered} a \\\\ b \\end{gathered}"},
      {e("m", e("mr", e("e", r("a")) + e("e", r("b"))) + e("mr", e("e", r("c")) + e("e", r("d")))),
       "\\begin{matrix} a & b \\\\ c & d \\end{matrix}"},
      {"<m:r><m:rPr><m:nor/></m:rPr><m:t>a_b</m:t></m:r>", "\\text{a\\_b}"},
      {"<m:r><m:rPr><m:nor m:val=\"0\"/></m:rPr><m:t>a</m:t></m:r>", "a"},
      {"<m:r><m:rPr><m:sty m:val=\"b\"/></m:rPr><m:t>x</m:t></m:r>", "\\mathbf{x}"},
      {"<m:r><m:rPr><m:scr m:val=\"double-struck\"/></m:rPr><m:t>R</m:t></m:r>", "\\mathbb{R}"},
      {r("ℝ𝑥"), "\\mathbb{R}x"},
      {"<w:del><m:r><m:t>gone</m:t></m:r></w:del><w:ins>" + r("kept") + "</w:ins>", "kept"},
      {r("f\u2061x"), "fx"},
      {r(" a  +  b "), "a + b"},
      {e("acc", e("e", r("x"))), "\\hat{x}"},
      {e("bar", "<m:barPr><m:pos m:val=\"top\"/></m:barPr>" + e("e", r("x"))), "\\overline{x}"},
  };
  // A mismatch does not stop the loop, so one run reports every failing case. The streamed input
  // tells which one failed, since all share this line. The left side is a std::string, so text is
  // compared, not pointers.
  for (const auto& c : cases) EXPECT_EQ(tex(c.omml), c.tex) << c.omml;
}

TEST(OfficeMath, EquationParagraphs) {
  XmlElement root = parse_xml(
      R"(<m:oMathPara xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"><m:oMath><m:r><m:t>a</m:t></m:r></m:oMath><m:oMath><m:r><m:t>b</m:t></m:r></m:oMath></m:oMathPara>)");
  // Each m:oMath becomes its own entry, in document order. The extra parentheses keep the comma
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ(omml_to_latex_list(*root.child_elements()[0]), (std::vector<std::string>{"a", "b"}));
}

// Declares MathML as the default namespace, so the fragments can use plain names such as mi
// without a prefix.
std::string mathml(const std::string& inner) {
  XmlElement root = parse_xml(R"(<math xmlns="http://www.w3.org/1998/Math/MathML">)" + inner + "</math>");
  return mathml_to_tex(*root.child_elements()[0]);
}

// Sibling results are joined directly, as in E=mc^{2}, and an mrow groups several items into one
// argument, as in the denominator b+1. The annotation inside semantics must not reach the output.
// Matrix spacing differs from the Office math form: there is no space after \begin{matrix} or
// before \end{matrix}.
TEST(MathMl, Constructs) {
  struct Case {
    std::string mathml;
    const char* tex;
  };
  const std::vector<Case> cases = {
      {"<mi>E</mi><mo>=</mo><mi>m</mi><msup><mi>c</mi><mn>2</mn></msup>", "E=mc^{2}"},
      {"<mfrac><mi>a</mi><mrow><mi>b</mi><mo>+</mo><mn>1</mn></mrow></mfrac>", "\\frac{a}{b+1}"},
      {"<msqrt><mi>x</mi></msqrt><mroot><mi>y</mi><mn>3</mn></mroot>", "\\sqrt{x}\\sqrt[3]{y}"},
      {"<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>", "x_{i}^{2}"},
      {"<munderover><mo>∑</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>n</mi></munderover><mi>i</mi>",
       "\\sum_{i=1}^{n}i"},
      {"<mover><mi>x</mi><mo>^</mo></mover>", "\\hat{x}"},
      {"<mi>sin</mi><mi>α</mi>", "\\sin\\alpha"},
      {"<mfenced><mi>a</mi><mi>b</mi></mfenced>", "\\left(a,b\\right)"},
      {"<mtext>if x</mtext>", "\\text{if x}"},
      {"<semantics><mrow><mi>x</mi></mrow><annotation encoding=\"StarMath 5.0\">x</annotation></semantics>",
       "x"},
      {"<mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>0</mn></mtd></mtr><mtr><mtd><mn>0</mn></mtd><mtd><mn>1</"
       "mn></mtd>"
       "</mtr></mtable>",
       "\\begin{matrix}1 & 0 \\\\ 0 & 1\\end{matrix}"},
  };
  for (const auto& c : cases) EXPECT_EQ(mathml(c.mathml), c.tex) << c.mathml;
}

}  // namespace
}  // namespace parchy
