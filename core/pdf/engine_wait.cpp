/*
 * Keeps one optional notifier per thread, which nested scopes replace and put back, and passes
 * waits through it in whole seconds, for instance to a notifier that writes an NDJSON line.
 */
#include "core/pdf/engine_wait.h"

#include <nlohmann/json.hpp>

#include "core/work/events.h"

namespace varo {
namespace {
thread_local std::optional<EngineWaitNotifier> tl_notifier;
}

// The outer notifier is saved before the body overwrites it. A scope must end on the thread that
// made it, innermost first.
EngineWaitScope::EngineWaitScope(EngineWaitNotifier notifier) : previous_(std::move(tl_notifier)) {
  tl_notifier = std::move(notifier);
}
EngineWaitScope::~EngineWaitScope() { tl_notifier = std::move(previous_); }

void notify_engine_wait(bool restarting, std::chrono::nanoseconds retry_in) {
  // Also covers an installed but empty function, which would throw when called.
  if (!tl_notifier || !*tl_notifier) return;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(retry_in);
  uint64_t whole = uint64_t(std::max<int64_t>(0, secs.count()));
  // The cast drops fractions: 1500 ms gives 1 and a rest, so 2. Negative waits give 0.
  if (retry_in - secs > std::chrono::nanoseconds(0)) ++whole;
  (*tl_notifier)(whole, restarting);
}

void emit_waiting_event(const std::string& label, uint64_t retry_in, bool restarting) {
  if (events_mode() != EventMode::Ndjson || summary_closed()) return;
  // Readers of this line rely on its keys in this order.
  nlohmann::ordered_json line = {{"type", "waiting"},
                                 {"input", label},
                                 {"reason", restarting ? "engine_restarting" : "engine_busy"},
                                 {"retry_in", retry_in}};
  // Invalid UTF-8 in the label is replaced; by default dump would throw.
  event_write_line(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

EngineWaitNotifier waiting_event_notifier(std::string label) {
  return [label = std::move(label)](uint64_t retry_in, bool restarting) {
    emit_waiting_event(label, retry_in, restarting);
  };
}

}  // namespace varo
