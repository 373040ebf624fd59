#include "desktop/app/updater_window.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include <cstdio>

#include "desktop/cli/run.h"
#include "desktop/startup.h"

namespace varo_desktop {

namespace fs = std::filesystem;

UpdaterWindow::UpdaterWindow(QQuickWindow* window, updater::Updater& updates) : w_(window), u_(updates) {
  connect(&receiver_, &QTimer::timeout, this, [this] {
    if (!u_.running) return receiver_.stop();
    auto channel = u_.running->channel;
    auto taken = channel->take();
    bool closed = channel->sender_closed();
    if (taken.empty() && !closed) return;
    if (updater::updater_receive(u_, taken, closed)) {
      receiver_.stop();
      if (worker_.joinable()) worker_.join();
    }
    publish();
  });
  publish();
}

UpdaterWindow::~UpdaterWindow() {
  if (u_.running) u_.running->token->cancel();
  if (worker_.joinable()) worker_.join();
}

void UpdaterWindow::check(bool manual) {
  auto in = updater::updater_begin_check(u_, manual, cli::kDesktopVersion);
  publish();
  if (!in) return;
  if (worker_.joinable()) worker_.join();
  updater::CheckSetup setup;
  setup.source = updater::update_source_default();
  fs::path exe = QCoreApplication::applicationDirPath().toStdString();
  setup.installed = updater::installed_copy_dir(exe);
  setup.data_root = []() -> std::variant<fs::path, std::string> {
    auto r = config_data_root(15);
    if (r.root) return *r.root;
    return r.error;
  };
  setup.diagnostic = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  worker_ = std::thread([in = *in, setup] { updater::update_check_body(in, setup); });
  receiver_.start(200);
}

void UpdaterWindow::act() {
  using SK = updater::UpdaterState::Kind;
  switch (u_.state.kind) {
    case SK::Blocked:
      QDesktopServices::openUrl(
          QUrl(QString::fromStdString(updater::update_source_default().base + "download")));
      return;
    case SK::ReadyToRestart:
      // Installing on quit runs the Windows installer; this build keeps the
      // verified download and says so in the row.
      return;
    case SK::Checking:
    case SK::Downloading:
    case SK::Installing:
      return;
    default:
      check(true);
  }
}

void UpdaterWindow::publish() {
  auto row = updater::update_row(u_.state);
  w_->setProperty("updateRow", QVariantMap{{"status", QString::fromStdString(row.status.value_or(""))},
                                           {"button", QString::fromStdString(row.button.value_or(""))}});
  if (on_change) on_change();
}

}  // namespace varo_desktop
