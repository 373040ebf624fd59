#include "desktop/shell/view/popups.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

// One line per entry: "-" a separator, "[text]" a line of text, else the
// label with "*" when checked and "!" when disabled.
std::vector<std::string> shape(const std::vector<MenuEntry>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) {
    if (e.separator) {
      out.push_back("-");
    } else if (e.label_only) {
      out.push_back("[" + e.label + "]");
    } else {
      out.push_back(e.label + (e.checked ? "*" : "") + (e.enabled ? "" : "!"));
    }
  }
  return out;
}

TEST(ExportMenuUnavailable, SaysWhyAndOffersNothing) {
  auto m = export_menu_unavailable("有了正文才能导出");
  EXPECT_EQ(shape(m), (std::vector<std::string>{"[有了正文才能导出]", "-", "PDF!", "Word!", "EPUB!", "HTML!",
                                                "公众号!", "Markdown + 图片!"}));
  for (const auto& e : m) EXPECT_FALSE(e.enabled) << e.label;
  // The web original is not among what it would offer.
  EXPECT_EQ(m.back().arg, "5");
}

TEST(SortGroupMenu, GroupsOnlyWhenThereAreAny) {
  const std::vector<SortGroupChoice> sorts{{"s", "最近修改", "0", true, true},
                                           {"s", "标题", "1", false, true}};
  const std::vector<SortGroupChoice> groups{{"g", "不分组", "0", false, true},
                                            {"g", "按格式", "1", true, false}};
  struct Case {
    const char* name;
    std::vector<SortGroupChoice> sorts, groups;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"sort and group", sorts, groups, {"[排序]", "最近修改*", "标题", "-", "[分组]", "不分组", "按格式*!"}},
      {"sort only", sorts, {}, {"[排序]", "最近修改*", "标题"}},
      {"nothing to choose", {}, {}, {"[排序]"}},
      {"groups without sorts", {}, groups, {"[排序]", "-", "[分组]", "不分组", "按格式*!"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(sort_group_menu(c.sorts, c.groups)), c.want) << c.name;
  // A choice hands its own action on.
  auto m = sort_group_menu(sorts, groups);
  EXPECT_EQ(m[2].id, "s");
  EXPECT_EQ(m[2].arg, "1");
  EXPECT_EQ(m[5].id, "g");
  EXPECT_TRUE(m[5].checkable);
}

}  // namespace
}  // namespace varo_desktop::shell::view
