#include "desktop/cli/run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "libs/platform/child_group.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace varo_desktop::cli {
namespace {

// The program ignores broken pipes from its first line on (app/main.cpp): a
// child that exits before reading its input must not end the writer. These
// tests run the same way.
const bool kBrokenPipesIgnored = (platform::ignore_broken_pipe(), true);

RunCheck no_check() {
  return [] { return std::optional<RunError>{}; };
}

Result<RunOutput> sh(const std::string& script, std::optional<std::chrono::milliseconds> limit = 30s,
                     CancelHandle token = new_token(), std::optional<std::string> input = std::nullopt,
                     OutputMode mode = OutputMode::collect(16u << 20)) {
  return cli_spawn_wait("/bin/sh", {"-c", script}, std::move(input), limit, token, std::move(mode),
                        no_check());
}

// Runs `script` and asks it to stop at the first look the wait takes at the
// running child: a stop from a timer thread could land before the spawn (and
// start nothing) or, on a loaded machine, after a short time limit.
Result<RunOutput> sh_stopped_once_running(const std::string& script, std::chrono::milliseconds limit,
                                          CancelHandle token,
                                          std::optional<std::string> input = std::nullopt) {
  RunCheck stop_once = [token, asked = false]() mutable -> std::optional<RunError> {
    if (!asked) token->stop();
    asked = true;
    return std::nullopt;
  };
  return cli_spawn_wait("/bin/sh", {"-c", script}, std::move(input), limit, token,
                        OutputMode::collect(16u << 20), stop_once);
}

uint32_t code_of(const RunOutput& o) { return std::get<uint32_t>(o.status); }

// Threads of this process; the call's own must all have ended when it
// returns.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A joined thread can stay listed for a moment while the kernel reaps it;
// a thread left running (the cases below hold theirs for seconds) stays.
size_t thread_count_settled_to(size_t want) {
  size_t n = thread_count();
  for (int i = 0; i < 500 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = thread_count();
  }
  return n;
}

TEST(CliLocate, FindsOnlyAPlainProgramBeside) {
  platform::TempDir tmp;
  fs::path exe = tmp.path() / "varo_desktop";
  EXPECT_FALSE(cli_locate_from(exe));
  fs::create_directory(tmp.path() / "varo");
  EXPECT_FALSE(cli_locate_from(exe)) << "a folder is not the program";
  fs::remove(tmp.path() / "varo");
  std::ofstream(tmp.path() / "real") << "x";
  fs::create_symlink(tmp.path() / "real", tmp.path() / "varo");
  EXPECT_FALSE(cli_locate_from(exe)) << "a link is not the program";
  fs::remove(tmp.path() / "varo");
  std::ofstream(tmp.path() / "varo") << "x";
  EXPECT_EQ(cli_locate_from(exe), tmp.path() / "varo");

  // An application bundle keeps it under Resources.
  fs::path macos = tmp.path() / "V.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  fs::create_directories(tmp.path() / "V.app" / "Contents" / "Resources");
  EXPECT_FALSE(cli_locate_from(macos / "varo_desktop"));
  std::ofstream(tmp.path() / "V.app" / "Contents" / "Resources" / "varo") << "x";
  EXPECT_EQ(cli_locate_from(macos / "varo_desktop"),
            tmp.path() / "V.app" / "Contents" / "Resources" / "varo");
}

TEST(CliRun, TokenSetBeforeTheStartStartsNothing) {
  platform::TempDir tmp;
  fs::path mark = tmp.path() / "ran";
  for (auto [state, kind] : {std::pair{CancelToken::Stop, RunError::Kind::NotStarted},
                             std::pair{CancelToken::Cancel, RunError::Kind::Cancelled}}) {
    auto t = new_token();
    t->state = state;
    auto r = sh("touch '" + mark.string() + "'", 30s, t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kind);
  }
  EXPECT_FALSE(fs::exists(mark));
}

TEST(CliRun, ArgumentsAndEnvironmentReachTheChild) {
  auto r = cli_spawn_wait(
      "/bin/sh",
      {"-c", "for a in \"$@\"; do printf '<%s>' \"$a\"; done", "sh", "a b", "", "q\"uote", "back\\\\"},
      std::nullopt, 30s, new_token(), OutputMode::collect(1024), no_check());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().stdout_bytes, "<a b><><q\"uote><back\\\\>");

  const char* env_script =
      "printf '%s|%s|%s|' \"${ORAV_PARENT_WATCH-unset}\" \"$ORAV_NO_AUTO_UPDATE\" \"$ORAV_DESKTOP_VERSION\";"
      "[ \"$ORAV_PARENT_JOB\" = \"$(ps -o pgid= -p $$ | tr -d ' ')\" ] && printf ingroup";
  auto without = sh(env_script);
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(without.value().stdout_bytes, "1|1|1.2.6|ingroup");
  auto with = sh(env_script, 30s, new_token(), std::string("input"));
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(with.value().stdout_bytes, "unset|1|1.2.6|ingroup");
}

TEST(CliRun, InputIsFedAndArgumentWithNulRefused) {
  auto r = sh("cat", 30s, new_token(), std::string("hello\nworld"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().stdout_bytes, "hello\nworld");
  auto bad = cli_spawn_wait("/bin/sh", {std::string("a\0b", 3)}, std::nullopt, 30s, new_token(),
                            OutputMode::collect(10), no_check());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, RunError::Kind::Spawn);
}

TEST(CliRun, MissingProgramIsASpawnFailure) {
  auto r = cli_spawn_wait("/nonexistent/varo", {}, std::nullopt, 30s, new_token(), OutputMode::collect(10),
                          no_check());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, RunError::Kind::Spawn);
  EXPECT_EQ(r.error().program, "/nonexistent/varo");
  EXPECT_TRUE(groups_live().empty());
}

TEST(CliRun, ExitCodeKeptAndLeftoverProcessesEnded) {
  platform::TempDir tmp;
  fs::path pidfile = tmp.path() / "grandchild";
  auto r = sh("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > '" + pidfile.string() + "'; exit 3");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(code_of(r.value()), 3u);
  int gpid = std::stoi(platform::read_file(pidfile));
  // The grandchild was killed with the group (it may linger as a zombie of
  // init for a moment).
  for (int i = 0; i < 100 && platform::group_live_count(gpid) > 0; ++i) std::this_thread::sleep_for(10ms);
  std::string stat;
  try {
    stat = platform::read_file("/proc/" + std::to_string(gpid) + "/stat");
  } catch (...) {
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
  EXPECT_TRUE(groups_live().empty());
}

TEST(CliRun, OutputModes) {
  auto empty = sh("exit 0");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().stdout_bytes, "");
  EXPECT_EQ(empty.value().stderr_bytes, "");
  EXPECT_FALSE(empty.value().stdout_truncated);
  EXPECT_FALSE(empty.value().stdout_error);

  auto big = sh("head -c 16777217 /dev/zero");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.value().stdout_bytes.size(), 16777216u);
  EXPECT_TRUE(big.value().stdout_truncated);
  EXPECT_EQ(code_of(big.value()), 0u);

  auto err = sh("head -c 99999 /dev/zero | tr '\\0' a >&2; printf Z >&2");
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(err.value().stderr_bytes.size(), 65536u);
  EXPECT_EQ(err.value().stderr_bytes.back(), 'Z');

  auto ch = std::make_shared<LineChannel>(1024);
  auto lines =
      sh("printf 'a\\n\\n  \\nb\\r\\nc'", 30s, new_token(), std::nullopt, OutputMode::lines(ch, 100));
  ASSERT_TRUE(lines.ok());
  std::vector<std::string> got;
  while (auto l = ch->try_receive()) got.push_back(*l);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(ch->sender_closed());

  auto ch2 = std::make_shared<LineChannel>(1024);
  auto longl =
      sh("printf '1234\\n12345\\nlater\\n'", 30s, new_token(), std::nullopt, OutputMode::lines(ch2, 4));
  ASSERT_TRUE(longl.ok());
  got.clear();
  while (auto l = ch2->try_receive()) got.push_back(*l);
  EXPECT_EQ(got, (std::vector<std::string>{"1234"}));
  EXPECT_TRUE(longl.value().stdout_truncated);
}

TEST(CliRun, TimeoutAndCancelEndTheGroup) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = sh("sleep 120", 300ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, RunError::Kind::Timeout);
  EXPECT_EQ(r.error().timeout, 300ms);
  // The group was ended, not waited for: far less than the sleep itself.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);

  platform::TempDir tmp;
  fs::path pidfile = tmp.path() / "pid";
  auto token = new_token();
  std::thread canceller([&] {
    for (int i = 0; i < 3000 && !fs::exists(pidfile); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    token->cancel();
  });
  // Written aside and renamed: a cancel that lands mid-write cannot leave
  // the number half written.
  auto c = sh("sleep 30 & echo $! > '" + pidfile.string() + ".part'; mv '" + pidfile.string() + ".part' '" +
                  pidfile.string() + "'; wait",
              60s, token);
  canceller.join();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, RunError::Kind::Cancelled);
  int gpid = std::stoi(platform::read_file(pidfile));
  for (int i = 0; i < 100 && platform::group_live_count(gpid) > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(platform::group_live_count(gpid), 0) << "the whole group ended";
  EXPECT_TRUE(groups_live().empty());
}

TEST(CliRun, GracefulStop) {
  // Without input the child sees its standard input close and may finish.
  auto token = new_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    token->stop();
    token->cancel();  // a later cancel is not undone by the stop
    EXPECT_EQ(token->state.load(), CancelToken::Cancel);
  });
  auto r = sh("sleep 5", 30s, token);
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, RunError::Kind::Cancelled);

  auto done = sh_stopped_once_running("cat >/dev/null; echo finished; exit 4", 30s, new_token());
  ASSERT_TRUE(done.ok()) << run_error_detail(done.error());
  EXPECT_EQ(done.value().stdout_bytes, "finished\n");
  EXPECT_EQ(code_of(done.value()), 4u);

  // A stopped child that ignores it is cancelled when its grace is over,
  // even after the time limit.
  auto t3 = new_token();
  t3->grace_ms = 400;
  auto late = sh_stopped_once_running("exec sleep 10", 200ms, t3);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, RunError::Kind::Cancelled);

  // A run that was given input ends at once on stop.
  auto fed = sh_stopped_once_running("sleep 10", 30s, new_token(), std::string("x"));
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(fed.error().kind, RunError::Kind::Cancelled);
}

TEST(CliRun, StandardErrorHeldOpenAfterTheExit) {
  auto r = sh("(exec 1>/dev/null; sleep 20) & echo out; echo err >&2; exit 0", 1s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().stdout_bytes, "out\n");
  // The group was ended, which closed the pipe: its tail is kept.
  EXPECT_EQ(r.value().stderr_bytes, "err\n");

  // A process that left the group keeps standard output open: the run
  // cannot be completed.
  auto held = sh("setsid sleep 4 2>/dev/null & echo out; exit 0", 1s);
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().kind, RunError::Kind::Timeout);
}

TEST(CliRun, QuittingRefusesNewRuns) {
  groups_close();
  auto r = sh("exit 0");
  groups_reopen_for_tests();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, RunError::Kind::ShuttingDown);
  EXPECT_TRUE(sh("exit 0").ok());
}

TEST(CliRun, CheckErrorEndsTheRun) {
  int calls = 0;
  RunCheck check = [&]() -> std::optional<RunError> {
    if (++calls >= 3) return RunError::shape("stop here");
    return std::nullopt;
  };
  auto r = cli_spawn_wait("/bin/sh", {"-c", "sleep 10"}, std::nullopt, 30s, new_token(),
                          OutputMode::collect(10), check);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, RunError::Kind::Shape);
}

// Every way a call ends leaves none of its threads behind: the input writer
// when a process outside the group still holds the input open, the readers
// and the exit wait on a time-out and on a leftover holding the output.
TEST(CliRun, NoThreadOutlivesTheCall) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::string> input;
    std::chrono::milliseconds limit;
    bool timed_out;
  };
  const std::vector<Case> cases = {
      {"unread input held by a process of another session",
       "exec 3<&0; setsid sleep 3 <&3 >/dev/null 2>&1 3<&- & exit 0", std::string(8u << 20, 'x'), 30s, false},
      {"time-out", "sleep 30", std::nullopt, 200ms, true},
      {"a leftover keeps the output open", "sleep 30 & echo done", std::nullopt, 1s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = thread_count_settled_to(1);
    auto r = sh(c.script, c.limit, new_token(), c.input);
    if (c.timed_out) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, RunError::Kind::Timeout);
    } else {
      ASSERT_TRUE(r.ok()) << run_error_detail(r.error());
      EXPECT_EQ(code_of(r.value()), 0u);
    }
    EXPECT_EQ(thread_count_settled_to(before), before);
  }
}

}  // namespace
}  // namespace varo_desktop::cli
