// `recipe run` end to end: the built program runs every step as a child run
// of itself in a private work folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "libs/platform/child_group.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::VaroEnv;

// The single h1 is what later assertions look for: once converted, the product must contain `#
// 标题`.
const char* const kPage = "<html><body><h1>标题</h1><p>正文一段。</p></body></html>";

// HTML to Markdown, then the lint tool rewriting it.
const char* const kTwoSteps =
    "name: tidy-page\nsteps:\n  - id: get\n    run: acquire\n    with: [\"{{ input }}\"]\n    produces: md\n"
    "  - id: tidy\n    run: tools.lint\n    with: [\"{{ steps.get.output }}\"]\n    produces: md\n";

// Every test starts here: a signed-in environment with the `tidy-page` recipe under root()/recipes
// and page.html as input. Tests that write further recipes rely on this function having made the
// recipes folder, because an ofstream creates no directories. The ofstream is a temporary, so the
// recipe is flushed and closed at the end of its statement, before a run can read it.
VaroEnv run_env() {
  VaroEnv env = testing::signed_in_env();
  fs::create_directories(env.root() / "recipes");
  std::ofstream(env.root() / "recipes" / "tidy-page.yaml") << kTwoSteps;
  env.write("page.html", kPage);
  return env;
}

// Work folders left in the temporary folder.
size_t work_folders(const VaroEnv& env) {
  // Looks only at direct entries of env.dir(). `rfind(prefix, 0) == 0` is a starts-with test, so a
  // name with `varo-recipe-` further along does not count.
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(env.dir()))
    if (e.path().filename().string().rfind("varo-recipe-", 0) == 0) ++n;
  return n;
}

// Three runs build on each other in one work folder: the first leaves page.md, the second must
// step aside to page_1.md, and the `-o` runs use a path of their own. Reordering them changes the
// expected names.
TEST(RecipeRun, FreeRecipeRunsEveryStepAndDeliversTheProduct) {
  VaroEnv env = run_env();
  auto r = env.run({"recipe", "run", "tidy-page", "page.html", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = testing::json_lines(r.out);
  // One line for each of the two steps plus the final result; any extra line from a child run
  // would break the count.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Compared as a whole object, so an added or missing key fails too. `index` counts from 1.
  EXPECT_EQ(lines[0], (json{{"type", "step"},
                            {"index", 1},
                            {"total", 2},
                            {"id", "get"},
                            {"action", "获取（转 Markdown）"},
                            {"billed", false}}));
  EXPECT_EQ(lines[1]["id"], "tidy");
  EXPECT_EQ(lines[2]["type"], "result");
  const fs::path delivered = lines[2]["path"].get<std::string>();
  // The reported path has its symbolic links resolved, so the expected one goes through
  // canonical() as well, which throws if the product is not there.
  EXPECT_EQ(delivered, fs::canonical(env.work() / "page.md"));
  std::ifstream in(delivered);
  const std::string md((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(md.find("# 标题"), std::string::npos) << md;
  // The work folder must be gone after a success too, not just after a failure.
  EXPECT_EQ(work_folders(env), 0u);

  // A second run never replaces the first product: it takes a free name.
  auto again = env.run({"recipe", "run", "tidy-page", "page.html"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("[1/2] 获取（转 Markdown）"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("✓ recipe `tidy-page` 完成：" + (env.work() / "page_1.md").string()),
            std::string::npos)
      << again.err;
  std::ifstream first(env.work() / "page.md");
  // Compares the full content with what was read after the first run, so an overwrite or an append
  // would show.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(first)), {}), md);

  // -o names the product's path, and is refused when something is there.
  auto o = env.run({"recipe", "run", "tidy-page", "page.html", "-o", "out/x.md"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // The test never creates `out`, so the run has to make the missing folder itself.
  EXPECT_TRUE(fs::exists(env.work() / "out/x.md"));
  auto taken = env.run({"recipe", "run", "tidy-page", "page.html", "-o", "out/x.md"});
  EXPECT_NE(taken.exit_code, 0);
  EXPECT_NE(taken.err.find("`out/x.md` 已存在；不覆盖"), std::string::npos) << taken.err;
  // The absence of the first progress mark shows that the taken path is noticed before any step
  // runs, not at delivery.
  EXPECT_EQ(taken.err.find("[1/2]"), std::string::npos) << "a step ran: " << taken.err;
  auto both = env.run({"recipe", "run", "tidy-page", "page.html", "-o", "y.md", "--output-dir", "d"});
  EXPECT_NE(both.err.find("`-o` 与 `--output-dir` 只能给一个"), std::string::npos) << both.err;
}

TEST(RecipeRun, RecipeFromAFileOrStandardInput) {
  VaroEnv env = run_env();
  // `name: ` takes 6 characters and `tidy-page` the next 9, so replace(6, 9, ...) swaps just the
  // recipe's name and leaves the steps alone.
  const std::string text = std::string(kTwoSteps).replace(6, 9, "from-file");
  env.write("r.yaml", text);
  auto f = env.run({"recipe", "run", "-f", "r.yaml", "page.html", "--output-dir", "od", "--json"});
  ASSERT_EQ(f.exit_code, 0) << f.err;
  // The product takes its stem from the input, page.html, and not from the recipe file r.yaml.
  EXPECT_TRUE(fs::exists(env.work() / "od/page.md"));
  // `-f -` reads the recipe from standard input, which is the second argument of env.run. Parsing
  // all of the output as one document also checks that a dry run prints nothing besides its plan.
  auto in = env.run({"recipe", "run", "-f", "-", "page.html", "--dry-run", "--json"}, text);
  ASSERT_EQ(in.exit_code, 0) << in.err;
  EXPECT_EQ(json::parse(in.out)["name"], "from-file");
  auto two = env.run({"recipe", "run", "-f", "r.yaml", "page.html", "more.html"});
  EXPECT_NE(two.err.find("用 -f 指定编排文件时只写一个输入（收到 page.html 和 more.html）"),
            std::string::npos)
      << two.err;
  // `tidy-page` is the only positional argument here, and it is expected to be taken for a recipe
  // name, not for an input, so the message differs from the one for two inputs.
  auto named = env.run({"recipe", "run", "-f", "r.yaml", "tidy-page"});
  EXPECT_NE(named.err.find("-f 指定了编排文件，就不能再写编排名称 tidy-page（二选一）"), std::string::npos)
      << named.err;
  // Two blanks after `@` count as no id at all.
  auto at = env.run({"recipe", "run", "@  ", "page.html"});
  EXPECT_NE(at.err.find("`@` 后缺少编排 id"), std::string::npos) << at.err;
}

TEST(RecipeRun, ParametersAreBoundBeforeAnythingRuns) {
  VaroEnv env = run_env();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // One case for each way binding can fail: `--set` without `=`, a name the recipe does not
  // declare, and a required parameter left out. The last case names an a.m4a that this test never
  // writes, and still the complaint must be about `map`.
  const std::vector<Case> cases = {
      {{"recipe", "run", "pdf2zh", "page.html", "--set", "lang"}, "`--set` 需 `键=值` 形式，收到 `lang`"},
      {{"recipe", "run", "pdf2zh", "page.html", "--set", "tone=x"},
       "recipe `pdf2zh` 未声明参数 `tone`（可用参数见 `varo recipe info pdf2zh`）"},
      {{"recipe", "run", "audio2safe-notes", "a.m4a"},
       "recipe `audio2safe-notes` 缺少必填参数 `map`（用 `--set map=...` 传入）"},
  };
  for (const auto& c : cases) {
    auto r = env.run(c.args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A dry run accepts a URL as input and exits with 0 without `-y`, although the plan holds a
  // billed step.
  auto dry = env.run(
      {"recipe", "run", "pdf2zh", "https://example.org/a.pdf", "--set", "lang=英文", "--dry-run", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  const json want = {
      {"name", "pdf2zh"},
      {"params", {{"lang", "英文"}}},
      {"steps", json::array({{{"id", "extract"}, {"action", "获取（转 Markdown）"}, {"billed", false}},
                             {{"id", "translate"}, {"action", "AI 翻译"}, {"billed", true}}})},
      {"billed", true},
      {"surely_billed", true}};
  // Compared as text, not as parsed JSON: dump() writes compact output with sorted keys, so the
  // program must print that same form on one line, ended by one newline.
  EXPECT_EQ(dry.out, want.dump() + "\n");
}

TEST(RecipeRun, BilledRunsAskOnceOrRefuseWithoutAConsole) {
  VaroEnv env = run_env();
  // JSON without -y: refused before any step.
  auto j = env.run({"recipe", "run", "pdf2zh", "page.html", "--json"});
  EXPECT_EQ(j.exit_code, 1);
  auto lines = testing::json_lines(j.out);
  // A single line means that the refusal is all there is, with no step line before it.
  ASSERT_EQ(lines.size(), 1u) << j.out;
  EXPECT_EQ(lines[0]["code"], "confirm_required");
  // Human form, standard input not a console: the list, then the same refusal.
  auto h = env.run({"recipe", "run", "pdf2zh", "page.html"}, std::string("y\n"));
  EXPECT_NE(h.exit_code, 0);
  EXPECT_NE(h.err.find("recipe `pdf2zh` 含计费步骤：\n  1. 获取（转 Markdown）  免费\n  2. AI 翻译  计费\n"),
            std::string::npos)
      << h.err;
  EXPECT_NE(h.err.find("非交互终端下处理付费操作需显式 -y"), std::string::npos) << h.err;
  // Together with the missing work folder below, this shows that the refusal comes before the
  // first step.
  EXPECT_EQ(h.err.find("[1/2]"), std::string::npos);
  EXPECT_EQ(work_folders(env), 0u);
}

TEST(RecipeRun, AFailingStepEndsTheRunAndLeavesNoWorkFolder) {
  VaroEnv env = run_env();
  fs::create_directories(env.root() / "recipes");
  // The second step exports a file that does not exist.
  std::ofstream(env.root() / "recipes" / "fails.yaml")
      << "name: fails\nsteps:\n  - id: get\n    run: acquire\n    with: [\"{{ input }}\"]\n"
         "  - id: bad\n    run: tools.lint\n    with: [\"/nonexistent/x.md\"]\n";
  auto j = env.run({"recipe", "run", "fails", "page.html", "--json"});
  EXPECT_EQ(j.exit_code, 1) << j.err;
  auto lines = testing::json_lines(j.out);
  // The least to expect is two step lines, the step_failed line and the closing error. The
  // assertion also guards the `size() - 2` index below from wrapping around.
  ASSERT_GE(lines.size(), 4u) << j.out;
  const json& failed = lines[lines.size() - 2];
  EXPECT_EQ(failed["type"], "step_failed");
  EXPECT_EQ(failed["id"], "bad");
  EXPECT_NE(failed["exit_code"], 0);
  // The last line carries the error of the whole run, while the line before it describes the
  // failed step and its exit code.
  EXPECT_EQ(lines.back()["code"], "recipe.step_failed");
  EXPECT_EQ(lines.back()["step"], "bad");
  EXPECT_EQ(lines.back()["message"], "第 2 步「版式优化」没跑完");
  // The first step succeeded, yet its Markdown is not delivered, since the run as a whole failed.
  EXPECT_FALSE(fs::exists(env.work() / "page.md"));
  EXPECT_EQ(work_folders(env), 0u);

  auto h = env.run({"recipe", "run", "fails", "page.html"});
  // The two forms end differently: with `--json` the run exits with 1 and reports the step's code
  // in the record, while the human form passes the step's own exit code on. `failed` comes from
  // the JSON run, so the step must fail with the same code both times.
  EXPECT_EQ(h.exit_code, failed["exit_code"].get<int>());
  EXPECT_NE(h.err.find("✗ 步骤 `bad`（tools.lint）失败（退出码 " + std::to_string(h.exit_code) + "）"),
            std::string::npos)
      << h.err;
  EXPECT_EQ(work_folders(env), 0u);
}

// A split step that cannot cut the run's input stops the run before any
// step, with the split's own code; one on an earlier step's product, or a
// split that works, is left to the run.
TEST(RecipeRun, ASplitThatCannotWorkIsRefusedBeforeAnyStep) {
  VaroEnv env = run_env();
  // flat.md has no heading to cut at, while book.md has two, so the same recipe is refused for one
  // and started for the other.
  env.write("flat.md", "没有标题的一段文字。\n");
  env.write("book.md", "# 一\n\n甲\n\n# 二\n\n乙\n");
  std::ofstream(env.root() / "recipes" / "cut.yaml")
      << "name: cut\nsteps:\n  - id: tidy\n    run: tools.lint\n    with: [\"{{ input }}\"]\n"
         "  - id: cut\n    run: tools.split\n    with: [\"{{ input }}\", \"--by\", \"heading\"]\n";
  auto j = env.run({"recipe", "run", "cut", "flat.md", "--json"});
  EXPECT_NE(j.exit_code, 0);
  auto lines = testing::json_lines(j.out);
  ASSERT_FALSE(lines.empty()) << j.err;
  EXPECT_EQ(lines.back()["code"], "split_no_headings") << j.out;
  // The message starts with the split's place in the recipe, step 2, although the check runs
  // before step 1.
  EXPECT_EQ(lines.back()["message"].get<std::string>().rfind("第 2 步「", 0), 0u) << j.out;
  // value() supplies an empty string for lines that carry no `type`, so they are passed over
  // instead of throwing.
  for (const auto& l : lines) EXPECT_NE(l.value("type", ""), "step") << l.dump();
  EXPECT_EQ(work_folders(env), 0u);

  // Page ranges of a PDF are read before the run too.
  std::ofstream(env.root() / "recipes" / "pages.yaml")
      << "name: pages\nsteps:\n  - id: cut\n    run: tools.split\n    with: [\"{{ input }}\", \"--pages\", "
         "\"3-1\"]\n";
  env.write("doc.pdf", "%PDF-1.4\n");
  // The range `3-1` runs backwards. The file holds only a PDF header, so the expected code has to
  // come from the range and not from a page count.
  auto p = env.run({"recipe", "run", "pages", "doc.pdf", "--json"});
  EXPECT_NE(p.exit_code, 0);
  EXPECT_EQ(testing::json_lines(p.out).back()["code"], "split_bad_pages") << p.out;

  // A document with headings passes the check; the run goes on to its steps.
  auto ok = env.run({"recipe", "run", "cut", "book.md", "--json"});
  auto ran = testing::json_lines(ok.out);
  ASSERT_FALSE(ran.empty()) << ok.err;
  // Only the first line is checked: a step line proves the check let the document through,
  // whatever the later steps do.
  EXPECT_EQ(ran.front()["type"], "step") << ok.out;
}

// `acquire` turns the page into Markdown, but the recipe promises a `pdf`. The step is then
// counted as failed because no file with that extension turned up.
TEST(RecipeRun, AStepWithoutTheProductItPromisesFails) {
  VaroEnv env = run_env();
  std::ofstream(env.root() / "recipes" / "many.yaml")
      << "name: many\nsteps:\n  - id: get\n    run: acquire\n    with: [\"{{ input }}\"]\n    produces: "
         "pdf\n";
  auto r = env.run({"recipe", "run", "many", "page.html", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  // A failure without a code of its own reads as the run having failed.
  const json last = testing::json_lines(r.out).back();
  EXPECT_EQ(last["code"], "recipe.failed");
  EXPECT_EQ(last["message"], "这条编排没跑成");
  auto h = env.run({"recipe", "run", "many", "page.html"});
  // The JSON message stays general; the human form is where the step and the missing extension are
  // named.
  EXPECT_NE(h.err.find("步骤 `get` 未产出 `.pdf` 文件"), std::string::npos) << h.err;
  EXPECT_EQ(work_folders(env), 0u);
}

}  // namespace
}  // namespace varo::cli

namespace varo::cli {
namespace {

// A stop that arrives while a step runs (here: the parent watching the run
// goes away) lets the step finish, runs no further step, delivers nothing,
// removes the work folder and ends with 143.
TEST(RecipeRun, AStopDuringAStepEndsTheRunWith143) {
  VaroEnv env = run_env();
  // With this variable set, the program watches its standard input and treats its closing as the
  // parent having gone away.
  env.env["ORAV_PARENT_WATCH"] = "1";
  // The spawn call takes the environment as `KEY=value` strings. It is used instead of env.run
  // because the test has to act while the program is still running.
  std::vector<std::string> environment;
  for (const auto& [k, v] : env.env) environment.push_back(k + "=" + v);
  const std::string program = fs::absolute(testing::varo_program()).string();
  const fs::path page = env.work() / "page.html";
  // The page and the output folder are given as full paths, so the child's working directory does
  // not matter, and a product delivered by mistake would land where the test looks for it.
  const std::vector<std::string> argv = {
      program, "recipe", "run", "tidy-page", page.string(), "--output-dir", env.work().string()};
  platform::GroupChild child = platform::group_child_spawn(program, argv, environment, "");
  std::string err;
  bool closed = false;
  char buf[4096];
  while (true) {
    // A wait without data is simply repeated after 100 ms; the loop ends when a read returns
    // nothing, once the error stream has closed.
    if (platform::fd_wait_readable(child.err_fd, 100) <= 0) continue;
    const long n = platform::fd_read(child.err_fd, buf, sizeof buf);
    if (n <= 0) break;
    err.append(buf, static_cast<size_t>(n));
    // The search covers everything collected so far, so a mark split across two reads is still
    // found. `closed` keeps the descriptor from being closed twice.
    if (!closed && err.find("[1/2]") != std::string::npos) {
      platform::fd_close(child.in_fd);  // the parent goes away during the first step
      closed = true;
    }
  }
  int signal = 0;
  const int code = platform::child_reap(child.pid, signal);
  platform::fd_close(child.out_fd);
  platform::fd_close(child.err_fd);
  // 143 is 128 + 15, the usual shell code for an end by SIGTERM.
  EXPECT_EQ(code, 143) << err;
  EXPECT_NE(err.find("已停止编排 `tidy-page`，后面的步骤不再运行"), std::string::npos) << err;
  EXPECT_EQ(err.find("[2/2]"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(env.work() / "page.md"));
  EXPECT_EQ(work_folders(env), 0u);
}

}  // namespace
}  // namespace varo::cli
