// Figure regions of a page: clusters of drawn boxes and strokes that are not
// mostly covered by text.
#pragma once

#include <vector>

#include "libs/strata/order/page_model.h"

namespace strata {

// Above this many candidate boxes a page gets no figures (the pair test is quadratic).
inline constexpr size_t kFigureMaxBoxes = 8000;

std::vector<Rect> detect_figures(const std::vector<GraphicElement>& graphics,
                                 const std::vector<TextItem>& items, float page_width, float page_height);
size_t uf_find(std::vector<size_t>& parent, size_t i);

// A filled shape behind text, its lines from near its top to near its foot
// and across much of its width, nothing else drawn inside it but its own
// border (a word's highlight, a note's coloured frame, a table's shaded
// cell): a backdrop, no drawing of its own.
bool backs_text(const FilledShape& shape, const std::vector<TextItem>& items,
                const std::vector<GraphicElement>& graphics);

// A filled shape that draws no picture of its own: a backdrop of text, the
// paper's white, or a ground set edge to edge beside one holding text (a
// table's shaded cell beside another of its row, a framed box's body under
// its title bar).
bool plain_ground(const FilledShape& shape, const std::vector<TextItem>& items,
                  const std::vector<GraphicElement>& graphics);

}  // namespace strata
