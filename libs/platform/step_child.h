// A child of this program run in a folder of its own, sharing our console:
// its standard error is ours, its standard output ours or our standard
// error, and its standard input ours or a pipe we hold.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform {

struct StepChildOptions {
  std::string cwd;
  std::map<std::string, std::string> extra_env;  // added to our environment
  bool stdout_to_stderr = false;
  bool stdin_pipe = false;
};

struct StepChild {
  int pid = -1;
  int stdin_fd = -1;  // our end of the child's standard input, or -1
};

// Starts `argv` (argv[0] a path). Throws std::system_error with the errno
// of the failing step.
StepChild step_child_spawn(const std::vector<std::string>& argv, const StepChildOptions& options);

}  // namespace platform
