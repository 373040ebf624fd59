/*
 * Follows cloud work from submission to its end in one process-wide table under a single mutex. A
 * submission becomes a counted task when its answer arrives, and move-only handles lower that
 * count when they are released or destroyed. A stop that sets its mark first can wait for
 * submissions and cancels to drain and then take the tasks left, with no new submission starting
 * in between. Waiters are notified after unlocking, and the submission notifier also runs
 * unlocked, so it may call back into the table without a deadlock.
 */
#include "core/work/inflight.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/work/events.h"

namespace varo {
namespace {

using Notifier = std::function<void(const std::string&, const std::string&, CloudWorkKind)>;

struct Registry {
  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, uint32_t> keys;  // items under a single-item cancel
  std::map<uint64_t, CloudSubmissionEntry> submissions;
  uint64_t next_submission = 1;
  std::map<std::string, InflightTask> tasks;
  uint64_t instance = 1;  // bumped by a reset, so that old handles miss
  Notifier notify;
};

// Never destroyed: a thread may still wait on it while the process exits,
// and destroying a condition variable with a waiter blocks for ever.
Registry& reg() {
  static Registry* r = new Registry;
  return *r;
}

// The event names the input as the run labels it, when the run set a label.
void default_notify(const std::string& input, const std::string& task_id, CloudWorkKind kind) {
  emit_core_event({{"type", "submitted"},
                   {"input", current_input().value_or(input)},
                   {"kind", cloud_work_word(kind)},
                   {"taskId", task_id}});
}

const std::string& item_key(const CloudWorkInfo& info) { return info.key.empty() ? info.input : info.key; }

// The caller holds the lock. An empty key matches only the stop of the whole run.
bool stopped_locked(const Registry& r, const std::string& key) {
  return r.stopping || (!key.empty() && r.keys.count(key) > 0);
}

// Adds one holder of the task; the caller holds the lock.
Notifier add_task_locked(Registry& r, const CloudWorkInfo& info, const std::string& task_id,
                         uint64_t stop_round) {
  // An id already listed keeps the data of its first registration, stop_round included; later
  // calls only raise uses. A fresh entry starts at 0 and the increment below makes it 1.
  auto [it, fresh] = r.tasks.try_emplace(task_id);
  if (fresh)
    it->second = {info.base, info.api_key, task_id,        stop_round,           info.kind,       info.input,
                  0,         false,        item_key(info), info.idempotency_key, info.retrievable};
  ++it->second.uses;
  // Returned by value, so the caller can run it after unlocking. It is never empty, which
  // `answered` relies on.
  return r.notify ? r.notify : Notifier(default_notify);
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

bool stop_registry_close() {
  auto& r = reg();
  bool busy;
  {
    std::lock_guard lk(r.mu);
    r.stopping = true;
    // A task left unsettled counts as busy even without a holder, since it stays listed until it
    // is taken.
    busy = !r.keys.empty() || !r.submissions.empty() || !r.tasks.empty();
  }
  r.changed.notify_all();
  return busy;
}

bool stop_request_key(const std::string& key) {
  auto& r = reg();
  bool stopping;
  {
    std::lock_guard lk(r.mu);
    // Two cancels of one item give a count of 2, so the item stays refused until both have
    // released it.
    ++r.keys[key];
    stopping = r.stopping;
  }
  r.changed.notify_all();
  return stopping;
}

void stop_registry_release(const std::string& key) {
  auto& r = reg();
  {
    std::lock_guard lk(r.mu);
    auto it = r.keys.find(key);
    // An entry at zero must go, because the stop check and the wait look at whether a key is
    // present, not at its count.
    if (it != r.keys.end() && --it->second == 0) r.keys.erase(it);
  }
  r.changed.notify_all();
}

bool stop_requested(const std::string& key) {
  auto& r = reg();
  std::lock_guard lk(r.mu);
  return stopped_locked(r, key);
}

// The source is marked released, so its destructor leaves the count alone and one registration is
// lowered only once.
CloudTaskRegistration::CloudTaskRegistration(CloudTaskRegistration&& o) noexcept
    : task_id_(std::move(o.task_id_)), instance_(o.instance_), settled_(o.settled_), released_(o.released_) {
  o.released_ = true;
}

CloudTaskRegistration::~CloudTaskRegistration() { release(); }

void CloudTaskRegistration::release() {
  if (released_) return;
  released_ = true;
  auto& r = reg();
  {
    std::lock_guard lk(r.mu);
    // After a reset the same task id may belong to a newer entry, whose count an old handle must
    // not lower.
    if (r.instance != instance_) return;
    auto it = r.tasks.find(task_id_);
    if (it == r.tasks.end()) return;
    // No other holder clears this flag: if one leaves unsettled and a second settles, uses goes 2,
    // 1, 0 and the entry still stays for a stop to take.
    if (!settled_) it->second.unsettled = true;
    if (it->second.uses > 0) --it->second.uses;
    if (it->second.uses == 0 && !it->second.unsettled) r.tasks.erase(it);
  }
  r.changed.notify_all();
}

std::optional<CloudTaskRegistration> cloud_task_register(const CloudWorkInfo& info,
                                                         const std::string& task_id, uint64_t stop_round) {
  auto& r = reg();
  Notifier notify;
  uint64_t instance = 0;
  {
    std::lock_guard lk(r.mu);
    // Checked under the same lock as the add, so a stop is either seen here or finds the task
    // listed.
    if (stopped_locked(r, item_key(info))) return std::nullopt;
    notify = add_task_locked(r, info, task_id, stop_round);
    instance = r.instance;
  }
  r.changed.notify_all();
  notify(info.input, task_id, info.kind);
  return CloudTaskRegistration(task_id, instance);
}

std::optional<CloudTaskRegistration> cloud_task_register(const std::string& base, const std::string& api_key,
                                                         const std::string& task_id, uint64_t stop_round,
                                                         CloudWorkKind kind, const std::string& input) {
  CloudWorkInfo info;
  info.base = base;
  info.api_key = api_key;
  info.kind = kind;
  info.input = input;
  return cloud_task_register(info, task_id, stop_round);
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
  std::optional<InflightTask> out;
  {
    std::lock_guard lk(r.mu);
    auto it = r.tasks.find(task_id);
    if (it == r.tasks.end()) return std::nullopt;
    // Handles to the task may still exist; a release that finds no entry changes nothing.
    out = std::move(it->second);
    r.tasks.erase(it);
  }
  r.changed.notify_all();
  return out;
}

CloudSubmission::CloudSubmission(CloudSubmission&& o) noexcept
    : number_(o.number_), instance_(o.instance_), ended_(o.ended_) {
  o.ended_ = true;
}

CloudSubmission::~CloudSubmission() { end(); }

void CloudSubmission::end() {
  if (ended_) return;
  ended_ = true;
  auto& r = reg();
  {
    std::lock_guard lk(r.mu);
    if (r.instance == instance_) r.submissions.erase(number_);
  }
  r.changed.notify_all();
}

CloudTaskRegistration CloudSubmission::answered(const std::string& task_id, uint64_t stop_round) {
  auto& r = reg();
  Notifier notify;
  CloudWorkInfo info;
  uint64_t instance = instance_;
  {
    std::lock_guard lk(r.mu);
    auto it = ended_ || r.instance != instance_ ? r.submissions.end() : r.submissions.find(number_);
    if (it != r.submissions.end()) {
      // Copied before the erase destroys the entry, since the new task and the notifier both need
      // it.
      info = it->second.info;
      r.submissions.erase(it);
      notify = add_task_locked(r, info, task_id, stop_round);
    }
    ended_ = true;
  }
  r.changed.notify_all();
  // An empty notify means that no entry was found. The handle then gets instance 0, which never
  // matches, as the registry counts from 1.
  if (notify) notify(info.input, task_id, info.kind);
  // A submission ended already has nothing to register: its handle misses.
  return CloudTaskRegistration(task_id, notify ? instance : 0);
}

std::optional<CloudSubmission> cloud_submission_begin(const CloudWorkInfo& info,
                                                      const std::string& task_name) {
  auto& r = reg();
  uint64_t number, instance;
  {
    std::lock_guard lk(r.mu);
    if (r.stopping) return std::nullopt;
    number = r.next_submission++;
    CloudSubmissionEntry& e = r.submissions[number] = {info, task_name};
    // The key is resolved once: an empty key with input a.pdf is stored as a.pdf, so later
    // searches compare info.key directly.
    e.info.key = item_key(info);
    instance = r.instance;
  }
  r.changed.notify_all();
  return CloudSubmission(number, instance);
}

std::vector<std::string> cloud_single_cancels_wait(std::chrono::steady_clock::time_point until) {
  auto& r = reg();
  std::unique_lock lk(r.mu);
  // The lock is held again when the wait ends, so the keys read below are the state it ended on,
  // also after a timeout.
  r.changed.wait_until(lk, until, [&] { return r.keys.empty(); });
  std::vector<std::string> left;
  for (const auto& [key, uses] : r.keys) left.push_back(key);
  return left;
}

void cloud_submissions_wait(const std::optional<std::string>& key,
                            std::chrono::steady_clock::time_point until) {
  auto& r = reg();
  std::unique_lock lk(r.mu);
  // With nothing under way this returns at once. A timeout returns just as success does;
  // cloud_work_take shows what is left.
  r.changed.wait_until(lk, until, [&] {
    return std::none_of(r.submissions.begin(), r.submissions.end(),
                        [&](const auto& s) { return !key || s.second.info.key == *key; });
  });
}

CloudWorkTaken cloud_work_take(const std::optional<std::string>& key) {
  auto& r = reg();
  CloudWorkTaken out;
  {
    std::lock_guard lk(r.mu);
    for (auto it = r.tasks.begin(); it != r.tasks.end();) {
      if (key && it->second.key != *key) {
        ++it;
        continue;
      }
      out.tasks.push_back(std::move(it->second));
      it = r.tasks.erase(it);
    }
    // Copied, not taken: the guard still needs its entry, so that `answered` can turn a late
    // answer into a task.
    for (const auto& [number, s] : r.submissions)
      if (!key || s.info.key == *key) out.submissions.push_back(s);
  }
  r.changed.notify_all();
  return out;
}

// An empty function brings back the default event line.
void cloud_submission_notifier_set(Notifier fn) {
  std::lock_guard lk(reg().mu);
  reg().notify = std::move(fn);
}

void cloud_inflight_reset_for_tests() {
  auto& r = reg();
  std::lock_guard lk(r.mu);
  r.stopping = false;
  r.keys.clear();
  r.submissions.clear();
  r.tasks.clear();
  r.notify = nullptr;
  // Handles from before the reset carry the old number, so their release or end leaves the new
  // entries alone.
  ++r.instance;
}

}  // namespace varo
