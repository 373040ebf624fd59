// The page records reading order and layout work on: those of extraction,
// plus the rectangle type of projection.
#pragma once

#include "libs/strata/page_text.h"

namespace strata {

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

inline Rect union_rect(Rect a, const Rect& b) {
  unite_box(a, b);
  return a;
}

}  // namespace strata
