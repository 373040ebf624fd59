// The desktop's keyboard shortcuts and their display labels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop {

struct KeyBinding {
  std::string action;  // "orav::Quit", "input::Paste", ...
  std::string keystroke;
  std::optional<std::string> context;
};

// The part of a "macOS|other" key text this platform uses; a text without a bar
// is taken whole.
std::string platform_keys(std::string_view keys);
// One group of the key map; bindings without a key here are left out.
std::vector<KeyBinding> build_key_map(bool early);
// The label of the key bound to an action on this platform ("orav::FindInDoc"
// → "Ctrl+F"), for tooltips; none when the action has no key here.
std::optional<std::string> shortcut_hint(std::string_view action);
// "ctrl-shift-c" → "Ctrl+Shift+C".
std::string keystroke_label(std::string_view keystroke);
// The same in the words a key-sequence parser reads: "alt-left" → "Alt+Left".
std::string keystroke_sequence(std::string_view keystroke);

}  // namespace varo_desktop
