#include "libs/platform/isolate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(RunIsolated, OutcomesOfTheChild) {
  IsolationLimits limits;
  limits.memory_bytes = uint64_t(512) << 20;
  using S = IsolatedOutcome::Status;
  struct Case {
    const char* name;
    std::function<std::string()> work;
    S status;
    std::string payload;
  } cases[] = {
      {"answer", [] { return std::string(100000, 'x'); }, S::Ok, std::string(100000, 'x')},
      {"throws", []() -> std::string { throw std::runtime_error("bad input"); }, S::Failed, "bad input"},
      {"crashes", []() -> std::string { std::abort(); }, S::Crashed, ""},
      {"memory cap",
       []() -> std::string {
         std::vector<char> big(size_t(1) << 30, 1);
         return std::to_string(big.size());
       },
       S::Failed, "std::bad_alloc"},
      // Blocks from small to several megabytes, each written and read back.
      {"blocks of every size",
       []() -> std::string {
         std::vector<std::vector<unsigned char>> blocks;
         for (size_t size = 1000; size < (size_t(12) << 20); size = size * 3 / 2) {
           blocks.emplace_back(size);
           for (size_t i = 0; i < size; i += 997) blocks.back()[i] = (unsigned char)(size + i);
         }
         for (const auto& b : blocks)
           for (size_t i = 0; i < b.size(); i += 997)
             if (b[i] != (unsigned char)(b.size() + i))
               return "block " + std::to_string(b.size()) + " changed";
         return std::string("whole");
       },
       S::Ok, "whole"},
      // The cap holds for many blocks of a few megabytes as for one large one.
      {"memory cap in steps",
       []() -> std::string {
         std::vector<std::vector<char>> held;
         for (int i = 0; i < 400; ++i) held.emplace_back(size_t(3) << 20, 1);
         return std::to_string(held.size());
       },
       S::Failed, "std::bad_alloc"},
  };
  for (const auto& c : cases) {
    bool after = false;
    auto out = run_isolated(c.work, limits, [&] { after = true; });
    if (kSanitized && c.payload == "std::bad_alloc") {
      // Under sanitizers the resident memory is watched: the child is killed.
      EXPECT_EQ(out.status, S::Crashed) << c.name;
      EXPECT_EQ(out.signal, SIGKILL) << c.name;
      continue;
    }
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_EQ(out.payload, c.payload) << c.name;
    EXPECT_TRUE(after) << c.name;
  }
  auto crashed = run_isolated([]() -> std::string { std::abort(); }, limits);
  EXPECT_EQ(crashed.signal, SIGABRT);
}

// A child, and its own children, see how many children are working; the
// count falls back once each is reaped.
TEST(RunIsolated, ChildrenSeeHowManyAreWorking) {
  IsolationLimits limits;
  EXPECT_EQ(isolated_running(), 0);
  auto out = run_isolated(
      [&] {
        auto inner = run_isolated([] { return std::to_string(isolated_running()); }, limits);
        return std::to_string(isolated_running()) + " " + inner.payload;
      },
      limits);
  ASSERT_EQ(out.status, IsolatedOutcome::Status::Ok);
  EXPECT_EQ(out.payload, "1 2");
  EXPECT_EQ(isolated_running(), 0);
}

// What the child reports along the way reaches the parent in order, and the
// answer after it is untouched, even when it starts like a report.
TEST(RunIsolated, ProgressReachesTheParent) {
  IsolationLimits limits;
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  limits.progress = [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); };
  for (const auto& answer : {std::string("P-answer"), std::string(200000, 'P')}) {
    seen.clear();
    auto out = run_isolated(
        [&] {
          for (uint64_t i = 1; i <= 300; ++i) isolated_progress_report(i, 300);
          return answer;
        },
        limits);
    EXPECT_EQ(out.status, IsolatedOutcome::Status::Ok);
    EXPECT_EQ(out.payload, answer);
    ASSERT_EQ(seen.size(), 300u);
    EXPECT_EQ(seen.front(), std::make_pair(uint64_t(1), uint64_t(300)));
    EXPECT_EQ(seen.back(), std::make_pair(uint64_t(300), uint64_t(300)));
  }
  // Outside an isolated child a report goes nowhere.
  isolated_progress_report(1, 2);
}

// The answer counts once it is whole, not once every process that holds
// the child's end of the pipe has let go: here a process the work started
// keeps it open for a minute.
TEST(RunIsolated, AnswerIsTakenOnceWhole) {
  IsolationLimits limits;
  limits.wall = std::chrono::milliseconds(20000);
  auto out = run_isolated(
      []() -> std::string {
        pid_t holder = ::fork();
        if (holder == 0) {
          ::sleep(60);
          ::_exit(0);
        }
        return std::to_string(holder);
      },
      limits);
  ASSERT_EQ(out.status, IsolatedOutcome::Status::Ok);
  const pid_t holder = std::atoi(out.payload.c_str());
  ASSERT_GT(holder, 0);
  ::kill(holder, SIGKILL);
}

TEST(RunIsolated, HangingChildIsKilled) {
  IsolationLimits limits;
  limits.wall = std::chrono::milliseconds(200);
  auto out = run_isolated(
      []() -> std::string {
        std::atomic<unsigned long> spin{0};
        while (true) spin.fetch_add(1, std::memory_order_relaxed);
      },
      limits);
  EXPECT_EQ(out.status, IsolatedOutcome::Status::TimedOut);
}

// A caller that gives the work up has the child killed at once, long
// before its wall-clock limit.
TEST(RunIsolated, AbandonedChildIsKilled) {
  IsolationLimits limits;
  int asked = 0;
  limits.abandon = [&] { return ++asked >= 2; };
  auto out = run_isolated(
      []() -> std::string {
        std::atomic<unsigned long> spin{0};
        while (true) spin.fetch_add(1, std::memory_order_relaxed);
      },
      limits);
  EXPECT_EQ(out.status, IsolatedOutcome::Status::Abandoned);
  EXPECT_EQ(asked, 2);
}

// Whether a process still runs (a zombie waiting for its reaper does not).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The parent is killed outright (no chance to clean up): its working child
// must end with it, not spin on until its own CPU limit.
TEST(RunIsolated, ChildEndsWithItsParent) {
  for (int sig : {SIGKILL, SIGTERM, SIGINT}) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
      ::signal(SIGTERM, SIG_DFL);
      ::signal(SIGINT, SIG_DFL);
      ::close(report[0]);
      IsolationLimits limits;
      run_isolated(
          [&]() -> std::string {
            pid_t self = ::getpid();
            (void)!::write(report[1], &self, sizeof self);
            std::atomic<unsigned long> spin{0};
            while (true) spin.fetch_add(1, std::memory_order_relaxed);
          },
          limits);
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t worker = 0;
    ASSERT_EQ(::read(report[0], &worker, sizeof worker), ssize_t(sizeof worker)) << sig;
    ::close(report[0]);
    ASSERT_TRUE(running(worker)) << sig;
    ::kill(middle, sig);
    int status = 0;
    ::waitpid(middle, &status, 0);
    // Death signals are delivered at once; allow the scheduler ten seconds.
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
      gone = !running(worker);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "signal " << sig;
    if (!gone) ::kill(worker, SIGKILL);
  }
}

// A parent that cannot keep the wall-clock limit (stopped here) leaves it to
// the child, which ends itself a few seconds after the limit.
TEST(RunIsolated, ChildKeepsItsOwnTimeLimit) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    ::close(report[0]);
    IsolationLimits limits;
    limits.wall = std::chrono::milliseconds(1000);
    run_isolated(
        [&]() -> std::string {
          pid_t self = ::getpid();
          (void)!::write(report[1], &self, sizeof self);
          std::atomic<unsigned long> spin{0};
          while (true) spin.fetch_add(1, std::memory_order_relaxed);
        },
        limits);
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t worker = 0;
  const bool told = ::read(report[0], &worker, sizeof worker) == ssize_t(sizeof worker);
  ::kill(middle, SIGSTOP);
  ::close(report[0]);
  bool gone = !told;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = !running(worker);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(told);
  EXPECT_TRUE(gone) << "the child outlived its limit";
  if (!gone) ::kill(worker, SIGKILL);
  ::kill(middle, SIGKILL);
  ::waitpid(middle, nullptr, 0);
}

// Requests of a kept child: each answered as a child of its own would
// answer it; a child that throws stays, one that crashes, hangs or is
// given up is replaced for the next request, and the state of the child
// carries over only while it lives.
TEST(IsolatedWorker, OutcomesAndReplacement) {
  IsolationLimits limits;
  limits.memory_bytes = uint64_t(512) << 20;
  limits.wall = std::chrono::seconds(20);
  static int served = 0;  // counted in the child
  IsolatedWorker worker([](const std::string& request) -> std::string {
    ++served;
    if (request == "throw") throw std::runtime_error("bad input");
    if (request == "crash") std::abort();
    if (request == "exit") ::_exit(0);
    if (request == "hang") {
      std::atomic<unsigned long> spin{0};
      while (true) spin.fetch_add(1, std::memory_order_relaxed);
    }
    if (request == "big") {
      std::vector<char> big(size_t(1) << 30, 1);
      return std::to_string(big.size());
    }
    if (request == "long") return std::string(300000, 'x');
    return request + " " + std::to_string(served);
  });
  using S = IsolatedOutcome::Status;
  struct Case {
    const char* request;
    S status;
    std::string payload;
    bool same_child;  // answered by the child of the request before
    int signal = 0;
  } cases[] = {
      {"a", S::Ok, "a 1", false},
      {"b", S::Ok, "b 2", true},
      {"long", S::Ok, std::string(300000, 'x'), true},
      {"throw", S::Failed, "bad input", true},
      {"c", S::Ok, "c 5", true},
      {"crash", S::Crashed, "", true, SIGABRT},
      {"d", S::Ok, "d 1", false},
      {"exit", S::Crashed, "", true},
      {"e", S::Ok, "e 1", false},
      {"big", kSanitized ? S::Crashed : S::Failed, kSanitized ? "" : "std::bad_alloc", true},
      {"f", S::Ok, kSanitized ? "f 1" : "f 3", kSanitized ? false : true},
      {"hang", S::TimedOut, "", true},
      {"g", S::Ok, "g 1", false},
  };
  // Relative: a test in this process may have left a killed child counted.
  const int idle = isolated_running();
  int before = 0;
  for (const auto& c : cases) {
    IsolationLimits l = limits;
    if (std::string(c.request) == "hang") l.wall = std::chrono::milliseconds(300);
    auto out = worker.run(c.request, l);
    EXPECT_EQ(out.status, c.status) << c.request;
    EXPECT_EQ(out.payload, c.payload) << c.request;
    if (c.signal) {
      EXPECT_EQ(out.signal, c.signal) << c.request;
    }
    if (std::string(c.request).size() == 1) {
      EXPECT_GT(worker.child(), 0) << c.request;
      EXPECT_EQ(worker.child() == before, c.same_child) << c.request;
      before = worker.child();
    }
    if (c.status != S::Ok && c.status != S::Failed) {
      EXPECT_EQ(worker.child(), 0) << c.request;
    }
  }
  EXPECT_EQ(isolated_running(), idle);
}

// Progress of each request reaches the parent, the answer after it is
// untouched even when it starts like a report, and the child counts as
// working only while it works on a request.
TEST(IsolatedWorker, ProgressAndWorkingCount) {
  const int idle = isolated_running();
  IsolatedWorker worker([](const std::string& request) {
    isolated_progress_report(1, 2);
    isolated_progress_report(2, 2);
    return request + std::to_string(isolated_running());
  });
  for (const std::string& request : {std::string("P"), std::string("Pq"), std::string(100000, 'P')}) {
    IsolationLimits limits;
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    limits.progress = [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); };
    auto out = worker.run(request, limits);
    ASSERT_EQ(out.status, IsolatedOutcome::Status::Ok);
    EXPECT_EQ(out.payload, request + std::to_string(idle + 1));
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}, {2, 2}}));
    EXPECT_EQ(isolated_running(), idle);
  }
}

// Parts of an answer sent ahead reach the parent joined in order, with the
// progress between them, for a one-off child and a kept one alike; a part
// larger than the pipe holds is no different.
TEST(IsolatedAnswerParts, ArriveJoinedBesideTheAnswer) {
  const std::vector<std::string> parts = {"A", std::string(200000, 'A'), "", "PA\n", std::string(70000, 'P')};
  std::string joined;
  for (const auto& p : parts) joined += p;
  auto work = [&] {
    for (size_t i = 0; i < parts.size(); ++i) {
      isolated_answer_part(parts[i]);
      isolated_progress_report(i + 1, parts.size());
    }
    return std::string(isolated_answer_parts_sent() ? "facts" : "none");
  };
  IsolationLimits limits;
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  limits.progress = [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); };
  auto once = run_isolated(work, limits);
  ASSERT_EQ(once.status, IsolatedOutcome::Status::Ok);
  EXPECT_EQ(once.payload, "facts");
  EXPECT_EQ(once.parts, joined);
  EXPECT_EQ(seen.size(), parts.size());
  IsolatedWorker worker([&](const std::string&) { return work(); });
  for (int round = 0; round < 2; ++round) {
    seen.clear();
    auto kept = worker.run("go", limits);
    ASSERT_EQ(kept.status, IsolatedOutcome::Status::Ok);
    EXPECT_EQ(kept.payload, "facts");
    EXPECT_EQ(kept.parts, joined) << "each request gets its own parts";
    EXPECT_EQ(seen.size(), parts.size());
  }
  // Handed on piece by piece instead, when the caller takes them.
  std::string taken;
  limits.on_part = [&](std::string_view piece) { taken += piece; };
  auto handed = run_isolated(work, limits);
  ASSERT_EQ(handed.status, IsolatedOutcome::Status::Ok);
  EXPECT_EQ(taken, joined);
  EXPECT_TRUE(handed.parts.empty());
  // Outside an isolated child a part goes nowhere.
  EXPECT_FALSE(isolated_answer_parts_sent());
  isolated_answer_part("lost");
}

// A request given up kills the child at once; a child grown past its
// resident bound is replaced after answering; one held to another memory
// limit is replaced before the request.
TEST(IsolatedWorker, AbandonRecycleAndNewLimits) {
  IsolatedWorker worker(
      [](const std::string& request) -> std::string {
        if (request == "hang") {
          std::atomic<unsigned long> spin{0};
          while (true) spin.fetch_add(1, std::memory_order_relaxed);
        }
        if (request == "grow") {
          static std::vector<char> kept(size_t(64) << 20, 1);
          return std::to_string(kept.size());
        }
        return request;
      },
      {}, uint64_t(32) << 20);
  IsolationLimits limits;
  ASSERT_EQ(worker.run("a", limits).status, IsolatedOutcome::Status::Ok);
  const int first = worker.child();
  int asked = 0;
  IsolationLimits giving_up = limits;
  giving_up.abandon = [&] { return ++asked >= 2; };
  EXPECT_EQ(worker.run("hang", giving_up).status, IsolatedOutcome::Status::Abandoned);
  EXPECT_EQ(worker.child(), 0);
  EXPECT_FALSE(running(first));

  ASSERT_EQ(worker.run("grow", limits).status, IsolatedOutcome::Status::Ok);
  EXPECT_EQ(worker.child(), 0) << "a child past its resident bound stays";

  ASSERT_EQ(worker.run("b", limits).status, IsolatedOutcome::Status::Ok);
  const int kept = worker.child();
  IsolationLimits other = limits;
  other.memory_bytes = limits.memory_bytes / 2;
  auto out = worker.run("c", other);
  EXPECT_EQ(out.payload, "c");
  EXPECT_NE(worker.child(), kept);
  EXPECT_FALSE(running(kept));
}

// A lock the program held when the kept child was forked is free once the
// program closes it: the child does not keep the program's files open.
TEST(IsolatedWorker, ChildHoldsNoLockOfTheParent) {
  char name[] = "/tmp/isolate-lock-XXXXXX";
  int made = ::mkstemp(name);
  ASSERT_GE(made, 0);
  // Well above the descriptors the child sets up for itself.
  int held = ::fcntl(made, F_DUPFD, 50);
  ::close(made);
  ASSERT_GE(held, 50);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  IsolatedWorker worker([](const std::string& request) { return request; });
  ASSERT_EQ(worker.run("a", {}).status, IsolatedOutcome::Status::Ok);
  ::close(held);
  int again = ::open(name, O_RDWR);
  ASSERT_GE(again, 0);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the kept child still holds the lock";
  ::close(again);
  ::unlink(name);
  EXPECT_GT(worker.child(), 0);
}

// A parent killed outright takes its waiting and its working kept child
// with it.
TEST(IsolatedWorker, ChildEndsWithItsParent) {
  // Whether a process is on a core or waiting for one (a spinning child).
  auto spinning = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R';
  };
  for (bool working : {false, true}) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
      ::close(report[0]);
      IsolatedWorker worker([](const std::string& request) -> std::string {
        std::atomic<unsigned long> spin{0};
        while (request == "spin") spin.fetch_add(1, std::memory_order_relaxed);
        return request;
      });
      IsolationLimits limits;
      worker.run("a", limits);
      pid_t child = worker.child();
      (void)!::write(report[1], &child, sizeof child);
      if (working) worker.run("spin", limits);
      while (true) ::pause();
    }
    ::close(report[1]);
    pid_t child = 0;
    const bool told = ::read(report[0], &child, sizeof child) == ssize_t(sizeof child);
    ::close(report[0]);
    bool alive = told && child > 0 && running(child);
    // A working child is killed while it works.
    for (int i = 0; working && alive && i < 1000 && !spinning(child); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (working) alive = alive && spinning(child);
    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
    if (!alive) {
      ADD_FAILURE() << "no kept child " << working;
      if (told && child > 0) ::kill(child, SIGKILL);
      continue;
    }
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
      gone = !running(child);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << working;
    if (!gone) ::kill(child, SIGKILL);
  }
}

}  // namespace
}  // namespace platform
