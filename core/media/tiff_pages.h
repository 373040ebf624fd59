// A TIFF of several pages (a scanner's multi-page file) read as one picture:
// the pages stacked top to bottom on a white canvas as wide as the widest,
// within the picture limits recognition has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/assets/image_webp.h"

namespace varo {

inline constexpr uint64_t kPictureHeightLimit = 100000;
inline constexpr uint64_t kPicturePixelLimit = 100000000;
inline constexpr uint64_t kPictureDecodedLimit = 400000000;

// The number of pages (directories) of a TIFF; 0 when it does not open.
uint32_t tiff_page_count(std::string_view bytes);

struct TiffStack {
  std::optional<RasterImage> image;  // RGB
  std::string refusal;               // when there is no image: the user's message
  // What the refusal is about: 1 reading, 3 a height or pixel limit, 4 the
  // decoded-size limit.
  int refusal_kind = 1;
  uint32_t pages = 0;  // pages stacked
  // Size of the single page or of the whole stack, as checked.
  uint32_t width = 0, height = 0;
};
TiffStack tiff_pages_stack(std::string_view bytes);

}  // namespace varo
