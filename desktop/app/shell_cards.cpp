// The make flow on the window: the Topic page's update and removal
// actions with their guards, the topic choice dialog, and the estimate and
// the confirmed run of `varo kb` in the background.
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cards/cards_page.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/cli/runners.h"
#include "desktop/records/recipe_summary.h"
#include "desktop/shell/shelf/topic_page.h"
#include "desktop/shell/shelf/update.h"
#include "desktop/system_open.h"
#include "libs/platform/random.h"

namespace varo_desktop {

namespace mk = shell::make;
using json = nlohmann::json;

// Carries a make from request to outcome and publishes what the Topic, Topics and Cards pages
// draw. make_act turns a control's id and argument into a change of s_ or a call on s_.make; an
// accepted request is estimated first, make-start then launches the run under its counter, and
// make_settle_end applies the result. Guards read a BlockContext built from the current state.
// Background answers carry a counter or a path, so that a late one can be told from the state that
// replaced it. publish_shelf rebuilds the window's properties from s_ on each call.
std::string ShellWindow::make_key() {
  unsigned char b[16];
  platform::random_bytes(b, sizeof b);
  static const char* const kHex = "0123456789abcdef";
  std::string k;
  // High half first, so 0xa7 becomes "a7" and the 16 bytes always give 32 digits.
  for (unsigned char c : b) {
    k += kHex[c >> 4];
    k += kHex[c & 15];
  }
  return k;
}

// kept_topic outlives a visit to the page, so it counts as open only while the Topic page is the
// one shown.
std::optional<std::string> ShellWindow::open_topic() const {
  if (s_.page != Page::Topic) return std::nullopt;
  return s_.kept_topic;
}

// Gathers what the block rules need to judge an action: policy, capabilities, the current make,
// and other work in flight. Slots that have not loaded leave their fields at the defaults, so "not
// known yet" stays distinct from "no".
mk::BlockContext ShellWindow::make_context() const {
  mk::BlockContext c;
  const auto& policy = s_.slot(shell::Load::Policy);
  // local_only has no value until the policy has loaded, which is why callers test for a value as
  // well as for true.
  if (policy.state == shell::LoadSlot::State::Loaded)
    c.local_only = policy.answer.find("\"local_only\":true") != std::string::npos;
  const auto& caps = s_.slot(shell::Load::Caps);
  c.caps.checking = caps.state == shell::LoadSlot::State::Loading;
  if (caps.state == shell::LoadSlot::State::Loaded) {
    // Parsed without exceptions: malformed text yields a discarded value, fails is_object, and
    // leaves caps.loaded unset.
    json v = json::parse(caps.answer, nullptr, false);
    if (v.is_object() && v.contains("capabilities") && v["capabilities"].is_array()) {
      c.caps.loaded = true;
      for (const auto& n : v["capabilities"])
        if (n.is_string()) c.caps.names.push_back(n.get<std::string>());
    }
  }
  // Points into s_.make and copies nothing, so a context is built anew for each use and not kept
  // across changes to the make.
  c.make = s_.make.make ? &*s_.make.make : nullptr;
  c.topic_switch = s_.topic_switching;
  c.tidy = s_.tidying || s_.tidy_pending || tidy_busy_;
  c.leftover_reading = leftover_.reading;
  // A batch under way is work in flight for every make action.
  if (batch_) c.batch = shell::batch_busy(*batch_) ? mk::BatchPhase::Running : mk::BatchPhase::Done;
  return c;
}

// Takes the optional straight from the mk calls: no counter means no estimate was asked for, and
// nothing starts.
void ShellWindow::make_estimate_start(std::optional<uint64_t> counter) {
  if (!counter || !s_.make.make) return;
  // Arguments and cancel token are copied here, so the background job never reads s_. The token is
  // the make's own, which lets a cancelled make end its estimate.
  auto args = mk::make_estimate_args(*s_.make.make);
  auto token = s_.make.make->cancel;
  pool_then<cli::EventLines>(
      this, [args, token] { return cli::cli_event_lines(args, 120, token); },
      [this, g = *counter](const cli::EventLines& answer) {
        // The counter goes back with the answer so that make_estimated can match it to the make it
        // was started for.
        mk::make_estimated(s_.make, g, answer.events, answer.failure, answer.retryable);
        publish();
      });
}

void ShellWindow::make_run_start(uint64_t counter) {
  // With its retrieval ticket (shell_work.cpp); 停下 ends it gracefully.
  work_launch_run(counter, false);
}

// Works out first what the ended make calls for (a notice, clearing it, a reload) and then acts on
// it. Topic updates started with placement 0 get their plan from topic_update_settle; for the
// others the notice and the clearing are set here.
void ShellWindow::make_settle_end() {
  auto& f = s_.make;
  if (!f.make) return;
  auto settle = shell::shelf::topic_update_settle(f, open_topic());
  bool ours = f.make->kind == mk::MakeKind::UpdateTopic && f.make->placement == 0;
  if (!ours) {
    // Makes shown by the list pages end here with their notice.
    if (f.make->state == mk::MakeState::Failed)
      settle.notice = f.make->message;
    else if (f.make->result && f.make->result->kind == mk::MakeResult::Kind::Message)
      settle.notice = f.make->result->message;
    // Only a finished make is cleared; one that failed or ended with a message stays in s_.make.
    settle.take_parked = f.make->state == mk::MakeState::Finished;
  }
  if (f.make->placement == 1) {
    // A list page's bar keeps the outcome with its 查看 until closed; the
    // notice is for a user who went elsewhere meanwhile.
    settle.take_parked = false;
    if (s_.page == Page::Materials || s_.page == Page::Topics) settle.notice.reset();
    if (f.make->kind != mk::MakeKind::Cards && s_.page == Page::Topics) start_load(shell::Load::Topics);
  }
  // Read before parked_request_take is given the flow, since f.make need not survive that call.
  bool made_cards = f.make->state == mk::MakeState::Finished;
  if (f.make->result && f.make->result->new_version && f.make->target) {
    // The topic shows the version saved beside it until one is switched to.
    const auto& topic = f.make->target->topic;
    // The list belongs to one topic at a time. A new version of another topic starts it afresh,
    // while further versions of the same topic are appended.
    if (!s_.newer_versions || !feeder::path_equal(s_.newer_versions->first, topic))
      s_.newer_versions = {{topic, {}}};
    s_.newer_versions->second.push_back(*f.make->result->new_version);
  }
  if (settle.notice && hooks_.notice) hooks_.notice(*settle.notice);
  if (settle.take_parked) mk::parked_request_take(f);
  if (settle.reload && s_.page == Page::Topic) start_load(shell::Load::Topic);
  if (made_cards) {
    // The Cards page counts again when it is next shown.
    if (s_.page == Page::Cards)
      start_load(shell::Load::Cards);
    else
      s_.cards_refresh_due = true;
  }
  publish();
}

// An empty QVariant means no dialog. The mode is worked out from the make state and the page on
// each call, so no separate open flag has to be kept in step.
QVariant ShellWindow::make_dialog() const {
  auto mode = mk::topic_dialog_mode(s_.make, s_.page == Page::Topic, s_.kept_topic);
  if (mode == mk::DialogMode::None) return {};
  // The picked count is passed on only for a pick of kind 0; any other kind counts as zero.
  auto v = mk::topic_dialog_view(s_.make, mode, pick_.kind == 0 ? pick_.picked.size() : 0,
                                 make_context().local_only);
  QStringList lines;
  for (const auto& l : v.lines) lines << q(l);
  QVariantList choices;
  // The position becomes part of the id, and make_act reads it back: "topic-choice-2" selects the
  // third choice. The order here must therefore stay that of the dialog's choices.
  for (size_t i = 0; i < v.choices.size(); ++i)
    choices << QVariantMap{{"id", "topic-choice-" + QString::number(i)},
                           {"label", q(v.choices[i].first)},
                           {"chosen", v.choices[i].second}};
  return QVariantMap{{"kind", q(v.kind)},
                     {"title", q(v.title)},
                     {"body", lines.join('\n')},
                     {"error", q(v.notice)},
                     {"choices", choices},
                     {"cancelId", q(v.cancel.id)},
                     {"cancelLabel", q(v.cancel.label)},
                     {"okId", q(v.ok.id)},
                     {"okLabel", q(v.ok.label)},
                     {"okDisabled", !v.ok.enabled},
                     {"okTip", q(v.ok.tooltip)}};
}

void ShellWindow::publish_shelf() {
  auto c = make_context();
  const auto& slot = s_.slot(shell::Load::Topic);
  QVariantMap m;
  // A topic that has not loaded gives null and a malformed one a discarded value. Neither is an
  // object, so the tests below leave titles, chapters and source rows empty.
  json v = slot.state == shell::LoadSlot::State::Loaded ? json::parse(slot.answer, nullptr, false) : json();
  std::optional<std::string> new_version_of;
  if (v.is_object() && v.value("new_version_of", "") != "")
    new_version_of = v["new_version_of"].get<std::string>();
  auto reason = mk::topic_action_block_reason(c, new_version_of);
  m["remakeBlock"] = q(reason.value_or(""));
  m["remakeLabel"] = reason ? q("更新专题（" + *reason + "）") : QString("更新专题");
  QStringList source_blocks;
  // One entry per source row, in the same order, with an empty string where removal is allowed.
  // Skipping a row would shift the reasons onto the wrong sources.
  if (v.is_object() && v.contains("source_rows"))
    for (const auto& r : v["source_rows"])
      source_blocks << q(
          mk::source_remove_block(c, v["source_rows"].size(), r.value("doc", ""), new_version_of)
              .value_or(""));
  m["sourceBlocks"] = source_blocks;
  m["switchBlock"] = q(mk::topic_switch_block(c.make).value_or(""));
  // The update of this topic while it runs: the dialog shows it before.
  QString progress;
  const auto* r = c.make;
  auto open = open_topic();
  // Progress shows only for a placement 0 update of the very topic on display; an update of
  // another topic leaves the line empty.
  if (r && r->kind == mk::MakeKind::UpdateTopic && r->placement == 0 && r->target && open &&
      feeder::path_equal(r->target->topic, *open) &&
      (r->state == mk::MakeState::Running || r->state == mk::MakeState::Stopping))
    progress = r->state == mk::MakeState::Stopping ? "正在停下…" : "正在更新专题…";
  m["progress"] = progress;
  m["stopping"] = r && r->state == mk::MakeState::Stopping;
  // Sent as text because a script number cannot hold every 64-bit counter exactly. make-stop
  // accepts it back as its argument.
  m["run"] = r ? QString::number(r->counter) : QString();
  m["switching"] = s_.topic_switching;
  m["exporting"] = open && std::any_of(topic_exports_.begin(), topic_exports_.end(),
                                       [&](const std::string& p) { return feeder::path_equal(p, *open); });
  QVariantList newer;
  if (s_.newer_versions && open && feeder::path_equal(s_.newer_versions->first, *open))
    for (const auto& p : s_.newer_versions->second) {
      // A path ending in a separator has no filename, so the whole path is shown instead.
      std::string name = std::filesystem::path(p).filename().string();
      newer << QVariantMap{{"text", q("有新版本「" + (name.empty() ? p : name) + "」")}, {"path", q(p)}};
    }
  m["newer"] = newer;
  w_->setProperty("topicActions", m);

  // The Topic page's reader: the chapter shown, its neighbours, its heading.
  std::vector<std::string> chapters;
  // Starts as the topic's own title and gives way to a chapter's title when that chapter is the
  // one being read. With no match, the topic's title stays.
  std::string heading = v.is_object() ? v.value("title", "") : "";
  std::string index = v.is_object() ? v.value("index", "") : "";
  if (v.is_object())
    for (const auto& ch : v.value("chapters", json::array())) {
      chapters.push_back(ch.value("path", ""));
      if (s_.topic_chapter && feeder::path_equal(chapters.back(), *s_.topic_chapter))
        heading = ch.value("title", "");
    }
  // The prev and next flags come from the same list that make_act steps through, so an enabled
  // arrow has somewhere to go.
  auto reading = shell::shelf::topic_reading_list(index, v.is_object(), chapters);
  w_->setProperty(
      "topicReading",
      QVariantMap{{"crumb", q(shell::shelf::topic_crumb_text(s_.topic_from))},
                  {"current", q(s_.topic_chapter.value_or(""))},
                  {"heading", q(heading)},
                  {"label", q(shell::shelf::chapter_position_label(reading, s_.topic_chapter))},
                  {"prev", shell::shelf::reading_list_step(reading, s_.topic_chapter, -1).has_value()},
                  {"next", shell::shelf::reading_list_step(reading, s_.topic_chapter, 1).has_value()}});
  // Back on the page, the reader shows the chapter it showed.
  if (s_.page == Page::Topic && s_.topic_chapter) {
    auto file = library_file(*s_.topic_chapter).string();
    // Opened only when the path differs, because this runs on each call and would otherwise reopen
    // a chapter already being read.
    if (document_model_->path().toStdString() != file) document_model_->open(q(file));
  }

  // Comes before the property is set, so a listing that has just landed is already counted. An
  // unknown total is published as an empty string, distinct from "0".
  cards_total_follow();
  w_->setProperty("cardsTotal",
                  cards_total_ ? QVariant(QString::number(*cards_total_)) : QVariant(QString()));

  // The Cards page's order, grouping, view and tile width.
  auto grid = cards::cards_grid(w_->width());
  // With no preference store the page falls back to the card view.
  bool list = store_ && store_->prefs().cards_view == prefs::ShelfView::List;
  QStringList folded;
  // Several shelves share toggled_groups; kind 1 marks the Cards page's headings, the same kind
  // that cards-fold toggles.
  for (const auto& [kind, key] : s_.toggled_groups)
    if (kind == 1) folded << q(key);
  w_->setProperty("cardsOrder", QVariantMap{{"folded", folded},
                                            {"sort", s_.cards_sort},
                                            {"group", s_.cards_group},
                                            {"list", list},
                                            {"tile", grid.tile}});
  bool topics_list = store_ && store_->prefs().topics_view == prefs::ShelfView::List;
  w_->setProperty("topicsOrder",
                  QVariantMap{{"sort", s_.topics_sort},
                              {"group", s_.topics_group},
                              {"list", topics_list},
                              {"arrange", q(cards::arrange_label(s_.topics_sort, s_.topics_group, true))}});
}

// Keeps the count of all cards in the library, whatever the list is narrowed to. An unfiltered
// listing supplies it directly; under a text or source filter it may take a separate count through
// the engine.
void ShellWindow::cards_total_follow() {
  const auto& slot = s_.slot(shell::Load::Cards);
  if (slot.state != shell::LoadSlot::State::Loaded || slot.generation == cards_total_seen_) return;
  // Marked as seen before parsing, so each listing is handled once, even one that cannot be read.
  cards_total_seen_ = slot.generation;
  json v = json::parse(slot.answer, nullptr, false);
  if (!v.is_object()) return;
  // A filter of nothing but spaces does not narrow the list.
  bool narrowed = !records::unicode_trim(s_.cards_filter).empty() || s_.cards_source;
  // With a kind chosen, a listing may say total 12 while chipAll counts 40; 40 is what is kept.
  if (!narrowed) {
    // A kind chip narrows the list but its counts still add up to the whole.
    cards_total_ = s_.cards_kind ? v["chipAll"].value("count", uint64_t{0}) : v.value("total", uint64_t{0});
    return;
  }
  // A narrowed listing cannot give the total. The step says whether the Cards page is to refresh
  // later and whether to count now, handing over the counter that marks this request.
  auto step =
      shell::shelf::cards_total_refresh(s_.page == Page::Cards, s_.cards_filter, s_.cards_source.has_value(),
                                        library_.has_value(), cards_total_counter_);
  if (step.stale) s_.cards_refresh_due = true;
  if (!step.count) return;
  uint64_t counter = *step.count;
  engine_run(shell::view::card_counts_args(library_->string()), 60,
             [this, counter](std::optional<std::string> answer, std::string) {
               if (counter != cards_total_counter_ || !answer) return;  // superseded, or kept as it was
               json a = json::parse(*answer, nullptr, false);
               // An answer without an unsigned total leaves the last known count in place.
               if (a.is_object() && a.contains("total") && a["total"].is_number_unsigned())
                 cards_total_ = a["total"].get<uint64_t>();
             });
}

// Splits the id at its first dash: "topics-sort" means the Topics shelf and "sort". It returns
// true even for a value out of range, so a bad choice is consumed without changing anything.
bool ShellWindow::cards_order_act(const std::string& id, const std::string& arg) {
  int v = -1;
  try {
    v = std::stoi(arg);
  } catch (const std::exception&) {
    return true;  // not a choice
  }
  const bool topics = id.rfind("topics-", 0) == 0;
  const std::string what = id.substr(id.find('-') + 1);
  using P = prefs::DesktopPrefs;
  if (what == "view") {
    if (store_)
      prefs::set_shelf_view(*store_, topics ? &P::topics_view : &P::cards_view,
                            v == 1 ? prefs::ShelfView::List : prefs::ShelfView::Card);
    publish();
    return true;
  }
  const auto shelf = topics ? prefs::Shelf::Topics : prefs::Shelf::Cards;
  // The range is checked before the casts to uint8_t and the enum. Sort takes 0 or 1 on both
  // shelves; group takes 0 to 1 for topics and 0 to 2 for cards, so topics-group with 2 does
  // nothing. s_ is set before shelf_choose, which may reload the shelf at once.
  if (what == "sort" && v >= 0 && v <= 1) {
    (topics ? s_.topics_sort : s_.cards_sort) = static_cast<uint8_t>(v);
    shelf_choose(shelf, [&](prefs::Store& st, prefs::ShelfReloads& r, const prefs::ShelfHooks& h) {
      prefs::choose_shelf_sort(st, r, shelf, static_cast<prefs::ShelfSort>(v), h);
    });
  } else if (what == "group" && v >= 0 && v <= (topics ? 1 : 2)) {
    (topics ? s_.topics_group : s_.cards_group) = static_cast<uint8_t>(v);
    shelf_choose(shelf, [&](prefs::Store& st, prefs::ShelfReloads& r, const prefs::ShelfHooks& h) {
      if (topics)
        prefs::choose_topic_group(st, r, static_cast<prefs::TopicGroup>(v), h);
      else
        prefs::choose_card_group(st, r, static_cast<prefs::CardGroup>(v), h);
    });
  }
  return true;
}

void ShellWindow::shelf_choose(prefs::Shelf shelf, const ShelfChoice& choose) {
  // The preference layer stores the choice, forgets the shelf's folded
  // headings on a new grouping and reloads the shelf from its first page.
  prefs::ShelfReloads r;
  // The folded headings are lent to r while the choice is made and moved back on the last line,
  // which is how changes to them reach the window. A return in between would lose them.
  r.headings.entries = std::move(s_.toggled_groups);
  prefs::ShelfHooks hooks;
  // Reloading from the top means resetting the page number before the load starts; Materials has
  // its own routine for that.
  hooks.reload = [this](prefs::Shelf s) {
    if (s == prefs::Shelf::Materials) {
      materials_reload_top();
      return;
    }
    (s == prefs::Shelf::Topics ? s_.topics_page_no : s_.cards_page_no) = 1;
    start_load(s == prefs::Shelf::Topics ? shell::Load::Topics : shell::Load::Cards);
  };
  hooks.redraw = [this] { publish(); };
  if (store_) {
    choose(*store_, r, hooks);
  } else {
    // Nowhere to keep it: the choice still holds for this window.
    hooks.reload(shelf);
    hooks.redraw();
  }
  s_.toggled_groups = std::move(r.headings.entries);
}

// The pick handlers see each id first, then the page and topic controls, which publish and return
// on their own. The make controls come last, sharing one context and the publish at the end. False
// means the caller still has the id to handle.
bool ShellWindow::make_act(const std::string& id, const std::string& arg) {
  if (pick_make_act(id, arg) || cards_pick_act(id, arg) || topics_pick_act(id, arg)) return true;
  if (id == "cards-view" || id == "cards-sort" || id == "cards-group" || id == "topics-view" ||
      id == "topics-sort" || id == "topics-group")
    return cards_order_act(id, arg);
  if (id == "cards-source") {
    // The material's path and title, one a line; empty for every source.
    auto cut = arg.find('\n');
    if (arg.empty() || cut == std::string::npos)
      s_.cards_source.reset();
    else
      s_.cards_source = std::make_pair(arg.substr(0, cut), arg.substr(cut + 1));
    // The old page number belonged to a list narrowed differently, so the new one starts at its
    // first page.
    s_.cards_page_no = 1;
    start_load(shell::Load::Cards);
    publish();
    return true;
  }
  if (id == "topic-open") {
    if (arg.empty()) return true;  // a row without its topic opens nothing
    // Another topic opens at its beginning; the open itself is the page's.
    if (!s_.kept_topic || !feeder::path_equal(*s_.kept_topic, arg)) s_.topic_chapter.reset();
    // Opening one topic from another keeps the earlier origin, so the crumb still leads back to
    // the page the reader first came from.
    if (s_.page != Page::Topic) s_.topic_from = s_.page;
    return false;
  }
  if (id == "crumb-topics") {
    auto to = s_.topic_from.value_or(Page::Topics);
    // A document that is no longer open cannot be returned to, so Materials stands in for it;
    // Topic as its own origin becomes Topics.
    if (to == Page::Document && !s_.open_doc) to = Page::Materials;
    go_to(to == Page::Topic ? Page::Topics : to);
    return true;
  }
  if (id == "topic-chapter" || id == "chapter-prev" || id == "chapter-next") {
    // Only topic-chapter uses the argument; for the other two it is replaced by the neighbour
    // found below.
    std::optional<std::string> to = arg;
    if (id != "topic-chapter") {
      const auto& slot = s_.slot(shell::Load::Topic);
      json v =
          slot.state == shell::LoadSlot::State::Loaded ? json::parse(slot.answer, nullptr, false) : json();
      std::vector<std::string> chapters;
      if (v.is_object())
        for (const auto& ch : v.value("chapters", json::array())) chapters.push_back(ch.value("path", ""));
      auto reading = shell::shelf::topic_reading_list(v.is_object() ? v.value("index", "") : "",
                                                      v.is_object(), chapters);
      to = shell::shelf::reading_list_step(reading, s_.topic_chapter, id == "chapter-prev" ? -1 : 1);
    }
    // Stepping past either end gives no chapter, and the reader stays where it is.
    if (!to || to->empty()) return true;
    s_.topic_chapter = *to;
    publish();
    return true;
  }
  if (id == "topic-switch" || id == "topic-switch-self") {
    // One switch at a time: a second request is swallowed until the first has answered.
    if (arg.empty() || s_.topic_switching) return true;
    if (auto block = mk::topic_switch_block(s_.make.make ? &*s_.make.make : nullptr)) {
      if (hooks_.notice) hooks_.notice(*block);
      return true;
    }
    s_.topic_switching = true;
    // Remembers which topic was kept when the switch began. If the user has moved to another by
    // the time the answer comes, that page is left alone.
    std::string from = s_.kept_topic.value_or("");
    pool_then<cli::Result<cli::SwitchOutcome>>(
        this, [topic = arg] { return cli::topic_switch_call(topic, cli::new_token()); },
        [this, from](const cli::Result<cli::SwitchOutcome>& r) {
          s_.topic_switching = false;
          if (!r.ok()) {
            std::fprintf(stderr, "换成新版没成：%s\n", cli::run_error_detail(r.error()).c_str());
            if (hooks_.notice) hooks_.notice(cli::run_error_message(r.error(), 3));
          } else {
            const std::string& path = r.value().path;
            if (s_.newer_versions && feeder::path_equal(s_.newer_versions->first, from))
              s_.newer_versions.reset();
            // The page shows the version switched to, from its lead.
            if (s_.page == Page::Topic && s_.kept_topic && feeder::path_equal(*s_.kept_topic, from)) {
              // Set before the load starts, so the reload is for the version switched to. The
              // chapter is dropped because its path belonged to the old one.
              s_.kept_topic = path;
              s_.topic_chapter.reset();
              start_load(shell::Load::Topic);
            }
            if (hooks_.notice) hooks_.notice(cli::topic_switch_notice(r.value()));
          }
          // Failed or not, the shelf shows what is there now.
          if (s_.page == Page::Topics) start_load(shell::Load::Topics);
          publish();
        });
    publish();
    return true;
  }
  if (id == "topic-export") {
    // The whole topic in one file: pdf, epub, docx or html.
    static const char* const kTo[] = {"pdf", "epub", "docx", "html"};
    // Exactly one digit from 0 to 3 picks an entry of kTo, so "1" exports an epub. Anything else
    // gives -1 and ends below.
    int f = arg.size() == 1 && arg[0] >= '0' && arg[0] <= '3' ? arg[0] - '0' : -1;
    auto open = open_topic();
    if (f < 0 || !open) return true;
    std::string target = *open;
    if (std::any_of(topic_exports_.begin(), topic_exports_.end(),
                    [&](const std::string& p) { return feeder::path_equal(p, target); }))
      return true;
    // Listed for as long as its export runs, which turns away a second export of the same topic
    // while others may still go ahead.
    topic_exports_.push_back(target);
    engine_run({"library", "export-topic", target, "--to", kTo[f], "--json"}, 600,
               [this, target](std::optional<std::string> answer, std::string failure) {
                 // Removed before any return below, since a failed export must also free the topic
                 // for another try.
                 std::erase_if(topic_exports_,
                               [&](const std::string& p) { return feeder::path_equal(p, target); });
                 json v = answer ? json::parse(*answer, nullptr, false) : json();
                 // No answer, unreadable JSON and a missing output all end as an empty string, so
                 // a single test covers every failure.
                 std::string out = v.is_object() && v.contains("output") && v["output"].is_string()
                                       ? v["output"].get<std::string>()
                                       : "";
                 if (out.empty()) {
                   if (hooks_.notice)
                     hooks_.notice("专题没导出：" + (failure.empty() ? "没拿到导出的文件" : failure));
                   return;
                 }
                 std::string text = "专题已导出：" + std::filesystem::path(out).filename().string();
                 if (!hooks_.notice_with_action) {
                   if (hooks_.notice) hooks_.notice(text);
                   return;
                 }
                 hooks_.notice_with_action(text, "显示", [out] {
                   if (auto err = shell_reveal_path(out))
                     std::fprintf(stderr, "显示不了导出的文件：%s\n", err->c_str());
                 });
               });
    publish();
    return true;
  }
  if (id == "cards-fold") {
    shell::group_toggle_click(s_, 1, arg);
    publish();
    return true;
  }
  auto& f = s_.make;
  auto c = make_context();
  auto open = open_topic();
  if (id == "topic-remake" || id == "topic-stale-update") {
    // A refusal comes back as a notice and an accepted update as a counter; make_estimate_start
    // ignores a missing one.
    auto r = mk::topic_remake(f, c, open);
    if (r.notice && hooks_.notice) hooks_.notice(*r.notice);
    make_estimate_start(r.counter);
  } else if (id == "topic-source-remove") {
    // The reference and the title, one a line.
    auto cut = arg.find('\n');
    if (!open || cut == std::string::npos) return true;
    // Only records the request, which the dialog then shows. Nothing is estimated until
    // topic-remove-ok confirms it.
    f.removal = mk::RemovalRequest{*open, arg.substr(0, cut), arg.substr(cut + 1)};
    f.notice.reset();
  } else if (id == "topic-remove-ok") {
    make_estimate_start(mk::topic_remove_confirm(f, c));
  } else if (id.rfind("topic-choice-", 0) == 0) {
    try {
      // 13 is the length of "topic-choice-"; what follows is the position make_dialog put there.
      mk::topic_choose(f, std::stoul(id.substr(13)));
    } catch (const std::exception&) {
      return true;  // not a row of this dialog
    }
  } else if (id == "topic-add-ok") {
    make_estimate_start(mk::topic_add_confirm(f, c, {}));
  } else if (id == "topic-dialog-cancel" ||
             (id == "escape" &&
              mk::topic_dialog_mode(f, s_.page == Page::Topic, s_.kept_topic) != mk::DialogMode::None)) {
    // Escape gets here only while a topic dialog is up. Otherwise it matches no branch and returns
    // false, leaving the key to the caller.
    mk::topic_dialog_close(f, s_.page == Page::Topic, s_.kept_topic);
  } else if (id == "make-start") {
    // Only a policy known to be local-only stops the start; one not yet loaded does not.
    if (c.local_only && *c.local_only) return true;
    // Each start gets a new random key. Without a counter in return there is no run to launch.
    auto g = mk::make_start(f, make_key());
    if (!g) return true;
    make_run_start(*g);
  } else if (id == "make-retry") {
    if (c.local_only && *c.local_only) return true;
    make_estimate_start(mk::make_retry(f, c));
  } else if (id == "make-cancel" || id == "make-close") {
    mk::parked_request_take(f);
  } else if (id == "make-stop") {
    // The run the control was drawn with; a panel of an earlier run is stale.
    if (!f.make) return true;
    // An empty argument means the current run. With "7" from an old panel while run 8 is under
    // way, make_stop receives 7 and can tell the two apart.
    uint64_t run = f.make->counter;
    if (!arg.empty()) try {
        run = std::stoull(arg);
      } catch (const std::exception&) {  // not a run number: nothing to stop
        return true;
      }
    mk::make_stop(f, run);
  } else {
    return false;
  }
  publish();
  return true;
}

}  // namespace varo_desktop
