#include "libs/platform/folder_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "libs/platform/files.h"

namespace {

namespace fs = std::filesystem;
using platform::WatchEvent;

struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<WatchEvent> events;
  // Waits (bounded) until an event of `kind` names `path`.
  bool wait_for(WatchEvent::Kind kind, const fs::path& path) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& e : events)
        for (const auto& p : e.paths)
          if (e.kind == kind && p == path) return true;
      return false;
    });
  }
  bool any_under(const fs::path& folder) {
    std::lock_guard lock(mu);
    for (const auto& e : events)
      for (const auto& p : e.paths)
        if (p.parent_path() == folder) return true;
    return false;
  }
};

TEST(FolderWatch, RecursiveWatchFollowsNewFoldersAndFlatWatchStaysFlat) {
  platform::TempDir dir;
  fs::create_directories(dir.path() / "lib/docs/2024");
  fs::create_directories(dir.path() / "lib/other/deep");
  Seen seen;
  std::string error;
  auto w = platform::FolderWatcher::create(
      [&](const WatchEvent& e, const std::string& err) {
        if (!err.empty()) return;
        std::lock_guard lock(seen.mu);
        seen.events.push_back(e);
        seen.cv.notify_all();
      },
      error);
  ASSERT_TRUE(w) << error;
  EXPECT_EQ(w->watch(dir.path() / "lib", false), "");
  EXPECT_EQ(w->watch(dir.path() / "lib/docs", true), "");
  EXPECT_NE(w->watch(dir.path() / "missing", true), "");

  // A file in a folder that existed before the watch.
  std::ofstream(dir.path() / "lib/docs/2024/a.md") << "# a\n";
  EXPECT_TRUE(seen.wait_for(WatchEvent::Kind::Create, dir.path() / "lib/docs/2024/a.md"));
  EXPECT_TRUE(seen.wait_for(WatchEvent::Kind::ModifyData, dir.path() / "lib/docs/2024/a.md"));
  // A folder made after the watch is watched in turn.
  fs::create_directories(dir.path() / "lib/docs/2025");
  EXPECT_TRUE(seen.wait_for(WatchEvent::Kind::Create, dir.path() / "lib/docs/2025"));
  std::ofstream(dir.path() / "lib/docs/2025/b.md") << "# b\n";
  EXPECT_TRUE(seen.wait_for(WatchEvent::Kind::Create, dir.path() / "lib/docs/2025/b.md"));
  // Renames and removals.
  fs::rename(dir.path() / "lib/docs/2025/b.md", dir.path() / "lib/docs/2025/c.md");
  EXPECT_TRUE(seen.wait_for(WatchEvent::Kind::ModifyRename, dir.path() / "lib/docs/2025/c.md"));
  fs::remove(dir.path() / "lib/docs/2025/c.md");
  EXPECT_TRUE(seen.wait_for(WatchEvent::Kind::Remove, dir.path() / "lib/docs/2025/c.md"));
  // The library folder itself is watched flat: its direct entries are
  // seen, what happens below its other folders is not.
  std::ofstream(dir.path() / "lib/other/deep/x.md") << "x";
  std::ofstream(dir.path() / "lib/top.md") << "t";
  EXPECT_TRUE(seen.wait_for(WatchEvent::Kind::Create, dir.path() / "lib/top.md"));
  EXPECT_FALSE(seen.any_under(dir.path() / "lib/other/deep"));
  w.reset();  // joins the thread
}

}  // namespace
