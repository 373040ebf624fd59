// The AI batch over picked materials on the window: the AI menu of the pick
// bar, the price asked for all picked documents, the confirmed run with
// its stop, and the report panel (the steps are shell/batch.h).
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"

namespace varo_desktop {

QVariantList ShellWindow::pick_ai_entries() const {
  shell::view::PickAiInputs in;
  in.actions = {{0, true}, {1, true}, {2, true}};
  shell::view::ProcessBusy busy;
  busy.batch_running = batch_ && shell::batch_busy(*batch_);
  busy.tidying = s_.tidying || s_.tidy_pending;
  in.process_block = shell::view::process_block_reason(pick_, busy);
  in.make_block = pick_make_blocks();
  QVariantList out;
  for (const auto& e : shell::view::pick_ai_menu(in)) {
    QVariantList sub;
    for (const auto& s : e.sub)
      sub.push_back(QVariantMap{{"id", q(s.id)}, {"label", q(s.label)}, {"arg", q(s.arg)}});
    out.push_back(QVariantMap{{"id", q(e.id)},
                              {"label", q(e.label)},
                              {"enabled", e.enabled},
                              {"labelOnly", e.label_only},
                              {"separator", e.separator},
                              {"checkable", false},
                              {"checked", false},
                              {"arg", q(e.arg)},
                              {"sub", sub}});
  }
  return out;
}

void ShellWindow::batch_discard_estimate() {
  // A change of the picks drops a batch still only priced for the old ones.
  if (!batch_ || (batch_->state != shell::BatchRecord::State::Estimating &&
                  batch_->state != shell::BatchRecord::State::Confirm))
    return;
  if (batch_token_) batch_token_->cancel();
  batch_.reset();
}

// Another job works on the document: the AI panel's run, a make job that
// holds it, or a processing run of it.
bool ShellWindow::batch_doc_in_use(const std::string& path) const {
  if (ai_panel_ && ai_panel::ai_busy(*ai_panel_) && feeder::path_equal(ai_panel_->path, path)) return true;
  if (const auto& m = s_.make.make;
      m && m->state != shell::make::MakeState::Finished && m->state != shell::make::MakeState::Failed &&
      std::any_of(m->materials.begin(), m->materials.end(),
                  [&](const auto& d) { return feeder::path_equal(d.first, path); }))
    return true;
  if (std::any_of(ai_tickets_.runs.begin(), ai_tickets_.runs.end(),
                  [&](const auto& r) { return r.second.fetching && feeder::path_equal(r.first, path); }))
    return true;  // its result is being fetched
  return process_busy(path);
}

// A result made in the cloud and not fetched yet: 取回 gets it for nothing,
// a new run would bill again.
bool ShellWindow::batch_doc_in_cloud(const std::string& path) const {
  if (ai_panel_ && ai_panel_->state == ai_panel::State::AwaitingPickup &&
      feeder::path_equal(ai_panel_->path, path))
    return true;
  return std::any_of(ai_tickets_.runs.begin(), ai_tickets_.runs.end(),
                     [&](const auto& r) { return !r.second.fetching && feeder::path_equal(r.first, path); });
}

void ShellWindow::batch_begin(const AiChoice& op) {
  if (batch_ && shell::batch_busy(*batch_) && batch_->state != shell::BatchRecord::State::Confirm) return;
  // A make job under way keeps its materials and its points to itself.
  if (s_.make.make && s_.make.make->state != shell::make::MakeState::Finished &&
      s_.make.make->state != shell::make::MakeState::Failed)
    return;
  if (s_.tidying || s_.tidy_pending) {
    if (hooks_.notice) hooks_.notice("库正在整理，整理完再试。");
    return;
  }
  std::vector<shell::view::DocRef> picked = pick_.picked;
  for (auto& r : picked)
    if (r.body) r.body = material_file(*r.body).string();
  auto b = shell::batch_start(
      picked, op, [this](const std::string& p) { return batch_doc_in_use(p); },
      [this](const std::string& p) { return batch_doc_in_cloud(p); });
  if (!b) return;
  batch_ = std::move(*b);
  batch_estimate_run();
}

void ShellWindow::batch_estimate_run() {
  auto args = shell::batch_estimate(*batch_);
  if (!args) {
    shell::view::pick_clear(pick_);
    s_.pick_kind = pick_told_ = pick_.kind;
    return;
  }
  if (batch_token_) batch_token_->cancel();
  batch_token_ = cli::new_token();
  pool_then<cli::EventLines>(
      this, [args = *args, token = batch_token_] { return cli::cli_event_lines(args, 180, token); },
      [this, run = batch_->run](const cli::EventLines& e) {
        if (!batch_) return;
        shell::batch_estimated(*batch_, run, e.events, e.failure);
        publish();
      });
}

bool ShellWindow::batch_act(const std::string& id, const std::string& arg) {
  if (id == "pick-ai-0" || id == "pick-ai-1" || id == "pick-ai-2") {
    AiChoice op = ai_choice_new(id == "pick-ai-0"   ? AiKind::Translate
                                : id == "pick-ai-1" ? AiKind::Summarize
                                                    : AiKind::Improve);
    if (id == "pick-ai-0") {
      try {
        op.lang = static_cast<uint8_t>(std::min(std::stoi(arg), 7));
      } catch (const std::exception&) {  // no language: the menu's first
        op.lang = 0;
      }
    }
    if (id == "pick-ai-2") op.prompt = "writing_master";
    batch_begin(op);
  } else if (id == "batch-go") {
    if (!batch_) return true;
    auto args = shell::batch_confirm(*batch_);
    if (!args) return true;
    batch_token_ = cli::new_token();
    pool_then<cli::EventLines>(
        this, [args = *args, token = batch_token_] { return cli::cli_event_lines(args, 3600, token); },
        [this, run = batch_->run](const cli::EventLines& e) {
          if (!batch_) return;
          if (e.failure && run == batch_->run)
            std::fprintf(stderr, "几份一起加工，命令没跑完：%s\n", e.failure->c_str());
          shell::batch_settled(*batch_, run, e.events, e.failure);
          account_reread();  // the run spent points
          // The new versions show on the tiles; the picks are done with.
          shell::view::pick_clear(pick_);
          s_.pick_kind = pick_told_ = pick_.kind;
          library_views_refresh_later();
          publish();
        });
  } else if (id == "batch-stop") {
    if (batch_ && shell::batch_stop(*batch_) && batch_token_) batch_token_->cancel();
  } else if (id == "batch-cancel") {
    if (batch_ && batch_->state == shell::BatchRecord::State::Confirm) batch_.reset();
  } else if (id == "batch-dismiss") {
    // A report being written stays; dismissing twice does nothing more.
    if (batch_ && shell::batch_dismissable(*batch_)) {
      if (batch_token_) batch_token_->cancel();  // an estimate still out is not waited for
      batch_.reset();
    }
  } else {
    return false;
  }
  publish();
  return true;
}

}  // namespace varo_desktop
