/*
 * Turns 8-bit pixel rows into PNG bytes in memory, and reorders blue-first pixels for that
 * encoder. libpng pushes its output through a callback that appends to a string local to the
 * encoding call, so calls share no state. Its errors become C++ exceptions, which pass through one
 * cleanup path before reaching the caller.
 */
#include "libs/strata/png.h"

#include <png.h>

#include <stdexcept>
#include <vector>

namespace strata {
namespace {

void on_write(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
void on_flush(png_structp) {}
// libpng requires that this handler not return; the throw lands in encode_png's catch.
[[noreturn]] void on_error(png_structp, png_const_charp msg) { throw std::runtime_error(msg); }
void on_warning(png_structp, png_const_charp) {}

}  // namespace

std::string encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, int channels) {
  if (width == 0 || height == 0) throw std::runtime_error("Invalid image size: zero width or height");
  int type = channels == 1   ? PNG_COLOR_TYPE_GRAY
             : channels == 3 ? PNG_COLOR_TYPE_RGB
             : channels == 4 ? PNG_COLOR_TYPE_RGBA
                             : -1;
  if (type < 0) throw std::runtime_error("unsupported channel count");
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) throw std::runtime_error("PNG encoder could not start");
  png_infop info = png_create_info_struct(png);
  try {
    // Checked inside the try so that the write struct is freed; destroying with a null info is
    // allowed.
    if (!info) throw std::runtime_error("PNG encoder could not start");
    png_set_write_fn(png, &out, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Widened before multiplying: 2^30 pixels of 4 channels would wrap to 0 in 32 bits.
    size_t stride = size_t(width) * channels;
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + y * stride));
    png_write_end(png, info);
  } catch (...) {
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  // Grown by appending, the string has up to twice the room it needs, and a
  // document's pictures are held until they are written.
  out.shrink_to_fit();
  return out;
}

std::vector<uint8_t> bgra_to_rgba(const uint8_t* px, int w, int h, int stride) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Row padding is dropped: with w 3 and stride 16, row 1 is read from byte 16 and written at
      // byte 12.
      const uint8_t* s = px + size_t(y) * stride + size_t(x) * 4;
      uint8_t* d = rgba.data() + (size_t(y) * w + x) * 4;
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  return rgba;
}

}  // namespace strata
