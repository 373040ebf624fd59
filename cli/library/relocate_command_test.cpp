/*
 * Runs the `library move-to` command on a small library in a temporary profile and checks its
 * output, the files on disk and the recorded place. MoveSetup builds the library and wraps the
 * runs; the recorded place is read back through `library where`, so the tests see what a later
 * command would see. Refusals are compared by the code of the final JSON error line. Interrupted
 * moves are made by an environment variable that ends the process at a named step, after which a
 * second run has to finish or undo the work.
 */
#include "cli/library/relocate_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/pipe_child.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates missing parent folders and replaces a file that exists, so it can also rewrite the
// config or plant a journal.
void relocate_put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A signed-in profile whose library lives at work/lib/vault.
struct MoveSetup {
  // Must stay the first member: the paths below are initialised from it, and members are
  // initialised in the order they are declared.
  testing::VaroEnv env;
  fs::path lib = env.work() / "lib" / "vault";
  fs::path config = env.root() / "profiles/default/config.toml";
  fs::path journal = env.root() / "profiles/default/library-move.json";
  // Three files of 11, 4 and 4 bytes, 19 in all; the plan test relies on this sum. The folder
  // `new` is made empty as the usual target.
  MoveSetup() {
    relocate_put(lib / ".varo/library.json", "{\"id\":\"L1\"}");
    relocate_put(lib / "docs/2024-03-01/A/A.md", "# A\n");
    relocate_put(lib / "cards/c.md", "card");
    record(lib);
    fs::create_directories(env.work() / "new");
  }
  // Rewrites the whole config, so sign-in and library place are given together each time.
  void record(const fs::path& p) const {
    relocate_put(config, "[auth]\naccess_token = \"tok\"\n[account]\nvault_dir = \"" + p.string() + "\"\n");
  }
  testing::RunResult move(std::vector<std::string> args) const {
    args.insert(args.begin(), {"library", "move-to"});
    return env.run(args);
  }
  // The exit code check does not end the test, so after a failed run the list may be empty; look
  // at its size before taking a line.
  std::vector<json> lines(const std::vector<std::string>& args) const {
    auto r = move(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return testing::json_lines(r.out);
  }
  std::string recorded() const {
    auto r = env.run({"library", "where", "--json"});
    return json::parse(r.out).at("path");
  }
  bool pending() const { return json::parse(env.run({"library", "where", "--json"}).out).at("pending"); }
};

// Without an error line the whole output is returned in place of a code, so a failing comparison
// shows what the command really said.
std::string error_code_of(const testing::RunResult& r) {
  auto lines = testing::json_lines(r.out);
  if (lines.empty() || lines.back().value("type", "") != "error")
    return "(no error line: " + r.out + r.err + ")";
  return lines.back().value("code", "");
}

TEST(LibraryMoveTo, SpaceNeededIsTheTotalAndATenth) {
  EXPECT_EQ(relocation_space_need(1000), 1100u);
  EXPECT_EQ(relocation_space_need(0), 0u);
  // 90 / 100 rounds down to 0, so a total below ten bytes gets nothing extra.
  EXPECT_EQ(relocation_space_need(9), 9u);
  // The sum would pass the largest 64-bit value, and the result stays at that value instead of
  // wrapping round.
  EXPECT_EQ(relocation_space_need(std::numeric_limits<uint64_t>::max() - 5),
            std::numeric_limits<uint64_t>::max());
}

TEST(LibraryMoveTo, RefusesTargetsItCannotMoveTo) {
  struct Case {
    const char* name;
    // A function and not a fixed string, because the paths are known only once the setup of that
    // case exists.
    std::function<std::string(const MoveSetup&)> parent;  // prepares and names PARENT
    const char* code;
  };
  const Case cases[] = {
      {"same place", [](const MoveSetup& s) { return (s.env.work() / "lib").string(); }, "same_location"},
      {"the library itself", [](const MoveSetup& s) { return s.lib.string() + "/"; }, "picked_library"},
      {"inside the library", [](const MoveSetup& s) { return (s.lib / "docs").string(); }, "nested"},
      {"missing", [](const MoveSetup& s) { return (s.env.work() / "nowhere").string(); }, "target_missing"},
      {"a file",
       [](const MoveSetup& s) {
         relocate_put(s.env.work() / "f", "x");
         return (s.env.work() / "f").string();
       },
       "target_missing"},
      {"inside another library",
       [](const MoveSetup& s) {
         // The marker lies two levels above the chosen folder, so the search has to climb past
         // docs to find it.
         relocate_put(s.env.work() / "other/.varo/library.json", "{}");
         fs::create_directories(s.env.work() / "other/docs/x");
         return (s.env.work() / "other/docs/x").string();
       },
       "inside_library"},
      {"leftover staging folder",
       [](const MoveSetup& s) {
         // The staging name is the prefix .varo-moving- followed by the name of the library
         // folder, vault.
         fs::create_directories(s.env.work() / "new/.varo-moving-vault");
         return (s.env.work() / "new").string();
       },
       "target_exists"},
      {"name taken",
       [](const MoveSetup& s) {
         // Even an empty folder of that name counts as taken; the library is not merged into it.
         fs::create_directories(s.env.work() / "new/vault");
         return (s.env.work() / "new").string();
       },
       "target_exists"},
      {"link inside the library",
       [](const MoveSetup& s) {
         // The target is fine here. The link is below the library's root, so the check of whether
         // the root itself is a link does not cover it.
         fs::create_directory_symlink(s.lib / "cards", s.lib / "docs/linked");
         return (s.env.work() / "new").string();
       },
       "symlink"},
      {"library inside the library",
       [](const MoveSetup& s) {
         // No profile records this inner library, so it has to be found by its marker inside the
         // folder being moved.
         relocate_put(s.lib / "docs/inner/.varo/library.json", "{}");
         return (s.env.work() / "new").string();
       },
       "holds_library"},
  };
  // Every case gets a fresh setup, as some leave folders behind. -y asks for a real move, so what
  // stops it is the refusal and not a missing confirmation; the absent journal shows that no
  // relocation had begun.
  for (const auto& c : cases) {
    MoveSetup s;
    const std::string parent = c.parent(s);
    auto r = s.move({parent, "--json", "-y"});
    EXPECT_NE(r.exit_code, 0) << c.name;
    EXPECT_EQ(error_code_of(r), c.code) << c.name;
    EXPECT_FALSE(fs::exists(s.journal)) << c.name;
    EXPECT_EQ(s.recorded(), s.lib.string()) << c.name;
    EXPECT_TRUE(fs::exists(s.lib / "docs/2024-03-01/A/A.md")) << c.name;
  }
}

// The library is at a/vault/vault and is to move to a, where the name vault is taken by the folder
// around it. The answer depends on what else that folder holds.
TEST(LibraryMoveTo, OuterFolderOfTheSameName) {
  for (bool extra : {false, true}) {
    MoveSetup s;
    const fs::path outer = s.env.work() / "a" / "vault";
    fs::create_directories(outer);
    fs::rename(s.lib, outer / "vault");
    // This file is ignored when the outer folder is examined; notes.txt is not, and turns the
    // answer into target_exists.
    relocate_put(outer / ".DS_Store", "x");
    if (extra) relocate_put(outer / "notes.txt", "x");
    // The library was renamed by hand, so the config has to follow before the command can find it.
    s.record(outer / "vault");
    // Run without -y: the refusals apply to a plan as well.
    auto r = s.move({(s.env.work() / "a").string(), "--json"});
    EXPECT_EQ(error_code_of(r), extra ? "target_exists" : "into_outer");
  }
}

TEST(LibraryMoveTo, PlanTouchesNothing) {
  MoveSetup s;
  // Not a complete journal, and it need not be: a plan looks only at whether the file exists and
  // does not read it.
  relocate_put(s.journal, "{\"from\":\"/x\"}");  // an earlier move left this behind
  auto human = s.move({(s.env.work() / "new").string()});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  EXPECT_EQ(human.out, "可以搬：4 个文件、19 字节，从 " + s.lib.string() + " 搬到 " +
                           (s.env.work() / "new/vault").string() +
                           "\n上次换位置没收完尾，真搬时会先收拾\n确认要搬就加 --yes\n");
  // --dry-run wins over -y, and the hint to add --yes is left out because the user asked for a
  // plan.
  auto dry = s.move({(s.env.work() / "new").string(), "--dry-run", "-y"});
  EXPECT_EQ(dry.out.find("确认要搬就加 --yes"), std::string::npos) << dry.out;
  auto j = s.lines({(s.env.work() / "new").string(), "--json"});
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["type"], "plan");
  EXPECT_EQ(j[0]["files"], 4);  // the library's lock file is copied too
  // 11 + 4 + 4 bytes from the setup; the fourth file, the lock, adds none.
  EXPECT_EQ(j[0]["bytes"], 19);
  EXPECT_EQ(j[0]["pending"], true);
  EXPECT_TRUE(j[0]["free"].is_number());
  // Nothing moved, nothing cleaned, nothing left in the target.
  EXPECT_TRUE(fs::exists(s.journal));
  // The write probe runs for a plan too, so this also shows that its file was removed.
  EXPECT_TRUE(fs::is_empty(s.env.work() / "new"));
  EXPECT_EQ(s.recorded(), s.lib.string());
}

TEST(LibraryMoveTo, MovesAndRetiresTheOldFolder) {
  MoveSetup s;
  auto j = s.lines({(s.env.work() / "new").string(), "--json", "-y"});
  ASSERT_FALSE(j.empty());
  // Progress lines come first and the result is the last line.
  const json& result = j.back();
  EXPECT_EQ(result["type"], "result");
  EXPECT_EQ(result["to"], (s.env.work() / "new/vault").string());
  EXPECT_TRUE(result["leftover"].is_null());
  EXPECT_EQ(result["files"], 4);
  bool copy_line = false, verify_line = false;
  for (const auto& l : j) {
    if (l["type"] != "progress") continue;
    copy_line = copy_line || l["phase"] == "copy";
    verify_line = verify_line || l["phase"] == "verify";
  }
  // Small as the library is, both phases must show up: the closing line of a phase is exempt from
  // the 100 ms limit.
  EXPECT_TRUE(copy_line && verify_line);
  EXPECT_EQ(platform::read_file(s.env.work() / "new/vault/docs/2024-03-01/A/A.md"), "# A\n");
  EXPECT_FALSE(fs::exists(s.env.work() / "new/vault/.varo-moving"));
  EXPECT_FALSE(fs::exists(s.lib));
  // The old folder went to the trash with its content, which is why leftover is null above.
  EXPECT_TRUE(fs::exists(s.env.dir() / "xdg/data/Trash/files/vault/cards/c.md"));
  EXPECT_EQ(s.recorded(), (s.env.work() / "new/vault").string());
  EXPECT_FALSE(s.pending());
  // Back again, human lines.
  auto back = s.move({(s.env.work() / "lib").string(), "-y"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  // Without --json no progress is printed, so the result is the entire output.
  EXPECT_EQ(back.out, "库已搬到 " + s.lib.string() + "\n");
  EXPECT_EQ(s.recorded(), s.lib.string());
}

TEST(LibraryMoveTo, DefaultPlaceIsBesideTheDefaultLibrary) {
  MoveSetup s;
  // The default library folder is ~/varo/vault001; its parent is made when missing.
  auto plan = s.lines({"--default", "--json"});
  ASSERT_EQ(plan.size(), 1u);
  // The folder keeps its own name, vault; only the parent is taken from the default place.
  EXPECT_EQ(plan[0]["to"], (s.env.home() / "varo/vault").string());
  EXPECT_TRUE(fs::is_directory(s.env.home() / "varo"));
  auto moved = s.lines({"--default", "--json", "-y"});
  EXPECT_EQ(moved.back()["to"], (s.env.home() / "varo/vault").string());
  EXPECT_EQ(s.recorded(), (s.env.home() / "varo/vault").string());
  // Neither PARENT nor --default: the command says what it needs.
  auto none = s.move({});
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE(none.err.find("要给新位置，或者 --default"), std::string::npos) << none.err;
}

// Two moments are tried: before the new place is recorded the move is undone, after that it is
// kept. The variable is erased before the next run, which would otherwise be killed at the same
// step.
TEST(LibraryMoveTo, KilledRunsAreFinishedOrUndoneByTheNextRun) {
  {
    MoveSetup s;  // killed with the copy half made: rolled back, then moved
    s.env.env["VARO_TEST_KILL_AT_RELOCATE_STEP"] = "staged";
    auto killed = s.move({(s.env.work() / "new").string(), "--json", "-y"});
    EXPECT_EQ(killed.exit_code, 137);
    EXPECT_TRUE(fs::exists(s.env.work() / "new/.varo-moving-vault/.varo-moving"));
    // `pending` comes from the journal the killed run left behind.
    EXPECT_TRUE(s.pending());
    s.env.env.erase("VARO_TEST_KILL_AT_RELOCATE_STEP");
    // Without --yes nothing is cleaned up, so the half-made copy is in the way.
    EXPECT_EQ(error_code_of(s.move({(s.env.work() / "new").string(), "--json"})), "target_exists");
    EXPECT_TRUE(fs::exists(s.env.work() / "new/.varo-moving-vault"));
    // With -y the same command recovers first and then moves, so its output opens with the
    // recovered line and ends with the result.
    auto j = s.lines({(s.env.work() / "new").string(), "--json", "-y"});
    ASSERT_GE(j.size(), 2u);
    EXPECT_EQ(j[0], (json{{"type", "recovered"}, {"recovered", "rolled_back"}, {"from", s.lib.string()}}));
    EXPECT_EQ(j.back()["type"], "result");
    EXPECT_EQ(s.recorded(), (s.env.work() / "new/vault").string());
    EXPECT_FALSE(fs::exists(s.env.work() / "new/.varo-moving-vault"));
  }
  {
    MoveSetup s;  // killed after the new place was recorded: the old one is reported
    s.env.env["VARO_TEST_KILL_AT_RELOCATE_STEP"] = "recorded";
    EXPECT_EQ(s.move({(s.env.work() / "new").string(), "-y"}).exit_code, 137);
    s.env.env.erase("VARO_TEST_KILL_AT_RELOCATE_STEP");
    // The config already names the new place, so recovery has to go forward and not back.
    EXPECT_EQ(s.recorded(), (s.env.work() / "new/vault").string());
    // --recover returns before a target is looked for, so no PARENT is given.
    auto r = s.move({"--recover"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "上次换位置已搬到 " + (s.env.work() / "new/vault").string() + "，旧位置那份还留在 " +
                         s.lib.string() + "，确认新位置没问题后可自己删\n");
    EXPECT_FALSE(fs::exists(s.env.work() / "new/vault/.varo-moving"));
    // The old folder is reported and left for the user to delete.
    EXPECT_TRUE(fs::exists(s.lib / "cards/c.md"));
    EXPECT_FALSE(s.pending());
    // The first recovery used up the journal, so a second finds nothing to do and still prints its
    // one JSON line.
    auto again = s.lines({"--recover", "--json"});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], (json{{"type", "recovered"}, {"recovered", "nothing"}}));
  }
}

TEST(LibraryMoveTo, OneRelocationAtATime) {
  MoveSetup s;
  // The test process holds the same lock file the command derives from its journal path, and keeps
  // it until the test ends. The command does not wait but fails at once.
  auto lock = platform::FileLock::acquire(s.env.root() / "profiles/default/library-move.lock");
  auto r = s.move({(s.env.work() / "new").string(), "--json", "-y"});
  EXPECT_EQ(error_code_of(r), "move_busy");
  EXPECT_EQ(s.recorded(), s.lib.string());
}

TEST(LibraryMoveTo, UnwritableTargetLeavesNoProbe) {
  // The superuser may write despite the mode bits, so the refusal could not be seen.
  if (platform::running_as_admin()) GTEST_SKIP() << "permissions do not bind the superuser";
  MoveSetup s;
  const fs::path ro = s.env.work() / "ro";
  fs::create_directories(ro);
  // Still readable and enterable, so the folder passes the checks before the write probe and fails
  // at the probe itself.
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = s.move({ro.string(), "--json"});
  fs::permissions(ro, fs::perms::owner_all);
  EXPECT_EQ(error_code_of(r), "not_writable");
  EXPECT_TRUE(fs::is_empty(ro));
}

TEST(LibraryMoveTo, RepointOnlyChangesTheRecord) {
  MoveSetup s;
  // The library is still in its recorded place, and that is refused before the target is examined.
  auto still = s.move({"--repoint", s.lib.string(), "--json", "-y"});
  EXPECT_EQ(error_code_of(still), "current_is_library");
  // Moved by hand: pointing at a folder that is no library is refused.
  const fs::path moved = s.env.work() / "elsewhere" / "vault";
  fs::create_directories(moved.parent_path());
  // Takes the library away from its recorded place, which is what repointing requires.
  fs::rename(s.lib, moved);
  // This folder contains the library but has no docs folder of its own, so it is one level too
  // high.
  EXPECT_EQ(error_code_of(s.move({"--repoint", (s.env.work() / "elsewhere").string(), "--json", "-y"})),
            "not_a_library");
  auto plan = s.move({"--repoint", moved.string()});
  EXPECT_EQ(plan.out, "可以把库的位置从 " + s.lib.string() + " 改成 " + moved.string() +
                          "，只改指向、不搬也不删任何文件\n确认要改就加 --yes\n");
  // Without --yes only the plan was printed and the record still names the old place.
  EXPECT_EQ(s.recorded(), s.lib.string());
  // A half-done move of the old place is set aside, its files untouched.
  relocate_put(s.journal, json{{"from", s.lib.string()},
                               {"to", "/t/vault"},
                               {"staging", "/t/.varo-moving-vault"},
                               {"token", "1-2"},
                               {"files", 1},
                               {"bytes", 1}}
                              .dump());
  auto j = s.lines({"--repoint", moved.string(), "--json", "-y"});
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["repointed"], true);
  // /t/vault need not exist: the dropped move is reported from the journal text alone.
  EXPECT_EQ(j[0]["dropped_move"]["to"], "/t/vault");
  EXPECT_EQ(s.recorded(), moved.string());
  EXPECT_FALSE(fs::exists(s.journal));
  bool archived = false;
  // The name ends in a token that differs from run to run, so only its beginning is compared.
  for (const auto& e : fs::directory_iterator(s.journal.parent_path()))
    archived = archived || e.path().filename().string().rfind("library-move.json.dropped-", 0) == 0;
  EXPECT_TRUE(archived);
}

}  // namespace
}  // namespace varo::cli
