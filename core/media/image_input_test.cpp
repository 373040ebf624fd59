// Pictures made ready for recognition: which mode keeps a picture's own
// bytes, the EXIF turn, shrinking, the size limits, multi-page and deep
// TIFFs, JPEG 2000 from OpenJPEG's encoder, BMP, and the refusals.
#include "core/media/image_input.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <filesystem>

#include "core/assets/image_jpeg.h"
#include "core/assets/test_pictures.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo {
namespace {

using Outcome = NormalisedImage::Outcome;

// Fixtures are read from the source tree, so the tests need that tree present when they run, not
// just the built binary.
std::string testdata(const char* name) {
  return platform::read_file(testing::source_dir() / "core/media/testdata" / name);
}

NormalisedImage normalise(const std::string& bytes, const char* ext, ImageMode mode) {
  return image_input_normalise(bytes, ext, mode, platform::system_clock());
}

// An unreadable PNG gives {0, 0}, so a size comparison fails with a message instead of
// dereferencing an empty optional.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  auto d = image_dimensions(png);
  return d ? *d : std::pair<uint32_t, uint32_t>{0, 0};
}

// The byte ramp repeats every 251 bytes, which is not a multiple of 3, so the same channel values
// do not recur from one pixel to the next and the encoder gets a picture with real content.
std::string jpeg(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 251);
  return *jpeg_encode(px.data(), w, h, 3, 80);
}

// The JPEG with an EXIF segment asking for `orientation`.
std::string with_exif(const std::string& jpg, uint16_t orientation) {
  // Little-endian TIFF header: the byte order mark, the number 42 and the offset 8 of the first
  // directory. The explicit lengths here and below are needed because the literals hold NUL bytes,
  // at which a plain C string would end.
  std::string tiff("II*\0\x08\0\0\0", 8);
  tiff += std::string("\x01\0", 2);                    // one entry
  tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);  // Orientation, SHORT, 1
  // The four-byte value field holds a SHORT in its first two bytes, low byte first, so orientation
  // 6 is written as 06 00 00 00.
  tiff += std::string(1, char(orientation)) + std::string("\0\0\0", 3);
  tiff += std::string("\0\0\0\0", 4);  // no next IFD
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment length counts its own two bytes but not the marker. The payload is 6 + 26 = 32
  // bytes, so 34 is written, high byte first.
  const uint16_t len = static_cast<uint16_t>(payload.size() + 2);
  std::string app1 = std::string("\xFF\xE1", 2) + char(len >> 8) + char(len & 0xFF) + payload;
  // The segment goes directly behind the two-byte start-of-image marker, where readers look for
  // EXIF.
  return jpg.substr(0, 2) + app1 + jpg.substr(2);
}

// A PNG header only (signature and IHDR with its CRC): enough for the
// limits, which are checked before any pixel is read.
std::string png_header(uint32_t w, uint32_t h, uint8_t depth, uint8_t type) {
  // The buffer starts with the chunk type because a PNG checksum covers type and data but not the
  // length field.
  std::string ihdr = "IHDR";
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) ihdr += char((v >> s) & 0xFF);
  // Bit depth and colour type, then zero for compression, filter and interlace. With the two sizes
  // this makes the 13 data bytes announced below.
  ihdr += std::string{char(depth), char(type), 0, 0, 0};
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size());
  // Twelve bytes: the eight-byte PNG signature and the big-endian length 13 of the IHDR data.
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12);
  out += ihdr;
  for (int s = 24; s >= 0; s -= 8) out += char((crc >> s) & 0xFF);
  return out;
}

// Builds a two-colour GIF in memory: giflib hands each block to the write callback, which finds
// the output string through UserData.
std::string gif(uint16_t w, uint16_t h) {
  std::string out;
  // giflib compares the returned count with the one it asked for, so returning n reports a
  // complete write.
  auto write = [](GifFileType* g, const GifByteType* data, int n) {
    static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), n);
    return n;
  };
  int err = 0;
  GifFileType* g = EGifOpen(&out, write, &err);
  GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(g, w, h, 1, 0, map);
  // No local colour map is given, so the image uses the global one set with the screen
  // description.
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> row(w);
  for (uint16_t y = 0; y < h; ++y) {
    // Squares of 10 pixels alternate: (5, 5) gives 0, (15, 5) gives 1 and (15, 15) gives 2 % 2 =
    // 0.
    for (uint16_t x = 0; x < w; ++x) row[x] = (x / 10 + y / 10) % 2;
    EGifPutLine(g, row.data(), w);
  }
  GifFreeMapObject(map);
  EGifCloseFile(g, &err);
  return out;
}

// A one-page grey TIFF of `bits` per sample.
std::string grey_tiff(uint32_t w, uint32_t h, uint16_t bits) {
  platform::TempDir dir;
  const auto p = dir.path() / "grey.tif";
  TIFF* t = TIFFOpen(p.string().c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  // Samples are packed, so the row size is the bit count rounded up to whole bytes: 40 samples of
  // 4 bits take 20 bytes, 8 samples of 12 bits take 12.
  std::vector<uint8_t> row((size_t(w) * bits + 7) / 8, 0xA5);
  for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
  // Closing writes the TIFF directory, so the file can be read back after this call and not before
  // it.
  TIFFClose(t);
  return platform::read_file(p);
}

std::string bmp(uint32_t w, uint32_t h) {
  // BMP rows are padded to a multiple of four bytes. For 30 x 20 a row is 90 bytes padded to 92,
  // and the file is 54 + 92 * 20 = 1894 bytes.
  const uint32_t row = (w * 3 + 3) & ~3u, size = 54 + row * h;
  std::string b = "BM";
  auto u32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) b += char((v >> s) & 0xFF);
  };
  auto u16 = [&](uint16_t v) { b += char(v & 0xFF), b += char(v >> 8); };
  // The 14-byte file header and the 40-byte info header in their fixed field order. The comma
  // operator runs the calls from left to right, which the layout depends on.
  u32(size), u32(0), u32(54), u32(40), u32(w), u32(h), u16(1), u16(24), u32(0), u32(row * h), u32(2835),
      u32(2835), u32(0), u32(0);
  b += std::string(row * h, '\x40');
  return b;
}

// The wide JPEG shows the effect of the mode: 3000 x 2000 stays as it is for a view but is fitted
// to 2000 x 1333 otherwise. The tall PNG counts four segments, so an upload leaves its size alone,
// and the GIF becomes PNG for uploads while the other two modes keep it.
TEST(ImageInput, WhichModeKeepsTheOwnBytes) {
  const std::string wide = jpeg(3000, 2000);
  struct Case {
    const char* what;
    std::string bytes;
    const char* ext;
    ImageMode mode;
    Outcome outcome;
    std::pair<uint32_t, uint32_t> size;  // of the PNG when re-encoded
    uint64_t segments;
  };
  const std::vector<Case> cases = {
      {"wide jpeg for a view", wide, "jpg", ImageMode::RenderPages, Outcome::Unchanged, {}, 1},
      {"wide jpeg prepared", wide, "jpg", ImageMode::Preprocess, Outcome::Reencoded, {2000, 1333}, 1},
      {"wide jpeg uploaded", wide, "JPG", ImageMode::Upload, Outcome::Reencoded, {2000, 1333}, 1},
      {"tall png uploaded",
       test_pictures::png(1000, 5000),
       "png",
       ImageMode::Upload,
       Outcome::Unchanged,
       {},
       4},
      {"small png prepared",
       test_pictures::png(300, 200),
       "PNG",
       ImageMode::Preprocess,
       Outcome::Unchanged,
       {},
       1},
      {"gif uploaded", gif(500, 500), "gif", ImageMode::Upload, Outcome::Reencoded, {500, 500}, 1},
      {"gif prepared", gif(500, 500), "gif", ImageMode::Preprocess, Outcome::Unchanged, {}, 1},
      {"gif for a view", gif(500, 500), "gif", ImageMode::RenderPages, Outcome::Unchanged, {}, 1},
      {"bmp is never kept", bmp(30, 20), "bmp", ImageMode::RenderPages, Outcome::Reencoded, {30, 20}, 1},
      {"jpeg 2000", testdata("quarters.jp2"), "jp2", ImageMode::Preprocess, Outcome::Reencoded, {64, 48}, 1},
      {"jpeg 2000 code stream",
       testdata("quarters-grey.j2k"),
       "J2K",
       ImageMode::Upload,
       Outcome::Reencoded,
       {64, 48},
       1},
      {"4-bit grey tiff",
       grey_tiff(40, 30, 4),
       "tif",
       ImageMode::Preprocess,
       Outcome::Reencoded,
       {40, 30},
       1},
  };
  for (const Case& c : cases) {
    const NormalisedImage r = normalise(c.bytes, c.ext, c.mode);
    // A wrong outcome ends the test here, because the checks below read fields that belong to one
    // particular outcome.
    ASSERT_EQ(r.outcome, c.outcome) << c.what << ": " << r.message;
    EXPECT_EQ(r.segments, c.segments) << c.what;
    // The extension must come back in lower case, so the upper-case inputs are compared with their
    // lower-case form.
    if (c.outcome == Outcome::Unchanged) {
      EXPECT_EQ(r.ext, std::string(c.ext) == "JPG"   ? "jpg"
                       : std::string(c.ext) == "PNG" ? "png"
                                                     : c.ext)
          << c.what;
    } else {
      EXPECT_EQ(png_size(r.png), c.size) << c.what;
    }
  }
}

// Each picture is built to meet one limit. The 10 x 100001 header has about a million pixels, so
// its height alone refuses it; 10000 x 6000 is 60M pixels, under the pixel limit, but at 8 bytes
// each decodes to 480 MB. The header-only 3000 x 2000 picture passes the limits and fails when
// shrinking needs its pixels.
TEST(ImageInput, RefusalsWithTheirKinds) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* ext;
    int kind;
    std::string message;  // prefix
  };
  const std::vector<Case> cases = {
      {"too tall", png_header(10, 100001, 8, 2), "png", 3, "图片高度超限（100001px，最大 100000px）"},
      {"too many pixels", png_header(20000, 6000, 8, 2), "png", 3, "图片像素数超限（120M，最大 100M）"},
      {"16-bit RGBA too large to decode", png_header(10000, 6000, 16, 6), "png", 4,
       "图片解码字节数超限（480MB，最大 400MB）"},
      {"no picture at all", "hello", "jpg", 1, "图片格式探测失败: "},
      {"header only, to be shrunk", png_header(3000, 2000, 8, 2), "png", 1, "图片解码失败（数据可能损坏）: "},
      {"12-bit grey tiff", grey_tiff(8, 8, 12), "tiff", 1, "暂不支持非 8-bit TIFF（16-bit / float / 等）"},
      {"3-bit grey tiff", grey_tiff(8, 8, 3), "tif", 1, "暂不支持 3-bit Gray TIFF"},
      {"not a jpeg 2000", "\xFF\xD8\xFF", "jp2", 1, "JP2 header 解析失败: "},
      {"cut jpeg 2000", testdata("quarters.jp2").substr(0, 300), "jp2", 1, "JP2 "},
      {"unknown kind", "x", "xyz", 1, "不支持的图片格式: xyz"},
  };
  for (const Case& c : cases) {
    const NormalisedImage r = normalise(c.bytes, c.ext, ImageMode::Upload);
    ASSERT_EQ(r.outcome, Outcome::Refused) << c.what;
    EXPECT_EQ(r.refusal_kind, c.kind) << c.what << ": " << r.message;
    // Only the start of the message is compared, since a decoder's own error text may follow it.
    EXPECT_EQ(r.message.substr(0, c.message.size()), c.message) << c.what << ": " << r.message;
  }
}

TEST(ImageInput, ExifTurnIsAppliedAndCountsTheTurnedSize) {
  // 40 x 20, upright it is 20 x 40: one segment either way, but the PNG is turned.
  const std::string turned = with_exif(jpeg(40, 20), 6);
  // Even the mode for views, which otherwise keeps a JPEG's bytes, must re-encode here.
  // Orientation 1 asks for no turn, so the last check expects the bytes to stay.
  for (ImageMode mode : {ImageMode::RenderPages, ImageMode::Preprocess, ImageMode::Upload}) {
    const NormalisedImage r = normalise(turned, "jpeg", mode);
    ASSERT_EQ(r.outcome, Outcome::Reencoded) << int(mode);
    EXPECT_EQ(png_size(r.png), (std::pair<uint32_t, uint32_t>{20, 40})) << int(mode);
  }
  EXPECT_EQ(normalise(with_exif(jpeg(40, 20), 1), "jpg", ImageMode::RenderPages).outcome, Outcome::Unchanged);
}

// Orientations 5 to 8 swap the sides, so the 3 x 2 picture becomes 2 x 3. For example 6 is a
// quarter turn clockwise, which takes the top-left pixel to the top right, at (1, 0).
TEST(ImageInput, OrientationsMoveTheFirstPixelWhereTheyShould) {
  RasterImage img;
  img.width = 3;
  img.height = 2;
  img.pixels.assign(3 * 2 * 3, 0);
  img.pixels[0] = 255;  // the top-left pixel is red
  struct Case {
    uint16_t o;
    uint32_t w, h, x, y;
  };
  for (const Case& c : {Case{1, 3, 2, 0, 0}, Case{2, 3, 2, 2, 0}, Case{3, 3, 2, 2, 1}, Case{4, 3, 2, 0, 1},
                        Case{5, 2, 3, 0, 0}, Case{6, 2, 3, 1, 0}, Case{7, 2, 3, 1, 2}, Case{8, 2, 3, 0, 2}}) {
    const RasterImage r = image_orient(img, c.o);
    ASSERT_EQ(r.width, c.w) << c.o;
    ASSERT_EQ(r.height, c.h) << c.o;
    // The picture has no alpha, so a pixel takes three bytes: for orientation 8 the red one is
    // expected at (0 + 2 * 2) * 3 = byte 12.
    EXPECT_EQ(r.pixels[(size_t(c.y) * r.width + c.x) * 3], 255) << c.o;
  }
}

TEST(ImageInput, ShrinkingForUploads) {
  EXPECT_EQ(image_fit_size(3000, 2000), (std::optional<std::pair<uint32_t, uint32_t>>{{2000, 1333}}));
  EXPECT_EQ(image_fit_size(2000, 2000), std::nullopt);
  // Scaling by 1/50 would turn the height of 1 into 0.02, which rounds to 0; the result must be
  // raised to 1.
  EXPECT_EQ(image_fit_size(100000, 1), (std::optional<std::pair<uint32_t, uint32_t>>{{2000, 1}}));
  EXPECT_TRUE(image_upload_shrinks(3000, 2000));
  EXPECT_FALSE(image_upload_shrinks(1000, 5000));  // several segments
  EXPECT_FALSE(image_upload_shrinks(1999, 1500));  // fits already
}

TEST(ImageInput, JpegTwoThousandColoursAndGreyLevels) {
  const Jp2Picture rgb = jp2_decode(testdata("quarters.jp2"));
  ASSERT_TRUE(rgb.image) << rgb.refusal;
  auto at = [](const RasterImage& img, uint32_t x, uint32_t y) {
    // The step from pixel to pixel depends on alpha, so the same helper reads pictures of three
    // and four channels.
    const size_t i = (size_t(y) * img.width + x) * (img.alpha ? 4 : 3);
    return std::array<uint8_t, 3>{img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]};
  };
  // The picture is 64 x 48, so the four sample points lie in four different quarters, away from
  // the edges where they meet.
  EXPECT_EQ(at(*rgb.image, 5, 5), (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(at(*rgb.image, 60, 5), (std::array<uint8_t, 3>{0, 255, 0}));
  EXPECT_EQ(at(*rgb.image, 5, 40), (std::array<uint8_t, 3>{0, 0, 255}));
  EXPECT_EQ(at(*rgb.image, 60, 40), (std::array<uint8_t, 3>{255, 255, 255}));
  const Jp2Picture grey = jp2_decode(testdata("quarters-grey.j2k"));
  ASSERT_TRUE(grey.image) << grey.refusal;
  EXPECT_EQ(at(*grey.image, 60, 40), (std::array<uint8_t, 3>{240, 240, 240}));
}

// Each page of 40,000 rows is within the 100,000 limit; the refusal must come from the sum of
// three pages, 120,000. A width of one pixel keeps the pixel count far below its own limit.
TEST(ImageInput, MultiPageTiffOverTheHeightIsRefused) {
  platform::TempDir dir;
  const auto p = dir.path() / "tall.tif";
  TIFF* t = TIFFOpen(p.string().c_str(), "w");
  for (int page = 0; page < 3; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 40000);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 40000);
    uint8_t row[3] = {1, 2, 3};
    for (uint32_t y = 0; y < 40000; ++y) TIFFWriteScanline(t, row, y, 0);
    // This ends the page and starts an empty directory, which is why the tags are set again for
    // each page.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  const NormalisedImage r = normalise(platform::read_file(p), "tiff", ImageMode::Preprocess);
  EXPECT_EQ(r.refusal_kind, 3);
  EXPECT_EQ(r.message, "多页 TIFF 总高度超限（累计 120000px，最大 100000px）。请减少页数或单独上传");
}

}  // namespace
}  // namespace varo
