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
#include "desktop/shell/view/account.h"
#include "desktop/system_open.h"
#include "desktop/texts.h"

namespace varo_desktop {

namespace fs = std::filesystem;
namespace rr = shell::recipe_run;
using nlohmann::json;

namespace {

// Goes through JSON text into Qt's parser. The value is wrapped in an array because a
// QJsonDocument holds an object or an array at its top: "x" becomes ["x"], then a list of one, and
// value(0) takes it out again. Text that does not parse gives an empty list and so an invalid
// QVariant.
QVariant to_variant(const json& j) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(json::array({j}).dump()))
      .toVariant()
      .toList()
      .value(0);
}

// Wall-clock seconds since the epoch, not a steady clock, so two readings can go backwards when
// the system time is set.
uint64_t now_secs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// rfind with position 0 can match at the very start and nowhere else, so the rest of the string is
// not searched.
bool starts(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Shared by the two `recipe info` reads: the one before a run and the one that fills the editor.
constexpr uint64_t kInfoSecs = 60;

}  // namespace

// Rebuilds the page's properties from the state. The order matters: the editor is closed first,
// then its unsaved name is taken, and both happen before the page check, so they are also kept
// right while another page is shown.
void ShellWindow::recipes_publish() {
  auto& ed = s_.recipe_editor;
  // Leaving the page leaves its editor: the leave guard asked first.
  if (s_.page != Page::Recipes && ed.target && ed.status == 0 &&
      (ed.target->first == shell::recipes::RecipesState::New ||
       ed.target->first == shell::recipes::RecipesState::Edit))
    shell::recipes::recipe_editor_close(ed);
  // Entry 0 belongs to the recipe editor; recipes_act refreshes the same entry before it asks
  // about leaving.
  s_.unsaved[0] = shell::recipes::recipe_unsaved_name(ed);
  // The cards are drawn only on their page; entering it publishes again.
  if (s_.page != Page::Recipes) return;
  const auto& slot = s_.slot(shell::Load::Recipes);
  QVariantList cards;
  std::vector<records::RecipeSummary> rows;
  if (slot.state == shell::LoadSlot::State::Loaded) {
    // Parsing is told not to throw. An answer that is not JSON gives a discarded value,
    // is_object() is false for it, and the page simply has no cards.
    json view = json::parse(slot.answer, nullptr, false);
    for (const char* tab : {"mine", "builtin"})
      if (view.is_object() && view.contains(tab) && view[tab].is_array())
        for (const auto& row : view[tab]) {
          // The title is filled in just for a row that says it was given one; otherwise the record
          // keeps its default, and the card has the name to go by.
          records::RecipeSummary r;
          r.name = row.value("name", "");
          if (row.value("given_title", false)) r.title = row.value("title", "");
          r.description = row.value("description", "");
          r.source = static_cast<records::RecipeSource>(row.value("source", 0));
          // Tab 0 shows the user's own recipes and any other value the built-in ones. Rows of both
          // tabs still go into `rows`, since the editor's view below is built from the whole list.
          bool mine_tab = std::string(tab) == "mine";
          // Qt's own open dialog picks a file or a folder, never either.
          if (mine_tab == (s_.recipes_tab == 0))
            cards << to_variant(rr::recipe_card(r, s_.recipe_runs, ed, false));
          // Has to come after the card is made, because the move empties `r`.
          rows.push_back(std::move(r));
        }
  }
  w_->setProperty("recipeCards", cards);
  // Stays invalid unless a recipe is being written or edited, and setting it then clears what the
  // window held from an earlier editor.
  QVariant editor;
  if (ed.target && (ed.target->first == shell::recipes::RecipesState::New ||
                    ed.target->first == shell::recipes::RecipesState::Edit)) {
    json v = shell::recipes::recipe_editor_view(ed, recipe_verbs_, rows);
    v["where"] = ed.target->first == shell::recipes::RecipesState::New ? "new" : "edit:" + ed.target->second;
    editor = to_variant(v);
  }
  w_->setProperty("recipeEditor", editor);
  // Status 2 is the estimate and 3 the writing; other states, such as a save under way, do not
  // count as busy for the assist.
  QVariantMap assist{{"error", q(ed.assist_error.value_or(""))},
                     {"busy", ed.status == 2 || ed.status == 3},
                     {"busy_text", ed.status == 2   ? "正在估算…"
                                   : ed.status == 3 ? "正在写…"
                                                    : ""}};
  w_->setProperty("recipeAssist", assist);
}

// The question before an AI-written recipe, in its place in the dialog chain.
QVariant ShellWindow::recipe_ask_dialog() const {
  // The offer may outlive a change of page, but the question is put on the Recipes page alone.
  const auto& offer = s_.recipe_editor.assist_offer;
  if (s_.page != Page::Recipes || !offer) return {};
  return QVariantMap{
      {"kind", "recipe-ask"},
      {"title", "一句话生成编排"},
      {"quote", q(offer->text)},
      {"body", q(credit_cost_line("编排", offer->expected_mc, offer->prededuct_mc, account_credit()))},
      {"cancelId", "recipe-ask-no"},
      {"cancelLabel", "取消"},
      {"okId", "recipe-ask-yes"},
      {"okLabel", "生成"}};
}

std::optional<fs::path> ShellWindow::recipes_fallback() const {
  if (!library_) return std::nullopt;
  return *library_ / "docs";
}

// Starts the chain of a run: pick an input, recipe_params_fetch, the form if something is missing,
// recipe_precheck, the question if steps are billed, recipe_run_begin. Refused while the run
// buttons are off or the editor is at work.
void ShellWindow::recipe_pick(const std::string& name, bool folder) {
  auto& runs = s_.recipe_runs;
  if (!rr::run_buttons_enabled(runs) || s_.recipe_editor.status != 0) return;
  runs.dialog_open = true;
  // The callback goes through a guarded pointer, so an answer that comes after the window is gone
  // does nothing.
  QPointer<ShellWindow> self(this);
  auto chosen = [self, name](const QString& path) {
    if (!self) return;
    // Cleared for a pick and a cancel alike; an empty path is how the cancel arrives. Without this
    // the page would go on believing that a dialog is open.
    self->s_.recipe_runs.dialog_open = false;
    if (!path.isEmpty()) self->recipe_params_fetch(name, fs::path(path.toStdString()));
    self->recipes_publish();
  };
  // Tests answer the dialog through the window's probe.
  if (auto picked = probe_pick_take()) {
    const QString probed = *picked;
    // Answered on a later turn of the event loop, as a real dialog would be, so `dialog_open` is
    // published before the answer clears it.
    QTimer::singleShot(0, this, [chosen, probed] { chosen(probed); });
    recipes_publish();
    return;
  }
  auto* d = new QFileDialog(nullptr, folder ? "选一个文件夹" : "选一个文件");
  // The dialog has no parent to delete it, so it deletes itself when it closes.
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
  if (folder) d->setOption(QFileDialog::ShowDirsOnly);
  connect(d, &QFileDialog::fileSelected, this, [chosen](const QString& p) { chosen(p); });
  connect(d, &QFileDialog::rejected, this, [chosen] { chosen(QString()); });
  // open() returns at once and the answer comes through one of the two signals above, so the
  // publish below already draws the page with the dialog open.
  d->open();
  recipes_publish();
}

// Reads the parameters under a check of its own, begun with no values since none are known yet.
// The answer leads either to recipe_precheck or to the fill-in form.
void ShellWindow::recipe_params_fetch(const std::string& name, const fs::path& input) {
  // The check's line shows while the parameters are read.
  auto [generation, token] = rr::precheck_begin(s_.recipe_runs, name, input, {});
  pool_then<std::variant<std::vector<rr::Param>, std::string>>(
      this,
      [name, token = token]() -> std::variant<std::vector<rr::Param>, std::string> {
        // The "--" ends the options, so a recipe name that begins with a dash is still read as a
        // name. Failure text and parameters come back in one variant, and the string means
        // failure.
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
        // A check begun later has another generation. An answer to the earlier one is dropped
        // whole, its error included, so it cannot overwrite the newer check's state.
        if (g != runs.check.generation) return;
        if (const auto* why = std::get_if<std::string>(&r)) {
          rr::precheck_settle(runs, g, *why);
          std::fprintf(stderr, "编排参数没读到：%s\n", why->c_str());
          recipes_publish();
          publish();
          return;
        }
        // The read is over, so its line goes before the next step. When params_received gives
        // pairs, nothing has to be asked and the dry run follows at once; otherwise the values
        // come later through `run-next`.
        runs.check.name.reset();
        if (auto pairs = rr::params_received(runs, name, input, std::get<std::vector<rr::Param>>(r)))
          recipe_precheck(name, input, *pairs);
        recipes_publish();
        publish();
      });
}

// The dry run before the real one. It is reached from recipe_params_fetch when no value is missing
// and from `run-next` once the form passes.
void ShellWindow::recipe_precheck(const std::string& name, const fs::path& input,
                                  const rr::ParamPairs& pairs) {
  // Begins anew rather than carrying on the parameter read's check, so this command gets its own
  // generation and its own token to cancel.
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
        // An answer that was not applied changed nothing, so there is nothing to log or redraw.
        if (!done.applied) return;
        if (done.log) std::fprintf(stderr, "%s\n", done.log->c_str());
        // `start_now` is the path without a question, hence `yes` is false. When the user has to
        // agree first, the run waits in `runs.pending` and `run-yes` starts it with true.
        if (done.start_now) recipe_run_begin(*done.start_now, false);
        recipes_publish();
        publish();
      });
  recipes_publish();
}

// Runs a recipe with three parties on the window's state: a timer that shows the steps, the worker
// that reports them, and the settle at the end. `yes` tells the task whether the user agreed to
// the billed steps.
void ShellWindow::recipe_run_begin(const rr::PendingRecipeRun& p, bool yes) {
  auto started = rr::run_start(s_.recipe_runs, p.recipe_name, p.input_path);
  auto fallback = recipes_fallback();
  uint64_t id = started.id;
  // The worker is given `progress` itself, while the window side takes its readings through
  // rr::progress_copy, in the timer and once more at the end.
  auto progress = started.progress;
  // The progress companion: the run's step, every 300 ms while it runs.
  auto* tick = new QTimer(this);
  tick->setInterval(300);
  connect(tick, &QTimer::timeout, this, [this, tick, id, progress] {
    // The timer has no other stop: it ends on the first tick that finds the run no longer going,
    // which can be up to 300 ms after the settle. deleteLater is used because the timer is still
    // inside its own signal here.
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
        // Takes a last copy of the progress, since the one from the timer may be up to 300 ms old
        // and miss the final steps.
        auto tickets = rr::run_settle(s_.recipe_runs, id, rr::progress_copy(*progress), r, now_secs());
        // Tickets stand for results still to be fetched from the cloud. They are written on the
        // pool, with copies of the paths, and need both a data root and a library; the window does
        // not wait for the write, and an error in it goes to the log.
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

// Lists the kept tickets for this library. The raised list generation travels with the request and
// back into merge_tickets, so this listing can be told from a later one.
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
        // Any other kind of answer becomes nullopt, which keeps "could not be listed" apart from a
        // list that is empty.
        if (auto* list = std::get_if<std::vector<pending::TextPending>>(&r)) return *list;
        return std::nullopt;
      },
      [this, g](const std::optional<std::vector<pending::TextPending>>& tickets) {
        rr::merge_tickets(s_.recipe_runs, g, tickets);
        recipes_publish();
      });
}

// Fetches what a run left in the cloud. fetch_begin is told whether a library is open, and the
// dereference of `library_` below relies on it giving no start when there is none.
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
        // Outcomes are settled per task, so one run can give several failure lines while its other
        // results are taken in.
        for (const auto& e : rr::fetch_settle(s_.recipe_runs, id, outcomes))
          std::fprintf(stderr, "编排结果没取回：%s\n", e.c_str());
        recipes_publish();
      });
  recipes_publish();
}

// Fills the editor from `recipe info`. The ask's generation and `as_copy` come back to the settle
// unchanged, so the answer is judged by what was asked and not by what the editor shows by then.
void ShellWindow::recipe_load(const shell::recipes::LoadAsk& ask) {
  pool_then<std::variant<shell::recipes::RecipeInfo, std::string>>(
      this,
      [name = ask.name]() -> std::variant<shell::recipes::RecipeInfo, std::string> {
        auto r = cli::cli_run_json({"recipe", "info", "--json", "--", name}, kInfoSecs, cli::new_token());
        if (!r.ok()) return cli::run_error_message(r.error(), 3);
        try {
          return shell::recipes::recipe_info_read(r.value().json, name);
        } catch (const records::ReadError& e) {
          return std::string(e.what());
        }
      },
      [this, ask](const std::variant<shell::recipes::RecipeInfo, std::string>& r) {
        if (const auto* why = std::get_if<std::string>(&r))
          std::fprintf(stderr, "编排没读到：%s\n", why->c_str());
        shell::recipes::recipe_load_settle(s_.recipe_editor, ask.generation, ask.as_copy, r);
        // An open editor needs the list of verbs too. The call costs nothing once the list was
        // answered or while it is on its way.
        recipe_verbs_fetch();
        publish();
      });
}

// One function for both assist steps: `write` false asks for the price, true has the recipe
// written. Just one half of the pair counts, `first` for writing and `second` for the price, and a
// failure puts its text into both.
void ShellWindow::recipe_assist_run(const std::string& text, bool write) {
  using Written = std::variant<shell::recipes::RecipeInfo, std::string>;
  using Quote = std::variant<shell::recipes::AssistOffer, std::string>;
  uint64_t g = s_.recipe_editor.generation;
  pool_then<std::pair<Written, Quote>>(
      this,
      [text, write]() -> std::pair<Written, Quote> {
        std::vector<std::string> args{"recipe", "assist", "--json", "--", text};
        // Goes to the front, giving -y recipe assist --json -- text. Anything placed after the
        // "--" would be taken as part of the text.
        if (write) args.insert(args.begin(), "-y");
        auto r = cli::cli_run_json_full(args, 180, cli::new_token());
        if (!r.ok()) {
          auto why = shell::recipes::assist_error_text(r.error().error_object, r.error().error);
          return {why, why};
        }
        try {
          if (write) return {shell::recipes::recipe_assist_read(r.value().json), std::string()};
          return {std::string(), shell::recipes::assist_estimate_read(text, r.value().json)};
        } catch (const records::ReadError& e) {
          return {std::string(e.what()), std::string(e.what())};
        }
      },
      [this, g, write](const std::pair<Written, Quote>& r) {
        auto& ed = s_.recipe_editor;
        if (write) {
          if (const auto* why = std::get_if<std::string>(&r.first))
            std::fprintf(stderr, "编排没生成：%s\n", why->c_str());
          shell::recipes::recipe_assist_confirm_settle(ed, g, r.first);
          // Looked at after the settle, so the page turns to the user's own recipes according to
          // the state the answer left behind.
          if (ed.from_assist) {
            s_.recipes_side = 0;
            s_.recipes_tab = 0;
            recipe_verbs_fetch();
          }
        } else {
          if (const auto* why = std::get_if<std::string>(&r.second))
            std::fprintf(stderr, "编排预估没拿到：%s\n", why->c_str());
          shell::recipes::recipe_assist_estimate_settle(ed, g, r.second);
        }
        publish();
      });
}

// State 0 is not asked yet, 1 has the list, 2 holds a failure. Both 1 and 2 end the asking here,
// and `fetching` keeps a second command from starting while the first is out.
void ShellWindow::recipe_verbs_fetch() {
  auto& v = recipe_verbs_;
  if (v.state != 0 || v.fetching) return;
  v.fetching = true;
  pool_then<std::variant<std::vector<shell::recipe_steps::VerbInfo>, std::string>>(
      this,
      []() -> std::variant<std::vector<shell::recipe_steps::VerbInfo>, std::string> {
        auto r = cli::cli_run_json({"recipe", "verbs", "--json"}, 20, cli::new_token());
        if (!r.ok()) return cli::run_error_message(r.error(), 3);
        try {
          return shell::recipe_steps::verbs_read(r.value().json);
        } catch (const records::ReadError& e) {
          return std::string(e.what());
        }
      },
      [this](const std::variant<std::vector<shell::recipe_steps::VerbInfo>, std::string>& r) {
        auto& v = recipe_verbs_;
        v.fetching = false;
        if (const auto* list = std::get_if<std::vector<shell::recipe_steps::VerbInfo>>(&r)) {
          v.state = 1;
          v.verbs = *list;
        } else {
          v.state = 2;
          v.failure = std::get<std::string>(r);
          std::fprintf(stderr, "可调动作没读到：%s\n", v.failure.c_str());
        }
        publish();
      });
}

// Serves the save button and the confirmed removal alike: recipe_save decides from the editor's
// state which command to run, and gives nothing when there is nothing to do.
void ShellWindow::recipe_save_run() {
  auto& ed = s_.recipe_editor;
  auto call = shell::recipes::recipe_save(ed);
  if (!call) return;
  pool_then<std::variant<std::string, cli::RunFailure>>(
      this,
      [call = *call]() -> std::variant<std::string, cli::RunFailure> {
        auto r = call.input ? cli::cli_run_json_input(call.args, call.input, 30, cli::new_token())
                            : cli::cli_run_json_full(call.args, 30, cli::new_token());
        // The whole failure is passed on, error object included, where the other reads reduce it
        // to a text; the settle makes its own texts from it.
        if (!r.ok()) return r.error();
        return r.value().json;
      },
      [this, g = call->generation,
       remove = call->remove](const std::variant<std::string, cli::RunFailure>& r) {
        auto done = shell::recipes::recipe_save_settle(s_.recipe_editor, g, remove, r);
        if (!done.applied) return;
        if (done.log) std::fprintf(stderr, "%s\n", done.log->c_str());
        // The list is read again after every applied answer, also a failed one, so the cards
        // follow what is really stored.
        start_load(shell::Load::Recipes);
        if (done.removed_name && hooks_.notice) hooks_.notice("已移到回收站：" + *done.removed_name);
        if (done.saved_name) {
          // "已保存" shows for 2.5 s unless a later save took its place.
          uint64_t stamp = s_.recipe_editor.just_saved_stamp;
          // The stamp ties the timer to its own save. With saves at 0 s and 2 s, the first timer
          // fires at 2.5 s, finds another stamp and leaves the text; the second clears it at 4.5
          // s.
          QTimer::singleShot(2500, this, [this, stamp] {
            if (s_.recipe_editor.just_saved_stamp != stamp) return;
            s_.recipe_editor.just_saved.reset();
            publish();
          });
        }
        publish();
      });
}

// Switches the steps between form and raw text. An unchanged form turns into text at once; a
// changed form, and any raw text, goes through varo, and the mode is settled when the answer
// arrives.
void ShellWindow::recipe_steps_switch() {
  namespace rs = shell::recipe_steps;
  auto& ed = s_.recipe_editor;
  if (ed.status != 0) return;
  auto& st = ed.steps;
  if (st.mode == rs::Mode::Form) {
    if (!shell::recipes::steps_raw_switch_allowed(ed)) return;
    // Nothing was changed in the form, so the text it came from is shown as it was, without a trip
    // through varo.
    if (!rs::steps_changed(st)) {
      ed.inputs.steps = st.base;
      ++ed.fill_serial;
      st.mode = rs::Mode::Raw;
      return;
    }
    std::string record = rs::recipe_form_json(st.base, rs::steps_forms_for_save(st));
    // The generation taken here is compared when the answer comes. If the steps have moved on in
    // the meantime, the answer is dropped.
    uint64_t g = rs::steps_begin_wait(st);
    pool_then<std::variant<std::string, std::string>>(
        this,
        [record]() -> std::variant<std::string, std::string> {
          auto r = shell::recipes::recipe_precheck_run(record, true, cli::new_token());
          // Both alternatives are strings, so the type cannot tell them apart. The index does: 0
          // is the steps' text, 1 the reason for a failure, and each has to be built by index.
          if (!r.ok())
            return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                          cli::run_error_message(r.error().error, 3));
          return std::variant<std::string, std::string>(std::in_place_index<0>, r.value().steps);
        },
        [this, g](const std::variant<std::string, std::string>& r) {
          auto& ed = s_.recipe_editor;
          if (ed.steps.generation != g) return;
          if (r.index() == 0) {
            ed.inputs.steps = std::get<0>(r);
            ++ed.fill_serial;
            ed.steps.mode = rs::Mode::Raw;
            ed.rewrite_warned.reset();
          } else {
            std::fprintf(stderr, "步骤没拼回原文：%s\n", std::get<1>(r).c_str());
            // Back to the form. The steps' rows were not touched by the attempt, so the user's
            // changes are still there, with the reason as a notice.
            ed.steps.mode = rs::Mode::Form;
            ed.steps.notice = "原文未打开：" + std::get<1>(r);
          }
          publish();
        });
    return;
  }
  // A switch already waiting for its answer is in neither mode and stops here, so a second click
  // does not start another command. An editor marked `raw_only` has no form to go to.
  if (st.mode != rs::Mode::Raw || ed.raw_only) return;
  std::string text = ed.inputs.steps;
  uint64_t g = rs::steps_begin_wait(st);
  // Three outcomes in one value: `failure` when the run went wrong, `unreadable` when the steps do
  // not fit a form, and otherwise the text, rows and parameters to load.
  struct Back {
    std::optional<std::string> failure;
    bool unreadable = false;
    std::string base;
    std::optional<std::vector<rs::StepRow>> rows;
    std::vector<std::string> params;
  };
  pool_then<Back>(
      this,
      [text]() {
        Back b;
        auto r = shell::recipes::recipe_precheck_run(text, false, cli::new_token());
        if (!r.ok()) {
          // A steps form that does not read is not a failure of the run.
          if (r.error().error.kind == cli::RunError::Kind::Shape && !r.error().error_object)
            b.unreadable = true;
          else
            b.failure = cli::run_error_message(r.error().error, 3);
          return b;
        }
        b.base = r.value().steps;
        b.rows = r.value().steps_form;
        b.params = r.value().step_params;
        return b;
      },
      [this, g](const Back& b) {
        auto& ed = s_.recipe_editor;
        if (ed.steps.generation != g) return;
        if (b.failure) {
          std::fprintf(stderr, "步骤没拆成表单：%s\n", b.failure->c_str());
          ed.steps.mode = rs::Mode::Raw;
          ed.steps.notice = "表单未恢复：" + *b.failure;
        } else if (b.unreadable || !b.rows) {
          // Missing rows are treated like an unreadable form. The raw text stays the place to
          // edit, and `ed.inputs.steps` is left as typed.
          ed.steps.mode = rs::Mode::Raw;
          ed.steps.notice = "这份步骤表单读不了，只能在原文里改。";
        } else {
          rs::steps_load(ed.steps, b.base, b.rows, b.params);
          ed.rewrite_warned.reset();
        }
        publish();
      });
}

// Handles the clicks and typing inside the steps form. A known id gives true even when the change
// is refused, for instance a position out of range; false lets recipes_act report the id as
// unknown.
bool ShellWindow::recipe_step_act(const std::string& id, const std::string& arg) {
  namespace rs = shell::recipe_steps;
  auto& ed = s_.recipe_editor;
  auto& st = ed.steps;
  // stoul also takes "-1" and wraps it to a huge number, so each use below checks the upper bound
  // before it indexes or casts.
  auto number = [](const std::string& t) -> std::optional<size_t> {
    try {
      return std::stoul(t);
    } catch (const std::exception&) {
      return std::nullopt;  // not a step position
    }
  };
  // Arguments come as lines: the step's position first.
  std::vector<std::string> parts;
  // Empty parts are kept: "2\nout\n" gives "2", "out" and "", which is how a cleared field
  // arrives. An empty argument gives one empty part, and that is no number.
  for (size_t at = 0;;) {
    auto nl = arg.find('\n', at);
    parts.push_back(arg.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  bool editable = ed.status == 0 && st.mode == rs::Mode::Form;
  // For changes made by a click: old messages no longer fit the steps, and the raised
  // `fill_serial` marks that the inputs have new content.
  auto touched = [&] {
    ed.error.reset();
    ed.error_line.reset();
    ed.error_step.reset();
    ed.rewrite_warned.reset();
    st.notice.reset();
    ++ed.fill_serial;
  };
  // Reads the position off the end of the id: "step-rm-3" with the prefix "step-rm-" gives 3.
  auto pos_of = [&](const std::string& prefix) { return number(id.substr(prefix.size())); };
  if (id == "steps-add") {
    if (!editable) return true;
    rs::step_add(st);
    touched();
  } else if (starts(id, "step-up-") || starts(id, "step-down-") || starts(id, "step-rm-") ||
             starts(id, "step-more-")) {
    if (!editable) return true;
    bool up = starts(id, "step-up-"), down = starts(id, "step-down-"), rm = starts(id, "step-rm-");
    auto p = pos_of(up ? "step-up-" : down ? "step-down-" : rm ? "step-rm-" : "step-more-");
    // A click can come from a form drawn before a step was removed, so the position is checked
    // against the steps as they are now.
    if (!p || *p >= st.steps.size()) return true;
    if (up || down)
      rs::step_move(st, *p, up);
    else if (rm)
      rs::step_remove(st, *p);
    else
      st.steps[*p].show_all = !st.steps[*p].show_all;
    touched();
  } else if (id == "step-field") {
    // A typed field of a step: kept as typed, read when the form is saved.
    auto p = parts.size() == 3 ? number(parts[0]) : std::nullopt;
    if (!editable || !p || *p >= st.steps.size()) return true;
    st.steps[*p].inputs[parts[1]] = parts[2];
    // The same resets as in touched(), but without raising `fill_serial`: the field already shows
    // what was typed, and the text is not to be filled in again under the cursor.
    ed.error.reset();
    ed.error_line.reset();
    ed.error_step.reset();
    ed.rewrite_warned.reset();
  } else if (id == "step-verb" || id == "step-input" || id == "step-flag") {
    auto p = parts.size() >= 2 ? number(parts[0]) : std::nullopt;
    if (!editable || !p || *p >= st.steps.size() || st.steps[*p].form.keep) return true;
    auto& step = st.steps[*p];
    if (id == "step-verb") {
      // The verb comes as a position in the fetched list, not as a name. While the list is empty
      // every position is refused.
      auto k = number(parts[1]);
      if (!k || *k >= recipe_verbs_.verbs.size()) return true;
      rs::step_verb_set(st.steps, *p, recipe_verbs_.verbs[*k]);
    } else if (id == "step-input") {
      // The picked option: its kind and text.
      if (parts.size() != 3) return true;
      auto kind = number(parts[1]);
      // The number is cast to the enum below, so anything beyond 3 is turned away first.
      if (!kind || *kind > 3) return true;
      step.form.fields.input = records::InputRef{static_cast<records::InputRef::Kind>(*kind), parts[2]};
      // Text typed earlier for this input is dropped, so the picked option stands alone.
      step.inputs.erase("@input");
    } else {
      if (parts.size() != 3) return true;
      rs::step_arg_set(st.steps, *p, parts[1], parts[2] == "1", std::nullopt);
    }
    touched();
  } else {
    return false;
  }
  return true;
}

// The caller must know that there is a form or a pending run: without a form, `pending` is
// dereferenced unchecked.
QVariantMap ShellWindow::recipe_dialog() const {
  const auto& runs = s_.recipe_runs;
  if (runs.form) {
    // The fill-in step comes first: no cost is shown before the fields pass.
    QVariantList fields;
    for (size_t i = 0; i < runs.form->params.size(); ++i) {
      const auto& p = runs.form->params[i];
      // The number in the field's id is the parameter's index, the same index `recipe-form-input`
      // uses to store the text. A parameter with no value yet shows as empty.
      fields << QVariantMap{{"id", q("recipe-param-" + std::to_string(i))},
                            {"label", q(rr::param_line(p))},
                            {"value", q(i < runs.form->values.size() ? runs.form->values[i] : "")}};
    }
    return {{"kind", "recipe-run-form"},
            {"title", q("跑一次「" + runs.form->recipe_name + "」")},
            {"body", "先填好这几项再跑。"},
            {"fields", fields},
            {"error", q(runs.form->error.value_or(""))},
            {"cancelId", "run-no"},
            {"cancelLabel", "取消"},
            {"okId", "run-next"},
            {"okLabel", runs.form->submitted ? "正在检查…" : "下一步"},
            {"okDisabled", runs.form->submitted}};
  }
  const auto& p = *runs.pending;
  std::string steps;
  for (const auto& b : p.billed) steps += (steps.empty() ? "" : "\n") + rr::billed_step_line(b);
  return {{"kind", "recipe-run-confirm"},
          {"title", q("跑一次「" + p.recipe_name + "」")},
          {"body", "这几步要花点数："},
          {"box", q(steps)},
          {"note", "按实际处理量扣，失败不扣。"},
          {"cancelId", "run-no"},
          {"cancelLabel", "取消"},
          {"okId", "run-yes"},
          {"okLabel", "运行"}};
}

// Takes the page's clicks and typing in one chain where the first match wins. A handled id falls
// through to the publish at the end, unless its branch returns early; an unknown one gives false
// and publishes nothing.
bool ShellWindow::recipes_act(const std::string& id, const std::string& arg) {
  auto& runs = s_.recipe_runs;
  auto& ed = s_.recipe_editor;
  using RS = shell::recipes::RecipesState;
  auto after = [&](const std::string& prefix) { return id.substr(prefix.size()); };
  // The longer prefix has to be tested first, since "recipe-run-dir-x" also starts with
  // "recipe-run-". The same holds further down for "recipe-rm-no-" and "recipe-rm-yes-" ahead of
  // "recipe-rm-".
  if (starts(id, "recipe-run-dir-")) {
    recipe_pick(after("recipe-run-dir-"), true);
  } else if (starts(id, "recipe-run-")) {
    recipe_pick(after("recipe-run-"), false);
  } else if (id == "recipe-form-input") {
    // One input's text, kept without a redraw so the field keeps its focus.
    if (!runs.form) return true;
    // "1\nabc" sets value 1 to "abc". Without a line break, or with an index past the form's
    // values, nothing changes.
    auto nl = arg.find('\n');
    size_t i = 0;
    try {
      i = std::stoul(arg.substr(0, nl));
    } catch (const std::exception&) {
      return true;  // not an input of the form
    }
    if (nl != std::string::npos && i < runs.form->values.size()) runs.form->values[i] = arg.substr(nl + 1);
    return true;
  } else if (id == "run-next") {
    // The form is still there after a submit, so its recipe name and input can be read for the
    // check; a form that does not pass gives no pairs.
    if (auto pairs = rr::form_submit(runs))
      recipe_precheck(runs.form->recipe_name, runs.form->input_path, *pairs);
  } else if (id == "run-no" && runs.form) {
    runs.form.reset();
    // The token is cancelled before the check is cleared, because clearing drops it and the
    // command would then run on with nothing here to stop it.
    if (runs.check.token) runs.check.token->cancel();
    runs.check = {};
  } else if (id == "run-yes") {
    if (runs.pending) {
      // Copied out first, as recipe_run_begin takes a reference and the reset would destroy what
      // it points to.
      auto p = *runs.pending;
      runs.pending.reset();
      recipe_run_begin(p, true);
    }
  } else if (id == "run-no") {
    runs.pending.reset();
  } else if (starts(id, "recipe-last-act-")) {
    // The id ends in the run and the button: "recipe-last-act-12-1" is run 12, second button. The
    // last dash splits them, and an id without one means the first button.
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
      // Action 1 shows the result in its folder. Action 2 has two buttons, the first opens the
      // result and the second shows it in its folder. Actions 0 and 3, stop and fetch, were
      // handled above.
      bool reveal = sum.action == 1 || (sum.action == 2 && second);
      fs::path path = sum.path;
      QThreadPool::globalInstance()->start([path, reveal] {
        auto how = reveal ? Action::Reveal : Action::Open;
        auto result = system_open_run(path, how);
        if (auto f = system_open_failure_text(path, how, result))
          std::fprintf(stderr, "%s\n", f->first.c_str());
      });
    }
  } else if ((starts(id, "recipe-view-") || starts(id, "recipe-edit-") || starts(id, "recipe-copy-") ||
              id == "recipe-pick-blank" || id == "recipe-ask-yes") &&
             (s_.unsaved[0] = shell::recipes::recipe_unsaved_name(ed),
              shell::confirm_leave_editor(s_, 0, {id, arg}))) {
    // Opening another recipe would drop the edits: the discard question first.
    publish();
    // This branch is entered when confirm_leave_editor holds the click back. Its condition first
    // refreshes the unsaved name, so the decision rests on the editor as it is now; if the click
    // may go on, the branches below do the opening.
    return true;
  } else if (starts(id, "recipe-view-")) {
    if (auto ask = shell::recipes::recipe_open(ed, RS::View, after("recipe-view-"))) recipe_load(*ask);
  } else if (starts(id, "recipe-edit-")) {
    if (auto ask = shell::recipes::recipe_open(ed, RS::Edit, after("recipe-edit-"))) recipe_load(*ask);
  } else if (starts(id, "recipe-copy-")) {
    // The copy will be the user's own recipe, so the page turns to that tab even when the copied
    // one is built in.
    s_.recipes_tab = 0;
    if (auto ask = shell::recipes::recipe_copy(ed, after("recipe-copy-"))) recipe_load(*ask);
  } else if (id == "recipe-pick-ask") {
    if (ed.status == 0) s_.recipes_side = 2;
  } else if (id == "recipe-ask") {
    // The first of two steps: this asks for the price, and the writing starts with
    // `recipe-ask-yes` once the user has seen the offer.
    if (auto text = shell::recipes::recipe_assist_estimate(ed, arg)) recipe_assist_run(*text, false);
  } else if (id == "recipe-ask-yes") {
    if (auto text = shell::recipes::recipe_assist_confirm(ed)) recipe_assist_run(*text, true);
  } else if (id == "recipe-ask-no") {
    ed.assist_offer.reset();
  } else if (id == "recipe-pick-blank") {
    s_.recipes_side = 0;
    s_.recipes_tab = 0;
    // A blank recipe has nothing to load, so the returned ask is ignored; the verbs are fetched
    // here because recipe_load, which otherwise does it, is not called.
    shell::recipes::recipe_open(ed, RS::New, "");
    recipe_verbs_fetch();
  } else if (id == "recipe-raw") {
    ed.raw_open = !ed.raw_open;
  } else if (id == "recipe-fold" || id == "recipe-cancel" || starts(id, "recipe-rm-no-")) {
    // Edits are not dropped without the question.
    shell::recipe_leave_click(s_, {id, arg});
  } else if (starts(id, "recipe-rm-yes-") || id == "recipe-save") {
    recipe_save_run();
  } else if (starts(id, "recipe-rm-")) {
    // Only opens the question. The removal itself runs through recipe_save_run on
    // "recipe-rm-yes-".
    shell::recipes::recipe_open(ed, RS::Remove, after("recipe-rm-"));
  } else if (id == "recipe-input") {
    // A typed change: no redraw of the inputs, only of what depends on them.
    auto nl = arg.find('\n');
    // The form is one digit, a line break, then the text: "1\nabc" changes input 1 to "abc". A
    // break anywhere but at index 1, or a digit above 2, is ignored.
    if (nl == 1 && arg[0] >= '0' && arg[0] <= '2')
      shell::recipes::recipe_input_changed(ed, static_cast<uint8_t>(arg[0] - '0'), arg.substr(2));
  } else if (id == "steps-toggle") {
    recipe_steps_switch();
  } else if (starts(id, "step") && recipe_step_act(id, arg)) {
    // done by the step's own handler
  } else {
    return false;
  }
  recipes_publish();
  publish();
  return true;
}

}  // namespace varo_desktop
