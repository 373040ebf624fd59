// 开机时启动 on the Settings page's System card: the autostart entry read and
// changed on the thread pool, the row drawn from what was read.
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/system_open.h"
#include "desktop/upkeep/login_item.h"
#include "libs/platform/folders.h"

namespace varo_desktop {

namespace {

std::filesystem::path login_entry() { return upkeep::autostart_entry(platform::config_dir()); }

}  // namespace

void ShellWindow::publish_login() {
  // Read once the System card is on screen.
  if (login_state_ == 255 && !login_pending_ && s_.page == Page::Settings && settings_section_ == 0) {
    login_pending_ = true;
    pool_then<uint8_t>(
        this, [] { return upkeep::login_state_read(login_entry()); },
        [this](uint8_t state) {
          login_pending_ = false;
          login_state_ = state;
          publish();
        });
  }
  w_->setProperty("loginView", QVariantMap{{"state", int(login_state_)},
                                           {"pending", login_pending_},
                                           {"error", q(login_error_.value_or(""))}});
}

bool ShellWindow::login_act(const std::string& id, const std::string&) {
  if (id == "login-on" || id == "login-off") {
    const bool on = id == "login-on";
    if (login_pending_ || login_state_ > upkeep::kLoginDisabled) return true;
    if (on == (login_state_ != upkeep::kLoginOff)) return true;  // no change
    login_pending_ = true;
    login_error_.reset();
    pool_then<upkeep::LoginChange>(
        this, [on] { return upkeep::login_item_set(login_entry(), platform::current_exe(), on); },
        [this](const upkeep::LoginChange& c) {
          login_pending_ = false;
          if (c.state)
            login_state_ = *c.state;
          else
            login_error_ = c.error;
          publish();
        });
  } else if (id == "login-approve") {
    // The desktop's own start-up settings differ from one desktop to the
    // next: the folder of the entry is shown instead.
    pool_then<std::optional<std::string>>(
        this,
        [] {
          auto entry = login_entry();
          auto r = system_open_run(entry, Action::Reveal);
          auto f = system_open_failure_text(entry, Action::Reveal, r);
          return f ? std::optional<std::string>(f->first) : std::nullopt;
        },
        [](const std::optional<std::string>& line) {
          if (line) std::fprintf(stderr, "%s\n", line->c_str());
        });
  } else {
    return false;
  }
  publish_login();
  return true;
}

}  // namespace varo_desktop
