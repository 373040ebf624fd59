/*
 * Drives update checks and the install from the window thread, with the shared Updater as the
 * state. check starts a worker thread, a timer drains the worker's channel into the Updater, and
 * publish shows the result on the window. act and banner_act turn button presses into a check, a
 * page in the browser or the install. The Updater and the window are held by reference and
 * pointer, so both must outlive this object.
 */
#include "desktop/app/updater_window.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/cli/run.h"
#include "desktop/startup.h"
#include "desktop/updater/install.h"

#include <QProcess>

namespace varo_desktop {

namespace fs = std::filesystem;

// The timer is connected but not started here; check starts it. The closing publish gives the
// window its row before any check has run.
UpdaterWindow::UpdaterWindow(QQuickWindow* window, updater::Updater& updates) : w_(window), u_(updates) {
  connect(&receiver_, &QTimer::timeout, this, [this] {
    if (!u_.running) return receiver_.stop();
    auto channel = u_.running->channel;
    auto taken = channel->take();
    bool closed = channel->sender_closed();
    if (taken.empty() && !closed) return;
    // A true answer ends the polling, and the worker is joined here on the window thread.
    if (updater::updater_receive(u_, taken, closed)) {
      receiver_.stop();
      if (worker_.joinable()) worker_.join();
    }
    publish();
  });
  publish();
}

UpdaterWindow::~UpdaterWindow() {
  // Cancelling comes before the join, which would otherwise wait for the check to run its full
  // course. The join is needed because destroying a joinable std::thread terminates the program.
  if (u_.running) u_.running->token->cancel();
  if (worker_.joinable()) worker_.join();
}

void UpdaterWindow::check(bool manual) {
  auto in = updater::updater_begin_check(u_, manual, cli::kDesktopVersion);
  publish();
  if (!in) return;
  // Assigning to a std::thread that is still joinable terminates the program, so an earlier worker
  // is joined before a new one takes its place.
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
  // The thread captures copies and not this, so it reaches the window's side through what
  // updater_begin_check handed out.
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
      install_and_quit();
      return;
    case SK::Checking:
    case SK::Downloading:
    case SK::Installing:
      return;
    default:
      check(true);
  }
}

namespace {

// The installer runs on after the program has quit: detached, its streams on
// the null device.
std::error_code start_installer(const fs::path& program, const std::vector<std::string>& args) {
  // The download was checked against the manifest's digest just before;
  // here a program needs its execute bit to start at all.
  std::error_code ec;
  // Adds the one bit and keeps the others: mode 0644 becomes 0744.
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return ec;
  QProcess p;
  p.setProgram(QString::fromStdString(program.string()));
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  p.setArguments(list);
  p.setWorkingDirectory(QString::fromStdString(program.parent_path().string()));
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  // startDetached reports failure as a plain false, so one fixed error code stands for whatever
  // went wrong.
  if (!p.startDetached()) return std::make_error_code(std::errc::no_such_file_or_directory);
  return {};
}

}  // namespace

void UpdaterWindow::install_and_quit() {
  auto r = updater::install_ready_update(u_, cli::kDesktopVersion, start_installer);
  if (std::holds_alternative<updater::Done>(r)) {
    if (quit_now) quit_now();
    return;
  }
  publish();
}

void UpdaterWindow::detect_failed_install() {
  pool_then<std::optional<updater::FailedInstall>>(
      this,
      []() -> std::optional<updater::FailedInstall> {
        // Runs on the pool and captures nothing; without a data root the answer is the same as for
        // no failed install.
        auto r = config_data_root(15);
        if (!r.root) return std::nullopt;
        return updater::detect_failed_install(*r.root / "updates", fs::file_time_type::clock::now(),
                                              cli::kDesktopVersion);
      },
      [this](std::optional<updater::FailedInstall> found) {
        if (!found) return;
        u_.last_install_failed = std::move(found);
        publish();
      });
}

void UpdaterWindow::banners(shell::BannerInputs& in) const {
  if (u_.last_install_failed) {
    in.failed_version = u_.last_install_failed->to;
    in.install_log = u_.last_install_failed->setup_log.has_value();
  }
  if (u_.state.kind == updater::UpdaterState::Kind::Blocked)
    in.blocked = std::make_pair(u_.state.version, static_cast<int>(u_.state.error.kind));
  // Passed on beside the blocked version; the two are not compared here.
  in.dismissed_version = u_.dismissed_version;
}

// True means the id belongs to the updater. The two branches that just open something return
// early, as they change no state that would need publishing.
bool UpdaterWindow::banner_act(const std::string& id) {
  if (id == "update-failed-retry") {
    updater::updater_dismiss_failed_install(u_);
    check(true);
  } else if (id == "update-failed-close") {
    updater::updater_dismiss_failed_install(u_);
  } else if (id == "update-failed-log") {
    if (u_.last_install_failed && u_.last_install_failed->setup_log)
      QDesktopServices::openUrl(
          QUrl::fromLocalFile(QString::fromStdString(u_.last_install_failed->setup_log->string())));
    return true;
  } else if (id == "update-blocked-open") {
    QDesktopServices::openUrl(
        QUrl(QString::fromStdString(updater::update_source_default().base + "download")));
    return true;
  } else if (id == "update-blocked-close") {
    // The state may have moved on since the bar was drawn, so the version is taken only while it
    // is still Blocked.
    if (u_.state.kind == updater::UpdaterState::Kind::Blocked) u_.dismissed_version = u_.state.version;
  } else {
    return false;
  }
  publish();
  return true;
}

void UpdaterWindow::publish() {
  auto row = updater::update_row(u_.state);
  w_->setProperty("updateRow", QVariantMap{{"status", QString::fromStdString(row.status.value_or(""))},
                                           {"button", QString::fromStdString(row.button.value_or(""))}});
  // Called after the property is set, so a listener finds the new row in place.
  if (on_change) on_change();
}

}  // namespace varo_desktop
