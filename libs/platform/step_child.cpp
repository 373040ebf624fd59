/*
 * Builds the child's environment and argument arrays in this process, then starts it with
 * posix_spawn and hands back its pid and the write end of its input pipe. File actions set up the
 * child's descriptors and folder before the program runs. The caller owns the returned descriptor.
 */
#include "libs/platform/step_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace platform {

StepChild step_child_spawn(const std::vector<std::string>& argv, const StepChildOptions& options) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    // An inherited variable that extra_env also names is dropped, so the child sees a single value
    // for it.
    if (!options.extra_env.count(name)) env_text.push_back(entry);
  }
  for (const auto& [k, v] : options.extra_env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  // Both ends close on exec: a write end left open in the child would hold off its end of input.
  if (options.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (options.stdin_pipe) posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  if (options.stdout_to_stderr) posix_spawn_file_actions_adddup2(&fa, 2, 1);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv_copy[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (options.stdin_pipe) ::close(in_pipe[0]);
  // posix_spawn returns the error number as its result, so rc and not errno goes into the
  // exception.
  if (rc != 0) {
    if (options.stdin_pipe) ::close(in_pipe[1]);
    throw std::system_error(rc, std::generic_category());
  }
  return StepChild{pid, options.stdin_pipe ? in_pipe[1] : -1};
}

}  // namespace platform
