/*
 * Reports how complete an index is and refuses one that belongs to another place or library. The
 * answers come from the meta table, the queue of waiting bodies and a probe of the writer lock.
 * index_status combines them, with body_progress built on body_progress_counts and that on
 * body_pending_count. The SQL helpers at the end bind a whole parameter list before running.
 */
#include "core/library/index/status.h"

#include "core/library/identity.h"
#include "libs/platform/file_lock.h"

namespace varo::library {

// Both checks must hold: a library moved elsewhere fails on the path, and another library put at
// the same path fails on the identity. An index without a lock path skips both.
void index_root_guard(IndexHandle& h) {
  if (!h.lock_path) return;
  auto stored =
      h.db.query_i64("SELECT 1 FROM meta WHERE key = 'root' AND value = ?1", {index_root_text(h.root)});
  bool same_id = false;
  try {
    same_id = library_identity_read(h.root) == h.library_id;
  } catch (...) {
    // An unreadable identity reads as another library's.
  }
  if (!stored || !same_id) throw Error("这间库刚换了位置、或在另一个位置打开过，请重新打开它再试一次");
}

int64_t body_pending_count(Db& db) {
  // Driven by the waiting rows, each looked up by its key: "seq IN (SELECT seq FROM items)" walked every
  // item of the library, 20 to 40 ms at 100,000 of them, in every listing.
  return db
      .query_i64(
          "SELECT count(*) FROM body_pending p WHERE EXISTS (SELECT 1 FROM items i WHERE i.seq = p.seq)")
      .value_or(0);
}

// The total is never below the pending count, so the unsigned difference cannot wrap: a stored 20
// with 30 pending gives {0, 30}.
std::pair<uint64_t, uint64_t> body_progress_counts(Db& db) {
  int64_t pending = body_pending_count(db);
  auto stored = meta_int_get(db, "body_total");
  int64_t total = stored && *stored >= pending ? *stored : pending;
  return {static_cast<uint64_t>(total - pending), static_cast<uint64_t>(total)};
}

// Finished work reads the same as no work, so {100, 100} becomes {0, 0}.
std::pair<uint64_t, uint64_t> body_progress(Db& db) {
  auto [done, total] = body_progress_counts(db);
  if (done == total) return {0, 0};
  return {done, total};
}

IndexStatus index_status(IndexHandle& h) {
  IndexStatus s;
  auto nonneg = [](std::optional<int64_t> v) { return v && *v > 0 ? static_cast<uint64_t>(*v) : 0; };
  s.done = nonneg(meta_int_get(h.db, "done"));
  s.total = nonneg(meta_int_get(h.db, "total"));
  if (auto sc = meta_int_get(h.db, "scanned_at")) s.scanned_at = *sc < 0 ? 0 : *sc;
  if (!h.lock_path) {
    s.state = "temporary";
  } else {
    bool building = false;
    try {
      // A successful probe holds the lock itself until this block ends, so a writer trying at that
      // moment has to retry.
      auto l = platform::FileLock::try_acquire(*h.lock_path);
      building = !l.has_value();
    } catch (...) {
      // A lock that cannot be probed reads as nobody building.
    }
    // Tested before the flag, because a sync clears "complete" while it writes and would otherwise
    // show as stale.
    if (building)
      s.state = "building";
    else
      s.state = meta_int_get(h.db, "complete") == 1 ? "ready" : "stale";
  }
  s.problem = h.problem;
  std::tie(s.body_done, s.body_total) = body_progress(h.db);
  return s;
}

bool initials_ready(Db& db) {
  // A stored cursor means the pass over the initials is unfinished, whatever the revisions say.
  if (db.query_i64("SELECT 1 FROM meta WHERE key = ?1", {std::string("initials_after3")})) return false;
  // IS treats two missing values as equal, where = would yield NULL and read as not ready.
  return db.query_i64(
               "SELECT (SELECT value FROM meta WHERE key = ?1) IS (SELECT value FROM meta "
               "WHERE key = ?2)",
               {std::string("initials_rev3"), std::string("revision")})
             .value_or(0) != 0;
}

std::optional<int64_t> initials_cursor_read(Db& db) { return meta_int_get(db, "initials_after3"); }

void sql_exec_one(Db& db, std::string_view sql, const SqlValue& param) { sql_exec_params(db, sql, {param}); }

void sql_exec_params(Db& db, std::string_view sql, const std::vector<SqlValue>& params) {
  Stmt st(db, sql);
  st.bind_all(params);
  st.run();
}

// The query must give the key first and the count second; a NULL key comes back as an empty
// optional.
std::vector<std::pair<std::optional<std::string>, int64_t>> sql_rows_key_count(
    Db& db, std::string_view sql, const std::vector<SqlValue>& params) {
  Stmt st(db, sql);
  st.bind_all(params);
  std::vector<std::pair<std::optional<std::string>, int64_t>> out;
  while (st.step()) out.emplace_back(st.opt_text(0), st.i64(1));
  return out;
}

}  // namespace varo::library
