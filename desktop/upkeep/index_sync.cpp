/*
 * Turns file system events and window requests into spaced index runs. On the watcher's thread,
 * events are filtered down to a time stamp and a rewatch flag; on the window thread, `tick` reads
 * both and decides whether a run is due. A run goes out through the host and comes back through
 * `run_finished`, which settles the re-run, the reload and the body fill. The `running` flag gates
 * the starts, so requests made during a run collapse into at most one re-run.
 */
#include "desktop/upkeep/index_sync.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "desktop/cli/live.h"
#include "desktop/open_files.h"

namespace varo_desktop::upkeep {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The event filter and the watcher set-up both read this list, so a name added here is watched and
// counted alike.
constexpr const char* kWatched[] = {"docs", "cards", "topics"};

bool is_watched_name(const std::string& name) {
  for (const char* w : kWatched)
    if (name == w) return true;
  return false;
}

// Other tools' litter: Finder's folder records and icons, office lock
// files, resource forks, cloud placeholders.
bool litter(const std::string& name) {
  if (name == ".DS_Store" || name == "Icon\r") return true;
  if (name.rfind("._", 0) == 0 || name.rfind("~$", 0) == 0) return true;
  // The size test comes first because `size() - 7` would wrap for a shorter name and make
  // `compare` throw.
  return name.size() >= 7 && name.compare(name.size() - 7, 7, ".icloud") == 0;
}

// The path below `root`, component by component; none when outside it.
std::optional<std::vector<std::string>> below(const fs::path& root, const fs::path& path) {
  std::vector<std::string> r, p;
  for (const auto& c : root.lexically_normal())
    if (!c.empty() && c != ".") r.push_back(c.string());
  for (const auto& c : path.lexically_normal())
    if (!c.empty() && c != ".") p.push_back(c.string());
  if (!r.empty() && r.back().empty()) r.pop_back();
  // Whole components are compared, so "/lib2/docs" is not below "/lib". The size test keeps
  // `std::equal` from reading past the end of `p`.
  if (p.size() < r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  return std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

bool secs_since_below(Instant from, Instant now, int64_t secs) {
  // A clock that went back counts as "not yet".
  return now < from || duration_cast<seconds>(now - from).count() < secs;
}

}  // namespace

// ---- the folder watch ----

bool watch_path_counts(const std::vector<fs::path>& roots, const fs::path& path) {
  for (const auto& root : roots) {
    auto rel = below(root, path);
    if (!rel || rel->empty() || !is_watched_name(rel->front())) continue;
    // The watched folder itself (one component) skips the litter test. Below it the last component
    // alone is tested.
    if (rel->size() > 1 && litter(rel->back())) continue;
    return true;
  }
  return false;
}

bool watch_path_rewatch(const std::vector<fs::path>& roots, const fs::path& path) {
  for (const auto& root : roots) {
    auto rel = below(root, path);
    if (rel && rel->size() == 1 && is_watched_name(rel->front())) return true;
  }
  return false;
}

void watch_event_filter(const std::vector<fs::path>& roots, WatchShared& shared,
                        const platform::WatchEvent& event, Instant now) {
  using K = platform::WatchEvent::Kind;
  // The library folder is watched flat, so a "docs" that appears later has no recursive watch
  // until the tick acts on this flag.
  if (event.kind == K::Create || event.kind == K::ModifyRename) {
    for (const auto& p : event.paths)
      if (watch_path_rewatch(roots, p)) {
        shared.rewatch.store(true);
        break;
      }
  }
  bool counts = event.kind == K::Create || event.kind == K::Remove || event.kind == K::ModifyAny ||
                event.kind == K::ModifyData || event.kind == K::ModifyRename;
  if (!counts) return;
  for (const auto& p : event.paths) {
    if (!watch_path_counts(roots, p)) continue;
    uint64_t ms = now < shared.started ? 0 : duration_cast<milliseconds>(now - shared.started).count();
    // Zero is reserved for "no change waiting", so a change in the first millisecond, or one read
    // before `started`, is stored as 1.
    ms = std::max<uint64_t>(ms, 1);
    uint64_t cur = shared.last_change_ms.load();
    // Raises the stamp without ever lowering it: with 2000 stored, a reading of 1000 leaves 2000.
    // A failed exchange refreshes `cur`, so a reset to 0 by the tick in between is seen and the
    // stamp is written again.
    while (cur < ms && !shared.last_change_ms.compare_exchange_weak(cur, ms)) {
    }
    return;
  }
}

LibraryWatch watch_start_work(const fs::path& library, platform::Clock& clock) {
  LibraryWatch w;
  // Must be set before the watcher exists, since its callback reads `started` on another thread
  // without a lock.
  w.shared->started = clock.steady_now();
  std::vector<fs::path> roots{library};
  std::error_code ec;
  auto canonical = fs::canonical(library, ec);
  // Events may arrive under the resolved path when the library is reached through a link, so both
  // spellings serve as roots.
  if (!ec && !same_path(canonical, library)) roots.push_back(canonical);
  std::string error;
  // The callback holds its own reference, so the shared values outlive any move or replacement of
  // the LibraryWatch. The clock is captured by reference and must outlive the watcher.
  auto shared = w.shared;
  auto watcher = platform::FolderWatcher::create(
      [roots, shared, &clock](const platform::WatchEvent& e, const std::string& err) {
        if (!err.empty()) return;  // an overflow: the next change or activation catches up
        watch_event_filter(roots, *shared, e, clock.steady_now());
      },
      error);
  if (!watcher) {
    w.diagnostics.push_back("库目录监听起不来，只靠回到前台补对账：" + error);
    return w;
  }
  error = watcher->watch(library, false);
  if (!error.empty()) {
    w.diagnostics.push_back("库目录监听起不来，只靠回到前台补对账：" + error);
    return w;
  }
  for (const char* name : kWatched) {
    auto folder = library / name;
    // A folder that does not exist yet is no error: its creation shows up in the flat watch and
    // leads to a rewatch.
    if (!fs::is_directory(folder, ec)) continue;
    error = watcher->watch(folder, true);
    if (!error.empty())
      w.diagnostics.push_back(folder.string() + " 监听不上，那里的增删靠回到前台补对账：" + error);
  }
  w.watcher = std::move(watcher);
  return w;
}

// ---- a reconciliation run ----

IndexOutcome index_outcome_read(const std::vector<std::string>& results) {
  IndexOutcome o;
  bool revision = false, bodies = false;
  for (const auto& text : results) {
    // With exceptions off, malformed text yields a discarded value, which fails the object test
    // and is skipped.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) continue;
    if (auto it = j.find("busy"); it != j.end() && it->is_boolean() && it->get<bool>()) {
      // Busy wins over whatever earlier lines gave. Their values may remain in `o`, so callers
      // must check `kind` first.
      o.kind = IndexOutcome::Kind::Busy;
      return o;
    }
    // The first value that fits counts; a number past the signed range
    // (which would wrap) or a fraction is passed over.
    if (auto it = j.find("revision");
        !revision && it != j.end() && it->is_number_integer() &&
        (it->is_number_unsigned() ? it->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())
                                  : true)) {
      revision = true;
      o.revision = it->get<int64_t>();
    }
    if (auto it = j.find("body_total"); !bodies && it != j.end() && it->is_number_unsigned()) {
      bodies = true;
      o.body_total = it->get<uint64_t>();
    }
    if (auto it = j.find("initials_pending"); it != j.end() && it->is_boolean() && it->get<bool>())
      o.initials_pending = true;
  }
  o.kind = revision ? IndexOutcome::Kind::Revision : IndexOutcome::Kind::Plain;
  return o;
}

// The two modes split the work: the index run leaves bodies out, and `run_finished` asks for the
// bodies-only run when some are owed.
std::vector<std::string> index_run_args(const fs::path& library, bool bodies_only) {
  if (bodies_only) return {"library", "index", library.string(), "--bodies-only", "--progress", "ndjson"};
  return {"library", "index", library.string(), "--progress", "ndjson", "--no-bodies"};
}

namespace {

cli::Result<std::vector<std::string>> index_events(const fs::path& library, bool bodies_only,
                                                   const std::optional<fs::path>& program) {
  // Nothing cancels these runs: they end by themselves or by their limit.
  auto token = cli::new_token();
  cli::EventRun run;
  auto args = index_run_args(library, bodies_only);
  return cli::cli_run_events(args, kIndexRunSecs, token, run, program);
}

}  // namespace

cli::Result<IndexOutcome> index_sync_work(const fs::path& library, const std::optional<fs::path>& program) {
  auto r = index_events(library, false, program);
  if (!r.ok()) return std::move(r.error());
  return index_outcome_read(r.value());
}

cli::Result<std::vector<std::string>> body_fill_work(const fs::path& library,
                                                     const std::optional<fs::path>& program) {
  return index_events(library, true, program);
}

// Twenty times the last run, held between 10 minutes and an hour: 10 s gives 200 and so 600, 100 s
// gives 2000, 400 s gives 8000 and so 3600. The test before the multiplication prevents overflow.
seconds periodic_interval(Duration last) {
  auto secs = duration_cast<seconds>(last).count();
  int64_t v = secs > std::numeric_limits<int64_t>::max() / 20 ? 3600 : secs * 20;
  return seconds(std::clamp<int64_t>(v, 600, 3600));
}

// ---- the state and its operations ----

void IndexSync::set_library(std::optional<fs::path> library) {
  library_ = std::move(library);
  if (library_) watch_ensure(*library_);
}

void IndexSync::watch_ensure(const fs::path& library) {
  if (safe_mode_) return;
  if (s_.watch && s_.watched_path && same_path(*s_.watched_path, library)) return;
  if (s_.watch_request && same_path(*s_.watch_request, library)) return;
  // Recorded so that `watch_started` can recognise its answer; a later library overwrites it, and
  // the earlier answer is then dropped.
  s_.watch_request = library;
  host_.spawn_watch_start(library, false);
}

void IndexSync::start_run() {
  if (!library_) {
    // Nothing to reconcile: the run counts as finished at once.
    auto now = clock_.steady_now();
    s_.finished_at = now;
    s_.last_duration = s_.started_at && *s_.started_at <= now ? now - *s_.started_at : Duration{};
    s_.started_at.reset();
    s_.failures = 0;
    s_.running = s_.rerun_requested = s_.periodic = false;
    return;
  }
  ++s_.sync_run;
  host_.spawn_index_run(*library_, s_.sync_run);
}

void IndexSync::refresh(Refresh reason) {
  if (!library_) return;
  // A failed set-up clears its request, so each refresh with a library open also retries the
  // watch.
  watch_ensure(*library_);
  auto now = clock_.steady_now();
  if (s_.running) {
    // Someone has now asked for this run, so it loses its periodic mark and will reload the page
    // even if the revision is unchanged.
    s_.periodic = false;
    if (reason != Refresh::Activated && reason != Refresh::Views) s_.rerun_requested = true;
    return;
  }
  auto backoff_allows = [&] {
    if (s_.failures == 0 || !s_.finished_at) return true;
    static constexpr int64_t waits[] = {30, 60, 120, 240};
    // Waits run from the last finish: 30 s after one failure, 240 s after four, 300 s from the
    // fifth on. The index stays within 0 to 3 because zero failures returned above.
    int64_t wait = s_.failures >= 5 ? 300 : waits[s_.failures - 1];
    return !secs_since_below(*s_.finished_at, now, wait);
  };
  switch (reason) {
    case Refresh::Change:
      // The 30 seconds count from the start of the last folder-change run, not its end. A held
      // change is picked up by the tick.
      if (s_.change_started_at && secs_since_below(*s_.change_started_at, now, 30)) {
        s_.change_pending = true;
        return;
      }
      s_.change_started_at = now;
      break;
    case Refresh::Activated:
      if (s_.finished_at) {
        if (secs_since_below(*s_.finished_at, now, 180)) return;
        // The waits of the first three failures are shorter than 180 s, so this matters from the
        // fourth on.
        if (!backoff_allows()) return;
      }
      break;
    case Refresh::Views:
      if (!backoff_allows()) return;
      break;
    default:
      break;
  }
  s_.running = true;
  s_.started_at = now;
  s_.periodic = false;
  start_run();
}

void IndexSync::window_activated(bool active) {
  s_.window_active = active;
  if (active) refresh(Refresh::Activated);
}

void IndexSync::run_finished(const cli::Result<IndexOutcome>& result, uint64_t run) {
  (void)run;  // changes awaiting the index are not kept by this window yet
  auto now = clock_.steady_now();
  s_.finished_at = now;
  if (s_.started_at) {
    s_.last_duration = *s_.started_at <= now ? now - *s_.started_at : Duration{};
    s_.started_at.reset();
  }
  // Busy arrives as an ok result and therefore resets the failure count.
  if (result.ok())
    s_.failures = 0;
  else if (s_.failures < std::numeric_limits<uint32_t>::max())
    ++s_.failures;
  // Both flags must be copied before the next line clears them.
  bool rerun = s_.rerun_requested, was_periodic = s_.periodic;
  s_.running = s_.rerun_requested = s_.periodic = false;
  if (rerun) {
    s_.running = true;
    s_.started_at = now;
  }
  bool plain_or_revision = result.ok() && result.value().kind != IndexOutcome::Kind::Busy;
  if (!plain_or_revision) {
    // The first five failures in a row are written; later ones stay silent until a success resets
    // the count.
    if (!result.ok() && s_.failures >= 1 && s_.failures <= 5)
      host_.diagnostic("后台对账没做完：" + cli::run_error_detail(result.error()));
    if (rerun) {
      start_run();
      return;
    }
    // With no revision kept, the next periodic run cannot match and will reload.
    s_.revision.reset();
    host_.reload_page();
    return;
  }
  // This outcome is dropped, because the re-run will report a newer one.
  if (rerun) {
    start_run();
    return;
  }
  const auto& o = result.value();
  bool reload = true;
  if (o.kind == IndexOutcome::Kind::Plain) {
    s_.revision.reset();
  } else {
    // Only a periodic run that finds the stored revision again skips the reload, for example 1
    // stored and 1 returned.
    if (s_.revision && was_periodic && *s_.revision == o.revision) reload = false;
    s_.revision = o.revision;
  }
  if (reload) host_.reload_page();
  if ((o.body_total > 0 || o.initials_pending) && library_) {
    // One fill per library at a time; the mark is cleared in `body_fill_finished`.
    if (s_.body_fill_path && same_path(*s_.body_fill_path, *library_)) return;
    s_.body_fill_path = *library_;
    host_.spawn_body_fill(*library_);
  }
}

void IndexSync::body_fill_finished(const cli::Result<std::vector<std::string>>& result,
                                   const fs::path& library) {
  // A late answer for a previous library leaves the current library's mark in place.
  if (s_.body_fill_path && same_path(*s_.body_fill_path, library)) s_.body_fill_path.reset();
  if (!result.ok()) host_.diagnostic("后台补正文没做完：" + cli::run_error_detail(result.error()));
  host_.reload_page();
}

void IndexSync::folder_change_request(Instant now) {
  if (s_.running) {
    s_.periodic = false;
    s_.rerun_requested = true;
    return;
  }
  if (s_.change_started_at && secs_since_below(*s_.change_started_at, now, 30)) {
    s_.change_pending = true;
    return;
  }
  s_.change_started_at = s_.started_at = now;
  s_.running = true;
  s_.periodic = false;
  start_run();
}

void IndexSync::watch_started(LibraryWatch watch, const fs::path& library, bool rewatch) {
  for (const auto& line : watch.diagnostics) host_.diagnostic(line);
  if (!s_.watch_request || !same_path(*s_.watch_request, library)) return;  // superseded
  s_.watch_request.reset();
  if (!watch.watcher) {
    // A failed rewatch keeps the working watcher; a failed first start drops whatever was there.
    if (!rewatch) {
      s_.watch.reset();
      s_.watched_path.reset();
    }
    return;
  }
  s_.watched_path = library;
  s_.watch = std::make_unique<LibraryWatch>(std::move(watch));
  // Changes made before the new watcher was in place may have gone unseen, so adopting it counts
  // as a folder change.
  folder_change_request(clock_.steady_now());
  if (!s_.ticking) {
    s_.ticking = true;
    host_.start_ticking();
  }
}

bool IndexSync::tick() {
  auto now = clock_.steady_now();
  // 1. Three quiet seconds after the latest change.
  if (s_.watch) {
    auto& shared = *s_.watch->shared;
    uint64_t ms = shared.last_change_ms.load();
    if (ms != 0) {
      auto at = shared.started + milliseconds(ms);
      // If a newer change lands after the load, the exchange fails and that change waits out its
      // own three seconds. A stamp of 5000 is due 8 s after `started`.
      if (now >= at && now - at >= seconds(3) && shared.last_change_ms.compare_exchange_strong(ms, 0))
        refresh(Refresh::Change);
    }
  }
  // 2. A folder change held back by the 30-second rule.
  if (s_.change_pending && !s_.running) {
    if (!(s_.change_started_at && secs_since_below(*s_.change_started_at, now, 30))) {
      s_.change_pending = false;
      s_.periodic = false;
      s_.change_started_at = s_.started_at = now;
      s_.running = true;
      start_run();
    }
  }
  // 3. The periodic run, only while the window is the active one.
  if (s_.window_active && !s_.running && !s_.change_pending && s_.finished_at && now >= *s_.finished_at &&
      now - *s_.finished_at >= periodic_interval(s_.last_duration)) {
    s_.running = true;
    s_.started_at = now;
    // Must be set after any earlier request is settled, as it lets `run_finished` skip the reload.
    s_.periodic = true;
    start_run();
  }
  // 4. The watcher's upkeep.
  if (!s_.watch) {
    // Lets the next adopted watcher start the loop again.
    s_.ticking = false;
    return false;
  }
  if (s_.watch->shared->rewatch.exchange(false) && s_.watched_path) {
    // Set directly because `watch_ensure` would return early for a path that is already watched.
    s_.watch_request = *s_.watched_path;
    host_.spawn_watch_start(*s_.watched_path, true);
  }
  return true;
}

}  // namespace varo_desktop::upkeep
