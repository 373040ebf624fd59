#include "core/convert/long_image.h"

#include <gtest/gtest.h>

#include <set>

#include "libs/strata/png.h"

namespace varo {
namespace {

// A white picture; `dark_rows` lists [from, to) row ranges painted black over the whole width.
std::string page(std::uint32_t w, std::uint32_t h,
                 const std::vector<std::pair<std::uint32_t, std::uint32_t>>& dark = {}) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 3, 255);
  for (auto [from, to] : dark)
    std::fill(px.begin() + std::ptrdiff_t(std::size_t(from) * w * 3),
              px.begin() + std::ptrdiff_t(std::size_t(to) * w * 3), 0);
  return strata::encode_png(px.data(), w, h, 3);
}

std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& png) { return *image_dimensions(png); }

TEST(LongImage, CutsFollowTheLeastInkNearTheTarget) {
  struct Case {
    const char* name;
    std::uint32_t height;
    std::vector<std::uint32_t> blank;  // rows without ink; every other row carries 5
    std::vector<std::uint32_t> cuts;
  };
  const Case cases[] = {
      {"a window of equal rows is cut at its target", 2401, {}, {1800, 2401}},
      {"blank rows win wherever they are in the window", 5000, {1700, 3500}, {1700, 3500, 5000}},
      {"equally near the target: the upper row", 3000, {1790, 1810}, {1790, 3000}},
      {"nearest to the target among equal rows", 3000, {1650, 1795}, {1795, 3000}},
      {"the last band may be 2,000 rows", 3800, {}, {1800, 3800}},
      {"a blank row outside the window is not used", 3000, {1599, 2001}, {1800, 3000}},
      {"cuts go on down a long picture", 7300, {}, {1800, 3600, 5400, 7300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> ink(c.height, 5);
    for (auto r : c.blank) ink[r] = 0;
    EXPECT_EQ(long_image_cuts(ink), c.cuts);
  }
}

TEST(LongImage, OnlyTallNarrowPicturesAreSplit) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::vector<std::uint32_t> heights;  // empty: not split
  };
  const Case cases[] = {
      {"not taller than 2,400", 1000, 2400, {}},
      {"just taller than 2,400", 1000, 2401, {1800, 601}},
      {"not twice as tall as wide", 1500, 2800, {}},
      {"exactly twice as tall as wide", 1300, 2600, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bands = long_image_split(page(c.w, c.h));
    if (c.heights.empty()) {
      EXPECT_FALSE(bands);
      continue;
    }
    ASSERT_TRUE(bands);
    std::vector<std::uint32_t> heights;
    for (const auto& p : *bands) {
      EXPECT_EQ(size_of(p).first, c.w);
      heights.push_back(size_of(p).second);
    }
    EXPECT_EQ(heights, c.heights);
  }
  EXPECT_FALSE(long_image_split("no picture at all"));
  // A header claiming 700 x 150,000 pixels is refused before any decoding.
  std::string ihdr("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x02\xBC\0\x02\x49\xF0\x08\x02\0\0\0\0\0\0\0", 33);
  ASSERT_EQ(size_of(ihdr), (std::pair<std::uint32_t, std::uint32_t>{700, 150000}));
  EXPECT_FALSE(long_image_split(ihdr));
}

TEST(LongImage, AScreenshotIsCutOnItsBlankRows) {
  // Text everywhere but two blank rows in the search windows.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> dark = {{0, 1700}, {1701, 3500}, {3501, 5000}};
  const auto bands = long_image_split(page(800, 5000, dark));
  ASSERT_TRUE(bands);
  ASSERT_EQ(bands->size(), 3u);
  EXPECT_EQ(size_of((*bands)[0]).second, 1700u);
  EXPECT_EQ(size_of((*bands)[1]).second, 1800u);
  EXPECT_EQ(size_of((*bands)[2]).second, 1500u);
}

// A chat-log-like picture of numbered text lines with uneven spacing. Each line is 24 rows of ink
// whose dark columns spell its number in binary; "reading" a band gives the numbers of the whole
// lines in it. The bands read one after another give every line once, in order, none cut through.
constexpr std::uint32_t kWidth = 800, kLineRows = 24;

std::string numbered_lines(std::uint32_t height, std::vector<std::uint32_t>& numbers) {
  std::vector<std::uint8_t> px(std::size_t(kWidth) * height * 3, 250);
  std::uint32_t y = 10, n = 1;
  while (y + kLineRows < height) {
    for (std::uint32_t r = y; r < y + kLineRows; ++r)
      for (std::uint32_t bit = 0; bit < 16; ++bit) {
        const bool on = bit == 0 || (n >> (bit - 1) & 1);  // column 0 marks the line itself
        if (!on) continue;
        for (std::uint32_t x = 20 + bit * 40; x < 20 + bit * 40 + 30; ++x)
          std::fill_n(px.begin() + std::ptrdiff_t((std::size_t(r) * kWidth + x) * 3), 3, 20);
      }
    numbers.push_back(n);
    y += kLineRows + 3 + (n * 7) % 23;  // gaps of 3 to 25 rows
    ++n;
  }
  return strata::encode_png(px.data(), kWidth, height, 3);
}

std::vector<std::uint32_t> read_lines(const std::string& png, std::uint32_t& cut_lines) {
  const auto img = image_decode(png);
  EXPECT_TRUE(img);
  std::vector<std::uint32_t> out;
  auto dark = [&](std::uint32_t y, std::uint32_t x) {
    return img->pixels[(std::size_t(y) * img->width + x) * 3] < 128;
  };
  for (std::uint32_t y = 0; y < img->height;) {
    if (!dark(y, 25)) {
      ++y;
      continue;
    }
    std::uint32_t end = y;
    while (end < img->height && dark(end, 25)) ++end;
    if (end - y != kLineRows) ++cut_lines;
    std::uint32_t n = 0;
    for (std::uint32_t bit = 1; bit < 16; ++bit) n |= std::uint32_t(dark(y, 25 + bit * 40)) << (bit - 1);
    out.push_back(n);
    y = end;
  }
  return out;
}

TEST(LongImage, BandsReadInOrderGiveEveryLineOnce) {
  std::vector<std::uint32_t> numbers;
  const std::string tall = numbered_lines(12000, numbers);
  const auto bands = long_image_split(tall);
  ASSERT_TRUE(bands);
  EXPECT_EQ(bands->size(), 7u);
  std::vector<std::uint32_t> read;
  std::uint32_t cut_lines = 0, rows = 0;
  for (size_t i = 0; i < bands->size(); ++i) {
    const std::string& p = (*bands)[i];
    const auto [w, h] = size_of(p);
    EXPECT_EQ(w, kWidth);
    if (i + 1 < bands->size()) {
      EXPECT_GE(h, 1600u);
    }
    EXPECT_LE(h, 2000u);
    rows += h;
    for (auto n : read_lines(p, cut_lines)) read.push_back(n);
  }
  EXPECT_EQ(rows, 12000u);
  EXPECT_EQ(cut_lines, 0u);
  EXPECT_EQ(read, numbers);
}

}  // namespace
}  // namespace varo
