/*
 * Checks a ConversionRun at three depths: event lines fed by hand, a run that fails as a whole,
 * and a real child process working on a test library. The first two start no process, as on_event
 * and finish alone move the inputs from waiting to done or failed. Each test then reads the state
 * back through items, inputs or the closing notice.
 */
#include "desktop/shell/conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"
#include "testing/scoped_env.h"

namespace fs = std::filesystem;

namespace varo_desktop::shell {
namespace {

TEST(ShellConversion, EventLinesMoveEachInputAlong) {
  ConversionRun run({"a.pdf", "b.docx"});
  ASSERT_EQ(run.items().size(), 2u);
  EXPECT_EQ(run.items()[0].detail, "排队等转换");
  struct Step {
    const char* type;
    const char* line;
    const char* a_detail;  // "" once the input left the list
    std::optional<double> a_fraction;
  } steps[] = {
      {"started", R"({"type":"started","input":"a.pdf"})", "正在转换…", std::nullopt},
      {"progress", R"({"type":"progress","input":"a.pdf","done":3,"total":12})", "正在转换…第 3/12", 0.25},
      {"progress", R"({"type":"progress","input":"a.pdf"})", "正在转换…", std::nullopt},
      {"warning", R"({"type":"warning","input":"a.pdf","message":"m"})", "正在转换…", std::nullopt},
      {"result", R"({"type":"result","input":"a.pdf","output":"/l/docs/a.md"})", "", std::nullopt},
  };
  // The steps share one run, so their order matters: each line acts on the state the earlier ones
  // left. Done 3 of total 12 gives the fraction 0.25, and the next progress line without counts
  // must clear it again.
  for (const auto& s : steps) {
    run.on_event(s.type, s.line);
    auto items = run.items();
    // Looking at the first item is enough: a.pdf was given first, and once it is done b.docx moves
    // up to that place.
    bool a_listed = !items.empty() && items[0].key == "convert:a.pdf";
    if (std::string(s.a_detail).empty()) {
      EXPECT_FALSE(a_listed) << s.line;
      continue;
    }
    ASSERT_TRUE(a_listed) << s.line;
    EXPECT_EQ(items[0].detail, s.a_detail) << s.line;
    EXPECT_EQ(items[0].fraction, s.a_fraction) << s.line;
    EXPECT_FALSE(items[0].waiting);
  }
  run.on_event("error", R"({"type":"error","input":"b.docx","error":{"message":"文件坏了"}})");
  auto items = run.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].waiting);  // a failure waits for the user
  EXPECT_EQ(items[0].detail, "没转成：文件坏了");
  // Lines that name no input change nothing.
  auto v = run.version();
  run.on_event("summary", R"({"type":"summary","ok":1})");
  // Text that does not parse must neither throw nor bump the version, or the window would redraw
  // for nothing.
  run.on_event("started", "not json");
  EXPECT_EQ(run.version(), v);
  run.finish(std::nullopt);
  EXPECT_EQ(conversion_done_notice(run), "导入好了 1 份，1 份没转成");
  // Once seen, the failure leaves the list; a running input cannot be
  // dismissed.
  run.dismiss("convert:b.docx");
  EXPECT_TRUE(run.items().empty());
  // The "--" ends the options, so a file whose name starts with a dash is still taken as a file.
  EXPECT_EQ(conversion_args({"-x.pdf"}), (std::vector<std::string>{"--progress", "ndjson", "--", "-x.pdf"}));
}

TEST(ShellConversion, InputsTheRunNeverReachedFailWithIt) {
  ConversionRun run({"a.pdf", "b.pdf"});
  run.on_event("started", R"({"type":"started","input":"a.pdf"})");
  // Here a.pdf is running and b.pdf still waiting; both must end as failed and carry the run's own
  // message.
  run.finish("操作未完成，请重试");
  auto items = run.items();
  ASSERT_EQ(items.size(), 2u);
  for (const auto& i : items) {
    EXPECT_TRUE(i.waiting);
    EXPECT_EQ(i.detail, "没转成：操作未完成，请重试");
  }
  EXPECT_TRUE(run.finished());
}

TEST(ShellConversion, RealRunTakesAPageIntoTheLibrary) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  const auto& env = t.env;
  const fs::path& lib = t.lib;
  auto page = env.write("页.html", "<html><body><h1>网页</h1><p>正文。</p></body></html>").string();
  auto odd = env.write("odd.xyz", "?").string();
  // The program's runs see the test's folders until the test ends.
  varo::testing::ScopedEnv scoped(env.env);
  auto run = std::make_shared<ConversionRun>(std::vector<std::string>{page, odd});
  conversion_run(run, {page, odd}, varo::testing::varo_program());
  ASSERT_TRUE(run->finished());
  auto inputs = run->inputs();
  // Asserted rather than expected, since the lines below index both inputs.
  ASSERT_GE(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].state, ConversionInput::State::Done);
  EXPECT_TRUE(fs::exists(inputs[0].output)) << inputs[0].output;
  // Five steps up from the written file reach docs, so it lies four folders below it.
  EXPECT_EQ(fs::path(inputs[0].output).parent_path().parent_path().parent_path().parent_path().parent_path(),
            lib / "docs");
  EXPECT_EQ(inputs[1].state, ConversionInput::State::Failed);  // no reader for it
  EXPECT_EQ(run->items().size(), 1u);
  EXPECT_EQ(conversion_done_notice(*run), "导入好了 1 份，1 份没转成");
  // With no input done, the notice leaves out the part about successes.
  ConversionRun none({"a.xyz"});
  none.finish("x");
  EXPECT_EQ(conversion_done_notice(none), "1 份没转成");
}

}  // namespace
}  // namespace varo_desktop::shell
