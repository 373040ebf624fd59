/*
 * Moves the reader between its views and returns the follow-up work as ViewSwitchEffects instead
 * of doing it. Entering the original's pages turns the reading place into a page, at once when the
 * count is known, otherwise through pending. The list in state.pages outlives a switch to another
 * view and is reused.
 */
#include "desktop/reader/view_switch.h"

#include <algorithm>

#include "desktop/reader/links.h"

namespace varo_desktop::reader {

ViewSwitchEffects view_switch(DocViewState& state, DocView to, std::optional<double> place,
                              const std::optional<std::filesystem::path>& original,
                              const std::filesystem::path& pages_folder, size_t known_count) {
  ViewSwitchEffects fx;
  double p = place.value_or(0.0);
  double q = std::clamp(p, 0.0, 1.0);
  if (!(q == q)) q = 0;  // NaN
  if (to == DocView::Original) {
    if (state.pages) {
      if (state.mode != DocView::Original) {
        if (state.pages->count > 0) {
          size_t page = original_page_for_place(q, state.pages->count);
          state.pages->top = page;
          fx.load_from = page + 1;
        } else {
          state.pages->pending = p;
        }
      }
    } else {
      if (!original) return fx;  // no original to show: nothing changes
      PageList list;
      list.folder = pages_folder;
      list.original = *original;
      list.count = known_count;
      if (known_count > 0) {
        list.top = original_page_for_place(q, known_count);
      } else {
        list.pending = p;
      }
      state.pages = std::move(list);
      fx.load_from = 1;
    }
  }
  // Taken before state.mode is overwritten; only crossing into or out of Source asks for a reload,
  // so Preview to Original gives none.
  bool was_source = state.mode == DocView::Source, is_source = to == DocView::Source;
  state.mode = to;
  fx.reload_reader = was_source != is_source;
  fx.redraw = true;
  return fx;
}

}  // namespace varo_desktop::reader
