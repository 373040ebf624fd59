// Tall screenshots (chat logs, scrolled pages) cut into bands of about 1,800 rows for local text
// recognition, each cut on the row that crosses the least text, so no line of text is cut through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets/image_webp.h"

namespace varo {

// Rows [top, top + rows) of a picture at full width.
RasterImage image_band(const RasterImage& img, std::uint64_t top, std::uint64_t rows);

// Per row, how many pixels are darker than grey 200 (the "ink" a cut should avoid).
std::vector<std::uint32_t> image_ink_profile(const RasterImage& img);

// The first row of each following band, ascending, with the height as the last entry.
std::vector<std::uint32_t> long_image_cuts(const std::vector<std::uint32_t>& ink);

// The bands of a picture more than 2,400 rows and more than twice as tall as wide, as PNG, top to
// bottom; none for any other picture, one that does not decode or breaks a size limit, or one that
// gives a single band.
std::optional<std::vector<std::string>> long_image_split(std::string_view bytes);

}  // namespace varo
