/*
 * Tests the backup code in layers: reading a run's events and exit, folding ends into BackupState,
 * the stall watchdog, reading the status and its generations, and the timer. All of these run on
 * made-up input with times given by the test. The last test joins them through BackupUpkeep and a
 * host that queues its background work, with the real program and a cloud process behind it.
 * FakeClock drives the schedule there, so half an hour passes in a loop of ticks and the length of
 * a real run does not shift it.
 */
#include "desktop/upkeep/backup.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <thread>

#include "desktop/shell/test_library.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/run_varo.h"

namespace varo_desktop::upkeep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using BackupK = BackupRunEnd::Kind;

// The table fixes which fact wins when several are present. For a successful exit the last result
// event decides, and within it cancelled goes before skipped and skipped before deferred; a
// cancelled of false does not count. For a failed exit, the reason auth or the code
// backup.no_login makes the end a Note, while other errors make it Failed. An error without a
// readable code leaves the text empty.
TEST(BackupRun, EndsReadFromTheExitAndTheEvents) {
  struct Case {
    bool exited_ok;
    std::vector<std::string> lines;
    BackupRunEnd end;
  } cases[] = {
      {true, {}, {BackupK::Done, {}}},
      {true, {R"({"type":"result","files":2})"}, {BackupK::Done, {}}},
      {true,
       {R"({"type":"result","cancelled":false,"skipped":"busy","deferred":"x"})"},
       {BackupK::Note, "busy"}},
      {true, {R"({"type":"result","deferred":"prune"})"}, {BackupK::Note, "deferred"}},
      {true, {R"({"type":"result","cancelled":true,"skipped":"busy"})"}, {BackupK::Note, "cancelled"}},
      {true, {R"({"type":"result","skipped":"auto_off"})", R"({"type":"result"})"}, {BackupK::Done, {}}},
      {false,
       {R"({"type":"error","error":{"code":"backup.offline","reason":"auth"}})"},
       {BackupK::Note, "backup.offline"}},
      {false, {R"({"type":"error","error":{"code":"backup.offline"}})"}, {BackupK::Failed, "backup.offline"}},
      {false, {R"({"type":"error","error":{"code":"backup.no_login"}})"}, {BackupK::Note, "backup.no_login"}},
      {false, {R"({"type":"error","error":{"reason":"auth"}})"}, {BackupK::Note, {}}},
      {false, {R"({"type":"error","error":"text"})"}, {BackupK::Failed, {}}},
      {false, {}, {BackupK::Failed, {}}},
  };
  for (const auto& c : cases) {
    // Fresh for each case, because BackupEvents gathers results over all lines it is given and
    // would carry them into the next case.
    BackupEvents ev;
    BackupSlots cells;
    for (const auto& l : c.lines) EXPECT_TRUE(backup_event_take(l, ev, cells));
    EXPECT_EQ(backup_end_read(c.exited_ok, ev), c.end) << (c.lines.empty() ? "" : c.lines[0]);
  }
  BackupEvents ev;
  BackupSlots cells;
  // Lines that are well formed but carry nothing usable are still accepted: the empty run id
  // leaves R1 in place, and the total of 0 leaves the earlier progress. That progress was 9 of 4
  // and is stored as 4 of 4. A line without a type or one that is not JSON is refused.
  EXPECT_TRUE(backup_event_take(R"({"type":"run","run":"R1"})", ev, cells));
  EXPECT_TRUE(backup_event_take(R"({"type":"run","run":""})", ev, cells));
  EXPECT_TRUE(backup_event_take(R"({"type":"progress","done":9,"total":4})", ev, cells));
  EXPECT_TRUE(backup_event_take(R"({"type":"progress","done":1,"total":0})", ev, cells));
  EXPECT_FALSE(backup_event_take(R"({"kind":"progress"})", ev, cells));
  EXPECT_FALSE(backup_event_take("not json", ev, cells));
  EXPECT_EQ(cells.run_id, "R1");
  EXPECT_EQ(cells.progress, std::make_pair(uint64_t{4}, uint64_t{4}));
  EXPECT_EQ(backup_code_message(std::nullopt), "没备份上");
  EXPECT_EQ(backup_code_message("backup.no_login"), "先登录再备份");
  EXPECT_EQ(backup_code_message("backup.offline"), "连不上云端");
  EXPECT_EQ(backup_code_message("busy"), "正在备份");
}

TEST(BackupRun, EndsFoldIntoTheState) {
  // A stopped run that did not finish leaves its note and nothing else.
  BackupState s;
  // Starts at 2 so that the checks can tell an untouched count from one that was reset to 0 or
  // raised to 3.
  s.auto_failures = 2;
  // The request holds the same token as the state, so the test can still look at it after
  // backup_run_finish has emptied s.run_token.
  auto r = backup_run_start(s, true, true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(backup_run_start(s, false, true)) << "one run at a time";
  backup_stop(s);
  // A user's stop sets Stop, not Cancel, which is how the run gets its grace period. Cancel is
  // seen on the token once the end has been folded in.
  EXPECT_EQ(r->token->state.load(), cli::CancelToken::Stop);
  backup_run_finish(s, {BackupK::Failed, "backup.offline"}, true);
  EXPECT_EQ(s.note, "已停下这一趟，已备份的不受影响");
  EXPECT_FALSE(s.message);
  EXPECT_EQ(s.auto_failures, 2u);
  EXPECT_FALSE(s.run_token);
  EXPECT_EQ(r->token->state.load(), cli::CancelToken::Cancel) << "the ended run's token is cancelled";
  // Stopped but done: no note; manual messages by the end's text.
  backup_run_start(s, true, true);
  // Clears the note of the first stopped run, so the check below speaks for this finish alone.
  s.note.reset();
  backup_stop(s);
  backup_run_finish(s, {BackupK::Done, {}}, true);
  EXPECT_FALSE(s.note);
  backup_run_start(s, true, true);
  // A failure without a text falls back to the general message. The Note further down shows that a
  // manual run reports notes as well as failures.
  backup_run_finish(s, {BackupK::Failed, {}}, true);
  EXPECT_EQ(s.message, "没备份上");
  backup_run_start(s, true, true);
  EXPECT_FALSE(s.message) << "a manual start clears the last message";
  backup_run_finish(s, {BackupK::Note, "backup.no_login"}, true);
  EXPECT_EQ(s.message, "先登录再备份");
  // Automatic runs count failures; a sign-in note resets them.
  for (int i = 0; i < 3; ++i) {
    backup_run_start(s, false, true);
    backup_run_finish(s, {BackupK::Failed, "backup.quota_full"}, false);
  }
  EXPECT_EQ(s.auto_failures, 5u);
  EXPECT_EQ(s.auto_failure_code, "backup.quota_full");
  backup_run_start(s, false, true);
  backup_run_finish(s, {BackupK::Note, "backup.no_login"}, false);
  EXPECT_EQ(s.auto_failures, 0u);
  EXPECT_FALSE(s.auto_failure_code);
  EXPECT_FALSE(backup_run_start(s, false, false)) << "no data folder, no run";
}

TEST(BackupStall, TheSameHeartbeatFourChecksInARowEndsTheRun) {
  // Builds the text of a progress file. The run member is left out when `run` is empty, and
  // started_ms is fixed at the same value as `start` below.
  auto file = [](const std::string& run, int64_t beat, const char* profile = "default",
                 const char* state = "running") {
    std::string s = R"({"v":1,"profile":")" + std::string(profile) + R"(","state":")" + state +
                    R"(","beat_ms":)" + std::to_string(beat);
    if (!run.empty()) s += R"(,"run":")" + run + "\"";
    return s + R"(,"started_ms":1000000})";
  };
  const int64_t start = 1'000'000;
  {
    StallWatch w("default", start);
    // The first check has nothing to compare with and just takes beat 5 as its reference. The
    // checks at 60, 90 and 120 seconds find it unchanged, and the last of them ends the run.
    EXPECT_FALSE(w.check(start + 30000, file("R", 5), "R"));
    EXPECT_FALSE(w.check(start + 60000, file("R", 5), "R"));
    EXPECT_FALSE(w.check(start + 90000, file("R", 5), "R"));
    EXPECT_TRUE(w.check(start + 120000, file("R", 5), "R"));
  }
  {
    // A gap of more than 90 s (the computer slept) starts counting anew.
    StallWatch w("default", start);
    EXPECT_FALSE(w.check(start + 30000, file("R", 5), "R"));
    // This check comes 100 seconds after the previous one, so the equal beat is not held against
    // the run and the count is 0. Three more equal checks, at 160, 190 and 220 seconds, are then
    // needed. Without this rule a computer waking from sleep could lose a healthy run.
    EXPECT_FALSE(w.check(start + 130000, file("R", 5), "R"));
    EXPECT_EQ(w.unchanged(), 0u);
    EXPECT_FALSE(w.check(start + 160000, file("R", 5), "R"));
    EXPECT_FALSE(w.check(start + 190000, file("R", 5), "R"));
    EXPECT_TRUE(w.check(start + 220000, file("R", 5), "R"));
  }
  {
    // A moving heartbeat never ends it; another profile or a file naming a
    // run before any run was announced is no heartbeat.
    StallWatch w("default", start);
    // The beat is i, so it differs at each check. The watches below get an unchanging beat or no
    // file at all, over nine checks, and must not fire because nothing they see counts as this
    // run's heartbeat.
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(w.check(start + i * 30000, file("R", i), "R"));
    StallWatch other("work", start);
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(other.check(start + i * 30000, file("R", 5), "R"));
    StallWatch early("default", start);
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(early.check(start + i * 30000, file("R", 5), std::nullopt));
    StallWatch unreadable("default", start);
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(unreadable.check(start + i * 30000, std::nullopt, "R"));
  }
  {
    // Without a run id the start time decides: 1000 ms early counts, 1001 not.
    auto no_run = [](int64_t started, int64_t beat) {
      // This text names no run, and no run id has been announced either, so started_ms is all that
      // can tie the file to the run being watched.
      return R"({"v":1,"profile":"default","state":"running","beat_ms":)" + std::to_string(beat) +
             R"(,"started_ms":)" + std::to_string(started) + "}";
    };
    StallWatch w("default", start);
    for (int i = 1; i <= 3; ++i)
      EXPECT_FALSE(w.check(start + i * 30000, no_run(start - 1000, 5), std::nullopt));
    // A file started exactly 1000 ms before the run is accepted, so the usual fourth check fires.
    // The one started 1001 ms before is ignored, and its six equal checks do not add up to a
    // stall.
    EXPECT_TRUE(w.check(start + 120000, no_run(start - 1000, 5), std::nullopt));
    StallWatch late("default", start);
    for (int i = 1; i <= 6; ++i)
      EXPECT_FALSE(late.check(start + i * 30000, no_run(start - 1001, 5), std::nullopt));
  }
  platform::TempDir dir;
  EXPECT_EQ(StallWatch::profile_of(dir.path()), "default");
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // profile_of reads it. Opening it again below replaces the old content.
  std::ofstream(dir.path() / "active_profile") << "  \n";
  EXPECT_EQ(StallWatch::profile_of(dir.path()), "default");
  std::ofstream(dir.path() / "active_profile") << " work\n";
  EXPECT_EQ(StallWatch::profile_of(dir.path()), "work");
}

TEST(BackupStatusAnswer, FieldsAndTimes) {
  // A fraction of a second is dropped, and a time without a zone is read as UTC. An offset other
  // than zero is refused instead of converted, as are times before 1970, month 13 and hour 24. Two
  // overflows are carried on: 31 February 2024 becomes 2 March, and second 60 becomes the start of
  // the next minute.
  struct TimeCase {
    const char* text;
    std::optional<int64_t> secs;
  } times[] = {
      {"2024-05-01T08:30:00Z", 1714552200},   {"2024-05-01 08:30:00.123+00:00", 1714552200},
      {"2024-05-01T08:30:00", 1714552200},    {"2024-05-01T08:30:00+08:00", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt}, {"2024-02-31T00:00:00Z", 1709337600},
      {"2024-13-01T00:00:00Z", std::nullopt}, {"2024-05-01", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt}, {"2024-05-01T08:30:60Z", 1714552260},
  };
  for (const auto& c : times) EXPECT_EQ(backup_time_read(c.text), c.secs) << c.text;
  // A negative use, a quota of 0 and a blank usage line are all read as not known, so the window
  // does not show them as figures.
  auto st = backup_status_read(
      R"({"auto_backup":true,"auto_backup_source":"account","used_bytes":-5,"quota_bytes":0,"usage_line":"  ",)"
      R"("this_device":{"last_ok_at":"2024-05-01T08:30:00Z"}})");
  EXPECT_EQ(st.auto_backup, BackupStatus::Auto::On);
  EXPECT_FALSE(st.used_bytes);
  EXPECT_FALSE(st.quota_bytes);
  EXPECT_FALSE(st.usage_line);
  EXPECT_EQ(st.last_ok_at, 1714552200);
  // The answer says true, but its source is the cache and not the account, so the switch counts as
  // Unknown. Use above the quota is kept as it is, and the usage line is trimmed.
  st = backup_status_read(
      R"({"auto_backup":true,"auto_backup_source":"cache","used_bytes":5138,"quota_bytes":10,"usage_line":" 已用 5 KB "})");
  EXPECT_EQ(st.auto_backup, BackupStatus::Auto::Unknown);
  EXPECT_EQ(st.used_bytes, 5138u);
  EXPECT_EQ(st.quota_bytes, 10u);
  EXPECT_EQ(st.usage_line, "已用 5 KB");
  EXPECT_EQ(backup_status_read("12").auto_backup, BackupStatus::Auto::Unknown);
}

TEST(BackupStatusAnswer, GenerationsAndTheSwitch) {
  const std::string on = R"({"auto_backup":true,"auto_backup_source":"account","used_bytes":1})";
  const std::string off = R"({"auto_backup":false,"auto_backup_source":"account","used_bytes":2})";
  BackupState s;
  EXPECT_FALSE(backup_auto_set(s, true)) << "no status yet";
  // The two requests are numbered in the order written, so `a` is the older one. Its answer
  // arrives last here and must not replace that of `b`, whose used_bytes is 2.
  auto a = backup_status_refresh(s), b = backup_status_refresh(s);
  backup_status_apply(s, b, off);
  backup_status_apply(s, a, on);  // older: dropped
  EXPECT_EQ(s.status->used_bytes, 2u);
  // A request started before a switch keeps the switch's answer.
  auto before = backup_status_refresh(s);
  s.after_enable = true;
  ASSERT_TRUE(backup_auto_set(s, true));
  EXPECT_FALSE(backup_auto_set(s, false)) << "one switch at a time";
  EXPECT_FALSE(s.after_enable) << "a refusal forgets the run after enabling";
  // Set again because the refusal just above cleared it. backup_auto_apply needs it to answer that
  // a manual run is to start.
  s.after_enable = true;
  EXPECT_TRUE(backup_auto_apply(s, std::string(R"({"on":true,"from":"cloud"})"))) << "then a manual run";
  EXPECT_EQ(s.status->auto_backup, BackupStatus::Auto::On);
  backup_status_apply(s, before, off);
  EXPECT_EQ(s.status->auto_backup, BackupStatus::Auto::On);
  EXPECT_EQ(s.status->used_bytes, 2u);
  // Failures of the switch.
  ASSERT_TRUE(backup_auto_set(s, false));
  EXPECT_FALSE(backup_auto_apply(s, AutoFailure{"backup.offline"}));
  EXPECT_EQ(s.message, "连不上云端");
  EXPECT_EQ(s.status->auto_backup, BackupStatus::Auto::On);
  ASSERT_TRUE(backup_auto_set(s, false));
  // An answer without the `on` member is handled as a failure with no code. The switch is no
  // longer in flight afterwards, or the next backup_auto_set would be refused.
  EXPECT_FALSE(backup_auto_apply(s, std::string("{}")));
  EXPECT_EQ(s.message, "没备份上");
  s.after_enable = true;
  ASSERT_TRUE(backup_auto_set(s, true));
  // The request was for on and the answer says off, so no manual run follows and the wish for one
  // is forgotten.
  EXPECT_FALSE(backup_auto_apply(s, std::string(R"({"on":false})")));
  EXPECT_FALSE(s.after_enable);
  // A failed request keeps the status and marks it.
  backup_status_apply(s, backup_status_refresh(s), cli::RunError::simple(cli::RunError::Kind::Timeout));
  EXPECT_TRUE(s.status_failed);
  EXPECT_TRUE(s.status);
}

// While the window is open, automatic backup runs two minutes after it
// opened and every 30 minutes after that, against the stand-in cloud; the
// clock is the test's, the runs and status reads are the real program's.
// The periodic run counts from the window's opening for a signed-in user,
// not from the program's start.
TEST(BackupTimerStart, TheFirstRunIsTwoMinutesAfterTheWindowOpens) {
  // Counts the runs asked for and does nothing else. Since run_finished is not called, the first
  // run stays in flight, which is enough for a test that expects just one.
  struct Host : BackupHost {
    int runs = 0;
    void spawn_run(const RunRequest&) override { ++runs; }
    void spawn_status(uint64_t) override {}
    void spawn_auto(bool) override {}
    void changed() override {}
    void diagnostic(const std::string&) override {}
  } host;
  platform::FakeClock clock;
  BackupUpkeep backup(host, clock, false);
  backup.set_data_folder(fs::path("/data"));
  // Moves the clock one second at a time and ticks after each step, as the window does, so a run
  // is seen in the very second it falls due.
  auto seconds_pass = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(seconds(1));
      backup.tick();
    }
  };
  seconds_pass(100);
  backup.timer_restart();  // signed in a hundred seconds after the start
  // This reaches second 219 of the clock. Had the timer kept counting from construction, a run
  // would have come at second 120 and the check for 0 would fail; counted from the restart at 100,
  // it is due at 220.
  seconds_pass(119);
  EXPECT_EQ(host.runs, 0);
  seconds_pass(1);
  EXPECT_EQ(host.runs, 1);
}

TEST(BackupEndToEnd, AutomaticBackupEveryThirtyMinutesWhileTheWindowIsOpen) {
  varo::testing::VaroEnv env;
  varo_desktop::testing::CloudProcess cloud(env.dir());
  ASSERT_FALSE(cloud.url.empty()) << platform::read_file_if_exists(env.dir() / "cloud.err").value_or("");
  fs::path lib = env.dir() / "lib";
  fs::create_directories(lib / "docs");
  fs::create_directories(env.root() / "profiles/default");
  platform::write_replace(
      env.root() / "profiles/default/config.toml",
      "[auth]\naccess_token = \"vk-standin-e2e\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
  // These entries are set before ScopedEnv is built from env.env below, because the host's jobs
  // start the program through the upkeep functions and not through env.run.
  env.env["ORAV_CLOUD_URL"] = cloud.url;
  env.env["ORAV_NO_AUTO_UPDATE"] = "1";
  env.env.erase("ORAV_TOKEN");
  auto note = env.write("a.md", "# 第一篇\n\n正文。\n");
  ASSERT_EQ(env.run({"library", "add", lib.string(), note.string(), "--json"}).exit_code, 0);
  // Without this varo would skip the periodic runs and answer auto_off, as the third run below
  // shows.
  ASSERT_EQ(env.run({"backup", "auto", "on", "--json"}).exit_code, 0);
  varo_desktop::testing::ScopedEnv scoped(env.env);

  // Background work is queued and not done inside the spawn calls, because BackupUpkeep makes
  // those calls from within its own methods and the completions would otherwise come back into it
  // halfway through.
  struct Host : BackupHost {
    BackupUpkeep* b = nullptr;
    fs::path program = varo::testing::varo_program();
    std::deque<std::function<void()>> jobs;
    std::vector<BackupRunEnd> ends;
    std::vector<std::string> lines;
    void spawn_run(const RunRequest& r) override {
      // The request is captured by value, which keeps its token and the shared slots alive until
      // the job has run.
      jobs.push_back([this, r] {
        std::string line;
        auto end = backup_run_exec(r.manual, r.token, *r.cells, line, program);
        ends.push_back(end);
        b->run_finished(r.generation, end, line);
      });
    }
    void spawn_status(uint64_t g) override {
      jobs.push_back([this, g] { b->status_finished(g, backup_status_fetch(program)); });
    }
    void spawn_auto(bool on) override {
      jobs.push_back([this, on] { b->auto_finished(backup_auto_request(on, program)); });
    }
    void changed() override {}
    void diagnostic(const std::string& l) override { lines.push_back(l); }
    void pump() {
      while (!jobs.empty()) {
        auto j = std::move(jobs.front());
        // Taken off the queue before it runs, because a job can add others: the end of a run asks
        // for a status read, and a successful switch can start a run. The loop goes on until
        // nothing new was added.
        jobs.pop_front();
        j();
      }
    }
  } host;
  platform::FakeClock clock;
  BackupUpkeep backup(host, clock, false);
  // The jobs report back through this pointer, so it has to be set before the first pump.
  host.b = &backup;
  backup.set_data_folder(env.root());
  auto seconds_pass = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(seconds(1));
      backup.tick();
      // Pumping after each tick finishes the run and its status read within the same second of the
      // fake clock.
      host.pump();
    }
  };
  seconds_pass(119);
  EXPECT_TRUE(host.ends.empty()) << "nothing in the first two minutes";
  seconds_pass(1);
  ASSERT_EQ(host.ends.size(), 1u);
  EXPECT_EQ(host.ends[0], (BackupRunEnd{BackupK::Done, {}})) << (host.lines.empty() ? "" : host.lines[0]);
  // The test itself has not asked for a status, so this one comes from the refresh that follows
  // the end of the run.
  ASSERT_TRUE(backup.state().status);
  EXPECT_EQ(backup.state().status->auto_backup, BackupStatus::Auto::On);
  EXPECT_TRUE(backup.state().status->last_ok_at);
  EXPECT_EQ(backup.state().auto_failures, 0u);
  // The newest snapshot in the cloud (older ones are pruned by varo's own
  // retention, so their count says little).
  auto newest = [&] {
    auto s = nlohmann::json::parse(env.run({"backup", "list", "--json"}).out, nullptr, false);
    if (!s.is_object() || !s.contains("snapshots") || s["snapshots"].empty()) return std::string();
    std::string id;
    // Starts below 0 so that a snapshot without a time, read as 0, can still be chosen. A list
    // that is unreadable or empty gives an empty id.
    int64_t best = -1;
    for (const auto& snap : s["snapshots"])
      if (snap.value("time_ms", int64_t{0}) > best) {
        best = snap.value("time_ms", int64_t{0});
        id = snap.value("id", "");
      }
    return id;
  };
  auto first = newest();
  EXPECT_FALSE(first.empty());
  // A new note, then the next period.
  auto second = env.write("b.md", "# 第二篇\n\n又一段。\n");
  ASSERT_EQ(env.run({"library", "add", lib.string(), second.string(), "--json"}).exit_code, 0);
  // The first run was due at second 120, so the next is due at 1920. This stops one second short
  // of it; adding the note took no time on the fake clock.
  seconds_pass(1799);
  EXPECT_EQ(host.ends.size(), 1u);
  seconds_pass(1);
  ASSERT_EQ(host.ends.size(), 2u);
  EXPECT_EQ(host.ends[1], (BackupRunEnd{BackupK::Done, {}}));
  auto second_snapshot = newest();
  EXPECT_NE(second_snapshot, first) << "the second period backed the new note up";
  // Switched off, the timer still starts the run and varo skips it.
  backup.auto_set(false);
  // Carries out the switch without moving the clock, so the next run is still due a full 1800
  // seconds after the second one.
  host.pump();
  EXPECT_EQ(backup.state().status->auto_backup, BackupStatus::Auto::Off);
  seconds_pass(1800);
  ASSERT_EQ(host.ends.size(), 3u);
  EXPECT_EQ(host.ends[2], (BackupRunEnd{BackupK::Note, "auto_off"}));
  EXPECT_EQ(newest(), second_snapshot);
  // "开启并备份": switched on, then a manual run at once.
  backup.auto_set(true, true);
  // One pump covers the switch, the manual run it leads to and the status read after that. The
  // clock stands still, so the fourth run cannot be a periodic one.
  host.pump();
  ASSERT_EQ(host.ends.size(), 4u);
  EXPECT_EQ(host.ends[3], (BackupRunEnd{BackupK::Done, {}}));
  EXPECT_FALSE(backup.state().message);
}

}  // namespace
}  // namespace varo_desktop::upkeep
