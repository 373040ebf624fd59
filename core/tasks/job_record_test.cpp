/*
 * Exercises the job ledger and the background run files in a temporary folder, checking both what
 * is written to disk and what is accepted back. Job tests either create a record, list it, finish
 * it and read it again, or plant hand-written JSON and see how the reader and the listing classify
 * it. Run tests combine exit, output and lock files and ask whether the run still counts as alive.
 * The id to resume is process-wide, so it outlives the test that sets it.
 */
#include "core/tasks/job_record.h"

#include <gtest/gtest.h>

#include "core/error/kinds.h"
#include "core/tasks/job_ids.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

// The bad ids have no digits or 21 of them, upper case hex, or seven hex digits instead of eight.
// The leading letter separates jobs from runs, so no id here passes both checks.
TEST(JobIds, Validity) {
  struct Case {
    const char* id;
    bool job, run;
  };
  for (auto c : {Case{"j1734567890-0a1b2c3d", true, false}, Case{"j-0a1b2c3d", false, false},
                 Case{"j1-0A1B2C3D", false, false}, Case{"j1-0a1b2c3", false, false},
                 Case{"j123456789012345678901-0a1b2c3d", false, false}, Case{"r1-0a1b2c3d", false, true},
                 Case{"r-0a1b2c3d", false, false}, Case{"r12-0123abcd", false, true},
                 Case{"r12-0123ABCD", false, false}, Case{"r123456789012345678901-0123abcd", false, false},
                 Case{"r12-0123abc", false, false}}) {
    EXPECT_EQ(job_id_is_valid(c.id), c.job) << c.id;
    EXPECT_EQ(run_id_is_valid(c.id), c.run) << c.id;
  }
  // The clock is in milliseconds but the id carries whole seconds: 1734567890123 becomes
  // 1734567890.
  std::string id = job_id_new('j', 1'734'567'890'123);
  EXPECT_EQ(id.rfind("j1734567890-", 0), 0u);
  EXPECT_TRUE(job_id_is_valid(id));
}

// googletest builds a new fixture for each test, so records cannot leak from one test into
// another.
class JobLedgerTest : public ::testing::Test {
 protected:
  fs::path jobs() { return dir.path() / "jobs"; }
  // Writes the text as given, bypassing the record writer, so malformed records can reach the
  // reader. The folder is created first because dir supplies only its parent.
  void put(const std::string& name, const std::string& text) {
    fs::create_directories(jobs());
    platform::write_replace(jobs() / name, text);
  }
  platform::TempDir dir;
};

TEST_F(JobLedgerTest, CreateSaveFinishAndReadBack) {
  resume_from_set("j1-00000000");
  // The second call must lose: the first id stays, and job_create copies it into resume_of.
  resume_from_set("j2-00000000");
  EXPECT_EQ(resume_from_get(), "j1-00000000");
  // h holds the job's lock until the test ends; the listing below needs that to see the job as
  // live.
  JobHandle h = job_create(jobs(), {"translate", "sha256:" + std::string(64, 'a'), {"a.md"}, "r5-0a1b2c3d"},
                           1'700'000'000'000);
  std::string text = platform::read_file(jobs() / (h.record.id + ".json"));
  EXPECT_EQ(text.rfind(R"({"schema":1,"id":")", 0), 0u) << text;
  EXPECT_NE(text.find(R"("resume_of":"j1-00000000")"), std::string::npos);
  EXPECT_NE(text.find(R"("chunks":{"unit":null,"total":0,"done":[]})"), std::string::npos);
  // A live record is not interrupted.
  auto listed = job_list(jobs());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].interrupted);
  job_cloud_task_add(h, "t1");
  // Adding the same task id again must leave a single entry.
  job_cloud_task_add(h, "t1");
  job_finish(h, JobState::Succeeded, {"a_en.md"}, std::nullopt, 1'700'000'001'000);
  auto read = job_record_read(jobs() / (h.record.id + ".json"));
  ASSERT_TRUE(std::holds_alternative<JobRecord>(read));
  // Compares whole records, so this also fails if job_finish changes h.record without saving it,
  // or if a field is lost between writer and reader.
  EXPECT_EQ(std::get<JobRecord>(read), h.record);
  EXPECT_EQ(h.record.cloud_task_ids.size(), 1u);
}

TEST_F(JobLedgerTest, UnreadableRecordsAndInterruptedJobs) {
  // The upper case placeholders cannot be confused with the lower case keys when rec searches for
  // them.
  std::string base =
      R"({"schema":SCHEMA,"id":"ID","kind":"translate","argv_sig":"s","inputs":[],"outputs":[],"state":"running","attempts":1,"pid":1,"started_at":STARTED,"updated_at":1})";
  auto rec = [&](std::string schema, std::string id, std::string started) {
    std::string t = base;
    t.replace(t.find("SCHEMA"), 6, schema);
    t.replace(t.find("ID"), 2, id);
    t.replace(t.find("STARTED"), 7, started);
    return t;
  };
  put("j1-0000000a.json", rec("1", "j1-0000000a", "5"));  // running, lock missing: interrupted
  put("j1-0000000b.json", rec("1", "j1-0000000b", "5"));  // same time, larger id: first
  put("j1-0000000c.json", rec("2", "j1-0000000c", "5"));
  put("j1-0000000d.json", rec("1", "j1-0000000e", "5"));
  put("j1-0000000f.json", R"({"schema":1,"schema":1})");
  // Has the latest start time, so it would lead the list if the upper case extension were
  // accepted.
  put("j1-00000001.JSON", rec("1", "j1-00000001", "9"));
  put("notes.txt", "x");
  std::string no_pid = rec("1", "j1-00000002", "5");
  // Eight characters cover the pid key, its value and the comma, leaving valid JSON that merely
  // lacks the field.
  no_pid.erase(no_pid.find(R"("pid":1,)"), 8);
  put("j1-00000002.json", no_pid);
  auto list = job_list(jobs());
  // Eight files give six entries: the .JSON and .txt names are passed over, while unreadable .json
  // files stay in the list with a message.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].record->id, "j1-0000000b");
  EXPECT_TRUE(list[0].interrupted);
  EXPECT_EQ(list[1].record->id, "j1-0000000a");
  EXPECT_FALSE(list[2].record);
  std::vector<std::string> messages;
  // Unreadable entries come after the readable ones, by file name: 00000002, 0000000c, 0000000d,
  // 0000000f. So messages[0] belongs to the record without a pid, and the text checks start at
  // messages[1].
  for (size_t i = 2; i < list.size(); ++i) messages.push_back(list[i].message);
  EXPECT_EQ(messages[1], "记录格式第 2 版，这一版只认第 1 版");
  EXPECT_EQ(messages[2], "文件名与记录里的号 j1-0000000e 对不上");
  EXPECT_NE(messages[3].find("duplicate"), std::string::npos) << messages[3];
  EXPECT_EQ(job_find(jobs(), "nonsense"), std::nullopt);
  EXPECT_TRUE(job_find(jobs(), "j1-0000000a").has_value());
}

// The reader refuses what the writer never writes, in the record reader's own words.
TEST_F(JobLedgerTest, ReaderRefusesBadValuesInItsOwnWords) {
  const std::string good =
      R"({"schema":1,"id":"j1-0000000a","kind":"translate","argv_sig":"s","inputs":[],"outputs":[],"state":"running","attempts":1,"pid":1,"started_at":5,"updated_at":5,"parts":[{"index":1,"units":2,"fingerprint":"f","key":"k","state":"planned"}]})";
  struct Case {
    const char* name;
    const char* from;  // replaced in the good record
    const char* to;
    const char* message;  // expected start of the reader's message; empty: the read succeeds
  };
  // Each row changes one spot in the good record. The pid 4294967296 is the first value that no
  // longer fits in uint32_t.
  const Case cases[] = {
      {"job state of the part vocabulary", R"("state":"running")", R"("state":"done")",
       "unknown variant `done`, expected one of `running`, `succeeded`, `failed`, `cancelled`"},
      {"part state of the job vocabulary", R"("state":"planned")", R"("state":"running")",
       "unknown variant `running`, expected one of `planned`, `done`, `failed`, `cancelled`"},
      {"pid past 32 bits", R"("pid":1)", R"("pid":4294967296)", "invalid value: integer `4294967296`"},
      {"negative start", R"("started_at":5)", R"("started_at":-1)", "invalid value: integer `-1`"},
      {"fractional update", R"("updated_at":5)", R"("updated_at":5.5)", "invalid type: floating point"},
      {"kind missing", R"("kind":"translate",)", "", "missing field `kind`"},
      {"part key missing", R"("key":"k",)", "", "missing field `key`"},
      {"null where none is allowed", R"("attempts":1)", R"("attempts":null)", "invalid type: null"},
      {"id given twice", R"("kind")", R"("id":"j1-0000000a","kind")", "duplicate field `id`"},
      {"unknown key of any type", R"("kind")", R"("extra":{"a":[1]},"kind")", ""},
      {"null task id", R"("state":"planned")", R"("state":"planned","task_id":null)", ""},
  };
  for (const auto& c : cases) {
    std::string text = good;
    size_t at = text.find(c.from);
    // Without this, a row whose pattern no longer occurs in the good record would have nothing to
    // replace.
    ASSERT_NE(at, std::string::npos) << c.name;
    text.replace(at, std::string(c.from).size(), c.to);
    put("j1-0000000a.json", text);
    auto read = job_record_read(jobs() / "j1-0000000a.json");
    if (std::string(c.message).empty()) {
      // The std::get in the failure text is evaluated only when the expectation fails, which is
      // when the variant holds the string.
      EXPECT_TRUE(std::holds_alternative<JobRecord>(read)) << c.name << ": " << std::get<std::string>(read);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.name;
    const std::string& msg = std::get<std::string>(read);
    EXPECT_EQ(msg.rfind(c.message, 0), 0u) << c.name << ": " << msg;
    EXPECT_NE(msg.find(" at line 1 column "), std::string::npos) << c.name << ": " << msg;
  }
}

TEST_F(JobLedgerTest, BackgroundRunFiles) {
  fs::path runs = dir.path() / "runs";
  // The runs folder does not exist yet, and that must mean "not alive" rather than an error.
  EXPECT_FALSE(run_alive(runs, "r1-0a1b2c3d"));
  run_exit_code_write(runs, "r1-0a1b2c3d", 143);
  EXPECT_EQ(run_exit_code_read(runs, "r1-0a1b2c3d"), 143);
  EXPECT_FALSE(run_alive(runs, "r1-0a1b2c3d"));
  platform::write_replace(runs / "r2-0a1b2c3d.ndjson", "{}\n");
  // There is no lock and no exit code here; freshly written output alone keeps the run alive.
  EXPECT_TRUE(run_alive(runs, "r2-0a1b2c3d"));
  fs::last_write_time(runs / "r2-0a1b2c3d.ndjson",
                      fs::file_time_type::clock::now() - std::chrono::seconds(10));
  EXPECT_FALSE(run_alive(runs, "r2-0a1b2c3d"));
  // Brackets the cut-off: output ten seconds old counts as dead, nine seconds old as alive.
  fs::last_write_time(runs / "r2-0a1b2c3d.ndjson",
                      fs::file_time_type::clock::now() - std::chrono::seconds(9));
  EXPECT_TRUE(run_alive(runs, "r2-0a1b2c3d"));
  // The lock needs a named variable to last through the next check. This run has no output file,
  // so the lock alone makes it alive.
  auto held = platform::FileLock::acquire(runs / "r3-0a1b2c3d.lock");
  EXPECT_TRUE(run_alive(runs, "r3-0a1b2c3d"));
  platform::write_replace(runs / "r4-0a1b2c3d.exit", " x ");
  // Text that is not a number yields no code, not a default one.
  EXPECT_EQ(run_exit_code_read(runs, "r4-0a1b2c3d"), std::nullopt);
}

}  // namespace
}  // namespace varo
