#include "core/run/placement.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "core/error/kinds.h"
#include "core/landing/folders.h"
#include "core/landing/registry.h"
#include "core/library/handle.h"
#include "core/library/test_library.h"
#include "core/run/beside.h"
#include "core/run/retry.h"
#include "core/work/events.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

TEST(Placement, StampUtc8) {
  sys_days d = year{2024} / February / 29;
  EXPECT_EQ(stamp_utc8_at(system_clock::time_point(d) + hours(16)), "20240301_000000");
  EXPECT_EQ(stamp_utc8_at(system_clock::time_point(seconds(-5))), "19700101_080000");
  EXPECT_EQ(stamp_utc8().size(), 15u);
}

TEST(Placement, IntoFolderRules) {
  for (const char* bad : {"a/b/../c", "images", "2026-10-31/x", "a//b", "", "a/b:c",
                          "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17"}) {
    try {
      into_folder_normalise(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_NE(e.message().find("最多 16 层"), std::string::npos) << e.message();
    }
  }
  EXPECT_EQ(into_folder_normalise("/a/b/"), "a/b");
  EXPECT_EQ(into_folder_normalise("论文/2024"), "论文/2024");
}

TEST(Placement, LibraryRootAboveDocs) {
  platform::TempDir dir;
  fs::path lib = dir.path() / "lib";
  fs::create_directories(lib / "docs" / "2025-01-01" / "x");
  fs::path body = lib / "docs" / "2025-01-01" / "x" / "x.md";
  EXPECT_EQ(library_root_containing(body), std::nullopt);
  fs::create_directories(lib / ".varo");
  EXPECT_EQ(library_root_above_docs(body), lib);
  EXPECT_EQ(library_root_containing(body), lib);
}

TEST(Placement, OutputModes) {
  platform::TempDir dir;
  fs::path out = dir.path() / "out.md";
  Placement single = placement_for_output(false, out);
  EXPECT_FALSE(single.dir_mode);
  EXPECT_EQ(placement_output_file(single), out);
  EXPECT_FALSE(fs::exists(out));
  Placement batch = placement_for_output(true, out);
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_EQ(placement_batch_dir(batch), out);
  platform::write_replace(dir.path() / "file", "x");
  EXPECT_THROW(placement_for_output(true, dir.path() / "file"), Error);
  Placement beside = placement_for_output(false, std::nullopt);
  EXPECT_EQ(beside.output_root, std::nullopt);
  EXPECT_NE(beside.placement_id, single.placement_id);
  EXPECT_THROW(placement_set_into(beside, "a", {}), Error);
}

// A batch's outputs go to the disk in steps of one group: while the
// placement lives a group is open and takes the flushes over, and settling
// waits for what was handed to it.
TEST(Placement, BatchOutputsShareOneGroupOfFlushes) {
  platform::TempDir dir;
  ASSERT_FALSE(platform::sync_group_open());
  {
    Placement single = placement_for_output(false, dir.path() / "one.md");
    EXPECT_FALSE(platform::sync_group_open()) << "one output is flushed on its own";
  }
  {
    Placement batch = placement_for_output(true, dir.path() / "out");
    EXPECT_TRUE(platform::sync_group_open());
    const uint64_t before = platform::sync_group_files_flushed();
    for (int i = 0; i < 3; ++i)
      platform::write_truncate_synced(dir.path() / "out" / (std::to_string(i) + ".md"), "text");
    EXPECT_EQ(platform::sync_group_files_flushed(), before) << "handed over, not yet waited for";
    std::ostringstream err;
    placement_writes_settle(batch, err);
    EXPECT_EQ(platform::sync_group_files_flushed(), before + 3);
    EXPECT_EQ(err.str(), "");
  }
  EXPECT_FALSE(platform::sync_group_open()) << "the group closes with the last copy of the placement";
}

// Which -o paths name a folder (created when missing) and which a file.
TEST(Placement, OutputPathMeaning) {
  struct Case {
    const char* name;
    bool batch;
    const char* given;  // relative to a fresh folder
    bool existing_folder;
    bool want_folder;
    const char* want_root;
  };
  const Case cases[] = {
      {"new file, single input", false, "out.md", false, false, "out.md"},
      {"existing folder, single input", false, "have", true, true, "have"},
      {"new name, batch", true, "out.md", false, true, "out.md"},
      {"new folder with slash, single input", false, "newdir/", false, true, "newdir"},
      {"new nested folder with slashes", false, "a/b//", false, true, "a/b"},
      {"new folder with backslash", false, "win\\", false, true, "win"},
      {"existing folder with slash", false, "have/", true, true, "have"},
      {"new folder with slash, batch", true, "many/", false, true, "many"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TempDir dir;
    if (c.existing_folder) fs::create_directories(dir.path() / c.want_root);
    Placement p = placement_for_output(c.batch, fs::path(dir.path().string() + "/" + c.given));
    const fs::path root = dir.path() / c.want_root;
    EXPECT_EQ(p.dir_mode, c.want_folder);
    EXPECT_EQ(p.output_root, root);
    EXPECT_EQ(fs::is_directory(root), c.want_folder);
    if (c.want_folder) {
      EXPECT_EQ(output_path_for_source(p, "/in/x.csv"), root / "x.md");
    } else {
      EXPECT_EQ(placement_output_file(p), root);
    }
  }
}

// One input with "-o newdir/" for a folder that does not exist yet.
TEST(Placement, SingleInputIntoANewFolderEndToEnd) {
  varo::testing::VaroEnv env;
  env.env["ORAV_TOKEN"] = "t";
  env.write("a.csv", "name,n\nx,1\n");
  auto r = env.run({"a.csv", "-o", "newdir/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path out = env.work() / "newdir" / "a.md";
  ASSERT_TRUE(fs::is_regular_file(out)) << r.err;
  EXPECT_NE(platform::read_file(out).find("x"), std::string::npos);
}

TEST(Placement, ClaimsNeverCollideAndNeverReplace) {
  output_claims_reset_for_tests();
  platform::TempDir dir;
  Placement p = placement_for_output(true, dir.path() / "o");
  // Two inputs named a.pdf from different folders, and a third.
  fs::path first = output_path_for_source(p, "x/a.pdf");
  fs::path second = output_path_for_source(p, "y/a.pdf");
  fs::path third = output_path_for_source(p, "z/a.pdf");
  EXPECT_EQ(first, dir.path() / "o" / "a.md");
  EXPECT_EQ(second.filename().string().size(), std::string("a_20240301_000000.md").size());
  EXPECT_EQ(third.filename().string().substr(third.filename().string().size() - 5), "_1.md");
  // An existing file is never handed out.
  fs::path existing = dir.path() / "report.md";
  platform::write_replace(existing, "mine");
  Placement file = placement_for_output(false, existing);
  fs::path got = output_path_for_source(file, "in.pdf");
  EXPECT_NE(got, existing);
  EXPECT_EQ(got.string().rfind((dir.path() / "report_").string(), 0), 0u);
  // Many threads resolving the same name get distinct paths.
  std::vector<fs::path> paths(64);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < paths.size(); ++i)
    threads.emplace_back([&, i] { paths[i] = output_path_for_source(p, "same/doc.pdf"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<fs::path>(paths.begin(), paths.end()).size(), paths.size());
  // Forgetting a planned output frees its name again.
  planned_output_forget(first);
  EXPECT_EQ(output_path_for_source(p, "w/a.pdf"), first);
}

TEST(Placement, BesideGoesIntoTheRunStampFolder) {
  Placement p = placement_for_output(false, std::nullopt);
  fs::path out = output_path_for_source(p, "/tmp/some/in.docx");
  EXPECT_EQ(out, fs::path("/tmp/some/_output") / p.run_stamp / "in.md");
}

TEST(Placement, RetriedAttemptKeepsItsPath) {
  output_claims_reset_for_tests();
  events_reset_for_tests();
  platform::TempDir dir;
  platform::FakeClock clock;
  Placement p = placement_for_output(true, dir.path());
  std::vector<fs::path> seen;
  RetryOptions o;
  o.max_retries = 1;
  o.clock = &clock;
  retry_scope_run(
      [&] {
        seen.push_back(output_path_for_source(p, "r.pdf"));
        if (seen.size() == 1) throw Error::of(Transient{"断了"});
      },
      o);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
}

TEST(Placement, LibraryModeMakesRegisteredDocumentFolders) {
  output_claims_reset_for_tests();
  platform::TempDir dir;
  fs::path lib = dir.path() / "lib";
  fs::path docs = lib / "docs";
  fs::create_directories(lib / ".varo");
  Placement p = placement_for_library(true, docs, 0);
  ASSERT_TRUE(p.library);
  fs::path a = output_path_for_source(p, "/in/paper.pdf");
  fs::path b = output_path_for_source(p, "/in2/paper.pdf");
  EXPECT_NE(a, b);
  for (const auto& body : {a, b}) {
    EXPECT_EQ(body.stem(), body.parent_path().filename()) << body;
    EXPECT_TRUE(fs::is_directory(body.parent_path())) << body;
    EXPECT_EQ(body.string().rfind(docs.string(), 0), 0u) << body;
    EXPECT_FALSE(output_path_free(body));
  }
  EXPECT_FALSE(placement_per_doc_images(p, a));
  p = placement_set_into(p, into_folder_normalise("课题"), {"/in"});
  fs::path c = output_path_for_source(p, "/in/sub/note.md");
  EXPECT_EQ(c.parent_path().parent_path(), docs / "课题" / "sub");
  // A bare file name is in the current folder: it goes into the --into folder
  // too, not into the day folder.
  fs::path bare = output_path_for_source(p, "t.csv");
  EXPECT_EQ(bare.parent_path().parent_path(), docs / "课题") << bare;
  // The placement holds the library against a tidy while it lives.
  EXPECT_FALSE(platform::FileLock::try_acquire(lib / ".varo" / "tidy.lock").has_value());
  // Its landings hold it too, until the run settles them.
  p = Placement{};
  EXPECT_FALSE(platform::FileLock::try_acquire(lib / ".varo" / "tidy.lock").has_value());
  landing::landing_registry_clear_for_tests();
  // A running tidy holds the library: no placement is made.
  auto tidy = platform::FileLock::try_acquire(lib / ".varo" / "tidy.lock");
  ASSERT_TRUE(tidy.has_value());
  EXPECT_THROW(placement_for_library(false, docs, 0), Error);
}

// A library result's name is planned in the caller's turn and finished after
// it. When its document folder cannot be made, or its record cannot be written
// after the turn, it lands flat in docs, and that flat name is claimed only
// once the caller's second turn has come (so such names, too, follow the
// input order); the folder it had claimed goes back with its registration.
TEST(Placement, LibraryResultsThatCannotHaveAFolderTakeTheirFlatNameInTheirTurn) {
  output_claims_reset_for_tests();
  platform::TempDir dir;
  const fs::path lib = dir.path() / "lib", docs = lib / "docs";
  fs::create_directories(lib / ".varo");
  Placement p = placement_for_library(true, docs, 0);
  p.today_folder = "2024-05-06";
  const fs::path input = dir.path() / "in" / "a.csv";
  fs::create_directories(input.parent_path());
  platform::write_replace(input, "a,b\n1,2\n");
  const ResolveRequest req{&p, input, "", input};

  // The record is refused after the turn: a record appeared in the folder.
  PlannedOutput planned = output_path_plan(req);
  ASSERT_TRUE(planned.pending);
  const fs::path body = planned.path;
  ASSERT_FALSE(body.empty());
  platform::write_replace(body.parent_path() / "item.json", "{\"id\":\"ZZZZ2345\"}\n");
  bool turn_came = false;
  const fs::path flat = output_path_finish(req, std::move(planned), [&] {
    turn_came = true;
    EXPECT_TRUE(output_path_free(docs / "a.md"));
  });
  EXPECT_TRUE(turn_came);
  EXPECT_EQ(flat, docs / "a.md");
  EXPECT_FALSE(output_path_free(flat));
  EXPECT_FALSE(landing::landing_entry(body));
  EXPECT_TRUE(fs::is_empty(library::pending_dir(docs)));

  // No folder can be made for the day at all.
  p.today_folder = "2023-02-01";
  platform::write_replace(docs / "2023", "");
  platform::write_replace(docs / "2023-02-01", "");
  PlannedOutput none = output_path_plan(req);
  ASSERT_TRUE(none.pending);
  EXPECT_TRUE(none.path.empty());
  turn_came = false;
  const fs::path flat2 = output_path_finish(req, std::move(none), [&] { turn_came = true; });
  EXPECT_TRUE(turn_came);
  EXPECT_EQ(flat2.parent_path(), docs);
  EXPECT_NE(flat2, flat);
  landing::landing_registry_clear_for_tests();
}

// Beside an input inside a library the result is staged in the library's
// staging folder, even while a tidy runs, and placed back later.
TEST(Placement, BesideInsideALibraryIsStaged) {
  output_claims_reset_for_tests();
  landing::beside_reset_for_tests();
  platform::TempDir dir;
  fs::path lib = dir.path() / "lib";
  fs::create_directories(lib / ".varo");
  fs::create_directories(lib / "docs" / "2025" / "a");
  Placement p = placement_for_output(false, std::nullopt);
  const fs::path input = lib / "docs" / "2025" / "a" / "scan.pdf";
  auto tidy = platform::FileLock::acquire(lib / ".varo" / "tidy.lock");
  for (const char* name : {"scan.pdf", "other.pdf"}) {
    fs::path staged = output_path_for_source(p, input.parent_path() / name);
    EXPECT_EQ(staged.parent_path().parent_path(), lib / ".varo" / "beside") << staged;
    EXPECT_EQ(staged.filename(), fs::path(name).replace_extension(".md"));
    EXPECT_FALSE(output_path_free(staged));
  }
  EXPECT_EQ(landing::beside_stages_open().size(), 2u);
  landing::beside_reset_for_tests();
}

// --into a document's own folder (or below it) is refused: it would put a
// document inside another document. Plain folders and dated items are told
// apart from document folders.
TEST(Placement, IntoADocumentFolderIsRefused) {
  output_claims_reset_for_tests();
  platform::TempDir dir;
  fs::path lib = dir.path() / "lib";
  fs::path docs = lib / "docs";
  fs::create_directories(lib / ".varo");
  fs::create_directories(docs / "课题" / "论文");
  platform::write_replace(docs / "课题" / "论文" / "item.json", "{}");
  struct Case {
    const char* into;
    bool refused;
  };
  for (const Case& c : {Case{"课题/论文", true}, Case{"课题/论文/更深", true}, Case{"课题", false},
                        Case{"课题/新的", false}}) {
    Placement p = placement_for_library(false, docs, 0);
    try {
      placement_set_into(p, into_folder_normalise(c.into), {});
      EXPECT_FALSE(c.refused) << c.into;
    } catch (const Error& e) {
      EXPECT_TRUE(c.refused) << c.into << ": " << e.message();
      EXPECT_NE(e.message().find("是一篇文档的文件夹"), std::string::npos) << e.message();
    }
  }
  EXPECT_FALSE(fs::exists(docs / "课题" / "论文" / "更深"));
  landing::landing_registry_clear_for_tests();
}

TEST(Placement, LinkedDocumentsFolderIsRefused) {
  platform::TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  try {
    placement_for_library(false, dir.path() / "link", 0);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("是软链，不往里放"), std::string::npos);
  }
}

// Result names stay within what every platform accepts: long stems are cut
// on a character boundary, an empty stem becomes "未命名", a page-selection
// suffix survives the cut.
TEST(Placement, ResultNamesAreCutAndNeverEmpty) {
  output_claims_reset_for_tests();
  platform::TempDir dir;
  Placement p = placement_for_output(true, dir.path() / "o");
  std::string long_cjk;
  for (int i = 0; i < 100; ++i) long_cjk += "长";  // 300 bytes
  struct Case {
    std::string input;
    std::string suffix;
    std::string want;  // file name
  };
  const Case cases[] = {
      {"in/" + long_cjk + ".pdf", "", std::string(long_cjk, 0, 198) + ".md"},
      {"in/" + long_cjk + ".pdf", "-p1-10", std::string(long_cjk, 0, 198) + "-p1-10.md"},
      {"in/ ..pdf", "", "未命名.md"},
      {"in/a:b.pdf", "", "a_b.md"},
  };
  for (const auto& c : cases) {
    fs::path got = output_path_resolve(ResolveRequest{&p, c.input, c.suffix, c.input});
    EXPECT_EQ(got.filename().string(), c.want) << c.input;
  }
  // A new library document for a page selection keeps its suffix within 80
  // characters and 200 bytes.
  fs::path lib = dir.path() / "lib";
  fs::create_directories(lib / ".varo");
  Placement in_lib = placement_for_library(true, lib / "docs", 0);
  fs::path body =
      output_path_resolve(ResolveRequest{&in_lib, "in/" + long_cjk + ".pdf", "-p1-10", std::nullopt});
  EXPECT_EQ(body.filename().string(), std::string(long_cjk, 0, 192) + "-p1-10.md");
  EXPECT_EQ(output_path_resolve(ResolveRequest{&in_lib, "in/ ..pdf", "", std::nullopt}).filename().string(),
            "未命名.md");
}

TEST(DocumentPlaces, LabelAndLibraryLandingFollowThePlacement) {
  library::testing::TestLibrary lib;
  const auto inside = lib.file("docs/2024/note/note.md", "# note\n");
  platform::TempDir elsewhere;
  const auto outside = elsewhere.path() / "note.md";
  const auto handle = library::library_open_guarded(lib.root());

  auto placement = [&](bool library_mode, bool with_handle) {
    Placement p;
    p.library_mode = library_mode;
    p.output_root = library_mode ? lib.docs() : elsewhere.path() / "out";
    if (with_handle) p.library = handle;
    return p;
  };
  struct Case {
    const char* name;
    bool library_mode;
    bool with_handle;
    std::filesystem::path input;
    const char* label;
    std::optional<std::filesystem::path> folder;
  } cases[] = {
      {"library mode", true, true, outside, "库", lib.docs()},
      {"library mode, input in the library", true, true, inside, "库", lib.docs()},
      {"output folder, input in a library", false, true, inside, "输出目录", lib.root() / "docs"},
      {"output folder, input elsewhere", false, true, outside, "输出目录", std::nullopt},
      {"library mode without its handle", true, false, inside, "库", std::nullopt},
      {"output folder without a handle", false, false, inside, "输出目录", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Placement p = placement(c.library_mode, c.with_handle);
    EXPECT_EQ(output_place_label(p), c.label);
    const auto got = library_landing(p, c.input);
    ASSERT_EQ(got.has_value(), c.folder.has_value());
    if (!got) continue;
    EXPECT_EQ(got->folder, *c.folder);
    EXPECT_EQ(got->library, handle);  // handed back unchanged
  }
}

}  // namespace
}  // namespace varo
