/*
 * Tests the glue between a run and the converter: event lines, account lookup and one input sent
 * to a fake cloud. Events, environment variables and in-flight records are process-wide, so the
 * tests reset what they touch.
 */
#include "core/pdf/recognize_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/engine/engine_test_env.h"
#include "core/paths/paths.h"
#include "core/work/events.h"
#include "core/work/inflight.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "testing/fake_cloud.h"
#include "testing/run_varo.h"

namespace varo {
namespace {

TEST(RecognizeRun, ChunkEventsBecomeEventLines) {
  events_reset_for_tests();
  std::vector<std::string> lines;
  events_set_sink([&](std::string_view l) { lines.emplace_back(l); });
  events_configure(EventMode::Ndjson);
  summary_begin();
  int passed = 0;
  // Counts what reaches the next sink, to tell forwarding apart from writing lines.
  auto sink = recognition_event_sink([&](const StageEvent&) { ++passed; });
  {
    CurrentInputScope scope("a.pdf");
    sink(StageEvent::of_stage("start", "PDF AI 识别"));
    sink(StageEvent::of_chunk("chunk_started", "segment", 1, 3));
    sink(StageEvent::of_chunk("chunk_done", "segment", 1, 3, "", 42, true));
    sink(StageEvent::of_chunk("chunk_failed", "page", 2, 3, "坏了"));
  }
  // The installed sink refers to the local vector lines, so it is dropped before that vector goes
  // away.
  events_reset_for_tests();
  EXPECT_EQ(passed, 4);
  // All four events are forwarded, but "start" has no chunk_ prefix and writes no line, which
  // leaves three.
  ASSERT_EQ(lines.size(), 3u);
  auto done = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(done["type"], "chunk_done");
  // The events carry no input name; it comes from the CurrentInputScope around the calls.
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
  // Unset before the ASSERT, which returns from the test on failure and would leave the variables
  // to later tests.
  platform::unset_env("ORAV_TOKEN");
  platform::unset_env("ORAV_CLOUD_URL");
  platform::unset_env("ORAV_ROOT");
  ASSERT_TRUE(a);
  // The trailing slash of the configured address is dropped.
  EXPECT_EQ(a->base_url, "http://127.0.0.1:5");
  EXPECT_EQ(a->api_key, "vk-from-env");
}

TEST(RecognizeRun, OneInputOfARunThroughTheCloud) {
  engine::test::EngineEnv env;
  cloud_inflight_reset_for_tests();
  testing::FakeCloud cloud;
  platform::set_env("ORAV_TOKEN", "vk-run");
  platform::set_env("ORAV_CLOUD_URL", cloud.stub.base_url());
  platform::TempDir dir;
  auto pdf = dir.path() / "scan.pdf";
  platform::write_replace(pdf, strata::testing::make_pdf({strata::testing::TestPage{}}));
  varo::testing::use_built_pdf_engine();

  events_reset_for_tests();
  std::vector<std::string> lines;
  events_set_sink([&](std::string_view l) { lines.emplace_back(l); });
  events_configure(EventMode::Ndjson);
  summary_begin();
  platform::FakeClock clock;
  // Account and cache folder are left out on purpose: pdf_recognize_input has to supply them from
  // the environment and the profile.
  PdfRecognizeRequest req;
  req.engine_choice = "cloud";
  req.clock = &clock;
  auto out = pdf_recognize_input(pdf, req, true, "scan.pdf");
  events_reset_for_tests();
  platform::unset_env("ORAV_TOKEN");
  platform::unset_env("ORAV_CLOUD_URL");

  EXPECT_EQ(out.engine, "cloud");
  EXPECT_NE(out.markdown.find("正文"), std::string::npos);
  EXPECT_EQ(cloud.of("POST", "/v1/tasks").at(0).headers.at("x-api-key"), "vk-run");
  std::vector<std::string> types;
  for (const auto& l : lines) {
    auto j = nlohmann::json::parse(l);
    EXPECT_EQ(j["input"], "scan.pdf") << l;
    types.push_back(j["type"]);
  }
  // The single blank page makes one chunk. "submitted" has no chunk_ prefix, so it does not come
  // through chunk_event_emit but is written during the cloud call, between the two chunk lines.
  EXPECT_EQ(types, (std::vector<std::string>{"chunk_started", "submitted", "chunk_done"}));
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "ocr-segments")) << "the profile's cache was used";
}

}  // namespace
}  // namespace varo
