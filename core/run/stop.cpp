/*
 * Holds process-wide stop state in two parts: a mutex-guarded flag and key set that stop_requested
 * reads, and an atomic handler state. The first stop_request closes the registry whether or not a
 * handler is installed; its result tells the caller which case it was.
 */
#include "core/run/stop.h"

#include <mutex>
#include <set>

namespace varo {
namespace {
std::mutex mu;
bool stopping = false;
std::set<std::string> keys;
}  // namespace

void stop_registry_close() {
  std::lock_guard lk(mu);
  stopping = true;
}
void stop_request_key(const std::string& key) {
  std::lock_guard lk(mu);
  keys.insert(key);
}
bool stop_requested(const std::string& key) {
  std::lock_guard lk(mu);
  if (stopping) return true;
  return !key.empty() && keys.count(key) > 0;
}
void stop_registry_reset_for_tests() {
  std::lock_guard lk(mu);
  stopping = false;
  keys.clear();
}

}  // namespace varo

#include <atomic>

namespace varo {
namespace {
// 0 nothing installed, 1 a command handles stops, 2 stopped with no handler.
std::atomic<uint8_t> watch_state{0};
}  // namespace

bool stop_watch_install() {
  uint8_t expected = 0;
  return watch_state.compare_exchange_strong(expected, 1) || expected == 1;
}

bool stop_request() {
  uint8_t expected = 0;
  // A failed exchange loads the current state into `expected`, which the next test relies on.
  if (watch_state.compare_exchange_strong(expected, 2)) {
    stop_registry_close();
    return false;
  }
  if (expected == 1) {
    stop_registry_close();
    return true;
  }
  return false;
}

void stop_watch_reset_for_tests() { watch_state = 0; }
}  // namespace varo
