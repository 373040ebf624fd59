// Folder handles inside a library: every file operation goes through one,
// and each walks down from the library root through real folders only, so a
// folder replaced by a link is refused rather than written through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.h"

namespace platform {
class DirFd;
}

namespace varo::library {

namespace fs = std::filesystem;

// A failed file operation, with the system's error number (EEXIST, ENOENT…).
struct FsError {
  int code = 0;
  std::string text;
  std::string message() const { return text; }
};
// The error "{} 不是文件夹（软链不认）".
Error not_real_folder(const fs::path& p);
// Turns a std::system_error into an FsError naming `what`.
Error fs_error(const std::system_error& e, const std::string& text);
bool is_fs_error(const Error& e, int code);

enum class EntryKind { Folder, Link, File, Missing, Gone };
enum class WriteMode { CreateNew, Replace, ReplaceIfUnchanged };

class LibraryDir {
 public:
  // A handle whose dir and root are both `path`; it must be a real folder.
  static LibraryDir require_real_dir(const fs::path& path);

  const fs::path& dir() const { return dir_; }
  const fs::path& root() const { return root_; }

  LibraryDir open_rel(std::string_view rel) const;
  std::pair<LibraryDir, std::string> open_parent_rel(std::string_view rel) const;
  LibraryDir child_ensure(std::string_view name) const;
  EntryKind entry_kind(std::string_view name) const;
  std::vector<std::pair<std::string, EntryKind>> list() const;
  std::string read_file(std::string_view name) const;
  void remove_file(std::string_view name) const;
  void remove_dir(std::string_view name) const;
  // Creates the sub-folder; FsError EEXIST when something is there.
  void make_dir(std::string_view name) const;
  // Never replaces: FsError EEXIST when the target exists.
  void move(std::string_view name, const LibraryDir& to, std::string_view new_name) const;
  void write(std::string_view name, std::string_view content, WriteMode mode, std::string_view temp_name,
             std::string_view expected = {}) const;
  void write_named(std::string_view name, std::string_view content, WriteMode mode,
                   std::string_view expected = {}) const;
  // Re-checks the chain from the root and opens the folder.
  platform::DirFd open_fd() const;

 private:
  LibraryDir(fs::path dir, fs::path root) : dir_(std::move(dir)), root_(std::move(root)) {}
  fs::path dir_;
  fs::path root_;
};

// Splits "a/b/c" checking every segment; error "「{}」不是合规的名字".
std::vector<std::string> split_rel_checked(std::string_view rel);
// Reads a "/"-separated file below a real folder without following links.
std::string dir_read_text_rel(const fs::path& folder, std::string_view rel);

}  // namespace varo::library
