#include "desktop/reader/math_view.h"

#include <gtest/gtest.h>

namespace varo_desktop::reader {
namespace {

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
  };
  for (const auto& c : cases) EXPECT_EQ(math_for_view(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace varo_desktop::reader
