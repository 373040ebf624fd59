// The window's writing-preference editor: opening an entry (reading it
// whole through `prefs show`), typing, and the writes `prefs new|set|rm`.
// The state and its guards are shell::user_prefs; this file runs varo on
// the thread pool and applies the answers on the window thread.
#include <QPointer>
#include <QThreadPool>

#include <cstdio>
#include <memory>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/records/records.h"

namespace varo_desktop {

namespace {

using shell::user_prefs::PrefTarget;
namespace up = shell::user_prefs;

// A run's answer or its failure, with the command's error object.
using Run = cli::Result<cli::Answer, cli::RunFailure>;

}  // namespace

bool ShellWindow::prefs_editor_act(const std::string& id, const std::string& arg) {
  auto& e = prefs_.editor;
  if (id == "pref-new") {
    prefs_editor_open({PrefTarget::Kind::New, ""});
  } else if (id == "pref-edit") {
    prefs_editor_open({PrefTarget::Kind::Edit, arg});
  } else if (id == "pref-view") {
    prefs_editor_open({PrefTarget::Kind::View, arg});
  } else if (id == "pref-rm") {
    prefs_editor_open({PrefTarget::Kind::Delete, arg});
  } else if (id == "pref-entry") {
    // A row of the lists: "mine:<slug>" edits, "builtin:<slug>" views.
    auto colon = arg.find(':');
    if (colon == std::string::npos) return true;
    bool mine = arg.compare(0, colon, "mine") == 0;
    prefs_editor_open({mine ? PrefTarget::Kind::Edit : PrefTarget::Kind::View, arg.substr(colon + 1)});
  } else if (id == "pref-cancel" || id == "pref-rm-no") {
    up::prefs_editor_reset_click(e);
  } else if (id == "pref-save" || id == "pref-rm-yes") {
    prefs_editor_save();
  } else if (id == "pref-name" || id == "pref-content") {
    (id == "pref-name" ? prefs_.name_text : prefs_.content_text) = arg;
    e.error.reset();  // typing clears a failed save's text
  } else if (id == "pref-copy") {
    // A built-in entry copied into a new own one.
    if (!e.target || e.target->kind != PrefTarget::Kind::View ||
        e.loaded.state != up::EntryLoaded::State::Ready)
      return true;
    std::string name = e.loaded.name, content = e.loaded.content.value_or("");
    auto b = name.find_first_not_of(" \t\r\n"), l = name.find_last_not_of(" \t\r\n");
    name = b == std::string::npos ? "" : name.substr(b, l - b + 1);
    if (up::pref_open(e, prefs_.open, {PrefTarget::Kind::New, ""}) == up::OpenStep::Nothing) return true;
    e.fill = up::PrefFill{.name = name + "（我的）", .content = content, .focus = true};
    prefs_editor_take_fill();
  } else {
    return false;
  }
  return true;
}

void ShellWindow::prefs_editor_take_fill() {
  auto& e = prefs_.editor;
  if (!e.fill) return;
  prefs_.name_text = e.fill->name;
  prefs_.content_text = e.fill->content;
  e.fill.reset();
  ++prefs_.fill_serial;
}

void ShellWindow::prefs_editor_open(const PrefTarget& t) {
  auto& e = prefs_.editor;
  auto step = up::pref_open(e, prefs_.open, t);
  prefs_editor_take_fill();
  if (step != up::OpenStep::Read) return;
  shell::settings::PrefRow asked{"", t.slug, prefs_.open, t.kind == PrefTarget::Kind::Edit};
  for (const auto& r : prefs_.list)
    if (r.kind == asked.kind && r.slug == asked.slug && r.mine == asked.mine) asked.name = r.name;
  uint64_t gen = e.load_gen;
  // A word table imported into while it is read answers with old words.
  bool table = shell::settings::word_tables_page(prefs_.open);
  uint64_t rev = shell::settings::word_table_rev_of(words_, t.slug);
  using Read = std::variant<up::PrefEntry, std::string>;
  pool_then<Read>(
      this,
      [asked]() -> Read {
        auto run = cli::cli_run_json_full(shell::settings::pref_show_args(asked), 30, cli::new_token());
        cli::RunFailure failure;
        if (run.ok()) {
          try {
            return shell::settings::pref_entry_read(run.value().json, asked);
          } catch (const records::ReadError& err) {
            failure.error = cli::RunError::shape(err.what());
          }
        } else {
          failure = run.error();
        }
        std::fprintf(stderr, "偏好那一条没读到：%s\n", cli::run_error_detail(failure.error).c_str());
        return up::pref_read_failure_text(failure);
      },
      [this, gen, table, rev, slug = t.slug](const Read& r) {
        if (table && shell::settings::word_table_rev_of(words_, slug) != rev) return;
        if (up::pref_open_apply(prefs_.editor, prefs_.open, gen, r)) prefs_editor_take_fill();
        publish();
      });
}

void ShellWindow::prefs_editor_save() {
  auto& e = prefs_.editor;
  auto plan = up::pref_save_plan(e, prefs_.open, prefs_.name_text, prefs_.content_text);
  if (plan.step == up::SavePlan::Step::Nothing) return;
  // A table that an import is writing into is not removed under it.
  if (plan.step == up::SavePlan::Step::Write && plan.write.kind == up::PrefWrite::Kind::Remove &&
      shell::settings::word_tables_page(prefs_.open) && words_.op &&
      words_.op->kind == shell::settings::WordTableOpKind::Import && words_.op->slug == plan.write.slug)
    return;
  if (plan.step == up::SavePlan::Step::Close) {
    up::pref_reset(e);
    return;
  }
  e.saving = true;
  e.error.reset();
  uint64_t gen = e.load_gen;
  using Done = std::optional<std::string>;  // the user text of a failure
  pool_then<Done>(
      this,
      [w = plan.write]() -> Done {
        auto cmd = up::pref_write_command(w);
        Run run = cli::cli_run_json_input(cmd.args, cmd.input, 30, cli::new_token());
        cli::RunFailure failure;
        if (run.ok()) {
          try {
            up::pref_write_check(run.value().json, w);
            return std::nullopt;
          } catch (const records::ReadError& err) {
            failure.error = cli::RunError::shape(err.what());
          }
        } else {
          failure = run.error();
        }
        std::string text = up::pref_write_failure_text(failure);
        std::fprintf(stderr, "偏好没写成（给作家的话：%s）：%s\n", text.c_str(),
                     cli::run_error_detail(failure.error).c_str());
        return text;
      },
      [this, gen](const Done& failure) {
        prefs_reload();  // after every write, whatever its outcome
        up::pref_save_done(prefs_.editor, gen, failure);
        publish();
      });
}

void ShellWindow::prefs_editor_sync() {
  auto& e = prefs_.editor;
  constexpr size_t kPrefEditor = 1;  // the shell's index of this editor
  if (prefs_.shell_told_open && !s_.pref_editor_open && !e.saving) up::pref_reset(e);
  s_.pref_editor_open = e.target.has_value();
  prefs_.shell_told_open = s_.pref_editor_open;
  s_.unsaved[kPrefEditor] = up::pref_unsaved_name(e, prefs_.name_text, prefs_.content_text);
}

}  // namespace varo_desktop
