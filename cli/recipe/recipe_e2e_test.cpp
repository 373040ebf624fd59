// The recipe commands run as the built program, in a temporary data root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::VaroEnv;

// Drives the recipe subcommands from outside, by command-line arguments, standard input and files,
// and judges them by exit code, stdout, stderr and what is left on disk. A test builds its own
// VaroEnv, seeds the recipes folder through put_recipe or a save, then calls run one or more times
// against that environment. Files written by an earlier run are still there for the next, so the
// steps inside a test depend on their order. With --json the tests parse stdout, while the human
// form is compared as literal text, down to its padding.
fs::path recipes_dir(const VaroEnv& env) { return env.root() / "recipes"; }

void put_recipe(const VaroEnv& env, const std::string& file, const std::string& text) {
  fs::create_directories(recipes_dir(env));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // later run reads the file. Binary mode keeps the line ends as given, which the byte comparisons
  // need.
  std::ofstream(recipes_dir(env) / file, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  // A file that can't be opened reads as an empty string, so a comparison with non-empty text
  // fails instead of throwing.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name sits at bytes 6 to 9, right after "name: ". The rename in the save test replaces
// exactly those four bytes, so keep the name first and four letters long.
const char* const kMine =
    "name: mine\ndescription: 我的\nsteps:\n  - id: a\n    run: acquire\n    with: [\"{{ input }}\"]\n";

TEST(RecipeCommands, ListShowsBuiltinsAndUserFilesInNameOrder) {
  VaroEnv env;
  // The recipe's name comes from the text, not from the file: x.yml declares pdf2zh. Its only step
  // is acquire, which makes it free.
  put_recipe(env, "x.yml", "name: pdf2zh\ndescription: 自己的\nsteps:\n  - id: a\n    run: acquire\n");
  put_recipe(env, "long.yaml",
             "name: abcdefghijklmnopqrst\ndescription: 长名\nsteps:\n  - id: a\n    run: tools.translate\n");
  put_recipe(env, "bad.yaml", "name: broken\nsteps: [\n");
  auto r = env.run({"recipe", "list", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json rows = json::parse(r.out)["recipes"];
  // Two rows come from the user files, pdf2zh and the 20-letter name, and the other seven are
  // built-ins. The user's pdf2zh takes the built-in's place instead of adding a row, and bad.yaml
  // adds none. Adding or removing a built-in changes this number.
  ASSERT_EQ(rows.size(), 9u);
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row["name"]);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const auto& row : rows) {
    if (row["name"] == "pdf2zh") {  // the user's file wins
      EXPECT_EQ(row["source"], "user");
      EXPECT_TRUE(row["title"].is_null());
      EXPECT_EQ(row["billed"], false);
    }
    if (row["name"] == "pdf2book") {
      EXPECT_EQ(row["title"], "PDF 转电子书");
      EXPECT_EQ(row["steps"], 3);
      EXPECT_EQ(row["source"], "builtin");
    }
    if (row["name"] == "web2zh") {
      EXPECT_EQ(row["billed"], true);
    }
  }
  // The skipped file is reported on stderr, so stdout still parses as one JSON document and the
  // exit code stays 0.
  EXPECT_NE(r.err.find("⚠ 跳过 " + (recipes_dir(env) / "bad.yaml").string() + "：recipe YAML 解析失败"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("云端编排未列出：云端编排"), std::string::npos) << r.err;

  auto h = env.run({"recipe", "list"});
  ASSERT_EQ(h.exit_code, 0) << h.err;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(h.out.rfind("\n可用的编排（recipe）：\n\n", 0), 0u);
  // Names are padded to 14 columns and followed by a space: pdf2book (8) gets 7 spaces and pdf2zh
  // (6) gets 9. The 20-letter name overflows the column and is printed whole with a single space.
  EXPECT_NE(h.out.find("  pdf2book       [免费·内置] PDF → 干净 EPUB 电子书"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("  pdf2zh         [免费·自定义] 自己的\n"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("  abcdefghijklmnopqrst [计费·自定义] 长名\n"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("  详情: varo recipe info <名称>\n"), std::string::npos);
}

TEST(RecipeCommands, InfoInBothForms) {
  VaroEnv env;
  put_recipe(env, "p.yaml",
             "name: p\nparams:\n  - name: lang\n    description: 语言\n    default: en\n    required: true\n"
             "  - name: map\n    description: 表\n    required: true\n  - name: x\n"
             "steps:\n  - id: a\n    run: acquire\n  - id: b\n    run: tools.translate\n"
             "    with: [\"{{ steps.a.output }}\", \"--target\", \"{{ params.lang }}\"]\n");
  auto r = env.run({"recipe", "info", "p"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A default outranks the required mark: lang has both and shows only its default, while map has
  // none and shows as required. Missing descriptions print as nothing, and the single
  // tools.translate step makes the whole recipe billed.
  EXPECT_EQ(r.out,
            "\n  名称:   p\n  说明:   \n  计费:   "
            "含计费步骤（运行前整条确认一次；按实际处理量消耗点数：识别按页、转录按分钟、AI "
            "生成按用量折算；失败不扣）\n  参数:\n    --set lang=...   语言，默认 en\n    --set map=...   "
            "表，必填\n"
            "    --set x=...   \n  步骤:\n    1. 获取（转 Markdown）\n    2. AI 翻译 [计费]\n"
            "\n  运行: varo recipe run p <输入>\n\n");
  auto j = env.run({"recipe", "info", "pdf2digest", "--json"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const json o = json::parse(j.out);
  EXPECT_EQ(o["title"], "外文论文要点摘要");
  EXPECT_EQ(o["billed"], true);
  // Comparing the whole object also fails on an extra key. The outer parentheses keep the macro
  // from splitting its argument at the commas inside the braces.
  EXPECT_EQ(o["steps"][2], (json{{"id", "digest"}, {"action", "AI 摘要"}, {"billed", true}}));
  EXPECT_EQ(o["params"][0],
            (json{{"name", "lang"}, {"description", "目标语言"}, {"default", "中文"}, {"required", false}}));
  // json::array makes the one-element list explicit, since a braced single value can be taken as
  // the value itself.
  EXPECT_EQ(o["step_params"], json::array({"lang"}));
  EXPECT_EQ(o["yaml"].get<std::string>().rfind("# 计费：外文 PDF（论文）→ 中文译文 + 要点摘要。\n", 0), 0u);
  // Keys in byte order, as generic JSON values print them.
  EXPECT_LT(j.out.find("\"billed\""), j.out.find("\"description\""));

  // With --json the error message is looked for on stdout, not on stderr.
  auto missing = env.run({"recipe", "info", "nobody", "--json"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.out.find("未找到 recipe `nobody`（可用列表见 `varo recipe list`）"), std::string::npos)
      << missing.out << missing.err;
}

TEST(RecipeCommands, ValidateReportsTheCodeAndStep) {
  VaroEnv env;
  auto ok = env.run({"recipe", "validate", env.write("ok.yaml", kMine).string()});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "\n✓ recipe `mine` 校验通过（1 步）\n\n");
  // An empty step means that the error must not carry the key at all, not that it carries an empty
  // string.
  struct Case {
    std::string text, code, step;
  };
  // The first case expects the name's error and no step, although its step has an unusual id and
  // action. In the duplicate case the step reported is the repeated id, a.
  const std::vector<Case> cases = {
      {"name: con\nsteps:\n  - id: \"翻译\"\n    run: x\n", "name_reserved", ""},
      {"name: a\nsteps:\n  - id: a\n    run: acquire\n  - id: a\n    run: acquire\n", "dup_step", "a"},
      {"name: a\nname: b\nsteps:\n  - id: a\n    run: acquire\n", "yaml", ""},
      {"name: a\nsteps:\n  - id: s1\n    run: tools.nope\n", "unknown_tool", "s1"},
      {"name: a\nsteps:\n  - id: s1\n    run: acquire\n    with: [\"-o\", \"x.md\"]\n", "acquire_output",
       "s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = env.run({"--json", "recipe", "validate", env.write("c.yaml", c.text).string()});
    EXPECT_NE(r.exit_code, 0);
    // The error object is the last JSON line of stdout. The assertion below it guards back(),
    // which is undefined on an empty list.
    auto lines = testing::json_lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.back()["code"], c.code);
    if (c.step.empty()) {
      EXPECT_FALSE(lines.back().contains("step")) << lines.back();
    } else {
      EXPECT_EQ(lines.back()["step"], c.step);
    }
  }
  // The reader's place of a duplicate key reaches the person.
  auto dup = env.run({"recipe", "validate", env.write("d.yaml", "name: a\nname: b\nsteps: []\n").string()});
  EXPECT_NE(dup.err.find("第 2 行第 1 列"), std::string::npos) << dup.err;
  auto none = env.run({"recipe", "validate", (env.work() / "nope.yaml").string()});
  EXPECT_NE(none.err.find("读取 " + (env.work() / "nope.yaml").string() + " 失败"), std::string::npos)
      << none.err;
}

TEST(RecipeCommands, VerbsFollowTheGrammar) {
  VaroEnv env;
  auto r = env.run({"recipe", "verbs", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Checked on the raw text, because parsing drops the layout.
  EXPECT_NE(r.out.find("\n  \"verbs\": ["), std::string::npos);  // pretty-printed
  const json verbs = json::parse(r.out)["verbs"];
  // Stops the test here if the list is short, since verbs[0] is read next.
  ASSERT_GT(verbs.size(), 5u);
  EXPECT_EQ(verbs[0]["run"], "acquire");
  EXPECT_EQ(verbs[0]["args"][0]["kind"], "positional");
  std::set<std::string> runs;
  for (const auto& v : verbs) runs.insert(v["run"]);
  for (const char* gone : {"tools.list", "tools.info", "tools.fonts"})
    EXPECT_EQ(runs.count(gone), 0u) << gone;
  for (const auto& v : verbs) {
    for (const auto& a : v["args"]) {
      // These three keys must be present as arrays even when they hold nothing, so a reader need
      // not test for them.
      for (const char* k : {"default", "choices", "default_missing"}) EXPECT_TRUE(a[k].is_array()) << a;
      // short is optional, and operator[] on a const json value requires the key to exist, so
      // contains has to come first.
      if (a.contains("short")) {
        EXPECT_EQ(a["short"].get<std::string>().size(), 1u);
      }
      if (a["kind"] == "flag") {
        EXPECT_FALSE(a["value_optional"].get<bool>()) << a;
      }
    }
    if (v["run"] == "tools.translate") {
      EXPECT_TRUE(v["billed"].get<bool>());
      EXPECT_EQ(v["label"], "AI 翻译");
      // An equality in both directions: target and prompt must be primary, and any other argument
      // must not be.
      for (const auto& a : v["args"])
        EXPECT_EQ(a["primary"].get<bool>(), a["name"] == "target" || a["name"] == "prompt") << a["name"];
    }
    if (v["run"] == "tools.lint") {
      EXPECT_FALSE(v["billed"].get<bool>());
    }
  }
  auto h = env.run({"recipe", "verbs"});
  EXPECT_NE(h.out.find("  acquire            免费*\t把 PDF"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("  tools.translate    计费\t"), std::string::npos) << h.out;
}

TEST(RecipeCommands, SaveGuardsTheContentAndTheFolder) {
  VaroEnv env;
  // Sizes and completeness come first.
  std::string big =
      std::string(kMine) + "# " + std::string(32768 - std::string(kMine).size() - 3, 'x') + "\n";
  // The padding is a YAML comment, so the recipe stays valid: the kMine bytes, 2 for "# ", the x
  // run of 32768 - size - 3, and 1 newline make 32768. The limit is inclusive: this size is saved,
  // and one more newline, 32769 bytes, is refused.
  ASSERT_EQ(big.size(), 32768u);
  auto at_limit = env.run({"recipe", "save", "-", "--json"}, big);
  EXPECT_EQ(at_limit.exit_code, 0) << at_limit.err;
  auto over = env.run({"recipe", "save", "-"}, big + "\n");
  EXPECT_NE(over.err.find("编排内容太大了（最多 32 KB），没有保存"), std::string::npos) << over.err;
  // --bytes states the length the sender meant to deliver, so input that was cut short is refused:
  // 100 announced, 99 received.
  auto cut = env.run({"recipe", "save", "-", "--bytes", "100"}, std::string(99, 'a'));
  EXPECT_NE(cut.err.find("应有 100 字节，收到 99 字节"), std::string::npos) << cut.err;
  // The byte 0xFF can't occur in UTF-8.
  auto binary = env.run({"--json", "recipe", "save", "-"}, std::string("name: \xff\n"));
  EXPECT_EQ(testing::json_lines(binary.out).back()["code"], "not_text");
  // The save at the limit created mine.yaml. Without this removal the next save would be refused
  // for a name already in use.
  fs::remove(recipes_dir(env) / "mine.yaml");

  // A new recipe lands as <name>.yaml with exactly the text given.
  auto s = env.run({"recipe", "save", "-", "--json"}, kMine);
  ASSERT_EQ(s.exit_code, 0) << s.err;
  const fs::path mine = recipes_dir(env) / "mine.yaml";
  const json want = {
      {"name", "mine"}, {"path", mine.string()}, {"replaced", nullptr}, {"overrides_builtin", false}};
  // The raw text pins the key order and the single-line form. The parsed comparison after it
  // can't, since json objects compare without regard to the order in which keys were written.
  EXPECT_EQ(s.out, "{\"name\":\"mine\",\"path\":" + json(mine.string()).dump() +
                       ",\"replaced\":null,\"overrides_builtin\":false}\n");
  EXPECT_EQ(json::parse(s.out), want);
  EXPECT_EQ(read(mine), kMine);
  // A second file declaring the same name is refused, nothing written.
  auto again = env.run({"recipe", "save", env.write("m2.yaml", kMine).string()});
  EXPECT_NE(again.err.find("本机已有名为 mine 的编排，换个名字再存"), std::string::npos) << again.err;

  // A built-in's name is allowed and said so.
  auto b = env.run({"recipe", "save", "-"}, "name: pdf2book\nsteps:\n  - id: a\n    run: acquire\n");
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_NE(b.out.find("（与内置同名，本机这份优先）"), std::string::npos) << b.out;

  // Renaming moves the recipe: the new file exists, the old one is gone.
  auto ren = env.run({"recipe", "save", "-", "--replace", "mine", "--json"},
                     std::string(kMine).replace(6, 4, "yours"));
  ASSERT_EQ(ren.exit_code, 0) << ren.err;
  EXPECT_EQ(json::parse(ren.out)["replaced"], "mine");
  EXPECT_TRUE(fs::exists(recipes_dir(env) / "yours.yaml"));
  EXPECT_FALSE(fs::exists(mine));
  // Relies on the rename above: mine no longer exists, so there is nothing to replace, even though
  // the text itself declares that name.
  auto no_old = env.run({"recipe", "save", "-", "--replace", "mine"}, kMine);
  EXPECT_NE(no_old.err.find("本机没有编排 mine，没法改它"), std::string::npos) << no_old.err;

  // A name too long is refused with its limit; the same name re-saved with --replace passes.
  const std::string n41(41, 'n');
  const std::string long_text = "name: " + n41 + "\nsteps:\n  - id: a\n    run: acquire\n";
  auto too_long = env.run({"--json", "recipe", "save", "-"}, long_text);
  auto line = testing::json_lines(too_long.out).back();
  EXPECT_EQ(line["rule"], "name_too_long");
  EXPECT_EQ(line["limit"], 40);
  // Put in place by hand, because save has just refused this 41-letter name.
  put_recipe(env, n41 + ".yaml", long_text);
  EXPECT_EQ(env.run({"recipe", "save", "-", "--replace", n41}, long_text).exit_code, 0);
}

TEST(RecipeCommands, SaveWithNameCountsLinesInTheStepsPart) {
  VaroEnv env;
  // --name supplies the name key, so text that already has one at the top level is refused rather
  // than overridden.
  auto dup = env.run({"--json", "recipe", "save", "-", "--name", "a"},
                     "name: b\nsteps:\n  - id: a\n    run: acquire\n");
  EXPECT_EQ(testing::json_lines(dup.out).back()["code"], "dup_top_key") << dup.out;
  // The third line of the steps part repeats a key: line 3, whatever the header length.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--description", "说明"}}) {
    std::vector<std::string> args = {"--json", "recipe", "save", "-", "--name", "a"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = env.run(args, "steps:\n  - id: a\n    id: b\n    run: acquire\n");
    auto l = testing::json_lines(r.out).back();
    EXPECT_EQ(l["rule"], "yaml") << l;
    EXPECT_EQ(l["line"], 3) << l;
  }
  // The blanks around the name are trimmed before it is used for both the key and the file name.
  // Both values are written in quotes, and the steps text follows unchanged.
  auto ok = env.run({"recipe", "save", "-", "--name", " 带名 ", "--description", "d"},
                    "steps:\n  - id: a\n    run: acquire\n");
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(read(recipes_dir(env) / "带名.yaml"),
            "name: \"带名\"\ndescription: \"d\"\nsteps:\n  - id: a\n    run: acquire\n");
}

TEST(RecipeCommands, RmMovesOnlyLocalFilesToTheTrash) {
  VaroEnv env;
  put_recipe(env, "mine.yaml", kMine);
  auto r = env.run({"recipe", "rm", "mine", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["name"], "mine");
  EXPECT_FALSE(fs::exists(recipes_dir(env) / "mine.yaml"));
  // The file must still be recoverable from the trash folder, so a plain delete would fail here.
  EXPECT_TRUE(fs::exists(env.dir() / "xdg/data/Trash/files/mine.yaml"));

  auto builtin = env.run({"recipe", "rm", "pdf2book"});
  EXPECT_NE(builtin.err.find("pdf2book 是内置编排，删不了（只能删本机存的）"), std::string::npos)
      << builtin.err;
  auto unknown = env.run({"recipe", "rm", "gone"});
  EXPECT_NE(unknown.err.find("本机没有编排 gone（以前在网页版存的编排，命令行这里删不了）"),
            std::string::npos);
  const fs::path outside = env.write("elsewhere.yaml", kMine);
  auto out = env.run({"recipe", "rm", "--file", outside.string()});
  EXPECT_NE(out.err.find("不是本机编排目录"), std::string::npos) << out.err;
  // The refusal has to leave the outside file where it was, although its content is a valid
  // recipe.
  EXPECT_TRUE(fs::exists(outside));

  // By file: two files with one name, and a file that declares none.
  put_recipe(env, "a.yaml", kMine);
  put_recipe(env, "b.yaml", kMine);
  // A name that fits two files is ambiguous, so removal by name stops. The count is 2 because the
  // earlier mine.yaml is already in the trash.
  auto both = env.run({"recipe", "rm", "mine"});
  EXPECT_NE(both.err.find("本机有 2 份编排都叫 mine"), std::string::npos) << both.err;
  put_recipe(env, "junk.yaml", "::: not yaml [");
  // Removal by path works even when the file can't be parsed. With no declared name to show, the
  // message uses the file name without its extension, junk.
  auto junk = env.run({"recipe", "rm", "--file", (recipes_dir(env) / "junk.yaml").string()});
  EXPECT_EQ(junk.exit_code, 0) << junk.err;
  EXPECT_NE(junk.out.find("编排 junk（"), std::string::npos) << junk.out;
}

}  // namespace
}  // namespace varo::cli
