#include "desktop/upkeep/index_sync.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <thread>

#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::upkeep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using IndexSyncK = platform::WatchEvent::Kind;

// Records what the sync asks of the window; runs are settled by the test.
struct Host : IndexSyncHost {
  std::vector<uint64_t> runs;
  std::vector<fs::path> fills, watch_starts;
  std::vector<bool> rewatches;
  int reloads = 0, tickers = 0;
  std::vector<std::string> lines;
  void spawn_index_run(const fs::path&, uint64_t run) override { runs.push_back(run); }
  void spawn_body_fill(const fs::path& l) override { fills.push_back(l); }
  void spawn_watch_start(const fs::path& l, bool rewatch) override {
    watch_starts.push_back(l);
    rewatches.push_back(rewatch);
  }
  void start_ticking() override { ++tickers; }
  void reload_page() override { ++reloads; }
  void diagnostic(const std::string& line) override { lines.push_back(line); }
};

// A watch record with a live watcher over an empty folder (the tests drive
// the shared values themselves).
LibraryWatch live_watch(platform::Clock& clock, const fs::path& dir) {
  auto w = watch_start_work(dir, clock);
  EXPECT_TRUE(w.watcher);
  return w;
}

IndexOutcome revision(int64_t r) { return {IndexOutcome::Kind::Revision, r, 0, false}; }
cli::Result<IndexOutcome> ok(IndexOutcome o) { return o; }
cli::Result<IndexOutcome> index_sync_failed() { return cli::RunError::simple(cli::RunError::Kind::Timeout); }

struct Rig {
  platform::TempDir dir;
  platform::FakeClock clock;
  Host host;
  IndexSync sync{host, clock};
  fs::path lib = dir.path();
  Rig() { clock.advance(hours(1)); }
  // Opens the library and adopts its watch; the adoption's first run settles.
  void open_watched() {
    sync.set_library(lib);
    sync.watch_started(live_watch(clock, lib), lib, false);
    sync.run_finished(ok(revision(1)), host.runs.back());
  }
  void seconds_pass(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(seconds(1));
      sync.tick();
    }
  }
  void change_now() {
    auto& shared = *sync.state_for_tests().watch->shared;
    shared.last_change_ms = duration_cast<milliseconds>(clock.steady_now() - shared.started).count();
  }
};

TEST(IndexSyncTick, ABurstOfChangesAsksForOneRunThreeQuietSecondsAfterTheLast) {
  Rig r;
  r.open_watched();
  ASSERT_EQ(r.host.runs.size(), 1u);
  EXPECT_EQ(r.host.tickers, 1);
  r.seconds_pass(40);  // out of the 30-second window of the adoption's run
  // Saved every second for ten seconds.
  for (int i = 0; i < 10; ++i) {
    r.change_now();
    r.seconds_pass(1);
  }
  EXPECT_EQ(r.host.runs.size(), 1u);
  r.seconds_pass(1);  // two seconds after the last save
  EXPECT_EQ(r.host.runs.size(), 1u) << "no run before three quiet seconds";
  r.seconds_pass(1);
  EXPECT_EQ(r.host.runs.size(), 2u);
  r.seconds_pass(5);
  EXPECT_EQ(r.host.runs.size(), 2u);
}

TEST(IndexSyncTick, HeldFolderChangesWaitForThirtySecondsAfterTheLastOne) {
  Rig r;
  r.open_watched();  // the adoption's run counts as a folder-change run
  r.seconds_pass(5);
  r.change_now();
  r.seconds_pass(3);  // the quiet period ends 8 s after the first run started
  EXPECT_TRUE(r.sync.state().change_pending);
  EXPECT_EQ(r.host.runs.size(), 1u);
  r.seconds_pass(21);
  EXPECT_EQ(r.host.runs.size(), 1u);
  r.seconds_pass(1);  // 30 s after the first run started
  EXPECT_EQ(r.host.runs.size(), 2u);
  EXPECT_FALSE(r.sync.state().change_pending);
  // A change seen while a run is in flight asks for a re-run instead.
  r.seconds_pass(31);
  r.change_now();
  r.seconds_pass(3);
  EXPECT_TRUE(r.sync.state().rerun_requested);
  r.sync.run_finished(ok(revision(2)), 2);
  EXPECT_EQ(r.host.runs.size(), 3u) << "the re-run starts from the completion";
}

TEST(IndexSyncTick, PeriodicRunsFollowTheLastRunsLength) {
  struct Case {
    int run_secs, interval;
  } cases[] = {{10, 600}, {100, 2000}, {400, 3600}, {0, 600}};
  for (const auto& c : cases) {
    Rig r;
    r.sync.set_library(r.lib);
    r.sync.watch_started(live_watch(r.clock, r.lib), r.lib, false);
    r.clock.advance(seconds(c.run_secs));
    r.sync.run_finished(ok(revision(1)), 1);
    EXPECT_EQ(periodic_interval(seconds(c.run_secs)), seconds(c.interval));
    r.sync.state_for_tests().window_active = true;
    r.clock.advance(seconds(c.interval - 1));
    r.sync.tick();
    EXPECT_EQ(r.host.runs.size(), 1u) << c.run_secs;
    r.clock.advance(seconds(1));
    r.sync.tick();
    EXPECT_EQ(r.host.runs.size(), 2u) << c.run_secs;
    EXPECT_TRUE(r.sync.state().periodic);
  }
  // A window in the background runs none, however long it waits; once it
  // is active again the due run comes at the next tick.
  Rig r;
  r.sync.set_library(r.lib);
  r.sync.watch_started(live_watch(r.clock, r.lib), r.lib, false);
  r.sync.run_finished(ok(revision(1)), 1);
  r.clock.advance(hours(2));
  r.sync.tick();
  EXPECT_EQ(r.host.runs.size(), 1u);
  r.sync.state_for_tests().window_active = true;
  r.sync.tick();
  EXPECT_EQ(r.host.runs.size(), 2u);
  EXPECT_EQ(periodic_interval(Duration::max()), seconds(3600));
}

TEST(IndexSyncTick, RemovingTheWatcherStopsTheTickAndARewatchIsAskedFor) {
  Rig r;
  r.open_watched();
  EXPECT_TRUE(r.sync.tick());
  r.sync.state_for_tests().watch->shared->rewatch = true;
  EXPECT_TRUE(r.sync.tick());
  ASSERT_EQ(r.host.rewatches.size(), 2u);
  EXPECT_TRUE(r.host.rewatches.back());
  // A failed rewatch keeps the adopted watcher.
  r.sync.watch_started(LibraryWatch{}, r.lib, true);
  EXPECT_TRUE(r.sync.state().watch);
  r.sync.state_for_tests().watch.reset();
  EXPECT_FALSE(r.sync.tick());
  EXPECT_FALSE(r.sync.state().ticking);
}

TEST(IndexSyncRun, RequestsDuringARunYieldOneRerunAndActivationsNone) {
  Rig r;
  r.sync.set_library(r.lib);
  r.sync.refresh(Refresh::Settled);
  ASSERT_EQ(r.host.runs.size(), 1u);
  r.sync.refresh(Refresh::Activated);
  r.sync.refresh(Refresh::Views);
  EXPECT_FALSE(r.sync.state().rerun_requested);
  r.sync.refresh(Refresh::Settled);
  r.sync.refresh(Refresh::Change);
  r.sync.refresh(Refresh::FolderOps);
  EXPECT_EQ(r.host.runs.size(), 1u);
  // The run that ends with a re-run owed neither books its revision nor reloads.
  r.sync.run_finished(ok(revision(7)), 1);
  EXPECT_EQ(r.host.runs.size(), 2u);
  EXPECT_EQ(r.host.reloads, 0);
  EXPECT_FALSE(r.sync.state().revision);
  r.sync.run_finished(ok(revision(7)), 2);
  EXPECT_EQ(r.host.reloads, 1);
  EXPECT_EQ(r.sync.state().revision, 7);
  EXPECT_EQ(r.host.runs.size(), 2u);
  // An activation within three minutes of the last run asks for nothing.
  r.clock.advance(seconds(179));
  r.sync.refresh(Refresh::Activated);
  EXPECT_EQ(r.host.runs.size(), 2u);
  r.clock.advance(seconds(1));
  r.sync.refresh(Refresh::Activated);
  EXPECT_EQ(r.host.runs.size(), 3u);
}

TEST(IndexSyncRun, RevisionsDecideWhetherAPeriodicRunReloads) {
  Rig r;
  r.open_watched();  // revision 1, reloaded
  r.sync.state_for_tests().window_active = true;
  EXPECT_EQ(r.host.reloads, 1);
  auto periodic = [&](cli::Result<IndexOutcome> result) {
    r.clock.advance(seconds(3600));
    r.sync.tick();
    EXPECT_TRUE(r.sync.state().periodic);
    r.sync.run_finished(result, r.host.runs.back());
  };
  periodic(ok(revision(1)));
  EXPECT_EQ(r.host.reloads, 1) << "the same revision after a periodic run";
  periodic(ok(revision(2)));
  EXPECT_EQ(r.host.reloads, 2);
  periodic(ok(IndexOutcome{}));  // plain: forgets the revision
  EXPECT_EQ(r.host.reloads, 3);
  EXPECT_FALSE(r.sync.state().revision);
  periodic(ok(revision(2)));
  EXPECT_EQ(r.host.reloads, 4) << "the first revision after none always reloads";
  // A requested run with the same revision reloads.
  r.clock.advance(seconds(60));
  r.sync.refresh(Refresh::Settled);
  r.sync.run_finished(ok(revision(2)), r.host.runs.back());
  EXPECT_EQ(r.host.reloads, 5);
  // Busy: a success that forgets the revision, reloads and fills nothing.
  r.sync.refresh(Refresh::Settled);
  r.sync.run_finished(ok(IndexOutcome{IndexOutcome::Kind::Busy, 0, 5, true}), r.host.runs.back());
  EXPECT_EQ(r.host.reloads, 6);
  EXPECT_FALSE(r.sync.state().revision);
  EXPECT_TRUE(r.host.fills.empty());
}

TEST(IndexSyncRun, FailuresAreCountedWrittenFiveTimesAndBackedOff) {
  Rig r;
  r.sync.set_library(r.lib);
  for (int i = 1; i <= 7; ++i) {
    r.clock.advance(seconds(400));
    r.sync.refresh(Refresh::Settled);
    r.sync.run_finished(index_sync_failed(), r.host.runs.back());
    EXPECT_EQ(r.sync.state().failures, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(r.host.lines.size(), 5u);
  EXPECT_EQ(r.host.lines[0].rfind("后台对账没做完：", 0), 0u);
  EXPECT_EQ(r.host.reloads, 7) << "the page shows the index as it is";
  // Views wait 300 s after the fifth failure and more.
  auto runs = r.host.runs.size();
  r.clock.advance(seconds(299));
  r.sync.refresh(Refresh::Views);
  EXPECT_EQ(r.host.runs.size(), runs);
  r.clock.advance(seconds(1));
  r.sync.refresh(Refresh::Views);
  EXPECT_EQ(r.host.runs.size(), runs + 1);
  r.sync.run_finished(ok(revision(3)), r.host.runs.back());
  EXPECT_EQ(r.sync.state().failures, 0u);
  r.sync.refresh(Refresh::Settled);
  r.sync.run_finished(index_sync_failed(), r.host.runs.back());
  EXPECT_EQ(r.host.lines.size(), 6u) << "after a success failures are written again";
  // One failure: views wait 30 s.
  r.clock.advance(seconds(29));
  runs = r.host.runs.size();
  r.sync.refresh(Refresh::Views);
  EXPECT_EQ(r.host.runs.size(), runs);
}

TEST(IndexSyncRun, BodyFillsOnePerLibrary) {
  Rig r;
  r.sync.set_library(r.lib);
  auto owed = [](uint64_t bodies, bool initials) {
    return ok(IndexOutcome{IndexOutcome::Kind::Revision, 1, bodies, initials});
  };
  r.sync.refresh(Refresh::Settled);
  r.sync.run_finished(owed(3, false), 1);
  r.sync.refresh(Refresh::Settled);
  r.sync.run_finished(owed(3, false), 2);
  EXPECT_EQ(r.host.fills.size(), 1u) << "a fill in flight is not started twice";
  // Another library's fill is superseded in the record, and the old fill's
  // end leaves the new one's mark alone.
  fs::path other = r.lib / "other";
  r.sync.set_library(other);
  r.sync.refresh(Refresh::Settled);
  r.sync.run_finished(owed(0, true), 3);
  ASSERT_EQ(r.host.fills.size(), 2u);
  EXPECT_EQ(r.host.fills[1], other);
  int reloads = r.host.reloads;
  r.sync.body_fill_finished(cli::RunError::simple(cli::RunError::Kind::Timeout), r.lib);
  EXPECT_EQ(r.sync.state().body_fill_path, other);
  EXPECT_EQ(r.host.lines.back().rfind("后台补正文没做完：", 0), 0u);
  EXPECT_EQ(r.host.reloads, reloads + 1);
  r.sync.body_fill_finished(std::vector<std::string>{}, other);
  EXPECT_FALSE(r.sync.state().body_fill_path);
  // No library: no run is spawned; the request is booked as finished.
  r.sync.set_library(std::nullopt);
  r.sync.refresh(Refresh::Settled);
  EXPECT_EQ(r.host.runs.size(), 3u);
}

TEST(IndexSyncWatch, ALaterLibrarysStartSupersedesAnEarlierOne) {
  Rig r;
  fs::path a = r.lib / "a", b = r.lib / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  r.sync.set_library(a);
  r.sync.set_library(b);
  ASSERT_EQ(r.host.watch_starts.size(), 2u);
  r.sync.watch_started(live_watch(r.clock, a), a, false);
  EXPECT_FALSE(r.sync.state().watch);
  r.sync.watch_started(live_watch(r.clock, b), b, false);
  ASSERT_TRUE(r.sync.state().watch);
  EXPECT_EQ(r.sync.state().watched_path, b);
  // A second ensure for the watched library starts nothing; safe mode none.
  r.sync.set_library(b);
  EXPECT_EQ(r.host.watch_starts.size(), 2u);
  Host safe_host;
  IndexSync safe(safe_host, r.clock, true);
  safe.set_library(b);
  safe.refresh(Refresh::Activated);
  EXPECT_TRUE(safe_host.watch_starts.empty());
  EXPECT_EQ(safe_host.runs.size(), 1u);
}

TEST(IndexSyncWatch, WhichChangesCount) {
  std::vector<fs::path> roots{"/lib", "/real/lib"};
  struct Case {
    const char* path;
    bool counts, rewatch;
  } cases[] = {
      {"/lib/docs/2024/a.md", true, false},
      {"/lib/cards/x.md", true, false},
      {"/real/lib/topics/t/_index.md", true, false},  // reported under the resolved path
      {"/lib/topics", true, true},
      {"/lib/docs/.DS_Store", false, false},
      {"/lib/docs/~$report.docx", false, false},
      {"/lib/docs/._photo.jpg", false, false},
      {"/lib/docs/paper.pdf.icloud", false, false},
      {"/lib/docs/Icon\r", false, false},
      {"/lib/docs/Icon", true, false},
      {"/lib/notes.md", false, false},
      {"/lib/.varo/index.db", false, false},
      {"/elsewhere/docs/a.md", false, false},
      {"/lib//docs///b.md", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watch_path_counts(roots, c.path), c.counts) << c.path;
    EXPECT_EQ(watch_path_rewatch(roots, c.path), c.rewatch) << c.path;
  }
  struct KindCase {
    IndexSyncK kind;
    const char* path;
    uint64_t change;  // 0 none
    bool rewatch;
  } kinds[] = {
      {IndexSyncK::ModifyMetadata, "/lib/docs/a.md", 0, false},
      {IndexSyncK::Access, "/lib/docs/a.md", 0, false},
      {IndexSyncK::Other, "/lib/docs/a.md", 0, false},
      {IndexSyncK::ModifyRename, "/lib/cards/a.md", 5000, false},
      {IndexSyncK::Remove, "/lib/docs/a.md", 5000, false},
      {IndexSyncK::Create, "/lib/topics", 5000, true},
  };
  for (const auto& c : kinds) {
    WatchShared shared;
    shared.started = Instant{} + seconds(10);
    watch_event_filter(roots, shared, {c.kind, {c.path}}, Instant{} + seconds(15));
    EXPECT_EQ(shared.last_change_ms.load(), c.change) << c.path;
    EXPECT_EQ(shared.rewatch.load(), c.rewatch) << c.path;
  }
  // The latest change wins; an earlier reading never lowers it; a clock
  // reading before the start counts as 1.
  WatchShared shared;
  shared.started = Instant{} + seconds(10);
  watch_event_filter(roots, shared, {IndexSyncK::Create, {"/lib/docs/a"}}, Instant{} + seconds(12));
  watch_event_filter(roots, shared, {IndexSyncK::Create, {"/lib/docs/b"}}, Instant{} + seconds(11));
  EXPECT_EQ(shared.last_change_ms.load(), 2000u);
  WatchShared early;
  early.started = Instant{} + seconds(10);
  watch_event_filter(roots, early, {IndexSyncK::Create, {"/lib/docs/a"}}, Instant{});
  EXPECT_EQ(early.last_change_ms.load(), 1u);
}

TEST(IndexSyncWatch, ResultLinesReadAsOutcomes) {
  struct Case {
    std::vector<std::string> lines;
    IndexOutcome::Kind kind;
    int64_t revision;
    uint64_t bodies;
    bool initials;
  } cases[] = {
      {{}, IndexOutcome::Kind::Plain, 0, 0, false},
      {{R"({"type":"result","revision":17,"body_total":4})"}, IndexOutcome::Kind::Revision, 17, 4, false},
      {{R"({"type":"result","busy":true,"revision":3})"}, IndexOutcome::Kind::Busy, 0, 0, false},
      {{R"({"type":"result","busy":false,"initials_pending":true})"}, IndexOutcome::Kind::Plain, 0, 0, true},
      {{R"({"busy":false})", R"({"busy":true})"}, IndexOutcome::Kind::Busy, 0, 0, false},
      // The first value that fits wins; fractions and numbers past the
      // signed range are passed over, never wrapped.
      {{R"({"revision":1.5})", R"({"revision":7})", R"({"revision":9})"},
       IndexOutcome::Kind::Revision,
       7,
       0,
       false},
      {{R"({"revision":-3})"}, IndexOutcome::Kind::Revision, -3, 0, false},
      {{R"({"revision":18446744073709551615})"}, IndexOutcome::Kind::Plain, 0, 0, false},
      {{R"({"body_total":-1})", R"({"body_total":2})", R"({"body_total":5})"},
       IndexOutcome::Kind::Plain,
       0,
       2,
       false},
      {{R"({"body_total":-1})", "[]", R"("text")"}, IndexOutcome::Kind::Plain, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto o = index_outcome_read(c.lines);
    EXPECT_EQ(o.kind, c.kind);
    if (o.kind == IndexOutcome::Kind::Revision) {
      EXPECT_EQ(o.revision, c.revision);
    }
    if (o.kind != IndexOutcome::Kind::Busy) {
      EXPECT_EQ(o.body_total, c.bodies);
      EXPECT_EQ(o.initials_pending, c.initials);
    }
  }
  EXPECT_EQ(index_run_args("/l", false),
            (std::vector<std::string>{"library", "index", "/l", "--progress", "ndjson", "--no-bodies"}));
  EXPECT_EQ(index_run_args("/l", true),
            (std::vector<std::string>{"library", "index", "/l", "--bodies-only", "--progress", "ndjson"}));
}

// The real watcher and the real program: a note saved into the library's
// folder by another program is seen, and the reconciliation the tick asks
// for takes it into the index, where the listing shows it.
TEST(IndexSyncEndToEnd, AFileSavedOutsideTheProgramReachesTheIndex) {
  varo_desktop::testing::TestLibrary l;
  ASSERT_TRUE(l.ready());
  varo_desktop::testing::ScopedEnv env(l.env.env);
  auto& clock = platform::system_clock();
  struct Queue : IndexSyncHost {
    std::deque<std::function<void()>> jobs;
    IndexSync* sync = nullptr;
    fs::path program = varo::testing::varo_program();
    int reloads = 0;
    void spawn_index_run(const fs::path& lib, uint64_t run) override {
      jobs.push_back([this, lib, run] { sync->run_finished(index_sync_work(lib, program), run); });
    }
    void spawn_body_fill(const fs::path& lib) override {
      jobs.push_back([this, lib] { sync->body_fill_finished(body_fill_work(lib, program), lib); });
    }
    void spawn_watch_start(const fs::path& lib, bool rewatch) override {
      jobs.push_back([this, lib, rewatch] {
        sync->watch_started(watch_start_work(lib, platform::system_clock()), lib, rewatch);
      });
    }
    void start_ticking() override {}
    void reload_page() override { ++reloads; }
    void diagnostic(const std::string&) override {}
    void pump() {
      while (!jobs.empty()) {
        auto j = std::move(jobs.front());
        jobs.pop_front();
        j();
      }
    }
  } host;
  IndexSync sync(host, clock);
  host.sync = &sync;
  sync.set_library(l.lib);
  host.pump();
  ASSERT_TRUE(sync.state().watch);
  EXPECT_FALSE(sync.state().running);
  // Outside the 30-second window of the adoption's run.
  sync.state_for_tests().change_started_at = clock.steady_now() - seconds(60);
  fs::create_directories(l.lib / "docs/2026/2026-01/2026-01-02/fresh");
  std::ofstream(l.lib / "docs/2026/2026-01/2026-01-02/fresh/fresh.md") << "# 新加的笔记\n\n外面写进来的。\n";
  // Wait (bounded) for the watcher to see it, then for the quiet period.
  auto& shared = *sync.state().watch->shared;
  for (int i = 0; i < 200 && shared.last_change_ms.load() == 0; ++i)
    std::this_thread::sleep_for(milliseconds(25));
  ASSERT_NE(shared.last_change_ms.load(), 0u);
  int reloads = host.reloads;
  for (int i = 0; i < 100 && host.jobs.empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    sync.tick();
  }
  ASSERT_FALSE(host.jobs.empty()) << "the tick asked for a run";
  host.pump();
  EXPECT_GT(host.reloads, reloads);
  auto list = l.env.run({"library", "list", l.lib.string(), "--cached", "--json"});
  EXPECT_NE(list.out.find("fresh/fresh.md"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace varo_desktop::upkeep
