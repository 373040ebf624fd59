// A remote file streamed to disk under a hard size cap: the declared length
// is checked before the file is created, the running total before every
// write, so that a server that declares nothing or understates is cut off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {
class Clock;
}

namespace varo {

// The number of bytes written. Throws varo::Error (HTTP-request kind for the
// size and file failures, the send's own errors unchanged). A failed download
// leaves what was written; the caller removes or replaces the file.
// `allow_loopback` is the grant of the person running the program (or of a test).
std::uint64_t download_to_file(const std::string& address, const std::filesystem::path& path,
                               std::uint64_t cap, int hop_offset, bool allow_loopback,
                               platform::Clock* clock = nullptr);

}  // namespace varo
