/*
 * Runs the library's file handling against real temporary folders and then looks at the disk,
 * since what is left after a refusal matters as much as the result. Most tests build a
 * TestLibrary, get a LibraryWriteHandle from library_open_guarded or directly, and pass it to the
 * writing calls. In the landing tests doc_folder_place makes a folder and a registration entry,
 * which landing_settle later uses to decide what may be cleared. The write fault hook and the
 * remembered names live outside any library object, so tests that touch them reset them
 * explicitly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <istream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <thread>

#include "core/landing/folders.h"
#include "core/library/dir.h"
#include "core/library/handle.h"
#include "core/library/identity.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/safe_write.h"
#include "core/library/test_library.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

using testing::TestLibrary;
using json = nlohmann::json;

// Gives "" when nothing was thrown, so a search for a non-empty fragment in the result also fails
// if the call unexpectedly succeeds. Only Error is caught; any other exception escapes and fails
// the test.
std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

// Formats 1 and 2 are read and 3 is refused with advice to upgrade. Unknown keys are tolerated,
// but a key given twice makes the whole file unreadable rather than letting one of the two values
// win.
TEST(LibraryIdentity, ReadsAndRefusesAsTheFileSays) {
  struct Case {
    const char* text;
    const char* want_id;     // empty: refused
    const char* want_error;  // a fragment of the message
  } cases[] = {
      {R"({"id": "abc", "format": 2})", "abc", ""},
      {R"({"id": "abc", "format": 1, "extra": true})", "abc", ""},
      {R"({"format": 1})", "", "读不懂"},
      {R"({"id": "a", "id": "b", "format": 1})", "", "读不懂"},
      {R"({"id": "a b", "format": 1})", "", "里的 id 不合法"},
      {R"({"id": "x", "format": 3})", "", "是新版 varo 写的（格式 3），请升级 varo"},
      {"not json", "", "读不懂"},
  };
  for (const auto& c : cases) {
    TestLibrary lib;
    lib.file(".varo/library.json", c.text);
    // An empty want_id selects the refusal branch, where only a fragment of the message is
    // compared.
    if (*c.want_id) {
      EXPECT_EQ(library_identity_read(lib.root()), c.want_id) << c.text;
    } else {
      EXPECT_NE(message_of([&] { library_identity_read(lib.root()); }).find(c.want_error), std::string::npos)
          << c.text;
    }
  }
}

TEST(LibraryIdentity, CreatedOnceByRacingLoaders) {
  TestLibrary lib;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> ids(8);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < ids.size(); ++i)
    ts.emplace_back([&, i] { ids[i] = library_identity_load(lib.root()).id; });
  for (auto& t : ts) t.join();
  // Whichever thread stores its id first decides for all eight: the losers must return the stored
  // id, not the one they made themselves. Comparing with the file afterwards rules out an
  // agreement that was never written down.
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(library_identity_read(lib.root()), ids[0]);
  for (const auto& e : std::filesystem::directory_iterator(lib.root() / ".varo"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST(LibraryIdentity, LinkedMetadataFolderGivesAnUnstoredId) {
  TestLibrary lib;
  // The link needs this name to be free, and remove only takes a folder that is empty.
  std::filesystem::remove(lib.root() / ".varo");
  lib.folder("elsewhere");
  lib.symlink("elsewhere", ".varo");
  auto id = library_identity_load(lib.root());
  // Loading does not throw here. The caller still gets a full-length id to work with, while stored
  // is false and error says why it was not kept, so the next load cannot be expected to return the
  // same id.
  EXPECT_FALSE(id.stored);
  ASSERT_TRUE(id.error);
  EXPECT_NE(id.error->message().find("不是文件夹（软链不认）"), std::string::npos);
  EXPECT_EQ(id.id.size(), 36u);
}

TEST(LibraryDir, RefusesLinksAndBadSegments) {
  TestLibrary lib;
  lib.folder("docs/a/b");
  lib.symlink("docs/a", "docs/link");
  auto root = LibraryDir::require_real_dir(lib.root());
  EXPECT_EQ(root.open_rel("docs/a/b").dir(), lib.root() / "docs/a/b");
  // The link leads to a real folder that does contain b, so the refusal comes from the link itself
  // and not from a missing path.
  EXPECT_NE(message_of([&] { root.open_rel("docs/link/b"); }).find("不是文件夹（软链不认）"),
            std::string::npos);
  // The name check comes first: there is no folder "a" in the root, yet the message is about the
  // form of the path and quotes it whole.
  EXPECT_EQ(message_of([&] { root.open_rel("a/../b"); }), "「a/../b」不是合规的名字");
  // The entry is described as it stands, without following it; otherwise this would be a folder.
  EXPECT_EQ(root.open_rel("docs").entry_kind("link"), EntryKind::Link);
  // A folder swapped for a link after its handle was made is refused.
  auto a = root.open_rel("docs/a");
  std::filesystem::rename(lib.root() / "docs/a", lib.root() / "docs/a-moved");
  lib.symlink("docs/a-moved", "docs/a");
  // The link leads to the very same folder, so the contents would have been right. The handle
  // still has to check its path again at each use instead of relying on what was there when it was
  // opened.
  EXPECT_NE(message_of([&] { a.list(); }).find("不是文件夹（软链不认）"), std::string::npos);
}

TEST(LibraryDir, NamesThatAreNotUtf8FailTheListing) {
  TestLibrary lib;
  // The byte 0xff never occurs in valid UTF-8. One such name fails the whole listing, so a caller
  // cannot mistake a listing with a gap for a complete one.
  lib.file(std::string("docs/bad\xff.md"), "x");
  auto d = LibraryDir::require_real_dir(lib.root()).open_rel("docs");
  EXPECT_EQ(message_of([&] { d.list(); }), "名字不是 UTF-8");
  lib.file(".varo/library.json", R"({"id": "abc", "format": 2})");
  EXPECT_EQ(library_format_read(lib.root()), 2u);
  lib.file(".varo/library.json", R"({"id": "abc", "format": -1})");
  // A negative format gives no value instead of wrapping round to a large unsigned number.
  EXPECT_FALSE(library_format_read(lib.root()));
}

TEST(LibraryDir, ReplaceIfUnchangedRefusesAnEditMadeMeanwhile) {
  TestLibrary lib;
  auto d = LibraryDir::require_real_dir(lib.root()).open_rel("docs");
  d.write_named("f.txt", "one", WriteMode::CreateNew);
  // The lambda turns the thrown Error into a value for is_fs_error. Its last return is a
  // placeholder that carries no EEXIST, so the check fails if the second CreateNew goes through.
  EXPECT_TRUE(is_fs_error(
      [&] {
        try {
          d.write_named("f.txt", "again", WriteMode::CreateNew);
        } catch (const Error& e) {
          return e;
        }
        return Error("no error");
      }(),
      EEXIST));
  lib.file("docs/f.txt", "two");  // another process edits it
  // The last argument is the content the caller believes is there. The file now holds "two" and
  // not "one", so the write must stop, keep the other edit and remove its own temporary file.
  EXPECT_EQ(message_of([&] { d.write_named("f.txt", "three", WriteMode::ReplaceIfUnchanged, "one"); }),
            "这期间被改过了，没有覆盖");
  EXPECT_EQ(platform::read_file(lib.root() / "docs/f.txt"), "two");
  EXPECT_FALSE(std::filesystem::exists(lib.root() / "docs/.f.txt.varo.tmp"));
}

TEST(WriteScope, OneHandleAnswersAlikeWhateverItLearntBefore) {
  TestLibrary lib;
  lib.folder(".varo");
  lib.folder("docs/2024/a");
  // A folder with its own .varo is a library of its own, so it is outside the scope although it
  // lies below the root. Its neighbour docs/x/f.md stays inside.
  lib.folder("docs/x/inner/.varo");
  lib.folder("docs/x/inner/docs");
  platform::TempDir outside;
  std::filesystem::create_directory_symlink(outside.path(), lib.root() / "docs/out_link");
  std::filesystem::create_directory_symlink(lib.root() / "docs/2024", lib.root() / "docs/in_link");
  platform::write_replace(outside.path() / "f.md", "outside");
  std::filesystem::create_symlink(outside.path() / "f.md", lib.root() / "docs/2024/a/linked.md");
  auto h = std::make_shared<LibraryWriteHandle>(lib.root(), nullptr);
  // A path that leaves the root and comes back by name. It counts as inside, so the decision has
  // to rest on where the path ends up and not on whether it contains "..".
  const std::string up = "../" + lib.root().filename().string();
  // The verdict follows the real target. docs/in_link leads to docs/2024 and is allowed;
  // docs/out_link and the file link linked.md lead out and are not. "docs/2024/../../../elsewhere"
  // climbs from 2024 to docs, to the root, to its parent, and so ends outside. Folders that do not
  // exist yet, as in docs/new/deeper, are allowed.
  struct Case {
    std::string rel;
    bool inside;
  };
  // Twice over, so that the second round runs on what the first one learnt.
  const Case cases[] = {
      {"docs/2024/a/item.json", true},
      {"docs/2024/a", true},
      {"docs/out_link/f.md", false},
      {"docs/in_link/a/item.json", true},
      {"docs/2024/a/linked.md", false},
      {"docs/2024/../../../elsewhere/f.md", false},
      {"docs/x/inner/docs/f.md", false},
      {"docs/x/inner", false},
      {"docs/x/f.md", true},
      {"docs/new/deeper/f.md", true},
      {up + "/docs/2024/a/item.json", true},
      {"", true},
  };
  // An empty rel means the root itself; appending an empty path would add a trailing separator and
  // test another spelling.
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases)
      EXPECT_EQ(write_scope_allows(*h, c.rel.empty() ? lib.root() : lib.root() / c.rel), c.inside)
          << c.rel << " round " << round;
  // The temporary folder may itself be reached through a link, so the expected value is built from
  // the canonical root.
  const auto real = std::filesystem::canonical(lib.root());
  EXPECT_EQ(library_folder_resolved(*h, lib.root() / "docs/2024/a"), real / "docs/2024/a");
  // Unlike write_scope_allows, resolving needs a folder that exists: docs/new has no answer here,
  // though writing below it is allowed. A link that leads out and a link to a file have none
  // either.
  EXPECT_EQ(library_folder_resolved(*h, lib.root() / "docs/new"), std::nullopt);
  EXPECT_EQ(library_folder_resolved(*h, lib.root() / "docs/out_link"), std::nullopt);
  EXPECT_EQ(library_folder_resolved(*h, lib.root() / "docs/2024/a/linked.md"), std::nullopt);
}

// The staged file is moved into place, so on success the staged name is gone. On refusal both
// files must be as they were, because the caller still owns the staged one.
TEST(SafeWrite, AStagedFileTakesItsNameWithoutBeingWrittenAgain) {
  TestLibrary lib;
  lib.folder(".varo");
  lib.folder("docs/d");
  auto h = std::make_shared<LibraryWriteHandle>(lib.root(), nullptr);
  const auto folder = lib.root() / "docs/d";
  platform::TempDir elsewhere;
  struct Case {
    std::filesystem::path staged;
    std::string target;
    bool exists_before;
  };
  // The order matters: the second case finds the d.md that the first one left, which is what makes
  // exists_before true. The third case stages its file in a different folder from the target.
  const Case cases[] = {
      {folder / "d.md.varo.new.1.0", "d.md", false},
      {folder / "e.md.varo.new.1.0", "d.md", true},  // never over a file that is there
      {elsewhere.path() / "f.staged", "f.md", false},
  };
  for (const auto& c : cases) {
    platform::write_replace(c.staged, "body of " + c.target);
    const auto target = folder / c.target;
    const std::optional<std::string> before =
        std::filesystem::exists(target) ? std::optional(platform::read_file(target)) : std::nullopt;
    // Confirms the starting state first, so a change in the order of the cases shows up here and
    // not as a puzzling failure further down.
    ASSERT_EQ(before.has_value(), c.exists_before) << c.staged;
    if (c.exists_before) {
      EXPECT_THROW(library_write_moving(*h, c.staged, target, target.string()), Error) << c.staged;
      EXPECT_EQ(platform::read_file(target), *before);
      EXPECT_TRUE(std::filesystem::exists(c.staged)) << "the staged file stays for the caller";
      continue;
    }
    library_write_moving(*h, c.staged, target, target.string());
    EXPECT_EQ(platform::read_file(target), "body of " + c.target);
    EXPECT_FALSE(std::filesystem::exists(c.staged)) << c.staged;
  }
  // Outside the handle's scope nothing moves.
  platform::TempDir other;
  const auto staged = folder / "g.md.varo.new.1.0";
  platform::write_replace(staged, "g");
  // The staged file is inside the scope and only the target is not, so the target alone is enough
  // for a refusal.
  EXPECT_THROW(library_write_moving(*h, staged, other.path() / "g.md", "g.md"), Error);
  EXPECT_TRUE(std::filesystem::exists(staged));
  EXPECT_FALSE(std::filesystem::exists(other.path() / "g.md"));
}

TEST(WriteScope, NestedLibrariesAndOutsideHandles) {
  TestLibrary lib;
  lib.folder("docs/x/inner/.varo");
  lib.folder("docs/x/inner/docs");
  auto h = std::make_shared<LibraryWriteHandle>(lib.root(), nullptr);
  // Neither the day folder nor the document folder exists; the scope is decided for paths that are
  // still to be made.
  EXPECT_TRUE(write_scope_allows(*h, lib.root() / "docs/2024-01-01/A/item.json"));
  EXPECT_FALSE(write_scope_allows(*h, lib.root() / "docs/x/inner/docs/f.md"));
  // The outside handle is the counterpart: it refuses paths that belong to a library and allows
  // free ones, even when several levels are still missing.
  auto out = LibraryWriteHandle::outside();
  EXPECT_FALSE(write_scope_allows(*out, lib.root() / "docs/a.md"));
  platform::TempDir free;
  EXPECT_TRUE(write_scope_allows(*out, free.path() / "new/deeper/file.md"));
  // std::filesystem::canonical fails on a missing path. The lenient form resolves the part that
  // exists, here the temporary folder, and appends n1/n2/f.txt unchanged.
  EXPECT_EQ(canonical_path_lenient(free.path() / "n1/n2/f.txt"),
            std::filesystem::canonical(free.path()) / "n1/n2/f.txt");
  // Neither path exists, so the file system cannot say whether they are the same. The spelling
  // decides: a trailing slash is ignored, a difference in case is not.
  EXPECT_TRUE(same_path(free.path() / "missing/", free.path() / "missing"));
  EXPECT_FALSE(same_path(free.path() / "Missing", free.path() / "missing"));
}

// Each block has its own library, so a lock or marker file from one cannot affect the next.
TEST(GuardedOpen, RefusesTidiesAndLinks) {
  {
    TestLibrary lib;
    auto h = library_open_guarded(lib.root());
    EXPECT_TRUE(h->locked());
    auto h2 = library_open_guarded(lib.root());  // writers share the lock
    EXPECT_TRUE(h2->locked());
  }
  {
    TestLibrary lib;
    // The lock is held exclusively until the block ends, as a running tidy would hold it; the
    // guarded open must refuse at once and not wait.
    auto tidy = platform::FileLock::acquire(lib.root() / ".varo/tidy.lock");
    try {
      library_open_guarded(lib.root());
      FAIL();
    } catch (const Error& e) {
      // The reason travels inside the Error as a TidyBusy, so callers can branch on its code and
      // need not match the message. That is why this case catches the Error itself and does not
      // use message_of.
      ASSERT_TRUE(e.find<TidyBusy>());
      EXPECT_EQ(e.find<TidyBusy>()->code(), "tidy_running");
    }
  }
  {
    TestLibrary lib;
    // A plan file with nobody holding the lock means that a tidy stopped half-way. That is
    // reported as Unfinished, not as running.
    lib.file(".varo/tidy.json", "{}");
    EXPECT_EQ(message_of([&] { library_open_guarded(lib.root()); }),
              TidyBusy{TidyBusy::Kind::Unfinished}.message());
  }
  {
    TestLibrary lib;
    lib.file(".varo/repath.json", "{}");
    EXPECT_FALSE(message_of([&] { library_open_guarded(lib.root()); }).empty());
    // The same marker that was refused above is accepted while someone holds repath.lock. Here
    // mover has to stay alive until the open has returned.
    auto mover = platform::FileLock::acquire(lib.root() / ".varo/repath.lock");
    EXPECT_TRUE(library_open_guarded(lib.root())->locked());
  }
  {
    TestLibrary lib;
    std::filesystem::remove(lib.root() / ".varo");
    // Without a .varo folder there is nowhere to keep the lock, so the open succeeds but reports
    // that it is not locked. Callers must not take a handle as proof of a lock.
    EXPECT_FALSE(library_open_guarded(lib.root())->locked());
    lib.folder("real");
    lib.symlink("real", ".varo");
    // A missing folder is accepted, a linked one is refused: a lock taken through the link would
    // lie in another folder.
    EXPECT_NE(message_of([&] { library_open_guarded(lib.root()); }).find("不是文件夹（软链不认），没有写"),
              std::string::npos);
  }
}

TEST(GuardedOpen, TidyLockTakeOutcomes) {
  {
    TestLibrary lib;
    std::filesystem::remove(lib.root() / ".varo");
    // A null result stands for "no .varo, so nothing to lock". It is not a failure, which would be
    // thrown.
    EXPECT_EQ(tidy_lock_take(lib.root(), true), nullptr);
    EXPECT_FALSE(std::filesystem::exists(lib.root() / ".varo"));  // taking never makes the folder
    EXPECT_NE(tidy_lock_file_open(lib.root()), nullptr);          // opening does, with the file
    EXPECT_TRUE(std::filesystem::is_regular_file(lib.root() / ".varo/tidy.lock"));
  }
  {
    // A lock file that cannot be opened: with the flag and a plan it reads as
    // an unfinished tidy, otherwise as a lock failure naming the file.
    TestLibrary lib;
    // A folder under the lock file's name cannot be opened as a lock file, which brings about the
    // failure without changing permissions.
    lib.folder(".varo/tidy.lock");
    EXPECT_NE(message_of([&] {
                tidy_lock_take(lib.root(), true);
              }).find("锁不住 " + (lib.root() / ".varo/tidy.lock").string() + "，看不出这个库是不是正在整理"),
              std::string::npos);
    lib.file(".varo/tidy.json", "{}");
    EXPECT_EQ(message_of([&] { tidy_lock_take(lib.root(), true); }),
              TidyBusy{TidyBusy::Kind::Unfinished}.message());
    // The plan file is still there, so only the flag differs from the call above: without it the
    // plan is not consulted and the plain lock failure comes through.
    EXPECT_NE(message_of([&] { tidy_lock_take(lib.root(), false); }).find("锁不住 "), std::string::npos);
  }
  {
    TestLibrary lib;
    auto held = tidy_lock_take(lib.root(), true);
    ASSERT_NE(held, nullptr);
    // A tidy cannot take the file exclusively while a shared holder lives.
    EXPECT_FALSE(platform::FileLock::try_acquire(lib.root() / ".varo/tidy.lock"));
    // Dropping the holder releases the shared lock. The attempt after it shows that the refusal
    // came from this holder and from nothing else.
    held.reset();
    EXPECT_TRUE(platform::FileLock::try_acquire(lib.root() / ".varo/tidy.lock"));
  }
  {
    // The markers are looked at without following links: a dangling link counts.
    TestLibrary lib;
    EXPECT_FALSE(tidy_plan_exists(lib.root()));
    EXPECT_FALSE(repath_pending_exists(lib.root()));
    // std::filesystem::exists follows links and would report a dangling one as absent, which would
    // hide the marker and let a write go ahead.
    std::filesystem::create_symlink(lib.root() / "nowhere", lib.root() / ".varo/tidy.json");
    std::filesystem::create_symlink(lib.root() / "nowhere", lib.root() / ".varo/repath.json");
    EXPECT_TRUE(tidy_plan_exists(lib.root()));
    EXPECT_TRUE(repath_pending_exists(lib.root()));
  }
}

TEST(Layout, DatedYearFoldersNeedRealMonthAndDayFolders) {
  // One real day folder is enough, even beside an empty month, but anything visible that does not
  // fit spoils the whole year: a stray file, an impossible date such as 2024-02-30, or a link,
  // even one to a valid month or day. Hidden files are ignored at both levels.
  struct Case {
    std::vector<const char*> folders, files;
    std::vector<std::pair<const char*, const char*>> links;  // target, link (below docs/2024)
    bool dated;
  } cases[] = {
      {{"2024-03/2024-03-05"}, {}, {}, true},
      {{"2024-03"}, {}, {}, false},
      {{"2024-03/2024-03-05", "2024-04"}, {}, {}, true},
      {{"2024-03/2024-03-05"}, {".DS_Store", "2024-03/.hidden"}, {}, true},
      {{"2024-03/2024-03-05"}, {"readme.txt"}, {}, false},
      {{"2024-02/2024-02-30"}, {}, {}, false},
      {{"2024-03/2024-03-5x"}, {}, {}, false},
      {{"2024-03/2024-03-05"}, {"2024-03/2024-03-06"}, {}, false},  // a file named like a day
      {{"2024-03/2024-03-05"}, {}, {{"docs/2024/2024-03", "docs/2024/2024-05"}}, false},
      {{"2024-03/2024-03-05"}, {}, {{"docs/2024/2024-03/2024-03-05", "docs/2024/2024-03/2024-03-06"}}, false},
  };
  // A fresh library for each case, because all of them fill the same docs/2024. The index is
  // printed since the cases have no names.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    TestLibrary lib;
    lib.folder("docs/2024");
    for (auto f : c.folders) lib.folder(std::string("docs/2024/") + f);
    for (auto f : c.files) lib.file(std::string("docs/2024/") + f, "");
    for (auto [target, link] : c.links) lib.symlink(target, link);
    EXPECT_EQ(year_folder_is_dated(lib.docs(), "2024"), c.dated) << i;
  }
  TestLibrary lib;
  lib.folder("docs/2024/2024-03/2024-03-05");
  lib.folder("docs/2025/2025-01/2025-01-02");
  lib.folder("docs/2026/2026-01");
  lib.folder("docs/real/2027-01/2027-01-02");
  lib.symlink("docs/real", "docs/2027");  // a year that is a link is not dated
  lib.archive_year("2025");
  // Only 2024 survives: 2025 is already archived, 2026 has a month but no day, 2027 is a link, and
  // the last two are not year names.
  EXPECT_EQ(dated_year_folders(lib.docs(), {"2027", "2024", "2025", "2026", "x", "2024-03-05"}),
            (std::vector<std::string>{"2024"}));
  // Taken before the hidden file is added, so that the second listing can be compared with it.
  // Entries come as name and full path.
  auto seen = folder_entries_visible(lib.docs() / "2024");
  lib.file("docs/2024/.hidden", "");
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (std::vector<VisibleEntry>{{"2024-03", lib.docs() / "2024/2024-03"}}));
  EXPECT_EQ(folder_entries_visible(lib.docs() / "2024"), seen);
  // A folder that cannot be listed gives no value, which keeps it apart from an empty folder.
  EXPECT_FALSE(folder_entries_visible(lib.docs() / "missing"));
}

TEST(SafeWrite, CreateAndReplaceNeverLoseAConcurrentEdit) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto target = lib.root() / "docs/a.json";
  // The last argument states what the caller last saw: std::nullopt means that the file must not
  // exist yet, a string means that it must hold exactly that text.
  library_write(*h, target, target.string(), "v1", std::nullopt);
  EXPECT_EQ(message_of([&] { library_write(*h, target, target.string(), "v2", std::nullopt); }),
            target.string() + " 已经有了（别处刚建的），没有覆盖");
  library_write(*h, target, target.string(), "v2", std::string("v1"));
  EXPECT_EQ(platform::read_file(target), "v2");
  // Each of these differs from the stored "v2" in its own way. "vX" would pass a check of the size
  // alone, and "v2x" would pass a check that only compares as far as the file reaches.
  for (const char* stale : {"v1", "vX", "v2x"}) {  // same length but changed, longer
    EXPECT_NE(message_of([&] {
                library_write(*h, target, target.string(), "v3", std::string(stale));
              }).find("在这期间被改过了，没有覆盖；请重新读取后再改"),
              std::string::npos)
        << stale;
  }
  // A file that vanished counts as changed. Writing it again would bring back something another
  // process had deleted.
  std::filesystem::remove(target);
  EXPECT_NE(message_of([&] {
              library_write(*h, target, target.string(), "v3", std::string("v2"));
            }).find("在这期间被改过了"),
            std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(lib.root() / "docs"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));
}

TEST(SafeWrite, RetriesABusyRenameSevenTimes) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto target = lib.root() / "docs/a.json";
  lib.file("docs/a.json", "old");
  // Passed to library_write so that the pauses between tries are recorded and the test can inspect
  // them.
  platform::FakeClock clock;
  // Fails at every rename, so the write uses up all its tries. The other steps run normally.
  set_write_fault_hook([](std::string_view step) {
    if (step == "rename") throw std::system_error(EBUSY, std::generic_category(), "rename");
  });
  auto msg =
      message_of([&] { library_write(*h, target, target.string(), "new", std::string("old"), {}, &clock); });
  // Cleared before the checks: an ASSERT that fails returns from the test at once, and a hook
  // still in place would break the writes of later tests.
  set_write_fault_hook({});
  EXPECT_NE(msg.find(target.string()), std::string::npos);
  auto sleeps = clock.sleeps();
  // Seven tries have six pauses between them; there is none after the last. Only the number and
  // the sum are checked, so how the 945 is divided is left open.
  ASSERT_EQ(sleeps.size(), 6u);
  long total = 0;
  for (auto s : sleeps) total += static_cast<long>(s.count());
  EXPECT_EQ(total, 945);
  EXPECT_EQ(platform::read_file(target), "old");
}

TEST(SafeWrite, ACrashedWriteLeavesATempThatALaterWriteSweeps) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto target = lib.root() / "docs/item.json";
  lib.file("docs/item.json", "old");
  // WriteCrash stands for the process dying just before the commit. The usual clean-up must not
  // run for it, or there would be no leftover to test.
  set_write_fault_hook([](std::string_view step) {
    if (step == "commit") throw WriteCrash{};
  });
  EXPECT_THROW(library_write(*h, target, target.string(), "new", std::string("old")), WriteCrash);
  set_write_fault_hook({});
  EXPECT_EQ(platform::read_file(target), "old");
  std::string left;
  for (const auto& e : std::filesystem::directory_iterator(lib.root() / "docs"))
    if (e.path().filename().string().starts_with(".item.json.")) left = e.path().filename().string();
  // An empty name would turn the later paths into the docs folder itself, which exists, so the
  // checks on the leftover would no longer test it.
  ASSERT_FALSE(left.empty());
  // A recent leftover is kept by the next write; once ten minutes old it goes.
  library_write(*h, target, target.string(), "new", std::string("old"));
  EXPECT_TRUE(std::filesystem::exists(lib.root() / "docs" / left));
  // 700 seconds is just past the ten minutes, or 600 seconds, that a leftover is kept.
  lib.age("docs/" + left, 700);
  lib.file("docs/.item.json.abcd2345.tmp", "x");   // not a key
  lib.file("docs/.other.json.ABCD2345.tmp", "x");  // another target
  lib.file("docs/.item.json.ABCD2346.tmp", "x");   // recent
  // These two are made old as well, so only their names can save them. ABCD2346 has a matching
  // name and stays recent, so only its age can save it.
  for (const char* n : {"docs/.item.json.abcd2345.tmp", "docs/.other.json.ABCD2345.tmp"}) lib.age(n, 700);
  // The expected content is "new", written by the call above. A write with the wrong expectation
  // would be refused.
  library_write(*h, target, target.string(), "newer", std::string("new"));
  EXPECT_FALSE(std::filesystem::exists(lib.root() / "docs" / left));
  EXPECT_TRUE(std::filesystem::exists(lib.root() / "docs/.item.json.abcd2345.tmp"));
  EXPECT_TRUE(std::filesystem::exists(lib.root() / "docs/.other.json.ABCD2345.tmp"));
  EXPECT_TRUE(std::filesystem::exists(lib.root() / "docs/.item.json.ABCD2346.tmp"));
}

TEST(ItemRecord, KeysAndValidation) {
  EXPECT_TRUE(is_item_key("ABCD2345"));
  // In order: lower case, seven characters, a zero, and a letter O. The alphabet has neither 0, 1
  // nor O.
  for (const char* bad : {"abcd2345", "ABCD234", "ABCD0345", "ABCDO345"}) EXPECT_FALSE(is_item_key(bad));
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(is_item_key(item_key_new()));
  // Numbers are written in base 33, padded to eight places with "2", the digit for zero. 34 is 1 *
  // 33 + 1, so its last two places are both "3", the digit for one.
  EXPECT_EQ(item_key_encode(0), "22222222");
  EXPECT_EQ(item_key_encode(34), "22222233");
  // The second argument alone is enough to change the key, which gives a caller another key to try
  // for the same text.
  EXPECT_NE(item_key_project("a", 0), item_key_project("a", 1));

  json ok = {{"schema", "varo.item/1"},
             {"id", "ABCD2345"},
             {"type", "book"},
             {"csl", {{"title", "T"}, {"type", "book"}}},
             {"added", "2024-05-06T10:00:00Z"}};
  EXPECT_TRUE(item_record_validate(ok).empty());
  std::string text = item_record_render(ok);
  // The type is kept once, at the top level; a copy inside csl passes validation but is dropped
  // when the record is written.
  EXPECT_EQ(json::parse(text)["csl"].count("type"), 0u);
  EXPECT_EQ(text.back(), '\n');
  // Other key order and no type inside csl, yet the same bytes come out. Code that compares or
  // hashes the rendered text depends on this.
  json reordered = json::parse(R"({"type":"book","added":"2024-05-06T10:00:00Z","id":"ABCD2345",
                                   "csl":{"title":"T"},"schema":"varo.item/1"})");
  EXPECT_EQ(item_record_render(reordered), text);

  // Each edit breaks one field of a valid record, and exactly one finding must come back, so a
  // fault in one field does not set off findings about others. When the top-level type is erased,
  // the type still present in csl does not stand in for it.
  struct Case {
    std::function<void(json&)> edit;
    const char* finding;
  } cases[] = {
      {[](json& r) { r["schema"] = "x"; }, "schema 必须是 varo.item/1"},
      {[](json& r) { r["id"] = "abc"; }, "id 必须是 8 位条目键（字母表 23456789ABCDEFGHIJKLMNPQRSTUVWXYZ）"},
      {[](json& r) { r["type"] = "novel"; }, "type 不是已知的条目类型：Some(\"novel\")"},
      {[](json& r) { r.erase("type"); }, "type 不是已知的条目类型：None"},
      {[](json& r) { r["csl"] = 1; }, "csl 必须是对象"},
      {[](json& r) { r["ids"] = json::array(); }, "ids 必须是对象"},
      {[](json& r) {
         r["ids"] = {{"isbn", "x"}};
       },
       "ids.isbn 必须是字符串数组"},
      {[](json& r) { r["collections"] = {1}; }, "collections 必须是字符串数组"},
      {[](json& r) { r["tags"] = json::parse(R"([{"tag":"a"},{"x":1}])"); },
       R"(tags 必须是 [{"tag": "…"}] 数组)"},
      {[](json& r) { r["added"] = "2024-05-06"; }, "added 必须是 RFC 3339 时间"},
  };
  for (const auto& c : cases) {
    // A fresh copy each time, so the edits do not add up.
    json r = ok;
    c.edit(r);
    auto f = item_record_validate(r);
    // Stops here if the count is wrong, since the next line reads f[0].
    ASSERT_EQ(f.size(), 1u) << c.finding;
    EXPECT_EQ(f[0], c.finding);
  }
}

TEST(ItemRecord, ANonCompliantRecordLeavesTheFileAlone) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto p = lib.file("docs/2024-01-01/A/item.json", "before");
  json bad = {{"schema", "varo.item/1"},
              {"id", "ABCD2345"},
              {"type", "book"},
              {"csl", json::object()},
              {"tags", json::parse(R"([{"tag":"a"},{}])")}};
  // The expected content matches the file, so a refusal can only come from validation, which has
  // to run before anything is written. One bad tag among good ones is enough.
  auto msg = message_of([&] { item_record_write(*h, p, bad, std::string("before")); });
  EXPECT_TRUE(msg.starts_with("条目不合规，没有写：\n  tags")) << msg;
  EXPECT_EQ(platform::read_file(p), "before");
}

TEST(Landing, PlacesDocumentsInDayFolders) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto a = doc_folder_place(*h, lib.docs(), "2024-05-06", "Report");
  // Placing makes the folder at once, so the same title gets the next number. The file inside
  // carries the number too, which keeps folder and body names equal.
  auto b = doc_folder_place(*h, lib.docs(), "2024-05-06", "Report");
  EXPECT_EQ(a, lib.docs() / "2024/2024-05/2024-05-06/Report/Report.md");
  EXPECT_EQ(b, lib.docs() / "2024/2024-05/2024-05-06/Report (2)/Report (2).md");
  // Placing a document in a year that had no folder yet also makes that year an archived one.
  EXPECT_TRUE(is_archived_year(lib.docs(), "2024"));
  // A user folder for the year keeps new documents in the flat form.
  lib.file("docs/2023/notes.txt", "mine");
  // The visible notes.txt makes docs/2023 the user's own, so the day folder goes directly below
  // docs. The title "images" is not used as it stands but gets a suffix, in the folder and in the
  // file name.
  EXPECT_EQ(doc_folder_place(*h, lib.docs(), "2023-02-01", "images"),
            lib.docs() / "2023-02-01/images 导入/images 导入.md");
  EXPECT_EQ(message_of([&] { doc_folder_place(*h, lib.docs(), "2023-02-30", "x"); }), "日期不是 YYYY-MM-DD");
  // The entry records the body's path relative to docs, which is the form pending_landings_scan
  // later reads.
  auto entry = pending_entry_read(registration_entry_path(lib.docs(), a));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->rel, "2024/2024-05/2024-05-06/Report/Report.md");
}

// Many documents of one name in a run take the names in turn without trying the taken ones again; a name
// freed meanwhile is taken again once the last one taken is gone, or after the run.
TEST(Landing, DocumentsOfOneNameTakeTheNamesInTurn) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  const std::filesystem::path day = lib.docs() / "2024/2024-05/2024-05-06";
  auto place = [&] {
    return doc_folder_place(*h, lib.docs(), "2024-05-06", "Scan").parent_path().filename();
  };
  EXPECT_EQ(place(), "Scan");
  EXPECT_EQ(place(), "Scan (2)");
  lib.folder("docs/2024/2024-05/2024-05-06/Scan (3)");  // another process took it
  EXPECT_EQ(place(), "Scan (4)");
  // "Scan" is free again but not taken: the search goes on from "Scan (4)", the last name given
  // out, for as long as that folder exists.
  std::filesystem::remove_all(day / "Scan");
  EXPECT_EQ(place(), "Scan (5)");
  // This was the last name given out. With it gone the search starts from the beginning and finds
  // "Scan", freed earlier.
  std::filesystem::remove_all(day / "Scan (5)");
  EXPECT_EQ(place(), "Scan");
  std::filesystem::remove_all(day / "Scan (2)");
  // Clears the memory as the end of a run would. The next search starts from the beginning, passes
  // the existing "Scan" and takes the freed "Scan (2)".
  taken_names_forget();
  EXPECT_EQ(place(), "Scan (2)");
}

// Landings after the first go into the day folder found the first time, but
// only while its path still names it: removed, it is made again; moved away
// and replaced by a link, the link is refused and nothing goes where it leads.
TEST(Landing, TheDayFolderIsFoundAgainWhenItChangesDuringARun) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  const std::filesystem::path day = lib.docs() / "2024/2024-05/2024-05-06";
  EXPECT_EQ(doc_folder_place(*h, lib.docs(), "2024-05-06", "A"), day / "A/A.md");

  // Takes the year and month folders away as well, so the next placing has to rebuild the whole
  // chain and not just the day.
  std::filesystem::remove_all(lib.docs() / "2024");
  EXPECT_EQ(doc_folder_place(*h, lib.docs(), "2024-05-06", "B"), day / "B/B.md");
  // symlink_status does not follow links, so a link to a folder would fail this check.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(day / "B")));

  const std::filesystem::path away = lib.root().parent_path() / "away";
  // The folder still exists under another name, so a handle kept open on it would go on working. C
  // must follow the path and land in a newly made day folder.
  std::filesystem::rename(day, away);
  EXPECT_EQ(doc_folder_place(*h, lib.docs(), "2024-05-06", "C"), day / "C/C.md");
  EXPECT_FALSE(std::filesystem::exists(away / "C"));

  std::filesystem::remove_all(day);
  std::filesystem::create_directory_symlink(away, day);
  EXPECT_ANY_THROW(doc_folder_place(*h, lib.docs(), "2024-05-06", "D"));
  EXPECT_FALSE(std::filesystem::exists(away / "D"));
  // Only B is left: A went with the removed year, C went to the new day folder and D was refused.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(away), std::filesystem::directory_iterator()),
            1);
}

TEST(Landing, ARegistrationThatCannotBeWrittenLeavesNoFolder) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  // With a file under this name no entry can be written. An unregistered folder would be unknown
  // to any later clean-up, so the folder must not stay behind.
  lib.file(".varo/pending", "a file where the folder should be");
  EXPECT_ANY_THROW(doc_folder_place(*h, lib.docs(), "2024-05-06", "Report"));
  EXPECT_FALSE(std::filesystem::exists(lib.docs() / "2024/2024-05/2024-05-06/Report"));
}

TEST(Landing, ReclaimClearsOnlyWhatTheLandingMade) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto body = doc_folder_place(*h, lib.docs(), "2024-05-06", "Paper");
  auto folder = body.parent_path();
  lib.file("docs/2024/2024-05/2024-05-06/Paper/images/p1.png", "png");
  // The hash in the entry is taken over these exact bytes, newline included, so any edit to the
  // file shows.
  std::string record = "{\"id\":\"ABCD2345\"}\n";
  lib.file("docs/2024/2024-05/2024-05-06/Paper/item.json", record);
  auto ep = registration_entry_path(lib.docs(), body);
  auto e = *pending_entry_read(ep);
  // Gives the entry the hash of the record, which marks item.json as the landing's own work.
  // Settling compares the file with it to tell an untouched record from an edited one.
  e.item_sha = sha256_hex(record);
  registration_entry_write(ep, e);
  // The user edits the record: the folder stays, the record under its name.
  lib.file("docs/2024/2024-05/2024-05-06/Paper/item.json", "{\"id\":\"ABCD2345\",\"x\":1}\n");
  // The hash no longer matches, so the record is treated as the user's. The entry is dropped all
  // the same: the landing is over even though its folder stays.
  EXPECT_EQ(landing_settle(*h, lib.docs(), body), 1);
  EXPECT_TRUE(std::filesystem::exists(folder / "item.json"));
  EXPECT_FALSE(std::filesystem::exists(ep));

  // Unchanged record, no body yet: everything goes, up to the month folder.
  auto body2 = doc_folder_place(*h, lib.docs(), "2025-01-02", "Only");
  lib.file("docs/2025/2025-01/2025-01-02/Only/images/a.png", "png");
  lib.file("docs/2025/2025-01/2025-01-02/Only/item.json", record);
  auto ep2 = registration_entry_path(lib.docs(), body2);
  auto e2 = *pending_entry_read(ep2);
  e2.item_sha = sha256_hex(record);
  registration_entry_write(ep2, e2);
  EXPECT_EQ(landing_settle(*h, lib.docs(), body2), 0);
  EXPECT_FALSE(std::filesystem::exists(lib.docs() / "2025/2025-01"));
  // The year folder stays although nothing is left in it.
  EXPECT_TRUE(std::filesystem::exists(lib.docs() / "2025"));

  // A written body keeps its folder; images and source are cleared.
  auto body3 = doc_folder_place(*h, lib.docs(), "2025-01-03", "Body");
  lib.file("docs/2025/2025-01/2025-01-03/Body/Body.md", "# text");
  lib.file("docs/2025/2025-01/2025-01-03/Body/source/in.pdf", "pdf");
  landing_settle(*h, lib.docs(), body3);
  EXPECT_TRUE(std::filesystem::exists(body3));
  EXPECT_FALSE(std::filesystem::exists(body3.parent_path() / "source"));

  // A conversion-failure mark keeps everything.
  auto body4 = doc_folder_place(*h, lib.docs(), "2025-01-04", "Failed");
  lib.file("docs/2025/2025-01/2025-01-04/Failed/item.json", R"({"convert_failed":{"reason":"corrupt"}})");
  lib.file("docs/2025/2025-01/2025-01-04/Failed/images/x.png", "png");
  // The result is 0 here with everything kept, and was 0 above with everything cleared, so zero
  // does not tell whether the folder still exists.
  EXPECT_EQ(landing_settle(*h, lib.docs(), body4), 0);
  EXPECT_TRUE(std::filesystem::exists(body4.parent_path() / "images/x.png"));
}

// A record left under its aside name (an earlier move back failed) is still
// the item's record: the folder is not cleared around it.
TEST(Landing, ARecordLeftAsideKeepsItsFolder) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto body = doc_folder_place(*h, lib.docs(), "2025-01-02", "Aside");
  const auto folder = body.parent_path();
  lib.file("docs/2025/2025-01/2025-01-02/Aside/images/a.png", "png");
  lib.file("docs/2025/2025-01/2025-01-02/Aside/.item.json.4242.reclaim", "{\"id\":\"ABCD2345\"}\n");
  // There is no item.json, only the aside name, and that is enough to stop the clearing. The image
  // stays too, although it would go if the record were absent.
  EXPECT_EQ(landing_settle(*h, lib.docs(), body), 2);
  EXPECT_TRUE(std::filesystem::exists(folder / "images/a.png"));
  EXPECT_TRUE(std::filesystem::exists(folder / ".item.json.4242.reclaim"));
}

TEST(Landing, OriginalsAreNeverOverwritten) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto body = lib.doc("2024-05-06", "Paper", "text");
  // The number goes before the extension, and at the end when there is none. The same name is
  // never reused, even for the same content, as the two a.html.zst calls below show.
  EXPECT_EQ(original_store_unique(*h, body, "paper.pdf", "1").filename(), "paper.pdf");
  EXPECT_EQ(original_store_unique(*h, body, "paper.pdf", "2").filename(), "paper_2.pdf");
  EXPECT_EQ(original_store_unique(*h, body, "README", "1").filename(), "README");
  EXPECT_EQ(original_store_unique(*h, body, "README", "2").filename(), "README_2");
  EXPECT_EQ(platform::read_file(body.parent_path() / "source/paper.pdf"), "1");
  // Once the document has a record with an id, originals go to originals/<id> and no longer to the
  // source folder beside the body.
  lib.file("docs/2024-05-06/Paper/item.json", R"({"id":"ABCD2345"})");
  EXPECT_EQ(original_store_unique(*h, body, "a.html.zst", "x"), lib.root() / "originals/ABCD2345/a.html.zst");
  // The number goes before the whole double extension; "a.html_2.zst" would break the .html part.
  EXPECT_EQ(original_store_unique(*h, body, "a.html.zst", "x").filename(), "a_2.html.zst");
}

// Hands out `total` generated bytes in small pieces, or fails after `fail_at`.
class GeneratedBytes : public std::streambuf {
 public:
  // The default SIZE_MAX is never reached, so such a stream ends normally at total.
  GeneratedBytes(size_t total, size_t fail_at = SIZE_MAX) : total_(total), fail_at_(fail_at) {}
  // Depends on the position alone, so the expected content can be recomputed without keeping a
  // copy. i * 31 by itself repeats every 256 bytes; i / 251 shifts it, so byte 0 is 0 and byte 256
  // is 1, and a block copied twice or out of order shows up.
  static char byte_at(size_t i) { return static_cast<char>((i * 31 + i / 251) % 256); }

 protected:
  int_type underflow() override {
    // Checked before the end of input, so a failure set exactly at the end still counts.
    // istream::read catches this exception and sets badbit, so a copier has to tell a broken
    // stream from a finished one.
    if (pos_ >= fail_at_) throw std::runtime_error("device gone");
    if (pos_ >= total_) return traits_type::eof();
    // Stops a piece exactly at the failure point, so all bytes before it are delivered first. The
    // two checks above make each difference positive, so n is at least 1 and buf_[0] is valid.
    size_t n = std::min<size_t>({sizeof(buf_), total_ - pos_, fail_at_ - pos_});
    for (size_t i = 0; i < n; ++i) buf_[i] = byte_at(pos_ + i);
    pos_ += n;
    setg(buf_, buf_, buf_ + n);
    // to_int_type goes through unsigned char; returning the char directly could turn the byte 0xff
    // into the end marker.
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  size_t total_, fail_at_, pos_ = 0;
  char buf_[4096];
};

// Compares the length first, so a truncated copy fails without reading past its end.
bool holds_generated(const std::filesystem::path& p, size_t total) {
  std::string got = platform::read_file(p);
  if (got.size() != total) return false;
  for (size_t i = 0; i < total; ++i)
    if (got[i] != GeneratedBytes::byte_at(i)) return false;
  return true;
}

TEST(Landing, OriginalsAreCopiedFromAStream) {
  TestLibrary lib;
  auto h = library_open_guarded(lib.root());
  auto body = lib.doc("2024-05-06", "Paper", "text");
  auto folder = body.parent_path() / "source";
  // 1280 full pieces of 4096 bytes and a last one of 17, so a copy that only handles full buffers
  // would lose the tail.
  const size_t big = 5 * 1024 * 1024 + 17;  // several copy buffers and a ragged tail
  {
    GeneratedBytes gen(big);
    std::istream in(&gen);
    auto p = original_store_unique(*h, body, "scan.tiff", in);
    EXPECT_EQ(p, folder / "scan.tiff");
    EXPECT_TRUE(holds_generated(p, big));
  }
  {
    // A reader that breaks half-way leaves no partial copy behind.
    GeneratedBytes gen(big, 2 * 1024 * 1024 + 5);
    std::istream in(&gen);
    EXPECT_THROW(original_store_unique(*h, body, "scan.tiff", in), Error);
    // scan.tiff is taken by the first block, so a partial copy would have got this name.
    EXPECT_FALSE(std::filesystem::exists(folder / "scan_2.tiff"));
  }
  {
    // An empty stream is a valid original and gives an empty file; reading nothing must not be
    // taken for a failure.
    GeneratedBytes gen(0);
    std::istream in(&gen);
    auto p = original_store_unique(*h, body, "empty.txt", in);
    EXPECT_EQ(platform::read_file(p), "");
  }
  auto src = lib.root() / "in" / "big.bin";
  std::filesystem::create_directories(src.parent_path());
  {
    std::string bytes(big, '\0');
    for (size_t i = 0; i < big; ++i) bytes[i] = GeneratedBytes::byte_at(i);
    platform::write_create_new(src, bytes);
  }
  auto stored = original_store_file(*h, body, src, true);
  EXPECT_EQ(stored, folder / "big.bin");
  EXPECT_TRUE(holds_generated(stored, big));
  // A folder is no original; nothing is left over from the attempt.
  EXPECT_THROW(original_store_file(*h, body, lib.root() / "in", true), Error);
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  // scan.tiff, empty.txt and big.bin. The count also catches leftovers that do not end in .tmp.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            3);
}

TEST(Landing, AdoptedImagesAreTakenBackOnlyWhenProvablyNew) {
  using platform::EntryKind;
  using platform::EntryStat;
  // The entry time is in seconds and the file times are in nanoseconds, hence the factor. A file
  // may be up to two seconds older than the entry: 1,699,999,998 still counts as new,
  // 1,699,999,997 does not.
  const int64_t entry = 1'700'000'000;
  const int64_t ns = 1'000'000'000;
  EntryStat fresh{EntryKind::File, entry * ns, 1, true};
  EntryStat edge{EntryKind::File, (entry - 2) * ns, 1, true};
  EntryStat old{EntryKind::File, (entry - 3) * ns, 1, true};
  EntryStat sub{EntryKind::Folder, entry * ns, 0, false};
  // The answer is all or nothing: one entry that is old, is a folder or cannot be examined gives
  // no value, and the good files beside it are not offered either. An empty listing is different:
  // it gives an empty list.
  struct Case {
    const char* what;
    bool listing_fails;
    std::vector<std::pair<std::string, std::optional<EntryStat>>> entries;  // none: stat fails
    std::optional<std::vector<std::string>> want;
  };
  const Case cases[] = {
      {"listing fails", true, {}, std::nullopt},
      {"an entry cannot be examined", false, {{"a.png", fresh}, {"b.png", std::nullopt}}, std::nullopt},
      {"a sub-folder", false, {{"a.png", fresh}, {"d", sub}}, std::nullopt},
      {"an older file", false, {{"a.png", fresh}, {"b.png", old}}, std::nullopt},
      {"all new", false, {{"a.png", fresh}, {"b.png", edge}}, std::vector<std::string>{"a.png", "b.png"}},
      {"empty", false, {}, std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    auto list = [&] {
      if (c.listing_fails) throw std::system_error(EIO, std::generic_category(), "list");
      std::vector<std::string> names;
      for (const auto& e : c.entries) names.push_back(e.first);
      return names;
    };
    // An entry without a stat throws, as a file that cannot be examined would. The function under
    // test must turn that into "no value" and not let it escape.
    auto stat = [&](const std::string& n) {
      for (const auto& e : c.entries)
        if (e.first == n && e.second) return *e.second;
      throw std::system_error(EACCES, std::generic_category(), n);
    };
    EXPECT_EQ(adopted_images_to_remove(list, stat, entry), c.want) << c.what;
  }
}

TEST(PendingLandings, SortsLivingAndDeadRuns) {
  TestLibrary lib;
  lib.folder("docs/论文");
  auto write = [&](const char* name, uint32_t pid, const char* rel) {
    PendingEntry e;
    e.pid = pid;
    e.rel = rel;
    std::filesystem::create_directories(pending_dir(lib.docs()));
    registration_entry_write(pending_dir(lib.docs()) / name, e);
  };
  // The parent is certain to be alive and is not this process, so its entries look like those of
  // another running program. 999999 plays the ended run and must not be a running process.
  uint32_t parent = static_cast<uint32_t>(getppid());
  write("a.json", parent, "2024-05-06/Live/Live.md");
  write("b.json", 999999, "2024-05-06/Dead/Dead.md");
  write("c.json", parent, "2024-05-06/Old/Old.md");
  // Two days old. An old entry counts as stale although its process is alive, since a process
  // number can be given out again.
  lib.age(".varo/pending/c.json", 2 * 86400);
  // Same folder as a.json but from an ended run. The living entry wins, so Live is in flight and
  // must not be listed as stale as well.
  write("d.json", 999999, "2024-05-06/Live/Live.md");
  write("e.json", parent, "Flat/Flat.md");               // two segments: ignored
  write("f.json", parent, "2024-05-06/Wrong/Other.md");  // name mismatch: ignored
  // The first segment need not be a date; a folder of the user's own, made above, works too.
  write("g.json", parent, "论文/Free/Free.md");
  auto got = pending_landings_scan(lib.docs());
  auto day = lib.docs() / "2024-05-06";
  EXPECT_EQ(got.in_flight, (std::set<std::filesystem::path>{day / "Live", lib.docs() / "论文/Free"}));
  EXPECT_EQ(got.stale, (std::set<std::filesystem::path>{day / "Dead", day / "Old"}));
}

TEST(PendingLandings, FreeFolderPaths) {
  TestLibrary lib;
  // A year name is accepted only because this folder exists and is not archived: "2026/x" passes,
  // while "2027/x", with no such folder, does not.
  lib.folder("docs/2026");
  std::string deep;
  for (int i = 0; i < 17; ++i) deep += "a/";
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {{"论文/2026", true}, {"2026/x", true},    {"2027/x", false},     {deep, false},
               {"a//b", false},     {"a/images", false}, {"2024-05-06", false}, {"a:b", false}};
  for (const auto& c : cases) EXPECT_EQ(free_folder_path_ok(lib.docs(), c.path).has_value(), c.ok) << c.path;
  // Archiving turns the same path from accepted to refused, since an archived year is no longer
  // the user's free folder.
  lib.archive_year("2026");
  EXPECT_FALSE(free_folder_path_ok(lib.docs(), "2026/x"));
}

TEST(Layout, YearFoldersAndNames) {
  TestLibrary lib;
  lib.folder("docs/2024/2024-03/2024-03-05");
  lib.file("docs/2024/.hidden", "");
  EXPECT_TRUE(year_folder_is_dated(lib.docs(), "2024"));
  lib.folder("docs/2023/2023-03");
  EXPECT_FALSE(year_folder_is_dated(lib.docs(), "2023"));
  // The names agree with each other, but there is no month 13, so matching the digits is not
  // enough.
  lib.folder("docs/2022/2022-13/2022-13-01");
  EXPECT_FALSE(year_folder_is_dated(lib.docs(), "2022"));
  lib.folder("docs/2021/2021-03/2021-03-31");
  // A visible file inside a month folder spoils the year just as one directly below the year does.
  lib.file("docs/2021/2021-03/notes.md", "");
  EXPECT_FALSE(year_folder_is_dated(lib.docs(), "2021"));
  // Characters that are not allowed become "_", and the trailing dot and space are dropped. "CON"
  // is a reserved device name on Windows, so it gets a suffix.
  EXPECT_EQ(safe_file_stem("a:b?c. "), "a_b_c");
  EXPECT_EQ(safe_file_stem("CON"), "CON_");
  std::string long_cjk;
  for (int i = 0; i < 300; ++i) long_cjk += "字";
  // The limit counts bytes but the cut falls between characters: a 67th character would make 201
  // bytes, and a cut inside one would leave a name that is not UTF-8.
  EXPECT_EQ(safe_file_stem(long_cjk).size(), 198u);  // 66 whole characters of 3 bytes
}

}  // namespace
}  // namespace varo::library
