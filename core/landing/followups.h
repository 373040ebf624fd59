// What the library does for the items a run landed, once the run has
// settled them: its index learns them, so that search finds them at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/library/index/schema.h"

namespace platform {
class Clock;
}

namespace varo::landing {

inline constexpr std::chrono::seconds kLandingFollowupsLimit{60};

enum class FollowupsOutcome { Done, Failed, TimedOut };

// Brings the index of the library at `root` (kept in `cache`) up to date,
// stopping after the batch during which `limit` ran out. Only the folders
// holding `landed` and what changed elsewhere since the last update are
// looked at. A failure or a time-out is logged and left to the next update of
// the index: it never fails the run. `settled`, when given, is waited for
// after the index is open and before any folder is read. `open_index`, when
// given, hands over the index instead of opening it here (one the run opened
// earlier); what it throws counts as a failure to open.
FollowupsOutcome landing_followups(const std::filesystem::path& root, const std::filesystem::path& cache,
                                   std::chrono::milliseconds limit, platform::Clock& clock,
                                   const std::vector<std::filesystem::path>& landed = {},
                                   const std::function<void()>& settled = {},
                                   const std::function<library::IndexHandle()>& open_index = {});

}  // namespace varo::landing
