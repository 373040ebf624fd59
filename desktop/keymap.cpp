/*
 * Holds the shortcut tables and turns their key texts into bindings, tooltip labels and
 * key-sequence text. Each table text has a macOS half and a half for other platforms around a bar,
 * and platform_keys picks the second, so a row with nothing after the bar gives no binding and no
 * hint. Labels are all built by keystroke_label; keystroke_sequence starts from such a label and
 * swaps the final key name for one a parser knows.
 */
#include "desktop/keymap.h"

#include <cstring>

namespace varo_desktop {
namespace {

struct Row {
  const char* action;
  // "macOS|other"; nothing after the bar means the action has no key here.
  const char* keys;
  // Split at a bar in the same way: "|!Input" is "!Input" here, while "Shell" without a bar is
  // taken whole.
  const char* context;  // nullptr: none
};

constexpr Row kMain[] = {
    {"orav::Quit", "cmd-q|ctrl-q", nullptr},
    {"orav::Hide", "cmd-h|", nullptr},
    {"orav::CloseWindow", "cmd-w|ctrl-w", nullptr},
    {"orav::Minimize", "cmd-m|", nullptr},
    {"input::Paste", "cmd-v|ctrl-v", nullptr},
    {"orav::OpenSearch", "cmd-k|ctrl-k", nullptr},
    {"orav::FindInDoc", "cmd-f|ctrl-f", nullptr},
    {"orav::FindNext", "cmd-g|f3", nullptr},
    {"orav::FindPrev", "cmd-shift-g|shift-f3", nullptr},
    {"orav::GoBack", "cmd-[|alt-left", "|!Input"},
    {"orav::Save", "cmd-s|ctrl-s", nullptr},
    {"orav::CopyCitation", "cmd-shift-c|ctrl-shift-c", nullptr},
    {"orav::OpenSettings", "cmd-,|ctrl-,", nullptr},
    {"orav::OpenImport", "cmd-o|ctrl-o", nullptr},
};
constexpr Row kEarly[] = {{"input::SelectAll", "cmd-a|ctrl-a", "Shell"}};

}  // namespace

std::string platform_keys(std::string_view keys) {
  auto bar = keys.find('|');
  return std::string(bar == std::string_view::npos ? keys : keys.substr(bar + 1));
}

std::vector<KeyBinding> build_key_map(bool early) {
  std::vector<KeyBinding> out;
  auto add = [&](const Row& r) {
    std::string keys = platform_keys(r.keys);
    if (keys.empty()) return;
    std::optional<std::string> ctx;
    if (r.context) {
      // An empty half leaves the binding without a context instead of giving it an empty one.
      std::string c = platform_keys(r.context);
      if (!c.empty()) ctx = c;
    }
    out.push_back({r.action, keys, ctx});
  };
  if (early)
    for (const auto& r : kEarly) add(r);
  else
    for (const auto& r : kMain) add(r);
  return out;
}

// Searches the main table before the early one. A row without a key here is passed over, so a
// later row for the same action could still supply the hint.
std::optional<std::string> shortcut_hint(std::string_view action) {
  auto find = [&](const auto& rows) -> std::optional<std::string> {
    for (const auto& r : rows) {
      if (action != r.action) continue;
      std::string keys = platform_keys(r.keys);
      if (keys.empty()) continue;
      std::string label = keystroke_label(keys);
      if (label.empty()) return std::nullopt;
      return label;
    }
    return std::nullopt;
  };
  if (auto h = find(kMain)) return h;
  return find(kEarly);
}

std::string keystroke_sequence(std::string_view keystroke) {
  // The label's words, but the key names a key-sequence parser reads.
  std::string label = keystroke_label(keystroke);
  static const std::pair<const char*, const char*> kNames[] = {
      {"↑", "Up"}, {"↓", "Down"}, {"←", "Left"}, {"→", "Right"}, {"空格", "Space"}, {"Enter", "Return"}};
  for (const auto& [from, to] : kNames) {
    // Replaces a name only at the very end, where the key stands: "Alt+←" becomes "Alt+Left".
    // strlen counts bytes, which suits the multi-byte arrows.
    auto at = label.rfind(from);
    if (at != std::string::npos && at + std::strlen(from) == label.size()) return label.substr(0, at) + to;
  }
  return label;
}

std::string keystroke_label(std::string_view keystroke) {
  std::vector<std::string> parts;
  size_t i = 0;
  for (;;) {
    size_t j = keystroke.find('-', i);
    parts.emplace_back(keystroke.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // The last piece is the key, even if it names a modifier: "ctrl" alone becomes "CTRL".
  std::string key = parts.back();
  parts.pop_back();
  static const std::pair<const char*, const char*> kKeys[] = {
      {"up", "↑"},
      {"down", "↓"},
      {"left", "←"},
      {"right", "→"},
      {"tab", "Tab"},
      {"end", "End"},
      {"home", "Home"},
      {"enter", "Enter"},
      {"space", "空格"},
      {"click", "点击"},
      {"escape", "Esc"},
      {"delete", "Del"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"backspace", "Backspace"},
      {"", ""},
  };
  std::string label;
  bool known = false;
  for (const auto& [k, l] : kKeys)
    if (key == k) {
      label = l;
      known = true;
    }
  if (!known) {
    // Keys outside the table are shown in ASCII capitals, so "f3" gives "F3" and "," stays as it
    // is.
    label = key;
    for (char& c : label)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string out;
  auto has = [&](const char* m) {
    for (const auto& p : parts)
      if (p == m) return true;
    return false;
  };
  // Walks the modifiers in a fixed order, so "shift-ctrl-c" also gives "Ctrl+Shift+C". A repeated
  // modifier appears once and an unknown one is dropped.
  for (const auto& [m, word] :
       {std::pair{"ctrl", "Ctrl"}, {"alt", "Alt"}, {"shift", "Shift"}, {"cmd", "Win"}})
    if (has(m)) out += std::string(word) + "+";
  return out + label;
}

}  // namespace varo_desktop
