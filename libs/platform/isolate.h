// Runs a piece of work in a child process with memory, CPU and wall-clock
// limits, so that a hostile input can crash or hang only the child.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Whether this build runs under AddressSanitizer: it reserves terabytes of
// address space for its shadow memory, so an isolated child is then bounded
// by a watch on its resident memory instead of an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct IsolationLimits {
  uint64_t memory_bytes = uint64_t(3) << 30;  // address space
  uint64_t cpu_seconds = 1200;
  std::chrono::milliseconds wall{std::chrono::minutes(30)};
  // Asked while the child works; true kills the child (Status::Abandoned).
  std::function<bool()> abandon;
  // Told, in this process, what the child reported with
  // `isolated_progress_report`.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// Inside the work of `run_isolated`: reports progress to the parent. Does
// nothing outside an isolated child.
void isolated_progress_report(uint64_t done, uint64_t total);

struct IsolatedOutcome {
  enum class Status {
    Ok,           // the work returned; payload is its answer
    Failed,       // the work threw; payload is the exception text
    Crashed,      // the child died from a signal (a crash, or the CPU limit)
    TimedOut,     // the wall-clock limit passed; the child was killed
    StartFailed,  // no child could be started
    Abandoned,    // the caller gave the work up; the child was killed
  };
  Status status = Status::StartFailed;
  std::string payload;
  int signal = 0;
};

// How many isolated children of this process (and of its isolated children)
// are working right now, read in the parent or in a child alike: a child
// can tell how many others share the cores with it.
int isolated_running();

// Threads of any process on this machine that are running or waiting for a
// core right now, the caller among them; none when the system does not say.
std::optional<int> machine_runnable();

// Forks; the child runs `work` (which must not rely on other threads of this
// process) and sends its answer back through a pipe. `after_fork` runs in the
// parent right after the child started (for example to release a lock that
// was held across the fork).
IsolatedOutcome run_isolated(const std::function<std::string()>& work, const IsolationLimits& limits,
                             const std::function<void()>& after_fork = {});

}  // namespace platform
