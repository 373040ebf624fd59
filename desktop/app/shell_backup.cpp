// The Settings page's cloud backup: the state the backup upkeep keeps, and
// its buttons (back up now, stop, the automatic-backup switch behind its
// confirmation).
#include <QDateTime>
#include <QVariantMap>

#include "desktop/app/shell_window.h"
#include "desktop/shell/shell.h"

namespace varo_desktop {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

bool ShellWindow::backup_act(const std::string& id, const std::string& arg) {
  if (!backup_) return false;
  auto& b = backup_->backup();
  if (id == "backup-now" || id == "backup-retry") {
    b.run_now();
  } else if (id == "backup-stop") {
    b.stop();
  } else if (id == "backup-auto") {
    // The switch asks first: on also backs up at once.
    const auto& st = b.state().status;
    if (!st || st->auto_backup == upkeep::BackupStatus::Auto::Unknown || b.state().auto_toggle_running)
      return true;
    backup_->ask = arg == "on" ? 1 : 2;
  } else if (id == "backup-ask-ok") {
    uint8_t ask = backup_->ask;
    backup_->ask = 0;
    if (ask == 1) b.auto_set(true, true);
    if (ask == 2) b.auto_set(false);
  } else if (id == "backup-ask-cancel") {
    backup_->ask = 0;
  } else {
    return false;
  }
  publish_backup();
  return true;
}

void ShellWindow::publish_backup() {
  if (!backup_) return;
  const auto& s = backup_->backup().state();
  QVariantMap v;
  v["running"] = static_cast<bool>(s.run_token);
  v["stopRequested"] = s.stop_requested;
  QString progress;
  if (s.cells) {
    std::lock_guard lock(s.cells->mu);
    if (s.cells->progress)
      progress = QString("正在备份 %1 / %2").arg(s.cells->progress->first).arg(s.cells->progress->second);
  }
  v["progress"] = progress.isEmpty() && s.run_token ? QString("正在备份…") : progress;
  v["message"] = q(s.message.value_or(""));
  v["note"] = q(s.note.value_or(""));
  v["statusFailed"] = s.status_failed;
  v["hasStatus"] = s.status.has_value();
  if (s.status) {
    v["lastOk"] = s.status->last_ok_at
                      ? QDateTime::fromSecsSinceEpoch(*s.status->last_ok_at).toString("yyyy-MM-dd HH:mm")
                      : QString();
    v["usage"] = q(s.status->usage_line.value_or(""));
    const char* autos[] = {"unknown", "on", "off"};
    v["auto"] = autos[static_cast<int>(s.status->auto_backup)];
    if (s.status->quota_bytes) v["quota"] = q(shell::size_text(*s.status->quota_bytes));
  }
  v["autoBusy"] = s.auto_toggle_running;
  v["autoFailures"] = static_cast<int>(s.auto_failures);
  v["autoFailure"] = s.auto_failures > 0 ? q(upkeep::backup_code_message(s.auto_failure_code)) : QString();
  v["ask"] = backup_->ask;
  w_->setProperty("backupView", v);
}

}  // namespace varo_desktop
