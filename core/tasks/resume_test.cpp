/*
 * Exercises resuming of jobs with real files, locks and child processes in temporary folders.
 * Saved arguments go through a write and a read and are then compared with the input on disk. The
 * chain tests build small families of job records linked by resume_of and check which answer wins
 * as records are added. The argument template and the resume lock are process-wide, so parts of
 * these tests depend on the order of their steps. The last tests cover the files and process
 * checks of background runs.
 */
#include "core/tasks/resume.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/error/kinds.h"
#include "core/tasks/background_runs.h"
#include "core/tasks/job_record.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

TEST(SavedArgs, ParsesWhatIsWrittenAndRefusesBadFiles) {
  SavedArgs s;
  s.args = {"tools", "translate", "--", "a b.md"};
  s.cwd = "/srv/papers/x";
  s.input_size = 12;
  s.input_mtime_ms = 1700000000123;
  SavedArgs back = saved_args_parse(saved_args_json(s));
  EXPECT_EQ(back.schema, 1u);
  EXPECT_EQ(back.args, s.args);
  EXPECT_EQ(back.cwd, s.cwd);
  EXPECT_EQ(back.input_size, 12u);
  EXPECT_EQ(back.input_mtime_ms, 1700000000123u);
  // Parsing accepts an unfamiliar schema number and an empty argument list; judging them is left
  // to the caller.
  EXPECT_EQ(saved_args_parse(R"({"schema":2,"args":[],"cwd":"","input_size":0,"input_mtime_ms":0})").schema,
            2u);

  // 200 nested arrays are well past the limit of 128. The brackets are balanced, so the text is
  // valid JSON and only the depth can make it fail.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // In order: empty text, cut-off JSON, a missing time, arguments that are not a list, a negative
  // size, and nesting that is too deep.
  const std::string bad[] = {
      "",
      "{",
      R"({"schema":1,"args":["x"],"cwd":"/","input_size":1})",
      R"({"schema":1,"args":"x","cwd":"/","input_size":1,"input_mtime_ms":1})",
      R"({"schema":1,"args":["x"],"cwd":"/","input_size":-1,"input_mtime_ms":1})",
      R"({"schema":1,"args":)" + deep + R"(,"cwd":"/","input_size":1,"input_mtime_ms":1})",
  };
  for (const auto& text : bad) {
    try {
      saved_args_parse(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 60);
    } catch (const Error& e) {
      // The outer message is the same for each bad file; the specific cause lies beneath it in the
      // chain.
      EXPECT_EQ(e.message(), "续跑参数读不懂") << text.substr(0, 60);
    }
  }
}

TEST(SavedArgs, InputCheckTellsChangedInputsApart) {
  platform::TempDir dir;
  platform::write_replace(dir.path() / "in.md", "hello");
  SavedArgs s;
  s.args = {"tools", "summarize", "--", "in.md"};
  s.cwd = dir.path().string();
  s.input_size = 5;
  // The time is read from the file itself, so the unchanged case holds whatever the clock or the
  // file system's precision.
  s.input_mtime_ms = file_mtime_ms(dir.path() / "in.md");
  EXPECT_NO_THROW(saved_input_check(s));

  const std::string changed =
      (dir.path() / "in.md").string() + " 在上一回之后改过，接不上上一回的进度：请重新发起这一件";
  struct Case {
    const char* what;
    uint64_t size_delta, mtime_delta;
  };
  // Each case moves one value only, showing that size and time are each enough to report a change.
  // The saved copy is altered, not the file, so the test needs no waiting for a new time.
  for (const Case& c : {Case{"size", 1, 0}, Case{"time", 0, 1000}}) {
    SavedArgs t = s;
    t.input_size += c.size_delta;
    t.input_mtime_ms += c.mtime_delta;
    try {
      saved_input_check(t);
      ADD_FAILURE() << c.what;
    } catch (const Error& e) {
      EXPECT_TRUE(e.find<InputChanged>()) << c.what;
      EXPECT_EQ(e.message(), changed);
      EXPECT_EQ(e.code(), "input_changed");
    }
  }

  SavedArgs gone = s;
  gone.args.back() = "missing.md";
  try {
    saved_input_check(gone);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "\n找不到 " + (dir.path() / "missing.md").string());
    // The system's reason has to stay in the chain under the friendly message.
    EXPECT_GT(e.chain().size(), 1u);
  }
}

TEST(SavedArgs, WrittenForTheRunnerOnlyWithATemplate) {
  platform::TempDir dir;
  const fs::path input = dir.path() / "doc.md";
  platform::write_replace(input, "# doc\n");
  // This has to come before resume_template_set: the template cannot be cleared, so the case
  // without one can be seen only until it is set. For the same reason, a test that sets it earlier
  // in this process would break this one.
  saved_args_write(dir.path(), "j1-00000001", input.string());
  EXPECT_FALSE(fs::exists(resume_argv_file(dir.path(), "j1-00000001")));

  resume_template_set({"--progress=ndjson", "tools", "translate", "--target=en"});
  resume_template_set({"ignored"});  // set once
  saved_args_write(dir.path(), "j1-00000001", input.string());
  SavedArgs s = saved_args_parse(platform::read_file(resume_argv_file(dir.path(), "j1-00000001")));
  EXPECT_EQ(s.args, (std::vector<std::string>{"--progress=ndjson", "tools", "translate", "--target=en", "--",
                                              input.string()}));
  EXPECT_EQ(s.cwd, fs::current_path().string());
  // "# doc" and the line break make 6 bytes.
  EXPECT_EQ(s.input_size, 6u);
  EXPECT_NO_THROW(saved_input_check(s));
  try {
    // The size is read before anything is written, so a missing input fails with the message about
    // its size.
    saved_args_write(dir.path(), "j1-00000002", (dir.path() / "gone.md").string());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "读不到 " + (dir.path() / "gone.md").string() + " 的大小");
  }
}

// Creates a job, overwrites the fields that matter to the chain walk and saves it again. The
// caller must keep the returned handle for as long as a Running job is to count as alive, because
// the handle holds the job's lock.
JobHandle make_job(const fs::path& jobs, JobState state, std::optional<std::string> resume_of,
                   std::vector<std::string> cloud = {}, std::optional<std::string> error = {}) {
  NewJob n;
  n.kind = "translate";
  n.argv_sig = "sha256:x";
  JobHandle h = job_create(jobs, n, 1700000000000);
  h.record.resume_of = std::move(resume_of);
  h.record.cloud_task_ids = std::move(cloud);
  h.record.state = state;
  h.record.error = std::move(error);
  job_record_save(h);
  return h;
}

TEST(ResumeChain, DoneBusyCloudOrFree) {
  platform::TempDir dir;
  const fs::path jobs = dir.path();
  JobHandle root = make_job(jobs, JobState::Failed, std::nullopt);
  const std::string id = root.record.id;
  // A failed job that nobody resumed has an empty chain. Its own state is not looked at.
  EXPECT_FALSE(resume_chain_done(jobs, id));

  {
    // A resume still running (its lock held by the handle) blocks another.
    JobHandle live = make_job(jobs, JobState::Running, id);
    try {
      resume_chain_done(jobs, id);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_TRUE(e.find<JobBusy>());
    }
  }
  // Its process gone: interrupted, no longer busy.
  EXPECT_FALSE(resume_chain_done(jobs, id));

  // A resume of a resume that sent work to the cloud.
  JobHandle first = make_job(jobs, JobState::Failed, id);
  // This job resumes `first`, not the root, so it is found only if the walk goes past direct
  // children. Of its two cloud tasks, the message must name the last, t2.
  JobHandle second = make_job(jobs, JobState::Failed, first.record.id, {"t1", "t2"}, "charged_unfetched");
  try {
    resume_chain_done(jobs, id);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "这一件交过云端（任务 t2），已做完、已扣：先用 `varo tasks resume t2` "
              "取回（不另扣）；取回了这一件就算做完，取不回再重新发起");
  }
  // Somewhere in the chain one succeeded: the job is done.
  JobHandle third = make_job(jobs, JobState::Succeeded, second.record.id);
  // The success wins although `second` is still in the chain and would be refused by itself.
  EXPECT_TRUE(resume_chain_done(jobs, id));
  // Another job's chain is not this one's.
  JobHandle other = make_job(jobs, JobState::Failed, std::nullopt);
  EXPECT_FALSE(resume_chain_done(jobs, other.record.id));
}

TEST(ResumeChain, CloudRefusalWording) {
  JobRecord r;
  // Without cloud task ids there is nothing to refuse. The second half leaves the error unset,
  // which selects the wording for work that may still be running.
  EXPECT_FALSE(job_cloud_task_refusal(r));
  r.cloud_task_ids = {"t9"};
  EXPECT_EQ(*job_cloud_task_refusal(r),
            "这一件交过云端（任务 t9），可能还在云端跑、跑完照扣：先用 `varo tasks resume t9` "
            "取回（不另扣）；取回了这一件就算做完，取不回再重新发起");
}

TEST(ResumeLock, SecondTakerIsBusyUntilReleased) {
  platform::TempDir dir;
  resume_lock_acquire(dir.path(), "j1-00000000", 0);
  // flock locks are per open file: another open in this process conflicts as
  // another process would.
  EXPECT_FALSE(platform::FileLock::try_acquire(dir.path() / "j1-00000000.resume.lock").has_value());
  resume_lock_release();
  // The lock taken here is a temporary and ends with the statement.
  EXPECT_TRUE(platform::FileLock::try_acquire(dir.path() / "j1-00000000.resume.lock").has_value());
  {
    auto other = platform::FileLock::acquire(dir.path() / "j2-00000000.resume.lock");
    try {
      // With a wait of 0 this makes one try and gives up at once, while `other` keeps the lock
      // until the block ends.
      resume_lock_acquire(dir.path(), "j2-00000000", 0);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_TRUE(e.find<JobBusy>());
    }
  }
}

TEST(RunFiles, CreatedNewAndNeverReused) {
  platform::TempDir dir;
  // Neither "jobs" nor "runs" exists yet, so creating the run files must also create the folders.
  const fs::path runs = dir.path() / "jobs" / "runs";
  run_files_create(runs, "r1-00000000");
  EXPECT_TRUE(fs::is_regular_file(runs / "r1-00000000.log"));
  EXPECT_TRUE(fs::is_regular_file(runs / "r1-00000000.ndjson"));
  try {
    // The same id a second time must fail instead of emptying or sharing the log of the first run.
    run_files_create(runs, "r1-00000000");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "\n建不了 " + (runs / "r1-00000000.log").string());
  }
  EXPECT_EQ(TooManyRuns{}.message(), "已有 2 个后台运行在跑，等其中一个跑完再起（没有起新的、没扣额度）");
}

TEST(RunFiles, OwnProgramIsKnownByItsFileName) {
  // This test binary runs, but it is not the program.
  EXPECT_FALSE(pid_is_own_program(platform::current_pid()));
  EXPECT_FALSE(pid_is_own_program(0));
  // A program file named "varo" is.
  platform::TempDir dir;
  fs::copy_file("/bin/sleep", dir.path() / "varo");
  // The 30 seconds only have to outlast the check; the process is ended right after it.
  int pid = platform::spawn_detached({(dir.path() / "varo").string(), "30"});
  EXPECT_TRUE(pid_is_own_program(pid));
  // The loop waits until the ended child has been collected, since until then its pid is still
  // taken and the last check could see it.
  platform::terminate_process(pid);
  while (!platform::child_try_wait(pid)) std::this_thread::yield();
  EXPECT_FALSE(pid_is_own_program(pid));
}

}  // namespace
}  // namespace varo
