/*
 * Works out the back page, the scroll distance and the row mark when a material is opened, all
 * from the values passed in. The mark and its hover flag change together, so callers should pass
 * the same pair each time.
 */
#include "desktop/shell/doc/open_row.h"

#include "desktop/open_files.h"

namespace varo_desktop::shell::doc {

DocBack doc_back_on_open(const DocBack& before, Page from, bool cards_item_open) {
  if (from == Page::Document) return before;
  if (from == Page::Cards)
    return std::make_pair(Page::Cards, uint8_t{cards_item_open ? uint8_t{1} : uint8_t{0}});
  return std::make_pair(from, uint8_t{0});
}

bool open_marks_materials_row(const DocBack& back) { return !back || back->first == Page::Materials; }

std::optional<double> open_row_scroll(const keys::MaterialsLayout& layout, const std::string& path) {
  if (!layout.viewport) return std::nullopt;
  for (const auto& row : layout.rows)
    if (same_path(row.path, path)) return keys::scroll_into_view(row, *layout.viewport);
  return std::nullopt;
}

bool materials_mark_set(std::optional<std::string>& mark, bool& hover, const std::string& path) {
  // The same path with hover false still counts as a change: the opened row's mark becomes the
  // pointer's, and leaving the row will then clear it.
  if (mark && hover && same_path(*mark, path)) return false;
  mark = path;
  hover = true;
  return true;
}

bool materials_mark_pointer(std::optional<std::string>& mark, bool& hover, const std::string& path,
                            bool entered) {
  // A mark with hover false blocks entering.
  if (entered) return (!mark || hover) && materials_mark_set(mark, hover, path);
  if (!mark || !hover || !same_path(*mark, path)) return false;
  mark.reset();
  hover = false;
  return true;
}

}  // namespace varo_desktop::shell::doc
