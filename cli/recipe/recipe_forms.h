// The editing forms of recipes: the desktop edits a recipe as name,
// description and one row per step, but never parses YAML itself. Texts are
// split only when the split is proven lossless; what a form cannot hold
// exactly stays raw text.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varo::cli {

struct RecipeForm {
  std::string name;
  std::string description;
  std::string steps;  // the text without its name and description lines
};

struct StepsSplit {
  std::string head;  // up to and including the `steps:` line
  std::vector<std::string> items;
  std::string tail;
  size_t indent = 2;
};

std::optional<RecipeForm> recipe_form(const std::string& text);
std::optional<StepsSplit> steps_split(const std::string& text);
// The rows of a steps text as JSON, or null when it cannot be split.
nlohmann::json form_steps(const std::string& steps_text, const nlohmann::json& verbs);
// {"name","description","steps"} or null.
nlohmann::json recipe_form_json(const std::string& text);
// The per-step form of a whole recipe text's steps part, or null.
nlohmann::json recipe_steps_form_json(const std::string& text, const nlohmann::json& verbs);
// The names of the items of the top-level params list, in order, each once.
std::vector<std::string> param_names(const std::string& text);

struct StepLines {
  std::string id;
  uint64_t first = 0;
  uint64_t last = 0;
};
struct RebuiltSteps {
  std::string text;
  std::vector<StepLines> lines;
};
// The edited form document {"base","steps"} turned back into a steps text.
// Throws an Error holding a RecipeError (code, message, step id).
RebuiltSteps steps_from_form(const std::string& document, const nlohmann::json& verbs);

}  // namespace varo::cli
