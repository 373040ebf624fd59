#include "libs/platform/isolate.h"

#include "libs/platform/process_ctl.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

void isolate_write_all(int fd, const char* p, size_t n) {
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

uint64_t resident_bytes(const char* statm = "/proc/self/statm") {
  std::FILE* f = std::fopen(statm, "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return got == 2 ? uint64_t(resident) * uint64_t(::sysconf(_SC_PAGESIZE)) : 0;
}

// In a sanitized child, the wall-clock time after which its watch kills it
// (steady clock nanoseconds; the largest value while a worker child waits).
std::atomic<int64_t> g_child_deadline{INT64_MAX};

int64_t steady_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// In a child: the wall-clock bound it keeps itself, five seconds after the
// parent's, for a parent that can no longer keep it; none while a worker
// child waits. An alarm, whose default action ends the process: no thread
// to start, to wake and to copy pages for.
void child_deadline_set(std::optional<std::chrono::milliseconds> wall) {
  itimerval t{};
  if (wall) {
    const int64_t ms = std::min<int64_t>(std::max<int64_t>(0, wall->count()), int64_t(1) << 40) + 5000;
    t.it_value.tv_sec = time_t(ms / 1000);
    t.it_value.tv_usec = suseconds_t(ms % 1000 * 1000);
    g_child_deadline.store(steady_ns(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)));
  } else {
    g_child_deadline.store(INT64_MAX);
  }
  ::setitimer(ITIMER_REAL, &t, nullptr);
}

// In a sanitized child, whose address space cannot be limited: a thread that
// kills it when its resident memory passes the limit, its wall-clock limit
// passes or its parent is gone. The child owns it and joins it before it
// ends of its own accord (child_end).
class ChildWatch {
 public:
  ChildWatch(pid_t parent, uint64_t memory) : parent_(parent), memory_(memory) {
    thread_ = std::thread([this] { run(); });
  }
  ~ChildWatch() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      if (::getppid() != parent_) ::_exit(1);
      if (steady_ns(std::chrono::steady_clock::now()) > g_child_deadline.load()) ::kill(::getpid(), SIGKILL);
      if (resident_bytes() > memory_) ::kill(::getpid(), SIGKILL);
      cv_.wait_for(lk, std::chrono::milliseconds(50), [this] { return stop_; });
    }
  }

  pid_t parent_;
  uint64_t memory_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

ChildWatch* g_child_watch = nullptr;

void watch_from_child(pid_t parent, const IsolationLimits& limits) {
  try {
    g_child_watch = new ChildWatch(parent, limits.memory_bytes);
  } catch (const std::system_error&) {
    // Without the watch the child must not run unbounded.
    ::_exit(1);
  }
}

// How a child ends of its own accord: its watch stopped and joined first.
[[noreturn]] void child_end(int code) {
  delete g_child_watch;
  g_child_watch = nullptr;
  ::_exit(code);
}

// In a new child: tied to its parent, bounded in time and held to the
// memory limit.
void child_setup(pid_t parent, const IsolationLimits& limits) {
  // Killed with its parent, whatever way the parent ends; a parent that
  // ended before this line is seen here.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  // The alarm of the wall-clock bound ends the child whatever this process
  // did with the signal.
  ::signal(SIGALRM, SIG_DFL);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
  if (kSanitized) {
    watch_from_child(parent, limits);
  } else {
    rlimit mem{limits.memory_bytes, limits.memory_bytes};
    ::setrlimit(RLIMIT_AS, &mem);
  }
}

// In a new child: the memory it allocates from here on comes from a heap
// that grows in one large step, laid on huge pages where the system offers
// them on request. A parse writes a few megabytes of fresh memory, and on
// small pages each first write of one is a fault of its own; on a huge page
// it is one fault in 512. Large blocks come from that heap too rather than
// from mappings of their own.
void child_heap_prepare() {
  if (kSanitized) return;
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  constexpr size_t kGrowth = size_t(4) << 20;
  ::mallopt(M_MMAP_THRESHOLD, int(kGrowth));
  ::mallopt(M_TOP_PAD, int(kGrowth));
  ::mallopt(M_TRIM_THRESHOLD, int(2 * kGrowth));
  const auto start = reinterpret_cast<uintptr_t>(::sbrk(0));
  if (start == uintptr_t(-1)) return;
  const uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
  // The heap grows (by the pad too) with a block that fills it up to the
  // first huge page's start: never written, it costs no memory, and what is
  // allocated next lies on the huge pages (held in a volatile, so that it is
  // not optimised away; the child ends without freeing it).
  void* volatile filler = ::malloc(std::max<size_t>(from - start, 4096));
  (void)filler;
  const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
  const uintptr_t to = end & ~(kHuge - 1);
  if (end != uintptr_t(-1) && to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The child's answer, framed (the tag, the length as 8 bytes, the text): the
// parent knows it is whole without waiting for the child to end.
void write_answer(int fd, char tag, const std::string& answer) {
  char frame[9];
  frame[0] = tag;
  const uint64_t n = answer.size();
  std::memcpy(frame + 1, &n, 8);
  isolate_write_all(fd, frame, sizeof frame);
  isolate_write_all(fd, answer.data(), answer.size());
}

// Runs the work and answers with its tag ('O' or 'F') and text.
std::pair<char, std::string> child_work(const std::function<std::string()>& work) {
  try {
    return {'O', work()};
  } catch (const std::exception& e) {
    return {'F', e.what()};
  } catch (...) {
    // Reported to the parent as a failure.
    return {'F', "unknown failure"};
  }
}

// The count of working children lives in a page shared with every child
// forked after it was made; made before the first fork.
std::atomic<int>* running_count() {
  static std::atomic<int>* count = []() -> std::atomic<int>* {
    static_assert(std::atomic<int>::is_always_lock_free);
    void* p =
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    return new (p) std::atomic<int>(0);
  }();
  return count;
}

// Counts one child from before its fork until its answer is in or it has
// been reaped.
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

// What the parent read from a child for one piece of work.
struct Awaited {
  std::string data;   // the tag and the answer, progress frames taken off
  std::string parts;  // the answer's parts sent ahead of it, joined
  bool timed_out = false, abandoned = false;
  bool complete = false;  // the answer arrived whole (its length taken off)
};

// Reads the child's progress frames, answer parts and answer until the
// answer is whole (a tag, the length as 8 bytes, the text), the data ends,
// the wall-clock limit passes or the caller gives the work up. A part's
// bytes go straight to `parts` as they come, never held twice.
Awaited await_answer(int fd, const IsolationLimits& limits) {
  Awaited got;
  std::string& data = got.data;
  auto deadline = std::chrono::steady_clock::now() + limits.wall;
  bool answering = false;
  uint64_t part_left = 0;  // bytes of the current part still to come
  auto take_part = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (limits.on_part)
      limits.on_part(piece);
    else
      got.parts.append(piece);
  };
  // Looked at every 100 ms when the caller may give the work up.
  const int64_t tick = limits.abandon ? 100 : 1000;
  char buf[65536];
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      got.timed_out = true;
      break;
    }
    if (limits.abandon && limits.abandon()) {
      got.abandoned = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(std::min<int64_t>(left.count(), tick)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const char* in = buf;
    size_t in_left = size_t(n);
    if (part_left > 0) {
      const size_t take = size_t(std::min<uint64_t>(part_left, in_left));
      take_part(std::string_view(in, take));
      part_left -= take;
      in += take;
      in_left -= take;
    }
    data.append(in, in_left);
    // Progress frames and parts ahead of the answer are taken off.
    size_t used = 0;
    while (!answering && part_left == 0 && data.size() - used >= 1) {
      if (data[used] == 'A') {
        if (data.size() - used < 9) break;
        part_left = read_u64(data.data() + used + 1);
        used += 9;
        const size_t take = size_t(std::min<uint64_t>(part_left, data.size() - used));
        take_part(std::string_view(data).substr(used, take));
        part_left -= take;
        used += take;
        continue;
      }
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
    if (answering && data.size() >= 9 && data.size() - 9 >= read_u64(data.data() + 1)) {
      got.complete = data.size() - 9 == read_u64(data.data() + 1);
      if (got.complete) data.erase(1, 8);
      break;
    }
  }
  return got;
}

// The outcome of one piece of work from what was read and, for a child that
// ended, its exit status (0 for a child that goes on); the answer is moved
// out of `got`.
IsolatedOutcome outcome_of(Awaited& got, int status) {
  IsolatedOutcome out;
  if (got.abandoned) {
    out.status = IsolatedOutcome::Status::Abandoned;
    return out;
  }
  if (got.timed_out) {
    out.status = IsolatedOutcome::Status::TimedOut;
    return out;
  }
  std::string& data = got.data;
  if (WIFSIGNALED(status) || data.empty() || data[0] == 'P' || data[0] == 'A') {
    out.status = IsolatedOutcome::Status::Crashed;
    out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return out;
  }
  out.status = data[0] == 'O' ? IsolatedOutcome::Status::Ok : IsolatedOutcome::Status::Failed;
  data.erase(0, 1);
  out.payload = std::move(data);
  out.parts = std::move(got.parts);
  return out;
}

// Children whose answer came in whole and that were still ending (a large
// address space takes the kernel milliseconds to take down): the caller is
// not kept waiting for that. They are reaped on a later call, or when this
// process ends, by which time they have long since ended: no child outlives
// the program.
// Made on first use: a program that starts no child sets nothing up for it.
struct Ending {
  std::mutex mu;
  std::vector<pid_t> pids;
  ~Ending() {
    for (pid_t pid : pids)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
};

Ending& ending() {
  static Ending e;
  return e;
}

void reap_ended() {
  Ending& e = ending();
  std::lock_guard<std::mutex> lock(e.mu);
  std::erase_if(e.pids, [](pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno != EINTR);
  });
}

void reap_later(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return;
  Ending& e = ending();
  std::lock_guard<std::mutex> lock(e.mu);
  e.pids.push_back(pid);
}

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
  isolate_write_all(g_progress_fd, frame, kFrame);
}

void isolated_answer_part(std::string_view part) {
  if (g_progress_fd < 0 || part.empty()) return;
  char frame[9];
  frame[0] = 'A';
  const uint64_t n = part.size();
  std::memcpy(frame + 1, &n, 8);
  isolate_write_all(g_progress_fd, frame, sizeof frame);
  isolate_write_all(g_progress_fd, part.data(), part.size());
}

bool isolated_answer_parts_sent() { return g_progress_fd >= 0; }

IsolatedOutcome run_isolated(const std::function<std::string()>& work, const IsolationLimits& limits,
                             const std::function<void()>& after_fork) {
  reap_ended();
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
    child_deadline_set(limits.wall);
    child_setup(parent, limits);
    child_heap_prepare();
    rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    g_progress_fd = fds[1];
    auto [tag, answer] = child_work(work);
    write_answer(fds[1], tag, answer);
    child_end(0);
  }
  ::close(fds[1]);
  if (after_fork) after_fork();

  Awaited got = await_answer(fds[0], limits);
  ::close(fds[0]);
  if (got.complete) {
    // The child only ends now; it is reaped once it has.
    reap_later(pid);
    return outcome_of(got, 0);
  }
  if (got.timed_out || got.abandoned) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The child ended before its answer was whole.
  if (!got.timed_out && !got.abandoned && !WIFSIGNALED(status)) got.data.clear();
  return outcome_of(got, status);
}

namespace {

bool read_exact(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// Like write_all, but a reader that is gone is a failure, not a signal.
bool send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Closes every descriptor from `first` on.
void close_from(int first) {
  if (::close_range(unsigned(first), ~0U, 0) == 0) return;
  std::vector<int> open;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      const int n = std::atoi(e->d_name);
      if (n >= first && n != ::dirfd(d)) open.push_back(n);
    }
    ::closedir(d);
  }
  for (int n : open) ::close(n);
}

// A request: its CPU seconds, wall-clock milliseconds and length as 8 bytes
// each, then its bytes.
constexpr size_t kRequestHead = 24;

// The worker child's loop: a request in, its answer out (the tag, the
// length as 8 bytes, the text), until the parent closes its end.
[[noreturn]] void worker_child(int fd, const IsolatedWorker::Work& work) {
  g_progress_fd = fd;
  while (true) {
    char head[kRequestHead];
    if (!read_exact(fd, head, sizeof head)) child_end(0);
    const uint64_t cpu_seconds = read_u64(head), wall_ms = read_u64(head + 8), size = read_u64(head + 16);
    std::string request(size, '\0');
    if (size > 0 && !read_exact(fd, request.data(), size)) child_end(0);
    child_deadline_set(std::chrono::milliseconds(int64_t(std::min<uint64_t>(wall_ms, uint64_t(1) << 40))));
    // The CPU limit counts from what the earlier requests used.
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = rlim_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 2) + rlim_t(cpu_seconds);
    if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
    ::setrlimit(RLIMIT_CPU, &cpu);
    auto [tag, answer] = child_work([&] { return work(request); });
    child_deadline_set(std::nullopt);
    write_answer(fd, tag, answer);
  }
}

}  // namespace

IsolatedWorker::IsolatedWorker(Work work, Hooks hooks, uint64_t recycle_bytes)
    : work_(std::move(work)), hooks_(std::move(hooks)), recycle_bytes_(recycle_bytes) {}

IsolatedWorker::~IsolatedWorker() { stop(); }

bool IsolatedWorker::start(const IsolationLimits& limits, bool early) {
  // The shared count of working children exists before the fork, so that the
  // child sees the others'.
  running_count();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const pid_t parent = ::getpid();
  std::unique_lock<std::mutex> guard;
  if (hooks_.fork_guard) guard = hooks_.fork_guard();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sv[0]);
    // The child keeps none of this process's other files: a lock that the
    // parent lets go of by closing its descriptor (flock) would otherwise
    // stay held by the child for the rest of the run.
    int fd = sv[1];
    if (fd != 3) {
      if (::dup2(fd, 3) < 0) ::_exit(1);
      fd = 3;
    }
    close_from(4);
    if (early) {
      // The start hook works before any request: it is bounded as a request
      // is (the first request sets the bounds anew).
      child_deadline_set(limits.wall);
      rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 5};
      ::setrlimit(RLIMIT_CPU, &cpu);
    }
    child_setup(parent, limits);
    if (early) child_heap_prepare();
    if (hooks_.child_start) hooks_.child_start();
    worker_child(fd, work_);
  }
  if (guard.owns_lock()) guard.unlock();
  ::close(sv[1]);
  if (pid < 0) {
    ::close(sv[0]);
    return false;
  }
  pid_ = pid;
  fd_ = sv[0];
  memory_bytes_ = limits.memory_bytes;
  return true;
}

bool IsolatedWorker::start_early(const IsolationLimits& limits) {
  stop();
  return start(limits, true);
}

void IsolatedWorker::release() {
  if (fd_ >= 0) ::close(fd_);
  if (pid_ > 0) reap_later(pid_);
  pid_ = 0;
  fd_ = -1;
}

void IsolatedWorker::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (fd_ >= 0) ::close(fd_);
  pid_ = 0;
  fd_ = -1;
}

IsolatedOutcome IsolatedWorker::run(const std::string& request, const IsolationLimits& limits) {
  RunningChild running;
  // A child that ended while it waited is reaped; one held to another
  // memory limit is replaced.
  if (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = 0;
    if (pid_ == 0 || memory_bytes_ != limits.memory_bytes) stop();
  }
  char head[kRequestHead];
  const uint64_t wall_ms = uint64_t(std::max<int64_t>(0, limits.wall.count()));
  const uint64_t size = request.size();
  std::memcpy(head, &limits.cpu_seconds, 8);
  std::memcpy(head + 8, &wall_ms, 8);
  std::memcpy(head + 16, &size, 8);
  while (true) {
    const bool fresh = pid_ == 0;
    if (fresh && !start(limits)) return {};
    if (send_all(fd_, head, sizeof head) && send_all(fd_, request.data(), request.size())) break;
    // A waiting child that went away is replaced once; a fresh one that
    // cannot take the request has crashed.
    stop();
    if (fresh) {
      IsolatedOutcome out;
      out.status = IsolatedOutcome::Status::Crashed;
      return out;
    }
  }
  Awaited got = await_answer(fd_, limits);
  if (got.complete) {
    char statm[64];
    std::snprintf(statm, sizeof statm, "/proc/%d/statm", pid_);
    if (resident_bytes(statm) > recycle_bytes_) stop();
    return outcome_of(got, 0);
  }
  if (got.timed_out || got.abandoned) ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  ::close(fd_);
  fd_ = -1;
  if (got.timed_out || got.abandoned) return outcome_of(got, status);
  // The child ended before its answer was whole.
  IsolatedOutcome out;
  out.status = IsolatedOutcome::Status::Crashed;
  out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return out;
}

}  // namespace platform
