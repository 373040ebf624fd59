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
  const auto touched = library::touched_folders(root, landed);
  auto sync = [&](library::IndexHandle& h, const std::function<void()>& before_walk) {
    library::index_sync_touched_retrying(
        h, touched,
        [&](uint64_t, uint64_t) {
          if (clock.steady_now() >= deadline) throw OutOfTime{};
        },
        &clock,
        [&] {
          if (before_walk) before_walk();
          library::index_fault_point("settled");
        });
  };
  // An index made in memory goes to the disk whole once its sync is done, or as far as it got when
  // the time ran out (what a sync commits is whole at every step). Another process that made the
  // index meanwhile, or a sync the memory could not hold, leaves the work to the index on the disk.
  auto place_or_redo = [&](library::IndexHandle& h, bool synced) {
    if (synced && library::index_place(h)) return;
    h = library::index_open(root, cache);
    // Waiting for the settling again is free once it is over.
    sync(h, settled);
  };
  try {
    library::IndexHandle h = open_index ? open_index() : library::index_open(root, cache);
    if (!h.unplaced) {
      sync(h, settled);
      library::index_fault_point("closing");
      return FollowupsOutcome::Done;
    }
    bool synced = false;
    try {
      sync(h, settled);
      synced = true;
    } catch (const OutOfTime&) {
      library::index_place(h);
      throw;
    } catch (const Error& e) {
      spdlog::debug("内存里的新索引没更新成（{}），改在磁盘上更新", e.alternate());
    }
    place_or_redo(h, synced);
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
