// The "http-ocr" engine: posts one page as PNG to an OCR server, retrying with
// back-off and optionally racing staggered copies of the request.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/clock.h"
#include "libs/strata/ocr/ocr_types.h"

namespace strata {

struct OcrRetryPolicy {
  std::vector<uint64_t> hedge_delays_ms;
  uint64_t base_delay_ms = 1000;
  uint64_t max_delay_ms = 10000;
  uint64_t jitter_ms = 500;
  uint64_t connection_retry_delay_ms = 500;
  uint64_t request_timeout_ms = 60000;
  uint32_t max_attempts = 10;
};

// A failed exchange: what the retry decision reads.
struct OcrHttpError : std::runtime_error {
  enum class Kind { Build, Connect, Timeout, Send, Body, Status, Other };
  OcrHttpError(Kind k, int status, const std::string& text)
      : std::runtime_error(text), kind(k), status(status) {}
  Kind kind;
  int status;  // for Kind::Status
};

bool ocr_error_retryable(const OcrHttpError& e);
// Back-off before retrying after failed attempt n (from 1), jitter included.
uint64_t ocr_retry_delay_ms(const OcrRetryPolicy& p, uint32_t attempt, const OcrHttpError& e,
                            platform::Clock& clock);
// The address with any user name and password taken out, for messages.
std::string redact_url(const std::string& url);

class HttpOcrEngine : public OcrEngine {
 public:
  HttpOcrEngine(std::string server_url, std::vector<std::pair<std::string, std::string>> headers,
                OcrRetryPolicy policy, platform::Clock& clock = platform::system_clock());
  std::string name() const override { return "http-ocr"; }
  bool wants_grayscale() const override { return false; }
  std::vector<OcrWord> recognize(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                                 const std::string& language) override;
  // The reply items as the server sent them.
  std::vector<HttpOcrResponseItem> recognize_items(const std::vector<uint8_t>& pixels, uint32_t width,
                                                   uint32_t height, const std::string& language);

 private:
  std::string attempt(const std::string& png, const std::string& language);
  std::string server_url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  OcrRetryPolicy policy_;
  platform::Clock& clock_;
};

}  // namespace strata
