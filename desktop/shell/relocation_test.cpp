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

// Asks the real program for the id, in the same environment the library was made in. An answer
// without the key gives an empty string instead of throwing, so the mismatch shows up later in the
// outcome of the move.
std::string library_id(const testing::TestLibrary& t) {
  auto paths = nlohmann::json::parse(t.env.run({"config", "paths", "--json"}).out);
  return paths.value("library_id", "");
}

TEST(ShellRelocation, APlannedMoveEndsWithTheLibraryAtItsNewPlace) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  // The functions under test take a program path but no environment, so the library's own
  // environment has to be in force for as long as they run.
  testing::ScopedEnv env(t.env.env);
  fs::path dest = t.env.dir() / "新位置";
  // This folder becomes the parent of the moved library: the library keeps its folder name `lib`,
  // so the plan and the outcome below both name `dest / "lib"`.
  fs::create_directories(dest);
  auto plan = move_dry_run(dest, cli::new_token(), varo::testing::varo_program());
  ASSERT_TRUE(plan.ok()) << cli::run_error_detail(plan.error());
  // Lower bounds only, so that a change in the generated library's content does not break the
  // test.
  EXPECT_GT(plan.value().files, 3u);
  EXPECT_GT(plan.value().bytes, 0u);
  EXPECT_EQ(plan.value().to, dest / "lib");
  EXPECT_TRUE(fs::exists(t.lib / "docs")) << "a dry run moves nothing";
  EXPECT_NE(move_confirm_body(plan.value()).find("搬到 " + (dest / "lib").string()), std::string::npos);

  auto progress = std::make_shared<MoveProgress>();
  // The id is read while the arguments are built, before the move starts. The move compares it
  // with the library it finds afterwards.
  auto out =
      relocation_run({t.lib, library_id(t), dest}, cli::new_token(), progress, varo::testing::varo_program());
  ASSERT_EQ(out.kind, RelocationOutcome::Kind::Moved);
  EXPECT_EQ(out.to, dest / "lib");
  EXPECT_TRUE(fs::exists(dest / "lib/topics/qc/_index.md"));
  // The program is asked again, so the new place is proved from its own record and not just from
  // the outcome the move returned.
  auto where = nlohmann::json::parse(t.env.run({"config", "paths", "--json"}).out);
  EXPECT_EQ(where["vault"], (dest / "lib").string());
  // `rfind(text, 0) == 0` tests for a beginning: whatever the outcome adds after the place is left
  // unchecked.
  EXPECT_EQ(relocation_outcome_text(out, false).rfind("库已搬到 " + (dest / "lib").string(), 0), 0u);
}

TEST(ShellRelocation, AMoveThatCannotHappenLeavesTheLibraryWhereItWas) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  testing::ScopedEnv env(t.env.env);
  // A destination that is a file is refused by the move.
  auto file = t.env.write("not-a-folder", "x");
  auto progress = std::make_shared<MoveProgress>();
  // The correct id goes in, so the check after the refused move can recognise the library in its
  // old folder and answer Stayed.
  auto out =
      relocation_run({t.lib, library_id(t), file}, cli::new_token(), progress, varo::testing::varo_program());
  EXPECT_EQ(out.kind, RelocationOutcome::Kind::Stayed);
  EXPECT_EQ(out.to, t.lib);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(fs::exists(t.lib / "docs"));
  // With `stop_asked` set, the text speaks of stopping even though the outcome carries the error
  // of a refused move.
  EXPECT_EQ(relocation_outcome_text(out, true), "停下了，库还在原来的位置。");
  // The place check names another library than expected: nothing is
  // confirmed, even though the folder is the same.
  auto other = relocation_run({t.lib, std::string("another-library"), file}, cli::new_token(), progress,
                              varo::testing::varo_program());
  // Only the expected id differs from the run above, so the change from Stayed to Unconfirmed
  // comes from the identity check alone.
  EXPECT_EQ(other.kind, RelocationOutcome::Kind::Unconfirmed);
  EXPECT_EQ(relocation_outcome_text(other, false),
            "没能确认这次换位置做完没有，库现在的位置以这里显示的为准。");
}

// A library whose folder was moved away outside the program is switched to
// where it now is: nothing moves, and a folder that holds no library is
// refused with the reason.
TEST(ShellRelocation, ALibraryMovedAwayIsSwitchedToWhereItNowIs) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  testing::ScopedEnv env(t.env.env);
  const fs::path now = t.env.dir() / "挪走的库";
  // Renaming behind the program's back leaves its recorded place pointing at a folder that no
  // longer exists, which is the state a switch is meant for.
  fs::rename(t.lib, now);
  auto plan = move_dry_run(now, cli::new_token(), varo::testing::varo_program(), true);
  ASSERT_TRUE(plan.ok()) << cli::run_error_detail(plan.error());
  EXPECT_TRUE(plan.value().repoint);
  // A switch takes the library's own folder, so the plan names `now` itself. A move takes the
  // parent and would append the folder name.
  EXPECT_EQ(plan.value().to, now);
  EXPECT_EQ(move_confirm_title(plan.value()), "改用这里的库？");
  EXPECT_EQ(move_confirm_label(plan.value()), "改用");
  EXPECT_EQ(move_confirm_body(plan.value()),
            "以后 varo 从 " + now.string() + " 读写您的库。只改指向，不搬也不删任何文件。");

  // The default place holds no library yet: the switch says it opens an
  // empty one there. A chosen folder without a library is refused already
  // by the dry run.
  auto to_default = move_dry_run(std::nullopt, cli::new_token(), varo::testing::varo_program(), true);
  ASSERT_TRUE(to_default.ok()) << cli::run_error_detail(to_default.error());
  EXPECT_TRUE(to_default.value().repoint);
  EXPECT_FALSE(to_default.value().holds_library) << to_default.value().to;
  EXPECT_EQ(move_confirm_body(to_default.value()),
            "默认位置还没有库，改过去以后是一个空库。原来的文件不会动，找到以后可以再指回去。");
  // A `docs` folder alone is enough for the dry run to count the default place as holding a
  // library, which flips the confirmation text.
  fs::create_directories(to_default.value().to / "docs");
  auto to_default_library = move_dry_run(std::nullopt, cli::new_token(), varo::testing::varo_program(), true);
  ASSERT_TRUE(to_default_library.ok());
  EXPECT_TRUE(to_default_library.value().holds_library);
  EXPECT_EQ(move_confirm_body(to_default_library.value()),
            "以后 varo 从 " + to_default.value().to.string() + " 读写您的库。只改指向，不搬也不删任何文件。");
  // Puts the default place back as it was, so the switch below does not run with a second library
  // around.
  fs::remove_all(to_default.value().to);

  const fs::path empty = t.env.dir() / "空文件夹";
  fs::create_directories(empty);
  auto refused_plan = move_dry_run(empty, cli::new_token(), varo::testing::varo_program(), true);
  ASSERT_FALSE(refused_plan.ok());
  EXPECT_EQ(cli::run_error_code(refused_plan.error()), "not_a_library");
  // The switch is tried directly as well, because it has to refuse such a folder on its own,
  // without relying on an earlier dry run.
  auto refused = repoint_run(empty, cli::new_token(), varo::testing::varo_program());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(repoint_failure_text(refused.error()), "这个文件夹不是 varo 的库。请选库所在的那一层文件夹。");

  // Two refusals came before this, and the switch to the real folder must still work. No move was
  // left half done, so there is none to report as dropped.
  auto done = repoint_run(now, cli::new_token(), varo::testing::varo_program());
  ASSERT_TRUE(done.ok()) << cli::run_error_detail(done.error());
  EXPECT_EQ(done.value().to, now);
  EXPECT_FALSE(done.value().dropped_move);
  EXPECT_EQ(repoint_done_text(done.value().to), "已改用 " + now.string() + " 的库。");
  auto where = nlohmann::json::parse(t.env.run({"config", "paths", "--json"}).out);
  EXPECT_EQ(where["vault"], now.string());
  EXPECT_TRUE(fs::exists(now / "docs")) << "nothing moved";
}

// Builds just enough of a switch plan for the confirmation text. `holds_library` keeps its default
// of true, so the text is not the one about opening an empty library.
MovePlan plan_of(const char* to) {
  MovePlan p;
  p.to = to;
  p.repoint = true;
  return p;
}

TEST(ShellRelocation, TheSwitchsResultLine) {
  auto r = repointed_read(
      R"({"type":"result","to":"/l","repointed":true,"dropped_move":{"from":"/a","to":"/b","staging":"/s"}})");
  EXPECT_EQ(r.to, "/l");
  ASSERT_TRUE(r.dropped_move);
  // The home prefix is stripped and the known folder gets its display name:
  // `/home/lin/Documents/库` becomes `文档/库`. The next case lies outside the home folder and keeps
  // its full path.
  EXPECT_EQ(repoint_done_text("/home/lin/Documents/库", fs::path("/home/lin")), "已改用 文档/库 的库。");
  EXPECT_EQ(repoint_done_text("/srv/库", fs::path("/home/lin")), "已改用 /srv/库 的库。");
  EXPECT_EQ(move_confirm_body(plan_of("/home/lin/Desktop/库"), fs::path("/home/lin")),
            "以后 varo 从 桌面/库 读写您的库。只改指向，不搬也不删任何文件。");
  EXPECT_EQ(dropped_move_line(*r.dropped_move),
            "只改指向时丢掉了没做完的搬家记录：/a → /b（暂存区 /s），文件原样未动");
  EXPECT_FALSE(repointed_read(R"({"type":"result","to":"/l","dropped_move":null})").dropped_move);
  // In order: another type, no `to`, a `to` that is a number, a dropped move without `to` and
  // `staging`, and an array instead of an object. Each must throw, not yield a half-filled result.
  for (const char* bad :
       {R"({"type":"plan","to":"/l"})", R"({"type":"result"})", R"({"type":"result","to":3})",
        R"({"type":"result","to":"/l","dropped_move":{"from":"/a"}})", "[]"})
    EXPECT_THROW(repointed_read(bad), records::ReadError) << bad;
  cli::RunError shape = cli::RunError::shape("x");
  EXPECT_EQ(repoint_failure_text(shape).rfind("库的位置没有改。", 0), 0u);
  // A switch copies nothing, so its plan may leave out the counts and they stay 0. The same line
  // without `repoint` is rejected below.
  auto plan = move_plan_read(R"({"type":"plan","to":"/l","repoint":true})");
  EXPECT_TRUE(plan.repoint);
  EXPECT_EQ(plan.files, 0u);
  EXPECT_THROW(move_plan_read(R"({"type":"plan","to":"/l"})"),
               records::ReadError);  // a move needs its counts
}

TEST(ShellRelocation, ArgumentsRefusalsAndPlans) {
  EXPECT_EQ(move_to_args(std::nullopt), (std::vector<std::string>{"library", "move-to", "--default"}));
  EXPECT_EQ(move_to_args(fs::path("/d")), (std::vector<std::string>{"library", "move-to", "/d"}));
  // Each row clears the flag that decided the row before it while the later ones stay set, which
  // pins down the order of the rules. The first field is the reverse of the others: false is what
  // refuses.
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
  // Default inputs describe a known library with nothing in the way, so no refusal comes back.
  EXPECT_FALSE(move_refusal({}));
  MovePlan home, there;
  home.to_default = true;
  EXPECT_EQ(move_confirm_title(home), "把库搬回默认位置？");
  EXPECT_EQ(move_confirm_title(there), "把库搬到新位置？");
  EXPECT_EQ(move_confirm_label(there), "搬");
  // 13035 bytes divided by 1024 is about 12.73, shown as 12.7 KB. The extra keys `free` and `from`
  // do not disturb the reader.
  auto p = move_plan_read(R"({"type":"plan","to":"/d/lib","files":22,"bytes":13035,"free":1,"from":"/l"})");
  EXPECT_EQ(
      move_confirm_body(p),
      "22 个文件、12.7 KB，搬到 /d/lib。全部搬好、核对无误，才把旧位置那份移进回收站；中途不成，原样不动。");
  // A result line is no plan even though it has a `to`, and a plan without its destination is
  // refused as well.
  EXPECT_THROW(move_plan_read(R"({"type":"result","to":"/d"})"), records::ReadError);
  EXPECT_THROW(move_plan_read(R"({"type":"plan","files":1})"), records::ReadError);
}

}  // namespace
}  // namespace varo_desktop::shell
