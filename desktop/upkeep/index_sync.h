// Keeping the library index in step with the library folder: a folder
// watch that records when files under "docs", "cards" or "topics" change,
// a one-second tick that asks for a reconciliation run three quiet seconds
// after the last change (and now and then by itself), the rules that space
// requested runs, and the run's completion with its re-run, page reload and
// body fill. The state is touched on the window thread only; the watcher's
// thread shares two atomics with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "libs/platform/clock.h"
#include "libs/platform/folder_watch.h"

namespace varo_desktop::upkeep {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// ---- the folder watch ----

// What the watcher's thread and the tick share.
struct WatchShared {
  Instant started;
  // 0: no change waiting; else milliseconds after `started` (at least 1) of
  // the latest change.
  std::atomic<uint64_t> last_change_ms{0};
  // A "docs", "cards" or "topics" folder appeared in the library folder.
  std::atomic<bool> rewatch{false};
};

struct LibraryWatch {
  std::shared_ptr<WatchShared> shared = std::make_shared<WatchShared>();
  std::unique_ptr<platform::FolderWatcher> watcher;  // none when the set-up failed
  std::vector<std::string> diagnostics;              // lines for the error stream
};

// Whether a changed path counts (its first component below a root is
// "docs", "cards" or "topics" and its name is not another tool's litter),
// and whether it is a new watched folder right in the library folder.
bool watch_path_counts(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);
bool watch_path_rewatch(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);
// One delivery of the watcher, on its thread: raises `last_change_ms` or
// sets `rewatch`. `now` is the watcher thread's reading of the clock.
void watch_event_filter(const std::vector<std::filesystem::path>& roots, WatchShared& shared,
                        const platform::WatchEvent& event, Instant now);
// Sets up a watcher over the library folder (flat) and its "docs", "cards"
// and "topics" folders (recursive), on the background executor.
LibraryWatch watch_start_work(const std::filesystem::path& library, platform::Clock& clock);

// ---- a reconciliation run ----

struct IndexOutcome {
  enum class Kind : uint8_t { Plain, Revision, Busy };
  Kind kind = Kind::Plain;
  int64_t revision = 0;
  uint64_t body_total = 0;
  bool initials_pending = false;
};
// The outcome of a run's result events (JSON texts).
IndexOutcome index_outcome_read(const std::vector<std::string>& results);
std::vector<std::string> index_run_args(const std::filesystem::path& library, bool bodies_only);
inline constexpr uint64_t kIndexRunSecs = 14400;
// `program` none: the varo beside the desktop.
cli::Result<IndexOutcome> index_sync_work(const std::filesystem::path& library,
                                          const std::optional<std::filesystem::path>& program = {});
cli::Result<std::vector<std::string>> body_fill_work(
    const std::filesystem::path& library, const std::optional<std::filesystem::path>& program = {});

// Why a reconciliation is asked for.
enum class Refresh : uint8_t { Settled = 0, Activated = 1, Views = 2, Change = 3, FolderOps = 4 };

// ---- the state and its operations ----

struct IndexSyncState {
  bool running = false, rerun_requested = false, change_pending = false, periodic = false;
  bool ticking = false, window_active = false;
  uint32_t failures = 0;
  std::optional<Instant> started_at, finished_at, change_started_at;
  Duration last_duration{};
  std::optional<int64_t> revision;
  std::optional<std::filesystem::path> body_fill_path;
  std::optional<std::filesystem::path> watched_path, watch_request;
  std::unique_ptr<LibraryWatch> watch;
  uint64_t sync_run = 0;
};

// What the window does for the index sync: spawn the background parts and
// reload what it shows. Each spawn hands its result back through the
// matching `IndexSync` method on the window thread.
class IndexSyncHost {
 public:
  virtual ~IndexSyncHost() = default;
  virtual void spawn_index_run(const std::filesystem::path& library, uint64_t run) = 0;
  virtual void spawn_body_fill(const std::filesystem::path& library) = 0;
  virtual void spawn_watch_start(const std::filesystem::path& library, bool rewatch) = 0;
  // The tick loop: `tick()` once a second until it answers false.
  virtual void start_ticking() = 0;
  // Reloads the page on screen (Home, Materials, Topics, Cards, a topic).
  virtual void reload_page() = 0;
  virtual void diagnostic(const std::string& line) = 0;
};

class IndexSync {
 public:
  // `safe_mode`: no watcher and no tick.
  IndexSync(IndexSyncHost& host, platform::Clock& clock, bool safe_mode = false)
      : host_(host), clock_(clock), safe_mode_(safe_mode) {}

  // The open library changed (none: no library).
  void set_library(std::optional<std::filesystem::path> library);
  // Asks for a reconciliation run under the rules of its reason.
  void refresh(Refresh reason);
  void window_activated(bool active);
  // Completions, on the window thread.
  void run_finished(const cli::Result<IndexOutcome>& result, uint64_t run);
  void body_fill_finished(const cli::Result<std::vector<std::string>>& result,
                          const std::filesystem::path& library);
  void watch_started(LibraryWatch watch, const std::filesystem::path& library, bool rewatch);
  // The one-second tick; false when the ticking ends.
  bool tick();

  const IndexSyncState& state() const { return s_; }
  IndexSyncState& state_for_tests() { return s_; }

 private:
  void start_run();  // callers set `running` and `started_at` first
  void watch_ensure(const std::filesystem::path& library);
  void folder_change_request(Instant now);
  IndexSyncHost& host_;
  platform::Clock& clock_;
  bool safe_mode_;
  std::optional<std::filesystem::path> library_;
  IndexSyncState s_;
};

// The periodic run's interval after a run that took `last`.
std::chrono::seconds periodic_interval(Duration last);

}  // namespace varo_desktop::upkeep
