/*
 * Checks the dialog data for every backup question and restore outcome by table. Each row holds an
 * input and the view expected from it, and one loop per table compares them field by field, naming
 * the row when a check fails. Wording that depends on a value, such as the quota, the folder or
 * the progress, is checked separately after the loops or through the full list of lines.
 */
#include "desktop/shell/view/backup_ask.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

using Kind = upkeep::BackupAsk::Kind;

TEST(BackupAskView, EachQuestionSaysWhatGoingAheadDoes) {
  // The table stores the number of paragraphs rather than their text, so rewording one leaves the
  // loop passing while a lost or added paragraph fails it.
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
  // Index 2 pins the place of the quota paragraph as well as its words: after the two fixed ones,
  // before the closing one.
  auto on = backup_ask_view({Kind::TurnOn, {}}, "5.0 GB", false);
  EXPECT_EQ(on.lines[2], "最多 5.0 GB。超过后新内容传不上去，已有的备份不受影响。");
  auto restore = backup_ask_view({Kind::Restore, "/home/u/取回"}, {}, false);
  EXPECT_EQ(restore.lines[1], "放在：/home/u/取回") << "the folder the restore writes into";
}

// A restore in the dialog: 停下 while it runs (once), the folder to open
// once it is done, 关闭 after any end.
TEST(BackupRestoreView, ByOutcome) {
  using O = upkeep::RestoreRun::Outcome;
  using B = RestoreView::Button;
  // Builds a run with the same folder and fault text whatever the outcome. As the loop compares
  // whole line lists, a fault leaking into a dialog other than the faulted one would fail.
  // Progress is left unset, which gives the wording without numbers.
  auto run = [](O o, bool live = false, bool stopping = false) {
    upkeep::RestoreRun r;
    r.outcome = o;
    r.folder = "/home/u/取回";
    r.live = live;
    r.stop_requested = stopping;
    r.fault = "网络断了";
    return r;
  };
  const B close{"backup-restore-close", "关闭"};
  struct Case {
    const char* what;
    upkeep::RestoreRun r;
    std::string title;
    std::vector<std::string> lines;
    std::optional<B> cancel, ok;
  } cases[] = {
      {"under way",
       run(O::Going, true),
       "取回备份",
       {"正在取回……", "放在：/home/u/取回"},
       std::nullopt,
       B{"backup-restore-stop", "停下"}},
      {"stop asked",
       run(O::Going, true, true),
       "取回备份",
       {"正在取回……", "放在：/home/u/取回"},
       std::nullopt,
       B{"backup-restore-stop", "正在停下…", false}},
      {"done",
       run(O::Succeeded),
       "取回好了",
       {"放在：/home/u/取回", "这是一份新取回的库，这台电脑上正在用的库没动。"},
       close,
       B{"backup-restore-reveal", "在资源管理器中显示"}},
      {"halted",
       run(O::Halted),
       "已停下取回",
       {"/home/u/取回 里可能只有一部分，用不上可以直接删掉。"},
       close,
       std::nullopt},
      {"faulted", run(O::Faulted), "没取回来", {"网络断了。"}, close, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = restore_view(c.r);
    EXPECT_EQ(v.title, c.title) << c.what;
    EXPECT_EQ(v.lines, c.lines) << c.what;
    // Buttons compare by id, label and enabled flag, so the "stop asked" row also proves that the
    // button is disabled.
    EXPECT_EQ(v.cancel, c.cancel) << c.what;
    EXPECT_EQ(v.ok, c.ok) << c.what;
  }
  // With progress known, the first number is what has been fetched and the second the total. 512
  // stays in bytes, while 2048 / 1024 is shown as 2.0 KB.
  auto counted = run(O::Going, true);
  counted.progress = std::make_pair(uint64_t{512}, uint64_t{2048});
  EXPECT_EQ(restore_view(counted).lines[0], "正在取回 已取 512 字节 / 共 2.0 KB");
}

}  // namespace
}  // namespace varo_desktop::shell::view
