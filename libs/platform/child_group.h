// Children that lead a process group of their own (the stand-in for job
// objects), with three pipes, and the descriptor helpers their readers need.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// The child could not be made the leader of a group of its own.
struct GroupPlaceError : std::system_error {
  using std::system_error::system_error;
};

struct GroupChild {
  int pid = -1;                              // also the id of the child's process group
  int in_fd = -1, out_fd = -1, err_fd = -1;  // our ends; -1 when absent
};

// Starts `program` with `args` (argv[0] is `program`) and exactly the
// environment `env` ("NAME=value" strings) as the leader of a new process
// group, with pipes on its three standard streams (our ends close-on-exec).
// When `group_var` is not empty, the child's environment also gets that
// variable set to the group id. The child holds no other descriptor of ours
// and is killed when the spawning thread ends. Throws std::system_error with
// the errno of the failing step (an exec failure included), GroupPlaceError
// when the child could not lead its own group.
GroupChild group_child_spawn(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& group_var);

// This process's environment as "NAME=value" strings.
std::vector<std::string> environment_entries();

// Kills every process of the group; a group that has no member any more
// counts as done. Returns 0 or the errno of the refusal.
int group_kill(int pgid);
// Processes of the group that still run (zombies not counted); -1 when the
// process table cannot be read.
int group_live_count(int pgid);

// True once the child has ended, without reaping it.
bool child_ended_no_reap(int pid);
// Waits until the child has ended, without reaping it; false on error.
bool child_wait_no_reap(int pid);
// A descriptor that turns readable once the child has ended (a pidfd), so
// that a wait on it can be given up; -errno where the system has none.
int child_exit_fd(int pid);
// Reaps the child; the exit code, or -1 with the signal in `signal`.
// Throws std::system_error when it cannot be waited for.
int child_reap(int pid, int& signal);
// Sends the kill signal to one process; errors ignored.
void kill_process(int pid);

// Waits up to `ms` for data or end of file on `fd`: 1 ready, 0 nothing yet,
// -errno on error.
int fd_wait_readable(int fd, int ms);
// One read (interrupted reads retried): bytes read, 0 at end, -errno.
long fd_read(int fd, char* buf, size_t n);
// Writes everything (partial and interrupted writes continued); 0 or errno.
int fd_write_all(int fd, const char* data, size_t n);
// Waits up to `ms` for room in the pipe `fd`, then writes what fits without
// blocking (the descriptor becomes non-blocking): the bytes written, 0 when
// there was no room yet, -errno on error (EPIPE once the reader has gone).
long fd_write_some(int fd, const char* data, size_t n, int ms);
void fd_close(int fd);
// True when `path` itself (not followed) is owned by this process's user.
bool owned_by_current_user(const std::filesystem::path& path);

// A write to a pipe whose reader has gone fails with EPIPE instead of
// ending the process (children get the default back).
void ignore_broken_pipe();
// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace platform
