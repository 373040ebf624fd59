#include "core/convert/long_image.h"

#include <algorithm>

#include "core/convert/cbz.h"
#include "libs/strata/png.h"

namespace varo {

namespace {

constexpr std::uint32_t kMinHeight = 2400;  // taller than this to be cut
constexpr std::uint32_t kBandRows = 1800;   // the row a cut aims at, below the last cut
constexpr std::uint32_t kWindow = 200;      // how far around it a cut may move
constexpr std::uint8_t kInkBelow = 200;

}  // namespace

RasterImage image_band(const RasterImage& img, std::uint64_t top, std::uint64_t rows) {
  const std::size_t row = std::size_t(img.width) * (img.alpha ? 4 : 3);
  top = std::min<std::uint64_t>(top, img.height);
  rows = std::min<std::uint64_t>(rows, img.height - top);
  RasterImage band;
  band.width = img.width;
  band.height = std::uint32_t(rows);
  band.alpha = img.alpha;
  band.pixels.assign(img.pixels.begin() + std::ptrdiff_t(top * row),
                     img.pixels.begin() + std::ptrdiff_t((top + rows) * row));
  return band;
}

std::vector<std::uint32_t> image_ink_profile(const RasterImage& img) {
  const std::size_t ch = img.alpha ? 4 : 3;
  std::vector<std::uint32_t> ink(img.height, 0);
  const std::uint8_t* p = img.pixels.data();
  for (std::uint32_t y = 0; y < img.height; ++y) {
    std::uint32_t n = 0;
    for (std::uint32_t x = 0; x < img.width; ++x, p += ch) {
      // Luma with the usual integer weights (ITU-R BT.601).
      const std::uint32_t grey =
          (std::uint32_t(p[0]) * 299 + std::uint32_t(p[1]) * 587 + std::uint32_t(p[2]) * 114 + 500) / 1000;
      n += grey < kInkBelow;
    }
    ink[y] = n;
  }
  return ink;
}

std::vector<std::uint32_t> long_image_cuts(const std::vector<std::uint32_t>& ink) {
  const std::uint64_t h = ink.size();
  std::vector<std::uint32_t> cuts;
  std::uint64_t j = 0;
  while (true) {
    const std::uint64_t t = j + kBandRows;
    std::uint64_t e = j + kBandRows + kWindow;
    if (e >= h) break;
    std::uint64_t s = t >= kWindow ? t - kWindow : 0;
    s = std::max(s, j + 1);
    e = std::min(e, h - 1);
    if (s >= e) break;
    std::uint64_t best = s;
    for (std::uint64_t r = s + 1; r <= e; ++r) {
      if (ink[r] != ink[best]) {
        if (ink[r] < ink[best]) best = r;
        continue;
      }
      const std::uint64_t dr = r > t ? r - t : t - r, db = best > t ? best - t : t - best;
      if (dr < db) best = r;  // equally near: the upper row, which `best` already is
    }
    if (best <= j) break;
    cuts.push_back(std::uint32_t(best));
    j = best;
  }
  cuts.push_back(std::uint32_t(h));
  return cuts;
}

std::optional<std::vector<std::string>> long_image_split(std::string_view bytes) {
  const auto dims = image_dimensions(bytes);
  if (!dims) return std::nullopt;
  const std::uint64_t w = dims->first, h = dims->second;
  if (w == 0 || h <= kMinHeight || 2 * w >= h || h > kImageMaxHeight || w * h > kImageMaxPixels)
    return std::nullopt;
  // The decoder keeps three or four bytes a pixel; the larger bounds it.
  if (w * h * 4 > kImageMaxDecodedBytes) return std::nullopt;
  auto img = image_decode(bytes);
  if (!img || img->width != w || img->height != h) return std::nullopt;

  const std::vector<std::uint32_t> cuts = long_image_cuts(image_ink_profile(*img));
  std::vector<std::string> bands;
  std::uint64_t u = 0;
  for (const std::uint32_t v : cuts) {
    if (v <= u) continue;
    const RasterImage band = image_band(*img, u, v - u);
    try {
      bands.push_back(strata::encode_png(band.pixels.data(), band.width, band.height, band.alpha ? 4 : 3));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    u = v;
  }
  if (bands.size() < 2) return std::nullopt;
  return bands;
}

}  // namespace varo
