// Loads that follow others a while later: the index re-checks of the
// Materials and Home answers, and the reload after a library change. Each
// use keeps one counter (shell/delayed.h): only the latest scheduling acts.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "desktop/app/shell_window.h"

namespace varo_desktop {

void ShellWindow::delayed(shell::Delayed d, std::chrono::milliseconds after, std::function<void()> action) {
  uint64_t expected = shell::delayed_schedule(delayed_, d);
  QTimer::singleShot(after, this, [this, d, expected, action = std::move(action)] {
    if (shell::delayed_due(delayed_, d, expected)) action();
  });
}

void ShellWindow::reload_if_shown(Page p, shell::LoadOrigin origin) {
  if (s_.page != p) return;
  start_load(p == Page::Home ? shell::Load::Home : shell::Load::Materials, origin);
  publish();
}

void ShellWindow::load_follow_up(shell::Load l) {
  if (l == shell::Load::Account && shell::account_refresh_done(account_refresh_))
    start_load(shell::Load::Account);
  if (l != shell::Load::Materials && l != shell::Load::Home) return;
  const auto& slot = s_.slot(l);
  if (slot.state != shell::LoadSlot::State::Loaded) return;
  auto f =
      QJsonDocument::fromJson(QByteArray::fromStdString(slot.answer)).object().value("follow_up").toObject();
  if (f.isEmpty()) return;
  // A stale index needs nothing more here: every settle the page started
  // asks the sync for a run, at the sync's own pace.
  if (!f.value("delay_ms").isDouble()) return;
  const Page page = l == shell::Load::Home ? Page::Home : Page::Materials;
  delayed(l == shell::Load::Home ? shell::Delayed::HomeRetry : shell::Delayed::MaterialsRecheck,
          std::chrono::milliseconds(static_cast<int64_t>(f.value("delay_ms").toDouble())),
          // The index's own re-checks ask for no index run when they settle.
          [this, page] { reload_if_shown(page, shell::LoadOrigin::Index); });
}

void ShellWindow::library_views_refresh_later() {
  using namespace std::chrono_literals;
  delayed(shell::Delayed::MaterialsRefreshLater, 300ms, [this] {
    start_load(shell::Load::Materials);
    publish();
  });
  delayed(shell::Delayed::HomeRefreshLater, 300ms,
          [this] { reload_if_shown(Page::Home, shell::LoadOrigin::Page); });
}

}  // namespace varo_desktop
