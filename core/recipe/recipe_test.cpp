/*
 * Checks the recipe reader and validator by the codes, steps and messages they give, then the
 * reference parser, the labels and the local catalog. Most cases go through outcome, which folds a
 * parse into a pair of code and step, and one_step, which builds a small YAML text around the part
 * under test. All of them share test_rules, so the expected results depend on the tools and option
 * letters listed there.
 */
#include "core/recipe/recipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error/error.h"
#include "core/recipe/catalog.h"
#include "libs/platform/files.h"

namespace varo::recipe {
namespace {

RecipeRules test_rules() {
  RecipeRules r;
  r.tools = {"lint",      "md2epub",   "md2pdf",  "md2wechat", "merge",
             "translate", "summarize", "improve", "redact"};
  r.output_longs = {"output"};
  // The letter o is in both sets, as an output option that takes a value. This makes the tests
  // notice if acquire_output_check asked for value letters before output letters.
  r.output_shorts = {'o'};
  r.value_shorts = {'o', 'j'};
  r.tool_billed = [](const std::string& t) { return t == "translate" || t == "summarize" || t == "improve"; };
  return r;
}

// The code and step of the failure of a text, or "ok".
std::pair<std::string, std::string> outcome(const std::string& text) {
  try {
    parse_recipe(text, RecipeSource::User, test_rules());
    return {"ok", ""};
  } catch (const Error& e) {
    return {recipe_error_code(e).value_or("<none>"), recipe_error_step(e).value_or("")};
  }
}

std::string one_step(const std::string& name, const std::string& step_lines) {
  // The name stands in double quotes so that YAML keeps blanks at its edges and decodes escapes; a
  // plain scalar would lose the blanks that the name rules are tested with.
  return "name: \"" + name + "\"\nsteps:\n" + step_lines;
}

TEST(RecipeParse, MinimalRecipeTakesTheDefaults) {
  Recipe r =
      parse_recipe("name: a\nsteps:\n  - id: x\n    run: acquire\n", RecipeSource::Cloud, test_rules());
  EXPECT_EQ(r.name, "a");
  EXPECT_EQ(r.description, "");
  EXPECT_TRUE(r.params.empty());
  EXPECT_FALSE(r.output);
  EXPECT_EQ(r.deliver, DeliverMode::Output);
  EXPECT_EQ(r.source, RecipeSource::Cloud);
  EXPECT_EQ(r.source_text, "name: a\nsteps:\n  - id: x\n    run: acquire\n");
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_TRUE(r.steps[0].with.empty());
}

TEST(RecipeParse, ScalarsKeepTheirTextAndUnknownKeysAreIgnored) {
  // `author`, `x` and `note` are unknown keys on the three levels: recipe, param and step. The
  // unquoted 3 and true under `with` must come back as the texts they were written as.
  Recipe r = parse_recipe(
      "author: me\nname: a\ndeliver: all\nparams:\n  - name: n\n    default: 3\n    required: true\n    x: "
      "1\n"
      "steps:\n  - id: s\n    note: hi\n    run: acquire\n    with: [\"{{ input }}\", 3, true]\n    billed: "
      "false\n",
      RecipeSource::User, test_rules());
  EXPECT_EQ(r.steps[0].with, (std::vector<std::string>{"{{ input }}", "3", "true"}));
  EXPECT_EQ(r.params[0].default_value, "3");
  EXPECT_TRUE(r.params[0].required);
  EXPECT_EQ(r.deliver, DeliverMode::All);
}

TEST(RecipeParse, ReaderFailuresAreYamlErrorsWithTheirPlace) {
  // Besides broken syntax these are well-formed YAML of the wrong shape: `billed: yes` is no
  // accepted boolean, `with` is a text instead of a list, the name is a list, and `---` starts a
  // second document.
  const std::vector<std::string> bad = {
      "",                                                         // empty
      "name: a\nstep:\n  - id: x\n    run: acquire\n",            // misspelt required key
      "name: a\nname: b\nsteps:\n  - id: x\n    run: acquire\n",  // duplicate key
      "name: a\nsteps:\n  - id: x\n    id: y\n    run: acquire\n",
      "name: a\ndeliver: some\nsteps:\n  - id: x\n    run: acquire\n",
      "name: a\nsteps:\n  - id: x\n    run: acquire\n    billed: yes\n",
      "name: a\nsteps:\n  - id: x\n    run: acquire\n    with: \"{{ input }}\"\n",
      "name: [a]\nsteps:\n  - id: x\n    run: acquire\n",
      "name: a\nsteps:\n  - id: x\n    run: acquire\n---\nname: b\n",
      "name: a\nsteps: [\n",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    try {
      parse_recipe(text, RecipeSource::User, test_rules());
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // Wrong keys and broken syntax share one code and one message; just the cause tells them
      // apart.
      EXPECT_EQ(recipe_error_code(e), "yaml");
      EXPECT_EQ(e.message(), "recipe YAML 解析失败（检查缩进 / 字段名）");
    }
  }
  try {
    parse_recipe("name: a\nsteps:\n  - id: x\n    run: acquire\n    id: y\n", RecipeSource::User,
                 test_rules());
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.alternate().find("第 5 行第 5 列"), std::string::npos) << e.alternate();
    EXPECT_NE(e.alternate().find("duplicate field `id`"), std::string::npos) << e.alternate();
    EXPECT_EQ(e.find<RecipeError>()->line, 5u);
  }
}

TEST(RecipeParse, NameRules) {
  // Several names break two rules or come close to one. `nul ` fails for its blank before the
  // reserved names are looked at, `con.backup` is judged by the part before the dot, and `console`
  // and `COM10` only resemble device names. The `\\t` reaches YAML as an escape and becomes a tab
  // there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "name_empty"},
      {"a/b", "name_symbols"},
      {"a|b", "name_symbols"},
      {"a\\tb", "name_invisible"},
      {" a", "name_edge_space"},
      {"a ", "name_edge_space"},
      {"a\u3000", "name_edge_space"},
      {".hidden", "name_edge_dot"},
      {"a.", "name_edge_dot"},
      {"-a", "name_leading"},
      {"@a", "name_leading"},
      {"con.backup", "name_reserved"},
      {"LPT1", "name_reserved"},
      {"nul ", "name_edge_space"},
      {"console", "ok"},
      {"COM10", "ok"},
      {"a.b", "ok"},
      {"外文 速读", "ok"},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(one_step(name, "  - id: x\n    run: acquire\n")).first, code);
  }
  // The name is judged before any step.
  EXPECT_EQ(outcome("name: aux\nsteps:\n  - id: \"翻译\"\n    run: nope\n").first, "name_reserved");
}

TEST(RecipeParse, StepAndReferenceChecks) {
  struct Case {
    std::string steps;
    std::string code;
    std::string step;
  };
  const std::string acq = "    run: acquire\n";
  // The second value is the code and the third the step blamed, empty when the recipe is accepted.
  // The `with` cases on acquire follow command line reading: `-vo` hides an output option in a
  // cluster, `-jo` gives o to j as its value, and whatever follows `--` is no option.
  const std::vector<Case> cases = {
      {"  - id: a\n" + acq + "  - id: a\n" + acq, "dup_step", "a"},
      {"  - id: \"翻译\"\n" + acq, "bad_step_id", "翻译"},
      {"  - id: a\n    run: tools.\n", "bad_run", "a"},
      {"  - id: a\n    run: shell\n", "bad_run", "a"},
      {"  - id: a\n    run: tools.nope\n", "unknown_tool", "a"},
      {"  - id: a\n" + acq + "    with: [\"{{ steps.b.output }}\"]\n  - id: b\n" + acq, "later_step", "a"},
      {"  - id: x\n" + acq + "    with: [\"{{ steps.x.output }}\"]\n", "self_ref", "x"},
      {"  - id: x\n" + acq + "    with: [\"{{ steps.zz.output }}\"]\n", "no_such_step", "x"},
      {"  - id: x\n" + acq + "    with: [\"{{ params.lang }}\"]\n", "undeclared_param", "x"},
      {"  - id: x\n" + acq + "    with: [\"{{ steps.x }}\"]\n", "bad_ref", "x"},
      {"  - id: x\n" + acq + "    with: [\"{{input}}\", \"{{ steps.x.output\"]\n", "bad_ref", "x"},
      {"  - id: x\n" + acq + "    with: [\"{{input}}\", \"--pages\", \"1-3\"]\n", "ok", ""},
      {"  - id: x\n" + acq + "    with: [\"-o\", \"a.md\"]\n", "acquire_output", "x"},
      {"  - id: x\n" + acq + "    with: [\"--output=x.md\"]\n", "acquire_output", "x"},
      {"  - id: x\n" + acq + "    with: [\"-vo\"]\n", "acquire_output", "x"},
      {"  - id: x\n" + acq + "    with: [\"-jo\"]\n", "ok", ""},  // o is the value of -j
      {"  - id: x\n" + acq + "    with: [\"--\", \"-o\"]\n", "ok", ""},
      {"  - id: x\n" + acq +
           "  - id: y\n    run: tools.lint\n    with: [\"{{ steps.x.output }}-{{ input }}.md\"]\n",
       "ok", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    auto [code, step] = outcome(one_step("r", c.steps));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(step, c.step);
  }
  // An empty list is valid for the reader, so this failure comes from the validator and has a code
  // other than `yaml`.
  EXPECT_EQ(outcome("name: r\nsteps: []\n").first, "no_steps");
  EXPECT_EQ(outcome("name: r\nparams:\n  - name: a\n  - name: a\nsteps:\n  - id: x\n" + acq).first,
            "dup_param");
  // In the output every step counts as earlier, and its failures carry no step.
  EXPECT_EQ(outcome("name: r\nsteps:\n  - id: x\n" + acq + "output: \"{{ steps.x.output }}\"\n").first, "ok");
  // The whole pair is compared here, since the empty step is part of what is tested.
  EXPECT_EQ(outcome("name: r\nsteps:\n  - id: x\n" + acq + "output: \"{{ steps.q.output }}\"\n"),
            (std::pair<std::string, std::string>{"no_such_step", ""}));
}

TEST(RecipeParse, StepFailureMessagesNameRecipeStepAndPlace) {
  try {
    parse_recipe(one_step("r", "  - id: a\n    run: acquire\n  - id: b\n    run: tools.nope\n"),
                 RecipeSource::User, test_rules());
    FAIL();
  } catch (const Error& e) {
    // The message is compared in full: rethrow_in_step builds it from alternate(), and an error
    // without causes must come through unchanged. The step number counts from 1, so b is step 2.
    EXPECT_EQ(e.message(), "recipe `r` 第 2 步调用了未知工具 `tools.nope`（可调动作见 `varo recipe verbs`）");
  }
  try {
    parse_recipe(one_step("r", "  - id: a\n    run: x\n"), RecipeSource::User, test_rules());
    FAIL();
  } catch (const Error& e) {
    // This sentence has two origins: the part up to the colon is the prefix added by parse_recipe,
    // the rest is step_action's own message.
    EXPECT_EQ(e.message(), "recipe `r` 第 1 步：步骤 run `x` 非法（仅支持 `acquire` 或 `tools.<工具名>`）");
  }
}

TEST(RecipeReferences, FormsAndFailures) {
  EXPECT_EQ(
      parse_references("{{input}}-{{ params.x }}/{{ steps.a.output }} { x }"),
      (std::vector<TemplateRef>{
          {TemplateRef::Kind::Input, ""}, {TemplateRef::Kind::Param, "x"}, {TemplateRef::Kind::Step, "a"}}));
  // An unclosed reference has its own wording, without the closing part that quotes the whole
  // text, because it does not go through the bad helper.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"a {{ input", "插值缺少闭合 `}}`：a {{ input"},
      {"{{ params. }}", "`{{ params. }}` 缺少参数名（在 `{{ params. }}` 中）"},
      {"{{ steps..output }}", "`{{ steps..output }}` 缺少步骤 id（在 `{{ steps..output }}` 中）"},
      {"{{ steps.a.out }}", "步骤引用仅支持 `.output`：`{{ steps.a.out }}`（在 `{{ steps.a.out }}` 中）"},
      {"{{ env.HOME }}",
       "未知插值 `{{ env.HOME }}`（仅支持 input / params.<名> / steps.<id>.output）（在 `{{ env.HOME }}` "
       "中）"},
  };
  for (const auto& [text, message] : bad) {
    try {
      parse_references(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_EQ(recipe_error_code(e), "bad_ref");
      EXPECT_EQ(e.message(), message);
    }
  }
  EXPECT_EQ(whole_reference("  {{ steps.a.output }} "), "steps.a.output");
  // The text ends in `.md`, not in braces. The next one has braces at both ends but holds two
  // references.
  EXPECT_FALSE(whole_reference("{{ a }}.md"));
  EXPECT_FALSE(whole_reference("{{ a }}{{ b }}"));
}

TEST(RecipeLabels, BillingLabelsAndFailureText) {
  const RecipeRules rules = test_rules();
  // The fields are id, run, with, produces and billed, in that order. The third case shows that a
  // step's own flag is enough even for acquire, and the fourth that a run which does not parse is
  // simply not billed.
  EXPECT_TRUE(step_is_billed({"a", "tools.translate", {}, {}, false}, rules));
  EXPECT_FALSE(step_is_billed({"a", "acquire", {}, {}, false}, rules));
  EXPECT_TRUE(step_is_billed({"a", "acquire", {}, {}, true}, rules));
  EXPECT_FALSE(step_is_billed({"a", "bogus", {}, {}, false}, rules));
  EXPECT_EQ(action_label("acquire"), "获取（转 Markdown）");
  EXPECT_EQ(action_label("tools.md2epub"), "导出 EPUB");
  // A tool missing from the label table falls back to its name without the prefix, whereas `shell`
  // below is no tool action and comes back whole.
  EXPECT_EQ(action_label("tools.newtool"), "newtool");
  EXPECT_EQ(action_label("shell"), "shell");
  EXPECT_EQ(step_failure_text(2, "AI 翻译", "quota"), "第 2 步「AI 翻译」没跑完：点数不够");
  EXPECT_EQ(step_failure_text(1, "x", std::nullopt), "第 1 步「x」没跑完");
}

TEST(RecipeCatalog, BuiltinsParseAndUserFilesOverrideThem) {
  platform::TempDir tmp;
  const auto folder = tmp.path() / "recipes";
  std::vector<std::string> warnings;
  auto warn = [&](const std::filesystem::path& p, const std::string& m) {
    warnings.push_back(p.string() + m);
  };
  // The folder does not exist yet, so what is found are the built-in recipes. A missing folder
  // gives no warning either: the list is shared with the second call, and its final count of one
  // leaves no room for it.
  auto cat = local_recipes(test_rules(), folder, warn);
  ASSERT_EQ(cat.size(), 8u);
  EXPECT_EQ(builtin_title(cat.at("pdf2book")), "PDF 转电子书");
  EXPECT_TRUE(recipe_is_billed(cat.at("web2zh"), test_rules()));
  EXPECT_FALSE(recipe_is_billed(cat.at("notes2pdf"), test_rules()));
  EXPECT_EQ(cat.at("audio2safe-notes").steps[1].with.size(), 6u);

  std::filesystem::create_directories(folder);
  auto write = [&](const std::string& file, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which closes the file, so the
    // text is on disk before the catalog reads it.
    std::ofstream(folder / file) << text;
  };
  // Two files carry the name of a built-in recipe, one cannot be read, and two have extensions
  // that are not taken, `.YAML` in capitals among them.
  write("my.yml", "name: pdf2zh\nsteps:\n  - id: a\n    run: acquire\n");
  write("z.yaml", "name: pdf2zh\ndescription: last\nsteps:\n  - id: a\n    run: acquire\n");
  write("broken.yaml", "name: x\nsteps: [\n");
  write("upper.YAML", "name: upper\nsteps:\n  - id: a\n    run: acquire\n");
  write("note.txt", "name: txt\nsteps:\n  - id: a\n    run: acquire\n");
  cat = local_recipes(test_rules(), folder, warn);
  // Still 8: the user's pdf2zh replaces the built-in one instead of adding to it, and neither
  // `upper` nor `txt` was loaded. Of the two files with that name, z.yaml wins, as its description
  // shows.
  EXPECT_EQ(cat.size(), 8u);
  EXPECT_EQ(cat.at("pdf2zh").source, RecipeSource::User);
  EXPECT_EQ(cat.at("pdf2zh").description, "last");
  // The title belongs to the built-in recipe and not to its name, so a user recipe of the same
  // name has none.
  EXPECT_FALSE(builtin_title(cat.at("pdf2zh")));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("broken.yaml"), std::string::npos);

  EXPECT_EQ(file_recipe_name(folder / "broken.yaml"), std::nullopt);
  EXPECT_EQ(file_recipe_name(folder / "my.yml"), "pdf2zh");
  // An unknown name gives an empty result, while a name held by two files throws. The catalog
  // above lets one of them win, but a search for the file refuses to choose.
  EXPECT_FALSE(find_recipe_file(folder, "nobody"));
  try {
    find_recipe_file(folder, "pdf2zh");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("本机有 2 份编排都叫 pdf2zh"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace varo::recipe
