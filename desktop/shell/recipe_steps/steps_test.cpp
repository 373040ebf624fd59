/*
 * Exercises the steps editor as plain data: steps are loaded, edited in place, checked and turned
 * into the record that goes back. Two helpers build full steps and load them as rows, so that a
 * test can compare the editor with its loaded state. The cases cover three linked concerns: which
 * steps are still written as kept, how typed texts become arguments, and how ids and references
 * stay consistent when verbs or positions change. Expected records and messages are compared as
 * exact text, so a change of key order or wording shows up here.
 */
#include "desktop/shell/recipe_steps/steps.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varo_desktop::shell::recipe_steps {
namespace {

using records::ArgValue;
using records::Fields;
using records::InputRef;
using K = InputRef::Kind;

// The default input is the run's own input; pass nullopt for a step that takes no input at all.
// The output is left unset and the step unbilled.
Fields step(std::string id, std::string run, std::optional<InputRef> in = InputRef{K::Input, ""},
            std::vector<ArgValue> args = {}) {
  return Fields{std::move(id), std::move(run), std::move(in), std::move(args), std::nullopt, false};
}

// Loads one row per entry. An entry of nullopt becomes a row without fields, with the id "k",
// which the editor holds as a kept step. The row's number is its index, and `comments` applies to
// every row alike.
StepsEditor loaded(std::vector<std::optional<Fields>> fields, bool comments = false) {
  StepsEditor e;
  std::vector<StepRow> rows;
  for (size_t i = 0; i < fields.size(); ++i)
    rows.push_back({fields[i], "raw", fields[i] ? std::optional(fields[i]->id) : std::string("k"),
                    std::nullopt, i, comments});
  steps_load(e, "steps:\n", rows, {});
  return e;
}

TEST(RecipeSteps, LoadsChangesAndTheSaveRecord) {
  StepsEditor empty;
  EXPECT_FALSE(steps_changed(empty));
  EXPECT_TRUE(steps_forms_for_save(empty).empty());
  steps_load(empty, "x", std::nullopt, {});
  EXPECT_EQ(empty.mode, Mode::Raw);  // no form: the steps are raw text

  auto e = loaded({step("a", "tools.lint"), step("b", "tools.merge", InputRef{K::Step, "a"}), std::nullopt});
  EXPECT_EQ(e.mode, Mode::Form);
  EXPECT_FALSE(steps_changed(e));
  // Moved down and back: unchanged; moved once: changed, still written as kept.
  std::swap(e.steps[0], e.steps[1]);
  // The steps' content is untouched here, so this change comes from the order alone.
  EXPECT_TRUE(steps_changed(e));
  auto moved = steps_forms_for_save(e);
  // `keep` is the step's index in the loaded text, not its present position: after the swap the
  // first step written is loaded step 1, then step 0.
  EXPECT_EQ(moved[0].keep, 1u);
  EXPECT_EQ(moved[1].keep, 0u);
  std::swap(e.steps[0], e.steps[1]);
  EXPECT_FALSE(steps_changed(e));
  // The first two steps have full forms, yet they go out as bare `keep` entries because nothing in
  // them differs from their rows.
  EXPECT_EQ(recipe_form_json(e.base, steps_forms_for_save(e)),
            R"({"base":"steps:\n","steps":[{"keep":0},{"keep":1},{"keep":2}]})");

  // A new step without input, arguments or output.
  EditorStep fresh;
  // No loaded step is called "step", so the base comes back without a suffix.
  fresh.form.fields = step(step_id_unique(e.steps, "step"), "", std::nullopt);
  e.steps.push_back(fresh);
  EXPECT_TRUE(steps_changed(e));
  // Messages count from 1: the step at index 3 is named as step 4.
  EXPECT_EQ(steps_check(e.steps), "第 4 步还没选做什么。");
  e.steps[3].form.fields.run = "tools.md2pdf";
  EXPECT_EQ(steps_check(e.steps), std::nullopt);
  auto json = recipe_form_json(e.base, steps_forms_for_save(e));
  // An absent input and an absent output leave their keys out, while an empty argument list is
  // still written as `[]`.
  EXPECT_NE(json.find(R"({"id":"step","run":"tools.md2pdf","args":[],"billed":false})"), std::string::npos)
      << json;
}

TEST(RecipeSteps, TypedTextsRebuildTheArguments) {
  EditorStep s;
  s.form.fields = step("t", "tools.translate", InputRef{K::Literal, "/a.pdf"},
                       {{"target", std::string("en")}, {"quiet", std::nullopt}, {"model", std::string("m")}});
  // The row repeats the form exactly, so that any difference found later comes from the typed
  // texts. The last value marks the step as having comments.
  s.row = StepRow{s.form.fields, "", std::string("t"), std::nullopt, 0, true};
  // An argument listed here may stand without a value, so blank text for it leaves the bare flag;
  // for "target", blank text removes the argument.
  s.value_optional_names = {"quiet"};
  struct Case {
    std::map<std::string, std::string> inputs;
    std::vector<ArgValue> args;
    std::string literal;
  };
  // Each case gives the typed texts, the arguments expected after the rebuild and the literal
  // input expected. Arguments already in the form keep their places; new names follow them.
  const Case cases[] = {
      {{{"target", "en "}},
       {{"target", "en "}, {"quiet", std::nullopt}, {"model", "m"}},
       "/a.pdf"},                                                                 // untrimmed
      {{{"target", "  "}}, {{"quiet", std::nullopt}, {"model", "m"}}, "/a.pdf"},  // blank removes
      {{{"quiet", " "}},
       {{"target", "en"}, {"quiet", std::nullopt}, {"model", "m"}},
       "/a.pdf"},  // stays bare
      {{{"tone", "  "}},
       {{"target", "en"}, {"quiet", std::nullopt}, {"model", "m"}},
       "/a.pdf"},  // nothing added
      {{{"tone", "正式"}, {"style", "x"}},
       {{"target", "en"}, {"quiet", std::nullopt}, {"model", "m"}, {"style", "x"}, {"tone", "正式"}},
       "/a.pdf"},  // appended in name order
      {{{"@input", ""}}, {{"target", "en"}, {"quiet", std::nullopt}, {"model", "m"}}, ""},
  };
  for (const auto& c : cases) {
    EditorStep x = s;
    x.inputs = c.inputs;
    auto f = step_form_rebuild(x);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->args, c.args) << c.inputs.begin()->first;
    // An empty "@input" sets the literal to empty text and does not remove the input, which is why
    // `input` can be dereferenced in every case.
    EXPECT_EQ(f->input->text, c.literal);
  }
  // "@input" only reaches a literal input.
  EditorStep y = s;
  y.form.fields.input = InputRef{K::Input, ""};
  y.inputs = {{"@input", "/b"}};
  EXPECT_EQ(step_form_rebuild(y)->input->text, "");
  // A commented step that was edited is named before its comments go.
  StepsEditor e;
  e.steps = {s};
  // The steps are assigned directly and not through `steps_load`, so the loaded count is set by
  // hand to match them.
  e.loaded_count = 1;
  EXPECT_TRUE(steps_commented_edits(e.steps).empty());
  e.steps[0].inputs = {{"target", "de"}};
  EXPECT_EQ(steps_commented_edits(e.steps), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(steps_changed(e));
}

TEST(RecipeSteps, IdsInputsAndArgumentSwitches) {
  auto e = loaded({step("step", "a"), step("step-2", "b"), std::nullopt});
  // Both "step" and "step-2" are taken, so the next free number is 3.
  EXPECT_EQ(step_id_unique(e.steps, "step"), "step-3");
  EXPECT_EQ(step_id_unique({}, "step"), "step");
  // A kept step's id is its row's; a full step with an empty id has none.
  e.steps[1].form.fields.id = "";
  // Position 9 lies past the three steps, so all of them count as before it. The numbers are still
  // real positions: step 2 is skipped for its empty id, and "k" stays number 3.
  EXPECT_EQ(step_ids_before(e.steps, 9),
            (std::vector<std::pair<uint64_t, std::string>>{{1, "step"}, {3, "k"}}));
  EditorStep later;
  later.form.fields = step("z", "c", InputRef{K::Step, "k"});
  e.steps.push_back(later);
  // "k" is the id of the kept step at index 2, so a kept step can be referred to like any other.
  EXPECT_FALSE(step_input_dangling(e.steps, 3));
  e.steps[3].form.fields.input = InputRef{K::Step, "step-2"};  // its id was emptied
  EXPECT_TRUE(step_input_dangling(e.steps, 3));
  e.steps[0].form.fields.input = InputRef{K::Step, "z"};  // names a later step
  EXPECT_TRUE(step_input_dangling(e.steps, 0));
  // Step 4 dangles as well, but only the first failing step is reported.
  EXPECT_EQ(steps_check(e.steps), "第 1 步接的那一步删掉了、或挪到了它后面：重新选它的输入。");

  // This reference points into the vector, so no step may be added or removed while it is in use.
  auto& s = e.steps[0];
  s.form.fields.args = {{"x", std::string("1")}, {"y", std::nullopt}, {"x", std::string("2")}};
  s.inputs = {{"x", "typed"}};
  step_arg_set(e.steps, 0, "x", true, std::string("3"));  // two of a name leave one
  // Both old entries of "x" go and the new one is appended, so "y" now comes first. The typed text
  // for "x" is dropped too, as it would otherwise override the value just set.
  EXPECT_EQ(s.form.fields.args, (std::vector<ArgValue>{{"y", std::nullopt}, {"x", "3"}}));
  EXPECT_FALSE(s.inputs.count("x"));
  s.inputs = {{"x", "typed"}};
  step_arg_set(e.steps, 0, "x", true, std::string("3"));  // already so: the input stays
  EXPECT_TRUE(s.inputs.count("x"));
  step_arg_set(e.steps, 0, "w", false, std::nullopt);  // nothing of that name
  step_arg_set(e.steps, 0, "y", false, std::nullopt);
  EXPECT_EQ(s.form.fields.args, (std::vector<ArgValue>{{"x", "3"}}));
  step_arg_set(e.steps, 2, "x", true, std::nullopt);  // a kept step takes no argument
  EXPECT_TRUE(e.steps[2].form.keep.has_value());
}

// Pins the whole record as text: quotes, backslashes and line breaks are escaped, other characters
// are written as they are. An argument without a value has no "value" key, whereas an empty value
// is written as "". A param input carries "name", a literal one "value".
TEST(RecipeSteps, TheRecordEscapesAndOrdersItsKeys) {
  std::vector<StepForm> forms(3);
  forms[0].keep = 0;
  forms[1].fields = Fields{"说\"明\"",
                           "tools.lint",
                           InputRef{K::Param, "src"},
                           {{"flag", std::nullopt}, {"empty", std::string("")}},
                           std::string("md"),
                           true};
  forms[2].fields = Fields{"", "r", InputRef{K::Literal, "a\\b\nc"}, {}, std::nullopt, false};
  EXPECT_EQ(
      recipe_form_json("名字", forms),
      "{\"base\":\"名字\",\"steps\":[{\"keep\":0},"
      "{\"id\":\"说\\\"明\\\"\",\"run\":\"tools.lint\",\"input\":{\"kind\":\"param\",\"name\":\"src\"},"
      "\"args\":[{\"name\":\"flag\"},{\"name\":\"empty\",\"value\":\"\"}],\"produces\":\"md\",\"billed\":"
      "true},"
      "{\"id\":\"\",\"run\":\"r\",\"input\":{\"kind\":\"literal\",\"value\":\"a\\\\b\\nc\"},\"args\":[],"
      "\"billed\":false}]}");
  EXPECT_EQ(recipe_form_json("", {}), R"({"base":"","steps":[]})");
}

TEST(RecipeSteps, ChoosingAVerbResetsTheStepAndNamesIt) {
  auto verbs = verbs_read(
      R"({"verbs":[{"run":"tools.translate","label":"AI 翻译","billed":true,"args":[{"name":"inputs","kind":"positional","role":"input","help":"","required":false,"default":[],"choices":[],"multiple":true,"value_optional":false,"default_missing":[],"value_name":null,"primary":false}]},
                   {"run":"tools.screenshot","label":"网页截图","billed":false,"args":[]}]})");
  ASSERT_EQ(verbs.size(), 2u);
  StepsEditor e;
  steps_load(e, "", std::vector<StepRow>{}, {});
  step_add(e);
  step_add(e);
  EXPECT_EQ(e.steps[1].form.fields.id, "step-2");
  // Step 2 reads the result of step 1, which sets up the check that renaming step 1 carries the
  // reference along.
  e.steps[1].form.fields.input = InputRef{K::Step, "step"};
  e.steps[0].inputs = {{"x", "typed"}};
  // The new id is the part of the verb after "tools.". Typed texts are cleared, because they
  // belonged to the arguments of the former verb.
  step_verb_set(e.steps, 0, verbs[1]);  // no positional argument: no input
  EXPECT_EQ(e.steps[0].form.fields.id, "screenshot");
  EXPECT_FALSE(e.steps[0].form.fields.input);
  EXPECT_TRUE(e.steps[0].inputs.empty());
  EXPECT_EQ(e.steps[1].form.fields.input->text, "screenshot");  // the reference follows the new id
  // This verb has a positional argument, so the step takes an input, here the step before it; the
  // billed mark comes from the verb.
  step_verb_set(e.steps, 1, verbs[0]);
  EXPECT_EQ(e.steps[1].form.fields.id, "translate");
  EXPECT_EQ(e.steps[1].form.fields.input, (InputRef{K::Step, "screenshot"}));
  EXPECT_TRUE(e.steps[1].form.fields.billed);
  // A loaded step keeps its id.
  auto l = loaded({step("mine", "tools.lint")});
  step_verb_set(l.steps, 0, verbs[0]);
  EXPECT_EQ(l.steps[0].form.fields.id, "mine");
  EXPECT_EQ(l.steps[0].form.fields.input, (InputRef{K::Input, ""}));  // no step before it
  step_move(e, 1, true);
  EXPECT_EQ(e.steps[0].form.fields.id, "translate");
  step_remove(e, 0);
  EXPECT_EQ(e.steps.size(), 1u);
  // An object without "verbs" is an error, not an empty list.
  EXPECT_THROW(verbs_read("{}"), records::ReadError);
}

TEST(RecipeSteps, EntryRulesAndShownOptions) {
  using records::ArgValue;
  // Only entries with exactly the asked name count, and case matters. Two entries of a name are
  // invalid even when equal, and a carriage return is a line break just as a newline is.
  struct Case {
    const char* name;
    std::vector<ArgValue> entries;
    bool invalid;
  } cases[] = {
      {"a", {}, false},
      {"a", {{"a", std::nullopt}, {"a", std::nullopt}}, true},
      {"a", {{"a", std::string("")}, {"a", std::string("")}}, true},
      {"a", {{"a", std::string("x\ny")}}, true},
      {"a", {{"a", std::string("x\ry")}}, true},
      {"a", {{"b", std::string("x\ny")}, {"a", std::string("xy")}}, false},
      {"a", {{"A", std::nullopt}, {"a", std::nullopt}}, false},
      {"c", {{"a", std::string("x\ny")}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(param_entry_invalid(c.name, c.entries), c.invalid) << c.name << " of " << c.entries.size();

  auto opt = [](const char* name, const char* kind, bool primary) {
    records::VerbArg a;
    a.name = name;
    a.kind = kind;
    a.primary = primary;
    return a;
  };
  // The first option is both primary and positional, to show that being positional wins and keeps
  // it hidden.
  std::vector<records::VerbArg> options{opt("inputs", "positional", true), opt("target", "option", true),
                                        opt("quiet", "flag", false), opt("model", "option", false)};
  auto names = [&](const std::vector<ArgValue>& entries, bool all) {
    std::vector<std::string> out;
    for (const auto* o : step_options_shown(options, entries, all)) out.push_back(o->name);
    return out;
  };
  EXPECT_EQ(names({}, false), std::vector<std::string>{"target"});
  // "model" appears because the step holds it, in the place the verb gives it and not in entry
  // order. "inputs" is held as well but stays out as positional.
  EXPECT_EQ(names({{"model", std::string("m")}, {"inputs", std::nullopt}}, false),
            (std::vector<std::string>{"target", "model"}));
  EXPECT_EQ(names({}, true), (std::vector<std::string>{"target", "quiet", "model"}));
}

}  // namespace
}  // namespace varo_desktop::shell::recipe_steps
