#include "desktop/shell/view/backup_ask.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

using Kind = upkeep::BackupAsk::Kind;

TEST(BackupAskView, EachQuestionSaysWhatGoingAheadDoes) {
  struct Case {
    const char* name;
    upkeep::BackupAsk ask;
    std::optional<std::string> quota;
    bool deleting;
    std::string title, ok;
    size_t lines;
    bool danger, busy;
  } cases[] = {
      {"on, without a known quota",
       {Kind::TurnOn, {}},
       {},
       false,
       "开启自动备份",
       "开启并备份",
       3,
       false,
       false},
      {"on, with the quota",
       {Kind::TurnOn, {}},
       "5.0 GB",
       false,
       "开启自动备份",
       "开启并备份",
       4,
       false,
       false},
      {"off", {Kind::TurnOff, {}}, {}, false, "关闭自动备份", "关闭", 2, false, false},
      {"delete", {Kind::Delete, {}}, {}, false, "删除云端备份", "删除云端备份", 2, true, false},
      {"delete under way", {Kind::Delete, {}}, {}, true, "删除云端备份", "正在删除…", 2, true, true},
      {"restore", {Kind::Restore, "/home/u/取回"}, {}, false, "取回备份", "开始取回", 3, false, false},
  };
  for (const auto& c : cases) {
    auto v = backup_ask_view(c.ask, c.quota, c.deleting);
    EXPECT_EQ(v.title, c.title) << c.name;
    EXPECT_EQ(v.ok_label, c.ok) << c.name;
    EXPECT_EQ(v.lines.size(), c.lines) << c.name;
    EXPECT_EQ(v.ok_danger, c.danger) << c.name;
    EXPECT_EQ(v.busy, c.busy) << c.name;
  }
  auto on = backup_ask_view({Kind::TurnOn, {}}, "5.0 GB", false);
  EXPECT_EQ(on.lines[2], "最多 5.0 GB。超过后新内容传不上去，已有的备份不受影响。");
  auto restore = backup_ask_view({Kind::Restore, "/home/u/取回"}, {}, false);
  EXPECT_EQ(restore.lines[1], "放在：/home/u/取回") << "the folder the restore writes into";
}

}  // namespace
}  // namespace varo_desktop::shell::view
