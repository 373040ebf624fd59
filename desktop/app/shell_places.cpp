// The folder pickers of the Settings page's location card: where the
// library moves to (the move flow asks first, as for a typed folder) and
// where exports go (`config export-dir`).
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/system_open.h"

namespace varo_desktop {

namespace fs = std::filesystem;

// Returns at once on both paths; the answer reaches chosen later from the event loop, so a
// caller's lambda must own what it needs. Cancelling the dialog never calls chosen, while a probe
// can hand it an empty string, which is why callers test for empty.
void ShellWindow::folder_dialog(const std::string& title, const std::string& accept,
                                const std::optional<std::filesystem::path>& start,
                                std::function<void(std::string)> chosen) {
  // Tests answer the dialog through the window's probe.
  if (auto picked = probe_pick_take()) {
    const QString probed = *picked;
    // The zero timer lets this call return before chosen runs, the same order as with the real
    // dialog. Using this as context drops the call if the window is destroyed first.
    QTimer::singleShot(0, this, [chosen, p = probed.toStdString()] { chosen(p); });
    return;
  }
  auto* d = new QFileDialog(nullptr, q(title), start ? q(start->string()) : QString());
  // The dialog has no parent to delete it, so it must free itself on closing.
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly, true);
  d->setLabelText(QFileDialog::Accept, q(accept));
  connect(d, &QFileDialog::fileSelected, this, [chosen](const QString& p) { chosen(p.toStdString()); });
  d->open();
}

// Reads the export folder from the engine. Each call raises gen, and an answer carrying an older
// gen is dropped, so with two reads in flight only the later one may write the state: 0 while
// reading, 1 when read, 2 when failed.
void ShellWindow::export_place_reload() {
  export_place_.state = 0;
  uint64_t gen = ++export_place_.gen;
  engine_run(
      {"config", "export-dir", "--json"}, 30, [this, gen](std::optional<std::string> a, std::string f) {
        if (gen != export_place_.gen) return;
        // An answer that isn't a JSON object yields an empty object, so it fails the isString test
        // below along with an answer that lacks the key.
        auto o = a ? QJsonDocument::fromJson(QByteArray::fromStdString(*a)).object() : QJsonObject();
        if (!a || !o.value("export_dir").isString()) {
          std::fprintf(stderr, "导出目录没读到：%s\n", (a ? *a : f).c_str());
          export_place_.state = 2;
          // With an answer in hand the trouble is its format, hence the version hint; without one
          // the runner's own failure text is shown.
          export_place_.error = a ? "可能版本不匹配，请将 varo 更新到最新版" : f;
          return;
        }
        export_place_.state = 1;
        export_place_.path = o.value("export_dir").toString().toStdString();
        // A missing flag counts as the default place, which leaves export_dir_ empty.
        export_place_.is_default = o.value("is_default").toBool(true);
        // The word tables' save dialog starts there too.
        export_dir_ = export_place_.is_default ? std::nullopt
                                               : std::optional<std::filesystem::path>(export_place_.path);
      });
}

void ShellWindow::library_place_reload() {
  library_place_.state = 0;
  // Noted before the read starts, and kept if it fails: publish_places compares it with the open
  // library, so a failed read isn't repeated on every publish.
  library_place_.for_path = library_ ? library_->string() : "";
  uint64_t gen = ++library_place_.gen;
  engine_run({"library", "where", "--json"}, 30, [this, gen](std::optional<std::string> a, std::string f) {
    if (gen != library_place_.gen) return;
    library_place_.loc = a ? shell::settings::library_location_read(*a) : std::nullopt;
    library_place_.state = library_place_.loc ? 1 : 2;
    // The row still shows the open library's folder, without its tag.
    if (!library_place_.loc) std::fprintf(stderr, "库的位置没读到：%s\n", (a ? *a : f).c_str());
    publish_places();
  });
}

namespace {

// Both the library row and the exports row go through this one shape, so a changed key affects
// both.
QVariantMap place_row_map(const shell::settings::PlaceRow& r) {
  return {{"title", q(r.title)},    {"openId", q(r.open_id)}, {"gearId", q(r.gear_id)},
          {"pickId", q(r.pick_id)}, {"homeId", q(r.home_id)}, {"path", q(r.path)},
          {"tag", q(r.tag)},        {"enabled", r.enabled},   {"expanded", r.expanded},
          {"restore", r.restore}};
}

}  // namespace

// An open batch isn't counted here; the move and tidy inputs carry it separately as batch_open.
bool ShellWindow::library_work_running() const {
  if (!running_work().empty() || process_runs_.running_count() > 0 || !processing_.empty()) return true;
  if (ai_panel_ && ai_panel::ai_busy(*ai_panel_)) return true;
  return biblio_.form && biblio_.form->saving;
}

// Empty means nothing stands in the way of a move; otherwise it holds the reason, which
// publish_places hands on to the notes.
std::optional<std::string> ShellWindow::library_move_blocked() const {
  return shell::move_refusal(move_inputs());
}

shell::MoveInputs ShellWindow::move_inputs() const {
  shell::MoveInputs in;
  const auto& place = s_.slot(shell::Load::Place);
  // A library whose folder is gone has no record to carry an identity:
  // what it allows is the switch to where it is now.
  const bool gone = library_place_.state == 1 && library_place_.loc && !library_place_.loc->is_library;
  // False only when the place answer has loaded and has no string id. The test is on raw text:
  // "library_id":"a1" matches, "library_id":null doesn't. Until the slot has loaded, the library
  // gets the benefit of the doubt.
  in.library_known = gone || place.state != shell::LoadSlot::State::Loaded ||
                     place.answer.find("\"library_id\":\"") != std::string::npos;
  in.busy = library_work_running();
  in.batch_open = batch_ && shell::batch_busy(*batch_);
  in.unsaved = std::any_of(s_.unsaved.begin(), s_.unsaved.end(), [](const auto& u) { return u.has_value(); });
  return in;
}

// Pushes the location card's state to the window and starts reads that are due. The reads start
// only while the card's section of Settings is showing; the properties are set on every call.
void ShellWindow::publish_places() {
  if (s_.page == Page::Settings && settings_section_ == 0) {
    // 255 means never read. A failed read sits at 2, so publishing alone doesn't retry it.
    if (export_place_.state == 255) export_place_reload();
    const std::string open = library_ ? library_->string() : "";
    // If the library changes during a read, state 0 holds back a second one. When the old answer
    // lands, its publish comes back here, finds for_path differs from the open path and reads
    // again.
    if (library_ && library_place_.state != 0 && library_place_.for_path != open) library_place_reload();
  }
  w_->setProperty("exportPlace", QVariantMap{{"state", int(export_place_.state)},
                                             {"path", q(export_place_.path)},
                                             {"kind", export_place_.is_default ? "桌面" : "自定义"},
                                             {"isDefault", export_place_.is_default},
                                             {"busy", export_place_.busy},
                                             {"error", q(export_place_.error)}});
  const bool moving = s_.move_running || location_busy_;
  const auto blocked = library_move_blocked();
  // Outside state 1 the row gets no location and falls back on the open library's path, even if
  // loc still holds an earlier answer.
  const auto& loc = library_place_.state == 1 ? library_place_.loc : std::nullopt;
  auto lib = shell::settings::library_place_row(loc, library_ ? library_->string() : "", !blocked && !moving,
                                                place_gears_.library);
  auto ex = shell::settings::export_place_row(export_place_.path, export_place_.is_default,
                                              !moving && !export_place_.busy, place_gears_.exports);
  shell::TidyInputs tidy_in;
  // Wider than the move's busy: a pending or running move, or a busy location, also holds back a
  // tidy.
  tidy_in.busy = library_work_running() || location_busy_ || s_.move_pending || s_.move_running;
  tidy_in.batch_open = batch_ && shell::batch_busy(*batch_);
  tidy_in.unsaved =
      std::any_of(s_.unsaved.begin(), s_.unsaved.end(), [](const auto& u) { return u.has_value(); });
  const auto tidy_blocked = shell::tidy_refusal(tidy_in);
  auto tidy =
      shell::settings::tidy_row(library_ ? s_.tidy_offer : 2, tidy_row_kept_,
                                tidy_busy_ || s_.tidying || s_.tidy_pending, tidy_blocked.has_value());
  // The tidy's reason is listed only while its row is shown and no tidy is pending.
  QStringList notes;
  for (const auto& n : shell::settings::place_notes(
           loc, blocked, tidy.shown && !s_.tidy_pending ? tidy_blocked : std::nullopt))
    notes << q(n);
  // Until its place is first read, the library's row says so.
  const bool reading =
      library_ && !library_place_.loc && (library_place_.state == 0 || library_place_.state == 255);
  // A later reload keeps the earlier loc, so the line doesn't fall back to opening each time; a
  // failed read, at state 2, counts as ready too.
  auto line = shell::settings::place_line(
      reading ? shell::settings::LibraryOpen::Opening : shell::settings::LibraryOpen::Ready,
      library_.has_value());
  w_->setProperty("placeRows", QVariantMap{{"library", place_row_map(lib)},
                                           {"line", line ? q(line->text) : QString()},
                                           {"exports", place_row_map(ex)},
                                           {"hasLibrary", library_.has_value()},
                                           {"tidy", QVariantMap{{"shown", tidy.shown},
                                                                {"enabled", tidy.enabled},
                                                                {"hint", q(shell::settings::kTidyHint)}}},
                                           {"notes", notes}});
}

// True means the id was dealt with, even when a guard made it do nothing; false leaves it to
// others.
bool ShellWindow::places_act(const std::string& id, const std::string&) {
  if (id == "tidy-start" || id == "tidy-go") {
    // A tidy begun while the library needed one keeps its row for the outcome.
    if (s_.tidy_offer == 1) tidy_row_kept_ = true;
    return false;  // the frame starts it
  }
  if (shell::settings::place_gear_flip(place_gears_, id)) {
    // Drawn again with the part open or shut; nothing else changes.
  } else if (id == "lib-place-open" || id == "export-place-open") {
    fs::path folder =
        id == "lib-place-open" ? (library_ ? *library_ : fs::path()) : fs::path(export_place_.path);
    // No open library, or an export path not yet read, gives an empty folder and nothing to open.
    if (folder.empty()) return true;
    pool_then<HandOffResult>(
        this, [folder] { return system_open_run(folder, Action::Open); },
        [this, folder](const HandOffResult& r) {
          if (auto f = system_open_failure_text(folder, Action::Open, r); f && hooks_.notice)
            hooks_.notice(f->second);
        });
    return true;
  } else if (id == "lib-place-pick") {
    if (location_busy_ || s_.move_running || s_.move_pending || !library_) return true;
    const auto& loc = library_place_.state == 1 ? library_place_.loc : std::nullopt;
    // The dialog starts in the folder that holds the library: for /a/b/lib it opens at /a/b.
    folder_dialog("把库搬到哪里", shell::settings::library_pick_accept(loc), library_->parent_path(),
                  [this](std::string path) {
                    if (path.empty()) return;
                    // The picked folder goes the typed folder's way: a plan, then the question.
                    move_dest_ = path;
                    move_start(false);
                    publish();
                  });
  } else if (id == "lib-place-home") {
    const auto& loc = library_place_.state == 1 ? library_place_.loc : std::nullopt;
    if (!loc || loc->is_default) return true;  // already at home
    move_start(true);
  } else if (id == "export-place-pick" || id == "export-place-home") {
    if (export_place_.busy || s_.move_running) return true;
    // Shared by both export buttons. busy is set before the engine runs, so the guard above
    // refuses a second change until the first has answered.
    auto set = [this](std::vector<std::string> args) {
      export_place_.busy = true;
      export_place_.error.clear();
      engine_run(std::move(args), 30, [this](std::optional<std::string> a, std::string f) {
        export_place_.busy = false;
        if (!a) export_place_.error = "导出位置没改成：" + f;
        // Reads back what the engine now holds, after success or failure alike. The reload leaves
        // error alone unless it fails itself, so a message set just above survives a good read.
        export_place_reload();
      });
    };
    if (id == "export-place-home") {
      set({"config", "export-dir", "--default", "--json"});
    } else {
      std::optional<std::filesystem::path> start;
      if (!export_place_.path.empty()) start = std::filesystem::path(export_place_.path);
      // set is captured by copy because the choice arrives after places_act has returned.
      folder_dialog("导出到哪里", "放在这里", start, [set](std::string path) {
        if (!path.empty()) set({"config", "export-dir", path, "--json"});
      });
    }
  } else {
    return false;
  }
  publish_places();
  return true;
}

}  // namespace varo_desktop
