/*
 * Checks both waiter classes on real pipes and child processes, with the awaited event arriving
 * and with the owner going away first. What the destructors did is read through the kernel: poll
 * on the pipe's write end, waitpid and kill on the child.
 */
#include "libs/platform/waiters.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>

#include "libs/platform/process.h"

namespace platform {
namespace {

// The write end of a pipe whose reader has closed reports an error.
bool reader_gone(int write_fd) {
  pollfd p{write_fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
}

TEST(PipeEndWatch, CallsBackOnceTheWriterClosesAfterDrainingWhatCame) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::promise<void> ended;
  // The promise is declared before the watch, so it outlives the thread that sets it.
  PipeEndWatch watch(fds[0], [&] { ended.set_value(); });
  ASSERT_TRUE(watch.started());
  ASSERT_EQ(::write(fds[1], "still here", 10), 10);
  ::close(fds[1]);
  ended.get_future().wait();
}

TEST(PipeEndWatch, GoingAwayFirstClosesTheReadEndWithoutTheCallback) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> called{false};
  {
    PipeEndWatch watch(fds[0], [&] { called = true; });
    ASSERT_TRUE(watch.started());
    EXPECT_FALSE(reader_gone(fds[1]));
  }
  // The destructor joined the thread at the end of the block, so the flag can no longer change.
  EXPECT_FALSE(called);
  EXPECT_TRUE(reader_gone(fds[1]));
  ::close(fds[1]);
}

TEST(ChildReaper, ReapsAChildThatEnds) {
  const int pid = spawn_detached({"/bin/sh", "-c", "exit 3"});
  ChildReaper reaper(pid);
  ASSERT_TRUE(reaper.started());
  reaper.wait_reaped();
  EXPECT_TRUE(reaper.reaped());
  errno = 0;
  // ECHILD shows that the reaper already took the exit status; a zombie left behind would be
  // returned here instead.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildReaper, GoingAwayLeavesARunningChildToItsParent) {
  const int pid = spawn_detached({"/bin/sh", "-c", "sleep 60"});
  {
    ChildReaper reaper(pid);
    ASSERT_TRUE(reaper.started());
    EXPECT_FALSE(reaper.reaped());
  }
  EXPECT_EQ(::kill(pid, 0), 0);  // still running, and still ours to reap
  ::kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace platform
