#include "desktop/leave.h"

#include <gtest/gtest.h>

namespace varo_desktop {
namespace {

using LeaveK = LeaveDecision::Kind;

TEST(Leave, DecisionByWhatRuns) {
  LeaveInputs idle;
  LeaveInputs saving;
  saving.clip_running = true;
  saving.clip_saves = 3;
  LeaveInputs stopped_saves = saving;
  stopped_saves.clip_running = false;
  LeaveInputs moving;
  moving.relocating = true;
  LeaveInputs tidying;
  tidying.tidying = true;
  LeaveInputs everything = saving;
  everything.busy = {"导出 PDF · 论文"};
  everything.relocating = everything.tidying = everything.assistant_drafting = true;
  LeaveInputs unsaved;
  unsaved.unsaved = {"文档"};
  struct Case {
    const char* name;
    LeaveReason reason;
    LeaveInputs in;
    LeaveK kind;
    std::vector<std::string> running;
  };
  const Case cases[] = {
      {"nothing runs: quit at once", LeaveReason::Quit, idle, LeaveK::Proceed, {}},
      {"nothing runs: sign out at once", LeaveReason::SignOut, idle, LeaveK::Proceed, {}},
      {"quit while the clipper saves", LeaveReason::Quit, saving, LeaveK::Ask, {"网页收藏（正在存 3 页）"}},
      {"sign out does not count the clipper", LeaveReason::SignOut, saving, LeaveK::Proceed, {}},
      {"saves of a service that stopped do not count", LeaveReason::Quit, stopped_saves, LeaveK::Proceed, {}},
      {"quit while tidying", LeaveReason::Quit, tidying, LeaveK::Ask, {"正在整理库"}},
      {"quit while moving is asked, not refused", LeaveReason::Quit, moving, LeaveK::Ask, {"正在搬库"}},
      {"sign out while moving is refused", LeaveReason::SignOut, moving, LeaveK::Notice, {}},
      {"the order of the list",
       LeaveReason::Restart,
       everything,
       LeaveK::Ask,
       {"导出 PDF · 论文", "正在搬库", "正在整理库", "AI 帮你配的初稿", "网页收藏（正在存 3 页）"}},
      {"unsaved editors alone ask too", LeaveReason::Quit, unsaved, LeaveK::Ask, {}},
  };
  for (const auto& c : cases) {
    auto d = leave_request(c.reason, c.in);
    EXPECT_EQ(d.kind, c.kind) << c.name;
    if (d.kind == LeaveK::Ask) {
      ASSERT_TRUE(d.dialog) << c.name;
      EXPECT_EQ(d.dialog->running, c.running) << c.name;
      EXPECT_EQ(d.dialog->reason, c.reason) << c.name;
    }
  }
  EXPECT_EQ(leave_request(LeaveReason::SignOut, moving).notice, "正在搬库，搬完再退出登录。");
}

TEST(Leave, PendingDialogOrSignOutOnlyRaises) {
  LeaveInputs in;
  in.clip_running = true;
  in.clip_saves = 1;
  in.dialog_pending = true;
  auto d = leave_request(LeaveReason::Quit, in);
  EXPECT_EQ(d.kind, LeaveK::Raise);
  EXPECT_FALSE(d.go_to);
  in.dialog_pending = false;
  in.signing_out = true;
  in.shown_page = 3;
  d = leave_request(LeaveReason::SignOut, in);
  EXPECT_EQ(d.kind, LeaveK::Raise);
  EXPECT_EQ(d.go_to, 10) << "the Account page shows the sign-out under way";
  in.shown_page = 10;
  EXPECT_FALSE(leave_request(LeaveReason::SignOut, in).go_to);
}

TEST(Leave, DialogTexts) {
  LeaveDialog d{LeaveReason::Quit, {"正在整理库", "网页收藏（正在存 2 页）"}, {}};
  EXPECT_EQ(
      leave_running_text(d),
      "这些还没做完：正在整理库、网页收藏（正在存 2 页）。现在退出会中断它们，已经交给云端的照常计费。");
  EXPECT_EQ(leave_unsaved_text(d), "");
  d.reason = LeaveReason::SignOut;
  d.unsaved = {"写作偏好"};
  EXPECT_EQ(leave_unsaved_text(d), "这些改过还没存：写作偏好。现在退出登录会丢掉这些改动。");
  EXPECT_EQ(leave_cancel_label(LeaveReason::Restart), "不重启");
  EXPECT_EQ(leave_ok_label(LeaveReason::SignOut), "仍然退出登录");
}

}  // namespace
}  // namespace varo_desktop
