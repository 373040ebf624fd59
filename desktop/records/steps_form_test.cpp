/*
 * Exercises the JSON readers and the argument builder on answers written out in place, without
 * running varo. The first test covers rows that read, answers that hold none, and the exact error
 * text of malformed ones; the others cover parameter names and the dry run. Error texts are
 * compared whole, so a change of wording in the shared JSON reader shows up here as well.
 */
#include "desktop/records/steps_form.h"

#include <gtest/gtest.h>

#include "desktop/records/json_read.h"

namespace varo_desktop::records {
namespace {

using nlohmann::json;

// Gives the ReadError text for an answer, or an empty string when it reads without error. An
// answer in the bad table that suddenly reads therefore fails the comparison instead of passing
// unnoticed.
std::string prefixed(const std::string& answer) {
  try {
    // Plain json::parse would keep a single value for a repeated key, and the two duplicate cases
    // below could not fail.
    steps_form_read(rd::parse_keeping_duplicates(answer));
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

TEST(StepsForm, RowsAndTheirFailures) {
  // Row 0 has every field set, row 1 leaves the optional ones out, changes the key order and adds
  // an unknown key, and row 2 gives nulls. Absent and null must read alike, and the unknown
  // "extra" must be ignored.
  auto rows = steps_form_read(json::parse(R"({"steps_form":[
      {"index":0,"raw":"  - id: a\n","fields":{"id":"a","run":"tools.lint","billed":true},"id":"a","only_raw":null,"comments":true},
      {"raw":"  - x\n","index":1,"extra":5},
      {"index":2,"raw":"","fields":null,"id":null,"only_raw":"anchors","comments":false}]})"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].fields->run, "tools.lint");
  EXPECT_TRUE((*rows)[0].fields->billed);
  EXPECT_EQ((*rows)[0].id, "a");
  EXPECT_TRUE((*rows)[0].comments);
  EXPECT_FALSE((*rows)[1].fields);
  EXPECT_FALSE((*rows)[1].id);
  EXPECT_FALSE((*rows)[1].only_raw);
  EXPECT_FALSE((*rows)[1].comments);
  EXPECT_EQ((*rows)[1].index, 1u);
  EXPECT_EQ((*rows)[2].only_raw, "anchors");

  // The last two answers are not objects at all; they count as having no rows rather than as
  // errors.
  for (const char* none : {R"({})", R"({"steps_form":null})", R"([1])", R"("text")"})
    EXPECT_FALSE(steps_form_read(json::parse(none))) << none;

  struct Case {
    const char* answer;
    const char* message;
  } bad[] = {
      {R"({"steps_form":"steps"})", "steps_form：invalid type: string \"steps\", expected a sequence"},
      {R"({"steps_form":{}})", "steps_form：invalid type: map, expected a sequence"},
      {R"({"steps_form":[{"raw":""}]})", "steps_form：missing field `index`"},
      {R"({"steps_form":[{"index":0}]})", "steps_form：missing field `raw`"},
      {R"({"steps_form":[{"index":-1,"raw":""}]})", "steps_form：invalid value: integer `-1`, expected u64"},
      {R"({"steps_form":[{"index":1.5,"raw":""}]})",
       "steps_form：invalid type: floating point `1.5`, expected u64"},
      {R"({"steps_form":[{"index":0,"raw":"","index":1}]})", "steps_form：duplicate field `index`"},
      {R"({"steps_form":[{"index":0,"raw":"","fields":{"id":"a"}}]})", "steps_form：missing field `run`"},
      {R"({"steps_form":[{"index":0,"raw":"","comments":"yes"}]})",
       "steps_form：invalid type: string \"yes\", expected a boolean"},
      {R"({"steps_form":[3]})", "steps_form：invalid type: integer `3`, expected struct FormStep"},
      {R"({"steps_form":[],"steps_form":[]})", "steps_form：duplicate field `steps_form`"},
  };
  for (const auto& c : bad) EXPECT_EQ(prefixed(c.answer), c.message) << c.answer;
}

// The list is all or nothing: in the second case the 3 between two good names empties the result,
// so no shortened list can pass for the full one.
TEST(StepsForm, ParamsAreAllTextsOrNone) {
  struct Case {
    const char* answer;
    std::vector<std::string> params;
  } cases[] = {
      {R"({"step_params":["who","when"]})", {"who", "when"}},
      {R"({"step_params":["who",3,"when"]})", {}},
      {R"({"step_params":[]})", {}},
      {R"({})", {}},
      {R"({"step_params":"who"})", {}},
      {R"(["who"])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(step_params_read(json::parse(c.answer)), c.params) << c.answer;
}

TEST(StepsForm, DryRunArgumentsAndAnswer) {
  // Ten characters of three UTF-8 bytes each, so size() is 30: the argument counts bytes, not
  // characters.
  std::string text = "一二三四五六七八九十";
  EXPECT_EQ(steps_precheck_args(text.size(), false),
            (std::vector<std::string>{"recipe", "save", "--dry-run", "--json", "--bytes=30", "--", "-"}));
  EXPECT_EQ(steps_precheck_args(7, true),
            (std::vector<std::string>{"recipe", "save", "--dry-run", "--json", "--bytes=7", "--name=-",
                                      "--steps-json", "--", "-"}));
  auto p = steps_precheck_read(R"({"steps":"steps:\n  - id: a\n","steps_form":[{"index":0,"raw":"r"}],
                                  "step_params":["src"]})");
  EXPECT_EQ(p.steps, "steps:\n  - id: a\n");
  ASSERT_TRUE(p.steps_form);
  EXPECT_EQ(p.steps_form->at(0).raw, "r");
  EXPECT_EQ(p.step_params, std::vector<std::string>{"src"});
  // An empty "steps" text is accepted; what matters is that the key holds a string.
  EXPECT_FALSE(steps_precheck_read(R"({"steps":""})").steps_form);
  // The first two answers carry a valid "steps_form", which does not make up for a missing or null
  // "steps".
  for (const char* bad : {R"({"steps_form":[]})", R"({"steps":null,"steps_form":[]})", R"(["steps"])"}) {
    try {
      steps_precheck_read(bad);
      ADD_FAILURE() << bad;
    } catch (const ReadError& e) {
      EXPECT_STREQ(e.what(), "编排预检结果缺少步骤") << bad;
    }
  }
  // An error from the rows reaches the caller of the precheck instead of being turned into a
  // result without rows.
  EXPECT_THROW(steps_precheck_read(R"({"steps":"","steps_form":"x"})"), ReadError);
}

}  // namespace
}  // namespace varo_desktop::records
