// Converting a material again, on the window: the item menus' 重新转换…
// opens the dialog, which asks varo for the price, runs the reconversion on
// the user's go and, when varo kept the new result beside the old text,
// offers to swap it in. Every answer goes through the settle steps of the
// reconversion state; this file runs varo and carries out their effects.
#include <QGuiApplication>
#include <QThreadPool>
#include <QVariantMap>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/shell/view/menus.h"
#include "desktop/system_open.h"

namespace varo_desktop {

namespace ro = shell::ops;
namespace fs = std::filesystem;
using json = nlohmann::json;

void ShellWindow::reconvert_open(const records::Doc& d, uint8_t request) {
  const fs::path file = material_file(d.path.string());
  std::string message;
  if (request == 2) {
    std::optional<std::string_view> code;
    if (d.convert_failed && d.convert_failed->reason) code = *d.convert_failed->reason;
    auto m = cli::cli_error_message(code, 3);
    message = m ? std::string(m->text) : "没有转换成功";
  }
  if (process_busy(file)) {
    if (hooks_.notice) hooks_.notice(ro::kInProcessText);
    return;
  }
  json parked{{"path", file.string()}, {"title", d.title}, {"request", request}, {"message", message}};
  reconvert_open_ref(parked.dump());
}

void ShellWindow::reconvert_open_ref(const std::string& ref) {
  json r = json::parse(ref, nullptr, false);
  if (!r.is_object() || reconvert_.busy || (ops_ && ops_->busy)) return;
  ro::ReconvertDialog d;
  d.item = {r.value("path", ""), r.value("title", "")};
  d.last = ro::last_conversion(r.value("request", uint8_t{0}), r.value("message", ""));
  // The open document with unsaved edits is asked about first; the dialog
  // opens once they are dropped.
  if (!biblio_.path.empty() &&
      fs::path(biblio_.path).lexically_normal() == fs::path(d.item.path).lexically_normal() &&
      shell::confirm_leave_editor(s_, 2, {"reconvert-open", ref})) {
    publish();
    return;
  }
  ops_.reset();  // the one dialog of library operations
  auto ask = ro::reconvert_start(reconvert_, library_, std::move(d));
  if (ask) reconvert_quote_run(*ask);
  publish();
}

void ShellWindow::reconvert_quote_run(const ro::QuoteRequest& r) {
  pool_then<cli::Result<ro::QuoteAnswer>>(
      this,
      [args = ro::reconvert_quote_args(r)]() -> cli::Result<ro::QuoteAnswer> {
        cli::EventRun run;
        run.collector = cli::Collector::Collect;
        std::vector<json> events;
        run.collection.on_event = [&events](const std::string&, const std::string& e) {
          json j = json::parse(e, nullptr, false);
          if (j.is_object()) events.push_back(std::move(j));
        };
        auto done = cli::cli_run_events(args, ro::kQuoteLimitSecs, cli::new_token(), run);
        if (!done.ok()) return done.error();
        return ro::reconvert_quote_read(events, {});
      },
      [this, r](const cli::Result<ro::QuoteAnswer>& answer) {
        ro::Effects fx;
        ro::reconvert_quote_settle(reconvert_, library_, r, answer, fx);
        reconvert_effects(std::move(fx));
      });
}

namespace {

// One JSON answer of varo, read by `read`; a failed run or unreadable text
// is the run's error.
template <class T, class Read>
cli::Result<T> json_answer(const std::vector<std::string>& args, uint64_t secs, Read read) {
  auto r = cli::cli_run_json(args, secs, cli::new_token());
  if (!r.ok()) return r.error();
  json v = json::parse(r.value().json, nullptr, false);
  if (v.is_discarded()) return cli::RunError::json("读不懂 varo 的回答");
  return read(v);
}

}  // namespace

void ShellWindow::reconvert_confirm_now() {
  ro::Effects fx;
  auto go = ro::reconvert_confirm(reconvert_, library_, fx);
  if (auto* run = std::get_if<ro::RunRequest>(&go)) {
    pool_then<cli::Result<ro::ReconvertOutcome>>(
        this,
        [args = ro::reconvert_run_args(*run)] {
          return json_answer<ro::ReconvertOutcome>(
              args, ro::kRunLimitSecs, [](const json& v) { return ro::reconvert_run_read(v, {}); });
        },
        [this, r = *run](const cli::Result<ro::ReconvertOutcome>& answer) {
          ro::Effects done;
          ro::reconvert_run_settle(reconvert_, library_, r, answer, done);
          reconvert_effects(std::move(done));
        });
  } else if (auto* swap = std::get_if<ro::ReplaceRequest>(&go)) {
    pool_then<cli::Result<ro::ReplaceOutcome>>(
        this,
        [args = ro::reconvert_replace_args(*swap)] {
          return json_answer<ro::ReplaceOutcome>(args, ro::kReplaceLimitSecs,
                                                 [](const json& v) { return ro::reconvert_replace_read(v); });
        },
        [this, r = *swap](const cli::Result<ro::ReplaceOutcome>& answer) {
          ro::Effects done;
          ro::reconvert_replace_settle(reconvert_, library_, r, answer, done);
          reconvert_effects(std::move(done));
        });
  }
  reconvert_effects(std::move(fx));
}

void ShellWindow::reconvert_effects(ro::Effects fx) {
  for (const auto& l : fx.diagnostics) std::fprintf(stderr, "%s\n", l.c_str());
  bool closed = false;
  for (const auto& p : fx.close_docs)
    if (!closed && s_.page == Page::Document && !biblio_.path.empty() &&
        fs::path(biblio_.path).lexically_normal() == fs::path(p).lexically_normal()) {
      go_back();  // its text is not what the library holds now
      closed = true;
    }
  if (fx.notice) {
    if (fx.reveal && hooks_.notice_with_action) {
      fs::path where = *fx.reveal;
      hooks_.notice_with_action(*fx.notice, "在资源管理器中显示", [where] {
        QThreadPool::globalInstance()->start([where] {
          auto r = system_open_run(where, Action::Reveal);
          if (auto f = system_open_failure_text(where, Action::Reveal, r))
            std::fprintf(stderr, "%s\n", f->first.c_str());
        });
      });
    } else if (hooks_.notice) {
      hooks_.notice(*fx.notice);
    }
  }
  if (fx.reload) library_changed();
  if (fx.open_entry) act("doc-open", q(*fx.open_entry));
  publish();
}

bool ShellWindow::reconvert_act(const std::string& id, const std::string& arg) {
  if (id == "menu-reconvert") {
    if (!menu_doc_ || menu_doc_->converting) return true;
    uint8_t request = arg == "1" ? 1 : arg == "2" ? 2 : 0;
    reconvert_open(*menu_doc_, request);
  } else if (id == "reconvert-doc") {
    if (open_row_ && !open_row_->converting)
      reconvert_open(*open_row_, shell::view::reconvert_request(*open_row_));
  } else if (id == "reconvert-open") {
    reconvert_open_ref(arg);
  } else if (id == "reconvert-ok") {
    reconvert_confirm_now();
  } else if (id == "reconvert-cancel") {
    ro::Effects fx;
    ro::reconvert_cancel(reconvert_, fx);
    reconvert_effects(std::move(fx));
  } else {
    return false;
  }
  return true;
}

void ShellWindow::publish_reconvert() {
  // One dialog of library operations at a time: another one opened since
  // takes the place of this one (not while it runs).
  if (ops_ && reconvert_.dialog && !reconvert_.busy) {
    reconvert_.dialog.reset();
    reconvert_.error.reset();
  }
  QVariantMap m;
  s_.ops_open = ops_.has_value() || reconvert_.dialog.has_value();
  if (auto v = ro::reconvert_dialog_view(reconvert_)) {
    m = QVariantMap{{"kind", q(v->kind)},
                    {"title", q(v->title)},
                    {"body", q(v->body)},
                    {"error", q(v->error)},
                    {"cancel", q(v->cancel)},
                    {"confirm", q(v->confirm)},
                    {"confirmEnabled", v->confirm_enabled},
                    {"cancelEnabled", v->cancel_enabled},
                    {"danger", v->danger},
                    {"busy", reconvert_.busy}};
    // It shares the operations' place in the dialog chain; another of the
    // chain (the leave question) wins.
    m["shown"] = !ops_ && shell::dialog_pick(shell::dialog_candidates(s_)) == shell::Dialog::Ops;
  }
  w_->setProperty("reconvertDialog", m);
}

}  // namespace varo_desktop
