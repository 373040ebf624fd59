// A comic archive (CBZ) written as one PDF, a page per planned strip, so the cloud recognition
// service takes the whole book as a single document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/assets/image_webp.h"
#include "core/convert/cbz.h"

namespace varo {

inline constexpr std::uint32_t kStripMaxWidth = 2000;
inline constexpr std::uint64_t kComicPdfMaxBytes = 524288000;

struct StripJpeg {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string bytes;
};
// A strip as baseline JPEG of quality 88, 8-bit RGB, scaled (triangle filter) to 2,000 pixels wide
// when wider.
StripJpeg strip_jpeg_encode(const RasterImage& strip);

// Writes the planned pages of the archive into `pdf` (created or emptied): each picture is checked
// against the plan, cut into its planned strips, top to bottom, one page per strip. Answers the
// number of pages. Throws varo::Error: the reader's refusals, QuoteChanged for a picture that is no
// longer what the plan saw, "写临时 PDF 失败: {}" and the upload-size limit.
std::uint64_t cbz_to_pdf(const std::filesystem::path& archive, const std::filesystem::path& pdf,
                         const CbzPlan& plan);

}  // namespace varo
