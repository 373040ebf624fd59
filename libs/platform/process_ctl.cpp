/*
 * Signals single processes and whole groups, sets standard input aside, runs work on a thread with
 * a chosen stack size, and ends the process without cleanup. The signalling functions only report
 * whether the signal was sent, not whether the target has reacted.
 */
#include "libs/platform/process_ctl.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>

namespace platform {

int process_group_self() { return static_cast<int>(::getpgrp()); }

bool process_group_exists(int pgid) {
  // The id is negated to address a group, and kill takes 0 as the caller's own group, so such
  // values are stopped here.
  if (pgid <= 0) return false;
  if (::kill(-pgid, 0) == 0) return true;
  return errno == EPERM;
}

bool process_group_terminate(int pgid) { return pgid > 0 && ::kill(-pgid, SIGTERM) == 0; }

bool stdin_is_pipe() {
  struct stat st;
  if (::fstat(0, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

std::optional<int> stdin_detach_to_null() {
  int nul = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nul < 0) return std::nullopt;
  // Must come before dup2, which closes the old descriptor 0. The minimum of 3 keeps the copy
  // clear of the standard streams.
  int priv = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (priv < 0 || ::dup2(nul, 0) < 0) {
    ::close(nul);
    if (priv >= 0) ::close(priv);
    return std::nullopt;
  }
  ::close(nul);
  return priv;
}

void run_with_stack(size_t stack_bytes, const std::function<void()>& fn) {
  struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } job{&fn, nullptr};
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t t;
  int rc = ::pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // An exception leaving a thread's start function would end the program, so it travels back
        // through job, which stays valid because the caller joins before returning.
        try {
          (*j->fn)();
        } catch (...) {
          // Kept, and rethrown or reported once this step is over.
          j->error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "起大栈线程\n");
    std::abort();
  }
  ::pthread_join(t, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

// _exit skips stdio's own flushing, exit handlers and static destructors.
void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace platform

namespace platform {
bool terminate_process(int pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }
bool pause_process(int pid) { return pid > 0 && ::kill(pid, SIGSTOP) == 0; }
bool resume_process(int pid) { return pid > 0 && ::kill(pid, SIGCONT) == 0; }
}  // namespace platform
