// The Topics page's pick mode: 选择 in its header bar, a check on each tile
// or row, and the pick bar with 全选本页, 移到回收站 and 完成. The picks and
// the bar's rules are the other list pages' own (shell/view/pick).
#include <QVariant>

#include <nlohmann/json.hpp>

#include "desktop/app/shell_window.h"
#include "desktop/shell/make/make.h"

namespace varo_desktop {

using nlohmann::json;

std::vector<shell::view::DocRef> ShellWindow::topics_page_refs() const {
  std::vector<shell::view::DocRef> out;
  const auto& slot = s_.slot(shell::Load::Topics);
  if (slot.state != shell::LoadSlot::State::Loaded) return out;
  json v = json::parse(slot.answer, nullptr, false);
  // The slot holds the page as drawn: its groups' members in page order.
  if (!v.is_object() || !v.contains("groups") || !v["groups"].is_array()) return out;
  for (const auto& g : v["groups"]) {
    if (!g.is_object() || !g.contains("members") || !g["members"].is_array()) continue;
    for (const auto& t : g["members"]) {
      if (!t.is_object() || !t.contains("path") || !t["path"].is_string()) continue;
      shell::view::DocRef r;
      r.path = t["path"].get<std::string>();
      r.kind = 2;
      r.title = t.value("title", "");
      r.body = r.path.string();
      out.push_back(std::move(r));
    }
  }
  return out;
}

bool ShellWindow::topics_pick_act(const std::string& id, const std::string& arg) {
  using namespace shell::view;
  const bool on_topics = s_.page == Page::Topics;
  if (!on_topics) return false;
  if (id == "pick-toggle") {
    const bool was = pick_.kind == 2;
    pick_clear(pick_);
    if (!was) pick_.kind = 2;
  } else if (id == "topic-pick") {
    auto page = topics_page_refs();
    auto it = std::find_if(page.begin(), page.end(), [&](const DocRef& r) { return r.path == arg; });
    if (it == page.end()) return true;  // a row of a page no longer shown
    pick_toggle(pick_, 2, *it);
  } else if (pick_.kind == 2 && id == "pick-all") {
    page_pick_toggle(pick_, 2, topics_page_refs());
  } else if (pick_.kind == 2 && id == "pick-cancel") {
    pick_clear(pick_);
  } else if (pick_.kind == 2 && id == "pick-trash") {
    if (pick_.picked.empty()) return true;
    ops_open_items("trash", pick_.picked, true);
    // The dialog speaks of topics, which go with their chapters.
    ops_->title = pick_.picked.size() == 1
                      ? "把专题「" + pick_.picked[0].title + "」移到回收站？"
                      : "把 " + std::to_string(pick_.picked.size()) + " 个专题移到回收站？";
    ops_->body = "专题的章节会一起移过去，可在回收站里找回。";
  } else {
    return false;
  }
  publish();
  return true;
}

void ShellWindow::publish_topics_pick() {
  using namespace shell::view;
  QVariantMap v;
  const bool on = pick_.kind == 2 && s_.page == Page::Topics;
  v["on"] = on;
  v["toggle"] = QString::fromStdString(shell::make::pick_toggle_label(pick_.kind, 2));
  QVariantList picked;
  if (pick_.kind == 2)
    for (const auto& r : pick_.picked) picked.push_back(QString::fromStdString(r.path.string()));
  v["picked"] = picked;
  if (on) {
    PickBarInputs in;
    in.page = topics_page_refs();
    v["label"] = QString::fromStdString(pick_count_label(pick_, 2));
    QVariantList buttons;
    for (const auto& b : pick_bar_buttons(pick_, 2, in))
      buttons.push_back(QVariantMap{{"id", QString::fromStdString(b.id)},
                                    {"label", QString::fromStdString(b.label)},
                                    {"enabled", b.enabled},
                                    {"tip", QString::fromStdString(b.tip)}});
    v["buttons"] = buttons;
  }
  w_->setProperty("topicsPick", v);
}

}  // namespace varo_desktop
