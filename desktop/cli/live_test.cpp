/*
 * Feeds short `/bin/sh` scripts to the run functions and checks what their output, exit code and
 * standard error turn into. `sh_answer` takes the one-document path and `cli_event_run` the
 * event-line path, while one test fills a `LineChannel` by hand and calls `collect_lines` with no
 * child process. Another test runs the real program in folders of its own, and the last one writes
 * a small script named `varo` that checks the arguments it is given.
 */
#include "desktop/cli/live.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

#include "testing/run_varo.h"
#include "testing/scoped_env.h"

namespace varo_desktop::cli {
namespace {

Result<Answer, RunFailure> sh_answer(const std::string& script) {
  return cli_answer_run("/bin/sh", {"-c", script}, 30, new_token());
}

TEST(JsonRun, OneDocumentOnly) {
  // White space around the document is accepted, and the answer is written anew without inner
  // spaces: `{"a": 1, "b": [2]}` comes back as `{"a":1,"b":[2]}`.
  auto ok = sh_answer("printf '\\n  {\"a\": 1, \"b\": [2]}\\n\\n'");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().json, R"({"a":1,"b":[2]})");
  EXPECT_FALSE(ok.value().cleanup);

  // All three scripts exit with 0, so the failure comes from the output alone: two documents, none
  // at all, and text that is not JSON.
  for (const char* script : {"printf '{\"a\":1}\\n{\"b\":2}\\n'", "exit 0", "printf 'not json'"}) {
    auto r = sh_answer(script);
    ASSERT_FALSE(r.ok()) << script;
    EXPECT_EQ(r.error().error.kind, RunError::Kind::Json) << script;
  }
  // 16777300 bytes are 84 more than 16 MiB (16777216). Zero bytes are not JSON either, so the
  // expected TooLarge also shows that size is reported ahead of a parse error.
  auto big = sh_answer("head -c 16777300 /dev/zero");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().error.kind, RunError::Kind::TooLarge);
}

TEST(JsonRun, FailureReadsTheErrorEventOnTheLastLine) {
  // The bare `echo` puts a blank line after the error event, which must still count as the last
  // line. The newline that `echo oops` writes is missing from the excerpt.
  auto r = sh_answer(
      "echo '{\"type\":\"progress\"}'; echo '{\"type\":\"error\",\"error\":{\"reason\":\"not_found\"}}'; "
      "echo; "
      "echo oops >&2; exit 2");
  ASSERT_FALSE(r.ok());
  const RunError& e = r.error().error;
  EXPECT_EQ(e.kind, RunError::Kind::Exit);
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.reason, "not_found");
  EXPECT_EQ(e.stderr_excerpt, "oops");
  // Only the `error` member is kept here, not the whole event around it.
  EXPECT_EQ(r.error().error_object, R"({"reason":"not_found"})");
  EXPECT_EQ(run_error_message(e, 2), "找不到这份文件了，可能已被移走");

  // An error event followed by a line that is not JSON is not looked at.
  auto hidden =
      sh_answer("echo '{\"type\":\"error\",\"error\":{\"reason\":\"not_found\"}}'; echo tail; exit 1");
  ASSERT_FALSE(hidden.ok());
  EXPECT_FALSE(hidden.error().error.reason);
  EXPECT_FALSE(hidden.error().error_object);

  // A child ended from outside has no exit code.
  auto killed = sh_answer("kill -9 $$");
  // `$$` is the shell's own process id, so the script kills itself. The kind is still Exit, which
  // means `code` has to be tested before it is read.
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().error.kind, RunError::Kind::Exit);
  EXPECT_FALSE(killed.error().error.code);
}

TEST(JsonRun, ReasonRules) {
  struct Case {
    const char* member;
    std::optional<std::string> reason;
  };
  // `saved` counts only when it is present and null: then `_unsaved` is appended, while false or a
  // missing member leaves the reason as it is. A reason that is not a string gives none, but an
  // empty string stays a reason.
  const Case cases[] = {
      {R"({"reason":"changed_on_disk","saved":null})", "changed_on_disk_unsaved"},
      {R"({"reason":"changed_on_disk","saved":false})", "changed_on_disk"},
      {R"({"reason":"changed_on_disk"})", "changed_on_disk"},
      {R"({"reason":5})", std::nullopt},
      {R"({"reason":""})", ""},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_error_reason(c.member), c.reason) << c.member;
  // Lines holding only spaces, tabs or carriage returns are passed over, and an error event needs
  // no `error` member to be found.
  EXPECT_TRUE(last_error_event("{\"type\":\"error\"}\n \r\n\t\n"));
  EXPECT_FALSE(last_error_event("{\"type\":\"result\"}\n"));
  EXPECT_FALSE(last_error_event(""));
}

TEST(EventRun, CollectsResultsAndTheLastReason) {
  EventRun er;
  // The second error event has no reason and must not wipe out `quota` from the first. Error
  // events alone do not fail the run, since the script exits with 0.
  auto r = cli_event_run(
      "/bin/sh",
      {"-c",
       "echo '{\"type\":\"progress\",\"done\":1}'; echo '{\"type\":\"result\",\"n\":1}';"
       "echo '{\"type\":\"error\",\"error\":{\"reason\":\"quota\"}}'; echo '{\"type\":\"error\"}';"
       "echo '{\"type\":\"result\",\"n\":2}'"},
      30, new_token(), er);
  ASSERT_TRUE(r.ok()) << run_error_detail(r.error());
  EXPECT_EQ(r.value(),
            (std::vector<std::string>{R"({"type":"result","n":1})", R"({"type":"result","n":2})"}));
  EXPECT_EQ(er.collection.reason, "quota");

  EventRun failing;
  auto f = cli_event_run(
      "/bin/sh",
      {"-c",
       "echo '{\"type\":\"result\"}'; echo '{\"type\":\"error\",\"error\":{\"reason\":\"quota\"}}';"
       "exit 1"},
      30, new_token(), failing);
  // With exit code 1 the result already collected is not returned, and the reason seen in the
  // event lines moves into the error.
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().kind, RunError::Kind::Exit);
  EXPECT_EQ(f.error().reason, "quota");
}

TEST(EventRun, BadLinesEndTheRun) {
  struct Case {
    const char* line;
    RunError::Kind kind;
    const char* text;
  };
  // A null `text` means the message is not compared, as for the JSON parse error.
  const Case cases[] = {
      {"[1,2]", RunError::Kind::Shape, "事件缺少 type 字段"},
      {"{\"type\": 3}", RunError::Kind::Shape, "事件的 type 字段不是字符串"},
      {"not json", RunError::Kind::Json, nullptr},
  };
  for (const auto& c : cases) {
    EventRun er;
    // `sleep 5` keeps the child alive after its bad line, and the error must be that of the line,
    // not an Exit. The line stands in single quotes, so a new case must not contain one.
    auto r =
        cli_event_run("/bin/sh", {"-c", std::string("echo '") + c.line + "'; sleep 5"}, 30, new_token(), er);
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.error().kind, c.kind) << c.line;
    if (c.text) {
      EXPECT_EQ(r.error().text, c.text);
    }
  }
}

TEST(EventRun, ManyLinesAndFeederRecords) {
  EventRun er;
  auto r = cli_event_run(
      "/bin/sh", {"-c", "i=0; while [ $i -lt 3000 ]; do echo '{\"type\":\"result\"}'; i=$((i+1)); done"}, 30,
      new_token(), er);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().size(), 3000u);

  // The collection holds plain pointers to these, so they must outlive the run.
  std::vector<Estimate> estimates;
  std::optional<RunError> failure;
  std::vector<WarningEntry> warnings;
  std::vector<std::string> events;
  EventRun feeder;
  feeder.collector = Collector::Feeder;
  feeder.collection.estimates = &estimates;
  feeder.collection.estimate_failure = &failure;
  feeder.collection.warnings = &warnings;
  // The first estimate is stored, its null quota as an empty optional. The second lacks members
  // and lands in `estimate_failure` without failing the run. The warning without `input` leaves no
  // entry.
  auto f = cli_event_run(
      "/bin/sh",
      {"-c",
       "echo '{\"type\":\"estimate\",\"input\":\"a.pdf\",\"units\":12,\"unit\":\"page\",\"quota\":null}';"
       "echo '{\"type\":\"estimate\",\"input\":\"b.pdf\"}';"
       "echo '{\"type\":\"warning\",\"input\":\"c.pdf\",\"reason\":\"encrypted\"}';"
       "echo '{\"type\":\"warning\",\"reason\":\"x\"}'"},
      30, new_token(), feeder);
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(estimates.size(), 1u);
  EXPECT_EQ(estimates[0].units, 12.0);
  EXPECT_FALSE(estimates[0].quota);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, RunError::Kind::Shape);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].input, "c.pdf");
  EXPECT_EQ(warnings[0].reason, "encrypted");

  EventRun all;
  all.collector = Collector::Collect;
  all.collection.events = &events;
  ASSERT_TRUE(cli_event_run("/bin/sh", {"-c", "echo '{\"type\":\"a\"}'; echo '{\"type\":\"b\"}'"}, 30,
                            new_token(), all)
                  .ok());
  EXPECT_EQ(events.size(), 2u);
}

// The real program answers, and its own failures carry their reason.
TEST(JsonRun, RealVaro) {
  varo::testing::VaroEnv env;
  // The program's runs see the test's folders until the test ends.
  varo::testing::ScopedEnv scoped(env.env);
  auto program = varo::testing::varo_program();
  auto paths = cli_answer_run(program, {"config", "paths", "--json"}, 30, new_token());
  ASSERT_TRUE(paths.ok()) << run_error_detail(paths.error().error);
  // `data_root` must be this test's own root, which proves that the child received the scoped
  // environment.
  auto j = nlohmann::json::parse(paths.value().json);
  EXPECT_EQ(j.at("data_root").get<std::string>(), env.root().string());

  auto bad = cli_answer_run(program, {"item", "show", (env.work() / "missing.md").string(), "--json"}, 30,
                            new_token());
  ASSERT_FALSE(bad.ok());
  const RunError& e = bad.error().error;
  EXPECT_EQ(e.kind, RunError::Kind::Exit);
  ASSERT_TRUE(e.code);
  EXPECT_NE(*e.code, 0);
  // The user sees the reason's sentence, or the general text of a failure
  // with an exit code; never varo's own words.
  std::string msg = run_error_message(e, 2);
  // Which reason the program gives is left open, so the expected sentence is looked up, with the
  // general text when there is no reason or no sentence for it.
  if (e.reason && cli_error_message(*e.reason, 2))
    EXPECT_EQ(msg, cli_error_message(*e.reason, 2)->text);
  else
    EXPECT_EQ(msg, "操作未完成，请重试");
}

TEST(EventLines, EachDrainTakesAtMost1024LinesAndABadLineEndsIt) {
  // All 3000 lines are sent before the first read on this same thread, so the channel is made for
  // more than that.
  LineChannel ch(4000);
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(ch.send(R"({"type":"result","n":)" + std::to_string(i) + "}"));
  Collection c;
  std::vector<size_t> taken;
  // Two full drains take 2048 lines, the third the remaining 952, and the fourth finds the channel
  // empty and returns without an error.
  for (int call = 0; call < 4; ++call) {
    size_t before = c.results.size();
    EXPECT_FALSE(collect_lines(Collector::Plain, c, ch, 1024));
    taken.push_back(c.results.size() - before);
  }
  EXPECT_EQ(taken, (std::vector<size_t>{1024, 1024, 952, 0}))
      << "lines are left for the next call, never dropped";
  EXPECT_EQ(c.results.back(), R"({"type":"result","n":2999})");

  ASSERT_TRUE(ch.send(R"({"type":"progress"})"));
  ASSERT_TRUE(ch.send("not an event"));
  ASSERT_TRUE(ch.send(R"({"type":"result"})"));
  // The progress line passes without adding a result, then the bad line is used up and ends the
  // call.
  auto err = collect_lines(Collector::Plain, c, ch, 1024);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, RunError::Kind::Json);
  EXPECT_EQ(c.results.size(), 3000u);
  EXPECT_EQ(ch.try_receive(), R"({"type":"result"})") << "the line after the bad one stays unread";
}

}  // namespace
}  // namespace varo_desktop::cli

namespace varo_desktop::cli {
namespace {

// A stand-in program that checks its argument list, then answers as told.
std::filesystem::path opened_script(const std::filesystem::path& dir, const std::string& answer) {
  std::filesystem::create_directories(dir);
  auto p = dir / "varo";
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is made executable and run. Exit code 9 matches no expected case, and the space in `'甲 乙'`
  // shows that the argument arrives whole.
  std::ofstream(p)
      << "#!/bin/sh\n"
         "[ \"$#\" = 4 ] && [ \"$1\" = library ] && [ \"$2\" = opened ] && [ \"$3\" = '甲 乙' ] && "
         "[ \"$4\" = /lib/docs/a.md ] || { echo wrong arguments >&2; exit 9; }\n"
      << answer << "\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  return p;
}

TEST(RecentOpenRecord, ExitCodeDecidesAndTheErrorLineGivesTheReason) {
  varo::testing::VaroEnv env;
  struct Case {
    const char* name;
    const char* answer;
    bool ok;
    int code;
    std::optional<std::string> reason;
  } cases[] = {
      {"success whatever the output", "echo '{\"type\":\"error\",\"error\":{\"reason\":\"x\"}}'; exit 0",
       true, 0, std::nullopt},
      {"exit 3 with its reason",
       "echo '{\"type\":\"error\",\"error\":{\"reason\":\"not_found\",\"message\":\"m\"}}'; echo oops >&2; "
       "exit 3",
       false, 3, "not_found"},
      {"exit 2 without an error line", "echo plain; exit 2", false, 2, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a numbered folder because every script has the same file name.
    auto prog = opened_script(env.work() / std::to_string(n++), c.answer);
    auto r = recent_open_record("甲 乙", "/lib/docs/a.md", new_token(), prog);
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r.ok() ? "" : run_error_detail(r.error()));
    // On success there is no error to read, so `code` and `reason` of that case are not compared.
    if (c.ok) continue;
    EXPECT_EQ(r.error().kind, RunError::Kind::Exit) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().reason, c.reason) << c.name;
  }
  // A program that cannot be started gives Spawn, distinct from one that ran and failed.
  auto missing = recent_open_record("a", "b", new_token(), env.work() / "no-such-program");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, RunError::Kind::Spawn);
}

}  // namespace
}  // namespace varo_desktop::cli
