// The Shell bound to the window: page switches, loads run in the
// background through the bridge, and the properties the QML pages bind to.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/ai_panel/ai_panel.h"
#include "desktop/ai_tickets.h"
#include "desktop/app/document_model.h"
#include "desktop/app/materials_model.h"
#include "desktop/app/upkeep_window.h"
#include "desktop/feeder/feeder.h"
#include "desktop/open_files.h"
#include "desktop/prefs.h"
#include "desktop/shell/activity/open_doc.h"
#include "desktop/shell/batch.h"
#include "desktop/shell/biblio/biblio.h"
#include "desktop/shell/cite_picker/cite_picker.h"
#include "desktop/shell/cite_picker/cite_section.h"
#include "desktop/shell/delayed.h"
#include "desktop/shell/display_names.h"
#include "desktop/shell/doc/opened.h"
#include "desktop/shell/doc_actions/doc_actions.h"
#include "desktop/shell/export/export.h"
#include "desktop/shell/import/entry.h"
#include "desktop/shell/import/rows_sync.h"
#include "desktop/shell/keys/root_keys.h"
#include "desktop/shell/list_pick/list_pick.h"
#include "desktop/shell/loads.h"
#include "desktop/shell/migrate/migrate.h"
#include "desktop/shell/open.h"
#include "desktop/shell/ops/reconvert.h"
#include "desktop/shell/pages/pages.h"
#include "desktop/shell/relocation.h"
#include "desktop/shell/settings/ai_engine.h"
#include "desktop/shell/settings/hotwords.h"
#include "desktop/shell/settings/local_only.h"
#include "desktop/shell/settings/originals.h"
#include "desktop/shell/settings/place_rows.h"
#include "desktop/shell/settings/prefs_lists.h"
#include "desktop/shell/settings/word_tables.h"
#include "desktop/shell/shell.h"
#include "desktop/shell/synth/synth.h"
#include "desktop/shell/tidy.h"
#include "desktop/shell/tidy_follow.h"
#include "desktop/shell/user_prefs/assist.h"
#include "desktop/shell/user_prefs/entry_editor.h"
#include "desktop/shell/view/ai_choices.h"
#include "desktop/shell/view/card_counts.h"
#include "desktop/shell/view/import_rows.h"
#include "desktop/shell/view/lib_slots.h"
#include "desktop/shell/view/menus.h"
#include "desktop/shell/view/pick.h"
#include "desktop/shell/view/process.h"
#include "desktop/shell/work/work.h"
#include "desktop/tasks/saved_searches.h"
#include "desktop/tray/tray_menu.h"
#include "desktop/upkeep/browser_ext.h"
#include "desktop/upkeep/system_probe.h"

namespace varo_desktop {

// The engine's UTF-8 text as a Qt string, for the window's properties and signals.
inline QString q(const std::string& s) { return QString::fromStdString(s); }
// A menu the Shell decided, as the entries ItemMenu.qml draws.
QVariantList entries_variant(const std::vector<shell::view::MenuEntry>& m);
// Puts the text on the clipboard; true when the clipboard holds it afterwards.
bool clipboard_copy_text(const QString& text);

class ShellWindow : public QObject {
  Q_OBJECT
 public:
  // The find key: 0 does nothing now (a dialog or question holds the window),
  // 1 goes to the Materials page's filter box, 2 opens the find bar.
  int find_key_target() const;
  // The text a newly opened find bar starts with in a document, or empty.
  std::string find_prefill_now() const;
  struct Hooks {
    std::function<void(std::string text)> notice;
    std::function<void()> leave_safe_mode;
    std::function<bool()> safe_mode;
    std::function<void()> sign_out;  // the leave step for signing out
    std::function<void()> leave_ok, leave_cancel;
    std::function<void(std::string)> appearance;  // "light", "dark" or "system"
    std::function<std::string()> appearance_now;
    // A notice with one action.
    std::function<void(std::string text, std::string action, std::function<void()> on_action)>
        notice_with_action;
    // What the tray's menu shows changed.
    std::function<void(const tray::TrayMenuState&)> tray_state;
    // The update bars come from the Updater; their buttons go back to it
    // (true when the id was one of them).
    std::function<void(shell::BannerInputs&)> update_banners;
    std::function<bool(const std::string& id)> update_banner_act;
    // The web-clip service for the 插件 section: what state it is in, the
    // user's start, a new port (false when the text is refused), a store
    // page opened, and the browsers' host registration asked again.
    std::function<upkeep::ClipCase()> clip_case;
    std::function<void()> clip_start;
    std::function<bool(const std::string& text)> clip_port_apply;
    std::function<void(const std::string& url)> open_url;
    std::function<void(uint8_t level)> clip_host_refresh;
    // Whether 砚笺 is installed is asked again (after a hand-off to it).
    std::function<void()> writer_probe;
    // The opening steps that live with the program: one more shell on the
    // safe-mode record (its new count), the start-up record settled a
    // minute on, the paired-browser watch, a web-clip request that waited.
    std::function<uint64_t()> safe_count;
    std::function<void(uint64_t count)> startup_settle;
    std::function<void()> paired_watch, webclip_pending;
  };
  ShellWindow(QQuickWindow* window, Hooks hooks);
  // Writes the queue a last time; the Feeder's runs end with it.
  ~ShellWindow() override;

  // The data root the Import page keeps its queue under.
  void set_data_root(const std::filesystem::path& root);

  void set_library(std::optional<std::filesystem::path> library);
  // The preference store the pages' view choices are kept in.
  void set_store(prefs::Store* store);
  // The user is let in: the Home page loads and the standing work starts in
  // its order; a hand-over from the gate is applied last (shell_open.cpp).
  void shown(std::optional<shell::HandOver> hand_over = std::nullopt);
  void go_to(Page p, bool keep = false);
  bool go_back();
  Page page() const { return s_.page; }
  // Inputs for the Import page's queue: classified, then converted.
  void import_add(const QStringList& files);
  // The doors into the queue from anywhere in the window (shell_import.cpp):
  // dropped or handed-over inputs (false when refused or dropped), and the
  // open-Import command.
  bool import_paths(const QStringList& files, bool interactive);
  void open_import();
  // What taking handed-over files depends on: a move, a tidy, the library.
  LibraryWork library_work() const;
  // The leave question in the dialog chain (none closes it).
  void leave_show(std::optional<LeaveDialog> d);
  bool leave_open() const { return s_.leave_prompt.has_value(); }
  // A library move is under way (signing out waits for it).
  bool library_moving() const { return s_.move_running; }
  bool dialog_open() const { return shell::dialog_pick(shell::dialog_candidates(s_)) != shell::Dialog::None; }
  // Running conversions and intakes, for the leave check.
  std::vector<std::string> running_work() const;
  shell::Shell& state() { return s_; }
  // The root's plain keys (shell_keys.cpp): true when the key was taken.
  enum class KeyFocus : uint8_t { Root, Reading, Input, Other, Popup };
  bool root_key(const shell::keys::KeyPress& k, KeyFocus focus, bool composing);
  Hooks& hooks() { return hooks_; }

  // A command of the tray's menu that acts on the window's pages.
  void tray_command(const tray::TrayCommand& c);
  // The path the tests' probe gave for the next file dialog, taken once.
  std::optional<QString> probe_pick_take() {
    QString p = w_->property("probePick").toString();
    if (p.isEmpty()) return std::nullopt;
    w_->setProperty("probePick", QString());
    return p;
  }
  // The Updater changed: its bars again.
  void update_changed() { publish(); }
  // The web-clip service changed state: the 插件 section again.
  void clip_changed() { publish_browser(); }
  // `paired.json` changed: the 插件 section's list is read again.
  void paired_changed() { paired_load(); }

 public slots:
  void navClicked(int page);
  void act(QString id, QString arg);

 private:
  void apply(const shell::GoTo& g);
  void start_load(shell::Load l, shell::LoadOrigin origin = shell::LoadOrigin::Page);
  shell::IndexStarted index_started_;
  void publish();
  void publish_loads();
  void publish_activity();
  void publish_feeder();
  // The Import page (shell_import.cpp).
  QVariantMap import_view() const;
  void import_row_extra(const feeder::QueueEntry& e, QVariantMap& row) const;
  void import_row_pieces(const shell::view::FeederRow& r, QVariantMap& row) const;
  bool import_act(const std::string& id, const std::string& arg);
  // Exports of the open document.
  bool export_act(const std::string& id, const std::string& arg);
  void export_publish();
  shell::ExportMap exports_;
  // AI results the cloud kept for later (取回).
  void ai_pickup_setup();
  void ai_pickup_reload();
  void ai_pickup_publish();
  bool ai_pickup_act(const std::string& id, const std::string& arg);
  AiTicketShell ai_tickets_;
  AiTicketEnv ai_ticket_env_;
  void pick_inputs(bool folders);
  bool formats_open_ = false;
  void link_submit(const std::string& text);
  shell::LinkBox link_box_;
  uint64_t link_checks_ = 0;  // checks out, for the page's busy mark
  uint64_t link_clear_ = 0;   // counts the box's emptyings: the page empties its field on each
  std::string link_text_;     // the box's text as last typed
  std::vector<shell::FeederRowMark> feeder_rows_;
  uint8_t account_refresh_ = 0;  // 1 a re-read of the account runs, 2 one more is wanted
  // Paid work ended: the balance is read again (never before a first read).
  void account_reread();
  std::optional<std::string> library_text() const;

  QQuickWindow* w_;
  Hooks hooks_;
  shell::Shell s_;
  ShellPages back_;
  std::optional<std::filesystem::path> library_;
  std::unique_ptr<feeder::Feeder> feeder_;
  QStringList feeder_waiting_;  // inputs handed over before the data root was known
  QTimer feeder_pump_;
  uint64_t feeder_seen_ = UINT64_MAX, feeder_changes_ = 0;
  bool feeder_was_busy_ = false;
  std::vector<std::string> dismissed_;  // failed entries the user has seen in the drawer
  QTimer activity_poll_;
  // The library move.
  void move_start(bool to_default);
  void move_confirm();
  // Switching to the library at the confirmed place, without moving files.
  void repoint_start();
  std::string move_dest_;
  bool location_busy_ = false, move_stop_asked_ = false;
  std::optional<shell::MovePlan> pending_plan_;
  std::optional<std::filesystem::path> pending_dest_;
  std::shared_ptr<shell::MoveProgress> move_progress_;
  cli::CancelHandle move_token_;
  QString place_notice_;
  // The tidy.
  void tidy_check_start();
  void tidy_start();
  void tidy_confirm();
  // What names a moved material follows the tidy's moves (shell_tidy_follow.cpp).
  void tidy_followed(const shell::PendingFollowed& f);
  void tidy_repath_start();
  // A chapter found by search opens its topic there (shell_search_topic.cpp).
  bool search_topic_act(const std::string& id, const std::string& arg);
  uint64_t search_topic_gen_ = 0;
  cli::CancelHandle search_topic_cancel_;
  bool tidy_busy_ = false, tidy_stop_asked_ = false;
  uint64_t tidy_check_gen_ = 0;
  std::optional<shell::TidyPlan> tidy_plan_;
  std::shared_ptr<std::atomic<uint32_t>> tidy_step_;
  cli::CancelHandle tidy_token_;
  uint64_t search_debounce_ = 0;
  // The Materials page.
  prefs::Store* store_ = nullptr;
  bool bodies_note_hidden_ = false, materials_pending_ = false;
  MaterialsModel* materials_model_ = nullptr;
  void materials_reload_top();
  void materials_sync_model(bool force = false);
  bool materials_act(const std::string& id, const std::string& arg);
  void publish_materials();
  // The Settings page: its sections and the AI-engine section.
  uint8_t settings_section_ = 0;
  bool settings_keys_open_ = false;
  double settings_keys_scroll_ = 0;
  shell::settings::EngineSection engine_;
  void settings_section_show(uint8_t section);
  shell::settings::Policy engine_policy() const;
  void engine_reload();
  void engine_check(uint8_t side);
  void engine_probe();
  // Runs one varo command in the background; `done` gets the answer or
  // the user message of the failure, on the window thread.
  void engine_run(std::vector<std::string> args, uint64_t secs,
                  std::function<void(std::optional<std::string>, std::string)> done);
  bool settings_act(const std::string& id, const std::string& arg);
  // The writing preferences: the kinds and the entries as varo lists them;
  // a load's state is 0 loading, 1 loaded, 2 failed.
  struct PrefLoads {
    uint8_t kinds_state = 0, list_state = 0;
    std::string kinds_error, list_error;
    uint64_t kinds_gen = 0, list_gen = 0;
    std::vector<shell::settings::PrefKindRow> kinds;
    std::vector<shell::settings::PrefRow> list;
    const shell::settings::PrefKindInfo* open = nullptr;
    // The entry editor, and the texts of its two inputs as last typed;
    // a fill moves new texts into the inputs once (its serial changes).
    shell::user_prefs::EntryEditor editor;
    std::string name_text, content_text;
    uint64_t fill_serial = 0;
    bool shell_told_open = false;
  } prefs_;
  void prefs_reload();
  QVariantMap prefs_view() const;
  // The editor's actions (shell_prefs.cpp).
  bool prefs_editor_act(const std::string& id, const std::string& arg);
  void prefs_editor_open(const shell::user_prefs::PrefTarget& t);
  void prefs_editor_take_fill();
  void prefs_editor_save();
  // Tells the shell's leave check whether the editor is open with unsaved
  // edits; an editor the shell closed (the page was left) is emptied.
  void prefs_editor_sync();
  void publish_settings();
  // Word tables and the hot words of transcription (shell_words.cpp).
  shell::settings::WordTables words_;
  std::optional<shell::settings::HotwordsInfo> hotwords_;
  std::optional<std::filesystem::path> export_dir_;  // set by the user; none: the default
  void word_tables_reload();
  void word_switch(bool on);
  // The system file dialog, or the probe's answer; an empty path: cancelled.
  void words_dialog(bool save, const std::optional<std::filesystem::path>& folder, const std::string& name,
                    std::function<void(std::string)> chosen);
  bool words_unsaved() const;
  void word_import_pick();
  void word_import_start(const std::string& slug, const std::string& path, uint64_t gen);
  void word_reread(const std::string& slug);
  void word_export_pick();
  void word_export_start(const std::string& slug, const std::string& path, bool replace, uint64_t gen);
  void hotwords_load();
  void hotwords_set(std::optional<std::string> table);
  bool words_act(const std::string& id, const std::string& arg);
  QVariantMap words_view() const;
  QVariantMap hotwords_view() const;
  // 仅本地处理 on the Settings page (shell_local_only.cpp).
  shell::settings::LocalOnlyInputs local_only_inputs() const;
  QVariantMap local_only_view() const;
  bool local_only_act(const std::string& id);
  void policy_set(bool local_only);
  std::optional<std::string> policy_set_error_;  // the last change that failed
  // The Document page: its reader, the item record of its right column.
  DocumentModel* document_model_ = nullptr;
  std::optional<std::pair<std::optional<std::string>, std::string>> aside_answer_;
  void document_open(const std::string& path);
  void aside_publish();
  // The loaded body's formulas drawn by the engine, once per opening.
  void formulas_load();
  uint64_t formulas_gen_ = 0;
  // The Cards page's card detail: the card shown, where it was opened from,
  // and whether the material opened from its sources leads back to it.
  std::string card_path_;
  std::optional<Page> card_from_;
  bool card_return_ = false;
  uint64_t card_gen_ = 0;
  std::filesystem::path library_file(const std::string& p) const;
  void card_show(const std::string& path, bool keep_return);
  void card_detail_load();
  void card_close();
  // The shared page area's offset, read and set on the view itself.
  double main_scroll() const;
  void set_main_scroll(double y);
  std::optional<double> card_list_back_;  // the Cards list's place under an open card
  void publish_cards_empty(bool local_only);
  // The AI panel over the open document.
  std::optional<ai_panel::Panel> ai_panel_;
  uint64_t ai_gen_ = 0;
  // The language last chosen: the next translation starts with it while
  // the program runs.
  std::optional<uint8_t> ai_last_target_;
  // The panel's style and template lists, read from the writing preferences
  // each time it opens.
  shell::view::AiLists ai_lists_;
  uint64_t ai_lists_gen_ = 0;
  void ai_lists_reload();
  // Points read again for a quote that was short (after a top-up on the
  // web); preferred to the feeder's older reading until a run spends some.
  std::optional<uint64_t> ai_points_;
  void ai_window_activated(bool active);
  cli::CancelHandle ai_run_token_;  // of the run under way, for 停止
  void ai_publish();
  void ai_quote();
  void ai_engine_check(uint64_t g);
  void ai_estimate(uint64_t g);
  void ai_go();
  void ai_settled();
  bool ai_act(const std::string& id, const std::string& arg);
  bool document_act(const std::string& id, const std::string& arg);
  // The page views as the QML reads them, rebuilt only when what a slot
  // shows changes: a reload with the same answer leaves the page as drawn
  // (an open menu, the scroll place, the rows).
  struct Shown {
    bool made = false;
    shell::LoadSlot::State state = shell::LoadSlot::State::Absent;
    size_t answer = 0;
    std::optional<std::string> error;
    QVariant value;
  };
  std::array<Shown, shell::kLoadCount> shown_{};
  // New titles shown before the library's lists say them (shell_names.cpp):
  // every list and the open material show them again, done ones go.
  shell::DisplayNames display_names_;
  uint64_t display_names_version_ = 0;
  void display_name_show(const std::filesystem::path& file, std::string name);
  void overlay_apply();
  // A page's JSON view with the new titles; the answer itself when none apply.
  QVariant view_with_display_names(const std::string& answer);
  // The library upkeep: the index kept in step with the library folder.
  IndexSyncBinding* index_sync_ = nullptr;
  BackupBinding* backup_ = nullptr;
  bool backup_act(const std::string& id, const std::string& arg);
  void publish_backup();
  // The browser-extension section: paired browsers and the unpacked extension.
  upkeep::PairedList paired_;
  upkeep::ExtPack ext_pack_;
  bool clip_port_invalid_ = false;
  void paired_load();
  bool browser_act(const std::string& id, const std::string& arg);
  void publish_browser();
  void upkeep_start();
  void upkeep_reload_shown();
  // Saved searches: the Materials page's list and filter, the Search
  // page's save box.
  tasks::SavedState saved_;
  void saved_reload();
  bool backup_asking() const;
  std::optional<uint64_t> account_credit() const;
  void synth_failure_log(const std::string& label, const std::string& message) const;
  QVariant recipe_ask_dialog() const;
  std::string shown_doc_title() const;
  QVariant backup_dialog() const;
  bool ai_panel_shown() const;
  bool ai_dialog_published_ = false;  // the AI panel's open state the chain last saw
  void search_leave();
  void saved_apply_effects(const tasks::SavedEffects& fx);
  bool saved_act(const std::string& id, const std::string& arg);
  void publish_saved();
  // The Recipes page: its cards, the runs with their checks, form and
  // confirmation, and the view of a built-in recipe (shell_recipes.cpp).
  shell::TidyNotice tidy_notice_;
  std::optional<std::filesystem::path> data_root_;
  bool recipes_act(const std::string& id, const std::string& arg);
  void recipes_publish();
  QVariantMap recipe_dialog() const;
  std::optional<std::filesystem::path> recipes_fallback() const;
  void recipe_pick(const std::string& name, bool folder);
  void recipe_params_fetch(const std::string& name, const std::filesystem::path& input);
  void recipe_precheck(const std::string& name, const std::filesystem::path& input,
                       const shell::recipe_run::ParamPairs& pairs);
  void recipe_run_begin(const shell::recipe_run::PendingRecipeRun& p, bool yes);
  void recipe_tickets_load();
  void recipe_fetch(uint64_t id);
  void recipe_load(const shell::recipes::LoadAsk& ask);
  void recipe_verbs_fetch();
  void recipe_assist_run(const std::string& text, bool write);
  void recipe_save_run();
  void recipe_steps_switch();
  bool recipe_step_act(const std::string& id, const std::string& arg);
  shell::recipes::VerbList recipe_verbs_;
  // The 引用 section: the citation settings and the style picker
  // (shell_cite.cpp).
  struct CiteState {
    uint8_t state = 0;  // 0 loading, 1 loaded, 2 failed
    bool loaded = false, open = false, applying = false;
    std::string error;
    shell::cite_picker::CiteSettings settings;
    shell::cite_picker::CitePicker picker;
    uint64_t load_gen = 0, search_gen = 0, preview_gen = 0;
    cli::CancelHandle search_token;
    shell::cite_picker::CiteSectionState section;
    // A style file chosen in its dialog while a change was being saved:
    // added once the change ends, never dropped.
    std::optional<std::string> held_add;
  } cite_;
  void cite_settled(const std::optional<std::string>& failed);
  void cite_preview_start(const std::string& id);
  void cite_add(const std::string& file);
  void cite_load();
  void cite_search(const std::string& query);
  void cite_apply(std::vector<std::string> args, bool keep_preview = false);
  void cite_change(const shell::cite_picker::CiteChange& change);
  bool cite_act(const std::string& id, const std::string& arg);
  void publish_cite();
  // The tray's share (shell_tray.cpp).
  tray::TrayMenuState tray_now_, tray_told_;
  tray::RecentLoads tray_loads_;
  uint64_t tray_landed_ = UINT64_MAX;  // entries landed when the list was last read
  void tray_publish_work(const std::vector<shell::ActivityItem>& items);
  void tray_recent_reload();
  void tray_tell();
  // The make flow of the Cards and Topics pages (shell_cards.cpp).
  std::optional<std::string> open_topic() const;
  shell::make::BlockContext make_context() const;
  void make_estimate_start(std::optional<uint64_t> counter);
  void make_run_start(uint64_t counter);
  void make_settle_end();
  // The make runs' retrieval tickets and the leftover of an earlier
  // session (shell_work.cpp).
  shell::work::LeftoverState leftover_;
  void work_launch_run(uint64_t counter, bool retrieval);
  void work_ticket_forget(pending::MakeForget op);
  void make_leftover_reload();
  bool work_act(const std::string& id, const std::string& arg);
  bool feeder_removal_act(const std::string& id, const std::string& arg);  // shell_feeder_removal.cpp
  void publish_feeder_removal();
  QVariant make_dialog() const;
  void publish_shelf();
  bool make_act(const std::string& id, const std::string& arg);
  bool cards_order_act(const std::string& id, const std::string& arg);
  using ShelfChoice = std::function<void(prefs::Store&, prefs::ShelfReloads&, const prefs::ShelfHooks&)>;
  void shelf_choose(prefs::Shelf shelf, const ShelfChoice& choose);
  static std::string make_key();
  // Makes begun from picked materials, and their bar (shell_pick_make.cpp).
  std::vector<shell::make::PickedRow> pick_make_rows() const;
  shell::make::BlockContext pick_make_context() const;
  std::array<std::optional<std::string>, 3> pick_make_blocks() const;
  void topic_choices_list();
  bool pick_make_act(const std::string& id, const std::string& arg);
  bool activity_shelf_act(const std::string& id, const std::string& arg);
  // 生成卡片 of the open material in the dialog chain (shell_doc_job.cpp).
  const shell::make::MakeRecord* doc_make_job() const;
  bool make_cards_dialog_open() const;
  QVariant make_cards_dialog_view() const;
  void publish_doc_job();  // shell_doc_job.cpp
  // The make and the AI batch as rows of the activity drawer; `seen` takes
  // what they show, so a change redraws the drawer.
  void activity_shelf_rows(std::vector<shell::ActivityItem>& items, uint64_t& seen) const;
  // The Cards page's pick mode and the synthesis of picked cards (shell_synth.cpp).
  shell::synth::Synth synth_;
  std::vector<shell::view::DocRef> cards_page_refs() const;
  void synth_quote_run(std::optional<uint64_t> generation);
  void synth_write_run(std::optional<uint64_t> generation);
  void synth_settled(const shell::synth::WriteSettle& settle, const std::optional<std::string>& failure);
  bool synth_writing() const;
  bool cards_pick_act(const std::string& id, const std::string& arg);
  QVariant synth_dialog() const;
  void publish_cards_pick();
  // The Materials tiles' place kept across a reload of the same list
  // (shell_lib_anchor.cpp).
  struct MaterialsShown {
    std::string library;
    shell::view::MaterialsFilter filter;
    uint8_t sort = 0, group = 0;
    uint32_t page_no = 1;
    bool operator==(const MaterialsShown&) const = default;
  };
  struct MaterialsAnchor {
    std::vector<shell::view::RowSlot> old_rows;
    float list_top = 0, scroll = 0;
  };
  std::optional<MaterialsShown> materials_shown_;
  std::optional<MaterialsAnchor> materials_anchor_;
  void materials_anchor_capture(const MaterialsShown& shown);
  void materials_anchor_apply();
  // The list view's rows keep their place across a forced reload too: the
  // rows from the anchor on, where they were, and the old scroll.
  struct ListAnchor {
    std::vector<shell::view::RowSlot> rows;
    float scroll = 0;
    int want_row = 0;  // the anchor's old index: its page is read first
  };
  std::optional<ListAnchor> list_anchor_;
  void materials_list_anchor_capture();
  void materials_list_anchor_apply();
  // The Topics page's pick mode (shell_topics_pick.cpp).
  std::vector<shell::view::DocRef> topics_page_refs() const;
  bool topics_pick_act(const std::string& id, const std::string& arg);
  void publish_topics_pick();
  void topic_rename_confirm();
  // The library's whole card count: read from a listing that is not
  // narrowed, else counted apart (the counter drops a superseded count).
  std::optional<uint64_t> cards_total_;
  uint64_t cards_total_seen_ = UINT64_MAX, cards_total_counter_ = 0;
  void cards_total_follow();
  // Topic folders whose export runs: one export of a topic at a time.
  std::vector<std::string> topic_exports_;
  // The Zotero migration panel on the Import page (shell_migrate.cpp).
  shell::migrate::Migration migrate_;
  std::shared_ptr<shell::migrate::LiveProgress> migrate_live_;
  QTimer migrate_watch_;
  bool migrate_watch_wired_ = false;
  bool migrate_act(const std::string& id, const std::string& arg);
  void migrate_probe_run(std::optional<shell::migrate::ProbeAsk> ask);
  void migrate_run_start(std::optional<shell::migrate::RunAsk> ask);
  void migrate_undo_run(std::optional<shell::migrate::UndoAsk> ask);
  void migrate_pick();
  shell::migrate::Busy migrate_busy() const;
  QVariant migrate_undo_dialog() const;
  void migrate_shutdown();
  void publish_migrate();
  // The list pick of a link read as a list page (shell_list_pick.cpp).
 public:
  // The web-clip service handed over a list page: it is listed for picking.
  void webclip_take_pending(const std::string& link);
  // No dialog, move or tidy holds the window: a hand-over may come in.
  bool list_handover_ready() const;

 private:
  shell::list_pick::State list_pick_;
  // `from_box`: the link came from the link box, which empties once the
  // listing has taken it.
  void list_pick_begin(const std::string& link, bool from_box = false);
  bool list_pick_act(const std::string& id, const std::string& arg);
  void publish_list_pick();
  // The Document page's 文献信息 panel and its editor (shell_biblio.cpp).
  shell::biblio::State biblio_;
  std::vector<shell::biblio::LocateResult> located_;
  std::string located_for_, locating_for_;
  bool biblio_types_asked_ = false;
  // `opening`: the load of a document just opened, which the after-load
  // work (the writing preferences, the recently-opened record) follows.
  void biblio_load(const std::string& path, bool opening = false);
  void biblio_locate(const std::string& path);
  void biblio_types_load();
  void biblio_save();
  void biblio_cite();
  bool biblio_act(const std::string& id, const std::string& arg);
  void publish_biblio();
  // A failed run's text: varo's own message when it gave one without a
  // reason code (a refused value says what is wrong), else the bridge's.
  static std::string failure_text(const cli::RunFailure& f);
  // Its 导出, 加工 and 更多 menus (shell_doc_actions.cpp).
  std::set<std::string> processing_;
  std::optional<uint8_t> process_profile_;
  bool doc_actions_wired_ = false;
  shell::doc_actions::DocFacts doc_facts() const;
  void publish_doc_actions();
  bool exporting_now();
  // The open material went to the recycle bin from its 更多 menu.
  void document_items_gone(const std::vector<shell::view::DocRef>& items);
  void doc_process(uint8_t profile);
  bool doc_actions_act(const std::string& id, const std::string& arg);
  // Pick mode of the Materials page, its item and folder menus and the
  // operations dialog they open (shell_pick.cpp).
  struct OpsDialog {
    std::string kind;  // trash, move, rename, folder-new, folder-rename, folder-trash
    std::vector<shell::view::DocRef> items;
    bool from_pick = false, busy = false;
    std::string folder, title, body, confirm, error, text, old_name;
    std::optional<std::string> target;  // the move's folder ("" the top level)
    // A new folder asked for from a move: the move comes back with it.
    bool return_to_move = false;
    std::vector<std::string> made;  // folders made meanwhile, not listed yet
  };
  shell::view::PickState pick_;
  uint8_t pick_told_ = shell::view::kPickOff;  // what the Shell was last told
  uint64_t cite_many_gen_ = 0;
  std::optional<records::Doc> menu_doc_;
  std::optional<OpsDialog> ops_;
  // The folders of the materials the move dialog moves.
  std::vector<std::optional<std::string>> ops_moving_folders() const;
  bool pick_act(const std::string& id, const std::string& arg);
  void pick_sync();
  void publish_pick();
  std::vector<shell::view::DocRef> materials_page_refs() const;
  // The picked materials take the facts of the rows listed now (a
  // conversion that started since they were picked holds the bar).
  void pick_refresh(const std::vector<shell::view::DocRef>& page);
  std::filesystem::path material_file(const std::string& p) const;
  void ops_open_items(const std::string& kind, std::vector<shell::view::DocRef> items, bool from_pick);
  void ops_run(std::vector<std::string> args,
               std::function<void(std::optional<std::string>, std::string)> done);
  void ops_confirm();
  void ops_items_gone(const std::vector<shell::view::DocRef>& items, bool from_pick);
  // Converting a material again (shell_reconvert.cpp).
  shell::ops::ReconvertOps reconvert_;
  void reconvert_open(const records::Doc& d, uint8_t request);
  void reconvert_open_ref(const std::string& ref);  // JSON: path, title, request, message
  void reconvert_quote_run(const shell::ops::QuoteRequest& r);
  void reconvert_confirm_now();
  void reconvert_effects(shell::ops::Effects fx);
  bool reconvert_act(const std::string& id, const std::string& arg);
  void publish_reconvert();
  void library_changed();
  // The 加工 menu over picked materials (shell_process.cpp).
  shell::view::ProcessRuns process_runs_;
  QVariantList pick_process_entries() const;
  uint8_t process_layout_kind(const std::filesystem::path& body) const;
  bool process_busy(const std::filesystem::path& body) const;
  void pick_process(bool t2s);
  void process_material_start(const std::filesystem::path& body, uint8_t kind);
  // 保存原件 on the Settings page (shell_originals.cpp).
  shell::settings::Originals originals_;
  void originals_read();
  void publish_originals();
  bool originals_act(const std::string& id);
  // The card counts of the Materials tiles (shell_card_counts.cpp).
  shell::view::CardCounts card_counts_;
  void card_counts_reload();
  void publish_card_counts();
  // The open material without a body followed (shell_doc_recheck.cpp).
  void doc_recheck_start();
  // The About section (shell_about.cpp).
  bool logs_exporting_ = false;
  bool about_act(const std::string& id, const std::string& arg);
  void publish_about();
  // "AI 帮你配" of the writing-preference editor (shell_pref_assist.cpp).
  shell::user_prefs::AssistState prefs_assist_;
  // The System card's 开机时启动 and 命令行工具 (shell_login.cpp).
  upkeep::SystemProbes system_;
  void system_refresh();
  void publish_login();
  bool login_act(const std::string& id, const std::string& arg);
  // The location card's folder pickers (shell_places.cpp).
  struct ExportPlace {
    uint8_t state = 255;  // 255 not read, 0 reading, 1 read, 2 failed
    std::string path, error;
    bool is_default = true, busy = false;
    uint64_t gen = 0;
  } export_place_;
  void folder_dialog(const std::string& title, const std::string& accept,
                     const std::optional<std::filesystem::path>& start,
                     std::function<void(std::string)> chosen);
  void export_place_reload();
  // The library's place as `library where` tells it, read again whenever
  // the open library changes; and the two rows' gear parts.
  struct LibraryPlace {
    uint8_t state = 255;  // 255 not read, 0 reading, 1 read, 2 failed
    std::optional<shell::settings::LibraryLocation> loc;
    std::string for_path;
    uint64_t gen = 0;
  } library_place_;
  shell::settings::PlaceGears place_gears_;
  bool tidy_row_kept_ = false;  // a tidy began while one was needed: its row stays
  void library_place_reload();
  // Why the library cannot move now, if it cannot.
  std::optional<std::string> library_move_blocked() const;
  void publish_places();
  bool places_act(const std::string& id, const std::string& arg);
  // The AI batch over picked materials (shell_batch.cpp).
  std::optional<shell::BatchRecord> batch_;
  cli::CancelHandle batch_token_;
  QVariantList pick_ai_entries() const;
  void batch_discard_estimate();
  void batch_begin(const AiChoice& op);
  bool batch_act(const std::string& id, const std::string& arg);
  bool batch_doc_in_use(const std::string& path) const;
  bool batch_doc_in_cloud(const std::string& path) const;
  // Work in flight that a library move or tidy must wait for: imports, an
  // AI run, a processing run, a bibliographic save (shell_places.cpp).
  bool library_work_running() const;
  shell::MoveInputs move_inputs() const;
  void batch_estimate_run();
  void publish_job_strip();  // shell_job_strip.cpp
  bool job_strip_act(const std::string& id, const std::string& arg);
  // Loads that follow a while later (shell_delayed.cpp).
  shell::DelayedCounters delayed_;
  void delayed(shell::Delayed d, std::chrono::milliseconds after, std::function<void()> action);
  void reload_if_shown(Page p, shell::LoadOrigin origin);
  void load_follow_up(shell::Load l);
  void library_views_refresh_later();
  // 管理热词表 waits behind the discard question.
  bool hotwords_parked_ = false;
  std::string prefs_ask_text_;
  shell::user_prefs::EditorNow prefs_editor_now() const;
  void prefs_fill_draft(const shell::user_prefs::Draft& d);
  bool prefs_assist_act(const std::string& id, const std::string& arg);
  QVariantMap prefs_assist_view();
  QVariant prefs_assist_dialog() const;
  // The open material's library row (its versions, source and state) and
  // the version the reader shows in place of the body.
  std::optional<records::Doc> open_row_;
  uint64_t row_gen_ = 0;
  // The export styles of the writing preferences, as the 导出 menu offers them.
  std::vector<shell::doc_actions::ExportStyle> export_style_list_;
  uint64_t export_styles_gen_ = 0;
  // The export styles read again; with a document, the library then records
  // that it was opened.
  void export_styles_reload(std::optional<shell::doc::OpenedRecord> opened = std::nullopt);
  // The recently-opened record of the latest opening, and the openings' count.
  shell::doc::OpenedPending opened_pending_;
  uint64_t doc_open_count_ = 0;
  std::optional<std::filesystem::path> shown_version_;
  void doc_row_load();
  void doc_version_shown(std::optional<std::filesystem::path> version);
  // The compare view: the original's pages beside the text (shell_pages.cpp).
  std::optional<shell::pages::OriginalPages> pages_;
  uint64_t doc_generation_ = 0, pages_jump_serial_ = 0;
  size_t pages_jump_to_ = 0;
  cli::CancelHandle pages_token_;
  shell::pages::Comparable pages_comparable() const;
  void pages_reset();
  void pages_start(const shell::pages::LoadAsk& ask);
  void pages_apply_effects(bool reset, std::optional<size_t> scroll_to,
                           std::optional<shell::pages::LoadAsk> ask);
  void pages_publish();
  // What blocks the window's keys now, and the Materials list as drawn.
  uint8_t busy_now() const;
  std::optional<shell::keys::MaterialsLayout> materials_layout(QQuickItem** scroller) const;
  void pages_cleanup();  // this run's page pictures, at exit
  bool pages_act(const std::string& id, const std::string& arg);
  // Documents opened by path, the record fetched at a press, and the
  // reader's work a page switch drops (shell_open_doc.cpp).
  shell::activity::TransientWork transient_;
  uint64_t lookup_generation_ = 0;
  std::optional<shell::activity::PrefetchRecord> prefetch_;
  void activity_open_doc(const std::string& given);
  void biblio_prefetch(const std::string& path);
  // Escape backs out of the page's editor (shell_escape.cpp): true when
  // the editor took it; and the text of a document busy being processed.
  bool editor_escape();
  std::string doc_busy_text() const;
  // The path row of the Document page's properties (shell_doc_props.cpp).
  std::optional<std::chrono::steady_clock::time_point> path_copied_at_;
  void publish_doc_path();
  bool doc_path_act(const std::string& id, const std::string& arg);
  // A version of the open material goes to the recycle bin (the chip's
  // index in `arg`; shell_doc_props.cpp).
  bool version_trash(const std::string& arg);
  // The versions saved beside the open topic (shell_topic_versions.cpp).
  uint64_t topic_versions_gen_ = 0;
  void topic_versions_check();
};

}  // namespace varo_desktop
