/*
 * Checks recipe_info_read and recipe_form_read against JSON text written in the cases. The helper
 * answer() builds the text, and parse_keeping_duplicates turns it into a value for
 * recipe_info_read. One test walks a full and a minimal answer member by member. The next pins
 * each error text and, by combining faults, which check comes first. The last reads the form
 * alone, from plainly parsed JSON.
 */
#include "desktop/records/recipe_info.h"

#include <gtest/gtest.h>

#include "desktop/records/json_read.h"

namespace varo_desktop::records {
namespace {

// A well-formed answer for "notes" with `members` spliced in after the
// summary (a later member of the same name would be a duplicate, so the
// cases give the whole rest themselves).
std::string answer(const std::string& rest, const std::string& name = "notes") {
  // The summary members come first and `rest` is joined with a comma only when it isn't empty, so
  // an empty `rest` still gives valid JSON. Neither argument is escaped: both must already be
  // valid inside JSON.
  return R"({"name":")" + name + R"(","title":null,"description":"d","source":"user")" +
         (rest.empty() ? "" : "," + rest) + "}";
}

// Covers present and absent members at once: the second step has no `billed`, the first parameter
// has only a name, and the third has a null default. The step's `id` is a key RawStep has no field
// for, and it must not make the read fail.
const char* kFull =
    R"("yaml":"name: notes\n","steps":[{"id":"a","action":"合并","billed":true},{"action":"排版"}],
       "params":[{"name":"who"},{"name":"to","description":"目标","default":"en","required":true},{"name":"x","default":null}],
       "form":{"name":"notes","description":"d","steps":"steps:\n"},
       "steps_form":[{"index":0,"raw":"  - id: a\n"}],"step_params":["who"])";

// Gives the ReadError text, or "" when the read succeeds, so a case that is wrongly accepted shows
// up as a mismatch with its expected message. An exception of another type isn't caught and fails
// the test.
std::string failure(const std::string& text, const std::string& asked = "notes") {
  try {
    recipe_info_read(rd::parse_keeping_duplicates(text), asked);
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

TEST(RecipeInfoAnswer, ReadsEveryMember) {
  auto r = recipe_info_read(rd::parse_keeping_duplicates(answer(kFull)), "notes");
  EXPECT_EQ(r.yaml, "name: notes\n");
  ASSERT_EQ(r.steps.size(), 2u);
  EXPECT_EQ(r.steps[0].action, "合并");
  EXPECT_TRUE(r.steps[0].billed);
  EXPECT_FALSE(r.steps[1].billed);
  ASSERT_EQ(r.params.size(), 3u);
  EXPECT_EQ(r.params[0].description, "");
  EXPECT_FALSE(r.params[0].default_value);
  EXPECT_FALSE(r.params[0].required);
  EXPECT_EQ(r.params[1].default_value, "en");
  EXPECT_TRUE(r.params[1].required);
  // An explicit null default reads the same as an absent one.
  EXPECT_FALSE(r.params[2].default_value);
  ASSERT_TRUE(r.form);
  EXPECT_EQ(r.form->steps, "steps:\n");
  ASSERT_TRUE(r.steps_form);
  EXPECT_EQ(r.steps_form->size(), 1u);
  EXPECT_EQ(r.step_params, std::vector<std::string>{"who"});

  // Only `yaml` and `steps` are needed beyond the summary, and both may be empty. A null `form`
  // counts as absent, whereas a null `params` is refused in the next test.
  auto bare = recipe_info_read(rd::parse_keeping_duplicates(answer(R"("yaml":"","steps":[])")), "notes");
  EXPECT_EQ(bare.yaml, "");
  EXPECT_TRUE(bare.steps.empty());
  EXPECT_TRUE(bare.params.empty());
  EXPECT_FALSE(bare.form);
  EXPECT_FALSE(bare.steps_form);
  EXPECT_FALSE(
      recipe_info_read(rd::parse_keeping_duplicates(answer(R"("yaml":"","steps":[],"form":null)")), "notes")
          .form);
}

// The expected texts are compared whole. A missing or null `yaml` gives one message, but a missing
// `steps` and a null `steps` give two different ones. The name must equal the asked one byte for
// byte: "Notes" and "notes " both fail for "notes".
TEST(RecipeInfoAnswer, FailuresInTheirOrder) {
  struct Case {
    std::string text, asked, message;
  } cases[] = {
      {"[1]", "notes", "recipe info 的结果里没有 yaml"},
      {answer(R"("steps":[])"), "notes", "recipe info 的结果里没有 yaml"},
      {answer(R"("yaml":null,"steps":[])"), "notes", "recipe info 的结果里没有 yaml"},
      {answer(R"("yaml":"")"), "notes", "编排信息缺少步骤"},
      {answer(R"("yaml":"","steps":null)"), "notes", "invalid type: null, expected a sequence"},
      {answer(R"("yaml":"","steps":[{"billed":true}])"), "notes", "missing field `action`"},
      {answer(R"("yaml":"","steps":[],"params":null)"), "notes", "invalid type: null, expected a sequence"},
      {answer(R"("yaml":"","steps":[],"params":[{"name":"a","description":null}])"), "notes",
       "invalid type: null, expected a string"},
      {answer(R"("yaml":"","steps":[],"params":[{"description":"a"}])"), "notes", "missing field `name`"},
      {answer(R"("yaml":"","steps":[],"form":{"name":"n","description":""})"), "notes",
       "form：missing field `steps`"},
      {answer(R"("yaml":"","steps":[],"form":"x")"), "notes",
       "form：invalid type: string \"x\", expected struct Form"},
      {answer(R"("yaml":"","steps":[],"yaml":"")"), "notes", "duplicate field `yaml`"},
      // Every member well formed, but about another recipe.
      {answer(kFull, "Notes"), "notes", "问的是 notes，CLI 报的是 Notes"},
      {answer(kFull, "notes "), "notes", "问的是 notes，CLI 报的是 notes "},
      // The steps form fails before the name is looked at.
      {answer(R"("yaml":"","steps":[],"steps_form":"x")", "other"), "notes",
       "steps_form：invalid type: string \"x\", expected a sequence"},
      {R"({"yaml":"","steps":[],"source":"user"})", "notes", "missing field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.text, c.asked), c.message) << c.text;
}

TEST(RecipeInfoAnswer, FormOfAnAssistantAnswer) {
  using nlohmann::json;
  // An array has no form of its own, even when one of its elements does.
  for (const char* none : {R"({})", R"({"form":null})", R"([{"form":{}}])"})
    EXPECT_FALSE(recipe_form_read(json::parse(none))) << none;
  // The members may come in any order, and the unlisted `x` is ignored.
  auto f = recipe_form_read(json::parse(R"({"form":{"steps":"s","name":"n","description":"d","x":1}})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "n");
  EXPECT_EQ(f->description, "d");
  EXPECT_EQ(f->steps, "s");
}

}  // namespace
}  // namespace varo_desktop::records
