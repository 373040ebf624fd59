// PNG encoding of 8-bit pixel buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace strata {

// channels: 1 gray, 3 RGB, 4 RGBA; rows are width × channels bytes apart.
// Throws std::runtime_error with the encoder's message.
std::string encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, int channels);

// Blue-green-red-alpha rows `stride` bytes apart to packed RGBA.
std::vector<uint8_t> bgra_to_rgba(const uint8_t* pixels, int width, int height, int stride);

}  // namespace strata
