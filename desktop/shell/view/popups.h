// The popup menus whose entries follow one shape whatever the page: the
// export menu while exporting cannot run, and a page's sort-and-group menu.
#pragma once

#include <string>
#include <vector>

#include "desktop/shell/view/pick.h"

namespace varo_desktop::shell::view {

// Why exporting cannot run as a line of text, then the six formats it
// would offer, none of them enabled (ids "doc-export-off-0" to "-5").
std::vector<MenuEntry> export_menu_unavailable(const std::string& why);

struct SortGroupChoice {
  std::string id, label, arg;  // a choice hands `arg` to the action `id`
  bool current = false;
  bool enabled = true;
};
// "排序" and the sort choices; then, only when there are group choices, a
// separator, "分组" and the group choices. The current choice is checked.
std::vector<MenuEntry> sort_group_menu(const std::vector<SortGroupChoice>& sorts,
                                       const std::vector<SortGroupChoice>& groups);

}  // namespace varo_desktop::shell::view
