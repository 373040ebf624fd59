/*
 * Pins the built-in task list, the quota estimates and the stage pipeline to exact expected
 * values. The pipeline tests take the default stages, build a TaskContext for one task and input,
 * and run the stages over it. Results come back as artifacts, failures as Error. Executors are
 * registered by task id outside the context, so an executor set in a test serves each later
 * context for that task.
 */
#include "core/tasks/registry.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

// The argument changes the head of the list: 0 gives 19 entries led by the local PDF task, while 2
// gives 20 led by the cloud one with its flag set. Ids match by exact case, so "convert.URL" finds
// nothing.
TEST(TaskRegistry, OptionsAndLookup) {
  auto plain = task_registry(0);
  EXPECT_EQ(plain.size(), 19u);
  EXPECT_EQ(plain.front()->id, "convert.pdf-local");
  EXPECT_EQ(find_task(plain, "convert.pdf-cloud"), nullptr);
  EXPECT_EQ(find_task(plain, "convert.URL"), nullptr);
  ASSERT_NE(find_task(plain, "convert.url"), nullptr);
  auto cloud = task_registry(2);
  EXPECT_EQ(cloud.size(), 20u);
  EXPECT_EQ(cloud.front()->id, "convert.pdf-cloud");
  EXPECT_TRUE(cloud.front()->cloud_flag);
  EXPECT_FALSE(task_registry(1).front()->cloud_flag);
  EXPECT_EQ(find_task(plain, "tools.translate")->quota_unit, "ai_gen_chars");
  EXPECT_EQ(find_task(plain, "tools.lint")->quota_unit, std::nullopt);
  EXPECT_EQ(converter_stage_id("pdf-local"), "convert.pdf-local");
}

TEST(TaskRegistry, QuotaEstimates) {
  struct Case {
    uint64_t bytes, units;
  };
  // The values fit whole groups of three bytes, counted in started thousands: 2 bytes hold no
  // group and cost 0, 3001 bytes hold 1000 groups and cost 1, 3003 bytes hold 1001 and cost 2.
  for (auto c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{3, 1}, Case{2999, 1}, Case{3000, 1}, Case{3001, 1},
                 Case{3003, 2}})
    EXPECT_EQ(ai_gen_chars_estimate(c.bytes), c.units) << c.bytes;
}

TEST(TaskPipeline, RunsStagesInOrderAndNeedsAnOutput) {
  auto stages = pipeline_default_stages();
  ASSERT_EQ(stages.size(), 9u);
  EXPECT_EQ(stages[6].name, "execute_task");
  auto task = find_task(task_registry(0), "convert.url");
  int runs = 0;
  task_set_executor("convert.url", [&](const Task&, TaskContext& ctx) {
    ++runs;
    TaskOutput out;
    out.artifacts.push_back({Artifact::Kind::Text, std::string("from ") + ctx.input});
    return out;
  });
  TaskContext a{task, "https://example.com/a", 0, {}, {}, {}};
  TaskContext b{task, "https://example.com/b", 0, {}, {}, {}};
  // A web address passes the input check without touching the file system.
  auto out_a = pipeline_run(stages, a);
  auto out_b = pipeline_run(stages, b);
  EXPECT_EQ(std::any_cast<std::string>(out_a.find(Artifact::Kind::Text)->value),
            "from https://example.com/a");
  EXPECT_EQ(std::any_cast<std::string>(out_b.find(Artifact::Kind::Text)->value),
            "from https://example.com/b");
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(a.estimate, 0u);

  // Replacing the second stage with one that skips the rest keeps execute_task, at index 6, from
  // running. The run count therefore stays at 2, and a pipeline that ends without output must
  // throw rather than return an empty result.
  stages[1].run = [](TaskContext&) { return StageOutcome::SkipRest; };
  TaskContext c{task, "https://example.com/c", 0, {}, {}, {}};
  try {
    pipeline_run(stages, c);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("内置 pipeline 没有产出结果（task=convert.url）"), std::string::npos);
  }
  EXPECT_EQ(runs, 2);
}

TEST(TaskPipeline, InputCheckAndMissingExecutor) {
  platform::TempDir dir;
  platform::write_replace(dir.path() / "fake.pdf", "not a pdf");
  auto task = find_task(task_registry(0), "convert.pdf-local");
  // The 9 matches the length of the text written above. The file name says PDF but the content
  // does not, and that must be refused.
  TaskContext ctx{task, (dir.path() / "fake.pdf").string(), 9, {}, {}, {}};
  EXPECT_THROW(pipeline_run(pipeline_default_stages(), ctx), Error);
  auto md2epub = find_task(task_registry(0), "tools.md2epub");
  platform::write_replace(dir.path() / "a.md", "# a");
  TaskContext m{md2epub, (dir.path() / "a.md").string(), 3, {}, {}, {}};
  try {
    pipeline_run(pipeline_default_stages(), m);
    FAIL();
  } catch (const Error& e) {
    // The Markdown input is acceptable here, so the error must come from the task having no
    // executor.
    EXPECT_EQ(e.message(), "这个版本还不能运行任务 tools.md2epub");
  }
}

TEST(Converters, AcceptanceAndEstimates) {
  using K = InputKindCode;
  EXPECT_EQ(converter_for(InputKind::of(K::Cbz)), "image");
  EXPECT_EQ(converter_for(InputKind::of(K::Markdown)), "markdown");
  EXPECT_EQ(converter_for(InputKind::of(K::Docx)), "document");
  EXPECT_EQ(converter_for(InputKind::of(K::Keynote)), "document");
  EXPECT_EQ(converter_for(InputKind::of(K::Unknown)), std::nullopt);
  // A part counts as a whole: 61'000 gives 2 and 10'000 gives 1. An absent length yields an
  // unknown estimate, not zero.
  EXPECT_EQ(audio_estimate(61'000).amount, 2);
  EXPECT_EQ(audio_estimate(10'000).amount, 1);
  EXPECT_FALSE(audio_estimate(std::nullopt).known);
  EXPECT_EQ(converter_fixed_number("audio"), 2u);
}

}  // namespace
}  // namespace varo
