// Children this process started: their exit, and what program a process runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The exit of a child, without waiting: none while it runs; otherwise the
// text "退出码 N" (or the signal that ended it). Throws std::system_error
// when the child cannot be queried.
std::optional<std::string> child_exit_poll(int pid);
// Waits until the child has ended (and reaps it); false when it is not ours.
bool child_wait(int pid);
// The program file a process runs; none when it cannot be read.
std::optional<std::filesystem::path> process_program(int pid);

}  // namespace platform
