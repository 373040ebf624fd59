// How a local-engine client deep inside one input's work tells the user
// that it waits for a busy or restarting engine: the input's task installs a
// notifier for its thread, the client calls notify_engine_wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace varo {

// (retry_in whole seconds, restarting)
using EngineWaitNotifier = std::function<void(uint64_t, bool)>;

// Installs `notifier` for the current thread while the scope lives.
class EngineWaitScope {
 public:
  explicit EngineWaitScope(EngineWaitNotifier notifier);
  ~EngineWaitScope();
  EngineWaitScope(const EngineWaitScope&) = delete;
  EngineWaitScope& operator=(const EngineWaitScope&) = delete;

 private:
  std::optional<EngineWaitNotifier> previous_;
};

// Calls the current thread's notifier, retry_in rounded up to whole seconds.
void notify_engine_wait(bool restarting, std::chrono::nanoseconds retry_in);

// One {"type":"waiting","input","reason","retry_in"} event line (no-op when
// event output is off).
void emit_waiting_event(const std::string& label, uint64_t retry_in, bool restarting);

// A notifier that writes the waiting line for `label`.
EngineWaitNotifier waiting_event_notifier(std::string label);

}  // namespace varo
