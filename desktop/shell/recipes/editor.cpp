/*
 * Holds the recipe editor's state transitions and the view derived from them. A user action checks
 * that the editor is idle, sets `status` and returns what the caller has to run; a matching settle
 * function later takes the answer and returns `status` to 0. The status values are 0 idle, 1
 * reading, 2 estimating, 3 generating and 4 saving or removing. Every settle call compares the
 * generation it was started with against the current one, so an answer for an editor that has
 * since been closed or replaced is dropped. `recipe_editor_view` changes nothing and builds the
 * JSON to show from the state, the verbs and the recipe list.
 */
#include "desktop/shell/recipes/editor.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "desktop/cli/live.h"
#include "desktop/records/json_read.h"
#include "desktop/records/recipe_info.h"
#include "desktop/records/recipe_texts.h"
#include "desktop/records/records.h"

namespace varo_desktop::shell::recipes {

using nlohmann::json;
namespace rs = recipe_steps;

namespace {

// Fills only the first "{}" and does not look at the inserted text again, so a recipe name that
// itself contains "{}" is shown unchanged.
std::string editor_fill(std::string templ, const std::string& v) {
  auto p = templ.find("{}");
  if (p != std::string::npos) templ.replace(p, 2, v);
  return templ;
}

// A missing key and a value that is not a string both give empty text, so callers test for empty
// only.
std::string text_at(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The line and the step qualify the error text, so the three go together; a line left behind would
// be put in front of the next error.
void clear_errors(RecipesState& s) {
  s.error.reset();
  s.error_line.reset();
  s.error_step.reset();
}

// `saved` is what later edits are compared with, and only an Edit target has such a text. It is
// copied before `values` is moved away. The serial goes up so that the view can tell that the
// inputs were replaced from here and not typed.
void editor_set(RecipesState& s, RecipesState::Target t, std::string name, FormTexts values) {
  s.saved = t == RecipesState::Edit ? values : FormTexts{};
  s.inputs = std::move(values);
  ++s.fill_serial;
  s.target = std::make_pair(t, std::move(name));
}

// `target_name` is the recipe a save would replace, `shown_name` is what the name field displays;
// they differ for a copy. The steps are reloaded before the texts are set.
void editor_fill(RecipesState& s, RecipesState::Target t, const std::string& target_name,
                 const RecipeInfo& info, const std::string& shown_name) {
  s.raw_only = !info.steps_text.has_value();
  // Without separate steps text the recipe can only be edited whole: its full text goes into the
  // steps field, and name and description stay blank.
  if (s.raw_only)
    rs::steps_load(s.steps, info.yaml, std::nullopt, info.step_params);
  else
    rs::steps_load(s.steps, *info.steps_text, info.rows, info.step_params);
  // The warned step numbers refer to the steps just replaced, so an earlier consent must not count
  // for the new ones.
  s.rewrite_warned.reset();
  if (s.raw_only)
    editor_set(s, t, target_name, {"", "", info.yaml});
  else
    editor_set(s, t, target_name, {shown_name, info.description, *info.steps_text});
}

// Clears what belongs to one opened recipe and raises the generation, which makes pending answers
// stale. Target, status, inputs, saved texts and `assist_error` are left for the caller to handle.
void reset(RecipesState& s) {
  ++s.generation;
  clear_errors(s);
  s.rewrite_warned.reset();
  s.view_info.reset();
  s.copy_source.reset();
  // A fresh `StepsEditor` starts at generation 0, which could equal a number used before; carrying
  // the count on keeps the numbers rising.
  uint64_t g = s.steps.generation + 1;
  s.steps = rs::StepsEditor{};
  s.steps.generation = g;
  s.raw_only = false;
  s.raw_open = false;
  s.assist_offer.reset();
  s.from_assist = false;
}

}  // namespace

// Parsing does not throw: malformed text gives a value that is not an object and ends in the same
// ReadError as a missing estimate. Both amounts must be unsigned integers, so negative numbers,
// fractions and strings are refused.
AssistOffer assist_estimate_read(const std::string& text, const std::string& answer) {
  json j = json::parse(answer, nullptr, false);
  const json* e =
      j.is_object() && j.contains("estimate") && j["estimate"].is_object() ? &j["estimate"] : nullptr;
  if (!e || !(*e).contains("expected_mc") || !(*e)["expected_mc"].is_number_unsigned() ||
      !(*e).contains("prededuct_mc") || !(*e)["prededuct_mc"].is_number_unsigned())
    throw records::ReadError("assist 的结果里没有按点的预估");
  return {text, (*e)["expected_mc"].get<uint64_t>(), (*e)["prededuct_mc"].get<uint64_t>()};
}

std::string assist_error_text(const std::optional<std::string>& error_object, const cli::RunError& e) {
  cli::RunFailure f{error_object, e};
  return cli::error_object_message(f, {.code_text = records::recipe_assist_error_text,
                                       .fallback = "没生成出来，再试一次。",
                                       .prefix = "没生成出来：",
                                       .context = 2});
}

// Returns the trimmed text to estimate, or none when busy or blank. Blank text leaves the status
// at 0, so the user can go on at once.
std::optional<std::string> recipe_assist_estimate(RecipesState& s, const std::string& typed) {
  if (s.status != 0) return std::nullopt;
  std::string text = records::unicode_trim(typed);
  if (text.empty()) {
    s.assist_error = "先写一句要它做什么。";
    return std::nullopt;
  }
  s.status = 2;
  s.assist_error.reset();
  clear_errors(s);
  return text;
}

void recipe_assist_estimate_settle(RecipesState& s, uint64_t g,
                                   const std::variant<AssistOffer, std::string>& r) {
  // The check comes before the status is touched; otherwise a late answer would mark a newer
  // request as finished.
  if (g != s.generation) return;
  s.status = 0;
  if (const auto* o = std::get_if<AssistOffer>(&r))
    s.assist_offer = *o;
  else
    s.assist_error = std::get<std::string>(r);
}

std::optional<std::string> recipe_assist_confirm(RecipesState& s) {
  if (s.status != 0 || !s.assist_offer) return std::nullopt;
  // The text comes from the offer, not from what is typed now, so the recipe is generated from the
  // text the estimate was made for. The offer is used up, and a second confirm returns none.
  std::string text = s.assist_offer->text;
  s.assist_offer.reset();
  s.status = 3;
  clear_errors(s);
  return text;
}

void recipe_assist_confirm_settle(RecipesState& s, uint64_t g,
                                  const std::variant<RecipeInfo, std::string>& r) {
  if (g != s.generation) return;
  s.status = 0;
  // A failed generation leaves the editor's contents as they were and reports through
  // `assist_error`, apart from the errors of loading and saving.
  if (const auto* why = std::get_if<std::string>(&r)) {
    s.assist_error = *why;
    return;
  }
  const auto& info = std::get<RecipeInfo>(r);
  // The editor's content is about to be replaced, so whatever still carries the old number must no
  // longer apply.
  ++s.generation;
  s.view_info.reset();
  s.raw_open = false;
  s.copy_source.reset();
  editor_fill(s, RecipesState::New, "", info, info.name);
  s.from_assist = true;
}

namespace {

// Without a form, `steps_text` stays unset, and that is what makes `editor_fill` choose raw-only
// editing. The view's raw text is copied from `r.yaml`, since the parameter has been moved from.
RecipeInfo info_from(std::string yaml, const std::optional<records::RecipeForm>& form,
                     std::optional<std::vector<rs::StepRow>> rows, std::vector<std::string> step_params) {
  RecipeInfo r;
  r.yaml = std::move(yaml);
  if (form) {
    r.name = form->name;
    r.description = form->description;
    r.steps_text = form->steps;
  }
  r.rows = std::move(rows);
  r.step_params = std::move(step_params);
  r.view.raw = r.yaml;
  return r;
}

}  // namespace

RecipeInfo recipe_info_read(const std::string& answer, const std::string& asked) {
  json j = records::rd::parse_keeping_duplicates(answer);
  auto info = records::recipe_info_read(j, asked);
  // `info.form` is passed without a move because it is tested again below; the members moved here
  // are not read afterwards.
  RecipeInfo r =
      info_from(std::move(info.yaml), info.form, std::move(info.steps_form), std::move(info.step_params));
  if (!info.form) r.name = asked;
  for (const auto& step : info.steps) r.view.steps.emplace_back(step.action, step.billed);
  for (auto& p : info.params)
    r.view.params.push_back(
        {std::move(p.name), std::move(p.description), std::move(p.default_value), p.required});
  return r;
}

RecipeInfo recipe_assist_read(const std::string& answer) {
  json j = records::rd::parse_keeping_duplicates(answer);
  const json* yaml = j.is_object() && j.contains("yaml") ? &j["yaml"] : nullptr;
  // A written recipe has no parameter list; its text must be there.
  if (!yaml || !yaml->is_string() || records::unicode_trim(yaml->get<std::string>()).empty())
    throw records::ReadError("assist 没有生成出编排");
  auto form = records::recipe_form_read(j);
  RecipeInfo r =
      info_from(yaml->get<std::string>(), form, records::steps_form_read(j), records::step_params_read(j));
  // `j` is known to be an object here, since the text was found in it above. The top-level name is
  // used only when there is no form to supply one.
  if (!form && j.contains("name") && j["name"].is_string()) r.name = j["name"].get<std::string>();
  return r;
}

// Returns a load request when the recipe's text has to be read; New and Remove are ready at once
// and return none. Opening the target that is already open closes it, so the same action works as
// a toggle.
std::optional<LoadAsk> recipe_open(RecipesState& s, RecipesState::Target t, const std::string& name) {
  if (s.status != 0) return std::nullopt;
  reset(s);
  // `reset` leaves the target in place, so this still compares with what was open before the call.
  if (s.target && s.target->first == t && s.target->second == name) {
    recipe_editor_close(s);
    return std::nullopt;
  }
  s.target = std::make_pair(t, name);
  if (t == RecipesState::New) {
    // An empty list of rows means a form without steps; passing none would turn the steps into raw
    // text.
    rs::steps_load(s.steps, "", std::vector<rs::StepRow>{}, {});
    editor_set(s, RecipesState::New, "", {});
    return std::nullopt;
  }
  if (t == RecipesState::Remove) return std::nullopt;
  s.status = 1;
  // The former recipe's texts are emptied now, so that they neither show nor count as unsaved
  // while the new one is read.
  s.inputs = {};
  s.saved = {};
  return LoadAsk{name, false, s.generation};
}

// The order matters: closing clears `copy_source` and raises the generation, so the source is set
// and the request numbered only afterwards. The target is New with an empty name, so a later save
// does not replace the source.
std::optional<LoadAsk> recipe_copy(RecipesState& s, const std::string& name) {
  if (s.status != 0) return std::nullopt;
  recipe_editor_close(s);
  s.copy_source = name;
  s.target = std::make_pair(RecipesState::New, std::string());
  s.status = 1;
  return LoadAsk{name, true, s.generation};
}

// Works in any state. The raised generation in `reset` makes a running request's answer stale,
// which is why the status can go straight back to 0.
void recipe_editor_close(RecipesState& s) {
  reset(s);
  s.assist_error.reset();
  s.target.reset();
  s.status = 0;
  s.inputs = {};
  s.saved = {};
  ++s.fill_serial;
}

bool recipe_editor_cancel(RecipesState& s) {
  // Reading and estimating may be abandoned, as their late answers are ignored. Generating and
  // saving hold the editor until they settle.
  if (s.status >= 3) return false;
  recipe_editor_close(s);
  return true;
}

void recipe_load_settle(RecipesState& s, uint64_t g, bool as_copy,
                        const std::variant<RecipeInfo, std::string>& answer) {
  if (g != s.generation || !s.target) return;
  s.status = 0;
  // The target stays set on failure, so the editor remains open and shows the error.
  if (const auto* why = std::get_if<std::string>(&answer)) {
    s.error = *why;
    return;
  }
  const auto& info = std::get<RecipeInfo>(answer);
  auto [t, name] = *s.target;
  if (t == RecipesState::View) {
    s.view_info = info.view;
    return;
  }
  std::string shown = info.name;
  std::string trimmed = records::unicode_trim(shown);
  // A copy of "A" is offered as "A（我的）", so it does not start out with the name of its source. A
  // blank name gets no suffix.
  if (as_copy && !trimmed.empty()) shown = trimmed + "（我的）";
  std::string keep_copy = s.copy_source.value_or("");
  editor_fill(s, t, name, info, shown);
  if (as_copy) s.copy_source = keep_copy;
}

FormTexts recipe_form_snapshot(const RecipesState& s) {
  FormTexts f = s.inputs;
  // Edits in the form do not reach `inputs.steps`, so the loaded base stands in for the text. When
  // steps changed, a control character is appended to make it differ from `saved`: "x" becomes
  // "x\x01". This is a mark for comparison; a form save takes its steps from the steps editor
  // instead.
  if (s.steps.mode != rs::Mode::Raw)
    f.steps = rs::steps_changed(s.steps) ? s.steps.base + "\x01" : s.steps.base;
  return f;
}

// Returns the name to show for unsaved work, or none if there is none. View and Remove targets
// have nothing to lose, and during a save nothing is reported.
std::optional<std::string> recipe_unsaved_name(const RecipesState& s) {
  if (s.status == 4 || !s.target) return std::nullopt;
  auto f = recipe_form_snapshot(s);
  std::string name = records::unicode_trim(f.name);
  // A new recipe is not compared with `saved`: any text in it counts, so a freshly loaded copy is
  // unsaved from the start.
  if (s.target->first == RecipesState::New) {
    if (name.empty() && records::unicode_trim(f.description).empty() &&
        records::unicode_trim(f.steps).empty())
      return std::nullopt;
    return name.empty() ? "新建的编排" : name;
  }
  if (s.target->first != RecipesState::Edit) return std::nullopt;
  if (f == s.saved) return std::nullopt;
  return name.empty() ? s.target->second : name;
}

// 0 is the name, 1 the description and any other number the steps text. Typing also withdraws the
// comment warning, so the next save asks again.
void recipe_input_changed(RecipesState& s, uint8_t which, std::string text) {
  (which == 0 ? s.inputs.name : which == 1 ? s.inputs.description : s.inputs.steps) = std::move(text);
  clear_errors(s);
  s.rewrite_warned.reset();
}

// Values are joined to their option with "=", so a name that starts with a dash is not taken for
// an option. With `named` null, no `replace` and 12 bytes the result is: recipe save --json
// --bytes=12 -- -
std::vector<std::string> save_args(const FormTexts* named, bool steps_json,
                                   const std::optional<std::string>& replace, size_t bytes) {
  std::vector<std::string> a{"recipe", "save", "--json", "--bytes=" + std::to_string(bytes)};
  if (named) {
    a.push_back("--name=" + named->name);
    a.push_back("--description=" + named->description);
  }
  if (steps_json) a.push_back("--steps-json");
  if (replace) a.push_back("--replace=" + *replace);
  a.insert(a.end(), {"--", "-"});
  return a;
}

std::optional<SaveCall> recipe_save(RecipesState& s) {
  if (s.status != 0 || !s.target) return std::nullopt;
  if (s.steps.mode == rs::Mode::Waiting) {
    s.steps.notice = "步骤还在读，读完再点「保存」。";
    return std::nullopt;
  }
  auto t = s.target->first;
  if (t == RecipesState::View) return std::nullopt;
  // Removal needs only the target's name, so it skips the step checks and sends no input.
  if (t == RecipesState::Remove) {
    s.status = 4;
    clear_errors(s);
    return SaveCall{{"recipe", "rm", "--json", "--", s.target->second}, std::nullopt, true, s.generation};
  }
  auto snap = recipe_form_snapshot(s);
  bool form = s.steps.mode == rs::Mode::Form && !s.raw_only;
  if (form) {
    if (auto why = rs::steps_check(s.steps.steps)) {
      s.error = *why;
      return std::nullopt;
    }
    auto commented = rs::steps_commented_edits(s.steps.steps);
    // The first save only records which steps would lose comments; a second one with the same list
    // goes through. If {2} was warned and step 4 is edited as well, the list becomes {2, 4} and
    // the warning is raised again.
    if (!commented.empty() && s.rewrite_warned != commented) {
      s.rewrite_warned = commented;
      return std::nullopt;
    }
  }
  std::optional<std::string> replace;
  // This is the name the recipe was opened under, not the typed one, so a renamed recipe replaces
  // its old self.
  if (t == RecipesState::Edit) replace = s.target->second;
  SaveCall c;
  c.generation = s.generation;
  // Three shapes of payload: the whole recipe text without name options, the steps record with the
  // name and description, or plain steps text with them. The declared size is the byte length of
  // the payload, so it is taken after the payload is built.
  if (s.raw_only) {
    c.input = snap.steps;
    c.args = save_args(nullptr, false, replace, c.input->size());
  } else if (form) {
    c.input = rs::recipe_form_json(s.steps.base, rs::steps_forms_for_save(s.steps));
    c.args = save_args(&snap, true, replace, c.input->size());
  } else {
    c.input = snap.steps;
    c.args = save_args(&snap, false, replace, c.input->size());
  }
  // The texts stay in the state while saving, so a failed save leaves them to correct. The
  // recorded comment warning stays too, and a retry with the same steps is not stopped by it.
  s.status = 4;
  clear_errors(s);
  return c;
}

std::string save_error_text(const std::optional<std::string>& error_object, const cli::RunError& e,
                            bool remove) {
  // Absent or malformed error data gives a value that is not an object, which falls through to the
  // general message below.
  json o = error_object ? json::parse(*error_object, nullptr, false) : json();
  if (o.is_object() && text_at(o, "code") == "invalid_content") {
    std::string rule = text_at(o, "rule");
    if (!rule.empty()) {
      auto limit = o.find("limit");
      // The limit is used only when it is an unsigned number: with 40 the text says 最多 40 个字.
      // Otherwise the rule's general text serves.
      if (rule == "name_too_long" && limit != o.end() && limit->is_number_unsigned())
        return editor_fill("名称太长，最多 {} 个字。", std::to_string(limit->get<uint64_t>()));
      return records::recipe_rule_text(rule);
    }
  }
  cli::RunFailure f{error_object, e};
  return cli::error_object_message(f, {.code_text = records::recipe_save_error_text,
                                       .fallback = remove ? "没移走，再试一次。" : "没存上，再试一次。",
                                       .prefix = remove ? "没移走：" : "没存上：",
                                       .context = 3});
}

SaveDone recipe_save_settle(RecipesState& s, uint64_t g, bool remove,
                            const std::variant<std::string, cli::RunFailure>& answer) {
  SaveDone d;
  // Returning before `applied` is set tells the caller that nothing in the state was changed.
  if (g != s.generation) return d;
  d.applied = true;
  s.status = 0;
  if (const auto* f = std::get_if<cli::RunFailure>(&answer)) {
    std::string text = save_error_text(f->error_object, f->error, remove);
    d.log = "编排没写成：" + text;
    s.error = text;
    if (f->error_object) {
      json o = json::parse(*f->error_object, nullptr, false);
      if (o.is_object()) {
        if (auto l = o.find("line");
            l != o.end() && l->is_number_unsigned() && l->get<uint64_t>() < (1ull << 32))
          s.error_line = static_cast<uint32_t>(l->get<uint64_t>());
        if (auto st = o.find("step"); st != o.end() && st->is_string()) s.error_step = st->get<std::string>();
      }
    }
    return d;
  }
  json j = json::parse(std::get<std::string>(answer), nullptr, false);
  std::string path = j.is_object() ? text_at(j, "path") : "";
  // An answer without a path counts as a failure, even though the command itself succeeded; the
  // editor stays open with its texts.
  if (path.empty()) {
    s.error = "写回的结果里没有 path";
    d.log = "编排没写成：写回的结果里没有 path";
    return d;
  }
  std::string name = text_at(j, "name");
  // Read before the close, which clears the target.
  std::string removed = s.target ? s.target->second : "";
  recipe_editor_close(s);
  if (remove) {
    d.removed_name = removed;
  } else {
    // The stamp rises with every save, so saving the same name twice can still be told apart.
    ++s.saved_stamp;
    s.just_saved = name;
    s.just_saved_stamp = s.saved_stamp;
    d.saved_name = name;
  }
  return d;
}

// One message at a time, by priority: reading, then the comment warning, then the notice that a
// built-in recipe's name is taken.
std::string recipe_status_line(const RecipesState& s, const std::vector<records::RecipeSummary>& list) {
  if (s.status == 1) return "正在读…";
  if (s.rewrite_warned && !s.rewrite_warned->empty()) {
    std::string nums;
    // Joins the numbers for the sentence below: steps 2 and 4 give "2、4".
    for (size_t i = 0; i < s.rewrite_warned->size(); ++i)
      nums += (i ? "、" : "") + std::to_string((*s.rewrite_warned)[i]);
    return editor_fill("第 {} 步的注释会去掉（按表单重写）；再点一次「保存」或「看原文」照做。", nums);
  }
  std::string name = records::unicode_trim(recipe_form_snapshot(s).name);
  for (const auto& r : list)
    if (r.source == records::RecipeSource::Builtin && r.name == name)
      return editor_fill("存下去会顶替内置的「{}」。", name);
  return " ";
}

// Leaving the form rewrites edited steps just as a save does, so the same checks and the same
// two-step consent apply. `rewrite_warned` is shared: a warning raised by a save also lets this
// pass if the list is equal. It is cleared on success, so edits made later are warned about anew.
bool steps_raw_switch_allowed(RecipesState& s) {
  if (auto why = rs::steps_check(s.steps.steps)) {
    s.error = *why;
    return false;
  }
  auto commented = rs::steps_commented_edits(s.steps.steps);
  if (!commented.empty() && s.rewrite_warned != commented) {
    s.rewrite_warned = commented;
    return false;
  }
  s.rewrite_warned.reset();
  return true;
}

namespace {

// The pointer refers into `verbs` and holds only as long as that list is unchanged.
const rs::VerbInfo* verb_of(const VerbList& verbs, const std::string& run) {
  for (const auto& v : verbs.verbs)
    if (v.run == run) return &v;
  return nullptr;
}

json step_view(const RecipesState& s, const VerbList& verbs, size_t i, bool editable) {
  const auto& st = s.steps.steps[i];
  json v{{"n", i + 1}, {"id", rs::step_id(st)}, {"kept", st.form.keep.has_value()}, {"editable", editable}};
  if (st.form.keep) {
    v["raw"] = st.row ? st.row->raw : "";
    v["reason"] = st.row && st.row->only_raw
                      ? "这一步写法表单表达不了（" + *st.row->only_raw + "），原样保留。"
                      : "这一步原样保留。";
  } else {
    const auto& f = st.form.fields;
    json names = json::array();
    // Stays -1 when the step's verb is not in the list, as for a new step with none chosen.
    int at = -1;
    for (size_t k = 0; k < verbs.verbs.size(); ++k) {
      names.push_back(verbs.verbs[k].label + " · " + verbs.verbs[k].run);
      if (verbs.verbs[k].run == f.run) at = static_cast<int>(k);
    }
    v["verbs"] = names;
    v["verb_index"] = at;
    // Where the step may take its input from.
    json options = json::array();
    int chosen = -1;
    // Appends a choice and marks it if it is the step's current input; the index is taken before
    // the append. The kind numbers must equal the values of `InputRef::Kind`. Run input and
    // literal occur once each, so the kind decides; steps and parameters must match by text too. A
    // reference to a missing step therefore leaves `chosen` at -1.
    auto option = [&](std::string label, int kind, std::string text) {
      using K = records::InputRef::Kind;
      if (f.input && static_cast<int>(f.input->kind) == kind &&
          (f.input->kind == K::Input || f.input->kind == K::Literal || f.input->text == text))
        chosen = static_cast<int>(options.size());
      options.push_back({{"label", std::move(label)}, {"kind", kind}, {"text", std::move(text)}});
    };
    option("这次运行的输入", 0, "");
    for (const auto& [n, id] : rs::step_ids_before(s.steps.steps, i))
      option("第 " + std::to_string(n) + " 步「" + id + "」的结果", 1, id);
    for (const auto& p : s.steps.param_names) option("参数 " + p, 2, p);
    option("手填路径或网址", 3,
           f.input && f.input->kind == records::InputRef::Kind::Literal ? f.input->text : "");
    v["inputs"] = options;
    v["input_index"] = chosen;
    v["has_input"] = f.input.has_value();
    bool literal = f.input && f.input->kind == records::InputRef::Kind::Literal;
    v["literal"] = literal;
    auto typed = st.inputs.find("@input");
    // Typed text comes first, even when empty, then the literal held by the form.
    v["literal_value"] = typed != st.inputs.end() ? typed->second : literal ? f.input->text : "";
    v["dangling"] = rs::step_input_dangling(s.steps.steps, i);
    // The fields: the verb's primary options (all with "more"), then any
    // argument the step holds that the verb does not list.
    json fields = json::array();
    std::vector<std::string> shown;
    auto current = [&](const std::string& name) -> const records::ArgValue* {
      for (const auto& a : f.args)
        if (a.name == name) return &a;
      return nullptr;
    };
    // What would be sent: the typed texts applied.
    auto sent = rs::step_form_rebuild(st);
    const auto& entries = sent ? sent->args : f.args;
    auto field = [&](const std::string& name, const std::string& kind, const std::string& help) {
      shown.push_back(name);
      const auto* a = current(name);
      auto t = st.inputs.find(name);
      std::string value = t != st.inputs.end() ? t->second : a && a->value ? *a->value : "";
      fields.push_back({{"name", name},
                        {"kind", kind},
                        {"help", help},
                        {"value", value},
                        {"on", a != nullptr},
                        {"invalid", rs::param_entry_invalid(name, entries)}});
    };
    bool more = false;
    if (const auto* verb = verb_of(verbs, f.run)) {
      auto options = rs::step_options_shown(verb->args, f.args, st.show_all);
      for (const auto* a : options) field(a->name, a->kind == "flag" ? "flag" : "option", a->help);
      // Positional arguments are left out of the count because they are never among the shown
      // options; counting them would offer more where there is none. Three other arguments with
      // one shown gives true.
      more = std::count_if(verb->args.begin(), verb->args.end(), [](const auto& a) {
               return a.kind != "positional";
             }) > static_cast<std::ptrdiff_t>(options.size());
    }
    // `field` adds each name to `shown`, so an argument given twice gets a single row here, marked
    // invalid.
    for (const auto& a : f.args)
      if (std::find(shown.begin(), shown.end(), a.name) == shown.end())
        field(a.name, a.value ? "option" : "flag", "");
    v["fields"] = fields;
    v["more_label"] = st.show_all ? "收起更多选项" : more ? "＋ 更多选项" : "";
  }
  std::string id = rs::step_id(st);
  // The error may name the id the step has now or the one it was loaded with, so both are
  // compared; a step renamed in the editor still gets its error.
  bool error_here =
      s.error && s.error_step && (*s.error_step == id || (st.row && st.row->id == *s.error_step));
  v["error"] = error_here ? *s.error : "";
  return v;
}

}  // namespace

json recipe_editor_view(const RecipesState& s, const VerbList& verbs,
                        const std::vector<records::RecipeSummary>& list) {
  bool idle = s.status == 0;
  auto mode = s.steps.mode;
  json v{{"title", recipe_editor_title(s)},
         {"show_fields", !s.raw_only},
         {"name", s.inputs.name},
         {"description", s.inputs.description},
         {"steps_text", s.inputs.steps},
         {"fill_serial", s.fill_serial},
         {"enabled", idle},
         {"mode", mode == rs::Mode::Form  ? "form"
                  : mode == rs::Mode::Raw ? "raw"
                                          : "wait"}};
  v["toggle"] = nullptr;
  // Raw-only recipes get no switch, since there is no form to return to.
  if (mode == rs::Mode::Form || (mode == rs::Mode::Raw && !s.raw_only))
    v["toggle"] = {{"label", mode == rs::Mode::Form ? "看原文" : "回到表单"}, {"enabled", idle}};
  json steps = json::array();
  std::string body;
  bool body_alert = false;
  if (mode == rs::Mode::Waiting) {
    body = "正在读…";
  } else if (mode == rs::Mode::Form) {
    // Step rows need the list of verbs: state 0 is still reading, 2 is failed with its message,
    // and otherwise the rows are built.
    if (verbs.state == 0) {
      body = "正在读…";
    } else if (verbs.state == 2) {
      body = verbs.failure;
      body_alert = true;
    } else {
      if (s.steps.steps.empty()) body = "还没有步骤：点「＋ 加一步」。";
      for (size_t i = 0; i < s.steps.steps.size(); ++i) steps.push_back(step_view(s, verbs, i, idle));
    }
  }
  v["body"] = body;
  v["body_alert"] = body_alert;
  v["step_rows"] = steps;
  v["add"] = mode == rs::Mode::Form && verbs.state == 1;
  v["notice"] = s.steps.notice.value_or("");
  v["status_line"] = recipe_status_line(s, list);
  // The error goes on its step's row when that row is shown.
  bool on_row = false;
  // In raw text, or when the named step is not found, no row carries the error; it is then shown
  // for the whole editor, with its line if one is known.
  for (const auto& r : steps) on_row = on_row || !r["error"].get<std::string>().empty();
  std::string error;
  if (s.error && !on_row)
    error = s.error_line ? "第 " + std::to_string(*s.error_line) + " 行：" + *s.error : *s.error;
  v["error"] = error;
  auto unsaved = recipe_unsaved_name(s);
  v["unsaved"] = unsaved.has_value();
  v["save_label"] = s.status == 4 ? "正在保存…" : "保存";
  v["save_enabled"] = unsaved.has_value() && s.status != 4;
  v["cancel_enabled"] = s.status != 4;
  return v;
}

std::string recipe_editor_title(const RecipesState& s) {
  if (s.target && s.target->first == RecipesState::Edit) return editor_fill("编辑「{}」", s.target->second);
  // A copy has a New target just like an empty recipe, so only `copy_source` tells the two titles
  // apart.
  if (s.copy_source) return editor_fill("改一份「{}」", *s.copy_source);
  return "新建编排";
}

// With `program` set that executable is run, otherwise the default command; both get the same
// arguments, time limit and cancel handle. The payload's byte count goes into the arguments, so it
// must be the very text that is sent.
cli::Result<records::StepsPrecheck, cli::RunFailure> recipe_precheck_run(
    const std::string& payload, bool edited_rows, const cli::CancelHandle& token,
    const std::optional<std::filesystem::path>& program) {
  constexpr uint64_t kPrecheckSecs = 20;
  auto args = records::steps_precheck_args(payload.size(), edited_rows);
  auto r = program ? cli::cli_answer_run(*program, args, kPrecheckSecs, token, payload)
                   : cli::cli_run_json_input(args, payload, kPrecheckSecs, token);
  if (!r.ok()) return r.error();
  try {
    return records::steps_precheck_read(r.value().json);
  } catch (const records::ReadError& e) {
    return cli::RunFailure{std::nullopt, cli::RunError::shape(e.what())};
  }
}

}  // namespace varo_desktop::shell::recipes
