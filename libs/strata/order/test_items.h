// Hand-made text items for the reading-order and layout tests.
#pragma once

#include <string>

#include "libs/strata/order/page_model.h"

namespace strata::test {

// One item of `text` at (x, y); width from the character count.
inline TextItem item(std::string text, float x, float y, float size = 10.0f, float char_w = 5.0f) {
  TextItem t;
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.width = char_w * static_cast<float>(n);
  t.height = size;
  t.font_size = size;
  t.font_name = "Times-Roman";
  return t;
}

inline TextItem bold(TextItem t) {
  t.font_name = "Times-Bold";
  return t;
}

// The item turned by `degrees`, as a drawing's label or a turned line is set.
inline TextItem turned(TextItem t, float degrees) {
  t.rotation = degrees;
  return t;
}

// The item `w` wide: a measured piece's own width.
inline TextItem wide(TextItem t, float w) {
  t.width = w;
  return t;
}

inline GraphicElement seg(float x0, float y0, float x1, float y1, float w = 1.0f) {
  LineSegment l;
  l.x0 = x0;
  l.y0 = y0;
  l.x1 = x1;
  l.y1 = y1;
  l.stroke_width = w;
  return l;
}
inline GraphicElement hline(float x0, float x1, float y, float w = 1.0f) { return seg(x0, y, x1, y, w); }
inline GraphicElement vline(float x, float y0, float y1, float w = 1.0f) { return seg(x, y0, x, y1, w); }

inline GraphicElement box(float x, float y, float w, float h, bool stroked = false) {
  FilledShape b;
  b.x = x;
  b.y = y;
  b.width = w;
  b.height = h;
  if (stroked) b.stroke_color = 0xff000000u;
  return b;
}

}  // namespace strata::test
