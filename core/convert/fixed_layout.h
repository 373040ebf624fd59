// Fixed-layout pages (XPS and the like) into reading order: positioned text
// runs grouped into lines, multi-column bands read column by column, and
// lines reflowed into paragraphs with the spacing rules of Latin and CJK
// text. All coordinates are millimetres with y growing downwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

struct FixedTextRun {
  bool sized = false;  // whether `size` is known
  float size = 0;
  std::string text;
  float x = 0, y = 0;  // left edge, baseline
  float x_end = 0;
};

struct FixedRect {
  float x = 0, y = 0, width = 0, height = 0;
};

// Half-millimetre rows: (y - offset) * 2 rounded half away from zero,
// saturated to 32 bits; NaN gives 0.
std::int32_t line_key(float y, float y_offset);

bool is_wide_char(char32_t c);
bool is_numeral_char(char32_t c);
// 1 em per wide character, 0.5 em per other character.
float fixed_text_width(std::string_view text, float em);

// One reflowed item: a paragraph's text, or a separator (a rule).
struct FixedItem {
  bool separator = false;
  std::string text;
};
std::vector<FixedItem> fixed_layout_reflow(const std::vector<const FixedTextRun*>& runs,
                                           const std::vector<const FixedRect*>& rects, float y_offset);

// A page's paragraphs and thematic breaks in reading order; empty when the
// page has no text.
kiv::md::DocNodes fixed_layout_columns(const std::vector<FixedTextRun>& runs,
                                       const std::vector<FixedRect>& rects, float y_offset);

}  // namespace varo
