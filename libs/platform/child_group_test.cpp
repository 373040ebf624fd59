/*
 * Exercises process groups, pipes and local sockets with real shells and files in temporary
 * folders. Each spawning test kills its child or closes its input before reaping it, since
 * child_reap blocks until the child ends. Time limits on the waits turn most hangs into failed
 * expectations.
 */
#include "libs/platform/child_group.h"

#include <gtest/gtest.h>

#include <thread>

#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/local_socket.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace platform {
namespace {

// Stops at end of file, on an error or after five silent seconds, so a failure shows up as text
// that is too short.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    int w = fd_wait_readable(fd, 5000);
    if (w <= 0) break;
    long n = fd_read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(ChildGroup, LeadsItsOwnGroupAndIsKilledWithIt) {
  auto env = environment_entries();
  // The shell prints the group id from its variable beside the one ps reports. The background
  // sleep gives the group a second member, and wait keeps the shell alive until the kill.
  auto c = group_child_spawn(
      "/bin/sh", {"/bin/sh", "-c", "echo \"$GROUP_ID $(ps -o pgid= -p $$ | tr -d ' ')\"; sleep 30 & wait"},
      env, "GROUP_ID");
  std::string line;
  char buf[256];
  ASSERT_EQ(fd_wait_readable(c.out_fd, 5000), 1);
  long n = fd_read(c.out_fd, buf, sizeof buf);
  ASSERT_GT(n, 0);
  line.assign(buf, static_cast<size_t>(n));
  EXPECT_EQ(line, std::to_string(c.pid) + " " + std::to_string(c.pid) + "\n");
  EXPECT_GE(group_live_count(c.pid), 1);
  EXPECT_FALSE(child_ended_no_reap(c.pid));
  EXPECT_EQ(group_kill(c.pid), 0);
  EXPECT_TRUE(child_wait_no_reap(c.pid));
  int sig = 0;
  EXPECT_EQ(child_reap(c.pid, sig), -1);
  // 9 is SIGKILL, the signal group_kill sends.
  EXPECT_EQ(sig, 9);
  // The sleep is not our child and cannot be waited for, so its end is polled for up to 100 times
  // 10 ms, about one second.
  for (int i = 0; i < 100 && group_live_count(c.pid) > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(group_live_count(c.pid), 0);
  EXPECT_EQ(group_kill(c.pid), 0) << "an empty group counts as done";
  for (int fd : {c.in_fd, c.out_fd, c.err_fd}) fd_close(fd);
}

TEST(ChildGroup, PipesAndExecFailure) {
  auto c = group_child_spawn("/bin/cat", {"/bin/cat"}, {}, "");
  ASSERT_EQ(fd_write_all(c.in_fd, "abc", 3), 0);
  // Gives cat its end of file; with the input still open it would not exit, and child_reap would
  // block.
  fd_close(c.in_fd);
  EXPECT_EQ(read_all(c.out_fd), "abc");
  int sig = 0;
  EXPECT_EQ(child_reap(c.pid, sig), 0);
  fd_close(c.out_fd);
  fd_close(c.err_fd);
  try {
    group_child_spawn("/nonexistent/program", {"x"}, {}, "");
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

// The calls a waiter uses to give up: a write that never blocks, the
// child's end as a descriptor, and a socket send with a time limit.
TEST(ChildGroup, WaitsThatCanBeGivenUp) {
  ignore_broken_pipe();
  // With exec the sleep takes over the shell's pid, so killing that one process also closes the
  // last reading end of the input pipe, which the EPIPE check below needs.
  auto c = group_child_spawn("/bin/sh", {"/bin/sh", "-c", "exec sleep 30"}, {}, "");
  std::string block(1 << 16, 'x');
  long w = 0;
  // The child never reads, so blocks of 65536 bytes fill the pipe until a write with no waiting
  // time returns 0.
  for (int i = 0; i < 1000 && (w = fd_write_some(c.in_fd, block.data(), block.size(), 0)) > 0; ++i) {
  }
  EXPECT_EQ(w, 0) << "a full pipe takes nothing and does not block";
  int exit_fd = child_exit_fd(c.pid);
  ASSERT_GE(exit_fd, 0);
  EXPECT_EQ(fd_wait_readable(exit_fd, 0), 0) << "the child still runs";
  kill_process(c.pid);
  EXPECT_EQ(fd_wait_readable(exit_fd, 10000), 1);
  EXPECT_TRUE(child_ended_no_reap(c.pid));
  // Yields an error instead of ending the test process because SIGPIPE was ignored at the start.
  EXPECT_EQ(fd_write_some(c.in_fd, block.data(), block.size(), 1000), -EPIPE);
  int sig = 0;
  EXPECT_EQ(child_reap(c.pid, sig), -1);
  for (int fd : {exit_fd, c.in_fd, c.out_fd, c.err_fd}) fd_close(fd);

  TempDir tmp;
  // The server never accepts: five bytes still fit the socket's buffers, while 32 MiB do not.
  int server = local_listen(tmp.path() / "s.sock");
  int client = local_connect(tmp.path() / "s.sock");
  ASSERT_GE(client, 0);
  EXPECT_EQ(local_send_all_within(client, "hello", 1000), 0);
  // A peer that never reads: the send gives up instead of waiting on it.
  EXPECT_EQ(local_send_all_within(client, std::string(32u << 20, 'x'), 100), ETIMEDOUT);
  fd_close(client);
  fd_close(server);
}

TEST(LocalSocket, OwnerOnlyServerAndPeerPid) {
  TempDir tmp;
  fs::path sock = tmp.path() / "s.sock";
  int l = local_listen(sock);
  EXPECT_EQ(file_mode(sock) & 0777, 0600);
  int c = local_connect(sock);
  ASSERT_GE(c, 0);
  int a = local_accept(l);
  ASSERT_GE(a, 0);
  EXPECT_THROW(local_listen(sock), std::system_error) << "a live server owns the name";
  // Both ends live in this process, so the peer's pid is our own.
  EXPECT_EQ(local_peer_pid(a), current_pid());
  EXPECT_EQ(local_send_all(c, "hello"), 0);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fd_bytes_waiting(a), 5);
  fd_close(c);
  fd_close(a);
  // Closing does not remove the socket file, which leaves the stale name that the next listen has
  // to replace.
  fd_close(l);
  // A stale socket file of an ended server is replaced.
  int again = local_listen(sock);
  EXPECT_GE(again, 0);
  fd_close(again);
  EXPECT_LT(local_connect(tmp.path() / "none.sock"), 0);
}

TEST(ChildGroup, OwnedByCurrentUser) {
  TempDir tmp;
  EXPECT_TRUE(owned_by_current_user(tmp.path()));
  EXPECT_FALSE(owned_by_current_user(tmp.path() / "missing"));
}

}  // namespace
}  // namespace platform
