/*
 * Checks that codes are found only by exact match and that each lookup uses its own table.
 */
#include "desktop/records/recipe_texts.h"

#include <gtest/gtest.h>

namespace varo_desktop::records {
namespace {

// A trailing space, capitals, an empty code and an unknown code must all give the general text.
TEST(RecipeTexts, RulesAreMatchedWhole) {
  struct Case {
    const char* rule;
    const char* text;
  } cases[] = {
      {"yaml", "写法不对，对照上下几行的缩进与冒号改一下。"},
      {"invalid", "写法不对，对照上下几行的缩进与冒号改一下。"},
      {"unknown_tool", "有一步要做的动作认不出，换一个。"},
      {"name_too_long", "名称太长，改短一些。"},
      {"undeclared_param", "用到了没有定义的参数。"},
      {"name_symbols", "名称里不能有 / \\ : * ? \" < > | 这几个符号。"},
      {"name_too_long ", "写法不对。"},
      {"YAML", "写法不对。"},
      {"", "写法不对。"},
      {"something_new", "写法不对。"},
  };
  for (const auto& c : cases) EXPECT_EQ(recipe_rule_text(c.rule), c.text) << c.rule;
  // Counts bytes to catch a wrong escape: 12 Chinese characters, the full stop included, at 3
  // bytes make 36, and 9 symbols with 10 spaces make 19, together 55.
  EXPECT_EQ(recipe_rule_text("name_symbols").size(), 55u);
}

// The same code gives different texts in the two tables, and a code known to one is unknown to the
// other.
TEST(RecipeTexts, AssistAndSaveTablesDiffer) {
  EXPECT_EQ(recipe_assist_error_text("too_long"), "描述太长了，最多 300 字。");
  EXPECT_EQ(recipe_save_error_text("too_long"), "内容太长了，删短一些再存。");
  EXPECT_EQ(recipe_assist_error_text("invalid_content"), "先写一句要它做什么。");
  EXPECT_EQ(recipe_save_error_text("invalid_content"), std::nullopt);
  EXPECT_EQ(recipe_save_error_text("size_mismatch"), "内容没传完整，没有存上，再点一次保存。");
  EXPECT_EQ(recipe_assist_error_text(""), std::nullopt);
  EXPECT_EQ(recipe_save_error_text(""), std::nullopt);
  EXPECT_EQ(recipe_save_error_text("Name_taken"), std::nullopt);
}

}  // namespace
}  // namespace varo_desktop::records
