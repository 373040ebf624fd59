// The Document page's path row: the path as shown, 复制 with its short
// "已复制" mark, and the folder opened in the file manager; and a version of
// the material moved to the recycle bin from its chip's menu.
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/cli/library_list.h"
#include "desktop/records/path_texts.h"
#include "desktop/shell/doc_actions/doc_actions.h"
#include "desktop/shell/ops/organise.h"
#include "desktop/shell/view/doc_props.h"

namespace varo_desktop {

namespace dp = shell::view;

bool clipboard_copy_text(const QString& text) {
  QClipboard* c = QGuiApplication::clipboard();
  if (!c) return false;
  c->setText(text);
  return c->text() == text;
}

void ShellWindow::publish_doc_path() {
  if (!w_) return;
  const std::string& path = biblio_.path;
  w_->setProperty(
      "docPath",
      QVariantMap{{"text", q(path.empty() ? std::string() : records::path_text(path))},
                  {"copyLabel", q(dp::copy_mark_label(path_copied_at_, std::chrono::steady_clock::now()))}});
}

bool ShellWindow::doc_path_act(const std::string& id, const std::string& arg) {
  if (id == "doc-path-open") {
    act("doc-more-reveal", q(arg));
    return true;
  }
  if (id != "doc-path-copy") return false;
  if (biblio_.path.empty()) return true;
  const auto now = std::chrono::steady_clock::now();
  bool copied = clipboard_copy_text(q(records::path_text(biblio_.path)));
  if (auto notice = dp::copy_mark_set(path_copied_at_, copied, now)) {
    if (hooks_.notice) hooks_.notice(*notice);
  } else {
    // The mark goes a second later, unless a newer copy took it over.
    QTimer::singleShot(dp::kCopyMarkFor, this, [this, now] {
      if (dp::copy_mark_clear(path_copied_at_, now)) publish_doc_path();
    });
  }
  publish_doc_path();
  return true;
}

bool ShellWindow::version_trash(const std::string& arg) {
  if (!library_ || !open_row_) return true;
  size_t i = 0;
  try {
    i = std::stoul(arg);
  } catch (const std::exception&) {
    return true;  // not a chip's index
  }
  auto chips = shell::doc_actions::version_chips(open_row_->sidecars, shown_version_);
  if (i == 0 || i >= chips.size()) return true;  // the body itself is not a version
  const std::filesystem::path version = chips[i].path;
  const std::string label = chips[i].label, body = biblio_.path;
  engine_run({"library", "trash", library_->string(), version.string(), "--json"}, 80,
             [this, version, label, body](std::optional<std::string> a, std::string f) {
               namespace so = shell::ops;
               if (!a) {
                 std::fprintf(stderr, "%s", so::version_trash_diagnostic(f).c_str());
                 if (hooks_.notice) hooks_.notice(so::version_trash_failed_text(f));
                 return;
               }
               std::vector<so::ItemRow> rows;
               try {
                 rows = so::item_rows_read(*a);
               } catch (const std::exception& e) {
                 std::fprintf(stderr, "%s", so::version_trash_diagnostic(e.what()).c_str());
                 if (hooks_.notice) hooks_.notice(so::version_trash_failed_text(e.what()));
                 return;
               }
               auto split = so::item_rows_split({{version.string(), label}}, rows, false);
               if (rows.empty()) return;  // no answer for it: nothing to say
               if (!split.failed.empty()) {
                 if (hooks_.notice) hooks_.notice(split.reasons[0]);
                 return;
               }
               // The reader showing that version goes back to the body.
               if (biblio_.path == body) {
                 if (shown_version_ && cli::same_path(*shown_version_, version))
                   document_act("doc-version-back", "");
                 doc_row_load();
               }
               if (hooks_.notice) hooks_.notice(so::version_trashed_text(label));
             });
  return true;
}

}  // namespace varo_desktop
