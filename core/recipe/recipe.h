// Recipes: small YAML files that chain processing steps. One reader and one
// validator for every recipe, whatever its source, so that nothing the run
// could not execute is ever listed, saved or run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varo {
class Error;
}

namespace varo::recipe {

enum class RecipeSource : uint8_t { Builtin = 0, User = 1, Cloud = 2 };
// "builtin" / "user" / "cloud".
std::string_view source_word(RecipeSource s);
// "内置" / "自定义" / "云端".
std::string_view source_label(RecipeSource s);

enum class DeliverMode : uint8_t { Output, All };

struct Param {
  std::string name;
  std::string description;
  std::optional<std::string> default_value;
  bool required = false;
};

struct RecipeStep {
  std::string id;
  std::string run;
  std::vector<std::string> with;
  std::optional<std::string> produces;
  bool billed = false;
};

struct Recipe {
  std::string name;
  std::string description;
  std::vector<Param> params;
  std::vector<RecipeStep> steps;
  std::string source_text;
  std::optional<std::string> output;
  DeliverMode deliver = DeliverMode::Output;
  RecipeSource source = RecipeSource::User;
};

// The error value of recipes: a stable snake_case code, a Chinese message and
// the id of the step it arose in (empty when none). `line` is the YAML
// reader's line (from 1) for reader failures.
struct RecipeError {
  std::string code_text;
  std::string text;
  std::string step;
  std::optional<uint64_t> line;
  std::string message() const { return text; }
  std::string code() const { return code_text; }
};

Error recipe_error(std::string code, std::string message);
// The code of the first recipe error along the chain, or none.
std::optional<std::string> recipe_error_code(const Error& e);
// The step id of the first recipe error along the chain that carries one.
std::optional<std::string> recipe_error_step(const Error& e);

// What the validator needs to know of the command line: the tool names a
// step may call, the spellings of the top-level output option, the short
// letters of the top-level options that take a value, and which tools the
// task registry bills. Built once by the program from its grammar.
struct RecipeRules {
  std::set<std::string> tools;
  std::set<std::string> output_longs;
  std::set<char> output_shorts;
  std::set<char> value_shorts;
  std::function<bool(const std::string& tool)> tool_billed;
};

struct TemplateRef {
  enum class Kind : uint8_t { Input, Param, Step };
  Kind kind = Kind::Input;
  std::string name;  // the param name or the step id
  bool operator==(const TemplateRef&) const = default;
};

// All references of a text in order; a RecipeError `bad_ref` when one is
// malformed.
std::vector<TemplateRef> parse_references(std::string_view text);
// The trimmed inside of a text that is exactly one reference, else none.
std::optional<std::string> whole_reference(std::string_view text);

struct StepAction {
  bool acquire = false;
  std::string tool;  // for a tool action
};
// `acquire` or `tools.<名>`; a RecipeError `bad_run` otherwise.
StepAction step_action(const std::string& run);
// Refuses an acquire step that picks its own output place (`acquire_output`).
void acquire_output_check(const std::vector<std::string>& with, const RecipeRules& rules);

bool step_is_billed(const RecipeStep& step, const RecipeRules& rules);
bool recipe_is_billed(const Recipe& recipe, const RecipeRules& rules);
std::string action_label(const std::string& run);
// "第 {} 步「{}」没跑完{}" with the tail of the failure's reason.
std::string step_failure_text(size_t number, const std::string& label,
                              const std::optional<std::string>& reason);

// Reads and validates one recipe text; throws an Error holding a
// RecipeError on the first problem.
Recipe parse_recipe(const std::string& text, RecipeSource source, const RecipeRules& rules);

// The name check alone (the save command checks new names with it too):
// nothing, or the code and reason of the first rule that fails.
std::optional<std::pair<std::string, std::string>> recipe_name_problem(std::string_view name);

}  // namespace varo::recipe
