/*
 * Checks the replace command in two ways: in process, with string streams in place of the console,
 * and as a separate run whose exit code and output are read back. Both start from a fresh pair of
 * documents and judge the result by the files on disk as well as by what was printed. The
 * in-process test covers the typed answer, for which it sets the terminal flag itself. The
 * end-to-end tests cover `-y`, the refusals and a run that dies between two steps.
 */
#include "cli/library/replace_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/dispatch/dispatch.h"
#include "core/library/test_library.h"
#include "libs/platform/env.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An old document and its reconverted copy, landed as its own document.
struct Docs {
  // Has to stay the first member: the two paths below are initialised by calls on it, and members
  // are built in order of declaration.
  library::testing::TestLibrary lib;
  fs::path old_body = lib.doc("2024-03-01", "Paper", "---\ntitle: Old\n---\nold\n");
  fs::path new_body = lib.doc("2024-03-02", "Paper (2)", "---\ntitle: New\n---\nnew\n");
  // The picture goes only into the old document, so its absence after a swap shows that the old
  // images moved along with the text.
  Docs() { lib.file("docs/2024-03-01/Paper/images/a.png", "old picture"); }
  // Reads the old path anew on each call, so after a swap it returns the new copy's text.
  std::string old_text() const { return platform::read_file(old_body); }
};

struct Answer {
  std::string text;
  bool confirms;
};

TEST(LibraryReplaceInProcess, OnlyYesConfirmsAtThePrompt) {
  library_replace_install();
  platform::TempDir data;
  // Empty when the variable was not set; the end of the test then unsets it instead of writing an
  // empty value.
  const auto saved = platform::get_env("XDG_DATA_HOME");
  platform::set_env("XDG_DATA_HOME", data.path().string());  // the recycle bin stays in the test's folder
  // The empty text is a bare Enter, and "ok" shows that no other word of assent is accepted.
  const Answer answers[] = {{"y", true},  {"Y", true}, {"YES", true}, {"  yes  ", true},
                            {"n", false}, {"", false}, {"ok", false}};
  for (const auto& a : answers) {
    // Built anew for each answer, because a confirmed swap uses up the new copy.
    Docs d;
    auto parsed = parse_command_line({"varo", "library", "replace", d.lib.root().string(),
                                      d.old_body.string(), d.new_body.string(), "--json"});
    ASSERT_TRUE(parsed.cli) << parsed.err;
    std::ostringstream out, err;
    std::istringstream in(a.text + "\n");
    DispatchEnv env;
    // Hides the real environment, so a VARO_TEST_KILL_AT_SWAP_STEP set outside cannot end the test
    // process.
    env.getenv = [](const std::string&) { return std::nullopt; };
    env.out = &out;
    env.err = &err;
    env.in = &in;
    env.stdin_terminal = true;
    EXPECT_EQ(dispatch(*parsed.cli, env), 0) << a.text;
    // rfind with position 0 matches only at the start, so this asks whether the output begins with
    // the prompt; the cancel line may follow it.
    EXPECT_EQ(err.str().rfind(
                  "用 " + d.new_body.string() + " 换下 " + d.old_body.string() +
                      "？旧稿的正文与图片移到回收站（可找回），条目信息、原件、译文等照留。继续？[y/N] ",
                  0),
              0u)
        << err.str();
    // json::parse rejects trailing text, so this also proves that the prompt and the cancel line
    // stayed out of standard output.
    const json r = json::parse(out.str());
    EXPECT_EQ(r["ok"], a.confirms) << a.text;
    if (a.confirms) {
      EXPECT_EQ(d.old_text(), "---\ntitle: New\n---\nnew\n");
      EXPECT_FALSE(fs::exists(d.new_body.parent_path()));
    } else {
      EXPECT_EQ(r, (json{{"ok", false},
                         {"doc", d.old_body.string()},
                         {"trashed", json::array()},
                         {"leftover", nullptr},
                         {"error", "已取消"},
                         {"reason", "cancelled"}}));
      EXPECT_NE(err.str().find("已取消。\n"), std::string::npos);
      EXPECT_EQ(d.old_text(), "---\ntitle: Old\n---\nold\n");
      EXPECT_TRUE(fs::exists(d.new_body));
    }
  }
  if (saved)
    platform::set_env("XDG_DATA_HOME", *saved);
  else
    platform::unset_env("XDG_DATA_HOME");
}

TEST(LibraryReplaceEndToEnd, ReplacesWithYesAndReportsRefusals) {
  testing::VaroEnv env;
  {
    Docs d;  // no console and no -y: nothing happens
    auto human =
        env.run({"library", "replace", d.lib.root().string(), d.old_body.string(), d.new_body.string()},
                std::string("y\n"));
    EXPECT_NE(human.exit_code, 0);
    EXPECT_NE(human.err.find("非交互环境不自动换稿；确认要换请加 `-y`"), std::string::npos) << human.err;
    auto j = env.run(
        {"library", "replace", d.lib.root().string(), d.old_body.string(), d.new_body.string(), "--json"});
    // The same refusal as above, but under --json it is told by `ok` and not by the exit code.
    EXPECT_EQ(j.exit_code, 0);
    EXPECT_EQ(json::parse(j.out)["ok"], false);
    EXPECT_EQ(d.old_text(), "---\ntitle: Old\n---\nold\n");
  }
  {
    Docs d;
    auto r = env.run({"library", "replace", d.lib.root().string(), d.old_body.string(), d.new_body.string(),
                      "-y", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["doc"], d.old_body.string());
    EXPECT_TRUE(j["leftover"].is_null());
    EXPECT_TRUE(j["item_error"].is_null());
    // Stops the test on a wrong size, since the next line indexes the array.
    ASSERT_EQ(j["trashed"].size(), 2u);
    // The reported path is the one inside the library, under the old draft's new name; the folder
    // itself is looked for in the trash further down.
    EXPECT_EQ(j["trashed"][0], (d.old_body.parent_path() / "Paper（重新转换前的旧稿）").string());
    EXPECT_EQ(d.old_text(), "---\ntitle: New\n---\nnew\n");
    EXPECT_FALSE(fs::exists(d.old_body.parent_path() / "images/a.png"));
    EXPECT_TRUE(fs::exists(env.dir() / "xdg/data/Trash/files/Paper（重新转换前的旧稿）/images/a.png"));
  }
  {
    Docs d;  // human lines
    auto r = env.run(
        {"library", "replace", d.lib.root().string(), d.old_body.string(), d.new_body.string(), "-y"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "已换成新结果：" + d.old_body.string() + "（旧稿移到了回收站）\n");
  }
  {
    Docs d;  // the new copy inside the old document's folder
    const fs::path inner = d.lib.file("docs/2024-03-01/Paper/sub/sub.md", "inner");
    auto r = env.run(
        {"library", "replace", d.lib.root().string(), d.old_body.string(), inner.string(), "-y", "--json"});
    EXPECT_EQ(r.exit_code, 0);
    const json j = json::parse(r.out);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["reason"], "cannot_replace") << j;
    EXPECT_EQ(d.old_text(), "---\ntitle: Old\n---\nold\n");
    EXPECT_EQ(platform::read_file(inner), "inner");
    // The same pair without --json fails with the message.
    auto human =
        env.run({"library", "replace", d.lib.root().string(), d.old_body.string(), inner.string(), "-y"});
    EXPECT_NE(human.exit_code, 0);
  }
}

TEST(LibraryReplaceEndToEnd, AReplaceKilledHalfWayIsUndoneByTheNextRun) {
  testing::VaroEnv env;
  Docs d;
  const std::vector<std::string> args{
      "library", "replace", d.lib.root().string(), d.old_body.string(), d.new_body.string(), "-y", "--json"};
  env.env["VARO_TEST_KILL_AT_SWAP_STEP"] = "drafted";
  EXPECT_EQ(env.run(args).exit_code, 137);
  // Proves the run died after the old body had moved away, so the second run really has something
  // to undo.
  EXPECT_FALSE(fs::exists(d.old_body));  // the old body sits in the draft folder now
  env.env.erase("VARO_TEST_KILL_AT_SWAP_STEP");
  auto r = env.run(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["ok"], true) << r.out;
  EXPECT_EQ(d.old_text(), "---\ntitle: New\n---\nnew\n");
  EXPECT_TRUE(fs::exists(env.dir() / "xdg/data/Trash/files/Paper（重新转换前的旧稿）/Paper.md"));
  EXPECT_FALSE(fs::exists(d.old_body.parent_path() / ".varo-swap.jsonl"));
}

}  // namespace
}  // namespace varo::cli
