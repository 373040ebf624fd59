// The list pick on the Import page: a link handed over as a list page is
// listed by varo on the pool, its entries offered for picking, the picked
// ones (or a link that is no list) queued in the Feeder.
#include <QJsonDocument>
#include <QTimer>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/records/recipe_summary.h"

namespace varo_desktop {

namespace lp = shell::list_pick;
using nlohmann::json;

void ShellWindow::list_pick_begin(const std::string& link, bool from_box) {
  auto run = lp::list_pick_start(list_pick_, link, lp::Clock::now());
  if (!run) return;
  // Quick readings show nothing; a slow one shows its row after 0.3 s.
  QTimer::singleShot(300, this, [this] { publish_list_pick(); });
  pool_then<lp::Outcome>(
      this, [link, token = run->token] { return lp::list_pick_job(link, token); },
      [this, link, from_box, g = run->generation](const lp::Outcome& out) {
        std::optional<std::string> submitted, box;
        if (from_box) submitted = link, box = link_text_;
        auto a = lp::list_pick_apply(list_pick_, g, out, submitted, box);
        if (!a.found) return;
        if (a.log) std::fprintf(stderr, "%s\n", a.log->c_str());
        if (a.to_queue) import_add({QString::fromStdString(link)});
        // The box still holding the link is done with it; an edit made
        // meanwhile is the user's and stays.
        if (a.link_box) {
          ++link_clear_;
          link_text_.clear();
          publish_feeder();
        }
        publish_list_pick();
      });
  publish_list_pick();
}

void ShellWindow::webclip_take_pending(const std::string& link) {
  if (s_.page != Page::Import) go_to(Page::Import);
  list_pick_begin(link);
}

bool ShellWindow::list_handover_ready() const {
  return shell::dialog_pick(shell::dialog_candidates(s_)) == shell::Dialog::None && !s_.move_running &&
         !s_.tidying;
}

bool ShellWindow::list_pick_act(const std::string& id, const std::string& arg) {
  if (id == "list-pick-link") {
    // A link to read as a list page (the web-clip service's hand-over).
    std::string link = records::unicode_trim(arg);
    if (!link.empty()) webclip_take_pending(link);
    return true;
  } else if (id == "list-reading-stop") {
    lp::list_pick_stop(list_pick_);
  } else if (id == "list-dismiss") {
    lp::list_pick_dismiss(list_pick_);
  } else if (id == "list-entry") {
    char* end = nullptr;
    unsigned long i = std::strtoul(arg.c_str(), &end, 10);
    if (arg.empty() || *end) return true;
    lp::list_pick_toggle(list_pick_, i);
  } else if (id == "list-import") {
    QStringList links;
    for (const auto& e : lp::list_pick_take(list_pick_)) links << QString::fromStdString(e.url);
    if (!links.isEmpty()) import_add(links);
  } else {
    return false;
  }
  publish_list_pick();
  return true;
}

void ShellWindow::publish_list_pick() {
  json v = lp::list_slot_view(list_pick_, lp::Clock::now());
  w_->setProperty("listSlot", QJsonDocument::fromJson(QByteArray::fromStdString(json::array({v}).dump()))
                                  .toVariant()
                                  .toList()
                                  .value(0));
  w_->setProperty("listHint", QString::fromStdString(list_pick_.hint.value_or("")));
}

}  // namespace varo_desktop
