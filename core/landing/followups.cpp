#include "core/landing/followups.h"

#include <spdlog/spdlog.h>

#include "core/error/error.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "libs/platform/clock.h"

namespace varo::landing {

namespace {

// Thrown between batches of the index update when the time is up; what was
// written so far stays, the next update goes on from there.
struct OutOfTime {};

}  // namespace

FollowupsOutcome landing_followups(const std::filesystem::path& root, const std::filesystem::path& cache,
                                   std::chrono::milliseconds limit, platform::Clock& clock,
                                   const std::vector<std::filesystem::path>& landed,
                                   const std::function<void()>& settled,
                                   const std::function<library::IndexHandle()>& open_index) {
  const auto deadline = clock.steady_now() + limit;
  try {
    library::IndexHandle h = open_index ? open_index() : library::index_open(root, cache);
    library::index_sync_touched_retrying(
        h, library::touched_folders(root, landed),
        [&](uint64_t, uint64_t) {
          if (clock.steady_now() >= deadline) throw OutOfTime{};
        },
        &clock, settled);
    return FollowupsOutcome::Done;
  } catch (const OutOfTime&) {
    spdlog::warn("进库后更新索引 {} 秒内没做完，下次更新时接着做：{}",
                 std::chrono::duration_cast<std::chrono::seconds>(limit).count(), root.string());
    return FollowupsOutcome::TimedOut;
  } catch (const Error& e) {
    spdlog::warn("进库后更新索引没成（{}）：{}", e.alternate(), root.string());
  } catch (const std::exception& e) {
    spdlog::warn("进库后更新索引没成（{}）：{}", e.what(), root.string());
  }
  return FollowupsOutcome::Failed;
}

}  // namespace varo::landing
