// Background runs and job resumes, through the built program.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/tasks/job_record.h"
#include "core/tasks/resume.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::json_lines;
using varo::testing::signed_in_env;
using varo::testing::VaroEnv;

// Job records and their saved arguments are kept directly in this folder, and the files of
// background runs in its "runs" subfolder.
fs::path jobs_folder(const VaroEnv& env) { return env.root() / "profiles" / "default" / "jobs"; }

// Waits for a file to appear; only a wait, with a generous limit.
bool wait_for_file(const fs::path& p) {
  // 6000 rounds of 10 ms give about a minute before the wait is given up.
  for (int i = 0; i < 6000; ++i) {
    std::error_code ec;
    if (fs::exists(p, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A folder that does not exist counts as 0: the iterator's constructor sets ec and the loop ends
// before its first step. Tests that expect no launch rely on this, as "runs" may never have been
// created.
size_t count_files(const fs::path& folder, const std::string& ext) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ext) ++n;
  return n;
}

// Follows one run from launch to end: the launcher prints the id and returns, and everything after
// that is read from the files the child leaves under that id.
TEST(BackgroundRun, ConversionStartsWritesItsRunFilesAndLandsItsOutput) {
  auto env = signed_in_env();
  env.write("a.csv", "name,n\nx,1\n");
  auto r = env.run({"--background", "-y", "a.csv", "-o", "out.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  auto lines = json_lines(r.out);
  // Exactly one line, because the child's own events go to its .ndjson file and never to the
  // launcher's standard output.
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0]["type"], "run");
  const std::string id = lines[0]["id"];
  // Run ids begin with "r", the letter background_launch passes to job_id_new, while job ids in
  // this file begin with "j".
  EXPECT_EQ(id.rfind("r", 0), 0u);

  const fs::path runs = jobs_folder(env) / "runs";
  ASSERT_TRUE(wait_for_file(runs / (id + ".exit"))) << "the run never ended";
  EXPECT_EQ(varo::run_exit_code_read(runs, id), 0);
  // The lock file outlives the run. Whether a run is alive is told by the lock being held, not by
  // the file being there, hence the separate wait below.
  EXPECT_TRUE(fs::exists(runs / (id + ".lock")));
  // The exit code is written before the process ends and lets go of its lock.
  bool released = false;
  for (int i = 0; i < 6000 && !released; ++i) {
    released = !varo::run_lock_held(runs, id);
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(released) << "the run still holds its lock";
  EXPECT_NE(platform::read_file(runs / (id + ".log")).find("a.csv"), std::string::npos);
  // The child reports in events: its result and the closing summary.
  auto events = json_lines(platform::read_file(runs / (id + ".ndjson")));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "summary");
  bool result = false;
  // The output is reported as a full path although "out.md" was given relative to the working
  // folder.
  for (const auto& e : events)
    if (e["type"] == "result") result = e["output"] == (env.work() / "out.md").string();
  EXPECT_TRUE(result) << platform::read_file(runs / (id + ".ndjson"));
  EXPECT_NE(platform::read_file(env.work() / "out.md").find("| x | 1 |"), std::string::npos);
}

// Ends a run by its stop file alone, with no cloud work involved: the exit code must be recorded,
// the event stream closed with "stopped", and no output written.
TEST(BackgroundRun, StopFileEndsARunningChild) {
  auto env = signed_in_env();
  // A named pipe nobody writes: the conversion waits on it until stopped.
  const fs::path pipe = env.work() / "slow.csv";
  // Nothing was written through env beforehand, so the working folder is created here for mkfifo
  // to have a place.
  fs::create_directories(env.work());
  auto made = varo::testing::run_process({"/usr/bin/mkfifo", pipe.string()}, {});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto r = env.run({"--background", "-y", "slow.csv", "-o", "out.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string id = json_lines(r.out).at(0)["id"];
  const fs::path runs = jobs_folder(env) / "runs";
  // The launcher has returned while the conversion still hangs: it waits for the start of the
  // child, not for its end.
  EXPECT_FALSE(fs::exists(runs / (id + ".exit")));

  // The content does not matter; the watch in the child only tests that the file exists.
  platform::write_replace(runs / (id + ".stop"), "");
  ASSERT_TRUE(wait_for_file(runs / (id + ".exit"))) << "the stop was not seen";
  EXPECT_EQ(varo::run_exit_code_read(runs, id), 143);
  auto events = json_lines(platform::read_file(runs / (id + ".ndjson")));
  ASSERT_FALSE(events.empty());
  // An ordinary run closes with "summary"; a stopped one must have "stopped" as its last event
  // instead.
  EXPECT_EQ(events.back()["type"], "stopped");
  EXPECT_FALSE(fs::exists(env.work() / "out.md"));
}

TEST(BackgroundRun, StopCancelsTheCloudWorkInFlightAndReportsIt) {
  // A recognition task that never finishes until it is cancelled. The cancel
  // answers slowly, later than the converter's next look at its task: the
  // converter gives up on the stop meanwhile, and the run must still end
  // with the stop's report and code.
  varo::testing::HttpStub cloud([](const varo::testing::StubRequest& r) {
    using varo::testing::StubResponse;
    // Drops the query, so "/v1/tasks?x=1" is compared as "/v1/tasks". Without a "?" find returns
    // npos and substr keeps the whole target.
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (r.method == "POST" && path == "/v1/tasks")
      return StubResponse::json(R"({"data":{"id":"t-bg","status":"pending","options":{"stopRound":3}}})");
    if (r.method == "PATCH" && path == "/v1/tasks/t-bg") {
      std::this_thread::sleep_for(std::chrono::seconds(6));
      return StubResponse::json(R"({"data":{"id":"t-bg","status":"cancelled"},"refunded":{"pdfPages":1}})");
    }
    // Every other request gets this answer, the upload and the status checks included, so the task
    // stays "processing" for as long as the converter asks.
    return StubResponse::json(R"({"data":{"id":"t-bg","status":"processing"}})");
  });
  auto env = signed_in_env();
  env.env["ORAV_CLOUD_URL"] = cloud.base_url();
  env.write("scan.pdf", strata::testing::make_pdf({strata::testing::TestPage{}}));
  // Forced OCR makes the conversion count as possibly metered, so -y is needed here to get past
  // the confirmation check.
  auto r = env.run({"--background", "-y", "scan.pdf", "--ocr=force", "--engine", "cloud", "-o", "out.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string id = json_lines(r.out).at(0)["id"];
  const fs::path runs = jobs_folder(env) / "runs";
  // The stop must come while a cloud task is in flight. The task is created first and the file
  // sent to /v1/convert afterwards, so seeing the upload proves that there is a task to cancel.
  auto uploaded = [&] {
    for (const auto& q : cloud.requests())
      if (q.target.rfind("/v1/convert", 0) == 0) return true;
    return false;
  };
  // The task is registered before its upload; only a wait, with a generous limit.
  for (int i = 0; i < 6000 && !uploaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(uploaded()) << platform::read_file(runs / (id + ".log"));

  platform::write_replace(runs / (id + ".stop"), "");
  ASSERT_TRUE(wait_for_file(runs / (id + ".exit"))) << "the stop was not seen";
  EXPECT_EQ(varo::run_exit_code_read(runs, id), 143);
  bool cancelled = false;
  // The requests are read only after the exit file has appeared, when the cancel must already have
  // reached the stub.
  for (const auto& q : cloud.requests()) cancelled |= q.method == "PATCH" && q.target == "/v1/tasks/t-bg";
  EXPECT_TRUE(cancelled);
  const std::string log = platform::read_file(runs / (id + ".log"));
  EXPECT_NE(log.find("正在停止：取消云端任务并退回预扣的额度……"), std::string::npos) << log;
  // The one refunded page in this line comes from the "refunded" part of the stub's PATCH answer,
  // so the run must have waited out the slow reply rather than guessed the result.
  EXPECT_NE(log.find("已停止「scan.pdf」：云端任务已取消，退回 1 页识别额度"), std::string::npos) << log;
  auto events = json_lines(platform::read_file(runs / (id + ".ndjson")));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "stopped");
  ASSERT_EQ(events.back()["tasks"].size(), 1u) << events.back().dump();
  EXPECT_EQ(events.back()["tasks"][0]["taskId"], "t-bg");
  EXPECT_EQ(events.back()["tasks"][0]["outcome"], 1);
}

// Each row breaks one rule of background_check and must fail with that rule's message. Rows that
// test something other than the confirmation carry -y; the last two leave it out, and their
// message joins the background hint and the underlying refusal with a colon.
TEST(BackgroundRun, RefusalsLaunchNothing) {
  auto env = signed_in_env();
  env.write("a.md", "# a\n");
  env.write("folder/b.md", "# b\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--background", "-y", "jobs", "list"},
       "--background 目前只用于 tools translate / improve / summarize（写在子命令前面）"},
      {{"--background", "-y", "tools", "improve", "a.md"}, "tools improve 要写 --prompt <模板>"},
      {{"--background", "-y", "tools", "summarize"}, "没有给要处理的文件"},
      {{"--background", "-y", "tools", "translate", "folder"},
       "没有能处理的 Markdown / 文本文件（目录请先展开，或换成具体文件）"},
      {{"--background", "-y", "--estimate", "tools", "translate", "a.md"},
       "--background 不和 --estimate 一起用：估价直接跑就是"},
      {{"--background", "-y", "tools", "improve", "--prompt", "-", "a.md"},
       "后台运行读不到管道：--prompt 请写成文件路径或一句话"},
      {{"--background", "-y", "tools", "improve", "--prompt=list", "a.md"},
       "--prompt list 直接跑就是，不用放到后台"},
      {{"--background", "tools", "translate", "a.md"},
       "后台运行没人能答确认框：先估价、确认，再带 -y 或 --expect-quote 起: "
       "非交互终端下处理付费操作需显式 -y / --yes 跳过确认（防止脚本误扣点数）"},
      // A picture may take metered recognition.
      {{"--background", "scan.png", "-o", "out"},
       "后台运行没人能答确认框：先估价、确认，再带 -y 或 --expect-quote 起: "
       "非交互终端下处理付费操作需显式 -y / --yes 跳过确认（防止脚本误扣点数）"},
  };
  env.write("scan.png", "\x89PNG\r\n\x1a\n");
  for (const auto& c : cases)
    for (bool json_mode : {false, true}) {
      // The error line on standard output only under --json; the message
      // for people always.
      auto args = c.args;
      // Put at the very front so that it is read as a global option, ahead of --background and any
      // subcommand.
      if (json_mode) args.insert(args.begin(), "--json");
      auto r = env.run(args);
      EXPECT_EQ(r.exit_code, 1) << c.message;
      auto lines = json_lines(r.out);
      ASSERT_EQ(lines.size(), json_mode ? 1u : 0u) << r.out;
      if (json_mode) {
        EXPECT_EQ(lines[0]["type"], "error");
        EXPECT_EQ(lines[0]["message"], c.message);
      }
      EXPECT_NE(r.err.find("Error: " + c.message), std::string::npos) << r.err;
    }
  // Covers all 18 launches, nine rows in two modes. The checks come before any run file is
  // created, so a refusal leaves no trace to count.
  EXPECT_EQ(count_files(jobs_folder(env) / "runs", ".ndjson"), 0u);
}

// A conversion that can only do free work needs no confirmation to go to
// the background.
TEST(BackgroundRun, FreeConversionStartsWithoutConfirmation) {
  auto env = signed_in_env();
  env.write("a.csv", "name,n\nx,1\n");
  // No -y and no quote: a regular file that converts locally is free work, which lifts the need
  // for consent. The launcher adds -y to the child's arguments itself.
  auto r = env.run({"--background", "a.csv", "-o", "out.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0]["type"], "run");
  const std::string id = lines[0]["id"];
  const fs::path runs = jobs_folder(env) / "runs";
  ASSERT_TRUE(wait_for_file(runs / (id + ".exit"))) << "the run never ended";
  EXPECT_EQ(varo::run_exit_code_read(runs, id), 0);
  EXPECT_NE(platform::read_file(env.work() / "out.md").find("| x | 1 |"), std::string::npos);
}

// The limit counts locks that are held, not processes, so the test can play two running runs by
// holding two lock files itself.
TEST(BackgroundRun, TwoRunningRunsHoldOffAThird) {
  auto env = signed_in_env();
  env.write("a.csv", "name,n\nx,1\n");
  const fs::path runs = jobs_folder(env) / "runs";
  fs::create_directories(runs);
  auto one = platform::FileLock::acquire(runs / "r1700000000-00000001.lock");
  auto two = platform::FileLock::acquire(runs / "r1700000000-00000002.lock");
  auto r = env.run({"--background", "-y", "a.csv", "-o", "out.md"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("已有 2 个后台运行在跑，等其中一个跑完再起（没有起新的、没扣额度）"),
            std::string::npos)
      << r.err;
  // The limit is tested before the new run's id and files are made, so the refused launch adds
  // nothing to the folder.
  EXPECT_EQ(count_files(runs, ".ndjson"), 0u);

  // One lock is still held to the end of the test, which leaves one running run, and that is below
  // the limit of two.
  two.release();
  auto again = env.run({"--background", "-y", "a.csv", "-o", "out.md"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::string id = json_lines(again.out).at(0)["id"];
  ASSERT_TRUE(wait_for_file(runs / (id + ".exit")));
}

// A job as the Markdown tools leave it: its record and its saved arguments.
// A running job keeps its handle (and so its lock) here.
struct SavedJob {
  std::string id;
  std::optional<varo::JobHandle> live;
};

// Builds a job on disk in the given state together with the arguments file that a resume reads.
// resume_of marks the new job as a resume of an earlier one. The input must exist already, because
// its size and modification time are recorded here.
SavedJob save_job(const VaroEnv& env, varo::JobState state, std::vector<std::string> args,
                  const fs::path& input, std::optional<std::string> resume_of = std::nullopt) {
  varo::NewJob n;
  n.kind = "translate";
  n.argv_sig = "sha256:0";
  n.inputs = {input.string()};
  varo::JobHandle h = varo::job_create(jobs_folder(env), n, 1700000000000);
  h.record.resume_of = std::move(resume_of);
  // A running job is only saved, so it has no end on record; any other state is closed by
  // job_finish one second after its creation time.
  if (state == varo::JobState::Running)
    varo::job_record_save(h);
  else
    varo::job_finish(h, state, {}, std::nullopt, 1700000001000);
  varo::SavedArgs s;
  s.args = std::move(args);
  s.cwd = env.work().string();
  // A resume compares the input with this size and time, so touching the file after save_job makes
  // the job refuse to go on.
  s.input_size = fs::file_size(input);
  s.input_mtime_ms = varo::file_mtime_ms(input);
  platform::write_replace(varo::resume_argv_file(jobs_folder(env), h.record.id), varo::saved_args_json(s));
  SavedJob job{h.record.id, std::nullopt};
  // Moving the handle into the result keeps the job's lock for as long as the caller keeps the
  // SavedJob. If h were left here, its end at the return would let the lock go and the job would
  // no longer look busy.
  if (state == varo::JobState::Running) job.live.emplace(std::move(h));
  return job;
}

TEST(JobsResume, RerunsTheSavedCommandInItsFolder) {
  auto env = signed_in_env();
  auto input = env.write("a.csv", "name,n\nx,1\n");
  // The saved arguments hold a relative input and output, so where the result lands shows which
  // folder the command was run in.
  auto job = save_job(env, varo::JobState::Failed, {"-o", "out.md", "--", "a.csv"}, input);
  // Run from elsewhere: the job's own folder is used.
  auto r = env.run({"jobs", "resume", job.id, "-y"}, std::nullopt, env.dir());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(platform::read_file(env.work() / "out.md").find("| x | 1 |"), std::string::npos);
  // Had the caller's folder been used, the output would be here.
  EXPECT_FALSE(fs::exists(env.dir() / "out.md"));
}

TEST(JobsResume, InTheBackground) {
  auto env = signed_in_env();
  auto input = env.write("a.csv", "name,n\nx,1\n");
  auto job = save_job(env, varo::JobState::Failed, {"-o", "out.md", "--", "a.csv"}, input);
  // "jobs list" is refused with --background, but a resume is allowed, because what goes to the
  // background is the job's saved command.
  auto r = env.run({"--background", "-y", "jobs", "resume", job.id}, std::nullopt, env.dir());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string id = json_lines(r.out).at(0)["id"];
  const fs::path runs = jobs_folder(env) / "runs";
  ASSERT_TRUE(wait_for_file(runs / (id + ".exit")));
  // The child took the job's resume lock itself and ran the saved command.
  EXPECT_EQ(varo::run_exit_code_read(runs, id), 0) << platform::read_file(runs / (id + ".log"));
  EXPECT_NE(platform::read_file(env.work() / "out.md").find("| x | 1 |"), std::string::npos);
}

// Covers what a resume refuses and what it treats as already done. All jobs share one input and
// are saved before its modification time is moved, so every record is out of date by the time the
// commands run.
TEST(JobsResume, RefusalsAndDoneJobs) {
  auto env = signed_in_env();
  auto input = env.write("a.csv", "name,n\nx,1\n");
  auto changed = save_job(env, varo::JobState::Failed, {"-o", "out.md", "--", "a.csv"}, input);
  auto done = save_job(env, varo::JobState::Succeeded, {"-o", "out.md", "--", "a.csv"}, input);
  auto unsaved = save_job(env, varo::JobState::Cancelled, {"a.csv"}, input);
  // Leaves the job's record in place without its arguments, as for a job that was saved with
  // nothing to rerun.
  fs::remove(varo::resume_argv_file(jobs_folder(env), unsaved.id));
  auto running = save_job(env, varo::JobState::Running, {"a.csv"}, input);
  auto resuming = save_job(env, varo::JobState::Failed, {"a.csv"}, input);
  // The test holds the resume lock itself, so the command meets the job as if another process were
  // resuming it.
  auto resume_lock = platform::FileLock::acquire(jobs_folder(env) / (resuming.id + ".resume.lock"));
  // Finished by an earlier resume of it.
  auto resumed = save_job(env, varo::JobState::Failed, {"a.csv"}, input);
  // The link to the earlier job is enough: a failed job counts as done once a job that resumed it
  // has succeeded.
  auto finisher = save_job(env, varo::JobState::Succeeded, {"a.csv"}, input, resumed.id);
  // Same bytes, a new modification time.
  fs::last_write_time(input, fs::last_write_time(input) + std::chrono::seconds(5));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The order of the checks shows here. The running and the resuming job also have a changed
  // input, yet they must be reported as busy, so the locks are looked at before the input is
  // compared.
  const Case cases[] = {
      {{"jobs", "resume", "j1700000000-00000000"}, "作业表里没有 j1700000000-00000000"},
      {{"jobs", "resume", changed.id},
       input.string() + " 在上一回之后改过，接不上上一回的进度：请重新发起这一件"},
      {{"jobs", "resume", unsaved.id},
       unsaved.id + " 没存续跑要的参数（较早记的、或读的是管道）：请重新发起这一件"},
      {{"jobs", "resume", running.id}, "这一件作业正被另一个进程写着"},
      {{"jobs", "resume", resuming.id}, "这一件作业正被另一个进程写着"},
      {{"--engine", "local", "jobs", "resume", changed.id},
       "jobs resume 前面只认 "
       "-y、--expect-quote、--background、--progress、--json、--estimate：别的参数以当初的为准"},
  };
  for (const auto& c : cases) {
    auto r = env.run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_NE(r.err.find("Error: " + c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // With --json the same failure is one error line.
    auto args = c.args;
    args.push_back("--json");
    auto j = env.run(args);
    auto lines = json_lines(j.out);
    ASSERT_EQ(lines.size(), 1u) << j.out << j.err;
    EXPECT_EQ(lines[0]["type"], "error");
    EXPECT_EQ(lines[0]["message"], c.message);
  }
  // Programs get a fixed code beside the message, so they can recognise a changed input without
  // reading the text.
  auto code = json_lines(env.run({"jobs", "resume", changed.id, "--json"}).out).at(0)["code"];
  EXPECT_EQ(code, "input_changed");
  EXPECT_FALSE(fs::exists(env.work() / "out.md"));

  // Both jobs have a changed input too, but being done is settled first: the answer is exit code 0
  // and a "done" line, not a refusal. The note for people still goes to standard error under
  // --json.
  for (const auto& id : {done.id, resumed.id}) {
    auto d = env.run({"jobs", "resume", id, "--json"});
    EXPECT_EQ(d.exit_code, 0) << d.err;
    EXPECT_NE(d.err.find("这件已经做完了"), std::string::npos);
    auto lines = json_lines(d.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (json{{"id", id}, {"type", "done"}}));
  }
  EXPECT_FALSE(fs::exists(env.work() / "out.md"));
}

}  // namespace

namespace {

// A background child told to carry on a job takes over its resume.
TEST(BackgroundChild, TakesOverTheResumeItWasGiven) {
  // Acts as the launched child by setting the variables that background_launch would set, then
  // runs the program directly in the foreground.
  auto env = signed_in_env();
  auto input = env.write("a.csv", "name,n\nx,1\n");
  auto finished = save_job(env, varo::JobState::Failed, {"a.csv"}, input);
  // The returned job can be dropped, because a finished job holds no lock and its record on disk
  // is all the child needs to find.
  save_job(env, varo::JobState::Succeeded, {"a.csv"}, input, finished.id);
  auto busy = save_job(env, varo::JobState::Failed, {"a.csv"}, input);
  // This job is running and resumes "busy". Its handle must live until the loop is over, since the
  // lock it holds is what makes the takeover fail.
  auto resumer = save_job(env, varo::JobState::Running, {"a.csv"}, input, busy.id);
  const fs::path runs = jobs_folder(env) / "runs";

  struct Case {
    std::string resume_from;
    int exit_code;
    std::string err;
    std::vector<json> lines;  // empty: the command itself ran
  };
  const Case cases[] = {
      {finished.id,
       0,
       "varo：" + finished.id + " 已经由别的续跑做完了，这次什么都没做\n",
       {json{{"id", finished.id}, {"type", "done"}}}},
      {busy.id,
       1,
       "varo：接不过续跑 " + busy.id + "：这一件作业正被另一个进程写着\n",
       {json{{"code", "job_busy"},
             {"message", "这一件作业正被另一个进程写着"},
             {"error",
              {{"code", "job_busy"}, {"reason", "job_busy"}, {"message", "这一件作业正被另一个进程写着"}}},
             {"type", "error"}}}},
      // Not a job id: ignored, the command runs.
      {"../" + finished.id, 0, "", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own run id, ending in 0, 1 and 2, so the exit code read below cannot be
    // left over from an earlier row.
    const std::string run_id = "r1700000000000-0123abc" + std::to_string(n++);
    env.env["ORAV_RUN_ID"] = run_id;
    env.env["ORAV_RESUME_FROM"] = c.resume_from;
    // --version needs no input and prints one known line, so its output shows plainly whether the
    // command ran or the takeover ended the process first.
    auto r = env.run({"--version"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.resume_from << r.err;
    // The exit code is recorded for the run in each case, also when the command itself was never
    // reached, so a launcher polling the run learns that it ended.
    EXPECT_EQ(varo::run_exit_code_read(runs, run_id), c.exit_code);
    if (c.lines.empty()) {
      // The prefixed id is not accepted as a job id, so the run behaves as if none was given: the
      // version is printed and standard error stays empty.
      EXPECT_EQ(r.out.rfind("varo ", 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(json_lines(r.out), c.lines) << r.out;
    }
  }
}

}  // namespace
