// Leaving the desktop (quit, sign out, restart): what would be cut short,
// and whether to go ahead at once, refuse with a notice, or ask first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop {

enum class LeaveReason : uint8_t { Quit = 0, SignOut = 1, Restart = 2 };
// "退出", "退出登录", "重启".
const char* leave_verb(LeaveReason r);

// What the shell is doing when a leave is asked for.
struct LeaveInputs {
  std::vector<std::string> busy;  // running work from the activity sources, in order
  bool relocating = false;
  bool tidying = false;
  bool assistant_drafting = false;
  bool clip_running = false;
  uint64_t clip_saves = 0;
  std::vector<std::string> unsaved;  // editors with unsaved changes
  bool dialog_pending = false;
  bool signing_out = false;
  int shown_page = 1;
};

struct LeaveDialog {
  LeaveReason reason = LeaveReason::Quit;
  std::vector<std::string> running, unsaved;
};

struct LeaveDecision {
  enum class Kind : uint8_t { Proceed, Notice, Raise, Ask };
  Kind kind = Kind::Proceed;
  std::optional<std::string> notice;  // Notice
  std::optional<int> go_to;           // Raise: the Account page while a sign-out runs
  std::optional<LeaveDialog> dialog;  // Ask
};

inline constexpr const char* kSignOutWhileMoving = "正在搬库，搬完再退出登录。";

// The first five names joined with "、"; more than five end in
// "，另有 N 项".
std::string list_brief(const std::vector<std::string>& items);

// The running-work list: `busy`, then the library move and tidy, the
// assistant's draft and, unless signing out, the web clipper's saves.
std::vector<std::string> leave_running_work(LeaveReason r, const LeaveInputs& in);
LeaveDecision leave_request(LeaveReason r, const LeaveInputs& in);

// The dialog's sentences ("" for an empty list) and its two buttons.
std::string leave_running_text(const LeaveDialog& d);
std::string leave_unsaved_text(const LeaveDialog& d);
std::string leave_cancel_label(LeaveReason r);
std::string leave_ok_label(LeaveReason r);

}  // namespace varo_desktop
