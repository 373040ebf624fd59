/*
 * Finds the library around a path by walking up its parents, checks a folder for the library
 * marker, and takes the shared lock that keeps other work apart from a move of documents. The lock
 * lives as long as the returned RepathShared, so the caller must keep that object until its work
 * is done.
 */
#include "core/library/open.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "core/library/layout.h"
#include "libs/platform/clock.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/file_lock.h"

namespace varo::library {

std::optional<WriteHandle> library_open_containing(const fs::path& p) {
  fs::path cur = canonical_path_lenient(p);
  while (true) {
    bool varo = false;
    try {
      varo = platform::stat_no_follow(cur / ".varo").has_value();
    } catch (...) {
      // An entry that cannot be inspected is taken as absent.
    }
    std::error_code ec;
    // Both `.varo` and a docs folder are needed; a folder with the marker alone is passed over and
    // the search goes on above it.
    if (varo && fs::is_directory(cur / "docs", ec)) return library_open_guarded(cur);
    // The parent of a file system root is the root itself, so the second test ends the walk there.
    if (!cur.has_parent_path() || cur.parent_path() == cur) return std::nullopt;
    cur = cur.parent_path();
  }
}

MarkerProbe library_marker_probe(const fs::path& folder) {
  fs::path varo = folder / ".varo";
  std::optional<platform::EntryStat> st;
  try {
    st = platform::stat_no_follow(varo);
  } catch (const std::system_error&) {
    throw Error(fmt::format("{} 不是文件夹（软链不认），没有写", varo.string()));
  }
  if (!st) return MarkerProbe::NotLibrary;
  if (st->kind != platform::EntryKind::Folder)
    throw Error(fmt::format("{} 不是文件夹（软链不认），没有写", varo.string()));
  return MarkerProbe::Library;
}

RepathShared::RepathShared(std::unique_ptr<platform::FileLock> lock) : lock_(std::move(lock)) {}
RepathShared::RepathShared(RepathShared&&) noexcept = default;
RepathShared::~RepathShared() = default;

std::optional<RepathShared> repath_lock_shared(const std::optional<fs::path>& root,
                                               platform::Clock* clock_in) {
  if (!root) return std::nullopt;
  platform::Clock& clock = clock_in ? *clock_in : platform::system_clock();
  fs::path varo = varo_dir_of(*root);
  std::error_code ec;
  fs::create_directories(varo, ec);
  if (ec) throw Error(ec.message()).with(fmt::format("建不了 {}", varo.string()));
  fs::path lock_path = varo / "repath.lock";
  auto start = clock.steady_now();
  while (true) {
    std::optional<platform::FileLock> lock;
    try {
      lock = platform::FileLock::try_acquire(lock_path, platform::FileLock::Mode::Shared);
    } catch (const std::system_error& e) {
      throw Error(e.code().message()).with(fmt::format("打不开 {}", lock_path.string()));
    }
    if (lock) {
      // Checked with the lock held: a plan file still present now was left by a move that did not
      // finish.
      if (platform::stat_no_follow(varo / "repath.json"))
        throw Error::of(TidyBusy{TidyBusy::Kind::Unfinished});
      return RepathShared(std::make_unique<platform::FileLock>(std::move(*lock)));
    }
    // Tested before each sleep, so 50 ms steps give 600 sleeps before the refusal.
    if (clock.steady_now() - start >= std::chrono::seconds(30))
      throw Error("库里另一处正在挪素材、生成卡片或写专题，做完再试");
    clock.sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace varo::library
