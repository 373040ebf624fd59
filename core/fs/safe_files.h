// Shared file operations with fixed guarantees: a state file is replaced
// whole or not at all, a result never overwrites anything, writers of one
// store exclude each other through a lock file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_lock.h"

namespace varo {

// Non-empty, only "a"-"z", "0"-"9" and "-".
bool is_slug(std::string_view text);
// The folder's entries in listing order, skipping those that cannot be read;
// a folder that cannot be listed gives none.
std::vector<std::filesystem::path> dir_entry_paths(const std::filesystem::path& folder);

// Replaces `target` whole: writes "<name>.tmp.<pid>" beside it, flushes it,
// renames it over the target (retrying briefly while the system reports the
// target busy). Failures: "配置文件路径无父目录", "无法创建临时配置文件: {}",
// "写入临时配置失败: {}", "无法替换配置文件: {}". `mode` applies to a new file.
void write_atomic_pid_temp(const std::filesystem::path& target, std::string_view bytes, int mode = 0644);

// Replaces `target` whole through ".varo.tmp.<pid>.<nanos>.<name>" beside it;
// the folder must exist. The temporary file never stays behind unless its
// removal fails too (then a warning names it).
void write_atomic(const std::filesystem::path& target, std::string_view bytes);
// `write_atomic` of a JSON text (already serialised by the caller).
void atomic_write_json(const std::filesystem::path& target, std::string_view json_text);

// Creates `path` with exactly `bytes` through a ".varo.new." temporary; never
// replaces an existing file (fails with OutputExists).
void write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` into the new file `tmp` (created exclusively, so a stale
// file or a planted link there is refused) and renames it over `target`,
// removing `tmp` again on failure. The failure's message, else none.
std::optional<std::string> replace_through_temp(const std::filesystem::path& tmp,
                                                const std::filesystem::path& target, std::string_view bytes);

// Moves a file without ever replacing the target; an existing target is an
// already-exists I/O error. Where the file system can neither rename without
// replacing nor link, the file is copied (`move_by_copy`).
void move_no_overwrite(const std::filesystem::path& from, const std::filesystem::path& to);

// Faults a test can inject into `move_by_copy`: a throw after a chunk was
// written, and the removal of the half-copied target.
struct CopyFaults {
  std::function<void(size_t written)> after_chunk;
  std::function<bool(const std::filesystem::path&)> remove_target;
};
// Copies `from` into the new file `to` (never replacing one) in 8192-byte
// chunks, flushes it to disk and deletes `from` (a failed delete is
// ignored). A failure removes the half-copied target; when even that fails,
// the error says where the incomplete file was left.
void move_by_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                  const CopyFaults* faults = nullptr);

// Opens (creating, never emptying) and exclusively locks a lock file, waiting
// without a time-out. Failures: "{message}（打开 {path} 失败）" /
// "{message}（锁定 {path} 失败）" over the I/O error.
platform::FileLock file_lock_exclusive(const std::filesystem::path& lock_path, const std::string& message);

// Reads a whole file as text; missing file gives none. Errors are I/O errors
// under "读取 {} 失败".
std::optional<std::string> read_text_if_exists(const std::filesystem::path& path);

// Current UTC time rounded to the second: 2025-03-01T08:15:30Z.
std::string now_rfc3339_text();

// "<stem>_<tag>.<ext>" beside the input, and its first free numbered variant.
std::filesystem::path output_path_with_tag(const std::filesystem::path& input, std::string_view tag,
                                           std::string_view ext);
std::filesystem::path tagged_output_path(const std::filesystem::path& input, std::string_view tag,
                                         std::string_view ext);
// The path itself when free, else "<stem>_1.<ext>", "<stem>_2.<ext>" ...
std::filesystem::path unique_output_path(const std::filesystem::path& path);

}  // namespace varo
