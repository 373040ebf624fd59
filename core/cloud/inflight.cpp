#include "core/cloud/inflight.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/run/events.h"
#include "core/run/stop.h"

namespace varo {
namespace {

using Notifier = std::function<void(const std::string&, const std::string&, CloudWorkKind)>;

struct Registry {
  std::mutex mu;
  std::map<std::string, InflightTask> tasks;
  uint64_t instance = 1;  // bumped by a reset, so that old handles miss
  Notifier notify;
};

Registry& reg() {
  static Registry r;
  return r;
}

// The event names the input as the run labels it, when the run set a label.
void default_notify(const std::string& input, const std::string& task_id, CloudWorkKind kind) {
  emit_core_event({{"type", "submitted"},
                   {"input", current_input().value_or(input)},
                   {"kind", cloud_work_word(kind)},
                   {"taskId", task_id}});
}

}  // namespace

const char* cloud_work_word(CloudWorkKind kind) {
  switch (kind) {
    case CloudWorkKind::Ocr:
      return "ocr";
    case CloudWorkKind::Transcribe:
      return "transcribe";
    case CloudWorkKind::Generate:
      return "generate";
  }
  return "ocr";
}

CloudTaskRegistration::CloudTaskRegistration(CloudTaskRegistration&& o) noexcept
    : task_id_(std::move(o.task_id_)), instance_(o.instance_), settled_(o.settled_), released_(o.released_) {
  o.released_ = true;
}

CloudTaskRegistration::~CloudTaskRegistration() { release(); }

void CloudTaskRegistration::release() {
  if (released_) return;
  released_ = true;
  auto& r = reg();
  std::lock_guard lk(r.mu);
  if (r.instance != instance_) return;
  auto it = r.tasks.find(task_id_);
  if (it == r.tasks.end()) return;
  if (!settled_) it->second.unsettled = true;
  if (it->second.uses > 0) --it->second.uses;
  if (it->second.uses == 0 && !it->second.unsettled) r.tasks.erase(it);
}

std::optional<CloudTaskRegistration> cloud_task_register(const std::string& base, const std::string& api_key,
                                                         const std::string& task_id, uint64_t stop_round,
                                                         CloudWorkKind kind, const std::string& input) {
  auto& r = reg();
  Notifier notify;
  uint64_t instance = 0;
  {
    std::lock_guard lk(r.mu);
    if (stop_requested() || stop_requested(input)) return std::nullopt;
    auto [it, fresh] = r.tasks.try_emplace(task_id);
    if (fresh) it->second = {base, api_key, task_id, stop_round, kind, input, 0, false};
    ++it->second.uses;
    notify = r.notify ? r.notify : Notifier(default_notify);
    instance = r.instance;
  }
  notify(input, task_id, kind);
  return CloudTaskRegistration(task_id, instance);
}

std::vector<InflightTask> cloud_inflight_tasks() {
  auto& r = reg();
  std::lock_guard lk(r.mu);
  std::vector<InflightTask> out;
  for (const auto& [id, t] : r.tasks) out.push_back(t);
  return out;
}

std::optional<InflightTask> cloud_inflight_take(const std::string& task_id) {
  auto& r = reg();
  std::lock_guard lk(r.mu);
  auto it = r.tasks.find(task_id);
  if (it == r.tasks.end()) return std::nullopt;
  InflightTask t = std::move(it->second);
  r.tasks.erase(it);
  return t;
}

void cloud_submission_notifier_set(Notifier fn) {
  std::lock_guard lk(reg().mu);
  reg().notify = std::move(fn);
}

void cloud_inflight_reset_for_tests() {
  std::lock_guard lk(reg().mu);
  reg().tasks.clear();
  reg().notify = nullptr;
  ++reg().instance;
}

}  // namespace varo
