/*
 * Writes the TIFF bytes to a temporary file for libtiff and either counts its directories or
 * paints them onto one RGB canvas. Stacking walks the directories twice: the first pass reads only
 * tags, refusing unsupported samples and adding up sizes, and the second decodes each page and
 * copies it into place. A refusal comes back as a message in the result with no image set, so the
 * canvas is moved in only after the last page is copied.
 */
#include "core/media/tiff_pages.h"

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// libtiff reads from a file here; the bytes go to a private temporary one.
struct TiffFile {
  // The destructor body closes `tif` before the members are destroyed, so libtiff has let go of
  // the file by the time `dir` is torn down.
  platform::TempDir dir{{}, "varo-tiff-"};
  TIFF* tif = nullptr;
  explicit TiffFile(std::string_view bytes) {
    const fs::path p = dir.path() / "pages.tif";
    {
      std::ofstream out(p, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // A failed write leaves `tif` null, which both functions below treat like a file libtiff
      // cannot open.
      if (!out) return;
    }
    // Both handlers are global to libtiff, so its messages are silenced for the whole process;
    // failures show only in return values.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    tif = TIFFOpen(p.string().c_str(), "rm");
  }
  ~TiffFile() {
    if (tif) TIFFClose(tif);
  }
};

}  // namespace

uint32_t tiff_page_count(std::string_view bytes) {
  TiffFile f(bytes);
  if (!f.tif) return 0;
  uint32_t n = 0;
  // A freshly opened file already stands on its first directory, so that one is counted before the
  // next is read.
  do {
    ++n;
  } while (n < 100000 && TIFFReadDirectory(f.tif));
  return n;
}

TiffStack tiff_pages_stack(std::string_view bytes) {
  TiffStack out;
  TiffFile f(bytes);
  if (!f.tif) {
    out.refusal = "TIFF 头解析失败: 不是可读的 TIFF";
    return out;
  }
  // First pass: the sizes, so the canvas is allocated once.
  std::vector<std::pair<uint32_t, uint32_t>> pages;
  uint64_t total = 0, widest = 0, largest_page = 0;
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(f.tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(f.tif, TIFFTAG_IMAGELENGTH, &h);
    // Only 8-bit samples are read (and packed grey of 1, 2 or 4 bits):
    // libtiff would quietly narrow deeper or float samples.
    uint16_t bits = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_RGB, samples = 1;
    TIFFGetFieldDefaulted(f.tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(f.tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(f.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // When this tag is missing the value stays RGB, and the page then needs 8-bit samples.
    TIFFGetField(f.tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (format != SAMPLEFORMAT_UINT || (bits != 8 && !(grey && bits < 8))) {
      out.refusal =
          "暂不支持非 8-bit TIFF（16-bit / float / 等）。请用 macOS Preview / GIMP 转换为 8-bit PNG/JPG "
          "后重传";
      return out;
    }
    if (bits < 8 && grey && samples > 1) {
      out.refusal = fmt::format(
          "暂不支持 {}-bit GrayA TIFF（罕见且 packed 布局歧义）。请用 macOS Preview / GIMP 转换为 8-bit RGB "
          "PNG/JPG 后重传",
          bits);
      return out;
    }
    if (bits < 8 && bits != 1 && bits != 2 && bits != 4) {
      out.refusal = fmt::format(
          "暂不支持 {}-bit Gray TIFF（跨 byte packed 罕见）。请用 macOS Preview / GIMP 转换为 8-bit PNG/JPG "
          "后重传",
          bits);
      return out;
    }
    if (h > kPictureHeightLimit) {
      out.refusal_kind = 3;
      out.refusal = fmt::format("图片高度超限（{}px，最大 {}px）", h, kPictureHeightLimit);
      return out;
    }
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass.
    if (uint64_t(w) * h > kPicturePixelLimit) {
      out.refusal_kind = 3;
      out.refusal = fmt::format("图片像素数超限（{}M，最大 {}M）", uint64_t(w) * h / 1000000,
                                kPicturePixelLimit / 1000000);
      return out;
    }
    pages.emplace_back(w, h);
    total += h;
    widest = std::max<uint64_t>(widest, w);
    // Four bytes per pixel is the RGBA raster of the second pass; one raster is alive at a time,
    // so only the largest counts.
    largest_page = std::max<uint64_t>(largest_page, uint64_t(w) * h * 4);
    if (total > kPictureHeightLimit) {
      out.refusal_kind = 3;
      out.refusal = fmt::format("多页 TIFF 总高度超限（累计 {}px，最大 {}px）。请减少页数或单独上传", total,
                                kPictureHeightLimit);
      return out;
    }
  } while (TIFFReadDirectory(f.tif));
  // Narrow pages cost the full canvas width: 20000x1000 above 1000x9000 is 29M pixels of pages but
  // a 20000x10000 canvas, 200M, and is refused.
  if (widest * total > kPicturePixelLimit) {
    out.refusal_kind = 3;
    out.refusal = fmt::format("多页 TIFF 总像素超限（{}M，最大 {}M）。请减少页数或单独上传",
                              widest * total / 1000000, kPicturePixelLimit / 1000000);
    return out;
  }
  // Raster and canvas exist together. One page of 10000x6000 needs 240 MB + 180 MB = 420 MB and is
  // refused here, although its 60M pixels passed the pixel check.
  const uint64_t decoded = largest_page + widest * total * 3;
  if (decoded > kPictureDecodedLimit) {
    out.refusal_kind = 4;
    out.refusal = fmt::format(
        "图片解码字节数超限（{}MB，最大 {}MB）。高 bit-depth 或 float 像素的图片，请先转换为 8-bit PNG/JPG",
        decoded / 1000000, kPictureDecodedLimit / 1000000);
    return out;
  }
  // Second pass: each page onto the canvas, at the left edge below the one before.
  RasterImage canvas;
  canvas.width = static_cast<uint32_t>(widest);
  canvas.height = static_cast<uint32_t>(total);
  canvas.pixels.assign(widest * total * 3, 255);
  uint64_t top = 0;
  for (uint16_t i = 0; i < pages.size(); ++i) {
    // The first pass left the handle on the last directory, so each page is selected again by
    // index.
    if (!TIFFSetDirectory(f.tif, i)) {
      out.refusal = fmt::format("TIFF Pass 2 切到 IFD {} 失败: 目录读不出", i);
      return out;
    }
    const auto [w, h] = pages[i];
    std::vector<uint32_t> raster(size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(f.tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      out.refusal = fmt::format("TIFF read_image 失败: 第 {} 页读不出", i + 1);
      return out;
    }
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t p = raster[size_t(y) * w + x];
        uint8_t* dst = &canvas.pixels[((top + y) * widest + x) * 3];
        dst[0] = static_cast<uint8_t>(TIFFGetR(p));
        dst[1] = static_cast<uint8_t>(TIFFGetG(p));
        dst[2] = static_cast<uint8_t>(TIFFGetB(p));
      }
    top += h;
  }
  out.pages = static_cast<uint32_t>(pages.size());
  out.width = canvas.width;
  out.height = canvas.height;
  out.image = std::move(canvas);
  return out;
}

}  // namespace varo
