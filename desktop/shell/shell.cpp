/*
 * Makes the shell's decisions as functions over one shared Shell, and leaves the loading and
 * drawing to the caller. shell_go_to is the main way to switch pages: it either parks the switch
 * behind the discard question or changes the page and returns the loads to start. Each load has a
 * generation number, handed out at its start and checked when its answer settles, so a late answer
 * is dropped. The banner, dialog and text helpers read state and return what to show without
 * changing it.
 */
#include "desktop/shell/shell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desktop/keymap.h"

namespace varo_desktop::shell {

// ---- navigation rail ----

const std::array<NavRow, 8>& nav_table() {
  static const std::array<NavRow, 8> rows = {{{"首页", Page::Home, "icons/house.svg"},
                                              {"搜索", Page::Search, "icons/search.svg"},
                                              {"导入", Page::Import, "icons/upload.svg"},
                                              {"素材", Page::Materials, "icons/library-big.svg"},
                                              {"卡片", Page::Cards, "icons/layers.svg"},
                                              {"专题", Page::Topics, "icons/book-open.svg"},
                                              {"编排", Page::Recipes, "icons/workflow.svg"},
                                              {"设置", Page::Settings, "icons/settings.svg"}}};
  return rows;
}

// Indexed by the Page value, so the entries must keep the enum's order, one for each page. A
// missing entry would be a null pointer, which nav_id cannot turn into a string.
const char* nav_key(Page p) {
  static const char* const kKeys[kPageCount] = {"search", "home",  "import",  "library",  "doc",    "cards",
                                                "topics", "topic", "recipes", "settings", "account"};
  return kKeys[static_cast<int>(p)];
}

std::string nav_id(Page p) { return std::string("nav-") + nav_key(p); }

// Topic and Document have no row in the table, so the row of the list they belong to is lit
// instead.
bool nav_active(Page row_page, Page current) {
  return row_page == current || (row_page == Page::Topics && current == Page::Topic) ||
         (row_page == Page::Materials && current == Page::Document);
}

// The numbers are indexes into nav_table: 3 is 素材 and 6 is 编排. Reordering that table moves the
// separators to other rows.
bool nav_separator_before(size_t row) { return row == 3 || row == 6; }

// A detail page counts as its list, so a search opened from a document has the same scope as one
// opened from the materials.
uint8_t search_scope_for(Page from) {
  switch (from) {
    case Page::Materials:
    case Page::Document:
      return 0;
    case Page::Cards:
      return 1;
    case Page::Topics:
    case Page::Topic:
      return 2;
    default:
      return 3;
  }
}

std::string search_entry_tip(const std::string& binding) {
  return "搜索  " + keystroke_label(platform_keys(binding));
}

// ---- load slots ----

std::optional<uint64_t> load_slot_start(LoadSlot& s, bool keep_shown) {
  // The slot is frozen while a policy write is under way. Without a generation the caller has
  // nothing to run.
  if (s.frozen) return std::nullopt;
  // Raised so that the answer to the earlier load no longer matches. This holds even if the cancel
  // comes too late to stop it.
  ++s.generation;
  if (s.token) s.token->cancel();
  s.token = cli::new_token();
  // With keep_shown a loaded slot keeps both its state and its answer during the refresh, so the
  // state alone does not tell that a load is running; the token does.
  if (!(keep_shown && s.state == LoadSlot::State::Loaded)) {
    s.state = LoadSlot::State::Loading;
    s.answer.clear();
  }
  s.error.reset();
  return s.generation;
}

// Settles a refresh that kept the old answer on show. A failure then sets only the error, and the
// slot stays Loaded with what it had. A success, or a failure with nothing loaded, takes the
// ordinary way through load_slot_settle.
bool load_slot_settle_keeping(LoadSlot& s, uint64_t generation, const cli::Result<std::string>& answer,
                              const std::string& failure_text) {
  if (generation != s.generation) return false;
  if (answer.ok() || s.state != LoadSlot::State::Loaded)
    return load_slot_settle(s, generation, answer, failure_text);
  s.token.reset();
  s.error = failure_text;
  return true;
}

// Returns the setting a click should ask for, the opposite of the loaded one: an answer with
// local_only true gives false. None while the setting is not known or a write is running. The
// search is on the raw text, so it relies on there being no space after the colon.
std::optional<bool> policy_toggle_target(const LoadSlot& policy) {
  if (policy.state != LoadSlot::State::Loaded || policy.frozen) return std::nullopt;
  return policy.answer.find("\"local_only\":true") == std::string::npos;
}

std::optional<uint64_t> policy_set_start(LoadSlot& policy) {
  auto gen = load_slot_start(policy);
  // Set after load_slot_start, which refuses a frozen slot. A second click during the write
  // therefore gets no generation.
  if (gen) policy.frozen = true;
  return gen;
}

bool policy_set_settle(LoadSlot& policy, uint64_t generation, const cli::Result<std::string>& answer,
                       const std::string& failure_text) {
  // Checked before the freeze is lifted, so that an answer from before a loader_reset cannot
  // unfreeze a newer write.
  if (generation != policy.generation) return false;
  policy.frozen = false;
  return load_slot_settle(policy, generation, answer, failure_text);
}

bool library_load_click(const LoadSlot& s) { return s.state != LoadSlot::State::Loading; }

// Empties the slot but raises the generation instead of setting it back, since an answer still on
// its way could match a reused number. Unlike load_slot_start it also works on a frozen slot, and
// lifts the freeze.
void loader_reset(LoadSlot& s) {
  ++s.generation;
  if (s.token) s.token->cancel();
  s.token.reset();
  s.state = LoadSlot::State::Absent;
  s.answer.clear();
  s.error.reset();
  s.frozen = false;
}

// Ends a load as Loaded or Failed; a failure also drops the earlier answer. False means the answer
// was stale and the slot is untouched.
bool load_slot_settle(LoadSlot& s, uint64_t generation, const cli::Result<std::string>& answer,
                      const std::string& failure_text) {
  if (generation != s.generation) return false;
  s.token.reset();
  if (answer.ok()) {
    s.state = LoadSlot::State::Loaded;
    s.answer = answer.value();
    s.error.reset();
  } else {
    s.state = LoadSlot::State::Failed;
    s.answer.clear();
    s.error = failure_text;
  }
  return true;
}

// Indexed by the Load value, so a new load needs its name at the same place here as in the enum.
const char* load_name(Load l) {
  static const char* const kNames[kLoadCount] = {"home",      "materials", "cards",   "topics", "topic",
                                                 "recipes",   "search",    "account", "caps",   "place",
                                                 "originals", "backup",    "engine",  "policy", "document"};
  return kNames[static_cast<size_t>(l)];
}

// ---- page switch ----

namespace {

// Gives the index into s.unsaved for the editor on the current page: 0 for recipes, 1 for
// preferences, 2 for the document. None means the page can be left without asking.
std::optional<int> leave_editor(const Shell& s) {
  switch (s.page) {
    case Page::Document:
      return 2;
    case Page::Settings:
      if (s.pref_editor_open) return 1;
      return std::nullopt;
    case Page::Recipes:
      return 0;
    default:
      return std::nullopt;
  }
}

// 254 equals no pick kind, so going to a page without a pickable list drops the pick. It is kept
// apart from 255, which stands for no pick at all.
uint8_t shell_pick_kind_of(Page p) {
  switch (p) {
    case Page::Materials:
      return 0;
    case Page::Cards:
      return 1;
    case Page::Topics:
      return 2;
    default:
      return 254;
  }
}

}  // namespace

GoTo shell_go_to(Shell& s, Page target, bool keep) {
  GoTo out;
  if (!keep) {
    // The editor of the page left is asked first; unsaved edits park the
    // switch behind the discard question.
    if (target != s.page || s.page == Page::Settings) {
      // Settings is asked even when it is also the target, because going there again closes the
      // preference editor further down.
      if (auto kind = leave_editor(s); kind && s.unsaved[*kind]) {
        // Nothing else has changed in this function yet, so discard_keep only has to clear the
        // prompt to stay on the page.
        s.discard_prompt = DiscardPrompt{*s.unsaved[*kind], target};
        out.parked = true;
        return out;
      }
    }
    // A pick lives only on its own list: kind 1 survives a switch to Cards and is cleared on the
    // way to Topics. With 255 there is nothing to clear, and pick_cleared stays false.
    if (s.pick_kind <= 2 && s.pick_kind != shell_pick_kind_of(target)) {
      s.pick_kind = 255;
      out.pick_cleared = true;
    }
  }
  // A pre-run update of a topic stays only on that topic's page.
  make::topic_dialog_navigate(s.make, target == Page::Topic, target == Page::Materials,
                              target == Page::Topic ? s.kept_topic : std::nullopt);
  // Only on arrival from another page; a second click on Import leaves its scroll and the activity
  // panel alone.
  if (target == Page::Import && s.page != Page::Import) {
    s.import_list_scroll = 0;
    out.feeder_refresh = true;
    s.activity_open = false;
    s.activity_focus_item.reset();
    s.activity_scroll = 0;
  }
  if (target != s.page) {
    // The three list pages keep their scroll, so coming back lands at the same place. The other
    // pages start at the top.
    if (target != Page::Materials && target != Page::Cards && target != Page::Topics) s.scrolls[target] = 0;
    s.page = target;
  }
  if (target != Page::Search) s.doc_back.reset();
  // A failed Caps load is not retried by this check. The Account page asks for it on every visit.
  if (s.slot(Load::Caps).state == LoadSlot::State::Absent) out.loads.push_back(Load::Caps);
  switch (target) {
    case Page::Home:
      out.loads.push_back(Load::Home);
      break;
    case Page::Materials:
      out.loads.push_back(Load::Materials);
      break;
    case Page::Cards:
      s.card_reader_open = false;
      s.cards_refresh_due = false;
      out.loads.push_back(Load::Cards);
      // Asked only while the stopped record has no message, so a visit with the text already there
      // does not fetch it again.
      out.make_fetch =
          s.make.make && s.make.make->state == make::MakeState::StoppedLeft && s.make.make->message.empty();
      break;
    case Page::Topics:
      out.loads.push_back(Load::Topics);
      break;
    case Page::Topic:
      if (s.kept_topic) out.loads.push_back(Load::Topic);
      break;
    case Page::Recipes:
      if (!s.recipes_hold) out.loads.push_back(Load::Recipes);
      break;
    case Page::Settings:
      s.pref_editor_open = false;
      // Done here because a click on Settings from one of its own subviews leaves s.page
      // unchanged, and the scroll reset above is then skipped.
      if (s.settings_subview != 0) {
        s.settings_subview = 0;
        s.scrolls[Page::Settings] = 0;
      }
      out.loads.push_back(Load::Place);
      out.loads.push_back(Load::Originals);
      out.loads.push_back(Load::Backup);
      break;
    case Page::Account:
      out.loads.push_back(Load::Account);
      // The check for an absent slot may have queued Caps already, and queuing it twice would
      // start the load twice.
      if (std::find(out.loads.begin(), out.loads.end(), Load::Caps) == out.loads.end())
        out.loads.push_back(Load::Caps);
      out.loads.push_back(Load::Backup);
      out.loads.push_back(Load::Engine);
      out.loads.push_back(Load::Policy);
      break;
    default:
      break;
  }
  return out;
}

// Place is added in any state but Loaded, so a failed load is tried again, while Caps is added
// only when its slot is absent.
std::vector<Load> shell_open_loads(const Shell& s) {
  std::vector<Load> out{Load::Account};
  if (s.slot(Load::Place).state != LoadSlot::State::Loaded) out.push_back(Load::Place);
  if (s.slot(Load::Caps).state == LoadSlot::State::Absent) out.push_back(Load::Caps);
  return out;
}

void discard_keep(Shell& s) { s.discard_prompt.reset(); }

// Keeps only the groups that were flipped: a second click on the same kind and name removes the
// entry. The kind keeps groups of the same name in different lists apart.
void group_toggle_click(Shell& s, uint8_t kind, const std::string& name) {
  auto key = std::make_pair(kind, name);
  auto it = std::find(s.toggled_groups.begin(), s.toggled_groups.end(), key);
  if (it == s.toggled_groups.end())
    s.toggled_groups.push_back(std::move(key));
  else
    s.toggled_groups.erase(it);
}

// True means the caller must not go on, because a question was already open or has just been
// opened with the action parked in it. An editor number out of range counts as having nothing
// unsaved.
bool confirm_leave_editor(Shell& s, int editor, ParkedAction action) {
  if (s.discard_prompt || s.leave_prompt) return true;
  if (editor < 0 || editor >= kEditorCount || !s.unsaved[static_cast<size_t>(editor)]) return false;
  // The parked target is the current page, since dropping the edits resumes the action and not a
  // page switch.
  s.discard_prompt =
      DiscardPrompt{*s.unsaved[static_cast<size_t>(editor)], s.page, std::move(action), editor};
  return true;
}

RecipeLeave recipe_leave_click(Shell& s, ParkedAction click) {
  auto& ed = s.recipe_editor;
  if (ed.status > 2) return RecipeLeave::Nothing;
  // Worked out afresh from the editor, because confirm_leave_editor looks only at s.unsaved.
  s.unsaved[0] = recipes::recipe_unsaved_name(ed);
  if (confirm_leave_editor(s, 0, std::move(click))) return RecipeLeave::Parked;
  recipes::recipe_editor_cancel(ed);
  return RecipeLeave::Closed;
}

// True means the document must not be opened now. The path is parked as an action, so dropping the
// edits hands it back through discard_drop_action.
bool doc_open_guard(Shell& s, const std::string& path) {
  if (s.discard_prompt || s.leave_prompt) return true;
  auto kind = leave_editor(s);
  return kind && confirm_leave_editor(s, *kind, {"doc-open", path});
}

// Takes only a prompt that carries an action, while discard_drop takes only one that does not, so
// at most one of the two answers a given prompt.
std::optional<ParkedAction> discard_drop_action(Shell& s) {
  if (!s.discard_prompt || !s.discard_prompt->action) return std::nullopt;
  // Moved out first, since resetting the prompt destroys the action it holds.
  auto out = std::move(*s.discard_prompt->action);
  s.unsaved[static_cast<size_t>(s.discard_prompt->editor)].reset();
  s.discard_prompt.reset();
  return out;
}

std::optional<GoTo> discard_drop(Shell& s) {
  if (!s.discard_prompt || s.discard_prompt->action) return std::nullopt;
  Page target = s.discard_prompt->parked_target;
  s.discard_prompt.reset();
  // The mark has to go before the switch, or shell_go_to would find the same edits and park again.
  if (auto kind = leave_editor(s)) s.unsaved[*kind].reset();
  return shell_go_to(s, target, false);
}

NavClick nav_click(Shell& s, Page p) {
  NavClick out;
  if (p != Page::Search) {
    out.go = shell_go_to(s, p, false);
    return out;
  }
  // Already on Search: the page to return to and the scope stay as they are. Storing them again
  // would make Search its own way back.
  if (s.page == Page::Search) {
    s.search_focus_request = true;
    out.go = shell_go_to(s, p, false);
    return out;
  }
  // Read before shell_go_to, which replaces s.page.
  s.search_back_page = static_cast<uint8_t>(s.page);
  s.search_scope = search_scope_for(s.page);
  s.search_focus_request = true;
  out.go = shell_go_to(s, p, false);
  // A parked switch has not reached Search, so nothing is run for it. Otherwise the search runs
  // again only for another scope than the last one done, or when its results are marked stale.
  out.search_refresh = !out.go.parked && (s.search_scope != s.search_scope_done || s.search_stale);
  return out;
}

SearchLeave search_leave(Shell& s) {
  SearchLeave out;
  const uint8_t back = s.search_back_page;
  // Cleared at once, so a way back is used one time. 255 is outside the page range and leads to
  // Home below.
  s.search_back_page = 255;
  const Page target = back < kPageCount ? static_cast<Page>(back) : Page::Home;
  // These pages are put back directly, as shell_go_to would close the card reader, ask for the
  // topic again and reset the scroll of Document and Topic.
  if (target == Page::Document || target == Page::Topic || (target == Page::Cards && s.card_reader_open)) {
    s.page = target;
    out.direct = true;
    return out;
  }
  out.go = shell_go_to(s, target, false);
  return out;
}

Load list_load(Page list) {
  return list == Page::Cards ? Load::Cards : list == Page::Topics ? Load::Topics : Load::Materials;
}

// The number returned is meant for filter_settled: after typing a and then b there are two
// numbers, and only the second still matches. Unchanged text returns none and leaves a running
// load alone.
std::optional<uint64_t> filter_typed(Shell& s, Page list, const std::string& text) {
  std::string* filter;
  uint64_t* gen;
  uint32_t* page_no;
  switch (list) {
    case Page::Materials:
      filter = &s.materials_filter, gen = &s.materials_filter_gen, page_no = &s.materials_page_no;
      break;
    case Page::Cards:
      filter = &s.cards_filter, gen = &s.cards_filter_gen, page_no = &s.cards_page_no;
      break;
    case Page::Topics:
      filter = &s.topics_filter, gen = &s.topics_filter_gen, page_no = &s.topics_page_no;
      break;
    default:
      return std::nullopt;
  }
  if (*filter == text) return std::nullopt;
  *filter = text;
  auto& slot = s.slot(list_load(list));
  ++slot.generation;  // an answer in flight is now stale
  if (slot.token) slot.token->cancel();
  slot.token.reset();
  *page_no = 1;
  // The old page and scroll belong to the list before the new filter, which may have far fewer
  // entries.
  s.scrolls[list] = 0;
  return ++*gen;
}

bool filter_settled(const Shell& s, Page list, uint64_t generation) {
  switch (list) {
    case Page::Materials:
      return generation == s.materials_filter_gen;
    case Page::Cards:
      return generation == s.cards_filter_gen;
    case Page::Topics:
      return generation == s.topics_filter_gen;
    default:
      return false;
  }
}

bool page_scrolls_itself(Page p, bool card_reader_open) {
  return p == Page::Import || p == Page::Document || p == Page::Topic ||
         (p == Page::Cards && card_reader_open);
}

// ---- banners ----

std::vector<Banner> banners_choose(const BannerInputs& in) {
  // The order below is the priority. A failed update hides a blocked one, and either hides the
  // tidying banners; only the safe-mode banner can stand above another, so there are two at most.
  std::vector<Banner> out;
  if (in.safe_mode)
    out.push_back(
        {"safe-mode", "上次没能正常打开，这次先只开主要功能。", {{"safe-mode-open-all", "全部打开"}}, {}});
  if (in.failed_version) {
    Banner b{"update-failed",
             "上次更新到 v" + *in.failed_version + " 没装上。再试一次；还不行就到官网下载安装包。",
             {{"update-failed-retry", "再试一次"}},
             BannerAction{"update-failed-close", ""}};
    if (in.install_log) b.actions.push_back({"update-failed-log", "看安装日志"});
    out.push_back(std::move(b));
    return out;
  }
  // Closing the banner holds for one version: after 1.2 is dismissed, a blocked 1.3 shows it
  // again.
  if (in.blocked && in.blocked->first != in.dismissed_version.value_or("")) {
    const char* tail;
    switch (in.blocked->second) {
      case 1:
        tail = "请把 varo 拖进「应用程序」，再从那里打开；或到官网下载新版";
        break;
      case 2:
      case 3:
        tail = "请到官网下载新版，重新安装";
        break;
      case 18:
        tail = "请到官网下载新版安装";
        break;
      default:
        tail = "请到官网下载新版";
    }
    out.push_back({"update-blocked",
                   "varo 有新版本 v" + in.blocked->first + "，但这份不能自动更新：" + tail,
                   {{"update-blocked-open", "去官网下载"}},
                   BannerAction{"update-blocked-close", ""}});
    return out;
  }
  // Either condition silences the unfinished tidying as well as the offer.
  if (in.tidy_offer == 2 || in.operation_running) return out;
  if (in.tidy_unfinished)
    out.push_back(
        {"tidy-unfinished", "上次整理尚未完成，完成前无法导入新内容。", {{"tidy-resume", "接着整理"}}, {}});
  else if (in.tidy_offer == 1 && in.tidy_offer_shown)
    out.push_back({"tidy-offer",
                   "库里有以前收的文档还没按年月分好。",
                   {{"tidy-go", "去整理"}},
                   BannerAction{"tidy-later", "知道了"}});
  return out;
}

// ---- activity ----

std::string activity_chip_label(size_t items) {
  if (items == 0) return "任务";
  if (items >= 100) return "任务 99+";
  return "任务 " + std::to_string(items);
}

std::vector<ActivitySection> activity_sections(const std::vector<ActivityItem>& items) {
  // Items keep their order within a section, and an empty section is left out, so no items give no
  // sections.
  ActivitySection running{"进行中", {}}, waiting{"待处理", {}};
  for (const auto& i : items) (i.waiting ? waiting : running).items.push_back(i);
  std::vector<ActivitySection> out;
  if (!running.items.empty()) out.push_back(std::move(running));
  if (!waiting.items.empty()) out.push_back(std::move(waiting));
  return out;
}

// shell_go_to does the same three resets on entering Import; a field added here belongs there too.
void activity_close(Shell& s) {
  s.activity_open = false;
  s.activity_focus_item.reset();
  s.activity_scroll = 0;
}

void activity_toggle(Shell& s) {
  if (s.activity_open)
    activity_close(s);
  else
    s.activity_open = true;
}

// ---- dialog chain ----

Dialog dialog_pick(const DialogCandidates& c) {
  // The first true flag wins, so the order of this table is the precedence: with both leave and
  // discard set, Leave is shown. A lower dialog keeps its flag and gets its turn once those above
  // it are gone.
  const std::pair<bool, Dialog> chain[] = {{c.leave, Dialog::Leave},
                                           {c.move_running, Dialog::MoveProgress},
                                           {c.move_pending, Dialog::MoveConfirm},
                                           {c.ai, Dialog::Ai},
                                           {c.make_cards, Dialog::MakeCards},
                                           {c.topic, Dialog::TopicDialogs},
                                           {c.synthesis, Dialog::Synthesis},
                                           {c.tidying, Dialog::TidyProgress},
                                           {c.tidy_plan, Dialog::TidyConfirm},
                                           {c.backup, Dialog::Backup},
                                           {c.discard, Dialog::Discard},
                                           {c.ops, Dialog::Ops},
                                           {c.recipe_write, Dialog::RecipeWrite},
                                           {c.migrate_undo, Dialog::MigrateUndo},
                                           {c.pref_question, Dialog::PrefQuestion},
                                           {c.recipe_run, Dialog::RecipeRun}};
  for (const auto& [present, d] : chain)
    if (present) return d;
  return Dialog::None;
}

// Fills in what Shell itself knows. The flags ai, make_cards, backup and recipe_write are not set
// here and keep their starting values unless the caller changes them.
DialogCandidates dialog_candidates(const Shell& s) {
  DialogCandidates c;
  c.leave = s.leave_prompt.has_value();
  c.discard = s.discard_prompt.has_value();
  c.move_pending = s.move_pending;
  c.move_running = s.move_running;
  c.tidy_plan = s.tidy_pending;
  c.tidying = s.tidying;
  c.migrate_undo = s.migrate_undo_asking;
  c.pref_question = s.pref_question;
  c.ops = s.ops_open;
  c.synthesis = s.synth_asking;
  c.recipe_run = s.recipe_runs.form.has_value() || s.recipe_runs.pending.has_value();
  c.topic = make::topic_dialog_mode(s.make, s.page == Page::Topic, s.kept_topic) != make::DialogMode::None;
  return c;
}

std::string discard_title() { return "放弃未保存的改动？"; }
std::string discard_body(const std::string& item) { return "「" + item + "」改过还没存。"; }

std::string move_progress_text(std::optional<std::pair<uint64_t, uint64_t>> copying,
                               std::optional<std::pair<uint64_t, uint64_t>> verifying) {
  if (copying)
    return "正在搬…第 " + std::to_string(copying->first) + "/" + std::to_string(copying->second) + " 个";
  if (verifying)
    return "正在核对…第 " + std::to_string(verifying->first) + "/" + std::to_string(verifying->second) +
           " 个";
  return "正在搬…";
}

std::string tidy_progress_text(uint32_t step) {
  if (step == 0) return "正在整理库…";
  // Capped so the text cannot count past its own total: step 7 still reads as 5 of 5.
  return "正在整理库…（第 " + std::to_string(std::min<uint32_t>(step, 5)) + " 步，共 5 步）";
}

UndoDialogText migrate_undo_dialog_text(uint64_t removable, uint64_t kept) {
  UndoDialogText t;
  t.title = "撤掉这次导入";
  t.ok_label = "移到回收站";
  // With nothing to remove the OK button is disabled, and the other button reads 好, as there is
  // nothing left to cancel.
  t.ok_enabled = removable > 0;
  if (removable > 0) {
    t.body =
        "将移到回收站 " + std::to_string(removable) + " 条，你改过的 " + std::to_string(kept) + " 条留着";
    t.cancel_label = "取消";
  } else {
    t.body = "这次导入的 " + std::to_string(kept) + " 条你都改过，都留着";
    t.cancel_label = "好";
  }
  return t;
}

// Both counts may be zero for a tidying that is nearly done; the text then speaks of the remaining
// steps instead of naming zero folders.
std::string tidy_confirm_body(uint64_t date_folders, uint64_t originals, uint64_t left_alone) {
  std::string summary;
  if (date_folders && originals)
    summary = "会把 " + std::to_string(date_folders) + " 个日期文件夹按年、月分好，" +
              std::to_string(originals) + " 份原件挪进「原件」文件夹";
  else if (date_folders)
    summary = "会把 " + std::to_string(date_folders) + " 个日期文件夹按年、月分好";
  else if (originals)
    summary = "会把 " + std::to_string(originals) + " 份原件挪进「原件」文件夹";
  else
    summary = "会把剩下的几步做完";
  std::string body = summary + "；用不上的原件移进回收站，能找回。中途可以停，再点一次接着做。";
  if (left_alone > 0) body += "有 " + std::to_string(left_alone) + " 处先不动，整理完告诉你原因。";
  return body;
}

// Values are cut down, not rounded, so a size is not overstated: 2047 bytes read 1.9 KB, and
// 1048575 bytes read 1023 KB and not 1024.
std::string size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double v = double(bytes) / 1024;
  size_t u = 0;
  // The bound on u keeps the index inside kUnits; beyond PB only the number grows.
  while (v >= 1024 && u + 1 < std::size(kUnits)) {
    v /= 1024;
    ++u;
  }
  char buf[48];
  if (v < 100)
    std::snprintf(buf, sizeof buf, "%.1f %s", std::floor(v * 10) / 10, kUnits[u]);
  else
    std::snprintf(buf, sizeof buf, "%.0f %s", std::floor(v), kUnits[u]);
  return buf;
}

// ---- Topics and Recipes pages ----

TopicsLayout topics_layout(double window_width) {
  TopicsLayout l;
  l.content_width = std::min(window_width - 56 - 72, 1200.0);
  // Columns have one gap fewer than tiles, so one gap of 16 is added before dividing. A window of
  // 1128 has 1000 for content, floor(1016 / 328) is 3 columns, and each tile gets floor((1000 -
  // 32) / 3) = 322. At the widest content of 1200 it is still 3.
  l.columns = std::max(1, static_cast<int>(std::floor((l.content_width + 16) / 328)));
  // The cap matters for a single column: content of 600 gives one tile of 390, not 600.
  l.tile_width =
      std::min(static_cast<int>(std::floor((l.content_width - (l.columns - 1) * 16.0) / l.columns)), 390);
  return l;
}

std::vector<TopicGroup> topics_group(const std::vector<std::optional<std::string>>& keys,
                                     const std::vector<GroupLabel>& labels) {
  std::vector<TopicGroup> out;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Compares with the previous group only, so equal keys must arrive side by side: a, a, b, a
    // makes three groups. Members are indexes into keys.
    if (out.empty() || out.back().key != keys[i]) {
      TopicGroup g;
      g.key = keys[i];
      if (g.key) {
        g.label = *g.key;
        for (const auto& l : labels)
          if (l.key == *g.key) {
            g.label = l.label;
            g.count = l.count;
            break;
          }
      }
      out.push_back(std::move(g));
    }
    out.back().members.push_back(i);
  }
  // A count from the labels is kept, and the members are counted only where there was none. The
  // group without a key stays without a count.
  for (auto& g : out)
    if (g.key && !g.count) g.count = g.members.size();
  return out;
}

std::string unreadable_notice(uint64_t n) { return n == 0 ? "" : std::to_string(n) + " 处无法读取，未列出"; }

std::optional<uint32_t> pager_page(uint32_t count, uint32_t current) {
  if (count < 2) return std::nullopt;
  // Page 0 is read as page 1, and a page past the end becomes the last: 9 of 4 gives 4.
  return std::clamp<uint32_t>(current == 0 ? 1 : current, 1, count);
}

std::string topics_empty_hint(CapAnswer a) {
  switch (a) {
    case CapAnswer::Available:
      return "点右上「新建专题」，勾选几份素材做成一个。";
    case CapAnswer::LocalOnly:
      return "专题需云端生成。已设为仅本地处理，可在设置中关闭。";
    case CapAnswer::Asking:
      return "专题由素材做成。正在检查能否做专题…";
    case CapAnswer::Unknown:
      return "专题由素材做成。暂时确认不了能否做专题，点「重试」再问一次。";
    default:
      return "做成的专题会列在这里，每个专题是库的 topics/ 文件夹里的一个文件夹。";
  }
}

std::pair<std::string, std::string> recipe_tab_labels(bool loaded, size_t mine, size_t builtin) {
  // Without the counts until the list is read, so a zero in brackets means a list that was read
  // and is empty.
  if (!loaded) return {"我的", "内置"};
  return {"我的 (" + std::to_string(mine) + ")", "内置 (" + std::to_string(builtin) + ")"};
}

}  // namespace varo_desktop::shell
