// Pictures from documents and pages: size sniffing, decoding (PNG, JPEG,
// GIF, WebP, TIFF), resizing and the WebP re-encoding of what decodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/assets/image_webp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  varo::image_dimensions(bytes);
  if (auto image = varo::image_decode(bytes);
      image && std::uint64_t(image->width) * image->height <= 4'000'000) {
    varo::image_resize(*image, 1 + image->width / 2, 1 + image->height / 2);
    varo::asset_webp_encode(bytes);
  }
  return 0;
}
