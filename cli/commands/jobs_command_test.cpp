/*
 * Tests the jobs commands against a temporary jobs folder, a fake clock and string streams; the
 * last test drives the whole program instead. The fixture builds a run or a job in a given state
 * from event logs, exit codes and job records. A command then reads them back, and the test checks
 * its return value, its thrown error, its output and the files it leaves. Locks matter throughout:
 * an unfinished job counts as running while its handle is alive and as interrupted once the handle
 * is gone.
 */
#include "cli/commands/jobs_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/error/error.h"
#include "core/tasks/job_ids.h"
#include "core/tasks/job_record.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The folder, the clock and the captured output start fresh with each fixture. `io` hands out
// pointers into the fixture, which must therefore outlive the JobsIo.
struct Fixture {
  platform::TempDir tmp;
  platform::FakeClock clock;
  std::ostringstream out, err;
  JobsIo io(bool as_json = false) {
    JobsIo io;
    io.jobs = tmp.path() / "jobs";
    io.out = &out;
    io.err = &err;
    io.clock = &clock;
    io.json = as_json;
    return io;
  }
  fs::path runs() { return runs_dir(tmp.path() / "jobs"); }
  // A run whose files were last written a minute before the clock's now.
  void run_files(const std::string& run, const std::string& events, std::optional<int> exit) {
    fs::create_directories(runs());
    platform::write_replace(runs() / (run + ".ndjson"), events);
    auto old = std::chrono::file_clock::from_sys(clock.now() - 60s);
    // The age is set against the fake clock, since a file just written carries the real time of
    // the test.
    fs::last_write_time(runs() / (run + ".ndjson"), old);
    // Without an exit code the run looks like one whose process vanished, which follow and stop
    // report as interrupted.
    if (exit) run_exit_code_write(runs(), run, *exit);
  }
  // The returned handle holds the job's lock: a test keeps it to have a running job, or drops it
  // to leave an interrupted one.
  JobHandle job(const std::string& kind, int64_t started_ms) {
    fs::create_directories(tmp.path() / "jobs");
    return job_create(tmp.path() / "jobs", NewJob{kind, "sig", {"a.md"}, std::nullopt}, started_ms);
  }
};

// Returns the first code found along the error's chain; elements without a code function, or whose
// function yields nothing, are passed over.
std::optional<std::string> code_of(const Error& e) {
  for (const auto& el : e.chain())
    if (el.code)
      if (auto c = el.code(el.value.get())) return c;
  return std::nullopt;
}

TEST(JobsCommand, ListFiltersLimitsAndAlwaysShowsUnreadableRecords) {
  Fixture f;
  auto a = f.job("translate", 1'000);
  job_finish(a, JobState::Succeeded, {}, std::nullopt, 2'000);
  auto running = f.job("summarize", 3'000);  // its lock stays held
  // Cut-off JSON under a well-formed job id, so the listing meets a record it cannot parse.
  platform::write_replace(f.tmp.path() / "jobs" / "j1-0000000a.json", "{broken");

  // Exact comparison of the state word.
  try {
    jobs_list(f.io(), std::string("Running"), 50);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(
        e.message(),
        "没有「Running」这种状态，可选：running / interrupted / succeeded / failed / cancelled / unreadable");
  }

  // The job started at 3000 is listed before the one started at 1000, with the unreadable record
  // last. Neither the state filter nor the limit touches that record: limit 1 gives running plus
  // unreadable, and limit 0 gives unreadable alone.
  struct Case {
    std::optional<std::string> state;
    uint64_t limit;
    std::vector<std::string> states;  // listed, in order
  } cases[] = {
      {std::nullopt, 50, {"running", "succeeded", "unreadable"}},
      {std::string("succeeded"), 50, {"succeeded", "unreadable"}},
      {std::nullopt, 1, {"running", "unreadable"}},
      {std::nullopt, 0, {"unreadable"}},
      {std::string("unreadable"), 50, {"unreadable"}},
  };
  for (const auto& c : cases) {
    // Streams of its own for each case, or the JSON of one case would run into the next.
    std::ostringstream out, err;
    JobsIo io = f.io(true);
    io.out = &out;
    io.err = &err;
    try {
      jobs_list(io, c.state, c.limit);
      FAIL() << "an unreadable record must fail the listing";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "作业表里有 1 件记录读不懂（已照列出）");
      EXPECT_EQ(code_of(e), "corrupt");
    }
    // The listing is written before the error is thrown, so the output still parses as a whole
    // document.
    auto jobs = json::parse(out.str())["jobs"];
    std::vector<std::string> got;
    for (const auto& j : jobs) got.push_back(j["state"]);
    EXPECT_EQ(got, c.states) << c.state.value_or("-") << " " << c.limit;
  }
}

// Text mode puts the notice on stderr and leaves stdout empty, while JSON mode still prints an
// empty array for a reader to parse.
TEST(JobsCommand, EmptyTableIsNoticedNotFailed) {
  Fixture f;
  EXPECT_EQ(jobs_list(f.io(), std::nullopt, 50), 0);
  EXPECT_EQ(f.err.str(), "作业表里还没有记录\n");
  EXPECT_EQ(f.out.str(), "");
  Fixture g;
  EXPECT_EQ(jobs_list(g.io(true), std::nullopt, 50), 0);
  EXPECT_EQ(json::parse(g.out.str())["jobs"], json::array());
}

TEST(JobsCommand, TextLineShowsProgressAndInterruptedJobs) {
  Fixture f;
  {
    auto h = f.job("translate", 5'000);
    h.record.chunks.total = 4;
    // Chunks 0 and 1 of 4 are done, which the line shows as 2/4.
    h.record.chunks.done = {0, 1};
    job_record_save(h);
  }  // the lock goes with the handle: the record says running, its process is gone
  EXPECT_EQ(jobs_list(f.io(), std::nullopt, 50), 0);
  EXPECT_NE(f.out.str().find("  translate  interrupted 2/4  a.md\n"), std::string::npos) << f.out.str();
}

// The same malformed job id gets two answers: show finds no such record, cancel rejects the id
// itself. Of the run ids, `x1` is refused by its form, while r1-0000000a passes that check and
// fails as not found.
TEST(JobsCommand, MalformedIdsFailWithTheirOwnMessages) {
  Fixture f;
  try {
    jobs_show(f.io(), "j1-zz");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "作业表里没有 j1-zz");
  }
  try {
    jobs_cancel(f.io(), "j1-zz");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "作业号 j1-zz 不对");
  }
  try {
    jobs_follow(f.io(), "x1");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "运行号「x1」不对（来自 `--background` 打出的 run 行）");
  }
  try {
    jobs_stop(f.io(), "r1-0000000a");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "没有后台运行 r1-0000000a");
  }
}

// The log ends in a half-written line without a newline, which is held back. The return value is
// the run's own exit code; without one, an interrupted error line is added and the status is 1.
TEST(JobsCommand, FollowPrintsWholeLinesAndTheRunsEnd) {
  struct Case {
    std::optional<int> exit;
    int status;
    std::string out;
  } cases[] = {
      {0, 0, "{\"type\":\"run\"}\n{\"type\":\"done\"}\n"},
      {4, 4, "{\"type\":\"run\"}\n{\"type\":\"done\"}\n"},
      {std::nullopt, 1,
       "{\"type\":\"run\"}\n{\"type\":\"done\"}\n{\"type\":\"error\",\"error\":{\"reason\":\"interrupted\"}}"
       "\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.run_files("r1-0000000a", "{\"type\":\"run\"}\n{\"type\":\"done\"}\n{\"partial", c.exit);
    EXPECT_EQ(jobs_follow(f.io(), "r1-0000000a"), c.status);
    EXPECT_EQ(f.out.str(), c.out);
  }
}

TEST(JobsCommand, StopOnAnEndedRunReportsAtOnce) {
  const std::string charged =
      R"({"type":"stopped","tasks":[{"outcome":"charged"},{"outcome":"cancelled"},{"outcome":"charged"}]})"
      "\n";
  const std::string unknown = R"({"type":"stopped","tasks":[{"outcome":"unknown"}]})"
                              "\n";
  // Exit 0 reads as ended, 143 as stopped and no code as interrupted. The first log with charged
  // tasks holds two of them, so two such lines add up to 4.
  struct Case {
    std::string events;
    std::optional<int> exit;
    std::string err;
    std::optional<std::string> code;
  } cases[] = {
      {"", 0, "后台运行 r1-0000000a 已经结束\n", std::nullopt},
      {"", 143, "后台运行 r1-0000000a 已停下\n", std::nullopt},
      {charged, 143, "后台运行 r1-0000000a 已停下；其中 2 份取消前云端已做完，照扣额度\n", std::nullopt},
      {unknown, 143, "", std::string("stop_unconfirmed")},
      {"", std::nullopt, "", std::string("interrupted")},
      // One task of unknown fate outweighs any number already charged.
      {charged + unknown, 143, "", std::string("stop_unconfirmed")},
      // Stopped lines add up; one without a task list counts nothing.
      {charged +
           R"({"type":"stopped"})"
           "\n"
           R"({"type":"stopped","tasks":5})"
           "\n" +
           charged,
       143, "后台运行 r1-0000000a 已停下；其中 4 份取消前云端已做完，照扣额度\n", std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.run_files("r1-0000000a", c.events, c.exit);
    try {
      EXPECT_EQ(jobs_stop(f.io(), "r1-0000000a"), 0);
      // Reached only when nothing was thrown, so a case that expects a code fails here if the stop
      // returns normally.
      EXPECT_FALSE(c.code);
    } catch (const Error& e) {
      EXPECT_EQ(code_of(e), c.code) << e.message();
    }
    EXPECT_EQ(f.err.str(), c.err);
    EXPECT_TRUE(f.clock.sleeps().empty()) << "an ended run is reported without waiting";
    // A run that left no exit code still gets the request, for whoever picks it up.
    EXPECT_EQ(fs::exists(f.runs() / "r1-0000000a.stop"), !c.exit.has_value());
  }
}

TEST(JobsCommand, ARunIsLookedUpInTheActiveProfileThenInEveryOther) {
  Fixture f;
  platform::TempDir other;
  const fs::path other_runs = runs_dir(other.path() / "jobs");
  fs::create_directories(other_runs);
  platform::write_replace(other_runs / "r7-0000000b.ndjson", "");
  run_exit_code_write(other_runs, "r7-0000000b", 0);
  JobsIo io = f.io();
  io.other_jobs = {other.path() / "jobs"};
  EXPECT_EQ(jobs_stop(io, "r7-0000000b"), 0);
  EXPECT_EQ(f.err.str(), "后台运行 r7-0000000b 已经结束\n");
  // Ended in both: the active profile's run is the one reported.
  f.err.str("");
  // The same run id now stands in both folders with different exit codes, so the message tells
  // which folder was read: 143 gives stopped, 0 gives ended.
  f.run_files("r7-0000000b", "", 143);
  EXPECT_EQ(jobs_stop(io, "r7-0000000b"), 0);
  EXPECT_EQ(f.err.str(), "后台运行 r7-0000000b 已停下\n");
}

TEST(JobsCommand, CancelReportsReceiptsAndClearsTheRequest) {
  const std::string receipts =
      R"({"receipts":[{"taskId":"t1","file":"a.md","outcome":"charged"},)"
      R"({"taskId":"","file":"b.md","outcome":"unknown"},{"taskId":"t3","file":"c.md","outcome":"cancelled"}]})";
  // An interrupted job with an earlier request: the receipts, then the interruption.
  {
    Fixture f;
    std::string id;
    {
      // The handle goes at the end of this block, and its lock with it, so the job is interrupted
      // by the time cancel looks.
      auto h = f.job("translate", 1'000);
      id = h.record.id;
    }
    platform::write_replace(job_cancel_path(f.tmp.path() / "jobs", id), receipts);
    try {
      jobs_cancel(f.io(), id);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(code_of(e), "interrupted");
    }
    // A receipt with an empty taskId still gets its line, with a placeholder for the id; the
    // charged one also tells how to fetch its result.
    EXPECT_NE(f.err.str().find("  · 任务 （没有任务号）（b.md）：没能确认取消\n"), std::string::npos)
        << f.err.str();
    EXPECT_NE(f.err.str().find(
                  "  · 任务 t1（a.md）：取消前云端已做完，照扣额度；结果可用 `varo tasks resume t1` 取回\n"),
              std::string::npos);
    // The request is cleared although the call threw, because its receipts have been reported.
    EXPECT_FALSE(fs::exists(job_cancel_path(f.tmp.path() / "jobs", id)));
  }
  // A finished job whose request holds only confirmed receipts.
  {
    Fixture f;
    auto h = f.job("translate", 1'000);
    job_finish(h, JobState::Cancelled, {}, std::nullopt, 2'000);
    platform::write_replace(job_cancel_path(f.tmp.path() / "jobs", h.record.id),
                            R"({"receipts":[{"taskId":"t1","file":"a.md","outcome":"charged"}]})");
    // Charged receipts alone are no failure: the call returns 0 and adds their count to the line.
    EXPECT_EQ(jobs_cancel(f.io(), h.record.id), 0);
    EXPECT_NE(f.err.str().find("作业 " + h.record.id + " 已取消；其中 1 份取消前云端已做完，照扣额度\n"),
              std::string::npos)
        << f.err.str();
  }
  // A finished job without a request: nothing to wait for.
  {
    Fixture f;
    auto h = f.job("translate", 1'000);
    job_finish(h, JobState::Succeeded, {}, std::nullopt, 2'000);
    EXPECT_EQ(jobs_cancel(f.io(), h.record.id), 0);
    EXPECT_EQ(f.err.str(), "作业 " + h.record.id + " 已经结束\n");
    EXPECT_FALSE(fs::exists(job_cancel_path(f.tmp.path() / "jobs", h.record.id)));
  }
}

// The handle lives to the end of the test, so the job counts as running. Nothing answers the
// request, and the wait passes on the fake clock.
TEST(JobsCommand, CancelOfARunningJobWaitsThenGivesUpWithoutKilling) {
  Fixture f;
  auto h = f.job("translate", 1'000);
  try {
    jobs_cancel(f.io(), h.record.id);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(code_of(e), "stop_timeout");
  }
  EXPECT_NE(f.err.str().find("已请作业 " + h.record.id + " 取消"), std::string::npos);
  // The request stays for the running job.
  EXPECT_TRUE(fs::exists(job_cancel_path(f.tmp.path() / "jobs", h.record.id)));
  // The recorded sleeps show that it kept polling before it gave up, without taking real time.
  EXPECT_GE(f.clock.sleeps().size(), 50u);
}

// Goes through the command line, which also covers argument parsing and how a thrown error becomes
// a non-zero exit with its message on stderr.
TEST(JobsCommandEndToEnd, ListAndShowThroughTheProgram) {
  testing::VaroEnv env;
  auto empty = env.run({"jobs", "list", "--json"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(json::parse(empty.out)["jobs"], json::array());
  auto missing = env.run({"jobs", "show", "j1-0000000a"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("作业表里没有 j1-0000000a"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace varo::cli
