/*
 * Works on folder entries relative to an open directory descriptor, so a DirFd keeps meaning the
 * same folder even when its path is renamed or replaced. Operations on a name do not follow a
 * symbolic link in that place. Failures leave through one helper as std::system_error with the
 * errno, while outcomes a caller may expect, such as a missing or already taken name, come back as
 * values from the methods made for that. New files are written, flushed and closed before
 * write_new returns, and a failure on the way takes the entry away again.
 */
#include "libs/platform/dir_handle.h"

#include "libs/platform/file_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace platform {
namespace {

// The default reads errno at the call, so a caller that closes something first must save the value
// and pass it.
[[noreturn]] void fail(const std::string& what, std::string_view name, int err = errno) {
  throw std::system_error(err, std::generic_category(), what + " " + std::string(name));
}

// A string_view need not end in NUL, which the system calls require.
std::string zname(std::string_view name) { return std::string(name); }

// Whatever is neither link nor folder counts as File, sockets and devices included; `regular`
// tells them apart. Times before 1970 become 0.
EntryStat from_stat(const struct stat& st) {
  EntryStat s;
  if (S_ISLNK(st.st_mode))
    s.kind = EntryKind::Link;
  else if (S_ISDIR(st.st_mode))
    s.kind = EntryKind::Folder;
  else
    s.kind = EntryKind::File;
  s.regular = S_ISREG(st.st_mode);
  int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.mtime_ns = ns > 0 ? ns : 0;
  s.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  s.file_id = static_cast<uint64_t>(st.st_ino);
  return s;
}

int renameat2_call(int olddir, const char* oldname, int newdir, const char* newname, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, olddir, oldname, newdir, newname, flags));
}

// Takes over `fd` and closes it on success and on failure alike, so callers must not close it
// again.
std::string read_fd(int fd, std::string_view name, size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // With a limit of 70000, a full first read of 65536 leaves 4464 for the next.
    size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      fail("read", name, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}
}  // namespace

// Throws no error of the listing itself: `error` holds it, and the entries read so far are still
// returned. An entry whose stat fails stays in the list with its own error.
std::vector<FolderEntry> folder_entries(const std::filesystem::path& path, int& error) {
  error = 0;
  std::vector<FolderEntry> out;
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    error = errno;
    return out;
  }
  const int fd = ::dirfd(d);
  // readdir returns null both at the end and on failure. Only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    FolderEntry entry;
    entry.name = e->d_name;
    if (entry.name == "." || entry.name == "..") {
      errno = 0;
      continue;
    }
    // Folders known from the listing save a stat call and carry only their kind. A type the file
    // system does not report goes through fstatat.
    if (e->d_type == DT_DIR) {
      entry.stat.kind = EntryKind::Folder;
    } else {
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.error = errno;
      } else {
        // The limit is 9223372036 seconds; from there on, nanoseconds could overflow 64 bits. Such
        // a time is converted with zero seconds and then set to the largest value.
        constexpr int64_t kMaxSecs = INT64_MAX / 1'000'000'000;
        const bool far = st.st_mtim.tv_sec >= kMaxSecs;
        if (far) st.st_mtim.tv_sec = 0;
        entry.stat = from_stat(st);
        if (far) entry.stat.mtime_ns = INT64_MAX;
      }
    }
    out.push_back(std::move(entry));
    errno = 0;
  }
  error = errno;
  ::closedir(d);
  return out;
}

std::optional<EntryStat> stat_no_follow(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is not a folder, so the entry cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail("stat", path.string());
  }
  return from_stat(st);
}

DirFd DirFd::open(const std::filesystem::path& path) {
  // Only the last part of the path is refused as a link; links earlier in it are still followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("open", path.string());
  return DirFd(fd);
}

std::optional<DirFd> DirFd::open_if_present(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("open", path.string());
  }
  return DirFd(fd);
}

DirFd DirFd::child(std::string_view name) const {
  int fd = ::openat(fd_, zname(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("open", name);
  return DirFd(fd);
}

DirFd& DirFd::operator=(DirFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so its destructor closes nothing.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

DirFd::~DirFd() {
  if (fd_ >= 0) ::close(fd_);
}

EntryStat DirFd::stat(std::string_view name) const {
  struct stat st;
  if (::fstatat(fd_, zname(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry is an answer here, given as a default EntryStat; other failures throw.
    if (errno == ENOENT) return EntryStat{};
    fail("stat", name);
  }
  return from_stat(st);
}

bool DirFd::is_at(const std::filesystem::path& path) const {
  struct stat mine, there;
  // A removed folder can stay open, but its link count is then 0.
  if (::fstat(fd_, &mine) != 0 || mine.st_nlink == 0) return false;
  if (::lstat(path.c_str(), &there) != 0) return false;
  // Device and inode together identify a folder. Since lstat is used, a link leading to it does
  // not count as being there.
  return S_ISDIR(there.st_mode) && mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

std::vector<std::string> DirFd::names() const {
  // Opened anew because a dup would share the read position, and a second listing would then begin
  // where the first one ended.
  int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) fail("open", ".");
  DIR* d = ::fdopendir(dup);
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // here.
  if (!d) {
    int err = errno;
    ::close(dup);
    fail("list", ".", err);
  }
  std::vector<std::string> out;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) fail("list", ".", err);
  return out;
}

void DirFd::mkdir(std::string_view name, int mode) const {
  if (::mkdirat(fd_, zname(name).c_str(), static_cast<mode_t>(mode)) != 0) fail("mkdir", name);
}

bool DirFd::mkdir_new(std::string_view name, int mode) const {
  if (::mkdirat(fd_, zname(name).c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // The name is taken, though not necessarily by a folder.
  if (errno == EEXIST) return false;
  fail("mkdir", name);
}

// The largest size_t serves as no limit.
std::string DirFd::read(std::string_view name) const { return read_prefix(name, static_cast<size_t>(-1)); }

DirFd::EntryLock::~EntryLock() {
  // Closing the descriptor releases the flock taken by lock_entry.
  if (fd_ >= 0) ::close(fd_);
}

DirFd::EntryLock DirFd::lock_entry(std::string_view name) const {
  const std::string n(name);
  int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), n);
  // Owns the descriptor before the lock is tried, so a throw below still closes it.
  EntryLock held(fd);
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), n);
  return held;
}

std::string DirFd::read_prefix(std::string_view name, size_t limit) const {
  int fd = ::openat(fd_, zname(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("open", name);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    fail("stat", name, err);
  }
  // A folder can be opened for reading too, so the kind is checked on the open descriptor, where a
  // rename cannot change the answer.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail("read", name, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  return read_fd(fd, name, limit);
}

void DirFd::write_new(std::string_view name, std::string_view bytes, int mode) const {
  std::string n = zname(name);
  // O_EXCL makes an existing name an error, so the removal in undo only concerns an entry this
  // call created.
  int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) fail("create", name);
  // Does not return, because fail throws; the loop below relies on that after a write error.
  auto undo = [&](int err) {
    ::close(fd);
    ::unlinkat(fd_, n.c_str(), 0);
    fail("write", name, err);
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      undo(errno);
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // An empty file has nothing to flush; its entry rides on the folder's.
  if (!bytes.empty())
    if (int err = sync_or_defer(fd, fd_, {})) undo(err);
  // Close may report a late write error. The descriptor must not be closed a second time, so undo
  // is not used here.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlinkat(fd_, n.c_str(), 0);
    fail("close", name, err);
  }
}

void DirFd::unlink(std::string_view name) const {
  if (::unlinkat(fd_, zname(name).c_str(), 0) != 0) fail("unlink", name);
}

bool DirFd::unlink_if_present(std::string_view name) const {
  if (::unlinkat(fd_, zname(name).c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  fail("unlink", name);
}

void DirFd::rmdir(std::string_view name) const {
  if (::unlinkat(fd_, zname(name).c_str(), AT_REMOVEDIR) != 0) fail("rmdir", name);
}

bool DirFd::rename_no_replace(std::string_view name, const DirFd& to, std::string_view new_name) const {
  std::string a = zname(name), b = zname(new_name);
  if (renameat2_call(fd_, a.c_str(), to.fd_, b.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Only these two errors lead to the fallback; others, such as a move across file systems, throw.
  if (errno != EINVAL && errno != ENOSYS) fail("rename", name);
  // File systems without RENAME_NOREPLACE: a hard link fails when the target
  // exists, which is just as atomic for files.
  struct stat st;
  if (::fstatat(fd_, a.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail("stat", name);
  // Folders cannot be hard-linked, so they have no fallback.
  if (S_ISDIR(st.st_mode)) fail("rename", name, EINVAL);
  // Until the old name is unlinked below, both names show the same file.
  if (::linkat(fd_, a.c_str(), to.fd_, b.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    fail("link", name);
  }
  ::unlinkat(fd_, a.c_str(), 0);
  return true;
}

// An existing target file is replaced in one step, so readers of the new name see either the old
// file or the new one.
void DirFd::rename_replace(std::string_view name, const DirFd& to, std::string_view new_name) const {
  if (::renameat(fd_, zname(name).c_str(), to.fd_, zname(new_name).c_str()) != 0) fail("rename", name);
}

// The old name stays, so afterwards both names lead to the same file and its contents are shared.
bool DirFd::link_no_replace(std::string_view name, const DirFd& to, std::string_view new_name) const {
  if (::linkat(fd_, zname(name).c_str(), to.fd_, zname(new_name).c_str(), 0) == 0) return true;
  if (errno == EEXIST) return false;
  fail("link", name);
}

}  // namespace platform
