#include "desktop/shell_state.h"

#include <gtest/gtest.h>

namespace varo_desktop {
namespace {

TEST(ShellFrame, PagesAndTheWayBack) {
  ShellPages s;
  EXPECT_EQ(s.current(), Page::Home);
  EXPECT_FALSE(s.go_back());
  EXPECT_TRUE(s.go_to(Page::Materials));
  EXPECT_TRUE(s.go_to(Page::Document));
  EXPECT_FALSE(s.go_to(Page::Cards, /*guard_refuses=*/true));
  EXPECT_EQ(s.current(), Page::Document);
  EXPECT_TRUE(s.go_to(Page::Document));  // the same page: nothing to remember
  EXPECT_TRUE(s.go_back());
  EXPECT_EQ(s.current(), Page::Materials);
  EXPECT_TRUE(s.go_back());
  EXPECT_EQ(s.current(), Page::Home);
  EXPECT_FALSE(s.go_back());
  EXPECT_STREQ(page_title(Page::Import), "导入");
  EXPECT_STREQ(page_title(Page::Account), "账号");
}

TEST(ShellFrame, CloseAndPageActions) {
  struct Case {
    bool tray, confirmed;
    CloseDecision want;
  };
  for (const auto& c : std::vector<Case>{{true, false, CloseDecision::HideToTray},
                                         {true, true, CloseDecision::QuitNow},
                                         {false, false, CloseDecision::QuitStep},
                                         {false, true, CloseDecision::QuitNow}})
    EXPECT_EQ(close_decision(c.tray, c.confirmed), c.want) << c.tray << c.confirmed;
  EXPECT_EQ(page_of_action("orav::OpenImport"), Page::Import);
  EXPECT_EQ(page_of_action("orav::OpenSettings"), Page::Settings);
  EXPECT_EQ(page_of_action("orav::OpenSearch"), Page::Search);
  EXPECT_FALSE(page_of_action("orav::Quit"));
}

TEST(ShellFrame, StartStepsAndSearchLayer) {
  EXPECT_EQ(start_step_page(0), Page::Import);
  EXPECT_EQ(start_step_page(3), Page::Search);
  EXPECT_FALSE(start_step_page(4));

  SearchChoice s;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  s.running = flag;
  EXPECT_FALSE(search_layer_choose(s, 3)) << "the layer already chosen";
  EXPECT_FALSE(*flag);
  EXPECT_EQ(s.generation, 0u);
  EXPECT_TRUE(search_layer_choose(s, 1));
  EXPECT_TRUE(*flag) << "the running search is cancelled";
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(s.layer, 1);
}

TEST(ShellFrame, ViewHelpers) {
  auto menu = reader_copy_menu(false);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_STREQ(menu[0].label, "复制选中");
  EXPECT_STREQ(menu[1].label, "复制全文");
  EXPECT_FALSE(menu[0].enabled || menu[1].enabled);
  EXPECT_TRUE(reader_copy_menu(true)[1].enabled);

  ListMeasure m;
  rows_measured(m, {});
  EXPECT_FALSE(m.measured);
  rows_measured(m, {{0, 40, 300, 30}, {0, 70, 300, 30}, {0, 130, 300, 30}});
  EXPECT_TRUE(m.measured);
  EXPECT_EQ(m.last_top, 130);
  EXPECT_EQ(m.span, 90);
  rows_measured(m, {});
  EXPECT_EQ(m.last_top, 130) << "an empty list changes nothing";
}

TEST(ShellFrame, ALaterNoticeOutlivesTheTimerOfAnEarlierOne) {
  Notice n;
  auto a = notice_show(n, "已连上 Chrome");
  EXPECT_EQ(a.clear_after_ms, 4000);
  auto b = notice_show(n, "没能打开「a.md」", "复制路径");
  EXPECT_EQ(b.clear_after_ms, 8000) << "a notice with an action stays longer";
  EXPECT_FALSE(notice_expire(n, a.generation));
  EXPECT_EQ(n.text, "没能打开「a.md」");
  EXPECT_EQ(n.action, "复制路径");
  EXPECT_TRUE(notice_expire(n, b.generation));
  EXPECT_EQ(n.text, "");
  EXPECT_FALSE(n.action);
  EXPECT_FALSE(notice_expire(n, b.generation)) << "already cleared";
}

}  // namespace
}  // namespace varo_desktop
