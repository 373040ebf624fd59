/*
 * Puts file content in place so that its final name is given only once the bytes have been
 * written. The writers fill a temporary sibling, or a nameless file where the file system offers
 * one, and then rename or link it to the target. Replacing writers use a plain rename; creating
 * ones go through rename_no_replace or linkat, which refuse a taken name. Failures in the writers
 * and readers are thrown through fail. The remaining helpers read whole files, own temporary
 * folders and open named pipes.
 */
#include "libs/platform/files.h"

#include "libs/platform/file_sync.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

namespace {
// The default argument is evaluated at the call, so it picks up errno as it stands there. Callers
// that close or unlink first save errno and pass it, since the cleanup may overwrite it.
[[noreturn]] void fail(const std::string& what, const fs::path& p, int err = errno) {
  throw std::system_error(err, std::generic_category(), what + " " + p.string());
}

// `head_start`: an unflushed file's write-back starts at once.
void write_new_fd(const fs::path& path, std::string_view bytes, int mode, bool sync = true,
                  bool head_start = false) {
  // O_EXCL refuses a name already in use, a link included, so an existing file is never written
  // through. The process umask still narrows mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) fail("create", path);
  try {
    write_all_to_fd(fd, bytes, path);
    if (sync) {
      // The error comes back as a value, not in errno. With a group open, 0 may only mean that the
      // file was handed over, and a later flush reports its failure.
      if (int err = sync_or_defer(fd, -1, path)) fail("fsync", path, err);
    } else if (head_start) {
#ifdef SYNC_FILE_RANGE_WRITE
      // Only a head start for the caller's own flush.
      (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  // Some file systems report a late write error only here. The descriptor is given up either way,
  // so it is not closed again.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    fail("close", path, err);
  }
}
}  // namespace

fs::path temp_sibling(const fs::path& path) {
  static std::atomic<unsigned long> counter{0};
  // The pid separates processes and the atomic counter separates threads: for a/notes in process
  // 42 the first call gives a/notes.varo.new.42.0. Staying in the same folder keeps the later
  // rename within one file system.
  auto name =
      path.filename().string() + ".varo.new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  return path.parent_path() / name;
}

// The target becomes a new file: it takes its permissions from mode, not from the old file, and a
// link at path is itself replaced.
void write_replace(const fs::path& path, std::string_view bytes, int mode) {
  fs::path tmp = temp_sibling(path);
  write_new_fd(tmp, bytes, mode);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail("rename", path, err);
  }
}

void write_replace_unsynced(const fs::path& path, std::string_view bytes, int mode) {
  fs::path tmp = temp_sibling(path);
  write_new_fd(tmp, bytes, mode, false);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail("rename", path, err);
  }
}

void write_create_new(const fs::path& path, std::string_view bytes, int mode) {
  // Written under a private name first and then linked in without replace, so
  // nobody ever sees the new file half written.
  fs::path tmp = temp_sibling(path);
  write_new_fd(tmp, bytes, mode);
  if (!rename_no_replace(tmp, path)) {
    ::unlink(tmp.c_str());
    // The taken name was reported as a return value, and the unlink may have changed errno, so
    // EEXIST is given explicitly.
    fail("create", path, EEXIST);
  }
}

void write_create_new_unflushed(const fs::path& path, std::string_view bytes, int mode) {
  fs::path tmp = temp_sibling(path);
  write_new_fd(tmp, bytes, mode, false, true);
  if (!rename_no_replace(tmp, path)) {
    ::unlink(tmp.c_str());
    fail("create", path, EEXIST);
  }
}

bool write_new_durable(const fs::path& path, std::string_view bytes, int mode, bool name_flushed) {
  // A bare name such as notes has an empty parent, which open would refuse.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Flushing a file does not cover its entry in the folder, so this runs after the name is placed.
  // A throw from here therefore leaves the complete file at path.
  auto folder_flush = [&] {
    if (!name_flushed) return;
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) fail("open", folder);
    const int rc = ::fsync(dfd);
    const int err = errno;
    ::close(dfd);
    if (rc != 0) fail("fsync", folder, err);
  };
#ifdef O_TMPFILE
  // O_EXCL is left out on purpose: together with O_TMPFILE it would forbid linking the file in
  // later.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    int link_err = 0;
    try {
      write_all_to_fd(fd, bytes, path);
      // The flush must come before the link, or a crash could leave the name on a file whose bytes
      // never arrived.
      if (::fdatasync(fd) != 0) fail("fsync", path);
      // Linked through its descriptor's own entry: needs no privilege, and never replaces.
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      // Kept instead of thrown, because some errors mean a taken name or a switch to the named
      // way. Closing an unlinked nameless file discards it, so no cleanup is needed.
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) link_err = errno;
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    if (link_err == EEXIST) return false;
    if (link_err == 0) {
      folder_flush();
      return true;
    }
    // No entry to link it through (no process file system mounted): the named way below.
    if (link_err != ENOENT && link_err != EACCES && link_err != EPERM) fail("link", path, link_err);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    // Only a file system (or kernel) without nameless files takes the named way.
    fail("create", path);
  }
#endif
  const fs::path tmp = temp_sibling(path);
  int tfd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (tfd < 0) fail("create", tmp);
  try {
    write_all_to_fd(tfd, bytes, tmp);
    if (::fdatasync(tfd) != 0) fail("fsync", tmp);
  } catch (...) {
    ::close(tfd);
    ::unlink(tmp.c_str());
    throw;
  }
  ::close(tfd);
  bool placed = false;
  try {
    placed = rename_no_replace(tmp, path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (!placed) {
    ::unlink(tmp.c_str());
    return false;
  }
  folder_flush();
  return true;
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef SYS_renameat2
  long r = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /*RENAME_NOREPLACE*/);
  if (r == 0) return true;
  if (errno == EEXIST) return false;
  // These three say that the kernel or file system lacks the call or the flag; other errors are
  // real failures.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail("rename", from);
#endif
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) fail("rename", from);
  // Folders cannot be hard-linked, so they need their own branch.
  if (S_ISDIR(st.st_mode)) {
    // No atomic form for folders here: check, then rename (best effort).
    if (::access(to.c_str(), F_OK) == 0 || errno != ENOENT) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename", from);
    return true;
  }
  // link refuses a taken name in the same step that creates the new one. Until the unlink below,
  // the file has both names.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail("rename", from);
  }
  ::unlink(from.c_str());
  return true;
}

namespace {
// Reads the open file to its end and closes it.
std::string read_and_close(int fd, const fs::path& path) {
  std::string out;
  // Sized from the start when the size is known: a large file is not held
  // twice while the string doubles.
  struct stat st {};
  // The size is only a hint and reading goes on to end of file, so a file that reports size 0 or
  // grows meanwhile is still read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      fail("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}
}  // namespace

std::string read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", path);
  return read_and_close(fd, path);
}

std::optional<std::string> read_file_if_exists(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR covers a path like a/b where a is a plain file.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail("open", path);
  }
  return read_and_close(fd, path);
}

TempDir::TempDir(const fs::path& parent, std::string_view prefix) {
  fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) fail("mkdtemp", base);
  path_ = fs::path(buf.data());
}

TempDir::~TempDir() {
  // A moved-from object has an empty path and removes nothing. The error code keeps removal
  // failures from throwing out of the destructor.
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

int open_fifo_writer(const fs::path& path, bool wait) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (wait ? 0 : O_NONBLOCK));
  while (fd < 0 && errno == EINTR);
  // Opened without waiting, the descriptor writes as any other does.
  if (fd >= 0 && !wait) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The descriptor stays non-blocking: a read gives 0 while no writer has the pipe open, and EAGAIN
// when one does but nothing is waiting.
int open_fifo_reader_now(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

bool exists_nofollow(const fs::path& path) {
  std::error_code ec;
  // A status that cannot be read, for instance for lack of permission, counts as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

bool real_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace platform
