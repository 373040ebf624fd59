#include "core/exec/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varo {
namespace {

TEST(Executor, ParallelForRunsEveryIndexOnceAndRethrows) {
  for (std::size_t workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(workers);
    Executor pool(workers);
    std::vector<std::atomic<int>> hits(1000);
    pool.parallel_for(hits.size(), [&](std::size_t i) { ++hits[i]; });
    for (const auto& h : hits) ASSERT_EQ(h.load(), 1);

    std::atomic<int> ran{0};
    EXPECT_THROW(pool.parallel_for(50,
                                   [&](std::size_t i) {
                                     ++ran;
                                     if (i == 7) throw std::runtime_error("seven");
                                   }),
                 std::runtime_error);
    // The other calls still ran: a failure does not leave work half done behind the caller's back.
    EXPECT_EQ(ran.load(), 50);
  }
}

// Tasks that wait for tasks they submitted, nested deeper than the pool has workers, finish: a waiter
// runs what nobody has started.
TEST(Executor, NestedWaitsNeverDeadlock) {
  Executor pool(1);
  std::function<int(int)> tree = [&](int depth) -> int {
    if (depth == 0) return 1;
    auto left = pool.submit([&, depth] { return tree(depth - 1); });
    auto right = pool.submit([&, depth] { return tree(depth - 1); });
    return left.get() + right.get();
  };
  EXPECT_EQ(tree(8), 256);

  std::atomic<int> inner{0};
  pool.parallel_for(6, [&](std::size_t) { pool.parallel_for(6, [&](std::size_t) { ++inner; }); });
  EXPECT_EQ(inner.load(), 36);
}

TEST(Executor, TasksCarryResultsAndErrors) {
  Executor pool(2);
  auto text = pool.submit([] { return std::string("done"); });
  auto fails = pool.submit([]() -> int { throw std::invalid_argument("bad"); });
  auto nothing = pool.submit([] {});
  EXPECT_EQ(text.get(), "done");
  EXPECT_THROW(fails.get(), std::invalid_argument);
  nothing.get();
  // Without workers a task runs when its result is asked for.
  Executor none(0);
  bool ran = false;
  auto later = none.submit([&] {
    ran = true;
    return 3;
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(later.get(), 3);
  EXPECT_TRUE(ran);
}

// Workers start as work arrives that no idle worker takes: one task starts one worker, however many
// cores; work that all runs at once starts as many as the pool may have, and never more.
TEST(Executor, WorkersStartOnlyForWorkNoIdleOneTakes) {
  Executor pool(8);
  EXPECT_EQ(pool.workers_started(), 0u);
  pool.submit([] {}).get();
  EXPECT_EQ(pool.workers_started(), 1u);

  // Eight tasks that each wait until all eight run: only eight threads (the caller waits) can do that.
  Executor wide(8);
  std::atomic<int> running{0};
  std::vector<Executor::Task<void>> tasks;
  for (int i = 0; i < 8; ++i)
    tasks.push_back(wide.submit([&] {
      ++running;
      while (running.load() < 8) std::this_thread::yield();
    }));
  for (auto& t : tasks) t.get();
  EXPECT_EQ(wide.workers_started(), 8u);
  for (int i = 0; i < 20; ++i) wide.submit([] {}).get();
  EXPECT_EQ(wide.workers_started(), 8u);
}

// Work offered for a waiter that waits at once starts no worker: with none started, or every one
// busy, the waiter runs it itself; a worker already idle may take it.
TEST(Executor, OfferedWorkStartsNoWorker) {
  const auto me = std::this_thread::get_id();
  Executor pool(4);
  EXPECT_EQ(pool.offer([] { return std::this_thread::get_id(); }).get(), me);
  EXPECT_EQ(pool.workers_started(), 0u);

  // One worker held busy: the offer is still the waiter's.
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  auto busy = pool.submit([&] {
    holding = true;
    while (!release.load()) std::this_thread::yield();
    return std::this_thread::get_id();
  });
  while (!holding.load()) std::this_thread::yield();
  EXPECT_EQ(pool.offer([] { return std::this_thread::get_id(); }).get(), me);
  EXPECT_EQ(pool.workers_started(), 1u);
  release = true;
  const auto worker = busy.get();
  EXPECT_NE(worker, me);

  // Offered work still carries its result and its error, whoever runs it, and runs once.
  std::atomic<int> runs{0};
  for (int i = 0; i < 50; ++i) {
    auto t = pool.offer([&] { return ++runs; });
    EXPECT_GE(t.get(), 1);
  }
  EXPECT_EQ(runs.load(), 50);
  EXPECT_THROW(pool.offer([]() -> int { throw std::invalid_argument("bad"); }).get(), std::invalid_argument);
  EXPECT_EQ(pool.workers_started(), 1u);
}

// Workers made ready ahead are started once, never past the pool's most, and take the work that
// comes later without another start.
TEST(Executor, WorkersReadyAheadServeLaterWork) {
  Executor pool(3);
  pool.workers_ready(2);
  EXPECT_EQ(pool.workers_started(), 2u);
  pool.workers_ready(2);
  EXPECT_EQ(pool.workers_started(), 2u);
  std::atomic<int> ran{0};
  pool.parallel_for(2, [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(pool.workers_started(), 2u);
  pool.workers_ready(10);
  EXPECT_EQ(pool.workers_started(), 3u);
  Executor none(0);
  none.workers_ready(4);
  EXPECT_EQ(none.workers_started(), 0u);
}

// A pool ended right after work started its workers (a short run's exit) joins every one it started;
// a thread left unjoined would end the process.
TEST(Executor, APoolEndedWhileStartingJoinsWhatItStarted) {
  for (int round = 0; round < 50; ++round) {
    Executor pool(32);
    for (int i = 0; i < 8; ++i) pool.submit([] {});
  }
  Executor pool(32);
  std::atomic<int> ran{0};
  pool.parallel_for(100, [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 100);
}

TEST(Executor, FewCallsOnTheSharedPoolRunOnTheCaller) {
  const auto me = std::this_thread::get_id();
  struct Case {
    std::size_t n, inline_below;
  };
  for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{63, 64}}) {
    SCOPED_TRACE(::testing::Message() << c.n << " below " << c.inline_below);
    std::vector<std::thread::id> where(c.n);
    Executor::parallel_for_shared(
        c.n, [&](std::size_t i) { where[i] = std::this_thread::get_id(); }, c.inline_below);
    for (const auto& id : where) EXPECT_EQ(id, me);
  }
  // Past the bound every call still runs once.
  std::vector<std::atomic<int>> hits(500);
  Executor::parallel_for_shared(
      hits.size(), [&](std::size_t i) { ++hits[i]; }, 64);
  for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
}

// Released workers go once idle, while the pool lives on: work handed in afterwards still runs, on
// workers started anew (those that went are joined then), and the pool ends as ever.
TEST(Executor, ReleasedWorkersGoAndLaterWorkStillRuns) {
  static std::atomic<int> made{0}, exited{0};
  static std::thread::id test_thread;
  struct Mark {
    Mark() { ++made; }
    ~Mark() { ++exited; }
  };
  // Every worker that runs a task counts its exit, by a thread_local with a destructor.
  auto note = [] {
    if (std::this_thread::get_id() == test_thread) return;
    thread_local Mark m;
    (void)m;
  };
  made = 0;
  exited = 0;
  test_thread = std::this_thread::get_id();
  // Waits (with a bound far past any load, so that a release that lets nobody go fails rather than
  // hangs) until every worker that ran a task has gone.
  auto all_gone = [] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (exited.load() < made.load() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    return exited.load() == made.load();
  };
  {
    Executor pool(4);
    pool.workers_ready(2);
    std::atomic<int> arrived{0};
    // Two tasks that wait for each other: at least one runs on a worker.
    auto both = [&] {
      note();
      ++arrived;
      while (arrived.load() < 2) std::this_thread::yield();
    };
    auto a = pool.submit(both);
    auto b = pool.submit(both);
    a.get();
    b.get();
    ASSERT_GE(made.load(), 1);
    pool.release_idle();
    EXPECT_TRUE(all_gone());

    std::vector<std::atomic<int>> hits(200);
    pool.parallel_for(hits.size(), [&](std::size_t i) {
      note();
      ++hits[i];
    });
    for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
    EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
    // Work handed in after a release keeps the workers it has: none goes until the next release.
    const int gone = exited.load();
    pool.workers_ready(3);
    EXPECT_EQ(pool.submit([] { return 8; }).get(), 8);
    EXPECT_EQ(exited.load(), gone);
    pool.release_idle();
    EXPECT_TRUE(all_gone());
  }
}

}  // namespace
}  // namespace varo
