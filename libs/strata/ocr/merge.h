// Adds recognised words to a page's text where its own text is missing.
#pragma once

#include <string>
#include <vector>

#include "libs/strata/ocr/ocr_types.h"
#include "libs/strata/page_text.h"

namespace strata {

// render_scale = 72 / dpi turns rendering pixels into page points.
void merge_ocr_words(PageText& page, const std::vector<OcrWord>& words, float render_scale);

// Rotation (0, 90, 180, 270) of a word from its polygon.
float polygon_rotation(const std::array<std::array<float, 2>, 4>& p);
// Trims a word and strips bracket noise around numbers.
std::string ocr_word_text(const std::string& text);

}  // namespace strata
