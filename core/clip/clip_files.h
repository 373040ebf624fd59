// The clip folder under the data root and how its state files are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace varo::clip {

// "clip" under the data root; not created.
std::filesystem::path clip_dir();
// The same, created (private to the user) with its missing parents;
// "建不了 <path>" when that fails.
std::filesystem::path clip_dir_create();

// Whole seconds since the Unix epoch.
uint64_t unix_now_secs();

// `bytes` random bytes from the cryptographic random source, as lowercase
// hexadecimal; "取不到系统随机数" when the source fails.
std::string random_hex(size_t bytes);

// Replaces `target` atomically: the bytes go to ".clip-XXXXXX.tmp" beside it
// (owner-only, flushed to disk) which is then renamed over it. Readers see
// the old or the new file whole.
void clip_state_write(const std::filesystem::path& target, std::string_view bytes);

}  // namespace varo::clip
