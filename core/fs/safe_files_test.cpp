/*
 * Exercises the file operations on real temporary folders, checking the error kind or message as
 * well as what is left on disk. Refused writes and moves must leave existing files untouched, and
 * successful replacements must leave no temporary file. The failures of move_by_copy are provoked
 * through CopyFaults, as a full disk or a failed removal is hard to produce for real.
 */
#include "core/fs/safe_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

#include "core/error/kinds.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

TEST(SafeFiles, IsSlug) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (auto c :
       {Case{"a", true}, Case{"7", true}, Case{"-", true}, Case{"my-list-2", true}, Case{"", false},
        Case{"Abc", false}, Case{"a_b", false}, Case{"a.b", false}, Case{"a b", false}, Case{"词表", false}})
    EXPECT_EQ(is_slug(c.text), c.ok) << c.text;
}

TEST(SafeFiles, AtomicPidTempReplacesAndLeavesNoTemporary) {
  platform::TempDir dir;
  fs::path target = dir.path() / "config.toml";
  write_atomic_pid_temp(target, "old");
  write_atomic_pid_temp(target, "new");
  EXPECT_EQ(platform::read_file(target), "new");
  // Rebuilds the temporary name from the process id, so this check has to change together with the
  // naming in write_atomic_pid_temp.
  EXPECT_FALSE(fs::exists(dir.path() / ("config.toml.tmp." + std::to_string(platform::current_pid()))));
}

TEST(SafeFiles, AtomicPidTempIntoMissingFolderFailsWithCreateMessage) {
  platform::TempDir dir;
  try {
    write_atomic_pid_temp(dir.path() / "no" / "config.toml", "x");
    FAIL();
  } catch (const Error& e) {
    // With the folder missing, the temporary file never comes into being, which selects the
    // "cannot create" message over the "write failed" one. rfind at position 0 is a prefix test.
    EXPECT_EQ(e.message().rfind("无法创建临时配置文件: ", 0), 0u) << e.message();
    EXPECT_NE(e.find<IoError>(), nullptr);
  }
}

TEST(SafeFiles, WriteNewFileNeverReplaces) {
  platform::TempDir dir;
  fs::path p = dir.path() / "a.md";
  write_new_file(p, "first");
  try {
    write_new_file(p, "second");
    FAIL();
  } catch (const Error& e) {
    ASSERT_NE(e.find<OutputExists>(), nullptr);
    EXPECT_EQ(e.message(), p.string() + " 已经有了，没有覆盖它");
  }
  // The refused second write must not have truncated the file either.
  EXPECT_EQ(platform::read_file(p), "first");
}

TEST(SafeFiles, MoveNoOverwriteKeepsBothFiles) {
  platform::TempDir dir;
  fs::path a = dir.path() / "a", b = dir.path() / "b";
  platform::write_create_new(a, "A");
  platform::write_create_new(b, "B");
  try {
    move_no_overwrite(a, b);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.find<IoError>()->kind, IoKind::AlreadyExists);
  }
  EXPECT_EQ(platform::read_file(a), "A");
  EXPECT_EQ(platform::read_file(b), "B");
  // The same source moves once the target name is free, so the refusal left it usable.
  move_no_overwrite(a, dir.path() / "c");
  EXPECT_EQ(platform::read_file(dir.path() / "c"), "A");
}

// Each case runs one move and compares the outcome, the target's presence and the wording of the
// error. On every failure the source must still hold the full body.
TEST(SafeFiles, MoveByCopyNeverLeavesAHalfFileUnexplained) {
  const std::string body(20000, 'x');  // three chunks
  // Throws after the first chunk, when 8192 of the 20000 bytes have been handed to the target
  // stream.
  const auto disk_full = [](size_t) {
    throw io_error(std::make_error_code(std::errc::no_space_on_device), "写满了");
  };
  struct Case {
    const char* name;
    bool target_exists;
    CopyFaults faults;
    std::optional<IoKind> kind;  // none: the move succeeds
    bool target_left;
    bool partial_message;
  };
  const Case cases[] = {
      {"copies", false, {}, std::nullopt, true, false},
      {"existing target", true, {}, IoKind::AlreadyExists, true, false},
      {"broken copy removed", false, {disk_full, nullptr}, IoKind::StorageFull, false, false},
      {"broken copy left",
       false,
       {disk_full, [](const fs::path&) { return false; }},
       IoKind::StorageFull,
       true,
       true},
  };
  for (const auto& c : cases) {
    platform::TempDir dir;
    const fs::path from = dir.path() / "a.md";
    const fs::path to = dir.path() / "b.md";
    platform::write_create_new(from, body);
    if (c.target_exists) platform::write_create_new(to, "B");
    try {
      move_by_copy(from, to, &c.faults);
      // Reached only when the move did not throw, so the case must expect no error kind.
      EXPECT_FALSE(c.kind) << c.name;
      EXPECT_EQ(platform::read_file(to), body);
      EXPECT_FALSE(fs::exists(from)) << c.name;
    } catch (const Error& e) {
      ASSERT_TRUE(c.kind) << c.name << ": " << e.alternate();
      ASSERT_NE(e.find<IoError>(), nullptr) << c.name;
      EXPECT_EQ(e.find<IoError>()->kind, *c.kind) << c.name;
      EXPECT_EQ(platform::read_file(from), body) << c.name;  // the source is never lost
      // The expected ending repeats the wording in move_by_copy, so both must change together.
      const std::string tail = "；没拷完的半截文件留在 " + to.string() + "，不是完整的内容，可以删掉";
      const std::string text = e.alternate();
      // The size comparison comes first because the subtraction after it would wrap around for a
      // text shorter than the tail.
      EXPECT_EQ(text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
                c.partial_message)
          << c.name << ": " << text;
      if (c.partial_message) {
        // The original cause has to survive next to the note about the leftover file.
        EXPECT_NE(text.find("写满了"), std::string::npos) << text;
      }
    }
    // In the last case the injected removal returns false without deleting anything, so the
    // half-copied file really is still there.
    EXPECT_EQ(fs::exists(to), c.target_left) << c.name;
    if (c.target_exists) {
      EXPECT_EQ(platform::read_file(to), "B");
    }
  }
}

TEST(SafeFiles, AtomicWriteIntoMissingFolderFailsQuietly) {
  platform::TempDir dir;
  EXPECT_THROW(write_atomic(dir.path() / "missing" / "x.json", "{}"), Error);
  write_atomic(dir.path() / "x.json", "1");
  write_atomic(dir.path() / "x.json", "2");
  EXPECT_EQ(platform::read_file(dir.path() / "x.json"), "2");
  // One entry after two writes: the second replaced the first, and no temporary file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SafeFiles, TaggedOutputPathSkipsTakenNames) {
  platform::TempDir dir;
  fs::path in = dir.path() / "报告.md";
  EXPECT_EQ(tagged_output_path(in, "lint", "md"), dir.path() / "报告_lint.md");
  // An empty file is enough to take a name, since only existence counts.
  platform::write_create_new(dir.path() / "报告_lint.md", "");
  EXPECT_EQ(tagged_output_path(in, "lint", "md"), dir.path() / "报告_lint_1.md");
  platform::write_create_new(dir.path() / "报告_lint_1.md", "");
  EXPECT_EQ(tagged_output_path(in, "lint", "md"), dir.path() / "报告_lint_2.md");
  EXPECT_EQ(output_path_with_tag(dir.path() / "notes", "lint", "md"), dir.path() / "notes_lint.md");
}

TEST(SafeFiles, LockFileIsExclusiveAcrossHolders) {
  platform::TempDir dir;
  fs::path lock = dir.path() / "config.lock";
  auto held = file_lock_exclusive(lock, "锁");
  // The second attempt comes from the same process, so the lock has to exclude separate holders
  // there as well, not just other processes.
  EXPECT_FALSE(platform::FileLock::try_acquire(lock).has_value());
  held.release();
  EXPECT_TRUE(platform::FileLock::try_acquire(lock).has_value());
}

TEST(SafeFiles, Rfc3339Form) {
  std::string t = now_rfc3339_text();
  // Ten characters of date, "T", eight of time and "Z" make 20, so fractions of a second or a
  // numeric offset would fail here.
  ASSERT_EQ(t.size(), 20u);
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t.back(), 'Z');
}

}  // namespace

TEST(DirEntryPaths, EntriesOfAFolderAndNoneOfAMissingOne) {
  // The process id in the name keeps test runs in parallel processes out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("entries-" + std::to_string(platform::current_pid()));
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "a.md") << "x";
  auto listed = dir_entry_paths(dir);
  // Listing order is unspecified, so the entries are sorted before the comparison.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::filesystem::path>{dir / "a.md", dir / "sub"}));
  EXPECT_TRUE(dir_entry_paths(dir / "missing").empty());
  EXPECT_TRUE(dir_entry_paths(dir / "a.md").empty());  // a file lists nothing
  std::filesystem::remove_all(dir);
}

}  // namespace varo
