/*
 * Builds small TIFFs with libtiff itself and checks how they are counted, stacked and refused.
 * Every page is one flat shade, so a single sampled channel tells which page, or the white canvas,
 * a pixel came from.
 */
#include "core/media/tiff_pages.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <vector>

#include "libs/platform/files.h"

namespace varo {
namespace {

// A TIFF whose pages are RGB fills of the given sizes and shades.
std::string tiff_of(const std::vector<std::tuple<uint32_t, uint32_t, uint8_t>>& pages) {
  platform::TempDir dir;
  const auto p = dir.path() / "made.tif";
  TIFF* t = TIFFOpen(p.string().c_str(), "w");
  for (const auto& [w, h, shade] : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole page is one strip, written row by row below.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> row(size_t(w) * 3, shade);
    for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    // Closes the current page's directory, so the next round's tags start a new page.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return platform::read_file(p);
}

TEST(TiffPages, PagesAreStackedTopToBottomOnWhite) {
  const std::string tif = tiff_of({{20, 10, 0}, {10, 5, 100}, {20, 3, 50}});
  EXPECT_EQ(tiff_page_count(tif), 3u);
  const auto s = tiff_pages_stack(tif);
  ASSERT_TRUE(s.image) << s.refusal;
  EXPECT_EQ(s.image->width, 20u);
  EXPECT_EQ(s.image->height, 18u);
  // Reads the red byte only; the 20 is the canvas width, that of the widest page.
  auto at = [&](uint32_t x, uint32_t y) { return s.image->pixels[(size_t(y) * 20 + x) * 3]; };
  EXPECT_EQ(at(0, 0), 0);
  // Row 12 is row 2 of the second page, which starts below the first page's 10 rows and is 10
  // pixels wide.
  EXPECT_EQ(at(5, 12), 100);   // the narrow second page
  EXPECT_EQ(at(15, 12), 255);  // white beside it
  EXPECT_EQ(at(19, 17), 50);
  EXPECT_EQ(tiff_page_count("not a tiff"), 0u);
}

TEST(TiffPages, StacksOverTheLimitsAreRefused) {
  // Three pages of 40,000 rows: 120,000 in all.
  const std::string tall = tiff_of({{1, 40000, 0}, {1, 40000, 0}, {1, 40000, 0}});
  // Each page alone is under 100,000 rows; the running total goes 40,000, 80,000, 120,000 and
  // trips on the third.
  const auto s = tiff_pages_stack(tall);
  EXPECT_FALSE(s.image);
  EXPECT_EQ(s.refusal, "多页 TIFF 总高度超限（累计 120000px，最大 100000px）。请减少页数或单独上传");
  EXPECT_FALSE(tiff_pages_stack("not a tiff").image);
}

}  // namespace
}  // namespace varo
