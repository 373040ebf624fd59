#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "libs/platform/child_group.h"
#include "libs/platform/clock.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"
#include "libs/platform/terminal.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

TEST(FilesTest, ReplaceIsWholeAndLeavesNoTemporaries) {
  TempDir dir;
  auto p = dir.path() / "state.json";
  write_replace(p, "one");
  write_replace(p, "two, longer");
  EXPECT_EQ(read_file(p), "two, longer");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// Only a file that is not there (or a path through a file) reads as none; a file that is there is read
// whole, and anything else that fails still throws.
TEST(FilesTest, ReadIfExistsTellsMissingFromUnreadable) {
  TempDir tmp;
  const fs::path file = tmp.path() / "state.json";
  write_replace(file, "{\"a\":1}");
  EXPECT_EQ(read_file_if_exists(file), std::optional<std::string>("{\"a\":1}"));
  write_replace(tmp.path() / "empty", "");
  EXPECT_EQ(read_file_if_exists(tmp.path() / "empty"), std::optional<std::string>(""));
  for (const fs::path& missing :
       {tmp.path() / "none.json", tmp.path() / "no-folder" / "a.json", file / "a.json"})
    EXPECT_EQ(read_file_if_exists(missing), std::nullopt) << missing;
  // A folder opens but does not read.
  EXPECT_THROW(read_file_if_exists(tmp.path()), std::system_error);
  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0);
    EXPECT_THROW(read_file_if_exists(file), std::system_error);
  }
}

TEST(FilesTest, CreateNewRefusesAnythingInTheWay) {
  TempDir dir;
  auto p = dir.path() / "a.md";
  write_create_new(p, "first");
  EXPECT_THROW(write_create_new(p, "second"), std::system_error);
  EXPECT_EQ(read_file(p), "first");
  // A dangling link counts as something in the way.
  auto link = dir.path() / "dangling.md";
  fs::create_symlink(dir.path() / "nowhere", link);
  EXPECT_THROW(write_create_new(link, "x"), std::system_error);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

// A durable new file is put in place whole or not at all, never over anything in the way (a file,
// a dangling link), and leaves no temporary name behind.
TEST(FilesTest, DurableNewFileRefusesAnythingInTheWayAndLeavesNoTemporaries) {
  struct Case {
    const char* what;
    const char* there;  // "file", "link" or none
    bool placed;
  } const cases[] = {
      {"nothing there", nullptr, true}, {"a file there", "file", false}, {"a dangling link", "link", false}};
  for (const auto& c : cases)
    for (bool name_flushed : {true, false}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(name_flushed ? "name flushed" : "name left to the folder's write-back");
      TempDir dir;
      const auto p = dir.path() / "index.sqlite";
      if (c.there && std::string(c.there) == "file") write_replace(p, "old");
      if (c.there && std::string(c.there) == "link") fs::create_symlink(dir.path() / "nowhere", p);
      const std::string bytes(300000, 'x');
      EXPECT_EQ(write_new_durable(p, bytes, 0644, name_flushed), c.placed);
      if (c.placed) {
        EXPECT_EQ(read_file(p), bytes);
      }
      if (c.there && std::string(c.there) == "file") {
        EXPECT_EQ(read_file(p), "old");
      }
      EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"index.sqlite"});
    }
}

TEST(FilesTest, RenameNoReplace) {
  TempDir dir;
  auto a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  write_replace(a, "A");
  write_replace(b, "B");
  EXPECT_FALSE(rename_no_replace(a, b));
  EXPECT_EQ(read_file(b), "B");
  EXPECT_TRUE(rename_no_replace(a, c));
  EXPECT_EQ(read_file(c), "A");
  EXPECT_FALSE(fs::exists(a));
}

// A named pipe's writer opened without waiting fails while no reader has
// it open; with one that opened without waiting for a writer, the bytes
// written reach it, and a waiting writer goes on once a reader comes.
TEST(FilesTest, NamedPipeEndsOpenedWithoutWaiting) {
  TempDir dir;
  auto pipe = dir.path() / "p";
  ASSERT_TRUE(make_fifo(pipe));
  EXPECT_LT(open_fifo_writer(pipe, false), 0);
  int reader = open_fifo_reader_now(pipe);
  ASSERT_GE(reader, 0);
  int writer = open_fifo_writer(pipe, false);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(fd_write_all(writer, "page", 4), 0);
  fd_close(writer);
  char got[8] = {};
  EXPECT_EQ(fd_read(reader, got, sizeof got), 4);
  EXPECT_STREQ(got, "page");
  fd_close(reader);

  std::thread waiting([&] {
    int w = open_fifo_writer(pipe, true);
    if (w >= 0) {
      fd_write_all(w, "late", 4);
      fd_close(w);
    }
  });
  std::ifstream in(pipe);  // opening waits for the writer, as any reader's does
  std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  waiting.join();
  EXPECT_EQ(read, "late");
}

TEST(FilesTest, TempDirIsPrivateAndRemoved) {
  fs::path kept;
  {
    TempDir dir;
    kept = dir.path();
    struct stat st;
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(FilesTest, SharedFlushAppenderKeepsEveryRecordWhole) {
  platform::TempDir dir;
  const auto path = dir.path() / "ledger.jsonl";
  platform::SharedFlushAppender out(path);  // the file does not exist yet
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k)
        out.append("{\"writer\":" + std::to_string(t) + ",\"n\":" + std::to_string(k) + "," +
                   std::string(size_t(100 + 37 * k), 'x') + "}\n");
    });
  for (auto& th : threads) th.join();
  std::istringstream in(platform::read_file(path));
  std::set<std::pair<int, int>> seen;
  std::string line;
  while (std::getline(in, line)) {
    int t = -1, k = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "{\"writer\":%d,\"n\":%d,", &t, &k), 2) << line;
    EXPECT_EQ(line, "{\"writer\":" + std::to_string(t) + ",\"n\":" + std::to_string(k) + "," +
                        std::string(size_t(100 + 37 * k), 'x') + "}");
    EXPECT_TRUE(seen.insert({t, k}).second) << line;
  }
  EXPECT_EQ(seen.size(), size_t(kThreads * kEach));
}

std::vector<std::string>* sync_steps = nullptr;
bool sync_step_dies = false;
struct StepDeath {};
void note_sync_step(const char* step) {
  if (sync_steps) sync_steps->push_back(step);
  if (sync_step_dies) throw StepDeath{};
}

TEST(SyncGroupTest, WritersWaitTogetherInStepsAndAloneOutsideAGroup) {
  TempDir tmp;
  std::vector<std::string> steps;
  sync_steps = &steps;
  set_sync_fault_hook(&note_sync_step);
  auto dir = DirFd::open(tmp.path());
  {
    SyncGroup group(3);
    EXPECT_TRUE(sync_group_open());
    {
      SyncGroup nested;  // shares the open group
    }
    EXPECT_TRUE(sync_group_open());
    struct Case {
      const char* what;
      std::function<void(int)> write;
    };
    const Case writers[] = {
        {"replace", [&](int i) { write_replace(tmp.path() / ("r" + std::to_string(i)), "r"); }},
        {"create", [&](int i) { write_create_new(tmp.path() / ("c" + std::to_string(i)), "c"); }},
        {"append", [&](int i) { append_synced(tmp.path() / "log", "line " + std::to_string(i) + "\n"); }},
        {"new in folder", [&](int i) { dir.write_new("n" + std::to_string(i), "n"); }},
        // Empty files have nothing to wait for.
        {"empty in folder", [&](int i) { dir.write_new("e" + std::to_string(i), ""); }},
    };
    int i = 0;
    for (const auto& c : writers) {
      const size_t before = steps.size();
      for (int k = 0; k < 3; ++k) c.write(i++);
      EXPECT_EQ(steps.size() - before, std::string(c.what) == "empty in folder" ? 0u : 1u) << c.what;
    }
    EXPECT_EQ(read_file(tmp.path() / "log"), "line 6\nline 7\nline 8\n");
    write_replace(tmp.path() / "last", "x");
    const size_t before = steps.size();
    sync_group_flush();
    EXPECT_EQ(steps.size(), before + 1);  // the one file still handed over
    sync_group_flush();
    EXPECT_EQ(steps.size(), before + 2);
  }
  EXPECT_FALSE(sync_group_open());
  const size_t after = steps.size();
  write_replace(tmp.path() / "alone", "x");
  sync_group_flush();
  EXPECT_EQ(steps.size(), after);  // no group: flushed on the spot
  set_sync_fault_hook(nullptr);
  sync_steps = nullptr;
}

TEST(SyncGroupTest, ADeathAtAStepLeavesEveryWrittenFileWhole) {
  TempDir tmp;
  set_sync_fault_hook(&note_sync_step);
  {
    SyncGroup group(2);
    write_replace(tmp.path() / "a", "first");
    sync_step_dies = true;
    // The second file fills the step: the writer dies while waiting, after its
    // file took its name whole.
    EXPECT_THROW(write_create_new(tmp.path() / "b", "second"), StepDeath);
    sync_step_dies = false;
  }
  set_sync_fault_hook(nullptr);
  EXPECT_EQ(read_file(tmp.path() / "a"), "first");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The step died before the temporary of "b" got its name.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "a");
  for (size_t i = 1; i < names.size(); ++i) EXPECT_EQ(names[i].rfind("b.varo.new.", 0), 0u) << names[i];
}

TEST(SyncGroupTest, AFileReplacedWithinTheStepIsNotWaitedFor) {
  TempDir tmp;
  {
    SyncGroup group(100);
    const uint64_t before = sync_group_files_flushed();
    write_replace(tmp.path() / "record", "seed");
    write_replace(tmp.path() / "record", "completed");  // the seed's file has no name left
    write_create_new(tmp.path() / "other", "x");
    sync_group_flush();
    EXPECT_EQ(sync_group_files_flushed() - before, 2u);
  }
  EXPECT_EQ(read_file(tmp.path() / "record"), "completed");
  EXPECT_EQ(read_file(tmp.path() / "other"), "x");
}

// Large steps are flushed from helper threads that the group keeps between
// steps; a group opened after the last one closed starts them again.
TEST(SyncGroupTest, LargeStepsInGroupAfterGroup) {
  TempDir tmp;
  for (int round = 0; round < 2; ++round) {
    SyncGroup group(64);
    const uint64_t before = sync_group_files_flushed();
    for (int i = 0; i < 200; ++i)
      write_replace(tmp.path() / (std::to_string(round) + "-" + std::to_string(i)), std::to_string(i));
    sync_group_flush();
    EXPECT_EQ(sync_group_files_flushed() - before, 200u);
  }
  EXPECT_FALSE(sync_group_open());
  for (int i = 0; i < 200; i += 37)
    EXPECT_EQ(read_file(tmp.path() / ("1-" + std::to_string(i))), std::to_string(i));
}

// A group can be lent the threads that wait for a step's files side by side: the first opener's
// choice holds for groups nested in it and ends when the group closes.
TEST(SyncGroupTest, ALentRunnerWaitsForTheStepsOfItsGroup) {
  TempDir tmp;
  std::vector<size_t> asked;  // helpers asked for, one entry a call
  FlushRunner lent = [&](size_t helpers, const std::function<void()>& work) {
    asked.push_back(helpers);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
  };
  auto write_files = [&](const std::string& prefix, int n) {
    for (int i = 0; i < n; ++i) write_replace(tmp.path() / (prefix + std::to_string(i)), prefix);
    sync_group_flush();
  };
  {
    SyncGroup group(100, false, lent);
    {
      SyncGroup nested;  // shares the open group and its runner
      const uint64_t before = sync_group_files_flushed();
      write_files("a", 5);
      EXPECT_EQ(sync_group_files_flushed() - before, 5u);
    }
    // Five files from two threads (their write-back started for all five at once); their one
    // folder from the caller alone.
    EXPECT_EQ(asked, std::vector<size_t>{1});
    write_files("b", 60);
    EXPECT_EQ(asked, (std::vector<size_t>{1, 15}));  // at most sixteen at once
  }
  {
    SyncGroup later(100, false);
    write_files("c", 5);
  }
  EXPECT_EQ(asked.size(), 2u);
  for (const char* name : {"a4", "b59", "c0"})
    EXPECT_EQ(read_file(tmp.path() / name), std::string(1, name[0]));
}

// A step of many files on one file system flushes it once, whole; a step of
// a few (a single landing) flushes its files one by one, so it never waits
// for what other programs wrote to the same disk; a group opened to flush
// file by file never flushes a whole file system.
TEST(SyncGroupTest, ManyFilesFlushTheirFileSystemOnceAFewOneByOne) {
  if (!sync_group_whole_flush_usable()) GTEST_SKIP() << "this kernel flushes file by file";
  TempDir tmp;
  struct Case {
    int files;
    bool allowed;  // the group may flush a whole file system
    uint64_t whole;
  };
  for (const Case c : {Case{100, true, 1}, Case{5, true, 0}, Case{101, false, 0}}) {
    SCOPED_TRACE(c.files);
    const uint64_t files_before = sync_group_files_flushed(), whole_before = sync_group_whole_flushes();
    {
      SyncGroup group(1000, c.allowed);
      auto dir = DirFd::open(tmp.path());
      for (int i = 0; i < c.files; ++i) {
        const std::string name = std::to_string(c.files) + "-" + std::to_string(i);
        if (i % 2)
          dir.write_new(name, name);
        else
          write_replace(tmp.path() / name, name);
      }
      sync_group_flush();
    }
    EXPECT_EQ(sync_group_whole_flushes() - whole_before, c.whole);
    EXPECT_EQ(sync_group_files_flushed() - files_before, static_cast<uint64_t>(c.files));
    for (int i = 0; i < c.files; i += 7) {
      const std::string name = std::to_string(c.files) + "-" + std::to_string(i);
      EXPECT_EQ(read_file(tmp.path() / name), name);
    }
  }
}

TEST(FileLockTest, ExclusiveAndSharedModes) {
  TempDir dir;
  auto p = dir.path() / "config.lock";
  {
    auto held = FileLock::acquire(p);
    EXPECT_FALSE(FileLock::try_acquire(p).has_value());
    EXPECT_FALSE(FileLock::try_acquire(p, FileLock::Mode::Shared).has_value());
  }
  auto s1 = FileLock::try_acquire(p, FileLock::Mode::Shared);
  auto s2 = FileLock::try_acquire(p, FileLock::Mode::Shared);
  EXPECT_TRUE(s1 && s2);
  EXPECT_FALSE(FileLock::try_acquire(p).has_value());
  s1->release();
  s2->release();
  EXPECT_TRUE(FileLock::try_acquire(p).has_value());
}

TEST(FileLockTest, BlockingAcquireWaitsForRelease) {
  TempDir dir;
  auto p = dir.path() / "x.lock";
  auto held = FileLock::acquire(p);
  bool got = false;
  std::thread t([&] {
    auto l = FileLock::acquire(p);
    got = true;
  });
  held.release();
  t.join();
  EXPECT_TRUE(got);
}

// A holder that removes its lock file on release leaves nothing behind, and
// a waiter that opened the old file ends up holding the new one: two
// holders at once would be the fault.
TEST(FileLockTest, RemovedLockFileExcludesLaterHolders) {
  TempDir dir;
  auto p = dir.path() / ".batch.lock";
  auto held = FileLock::acquire(p);
  std::optional<FileLock> waiter;
  std::thread t([&] { waiter = FileLock::acquire(p); });
  // Gives the waiter time to open the old file and block on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  held.remove_and_release();
  t.join();
  ASSERT_TRUE(waiter.has_value());
  EXPECT_TRUE(fs::exists(p));
  EXPECT_FALSE(FileLock::try_acquire(p).has_value());
  waiter->remove_and_release();
  EXPECT_FALSE(fs::exists(p));
  EXPECT_TRUE(FileLock::try_acquire(p).has_value());
}

TEST(ProcessTest, LivenessAndDetachedLaunch) {
  EXPECT_TRUE(process_alive(current_pid()));
  EXPECT_FALSE(process_alive(0));
  TempDir dir;
  auto out = dir.path() / "out.txt";
  int pid = spawn_detached({"/bin/sh", "-c", "echo $VARO_T"}, {{{"VARO_T", "hello"}}, out.string(), {}, {}});
  EXPECT_GT(pid, 0);
  for (int i = 0; i < 500 && (!fs::exists(out) || fs::file_size(out) == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(out), "hello\n");
  EXPECT_THROW(spawn_detached({"/nonexistent/program"}), std::system_error);
}

// Waits (never timed) for a child to end and reaps it.
ChildExit reap(int pid) {
  for (int i = 0; i < 3000; ++i) {
    if (auto e = child_try_wait(pid)) return *e;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "child " << pid << " never ended";
  return {};
}

TEST(ProcessTest, DetachedChildHoldsNoneOfOurDescriptorsAndIsReaped) {
  TempDir dir;
  // A descriptor opened without close-on-exec, as a library might leave one.
  int fd = ::open((dir.path() / "held").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 3);
  std::string probe = "test -e /proc/self/fd/" + std::to_string(fd) + " && echo open || echo closed";
  struct Case {
    bool detached;
    const char* want;
  };
  for (const Case& c : {Case{false, "open\n"}, Case{true, "closed\n"}}) {
    SpawnOptions o;
    o.stdout_path = (dir.path() / (c.detached ? "d.txt" : "p.txt")).string();
    if (c.detached) detached_child_setup(o);
    int pid = spawn_detached({"/bin/sh", "-c", probe}, o);
    EXPECT_EQ(reap(pid).code, 0);
    EXPECT_EQ(read_file(*o.stdout_path), c.want) << c.detached;
  }
  ::close(fd);

  auto code = reap(spawn_detached({"/bin/sh", "-c", "exit 7"}));
  EXPECT_EQ(code.code, 7);
  EXPECT_EQ(code.signal, 0);
  auto killed = reap(spawn_detached({"/bin/sh", "-c", "kill -9 $$"}));
  EXPECT_EQ(killed.signal, 9);
  EXPECT_EQ(killed.code, -1);
  // Not (or no longer) our child: counts as ended.
  auto gone = child_try_wait(999999999);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->code, -1);
}

TEST(ProcessTest, ImagePathOfThisProcess) {
  auto self = process_image_path(current_pid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(fs::path(*self), fs::canonical("/proc/self/exe"));
  EXPECT_FALSE(process_image_path(0).has_value());
}

TEST(ProcessTest, FindProgramUsesPathOnly) {
  EXPECT_TRUE(find_program("sh").has_value());
  EXPECT_FALSE(find_program("surely-no-such-program-here").has_value());
}

TEST(FoldersTest, XdgFallbacksAndRelativeValuesIgnored) {
  ::setenv("HOME", "/h", 1);
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  ::setenv("XDG_DATA_HOME", "/d", 1);
  EXPECT_EQ(home_dir(), fs::path("/h"));
  EXPECT_EQ(config_dir(), fs::path("/h/.config"));
  EXPECT_EQ(data_dir(), fs::path("/d"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(TerminalTest, NoColorWins) {
  ::setenv("NO_COLOR", "", 1);
  EXPECT_FALSE(colors_enabled(Stream::Out));
  ::unsetenv("NO_COLOR");
}

TEST(ClockTest, FakeClockRecordsSleepsAndAdvances) {
  FakeClock c;
  auto t0 = c.now();
  c.sleep_for(std::chrono::seconds(15));
  c.advance(std::chrono::seconds(5));
  EXPECT_EQ(c.now() - t0, std::chrono::seconds(20));
  ASSERT_EQ(c.sleeps().size(), 1u);
  EXPECT_EQ(c.sleeps()[0], std::chrono::seconds(15));
  c.set_random({7, 12});
  EXPECT_EQ(c.random(10), 7u);
  EXPECT_EQ(c.random(10), 2u);
  EXPECT_EQ(c.random(10), 0u);
}

}  // namespace
}  // namespace platform
