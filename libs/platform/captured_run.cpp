/*
 * Runs child programs in three ways: with output captured through pipes, with output sent to files
 * while the caller carries on, and on a pseudo-terminal where one question can be answered. Each
 * prepares its arguments, forks, and lets the child change directory and exec; setup failures
 * there come back as exit code 126 and a failed exec as 127. The captured and terminal runs also
 * reap their child. A child started with output files is left to the caller, who signals it with
 * stop_process and collects it with child_wait_exit.
 */
#include "libs/platform/captured_run.h"

#include "libs/platform/exec_args.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace platform {
namespace {

// Folds both endings into one number, as shells do: exit 3 gives 3, death by SIGKILL (9) gives
// 137.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

CapturedRun run_captured(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::optional<std::string>& input,
                         const std::optional<std::filesystem::path>& cwd) {
  if (argv.empty()) throw std::runtime_error("run: empty command");
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the spare pipe ends out of the new program, where an open write end would
  // hold back end of file. The dup2 copies on 0, 1 and 2 do not inherit the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // Built before the fork, since allocating memory in the child of a threaded process can hang.
  ExecArgs exec(argv, env);
  const std::string dir = cwd ? cwd->string() : std::string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(126);
    ::execve(exec.argp[0], exec.argp.data(), exec.envp.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // A child that stops reading its input must not end us.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string pending = input.value_or("");
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Missing and empty input are treated alike: the child sees end of file at once.
  if (pending.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  CapturedRun r;
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  // Ends when both outputs reach end of file, so a grandchild that keeps one open prolongs the
  // run.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up counts too; the read below then returns 0 and closes that stream.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = ::write(in_fd, pending.data() + written, pending.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A failed write, such as EPIPE, drops the remaining input but output is still collected.
        if (w < 0 || written == pending.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? r.out : r.err;
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  r.exit_code = exit_code_of(wait_status(pid));
  return r;
}

int start_with_output_files(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
                            const std::filesystem::path& out, const std::filesystem::path& err) {
  if (argv.empty()) throw std::runtime_error("start: empty command");
  ExecArgs exec(argv, env);
  const std::string dir = cwd.string(), out_path = out.string(), err_path = err.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Comes before the opens, so relative output paths are resolved against cwd.
    if (::chdir(dir.c_str()) != 0) _exit(126);
    const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int n = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || n < 0) _exit(126);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(exec.argp[0], exec.argp.data(), exec.envp.data());
    _exit(127);
  }
  return pid;
}

// True means the signal was sent, not that the child has ended; it still has to be reaped.
bool stop_process(int pid, StopKind how) {
  return ::kill(pid, how == StopKind::interrupt ? SIGINT : SIGKILL) == 0;
}

// Blocks until the child ends and reaps it, so call it once per pid. Exit 3 gives {3, 0}, SIGKILL
// gives {-1, 9}.
ChildExit child_wait_exit(int pid) {
  const int status = wait_status(pid);
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {};
}

std::pair<int, std::string> run_on_terminal(const std::vector<std::string>& argv,
                                            const std::map<std::string, std::string>& env,
                                            const std::filesystem::path& cwd, const std::string& question,
                                            const std::string& answer, std::chrono::milliseconds quiet) {
  if (argv.empty()) throw std::runtime_error("run: empty command");
  ExecArgs exec(argv, env);
  const std::string dir = cwd.string();
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    ::execve(exec.argp[0], exec.argp.data(), exec.envp.data());
    _exit(127);
  }
  std::string seen;
  bool answered = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The wait starts afresh after each chunk, so quiet limits silence, not the total run time.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    // On Linux a read fails with EIO once the child's side is closed, so an error here is a normal
    // end.
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    // Searches all text so far, because the question may arrive split over two reads.
    if (!answered && seen.find(question) != std::string::npos) {
      answered = true;
      const std::string line = answer + "\n";
      if (::write(master, line.data(), line.size()) < 0) break;
    }
  }
  ::close(master);
  return {exit_code_of(wait_status(pid)), seen};
}

}  // namespace platform
