/*
 * Checks a wait on its way from the reporting call through the thread's notifier to the event
 * line. Recorded calls show rounding, nesting and thread separation, and a sink collects the exact
 * lines.
 */
#include "core/pdf/engine_wait.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/work/events.h"

namespace varo {
namespace {
using namespace std::chrono;

TEST(EngineWait, NotifierSeesWholeSecondsRoundedUp) {
  std::vector<std::pair<uint64_t, bool>> seen;
  notify_engine_wait(true, seconds(3));  // no notifier: nothing happens
  {
    EngineWaitScope scope([&](uint64_t s, bool r) { seen.emplace_back(s, r); });
    notify_engine_wait(true, milliseconds(500));
    notify_engine_wait(false, seconds(120));
    notify_engine_wait(false, seconds(2) + nanoseconds(1));
    // The notifier belongs to the installing thread, so no 9 may appear in seen.
    std::thread other([] { notify_engine_wait(true, seconds(9)); });  // another task's thread
    other.join();
    {
      // The added 1000 marks the inner notifier: 1001 shows that it alone was called, and the
      // later 4 that the outer one is back.
      EngineWaitScope inner([&](uint64_t s, bool) { seen.emplace_back(s + 1000, true); });
      notify_engine_wait(false, seconds(1));
    }
    notify_engine_wait(false, seconds(4));
  }
  notify_engine_wait(false, seconds(5));
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, bool>>{
                      {1, true}, {120, false}, {3, false}, {1001, true}, {4, false}}));
}

TEST(EngineWait, WaitingEventLines) {
  // Event settings outlive a test, so they are reset before and after.
  events_reset_for_tests();
  std::vector<std::string> lines;
  events_set_sink([&](std::string_view l) { lines.emplace_back(l); });
  emit_waiting_event("a.pdf", 3, true);  // event output off: nothing
  events_configure(EventMode::Ndjson);
  // Waiting lines are dropped while the summary is closed.
  summary_begin();
  {
    EngineWaitScope scope(waiting_event_notifier("扫描.pdf"));
    notify_engine_wait(true, milliseconds(1500));
    notify_engine_wait(false, seconds(120));
  }
  events_reset_for_tests();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"type":"waiting","input":"扫描.pdf","reason":"engine_restarting","retry_in":2})",
                       R"({"type":"waiting","input":"扫描.pdf","reason":"engine_busy","retry_in":120})"}))
      << "keys in their fixed order";
}

}  // namespace
}  // namespace varo
