#include "libs/platform/file_sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

void sync_existing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(err, std::generic_category(), path.string());
}
namespace {
[[noreturn]] void file_sync_fail(const std::string& what, const std::filesystem::path& p, int err = errno) {
  throw std::system_error(err, std::generic_category(), what + " " + p.string());
}
}  // namespace

void write_all_to_fd(int fd, std::string_view bytes, const std::filesystem::path& p) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      file_sync_fail("write", p);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void write_truncate_synced(const std::filesystem::path& path, std::string_view bytes, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) file_sync_fail("create", path);
  try {
    write_all_to_fd(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  (void)sync_or_defer(fd, -1, path);
  if (::close(fd) != 0) file_sync_fail("close", path);
}

void write_truncate_synced_pieces(const std::filesystem::path& path, const TextPieces& pieces, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) file_sync_fail("create", path);
  try {
    pieces([&](std::string_view piece) { write_all_to_fd(fd, piece, path); });
  } catch (...) {
    ::close(fd);
    throw;
  }
  (void)sync_or_defer(fd, -1, path);
  if (::close(fd) != 0) file_sync_fail("close", path);
}

void set_mode(const std::filesystem::path& path, int mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) file_sync_fail("chmod", path);
}

int file_mode(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

void append_locked_existing(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) file_sync_fail("open", path);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      file_sync_fail("lock", path, err);
    }
  }
  try {
    write_all_to_fd(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace platform

namespace platform {
void append_synced(const std::filesystem::path& path, std::string_view bytes, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) file_sync_fail("open", path);
  try {
    write_all_to_fd(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  (void)sync_or_defer(fd, -1, path);
  ::close(fd);
}

void SharedFlushAppender::append(std::string_view bytes) {
  uint64_t mine = 0;
  {
    std::lock_guard lk(write_mu_);
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) file_sync_fail("open", path_);
    try {
      write_all_to_fd(fd, bytes, path_);
    } catch (...) {
      ::close(fd);
      throw;
    }
    // Inside a run's sync group the group flushes it with its step.
    if (sync_group_open()) {
      (void)sync_or_defer(fd, -1, path_);
      ::close(fd);
      return;
    }
    ::close(fd);
    mine = written_.fetch_add(1) + 1;
  }
  std::lock_guard lk(flush_mu_);
  // A flush that began after this append was written has covered it.
  if (flushed_ >= mine) return;
  // Everything counted here is in the file already; one flush takes it all.
  const uint64_t upto = written_.load();
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;  // as append_synced: a failed flush is not a failed write
  (void)::fsync(fd);
  ::close(fd);
  flushed_ = upto;
}

namespace {

struct Group {
  std::mutex mu;
  std::mutex drain_mu;
  int open = 0;  // groups opened and not yet closed: nested ones share it
  size_t step = 256;
  std::vector<int> files;
  std::map<std::pair<dev_t, ino_t>, int> folders;
  std::set<std::string> folder_paths;  // folders given by path, kept already in this step
  int first_error = 0;
  bool whole = true;   // whether a step may flush a whole file system (set by the first opener)
  FlushRunner runner;  // lent by the first opener, for this process only
  pid_t runner_owner = 0;
  void (*hook)(const char*) = nullptr;
};

Group& group() {
  static Group g;
  return g;
}

// Helper threads for the drains of an open group: started when a step first
// needs them and kept until the group closes, so a long run does not start
// and stop a dozen threads at every step. Drains run one at a time, so one
// job is out at a time.
class Flushers {
 public:
  ~Flushers() { stop(); }
  // Runs `work` on this thread and `helpers` more at once; returns when all
  // are done. Fewer helpers when threads cannot be started.
  void run(size_t helpers, const std::function<void()>& work) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!forget_if_forked()) {
        work();  // a forked child has none of its parent's threads
        return;
      }
      if (threads_.empty()) owner_ = ::getpid();
      while (threads_.size() < helpers) {
        try {
          threads_.emplace_back([this] { loop(); });
        } catch (...) {
          // Fewer threads than asked: the ones started do the work.
          break;
        }
      }
      job_ = &work;
      wanted_ = std::min(helpers, threads_.size());
      taken_ = 0;
      finished_ = 0;
      ++generation_;
    }
    cv_.notify_all();
    work();
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return finished_ == wanted_; });
    job_ = nullptr;
  }
  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!forget_if_forked()) return;
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = false;
  }

 private:
  void loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (!job_ || taken_ >= wanted_) continue;
      ++taken_;
      const std::function<void()>* job = job_;
      lock.unlock();
      (*job)();
      lock.lock();
      ++finished_;
      done_.notify_all();
    }
  }
  // In a forked child the threads of the parent do not exist: they are
  // dropped unjoined (their objects leak) and the pool is not used there.
  // Gives whether this process may use the pool. Under mu_.
  bool forget_if_forked() {
    if (threads_.empty() || owner_ == ::getpid()) return true;
    new std::vector<std::thread>(std::move(threads_));
    threads_.clear();
    return false;
  }
  std::mutex mu_;
  std::condition_variable cv_, done_;
  pid_t owner_ = 0;
  std::vector<std::thread> threads_;
  const std::function<void()>* job_ = nullptr;
  size_t wanted_ = 0, taken_ = 0, finished_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

Flushers& flushers() {
  static Flushers f;
  return f;
}

// Files or folders a waiting thread takes in a step. The files' write-back is started for all of
// them at once, so a waiter's later files are mostly on their way when it comes to them.
constexpr size_t kFilesPerWaiter = 3;

// Flushes every descriptor from a few threads at once (up to 16): the device
// then serves their cache flushes together instead of one after another, also
// for the handful of files a single landing writes. The files' write-back is
// started first, all together, so a third as many threads wait as there are
// files or folders (a single landing's step starts two helpers, not six).
int flush_all(const std::vector<int>& fds, bool folders, const FlushRunner& runner) {
  if (!folders)
    for (int fd : fds)
      // Only a head start: what it cannot start, the flush below writes.
      (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  std::atomic<size_t> next{0};
  std::atomic<int> first{0};
  const std::function<void()> work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < fds.size();) {
      // Some file systems refuse to flush a folder; its entries then ride on
      // the files' flushes.
      if (::fsync(fds[i]) != 0 && !(folders && (errno == EINVAL || errno == EBADF))) {
        int expected = 0;
        first.compare_exchange_strong(expected, errno);
      }
    }
  };
  const size_t n = std::min<size_t>(16, (fds.size() + kFilesPerWaiter - 1) / kFilesPerWaiter);
  if (n <= 1)
    work();
  else if (runner)
    runner(n - 1, work);
  else
    flushers().run(n - 1, work);
  return first.load();
}

// Hands the group's descriptors over to a drain (under the group's lock).
void take(Group& g, std::vector<int>& files, std::vector<int>& folders) {
  files.swap(g.files);
  for (auto& [key, fd] : g.folders) folders.push_back(fd);
  g.folders.clear();
  g.folder_paths.clear();
}

std::atomic<uint64_t> flushed_files{0};

std::atomic<uint64_t> whole_flushes{0};

// Keeps one descriptor per file: a flush covers every write to the file,
// whichever descriptor made it (a ledger gets a line per landed file). A file
// that no name holds any more (a record replaced by its completed version in
// the same step) is not waited for: after a crash nothing could show it.
// `devices` gets the device of each file kept (0 when unknown).
void distinct_files(std::vector<int>& files, std::vector<dev_t>& devices) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<int> keep;
  keep.reserve(files.size());
  devices.clear();
  for (int fd : files) {
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (known && (st.st_nlink == 0 || !seen.emplace(st.st_dev, st.st_ino).second)) {
      ::close(fd);
      continue;
    }
    keep.push_back(fd);
    devices.push_back(known ? st.st_dev : 0);
  }
  files.swap(keep);
  flushed_files += files.size();
}

// syncfs() reports write-back errors only from Linux 5.8 on; before, a page
// that never reached the disk went unnoticed, so older kernels flush file by
// file.
bool whole_flush_reports_errors() {
  static const bool ok = [] {
    struct utsname u;
    int major = 0, minor = 0;
    if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return ok;
}

// A step with this many files on one device flushes that file system whole.
constexpr size_t kWholeFlushFrom = 32;

// Flushes each file system that holds many of the step's files once, whole:
// one call writes back their data, commits the file system's journal once
// and flushes the device's cache once, where a flush per file commits the
// journal again and again, and the folders' entries ride on the same commit.
// The files and folders it covered leave the lists; a file system that
// cannot be flushed whole leaves them there to be flushed one by one. Gives
// the errno of a failed flush, or 0.
int flush_whole(std::vector<int>& files, const std::vector<dev_t>& devices, std::vector<int>& folders) {
  if (files.size() < kWholeFlushFrom || !whole_flush_reports_errors()) return 0;
  std::map<dev_t, std::pair<size_t, int>> per_device;  // files there, and one of them
  for (size_t i = 0; i < files.size(); ++i)
    if (devices[i] != 0) {
      auto& [n, fd] = per_device.try_emplace(devices[i], 0, files[i]).first->second;
      ++n;
    }
  std::set<dev_t> done;
  int err = 0;
  for (const auto& [dev, count] : per_device) {
    if (count.first < kWholeFlushFrom) continue;
    if (::syncfs(count.second) == 0) {
      ++whole_flushes;
    } else {
      // ENOSYS and the like: the files are flushed one by one instead.
      if (errno != EIO && errno != ENOSPC && errno != EDQUOT) continue;
      if (!err) err = errno;  // a write that never reached the disk
    }
    done.insert(dev);
  }
  if (done.empty()) return err;
  std::vector<int> left;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!done.count(devices[i])) {
      left.push_back(files[i]);
      continue;
    }
    // The whole flush tells of the file system's errors since the one file
    // it was called on was opened; this asks each file for its own since it
    // was opened, without writing or flushing anything again.
    if (!err && ::sync_file_range(files[i], 0, 0, SYNC_FILE_RANGE_WAIT_AFTER) != 0 && errno != ESPIPE &&
        errno != EINVAL)
      err = errno;
    ::close(files[i]);
  }
  files.swap(left);
  std::erase_if(folders, [&](int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !done.count(st.st_dev)) return false;
    ::close(fd);
    return true;
  });
  return err;
}

// Waits for the files first, so that a folder's entry is made durable only
// after what it names is; then each folder once (a whole flush of their file
// system covers both at once, data before the journal commit that holds the
// entries). Drains run one at a time, outside the group's lock, so writers go
// on handing files over meanwhile.
void drain(Group& g, std::vector<int>& files, std::vector<int>& folders) {
  std::lock_guard<std::mutex> one(g.drain_mu);
  struct Close {
    std::vector<int>& a;
    std::vector<int>& b;
    ~Close() {
      for (int fd : a) ::close(fd);
      for (int fd : b) ::close(fd);
      a.clear();
      b.clear();
    }
  } close_all{files, folders};
  if (g.hook) g.hook("sync_step");
  std::vector<dev_t> devices;
  distinct_files(files, devices);
  bool whole;
  FlushRunner runner;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    whole = g.whole;
    if (g.runner_owner == ::getpid()) runner = g.runner;
  }
  int werr = whole ? flush_whole(files, devices, folders) : 0;
  int err = flush_all(files, false, runner);
  if (!err) err = werr;
  int derr = flush_all(folders, true, runner);
  if (err || derr) {
    std::lock_guard<std::mutex> lock(g.mu);
    if (g.first_error == 0) g.first_error = err ? err : derr;
  }
}

void keep_folder(Group& g, int fd) {
  struct stat st;
  if (fd < 0) return;
  if (::fstat(fd, &st) != 0 || g.folders.count({st.st_dev, st.st_ino})) {
    ::close(fd);
    return;
  }
  g.folders.emplace(std::make_pair(st.st_dev, st.st_ino), fd);
}

}  // namespace

SyncGroup::SyncGroup(size_t step, bool whole_flush, FlushRunner run) {
  Group& g = group();
  std::lock_guard<std::mutex> lock(g.mu);
  if (g.open++ > 0) return;
  g.step = step == 0 ? 1 : step;
  g.first_error = 0;
  g.whole = whole_flush;
  g.runner = std::move(run);
  g.runner_owner = g.runner ? ::getpid() : 0;
}

SyncGroup::~SyncGroup() {
  Group& g = group();
  std::vector<int> files, folders;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    if (--g.open > 0) return;
    take(g, files, folders);
  }
  try {
    drain(g, files, folders);
  } catch (...) {
    // A test's fault stands for a death here: what was handed over stays
    // unflushed, as it would.
  }
  std::lock_guard<std::mutex> one(g.drain_mu);
  std::lock_guard<std::mutex> lock(g.mu);
  if (g.open == 0) {
    flushers().stop();
    g.runner = nullptr;
    g.runner_owner = 0;
  }
}

void SyncGroup::flush() { sync_group_flush(); }

void sync_group_flush() {
  Group& g = group();
  std::vector<int> files, folders;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    if (!g.open) return;
    take(g, files, folders);
  }
  // Also waits for a drain under way.
  drain(g, files, folders);
  std::lock_guard<std::mutex> lock(g.mu);
  if (int err = std::exchange(g.first_error, 0))
    throw std::system_error(err, std::generic_category(), "fsync");
}

uint64_t sync_group_files_flushed() { return flushed_files.load(); }

uint64_t sync_group_whole_flushes() { return whole_flushes.load(); }

bool sync_group_whole_flush_usable() { return whole_flush_reports_errors(); }

bool sync_group_open() {
  Group& g = group();
  std::lock_guard<std::mutex> lock(g.mu);
  return g.open > 0;
}

int sync_or_defer(int fd, int dir_fd, const std::filesystem::path& path) {
  Group& g = group();
  if (sync_group_open()) {
    // Its data goes to the device now, while the run goes on; the step then mostly waits for what
    // names it.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    int mine = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int folder = -1;
    if (mine >= 0) {
      if (dir_fd >= 0) {
        folder = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
      } else if (path.has_parent_path()) {
        const std::string parent = path.parent_path().string();
        bool known;
        {
          std::lock_guard<std::mutex> lock(g.mu);
          known = !g.folder_paths.insert(parent).second;
        }
        if (!known) folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
    }
    std::vector<int> files;
    std::vector<int> folders;
    {
      std::lock_guard<std::mutex> lock(g.mu);
      if (g.open && mine >= 0) {
        g.files.push_back(mine);
        keep_folder(g, folder);
        if (g.files.size() < g.step) return 0;
        take(g, files, folders);
      } else {
        if (mine >= 0) ::close(mine);
        if (folder >= 0) ::close(folder);
      }
    }
    if (!files.empty()) {
      drain(g, files, folders);
      return 0;
    }
    // Closed meanwhile, or out of descriptors: flush this one now.
  }
  return ::fsync(fd) != 0 ? errno : 0;
}

void set_sync_fault_hook(void (*hook)(const char* step)) {
  Group& g = group();
  std::lock_guard<std::mutex> lock(g.mu);
  g.hook = hook;
}
}  // namespace platform
