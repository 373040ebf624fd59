// The `recipe` command family: list, info, verbs, validate, save, rm.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/recipe/recipe.h"

namespace varo::cli {

// What the recipe validator needs of this program's command line, read once
// from the grammar and the task registry.
const recipe::RecipeRules& recipe_rules();
// The actions a step may call, with their arguments, from the grammar.
nlohmann::json recipe_verb_table();

void recipe_install();

}  // namespace varo::cli
