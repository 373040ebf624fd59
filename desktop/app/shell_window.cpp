/*
 * Joins the shell's state to the Qt Quick window: publish() sends the state out as window
 * properties, and act() and navClicked() bring the user's actions back in. Slow work goes to the
 * thread pool with copies of what it needs, and its answer is queued to the window's thread, where
 * a guarded pointer and often a generation number decide whether it still counts. Page data takes
 * that path through start_load(), page changes go through go_to() or navClicked() into apply(),
 * and a tidy or a move passes from dry run to confirmation to the run itself. Members are changed
 * on the window's thread, so handlers need no locks apart from the progress a running move shares.
 */
#include "desktop/app/shell_window.h"
#include "desktop/app/view_callbacks.h"

#include "desktop/app/pool_then.h"
#include "desktop/support.h"

#include <QFile>
#include <QJsonDocument>
#include <QThreadPool>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>
#include <map>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/records/records.h"
#include "desktop/shell/doc/open_row.h"
#include "desktop/shell/list_search.h"
#include "desktop/shell/loads.h"
#include "desktop/shell/settings/shortcuts.h"
#include "desktop/shell/view/about.h"
#include "desktop/shell/view/account.h"
#include "desktop/shell/view/popups.h"
#include "desktop/shell/view/search_chips.h"
#include "desktop/shell/view/small_views.h"
#include "desktop/system_open.h"
#include "desktop/tasks/load_diagnostics.h"

namespace fs = std::filesystem;

namespace varo_desktop {

namespace {

// These words form the "state" entry of each load's map in publish_loads(). A slot that was never
// asked for falls to the default and reads as absent.
const char* state_word(shell::LoadSlot::State s) {
  switch (s) {
    case shell::LoadSlot::State::Loading:
      return "loading";
    case shell::LoadSlot::State::Loaded:
      return "loaded";
    case shell::LoadSlot::State::Failed:
      return "failed";
    default:
      return "absent";
  }
}

// The rail's glyphs, drawn as text (the window ships no image formats for
// icons).
// An embedded line icon's text (drawn in the colour its user puts in for
// "currentColor"); empty when the program holds no such icon.
QString icon_svg_text(const char* path) {
  // Each icon is read from the program's resources once. A missing icon is kept too, as empty
  // text, so publish(), which asks for every rail icon each time, does not try the file again. The
  // map has no lock and is for the window's thread.
  static std::map<std::string, QString> kept;
  auto it = kept.find(path);
  if (it != kept.end()) return it->second;
  QFile f(QString(":/") + path);
  QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  kept.emplace(path, text);
  return text;
}

const char* nav_glyph(Page p) {
  switch (p) {
    case Page::Home:
      return "⌂";
    case Page::Search:
      return "⌕";
    case Page::Import:
      return "⇪";
    case Page::Materials:
      return "▤";
    case Page::Cards:
      return "❐";
    case Page::Topics:
      return "❒";
    case Page::Recipes:
      return "⛓";
    default:
      return "⚙";
  }
}

}  // namespace

ShellWindow::ShellWindow(QQuickWindow* window, Hooks hooks) : w_(window), hooks_(std::move(hooks)) {
  // These two signals are connected by name because C++ knows the window only as a QQuickWindow;
  // the names and argument types must match the signals the window declares, which is checked at
  // run time and not when compiling.
  QObject::connect(w_, SIGNAL(navClicked(int)), this, SLOT(navClicked(int)));
  QObject::connect(w_, SIGNAL(act(QString, QString)), this, SLOT(act(QString, QString)));
  QObject::connect(w_, &QWindow::widthChanged, this, [this] {
    w_->setProperty("topicsTileWidth", shell::topics_layout(w_->width()).tile_width);
    w_->setProperty("materialsTileWidth", shell::view::grid_layout(w_->width()).tile);
  });
  // The change signal does not fire for the width the window already has, so the first value is
  // set by hand. The Materials tile width gets its first value from publish_materials(), through
  // the publish() at the end.
  w_->setProperty("topicsTileWidth", shell::topics_layout(w_->width()).tile_width);
  w_->setProperty("version", QString(cli::kDesktopVersion));
  // The models are children of this object, so Qt deletes them with it.
  materials_model_ = new MaterialsModel(this);
  // Both callbacks look the entry up under material_file(path), not the row's own path, so a name
  // one of them records can be found by the other.
  materials_model_->title_overlay = [this](const std::string& path, std::string& title) {
    shell::display_name_of(display_names_.entries, material_file(path), title);
  };
  materials_model_->title_seen = [this](const std::string& path, const std::string& title) {
    shell::display_name_seen(display_names_, material_file(path), title);
  };
  connect(materials_model_, &MaterialsModel::pagesHeldChanged, this, [this] {
    // The anchor can be put back only once the rows around it are held, so it is tried each time
    // the set of held pages changes.
    materials_list_anchor_apply();
    // The pick bar reads the picked rows as the list view now holds them.
    if (pick_.kind == 0) publish_pick();
  });
  w_->setProperty("materialsModel", QVariant::fromValue(static_cast<QObject*>(materials_model_)));
  document_model_ = new DocumentModel(this);
  w_->setProperty("documentModel", QVariant::fromValue(static_cast<QObject*>(document_model_)));
  QObject::connect(document_model_, &DocumentModel::stateChanged, this, [this] {
    aside_publish();
    formulas_load();
  });
  // The activity drawer follows the conversions' event lines.
  activity_poll_.setInterval(250);
  QObject::connect(&activity_poll_, &QTimer::timeout, this, [this] {
    if (s_.move_running || s_.tidying)
      publish();  // the progress card follows the run's lines
    else
      publish_activity();
  });
  activity_poll_.start();
  // The Feeder's pump: reports of its background runs are applied here, on
  // the window's thread.
  feeder_pump_.setInterval(120);
  QObject::connect(&feeder_pump_, &QTimer::timeout, this, [this] {
    // The pump runs from the start, but there is no Feeder until set_data_root() makes one; until
    // then a tick does nothing.
    if (!feeder_) return;
    feeder_->pump_tick();
    publish_feeder();
  });
  feeder_pump_.start();
  // The index and backup bindings must exist before the first publish(), which draws the backup
  // state as well.
  upkeep_start();
  publish();
}

void ShellWindow::upkeep_start() {
  // Safe mode is asked once, and both bindings are built with that answer.
  bool safe = hooks_.safe_mode && hooks_.safe_mode();
  index_sync_ = new IndexSyncBinding(
      this, [this] { upkeep_reload_shown(); }, safe);
  backup_ = new BackupBinding(
      this,
      [this] {
        publish_backup();
        // A restore shows in the dialog chain: its progress redraws it.
        if (backup_ && backup_->ops.restore) publish();
      },
      safe);
  QObject::connect(w_, &QWindow::activeChanged, this, [this] {
    // One activation signal serves three parties: the index timer, the Feeder's account state and
    // the AI results. Each is told of losing the front as well as of gaining it.
    index_sync_->window_activated(w_->isActive());
    if (feeder_) feeder_->refresh_account_on_activation(w_->isActive());
    ai_window_activated(w_->isActive());
  });
  // The periodic index run waits while the window is in the background.
  index_sync_->window_activated(w_->isActive());
  ai_pickup_setup();
}

// A reconciliation or body fill ended: the page on screen shows the index
// as it is now.
void ShellWindow::upkeep_reload_shown() {
  // Each load starts with the Index origin, which start_load() notes under the load's generation.
  // When it settles, that note is consulted before the index is asked to refresh, so a reload
  // caused by the index can be told from one the user caused and the two need not set each other
  // off forever.
  switch (s_.page) {
    case Page::Home:
      start_load(shell::Load::Home, shell::LoadOrigin::Index);
      break;
    case Page::Materials:
      start_load(shell::Load::Materials, shell::LoadOrigin::Index);
      // The list view draws from its own model and not from the Materials slot. Its query has not
      // changed, so the read is forced.
      if (store_ && store_->prefs().library_view == prefs::ShelfView::List) materials_sync_model(true);
      break;
    case Page::Topics:
      start_load(shell::Load::Topics, shell::LoadOrigin::Index);
      break;
    case Page::Cards:
      start_load(shell::Load::Cards, shell::LoadOrigin::Index);
      break;
    case Page::Topic:
      start_load(shell::Load::Topic, shell::LoadOrigin::Index);
      break;
    default:
      break;
  }
  // The search results follow the index too: searched again in place when
  // shown, else at the next visit of the Search page.
  if (!s_.search_query.empty()) {
    s_.search_stale = true;
    if (s_.page == Page::Search) start_load(shell::Load::Search, shell::LoadOrigin::Index);
  }
}

// The pump stops before the queue is saved, so no tick comes between. Pool tasks may outlive the
// window; the answers they queue test a guarded pointer, which is null by then, and do nothing.
ShellWindow::~ShellWindow() {
  migrate_shutdown();
  feeder_pump_.stop();
  if (feeder_) feeder_->save_now();
  pages_cleanup();
}

void ShellWindow::set_data_root(const fs::path& root) {
  // The first data folder counts and later calls are ignored, as the Feeder and its queue are tied
  // to the folder they were made with.
  if (feeder_) return;
  data_root_ = root;
  feeder_ = std::make_unique<feeder::Feeder>(root);
  if (backup_) backup_->backup().set_data_folder(root);
  // The data folder and the library may become known in either order: whichever comes second does
  // the joining, here or in set_library().
  if (library_) feeder_->set_library(*library_);
  ai_pickup_reload();
  make_leftover_reload();
  // Files that arrived before the Feeder existed were set aside by import_add(). This call must
  // follow the creation of feeder_, or they would only be set aside again.
  if (!feeder_waiting_.isEmpty()) import_add(feeder_waiting_);
  feeder_waiting_.clear();
}

void ShellWindow::set_library(std::optional<fs::path> library) {
  // Compared before library_ is overwritten. From none to /a this is true; from /a to /a or from
  // /a to none it is false, so the settled refresh below runs only for a library that is new here.
  const bool found = library && library != library_;
  // Counts of the old library are dropped also when the library goes away, not only when another
  // takes its place.
  if (library != library_) shell::view::card_counts_clear(card_counts_);
  library_ = std::move(library);
  tray_recent_reload();
  w_->setProperty("libraryPath", library_ ? q(library_->string()) : QString());
  if (feeder_ && library_) feeder_->set_library(*library_);
  ai_pickup_reload();
  make_leftover_reload();
  if (index_sync_) index_sync_->set_library(library_);
  // A library just found is brought in step with its folder.
  if (index_sync_ && found) index_sync_->refresh(upkeep::Refresh::Settled);
  // Another library: its own saved searches.
  if (saved_.list_cancel) saved_.list_cancel->cancel();
  // The saved searches start over on every call, also when the same library is set again. The
  // listing in flight is cancelled first, since its token is lost with the old state.
  saved_ = tasks::SavedState{};
  s_.materials_saved.reset();
}

void ShellWindow::set_store(prefs::Store* store) {
  store_ = store;
  if (!store_) return;
  // The loads and the list model take sort and grouping from s_ and not from the store, so the
  // saved choices are copied over once here. The store is not owned: the pointer must stay valid
  // while the window uses it.
  s_.materials_sort = static_cast<uint8_t>(store_->prefs().library_sort);
  s_.materials_group = static_cast<uint8_t>(store_->prefs().library_group);
  s_.cards_sort = static_cast<uint8_t>(store_->prefs().cards_sort);
  s_.cards_group = static_cast<uint8_t>(store_->prefs().cards_group);
  s_.topics_sort = static_cast<uint8_t>(store_->prefs().topics_sort);
  s_.topics_group = static_cast<uint8_t>(store_->prefs().topics_group);
  publish();
}

// Brings the list view's model in line with the filter, sort and grouping in s_. It does nothing
// without a library or in card view, where the rows come from the Materials slot, so callers need
// not test the view first.
void ShellWindow::materials_sync_model(bool force) {
  auto lib = library_text();
  bool list = store_ && store_->prefs().library_view == prefs::ShelfView::List;
  if (!lib || !list) return;
  MaterialsModel::Query q;
  q.library = *lib;
  q.filter = shell::materials_filter_of(s_);
  q.sort = s_.materials_sort;
  q.group = s_.materials_group;
  // Only a forced read of the very same query keeps the reader's place. A different query has
  // other rows, where the old place means nothing.
  if (force && materials_model_->query() == q) materials_list_anchor_capture();
  materials_model_->set_query(q, force);
  // Asked after set_query(), so that the wanted row is looked for among the rows of the query now
  // set.
  if (list_anchor_) materials_model_->want_row(list_anchor_->want_row);
}

// A change of filter, sort or grouping shows the list from its start.
void ShellWindow::materials_reload_top() {
  // Three places remember where the list stood: the page number, the kept scroll and the live
  // scroll of the window. Leaving one out would show the new choice from somewhere in its middle.
  s_.materials_page_no = 1;
  s_.scrolls[Page::Materials] = 0;
  // pageScroll belongs to whichever page is on screen, so it is touched only when that page is
  // Materials.
  if (s_.page == Page::Materials) w_->setProperty("pageScroll", 0.0);
  start_load(shell::Load::Materials);
}

// Handles the ids of the Materials bar. True means the id was known, even when its value was
// refused, and act() then publishes; false passes the id on to the next handler.
bool ShellWindow::materials_act(const std::string& id, const std::string& arg) {
  // An empty argument stands for no choice and clears the filter it belongs to.
  auto opt = [&]() -> std::optional<std::string> {
    if (arg.empty()) return std::nullopt;
    return arg;
  };
  // Text that is no number gives -1, and each user reads that in its own way: a sort or grouping
  // is refused, a chip clears the kind, and lib-view falls back to cards.
  auto number = [&]() -> int {
    try {
      return std::stoi(arg);
    } catch (const std::exception&) {  // not a number: no choice
      return -1;
    }
  };
  if (id == "lib-view") {
    if (!store_) return true;
    auto v = number() == 1 ? prefs::ShelfView::List : prefs::ShelfView::Card;
    // The model is synced only after the preference is stored, because materials_sync_model()
    // reads the view back from the store.
    if (prefs::set_shelf_view(*store_, &prefs::DesktopPrefs::library_view, v)) {
      if (v == prefs::ShelfView::List) materials_sync_model();
    }
  } else if (id == "lib-sort") {
    int v = number();
    // The range is tested before the number is cast to the enum. With 4, the click is claimed but
    // nothing changes.
    if (v < 0 || v > 3) return true;
    // Set ahead of shelf_choose(), since a reload asks with the sort held in s_.
    s_.materials_sort = static_cast<uint8_t>(v);
    shelf_choose(prefs::Shelf::Materials,
                 [v](prefs::Store& st, prefs::ShelfReloads& r, const prefs::ShelfHooks& h) {
                   prefs::choose_material_sort(st, r, static_cast<prefs::MaterialSort>(v), h);
                 });
  } else if (id == "lib-group") {
    int v = number();
    if (v < 0 || v > 4) return true;
    s_.materials_group = static_cast<uint8_t>(v);
    shelf_choose(prefs::Shelf::Materials,
                 [v](prefs::Store& st, prefs::ShelfReloads& r, const prefs::ShelfHooks& h) {
                   prefs::choose_material_group(st, r, static_cast<prefs::MaterialGroup>(v), h);
                 });
  } else if (id == "lib-chip") {
    // A chip click always reloads, the chosen one too.
    int k = number();
    s_.materials_kind = k >= 0 && k < 7 ? std::optional<uint8_t>(static_cast<uint8_t>(k)) : std::nullopt;
    materials_reload_top();
  } else if (id == "lib-type" || id == "lib-day" || id == "lib-folder") {
    auto& field = id == "lib-type"  ? s_.materials_type
                  : id == "lib-day" ? s_.materials_day
                                    : s_.materials_folder;
    // Returning here also keeps the page number and scroll, which materials_reload_top() would put
    // back to the start.
    if (field == opt()) return true;  // the same choice changes nothing
    field = opt();
    materials_reload_top();
  } else if (id == "lib-fold") {
    shell::group_toggle_click(s_, 0, arg);
  } else if (id == "bodies-note-hide") {
    bodies_note_hidden_ = true;
  } else {
    return false;
  }
  return true;
}

// Sends all the Materials bar needs in one go. The filter is taken once at the top, so menus,
// chips and the empty state describe the same choice.
void ShellWindow::publish_materials() {
  const auto f = shell::materials_filter_of(s_);
  auto sorts = shell::view::materials_sort_entries(s_.materials_sort, f.search);
  auto groups = shell::view::materials_group_entries(s_.materials_group, f.kind);
  // An entry with a reason cannot be chosen now: it stays in the menu, switched off, with the
  // reason added to its label in brackets.
  auto choices = [](const char* id, const std::vector<shell::view::ArrangeEntry>& es) {
    std::vector<shell::view::SortGroupChoice> out;
    for (const auto& e : es)
      out.push_back({id, e.reason ? e.label + "（" + *e.reason + "）" : e.label, std::to_string(e.value),
                     e.chosen, !e.reason});
    return out;
  };
  w_->setProperty("materialsArrangeMenu", entries_variant(shell::view::sort_group_menu(
                                              choices("lib-sort", sorts), choices("lib-group", groups))));
  w_->setProperty("arrangeLabel", q(shell::view::arrange_label(sorts, groups)));
  w_->setProperty("arrangeWidth", shell::view::arrange_width(sorts, groups));
  w_->setProperty("materialsView", store_ && store_->prefs().library_view == prefs::ShelfView::List ? 1 : 0);
  w_->setProperty("materialsKind", f.kind ? int(*f.kind) : -1);
  w_->setProperty("materialsFilterEmpty", f.empty());
  w_->setProperty("bodiesNoteHidden", bodies_note_hidden_);
  auto grid = shell::view::grid_layout(w_->width());
  w_->setProperty("materialsTileWidth", grid.tile);
  QStringList folded;
  // One set holds the toggled groups of several pages, told apart by kind: 0 is Materials here,
  // and publish() picks out 2 for Topics.
  for (const auto& [kind, key] : s_.toggled_groups)
    if (kind == 0) folded << q(key);
  w_->setProperty("materialsFolded", folded);
  const auto& slot = s_.slot(shell::Load::Materials);
  // The refresh mark shows only over rows already on screen. During a first load the slot is not
  // Loaded, and its own loading state is drawn instead.
  w_->setProperty("materialsRefreshing", materials_pending_ && slot.state == shell::LoadSlot::State::Loaded);
}

// Without a library there is no policy to keep, so the answer is Allowed. A policy that is loading
// or failed is Unknown, not Allowed, so callers can tell an open question from a permission.
shell::settings::Policy ShellWindow::engine_policy() const {
  if (!library_) return shell::settings::Policy::Allowed;
  const auto& policy = s_.slot(shell::Load::Policy);
  if (policy.state != shell::LoadSlot::State::Loaded) return shell::settings::Policy::Unknown;
  // The answer is searched as text and not parsed: the match needs compact JSON, with no space
  // after the colon.
  return policy.answer.find("\"local_only\":true") != std::string::npos ? shell::settings::Policy::LocalOnly
                                                                        : shell::settings::Policy::Allowed;
}

// Runs one command in the background and calls done on the window's thread. On success the first
// argument holds the answer and the second is empty; on failure it is the other way round.
// publish() follows every done, so callbacks need not call it, and neither happens once the window
// is gone.
void ShellWindow::engine_run(std::vector<std::string> args, uint64_t secs,
                             std::function<void(std::optional<std::string>, std::string)> done) {
  QPointer<ShellWindow> self(this);
  auto token = cli::new_token();
  QThreadPool::globalInstance()->start([self, args = std::move(args), secs, token, done = std::move(done)] {
    auto answer = cli::cli_run_json(args, secs, token);
    std::optional<std::string> text;
    std::string failure;
    if (answer.ok())
      text = answer.value().json;
    else
      failure = cli::run_error_message(answer.error(), 3);
    // A queued call moves the answer to the window's thread; everything done touches may then be
    // used without a lock.
    QMetaObject::invokeMethod(
        self.data(),
        [self, done, text, failure] {
          if (!self) return;
          done(text, failure);
          self->publish();
        },
        Qt::QueuedConnection);
  });
}

void ShellWindow::engine_reload() {
  // In safe mode the engines are not asked at all, so what is shown of them stays as it was.
  if (hooks_.safe_mode && hooks_.safe_mode()) return;
  auto gen = shell::settings::engine_reload_start(engine_);
  if (!gen) return;
  engine_run({"engine", "status", "--json"}, 30,
             [this, g = *gen](std::optional<std::string> a, std::string f) {
               // The generation goes back with the answer, so engine_status_apply() can tell an
               // answer that belongs to an earlier reload.
               shell::settings::engine_status_apply(engine_, g, a, f);
               if (!a || engine_.message)
                 std::fprintf(stderr, "AI 引擎没读到 / 没改成：%s\n", engine_.message.value_or("").c_str());
               // Every status answer leads to a probe, since what needs settling or checking
               // follows from what was just read. Away from the engine section the probe returns
               // at once.
               engine_probe();
             });
}

void ShellWindow::engine_check(uint8_t side) {
  auto [args, ticket] = shell::settings::engine_check_start(engine_, side);
  // The ticket ties the answer to this one check of this side. A failed run hands over no answer,
  // and the text of its failure goes to standard error.
  engine_run(args, 30, [this, side, t = ticket](std::optional<std::string> a, std::string f) {
    if (!a) std::fprintf(stderr, "AI 引擎没检测成：%s\n", f.c_str());
    shell::settings::engine_check_apply(engine_, side, t, a);
  });
}

// Decides the next step for the engine section: settle open choices first, else run a check that
// was asked for. It goes no further unless that section is on screen, so commands do not start for
// a page nobody sees.
void ShellWindow::engine_probe() {
  if (s_.page != Page::Settings || settings_section_ != 4) return;
  if (auto settle = shell::settings::engine_settle_start(engine_, engine_policy())) {
    // The commands run one after the other in the background.
    QPointer<ShellWindow> self(this);
    QThreadPool::globalInstance()->start([self, runs = settle->first, g = settle->second] {
      std::vector<std::string> failures;
      // A failure is noted and the next command still runs, so one kind that cannot be settled
      // does not hold back the other.
      for (const auto& args : runs) {
        // The words at places 2 and 4 name the engine and the kind, so every command here needs at
        // least five words. They are turned into the numbers settings_act() uses: 0 for cloud and
        // 1 for local, 0 for scans and 1 for audio.
        auto answer = cli::cli_run_json(args, 90, cli::new_token());
        std::optional<std::string> failure, warning;  // a warning of this pass is dropped
        if (!answer.ok())
          failure = cli::run_error_message(answer.error(), 3);
        else
          failure = shell::settings::engine_use_check(answer.value().json, args[4] == "scan" ? 0 : 1,
                                                      args[2] == "kestrel" ? 1 : 0, warning);
        if (failure)
          failures.push_back("「每次问我」落定没成（" +
                             std::string(args[4] == "scan" ? "扫描件与图片" : "录音") + "）：" + *failure);
      }
      QMetaObject::invokeMethod(
          self.data(),
          [self, g, failures] {
            if (!self) return;
            for (const auto& f : failures) std::fprintf(stderr, "%s\n", f.c_str());
            // If this pass still counts, the state is read again, and that answer calls
            // engine_probe() once more. So a check that was asked for waits until the settling is
            // done.
            if (shell::settings::engine_settle_done(self->engine_, g)) self->engine_reload();
            self->publish();
          },
          Qt::QueuedConnection);
    });
    return;
  }
  if (auto side = shell::settings::engine_requested_check(engine_, engine_policy())) engine_check(*side);
}

// Reads the kinds and the entries with two separate commands. In both states 0 is loading, 1
// loaded and 2 failed.
void ShellWindow::prefs_reload() {
  using namespace shell::settings;
  // A loaded list stays on screen until the new answer; a failed one shows
  // the loading state again.
  if (prefs_.kinds_state == 2) prefs_.kinds_state = 0;
  if (prefs_.list_state == 2) prefs_.list_state = 0;
  word_tables_reload();
  // The two answers arrive in any order, so each has its own counter. A second reload raises both,
  // and the answers of the first then no longer match and are dropped.
  uint64_t kg = ++prefs_.kinds_gen, lg = ++prefs_.list_gen;
  engine_run({"prefs", "kinds", "--json"}, 30, [this, kg](std::optional<std::string> a, std::string f) {
    if (kg != prefs_.kinds_gen) return;
    try {
      // A failed run is thrown to share the handlers below. Text that does not read is caught
      // first and gets the version hint, while a failed run shows its own message.
      if (!a) throw std::runtime_error(f);
      prefs_.kinds = pref_kinds_read(*a);
      prefs_.kinds_state = 1;
    } catch (const records::ReadError& e) {
      std::fprintf(stderr, "偏好类别没读到：%s\n", e.what());
      prefs_.kinds_error = "可能版本不匹配，请将 varo 更新到最新版";
      prefs_.kinds_state = 2;
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "偏好类别没读到：%s\n", e.what());
      prefs_.kinds_error = e.what();
      prefs_.kinds_state = 2;
    }
  });
  engine_run({"prefs", "list", "--json"}, 30, [this, lg](std::optional<std::string> a, std::string f) {
    if (lg != prefs_.list_gen) return;
    try {
      if (!a) throw std::runtime_error(f);
      // A list that throws here leaves the entries read earlier in place; only the state and the
      // error change.
      prefs_.list = prefs_list_read(*a);
      prefs_.list_state = 1;
      export_style_list_ = shell::export_styles_of(prefs_.list);  // an edited style shows in 导出
      publish_doc_actions();
    } catch (const records::ReadError& e) {
      std::fprintf(stderr, "偏好列表没读到：%s\n", e.what());
      prefs_.list_error = "可能版本不匹配，请将 varo 更新到最新版";
      prefs_.list_state = 2;
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "偏好列表没读到：%s\n", e.what());
      prefs_.list_error = e.what();
      prefs_.list_state = 2;
    }
  });
}

QVariantMap ShellWindow::prefs_view() const {
  // There is room for one error: the kinds' failure comes first, as the overview cannot be drawn
  // without them.
  QVariantMap v{{"kindsState", int(prefs_.kinds_state)},
                {"listState", int(prefs_.list_state)},
                {"error", q(prefs_.kinds_state == 2 ? prefs_.kinds_error : prefs_.list_error)}};
  // The overview: the kinds under their groups, each group where its first
  // kind stands in the answer.
  QVariantList groups;
  for (const auto& g : shell::settings::pref_kind_groups(prefs_.kinds)) {
    QVariantList list;
    for (const auto* k : g.kinds)
      list.push_back(QVariantMap{{"kind", k->kind->kind},
                                 {"label", q(k->label)},
                                 {"title", k->kind->title},
                                 {"icon", q(shell::view::icon_outline(k->kind->icon))}});
    groups.push_back(QVariantMap{{"group", q(g.name)}, {"kinds", list}});
  }
  v["groups"] = groups;
  if (prefs_.open) {
    QVariantList mine, builtin;
    // These defaults hold while the kinds are not read yet or do not name the open one: built-in
    // entries are assumed and the label stays empty.
    bool builtins = true;
    QString label;
    for (const auto& k : prefs_.kinds)
      if (k.kind == prefs_.open) {
        builtins = k.builtins;
        label = q(k.label);
      }
    for (const auto& r : prefs_.list) {
      // Kinds are compared by address, not by name: the rows and the open kind must point at the
      // same table entry.
      if (r.kind != prefs_.open) continue;
      (r.mine ? mine : builtin)
          .push_back(QVariantMap{
              {"name", q(r.name)},
              {"slug", q(r.slug)},
              {"count", r.mine ? q(shell::settings::word_table_count_line(words_, r.slug)) : QString()}});
    }
    const auto& e = prefs_.editor;
    if (e.target) {
      // Indexed by the target's kind, so the order of the words must follow the order of that
      // enum.
      static const char* kTargets[] = {"new", "edit", "view", "delete"};
      v["editor"] = QVariantMap{
          {"target", kTargets[static_cast<int>(e.target->kind)]},
          {"slug", q(e.target->slug)},
          {"state", int(e.loaded.state)},
          {"failure", q(e.loaded.failure)},
          {"error", q(e.error.value_or(""))},
          {"saving", e.saving},
          {"unsaved",
           shell::user_prefs::pref_unsaved_name(e, prefs_.name_text, prefs_.content_text).has_value()},
          {"fillSerial", QVariant::fromValue(qulonglong(prefs_.fill_serial))},
          {"name", q(prefs_.name_text)},
          {"content", q(prefs_.content_text)}};
    }
    v["open"] = QVariantMap{{"kind", prefs_.open->kind},
                            {"label", label},
                            {"description", prefs_.open->description},
                            {"emptyMine", prefs_.open->empty_mine},
                            {"contentPlaceholder", prefs_.open->content_placeholder},
                            {"namePlaceholder", prefs_.open->name_placeholder},
                            {"assistExample", prefs_.open->assist_example},
                            {"builtins", builtins},
                            {"mine", mine},
                            {"builtin", builtin}};
    v["words"] = words_view();
  }
  return v;
}

// Shows one section and starts the reads it needs. Other code calls it as well, among them the
// tray's update command with 5, a section that reads nothing here.
void ShellWindow::settings_section_show(uint8_t section) {
  // Shown afresh, section 1 closes the open kind further down. Choosing it again must not do that,
  // so it is dealt with before the switch.
  if (section == 1 && settings_section_ == 1) {
    prefs_reload();  // chosen again: only the lists are read again
    return;
  }
  // A number beyond the last section falls back to the first: 7 becomes 0.
  settings_section_ = section > 5 ? 0 : section;
  if (settings_keys_open_) {
    // Leaving the shortcut view for a section starts at the top.
    settings_keys_open_ = false;
    s_.scrolls[Page::Settings] = 0;
    w_->setProperty("pageScroll", 0.0);
  }
  switch (settings_section_) {
    case 1:
      prefs_.open = nullptr;
      prefs_reload();
      break;
    case 2:
      cite_load();
      break;
    case 0:
      start_load(shell::Load::Place);
      start_load(shell::Load::Originals);
      start_load(shell::Load::Backup);
      originals_read();
      break;
    case 4:
      engine_.more_open = false;
      // The checks are forgotten only when no reload is running; one in flight keeps the probe
      // state it started with.
      if (!engine_.busy_reload) {
        engine_.probe_done = false;
        engine_.check_request = shell::settings::kNoSide;
      }
      engine_reload();
      hotwords_load();
      if (library_) start_load(shell::Load::Policy);
      break;
    case 3:
      paired_load();
      break;
    default:
      break;
  }
}

bool ShellWindow::settings_act(const std::string& id, const std::string& arg) {
  using namespace shell::settings;
  if (id == "settings-section") {
    // Text that is no number stays 0. The clamp then keeps the cast within range: -3 becomes 0 and
    // 9 becomes 5.
    int n = 0;
    try {
      n = std::stoi(arg);
    } catch (const std::exception&) {  // not a number: the first section
    }
    settings_section_show(static_cast<uint8_t>(std::clamp(n, 0, 5)));
  } else if (id == "mb-on" || id == "mb-off") {
    if (store_) prefs::stay_in_menubar_switch(*store_, id == "mb-on");
  } else if (id == "ap-light" || id == "ap-dark" || id == "ap-sys") {
    if (hooks_.appearance)
      hooks_.appearance(id == "ap-light" ? "light" : id == "ap-dark" ? "dark" : "system");
  } else if (id == "engine-pick-cloud" || id == "engine-pick-local") {
    // A click on an engine card goes to the card's own rules and starts no command here. The
    // command runs from engine-switch-ok, once the question is confirmed.
    engine_card_click(engine_, id == "engine-pick-local" ? kLocal : kCloud, engine_policy());
  } else if (id == "engine-switch-cancel") {
    engine_switch_cancel(engine_);
  } else if (id == "engine-switch-ok") {
    // The side is copied before the switch starts and travels with the callback, as the target in
    // engine_ may have changed when the answer comes.
    uint8_t side = engine_.switch_target;
    if (auto run = engine_switch_start(engine_, engine_policy()))
      engine_run(run->first, 90, [this, side, g = run->second](std::optional<std::string> a, std::string f) {
        // The answer must say the switch was recorded as asked.
        std::optional<std::string> warning;
        // A command that ran is not yet a switch made. An answer that does not record the wanted
        // side is turned into a failure here, so the code below has one failure path.
        if (a)
          if (auto bad = shell::settings::engine_use_check(*a, 255, side == kLocal ? 1 : 0, warning)) {
            a.reset();
            f = *bad;
          }
        if (warning && hooks_.notice) hooks_.notice(*warning);
        engine_switch_apply(engine_, g, side, a ? std::nullopt : std::optional<std::string>(f));
        if (!a) {
          std::fprintf(stderr, "AI 引擎没读到 / 没改成：%s\n", f.c_str());
          engine_probe();
          return;
        }
        // After a success the state is read again from the engine; a failure only probes, as
        // nothing is known to have changed.
        engine_reload();
      });
  } else if (id == "engine-detect-cloud" || id == "engine-detect-local") {
    if (engine_probe_click(engine_)) engine_check(id == "engine-detect-local" ? kLocal : kCloud);
  } else if (id == "engine-retry") {
    if (engine_probe_click(engine_)) engine_reload();
  } else if (id == "engine-local-way-out") {
    // Local engine not installed and no check result of state 2 with code 2: the link leads to the
    // download. In the other cases it tries to start the engine.
    if (!engine_.local_installed &&
        !(engine_.checks[kLocal].state == 2 && engine_.checks[kLocal].code == 2)) {
      // Not installed: the link is 下载kestrel, its download page.
      open_engine_download();
      return true;
    }
    if (auto g = engine_start_local(engine_))
      engine_run({"engine", "start", "--json"}, 90,
                 [this, g = *g](std::optional<std::string> a, std::string f) {
                   engine_start_apply(engine_, g, a, f);
                   engine_probe();
                 });
  } else if (id.rfind("engine-scan-", 0) == 0 || id.rfind("engine-audio-", 0) == 0) {
    // Both prefixes share their first seven characters, so character 7 tells them apart. For
    // engine-audio-local it is 'a', which gives kind 1; the 13 characters of the prefix are cut
    // off and "local" gives choice 1.
    uint8_t kind = id[7] == 's' ? 0 : 1;
    std::string word = id.substr(kind == 0 ? 12 : 13);
    uint8_t choice = word == "cloud"          ? 0
                     : word == "local"        ? 1
                     : word == "ask"          ? 2
                     : word == "prefer-local" ? 3
                                              : 255;
    // An unknown word is claimed but starts nothing.
    if (choice == 255) return true;
    if (auto run = engine_kind_start(engine_, kind, choice, engine_policy()))
      engine_run(
          run->first, 90, [this, kind, choice, g = run->second](std::optional<std::string> a, std::string f) {
            std::optional<std::string> warning;
            if (a)
              if (auto bad = shell::settings::engine_use_check(*a, kind, choice, warning)) {
                a.reset();
                f = *bad;
              }
            if (warning && hooks_.notice) hooks_.notice(*warning);
            engine_kind_apply(engine_, g, kind, choice, a ? std::nullopt : std::optional<std::string>(f));
            if (!a) {
              std::fprintf(stderr, "AI 引擎没读到 / 没改成：%s\n", f.c_str());
              engine_probe();
              return;
            }
            engine_reload();
          });
  } else if (id == "keys-all") {
    // The place in the section is put aside before the shortcut view starts at the top, and
    // keys-back returns to it.
    settings_keys_scroll_ = s_.scrolls[Page::Settings];
    settings_keys_open_ = true;
    s_.scrolls[Page::Settings] = 0;
    w_->setProperty("pageScroll", 0.0);
  } else if (id == "keys-back") {
    if (s_.page != Page::Settings || !settings_keys_open_) return true;
    settings_keys_open_ = false;
    s_.scrolls[Page::Settings] = settings_keys_scroll_;
    w_->setProperty("pageScroll", settings_keys_scroll_);
  } else if ((id == "pref-kind" || id == "pref-back") && shell::confirm_leave_editor(s_, 1, {id, arg})) {
    // Unsaved edits in the entry editor: the switch waits for the answer.
  } else if (id == "pref-kind") {
    // An unknown kind leaves nothing open, and the lists are then not read. The assistant and the
    // editor are reset first, as what they hold belongs to the kind being left.
    prefs_.open = pref_kind_lookup(arg);
    shell::user_prefs::assist_kind_changed(prefs_assist_);
    shell::user_prefs::pref_reset(prefs_.editor);
    if (prefs_.open) prefs_reload();
  } else if (prefs_editor_act(id, arg) || prefs_assist_act(id, arg) || words_act(id, arg)) {
  } else if (id == "pref-back") {
    prefs_.open = nullptr;
    shell::user_prefs::pref_reset(prefs_.editor);
  } else if (id == "pref-retry") {
    prefs_reload();
  } else if (id == "engine-more") {
    engine_.more_open = !engine_.more_open;
  } else {
    return false;
  }
  return true;
}

// Sends the state of every Settings section, whichever is shown, and the Account page's engine
// cards as well, because both pages are drawn from the same engine state.
void ShellWindow::publish_settings() {
  using namespace shell::settings;
  w_->setProperty("settingsSection", int(settings_section_));
  // Without a store the switch shows as on.
  w_->setProperty("stayInMenubar", store_ ? store_->prefs().stay_in_menubar : true);
  auto p = engine_policy();
  // Indexed by the tone enum, so the words must stay in its order. The account card at the end
  // uses the same table.
  static const char* tones[] = {"text", "faint", "ok", "warn", "danger"};
  QVariantList cards;
  for (uint8_t side : {kCloud, kLocal}) {
    auto c = engine_card(engine_, side, p);
    cards.push_back(QVariantMap{{"side", side == kCloud ? "cloud" : "local"},
                                {"title", side == kCloud ? "云端引擎" : "本地引擎"},
                                {"selected", c.selected},
                                {"status", q(c.status)},
                                {"tone", tones[static_cast<int>(c.tone)]},
                                {"detect", c.detect_shown},
                                {"detectEnabled", c.detect_enabled},
                                {"wayId", q(c.way_out_id)},
                                {"wayLabel", q(c.way_out_label)},
                                {"wayEnabled", c.way_out_enabled}});
  }
  // A message of kind 255 belongs to the engines as a whole and shows here; one of kind 0 or 1
  // goes to the row of that kind below, so no message appears twice.
  QVariantMap engine{{"summary", q(engine_summary(engine_, p).value_or(""))},
                     {"description", q(engine_description(engine_))},
                     {"cards", cards},
                     {"busy", engine_.busy},
                     {"retry", !engine_.read() && engine_.message.has_value()},
                     {"message", engine_.message_kind == 255 ? q(engine_.message.value_or("")) : QString()}};
  engine["moreOpen"] = engine_.more_open;
  QVariantList rows;
  for (uint8_t kind : {uint8_t{0}, uint8_t{1}}) {
    QVariantList buttons;
    // Each button is a plain list, read by position: id, label, selected, enabled, tooltip. A
    // change of order must be made in the window's drawing code too.
    for (const auto& b : engine_choice_buttons(engine_, kind, p))
      buttons.push_back(QVariantList{q(b.id), q(b.label), b.selected, b.enabled, q(b.tooltip)});
    rows.push_back(QVariantMap{
        {"label", kind == 0 ? "扫描件与图片" : "录音"},
        {"buttons", buttons},
        {"message", engine_.message && engine_.message_kind == kind ? q(*engine_.message) : QString()}});
  }
  engine["kinds"] = rows;
  // The confirm entry exists only while a switch is being asked about; its absence is what tells
  // the window to show no question.
  if (auto t = engine_switch_texts(engine_))
    engine["confirm"] = QVariantMap{
        {"first", q(t->first)}, {"second", q(t->second)}, {"ok", engine_switch_ok_enabled(engine_, p)}};
  engine["hot"] = hotwords_view();
  engine["localOnly"] = local_only_view();
  w_->setProperty("engineSection", engine);
  prefs_editor_sync();
  w_->setProperty("prefsAssist", prefs_assist_view());
  w_->setProperty("prefsView", prefs_view());
  w_->setProperty("settingsKeysOpen", settings_keys_open_);
  // The shortcuts are built at the first opening of their view and kept in the window, so the
  // repeated publish() calls do not build them again.
  if (settings_keys_open_ && !w_->property("shortcutGroups").isValid()) {
    QVariantList groups;
    for (const auto& g : shortcut_groups()) {
      QVariantList entries;
      for (const auto& e : g.entries) {
        QStringList caps;
        for (const auto& c : shell::settings::shortcut_key_caps(e.keys)) caps << q(c);
        entries.push_back(QVariantMap{{"keys", caps}, {"text", q(e.text)}});
      }
      groups.push_back(QVariantMap{{"heading", q(g.heading)}, {"entries", entries}});
    }
    w_->setProperty("shortcutGroups", groups);
  }
  // The Account page's engine cards.
  auto local = shell::view::account_local_engine(engine_);
  w_->setProperty("accountEngines",
                  QVariantMap{{"cloudCurrent", shell::view::account_cloud_current(engine_, p)},
                              {"localOnly", p == Policy::LocalOnly},
                              {"localOnlyText", q(shell::view::tooltip_local_only())},
                              {"localText", q(local.text)},
                              {"localTone", tones[static_cast<int>(local.tone)]},
                              {"localCurrent", local.current}});
}

std::optional<std::string> ShellWindow::library_text() const {
  if (!library_) return std::nullopt;
  return library_->string();
}

void ShellWindow::tidy_check_start() {
  if (!library_) return;
  // Records left over from an earlier tidy catch up on their own background run; the check below
  // does not wait for it.
  tidy_repath_start();
  QPointer<ShellWindow> self(this);
  std::string lib = library_->string();
  // Only the answer of the newest check (of the library open now) counts.
  const uint64_t g = ++tidy_check_gen_;
  QThreadPool::globalInstance()->start([self, lib, g] {
    auto c = std::make_shared<cli::Result<shell::TidyCheck>>(shell::tidy_check(lib, cli::new_token()));
    QMetaObject::invokeMethod(
        self.data(),
        [self, c, g] {
          if (!self || g != self->tidy_check_gen_) return;
          if (c->ok()) {
            // A failed check leaves the offer as it was, so a passing error does not take the
            // banner away.
            self->s_.tidy_offer = c->value().needed ? 1 : 0;
            self->s_.tidy_unfinished = c->value().unfinished;
            shell::tidy_notice_checked(self->tidy_notice_, c->value());
          } else {
            std::fprintf(stderr, "没问到库要不要整理：%s\n", cli::run_error_detail(c->error()).c_str());
          }
          self->publish();
        },
        Qt::QueuedConnection);
  });
}

// First of three stages: tidy_busy_ covers the dry run, s_.tidy_pending the plan waiting for an
// answer, and s_.tidying the run. A tidy starts only when none of them holds and no library move
// is running.
void ShellWindow::tidy_start() {
  if (tidy_busy_ || s_.tidying || s_.tidy_pending || s_.move_running || !library_) return;
  shell::TidyInputs in;
  in.busy = library_work_running() || location_busy_ || s_.move_pending;
  in.batch_open = batch_ && shell::batch_busy(*batch_);
  // Unsaved edits in any editor hold the tidy back, as it moves the files they were made in.
  in.unsaved = std::any_of(s_.unsaved.begin(), s_.unsaved.end(), [](const auto& u) { return u.has_value(); });
  if (auto refused = shell::tidy_refusal(in)) {
    // On Settings the reason goes to the place line there; on another page that line is not in
    // view, so a notice carries it.
    if (s_.page == Page::Settings)
      place_notice_ = q(*refused);
    else if (hooks_.notice)
      hooks_.notice(*refused);
    return;
  }
  // The plan's failure and the outcome are shown on Settings, so the window goes there before the
  // dry run.
  go_to(Page::Settings);
  tidy_busy_ = true;
  place_notice_.clear();
  QPointer<ShellWindow> self(this);
  std::string lib = library_->string();
  QThreadPool::globalInstance()->start([self, lib] {
    auto plan = std::make_shared<cli::Result<shell::TidyPlan>>(shell::tidy_dry_run(lib, cli::new_token()));
    QMetaObject::invokeMethod(
        self.data(),
        [self, plan] {
          if (!self) return;
          self->tidy_busy_ = false;
          if (plan->ok()) {
            // Plan and flag are set together: publish() dereferences the plan when it draws the
            // confirm dialog.
            self->tidy_plan_ = plan->value();
            self->s_.tidy_pending = true;
          } else {
            std::fprintf(stderr, "%s\n", shell::tidy_plan_failure_diagnostic(plan->error()).c_str());
            self->place_notice_ = q(shell::tidy_plan_failure_text(plan->error()));
          }
          self->publish();
        },
        Qt::QueuedConnection);
  });
}

// Second stage, entered from the dialog: the plan has been seen, and the real run begins if
// nothing has come up since.
void ShellWindow::tidy_confirm() {
  if (!s_.tidy_pending || !library_) return;
  // Cleared before the tests, so a refusal closes the dialog as well and leaves its reason in the
  // place line.
  s_.tidy_pending = false;
  tidy_plan_.reset();
  // Work may have begun while the dialog was open, so the conditions of tidy_start() are put
  // again.
  shell::TidyInputs in;
  in.busy = library_work_running() || s_.move_running;
  in.batch_open = batch_ && shell::batch_busy(*batch_);
  in.unsaved = std::any_of(s_.unsaved.begin(), s_.unsaved.end(), [](const auto& u) { return u.has_value(); });
  if (auto refused = shell::tidy_refusal(in)) {
    place_notice_ = q(*refused);
    return;
  }
  s_.tidying = true;
  tidy_stop_asked_ = false;
  // Counter and token are new for each run. The run writes the atomic counter, and the 250 ms poll
  // publishes it meanwhile as the progress text.
  tidy_step_ = std::make_shared<std::atomic<uint32_t>>(0);
  tidy_token_ = cli::new_token();
  auto step = tidy_step_;
  auto token = tidy_token_;
  std::string lib = library_->string();
  QPointer<ShellWindow> self(this);
  QThreadPool::globalInstance()->start([self, lib, token, step, root = data_root_] {
    auto out = std::make_shared<shell::TidyOutcome>(shell::tidy_run(lib, token, step));
    // The pending records follow the moves before the window hears of the end.
    auto followed = std::make_shared<shell::PendingFollowed>();
    if (out->moves.ok()) {
      followed->moves = shell::tidy_move_pairs(out->moves.value());
      // With a data folder the pending records are rewritten as well, and the result replaces the
      // plain list of moves. Without one, only the moves are passed on, which is enough for what
      // the window holds in memory.
      if (root) *followed = shell::tidy_pending_follow(*root, lib, followed->moves);
    }
    QMetaObject::invokeMethod(
        self.data(),
        [self, out, followed] {
          if (!self) return;
          self->s_.tidying = false;
          if (auto line = shell::tidy_outcome_diagnostic(*out)) std::fprintf(stderr, "%s\n", line->c_str());
          if (!out->moves.ok())
            std::fprintf(stderr, "整理后没取到挪动全表，新外壳读回时再跟一次：%s\n",
                         cli::run_error_detail(out->moves.error()).c_str());
          std::string text = shell::tidy_outcome_text(*out, self->tidy_stop_asked_, user_home());
          self->place_notice_ = q(text);
          if (self->hooks_.notice) self->hooks_.notice(text);
          // The check made after the run is the best answer. Without it, a good report means
          // nothing is left to tidy; with neither, the offer stays as it was.
          if (out->check) {
            self->s_.tidy_offer = out->check->needed ? 1 : 0;
            self->s_.tidy_unfinished = out->check->unfinished;
          } else if (out->report.ok()) {
            self->s_.tidy_offer = 0;
            self->s_.tidy_unfinished = false;
          }
          // Queue entries follow the files the tidy moved.
          if (out->moves.ok() && !out->moves.value().empty() && self->feeder_ && self->library_) {
            std::vector<feeder::PathMove> moves;
            for (const auto& m : out->moves.value()) moves.emplace_back(m.from, m.to);
            self->feeder_->apply_tidy_moves(*self->library_ / "docs", moves);
          }
          // Open document, picks and AI results are brought to the new paths only while a library
          // is still open.
          if (self->library_) self->tidy_followed(*followed);
          self->publish();
        },
        Qt::QueuedConnection);
  });
}

// Changes the page and records it for going back. A switch may be parked behind a question about
// unsaved edits: it is then not recorded, but apply() still runs, so the question gets drawn.
void ShellWindow::go_to(Page p, bool keep) {
  Page from = s_.page;
  auto g = shell::shell_go_to(s_, p, keep);
  if (!g.parked && from != p) back_.go_to(p);
  apply(g);
}

bool ShellWindow::go_back() {
  // The history has already moved when the page changes, so this does not use go_to(), which would
  // record the step back as a new one.
  if (!back_.go_back()) return false;
  apply(shell::shell_go_to(s_, back_.current(), false));
  return true;
}

void ShellWindow::navClicked(int page) {
  // The number comes from the window and is tested before it is cast to a page.
  if (page < 0 || page >= kPageCount) return;
  Page from = s_.page;
  auto c = shell::nav_click(s_, static_cast<Page>(page));
  // The page actually reached is recorded, which is why s_.page is read again and not the number
  // clicked.
  if (!c.go.parked && from != s_.page) back_.go_to(s_.page);
  apply(c.go);
  if (c.search_refresh && !s_.search_query.empty()) start_load(shell::Load::Search);
}

// The common end of every page change: tells the reader, starts the loads the shell asked for and
// publishes. Callers must have changed s_ already, as all the tests here look at the page now
// shown.
void ShellWindow::apply(const shell::GoTo& g) {
  if (!g.parked) shell::activity::shell_transient_reset(transient_);  // before the target loads
  // The reader shows on the Document page, and also on the Topic and Cards
  // pages: each restores its reading place once it shows.
  document_model_->set_on_page(s_.page == Page::Document || s_.page == Page::Topic || s_.page == Page::Cards);
  if (g.feeder_refresh) publish_activity();
  for (auto l : g.loads) start_load(l);
  // The Settings page reads 保存原件 with its other settings.
  if (std::find(g.loads.begin(), g.loads.end(), shell::Load::Originals) != g.loads.end()) originals_read();
  // The Account page shows the engines too.
  if (s_.page == Page::Account &&
      std::find(g.loads.begin(), g.loads.end(), shell::Load::Account) != g.loads.end())
    engine_reload();
  // The Import page's engine line reads the engine settings afresh.
  if (s_.page == Page::Import && g.feeder_refresh) engine_reload();
  // Every visit of Settings reads the System card's facts afresh.
  if (s_.page == Page::Settings && !g.parked) system_refresh();
  // Coming to Settings starts what its shown section needs.
  if (g.make_fetch) work_act("make-fetch", "");
  // A load of Place among those asked for marks an arrival at Settings. The engine section then
  // starts over, as its checks hold for one visit.
  if (s_.page == Page::Settings && settings_section_ == 4 &&
      std::find(g.loads.begin(), g.loads.end(), shell::Load::Place) != g.loads.end())
    settings_section_show(4);
  publish();
}

// Starts a page's load in three steps: the slot takes a generation, the pool runs a request copied
// from s_, and the window's thread settles the answer if the slot still waits for that generation.
// The slot stays owned by the window's thread throughout.
void ShellWindow::start_load(shell::Load l, shell::LoadOrigin origin) {
  auto lib = library_text();
  if (shell::load_needs_library(l) && !lib) return;  // no library: the page keeps what it shows
  auto& slot = s_.slot(l);
  if (l == shell::Load::Materials) {
    materials_sync_model();
    materials_pending_ = true;
    // Saved searches come along with the first Materials load of a library; a listing already
    // under way is not started twice.
    if (saved_.list == tasks::SavedState::List::NotLoaded && !saved_.list_cancel) saved_reload();
  }
  if (l == shell::Load::Backup && backup_) backup_->backup().refresh_status();
  if (l == shell::Load::Recipes) recipe_tickets_load();
  if (l == shell::Load::Topic) topic_versions_check();
  // A re-read of the account keeps the balance shown until the new one is in.
  // One capability request and one account read at a time: a second ask
  // waits for the first.
  if (shell::load_once_at_a_time(l) && slot.token) return;
  // Depending on the load and its origin, the rows shown stay up until the answer is in. No
  // generation means that no load starts.
  auto gen = shell::load_slot_start(slot, shell::load_keeps_shown(l, origin));
  if (!gen) return;
  shell::load_origin_note(index_started_, l, *gen, origin);
  // The request is a snapshot. When it settles, page number, sort and scope are taken from it and
  // not from s_, which may have changed while the command ran.
  auto req = shell::load_request(s_, l, lib.value_or(""));
  auto token = slot.token;
  QPointer<ShellWindow> self(this);
  QThreadPool::globalInstance()->start([self, l, req, token, gen = *gen] {
    auto result = std::make_shared<cli::Result<std::string>>(shell::load_run(l, req, token));
    // The settle runs on the window thread; an answer of a superseded load
    // is dropped there by its generation.
    QMetaObject::invokeMethod(
        self.data(),
        [self, l, gen, result, req] {
          if (!self) return;
          auto& slot = self->s_.slot(l);
          // An answer of the wrong shape carries its own text, which replaces the general wording.
          std::string failure = result->ok() ? "" : shell::load_failure_text(result->error());
          if (!result->ok() && result->error().kind == cli::RunError::Kind::Shape)
            failure = result->error().text;
          // The capability list stays as it was when a reload fails.
          if (!(l == shell::Load::Caps ? shell::load_slot_settle_keeping(slot, gen, *result, failure)
                                       : shell::load_slot_settle(slot, gen, *result, failure)))
            return;
          // Printed only after the slot has accepted the result, so the failure of a superseded or
          // cancelled load leaves no line behind.
          if (!result->ok())
            if (const char* prefix = tasks::load_diagnostic_prefix(l))
              std::fprintf(stderr, "%s%s\n", prefix, cli::run_error_detail(result->error()).c_str());
          if (l == shell::Load::Materials) {
            // The list shows the page the program settled on.
            if (result->ok()) self->s_.materials_page_no = shell::settled_page_no(self->s_.slot(l).answer);
            if (result->ok())
              self->materials_anchor_capture({req.library, req.materials, req.sort, req.group, req.page_no});
            self->materials_pending_ = false;
            self->card_counts_reload();
            self->publish_card_counts();
            self->doc_recheck_start();
          }
          // Follow-up work may read the slot, so it comes after the settle and before anything is
          // drawn.
          self->load_follow_up(l);
          // The list as shown is brought in step with the folder.
          if (self->index_sync_ && shell::load_settle_asks_index(self->index_started_, l, gen))
            self->index_sync_->refresh(upkeep::Refresh::Views);
          if (l == shell::Load::Search) {
            // The scope that was asked for counts as done, not the one chosen by now; a change
            // made during the search still shows as open.
            self->s_.search_scope_done = req.scope;
            self->s_.search_stale = false;
          }
          self->publish_loads();
          self->publish();
          // The scroll place can be put back only after publish() has given the window the new
          // rows.
          if (l == shell::Load::Materials) self->materials_anchor_apply();
        },
        Qt::QueuedConnection);
  });
  // Called at once as well, so the loading state is on screen while the command runs.
  publish_loads();
}

// Hands the window all load slots in one map. Each slot's part is kept and made again only when
// its state, answer, error or the display names changed, because reading a large answer on every
// publish would be slow.
void ShellWindow::publish_loads() {
  QVariantMap loads;
  for (size_t i = 0; i < shell::kLoadCount; ++i) {
    const auto& slot = s_.loads[i];
    auto& shown = shown_[i];
    // A reload that keeps the rows on screen settles under the generation
    // it started with: the answer itself tells it apart.
    size_t answer = std::hash<std::string>{}(slot.answer) ^ (display_names_version_ * 0x9E3779B97F4A7C15ull);
    if (!shown.made || shown.state != slot.state || shown.answer != answer || shown.error != slot.error) {
      QVariantMap m;
      m["state"] = state_word(slot.state);
      m["error"] = q(slot.error.value_or(""));
      // Only a loaded slot gets a view; in the other states the window goes by the state word and
      // the error.
      if (slot.state == shell::LoadSlot::State::Loaded) m["view"] = view_with_display_names(slot.answer);
      shown.value = m;
      shown.made = true;
      shown.state = slot.state;
      shown.answer = answer;
      shown.error = slot.error;
    }
    loads[shell::load_name(static_cast<shell::Load>(i))] = shown.value;
  }
  w_->setProperty("loads", loads);
  recipes_publish();
  overlay_apply();
}

// Sends the whole state to the window and may be called at any time from its thread. The order
// counts: the partial publishers at the top also set flags in s_, such as the one for the
// synthesis dialog, that the choice of the dialog reads further down.
void ShellWindow::publish() {
  publish_saved();
  publish_pick();
  publish_reconvert();
  publish_about();
  publish_originals();
  publish_login();
  publish_places();
  publish_job_strip();
  publish_doc_job();
  publish_cards_pick();
  publish_topics_pick();
  recipes_publish();
  publish_browser();
  // The card detail closes when the Cards page is entered again.
  w_->setProperty("cardOpen", s_.card_reader_open);
  w_->setProperty("page", static_cast<int>(s_.page));
  w_->setProperty("materialsMark", q(s_.materials_mark.value_or("")));
  w_->setProperty("pageScroll", s_.scroll(s_.page));
  QVariantList rows;
  const auto& table = shell::nav_table();
  for (size_t i = 0; i < table.size(); ++i) {
    QVariantMap r;
    r["label"] = QString::fromUtf8(table[i].label);
    r["page"] = static_cast<int>(table[i].page);
    r["id"] = q(shell::nav_id(table[i].page));
    r["active"] = shell::nav_active(table[i].page, s_.page);
    r["sep"] = shell::nav_separator_before(i);
    r["glyph"] = QString::fromUtf8(nav_glyph(table[i].page));
    // Icon text and glyph are both sent; the icon text is empty when the program holds no such
    // icon.
    r["svg"] = icon_svg_text(table[i].icon);
    r["tip"] = table[i].page == Page::Search ? q(shell::search_entry_tip("cmd-k|ctrl-k")) : QString();
    rows << r;
  }
  w_->setProperty("navRows", rows);

  // Banners.
  shell::BannerInputs bi;
  // The hooks are optional, and each is tested before its call; without the hook the window counts
  // as not in safe mode.
  bi.safe_mode = hooks_.safe_mode && hooks_.safe_mode();
  bi.tidy_offer = s_.tidy_offer;
  bi.tidy_unfinished = s_.tidy_unfinished;
  bi.tidy_offer_shown = s_.tidy_offer_shown && shell::tidy_notice_may_show(tidy_notice_, data_root_);
  bi.operation_running = s_.move_running || s_.tidying;
  // The updater adds its part to the inputs before the choice is made, so its banner competes
  // under the same rules.
  if (hooks_.update_banners) hooks_.update_banners(bi);
  QVariantList banners;
  for (const auto& b : shell::banners_choose(bi)) {
    // Only a banner that was really chosen counts as drawn, so an offer pushed out by another is
    // not used up.
    if (b.id == "tidy-offer" && data_root_) shell::tidy_notice_drawn(tidy_notice_, *data_root_);
    QVariantMap m;
    m["id"] = q(b.id);
    m["text"] = q(b.text);
    QVariantList acts;
    for (const auto& a : b.actions) acts << QVariantMap{{"id", q(a.id)}, {"label", q(a.label)}};
    m["actions"] = acts;
    if (b.close) m["close"] = QVariantMap{{"id", q(b.close->id)}, {"label", q(b.close->label)}};
    banners << m;
  }
  w_->setProperty("banners", banners);

  // The one dialog of the chain.
  s_.pref_question = shell::user_prefs::assist_question(prefs_assist_, prefs_editor_now()).has_value();
  s_.ops_open = ops_.has_value() || reconvert_.dialog.has_value();
  QVariant dialog;
  auto candidates = shell::dialog_candidates(s_);
  // These candidates depend on state kept outside s_, so they are filled in by hand; one left out
  // would never come up.
  candidates.ai = ai_panel_shown();
  candidates.backup = backup_asking();
  candidates.make_cards = make_cards_dialog_open();
  candidates.recipe_write = s_.page == Page::Recipes && s_.recipe_editor.assist_offer.has_value();
  // One dialog shows at a time. The others keep their state and come up at a later publish, once
  // the one before them is gone.
  switch (shell::dialog_pick(candidates)) {
    case shell::Dialog::Leave: {
      // The prompt is dereferenced without a test: this case must be picked only while
      // leave_prompt is set.
      const auto& d = *s_.leave_prompt;
      dialog = QVariantMap{{"kind", "leave"},
                           {"title", d.running.empty() ? "还有没存的改动" : "还有事没做完"},
                           {"body", q(leave_running_text(d) + leave_unsaved_text(d))},
                           {"cancelId", "leave-cancel"},
                           {"cancelLabel", q(leave_cancel_label(d.reason))},
                           {"okId", "leave-ok"},
                           {"okLabel", q(leave_ok_label(d.reason))},
                           {"okDanger", true}};
      break;
    }
    case shell::Dialog::MoveProgress: {
      std::optional<std::pair<uint64_t, uint64_t>> copying, verifying;
      if (move_progress_) {
        // The running move writes these counts from its own thread. The lock is held just for
        // copying them, into one of the two places according to the stage, and the text is made
        // after it is released.
        std::lock_guard lk(move_progress_->mu);
        (move_progress_->verifying ? verifying : copying) = move_progress_->counts;
      }
      dialog = QVariantMap{{"kind", "move-progress"},
                           {"title", ""},
                           {"body", q(shell::move_progress_text(copying, verifying))},
                           {"okId", "move-stop"},
                           {"okLabel", move_stop_asked_ ? "正在停下…" : "停止"},
                           {"okDisabled", move_stop_asked_}};
      break;
    }
    // The plan must be set as long as s_.move_pending is, since all three texts are taken from it.
    case shell::Dialog::MoveConfirm:
      dialog = QVariantMap{{"kind", "move-confirm"},
                           {"title", q(shell::move_confirm_title(*pending_plan_))},
                           {"body", q(shell::move_confirm_body(*pending_plan_, user_home()))},
                           {"cancelId", "move-cancel"},
                           {"cancelLabel", "取消"},
                           {"okId", "move-ok"},
                           {"okLabel", q(shell::move_confirm_label(*pending_plan_))}};
      break;
    case shell::Dialog::TidyProgress:
      dialog = QVariantMap{{"kind", "tidy-progress"},
                           {"title", ""},
                           {"body", q(shell::tidy_progress_text(tidy_step_ ? tidy_step_->load() : 0))},
                           {"okId", "tidy-stop"},
                           {"okLabel", tidy_stop_asked_ ? "正在停下…" : "停止"},
                           {"okDisabled", tidy_stop_asked_}};
      break;
    case shell::Dialog::TidyConfirm:
      dialog = QVariantMap{{"kind", "tidy-confirm"},
                           {"title", "整理库？"},
                           {"body", q(shell::tidy_confirm_body(tidy_plan_->days, tidy_plan_->originals,
                                                               tidy_plan_->left_alone))},
                           {"cancelId", "tidy-cancel"},
                           {"cancelLabel", "取消"},
                           {"okId", "tidy-ok"},
                           {"okLabel", "整理"}};
      break;
    case shell::Dialog::RecipeRun:
      dialog = recipe_dialog();
      break;
    case shell::Dialog::Ai:
      // The Document page draws the AI panel itself, in this place of the chain.
      dialog = QVariantMap{{"kind", "ai"}};
      break;
    case shell::Dialog::Backup:
      dialog = backup_dialog();
      break;
    case shell::Dialog::MakeCards:
      dialog = make_cards_dialog_view();
      break;
    case shell::Dialog::RecipeWrite:
      dialog = recipe_ask_dialog();
      break;
    case shell::Dialog::TopicDialogs:
      dialog = make_dialog();
      break;
    case shell::Dialog::Synthesis:
      dialog = synth_dialog();
      break;
    case shell::Dialog::MigrateUndo:
      dialog = migrate_undo_dialog();
      break;
    case shell::Dialog::PrefQuestion:
      dialog = prefs_assist_dialog();
      break;
    case shell::Dialog::Discard:
      dialog = QVariantMap{{"kind", "discard"},
                           {"title", q(shell::discard_title())},
                           {"body", q(shell::discard_body(s_.discard_prompt->item))},
                           {"cancelId", "discard-keep"},
                           {"cancelLabel", "继续编辑"},
                           {"okId", "discard-drop"},
                           {"okLabel", "放弃"},
                           {"okDanger", true}};
      break;
    default:
      break;
  }
  // With no candidate the value stays invalid, and that is what closes the dialog in the window.
  w_->setProperty("dialog", dialog);
  publish_shelf();

  // Search, Topics and Recipes.
  w_->setProperty("searchQuery", q(s_.search_query));
  w_->setProperty("searchScope", static_cast<int>(s_.search_scope));
  w_->setProperty("searchFocus", s_.search_focus_request);
  QStringList folded;
  for (const auto& [kind, key] : s_.toggled_groups)
    if (kind == 2) folded << q(key);
  w_->setProperty("foldedGroups", folded);
  w_->setProperty("materialsFilter", q(s_.materials_filter));
  publish_materials();
  publish_settings();
  w_->setProperty("cardsFilter", q(s_.cards_filter));
  w_->setProperty("topicsFilter", q(s_.topics_filter));
  // What the empty Topics page says. NotOffered is left when the capabilities are loaded and name
  // neither feature; while they load it is Asking, and a failed or missing answer is Unknown, the
  // one case that offers a retry.
  shell::CapAnswer cap = shell::CapAnswer::NotOffered;
  const auto& caps = s_.slot(shell::Load::Caps);
  const auto& policy = s_.slot(shell::Load::Policy);
  if (policy.state == shell::LoadSlot::State::Loaded &&
      policy.answer.find("\"local_only\"") != std::string::npos)
    cap = shell::CapAnswer::LocalOnly;
  else if (caps.state == shell::LoadSlot::State::Loading)
    cap = shell::CapAnswer::Asking;
  else if (caps.state == shell::LoadSlot::State::Failed || caps.state == shell::LoadSlot::State::Absent)
    cap = shell::CapAnswer::Unknown;
  else if (caps.answer.find("\"make_topic\":true") != std::string::npos ||
           caps.answer.find("\"topics\":true") != std::string::npos)
    cap = shell::CapAnswer::Available;
  w_->setProperty("topicsEmptyHint", q(shell::topics_empty_hint(cap)));
  w_->setProperty("topicsEmptyRetry", cap == shell::CapAnswer::Unknown);
  publish_cards_empty(cap == shell::CapAnswer::LocalOnly);
  w_->setProperty("recipesTab", static_cast<int>(s_.recipes_tab));
  w_->setProperty("recipesSide", static_cast<int>(s_.recipes_side));
  w_->setProperty("placeNotice", place_notice_);
  w_->setProperty("placeBusy", location_busy_ || s_.move_running || tidy_busy_ || s_.tidying);
  if (hooks_.appearance_now) w_->setProperty("appearance", q(hooks_.appearance_now()));

  // The account badge: the account's name or address once known.
  const auto& acc = s_.slot(shell::Load::Account);
  QString tip = "账号", initial = "?";
  if (acc.state == shell::LoadSlot::State::Loaded) {
    // The badge tries the name, then the address, then the mere fact of being signed in. The name
    // "lin" gives the tip "lin" and the initial "L".
    auto v = QJsonDocument::fromJson(QByteArray::fromStdString(acc.answer)).toVariant().toMap();
    QString who = v.value("name").toString();
    if (who.isEmpty()) who = v.value("email").toString();
    if (!who.isEmpty()) {
      tip = who;
      initial = who.left(1).toUpper();
    } else if (v.value("logged_in").toBool()) {
      tip = "已登录";
      initial = "我";
    }
  } else if (acc.state == shell::LoadSlot::State::Loading) {
    tip = "正在读账号…";
  }
  w_->setProperty("accountTip", tip);
  w_->setProperty("accountInitial", initial);
  publish_activity();
}

// Gathers running and failed work from the Feeder, the AI panel, the shelf and the migration. The
// poll calls it four times a second, so the drawer's rows are sent only when the number built up
// in "seen" differs from last time.
void ShellWindow::publish_activity() {
  // The drawer lists the Feeder's entries in flight, and its failures until
  // the user has seen them.
  std::vector<shell::ActivityItem> items;
  // Starts as the Feeder's version, and every other source adds its own share. A new source of
  // rows must add to it as well, or its changes would not reach the drawer.
  uint64_t seen = feeder_ ? feeder_->version() : 0;
  if (feeder_)
    for (const auto& e : feeder_->entries()) {
      using T = feeder::EntryState::Tag;
      auto st = feeder::entry_status(e);
      shell::ActivityItem a;
      // The same key is put in dismissed_ when the row is closed and taken out again by
      // import-retry.
      a.key = "feed:" + e.path;
      // A web address keeps its full text, a file shows its name alone: /a/b.pdf becomes b.pdf.
      a.title = e.path.rfind("http", 0) == 0 ? e.path : fs::path(e.path).filename().string();
      if (e.state.tag == T::Waiting || e.state.tag == T::Running || e.state.tag == T::Stopping) {
        a.detail = st.text;
        // Progress counts only if it was reported by the entry's present run; figures left from an
        // earlier one would show a wrong bar. The test of the total also keeps the division from
        // meeting zero.
        if (e.state.tag == T::Running && e.progress.unit != 255 && e.progress.total > 0 &&
            e.run_id == e.progress.run)
          a.fraction = double(e.progress.done) / double(e.progress.total);
      } else if (e.state.tag == T::Failed &&
                 std::find(dismissed_.begin(), dismissed_.end(), a.key) == dismissed_.end()) {
        a.detail = "没转成：" + st.note.value_or("");
        // Waiting marks a row that is no longer running and stays for the user to see. Such rows
        // can be dismissed, running ones cannot.
        a.waiting = true;
      } else {
        continue;
      }
      items.push_back(std::move(a));
    }
  // The AI run of the Document page: while it runs, and its failure.
  if (auto row = ai_panel_ ? ai_panel::ai_activity_row(*ai_panel_) : std::nullopt) {
    shell::ActivityItem a;
    a.key = "ai:" + ai_panel_->path;
    a.title = row->title;
    a.waiting = row->waiting;
    a.detail = row->status.empty() ? row->detail : row->status;
    if (!row->button.empty()) {
      a.button = row->button;
      a.action = "ai-stop";
      // The stamp goes out with the stop button and comes back with the click, so a late click can
      // be told from one for the present run.
      a.arg = std::to_string(ai_panel_->stamp);
    }
    if (!a.waiting || std::find(dismissed_.begin(), dismissed_.end(), a.key) == dismissed_.end())
      items.push_back(std::move(a));
  }
  activity_shelf_rows(items, seen);
  // The Zotero migration: while it runs, and a run that did not finish.
  if (auto m = shell::migrate::migrate_activity(migrate_);
      m && (!m->waiting || std::find(dismissed_.begin(), dismissed_.end(), m->key) == dismissed_.end())) {
    // The hash of the detail text stands in for a version here, so each new progress line redraws
    // the drawer.
    seen += std::hash<std::string>{}(m->detail) + (m->waiting ? 1 : 0);
    items.push_back(std::move(*m));
  }
  // The factors keep the shares apart, so that small steps in two sources do not easily cancel
  // out. An AI panel in state 2 with stamp 5 adds 3 × 7919 + 5 = 23762, one dismissed row adds
  // 1000003.
  seen += dismissed_.size() * 1000003u +
          (ai_panel_ ? (static_cast<uint64_t>(ai_panel_->state) + 1) * 7919u + ai_panel_->stamp : 0);
  w_->setProperty("activityOpen", s_.activity_open);
  w_->setProperty("activityFocus", q(s_.activity_focus_item.value_or("")));
  w_->setProperty("activityScroll", s_.activity_scroll);
  w_->setProperty("activityChip", q(shell::activity_chip_label(items.size())));
  w_->setProperty("activityCount", static_cast<int>(items.size()));
  // Runs before the early return below, as it does its own comparison with what the tray holds.
  tray_publish_work(items);
  // The documents added last change only when an entry lands, not with
  // every progress step, so the listing runs once per landing.
  uint64_t landed = 0;
  if (feeder_)
    for (const auto& e : feeder_->entries()) landed += e.state.tag == feeder::EntryState::Tag::Done;
  if (landed != tray_landed_) {
    // The largest value marks that nothing has been counted yet: the first count becomes the base
    // without a listing. After that, 3 turning to 4 reads the recent documents again.
    if (tray_landed_ != UINT64_MAX) tray_recent_reload();
    tray_landed_ = landed;
  }
  if (seen == feeder_seen_) return;
  feeder_seen_ = seen;
  QVariantList sections;
  for (const auto& sec : shell::activity_sections(items)) {
    QVariantList rows;
    for (const auto& i : sec.items)
      rows << QVariantMap{{"key", q(i.key)},       {"title", q(i.title)},
                          {"detail", q(i.detail)}, {"running", !i.waiting},
                          {"waiting", i.waiting},  {"fraction", i.fraction ? *i.fraction : -1.0},
                          {"button", q(i.button)}, {"action", q(i.action)},
                          {"arg", q(i.arg)},       {"go", q(i.go)}};
    sections << QVariantMap{{"title", q(sec.title)}, {"items", rows}};
  }
  w_->setProperty("activitySections", sections);
}

// Takes files and links into the queue. Without a Feeder they wait in feeder_waiting_, each once,
// until set_data_root() passes them back through here.
void ShellWindow::import_add(const QStringList& files) {
  if (!feeder_) {
    for (const auto& f : files)
      if (!feeder_waiting_.contains(f)) feeder_waiting_ << f;
    return;
  }
  std::vector<std::string> inputs;
  for (const auto& f : files)
    if (!f.trimmed().isEmpty()) inputs.push_back(f.toStdString());
  if (!inputs.empty()) feeder_->intake(inputs);
  publish_feeder();
}

// Draws the import queue and reacts to what changed in it: new documents, the end of a run, paid
// work. The pump calls it about every 120 ms, so each reaction compares with a remembered value to
// fire once per change.
void ShellWindow::publish_feeder() {
  if (!feeder_) return;
  // A run settled entries into the library: its lists follow.
  if (feeder_->library_changes() != feeder_changes_) {
    // The count is remembered before the loads start, so the next tick does not start them again.
    feeder_changes_ = feeder_->library_changes();
    if (s_.page == Page::Materials) start_load(shell::Load::Materials);
    if (s_.page == Page::Home) start_load(shell::Load::Home);
  }
  bool busy = feeder_->busy();
  // Fires only on the step from busy to idle; feeder_was_busy_ must therefore be updated after
  // this block and not before it.
  if (feeder_was_busy_ && !busy && hooks_.notice) {
    size_t done = 0, failed = 0;
    for (const auto& e : feeder_->entries()) {
      if (e.state.tag == feeder::EntryState::Tag::Done) ++done;
      if (e.state.tag == feeder::EntryState::Tag::Failed) ++failed;
    }
    // A price that came back converted nothing: no notice for it.
    if (done + failed > 0)
      hooks_.notice(failed == 0 ? "导入好了 " + std::to_string(done) + " 份"
                                : "导入好了 " + std::to_string(done) + " 份，" + std::to_string(failed) +
                                      " 份没转成");
  }
  feeder_was_busy_ = busy;
  // Paid work that ended spent points: the balance is read again.
  if (shell::feeder_rows_sync(feeder_rows_, shell::feeder_row_marks(feeder_->entries())).paid_work_ended)
    account_reread();
  QVariantList rows;
  for (const auto& e : feeder_->entries()) {
    using T = feeder::EntryState::Tag;
    auto st = feeder::entry_status(e);
    // An entry is waiting until its state says otherwise. States not listed here read as held.
    const char* word = "waiting";
    switch (e.state.tag) {
      case T::Running:
      case T::Stopping:
        word = "running";
        break;
      case T::Done:
        word = "done";
        break;
      case T::Failed:
        word = "failed";
        break;
      case T::Stopped:
      case T::StopUnconfirmed:
        word = "stopped";
        break;
      case T::Unsupported:
        word = "unsupported";
        break;
      case T::Waiting:
        break;
      default:
        word = "held";
    }
    bool in_flight = e.state.tag == T::Waiting || e.state.tag == T::Running || e.state.tag == T::Stopping;
    // A negative fraction tells the window to draw no bar.
    double fraction = -1;
    if (e.state.tag == T::Running && e.progress.unit != 255 && e.progress.total > 0 &&
        e.run_id == e.progress.run)
      fraction = double(e.progress.done) / double(e.progress.total);
    // A web address shows as a person reads it, not percent-encoded.
    QString title = e.path.rfind("http", 0) == 0
                        ? QUrl::fromPercentEncoding(QByteArray::fromStdString(e.path))
                        : q(fs::path(e.path).filename().string());
    // Stopping needs a run to stop, so an entry still waiting without a run id has no stop button.
    // Retry is for entries at rest that neither finished nor are unsupported, and removal for any
    // entry at rest.
    QVariantMap row{{"path", q(e.path)},
                    {"title", title},
                    {"state", word},
                    {"status", q(st.text)},
                    {"note", q(st.note.value_or(""))},
                    {"detail", q(st.detail.value_or(""))},
                    {"output", q(e.state.tag == T::Done ? e.state.done.output : "")},
                    {"fraction", fraction},
                    {"canStop", e.run_id.has_value() && in_flight},
                    {"canRetry", !in_flight && e.state.tag != T::Unsupported && e.state.tag != T::Done},
                    {"canRemove", !in_flight}};
    // Adds to the row before it is copied into the list; a later change would not reach the
    // window.
    import_row_extra(e, row);
    rows << row;
  }
  size_t finished = 0;
  for (const auto& e : feeder_->entries())
    if (e.state.tag == feeder::EntryState::Tag::Done) ++finished;
  w_->setProperty("importRows", rows);
  w_->setProperty("importPending", static_cast<int>(feeder_->pending_intakes()));
  w_->setProperty("importFinished", static_cast<int>(finished));
  w_->setProperty("importSaveError",
                  q(feeder_->save_error() ? "队列没存上，重启后可能找不回：" + *feeder_->save_error() : ""));
  std::string notices;
  for (const auto& n : feeder_->intake_notices()) notices += (notices.empty() ? "" : "；") + n;
  w_->setProperty("importAlready", q(notices));
  w_->setProperty("importView", import_view());
  publish_feeder_removal();
  publish_activity();
}

// Describes the conversions that leaving would cut short, as one line. Two intakes pending and one
// entry running give 转换 3 份文件; no work gives an empty list.
std::vector<std::string> ShellWindow::running_work() const {
  std::vector<std::string> out;
  if (!feeder_) return out;
  size_t n = feeder_->pending_intakes();
  for (const auto& e : feeder_->entries())
    if (e.state.tag == feeder::EntryState::Tag::Waiting || e.state.tag == feeder::EntryState::Tag::Running ||
        e.state.tag == feeder::EntryState::Tag::Stopping)
      ++n;
  if (n > 0) out.push_back("转换 " + std::to_string(n) + " 份文件");
  return out;
}

void ShellWindow::move_start(bool to_default) {
  // Like a tidy, a move has stages: location_busy_ for the dry run, move_pending for the open
  // question, move_running for the run. Any of them stops a second start.
  if (location_busy_ || s_.move_running || s_.move_pending || !library_) return;
  // No destination means the default place; it stays empty only when that was asked for, since an
  // empty text is refused below.
  std::optional<fs::path> dest;
  if (!to_default) {
    std::string d = move_dest_;
    while (!d.empty() && d.back() == ' ') d.pop_back();
    if (d.empty()) {
      place_notice_ = "先写上要搬到哪个文件夹。";
      return;
    }
    dest = fs::path(d);
  }
  if (auto refused = library_move_blocked()) {
    place_notice_ = q(*refused);
    return;
  }
  location_busy_ = true;
  place_notice_.clear();
  // A library whose folder is gone is not moved: the place is switched to
  // the library picked (or the default place).
  const bool repoint = library_place_.state == 1 && library_place_.loc && !library_place_.loc->is_library;
  QPointer<ShellWindow> self(this);
  QThreadPool::globalInstance()->start([self, dest, repoint] {
    auto plan = std::make_shared<cli::Result<shell::MovePlan>>(
        shell::move_dry_run(dest, cli::new_token(), std::nullopt, repoint));
    QMetaObject::invokeMethod(
        self.data(),
        [self, dest, plan] {
          if (!self) return;
          self->location_busy_ = false;
          if (plan->ok()) {
            // The plan, its destination and the flag are set in one step: the dialog reads the
            // plan, and move_confirm() uses the destination later, not the text then in the box.
            self->pending_plan_ = plan->value();
            self->pending_dest_ = dest;
            self->s_.move_pending = true;
          } else {
            self->place_notice_ = q("搬不了：" + shell::load_failure_text(plan->error()));
          }
          self->publish();
        },
        Qt::QueuedConnection);
  });
}

void ShellWindow::move_confirm() {
  if (!s_.move_pending || !pending_plan_ || !library_) return;
  s_.move_pending = false;
  // Copied before the reset, which destroys the plan.
  const bool repoint = pending_plan_->repoint;
  pending_plan_.reset();
  // The same refusals as at the start: work may have begun meanwhile.
  if (auto refused = library_move_blocked()) {
    place_notice_ = q(*refused);
    return;
  }
  if (repoint) {
    // Switching the place has its own runner, with no stop button and no progress card.
    repoint_start();
    return;
  }
  shell::RelocationInputs inputs;
  inputs.old_folder = *library_;
  inputs.dest = pending_dest_;
  const auto& place = s_.slot(shell::Load::Place);
  if (place.state == shell::LoadSlot::State::Loaded) {
    // The library's id is passed on only when the place is loaded and holds it as text; otherwise
    // the move runs without one.
    auto v = QJsonDocument::fromJson(QByteArray::fromStdString(place.answer)).toVariant().toMap();
    if (v.contains("library_id") && v.value("library_id").typeId() == QMetaType::QString)
      inputs.library_id = v.value("library_id").toString().toStdString();
  }
  s_.move_running = true;
  move_stop_asked_ = false;
  // A fresh object for each run, shared by the background task, which fills it, and publish(),
  // which reads it under its lock.
  move_progress_ = std::make_shared<shell::MoveProgress>();
  move_token_ = cli::new_token();
  auto progress = move_progress_;
  auto token = move_token_;
  QPointer<ShellWindow> self(this);
  QThreadPool::globalInstance()->start([self, inputs, token, progress] {
    auto out = std::make_shared<shell::RelocationOutcome>(shell::relocation_run(inputs, token, progress));
    QMetaObject::invokeMethod(
        self.data(),
        [self, out] {
          if (!self) return;
          self->s_.move_running = false;
          std::string text = shell::relocation_outcome_text(*out, self->move_stop_asked_);
          self->place_notice_ = q(text);
          if (out->kind == shell::RelocationOutcome::Kind::Moved) {
            // The queue follows the library; its list is carried over at the next start.
            if (self->feeder_) self->feeder_->library_moved(out->to);
            // The order matters: the tidy check reads library_, so the new folder must be set
            // first.
            self->set_library(out->to);
            self->tidy_check_start();
          }
          if (self->hooks_.notice) self->hooks_.notice(text);
          // The place is read again after a failure or a stop too, so the page shows where the
          // library really is.
          self->start_load(shell::Load::Place);
          self->publish();
        },
        Qt::QueuedConnection);
  });
}

void ShellWindow::repoint_start() {
  location_busy_ = true;
  place_notice_.clear();
  // The queue is written out before the switch, so its latest state is on disk when the library
  // changes.
  if (feeder_) feeder_->save_now();
  pool_then<cli::Result<shell::Repointed>>(
      this, [dest = pending_dest_] { return shell::repoint_run(dest, cli::new_token()); },
      [this](const cli::Result<shell::Repointed>& r) {
        location_busy_ = false;
        if (!r.ok()) {
          std::fprintf(stderr, "只改指向没成：%s\n", cli::run_error_detail(r.error()).c_str());
          place_notice_ = q(shell::repoint_failure_text(r.error()));
          // A failed switch reads the place again as well, so the page does not go on showing an
          // assumption.
          library_place_reload();
          start_load(shell::Load::Place);
          publish();
          return;
        }
        // Kept in the desktop log, where a support request finds it.
        if (const auto& d = r.value().dropped_move)
          log_or_stderr(data_root_, "换位置", shell::dropped_move_line(*d));
        const std::string text = shell::repoint_done_text(r.value().to, user_home());
        // The switched-to library is opened as after a move; its queue
        // follows it.
        if (feeder_) feeder_->library_moved(r.value().to);
        set_library(r.value().to);
        tidy_check_start();
        place_notice_ = q(text);
        if (hooks_.notice) hooks_.notice(text);
        start_load(shell::Load::Place);
        // A list being picked is listed afresh against the library now in
        // use, on the Import page; without one the page stays on Settings.
        if (auto source = shell::list_pick::list_pick_source(list_pick_)) {
          // The source was copied out above, because dismissing clears it. The Import page is
          // shown before the list begins, as that is where it is drawn.
          shell::list_pick::list_pick_dismiss(list_pick_);
          go_to(Page::Import);
          list_pick_begin(*source);
        }
        publish();
      });
}

void ShellWindow::leave_show(std::optional<LeaveDialog> d) {
  s_.leave_prompt = std::move(d);
  publish();
}

// Every action of the window arrives here as an id and a text. The handlers are asked in order and
// the first to return true ends the matter, so an id taken early never reaches a later one.
// Handlers in the group at the top must publish for themselves; branches of the long chain reach
// the publish() at the end unless they return.
void ShellWindow::act(QString qid, QString qarg) {
  const std::string id = qid.toStdString(), arg = qarg.toStdString();
  // Text that is no number gives page 1, and a negative one gives 0: "x" becomes 1 and "-4"
  // becomes 0, which the page links then raise to 1.
  auto page_arg = [&] {
    try {
      return static_cast<uint32_t>(std::max(0L, std::stol(arg)));
    } catch (const std::exception&) {
      return uint32_t{1};
    }
  };
  if (id == "lib-mark-move" || id == "lib-mark-enter" || id == "lib-mark-leave") {
    // The pointer over the Materials rows: only a changed mark is redrawn.
    const std::string path = material_file(arg).string();
    bool changed = id == "lib-mark-move"
                       ? shell::doc::materials_mark_set(s_.materials_mark, s_.materials_mark_hover, path)
                       : shell::doc::materials_mark_pointer(s_.materials_mark, s_.materials_mark_hover, path,
                                                            id == "lib-mark-enter");
    // The pointer moves often, so only this one property is sent and not the whole state.
    if (changed) w_->setProperty("materialsMark", q(s_.materials_mark.value_or("")));
    return;
  }
  if (id == "page-scroll") {
    try {
      // Kept per page and not published: publish() writes pageScroll back, which would work
      // against the hand that is scrolling.
      s_.scrolls[s_.page] = std::stod(arg);
    } catch (const std::exception&) {
      // A scroll position that does not read changes nothing.
    }
    return;
  }
  if (saved_act(id, arg) || backup_act(id, arg) || browser_act(id, arg) || recipes_act(id, arg) ||
      cite_act(id, arg) || migrate_act(id, arg) || list_pick_act(id, arg))
    return;
  if (search_topic_act(id, arg)) return;
  if (document_act(id, arg) || doc_path_act(id, arg)) return;
  if (import_act(id, arg) || export_act(id, arg) || ai_pickup_act(id, arg)) return;
  if (work_act(id, arg) || make_act(id, arg) || reconvert_act(id, arg) || feeder_removal_act(id, arg) ||
      job_strip_act(id, arg))
    return;
  if (id == "activity-dismiss") {
    // A key is added once, since the length of this list feeds the number that decides whether the
    // drawer is redrawn.
    if (std::find(dismissed_.begin(), dismissed_.end(), arg) == dismissed_.end()) dismissed_.push_back(arg);
  } else if (id == "activity-chip") {
    shell::activity_toggle(s_);
  } else if (id == "activity-close") {
    shell::activity_close(s_);
  } else if (id == "import-drop") {
    // Dropped files and typed links, one a line; a link dropped with the
    // quotes or punctuation of its sentence goes in without them.
    QStringList inputs;
    for (const auto& l : qarg.split('\n', Qt::SkipEmptyParts)) {
      QUrl u(l.trimmed());
      if (u.isLocalFile())
        inputs << u.toLocalFile();
      else if (auto link = shell::link_from_text(l.toStdString()))
        inputs << q(*link);
      else
        inputs << l.trimmed();
    }
    if (!inputs.isEmpty()) import_paths(inputs, true);
    return;
  } else if (id == "import-open") {
    // Passed through act() again, so that a document opened from the import list meets the same
    // question about unsaved edits.
    act("doc-open", qarg);
    return;
  } else if (id == "import-retry" || id == "import-stop" || id == "remove-finished") {
    if (feeder_) {
      if (id == "import-retry") {
        // Without this, a row dismissed once would stay hidden if the retry failed too.
        std::erase(dismissed_, "feed:" + arg);
        feeder_->retry(arg);
      }
      if (id == "import-stop") feeder_->stop(arg);
      if (id == "remove-finished") feeder_->remove_finished();
    }
    // The queue is all that changed, so the full publish() is left out.
    publish_feeder();
    return;
  } else if (id == "doc-open") {
    if (arg.empty()) return;  // a row without its path opens nothing
    // Unsaved edits ask first; the question opens this material once dropped.
    if (shell::doc_open_guard(s_, arg)) {
      publish();
      return;
    }
    fs::path p = arg;
    // Rows may name a document relative to the library: 2024/a.md becomes docs/2024/a.md in the
    // library's folder.
    if (p.is_relative() && library_) p = *library_ / "docs" / p;
    // Page, way back and open card are read before shell_go_to(), which may change them.
    Page from = s_.page;
    auto back_before = s_.doc_back;
    const bool cards_item_open = s_.card_reader_open;
    // The opened row is marked in the Materials list and brought into its
    // view, measured while the list is still drawn.
    std::optional<double> mark_scroll;
    QQuickItem* scroller = nullptr;
    if (auto l = materials_layout(&scroller)) mark_scroll = shell::doc::open_row_scroll(*l, p.string());
    s_.open_doc = p.string();
    auto g = shell::shell_go_to(s_, Page::Document, false);
    // A parked switch leaves the way back, the mark and the history alone; apply() below still
    // draws the question.
    if (!g.parked) {
      s_.doc_back = shell::doc::doc_back_on_open(back_before, from, cards_item_open);
      if (shell::doc::open_marks_materials_row(s_.doc_back)) {
        s_.materials_mark = p.string();
        s_.materials_mark_hover = false;
        if (mark_scroll && *mark_scroll != 0 && scroller) {
          double top = scroller->property("originY").toDouble();
          double most =
              std::max(top, top + scroller->property("contentHeight").toDouble() - scroller->height());
          // The new place is kept within the content. From 400 with a step of 300, in a list 1000
          // high seen through 400 and starting at 0, the most is 600, so y becomes 600 and not
          // 700.
          double y = std::clamp(scroller->property("contentY").toDouble() + *mark_scroll, top, most);
          // The main scroller is shared by the pages, so the place is stored for the next visit of
          // Materials; a list with its own scroller can be moved right away.
          if (scroller->objectName() == "main")
            s_.scrolls[Page::Materials] = y;
          else
            scroller->setProperty("contentY", y);
        }
      }
      back_.go_to(Page::Document);
      // Follows the change of s_.open_doc above, from which the request is built.
      start_load(shell::Load::Document);
      document_open(p.string());
    }
    apply(g);
    return;
  } else if (id == "doc-back") {
    Page to = s_.doc_back ? s_.doc_back->first : Page::Materials;
    // A document opened from another document would lead back to the same page, so Materials is
    // taken in that case, as it is when no way back is known.
    go_to(to == Page::Document ? Page::Materials : to);
    return;
  } else if (id == "topic-open") {
    // The topic must be named before the page changes, since the Topic page's load reads it.
    s_.kept_topic = arg;
    go_to(Page::Topic);
    return;
  } else if (id == "topic-back") {
    go_to(Page::Topics);
    return;
  } else if (id == "lib-pages" || id == "cards-pages" || id == "topics-pages") {
    uint32_t n = page_arg();
    if (n == 0) n = 1;
    // The first letter is enough to tell the three ids apart: l for Materials, c for Cards and t
    // for Topics.
    Page p = id[0] == 'l' ? Page::Materials : id[0] == 'c' ? Page::Cards : Page::Topics;
    (p == Page::Materials ? s_.materials_page_no
     : p == Page::Cards   ? s_.cards_page_no
                          : s_.topics_page_no) = n;
    s_.scrolls[p] = 0;
    start_load(p == Page::Materials ? shell::Load::Materials
               : p == Page::Cards   ? shell::Load::Cards
                                    : shell::Load::Topics);
  } else if (id.size() > 6 && id.compare(id.size() - 6, 6, "-retry") == 0) {
    static const std::pair<const char*, shell::Load> kRetry[] = {
        {"home-retry", shell::Load::Home},          {"library-retry", shell::Load::Materials},
        {"cards-retry", shell::Load::Cards},        {"topics-retry", shell::Load::Topics},
        {"topic-retry", shell::Load::Topic},        {"recipes-retry", shell::Load::Recipes},
        {"search-retry", shell::Load::Search},      {"account-retry", shell::Load::Account},
        {"acct-backup-retry", shell::Load::Backup}, {"topics-empty-retry", shell::Load::Caps},
        {"cards-empty-retry", shell::Load::Caps}};
    for (const auto& [name, load] : kRetry)
      if (id == name && shell::library_load_click(s_.slot(load))) {
        start_load(load);
        // The tray's recent documents come from the same library.
        if (load == shell::Load::Home || load == shell::Load::Materials) tray_recent_reload();
      }
  } else if (id == "home-interest") {
    // The Cards page, searched for the subject alone.
    go_to(shell::interest_cards_search(s_, arg));
    return;
  } else if (id == "search-all") {
    // 全部 › of a result section: its list page searched for the query.
    Page list = arg == "5" ? Page::Cards : arg == "6" ? Page::Topics : Page::Materials;
    go_to(shell::list_page_search(s_, list, s_.search_query));
    return;
  } else if (id == "empty-go-import") {
    go_to(Page::Import);
    return;
  } else if (local_only_act(id) || batch_act(id, arg) || pick_act(id, arg) || about_act(id, arg) ||
             login_act(id, arg) || places_act(id, arg) || materials_act(id, arg) || settings_act(id, arg) ||
             originals_act(id)) {
  } else if (id == "search-query") {
    s_.search_query = arg;
    s_.search_stale = true;
    auto& slot = s_.slot(shell::Load::Search);
    // Raising the generation makes the settle refuse an answer already on its way; cancelling the
    // token also stops the command itself. Either alone would leave the other half undone.
    ++slot.generation;  // an answer in flight is now stale
    if (slot.token) slot.token->cancel();
    if (arg.empty()) {
      // An emptied box empties the results at once; this scope is done.
      shell::loader_reset(slot);
      s_.search_scope_done = s_.search_scope;
      s_.search_stale = false;
      ++search_debounce_;
      publish_loads();
    }
    // Each keystroke takes a new number, and a timer acts only if its number is still the newest.
    // With keys at 0, 100 and 200 ms, only the third timer matches, so one search starts at about
    // 500 ms.
    uint64_t gen = ++search_debounce_;
    QTimer::singleShot(300, this, [this, gen] {
      // A search runs only for the page that shows it.
      if (gen != search_debounce_ || s_.search_query.empty() || s_.page != Page::Search) return;
      start_load(shell::Load::Search);
      publish();
    });
  } else if (id == "materials-filter" || id == "cards-filter" || id == "topics-filter") {
    Page list = id[0] == 'm' ? Page::Materials : id[0] == 'c' ? Page::Cards : Page::Topics;
    // The pause is counted for each list on its own, so typing in one filter does not hold back
    // another.
    if (auto gen = shell::filter_typed(s_, list, arg))
      QTimer::singleShot(shell::kFilterPauseMs, this, [this, list, gen = *gen] {
        if (!shell::filter_settled(s_, list, gen)) return;
        start_load(shell::list_load(list));
        publish();
      });
  } else if (id == "search-scope") {
    // The scope is capped at 3, the highest one accepted here.
    s_.search_scope = static_cast<uint8_t>(std::min<uint32_t>(page_arg(), 3));
    if (!s_.search_query.empty()) start_load(shell::Load::Search);
  } else if (id == "search-chip-drop") {
    // The chip carries "start raw": the term is taken out only where it
    // still stands in the box.
    auto sp = arg.find(' ');
    uint64_t start = 0;
    bool read = sp != std::string::npos && sp > 0 && sp <= 20 &&
                std::all_of(arg.begin(), arg.begin() + static_cast<std::ptrdiff_t>(sp),
                            [](char c) { return c >= '0' && c <= '9'; });
    // For "12 tag:a" the digits give position 12 and the rest the raw term. An argument without
    // that shape, or a term no longer standing there, leaves the query as it is.
    if (read) start = std::stoull(arg.substr(0, sp));
    if (auto dropped =
            read ? shell::view::search_chip_drop(s_.search_query, arg.substr(sp + 1), start) : std::nullopt) {
      s_.search_query = *dropped;
      auto& slot = s_.slot(shell::Load::Search);
      // As with typing, the search in flight is made stale and stopped before the shorter query
      // runs.
      ++slot.generation;
      if (slot.token) slot.token->cancel();
      ++search_debounce_;  // a search the typing had put off is this one
      if (!s_.search_query.empty()) start_load(shell::Load::Search);
    }
  } else if (id == "search-focused") {
    s_.search_focus_request = false;
  } else if (id == "topics-fold") {
    shell::group_toggle_click(s_, 2, arg);
  } else if (id == "recipe-tab-mine" || id == "recipe-tab-builtin") {
    uint8_t tab = id == "recipe-tab-mine" ? 0 : 1;
    // The tab changes only while the editor's status is 0; otherwise the click is ignored and the
    // editor stays open.
    if (tab != s_.recipes_tab && s_.recipe_editor.status == 0) {
      shell::recipes::recipe_editor_close(s_.recipe_editor);
      s_.recipes_tab = tab;
      s_.recipes_side = 0;
    }
  } else if (id == "recipe-new") {
    // Works as a switch: an open side or an editor for a new recipe is closed, otherwise the
    // choice opens on the tab of the user's own recipes. The editor's target is looked at before
    // closing, while it is still there.
    if (s_.recipe_editor.status == 0) {
      bool was_new =
          s_.recipe_editor.target && s_.recipe_editor.target->first == shell::recipes::RecipesState::New;
      shell::recipes::recipe_editor_close(s_.recipe_editor);
      if (s_.recipes_side != 0 || was_new) {
        s_.recipes_side = 0;
      } else {
        s_.recipes_tab = 0;
        s_.recipes_side = 1;
      }
    }
  } else if (id == "recipe-pick-shut") {
    if (s_.recipe_editor.status == 0) s_.recipes_side = 0;

  } else if (id == "policy-toggle") {
    // The Account page's line switches over from what was read.
    if (auto target = shell::policy_toggle_target(s_.slot(shell::Load::Policy))) policy_set(*target);
  } else if (id == "move-dest") {
    // Typing redraws nothing; the text is read when the move starts.
    move_dest_ = arg;
    return;
  } else if (id == "move-start" || id == "move-default") {
    move_start(id == "move-default");
  } else if (id == "move-cancel" || (id == "escape" && s_.move_pending && !s_.leave_prompt)) {
    // Plan and flag go together. Escape comes here only when no leave question is open, as that
    // one takes the key first.
    pending_plan_.reset();
    s_.move_pending = false;
  } else if (id == "move-ok") {
    move_confirm();
  } else if (id == "move-stop") {
    // The stop is asked for once. The dialog stays, with its button off, until the run answers
    // through its outcome.
    if (s_.move_running && move_token_ && !move_stop_asked_) {
      move_stop_asked_ = true;
      move_token_->stop();
    }
  } else if (id == "tidy-start" || id == "tidy-go" || id == "tidy-resume") {
    tidy_start();
    // The banner goes only if the tidy really began; after a refusal the offer stays.
    if (id == "tidy-go" && tidy_busy_) s_.tidy_offer_shown = false;
  } else if (id == "tidy-later") {
    s_.tidy_offer_shown = false;
  } else if (id == "tidy-cancel" || (id == "escape" && s_.tidy_pending && !s_.leave_prompt)) {
    // As for the move, the plan is dropped with its flag, and an open leave question has the first
    // claim on Escape.
    tidy_plan_.reset();
    s_.tidy_pending = false;
  } else if (id == "tidy-ok") {
    tidy_confirm();
  } else if (id == "tidy-stop") {
    if (s_.tidying && tidy_token_ && !tidy_stop_asked_) {
      tidy_stop_asked_ = true;
      tidy_token_->stop();
    }
  } else if (id == "acct-open") {
    if (!library_) return;
    QPointer<ShellWindow> self(this);
    // Handing a folder to the system can take a while, so it runs in the background. Success is
    // silent, since the system shows the folder itself.
    QThreadPool::globalInstance()->start([self, lib = *library_] {
      auto failure = shell_open_path(lib, std::nullopt);
      if (!failure) return;
      QMetaObject::invokeMethod(
          self.data(),
          [self, f = *failure] {
            if (self && self->hooks_.notice) self->hooks_.notice("交给系统打开没成功：" + f);
          },
          Qt::QueuedConnection);
    });
  } else if (id == "sign-out" || id == "acct-logout") {
    if (hooks_.sign_out) hooks_.sign_out();
  } else if (id == "leave-cancel" || (id == "escape" && s_.leave_prompt)) {
    s_.leave_prompt.reset();
    if (hooks_.leave_cancel) hooks_.leave_cancel();
  } else if (id == "leave-ok") {
    // A second click, after the prompt is gone, does nothing.
    if (!s_.leave_prompt) return;
    s_.leave_prompt.reset();
    // Drawn before the hook is called, so the question is off the screen when the hook takes over;
    // the return keeps act() from publishing again after it.
    publish();
    if (hooks_.leave_ok) hooks_.leave_ok();
    return;
  } else if (id == "discard-keep" || (id == "escape" && s_.discard_prompt)) {
    shell::discard_keep(s_);
    // The wish to open the word tables was held by the same question and ends with it.
    hotwords_parked_ = false;
  } else if (id == "discard-drop") {
    // Read now, because the calls below clear the prompt. 0 is the recipe editor, 1 the preference
    // entry, 2 the record editor, and -1 stands for no prompt.
    const int editor = s_.discard_prompt ? s_.discard_prompt->editor : -1;
    // The record editor's edits go with the answer, for a switch away from
    // the Document page as for an action it held.
    if (s_.discard_prompt && (editor == 2 || (editor < 0 && s_.page == Page::Document))) {
      shell::biblio::cancel(biblio_);
      publish_biblio();
    }
    // The question held back either an action or a page change. An action is run again from the
    // start through act(); with the edits still in place it would meet the same question again.
    if (auto a = shell::discard_drop_action(s_)) {
      // The edits are dropped for real before the action runs again.
      if (editor == 0) shell::recipes::recipe_editor_close(s_.recipe_editor);
      if (editor == 1) shell::user_prefs::pref_reset(prefs_.editor);
      publish();
      act(QString::fromStdString(a->id), QString::fromStdString(a->arg));
      return;
    }
    if (auto g = shell::discard_drop(s_)) {
      // go_to() did not record the page while it was parked, so the history is caught up here.
      back_.go_to(s_.page);
      apply(*g);
      if (hotwords_parked_) {
        // 管理热词表 waited behind the question: the table list opens now.
        hotwords_parked_ = false;
        prefs_.open = shell::settings::pref_kind_lookup("hotwords");
        shell::user_prefs::pref_reset(prefs_.editor);
        prefs_reload();
        publish();
      }
      return;
    }
  } else if (id == "safe-mode-open-all") {
    if (hooks_.leave_safe_mode) hooks_.leave_safe_mode();
  } else if (id.rfind("update-", 0) == 0 && hooks_.update_banner_act && hooks_.update_banner_act(id)) {
    // The Updater's own bar: it redraws through update_changed.
  } else if (id == "appearance") {
    if (hooks_.appearance) hooks_.appearance(arg);
  } else if (id == "escape") {
    // No dialog took it: the page's editor backs out, or asks first.
    editor_escape();
  }
  // Ids that nobody knew end here as well, with a redraw that changes nothing.
  publish();
}

}  // namespace varo_desktop
