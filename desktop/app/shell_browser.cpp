// The Settings page's browser-extension section: the browsers paired with
// the web-clip service, revoked or reconnected through varo, and the
// unpacked extension varo prepares for installing by hand.
#include <QDateTime>
#include <QPointer>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>
#include <memory>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/answer_calls.h"
#include "desktop/system_open.h"

namespace varo_desktop {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void ShellWindow::paired_load() {
  uint64_t run = upkeep::paired_reload(paired_);
  using Paired = cli::Result<std::vector<records::PairedBrowser>>;
  pool_then<Paired>(
      this, [] { return cli::paired_browsers_query(cli::new_token()); },
      [this, run](const Paired& r) {
        if (upkeep::paired_apply(paired_, run, r)) publish_browser();
      });
  publish_browser();
}

bool ShellWindow::browser_act(const std::string& id, const std::string& arg) {
  if (id == "clip-unpair" || id == "clip-reconnect") {
    if (paired_.edit_busy) return true;
    const records::PairedBrowser* found = nullptr;
    for (const auto& b : paired_.browsers)
      if (b.id == arg) found = &b;
    if (!found) return true;
    bool reconnect = id == "clip-reconnect";
    paired_.edit_busy = true;
    paired_.notice.reset();
    pool_then<cli::Result<bool>>(
        this, [arg, reconnect] { return upkeep::pairing_edit(arg, reconnect); },
        [this, b = *found, reconnect](const cli::Result<bool>& r) {
          upkeep::pairing_edit_apply(paired_, b, reconnect, r);
          paired_load();
        });
  } else if (id == "clip-paired-retry") {
    paired_load();
    return true;
  } else if (id == "clip-ext-pack") {
    if (!upkeep::ext_pack_start(ext_pack_)) return true;
    pool_then<cli::Result<upkeep::Extension>>(
        this, [] { return upkeep::ext_pack_job(); },
        [this](const cli::Result<upkeep::Extension>& r) {
          std::string line;
          auto reveal = upkeep::ext_pack_finish(ext_pack_, r, line);
          if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
          if (reveal) {
            std::filesystem::path dir = *reveal;
            // The file manager opens in the background; a failure is a notice.
            pool_then<HandOffResult>(
                this, [dir] { return system_open_run(dir, Action::Reveal); },
                [this, dir](const HandOffResult& h) {
                  if (auto f = system_open_failure_text(dir, Action::Reveal, h)) {
                    std::fprintf(stderr, "%s\n", f->first.c_str());
                    if (hooks_.notice) hooks_.notice(f->second);
                  }
                });
          }
          publish_browser();
        });
  } else if (id == "clip-ext-steps") {
    ext_pack_.steps_open = !ext_pack_.steps_open;
  } else {
    return false;
  }
  publish_browser();
  return true;
}

void ShellWindow::publish_browser() {
  QVariantMap v;
  const char* states[] = {"absent", "loading", "loaded", "failed"};
  v["state"] = states[static_cast<int>(paired_.state)];
  v["failure"] = q(paired_.failure);
  v["editBusy"] = paired_.edit_busy;
  v["notice"] = q(paired_.notice.value_or(""));
  QVariantList rows;
  for (const auto& b : paired_.browsers) {
    auto r = upkeep::paired_row(b, QDateTime::currentDateTime().offsetFromUtc());
    rows.push_back(QVariantMap{{"id", q(r.id)},
                               {"name", q(r.name)},
                               {"state", q(r.state)},
                               {"detail", q(r.detail)},
                               {"action", q(r.action)},
                               {"actionLabel", q(r.action_label)}});
  }
  v["rows"] = rows;
  const char* packs[] = {"idle", "preparing", "ready", "failed"};
  v["pack"] = packs[static_cast<int>(ext_pack_.state)];
  v["packDir"] = q(ext_pack_.ready.dir);
  v["packVersion"] = q(ext_pack_.ready.version);
  v["packHint"] = q(upkeep::ext_reload_hint(ext_pack_.ready).value_or(""));
  v["packFailure"] = q(ext_pack_.failure);
  v["stepsOpen"] = ext_pack_.steps_open;
  w_->setProperty("browserView", v);
}

}  // namespace varo_desktop
