// Recognised text from an OCR engine, and the engine interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace strata {

// One text box as an OCR server reports it, in pixels of the submitted image.
struct HttpOcrResponseItem {
  std::string text;
  std::array<float, 4> bbox{0, 0, 0, 0};  // left, top, right, bottom
  float confidence = 0;
  std::optional<std::array<std::array<float, 2>, 4>> polygon;
};

// One recognised word handed to the merge (pixels of the rendering).
struct OcrWord {
  std::string text;
  std::array<float, 4> box{0, 0, 0, 0};  // x0, y0, x1, y1
  std::optional<std::array<std::array<float, 2>, 4>> polygon;
  float confidence = 0;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  virtual std::string name() const = 0;
  virtual bool wants_grayscale() const = 0;
  // Pixels are packed RGB (or grayscale when asked for). Throws
  // std::runtime_error with a displayable message on failure.
  virtual std::vector<OcrWord> recognize(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                                         const std::string& language) = 0;
};

// Reads an OCR server's reply body (compact "result" or keyed "results").
// Throws std::runtime_error("OCR server returned unparseable response: ...").
std::vector<HttpOcrResponseItem> parse_ocr_reply(const std::string& body);

}  // namespace strata
