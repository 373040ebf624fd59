// What opening a material does to the pages around the Document page:
// where its back button leads, and the mark and place of the opened row in
// the Materials list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "desktop/shell/keys/root_keys.h"
#include "desktop/shell_state.h"

namespace varo_desktop::shell::doc {

// The page the Document page returns to, with a detail byte (for the Cards
// page: whether it showed an opened card or material).
using DocBack = std::optional<std::pair<Page, uint8_t>>;
// An opening from `from`: one from the Document page itself keeps the back
// page of the first opening.
DocBack doc_back_on_open(const DocBack& before, Page from, bool cards_item_open);
// The opened row is marked in the Materials list when the opening came from
// there (or from no page).
bool open_marks_materials_row(const DocBack& back);
// How far the laid-out list moves to show the opened row (first row with
// that path, component by component): 0 when it is in view, none when it
// is not listed or the list has no viewport.
std::optional<double> open_row_scroll(const keys::MaterialsLayout& layout, const std::string& path);

// The mark of the Materials list under the pointer. `hover` tells a mark
// the pointer made from the one of the row opened or stepped to last.
// Each answers whether the mark changed (the window then redraws it).
// The pointer moves over a row: it is marked, unless it already is by the
// pointer.
bool materials_mark_set(std::optional<std::string>& mark, bool& hover, const std::string& path);
// The pointer enters or leaves a row. Entering marks it unless the mark is
// the last opened row's; leaving clears the pointer's mark of that row.
bool materials_mark_pointer(std::optional<std::string>& mark, bool& hover, const std::string& path,
                            bool entered);

}  // namespace varo_desktop::shell::doc
