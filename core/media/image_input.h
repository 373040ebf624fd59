// One picture made ready for text recognition or upload: formats the
// recognition services do not take (multi-page TIFF, JPEG 2000, BMP,
// HEIC/HEIF/AVIF) become PNG, a photograph's EXIF turn is applied, the
// picture is shrunk where the caller's mode allows, and the size limits
// are kept. The answer is the picture's own bytes, new PNG bytes, or a
// refusal, with the number of recognition segments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/assets/image_webp.h"

namespace platform {
class Clock;
}

namespace varo {

enum class ImageMode : int {
  Preprocess = 0,   // the service's image preparation: at most 2,000 px a side
  RenderPages = 1,  // page images for a view: never shrunk
  Upload = 2,       // cloud recognition: shrunk only where the segments stay the same
};

struct NormalisedImage {
  enum class Outcome { Unchanged, Reencoded, Refused };
  Outcome outcome = Outcome::Refused;
  std::string png;  // Reencoded
  std::string ext;  // Unchanged: the input's lower-case extension
  uint64_t segments = 0;
  // Refused: 1 reading or decoding, 3 a height or pixel limit, 4 the
  // decoded-size limit, 5 the PNG encoder.
  int refusal_kind = 0;
  std::string message;
};

// `ext` without the dot, any case. Never throws for bad input.
NormalisedImage image_input_normalise(std::string_view bytes, std::string_view ext, ImageMode mode,
                                      platform::Clock& clock);

// The picture as an EXIF orientation (1 to 8) asks it to be shown.
RasterImage image_orient(const RasterImage& img, uint16_t orientation);
// Fits (w, h) within 2,000 x 2,000 keeping the aspect, each side rounded
// and at least 1; none when it already fits.
std::optional<std::pair<uint32_t, uint32_t>> image_fit_size(uint32_t w, uint32_t h);
// Whether an upload of (w, h) may be shrunk: its larger side is over 2,000,
// it is one segment, and the fitted size is one segment of the same
// orientation.
bool image_upload_shrinks(uint32_t w, uint32_t h);

struct Jp2Picture {
  std::optional<RasterImage> image;
  std::string refusal;
  int refusal_kind = 1;
};
// A JPEG 2000 file or code stream, read within the picture limits.
Jp2Picture jp2_decode(std::string_view bytes);

}  // namespace varo
