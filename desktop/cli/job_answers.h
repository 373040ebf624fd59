// What a card or topic job's run gave back, for the views: how many cards
// were written or stopped, what the topic update did, a note about source
// documents that changed meanwhile, or the failure as the user is told it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/cli/run.h"

namespace varo_desktop::cli {

// 0 cards, 1 topic, 2 topic update.
enum class JobKind : uint8_t { Cards = 0, Topic = 1, TopicUpdate = 2 };

struct JobDone {
  enum class Kind : uint8_t { Written, TopicMade, Stopped, StoppedAfterFailure, TopicUpdated };
  Kind kind = Kind::Written;
  uint64_t count = 0;               // Written, Stopped, StoppedAfterFailure
  std::string message;              // TopicUpdated
  std::optional<std::string> note;  // changed, missing or unattributed sources
};

// The answer of a finished job; a Shape failure when it lacks what its
// kind must tell. A member of another type counts as missing.
Result<JobDone> card_job_answer_read(JobKind kind, const nlohmann::json& answer);

struct FailureNote {
  std::string message;
  bool retryable = true;
};
FailureNote failure_note(const RunError& e);

struct JobOutcome {
  enum class Kind : uint8_t { Done, Failed, MustResubmit };
  Kind kind = Kind::Done;
  JobDone done;         // Done
  std::string message;  // Failed, MustResubmit
  bool retryable = false;
};
// Reason codes after which the job has to be submitted again.
bool needs_resubmit(std::string_view code);
// One run's outcome. A failure that asks for a new submission clears the
// job record's pickup text, so the next attempt does not fetch the old one.
JobOutcome job_outcome(std::optional<std::string>& pickup, const Result<nlohmann::json>& run, JobKind kind);

}  // namespace varo_desktop::cli
