/*
 * Moves the Cards page's one scroll offset between list and reader, while the caller's `list_back`
 * holds the list's place.
 */
#include "desktop/shell/card_open.h"

namespace varo_desktop::shell {

bool card_open_click(Shell& s, const std::string& row_path, double shown_offset,
                     std::optional<double>& list_back) {
  if (row_path.empty()) return false;
  if (!s.card_reader_open) {
    if (s.page == Page::Cards)
      list_back = shown_offset;
    else
      list_back.reset();
  }
  s.card_reader_open = true;
  s.scrolls[Page::Cards] = 0;
  return true;
}

double card_back_to_list(Shell& s, std::optional<double>& list_back) {
  s.card_reader_open = false;
  const double y = list_back.value_or(0);
  // Emptied so that a second return gives 0, not this place again.
  list_back.reset();
  s.scrolls[Page::Cards] = y;
  return y;
}

}  // namespace varo_desktop::shell
