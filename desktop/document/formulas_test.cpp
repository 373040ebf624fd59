#include "desktop/document/formulas.h"

#include <gtest/gtest.h>

namespace varo_desktop::document {
namespace {

TEST(ReaderFormulas, KnownFormulasBecomePicturesInPlace) {
  const std::vector<FormulaShown> known = {{"E=mc^2", false, "file:///c/a.png"},
                                           {"\\sum_i i", true, "file:///c/b.png"}};
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"inline", "质能 $E=mc^2$ 守恒", "质能 ![公式](<file:///c/a.png>) 守恒"},
      {"display", "$$\\sum_i i$$", "![公式](<file:///c/b.png>)"},
      {"twice", "$E=mc^2$, $E=mc^2$", "![公式](<file:///c/a.png>), ![公式](<file:///c/a.png>)"},
      {"unknown stays", "$x+y$ 和 $E=mc^2$", "$x+y$ 和 ![公式](<file:///c/a.png>)"},
      {"inline tex written as display stays", "$$E=mc^2$$", "$$E=mc^2$$"},
      {"escaped dollar", "\\$E=mc^2$", "\\$E=mc^2$"},
      {"inside inline code", "`$E=mc^2$` 与 $E=mc^2$", "`$E=mc^2$` 与 ![公式](<file:///c/a.png>)"},
      {"inside a fence", "```\n$E=mc^2$\n```\n", "```\n$E=mc^2$\n```\n"},
      {"three dollars", "$$$E=mc^2$$$", "$$$E=mc^2$$$"},
      {"no dollars", "无公式", "无公式"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_formula_pictures(c.in, known), c.out) << c.name;
}

TEST(ReaderFormulas, TheAnswerGivesTheDrawnOnesWithSafeUrls) {
  auto got = formulas_read(R"({"folder":"/c","formulas":[
    {"tex":"a^2","display":false,"picture":"/c/my pics/(x).png","width":10,"height":8},
    {"tex":"\\frac{a","display":false,"picture":null,"error":"未覆盖的 LaTeX 命令"},
    {"tex":"b","display":true,"picture":"/c/公式/b.png"}]})");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].url, "file:///c/my%20pics/%28x%29.png");
  EXPECT_FALSE(got[0].display);
  EXPECT_EQ(got[1].url, "file:///c/公式/b.png");
  EXPECT_TRUE(got[1].display);
  EXPECT_THROW(formulas_read("[]"), std::runtime_error);
  EXPECT_THROW(formulas_read("not json"), std::runtime_error);
}

}  // namespace
}  // namespace varo_desktop::document
