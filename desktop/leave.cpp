/*
 * Decides what happens when the user quits, restarts or signs out while work is running or changes
 * are unsaved, and builds the texts of the question. leave_request gathers the work through
 * leave_running_work and fills a dialog, from which the text functions make their sentences. It
 * keeps no state of its own: everything comes in through LeaveInputs.
 */
#include "desktop/leave.h"

namespace varo_desktop {

// Names at most five items and counts the rest: seven items give five names and "另有 2 项".
std::string list_brief(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < 5; ++i) {
    if (i) out += "、";
    out += items[i];
  }
  if (items.size() > 5) out += "，另有 " + std::to_string(items.size() - 5) + " 项";
  return out;
}

const char* leave_verb(LeaveReason r) {
  switch (r) {
    case LeaveReason::SignOut:
      return "退出登录";
    case LeaveReason::Restart:
      return "重启";
    default:
      return "退出";
  }
}

std::vector<std::string> leave_running_work(LeaveReason r, const LeaveInputs& in) {
  std::vector<std::string> out = in.busy;
  if (in.relocating) out.push_back("正在搬库");
  if (in.tidying) out.push_back("正在整理库");
  if (in.assistant_drafting) out.push_back("AI 帮你配的初稿");
  // Page saves are listed only for quitting and restarting, and only when at least one is under
  // way.
  if (r != LeaveReason::SignOut && in.clip_running && in.clip_saves > 0)
    out.push_back("网页收藏（正在存 " + std::to_string(in.clip_saves) + " 页）");
  return out;
}

LeaveDecision leave_request(LeaveReason r, const LeaveInputs& in) {
  LeaveDecision d;
  // Comes first, so signing out during a move gets the notice even if a dialog is already pending.
  if (r == LeaveReason::SignOut && in.relocating) {
    d.kind = LeaveDecision::Kind::Notice;
    d.notice = kSignOutWhileMoving;
    return d;
  }
  if (in.dialog_pending || in.signing_out) {
    d.kind = LeaveDecision::Kind::Raise;
    // The page changes only during a sign-out, and only if that page isn't shown already.
    if (in.signing_out && in.shown_page != 10) d.go_to = 10;
    return d;
  }
  LeaveDialog dialog{r, leave_running_work(r, in), in.unsaved};
  // With nothing to lose, the decision goes back with its default kind and no dialog.
  if (dialog.running.empty() && dialog.unsaved.empty()) return d;
  d.kind = LeaveDecision::Kind::Ask;
  d.dialog = std::move(dialog);
  return d;
}

std::string leave_running_text(const LeaveDialog& d) {
  // An empty list gives an empty text, so no sentence appears without items.
  if (d.running.empty()) return "";
  return "这些还没做完：" + list_brief(d.running) + "。现在" + leave_verb(d.reason) +
         "会中断它们，已经交给云端的照常计费。";
}

std::string leave_unsaved_text(const LeaveDialog& d) {
  if (d.unsaved.empty()) return "";
  return "这些改过还没存：" + list_brief(d.unsaved) + "。现在" + leave_verb(d.reason) + "会丢掉这些改动。";
}

std::string leave_cancel_label(LeaveReason r) { return std::string("不") + leave_verb(r); }
std::string leave_ok_label(LeaveReason r) { return std::string("仍然") + leave_verb(r); }

}  // namespace varo_desktop
