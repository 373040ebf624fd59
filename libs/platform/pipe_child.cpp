/*
 * Starts a program with message pipes on descriptors 3 and 4, using a third pipe to report exec
 * failure. The parent keeps one end of each message pipe and hands both to the caller, who has to
 * close them and reap the child.
 */
#include "libs/platform/pipe_child.h"
#include "libs/platform/exec_status.h"

#include "libs/platform/exec_args.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace {

void close_quiet(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

PipeChild pipe_child_spawn(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  // Built before the fork, because allocating in the child could hang on a lock another thread
  // held.
  ExecArgs exec(args, env);

  int down[2] = {-1, -1}, up[2] = {-1, -1}, status[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {down, up, status}) {
      close_quiet(p[0]);
      close_quiet(p[1]);
    }
  };
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    int e = errno;
    cleanup();
    throw std::system_error(e, std::generic_category(), "pipe");
  }
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    cleanup();
    if (null_fd >= 0) ::close(null_fd);
    throw std::system_error(e, std::generic_category(), "fork");
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal would come; a changed parent
    // id reveals that.
    if (::getppid() != parent) ::_exit(127);
    // Move every descriptor we need above 10 first so the dup2 calls below
    // cannot overwrite one another.
    int r = ::fcntl(down[0], F_DUPFD, 10), w = ::fcntl(up[1], F_DUPFD, 10),
        s = ::fcntl(status[1], F_DUPFD_CLOEXEC, 10);
    int n = null_fd >= 0 ? ::fcntl(null_fd, F_DUPFD, 10) : -1;
    if (r < 0 || w < 0 || s < 0) ::_exit(127);
    if (n >= 0) {
      ::dup2(n, 0);
      ::dup2(n, 1);
      ::dup2(n, 2);
    }
    ::dup2(r, 3);
    ::dup2(w, 4);
    // Closes everything between the two message pipes and the status pipe; the next call closes
    // what lies above it.
    for (int fd = 5; fd < s; ++fd) ::close(fd);
    ::syscall(SYS_close_range, s + 1, ~0U, 0);
    ::execve(program.c_str(), exec.argp.data(), exec.envp.data());
    int e = errno;
    ssize_t wr = ::write(s, &e, sizeof e);
    (void)wr;
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  if (null_fd >= 0) ::close(null_fd);
  close_quiet(down[0]);
  close_quiet(up[1]);
  close_quiet(status[1]);
  if (const int exec_err = exec_status_wait(status[0], pid)) {
    cleanup();
    throw std::system_error(exec_err, std::generic_category(), "exec");
  }
  PipeChild c;
  c.pid = pid;
  c.to_child = down[1];
  c.from_child = up[0];
  return c;
}

}  // namespace platform

namespace platform {

bool running_as_admin() { return ::geteuid() == 0; }

}  // namespace platform
