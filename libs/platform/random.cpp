/*
 * Loops over getrandom until the buffer is full, since a call may be interrupted by a signal or
 * deliver fewer bytes than asked.
 */
#include "libs/platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace platform {

void random_bytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace platform
