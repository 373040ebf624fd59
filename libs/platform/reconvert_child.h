// Running a child program in the foreground: it shares our console (its
// standard error, and its standard input unless told otherwise), while its
// standard output comes back to us line by line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ForegroundRun {
  bool started = false;
  std::string start_error;  // when not started
  int exit_code = -1;       // 128 + signal when killed by a signal
};

// `argv[0]` is a path. With `null_stdin` the child reads from the null
// device. Each line of its output (without the line end) goes to `on_line`,
// a last unterminated line included.
ForegroundRun run_foreground(const std::vector<std::string>& argv, bool null_stdin,
                             const std::function<void(const std::string&)>& on_line);

}  // namespace platform
