#include "libs/platform/isolate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>
#include <stdexcept>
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
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_EQ(out.payload, c.payload) << c.name;
    EXPECT_TRUE(after) << c.name;
  }
  auto crashed = run_isolated([]() -> std::string { std::abort(); }, limits);
  EXPECT_EQ(crashed.signal, SIGABRT);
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

}  // namespace
}  // namespace platform
