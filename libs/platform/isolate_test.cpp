#include "libs/platform/isolate.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace platform
