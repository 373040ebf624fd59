// File writes that never leave a half-written file and never clobber what
// they must not.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a temporary file beside `path` (".varo.new." infix),
// flushes it to disk and renames it over `path`. Readers see the old or the
// new content, never a mix. Throws std::system_error.
void write_replace(const std::filesystem::path& path, std::string_view bytes, int mode = 0644);

// The same without waiting for the disk: a crash may leave the old content
// or none, never a mix. For files a later flush or a rebuild covers.
void write_replace_unsynced(const std::filesystem::path& path, std::string_view bytes, int mode = 0644);

// Creates `path` with `bytes`, failing with EEXIST (std::system_error) when
// anything exists there already, a dangling link included.
void write_create_new(const std::filesystem::path& path, std::string_view bytes, int mode = 0644);
// The same without waiting for the disk (nor handing the file to an open flush group): its
// write-back is only started. For a caller that flushes the file itself before anything relies on it.
void write_create_new_unflushed(const std::filesystem::path& path, std::string_view bytes, int mode = 0644);

// Creates `path` with `bytes` only where nothing is yet, whole and durable: the bytes reach the
// device under no name (a file without a name where the file system has them, else a private
// temporary one), the file is then linked in without replace, and its folder flushed. Readers see
// no file or the whole one, and a crash at any point leaves no half-written file at `path`.
// Returns false when anything is at `path` already. Throws std::system_error.
// `name_flushed` false: the bytes are still on the device before the name is linked, but the folder
// is left to its own write-back; for a file that is made again from elsewhere when a power cut loses
// its name, so that nothing waits for the folder.
bool write_new_durable(const std::filesystem::path& path, std::string_view bytes, int mode = 0644,
                       bool name_flushed = true);

// Renames `from` to `to` only if `to` does not exist. Returns false when it
// does. Uses renameat2(RENAME_NOREPLACE); where the file system lacks it,
// falls back to link + unlink (files) which is equally atomic.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether anything (a link included, not followed) is at `path`.
bool exists_nofollow(const std::filesystem::path& path);
// Makes a named pipe (owner read and write); false when it cannot.
bool make_fifo(const std::filesystem::path& path);
// Opens the named pipe at `path` for writing: `wait`, until a reader opens
// it; otherwise at once, failing when no reader has it open. The
// descriptor (close it with fd_close), or -1.
int open_fifo_writer(const std::filesystem::path& path, bool wait);
// Opens the named pipe at `path` for reading without waiting for a writer,
// so that a writer waiting at it goes on. The descriptor, or -1.
int open_fifo_reader_now(const std::filesystem::path& path);
// Whether `path` is a folder itself, not a link to one.
bool real_dir(const std::filesystem::path& path);

// Reads a whole file; throws std::system_error.
std::string read_file(const std::filesystem::path& path);
// The same, or none when the file (or a folder on its way) does not exist: optional state files are
// missing on most runs, and a missing one costs no exception. Other failures throw as read_file does.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// A temporary name beside `path` that no other process or thread uses:
// "<name>.varo.new.<pid>.<counter>".
std::filesystem::path temp_sibling(const std::filesystem::path& path);

// Makes a fresh private folder (mode 0700) under `parent` (default: the
// system temporary folder); removed when the object dies.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& parent = {}, std::string_view prefix = "varo-");
  TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform
