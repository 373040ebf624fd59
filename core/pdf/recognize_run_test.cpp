#include "core/pdf/recognize_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/run/events.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

TEST(RecognizeRun, ChunkEventsBecomeEventLines) {
  events_reset_for_tests();
  std::vector<std::string> lines;
  events_set_sink([&](std::string_view l) { lines.emplace_back(l); });
  events_configure(EventMode::Ndjson);
  summary_begin();
  int passed = 0;
  auto sink = recognition_event_sink([&](const StageEvent&) { ++passed; });
  {
    CurrentInputScope scope("a.pdf");
    sink(StageEvent::of_stage("start", "PDF AI 识别"));
    sink(StageEvent::of_chunk("chunk_started", "segment", 1, 3));
    sink(StageEvent::of_chunk("chunk_done", "segment", 1, 3, "", 42, true));
    sink(StageEvent::of_chunk("chunk_failed", "page", 2, 3, "坏了"));
  }
  events_reset_for_tests();
  EXPECT_EQ(passed, 4);
  ASSERT_EQ(lines.size(), 3u);
  auto done = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(done["type"], "chunk_done");
  EXPECT_EQ(done["input"], "a.pdf");
  EXPECT_EQ(done["elapsed_ms"], 42);
  EXPECT_EQ(done["cached"], true);
  EXPECT_EQ(done["index"], 1);
  EXPECT_EQ(done["total"], 3);
  auto failed = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(failed["reason"], "坏了");
  EXPECT_EQ(failed["unit"], "page");
}

TEST(RecognizeRun, NoAccountWithoutSignIn) {
  platform::TempDir root;
  platform::set_env("ORAV_ROOT", root.path().string());
  platform::unset_env("ORAV_TOKEN");
  EXPECT_FALSE(signed_in_account());
  platform::set_env("ORAV_TOKEN", "vk-from-env");
  platform::set_env("ORAV_CLOUD_URL", "http://127.0.0.1:5/");
  auto a = signed_in_account();
  platform::unset_env("ORAV_TOKEN");
  platform::unset_env("ORAV_CLOUD_URL");
  platform::unset_env("ORAV_ROOT");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->base_url, "http://127.0.0.1:5");
  EXPECT_EQ(a->api_key, "vk-from-env");
}

}  // namespace
}  // namespace varo
