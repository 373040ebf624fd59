/*
 * Runs the formula rewriting over tables of source and expected output: whole conversions,
 * refusals, the environment pass alone and the small string helpers. Expected strings are compared
 * exactly, so a space gained or lost in the typst text counts as a failure. The whole chain is
 * covered first, and the later tests call single passes directly, which shows which pass a change
 * has touched.
 */
#include "core/export/typst/latex_math.h"

#include <gtest/gtest.h>

namespace varo::typst {
namespace {

// In the refusal table the second field holds the expected reason, since MathConversion returns
// both outcomes in the same text field.
struct Case {
  const char* latex;
  const char* typst;
};

// Several rows guard one another: 2E+8 becomes a power of ten while 1e5 inside \text stays as
// typed, and \left( loses its \left while \leftarrow remains an arrow. A change to the order of
// the rewrites tends to show up in such pairs.
TEST(LatexMath, ConvertsFormulas) {
  const Case cases[] = {
      {R"(\frac{a}{b})", "frac(a, b)"},
      {R"(\frac {a} {b})", "frac(a, b)"},
      {R"(\dfrac{1}{2})", "frac(1, 2)"},
      {R"(\sqrt[3]{x})", "root(3, x)"},
      {R"(\sqrt 2)", "sqrt(2)"},
      {R"(\sqrt{x})", "sqrt(x)"},
      {R"(\text{if }x)", "\"if \"x"},
      {R"(\mathbb{R})", "bb(R)"},
      {R"(\hat x)", "hat x"},
      {R"(\left(\frac{a}{b}\right))", "(frac(a, b))"},
      {R"(\leftarrow)", "<-"},
      {R"(\alpha\beta)", "alpha beta"},
      {R"(x_{i+1}^{2})", "x_(i+1)^(2)"},
      {R"(x _ i)", "x_i"},
      {R"(1.5e-3)", "1.5 times 10^(-3)"},
      {R"(2E+8)", "2 times 10^8"},
      {R"(\text{1e5})", "\"1e5\""},
      {R"(a\\b)", "a \\ b"},
      {R"(\varphi)", "phi.alt"},
      {R"(\bigl( x \bigr))", "( x )"},
      {R"(a \equiv b)", "a equiv b"},
      {R"(\mho)", "℧"},
      {R"(a \leadsto b \lhd c)", "a arrow.r.squiggly b lt.tri c"},
      {R"(\infty)", "infinity"},
      {R"(\partial)", "diff"},
      {R"(\epsilon)", "epsilon"},
      {R"(xy)", "x y"},
      {R"(\sin x)", "sin x"},
      {R"(sinx)", "sin x"},
      {R"(2x)", "2 x"},
      {R"(x2)", "x 2"},
      {R"(\vec{v})", "arrow(v)"},
      {R"(\binom{n}{k})", "binom(n, k)"},
      {R"(\operatorname{sgn} x)", "upright(\"sgn\") x"},
      {R"(\boxed{E=mc^2})", "E=m c^2"},
      {R"(\underset{x}{\max})", "max_(x)"},
      {R"(\overset{!}{=})", "=^(!)"},
      {R"(a \cdot b)", "a  dot.c  b"},
      {R"(\sum_{i=1}^{n} i)", "sum_(i=1)^(n) i"},
      {R"(a\,b\;c\!d)", "a thin b thick c d"},
      {R"(x \tag{1})", "x "},
      {R"(\iint_D f)", "integral.double_D f"},
      {R"(\mathbf{x})", "bold(x)"},
      {R"(\begin{pmatrix} 1 & 2 \\ 3 & 4 \end{pmatrix})", "mat(delim: \"(\", 1, 2; 3, 4)"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed source names the row
  // that failed.
  for (const auto& c : cases) {
    auto r = latex_math_to_typst(c.latex);
    EXPECT_TRUE(r.ok) << c.latex << " -> " << r.text;
    EXPECT_EQ(r.text, c.typst) << c.latex;
  }
}

// Reasons quote the text as it stands when the refusal happens, not the source: \frac a b has
// already lost a space and is reported as \fraca. A formula of blanks is refused too, not turned
// into empty math.
TEST(LatexMath, RefusesWithReasons) {
  const Case cases[] = {
      {"   ", "空公式"},
      {R"(\newcommand{\R}{\mathbb R})", "不支持自定义命令（\\newcommand / \\def）"},
      {R"(\def \x{1})", "不支持自定义命令（\\newcommand / \\def）"},
      {R"(\foo)", "未覆盖的 LaTeX 命令: \\foo"},
      {R"(\frac a b)", "未覆盖的 LaTeX 命令: \\fraca"},
      {R"(\begin{equation} x \end{equation})", "不支持的 LaTeX 环境: equation（typst 对齐语义不同）"},
      {R"(\begin{foo} x \end{foo})", "不支持的 LaTeX 环境: foo"},
      {R"(\begin{matrix} a)", "\\begin{matrix} 缺少配对 \\end"},
      {R"(\begin{matrix a)", "\\begin{ 缺少配对 `}`"},
  };
  for (const auto& c : cases) {
    auto r = latex_math_to_typst(c.latex);
    EXPECT_FALSE(r.ok) << c.latex << " -> " << r.text;
    EXPECT_EQ(r.text, c.typst) << c.latex;
  }
}

// Commands inside the cells stay LaTeX here, as x\le 0 in the cases row shows. Nested aligned
// blocks flatten into one sequence of lines.
TEST(LatexMath, Environments) {
  const Case cases[] = {
      {R"(\begin{pmatrix} 1 & 2 \\ 3 & 4 \end{pmatrix})", "mat(delim: \"(\", 1, 2; 3, 4)"},
      {R"(\begin{matrix}\end{matrix})", "mat(delim: #none)"},
      {R"(\begin{array}{cc} a & b \end{array})", "mat(delim: #none, a, b)"},
      {R"(\begin{Bmatrix} a \end{Bmatrix})", "mat(delim: \"{\", a)"},
      {R"(\begin{cases} x & x>0 \\ -x & x\le 0 \end{cases})", R"(cases(x x>0, -x x\le 0))"},
      {R"(\begin{aligned} a &= b \\ c &= d \notag \end{aligned})", "a &= b \\\nc &= d"},
      {R"(\begin{align} x \end{align})", "x"},
      {R"(\begin{aligned} \begin{aligned} a \\ b \end{aligned} \\ c \end{aligned})", "a \\\nb \\\nc"},
      {"no environment", "no environment"},
  };
  for (const auto& c : cases) {
    auto r = latex_environments(c.latex);
    EXPECT_TRUE(r.ok) << c.latex << " -> " << r.text;
    EXPECT_EQ(r.text, c.typst) << c.latex;
  }
}

TEST(LatexMath, Helpers) {
  // Positions are byte offsets from 0: the inner braces raise and lower the depth, so the match
  // for the first brace is the one at 6.
  EXPECT_EQ(latex_find_group_end("{a{b}c}", 0, '{', '}'), 6u);
  EXPECT_EQ(latex_find_group_end("{a{b}c", 0, '{', '}'), std::nullopt);
  // One backslash before the # escapes it; in the next check two backslashes form a row break and
  // leave the # bare.
  EXPECT_TRUE(latex_is_escaped(R"(a\#)", 2));
  EXPECT_FALSE(latex_is_escaped(R"(a\\#)", 3));
  EXPECT_EQ(latex_split_rows(R"( a \\  \\ b )"), (std::vector<std::string>{"a", "b"}));
  // A command matches only as a whole name, so \notagged survives.
  EXPECT_EQ(latex_remove_command(R"(\notag x \notagged)", R"(\notag)"), R"( x \notagged)");
  EXPECT_EQ(latex_one_arg(R"(\hatx \hat{y} \hat)", R"(\hat)", "hat"), R"(\hatx hat(y) hat)");
  // Only the first backslash is examined for an uncovered command.
  EXPECT_TRUE(latex_math_to_typst(R"(\\ \foo)").ok);
  // With the second group absent the text comes back unchanged.
  EXPECT_EQ(latex_two_arg(R"(\frac{a})", R"(\frac)", "frac"), R"(\frac{a})");
}

}  // namespace
}  // namespace varo::typst
