// Whole-file writes under a caller-chosen name, and permission bits.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Creates or empties `path`, writes `bytes`, flushes to disk (a failed flush
// is ignored) and closes. New files get `mode`. Throws std::system_error.
void write_truncate_synced(const std::filesystem::path& path, std::string_view bytes, int mode = 0644);
// Sets the permission bits of an existing path; throws std::system_error.
void set_mode(const std::filesystem::path& path, int mode);
// Permission bits of a path (links not followed), or -1 when it is missing.
int file_mode(const std::filesystem::path& path);
// Appends `bytes` to an existing file (never creates it) under an exclusive
// lock of that file. Throws std::system_error.
void append_locked_existing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform

namespace platform {
// Appends `bytes` to `path` (created when missing) in one write and flushes
// it to the device. Throws std::system_error.
void append_synced(const std::filesystem::path& path, std::string_view bytes);
}  // namespace platform
