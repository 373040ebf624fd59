/*
 * Finds the scroll position that holds a reloaded list still. lib_slots_anchor_start picks an old
 * row from the first visible line; lib_slots_anchor looks for its path among the new rows and
 * moves the scroll by the difference of the two tops. The old rows must come in order of their
 * tops.
 */
#include "desktop/shell/view/lib_slots.h"

#include "desktop/feeder/feeder.h"

namespace varo_desktop::shell::view {

std::optional<size_t> lib_slots_anchor_start(const std::vector<RowSlot>& old_rows, const ListMeasure& measure,
                                             float scroll_y) {
  if (!measure.measured || old_rows.empty()) return std::nullopt;
  // From page to list coordinates: scroll 270 with the list at 50 gives 220, inside a row spanning
  // 200 to 300.
  const float scrolled = scroll_y - measure.list_top;
  if (scrolled <= 0) return std::nullopt;
  size_t at = old_rows.size();
  for (size_t i = 0; i < old_rows.size(); ++i)
    if (old_rows[i].top + old_rows[i].height > scrolled) {
      at = i;
      break;
    }
  if (at == old_rows.size()) return std::nullopt;
  // The rows sharing the anchor's line: the search starts at their middle.
  size_t first = at, last = at;
  while (first > 0 && old_rows[first - 1].top == old_rows[at].top) --first;
  while (last + 1 < old_rows.size() && old_rows[last + 1].top == old_rows[at].top) ++last;
  // Rounds down: a line of tiles 0 to 3 gives 1.
  return first + (last - first) / 2;
}

std::optional<float> lib_slots_anchor(const std::vector<RowSlot>& old_rows,
                                      const std::vector<RowSlot>& new_rows, const ListMeasure& measure,
                                      float scroll_y, bool new_has_notice) {
  auto start = lib_slots_anchor_start(old_rows, measure, scroll_y);
  if (!start) return std::nullopt;
  const size_t mid = *start;
  // Searches forward only: an old row that is gone hands the role to the next one.
  for (size_t i = mid; i < old_rows.size(); ++i)
    for (const auto& n : new_rows)
      if (feeder::path_equal(n.path, old_rows[i].path)) {
        float shift = n.top - old_rows[i].top;
        // A notice line that went away with the reload took its height along.
        if (!new_has_notice) shift -= measure.notice_height;
        if (shift == 0) return std::nullopt;
        return scroll_y + shift;
      }
  return std::nullopt;
}

}  // namespace varo_desktop::shell::view
