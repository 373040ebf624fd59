#include "libs/platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {
int pipe_fds[2] = {-1, -1};
void (*callback)(int) = nullptr;

void handler(int sig) {
  int saved = errno;
  char c = sig == SIGINT ? 'I' : 'T';
  if (pipe_fds[1] >= 0) (void)::write(pipe_fds[1], &c, 1);
  errno = saved;
}

// The thread that turns the pipe's bytes into calls, joined when the process ends normally: the
// handlers go back to the defaults first, then the closed pipe ends the thread's read.
struct Reader {
  std::unique_ptr<std::thread> thread;
  pid_t owner = 0;
  ~Reader() {
    if (!thread) return;
    if (owner != ::getpid()) {
      // A process made by fork() has the handle but not the thread: nothing to join.
      (void)thread.release();
      return;
    }
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    const int w = pipe_fds[1];
    pipe_fds[1] = -1;
    ::close(w);
    thread->join();
  }
};
}  // namespace

void interrupt_handlers_install(void (*on_signal)(int)) {
  static std::once_flag once;
  std::call_once(once, [&] {
    callback = on_signal;
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    static Reader reader;
    reader.owner = ::getpid();
    reader.thread = std::make_unique<std::thread>([] {
      for (;;) {
        char c;
        ssize_t n = ::read(pipe_fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (callback) callback(c == 'I' ? 130 : 143);
      }
    });
  });
}

void raise_interrupt() { ::kill(::getpid(), SIGINT); }

bool interrupt_process(int pid) { return pid > 0 && ::kill(pid, SIGINT) == 0; }

}  // namespace platform
