// Opening a document named by its path from elsewhere (a link in the reader,
// the tray's recent list, an activity row): the row already loaded, else
// looked up in the library; the bibliographic record fetched at a row's
// mouse press; and the reader's pending work dropped on a page switch.
#include <QThreadPool>

#include "desktop/app/shell_window.h"
#include "desktop/cli/library_list.h"
#include "desktop/cli/live.h"

namespace varo_desktop {

namespace act = shell::activity;
namespace fs = std::filesystem;

void ShellWindow::activity_open_doc(const std::string& given) {
  // A path below docs/ may come without the library in front (the tray's).
  fs::path full = given;
  if (full.is_relative() && library_) full = *library_ / "docs" / full;
  const std::string path = full.string();
  // Rows already on the Materials page answer at once.
  std::vector<records::Doc> rows;
  for (const auto& r : materials_page_refs()) {
    records::Doc d;
    d.path = material_file(r.path.string());
    rows.push_back(std::move(d));
  }
  if (const records::Doc* d = act::loaded_row(rows, path)) {
    act("doc-open", q(d->path.string()));
    return;
  }
  if (!library_) {
    // No library: nothing to open, and nothing pending stays behind.
    transient_.record.reset();
    return;
  }
  auto start = act::lookup_begin(lookup_generation_, transient_);
  QPointer<ShellWindow> self(this);
  QThreadPool::globalInstance()->start([self, library = *library_, path, start] {
    const fs::path docs = library / "docs";
    cli::PageLister list = [&](const cli::LibraryQuery& query, uint32_t page) {
      auto r = cli::library_list(library.string(), query, records::LibrarySort::Imported,
                                 records::LibraryGroup::None, page, "500", false, start.token);
      // Rows name their bodies below docs/.
      if (r.ok())
        for (auto& d : r.value().docs)
          if (d.path.is_relative()) d.path = docs / d.path;
      return r;
    };
    auto found = cli::library_find_by_path(docs, path, list);
    std::optional<std::string> opened, failure;
    if (found.ok() && found.value())
      opened = found.value()->path.string();
    else if (!found.ok())
      failure = cli::run_error_message(found.error(), 3);
    QMetaObject::invokeMethod(
        self.data(),
        [self, start, opened, failure] {
          if (!self || !act::lookup_settle(self->lookup_generation_, self->transient_, start.generation))
            return;  // a later lookup, or a page switch, since
          if (opened) {
            self->act("doc-open", q(*opened));
          } else if (self->hooks_.notice) {
            self->hooks_.notice(act::lookup_notice(failure));
          }
        },
        Qt::QueuedConnection);
  });
}

void ShellWindow::biblio_prefetch(const std::string& path) {
  std::optional<std::string> key;
  if (library_) key = library_->string();
  if (!act::prefetch_press(prefetch_, key, path, std::chrono::steady_clock::now())) return;
  auto slot = prefetch_->slot;
  auto token = prefetch_->token;
  QThreadPool::globalInstance()->start([slot, token, path] {
    auto r = cli::cli_run_json({"item", "show", path, "--json"}, 30, token);
    if (r.ok())
      slot->put(std::move(r.value().json));
    else
      slot->put(std::move(r.error()));
  });
}

}  // namespace varo_desktop
