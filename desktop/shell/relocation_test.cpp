// Moving the library with the real program on a generated library.
#include "desktop/shell/relocation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "desktop/cli/run_error.h"
#include "desktop/records/records.h"
#include "desktop/shell/test_library.h"

namespace fs = std::filesystem;

namespace varo_desktop::shell {
namespace {

std::string library_id(const testing::TestLibrary& t) {
  auto paths = nlohmann::json::parse(t.env.run({"config", "paths", "--json"}).out);
  return paths.value("library_id", "");
}

TEST(ShellRelocation, APlannedMoveEndsWithTheLibraryAtItsNewPlace) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  testing::ScopedEnv env(t.env.env);
  fs::path dest = t.env.dir() / "新位置";
  fs::create_directories(dest);
  auto plan = move_dry_run(dest, cli::new_token(), varo::testing::varo_program());
  ASSERT_TRUE(plan.ok()) << cli::run_error_detail(plan.error());
  EXPECT_GT(plan.value().files, 3u);
  EXPECT_GT(plan.value().bytes, 0u);
  EXPECT_EQ(plan.value().to, dest / "lib");
  EXPECT_TRUE(fs::exists(t.lib / "docs")) << "a dry run moves nothing";
  EXPECT_NE(move_confirm_body(plan.value()).find("搬到 " + (dest / "lib").string()), std::string::npos);

  auto progress = std::make_shared<MoveProgress>();
  auto out =
      relocation_run({t.lib, library_id(t), dest}, cli::new_token(), progress, varo::testing::varo_program());
  ASSERT_EQ(out.kind, RelocationOutcome::Kind::Moved);
  EXPECT_EQ(out.to, dest / "lib");
  EXPECT_TRUE(fs::exists(dest / "lib/topics/qc/_index.md"));
  auto where = nlohmann::json::parse(t.env.run({"config", "paths", "--json"}).out);
  EXPECT_EQ(where["vault"], (dest / "lib").string());
  EXPECT_EQ(relocation_outcome_text(out, false).rfind("库已搬到 " + (dest / "lib").string(), 0), 0u);
}

TEST(ShellRelocation, AMoveThatCannotHappenLeavesTheLibraryWhereItWas) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  testing::ScopedEnv env(t.env.env);
  // A destination that is a file is refused by the move.
  auto file = t.env.write("not-a-folder", "x");
  auto progress = std::make_shared<MoveProgress>();
  auto out =
      relocation_run({t.lib, library_id(t), file}, cli::new_token(), progress, varo::testing::varo_program());
  EXPECT_EQ(out.kind, RelocationOutcome::Kind::Stayed);
  EXPECT_EQ(out.to, t.lib);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(fs::exists(t.lib / "docs"));
  EXPECT_EQ(relocation_outcome_text(out, true), "停下了，库还在原来的位置。");
  // The place check names another library than expected: nothing is
  // confirmed, even though the folder is the same.
  auto other = relocation_run({t.lib, std::string("another-library"), file}, cli::new_token(), progress,
                              varo::testing::varo_program());
  EXPECT_EQ(other.kind, RelocationOutcome::Kind::Unconfirmed);
  EXPECT_EQ(relocation_outcome_text(other, false),
            "没能确认这次换位置做完没有，库现在的位置以这里显示的为准。");
}

TEST(ShellRelocation, ArgumentsRefusalsAndPlans) {
  EXPECT_EQ(move_to_args(std::nullopt), (std::vector<std::string>{"library", "move-to", "--default"}));
  EXPECT_EQ(move_to_args(fs::path("/d")), (std::vector<std::string>{"library", "move-to", "/d"}));
  struct Case {
    MoveInputs in;
    const char* text;
  } cases[] = {
      {{false, true, true, true},
       "这个库还没认出来，换不了位置。请在「设置 › 关于」导出日志，再点「反馈问题」留言并附上它。"},
      {{true, true, true, true}, "有任务在跑，等它们完成再搬。"},
      {{true, false, true, true}, "素材页的云端加工还没确认或还在做，先确认、停下或收起再来。"},
      {{true, false, false, true}, "有改动还没存，存好再搬。"},
  };
  for (const auto& c : cases) EXPECT_EQ(move_refusal(c.in), c.text);
  EXPECT_FALSE(move_refusal({}));
  EXPECT_EQ(move_confirm_title(true), "把库搬回默认位置？");
  EXPECT_EQ(move_confirm_title(false), "把库搬到新位置？");
  auto p = move_plan_read(R"({"type":"plan","to":"/d/lib","files":22,"bytes":13035,"free":1,"from":"/l"})");
  EXPECT_EQ(
      move_confirm_body(p),
      "22 个文件、12.7 KB，搬到 /d/lib。全部搬好、核对无误，才把旧位置那份移进回收站；中途不成，原样不动。");
  EXPECT_THROW(move_plan_read(R"({"type":"result","to":"/d"})"), records::ReadError);
  EXPECT_THROW(move_plan_read(R"({"type":"plan","files":1})"), records::ReadError);
}

}  // namespace
}  // namespace varo_desktop::shell
