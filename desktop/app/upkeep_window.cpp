/*
 * Ties the index sync and the cloud backup to Qt. Each binding hands itself to its state machine
 * as the host: the machine asks for work through the spawn methods, the work runs on the thread
 * pool, and its result returns on the window thread through a matching finished call. Timers on
 * the window thread drive the periodic part. Run numbers, generations or the library path travel
 * with much of the work, so a result can be matched to its request.
 */
#include "desktop/app/upkeep_window.h"

#include <QThreadPool>

#include <cstdio>
#include <memory>

#include "desktop/app/pool_then.h"

namespace varo_desktop {

namespace fs = std::filesystem;

IndexSyncBinding::IndexSyncBinding(QObject* parent, std::function<void()> reload, bool safe_mode)
    : QObject(parent), reload_(std::move(reload)), sync_(*this, platform::system_clock(), safe_mode) {
  ticker_.setInterval(1000);
  // A false tick stops the timer until the sync calls start_ticking again.
  QObject::connect(&ticker_, &QTimer::timeout, this, [this] {
    if (!sync_.tick()) ticker_.stop();
  });
}

// work runs on a pool thread and should capture copies; done runs on the window thread and may
// touch members.
template <class T>
void IndexSyncBinding::in_pool(std::function<T()> work, std::function<void(T)> done) {
  QPointer<IndexSyncBinding> self(this);
  QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)] {
    // The shared cell lets the queued lambda stay copyable even when T can just be moved.
    auto out = std::make_shared<T>(work());
    QMetaObject::invokeMethod(
        self.data(),
        [self, out, done] {
          if (self) done(std::move(*out));
        },
        Qt::QueuedConnection);
  });
}

void IndexSyncBinding::set_library(std::optional<fs::path> library) { sync_.set_library(std::move(library)); }

void IndexSyncBinding::spawn_index_run(const fs::path& library, uint64_t run) {
  in_pool<cli::Result<upkeep::IndexOutcome>>(
      [library] { return upkeep::index_sync_work(library); },
      [this, run](cli::Result<upkeep::IndexOutcome> r) { sync_.run_finished(r, run); });
}

// A fill carries no run number; the library path it was started for identifies it.
void IndexSyncBinding::spawn_body_fill(const fs::path& library) {
  in_pool<cli::Result<std::vector<std::string>>>(
      [library] { return upkeep::body_fill_work(library); },
      [this, library](cli::Result<std::vector<std::string>> r) { sync_.body_fill_finished(r, library); });
}

void IndexSyncBinding::spawn_watch_start(const fs::path& library, bool rewatch) {
  // The watch record holds the watcher; it moves through a shared cell.
  using Cell = std::shared_ptr<upkeep::LibraryWatch>;
  in_pool<Cell>(
      [library] {
        return std::make_shared<upkeep::LibraryWatch>(
            upkeep::watch_start_work(library, platform::system_clock()));
      },
      [this, library, rewatch](Cell w) { sync_.watch_started(std::move(*w), library, rewatch); });
}

void IndexSyncBinding::start_ticking() { ticker_.start(); }

void BackupBinding::timer_start() {
  // The schedule is reset before the ticker starts, so the first tick already sees the new due
  // time.
  backup_.timer_restart();
  ticker_.start();
}

void IndexSyncBinding::reload_page() {
  if (reload_) reload_();
}

void IndexSyncBinding::diagnostic(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Sets up three timers and starts none: the tick begins in timer_start, the stall check with a
// run, the progress copy with a run or a restore.
BackupBinding::BackupBinding(QObject* parent, std::function<void()> changed, bool safe_mode)
    : QObject(parent), changed_(std::move(changed)), backup_(*this, platform::system_clock(), safe_mode) {
  ticker_.setInterval(1000);
  QObject::connect(&ticker_, &QTimer::timeout, this, [this] { backup_.tick(); });
  stall_.setInterval(30000);
  QObject::connect(&stall_, &QTimer::timeout, this, [this] { backup_.stall_check(); });
  progress_.setInterval(500);
  QObject::connect(&progress_, &QTimer::timeout, this, [this] {
    upkeep::restore_progress_apply(ops);
    if (changed_) changed_();
  });
}

void BackupBinding::spawn_run(const upkeep::RunRequest& run) {
  stall_.start();
  progress_.start();
  // The job yields an end and a diagnostic line, paired so that both come back in one result.
  pool_then<std::pair<upkeep::BackupRunEnd, std::string>>(
      this,
      [run] {
        std::string line;
        auto end = upkeep::backup_run_exec(run.manual, run.token, *run.cells, line);
        return std::make_pair(end, line);
      },
      [this, g = run.generation](const std::pair<upkeep::BackupRunEnd, std::string>& r) {
        // The timers stop before run_finished, so a run started from inside that call would keep
        // its own. progress_ is shared with the restore and keeps going while one is live.
        stall_.stop();
        if (!ops.restore || !ops.restore->live) progress_.stop();
        backup_.run_finished(g, r.first, r.second);
      });
}

void BackupBinding::spawn_status(uint64_t generation) {
  pool_then<cli::Result<std::string>>(
      this, [] { return upkeep::backup_status_fetch(); },
      [this, generation](const cli::Result<std::string>& r) { backup_.status_finished(generation, r); });
}

void BackupBinding::spawn_auto(bool on) {
  pool_then<cli::Result<std::string, upkeep::AutoFailure>>(
      this, [on] { return upkeep::backup_auto_request(on); },
      [this](const cli::Result<std::string, upkeep::AutoFailure>& r) { backup_.auto_finished(r); });
}

// backup_ask_confirm settles which question was open; the branches carry it out. The page is
// redrawn at once by the last line, and again when a delete or restore comes back.
void BackupBinding::confirm() {
  using upkeep::Confirmed;
  switch (upkeep::backup_ask_confirm(ops, backup_.state())) {
    case Confirmed::TurnOn:
      backup_.auto_set(true, true);
      break;
    case Confirmed::TurnOff:
      backup_.auto_set(false);
      break;
    case Confirmed::Delete:
      pool_then<cli::Result<std::string, upkeep::AutoFailure>>(
          this, [] { return upkeep::backup_delete_request(); },
          [this](const cli::Result<std::string, upkeep::AutoFailure>& r) {
            upkeep::backup_delete_apply(ops, backup_.state(), r);
            // The status is read again after a failed delete too, since this does not look at the
            // result.
            backup_.refresh_status();
            changed();
          });
      break;
    case Confirmed::Restore: {
      auto& r = *ops.restore;
      progress_.start();
      pool_then<std::pair<upkeep::RestoreEnd, std::string>>(
          this,
          [folder = r.folder, token = r.token, cells = r.cells] {
            std::string line;
            auto end = upkeep::restore_exec(folder, token, *cells, line);
            return std::make_pair(end, line);
          },
          [this, g = r.generation](const std::pair<upkeep::RestoreEnd, std::string>& out) {
            if (!out.second.empty()) diagnostic(out.second);
            // The mirror of the check in spawn_run: a backup still holding its run token keeps the
            // progress timer going.
            if (!backup_.state().run_token) progress_.stop();
            upkeep::restore_apply(ops, g, out.first);
            changed();
          });
      break;
    }
    case Confirmed::None:
      break;
  }
  changed();
}

void BackupBinding::changed() {
  if (changed_) changed_();
}

void BackupBinding::diagnostic(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace varo_desktop
