// The Recipes page's cards and runs: the run buttons pick an input, read the
// recipe's parameters, ask for the missing ones, check the run with a dry
// run (confirming billed steps), run `varo recipe run` with its steps shown
// live, and fetch what a run left in the cloud. Every command runs on the
// thread pool; its answer is applied on the window thread.
#include <QFileDialog>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/records/records.h"
#include "desktop/system_open.h"

namespace varo_desktop {

namespace fs = std::filesystem;
namespace rr = shell::recipe_run;
using nlohmann::json;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QVariant to_variant(const json& j) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(json::array({j}).dump()))
      .toVariant()
      .toList()
      .value(0);
}

uint64_t now_secs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

bool starts(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

constexpr uint64_t kInfoSecs = 60, kRemoveSecs = 30;

}  // namespace

void ShellWindow::recipes_publish() {
  const auto& slot = s_.slot(shell::Load::Recipes);
  QVariantList cards;
  if (slot.state == shell::LoadSlot::State::Loaded) {
    json view = json::parse(slot.answer, nullptr, false);
    const char* tab = s_.recipes_tab == 0 ? "mine" : "builtin";
    if (view.is_object() && view.contains(tab) && view[tab].is_array())
      for (const auto& row : view[tab]) {
        records::RecipeSummary r;
        r.name = row.value("name", "");
        if (row.value("given_title", false)) r.title = row.value("title", "");
        r.description = row.value("description", "");
        r.source = static_cast<records::RecipeSource>(row.value("source", 0));
        // Qt's own open dialog picks a file or a folder, never either.
        cards << to_variant(rr::recipe_card(r, s_.recipe_runs, s_.recipe_editor, false));
      }
  }
  w_->setProperty("recipeCards", cards);
}

std::optional<fs::path> ShellWindow::recipes_fallback() const {
  if (!library_) return std::nullopt;
  return *library_ / "docs";
}

void ShellWindow::recipe_pick(const std::string& name, bool folder) {
  auto& runs = s_.recipe_runs;
  if (!rr::run_buttons_enabled(runs) || s_.recipe_editor.status != 0) return;
  runs.dialog_open = true;
  QPointer<ShellWindow> self(this);
  auto chosen = [self, name](const QString& path) {
    if (!self) return;
    self->s_.recipe_runs.dialog_open = false;
    if (!path.isEmpty()) self->recipe_params_fetch(name, fs::path(path.toStdString()));
    self->recipes_publish();
  };
  // Tests answer the dialog through the window's probe.
  QString probed = w_->property("probePick").toString();
  if (!probed.isEmpty()) {
    w_->setProperty("probePick", QString());
    QTimer::singleShot(0, this, [chosen, probed] { chosen(probed); });
    recipes_publish();
    return;
  }
  auto* d = new QFileDialog(nullptr, folder ? "选一个文件夹" : "选一个文件");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
  if (folder) d->setOption(QFileDialog::ShowDirsOnly);
  connect(d, &QFileDialog::fileSelected, this, [chosen](const QString& p) { chosen(p); });
  connect(d, &QFileDialog::rejected, this, [chosen] { chosen(QString()); });
  d->open();
  recipes_publish();
}

void ShellWindow::recipe_params_fetch(const std::string& name, const fs::path& input) {
  // The check's line shows while the parameters are read.
  auto [generation, token] = rr::precheck_begin(s_.recipe_runs, name, input, {});
  pool_then<std::variant<std::vector<rr::Param>, std::string>>(
      this,
      [name, token = token]() -> std::variant<std::vector<rr::Param>, std::string> {
        auto r = cli::cli_run_json({"recipe", "info", "--json", "--", name}, kInfoSecs, token);
        if (!r.ok()) return cli::run_error_message(r.error(), 3);
        try {
          return rr::info_params_read(r.value().json);
        } catch (const records::ReadError& e) {
          return std::string(e.what());
        }
      },
      [this, name, input, g = generation](const std::variant<std::vector<rr::Param>, std::string>& r) {
        auto& runs = s_.recipe_runs;
        if (g != runs.check.generation) return;
        if (const auto* why = std::get_if<std::string>(&r)) {
          rr::precheck_settle(runs, g, *why);
          std::fprintf(stderr, "编排参数没读到：%s\n", why->c_str());
          recipes_publish();
          publish();
          return;
        }
        runs.check.name.reset();
        if (auto pairs = rr::params_received(runs, name, input, std::get<std::vector<rr::Param>>(r)))
          recipe_precheck(name, input, *pairs);
        recipes_publish();
        publish();
      });
}

void ShellWindow::recipe_precheck(const std::string& name, const fs::path& input,
                                  const rr::ParamPairs& pairs) {
  auto [generation, token] = rr::precheck_begin(s_.recipe_runs, name, input, pairs);
  pool_then<std::variant<rr::Precheck, std::string>>(
      this,
      [name, input, pairs, token = token]() -> std::variant<rr::Precheck, std::string> {
        auto r = cli::cli_run_json(rr::precheck_args(pairs, name, input), 60, token);
        if (!r.ok()) return cli::run_error_message(r.error(), 3);
        try {
          return rr::precheck_read(r.value().json);
        } catch (const records::ReadError& e) {
          return std::string(e.what());
        }
      },
      [this, g = generation](const std::variant<rr::Precheck, std::string>& r) {
        auto done = rr::precheck_settle(s_.recipe_runs, g, r);
        if (!done.applied) return;
        if (done.log) std::fprintf(stderr, "%s\n", done.log->c_str());
        if (done.start_now) recipe_run_begin(*done.start_now, false);
        recipes_publish();
        publish();
      });
  recipes_publish();
}

void ShellWindow::recipe_run_begin(const rr::PendingRecipeRun& p, bool yes) {
  auto started = rr::run_start(s_.recipe_runs, p.recipe_name, p.input_path);
  auto fallback = recipes_fallback();
  uint64_t id = started.id;
  auto progress = started.progress;
  // The progress companion: the run's step, every 300 ms while it runs.
  auto* tick = new QTimer(this);
  tick->setInterval(300);
  connect(tick, &QTimer::timeout, this, [this, tick, id, progress] {
    if (!rr::run_progress_tick(s_.recipe_runs, id, rr::progress_copy(*progress))) {
      tick->deleteLater();
      return;
    }
    recipes_publish();
  });
  tick->start();
  pool_then<rr::RunResult>(
      this,
      [p, fallback, token = started.token, progress, yes] {
        return rr::recipe_run_task(p.input_path, p.recipe_name, p.params, fallback, token, progress, yes);
      },
      [this, id, progress](const rr::RunResult& r) {
        if (const auto* e = std::get_if<cli::RunError>(&r))
          std::fprintf(stderr, "编排没跑成：%s\n", cli::run_error_message(*e, 3).c_str());
        auto tickets = rr::run_settle(s_.recipe_runs, id, rr::progress_copy(*progress), r, now_secs());
        if (!tickets.empty() && data_root_ && library_) {
          pending::TextSave save;
          save.root = *data_root_;
          save.library = *library_;
          save.new_tickets = tickets;
          QThreadPool::globalInstance()->start([save] {
            auto r = pending::ticket_op_run(save);
            const auto* done = std::get_if<pending::Done>(&r);
            if (done && done->error) std::fprintf(stderr, "取回凭据没记上：%s\n", done->error->c_str());
          });
        }
        recipes_publish();
        publish();
      });
  recipes_publish();
}

void ShellWindow::recipe_tickets_load() {
  if (!data_root_ || !library_) return;
  uint64_t g = ++s_.recipe_runs.list_generation;
  pending::TextRestore ask;
  ask.root = *data_root_;
  ask.library = *library_;
  ask.now = now_secs();
  pool_then<std::optional<std::vector<pending::TextPending>>>(
      this,
      [ask]() -> std::optional<std::vector<pending::TextPending>> {
        auto r = pending::ticket_op_run(ask);
        if (auto* list = std::get_if<std::vector<pending::TextPending>>(&r)) return *list;
        return std::nullopt;
      },
      [this, g](const std::optional<std::vector<pending::TextPending>>& tickets) {
        rr::merge_tickets(s_.recipe_runs, g, tickets);
        recipes_publish();
      });
}

void ShellWindow::recipe_fetch(uint64_t id) {
  auto start = rr::fetch_begin(s_.recipe_runs, id, library_.has_value());
  if (!start) return;
  fs::path root = *library_;
  pool_then<std::vector<std::pair<rr::TaskKey, rr::FetchOutcome>>>(
      this,
      [start = *start, root] {
        return rr::recipe_run_resume_task(start.keys, start.result_name, root, start.token);
      },
      [this, id](const std::vector<std::pair<rr::TaskKey, rr::FetchOutcome>>& outcomes) {
        for (const auto& e : rr::fetch_settle(s_.recipe_runs, id, outcomes))
          std::fprintf(stderr, "编排结果没取回：%s\n", e.c_str());
        recipes_publish();
      });
  recipes_publish();
}

void ShellWindow::recipe_view_load(const std::string& name) {
  s_.recipe_editor.status = 1;
  pool_then<std::variant<rr::ViewInfo, std::string>>(
      this,
      [name]() -> std::variant<rr::ViewInfo, std::string> {
        auto r = cli::cli_run_json({"recipe", "info", "--json", "--", name}, kInfoSecs, cli::new_token());
        if (!r.ok()) return cli::run_error_message(r.error(), 3);
        try {
          return rr::view_info_read(r.value().json);
        } catch (const records::ReadError& e) {
          return std::string(e.what());
        }
      },
      [this, name](const std::variant<rr::ViewInfo, std::string>& r) {
        auto& ed = s_.recipe_editor;
        ed.status = 0;
        if (!ed.target || ed.target->second != name) return;
        if (const auto* v = std::get_if<rr::ViewInfo>(&r))
          ed.view_info = *v;
        else
          ed.error = std::get<std::string>(r);
        recipes_publish();
      });
}

void ShellWindow::recipe_remove(const std::string& name) {
  auto& ed = s_.recipe_editor;
  ed.status = 4;
  pool_then<std::optional<std::string>>(
      this,
      [name]() -> std::optional<std::string> {
        auto r =
            cli::cli_run_json_full({"recipe", "rm", "--json", "--", name}, kRemoveSecs, cli::new_token());
        if (!r.ok())
          return cli::error_object_message(
              r.error(),
              {.code_text = {}, .fallback = "没移走，再试一次。", .prefix = "没移走：", .context = 3});
        json j = json::parse(r.value().json, nullptr, false);
        if (!j.is_object() || !j.contains("path") || !j["path"].is_string() ||
            j["path"].get<std::string>().empty())
          return std::string("写回的结果里没有 path");
        return std::nullopt;
      },
      [this](const std::optional<std::string>& failed) {
        auto& ed = s_.recipe_editor;
        ed.status = 0;
        if (failed) {
          ed.error = *failed;
        } else {
          ed.target.reset();
          ed.error.reset();
          start_load(shell::Load::Recipes);
        }
        recipes_publish();
        publish();
      });
  recipes_publish();
}

QVariantMap ShellWindow::recipe_dialog() const {
  const auto& runs = s_.recipe_runs;
  if (runs.form) {
    QVariantList fields;
    for (size_t i = 0; i < runs.form->params.size(); ++i) {
      const auto& p = runs.form->params[i];
      fields << QVariantMap{{"id", q("recipe-param-" + std::to_string(i))},
                            {"label", q(rr::param_line(p))},
                            {"value", q(i < runs.form->values.size() ? runs.form->values[i] : "")}};
    }
    return {{"kind", "recipe-run-form"},
            {"title", q("跑「" + runs.form->recipe_name + "」要先填几项")},
            {"body", q(runs.form->input_path.filename().string())},
            {"fields", fields},
            {"error", q(runs.form->error.value_or(""))},
            {"cancelId", "recipe-form-close"},
            {"cancelLabel", "取消"},
            {"okId", "recipe-form-submit"},
            {"okLabel", "开始"},
            {"okDisabled", runs.form->submitted}};
  }
  const auto& p = *runs.pending;
  std::string body = "这几步会花 AI 点数：";
  for (const auto& b : p.billed) body += "\n第 " + std::to_string(b.number) + " 步「" + b.action + "」";
  return {{"kind", "recipe-run-confirm"},
          {"title", q("跑「" + p.recipe_name + "」要花点数")},
          {"body", q(body)},
          {"cancelId", "recipe-confirm-no"},
          {"cancelLabel", "先不跑"},
          {"okId", "recipe-confirm-yes"},
          {"okLabel", "确认，跑"}};
}

bool ShellWindow::recipes_act(const std::string& id, const std::string& arg) {
  auto& runs = s_.recipe_runs;
  auto& ed = s_.recipe_editor;
  auto after = [&](const std::string& prefix) { return id.substr(prefix.size()); };
  if (starts(id, "recipe-run-dir-")) {
    recipe_pick(after("recipe-run-dir-"), true);
  } else if (starts(id, "recipe-run-")) {
    recipe_pick(after("recipe-run-"), false);
  } else if (id == "recipe-form-input") {
    // One input's text, kept without a redraw so the field keeps its focus.
    if (!runs.form) return true;
    auto nl = arg.find('\n');
    size_t i = 0;
    try {
      i = std::stoul(arg.substr(0, nl));
    } catch (const std::exception&) {
      return true;  // not an input of the form
    }
    if (nl != std::string::npos && i < runs.form->values.size()) runs.form->values[i] = arg.substr(nl + 1);
    return true;
  } else if (id == "recipe-form-submit") {
    if (auto pairs = rr::form_submit(runs))
      recipe_precheck(runs.form->recipe_name, runs.form->input_path, *pairs);
  } else if (id == "recipe-form-close") {
    runs.form.reset();
    if (runs.check.token) runs.check.token->cancel();
    runs.check = {};
  } else if (id == "recipe-confirm-yes") {
    if (runs.pending) {
      auto p = *runs.pending;
      runs.pending.reset();
      recipe_run_begin(p, true);
    }
  } else if (id == "recipe-confirm-no") {
    runs.pending.reset();
  } else if (starts(id, "recipe-last-act-")) {
    auto rest = after("recipe-last-act-");
    auto dash = rest.rfind('-');
    uint64_t run_id = 0;
    try {
      run_id = std::stoull(rest.substr(0, dash));
    } catch (const std::exception&) {
      return true;  // not a run of this page
    }
    rr::RecipeRun* r = rr::run_find(runs, run_id);
    if (!r) return true;
    auto sum = rr::recipe_run_summary(*r);
    bool second = dash != std::string::npos && rest.substr(dash + 1) == "1";
    if (sum.action == 0) {
      rr::run_stop(runs, run_id);
    } else if (sum.action == 3) {
      recipe_fetch(run_id);
    } else if (!sum.path.empty()) {
      bool reveal = sum.action == 1 || (sum.action == 2 && second);
      fs::path path = sum.path;
      QThreadPool::globalInstance()->start([path, reveal] {
        auto how = reveal ? Action::Reveal : Action::Open;
        auto result = system_open_run(path, how);
        if (auto f = system_open_failure_text(path, how, result))
          std::fprintf(stderr, "%s\n", f->first.c_str());
      });
    }
  } else if (starts(id, "recipe-view-")) {
    rr::recipe_open(ed, rr::CardEditor::View, after("recipe-view-"));
    if (ed.target) recipe_view_load(ed.target->second);
  } else if (id == "recipe-raw") {
    ed.raw_open = !ed.raw_open;
  } else if (id == "recipe-fold") {
    if (ed.status < 3) ed.target.reset();
  } else if (starts(id, "recipe-rm-yes-")) {
    if (ed.status == 0 && ed.target && ed.target->first == rr::CardEditor::Remove)
      recipe_remove(ed.target->second);
  } else if (starts(id, "recipe-rm-no-")) {
    if (ed.status < 3) {
      ed.target.reset();
      ed.error.reset();
    }
  } else if (starts(id, "recipe-rm-")) {
    rr::recipe_open(ed, rr::CardEditor::Remove, after("recipe-rm-"));
  } else if (starts(id, "recipe-edit-") || starts(id, "recipe-copy-")) {
    if (hooks_.notice) hooks_.notice("这个版本还不能在桌面上改编排，可以用 varo recipe save 存一份。");
  } else {
    return false;
  }
  recipes_publish();
  publish();
  return true;
}

}  // namespace varo_desktop
