// The Document page's path row: the path as shown, 复制 with its short
// "已复制" mark, and the folder opened in the file manager.
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantMap>

#include "desktop/app/shell_window.h"
#include "desktop/records/path_texts.h"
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

}  // namespace varo_desktop
