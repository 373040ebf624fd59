// Threads that wait for one thing outside this process (the far end of a
// pipe going away, a child ending) and that their owner can call off: the
// owner's destructor wakes the wait and joins the thread, so none outlives
// the object that started it.
#pragma once

#include <functional>
#include <memory>

namespace platform {

// Reads and discards what arrives on `fd` until the writer closes its end
// (or a read fails), then closes `fd` and calls `on_end` on the watch's own
// thread. Destroying the watch before that closes `fd` without calling
// `on_end`. `on_end` may end the process, but must not destroy the watch.
class PipeEndWatch {
 public:
  PipeEndWatch(int fd, std::function<void()> on_end);
  ~PipeEndWatch();
  PipeEndWatch(const PipeEndWatch&) = delete;
  PipeEndWatch& operator=(const PipeEndWatch&) = delete;
  // False when the thread could not start (`fd` is then closed).
  bool started() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits for a child of this process to end and reaps it, so that it does not
// linger as a zombie while this process goes on; destroying the reaper stops
// the wait and leaves the child running.
class ChildReaper {
 public:
  explicit ChildReaper(int pid);
  ~ChildReaper();
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;
  bool started() const;
  // True once the child was reaped.
  bool reaped() const;
  // Blocks until the child was reaped.
  void wait_reaped() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
