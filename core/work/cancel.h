// Cancelling one attempt of an input: the attempt's work checks its token at
// natural points (between pages, sheets and rows, before every cloud request,
// during transfers) and stops there. The token also guards the landing: an
// attempt lands only after it claimed the landing, and a cancel that came
// first makes that claim fail, so a cancelled attempt never writes a product,
// a ledger line or a result.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace varo {

// Raised inside an attempt that was cancelled; the caller that cancelled it
// reports its own error instead.
struct AttemptCancelled {
  std::string message() const { return "这次尝试已取消"; }
  const char* code() const { return "cancelled"; }
};

class CancelToken {
 public:
  // True when the cancel took effect (the attempt had not begun landing).
  bool cancel();
  bool cancelled() const { return state_.load() == kCancelled; }
  // Claims the landing; false when a cancel came first.
  bool claim_landing();

 private:
  static constexpr int kRunning = 0, kLanding = 1, kCancelled = 2;
  std::atomic<int> state_{kRunning};
};

// The token of the attempt that runs on this thread; null outside attempts.
std::shared_ptr<CancelToken> cancel_token_current();

// Makes `token` the current one of this thread until destroyed; worker
// threads of an attempt enter the attempt's token the same way.
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<CancelToken> token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<CancelToken> saved_;
};

// True when the current attempt was cancelled.
bool cancel_requested();
// Throws AttemptCancelled when the current attempt was cancelled.
void cancel_point();
// Called right before an attempt writes its product: throws AttemptCancelled
// when it was cancelled, otherwise no later cancel can stop the landing.
void cancel_landing_claim();

// Makes a curl transfer (the handle as void*) abort once the current
// attempt is cancelled; nothing outside attempts. The token stays alive as
// long as the attempt's scope, which outlives its transfers.
void cancel_curl_attach(void* curl);

}  // namespace varo
