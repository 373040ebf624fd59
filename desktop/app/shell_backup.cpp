// The Settings page's cloud backup: the state the backup upkeep keeps, and
// its buttons (back up now, stop, the automatic-backup switch behind its
// confirmation).
#include <QDateTime>
#include <QThreadPool>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/shell/shell.h"
#include "desktop/shell/view/backup_ask.h"
#include "desktop/system_open.h"

namespace varo_desktop {

// Turns button ids into calls on the backup and its ops, then publishes, so the view shows the
// state after the call. Turning the switch, deleting and restoring only open a question in
// ops.ask; nothing is carried out until backup-ask-ok confirms it. backup_dialog words that
// question, or the restore, for the dialog chain, while publish_backup gives the page the same
// state as one map. Without backup_ the actions return false, the dialog is empty and nothing is
// published.
bool ShellWindow::backup_act(const std::string& id, const std::string& arg) {
  if (!backup_) return false;
  auto& b = backup_->backup();
  auto& ops = backup_->ops;
  using Kind = upkeep::BackupAsk::Kind;
  // A retry is a plain new run; nothing is carried over from the failed one here.
  if (id == "backup-now" || id == "backup-retry") {
    b.run_now();
  } else if (id == "backup-stop") {
    b.stop();
  } else if (id == "backup-on" || id == "backup-off") {
    // The switch asks first: on also backs up at once.
    const bool wanted = id == "backup-on";
    // False means there is no question to ask for this position; the press still counts as
    // handled.
    if (!upkeep::auto_backup_switch(ops, b.state(), wanted)) return true;
    upkeep::backup_ask_open(ops, b.state(), {wanted ? Kind::TurnOn : Kind::TurnOff, {}});
  } else if (id == "backup-delete") {
    upkeep::backup_ask_open(ops, b.state(), {Kind::Delete, {}});
  } else if (id == "backup-restore") {
    // The new folder is typed (no folder dialog here); it must not exist yet.
    std::string folder = arg;
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\n')) folder.pop_back();
    // Only trailing spaces and newlines were cut: "/a/b \n" gives "/a/b", and a line of spaces
    // gives nothing. Empty input opens no question and leaves a message instead.
    if (folder.empty()) {
      b.state().message = "先写上要取回到哪个新文件夹。";
    } else {
      upkeep::backup_ask_open(ops, b.state(), {Kind::Restore, std::filesystem::path(folder)});
    }
  } else if (id == "backup-ask-ok") {
    backup_->confirm();
  } else if (id == "backup-ask-cancel") {
    upkeep::backup_ask_cancel(ops);
  } else if (id == "backup-restore-stop") {
    upkeep::restore_stop(ops);
  } else if (id == "backup-restore-close") {
    upkeep::restore_close(ops);
  } else if (id == "backup-restore-reveal") {
    if (!ops.restore) return true;
    // Copied out, because ops.restore may be closed before the pool thread gets to run.
    auto folder = ops.restore->folder;
    QThreadPool::globalInstance()->start([folder] {
      // A failed reveal leaves the folder where it is; the line says why.
      auto r = system_open_run(folder, Action::Reveal);
      if (auto f = system_open_failure_text(folder, Action::Reveal, r))
        std::fprintf(stderr, "%s\n", f->first.c_str());
    });
  } else {
    return false;
  }
  publish_backup();
  publish();
  return true;
}

// A question, or a restore under way or ended and not yet closed.
bool ShellWindow::backup_asking() const { return backup_ && (backup_->ops.ask || backup_->ops.restore); }

// The backup question, or the restore, in its place in the dialog chain.
QVariant ShellWindow::backup_dialog() const {
  if (!backup_asking()) return {};
  const auto& ops = backup_->ops;
  // A question goes before a restore when both are there. Without one, backup_asking has already
  // shown that ops.restore is set, so it can be dereferenced here.
  if (!ops.ask) {
    auto v = shell::view::restore_view(*ops.restore);
    std::string body;
    // The newline goes between lines only: "a" and "b" become "a\nb", with none at the end.
    for (const auto& line : v.lines) body += (body.empty() ? "" : "\n") + line;
    QVariantMap m{{"kind", "backup-restore"}, {"title", q(v.title)}, {"body", q(body)}};
    // A button the view does not have leaves its keys out of the map, rather than sending them
    // empty.
    if (v.cancel) {
      m["cancelId"] = q(v.cancel->id);
      m["cancelLabel"] = q(v.cancel->label);
    }
    if (v.ok) {
      m["okId"] = q(v.ok->id);
      m["okLabel"] = q(v.ok->label);
      m["okDisabled"] = !v.ok->enabled;
    }
    return m;
  }
  const auto& st = backup_->backup().state().status;
  // Stays empty until a status was read that carries a quota; the question is then worded without
  // a size.
  std::optional<std::string> quota;
  if (st && st->quota_bytes) quota = shell::size_text(*st->quota_bytes);
  auto v = shell::view::backup_ask_view(*ops.ask, quota, ops.delete_running);
  std::string body;
  for (const auto& line : v.lines) body += (body.empty() ? "" : "\n") + line;
  // Both buttons are disabled while the view is busy, so the question can be neither confirmed
  // twice nor cancelled midway from here.
  return QVariantMap{{"kind", "backup"},
                     {"title", q(v.title)},
                     {"body", q(body)},
                     {"error", q(ops.ask_error.value_or(""))},
                     {"cancelId", "backup-ask-cancel"},
                     {"cancelLabel", "取消"},
                     {"cancelDisabled", v.busy},
                     {"okId", "backup-ask-ok"},
                     {"okLabel", q(v.ok_label)},
                     {"okDisabled", v.busy},
                     {"okDanger", v.ok_danger}};
}

void ShellWindow::publish_backup() {
  if (!backup_) return;
  const auto& s = backup_->backup().state();
  QVariantMap v;
  v["running"] = static_cast<bool>(s.run_token);
  v["stopRequested"] = s.stop_requested;
  QString progress;
  if (s.cells) {
    // The progress pair is guarded by the cells' own mutex, held just long enough to read and
    // format it.
    std::lock_guard lock(s.cells->mu);
    if (s.cells->progress)
      progress = QString("正在备份 %1 / %2").arg(s.cells->progress->first).arg(s.cells->progress->second);
  }
  // A run that has given no count yet still gets a line; with neither a run nor a count the text
  // is empty.
  v["progress"] = progress.isEmpty() && s.run_token ? QString("正在备份…") : progress;
  v["message"] = q(s.message.value_or(""));
  v["note"] = q(s.note.value_or(""));
  v["statusFailed"] = s.status_failed;
  v["hasStatus"] = s.status.has_value();
  // Until a status was read these keys are missing from the map, so a reader has to look at
  // hasStatus first.
  if (s.status) {
    v["lastOk"] = s.status->last_ok_at
                      ? QDateTime::fromSecsSinceEpoch(*s.status->last_ok_at).toString("yyyy-MM-dd HH:mm")
                      : QString();
    v["usage"] = q(s.status->usage_line.value_or(""));
    const char* autos[] = {"unknown", "on", "off"};
    // The enum's value is the index, so the names must keep its order, and a value added to the
    // enum needs a name here.
    v["auto"] = autos[static_cast<int>(s.status->auto_backup)];
    if (s.status->quota_bytes) v["quota"] = q(shell::size_text(*s.status->quota_bytes));
  }
  v["autoBusy"] = s.auto_toggle_running;
  v["autoFailures"] = static_cast<int>(s.auto_failures);
  v["autoFailure"] = s.auto_failures > 0 ? q(upkeep::backup_code_message(s.auto_failure_code)) : QString();
  const auto& ops = backup_->ops;
  int ask = 0;
  // Shifted by one so that 0 is free to mean no question.
  if (ops.ask) ask = static_cast<int>(ops.ask->kind) + 1;  // 1 on, 2 off, 3 delete, 4 restore
  v["ask"] = ask;
  v["askFolder"] = ops.ask ? q(ops.ask->folder.string()) : QString();
  v["askError"] = q(ops.ask_error.value_or(""));
  v["deleting"] = ops.delete_running;
  // The restore key is there only while a restore is held, so its presence alone tells the view of
  // one.
  if (ops.restore) {
    const auto& r = *ops.restore;
    const char* outcomes[] = {"going", "done", "halted", "failed"};
    QVariantMap m;
    // Indexed by the enum's value like the switch above, with the same need to keep the order.
    m["outcome"] = outcomes[static_cast<int>(r.outcome)];
    m["folder"] = q(r.folder.string());
    m["fault"] = q(r.fault);
    m["live"] = r.live;
    m["stopping"] = r.stop_requested;
    m["progress"] =
        r.progress ? QString("正在取回 已取 %1 / 共 %2")
                         .arg(q(shell::size_text(r.progress->first)), q(shell::size_text(r.progress->second)))
                   : QString("正在取回……");
    v["restore"] = m;
  }
  w_->setProperty("backupView", v);
}

}  // namespace varo_desktop
