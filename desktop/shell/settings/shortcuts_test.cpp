/*
 * Checks the finished shortcut view as a user would see it, and the splitting of key texts into
 * caps. The expected labels are those of the platform whose form stands after the bar, such as
 * "Alt+←" for going back.
 */
#include "desktop/shell/settings/shortcuts.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::settings {
namespace {

// Returns "(none)" when nothing matches, so a missing entry shows up in the failure text as a
// plain mismatch.
std::string keys_of(const std::vector<ShortcutGroup>& groups, const std::string& heading,
                    const std::string& text) {
  for (const auto& g : groups)
    if (g.heading == heading)
      for (const auto& e : g.entries)
        if (e.text == text) return e.keys;
  return "(none)";
}

TEST(ShortcutView, GroupsMergesAndHiddenRows) {
  auto g = shortcut_groups();
  std::vector<std::string> headings;
  for (const auto& x : g) headings.push_back(x.heading);
  EXPECT_EQ(headings, (std::vector<std::string>{"通用", "素材列表", "素材详情", "阅读", "勾选", "输入框"}));
  // Seven visible rows of context 0 remain once the three find commands have moved to reading;
  // escape, enter and the row of context 10 make ten.
  EXPECT_EQ(g[0].entries.size(), 10u);
  EXPECT_EQ(keys_of(g, "阅读", "下一屏"), "PageDown、空格");
  EXPECT_EQ(keys_of(g, "阅读", "下一处"), "F3、Enter");
  EXPECT_EQ(keys_of(g, "通用", "确认"), "Enter");
  EXPECT_EQ(keys_of(g, "素材列表", "打开当前项"), "Enter");
  // Looked up by the replaced wording, as the table itself says "废纸篓".
  EXPECT_EQ(keys_of(g, "素材列表", "当前项移到回收站"), "Del");
  EXPECT_EQ(keys_of(g, "通用", "返回上一页"), "Alt+←");
  for (const char* hidden : {"退出 varo", "关闭窗口", "全选文字", "框内搜索", "隐藏 varo"})
    for (const auto& x : g)
      for (const auto& e : x.entries) EXPECT_NE(e.text, hidden);
}

TEST(ShortcutView, KeyCapsKeepEmptyParts) {
  using V = std::vector<std::string>;
  struct Case {
    const char* keys;
    V caps;
  } cases[] = {
      {"Ctrl+F", {"Ctrl+F"}},
      {"Ctrl+K、Ctrl+P", {"Ctrl+K", "Ctrl+P"}},
      {"Ctrl+K、、Esc", {"Ctrl+K", "", "Esc"}},
      {"、Esc、", {"", "Esc", ""}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_key_caps(c.keys), c.caps) << c.keys;
}

}  // namespace
}  // namespace varo_desktop::shell::settings
