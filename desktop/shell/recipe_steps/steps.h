// The steps of the recipe being edited: the form `varo` made of the steps
// text, what the user changed in it, and the record that sends the changes
// back, so that `varo` rewrites only the changed steps and copies every
// other one verbatim from the loaded text.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/records/answers.h"
#include "desktop/records/steps_form.h"

namespace varo_desktop::shell::recipe_steps {

// A step as the form holds it: a step of the base text copied as it is
// (`keep`), or a full step.
struct StepForm {
  std::optional<uint64_t> keep;
  records::Fields fields;
};

// A step as loaded (one row of "steps_form").
using StepRow = records::FormStep;

struct EditorStep {
  StepForm form;
  std::optional<StepRow> row;  // none: added in the editor
  // The texts of the step's inputs by field name, as typed ("@input": a
  // hand-filled path or address).
  std::map<std::string, std::string> inputs;
  std::set<std::string> value_optional_names;
  std::map<std::string, std::optional<std::string>> parked_values;
  bool show_all = false;
};

enum class Mode : uint8_t { Form = 0, Raw = 1, Waiting = 2 };

struct StepsEditor {
  std::string base;
  std::vector<EditorStep> steps;
  std::vector<std::string> param_names;
  std::optional<std::string> notice;
  uint64_t loaded_count = 0, generation = 0;
  Mode mode = Mode::Form;
};

// The step's full form with its typed texts applied; none for a kept step.
std::optional<records::Fields> step_form_rebuild(const EditorStep& s);
uint64_t steps_begin_wait(StepsEditor& e);
// Numbers (from 1) of steps whose comments a rewrite would lose.
std::vector<uint64_t> steps_commented_edits(const std::vector<EditorStep>& steps);
std::vector<StepForm> steps_forms_for_save(const StepsEditor& e);
void steps_load(StepsEditor& e, std::string base, std::optional<std::vector<StepRow>> rows,
                std::vector<std::string> param_names);
bool steps_changed(const StepsEditor& e);
std::vector<std::pair<uint64_t, std::string>> step_ids_before(const std::vector<EditorStep>& steps,
                                                              size_t position);
void step_arg_set(std::vector<EditorStep>& steps, size_t position, const std::string& name, bool on,
                  const std::optional<std::string>& value);
bool step_input_dangling(const std::vector<EditorStep>& steps, size_t position);
std::string step_id_unique(const std::vector<EditorStep>& steps, const std::string& base);
// The step's id: its form's, or for a kept step its row's.
std::string step_id(const EditorStep& s);

// The record `recipe save --steps-json` reads, compact, keys in order.
std::string recipe_form_json(const std::string& base, const std::vector<StepForm>& steps);

// One action a step can run (`recipe verbs --json`).
struct VerbInfo {
  std::string run, label;
  bool billed = false;
  std::vector<records::VerbArg> args;
};
std::vector<VerbInfo> verbs_read(const std::string& answer);  // throws records::ReadError
// Chooses the verb a step runs: its input follows the verb's first
// positional argument, its arguments start empty.
void step_verb_set(std::vector<EditorStep>& steps, size_t position, const VerbInfo& verb);
// Whether the argument `name` among a step's `entries` cannot be sent as it
// stands: given twice, or its value holds a line break.
bool param_entry_invalid(const std::string& name, const std::vector<records::ArgValue>& entries);
// The options of a step's verb that its form shows, in their order, never a
// positional one: all with `show_all`, else the primary ones and those the
// step holds.
std::vector<const records::VerbArg*> step_options_shown(const std::vector<records::VerbArg>& options,
                                                        const std::vector<records::ArgValue>& entries,
                                                        bool show_all);
// A new step at the end.
void step_add(StepsEditor& e);
void step_move(StepsEditor& e, size_t position, bool up);
void step_remove(StepsEditor& e, size_t position);

// The first check of a save or of the switch to raw text that fails: the
// message, or none.
std::optional<std::string> steps_check(const std::vector<EditorStep>& steps);

}  // namespace varo_desktop::shell::recipe_steps
