/*
 * Checks the log tail and the run state against real files in a temporary folder. The second test
 * builds up three runs in one folder, so its steps depend on order: each expectation rests on the
 * locks, output files and exit records left by the steps before it.
 */
#include "core/tasks/background_runs.h"

#include <gtest/gtest.h>

#include "core/tasks/job_record.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

const std::string kRunA = "r1700000000-0123abcd";
const std::string kRunB = "r1700000001-89abcdef";
const std::string kRunC = "r1700000002-deadbeef";

void write(const fs::path& p, const std::string& bytes) { platform::write_replace(p, bytes); }

// Moves the file's write time back five minutes, so that later expectations do not rest on freshly
// written output.
void make_old(const fs::path& p) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

TEST(RunLogTail, LastEightLinesAfterTheMark) {
  platform::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "第" + std::to_string(i) + "行\n";
  // The byte 0xFF is never valid UTF-8, so it comes back as U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"empty", "", ""},
      {"one line without end", "坏了", "：\n坏了"},
      {"crlf ends", "a\r\nb\r\n", "：\na\nb"},
      {"twelve lines", twelve, "：\n第5行\n第6行\n第7行\n第8行\n第9行\n第10行\n第11行\n第12行"},
      {"invalid bytes", std::string("x\xff\n"), "：\nx\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    fs::path log = dir.path() / (c.name + ".log");
    write(log, c.bytes);
    EXPECT_EQ(run_log_tail(log), c.want) << c.name;
  }
  EXPECT_EQ(run_log_tail(dir.path() / "missing.log"), "");
}

TEST(BackgroundRuns, StartedAndRunningFollowLocksAndExitRecords) {
  platform::TempDir dir;
  const fs::path runs = dir.path();
  EXPECT_FALSE(run_started(runs, kRunA));
  EXPECT_EQ(background_runs_running(runs), 0u);

  // A: running, its lock held.
  auto lock = platform::FileLock::acquire(runs / (kRunA + ".lock"));
  write(runs / (kRunA + ".ndjson"), "");
  // No exit record exists for this run yet, so the held lock alone makes it started.
  EXPECT_TRUE(run_started(runs, kRunA));
  // B: finished long ago, exit recorded.
  write(runs / (kRunB + ".ndjson"), "{}\n");
  make_old(runs / (kRunB + ".ndjson"));
  run_exit_code_write(runs, kRunB, 0);
  EXPECT_TRUE(run_started(runs, kRunB));
  // C: output file left behind by a run that died without a record.
  write(runs / (kRunC + ".ndjson"), "");
  make_old(runs / (kRunC + ".ndjson"));
  EXPECT_FALSE(run_started(runs, kRunC));
  // Names that are not runs are not counted.
  write(runs / "launch.lock", "");
  write(runs / "notes.ndjson", "");
  // Only the first run counts, and once, though it has both a lock and an output file.
  EXPECT_EQ(background_runs_running(runs), 1u);

  lock.release();
  // With the lock gone and no exit record written, the same run no longer reads as started.
  EXPECT_FALSE(run_started(runs, kRunA));
  make_old(runs / (kRunA + ".ndjson"));
  EXPECT_EQ(background_runs_running(runs), 0u);
}

}  // namespace
}  // namespace varo
