#include "cli/dispatch/engine_broker.h"

#include <gtest/gtest.h>

#include "core/engine/engine_test_env.h"

namespace varo::cli {
namespace {
namespace fs = std::filesystem;
using engine::test::EngineEnv;

TEST(EngineBroker, StagesAnswersAndAFailedTakeoverThatStandsForTheRun) {
  EngineEnv env;
  LocalEngineConfig s;
  s.recognize = "local";
  env.local_engine(s);
  // An installed engine that exits at once, started through the seam.
  fs::create_directories(env.root() / "bin");
  platform::write_replace(env.root() / "bin" / "kestrel", "#!/bin/sh\n", 0755);
  platform::FakeClock clock;
  auto& seams = engine::broker_seams();
  seams.clock = &clock;
  int starts = 0;
  seams.engine_start = [&](const fs::path&) { return 90000 + ++starts; };
  seams.exit_poll = [](int) { return std::optional<std::string>("退出码 1"); };
  seams.reap = [](int) {};
  seams.notice = [](const std::string&) {};

  auto broker = engine_broker_make();
  Cli cli;
  EXPECT_EQ(broker->decide("convert.document", "a.docx", cli), EngineDecision::None);
  std::string first, second;
  try {
    broker->decide("convert.image", "a.png", cli);
  } catch (const Error& e) {
    first = e.message();
  }
  try {
    broker->decide("convert.pdf-cloud", "b.pdf", cli);
  } catch (const Error& e) {
    second = e.message();
  }
  EXPECT_EQ(first.rfind("已尝试启动kestrel，但它没能就绪就退出了（退出码 1）。", 0), 0u) << first;
  EXPECT_EQ(second, first);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(broker->local_reason(BillingGroup::Scans, false), first);

  // Recordings keep their own mode (prefer-local, nothing found): the cloud.
  EXPECT_EQ(broker->decide("convert.audio", "c.mp3", cli), EngineDecision::Cloud);
  broker->override_set(BillingGroup::Recordings, EngineDecision::Cloud);
  EXPECT_EQ(engine::engine_answer_for(engine::Target::Recordings), engine::Choice::Cloud);
  cli.engine = EngineChoice::Cloud;
  EXPECT_EQ(broker->decide("convert.image", "a.png", cli), EngineDecision::Cloud);
}

}  // namespace
}  // namespace varo::cli
