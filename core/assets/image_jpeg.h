// JPEG encoding of raw pixels, for pictures the program composes or shrinks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varo {

// Encodes `width` × `height` pixels of `components` 8-bit channels (1 grey,
// 3 RGB), rows top to bottom. None when the encoder refuses the picture
// (libjpeg's own failure would otherwise end the process).
std::optional<std::string> jpeg_encode(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                       int components, int quality);

}  // namespace varo
