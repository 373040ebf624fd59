/*
 * Drives the editor's state functions in the order the window would: open or copy, settle the
 * answer, type, save, settle again. Hand-written JSON stands in for varo's answers, so these tests
 * start no process and check the state, the built command line and the user texts directly. A
 * settle call has to carry the generation of the request it answers, which is why the tests pass
 * on the one from the returned ask or call, or from the state itself. The last test differs: it
 * runs the real program in a test environment to show that text and form convert into each other.
 */
#include "desktop/shell/recipes/editor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/cli/run.h"
#include "desktop/records/records.h"
#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::shell::recipes {
namespace {

using nlohmann::json;

// `recipe info` of a user's recipe with two steps, the first commented.
const char* kInfo = R"({"name":"notes","description":"合并","source":"user","yaml":"name: notes\n",
  "form":{"name":"notes","description":"合并","steps":"steps:\n  - id: merge\n"},
  "params":[],"step_params":["who"],
  "steps":[{"id":"merge","action":"合并成一份","billed":false},{"id":"tidy","action":"版式优化","billed":false}],
  "steps_form":[
    {"comments":true,"fields":{"args":[],"billed":false,"id":"merge","input":{"kind":"input"},"produces":"md","run":"tools.merge"},"id":"merge","index":0,"only_raw":null,"raw":"  - id: merge # 合并\n"},
    {"comments":false,"fields":{"args":[{"name":"style","value":"a"}],"billed":false,"id":"tidy","input":{"id":"merge","kind":"step"},"produces":"md","run":"tools.lint"},"id":"tidy","index":1,"only_raw":null,"raw":"  - id: tidy\n"}]})";

// Goes through the two-phase opening: the open call leaves the state at status 1 (loading), and
// only the settle with the same generation fills in form, inputs and baseline. The tests that use
// it therefore start from an editor whose saved and current texts agree.
RecipesState opened_for_edit() {
  RecipesState s;
  auto ask = recipe_open(s, RecipesState::Edit, "notes");
  EXPECT_TRUE(ask && !ask->as_copy);
  EXPECT_EQ(s.status, 1);
  recipe_load_settle(s, ask->generation, false, recipe_info_read(kInfo, "notes"));
  return s;
}

TEST(RecipeEditor, UnsavedChangesOfNewAndEditedRecipes) {
  RecipesState s;
  EXPECT_FALSE(recipe_open(s, RecipesState::New, ""));
  EXPECT_EQ(recipe_editor_title(s), "新建编排");
  // The name here is an ASCII space plus U+3000, the full-width space that Chinese input methods
  // type. Blanks alone are no unsaved change, so the blank trimming has to know this character
  // too.
  recipe_input_changed(s, 0, " \xE3\x80\x80");
  EXPECT_FALSE(recipe_unsaved_name(s));
  recipe_input_changed(s, 1, "只写了说明");
  // With the name still blank, the unsaved recipe is reported under a fixed label instead of an
  // empty name.
  EXPECT_EQ(recipe_unsaved_name(s), "新建的编排");
  recipe_open(s, RecipesState::New, "");  // opening what is open closes it
  EXPECT_FALSE(s.target);

  auto e = opened_for_edit();
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.steps.mode, recipe_steps::Mode::Form);
  EXPECT_EQ(recipe_editor_title(e), "编辑「notes」");
  EXPECT_FALSE(recipe_unsaved_name(e));
  // A change in the form alone counts.
  e.steps.steps[1].inputs = {{"style", "b"}};
  EXPECT_EQ(recipe_unsaved_name(e), "notes");
  // The steps part of a snapshot is more than the typed text: a form that differs from what was
  // loaded leaves a trailing \x01 in it. That makes the snapshot compare unequal to the baseline
  // although no text input changed.
  EXPECT_EQ(recipe_form_snapshot(e).steps.back(), '\x01');
}

TEST(RecipeEditor, SavesAskOnceAboutCommentsAndSendTheForm) {
  auto e = opened_for_edit();
  EXPECT_FALSE(recipe_editor_view(e, {}, {})["save_enabled"]);  // nothing changed: the button is off
  // The target is set by hand, without opening, to show that the View target alone is enough for a
  // save to give no command.
  RecipesState v;
  v.target = std::make_pair(RecipesState::View, std::string("x"));
  EXPECT_FALSE(recipe_save(v));

  e = opened_for_edit();
  e.steps.steps[0].inputs = {{"output", "x.md"}};  // the commented step changes
  EXPECT_FALSE(recipe_save(e));
  // The warning holds step numbers as the user counts them: the step at index 0 is listed as 1.
  // Step 2 is missing from the list because it was not changed.
  EXPECT_EQ(e.rewrite_warned, (std::vector<uint64_t>{1}));
  EXPECT_EQ(recipe_status_line(e, {}),
            "第 1 步的注释会去掉（按表单重写）；再点一次「保存」或「看原文」照做。");
  // The second save passes because the steps that would lose comments are the same ones already in
  // `rewrite_warned`.
  auto call = recipe_save(e);  // the same list: it saves
  ASSERT_TRUE(call);
  // The byte count is the size of the JSON record sent on standard input, announced ahead so it
  // has to match `input` exactly. `--replace` names the recipe as it was opened, and the final `-`
  // after `--` stands where the file would be.
  EXPECT_EQ(call->args,
            (std::vector<std::string>{"recipe", "save", "--json",
                                      "--bytes=" + std::to_string(call->input->size()), "--name=notes",
                                      "--description=合并", "--steps-json", "--replace=notes", "--", "-"}));
  json record = json::parse(*call->input);
  // An untouched step travels as a reference to its row in the loaded text, here {"keep":1} for
  // index 1, so its raw lines need no rewriting. Only the changed step at index 0 is spelled out
  // with its arguments.
  EXPECT_EQ(record["steps"][1], json({{"keep", 1}}));
  EXPECT_EQ(record["steps"][0]["args"][0]["value"], "x.md");
  EXPECT_EQ(e.status, 4);
  EXPECT_FALSE(recipe_unsaved_name(e));  // saving: nothing to guard

  // Failures: a rule's text with its line and step; another code's text.
  auto failed = [](std::string object) {
    return cli::RunFailure{std::move(object), cli::RunError::exit(1, std::string("invalid_content"), "")};
  };
  auto d = recipe_save_settle(
      e, call->generation, false,
      failed(R"({"code":"invalid_content","rule":"undeclared_param","line":3,"step":"tidy"})"));
  // `applied` says that the answer belonged to the current generation and was taken in, not that
  // the save worked: it is true here for a failure.
  EXPECT_TRUE(d.applied);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.error, "用到了没有定义的参数。");
  EXPECT_EQ(e.error_line, 3u);
  EXPECT_EQ(e.error_step, "tidy");
  auto view = recipe_editor_view(e, VerbList{1, {}, "", false}, {});
  EXPECT_EQ(view["step_rows"][1]["error"], "用到了没有定义的参数。");  // on its step, not in the footer
  EXPECT_EQ(view["step_rows"][1]["fields"][0]["name"], "style");
  EXPECT_FALSE(view["step_rows"][1]["fields"][0]["invalid"]);
  // Views are values built on demand. The `view` taken above keeps the state before this edit, so
  // the later check on its footer error still speaks of the first failure.
  e.steps.steps[1].inputs["style"] = "a\nb";  // pasted over two lines: cannot go as one value
  EXPECT_TRUE(recipe_editor_view(e, VerbList{1, {}, "", false}, {})["step_rows"][1]["fields"][0]["invalid"]);
  EXPECT_EQ(view["error"], "");
  // The limit in the text comes from the error object (40 here), while a rule the table does not
  // know falls back to a general sentence instead of showing its code.
  EXPECT_EQ(save_error_text(std::string(R"({"code":"invalid_content","rule":"name_too_long","limit":40})"),
                            cli::RunError::exit(1, std::nullopt, ""), false),
            "名称太长，最多 40 个字。");
  EXPECT_EQ(save_error_text(std::string(R"({"code":"invalid_content","rule":"something_new"})"),
                            cli::RunError::exit(1, std::nullopt, ""), false),
            "写法不对。");
  EXPECT_NE(save_error_text(std::string(R"({"code":"name_taken","message":"taken"})"),
                            cli::RunError::exit(1, std::string("name_taken"), ""), false)
                .find("已经有一份编排叫这个名字"),
            std::string::npos);

  // An answer of an older generation changes nothing; the current one closes.
  auto again = recipe_save(e);
  ASSERT_TRUE(again);
  // A late answer is dropped by its generation alone, even though it reports success; the status
  // stays at 4 until the matching one arrives.
  EXPECT_FALSE(recipe_save_settle(e, again->generation - 1, false, std::string(R"({"path":"/p"})")).applied);
  EXPECT_EQ(e.status, 4);
  auto ok = recipe_save_settle(e, again->generation, false,
                               std::string(R"({"path":"/r/notes.yaml","name":"notes"})"));
  EXPECT_EQ(ok.saved_name, "notes");
  EXPECT_EQ(e.just_saved, "notes");
  EXPECT_FALSE(e.target);
}

TEST(RecipeEditor, CopiesRawOnlyRecipesRemovalAndBuiltinNames) {
  RecipesState s;
  auto ask = recipe_copy(s, "pdf2zh");
  ASSERT_TRUE(ask && ask->as_copy);
  // The answer's name differs from the copied one on purpose. It shows that the suggested name is
  // built from the answer ("notes"), while the title keeps the source that was asked for
  // ("pdf2zh").
  recipe_load_settle(s, ask->generation, true, recipe_info_read(kInfo, "notes"));
  EXPECT_EQ(s.inputs.name, "notes（我的）");
  EXPECT_EQ(recipe_editor_title(s), "改一份「pdf2zh」");
  EXPECT_EQ(s.target->first, RecipesState::New);
  auto call = recipe_save(s);
  ASSERT_TRUE(call);
  // A copy is a new recipe, so its save must not carry a replace option for the recipe it came
  // from.
  EXPECT_EQ(std::count(call->args.begin(), call->args.end(), "--replace=pdf2zh"), 0);

  // A recipe without a form is its whole text, saved without name and description.
  RecipesState raw;
  auto r = recipe_open(raw, RecipesState::Edit, "odd");
  recipe_load_settle(
      raw, r->generation, false,
      recipe_info_read(
          R"({"name":"odd","description":"","source":"user","yaml":"name: odd\nsteps: []\n","form":null,
                                          "params":[],"steps":[],"steps_form":null,"step_params":[]})",
          "odd"));
  EXPECT_TRUE(raw.raw_only);
  EXPECT_EQ(raw.steps.mode, recipe_steps::Mode::Raw);
  recipe_input_changed(raw, 2, "name: odd\nsteps:\n  - id: a\n");
  auto raw_call = recipe_save(raw);
  ASSERT_TRUE(raw_call);
  // 27 is the length of the typed text: 10 bytes for the name line, 7 for "steps:" and 10 for the
  // step line, newlines included. Without `--steps-json`, `--name` and `--description`, the input
  // is taken as the whole recipe.
  EXPECT_EQ(raw_call->args,
            (std::vector<std::string>{"recipe", "save", "--json", "--bytes=27", "--replace=odd", "--", "-"}));
  EXPECT_EQ(recipe_editor_view(raw, {}, {})["show_fields"], false);
  EXPECT_TRUE(recipe_editor_view(raw, {}, {})["toggle"].is_null());

  RecipesState rm;
  recipe_open(rm, RecipesState::Remove, "old");
  auto rm_call = recipe_save(rm);
  ASSERT_TRUE(rm_call && rm_call->remove);
  EXPECT_EQ(rm_call->args, (std::vector<std::string>{"recipe", "rm", "--json", "--", "old"}));
  auto removed =
      recipe_save_settle(rm, rm_call->generation, true, std::string(R"({"path":"/trash/old.yaml"})"));
  EXPECT_EQ(removed.removed_name, "old");

  RecipesState n;
  recipe_open(n, RecipesState::New, "");
  // The blanks around the name must not hide the clash: it is compared trimmed with the built-in
  // recipe's name.
  recipe_input_changed(n, 0, " pdf2zh ");
  std::vector<records::RecipeSummary> list{{"pdf2zh", std::nullopt, "", records::RecipeSource::Builtin},
                                           {"mine", std::nullopt, "", records::RecipeSource::User}};
  EXPECT_EQ(recipe_status_line(n, list), "存下去会顶替内置的「pdf2zh」。");
  recipe_input_changed(n, 0, "mine");
  // One of the user's own recipes gives no such notice, and the line is then a single space rather
  // than empty.
  EXPECT_EQ(recipe_status_line(n, list), " ");
  // A form with a step that runs nothing is refused before any command.
  recipe_steps::step_add(n.steps);
  EXPECT_FALSE(recipe_save(n));
  EXPECT_EQ(n.error, "第 1 步还没选做什么。");
}

TEST(RecipeEditor, AnAiWrittenRecipeIsEstimatedThenWritten) {
  RecipesState s;
  EXPECT_FALSE(recipe_assist_estimate(s, " \xE3\x80\x80"));
  EXPECT_EQ(s.assist_error, "先写一句要它做什么。");
  auto text = recipe_assist_estimate(s, " 把网页转成笔记 ");
  ASSERT_EQ(text, "把网页转成笔记");
  EXPECT_EQ(s.status, 2);
  EXPECT_THROW(assist_estimate_read(*text, R"({"estimate":{"expected":3}})"), records::ReadError);
  auto offer = assist_estimate_read(*text, R"({"estimate":{"expected_mc":1200,"prededuct_mc":3000}})");
  // The estimate call returns only the text, so the generation for the answer is read from the
  // state after the call.
  recipe_assist_estimate_settle(s, s.generation, offer);
  EXPECT_EQ(s.status, 0);
  ASSERT_TRUE(s.assist_offer);
  // The confirm step returns the text kept in the offer, so the recipe is written for exactly what
  // was estimated.
  EXPECT_EQ(recipe_assist_confirm(s), "把网页转成笔记");
  EXPECT_EQ(s.status, 3);
  EXPECT_FALSE(recipe_editor_cancel(s));  // writing: the editor stays
  EXPECT_THROW(recipe_assist_read(R"({"yaml":"  "})"), records::ReadError);
  // This answer has no "source", "params" or "steps", which the reader for AI-written recipes
  // accepts; a blank "yaml" it refuses, as checked just above.
  auto written = recipe_assist_read(
      R"({"name":"ai-recipe","description":"","yaml":"name: ai-recipe\nsteps: []\n",
          "form":{"name":"ai-recipe","description":"","steps":"steps: []\n"},"steps_form":[],"step_params":[]})");
  recipe_assist_confirm_settle(s, s.generation, written);
  ASSERT_TRUE(s.target);
  // The written recipe lands in the editor as a new, unsaved one, so it still takes an ordinary
  // save to store it.
  EXPECT_EQ(s.target->first, RecipesState::New);
  EXPECT_TRUE(s.from_assist);
  EXPECT_EQ(s.inputs.name, "ai-recipe");
  EXPECT_EQ(recipe_editor_title(s), "新建编排");
  EXPECT_EQ(assist_error_text(std::string(R"({"code":"too_long","message":"x"})"),
                              cli::RunError::exit(1, std::string("too_long"), "")),
            "描述太长了，最多 300 字。");
}

// The editor's switch between text and form runs the real dry run: the
// text splits into rows, and rows kept as they are join back into it.
TEST(RecipeEditor, DryRunSplitsAndJoinsThroughTheProgram) {
  // The scoped environment has to be in place before the first run, since the child process takes
  // its settings from it, and it lasts until the test ends.
  varo::testing::VaroEnv env;
  varo_desktop::testing::ScopedEnv scoped(env.env);
  auto program = varo::testing::varo_program();
  const std::string text =
      "params:\n  - name: 语言\nsteps:\n  - id: a   # 取来\n    run: acquire\n    with: [\"{{ input }}\"]\n";
  auto split = recipe_precheck_run(text, false, cli::new_token(), program);
  ASSERT_TRUE(split.ok()) << cli::run_error_detail(split.error().error);
  // The split must hand the text back byte for byte, comment and spacing included, because the
  // join below is compared with the same string.
  EXPECT_EQ(split.value().steps, text);
  ASSERT_TRUE(split.value().steps_form);
  ASSERT_EQ(split.value().steps_form->size(), 1u);
  EXPECT_EQ(split.value().steps_form->at(0).id, "a");
  EXPECT_TRUE(split.value().steps_form->at(0).comments);
  EXPECT_EQ(split.value().step_params, std::vector<std::string>{"语言"});

  recipe_steps::StepForm kept;
  // `keep` is the index of the row in the original text. One kept row with no edits must therefore
  // give that text back, with the params block before the steps still there.
  kept.keep = 0;
  auto joined =
      recipe_precheck_run(recipe_steps::recipe_form_json(text, {kept}), true, cli::new_token(), program);
  ASSERT_TRUE(joined.ok()) << cli::run_error_detail(joined.error().error);
  EXPECT_EQ(joined.value().steps, text);

  // A record that is not one: the program refuses it with its own reason.
  auto refused = recipe_precheck_run("{", true, cli::new_token(), program);
  ASSERT_FALSE(refused.ok());
  // Shape is the kind for an answer that could not be read. Any other kind here shows that the
  // program itself turned the record down.
  EXPECT_NE(refused.error().error.kind, cli::RunError::Kind::Shape);
}

}  // namespace
}  // namespace varo_desktop::shell::recipes
