/*
 * Writes files into a library so that readers see either the old content or the whole new content.
 * library_write puts the bytes in a temporary next to the target, then links it to the name
 * (create) or renames it over the name under the entry's lock once the old text is confirmed
 * (replace). library_write_moving links an already finished file instead and falls back to
 * library_write where linking is impossible. The process shares a table of folders it made
 * recently, which spares the sweep for old temporaries, and a fault hook for tests; a mutex guards
 * each.
 */
#include "core/library/safe_write.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/library/item_record.h"
#include "libs/platform/clock.h"
#include "libs/platform/dir_handle.h"

namespace varo::library {
namespace {

std::mutex hook_mu;
std::function<void(std::string_view)>& fault_hook() {
  static std::function<void(std::string_view)> value;
  return value;
}

// Copies the hook under the lock but runs it after releasing it. The mutex is not recursive, so a
// hook that calls set_write_fault_hook would otherwise deadlock.
void fault(std::string_view step) {
  std::function<void(std::string_view)> h;
  {
    std::lock_guard<std::mutex> g(hook_mu);
    h = fault_hook();
  }
  if (h) h(step);
}

// Ten minutes in nanoseconds: the age at which a temporary counts as abandoned, and also how long
// a folder counts as fresh.
constexpr int64_t kStaleNs = 600LL * 1'000'000'000;

// Recognises an abandoned temporary of this one target, not of its neighbours. For "Paper.md" the
// shape is ".Paper.md." plus an 8-character item key plus ".tmp", 10 + 8 + 4 = 22 characters.
bool stale_temp(const platform::DirFd& dir, const std::string& entry, const std::string& target,
                int64_t now_ns) {
  std::string prefix = "." + target + ".";
  if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) return false;
  // The exact length matters: ".a.b.ABCDEFGH.tmp" belongs to the target "a.b" yet also starts with
  // the prefix ".a." of the target "a".
  if (entry.size() != prefix.size() + 8 + 4) return false;
  if (!is_item_key(std::string_view(entry).substr(prefix.size(), 8))) return false;
  auto st = dir.stat(entry);
  if (st.kind != platform::EntryKind::File) return false;
  // An unknown time or one in the future gives no usable age, so the file is kept.
  if (st.mtime_ns <= 0 || st.mtime_ns > now_ns) return false;
  return now_ns - st.mtime_ns >= kStaleNs;
}

std::mutex fresh_mu;
// folder -> when this process made it
std::unordered_map<std::string, int64_t>& fresh_folders() {
  static std::unordered_map<std::string, int64_t> value;
  return value;
}

// A folder this process made less than ten minutes ago holds no stale
// temporary: every file in it is younger than that.
bool fresh_folder(const fs::path& folder, int64_t now_ns) {
  std::lock_guard<std::mutex> g(fresh_mu);
  auto it = fresh_folders().find(folder.string());
  // If the clock was set back, the noted time lies in the future and the folder is not treated as
  // fresh; the sweep simply runs.
  return it != fresh_folders().end() && now_ns >= it->second && now_ns - it->second < kStaleNs;
}
}  // namespace

// The key is the path as spelled by the caller, and library_write looks up target.parent_path()
// the same way. A different spelling of the same folder is not found, which only costs a sweep.
void fresh_folder_note(const fs::path& folder) {
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  std::lock_guard<std::mutex> g(fresh_mu);
  // Bounds the table's memory. Forgetting entries costs extra sweeps and nothing else.
  if (fresh_folders().size() > 100'000) fresh_folders().clear();
  fresh_folders()[folder.string()] = now_ns;
}

void set_write_fault_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::mutex> g(hook_mu);
  fault_hook() = std::move(hook);
}

int64_t library_write(const LibraryWriteHandle& handle, const fs::path& target, const std::string& display,
                      std::string_view content, const std::optional<std::string>& expected,
                      const WriteCheck& check, platform::Clock* clock) {
  platform::Clock& clk = clock ? *clock : platform::system_clock();
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") throw Error(fmt::format("{} 不是一个文件路径", display));
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  fs::path canon;
  // Uses the resolved folder the handle already knows, and asks the file system only otherwise.
  if (auto known = library_folder_resolved(handle, folder)) {
    canon = *known;
  } else {
    std::error_code ec;
    canon = fs::canonical(folder, ec);
    if (ec) throw Error(ec.message()).with(fmt::format("打不开 {} 所在的文件夹", display));
  }
  fs::path full = canon / name;
  // Runs on the resolved path, so symbolic links in the folder part have been followed before the
  // path is judged. The result is not used; only an exception stops the write.
  library_path_inside(handle, full);
  // The caller's own check comes before the folder is opened, so a refusal leaves no temporary
  // behind.
  if (check) check();

  std::optional<platform::DirFd> dir;
  try {
    dir.emplace(platform::DirFd::open(canon));
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).with(fmt::format("打不开 {} 所在的文件夹", display));
  }
  int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clk.now().time_since_epoch()).count();
  try {
    if (!fresh_folder(folder, now_ns))
      for (const auto& e : dir->names()) {
        try {
          if (stale_temp(*dir, e, name, now_ns)) dir->unlink(e);
        } catch (...) {
          // Best effort: a failed cleanup must not hide the outcome already decided.
        }
      }
  } catch (...) {
    // Sweeping stale temps is tried again on the next write.
  }

  // Made in the target's folder, because neither a hard link nor a rename can cross file systems.
  // The random key keeps concurrent writers apart.
  std::string temp = fmt::format(".{}.{}.tmp", name, item_key_new());
  try {
    fault("temp");
    dir->write_new(temp, content);
  } catch (const std::system_error& e) {
    throw Error(fmt::format("{}：{}", display, e.code().message()));
  }
  // Gone already once it was renamed over the target: no unlink to fail then.
  bool temp_moved = false;
  // Removes the temporary on failure and, after a create, the second name that linking leaves.
  // After a rename the name no longer exists, so it does nothing.
  auto drop_temp = [&] {
    if (temp_moved) return;
    try {
      dir->unlink(temp);
    } catch (...) {
      // Best effort: a failed cleanup must not hide the outcome already decided.
    }
  };
  try {
    fault("commit");
    // Create mode: the link fails if the name is taken, so checking and creating are one step and
    // a file made meanwhile is never overwritten.
    if (!expected) {
      bool linked;
      try {
        linked = dir->link_no_replace(temp, *dir, name);
      } catch (const std::system_error& e) {
        // The error alone does not tell a taken name from a file system that cannot link, so the
        // name is looked up to pick the right message.
        if (dir->stat(name).kind != platform::EntryKind::Missing)
          linked = false;
        else
          throw Error(e.code().message())
              .with(fmt::format("{} 建不出来（这个文件系统不支持原子新建）", display));
      }
      if (!linked) throw Error(fmt::format("{} 已经有了（别处刚建的），没有覆盖", display));
    } else {
      // Waits between attempts at a busy target: six pauses, 945 ms in total, so at most seven
      // attempts.
      static const int delays[] = {15, 30, 60, 120, 240, 480};
      const std::string changed = fmt::format("{} 在这期间被改过了，没有覆盖；请重新读取后再改", display);
      // The comparison and the replacement happen under the file's own lock:
      // two writers that both read the old text must not both replace it.
      std::optional<platform::DirFd::EntryLock> held;
      try {
        held.emplace(dir->lock_entry(name));
      } catch (const std::system_error& e) {
        // A missing name or a symbolic-link loop means the entry is no longer the file the caller
        // read, so it is reported as changed and not as unreadable.
        if (e.code().value() == ENOENT || e.code().value() == ELOOP) throw Error(changed);
        throw Error(fmt::format("读不出 {}：{}", display, e.code().message()));
      }
      // Each attempt compares again from the start, since the file may have changed during the
      // pause.
      for (int attempt = 0;; ++attempt) {
        platform::EntryStat st;
        try {
          st = dir->stat(name);
        } catch (const std::system_error& e) {
          throw Error(fmt::format("读不出 {}：{}", display, e.code().message()));
        }
        // The size is a cheap first test that avoids reading a file that cannot match.
        if (st.kind != platform::EntryKind::File || !st.regular || st.size != expected->size())
          throw Error(changed);
        std::string now;
        try {
          // Reads one byte more than expected, so growth after the stat shows: with "abc"
          // expected, "abcd" is read and differs.
          now = dir->read_prefix(name, expected->size() + 1);
        } catch (const std::system_error& e) {
          if (e.code().value() == ENOENT) throw Error(changed);
          throw Error(fmt::format("读不出 {}：{}", display, e.code().message()));
        }
        if (now != *expected) throw Error(changed);
        try {
          fault("rename");
          dir->rename_replace(temp, *dir, name);
          temp_moved = true;
          break;
        } catch (const std::system_error& e) {
          int code = e.code().value();
          // These codes can clear when another program lets go of the file; other codes fail at
          // once.
          bool transient = code == EBUSY || code == EACCES || code == ETXTBSY;
          if (!transient || attempt >= 6)
            throw Error(fmt::format("{}：{}", full.string(), e.code().message()));
          clk.sleep_for(std::chrono::milliseconds(delays[attempt]));
        }
      }
    }
  } catch (const WriteCrash&) {
    // Skips drop_temp, so a test finds the temporary just as a dead process would leave it.
    throw;
  } catch (...) {
    drop_temp();
    throw;
  }
  drop_temp();
  // The write has already taken effect here, so a failing stat must not turn it into an error.
  try {
    auto st = dir->stat(name);
    return st.mtime_ns / 1'000'000'000;
  } catch (...) {
    // An entry that cannot be inspected has no age.
    return 0;
  }
}

void library_write_moving(const LibraryWriteHandle& handle, const fs::path& staged, const fs::path& target,
                          const std::string& display) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") throw Error(fmt::format("{} 不是一个文件路径", display));
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path canon;
  if (auto known = library_folder_resolved(handle, folder)) {
    canon = *known;
  } else {
    std::error_code ec;
    canon = fs::canonical(folder, ec);
    if (ec) throw Error(ec.message()).with(fmt::format("打不开 {} 所在的文件夹", display));
  }
  library_path_inside(handle, canon / name);
  std::optional<platform::DirFd> dir, from;
  try {
    dir.emplace(platform::DirFd::open(canon));
    from.emplace(platform::DirFd::open(staged.parent_path().empty() ? fs::path(".") : staged.parent_path()));
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).with(fmt::format("打不开 {} 所在的文件夹", display));
  }
  const std::string staged_name = staged.filename().string();
  {
    // Checked before linking, because linking would otherwise give a symbolic link or special file
    // the target's name.
    auto st = from->stat(staged_name);
    if (st.kind != platform::EntryKind::File || !st.regular)
      throw Error(fmt::format("{}：{} 不是写好的文件", display, staged.string()));
  }
  bool linked = false;
  try {
    fault("commit");
    linked = from->link_no_replace(staged_name, *dir, name);
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    // Another file system, no support for hard links, or too many links on the file: in these
    // cases copying can still work.
    if (code == EXDEV || code == EPERM || code == EOPNOTSUPP || code == EMLINK) {
      // No second name here: write the bytes under the target's name.
      std::string bytes;
      try {
        bytes = from->read(staged_name);
      } catch (const std::system_error& re) {
        throw Error(fmt::format("读不出 {}：{}", staged.string(), re.code().message()));
      }
      // nullopt selects create mode, so the copy also refuses a name that is already taken.
      library_write(handle, canon / name, display, bytes, std::nullopt);
      linked = true;
    } else if (dir->stat(name).kind != platform::EntryKind::Missing) {
      linked = false;
    } else {
      throw Error(e.code().message()).with(fmt::format("{} 建不出来（这个文件系统不支持原子新建）", display));
    }
  }
  if (!linked) throw Error(fmt::format("{} 已经有了（别处刚建的），没有覆盖", display));
  // Unlinked only after the target name exists, so the bytes keep at least one name throughout; a
  // leftover staged name does not undo the create.
  try {
    from->unlink(staged_name);
  } catch (...) {
    // Best effort: a failed cleanup must not hide the outcome already decided.
  }
}

}  // namespace varo::library
