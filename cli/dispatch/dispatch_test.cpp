/*
 * Drives the dispatcher with command lines that went through the real parser, on string streams, a
 * fake clock and a temporary folder, and checks the exit status, the error text and the state left
 * behind. The helpers around it are called directly: the update worker's log and time limit, the
 * update decision, the credential rule and the version order. Handlers, the workbook renderer and
 * the expected quotes are shared by the whole process, so tests reset the quotes before they start
 * and remove what they installed at the end.
 */
#include "cli/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <future>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>

#include "cli/dispatch/quotes.h"
#include "cli/dispatch/start_steps.h"
#include "core/error/error.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::cli {
namespace {

// Puts the program name in front, as the parser expects. A line that does not parse marks the test
// as failed but still returns an empty Cli, so the caller goes on instead of reading an empty
// optional.
Cli parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "varo");
  auto r = parse_command_line(args);
  EXPECT_TRUE(r.cli) << r.err;
  return r.cli ? *r.cli : Cli{};
}

// Owns what a DispatchEnv only points to, so it must outlive each env taken from it.
struct TestEnv {
  std::map<std::string, std::string> vars;
  std::ostringstream out, err;
  std::istringstream in;
  platform::FakeClock clock;
  platform::TempDir tmp;
  // Terminal flags and real_process keep their false defaults, so dispatch skips the zsh alias and
  // the credential upkeep and cannot touch the account of the person running the tests. The getenv
  // closure reads vars at call time, so a variable set later is seen.
  DispatchEnv env() {
    DispatchEnv e;
    e.getenv = [this](const std::string& n) -> std::optional<std::string> {
      auto it = vars.find(n);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    e.out = &out;
    e.err = &err;
    e.in = &in;
    e.clock = &clock;
    return e;
  }
  TestEnv() {
    // The root points into the temporary folder, which is where the install notice test places its
    // file.
    vars["ORAV_ROOT"] = tmp.path().string();
    // The presence of this variable is enough to keep dispatch from starting an update worker
    // during the tests.
    vars["ORAV_NO_AUTO_UPDATE"] = "1";
  }
};

// The update worker's log: one line per event with time, level and process;
// an oversized log is emptied before the process's first line.
TEST(DispatchTest, UpdateWorkerLogLines) {
  platform::TempDir dir;
  const auto file = dir.path() / "update-worker.log";
  // (1 << 20) + 1 is 1,048,577 bytes, one more than 1 MiB.
  platform::write_replace(file, std::string((1u << 20) + 1, 'x'));
  update_worker_log_to(file, "error", "worker 总超时 300s，强制退出");
  update_worker_log_to(file, "info", "第二行");
  const std::string text = platform::read_file(file);
  const std::string pid = " pid=" + std::to_string(platform::current_pid()) + " ";
  const auto first = text.find('\n');
  ASSERT_NE(first, std::string::npos) << text;
  const std::string line = text.substr(0, first);
  // The first character that is not a digit must be where the level begins, so the line opens with
  // a bare number as its time.
  EXPECT_EQ(line.find_first_not_of("0123456789"), line.find(" [error]")) << line;
  EXPECT_NE(line.find(" [error]" + pid + "worker 总超时 300s，强制退出"), std::string::npos) << line;
  // The entry must start at the first bracket of the second line, so nothing bracketed may come
  // before the level.
  EXPECT_EQ(text.substr(first + 1).find("[info]" + pid + "第二行\n"), text.substr(first + 1).find('['))
      << text;
  // Two line ends for two entries: the second call appended, although the first had emptied the
  // file.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// The update worker's time limit: work still running when it expires meets
// the overrun while it runs; work that ends in time gives its own outcome.
TEST(DispatchTest, UpdateWorkerTimeLimit) {
  std::promise<void> release;
  auto released = release.get_future().share();
  int overruns = 0;
  // The work waits for a promise that only the overrun fulfils. If the overrun were called after
  // the work had ended, this test would hang instead of passing.
  EXPECT_FALSE(run_within_limit([released] { released.wait(); }, std::chrono::milliseconds(1),
                                [&] {
                                  ++overruns;
                                  release.set_value();
                                }));
  EXPECT_EQ(overruns, 1);
  EXPECT_TRUE(run_within_limit([] {}, std::chrono::hours(1), [&] { ++overruns; }));
  // An error thrown by the work must reach the caller as itself and not count as an overrun.
  EXPECT_THROW(run_within_limit([] { throw Error("坏了"); }, std::chrono::hours(1), [&] { ++overruns; }),
               Error);
  EXPECT_EQ(overruns, 1);
}

TEST(DispatchTest, MalformedExpectQuoteStopsBeforeAnythingRuns) {
  // Quotes are kept for the whole process, so entries from another test could satisfy the lookups
  // below.
  expected_quotes_reset();
  TestEnv t;
  Cli cli = parsed({"--expect-quote", "a.pdf=v1:1", "--expect-quote", "b.pdf=zz", "licenses"});
  try {
    dispatch(cli, t.env());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "--expect-quote 写法不对：b.pdf=zz（应为 <输入>=<凭据>）");
  }
  // Entries before the bad one were stored.
  EXPECT_EQ(lookup_expected_quote("a.pdf"), "v1:1");
  EXPECT_FALSE(lookup_expected_quote("b.pdf"));
  // The flag is set after the loop over all entries, so a bad second entry leaves it unset even
  // though the first was stored.
  EXPECT_FALSE(expected_quotes_given());
}

TEST(DispatchTest, LaterQuoteForTheSameInputWins) {
  expected_quotes_reset();
  TestEnv t;
  // Without a handler the command would end in the usage error with status 2, not 0.
  set_command_handler(CommandKind::Licenses, [](Cli&, const DispatchEnv&) { return 0; });
  Cli cli = parsed({"--expect-quote", "x=v1:1", "--expect-quote", "x=v1:2", "licenses"});
  EXPECT_EQ(dispatch(cli, t.env()), 0);
  EXPECT_EQ(lookup_expected_quote("x"), "v1:2");
  EXPECT_TRUE(expected_quotes_given());
  // An empty handler erases the entry, which puts the command back to having no module.
  set_command_handler(CommandKind::Licenses, nullptr);
}

// Without its module (this test binary installs none) a command gets the grammar's usage error, as an
// action word no module runs does.
TEST(DispatchTest, CommandsWithoutAModuleGetTheGrammarsUsageError) {
  TestEnv t;
  for (auto args : std::vector<std::vector<std::string>>{{"kb", "capabilities"}, {"doctor"}, {"auth"}}) {
    Cli cli = parsed(args);
    std::ostringstream err;
    auto env = t.env();
    // A fresh stream for each round, since the prefix check below looks at the very start of the
    // text.
    env.err = &err;
    EXPECT_EQ(dispatch(cli, env), 2) << args[0];
    // rfind with position 0 can match only at the start, so this is a test for a prefix. The word
    // named is the last one given: capabilities for kb, and the command itself for doctor.
    EXPECT_EQ(err.str().rfind(
                  "error: 有认不出的参数（The following argument was not expected: " + args.back() + "）", 0),
              0u)
        << err.str();
    EXPECT_NE(err.str().find("用法: varo "), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("还没做好"), std::string::npos) << err.str();
  }
}

// A module's answer to an action word it has no branch for is the
// grammar's own usage error: the parser's very text for a word it refuses,
// and the parser's form of an unexpected word for one it takes.
TEST(DispatchTest, UnknownActionsGetTheGrammarsUsageError) {
  // The parser refuses all four, the last because prefs alone lacks its action word. In that case
  // unknown_action passes on the parser's own text.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"prefs", "bogus"}, {"config", "csl", "bogus"}, {"library", "saved-search", "bogus"}, {"prefs"}}) {
    std::vector<std::string> argv{"varo"};
    argv.insert(argv.end(), words.begin(), words.end());
    const ParseOutcome refused = parse_command_line(argv);
    ASSERT_EQ(refused.exit_code, 2) << words.back();
    std::ostringstream err;
    EXPECT_EQ(unknown_action(err, words), 2);
    EXPECT_EQ(err.str(), refused.err);
  }
  std::ostringstream err;
  // The grammar takes this line, so parsing it again gives no error to pass on and the message is
  // built by hand.
  EXPECT_EQ(unknown_action(err, {"config", "csl", "list"}), 2);
  EXPECT_EQ(err.str().rfind("error: 有认不出的参数（The following argument was not expected: list）\n\n", 0),
            0u)
      << err.str();
  // The usage shown is that of config csl: the walk down the grammar leaves out the last word, the
  // one in doubt.
  EXPECT_NE(err.str().find("config csl"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("更多信息请用 '--help'。"), std::string::npos);
  EXPECT_EQ(err.str().find("还没做好"), std::string::npos);
}

TEST(DispatchTest, HandlersAreMatchedByCommandAndSubcommand) {
  TestEnv t;
  std::string seen;
  // Both handlers hold a reference to seen, so they have to be removed before the test returns.
  set_command_handler(CommandKind::Tools, [&](Cli& c, const DispatchEnv&) {
    seen = "tools:" + c.command->args.sub();
    return 0;
  });
  set_subcommand_handler(CommandKind::Tools, "lint", [&](Cli&, const DispatchEnv&) {
    seen = "lint";
    return 4;
  });
  // There is no entry for t2s, so the lookup falls back from the subcommand to the command.
  EXPECT_EQ(dispatch(parsed({"tools", "t2s", "a.md"}), t.env()), 0);
  EXPECT_EQ(seen, "tools:t2s");
  // The subcommand entry wins over the command's own, and its status 4 comes back unchanged.
  EXPECT_EQ(dispatch(parsed({"tools", "lint", "a.md"}), t.env()), 4);
  EXPECT_EQ(seen, "lint");
  set_command_handler(CommandKind::Tools, nullptr);
  set_subcommand_handler(CommandKind::Tools, "lint", nullptr);
}

TEST(DispatchTest, BackupRunsOnItsOwnThreadAndReportsAnAbnormalEnd) {
  TestEnv t;
  // An exception that left the worker thread's function would end the whole process. run_backup
  // stores it, joins the thread and rethrows it on the caller's side.
  set_command_handler(CommandKind::Backup,
                      [](Cli&, const DispatchEnv&) -> int { throw std::runtime_error("线程崩了"); });
  try {
    dispatch(parsed({"backup", "status"}), t.env());
    FAIL();
  } catch (const Error& e) {
    // A foreign exception is wrapped: the fixed prefix for an abnormal stop, then its what() text.
    EXPECT_EQ(e.message(), "云备份意外中止：线程崩了");
  }
  set_command_handler(CommandKind::Backup,
                      [](Cli&, const DispatchEnv&) -> int { throw Error("云端不在线"); });
  try {
    dispatch(parsed({"backup", "status"}), t.env());
    FAIL();
  } catch (const Error& e) {
    // An Error is the backup's own outcome, so it arrives without the prefix.
    EXPECT_EQ(e.message(), "云端不在线");
  }
  set_command_handler(CommandKind::Backup, nullptr);
}

// The notice is coloured only on a terminal without NO_COLOR.
TEST(DispatchTest, NoSyncPrintsItsNoticeAndRefusalsComeBeforeTheCommand) {
  const std::string notice = "  --no-sync 已废弃且不再生效，该参数将在下个大版本移除。\n";
  struct Case {
    bool terminal;
    bool no_color;
    std::string want;
  };
  // The sign is coloured in the first case alone. The second has a terminal but NO_COLOR set, the
  // third has no terminal.
  for (const Case& c : {Case{true, false, "\033[33m⚠\033[0m" + notice}, Case{true, true, "⚠" + notice},
                        Case{false, false, "⚠" + notice}}) {
    TestEnv t;
    if (c.no_color) t.vars["NO_COLOR"] = "1";
    DispatchEnv env = t.env();
    env.stderr_terminal = c.terminal;
    Cli cli = parsed({"--no-sync", "--paid=skip", "doctor"});
    // No handler is installed for doctor, so reaching the command would return 2. An Error
    // therefore shows that the refusal came first.
    EXPECT_THROW(dispatch(cli, env), Error);
    // The stream holds the notice and nothing more, because the refusal's message travels in the
    // exception.
    EXPECT_EQ(t.err.str(), c.want) << c.terminal << c.no_color;
  }
}

TEST(DispatchTest, BatchAiRefusalIsAUsageError) {
  TestEnv t;
  Cli cli = parsed({"batch", "--improve", "a.md"});
  EXPECT_EQ(dispatch(cli, t.env()), 2);
  // A batch without a handler would also end with status 2, so the text is what shows that the
  // missing --prompt was the cause.
  EXPECT_NE(t.err.str().find("error: AI 优化要用 `--prompt` 选模板"), std::string::npos) << t.err.str();
}

TEST(DispatchTest, XlsRenderExitsThreeOnFailureAndWritesOnSuccess) {
  TestEnv t;
  auto out = t.tmp.path() / "out.md";
  // The renderer picks its outcome by file name, so neither workbook has to exist.
  set_xls_renderer([](const std::filesystem::path& p) -> std::string {
    if (p.filename() == "bad.xls") throw Error("工作簿读不懂");
    return "| a |\n";
  });
  EXPECT_EQ(dispatch(parsed({"__internal-xls-render", "bad.xls", out.string()}), t.env()), 3);
  EXPECT_EQ(t.err.str(), "工作簿读不懂\n");
  // A failed rendering must not create the output file.
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(dispatch(parsed({"__internal-xls-render", "good.xls", out.string()}), t.env()), 0);
  EXPECT_EQ(platform::read_file(out), "| a |\n");
  set_xls_renderer(nullptr);
}

TEST(DispatchTest, LastInstallNoticeOnlyForThisVersion) {
  TestEnv t;
  auto path = t.tmp.path() / "last_install.json";
  // The version in "to" is not the running one, so the notice stays silent and the file is kept.
  platform::write_replace(path, R"({"from":"0.0.1","to":"9.9.9","at":1})");
  last_install_notice(t.env());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(t.err.str(), "");
  // Now "to" matches the running version. The notice is printed and the file removed, so a later
  // run does not repeat it.
  platform::write_replace(path,
                          R"({"from":"0.0.1","to":")" + std::string(program_version()) + R"(","at":1})");
  last_install_notice(t.env());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(t.err.str(), "\033[32m✓\033[0m 已自动升级 0.0.1 → " + std::string(program_version()) +
                             "（重启 varo 即生效）\n");
}

TEST(DispatchTest, AutomaticUpdateDecision) {
  // One set of facts and the expected decision. An empty cache means that no earlier check is on
  // record.
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::optional<CommandKind> kind;
    std::string program;
    bool bundled, container;
    std::optional<UpdateCacheView> cache;
    bool expect;
  };
  // A fixed time keeps the age limits exact and independent of the machine's clock.
  const int64_t now = 1'800'000'000;
  const std::string v = "1.2.6";
  // CI and ORAV_NO_AUTO_UPDATE count by presence, so an empty value and "0" both stop the update.
  // A check 299 seconds old is too recent and one of 300 is due, but a known newer version such as
  // 1.2.10 starts the update after 10 seconds. In the denied case the check is 999 seconds old and
  // would be due, so its third value is what stops it.
  const std::vector<Case> cases = {
      {"plain convert", {}, std::nullopt, "/opt/varo/varo", false, false, std::nullopt, true},
      {"CI empty", {{"CI", ""}}, std::nullopt, "/opt/varo/varo", false, false, std::nullopt, false},
      {"no auto",
       {{"ORAV_NO_AUTO_UPDATE", "0"}},
       std::nullopt,
       "/opt/varo/varo",
       false,
       false,
       std::nullopt,
       false},
      {"kb never", {}, CommandKind::Kb, "/opt/varo/varo", false, false, std::nullopt, false},
      {"tools may", {}, CommandKind::Tools, "/opt/varo/varo", false, false, std::nullopt, true},
      {"bundled", {}, std::nullopt, "/opt/varo/varo", true, false, std::nullopt, false},
      {"dev build", {}, std::nullopt, "/src/target/release/varo", false, false, std::nullopt, false},
      {"no path", {}, std::nullopt, "", false, false, std::nullopt, false},
      {"container", {}, std::nullopt, "/opt/varo/varo", false, true, std::nullopt, false},
      {"k8s",
       {{"KUBERNETES_SERVICE_HOST", "x"}},
       std::nullopt,
       "/opt/varo/varo",
       false,
       false,
       std::nullopt,
       false},
      {"checked 299s",
       {},
       std::nullopt,
       "/opt/varo/varo",
       false,
       false,
       UpdateCacheView{now - 299, v, {}},
       false},
      {"checked 300s",
       {},
       std::nullopt,
       "/opt/varo/varo",
       false,
       false,
       UpdateCacheView{now - 300, v, {}},
       true},
      {"newer known",
       {},
       std::nullopt,
       "/opt/varo/varo",
       false,
       false,
       UpdateCacheView{now - 10, "1.2.10", {}},
       true},
      {"future check",
       {},
       std::nullopt,
       "/opt/varo/varo",
       false,
       false,
       UpdateCacheView{now + 999, v, {}},
       false},
      {"denied",
       {},
       std::nullopt,
       "/opt/varo/varo",
       false,
       false,
       UpdateCacheView{now - 999, v, now + 5},
       false},
  };
  for (const auto& c : cases) {
    DispatchEnv env;
    // The closure refers to the loop's current case, so env must not be used beyond this round.
    env.getenv = [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.vars.find(n);
      if (it == c.vars.end()) return std::nullopt;
      return it->second;
    };
    UpdateFacts f{c.program, c.bundled, c.container, c.cache, now, v};
    EXPECT_EQ(auto_update_decision(c.kind, env, f), c.expect) << c.name;
  }
}

TEST(DispatchTest, CredentialUpkeepCommands) {
  // The command alone does not decide: kb make-cards needs the credential while kb search does
  // not, and config paths differs from config cite in the same way.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"a.pdf"}, true},
      {{"batch", "a.pdf"}, true},
      {{"tools", "lint", "a.md"}, true},
      {{"kb", "make-cards", "a.md"}, true},
      {{"kb", "search", "x"}, false},
      {{"kb", "switch-topic", "d"}, false},
      {{"config", "paths"}, true},
      {{"config", "cite"}, false},
      {{"config", "csl", "list"}, false},
      {{"library", "list", "lib"}, false},
      {{"auth"}, false},
      {{"jobs", "list"}, true},
      {{"serve"}, false},
  };
  for (const auto& [args, expect] : cases)
    EXPECT_EQ(credential_upkeep_applies(parsed(args)), expect) << args[0];
}

TEST(DispatchTest, VersionComparison) {
  // Parts are compared as numbers. As text, 1.2.10 would sort before 1.2.9.
  EXPECT_TRUE(version_newer("1.2.10", "1.2.9"));
  EXPECT_FALSE(version_newer("1.2.6", "1.2.6"));
  // A missing last part must not make a version newer than the same one written with a zero.
  EXPECT_FALSE(version_newer("1.2", "1.2.0"));
  // The first part decides, however large the later ones are.
  EXPECT_TRUE(version_newer("2.0.0", "1.9.9"));
}

}  // namespace
}  // namespace varo::cli
