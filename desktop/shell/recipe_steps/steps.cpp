/*
 * Holds the editing rules for a recipe's steps, from loaded rows to the JSON record that saves
 * them. steps_load turns each row into a form; a row without readable fields becomes a kept step,
 * which the editing functions leave alone and which is saved by its row index. Typed text waits in
 * a step's inputs until step_form_rebuild folds it into a copy of the fields, and change detection
 * and saving both work from that copy. Steps refer to each other by id, so moving or removing one
 * can break a later step's input, which steps_check reports.
 */
#include "desktop/shell/recipe_steps/steps.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "desktop/records/recipe_summary.h"
#include "desktop/records/records.h"

namespace varo_desktop::shell::recipe_steps {

using nlohmann::json;
using records::Fields;

namespace {

// Arguments are compared as a sequence, so the same entries in another order count as a
// difference.
bool same(const Fields& a, const Fields& b) {
  return a.id == b.id && a.run == b.run && a.input == b.input && a.args == b.args &&
         a.produces == b.produces && a.billed == b.billed;
}

// Fills just the first "{}"; a template without one comes back unchanged.
std::string steps_fill(std::string templ, const std::string& v) {
  auto p = templ.find("{}");
  if (p != std::string::npos) templ.replace(p, 2, v);
  return templ;
}

}  // namespace

// Works on a copy, so the step keeps its fields and typed text and the call can be repeated. A
// kept step has no fields to rebuild and gives nothing.
std::optional<Fields> step_form_rebuild(const EditorStep& s) {
  if (s.form.keep) return std::nullopt;
  Fields f = s.form.fields;
  // std::map already walks its entries in byte order of their names.
  for (const auto& [name, text] : s.inputs) {
    // "@input" is not an argument: it holds the text typed for a literal input. If the input has
    // since become another kind, the text is ignored.
    if (name == "@input") {
      if (f.input && f.input->kind == records::InputRef::Kind::Literal) f.input->text = text;
      continue;
    }
    auto it = std::find_if(f.args.begin(), f.args.end(), [&](const auto& a) { return a.name == name; });
    // A missing entry and an entry without a value both read as empty, so an untouched empty box
    // compares equal for an existing entry and does not delete it.
    std::string current = it != f.args.end() ? it->value.value_or("") : "";
    if (it != f.args.end() && text == current) continue;
    // Trimming is for this test alone; other text is stored as typed. A blank text over an
    // existing entry clears the value if the name may stand without one, and removes the entry
    // otherwise. For a name with no entry it adds nothing.
    bool blank = records::unicode_trim(text).empty();
    if (it != f.args.end()) {
      if (!blank)
        it->value = text;
      else if (s.value_optional_names.count(name))
        it->value.reset();
      else
        f.args.erase(it);
    } else if (!blank) {
      f.args.push_back({name, text});
    }
  }
  return f;
}

// An entry is invalid if its name occurs twice or its value contains a line break. A name that is
// absent, or present once without a value, is fine.
bool param_entry_invalid(const std::string& name, const std::vector<records::ArgValue>& entries) {
  const records::ArgValue* found = nullptr;
  for (const auto& e : entries) {
    if (e.name != name) continue;
    if (found) return true;
    found = &e;
  }
  return found && found->value && found->value->find_first_of("\r\n") != std::string::npos;
}

// The result points into `options`, so that vector must outlive it unchanged. Positional arguments
// are left out even with show_all; an option that already has an entry is shown even if it is not
// primary, so that a set value is not hidden.
std::vector<const records::VerbArg*> step_options_shown(const std::vector<records::VerbArg>& options,
                                                        const std::vector<records::ArgValue>& entries,
                                                        bool show_all) {
  std::vector<const records::VerbArg*> out;
  for (const auto& o : options) {
    if (o.kind == "positional") continue;
    bool held = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.name == o.name; });
    if (show_all || o.primary || held) out.push_back(&o);
  }
  return out;
}

// The returned number identifies this wait. Loading or another wait raises the counter, so a
// caller can tell an outdated answer by comparing.
uint64_t steps_begin_wait(StepsEditor& e) {
  ++e.generation;
  e.notice.reset();
  e.mode = Mode::Waiting;
  return e.generation;
}

namespace {

// Whether a loaded step's form differs from what was loaded.
bool edited(const EditorStep& s) {
  // The step must have a row unless it is kept, because the row is dereferenced below; the callers
  // test that first.
  auto rebuilt = step_form_rebuild(s);
  if (!rebuilt) return false;
  return !s.row->fields || !same(*rebuilt, *s.row->fields);
}

}  // namespace

// Gives step numbers counted from 1. An edited step is saved from its fields and not by keeping
// its row, which is why edited rows with comments are singled out.
std::vector<uint64_t> steps_commented_edits(const std::vector<EditorStep>& steps) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].row && steps[i].row->comments && !steps[i].form.keep && edited(steps[i]))
      out.push_back(i + 1);
  return out;
}

std::vector<StepForm> steps_forms_for_save(const StepsEditor& e) {
  std::vector<StepForm> out;
  for (const auto& s : e.steps) {
    if (s.row && (s.form.keep || !edited(s))) {
      // The index is the row's place when loaded, not its place now. Two untouched rows that
      // swapped places are saved as keep 1, then keep 0.
      out.push_back({s.row->index, {}});
      continue;
    }
    StepForm f;
    if (auto rebuilt = step_form_rebuild(s)) f.fields = *rebuilt;
    out.push_back(std::move(f));
  }
  return out;
}

void steps_load(StepsEditor& e, std::string base, std::optional<std::vector<StepRow>> rows,
                std::vector<std::string> param_names) {
  ++e.generation;
  e.notice.reset();
  e.base = std::move(base);
  e.param_names = std::move(param_names);
  e.steps.clear();
  // Without rows there is nothing to edit step by step, so the editor goes to Raw with an empty
  // list and a count of 0, which steps_changed sees as unchanged.
  if (!rows) {
    e.loaded_count = 0;
    e.mode = Mode::Raw;
    return;
  }
  e.loaded_count = rows->size();
  for (auto& r : *rows) {
    EditorStep s;
    // The form is filled before the row is moved into the step below; after the move, r must not
    // be read.
    if (r.fields)
      s.form.fields = *r.fields;
    else
      s.form.keep = r.index;
    s.row = std::move(r);
    e.steps.push_back(std::move(s));
  }
  e.mode = Mode::Form;
}

bool steps_changed(const StepsEditor& e) {
  if (e.steps.size() != e.loaded_count) return true;
  for (size_t i = 0; i < e.steps.size(); ++i) {
    const auto& s = e.steps[i];
    // With the count equal, this catches the rest: a step added in place of a removed one has no
    // row, and a moved one has an index that differs from its position.
    if (!s.row || s.row->index != i) return true;
    if (!s.form.keep && edited(s)) return true;
  }
  return false;
}

std::string step_id(const EditorStep& s) {
  if (!s.form.keep) return s.form.fields.id;
  return s.row && s.row->id ? *s.row->id : "";
}

// Steps without an id are skipped but still counted: ids "a", "" and "c" before position 3 give 1
// with "a" and 3 with "c".
std::vector<std::pair<uint64_t, std::string>> step_ids_before(const std::vector<EditorStep>& steps,
                                                              size_t position) {
  std::vector<std::pair<uint64_t, std::string>> out;
  for (size_t i = 0; i < position && i < steps.size(); ++i) {
    std::string id = step_id(steps[i]);
    if (!id.empty()) out.emplace_back(i + 1, id);
  }
  return out;
}

void step_arg_set(std::vector<EditorStep>& steps, size_t position, const std::string& name, bool on,
                  const std::optional<std::string>& value) {
  if (position >= steps.size() || steps[position].form.keep) return;
  auto& s = steps[position];
  auto& args = s.form.fields.args;
  size_t count = std::count_if(args.begin(), args.end(), [&](const auto& a) { return a.name == name; });
  if (on) {
    if (count == 1) {
      auto it = std::find_if(args.begin(), args.end(), [&](const auto& a) { return a.name == name; });
      // The single entry already says this, so its place in the list and the text typed for it are
      // left alone. Several entries of the name go on to be reduced to one.
      if (it->value == value) return;
    }
  } else if (count == 0) {
    return;
  }
  args.erase(std::remove_if(args.begin(), args.end(), [&](const auto& a) { return a.name == name; }),
             args.end());
  if (on) args.push_back({name, value});
  // Typed text left here would be applied by the next step_form_rebuild, overriding the new value
  // or bringing back an argument just switched off.
  s.inputs.erase(name);
  s.value_optional_names.erase(name);
}

// True when the step takes its input from an id that no earlier step has. Its own id or a later
// step's does not count, since a step can use just what ran before it.
bool step_input_dangling(const std::vector<EditorStep>& steps, size_t position) {
  if (position >= steps.size() || steps[position].form.keep) return false;
  const auto& in = steps[position].form.fields.input;
  if (!in || in->kind != records::InputRef::Kind::Step) return false;
  for (const auto& [n, id] : step_ids_before(steps, position))
    if (id == in->text) return false;
  return true;
}

std::string step_id_unique(const std::vector<EditorStep>& steps, const std::string& base) {
  std::vector<records::EditorStep> ids;
  for (const auto& s : steps) ids.push_back({std::nullopt, step_id(s)});
  return records::unique_step_id(ids, base);
}

// Uses ordered_json so that the keys come out in the order they are set here rather than sorted by
// name.
std::string recipe_form_json(const std::string& base, const std::vector<StepForm>& steps) {
  using oj = nlohmann::ordered_json;
  oj list = oj::array();
  for (const auto& s : steps) {
    if (s.keep) {
      list.push_back(oj{{"keep", *s.keep}});
      continue;
    }
    const auto& f = s.fields;
    oj step = oj::object();
    step["id"] = f.id;
    step["run"] = f.run;
    if (f.input) {
      using K = records::InputRef::Kind;
      switch (f.input->kind) {
        case K::Input:
          step["input"] = oj{{"kind", "input"}};
          break;
        case K::Step:
          step["input"] = oj{{"kind", "step"}, {"id", f.input->text}};
          break;
        case K::Param:
          step["input"] = oj{{"kind", "param"}, {"name", f.input->text}};
          break;
        case K::Literal:
          step["input"] = oj{{"kind", "literal"}, {"value", f.input->text}};
          break;
      }
    }
    oj args = oj::array();
    for (const auto& a : f.args) {
      oj arg{{"name", a.name}};
      // An argument without a value gets no "value" key, which keeps it distinct from one whose
      // value is an empty string.
      if (a.value) arg["value"] = *a.value;
      args.push_back(std::move(arg));
    }
    step["args"] = std::move(args);
    if (f.produces) step["produces"] = *f.produces;
    step["billed"] = f.billed;
    list.push_back(std::move(step));
  }
  oj record = oj::object();
  record["base"] = base;
  record["steps"] = std::move(list);
  return record.dump();
}

std::vector<VerbInfo> verbs_read(const std::string& answer) {
  // Parsing runs with exceptions off, so broken text gives a value that is not an object and ends
  // in the same ReadError as a missing list.
  json j = json::parse(answer, nullptr, false);
  auto verbs = j.is_object() ? j.find("verbs") : j.end();
  if (!j.is_object() || verbs == j.end() || !verbs->is_array())
    throw records::ReadError("recipe verbs 的结果里没有 verbs");
  std::vector<VerbInfo> out;
  for (const auto& v : *verbs) {
    // One entry without a run name rejects the whole answer. A missing label falls back to that
    // name, and a missing billed reads as false.
    if (!v.is_object() || !v.contains("run") || !v["run"].is_string()) throw records::ReadError("动作缺 run");
    VerbInfo x;
    x.run = v["run"].get<std::string>();
    x.label = v.value("label", x.run);
    x.billed = v.value("billed", false);
    if (auto a = v.find("args"); a != v.end()) x.args = records::verb_arg_list_from_value(*a);
    out.push_back(std::move(x));
  }
  return out;
}

void step_verb_set(std::vector<EditorStep>& steps, size_t position, const VerbInfo& verb) {
  if (position >= steps.size() || steps[position].form.keep) return;
  auto& s = steps[position];
  // Choosing the verb the step already has must not wipe its arguments, so it ends here.
  if (s.form.fields.run == verb.run) return;
  const records::VerbArg* first = nullptr;
  for (const auto& a : verb.args)
    if (a.kind == "positional") {
      first = &a;
      break;
    }
  auto& f = s.form.fields;
  if (!first) {
    f.input.reset();
  } else {
    // A verb whose first positional argument has the role "input" is chained to the step before
    // it, if that has an id. The first step, or one after a step without an id, takes the recipe's
    // own input instead.
    std::string before = position > 0 ? step_id(steps[position - 1]) : "";
    if (first->role == "input" && !before.empty())
      f.input = records::InputRef{records::InputRef::Kind::Step, before};
    else
      f.input = records::InputRef{records::InputRef::Kind::Input, ""};
  }
  f.run = verb.run;
  f.billed = verb.billed;
  f.args.clear();
  f.produces.reset();
  // The typed text belongs to the previous verb's arguments; left in place, the next rebuild would
  // add it to the new verb.
  s.inputs.clear();
  s.value_optional_names.clear();
  s.parked_values.clear();
  // Just a step that was never loaded and whose id still starts with "step" is renamed. With the
  // verb "tools.ocr" it asks for the id "ocr".
  if (!s.row && f.id.rfind("step", 0) == 0) {
    std::string old = f.id;
    std::string want = verb.run.rfind("tools.", 0) == 0 ? verb.run.substr(6) : verb.run;
    f.id.clear();  // its own old id does not count as taken
    f.id = step_id_unique(steps, want);
    // Inputs that named the old id follow the rename, or they would be left dangling.
    for (auto& other : steps)
      if (!other.form.keep && other.form.fields.input &&
          other.form.fields.input->kind == records::InputRef::Kind::Step &&
          other.form.fields.input->text == old)
        other.form.fields.input->text = f.id;
  }
}

// The new step has no row and no verb yet, so steps_check reports it until one is chosen.
void step_add(StepsEditor& e) {
  EditorStep s;
  s.form.fields.id = step_id_unique(e.steps, "step");
  e.steps.push_back(std::move(s));
}

// Moving past either end does nothing. Inputs are not adjusted, so a step moved above the one it
// reads from is left for steps_check to report.
void step_move(StepsEditor& e, size_t position, bool up) {
  if (position >= e.steps.size()) return;
  if (up && position > 0) std::swap(e.steps[position], e.steps[position - 1]);
  if (!up && position + 1 < e.steps.size()) std::swap(e.steps[position], e.steps[position + 1]);
}

void step_remove(StepsEditor& e, size_t position) {
  if (position < e.steps.size()) e.steps.erase(e.steps.begin() + static_cast<std::ptrdiff_t>(position));
}

// Returns the first problem only, and a missing verb on any step comes before a dangling input: if
// step 2 dangles and step 3 has no verb, the message names step 3.
std::optional<std::string> steps_check(const std::vector<EditorStep>& steps) {
  for (size_t i = 0; i < steps.size(); ++i)
    if (!steps[i].form.keep && steps[i].form.fields.run.empty())
      return steps_fill("第 {} 步还没选做什么。", std::to_string(i + 1));
  for (size_t i = 0; i < steps.size(); ++i)
    if (step_input_dangling(steps, i))
      return steps_fill("第 {} 步接的那一步删掉了、或挪到了它后面：重新选它的输入。", std::to_string(i + 1));
  return std::nullopt;
}

}  // namespace varo_desktop::shell::recipe_steps
