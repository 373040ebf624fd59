/*
 * Stops an attempt's work through a token kept per thread: CancelScope installs it, cancel_point
 * turns a cancelled token into an AttemptCancelled error, and the curl callback ends transfers
 * that are under way. The token's one atomic state leaves kRunning a single time, so either the
 * cancel or the landing wins.
 */
#include "core/work/cancel.h"

#include <curl/curl.h>

#include "core/error/error.h"

namespace varo {

namespace {

thread_local std::shared_ptr<CancelToken> tl_token;

// A nonzero return makes curl abort the transfer.
int on_transfer_progress(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<CancelToken*>(token)->cancelled() ? 1 : 0;
}

}  // namespace

bool CancelToken::cancel() {
  int expected = kRunning;
  // A failed exchange stores the actual state in expected, so a repeated cancel still returns
  // true, while kLanding gives false.
  return state_.compare_exchange_strong(expected, kCancelled) || expected == kCancelled;
}

bool CancelToken::claim_landing() {
  int expected = kRunning;
  return state_.compare_exchange_strong(expected, kLanding) || expected == kLanding;
}

std::shared_ptr<CancelToken> cancel_token_current() { return tl_token; }

CancelScope::CancelScope(std::shared_ptr<CancelToken> token) : saved_(std::move(tl_token)) {
  tl_token = std::move(token);
}

CancelScope::~CancelScope() { tl_token = std::move(saved_); }

bool cancel_requested() { return tl_token && tl_token->cancelled(); }

void cancel_point() {
  if (cancel_requested()) throw Error::of(AttemptCancelled{});
}

void cancel_landing_claim() {
  if (tl_token && !tl_token->claim_landing()) throw Error::of(AttemptCancelled{});
}

void cancel_curl_attach(void* curl) {
  if (!tl_token) return;
  // Without this curl never calls the progress function.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, tl_token.get());
}

}  // namespace varo
