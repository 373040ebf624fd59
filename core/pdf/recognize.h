// The PDF recognition converter, local-engine path: size and option gates,
// recognition of the pages that need it, layout of the text-layer runs, and
// the finished document with its front matter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/pdf/local.h"
#include "core/pdf/local_recognize.h"

namespace varo {

inline constexpr const char* kPdfRecognizeStage = "PDF AI 识别";

struct PdfRecognizeRequest {
  std::string engine_url;  // the local engine chosen for the ability "ocr"
  std::optional<std::string> pages;
  std::optional<std::string> model;
  std::optional<double> ocr_dpi;
  bool long_doc = false;
  std::optional<std::string> source;         // where the input came from
  std::optional<std::string> extract_label;  // extract_method; "pdf" when absent
  std::optional<std::filesystem::path> cache_dir;
  std::optional<std::filesystem::path> images_dir;  // default: "images" beside the input
  platform::Clock* clock = nullptr;
};

struct PdfRecognizeOutcome {
  std::string markdown;  // front matter + body
  uint64_t char_count = 0;
  uint64_t pages = 0;
  std::optional<std::string> page_range;
  std::optional<uint64_t> total_pages;
  std::optional<std::string> model;
  uint32_t ocr_dpi = 0;
  std::vector<uint64_t> downgraded_pages;
};

// Throws varo::Error.
PdfRecognizeOutcome pdf_recognize_local_engine(const std::filesystem::path& input,
                                               const PdfRecognizeRequest& request,
                                               const StageSink& sink = {});

}  // namespace varo
