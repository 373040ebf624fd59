// The Shell's side of the tray: the work in progress and the documents
// added last, published for the tray's menu when they change, and the
// menu's commands that act on the window's pages.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <cstdio>
#include <filesystem>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/records/records.h"
#include "desktop/tray/clipboard.h"

namespace varo_desktop {

namespace fs = std::filesystem;

// publish_activity() calls this on every tick, so the list is compared first and the tray hears
// only of a change. Items waiting for the user are left out: the menu shows work that is running.
void ShellWindow::tray_publish_work(const std::vector<shell::ActivityItem>& items) {
  std::vector<tray::TrayWorkEntry> work;
  for (const auto& i : items)
    if (!i.waiting) work.push_back({i.key, i.title});
  if (work != tray_now_.work) {
    tray_now_.work = std::move(work);
    tray_tell();
  }
}

// The last state sent is kept beside the current one, and equal states send nothing. With no hook
// set, nothing is marked as told, so the first call after one appears still sends.
void ShellWindow::tray_tell() {
  if (hooks_.tray_state && tray_now_ != tray_told_) {
    tray_told_ = tray_now_;
    hooks_.tray_state(tray_now_);
  }
}

// Without a library the answer must come through start.now, because library_ is dereferenced
// straight after that branch. Otherwise the listing runs in the background, and its generation
// lets the settle step tell a late answer.
void ShellWindow::tray_recent_reload() {
  auto start = tray::tray_recent_reload(tray_loads_,
                                        library_ ? tray::LibraryPlace::Located : tray::LibraryPlace::None);
  if (start.now) {
    tray_now_.recent = *start.now;
    tray_tell();
    return;
  }
  fs::path lib = *library_;
  pool_then<std::variant<std::vector<tray::TrayRecentEntry>, std::string>>(
      this,
      [lib, token = start.token]() -> std::variant<std::vector<tray::TrayRecentEntry>, std::string> {
        auto r = cli::cli_run_json(tray::tray_recent_args(lib), 30, token);
        if (!r.ok()) return cli::run_error_message(r.error(), 3);
        try {
          // A listing that does not read becomes the text side of the variant, as a failed run
          // does, so the settle step has one kind of failure to handle.
          return tray::tray_recent_read(r.value().json);
        } catch (const records::ReadError& e) {
          return std::string(e.what());
        }
      },
      [this, g = *start.generation](const std::variant<std::vector<tray::TrayRecentEntry>, std::string>& r) {
        // The log line and the new state are separate results: a failure can be printed without
        // the menu being redrawn.
        auto done = tray::tray_recent_settle(tray_loads_, g, tray_now_.recent, r);
        if (done.log) std::fprintf(stderr, "%s\n", done.log->c_str());
        if (done.state) {
          tray_now_.recent = *done.state;
          tray_tell();
        }
      });
}

void ShellWindow::tray_command(const tray::TrayCommand& c) {
  using K = tray::TrayCommand::Kind;
  switch (c.kind) {
    case K::Clipboard: {
      // Addresses and files on the clipboard go to the Import page's queue.
      std::vector<tray::ClipEntry> item;
      // The clipboard may offer no data at all. Local files are taken as paths; a web address
      // among the URLs is not, and is read from the text instead.
      if (const QMimeData* m = QGuiApplication::clipboard()->mimeData()) {
        if (m->hasUrls()) {
          tray::ClipPaths paths;
          for (const auto& u : m->urls())
            if (u.isLocalFile()) paths.paths.push_back(u.toLocalFile().toStdString());
          if (!paths.paths.empty()) item.push_back(paths);
        }
        // A file manager's copy carries its paths as text too: read them once.
        if (m->hasText() && item.empty()) item.push_back(tray::ClipText{m->text().toStdString()});
      }
      QStringList inputs;
      for (const auto& c : tray::clipboard_import_candidates(item)) inputs << QString::fromStdString(c);
      if (inputs.isEmpty()) {
        if (hooks_.notice) hooks_.notice("剪贴板里没有网址或文件");
        return;
      }
      import_paths(inputs, true);
      return;
    }
    case K::Import:
      open_import();
      return;
    case K::Activity:
      go_to(Page::Import);
      s_.activity_open = true;
      // An empty key counts as none: the drawer then opens without a focused item.
      s_.activity_focus_item = c.key && !c.key->empty() ? c.key : std::nullopt;
      publish_activity();
      publish();
      return;
    case K::Recent:
      activity_open_doc(c.path.string());
      return;
    case K::Update:
      go_to(Page::Settings);
      settings_section_show(5);
      publish();
      return;
    default:
      return;
  }
}

}  // namespace varo_desktop
