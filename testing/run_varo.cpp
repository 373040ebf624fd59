#include "testing/run_varo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace varo::testing {
namespace fs = std::filesystem;

RunResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::optional<std::string>& input, const std::optional<fs::path>& cwd) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (cwd && ::chdir(cwd->c_str()) != 0) _exit(126);
    ::execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);
  std::string pending = input.value_or("");
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (pending.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  RunResult r;
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = ::write(in_fd, pending.data() + written, pending.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == pending.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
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
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

fs::path varo_program() {
  const char* b = std::getenv("VARO_BUILD_DIR");
  return fs::path(b && *b ? b : VARO_DEFAULT_BUILD_DIR) / "cli" / "varo";
}

void use_built_pdf_engine() { ::setenv("PDFIUM_LIB_PATH", varo_program().parent_path().c_str(), 1); }

fs::path source_dir() {
  const char* s = std::getenv("VARO_SOURCE_DIR");
  return fs::path(s && *s ? s : VARO_DEFAULT_SOURCE_DIR);
}

VaroEnv::VaroEnv() {
  for (const auto& d : {home(), root(), work(), dir() / "xdg/config", dir() / "xdg/data", dir() / "xdg/cache",
                        dir() / "xdg/state"})
    fs::create_directories(d);
  env = {
      {"HOME", home().string()},
      {"ORAV_ROOT", root().string()},
      {"ORAV_NO_AUTO_UPDATE", "1"},
      // A test never reaches the real cloud: a run that asks it without a
      // stand-in meets a closed loopback port at once.
      {"ORAV_CLOUD_URL", "http://127.0.0.1:9"},
      {"XDG_CONFIG_HOME", (dir() / "xdg/config").string()},
      {"XDG_DATA_HOME", (dir() / "xdg/data").string()},
      {"XDG_CACHE_HOME", (dir() / "xdg/cache").string()},
      {"XDG_STATE_HOME", (dir() / "xdg/state").string()},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"NO_COLOR", "1"},
      {"TMPDIR", dir().string()},
  };
}

RunResult VaroEnv::run(const std::vector<std::string>& args, const std::optional<std::string>& input,
                       const std::optional<fs::path>& cwd) const {
  std::vector<std::string> argv{fs::absolute(varo_program()).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, env, input, cwd.value_or(work()));
}

fs::path VaroEnv::write(const std::string& relative, const std::string& content) const {
  fs::path p = work() / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

void url_notice_accept(const VaroEnv& env) {
  std::filesystem::create_directories(env.root());
  platform::write_replace(env.root() / "url_disclaimer_accepted", "accepted");
}

VaroEnv signed_in_env() {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  return env;
}

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace varo::testing
