// The keyboard-shortcut view of the Settings page: every key the desktop
// knows, grouped by where it works, from one fixed table.
#pragma once

#include <string>
#include <vector>

namespace varo_desktop::shell::settings {

struct ShortcutEntry {
  std::string keys;  // display labels joined by "、"
  std::string text;
};
struct ShortcutGroup {
  std::string heading;
  std::vector<ShortcutEntry> entries;
};
// The groups that hold a key on this platform, in display order.
std::vector<ShortcutGroup> shortcut_groups();
// The key caps of a keys text: split at every "、", empty parts kept (an
// empty text is one empty cap).
std::vector<std::string> shortcut_key_caps(const std::string& keys);

}  // namespace varo_desktop::shell::settings
