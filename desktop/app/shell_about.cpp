// The About section: the version copied to the clipboard, the diagnostic
// logs opened or exported through varo, and the product's public pages.
#include <QClipboard>
#include <QGuiApplication>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/app/view_callbacks.h"
#include "desktop/keymap.h"
#include "desktop/shell/view/about.h"
#include "desktop/system_open.h"
#include "licence_summary.h"

namespace varo_desktop {

// Hands the window one map with the links and the export flag, and answers the ids the section's
// controls send. The view learns of logs_exporting_ only through publish_about, so it is published
// after a handled action and once more when an export ends. Log commands go through engine_run,
// whose callback gets either an answer or a failure text. An id that is not among those handled
// here returns false and changes nothing.
void ShellWindow::publish_about() {
  QVariantList links;
  for (const auto& l : shell::view::about_links(shell::view::public_pages(), kLicenceSummary))
    links.push_back(QVariantMap{{"id", q(l.id)}, {"label", q(l.label)}, {"url", q(l.url)}});
  w_->setProperty("aboutView", QVariantMap{{"links", links}, {"exporting", logs_exporting_}});
  // The reader's find button names the key that really opens the find bar.
  auto hint = shortcut_hint("orav::FindInDoc");
  w_->setProperty("findTip", q(hint ? "在本篇中查找（" + *hint + "）" : "在本篇中查找"));
}

bool ShellWindow::about_act(const std::string& id, const std::string& arg) {
  if (id == "about-version") {
    const std::string version = w_->property("version").toString().toStdString();
    const QString text = q(shell::view::version_text(version));
    auto* cb = QGuiApplication::clipboard();
    cb->setText(text);
    // The clipboard is read back, so the notice depends on whether the text really got there.
    if (hooks_.notice) hooks_.notice(shell::view::version_copy_notice(version, cb->text() == text));
  } else if (id == "about-logs-open") {
    engine_run({"log", "open", "--json"}, 30, [this](std::optional<std::string> a, std::string f) {
      if (a) return;
      std::fprintf(stderr, "日志文件夹没打开：%s\n", f.c_str());
      if (hooks_.notice) hooks_.notice(shell::view::kLogsOpenFailed);
    });
  } else if (id == "about-logs-export") {
    // A second press while an export is out counts as handled but starts no other run.
    if (logs_exporting_) return true;
    logs_exporting_ = true;
    engine_run({"log", "export", "--json"}, 120, [this](std::optional<std::string> a, std::string f) {
      // Cleared before the failure check, so an export that failed can be tried again. The publish
      // at the end of about_act belongs to the press; this later answer needs its own.
      logs_exporting_ = false;
      publish_about();
      if (!a) {
        std::fprintf(stderr, "日志没导出：%s\n", f.c_str());
        if (hooks_.notice) hooks_.notice(shell::view::kLogsExportFailed);
        return;
      }
      auto done = shell::view::log_export_done(*a);
      if (hooks_.notice) hooks_.notice(done.notice);
      // The reveal runs on the pool with its own copy of the path, so the window does not wait for
      // it.
      if (done.file)
        QThreadPool::globalInstance()->start([file = std::filesystem::path(*done.file)] {
          auto r = system_open_run(file, Action::Reveal);
          if (auto t = system_open_failure_text(file, Action::Reveal, r))
            std::fprintf(stderr, "%s\n", t->first.c_str());
        });
    });
  } else if (id == "about-link") {
    // Only the addresses of this build open, whatever the view hands over.
    for (const auto& l : shell::view::about_links(shell::view::public_pages(), kLicenceSummary))
      if (l.id == arg) open_captured_url(l.url);
  } else {
    return false;
  }
  publish_about();
  return true;
}

}  // namespace varo_desktop
