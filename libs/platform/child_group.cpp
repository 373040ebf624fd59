/*
 * Starts children that lead their own process group, then watches, kills and reaps them and moves
 * bytes through their pipes. The spawning side learns of a failed start through a fourth,
 * close-on-exec pipe, on which the child writes an int: a positive errno for exec, a negative one
 * for the group. The waits named no_reap leave the ended child as a zombie, which keeps its pid
 * and group id from being reused until child_reap collects it, so group_kill belongs before that
 * call. The descriptor helpers report errors as numbers instead of throwing.
 */
#include "libs/platform/child_group.h"

#include "libs/platform/exec_args.h"
#include "libs/platform/exec_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

extern char** environ;

namespace platform {
namespace {

[[noreturn]] void throw_errno(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Marks the descriptor as closed, so a cleanup that runs after some ends were already closed does
// not close a reused number.
void close_quiet(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes the decimal of `v` into `out` (async-signal-safe), NUL-terminated.
void put_decimal(char* out, long v) {
  // Digits come out lowest first and are copied back reversed: 4071 is stored as 1, 7, 0, 4. At
  // most 23 digits and the NUL are written, which fits the 24 bytes reserved in the group entry.
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && n < 23);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  out[n] = '\0';
}

}  // namespace

GroupChild group_child_spawn(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& group_var) {
  // Everything the child touches is prepared here: after fork only
  // async-signal-safe calls are allowed.
  // The group entry's digits are room for the child's own pid, written
  // into the copy the exec arrays own after fork.
  std::vector<std::string> env_s = env;
  // Offset of the digits within the entry, 9 for the name GROUP_ID; 0 means no group entry was
  // asked for.
  size_t group_digits = 0;
  if (!group_var.empty()) {
    env_s.push_back(group_var + "=" + std::string(24, '\0'));
    group_digits = group_var.size() + 1;
  }
  ExecArgs exec(args, std::move(env_s));
  // The group entry was pushed last, so it is the last of the environment strings.
  char* group_entry = group_digits ? exec.envp[exec.env.size() - 1] : nullptr;

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {in, out, err, status}) {
      close_quiet(p[0]);
      close_quiet(p[1]);
    }
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(status, O_CLOEXEC) != 0) {
    // Saved first, since the closes in cleanup may overwrite errno.
    int e = errno;
    cleanup();
    throw_errno(e, "pipe");
  }
  // Taken before the fork so that the child can tell whether its parent is still the same process.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    cleanup();
    throw_errno(e, "fork");
  }
  if (pid == 0) {
    // A child outside its own group could not be ended with its work: it
    // reports the refusal (as a negative number) instead of running.
    if (::setpgid(0, 0) != 0) {
      int e = -errno;
      ssize_t w = ::write(status[1], &e, sizeof e);
      (void)w;
      ::_exit(127);
    }
    // An ignored SIGPIPE would be inherited through exec, so the child gets the default action
    // back.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal would ever come; the changed
    // parent pid shows it.
    if (::getppid() != parent) ::_exit(127);
    // The child leads its group, so its own pid is the group id. Only the child's copy of the
    // memory is changed.
    if (group_digits) put_decimal(group_entry + group_digits, static_cast<long>(::getpid()));
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Nothing of ours but the three streams and the status pipe survives.
    int keep = status[1];
    for (int fd = 3; fd < keep; ++fd) ::close(fd);
    ::syscall(SYS_close_range, keep + 1, ~0U, 0);
    ::execve(program.c_str(), exec.argp.data(), exec.envp.data());
    // Reached only when exec failed; a successful exec closes the status pipe without a number in
    // it.
    int e = errno;
    ssize_t w = ::write(keep, &e, sizeof e);
    (void)w;
    ::_exit(127);
  }
  // Also from this side, so the group exists before anyone kills it.
  ::setpgid(pid, pid);
  // The child's ends must be closed here too: a writing end kept open in this process would keep
  // the readers from ever seeing end of file.
  close_quiet(in[0]);
  close_quiet(out[1]);
  close_quiet(err[1]);
  close_quiet(status[1]);
  if (const int exec_err = exec_status_wait(status[0], pid)) {
    cleanup();
    if (exec_err < 0) throw GroupPlaceError(std::error_code(-exec_err, std::generic_category()), "setpgid");
    throw_errno(exec_err, "exec");
  }
  GroupChild c;
  c.pid = pid;
  c.in_fd = in[1];
  c.out_fd = out[0];
  c.err_fd = err[0];
  return c;
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

// Zero is refused because kill would take it as the caller's own group.
int group_kill(int pgid) {
  if (pgid <= 0) return EINVAL;
  if (::kill(-pgid, SIGKILL) == 0) return 0;
  return errno == ESRCH ? 0 : errno;
}

int group_live_count(int pgid) {
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // A process may end between the listing and this read; it is then simply not counted.
    if (!std::getline(in, line)) continue;
    // The command name may hold spaces; the fields after its closing
    // parenthesis are state, parent, group.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    // For "1234 (my sh) S 1 1200 ..." the text after the parenthesis gives state S, parent 1 and
    // group 1200.
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') ++count;
  }
  ::closedir(d);
  return count;
}

bool child_ended_no_reap(int pid) {
  // Zeroed because waitid with WNOHANG also succeeds when nothing has ended; si_pid staying 0 then
  // means the child still runs.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return true;  // not ours any more: treat as ended
  return info.si_pid != 0;
}

bool child_wait_no_reap(int pid) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

int child_exit_fd(int pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return -errno;
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
#else
  (void)pid;
  return -ENOSYS;
#endif
}

int child_reap(int pid, int& signal) {
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw_errno(errno, "waitpid");
  // An exit code lies in 0 to 255, so -1 can only mean a signal, and `signal` is 0 after a normal
  // exit.
  signal = 0;
  if (WIFSIGNALED(st)) {
    signal = WTERMSIG(st);
    return -1;
  }
  return WEXITSTATUS(st);
}

void kill_process(int pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

int fd_wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, ms);
  // An interrupted poll returns 0 before `ms` has passed, so a caller that needs the full time
  // must loop.
  if (r < 0) return errno == EINTR ? 0 : -errno;
  if (r == 0) return 0;
  if (p.revents & POLLNVAL) return -EBADF;
  return 1;  // data, hang-up or error: the read tells which
}

long fd_read(int fd, char* buf, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : static_cast<long>(r);
}

// Meant for a blocking descriptor: on a non-blocking one a full pipe returns EAGAIN. After an
// error part of the data may already be written.
int fd_write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

long fd_write_some(int fd, const char* data, size_t n, int ms) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return -errno;
  // Room for some bytes is not room for all `n`, so a blocking write could still hang after poll.
  // The flag stays set after the call.
  if (!(fl & O_NONBLOCK) && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return -errno;
  pollfd p{fd, POLLOUT, 0};
  int r = ::poll(&p, 1, ms);
  if (r < 0) return errno == EINTR ? 0 : -errno;
  if (r == 0) return 0;
  if (p.revents & POLLNVAL) return -EBADF;
  ssize_t w = ::write(fd, data, n);
  // EPIPE reaches the caller only while SIGPIPE is ignored; otherwise the write ends the process.
  if (w < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -errno;
  return static_cast<long>(w);
}

void fd_close(int fd) {
  if (fd >= 0) ::close(fd);
}

bool owned_by_current_user(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace platform
