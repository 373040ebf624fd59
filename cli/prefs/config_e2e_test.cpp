// `varo config`, run as the built program in a temporary data root: each
// setter changes one value and shows it back as the read-only form does.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/run_varo.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::testing::VaroEnv;

// Takes the last JSON line of stdout as the answer, so earlier lines do not affect the result. No
// output gives a null json. The exit code check is an EXPECT, so a failed run is reported and the
// test carries on with whatever was printed.
json run_json(const VaroEnv& env, const std::vector<std::string>& args,
              const std::optional<std::string>& in = {}) {
  auto r = env.run(args, in);
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  auto lines = varo::testing::json_lines(r.out);
  return lines.empty() ? json() : lines.back();
}

// Expects a failing exit code and gives the message of the first "error" line on stdout. With no
// such line it falls back to stderr, so a mismatch is still looked for in real text.
std::string error_message(const VaroEnv& env, const std::vector<std::string>& args) {
  auto r = env.run(args);
  EXPECT_NE(r.exit_code, 0);
  for (const auto& l : varo::testing::json_lines(r.out))
    if (l.value("type", "") == "error") return l.value("message", "");
  return r.err;
}

TEST(Config, ExportDirAndOriginal) {
  VaroEnv env;
  // The setter takes only an existing folder, so the folder has to be made before the first call.
  fs::create_directories(env.work() / "exports");
  auto set = run_json(env, {"config", "export-dir", (env.work() / "exports").string(), "--json"});
  EXPECT_EQ(set, (json{{"export_dir", (env.work() / "exports").string()}, {"is_default", false}}));
  env.write("a-file.txt", "x");
  // The path exists but is a plain file, so this covers the folder check and not a missing path.
  EXPECT_NE(error_message(env, {"config", "export-dir", (env.work() / "a-file.txt").string(), "--json"})
                .find("不是已有的文件夹"),
            std::string::npos);
  // Read after the refused call: the earlier folder must still be set.
  EXPECT_EQ(run_json(env, {"config", "export-dir", "--json"})["export_dir"],
            (env.work() / "exports").string());
  // The default is the home folder of the test environment, and is_default tells it apart from a
  // folder that was chosen.
  auto reset = run_json(env, {"config", "export-dir", "--default", "--json"});
  EXPECT_EQ(reset["is_default"], true);
  EXPECT_EQ(reset["export_dir"], env.home().string());

  EXPECT_EQ(run_json(env, {"config", "original", "--json"}), (json{{"original", "copy"}}));
  EXPECT_EQ(run_json(env, {"config", "original", "reference", "--json"}), (json{{"original", "reference"}}));
  EXPECT_EQ(env.run({"config", "original"}).out, "进库时只记原件路径，不复制\n");
  // The long-standing paths command still answers.
  EXPECT_EQ(run_json(env, {"config", "paths", "--json"})["profile"], "default");
}

TEST(Config, TranscribeHotwords) {
  VaroEnv env;
  EXPECT_EQ(run_json(env, {"config", "transcribe-hotwords", "--json"}), (json{{"hotwords", nullptr}}));
  // The "-" takes the list's content from stdin, one word per line.
  auto made = run_json(env, {"prefs", "new", "hotwords", "访谈", "-", "--json"}, std::string("张三\n李四\n"));
  ASSERT_FALSE(made.is_null());
  // One word of 180 letters, well over the limit of 50, so this list has no usable word at all.
  auto r = env.run({"prefs", "new", "hotwords", "长词", "-", "--json"}, std::string(60 * 3, 'a') + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string slug = made["slug"];
  // By convention "--" ends the options, so --json has to stand before it and the list name after
  // it.
  EXPECT_EQ(run_json(env, {"config", "transcribe-hotwords", "--json", "--", "访谈"}),
            (json{{"hotwords", {{"name", "访谈"}, {"slug", slug}}}}));
  EXPECT_EQ(env.run({"config", "transcribe-hotwords"}).out, "转录时用热词表「访谈」\n");
  // Choosing a list whose words are all too long still succeeds. The warning goes to stderr and
  // the exit code stays 0.
  auto long_words = env.run({"config", "transcribe-hotwords", "长词"});
  EXPECT_EQ(long_words.exit_code, 0);
  EXPECT_NE(long_words.err.find("里的词都超过 50 个字，这次不带热词"), std::string::npos) << long_words.err;
  EXPECT_NE(error_message(env, {"config", "transcribe-hotwords", "没有", "--json"})
                .find("这个账号下没找到热词表「没有」"),
            std::string::npos);
  // The overlong list is the current choice by now, so 访谈 is chosen again before it is removed.
  // Removing the chosen list must leave the setting reading null.
  run_json(env, {"config", "transcribe-hotwords", "访谈", "--json"});
  run_json(env, {"prefs", "rm", "hotwords", "访谈", "--json"});
  EXPECT_EQ(run_json(env, {"config", "transcribe-hotwords", "--json"}), (json{{"hotwords", nullptr}}));
  // A list is set first, so that the null below can only come from --off.
  run_json(env, {"config", "transcribe-hotwords", "长词", "--json"});
  EXPECT_EQ(run_json(env, {"config", "transcribe-hotwords", "--off", "--json"}),
            (json{{"hotwords", nullptr}}));
}

TEST(Config, CiteSettingsAndOwnStyles) {
  VaroEnv env;
  auto shown = run_json(env, {"config", "cite", "--json"});
  EXPECT_EQ(shown["style"]["id"], "apa");
  EXPECT_TRUE(shown["locale"].is_null());
  // The upper-case extension shows that the check for a file path ignores letter case.
  EXPECT_NE(error_message(env, {"config", "cite", "--style", "./my.CSL", "--json"})
                .find("设置里不收 .csl 文件路径"),
            std::string::npos);
  EXPECT_NE(error_message(env, {"config", "cite", "--locale", " ", "--json"}).find("术语语种不能为空"),
            std::string::npos);
  // Two options in one call must both take effect.
  auto set = run_json(env, {"config", "cite", "--locale", "zh-CN", "--copy-html", "true", "--json"});
  EXPECT_EQ(set["locale"], "zh-CN");
  EXPECT_EQ(set["copy_html"], true);
  // AUTO in capitals clears the zh-CN set just above, and the locale reads null again.
  EXPECT_TRUE(run_json(env, {"config", "cite", "--locale", "AUTO", "--json"})["locale"].is_null());

  auto styles = run_json(env, {"config", "csl", "list", "--json"})["styles"];
  // An ASSERT, because ids[4] is read further down and a short list must stop the test here.
  ASSERT_GE(styles.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& s : styles)
    if (s["source"] == "builtin" && ids.size() < 5) ids.push_back(s["id"]);
  for (const auto& id : ids)
    EXPECT_EQ(run_json(env, {"config", "cite", "--style", id, "--json"})["style"]["id"], id);
  // The recent list keeps the last four, newest first.
  std::ifstream in(env.root() / "profiles" / "default" / "config.toml");
  // The recent list is read from the raw config file of the default profile.
  std::string toml((std::istreambuf_iterator<char>(in)), {});
  // Styles 0 to 4 are chosen in turn, so the list reads 4, 3, 2, 1 and ids[0] has dropped off. The
  // text is compared exactly, including the spaces after the commas.
  std::string recent =
      "recent = [\"" + ids[4] + "\", \"" + ids[3] + "\", \"" + ids[2] + "\", \"" + ids[1] + "\"]";
  EXPECT_NE(toml.find(recent), std::string::npos) << toml;

  EXPECT_NE(error_message(env, {"config", "csl", "rm", "nope", "--json"}).find("没有叫「nope」的自备样式"),
            std::string::npos);
}

}  // namespace
