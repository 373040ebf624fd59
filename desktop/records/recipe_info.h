// Everything `recipe info` says of one recipe before the editor opens it:
// its text, its steps and parameters as varo reads them, the editor's three
// fields and the form rows. Read strictly; the answer must speak about the
// recipe that was asked for.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "desktop/records/steps_form.h"

namespace varo_desktop::records {

struct RawStep {
  std::string action;
  bool billed = false;
};

struct RawParam {
  std::string name;
  std::string description;
  std::optional<std::string> default_value;
  bool required = false;
};

// The editor's three fields; varo sends none when it cannot split the
// recipe into them reliably.
struct RecipeForm {
  std::string name, description, steps;
};

struct RecipeInfo {
  std::string yaml;
  std::vector<RawStep> steps;
  std::vector<RawParam> params;
  std::optional<RecipeForm> form;
  std::optional<std::vector<FormStep>> steps_form;
  std::vector<std::string> step_params;
};

// Throws ReadError. Parse with `rd::parse_keeping_duplicates` so that a
// listed key given twice is refused.
RecipeInfo recipe_info_read(const nlohmann::json& answer, const std::string& asked);
// The "form" object of an answer; none when there is none or it is null.
// Throws ReadError "form：" and the reader's text.
std::optional<RecipeForm> recipe_form_read(const nlohmann::json& answer);

}  // namespace varo_desktop::records
