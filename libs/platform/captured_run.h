// Running a program with exactly the environment given, feeding its input
// and keeping its output: how the tests drive the built programs, a
// pseudo-terminal included for the questions only a terminal is asked.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/process.h"

namespace platform {

struct CapturedRun {
  int exit_code = -1;  // 128 + signal when a signal ended it
  std::string out, err;
};

// argv[0] is a path; the child's environment is `env` and nothing else.
// Standard input gets `input` (the null stream when none); throws
// std::runtime_error when the child cannot be started.
CapturedRun run_captured(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::optional<std::string>& input,
                         const std::optional<std::filesystem::path>& cwd);

// Starts argv without waiting, standard input from the null device and its
// output into the two files (made anew). Returns the child's pid, which
// `child_wait_exit` reaps.
int start_with_output_files(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
                            const std::filesystem::path& out, const std::filesystem::path& err);

// How a test stops a child: as Ctrl+C does, or outright.
enum class StopKind { interrupt, kill };
bool stop_process(int pid, StopKind how);
// Waits for the child and tells how it ended.
ChildExit child_wait_exit(int pid);

// Runs argv on a pseudo-terminal in `cwd`, typing `answer` and a line end
// once `question` has shown; returns the exit code (128 + signal) and
// everything the terminal showed. Gives up waiting after `quiet` without
// output.
std::pair<int, std::string> run_on_terminal(const std::vector<std::string>& argv,
                                            const std::map<std::string, std::string>& env,
                                            const std::filesystem::path& cwd, const std::string& question,
                                            const std::string& answer,
                                            std::chrono::milliseconds quiet = std::chrono::minutes(2));

}  // namespace platform
