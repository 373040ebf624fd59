// The Settings page's System card: 开机时启动 (the autostart entry) and
// 命令行工具 (whether a terminal finds this copy's varo), both read afresh on
// the thread pool each time the Settings page is entered, and the start-at-
// sign-in change.
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/system_open.h"
#include "desktop/upkeep/system_probe.h"
#include "libs/platform/env.h"
#include "libs/platform/folders.h"

namespace varo_desktop {

namespace {

std::filesystem::path login_entry() { return upkeep::autostart_entry(platform::config_dir()); }

}  // namespace

void ShellWindow::system_refresh() {
  auto plan = upkeep::system_refresh(system_);
  if (plan.login)
    pool_then<uint8_t>(
        this, [] { return upkeep::login_state_read(login_entry(), platform::current_exe()); },
        [this, run = plan.run](uint8_t state) {
          if (upkeep::login_probe_apply(system_, run, state)) publish_login();
        });
  if (plan.cli)
    pool_then<CliPathState>(
        this,
        [] {
          return upkeep::cli_path_state(platform::current_exe(), platform::get_env("PATH").value_or(""));
        },
        [this, run = plan.run](const CliPathState& state) {
          if (upkeep::cli_probe_apply(system_, run, state)) publish_login();
        });
}

void ShellWindow::publish_login() {
  const auto row = upkeep::cli_row(system_.cli);
  w_->setProperty("loginView", QVariantMap{{"state", int(system_.login_state)},
                                           {"pending", system_.autostart_busy},
                                           {"error", q(system_.login_error.value_or(""))},
                                           {"cliHint", q(row.hint)},
                                           {"cliText", q(row.text)},
                                           {"cliButtonId", q(row.button_id)},
                                           {"cliButton", q(row.button)}});
}

bool ShellWindow::login_act(const std::string& id, const std::string&) {
  if (id == "login-on" || id == "login-off") {
    const bool on = id == "login-on";
    if (!upkeep::start_at_login_switch(system_, on)) return true;
    pool_then<upkeep::LoginChange>(
        this, [on] { return upkeep::login_item_set(login_entry(), platform::current_exe(), on); },
        [this](const upkeep::LoginChange& c) {
          if (auto line = upkeep::login_change_end(system_, c)) std::fprintf(stderr, "%s\n", line->c_str());
          system_refresh();  // the switch shows what is now stored
          publish_login();
        });
  } else if (id == "login-approve") {
    // The system's list of start-up apps: here the folder of the autostart
    // entries, opened with the desktop's file manager. A failure shows
    // nothing in the window.
    pool_then<std::optional<std::string>>(
        this,
        [] {
          auto target = upkeep::startup_apps_target(platform::config_dir());
          auto r = system_open_run(target, Action::Open);
          auto f = system_open_failure_text(target, Action::Open, r);
          return f ? std::optional<std::string>(f->first) : std::nullopt;
        },
        [](const std::optional<std::string>& line) {
          if (line) std::fprintf(stderr, "%s\n", line->c_str());
        });
  } else if (id == "cli-example-copy") {
    bool copied = clipboard_copy_text(QString::fromUtf8(upkeep::kCliExample));
    if (hooks_.notice)
      hooks_.notice(copied ? std::string(upkeep::kCliExampleCopied) : upkeep::cli_example_copy_failed());
  } else if (id == "cli-install") {
    // Installing for the terminal is the package's business here; the
    // button only stands until the state is known.
  } else {
    return false;
  }
  publish_login();
  return true;
}

}  // namespace varo_desktop
