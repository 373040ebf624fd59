#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/library/identity.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

const char* kItemColumns =
    "id, id_conflict, type, year, doi, isbn, citekey, has_body, item_mtime_ns, item_size, "
    "item_placeholder, rel, folder, top, day, title, title_key, source, pages, duration_secs, "
    "body_chars, size, imported_at, mtime_ns, placeholder, origin, source_file, sidecars";

// Every row a reader sees, without the row numbers (they differ by history).
std::vector<std::string> index_rows(Db& db) {
  std::vector<std::string> out;
  auto dump = [&](const std::string& what, const std::string& sql) {
    Stmt st(db, sql);
    while (st.step()) out.push_back(what + ": " + st.text(0));
  };
  std::string cols;
  {
    std::string list = kItemColumns;
    size_t b = 0;
    while (b < list.size()) {
      size_t e = list.find(',', b);
      if (e == std::string::npos) e = list.size();
      std::string c = list.substr(b, e - b);
      c.erase(0, c.find_first_not_of(' '));
      cols += (cols.empty() ? "" : " || '|' || ") + fmt::format("quote({})", c);
      b = e + 1;
    }
  }
  dump("item", fmt::format("SELECT {} FROM items ORDER BY rel", cols));
  for (const char* t : {"item_ids", "item_tags", "item_collections", "item_creator_initials"}) {
    std::string second = std::string(t) == "item_ids"           ? "d.scheme || '=' || d.value"
                         : std::string(t) == "item_tags"        ? "d.tag"
                         : std::string(t) == "item_collections" ? "d.key"
                                                                : "d.initial";
    dump(t, fmt::format("SELECT i.rel || ' ' || {} FROM {} d JOIN items i ON i.seq = d.seq ORDER BY 1",
                        second, t));
  }
  dump("fts", "SELECT i.rel FROM items i JOIN items_fts f ON f.rowid = i.seq ORDER BY 1");
  dump("folder", "SELECT name FROM folders ORDER BY 1");
  dump("unreadable", "SELECT path FROM unreadable ORDER BY 1");
  for (const char* t : {"items_fts", "items_meta_fts", "items_title_tri"})
    if (db.table_exists(fmt::format("{}_config", t)))
      dump(fmt::format("{} setting", t),
           fmt::format("SELECT k || '=' || quote(v) FROM {}_config WHERE k != 'version' ORDER BY 1", t));
  return out;
}

// Moves every modification time under `p` an hour back, as for a library
// that has been at rest.
void settle(const fs::path& p) {
  auto back = [](const fs::path& q) {
    fs::last_write_time(q, fs::last_write_time(q) - std::chrono::hours(1));
  };
  for (const auto& e : fs::recursive_directory_iterator(p)) back(e.path());
  back(p);
}

std::string record(const std::string& key, const std::string& title, const std::string& tag) {
  return fmt::format(
      R"({{"schema":"varo.item/1","id":"{}","type":"book","csl":{{"title":"{}","ISBN":"978-0-306-40615-7",)"
      R"("author":[{{"family":"Lee","given":"K"}}]}},"tags":[{{"tag":"{}"}}],"collections":["C{}"]}})",
      key, title, tag, tag);
}

struct Library {
  TestLibrary lib;
  platform::TempDir cache_touched, cache_full;
  Library() {
    // Five day folders of four documents, some with item records, and a named folder.
    const char* keys = "ABCDEFGHJKLMNPQRSTUV";
    int k = 0;
    for (int day = 1; day <= 5; ++day)
      for (int i = 0; i < 4; ++i, ++k) {
        std::string name = fmt::format("d{}-{}", day, i);
        std::string key = fmt::format("{0}{0}{0}{0}2345", keys[k]);
        lib.doc(fmt::format("2026-01-0{}", day), name, fmt::format("---\ntitle: T{}\n---\n\nbody {}\n", k, k),
                i % 2 ? record(key, "Book " + name, "t" + std::to_string(i)) : "");
      }
    lib.doc("Papers", "p1", "paper one\n", record("WXYZ2345", "Paper", "p"));
    lib.file("docs/flat.md", "flat\n");
    settle(lib.docs());
  }
  void full_sync(const platform::TempDir& cache) {
    auto h = index_open(lib.root(), cache.path());
    ASSERT_FALSE(index_sync(h, false).busy);
  }
};

TEST(IndexSyncTouched, GivesTheIndexOfAWholeSync) {
  struct Case {
    const char* what;
    std::function<void(TestLibrary&)> change;
    std::vector<std::string> touched;
    bool scoped;  // whether only some folders may be looked at
  } cases[] = {
      {"nothing changed", [](TestLibrary&) {}, {}, true},
      {"landing into a day folder, edits outside",
       [](TestLibrary& l) {
         // The run's folder: a new document, one edited in place, one removed.
         l.doc("2026-01-01", "new", "new body\n", record("NNNN2345", "New", "n"));
         l.file("docs/2026-01-01/d1-0/d1-0.md", "---\ntitle: Edited\n---\n\nchanged\n");
         fs::remove_all(l.docs() / "2026-01-01/d1-1");
         // Elsewhere: a document added, one removed, a new day, a day gone.
         l.doc("2026-01-03", "more", "more\n");
         fs::remove_all(l.docs() / "2026-01-04/d4-2");
         l.doc("2026-02-01", "feb", "feb\n", record("FFFF2345", "Feb", "f"));
         fs::remove_all(l.docs() / "2026-01-05");
       },
       {"2026-01-01"},
       true},
      {"a record taking a key another item has",
       [](TestLibrary& l) { l.doc("2026-01-02", "twin", "twin\n", record("AAAA2345", "Twin", "x")); },
       {"2026-01-02"},
       true},
      {"a file added flat in docs",
       [](TestLibrary& l) {
         l.file("docs/flat2.md", "flat two\n");
         l.doc("2026-01-02", "x", "x\n");
       },
       {},
       false},
      {"an edit in place in the named folder, which the run names",
       [](TestLibrary& l) { l.file("docs/Papers/p1/p1.md", "paper one, revised\n"); },
       {"Papers"},
       true},
      {"an edit in place in a document folder the run names, beside a new day",
       [](TestLibrary& l) {
         l.file("docs/2026-01-02/d2-1/d2-1.md", "---\ntitle: Again\n---\n\nnew text\n");
         l.file("docs/2026-01-02/d2-1/item.json", record("BBBB2345", "Retitled", "r"));
         l.doc("2026/2026-03/2026-03-01", "deep", "deep\n");
       },
       {"2026-01-02/d2-1", "2026/2026-03/2026-03-01/deep"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library l;
    l.full_sync(l.cache_touched);
    const size_t all = 22;
    c.change(l.lib);
    IndexSyncResult r;
    {
      auto h = index_open(l.lib.root(), l.cache_touched.path());
      r = index_sync_touched(h, c.touched);
      ASSERT_FALSE(r.busy);
    }
    if (c.scoped)
      EXPECT_LT(r.summary.found, all);
    else
      EXPECT_GE(r.summary.found, all);
    l.full_sync(l.cache_full);
    auto touched = index_open(l.lib.root(), l.cache_touched.path());
    auto full = index_open(l.lib.root(), l.cache_full.path());
    EXPECT_EQ(index_rows(touched.db), index_rows(full.db));
    EXPECT_EQ(meta_int_get(touched.db, "complete"), 1);
    // And a whole sync afterwards finds nothing left to do.
    auto again = index_sync(touched, false);
    EXPECT_EQ(again.summary.written, 0u);
    EXPECT_EQ(again.summary.removed, 0u);
  }
}

// What a reader of the index sees beyond the rows: its tables and their definitions, and the
// bookkeeping, less what differs by chance or by the hour.
std::vector<std::string> index_shape(Db& db) {
  std::vector<std::string> out;
  for (Stmt st(db,
               "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '') FROM sqlite_master "
               "ORDER BY type, name");
       st.step();)
    out.push_back(st.text(0));
  // The revision is a time stamp: only whether the stamps that copy it do is compared.
  for (Stmt st(db,
               "SELECT key || CASE WHEN key GLOB 'initials_rev*' THEN iif(value IS (SELECT value FROM meta "
               "WHERE key = 'revision'), ' as revision', ' not as revision') WHEN key = 'revision' THEN '' "
               "ELSE '=' || quote(value) END FROM meta WHERE key NOT IN ('built', 'scanned_at', 'root') "
               "ORDER BY key");
       st.step();)
    out.push_back("meta " + st.text(0));
  return out;
}

// The first landing into a new library makes its index in one transaction, while the run converts,
// and updates only the landed folder; the index is the one that the step-by-step schema (an index
// file already there) and a whole sync make.
TEST(IndexSyncTouched, ANewIndexMadeAtOnceIsTheIndexMadeStepByStep) {
  Library l;
  {
    auto fresh = index_open(l.lib.root(), l.cache_touched.path());
    ASSERT_FALSE(index_sync_touched(fresh, {"2026-01-01"}).busy);
  }
  // An index file that is there but empty takes the path of an upgrade, step by step.
  const auto id = library_identity_read(l.lib.root()).value();
  fs::create_directories(l.cache_full.path() / "library");
  {
    Db pre = Db::open((l.cache_full.path() / "library" / (id + ".sqlite")).string());
    pre.exec("PRAGMA user_version = 1");
  }
  ASSERT_GT(fs::file_size(l.cache_full.path() / "library" / (id + ".sqlite")), 0u);
  l.full_sync(l.cache_full);
  // Read back by new connections, as the next run would.
  auto at_once = index_open(l.lib.root(), l.cache_touched.path());
  auto by_steps = index_open(l.lib.root(), l.cache_full.path());
  EXPECT_EQ(index_shape(at_once.db), index_shape(by_steps.db));
  const auto rows = index_rows(at_once.db);
  EXPECT_EQ(rows, index_rows(by_steps.db));
  EXPECT_GE(rows.size(), 22u);
  EXPECT_EQ(meta_int_get(at_once.db, "complete"), 1);
  auto again = index_sync(at_once, false);
  EXPECT_EQ(again.summary.written, 0u);
  EXPECT_EQ(again.summary.removed, 0u);
}

// A template made by the build's own tool, handed to the program for as long as the guard lives.
struct TemplateGiven {
  std::string bytes;
  explicit TemplateGiven(const std::function<void(Db&)>& alter = {}) {
    platform::TempDir tmp;
    const fs::path file = tmp.path() / "template.sqlite";
    index_template_write(file);
    if (alter) {
      Db db = Db::open(file.string());
      alter(db);
    }
    bytes = platform::read_file(file);
    index_template_provide(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  ~TemplateGiven() { index_template_provide(nullptr, 0); }
};

// A new index copied from the template, then updated for the landed folder, is the index the
// step-by-step schema and a whole sync make, with this library's root and a build mark of its own.
TEST(IndexSyncTouched, ANewIndexCopiedFromTheTemplateIsTheIndexMadeStepByStep) {
  TemplateGiven given;
  Library l;
  std::optional<int64_t> built;
  {
    auto fresh = index_open(l.lib.root(), l.cache_touched.path());
    built = meta_int_get(fresh.db, "built");
    ASSERT_FALSE(index_sync_touched(fresh, {"2026-01-01"}).busy);
  }
  const auto id = library_identity_read(l.lib.root()).value();
  fs::create_directories(l.cache_full.path() / "library");
  {
    Db pre = Db::open((l.cache_full.path() / "library" / (id + ".sqlite")).string());
    pre.exec("PRAGMA user_version = 1");
  }
  l.full_sync(l.cache_full);
  auto copied = index_open(l.lib.root(), l.cache_touched.path());
  auto by_steps = index_open(l.lib.root(), l.cache_full.path());
  EXPECT_EQ(index_shape(copied.db), index_shape(by_steps.db));
  const auto rows = index_rows(copied.db);
  EXPECT_EQ(rows, index_rows(by_steps.db));
  EXPECT_GE(rows.size(), 22u);
  EXPECT_EQ(copied.db.query_i64("PRAGMA user_version"), 0);
  Stmt root(copied.db, "SELECT value FROM meta WHERE key = 'root'");
  ASSERT_TRUE(root.step());
  EXPECT_EQ(root.text(0), index_root_text(l.lib.root()));
  // Every library's index gets a build mark of its own, not the template's.
  TemplateGiven other;
  Library l2;
  auto second = index_open(l2.lib.root(), l2.cache_touched.path());
  ASSERT_TRUE(built.has_value());
  EXPECT_NE(meta_int_get(second.db, "built"), built);
  auto again = index_sync(copied, false);
  EXPECT_EQ(again.summary.written, 0u);
}

// Statements prepared ahead of a sync (beside a conversion) change nothing the sync writes, and the
// preparing stops as soon as it is told the sync is waiting.
TEST(IndexSyncTouched, StatementsPreparedAheadLeaveTheSyncAsItWas) {
  Library l;
  l.full_sync(l.cache_touched);
  l.full_sync(l.cache_full);
  l.lib.doc("2026-01-02", "landed", "landed body\n", record("LLLL2345", "Landed", "l"));
  auto ahead = index_open(l.lib.root(), l.cache_touched.path());
  const size_t none = ahead.db.cached_count();
  index_sync_prepare(ahead.db, [] { return true; });
  EXPECT_EQ(ahead.db.cached_count(), none);
  int asked = 0;
  index_sync_prepare(ahead.db, [&] { return ++asked > 3; });
  const size_t some = ahead.db.cached_count();
  EXPECT_GT(some, none);
  index_sync_prepare(ahead.db);
  EXPECT_GT(ahead.db.cached_count(), some);
  // Everything the sync of a landed folder parses was parsed ahead: none is left for after the
  // landing.
  const size_t parsed = ahead.db.prepared_count();
  ASSERT_FALSE(index_sync_touched(ahead, {"2026-01-02"}).busy);
  EXPECT_EQ(ahead.db.prepared_count(), parsed);
  auto plain = index_open(l.lib.root(), l.cache_full.path());
  ASSERT_FALSE(index_sync_touched(plain, {"2026-01-02"}).busy);
  const auto rows = index_rows(ahead.db);
  EXPECT_EQ(rows, index_rows(plain.db));
  EXPECT_NE(std::find(rows.begin(), rows.end(), "fts: 2026-01-02/landed/landed.md"), rows.end());
}

// The first landing into a new library: its index copied from the template and prepared ahead
// (beside the conversion), the update of the landed folder parses nothing more after the landing.
TEST(IndexSyncTouched, ANewLibrarysFirstUpdateParsesNothingPreparedAhead) {
  TemplateGiven given;
  TestLibrary lib;
  lib.doc("2026-01-02", "landed", "---\ntitle: Landed\n---\n\nlanded body\n",
          record("LLLL2345", "Landed", "l"));
  // Copied to the disk, and held in memory until it is placed.
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on the disk");
    platform::TempDir cache;
    std::optional<IndexHandle> held =
        in_memory ? index_open_unplaced(lib.root(), cache.path()) : index_open(lib.root(), cache.path());
    ASSERT_TRUE(held);
    IndexHandle& ahead = *held;
    index_sync_prepare(ahead.db);
    const size_t parsed = ahead.db.prepared_count();
    const auto r = index_sync_touched(ahead, {"2026-01-02"});
    ASSERT_FALSE(r.busy);
    EXPECT_EQ(r.summary.written, 1u);
    EXPECT_EQ(ahead.db.prepared_count(), parsed);
  }
}

// The template is taken only for a file that is not there yet and only while its stamp is this
// schema's: an empty file another process may hold open, or a template made by other code, takes
// the ordinary way (a table put into the template shows which way was taken).
TEST(IndexSyncTouched, TheTemplateIsTakenOnlyWhenItFits) {
  auto marked = [](Db& db) { db.exec("CREATE TABLE template_mark(x)"); };
  struct Case {
    const char* what;
    bool stale;
    bool empty_file_there;
    bool taken;
  } const cases[] = {
      {"a new file", false, false, true},
      {"an empty file already there", false, true, false},
      {"a template of another schema", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemplateGiven given([&](Db& db) {
      marked(db);
      if (c.stale) db.exec("PRAGMA user_version = 12345");
    });
    Library l;
    const auto id = library_identity_load(l.lib.root()).id;
    const fs::path file = l.cache_touched.path() / "library" / (id + ".sqlite");
    if (c.empty_file_there) {
      fs::create_directories(file.parent_path());
      platform::write_replace(file, "");
    }
    auto h = index_open(l.lib.root(), l.cache_touched.path());
    EXPECT_EQ(h.db.table_exists("template_mark"), c.taken);
    EXPECT_TRUE(h.db.table_exists("items_fts"));
    ASSERT_FALSE(index_sync_touched(h, {"2026-01-01"}).busy);
    EXPECT_GE(index_rows(h.db).size(), 22u);
  }
}

// A new index copied from the template is flushed by its opening, before any row is committed to
// it, and not left to the run's flush group (whose steps may come after the rows): the file alone,
// without its log, is then already a whole index of this schema.
TEST(IndexSyncTouched, ATemplateCopyIsWholeOnTheDiskBeforeItsFirstRows) {
  TemplateGiven given;
  Library l;
  const auto id = library_identity_load(l.lib.root()).id;
  const fs::path file = l.cache_touched.path() / "library" / (id + ".sqlite");
  platform::SyncGroup group(100, false);
  const uint64_t before = platform::sync_group_files_flushed();
  auto h = index_open(l.lib.root(), l.cache_touched.path());
  platform::sync_group_flush();
  EXPECT_EQ(platform::sync_group_files_flushed(), before);
  // What a power cut that took the log would leave: the file as it stood when rows may begin.
  platform::TempDir cut;
  const fs::path alone = cut.path() / "alone.sqlite";
  platform::write_replace(alone, platform::read_file(file));
  {
    Db db = Db::open(alone.string());
    EXPECT_TRUE(db.table_exists("items_fts"));
    Stmt check(db, "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok");
  }
  ASSERT_FALSE(index_sync_touched(h, {"2026-01-01"}).busy);
  EXPECT_GE(index_rows(h.db).size(), 22u);
}

// What a library's cache folder holds besides the index file itself.
std::vector<std::string> cache_leftovers(const fs::path& cache, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(cache / "library"))
    if (e.path().filename() != id + ".sqlite") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A library's first index made in memory, updated there for the landed folder and put on the disk
// whole is the index the template's copy on the disk gets: the same tables, bookkeeping and rows,
// in a file that stands alone (no log, shared memory or lock file beside it) and opens as every
// index does, with its write-ahead log.
TEST(IndexSyncTouched, AnIndexMadeInMemoryIsPlacedAsTheIndexCopiedToTheDisk) {
  TemplateGiven given;
  Library l;
  const auto id = library_identity_load(l.lib.root()).id;
  const fs::path file = l.cache_touched.path() / "library" / (id + ".sqlite");
  {
    auto held = index_open_unplaced(l.lib.root(), l.cache_touched.path());
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->unplaced);
    index_sync_prepare(held->db);
    ASSERT_FALSE(index_sync_touched(*held, {"2026-01-01"}).busy);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(index_place(*held));
  }
  EXPECT_EQ(cache_leftovers(l.cache_touched.path(), id), std::vector<std::string>{});
  const std::string bytes = platform::read_file(file);
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(bytes[18], 2);
  EXPECT_EQ(bytes[19], 2);
  {
    // The file alone, as a power cut right after it was put in place leaves it.
    Db alone = Db::open(file.string());
    Stmt check(alone, "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok");
    EXPECT_EQ(alone.query_i64("PRAGMA user_version"), 0);
  }
  {
    auto copied = index_open(l.lib.root(), l.cache_full.path());
    ASSERT_FALSE(index_sync_touched(copied, {"2026-01-01"}).busy);
  }
  auto placed = index_open(l.lib.root(), l.cache_touched.path());
  auto copied = index_open(l.lib.root(), l.cache_full.path());
  {
    Stmt mode(placed.db, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
  }
  EXPECT_EQ(index_shape(placed.db), index_shape(copied.db));
  const auto rows = index_rows(placed.db);
  EXPECT_EQ(rows, index_rows(copied.db));
  EXPECT_NE(std::find(rows.begin(), rows.end(), "fts: 2026-01-01/d1-0/d1-0.md"), rows.end());
  {
    Stmt root(placed.db, "SELECT value FROM meta WHERE key = 'root'");
    ASSERT_TRUE(root.step());
    EXPECT_EQ(root.text(0), index_root_text(l.lib.root()));
  }
  EXPECT_NE(meta_int_get(placed.db, "built"), meta_int_get(copied.db, "built"));
  auto again = index_sync(placed, false);
  EXPECT_FALSE(again.busy);
  EXPECT_EQ(again.summary.written, 0u);
}

// The index made in memory from the template skips the schema checks: run on it, they find nothing
// to change (the template is what they make, and its root and build mark are this library's).
TEST(IndexSyncTouched, AnIndexMadeInMemoryAlreadyHasWhatTheSchemaChecksWouldGiveIt) {
  TemplateGiven given;
  Library l;
  auto held = index_open_unplaced(l.lib.root(), l.cache_touched.path());
  ASSERT_TRUE(held);
  const auto shape = index_shape(held->db);
  const auto rows = index_rows(held->db);
  const int64_t before = sqlite3_total_changes64(held->db.raw());
  index_schema_ensure(held->db, l.lib.root());
  EXPECT_EQ(sqlite3_total_changes64(held->db.raw()), before);
  EXPECT_EQ(index_shape(held->db), shape);
  EXPECT_EQ(index_rows(held->db), rows);
  EXPECT_EQ(meta_int_get(held->db, "schema"), kIndexSchema);
  EXPECT_EQ(meta_int_get(held->db, "layout"), kIndexLayout);
}

// An index is made in memory only where none is yet, from a template of this schema, and is never
// put over an index another process made meanwhile: that one stays as it was.
TEST(IndexSyncTouched, AnIndexMadeInMemoryNeverTakesThePlaceOfAnother) {
  enum class Before { Nothing, IndexFile, LeftoverLog, EmptyLog, OtherSchema, NoTemplate, MadeMeanwhile };
  struct Case {
    const char* what;
    Before before;
    bool held;
  } const cases[] = {
      {"nothing there", Before::Nothing, true},
      {"an index file there", Before::IndexFile, false},
      {"a log left without its index", Before::LeftoverLog, false},
      {"an emptied log and its shared memory left without their index", Before::EmptyLog, true},
      {"a template of another schema", Before::OtherSchema, false},
      {"no template", Before::NoTemplate, false},
      {"another process made the index meanwhile", Before::MadeMeanwhile, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<TemplateGiven> given;
    if (c.before == Before::OtherSchema)
      given.emplace([](Db& db) { db.exec("PRAGMA user_version = 12345"); });
    else if (c.before != Before::NoTemplate)
      given.emplace();
    Library l;
    const auto id = library_identity_load(l.lib.root()).id;
    const fs::path file = l.cache_touched.path() / "library" / (id + ".sqlite");
    fs::create_directories(file.parent_path());
    if (c.before == Before::IndexFile) l.full_sync(l.cache_touched);
    if (c.before == Before::LeftoverLog) platform::write_replace(file.string() + "-wal", "left");
    if (c.before == Before::EmptyLog) {
      platform::write_replace(file.string() + "-wal", "");
      platform::write_replace(file.string() + "-shm", std::string(32768, 's'));
    }
    auto held = index_open_unplaced(l.lib.root(), l.cache_touched.path());
    ASSERT_EQ(held.has_value(), c.held);
    if (!held) continue;
    ASSERT_FALSE(index_sync_touched(*held, {"2026-01-01"}).busy);
    if (c.before == Before::MadeMeanwhile) {
      {
        auto other = index_open(l.lib.root(), l.cache_touched.path());
        ASSERT_FALSE(index_sync_touched(other, {"2026-01-02"}).busy);
      }
      const std::string there = platform::read_file(file);
      EXPECT_FALSE(index_place(*held));
      EXPECT_EQ(platform::read_file(file), there);
      auto h = index_open(l.lib.root(), l.cache_touched.path());
      const auto rows = index_rows(h.db);
      EXPECT_NE(std::find(rows.begin(), rows.end(), "fts: 2026-01-02/d2-0/d2-0.md"), rows.end());
    } else {
      EXPECT_TRUE(index_place(*held));
      EXPECT_FALSE(held->unplaced);
      auto h = index_open(l.lib.root(), l.cache_touched.path());
      const auto rows = index_rows(h.db);
      EXPECT_NE(std::find(rows.begin(), rows.end(), "fts: 2026-01-01/d1-0/d1-0.md"), rows.end());
    }
  }
}

// An index held in memory grows only as far as it is allowed: beyond that its sync fails as on a
// full disk (and the update after a landing then goes to an index on the disk).
TEST(IndexSyncTouched, AnIndexMadeInMemoryStopsAtItsSizeLimit) {
  TemplateGiven given;
  Library l;
  std::string words;
  for (int i = 0; i < 40000; ++i) words += fmt::format("w{} ", i);
  l.lib.doc("2026-01-09", "big", words + "\n");
  const int64_t template_bytes = static_cast<int64_t>(given.bytes.size());
  auto held = index_open_unplaced(l.lib.root(), l.cache_touched.path(), template_bytes);
  ASSERT_TRUE(held);
  EXPECT_THROW(index_sync_touched(*held, {"2026-01-09"}), Error);
  auto roomy = index_open_unplaced(l.lib.root(), l.cache_touched.path());
  ASSERT_TRUE(roomy);
  EXPECT_FALSE(index_sync_touched(*roomy, {"2026-01-09"}).busy);
  EXPECT_GT(roomy->db.query_i64("PRAGMA page_count").value_or(0) *
                roomy->db.query_i64("PRAGMA page_size").value_or(0),
            template_bytes);
}

// The stamps of a top with many folders are taken side by side: a change in any of them, first,
// last or in between, is still found by a sync that names none of them.
TEST(IndexSyncTouched, ChangesAmongManyTopFoldersAreFound) {
  Library l;
  for (int i = 0; i < 300; ++i) l.lib.doc(fmt::format("top{:03}", i), "doc", fmt::format("top {}\n", i));
  settle(l.lib.docs());
  l.full_sync(l.cache_touched);
  l.lib.doc("top000", "added", "added first\n");
  l.lib.doc("top137", "added", "added between\n");
  fs::remove_all(l.lib.docs() / "top299/doc");
  {
    auto h = index_open(l.lib.root(), l.cache_touched.path());
    auto r = index_sync_touched(h, {});
    ASSERT_FALSE(r.busy);
    EXPECT_LT(r.summary.found, 10u);  // only the moved folders were walked
  }
  l.full_sync(l.cache_full);
  auto touched = index_open(l.lib.root(), l.cache_touched.path());
  auto full = index_open(l.lib.root(), l.cache_full.path());
  EXPECT_EQ(index_rows(touched.db), index_rows(full.db));
}

// What is written while the index opens (a run's landings settling) is
// waited for before any folder is read, and indexed.
TEST(IndexSyncTouched, WritesMadeBeforeTheWalkAreIndexed) {
  Library l;
  l.full_sync(l.cache_touched);
  int waits = 0;
  {
    auto h = index_open(l.lib.root(), l.cache_touched.path());
    auto r = index_sync_touched(h, {"2026-01-01"}, {}, nullptr, [&] {
      ++waits;
      l.lib.doc("2026-01-01", "late", "late body\n", record("LLLL2345", "Late", "l"));
      l.lib.file("docs/2026-01-01/d1-0/d1-0.md", "---\ntitle: Settled\n---\n\nsettled\n");
    });
    ASSERT_FALSE(r.busy);
  }
  EXPECT_EQ(waits, 1);
  l.full_sync(l.cache_full);
  auto touched = index_open(l.lib.root(), l.cache_touched.path());
  auto full = index_open(l.lib.root(), l.cache_full.path());
  EXPECT_EQ(index_rows(touched.db), index_rows(full.db));
}

// Many new documents in the folders a run touched are indexed there and then, bodies included; the
// whole library's full-text tables are not rebuilt for them.
TEST(IndexSyncTouched, ManyNewDocumentsAreIndexedWithTheirBodiesAtOnce) {
  Library l;
  l.full_sync(l.cache_touched);
  for (int i = 0; i < 520; ++i)
    l.lib.doc("2026-02-01", fmt::format("n{}", i), fmt::format("---\ntitle: N{}\n---\n\nnewword{}\n", i, i));
  auto h = index_open(l.lib.root(), l.cache_touched.path());
  auto r = index_sync_touched(h, {"2026-02-01"});
  ASSERT_FALSE(r.busy);
  EXPECT_EQ(h.db.query_i64("SELECT count(*) FROM body_pending").value_or(-1), 0);
  EXPECT_EQ(h.db.query_i64("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'newword519'").value_or(-1),
            1);
}

// The modification times of every folder under `p`, to put back after a
// change, so that no folder stamp shows it.
std::map<fs::path, fs::file_time_type> folder_times(const fs::path& p) {
  std::map<fs::path, fs::file_time_type> out{{p, fs::last_write_time(p)}};
  for (const auto& e : fs::recursive_directory_iterator(p))
    if (e.is_directory()) out[e.path()] = fs::last_write_time(e.path());
  return out;
}
void folder_times_restore(const std::map<fs::path, fs::file_time_type>& times) {
  for (const auto& [p, t] : times)
    if (fs::exists(p)) fs::last_write_time(p, t);
}

// A whole sync of an index that vouches for itself compares the folders
// with their rows instead of re-reading them all: changes that no folder
// stamp shows, in folders whose stamps did not move, are still found, and
// the index is the one a sync from nothing gives.
TEST(IndexSyncWhole, ChangesNoFolderStampShowsAreFound) {
  struct Case {
    const char* what;
    std::function<void(TestLibrary&)> change;
    bool keep_stamps;  // put every folder's time back after the change
  } cases[] = {
      {"nothing changed", [](TestLibrary&) {}, true},
      {"a body edited in place",
       [](TestLibrary& l) {
         l.file("docs/2026-01-02/d2-0/d2-0.md", "---\ntitle: Edited\n---\n\nnew words\n");
       },
       true},
      {"a record edited in place",
       [](TestLibrary& l) { l.file("docs/2026-01-03/d3-1/item.json", record("DDDD2345", "Renamed", "z")); },
       true},
      {"a document added and one removed",
       [](TestLibrary& l) {
         l.doc("2026-01-04", "added", "added body\n", record("QQQQ2345", "Added", "q"));
         fs::remove_all(l.docs() / "2026-01-05/d5-3");
       },
       true},
      {"a derived version added beside a body",
       [](TestLibrary& l) { l.file("docs/2026-01-01/d1-0/d1-0_summary.md", "summary\n"); }, true},
      {"a record-only item added",
       [](TestLibrary& l) {
         fs::create_directories(l.docs() / "Papers/p2");
         l.file("docs/Papers/p2/item.json", record("RRRR2345", "Record only", "r"));
       },
       true},
      {"edits in every folder, stamps moved",
       [](TestLibrary& l) {
         for (int day = 1; day <= 5; ++day) l.doc(fmt::format("2026-01-0{}", day), "more", "more\n");
         l.file("docs/Papers/p1/p1.md", "paper one, revised\n");
       },
       false},
      {"a new day and a day gone",
       [](TestLibrary& l) {
         l.doc("2026-02-01", "feb", "feb\n");
         fs::remove_all(l.docs() / "2026-01-05");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library l;
    l.full_sync(l.cache_touched);
    int64_t rev_before;
    {
      auto h = index_open(l.lib.root(), l.cache_touched.path());
      rev_before = meta_int_get(h.db, "revision").value_or(0);
    }
    const auto times = folder_times(l.lib.docs());
    c.change(l.lib);
    if (c.keep_stamps) folder_times_restore(times);
    IndexSyncResult r;
    {
      auto h = index_open(l.lib.root(), l.cache_touched.path());
      r = index_sync(h, false);
      ASSERT_FALSE(r.busy);
    }
    l.full_sync(l.cache_full);
    auto whole = index_open(l.lib.root(), l.cache_touched.path());
    auto fresh = index_open(l.lib.root(), l.cache_full.path());
    EXPECT_EQ(index_rows(whole.db), index_rows(fresh.db));
    for (const char* k : {"complete", "total", "done"})
      EXPECT_EQ(meta_int_get(whole.db, k), meta_int_get(fresh.db, k)) << k;
    EXPECT_EQ(r.summary.found, static_cast<uint64_t>(meta_int_get(fresh.db, "total").value_or(-1)));
    const bool nothing = std::string(c.what) == "nothing changed";
    EXPECT_EQ(r.summary.changed, !nothing);
    EXPECT_EQ(meta_int_get(whole.db, "revision").value_or(0) == rev_before, nothing);
    if (nothing) {
      EXPECT_EQ(r.summary.written + r.summary.removed, 0u);
    }
  }
}

TEST(IndexSyncTouched, NothingChangedWritesNothing) {
  Library l;
  l.full_sync(l.cache_touched);
  auto h = index_open(l.lib.root(), l.cache_touched.path());
  auto rev = meta_int_get(h.db, "revision");
  auto r = index_sync_touched(h, {});
  EXPECT_EQ(r.summary.found, 0u);
  EXPECT_FALSE(r.summary.changed);
  EXPECT_EQ(meta_int_get(h.db, "revision"), rev);
}

TEST(IndexSyncTouched, AFolderThatMovedWithoutNewDocumentsWritesNothing) {
  Library l;
  l.full_sync(l.cache_touched);
  // A passing file: the folder's stamp moves, its documents stay; hidden
  // files directly in docs (a run's ledger) are no documents either.
  l.lib.file("docs/2026-01-02/.partial", "x");
  fs::remove(l.lib.docs() / "2026-01-02/.partial");
  l.lib.file("docs/.varo-batch.jsonl", "{}\n");
  auto h = index_open(l.lib.root(), l.cache_touched.path());
  meta_int_set(h.db, "scanned_at", 1);
  auto r = index_sync_touched(h, {"2026-01-03"});
  EXPECT_EQ(r.summary.found, 8u);
  EXPECT_EQ(r.summary.written, 0u);
  EXPECT_EQ(meta_int_get(h.db, "scanned_at"), 1);
}

// A landing whose update never reached the index is named by its line in the batch ledger: the next
// sync after a run looks at its folder though no stamp moved. Without the line nothing shows it; a
// ledger rewritten before the end the index holds leaves only a whole sync to vouch.
TEST(IndexSyncTouched, LandingsTheLedgerNamesSinceTheLastSyncAreLookedAt) {
  struct Case {
    const char* what;
    bool line, rewritten;
    bool found;
    uint64_t walked;
  } const cases[] = {
      {"its line in the ledger", true, false, true, 1},
      {"no line", false, false, false, 0},
      {"the ledger rewritten", true, true, true, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library l;
    const fs::path ledger = l.lib.docs() / ".varo-batch.jsonl";
    auto line = [&](const std::string& folder, const std::string& name) {
      return nlohmann::json{{"input", "/in/" + name + ".pdf"},
                            {"size", 1},
                            {"mtime", 1},
                            {"output", (l.lib.docs() / folder / name / (name + ".md")).string()},
                            {"status", "done"}}
                 .dump() +
             "\n";
    };
    l.lib.file("docs/.varo-batch.jsonl", line("2026-01-01", "d1-0") + line("2026-01-02", "d2-0"));
    l.full_sync(l.cache_touched);
    // A landing into a day folder whose stamp is then put back: only the ledger tells of it.
    const fs::path day = l.lib.docs() / "2026-01-02";
    const auto stamp = fs::last_write_time(day);
    l.lib.doc("2026-01-02", "landed", "landed\n");
    fs::last_write_time(day, stamp);
    if (c.rewritten)
      l.lib.file("docs/.varo-batch.jsonl",
                 line("2026-01-03", "d3-0") + line("2026-01-04", "d4-0") + line("2026-01-02", "landed"));
    else if (c.line) {
      std::ofstream(ledger, std::ios::app) << line("2026-01-02", "landed");
    }
    auto h = index_open(l.lib.root(), l.cache_touched.path());
    auto r = index_sync_touched(h, {});
    ASSERT_FALSE(r.busy);
    EXPECT_EQ(r.summary.found, c.walked);
    EXPECT_EQ(h.db.query_i64("SELECT count(*) FROM items WHERE rel = '2026-01-02/landed/landed.md'"),
              c.found ? 1 : 0);
    // The end read is kept: the same sync again looks at nothing.
    EXPECT_EQ(index_sync_touched(h, {}).summary.found, 0u);
  }
}

TEST(IndexSyncTouched, FallsBackToAWholeSyncWhenTheIndexCannotVouch) {
  struct Case {
    const char* what;
    std::function<void(Db&)> spoil;
  } cases[] = {
      {"interrupted sync", [](Db& db) { meta_int_set(db, "complete", 0); }},
      {"re-read pending", [](Db& db) { meta_int_set(db, "reread_all", 1); }},
      {"no stamps kept", [](Db& db) { meta_delete(db, "top_stamps"); }},
      {"something was unreadable", [](Db& db) { db.exec("INSERT INTO unreadable(path) VALUES ('/x')"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library l;
    l.full_sync(l.cache_touched);
    auto h = index_open(l.lib.root(), l.cache_touched.path());
    c.spoil(h.db);
    auto r = index_sync_touched(h, {});
    ASSERT_FALSE(r.busy);
    EXPECT_EQ(r.summary.found, 22u);
  }
}

// A sync finds the full-text settings a small change wants already set on most runs and leaves them;
// settings a bulk sync left behind when it stopped, or that an older index never had, are put right.
TEST(IndexSyncTouched, TheFullTextSettingsAreWhatASmallSyncWants) {
  struct Case {
    const char* what;
    const char* spoil;
  } const cases[] = {
      {"already set", ""},
      {"left by a bulk sync",
       "INSERT INTO items_fts(items_fts, rank) VALUES ('automerge', 0);"
       "INSERT INTO items_meta_fts(items_meta_fts, rank) VALUES ('hashsize', 67108864);"},
      {"never written",
       "DELETE FROM items_fts_config WHERE k IN ('automerge', 'hashsize');"
       "DELETE FROM items_meta_fts_config WHERE k = 'automerge';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library l;
    l.full_sync(l.cache_touched);
    auto h = index_open(l.lib.root(), l.cache_touched.path());
    h.db.exec(c.spoil);
    l.lib.doc("2026-01-01", "new", "new\n");
    ASSERT_FALSE(index_sync_touched(h, {"2026-01-01"}).busy);
    for (const char* t : {"items_fts", "items_meta_fts"}) {
      SCOPED_TRACE(t);
      EXPECT_EQ(h.db.query_i64(fmt::format("SELECT v FROM {}_config WHERE k = 'automerge'", t)), 4);
      EXPECT_EQ(h.db.query_i64(fmt::format("SELECT v FROM {}_config WHERE k = 'hashsize'", t)), 1048576);
    }
  }
}

// A handle that has seen its library's identity file does not read it again while it looks the
// same, but one replaced or rewritten since still stops the sync.
TEST(IndexSyncTouched, AnIdentityFileChangedUnderAnOpenHandleStopsTheSync) {
  struct Case {
    const char* what;
    bool in_place;
  } const cases[] = {{"put in place by a rename", false}, {"rewritten in place", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library l;
    auto h = index_open(l.lib.root(), l.cache_touched.path());
    ASSERT_FALSE(index_sync(h, false).busy);
    l.lib.doc("2026-01-01", "one", "one\n");
    ASSERT_FALSE(index_sync_touched(h, {"2026-01-01"}).busy);
    const fs::path meta = l.lib.root() / ".varo" / "library.json";
    const std::string other = "{\"id\": \"another-library-0000\", \"format\": 1}\n";
    if (c.in_place) {
      std::ofstream(meta, std::ios::binary | std::ios::trunc) << other;
    } else {
      platform::write_replace(meta, other);
    }
    l.lib.doc("2026-01-01", "two", "two\n");
    EXPECT_TRUE(index_sync_touched(h, {"2026-01-01"}).busy);
  }
}

TEST(IndexSyncTouched, AnInterruptedTouchedSyncIsFinishedByTheNextOne) {
  Library l;
  l.full_sync(l.cache_touched);
  const auto before = [&] {
    auto h = index_open(l.lib.root(), l.cache_touched.path());
    return index_rows(h.db);
  }();
  for (int i = 0; i < 3; ++i) l.lib.doc("2026-01-01", "n" + std::to_string(i), "n\n");
  fs::remove_all(l.lib.docs() / "2026-01-01" / "d1-0");
  set_sync_fault_hook([](std::string_view step) {
    if (step == "commit") throw std::runtime_error("crash");
  });
  {
    auto h = index_open(l.lib.root(), l.cache_touched.path());
    EXPECT_THROW(index_sync_touched(h, {"2026-01-01"}), std::runtime_error);
  }
  set_sync_fault_hook({});
  auto h = index_open(l.lib.root(), l.cache_touched.path());
  // Stopped in its writes, it left none of them, only the mark that it was under way.
  EXPECT_EQ(index_rows(h.db), before);
  EXPECT_EQ(meta_int_get(h.db, "complete"), 0);
  ASSERT_FALSE(index_sync_touched(h, {}).busy);
  l.full_sync(l.cache_full);
  auto full = index_open(l.lib.root(), l.cache_full.path());
  EXPECT_EQ(index_rows(h.db), index_rows(full.db));
}

TEST(IndexSyncTouched, TouchedFoldersAreTheFoldersHoldingTheLandedFiles) {
  TestLibrary lib;
  auto d = lib.docs();
  EXPECT_EQ(touched_folders(lib.root(), {d / "2026/2026-01/2026-01-01/a/a.md", d / "2026-01-01/b/b.md",
                                         d / "2026-01-01/b/b_zh.md", d / "Papers/x.md", d / "flat.md",
                                         lib.root() / "cards/c.md", "/elsewhere/y.md"}),
            (std::vector<std::string>{"2026-01-01/b", "2026/2026-01/2026-01-01/a", "Papers"}));
}

}  // namespace
}  // namespace varo::library

namespace varo::library {
namespace {

// The day of a row comes from its folder's dated position alone, however many
// rows share the start of that position and in whatever order they come.
TEST(IndexSyncTouched, DayOfEachRowFollowsItsPosition) {
  struct Case {
    const char* folder;
    const char* name;
    std::optional<std::string> day;
  } cases[] = {
      {"2019/2019-05/2019-05-06", "a", "2019-05-06"},
      {"2019/2019-05/2019-05-06", "b", "2019-05-06"},
      {"2019/2019-05/2019-05-32", "c", std::nullopt},  // no such date
      {"2019/2019-06/2019-05-07", "d", std::nullopt},  // a day outside its month
      {"2020/2020-01/2020-01-02", "e", std::nullopt},  // the year is not archived
      {"2026-01-02", "f", "2026-01-02"},
      {"2026-01-02", "g", "2026-01-02"},
      {"Papers", "p", std::nullopt},
  };
  TestLibrary lib;
  lib.doc("Papers", "p", "paper\n");
  lib.archive_year("2019");
  lib.folder("docs/2019");
  lib.folder("docs/2020");
  settle(lib.docs());
  platform::TempDir cache_touched, cache_full;
  {
    auto h = index_open(lib.root(), cache_touched.path());
    ASSERT_FALSE(index_sync(h, false).busy);
  }
  std::vector<std::string> touched;
  for (const auto& c : cases) {
    if (std::string(c.name) == "p") continue;
    lib.doc(c.folder, c.name, fmt::format("---\ntitle: {}\n---\n\nbody\n", c.name));
    touched.push_back(fmt::format("{}/{}", c.folder, c.name));
  }
  auto days = [](Db& db) {
    std::map<std::string, std::optional<std::string>> out;
    Stmt st(db, "SELECT rel, day FROM items");
    while (st.step()) out[st.text(0)] = st.opt_text(1);
    return out;
  };
  std::map<std::string, std::optional<std::string>> want;
  for (const auto& c : cases) want[fmt::format("{0}/{1}/{1}.md", c.folder, c.name)] = c.day;
  {
    auto h = index_open(lib.root(), cache_touched.path());
    ASSERT_FALSE(index_sync_touched(h, touched).busy);
    EXPECT_EQ(days(h.db), want);
  }
  auto h = index_open(lib.root(), cache_full.path());
  ASSERT_FALSE(index_sync(h, false).busy);
  EXPECT_EQ(days(h.db), want);
}

}  // namespace
}  // namespace varo::library
