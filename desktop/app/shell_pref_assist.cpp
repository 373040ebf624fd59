// "AI 帮你配" in the writing-preference editor: the estimate and the draft
// run through varo on the thread pool; the steps between them (the run
// counter, the editor checks, the kept drafts) are shell::user_prefs.
#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/records/records.h"

namespace varo_desktop {

namespace {

namespace up = shell::user_prefs;

// Runs one assist step and reads its answer with `read`; a wrong shape is
// a failure of its own, its reader text kept for the diagnostic line.
template <class T, class R>
up::Outcome<T> assist_call(const std::vector<std::string>& args, R read) {
  // On success the function returns from inside the try with just `value` set. Both ways to fail,
  // a run that did not succeed and an answer that `read` throws on, meet below the if, so the two
  // texts are made in one place.
  up::Outcome<T> o;
  auto run = cli::cli_run_json_full(args, 180, cli::new_token());
  cli::RunFailure failure;
  if (run.ok()) {
    try {
      o.value = read(run.value().json);
      return o;
    } catch (const records::ReadError& e) {
      failure.error = cli::RunError::shape(e.what());
    }
  } else {
    failure = run.error();
  }
  o.failure = up::assist_error_text(failure);
  o.detail = cli::run_error_detail(failure.error);
  return o;
}

}  // namespace

// A snapshot by value of the page and the editor. The assist steps take it as an argument, so each
// caller builds a fresh one at the moment it acts. With no page open, `kind` and `assist_offered`
// keep their defaults.
up::EditorNow ShellWindow::prefs_editor_now() const {
  up::EditorNow e;
  if (prefs_.open) {
    e.kind = prefs_.open->kind;
    for (const auto& k : prefs_.kinds)
      if (k.kind == prefs_.open) e.assist_offered = k.assist;
  }
  e.is_new = prefs_.editor.target && prefs_.editor.target->kind == up::PrefTarget::Kind::New;
  e.load_gen = prefs_.editor.load_gen;
  e.content = prefs_.content_text;
  return e;
}

// Puts a draft into the name and content texts and bumps `fill_serial`, as prefs_editor_take_fill
// does. Typing changes the same texts without a bump, so the serial marks a fill made by the
// program.
void ShellWindow::prefs_fill_draft(const up::Draft& d) {
  up::editor_fill(prefs_.name_text, prefs_.content_text, prefs_.editor.error, d);
  ++prefs_.fill_serial;
}

// Returns true for an id it knows, even when the step was refused and nothing started; false means
// the id is none of its own.
bool ShellWindow::prefs_assist_act(const std::string& id, const std::string& arg) {
  auto& a = prefs_assist_;
  if (id == "pref-ask-text") {
    prefs_ask_text_ = arg;
    up::assist_ask_typed(a);
  } else if (id == "pref-ask-go") {
    auto run = up::assist_start(a, prefs_editor_now(), prefs_ask_text_);
    if (!run) return true;
    pool_then<up::Outcome<up::Estimate>>(
        this, [args = run->args] { return assist_call<up::Estimate>(args, up::assist_estimate_read); },
        [this, r = *run](const up::Outcome<up::Estimate>& o) {
          // The editor is snapshotted again here, because the user may have typed or opened
          // another entry while the estimate ran. The run `r` from the start goes along for
          // comparison.
          if (auto line = up::assist_estimate_done(prefs_assist_, r, prefs_editor_now(), o))
            std::fprintf(stderr, "%s\n", line->c_str());
          publish();
        });
  } else if (id == "pref-ask-no") {
    up::assist_cancel(a);
  } else if (id == "pref-ask-yes") {
    auto run = up::assist_confirm(a, prefs_editor_now());
    if (!run) return true;
    pool_then<up::Outcome<up::Draft>>(
        this,
        [args = run->args, kind = run->kind] {
          // The reader may capture `kind` by reference, since assist_call uses it before this
          // lambda returns.
          return assist_call<up::Draft>(args,
                                        [&](const std::string& j) { return up::assist_draft_read(j, kind); });
        },
        [this, n = run->run](const up::Outcome<up::Draft>& o) {
          // The draft does not go into the editor here. It is handed over under its run number,
          // and prefs_assist_view later fills the editor through assist_apply.
          if (auto line = up::assist_draft_done(prefs_assist_, n, o))
            std::fprintf(stderr, "%s\n", line->c_str());
          publish();
        });
  } else if (id == "pref-kept-fill") {
    if (auto d = up::kept_fill(a, prefs_editor_now())) prefs_fill_draft(*d);
  } else if (id == "pref-kept-drop") {
    up::kept_drop(a, prefs_editor_now());
  } else {
    return false;
  }
  return true;
}

// Not const, unlike the dialog below: asking for the view can also fill the editor with a draft
// that has arrived.
QVariantMap ShellWindow::prefs_assist_view() {
  const auto now = prefs_editor_now();
  // A draft that arrived fills the editor when it still fits, else it is kept.
  if (auto d = up::assist_apply(prefs_assist_, now)) prefs_fill_draft(*d);
  const auto& a = prefs_assist_;
  QString status;
  bool kept = false;
  // The order is the priority: an error hides the busy text, and a kept draft is mentioned when
  // there is neither. `busy` is 1 for the estimate, and another non-zero value means the draft is
  // being written.
  if (a.error)
    status = q(*a.error);
  else if (a.busy == 1)
    status = "正在估算要用多少点数…";
  else if (a.busy != 0)
    status = "正在生成";
  else if (up::kept_for(a, now)) {
    status = "上次的初稿已生成";
    kept = true;
  }
  return QVariantMap{{"offered", now.assist_offered && now.is_new},
                     {"busy", a.busy != 0},
                     {"status", status},
                     {"error", a.error.has_value()},
                     {"kept", kept}};
}

// An empty QVariant means there is no question to ask. The optional warning is joined straight
// onto the text, with no separator added here.
QVariant ShellWindow::prefs_assist_dialog() const {
  auto question = up::assist_question(prefs_assist_, prefs_editor_now(), account_credit());
  if (!question) return {};
  return QVariantMap{{"kind", "pref-question"},
                     {"title", "AI 帮你配"},
                     {"quote", q(question->sentence)},
                     {"body", q(question->text + (question->warning ? *question->warning : ""))},
                     {"cancelId", "pref-ask-no"},
                     {"cancelLabel", "取消"},
                     {"okId", "pref-ask-yes"},
                     {"okLabel", "生成"}};
}

}  // namespace varo_desktop
