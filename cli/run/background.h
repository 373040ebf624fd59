// Background runs: the launch of a detached copy of `varo` that reports only
// through its run files, and the stop-file watch inside that copy.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
}

namespace varo::cli {

struct Cli;

// The refusals before anything is launched (command, inputs, --estimate,
// prompt, confirmation); throws the first that applies.
void background_check(const Cli& cli);

// The detached copy's arguments after the program path: "--progress ndjson"
// unless given, "-y" unless given, then `raw` without its "--background".
std::vector<std::string> background_child_args(const Cli& cli, const std::vector<std::string>& raw);

// What the launcher learns about its child while waiting for the start.
struct StartProbe {
  std::function<bool()> started;                       // lock held or exit recorded
  std::function<std::optional<std::string>()> exited;  // exit status text once ended
  std::function<void()> ask_stop;                      // creates the run's stop file
};
// Waits up to 5 seconds for the child to start (polling every 20 ms); then
// asks it to stop and waits up to 25 seconds for it to end. Throws the
// failure, with the log's last lines where the child said something.
void background_start_wait(const StartProbe& probe, const std::filesystem::path& log,
                           const std::string& run_id, platform::Clock& clock);

// Launches the parsed command in the background; prints {"id","type":"run"}
// on standard output and returns the run id. Any failure is printed as the
// error event line first, then thrown.
std::string background_launch(const Cli& cli, const std::vector<std::string>& raw, bool in_parent_job,
                              bool terminal_hints);

// Inside a background child: watches the run's ".stop" file every 500 ms and
// stops the run the way a first Ctrl+C does. `exit_recorded` tells when the
// run has already ended.
void background_stop_watch_spawn(std::filesystem::path stop_file, std::function<bool()> exit_recorded);

}  // namespace varo::cli
