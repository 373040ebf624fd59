// The system's cryptographic random source.
#pragma once

#include <cstddef>

namespace platform {

// Fills `out` with random bytes; throws std::system_error when the source fails.
void random_bytes(void* out, size_t n);

}  // namespace platform
