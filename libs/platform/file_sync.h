// Whole-file writes under a caller-chosen name, and permission bits.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

namespace platform {

// Creates or empties `path`, writes `bytes`, flushes to disk (a failed flush
// is ignored) and closes. New files get `mode`. Throws std::system_error.
void write_truncate_synced(const std::filesystem::path& path, std::string_view bytes, int mode = 0644);
// A text handed over piece by piece: calls its argument with each piece, in
// order (a long text that never stands whole in memory).
using TextPieces = std::function<void(const std::function<void(std::string_view)>& piece)>;
// The same as write_truncate_synced, the bytes being the pieces joined. An
// exception thrown by `pieces` leaves the file as far as it was written.
void write_truncate_synced_pieces(const std::filesystem::path& path, const TextPieces& pieces,
                                  int mode = 0644);
// Flushes an existing file's written data to the device. Throws
// std::system_error.
void sync_existing(const std::filesystem::path& path);
// Sets the permission bits of an existing path; throws std::system_error.
void set_mode(const std::filesystem::path& path, int mode);
// Permission bits of a path (links not followed), or -1 when it is missing.
int file_mode(const std::filesystem::path& path);
// Appends `bytes` to an existing file (never creates it) under an exclusive
// lock of that file. Throws std::system_error.
void append_locked_existing(const std::filesystem::path& path, std::string_view bytes);
// Writes all of `bytes` to an open descriptor, going on after interruptions;
// throws std::system_error naming `path`.
void write_all_to_fd(int fd, std::string_view bytes, const std::filesystem::path& path);

}  // namespace platform

namespace platform {
// Appends `bytes` to `path` (created when missing) in one write and flushes
// it to the device. Throws std::system_error.
void append_synced(const std::filesystem::path& path, std::string_view bytes, int mode = 0644);

// Appends records to one file from many threads. Each append returns once its
// bytes are on the device, but a flush covers every append written before it
// began, so writers that arrive during a flush share the next one instead of
// queueing one flush each behind a lock.
class SharedFlushAppender {
 public:
  explicit SharedFlushAppender(std::filesystem::path path) : path_(std::move(path)) {}
  // Throws std::system_error when the bytes cannot be written.
  void append(std::string_view bytes);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::mutex write_mu_;  // one writer at a time: records never interleave
  std::mutex flush_mu_;
  std::atomic<uint64_t> written_{0};  // appends written so far
  uint64_t flushed_ = 0;              // appends known to be on the device; under flush_mu_
};
// Group durability for runs that write many small files. While a group is
// open, the flushing writers of this library (and callers of `sync_or_defer`)
// do not wait for the disk file by file: each file's write-back starts at
// once, and the group then waits for all its files and, after them, each of
// their folders once, in one step: when it holds `step` files, at `flush`, and
// when it closes. A step with many files on one file system flushes that file
// system once instead (its data, then its metadata and the device's cache),
// and asks each file for its own write errors. A waiting step that fails keeps its error for `flush`.
// One group per process: a group opened while another is open shares it,
// and the last to close flushes. With `whole_flush` false (the first opener
// decides) steps flush file by file: a whole file system's flush also waits
// for what other programs wrote there.
//
// A step waits for its files side by side, so that the device serves their
// cache flushes together: `run(helpers, work)` runs `work` on the calling
// thread and on up to `helpers` more at once and returns when all are done.
// By default the group starts helper threads of its own for that and keeps
// them until it closes; a program with a pool of idle threads can lend it
// instead (the first opener decides; a forked child uses neither).
using FlushRunner = std::function<void(size_t helpers, const std::function<void()>& work)>;
class SyncGroup {
 public:
  explicit SyncGroup(size_t step = 256, bool whole_flush = true, FlushRunner run = {});
  ~SyncGroup();
  SyncGroup(const SyncGroup&) = delete;
  SyncGroup& operator=(const SyncGroup&) = delete;
  // Waits for everything handed over so far; throws std::system_error for the
  // first file or folder that could not be flushed since the last flush.
  void flush();
};
// Flushes the open group, if any (see SyncGroup::flush).
void sync_group_flush();
// Whether a group is open.
bool sync_group_open();
// How many files the groups of this process have waited for so far.
uint64_t sync_group_files_flushed();
// How many times a step flushed a whole file system at once instead of its
// files one by one (a step with many files on one device, on a system that
// reports the errors of such a flush).
uint64_t sync_group_whole_flushes();
// Whether steps may flush a whole file system here (else file by file).
bool sync_group_whole_flush_usable();
// Flushes the open file `fd` now, or hands it (and its folder: `dir_fd`, or
// else the folder of `path`) to the open group. Gives 0, or the errno of a
// failed flush. `fd` stays the caller's.
int sync_or_defer(int fd, int dir_fd, const std::filesystem::path& path);
// Fault points for tests: called with "sync_step" before a group waits for
// the disk. A throw passes out of the writer or `flush` that started it.
void set_sync_fault_hook(void (*hook)(const char* step));
}  // namespace platform
