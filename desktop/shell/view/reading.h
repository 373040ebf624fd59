// Small pieces the reading views and the Topic page share: a short label
// in a colour of its own, and a loose comparison of two texts (titles that
// differ only in letter case or in the white space around them).
#pragma once

#include <cstdint>
#include <string>

namespace varo_desktop::shell::view {

// A colour as hue, saturation, lightness and alpha, each from 0 to 1.
struct Hsla {
  float h = 0, s = 0, l = 0, a = 1;
  bool operator==(const Hsla&) const = default;
};
// 0xRRGGBB by the standard formula, alpha 1.
Hsla hsla_of_rgb(uint32_t rgb);

struct TintedLabel {
  Hsla colour;
  std::string text;
  float size_px = 12;
};
TintedLabel tinted_label(uint32_t rgb, std::string text);

// Both texts trimmed of white space at both ends and lower-cased (all of
// Unicode), then compared byte for byte.
bool text_same_folded(const std::string& a, const std::string& b);

}  // namespace varo_desktop::shell::view
