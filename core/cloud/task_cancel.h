// Telling the cloud to stop a task: by its id, or, when the submission's
// answer never came back, by the idempotency key it was sent with. Each
// cancel answers what the cloud did: stopped (with what was given back),
// already finished (the charge stands), or not confirmed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cloud/http_client.h"

namespace varo {

// Copied into the receipt untouched, for the caller's own bookkeeping.
struct CancelRefs {
  std::string text;
  uint64_t number = 0;
  bool flag = false;
  std::optional<bool> maybe;
};

struct CancelByIdTarget {
  std::string base_url, api_key, task_id;
  uint64_t stop_round = 0;
  CancelRefs refs;
};

struct CancelByKeyTarget {
  std::string base_url, api_key, idempotency_key, submitted_task_id;
};

struct Refunded {
  uint64_t pdf_pages = 0, audio_minutes = 0, generate_chars = 0, points = 0;
  bool operator==(const Refunded&) const = default;
};

struct CancelOutcome {
  enum class Kind : uint8_t { Cancelled, AlreadyDone, Failed };
  Kind kind = Kind::Failed;
  std::optional<Refunded> refunded;  // Cancelled: none when the reply said nothing
  std::string message;               // Failed
};

struct CloudCancelReceipt {
  CancelOutcome outcome;
  CancelRefs refs;
  std::string task_id;
  bool flag = false;
  std::optional<bool> maybe;
};

struct CancelReply {
  CancelOutcome outcome;
  bool state_changed = false;  // the reply's error code was TASK_STATE_CHANGED
  std::string task_id;         // by key: the task the service found
};

// "404 Not Found"; "599 <unknown status code>".
std::string http_status_text(int status);

// The client of the cancels: 10 seconds per whole request.
CloudHttpClient cancel_client_build(const std::string& base_url);

CancelReply cloud_task_cancel_by_id(const CloudHttpClient& client, const CancelByIdTarget& target,
                                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);
CancelReply cloud_task_cancel(const CloudHttpClient& client, const CancelByKeyTarget& target,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Never fail: every problem is a Failed outcome. A state-changed answer to a
// cancel by id is asked once more.
CloudCancelReceipt cloud_task_cancel_by_id_within(const CancelByIdTarget& target,
                                                  std::chrono::milliseconds limit);
CloudCancelReceipt cloud_task_cancel_by_key_within(const std::optional<CancelByKeyTarget>& target,
                                                   const CancelRefs& refs, std::chrono::milliseconds limit);
// All at once; receipts in the order of the list.
std::vector<CloudCancelReceipt> cloud_tasks_cancel_by_id(const std::vector<CancelByIdTarget>& targets,
                                                         std::chrono::milliseconds limit);

struct CancelReceipt;
// The stop of a whole run: marks the registry as stopping, gives single-item
// cancels under way half the limit to end and submissions under way half of
// what is left to be answered, then cancels every task in flight (by id) and
// every submission still under way (by idempotency key) at once, each
// bounded by the limit. Never fails; the receipts are sorted by input.
std::vector<CancelReceipt> cloud_stop_cancel(std::chrono::milliseconds limit);
// The cancel of one item (`jobs cancel`): the item's tasks and submissions
// only. The caller releases the key afterwards (stop_registry_release).
std::vector<CancelReceipt> cloud_stop_cancel_one(const std::string& key, std::chrono::milliseconds limit);

}  // namespace varo
