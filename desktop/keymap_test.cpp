/*
 * Checks the key tables as seen on a platform that uses the half after the bar, then the display
 * labels, the parser words and the tooltip hints. The expected values are tied to the table rows,
 * so adding, removing or reordering rows can mean changing the counts and indexes here.
 */
#include "desktop/keymap.h"

#include <gtest/gtest.h>

namespace varo_desktop {
namespace {

TEST(KeyMap, GroupsOnThisPlatform) {
  auto main = build_key_map(false);
  // 14 rows in the main table, less Hide and Minimize, which have nothing after the bar.
  ASSERT_EQ(main.size(), 12u);
  EXPECT_EQ(main[0].action, "orav::Quit");
  EXPECT_EQ(main[0].keystroke, "ctrl-q");
  EXPECT_EQ(main[1].action, "orav::CloseWindow") << "Hide has no key here";
  for (const auto& b : main) EXPECT_NE(b.action, "orav::Minimize");
  auto back =
      std::find_if(main.begin(), main.end(), [](const KeyBinding& b) { return b.action == "orav::GoBack"; });
  ASSERT_NE(back, main.end());
  EXPECT_EQ(back->keystroke, "alt-left");
  // Fails as well if the context is missing, since an empty optional never equals a string.
  EXPECT_EQ(back->context, "!Input");
  auto early = build_key_map(true);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].keystroke, "ctrl-a");
  EXPECT_EQ(early[0].context, "Shell");
  EXPECT_EQ(platform_keys("cmd-h|"), "");
  EXPECT_EQ(platform_keys("f5"), "f5");
}

TEST(KeyMap, Labels) {
  // Covers modifier order, a repeated modifier, an unknown one ("hyper"), and a modifier standing
  // alone as the key.
  const std::pair<const char*, const char*> cases[] = {
      {"ctrl-shift-c", "Ctrl+Shift+C"},
      {"shift-ctrl-c", "Ctrl+Shift+C"},
      {"alt-left", "Alt+←"},
      {"shift-f3", "Shift+F3"},
      {"f3", "F3"},
      {"ctrl-,", "Ctrl+,"},
      {"cmd-k", "Win+K"},
      {"ctrl-click", "Ctrl+点击"},
      {"space", "空格"},
      {"ctrl--", "Ctrl+"},
      {"", ""},
      {"ctrl", "CTRL"},
      {"ctrl-ctrl-x", "Ctrl+X"},
      {"hyper-x", "X"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(keystroke_label(in), out) << in;
}

// The window binds its keys by these words; an arrow's label would not
// parse as a key.
TEST(KeyMap, SequenceWordsOfTheBindings) {
  const std::pair<const char*, const char*> cases[] = {{"alt-left", "Alt+Left"},
                                                       {"ctrl-,", "Ctrl+,"},
                                                       {"shift-f3", "Shift+F3"},
                                                       {"ctrl-k", "Ctrl+K"},
                                                       {"space", "Space"},
                                                       {"ctrl-enter", "Ctrl+Return"},
                                                       {"ctrl-shift-c", "Ctrl+Shift+C"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(keystroke_sequence(in), out) << in;
  // Goes through the real bindings too, so a new arrow shortcut whose arrow were not translated
  // would fail here.
  for (const auto& b : build_key_map(false))
    for (const char* arrow : {"←", "→", "↑", "↓"})
      EXPECT_EQ(keystroke_sequence(b.keystroke).find(arrow), std::string::npos) << b.keystroke;
}

TEST(KeyMap, ShortcutHintsNameTheKeyThatWorks) {
  EXPECT_EQ(shortcut_hint("orav::FindInDoc"), "Ctrl+F");
  EXPECT_EQ(shortcut_hint("orav::CopyCitation"), "Ctrl+Shift+C");
  // Comes from the early table, which is searched second.
  EXPECT_EQ(shortcut_hint("input::SelectAll"), "Ctrl+A");
  // A key of macOS only, and an action without a row, give none.
  EXPECT_EQ(shortcut_hint("orav::Hide"), std::nullopt);
  // Has no row in either table.
  EXPECT_EQ(shortcut_hint("orav::Zoom"), std::nullopt);
}

}  // namespace
}  // namespace varo_desktop
