// The Document page's compare view (对照原件): the original's pages, rendered
// by `varo render-pages` a batch at a time as their places come into view,
// beside the text.
#include <QCoreApplication>
#include <QThreadPool>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"

namespace varo_desktop {

namespace pg = shell::pages;

namespace {
std::filesystem::path pages_root() {
  return pg::pages_root_for(std::filesystem::temp_directory_path(),
                            static_cast<uint64_t>(QCoreApplication::applicationPid()));
}
}  // namespace

void ShellWindow::pages_reset() {
  // Another document: its pages go to a folder of their own, and an answer
  // still coming for the old one is dropped by the generation. The old
  // document's pictures go (a batch still being written is ended first).
  ++doc_generation_;
  if (pages_token_) pages_token_->cancel();
  if (pages_) {
    QThreadPool::globalInstance()->start([dir = pages_->pages_dir] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);  // a folder left behind goes with the run's root
    });
  }
  pages_.reset();
  pages_token_.reset();
  w_->setProperty("docCompare", false);
  pages_publish();
}

pg::Comparable ShellWindow::pages_comparable() const {
  pg::Comparable c;
  if (!open_row_) return c;
  c.has_body = open_row_->has_body;
  c.original = open_row_->original_path ? open_row_->original_path : open_row_->original;
  c.pages_viewable = open_row_->pages_viewable;
  return c;
}

void ShellWindow::pages_start(const pg::LoadAsk& ask) {
  if (!pages_) return;
  pages_token_ = cli::new_token();
  QPointer<ShellWindow> self(this);
  const uint64_t gen = doc_generation_;
  auto token = pages_token_;
  auto args = ask.sizes ? pg::page_sizes_args(pages_->original)
                        : pg::page_range_args(pages_->original, pages_->pages_dir, ask.first, ask.last);
  const uint64_t secs = ask.sizes ? pg::kSizesSecs : pg::kRangeSecs;
  QThreadPool::globalInstance()->start([self, args = std::move(args), secs, token, gen, ask] {
    auto run = cli::cli_run_json(args, secs, token);
    // Both answers are read here, off the window's thread.
    std::optional<cli::Result<std::vector<std::optional<float>>>> sizes;
    std::optional<cli::Result<pg::RangeAnswer>> range;
    if (ask.sizes)
      sizes = run.ok() ? pg::page_sizes_read(run.value().json)
                       : cli::Result<std::vector<std::optional<float>>>(run.error());
    else
      range = run.ok() ? pg::page_range_read(run.value().json, ask.first, ask.last)
                       : cli::Result<pg::RangeAnswer>(run.error());
    QMetaObject::invokeMethod(
        self.data(),
        [self, gen, sizes = std::move(sizes), range = std::move(range)] {
          if (!self) return;
          auto fx = sizes ? pg::page_sizes_apply(self->pages_, self->doc_generation_, gen, *sizes)
                          : pg::page_range_apply(self->pages_, self->doc_generation_, gen, *range);
          if (!fx.applied) return;  // another document since: no redraw
          if (self->pages_token_) self->pages_token_->cancel();
          self->pages_token_.reset();
          if (fx.diagnostic) std::fprintf(stderr, "%s\n", fx.diagnostic->c_str());
          self->pages_apply_effects(fx.reset, fx.scroll_to, fx.ask);
        },
        Qt::QueuedConnection);
  });
}

void ShellWindow::pages_apply_effects(bool reset, std::optional<size_t> scroll_to,
                                      std::optional<pg::LoadAsk> ask) {
  // The list's scroll moves by a jump the view carries out; a reset
  // brings it back to the top unless a place is restored with it.
  if (reset || scroll_to) {
    ++pages_jump_serial_;
    pages_jump_to_ = scroll_to.value_or(0);
  }
  if (ask) pages_start(*ask);
  pages_publish();
}

void ShellWindow::pages_publish() {
  QVariantMap m;
  m["offered"] = [&] {
    auto c = pages_comparable();
    return c.has_body && c.original && c.pages_viewable;
  }();
  if (pages_) {
    const auto& l = pages_->list;
    QVariantList images;
    for (const auto& s : l.page_slots)
      images << (s.image ? QUrl::fromLocalFile(q(s.image->string())).toString() : QString());
    m["images"] = images;
    m["aspect"] = static_cast<double>(pg::compare_aspect(l));
    if (l.error) m["error"] = q(*l.error);
    m["jump"] =
        QVariantList{static_cast<qulonglong>(pages_jump_serial_), static_cast<qulonglong>(pages_jump_to_)};
  }
  w_->setProperty("docPages", m);
}

void ShellWindow::pages_cleanup() {
  std::error_code ec;
  std::filesystem::remove_all(pages_root(), ec);  // nothing to tell at exit
}

bool ShellWindow::pages_act(const std::string& id, const std::string& arg) {
  if (id == "doc-preview" || id == "doc-source") {
    // Leaving the compare view keeps its pages for the way back.
    w_->setProperty("docCompare", false);
    return false;  // the reader's own switch follows
  }
  if (id == "doc-aside" && w_->property("docCompare").toBool()) return true;  // folded while comparing
  if (id == "doc-original") {
    std::filesystem::path dir =
        pg::pages_dir_for(std::filesystem::temp_directory_path(),
                          static_cast<uint64_t>(QCoreApplication::applicationPid()), doc_generation_);
    auto fx = pg::original_pages_open(pages_, pages_comparable(),
                                      document::reader_place(document_model_->reader()), dir);
    if (!fx.shown) return true;
    w_->setProperty("docCompare", true);
    w_->setProperty("docSourceView", false);
    pages_apply_effects(false, fx.scroll_to, fx.ask);
    return true;
  }
  if (id == "doc-page-need") {
    // A placeholder came into view: its page and the next few.
    uint32_t page = static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 10));
    if (auto ask = pg::page_cache_load(pages_, page)) {
      pages_start(*ask);
      pages_publish();
    }
    return true;
  }
  return false;
}

}  // namespace varo_desktop
