// What a forked child reports about its exec on a close-on-exec pipe.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Reads the pipe to its end and closes it (the descriptor becomes -1): 0 when the exec happened (the pipe
// closed empty), else the errno the child wrote before exiting, the child then
// reaped so it leaves no zombie.
inline int exec_status_wait(int& status_fd, pid_t pid) {
  int exec_err = 0;
  ssize_t r;
  do {
    r = ::read(status_fd, &exec_err, sizeof exec_err);
  } while (r < 0 && errno == EINTR);
  ::close(status_fd);
  status_fd = -1;
  if (r != static_cast<ssize_t>(sizeof exec_err)) return 0;
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return exec_err;
}

}  // namespace platform
