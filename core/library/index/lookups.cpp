/*
 * Runs the SQL that answers questions about the index and keeps small parts of it up to date. Most
 * functions take the open Db, bind their arguments to one statement and return copied values, or
 * nothing when no row matches. Writes that change what readers may have cached also raise the
 * "revision" number in the meta table. The snapshot at the end goes another way: it opens the
 * index file itself through a read-only URI and collects each part separately, so one failing
 * query does not lose the others.
 */
#include "core/library/index/lookups.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "core/library/index/schema.h"

namespace varo::library {

std::optional<IdentifiedItem> item_by_identifier(Db& db, std::string_view scheme, std::string_view value,
                                                 bool with_body) {
  Stmt st = db.cached(
      with_body ? "SELECT i.id, i.rel FROM item_ids d JOIN items i ON i.seq = d.seq "
                  "WHERE d.scheme = ?1 AND d.value = ?2 AND i.has_body = 1 ORDER BY i.seq LIMIT 1"
                : "SELECT i.id, i.rel FROM item_ids x JOIN items i ON i.seq = x.seq WHERE x.scheme = "
                  "?1 AND x.value = ?2 ORDER BY i.seq LIMIT 1");
  st.bind(1, scheme).bind(2, value);
  if (!st.step()) return std::nullopt;
  return IdentifiedItem{st.text(0), st.text(1)};
}

std::optional<std::string> doc_title(Db& db, std::string_view rel) {
  // None means that no item has this path.
  Stmt st = db.cached("SELECT title FROM items WHERE rel = ?1");
  st.bind(1, rel);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void doc_opened_record(Db& db, std::string_view rel, int64_t opened_at) {
  Tx tx(db);
  Stmt(db,
       "INSERT INTO opens(rel, opened_at) VALUES (?1, ?2) ON CONFLICT(rel) DO UPDATE SET opened_at = "
       "excluded.opened_at")
      .bind(1, rel)
      .bind(2, opened_at)
      .run();
  // A missing revision counts as 0, so the first open recorded in such an index stores 1.
  meta_int_set(db, "revision", meta_int_get(db, "revision").value_or(0) + 1);
  tx.commit();
}

int64_t items_with_key(Db& db, std::string_view key) {
  // A row that matches in both columns is counted once.
  return db.query_i64("SELECT count(*) FROM items WHERE id = ?1 OR id_conflict = ?1", {std::string(key)})
      .value_or(0);
}

std::vector<std::string> origins_with_prefix(Db& db, std::string_view prefix) {
  std::vector<std::string> out;
  const std::string from(prefix);
  Stmt st(db, "SELECT origin FROM items WHERE origin >= ?1 AND origin < ?2 ORDER BY seq");
  // The upper bound is the prefix followed by U+10FFFF, the highest code point, in UTF-8. A range
  // also takes % and _ in the prefix literally, which LIKE would not. Rows with a NULL origin
  // match neither comparison and drop out.
  st.bind(1, from).bind(2, from + "\xF4\x8F\xBF\xBF");
  while (st.step()) out.push_back(st.text(0));
  return out;
}

namespace {
constexpr const char* kFailedScheme = "varo_convert_failed";
}

bool failed_markers_exist(Db& db) {
  return db.query_i64("SELECT EXISTS (SELECT 1 FROM item_ids WHERE scheme = ?1)", {kFailedScheme})
             .value_or(0) != 0;
}

void failed_markers_each(Db& db, const std::function<void(MarkedItem)>& each) {
  Stmt q(db,
         "SELECT i.id, i.rel, i.has_body, x.value, i.seq FROM item_ids x JOIN items i ON i.seq = x.seq\n"
         "             WHERE x.scheme = ?1 ORDER BY i.seq");
  // The callback runs while this query is still open. The seq is selected last but is the first
  // field of MarkedItem, so the column numbers must change along with the SELECT list.
  q.bind(1, kFailedScheme);
  while (q.step()) each(MarkedItem{q.i64(4), q.text(0), q.text(1), q.i64(2) != 0, q.text(3)});
}

void failed_marker_contents_each(Db& db, const std::function<void(int64_t, std::string)>& each) {
  Stmt q(db, "SELECT seq, value FROM item_ids WHERE scheme = ?1 ORDER BY seq");
  q.bind(1, kFailedScheme);
  while (q.step()) each(q.i64(0), q.text(1));
}

void failed_marker_fill(Db& db, int64_t seq, std::string_view content) {
  db.cached("UPDATE item_ids SET value = ?1 WHERE seq = ?2 AND scheme = ?3 AND value = ''")
      .bind(1, content)
      .bind(2, seq)
      .bind(3, kFailedScheme)
      .run();
}

std::optional<ItemRow> item_row(Db& db, int64_t seq) {
  Stmt row = db.cached("SELECT id, rel, has_body FROM items WHERE seq = ?1");
  row.bind(1, seq);
  if (!row.step()) return std::nullopt;
  return ItemRow{row.text(0), row.text(1), row.i64(2) != 0};
}

std::optional<std::string> index_root_stored(Db& db) {
  Stmt root_q(db, "SELECT value FROM meta WHERE key = 'root'");
  if (!root_q.step() || root_q.is_null(0)) return std::nullopt;
  return root_q.text(0);
}

int64_t opens_repath(Db& db, std::string_view from, std::string_view to) {
  // Where both paths have a row, the moved row first takes the later time, because the next
  // statement deletes the row at the destination. The two must stay in this order.
  Stmt(db,
       "UPDATE opens SET opened_at = max(opened_at, (SELECT t.opened_at FROM opens t WHERE t.rel = ?2 || "
       "substr(opens.rel, length(?1) + 1))) WHERE (rel = ?1 OR substr(rel, 1, length(?1) + 1) = ?1 || '/') "
       "AND "
       "EXISTS (SELECT 1 FROM opens t WHERE t.rel = ?2 || substr(opens.rel, length(?1) + 1))")
      .bind(1, from)
      .bind(2, to)
      .run();
  // The slash in the comparison keeps siblings out. Moving "a/b" to "c" turns "a/b/x" into "c"
  // plus "/x", while "a/bc" stays. REPLACE removes a row already holding the new path.
  Stmt(db,
       "UPDATE OR REPLACE opens SET rel = ?2 || substr(rel, length(?1) + 1) WHERE rel = ?1 OR "
       "substr(rel, 1, length(?1) + 1) = ?1 || '/'")
      .bind(1, from)
      .bind(2, to)
      .run();
  // This counts the rows renamed by the second statement only, not the times merged before it or
  // the rows that REPLACE removed.
  return sqlite3_changes(db.raw());
}

void revision_bump_keeping_initials(Db& db) {
  auto rev = meta_int_get(db, "revision");
  if (!rev) return;
  // Only a cache stamped with the present revision moves along; a stale one keeps its old number
  // and stays stale. With revision 7 and stamps 7, 5 and 7, the result is revision 8 and stamps 8,
  // 5 and 8. The comparison needs the old revision, so it was read before anything is raised.
  for (const char* k : {"initials_rev3", "initials_rev", "initials_rev2"})
    if (auto cur = meta_int_get(db, k); cur && *cur == *rev) meta_int_set(db, k, *rev + 1);
  Stmt(db, "UPDATE meta SET value = value + 1 WHERE key = ?1").bind(1, "revision").run();
}

std::string sqlite_immutable_uri(const std::filesystem::path& path) {
  std::string p = path.string();
  std::replace(p.begin(), p.end(), '\\', '/');
  // A drive path needs the leading slash as well: "C:\a b" ends up as "file:/C:/a%20b" before the
  // parameters.
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  std::string out = "file:";
  // Characters such as ?, # and % have a meaning in a URI and must be escaped to stay part of the
  // path. The unsigned type keeps bytes from 0x80 up at two hex digits.
  for (unsigned char c : p) {
    if (std::isalnum(c) && c < 0x80)
      out += static_cast<char>(c);
    else if (std::string_view("-._~/:").find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  // With immutable=1 SQLite takes no locks and does not look for changes, so the file must not be
  // written while it is open.
  return out + "?mode=ro&immutable=1";
}

namespace {

// The rows of one query, or the database's message when it does not prepare.
template <class Row>
std::optional<std::string> each_row(sqlite3* db, const char* sql, Row row) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return std::string(sqlite3_errmsg(db));
  while (sqlite3_step(st) == SQLITE_ROW) row(st);
  sqlite3_finalize(st);
  return std::nullopt;
}

IndexRead<std::optional<int64_t>> one_int(sqlite3* db, const char* sql) {
  std::optional<int64_t> v;
  // Only the first row counts, even when it is NULL. The caller can tell three results apart: a
  // number, no value, or the database's message.
  bool first = true;
  auto failed = each_row(db, sql, [&](sqlite3_stmt* st) {
    if (first && sqlite3_column_type(st, 0) != SQLITE_NULL) v = sqlite3_column_int64(st, 0);
    first = false;
  });
  if (failed) return *failed;
  return v;
}

}  // namespace

std::variant<IndexSnapshot, std::string> index_snapshot_read_only(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const std::string uri = sqlite_immutable_uri(file);
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close; closing a null handle does nothing.
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return why;
  }
  IndexSnapshot s;
  s.complete = one_int(db, "SELECT value FROM meta WHERE key = 'complete'");
  s.scanned_at = one_int(db, "SELECT value FROM meta WHERE key = 'scanned_at'");
  s.unreadable = one_int(db, "SELECT count(*) FROM unreadable");
  s.placeholders = one_int(db, "SELECT count(*) FROM notes WHERE placeholder != 0");
  std::map<std::string, IndexedDoc> docs;
  auto failed = each_row(db, "SELECT rel, mtime_ns, size, placeholder, item_mtime_ns, item_size FROM items",
                         [&](sqlite3_stmt* st) {
                           IndexedDoc r{sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
                                        sqlite3_column_int64(st, 3) != 0, std::nullopt, std::nullopt};
                           // Reading a NULL column as an integer gives 0, so the type is checked
                           // first to keep "no value" apart from a real 0.
                           if (sqlite3_column_type(st, 4) != SQLITE_NULL)
                             r.item_mtime_ns = sqlite3_column_int64(st, 4);
                           if (sqlite3_column_type(st, 5) != SQLITE_NULL)
                             r.item_size = sqlite3_column_int64(st, 5);
                           // The text pointer is valid only until the next step, and the map key
                           // makes its own copy.
                           docs[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = r;
                         });
  if (failed)
    s.docs = *failed;
  else
    s.docs = std::move(docs);
  std::map<std::string, std::pair<int64_t, int64_t>> notes;
  failed = each_row(db, "SELECT rel, mtime_ns, size FROM notes", [&](sqlite3_stmt* st) {
    notes[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = {sqlite3_column_int64(st, 1),
                                                                        sqlite3_column_int64(st, 2)};
  });
  if (failed)
    s.notes = *failed;
  else
    s.notes = std::move(notes);
  sqlite3_close(db);
  return s;
}

}  // namespace varo::library
