#include "core/assets/image_webp.h"

#include "core/assets/test_pictures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <array>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace varo {
namespace {

std::string make_png(std::uint32_t w, std::uint32_t h, std::uint32_t format) {
  return test_pictures::png(w, h, format);
}

std::string make_jpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t(w) * 3, 128);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  free(mem);
  return out;
}

std::uint32_t crc32(const std::string& s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

struct WebpInfo {
  int width = 0;
  int height = 0;
  bool alpha = false;
};

WebpInfo webp_info(const std::string& b) {
  WebPBitstreamFeatures f;
  EXPECT_EQ(WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &f), VP8_STATUS_OK);
  return {f.width, f.height, f.has_alpha != 0};
}

TEST(AssetWebpEncode, ScalesIntoTheBoundAndKeepsAlphaOnlyWhenPresent) {
  struct Case {
    const char* name;
    std::string input;
    WebpInfo expected;
  };
  const std::vector<Case> cases = {
      {"wide", make_png(4000, 1000, PNG_FORMAT_RGB), {2048, 512, false}},
      {"tall", make_png(1000, 4000, PNG_FORMAT_RGB), {512, 2048, false}},
      {"at the bound", make_png(2048, 10, PNG_FORMAT_RGB), {2048, 10, false}},
      {"grey with alpha", make_png(40, 30, PNG_FORMAT_GA), {40, 30, true}},
      {"16-bit rgb", make_png(40, 30, PNG_FORMAT_LINEAR_RGB), {40, 30, false}},
      {"jpeg", make_jpeg(3000, 100), {2048, 68, false}},
      // The classic one-pixel transparent GIF.
      {"gif",
       std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                   "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
                   "D\x01\x00;",
                   43),
       {1, 1, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = asset_webp_encode(c.input);
    ASSERT_TRUE(out.has_value());
    const auto info = webp_info(*out);
    EXPECT_EQ(info.width, c.expected.width);
    EXPECT_EQ(info.height, c.expected.height);
    EXPECT_EQ(info.alpha, c.expected.alpha);
  }
}

TEST(AssetWebpEncode, WebpInputRoundTrips) {
  const auto first = asset_webp_encode(make_png(64, 32, PNG_FORMAT_RGBA));
  ASSERT_TRUE(first);
  const auto second = asset_webp_encode(*first);
  ASSERT_TRUE(second);
  const auto info = webp_info(*second);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 32);
  EXPECT_TRUE(info.alpha);
}

TEST(AssetWebpReencode, WebpWithinTheBoundIsKeptOthersEncodedOnce) {
  // WebP pictures straight from the encoder, at any size.
  auto make_webp = [](int w, int h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7) % 251);
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeRGB(px.data(), w, h, w * 3, 80.0f, &out);
    std::string bytes(reinterpret_cast<const char*>(out), n);
    WebPFree(out);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string input;
    bool kept;
    WebpInfo expected;
  };
  const std::vector<Case> cases = {
      {"webp within the bound", make_webp(300, 200), true, {}},
      {"webp at the bound", make_webp(2048, 8), true, {}},
      {"webp over the bound is scaled", make_webp(4096, 16), false, {2048, 8, false}},
      {"png is encoded", make_png(300, 200, PNG_FORMAT_RGB), false, {300, 200, false}},
      {"large png is scaled", make_png(4096, 100, PNG_FORMAT_RGB), false, {2048, 50, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = asset_webp_reencode(c.input);
    EXPECT_EQ(!out.has_value(), c.kept);
    if (!out) continue;
    const auto info = webp_info(*out);
    EXPECT_EQ(info.width, c.expected.width);
    EXPECT_EQ(info.height, c.expected.height);
  }
  EXPECT_FALSE(asset_webp_reencode("not a picture at all").has_value());
}

TEST(AssetWebpEncode, RefusesWhatItCannotOrMustNotDecode) {
  // A PNG whose header claims 100000 x 100000 pixels: only the header is read.
  std::string huge = make_png(4, 4, PNG_FORMAT_RGB);
  put_be32(huge, 16, 100000);
  put_be32(huge, 20, 100000);
  put_be32(huge, 29, crc32(huge.substr(12, 17)));
  const auto dims = image_dimensions(huge);
  ASSERT_TRUE(dims);
  EXPECT_EQ(dims->first, 100000u);
  EXPECT_EQ(dims->second, 100000u);

  // A JPEG whose frame header claims 65535 x 65535.
  std::string jpeg = make_jpeg(8, 8);
  const auto sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = jpeg[sof + 6] = jpeg[sof + 7] = jpeg[sof + 8] = '\xFF';

  const std::vector<std::pair<const char*, std::string>> refused = {
      {"huge png", huge},
      {"huge jpeg", jpeg},
      {"not a picture", std::string(20000, 'x')},
      {"truncated png", make_png(100, 100, PNG_FORMAT_RGB).substr(0, 60)},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(asset_webp_encode(bytes).has_value());
  }
}

TEST(FileNames, StemExtAndNumberedNames) {
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"archive.tar.gz", "archive.tar", ".gz"},
      {".hidden", ".hidden", ""},
      {"noext", "noext", ""},
      {"name.", "name", "."},
      {"a.png", "a", ".png"},
  };
  for (const auto& [name, stem, ext] : rows) {
    EXPECT_EQ(file_stem_ext(name), std::make_pair(stem, ext)) << name;
  }
  EXPECT_EQ(numbered_asset_name("image", 3, "png"), "image3.png");
  EXPECT_EQ(numbered_asset_name("image", 3, ""), "image3");
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// A Windows bitmap with a 40-byte info header. `rows` are top to bottom,
// each `width` pixels of `bits` bits packed as the format stores them
// (blue, green, red[, alpha] for 24 and 32 bits; indexes otherwise).
std::string make_bmp(std::int32_t width, std::int32_t height, std::uint16_t bits,
                     const std::vector<std::vector<std::uint8_t>>& rows,
                     const std::vector<std::array<std::uint8_t, 3>>& palette = {},
                     std::uint32_t compression = 0) {
  auto le = [](std::string& s, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
  };
  const std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
  const std::uint32_t off = 54 + 4 * std::uint32_t(palette.size());
  std::string out = "BM";
  le(out, off + std::uint32_t(stride * rows.size()), 4);
  le(out, 0, 4);
  le(out, off, 4);
  le(out, 40, 4);
  le(out, std::uint32_t(width), 4);
  le(out, std::uint32_t(height), 4);
  le(out, 1, 2);
  le(out, bits, 2);
  le(out, compression, 4);
  for (int i = 0; i < 3; ++i) le(out, 0, 4);  // image size, resolution
  le(out, std::uint32_t(palette.size()), 4);
  le(out, 0, 4);
  for (const auto& c : palette) out += std::string{char(c[2]), char(c[1]), char(c[0]), '\0'};
  // Stored bottom-up unless the height is negative.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[height < 0 ? i : rows.size() - 1 - i];
    std::string line(r.begin(), r.end());
    line.resize(stride, '\0');
    out += line;
  }
  return out;
}

TEST(Bitmaps, DecodeTheCommonForms) {
  struct Case {
    const char* name;
    std::string bytes;
    bool alpha;
    std::vector<std::uint8_t> pixels;  // expected, top to bottom
  };
  const std::vector<Case> cases = {
      // 3 x 2 at 24 bits: rows of 9 bytes padded to 12, stored bottom-up.
      {"24-bit",
       make_bmp(3, 2, 24, {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
       false,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
      {"32-bit top-down with alpha",
       make_bmp(2, -1, 32, {{10, 20, 30, 128, 40, 50, 60, 255}}),
       true,
       {30, 20, 10, 128, 60, 50, 40, 255}},
      {"32-bit with an unused fourth byte", make_bmp(1, 1, 32, {{10, 20, 30, 0}}), false, {30, 20, 10}},
      {"8-bit palette",
       make_bmp(2, 1, 8, {{1, 0}}, {{{1, 2, 3}}, {{200, 100, 50}}}),
       false,
       {200, 100, 50, 1, 2, 3}},
      {"4-bit palette",
       make_bmp(3, 1, 4, {{0x10, 0x10}}, {{{9, 9, 9}}, {{7, 7, 7}}}),
       false,
       {7, 7, 7, 9, 9, 9, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto img = image_decode(c.bytes);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->alpha, c.alpha);
    EXPECT_EQ(img->pixels, c.pixels);
    const auto dims = image_dimensions(c.bytes);
    ASSERT_TRUE(dims.has_value());
    EXPECT_EQ(dims->first, img->width);
    EXPECT_EQ(dims->second, img->height);
  }
}

TEST(Bitmaps, RefuseWhatTheyCannotRead) {
  std::string truncated =
      make_bmp(4, 4, 24, std::vector<std::vector<std::uint8_t>>(4, std::vector<std::uint8_t>(12)));
  truncated.resize(truncated.size() - 1);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"run-length compressed", make_bmp(2, 1, 8, {{0, 0}}, {{{1, 1, 1}}}, 1)},
      {"pixels cut short", truncated},
      {"index beyond the palette", make_bmp(2, 1, 8, {{0, 5}}, {{{1, 1, 1}}})},
      {"16-bit", make_bmp(1, 1, 16, {{0, 0}})},
      {"zero width", make_bmp(0, 1, 24, {{}})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(image_decode(bytes).has_value());
  }
}

TEST(Bitmaps, LargeBitmapsAreReencoded) {
  // 64 x 64 at 24 bits is over the re-encoding threshold.
  std::vector<std::vector<std::uint8_t>> rows(64, std::vector<std::uint8_t>(64 * 3));
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x) rows[y][x] = std::uint8_t((x * 7 + y * 13) % 251);
  const std::string bmp = make_bmp(64, 64, 24, rows);
  ASSERT_GE(bmp.size(), 10240u);
  const auto webp = asset_webp_reencode(bmp);
  ASSERT_TRUE(webp.has_value());
  int w = 0, h = 0;
  ASSERT_TRUE(WebPGetInfo(reinterpret_cast<const std::uint8_t*>(webp->data()), webp->size(), &w, &h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
}

}  // namespace
}  // namespace varo
