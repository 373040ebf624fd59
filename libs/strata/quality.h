// Removal of duplicated text runs and the page text-quality tests that
// decide whether a page's own text is usable.
#pragma once

#include <vector>

#include "libs/strata/page_text.h"

namespace strata {

// Drops items that repeat an overlapping later item (text drawn twice for
// fake bold, shadows, a visible layer over a hidden one). Keeps order.
void dedup_overlapping_items(std::vector<TextItem>& items, bool debug);

// Mostly broken mapping, or long runs of letters with almost no vowels.
bool item_text_garbled(const TextItem& item);
bool page_text_garbled(const std::vector<TextItem>& items);
// The bytes of a page's usable text and the share of the page its runs
// cover (0 on a page of no area), garbled runs left out.
struct TextCover {
  size_t bytes = 0;
  double coverage = 0;
};
TextCover text_cover(const PageText& page);
// No items, too little text, or text covering under 15 % of the page.
bool page_needs_ocr(const PageText& page);

}  // namespace strata
