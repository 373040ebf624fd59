// What the gateway calls of one job share: the job's stop object, its AI
// call journal, the register of calls in flight (identical requests share
// one send; a count of send permits bounds the sends running at once) and
// the charge tally.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/ai/llm.h"

namespace platform {
class Clock;
}

namespace varo {

class AiCallJournal;

// The job's stop object: a stop flag and an optional finish-by time. Every
// wait of the job's calls ends as soon as the flag is set.
class AiStop {
 public:
  void stop();
  bool stopped() const;
  void set_finish_by(std::optional<std::chrono::system_clock::time_point> t);
  std::optional<std::chrono::system_clock::time_point> finish_by() const;

 private:
  friend class InFlightCalls;
  friend void sleep_or_stop(std::chrono::milliseconds d, AiStop* stop, platform::Clock& clock);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool permits_closed_ = false;
  std::optional<std::chrono::system_clock::time_point> finish_by_;
};

// Waits `d`; with a stop object, throws GatewayStopped as soon as it stops.
void sleep_or_stop(std::chrono::milliseconds d, AiStop* stop, platform::Clock& clock);
// Throws GatewayStopped when the stop flag is set.
void stop_check(const AiStop* stop);

// The answer shared by identical requests, or the error rebuilt by kind.
struct SharedOutcome {
  enum class State : uint8_t { Pending, Success, Failed, GivenUp };
  State state = State::Pending;
  std::optional<LlmAnswer> answer;
  std::optional<Error> error;
};

// Rebuilds an error by its kind, so that every call that shared a send keeps
// the stable code and the refusal rules; other errors keep their text.
Error shared_error(const Error& e);

// The cause under "AI 调用排队失败": the job's send permits were closed.
struct CallQueueClosed {
  std::string message() const { return "调用队列已关闭"; }
};

class InFlightCalls {
 public:
  InFlightCalls(std::shared_ptr<AiStop> stop, uint32_t permits);
  struct Entry {
    SharedOutcome outcome;
  };
  // Leader (true) or follower (false) of the request; GatewayStopped when
  // the job stopped.
  std::pair<std::shared_ptr<Entry>, bool> join(const std::string& key);
  // Waits until the entry leaves pending (GatewayStopped when the job stops).
  SharedOutcome wait(const std::shared_ptr<Entry>& entry);
  // Publishes the outcome and removes the entry.
  void publish(const std::string& key, const std::shared_ptr<Entry>& entry, SharedOutcome outcome);
  // Waits for a send permit ("AI 调用排队失败" when closed, GatewayStopped
  // on a stop); release gives it back.
  void acquire_permit();
  void release_permit();
  void close_permits();
  // How many calls wait for another call's send right now.
  uint32_t waiting() const;

 private:
  uint32_t waiting_ = 0;
  std::shared_ptr<AiStop> stop_;
  uint32_t free_permits_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // under stop_->mu_
};

// Journalled sends that succeeded and what they were charged, per key.
class ChargeTally {
 public:
  using Observer = std::function<void(const std::string& key, uint64_t calls, uint64_t charged_mc)>;
  explicit ChargeTally(Observer observer = {}) : observer_(std::move(observer)) {}
  void add(const std::string& key, uint64_t charged_mc);
  std::pair<uint64_t, uint64_t> get(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::pair<uint64_t, uint64_t>> counts_;
  Observer observer_;
};

class AiJobContext {
 public:
  AiJobContext(std::shared_ptr<AiCallJournal> journal, uint32_t send_permits, std::string tally_key,
               ChargeTally::Observer observer = {});
  AiCallJournal& journal() { return *journal_; }
  AiStop& stop() { return *stop_; }
  InFlightCalls& in_flight() { return in_flight_; }
  ChargeTally& tally() { return tally_; }
  const std::string& tally_key() const { return tally_key_; }

 private:
  std::shared_ptr<AiCallJournal> journal_;
  std::shared_ptr<AiStop> stop_;
  InFlightCalls in_flight_;
  ChargeTally tally_;
  std::string tally_key_;
};

// A job's context with a fresh journal "ai-calls-<job id>.json" in `folder`
// (created when missing); the tally counts under the job id.
std::shared_ptr<AiJobContext> ai_job_context_open(const std::filesystem::path& folder,
                                                  const std::string& job_id, uint32_t send_permits,
                                                  platform::Clock& clock,
                                                  ChargeTally::Observer observer = {});

// The same with the journal kept under `name` ("ai-calls-" + name + ".json"):
// an earlier journal of that name is read back, so that a rerun of the same
// work is answered from what was already paid for.
std::shared_ptr<AiJobContext> ai_job_context_resume(const std::filesystem::path& folder,
                                                    const std::string& name, const std::string& job_id,
                                                    uint32_t send_permits, platform::Clock& clock);

// The journalled road of a gateway call inside a job.
LlmAnswer journalled_gateway_call(const LlmTarget& target, const std::string& body,
                                  const LlmCallOptions& options, LlmCallBudget& budget,
                                  const AiCallContext& context);

}  // namespace varo
