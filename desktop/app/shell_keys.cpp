// The root's plain keys: the window gathers what the key plan needs (the
// focus, the reading view, the Materials list as drawn, what blocks), asks
// for the plan and carries it out through the Shell's own actions.
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

#include <algorithm>
#include <functional>

#include "desktop/app/shell_window.h"
#include "desktop/document/hit_marks.h"
#include "desktop/records/recipe_summary.h"
#include "desktop/shell/keys/root_keys.h"
#include "desktop/shell/view/menus.h"

namespace varo_desktop {

namespace keys = shell::keys;
namespace mk = shell::make;

namespace {

// Every visible item below `root` whose object name starts with `prefix`.
void items_named(QQuickItem* root, const QString& prefix, std::vector<QQuickItem*>& out) {
  if (!root || !root->isVisible()) return;
  if (root->objectName().startsWith(prefix)) out.push_back(root);
  for (QQuickItem* c : root->childItems()) items_named(c, prefix, out);
}

QQuickItem* item_named(QQuickItem* root, const QString& name) {
  if (!root || !root->isVisible()) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* c : root->childItems())
    if (auto* hit = item_named(c, name)) return hit;
  return nullptr;
}

}  // namespace

uint8_t ShellWindow::busy_now() const {
  keys::BusyInputs in;
  in.leave = s_.leave_prompt.has_value();
  in.move = s_.move_pending || s_.move_running;
  in.tidy = s_.tidy_pending || s_.tidying;
  in.backup = backup_asking();
  in.discard = s_.discard_prompt.has_value();
  in.ops = ops_.has_value() || reconvert_.dialog.has_value();
  in.recipe_write = s_.page == Page::Recipes && s_.recipe_editor.assist_offer.has_value();
  in.pref_question = s_.pref_question;
  in.recipe_run = s_.recipe_runs.form.has_value() || s_.recipe_runs.pending.has_value();
  in.job_dialog =
      shell::synth::synth_dialog_shown(synth_) ||
      mk::topic_dialog_mode(s_.make, s_.page == Page::Topic, s_.kept_topic) != mk::DialogMode::None ||
      (s_.page == Page::Document && ai_panel_.has_value()) || make_cards_dialog_open();
  return keys::busy_reason(in);
}

int ShellWindow::find_key_target() const {
  if (busy_now() != keys::kNotBusy) return 0;
  return s_.page == Page::Materials ? 1 : 2;
}

std::string ShellWindow::find_prefill_now() const {
  const bool reading =
      s_.page == Page::Document || s_.page == Page::Topic || (s_.page == Page::Cards && s_.card_reader_open);
  if (!reading) return {};
  return document::find_prefill(s_.search_query).value_or("");
}

std::optional<keys::MaterialsLayout> ShellWindow::materials_layout(QQuickItem** scroller) const {
  QQuickItem* content = w_->contentItem();
  keys::MaterialsLayout l;
  std::vector<QQuickItem*> items;
  QQuickItem* view = nullptr;
  QQuickItem* area = nullptr;
  if (auto* rows = item_named(content, "materials-rows")) {
    // The list view: its rows as the list holds them.
    items_named(rows, "lib-row-", items);
    view = rows;
    area = rows->property("contentItem").value<QQuickItem*>();
  } else if (auto* grid = item_named(content, "materials-grid")) {
    items_named(grid, "doc-tile-", items);
    l.grid = 1;
    view = item_named(content, "main");
    area = view ? view->property("contentItem").value<QQuickItem*>() : nullptr;
  }
  if (!view || !area) return std::nullopt;
  struct Placed {
    keys::LayoutRow row;
    double x;
  };
  std::vector<Placed> placed;
  for (QQuickItem* it : items) {
    QString path = it->property("path").toString();
    if (path.isEmpty() || it->objectName().count('-') != 2) continue;  // a row's parts have longer names
    QPointF at = it->mapToItem(area, QPointF(0, 0));
    placed.push_back({{material_file(path.toStdString()).string(), at.y(), it->height()}, at.x()});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.row.top != b.row.top ? a.row.top < b.row.top : a.x < b.x;
  });
  for (auto& p : placed) l.rows.push_back(std::move(p.row));
  double y = view->property("contentY").toDouble();
  l.viewport = std::make_pair(y, y + view->height());
  if (scroller) *scroller = view;
  return l;
}

bool ShellWindow::root_key(const keys::KeyPress& k, KeyFocus focus, bool composing) {
  if (w_->property("phase").toString() != "signedIn") return false;
  // A text input keeps every key but the dialog's Enter and Escape.
  if (focus == KeyFocus::Input && k.key != "enter" && k.key != "escape") return false;
  keys::KeyContext c;
  c.page = s_.page;
  c.busy = busy_now();
  if (focus == KeyFocus::Popup) {
    if (c.busy == keys::kNotBusy) return false;  // a menu: its keys are its own
    focus = KeyFocus::Other;
  }
  c.focus_root = focus == KeyFocus::Root;
  c.input_focus = focus == KeyFocus::Input;
  c.keys_active = c.busy == keys::kNotBusy && (focus == KeyFocus::Root || focus == KeyFocus::Reading);
  // A focused button takes its own Enter; a text input only while it composes.
  c.dialog_input_claims = focus == KeyFocus::Other || (focus == KeyFocus::Input && composing);
  c.cards_item_open = s_.card_reader_open;
  c.doc_back = s_.doc_back;
  c.pick_kind = pick_.kind;
  c.picked_any = !pick_.picked.empty();
  // Only the Materials list ticks all its rows at once so far.
  c.pick_available = s_.page == Page::Materials && pick_.kind == 0 && !materials_page_refs().empty();
  c.activity_open = s_.activity_open;
  c.find_applies = w_->property("findOpen").toBool();
  // Escape closes the Settings page's shortcut view, or its preference
  // editor while that holds nothing unsaved (edits are never dropped by a key).
  const bool keys_view = s_.page == Page::Settings && settings_keys_open_;
  const bool pref_editor = s_.page == Page::Settings && prefs_.open && !s_.unsaved[1];
  c.editor_open = keys_view || pref_editor;
  {
    QVariant consent = w_->property("importView").toMap().value("consent");
    c.feeder_question = (consent.isValid() && !consent.isNull()) || (feeder_ && feeder_->pending_removal());
  }

  QQuickItem* reader = nullptr;
  if (s_.page == Page::Document || s_.page == Page::Topic || (s_.page == Page::Cards && s_.card_reader_open))
    reader = item_named(w_->contentItem(), "doc-body-scroll");
  c.reader_views = reader != nullptr;
  if (reader)
    c.reading =
        keys::ReadingView{reader->height(), reader->property("contentHeight").toDouble(),
                          reader->property("contentY").toDouble() - reader->property("originY").toDouble()};

  if (s_.open_doc) c.open_row = s_.open_doc;
  c.materials_loaded = s_.slot(shell::Load::Materials).state == shell::LoadSlot::State::Loaded;
  QQuickItem* scroller = nullptr;
  if (s_.page == Page::Materials || (s_.page == Page::Document && k.alt)) {
    c.layout = materials_layout(&scroller);
    if (c.layout && c.layout->rows.empty()) c.layout.reset();
  }
  if (s_.page == Page::Document && k.alt && !c.layout) {
    // The list is not drawn behind the Document page: its rows in the
    // order they were loaded stand one under the other.
    keys::MaterialsLayout l;
    for (const auto& r : materials_page_refs())
      l.rows.push_back({material_file(r.path.string()).string(), double(l.rows.size()), 1});
    if (!l.rows.empty()) c.layout = std::move(l);
  }
  c.mark = s_.materials_mark;
  QQuickItem* marked = nullptr;
  if (c.mark && c.layout) {
    std::vector<QQuickItem*> items;
    items_named(w_->contentItem(), c.layout->grid ? "doc-tile-" : "lib-row-", items);
    for (QQuickItem* it : items)
      if (material_file(it->property("path").toString().toStdString()).string() == *c.mark &&
          it->property("ready").toBool()) {
        marked = it;
        break;
      }
    c.mark_row_loaded = marked != nullptr;
  }

  if (s_.synth_asking || shell::synth::synth_dialog_shown(synth_)) {
    const auto& p = synth_.panel;
    c.synth_shown = shell::synth::synth_dialog_shown(synth_);
    if (p) {
      using St = shell::synth::State;
      c.synth_phase = p->state == St::Fresh     ? 0
                      : p->state == St::Quoting ? 1
                      : p->state == St::Quoted  ? 2
                                                : 5;
      c.synth_topic_empty = records::unicode_trim(p->theme).empty();
    }
  }
  switch (mk::topic_dialog_mode(s_.make, s_.page == Page::Topic, s_.kept_topic)) {
    case mk::DialogMode::Removal:
      c.topic_remove_open = true;
      break;
    case mk::DialogMode::Add:
      c.topic_add_open = true;
      break;
    case mk::DialogMode::Update:
      c.topic_make_job = true;
      c.topic_make_confirm = s_.make.make && s_.make.make->state == mk::MakeState::Confirming;
      break;
    default:
      break;
  }
  c.local_only = make_context().local_only.value_or(false);
  if (const auto* job = doc_make_job(); job && make_cards_dialog_open())
    c.doc_make_confirm = job->state == mk::MakeState::Confirming;
  if (ops_)
    c.ops_enter = ops_->kind == "rename" || ops_->kind == "folder-new" || ops_->kind == "folder-rename" ||
                  (ops_->kind == "move" && ops_->target.has_value());

  const auto plan = keys::root_key_plan(k, c);
  if (focus == KeyFocus::Input && k.key == "escape" && plan.act == keys::KeyAct::None) {
    // The input has this Escape; once it has handled it the root takes the
    // focus, so that the next Escape reaches the Shell.
    QPointer<QObject> input = QGuiApplication::focusObject();
    QTimer::singleShot(0, this, [this, input] {
      if (!input || QGuiApplication::focusObject() != input) return;
      if (auto* shell_item = item_named(w_->contentItem(), "shell")) shell_item->forceActiveFocus();
    });
    return false;
  }
  auto run = [this](const char* id, const std::string& arg = {}) { act(QString(id), q(arg)); };
  switch (plan.act) {
    case keys::KeyAct::None:
      return false;
    case keys::KeyAct::Swallow:
      return true;
    case keys::KeyAct::ReadingMark:
    case keys::KeyAct::ReadingScroll:
      w_->setProperty("readerFollowEnd", plan.follow_end);
      if (plan.act == keys::KeyAct::ReadingMark) return true;
      if (plan.follow_end)
        QMetaObject::invokeMethod(reader, "positionViewAtEnd");
      else if (plan.target == 0)
        QMetaObject::invokeMethod(reader, "positionViewAtBeginning");
      else
        reader->setProperty("contentY", reader->property("originY").toDouble() + plan.target);
      return true;
    case keys::KeyAct::OpenNeighbour:
      run("doc-open", c.layout->rows[plan.index].path);
      return true;
    case keys::KeyAct::ChapterStep:
      run(plan.step < 0 ? "chapter-prev" : "chapter-next");
      return true;
    case keys::KeyAct::MarkRow: {
      s_.materials_mark = c.layout->rows[plan.index].path;
      s_.materials_mark_hover = false;
      if (plan.scroll_by != 0 && scroller) {
        double top = scroller->property("originY").toDouble();
        double most =
            std::max(top, top + scroller->property("contentHeight").toDouble() - scroller->height());
        double y = std::clamp(scroller->property("contentY").toDouble() + plan.scroll_by, top, most);
        scroller->setProperty("contentY", y);
        if (scroller->objectName() == "main") s_.scrolls[Page::Materials] = y;
      }
      w_->setProperty("materialsMark", q(*s_.materials_mark));
      // The list's mark is where the keys work now: a button clicked before
      // gives the focus back, so Enter opens the marked row.
      if (auto* shell_item = item_named(w_->contentItem(), "shell");
          shell_item && !shell_item->hasActiveFocus())
        shell_item->forceActiveFocus();
      return true;
    }
    case keys::KeyAct::OpenMarked:
      QMetaObject::invokeMethod(marked, "activate");
      return true;
    case keys::KeyAct::RenameMarked:
      QMetaObject::invokeMethod(marked, "menuRow");
      run("menu-rename");
      return true;
    case keys::KeyAct::ReconvertMarked:
      // The marked material's reconversion question, as its menu asks it (a
      // material being converted asks nothing).
      QMetaObject::invokeMethod(marked, "menuRow");
      if (menu_doc_) run("menu-reconvert", std::to_string(shell::view::reconvert_request(*menu_doc_)));
      return true;
    case keys::KeyAct::ReconvertPicked:
      // Several picked materials have no reconversion question of their own
      // yet: the key stays with the page.
      return false;
    case keys::KeyAct::OpsConfirm:
      run("ops-confirm");
      return true;
    case keys::KeyAct::RunNext:
    case keys::KeyAct::DialogEscape: {
      // The recipe run form and the dialogs of the Shell close through the
      // buttons they show.
      if (plan.act == keys::KeyAct::RunNext) {
        // Only the fill-in step goes on by Enter; the cost step waits for a click.
        QVariantMap d = w_->property("dialog").toMap();
        if (d.value("kind").toString() == "recipe-run-form" && !d.value("okDisabled").toBool() &&
            !d.value("okId").toString().isEmpty())
          act(d.value("okId").toString(), QString());
        return true;
      }
      if (plan.busy == 5 && reconvert_.dialog && !ops_) {
        run("reconvert-cancel");
        return true;
      }
      static const char* const kClose[] = {"leave-cancel",      "move-cancel",  "tidy-cancel",
                                           "backup-ask-cancel", "discard-keep", "ops-cancel",
                                           "recipe-ask-no",     "pref-ask-no"};
      if (plan.busy == 1 && s_.move_running) return true;  // a running move is left alone
      // A restore's card closes once it has ended; while it runs it stays.
      if (plan.busy == 3 && backup_ && !backup_->ops.ask) {
        run("backup-restore-close");
        return true;
      }
      if (plan.busy == 2 && s_.tidying) return true;
      if (plan.busy < std::size(kClose)) {
        run(kClose[plan.busy]);
      } else {
        QVariantMap d = w_->property("dialog").toMap();
        if (!d.value("cancelId").toString().isEmpty()) act(d.value("cancelId").toString(), QString());
      }
      return true;
    }
    case keys::KeyAct::PickAllToggle:
      run("pick-all");
      return true;
    case keys::KeyAct::ReaderSelectAll:
      run("reader-select-all");
      return true;
    case keys::KeyAct::SynthContinue:
      run("synth-start");
      return true;
    case keys::KeyAct::SynthBegin:
      run("synth-next");
      return true;
    case keys::KeyAct::TopicRemoveConfirm:
      run("topic-remove-ok");
      return true;
    case keys::KeyAct::TopicAddConfirm:
      run("topic-add-ok");
      return true;
    case keys::KeyAct::MakeConfirm:
      run("make-start");
      return true;
    case keys::KeyAct::AiRunStart:
      run("ai-go");
      return true;
    case keys::KeyAct::SynthDrop:
      run("synth-cancel");
      return true;
    case keys::KeyAct::TopicDialogClose:
      run("topic-dialog-cancel");
      return true;
    case keys::KeyAct::AiRowDismiss:
      if (ai_panel_ && !ai_panel::ai_busy(*ai_panel_))
        run("ai-dialog-cancel");
      else
        run("make-cancel");
      return true;
    case keys::KeyAct::FeederEscape:
      if (feeder_ && feeder_->escape()) publish_feeder();
      return true;
    case keys::KeyAct::ActivityClose:
      run("activity-close");
      return true;
    case keys::KeyAct::SearchLeave:
      search_leave();
      return true;
    case keys::KeyAct::FindClose:
      QMetaObject::invokeMethod(w_, "findCloseRequested");
      return true;
    case keys::KeyAct::EditorEscape:
      run(keys_view ? "keys-back" : "pref-back");
      return true;
    case keys::KeyAct::PickClear:
      run("pick-cancel");
      return true;
    case keys::KeyAct::GoBack:
      // The recipe editor backs out first (asking when it holds edits).
      if (s_.page == Page::Recipes && editor_escape()) return true;
      // Only the detail pages have somewhere to go back to.
      if (s_.page == Page::Document) {
        // A place still waiting to be restored is applied first.
        if (document_model_->scroll_apply_pending()) return true;
        run("doc-back");
        return true;
      }
      if (s_.page == Page::Topic) {
        go_to(s_.doc_back && s_.doc_back->first != Page::Topic ? s_.doc_back->first : Page::Topics);
        return true;
      }
      if (s_.page == Page::Cards && s_.card_reader_open) {
        run("card-back");
        return true;
      }
      return false;
  }
  return false;
}

}  // namespace varo_desktop
