// Runs a piece of work in a child process with memory, CPU and wall-clock
// limits, so that a hostile input can crash or hang only the child.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
  // Told, in this process, each piece of the parts the child sends ahead of
  // its answer (`isolated_answer_part`); unset: they are joined in `parts`.
  std::function<void(std::string_view piece)> on_part;
};

// Inside the work of `run_isolated`: reports progress to the parent. Does
// nothing outside an isolated child.
void isolated_progress_report(uint64_t done, uint64_t total);
// Inside the work of `run_isolated` (or of a worker's request): sends a part
// of the answer ahead of it, so that a long answer need not be held whole in
// the child; the parent finds the parts, joined in order, in `parts`. From
// the thread that reports progress only (frames of two threads could mix).
// Does nothing outside an isolated child.
void isolated_answer_part(std::string_view part);
// Whether `isolated_answer_part` sends anything here (inside an isolated child).
bool isolated_answer_parts_sent();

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
  std::string parts;  // what the work sent ahead with isolated_answer_part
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

// A child forked once that does one request after another, so that a run of
// many small inputs pays for one fork and one warm-up instead of one each.
// Each request is kept to the limits run_isolated keeps (wall clock, CPU
// time, address space) and ends the same ways; a crash, a time-out or an
// abandon kills the child, as does a child grown past `recycle_bytes` of
// resident memory, and the next request forks a fresh one. The child ends
// when this object, its thread or the process ends. One thread at a time.
class IsolatedWorker {
 public:
  using Work = std::function<std::string(const std::string& request)>;
  struct Hooks {
    // Held across each fork (for example the lock that keeps other threads
    // out of a library the child goes on using); none when empty.
    std::function<std::unique_lock<std::mutex>()> fork_guard;
    // Runs once in each new child before its first request.
    std::function<void()> child_start;
  };
  explicit IsolatedWorker(Work work, Hooks hooks = {}, uint64_t recycle_bytes = uint64_t(512) << 20);
  ~IsolatedWorker();
  IsolatedWorker(const IsolatedWorker&) = delete;
  IsolatedWorker& operator=(const IsolatedWorker&) = delete;

  IsolatedOutcome run(const std::string& request, const IsolationLimits& limits);
  // Forks the child now rather than at the first request, so that its start
  // hook can get ahead with the work while this process goes on. Until its
  // first request the child is held to the limits given here (wall clock and
  // CPU time included) and its memory is laid out as a one-off child's.
  bool start_early(const IsolationLimits& limits);
  // Lets the child go without waiting for it: it ends once it sees the
  // connection closed and is reaped later, as a one-off child is.
  void release();
  // The process id of the waiting child, or 0 when there is none.
  int child() const { return pid_; }

 private:
  bool start(const IsolationLimits& limits, bool early = false);
  void stop();

  Work work_;
  Hooks hooks_;
  uint64_t recycle_bytes_;
  int pid_ = 0;
  int fd_ = -1;
  uint64_t memory_bytes_ = 0;
};

}  // namespace platform
