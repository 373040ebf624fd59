// PNG encoding of 8-bit pixel buffers.
#pragma once

#include <cstdint>
#include <string>

namespace strata {

// channels: 1 gray, 3 RGB, 4 RGBA; rows are width × channels bytes apart.
// Throws std::runtime_error with the encoder's message.
std::string encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, int channels);

}  // namespace strata
