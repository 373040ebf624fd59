#include "core/serve/state.h"

#include <algorithm>
#include <cctype>

namespace varo::serve {

void Gate::acquire(uint32_t n) {
  n = std::min(n, total_);
  std::unique_lock lk(mu_);
  const uint64_t ticket = next_ticket_++;
  cv_.wait(lk, [&] { return serving_ == ticket && free_ >= n; });
  free_ -= n;
  ++serving_;
  cv_.notify_all();
}

void Gate::release(uint32_t n) {
  n = std::min(n, total_);
  {
    std::lock_guard lk(mu_);
    free_ = std::min(total_, free_ + n);
  }
  cv_.notify_all();
}

uint32_t Gate::available() const {
  std::lock_guard lk(mu_);
  return free_;
}

namespace {

std::string env_or(const EnvLookup& env, const char* name, const std::string& fallback) {
  auto v = env(name);
  return v ? *v : fallback;
}

AiEndpoint endpoint_of(const ServeOptions& o, const EnvLookup& env, const char* url, const char* token,
                       const char* model) {
  AiEndpoint e;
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
  return s;
}

bool translation_model_known(const std::optional<std::string>& model) {
  if (!model || model->empty()) return true;
  std::string m = *model;
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* family : {"hunyuan", "hy-mt", "hymt", "qwen"})
    if (m.find(family) != std::string::npos) return true;
  return false;
}

}  // namespace varo::serve
