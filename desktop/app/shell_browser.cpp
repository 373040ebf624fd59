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
#include "desktop/shell/view/library.h"
#include "desktop/system_open.h"
#include "desktop/webclip/native_host.h"

namespace varo_desktop {

// Loads the paired browsers in the background, turns button and row ids into actions, and gives
// the page a single map to draw from. Jobs go through pool_then: the first callback does the work,
// the second brings the answer back into paired_ or ext_pack_, and publish_browser then rebuilds
// the whole browserView property from those members. An edit never patches the list itself; its
// completion calls paired_load, so the rows come from a new query. browser_act returns true for an
// id it has dealt with and false for one it does not know.
void ShellWindow::paired_load() {
  // The run number goes out with the query and comes back to paired_apply, which decides by it
  // whether this answer still counts. Only an applied answer is published.
  uint64_t run = upkeep::paired_reload(paired_);
  using Paired = cli::Result<std::vector<records::PairedBrowser>>;
  pool_then<Paired>(
      this, [] { return cli::paired_browsers_query(cli::new_token()); },
      [this, run](const Paired& r) {
        if (upkeep::paired_apply(paired_, run, r)) publish_browser();
      });
  // Published before the answer is in, so the page shows the state paired_reload has just set.
  publish_browser();
}

bool ShellWindow::browser_act(const std::string& id, const std::string& arg) {
  // Strips a prefix to get the browser's id: "clip-revoke-b7" gives "b7". The bare prefix gives an
  // empty string, not nullopt, and is left to the lookup in edit.
  auto row_id = [&](const char* prefix) -> std::optional<std::string> {
    const std::string p = prefix;
    if (id.rfind(p, 0) != 0) return std::nullopt;
    return id.substr(p.size());
  };
  auto edit = [&](const std::string& browser, bool reconnect) {
    bool known = false;
    // The id must belong to a listed browser before pairing_edit_start is asked, so an unknown id
    // cannot begin an edit.
    for (const auto& b : paired_.browsers) known = known || b.id == browser;
    if (!known || !upkeep::pairing_edit_start(paired_)) return;
    pool_then<cli::Result<bool>>(
        this, [browser, reconnect] { return upkeep::pairing_edit(browser, reconnect); },
        [this, reconnect](const cli::Result<bool>& r) {
          std::string line;
          upkeep::pairing_edit_apply(paired_, reconnect, r, line);
          if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
          // A browser connected again wants the service running.
          if (r.ok() && reconnect && hooks_.clip_start && hooks_.clip_case &&
              hooks_.clip_case() != upkeep::ClipCase::Running &&
              hooks_.clip_case() != upkeep::ClipCase::Starting)
            hooks_.clip_start();
          // Runs after a failed edit too, so the list shows what is really paired. It publishes by
          // itself, which is why this callback does not.
          paired_load();
        });
  };
  if (auto b = row_id("clip-revoke-")) {
    edit(*b, false);
  } else if (auto b = row_id("clip-reconnect-")) {
    edit(*b, true);
  } else if (auto b = row_id("clip-origin-")) {
    upkeep::pair_details_toggle(paired_, *b);
  } else if (id == "clip-paired-retry") {
    paired_load();
    return true;
  } else if (id == "clip-service-start") {
    if (hooks_.clip_start) hooks_.clip_start();
  } else if (id == "clip-port-go") {
    // A missing hook counts as a refusal, so the port is marked invalid unless the hook exists and
    // accepts the text.
    clip_port_invalid_ = !(hooks_.clip_port_apply && hooks_.clip_port_apply(arg));
  } else if (id == "clip-port-edit") {
    // Typing again clears the mark. With no mark there is nothing to redraw, so most keystrokes
    // skip the publish.
    if (!clip_port_invalid_) return true;
    clip_port_invalid_ = false;
  } else if (id == "clip-ext-chrome" || id == "clip-ext-edge" || id == "clip-ext-firefox") {
    for (const auto& link : webclip::kStoreLinks)
      if (id == link.id && hooks_.open_url) hooks_.open_url(link.url);
    // The newly installed extension looks for its host at once.
    if (hooks_.clip_host_refresh) hooks_.clip_host_refresh(2);
    return true;
  } else if (id == "clip-ext-manual") {
    ext_pack_.manual_open = !ext_pack_.manual_open;
  } else if (id == "clip-ext-pack") {
    if (!upkeep::ext_pack_start(ext_pack_)) return true;
    pool_then<cli::Result<upkeep::Extension>>(
        this, [] { return upkeep::ext_pack_job(); },
        [this](const cli::Result<upkeep::Extension>& r) {
          std::string line;
          auto reveal = upkeep::ext_pack_finish(ext_pack_, r, line);
          if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
          if (reveal) {
            // Copied out because reveal is local to this callback, while both lambdas below
            // outlive it.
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
  } else {
    return false;
  }
  publish_browser();
  return true;
}

void ShellWindow::publish_browser() {
  QVariantMap v;
  // Indexed by the number of the state, the first two sharing "loading"; value 2 gives "loaded". A
  // state added or moved in the enum needs the same change here.
  const char* states[] = {"loading", "loading", "loaded", "failed"};
  v["state"] = states[static_cast<int>(paired_.state)];
  v["failed"] = q(upkeep::paired_failed_text(paired_.failure));
  v["empty"] = q(upkeep::kPairedEmpty);
  v["editBusy"] = paired_.edit_busy;
  auto outcome = upkeep::pair_outcome_line(paired_);
  v["outcome"] = q(outcome ? outcome->text : "");
  v["outcomeTone"] = q(outcome ? outcome->tone : "");
  // Read once, so all rows are labelled against the same moment.
  const int64_t now = QDateTime::currentSecsSinceEpoch();
  auto label = [now](uint64_t secs) { return shell::view::local_time_label(secs, now); };
  QVariantList rows;
  for (const auto& b : paired_.browsers) {
    auto r = upkeep::paired_row(b, label, paired_.details_id == b.id);
    rows.push_back(QVariantMap{{"id", q(r.id)},
                               {"name", q(r.name)},
                               {"revoked", r.revoked},
                               {"timeLine", q(r.time_line)},
                               {"detailsLabel", q(r.details_label)},
                               {"originLine", q(r.origin_line)}});
  }
  v["rows"] = rows;
  // Without a clip_case hook the service is shown as not running.
  auto status = upkeep::clip_status_row(hooks_.clip_case ? hooks_.clip_case() : upkeep::ClipCase::NotRunning,
                                        upkeep::paired_connected(paired_));
  v["status"] = q(status.text);
  v["statusTone"] = q(status.tone);
  v["startButton"] = status.start_button;
  v["portRow"] = status.port_row;
  v["portInvalid"] = clip_port_invalid_;
  QVariantList stores;
  for (const auto& link : webclip::kStoreLinks) stores << QVariantMap{{"id", link.id}, {"title", link.title}};
  v["stores"] = stores;
  v["manualOpen"] = ext_pack_.manual_open;
  auto [pack_label, pack_enabled] = upkeep::ext_pack_button(ext_pack_);
  v["packLabel"] = q(pack_label);
  v["packEnabled"] = pack_enabled;
  auto line = upkeep::ext_pack_line(ext_pack_);
  v["packLine"] = q(line ? line->text : "");
  v["packLineTone"] = q(line ? line->tone : "");
  w_->setProperty("browserView", v);
}

}  // namespace varo_desktop
