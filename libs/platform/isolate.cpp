#include "libs/platform/isolate.h"

#include "libs/platform/process_ctl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

namespace platform {
namespace {

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= size_t(w);
  }
}

// The pipe to the parent, in an isolated child only.
int g_progress_fd = -1;

// A progress frame: 'P', then done and total as 8 bytes each. Frames come
// before the answer's tag ('O' or 'F').
constexpr size_t kFrame = 17;

uint64_t read_u64(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return got == 2 ? uint64_t(resident) * uint64_t(::sysconf(_SC_PAGESIZE)) : 0;
}

// In the child: it ends when its parent is gone (a parent killed outright
// keeps no wall-clock limit for it), when its own wall-clock limit passes,
// and under sanitizers when its resident memory passes the limit.
void watch_from_child(pid_t parent, const IsolationLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.wall + std::chrono::seconds(5);
  const uint64_t memory = limits.memory_bytes;
  bool started = start_detached_thread([=] {
    while (true) {
      if (::getppid() != parent) ::_exit(1);
      if (std::chrono::steady_clock::now() > deadline) ::kill(::getpid(), SIGKILL);
      if (kSanitized && resident_bytes() > memory) ::kill(::getpid(), SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Without the watch the child must not run unbounded.
  if (!started) ::_exit(1);
}

// The count of working children lives in a page shared with every child
// forked after it was made; made before the first fork.
std::atomic<int>* running_count() {
  static std::atomic<int>* count = []() -> std::atomic<int>* {
    static_assert(std::atomic<int>::is_always_lock_free);
    void* p = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    return new (p) std::atomic<int>(0);
  }();
  return count;
}

// Counts one child from before its fork until it has been reaped.
struct RunningChild {
  std::atomic<int>* count = running_count();
  RunningChild() {
    if (count) count->fetch_add(1);
  }
  ~RunningChild() {
    if (count) count->fetch_sub(1);
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
};

}  // namespace

int isolated_running() {
  std::atomic<int>* count = running_count();
  return count ? count->load() : 0;
}

std::optional<int> machine_runnable() {
  std::FILE* f = std::fopen("/proc/stat", "re");
  if (!f) return std::nullopt;
  char line[256];
  std::optional<int> n;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "procs_running ", 14) == 0) {
      n = std::atoi(line + 14);
      break;
    }
  std::fclose(f);
  return n;
}

void isolated_progress_report(uint64_t done, uint64_t total) {
  if (g_progress_fd < 0) return;
  char frame[kFrame];
  frame[0] = 'P';
  std::memcpy(frame + 1, &done, 8);
  std::memcpy(frame + 9, &total, 8);
  // Smaller than the pipe's atomic write size: frames never interleave.
  write_all(g_progress_fd, frame, kFrame);
}

IsolatedOutcome run_isolated(const std::function<std::string()>& work, const IsolationLimits& limits,
                             const std::function<void()>& after_fork) {
  IsolatedOutcome out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (after_fork) after_fork();
    return out;
  }
  const pid_t parent = ::getpid();
  RunningChild running;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (after_fork) after_fork();
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Killed with its parent, whatever way the parent ends; a parent that
    // ended before this line is seen by the watch below.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    watch_from_child(parent, limits);
    if (!kSanitized) {
      rlimit mem{limits.memory_bytes, limits.memory_bytes};
      ::setrlimit(RLIMIT_AS, &mem);
    }
    rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    g_progress_fd = fds[1];
    char tag = 'O';
    std::string answer;
    try {
      answer = work();
    } catch (const std::exception& e) {
      tag = 'F';
      answer = e.what();
    } catch (...) {
      tag = 'F';
      answer = "unknown failure";
    }
    write_all(fds[1], &tag, 1);
    write_all(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  if (after_fork) after_fork();

  std::string data;
  auto deadline = std::chrono::steady_clock::now() + limits.wall;
  bool timed_out = false, abandoned = false, answering = false;
  // Looked at every 100 ms when the caller may give the work up.
  const int64_t tick = limits.abandon ? 100 : 1000;
  char buf[65536];
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (limits.abandon && limits.abandon()) {
      abandoned = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, int(std::min<int64_t>(left.count(), tick)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, size_t(n));
    // Progress frames ahead of the answer are handed on and dropped.
    size_t used = 0;
    while (!answering && data.size() - used >= 1) {
      if (data[used] != 'P') {
        answering = true;
        break;
      }
      if (data.size() - used < kFrame) break;
      if (limits.progress)
        limits.progress(read_u64(data.data() + used + 1), read_u64(data.data() + used + 9));
      used += kFrame;
    }
    data.erase(0, used);
  }
  ::close(fds[0]);
  if (timed_out || abandoned) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (abandoned) {
    out.status = IsolatedOutcome::Status::Abandoned;
    return out;
  }
  if (timed_out) {
    out.status = IsolatedOutcome::Status::TimedOut;
    return out;
  }
  if (WIFSIGNALED(status) || data.empty() || data[0] == 'P') {
    out.status = IsolatedOutcome::Status::Crashed;
    out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return out;
  }
  out.status = data[0] == 'O' ? IsolatedOutcome::Status::Ok : IsolatedOutcome::Status::Failed;
  out.payload = data.substr(1);
  return out;
}

}  // namespace platform
