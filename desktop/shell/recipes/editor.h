// The Recipes page's editor: what it has open (a new recipe, one of the
// user's to edit, a built-in one to view, one to move to the recycle bin),
// the form with its saved baseline, and the save and removal with their
// answers. Plain state and functions; the window runs the commands.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/cli/run_error.h"
#include "desktop/records/recipe_summary.h"
#include "desktop/records/steps_form.h"
#include "desktop/shell/recipe_run/recipe_run.h"
#include "desktop/shell/recipe_steps/steps.h"

namespace varo_desktop::shell::recipes {

// What `recipe info` says of a recipe opened for viewing.
struct ViewInfo {
  std::string raw;
  std::vector<std::pair<std::string, bool>> steps;  // text, billed
  std::vector<recipe_run::Param> params;
};

// What `recipe info` gives the editor.
struct RecipeInfo {
  std::string name, description;
  std::optional<std::string> steps_text;  // none: no form, only the whole text
  std::string yaml;
  std::optional<std::vector<recipe_steps::StepRow>> rows;
  std::vector<std::string> step_params;
  ViewInfo view;
};
// `recipe info`'s answer for the recipe `asked`. Throws records::ReadError.
RecipeInfo recipe_info_read(const std::string& answer, const std::string& asked);
// The answer of a recipe the AI wrote. Throws records::ReadError.
RecipeInfo recipe_assist_read(const std::string& answer);

struct FormTexts {
  std::string name, description, steps;
  bool operator==(const FormTexts&) const = default;
};

// An AI-written recipe's estimate, waiting for the user's yes.
struct AssistOffer {
  std::string text;
  uint64_t expected_mc = 0, prededuct_mc = 0;
};
AssistOffer assist_estimate_read(const std::string& text,
                                 const std::string& answer);  // throws records::ReadError

struct RecipesState {
  enum Target : uint8_t { New = 0, Edit = 1, View = 2, Remove = 3 };
  std::optional<std::pair<Target, std::string>> target;  // New has an empty name
  uint8_t status = 0;  // 0 idle, 1 loading, 2 estimating, 3 generating, 4 saving or removing
  std::optional<std::string> error;
  std::optional<uint32_t> error_line;
  std::optional<std::string> error_step;
  std::optional<std::vector<uint64_t>> rewrite_warned;
  std::optional<ViewInfo> view_info;
  bool raw_open = false, raw_only = false;
  std::optional<std::string> just_saved;
  uint64_t saved_stamp = 0, just_saved_stamp = 0;
  std::optional<std::string> copy_source;
  uint64_t generation = 0;
  recipe_steps::StepsEditor steps;
  FormTexts saved;
  // What the three inputs hold, as typed; `fill_serial` moves on when the
  // editor put new texts into them.
  FormTexts inputs;
  uint64_t fill_serial = 0;
  // The AI-written recipe: its last failure, the estimate waiting for the
  // yes, and whether the recipe in the editor came from it.
  std::optional<std::string> assist_error;
  std::optional<AssistOffer> assist_offer;
  bool from_assist = false;
};

// ---- opening and closing ----

// What the window must read for the opened target: the recipe's name and
// whether it opens as a copy; none when nothing is to be read.
struct LoadAsk {
  std::string name;
  bool as_copy = false;
  uint64_t generation = 0;
};
std::optional<LoadAsk> recipe_open(RecipesState& s, RecipesState::Target t, const std::string& name);
std::optional<LoadAsk> recipe_copy(RecipesState& s, const std::string& name);
void recipe_editor_close(RecipesState& s);
// "取消", the removal's "取消" and "收起": ignored from status 3 on.
bool recipe_editor_cancel(RecipesState& s);
// Applies `recipe info`'s answer (or the failure text) of generation `g`.
void recipe_load_settle(RecipesState& s, uint64_t g, bool as_copy,
                        const std::variant<RecipeInfo, std::string>& answer);

// ---- the AI-written recipe ----

// The text to ask for an estimate of, or none (the reason in `assist_error`).
std::optional<std::string> recipe_assist_estimate(RecipesState& s, const std::string& typed);
void recipe_assist_estimate_settle(RecipesState& s, uint64_t g,
                                   const std::variant<AssistOffer, std::string>& r);
// The text to write a recipe for once the estimate is accepted, or none.
std::optional<std::string> recipe_assist_confirm(RecipesState& s);
void recipe_assist_confirm_settle(RecipesState& s, uint64_t g,
                                  const std::variant<RecipeInfo, std::string>& r);
// The user text of a failed AI-written recipe.
std::string assist_error_text(const std::optional<std::string>& error_object, const cli::RunError& e);

// ---- the form ----

FormTexts recipe_form_snapshot(const RecipesState& s);
std::optional<std::string> recipe_unsaved_name(const RecipesState& s);
// A typed change in one of the editor's inputs (0 name, 1 description, 2 steps).
void recipe_input_changed(RecipesState& s, uint8_t which, std::string text);

// ---- saving and removing ----

struct SaveCall {
  std::vector<std::string> args;
  std::optional<std::string> input;  // for standard input
  bool remove = false;
  uint64_t generation = 0;
};
// The command of a save, or none (then `error` or the warning says why).
std::optional<SaveCall> recipe_save(RecipesState& s);
std::vector<std::string> save_args(const FormTexts* named, bool steps_json,
                                   const std::optional<std::string>& replace, size_t bytes);
struct SaveDone {
  bool applied = false;
  std::optional<std::string> saved_name, removed_name, log;
};
// The answer of a save or removal: its JSON text, or the failure.
SaveDone recipe_save_settle(RecipesState& s, uint64_t g, bool remove,
                            const std::variant<std::string, cli::RunFailure>& answer);
// The text of a failed save's error object.
std::string save_error_text(const std::optional<std::string>& error_object, const cli::RunError& e,
                            bool remove);

// The actions a step can run, as the editor last read them.
struct VerbList {
  uint8_t state = 0;  // 0 not loaded, 1 loaded, 2 failed
  std::vector<recipe_steps::VerbInfo> verbs;
  std::string failure;
  bool fetching = false;
};

// The editor as the page draws it.
nlohmann::json recipe_editor_view(const RecipesState& s, const VerbList& verbs,
                                  const std::vector<records::RecipeSummary>& list);
// The checks of the switch to raw text; true when it may go on.
bool steps_raw_switch_allowed(RecipesState& s);

// The dry run with which the editor switches between the steps text and the
// form: varo splits `payload` (a steps text) into rows, or with
// `edited_rows` joins the edited rows (their JSON record) into a text. It
// checks and saves nothing. The located varo unless `program` is given.
cli::Result<records::StepsPrecheck, cli::RunFailure> recipe_precheck_run(
    const std::string& payload, bool edited_rows, const cli::CancelHandle& token,
    const std::optional<std::filesystem::path>& program = std::nullopt);

// The status line under the steps.
std::string recipe_status_line(const RecipesState& s, const std::vector<records::RecipeSummary>& list);
// The editor's title.
std::string recipe_editor_title(const RecipesState& s);

}  // namespace varo_desktop::shell::recipes
