/*
 * Checks the JSON that recipe_card returns for hand-built rows and states. The tests drive
 * RunsState and RecipesState through the same operations the shell code offers (precheck_begin,
 * run_start, run_settle, recipe_open) or set fields directly, then build the card anew for each
 * expectation. No recipe program is started; its answers are supplied as literals. Each test has
 * its own state, but steps inside a test build on the earlier ones, so their order matters.
 */
#include "desktop/shell/recipe_run/card.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varo_desktop::shell::recipe_run {
namespace {

using nlohmann::json;
using records::RecipeSource;
using records::RecipeSummary;

// Flattens the buttons to their ids in drawing order and marks disabled ones with " (off)", so one
// vector comparison covers presence, order and enabled state.
std::vector<std::string> ids(const json& card) {
  std::vector<std::string> out;
  for (const auto& b : card["buttons"])
    out.push_back(b["id"].get<std::string>() + (b["enabled"] ? "" : " (off)"));
  return out;
}

// Walks one state through idle, removal and precheck, comparing rows of different origin at each
// stage.
TEST(RecipeCard, ButtonsByOriginAndState) {
  RunsState runs;
  recipes::RecipesState ed;
  RecipeSummary mine{"draft", std::nullopt, "", RecipeSource::User};
  RecipeSummary built{"pdf2zh", std::string("外文 PDF 速读"), "本地提取 + 翻译", RecipeSource::Builtin};
  RecipeSummary cloud{"old", std::nullopt, "", RecipeSource::Cloud};
  // With false as the last argument the folder button appears as a second run button; the later
  // calls pass true and lose it.
  EXPECT_EQ(ids(recipe_card(mine, runs, ed, false)),
            (std::vector<std::string>{"recipe-run-draft", "recipe-run-dir-draft", "recipe-edit-draft",
                                      "recipe-rm-draft"}));
  EXPECT_EQ(ids(recipe_card(built, runs, ed, true)),
            (std::vector<std::string>{"recipe-run-pdf2zh", "recipe-view-pdf2zh", "recipe-copy-pdf2zh"}));
  // A cloud row is not the user's own, so it carries the hint to make a copy before changing it.
  auto c = recipe_card(cloud, runs, ed, true);
  EXPECT_TRUE(c["cloud"]);
  EXPECT_EQ(c["cloud_hint"], "以前在网页版存的，要改先改一份");
  EXPECT_EQ(c["small_name"], "");  // no title: the name shows once
  EXPECT_EQ(recipe_card(built, runs, ed, true)["small_name"], "pdf2zh");

  // Removal confirmation: only the user's row of that name changes.
  ed.target = std::make_pair(recipes::RecipesState::Remove, std::string("draft"));
  EXPECT_EQ(ids(recipe_card(mine, runs, ed, true)),
            (std::vector<std::string>{"recipe-rm-yes-draft", "recipe-rm-no-draft"}));
  EXPECT_EQ(recipe_card(mine, runs, ed, true)["rm_note"]["text"], "可在回收站里找回。");
  RecipeSummary same_name_builtin{"draft", std::nullopt, "", RecipeSource::Builtin};
  // The run button is gone here although the row is a built-in: the name under removal is enough
  // to drop it.
  EXPECT_EQ(ids(recipe_card(same_name_builtin, runs, ed, true)),
            (std::vector<std::string>{"recipe-view-draft", "recipe-copy-draft"}));
  ed.status = 4;
  EXPECT_EQ(recipe_card(mine, runs, ed, true)["rm_note"]["text"], "正在移到回收站…");
  // Any status other than 0 disables the confirmation buttons, the cancel button at index 1
  // included.
  EXPECT_EQ(ids(recipe_card(mine, runs, ed, true))[1], "recipe-rm-no-draft (off)");
  // Clears both the removal target and status 4; otherwise the run button would be off for that
  // reason and the check below would prove nothing.
  ed = {};

  // Any check in progress turns off the run buttons of every card.
  precheck_begin(runs, "pdf2zh", "/i", {});
  EXPECT_EQ(ids(recipe_card(mine, runs, ed, true))[0], "recipe-run-draft (off)");
  EXPECT_EQ(recipe_card(built, runs, ed, true)["check"]["text"], "正在检查这份编排…");
  // The check blocks every card's run button, but its text belongs to the named recipe's card
  // alone.
  EXPECT_TRUE(recipe_card(mine, runs, ed, true)["check"].is_null());
}

// Two runs of one recipe show that the card follows the later one, first while it is starting and
// then after it fails.
TEST(RecipeCard, TheNewestRunAndItsActions) {
  RunsState runs;
  recipes::RecipesState ed;
  RecipeSummary row{"r", std::nullopt, "", RecipeSource::Builtin};
  EXPECT_TRUE(recipe_card(row, runs, ed, true)["run"].is_null());
  auto a = run_start(runs, "r", "/in/a.pdf");
  // Run a ends well, with its file beside the input. Its result must not show once b has been
  // started.
  run_settle(runs, a.id, {}, RunOutput{"/in/a.md", false}, 0);
  auto b = run_start(runs, "r", "/in/b.pdf");
  auto run = recipe_card(row, runs, ed, true)["run"];
  EXPECT_EQ(run["status"], "正在开始…");
  ASSERT_EQ(run["actions"].size(), 1u);
  // The id must hold b's run id, so a click cannot reach the finished run a.
  EXPECT_EQ(run["actions"][0]["id"], "recipe-last-act-" + std::to_string(b.id) + "-0");
  EXPECT_EQ(run["actions"][0]["label"], "停止");
  // No step was seen and nothing is left in the cloud, so this takes the plain failure path with a
  // message in detail.
  run_settle(runs, b.id, {}, cli::RunError::exit(2, std::nullopt, ""), 0);
  run = recipe_card(row, runs, ed, true)["run"];
  EXPECT_EQ(run["status"], "");  // a failure shows only its detail
  EXPECT_FALSE(run["sep"]);
  EXPECT_FALSE(run["detail"].get<std::string>().empty());
  EXPECT_TRUE(run["actions"].empty());
}

// Follows the view from loading to loaded, unfolded, closed and finally empty.
TEST(RecipeCard, TheOpenedViewOfABuiltInRecipe) {
  RunsState runs;
  recipes::RecipesState ed;
  RecipeSummary row{"r", std::nullopt, "", RecipeSource::Builtin};
  // The request returned here holds the generation that recipe_load_settle is given below with the
  // answer.
  auto ask = recipes::recipe_open(ed, recipes::RecipesState::View, "r");
  ASSERT_TRUE(ask);
  EXPECT_TRUE(recipe_card(row, runs, ed, true)["view"]["loading"]);
  EXPECT_FALSE(recipe_card(row, runs, ed, true)["buttons"][0]["enabled"]);  // reading: every button waits
  recipes::recipe_load_settle(
      ed, ask->generation, false,
      recipes::recipe_info_read(
          R"({"name":"r","source":"builtin","yaml":"name: r\n","steps":[{"action":"获取","billed":false},{"action":"AI 翻译","billed":true}],
          "params":[{"name":"lang","description":"目标语言","default":"中文","required":true},{"name":"x"}]})",
          "r"));
  auto v = recipe_card(row, runs, ed, true)["view"];
  // Numbers start at 1 and the billed flag picks the wording after the dot.
  EXPECT_EQ(v["steps"], json({"1 获取 · 免费", "2 AI 翻译 · 花 AI 点数"}));
  // The first parameter has all three notes, the second none, which covers both ends of
  // param_line.
  EXPECT_EQ(v["params"], json({"lang（目标语言，默认 中文，必填）", "x"}));
  EXPECT_EQ(v["raw_label"], "原文 ▸");
  // While folded, the raw text is an empty string and not a missing key.
  EXPECT_EQ(v["raw"], "");
  ed.raw_open = true;
  EXPECT_EQ(recipe_card(row, runs, ed, true)["view"]["raw"], "name: r\n");
  // Folding is allowed for a status below 3, so 3 is the first value that turns it off.
  ed.status = 3;
  EXPECT_FALSE(recipe_card(row, runs, ed, true)["view"]["fold_enabled"]);
  ed.status = 0;
  // The user's own row of that name does not show the built-in view.
  RecipeSummary mine{"r", std::nullopt, "", RecipeSource::User};
  // A user's row needs an Edit target, and the target here is View.
  EXPECT_TRUE(recipe_card(mine, runs, ed, true)["view"].is_null());
  // Opening it again closes it.
  recipes::recipe_open(ed, recipes::RecipesState::View, "r");
  EXPECT_FALSE(ed.target);
  // No steps and no parameters: the steps list stays, the parameters go.
  ed.target = std::make_pair(recipes::RecipesState::View, std::string("r"));
  // A present but empty ViewInfo counts as loaded; an unset one would give loading instead.
  ed.view_info = recipes::ViewInfo{};
  v = recipe_card(row, runs, ed, true)["view"];
  // Both keys exist as empty arrays, since the card fills them without testing for content.
  EXPECT_TRUE(v["steps"].empty());
  EXPECT_TRUE(v["params"].empty());
}

}  // namespace
}  // namespace varo_desktop::shell::recipe_run
