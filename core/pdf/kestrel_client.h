// The client of the local AI engine's picture recognition: one request per
// image (with waits while the engine restarts or is busy with another
// model) and the lease that keeps the engine's OCR model loaded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "libs/platform/clock.h"

namespace varo {

struct OcrPageContext {
  uint64_t page_index = 0;
  uint64_t total_pages = 0;
  std::optional<std::string> state;
};

struct OcrLocalResult {
  std::string markdown;
  std::optional<std::string> model;
  std::optional<std::string> state;
};

// Throws varo::Error (LocalEngineUnreachable when the engine cannot be reached at its address).
// Waits go through `clock`.
OcrLocalResult ocr_local_image(const std::string& engine_url, const std::string& image,
                               const std::optional<std::string>& model,
                               const std::optional<OcrPageContext>& context,
                               platform::Clock& clock = platform::system_clock());

// Asks the engine to keep its model for ttl_secs (0 releases). Never fails.
void ocr_hold_register(const std::string& hold_url, const std::optional<std::string>& model,
                       uint64_t ttl_secs);

// Renews the lease every `period` on its own thread until destroyed.
class OcrHoldKeeper {
 public:
  OcrHoldKeeper(std::string hold_url, std::optional<std::string> model, std::chrono::milliseconds period);
  ~OcrHoldKeeper();
  OcrHoldKeeper(const OcrHoldKeeper&) = delete;
  OcrHoldKeeper& operator=(const OcrHoldKeeper&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// The engine address without trailing "/" characters.
std::string engine_base(const std::string& url);

}  // namespace varo
