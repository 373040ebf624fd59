/*
 * Builds plain dialog data, meaning titles, paragraphs and buttons, from a backup question or from
 * the state of a restore run. Both functions switch on the kind or outcome they are given, fill a
 * fresh view and return it, keeping nothing between calls. A dialog that changes while work runs
 * is therefore obtained by calling again with the newer state.
 */
#include "desktop/shell/view/backup_ask.h"

#include "desktop/shell/shell.h"

namespace varo_desktop::shell::view {

BackupAskView backup_ask_view(const upkeep::BackupAsk& ask, const std::optional<std::string>& quota,
                              bool deleting) {
  using Kind = upkeep::BackupAsk::Kind;
  BackupAskView v;
  switch (ask.kind) {
    case Kind::TurnOn:
      v.title = "开启自动备份";
      v.lines = {"varo 开着时，每 30 分钟把库里的素材、卡片、专题和偏好备份到云端，加密存放。",
                 "不论多大都备份；导入时留下的原件不备份。"};
      // The quota goes in before the closing paragraph, so it is the third of four; without a
      // quota the question has three.
      if (quota) v.lines.push_back("最多 " + *quota + "。超过后新内容传不上去，已有的备份不受影响。");
      v.lines.push_back("关掉后不再备份；已备份的留在云端，随时可以取回或删除。");
      v.ok_label = "开启并备份";
      break;
    case Kind::TurnOff:
      v.title = "关闭自动备份";
      v.lines = {"你所有电脑上的 varo 都不再自动备份，库本身不受影响。",
                 "云端已有的备份保留，随时可以取回或删除。"};
      v.ok_label = "关闭";
      break;
    case Kind::Delete:
      v.title = "删除云端备份";
      v.lines = {"删掉云端这个账号的全部备份，删了就取不回来。",
                 "删的是云端这份，这台电脑上的库一个字节不动。"};
      // Only the label and `busy` follow `deleting`; the title and paragraphs stay put while the
      // delete runs. The other kinds ignore the flag.
      v.ok_label = deleting ? "正在删除…" : "删除云端备份";
      v.ok_danger = true;
      v.busy = deleting;
      break;
    case Kind::Restore:
      v.title = "取回备份";
      v.lines = {"把云端最近一次的备份取回到一个新文件夹。", "放在：" + ask.folder.string(),
                 "只往这个新文件夹里写；偏好并回当前账号，已有同名的不覆盖。"};
      v.ok_label = "开始取回";
      break;
  }
  return v;
}

RestoreView restore_view(const upkeep::RestoreRun& r) {
  using O = upkeep::RestoreRun::Outcome;
  RestoreView v;
  const std::string folder = r.folder.string();
  const RestoreView::Button close{"backup-restore-close", "关闭"};
  switch (r.outcome) {
    case O::Going:
      v.title = "取回备份";
      v.lines = {r.progress ? "正在取回 已取 " + shell::size_text(r.progress->first) + " / 共 " +
                                  shell::size_text(r.progress->second)
                            : std::string("正在取回……"),
                 "放在：" + folder};
      // A live run can only be stopped, and the button goes dead after the first request so the
      // stop is asked once. A run still marked Going but no longer live gets the close button
      // instead, so the dialog can be left.
      if (r.live)
        v.ok = RestoreView::Button{"backup-restore-stop", r.stop_requested ? "正在停下…" : "停下",
                                   !r.stop_requested};
      else
        v.cancel = close;
      break;
    case O::Succeeded:
      v.title = "取回好了";
      v.lines = {"放在：" + folder, "这是一份新取回的库，这台电脑上正在用的库没动。"};
      v.cancel = close;
      v.ok = RestoreView::Button{"backup-restore-reveal", "在资源管理器中显示"};
      break;
    case O::Halted:
      v.title = "已停下取回";
      v.lines = {folder + " 里可能只有一部分，用不上可以直接删掉。"};
      v.cancel = close;
      break;
    case O::Faulted:
      v.title = "没取回来";
      // The full stop is added here, so `fault` has to come without one: "网络断了" becomes "网络断了。".
      v.lines = {r.fault + "。"};
      v.cancel = close;
      break;
  }
  return v;
}

}  // namespace varo_desktop::shell::view
