// The window's side of the library upkeep: the index sync's background
// runs on the thread pool with their completions back on the window thread,
// its one-second tick, and the window's activation.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/upkeep/backup.h"
#include "desktop/upkeep/backup_ops.h"
#include "desktop/upkeep/index_sync.h"

namespace varo_desktop {

class IndexSyncBinding : public QObject, public upkeep::IndexSyncHost {
  Q_OBJECT
 public:
  // `reload` reloads the page on screen.
  IndexSyncBinding(QObject* parent, std::function<void()> reload, bool safe_mode);
  void set_library(std::optional<std::filesystem::path> library);
  void refresh(upkeep::Refresh reason) { sync_.refresh(reason); }
  void window_activated(bool active) { sync_.window_activated(active); }
  const upkeep::IndexSyncState& state() const { return sync_.state(); }

  void spawn_index_run(const std::filesystem::path& library, uint64_t run) override;
  void spawn_body_fill(const std::filesystem::path& library) override;
  void spawn_watch_start(const std::filesystem::path& library, bool rewatch) override;
  void start_ticking() override;
  void reload_page() override;
  void diagnostic(const std::string& line) override;

 private:
  // Runs `work` on the pool and `done` with its result on this thread,
  // unless this binding is gone by then.
  template <class T>
  void in_pool(std::function<T()> work, std::function<void(T)> done);
  std::function<void()> reload_;
  upkeep::IndexSync sync_;
  QTimer ticker_;
};

// Cloud backup beside the window: the periodic timer, runs and status reads
// on the thread pool, the stall watchdog every 30 s and the progress copied
// into the page every half second while a run is in flight.
class BackupBinding : public QObject, public upkeep::BackupHost {
  Q_OBJECT
 public:
  BackupBinding(QObject* parent, std::function<void()> changed, bool safe_mode);
  upkeep::BackupUpkeep& backup() { return backup_; }
  // The confirmations, the delete and the restore.
  upkeep::BackupOps ops;
  // Carries out the open confirmation.
  void confirm();
  // The automatic backup's timer, started when the window opens for a
  // signed-in user: first due two minutes on, then every half hour.
  void timer_start();

  void spawn_run(const upkeep::RunRequest& run) override;
  void spawn_status(uint64_t generation) override;
  void spawn_auto(bool on) override;
  void changed() override;
  void diagnostic(const std::string& line) override;

 private:
  std::function<void()> changed_;
  upkeep::BackupUpkeep backup_;
  QTimer ticker_, stall_, progress_;
};

}  // namespace varo_desktop
