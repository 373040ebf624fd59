// The editing forms of recipes, through the built program: what `recipe info`
// offers the desktop, and what `recipe save --dry-run` / `--steps-json` make of
// what it sends back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::VaroEnv;

// The smallest steps text the form can hold in full; it doubles as the base when steps are rebuilt
// below.
const std::string kSteps = "steps:\n  - id: a\n    run: acquire\n    with: [\"{{ input }}\"]\n";

json dry_run(VaroEnv& env, const std::string& text) {
  // The recipe text goes in through standard input, which "-" stands for.
  auto r = env.run({"recipe", "save", "-", "--dry-run", "--json"}, text);
  // A helper that returns a value cannot use ASSERT_EQ, so the run goes on after a failure and
  // json::parse throws if the output is not JSON.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return json::parse(r.out);
}

TEST(RecipeForms, InfoSplitsOnlyWhatItCanProve) {
  VaroEnv env;
  struct Case {
    std::string text;
    // The two answers are kept apart because a text can have a form and still no rows, as the
    // anchor case shows.
    bool form;
    bool steps_form;
  };
  // Each text tests one rule of the split, and pairs such as "#" in a value against "#" as a
  // comment show where that rule ends.
  const Case cases[] = {
      {"name: f\ndescription: \"我的 #1\"\n" + kSteps, true, true},          // "#" inside the value
      {"name: f # 注释\n" + kSteps, false, false},                           // a comment on the name line
      {"---\nname: f\n" + kSteps, false, false},                             // a document marker
      {"name: f\nx: &v 1\n" + kSteps, true, false},                          // an anchor
      {"name: f\ndescription: \"a&b\"\n" + kSteps, true, true},              // an ampersand inside a word
      {"name: f\ndescription:\n  两行的\n  说明\n" + kSteps, false, false},  // the value is not on its line
  };
  for (const auto& c : cases) {
    fs::create_directories(env.root() / "recipes");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program reads it. Binary mode keeps the line breaks as written.
    std::ofstream(env.root() / "recipes" / "f.yaml", std::ios::binary) << c.text;
    auto r = env.run({"recipe", "info", "f", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err << c.text;
    const json o = json::parse(r.out);
    // Null is how the program says that a text has no form.
    EXPECT_EQ(!o["form"].is_null(), c.form) << c.text;
    EXPECT_EQ(!o["steps_form"].is_null(), c.steps_form) << c.text;
    if (c.form) {
      EXPECT_EQ(o["form"]["name"], "f");
      // Everything but the name and description lines, as written.
      const std::string rest = c.text.substr(c.text.find('\n') + 1);
      // Where a description follows the name, both lines go and kSteps is left. In the anchor case
      // only the name line goes, so the line with "x" must still be there.
      EXPECT_EQ(o["form"]["steps"], rest.rfind("description:", 0) == 0 ? kSteps : rest) << c.text;
    }
  }
  // The comment above a step stays with it and is flagged.
  std::ofstream(env.root() / "recipes" / "f.yaml", std::ios::binary)
      << "name: f\nparams:\n  - name: lang\nsteps:\n  # 先转\n  - id: a\n    run: acquire\n"
         "    with: [\"{{ input }}\"]\n  - id: b\n    run: tools.translate\n"
         "    with: [\"{{ steps.a.output }}\", \"--target\", \"{{ params.lang }}\"]\noutput: b\n";
  const json o = json::parse(env.run({"recipe", "info", "f", "--json"}).out);
  const json rows = o["steps_form"];
  // Stops the test here if the count is wrong, since both rows are read by index next.
  ASSERT_EQ(rows.size(), 2u) << o;
  EXPECT_EQ(rows[0]["raw"], "  # 先转\n  - id: a\n    run: acquire\n    with: [\"{{ input }}\"]\n");
  EXPECT_EQ(rows[0]["comments"], true);
  // The first `with` item becomes the input, and "--target" takes the item after it as its value,
  // even though that is a reference. Keys the step does not have come back as null or false.
  EXPECT_EQ(rows[1]["fields"],
            (json{{"id", "b"},
                  {"run", "tools.translate"},
                  {"args", json::array({json{{"name", "target"}, {"value", "{{ params.lang }}"}}})},
                  {"input", {{"kind", "step"}, {"id", "a"}}},
                  {"produces", nullptr},
                  {"billed", false}}));
  // Comes from the top-level params list, not from the references used in the steps.
  EXPECT_EQ(o["step_params"], json::array({"lang"}));
  // A built-in splits too.
  EXPECT_FALSE(json::parse(env.run({"recipe", "info", "pdf2zh", "--json"}).out)["steps_form"].is_null());
}

TEST(RecipeForms, DryRunGivesTheRowsAndWritesNothing) {
  VaroEnv env;
  // Bodies must be indented by four spaces, so that their keys line up with "id" after the dash.
  auto step = [](const std::string& body) { return "steps:\n  - id: s\n" + body; };
  // Each step breaks one rule, and the code for it is what the row must report. The two
  // embedded_ref cases differ: one has a reference without inner spaces, the other has text around
  // it.
  const std::pair<std::string, std::string> reasons[] = {
      {step("    run: tools.translate\n    with: [\"--target\", \"en\", \"{{ input }}\"]\n"),
       "input_not_first"},
      {step("    run: tools.translate\n    with: [\"{{ input }}\", \"-ab\"]\n"), "unknown_option"},
      {step("    run: tools.translate\n    with: [\"{{ input }}\", \"--nope\"]\n"), "unknown_option"},
      {step("    run: tools.translate\n    foo: 1\n"), "unknown_key"},
      {step("    run: tools.nope\n"), "unknown_run"},
      {step("    run: tools.translate\n    with: [\"--\"]\n"), "double_dash"},
      {step("    run: tools.translate\n    with: [\"{{input}}\"]\n"), "embedded_ref"},
      {step("    run: tools.translate\n    with: [\"前 {{ input }}\"]\n"), "embedded_ref"},
      {step("    run: tools.translate\n    with: [\"{{ input }}\", \"--target\"]\n"), "missing_value"},
      {step("    run: tools.translate\n    with: [\"--target\", \"a\", \"--target\", \"b\"]\n"),
       "repeated_option"},
      {step("    run: tools.translate\n    with: [\"a.md\", \"b.md\"]\n"), "many_inputs"},
      {step("    run: tools.translate\n    with: [\"--force=1\"]\n"), "unknown_option"},
  };
  for (const auto& [text, reason] : reasons) {
    const json o = dry_run(env, text);
    // The text itself does split; it is the one row in it that has no fields.
    ASSERT_TRUE(o["steps_form"].is_array()) << text;
    EXPECT_EQ(o["steps_form"][0]["only_raw"], reason) << text;
    EXPECT_TRUE(o["steps_form"][0]["fields"].is_null());
    // "steps:\n" is 7 characters long, so the rest is the step exactly as sent.
    EXPECT_EQ(o["steps_form"][0]["raw"], text.substr(7));
  }
  // The short "-w" must come back under its long name with "2" as its value, while "--ocr" at the
  // end has nothing to take and gets null.
  const json ok =
      dry_run(env, step("    run: acquire\n    with: [\"{{ input }}\", \"-w\", \"2\", \"--ocr\"]\n"));
  EXPECT_EQ(
      ok["steps_form"][0]["fields"]["args"],
      (json::array({json{{"name", "workers"}, {"value", "2"}}, json{{"name", "ocr"}, {"value", nullptr}}})));
  // Texts that cannot be split: two steps lines, an indented one.
  for (const std::string& bad : std::vector<std::string>{kSteps + "steps:\n", "x:\n  steps:\n  - id: a\n"})
    EXPECT_TRUE(dry_run(env, bad)["steps_form"].is_null()) << bad;
  // Not even valid as a recipe: a dry run only splits, it does not validate.
  EXPECT_EQ(dry_run(env, "steps: [\n")["steps"], "steps: [\n");
  // Nothing in this test creates the folder, so its presence would mean that a dry run had
  // written.
  EXPECT_FALSE(fs::exists(env.root() / "recipes"));
}

TEST(RecipeForms, StepsJsonRebuildsTheStepsText) {
  VaroEnv env;
  auto doc = [](const std::string& base, const json& steps) {
    return json{{"base", base}, {"steps", steps}}.dump();
  };
  // Every row kept in order gives the text back, CRLF and comments included.
  const std::string crlf =
      "params:\r\n  - name: lang\r\nsteps:\r\n  # 一\r\n  - id: a\r\n    run: acquire\r\n"
      "  - id: b   # 二\r\n    run: tools.t2s\r\n# 尾\r\noutput: b\r\n";
  // The rows only name pieces by index, so everything in the answer has to come from the base
  // text.
  auto same = env.run({"recipe", "save", "-", "--steps-json", "--dry-run"},
                      doc(crlf, json::array({json{{"keep", 0}}, json{{"keep", 1}}})));
  ASSERT_EQ(same.exit_code, 0) << same.err;
  // The base has a comment above a step, one after an id and one below the last step, which belong
  // to the first item, the second item and the tail.
  EXPECT_EQ(json::parse(same.out)["steps"], crlf);
  // Both an empty text and one of nothing but white space count as a recipe without steps, and get
  // a bare "steps:" line.
  for (const std::string blank : {"", "\n  \n"}) {
    auto empty = env.run({"recipe", "save", "-", "--steps-json", "--dry-run"}, doc(blank, json::array()));
    EXPECT_EQ(json::parse(empty.out)["steps"], "steps:\n") << empty.err;
  }

  // Rows as fields, reordered, saved through the ordinary path.
  const json rows =
      json::array({json{{"keep", 0}}, json{{"id", "t"},
                                           {"run", "tools.translate"},
                                           {"input", {{"kind", "step"}, {"id", "a"}}},
                                           {"args", json::array({json{{"name", "target"}, {"value", "-x"}},
                                                                 json{{"name", "prompt"}, {"value", "好"}}})},
                                           {"produces", "out.md"},
                                           {"billed", true}}});
  // Without --dry-run the rebuilt text is really saved, under the name given by --name.
  auto saved =
      env.run({"recipe", "save", "-", "--steps-json", "--name", "表单", "--json"}, doc(kSteps, rows));
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  std::ifstream in(env.root() / "recipes" / "表单.yaml", std::ios::binary);
  // The kept step returns as it was written, while the new one has its strings quoted. "-x" is
  // joined to its option by "=" because of its leading dash; the other value stands as an item of
  // its own.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "name: \"表单\"\n" + kSteps +
                "  - id: \"t\"\n    run: \"tools.translate\"\n    with: [\"{{ steps.a.output }}\", "
                "\"--target=-x\", "
                "\"--prompt\", \"好\"]\n    produces: \"out.md\"\n    billed: true\n");

  // Each refusal names its rule and, for a row of fields, its step; nothing is written.
  struct Bad {
    json row;
    std::string rule, message;
  };
  const json in_a = {{"kind", "input"}};
  // Each row is the first of its document, so the messages say step 1. The base has a single step
  // and "keep" counts from 0, so 2 asks for a third piece.
  const Bad bad[] = {
      {json{{"keep", 2}}, "cannot_split", "第 1 步：原文里没有第 3 段"},
      {json{{"id", "x"}, {"run", "tools.nope"}}, "unknown_tool", "第 1 步：没有「tools.nope」这个动作"},
      {json{{"id", "x"}, {"run", "tools.t2s"}, {"input", {{"kind", "literal"}, {"value", "-a"}}}},
       "input_dash", "第 1 步：输入不能以「-」开头"},
      {json{{"id", "x"}, {"run", "tools.t2s"}, {"args", json::array({json{{"name", "nope"}}})}},
       "unknown_arg", "第 1 步：「tools.t2s」没有 --nope 这个参数"},
      {json{{"id", "x"},
            {"run", "tools.t2s"},
            {"args", json::array({json{{"name", "variant"}, {"value", "a"}},
                                  json{{"name", "variant"}, {"value", "b"}}})}},
       "arg_once", "第 1 步：--variant 只能写一次"},
      {json{{"id", "x"}, {"run", "tools.t2s"}, {"args", json::array({json{{"name", "variant"}}})}},
       "arg_needs_value", "第 1 步：--variant 要填一个值"},
      {json{
           {"id", "x"}, {"run", "tools.t2s"}, {"args", json::array({json{{"name", "fix"}, {"value", "1"}}})}},
       "arg_is_flag", "第 1 步：--fix 是开关，不带值"},
  };
  for (const auto& b : bad) {
    auto r = env.run({"--json", "recipe", "save", "-", "--steps-json", "--name", "坏"},
                     doc(kSteps, json::array({b.row})));
    EXPECT_NE(r.exit_code, 0);
    // The error is expected as the last JSON line of the output, so lines before it do not matter.
    const json line = testing::json_lines(r.out).back();
    EXPECT_EQ(line["rule"], b.rule) << line;
    EXPECT_EQ(line["message"], b.message) << line;
    // The "keep" row carries no id, so there is no step to check for it.
    if (b.row.contains("id")) {
      EXPECT_EQ(line["step"], "x") << line;
    }
  }
  // The base has no "steps:" line, so the split fails before any row is looked at; an empty list
  // of rows does not avoid the check.
  auto split = env.run({"--json", "recipe", "save", "-", "--steps-json"}, doc("x: [\n", json::array()));
  EXPECT_EQ(testing::json_lines(split.out).back()["rule"], "cannot_split");
  // The document breaks off in the middle, so no rule applies yet and the general message is
  // looked for in the error text.
  auto garbled = env.run({"recipe", "save", "-", "--steps-json"}, "{\"base\":");
  EXPECT_NE(garbled.err.find("逐步表单交来的内容读不懂。"), std::string::npos) << garbled.err;
  // Covers the whole loop of refused rows above, which all tried to save under this name.
  EXPECT_FALSE(fs::exists(env.root() / "recipes" / "坏.yaml"));
}

}  // namespace
}  // namespace varo::cli
