/*
 * Checks the event stream by what reaches its sink: the fixture stores the written lines as parsed
 * JSON, and the tests compare them with the counters, the exit code and the closing summary. The
 * event state belongs to the process, not to a test, so the fixture resets it before and after
 * each of its tests. A full run goes in one order: set the mode, begin the summary, emit events,
 * finish the summary. The text and rounding cases need none of that state and run without the
 * fixture.
 */
#include "core/work/events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error/kinds.h"

namespace varo {
namespace {
using nlohmann::json;

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events_reset_for_tests();
    // Parsing in the sink also tests the writer: a line that is not valid JSON, or not valid
    // UTF-8, throws here.
    events_set_sink([this](std::string_view l) { lines.push_back(json::parse(l)); });
  }
  void TearDown() override { events_reset_for_tests(); }
  std::vector<json> lines;
};

TEST(EventsText, PeopleLineAndElapsedForms) {
  using namespace std::chrono_literals;
  // One success alone gives no line, while the same success beside a failure does.
  EXPECT_EQ(summary_people_line({1, 0, 0, 0, 0, 0, 0}, 3s), std::nullopt);
  EXPECT_EQ(summary_people_line({1, 0, 0, 1, 0, 0, 0}, 3s), "完成：成功 1、失败 1，用时 3 秒");
  // The first two counters are reported together as successes, here 0 + 1 = 1, and counters at
  // zero are left out. 65 seconds is 1 minute and 5, with the seconds padded to two digits.
  EXPECT_EQ(summary_people_line({0, 1, 0, 0, 2, 1, 0}, 65s),
            "完成：成功 1、跳过（已完成）2、跳过（付费）1，用时 1 分 05 秒");
  // From an hour up the seconds are dropped: 3725 = 3600 + 2 * 60 + 5 shows as 1 hour 02 minutes.
  EXPECT_EQ(elapsed_text(3725s), "1 小时 02 分");
  EXPECT_EQ(elapsed_text(59s), "59 秒");
}

TEST(ElapsedTimeTest, RoundedToWholeSeconds) {
  using namespace std::chrono_literals;
  // Halves round up: 499 ms gives 0 s and 500 ms gives 1 s. The last two cases cross a minute and
  // an hour, where truncation would give 59 s and 3599 s.
  const std::vector<std::pair<std::chrono::nanoseconds, std::chrono::seconds>> cases = {
      {0ms, 0s}, {499ms, 0s}, {500ms, 1s}, {1499ms, 1s}, {1500ms, 2s}, {59600ms, 60s}, {3599999ms, 3600s},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(elapsed_whole_seconds(in), out) << in.count();
}

TEST_F(EventsTest, ExitCodeFollowsTheCounters) {
  struct Case {
    Totals totals;
    std::optional<int> code;
  };
  // The fourth counter holds failures: beside a success or the third counter they give 3, alone
  // they give 1. The third counter alone gives 4, but one skip in the fifth turns that into 0.
  const Case cases[] = {
      {{1, 0, 0, 1, 0, 0, 0}, 3}, {{0, 0, 0, 2, 0, 0, 0}, 1}, {{0, 0, 1, 1, 0, 0, 0}, 3},
      {{0, 0, 2, 0, 0, 0, 0}, 4}, {{0, 0, 1, 0, 1, 0, 0}, 0}, {{2, 0, 0, 0, 0, 0, 0}, 0},
  };
  EXPECT_EQ(summary_exit_code(), std::nullopt);
  for (const auto& c : cases) {
    // Totals add up across calls, so without this reset a case would also count the ones before
    // it.
    events_reset_for_tests();
    summary_totals_add(c.totals);
    EXPECT_EQ(summary_exit_code(), c.code);
  }
}

TEST_F(EventsTest, NdjsonRunCountsResultsAndClosesWithSummary) {
  events_configure(EventMode::Ndjson);
  summary_begin();
  emit_started_event("a.pdf");
  emit_result_event({{"input", "a.pdf"}, {"output", "/o/a.md"}});
  // A null output counts as no_output, neither as ok nor as failed.
  emit_result_event({{"input", "b.pdf"}, {"output", nullptr}});
  emit_error_for("c.pdf", Error::of(ItemTimedOut{60}));
  // The summary comes back as text and does not pass through the sink, so four lines are expected
  // below: one started, two results, one error.
  auto summary = summary_finish(std::nullopt);
  ASSERT_TRUE(summary);
  json s = json::parse(*summary);
  EXPECT_EQ(s["ok"], 1);
  EXPECT_EQ(s["no_output"], 1);
  EXPECT_EQ(s["failed"], 1);
  EXPECT_EQ(summary_exit_code(), 3);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["type"], "started");
  EXPECT_EQ(lines[1]["type"], "result");
  EXPECT_EQ(lines[3]["type"], "error");
  EXPECT_EQ(lines[3]["code"], "timeout");
  EXPECT_EQ(lines[3]["input"], "c.pdf");
  EXPECT_EQ(summary_finish(std::nullopt), std::nullopt);  // once only
}

TEST_F(EventsTest, StoppedClosesTheStream) {
  events_configure(EventMode::Ndjson);
  summary_begin();
  // Once the stopped line is out, both later events are dropped and the finish has no summary to
  // give.
  emit_stopped_event(json::array());
  emit_started_event("late");
  emit_result_event({{"input", "late"}, {"output", "x"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["type"], "stopped");
  EXPECT_TRUE(summary_closed());
  EXPECT_EQ(summary_finish(std::nullopt), std::nullopt);
}

TEST_F(EventsTest, JsonLinesWritesRecordsUnchanged) {
  events_configure(EventMode::JsonLines);
  emit_started_event("a");  // not a result: nothing in this mode
  emit_result_event({{"input", "a"}, {"output", "b"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (json{{"input", "a"}, {"output", "b"}}));
}

TEST_F(EventsTest, ErrorEventCarriesCodeMaskedMessageAndTaskId) {
  Error e = Error::of(Unfetched{"t-1", true, "没取回"}).with("调用 https://u:p@x.org/?k=v 失败");
  json line = emit_error_event(e);
  EXPECT_EQ(line["type"], "error");
  EXPECT_EQ(line["code"], "charged_unfetched");
  EXPECT_EQ(line["taskId"], "t-1");
  // Masking replaces the user part of the address and the query value, while host, path and
  // parameter name stay readable. The added context goes in front of the error's own message.
  EXPECT_EQ(line["message"], "调用 https://***@x.org/?k=*** 失败: 没取回");
  // An error made from text alone has no code key at all, rather than an empty one.
  EXPECT_FALSE(emit_error_event(Error("无码")).contains("code"));
  // Programs running varo read the `error` object: the stable code is its
  // reason unless the error names one of its own.
  EXPECT_EQ(line["error"], (json{{"code", "charged_unfetched"},
                                 {"reason", "charged_unfetched"},
                                 {"message", line["message"]},
                                 {"taskId", "t-1"},
                                 {"charged", true}}));
  const json plain = emit_error_event(Error("无码"));
  EXPECT_EQ(plain["error"], (json{{"message", "无码"}}));
  const json timed = emit_error_event(Error::of(ItemTimedOut{30}));
  EXPECT_EQ(timed["error"]["reason"], "timeout");
  EXPECT_EQ(timed["error"]["limit_secs"], 30);
}

TEST_F(EventsTest, CoreEventsCarryTheCurrentInput) {
  events_configure(EventMode::Ndjson);
  {
    // The event below names no input itself, so the one found in its line comes from this scope.
    CurrentInputScope scope("doc.pdf");
    emit_core_event({{"type", "chunk_done"}, {"chunk", 1}});
    EXPECT_EQ(current_input(), "doc.pdf");
  }
  EXPECT_EQ(current_input(), std::nullopt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["input"], "doc.pdf");
}

// Paths on this platform are bytes: lines that quote one never break the
// writer, whatever the bytes; they show U+FFFD instead.
TEST_F(EventsTest, LinesWithNonUtf8TextAreStillWritten) {
  const std::string bad = std::string("/tmp/x") + '\xff' + ".md";
  const std::string shown = "/tmp/x\xEF\xBF\xBD.md";
  json err;
  ASSERT_NO_THROW(err = emit_error_event(Error("写不进 " + bad)));
  std::string text;
  // By default dump throws on invalid UTF-8, so this shows that the bytes were replaced in the
  // returned object too.
  ASSERT_NO_THROW(text = err.dump());
  EXPECT_EQ(err["message"], "写不进 " + shown);

  struct Case {
    EventMode mode;
    const char* type;  // expected "type" of the line; null for a plain record
  };
  const Case cases[] = {{EventMode::JsonLines, nullptr}, {EventMode::Ndjson, "result"}};
  for (const auto& c : cases) {
    events_reset_for_tests();
    lines.clear();
    // Set again after the reset, so that both modes start from the same setup.
    events_set_sink([this](std::string_view l) { lines.push_back(json::parse(l)); });
    events_configure(c.mode);
    summary_begin();
    ASSERT_NO_THROW(emit_result_event({{"input", bad}, {"output", bad}}));
    ASSERT_NO_THROW(emit_error_for(bad, Error("坏了 " + bad)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["input"], shown);
    EXPECT_EQ(lines[1]["input"], shown);
    if (c.type) {
      EXPECT_EQ(lines[0]["type"], c.type);
    }
  }
}

}  // namespace
}  // namespace varo
