/*
 * Runs the library editing commands end to end and checks exit codes, JSON or human output, and
 * the files left on disk. The fixture lays out a small library for most tests, while the kill test
 * builds a new one for each case, because each case leaves the folder in a different state. JSON
 * runs go through `run_json`, which treats a refusal as a normal answer, so those checks read the
 * `reason` field. Steps inside a test often build on the files earlier steps left, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/library/test_library.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// gtest builds a new fixture for each test, so a move or trash in one test doesn't show in the
// next. The layout has one document in a date folder, one in a project folder, a card citing the
// second, and an empty project folder.
class LibraryEditEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // `doc` returns the path of the Markdown file, here docs/2026-10-01/Paper/Paper.md, so the
    // document's own folder is `paper.parent_path()`.
    paper = lib.doc("2026-10-01", "Paper", "---\ntitle: P\n---\n# P\n", "{\"id\":\"K1\"}");
    lib.doc("项目A", "Note", "# N\n", "{\"id\":\"K2\"}");
    // The source path is written without quotes. A rewritten entry comes back quoted, so the
    // comparisons below can tell a rewritten card from an untouched one.
    lib.file("cards/c.md", "---\nsources:\n  - docs/项目A/Note/Note.md\n---\n卡片\n");
    // The target must exist beforehand: a move into a folder that isn't there is refused with
    // `no_such_folder`.
    lib.folder("docs/项目B");
  }
  // Expects exit code 0 even when the command refuses, since with --json the refusal is carried in
  // the answer. The check is EXPECT because ASSERT can't be used in a function that returns a
  // value; output that isn't JSON then makes the parse throw.
  json run_json(std::vector<std::string> args) {
    args.push_back("--json");
    auto r = env.run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
  }
  // Follows the freedesktop trash layout, where trashed files lie in Trash/files under the user's
  // data folder.
  fs::path trash() const { return env.dir() / "xdg/data/Trash/files"; }
  std::string dir() const { return lib.root().string(); }
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
  fs::path paper;
};

// One good and one missing path go in together. Results keep the order of the arguments, and the
// missing path doesn't stop the other from being trashed.
TEST_F(LibraryEditEndToEnd, TrashReportsEachPath) {
  const std::string missing = (lib.docs() / "gone.md").string();
  auto j = run_json({"library", "trash", dir(), paper.string(), missing});
  ASSERT_EQ(j["results"].size(), 2u);
  EXPECT_EQ(j["results"][0]["ok"], true);
  // Naming the Markdown file trashes the folder around it, so the reported path is
  // docs/2026-10-01/Paper and the trash receives Paper/Paper.md.
  EXPECT_EQ(j["results"][0]["trashed"], json::array({paper.parent_path().string()}));
  EXPECT_EQ(j["results"][1]["ok"], false);
  EXPECT_EQ(j["results"][1]["reason"], "not_found");
  EXPECT_TRUE(j["results"][1]["error"].is_string());
  EXPECT_FALSE(fs::exists(paper.parent_path()));
  EXPECT_TRUE(fs::exists(trash() / "Paper" / "Paper.md"));

  // A card is a single file with no folder of its own, so here the file itself is reported and the
  // folder `cards` isn't.
  const fs::path card = lib.root() / "cards" / "c.md";
  auto human = env.run({"library", "trash", dir(), card.string(), missing});
  // Without --json a single failed path makes the exit code nonzero, although the card was
  // trashed. The success goes to stdout, the failure and the count of failures to stderr.
  EXPECT_NE(human.exit_code, 0);
  EXPECT_EQ(human.out, "已移到回收站：" + card.string() + "\n");
  EXPECT_NE(human.err.find("✗ " + missing + "：找不到"), std::string::npos) << human.err;
  EXPECT_NE(human.err.find("1 份没有成"), std::string::npos) << human.err;
}

// The same document is moved on from place to place, so each step starts from the path the one
// before it left.
TEST_F(LibraryEditEndToEnd, MoveRewritesCardsAndRefusesDatedFolders) {
  const fs::path note = lib.docs() / "项目A/Note/Note.md";
  // The slashes around the target are dropped: "/项目B/" means docs/项目B, not a path from the root of
  // the disk.
  auto moved = run_json({"library", "move", dir(), note.string(), "--to", "/项目B/"});
  ASSERT_EQ(moved["results"][0]["ok"], true) << moved.dump();
  const fs::path now = lib.docs() / "项目B/Note/Note.md";
  EXPECT_EQ(moved["results"][0]["to"], now.string());
  EXPECT_TRUE(fs::exists(now));
  EXPECT_EQ(platform::read_file(lib.root() / "cards/c.md"),
            "---\nsources:\n  - \"docs/项目B/Note/Note.md\"\n---\n卡片\n");

  // Already there: nothing moves.
  auto same = run_json({"library", "move", dir(), now.string(), "--to", "项目B"});
  // A document already in the target folder is reported at its present path, and its own folder
  // doesn't count as a taken name.
  EXPECT_EQ(same["results"][0]["to"], now.string());

  // Into the top of docs.
  auto top = run_json({"library", "move", dir(), now.string(), "--to", ""});
  // An empty target stands for docs itself. The document now lies at docs/Note/Note.md, which is
  // where the refused cases below start from.
  EXPECT_EQ(top["results"][0]["to"], (lib.docs() / "Note/Note.md").string());

  // Prepares a year, a month and a day folder: the year and the month are refused as targets,
  // while the day is accepted at the end.
  lib.archive_year("2025");
  lib.folder("docs/2025/2025-03/2025-03-04");
  // A second document named Note in 项目B makes the name clash that the last refused case expects.
  lib.doc("项目B", "Note", "another");
  struct Case {
    std::string to;
    std::string reason;
  };
  const std::vector<Case> refused = {
      {"2025", "dated_folder"},    {"2025/2025-03", "dated_folder"}, {"nowhere", "no_such_folder"},
      {"../x", "outside_library"}, {"项目B", "doc_name_taken"},
  };
  for (const auto& c : refused) {
    // Names the document by its folder instead of its Markdown file; both forms are accepted.
    // Since these moves are refused, the document stays at docs/Note and can serve the next case.
    auto j = run_json({"library", "move", dir(), (lib.docs() / "Note").string(), "--to", c.to});
    EXPECT_EQ(j["results"][0]["reason"], c.reason) << c.to << j.dump();
  }
  auto day =
      run_json({"library", "move", dir(), (lib.docs() / "Note").string(), "--to", "2025/2025-03/2025-03-04"});
  EXPECT_EQ(day["results"][0]["ok"], true) << day.dump();
}

// The paths `library list` prints (relative to the library's docs folder) are taken back as they are.
TEST_F(LibraryEditEndToEnd, PathsAsTheListingPrintsThemAreAccepted) {
  auto listed = run_json({"library", "list", dir()});
  std::string rel;
  for (const auto& d : listed["docs"])
    if (d["path"].get<std::string>().find("Note.md") != std::string::npos) rel = d["path"];
  // Paths in the listing start below docs, so there is no "docs/" in front. Stopping here keeps an
  // empty `rel` from reaching the move.
  ASSERT_EQ(rel, "项目A/Note/Note.md") << listed.dump();
  auto moved = run_json({"library", "move", dir(), rel, "--to", "项目B"});
  ASSERT_EQ(moved["results"][0]["ok"], true) << moved.dump();
  EXPECT_TRUE(fs::exists(lib.docs() / "项目B/Note/Note.md"));
  // A path from the library's own folder works too; one from the current folder still wins.
  auto again = run_json({"library", "move", dir(), "docs/项目B/Note/Note.md", "--to", "项目A"});
  EXPECT_EQ(again["results"][0]["ok"], true) << again.dump();
  auto gone = run_json({"library", "trash", dir(), "no/such.md"});
  // A relative path that leads nowhere is a failed entry in the results, not a failed command,
  // since `run_json` still expects exit code 0.
  EXPECT_EQ(gone["results"][0]["ok"], false);
}

TEST_F(LibraryEditEndToEnd, MoveRefusedWhileTidyUnfinished) {
  // The presence of this file is enough to block a move, even with an empty object in it. The
  // document must stay where it was.
  lib.file(".varo/tidy.json", "{}");
  auto r = env.run({"library", "move", dir(), (lib.docs() / "项目A/Note").string(), "--to", "项目B"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(fs::exists(lib.docs() / "项目A/Note/Note.md"));
  EXPECT_NE(r.err.find("tidy"), std::string::npos) << r.err;
}

// The cases run in order against one library, and the last one needs the folder made by the case
// before it.
TEST_F(LibraryEditEndToEnd, MkdirRules) {
  lib.archive_year("2025");
  lib.folder("docs/2025/2025-03");
  struct Case {
    std::vector<std::string> args;
    // Without a value the folder must be created, and `made` then gives its path below docs. With
    // a value the answer must carry that reason and a null path.
    std::optional<std::string> reason;
    std::string made;
  };
  // A date name is refused at the top of docs but allowed inside a project: "2026-10-31" fails
  // alone and works with --in 项目B. An ordinary name inside a month folder is refused with the same
  // reason, `dated_name`.
  const std::vector<Case> cases = {
      {{"2026-10-31"}, "dated_name", ""},
      {{"2031"}, "dated_name", ""},
      {{"2026-10-31", "--in", "项目B"}, std::nullopt, "项目B/2026-10-31"},
      {{"x", "--in", "2025/2025-03"}, "dated_name", ""},
      {{".dot"}, "name_slash", ""},
      {{"end."}, "name_dot_end", ""},
      {{"x", "--in", "nowhere"}, "no_such_folder", ""},
      {{"x", "--in", "../docs"}, "outside_library", ""},
      {{"新的", "--in", "/项目B/"}, std::nullopt, "项目B/新的"},
      {{"新的", "--in", "项目B"}, "folder_exists", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"library", "mkdir", dir()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto j = run_json(args);
    if (c.reason) {
      EXPECT_EQ(j["reason"], *c.reason) << j.dump();
      EXPECT_TRUE(j["path"].is_null());
    } else {
      EXPECT_EQ(j["path"], (lib.docs() / c.made).string()) << j.dump();
      EXPECT_TRUE(fs::is_directory(lib.docs() / c.made));
    }
  }
  EXPECT_FALSE(fs::exists(lib.docs() / "2026-10-31"));
  EXPECT_FALSE(fs::exists(lib.docs() / "2031"));
}

// Every file below the folder with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    // Bookkeeping under .varo changes with the commands and would spoil the comparison. The
    // iterator still walks into it, but paths below it begin with the same prefix and are skipped
    // too.
    if (rel.rfind(".varo", 0) == 0) continue;
    // Folders get an entry of their own, so an empty folder that was lost or left behind also
    // shows up as a difference.
    out[rel] = it->is_directory() ? "<dir>" : platform::read_file(it->path());
  }
  return out;
}

// Stops a folder rename at five points and lets the next command clean up. Before the commit the
// library must return to its old state; from the commit on the rename must be complete.
TEST(LibraryEditKill, KilledRenameIsUndoneOrFinishedByTheNextCommand) {
  struct Case {
    const char* step;
    bool finished;  // the kill came after the commit
  };
  const std::vector<Case> cases = {
      {"journal", false}, {"rename", false}, {"files", false}, {"commit", true}, {"forward", true},
  };
  for (const auto& c : cases) {
    library::testing::TestLibrary lib;
    testing::VaroEnv env;
    // The document names its own PDF by a path inside the renamed folder, so the rename has to
    // rewrite text in the moved document as well as in the card outside it.
    lib.doc("项目A/子", "Note", "---\nsource_file: docs/项目A/子/Note/source/n.pdf\n---\n# N\n",
            "{\"id\":\"K\"}");
    lib.file("docs/项目A/子/Note/source/n.pdf", "%PDF");
    lib.file("cards/c.md", "---\nsources:\n  - docs/项目A/子/Note/Note.md\n---\n");
    const auto before = snapshot(lib.root());
    env.env["VARO_TEST_KILL_AT_MOVE_STEP"] = c.step;
    auto killed =
        env.run({"library", "folder-rename", lib.root().string(), "项目A", "--name", "项目C", "--json"});
    // 137 is 128 + 9, the usual exit code for a process ended by SIGKILL.
    EXPECT_EQ(killed.exit_code, 137) << c.step << killed.err;
    // The journal is still there after a kill at each of the steps, and the next command relies on
    // it to undo or finish the rename.
    EXPECT_TRUE(fs::exists(lib.root() / ".varo/repath.json")) << c.step;
    // Must go before the next run, which would otherwise still carry the kill setting.
    env.env.erase("VARO_TEST_KILL_AT_MOVE_STEP");

    // An unrelated command is enough to trigger the recovery, and it must still do its own work
    // without an error.
    auto next = env.run({"library", "mkdir", lib.root().string(), "新", "--json"});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(json::parse(next.out)["error"].is_null()) << c.step << next.out;
    EXPECT_FALSE(fs::exists(lib.root() / ".varo/repath.json")) << c.step;
    auto after = snapshot(lib.root());
    // Takes out the folder that mkdir itself made, so the comparison covers only what the rename
    // left.
    after.erase("docs/新");
    if (!c.finished) {
      EXPECT_EQ(after, before) << c.step;
    } else {
      EXPECT_FALSE(fs::exists(lib.docs() / "项目A")) << c.step;
      EXPECT_EQ(platform::read_file(lib.docs() / "项目C/子/Note/Note.md"),
                "---\nsource_file: \"docs/项目C/子/Note/source/n.pdf\"\n---\n# N\n");
      EXPECT_EQ(platform::read_file(lib.root() / "cards/c.md"),
                "---\nsources:\n  - \"docs/项目C/子/Note/Note.md\"\n---\n");
    }
  }
}

TEST_F(LibraryEditEndToEnd, FolderRenameAndTrash) {
  auto same = run_json({"library", "folder-rename", dir(), "项目A", "--name", "项目A"});
  // Renaming a folder to the name it already has succeeds, rewrites nothing, and isn't refused as
  // `folder_exists`.
  EXPECT_EQ(same["refs"], 0);
  EXPECT_EQ(same["path"], (lib.docs() / "项目A").string());

  struct Case {
    std::string folder, name, reason;
  };
  // 项目A/Note is the folder of a document, not one that holds documents, hence `not_an_item`. The
  // refusals leave 项目A in place for the real rename below.
  const std::vector<Case> refused = {
      {"2026-10-01", "x", "archive_folder"}, {"项目A", "项目B", "folder_exists"},
      {"项目A", "a:b", "name_char"},         {"项目A/Note", "x", "not_an_item"},
      {"nowhere", "x", "no_such_folder"},
  };
  for (const auto& c : refused) {
    auto j = run_json({"library", "folder-rename", dir(), c.folder, "--name", c.name});
    EXPECT_EQ(j["reason"], c.reason) << c.folder << j.dump();
    EXPECT_TRUE(j["path"].is_null());
  }

  auto renamed = run_json({"library", "folder-rename", dir(), "项目A", "--name", "项目C"});
  // The single reference is the source line in cards/c.md.
  EXPECT_EQ(renamed["refs"], 1) << renamed.dump();
  EXPECT_TRUE(fs::exists(lib.docs() / "项目C/Note/Note.md"));
  EXPECT_EQ(platform::read_file(lib.root() / "cards/c.md"),
            "---\nsources:\n  - \"docs/项目C/Note/Note.md\"\n---\n卡片\n");

  lib.doc("项目C/深", "Deep", "d");
  auto dry = run_json({"library", "folder-trash", dir(), "项目C", "--dry-run"});
  // Documents are counted at every depth: Note directly in 项目C and Deep inside 深 make 2. The dry
  // run counts them and leaves the folder alone.
  EXPECT_EQ(dry["docs"], 2);
  EXPECT_EQ(dry["trashed"], false);
  EXPECT_TRUE(fs::exists(lib.docs() / "项目C"));

  auto dated = run_json({"library", "folder-trash", dir(), "2026-10-01"});
  EXPECT_EQ(dated["reason"], "archive_folder");

  auto human = env.run({"library", "folder-trash", dir(), "项目C"});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  EXPECT_EQ(human.out, "已移到回收站：" + (lib.docs() / "项目C").string() + "（里面 2 份素材）\n");
  EXPECT_FALSE(fs::exists(lib.docs() / "项目C"));
  // The folder goes to the trash as a whole, with the structure below it kept.
  EXPECT_TRUE(fs::exists(trash() / "项目C" / "深" / "Deep" / "Deep.md"));
}

// A cached listing right after a move or a trash shows the library as it now is.
TEST_F(LibraryEditEndToEnd, CachedListingFollowsMoveAndTrash) {
  lib.folder("docs/2026/2026-11/2026-11-02");
  const fs::path deep = lib.doc("2026/2026-11/2026-11-02", "Deep", "# D\n", "{\"id\":\"K3\"}");
  auto listed = [&] {
    auto j = run_json({"library", "list", dir(), "--cached"});
    std::vector<std::string> paths;
    for (const auto& d : j["docs"]) paths.push_back(d["path"]);
    // Sorts by bytes, so the expected lists must use that order: "2026-10-01" comes before
    // "2026/2026-11" because '-' is smaller than '/', and Chinese names follow the ASCII ones.
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  using Paths = std::vector<std::string>;
  // The index is built once; what follows only reads it as it stands.
  run_json({"library", "list", dir()});
  ASSERT_EQ(listed(), (Paths{"2026-10-01/Paper/Paper.md", "2026/2026-11/2026-11-02/Deep/Deep.md",
                             "项目A/Note/Note.md"}));

  struct Step {
    std::vector<std::string> args;
    Paths after;
  };
  // Each step starts from the library the previous one left, so `after` is the full listing at
  // that point. Adding or reordering a step changes the lists that follow.
  const std::vector<Step> steps = {
      {{"library", "move", dir(), "项目A/Note/Note.md", "--to", "项目B"},
       {"2026-10-01/Paper/Paper.md", "2026/2026-11/2026-11-02/Deep/Deep.md", "项目B/Note/Note.md"}},
      {{"library", "move", dir(), deep.string(), "--to", "项目B"},
       {"2026-10-01/Paper/Paper.md", "项目B/Deep/Deep.md", "项目B/Note/Note.md"}},
      {{"library", "move", dir(), "项目B/Deep/Deep.md", "--to", ""},
       {"2026-10-01/Paper/Paper.md", "Deep/Deep.md", "项目B/Note/Note.md"}},
      {{"library", "trash", dir(), paper.string()}, {"Deep/Deep.md", "项目B/Note/Note.md"}},
      {{"library", "folder-rename", dir(), "项目B", "--name", "项目C"},
       {"Deep/Deep.md", "项目C/Note/Note.md"}},
      {{"library", "folder-trash", dir(), "项目C"}, {"Deep/Deep.md"}},
      {{"library", "trash", dir(), "Deep/Deep.md"}, {}},
  };
  for (const auto& s : steps) {
    auto j = run_json(s.args);
    // Move and trash answer with a list of results, one per path; the folder commands answer with
    // one object whose `error` is null on success.
    if (j.contains("results"))
      for (const auto& r : j["results"]) ASSERT_EQ(r["ok"], true) << j.dump();
    else
      ASSERT_TRUE(j["error"].is_null()) << j.dump();
    EXPECT_EQ(listed(), s.after) << s.args[1] << " " << s.args[3];
  }
}

}  // namespace
}  // namespace varo::cli
