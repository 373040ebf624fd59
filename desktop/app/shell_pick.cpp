// The Materials page's pick mode, its item menu and its folder menu: the
// state lives in the tested layer (pick.h, menus.h); this file reads the
// rows the page shows, runs the library operations through varo and keeps
// the operations dialog (confirm, folder choice, name box) the QML draws.
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

#include <nlohmann/json.hpp>

#include <variant>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/document/reader_places.h"
#include "desktop/keymap.h"
#include "desktop/shell/loads.h"
#include "desktop/shell/ops/organise.h"
#include "desktop/shell/view/move_rows.h"
#include "desktop/shell/view/small_views.h"
#include "desktop/system_open.h"

namespace varo_desktop {
namespace fs = std::filesystem;
namespace so = shell::ops;

// Calls itself for each entry's submenu, so a menu of any depth becomes nested lists; an entry
// without one gets an empty "sub", which ends the recursion.
QVariantList entries_variant(const std::vector<shell::view::MenuEntry>& m) {
  QVariantList out;
  for (const auto& e : m)
    out.push_back(QVariantMap{{"id", q(e.id)},
                              {"label", q(e.label)},
                              {"enabled", e.enabled},
                              {"separator", e.separator},
                              {"labelOnly", e.label_only},
                              {"checkable", e.checkable},
                              {"checked", e.checked},
                              {"arg", q(e.arg)},
                              {"sub", entries_variant(e.sub)}});
  return out;
}

namespace {

// A row as the page hands it over: its path, title and the facts its menu
// reads (source kind, body, converting, the failure with its reason).
records::Doc doc_of(const QVariantMap& m) {
  records::Doc d;
  d.path = m.value("path").toString().toStdString();
  d.title = m.value("title").toString().toStdString();
  const auto facts = m.value("facts").toMap();
  // A missing source counts as 7, and so does one outside 0 to 7: both 9 and -1 become 7. The
  // check must come before the cast, or the enum would hold a value no case covers.
  int source = facts.value("source", 7).toInt();
  d.source = static_cast<records::SourceKind>(source >= 0 && source <= 7 ? source : 7);
  // A row without this fact counts as having a body, while converting and failed default to false.
  d.has_body = facts.value("body", true).toBool();
  d.converting = facts.value("converting", false).toBool();
  if (facts.value("failed", false).toBool()) {
    // A failure without a reason stays a failure with no reason set. Reading the null directly
    // would turn it into an empty reason text.
    records::Failed f;
    if (!facts.value("reason").isNull() && facts.value("reason").isValid())
      f.reason = facts.value("reason").toString().toStdString();
    d.convert_failed = f;
  }
  return d;
}

// Nothing comes back for text that is not a JSON object or that has no path, so callers can rely
// on a non-empty path.
std::optional<records::Doc> doc_from_arg(const std::string& arg) {
  auto j = QJsonDocument::fromJson(QByteArray::fromStdString(arg));
  if (!j.isObject()) return std::nullopt;
  auto d = doc_of(j.object().toVariantMap());
  if (d.path.empty()) return std::nullopt;
  return d;
}

// The refusal an answer of a folder operation carries, or "".
std::string answer_refusal(const std::string& answer) {
  // The error may be plain text or an object: {"error":"x"} gives "x" and
  // {"error":{"message":"y"}} gives "y". Callers take an empty result as success.
  auto e = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object().value("error");
  if (e.isString()) return e.toString().toStdString();
  if (e.isObject()) return e.toObject().value("message").toString().toStdString();
  return {};
}

}  // namespace

// A material's path in the list is below the library's docs/ folder.
std::filesystem::path ShellWindow::material_file(const std::string& p) const {
  // With the library at /lib, "a/b.md" becomes /lib/docs/a/b.md. An absolute path is returned
  // unchanged, and without a library a relative one stays relative.
  std::filesystem::path path = p;
  if (path.is_relative() && library_) path = *library_ / "docs" / path;
  return path;
}

// Parses the stored Materials answer at each call, so the rows match the latest load. Unless that
// load is in the Loaded state the result is empty, which callers must not read as an empty
// library.
std::vector<shell::view::DocRef> ShellWindow::materials_page_refs() const {
  std::vector<shell::view::DocRef> out;
  const auto& slot = s_.slot(shell::Load::Materials);
  if (slot.state != shell::LoadSlot::State::Loaded) return out;
  auto j = QJsonDocument::fromJson(QByteArray::fromStdString(slot.answer));
  for (const auto& row : j.object().value("rows").toArray()) {
    auto m = row.toObject().toVariantMap();
    out.push_back(shell::view::doc_ref_from_row(doc_of(m)));
  }
  return out;
}

// Brings the picked rows up to date with what the lists now say, such as a conversion that has
// begun. The page's rows come first, then those the model still holds for picked paths, and the
// merge is left to pick_rows_refresh. It does nothing outside pick mode.
void ShellWindow::pick_refresh(const std::vector<shell::view::DocRef>& page) {
  if (pick_.kind != 0) return;
  std::vector<shell::view::DocRef> listed = page;
  // The list view holds its rows in the model, page by page.
  for (const auto& p : pick_.picked)
    if (auto r = materials_model_->held_row(p.path.string())) {
      records::Doc d;
      d.path = r->path;
      d.title = r->title;
      d.source = r->source;
      d.has_body = r->has_body;
      d.converting = r->converting;
      auto ref = shell::view::doc_ref_from_row(d);
      ref.folder.reset();  // the model's rows do not carry it
      listed.push_back(std::move(ref));
    }
  shell::view::pick_rows_refresh(pick_, listed);
}

// pick_told_ is the value this window last wrote to s_.pick_kind. A difference therefore means
// that the Shell changed the mode by itself, and the pick is cleared before the two are made equal
// again.
void ShellWindow::pick_sync() {
  // A page switch ends pick mode in the Shell; the picked rows go with it.
  if (s_.pick_kind != pick_told_) shell::view::pick_clear(pick_);
  s_.pick_kind = pick_told_ = pick_.kind;
}

// Rebuilds both properties the page draws from: the pick bar and the operations dialog. Without a
// dialog opsDialog becomes an empty map, so resetting ops_ and calling this is enough to close it.
void ShellWindow::publish_pick() {
  pick_sync();
  using namespace shell::view;
  QVariantMap v;
  // Kind 0 is pick mode switched on; the other tests of pick_.kind in this file rest on the same
  // rule.
  const bool on = pick_.kind == 0;
  v["on"] = on;
  QVariantList picked;
  for (const auto& r : pick_.picked) picked.push_back(q(r.path.string()));
  v["picked"] = picked;
  if (on) {
    PickBarInputs in;
    in.page = materials_page_refs();
    // The refresh must precede the block reason, the label and the buttons below, which all read
    // the picked rows.
    pick_refresh(in.page);
    ProcessBusy busy;
    busy.tidying = s_.tidying || s_.tidy_pending;
    busy.batch_running = process_runs_.running_count() > 0;
    in.process_block = process_block_reason(pick_, busy);
    in.cite_key = shortcut_hint("orav::CopyCitation");
    v["label"] = q(pick_count_label(pick_, 0));
    QVariantList buttons;
    for (const auto& b : pick_bar_buttons(pick_, 0, in))
      buttons.push_back(
          QVariantMap{{"id", q(b.id)}, {"label", q(b.label)}, {"enabled", b.enabled}, {"tip", q(b.tip)}});
    v["buttons"] = buttons;
    v["aiMenu"] = pick_ai_entries();
    v["processMenu"] = pick_process_entries();
  }
  w_->setProperty("pickView", v);
  QVariantMap ops;
  if (ops_) {
    // "target" flattens an unset choice to an empty text, so "hasTarget" is sent beside it to tell
    // the two apart.
    ops = QVariantMap{{"kind", q(ops_->kind)},
                      {"title", q(ops_->title)},
                      {"body", q(ops_->body)},
                      {"confirm", q(ops_->confirm)},
                      {"busy", ops_->busy},
                      {"error", q(ops_->error)},
                      {"text", q(ops_->text)},
                      {"oldName", q(ops_->old_name)},
                      {"target", q(ops_->target.value_or(""))},
                      {"hasTarget", ops_->target.has_value()}};
    // The folder choices come from the loaded Materials answer. While that load is not ready, the
    // list holds just the first entry and the folders made from this dialog.
    std::vector<std::string> names{""};
    const auto& slot = s_.slot(shell::Load::Materials);
    if (slot.state == shell::LoadSlot::State::Loaded) {
      auto j = QJsonDocument::fromJson(QByteArray::fromStdString(slot.answer));
      for (const auto& f : j.object().value("folder_choices").toArray())
        names.push_back(f.toObject().value("name").toString().toStdString());
    }
    // A folder just made may not be in the loaded answer yet, so it is added from the dialog's own
    // list, and skipped once the answer names it, so that it never shows twice.
    for (const auto& m : ops_->made)
      if (std::find(names.begin(), names.end(), m) == names.end()) names.push_back(m);
    QVariantList folders;
    for (const auto& r : shell::view::move_folder_rows(names, ops_moving_folders(), ops_->target))
      folders.push_back(QVariantMap{{"id", q(r.id)},
                                    {"label", q(r.name)},
                                    {"value", q(r.path)},
                                    {"current", r.current},
                                    {"selected", r.selected}});
    ops["folders"] = folders;
    // One dialog at a time: another of the chain (the leave question) wins.
    s_.ops_open = true;
    // The choice between dialogs is made from s_, so ops_open has to be set before the candidates
    // are gathered.
    ops["shown"] = shell::dialog_pick(shell::dialog_candidates(s_)) == shell::Dialog::Ops;
  }
  w_->setProperty("opsDialog", ops);
}

// Runs varo for the open dialog. The busy flag set here makes confirm, cancel, the target choice
// and the new-folder step do nothing until the answer. done receives the answer, or none and the
// failure text, and need not publish, as that follows it.
void ShellWindow::ops_run(std::vector<std::string> args,
                          std::function<void(std::optional<std::string>, std::string)> done) {
  if (!ops_) return;
  ops_->busy = true;
  ops_->error.clear();
  publish_pick();
  engine_run(std::move(args), 120,
             [this, done = std::move(done)](std::optional<std::string> a, std::string f) {
               // The dialog may have gone while varo ran, so it is tested again. done may then
               // change, replace or reset it, which is why publishing comes last.
               if (ops_) ops_->busy = false;
               done(a, f);
               publish_pick();
             });
}

// The items leave the pick list and the Materials list is read again.
void ShellWindow::ops_items_gone(const std::vector<shell::view::DocRef>& items, bool from_pick) {
  // An open document that was moved or trashed is told first, before the lists are read again.
  if (s_.page == Page::Document) document_items_gone(items);
  if (from_pick) {
    shell::view::pick_clear(pick_);
  } else {
    // Items acted on from a menu may be among the picked rows too. They are taken out by path and
    // the rest of the pick stays.
    for (const auto& r : items)
      std::erase_if(pick_.picked, [&](const shell::view::DocRef& x) { return x.path == r.path; });
  }
  // Both copies are set together, so the next pick_sync sees no change made by the Shell and does
  // not clear what remains picked.
  s_.pick_kind = pick_told_ = pick_.kind;
  library_changed();
}

// The library's listing is read from its index: the index is brought up to
// date first (it reloads the page shown when done), the page reloads now.
void ShellWindow::library_changed() {
  if (index_sync_) index_sync_->refresh(upkeep::Refresh::FolderOps);
  shell::view::card_counts_clear(card_counts_);  // moved or trashed sources change their keys
  library_views_refresh_later();
}

// Checks the open dialog and starts its operation. A check that fails sets the error and returns
// with the dialog open; pick_act publishes afterwards, which shows it. A second confirm during a
// run is ignored.
void ShellWindow::ops_confirm() {
  if (!ops_ || ops_->busy) return;
  auto lib = library_text();
  if (!lib) return;
  const std::string kind = ops_->kind;
  if (kind == "trash" || kind == "move") {
    if (kind == "move" && !ops_->target) {
      ops_->error = "先选一个文件夹";
      return;
    }
    std::vector<std::string> args{"library", kind, *lib};
    for (const auto& r : ops_->items) args.push_back(material_file(r.path.string()).string());
    if (kind == "move") args.push_back("--to=" + *ops_->target);
    args.push_back("--json");
    ops_run(args, [this, kind, lib = *lib](std::optional<std::string> a, std::string f) {
      if (!ops_) return;
      if (!library_ || !document::same_doc_path(library_->string(), lib)) {
        // The library changed meanwhile: the answer is not this one's.
        ops_.reset();
        return;
      }
      // Built in the order of ops_->items, because the positions in split.done and split.failed
      // are used on both lists.
      std::vector<so::Item> items;
      for (const auto& r : ops_->items) items.push_back({material_file(r.path.string()).string(), r.title});
      std::optional<std::vector<so::ItemRow>> rows;
      // An answer that cannot be read throws. Its message takes the place of the failure text, and
      // rows stays unset, so it is handled like a run that failed.
      if (a) try {
          rows = so::item_rows_read(*a);
        } catch (const std::exception& e) {
          f = e.what();
        }
      if (!rows) {
        // Some items may have moved before the run failed: their views
        // close and the list is read again.
        std::fprintf(stderr, "%s", so::run_failed_diagnostic(f).c_str());
        if (s_.page == Page::Document) document_items_gone(ops_->items);
        library_changed();
        ops_->error = so::run_failed_text(f, items.size());
        return;
      }
      // Each item has its own outcome: those that failed stay in the dialog
      // with their reasons, the rest are done.
      auto split = so::item_rows_split(items, *rows, kind == "move");
      // With three items of which the second failed, done gets items 0 and 2 and failed gets item
      // 1.
      std::vector<shell::view::DocRef> done, failed;
      for (size_t i : split.done) done.push_back(ops_->items[i]);
      for (size_t i : split.failed) failed.push_back(ops_->items[i]);
      // The flag, the place and the notice are taken from the dialog now, since it may be reset
      // just below.
      bool from_pick = ops_->from_pick;
      std::string place = so::place_text(kind == "trash", ops_->target);
      std::string notice = done.empty() ? std::string() : so::done_notice(place, items, split.done);
      if (failed.empty()) {
        ops_.reset();
      } else {
        // The dialog keeps the failed items alone, so confirming again retries those and leaves
        // the finished ones out.
        ops_->error = so::failure_list_text(items, split);
        ops_->items = failed;
      }
      if (!done.empty()) {
        if (hooks_.notice) hooks_.notice(notice);
        // The whole pick is cleared when nothing failed. After a partial failure just the finished
        // rows leave it, and the failed ones stay picked.
        ops_items_gone(done, from_pick && failed.empty());
      }
    });
  } else if (kind == "folder-new" || kind == "folder-rename") {
    std::string name = ops_->text;
    // A name is one path step: "a/b" is refused, as it would point into another folder.
    if (name.empty() || name.find('/') != std::string::npos) {
      ops_->error = "文件夹名不能是空的，也不能带「/」";
      return;
    }
    std::vector<std::string> args = kind == "folder-new"
                                        ? std::vector<std::string>{"library", "mkdir", *lib, name, "--json"}
                                        : std::vector<std::string>{"library",    "folder-rename",  *lib,
                                                                   ops_->folder, "--name=" + name, "--json"};
    ops_run(args, [this, kind, name](std::optional<std::string> a, std::string f) {
      if (!ops_) return;
      // Two ways to fail: no answer, where f tells why and the diagnostic is logged, or an answer
      // that carries a refusal, whose text is shown as it is.
      if (!a || !answer_refusal(*a).empty()) {
        if (!a) std::fprintf(stderr, "%s", so::run_failed_diagnostic(f).c_str());
        ops_->error = a ? answer_refusal(*a) : f;
        return;
      }
      if (kind == "folder-rename" && hooks_.notice) hooks_.notice(so::folder_renamed_text(name));
      // A renamed folder that the list was narrowed to is followed.
      if (kind == "folder-rename" && s_.materials_folder == ops_->folder) {
        // The new name replaces the last step alone: with the list narrowed to "a/b", renaming to
        // "c" gives "a/c", while a top folder "b" simply becomes "c".
        auto slash = ops_->folder.rfind('/');
        s_.materials_folder = slash == std::string::npos ? name : ops_->folder.substr(0, slash + 1) + name;
      }
      if (kind == "folder-new" && ops_->return_to_move) {
        // Back to the move, into the folder just made.
        auto made = ops_->made;
        // ops_open_items puts a new dialog in place of this one, with no target and no made
        // folders. Both are therefore saved or set around the call; without that the new folder
        // could be missing from the choices until the list is loaded again.
        made.push_back(name);
        bool from_pick = ops_->from_pick;
        ops_open_items("move", ops_->items, from_pick);
        ops_->target = name;
        ops_->made = made;
      } else {
        ops_.reset();
      }
      // The folder filter above must be settled before this reload, which reads the list under it.
      materials_reload_top();
      library_changed();
    });
  } else if (kind == "rename") {
    // Only the title the library shows changes: a merge of the item record.
    std::string name = ops_->text;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\n')) name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    // The text has been trimmed, so " A " over the old name "A" counts as unchanged. Nothing runs
    // then and the dialog stays open.
    if (name.empty() || name == ops_->old_name || ops_->items.empty()) return;
    const fs::path file = material_file(ops_->items[0].path.string());
    // The record change is sent as input to varo, so this does not go through ops_run. It sets the
    // busy state itself, and each way out of the callback past the first check has to publish.
    ops_->busy = true;
    ops_->error.clear();
    publish_pick();
    // The JSON library does the escaping, so quotes in a title are harmless: the patch is
    // {"csl":{"title":"..."}} and names no other field.
    auto patch = nlohmann::json{{"csl", {{"title", name}}}}.dump();
    pool_then<std::variant<std::string, cli::RunFailure>>(
        this,
        [file, patch]() -> std::variant<std::string, cli::RunFailure> {
          auto r = cli::cli_run_json_input({"item", "set", file.string(), "--merge", "-", "--json"}, patch,
                                           30, cli::new_token());
          if (!r.ok()) return r.error();
          return r.value().json;
        },
        [this, file, name](const std::variant<std::string, cli::RunFailure>& r) {
          // Another dialog may have taken the place of this one; its busy flag and error must not
          // be touched.
          if (!ops_ || ops_->kind != "rename") return;
          ops_->busy = false;
          if (const auto* f = std::get_if<cli::RunFailure>(&r)) {
            ops_->error = failure_text(*f);
            publish_pick();
            return;
          }
          // The dialog is gone from here on, so the steps below use the captured file and name.
          ops_.reset();
          if (hooks_.notice) hooks_.notice("已重命名");
          // Every list and the open material show the new name at once.
          display_name_show(file, name);
          // Paths are compared in normal form, so "/lib/docs/./x.md" and "/lib/docs/x.md" count as
          // the same material.
          if (fs::path(biblio_.path).lexically_normal() == file.lexically_normal()) {
            // The open material's record and its row (the menus name it by its title).
            biblio_load(biblio_.path);
            doc_row_load();
          }
          library_changed();
          // Hits found under the old title are found again.
          if (s_.search_query.find_first_not_of(" \t") != std::string::npos) start_load(shell::Load::Search);
          publish_pick();
        });
  } else if (kind == "folder-trash") {
    std::string folder = ops_->folder;
    ops_run({"library", "folder-trash", *lib, folder, "--json"},
            [this, folder](std::optional<std::string> a, std::string f) {
              if (!ops_) return;
              if (!a || !answer_refusal(*a).empty()) {
                if (!a) std::fprintf(stderr, "%s", so::run_failed_diagnostic(f).c_str());
                ops_->error = a ? answer_refusal(*a) : f;
                return;
              }
              ops_.reset();
              // The filter goes when it is the trashed folder or lies below it. The added slash
              // matters: trashing "a" clears a filter on "a/b" but not one on "ab".
              if (s_.materials_folder &&
                  (*s_.materials_folder == folder || s_.materials_folder->rfind(folder + "/", 0) == 0))
                s_.materials_folder.reset();
              if (hooks_.notice)
                hooks_.notice("已移到回收站：「" + shell::view::folder_display_name(folder) + "」");
              materials_reload_top();
              library_changed();
            });
  }
}

// One entry per item, in their order, empty where the row's folder is not known, as for rows
// refreshed from the model. Without a dialog the list is empty.
std::vector<std::optional<std::string>> ShellWindow::ops_moving_folders() const {
  std::vector<std::optional<std::string>> out;
  if (ops_)
    for (const auto& r : ops_->items) out.push_back(r.folder);
  return out;
}

// Replaces whatever dialog is open with a fresh one for these items; an empty list leaves the
// present one alone. The items come by value, so callers may pass ops_->items itself. Nothing is
// published here.
void ShellWindow::ops_open_items(const std::string& kind, std::vector<shell::view::DocRef> items,
                                 bool from_pick) {
  if (items.empty()) return;
  OpsDialog d;
  d.kind = kind;
  d.items = std::move(items);
  d.from_pick = from_pick;
  // One item is named by its title; several are counted, with a leading space that sets the number
  // off from the Chinese text: "把 3 份素材移到回收站？".
  std::string subject =
      d.items.size() == 1 ? "「" + d.items[0].title + "」" : " " + std::to_string(d.items.size()) + " 份素材";
  if (kind == "trash") {
    d.title = "把" + subject + "移到回收站？";
    d.body = "原件和图片会一起移过去，可在回收站里找回。";
    d.confirm = "移到回收站";
  } else {
    d.title = "把" + subject + "移到哪个文件夹？";
    d.confirm = "移过去";
  }
  ops_ = std::move(d);
}

// Handles the ids of the pick bar, the item and folder menus and the operations dialog, and
// returns false for others. A branch that falls through reaches the common end, which syncs the
// mode and publishes; one that returns true early skips it.
bool ShellWindow::pick_act(const std::string& id, const std::string& arg) {
  using namespace shell::view;
  // Taken before the refresh and the action, and compared at the end to see whether the pick has
  // changed.
  const size_t picked_before = pick_.picked.size();
  const uint8_t kind_before = pick_.kind;
  // The refusals below read the picked rows as the list shows them now.
  if (pick_.kind == 0 && (id == "tile-click" || id.rfind("pick-", 0) == 0 || id.rfind("process-", 0) == 0))
    pick_refresh(materials_page_refs());
  if (id == "tile-click") {
    // A click on a tile or row: pick mode's when it is on or ctrl is held,
    // else the material opens.
    auto d = doc_from_arg(arg);
    // An argument that names no row is still taken as handled, and nothing happens.
    if (!d) return true;
    auto j = QJsonDocument::fromJson(QByteArray::fromStdString(arg)).object();
    bool ctrl = j.value("ctrl").toBool(), shift = j.value("shift").toBool();
    // pick_click says whether the click belonged to picking. If not, the material opens, and
    // nothing about the pick needs publishing.
    if (!pick_click(pick_, materials_page_refs(), doc_ref_from_row(*d), ctrl, shift)) {
      act("doc-open", q(d->path.string()));
      return true;
    }
  } else if (id == "pick-toggle") {
    if (pick_.kind == 0) {
      pick_clear(pick_);
    } else {
      pick_clear(pick_);
      // Set after the clear, so that picking starts with no rows left from before.
      pick_.kind = 0;
    }
  } else if (id == "item-menu") {
    auto d = doc_from_arg(arg);
    if (!d) return true;
    // The row is remembered because the "menu-" actions that follow act on it without naming it
    // again.
    menu_doc_ = *d;
    MaterialMenuInputs in;
    in.pick_refusal = item_pick_label(pick_, doc_ref_from_row(*d));
    // Renaming is for one material at a time, not while picking.
    in.rename_allowed = pick_.kind != 0;
    in.writer_installed = store_ && store_->prefs().writer_installed;
    auto m = material_menu(*d, in);
    w_->setProperty("itemMenu", entries_variant(m));
  } else if (id.rfind("menu-", 0) == 0 && menu_doc_) {
    const auto d = *menu_doc_;
    const auto file = material_file(d.path.string());
    if (id == "menu-pick") {
      pick_start(pick_, 0, doc_ref_from_row(d));
    } else if (id == "menu-reveal" || id == "menu-open") {
      Action how = id == "menu-reveal" ? Action::Reveal : Action::Open;
      // Opening needs a body, while showing the file in its folder does not.
      if (how == Action::Open && !d.has_body) return true;
      QPointer<ShellWindow> self(this);
      // The system call runs on the pool, so a slow file manager does not hold up the window. The
      // outcome is posted back, as notices and the clipboard belong to the window's thread.
      QThreadPool::globalInstance()->start([self, file, how] {
        auto r = system_open_run(file, how);
        QMetaObject::invokeMethod(
            self.data(),
            [self, file, how, r] {
              if (!self) return;
              auto n = system_open_complete(
                  file, how, r, [](const std::string& line) { std::fprintf(stderr, "%s", line.c_str()); });
              if (n && self->hooks_.notice_with_action)
                self->hooks_.notice_with_action(n->text, n->action, [copy = n->copy] {
                  // The text is held by value in the action, because the notice it came from is
                  // gone when the user presses it.
                  QGuiApplication::clipboard()->setText(QString::fromStdString(copy));
                });
            },
            Qt::QueuedConnection);
      });
    } else if (id == "menu-writer") {
      if (!d.has_body) return true;
      // The hand-off writes its own diagnostic lines; the user hears how it
      // ended, and whether 砚笺 is there is asked again.
      pool_then<EditorOpenResult>(
          this, [file] { return editor_hand_off(file); },
          [this, file](EditorOpenResult r) {
            if (auto n = editor_open_notice(r, file)) {
              // A notice without an action goes out as plain text. With one, the path is copied
              // when the user asks, and a further notice confirms it if the copy worked.
              if (n->action.empty()) {
                if (hooks_.notice) hooks_.notice(n->text);
              } else if (hooks_.notice_with_action) {
                hooks_.notice_with_action(n->text, n->action, [this, copy = n->copy] {
                  if (clipboard_copy_text(q(copy)) && hooks_.notice) hooks_.notice(kPathCopiedText);
                });
              }
            }
            if (hooks_.writer_probe) hooks_.writer_probe();
          });
    } else if (id == "menu-copy-path") {
      QGuiApplication::clipboard()->setText(q(file.string()));
    } else if (id == "menu-rename") {
      // The record is written whole; a save of the open record must land first.
      if (!biblio_.path.empty() && biblio_.form && biblio_.form->saving &&
          fs::path(biblio_.path).lexically_normal() == file.lexically_normal()) {
        if (hooks_.notice) hooks_.notice("文献信息正在保存，存好再改名。");
        return true;
      }
      OpsDialog r;
      r.kind = "rename";
      r.items = {doc_ref_from_row(d)};
      r.title = "重命名素材";
      r.body = "只改库里显示的名字，原件的文件名不变。";
      r.confirm = "重命名";
      // Both start as the present title, so confirming without an edit counts as no change.
      r.text = r.old_name = d.title;
      ops_ = std::move(r);
    } else if (id == "menu-trash" || id == "menu-move") {
      // A material still being converted is neither moved nor trashed. For a pick, one such row is
      // enough to refuse the whole operation.
      if (d.converting) return true;
      ops_open_items(id == "menu-trash" ? "trash" : "move", {doc_ref_from_row(d)}, false);
    }
  } else if (id == "process-layout" || id == "process-t2s") {
    if (pick_.kind != 0) return true;
    ProcessBusy busy;
    busy.tidying = s_.tidying || s_.tidy_pending;
    busy.batch_running = process_runs_.running_count() > 0;
    // The block reason is worked out again here, as a run may have started since the bar was
    // drawn.
    if (process_block_reason(pick_, busy)) return true;
    pick_process(id == "process-t2s");
  } else if (id == "pick-all") {
    page_pick_toggle(pick_, 0, materials_page_refs());
  } else if (id == "pick-cancel") {
    pick_clear(pick_);
  } else if (id == "pick-trash" || id == "pick-move") {
    bool converting =
        std::any_of(pick_.picked.begin(), pick_.picked.end(), [](const DocRef& r) { return r.converting; });
    if (converting) return true;
    ops_open_items(id == "pick-trash" ? "trash" : "move", pick_.picked, true);
  } else if (id == "pick-cite") {
    if (pick_.picked.empty()) return true;
    // The paths are absolute, so none reads as an option (the engine's
    // `item cite` takes no "--" before them).
    std::vector<std::string> args{"item", "cite", "--json"};
    for (const auto& r : pick_.picked) args.push_back(material_file(r.path.string()).string());
    // Each copy takes the next number. If a second is asked for before the first has answered, the
    // first answer no longer matches and leaves the clipboard alone.
    uint64_t gen = ++cite_many_gen_;
    engine_run(args, 60, [this, gen](std::optional<std::string> a, std::string f) {
      if (gen != cite_many_gen_) return;  // a newer copy was asked for
      // A failed run gives an empty object, so the text is empty too and one test below covers
      // both cases.
      auto j = a ? QJsonDocument::fromJson(QByteArray::fromStdString(*a)).object() : QJsonObject();
      QString text = j.value("text").toString();
      if (!a || text.isEmpty()) {
        if (hooks_.notice) hooks_.notice("参考文献表没出来：" + (a ? std::string("没有可复制的引文") : f));
        return;
      }
      QGuiApplication::clipboard()->setText(text);
      const auto entries = j.value("entries").toArray();
      size_t lacking = 0;
      for (const auto& e : entries)
        for (const auto& m : e.toObject().value("missing").toArray())
          if (m.toString() == "author" || m.toString() == "year") {
            // The break counts an entry once even when both are missing: lists of [author, year],
            // [year] and [title] give 2.
            ++lacking;
            break;
          }
      std::string style = j.value("style").toObject().value("name").toString().toStdString();
      // With three entries, one lacking and no style name this reads "已复制 3 条参考文献，其中 1 条缺作者或年份".
      std::string notice = "已复制 " + std::to_string(entries.size()) + " 条参考文献" +
                           (style.empty() ? "" : "（" + style + "）");
      if (lacking) notice += "，其中 " + std::to_string(lacking) + " 条缺作者或年份";
      if (hooks_.notice) hooks_.notice(notice);
    });
  } else if (id == "folder-menu") {
    FolderMenuInputs in;
    const auto& slot = s_.slot(shell::Load::Materials);
    if (slot.state == shell::LoadSlot::State::Loaded) {
      auto j = QJsonDocument::fromJson(QByteArray::fromStdString(slot.answer)).object();
      for (const auto& f : j.value("folder_choices").toArray())
        in.folders.emplace_back(f.toObject().value("name").toString().toStdString(),
                                static_cast<uint64_t>(f.toObject().value("count").toDouble()));
      // The total is passed on just when no filter is set, since a narrowed list's total would not
      // be that of the library.
      if (shell::materials_filter_of(s_).empty())
        in.total = static_cast<uint64_t>(j.value("total").toDouble());
    }
    in.filter_folder = s_.materials_folder;
    in.acted_folder = s_.materials_folder;
    w_->setProperty("folderMenu", entries_variant(folder_filter_menu(in)));
  } else if (id == "folder-pick") {
    // An empty argument removes the folder filter. Choosing the folder already in force reloads
    // nothing.
    std::optional<std::string> f = arg.empty() ? std::nullopt : std::optional<std::string>(arg);
    if (s_.materials_folder != f) {
      s_.materials_folder = f;
      materials_reload_top();
    }
  } else if (id == "folder-new" || id == "folder-rename" || id == "folder-trash") {
    // Renaming and trashing need a folder; a new one starts without.
    if (id != "folder-new" && arg.empty()) return true;
    OpsDialog d;
    d.kind = id;
    d.folder = arg;
    const std::string name = folder_display_name(arg);
    if (id == "folder-new") {
      d.title = "新建文件夹";
      d.confirm = "新建";
    } else if (id == "folder-rename") {
      d.title = "重命名「" + name + "」";
      // The box starts with the display name, while d.folder keeps the argument as given, which is
      // what varo is told.
      d.text = name;
      d.confirm = "改名";
    } else {
      d.title = "把「" + name + "」移到回收站？";
      d.body = "正在数里面的素材…";
      d.confirm = "移到回收站";
      // Keeps the confirm button from acting before the count is in.
      d.busy = true;
      // Counted first, so that the question says what goes with it.
      if (auto lib = library_text())
        engine_run(
            {"library", "folder-trash", *lib, arg, "--dry-run", "--json"}, 60,
            [this, arg, name](std::optional<std::string> a, std::string f) {
              // The count belongs to one question. If the dialog has gone, changed kind or names
              // another folder, the answer is dropped.
              if (!ops_ || ops_->kind != "folder-trash" || ops_->folder != arg) return;
              ops_->busy = false;
              if (!a) {
                ops_->body.clear();
                // The busy flag is already off, so after a failed count the folder can still be
                // trashed, just without the number.
                ops_->error = f;
                publish_pick();
                return;
              }
              auto n = static_cast<uint64_t>(
                  QJsonDocument::fromJson(QByteArray::fromStdString(*a)).object().value("docs").toDouble());
              ops_->title =
                  n > 0 ? "把「" + name + "」和里面的 " + std::to_string(n) + " 份素材一起移到回收站？"
                        : "把「" + name + "」移到回收站？";
              ops_->body = n > 0 ? "可在回收站里找回。" : "里面没有素材，可在回收站里找回。";
              publish_pick();
            });
    }
    ops_ = std::move(d);
  } else if (id == "ops-text") {
    if (ops_) ops_->text = arg;
  } else if (id == "ops-target") {
    // The folder that holds every material already is no target.
    if (ops_ && !ops_->busy && ops_->kind == "move" &&
        !shell::view::move_folder_current(arg, ops_moving_folders())) {
      ops_->target = arg;
      ops_->error.clear();
    }
  } else if (id == "ops-confirm") {
    ops_confirm();
  } else if (id == "ops-new-folder") {
    // 新建文件夹… of the move's folder list: the name is asked, then the
    // move comes back with the new folder chosen.
    if (!ops_ || ops_->busy || ops_->kind != "move") return true;
    OpsDialog d;
    d.kind = "folder-new";
    d.title = "新建文件夹";
    d.confirm = "新建";
    // What the move needs to come back travels in the new dialog: its items, where they came from
    // and the folders made so far. ops_ is replaced last, as these are read from it.
    d.items = ops_->items;
    d.from_pick = ops_->from_pick;
    d.made = ops_->made;
    d.return_to_move = true;
    ops_ = std::move(d);
  } else if (id == "ops-cancel") {
    // Cancelling the name box leads back to the move rather than closing everything. The folders
    // made earlier are put back, but no target is chosen.
    if (ops_ && !ops_->busy && ops_->return_to_move) {
      auto made = ops_->made;
      ops_open_items("move", ops_->items, ops_->from_pick);
      ops_->made = made;
    } else if (ops_ && !ops_->busy) {
      ops_.reset();
    }
  } else {
    return false;
  }
  // An estimate made for the earlier pick no longer fits once the number of rows or the mode has
  // changed.
  if (pick_.picked.size() != picked_before || pick_.kind != kind_before) batch_discard_estimate();
  // Written to both before publishing, so that pick_sync takes this change for the window's own
  // and keeps the pick.
  s_.pick_kind = pick_told_ = pick_.kind;
  publish_pick();
  return true;
}

}  // namespace varo_desktop
