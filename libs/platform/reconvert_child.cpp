/*
 * Spawns a child with its standard output on a pipe, cuts what arrives into lines, and reaps the
 * child once the pipe closes. The callback runs on the calling thread between reads, so a slow one
 * can stall the child when the pipe fills. Our copy of the write end must be closed after the
 * spawn, or the read loop would not see the end.
 */
#include "libs/platform/reconvert_child.h"

#include "libs/platform/exec_args.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

ForegroundRun run_foreground(const std::vector<std::string>& argv, bool null_stdin,
                             const std::function<void(const std::string&)>& on_line) {
  ForegroundRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.start_error = std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate loses close-on-exec, so the child keeps only this copy of the pipe.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (null_stdin) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ExecArgs exec(argv, std::vector<std::string>{});
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, exec.argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    run.start_error = std::strerror(rc);
    return run;
  }
  run.started = true;
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    // Reads may split lines anywhere: "a\nb" followed by "c\n" yields "a" and then "bc", with "b"
    // waiting in pending.
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      on_line(pending.substr(start, nl - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) on_line(pending);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by SIGTERM (15) gives 143.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace platform
