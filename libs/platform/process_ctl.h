// Process groups (the stand-in for the desktop's job objects), the parent
// watch pipe on standard input, big-stack threads and immediate exits.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The process group this process is in.
int process_group_self();
// True when a process group with this id has any member.
bool process_group_exists(int pgid);
// Sends the terminate signal to every process of the group.
bool process_group_terminate(int pgid);

// Standard input is a pipe (the desktop's parent-watch pipe).
bool stdin_is_pipe();
// Moves standard input to a private descriptor and puts the null device in
// its place, so nothing reads the pipe by accident. Returns the private
// descriptor, or none when that fails.
std::optional<int> stdin_detach_to_null();

// Runs `fn` on a new thread with the given stack size and waits for it.
void run_with_stack(size_t stack_bytes, const std::function<void()>& fn);

// Ends the process at once with the code (buffers of stdio flushed).
[[noreturn]] void exit_now(int code);

}  // namespace platform

namespace platform {
// Asks one process (by id) to end.
bool terminate_process(int pid);
// Stops a process in its tracks and lets it go on again (how a test makes a
// process look busy).
bool pause_process(int pid);
bool resume_process(int pid);
}  // namespace platform
