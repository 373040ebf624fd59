/*
 * Covers the menu's layout and limits, the ids of its commands, and the loading of the recent
 * list. The load test is one sequence sharing a RecentLoads: each Located reload raises the
 * generation and overtakes the load before it, so the steps depend on their order.
 */
#include "desktop/tray/tray_menu.h"

#include <gtest/gtest.h>

#include "desktop/records/records.h"

namespace varo_desktop::tray {
namespace {

using K = TrayCommand::Kind;
using UK = updater::UpdaterState::Kind;

// Flattens entries to short strings so that a whole menu compares at once: a separator is a dash,
// and a disabled entry ends in (off).
std::vector<std::string> texts(const std::vector<TrayMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.kind == TrayMenuEntry::Kind::Separator ? "-" : e.text + (e.enabled ? "" : " (off)"));
  return out;
}

TEST(TrayMenu, TheNineEntriesAndTheirSubmenus) {
  auto idle = updater::UpdaterState::of(UK::Idle);
  auto empty = tray_menu_model(std::nullopt, idle);
  EXPECT_EQ(texts(empty), (std::vector<std::string>{"转换剪贴板", "导入文件…", "-", "进行中", "最近进库", "-",
                                                    "打开 varo", "检查更新…", "退出 varo"}));
  EXPECT_EQ(texts(empty[3].children),
            (std::vector<std::string>{"现在没有进行中的事 (off)", "-", "打开任务…"}));
  EXPECT_EQ(texts(empty[4].children), (std::vector<std::string>{"还没有 (off)"}));

  TrayMenuState s;
  // Six is one past the limit of five, the smallest count that brings the overflow entry.
  for (int i = 1; i <= 6; ++i) s.work.push_back({"k" + std::to_string(i), "第 " + std::to_string(i) + " 件"});
  s.recent = RecentLoading{};
  auto six = tray_menu_model(s, updater::UpdaterState::with_version(UK::Blocked, "1.2.3"));
  EXPECT_EQ(six[3].text, "进行中 6 项");
  EXPECT_EQ(texts(six[3].children), (std::vector<std::string>{"第 1 件", "第 2 件", "第 3 件", "第 4 件",
                                                              "第 5 件", "另有 1 项", "-", "打开任务…"}));
  EXPECT_EQ(six[3].children[0].id, (TrayCommand{K::Activity, std::string("k1"), {}}));
  EXPECT_EQ(texts(six[4].children), (std::vector<std::string>{"正在读… (off)"}));
  EXPECT_EQ(six[7].text, "有新版 v1.2.3 · 去官网下载…");
  s.work.pop_back();
  EXPECT_EQ(tray_menu_model(s, idle)[3].children.size(), 7u);  // five, no overflow
  s.recent = RecentFailed{};
  EXPECT_EQ(texts(tray_menu_model(s, idle)[4].children), (std::vector<std::string>{"无法读取 (off)"}));
  EXPECT_EQ(tray_update_text(updater::UpdaterState::of(UK::ReadyToRestart)), "重启以完成更新");
  EXPECT_EQ(tray_update_text(updater::UpdaterState::of(UK::Installing)), "正在更新…");

  // t33 is 31 letters and two Chinese characters, 33 in characters but 37 in bytes; the cut keeps
  // 长, the 32nd.
  std::string t32(32, 'a'), t33 = std::string(31, 'a') + "长标";
  EXPECT_EQ(tray_menu_label(t32), t32);
  EXPECT_EQ(tray_menu_label(t33), std::string(31, 'a') + "长…");
}

TEST(TrayMenu, IdsReadBackIntoCommands) {
  struct Case {
    TrayCommand c;
    std::string id;
  };
  // An empty key and no key are different commands. Each UTF-16 unit takes four digits, so the
  // emoji's four UTF-8 bytes become the pair d83d and de00.
  const Case cases[] = {
      {{K::Clipboard, std::nullopt, {}}, "clipboard"},
      {{K::Activity, std::nullopt, {}}, "activity"},
      {{K::Activity, std::string(""), {}}, "activity:"},
      {{K::Activity, std::string("feed:/a b"), {}}, "activity:feed:/a b"},
      {{K::Recent, std::nullopt, "C:\\a"}, "recent:0043003a005c0061"},
      {{K::Recent, std::nullopt, "/x/\xF0\x9F\x98\x80"}, "recent:002f0078002fd83dde00"},
      {{K::Quit, std::nullopt, {}}, "quit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_command_id(c.c), c.id);
    EXPECT_EQ(tray_command_parse(c.id), std::optional<TrayCommand>(c.c)) << c.id;
  }
  EXPECT_EQ(tray_command_parse("recent:0043003A")->path, "C:");  // upper-case digits read too
  // In turn: no digits, five digits where groups of four are needed, a letter past f, no id at all
  // and an unknown word.
  for (const char* bad : {"recent:", "recent:00430", "recent:004g", "", "nothing"})
    EXPECT_FALSE(tray_command_parse(bad)) << bad;
}

TEST(TrayMenu, TheRecentListAndItsLoads) {
  // 乙 says it has no body and the third row has an empty title, so both drop out; 丁 stays because
  // its row does not mention a body.
  auto list = tray_recent_read(R"({"docs":[{"path":"a/a.md","title":"甲","has_body":true},
      {"path":"b/b.md","title":"乙","has_body":false},{"path":"c/c.md","title":""},{"path":"d/d.md","title":"丁"}]})");
  EXPECT_EQ(list, (std::vector<TrayRecentEntry>{{"甲", "a/a.md"}, {"丁", "d/d.md"}}));
  EXPECT_THROW(tray_recent_read("{}"), records::ReadError);
  EXPECT_EQ(tray_recent_args("/lib").back(), "--cached");

  RecentLoads l;
  EXPECT_EQ(tray_recent_reload(l, LibraryPlace::Locating).now, std::optional<RecentState>(RecentLoading{}));
  auto first = tray_recent_reload(l, LibraryPlace::Located);
  auto second = tray_recent_reload(l, LibraryPlace::Located);
  EXPECT_EQ(first.token->state.load(), cli::CancelToken::Cancel);  // superseded
  RecentState shown = RecentLoading{};
  // first holds generation 1 and the second reload has moved l to 2, so even a good list is
  // refused.
  EXPECT_FALSE(tray_recent_settle(l, *first.generation, shown, list).state);  // an older load
  auto got = tray_recent_settle(l, *second.generation, shown, list);
  ASSERT_TRUE(got.state);
  shown = *got.state;
  auto third = tray_recent_reload(l, LibraryPlace::Located);
  auto failed = tray_recent_settle(l, *third.generation, shown, std::string("超时"));
  EXPECT_FALSE(failed.state);  // the list shown stays
  EXPECT_EQ(failed.log, "最近进库问不到：超时");
  auto fourth = tray_recent_reload(l, LibraryPlace::Located);
  // With only the loading state shown there is no list to keep, so the failure itself is shown.
  EXPECT_EQ(tray_recent_settle(l, *fourth.generation, RecentLoading{}, std::string("x")).state,
            std::optional<RecentState>(RecentFailed{}));
}

}  // namespace
}  // namespace varo_desktop::tray
