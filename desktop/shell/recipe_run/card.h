// One recipe drawn as a card on the Recipes page: its title line and
// badges, its buttons with their enabled states, its description, the
// pre-run check line, the line of its newest run, and the opened view of a
// built-in recipe. Built again from the state on every change; the card
// itself keeps nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/records/recipe_summary.h"
#include "desktop/shell/recipe_run/recipe_run.h"
#include "desktop/shell/recipes/editor.h"

namespace varo_desktop::shell::recipe_run {

// The card as the page draws it (JSON text of one object).
nlohmann::json recipe_card(const records::RecipeSummary& row, const RunsState& runs,
                           const recipes::RecipesState& ed, bool files_and_folders_in_one_dialog);
// A parameter's line in the opened view: "name（description，默认 x，必填）".
std::string param_line(const Param& p);

}  // namespace varo_desktop::shell::recipe_run
