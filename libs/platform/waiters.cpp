#include "libs/platform/waiters.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// The wake-up a waiting thread polls beside what it waits for.
struct Wake {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Wake() = default;
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  ~Wake() {
    if (fd >= 0) ::close(fd);
  }
  void ring() const {
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

enum class Waited { Ready, Woken, TimedOut };

// Polls `fd` (none when negative) and the wake-up.
Waited wait_ready(int fd, const Wake& wake, int timeout_ms = -1) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
    const int n = ::poll(p, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Waited::Ready;  // cannot poll: let the caller read and see
    if (p[1].revents) return Waited::Woken;
    if (n == 0) return Waited::TimedOut;
    return Waited::Ready;
  }
}

}  // namespace

struct PipeEndWatch::Impl {
  Impl(int f, std::function<void()> e) : fd(f), on_end(std::move(e)) {}
  int fd;
  std::function<void()> on_end;
  Wake wake;
  std::thread thread;

  void run() {
    char buf[256];
    for (;;) {
      if (wait_ready(fd, wake) == Waited::Woken) {
        ::close(fd);
        return;
      }
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) continue;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
    ::close(fd);
    on_end();
  }
};

PipeEndWatch::PipeEndWatch(int fd, std::function<void()> on_end)
    : impl_(std::make_unique<Impl>(fd, std::move(on_end))) {
  if (impl_->wake.fd < 0) {
    ::close(fd);
    return;
  }
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (const std::system_error&) {
    ::close(fd);  // no thread: started() says so
  }
}

PipeEndWatch::~PipeEndWatch() {
  if (!impl_->thread.joinable()) return;
  impl_->wake.ring();
  impl_->thread.join();
}

bool PipeEndWatch::started() const { return impl_->thread.joinable(); }

struct ChildReaper::Impl {
  int pid;
  Wake wake;
  std::thread thread;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool reaped = false;

  void done() {
    std::lock_guard lk(mu);
    reaped = true;
    cv.notify_all();
  }

  // True when the child has ended and was reaped now, or is no child of ours.
  bool try_reap() const {
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r < 0 && errno == EINTR) continue;
      return r != 0;
    }
  }

  void run() {
    // A descriptor of the child that becomes readable when it ends; kernels
    // without one are asked every 200 ms instead.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    for (;;) {
      if (try_reap()) {
        ended = true;
        break;
      }
      if (wait_ready(pidfd, wake, pidfd >= 0 ? -1 : 200) == Waited::Woken) break;
    }
    if (pidfd >= 0) ::close(pidfd);
    if (ended) done();
  }
};

ChildReaper::ChildReaper(int pid) : impl_(std::make_unique<Impl>()) {
  impl_->pid = pid;
  if (impl_->wake.fd < 0) return;
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (const std::system_error&) {
    // No thread: started() says so and the child is reaped by nobody.
  }
}

ChildReaper::~ChildReaper() {
  if (!impl_->thread.joinable()) return;
  impl_->wake.ring();
  impl_->thread.join();
}

bool ChildReaper::started() const { return impl_->thread.joinable(); }

bool ChildReaper::reaped() const {
  std::lock_guard lk(impl_->mu);
  return impl_->reaped;
}

void ChildReaper::wait_reaped() const {
  std::unique_lock lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return impl_->reaped; });
}

}  // namespace platform
