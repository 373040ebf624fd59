/*
 * Starts, watches, reaps and replaces processes through posix_spawn, fork, the wait calls and
 * /proc. A caller may pass SpawnOptions through detached_child_setup before spawn_detached reads
 * them. The pid that comes back still names a child of this process, so it stays a zombie until
 * child_try_wait or child_wait reaps it. run_measured covers start, wait and measurement in one
 * call and leaves nothing to reap.
 */
#include "libs/platform/process.h"

#include <malloc.h>
#include "libs/platform/exec_args.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

extern char** environ;

namespace platform {

void memory_release() { ::malloc_trim(0); }

int current_pid() { return static_cast<int>(::getpid()); }

bool process_alive(int pid) {
  // To kill, zero and negative numbers mean process groups, so they are refused before the call. A
  // zombie that has not been reaped still counts as alive.
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

int spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn: empty command");
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Splits at the first equals sign only: "A=b=c" gives key A and value "b=c". Entries without
    // one are left out of the child's environment.
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v.empty())
      env.erase(k);
    else
      env[k] = v;
  }
  // The spawn call below reads argp and envp, so this object has to live until then.
  ExecArgs exec(argv, env);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child carries out these actions in the order they are added. The streams come before the
  // directory change, so a relative stdout_path is resolved in our working directory, not in
  // options.cwd.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Append mode keeps what an earlier run wrote, and lets both streams name the same file without
  // overwriting each other.
  posix_spawn_file_actions_addopen(&fa, 1, options.stdout_path.value_or("/dev/null").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, options.stderr_path.value_or("/dev/null").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());
#endif
  if (options.close_other_fds) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#else
    for (int fd = 3; fd < 1024; ++fd)
      if (::fcntl(fd, F_GETFD) != -1) posix_spawn_file_actions_addclose(&fa, fd);
#endif
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive an exec. These flags make the mask and default set below
  // take effect, so the child starts with nothing blocked and with default handling even if we
  // ignore, say, SIGPIPE.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, exec.argp[0], &fa, &attr, exec.argp.data(), exec.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number instead of setting errno, hence rc here.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + argv[0]);
  return static_cast<int>(pid);
}

// Only the descriptor option needs setting: spawn_detached itself opens the null device as
// standard input and asks for a new session.
void detached_child_setup(SpawnOptions& options) { options.close_other_fds = true; }

std::optional<ChildExit> child_try_wait(int pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  ChildExit e;
  // The defaults, code -1 and signal 0, are what child_exit_text words as an unknown end.
  if (r < 0) return e;
  // An exit with 3 gives code 3 and signal 0; a death by SIGKILL leaves code at -1 and sets signal
  // to 9.
  if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

std::string child_exit_text(const ChildExit& e) {
  if (e.signal) return "被信号 " + std::to_string(e.signal) + " 结束";
  if (e.code >= 0) return "退出码 " + std::to_string(e.code);
  return "退出状态不明";
}

bool child_wait(int pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid;
}

std::optional<std::string> process_image_path(int pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  // The error_code form keeps a process that has ended, or whose link we may not read, from
  // throwing.
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string s = p.string();
  // A program replaced on disk while running reads " (deleted)".
  const std::string gone = " (deleted)";
  if (s.size() > gone.size() && s.compare(s.size() - gone.size(), gone.size(), gone) == 0)
    s.resize(s.size() - gone.size());
  return s;
}

// The setting survives execve but is not passed on to children made by fork.
void die_with_parent() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

std::optional<std::string> find_program(const std::string& name) {
  namespace fs = std::filesystem;
  // A name with a slash is a path and is checked as it stands, without a search.
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // Shells take an empty PATH entry as the current directory; here it is skipped.
    if (dir.empty()) continue;
    fs::path cand = fs::path(dir) / name;
    struct stat st;
    // Directories can pass the X_OK check too, so only regular files are accepted.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return cand.string();
  }
  return std::nullopt;
}

// The pid stays the same, as do descriptors without close-on-exec.
void process_restart(char** argv) { ::execv("/proc/self/exe", argv); }

std::optional<MeasuredRun> run_measured(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  // Built before the fork, so the child has nothing to allocate and goes straight to exec.
  ExecArgs exec(args, std::vector<std::string>{});
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  // A failed exec shows up in the parent as exit code 127. _exit keeps the child from flushing its
  // copy of our stdio buffers.
  if (pid == 0) {
    ::execvp(exec.argp[0], exec.argp.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  pid_t r;
  while ((r = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (r != pid) return std::nullopt;
  MeasuredRun out;
  if (WIFEXITED(status)) {
    out.exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.exit.signal = WTERMSIG(status);
  }
  // A ru_maxrss of 2048 becomes 2097152 bytes.
  out.peak_memory = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
  return out;
}

// The figure is a maximum, not a sum, and does not fall again as more children are reaped.
std::uint64_t ended_children_peak_memory() {
  struct rusage usage {};
  if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

}  // namespace platform
