/*
 * Builds menus as flat lists of MenuEntry values, top to bottom, from plain data the caller passes
 * in. Both menus share two small builders: a line of text is a disabled, label-only entry, while a
 * choice copies its id, argument and state from the caller. Nothing is kept between calls.
 */
#include "desktop/shell/view/popups.h"

#include "desktop/shell/doc_actions/doc_actions.h"

namespace varo_desktop::shell::view {

namespace {

MenuEntry popup_label(std::string text) {
  MenuEntry e;
  e.label = std::move(text);
  e.label_only = true;
  e.enabled = false;
  return e;
}

MenuEntry popup_choice(const SortGroupChoice& c) {
  MenuEntry e;
  e.id = c.id;
  e.label = c.label;
  e.arg = c.arg;
  e.enabled = c.enabled;
  e.checkable = true;
  e.checked = c.current;
  return e;
}

}  // namespace

std::vector<MenuEntry> export_menu_unavailable(const std::string& why) {
  std::vector<MenuEntry> out;
  out.push_back(popup_label(why));
  menu_separator(out);
  for (uint8_t f = 0; f < 6; ++f) {
    MenuEntry e;
    // The six entries share this id, so only `arg`, "0" to "5", tells the formats apart.
    e.id = "doc-export-off";
    e.arg = std::to_string(f);
    e.label = doc_actions::export_label(f);
    e.enabled = false;
    out.push_back(e);
  }
  return out;
}

std::vector<MenuEntry> sort_group_menu(const std::vector<SortGroupChoice>& sorts,
                                       const std::vector<SortGroupChoice>& groups) {
  std::vector<MenuEntry> out;
  out.push_back(popup_label("排序"));
  for (const auto& c : sorts) out.push_back(popup_choice(c));
  if (!groups.empty()) {
    menu_separator(out);
    out.push_back(popup_label("分组"));
    for (const auto& c : groups) out.push_back(popup_choice(c));
  }
  return out;
}

}  // namespace varo_desktop::shell::view
