/*
 * Runs the `library tidy` command end to end on throwaway libraries and checks both what it prints
 * and what it leaves on disk. The fixture writes a library identity before each test, the tests
 * add documents in tidy or untidy places, and every command starts through the shared environment
 * helper. Several tests are sequences in which each command depends on the state the one before it
 * left. The default-library test stands outside the fixture because it needs a folder chosen by
 * the program itself.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/library/test_library.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The check has to give this id back unchanged as library_id.
const char* kId = "3f2b6c1e-8a4d-4f0e-9b7a-2c5d8e1f0a93";

class LibraryTidyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Format 1 is the starting point: one test expects it to be still there after a run, and
    // another overwrites the file with format 3.
    lib.file(".varo/library.json", std::string(R"({"id":")") + kId + R"(","format":1})");
  }
  // Two day folders directly under docs/, the first document with an original in its source/
  // folder. A full run therefore reports 2 keyed, 2 days and 1 original, the numbers the tests
  // below expect.
  void untidy() {
    lib.doc("2021-03-04", "A", "# a\n");
    lib.file("docs/2021-03-04/A/source/a.pdf", "pdf");
    lib.doc("2022-04-05", "B", "# b\n");
  }
  std::string dir() const { return lib.root().string(); }
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
};

TEST_F(LibraryTidyEndToEnd, CheckOfATidyLibrary) {
  // The folder name is not a date, so there is no day folder to sort into years and months.
  lib.doc("项目", "Mine", "# m\n");
  auto human = env.run({"library", "tidy", dir(), "--check"});
  EXPECT_EQ(human.exit_code, 0) << human.err;
  EXPECT_EQ(human.out, "不用整理。\n");
  auto j = env.run({"library", "tidy", dir(), "--check", "--json"});
  EXPECT_EQ(
      json::parse(j.out),
      (json{{"needed", false}, {"unfinished", false}, {"library_id", kId}, {"stopped", json::array()}}));
  auto moves = env.run({"library", "tidy", dir(), "--moves", "--json"});
  // Compared as raw text, which also pins the compact form, the key order and the final newline.
  EXPECT_EQ(moves.out, "{\"moves\":0,\"type\":\"result\"}\n");
}

// The order matters: the dry run must leave the library untidy for the real run, whose moves are
// then listed, and the last two commands show that nothing is left to do.
TEST_F(LibraryTidyEndToEnd, DryRunThenRun) {
  untidy();
  auto check = env.run({"library", "tidy", dir(), "--check"});
  EXPECT_EQ(check.out, "库里还有要整理的地方，可以运行 `varo library tidy <库目录>` 整理。\n");

  auto dry = env.run({"library", "tidy", dir(), "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("将会补上条目信息：2 处\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("将会把日期文件夹按年、月分好：2 处\n"), std::string::npos) << dry.out;
  // Neither closing line of a real run may appear, or a preview could be taken for a finished
  // tidy.
  EXPECT_EQ(dry.out.find("还有上面这些没整理"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("整理完了"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("这是预演，什么都没动；去掉 --dry-run 才会整理。\n"), std::string::npos) << dry.out;
  // The original is still at its old path, so the preview moved nothing.
  EXPECT_TRUE(fs::exists(lib.docs() / "2021-03-04/A/source/a.pdf"));
  auto dry_json = testing::json_lines(env.run({"library", "tidy", dir(), "--dry-run", "--json"}).out);
  ASSERT_FALSE(dry_json.empty());
  for (const auto& l : dry_json) {
    EXPECT_NE(l["type"], "progress");
    EXPECT_NE(l["type"], "move");
  }
  EXPECT_EQ(dry_json.back()["dry_run"], true);

  auto run = env.run({"library", "tidy", dir(), "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto lines = testing::json_lines(run.out);
  std::vector<int> steps;
  size_t moves = 0;
  for (const auto& l : lines) {
    if (l["type"] == "progress") steps.push_back(l["step"]);
    if (l["type"] == "move") ++moves;
  }
  // Each step is reported once and in order, up to the 5 that every progress line gives as its
  // total.
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5}));
  const json& result = lines.back();
  EXPECT_EQ(result["type"], "result");
  EXPECT_EQ(result["done"], true) << run.out;
  EXPECT_EQ(result["keyed"], 2);
  EXPECT_EQ(result["originals"], 1);
  EXPECT_EQ(result["days"], 2);
  // Compared with the move lines counted above, so the total and the list cannot drift apart.
  EXPECT_EQ(result["moves"], moves);
  // A day goes below its year and month: 2021-03-04 becomes 2021/2021-03/2021-03-04.
  EXPECT_TRUE(fs::exists(lib.docs() / "2021/2021-03/2021-03-04/A/A.md"));
  EXPECT_TRUE(fs::exists(lib.docs() / "2022/2022-04/2022-04-05/B/B.md"));

  // A separate process lists the moves, so they must have been kept on disk. The day folder
  // appears as one move of the whole folder.
  auto listed = env.run({"library", "tidy", dir(), "--moves"});
  EXPECT_NE(listed.out.find((lib.docs() / "2021-03-04").string() + " → " +
                            (lib.docs() / "2021/2021-03/2021-03-04").string() + "\n"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(env.run({"library", "tidy", dir(), "--check"}).out, "不用整理。\n");
  // With nothing left to do all counts are zero, so the closing line is the whole output.
  auto again = env.run({"library", "tidy", dir()});
  EXPECT_EQ(again.out, "整理完了，文件一个没删（移进回收站的都能找回）。\n");
}

TEST_F(LibraryTidyEndToEnd, WhatTheTidyLeavesAloneIsShownAndKeepsTheLayoutFormat) {
  // The name has the shape of a date, but February has no 30th day.
  lib.doc("2024-02-30", "Odd", "# o\n");
  const std::string folder = (lib.docs() / "2024-02-30").string();
  const std::string warn = "⚠️  没有动：" + folder + "（文件夹名像日期，但不是真的日期，没有动）\n";
  auto check = env.run({"library", "tidy", dir(), "--check"});
  // The verdict comes first and the warning after it, since a folder that cannot be moved does not
  // make a tidy needed.
  EXPECT_EQ(check.out, "不用整理。\n" + warn);
  auto run = env.run({"library", "tidy", dir()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, warn + "还有上面这些没整理，处理好之后再运行一次。\n");
  EXPECT_EQ(json::parse(platform::read_file(lib.root() / ".varo/library.json"))["format"], 1);
  EXPECT_TRUE(fs::exists(lib.docs() / "2024-02-30/Odd/Odd.md"));
}

TEST_F(LibraryTidyEndToEnd, KilledRunIsFinishedByTheNextOne) {
  untidy();
  env.env["VARO_TEST_KILL_AT_TIDY_STEP"] = "day";
  auto killed = env.run({"library", "tidy", dir()});
  // Left set, the variable would stop the finishing run at the same step.
  env.env.erase("VARO_TEST_KILL_AT_TIDY_STEP");
  EXPECT_EQ(killed.exit_code, 137) << killed.err;
  // This file is the trace of the run that was cut short; it has to be gone once the next run has
  // finished.
  EXPECT_TRUE(fs::exists(lib.root() / ".varo/tidy.json"));
  EXPECT_EQ(env.run({"library", "tidy", dir(), "--check"}).out,
            "上次整理没做完，运行 `varo library tidy <库目录>` 接着做完。\n");
  // Other changes to the library are refused as well while a tidy is half done.
  auto refused =
      env.run({"library", "move", dir(), (lib.docs() / "2022-04-05/B").string(), "--to", "", "--json"});
  EXPECT_NE(refused.out.find("tidy_unfinished"), std::string::npos) << refused.out;

  auto finish = env.run({"library", "tidy", dir()});
  EXPECT_EQ(finish.exit_code, 0) << finish.err;
  EXPECT_NE(finish.out.find("整理完了"), std::string::npos) << finish.out;
  EXPECT_FALSE(fs::exists(lib.root() / ".varo/tidy.json"));
  EXPECT_TRUE(fs::exists(lib.docs() / "2021/2021-03/2021-03-04/A/A.md"));
  EXPECT_TRUE(fs::exists(lib.docs() / "2022/2022-04/2022-04-05/B/B.md"));
}

TEST_F(LibraryTidyEndToEnd, LocksKeepOtherWorkApart) {
  untidy();
  {
    // A conversion or import holds the library lock shared.
    auto writer =
        platform::FileLock::try_acquire(lib.root() / ".varo/tidy.lock", platform::FileLock::Mode::Shared);
    // Without the lock in hand the refusal below would prove nothing. The block ends its life
    // before the next part, so that the second refusal can come from the relocation lock alone.
    ASSERT_TRUE(writer);
    auto r = env.run({"library", "tidy", dir()});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("这个库正在被使用（有转换、导入在进行，或另一个整理在跑），等它们结束再整理"),
              std::string::npos)
        << r.err;
  }
  {
    // A relocation of the same account holds the profile's relocation lock.
    const fs::path lock = env.root() / "profiles/default/library-move.lock";
    // The lock is taken before any run has made the profile folder, so the test has to create it.
    fs::create_directories(lock.parent_path());
    auto moving = platform::FileLock::try_acquire(lock);
    ASSERT_TRUE(moving);
    auto r = env.run({"library", "tidy", dir()});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("这个账号下有库正在整理或换位置，这次没有整理，等它做完再试。"), std::string::npos)
        << r.err;
    // In JSON mode the error code is looked for on standard output, not on standard error.
    auto j = env.run({"library", "tidy", dir(), "--json"});
    EXPECT_NE(j.out.find("move_busy"), std::string::npos) << j.out << j.err;
  }
  // Both refusals came before any work: the original has not moved and no unfinished tidy was
  // recorded.
  EXPECT_TRUE(fs::exists(lib.docs() / "2021-03-04/A/source/a.pdf"));
  EXPECT_FALSE(fs::exists(lib.root() / ".varo/tidy.json"));
}

TEST_F(LibraryTidyEndToEnd, NewerLayoutIsRefusedByEveryMode) {
  lib.file(".varo/library.json", std::string(R"({"id":")") + kId + R"(","format":3})");
  // The empty last entry is the plain run without a mode flag.
  for (const auto& mode :
       std::vector<std::vector<std::string>>{{"--check"}, {"--moves"}, {"--dry-run"}, {}}) {
    std::vector<std::string> args = {"library", "tidy", dir()};
    args.insert(args.end(), mode.begin(), mode.end());
    auto r = env.run(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("这个库是新版 varo 整理过的（格式 3）"), std::string::npos) << r.err;
  }
}

TEST(LibraryTidyDefaultLibrary, CheckGivesItItsDocsFolder) {
  testing::VaroEnv env;
  fs::create_directories(env.root() / "profiles/default");
  // The token makes this a signed-in account, which the default library's special treatment
  // depends on.
  platform::write_replace(env.root() / "profiles/default/config.toml", "[auth]\naccess_token = \"tok\"\n");
  auto where = env.run({"library", "where"});
  ASSERT_EQ(where.exit_code, 0) << where.err;
  std::string text = where.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const fs::path root = text;
  // The folder must lack docs/ beforehand, or the check would have nothing to create.
  ASSERT_FALSE(fs::exists(root / "docs")) << root;
  auto r = env.run({"library", "tidy", root.string(), "--check"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "不用整理。\n");
  EXPECT_TRUE(fs::is_directory(root / "docs"));
  // Any other folder without docs/ is no library.
  auto other = env.run({"library", "tidy", env.work().string(), "--check"});
  EXPECT_NE(other.err.find("不是库（没有 docs/ 文件夹，或它是软链）"), std::string::npos) << other.err;
}

}  // namespace
}  // namespace varo::cli
