// The Cards page's pick mode and the synthesis of picked cards: the pick
// bar with 综述, the dialog that asks the theme and the price, the write
// in the background, and the bar that tells how it went (the states are
// shell/synth/synth.h).
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/records/recipe_summary.h"
#include "desktop/shell/shelf/panel.h"
#include "desktop/support.h"

namespace varo_desktop {

namespace sy = shell::synth;
using json = nlohmann::json;

// The cards of the page shown, as pick mode holds them.
std::vector<shell::view::DocRef> ShellWindow::cards_page_refs() const {
  // Turns the loaded Cards slot into pick refs, the one list that card-pick, 全选本页 and the pick bar
  // measure themselves against. It is built afresh on each call, so it follows whatever the slot
  // holds now.
  std::vector<shell::view::DocRef> out;
  const auto& slot = s_.slot(shell::Load::Cards);
  // A page that is loading, failed or not yet asked for gives no refs, so a card-pick arriving
  // then matches no row and changes nothing.
  if (slot.state != shell::LoadSlot::State::Loaded) return out;
  // Parsing runs without exceptions: text that does not parse becomes a discarded value, which
  // fails the object test below and ends as an empty list.
  json v = json::parse(slot.answer, nullptr, false);
  // The slot holds the page as drawn: its rows in page order.
  if (!v.is_object() || !v.contains("rows") || !v["rows"].is_array()) return out;
  for (const auto& c : v["rows"]) {
    // A row without a text path cannot be picked, as the path is its identity in every comparison
    // here; it is skipped and the other rows stay.
    if (!c.is_object() || !c.contains("path") || !c["path"].is_string()) continue;
    shell::view::DocRef r;
    r.path = c["path"].get<std::string>();
    // Kind 1 stands for cards in the pick state, where the Topics page uses 2.
    r.kind = 1;
    r.title = c.value("title", "");
    r.body = r.path.string();
    r.synthesis = c.contains("kind") && c["kind"].is_string() && c["kind"] == "synthesis";
    out.push_back(std::move(r));
  }
  return out;
}

// Asks for the estimate that synth_quote() or synth_retry() opened. The generation travels with
// the run, and synth_quote_apply() gets it back to tell whether this answer still belongs to the
// panel; no generation means no step was opened, and nothing runs.
void ShellWindow::synth_quote_run(std::optional<uint64_t> generation) {
  if (!generation || !synth_.panel) return;
  // Arguments and token are copied out on the window's thread, so the background run never touches
  // the panel, which may be closed meanwhile.
  auto args = sy::synth_args(synth_.panel->cards, synth_.panel->theme, 2);
  auto token = synth_.panel->token;
  pool_then<cli::EventLines>(
      this, [args, token] { return cli::cli_event_lines(args, 180, token); },
      [this, g = *generation](const cli::EventLines& answer) {
        auto settle = sy::synth_quote_apply(synth_, g, answer.events, answer.failure);
        if (!settle.applied) return;
        if (answer.failure) synth_failure_log("估算", *answer.failure);
        // The estimate may find the synthesis already written: its card is opened at once and no
        // write follows from here.
        if (settle.open) {
          card_show(*settle.open, false);
          if (hooks_.notice) hooks_.notice("这份综述之前写过，已打开");
        }
        publish();
      });
}

void ShellWindow::synth_write_run(std::optional<uint64_t> generation) {
  if (!generation || !synth_.panel) return;
  // The cards picked for it are done with at once.
  if (pick_.kind == 1) {
    // The picks are cleared through pick_clear(), then both copies of the kind are brought level
    // with it in the same step.
    shell::view::pick_clear(pick_);
    s_.pick_kind = pick_told_ = pick_.kind;
  }
  auto args = sy::synth_args(synth_.panel->cards, synth_.panel->theme, synth_.panel->engine);
  auto token = synth_.panel->token;
  pool_then<cli::EventLines>(
      this, [args, token] { return cli::cli_event_lines(args, 11400, token); },
      [this, g = *generation](const cli::EventLines& answer) {
        // The page is read when the answer lands, not when the write began, since the user may
        // have gone elsewhere in between.
        const bool cards = s_.page == Page::Cards;
        auto settle = sy::synth_write_apply(synth_, g, answer.events, answer.failure, cards);
        if (!settle.applied) return;
        synth_settled(settle, answer.failure);
      });
}

// Ends a write in one of three ways: no path is a failure, a path on the Cards page opens the card
// there, and a path on another page leaves a notice with a button back. An existing synthesis
// counts as success with its own wording.
void ShellWindow::synth_settled(const sy::WriteSettle& settle, const std::optional<std::string>& failure) {
  const bool cards = s_.page == Page::Cards;
  auto go_cards = [this] { go_to(Page::Cards); };
  if (!settle.path) {
    // The panel's message is preferred; the raw failure serves only when the panel is gone.
    std::string m = synth_.panel ? synth_.panel->message : failure.value_or("");
    synth_failure_log("写作", m);
    if (!cards && hooks_.notice_with_action) hooks_.notice_with_action(m, "查看", go_cards);
    publish();
    return;
  }
  if (cards) {
    start_load(shell::Load::Cards);
    card_show(*settle.path, false);
    if (hooks_.notice) hooks_.notice(settle.existing ? "这份综述之前写过，已打开" : "综述卡已写好");
  } else {
    // The Cards page is not on screen, so its list is not read now; the flag records that a fresh
    // read is owed.
    s_.cards_refresh_due = true;
    if (hooks_.notice_with_action)
      hooks_.notice_with_action(settle.existing ? "这份综述之前写过" : "综述卡已写好", "查看", go_cards);
  }
  publish();
}

// Returns true when the id was dealt with here, even if nothing changed, and false to let another
// handler try. The early returns skip publish(), so they are for paths that leave nothing new to
// draw.
bool ShellWindow::cards_pick_act(const std::string& id, const std::string& arg) {
  using namespace shell::view;
  const bool on_cards = s_.page == Page::Cards;
  if (id == "pick-toggle" && on_cards) {
    if (pick_.kind == 1) {
      pick_clear(pick_);
    } else {
      // One pick state serves all list pages, so picks of another kind are dropped before card
      // picking begins.
      pick_clear(pick_);
      pick_.kind = 1;
    }
  } else if (id == "card-pick") {
    auto page = cards_page_refs();
    auto it = std::find_if(page.begin(), page.end(), [&](const DocRef& r) { return r.path == arg; });
    if (it == page.end()) return true;
    pick_toggle(pick_, 1, *it);
  } else if (on_cards && pick_.kind == 1 && id == "pick-all") {
    page_pick_toggle(pick_, 1, cards_page_refs());
  } else if (on_cards && pick_.kind == 1 && id == "pick-cancel") {
    pick_clear(pick_);
  } else if (on_cards && pick_.kind == 1 && id == "pick-synth") {
    // The same test greys the button in publish_cards_pick(); it is made again here because a tidy
    // or a running synthesis may have begun since the bar was drawn.
    if (synth_block_reason(pick_, s_.tidying || s_.tidy_pending, synth_writing())) return true;
    std::vector<sy::PickedCard> picked;
    for (const auto& r : pick_.picked) picked.push_back({r.path.string(), r.synthesis});
    if (auto refusal = sy::synth_start(synth_, picked)) {
      if (hooks_.notice) hooks_.notice(*refusal);
      return true;
    }
  } else if (id == "topic-rename") {
    auto open = open_topic();
    if (!open) return true;
    OpsDialog d;
    d.kind = "topic-rename";
    d.folder = *open;
    d.title = "重命名专题";
    // Both names start equal, so confirming without an edit ends at the unchanged-name test in
    // topic_rename_confirm().
    d.text = d.old_name = arg;
    d.confirm = "改名";
    ops_ = std::move(d);
  } else if (id == "ops-confirm" && ops_ && ops_->kind == "topic-rename") {
    topic_rename_confirm();
  } else if (id == "synth-theme") {
    // The dialog's one field hands "0\n" and its text.
    auto cut = arg.find('\n');
    // A redraw while typing would rebuild the box under the caret.
    if (!sy::synth_theme_set(synth_, cut == std::string::npos ? arg : arg.substr(cut + 1))) return true;
  } else if (id == "synth-next") {
    auto g = sy::synth_quote(synth_);
    if (!g && synth_.panel && hooks_.notice) hooks_.notice("先写下综述的主题");
    // Without a generation this call does nothing, so it needs no test of its own after the
    // notice.
    synth_quote_run(g);
  } else if (id == "synth-start") {
    synth_write_run(sy::synth_write(synth_));
  } else if (id == "synth-retry") {
    // A retry may reopen the estimate or the write. Both runners are called, and the one handed no
    // generation returns at once.
    auto r = sy::synth_retry(synth_);
    synth_quote_run(r.quote);
    synth_write_run(r.write);
  } else if (id == "synth-close" || id == "synth-cancel" ||
             (id == "escape" && sy::synth_dialog_shown(synth_))) {
    sy::synth_close(synth_);
  } else if (id == "synth-open") {
    if (!synth_.panel || synth_.panel->state != sy::State::Written) return true;
    // The path is copied first because the reset destroys the panel that holds it.
    std::string path = synth_.panel->path;
    synth_.panel.reset();
    go_to(Page::Cards);
    card_show(path, false);
  } else {
    return false;
  }
  publish();
  return true;
}

// A name that is empty or unchanged starts nothing; a refusal stays in the
// dialog, a rename reads the topic again under its new title.
void ShellWindow::topic_rename_confirm() {
  if (!ops_ || ops_->busy) return;
  std::string name = records::unicode_trim(ops_->text);
  // The trimmed name is compared, so the old name with a space added at its end also starts
  // nothing.
  if (name.empty() || name == ops_->old_name) return;
  std::string topic = ops_->folder;
  ops_run({"library", "topic-rename", topic, "--title", name, "--json"},
          [this, topic](std::optional<std::string> a, std::string f) {
            if (!ops_) return;
            json v = a ? json::parse(*a, nullptr, false) : json();
            if (!a || !v.is_object() || !v.contains("title")) {
              ops_->error = a ? std::string("没改成：可能版本不匹配，请将 varo 更新到最新版") : f;
              return;
            }
            ops_.reset();
            // The page showing the topic takes the new title; the list and
            // the search results name it anew.
            if (s_.page == Page::Topic && s_.kept_topic && feeder::path_equal(*s_.kept_topic, topic))
              start_load(shell::Load::Topic);
            if (hooks_.notice) hooks_.notice("已重命名");
            start_load(shell::Load::Topics);
            if (!records::unicode_trim(s_.search_query).empty()) {
              // The results on screen are read again right away; on another page the stale mark
              // alone is left.
              s_.search_stale = true;
              if (s_.page == Page::Search) start_load(shell::Load::Search);
            }
          });
}

// A failed step goes to standard error and, with a data folder, to the
// desktop log.
void ShellWindow::synth_failure_log(const std::string& label, const std::string& message) const {
  const std::string line = "知识综述" + label + "没成：" + message;
  std::fprintf(stderr, "%s\n", line.c_str());
  if (data_root_)
    if (auto e = desktop_log(*data_root_, log_timestamp(), "加工", line))
      std::fprintf(stderr, "桌面日志写不进：%s\n", e->c_str());
}

// The account's credit, once its status has been read.
std::optional<uint64_t> ShellWindow::account_credit() const {
  const auto& acc = s_.slot(shell::Load::Account);
  if (acc.state != shell::LoadSlot::State::Loaded) return std::nullopt;
  json a = json::parse(acc.answer, nullptr, false);
  // Only an unsigned whole number counts as credit: a negative or fractional value, like a missing
  // one, gives no figure.
  if (!a.is_object() || !a.contains("available_mc") || !a["available_mc"].is_number_unsigned())
    return std::nullopt;
  return a["available_mc"].get<uint64_t>();
}

// A step in flight, the estimate or the writing: a new synthesis waits for it.
bool ShellWindow::synth_writing() const {
  return synth_.panel &&
         (synth_.panel->state == sy::State::Writing || synth_.panel->state == sy::State::Quoting);
}

QVariant ShellWindow::synth_dialog() const {
  // Needs synth_.panel to be set, as the theme is read straight from it; publish() calls this only
  // once the chain has picked the synthesis dialog.
  auto v = sy::synth_dialog_view(synth_, account_credit());
  return QVariantMap{{"kind", "synth"},
                     {"title", q(v.title)},
                     {"body", q(v.body)},
                     {"error", q(v.error)},
                     {"fields", QVariantList{QVariantMap{{"id", "synth-theme"},
                                                         {"label", "主题"},
                                                         {"value", q(synth_.panel->theme)},
                                                         {"act", "synth-theme"}}}},
                     {"cancelId", "synth-cancel"},
                     {"cancelLabel", "取消"},
                     {"okId", q(v.ok_id)},
                     {"okLabel", q(v.ok_label)},
                     {"okDisabled", !v.ok_enabled && !v.ok_needs_topic},
                     {"okNeedsText", v.ok_needs_topic}};
}

void ShellWindow::publish_cards_pick() {
  using namespace shell::view;
  // publish() builds its dialog candidates from s_ further on, so this flag must be set before
  // then.
  s_.synth_asking = sy::synth_dialog_shown(synth_);
  QVariantMap v;
  const bool on = pick_.kind == 1 && s_.page == Page::Cards;
  v["on"] = on;
  v["toggle"] = q(shell::make::pick_toggle_label(pick_.kind, 1));
  QVariantList picked;
  for (const auto& r : pick_.picked) picked.push_back(q(r.path.string()));
  v["picked"] = picked;
  if (on) {
    PickBarInputs in;
    in.page = cards_page_refs();
    in.synth_block = synth_block_reason(pick_, s_.tidying || s_.tidy_pending, synth_writing());
    v["label"] = q(pick_count_label(pick_, 1));
    QVariantList buttons;
    for (const auto& b : pick_bar_buttons(pick_, 1, in)) {
      // Cards go to the recycle bin from their own menu, not from here yet.
      if (b.id == "pick-trash") continue;
      buttons.push_back(
          QVariantMap{{"id", q(b.id)}, {"label", q(b.label)}, {"enabled", b.enabled}, {"tip", q(b.tip)}});
    }
    v["buttons"] = buttons;
  }
  w_->setProperty("cardsPick", v);
}

}  // namespace varo_desktop
