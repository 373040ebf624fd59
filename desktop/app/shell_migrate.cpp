// The Import page's Zotero migration panel: the check, the run with its
// progress, the outcome and the undo of the batch, each run of varo on the
// pool and its answer applied on the window thread.
#include <QDir>
#include <QFileDialog>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"

namespace varo_desktop {

namespace fs = std::filesystem;
namespace mg = shell::migrate;

namespace {

// The pool jobs take it as their log, so it writes one line to stderr and touches nothing of the
// window.
void note_line(const std::string& s) { std::fprintf(stderr, "%s\n", s.c_str()); }

// The mask keeps the index inside the four names whatever the number is: role 2 gives "warning",
// and 5 & 3 = 1 gives "secondary".
QVariantMap line_map(const mg::Line& l) {
  static const char* roles[] = {"text", "secondary", "warning", "error"};
  return {{"id", q(l.id)}, {"text", q(l.text)}, {"role", roles[l.role & 3]}, {"size", l.size}};
}
QVariantMap button_map(const mg::Button& b) {
  return {{"id", q(b.id)}, {"label", q(b.label)}, {"enabled", b.enabled}, {"secondary", b.secondary}};
}

}  // namespace

mg::Busy ShellWindow::migrate_busy() const { return {s_.tidying || tidy_busy_, s_.move_running}; }

void ShellWindow::migrate_shutdown() { migrate_.abandon(); }

// False means the id belongs to another handler. The model's methods return an optional ask, and
// the run functions ignore an empty one, so a step the model turns down starts no work and the
// panel is still published at the end.
bool ShellWindow::migrate_act(const std::string& id, const std::string& arg) {
  (void)arg;
  if (id.rfind("migrate-", 0) != 0) return false;
  auto now = mg::Clock::now();
  if (id == "migrate-open") {
    if (s_.page != Page::Import) go_to(Page::Import);
    // Reached from the drawer's row too: the panel takes its place.
    shell::activity_close(s_);
    migrate_probe_run(migrate_.open(library_));
  } else if (id == "migrate-back") {
    // An undo question still open would outlive the panel, so it goes with it.
    migrate_.leave();
    s_.migrate_undo_asking = false;
  } else if (id == "migrate-start") {
    migrate_run_start(migrate_.start(library_, migrate_busy(), now));
  } else if (id == "migrate-recheck") {
    migrate_probe_run(migrate_.probe(library_, false));
  } else if (id == "migrate-resume") {
    migrate_probe_run(migrate_.resume(library_));
  } else if (id == "migrate-pick") {
    migrate_pick();
  } else if (id == "migrate-stop") {
    migrate_.stop();
  } else if (id == "migrate-left") {
    migrate_.toggle_left();
  } else if (id == "migrate-undo") {
    // Undo takes two rounds. The first press starts a run that counts what would move, and
    // undo_done may leave the state at Preview, which raises the question. With a count already
    // there, the question is shown again without another run.
    if (migrate_.undo().tag == mg::UndoState::Tag::Preview)
      s_.migrate_undo_asking = true;
    else
      migrate_undo_run(migrate_.undo_start(library_));
  } else if (id == "migrate-undo-yes") {
    // Nothing is published here and the question stays as it is.
    if (migrate_.undo().counts.undone == 0) return true;  // nothing would move
    s_.migrate_undo_asking = false;
    migrate_undo_run(migrate_.undo_confirm(library_));
  } else if (id == "migrate-undo-no") {
    s_.migrate_undo_asking = false;
  } else if (id == "migrate-library") {
    migrate_.leave();
    go_to(Page::Materials);
  } else {
    return false;
  }
  publish_migrate();
  publish();
  return true;
}

// Asks for a folder without blocking the window. The answer goes through one function, whether it
// comes from the dialog or from the probe, and starts the check of that folder.
void ShellWindow::migrate_pick() {
  QPointer<ShellWindow> self(this);
  auto chosen = [self](const QString& path) {
    if (!self || path.isEmpty()) return;  // a dismissed dialog changes nothing
    self->migrate_probe_run(self->migrate_.pick(fs::path(path.toStdString()), self->library_));
    self->publish_migrate();
  };
  // Tests answer the dialog through the window's probe.
  if (auto picked = probe_pick_take()) {
    const QString probed = *picked;
    // Posted with a zero timer, so the answer arrives after this method has returned, as a real
    // dialog's does.
    QTimer::singleShot(0, this, [chosen, probed] { chosen(probed); });
    return;
  }
  // The dialog has no parent. It deletes itself on closing, and open() returns at once, so d must
  // not be used after that call.
  auto* d = new QFileDialog(nullptr, "选择");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly);
  connect(d, &QFileDialog::fileSelected, this, [chosen](const QString& p) { chosen(p); });
  d->open();
}

// Starts a check on the pool. The counter goes back to the model with both the early and the final
// answer, so that the model can tell which check they belong to.
void ShellWindow::migrate_probe_run(std::optional<mg::ProbeAsk> ask) {
  if (!ask) return;
  QPointer<ShellWindow> self(this);
  uint64_t counter = ask->counter;
  // Called from the pool thread, so it posts the early result to the window thread. The result is
  // captured by value and the window is looked at again on arrival, since it may be gone by then.
  auto early = [self, counter](const mg::ProbeResult& r) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, counter, r] {
          if (!self) return;
          self->migrate_.probe_early(counter, r);
          self->publish_migrate();
        },
        Qt::QueuedConnection);
  };
  pool_then<cli::Result<mg::ProbeResult>>(
      this, [ask = *ask, early] { return mg::probe_work(ask, early, note_line); },
      [this, counter](const cli::Result<mg::ProbeResult>& r) {
        if (!r.ok()) note_line("从 Zotero 搬家：没检查成：" + cli::run_error_detail(r.error()));
        // A finished check may hand back a run to start. The library, the busy state and the time
        // are read at this moment, not when the check began.
        auto done = migrate_.probe_done(counter, r, library_, migrate_busy(), mg::Clock::now());
        migrate_run_start(std::move(done.run));
        publish_migrate();
      });
}

// The progress object is shared: the pool's job holds it through the ask while the timer below
// reads it through migrate_live_.
void ShellWindow::migrate_run_start(std::optional<mg::RunAsk> ask) {
  if (!ask) return;
  migrate_live_ = ask->progress;
  // The timer outlives each run, so it is connected once. Connecting at every start would copy and
  // publish several times per tick.
  if (!migrate_watch_wired_) {
    migrate_watch_wired_ = true;
    migrate_watch_.setInterval(250);
    connect(&migrate_watch_, &QTimer::timeout, this, [this] {
      // The timer ends itself here: the first tick after the run has left Running, or after
      // migrate_live_ is dropped, stops it.
      if (migrate_.tag() != mg::Tag::Running || !migrate_live_) {
        migrate_watch_.stop();
        return;
      }
      migrate_.progress_copy(*migrate_live_);
      publish_migrate();
    });
  }
  migrate_watch_.start();
  pool_then<cli::Result<mg::MigrateOutcome>>(
      this, [ask = *ask] { return mg::run_work(ask, note_line); },
      [this](const cli::Result<mg::MigrateOutcome>& r) {
        // Up to 250 ms of progress may have come since the last tick. It is copied before run_done
        // closes the run and before migrate_live_ is released.
        if (migrate_live_) migrate_.progress_copy(*migrate_live_);
        if (!r.ok()) note_line("从 Zotero 搬家：没导完：" + cli::run_error_detail(r.error()));
        migrate_probe_run(migrate_.run_done(r, library_));
        migrate_live_.reset();
        // What came in shows on the library's pages.
        materials_reload_top();
        publish_migrate();
        publish();
      });
}

// Serves both rounds of the undo; the ask's confirm flag tells the count from the real move. It is
// kept aside because the answer does not carry it.
void ShellWindow::migrate_undo_run(std::optional<mg::UndoAsk> ask) {
  if (!ask) return;
  bool confirm = ask->confirm;
  pool_then<cli::Result<mg::UndoCounts>>(
      this, [ask = *ask] { return mg::undo_work(ask); },
      [this, confirm](const cli::Result<mg::UndoCounts>& r) {
        migrate_.undo_done(confirm, r);
        // The count is ready: the user confirms what moves.
        if (!confirm && migrate_.undo().tag == mg::UndoState::Tag::Preview) s_.migrate_undo_asking = true;
        // A count moves nothing, so the list is read again just after a confirmed undo.
        if (confirm) materials_reload_top();
        publish_migrate();
        publish();
      });
}

QVariant ShellWindow::migrate_undo_dialog() const {
  const auto& c = migrate_.undo().counts;
  auto t = shell::migrate_undo_dialog_text(c.undone, c.kept);
  return QVariantMap{{"kind", "migrate-undo"},
                     {"title", q(t.title)},
                     {"body", q(t.body)},
                     {"cancelId", "migrate-undo-no"},
                     {"cancelLabel", q(t.cancel_label)},
                     {"okId", "migrate-undo-yes"},
                     {"okLabel", q(t.ok_label)},
                     {"okDisabled", !t.ok_enabled},
                     {"okDanger", true}};
}

// Builds the whole panel afresh from the model and replaces the property in one go, so callers
// need not say what changed.
void ShellWindow::publish_migrate() {
  auto v =
      mg::panel_view(migrate_, library_, QDir::homePath().toStdString(), migrate_busy(), mg::Clock::now());
  QVariantMap m;
  m["open"] = migrate_.panel_open();
  m["state"] = static_cast<int>(migrate_.tag());
  QVariantList lines, rows, actions;
  for (const auto& l : v.lines) lines << line_map(l);
  for (const auto& [label, col] : v.rows) {
    QVariantList ls;
    for (const auto& l : col) ls << line_map(l);
    rows << QVariantMap{{"label", q(label)}, {"lines", ls}};
  }
  for (const auto& b : v.actions) actions << button_map(b);
  m["lines"] = lines;
  m["rows"] = rows;
  m["actions"] = actions;
  // An invalid QVariant reaches QML as undefined, which keeps "no bar" apart from a bar at 0. The
  // two buttons below follow the same rule.
  m["bar"] = v.bar ? QVariant(*v.bar) : QVariant();
  m["reason"] = v.reason ? q(*v.reason) : QString();
  m["leftToggle"] = v.left_toggle ? QVariant(button_map(*v.left_toggle)) : QVariant();
  m["undoButton"] = v.undo_button ? QVariant(button_map(*v.undo_button)) : QVariant();
  w_->setProperty("migrateView", m);
  // The run shows in the activity drawer and the tray too.
  publish_activity();
}

}  // namespace varo_desktop
