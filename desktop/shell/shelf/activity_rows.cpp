/*
 * Turns the record of a make or a batch into the row that the activity drawer shows for it. Both
 * builders start from an empty row, set a fixed id and a title, and let a switch on the state fill
 * in the rest; what a state leaves alone stays empty, and an empty button means the row offers
 * nothing to do. They keep nothing between calls and return no row once there is nothing left to
 * tell.
 */
#include "desktop/shell/shelf/activity_rows.h"

#include <algorithm>
#include <filesystem>

namespace varo_desktop::shell::shelf {

using make::MakeKind;
using make::MakeState;

namespace {

// Cuts the last extension: "/l/docs/ml.md" gives "ml" and "a.tar.gz" gives "a.tar". A name that
// starts with its sole dot, like ".md", stays whole, and ".." is returned early because the cut
// would turn it into ".".
std::string stem(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name == "..") return name;
  auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string make_title(const make::MakeRecord& r) {
  switch (r.kind) {
    case MakeKind::Cards:
      // front() on an empty list is undefined, so a make without materials gets a title that ends
      // after the dot.
      return "生成卡片 · " + (r.materials.empty() ? std::string() : stem(r.materials.front().first));
    case MakeKind::Topic:
      return "做成专题 · " + std::to_string(r.materials.size()) + " 份素材";
    case MakeKind::UpdateTopic:
      return "更新专题 · " + (r.target ? std::filesystem::path(r.target->topic).filename().string() : "");
  }
  // Reached only by a value outside the listed kinds.
  return {};
}

}  // namespace

uint8_t make_confirm_page(const make::MakeRecord& r) {
  // The || binds tighter than the ?:, so page 6 is left for a topic update whose placement is not
  // 1; everything else goes to page 3.
  return r.placement == 1 || r.kind != MakeKind::UpdateTopic ? 3 : 6;
}

std::optional<ActivityRow> make_activity_row(const make::MakeRecord& r) {
  ActivityRow row;
  row.id = "work";
  row.title = make_title(r);
  // Two meanings for one field: cancel and stop carry the counter of the make, activity-go carries
  // the page to open.
  const std::string gen = std::to_string(r.counter), page = std::to_string(make_confirm_page(r));
  switch (r.state) {
    case MakeState::Estimating:
      row.status = "正在估算点数…";
      row.button = "取消";
      row.action = "activity-make-cancel";
      row.arg = gen;
      break;
    case MakeState::Confirming:
      row.status = "等你确认点数，确认后才开始";
      row.button = "去确认";
      row.action = "activity-go";
      row.arg = page;
      row.section = 1;
      break;
    case MakeState::Running:
      row.status =
          std::string("已提交云端，做好后会出现在") + (r.kind == MakeKind::Cards ? "卡片页" : "专题页");
      row.button = "停止";
      row.action = "activity-make-stop";
      row.arg = gen;
      break;
    case MakeState::Stopping:
      row.status = r.kind == MakeKind::Cards ? "正在停：做完手上这一篇就停" : "正在停…";
      break;
    case MakeState::StoppedLeft:
      // The built-in text is just for an empty message; otherwise the message goes into detail and
      // status stays blank.
      if (r.message.empty())
        row.status = "已停下：做好的几张还在云端，点「取回」放进卡片页，不另扣（提交后 7 天内）";
      row.detail = r.message;
      row.section = 1;
      break;
    case MakeState::Failed:
      row.detail = r.message;
      row.button = "查看";
      row.action = "activity-go";
      row.arg = page;
      row.section = 2;
      break;
    case MakeState::Finished:
      return std::nullopt;
  }
  return row;
}

std::optional<ActivityRow> batch_activity_row(const BatchRecord& b) {
  using S = BatchRecord::State;
  ActivityRow row;
  row.id = "batch";
  row.title = ai_kind_label(b.op.kind, b.op.lang) + " " + std::to_string(b.inputs.size()) + " 份素材";
  auto look = [&](const char* label) {
    row.button = label;
    row.action = "activity-go";
    row.arg = "3";
  };
  switch (b.state) {
    case S::Estimating:
      row.status = "正在问要用多少点数…";
      break;
    case S::Confirm:
      row.status = "问到了，确认后才扣";
      look("去确认");
      row.section = 1;
      break;
    case S::Running:
      row.status = ai_running_label(b.op.kind, b.op.lang);
      row.button = "停止";
      row.action = "batch-stop";
      break;
    case S::Stopping:
      row.status = "正在停…";
      break;
    case S::Done: {
      size_t failed = static_cast<size_t>(
          std::count_if(b.outcomes.begin(), b.outcomes.end(), [](const BatchOutcome& o) { return !o.done; }));
      // Inputs that were not submitted, for four different reasons, are summed into one number;
      // the row sends the user to the materials page for the reasons.
      size_t left_out = b.in_use.size() + b.over_limit.size() + b.bad_names.size() + b.exists.size();
      std::string parts;
      auto add = [&](const std::string& p) { parts += (parts.empty() ? "" : "，") + p; };
      if (failed) add("没成 " + std::to_string(failed) + " 份");
      if (left_out) add(std::to_string(left_out) + " 份没交，原因在素材页");
      // Both counts are zero, so the batch went through completely and needs no row.
      if (parts.empty()) return std::nullopt;
      row.status = parts;
      look("去看看");
      row.section = 1;
      break;
    }
    case S::Failed:
      row.detail = b.message;
      look("去看看");
      row.section = 2;
      break;
  }
  return row;
}

}  // namespace varo_desktop::shell::shelf
