// Running an outside program to completion with captured output and a
// time-out; no shell is involved.
#pragma once

#include <chrono>
#include <functional>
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

// The same, handing each piece of standard output to `on_out` as it arrives
// (it is still collected in `out`). While `stop` answers true the child's
// group gets one interrupt, so that it can end in order.
ProgramRun run_program_streaming(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                 const std::map<std::string, std::string>& extra_env,
                                 const std::function<void(const std::string&)>& on_out,
                                 const std::function<bool()>& stop);

// The same, with the child (and so its group) killed when this process dies
// however it dies, a hard kill included: a long child never outlives us.
ProgramRun run_program_tied(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                            const std::map<std::string, std::string>& extra_env,
                            const std::function<void(const std::string&)>& on_out,
                            const std::function<bool()>& stop);

}  // namespace platform
