// Pictures made on the spot for tests and benchmarks (header only; not part
// of the engine).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varo::test_pictures {

enum class Pattern {
  Gradient,  // compresses well; alpha channels half transparent
  Noise,     // does not compress, so the file stays large
};

// A PNG in one of libpng's simplified formats (PNG_FORMAT_RGB, _GA, ...).
inline std::string png(std::uint32_t w, std::uint32_t h, std::uint32_t format = PNG_FORMAT_RGB,
                       Pattern pattern = Pattern::Gradient) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  const std::size_t comp = PNG_IMAGE_SAMPLE_COMPONENT_SIZE(format);
  const std::size_t ch = PNG_IMAGE_SAMPLE_CHANNELS(format);
  std::vector<std::uint8_t> px(std::size_t(w) * h * ch * comp);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < px.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    px[i] = pattern == Pattern::Noise ? static_cast<std::uint8_t>(seed >> 24)
                                      : static_cast<std::uint8_t>((i * 7) % 251);
  }
  if ((format & PNG_FORMAT_FLAG_ALPHA) && pattern == Pattern::Gradient)
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p) px[(p * ch + ch - 1) * comp] = 0x40;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

}  // namespace varo::test_pictures
