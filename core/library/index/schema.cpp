#include "core/library/index/schema.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "core/library/identity.h"
#include "core/library/index/sync.h"
#include "core/library/item_record.h"
#include "core/paths/paths.h"
#include "core/schema/search_sql.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/random.h"

namespace varo::library {

std::optional<FileFingerprint> file_fingerprint(const fs::path& p) {
  std::optional<platform::EntryStat> st;
  try {
    st = platform::stat_no_follow(p);
  } catch (...) {
    // An entry that cannot be inspected is taken as absent.
    return std::nullopt;
  }
  if (!st || st->kind != platform::EntryKind::File) return std::nullopt;
  FileFingerprint f;
  f.mtime_ns = st->mtime_ns;
  f.size = st->size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(st->size);
  return f;
}

std::string fts_table_options(std::string_view tokenizer) {
  std::string tok = fmt::format("tokenize='{}'", tokenizer);
  if (sqlite_runtime_version() >= 3043000) return "content='', contentless_delete=1, " + tok;
  return tok;
}

std::string index_root_text(const fs::path& root) {
  std::error_code ec;
  fs::path c = fs::canonical(root, ec);
  return ec ? root.string() : c.string();
}

namespace {

int64_t random_i64() {
  int64_t v;
  platform::random_bytes(&v, sizeof v);
  return v;
}

void create_meta_opens(Db& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS opens(rel TEXT PRIMARY KEY, opened_at INTEGER NOT NULL) "
      "WITHOUT ROWID;");
}

const char* kItemsDdl =
    "CREATE TABLE items("
    "seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, id_conflict TEXT, type TEXT NOT NULL, "
    "year INTEGER, doi TEXT, isbn TEXT, citekey TEXT, has_body INTEGER NOT NULL, "
    "item_mtime_ns INTEGER, item_size INTEGER, item_placeholder INTEGER, "
    "rel TEXT NOT NULL UNIQUE, folder TEXT NOT NULL, top TEXT, day TEXT, title TEXT NOT NULL, "
    "title_key TEXT NOT NULL, source TEXT NOT NULL, pages INTEGER, duration_secs INTEGER, "
    "body_chars INTEGER, size INTEGER NOT NULL, imported_at INTEGER NOT NULL, "
    "mtime_ns INTEGER NOT NULL, placeholder INTEGER NOT NULL, origin TEXT, source_file TEXT, "
    "sidecars TEXT NOT NULL);"
    "CREATE INDEX items_imported ON items(imported_at);"
    "CREATE INDEX items_title ON items(title_key);"
    "CREATE INDEX items_size ON items(size);"
    "CREATE INDEX items_day ON items(day, imported_at);"
    "CREATE INDEX items_source ON items(source, imported_at);"
    "CREATE INDEX items_type ON items(type, imported_at);"
    "CREATE INDEX items_top ON items(top);"
    "CREATE INDEX items_facets ON items(source, type, day, top);"
    "CREATE INDEX items_conflict ON items(id_conflict) WHERE id_conflict IS NOT NULL;"
    "CREATE INDEX items_origin ON items(origin);";

const char* kItemIdsDdl =
    "CREATE TABLE item_ids(seq INTEGER NOT NULL, scheme TEXT NOT NULL, value TEXT NOT NULL, "
    "PRIMARY KEY(scheme, value, seq)) WITHOUT ROWID;"
    "CREATE INDEX item_ids_seq ON item_ids(seq);";
const char* kItemTagsDdl =
    "CREATE TABLE item_tags(seq INTEGER NOT NULL, tag TEXT NOT NULL COLLATE NOCASE, "
    "PRIMARY KEY(tag, seq)) WITHOUT ROWID;"
    "CREATE INDEX item_tags_seq ON item_tags(seq);";
const char* kItemCollectionsDdl =
    "CREATE TABLE item_collections(seq INTEGER NOT NULL, key TEXT NOT NULL, "
    "PRIMARY KEY(key, seq)) WITHOUT ROWID;"
    "CREATE INDEX item_collections_seq ON item_collections(seq);";
const char* kInitialsDdl =
    "CREATE TABLE item_creator_initials(seq INTEGER NOT NULL, initial TEXT NOT NULL, "
    "PRIMARY KEY(initial, seq)) WITHOUT ROWID;"
    "CREATE INDEX item_creator_initials_seq ON item_creator_initials(seq);";
const char* kBodyPendingDdl = "CREATE TABLE body_pending(seq INTEGER PRIMARY KEY);";
const char* kNotesDdl =
    "CREATE TABLE notes(seq INTEGER PRIMARY KEY, rel TEXT NOT NULL UNIQUE, layer TEXT NOT NULL, "
    "topic TEXT, id TEXT, title TEXT NOT NULL, title_key TEXT NOT NULL, kind TEXT, aliases TEXT, "
    "sources INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, size INTEGER NOT NULL, "
    "placeholder INTEGER NOT NULL);"
    "CREATE INDEX notes_layer ON notes(layer);"
    "CREATE TABLE folders(name TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE unreadable(path TEXT PRIMARY KEY) WITHOUT ROWID;";

std::string items_fts_ddl() {
  return "CREATE VIRTUAL TABLE items_fts USING fts5(title, body, " + fts_table_options() + ");";
}
std::string items_meta_fts_ddl() {
  return "CREATE VIRTUAL TABLE items_meta_fts USING fts5(creators, container, publisher, "
         "abstract, tags, extra, " +
         fts_table_options() + ");";
}
// Trigram tables over `title_key` of items and notes (rowid = seq), kept in
// step by the sync, narrow title substring searches to candidate rows. Case
// is folded by the tokenizer as well, so a trigram match is never narrower
// than the ASCII-case-blind LIKE it stands in front of.
std::string title_tri_ddl(const char* table) {
  return fmt::format("CREATE VIRTUAL TABLE {} USING fts5(title_key, {});", table,
                     fts_table_options("trigram case_sensitive 0"));
}
std::string notes_fts_ddl() {
  return "CREATE VIRTUAL TABLE notes_fts USING fts5(title, body, " + fts_table_options() + ");";
}

void full_rebuild(Db& db, const fs::path& root) {
  // Only the tables there are: a new index has none, and each statement costs a parse.
  std::set<std::string> present;
  for (Stmt st(db, "SELECT name FROM sqlite_master WHERE type = 'table'"); st.step();)
    present.insert(st.text(0));
  for (const char* t : {"docs", "docs_fts", "items", "items_fts", "items_meta_fts", "body_pending",
                        "item_ids", "item_tags", "item_collections", "item_creator_initials", "notes",
                        "notes_fts", "folders", "unreadable", "items_title_tri", "notes_title_tri"})
    if (present.count(t)) db.exec(fmt::format("DROP TABLE {}", t));
  db.exec("DELETE FROM meta");
  db.exec(kItemsDdl);
  db.exec(items_fts_ddl());
  db.exec(items_meta_fts_ddl());
  db.exec(kBodyPendingDdl);
  db.exec(kItemIdsDdl);
  db.exec(kItemTagsDdl);
  db.exec(kItemCollectionsDdl);
  db.exec(kInitialsDdl);
  db.exec(kNotesDdl);
  db.exec(notes_fts_ddl());
  meta_int_set(db, "schema", kIndexSchema);
  Stmt(db, "INSERT OR REPLACE INTO meta(key, value) VALUES ('root', ?1)")
      .bind(1, index_root_text(root))
      .run();
  meta_int_set(db, "built", random_i64());
  meta_int_set(db, "layout", kIndexLayout);
}

// Whether the rows still describe the files under a new root: more than
// half of up to 200 probes must match.
bool rows_fit_root(Db& db, const fs::path& root) {
  Stmt mm(db, "SELECT min(seq), max(seq) FROM items");
  if (!mm.step() || mm.is_null(0)) return true;
  int64_t lo = mm.i64(0), hi = mm.i64(1);
  fs::path docs = root / "docs";
  Stmt row(db,
           "SELECT seq, rel, has_body, mtime_ns, size, placeholder, item_mtime_ns, item_size, "
           "item_placeholder FROM items WHERE seq >= ?1 ORDER BY seq LIMIT 1");
  std::set<int64_t> seen;
  int probes = 0, mismatches = 0;
  for (int64_t i = 0; i < 200; ++i) {
    int64_t pos = lo + (hi - lo) * i / 199;
    row.reset();
    row.bind(1, pos);
    if (!row.step()) continue;
    if (!seen.insert(row.i64(0)).second) continue;
    ++probes;
    fs::path p = docs / row.text(1);
    std::optional<FileFingerprint> item_fp;
    if (!row.is_null(6)) item_fp = FileFingerprint{row.i64(6), row.i64(7), row.i64(8) != 0};
    bool ok;
    if (row.i64(2)) {
      FileFingerprint main{row.i64(3), row.i64(4), row.i64(5) != 0};
      ok = file_fingerprint(p) == main && file_fingerprint(item_record_path_of_body(p)) == item_fp;
    } else {
      ok = file_fingerprint(p / "item.json") == item_fp;
    }
    if (!ok) ++mismatches;
  }
  return !(mismatches * 2 > probes);
}

// Version of the folded title and full-text forms the rows were written
// with; rows of another version are read again by the next sync.
constexpr int64_t kTextForms = 3;
// Version of the trigram title tables (tokenizer and options); tables of
// another version, or missing ones, are made anew from the rows.
constexpr int64_t kTitleTri = 1;

void migrate_title_trigram(Db& db) {
  if (!schema::title_trigram_supported()) return;
  Tx tx(db);
  struct Src {
    const char* tri;
    const char* rows;
  } const srcs[] = {{"items_title_tri", "items"}, {"notes_title_tri", "notes"}};
  bool current = meta_int_get(db, "title_tri").value_or(0) == kTitleTri;
  // A build that does not know the tables may have written rows meanwhile:
  // new rows always take the highest seq, so the last rowid tells.
  for (const auto& s : srcs)
    current = current && db.table_exists(s.tri) &&
              db.query_i64(fmt::format("SELECT (SELECT max(seq) FROM {}) IS (SELECT max(id) FROM {}_docsize)",
                                       s.rows, s.tri))
                      .value_or(0) != 0;
  if (current) return;
  for (const auto& s : srcs) {
    db.exec(fmt::format("DROP TABLE IF EXISTS {}", s.tri));
    db.exec(title_tri_ddl(s.tri));
    db.exec(fmt::format("INSERT INTO {}(rowid, title_key) SELECT seq, title_key FROM {}", s.tri, s.rows));
  }
  meta_int_set(db, "title_tri", kTitleTri);
  tx.commit();
}

void migrate_additive(Db& db) {
  {
    Tx tx(db);
    if (meta_int_get(db, "text_forms").value_or(0) != kTextForms) {
      if (db.query_i64("SELECT count(*) FROM items").value_or(0) > 0 ||
          db.query_i64("SELECT count(*) FROM notes").value_or(0) > 0)
        meta_int_set(db, "reread_all", 1);
      meta_int_set(db, "text_forms", kTextForms);
    }
    tx.commit();
  }
  {
    Tx tx(db);
    if (!db.table_exists("item_ids")) {
      db.exec(kItemIdsDdl);
      meta_int_set(db, "ids_pending", 1);
    }
    tx.commit();
  }
  struct T {
    const char* name;
    std::string ddl;
  } tables[] = {{"items_meta_fts", items_meta_fts_ddl()},
                {"item_tags", kItemTagsDdl},
                {"item_collections", kItemCollectionsDdl},
                {"body_pending", kBodyPendingDdl}};
  for (const auto& t : tables) {
    Tx tx(db);
    if (!db.table_exists(t.name)) db.exec(t.ddl);
    tx.commit();
  }
  {
    Tx tx(db);
    bool exists = db.table_exists("item_creator_initials");
    bool current = false;
    if (exists)
      current = db.query_i64(
                      "SELECT (SELECT value FROM meta WHERE key = 'initials_rev3') IS "
                      "(SELECT value FROM meta WHERE key = 'revision')")
                    .value_or(0) != 0;
    if (!exists || !current) {
      if (!exists)
        db.exec(kInitialsDdl);
      else
        db.exec("DELETE FROM item_creator_initials");
      meta_int_set(db, "initials_after3", 0);
      meta_delete(db, "initials_after");
      meta_delete(db, "initials_after2");
      for (const char* k : {"initials_rev3", "initials_rev", "initials_rev2"}) {
        meta_delete(db, k);
        Stmt(db, "INSERT INTO meta(key, value) SELECT ?1, value FROM meta WHERE key = 'revision'")
            .bind(1, k)
            .run();
      }
    }
    tx.commit();
  }
  {
    Tx tx(db);
    bool has = false;
    Stmt st(db, "SELECT name FROM pragma_table_info('notes')");
    while (st.step())
      if (st.text(0) == "aliases") has = true;
    if (!has && db.table_exists("notes")) {
      db.exec("ALTER TABLE notes ADD COLUMN aliases TEXT");
      meta_int_set(db, "aliases_pending", 1);
    }
    tx.commit();
  }
  {
    // Documents found by the page address they were saved from; an index
    // made before this lookup gains it here, its rows as they are.
    Tx tx(db);
    db.exec("CREATE INDEX IF NOT EXISTS items_origin ON items(origin)");
    tx.commit();
  }
  migrate_title_trigram(db);
}
}  // namespace

namespace {
// Fixed texts of statements kept prepared with the connection (see `index_statements_prepare`).
constexpr const char* kMetaIntGetSql = "SELECT value FROM meta WHERE key = ?1";
constexpr const char* kMetaIntSetSql =
    "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kMetaDeleteSql = "DELETE FROM meta WHERE key = ?1";
constexpr const char* kBuiltCheckSql =
    "SELECT (SELECT value FROM meta WHERE key = 'built'), (SELECT value FROM meta WHERE key = 'root')";
constexpr const char* kItemIdTakenSql = "SELECT EXISTS(SELECT 1 FROM items WHERE id = ?1)";
}  // namespace

void index_statements_prepare(Db& db) {
  for (const char* sql : {kMetaIntGetSql, kMetaIntSetSql, kMetaDeleteSql, kBuiltCheckSql, kItemIdTakenSql})
    (void)db.cached(sql);
}

bool meta_flag_get(Db& db, std::string_view key) { return meta_int_get(db, key).value_or(0) != 0; }

std::optional<int64_t> meta_int_get(Db& db, std::string_view key) {
  Stmt st = db.cached(kMetaIntGetSql);
  st.bind(1, key);
  if (!st.step() || st.is_null(0)) return std::nullopt;
  return st.i64(0);
}

void meta_int_set(Db& db, std::string_view key, int64_t value) {
  db.cached(kMetaIntSetSql).bind(1, key).bind(2, value).run();
}

void meta_delete(Db& db, std::string_view key) { db.cached(kMetaDeleteSql).bind(1, key).run(); }

IndexStateRead index_state_read(Db& db, const fs::path& root) {
  Stmt st(db,
          "SELECT (SELECT value FROM meta WHERE key = 'schema'), "
          "(SELECT value FROM meta WHERE key = 'root'), "
          "(SELECT value FROM meta WHERE key = 'layout')");
  st.step();
  auto schema = st.opt_i64(0);
  auto stored_root = st.opt_text(1);
  auto layout = st.opt_i64(2);
  IndexStateRead r{IndexState::Rebuild, stored_root && *stored_root == index_root_text(root)};
  if (!schema) return r;
  int64_t lay = layout ? *layout : (*schema == 6 ? 1 : 0);
  if (lay != kIndexLayout) return r;
  r.state = *schema == kIndexSchema ? IndexState::Current : IndexState::Upgrade;
  return r;
}

void index_schema_ensure(Db& db, const fs::path& root) {
  create_meta_opens(db);
  auto first = index_state_read(db, root);
  if (!(first.state == IndexState::Current && first.same_root)) {
    bool fits = true;
    if (first.state == IndexState::Current && !first.same_root) fits = rows_fit_root(db, root);
    Tx tx(db);
    auto now = index_state_read(db, root);
    auto reroot = [&] {
      for (const char* k : {"complete", "done", "total", "scanned_at", "body_total"}) meta_delete(db, k);
      db.exec("DELETE FROM unreadable");
      Stmt(db, "INSERT OR REPLACE INTO meta(key, value) VALUES ('root', ?1)")
          .bind(1, index_root_text(root))
          .run();
      meta_int_set(db, "built", random_i64());
    };
    if (now.state == IndexState::Upgrade) {
      for (const char* t :
           {"items_meta_fts", "item_tags", "item_collections", "item_creator_initials", "body_pending"}) {
        if (!db.table_exists(t)) continue;
        db.exec(fmt::format("DELETE FROM {}", t));
        if (std::string_view(t) == "item_creator_initials") meta_int_set(db, "initials_after3", 0);
      }
      meta_delete(db, "complete");
      meta_delete(db, "done");
      meta_int_set(db, "schema", kIndexSchema);
      meta_int_set(db, "built", random_i64());
      meta_int_set(db, "layout", kIndexLayout);
      meta_int_set(db, "reread_all", 1);
      if (!now.same_root) reroot();
    } else if (now.state == IndexState::Current && now.same_root) {
      // another process did the work
    } else if (now.state == IndexState::Current && fits) {
      reroot();
    } else {
      full_rebuild(db, root);
    }
    tx.commit();
  }
  migrate_additive(db);
}

std::optional<int64_t> index_built_check(Db& db, const fs::path& root,
                                         const std::optional<std::string>& library_id, IdentitySeen* seen) {
  // Asked before every transaction of a sync: prepared once per connection.
  Stmt st = db.cached(kBuiltCheckSql);
  st.step();
  auto built = st.opt_i64(0);
  if (!library_id) return built;
  auto stored_root = st.opt_text(1);
  if (!built || !stored_root || *stored_root != index_root_text(root)) return std::nullopt;
  try {
    std::optional<platform::EntryStat> st;
    if (seen) {
      // Looked at before the read: a file put in place after the look is another one next time.
      st = platform::stat_no_follow(library_meta_path(root));
      if (st && st->regular && st->file_id != 0 && st->file_id == seen->file_id &&
          st->mtime_ns == seen->mtime_ns && st->size == seen->size)
        return built;
      *seen = {};
    }
    if (library_identity_read(root) != *library_id) return std::nullopt;
    if (seen && st && st->regular) *seen = {st->file_id, st->mtime_ns, st->size};
  } catch (...) {
    // An unreadable identity is not this library's.
    return std::nullopt;
  }
  return built;
}

void item_rows_delete(Db& db, int64_t seq) {
  for (const char* sql :
       {"DELETE FROM items_fts WHERE rowid = ?1", "DELETE FROM items_meta_fts WHERE rowid = ?1",
        "DELETE FROM body_pending WHERE seq = ?1", "DELETE FROM item_ids WHERE seq = ?1",
        "DELETE FROM item_tags WHERE seq = ?1", "DELETE FROM item_collections WHERE seq = ?1",
        "DELETE FROM item_creator_initials WHERE seq = ?1", "DELETE FROM items WHERE seq = ?1"})
    db.cached(sql).bind(1, seq).run();
  if (schema::title_trigram_supported())
    db.cached("DELETE FROM items_title_tri WHERE rowid = ?1").bind(1, seq).run();
}

void note_rows_delete(Db& db, int64_t seq) {
  db.cached("DELETE FROM notes_fts WHERE rowid = ?1").bind(1, seq).run();
  if (schema::title_trigram_supported())
    db.cached("DELETE FROM notes_title_tri WHERE rowid = ?1").bind(1, seq).run();
  db.cached("DELETE FROM notes WHERE seq = ?1").bind(1, seq).run();
}

void item_fp_invalidate(Db& db, int64_t seq) {
  db.cached("UPDATE items SET item_mtime_ns = -1, item_size = -1, item_placeholder = 0 WHERE seq = ?1")
      .bind(1, seq)
      .run();
}

void note_mtime_invalidate(Db& db, int64_t seq) {
  db.cached("UPDATE notes SET mtime_ns = -1 WHERE seq = ?1").bind(1, seq).run();
}

std::vector<AddressedDoc> docs_by_address(Db& db, std::string_view url) {
  std::vector<AddressedDoc> out;
  // A file's origin is its bare name, which holds no "://": only an address
  // is looked up, so a name never passes for one.
  if (url.find("://") == std::string_view::npos) return out;
  Stmt st = db.cached("SELECT rel, id FROM items WHERE origin = ?1 AND has_body = 1 ORDER BY seq");
  st.bind(1, url);
  while (st.step()) out.push_back({st.text(0), st.text(1)});
  return out;
}

bool item_id_taken(Db& db, std::string_view id) {
  Stmt st = db.cached(kItemIdTakenSql);
  st.bind(1, id);
  return st.step() && st.i64(0) != 0;
}

namespace {

std::atomic<const unsigned char*> g_template{nullptr};
std::atomic<size_t> g_template_size{0};

// What the code that makes an index would make now, folded to the 32 bits of a header's user
// version (never 0, which every other index has).
uint32_t template_stamp() {
  std::string all = fmt::format("{}.{}.{}.{}.{}.{}|", kIndexSchema, kIndexLayout, kTextForms, kTitleTri,
                                sqlite_runtime_version(), schema::title_trigram_supported());
  for (const char* ddl :
       {kItemsDdl, kItemIdsDdl, kItemTagsDdl, kItemCollectionsDdl, kInitialsDdl, kBodyPendingDdl, kNotesDdl})
    all += ddl;
  all += items_fts_ddl() + items_meta_fts_ddl() + notes_fts_ddl() + title_tri_ddl("t");
  uint32_t h = 2166136261u;
  for (unsigned char c : all) h = (h ^ c) * 16777619u;
  return h ? h : 1;
}

uint32_t header_u32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Whether the handed template was made by this schema.
bool template_fits(const unsigned char* t, size_t n) {
  if (!t || n < 100 || n % 512 != 0 || std::memcmp(t, "SQLite format 3", 16) != 0) return false;
  return header_u32(t + 60) == template_stamp();
}

// Puts the handed template at `path` when nothing is there yet (never over a file another process
// may already hold open) and it was made by this schema. Only its write-back is started here: the
// opening flushes it before any row is committed (`index_connect`).

bool template_place(const std::string& path) {
  const unsigned char* t = g_template.load(std::memory_order_acquire);
  const size_t n = g_template_size.load(std::memory_order_acquire);
  if (!template_fits(t, n)) return false;
  // Written whole under a name of its own, then put in place without replacing: another process
  // opening the index meanwhile sees no file or the whole template, never a part of one.
  const std::string tmp = fmt::format("{}.{:016x}.new", path, static_cast<uint64_t>(random_i64()));
  try {
    platform::write_create_new_unflushed(tmp, std::string_view(reinterpret_cast<const char*>(t), n));
    if (platform::rename_no_replace(tmp, path)) return true;
  } catch (const std::system_error&) {
    // Not writable: made the ordinary way, which reports what is wrong.
  }
  std::error_code ec;
  fs::remove(tmp, ec);  // another process came first, or the write failed: nothing of ours is left
  return false;
}

// What a copied template takes as this library's own: its root and a new build mark, no stamp.
void template_make_own(Db& db, const fs::path& root) {
  Stmt(db, "INSERT OR REPLACE INTO meta(key, value) VALUES ('root', ?1)")
      .bind(1, index_root_text(root))
      .run();
  meta_int_set(db, "built", random_i64());
  db.exec("PRAGMA user_version = 0");
}

}  // namespace

void index_template_provide(const unsigned char* bytes, size_t size) {
  g_template_size.store(size, std::memory_order_release);
  g_template.store(bytes, std::memory_order_release);
}

void index_template_write(const fs::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
  Db db = Db::open(file.string());
  db.exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = WAL;");
  {
    Tx whole(db);
    index_schema_ensure(db, fs::path());
    // The full-text settings every sync of a small change wants: a new library's first sync then
    // finds them set instead of writing them.
    fts_tune(db, false);
    whole.commit();
  }
  db.exec(fmt::format("PRAGMA user_version = {}", static_cast<int32_t>(template_stamp())));
  db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

Db index_connect(const std::string& path, const fs::path& root) {
  auto start = std::chrono::steady_clock::now();
  auto wait = std::chrono::milliseconds(20);
  while (true) {
    try {
      // A new index gets its schema and its write-ahead log without waiting on the disk: until its
      // first commit of rows it holds nothing a rebuild cannot make again, and a power cut leaves at
      // worst a file that reads as empty or corrupt, both made anew. Rows are committed as always.
      std::error_code size_ec;
      const bool fresh = fs::file_size(path, size_ec) == 0 || size_ec;
      const bool copied = fresh && size_ec && template_place(path);
      Db db = Db::open(path);
      sqlite3_busy_timeout(db.raw(), 5000);
      // The log stays between openings with its frames (each landing would otherwise make it, its
      // shared memory and their folder entries anew, and fold and remove them again at its close).
      db.log_keep();
      db.exec(fresh ? "PRAGMA synchronous = OFF; PRAGMA journal_mode = WAL; PRAGMA temp_store = MEMORY;"
                    : "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY;");
      if (fresh) {
        // One transaction for the whole schema: each page goes to the log once instead of once for
        // every step of the upgrade path.
        Tx whole(db);
        if (copied) {
          template_make_own(db, root);
        }
        index_schema_ensure(db, root);
        whole.commit();
        // A copied template reaches the disk here, before the first row is committed to it, by the
        // thread that opens the index (beside a landing's conversion), not in the landing's own
        // flushes; its name in the folder is flushed with the log's first flush. Lost at a power
        // cut before that, the index is missing and made anew.
        if (copied) try {
            platform::sync_existing(path);
          } catch (const std::system_error& e) {
            throw Error(e.code().message()).with(fmt::format("新索引没能落盘 {}", path));
          }
        db.exec("PRAGMA synchronous = NORMAL;");
        // The log's header went in without a flush: whoever has time to spare before the rows may
        // make the log's first flush (`Db::log_ready`).
        db.log_written_unflushed();
      } else {
        // A log grown past a few landings' frames is folded in here, where the opening goes beside
        // other work, rather than by a commit on a landing's path; never waiting for another
        // connection, which leaves it for a later opening.
        sqlite3_busy_timeout(db.raw(), 0);
        db.log_fold_if_past(kLogFoldOpenFrames);
        sqlite3_busy_timeout(db.raw(), 5000);
        index_schema_ensure(db, root);
      }
      return db;
    } catch (const Error& e) {
      if (!sql_busy(e)) throw;
      auto spent = std::chrono::steady_clock::now() - start;
      if (spent + wait >= std::chrono::seconds(30)) throw;
      std::this_thread::sleep_for(wait);
      wait = std::min(wait * 2, std::chrono::milliseconds(500));
    }
  }
}

IndexHandle index_open(const fs::path& root, const fs::path& cache_dir) {
  auto identity = library_identity_load(root);
  if (!identity.stored) {
    Db db = Db::open(":memory:");
    db.exec("PRAGMA temp_store = MEMORY;");
    index_schema_ensure(db, root);
    return IndexHandle{
        std::move(db), root,
        identity.id,   std::nullopt,
        std::nullopt,  identity.error ? std::optional<std::string>(identity.error->message()) : std::nullopt,
        IdentitySeen{}};
  }
  fs::path folder = cache_dir / "library";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error(ec.message()).with(fmt::format("建不出 {}", folder.string()));
  fs::path dbp = folder / (identity.id + ".sqlite");
  auto handle = [&](Db db) {
    return IndexHandle{std::move(db), root,          identity.id, dbp, folder / (identity.id + ".lock"),
                       std::nullopt,  IdentitySeen{}};
  };
  try {
    return handle(index_connect(dbp.string(), root));
  } catch (const Error& e) {
    if (!sql_corrupt(e)) throw Error(e).with(fmt::format("打不开索引 {}", dbp.string()));
  }
  for (const std::string& suffix : {std::string(), std::string("-wal"), std::string("-shm")}) {
    fs::path p = dbp.string() + suffix;
    fs::remove(p, ec);
    if (ec) throw Error(ec.message()).with(fmt::format("索引坏了，又删不掉 {}", p.string()));
  }
  return handle(index_connect(dbp.string(), root));
}

IndexHandle index_open(const fs::path& root) { return index_open(root, cache_dir()); }

std::optional<IndexHandle> index_open_unplaced(const fs::path& root, const fs::path& cache_dir,
                                               int64_t max_bytes) {
  const unsigned char* t = g_template.load(std::memory_order_acquire);
  const size_t n = g_template_size.load(std::memory_order_acquire);
  if (!template_fits(t, n)) return std::nullopt;
  auto identity = library_identity_load(root);
  if (!identity.stored) return std::nullopt;
  const fs::path folder = cache_dir / "library";
  const fs::path dbp = folder / (identity.id + ".sqlite");
  // A log left without its database would be read into the new file once it is in place: that
  // index is made the ordinary way, which knows such leftovers. An empty log (kept by the last
  // close) holds nothing to read.
  if (platform::exists_nofollow(dbp.string())) return std::nullopt;
  if (const fs::path log = dbp.string() + "-wal"; platform::exists_nofollow(log)) {
    std::error_code log_ec;
    if (!fs::is_regular_file(fs::symlink_status(log, log_ec)) || log_ec || fs::file_size(log, log_ec) != 0 ||
        log_ec)
      return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error(ec.message()).with(fmt::format("建不出 {}", folder.string()));
  Db db = Db::open_image(std::string_view(reinterpret_cast<const char*>(t), n), max_bytes);
  {
    // No schema check: the stamp says this build's schema made the template, so the checks and
    // additive steps would only read the schema back and find it as it is.
    Tx whole(db);
    template_make_own(db, root);
    whole.commit();
  }
  IndexHandle h{std::move(db), root,          identity.id, dbp, folder / (identity.id + ".lock"),
                std::nullopt,  IdentitySeen{}};
  h.unplaced = true;
  return h;
}

namespace {
std::atomic<void (*)(const char*)> g_place_fault{nullptr};
void place_fault(const char* step) {
  if (auto hook = g_place_fault.load(std::memory_order_acquire)) hook(step);
}
}  // namespace

void set_index_place_fault_hook(void (*hook)(const char* step)) {
  g_place_fault.store(hook, std::memory_order_release);
}

void index_fault_point(const char* step) { place_fault(step); }

bool index_place(IndexHandle& h) {
  if (!h.unplaced || !h.db_path) throw Error("索引不在内存里，无从落盘");
  h.unplaced = false;
  std::string bytes = h.db.image();
  h.db = Db::open(":memory:");
  // Every index file uses a write-ahead log; none exists for this one yet, so the header may say so
  // as it is (offsets 18 and 19: 2 for a log).
  if (bytes.size() < 100 || bytes.compare(0, 16, std::string_view("SQLite format 3\0", 16)) != 0)
    throw Error("内存里的索引不成样子");
  bytes[18] = bytes[19] = 2;
  try {
    place_fault("before");
    // Its bytes reach the disk before its name; the name is not waited for. This index is new and
    // holds only what the library folder already says (no documents opened yet), and the landing it
    // follows is flushed by its own run: a power cut that loses the name leaves no index file, which
    // the next opening makes anew from the folder. Its first log flushes the folder later anyway.
    const bool placed = platform::write_new_durable(*h.db_path, bytes, 0644, false);
    if (placed) place_fault("after");
    return placed;
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).with(fmt::format("新索引没能落盘 {}", h.db_path->string()));
  }
}

}  // namespace varo::library
