// The window's word tables and transcription hot words: the count and
// translation switch of the open table, its import and export through the
// system file dialogs, the re-read after an import, and the hot-word chips
// of the AI section. The state and its rules are shell::settings; this file
// runs varo on the thread pool and applies the answers on the window thread.
#include <QFileDialog>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <variant>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/records/records.h"
#include "desktop/startup.h"

namespace varo_desktop {

namespace {

namespace fs = std::filesystem;
namespace st = shell::settings;
using K = st::WordTableOpKind;

// A run's JSON read by `read`, or the failure with its error object; a
// wrong answer becomes a shape failure carrying the reader's detail.
template <class T, class Read>
std::variant<T, cli::RunFailure> run_read(const std::vector<std::string>& args, uint64_t secs, Read read) {
  // Runs varo and waits for it, so it belongs in the worker half of pool_then. A failed run comes
  // back as it is, error object included, and `read` sees only the JSON of a run that succeeded.
  auto run = cli::cli_run_json_full(args, secs, cli::new_token());
  if (!run.ok()) return run.error();
  try {
    // A reader has to report an answer it can't use as records::ReadError: only that type is
    // caught here and turned into a RunFailure, and any other exception leaves this function.
    return read(run.value().json);
  } catch (const records::ReadError& e) {
    return cli::RunFailure{std::nullopt, cli::RunError::shape(e.what())};
  }
}

}  // namespace

// Starts two independent runs, one for the export folder and one for the row counts. They may
// finish in either order, and only the counts are guarded against an older answer.
void ShellWindow::word_tables_reload() {
  if (!st::word_tables_page(prefs_.open)) return;
  // The save dialog starts in the folder exports go to.
  pool_then<std::variant<std::optional<fs::path>, cli::RunFailure>>(
      this, [] { return run_read<std::optional<fs::path>>(st::export_dir_args(), 30, st::export_dir_read); },
      [this](const std::variant<std::optional<fs::path>, cli::RunFailure>& r) {
        // A failed read leaves export_dir_ as it was, while a successful one may set it to no
        // folder at all.
        if (auto* f = std::get_if<cli::RunFailure>(&r))
          std::fprintf(stderr, "导出目录没读到：%s\n", cli::run_error_detail(f->error).c_str());
        else
          export_dir_ = std::get<0>(r);
      });
  // Each reload takes a new number, so only the newest one may fill the rows. If reloads 4 and 5
  // overlap, the answer to 4 finds words_.gen at 5 and is dropped, whichever comes first.
  uint64_t gen = ++words_.gen;
  using Out = std::variant<std::map<std::string, st::WordTableRow>, cli::RunFailure>;
  pool_then<Out>(
      this,
      [] {
        return run_read<std::map<std::string, st::WordTableRow>>(st::word_tables_list_args(), 30,
                                                                 st::word_tables_read);
      },
      [this, gen](const Out& r) {
        // Rows start empty and stay so when the run fails, so a failed current reload clears the
        // old counts and doesn't leave outdated ones on show.
        std::map<std::string, st::WordTableRow> rows;
        if (auto* f = std::get_if<cli::RunFailure>(&r))
          std::fprintf(stderr, "热词表的条数没读到：%s\n", cli::run_error_detail(f->error).c_str());
        else
          rows = std::get<0>(r);
        if (gen != words_.gen) return;
        words_.rows = std::move(rows);
        publish();
      });
}

// Claims the table's operation slot, runs the switch on the pool, then frees the slot and stores
// the state varo reports. The row doesn't change before that answer.
void ShellWindow::word_switch(bool on) {
  auto& e = prefs_.editor;
  // This check has to come first: the lines below dereference e.target and call rows.at(slug),
  // which throws for a slug without a row.
  if (!st::word_table_can_switch(words_, e, prefs_.open)) return;
  std::string slug = e.target->slug;
  if (words_.rows.at(slug).active == on) return;
  // The claim is the last of the checks, so no early return can leave the slot held.
  if (!st::word_table_op_claim(words_, slug, K::Switch)) return;
  using Out = std::variant<bool, cli::RunFailure>;
  pool_then<Out>(
      this,
      [slug, on] {
        return run_read<bool>(st::word_switch_args(slug, on), 30,
                              [&](const std::string& a) { return st::word_switch_read(a, slug); });
      },
      [this, slug](const Out& r) {
        // Released before the answer is looked at, so success and failure both free the slot.
        st::word_table_op_release(words_);
        if (auto* f = std::get_if<cli::RunFailure>(&r)) {
          std::string text = st::word_switch_failure_text(*f);
          std::fprintf(stderr, "热词表的开关没改成（给作家的话：%s）：%s\n", text.c_str(),
                       cli::run_error_detail(f->error).c_str());
          // The writer may have moved to another table during the run; the note is then not set,
          // and the failure is only in the log. The note carries the editor's load_gen to tie it
          // to this filling of the editor.
          if (st::word_table_shown(prefs_.editor, prefs_.open, slug))
            words_.note = st::WordTableNote{text, prefs_.editor.load_gen, true, K::Switch};
        } else if (auto it = words_.rows.find(slug); it != words_.rows.end()) {
          it->second.active = std::get<bool>(r);  // what varo answered, not what was asked
        }
        // Read again after a failure too, so the counts and switches come from varo whatever the
        // run did.
        word_tables_reload();
        publish();
      });
  // Shows the claimed slot while the run is under way; the answer publishes again.
  publish();
}

// Returns before the writer has answered; the answer comes later through `chosen`, and an empty
// string means the dialog was cancelled. Callers must therefore capture what they need and check
// their state again.
void ShellWindow::words_dialog(bool save, const std::optional<fs::path>& folder, const std::string& name,
                               std::function<void(std::string)> chosen) {
  // Tests answer the dialog through the window's probe.
  if (auto picked = probe_pick_take()) {
    const QString probed = *picked;
    // Put off to the event loop so that a probed answer, like a real one, arrives after
    // words_dialog has returned.
    QTimer::singleShot(0, this, [chosen, p = probed.toStdString()] { chosen(p); });
    return;
  }
  QString start = folder ? QString::fromStdString(folder->string()) : QString();
  auto* d = new QFileDialog(nullptr, save ? "导出热词表" : "导入热词表", start);
  // The dialog has no parent and no pointer to it is kept, so closing it has to delete it.
  d->setAttribute(Qt::WA_DeleteOnClose);
  if (save) {
    d->setAcceptMode(QFileDialog::AcceptSave);
    d->setFileMode(QFileDialog::AnyFile);
    d->selectFile(q(name));
  } else {
    d->setFileMode(QFileDialog::ExistingFile);
  }
  connect(d, &QFileDialog::fileSelected, this, [chosen](const QString& p) { chosen(p.toStdString()); });
  connect(d, &QFileDialog::rejected, this, [chosen] { chosen({}); });
  d->open();
}

// Only whether there is an unsaved entry counts here; words_act asks the same function for the
// name, to put it in the discard question.
bool ShellWindow::words_unsaved() const {
  return shell::user_prefs::pref_unsaved_name(prefs_.editor, prefs_.name_text, prefs_.content_text)
      .has_value();
}

// Slug and load_gen are taken at the click and travel with the dialog, so its answer can be
// matched to the table it was opened for. The QPointer covers a window that is gone by then.
void ShellWindow::word_import_pick() {
  auto& e = prefs_.editor;
  if (!st::word_table_ready(words_, e, prefs_.open, words_unsaved())) return;
  QPointer<ShellWindow> self(this);
  words_dialog(false, std::nullopt, "", [self, slug = e.target->slug, gen = e.load_gen](std::string path) {
    if (self && !path.empty()) self->word_import_start(slug, path, gen);
  });
}

void ShellWindow::word_import_start(const std::string& slug, const std::string& path, uint64_t gen) {
  auto& e = prefs_.editor;
  // The editor may have changed while the dialog was open. If it was opened at load_gen 7 and the
  // editor is now at 8, the chosen file is dropped and not imported into the wrong table.
  if (e.load_gen != gen || !e.target || e.target->slug != slug) return;
  // Asked a second time because edits or another operation may have begun since the dialog opened.
  if (!st::word_table_ready(words_, e, prefs_.open, words_unsaved())) return;
  if (!st::word_table_op_claim(words_, slug, K::Import)) return;
  using Out = std::variant<st::WordTableImportTally, cli::RunFailure>;
  pool_then<Out>(
      this,
      [slug, path] {
        return run_read<st::WordTableImportTally>(
            st::word_import_args(slug, path), 120,
            [&](const std::string& a) { return st::word_import_read(a, slug); });
      },
      [this, slug](const Out& r) {
        std::string text;
        bool failed = false;
        if (auto* f = std::get_if<cli::RunFailure>(&r)) {
          text = st::word_import_failure_text(*f);
          failed = true;
          std::fprintf(stderr, "热词表没导入（给作家的话：%s）：%s\n", text.c_str(),
                       cli::run_error_detail(f->error).c_str());
        } else {
          text = st::word_import_note(std::get<0>(r));
        }
        if (st::word_table_shown(prefs_.editor, prefs_.open, slug))
          words_.note = st::WordTableNote{text, prefs_.editor.load_gen, failed, K::Import};
        // The slot stays held until the table is read again.
        prefs_reload();
        // Takes over the slot claimed for the import, which is why nothing is released here. It
        // runs after a failed import as well, so the slot is handed on in both cases.
        word_reread(slug);
        publish();
      });
  publish();
}

// Second half of an import: reads the table's entry again and fills the editor with it. It expects
// the slot to be held already, and frees it at once if the table is no longer shown.
void ShellWindow::word_reread(const std::string& slug) {
  auto& e = prefs_.editor;
  if (!st::word_table_shown(e, prefs_.open, slug)) {
    st::word_table_op_release(words_);
    return;
  }
  // Both numbers are taken before the run, so word_table_reread_done can compare them with the
  // state at the time of the answer.
  uint64_t rev = st::word_table_rev_of(words_, slug), gen = e.load_gen;
  st::PrefRow asked{"", slug, prefs_.open, true};
  using Read = std::variant<st::PrefEntry, std::string>;
  pool_then<Read>(
      this,
      [asked]() -> Read {
        auto r = run_read<st::PrefEntry>(st::pref_show_args(asked), 30,
                                         [&](const std::string& a) { return st::pref_entry_read(a, asked); });
        if (auto* f = std::get_if<cli::RunFailure>(&r)) {
          std::fprintf(stderr, "导入后热词表没重读到：%s\n", cli::run_error_detail(f->error).c_str());
          // Unlike the other runs, a failure becomes text for the writer here, because
          // pref_open_apply takes either an entry or such a text.
          return shell::user_prefs::pref_read_failure_text(*f);
        }
        return std::get<0>(r);
      },
      [this, slug, rev, gen](const Read& r) {
        switch (st::word_table_reread_done(words_, prefs_.editor, prefs_.open, slug, rev, gen)) {
          case st::RereadStep::Restart:
            // Starts over from the top with a fresh revision and load_gen, including the test that
            // the table is still shown. This answer is not applied.
            word_reread(slug);
            return;
          case st::RereadStep::Apply:
            // The fill is taken over only when pref_open_apply accepts the answer for this
            // load_gen.
            if (shell::user_prefs::pref_open_apply(prefs_.editor, prefs_.open, gen, r))
              prefs_editor_take_fill();
            break;
          case st::RereadStep::Release:
          case st::RereadStep::Drop:
            break;
        }
        publish();
      });
}

void ShellWindow::word_export_pick() {
  auto& e = prefs_.editor;
  if (!st::word_table_ready(words_, e, prefs_.open, words_unsaved())) return;
  QPointer<ShellWindow> self(this);
  auto folder = st::word_export_start_folder(export_dir_, user_home());
  words_dialog(true, folder, st::word_export_suggested_name(e.loaded.name),
               [self, slug = e.target->slug, gen = e.load_gen](std::string path) {
                 if (!self || path.empty()) return;
                 std::error_code ec;
                 // symlink_status doesn't follow links, so a link whose target is gone still
                 // counts as an existing file and gives replace = true. With the error_code a
                 // failed lookup doesn't throw; it counts as not existing, so replace stays false.
                 bool replace = fs::exists(fs::symlink_status(path, ec));
                 self->word_export_start(slug, path, replace, gen);
               });
}

void ShellWindow::word_export_start(const std::string& slug, const std::string& path, bool replace,
                                    uint64_t gen) {
  auto& e = prefs_.editor;
  // Same test as for an import: the table must still be the one the dialog was opened for.
  if (e.load_gen != gen || !e.target || e.target->slug != slug) return;
  if (!st::word_table_ready(words_, e, prefs_.open, words_unsaved())) return;
  if (!st::word_table_op_claim(words_, slug, K::Export)) return;
  using Out = std::variant<st::WordTableExportAnswer, cli::RunFailure>;
  pool_then<Out>(
      this,
      [slug, path, replace] {
        return run_read<st::WordTableExportAnswer>(st::word_export_args(slug, path, replace), 120,
                                                   st::word_export_read);
      },
      [this, slug](const Out& r) {
        std::string text;
        bool failed = false;
        if (auto* f = std::get_if<cli::RunFailure>(&r)) {
          text = st::word_export_failure_text(*f);
          failed = true;
          std::fprintf(stderr, "热词表没导出（给作家的话：%s）：%s\n", text.c_str(),
                       cli::run_error_detail(f->error).c_str());
        } else {
          const auto& a = std::get<0>(r);
          // The note names the path varo answered with, not the one that was asked for.
          text = st::word_export_note(a, st::friendly_path(a.path, user_home()));
        }
        if (st::word_table_shown(prefs_.editor, prefs_.open, slug))
          words_.note = st::WordTableNote{text, prefs_.editor.load_gen, failed, K::Export};
        // Freed right here, without the re-read an import needs, since the editor isn't refilled
        // after an export.
        st::word_table_op_release(words_);
        publish();
      });
  publish();
}

// Reads the tables and the one in use in a single job, one run after the other. If either run or
// either reader fails, the whole answer is an error text, so a half-filled HotwordsInfo never
// reaches the window.
void ShellWindow::hotwords_load() {
  using Out = std::variant<st::HotwordsInfo, std::string>;
  pool_then<Out>(
      this,
      []() -> Out {
        st::HotwordsInfo info;
        auto list = cli::cli_run_json({"prefs", "list", "--json"}, 30, cli::new_token());
        if (!list.ok()) return cli::run_error_detail(list.error());
        auto cur = cli::cli_run_json(st::transcribe_hotwords_args(), 30, cli::new_token());
        if (!cur.ok()) return cli::run_error_detail(cur.error());
        try {
          info.tables = st::hotword_tables(st::prefs_list_read(list.value().json));
          info.current = st::transcribe_hotwords_read(cur.value().json);
        } catch (const records::ReadError& e) {
          return std::string(e.what());
        }
        return info;
      },
      [this](const Out& r) {
        if (auto* f = std::get_if<std::string>(&r)) {
          std::fprintf(stderr, "热词表读不出：%s\n", f->c_str());
          // Without hotwords_ the table chips disappear and their clicks do nothing until a later
          // load succeeds.
          hotwords_.reset();
        } else {
          hotwords_ = std::get<0>(r);
        }
        publish();
      });
}

// Passing no table is the 不用 choice. Nothing is marked ahead of the answer, so a failed change
// leaves the current chip as it was.
void ShellWindow::hotwords_set(std::optional<std::string> table) {
  // No busy state: changes apply in the order they finish.
  using Out = std::variant<std::optional<std::string>, std::string>;
  pool_then<Out>(
      this,
      [table]() -> Out {
        auto run = cli::cli_run_json(st::hotwords_set_args(table), 30, cli::new_token());
        if (!run.ok()) return cli::run_error_detail(run.error());
        try {
          return st::transcribe_hotwords_read(run.value().json);
        } catch (const records::ReadError& e) {
          return std::string(e.what());
        }
      },
      [this](const Out& r) {
        // A plain string is the error. The table in use comes as the optional in the first
        // alternative, so an empty optional is a valid answer, not a failure.
        if (auto* f = std::get_if<std::string>(&r))
          std::fprintf(stderr, "热词表没改成：%s\n", f->c_str());
        else if (hotwords_)
          hotwords_->current = std::get<0>(r);
        publish();
      });
}

// True means the id belongs to this group, even when a check kept it from doing anything; false
// lets the caller try elsewhere.
bool ShellWindow::words_act(const std::string& id, const std::string& arg) {
  (void)arg;
  if (id == "pref-words-on" || id == "pref-words-off") {
    word_switch(id == "pref-words-on");
  } else if (id == "pref-words-import") {
    word_import_pick();
  } else if (id == "pref-words-export") {
    word_export_pick();
  } else if (id == "engine-hotwords-none") {
    if (engine_.read() && !engine_.busy) hotwords_set(std::nullopt);
  } else if (id == "engine-hotwords-manage") {
    // Unsaved edits of an open entry are not dropped: the discard question
    // asks first and the table list opens only after 放弃.
    auto unsaved = shell::user_prefs::pref_unsaved_name(prefs_.editor, prefs_.name_text, prefs_.content_text);
    settings_section_show(1);
    // The section is read back because the switch may not have taken place; the open entry is then
    // left alone.
    if (settings_section_ != 1) return true;
    if (unsaved) {
      s_.discard_prompt = shell::DiscardPrompt{*unsaved, Page::Settings};
      // Remembers that the table list is still wanted, as this call returns before touching
      // prefs_.open or the editor.
      hotwords_parked_ = true;
      return true;
    }
    prefs_.open = st::pref_kind_lookup("hotwords");
    shell::user_prefs::pref_reset(prefs_.editor);
    prefs_reload();
  } else if (id.rfind("engine-hotwords", 0) == 0) {
    // This branch matches by prefix, so the exact -none and -manage ids have to be tested before
    // it. The conditions repeat the `clickable` of hotwords_view, for a click that arrives after
    // the state has changed.
    if (!hotwords_ || !engine_.read() || engine_.busy) return true;
    for (const auto& c : st::hotword_chips(*hotwords_))
      if (c.id == id) hotwords_set(c.table);
  } else {
    return false;
  }
  return true;
}

QVariantMap ShellWindow::words_view() const {
  QVariantMap v;
  const auto& e = prefs_.editor;
  QVariantMap counts;
  for (const auto& [slug, row] : words_.rows) counts[q(slug)] = q(st::word_table_count_line(words_, slug));
  v["counts"] = counts;
  // The list row of the table being imported into waits with it.
  if (words_.op && words_.op->kind == K::Import) v["importSlug"] = q(words_.op->slug);
  auto ev = st::word_table_editor_view(words_, e, prefs_.open, words_unsaved());
  v["editor"] = ev.has_value();
  // Without an editor view the map holds just counts, editor = false and perhaps importSlug, so
  // `editor` has to be tested before the other keys are read.
  if (!ev) return v;
  v["state"] = ev->state;
  v["canSwitch"] = ev->can_switch;
  v["ioEnabled"] = ev->io_enabled;
  v["switchNote"] = q(ev->switch_note);
  v["importing"] = ev->importing;
  v["ioLine"] = q(ev->io_line);
  v["ioError"] = ev->io_error;
  return v;
}

QVariantMap ShellWindow::hotwords_view() const {
  bool clickable = engine_.read() && !engine_.busy;
  QVariantList chips;
  bool any = false;
  if (hotwords_)
    for (const auto& c : st::hotword_chips(*hotwords_)) {
      // A chip is read by position: id, label, current, clickable. push_back keeps it as one
      // nested row, where << with a QVariantList would join its four values into the outer list.
      chips.push_back(QVariantList{q(c.id), q(c.label), c.current, clickable});
      any |= c.current;
    }
  // Added last, though it stands first, because its mark depends on the others: with one table
  // current `any` is true and 不用 is unmarked; with none current it is marked.
  chips.push_front(QVariantList{"engine-hotwords-none", "不用", !any, clickable});
  return QVariantMap{{"chips", chips}, {"clickable", clickable}};
}

}  // namespace varo_desktop
