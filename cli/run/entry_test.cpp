/*
 * Runs the varo program as a separate process and checks what a caller sees of its start-up: the
 * exit code, both output streams and the files a background run leaves. Each test builds its own
 * `VaroEnv`, so data roots and variables don't leak between tests. Variables go into its `env` map
 * before the run, since the program reads them while starting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

#include <nlohmann/json.hpp>

namespace {
namespace fs = std::filesystem;

// The bare request is answered before the command line is parsed; with other words it goes through the
// parser. Both answer alike.
TEST(EntryTest, VersionPrintsAndExitsZero) {
  varo::testing::VaroEnv env;
  // The first two lists are the bare form; the other three carry a second word and so go through
  // the parser. `--json` does not change the answer: the same plain line is expected.
  const std::vector<std::vector<std::string>> asks = {
      {"--version"}, {"-V"}, {"--json", "--version"}, {"--version", "--json"}, {"-V", "--yes"}};
  for (const auto& ask : asks) {
    auto r = env.run(ask);
    EXPECT_EQ(r.exit_code, 0) << ask.front() << ": " << r.err;
    EXPECT_EQ(r.out, std::string("varo ") + VARO_VERSION + "\n") << ask.front();
    EXPECT_EQ(r.err, "") << ask.front();
  }
}

TEST(EntryTest, RelativeDataRootIsRefused) {
  varo::testing::VaroEnv env;
  env.env["ORAV_ROOT"] = "rel";
  auto r = env.run({"config", "paths"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ORAV_ROOT 必须是绝对路径：rel"), std::string::npos) << r.err;
}

TEST(EntryTest, JsonModeEndsAFailureWithOneErrorLine) {
  varo::testing::VaroEnv env;
  env.env["ORAV_ROOT"] = "rel";
  auto r = env.run({"--json", "config", "paths"});
  EXPECT_EQ(r.exit_code, 1);
  // The message is expected twice, under `error` and at the top level. Comparing the whole output
  // also shows that nothing was printed before the error line.
  EXPECT_EQ(r.out,
            "{\"error\":{\"message\":\"ORAV_ROOT 必须是绝对路径：rel\"},\"message\":\"ORAV_ROOT "
            "必须是绝对路径：rel\","
            "\"type\":\"error\"}\n");
  EXPECT_EQ(r.err, "Error: ORAV_ROOT 必须是绝对路径：rel\n");
}

TEST(EntryTest, SecretsAreMaskedInTheFinalMessage) {
  varo::testing::VaroEnv env;
  // Not an absolute path, so the refusal quotes it and carries a password and a token into the
  // message. `user:pw` must become `***` and `abc` must become `***`, while the host stays
  // readable.
  env.env["ORAV_ROOT"] = "https://user:pw@example.com/?token=abc";
  auto r = env.run({"config", "paths"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("pw@"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("https://***@example.com/?token=***"), std::string::npos) << r.err;
}

TEST(EntryTest, ConfigPathsReportsTheDataRoot) {
  varo::testing::VaroEnv env;
  auto r = env.run({"config", "paths", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"data_root\":\"" + env.root().string() + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"vault\":null"), std::string::npos) << r.out;
  r = env.run({"config", "paths"});
  EXPECT_NE(r.out.find("本机库    （未登录）"), std::string::npos) << r.out;
}

TEST(EntryTest, UnknownParentJobEndsTheRun) {
  varo::testing::VaroEnv env;
  env.env["ORAV_PARENT_JOB"] = "999999999";
  // A bare version request would normally be answered at once; with a parent job set, joining that
  // job comes first, so the version must not appear on standard output.
  auto r = env.run({"--version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("varo：10 秒内没能确认已进入桌面端给这次调用的作业"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

TEST(EntryTest, BackgroundChildStoppedBeforeStart) {
  varo::testing::VaroEnv env;
  std::string id = "r1700000000000-0123abcd";
  fs::path runs = env.root() / "profiles" / "default" / "jobs" / "runs";
  fs::create_directories(runs);
  // The stop file has to exist before the program starts. It is empty: its presence is the
  // request.
  platform::write_replace(runs / (id + ".stop"), "");
  env.env["ORAV_RUN_ID"] = id;
  auto r = env.run({"--progress", "ndjson", "--version"});
  // 143 is 128 + 15, the usual code for an end by SIGTERM. The same number must be in the `.exit`
  // file.
  EXPECT_EQ(r.exit_code, 143) << r.err;
  EXPECT_NE(r.err.find("varo：后台运行还没开始就被叫停了，什么都没做"), std::string::npos);
  EXPECT_EQ(platform::read_file(runs / (id + ".exit")), "143");
  // The run's event file still says it stopped.
  auto lines = varo::testing::json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0].value("type", ""), "stopped");
}

// A background child ends when its command does: its stop watch waits on
// state that must outlive the exit (a guard time-out of 60 s turns a hang
// into a failure instead of a stuck test).
TEST(EntryTest, BackgroundChildEndsWithItsCommand) {
  varo::testing::VaroEnv env;
  env.env["ORAV_RUN_ID"] = "r1700000000000-0123abce";
  // `timeout` exits with 124 when the limit is reached, so a hang fails the check for 0. It has to
  // be the parent process, hence `run_process` with the environment and folder passed by hand.
  auto r = varo::testing::run_process(
      {"/usr/bin/timeout", "60", varo::testing::varo_program().string(), "config", "paths"}, env.env,
      std::nullopt, env.work());
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(EntryTest, BadRunIdIsReported) {
  varo::testing::VaroEnv env;
  env.env["ORAV_RUN_ID"] = "nonsense";
  auto r = env.run({"--version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("varo：后台运行起不来：\n运行号 nonsense 不对"), std::string::npos) << r.err;
}

TEST(EntryTest, RetiredFormExitsTwo) {
  varo::testing::VaroEnv env;
  // `retired_form_kind` matches `-t` by the word alone, so `a.md` need not exist.
  auto r = env.run({"-t", "a.md"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
