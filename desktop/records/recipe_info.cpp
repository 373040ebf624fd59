/*
 * Turns the JSON answer about one recipe into a RecipeInfo, or throws a ReadError. The parts are
 * read in turn from the same answer, and the summary comes last, to confirm that the answer is
 * about the recipe asked for. The form can also be read on its own.
 */
#include "desktop/records/recipe_info.h"

#include "desktop/records/json_read.h"
#include "desktop/records/recipe_summary.h"

namespace varo_desktop::records {

using nlohmann::json;

namespace {

RawStep raw_step_read(const json& v) {
  if (!v.is_object()) rd::wrong_type(v, "struct RawStep");
  RawStep s;
  // A null "billed" counts as false and is not passed to the boolean reader.
  rd::read_fields(v, "RawStep",
                  {{"action", [&](const json& x) { s.action = rd::text(x); }, true},
                   {"billed", [&](const json& x) { s.billed = !x.is_null() && rd::boolean(x); }, false}});
  return s;
}

RawParam raw_param_read(const json& v) {
  if (!v.is_object()) rd::wrong_type(v, "struct RawParam");
  RawParam p;
  // A null "required" reads as false, as with "billed" in a step.
  rd::read_fields(
      v, "RawParam",
      {{"name", [&](const json& x) { p.name = rd::text(x); }, true},
       {"description", [&](const json& x) { p.description = rd::text(x); }, false},
       {"default", [&](const json& x) { p.default_value = rd::optional<std::string>(x, rd::text); }, false},
       {"required", [&](const json& x) { p.required = !x.is_null() && rd::boolean(x); }, false}});
  return p;
}

// The member `key` of the answer's top level; a repeated one is refused.
const json* member(const json& answer, const char* key) {
  const json* found = nullptr;
  // The loop does not stop at the first match, since a repeat can only show up later. The result
  // points into `answer` and is valid only as long as that is.
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    bool repeated = false;
    if (rd::base_key(it.key(), repeated) != key) continue;
    if (repeated) rd::duplicate(key);
    found = &it.value();
  }
  return found;
}

std::string fill2(const std::string& a, const std::string& b) { return "问的是 " + a + "，CLI 报的是 " + b; }

}  // namespace

std::optional<RecipeForm> recipe_form_read(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  try {
    const json* f = member(answer, "form");
    // A missing form and a null one both mean that the recipe has none, which is not an error.
    if (!f || f->is_null()) return std::nullopt;
    if (!f->is_object()) rd::wrong_type(*f, "struct Form");
    RecipeForm form;
    rd::read_fields(*f, "Form",
                    {{"name", [&](const json& x) { form.name = rd::text(x); }, true},
                     {"description", [&](const json& x) { form.description = rd::text(x); }, true},
                     {"steps", [&](const json& x) { form.steps = rd::text(x); }, true}});
    return form;
  } catch (const ReadError& e) {
    // The prefix tells the reader of the message which part of the answer failed.
    throw ReadError(std::string("form：") + e.what());
  }
}

RecipeInfo recipe_info_read(const json& answer, const std::string& asked) {
  // An answer that is not an object is treated like one without yaml, so both end in the same
  // error.
  const json* yaml = answer.is_object() ? member(answer, "yaml") : nullptr;
  if (!yaml || !yaml->is_string()) throw ReadError("recipe info 的结果里没有 yaml");
  RecipeInfo r;
  r.yaml = yaml->get<std::string>();
  const json* steps = member(answer, "steps");
  if (!steps) throw ReadError("编排信息缺少步骤");
  r.steps = rd::list_of<RawStep>(*steps, raw_step_read);
  // Steps are required but params are not: without them the list keeps its initial state.
  if (const json* params = member(answer, "params"))
    r.params = rd::list_of<RawParam>(*params, raw_param_read);
  r.form = recipe_form_read(answer);
  r.steps_form = steps_form_read(answer);
  r.step_params = step_params_read(answer);
  RecipeSummary summary = recipe_summary_read(answer);
  // The name must equal `asked` exactly; otherwise everything read so far is discarded and the
  // error gives both names.
  if (summary.name != asked) throw ReadError(fill2(asked, summary.name));
  return r;
}

}  // namespace varo_desktop::records
