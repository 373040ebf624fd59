// 保存原件 on the Settings page: read from varo when the section shows,
// changed through varo when the switch flips (the state and its rules are
// in shell/settings/originals.h).
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"

namespace varo_desktop {

namespace {
void originals_log(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }
}  // namespace

// No run starts when originals_read_start gives nothing. Otherwise its value g travels with the
// job and comes back to originals_read_apply, which matches the answer to the state it was asked
// from.
void ShellWindow::originals_read() {
  auto g = shell::settings::originals_read_start(originals_);
  if (!g) return;
  pool_then<cli::Result<cli::OriginalMode>>(
      this, [] { return shell::settings::originals_job(std::nullopt, std::nullopt); },
      [this, g = *g](const cli::Result<cli::OriginalMode>& r) {
        shell::settings::originals_read_apply(originals_, g, r, originals_log);
        publish_originals();
      });
}

// Without a row the property becomes an empty map, so "shown" is missing rather than false.
void ShellWindow::publish_originals() {
  QVariantMap v;
  if (auto row = shell::settings::originals_row(originals_))
    v = QVariantMap{{"shown", true},        {"control", row->control},
                    {"on", row->on},        {"pending", row->pending},
                    {"hint", q(row->hint)}, {"message", q(row->message.value_or(""))}};
  w_->setProperty("originalsRow", v);
}

// Takes just the two switch ids and leaves others to the next handler.
bool ShellWindow::originals_act(const std::string& id) {
  if (id != "originals-on" && id != "originals-off") return false;
  const bool keep = id == "originals-on";
  auto g = shell::settings::keep_originals_switch(originals_, keep);
  // With nothing returned no job is started. With g, the job gets the wanted value, where
  // originals_read passes none.
  if (g)
    pool_then<cli::Result<cli::OriginalMode>>(
        this, [keep] { return shell::settings::originals_job(keep, std::nullopt); },
        [this, g = *g](const cli::Result<cli::OriginalMode>& r) {
          shell::settings::originals_set_apply(originals_, g, r, originals_log);
          publish_originals();
        });
  // Published before the answer comes, so the row can show the change as pending; the answer
  // publishes it again.
  publish_originals();
  return true;
}

}  // namespace varo_desktop
