// The shell frame's own state, kept apart from the toolkit: which page
// shows, the way back, and what closing the window means.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop {

enum class Page : uint8_t {
  Search = 0,
  Home = 1,
  Import = 2,
  Materials = 3,
  Document = 4,
  Cards = 5,
  Topics = 6,
  Topic = 7,  // one topic, opened from the Topics list
  Recipes = 8,
  Settings = 9,
  Account = 10
};
inline constexpr int kPageCount = 11;
// The rail's label of a page.
const char* page_title(Page p);

class ShellPages {
 public:
  Page current() const { return current_; }
  // Switches to a page; the page left is remembered for going back. A
  // refusing guard (an editor with unsaved changes) keeps the page.
  bool go_to(Page p, bool guard_refuses = false);
  // Back to the page the current one was reached from; false when there is
  // none.
  bool go_back();

 private:
  Page current_ = Page::Home;
  std::vector<Page> back_;
};

// The Home page's start steps: 0 Import, 1 Cards, 2 Topics, 3 Search.
std::optional<Page> start_step_page(int kind);

// The Search page's choice of layer. Choosing another layer cancels a
// running search and moves the generation on, so late results of the old
// one are recognised as stale; true when the search is to start again.
struct SearchChoice {
  int layer = 3;                               // all
  std::shared_ptr<std::atomic<bool>> running;  // the running search's cancel flag
  uint64_t generation = 0;
};
bool search_layer_choose(SearchChoice& s, int layer);

// Fixed texts of small view helpers.
inline constexpr const char* kVersionLineTip = "点一下复制版本号";
inline constexpr const char* kPlaceLineTip = "更改位置";
inline constexpr const char* kConvertingMoveTip = "正在转换，转完再移";

// The reader's copy menu: both entries share one enabled state.
struct MenuEntry {
  const char* label;
  bool enabled;
};
std::vector<MenuEntry> reader_copy_menu(bool enabled);

// A library list's measured rows (left, top, width, height each): the top
// of the last row and the span from the first row's top to it.
struct RowRect {
  float left, top, width, height;
};
struct ListMeasure {
  bool measured = false;
  float last_top = 0;
  float span = 0;
};
void rows_measured(ListMeasure& m, const std::vector<RowRect>& rows);

// ctrl-w: with a tray the window hides and the program keeps running; a
// confirmed quit ends it; otherwise the quit step runs.
enum class CloseDecision : uint8_t { QuitNow, HideToTray, QuitStep };
CloseDecision close_decision(bool tray_exists, bool quit_confirmed);

// The shell's transient notice: a later one replaces it; its timer clears
// it after 4 s, or 8 s when it carries an action, unless a later notice
// has taken its place by then.
struct Notice {
  std::string text;
  std::optional<std::string> action;
  uint64_t generation = 0;
};
struct NoticeShown {
  uint64_t generation;
  int clear_after_ms;
};
NoticeShown notice_show(Notice& n, std::string text, std::optional<std::string> action = std::nullopt);
// The timer of notice `generation` ran out; true when it cleared the notice.
bool notice_expire(Notice& n, uint64_t generation);

// The page an action of the key map switches to, if it is one of those.
std::optional<Page> page_of_action(const std::string& action);

}  // namespace varo_desktop
