#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/library/identity.h"
#include "core/library/index/lookups.h"
#include "core/library/index/scan.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

struct Fixture {
  TestLibrary lib;
  platform::TempDir cache;
  IndexHandle open() { return index_open(lib.root(), cache.path()); }
};

int64_t count(Db& db, const char* sql) { return db.query_i64(sql).value_or(-1); }

const char* kRecord = R"({"schema":"varo.item/1","id":"ABCD2345","type":"journalArticle",
  "csl":{"title":"Deep Learning Survey","DOI":"10.1000/XYZ.123","author":[{"family":"Smith","given":"A"}],
         "issued":{"date-parts":[[2019]]},"container-title":"Nature"},
  "tags":[{"tag":"ML"}],"collections":["C1"]})";

TEST(IndexSchema, FreshIndexIsBuiltEmpty) {
  Fixture f;
  auto h = f.open();
  ASSERT_TRUE(h.db_path);
  EXPECT_EQ(meta_int_get(h.db, "schema"), 8);
  EXPECT_EQ(meta_int_get(h.db, "layout"), 1);
  EXPECT_TRUE(meta_int_get(h.db, "built"));
  EXPECT_FALSE(meta_int_get(h.db, "complete"));
  EXPECT_EQ(h.db_path->filename(), library_identity_read(f.lib.root()).value() + ".sqlite");
  // The schema of a new index is written without flushes; its rows are committed as any index's.
  EXPECT_EQ(h.db.query_i64("PRAGMA synchronous"), 1) << "NORMAL";
  EXPECT_EQ(h.db.query_i64("SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
}

// A transaction begun inside another is a savepoint: dropped uncommitted it takes back only its
// own work, committed it ends with the outer one.
TEST(IndexDb, TransactionInsideATransactionIsASavepoint) {
  struct Case {
    const char* what;
    bool inner_commits, outer_commits;
    int64_t rows;
  } cases[] = {{"both commit", true, true, 2},
               {"the inner one is dropped", false, true, 1},
               {"the outer one is dropped", true, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Db db = Db::open(":memory:");
    db.exec("CREATE TABLE t(a)");
    {
      Tx outer(db);
      db.exec("INSERT INTO t VALUES (1)");
      {
        Tx inner(db);
        db.exec("INSERT INTO t VALUES (2)");
        if (c.inner_commits) inner.commit();
      }
      EXPECT_EQ(count(db, "SELECT count(*) FROM t"), c.inner_commits ? 2 : 1);
      if (c.outer_commits) outer.commit();
    }
    EXPECT_EQ(count(db, "SELECT count(*) FROM t"), c.rows);
    // Nothing is left open: a new transaction begins.
    Tx next(db);
    next.commit();
  }
}

// Counts the flushes SQLite asks of write-ahead logs while it is alive, through the default file
// system with the logs' flush counted. One at a time; databases opened under it close before it goes.
class LogFlushes {
 public:
  LogFlushes() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "varo-test-log-flushes";
    vfs_.xOpen = &LogFlushes::open;
    current_ = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~LogFlushes() {
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
    current_ = nullptr;
  }
  int count() const { return count_; }

 private:
  static int open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    LogFlushes& self = *current_;
    const int rc = self.real_->xOpen(self.real_, name, f, flags, out);
    if (rc == SQLITE_OK && f->pMethods && (flags & SQLITE_OPEN_WAL)) {
      self.methods_ = *f->pMethods;
      self.sync_ = f->pMethods->xSync;
      self.methods_.xSync = [](sqlite3_file* file, int how) {
        ++current_->count_;
        return current_->sync_(file, how);
      };
      f->pMethods = &self.methods_;
    }
    return rc;
  }
  static inline LogFlushes* current_ = nullptr;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  int (*sync_)(sqlite3_file*, int) = nullptr;
  int count_ = 0;
};

// The log's own flushes are made ahead, so the commits after them wait on none; and nothing in the
// database changes for it.
TEST(IndexDb, ALogReadiedAheadLeavesTheCommitsNothingToFlush) {
  platform::TempDir tmp;
  const std::string path = (tmp.path() / "i.sqlite").string();
  const std::string log = path + "-wal";
  {
    Db db = Db::open(path);
    db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t(a); PRAGMA user_version = 7;");
  }  // closed: the log is folded in and removed
  ASSERT_FALSE(fs::exists(log));
  for (bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "readied ahead" : "not readied");
    LogFlushes flushes;
    Db db = Db::open(path);
    db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    EXPECT_EQ(count(db, "SELECT count(*) FROM t"), ahead ? 0 : 1);
    if (ahead) {
      db.log_ready();
      EXPECT_GE(flushes.count(), 1);
      EXPECT_GT(fs::file_size(log), 0u);  // its header is written
    }
    const int before = flushes.count();
    db.exec("INSERT INTO t VALUES (1)");
    if (ahead)
      EXPECT_EQ(flushes.count(), before);
    else
      EXPECT_GT(flushes.count(), before);  // the log's first commit flushes its header
    EXPECT_EQ(count(db, "PRAGMA user_version"), 7);
    EXPECT_EQ(count(db, "SELECT count(*) FROM t"), ahead ? 1 : 2);
  }
  // A log that holds frames already, and a database without a log, are left as they are.
  {
    LogFlushes flushes;
    Db db = Db::open(path);
    db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; INSERT INTO t VALUES (3);");
    const auto size = fs::file_size(log);
    const int before = flushes.count();
    EXPECT_GE(before, 1);
    db.log_ready();
    EXPECT_EQ(fs::file_size(log), size);
    EXPECT_EQ(flushes.count(), before);
  }
  // Frames written while flushes were off are flushed once, as they stand, when so marked; the
  // commits after them then flush nothing either.
  for (bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "marked unflushed" : "not marked");
    LogFlushes flushes;
    Db db = Db::open(path);
    db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; INSERT INTO t VALUES (4);");
    db.exec("PRAGMA synchronous = NORMAL;");
    ASSERT_GT(fs::file_size(log), 0u);
    EXPECT_EQ(flushes.count(), 0);
    if (marked) db.log_written_unflushed();
    const auto size = fs::file_size(log);
    db.log_ready();
    EXPECT_EQ(fs::file_size(log), size);
    EXPECT_EQ(flushes.count(), marked ? 1 : 0);
    db.log_ready();  // once only
    EXPECT_EQ(flushes.count(), marked ? 1 : 0);
    db.exec("INSERT INTO t VALUES (5);");
    EXPECT_EQ(flushes.count(), marked ? 1 : 0);
    EXPECT_EQ(count(db, "PRAGMA user_version"), 7);
  }
  const std::string plain = (tmp.path() / "plain.sqlite").string();
  Db db = Db::open(plain);
  db.exec("PRAGMA journal_mode = DELETE; CREATE TABLE t(a);");
  db.log_ready();
  EXPECT_FALSE(fs::exists(plain + "-wal"));
  EXPECT_EQ(count(db, "PRAGMA user_version"), 0);
}

// How many rows of `opens` the index file holds read alone, without its log.
int64_t opens_in_file_alone(const fs::path& file) {
  sqlite3* alone = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(sqlite_immutable_uri(file).c_str(), &alone, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(alone, "SELECT count(*) FROM opens", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(alone);
  return n;
}

// The index's log keeps its frames between openings: a close after commits flushes the log alone
// (a close that only read flushes nothing, nor one told its commits need no flush) and folds
// nothing into the index file, and the next opening reads the frames back, as does one of the files
// copied aside before a close (a killed run's).
TEST(IndexDb, TheLogKeepsItsFramesBetweenOpeningsFlushedByTheCloseAfterACommit) {
  Fixture f;
  fs::path file;
  {
    auto h = f.open();  // a new index: its schema is folded in by the first fold, not yet
    file = *h.db_path;
  }
  const std::string log = file.string() + "-wal";
  uintmax_t last_size = fs::file_size(log);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    {
      LogFlushes flushes;
      {
        auto h = f.open();
        h.db.exec(fmt::format("INSERT INTO opens(rel, opened_at) VALUES ('r{}.md', {})", round, round));
        EXPECT_EQ(flushes.count(), 0);  // the commit itself waits on nothing
      }
      EXPECT_EQ(flushes.count(), 1);
    }
    EXPECT_GT(fs::file_size(log), last_size);
    last_size = fs::file_size(log);
    EXPECT_TRUE(fs::exists(file.string() + "-shm"));
    EXPECT_LE(opens_in_file_alone(file), 0);  // nothing folded in (-1: not even the schema)
    LogFlushes flushes;
    {
      auto h = f.open();
      EXPECT_EQ(count(h.db, "SELECT count(*) FROM opens"), round);
    }
    EXPECT_EQ(flushes.count(), 0);
    EXPECT_EQ(fs::file_size(log), last_size);
  }
  // A writer whose commits the next sync finds again leaves them unflushed.
  {
    LogFlushes flushes;
    {
      auto h = f.open();
      h.db.log_unflushed_at_close();
      h.db.exec("INSERT INTO opens(rel, opened_at) VALUES ('unflushed.md', 3)");
    }
    EXPECT_EQ(flushes.count(), 0);
    auto h = f.open();
    EXPECT_EQ(count(h.db, "SELECT count(*) FROM opens"), 3);
  }
  // A kill after the commit and before the close: the files as they stand then, copied aside.
  platform::TempDir killed_cache;
  fs::path killed_file;
  {
    auto h = f.open();
    h.db.exec("INSERT INTO opens(rel, opened_at) VALUES ('killed.md', 3)");
    fs::create_directories(killed_cache.path() / "library");
    killed_file = killed_cache.path() / "library" / file.filename();
    for (const char* suffix : {"", "-wal"})
      fs::copy_file(file.string() + suffix, killed_file.string() + suffix);
  }
  auto h = index_open(f.lib.root(), killed_cache.path());
  EXPECT_EQ(count(h.db, "SELECT count(*) FROM opens WHERE rel = 'killed.md'"), 1);
  EXPECT_EQ(count(h.db, "SELECT count(*) FROM opens"), 4);
}

// The commits of an update whose stamps held no end of the batch ledger (kept before they had one)
// reach the disk at close though its caller would leave them unflushed: after a power cut the next
// update could not find the landings again from the ledger's lines.
TEST(IndexDb, AnUpdateFromStampsWithoutTheLedgersEndFlushesItsCommits) {
  struct Case {
    const char* what;
    bool stamps_without_ledger;
    int flushes;
  } const cases[] = {
      {"stamps with the ledger's end", false, 0},
      {"stamps without it", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.lib.doc("2024-05-06", "D0", "body");
    {
      auto h = f.open();
      ASSERT_FALSE(index_sync(h, false).busy);
      ASSERT_EQ(count(h.db,
                      "SELECT count(*) FROM meta WHERE key = 'top_stamps' AND "
                      "json_extract(value, '$.ledger_at') IS NOT NULL"),
                1);
      if (c.stamps_without_ledger)
        h.db.exec(
            "UPDATE meta SET value = json_remove(value, '$.ledger_at', '$.ledger_tail') "
            "WHERE key = 'top_stamps'");
    }
    f.lib.doc("2024-05-06", "D1", "body");
    LogFlushes flushes;
    {
      auto h = f.open();
      ASSERT_FALSE(index_sync_touched(h, {"2024-05-06"}).busy);
      EXPECT_EQ(count(h.db, "SELECT count(*) FROM items"), 2);
      h.db.log_unflushed_at_close();
    }
    EXPECT_EQ(flushes.count(), c.flushes);
  }
}

// The log is folded into the index file once it holds enough: by the commit that takes it past
// `Db::kLogFoldFrames`, or by the opening that finds it past `kLogFoldOpenFrames` (the log then cut
// to nothing); below both it keeps its frames. The index file read alone then holds every row.
TEST(IndexDb, ALogPastItsSizeIsFoldedByTheCommitOrTheNextOpening) {
  struct Case {
    const char* what;
    int64_t pages;  // about one page of the log for each row written
    bool by_commit, by_opening;
  } const cases[] = {
      {"below both", 50, false, false},
      {"past the opening's size", kLogFoldOpenFrames + 50, false, true},
      {"past the commit's size", Db::kLogFoldFrames + 50, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    fs::path file;
    {
      auto h = f.open();
      file = *h.db_path;
      Tx tx(h.db);
      for (int64_t i = 0; i < c.pages; ++i)
        h.db.exec(fmt::format("INSERT INTO opens(rel, opened_at) VALUES ('{}-{}.md', {})",
                              std::string(3500, 'x'), i, i));
      tx.commit();
    }
    const std::string log = file.string() + "-wal";
    EXPECT_EQ(opens_in_file_alone(file) == c.pages, c.by_commit);
    {
      auto h = f.open();
      EXPECT_EQ(count(h.db, "SELECT count(*) FROM opens"), c.pages);
    }
    EXPECT_EQ(opens_in_file_alone(file) == c.pages, c.by_opening);
    EXPECT_EQ(fs::file_size(log) == 0, c.by_opening);
  }
}

// A new index is made without flushes, so its log's first flush is still to come when it opens:
// readied ahead (beside a landing's conversion), that flush is made then, once, and not left to the
// close. An index opened again finds its log holding the frames its last close flushed.
TEST(IndexDb, ANewIndexLeavesItsLogsFirstFlushToWhoeverReadiesIt) {
  Fixture f;
  {
    LogFlushes flushes;
    auto h = f.open();
    EXPECT_EQ(flushes.count(), 0);
    h.db.log_ready();
    EXPECT_EQ(flushes.count(), 1);
    h.db.log_ready();
    h.db.exec("INSERT INTO opens(rel, opened_at) VALUES ('a.md', 5)");
    EXPECT_EQ(flushes.count(), 1);
  }
  // Opened again, its log holds the frames flushed by the last close: nothing is left to ready.
  LogFlushes flushes;
  auto h = f.open();
  EXPECT_EQ(flushes.count(), 0);
  h.db.log_ready();
  EXPECT_EQ(flushes.count(), 0);
  EXPECT_EQ(count(h.db, "SELECT count(*) FROM opens"), 1);
}

TEST(IndexSchema, OldSchemasAreUpgradedOrRebuilt) {
  struct Case {
    int schema;
    bool layout_row;
    bool kept;
  } cases[] = {{6, false, true}, {7, false, false}, {7, true, true}, {5, true, true}};
  for (const auto& c : cases) {
    Fixture f;
    {
      auto h = f.open();
      Db& db = h.db;
      db.exec(
          "INSERT INTO items(id, type, has_body, rel, folder, title, title_key, source, size, "
          "imported_at, mtime_ns, placeholder, sidecars) VALUES ('ABCD2345', 'document', 1, "
          "'a.md', '', 'a', 'a', 'markdown', 1, 1, 1, 0, '[]')");
      db.exec("INSERT INTO opens(rel, opened_at) VALUES ('a.md', 5)");
      meta_int_set(db, "schema", c.schema);
      if (!c.layout_row) meta_delete(db, "layout");
    }
    auto h = f.open();
    EXPECT_EQ(count(h.db, "SELECT count(*) FROM items"), c.kept ? 1 : 0) << c.schema;
    EXPECT_EQ(count(h.db, "SELECT count(*) FROM opens"), 1) << c.schema;
    EXPECT_EQ(meta_flag_get(h.db, "reread_all"), c.kept) << c.schema;
    EXPECT_EQ(meta_int_get(h.db, "schema"), 8);
  }
}

TEST(IndexSchema, GarbageFileIsReplaced) {
  Fixture f;
  auto id = library_identity_load(f.lib.root()).id;
  std::filesystem::create_directories(f.cache.path() / "library");
  std::ofstream(f.cache.path() / "library" / (id + ".sqlite")) << std::string(5000, 'g');
  auto h = f.open();
  EXPECT_EQ(meta_int_get(h.db, "schema"), 8);
}

TEST(IndexSchema, DamagedIndexLosesItsLogFilesAndLibrariesKeepTheirOwn) {
  struct Case {
    bool wal, shm;
  } cases[] = {{true, true}, {false, false}, {true, false}};
  for (const auto& c : cases) {
    Fixture f;
    auto id = library_identity_load(f.lib.root()).id;
    const auto dir = f.cache.path() / "library";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (id + ".sqlite")) << std::string(5000, 'g');
    // A log left beside a damaged database would be replayed into the new one.
    if (c.wal) std::ofstream(dir / (id + ".sqlite-wal")) << std::string(100, 'w');
    if (c.shm) std::ofstream(dir / (id + ".sqlite-shm")) << std::string(100, 's');
    {
      auto h = f.open();
      EXPECT_EQ(meta_int_get(h.db, "schema"), 8) << c.wal << c.shm;
      EXPECT_EQ(count(h.db, "SELECT count(*) FROM items"), 0);
    }
  }
  {
    // A log that cannot be deleted stops the rebuild with its name.
    Fixture f;
    auto id = library_identity_load(f.lib.root()).id;
    const auto dir = f.cache.path() / "library";
    std::filesystem::create_directories(dir / (id + ".sqlite-shm") / "x");
    std::ofstream(dir / (id + ".sqlite")) << std::string(5000, 'g');
    try {
      f.open();
      ADD_FAILURE() << "a damaged index with a stuck log opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "索引坏了，又删不掉 " + (dir / (id + ".sqlite-shm")).string());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / (id + ".sqlite")));  // the database went first
  }
  Fixture a;
  TestLibrary other;
  auto ha = a.open();
  auto hb = index_open(other.root(), a.cache.path());
  ASSERT_TRUE(ha.db_path && hb.db_path);
  EXPECT_NE(*ha.db_path, *hb.db_path);
  EXPECT_EQ(ha.db_path->parent_path(), hb.db_path->parent_path());
  EXPECT_EQ(hb.lock_path, hb.db_path->parent_path() / (hb.library_id + ".lock"));
  ha.db.exec(
      "INSERT INTO items(id, type, has_body, rel, folder, title, title_key, source, size, imported_at, "
      "mtime_ns, placeholder, sidecars) VALUES ('ABCD2345', 'document', 1, 'a.md', '', 'a', 'a', 'markdown', "
      "1, 1, 1, 0, '[]')");
  EXPECT_EQ(count(hb.db, "SELECT count(*) FROM items"), 0);
}

TEST(IndexSchema, UnstoredIdentityGivesAnInMemoryIndex) {
  Fixture f;
  std::filesystem::remove(f.lib.root() / ".varo");
  f.lib.file(".varo", "a file");
  auto h = f.open();
  EXPECT_FALSE(h.lock_path);
  EXPECT_TRUE(h.problem);
  EXPECT_FALSE(std::filesystem::exists(f.cache.path() / "library") &&
               !std::filesystem::is_empty(f.cache.path() / "library"));
}

TEST(IndexSchema, MovedLibraryKeepsRowsAndCopiedIndexIsRebuilt) {
  Fixture f;
  for (int i = 0; i < 5; ++i) f.lib.doc("2024-05-06", fmt::format("D{}", i), "body");
  {
    auto h = f.open();
    index_sync(h, false);
  }
  auto moved = f.lib.root().parent_path() / "moved";
  std::filesystem::rename(f.lib.root(), moved);
  {
    auto h = index_open(moved, f.cache.path());
    EXPECT_EQ(count(h.db, "SELECT count(*) FROM items"), 5);
    EXPECT_FALSE(meta_int_get(h.db, "complete"));
    auto again = index_sync(h, false);
    EXPECT_EQ(again.summary.written, 0u);
  }
  // The same index file under a library whose files differ: rebuilt.
  for (int i = 0; i < 5; ++i)
    std::filesystem::remove_all(moved / "docs/2024-05-06" / (fmt::format("D{}", i)));
  std::filesystem::rename(moved, f.lib.root().parent_path() / "third");
  auto h = index_open(f.lib.root().parent_path() / "third", f.cache.path());
  EXPECT_EQ(count(h.db, "SELECT count(*) FROM items"), 0);
}

TEST(IndexScan, RowValues) {
  TestLibrary lib;
  lib.doc("2024-05-06", "Paper",
          "---\ntitle: FM Title\nsource: pdf\ntotal_pages: 12\nduration: \"1:02:03\"\n"
          "created: 2024-05-06T10:00:00Z\nsource_url: https://example.org/x\n---\n# Head\n机器学习 text\n",
          kRecord);
  auto scan = docs_scan(lib.root());
  ASSERT_EQ(scan.docs.size(), 1u);
  auto si = item_read(lib.docs(), scan.docs[0], false);
  const auto& v = si.values;
  EXPECT_EQ(v.title, "Deep Learning Survey");
  EXPECT_EQ(v.type, "journalArticle");
  EXPECT_EQ(v.source, "pdf");
  EXPECT_EQ(v.pages, 12);
  EXPECT_EQ(v.duration_secs, 3723);
  EXPECT_EQ(v.year, 2019);
  EXPECT_EQ(v.imported_at, 1714989600);
  EXPECT_EQ(v.origin, "https://example.org/x");
  EXPECT_EQ(v.initials, (std::vector<std::string>{"s"}));
  EXPECT_EQ(v.ids, (std::vector<std::pair<std::string, std::string>>{{"doi", "10.1000/xyz.123"}}));
  EXPECT_NE(v.fts_body.find("机器 器学 学习"), std::string::npos);
  EXPECT_EQ(v.body_chars, 13);  // "#Head", "机器学习" and "text"
}

TEST(IndexScan, CreatorsAndTagsAsSearched) {
  struct Case {
    const char* record;
    std::string creators;
    std::vector<std::string> tags;
    std::string tags_text;
  };
  const Case cases[] = {
      {R"({"csl":{"author":[{"family":"Smith","given":"Ann"}],"translator":[{"literal":"李四"}],
          "director":[{"family":"Kurosawa"}],"title":"T"}})",
       "ann smith kurosawa 李四",
       {},
       ""},
      {R"({"csl":{"editor":[{"family":"Doe"}],"container-author":[{"family":"Roe"}],
          "title-short":[{"family":"Not A Name"}]}})",
       "roe doe",
       {},
       ""},
      {R"({"csl":{"title":"T"},"tags":[{"tag":"  待读 "},{"tag":"   "},{"tag":""},{"tag":7},"x",{"tag":"ml"}]})",
       "",
       {"待读", "ml"},
       "待读 ml"},
  };
  for (const auto& c : cases) {
    TestLibrary lib;
    lib.doc("2024-05-06", "Doc", "body",
            std::string(R"({"schema":"varo.item/1","id":"ABCD2345","type":"book",)") + (c.record + 1));
    auto scan = docs_scan(lib.root());
    ASSERT_EQ(scan.docs.size(), 1u);
    auto v = item_read(lib.docs(), scan.docs[0], false).values;
    std::string creators = v.meta_fts ? (*v.meta_fts)[0] : "";
    std::string tags = v.meta_fts ? (*v.meta_fts)[4] : "";
    EXPECT_EQ(creators, c.creators) << c.record;
    EXPECT_EQ(v.tags, c.tags) << c.record;
    EXPECT_EQ(tags, c.tags_text) << c.record;
  }
}

TEST(IndexScan, DurationsAndInitials) {
  struct D {
    const char* text;
    std::optional<int64_t> want;
  } ds[] = {{"1:02:03", 3723},    {"62:03", 3723},      {"1:60:00", std::nullopt},
            {"90.9", 90},         {"-5", std::nullopt}, {"40000000", std::nullopt},
            {"abc", std::nullopt}};
  for (const auto& d : ds) EXPECT_EQ(duration_parse(d.text), d.want) << d.text;
  struct I {
    const char* literal;
    std::vector<std::string> want;
  } is[] = {{"Smith (ed.) Jr", {"s"}},
            {"Mary Ann Smith III", {"m", "s"}},
            {"Smith et al.", {"s"}},
            {"（张三）李四", {"李"}}};
  for (const auto& c : is) {
    nlohmann::json r = {{"csl", {{"author", {{{"literal", c.literal}}}}}}};
    EXPECT_EQ(creator_initials(r), c.want) << c.literal;
  }
}

TEST(DocsScan, DerivedVersionsAndSkippedFolders) {
  TestLibrary lib;
  lib.doc("2024-05-01", "Paper", "p", R"({"id":"ABCD2345"})");
  for (const char* n :
       {"Paper_improved.md", "Paper_en.md", "Paper.pdf", "Paper20240501123456-2.pdf", "Paper-01.pdf"})
    lib.file(std::string("docs/2024-05-01/Paper/") + n, "x");
  lib.file("docs/2024-05-01/Paper/images/x.md", "not a doc");
  lib.file("docs/2024-05-01/Paper/source/orig.md", "not a doc");
  lib.file("docs/.cache/x.md", "hidden");
  lib.file("docs/Lone_improved.md", "alone");
  lib.folder("docs/2024-05-02/OnlyRecord");
  lib.file("docs/2024-05-02/OnlyRecord/item.json", "{}");
  lib.symlink("docs/2024-05-01", "docs/linked");
  auto scan = docs_scan(lib.root());
  std::vector<std::string> rels;
  for (const auto& d : scan.docs) rels.push_back(d.rel);
  EXPECT_EQ(rels, (std::vector<std::string>{"2024-05-01/Paper/Paper.md", "2024-05-02/OnlyRecord",
                                            "Lone_improved.md"}));
  EXPECT_EQ(scan.docs[0].derived.size(), 4u);
  EXPECT_FALSE(scan.docs[1].has_body);
  EXPECT_EQ(scan.folders, (std::vector<std::string>{"2024-05-01", "2024-05-02"}));
}

// A library counts as holding nothing while its documents folder holds only hidden bookkeeping and
// folders with nothing else in them; a file or link anywhere below, or folders past a short look, and
// it holds something.
TEST(DocsScan, WhatCountsAsHoldingNothing) {
  struct Case {
    const char* what;
    std::function<void(TestLibrary&)> make;
    bool nothing;
  } cases[] = {
      {"no documents folder", [](TestLibrary& l) { fs::remove_all(l.docs()); }, true},
      {"an empty documents folder", [](TestLibrary&) {}, true},
      {"hidden bookkeeping only",
       [](TestLibrary& l) {
         l.file("docs/.varo-batch.jsonl", "{}\n");
         l.folder("docs/.trash");
       },
       true},
      {"a day path left behind",
       [](TestLibrary& l) {
         l.folder("docs/2026/2026-12/2026-12-20");
         l.folder("docs/2026/2026-11");
       },
       true},
      {"a document", [](TestLibrary& l) { l.doc("2026-12-20", "Paper", "p"); }, false},
      {"a record alone", [](TestLibrary& l) { l.file("docs/2026/2026-12-20/Scan/item.json", "{}"); }, false},
      {"a file at the top", [](TestLibrary& l) { l.file("docs/Lone.md", "alone"); }, false},
      {"a hidden file below the top",
       [](TestLibrary& l) { l.file("docs/2026/2026-12-20/.x.md.tmp", "half"); }, false},
      {"a link to a folder", [](TestLibrary& l) { l.symlink("docs/../.varo", "docs/linked"); }, false},
      {"more folders than the look takes",
       [](TestLibrary& l) {
         for (int i = 0; i < 40; ++i) l.folder("docs/2026/d" + std::to_string(i));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestLibrary lib;
    c.make(lib);
    EXPECT_EQ(docs_hold_nothing(lib.root()), c.nothing);
  }
}

struct SyncFixture : Fixture {
  IndexHandle h = open();
};

std::string title_key_of(Db& db) {
  Stmt st(db, "SELECT title_key FROM items");
  return st.step() ? st.text(0) : "";
}

TEST(IndexSync, RowsFoldedByAnOlderFormAreReadAgain) {
  Fixture f;
  f.lib.doc("2024-05-06", "Cafe", "body", R"({"schema":"varo.item/1","id":"ABCD2345","type":"book",
      "csl":{"title":"Café Ünïcode"}})");
  {
    auto h = f.open();
    index_sync(h, false);
    EXPECT_EQ(title_key_of(h.db), "cafe unicode");
    // What an index written before the folding was shared looks like.
    h.db.exec("UPDATE items SET title_key = 'café ünïcode'");
    h.db.exec("DELETE FROM meta WHERE key = 'text_forms'");
  }
  auto h = f.open();
  EXPECT_EQ(meta_int_get(h.db, "reread_all"), 1);
  index_sync(h, false);
  EXPECT_EQ(title_key_of(h.db), "cafe unicode");
  EXPECT_FALSE(meta_int_get(h.db, "reread_all"));
}

TEST(IndexSync, KoreanIsIndexedBySyllablePairsAndOldFormsAreReadAgain) {
  Fixture f;
  f.lib.doc("2024-05-06", "Korean", "서울대학교 도서관", R"({"schema":"varo.item/1","id":"ABCD2345",
      "type":"book","csl":{"title":"한국어 연구"}})");
  const char* hits = "SELECT count(*) FROM items_fts WHERE items_fts MATCH '\"한국\" AND \"대학\"'";
  {
    auto h = f.open();
    index_sync(h, false);
    EXPECT_EQ(count(h.db, hits), 1);
    // Rows folded before Hangul kept its syllables carry the previous form.
    h.db.exec("UPDATE meta SET value = 2 WHERE key = 'text_forms'");
  }
  auto h = f.open();
  EXPECT_EQ(meta_int_get(h.db, "reread_all"), 1);
}

TEST(IndexSync, UnchangedLibraryWritesNothing) {
  SyncFixture f;
  f.lib.doc("2024-05-06", "A", "alpha", kRecord);
  f.lib.doc("2024-05-06", "B", "beta");
  auto first = index_sync(f.h, false);
  ASSERT_FALSE(first.busy);
  EXPECT_EQ(first.summary.written, 2u);
  EXPECT_TRUE(first.summary.changed);
  auto second = index_sync(f.h, false);
  EXPECT_EQ(second.summary.written, 0u);
  EXPECT_FALSE(second.summary.changed);
  EXPECT_EQ(second.summary.revision, first.summary.revision);
  EXPECT_EQ(meta_int_get(f.h.db, "done"), meta_int_get(f.h.db, "total"));
  EXPECT_EQ(meta_int_get(f.h.db, "complete"), 1);
}

TEST(IndexSync, DocumentsAreFoundByTheAddressTheyCameFrom) {
  Fixture f;
  f.lib.doc("2024-05-06", "Pools", "---\nsource: clip\nsource_url: \"https://tides.example/pools\"\n---\nA\n",
            kRecord);
  f.lib.doc("2024-05-06", "Other",
            "---\nsource: url\nsource_url: \"https://tides.example/pools?x=1\"\n---\nB\n");
  f.lib.doc("2024-05-06", "File", "---\nsource: pdf\nsource_file: /papers/pools\n---\nC\n");
  {
    // An index made before the address lookup: its tables lack the index on it.
    auto h = f.open();
    ASSERT_FALSE(index_sync(h, false).busy);
    h.db.exec("DROP INDEX items_origin");
  }
  auto h = f.open();
  EXPECT_EQ(count(h.db, "SELECT count(*) FROM sqlite_master WHERE name = 'items_origin'"), 1);
  EXPECT_EQ(count(h.db, "SELECT count(*) FROM items"), 3) << "rows kept through the upgrade";
  const auto found = docs_by_address(h.db, "https://tides.example/pools");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rel, "2024-05-06/Pools/Pools.md");
  EXPECT_EQ(found[0].id, "ABCD2345");
  EXPECT_TRUE(docs_by_address(h.db, "https://tides.example/").empty());
  EXPECT_TRUE(docs_by_address(h.db, "pools").empty()) << "a file's name is no address";
}

TEST(IndexSync, FollowsEditsRemovalsSidecarsAndUnreadableFolders) {
  SyncFixture f;
  auto a = f.lib.doc("2024-05-06", "A", "alpha");
  f.lib.doc("2024-05-06", "B", "beta");
  f.lib.doc("free/sub", "C", "gamma");
  index_sync(f.h, false);
  Stmt seq_of(f.h.db, "SELECT seq FROM items WHERE rel = '2024-05-06/A/A.md'");
  seq_of.step();
  int64_t old_seq = seq_of.i64(0);
  f.h.db.exec("INSERT INTO opens(rel, opened_at) VALUES ('2024-05-06/A/A.md', 1)");
  f.lib.file("docs/2024-05-06/A/A.md", "alpha edited, longer");
  auto r = index_sync(f.h, false);
  EXPECT_EQ(r.summary.written, 1u);
  Stmt again(f.h.db, "SELECT seq FROM items WHERE rel = '2024-05-06/A/A.md'");
  again.step();
  EXPECT_NE(again.i64(0), old_seq);
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM opens"), 1);

  // Only a sidecar appears: the row is updated in place and the revision rises by one.
  f.lib.file("docs/2024-05-06/B/B_summary.md", "s");
  auto before = r.summary.revision;
  r = index_sync(f.h, false);
  EXPECT_EQ(r.summary.written, 0u);
  EXPECT_TRUE(r.summary.changed);
  EXPECT_EQ(r.summary.revision, before + 1);

  // An unreadable folder keeps its rows.
  std::filesystem::permissions(f.lib.docs() / "free", std::filesystem::perms::none);
  r = index_sync(f.h, false);
  std::filesystem::permissions(f.lib.docs() / "free", std::filesystem::perms::owner_all);
  if (geteuid() != 0) {
    EXPECT_EQ(r.summary.removed, 0u);
    EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM items WHERE rel LIKE 'free/%'"), 1);
    EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM unreadable"), 1);
  }
  std::filesystem::remove_all(a.parent_path());
  r = index_sync(f.h, false);
  EXPECT_EQ(r.summary.removed, 1u);
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM unreadable"), 0);
}

TEST(IndexSync, NonUtf8BodyIsListedNotIndexed) {
  SyncFixture f;
  f.lib.file(std::string("docs/2024-05-06/x\xfe.md"), "a name that is not UTF-8 is passed over");
  f.lib.doc("2024-05-06", "Bad", std::string("\xff\xfe bad"));
  auto r = index_sync(f.h, false);
  ASSERT_EQ(r.summary.unreadable_docs.size(), 1u);
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM items"), 0);
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM unreadable"), 1);
}

// A record that cannot be parsed is not a missing one: the item keeps the
// row the index had, and the record is listed as unreadable.
TEST(IndexSync, AnUnparsableRecordKeepsItsRowAndIsListed) {
  SyncFixture f;
  auto body = f.lib.doc("2024-05-06", "Paper", "body", kRecord);
  index_sync(f.h, false);
  ASSERT_EQ(count(f.h.db, "SELECT count(*) FROM items WHERE type = 'journalArticle' AND id = 'ABCD2345'"), 1);
  f.lib.file("docs/2024-05-06/Paper/item.json", R"({"schema":"varo.item/1","id":"ABCD2345","type":)");
  f.lib.age("docs/2024-05-06/Paper/item.json", -5);
  auto r = index_sync(f.h, false);
  ASSERT_EQ(r.summary.unreadable_docs.size(), 1u);
  EXPECT_EQ(r.summary.unreadable_docs[0], (body.parent_path() / "item.json").string());
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM items WHERE type = 'journalArticle' AND id = 'ABCD2345'"), 1);
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM unreadable"), 1);
}

TEST(IndexSync, DuplicateKeysWaitForTheirKey) {
  SyncFixture f;
  auto a = f.lib.doc("2024-05-06", "A", "a", kRecord);
  f.lib.doc("2024-05-06", "B", "b", kRecord);
  index_sync(f.h, false);
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM items WHERE id = 'ABCD2345'"), 1);
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM items WHERE id_conflict = 'ABCD2345'"), 1);
  std::filesystem::remove_all(a.parent_path());
  index_sync(f.h, false);
  Stmt st(f.h.db, "SELECT rel, id_conflict IS NULL FROM items WHERE id = 'ABCD2345'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "2024-05-06/B/B.md");
  EXPECT_EQ(st.i64(1), 1);
}

TEST(IndexSync, BulkSyncInterruptedResumesWhereItStopped) {
  SyncFixture f;
  for (int i = 0; i < 1201; ++i)
    f.lib.doc("2024-05-06", fmt::format("D{}", i), fmt::format("body text {}", i));
  int batches = 0;
  set_sync_fault_hook([&](std::string_view step) {
    if (step == "batch" && ++batches == 3) throw std::runtime_error("crash");
  });
  EXPECT_THROW(index_sync(f.h, false), std::runtime_error);
  set_sync_fault_hook({});
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM items"), 1000);
  EXPECT_EQ(meta_int_get(f.h.db, "complete"), 0);
  EXPECT_EQ(count(f.h.db, "SELECT count(*) FROM body_pending"), 1000);
  auto r = index_sync(f.h, false);
  EXPECT_EQ(r.summary.written, 201u);
  EXPECT_EQ(meta_int_get(f.h.db, "complete"), 1);
}

TEST(IndexSync, BusyWhenAnotherSyncHoldsTheLock) {
  SyncFixture f;
  auto other = platform::FileLock::acquire(*f.h.lock_path);
  platform::FakeClock clock;
  EXPECT_TRUE(index_sync(f.h, false, {}, &clock).busy);
  EXPECT_THROW(index_sync_retrying(f.h, {}, &clock), Error);
}

TEST(IndexSync, RebuiltByAnotherProcessMeanwhileGivesBusy) {
  SyncFixture f;
  for (int i = 0; i < 3; ++i) f.lib.doc("2024-05-06", fmt::format("D{}", i), "x");
  set_sync_fault_hook([&](std::string_view step) {
    if (step == "batch") meta_int_set(f.h.db, "built", 42);
  });
  auto r = index_sync(f.h, false);
  set_sync_fault_hook({});
  EXPECT_TRUE(r.busy);
}

TEST(IndexSync, NotesAreIndexed) {
  SyncFixture f;
  f.lib.file("cards/a.md", "---\ntitle: 术语\nkind: quote\naliases: [x, y]\nsources: [a, b]\n---\nbody");
  f.lib.file("topics/T/_index.md", "---\ntitle: Book\nsubtitle: Sub\n---\nintro");
  f.lib.file("topics/T/01-chapter.md", "chapter text");
  index_sync(f.h, false);
  Stmt st(f.h.db, "SELECT rel, layer, title, kind, aliases, sources FROM notes ORDER BY rel");
  std::vector<std::string> got;
  while (st.step())
    got.push_back(st.text(0) + "|" + st.text(1) + "|" + st.text(2) + "|" + st.text(3) + "|" + st.text(4) +
                  "|" + std::to_string(st.i64(5)));
  EXPECT_EQ(got, (std::vector<std::string>{"cards/a.md|card|术语|golden_sentence|\nx\ny\n|2",
                                           "topics/T/01-chapter.md|chapter|chapter|||0",
                                           "topics/T/_index.md|topic|Book\nSub|||0"}));
}

}  // namespace
}  // namespace varo::library

namespace varo::library {
namespace {

// What one use of a kept statement leaves behind never reaches the next one.
TEST(IndexDb, KeptStatementsStartClean) {
  Db db = Db::open(":memory:");
  db.exec(
      "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT UNIQUE); INSERT INTO t(v) VALUES ('a'), ('b'), ('c');");
  const char* pick = "SELECT ?1, ?2, ?3";
  const char* all = "SELECT v FROM t ORDER BY k";
  const char* add = "INSERT INTO t(v) VALUES (?1)";
  auto row_of = [&](Stmt& st) {
    EXPECT_TRUE(st.step());
    std::vector<std::optional<std::string>> out;
    for (int c = 0; c < 3; ++c) out.push_back(st.opt_text(c));
    return out;
  };
  using Row = std::vector<std::optional<std::string>>;
  struct Case {
    const char* what;
    std::function<void()> first;  // a use that leaves something behind
    std::function<void()> check;  // the next use of the same text
  } cases[] = {
      {"fewer values bound than the use before",
       [&] {
         Stmt st = db.cached(pick);
         st.bind(1, "x").bind(2, "y").bind(3, "z");
         EXPECT_EQ(row_of(st), (Row{"x", "y", "z"}));
       },
       [&] {
         Stmt st = db.cached(pick);
         st.bind(1, "only");
         EXPECT_EQ(row_of(st), (Row{"only", std::nullopt, std::nullopt}));
       }},
      {"values bound but never stepped", [&] { db.cached(pick).bind(2, "left"); },
       [&] {
         Stmt st = db.cached(pick);
         EXPECT_EQ(row_of(st), (Row{std::nullopt, std::nullopt, std::nullopt}));
       }},
      {"rows left unread",
       [&] {
         Stmt st = db.cached(all);
         ASSERT_TRUE(st.step());
         EXPECT_EQ(st.text(0), "a");
       },
       [&] {
         Stmt st = db.cached(all);
         std::vector<std::string> seen;
         while (st.step()) seen.push_back(st.text(0));
         EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
       }},
      {"a step that failed", [&] { EXPECT_THROW(db.cached(add).bind(1, "a").run(), Error); },
       [&] {
         db.cached(add).bind(1, "d").run();
         EXPECT_EQ(db.query_i64("SELECT count(*) FROM t WHERE v = 'd'"), 1);
       }},
      {"the same text asked for while it is out",
       [&] {
         Stmt outer = db.cached(pick);
         outer.bind(1, "outer");
         {
           Stmt inner = db.cached(pick);
           inner.bind(1, "inner").bind(3, "3");
           EXPECT_EQ(row_of(inner), (Row{"inner", std::nullopt, "3"}));
         }
         EXPECT_EQ(row_of(outer), (Row{"outer", std::nullopt, std::nullopt}));
       },
       [&] {
         Stmt st = db.cached(pick);
         st.bind(2, "2");
         EXPECT_EQ(row_of(st), (Row{std::nullopt, "2", std::nullopt}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.first();
    c.check();
  }
  // One prepared statement per text, however often and however nested it was used.
  EXPECT_EQ(db.cached_count(), 3u);
  // A connection moved elsewhere keeps its statements working.
  Db moved = std::move(db);
  Stmt st = moved.cached(all);
  int n = 0;
  while (st.step()) ++n;
  EXPECT_EQ(n, 4);
  EXPECT_EQ(moved.cached_count(), 3u);
}

}  // namespace
}  // namespace varo::library
