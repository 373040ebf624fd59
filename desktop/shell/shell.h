// The Shell of the main window, kept apart from the toolkit: which page
// shows and how a page switch decides what to load, the load slots that
// drop late answers, the navigation rail's table, the banners, the
// activity chip and drawer, and the chain that picks the one dialog shown.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/leave.h"
#include "desktop/shell/make/make.h"
#include "desktop/shell/recipe_run/card.h"
#include "desktop/shell/recipe_run/recipe_run.h"
#include "desktop/shell/recipes/editor.h"
#include "desktop/shell_state.h"

namespace varo_desktop::shell {

// ---- navigation rail ----

struct NavRow {
  const char* label;
  Page page;
  const char* icon;
};
// The eight entries in rail order.
const std::array<NavRow, 8>& nav_table();
// The word of a page in its entry's id ("search", "home", "library" ...).
const char* nav_key(Page p);
// "nav-" followed by the page's word.
std::string nav_id(Page p);
// The Document page lights the Materials entry, the Topic page the Topics one.
bool nav_active(Page row_page, Page current);
// A separator stands before "素材" and before "编排".
bool nav_separator_before(size_t row);
// The search scope a click on "搜索" takes from the page it was made on:
// 0 materials, 1 cards, 2 topics, 3 everything.
uint8_t search_scope_for(Page from);
// The tooltip of the Search entry: "搜索  " and the key's label.
std::string search_entry_tip(const std::string& binding);

// ---- load slots ----

// What one loader is doing. A load that was reset or superseded keeps its
// generation behind the slot's, so its answer is dropped.
struct LoadSlot {
  enum class State : uint8_t { Absent, Loading, Loaded, Failed };
  State state = State::Absent;
  uint64_t generation = 0;
  std::optional<std::string> error;
  std::string answer;  // the kept answer (JSON text) while Loaded
  bool frozen = false;
  cli::CancelHandle token;  // of the load in flight
};
// Starts a load: the new generation, or none on a frozen slot (which stays
// as it is). The previous load's token is cancelled. With `keep_shown` a
// loaded answer stays on screen until the new one arrives.
std::optional<uint64_t> load_slot_start(LoadSlot& s, bool keep_shown = false);
void loader_reset(LoadSlot& s);
// A retry button: the load starts again unless it is running already (a
// second click does not abandon the first).
bool library_load_click(const LoadSlot& s);
// Stores the answer (or the failure text) when the generation is current.
bool load_slot_settle(LoadSlot& s, uint64_t generation, const cli::Result<std::string>& answer,
                      const std::string& failure_text = {});
// A list that stays as it was when a reload fails (the capability list):
// the failure is kept beside the earlier answer.
bool load_slot_settle_keeping(LoadSlot& s, uint64_t generation, const cli::Result<std::string>& answer,
                              const std::string& failure_text);
// 仅本地处理 switched over from the policy as loaded: the value to set, or
// none while the policy is not loaded (a load or a change is out, or the
// last one failed), when the switch would only guess.
std::optional<bool> policy_toggle_target(const LoadSlot& policy);
// A change of the policy starts like a load and keeps the slot frozen until
// its own answer, so that no load started meanwhile drops the change.
std::optional<uint64_t> policy_set_start(LoadSlot& policy);
bool policy_set_settle(LoadSlot& policy, uint64_t generation, const cli::Result<std::string>& answer,
                       const std::string& failure_text);

// ---- the Shell ----

// The loads a page switch can start, one slot each.
enum class Load : uint8_t {
  Home,
  Materials,
  Cards,
  Topics,
  Topic,
  Recipes,
  Search,
  Account,
  Caps,
  Place,
  Originals,
  Backup,
  Engine,
  Policy,
  Document,  // the open material's text, read from the library
  Count
};
inline constexpr size_t kLoadCount = static_cast<size_t>(Load::Count);
const char* load_name(Load l);

// Editors that guard leaving their page: 0 recipe, 1 writing preference,
// 2 bibliographic.
inline constexpr int kEditorCount = 3;

// A click that waits behind the discard question: the window's action id
// and its argument, replayed once the edits are dropped.
struct ParkedAction {
  std::string id, arg;
  bool operator==(const ParkedAction&) const = default;
};

struct DiscardPrompt {
  std::string item;                    // the edited item's name
  Page parked_target;                  // the switch that waits for the answer
  std::optional<ParkedAction> action;  // instead of the switch, when set
  int editor = -1;                     // whose edits the action would drop
};

struct Shell {
  Page page = Page::Home;
  std::map<Page, double> scrolls;  // vertical offset per page
  std::optional<std::pair<Page, uint8_t>> doc_back;
  uint32_t materials_page_no = 1, cards_page_no = 1, topics_page_no = 1;
  uint8_t pick_kind = 255;  // 0 materials, 1 cards, 2 topics; else off
  // The activity drawer of the Import page.
  bool activity_open = false;
  std::optional<std::string> activity_focus_item;
  double activity_scroll = 0, import_list_scroll = 0;
  // Settings.
  bool pref_editor_open = false;
  uint8_t settings_subview = 0;
  // Cards.
  bool cards_refresh_due = false, card_reader_open = false;
  // The Cards page's kind chip: the kind's key and label.
  std::optional<std::pair<std::string, std::string>> cards_kind;
  // Its order (0 recent, 1 title) and grouping (0 none, 1 source, 2 kind).
  uint8_t cards_sort = 0, cards_group = 0;
  // The source material the Cards list is narrowed to: its path and title.
  std::optional<std::pair<std::string, std::string>> cards_source;
  // The Topics list's order (0 recent, 1 title) and grouping (0 none, 1 month).
  uint8_t topics_sort = 0, topics_group = 0;
  // The topic the Topic page shows, when one was opened.
  std::optional<std::string> kept_topic;
  // The chapter (or the lead) its reader shows.
  std::optional<std::string> topic_chapter;
  // The page the topic was opened from, where its crumb leads back.
  std::optional<Page> topic_from;
  // The Materials row the list keys have marked (its path).
  std::optional<std::string> materials_mark;
  bool materials_mark_hover = false;  // the pointer made the mark
  // The material the Document page shows.
  std::optional<std::string> open_doc;
  bool recipes_hold = false;
  // Unsaved edits of each guarding editor, with the edited item's name.
  std::array<std::optional<std::string>, kEditorCount> unsaved{};
  // Search.
  uint8_t search_back_page = 255, search_scope = 3, search_scope_done = 255;
  bool search_stale = false, search_focus_request = false;
  std::string search_query;
  // The filter boxes of the three lists, and their debounce generations.
  std::string materials_filter, cards_filter, topics_filter;
  uint64_t materials_filter_gen = 0, cards_filter_gen = 0, topics_filter_gen = 0;
  // The Materials page's other filters (a format kind 0-6, folder, document
  // type, dated folder) and its sort and grouping, copied from the
  // preferences when they change.
  std::optional<uint8_t> materials_kind;
  std::optional<std::string> materials_folder, materials_type, materials_day;
  uint8_t materials_sort = 0, materials_group = 0;
  // The saved search the Materials list is narrowed to (its key).
  std::optional<std::string> materials_saved;
  // Dialogs of the chain.
  std::optional<LeaveDialog> leave_prompt;
  std::optional<DiscardPrompt> discard_prompt;
  // The library move: its plan waits for confirmation, then it runs.
  bool move_pending = false, move_running = false;
  // The tidy: its plan waits for confirmation, then it runs; what the last
  // check said (2: no answer yet) and whether its bar may show.
  bool tidy_pending = false, tidying = false, tidy_unfinished = false, tidy_offer_shown = true;
  uint8_t tidy_offer = 2;
  // The undo of the last Zotero migration waits for the user's yes.
  bool migrate_undo_asking = false;
  // The AI draft of a writing preference waits for its price's yes; the
  // library operations dialog of the Materials page is open.
  bool pref_question = false, ops_open = false;
  // The synthesis of picked cards asks its theme and price.
  bool synth_asking = false;
  // The toggled groups of the grouped lists, as (list kind, group name):
  // the lists draw these folded, every other group open.
  std::vector<std::pair<uint8_t, std::string>> toggled_groups;
  uint8_t recipes_tab = 0, recipes_side = 0;
  // The recipe runs with their check, form and confirmation; what the
  // page has open.
  recipe_run::RunsState recipe_runs;
  recipes::RecipesState recipe_editor;
  // The make runs of the Cards and Topics pages and the topic choice dialog.
  make::MakeFlow make;
  bool topic_switching = false;
  // New versions saved beside a topic by its updates: the topic and theirs.
  std::optional<std::pair<std::string, std::vector<std::string>>> newer_versions;
  std::array<LoadSlot, kLoadCount> loads{};
  LoadSlot& slot(Load l) { return loads[static_cast<size_t>(l)]; }
  const LoadSlot& slot(Load l) const { return loads[static_cast<size_t>(l)]; }
  double scroll(Page p) const {
    auto it = scrolls.find(p);
    return it == scrolls.end() ? 0 : it->second;
  }
};

// What a page switch asks the window to do.
struct GoTo {
  bool parked = false;  // the discard question holds the switch
  std::vector<Load> loads;
  bool feeder_refresh = false;  // entering Import re-reads the engine line
  bool pick_cleared = false;
  // The Cards page fetches a job stopped with its cards in the cloud, once
  // nothing more needs saying about it.
  bool make_fetch = false;
};
// The one way between pages. `keep` skips the leave check, the clean-up of
// the page left and the pick change.
GoTo shell_go_to(Shell& s, Page target, bool keep = false);
// What the Shell reads as soon as it opens, whatever page shows first: the
// account (for the rail's badge), the library's place unless known, and the
// capability list unless asked already.
std::vector<Load> shell_open_loads(const Shell& s);
// The discard question's answers: keep editing, or drop the edits and run
// the parked switch.
void discard_keep(Shell& s);
std::optional<GoTo> discard_drop(Shell& s);
// Before an action that would replace an editor's contents: true when the
// editor holds unsaved edits (the action is parked behind the discard
// question) or a question is already open (the action is dropped); false
// when the caller may go on at once.
bool confirm_leave_editor(Shell& s, int editor, ParkedAction action);
// 取消 of the recipe editor, 收起 of a recipe shown and the removal's 取消:
// nothing while the AI writes a recipe or a save runs; an edited recipe
// asks the discard question first, with the click parked behind it;
// otherwise the editor closes.
enum class RecipeLeave : uint8_t { Nothing, Parked, Closed };
RecipeLeave recipe_leave_click(Shell& s, ParkedAction click);
// Opening a material: unsaved edits of the page's editor (on the Document
// page its record editor, also when another material opens there) park the
// opening behind the discard question, which opens it once they are dropped.
// True when the opening waits (or a question already holds the window).
bool doc_open_guard(Shell& s, const std::string& path);
// Dropping the edits of a parked action: the action to run now (the
// editor's edits are forgotten); none when the question held a switch.
std::optional<ParkedAction> discard_drop_action(Shell& s);
// A click on a rail entry (the Search entry remembers where it came from
// and picks the scope); `search_refresh` when the results must follow.
struct NavClick {
  GoTo go;
  bool search_refresh = false;
};
NavClick nav_click(Shell& s, Page p);
// Leaving the Search page for the page it was opened from (Home when none).
// A document, a topic or a card being read comes back exactly as it was:
// `direct`, the page set without a switch and nothing reloaded.
struct SearchLeave {
  bool direct = false;
  GoTo go;  // the switch, when not direct
};
SearchLeave search_leave(Shell& s);
// Typing in a list's filter box: the list's load in flight is abandoned at
// once, the list goes back to its first page and its top, and the answer is
// the debounce generation; the list reloads 300 ms later if it is still the
// latest (`filter_settled`). Other pages have no filter box.
std::optional<uint64_t> filter_typed(Shell& s, Page list, const std::string& text);
bool filter_settled(const Shell& s, Page list, uint64_t generation);
inline constexpr int kFilterPauseMs = 300;
Load list_load(Page list);

// A click on a collapsible group heading of a library list (kind 0
// Materials, 1 Cards, 2 Topics): the group's key leaves the toggled groups
// when it is among them and joins them otherwise.
void group_toggle_click(Shell& s, uint8_t kind, const std::string& name);

// Whether the page scrolls in its own way rather than in the shared area.
bool page_scrolls_itself(Page p, bool card_reader_open);

// ---- banners ----

struct BannerAction {
  std::string id, label;
};
struct Banner {
  std::string id;  // "safe-mode", "update-failed", "update-blocked", "tidy-unfinished", "tidy-offer"
  std::string text;
  std::vector<BannerAction> actions;
  std::optional<BannerAction> close;  // the closing control, when it has one
};
struct BannerInputs {
  bool safe_mode = false;
  std::optional<std::string> failed_version;
  bool install_log = false;
  std::optional<std::pair<std::string, int>> blocked;  // version, reason kind
  std::optional<std::string> dismissed_version;
  uint8_t tidy_offer = 2;  // 2 no answer yet, 1 something to tidy, 0 nothing
  bool tidy_unfinished = false, tidy_offer_shown = false, operation_running = false;
};
// Slot A (safe mode) first, then at most one update or tidy bar.
std::vector<Banner> banners_choose(const BannerInputs& in);

// ---- activity chip and drawer ----

std::string activity_chip_label(size_t items);
struct ActivityItem {
  std::string key, title, detail;
  bool waiting = false;  // waits for the user rather than running
  std::optional<double> fraction;
  // The one button of a row that offers more than 知道了 (its label, the
  // action it runs and that action's argument).
  std::string button, action, arg;
  std::string go;  // the action a click on the row itself runs, if any
};
struct ActivitySection {
  std::string title;  // "进行中" or "待处理"
  std::vector<ActivityItem> items;
};
std::vector<ActivitySection> activity_sections(const std::vector<ActivityItem>& items);
inline constexpr const char* kActivityEmpty = "没有在跑或等你处理的任务";
void activity_toggle(Shell& s);
void activity_close(Shell& s);

// ---- dialog chain ----

enum class Dialog : uint8_t {
  None,
  Leave,
  MoveProgress,
  MoveConfirm,
  Ai,
  MakeCards,
  TopicDialogs,
  Synthesis,
  TidyProgress,
  TidyConfirm,
  Backup,
  Discard,
  Ops,
  RecipeWrite,
  MigrateUndo,
  PrefQuestion,
  RecipeRun
};
// Which candidates exist now; the first in chain order wins.
struct DialogCandidates {
  bool leave = false, move_running = false, move_pending = false, ai = false, make_cards = false,
       topic = false, synthesis = false, tidying = false, tidy_plan = false, backup = false, discard = false,
       ops = false, recipe_write = false, migrate_undo = false, pref_question = false, recipe_run = false;
};
Dialog dialog_pick(const DialogCandidates& c);
DialogCandidates dialog_candidates(const Shell& s);

// Texts of the Shell's own dialogs.
std::string discard_title();
std::string discard_body(const std::string& item);
std::string move_progress_text(std::optional<std::pair<uint64_t, uint64_t>> copying,
                               std::optional<std::pair<uint64_t, uint64_t>> verifying);
std::string tidy_progress_text(uint32_t step);
std::string tidy_confirm_body(uint64_t date_folders, uint64_t originals, uint64_t left_alone);
// 撤掉这次导入 with the counts the check run gave: what goes to the recycle
// bin and what stays; with nothing to remove only 好 is left to click.
struct UndoDialogText {
  std::string title, body, cancel_label, ok_label;
  bool ok_enabled = false;
};
UndoDialogText migrate_undo_dialog_text(uint64_t removable, uint64_t kept);
std::string size_text(uint64_t bytes);

// ---- Topics and Recipes pages ----

struct TopicsLayout {
  double content_width;
  int columns;
  int tile_width;
};
TopicsLayout topics_layout(double window_width);
struct TopicGroup {
  std::optional<std::string> key;
  std::string label;
  std::optional<uint64_t> count;
  std::vector<size_t> members;  // indexes within the page
};
struct GroupLabel {
  std::string key, label;
  std::optional<uint64_t> count;
};
std::vector<TopicGroup> topics_group(const std::vector<std::optional<std::string>>& keys,
                                     const std::vector<GroupLabel>& labels);
// "{} 处无法读取，未列出", or "" for none.
std::string unreadable_notice(uint64_t n);
// The pager shows from two pages on, the current page clamped.
std::optional<uint32_t> pager_page(uint32_t count, uint32_t current);

enum class CapAnswer : uint8_t { Available, LocalOnly, Asking, Unknown, NotOffered };
std::string topics_empty_hint(CapAnswer a);

std::pair<std::string, std::string> recipe_tab_labels(bool loaded, size_t mine, size_t builtin);

}  // namespace varo_desktop::shell
