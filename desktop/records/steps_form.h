// The steps of a recipe as varo splits them into form rows ("steps_form"),
// the names of the recipe's parameters ("step_params"), and the answer of
// the dry run with which the editor turns a steps text into rows and back.
// varo does all splitting and joining; these only read what it says.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/answers.h"

namespace varo_desktop::records {

// One row of "steps_form".
struct FormStep {
  std::optional<Fields> fields;  // none: the form cannot express the step
  std::string raw;               // the step's own text in the recipe
  std::optional<std::string> id;
  std::optional<std::string> only_raw;  // set: editable only in its text
  uint64_t index = 0;
  bool comments = false;  // rewriting the step from the form drops them
};

// None when the answer has no "steps_form" or it is null. Throws ReadError
// with "steps_form：" and the reader's text for anything else that does not
// read.
std::optional<std::vector<FormStep>> steps_form_read(const nlohmann::json& answer);
// The texts of a non-empty "step_params" array of texts; else empty. Never
// throws: one element that is not a text drops the whole list.
std::vector<std::string> step_params_read(const nlohmann::json& answer);

struct StepsPrecheck {
  std::string steps;
  std::optional<std::vector<FormStep>> steps_form;
  std::vector<std::string> step_params;
};
// The dry run's arguments for a payload of `bytes` bytes on standard input:
// a steps text, or with `edited_rows` the edited rows as JSON.
std::vector<std::string> steps_precheck_args(size_t bytes, bool edited_rows);
// The dry run's answer (JSON text). Throws ReadError.
StepsPrecheck steps_precheck_read(const std::string& answer);

}  // namespace varo_desktop::records
