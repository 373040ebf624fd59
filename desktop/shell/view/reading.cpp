/*
 * Converts packed RGB to hue, saturation and lightness for labels, and compares texts after
 * trimming and lower-casing them. The functions keep no state.
 */
#include "desktop/shell/view/reading.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "desktop/records/recipe_summary.h"

namespace varo_desktop::shell::view {

Hsla hsla_of_rgb(uint32_t rgb) {
  const float r = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
  const float g = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
  const float b = static_cast<float>(rgb & 0xFF) / 255.0f;
  const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
  const float d = hi - lo;
  Hsla c;
  c.l = (hi + lo) / 2.0f;
  if (d == 0.0f) return c;  // a grey: no hue, no saturation
  c.s = c.l > 0.5f ? d / (2.0f - hi - lo) : d / (hi + lo);
  float h;
  // Hue is counted in sixths of the circle. Magenta 0xFF00FF lands here: (0 - 1) / 1 + 6 = 5, so h
  // = 5/6; without the 6 it would be negative.
  if (hi == r)
    h = (g - b) / d + (g < b ? 6.0f : 0.0f);
  else if (hi == g)
    h = (b - r) / d + 2.0f;
  else
    h = (r - g) / d + 4.0f;
  c.h = h / 6.0f;
  return c;
}

TintedLabel tinted_label(uint32_t rgb, std::string text) { return {hsla_of_rgb(rgb), std::move(text), 12}; }

namespace {

std::string folded(const std::string& s) {
  std::string out;
  // The root locale keeps the result independent of the user's language.
  icu::UnicodeString::fromUTF8(records::unicode_trim(s)).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

bool text_same_folded(const std::string& a, const std::string& b) { return folded(a) == folded(b); }

}  // namespace varo_desktop::shell::view
