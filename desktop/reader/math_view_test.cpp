/*
 * Drives math_for_view and formula_spans with literal Markdown and compares the results exactly.
 * The first test passes no pictures, so what counts as a formula falls back to code style; the
 * second passes three known pictures and expects them only where TeX and display flag both match.
 * The third looks at the byte offsets themselves.
 */
#include "desktop/reader/math_view.h"

#include <gtest/gtest.h>

namespace varo_desktop::reader {
namespace {

// The whole text is compared, so a case that stays as written shows that its dollars opened
// nothing. A formula holding one backtick needs two around it, since a single one would end the
// code span inside the formula.
TEST(MathView, FormulasShowAsWrittenInCodeStyle) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"没有公式的段落。", "没有公式的段落。"},
      {"质能 $E = mc^2$ 关系", "质能 `$E = mc^2$` 关系"},
      {"下标 $a_1 * b_2$ 不是强调", "下标 `$a_1 * b_2$` 不是强调"},
      {"括号 \\(x^2\\) 也算", "括号 `\\(x^2\\)` 也算"},
      {"价格 $5 和 $6 不是公式", "价格 $5 和 $6 不是公式"},  // a blank before the closing dollar
      {"从 $x$2 起", "从 $x$2 起"},                          // a digit after the closing dollar
      {"转义 \\$x\\$ 不动", "转义 \\$x\\$ 不动"},
      {"代码 `$x$` 不动", "代码 `$x$` 不动"},
      {"反引号 $a`b$", "反引号 ``$a`b$``"},
      {"$$\\sum_i x_i$$", "```\n$$\\sum_i x_i$$\n```"},
      {"前\n$$\n\\int_0^1 f\n$$\n后", "前\n```\n$$\n\\int_0^1 f\n$$\n```\n后"},
      {"\\[\na_b\n\\]", "```\n\\[\na_b\n\\]\n```"},
      {"$$\n没有收尾", "$$\n没有收尾"},                              // never closed: as written
      {"```\n$a_b$\n```\n再 $c_d$", "```\n$a_b$\n```\n再 `$c_d$`"},  // a code block stays
      {"    $a_b$ 缩进代码", "    $a_b$ 缩进代码"},
      {"行内 $$x_1$$ 与 $$y$$", "行内 `$$x_1$$` 与 `$$y$$`"},
      {"$$a$$ 和 $$b$$", "`$$a$$` 和 `$$b$$`"},  // two on a line that starts with one
      {"$$$x_1$$$", "$$$x_1$$$"},                // three dollars open nothing
  };
  for (const auto& c : cases) EXPECT_EQ(math_for_view(c.in), c.want) << c.in;
}

TEST(MathView, DrawnFormulasBecomePicturesInPlace) {
  // The TeX is matched as it stands between the marks, so the third entry carries the line breaks
  // after the opening and before the closing $$. The display flag counts too: E=mc^2 is known only
  // as inline, so $$E=mc^2$$ still comes out as a code block.
  const std::vector<FormulaShown> known = {{"E=mc^2", false, "file:///c/a.png"},
                                           {"\\sum_i i", true, "file:///c/b.png"},
                                           {"\n\\int_0^1 f\n", true, "file:///c/c.png"}};
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"inline", "质能 $E=mc^2$ 守恒", "质能 ![公式](<file:///c/a.png>) 守恒"},
      {"display", "$$\\sum_i i$$", "![公式](<file:///c/b.png>)"},
      {"display inside a line", "和 $$\\sum_i i$$ 式", "和 ![公式](<file:///c/b.png>) 式"},
      {"display over lines", "前\n$$\n\\int_0^1 f\n$$\n后", "前\n![公式](<file:///c/c.png>)\n后"},
      {"twice", "$E=mc^2$, $E=mc^2$", "![公式](<file:///c/a.png>), ![公式](<file:///c/a.png>)"},
      {"unknown as written", "$x+y$ 和 $E=mc^2$", "`$x+y$` 和 ![公式](<file:///c/a.png>)"},
      {"inline tex written as display", "$$E=mc^2$$", "```\n$$E=mc^2$$\n```"},
      {"escaped dollar", "\\$E=mc^2$", "\\$E=mc^2$"},
      {"inside inline code", "`$E=mc^2$` 与 $E=mc^2$", "`$E=mc^2$` 与 ![公式](<file:///c/a.png>)"},
      {"inside a fence", "```\n$E=mc^2$\n```\n", "```\n$E=mc^2$\n```\n"},
      {"three dollars", "$$$E=mc^2$$$", "$$$E=mc^2$$$"},
      {"no dollars", "无公式", "无公式"},
  };
  for (const auto& c : cases) EXPECT_EQ(math_for_view(c.in, known), c.out) << c.name;
}

TEST(MathView, SpansGiveTheTexBetweenTheMarks) {
  const std::string t = "甲 $a_1$ 乙\n$$\n b \n$$\n丙 \\(c\\)";
  const auto spans = formula_spans(t);
  // A fatal check, since the lines below index spans[0] to spans[2].
  ASSERT_EQ(spans.size(), 3u);
  auto tex = [&](const FormulaSpan& f) { return t.substr(f.tex_begin, f.tex_end - f.tex_begin); };
  EXPECT_EQ(tex(spans[0]), "a_1");
  EXPECT_FALSE(spans[0].display);
  EXPECT_EQ(tex(spans[1]), "\n b \n");
  EXPECT_TRUE(spans[1].display && spans[1].block);
  EXPECT_EQ(t.substr(spans[1].begin, spans[1].end - spans[1].begin), "$$\n b \n$$");
  EXPECT_EQ(tex(spans[2]), "c");
}

}  // namespace
}  // namespace varo_desktop::reader
