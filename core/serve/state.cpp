/*
 * Hands out permits in arrival order and builds the service state from options and environment.
 * Blocking and callback waiters share one queue, because acquire() is a callback waiter that wakes
 * its own thread. Permits are deducted under the mutex, and the callbacks run after it is
 * released.
 */
#include "core/serve/state.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>

namespace varo::serve {

void Gate::acquire(uint32_t n) {
  struct Turn {
    std::mutex mu;
    std::condition_variable cv;
    bool taken = false;
  };
  // Shared with the callback, which may still be unlocking the mutex on the releasing thread when
  // the waiter wakes and returns.
  auto turn = std::make_shared<Turn>();
  acquire_async(n, [turn] {
    std::lock_guard lk(turn->mu);
    turn->taken = true;
    turn->cv.notify_all();
  });
  std::unique_lock lk(turn->mu);
  // The predicate also covers a grant made inside acquire_async(), before this wait began.
  turn->cv.wait(lk, [&] { return turn->taken; });
}

void Gate::acquire_async(uint32_t n, std::function<void()> granted) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lk(mu_);
    // Without the cap, a request above the total could never be met and would block everyone
    // behind it. With 2 permits, a request for 5 waits for 2.
    waiters_.push_back({std::min(n, total_), std::move(granted)});
    ready = serve_front();
  }
  // Run unlocked, since a callback may call back into the gate and mu_ is not recursive.
  for (auto& f : ready) f();
}

void Gate::release(uint32_t n) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lk(mu_);
    // Caps n as acquire_async() does, so releasing the number that was asked for gives back
    // exactly what was taken.
    free_ = std::min(total_, free_ + std::min(n, total_));
    ready = serve_front();
  }
  for (auto& f : ready) f();
}

std::vector<std::function<void()>> Gate::serve_front() {
  std::vector<std::function<void()>> ready;
  // Stops at the first waiter that does not fit, even if a later one would, so small requests
  // cannot starve a large one.
  while (!waiters_.empty() && waiters_.front().n <= free_) {
    free_ -= waiters_.front().n;
    ready.push_back(std::move(waiters_.front().granted));
    waiters_.pop_front();
  }
  return ready;
}

uint32_t Gate::available() const {
  std::lock_guard lk(mu_);
  return free_;
}

size_t Gate::waiting() const {
  std::lock_guard lk(mu_);
  return waiters_.size();
}

namespace {

std::string env_or(const EnvLookup& env, const char* name, const std::string& fallback) {
  auto v = env(name);
  return v ? *v : fallback;
}

AiEndpoint endpoint_of(const ServeOptions& o, const EnvLookup& env, const char* url, const char* token,
                       const char* model) {
  AiEndpoint e;
  // Only the address depends on the mode; token and model come from the environment either way.
  e.address = o.local_engine ? *o.local_engine : env_or(env, url, "http://localhost:11434");
  e.token = env_or(env, token, "");
  e.model = env(model);
  return e;
}

}  // namespace

std::shared_ptr<ServiceState> service_state_build(const ServeOptions& o, const EnvLookup& env) {
  auto s = std::make_shared<ServiceState>();
  s->internal_api = env_or(env, "API_INTERNAL_URL", "http://localhost:3001");
  s->internal_api_prefix = s->internal_api + "/v1/internal";
  s->internal_token = env_or(env, "INTERNAL_API_TOKEN", "");
  s->ai = endpoint_of(o, env, "COMPILE_LLM_URL", "COMPILE_LLM_TOKEN", "COMPILE_LLM_MODEL");
  s->translation = endpoint_of(o, env, "TRANSLATE_LLM_URL", "TRANSLATE_LLM_TOKEN", "TRANSLATE_LLM_MODEL");
  // A gate without permits would make every heavy request wait for ever.
  s->heavy = std::make_unique<Gate>(std::max<uint32_t>(o.workers, 1));
  s->engine_pool = std::make_unique<Gate>(2);
  s->local_engine = o.local_engine.has_value();
  s->allow_loopback_fetch = o.allow_loopback_fetch;
  return s;
}

bool translation_model_known(const std::optional<std::string>& model) {
  if (!model || model->empty()) return true;
  std::string m = *model;
  // Taking unsigned char matters: tolower() is undefined for the negative values that non-ASCII
  // bytes have where char is signed.
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* family : {"hunyuan", "hy-mt", "hymt", "qwen"})
    if (m.find(family) != std::string::npos) return true;
  return false;
}

}  // namespace varo::serve
