// The library's cloud-task ledger: its file, the lock, and the merge of
// entries other processes left as pending files.
#include "core/tasks/task_ledger.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/library/edit/repath.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace {
namespace fs = std::filesystem;
using varo::CloudTaskEntry;

// A temporary library folder without .varo, so the first open in a test starts from nothing. The
// folder lives as long as this object.
struct Lib {
  platform::TempDir tmp;
  fs::path root() const { return tmp.path() / "lib"; }
  Lib() { fs::create_directories(root()); }
  void doc(const std::string& rel) const {
    fs::create_directories((root() / rel).parent_path());
    platform::write_replace(root() / rel, "x");
  }
  // Takes raw text and any name, so tests can plant malformed files that cloud_tasks_pending_write
  // would not produce.
  void pending(const std::string& name, const std::string& text) const {
    fs::create_directories(root() / ".varo/cloud-tasks.pending");
    platform::write_replace(root() / ".varo/cloud-tasks.pending" / name, text);
  }
  // Joined without escaping, so ids and paths must not contain quotes or backslashes.
  std::string entry(const std::string& id, const std::string& doc, uint64_t at) const {
    return R"({"taskId":")" + id + R"(","doc":")" + doc + R"(","at":)" + std::to_string(at) + "}";
  }
};

TEST(CloudTaskLedger, FirstSaveRecordAndFind) {
  Lib lib;
  {
    // The enclosing block ends this store and frees its lock; otherwise the next open would wait
    // ten seconds and fail as busy.
    auto store = varo::cloud_tasks_open(lib.root());
    EXPECT_TRUE(fs::exists(lib.root() / ".varo/cloud-tasks.lock"));
    EXPECT_TRUE(varo::cloud_tasks_load(store).tasks.empty());
    lib.doc("docs/a.md");
    varo::cloud_tasks_record(store, "t1", lib.root() / "docs/a.md", 1000);
  }
  // The absolute path passed in was stored relative to the root. Comparing the whole text also
  // pins the key order.
  EXPECT_EQ(platform::read_file(varo::cloud_tasks_path(lib.root())),
            R"({"format":1,"tasks":[{"taskId":"t1","doc":"docs/a.md","at":1000}]})");
  auto store = varo::cloud_tasks_open(lib.root());
  EXPECT_EQ(varo::cloud_tasks_find(store, "t1"), lib.root() / "docs/a.md");
  EXPECT_EQ(varo::cloud_tasks_find(store, "t2"), std::nullopt);
  // A deleted document is not found, and the next record prunes it.
  fs::remove(lib.root() / "docs/a.md");
  // Finding only skips the entry; it stays in the file until the next record.
  EXPECT_EQ(varo::cloud_tasks_find(store, "t1"), std::nullopt);
  lib.doc("docs/b.md");
  varo::cloud_tasks_record(store, "t3", lib.root() / "docs/b.md", 2000);
  const auto book = varo::cloud_tasks_load(store);
  // The t1 entry went because its document is gone, not because of its age, which is only 1000
  // seconds here.
  ASSERT_EQ(book.tasks.size(), 1u);
  EXPECT_EQ(book.tasks[0], (CloudTaskEntry{"t3", "docs/b.md", 2000}));
}

TEST(CloudTaskLedger, BusyLedgerAndBadFormat) {
  Lib lib;
  // Held for the following opens, which are refused although they come from the same process.
  auto held = varo::cloud_tasks_open(lib.root());
  platform::FakeClock clock;
  try {
    varo::cloud_tasks_open_wait(lib.root(), 0, &clock);
    ADD_FAILURE() << "opened a held ledger";
  } catch (const varo::Error& e) {
    EXPECT_NE(e.find<varo::CloudLedgerBusy>(), nullptr) << e.what();
  }
  // With a wait of 0 the deadline has passed after the first attempt, before any sleep.
  EXPECT_TRUE(clock.sleeps().empty());
  try {
    varo::cloud_tasks_open_wait(lib.root(), 1, &clock);
    ADD_FAILURE() << "opened a held ledger";
  } catch (const varo::Error& e) {
    EXPECT_NE(e.find<varo::CloudLedgerBusy>(), nullptr) << e.what();
  }
  // The next failed attempt finds the clock at the deadline and throws instead of sleeping again.
  EXPECT_EQ(clock.sleeps().size(), 20u);  // every 50 ms for one second

  Lib other;
  fs::create_directories(other.root() / ".varo");
  platform::write_replace(varo::cloud_tasks_path(other.root()), R"({"format":2,"tasks":[]})");
  // Opening succeeds despite the unsupported format, because without pending files the ledger is
  // not loaded. The error appears at the explicit load.
  auto store = varo::cloud_tasks_open(other.root());
  try {
    varo::cloud_tasks_load(store);
    ADD_FAILURE();
  } catch (const varo::Error& e) {
    EXPECT_EQ(e.message(),
              "库的云端任务账读不懂（格式版本 2）：" + varo::cloud_tasks_path(other.root()).string());
  }
  EXPECT_THROW(varo::cloud_tasks_open(other.root() / "missing"), varo::Error);
}

TEST(CloudTaskLedger, PendingEntriesMerge) {
  // One merge: the ledger beforehand, whether the shared document exists, the pending files, and
  // the ledger expected afterwards in exact order.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, uint64_t>> ledger;  // task id, at (document docs/a.md)
    bool doc_exists;
    std::vector<std::pair<std::string, uint64_t>> pending;
    std::vector<std::pair<std::string, uint64_t>> after;
  };
  // In the second row the ledger's 300 beats the pending 200. In the third the same 300 has no
  // document behind it, so 200 replaces it. The last row has c before b by file name, yet b comes
  // first because 5 is less than 9.
  const Case cases[] = {
      {"two pending of one task: the later stays", {}, true, {{"t", 200}, {"t", 100}}, {{"t", 200}}},
      {"ledger knows a newer landing", {{"t", 300}}, true, {{"t", 200}}, {{"t", 300}}},
      {"ledger's document is gone", {{"t", 300}}, false, {{"t", 200}}, {{"t", 200}}},
      {"other tasks are appended in time order",
       {{"a", 1}},
       true,
       {{"c", 9}, {"b", 5}},
       {{"a", 1}, {"b", 5}, {"c", 9}}},
  };
  for (const auto& c : cases) {
    Lib lib;
    if (c.doc_exists) lib.doc("docs/a.md");
    {
      auto store = varo::cloud_tasks_open(lib.root());
      varo::CloudTaskBook book;
      for (const auto& [id, at] : c.ledger) book.tasks.push_back({id, "docs/a.md", at});
      // Saving does not prune, so an entry can be stored even when its document is missing. The
      // block then frees the lock for the open that merges.
      varo::cloud_tasks_save(store, book);
    }
    int n = 0;
    // Files are numbered in the listed order, which lets a row put the later time under the
    // earlier name.
    for (const auto& [id, at] : c.pending)
      lib.pending(std::to_string(n++) + ".json", lib.entry(id, "docs/a.md", at));
    auto store = varo::cloud_tasks_open(lib.root());
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const auto& e : varo::cloud_tasks_load(store).tasks) got.emplace_back(e.task_id, e.at);
    EXPECT_EQ(got, c.after) << c.name;
    // Pending files are removed even when their entry lost against the ledger.
    EXPECT_TRUE(fs::is_empty(lib.root() / ".varo/cloud-tasks.pending")) << c.name;
    EXPECT_TRUE(store.quarantined.empty()) << c.name;
  }
}

TEST(CloudTaskLedger, UnreadablePendingFilesAreSetAside) {
  Lib lib;
  // Valid JSON, but without the required keys, so it fails while being read as an entry.
  lib.pending("x.json", "{}");
  // A folder with a matching extension is set aside without being read.
  fs::create_directories(lib.root() / ".varo/cloud-tasks.pending/y.json");
  lib.pending("notes.txt", "keep");
  const fs::path dir = lib.root() / ".varo/cloud-tasks.pending";
  // The store is a temporary that ends with this statement, so the lock is free again for the open
  // further down.
  std::vector<fs::path> q = varo::cloud_tasks_open(lib.root()).quarantined;
  // Non-regular entries are collected before files that fail to parse, so y would come ahead of x.
  std::sort(q.begin(), q.end());
  EXPECT_EQ(q, (std::vector<fs::path>{dir / "x.unreadable", dir / "y.unreadable"}));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  // Nothing parsed: the ledger was not written.
  EXPECT_FALSE(fs::exists(varo::cloud_tasks_path(lib.root())));
  // The ledger file is still missing; the pending folder is what counts here.
  EXPECT_TRUE(varo::cloud_tasks_present(lib.root()));

  // An entry left by a process that could not take the lock.
  lib.doc("docs/p.md");
  varo::cloud_tasks_pending_write(lib.root(), {"tp", "docs/p.md", 5});
  EXPECT_EQ(varo::cloud_tasks_find(varo::cloud_tasks_open(lib.root()), "tp"), lib.root() / "docs/p.md");
}

}  // namespace

namespace {

// A library move carries the ledger's documents along: relative and absolute
// entries under the moved folder, nothing else.
TEST(CloudTaskLedger, FollowsLibraryMoves) {
  Lib lib;
  lib.doc("docs/项目A/P/P.md");
  lib.doc("docs/项目B/Q/Q.md");
  {
    auto store = varo::cloud_tasks_open(lib.root());
    varo::CloudTaskBook book;
    // Saved directly, because cloud_tasks_record would turn the absolute path of t2 into a
    // relative one.
    book.tasks = {{"t1", "docs/项目A/P/P.md", 10},
                  {"t2", (lib.root() / "docs/项目A/P/P.md").string(), 11},
                  {"t3", "docs/项目B/Q/Q.md", 12}};
    varo::cloud_tasks_save(store, book);
  }
  varo::cloud_tasks_repath_install();
  varo::cloud_tasks_repath_install();  // once is enough
  const auto map = varo::library::PathMap::build({{"docs/项目A", "docs/2025/项目C"}});
  size_t ours = 0;
  for (const auto& hook : varo::library::library_ledger_hooks())
    if (hook.name == "云端任务账") {
      ++ours;
      // The hook opens the ledger itself, so no store may be alive here. It rewrites only the
      // entries; the documents on disk stay where they are.
      hook.forward(lib.root(), map);
    }
  EXPECT_EQ(ours, 1u);
  // With nothing pending, opening drops no entries, so those pointing at the new, nonexistent
  // folder can still be compared.
  auto store = varo::cloud_tasks_open(lib.root());
  const auto book = varo::cloud_tasks_load(store);
  ASSERT_EQ(book.tasks.size(), 3u);
  EXPECT_EQ(book.tasks[0].doc, "docs/2025/项目C/P/P.md");
  EXPECT_EQ(book.tasks[1].doc, (lib.root() / "docs/2025/项目C/P/P.md").string());
  EXPECT_EQ(book.tasks[2].doc, "docs/项目B/Q/Q.md");
}

}  // namespace
