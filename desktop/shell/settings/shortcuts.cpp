/*
 * Builds the shortcut view from one constant table and splits its key texts again. A row passes
 * through platform_keys, is skipped when it has no form here or is hidden, gets its label from
 * keystroke_label and lands in the group that group_of names. Rows of one group with the same text
 * become one entry, their labels joined by "、". shortcut_key_caps cuts at that same separator, so
 * the two functions must keep using the same one.
 */
#include "desktop/shell/settings/shortcuts.h"

#include <array>

#include "desktop/keymap.h"

namespace varo_desktop::shell::settings {

namespace {

struct Row {
  const char* keys;
  // Read only by group_of, to move the find commands; rows without a named action leave it empty.
  const char* action;
  const char* text;
  // Chooses the group through group_of. A new value without a case there falls into group 0.
  int context;
  bool hidden;
};

// The other platform's form before the bar, this one's after it.
const Row kKeyTable[] = {
    {"cmd-q|ctrl-q", "Quit", "退出 varo", 0, true},
    {"cmd-h|", "Hide", "隐藏 varo", 0, true},
    {"cmd-w|ctrl-w", "CloseWindow", "关闭窗口", 0, true},
    {"cmd-m|", "Minimize", "最小化", 0, true},
    {"cmd-v|ctrl-v", "Paste", "粘贴导入", 0, false},
    {"cmd-k|ctrl-k", "OpenSearch", "搜索", 0, false},
    {"cmd-f|ctrl-f", "FindInDoc", "页内查找", 0, false},
    {"cmd-g|f3", "FindNext", "下一处", 0, false},
    {"cmd-shift-g|shift-f3", "FindPrev", "上一处", 0, false},
    {"cmd-[|alt-left", "GoBack", "返回上一页", 0, false},
    {"cmd-s|ctrl-s", "Save", "保存", 0, false},
    {"cmd-shift-c|ctrl-shift-c", "CopyCitation", "复制引文", 0, false},
    {"cmd-,|ctrl-,", "OpenSettings", "设置", 0, false},
    {"cmd-o|ctrl-o", "OpenImport", "导入", 0, false},
    {"cmd-a|ctrl-a", "SelectAll", "全选本页", 1, false},
    {"escape", "", "退一步", 3, false},
    {"enter", "", "确认", 3, false},
    {"pagedown", "", "下一屏", 2, false},
    {"pageup", "", "上一屏", 2, false},
    {"space", "", "下一屏", 2, false},
    {"shift-space", "", "上一屏", 2, false},
    {"down", "", "向下滚动", 2, false},
    {"up", "", "向上滚动", 2, false},
    {"home", "", "开头", 2, false},
    {"end", "", "末尾", 2, false},
    {"left", "", "前一章", 2, false},
    {"right", "", "后一章", 2, false},
    {"enter", "", "下一处", 4, false},
    {"shift-enter", "", "上一处", 4, false},
    {"cmd-enter|ctrl-enter", "", "提交给 AI 助手", 5, false},
    {"cmd-click|ctrl-click", "", "多选", 6, false},
    {"shift-click", "", "连选", 6, false},
    {"down", "", "下一份", 7, false},
    {"up", "", "上一份", 7, false},
    {"left", "", "网格里上一张", 7, false},
    {"right", "", "网格里下一张", 7, false},
    {"enter", "", "打开当前项", 7, false},
    {"f2", "", "重命名当前项", 7, false},
    {"cmd-backspace|delete", "", "当前项移到废纸篓", 7, false},
    {"alt-up", "", "列表里上一份", 8, false},
    {"alt-down", "", "列表里下一份", 8, false},
    {"cmd-a|ctrl-a", "", "全选文字", 9, true},
    {"cmd-[|", "", "减缩进", 9, true},
    {"cmd-f|ctrl-f", "", "框内搜索", 9, true},
    {"ctrl-cmd-space|", "", "字符面板", 9, true},
    {"ctrl-shift-s|alt-shift-s", "", "收藏这一页", 10, false},
};

// Returns an index into the array in shortcut_groups, so the two must change together.
int group_of(const Row& r) {
  std::string a = r.action;
  switch (r.context) {
    case 0:
      // The find commands share context 0 with Save or Quit but are shown under reading. There
      // "下一处" from f3 meets the row of context 4 with the same text, which gives "F3、Enter".
      return a == "FindInDoc" || a == "FindNext" || a == "FindPrev" ? 3 : 0;
    case 1:
    case 6:
      return 4;
    case 2:
    case 4:
      return 3;
    case 5:
    case 9:
      return 5;
    case 7:
      return 1;
    case 8:
      return 2;
    default:
      return 0;  // 3 and 10
  }
}

}  // namespace

std::vector<ShortcutGroup> shortcut_groups() {
  std::array<ShortcutGroup, 6> groups{
      {{"通用", {}}, {"素材列表", {}}, {"素材详情", {}}, {"阅读", {}}, {"勾选", {}}, {"输入框", {}}}};
  for (const auto& r : kKeyTable) {
    std::string form = platform_keys(r.keys);
    // A side left blank, as in "cmd-h|", yields an empty form, and the row does not appear on that
    // platform.
    if (form.empty() || r.hidden) continue;
    std::string label = keystroke_label(form);
    std::string text = r.text;
    // Runs before the merge, so entries are compared by their final wording. The loop ends because
    // the replacement does not contain the word searched for.
    for (size_t at; (at = text.find("废纸篓")) != std::string::npos;)
      text.replace(at, std::string("废纸篓").size(), "回收站");
    auto& g = groups[group_of(r)];
    // Merging looks at this group alone, and table order decides the order of labels: pagedown
    // comes before space, giving "PageDown、空格".
    bool merged = false;
    for (auto& e : g.entries)
      if (e.text == text) {
        e.keys += "、" + label;
        merged = true;
        break;
      }
    if (!merged) g.entries.push_back({label, text});
  }
  std::vector<ShortcutGroup> out;
  for (auto& g : groups)
    if (!g.entries.empty()) out.push_back(std::move(g));
  return out;
}

std::vector<std::string> shortcut_key_caps(const std::string& keys) {
  static const std::string kSep = "、";
  std::vector<std::string> caps;
  size_t from = 0;
  // Steps over the separator by its length in bytes, since "、" takes more than one in UTF-8.
  // "、Esc、" gives "", "Esc" and, from the tail below, "".
  for (size_t at; (at = keys.find(kSep, from)) != std::string::npos; from = at + kSep.size())
    caps.push_back(keys.substr(from, at - from));
  caps.push_back(keys.substr(from));
  return caps;
}

}  // namespace varo_desktop::shell::settings
