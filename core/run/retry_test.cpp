/*
 * Drives the retry loop with a fake clock. The fixture tests throw from a lambda, run it through
 * retry_scope_run or retry_run, then check the number of calls, the sleeps and the captured event
 * lines. The RetryRule tests check the retry decision and the backoff by themselves, without the
 * fixture. Event output, the stop registry and attempt annotation are process-wide, so the fixture
 * resets them around each of its tests. Attempt kinds are passed as bare numbers, and the outcome
 * depends on that number as much as on the error.
 */
#include "core/run/retry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error/kinds.h"
#include "core/error/work_kinds.h"
#include "core/work/events.h"
#include "core/work/stop.h"
#include "libs/platform/clock.h"

namespace varo {
namespace {
using namespace std::chrono;

Error transient() { return Error::of(Transient{"连接断了"}); }
CloudTaskError cloud_with(CloudTaskError::Variant v) {
  CloudTaskError e;
  e.variant = v;
  return e;
}
CloudTaskError cloud_stopped() { return cloud_with(CloudTaskError::Variant::Stopped); }
CloudTaskError cloud_failed() { return cloud_with(CloudTaskError::Variant::TaskFailed); }

class RetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events_reset_for_tests();
    stop_registry_reset_for_tests();
    events_configure(EventMode::Ndjson);
    summary_begin();
    // Each line is parsed as it arrives, so output that is not valid JSON throws at the point of
    // emission. The sink holds `this` and must not be called once the fixture is gone.
    events_set_sink([this](std::string_view l) { lines.push_back(nlohmann::json::parse(l)); });
  }
  void TearDown() override {
    // Repeated here although the tests switch it off themselves: one that leaves early through an
    // exception would skip its own call.
    retry_annotation_enable(false);
    events_reset_for_tests();
    stop_registry_reset_for_tests();
  }
  RetryOptions opts(uint32_t max, AttemptKind kind) {
    RetryOptions o;
    o.max_retries = max;
    o.kind = kind;
    o.label = "in.pdf";
    // The options hold a raw pointer, so the clock must outlive the run. A test may put its own
    // clock here, as the stop test does.
    o.clock = &clock;
    return o;
  }
  platform::FakeClock clock;
  std::vector<nlohmann::json> lines;
};

TEST(RetryRule, CodesByKind) {
  struct Case {
    Error e;
    AttemptKind kind;
    std::optional<std::string> want;
  };
  // The same error can be repeatable for one kind and final for another: a timeout has a code for
  // kinds 0 and 3 but none for 1 and 6. A Transient also loses its code when its cause is Stopped
  // or Unfetched, so the whole chain matters, not the outermost error alone.
  Case cases[] = {
      {transient(), 1, "transient"},
      {Error::of(ItemTimedOut{60}), 0, "timeout"},
      {Error::of(ItemTimedOut{60}), 3, "timeout"},
      {Error::of(ItemTimedOut{60}), 1, std::nullopt},
      {Error::of(ItemTimedOut{60}), 6, std::nullopt},
      {transient(), 4, std::nullopt},
      {Error::of(Transient{"x"}, Error::of(Stopped{})), 1, std::nullopt},
      {Error::of(Transient{"x"}, Error::of(Unfetched{"t", false, "u"})), 1, std::nullopt},
      {Error::of(AiGatewayRejected{"忙", std::nullopt, 429, true, AiGatewayRejected::Kind::RateLimited}), 6,
       "rate_limited"},
      {Error::of(CredentialRejected{}), 1, std::nullopt},
      // A cloud task that stopped before it was submitted is never repeated.
      {Error::of(Transient{"x"}, Error::of(cloud_stopped())), 3, std::nullopt},
      {Error::of(Transient{"x"}, Error::of(cloud_failed())), 3, "transient"},
  };
  for (auto& c : cases) EXPECT_EQ(error_retry_code(c.e, c.kind), c.want) << c.e.alternate();
  Error fault = transient();
  // An EngineFault laid over an otherwise repeatable Transient removes the code; without it, kind
  // 1 gives "transient" as in the first case above.
  fault.context_kind(EngineFault{"坏了", true});
  EXPECT_EQ(error_retry_code(fault, 1), std::nullopt);
}

TEST(RetryRule, BackoffRanges) {
  platform::FakeClock c;
  uint64_t max = (uint64_t{1} << 53) - 1;
  // The draws are used up in order, one per retry_backoff call, so the calls below must keep their
  // sequence. 0 gives the bottom of a range and 2^53 - 1 a value just under its top.
  c.set_random({0, max, 0, max});
  EXPECT_EQ(retry_backoff(1, c), seconds(15));
  auto top = retry_backoff(1, c);
  EXPECT_LT(top, seconds(30));
  EXPECT_GT(top, seconds(29));
  // From the second repeat on the range is higher: the lowest draw gives 60 s here, and the
  // highest stays just under 120 s for the third.
  EXPECT_EQ(retry_backoff(2, c), seconds(60));
  top = retry_backoff(3, c);
  EXPECT_LT(top, seconds(120));
  EXPECT_GT(top, seconds(119));
}

TEST_F(RetryTest, DefaultOneRepeatThenTheSecondErrorIsReturned) {
  int calls = 0;
  clock.set_random({uint64_t{1} << 51});  // u = 0.25 -> 18.75 s
  try {
    retry_scope_run(
        [&] {
          ++calls;
          // The call number goes into the message so that the check below can tell the second
          // error from the first.
          throw Error::of(Transient{"第" + std::to_string(calls) + "次"});
        },
        opts(1, 1));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "第2次");
  }
  EXPECT_EQ(calls, 2);
  int retrying = 0;
  for (auto& l : lines)
    if (l["type"] == "retrying") {
      ++retrying;
      EXPECT_EQ(l["attempt"], 2);
      EXPECT_EQ(l["after_ms"], 18750);
      EXPECT_EQ(l["reason"], "transient");
    }
  EXPECT_EQ(retrying, 1);
  EXPECT_EQ(lines.back()["type"], "error");  // the input's failure line
  milliseconds slept(0);
  // The wait may be split into many short sleeps, so their sum is compared: 15 s x 1.25 = 18750
  // ms.
  for (auto s : clock.sleeps()) slept += s;
  EXPECT_EQ(slept, milliseconds(18750));
}

TEST_F(RetryTest, ZeroRetriesRunsOnceWithoutScopeId) {
  int calls = 0;
  std::optional<uint64_t> seen;
  EXPECT_THROW(retry_scope_run(
                   [&] {
                     ++calls;
                     seen = current_retry_scope_id();
                     throw transient();
                   },
                   opts(0, 1)),
               Error);
  EXPECT_EQ(calls, 1);
  // `seen` also starts out empty, so this check means something only together with calls == 1,
  // which proves that the body ran and assigned it.
  EXPECT_EQ(seen, std::nullopt);
}

TEST_F(RetryTest, UnkeyedBlocksCloudKindsOnly) {
  // The outer error is a plain Transient, so the Unkeyed cause makes the difference: kinds 3 and 5
  // end after one call, while kind 1 still uses its one repeat and makes two.
  for (AttemptKind kind : {3, 5, 1}) {
    int calls = 0;
    EXPECT_THROW(retry_scope_run(
                     [&] {
                       ++calls;
                       throw Error::of(Transient{"x"}, Error::of(Unkeyed{"无键"}));
                     },
                     opts(1, kind)),
                 Error);
    EXPECT_EQ(calls, kind == 1 ? 2 : 1) << int(kind);
  }
}

TEST_F(RetryTest, StopBeforeOrDuringTheWaitEndsWithStopped) {
  stop_registry_close();
  try {
    retry_run([] { throw transient(); }, opts(3, 1));
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.find<Stopped>(), nullptr);
  }
  // With the registry closed beforehand the run must end without a single sleep, though three
  // repeats are allowed.
  EXPECT_TRUE(clock.sleeps().empty());
  // Reopened for the second half; otherwise that run would end before its first sleep and `ticks`
  // would stay 0.
  stop_registry_reset_for_tests();
  // A stop seen at a tick in the middle of the wait.
  struct StoppingClock : platform::FakeClock {
    int ticks = 0;
    void sleep_for(milliseconds d) override {
      FakeClock::sleep_for(d);
      if (++ticks == 5) stop_registry_close();
    }
  } sc;
  RetryOptions o = opts(3, 1);
  o.clock = &sc;
  try {
    retry_run([] { throw transient(); }, o);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.find<Stopped>(), nullptr);
  }
  // Exactly five sleeps show that the stop is noticed before a sixth one begins, not at the end of
  // the full wait.
  EXPECT_EQ(sc.ticks, 5);
}

TEST_F(RetryTest, SecondAttemptSuccessIsAnnotated) {
  retry_annotation_enable(true);
  int calls = 0;
  retry_scope_run(
      [&] {
        if (++calls == 1) throw transient();
        EXPECT_TRUE(retry_attempt_marker());
        emit_result_event({{"input", "in.pdf"}, {"output", "o.md"}});
      },
      opts(1, 1));
  // This counts extra attempts, so one failure and one success give 1. The event's `attempts` is
  // the total, 1 + 1 = 2.
  EXPECT_EQ(retry_attempt_count("in.pdf"), 1u);
  EXPECT_EQ(lines.back()["type"], "result");
  EXPECT_EQ(lines.back()["attempts"], 2);
  retry_annotation_enable(false);
}

TEST_F(RetryTest, AttemptCountsStartAfreshWithEachRun) {
  auto retried_once = [&] {
    int calls = 0;
    retry_scope_run(
        [&] {
          if (++calls == 1) throw transient();
        },
        opts(1, 1));
  };
  // Returns a copy of the JSON value, so a later event that makes `lines` reallocate cannot
  // invalidate it.
  auto first_try_result = [&] {
    retry_scope_run([] { emit_result_event({{"input", "in.pdf"}, {"output", "o.md"}}); }, opts(1, 1));
    return lines.back()["attempts"];
  };
  // An earlier run in the same process repeated this input.
  retried_once();
  retry_annotation_enable(true);
  // Enabling annotation starts a new count, so the repeat made just before it is forgotten and the
  // next result reports 1.
  EXPECT_EQ(retry_attempt_count("in.pdf"), 0u);
  EXPECT_EQ(first_try_result(), 1);
  // Within a run, an earlier repeat of the same input still counts.
  retried_once();
  // One extra attempt from the earlier scope plus this first try gives 2.
  EXPECT_EQ(first_try_result(), 2);
  retry_annotation_enable(false);
  // Disabling clears the counts as well.
  EXPECT_EQ(retry_attempt_count("in.pdf"), 0u);
}

// Outside a retry scope an event is annotated only when its input already
// needed extra attempts: a first-time record keeps exactly its own keys.
TEST_F(RetryTest, EventsOutsideAScopeAreAnnotatedOnlyAfterRepeats) {
  retry_annotation_enable(true);
  struct Case {
    const char* input;
    int repeats_before;  // extra attempts of finished scopes for this input
    std::optional<int> want;
  };
  // No earlier repeat means the key is absent rather than 1; one repeat gives 1 + 1 = 2.
  const Case cases[] = {{"fresh.pdf", 0, std::nullopt}, {"again.pdf", 1, 2}};
  for (const auto& c : cases) {
    for (int i = 0; i < c.repeats_before; ++i) {
      int calls = 0;
      RetryOptions o = opts(1, 1);
      o.label = c.input;
      retry_scope_run(
          [&] {
            if (++calls == 1) throw transient();
          },
          o);
    }
    emit_result_event({{"input", c.input}, {"output", "o.md"}, {"resumed", true}});
    if (c.want)
      EXPECT_EQ(lines.back()["attempts"], *c.want) << c.input;
    else
      EXPECT_FALSE(lines.back().contains("attempts")) << c.input;
  }
  retry_annotation_enable(false);
}

}  // namespace
}  // namespace varo
