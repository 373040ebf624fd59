// Runs the built program on a pseudo-terminal, for the tests of questions
// that only a terminal is asked.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_varo.h"

namespace standin::testing {

// Runs varo in the environment's work folder, answering `answer` once
// `question` (by default the charge question) shows; returns the exit code
// and everything the terminal showed.
inline std::pair<int, std::string> run_on_terminal(const varo::testing::VaroEnv& env,
                                                   const std::vector<std::string>& args,
                                                   const std::string& answer,
                                                   const std::string& question = "继续？[Y/n] ") {
  std::vector<std::string> argv{std::filesystem::absolute(varo::testing::varo_program()).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, argp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (::chdir(env.work().c_str()) != 0) _exit(126);
    ::execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  std::string seen;
  bool answered = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    if (!answered && seen.find(question) != std::string::npos) {
      answered = true;
      std::string line = answer + "\n";
      if (::write(master, line.data(), line.size()) < 0) break;
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), seen};
}

}  // namespace standin::testing
