/*
 * Runs a program with both output streams captured, under a time limit and with an optional
 * request to stop. program_to_run finds the file and environment_with builds its variables; then
 * either posix_spawn or group_child_spawn starts it, and collect does the reading, stopping and
 * reaping for both. Failures before the child runs are put in start_error with started left false.
 * collect takes over the two read descriptors and closes them.
 */
#include "libs/platform/run.h"

#include "libs/platform/exec_args.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "libs/platform/child_group.h"
#include "libs/platform/process.h"

namespace platform {

namespace {

// Reads both streams until they close (or the time-out passes), interrupts
// the group once when asked to stop, and reaps the child.
void collect(ProgramRun& r, pid_t pid, int out_fd, int err_fd, std::chrono::milliseconds timeout,
             const std::function<void(const std::string&)>& on_out, const std::function<bool()>& stop) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  bool interrupted = false;
  while (open_fds > 0) {
    // After the interrupt, reading goes on, so output written while the program shuts down is kept
    // until the streams close or the deadline passes.
    if (stop && !interrupted && stop()) {
      interrupted = true;
      ::kill(-pid, SIGINT);
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    // Waits in short slices so that stop is asked again: with 30000 ms left it waits at most 100
    // ms, or 1000 ms when there is no stop function.
    int n = ::poll(fds, 2, int(std::min<int64_t>(left.count(), stop ? 100 : 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive with data still in the pipe, so it leads to a read too; the stream is
      // finished only when read returns 0 or fails.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, size_t(got));
        if (i == 0 && on_out) on_out(std::string(buf, size_t(got)));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // The group kill also reaches the program's own children that stayed in its group; the second
  // call addresses the child directly.
  if (r.timed_out) ::kill(-pid, SIGKILL), ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) reports 137.
  if (WIFEXITED(status))
    r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.exit_code = 128 + WTERMSIG(status);
}

// The program `argv` names, found on the search path; none (and the reason in `r`) when it cannot run.
std::optional<std::string> program_to_run(const std::vector<std::string>& argv, ProgramRun& r) {
  if (argv.empty()) {
    r.start_error = "no program";
    return std::nullopt;
  }
  auto prog = find_program(argv[0]);
  if (!prog) r.start_error = "program not found: " + argv[0];
  return prog;
}

// This process's environment with `extra` set over it.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (const auto& kv : environment_entries()) {
    auto eq = kv.find('=');
    // Inherited entries that extra replaces are left out, so a name is not listed twice with two
    // values.
    if (eq != std::string::npos && extra.count(kv.substr(0, eq))) continue;
    env.push_back(kv);
  }
  // An empty value here sets an empty variable, unlike in SpawnOptions, where it removes one.
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                       const std::map<std::string, std::string>& extra_env) {
  // The empty functions test false in collect, which then skips the output callback and the stop
  // check.
  return run_program_streaming(argv, timeout, extra_env, {}, {});
}

ProgramRun run_program_streaming(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                 const std::map<std::string, std::string>& extra_env,
                                 const std::function<void(const std::string&)>& on_out,
                                 const std::function<bool()>& stop) {
  ProgramRun r;
  auto prog = program_to_run(argv, r);
  if (!prog) return r;
  int out[2], err[2];
  // Close-on-exec leaves the child only the copies made on 1 and 2. A write end left open
  // elsewhere would hold back the end of the stream, which is also why ours are closed right after
  // the spawn.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    r.start_error = std::strerror(errno);
    return r;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    r.start_error = std::strerror(errno);
    ::close(out[0]), ::close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which collect relies on when it signals
  // -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  ExecArgs exec(argv, environment_with(extra_env));
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, prog->c_str(), &fa, &attr, exec.argp.data(), exec.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]), ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]), ::close(err[0]);
    r.start_error = std::strerror(rc);
    return r;
  }
  r.started = true;
  collect(r, pid, out[0], err[0], timeout, on_out, stop);
  return r;
}

ProgramRun run_program_tied(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                            const std::map<std::string, std::string>& extra_env,
                            const std::function<void(const std::string&)>& on_out,
                            const std::function<bool()>& stop) {
  ProgramRun r;
  auto prog = program_to_run(argv, r);
  if (!prog) return r;
  const std::vector<std::string> env = environment_with(extra_env);
  GroupChild child;
  try {
    // Killed when the spawning thread ends, which outlives the child here:
    // this call waits for it.
    child = group_child_spawn(*prog, argv, env, "");
  } catch (const std::system_error& e) {
    r.start_error = e.what();
    return r;
  }
  fd_close(child.in_fd);  // nothing to read: end of input at once
  r.started = true;
  collect(r, child.pid, child.out_fd, child.err_fd, timeout, on_out, stop);
  return r;
}

}  // namespace platform
