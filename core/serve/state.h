// The shared state of the local HTTP service, built once at start-up from
// the command's options and the environment, and the two counting gates
// that are its only parts to change afterwards.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
}

namespace varo::serve {

// Settings of one AI endpoint, as the AI client takes them.
struct AiEndpoint {
  std::string address;
  std::string token;  // sent as a bearer token; empty sends none
  std::optional<std::string> model;
};

// A counting semaphore whose waiters are served in arrival order; one
// acquire may take several permits at once. A waiter either blocks its
// thread (acquire) or leaves a callback (acquire_async), so a server can
// park a request without holding a thread for it.
class Gate {
 public:
  explicit Gate(uint32_t permits) : free_(permits), total_(permits) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // Takes `n` permits (at most all of them), blocking until its turn.
  void acquire(uint32_t n = 1);
  // Takes `n` permits for the caller and then calls `granted`: at once when
  // they are free and nobody waits, else from the release() that frees
  // them. `granted` owns the permits; it runs on the releasing thread, so it
  // should only hand work on.
  void acquire_async(uint32_t n, std::function<void()> granted);
  void release(uint32_t n = 1);
  uint32_t available() const;
  // Waiters not yet served.
  size_t waiting() const;
  uint32_t total() const { return total_; }

  // Holds permits for a scope; released on every path.
  class Hold {
   public:
    Hold(Gate& g, uint32_t n) : g_(g), n_(n) { g_.acquire(n_); }
    // Takes over permits already granted (acquire_async).
    Hold(Gate& g, uint32_t n, std::adopt_lock_t) : g_(g), n_(n) {}
    ~Hold() { g_.release(n_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Gate& g_;
    uint32_t n_;
  };

 private:
  struct Waiter {
    uint32_t n;
    std::function<void()> granted;
  };
  // Grants the waiters at the front that fit; the caller runs their callbacks unlocked.
  std::vector<std::function<void()>> serve_front();

  mutable std::mutex mu_;
  uint32_t free_;
  uint32_t total_;
  std::deque<Waiter> waiters_;
};

struct ServeOptions {
  uint16_t port = 3002;
  uint32_t workers = 4;
  std::optional<std::string> local_engine;  // the engine's base address
  // Listen on every interface rather than loopback only; callers then must
  // bring the service token.
  bool all_interfaces = false;
  // Web fetches of the routes may reach this computer and private networks
  // (granted by the person running the service, or a test).
  bool allow_loopback_fetch = false;
};

// The environment variable that holds the service token.
inline constexpr const char* kServeTokenVariable = "VARO_SERVE_TOKEN";

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

struct ServiceState {
  std::string internal_api;         // API_INTERNAL_URL
  std::string internal_api_prefix;  // internal_api + "/v1/internal"
  std::string internal_token;       // sent as X-Internal-Token
  AiEndpoint ai;                    // in local-engine mode: the engine's address and key
  AiEndpoint translation;
  uint32_t local_transcribe_limit_s = 300;
  std::unique_ptr<Gate> heavy;        // --workers permits for CPU-heavy work
  std::unique_ptr<Gate> engine_pool;  // 2 permits for work forwarded to the engine
  bool local_engine = false;
  bool allow_loopback_fetch = false;  // see ServeOptions
  // Waits between AI attempts; the system clock when null (tests set their own).
  platform::Clock* clock = nullptr;

  // The local engine's base address and its bearer token (empty: none).
  const std::string& engine_base() const { return ai.address; }
  const std::string& engine_token() const { return ai.token; }
};

// Reads the environment once: unset names take their defaults; an empty
// value is used as it is. In local-engine mode the endpoint addresses are
// the engine's and COMPILE_LLM_URL / TRANSLATE_LLM_URL are not read.
std::shared_ptr<ServiceState> service_state_build(const ServeOptions& o, const EnvLookup& env);

// Whether the translation prompt knows this model's family; an absent or
// empty name takes the generic prompt and counts as known.
bool translation_model_known(const std::optional<std::string>& model);

}  // namespace varo::serve
