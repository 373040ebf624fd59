#include "core/landing/followups.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/error/error.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/layout.h"
#include "core/tasks/batch_ledger.h"
#include "libs/platform/clock.h"

namespace varo::landing {

namespace fs = std::filesystem;

namespace {

// Thrown between batches of the index update when the time is up; what was
// written so far stays, the next update goes on from there.
struct OutOfTime {};

// Whether a line near the end of the library's batch ledger names each of `bodies` as its output.
// The ledger is flushed with the landings' own files.
bool ledger_names_all(const fs::path& root, const std::vector<fs::path>& bodies) {
  if (bodies.empty()) return false;
  std::set<std::string> wanted;
  for (const auto& b : bodies) wanted.insert(b.lexically_normal().string());
  const fs::path ledger = library::docs_dir_of(root) / kBatchLedgerName;
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(ledger, ec));
  if (ec) return false;
  // Each line is a few hundred bytes: the lines of this run's landings are within this of the end.
  const int64_t from = std::max<int64_t>(0, size - static_cast<int64_t>(1024 * bodies.size() + 4096));
  std::ifstream in(ledger, std::ios::binary);
  in.seekg(from);
  std::string tail{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string_view lines = tail;
  if (from > 0) {  // a part of a line first
    const size_t nl = lines.find('\n');
    lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
  }
  for (const auto& out : library::ledger_outputs(lines)) wanted.erase(out.lexically_normal().string());
  return wanted.empty();
}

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
      // Landings the ledger names are found again from it by the next update, should a power cut
      // take this one: its commits need no flush of their own.
      if (ledger_names_all(root, landed)) h.db.log_unflushed_at_close();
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
