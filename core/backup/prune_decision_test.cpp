// When an automatic prune is due, when a prune is worth it, and how the
// engine's plan figures are read.
#include "core/backup/prune_decision.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono;

// The clock each gate case runs against, in seconds. The cloud state counts in milliseconds and
// the marker in seconds, so the cases multiply by 1000 only for the state.
const int64_t kNow = 1'800'000'000;  // seconds
const int64_t kDay = 86'400;

// The last prune time is taken as JSON, so that a case can pass null, a number or a text of the
// wrong type.
json state(uint64_t used, uint64_t quota, json last_pruned_ms) {
  return {{"prune_enabled", true},
          {"used_bytes", used},
          {"quota_bytes", quota},
          {"last_pruned_at", last_pruned_ms}};
}

TEST(PruneAutoGate, DueThrottledOrNot) {
  // Six days are 518,400 s, so this is 1,799,481,600,000 ms.
  const int64_t six_days_ago = (kNow - 6 * kDay) * 1000;
  const int64_t eight_days_ago = (kNow - 8 * kDay) * 1000;
  // A null time means never pruned and is due; an absent member gives "unsupported". So the member
  // is erased here, not set to null.
  json missing_last = state(1, 100, nullptr);
  missing_last.erase("last_pruned_at");
  json no_switch = state(1, 100, nullptr);
  no_switch.erase("prune_enabled");
  json off = state(1, 100, nullptr);
  off["prune_enabled"] = false;
  // The cases sit in pairs on both sides of a limit: 79 and 80 %, 97 and 98 %, 3600 and 3601 s
  // ahead. In the last one the used bytes are near 2^63, where a plain multiplication by 100 would
  // wrap.
  struct Case {
    const char* name;
    json state;
    std::optional<int64_t> tried;       // marker content, seconds
    std::optional<std::string> reason;  // none: due
  } cases[] = {
      {"never pruned, no marker, empty storage", state(0, 0, nullptr), std::nullopt, std::nullopt},
      {"switch missing", no_switch, std::nullopt, "unsupported"},
      {"switched off", off, std::nullopt, "prune_off"},
      {"last prune time missing", missing_last, std::nullopt, "unsupported"},
      {"last prune time a text", state(1, 100, "yesterday"), std::nullopt, "unsupported"},
      {"pruned 6 days ago at 79 %", state(79, 100, six_days_ago), std::nullopt, "not_due"},
      {"pruned 6 days ago at 80 %", state(80, 100, six_days_ago), std::nullopt, std::nullopt},
      {"pruned 8 days ago", state(1, 100, eight_days_ago), std::nullopt, std::nullopt},
      {"pruned in the future", state(1, 100, (kNow + kDay) * 1000), std::nullopt, "not_due"},
      {"tried 2 h ago at 98 %", state(98, 100, nullptr), kNow - 7200, std::nullopt},
      {"tried 2 h ago at 97 %", state(97, 100, nullptr), kNow - 7200, "throttled"},
      {"tried 24 h ago at 97 %", state(97, 100, nullptr), kNow - kDay, std::nullopt},
      {"marker 1 h ahead counts", state(0, 0, nullptr), kNow + 3600, "throttled"},
      {"marker 1 h 1 s ahead is ignored", state(0, 0, nullptr), kNow + 3601, std::nullopt},
      {"huge figures do not overflow", state(UINT64_MAX / 2, UINT64_MAX / 2 + 1000, nullptr), kNow - 7200,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that one case's marker cannot throttle the next.
    platform::TempDir dir;
    // The space and the line break check that the gate reads the number with white space around
    // it.
    if (c.tried) std::ofstream(dir.path() / kPruneTriedName) << " " << *c.tried << "\n";
    auto o = prune_auto_gate(dir.path(), c.state, system_clock::time_point(seconds(kNow)));
    if (!c.reason) {
      EXPECT_FALSE(o.has_value()) << c.name << ": " << (o ? *o->reason : "");
      continue;
    }
    ASSERT_TRUE(o.has_value()) << c.name;
    EXPECT_EQ(o->result, "not_due") << c.name;
    EXPECT_EQ(o->reason, c.reason) << c.name;
    EXPECT_EQ(o->text, "这一趟不整理。") << c.name;
  }
}

TEST(PruneThreshold, FiftyMillionOrATwentieth) {
  EXPECT_TRUE(prune_worth(50'000'000, 0));
  EXPECT_FALSE(prune_worth(49'999'999, 0));
  // A twentieth of 2,000,000,000 is 100,000,000, so this misses both limits; a twentieth of
  // 900,000,000 is 45,000,000, which the next line passes.
  EXPECT_FALSE(prune_worth(49'999'999, 2'000'000'000));
  EXPECT_TRUE(prune_worth(49'999'999, 900'000'000));
  EXPECT_TRUE(prune_worth(100'000'000, 2'000'000'000));
  // A negative number is held as a signed integer in the JSON value, so it counts as unreadable.
  EXPECT_EQ(used_bytes_of(json{{"used_bytes", -1}}), 0u);
  EXPECT_EQ(used_bytes_of(json::object()), 0u);
}

TEST(PrunePlanSizes, ReadsTheEngineReport) {
  // The report has near neighbours on purpose: the reclaimable figure must come from "total prune"
  // (2.862), not from "this removes" (2.861).
  const std::string report =
      "collecting packs for deletion and repacking\n\n"
      "to repack:             4 blobs / 4.769 MiB\n"
      "this removes:          2 blobs / 2.861 MiB\n"
      "to delete:             2 blobs / 645 B\n"
      "total prune:           4 blobs / 2.862 MiB\n"
      "remaining:             4 blobs / 1.908 MiB\n"
      "unused size after prune: 0 B (0.00% of remaining size)\n";
  auto plan = prune_plan_sizes(report);
  ASSERT_TRUE(plan);
  // Adding 0.5 before the cut rounds to the nearest byte: 4.769 MiB is 5,000,658.944 bytes and
  // becomes 5,000,659.
  EXPECT_EQ(plan->repack, uint64_t(4.769 * 1048576 + 0.5));
  EXPECT_EQ(plan->reclaimable, uint64_t(2.862 * 1048576 + 0.5));
  EXPECT_FALSE(prune_plan_sizes("loading indexes...\n"));
  EXPECT_EQ(engine_size_bytes("0 B"), 0u);
  EXPECT_EQ(engine_size_bytes("1.000 GiB"), 1073741824u);
  // An unknown unit gives none, which stays distinct from the 0 of "0 B".
  EXPECT_EQ(engine_size_bytes("3 furlongs"), std::nullopt);
}

TEST(PruneOutcomeJson, MembersInNameOrder) {
  // An absent reason leaves its member out altogether instead of printing null.
  PruneOutcome o{"dry_run", std::nullopt, {{"reclaimable_bytes", 7}, {"repack_bytes", 3}}, ""};
  EXPECT_EQ(prune_outcome_json(o, true),
            R"({"reclaimable_bytes":7,"repack_bytes":3,"result":"dry_run","type":"result"})");
  EXPECT_EQ(prune_outcome_json(prune_not_due("offline"), false),
            R"({"reason":"offline","result":"not_due"})");
  EXPECT_EQ(prune_not_due("offline").text, "连不上云端，这一趟不整理。");
}

}  // namespace
}  // namespace varo
