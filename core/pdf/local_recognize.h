// Recognition of a PDF with the local AI engine: the page renderer feeds
// page messages, each image goes to the engine, every recognised page is
// saved in the segment cache, and a rerun takes saved pages back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/pdf/local.h"
#include "libs/platform/clock.h"

namespace varo {

struct LocalRecognizeOptions {
  std::string engine_url;                          // the local engine's address
  std::optional<std::string> pages;                // --pages
  std::optional<double> ocr_dpi;                   // --ocr-dpi
  std::optional<std::string> model;                // --ocr-model
  bool long_doc = false;                           // --ocr-long-doc
  std::optional<std::filesystem::path> cache_dir;  // the profile's cache folder
  platform::Clock* clock = nullptr;                // waits of the engine client
  StageSink sink;                                  // chunk events, one per page
};

struct RecognizedPage {
  uint64_t page = 0;
  std::string markdown;
  bool text_layer = false;
};

struct LocalRecognizeResult {
  std::vector<RecognizedPage> pages;
  uint32_t dpi = 200;
  std::optional<std::string> model;  // when one model recognised every page
  bool long_doc = false;
  std::vector<uint64_t> downgraded_pages;
  uint64_t restored = 0;
  uint64_t recognized = 0;
};

// No text came back from any recognised page.
struct RecognizedNothing {
  uint64_t pages = 0;
  std::string message() const;
};

inline constexpr uint64_t kLocalEngineMaxBytes = 524288000;
// Refuses files over 500 MiB for the local engine (they are read whole).
void local_engine_size_check(const std::filesystem::path& input);

// DPI of the run: --ocr-dpi raised to 72 below 73, lowered to 400 from 400
// on; 200 without it.
uint32_t local_ocr_dpi(const std::optional<double>& requested);

// Throws varo::Error (RecognizedNothing, the renderer's and the engine's
// messages).
LocalRecognizeResult pdf_recognize_local(const std::filesystem::path& input,
                                         const LocalRecognizeOptions& options);

}  // namespace varo
