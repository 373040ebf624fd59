/*
 * Turns varo's JSON answers into rows, parameter names and a dry-run result, and builds the
 * arguments that ask for that dry run. steps_precheck_read parses the text with repeated keys
 * kept, requires a textual "steps", then hands the same object to the two other readers. Rows are
 * read strictly and fail with ReadError, while parameter names fall back to an empty list.
 */
#include "desktop/records/steps_form.h"

#include "desktop/records/json_read.h"

namespace varo_desktop::records {

using nlohmann::json;

namespace {

FormStep form_step_read(const json& v) {
  if (!v.is_object()) rd::wrong_type(v, "struct FormStep");
  FormStep s;
  rd::read_fields(
      v, "FormStep",
      {{"index", [&](const json& x) { s.index = rd::count64(x); }, true},
       {"id", [&](const json& x) { s.id = rd::optional<std::string>(x, rd::text); }, false},
       {"fields", [&](const json& x) { s.fields = fields_read(x); }, false},
       {"only_raw", [&](const json& x) { s.only_raw = rd::optional<std::string>(x, rd::text); }, false},
       {"comments", [&](const json& x) { s.comments = !x.is_null() && rd::boolean(x); }, false},
       {"raw", [&](const json& x) { s.raw = rd::text(x); }, true}});
  return s;
}

}  // namespace

std::optional<std::vector<FormStep>> steps_form_read(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("steps_form");
  if (it == answer.end() || it->is_null()) return std::nullopt;
  try {
    // Runs before the rows are read, so two "steps_form" keys fail as a duplicate even when both
    // lists are empty.
    for (auto k = answer.begin(); k != answer.end(); ++k) {
      bool repeated = false;
      if (rd::base_key(k.key(), repeated) == "steps_form" && repeated) rd::duplicate("steps_form");
    }
    return rd::list_of<FormStep>(*it, form_step_read);
  } catch (const ReadError& e) {
    // The duplicate error raised above gets the prefix too, since it is thrown inside the same
    // try.
    throw ReadError(std::string("steps_form：") + e.what());
  }
}

std::vector<std::string> step_params_read(const json& answer) {
  if (!answer.is_object()) return {};
  auto it = answer.find("step_params");
  if (it == answer.end() || !it->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& p : *it) {
    if (!p.is_string()) return {};
    out.push_back(p.get<std::string>());
  }
  return out;
}

std::vector<std::string> steps_precheck_args(size_t bytes, bool edited_rows) {
  std::vector<std::string> a{"recipe", "save", "--dry-run", "--json", "--bytes=" + std::to_string(bytes)};
  if (edited_rows) {
    a.push_back("--name=-");
    a.push_back("--steps-json");
  }
  a.push_back("--");
  a.push_back("-");
  return a;
}

StepsPrecheck steps_precheck_read(const std::string& answer) {
  json j = rd::parse_keeping_duplicates(answer);
  // For a non-object j.end() stands in for a failed find, so one check covers a non-object, a
  // missing key and a value that is not text.
  auto steps = j.is_object() ? j.find("steps") : j.end();
  if (steps == j.end() || !steps->is_string()) throw ReadError("编排预检结果缺少步骤");
  StepsPrecheck p;
  p.steps = steps->get<std::string>();
  p.steps_form = steps_form_read(j);
  p.step_params = step_params_read(j);
  return p;
}

}  // namespace varo_desktop::records
