// Folder handles that never follow links: every folder is opened with
// O_NOFOLLOW|O_DIRECTORY relative to its parent's open descriptor, so a
// folder swapped for a link between a check and its use is refused instead
// of written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class EntryKind { Missing, Folder, Link, File };

struct EntryStat {
  EntryKind kind = EntryKind::Missing;
  int64_t mtime_ns = 0;  // 0 for times at or before 1970
  uint64_t size = 0;
  bool regular = false;
  // Which file this is on its device (a file put in place by a rename is
  // another one, whatever its time and size); 0 when unknown.
  uint64_t file_id = 0;
};

// One entry of a folder listing and what it looks like, links not followed.
struct FolderEntry {
  std::string name;
  EntryStat stat;  // kind Missing when the look failed
  int error = 0;   // errno of a failed look
};
// The entries of the folder `path` (a final link followed, as a plain walk
// does), without . and .., in directory order: one look per entry, none for
// entries the listing already names as folders (their times and sizes stay
// 0). Times after 2262 saturate. `error` gets the errno of a folder that
// could not be opened (nothing listed) or read to its end (what came before
// is kept), else 0.
std::vector<FolderEntry> folder_entries(const std::filesystem::path& path, int& error);

// What a file looks like without following a final link; none when missing.
// Throws std::system_error for other failures.
std::optional<EntryStat> stat_no_follow(const std::filesystem::path& path);

// An open folder. Moves, never copies; closes on destruction.
class DirFd {
 public:
  // Opens `path` as a folder; its last component must not be a link.
  // Throws std::system_error: ENOTDIR / ELOOP when it is not a real folder.
  static DirFd open(const std::filesystem::path& path);
  // The same, none when nothing is at `path` (a folder that is looked for, not expected).
  static std::optional<DirFd> open_if_present(const std::filesystem::path& path);
  // Opens the child folder `name` (one segment), refusing links.
  DirFd child(std::string_view name) const;

  DirFd(DirFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  DirFd& operator=(DirFd&& o) noexcept;
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd();

  // Without following links; Missing when the entry does not exist.
  EntryStat stat(std::string_view name) const;
  // Whether `path` (its final link not followed) is this very folder: false
  // once the folder was removed, moved or replaced.
  bool is_at(const std::filesystem::path& path) const;
  // Entry names (without . and ..), in directory order.
  std::vector<std::string> names() const;
  // Creates a folder; throws std::system_error (EEXIST when it exists).
  void mkdir(std::string_view name, int mode = 0755) const;
  // Creates a folder; false when the name is taken (no exception: callers probe names with it).
  bool mkdir_new(std::string_view name, int mode = 0755) const;
  // Reads a regular file (never through a link). Throws std::system_error.
  std::string read(std::string_view name) const;
  // Reads at most `limit` bytes.
  std::string read_prefix(std::string_view name, size_t limit) const;
  // Creates a new file (never replacing anything), writes, flushes (an empty
  // file has nothing to flush; an open SyncGroup takes the flush over) and
  // closes it; on failure the half-written file is removed.
  void write_new(std::string_view name, std::string_view bytes, int mode = 0644) const;
  void unlink(std::string_view name) const;
  // The same; false when there was no such entry.
  bool unlink_if_present(std::string_view name) const;
  void rmdir(std::string_view name) const;
  // Moves `name` to `to`/`new_name`; false when the target exists.
  bool rename_no_replace(std::string_view name, const DirFd& to, std::string_view new_name) const;
  // Moves `name` over `to`/`new_name`, replacing it.
  void rename_replace(std::string_view name, const DirFd& to, std::string_view new_name) const;
  // Makes a second name for a file; false when the target exists.
  bool link_no_replace(std::string_view name, const DirFd& to, std::string_view new_name) const;

  // An exclusive advisory lock on one file, held until destroyed. It stays
  // with that file when another is renamed over its name, so a writer that
  // compares and replaces under it cannot overwrite a replacement it never saw.
  class EntryLock {
   public:
    explicit EntryLock(int fd) : fd_(fd) {}
    EntryLock(EntryLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    EntryLock& operator=(EntryLock&&) = delete;
    EntryLock(const EntryLock&) = delete;
    ~EntryLock();

   private:
    int fd_ = -1;
  };
  // Waits for the lock on the regular file `name` (never through a link).
  // Throws std::system_error (ENOENT when it is missing).
  EntryLock lock_entry(std::string_view name) const;

 private:
  explicit DirFd(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
