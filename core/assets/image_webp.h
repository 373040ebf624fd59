// Re-encoding of pictures taken out of documents, and the naming helpers of
// extracted files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo {

// Pictures are scaled to fit inside this square before encoding.
inline constexpr std::uint32_t kWebpMaxSide = 2048;
// Pictures whose header claims more pixels than this are not decoded at all
// (a hostile header could otherwise demand gigabytes); their bytes are kept.
inline constexpr std::uint64_t kMaxDecodePixels = 100'000'000;

// Decoded pixels, 8 bits per channel, rows top to bottom.
struct RasterImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;  // 4 channels (RGBA) when set, else 3 (RGB)
  std::vector<std::uint8_t> pixels;
};

// Width and height from the picture's header, without decoding the pixels.
// Recognises PNG, JPEG, GIF, WebP, TIFF and BMP by their content.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view bytes);

// Decodes a picture (format from the content). Nothing for bytes that are no
// picture we read, and for pictures above kMaxDecodePixels.
std::optional<RasterImage> image_decode(std::string_view bytes);

// Lanczos (three lobes) resampling to the given size.
RasterImage image_resize(const RasterImage& src, std::uint32_t width, std::uint32_t height);

// Decodes, scales down to fit inside 2048 x 2048 keeping proportions, and
// encodes as lossy WebP at quality 80. Nothing when the bytes cannot be
// decoded or encoding fails; the caller then keeps the original.
std::optional<std::string> asset_webp_encode(std::string_view bytes);

// What a picture taken out of a document is stored as: its WebP encoding
// (asset_webp_encode), or nothing when the original is to be kept. A picture
// that is already a WebP within 2048 x 2048 is kept as it is: encoding it
// again only loses detail and usually grows the file. Callers decide the size
// threshold; this encodes each picture at most once.
std::optional<std::string> asset_webp_reencode(std::string_view bytes);

// Splits a file name at its last "." into stem and extension (with its
// "."). Without a dot, or with nothing before it, the whole name is the stem
// and the extension is empty.
std::pair<std::string, std::string> file_stem_ext(std::string_view name);

// "{prefix}{number}.{ext}", or "{prefix}{number}" when ext is empty.
std::string numbered_asset_name(std::string_view prefix, std::uint64_t number, std::string_view ext);

}  // namespace varo
