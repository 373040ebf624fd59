// Stopping a run: the two-stage interrupt (the first Ctrl+C or outside stop
// starts an orderly stop, a second one ends the process). The stop registry
// itself is the registry of work in flight (core/work/inflight.h); the
// report of cloud work cancelled at a stop is in core/cloud/cloud_stop.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/work/inflight.h"

namespace varo {

// Empties the stop registry and puts the interrupt watch back to idle.
void stop_registry_reset_for_tests();

// A batch command claims the interrupt watch: (claimed, a stop was already
// requested). Only the first claim of the process succeeds.
std::pair<bool, bool> stop_watch_claim();
// Claims the watch for a run whose first stop ends it: `on_stop` runs on the
// watcher thread with the stop's code (it ends the process).
void stop_watch_install(std::function<void(int)> on_stop);
// The outside stop (parent gone, stop file): true when a watch stops the
// run; false when none exists (the caller ends the process).
bool stop_request();
// Waits for the next stop: 130 for Ctrl+C, 143 for an outside stop.
int stop_signal_wait();
// Waits at most `wait` for the next stop: its code, or none.
std::optional<int> stop_signal_poll(std::chrono::milliseconds wait);
// The first-stage wait of a claimed watch.
int stop_wait(bool claimed, bool stop_already_requested);
// The same wait, given up when `stop` is requested (none then): the thread
// that waits can be joined by its owner.
std::optional<int> stop_wait_until(bool claimed, bool stop_already_requested, std::stop_token stop);
// Starts a thread that lives as long as the process, owned by the stop watch:
// at a normal end of the process it is asked to stop (`body`'s token) and
// joined.
void stop_thread_start(std::function<void(std::stop_token)> body);
// The watch as such a thread: runs `on_stop` with the stop's code when a
// stop comes (`claimed`, `stop_already_requested` as for `stop_wait`).
void stop_watcher_start(bool claimed, bool stop_already_requested, std::function<void(int)> on_stop);
// Arms the second stage: the next stop prints `message` and ends the
// process at once with its code.
void stop_watch_task(bool enabled, const std::string& message);
// The watch of importing commands: after the first stop, finish the batch in
// hand (`stop_after_batch` turns true); a second stop ends the process.
void batch_stop_watch(bool claimed, bool stop_already_requested);
bool stop_after_batch();

// When a stop of the run is being carried out, never returns: that stop
// ends the process with its report. The normal end of a run calls it first,
// so that a command giving up on the stop does not cut the cancels short.
void stop_yield();
// Marks the stop that ends the process as begun (`stop_yield` then never
// returns).
void stop_ending_begin();
// Runs the exit hook and ends the process.
[[noreturn]] void stop_end_process(int code);
// Called just before the process ends (records the background run's exit
// code).
void stop_set_exit_hook(std::function<void(int)> hook);

}  // namespace varo
