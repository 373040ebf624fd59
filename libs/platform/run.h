// Running an outside program to completion with captured output and a
// time-out; no shell is involved.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProgramRun {
  bool started = false;
  std::string start_error;  // when not started
  bool timed_out = false;   // the child was killed
  int exit_code = -1;       // 128 + signal when killed by a signal
  std::string out, err;
};

// argv[0] is a path or a bare name looked up on PATH. Standard input is the
// null device. The child is killed when the time-out passes.
ProgramRun run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                       const std::map<std::string, std::string>& extra_env = {});

}  // namespace platform
