#include "core/assets/image_webp.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace varo {

namespace {

using Dims = std::pair<std::uint32_t, std::uint32_t>;

const std::uint8_t* u8(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

enum class Format { Unknown, Png, Jpeg, Gif, Webp, Tiff, Bmp };

Format sniff(std::string_view b) {
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
  if (b.size() >= 3 && std::memcmp(b.data(), "\xFF\xD8\xFF", 3) == 0) return Format::Jpeg;
  if (b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0))
    return Format::Gif;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return Format::Webp;
  if (b.size() >= 4 && (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0))
    return Format::Tiff;
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') return Format::Bmp;
  return Format::Unknown;
}

bool too_large(Dims d) {
  return d.first == 0 || d.second == 0 || std::uint64_t(d.first) * d.second > kMaxDecodePixels;
}

// ---- PNG ----

std::optional<Dims> png_dims(std::string_view b) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  return Dims{be32(u8(b) + 16), be32(u8(b) + 20)};
}

std::optional<RasterImage> png_decode(std::string_view b) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) return std::nullopt;
  if (too_large({img.width, img.height})) {
    png_image_free(&img);
    return std::nullopt;
  }
  RasterImage out;
  out.width = img.width;
  out.height = img.height;
  out.alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  img.format = out.alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

// ---- JPEG ----

std::optional<Dims> jpeg_dims(std::string_view b) {
  const auto* p = u8(b);
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (p[i] != 0xFF) return std::nullopt;
    const std::uint8_t m = p[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      i += 2;
      continue;
    }
    const std::size_t len = (std::size_t(p[i + 2]) << 8) | p[i + 3];
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) {
      if (i + 9 > b.size()) return std::nullopt;
      const std::uint32_t h = (std::uint32_t(p[i + 5]) << 8) | p[i + 6];
      const std::uint32_t w = (std::uint32_t(p[i + 7]) << 8) | p[i + 8];
      return Dims{w, h};
    }
    if (len < 2) return std::nullopt;
    i += 2 + len;
  }
  return std::nullopt;
}

struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

// Plain C state only between setjmp and longjmp: the pixel buffer is owned
// by the caller and sized before decoding starts.
bool jpeg_decode_into(std::string_view b, RasterImage* out) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, u8(b), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (too_large({cinfo.image_width, cinfo.image_height})) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::uint32_t w = cinfo.output_width, h = cinfo.output_height;
  const int comps = cinfo.output_components;
  if ((cmyk && comps != 4) || (!cmyk && comps != 3)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out->width = w;
  out->height = h;
  out->alpha = false;
  out->pixels.assign(std::size_t(w) * h * 3, 0);
  // Row memory from the decoder's own pool, released by jpeg_destroy even
  // when an error jumps out.
  JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(w * comps), 1);
  while (cinfo.output_scanline < h) {
    const auto y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, rows, 1);
    const std::uint8_t* row = rows[0];
    std::uint8_t* dst = out->pixels.data() + std::size_t(y) * w * 3;
    if (!cmyk) {
      std::memcpy(dst, row, std::size_t(w) * 3);
      continue;
    }
    // Adobe writes CMYK inverted; this is what viewers show for such files.
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* s = row + std::size_t(x) * 4;
      for (int c = 0; c < 3; ++c) dst[x * 3 + c] = static_cast<std::uint8_t>(s[c] * s[3] / 255);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// ---- GIF ----

struct GifSource {
  std::string_view data;
  std::size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* buf, int len) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), src->data.size() - src->pos);
  std::memcpy(buf, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

std::optional<Dims> gif_dims(std::string_view b) {
  if (b.size() < 10) return std::nullopt;
  const auto* p = u8(b);
  return Dims{std::uint32_t(p[6]) | (std::uint32_t(p[7]) << 8),
              std::uint32_t(p[8]) | (std::uint32_t(p[9]) << 8)};
}

// First frame only, drawn on the logical screen.
std::optional<RasterImage> gif_decode(std::string_view b) {
  GifSource src{b, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &error);
  if (!gif) return std::nullopt;
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e = 0;
      DGifCloseFile(g, &e);
    }
  } closer{gif};
  const std::uint32_t sw = static_cast<std::uint32_t>(gif->SWidth),
                      sh = static_cast<std::uint32_t>(gif->SHeight);
  if (too_large({sw, sh})) return std::nullopt;
  int transparent = -1;
  GifRecordType type;
  do {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::nullopt;
      }
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
      const auto& d = gif->Image;
      if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0 ||
          static_cast<std::uint32_t>(d.Left + d.Width) > sw ||
          static_cast<std::uint32_t>(d.Top + d.Height) > sh)
        return std::nullopt;
      const ColorMapObject* cmap = d.ColorMap ? d.ColorMap : gif->SColorMap;
      if (!cmap) return std::nullopt;
      std::vector<GifByteType> idx(std::size_t(d.Width) * d.Height);
      if (d.Interlace) {
        static const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
          for (int y = offsets[pass]; y < d.Height; y += steps[pass])
            if (DGifGetLine(gif, idx.data() + std::size_t(y) * d.Width, d.Width) == GIF_ERROR)
              return std::nullopt;
      } else {
        for (int y = 0; y < d.Height; ++y)
          if (DGifGetLine(gif, idx.data() + std::size_t(y) * d.Width, d.Width) == GIF_ERROR)
            return std::nullopt;
      }
      RasterImage out;
      out.width = sw;
      out.height = sh;
      out.alpha = transparent >= 0 || std::uint32_t(d.Width) != sw || std::uint32_t(d.Height) != sh;
      const int ch = out.alpha ? 4 : 3;
      out.pixels.assign(std::size_t(sw) * sh * ch, 0);
      for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
          const int v = idx[std::size_t(y) * d.Width + x];
          std::uint8_t* px = out.pixels.data() + ((std::size_t(y + d.Top) * sw) + (x + d.Left)) * ch;
          if (v == transparent || v >= cmap->ColorCount) continue;
          px[0] = cmap->Colors[v].Red;
          px[1] = cmap->Colors[v].Green;
          px[2] = cmap->Colors[v].Blue;
          if (ch == 4) px[3] = 255;
        }
      }
      return out;
    }
  } while (type != TERMINATE_RECORD_TYPE);
  return std::nullopt;
}

// ---- WebP ----

std::optional<Dims> webp_dims(std::string_view b) {
  int w = 0, h = 0;
  if (!WebPGetInfo(u8(b), b.size(), &w, &h)) return std::nullopt;
  return Dims{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<RasterImage> webp_decode(std::string_view b) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(u8(b), b.size(), &f) != VP8_STATUS_OK) return std::nullopt;
  if (too_large({static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height)}))
    return std::nullopt;
  RasterImage out;
  out.width = static_cast<std::uint32_t>(f.width);
  out.height = static_cast<std::uint32_t>(f.height);
  out.alpha = f.has_alpha != 0;
  const int ch = out.alpha ? 4 : 3;
  out.pixels.resize(std::size_t(out.width) * out.height * ch);
  const int stride = static_cast<int>(out.width) * ch;
  const auto* ok = out.alpha
                       ? WebPDecodeRGBAInto(u8(b), b.size(), out.pixels.data(), out.pixels.size(), stride)
                       : WebPDecodeRGBInto(u8(b), b.size(), out.pixels.data(), out.pixels.size(), stride);
  if (!ok) return std::nullopt;
  return out;
}

// ---- TIFF ----

struct TiffSource {
  std::string_view data;
  toff_t pos = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t size) {
  auto* s = static_cast<TiffSource*>(h);
  if (s->pos >= s->data.size()) return 0;
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(size), s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<tsize_t>(n);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->data.size();
  s->pos = base + off;
  return s->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

struct TiffHandle {
  TiffSource src;
  TIFF* tif = nullptr;
  explicit TiffHandle(std::string_view b) : src{b, 0} {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    tif = TIFFClientOpen("memory", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                         tiff_map, tiff_unmap);
  }
  ~TiffHandle() {
    if (tif) TIFFClose(tif);
  }
};

std::optional<Dims> tiff_dims(std::string_view b) {
  TiffHandle t(b);
  if (!t.tif) return std::nullopt;
  std::uint32_t w = 0, h = 0;
  TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h);
  return Dims{w, h};
}

std::optional<RasterImage> tiff_decode(std::string_view b) {
  TiffHandle t(b);
  if (!t.tif) return std::nullopt;
  std::uint32_t w = 0, h = 0;
  std::uint16_t extra = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
  if (too_large({w, h})) return std::nullopt;
  std::vector<std::uint32_t> raster(std::size_t(w) * h);
  if (!TIFFReadRGBAImageOriented(t.tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) return std::nullopt;
  RasterImage out;
  out.width = w;
  out.height = h;
  out.alpha = extra > 0;
  const int ch = out.alpha ? 4 : 3;
  out.pixels.resize(raster.size() * ch);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t p = raster[i];
    out.pixels[i * ch] = static_cast<std::uint8_t>(TIFFGetR(p));
    out.pixels[i * ch + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
    out.pixels[i * ch + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
    if (ch == 4) out.pixels[i * ch + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  return out;
}

// ---- Resampling ----

double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Contrib {
  std::size_t first = 0;
  std::vector<float> weights;
};

std::vector<Contrib> contributions(std::uint32_t src, std::uint32_t dst) {
  std::vector<Contrib> out(dst);
  const double scale = double(src) / dst;
  const double support = scale > 1.0 ? 3.0 * scale : 3.0;
  const double filter_scale = scale > 1.0 ? scale : 1.0;
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    const std::int64_t first = std::max<std::int64_t>(0, lo);
    const std::int64_t last = std::min<std::int64_t>(src - 1, hi);
    double sum = 0;
    std::vector<float> w;
    for (std::int64_t j = first; j <= last; ++j) {
      const double v = lanczos3((j + 0.5 - center) / filter_scale);
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum != 0)
      for (auto& v : w) v = static_cast<float>(v / sum);
    out[i] = {static_cast<std::size_t>(first), std::move(w)};
  }
  return out;
}

std::uint8_t clamp8(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// ---- BMP (Windows bitmaps, common in old office files) ----
// Uncompressed 24- and 32-bit pictures and 8-bit (or smaller) palette
// pictures with an info header of 40 bytes or more; nothing else.

std::uint32_t le32(std::string_view b, std::size_t off) {
  return std::uint32_t(u8(b)[off]) | std::uint32_t(u8(b)[off + 1]) << 8 |
         std::uint32_t(u8(b)[off + 2]) << 16 | std::uint32_t(u8(b)[off + 3]) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t off) {
  return std::uint16_t(u8(b)[off] | u8(b)[off + 1] << 8);
}

struct BmpHeader {
  std::uint32_t width = 0, height = 0;
  bool top_down = false;
  std::uint16_t bits = 0;
  std::uint32_t compression = 0, pixels_at = 0, info_size = 0, colors = 0;
};

std::optional<BmpHeader> bmp_header(std::string_view b) {
  if (b.size() < 54) return std::nullopt;
  BmpHeader h;
  h.info_size = le32(b, 14);
  if (h.info_size < 40 || h.info_size > b.size() - 14) return std::nullopt;
  const auto w = std::int32_t(le32(b, 18)), ht = std::int32_t(le32(b, 22));
  if (w <= 0 || ht == 0 || ht == INT32_MIN) return std::nullopt;
  h.width = std::uint32_t(w);
  h.top_down = ht < 0;
  h.height = std::uint32_t(ht < 0 ? -ht : ht);
  h.bits = le16(b, 28);
  h.compression = le32(b, 30);
  h.colors = le32(b, 46);
  h.pixels_at = le32(b, 10);
  return h;
}

std::optional<Dims> bmp_dims(std::string_view b) {
  auto h = bmp_header(b);
  if (!h) return std::nullopt;
  return Dims{h->width, h->height};
}

std::optional<RasterImage> bmp_decode(std::string_view b) {
  const auto h = bmp_header(b);
  if (!h) return std::nullopt;
  const bool palette = h->bits == 1 || h->bits == 4 || h->bits == 8;
  // Bit fields are accepted for 32-bit pictures in the usual BGRA order only.
  const bool fields_ok = h->compression == 3 && h->bits == 32 && b.size() >= 66 &&
                         le32(b, 54) == 0x00FF0000u && le32(b, 58) == 0x0000FF00u &&
                         le32(b, 62) == 0x000000FFu;
  if (!(palette || h->bits == 24 || h->bits == 32) || !(h->compression == 0 || fields_ok))
    return std::nullopt;
  std::vector<std::array<std::uint8_t, 3>> colors;
  if (palette) {
    const std::uint64_t count = h->colors ? h->colors : (1u << h->bits);
    const std::uint64_t at = 14 + std::uint64_t(h->info_size);
    if (count > 256 || at + 4 * count > b.size()) return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i)
      colors.push_back({u8(b)[at + 4 * i + 2], u8(b)[at + 4 * i + 1], u8(b)[at + 4 * i]});
  }
  const std::uint64_t stride = (std::uint64_t(h->width) * h->bits + 31) / 32 * 4;
  if (h->pixels_at > b.size() || stride * h->height > b.size() - h->pixels_at) return std::nullopt;
  RasterImage out;
  out.width = h->width;
  out.height = h->height;
  // 32-bit pictures carry alpha only when some pixel uses it; most leave the
  // fourth byte zero, which means opaque.
  if (h->bits == 32)
    for (std::uint64_t y = 0; y < h->height && !out.alpha; ++y)
      for (std::uint64_t x = 0; x < h->width && !out.alpha; ++x)
        out.alpha = u8(b)[h->pixels_at + y * stride + 4 * x + 3] != 0;
  const int ch = out.alpha ? 4 : 3;
  out.pixels.resize(std::size_t(h->width) * h->height * ch);
  for (std::uint64_t y = 0; y < h->height; ++y) {
    const std::uint8_t* row = u8(b) + h->pixels_at + (h->top_down ? y : h->height - 1 - y) * stride;
    std::uint8_t* dst = out.pixels.data() + y * h->width * ch;
    for (std::uint64_t x = 0; x < h->width; ++x, dst += ch) {
      if (palette) {
        const unsigned per = 8 / h->bits;
        const unsigned shift = 8 - h->bits * (1 + x % per);
        const unsigned index = (row[x / per] >> shift) & ((1u << h->bits) - 1);
        if (index >= colors.size()) return std::nullopt;
        std::memcpy(dst, colors[index].data(), 3);
      } else {
        const std::uint8_t* px = row + x * (h->bits / 8);
        dst[0] = px[2];
        dst[1] = px[1];
        dst[2] = px[0];
        if (ch == 4) dst[3] = px[3];
      }
    }
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view bytes) {
  switch (sniff(bytes)) {
    case Format::Png:
      return png_dims(bytes);
    case Format::Jpeg:
      return jpeg_dims(bytes);
    case Format::Gif:
      return gif_dims(bytes);
    case Format::Webp:
      return webp_dims(bytes);
    case Format::Tiff:
      return tiff_dims(bytes);
    case Format::Bmp:
      return bmp_dims(bytes);
    default:
      return std::nullopt;
  }
}

std::optional<RasterImage> image_decode(std::string_view bytes) {
  const auto format = sniff(bytes);
  if (format == Format::Unknown) return std::nullopt;
  // The header decides before any pixel memory is taken.
  const auto dims = image_dimensions(bytes);
  if (!dims || too_large(*dims)) return std::nullopt;
  switch (format) {
    case Format::Png:
      return png_decode(bytes);
    case Format::Jpeg: {
      RasterImage out;
      if (!jpeg_decode_into(bytes, &out)) return std::nullopt;
      return out;
    }
    case Format::Gif:
      return gif_decode(bytes);
    case Format::Webp:
      return webp_decode(bytes);
    case Format::Tiff:
      return tiff_decode(bytes);
    case Format::Bmp:
      return bmp_decode(bytes);
    default:
      return std::nullopt;
  }
}

RasterImage image_resize(const RasterImage& src, std::uint32_t width, std::uint32_t height) {
  const int ch = src.alpha ? 4 : 3;
  const auto cx = contributions(src.width, width);
  const auto cy = contributions(src.height, height);
  // Horizontal pass into floats, then vertical pass into bytes.
  std::vector<float> mid(std::size_t(width) * src.height * ch);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* row = src.pixels.data() + std::size_t(y) * src.width * ch;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const auto& c = cx[x];
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        const std::uint8_t* p = row + (c.first + k) * ch;
        for (int i = 0; i < ch; ++i) acc[i] += c.weights[k] * p[i];
      }
      float* d = mid.data() + (std::size_t(y) * width + x) * ch;
      for (int i = 0; i < ch; ++i) d[i] = acc[i];
    }
  }
  RasterImage out;
  out.width = width;
  out.height = height;
  out.alpha = src.alpha;
  out.pixels.resize(std::size_t(width) * height * ch);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& c = cy[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        const float* p = mid.data() + ((c.first + k) * width + x) * ch;
        for (int i = 0; i < ch; ++i) acc[i] += c.weights[k] * p[i];
      }
      std::uint8_t* d = out.pixels.data() + (std::size_t(y) * width + x) * ch;
      for (int i = 0; i < ch; ++i) d[i] = clamp8(acc[i]);
    }
  }
  return out;
}

std::optional<std::string> asset_webp_encode(std::string_view bytes) {
  auto img = image_decode(bytes);
  if (!img) return std::nullopt;
  if (img->width > kWebpMaxSide || img->height > kWebpMaxSide) {
    const double scale = std::min(double(kWebpMaxSide) / img->width, double(kWebpMaxSide) / img->height);
    const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(img->width * scale)));
    const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(img->height * scale)));
    *img = image_resize(*img, w, h);
  }
  std::uint8_t* out = nullptr;
  const int w = static_cast<int>(img->width), h = static_cast<int>(img->height);
  const std::size_t size = img->alpha ? WebPEncodeRGBA(img->pixels.data(), w, h, w * 4, 80.0f, &out)
                                      : WebPEncodeRGB(img->pixels.data(), w, h, w * 3, 80.0f, &out);
  if (size == 0 || !out) {
    WebPFree(out);
    return std::nullopt;
  }
  std::string result(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return result;
}

std::optional<std::string> asset_webp_reencode(std::string_view bytes) {
  if (sniff(bytes) == Format::Webp) {
    const auto dims = image_dimensions(bytes);
    if (dims && dims->first <= kWebpMaxSide && dims->second <= kWebpMaxSide) return std::nullopt;
  }
  return asset_webp_encode(bytes);
}

std::pair<std::string, std::string> file_stem_ext(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered_asset_name(std::string_view prefix, std::uint64_t number, std::string_view ext) {
  std::string out(prefix);
  out += std::to_string(number);
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

}  // namespace varo
