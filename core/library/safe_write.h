// The one writer of files inside a library: create never overwrites,
// replace overwrites only while the file still holds what the caller read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/library/handle.h"

namespace platform {
class Clock;
}

namespace varo::library {

using WriteCheck = std::function<void()>;

// Returns the target's modification time in whole seconds (0 when unknown).
// `expected` absent: create; present: replace-if-unchanged.
// Notes a folder this process just made: writes into it skip the look for
// stale temporaries for the next ten minutes.
void fresh_folder_note(const fs::path& folder);

int64_t library_write(const LibraryWriteHandle& handle, const fs::path& target, const std::string& display,
                      std::string_view content, const std::optional<std::string>& expected,
                      const WriteCheck& check = {}, platform::Clock* clock = nullptr);

// Creates `target` from the finished file `staged` by giving it the target's
// name (never over an existing file), without writing the bytes again; the
// staged file's name is gone afterwards. A staged file that cannot take the
// name (another file system) is copied through `library_write` instead.
// Errors as `library_write` in create mode.
void library_write_moving(const LibraryWriteHandle& handle, const fs::path& staged, const fs::path& target,
                          const std::string& display);

// Thrown by a fault hook to stand for the process dying at that step: the
// writer then skips its own clean-up, as a dead process would.
struct WriteCrash {};

// Fault points for tests: called with a step name before that step runs.
void set_write_fault_hook(std::function<void(std::string_view step)> hook);

}  // namespace varo::library
