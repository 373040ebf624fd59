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
