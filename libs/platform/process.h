// Processes: liveness, detached launch, death with the parent.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

int current_pid();
// True when a process with this id exists (it may belong to another user).
bool process_alive(int pid);

struct SpawnOptions {
  // Extra or replaced environment variables; an empty value removes one.
  std::map<std::string, std::string> env;
  // Standard streams go to /dev/null unless a file is named.
  std::optional<std::string> stdout_path;
  std::optional<std::string> stderr_path;
  std::optional<std::string> cwd;
};

// Starts `argv` in a new session (no controlling terminal, not in our process
// group), so it outlives us. No shell is involved. Returns its pid; throws
// std::system_error when it cannot start.
int spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Asks the kernel to send SIGTERM to this process when its parent dies.
void die_with_parent();

// Finds a program on PATH without a shell; none when absent.
std::optional<std::string> find_program(const std::string& name);

}  // namespace platform
