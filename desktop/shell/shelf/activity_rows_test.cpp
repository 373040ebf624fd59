/*
 * Checks the drawer rows state by state. The make test runs a table of records built by one helper
 * and compares every field of the row; the batch test takes a single record through its states, so
 * what one step sets is still there in the next.
 */
#include "desktop/shell/shelf/activity_rows.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::shelf {
namespace {

using make::MakeKind;
using make::MakeState;

TEST(ShelfActivity, TheMakeRowByState) {
  // The values are picked to be told apart in the row: counter 7 can't be mistaken for page 3 or
  // 6, and two materials give "2 份素材" for a topic but just the first name, "量子", for cards.
  auto rec = [](MakeKind kind, MakeState state, uint8_t placement = 1) {
    make::MakeRecord r;
    r.kind = kind;
    r.state = state;
    r.placement = placement;
    r.counter = 7;
    r.materials = {{"/l/docs/量子.md", 0}, {"/l/docs/ml.md", 0}};
    // Set in every state, so the cases with an empty detail prove that the message shows up only
    // where it should.
    r.message = "云端没接";
    // Just an update has a target; its title takes the last part of the path, "书".
    if (kind == MakeKind::UpdateTopic) r.target = make::MakeTarget{"/l/topics/书", {}};
    return r;
  };
  struct Case {
    make::MakeRecord r;
    std::string title, status, detail, button, action, arg;
    uint8_t section;
  };
  const Case cases[] = {
      {rec(MakeKind::Cards, MakeState::Estimating), "生成卡片 · 量子", "正在估算点数…", "", "取消",
       "activity-make-cancel", "7", 0},
      {rec(MakeKind::Topic, MakeState::Confirming), "做成专题 · 2 份素材", "等你确认点数，确认后才开始", "",
       "去确认", "activity-go", "3", 1},
      {rec(MakeKind::UpdateTopic, MakeState::Confirming, 0), "更新专题 · 书", "等你确认点数，确认后才开始",
       "", "去确认", "activity-go", "6", 1},
      {rec(MakeKind::Cards, MakeState::Running), "生成卡片 · 量子", "已提交云端，做好后会出现在卡片页", "",
       "停止", "activity-make-stop", "7", 0},
      {rec(MakeKind::Topic, MakeState::Running), "做成专题 · 2 份素材", "已提交云端，做好后会出现在专题页",
       "", "停止", "activity-make-stop", "7", 0},
      {rec(MakeKind::Cards, MakeState::Stopping), "生成卡片 · 量子", "正在停：做完手上这一篇就停", "", "", "",
       "", 0},
      {rec(MakeKind::UpdateTopic, MakeState::Stopping), "更新专题 · 书", "正在停…", "", "", "", "", 0},
      {rec(MakeKind::Cards, MakeState::Failed), "生成卡片 · 量子", "", "云端没接", "查看", "activity-go", "3",
       2},
  };
  for (const auto& c : cases) {
    auto row = make_activity_row(c.r);
    // Stops here if there is no row, since the checks below dereference it.
    ASSERT_TRUE(row) << c.title;
    EXPECT_EQ(row->id, "work");
    EXPECT_EQ(row->title, c.title);
    EXPECT_EQ(row->status, c.status) << c.title;
    EXPECT_EQ(row->detail, c.detail) << c.title;
    EXPECT_EQ(row->button, c.button) << c.status;
    EXPECT_EQ(row->action, c.action) << c.status;
    EXPECT_EQ(row->arg, c.arg) << c.status;
    EXPECT_EQ(row->section, c.section) << c.status;
  }
  EXPECT_FALSE(make_activity_row(rec(MakeKind::Cards, MakeState::Finished))) << "a finished make has no row";
  auto none = rec(MakeKind::Cards, MakeState::Estimating);
  // No materials must still give a row, with nothing after the dot, rather than a read from an
  // empty list.
  none.materials.clear();
  EXPECT_EQ(make_activity_row(none)->title, "生成卡片 · ");
}

TEST(ShelfActivity, TheBatchRowByState) {
  BatchRecord b;
  b.op.kind = AiKind::Summarize;
  b.inputs = {{"/l/a.md", "a"}, {"/l/b.md", "b"}, {"/l/c.md", "c"}};
  b.state = BatchRecord::State::Estimating;
  EXPECT_EQ(batch_activity_row(b)->title, "出摘要 3 份素材");
  EXPECT_EQ(batch_activity_row(b)->button, "");
  b.state = BatchRecord::State::Running;
  EXPECT_EQ(batch_activity_row(b)->action, "batch-stop");
  b.state = BatchRecord::State::Done;
  // All three inputs came through and nothing was left out, so the finished batch disappears from
  // the drawer.
  b.outcomes = {{"/l/a.md", true, "x", ""}, {"/l/b.md", true, "y", ""}, {"/l/c.md", true, "z", ""}};
  EXPECT_FALSE(batch_activity_row(b)) << "nothing to report, no row";
  b.outcomes[1].done = false;
  b.outcomes[2].done = false;
  // Two outcomes turned to not done and one name over the limit give both halves of the status,
  // joined by a comma.
  b.over_limit = {"d"};
  auto row = batch_activity_row(b);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "没成 2 份，1 份没交，原因在素材页");
  EXPECT_EQ(row->button, "去看看");
  EXPECT_EQ(row->section, 1);
  // The outcomes of the step before are still in the record; a failed batch ignores them and shows
  // its message in detail.
  b.state = BatchRecord::State::Failed;
  b.message = "没登录";
  row = batch_activity_row(b);
  EXPECT_EQ(row->detail, "没登录");
  EXPECT_EQ(row->section, 2);
}

}  // namespace
}  // namespace varo_desktop::shell::shelf
