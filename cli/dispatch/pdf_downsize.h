// Makes a PDF smaller by re-encoding its losslessly compressed raster images
// as JPEG (the large ones shrunk to 2400 pixels on their longer side) into a
// copy in a private temporary folder; the original is never changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "cli/dispatch/engine_choice.h"

namespace varo::cli {

// The re-encoding itself, with the new file in memory. Compressed only when
// at least one image was re-encoded and the whole file got smaller.
struct PdfRecompress {
  enum Kind { Compressed, NoGain, TooLarge, Failed, Io } kind = NoGain;
  std::string bytes;  // Compressed: the new file
  std::uint64_t before = 0, images = 0;
  std::string message;  // Failed: the reader's message; Io: the system error
};
PdfRecompress pdf_recompress_images(const std::filesystem::path& input, int quality);

// Throws varo::Error: "PDF 超过 512MB，没法瘦身", "里面没有能压小的图片",
// "读不了这份 PDF：{}" or an I/O failure. The copy's folder goes with the
// last holder of the result.
DownsizedPdf pdf_downsize(const std::filesystem::path& input, int quality);

}  // namespace varo::cli
