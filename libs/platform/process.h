// Processes: liveness, detached launch, death with the parent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

int current_pid();
// Hands the heap's free pages back to the system, so that a long piece of
// work whose allocations come and go does not keep its high-water mark.
void memory_release();
// True when a process with this id exists (it may belong to another user).
bool process_alive(int pid);

struct SpawnOptions {
  // Extra or replaced environment variables; an empty value removes one.
  std::map<std::string, std::string> env;
  // Standard streams go to /dev/null unless a file is named.
  std::optional<std::string> stdout_path;
  std::optional<std::string> stderr_path;
  std::optional<std::string> cwd;
  // Close every descriptor above standard error in the child, so it holds
  // none of our pipes or lock files (even those opened without close-on-exec).
  bool close_other_fds = false;
};

// Starts `argv` in a new session (no controlling terminal, not in our process
// group), so it outlives us. No shell is involved. Returns its pid; throws
// std::system_error when it cannot start.
int spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Settings of a child that must outlive us and hold nothing of ours: its own
// session (no console, outside our process group and so outside the
// desktop's group too), standard input from the null device, and no
// inherited descriptors besides the three standard ones.
void detached_child_setup(SpawnOptions& options);

// How a child ended: the exit code, or the signal that ended it (code -1).
struct ChildExit {
  int code = -1;
  int signal = 0;
};
// Reaps a child of this process without waiting: none while it still runs.
// A child that cannot be waited for any more counts as ended (code -1).
std::optional<ChildExit> child_try_wait(int pid);
// "退出码 N", "被信号 N 结束", or "退出状态不明" for a child that could not be queried.
std::string child_exit_text(const ChildExit& e);
// Waits until the child has ended (and reaps it); false when it is not ours.
bool child_wait(int pid);

// The program file a process runs, when it can be read.
std::optional<std::string> process_image_path(int pid);

// Asks the kernel to send SIGTERM to this process when its parent dies.
void die_with_parent();

// Replaces this process by a fresh start of its own program with the same
// arguments (and the current environment); returns only when that fails.
void process_restart(char** argv);

// Finds a program on PATH without a shell; none when absent.
std::optional<std::string> find_program(const std::string& name);

// The largest resident memory, in bytes, of any child of this process (and
// their children) that has ended and been waited for.
std::uint64_t ended_children_peak_memory();

// Runs `argv` (no shell; the program is looked up on PATH) with this
// process's standard streams, waits for it, and tells how it ended and its
// own peak resident memory in bytes; none when it could not be started.
struct MeasuredRun {
  ChildExit exit;
  std::uint64_t peak_memory = 0;
};
std::optional<MeasuredRun> run_measured(const std::vector<std::string>& argv);

}  // namespace platform
