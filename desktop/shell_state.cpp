#include "desktop/shell_state.h"

namespace varo_desktop {

const char* page_title(Page p) {
  static const char* const kTitles[kPageCount] = {"搜索", "首页", "导入", "素材", "文档", "卡片",
                                                  "专题", "专题", "编排", "设置", "账号"};
  return kTitles[static_cast<int>(p)];
}

bool ShellPages::go_to(Page p, bool guard_refuses) {
  if (p == current_) return true;
  if (guard_refuses) return false;
  back_.push_back(current_);
  if (back_.size() > 64) back_.erase(back_.begin());
  current_ = p;
  return true;
}

bool ShellPages::go_back() {
  if (back_.empty()) return false;
  current_ = back_.back();
  back_.pop_back();
  return true;
}

std::optional<Page> start_step_page(int kind) {
  switch (kind) {
    case 0:
      return Page::Import;
    case 1:
      return Page::Cards;
    case 2:
      return Page::Topics;
    case 3:
      return Page::Search;
    default:
      return std::nullopt;
  }
}

bool search_layer_choose(SearchChoice& s, int layer) {
  if (layer == s.layer) return false;
  s.layer = layer;
  if (s.running) {
    *s.running = true;
    s.running.reset();
  }
  ++s.generation;
  return true;
}

std::vector<MenuEntry> reader_copy_menu(bool enabled) {
  return {{"复制选中", enabled}, {"复制全文", enabled}};
}

void rows_measured(ListMeasure& m, const std::vector<RowRect>& rows) {
  if (rows.empty()) return;
  m.measured = true;
  m.last_top = rows.back().top;
  m.span = rows.back().top - rows.front().top;
}

CloseDecision close_decision(bool tray_exists, bool quit_confirmed) {
  if (quit_confirmed) return CloseDecision::QuitNow;
  return tray_exists ? CloseDecision::HideToTray : CloseDecision::QuitStep;
}

std::optional<Page> page_of_action(const std::string& action) {
  if (action == "orav::OpenImport") return Page::Import;
  if (action == "orav::OpenSettings") return Page::Settings;
  if (action == "orav::OpenSearch") return Page::Search;
  return std::nullopt;
}

NoticeShown notice_show(Notice& n, std::string text, std::optional<std::string> action) {
  n.text = std::move(text);
  n.action = std::move(action);
  ++n.generation;
  return {n.generation, n.action ? 8000 : 4000};
}

bool notice_expire(Notice& n, uint64_t generation) {
  if (generation != n.generation || n.text.empty()) return false;
  n.text.clear();
  n.action.reset();
  return true;
}

}  // namespace varo_desktop
